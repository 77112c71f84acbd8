// The TIFF reader's pixel part: strips, tiles and planar strips are decompressed a
// row at a time (none, CCITT, LZW, deflate, PackBits), the predictor undone, samples
// of fewer than 8 bits spread out, and each row converted into the image buffer;
// JPEG-compressed pages go through the JPEG codec. Every write into the image and
// the mask is clipped to the page, and every read stays inside the strip's data.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

#include <libdeflate.h>
#include <zlib.h>

#include "jpegfilt.h"
#include "tifccitt.h"
#include "tiffvars.h"
#include "vxhugepages.h"
#include "vxicc.h"
#include "vxutils.h"

namespace {

// ---- one row at a time out of a strip or tile ---------------------------------

class TRowDecoder {
 public:
  TRowDecoder(const TTIFFVars& C, uint8_t* Data, int64_t Size, int32_t Width, bool Planar)
      : FC(C), FData(Data), FSize(Size), FWidth(Width) {
    FRowBytes = RowBytesOf(C, Width, Planar);
    FBuffer.assign(static_cast<size_t>(FRowBytes) + 8, 0);
    FRef.assign(static_cast<size_t>((int64_t{Width} + 7) / 8) + 8, 0xFF);
  }
  ~TRowDecoder() {
    if (FLzw != nullptr) FC.LzwDecoder(nullptr, 0, 0, FLzw);
    if (FZipOpen) inflateEnd(&FZip);
  }
  TRowDecoder(const TRowDecoder&) = delete;
  TRowDecoder& operator=(const TRowDecoder&) = delete;

  int64_t RowBytes() const { return FRowBytes; }
  static int64_t RowBytesOf(const TTIFFVars& C, int32_t Width, bool Planar) {
    const int64_t samples = Planar ? 1 : C.SamplesPerPixel;
    // YCbCr with horizontal subsampling 2: four bytes code two pixels.
    if (C.Photometric == 6 && C.Compression != 7 && C.YCbCrSubsampling[0] == 2 && C.YCbCrSubsampling[1] == 1)
      return 2 * int64_t{Width};
    return (samples * Width * C.BitsPerSample + 7) / 8;
  }
  // Deflated data that comes in pieces: More fills a buffer with the next piece and
  // says how many bytes it gave (0 at the end).
  void SetMore(std::function<int64_t(uint8_t*, int64_t)> More) { FMore = std::move(More); }
  // True once a byte-oriented coding has consumed all of its data.
  bool Exhausted() const { return FPos >= FSize; }
  // The next decoded row (RowBytes bytes, the caller may change them until the next
  // call); nil when the data is damaged.
  uint8_t* Next();

 private:
  uint8_t* Raw();
  uint8_t* Inflated();
  uint8_t* PackBits();

