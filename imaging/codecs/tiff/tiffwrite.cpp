// The TIFF writer: one page as a new little-endian file, or inserted into the chain
// of an existing one; the picture prepared into the sample layout asked for (bilevel,
// palette or grey through the quantizer, RGB with straight alpha, CMYK, L*a*b*,
// 48-bit RGB), compressed by strips (none, CCITT, LZW, PackBits, deflate, JPEG) or as
// old-style JPEG, followed by the tags and the directory.
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>

#include "jpegfilt.h"
#include "tifccitt.h"
#include "tiffexifwrite.h"
#include "tiffilt.h"
#include "tiffdir.h"
#include "tifftagwriter.h"
#include "vxparallel.h"
#include "vxdib.h"
#include "vxicc.h"
#include "vxprocfx.h"
#include "vxquantize.h"
#include "vxutils.h"
#include "vxwritecopy.h"
#include "vxzlib.h"

namespace {

// What will be written, decided before any byte is.
struct TPlan {
  TVXBitmap* Src = nullptr;
  std::unique_ptr<TVXBitmap> Own;
  TVXBitmap* Alpha = nullptr;  // the alpha channel written as a fourth sample, or nil
  int32_t Bits = 8, Samples = 3;
  int32_t Photometric = 2;     // the record's coding (0..7)
  int32_t W = 2;               // written photometric (7 = L*a*b*)
  uint16_t C = 1;              // Compression tag value
  bool TwoD = false, Complement = false, Predictor = false;
  int32_t FillOrder = 1;
  int32_t JpegQuality = 80;
  uint8_t JpegColorSpace = 2;
  TVXTiffEncodeProc Lzw = nullptr;
  std::unique_ptr<TVXQuantizer> Quantizer;
  std::vector<TVXRGB> Palette;
};

// The rows are written from Source; a private copy of it is kept with the plan.
// False when Source is nil: the copy it stands for could not be had.
bool WriteFrom(TPlan& Plan, TVXBitmap* Source, std::unique_ptr<TVXBitmap>& Copy) {
  if (!Source) return false;
  if (Copy) Plan.Own = std::move(Copy);
  Plan.Src = Source;
  return true;
}

// Decides the layout and coding of the rows. The record's samples, bits, photometric
// and compression take the layout the picture is prepared into, so that the caller
// sees what was written. False when a copy the rows need cannot be had.
// Aborting: the caller's flag, which the palette of a large picture reads as it is built.
bool ChooseLayout(TPlan& L, TVXBitmap* Bitmap, TIOParamsVals& P, const std::atomic<bool>* Aborting) {
  L.Src = Bitmap;
  L.Bits = P.BitsPerSample;
  L.Samples = P.SamplesPerPixel;
  L.Photometric = P.TIFFPhotometric;
  int32_t compression = P.TIFFCompression;
  const TVXPixelFormat f = Bitmap->GetPixelFormat();
  std::unique_ptr<TVXBitmap> copy;
  if (L.Bits == 1 && L.Samples == 1) {
    // A two-colour copy is written as black and white (its darker colour is bit 0);
    // its colours are not kept.
    TVXRGB c0, c1;
    if (!WriteFrom(L, VXPictureToWrite(Bitmap, true, false, copy, c0, c1), copy)) return false;
  } else {
    // Only layouts whose rows the strip writer can form are kept as they are: grey
    // and palette pictures of their own depth, CMYK and 48-bit RGB; every other
    // picture is written from a 24-bit copy.
    const bool keep = f == vx24RGB || f == vxCMYK || f == vxRGB48 ||
                      (L.Samples == 1 && ((f == vx8g && L.Bits == 8) || (f == vx16g && L.Bits == 16) ||
                                          (f == vx8p && L.Bits == 8)));
    const bool jpeg = compression == 6 || compression == 7;
    if ((!keep || (jpeg && f != vx24RGB)) && !WriteFrom(L, VXPictureInFormat(Bitmap, vx24RGB, copy), copy))
      return false;
  }
  const TVXPixelFormat sf = L.Src->GetPixelFormat();
  if (L.Samples == 1 && ((L.Bits >= 2 && L.Bits <= 8) || L.Bits == 16) && sf != vx1g) {
    const int32_t n = std::min(1 << std::min(L.Bits, 8), 256);
    if (compression != 5 && compression != 8 && compression != 9) compression = 0;
    if (sf == vx8g || sf == vx16g) {
      L.Photometric = 1;
    } else {
      L.Palette.assign(256, TVXRGB{});
      L.Quantizer = std::make_unique<TVXQuantizer>(L.Src, std::span<TVXRGB>(L.Palette), n, Aborting);
      L.Photometric = (L.Quantizer->IsGray && sf != vx8p) ? 1 : 3;
      if (L.Photometric == 3 && L.Bits == 16) L.Bits = 8;
    }
  }
  if (L.Photometric == 3 && L.Samples > 1) L.Photometric = 2;
  if (sf == vxRGB48) L.Samples = 3, L.Bits = 16, L.Photometric = 2;
  if (L.Bits > 8 && L.Samples != 1) L.Samples = 3, L.Bits = 8, L.Photometric = 2;
  if ((L.Photometric == 0 || L.Photometric == 1) && L.Bits == 8 && L.Samples == 3) L.Photometric = 2;
  if (L.Photometric == 2 && L.Samples == 1 && L.Bits == 1) L.Photometric = 1;
  if (L.Photometric == 6 && compression != 7) L.Photometric = 2;
  if (L.Photometric == 2 && L.Samples > 3) L.Samples = 3;
  if (sf == vxRGB48) L.Samples = 3, L.Bits = 16, L.Photometric = 2;
  if (sf == vxCMYK) L.Samples = 4, L.Bits = 8, L.Photometric = 5;

  switch (L.Photometric) {
    case 0: case 1: L.W = 1; break;
    case 3: L.W = 3; break;
    case 5: L.W = 5; L.Samples = 4; break;
    case 7: L.W = 7; break;
    default: L.W = 2; break;
  }
  P.SamplesPerPixel = L.Samples;
  P.BitsPerSample = L.Bits;
  P.TIFFPhotometric = static_cast<uint8_t>(L.Photometric);
  P.TIFFCompression = static_cast<uint8_t>(compression);
  L.JpegQuality = P.TIFFJPEGQuality;
  L.JpegColorSpace = P.TIFFJPEGColorSpace;
  switch (compression) {
    case 1: L.C = 2; L.W = 0; L.Complement = true; break;
    case 2: L.C = 3; L.W = 0; L.Complement = true; break;
    case 3: L.C = 3; L.TwoD = true; L.W = 0; L.Complement = true; break;
    case 4: L.C = 4; L.W = 0; L.Complement = true; break;
    case 5:
      L.C = 5;
      L.Predictor = true;
      L.Lzw = P.TIFFLZWCompress ? P.TIFFLZWCompress : VXTiffEncodeHook;
      if (!L.Lzw) L.C = 1, L.Predictor = false;
      break;
    case 6: case 7:
      L.C = static_cast<uint16_t>(compression);
      switch (L.JpegColorSpace) {
        case 0: L.W = 2; break;
        case 1: L.W = 1; break;
        case 2: L.W = 6; break;
        case 3: L.W = 5; break;
        case 4: L.W = 2; L.JpegColorSpace = 0; break;
        default: break;
      }
      break;
    case 8: L.C = 32773; break;
    case 9: case 10: L.C = 32946; break;
    default: L.C = 1; break;
  }
  L.FillOrder = P.TIFFFillOrder;
  if (L.Src->GetPixelFormat() != vx1g && (L.C == 2 || L.C == 3 || L.C == 4)) {
    L.C = 1;
    L.Complement = false;
    // A fax coding asked of a picture that is not bilevel: written uncompressed with
    // the photometric of its layout.
    L.W = L.Photometric == 3 ? 3 : (L.Photometric <= 1 ? 1 : L.W == 0 ? 2 : L.W);
  }
  if (L.Bits == 8 && (L.Samples == 1 || L.Samples == 3)) {
    if (L.W == 3 || L.W == 1 || Bitmap->HasAlphaChannel()) L.Predictor = false;
  } else {
    L.Predictor = false;
  }
  if (L.Complement) {
    // The caller's picture is never inverted: a bilevel one is written from a copy.
    if (!L.Own) {
      L.Own = VXConvertedCopy(L.Src, vx1g);
      if (!L.Own) return false;
      L.Src = L.Own.get();
    }
    VXInvertBitmap(L.Src);
  }
  // Straight (unassociated) alpha as a fourth sample.
  if (Bitmap->HasAlphaChannel() && !Bitmap->GetAlphaChannel()->GetAllMax() && L.Src->GetPixelFormat() == vx24RGB &&
      L.W == 2 && L.Samples == 3 && (L.C == 1 || L.C == 5 || L.C == 32773))
    L.Alpha = Bitmap->GetAlphaChannel();
  return true;
}

int32_t WrittenSamples(const TPlan& L) {
  if (L.Src->GetPixelFormat() == vx1g) return 1;
  switch (L.Src->GetPixelFormat()) {
    case vx8g: case vx8p: case vx16g: return 1;
    case vxCMYK: return 4;
    case vxRGB48: return 3;
    default: break;
  }
  if (L.W == 1 || L.W == 3) return 1;
  if (L.W == 5) return 4;
  return L.Alpha ? 4 : 3;
}

int32_t WrittenBits(const TPlan& L) {
  switch (L.Src->GetPixelFormat()) {
    case vx1g: return 1;
    case vx8p: case vx8g: case vxCMYK: return 8;
    case vx16g: case vxRGB48: return 16;
    default: return (L.W == 1 || L.W == 3) ? L.Bits : 8;
  }
}

// ---- rows ---------------------------------------------------------------------

class TRowMaker {
 public:
  explicit TRowMaker(TPlan& L) : FL(L), FW(L.Src->GetWidth()) {
    FBits = WrittenBits(L);
    FSamples = WrittenSamples(L);
    FRowBytes = (int64_t{FW} * FBits * FSamples + 7) / 8;
    FRow.assign(static_cast<size_t>(FRowBytes) + 8, 0);
    FConvert = VXConvertColorHook != nullptr ? VXConvertColorHook : VXConvertColorRow;
  }
  int64_t RowBytes() const { return FRowBytes; }
  const uint8_t* Make(int32_t Y);

