// The BMP codec: header parsing, the pixel decoders for every depth and compression,
// the RLE4/RLE8 decoder, and the writer with its palette building and RLE encoder.
#include "bmpfilt.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include "rtltypes.h"
#include "vxdib.h"
#include "vxwritecopy.h"
#include "vxquantize.h"
#include "vxsettings.h"

namespace {

// Images above this many pixels are refused before anything is allocated.
constexpr int64_t kMaxBmpPixels = int64_t{1} << 28;
// This cap on each side keeps later sums small: a row of 1048576 pixels at 32 bits is 4 MiB, so
// byte offsets such as 3 * x stay well inside int32_t.
constexpr int32_t kMaxBmpSide = 1 << 20;
// Pixels that one byte of RLE data may stand for, unwritten ones included.
constexpr int64_t kMaxRlePixelsPerByte = 32768;
constexpr TVXRGB kBlack{0, 0, 0}, kWhite{255, 255, 255};

// Values are built byte by byte, low byte first, so the result depends neither on the buffer's
// alignment nor on the machine's byte order.
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
// Takes 32 bits but stores the low 16, so a caller must check the range first; the writer refuses
// 12-byte-header images with a side above 0xFFFF for this reason.
void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Takes the pointer by reference and clears it, so the caller sees "no mask" and not a dangling
// pointer.
void FreeMask(TVXMask*& Mask) {
  delete Mask;
  Mask = nullptr;
}

// A short read counts as failure. The header fields depend on this, while the pixel loops call
// Read directly because the last row's padding may be absent.
bool ReadExact(TStream* Stream, void* Buffer, int64_t Count) { return Stream->Read(Buffer, Count) == Count; }

// One channel of a bit-field pixel: the mask's bits moved to the top of a byte, the
// low bits zero. Shifts come from the mask's lowest set bit, so any mask is safe.
struct TBitField {
  uint32_t Mask = 0;
  int Shift = 0;  // position of the lowest set bit
  int Bits = 0;   // consecutive set bits from there

  // A zero mask leaves Bits at 0, which also avoids shifting by 32. For 0x7C00 the result is Shift
  // 10 and Bits 5. In a mask with gaps just the lowest run of set bits counts: 0x5 gives Bits 1.
  explicit TBitField(uint32_t m) : Mask(m) {
    if (m == 0) return;
    Shift = std::countr_zero(m);
    Bits = std::countr_one(m >> Shift);
  }
  uint8_t Extract(uint32_t w) const {
    if (Bits == 0) return 0;
    uint32_t v = (w & Mask) >> Shift;
    // Shifting a 32-bit value by 32 is undefined, so a full mask gets its own constant. For masks
    // with gaps this step drops the bits above the first run.
    v &= Bits >= 32 ? 0xFFFFFFFFu : ((1u << Bits) - 1);
    // Scales to 8 bits by shifting alone: a full 5-bit value 31 becomes 31 << 3 = 248, not 255,
    // and a 10-bit value loses its two lowest bits.
    return static_cast<uint8_t>(Bits >= 8 ? v >> (Bits - 8) : v << (8 - Bits));
  }
};

// Used for one image. Run parses the headers into the fields below, checks them, allocates the
// bitmap and hands over to one of the Read methods, which rely on those checks and do not repeat
// them. Failure is reported through the progress record's aborting flag, not by a return value or
// an exception thrown here.
class TBmpReader {
 public:
  TBmpReader(TStream* Stream, TVXBitmap* Bitmap, TIOParamsVals& Params, TVXCodecProgress& Progress)
      : S(Stream), B(Bitmap), P(Params), Pr(Progress) {}

  void Run(int32_t DataSize, bool Preview, bool NoFileHeader, TVXMask*& Mask, bool IgnoreAlpha);

 private:
  TStream* S;
  TVXBitmap* B;
  TIOParamsVals& P;
  TVXCodecProgress& Pr;

  // Stream position at which the image begins. The file header's pixel offset counts from here, so
  // an image may sit in the middle of a larger stream.
  int64_t Start = 0;
  int32_t Width = 0, Height = 0;
  bool TopDown = false;
  int32_t BitCount = 0;
  uint32_t Compression = 0;
  std::array<TVXRGB, 256> Pal{};  // the colour map, padded with black
  int32_t PalCount = 0;
  bool Native = false;
  int64_t FileRowSize = 0;
  // Starts at -1 so that the first row is reported even though its percentage is 0.
  int32_t LastPercent = -1;
  // Set by RLE images whose data ran short. Run turns it into an abort after decoding, so the
  // pixels decoded until then are already in the bitmap.
  bool Truncated = false;
  bool Bilevel = false;  // 1-bit data of black and white, delivered as vx1g
  // Zero means that the header gave no alpha mask; alpha then comes from the fourth byte of each
  // pixel.
  uint32_t AlphaMask = 0;

  // Sets the flag and nothing more, so each caller has to return by itself.
  void Abort() { VXSetAborting(Pr); }
  // Maps a row's order in the file to its place in the image. With Height 10, file row 0 is image
  // row 9, or image row 0 when the file is top-down.
  int32_t ImageRow(int32_t k) const { return TopDown ? k : Height - 1 - k; }
  // Progress before file row k, reported only when the percentage changes; false
  // when the caller asked to stop.
  bool BeforeRow(int32_t k);
  void StorePalette(const uint8_t* Data, int32_t Count, int EntrySize);