  const TTIFFVars& FC;
  uint8_t* FData;
  int64_t FSize;
  int32_t FWidth;
  int64_t FRowBytes = 0;
  std::vector<uint8_t> FBuffer, FRef;
  z_stream FZip{};
  bool FZipStarted = false, FZipOpen = false, FZipDone = false;
  int64_t FPos = 0, FBitPos = 0;
  int32_t FRow = 0;
  void* FLzw = nullptr;
  std::function<int64_t(uint8_t*, int64_t)> FMore;
  std::vector<uint8_t> FPiece;
};

uint8_t* TRowDecoder::Raw() {
  const int64_t avail = std::clamp<int64_t>(FSize - FPos, 0, FRowBytes);
  uint8_t* row;
  if (avail == FRowBytes) {
    row = FData + FPos;  // used in place
  } else {
    std::memset(FBuffer.data(), 0, FBuffer.size());
    if (avail > 0) std::memcpy(FBuffer.data(), FData + FPos, static_cast<size_t>(avail));
    row = FBuffer.data();
  }
  FPos += FRowBytes;
  return row;
}

uint8_t* TRowDecoder::Inflated() {
  // The strip inflates a row at a time into the row buffer: never more than the rows
  // need, and no buffer the size of the strip.
  if (!FZipStarted) {
    FZipStarted = true;
    FZip.next_in = const_cast<Bytef*>(FData);
    FZip.avail_in = static_cast<uInt>(std::min<int64_t>(FSize, UINT32_MAX));
    FZipDone = inflateInit(&FZip) != Z_OK;
    FZipOpen = !FZipDone;
  }
  std::memset(FBuffer.data(), 0, FBuffer.size());
  FZip.next_out = FBuffer.data();
  FZip.avail_out = static_cast<uInt>(FRowBytes);
  while (FZip.avail_out > 0 && !FZipDone) {
    if (FZip.avail_in == 0 && FMore) {
      FPiece.resize(size_t{1} << 20);
      const int64_t n = FMore(FPiece.data(), static_cast<int64_t>(FPiece.size()));
      FZip.next_in = FPiece.data();
      FZip.avail_in = static_cast<uInt>(std::clamp<int64_t>(n, 0, static_cast<int64_t>(FPiece.size())));
    }
    const int r = inflate(&FZip, Z_NO_FLUSH);
    // The end of the data, damaged data or data that stops short: what came out stays,
    // the rest of the strip reads as zero.
    if (r != Z_OK) FZipDone = true;
  }
  return FBuffer.data();
}

uint8_t* TRowDecoder::PackBits() {
  std::memset(FBuffer.data(), 0, FBuffer.size());
  auto take = [&]() { return FData[FPos++]; };
  int64_t out = 0;
  while (out < FRowBytes && FPos < FSize) {
    const auto n = static_cast<int8_t>(take());
    if (n >= 0) {
      for (int i = 0; i <= n && FPos < FSize; ++i) {
        const uint8_t b = take();
        if (out < FRowBytes) FBuffer[static_cast<size_t>(out)] = b;
        ++out;
      }
    } else if (n != -128) {
      if (FPos >= FSize) break;
      const uint8_t b = take();
      for (int i = 0; i < 1 - n; ++i, ++out)
        if (out < FRowBytes) FBuffer[static_cast<size_t>(out)] = b;
    }
  }
  return FBuffer.data();
}

uint8_t* TRowDecoder::Next() {
  uint8_t* row = FBuffer.data();
  switch (FC.Compression) {
    case 1: row = Raw(); break;
    case 2:
      if (FPos < FSize) FPos += CcittDecodeHuffmanRleRow(FBuffer.data(), FData + FPos, FSize - FPos, FC.FillOrder, FWidth);
      else std::memset(FBuffer.data(), 0xFF, FBuffer.size());
      break;
    case 3:
      FBitPos = (FC.T4Options & 1) ? CcittDecodeRow2D(FBuffer.data(), FData, FSize, true, FC.FillOrder, FBitPos, FRef.data(), FWidth)
                                   : CcittDecodeRow1D(FBuffer.data(), FData, FSize, FC.FillOrder, FBitPos, FWidth);
      break;
    case 4:
      FBitPos = CcittDecodeRow2D(FBuffer.data(), FData, FSize, (FC.T4Options & 4) != 0, FC.FillOrder, FBitPos,
                                 FRef.data(), FWidth);
      break;
    case 5: {
      uint8_t* r = FC.LzwDecoder(FData, FSize, static_cast<int32_t>(FRowBytes), FLzw);
      if (r == nullptr) return nullptr;
      row = r;
      break;
    }
    case 8:
    case 32946: row = Inflated(); break;
    case 32773: row = PackBits(); break;
    default: break;
  }
  ++FRow;
  return row;
}

// ---- samples ---------------------------------------------------------------------

// Undoes horizontal differencing (predictor 2) of one row in place.
void ApplyPredictor(const TTIFFVars& C, uint8_t* Row, int32_t Width, int32_t Samples) {
  if (C.Predictor != 2 || !(C.Compression == 5 || C.Compression == 8 || C.Compression == 32946)) return;
  const int64_t n = int64_t{Width} * Samples;
  if (C.BitsPerSample == 8) {
    for (int64_t i = Samples; i < n; ++i) Row[i] = static_cast<uint8_t>(Row[i] + Row[i - Samples]);
  } else if (C.BitsPerSample == 16) {
    auto get = [&](int64_t i) {
      return C.LittleEndian ? uint16_t(Row[2 * i] | (Row[2 * i + 1] << 8)) : uint16_t((Row[2 * i] << 8) | Row[2 * i + 1]);
    };
    for (int64_t i = Samples; i < n; ++i) {
      const auto v = static_cast<uint16_t>(get(i) + get(i - Samples));
      Row[2 * i] = static_cast<uint8_t>(C.LittleEndian ? v : v >> 8);
      Row[2 * i + 1] = static_cast<uint8_t>(C.LittleEndian ? v >> 8 : v);
    }
  }
}

// Spreads samples of 2 to 7 bits (and 1-bit palette indexes) to one byte each, grey
// values scaled to 0..255 as the format's depth asks.
const uint8_t* Unpack(const TTIFFVars& C, const uint8_t* Row, int64_t Count, std::vector<uint8_t>& Out) {
  const int32_t b = C.BitsPerSample;
  const bool bilevel = b == 1 && C.Photometric != 3;
  if (b >= 8 || bilevel) return Row;
  Out.resize(static_cast<size_t>(Count) + 8);
  for (int64_t i = 0; i < Count; ++i) {
    const int64_t bit = i * b;
    const uint32_t two = (uint32_t{Row[bit >> 3]} << 8) | Row[(bit >> 3) + 1];
    Out[static_cast<size_t>(i)] = static_cast<uint8_t>((two >> (16 - (bit & 7) - b)) & ((1u << b) - 1));
  }
  if (C.Photometric <= 1) {
    const int mul = b == 4 ? 17 : b == 2 ? 85 : b == 7 ? 2 : 1;
    for (int64_t i = 0; i < Count; ++i) Out[static_cast<size_t>(i)] = static_cast<uint8_t>(Out[static_cast<size_t>(i)] * mul);
  }
  return Out.data();
}

// ---- conversion into the image ----------------------------------------------------

// The sample layouts that convert into 24-bit rows.
enum class TLayout24 { None, Rgb8, Rgb16, Rgb555, PaletteAlpha, Palette, Grey, GreyAlpha, Grey16, Cmyk, Lab, YCbCr21 };

TLayout24 Layout24(const TTIFFVars& C) {
  const int32_t p = C.Photometric, s = C.SamplesPerPixel, b = C.BitsPerSample;
  const bool grey = p == 0 || p == 1;
  if (p == 2 && b == 8 && s >= 3) return TLayout24::Rgb8;
  if (p == 2 && b == 16 && (s == 3 || s == 4)) return TLayout24::Rgb16;
  if (p == 2 && b == 16 && s == 1) return TLayout24::Rgb555;
  if (p == 3 && s == 2 && b == 8) return TLayout24::PaletteAlpha;
  if (p == 3 && s == 1 && b <= 8) return TLayout24::Palette;
  if (grey && s == 1 && (b == 2 || b == 4 || b == 7 || b == 8)) return TLayout24::Grey;
  if (grey && s == 2 && b == 8) return TLayout24::GreyAlpha;
  if (grey && s == 1 && b == 16) return TLayout24::Grey16;
  if (p == 5 && s >= 4 && (b == 8 || b == 16)) return TLayout24::Cmyk;
  if (p == 8 && s == 3 && b == 8) return TLayout24::Lab;
  if (p == 6 && s == 3 && b == 8 && C.YCbCrSubsampling[0] == 2 && C.YCbCrSubsampling[1] == 1)
    return TLayout24::YCbCr21;
  return TLayout24::None;
}

class TRowStore {
 public:
  TRowStore(TTIFFVars& C, TVXBitmap* Bitmap) : FC(C), FB(Bitmap), FFormat(Bitmap->GetPixelFormat()) {
    FConvert = VXConvertColorHook != nullptr ? VXConvertColorHook : VXConvertColorRow;
    FShift = FC.Software.compare(0, 15, "Look@Molli v1.1") == 0 ? 4 : 8;
    // Bilevel rows are stored complemented where the file's 0 means white. For CCITT
    // data the decoders give fax white as 1, which is black for black-is-zero pages.
    const uint16_t comp = C.Compression;
    FComplement = (C.Photometric == 0 && (comp == 1 || comp >= 5)) || (C.Photometric == 1 && comp >= 2 && comp <= 4);
  }
  // Stores Count pixels of a decoded row at image row Y, column X.
  void Store(const uint8_t* Src, int32_t Y, int32_t X, int32_t Count);

