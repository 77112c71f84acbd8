// The PCX and DCX codecs: header checks, plane-line decoding with runs carried
// across lines, the pixel conversions per plane layout, the writer with its palette
// and run encoder, and the DCX page table with page insertion.
#include "pcxfilter.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "vxcodecbytes.h"
#include "vxdib.h"
#include "vxwritecopy.h"
#include "vxquantize.h"
#include "vxsettings.h"

namespace {

constexpr int kHeader = 128;

struct TPcxHeader {
  int Version = 0, Encoding = 0, Bits = 0, Planes = 0, BytesPerLine = 0;
  int32_t Width = 0, Height = 0, DpiX = 0, DpiY = 0;
  std::array<TVXRGB, 16> Palette{};
};

bool ParseHeader(const uint8_t* h, TPcxHeader& H) {
  if (h[0] != 10 || h[2] > 1 || h[3] == 0 || h[3] > 8) return false;
  H.Version = h[1];
  H.Encoding = h[2];
  H.Bits = h[3];
  const int xmin = VXGetLE16(h + 4), ymin = VXGetLE16(h + 6), xmax = VXGetLE16(h + 8), ymax = VXGetLE16(h + 10);
  if (xmax < xmin || ymax < ymin) return false;
  H.Width = xmax - xmin + 1;
  H.Height = ymax - ymin + 1;
  H.DpiX = VXGetLE16(h + 12);
  H.DpiY = VXGetLE16(h + 14);
  for (int i = 0; i < 16; ++i) H.Palette[i] = TVXRGB{h[16 + 3 * i + 2], h[16 + 3 * i + 1], h[16 + 3 * i]};
  H.Planes = h[65];
  H.BytesPerLine = VXGetLE16(h + 66);
  // A plane line must hold the row's bits.
  if (H.Planes < 1 || H.Planes > 4 || int64_t{H.BytesPerLine} * 8 < int64_t{H.Width} * H.Bits) return false;
  return VXSaneImageSize(H.Width, H.Height);
}

// Fills plane lines from the run-length data; a run longer than the line carries
// its remainder into the next line.
class TLineDecoder {
 public:
  TLineDecoder(const uint8_t* Data, size_t Size, bool Rle) : FData(Data), FSize(Size), FRle(Rle) {}
  bool Exhausted() const { return FPos >= FSize && FCarry == 0; }
  // The first byte the lines decoded so far did not take.
  size_t Position() const { return FPos; }
  // Whether a line was asked for that the data did not hold whole.
  bool RanShort() const { return FShort; }
  void Decode(uint8_t* Line, size_t Length) {
    size_t at = 0;
    if (!FRle) {
      const size_t n = std::min(Length, FSize - FPos);
      if (n > 0) std::memcpy(Line, FData + FPos, n);
      std::memset(Line + n, 0, Length - n);
      FPos += n;
      FShort = FShort || n < Length;
      return;
    }
    while (at < Length) {
      if (FCarry > 0) {
        const size_t n = std::min(FCarry, Length - at);
        std::memset(Line + at, FValue, n);
        at += n;
        FCarry -= n;
        continue;
      }
      if (FPos >= FSize) {
        std::memset(Line + at, 0, Length - at);  // the data ended: the rest is 0
        FShort = true;
        return;
      }
      const uint8_t b = FData[FPos++];
      if (b >= 0xC0) {
        FCarry = b & 0x3F;
        FShort = FShort || FPos >= FSize;
        FValue = FPos < FSize ? FData[FPos++] : 0;
      } else {
        Line[at++] = b;
      }
    }
  }

