// The GIF codec: the block walk of the reader with its colour tables and graphic
// control values, the storing of decoded indexes, the writer with its quantised
// palette, and the block copier behind DeleteGifImage.
#include "giffilter.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "giflzw.h"
#include "vxcodecbytes.h"
#include "vxdib.h"
#include "vxwritecopy.h"
#include "vxparallel.h"
#include "vxquantize.h"
#include "vxsettings.h"
#include "vxstreams.h"

namespace {

// The picture's indexes: as large as the picture, so a block of the pixel memory's
// allocator (zero and backed by huge pages).
struct TPixelMemDeleter {
  void operator()(uint8_t* P) const {
    void* p = P;
    VXFreeMem(p);
  }
};
using TPixelIndexes = std::unique_ptr<uint8_t, TPixelMemDeleter>;

int ReadByte(TStream* S) {
  uint8_t b;
  return S->Read(&b, 1) == 1 ? b : -1;
}

// Skips sub-blocks up to a zero length or the end of the stream.
void SkipSubBlocks(TStream* S) {
  for (;;) {
    const int n = ReadByte(S);
    if (n <= 0) return;
    S->Seek(n, TSeekOrigin::soCurrent);
    if (S->GetPosition() >= S->GetSize()) return;
  }
}

// Reads a colour table of Count red, green, blue entries as TVXRGB.
std::vector<TVXRGB> ReadTable(TStream* S, int Count) {
  std::vector<uint8_t> raw(static_cast<size_t>(Count) * 3, 0);
  S->Read(raw.data(), static_cast<int64_t>(raw.size()));
  std::vector<TVXRGB> t(static_cast<size_t>(Count));
  for (int i = 0; i < Count; ++i) t[static_cast<size_t>(i)] = TVXRGB{raw[3 * i + 2], raw[3 * i + 1], raw[3 * i]};
  return t;
}

// A table for images that have none: a grey ramp.
std::vector<TVXRGB> GreyTable(int Count) {
  std::vector<TVXRGB> t(static_cast<size_t>(Count));
  for (int i = 0; i < Count; ++i) {
    const uint8_t v = static_cast<uint8_t>(Count > 1 ? i * 255 / (Count - 1) : 0);
    t[static_cast<size_t>(i)] = TVXRGB{v, v, v};
  }
  return t;
}

}  // namespace

// The reader's walk through the blocks of a GIF: the header and global table once,
// then image after image with the extensions before each.
class TVXGifWalker {
 public:
  TVXGifWalker(TStream* Stream, TIOParamsVals& Params, TVXCodecProgress& Progress)
      : S(Stream), P(Params), Pr(Progress) {}
  // Reads the header and the global table; false (the abort flag set) for no GIF.
  bool Header();
  // Walks to the next image descriptor, taking in the extensions before it; false at
  // the trailer or where the data ends.
  bool NextImage();
  // The image whose descriptor was just found: its parameters are stored and, unless
  // Preview, its pixels decoded into Bitmap. False when it fails (the abort flag set).
  bool ReadImage(TVXBitmap* Bitmap, bool Preview, TVXMask*& Mask, bool IgnoreAlpha);
  // Passes over the image whose descriptor was just found.
  void SkipImage();
  void SetImageCount(int32_t Count) { P.SetImageCount(Count); }
  bool CollectComments = true;

 private:
  TStream* S;
  TIOParamsVals& P;
  TVXCodecProgress& Pr;
  std::vector<TVXRGB> Global;
  int GlobalBits = 1;
  // The graphic control values of the coming image (0 without an extension).
  uint8_t GcePacked = 0, GceTransparent = 0;
  uint16_t GceDelay = 0;

  void Progress(int Percent) {
    if (Pr.OnProgress) Pr.OnProgress(Pr.Sender, Percent);
  }
  void Extension();
  // False (the abort flag set) when the picture or its transparency cannot be had.
  bool Store(TVXBitmap* B, const uint8_t* Index, const std::vector<TVXRGB>& Table, uint8_t Transparent,
             TVXMask*& Mask, bool IgnoreAlpha);
  // Bytes of LZW data in the sub-blocks at the stream's position (after the code
  // size byte); the position is kept.
  int64_t DataBytes();
};

