// Plain 8-bit RGB and RGBA image data decoded without libpng's rows: the chunks'
// data is inflated a row at a time straight from the stream, each row is unfiltered
// in place against the row above, and its samples are spread into the picture (and
// the alpha channel). Anything this path does not expect to see is left to libpng,
// which then reads the file from the start.
#include "pngfilt_rows.h"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "vxbitmap.h"
#include "vxstreams.h"

namespace {

static_assert(std::endian::native == std::endian::little, "pixels are moved as little-endian words");

constexpr size_t kInputBlock = 65536;
constexpr uint32_t kMaxChunkLength = 0x7FFFFFFFu;

// Mutated data would stop at its chunk and zlib checksums before it reached the
// inflating and the row filters; the fuzz build reads it as if they were right, as
// it has libpng do for the rows it reads.
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
constexpr bool kCheckSums = false;
#else
constexpr bool kCheckSums = true;
#endif

// Whether a chunk's stored checksum Stored is the one its type and data make.
bool ChecksumHolds(uint32_t Stored, uLong Computed) {
  return !kCheckSums || Stored == static_cast<uint32_t>(Computed);
}

uint32_t GetBE32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

bool ReadExactly(TStream* Stream, void* Buffer, size_t Count) {
  return Stream->Read(Buffer, static_cast<int64_t>(Count)) == static_cast<int64_t>(Count);
}

// The data of consecutive image data chunks, each chunk's checksum tested when its
// data has been handed out; then the header of the chunk that follows them.
class TImageDataReader {
 public:
  TImageDataReader(TStream* Stream, uint32_t FirstLength)
      : FStream(Stream), FLeft(FirstLength), FBuffer(kInputBlock) {
    FCrc = crc32(0, reinterpret_cast<const Bytef*>("IDAT"), 4);
  }
  // The next block of data in Data and Count; Count 0 once the chunks have ended.
  // False when the data ends early, a checksum is wrong or a length is impossible.
  bool Next(const uint8_t*& Data, size_t& Count) {
    Count = 0;
    while (FLeft == 0 && !FEnded)
      if (!NextChunk()) return false;
    if (FEnded) return true;
    const size_t n = std::min<size_t>(FLeft, FBuffer.size());
    if (!ReadExactly(FStream, FBuffer.data(), n)) return false;
    FCrc = crc32(FCrc, FBuffer.data(), static_cast<uInt>(n));
    FLeft -= static_cast<uint32_t>(n);
    Data = FBuffer.data();
    Count = n;
    return true;
  }
  // After the chunks ended: whether the end chunk follows, whole and undamaged.
  bool EndChunkFollows() {
    uint8_t crc[4];
    if (!FEnded || std::memcmp(FNextType, "IEND", 4) != 0 || FNextLength != 0 || !ReadExactly(FStream, crc, 4))
      return false;
    return ChecksumHolds(GetBE32(crc), crc32(0, reinterpret_cast<const Bytef*>("IEND"), 4));
  }

 private:
  // Checks the finished chunk's checksum and reads the next header.
  bool NextChunk() {
    uint8_t b[12];
    if (!ReadExactly(FStream, b, 12) || !ChecksumHolds(GetBE32(b), FCrc)) return false;
    const uint32_t length = GetBE32(b + 4);
    if (length > kMaxChunkLength) return false;
    if (std::memcmp(b + 8, "IDAT", 4) != 0) {
      std::memcpy(FNextType, b + 8, 4);
      FNextLength = length;
      FEnded = true;
      return true;
    }
    FLeft = length;
    FCrc = crc32(0, b + 8, 4);
    return true;
  }

