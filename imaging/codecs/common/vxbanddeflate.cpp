// Banded PNG image data compression; see vxbanddeflate.h.
#include "vxbanddeflate.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "vxparallel.h"
#include "vxzlib.h"

namespace {

inline uint8_t Paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
  if (pb <= pc) return static_cast<uint8_t>(b);
  return static_cast<uint8_t>(c);
}

// Filter type T of Raw into Out (RowBytes bytes, no type byte).
void FilterAs(int T, const uint8_t* Raw, const uint8_t* Prev, size_t N, size_t Bpp, uint8_t* Out) {
  const size_t lead = std::min(Bpp, N);
  switch (T) {
    case vxpfSub:
      std::memcpy(Out, Raw, lead);
      for (size_t i = Bpp; i < N; ++i) Out[i] = static_cast<uint8_t>(Raw[i] - Raw[i - Bpp]);
      break;
    case vxpfUp:
      for (size_t i = 0; i < N; ++i) Out[i] = static_cast<uint8_t>(Raw[i] - Prev[i]);
      break;
    case vxpfAverage:
      for (size_t i = 0; i < lead; ++i) Out[i] = static_cast<uint8_t>(Raw[i] - (Prev[i] >> 1));
      for (size_t i = Bpp; i < N; ++i) Out[i] = static_cast<uint8_t>(Raw[i] - ((Raw[i - Bpp] + Prev[i]) >> 1));
      break;
    case vxpfPaeth:
      for (size_t i = 0; i < lead; ++i) Out[i] = static_cast<uint8_t>(Raw[i] - Prev[i]);
      for (size_t i = Bpp; i < N; ++i) Out[i] = static_cast<uint8_t>(Raw[i] - Paeth(Raw[i - Bpp], Prev[i], Prev[i - Bpp]));
      break;
    default:
      std::memcpy(Out, Raw, N);
      break;
  }
}

// The sum of the filtered bytes read as signed values, the usual measure of how
// well a filtered row will compress.
uint64_t SignedSum(const uint8_t* P, size_t N) {
  uint64_t s = 0;
  for (size_t i = 0; i < N; ++i) s += P[i] < 128 ? P[i] : 256 - P[i];
  return s;
}

// zlib's two header bytes for the level, as deflate itself writes them.
std::array<uint8_t, 2> ZlibHeader(int Level, int Strategy) {
  int flags = 3;
  if (Strategy >= Z_HUFFMAN_ONLY || Level < 2) flags = 0;
  else if (Level < 6) flags = 1;
  else if (Level == 6) flags = 2;
  uint32_t h = (0x78u << 8) | (static_cast<uint32_t>(flags) << 6);
  h += 31 - h % 31;
  return {static_cast<uint8_t>(h >> 8), static_cast<uint8_t>(h)};
}

struct TBand {
  std::vector<uint8_t> Data;
  uLong Adler = 1;
  uLong Length = 0;  // uncompressed bytes
};

class TRawDeflater {
 public:
  TRawDeflater(int Level, int Strategy) {
    std::memset(&FZ, 0, sizeof FZ);
    VXCheckCompressResult(deflateInit2(&FZ, Level, Z_DEFLATED, -15, 8, Strategy));
  }
  ~TRawDeflater() { deflateEnd(&FZ); }
  TRawDeflater(const TRawDeflater&) = delete;
  TRawDeflater& operator=(const TRawDeflater&) = delete;

  // Compresses In onto the end of Out; Flush is Z_NO_FLUSH, Z_SYNC_FLUSH or Z_FINISH.
  void Put(const uint8_t* In, size_t N, int Flush, std::vector<uint8_t>& Out) {
    FZ.next_in = const_cast<Bytef*>(In);
    FZ.avail_in = static_cast<uInt>(N);
    std::array<uint8_t, 65536> buffer;
    for (;;) {
      FZ.next_out = buffer.data();
      FZ.avail_out = static_cast<uInt>(buffer.size());
      const int rc = deflate(&FZ, Flush);
      if (rc == Z_STREAM_ERROR) VXCheckCompressResult(rc);
      Out.insert(Out.end(), buffer.data(), buffer.data() + (buffer.size() - FZ.avail_out));
      const bool done = Flush == Z_FINISH ? rc == Z_STREAM_END : (FZ.avail_in == 0 && FZ.avail_out != 0);
      if (done) return;
    }
  }

 private:
  z_stream FZ;
};

}  // namespace