 private:
  uint16_t Word(const uint8_t* p) const { return FC.LittleEndian ? uint16_t(p[0] | (p[1] << 8)) : uint16_t((p[0] << 8) | p[1]); }
  void MaskPixel(int32_t X, int32_t Y, uint8_t V) {
    if (FC.Mask == nullptr || X >= FC.Mask->Width || Y >= FC.Mask->Height) return;
    if (!FMaskTouched) {
      FC.Mask->AllMax = false;
      FMaskTouched = true;
    }
    FC.Mask->Scanline(Y)[X] = V;
  }
  void StoreBilevel(const uint8_t* Src, uint8_t* Dst, int32_t X, int32_t Count);
  void Store24(const uint8_t* Src, TVXRGB* Dst, int32_t Y, int32_t X, int32_t Count);

  TTIFFVars& FC;
  TVXBitmap* FB;
  TVXPixelFormat FFormat;
  TVXConvertColorProc FConvert;
  int FShift = 8;
  bool FComplement = false;
  bool FMaskTouched = false;
  std::vector<uint8_t> FTemp;
};

void TRowStore::StoreBilevel(const uint8_t* Src, uint8_t* Dst, int32_t X, int32_t Count) {
  const uint8_t flip = FComplement ? 0xFF : 0x00;
  if ((X & 7) == 0) {
    const int32_t bytes = Count / 8;
    uint8_t* d = Dst + X / 8;
    for (int32_t i = 0; i < bytes; ++i) d[i] = Src[i] ^ flip;
    for (int32_t i = bytes * 8; i < Count; ++i) {
      const int v = ((Src[i >> 3] ^ flip) >> (7 - (i & 7))) & 1;
      uint8_t& t = d[i >> 3];
      t = static_cast<uint8_t>(v ? t | (0x80 >> (i & 7)) : t & ~(0x80 >> (i & 7)));
    }
    return;
  }
  for (int32_t i = 0; i < Count; ++i) {
    const int v = ((Src[i >> 3] ^ flip) >> (7 - (i & 7))) & 1;
    const int32_t x = X + i;
    uint8_t& t = Dst[x >> 3];
    t = static_cast<uint8_t>(v ? t | (0x80 >> (x & 7)) : t & ~(0x80 >> (x & 7)));
  }
}

void TRowStore::Store24(const uint8_t* Src, TVXRGB* Dst, int32_t Y, int32_t X, int32_t Count) {
  const int32_t s = FC.SamplesPerPixel, b = FC.BitsPerSample;
  TIOParamsVals* params = FC.Params;
  auto grey = [](TVXRGB* d, uint8_t v) { *d = TVXRGB{v, v, v}; };
  const bool white0 = FC.Photometric == 0;
  switch (Layout24(FC)) {
    case TLayout24::Rgb8:
      if (s == 3) return FConvert(Src, 0, Dst, 1, Count, params);
      for (int32_t i = 0; i < Count; ++i) {
        const uint8_t* q = Src + int64_t{i} * s;
        Dst[i] = TVXRGB{q[2], q[1], q[0]};
        if (s == 4 && !FC.IgnoreAlpha) MaskPixel(X + i, Y, q[3]);
      }
      break;
    case TLayout24::Rgb16:
      FTemp.resize(static_cast<size_t>(Count) * 6);
      for (int32_t i = 0; i < Count; ++i) std::memcpy(FTemp.data() + 6 * i, Src + int64_t{i} * s * 2, 6);
      FConvert(FTemp.data(), FC.LittleEndian ? 6 : 7, Dst, 1, Count, params);
      break;
    case TLayout24::Rgb555:
      for (int32_t i = 0; i < Count; ++i) {
        const uint16_t v = static_cast<uint16_t>(Src[2 * i] | (Src[2 * i + 1] << 8));
        Dst[i] = TVXRGB{static_cast<uint8_t>((v & 31) * 8), static_cast<uint8_t>(((v >> 5) & 31) * 8),
                        static_cast<uint8_t>(((v >> 10) & 31) * 8)};
      }
      break;
    case TLayout24::PaletteAlpha:
      // The extra sample is the alpha itself.
      for (int32_t i = 0; i < Count; ++i) {
        Dst[i] = FC.ColorMap[Src[2 * i]];
        if (!FC.IgnoreAlpha) MaskPixel(X + i, Y, Src[2 * i + 1]);
      }
      break;
    case TLayout24::Palette:
      for (int32_t i = 0; i < Count; ++i) Dst[i] = FC.ColorMap[Src[i]];
      break;
    case TLayout24::Grey:
      for (int32_t i = 0; i < Count; ++i) grey(Dst + i, white0 ? static_cast<uint8_t>(255 - Src[i]) : Src[i]);
      break;
    case TLayout24::GreyAlpha:
      for (int32_t i = 0; i < Count; ++i) {
        grey(Dst + i, white0 ? static_cast<uint8_t>(255 - Src[2 * i]) : Src[2 * i]);
        if (!FC.IgnoreAlpha) MaskPixel(X + i, Y, Src[2 * i + 1]);
      }
      break;
    case TLayout24::Grey16:
      for (int32_t i = 0; i < Count; ++i) {
        uint16_t v = Word(Src + 2 * i);
        if (white0) v = static_cast<uint16_t>(65535 - v);
        grey(Dst + i, static_cast<uint8_t>(v >> FShift));
      }
      break;
    case TLayout24::Cmyk:
      FTemp.resize(static_cast<size_t>(Count) * 4);
      for (int32_t i = 0; i < Count; ++i)
        for (int k = 0; k < 4; ++k)
          FTemp[static_cast<size_t>(4 * i + k)] = static_cast<uint8_t>(
              255 - (b == 8 ? Src[int64_t{i} * s + k] : Word(Src + (int64_t{i} * s + k) * 2) >> 8));
      FConvert(FTemp.data(), 2, Dst, 1, Count, params);
      break;
    case TLayout24::Lab:
      FConvert(Src, 4, Dst, 1, Count, params);
      break;
    case TLayout24::YCbCr21:
      FTemp.resize(static_cast<size_t>(Count) * 3 + 6);
      for (int32_t i = 0; i < Count; ++i) {
        const uint8_t* g = Src + (i / 2) * 4;
        FTemp[static_cast<size_t>(3 * i)] = g[i & 1];
        FTemp[static_cast<size_t>(3 * i + 1)] = g[2];
        FTemp[static_cast<size_t>(3 * i + 2)] = g[3];
      }
      FConvert(FTemp.data(), 8, Dst, 1, Count, params);
      break;
    case TLayout24::None: break;
  }
}

void TRowStore::Store(const uint8_t* Src, int32_t Y, int32_t X, int32_t Count) {
  if (Count <= 0 || Y < 0 || Y >= FB->GetHeight()) return;
  uint8_t* dst = FB->Scanline(Y);
  const int32_t p = FC.Photometric, s = FC.SamplesPerPixel, b = FC.BitsPerSample;
  switch (FFormat) {
    case vx1g: StoreBilevel(Src, dst, X, Count); break;
    case vx8p: std::memcpy(dst + X, Src, static_cast<size_t>(Count)); break;
    case vx8g:
      for (int32_t i = 0; i < Count; ++i) dst[X + i] = p == 1 ? Src[i] : static_cast<uint8_t>(255 - Src[i]);
      break;
    case vx16g: {
      auto* d = reinterpret_cast<uint16_t*>(dst) + X;
      for (int32_t i = 0; i < Count; ++i) {
        const uint16_t v = Word(Src + 2 * i);
        d[i] = p == 1 ? v : static_cast<uint16_t>(65535 - v);
      }
      break;
    }
    case vxRGB48: {
      uint8_t* d = dst + int64_t{X} * 6;
      for (int32_t i = 0; i < Count; ++i)
        for (int k = 0; k < 3; ++k) {
          const uint16_t v = Word(Src + (int64_t{i} * s + k) * 2);
          d[6 * i + 2 * k] = static_cast<uint8_t>(v);
          d[6 * i + 2 * k + 1] = static_cast<uint8_t>(v >> 8);
        }
      break;
    }
    case vxCMYK: {
      uint8_t* d = dst + int64_t{X} * 4;
      for (int32_t i = 0; i < Count; ++i)
        for (int k = 0; k < 4; ++k)
          d[4 * i + k] = static_cast<uint8_t>(255 - (b == 8 ? Src[int64_t{i} * s + k] : Word(Src + (int64_t{i} * s + k) * 2) >> 8));
      break;
    }
    case vx24RGB: Store24(Src, reinterpret_cast<TVXRGB*>(dst) + X, Y, X, Count); break;
    default: break;
  }
}

// ---- strips and tiles ---------------------------------------------------------------

// Data written least significant bit first (FillOrder 2) has the bits of every byte
// reversed before it is decompressed, whatever the depth; the CCITT decoders read
// either order themselves and JPEG data has no fill order.
void ApplyFillOrder(const TTIFFVars& C, std::vector<uint8_t>& Data) {
  if (C.FillOrder != 2 || (C.Compression >= 2 && C.Compression <= 4)) return;
  for (uint8_t& b : Data) VXReverseBits(b);
}

// Reads up to Size bytes at Base + Offset (no more than the stream holds).
// Into Data, whose memory is reused: the bytes the data fills are not cleared first.
void ReadBlockInto(const TTiffDirectory& Dir, int64_t Offset, int64_t Size, std::vector<uint8_t>& Data) {
  const int64_t avail = std::max<int64_t>(Dir.Source->GetSize() - Dir.Base - Offset, 0);
  Data.resize(static_cast<size_t>(std::clamp<int64_t>(Size, 0, avail)) + 4);
  const int64_t got = TiffReadAt(Dir, Offset, Data.data(), static_cast<int64_t>(Data.size()) - 4);
  Data.resize(static_cast<size_t>(got) + 4);
  std::memset(Data.data() + got, 0, 4);  // 4 zero bytes of slack after the data
}

std::vector<uint8_t> ReadBlock(const TTiffDirectory& Dir, int64_t Offset, int64_t Size) {
  std::vector<uint8_t> data;
  ReadBlockInto(Dir, Offset, Size, data);
  return data;
}

// Notes a cut page when a strip or tile of Bytes bytes at Offset (as its byte count
// gives them; 0 when unknown) runs past the end of the stream, or when no byte of it
// is there. Reads are shrunk to what the stream holds, so the claim is judged here,
// before that.
void NotePieceEnd(const TTiffDirectory& Dir, int64_t Offset, int64_t Bytes) {
  const int64_t left = Dir.Source->GetSize() - Dir.Base;
  if (Offset >= left || Offset + std::max<int64_t>(Bytes, 0) > left) Dir.PixelsCut = true;
}

class TProgressReporter {
 public:
  explicit TProgressReporter(TVXCodecProgress& P) : FP(P) {}
  // One more row; the percentage goes out when it changed, or after every row.
  void Row(bool Always = false) {
    ++FP.RowCounter;
    if (!FP.OnProgress) return;
    const int32_t per = Trunc(FP.RowCounter * FP.PercentPerRow);
    if (per != FLast || Always) {
      FLast = per;
      FP.OnProgress(FP.Sender, per);
    }
  }
  // One more of Count JPEG strips or tiles, each its share of the page.
  void Piece(size_t Count) {
    ++FP.RowCounter;
    if (!FP.OnProgress) return;
    const int32_t per = Trunc(FP.RowCounter * (100.0 / static_cast<double>(Count)));
    if (per != FLast) {
      FLast = per;
      FP.OnProgress(FP.Sender, per);
    }
  }