  TStream* FStream;
  uint32_t FLeft;
  uLong FCrc = 0;
  std::vector<uint8_t> FBuffer;
  bool FEnded = false;
  char FNextType[4] = {};
  uint32_t FNextLength = 0;
};

// Whether the image data chunks that begin with the one whose data stands at the
// stream's position (FirstLength bytes) are followed by a whole, empty end chunk:
// chunks after the image data (texts, frames of an animation) are libpng's to read.
// Only the chunk headers are read; the position is put back.
bool EndChunkAfterImageData(TStream* Stream, uint32_t FirstLength) {
  const int64_t start = Stream->GetPosition(), size = Stream->GetSize();
  int64_t at = start + int64_t{FirstLength} + 4;  // the next chunk's header
  bool ends = false;
  uint8_t b[8];
  while (at + 12 <= size && Stream->Seek(at, TSeekOrigin::soBeginning) == at && ReadExactly(Stream, b, 8)) {
    const uint32_t length = GetBE32(b);
    if (std::memcmp(b + 4, "IDAT", 4) != 0) {
      ends = std::memcmp(b + 4, "IEND", 4) == 0 && length == 0;
      break;
    }
    if (length > kMaxChunkLength) break;
    at += 12 + int64_t{length};
  }
  Stream->Seek(start, TSeekOrigin::soBeginning);
  return ends;
}

#if defined(__SSE2__)
// One step of the Paeth filter in 16-bit lanes: Raw plus the neighbour (left A, above
// B, above left C) nearest to A + B - C, ties going in that order, kept to 8 bits.
inline __m128i PaethStep(__m128i A, __m128i B, __m128i C, __m128i Raw) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i p = _mm_sub_epi16(B, C), q = _mm_sub_epi16(A, C), s = _mm_add_epi16(p, q);
  const __m128i pa = _mm_max_epi16(p, _mm_sub_epi16(zero, p));
  const __m128i pb = _mm_max_epi16(q, _mm_sub_epi16(zero, q));
  const __m128i pc = _mm_max_epi16(s, _mm_sub_epi16(zero, s));
  const __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
  const __m128i notB = _mm_cmpgt_epi16(pb, pc);
  const __m128i bc = _mm_or_si128(_mm_andnot_si128(notB, B), _mm_and_si128(notB, C));
  const __m128i pred = _mm_or_si128(_mm_andnot_si128(notA, A), _mm_and_si128(notA, bc));
  return _mm_and_si128(_mm_add_epi16(Raw, pred), _mm_set1_epi16(0xFF));
}

// Four bytes from P widened to the low four 16-bit lanes.
inline __m128i Widen4(const uint8_t* P) {
  uint32_t v;
  std::memcpy(&v, P, 4);
  return _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(v)), _mm_setzero_si128());
}

// Two consecutive Paeth rows at once (Out0 below Prior, Out1 below Out0), to give the
// processor two chains of dependent steps instead of one: the low lanes take row 0's
// pixel k, the high lanes row 1's pixel k - 1, whose neighbours above are the two
// pixels of row 0 found in the steps before. Buffers as for Unfilter.
template <size_t Bpp>
void UnfilterPaethPair(const uint8_t* Raw0, const uint8_t* Raw1, uint8_t* Out0, uint8_t* Out1, const uint8_t* Prior,
                       size_t N) {
  const __m128i zero = _mm_setzero_si128();
  // Before the first step every neighbour is 0, as is row 1's pixel left of its first.
  __m128i a = zero, c = zero;
  for (size_t i = 0; i <= N; i += Bpp) {
    const __m128i b = _mm_unpacklo_epi64(Widen4(Prior + i), a);
    const __m128i x = _mm_unpacklo_epi64(Widen4(Raw0 + i), i > 0 ? Widen4(Raw1 + i - Bpp) : zero);
    const __m128i v = PaethStep(a, b, c, x);
    const __m128i packed = _mm_packus_epi16(v, zero);
    const uint32_t out0 = static_cast<uint32_t>(_mm_cvtsi128_si32(packed));
    const uint32_t out1 = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(packed, 4)));
    if (i < N) std::memcpy(Out0 + i, &out0, 4);
    if (i > 0) std::memcpy(Out1 + i - Bpp, &out1, 4);
    a = v;
    c = b;
  }
}
#else
// The Paeth predictor of the format: the neighbour (left, above, above left) nearest
// to left + above - above left, ties going in that order.
inline int Paeth(int a, int b, int c) {
  const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}
#endif