  void Read1(std::vector<uint8_t>& Row);
  void Read4(std::vector<uint8_t>& Row);
  void Read8();
  void Read16(uint32_t RMask, uint32_t GMask, uint32_t BMask, std::vector<uint8_t>& Row);
  void Read24(std::vector<uint8_t>& Row);
  void Read32(std::vector<uint8_t>& Row, const uint32_t* Masks, TVXMask*& Mask, bool IgnoreAlpha);
  void ReadRle(int64_t CompressedSize, bool Rle4);
};

bool TBmpReader::BeforeRow(int32_t k) {
  // With 1000 rows PercentPerRow is 0.1, so rows 0 to 9 give 0 and cause one callback. The stop
  // request is still tested for every row.
  const int32_t per = Trunc(k * Pr.PercentPerRow);
  if (per != LastPercent) {
    LastPercent = per;
    if (Pr.OnProgress) Pr.OnProgress(Pr.Sender, per);
  }
  return !VXIsAborting(Pr);
}

// Entries are 3 or 4 bytes apart and a fourth byte is ignored. Components keep the file's byte
// order, which lets the decoders copy an entry straight into a 24-bit row. Pal entries past Count
// stay black, so any byte taken from the pixel data is a valid index.
void TBmpReader::StorePalette(const uint8_t* Data, int32_t Count, int EntrySize) {
  std::vector<TVXRGB> map(static_cast<size_t>(Count));
  for (int32_t i = 0; i < Count; ++i) {
    const uint8_t* e = Data + static_cast<ptrdiff_t>(i) * EntrySize;
    map[static_cast<size_t>(i)] = TVXRGB{e[0], e[1], e[2]};
    if (i < 256) Pal[static_cast<size_t>(i)] = map[static_cast<size_t>(i)];
  }
  P.SetColorMap(map.data(), Count);
  PalCount = std::min(Count, 256);
}

void TBmpReader::Run(int32_t DataSize, bool Preview, bool NoFileHeader, TVXMask*& Mask,
                     bool IgnoreAlpha) {
  Start = S->GetPosition();
  const int64_t streamSize = S->GetSize();
  uint32_t fileSize = 0, offBits = 0;
  if (NoFileHeader) {
    // Without a file header there is no stored size or pixel offset: the stream's size stands in
    // for the first, and the pixels are taken to follow the headers and colour table directly.
    fileSize = static_cast<uint32_t>(std::clamp<int64_t>(streamSize, 0, INT32_MAX));
  } else {
    uint8_t fh[14];
    if (!ReadExact(S, fh, 14) || fh[0] != 'B' || fh[1] != 'M') return Abort();
    fileSize = Get32(fh + 2);
    offBits = Get32(fh + 10);
  }
  // A size given by the caller wins. A stored size of 0 or above INT32_MAX is not used, and RLE
  // data then falls back on the length in the info header.
  if (DataSize < 1 && fileSize > 0 && fileSize <= INT32_MAX) DataSize = static_cast<int32_t>(fileSize);

  uint8_t sizeBytes[4];
  if (!ReadExact(S, sizeBytes, 4)) return Abort();
  // Steps back over the size field so that the header is read whole and the offsets below count
  // from its start.
  S->Seek(-4, TSeekOrigin::soCurrent);
  const uint32_t headerSize = Get32(sizeBytes);
  P.FreeColorMap();

  // The 5-5-5 layout for 16-bit pixels, in effect unless the file brings its own masks.
  uint32_t masks[3] = {0x7C00, 0x03E0, 0x001F};
  int32_t dpiX = 0, dpiY = 0;
  uint32_t pixelDataSize = 0;
  // The 12-byte header has unsigned 16-bit sizes, so there is no top-down form, and no resolution
  // or colour count. Its table has three bytes per entry and holds the full 2^BitCount entries.
  if (headerSize == 12) {
    uint8_t h[12];
    if (!ReadExact(S, h, 12)) return Abort();
    P.BMPVersion = 2;
    Width = Get16(h + 4);
    Height = Get16(h + 6);
    BitCount = Get16(h + 10);
    Compression = 0;
    if (BitCount <= 8) {
      const int32_t n = 1 << BitCount;
      std::vector<uint8_t> entries(static_cast<size_t>(n) * 3);
      if (!ReadExact(S, entries.data(), static_cast<int64_t>(entries.size()))) return Abort();
      StorePalette(entries.data(), n, 3);
    }
  } else {
    // Anything shorter cannot hold the bit count; anything longer than the data is not a header.
    if (headerSize < 16 || headerSize > streamSize - S->GetPosition()) return Abort();
    // Zeroed because a header may be as short as 16 bytes. Fields it lacks then read as 0, meaning
    // uncompressed, default resolution and a full-sized colour table.
    uint8_t h[64] = {};
    if (!ReadExact(S, h, std::min<uint32_t>(headerSize, 64))) return Abort();
    // Skips the part of a longer header that is not interpreted, leaving the stream at the colour
    // table.
    if (headerSize > 64) S->Seek(headerSize - 64, TSeekOrigin::soCurrent);
    P.BMPVersion = headerSize == 64 ? 3 : headerSize == 40 ? 1 : 0;
    const int32_t w = static_cast<int32_t>(Get32(h + 4));
    const int32_t hgt = static_cast<int32_t>(Get32(h + 8));
    // INT32_MIN has no positive counterpart in 32 bits, so negating it below would overflow.
    if (w < 0 || hgt == INT32_MIN) return Abort();
    Width = w;
    TopDown = hgt < 0;
    Height = TopDown ? -hgt : hgt;
    BitCount = Get16(h + 14);
    Compression = Get32(h + 16);
    pixelDataSize = Get32(h + 20);
    const double ppmX = static_cast<int32_t>(Get32(h + 24));
    const double ppmY = static_cast<int32_t>(Get32(h + 28));
    // Converts pixels per metre to dots per inch: 2835 / 100 * 2.54 is about 72.01, stored as 72.
    // Zero or negative results are replaced by the defaults further down.
    dpiX = static_cast<int32_t>(std::clamp<int64_t>(Round(ppmX / 100.0 * 2.54), INT32_MIN, INT32_MAX));
    dpiY = static_cast<int32_t>(std::clamp<int64_t>(Round(ppmY / 100.0 * 2.54), INT32_MIN, INT32_MAX));
    uint32_t used = Get32(h + 32);
    // An implausible count is treated as "not given": depths up to 8 bits then read a full table
    // and deeper images read none.
    if (used > 256) used = 0;
    if (used == 0 && BitCount <= 8) used = 1u << BitCount;
    if (Compression == 3) {
      if (headerSize >= 52 && headerSize != 64) {
        // Version 2 and later headers carry the masks themselves.
        for (int i = 0; i < 3; ++i) masks[i] = Get32(h + 40 + 4 * i);
        if (headerSize >= 56) AlphaMask = Get32(h + 52);
      } else {
        // Shorter headers are followed by the three masks, and only then by the colour table.
        uint8_t m[12];
        if (!ReadExact(S, m, 12)) return Abort();
        for (int i = 0; i < 3; ++i) masks[i] = Get32(m + 4 * i);
      }
    }
    // Deeper images may carry a table too. It has to be consumed here because the pixels follow it
    // when no pixel offset is given.
    if (used > 0) {
      std::vector<uint8_t> entries(used * 4);
      if (!ReadExact(S, entries.data(), static_cast<int64_t>(entries.size()))) return Abort();
      StorePalette(entries.data(), static_cast<int32_t>(used), 4);
    }
  }
  if (Compression == 0 || Compression == 3) P.BMPCompression = 0;
  if (Compression == 1 || Compression == 2) P.BMPCompression = 1;

  P.Width = Width;
  P.Height = Height;
  switch (BitCount) {
    case 1: P.BitsPerSample = 1; P.SamplesPerPixel = 1; break;
    case 4: P.BitsPerSample = 4; P.SamplesPerPixel = 1; break;
    case 8: P.BitsPerSample = 8; P.SamplesPerPixel = 1; break;
    case 16: P.BitsPerSample = 5; P.SamplesPerPixel = 3; break;
    case 24: P.BitsPerSample = 8; P.SamplesPerPixel = 3; break;
    case 32: P.BitsPerSample = 8; P.SamplesPerPixel = 4; break;
    default: break;
  }
  P.SetDpiX(dpiX > 0 ? dpiX : VXDefaultDpiX);
  P.SetDpiY(dpiY > 0 ? dpiY : VXDefaultDpiY);

  if (offBits > 0) {
    // The offset is checked against what the stream holds after Start before the jump.
    if (offBits > streamSize - Start) return Abort();
    S->SetPosition(Start + offBits);
  }
  const int64_t here = S->GetPosition();
  const int64_t available = streamSize - here;
  // For a 1000-byte image whose pixels begin at byte 118 this leaves 882 bytes. Just the RLE
  // decoders use it; uncompressed rows are measured by FileRowSize.
  int64_t compressedSize = DataSize > 0 ? DataSize - (here - Start) : int64_t{pixelDataSize};

  // A preview ends with the parameters filled in and the bitmap untouched. It comes before the
  // size and depth checks, so a successful preview does not mean that the image can be decoded.
  if (Preview) return;
  // An empty image, or one this reader cannot decode, is bad data: nothing is allocated.
  // 24-bit rows have one layout only, so they are read whatever the compression says.
  const bool rle4 = BitCount == 4 && Compression == 2;
  const bool rle8 = BitCount == 8 && Compression == 1;
  const bool supported = ((BitCount == 1 || BitCount == 4 || BitCount == 8) && Compression == 0) || rle4 || rle8 ||
                         (BitCount == 16 && (Compression == 0 || Compression == 3)) ||
                         BitCount == 24 || (BitCount == 32 && (Compression == 0 || Compression == 3));
  if (Width == 0 || Height == 0 || !supported || Width > kMaxBmpSide || Height > kMaxBmpSide ||
      int64_t{Width} * Height > kMaxBmpPixels)
    return Abort();
  // File rows are padded to 4 bytes: 10 pixels of 24 bits are 240 bits, giving (240 + 31) / 32 = 8
  // words, or 32 bytes.
  FileRowSize = ((int64_t{Width} * BitCount + 31) / 32) * 4;
  if (rle4 || rle8) {
    // A missing or excessive length is replaced by all the data that is left. An excessive one
    // also marks the image as truncated, which the decoder takes back if the picture turns out
    // complete.
    if (compressedSize <= 0 || compressedSize > available) {
      Truncated = compressedSize > available;
      compressedSize = available;
    }
    // Escapes can leave whole rows unwritten, but not a picture thousands of times
    // larger than its commands.
    if (int64_t{Width} * Height > (compressedSize + 2) * kMaxRlePixelsPerByte) return Abort();
  } else {
    // The pixel rows must be in the data, the last row's padding excepted.
    const int64_t needed = FileRowSize * (Height - 1) + (int64_t{Width} * BitCount + 7) / 8;
    // Two rows of 10 pixels at 24 bits need 32 + 30 = 62 bytes, so a file lacking the last two
    // padding bytes is accepted.
    if (available < needed) return Abort();
  }

  Native = P.NativePixelFormat;
  // One bit per pixel stays bilevel only when its two colours are black and white;
  // other pairs of colours are delivered as the colours they are.
  Bilevel = BitCount == 1 && PalCount >= 2 &&
            ((Pal[0] == kBlack && Pal[1] == kWhite) || (Pal[0] == kWhite && Pal[1] == kBlack));
  // The row layout that the Read methods rely on: one bit per pixel, one index byte per pixel or
  // three colour bytes per pixel. Bilevel takes precedence over Native, so Read1 must test Bilevel
  // first.
  const TVXPixelFormat format = Bilevel ? vx1g : (BitCount <= 8 && Native) ? vx8p : vx24RGB;
  if (!B->Allocate(Width, Height, format)) return Abort();
  Pr.PercentPerRow = 100.0 / Height;
  if (format == vx8p) {
    for (int i = 0; i < 256; ++i) B->SetPaletteColor(i, Pal[static_cast<size_t>(i)]);
    B->SetQuantizeColorCount(1 << BitCount);
  }

  std::vector<uint8_t> row;
  if (!VXAllocWorkBuffer(row, FileRowSize)) return Abort();
  switch (BitCount) {
    case 1: Read1(row); break;
    case 4: rle4 ? ReadRle(compressedSize, true) : Read4(row); break;
    case 8: rle8 ? ReadRle(compressedSize, false) : Read8(); break;
    case 16: Read16(masks[0], masks[1], masks[2], row); break;
    case 24: Read24(row); break;
    // The masks are passed for bit-field images alone; null selects the plain layout of blue,
    // green, red and alpha bytes.
    case 32: Read32(row, Compression == 3 ? masks : nullptr, Mask, IgnoreAlpha); break;
    default: break;
  }
  if (Truncated) Abort();
}

void TBmpReader::Read1(std::vector<uint8_t>& Row) {
  // The file's row and the bitmap's row may be padded differently, so the copy is limited to the
  // shorter of the two.
  const size_t n = std::min<size_t>(Row.size(), static_cast<size_t>(B->GetRowSize()));
  for (int32_t k = 0; k < Height; ++k) {
    if (!BeforeRow(k)) return;
    // Cleared before each read so that a last row without its padding does not end in bytes of the
    // row before.
    std::fill(Row.begin(), Row.end(), 0);
    S->Read(Row.data(), static_cast<int64_t>(Row.size()));
    uint8_t* dst = B->Scanline(ImageRow(k));
    if (Bilevel) {
      std::memcpy(dst, Row.data(), n);
      continue;
    }
    for (int32_t x = 0; x < Width; ++x) {
      // The leftmost pixel is the highest bit: x = 10 is in byte 1 and is shifted down by 7 - 2 =
      // 5.
      const uint8_t idx = (Row[static_cast<size_t>(x >> 3)] >> (7 - (x & 7))) & 1;
      if (Native)
        dst[x] = idx;
      else
        std::memcpy(dst + 3 * x, &Pal[idx], 3);
    }
  }
  // The image keeps 1 = white: a table of white then black stores the opposite.
  if (Bilevel && Pal[0] == kWhite) {
    const int32_t rs = B->GetRowSize();
    for (int32_t y = 0; y < Height; ++y) {
      uint8_t* r = B->Scanline(y);
      for (int32_t i = 0; i < rs; ++i) r[i] = static_cast<uint8_t>(~r[i]);
    }
  }
}

void TBmpReader::Read4(std::vector<uint8_t>& Row) {
  for (int32_t k = 0; k < Height; ++k) {
    if (!BeforeRow(k)) return;
    std::fill(Row.begin(), Row.end(), 0);
    S->Read(Row.data(), static_cast<int64_t>(Row.size()));
    uint8_t* dst = B->Scanline(ImageRow(k));
    for (int32_t x = 0; x < Width; ++x) {
      const uint8_t b = Row[static_cast<size_t>(x >> 1)];
      // The left pixel of each pair is the high half: x = 4 and x = 5 are the high and low halves
      // of byte 2.
      const uint8_t idx = (x & 1) ? (b & 0x0F) : (b >> 4);
      if (Native) {
        dst[x] = idx;
      } else {
        std::memcpy(dst + 3 * x, &Pal[idx], 3);
      }
    }
  }
}

// Fetches all rows in one read and then distributes them, so a stop request saves the copying but
// not the reading.
void TBmpReader::Read8() {
  std::vector<uint8_t> all;
  if (!VXAllocWorkBuffer(all, FileRowSize * Height)) return Abort();
  S->Read(all.data(), static_cast<int64_t>(all.size()));
  for (int32_t k = 0; k < Height; ++k) {
    if (!BeforeRow(k)) return;
    const uint8_t* src = all.data() + FileRowSize * k;
    uint8_t* dst = B->Scanline(ImageRow(k));
    if (Native) {
      std::memcpy(dst, src, static_cast<size_t>(Width));
    } else {
      for (int32_t x = 0; x < Width; ++x) std::memcpy(dst + 3 * x, &Pal[src[x]], 3);
    }
  }
}

// The channels are stored blue, green, red, whatever order the masks have in the pixel. With masks
// 0xF800, 0x07E0 and 0x001F, the pixel 0xFFFF becomes 248, 252, 248.
void TBmpReader::Read16(uint32_t RMask, uint32_t GMask, uint32_t BMask, std::vector<uint8_t>& Row) {
  const TBitField r(RMask), g(GMask), b(BMask);
  for (int32_t k = 0; k < Height; ++k) {
    if (!BeforeRow(k)) return;
    std::fill(Row.begin(), Row.end(), 0);
    S->Read(Row.data(), static_cast<int64_t>(Row.size()));
    uint8_t* dst = B->Scanline(ImageRow(k));
    for (int32_t x = 0; x < Width; ++x) {
      const uint32_t w = Get16(&Row[static_cast<size_t>(2 * x)]);
      dst[3 * x] = b.Extract(w);
      dst[3 * x + 1] = g.Extract(w);
      dst[3 * x + 2] = r.Extract(w);
    }
  }
}

void TBmpReader::Read24(std::vector<uint8_t>& Row) {
  // Rows go straight into the bitmap when its rows can hold the file's padding as well. Otherwise
  // that padding would run past the bitmap's row, so they pass through Row and just the pixels are
  // copied.
  const bool direct = B->GetRowSize() >= FileRowSize;
  for (int32_t k = 0; k < Height; ++k) {
    if (!BeforeRow(k)) return;
    uint8_t* dst = B->Scanline(ImageRow(k));
    if (direct) {
      S->Read(dst, FileRowSize);
    } else {
      S->Read(Row.data(), FileRowSize);
      std::memcpy(dst, Row.data(), static_cast<size_t>(Width) * 3);
    }
  }
}

void TBmpReader::Read32(std::vector<uint8_t>& Row, const uint32_t* Masks, TVXMask*& Mask, bool IgnoreAlpha) {
  // Bit fields other than blue, green, red in the first three bytes are applied as given.
  const bool fields = Masks != nullptr && !(Masks[0] == 0xFF0000 && Masks[1] == 0xFF00 && Masks[2] == 0xFF);
  const TBitField r(fields ? Masks[0] : 0), g(fields ? Masks[1] : 0), b(fields ? Masks[2] : 0);
  const TBitField a(fields ? AlphaMask : 0);
  if (!IgnoreAlpha && !VXStartReaderMask(Mask, Width, Height, Pr)) return;
  bool allZero = true;
  for (int32_t k = 0; k < Height; ++k) {
    // Leaves the loop instead of returning, so that the mask is still judged below when reading is
    // stopped.
    if (!BeforeRow(k)) break;
    std::fill(Row.begin(), Row.end(), 0);
    S->Read(Row.data(), static_cast<int64_t>(Row.size()));
    const int32_t y = ImageRow(k);
    uint8_t* dst = B->Scanline(y);
    const uint8_t* src = Row.data();
    for (int32_t x = 0; x < Width; ++x, src += 4) {
      uint8_t alpha = src[3];
      if (fields) {
        const uint32_t w = Get32(src);
        dst[3 * x] = b.Extract(w);
        dst[3 * x + 1] = g.Extract(w);
        dst[3 * x + 2] = r.Extract(w);
        if (AlphaMask != 0) alpha = a.Extract(w);
      } else {
        dst[3 * x] = src[0];
        dst[3 * x + 1] = src[1];
        dst[3 * x + 2] = src[2];
      }
      if (alpha != 0) allZero = false;
      // Opaque pixels are skipped, which relies on a newly started mask reading as 255.
      if (!IgnoreAlpha && alpha != 255) Mask->SetPixel(x, y, alpha);
    }
  }
  // Alpha of zero everywhere is taken as an unused channel, since the picture would otherwise be
  // wholly invisible. A mask that is opaque throughout carries no information and is dropped too.
  if (!IgnoreAlpha && (allZero || Mask->AllMax)) FreeMask(Mask);
}

// Works through two-byte commands while tracking the file row k and the column col. Pixels that
// the commands skip are not written.
void TBmpReader::ReadRle(int64_t CompressedSize, bool Rle4) {
  std::vector<uint8_t> data;
  if (!VXAllocWorkBuffer(data, CompressedSize)) return Abort();
  const int64_t got = S->Read(data.data(), CompressedSize);
  if (got < CompressedSize) {
    Truncated = true;
    data.resize(static_cast<size_t>(std::max<int64_t>(got, 0)));
  }
  const size_t n = data.size();
  int32_t k = 0;
  int64_t col = 0;
  // How far the commands went along the row (RLE8's column stops at its last pixel).
  int64_t reach = 0;
  uint8_t* row = B->Scanline(ImageRow(0));
  // Pixels past the row's end differ by format. With Width 4, a fifth RLE4 pixel is dropped, while
  // a fifth RLE8 pixel overwrites the last one. The column alone thus cannot show that an RLE8 row
  // is full, which is why reach is counted separately.
  auto put = [&](uint8_t idx) {
    ++reach;
    int64_t x = col;
    if (Rle4) {
      ++col;
      if (x >= Width) return;
    } else {
      x = std::min<int64_t>(x, Width - 1);
      if (col < Width - 1) ++col;
    }
    if (Native) {
      row[x] = idx;
    } else {
      std::memcpy(row + 3 * x, &Pal[idx], 3);
    }
  };
  size_t i = 0;
  while (i + 1 < n) {
    const uint8_t count = data[i], second = data[i + 1];
    i += 2;
    if (count > 0) {
      for (int j = 0; j < count; ++j) {
        if (Rle4) {
          // An RLE4 run alternates the two halves of its byte: count 5 with 0x12 writes 1, 2, 1,
          // 2, 1.
          put((j & 1) ? (second & 0x0F) : (second >> 4));
        } else {
          put(second);
        }
      }
      continue;
    }
    if (second == 0) {  // end of line
      if (++k >= Height) {
        Truncated = false;  // the picture ended: what the header says follows does not matter
        return;
      }
      col = reach = 0;
      row = B->Scanline(ImageRow(k));
      if (Pr.OnProgress) Pr.OnProgress(Pr.Sender, Trunc((k + 1) * Pr.PercentPerRow));
      if (VXIsAborting(Pr)) return;
    } else if (second == 1) {  // end of bitmap
      // An explicit end marker makes the picture complete even when the header promised more data
      // or rows remain unwritten.
      Truncated = false;
      return;
    } else if (second == 2) {  // delta
      if (i + 1 >= n) {
        Truncated = true;
        break;
      }
      k += data[i + 1];
      col += data[i];
      // A move to another row starts a new count at the column reached; a move within the row adds
      // to the present count.
      reach = data[i + 1] ? col : reach + data[i];
      i += 2;
      // Must come before Scanline, as the jump may lead up to 255 rows past the last one.
      if (k >= Height) return;
      row = B->Scanline(ImageRow(k));
    } else {  // absolute run
      // Five RLE4 pixels occupy 3 bytes. A run that does not fit in the data is dropped whole,
      // before any of its pixels is written.
      const size_t bytes = Rle4 ? (second + 1u) / 2 : second;
      if (i + bytes > n) {
        Truncated = true;
        break;
      }
      for (int j = 0; j < second; ++j) {
        if (Rle4) {
          const uint8_t b = data[i + static_cast<size_t>(j >> 1)];
          put((j & 1) ? (b & 0x0F) : (b >> 4));
        } else {
          put(data[i + static_cast<size_t>(j)]);
        }
      }
      // Absolute runs are padded to an even length, so those 3 bytes advance i by 4. If the pad
      // byte is missing, i passes n and the loop ends.
      i += bytes + (bytes & 1);
    }
  }
  // Data that ends after the last pixel of the last row lacks only its closing
  // markers: every pixel is there.
  if (k >= Height - 1 && reach >= Width) Truncated = false;
}

// ---------------------------------------------------------------------------
// Writer

// Appends n literal indexes (at most 255) as RLE commands.
void FlushLiterals(const uint8_t* p, int n, bool Rle4, std::vector<uint8_t>& out) {
  // One or two literals cannot be written as an absolute run, because 0 followed by 1 or 2 means
  // end of bitmap or delta. They become encoded runs; in RLE4 a single run of 2 holds both values.
  if (Rle4) {
    if (n == 1) {
      out.insert(out.end(), {1, static_cast<uint8_t>(p[0] << 4)});
    } else if (n == 2) {
      out.insert(out.end(), {2, static_cast<uint8_t>((p[0] << 4) | (p[1] & 0x0F))});
    } else {
      // Five RLE4 literals give 0, 5, three data bytes with the last low half zero, and one pad
      // byte, matching what ReadRle skips.
      out.insert(out.end(), {0, static_cast<uint8_t>(n)});
      const int bytes = (n + 1) / 2;
      for (int j = 0; j < bytes; ++j) {
        const uint8_t hi = p[2 * j];
        const uint8_t lo = 2 * j + 1 < n ? p[2 * j + 1] : 0;
        out.push_back(static_cast<uint8_t>((hi << 4) | (lo & 0x0F)));
      }
      if (bytes & 1) out.push_back(0);
    }
  } else {
    if (n == 1) {
      out.insert(out.end(), {1, p[0]});
    } else if (n == 2) {
      out.insert(out.end(), {1, p[0], 1, p[1]});
    } else {
      out.insert(out.end(), {0, static_cast<uint8_t>(n)});
      out.insert(out.end(), p, p + n);
      if (n & 1) out.push_back(0);
    }
  }
}

// Splits a longer stretch because the count is one byte: 300 literals become 255 and 45.
void FlushPending(const uint8_t* Row, int From, int To, bool Rle4, std::vector<uint8_t>& out) {
  while (From < To) {
    const int n = std::min(255, To - From);
    FlushLiterals(Row + From, n, Rle4, out);
    From += n;
  }
}

// One row of indexes (one per byte) as RLE commands ending with the end-of-line escape.
void EncodeRleRow(const uint8_t* Row, int Count, bool Rle4, std::vector<uint8_t>& out) {
  // Indexes from lit up to i are literals not yet written; they must be flushed before a run is
  // emitted to keep the pixel order. The RLE8 row 7 7 7 1 2 5 becomes 3 7, then 0 3 1 2 5 0, then
  // 0 0.
  int i = 0, lit = 0;
  while (i < Count) {
    if (i + 1 < Count && Row[i] == Row[i + 1]) {
      FlushPending(Row, lit, i, Rle4, out);
      int run = 2;
      while (i + run < Count && run < 255 && Row[i + run] == Row[i]) ++run;
      const uint8_t v = Rle4 ? static_cast<uint8_t>((Row[i] << 4) | (Row[i] & 0x0F)) : Row[i];
      out.insert(out.end(), {static_cast<uint8_t>(run), v});
      i += run;
      lit = i;
    } else {
      ++i;
      if (i - lit >= 255) {
        FlushPending(Row, lit, i, Rle4, out);
        lit = i;
      }
    }
  }
  FlushPending(Row, lit, Count, Rle4, out);
  out.insert(out.end(), {0, 0});
}


// Run writes provisional headers, the colour table and the rows bottom-up, then seeks back to fill
// in the headers. The stream must therefore support repositioning. Errors are reported through the
// progress record's aborting flag.
class TBmpWriter {
 public:
  TBmpWriter(TStream* Stream, TVXBitmap* Bitmap, TIOParamsVals& Params, TVXCodecProgress& Progress)
      : S(Stream), B(Bitmap), P(Params), Pr(Progress) {}
  void Run(bool SaveAlpha);