 private:
  TVXCodecProgress& FP;
  int32_t FLast = -1;
};

// Decodes Rows rows of Width pixels from one strip or tile into image rows FirstRow..
// at column X.
void UnpackTiffPixels(TTIFFVars& C, TRowStore& Store, TProgressReporter& Report, TVXCodecProgress& Progress,
                      int64_t FirstRow, int32_t Rows, int32_t Width, int32_t X, std::vector<uint8_t>& Data,
                      std::function<int64_t(uint8_t*, int64_t)> More = nullptr) {
  const int64_t size = static_cast<int64_t>(Data.size()) - 4;
  TRowDecoder dec(C, Data.data(), size, Width, false);
  if (More) dec.SetMore(std::move(More));
  std::vector<uint8_t> unpacked;
  const int32_t visible = std::min(Width, C.ImageWidth - X);
  const bool byteCoded = C.Compression == 1 || C.Compression == 2 || C.Compression == 32773;
  for (int32_t r = 0; r < Rows && !VXIsAborting(Progress); ++r) {
    const int64_t y = FirstRow + r;
    if (y >= C.ImageLength) break;  // tiles stop at the last image row
    if (byteCoded && dec.Exhausted()) break;
    uint8_t* row = dec.Next();
    if (row == nullptr) return VXSetAborting(Progress);
    // The predictor only applies to codings whose rows are our own buffers.
    ApplyPredictor(C, row, Width, C.SamplesPerPixel);
    Store.Store(Unpack(C, row, int64_t{Width} * C.SamplesPerPixel, unpacked), static_cast<int32_t>(y), X, visible);
    Report.Row();
  }
}

// Planar RGB: three planes of one sample each, 8 bits.
void TiffReadPlanarRgb(TTIFFVars& C, TRowStore& Store, TProgressReporter& Report, TVXCodecProgress& Progress,
                       int64_t FirstRow, int32_t Rows, std::vector<uint8_t>* Planes) {
  if (!(C.Photometric == 2 && C.SamplesPerPixel == 3 && C.BitsPerSample == 8)) return;
  const int32_t w = C.ImageWidth;
  std::unique_ptr<TRowDecoder> dec[3];
  for (int k = 0; k < 3; ++k)
    dec[k] = std::make_unique<TRowDecoder>(C, Planes[k].data(), static_cast<int64_t>(Planes[k].size()) - 4, w, true);
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * 3), plane(static_cast<size_t>(w));
  TTIFFVars one = C;
  one.SamplesPerPixel = 1;
  for (int32_t r = 0; r < Rows && !VXIsAborting(Progress); ++r) {
    const int64_t y = FirstRow + r;
    if (y >= C.ImageLength) break;
    for (int k = 0; k < 3; ++k) {
      uint8_t* row = dec[k]->Next();
      if (row == nullptr) return VXSetAborting(Progress);
      std::memcpy(plane.data(), row, static_cast<size_t>(w));
      ApplyPredictor(one, plane.data(), w, 1);
      for (int32_t x = 0; x < w; ++x) rgb[static_cast<size_t>(3 * x + k)] = plane[static_cast<size_t>(x)];
    }
    Store.Store(rgb.data(), static_cast<int32_t>(y), 0, w);
    Report.Row(true);
  }
}