 private:
  const uint8_t* FData;
  size_t FSize, FPos = 0;
  bool FRle;
  size_t FCarry = 0;
  uint8_t FValue = 0;
  bool FShort = false;
};

// A grey ramp stands in for palette entries the file does not hold: the indexes
// still show the picture's shapes.
void GreyPaletteFrom(std::array<TVXRGB, 256>& Palette, int First) {
  for (int i = First; i < 256; ++i) Palette[i] = TVXRGB{uint8_t(i), uint8_t(i), uint8_t(i)};
}

// The 256-colour palette follows the pixel data after the byte 12. It is taken from
// the end of the data when that byte stands before the last 768 bytes and the pixel
// data ends there or earlier; otherwise from where the pixel data ends, as far as the
// data holds it (a palette cut there is a cut picture). Without the byte 12 the file
// has no palette and the indexes read as grey; a version 5 file, which always has
// one, lost it to a cut when its data ends with the pixels. Returns whether the
// palette was cut.
bool FindPalette256(const std::vector<uint8_t>& Data, const TPcxHeader& H, std::array<TVXRGB, 256>& Palette) {
  TLineDecoder dec(Data.data(), Data.size(), H.Encoding == 1);
  std::vector<uint8_t> line(static_cast<size_t>(H.BytesPerLine));
  for (int64_t k = 0; k < int64_t{H.Height} * H.Planes && !dec.Exhausted(); ++k) dec.Decode(line.data(), line.size());
  const size_t end = dec.Position(), size = Data.size();
  auto take = [&](size_t At, int Entries) {
    for (int i = 0; i < Entries; ++i)
      Palette[i] = TVXRGB{Data[At + 3 * i + 2], Data[At + 3 * i + 1], Data[At + 3 * i]};
    GreyPaletteFrom(Palette, Entries);
  };
  if (size >= 769 && end <= size - 769 && Data[size - 769] == 12) {
    take(size - 768, 256);
    return false;
  }
  if (end >= size || Data[end] != 12) {
    GreyPaletteFrom(Palette, 0);
    return end >= size && H.Version == 5;
  }
  const int held = static_cast<int>(std::min<size_t>((size - end - 1) / 3, 256));
  take(end + 1, held);
  return held < 256;
}

void ReadPcx(TStream* S, TVXBitmap* B, TIOParamsVals& P, int64_t DataSize, TVXCodecProgress& Pr, bool Preview) {
  const int64_t start = S->GetPosition();
  const int64_t avail = S->GetSize() - start;
  if (DataSize < 1 || DataSize > avail) DataSize = avail;
  uint8_t h[kHeader];
  TPcxHeader H;
  if (DataSize < kHeader || !VXReadExact(S, h, kHeader) || !ParseHeader(h, H)) {
    VXSetAborting(Pr);
    return;
  }
  if (H.DpiX == 0 || H.DpiY == 0) {
    H.DpiX = VXDefaultDpiX;
    H.DpiY = VXDefaultDpiY;
  }
  P.SetDpiX(H.DpiX);
  P.SetDpiY(H.DpiY);
  std::array<TVXRGB, 256> pal256{};
  const bool eightBit = H.Planes == 1 && H.Bits > 4;
  // The preview reads no pixel data: it takes the palette from the end when the byte
  // 12 stands before it, else the grey that stands in for a missing one.
  if (eightBit) {
    uint8_t raw[769] = {};
    if (DataSize >= kHeader + 769) {
      S->SetPosition(start + DataSize - 769);
      if (!VXReadExact(S, raw, 769)) raw[0] = 0;
      S->SetPosition(start + kHeader);
    }
    if (raw[0] == 12)
      for (int i = 0; i < 256; ++i) pal256[i] = TVXRGB{raw[3 * i + 3], raw[3 * i + 2], raw[3 * i + 1]};
    else
      GreyPaletteFrom(pal256, 0);
  }
  P.BitsPerSample = H.Bits;
  P.SamplesPerPixel = H.Planes;
  P.Width = H.Width;
  P.Height = H.Height;
  P.PCXVersion = H.Version;
  P.FreeColorMap();
  if (H.Bits == 8 && H.Planes == 1) {
    P.SetColorMap(pal256.data(), 256);
  } else if (H.Bits == 1 && H.Planes == 4) {
    P.SetColorMap(H.Palette.data(), 16);
    P.BitsPerSample = 4;
    P.SamplesPerPixel = 1;
  } else if (H.Bits < 8 && H.Planes == 1) {
    P.SetColorMap(H.Palette.data(), std::min(1 << H.Bits, 16));
  }
  if (Preview) return;
  // The least the pixel data takes in the file: the plane lines raw, or pairs that
  // each give at most 63 bytes. A header that the data cannot fill is refused before
  // the picture is allocated.
  const int64_t lineBytes = int64_t{H.BytesPerLine} * H.Planes * H.Height;
  const int64_t needed = H.Encoding == 1 ? (lineBytes + 62) / 63 * 2 : lineBytes;
  if (!VXDataCanFill(DataSize - kHeader, needed)) {
    VXSetAborting(Pr);
    return;
  }
  const size_t dataBytes = static_cast<size_t>(DataSize - kHeader);
  std::vector<uint8_t> data(dataBytes);
  data.resize(static_cast<size_t>(std::max<int64_t>(0, S->Read(data.data(), static_cast<int64_t>(dataBytes)))));
  if (!B->Allocate(H.Width, H.Height, H.Bits == 1 && H.Planes == 1 ? vx1g : vx24RGB)) {
    VXSetAborting(Pr);
    return;
  }
  if (eightBit) {
    if (FindPalette256(data, H, pal256)) P.DataEndedEarly = true;
    if (H.Bits == 8) P.SetColorMap(pal256.data(), 256);
  }
  VXStartProgress(Pr, H.Height);
  TLineDecoder dec(data.data(), data.size(), H.Encoding == 1);
  const size_t bpl = static_cast<size_t>(H.BytesPerLine);
  std::vector<uint8_t> lines(bpl * H.Planes);
  const int32_t w = H.Width;
  for (int32_t y = 0; y < H.Height; ++y) {
    VXDoProgress(Pr, y);
    // Nothing is read past the page's data; the rows left stay as allocated.
    if (VXIsAborting(Pr)) return;
    if (dec.Exhausted()) {
      P.DataEndedEarly = true;
      return;
    }
    for (int p = 0; p < H.Planes; ++p) dec.Decode(&lines[p * bpl], bpl);
    if (dec.RanShort()) P.DataEndedEarly = true;
    uint8_t* row = B->Scanline(y);
    auto* px = reinterpret_cast<TVXRGB*>(row);
    if (H.Planes == 1 && H.Bits == 8) {
      for (int32_t x = 0; x < w; ++x) px[x] = pal256[lines[x]];
    } else if (H.Planes == 1 && H.Bits == 4) {
      for (int32_t x = 0; x < w; ++x) px[x] = H.Palette[(x & 1) ? (lines[x / 2] & 15) : (lines[x / 2] >> 4)];
    } else if (H.Planes == 1 && H.Bits == 1) {
      std::memcpy(row, lines.data(), static_cast<size_t>((w + 7) / 8));
    } else if (H.Planes == 3) {
      for (int32_t x = 0; x < w && static_cast<size_t>(x) < bpl; ++x)
        px[x] = TVXRGB{lines[2 * bpl + x], lines[bpl + x], lines[x]};
    } else if (H.Planes == 4) {
      for (int32_t x = 0; x < w; ++x) {
        int idx = 0;
        for (int p = 0; p < 4; ++p)
          if (lines[p * bpl + x / 8] & (0x80 >> (x & 7))) idx |= 1 << p;
        px[x] = H.Palette[idx];
      }
    }
  }
}

// ---- writer --------------------------------------------------------------------

class TPcxWriter {
 public:
  TPcxWriter(TStream* Stream, TIOParamsVals& Params, TVXCodecProgress& Progress)
      : S(Stream), P(Params), Pr(Progress) {}
  void Run(TVXBitmap* Bitmap);