bool TVXGifWalker::Header() {
  uint8_t h[13];
  if (!VXReadExact(S, h, 13) || std::memcmp(h, "GIF", 3) != 0) {
    VXSetAborting(Pr);
    return false;
  }
  P.GIFVersion = String(reinterpret_cast<const char*>(h), 6) + String(1, '\0');
  P.GIFScreenWidth = VXGetLE16(h + 6);
  P.GIFScreenHeight = VXGetLE16(h + 8);
  P.GIFAspectByte = h[12];
  P.SetDpiX(VXDefaultDpiX);
  P.SetDpiY(VXDefaultDpiY);
  P.SamplesPerPixel = 1;
  GlobalBits = (h[10] & 7) + 1;
  if (h[10] & 0x80) {
    Global = ReadTable(S, 1 << GlobalBits);
    P.GIFBackground = Global[h[11] < Global.size() ? h[11] : 0];
  }
  if (S->GetPosition() >= S->GetSize()) {
    VXSetAborting(Pr);
    return false;
  }
  return true;
}

void TVXGifWalker::Extension() {
  const int label = ReadByte(S);
  if (label == 249) {
    uint8_t g[6] = {};
    S->Read(g, 6);  // size, packed, delay, transparent index, terminator
    GcePacked = g[1];
    GceDelay = VXGetLE16(g + 2);
    GceTransparent = g[4];
    if (g[5] != 0) SkipSubBlocks(S);
    return;
  }
  if (label == 254 && CollectComments) {
    for (;;) {
      const int n = ReadByte(S);
      if (n <= 0) return;
      String text(static_cast<size_t>(n), '\0');
      const int64_t got = S->Read(text.data(), n);
      text.resize(static_cast<size_t>(std::max<int64_t>(got, 0)));
      if (!text.empty()) P.GIFComments.Add(text);
      if (got < n) return;
    }
  }
  SkipSubBlocks(S);
}

bool TVXGifWalker::NextImage() {
  const int64_t size = S->GetSize();
  for (;;) {
    // A file without its trailer ends here, without a read past its end.
    if (S->GetPosition() >= size) return false;
    const int b = ReadByte(S);
    if (b < 0 || b == ';') return false;
    if (b == '!') Extension();
    if (b == ',') return true;
  }
}

void TVXGifWalker::SkipImage() {
  uint8_t d[9] = {};
  S->Read(d, 9);
  if (d[8] & 0x80) S->Seek(3 * (int64_t{1} << ((d[8] & 7) + 1)), TSeekOrigin::soCurrent);
  ReadByte(S);
  SkipSubBlocks(S);
  GcePacked = GceTransparent = 0;
  GceDelay = 0;
}

int64_t TVXGifWalker::DataBytes() {
  const int64_t at = S->GetPosition(), size = S->GetSize();
  int64_t total = 0;
  for (int n = ReadByte(S); n > 0; n = ReadByte(S)) {
    const int64_t here = S->GetPosition();
    total += std::min<int64_t>(n, size - here);
    if (here + n >= size) break;
    S->SetPosition(here + n);
  }
  S->SetPosition(at);
  return total;
}