// A JPEG-compressed strip or tile (compression 7) into the image at (X, Y).
void ReadJpegPiece(const TTiffDirectory& Dir, TTIFFVars& C, TVXBitmap* Bitmap, TVXCodecProgress& Progress,
                   bool Single, int64_t Offset, int64_t Size, int32_t X, int64_t Y) {
  std::vector<uint8_t> data = ReadBlock(Dir, Offset, Size);
  data.resize(data.size() - 4);
  TFixedMemoryStream stream(data.data(), static_cast<int64_t>(data.size()));
  std::unique_ptr<TFixedMemoryStream> tables;
  if (!C.JPEGTables.empty())
    tables = std::make_unique<TFixedMemoryStream>(C.JPEGTables.data(), static_cast<int64_t>(C.JPEGTables.size()));
  TIOParamsVals params;
  // A page's CMYK holds the ink itself, where the JPEG reader's default is the
  // inverted ink of Adobe's JPEG files; a profile inside the data is read with it.
  // One piece that is the whole page decodes straight into the image (no copy);
  // YCbCr data decoded raw needs its channels exchanged, so it goes the long way.
  if (Single && X == 0 && Y == 0 && !(tables && C.Photometric == 2)) {
    ReadJpegStream(&stream, tables.get(), Bitmap, params, Progress, false, false, false, true, false, true, -1,
                   false);
    if (Bitmap->GetWidth() != C.ImageWidth || Bitmap->GetHeight() != C.ImageLength ||
        Bitmap->GetPixelFormat() != vx24RGB)
      VXSetAborting(Progress);
    return;
  }
  TVXBitmap piece;
  TVXCodecProgress inner;
  inner.Aborting = Progress.Aborting;
  TVXCodecProgress& use = Single ? Progress : inner;
  const bool rawYCbCr = C.Photometric == 2;
  try {
    ReadJpegStream(&stream, tables.get(), &piece, params, use, false, tables && rawYCbCr, false, true, false, true,
                   -1, false);
  } catch (const Exception&) {
    if (!tables) throw;
  }
  if (VXIsAborting(Progress) || piece.IsEmpty()) return;
  // Raw output only differs when the data was marked YCbCr: data marked RGB comes
  // out in the buffer's order already.
  const bool swap = tables && rawYCbCr && params.JPEGColorSpace == 2;
  const int32_t w = std::min(piece.GetWidth(), C.ImageWidth - X);
  for (int32_t r = 0; r < piece.GetHeight() && Y + r < C.ImageLength; ++r) {
    auto* src = reinterpret_cast<TVXRGB*>(piece.Scanline(r));
    auto* dst = reinterpret_cast<TVXRGB*>(Bitmap->Scanline(static_cast<int32_t>(Y + r))) + X;
    for (int32_t x = 0; x < w; ++x) dst[x] = swap ? TVXRGB{src[x].r, src[x].g, src[x].b} : src[x];
  }
}

}  // namespace