 private:
  void PackIndexes(const uint8_t* Index);
  TPlan& FL;
  int32_t FW;
  int32_t FBits = 8, FSamples = 3;
  int64_t FRowBytes = 0;
  std::vector<uint8_t> FRow, FIndex;
  TVXConvertColorProc FConvert;
};

void TRowMaker::PackIndexes(const uint8_t* Index) {
  std::fill(FRow.begin(), FRow.end(), 0);
  for (int32_t x = 0; x < FW; ++x) {
    const int64_t bit = int64_t{x} * FBits;
    const uint32_t v = (Index[x] & ((1u << FBits) - 1)) << (16 - (bit & 7) - FBits);
    FRow[static_cast<size_t>(bit >> 3)] |= static_cast<uint8_t>(v >> 8);
    FRow[static_cast<size_t>((bit >> 3) + 1)] |= static_cast<uint8_t>(v);
  }
}

const uint8_t* TRowMaker::Make(int32_t Y) {
  const uint8_t* src = FL.Src->Scanline(Y);
  switch (FL.Src->GetPixelFormat()) {
    case vx1g:
    case vx8p:
    case vx8g:
    case vx16g:
    case vxRGB48:
      if (FBits >= 8 || FL.Src->GetPixelFormat() == vx1g) return src;
      PackIndexes(src);
      return FRow.data();
    case vxCMYK:
      for (int64_t i = 0; i < int64_t{FW} * 4; ++i) FRow[static_cast<size_t>(i)] = static_cast<uint8_t>(255 - src[i]);
      return FRow.data();
    default: break;
  }
  const auto* rgb = reinterpret_cast<const TVXRGB*>(src);
  uint8_t* out = FRow.data();
  if (FL.W == 5) {
    FConvert(src, 1, out, 2, FW, nullptr);
    for (int64_t i = 0; i < int64_t{FW} * 4; ++i) out[i] = static_cast<uint8_t>(255 - out[i]);
  } else if (FL.W == 7) {
    FConvert(src, 1, out, 4, FW, nullptr);
  } else if (FL.W == 1 || FL.W == 3) {
    FIndex.resize(static_cast<size_t>(FW));
    for (int32_t x = 0; x < FW; ++x) FIndex[static_cast<size_t>(x)] = static_cast<uint8_t>(FL.Quantizer->RGBToIndex(rgb[x]));
    if (FBits == 8) return FIndex.data();
    if (FBits == 16) {
      for (int32_t x = 0; x < FW; ++x) {
        const uint16_t v = static_cast<uint16_t>(FIndex[static_cast<size_t>(x)] * 257);
        out[2 * x] = static_cast<uint8_t>(v);
        out[2 * x + 1] = static_cast<uint8_t>(v >> 8);
      }
    } else {
      PackIndexes(FIndex.data());
    }
  } else {
    const uint8_t* alpha = FL.Alpha ? FL.Alpha->Scanline(Y) : nullptr;
    const int s = alpha ? 4 : 3;
    for (int32_t x = 0; x < FW; ++x) {
      uint8_t* p = out + int64_t{x} * s;
      p[0] = rgb[x].r;
      p[1] = rgb[x].g;
      p[2] = rgb[x].b;
      if (alpha) p[3] = alpha[x];
    }
    if (FL.Predictor)
      for (int64_t i = int64_t{FW} * s - 1; i >= s; --i) out[i] = static_cast<uint8_t>(out[i] - out[i - s]);
  }
  return out;
}

// PackBits of one row.
void PackBitsRow(const uint8_t* Row, int64_t N, std::vector<uint8_t>& Out) {
  std::vector<uint8_t> literal;
  auto flush = [&] {
    if (literal.empty()) return;
    Out.push_back(static_cast<uint8_t>(literal.size() - 1));
    Out.insert(Out.end(), literal.begin(), literal.end());
    literal.clear();
  };
  for (int64_t i = 0; i < N;) {
    int64_t run = 1;
    while (i + run < N && run < 128 && Row[i + run] == Row[i]) ++run;
    if (run >= 4) {
      flush();
      Out.push_back(static_cast<uint8_t>(1 - run));
      Out.push_back(Row[i]);
      i += run;
    } else {
      if (literal.size() == 128) flush();
      literal.push_back(Row[i]);
      ++i;
    }
  }
  flush();
}

// ---- strips ---------------------------------------------------------------------

struct TStrips {
  std::vector<uint32_t> Offsets, Counts;
  int32_t RowsPerStrip = 0;
};

void WriteJpegStrip(TPlan& L, TTiffTagWriter& T, TVXCodecProgress& Progress, TStrips& S) {
  TIOParamsVals jp;
  jp.JPEGQuality = L.JpegQuality;
  jp.JPEGColorSpace = L.JpegColorSpace;
  TMemoryStream m;
  WriteJpegStream(&m, L.Src, jp, Progress);
  if (VXIsAborting(Progress)) return;
  const uint32_t at = T.AlignedOffset();
  T.Write(m.Memory(), m.GetSize());
  S.Offsets = {at};
  S.Counts = {static_cast<uint32_t>(m.GetSize())};
  S.RowsPerStrip = L.Src->GetHeight();
}

constexpr int64_t kDeflateRestartBytes = 128 * 1024;
// zlib's levels for the deflate level indexes 0..3: none, fastest, zlib's default, best.
constexpr int kZipLevels[4] = {Z_NO_COMPRESSION, Z_BEST_SPEED, Z_DEFAULT_COMPRESSION, Z_BEST_COMPRESSION};

// Raw deflate data of pieces of the deflate strip, one compressor reset between
// them: every piece but the stream's last ends on a full flush. Raises
// EZCompressionError on a zlib failure.
class TPieceDeflater {
 public:
  explicit TPieceDeflater(int Level) {
    // The zlib format's window and memory, as deflateInit takes them, without its wrapper.
    VXCheckCompressResult(deflateInit2(&FZ, Level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY));
  }
  ~TPieceDeflater() { deflateEnd(&FZ); }
  TPieceDeflater(const TPieceDeflater&) = delete;
  TPieceDeflater& operator=(const TPieceDeflater&) = delete;