bool TVXGifWalker::ReadImage(TVXBitmap* B, bool Preview, TVXMask*& Mask, bool IgnoreAlpha) {
  uint8_t d[9] = {};
  if (!VXReadExact(S, d, 9)) {
    VXSetAborting(Pr);
    return false;
  }
  Progress(30);
  const int32_t w = VXGetLE16(d + 4), h = VXGetLE16(d + 6);
  const bool local = d[8] & 0x80;
  const int bits = local ? (d[8] & 7) + 1 : GlobalBits;
  std::vector<TVXRGB> table;
  if (local)
    table = ReadTable(S, 1 << bits);
  else
    table = Global.empty() ? GreyTable(1 << bits) : Global;
  table.resize(static_cast<size_t>(1) << bits);
  P.GIFTransparentColor = table[GceTransparent < table.size() ? GceTransparent : 0];
  P.GIFXPos = VXGetLE16(d);
  P.GIFYPos = VXGetLE16(d + 2);
  P.Width = w;
  P.Height = h;
  P.GIFDelayTime = GceDelay;
  P.GIFHasTransparency = GcePacked & 1;
  P.GIFInterlaced = (d[8] & 0x40) != 0;
  P.GIFDisposalMethod = (GcePacked >> 2) & 7;
  const uint8_t transparent = GceTransparent;
  GcePacked = GceTransparent = 0;
  GceDelay = 0;
  TPixelIndexes index;
  if (!Preview) {
    // Sizes are checked before anything is allocated: a picture larger than its LZW
    // data can fill, even at the code's largest expansion, is refused.
    const bool oversized = (w > 65000 || h > 65000) && S->GetSize() - S->GetPosition() < 2000;
    const int64_t at = S->GetPosition();
    const int codeSize = ReadByte(S);
    const int64_t fillable = codeSize < 0 ? 0 : GifLzwMaxPixels(DataBytes(), codeSize);
    S->SetPosition(at);
    if (!VXSaneImageSize(w, h) || oversized || int64_t{w} * h > fillable) {
      VXSetAborting(Pr);
      return false;
    }
    // Pixels the data does not reach stay 0: fresh zeroed pages, not a fill.
    index.reset(static_cast<uint8_t*>(VXAllocMem(int64_t{w} * h)));
    if (!index) {
      VXSetAborting(Pr);
      return false;
    }
    TVXGifDecodeProc decode = P.GIFLZWDecompress ? P.GIFLZWDecompress : VXGifDecodeHook;
    const int64_t filled = decode ? decode(S, h, w, P.GIFInterlaced, index.get()) : 0;
    // The pixels the data filled tell a whole image from a cut one, whether the data
    // was cut, ended with an end code too soon or held nothing but clear codes; an
    // image the file filled nothing of is no image.
    if (S->GetPosition() == at || filled <= 0) {
      VXSetAborting(Pr);
      return false;
    }
    if (filled < int64_t{w} * h) P.DataEndedEarly = true;
    Progress(70);
    if (VXIsAborting(Pr)) return false;
  } else {
    ReadByte(S);
    SkipSubBlocks(S);
  }
  P.SetColorMap(table.data(), static_cast<int32_t>(table.size()));
  P.BitsPerSample = bits;
  return Preview || Store(B, index.get(), table, transparent, Mask, IgnoreAlpha);
}

bool TVXGifWalker::Store(TVXBitmap* B, const uint8_t* Index, const std::vector<TVXRGB>& Table, uint8_t Transparent,
                         TVXMask*& Mask, bool IgnoreAlpha) {
  const int32_t w = P.Width, h = P.Height;
  const bool bilevel = P.BitsPerSample == 1 && Table.size() == 2 && Table[0] == TVXRGB{0, 0, 0} &&
                       Table[1] == TVXRGB{255, 255, 255};
  const TVXPixelFormat f = bilevel ? vx1g : P.NativePixelFormat ? vx8p : vx24RGB;
  if (!B->Allocate(w, h, f)) {
    VXSetAborting(Pr);
    return false;
  }
  const bool transparent = !IgnoreAlpha && P.GIFHasTransparency;
  // Without a transparent colour every pixel is opaque: no mask at all.
  if (!IgnoreAlpha && !transparent) {
    delete Mask;
    Mask = nullptr;
  }
  if (transparent && !VXStartReaderMask(Mask, w, h, Pr)) return false;
  // Every index has a colour: those past the table's end are black.
  std::array<TVXRGB, 256> colours{};
  std::copy_n(Table.begin(), std::min<size_t>(Table.size(), 256), colours.begin());
  std::array<uint32_t, 256> wide{};
  for (size_t i = 0; i < 256; ++i)
    wide[i] = colours[i].b | colours[i].g << 8 | static_cast<uint32_t>(colours[i].r) << 16;
  if (f == vx8p) {
    for (size_t i = 0; i < Table.size(); ++i) B->SetPaletteColor(static_cast<int32_t>(i), Table[i]);
    B->SetQuantizeColorCount(static_cast<int32_t>(Table.size()));
  }
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* src = Index + static_cast<size_t>(y) * w;
    uint8_t* row = B->Scanline(y);
    if (f == vx1g) {
      std::memset(row, 0, static_cast<size_t>((w + 7) / 8));
      for (int32_t x = 0; x < w; ++x)
        if (src[x] & 1) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
    } else if (f == vx8p) {
      std::memcpy(row, src, static_cast<size_t>(w));
    } else if (w > 0) {
      // One four-byte store a pixel, whose fourth byte the next pixel overwrites; the
      // last pixel is written as three bytes.
      for (int32_t x = 0; x + 1 < w; ++x) std::memcpy(row + 3 * x, &wide[src[x]], 4);
      std::memcpy(row + 3 * (w - 1), &wide[src[w - 1]], 3);
    }
    if (transparent) {
      uint8_t* m = Mask->Scanline(y);
      for (int32_t x = 0; x < w; ++x)
        if (src[x] == Transparent) m[x] = 0;
    }
  }
  if (Mask) {
    Mask->UpdateAllMax();
    if (Mask->AllMax) {
      delete Mask;
      Mask = nullptr;
    }
  }
  return true;
}