bool TiffCanDecode(const TTIFFVars& C, TVXPixelFormat Format) {
  if (C.PlanarConfig != 1 && C.PlanarConfig != 2) return false;
  const bool planar = C.PlanarConfig == 2 && C.SamplesPerPixel > 1;
  switch (C.Compression) {
    case 1:
    case 5:
    case 8:
    case 32773:
    case 32946: break;
    case 2:
    case 3:
    case 4: return C.BitsPerSample == 1 && C.SamplesPerPixel == 1;  // fax codings are bilevel
    case 7: return Format == vx24RGB && !planar;  // through a 24-bit JPEG picture
    default: return false;  // LZMA, WebP, JPEG XL, JBIG and the rest
  }
  if (planar)
    return C.TileWidth <= 0 && C.TileLength <= 0 && Format == vx24RGB && C.Photometric == 2 &&
           C.SamplesPerPixel == 3 && C.BitsPerSample == 8;
  // The pixel formats other than 24-bit are chosen only for layouts they store.
  return Format == vx24RGB ? Layout24(C) != TLayout24::None : Format != vxNoFormat;
}

// Large strips are not read whole: an uncompressed one goes through a band of rows
// at a time, a deflated one is inflated from pieces read as they are needed, so no
// buffer the size of the strip is ever filled.
constexpr int64_t kPiece = int64_t{1} << 20;

// Data is the band's buffer, kept from strip to strip.
void ReadRawStripInBands(const TTiffDirectory& Dir, TTIFFVars& C, TRowStore& Store, TProgressReporter& Report,
                         TVXCodecProgress& Progress, int64_t First, int32_t Rows, int64_t Offset, int64_t Size,
                         std::vector<uint8_t>& Data) {
  const int64_t rowBytes = TRowDecoder::RowBytesOf(C, C.ImageWidth, false);
  if (rowBytes <= 0) return;
  const int32_t band = static_cast<int32_t>(std::clamp<int64_t>(kPiece / rowBytes, 1, std::max(Rows, 1)));
  for (int32_t r = 0; r < Rows && !VXIsAborting(Progress); r += band) {
    const int32_t n = std::min(band, Rows - r);
    const int64_t at = int64_t{r} * rowBytes;
    // The strip's bytes stop where its data does; a band past them reads nothing.
    ReadBlockInto(Dir, Offset + at, std::clamp<int64_t>(Size - at, 0, int64_t{n} * rowBytes), Data);
    if (Data.size() <= 4) break;
    ApplyFillOrder(C, Data);
    UnpackTiffPixels(C, Store, Report, Progress, First + r, n, C.ImageWidth, 0, Data);
  }
}

void ReadDeflateStripInPieces(const TTiffDirectory& Dir, TTIFFVars& C, TRowStore& Store, TProgressReporter& Report,
                              TVXCodecProgress& Progress, int64_t First, int32_t Rows, int64_t Offset, int64_t Size) {
  std::vector<uint8_t> first = ReadBlock(Dir, Offset, kPiece);
  int64_t done = static_cast<int64_t>(first.size()) - 4;
  UnpackTiffPixels(C, Store, Report, Progress, First, Rows, C.ImageWidth, 0, first,
                   [&](uint8_t* Buffer, int64_t Count) {
                     const int64_t want = std::min(Count, Size - done);
                     const int64_t got = want > 0 ? TiffReadAt(Dir, Offset + done, Buffer, want) : 0;
                     done += std::max<int64_t>(got, 0);
                     return got;
                   });
}

// A deflated strip of 8-bit RGB rows whose compressed bytes are all at hand (in a
// memory stream, or read whole) inflates in one libdeflate call straight into the
// picture's rows: libdeflate needs the whole input and output at once, the picture
// is the output, and it inflates about twice as fast as zlib. The picture stores
// its rows bottom-up, so the strip lands upside down in their place; the fix-up then
// takes rows pairwise from both ends (predictor undone, samples into the picture's
// order) into each other's place. False, with nothing of the strip kept, when the
// strip does not qualify or its data do not inflate cleanly: the streamed path then
// reads it as before, with what it makes of damaged data.
class TWholeStripInflater {
 public:
  TWholeStripInflater() = default;
  ~TWholeStripInflater() {
    if (FD) libdeflate_free_decompressor(FD);
  }
  TWholeStripInflater(const TWholeStripInflater&) = delete;
  TWholeStripInflater& operator=(const TWholeStripInflater&) = delete;

  bool Read(const TTiffDirectory& Dir, TTIFFVars& C, TVXBitmap* Bitmap, TRowStore& Store, TProgressReporter& Report,
            TVXCodecProgress& Progress, int64_t First, int32_t Rows, int64_t Offset, int64_t Size);

 private:
  libdeflate_decompressor* FD = nullptr;
};