 private:
  TStream* S;
  TIOParamsVals& P;
  TVXCodecProgress& Pr;
  void Line(const uint8_t* Source, int32_t Count, int32_t Stride, int32_t Offset, int32_t BytesPerLine);
};

void TPcxWriter::Line(const uint8_t* Source, int32_t Count, int32_t Stride, int32_t Offset, int32_t BytesPerLine) {
  std::vector<uint8_t> out(static_cast<size_t>(std::max(2 * Count + 2, BytesPerLine)), 0);
  if (P.PCXCompression) {
    const int32_t n = EncodePcxRun(out.data(), Source, Count, Stride, Offset);
    VXSafeStreamWrite(S, Pr, out.data(), n);
  } else {
    for (int32_t i = 0; i < Count; ++i) out[static_cast<size_t>(i)] = Source[Offset + i * Stride];
    VXSafeStreamWrite(S, Pr, out.data(), BytesPerLine);
  }
}

int DepthFor(TVXBitmap* B, const TIOParamsVals& P) {
  if (P.BitsPerSample == 1) return 1;
  const int d = P.BitsPerSample * P.SamplesPerPixel;
  if (d == 4 || d == 8 || d == 24) return d;
  // A combination PCX does not hold: the picture's own depth.
  switch (B->GetPixelFormat()) {
    case vx1g: return 1;
    case vx8p: case vx8g: return 8;
    default: return 24;
  }
}

void TPcxWriter::Run(TVXBitmap* Bitmap) {
  if (!Bitmap || Bitmap->IsEmpty() || Bitmap->GetWidth() > 65535 || Bitmap->GetHeight() > 65535) {
    VXSetAborting(Pr);
    return;
  }
  const int depth = DepthFor(Bitmap, P);
  std::unique_ptr<TVXBitmap> copy;
  TVXRGB c0{0, 0, 0}, c1{255, 255, 255};
  TVXBitmap* src = VXPictureToWrite(Bitmap, depth == 1, false, copy, c0, c1);
  if (!src || src->GetPixelFormat() != (depth == 1 ? vx1g : vx24RGB)) {
    VXSetAborting(Pr);
    return;
  }
  const int32_t w = src->GetWidth(), h = src->GetHeight();
  std::vector<TVXRGB> palette(depth == 4 ? 16 : 256);
  std::unique_ptr<TVXQuantizer> quant;
  if (depth == 4 || depth == 8)
    quant = std::make_unique<TVXQuantizer>(src, std::span<TVXRGB>(palette), depth == 4 ? 16 : 256, Pr.Aborting);
  int32_t bpl = depth == 1 ? (w + 7) / 8 : depth == 4 ? (w + 1) / 2 : w;
  bpl += bpl & 1;
  uint8_t hd[kHeader] = {};
  hd[0] = 10;
  hd[1] = static_cast<uint8_t>(P.PCXVersion);
  hd[2] = P.PCXCompression ? 1 : 0;
  hd[3] = static_cast<uint8_t>(depth == 1 ? 1 : depth == 4 ? 4 : 8);
  VXPutLE16(hd + 8, static_cast<uint32_t>(w - 1));
  VXPutLE16(hd + 10, static_cast<uint32_t>(h - 1));
  VXPutLE16(hd + 12, static_cast<uint32_t>(P.GetDpiX() > 0 ? P.GetDpiX() : VXDefaultDpiX));
  VXPutLE16(hd + 14, static_cast<uint32_t>(P.GetDpiY() > 0 ? P.GetDpiY() : VXDefaultDpiY));
  auto putPal = [&](int i, const TVXRGB& c) {
    hd[16 + 3 * i] = c.r;
    hd[17 + 3 * i] = c.g;
    hd[18 + 3 * i] = c.b;
  };
  if (depth == 1) {
    putPal(0, c0);
    putPal(1, c1);
  } else if (depth == 4) {
    for (int i = 0; i < 16; ++i) putPal(i, palette[i]);
  }
  hd[65] = depth == 24 ? 3 : 1;
  VXPutLE16(hd + 66, static_cast<uint32_t>(bpl));
  VXPutLE16(hd + 68, depth == 24 ? 0 : 1);
  VXSafeStreamWrite(S, Pr, hd, kHeader);
  VXStartProgress(Pr, h);
  std::vector<uint8_t> packed(static_cast<size_t>(bpl) + 2);
  for (int32_t y = 0; y < h; ++y) {
    VXDoProgress(Pr, y);
    if (VXIsAborting(Pr)) return;
    const uint8_t* row = src->Scanline(y);
    std::fill(packed.begin(), packed.end(), 0);
    switch (depth) {
      case 1: Line(row, (w + 7) / 8, 1, 0, bpl); break;
      case 4:
        VXConvertScanline(row, packed.data(), 24, 4, static_cast<uint16_t>(w), palette, quant.get());
        Line(packed.data(), (w + 1) / 2, 1, 0, bpl);
        break;
      case 8:
        VXConvertScanline(row, packed.data(), 24, 8, static_cast<uint16_t>(w), palette, quant.get());
        Line(packed.data(), w, 1, 0, bpl);
        break;
      default:
        for (int c = 2; c >= 0; --c) Line(row, w, 3, c, bpl);
        break;
    }
  }
  if (depth == 8 && !VXIsAborting(Pr)) {
    TVXByteWriter tail;
    tail.U8(12);
    for (const TVXRGB& c : palette) {
      tail.U8(c.r);
      tail.U8(c.g);
      tail.U8(c.b);
    }
    VXSafeStreamWrite(S, Pr, tail.Data.data(), static_cast<int64_t>(tail.Data.size()));
  }
}

}  // namespace