// Undoes a row's filter: Out = Raw plus the filter's prediction from Out's pixel to
// the left and Prior's pixels. Raw, Out and Prior hold N bytes of Bpp-byte pixels
// (Prior all 0 above the first row) and room for 4 bytes more; Out is written in
// 4-byte stores, so no load of the loop waits for a store to it.
template <size_t Bpp>
void Unfilter(uint8_t Filter, const uint8_t* Raw, uint8_t* Out, const uint8_t* Prior, size_t N) {
  switch (Filter) {
    case 0: std::memcpy(Out, Raw, N); break;
    case 1:
      std::memcpy(Out, Raw, Bpp);
      for (size_t i = Bpp; i < N; ++i) Out[i] = static_cast<uint8_t>(Raw[i] + Out[i - Bpp]);
      break;
    case 2:
      for (size_t i = 0; i < N; ++i) Out[i] = static_cast<uint8_t>(Raw[i] + Prior[i]);
      break;
    case 3:
      for (size_t i = 0; i < Bpp; ++i) Out[i] = static_cast<uint8_t>(Raw[i] + (Prior[i] >> 1));
      for (size_t i = Bpp; i < N; ++i) Out[i] = static_cast<uint8_t>(Raw[i] + ((Out[i - Bpp] + Prior[i]) >> 1));
      break;
    case 4: {
#if defined(__SSE2__)
      // One pixel at a time: each depends on the one to its left. A pixel of 3 bytes
      // is loaded and stored with a fourth byte, which the next pixel's store overwrites.
      const __m128i zero = _mm_setzero_si128();
      __m128i a = zero, c = zero;
      for (size_t i = 0; i < N; i += Bpp) {
        const __m128i b = Widen4(Prior + i);
        const __m128i v = PaethStep(a, b, c, Widen4(Raw + i));
        const uint32_t out = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(v, zero)));
        std::memcpy(Out + i, &out, 4);
        a = v;
        c = b;
      }
#else
      for (size_t i = 0; i < Bpp; ++i) Out[i] = static_cast<uint8_t>(Raw[i] + Prior[i]);
      for (size_t i = Bpp; i < N; ++i)
        Out[i] = static_cast<uint8_t>(Raw[i] + Paeth(Out[i - Bpp], Prior[i], Prior[i - Bpp]));
#endif
      break;
    }
    default: break;
  }
}

// Undoes the filters of one row (Raw1 null) or two: Out0 below Prior, Out1 below Out0.
// Raw0 and Raw1 begin with their filter byte.
template <size_t Bpp>
void UnfilterRows(const uint8_t* Raw0, const uint8_t* Raw1, uint8_t* Out0, uint8_t* Out1, const uint8_t* Prior,
                  size_t N) {
#if defined(__SSE2__)
  if (Raw1 != nullptr && Raw0[0] == 4 && Raw1[0] == 4) {
    UnfilterPaethPair<Bpp>(Raw0 + 1, Raw1 + 1, Out0, Out1, Prior, N);
    return;
  }
#endif
  Unfilter<Bpp>(Raw0[0], Raw0 + 1, Out0, Prior, N);
  if (Raw1 != nullptr) Unfilter<Bpp>(Raw1[0], Raw1 + 1, Out1, Out0, N);
}

// Spreads an unfiltered row into the picture's row (blue, green, red) and the alpha row.
void StoreRow(const uint8_t* Row, int32_t Width, int Channels, uint8_t* Dst, uint8_t* AlphaDst) {
  if (Channels == 3) {
    // Each pixel but the last in one 4-byte store whose fourth byte the next pixel's
    // store overwrites (the row may end where the next one begins).
    for (int32_t x = 0; x + 1 < Width; ++x, Row += 3, Dst += 3) {
      uint32_t v;
      std::memcpy(&v, Row, 4);
      v = __builtin_bswap32(v) >> 8;
      std::memcpy(Dst, &v, 4);
    }
    if (Width > 0) {
      Dst[0] = Row[2];
      Dst[1] = Row[1];
      Dst[2] = Row[0];
    }
  } else {
    for (int32_t x = 0; x < Width; ++x, Row += 4, Dst += 3) {
      Dst[0] = Row[2];
      Dst[1] = Row[1];
      Dst[2] = Row[0];
      AlphaDst[x] = Row[3];
    }
  }
}

// The zlib stream over the image data chunks, freed with it.
struct TInflater {
  z_stream Z{};
  bool Open = false;
  TInflater() {
    Open = inflateInit(&Z) == Z_OK;
    if constexpr (!kCheckSums)
      if (Open) inflateValidate(&Z, 0);
  }
  ~TInflater() {
    if (Open) inflateEnd(&Z);
  }
};

enum class TFill { Full, Ended, Failed };

// Fills Count bytes at Out from the image data.
TFill Fill(TInflater& In, TImageDataReader& Data, uint8_t* Out, size_t Count) {
  z_stream& z = In.Z;
  z.next_out = Out;
  z.avail_out = static_cast<uInt>(Count);
  while (z.avail_out > 0) {
    if (z.avail_in == 0) {
      const uint8_t* block = nullptr;
      size_t n = 0;
      if (!Data.Next(block, n) || n == 0) return TFill::Failed;
      z.next_in = const_cast<Bytef*>(block);
      z.avail_in = static_cast<uInt>(n);
    }
    const int r = inflate(&z, Z_NO_FLUSH);
    if (r == Z_STREAM_END) return z.avail_out == 0 ? TFill::Ended : TFill::Failed;
    if (r != Z_OK) return TFill::Failed;
  }
  return TFill::Full;
}