bool TWholeStripInflater::Read(const TTiffDirectory& Dir, TTIFFVars& C, TVXBitmap* Bitmap, TRowStore& Store,
                               TProgressReporter& Report, TVXCodecProgress& Progress, int64_t First, int32_t Rows,
                               int64_t Offset, int64_t Size) {
  const int32_t w = C.ImageWidth;
  const int64_t rowBytes = TRowDecoder::RowBytesOf(C, w, false);
  if (!(C.Compression == 8 || C.Compression == 32946) || C.FillOrder == 2 || C.SamplesPerPixel != 3 ||
      Layout24(C) != TLayout24::Rgb8 || Bitmap->GetPixelFormat() != vx24RGB || Bitmap->GetLocation() != vxMemory ||
      Bitmap->GetWidth() != w || Bitmap->GetRowSize() != rowBytes || Rows < 1 || First < 0 ||
      First + Rows > Bitmap->GetHeight())
    return false;
  const int64_t outBytes = int64_t{Rows} * rowBytes;
  // Deflate never grows data by more than a little: a larger claim is damaged.
  const int64_t avail = Dir.Source->GetSize() - Dir.Base - Offset;
  const int64_t inBytes = std::min(Size, avail);
  if (Offset < 0 || inBytes <= 0 || inBytes > outBytes + outBytes / 8 + 1024) return false;
  const uint8_t* in = nullptr;
  std::unique_ptr<uint8_t, decltype(&std::free)> owned(nullptr, &std::free);
  if (auto* memory = dynamic_cast<TCustomMemoryStream*>(Dir.Source)) {
    in = memory->Memory() + Dir.Base + Offset;
  } else {
    // Fresh memory the read fills once (no zero-fill first).
    owned.reset(static_cast<uint8_t*>(std::malloc(static_cast<size_t>(inBytes))));
    if (!owned) return false;
    VXAdviseHugePages(owned.get(), inBytes);
    Dir.Source->SetPosition(Dir.Base + Offset);
    if (Dir.Source->Read(owned.get(), inBytes) != inBytes) return false;
    in = owned.get();
  }
  if (!FD && !(FD = libdeflate_alloc_decompressor())) return false;
  uint8_t* region = Bitmap->Scanline(static_cast<int32_t>(First + Rows - 1));
  size_t got = 0;
  if (libdeflate_zlib_decompress(FD, in, static_cast<size_t>(inBytes), region, static_cast<size_t>(outBytes), &got) !=
      LIBDEFLATE_SUCCESS)
    return false;
  // Data that end early leave the rest of the strip zero, as the streamed path does.
  std::memset(region + got, 0, static_cast<size_t>(outBytes) - got);
  std::vector<uint8_t> top(static_cast<size_t>(rowBytes)), bottom(static_cast<size_t>(rowBytes));
  for (int32_t k = 0, j = Rows - 1; k <= j && !VXIsAborting(Progress); ++k, --j) {
    // Slot k holds file row First + k, which belongs in slot j, and the other way round.
    uint8_t* slotK = region + int64_t{k} * rowBytes;
    uint8_t* slotJ = region + int64_t{j} * rowBytes;
    std::memcpy(top.data(), slotK, top.size());
    std::memcpy(bottom.data(), slotJ, bottom.size());
    ApplyPredictor(C, top.data(), w, 3);
    Store.Store(top.data(), static_cast<int32_t>(First + k), 0, w);
    Report.Row();
    if (k == j) break;
    ApplyPredictor(C, bottom.data(), w, 3);
    Store.Store(bottom.data(), static_cast<int32_t>(First + j), 0, w);
    Report.Row();
  }
  return true;
}

void TiffReadStrips(const TTiffDirectory& Dir, TTIFFVars& C, TVXBitmap* Bitmap, TVXCodecProgress& Progress) {
  VXStartProgress(Progress, C.ImageLength);
  Progress.RowCounter = 0;
  TRowStore store(C, Bitmap);
  TProgressReporter report(Progress);
  TWholeStripInflater whole;
  const int64_t streamLeft = Dir.Source->GetSize() - Dir.Base;
  const size_t strips = C.StripOffsets.size();
  auto count = [&](size_t i) -> int64_t { return i < C.StripByteCounts.size() ? C.StripByteCounts[i] : 0; };
  if (C.Compression == 7) {
    if (Bitmap->GetPixelFormat() != vx24RGB) return;
    for (size_t i = 0; i < strips && !VXIsAborting(Progress); ++i) {
      const int64_t first = int64_t(i) * C.RowsPerStrip;
      if (first >= C.ImageLength) break;
      NotePieceEnd(Dir, C.StripOffsets[i], count(i));
      ReadJpegPiece(Dir, C, Bitmap, Progress, strips == 1, C.StripOffsets[i], count(i) ? count(i) : streamLeft, 0, first);
      if (strips > 1) report.Piece(strips);
    }
    return;
  }
  // One sample a pixel is stored alike in either configuration.
  if (C.PlanarConfig == 1 || C.SamplesPerPixel == 1) {
    std::vector<uint8_t> band;
    for (size_t i = 0; i < strips && !VXIsAborting(Progress); ++i) {
      const int64_t first = int64_t(i) * C.RowsPerStrip;
      if (first >= C.ImageLength) break;
      const int32_t rows = static_cast<int32_t>(std::min<int64_t>(C.RowsPerStrip, C.ImageLength - first));
      int64_t size = count(i);
      // Uncompressed rows are judged by the pixels they must hold, whatever the count.
      NotePieceEnd(Dir, C.StripOffsets[i],
                   C.Compression == 1 ? TRowDecoder::RowBytesOf(C, C.ImageWidth, false) * rows : size);
      if (C.Compression == 1)
        size = std::max<int64_t>(size, int64_t{C.SamplesPerPixel} * C.ImageWidth * rows * (C.BitsPerSample / 8));
      if (size == 0 || size > streamLeft) size = streamLeft - C.StripOffsets[i];
      if (size <= 0) continue;
      if (C.Compression == 1) {
        ReadRawStripInBands(Dir, C, store, report, Progress, first, rows, C.StripOffsets[i], size, band);
        continue;
      }
      if (whole.Read(Dir, C, Bitmap, store, report, Progress, first, rows, C.StripOffsets[i], size)) continue;
      if ((C.Compression == 8 || C.Compression == 32946) && C.FillOrder != 2 && size > kPiece) {
        ReadDeflateStripInPieces(Dir, C, store, report, Progress, first, rows, C.StripOffsets[i], size);
        continue;
      }
      std::vector<uint8_t> data = ReadBlock(Dir, C.StripOffsets[i], size);
      ApplyFillOrder(C, data);
      UnpackTiffPixels(C, store, report, Progress, first, rows, C.ImageWidth, 0, data);
    }
  } else if (C.PlanarConfig == 2) {
    const size_t per = strips / 3;
    for (size_t i = 0; i < per && !VXIsAborting(Progress); ++i) {
      const int64_t first = int64_t(i) * C.RowsPerStrip;
      if (first >= C.ImageLength) break;
      const int32_t rows = static_cast<int32_t>(std::min<int64_t>(C.RowsPerStrip, C.ImageLength - first));
      std::vector<uint8_t> planes[3];
      for (size_t k = 0; k < 3; ++k) {
        const size_t s = k * per + i;
        // A byte count the array does not hold reads as an empty plane.
        NotePieceEnd(Dir, C.StripOffsets[s], count(s));
        planes[k] = ReadBlock(Dir, C.StripOffsets[s], count(s));
        ApplyFillOrder(C, planes[k]);
      }
      TiffReadPlanarRgb(C, store, report, Progress, first, rows, planes);
    }
  }
}