 private:
  TStream* S;
  TVXBitmap* B;
  TIOParamsVals& P;
  TVXCodecProgress& Pr;

  void Write(const void* Data, int64_t Count) { VXSafeStreamWrite(S, Pr, Data, Count); }
  std::vector<uint8_t> InfoHeader(bool Os2, int32_t HeaderSize, int32_t Bits, uint32_t Compression,
                                  uint32_t DataSize, int32_t W, int32_t H) const;
};

std::vector<uint8_t> TBmpWriter::InfoHeader(bool Os2, int32_t HeaderSize, int32_t Bits, uint32_t Compression,
                                            uint32_t DataSize, int32_t W, int32_t H) const {
  // Zero-filled, so header fields not set below are written as 0, including the tail of the
  // 64-byte form.
  std::vector<uint8_t> h(static_cast<size_t>(HeaderSize), 0);
  Put32(h.data(), static_cast<uint32_t>(HeaderSize));
  if (Os2) {
    Put16(&h[4], static_cast<uint32_t>(W));
    Put16(&h[6], static_cast<uint32_t>(H));
    Put16(&h[8], 1);
    Put16(&h[10], static_cast<uint32_t>(Bits));
    return h;
  }
  const int32_t dpiX = P.GetDpiX() > 0 ? P.GetDpiX() : VXDefaultDpiX;
  const int32_t dpiY = P.GetDpiY() > 0 ? P.GetDpiY() : VXDefaultDpiY;
  Put32(&h[4], static_cast<uint32_t>(W));
  Put32(&h[8], static_cast<uint32_t>(H));
  Put16(&h[12], 1);
  Put16(&h[14], static_cast<uint32_t>(Bits));
  Put32(&h[16], Compression);
  Put32(&h[20], DataSize);
  // Converts back to pixels per metre: 72 / 2.54 * 100 is about 2834.6, stored as 2835.
  Put32(&h[24], static_cast<uint32_t>(Round(dpiX / 2.54 * 100.0)));
  Put32(&h[28], static_cast<uint32_t>(Round(dpiY / 2.54 * 100.0)));
  const int32_t target = Bits > 0 ? Bits : 0;
  Put32(&h[32], target > 0 && target <= 8 ? 1u << target : 0u);
  Put32(&h[36], 1u << (target & 31));
  return h;
}

void TBmpWriter::Run(bool SaveAlpha) {
  if (B->IsEmpty()) return VXSetAborting(Pr);
  const int32_t W = B->GetWidth(), H = B->GetHeight();
  int32_t bits;
  // An explicit sample size of 1 or 4 decides first, then a single sample per pixel means 8 bits.
  // Otherwise the presence of an alpha channel chooses 32 over 24, even if SaveAlpha is off.
  if (P.BitsPerSample == 1 || P.BitsPerSample == 4) {
    bits = P.BitsPerSample;
  } else if (P.SamplesPerPixel == 1) {
    bits = 8;
  } else {
    bits = B->HasAlphaChannel() ? 32 : 24;
  }
  const bool os2 = P.BMPVersion == 2;
  // The 12-byte header holds 16-bit sizes only.
  if (os2 && (W > 0xFFFF || H > 0xFFFF)) return VXSetAborting(Pr);
  const int32_t headerSize = os2 ? 12 : P.BMPVersion == 3 ? 64 : 40;
  const bool rle = !os2 && P.BMPCompression == 1 && (bits == 4 || bits == 8);
  const uint32_t compression = rle ? (bits == 4 ? 2u : 1u) : 0u;

  // The image to write from, in a format this writer reads directly.
  TVXBitmap* work = B;
  // Own the converted copies that work may point to, so they must live until the last row is
  // written.
  std::unique_ptr<TVXBitmap> temp;
  std::unique_ptr<TVXBitmap> twoColors;
  std::vector<TVXRGB> map;
  std::unique_ptr<TVXQuantizer> quantizer;
  const TVXPixelFormat fmt = B->GetPixelFormat();
  if (bits == 1) {
    map = {TVXRGB{0, 0, 0}, TVXRGB{255, 255, 255}};
    if (fmt != vx1g) {
      TVXRGB c0, c1;
      bool noMemory = false;
      twoColors = VXTwoColorsTo1Bit(B, c0, c1, noMemory);
      // Two colours without the memory of their copy would be written black and white.
      if (noMemory) return VXSetAborting(Pr);
      // With exactly mapped colours the table takes c0 for bit 0 and c1 for bit 1. A null result
      // with memory to spare leads to the black and white conversion instead.
      if (twoColors) {
        map = {c0, c1};
        work = twoColors.get();
      } else {
        work = VXPictureInFormat(B, vx1g, temp);
        if (!work) return VXSetAborting(Pr);
      }
    }
  } else if (bits == 4 || bits == 8) {
    if (fmt != vx8p) {
      work = VXPictureInFormat(B, vx24RGB, temp);
      if (!work) return VXSetAborting(Pr);
    }
    map.resize(size_t{1} << bits);
    // The quantizer receives a view of map's storage, so map is given its final size first and
    // must not be resized afterwards.
    quantizer = std::make_unique<TVXQuantizer>(work, std::span<TVXRGB>(map), 1 << bits, Pr.Aborting);
  } else {
    work = VXPictureInFormat(B, vx24RGB, temp);
    if (!work) return VXSetAborting(Pr);
  }
  if (!map.empty()) P.SetColorMap(map.data(), static_cast<int32_t>(map.size()));

  const int64_t start = S->GetPosition();
  uint8_t fileHeader[14] = {'B', 'M'};
  Write(fileHeader, 14);
  // Holds the place with a depth and data size of 0; the real values are known after the rows are
  // written. The header's length must be the same in both passes or the second would overwrite the
  // table.
  Write(InfoHeader(os2, headerSize, 0, compression, 0, W, H).data(), headerSize);
  if (!map.empty()) {
    const int entry = os2 ? 3 : 4;
    std::vector<uint8_t> table(map.size() * static_cast<size_t>(entry), 0);
    for (size_t i = 0; i < map.size(); ++i) std::memcpy(&table[i * static_cast<size_t>(entry)], &map[i], 3);
    Write(table.data(), static_cast<int64_t>(table.size()));
  }
  const int64_t dataStart = S->GetPosition();

  Pr.PercentPerRow = 100.0 / H;
  const int64_t rowSize = ((int64_t{W} * bits + 31) / 32) * 4;
  std::vector<uint8_t> out, indexes;
  if (!VXAllocWorkBuffer(out, rowSize) || !VXAllocWorkBuffer(indexes, bits == 4 || bits == 8 ? W : 0))
    return VXSetAborting(Pr);
  std::vector<uint8_t> encoded;
  TVXBitmap* alpha = bits == 32 && SaveAlpha ? B->GetAlphaChannel() : nullptr;
  const TVXPixelFormat workFmt = work->GetPixelFormat();

  for (int32_t k = 0; k < H; ++k) {
    if (Pr.OnProgress) Pr.OnProgress(Pr.Sender, Trunc(k * Pr.PercentPerRow));
    if (VXIsAborting(Pr)) break;
    const int32_t y = H - 1 - k;
    const uint8_t* src = work->Scanline(y);
    // Needed both for zero padding and because 4-bit pixels are merged in with |=, which would mix
    // with the previous row.
    std::fill(out.begin(), out.end(), 0);
    if (bits == 4 || bits == 8) {
      for (int32_t x = 0; x < W; ++x) {
        uint8_t idx;
        if (workFmt == vx8p) {
          idx = src[x];
          // Indexes past a 4-bit palette take the nearest entry of it.
          if (bits == 4 && idx > 15) idx = static_cast<uint8_t>(quantizer->RGBToIndex(work->GetPaletteColor(idx)));
        } else {
          TVXRGB c;
          std::memcpy(&c, src + 3 * x, 3);
          idx = static_cast<uint8_t>(quantizer->RGBToIndex(c));
        }
        indexes[static_cast<size_t>(x)] = idx;
      }
      if (rle) {
        encoded.clear();
        EncodeRleRow(indexes.data(), W, bits == 4, encoded);
        Write(encoded.data(), static_cast<int64_t>(encoded.size()));
        // RLE rows vary in length and are already written, so the fixed-size write at the loop's
        // end is skipped.
        continue;
      }
      if (bits == 8) {
        std::memcpy(out.data(), indexes.data(), static_cast<size_t>(W));
      } else {
        for (int32_t x = 0; x < W; ++x)
          out[static_cast<size_t>(x >> 1)] |= (x & 1) ? (indexes[static_cast<size_t>(x)] & 0x0F)
                                                      : static_cast<uint8_t>(indexes[static_cast<size_t>(x)] << 4);
      }
    } else if (bits == 1) {
      std::memcpy(out.data(), src, static_cast<size_t>((W + 7) / 8));
    } else if (bits == 24) {
      std::memcpy(out.data(), src, static_cast<size_t>(W) * 3);
    } else {
      const uint8_t* a = alpha ? alpha->Scanline(y) : nullptr;
      for (int32_t x = 0; x < W; ++x) {
        std::memcpy(&out[static_cast<size_t>(4 * x)], src + 3 * x, 3);
        out[static_cast<size_t>(4 * x + 3)] = a ? a[x] : 255;
      }
    }
    Write(out.data(), rowSize);
  }
  if (rle && !VXIsAborting(Pr)) {
    const uint8_t eob[2] = {0, 1};
    Write(eob, 2);
  }
  // A stopped save returns before the headers are completed, leaving the provisional ones in the
  // stream.
  if (VXIsAborting(Pr)) return;

  const int64_t end = S->GetPosition();
  // Sizes and offsets are relative to start, so the image can be written into the middle of a
  // stream. An 8-bit file with a 40-byte header has its pixels at 14 + 40 + 1024 = 1078.
  Put32(fileHeader + 2, static_cast<uint32_t>(end - start));
  Put32(fileHeader + 10, static_cast<uint32_t>(dataStart - start));
  S->SetPosition(start);
  Write(fileHeader, 14);
  Write(InfoHeader(os2, headerSize, bits, compression, static_cast<uint32_t>(end - dataStart), W, H).data(),
        headerSize);
  // Leaves the stream after the image, not after the rewritten header, so that further data can
  // follow.
  S->SetPosition(end);
}

}  // namespace

// Reads from the stream's current position. Nothing is returned: the caller must check Progress
// for an abort. Mask may be null afterwards even if IgnoreAlpha was false.
void ReadBmpStream(TStream* Stream, TVXBitmap* Bitmap, int32_t DataSize, TIOParamsVals& Params,
                   TVXCodecProgress& Progress, bool Preview, bool NoFileHeader,
                   TVXMask*& Mask, bool IgnoreAlpha) {
  TBmpReader(Stream, Bitmap, Params, Progress).Run(DataSize, Preview, NoFileHeader, Mask, IgnoreAlpha);
}

void WriteBmpStream(TStream* Stream, TVXBitmap* Bitmap, TIOParamsVals& Params, TVXCodecProgress& Progress,
                    bool SaveAlpha) {
  TBmpWriter(Stream, Bitmap, Params, Progress).Run(SaveAlpha);
}