  // Out keeps its size from piece to piece (growing it would clear it first); the
  // bytes of this piece are its first OutSize.
  void Deflate(const uint8_t* Data, size_t Size, bool Last, std::vector<uint8_t>& Out, size_t& OutSize) {
    VXCheckCompressResult(deflateReset(&FZ));
    Out.resize(std::max<size_t>(Out.size(), deflateBound(&FZ, static_cast<uLong>(Size)) + 16));
    FZ.next_in = const_cast<Bytef*>(Data);
    FZ.avail_in = static_cast<uInt>(Size);
    FZ.next_out = Out.data();
    FZ.avail_out = static_cast<uInt>(Out.size());
    const int r = deflate(&FZ, Last ? Z_FINISH : Z_FULL_FLUSH);
    if (FZ.avail_out == 0 || r != (Last ? Z_STREAM_END : Z_OK)) VXCheckCompressResult(Z_STREAM_ERROR);
    OutSize = Out.size() - FZ.avail_out;
  }

 private:
  z_stream FZ{};
};

// The one deflate strip (compression 32946). The compressor restarts with a full
// flush after the row that brings about 128 KB since the last restart, which keeps
// zlib's match search short; the pieces between restarts then share nothing, so a
// group of them at a time is compressed side by side and written in order between
// the zlib header and trailer: the same bytes as one compressor fed row by row, with
// only a group held in memory.
void WriteDeflateStrip(TPlan& L, TTiffTagWriter& T, TVXCodecProgress& Progress, int Level, TStrips& S) {
  const int32_t h = L.Src->GetHeight();
  TRowMaker maker(L);
  const int64_t rowBytes = maker.RowBytes();
  if (h <= 0 || rowBytes <= 0) return;
  const int32_t pieceRows = static_cast<int32_t>(std::min<int64_t>((kDeflateRestartBytes + rowBytes - 1) / rowBytes, h));
  const int32_t pieces = (h + pieceRows - 1) / pieceRows;
  // Compressing costs far more than a pass over the bytes: the whole strip's work
  // decides the threads, and a group gives each several bands of a few pieces.
  const int64_t work = int64_t{h} * rowBytes * 64;
  const int32_t group = std::min(pieces, VXParallelThreadsFor(work) * 16);
  const uint32_t start = T.AlignedOffset();
  // The header as zlib writes it for this level (window 32 KB, no dictionary).
  const int levelFlags = Level == Z_DEFAULT_COMPRESSION ? 2 : Level < 2 ? 0 : Level < 6 ? 1 : Level == 6 ? 2 : 3;
  const unsigned header = 0x7800u | static_cast<unsigned>(levelFlags) << 6;
  const uint8_t head[2] = {0x78, static_cast<uint8_t>((header + 31 - header % 31) & 0xFF)};
  T.Write(head, 2);
  std::vector<uint8_t> raw;
  std::vector<std::vector<uint8_t>> out(static_cast<size_t>(group));
  std::vector<size_t> outSizes(static_cast<size_t>(group));
  // Compressors outlive their bands: a fresh one per band would allocate its
  // window and tables anew, whose first touches (and the allocator giving them
  // back between bands) cost more than its work on a few pieces.
  std::mutex spareLock;
  std::vector<std::unique_ptr<TPieceDeflater>> spare;
  std::vector<uLong> adlers(static_cast<size_t>(group));
  uLong adler = adler32(0, nullptr, 0);
  for (int32_t g0 = 0; g0 < pieces; g0 += group) {
    const int32_t n = std::min(group, pieces - g0);
    const int32_t y0 = g0 * pieceRows, y1 = std::min(h, (g0 + n) * pieceRows);
    raw.resize(static_cast<size_t>(int64_t{y1 - y0} * rowBytes));
    for (int32_t y = y0; y < y1; ++y) {
      if (Progress.OnProgress) Progress.OnProgress(Progress.Sender, Trunc(y * 100.0 / h));
      std::memcpy(raw.data() + int64_t{y - y0} * rowBytes, maker.Make(y), static_cast<size_t>(rowBytes));
      if (VXIsAborting(Progress) || T.Aborted()) return;
    }
    VXParallelRows(n, work, [&](int32_t p0, int32_t p1) {
      std::unique_ptr<TPieceDeflater> z;
      {
        std::lock_guard<std::mutex> lock(spareLock);
        if (!spare.empty()) {
          z = std::move(spare.back());
          spare.pop_back();
        }
      }
      if (!z) z = std::make_unique<TPieceDeflater>(Level);
      for (int32_t p = p0; p < p1; ++p) {
        if (VXIsAborting(Progress)) break;
        const int32_t r0 = (g0 + p) * pieceRows - y0, r1 = std::min(h - y0, r0 + pieceRows);
        const uint8_t* data = raw.data() + int64_t{r0} * rowBytes;
        const size_t size = static_cast<size_t>(int64_t{r1 - r0} * rowBytes);
        z->Deflate(data, size, g0 + p + 1 == pieces, out[static_cast<size_t>(p)], outSizes[static_cast<size_t>(p)]);
        adlers[static_cast<size_t>(p)] = adler32(adler32(0, nullptr, 0), data, static_cast<uInt>(size));
      }
      std::lock_guard<std::mutex> lock(spareLock);
      spare.push_back(std::move(z));
    });
    // Pieces given up are not written.
    if (VXIsAborting(Progress)) return;
    for (int32_t p = 0; p < n; ++p) {
      T.Write(out[static_cast<size_t>(p)].data(), static_cast<int64_t>(outSizes[static_cast<size_t>(p)]));
      const int32_t r0 = (g0 + p) * pieceRows, r1 = std::min(h, r0 + pieceRows);
      adler = adler32_combine(adler, adlers[static_cast<size_t>(p)], static_cast<z_off_t>(int64_t{r1 - r0} * rowBytes));
    }
    if (VXIsAborting(Progress) || T.Aborted()) return;
  }
  const uint8_t trailer[4] = {static_cast<uint8_t>(adler >> 24), static_cast<uint8_t>(adler >> 16),
                              static_cast<uint8_t>(adler >> 8), static_cast<uint8_t>(adler)};
  T.Write(trailer, 4);
  S.Offsets.push_back(start);
  S.Counts.push_back(T.Offset() - start);
}

void WriteStrips(TPlan& L, TTiffTagWriter& T, TVXCodecProgress& Progress, int32_t DeflateLevel, TStrips& S) {
  TVXBitmap* src = L.Src;
  const int32_t h = src->GetHeight(), w = src->GetWidth();
  if (L.C == 32946) {
    S.RowsPerStrip = h;
    return WriteDeflateStrip(L, T, Progress, kZipLevels[DeflateLevel <= 0 ? 1 : DeflateLevel == 1 ? 2 : 3], S);
  }
  TRowMaker maker(L);
  const int64_t strips = std::max<int64_t>(int64_t{h} * src->GetRowSize() / 524288, 1);
  const int32_t rps = static_cast<int32_t>(std::max<int64_t>(h / strips, 1));
  S.RowsPerStrip = rps;
  std::atomic<bool>& aborting = *T.AbortFlag();
  TMemoryStream buffer;
  void* lzw = nullptr;
  std::vector<uint8_t> ref;
  int32_t pendingBits = 0;
  uint8_t pendingByte = 0;
  std::vector<uint8_t> packed;
  int32_t inStrip = 0;
  uint32_t stripStart = T.AlignedOffset();
  for (int32_t y = 0; y < h; ++y) {
    if (Progress.OnProgress) Progress.OnProgress(Progress.Sender, Trunc(y * 100.0 / h));
    const uint8_t* row = maker.Make(y);
    switch (L.C) {
      case 2: CcittEncodeHuffmanRleRow(row, w, T.Stream(), L.FillOrder, aborting); break;
      case 3:
        if (L.TwoD) CcittEncodeG3Row2D(row, w, T.Stream(), L.FillOrder, aborting, ref, pendingBits, pendingByte);
        else CcittEncodeG3Row1D(row, w, T.Stream(), L.FillOrder, aborting, pendingBits, pendingByte);
        break;
      case 4: CcittEncodeG4Row(row, w, T.Stream(), L.FillOrder, aborting, ref, pendingBits, pendingByte); break;
      case 5: L.Lzw(row, static_cast<int32_t>(maker.RowBytes()), &buffer, lzw); break;
      case 32773:
        packed.clear();
        PackBitsRow(row, maker.RowBytes(), packed);
        T.Write(packed.data(), static_cast<int64_t>(packed.size()));
        break;
      default: T.Write(row, maker.RowBytes()); break;
    }
    if (VXIsAborting(Progress) || T.Aborted()) break;
    if (++inStrip < rps && y + 1 < h) continue;
    // The strip is complete.
    inStrip = 0;
    if (L.C == 3 || L.C == 4) {
      if (L.C == 4) CcittEncodeG4Row(nullptr, w, T.Stream(), L.FillOrder, aborting, ref, pendingBits, pendingByte);
      else if (L.TwoD) CcittEncodeG3Row2D(nullptr, w, T.Stream(), L.FillOrder, aborting, ref, pendingBits, pendingByte);
      if (pendingBits > 0) {
        uint8_t last = pendingByte;
        if (L.FillOrder == 2) VXReverseBits(last);
        T.Write(&last, 1);
      }
      pendingBits = 0;
      ref.clear();
    } else if (L.C == 5) {
      L.Lzw(nullptr, 0, &buffer, lzw);
    }
    if (L.C == 5) {
      T.Write(buffer.Memory(), buffer.GetSize());
      buffer.Clear();
    }
    S.Offsets.push_back(stripStart);
    S.Counts.push_back(T.Offset() - stripStart);
    stripStart = T.Offset();
  }
  if (lzw) L.Lzw(nullptr, 0, &buffer, lzw);  // an abort in mid-strip frees the state
}

void WriteOldJpeg(TPlan& L, TTiffTagWriter& T, TVXCodecProgress& Progress) {
  TIOParamsVals jp;
  jp.JPEGQuality = L.JpegQuality;
  jp.JPEGColorSpace = L.JpegColorSpace;
  TMemoryStream m;
  WriteJpegStream(&m, L.Src, jp, Progress);
  if (VXIsAborting(Progress)) return;
  const uint32_t at = T.AlignedOffset();
  T.Write(m.Memory(), m.GetSize());
  const uint8_t* d = m.Memory();
  int64_t k = 0;
  for (int64_t i = 0; i + 1 < m.GetSize(); ++i)
    if (d[i] == 0xFF && d[i + 1] == 0xDA) {
      k = i;
      break;
    }
  T.Long(513, at);
  T.Long(514, static_cast<uint32_t>(m.GetSize()));
  T.Long(278, static_cast<uint32_t>(L.Src->GetHeight()));
  T.Long(273, at + static_cast<uint32_t>(k));
  T.Long(279, static_cast<uint32_t>(m.GetSize() - k));
  T.Short(512, 1);
  T.Shorts(530, {2, 2});
}

// ---- pages ------------------------------------------------------------------------

// Finds where a page inserted at Index links into the chain of the file in Stream:
// the position of that link (never in the first four bytes of the header) and the
// offset the new directory takes over from it. The chain is walked as the reader
// walks it, so the page lands where the reader will find it; an index past the last
// page appends it. False, before anything is written, when the stream is not a
// little-endian TIFF file, when Index is negative, or when the chain runs past the
// end of the file: the new page's bytes, appended there, would become part of the
// cut-short directory, and a damaged file is left as it is.
bool FindInsertion(TStream* Stream, int32_t Index, int64_t& LinkAt, uint32_t& OldNext, int32_t& Pages) {
  constexpr int32_t kMaxPages = 65536;  // the reader stops counting there
  uint8_t h[8];
  Stream->SetPosition(0);
  if (Index < 0 || Stream->Read(h, 8) < 8 || h[0] != 'I' || h[1] != 'I') return false;
  const int64_t size = Stream->GetSize();
  auto read = [&](int64_t At, uint8_t* Buffer, int64_t Count) {
    std::memset(Buffer, 0, static_cast<size_t>(Count));
    Stream->SetPosition(At);
    return Stream->Read(Buffer, Count) == Count;
  };
  int64_t link = 4;
  int32_t i = 0;
  std::set<int64_t> seen;
  for (;;) {
    uint8_t b[4];
    if (!read(link, b, 4)) return false;
    const int64_t o = TiffGet32(b, true);
    if (i == Index) {
      LinkAt = link;
      OldNext = static_cast<uint32_t>(o);
    }
    // A link of 0, one into the header or one that comes back ends the chain; so
    // does an empty directory. Appended bytes change none of them.
    if (o == 0 || o < 8 || !seen.insert(o).second) break;
    if (o + 2 > size) return false;
    if (!read(o, b, 2)) return false;
    const int64_t n = TiffGet16(b, true);
    if (n == 0) break;
    const int64_t next = o + 2 + 12 * n;
    if (next + 4 > size) return false;
    if (i + 1 >= kMaxPages) return false;
    link = next;
    ++i;
  }
  // The end of the chain: past it, the page is appended at its last link.
  if (Index >= i) {
    LinkAt = link;
    OldNext = 0;
  }
  Pages = i + 1;
  return LinkAt >= 4;
}

void WritePixelTags(TPlan& L, TTiffTagWriter& T) {
  TVXBitmap* src = L.Src;
  T.Long(256, static_cast<uint32_t>(src->GetWidth()));
  T.Long(257, static_cast<uint32_t>(src->GetHeight()));
  const int32_t bits = WrittenBits(L), samples = WrittenSamples(L);
  if (samples == 1) T.Short(258, static_cast<uint32_t>(bits));
  else T.Shorts(258, std::vector<uint32_t>(static_cast<size_t>(samples), static_cast<uint32_t>(bits)));
  T.Short(259, L.C);
  const TVXPixelFormat f = src->GetPixelFormat();
  if (f == vx1g) {
    if (L.W == 0 || L.W == 1) T.Short(262, static_cast<uint32_t>(L.W));
  } else if (f == vx8g || f == vx16g) {
    T.Short(262, 1);
  } else if (f == vx8p) {
    T.Short(262, 3);
  } else if (f == vxCMYK) {
    T.Short(262, 5);
  } else {
    const uint32_t tag = L.W == 1 ? 1 : L.W == 3 ? 3 : L.W == 5 ? 5 : L.W == 6 ? 6 : L.W == 7 ? 8 : 2;
    T.Short(262, tag);
  }
  if (L.C == 2 || L.C == 3 || L.C == 4) {
    T.Short(266, static_cast<uint32_t>(L.FillOrder));
    T.Short(284, 1);
    T.Short(327, 0);
  }
}

void WriteTrailingTags(TPlan* L, TTiffTagWriter& T, TIOParamsVals& P) {
  if (L) {
    T.Short(277, static_cast<uint32_t>(WrittenSamples(*L)));
    if (L->Alpha) T.Short(338, 2);  // unassociated: the rows hold straight alpha
    if (L->Predictor) T.Short(317, 2);
    T.Text(285, P.TIFFPageName);
    // The position in whole inches, over 10000.
    auto position = [](int32_t V) { return static_cast<uint32_t>(std::clamp(V, 0, 429496)) * 10000u; };
    if (P.TIFFXPos != 0) T.Fraction(286, position(P.TIFFXPos), 10000);
    if (P.TIFFYPos != 0) T.Fraction(287, position(P.TIFFYPos), 10000);
    if (L->C == 3) T.Long(292, L->TwoD ? 1 : 0);
    if (L->C == 4) T.Long(292, 0);
    if (L->C == 3 || L->C == 4) T.Long(293, 0);
    T.Long(254, 0);
    if (P.TIFFPageNumber >= 0 || P.TIFFPageCount >= 0)
      T.Shorts(297, {static_cast<uint32_t>(std::max(P.TIFFPageNumber, 0)), static_cast<uint32_t>(std::max(P.TIFFPageCount, 0))});
  }
  std::vector<uint8_t> iptc;
  P.IPTCInfo.SaveToBuffer(iptc, false);
  if (!iptc.empty()) T.Block(33723, 4, iptc);  // zero-padded to whole LONGs
  if (!P.XMPPacket.empty()) T.Block(700, 1, std::vector<uint8_t>(P.XMPPacket.begin(), P.XMPPacket.end()));
  if (TVXImagingAnnot* annot = P.GetImagingAnnotIfAny()) T.Block(32932, 1, annot->SaveToBuffer());
  if (P.InputICCProfile && P.InputICCProfile->IsValid() && !P.InputICCProfile->GetApplied() &&
      P.InputICCProfile->GetRawLength() > 0) {
    const uint8_t* raw = P.InputICCProfile->GetRaw();
    T.Block(34675, 7, std::vector<uint8_t>(raw, raw + P.InputICCProfile->GetRawLength()));
  }
  if (L && L->W == 3 && L->Quantizer) {
    const int32_t n = 1 << std::min(WrittenBits(*L), 8);
    std::vector<uint32_t> map(static_cast<size_t>(3 * n));
    for (int32_t i = 0; i < n; ++i) {
      const TVXRGB c = i < 256 ? L->Palette[static_cast<size_t>(i)] : TVXRGB{};
      map[static_cast<size_t>(i)] = c.r * 257u;
      map[static_cast<size_t>(n + i)] = c.g * 257u;
      map[static_cast<size_t>(2 * n + i)] = c.b * 257u;
    }
    T.Shorts(320, map);
  } else if (L && L->Src->GetPixelFormat() == vx8p) {
    std::vector<uint32_t> map(768);
    for (int32_t i = 0; i < 256; ++i) {
      const TVXRGB c = L->Src->GetPaletteColor(i);
      map[static_cast<size_t>(i)] = c.r * 257u;
      map[static_cast<size_t>(256 + i)] = c.g * 257u;
      map[static_cast<size_t>(512 + i)] = c.b * 257u;
    }
    T.Shorts(320, map);
  }
}

}  // namespace