namespace {

void ReadGif(TStream* S, TVXBitmap* B, int32_t& ImageCount, TIOParamsVals& P, TVXCodecProgress& Pr, bool Preview,
             TVXMask*& Mask, bool IgnoreAlpha) {
  ImageCount = 0;
  if (Pr.OnProgress) Pr.OnProgress(Pr.Sender, 0);
  if (VXIsAborting(Pr)) return;
  TVXGifWalker walker(S, P, Pr);
  if (!walker.Header()) return;
  bool found = false;
  while (!VXIsAborting(Pr) && walker.NextImage()) {
    if (ImageCount == P.GIFImageIndex) {
      found = true;
      if (!walker.ReadImage(B, Preview, Mask, IgnoreAlpha)) break;
    } else {
      walker.SkipImage();
    }
    ++ImageCount;
  }
  P.SetImageCount(ImageCount);
  if (!found) VXSetAborting(Pr);  // the file has no image of that number
  if (!VXIsAborting(Pr) && Pr.OnProgress) Pr.OnProgress(Pr.Sender, 100);
}
// ---- writer --------------------------------------------------------------------

class TGifWriter {
 public:
  TGifWriter(TStream* Stream, TIOParamsVals& Params, TVXCodecProgress& Progress)
      : S(Stream), P(Params), Pr(Progress) {}
  void Run(TVXBitmap* Bitmap);