void TiffReadTiles(const TTiffDirectory& Dir, TTIFFVars& C, TVXBitmap* Bitmap, TVXCodecProgress& Progress) {
  VXStartProgress(Progress, C.ImageLength);
  Progress.RowCounter = 0;
  const bool planar = C.PlanarConfig == 2 && C.SamplesPerPixel > 1;
  if (planar || C.TileWidth <= 0 || C.TileLength <= 0) return VXSetAborting(Progress);
  if (C.PlanarConfig != 1 && C.PlanarConfig != 2) return;
  TRowStore store(C, Bitmap);
  TProgressReporter report(Progress);
  const int64_t streamLeft = Dir.Source->GetSize() - Dir.Base;
  const int64_t across = (int64_t{C.ImageWidth} + C.TileWidth - 1) / C.TileWidth;
  const size_t tiles = C.TileOffsets.size();
  for (size_t i = 0; i < tiles && !VXIsAborting(Progress); ++i) {
    const int64_t x = int64_t(i % static_cast<size_t>(across)) * C.TileWidth;
    const int64_t y = int64_t(i / static_cast<size_t>(across)) * C.TileLength;
    if (y >= C.ImageLength) break;
    int64_t size = i < C.TileByteCounts.size() ? C.TileByteCounts[i] : 0;
    NotePieceEnd(Dir, C.TileOffsets[i], size);
    if (size == 0 || size > streamLeft) size = streamLeft - C.TileOffsets[i];
    if (size <= 0) continue;
    if (C.Compression == 7) {
      if (Bitmap->GetPixelFormat() == vx24RGB)
        ReadJpegPiece(Dir, C, Bitmap, Progress, tiles == 1, C.TileOffsets[i], size, static_cast<int32_t>(x), y);
      if (tiles > 1) report.Piece(tiles);
      continue;
    }
    std::vector<uint8_t> data = ReadBlock(Dir, C.TileOffsets[i], size);
    ApplyFillOrder(C, data);
    UnpackTiffPixels(C, store, report, Progress, y, C.TileLength, C.TileWidth, static_cast<int32_t>(x), data);
  }
}

void TiffReadOldJpeg(const TTiffDirectory& Dir, TTIFFVars& C, TVXBitmap* Bitmap, TVXCodecProgress& Progress) {
  TIOParamsVals params;
  const int64_t streamLeft = Dir.Source->GetSize() - Dir.Base;
  if (!C.StripByteCounts.empty() && !C.StripOffsets.empty()) {
    if (C.ImageWidth <= 0 || C.ImageLength <= 0 || !Bitmap->Allocate(C.ImageWidth, C.ImageLength, vx24RGB))
      return VXSetAborting(Progress);
    const int32_t rps = std::max(C.RowsPerStrip, 1);
    std::vector<uint8_t> firstSegment;
    {
      uint8_t h[4];
      TiffReadAt(Dir, C.StripOffsets[0], h, 4);
      const int64_t len = (int64_t{h[2]} << 8) | h[3];
      firstSegment = ReadBlock(Dir, C.StripOffsets[0], len + 2);
      firstSegment.resize(firstSegment.size() - 4);
    }
    for (size_t r = 0; r < C.StripOffsets.size() && !VXIsAborting(Progress); ++r) {
      const int64_t y = int64_t(r) * rps;
      if (y >= C.ImageLength) break;
      TMemoryStream m;
      if (C.JPEGInterchangeFormatLength > 0) {
        const std::vector<uint8_t> t = ReadBlock(Dir, C.JPEGInterchangeFormat, C.JPEGInterchangeFormatLength);
        m.WriteBuffer(t.data(), static_cast<int64_t>(t.size()) - 4);
      }
      if (r > 0) m.WriteBuffer(firstSegment.data(), static_cast<int64_t>(firstSegment.size()));
      NotePieceEnd(Dir, C.StripOffsets[r], r < C.StripByteCounts.size() ? C.StripByteCounts[r] : 0);
      const int64_t n = r < C.StripByteCounts.size() ? std::min<int64_t>(C.StripByteCounts[r], streamLeft) : 0;
      const std::vector<uint8_t> d = ReadBlock(Dir, C.StripOffsets[r], n);
      m.WriteBuffer(d.data(), static_cast<int64_t>(d.size()) - 4);
      m.SetPosition(0);
      // The strip's own failure flag: a strip that decodes more than half of its rows
      // counts as read, without ever clearing an abort the caller raised.
      std::atomic<bool> local{false};
      TVXCodecProgress inner;
      inner.Aborting = &local;
      TVXBitmap piece;
      int32_t rows = 0;
      try {
        rows = ReadJpegStream(&m, nullptr, &piece, params, inner, false, false, false, false, false, false, rps, false);
      } catch (const Exception&) {
        local = true;
      }
      if (local && rows <= rps / 2) return VXSetAborting(Progress);
      if (!piece.IsEmpty() && piece.GetPixelFormat() == vx24RGB) {
        const int32_t w = std::min(piece.GetWidth(), C.ImageWidth);
        for (int32_t k = 0; k < piece.GetHeight() && y + k < C.ImageLength; ++k)
          std::memcpy(Bitmap->Scanline(static_cast<int32_t>(y + k)), piece.Scanline(k), static_cast<size_t>(w) * 3);
      }
      if (Progress.OnProgress)
        Progress.OnProgress(Progress.Sender, Trunc(static_cast<double>(r) / C.StripOffsets.size() * 100));
    }
    return;
  }
  const int64_t at = (C.JPEGInterchangeFormat != 0 || C.StripOffsets.empty()) ? C.JPEGInterchangeFormat : C.StripOffsets[0];
  Dir.Source->SetPosition(Dir.Base + at);
  const int64_t len = JpegStreamLength(Dir.Source);
  if (Dir.Base + at + len > Dir.Source->GetSize()) return VXSetAborting(Progress);
  std::vector<uint8_t> d = ReadBlock(Dir, at, len);
  TFixedMemoryStream m(d.data(), static_cast<int64_t>(d.size()) - 4);
  ReadJpegStream(&m, nullptr, Bitmap, params, Progress, false, false, false, false, false, false, -1, false);
}