// ---- PCX entry points -----------------------------------------------------------

void ReadPcxStream(TStream* Stream, TVXBitmap* Bitmap, TIOParamsVals& Params, int64_t DataSize,
                   TVXCodecProgress& Progress, bool Preview) {
  try {
    ReadPcx(Stream, Bitmap, Params, DataSize, Progress, Preview);
  } catch (...) {
    VXSetAborting(Progress);
  }
}

void WritePcxStream(TStream* Stream, TVXBitmap* Bitmap, TIOParamsVals& Params, TVXCodecProgress& Progress) {
  TPcxWriter(Stream, Params, Progress).Run(Bitmap);
}

int32_t EncodePcxRun(uint8_t* Dest, const uint8_t* Source, int32_t Count, int32_t Stride, int32_t Offset) {
  int32_t out = 0;
  auto at = [&](int32_t i) { return Source[Offset + i * Stride]; };
  for (int32_t i = 0; i < Count;) {
    const uint8_t v = at(i);
    int32_t run = 1;
    while (i + run < Count && run < 63 && at(i + run) == v) ++run;
    if (run >= 2 || v >= 0xC0) {
      Dest[out++] = static_cast<uint8_t>(0xC0 | run);
      Dest[out++] = v;
    } else {
      Dest[out++] = v;
    }
    i += run;
  }
  if (Count & 1) Dest[out++] = 0;
  return out;
}