// After the last row: the zlib stream ends with what is left of the data, and the
// end chunk follows the image data.
bool FinishData(TInflater& In, TImageDataReader& Data, bool StreamEnded) {
  z_stream& z = In.Z;
  uint8_t spare[64];
  while (!StreamEnded) {
    if (z.avail_in == 0) {
      const uint8_t* block = nullptr;
      size_t n = 0;
      if (!Data.Next(block, n) || n == 0) return false;
      z.next_in = const_cast<Bytef*>(block);
      z.avail_in = static_cast<uInt>(n);
    }
    z.next_out = spare;
    z.avail_out = sizeof(spare);
    const int r = inflate(&z, Z_NO_FLUSH);
    if (z.avail_out != sizeof(spare) || (r != Z_OK && r != Z_STREAM_END)) return false;  // more rows than the picture
    StreamEnded = r == Z_STREAM_END;
  }
  if (z.avail_in != 0) return false;  // data after the zlib stream
  const uint8_t* block = nullptr;
  size_t n = 0;
  if (!Data.Next(block, n) || n != 0) return false;
  return Data.EndChunkFollows();
}

}  // namespace

TPngRowsResult ReadPngRowsDirect(TStream* Stream, uint32_t FirstLength, int Channels, TVXBitmap* Bitmap,
                                 TVXBitmap* Alpha, TVXCodecProgress& Progress) {
  const int32_t w = Bitmap->GetWidth(), h = Bitmap->GetHeight();
  if ((Channels != 3 && Channels != 4) || (Channels == 4 && Alpha == nullptr) || FirstLength > kMaxChunkLength)
    return TPngRowsResult::Retry;
  if (!EndChunkAfterImageData(Stream, FirstLength)) return TPngRowsResult::Retry;
  const size_t bytes = static_cast<size_t>(w) * static_cast<size_t>(Channels);
  // Two rows as inflated (each its filter byte first), and three unfiltered rows
  // (the two and the one above them), each with room for the filter's 4-byte loads
  // and stores.
  const size_t stride = bytes + 8;
  std::vector<uint8_t> raw, rows;
  if (!VXAllocWorkBuffer(raw, 2 * static_cast<int64_t>(stride)) ||
      !VXAllocWorkBuffer(rows, 3 * static_cast<int64_t>(stride)))
    return TPngRowsResult::Retry;
  TInflater inflater;
  if (!inflater.Open) return TPngRowsResult::Retry;
  TImageDataReader data(Stream, FirstLength);
  uint8_t* raw0 = raw.data();
  uint8_t* raw1 = raw.data() + stride;
  uint8_t* prior = rows.data();  // the row above, unfiltered (0 above the first row)
  uint8_t* out0 = prior + stride;
  uint8_t* out1 = out0 + stride;
  int32_t written = 0;
  bool ended = false;
  bool ok = true;
  // Rows are inflated and unfiltered two at a time (the last one alone when the
  // height is odd), then stored, told and checked for an abort one by one.
  for (int32_t y = 0; y < h && ok;) {
    const int32_t count = y + 1 < h ? 2 : 1;
    for (int32_t i = 0; i < count && ok; ++i) {
      uint8_t* r = i == 0 ? raw0 : raw1;
      const TFill got = ended ? TFill::Failed : Fill(inflater, data, r, bytes + 1);
      ended = got == TFill::Ended;
      ok = got != TFill::Failed && r[0] <= 4;
    }
    if (!ok) break;
    if (Channels == 3)
      UnfilterRows<3>(raw0, count == 2 ? raw1 : nullptr, out0, out1, prior, bytes);
    else
      UnfilterRows<4>(raw0, count == 2 ? raw1 : nullptr, out0, out1, prior, bytes);
    for (int32_t i = 0; i < count; ++i, ++y) {
      StoreRow(i == 0 ? out0 : out1, w, Channels, Bitmap->Scanline(y), Channels == 4 ? Alpha->Scanline(y) : nullptr);
      written = y + 1;
      ++Progress.RowCounter;
      VXDoProgress(Progress, Progress.RowCounter);
      if (VXIsAborting(Progress)) return TPngRowsResult::Stopped;
    }
    // The last row unfiltered is the one above the next.
    std::swap(prior, count == 2 ? out1 : out0);
  }
  if (ok && FinishData(inflater, data, ended)) return TPngRowsResult::Done;
  // libpng reads the file again; the rows are as the allocation left them.
  for (int32_t y = 0; y < written; ++y) {
    std::memset(Bitmap->Scanline(y), 0, static_cast<size_t>(Bitmap->GetRowSize()));
    if (Channels == 4) std::memset(Alpha->Scanline(y), 255, static_cast<size_t>(Alpha->GetRowSize()));
  }
  Progress.RowCounter -= written;
  return TPngRowsResult::Retry;
}