 private:
  TStream* S;
  TIOParamsVals& P;
  TVXCodecProgress& Pr;
  void Progress(int Percent) {
    if (Pr.OnProgress) Pr.OnProgress(Pr.Sender, Percent);
  }
  void Write(const TVXByteWriter& W) { VXSafeStreamWrite(S, Pr, W.Data.data(), static_cast<int64_t>(W.Data.size())); }
};

void TGifWriter::Run(TVXBitmap* Bitmap) {
  Progress(0);
  if (VXIsAborting(Pr)) return;
  if (!Bitmap || Bitmap->IsEmpty() || Bitmap->GetWidth() > 65535 || Bitmap->GetHeight() > 65535) {
    VXSetAborting(Pr);
    return;
  }
  int bits = std::clamp(P.BitsPerSample, 1, 8);
  const bool alpha = Bitmap->HasAlphaChannel();
  // The working image: bilevel for one bit, else a palette picture as it is (its own
  // indexes are written) or 24-bit (private copies).
  std::unique_ptr<TVXBitmap> copy;
  TVXRGB c0{0, 0, 0}, c1{255, 255, 255};
  TVXBitmap* src = VXPictureToWrite(Bitmap, bits == 1, true, copy, c0, c1);
  if (!src) {
    VXSetAborting(Pr);
    return;
  }
  const bool bilevel = src->GetPixelFormat() == vx1g;
  const bool indexed = src->GetPixelFormat() == vx8p;
  if (!bilevel && !indexed && src->GetPixelFormat() != vx24RGB) {
    VXSetAborting(Pr);
    return;
  }
  // A bilevel picture with transparency needs a third index.
  if (bilevel && alpha) bits = 2;
  const int32_t w = src->GetWidth(), h = src->GetHeight();
  int n = 1 << bits;
  if (alpha) {
    --n;
    P.GIFHasTransparency = true;
  }
  std::vector<TVXRGB> palette(static_cast<size_t>(1) << bits);
  std::unique_ptr<TVXQuantizer> quant;
  TVXBitmap* a = alpha ? Bitmap->GetAlphaChannel() : nullptr;
  if (bilevel) {
    palette[0] = c0;
    palette[1] = c1;
  } else {
    quant = std::make_unique<TVXQuantizer>(src, std::span<TVXRGB>(palette.data(), static_cast<size_t>(n)), n,
                                           Pr.Aborting);
    if (VXIsAborting(Pr)) return;
  }
  // One index per pixel, every one written by the mapping below (only the spare
  // bytes are cleared here): clearing the buffer first would touch a large
  // picture's worth of fresh pages on one thread, a good part of a second that a
  // cancel could not cut short.
  const size_t pixels = static_cast<size_t>(w) * static_cast<size_t>(h);
  auto index = std::make_unique_for_overwrite<uint8_t[]>(pixels + 9);
  std::fill_n(index.get() + pixels, 9, uint8_t{0});
  // Each band maps its own rows; the quantizer's mapping is safe from several threads.
  // The bands look at the abort flag every few rows: mapping a large picture takes
  // long enough for a caller to give up on it.
  VXParallelRows(h, VXRowWork({src, a}, 8), [&](int32_t y0, int32_t y1) {
    std::vector<uint32_t> memo;  // this band's own
    for (int32_t y = y0; y < y1; ++y) {
      if (((y - y0) & 7) == 0 && VXIsAborting(Pr)) return;
      const uint8_t* row = src->Scanline(y);
      const uint8_t* ar = a ? a->Scanline(y) : nullptr;
      uint8_t* out = index.get() + static_cast<size_t>(y) * static_cast<size_t>(w);
      if (!ar && !bilevel && !indexed) {
        quant->MapColors(reinterpret_cast<const TVXRGB*>(row), w, out, memo);
        continue;
      }
      for (int32_t x = 0; x < w; ++x) {
        if (ar && ar[x] < 255)
          out[x] = static_cast<uint8_t>(n);
        else if (bilevel)
          out[x] = (row[x >> 3] >> (7 - (x & 7))) & 1;
        else if (indexed)
          // An index the table cannot hold takes the nearest colour it holds.
          out[x] = static_cast<uint8_t>(row[x] < n ? row[x] : quant->RGBToIndex(src->GetPaletteColor(row[x])));
        else
          out[x] = static_cast<uint8_t>(quant->RGBToIndex(reinterpret_cast<const TVXRGB*>(row)[x]));
      }
    }
  });
  Progress(30);
  if (VXIsAborting(Pr)) return;
  auto packed = [](const TVXRGB& c) { return (c.r << 16) | (c.g << 8) | c.b; };
  auto indexOf = [&](const TVXRGB& c) {
    return quant && !indexed ? quant->RGBToIndex(c) : VXNearestColorIndex(palette.data(), n, packed(c));
  };
  TVXByteWriter hd;
  hd.Bytes("GIF89a", 6);  // the graphic control and comment extensions need 89a
  const int32_t screenW = std::min(65535, w + std::max(0, P.GIFXPos));
  const int32_t screenH = std::min(65535, h + std::max(0, P.GIFYPos));
  hd.LE16(static_cast<uint32_t>(screenW));
  hd.LE16(static_cast<uint32_t>(screenH));
  hd.U8(static_cast<uint32_t>(0x80 | ((bits - 1) << 4) | (bits - 1)));
  hd.U8(static_cast<uint32_t>(indexOf(P.GIFBackground)));
  hd.U8(0);
  for (const TVXRGB& c : palette) {
    hd.U8(c.r);
    hd.U8(c.g);
    hd.U8(c.b);
  }
  hd.Bytes("\x21\xF9\x04", 3);
  hd.U8(static_cast<uint32_t>(((P.GIFDisposalMethod & 7) << 2) | (P.GIFHasTransparency ? 1 : 0)));
  hd.LE16(static_cast<uint32_t>(P.GIFDelayTime));
  hd.U8(static_cast<uint32_t>(alpha ? n : indexOf(P.GIFTransparentColor)));
  hd.U8(0);
  hd.U8(0x2C);
  hd.LE16(static_cast<uint32_t>(std::max(0, P.GIFXPos)));
  hd.LE16(static_cast<uint32_t>(std::max(0, P.GIFYPos)));
  hd.LE16(static_cast<uint32_t>(w));
  hd.LE16(static_cast<uint32_t>(h));
  hd.U8(P.GIFInterlaced ? 0x40 : 0);
  Write(hd);
  Progress(70);
  if (VXIsAborting(Pr)) return;
  TVXGifEncodeProc encode = P.GIFLZWCompress ? P.GIFLZWCompress : VXGifEncodeHook;
  if (!encode) {
    VXSetAborting(Pr);
    return;
  }
  // The library's own encoder stops when the flag is raised; another has no way to be told.
  if (encode == &GifLzwEncode)
    GifLzwEncodeStoppable(S, h, w, P.GIFInterlaced, index.get(), bits, Pr.Aborting);
  else
    encode(S, h, w, P.GIFInterlaced, index.get(), bits);
  if (VXIsAborting(Pr)) return;
  TVXByteWriter tail;
  tail.Bytes("\x21\xFE", 2);
  // Each comment in sub-blocks of at most 255 characters; empty ones are left out.
  for (int i = 0; i < P.GIFComments.GetCount(); ++i) {
    const String c = P.GIFComments.Get(i);
    for (size_t at = 0; at < c.size(); at += 255) {
      const size_t len = std::min<size_t>(255, c.size() - at);
      tail.U8(static_cast<uint32_t>(len));
      tail.Bytes(c.data() + at, len);
    }
  }
  tail.U8(0);
  tail.U8(';');
  Write(tail);
  Progress(100);
}

// Copies sub-blocks from In to Out up to the zero length (copied too); false when the
// data ended first.
bool CopySubBlocks(TStream* In, TMemoryStream& Out) {
  for (;;) {
    const int n = ReadByte(In);
    if (n < 0) return false;
    const uint8_t len = static_cast<uint8_t>(n);
    Out.WriteBuffer(&len, 1);
    if (n == 0) return true;
    std::vector<uint8_t> buf(static_cast<size_t>(n));
    const int64_t got = In->Read(buf.data(), n);
    if (got > 0) Out.WriteBuffer(buf.data(), got);
    if (got < n) return false;
  }
}

}  // namespace