// ---- DCX -----------------------------------------------------------------------

std::vector<uint32_t> ReadDcxPageTable(TStream* Stream) {
  std::vector<uint32_t> table;
  uint8_t b[4];
  while (static_cast<int32_t>(table.size()) < kDcxMaxPages && VXReadExact(Stream, b, 4)) {
    const uint32_t v = VXGetLE32(b);
    if (v == 0) break;
    table.push_back(v);
  }
  return table;
}

bool IsDcxStream(TStream* Stream) {
  const int64_t pos = Stream->GetPosition();
  uint8_t b[4];
  bool ok = VXReadExact(Stream, b, 4) && VXGetLE32(b) == kDcxMagic;
  if (ok) {
    const int64_t size = Stream->GetSize() - pos;
    for (uint32_t o : ReadDcxPageTable(Stream))
      if (o >= size) ok = false;
  }
  Stream->SetPosition(pos);
  return ok;
}

int32_t DcxImageCount(TStream* Stream) {
  const int64_t pos = Stream->GetPosition();
  Stream->Seek(4, TSeekOrigin::soCurrent);
  const int32_t n = static_cast<int32_t>(ReadDcxPageTable(Stream).size());
  Stream->SetPosition(pos);
  return n;
}

std::vector<int64_t> DcxPageSizes(TStream* Stream, const std::vector<uint32_t>& Offsets) {
  std::vector<int64_t> sizes;
  const int64_t size = Stream->GetSize();
  for (uint32_t o : Offsets) {
    int64_t s = size - o;
    for (uint32_t other : Offsets)
      if (other > o) s = std::min<int64_t>(s, other - o);
    sizes.push_back(std::max<int64_t>(0, s));
  }
  return sizes;
}