void VXFilterPngRow(TVXPngRowFilter Filter, const uint8_t* Raw, const uint8_t* Prev, size_t RowBytes, int32_t Bpp,
                    std::vector<uint8_t>& Out) {
  const size_t bpp = static_cast<size_t>(std::max(Bpp, 1));
  Out.resize(RowBytes + 1);
  if (Filter != vxpfAdaptive) {
    Out[0] = static_cast<uint8_t>(Filter);
    FilterAs(Filter, Raw, Prev, RowBytes, bpp, Out.data() + 1);
    return;
  }
  std::vector<uint8_t> trial(RowBytes);
  uint64_t best = UINT64_MAX;
  for (int t = vxpfNone; t <= vxpfPaeth; ++t) {
    FilterAs(t, Raw, Prev, RowBytes, bpp, trial.data());
    const uint64_t s = SignedSum(trial.data(), RowBytes);
    if (s < best) {
      best = s;
      Out[0] = static_cast<uint8_t>(t);
      std::memcpy(Out.data() + 1, trial.data(), RowBytes);
    }
  }
}

int32_t VXDeflateBandRows(int32_t Rows, size_t RowBytes) {
  // Bands of at least a few hundred kilobytes keep the lost context at the seams
  // (each band starts with an empty window) far below a percent of the size; a
  // lowered threshold (tests) lowers the least band with it.
  const size_t minBandBytes = static_cast<size_t>(std::clamp<int64_t>(VXGetParallelThreshold() / 4, 1, 256 << 10));
  const size_t minBand = std::max<size_t>(1, minBandBytes / (RowBytes + 1));
  const size_t share = (static_cast<size_t>(std::max(Rows, 1)) + VXParallelThreads() * 2 - 1) /
                       static_cast<size_t>(VXParallelThreads() * 2);
  return static_cast<int32_t>(std::min<size_t>(std::max(minBand, share), static_cast<size_t>(std::max(Rows, 1))));
}

std::vector<std::vector<uint8_t>> VXDeflatePngRows(const TVXBandDeflateParams& P) {
  std::vector<std::vector<uint8_t>> pieces;
  if (P.Rows <= 0 || !P.Row) return pieces;
  const int32_t bandRows = VXDeflateBandRows(P.Rows, P.RowBytes);
  const int32_t bands = (P.Rows + bandRows - 1) / bandRows;
  std::vector<TBand> out(static_cast<size_t>(bands));
  const int64_t work = static_cast<int64_t>(P.RowBytes) * P.Rows * 8;
  VXParallelRows(
      bands, work,
      [&](int32_t b0, int32_t b1) {
        std::vector<uint8_t> prev(P.RowBytes), raw(P.RowBytes), filtered;
        for (int32_t b = b0; b < b1; ++b) {
          if (P.Abort && P.Abort->load(std::memory_order_relaxed)) return;
          const int32_t y0 = b * bandRows, y1 = std::min(P.Rows, y0 + bandRows);
          TBand& band = out[static_cast<size_t>(b)];
          TRawDeflater z(P.Level, P.Strategy);
          if (y0 > 0) P.Row(y0 - 1, prev.data());
          else std::fill(prev.begin(), prev.end(), 0);
          for (int32_t y = y0; y < y1; ++y) {
            // A band of a large picture is a good part of a second of deflating.
            if (((y - y0) & 7) == 7 && P.Abort && P.Abort->load(std::memory_order_relaxed)) return;
            P.Row(y, raw.data());
            VXFilterPngRow(P.Filter, raw.data(), prev.data(), P.RowBytes, P.FilterBpp, filtered);
            band.Adler = adler32(band.Adler, filtered.data(), static_cast<uInt>(filtered.size()));
            band.Length += filtered.size();
            const bool lastRow = y + 1 == y1;
            z.Put(filtered.data(), filtered.size(),
                  !lastRow ? Z_NO_FLUSH : (b + 1 == bands ? Z_FINISH : Z_SYNC_FLUSH), band.Data);
            std::swap(prev, raw);
          }
        }
      },
      [&](int32_t done) {
        // Bands given up count as done: nothing more is told once the flag is up.
        if (P.Abort && P.Abort->load(std::memory_order_relaxed)) return;
        if (P.Progress) P.Progress(std::min(P.Rows, done * bandRows));
      });
  if (P.Abort && P.Abort->load(std::memory_order_relaxed)) return pieces;
  const auto header = ZlibHeader(P.Level, P.Strategy);
  pieces.emplace_back(header.begin(), header.end());
  uLong adler = 1;
  for (TBand& b : out) {
    adler = adler32_combine(adler, b.Adler, static_cast<z_off_t>(b.Length));
    pieces.push_back(std::move(b.Data));
  }
  pieces.push_back({static_cast<uint8_t>(adler >> 24), static_cast<uint8_t>(adler >> 16),
                    static_cast<uint8_t>(adler >> 8), static_cast<uint8_t>(adler)});
  return pieces;
}