int32_t WriteTiffStream(TStream* Stream, int32_t PageMode, TVXBitmap* Bitmap, TIOParamsVals& Params,
                        TVXCodecProgress& Progress) {
  std::atomic<bool> localAbort{false};
  std::atomic<bool>& aborting = Progress.Aborting ? *Progress.Aborting : localAbort;
  int32_t result = 1;
  // The layout comes first: a picture whose rows cannot be had is refused before
  // a byte is written.
  std::unique_ptr<TPlan> plan;
  if (Bitmap && !Bitmap->IsEmpty()) {
    plan = std::make_unique<TPlan>();
    if (!ChooseLayout(*plan, Bitmap, Params, &aborting)) {
      aborting = true;
      return 0;
    }
  }
  int64_t base = Stream->GetPosition();
  int64_t linkAt = 0;
  uint32_t oldNext = 0;
  int64_t oldSize = 0;
  if (PageMode != 0) {
    base = 0;
    if (!FindInsertion(Stream, Params.TIFFImageIndex, linkAt, oldNext, result)) {
      aborting = true;
      return 0;
    }
    oldSize = Stream->GetSize();
    Stream->Seek(0, TSeekOrigin::soEnd);
  } else {
    const uint8_t placeholder[8] = {};
    VXSafeStreamWrite(Stream, aborting, placeholder, 8);
  }
  TTiffTagWriter tags(Stream, base, aborting);
  if (Params.EXIFPresent) {
    TiffWriteMainExifTags(tags, Params);
    TiffWriteExifTags(tags, Params);
  } else {
    tags.Text(270, Params.TIFFImageDescription);
    const int32_t dpiX = Params.GetDpiX() > 0 ? Params.GetDpiX() : VXDefaultDpiX;
    const int32_t dpiY = Params.GetDpiY() > 0 ? Params.GetDpiY() : VXDefaultDpiY;
    tags.Fraction(282, static_cast<uint32_t>(dpiX), 1);
    tags.Fraction(283, static_cast<uint32_t>(dpiY), 1);
    tags.Short(296, 2);
  }
  if (plan) {
    WritePixelTags(*plan, tags);
    tags.Text(269, Params.TIFFDocumentName);
    const TVXRowMapModes modes = plan->Src->GetRowMapModes();
    plan->Src->SetRowMapModes(TVXRowMapModes{vxrmLoad});
    if (plan->C == 6) {
      WriteOldJpeg(*plan, tags, Progress);
    } else {
      TStrips strips;
      if (plan->C == 7) WriteJpegStrip(*plan, tags, Progress, strips);
      else WriteStrips(*plan, tags, Progress, Params.TIFFDeflateLevel, strips);
      tags.Long(278, static_cast<uint32_t>(strips.RowsPerStrip));
      tags.Longs(273, strips.Offsets);
      tags.Longs(279, strips.Counts);
    }
    plan->Src->SetRowMapModes(modes);
  }
  // A page that could not be added leaves the file as it was: what was appended goes.
  auto failed = [&] {
    if (PageMode != 0) Stream->SetSize(oldSize);
    return result;
  };
  if (aborting || VXIsAborting(Progress)) return failed();
  WriteTrailingTags(plan.get(), tags, Params);
  const uint32_t dirAt = tags.WriteDirectory(PageMode != 0 ? oldNext : 0);
  if (aborting) return failed();
  const int64_t end = Stream->GetPosition();
  if (PageMode != 0) {
    Stream->SetPosition(linkAt);
    const uint8_t link[4] = {uint8_t(dirAt), uint8_t(dirAt >> 8), uint8_t(dirAt >> 16), uint8_t(dirAt >> 24)};
    VXSafeStreamWrite(Stream, aborting, link, 4);
    if (aborting) return failed();
  } else {
    Stream->SetPosition(base);
    const uint8_t header[8] = {'I', 'I', 42, 0, uint8_t(dirAt), uint8_t(dirAt >> 8), uint8_t(dirAt >> 16), uint8_t(dirAt >> 24)};
    VXSafeStreamWrite(Stream, aborting, header, 8);
  }
  Stream->SetPosition(end);
  return result;
}