void ReadDcxStream(TStream* Stream, TVXBitmap* Bitmap, TIOParamsVals& Params, TVXCodecProgress& Progress,
                   bool Preview) {
  const int64_t start = Stream->GetPosition();
  if (!IsDcxStream(Stream)) {
    VXSetAborting(Progress);
    return;
  }
  Stream->Seek(4, TSeekOrigin::soCurrent);
  const std::vector<uint32_t> table = ReadDcxPageTable(Stream);
  if (table.empty()) {
    VXSetAborting(Progress);  // a table without pages: nothing to read
    return;
  }
  Params.SetImageCount(static_cast<int32_t>(table.size()));
  // A page the file does not have is refused: the last page in its place would be
  // taken for the one asked for.
  const int32_t index = Params.DCXImageIndex;
  if (index < 0 || index >= static_cast<int32_t>(table.size())) {
    VXSetAborting(Progress);
    return;
  }
  Params.SetImageIndex(index);
  // Offsets count from the DCX's first byte.
  const int64_t page = start + table[static_cast<size_t>(index)];
  int64_t size = Stream->GetSize() - page;
  for (uint32_t o : table)
    if (o > table[static_cast<size_t>(index)]) size = std::min<int64_t>(size, o - table[static_cast<size_t>(index)]);
  Stream->SetPosition(page);
  ReadPcxStream(Stream, Bitmap, Params, size, Progress, Preview);
}

void WriteDcxStream(TStream* Stream, TVXBitmap* Bitmap, TIOParamsVals& Params, TVXCodecProgress& Progress) {
  Stream->SetPosition(0);
  std::vector<uint32_t> table;
  std::vector<int64_t> sizes;
  if (Stream->GetSize() > 0) {
    if (!IsDcxStream(Stream)) {
      VXSetAborting(Progress);
      return;
    }
    Stream->SetPosition(4);
    table = ReadDcxPageTable(Stream);
    sizes = DcxPageSizes(Stream, table);
  }
  const int32_t count = static_cast<int32_t>(table.size());
  if (count >= kDcxMaxPages) {
    VXSetAborting(Progress);  // the table has no room for another page
    return;
  }
  TMemoryStream out;
  TVXByteWriter head;
  head.LE32(kDcxMagic);
  head.Zeros(static_cast<size_t>(count + 2) * 4);
  out.WriteBuffer(head.Data.data(), static_cast<int64_t>(head.Data.size()));
  // An index past the last page appends rather than writing a file without the page.
  const int32_t at = std::clamp<int32_t>(Params.DCXImageIndex, 0, count);
  std::vector<uint32_t> newTable;
  for (int32_t p = 0; p <= count; ++p) {
    if (p == at) {
      newTable.push_back(static_cast<uint32_t>(out.GetPosition()));
      WritePcxStream(&out, Bitmap, Params, Progress);
      if (VXIsAborting(Progress)) return;  // the caller's stream is left as it was
    }
    if (p < count) {
      newTable.push_back(static_cast<uint32_t>(out.GetPosition()));
      Stream->SetPosition(table[static_cast<size_t>(p)]);
      if (sizes[static_cast<size_t>(p)] > 0 && out.CopyFrom(Stream, sizes[static_cast<size_t>(p)]) != sizes[static_cast<size_t>(p)]) {
        VXSetAborting(Progress);
        return;
      }
    }
  }
  out.SetPosition(4);
  TVXByteWriter tableBytes;
  for (uint32_t o : newTable) tableBytes.LE32(o);
  out.WriteBuffer(tableBytes.Data.data(), static_cast<int64_t>(tableBytes.Data.size()));
  Stream->SetSize(0);
  Stream->SetPosition(0);
  VXSafeStreamWrite(Stream, Progress, out.Memory(), out.GetSize());
}