void ReadGifStream(TStream* Stream, TVXBitmap* Bitmap, int32_t& ImageCount, TIOParamsVals& Params,
                   TVXCodecProgress& Progress, bool Preview, TVXMask*& Mask, bool IgnoreAlpha) {
  ReadGif(Stream, Bitmap, ImageCount, Params, Progress, Preview, Mask, IgnoreAlpha);
}

TVXGifFrameReader::TVXGifFrameReader(TStream* Stream, TIOParamsVals& Params, TVXCodecProgress& Progress)
    : FStream(Stream), FWalker(std::make_unique<TVXGifWalker>(Stream, Params, Progress)) {}

TVXGifFrameReader::~TVXGifFrameReader() = default;

bool TVXGifFrameReader::Start(int32_t& ImageCount) {
  ImageCount = 0;
  if (!FWalker->Header()) return false;
  // The count walks the whole file once; its comments are collected then.
  const int64_t first = FStream->GetPosition();
  while (FWalker->NextImage()) {
    FWalker->SkipImage();
    ++ImageCount;
  }
  FWalker->CollectComments = false;
  FStream->SetPosition(first);
  FWalker->SetImageCount(ImageCount);
  return true;
}

bool TVXGifFrameReader::ReadNext(TVXBitmap* Bitmap, TVXMask*& Mask, bool IgnoreAlpha) {
  return FWalker->NextImage() && FWalker->ReadImage(Bitmap, false, Mask, IgnoreAlpha);
}

void WriteGifStream(TStream* Stream, TVXBitmap* Bitmap, TIOParamsVals& Params, TVXCodecProgress& Progress) {
  TGifWriter(Stream, Params, Progress).Run(Bitmap);
}

void WriteGifFile(const String& FileName, TVXBitmap* Bitmap, TIOParamsVals& Params, TVXCodecProgress& Progress) {
  TVXWideFileStream f(FileName, 0xFFFF);
  WriteGifStream(&f, Bitmap, Params, Progress);
}

int32_t DeleteGifImage(const String& FileName, int32_t ImageIndex, bool Save) {
  TMemoryStream copy;
  int32_t kept = 0;
  bool complete = false;
  {
    // The walk reads a byte or a block at a time. A count only walks forward, through
    // a buffer, so that a file of many frames is counted in few reads.
    TVXWideFileStream file(FileName, fmOpenRead | fmShareDenyWrite);
    std::optional<TVXBufferedReadStream> buffered;
    if (ImageIndex < 0) buffered.emplace(&file, false, 65536);
    TStream& in = buffered ? static_cast<TStream&>(*buffered) : file;
    uint8_t h[13];
    if (!VXReadExact(&in, h, 13) || std::memcmp(h, "GIF", 3) != 0) return 0;
    std::memcpy(h + 3, "89a", 3);
    copy.WriteBuffer(h, 13);
    if (h[10] & 0x80) {
      std::vector<uint8_t> table(3 * (size_t{1} << ((h[10] & 7) + 1)));
      const int64_t got = in.Read(table.data(), static_cast<int64_t>(table.size()));
      if (got > 0) copy.WriteBuffer(table.data(), got);
    }
    int32_t image = 0;
    // Where the last graphic control extension starts and ends in the copy.
    int64_t pendingGce = -1, pendingGceEnd = -1;
    for (;;) {
      const int b = ReadByte(&in);
      if (b < 0) {
        const uint8_t t = ';';
        copy.WriteBuffer(&t, 1);
        break;
      }
      const uint8_t tag = static_cast<uint8_t>(b);
      if (tag == ';') {
        copy.WriteBuffer(&tag, 1);
        complete = true;
        break;
      }
      if (tag == '!') {
        const int label = ReadByte(&in);
        if (label < 0) break;
        const int64_t at = copy.GetPosition();
        const uint8_t lb[2] = {tag, static_cast<uint8_t>(label)};
        copy.WriteBuffer(lb, 2);
        if (!CopySubBlocks(&in, copy)) break;
        if (label == 249) {
          pendingGce = at;
          pendingGceEnd = copy.GetPosition();
        }
        continue;
      }
      if (tag != ',') continue;
      uint8_t d[9] = {};
      if (!VXReadExact(&in, d, 9)) break;
      const int64_t tableBytes = (d[8] & 0x80) ? 3 * (int64_t{1} << ((d[8] & 7) + 1)) : 0;
      if (image == ImageIndex) {
        // The image and its graphic control extension are left out; other
        // extensions between the two (comments, application data) stay.
        if (pendingGce >= 0) {
          const std::vector<uint8_t> after(copy.Memory() + pendingGceEnd, copy.Memory() + copy.GetSize());
          copy.SetSize(pendingGce);
          copy.SetPosition(pendingGce);
          if (!after.empty()) copy.WriteBuffer(after.data(), static_cast<int64_t>(after.size()));
        }
        in.Seek(tableBytes, TSeekOrigin::soCurrent);
        ReadByte(&in);
        SkipSubBlocks(&in);
      } else {
        copy.WriteBuffer(&tag, 1);
        copy.WriteBuffer(d, 9);
        std::vector<uint8_t> rest(static_cast<size_t>(tableBytes) + 1);
        const int64_t got = in.Read(rest.data(), static_cast<int64_t>(rest.size()));
        if (got > 0) copy.WriteBuffer(rest.data(), got);
        ++kept;
        if (got < static_cast<int64_t>(rest.size()) || !CopySubBlocks(&in, copy)) break;
      }
      pendingGce = pendingGceEnd = -1;
      ++image;
    }
  }
  if (Save && complete) {
    TVXWideFileStream out(FileName, 0xFFFF);
    out.WriteBuffer(copy.Memory(), copy.GetSize());
  }
  return kept;
}
