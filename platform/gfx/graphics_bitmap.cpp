// TBitmap over a DIB section (pixel formats, scan lines, colour table, canvas,
// transparency, BMP streams), icons and cursors with the named-resource table,
// TMetafile as a type, and TPicture.
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "graphics.h"
#include "metafile.h"

namespace {

// pf15bit and pf16bit both take 16 bits; the surface's Is565 flag tells them apart. Formats not
// listed, pfDevice among them, count as 32 bits, so a device bitmap gets a 32-bit section.
int BitsOf(TPixelFormat f) {
  switch (f) {
    case TPixelFormat::pf1bit: return 1;
    case TPixelFormat::pf4bit: return 4;
    case TPixelFormat::pf8bit: return 8;
    case TPixelFormat::pf15bit:
    case TPixelFormat::pf16bit: return 16;
    case TPixelFormat::pf24bit: return 24;
    default: return 32;
  }
}

// The framework format of a surface's pixels.
TPixelFormat FormatOf(const TSurface& s) {
  switch (s.BitCount()) {
    case 1: return TPixelFormat::pf1bit;
    case 4: return TPixelFormat::pf4bit;
    case 8: return TPixelFormat::pf8bit;
    case 16: return s.Is565 ? TPixelFormat::pf16bit : TPixelFormat::pf15bit;
    case 24: return TPixelFormat::pf24bit;
    default: return TPixelFormat::pf32bit;
  }
}

// Little-endian field readers and writers for the BMP and ICO headers.
struct TLE {
  static void W16(std::vector<uint8_t>& v, uint32_t x) { v.push_back(uint8_t(x)); v.push_back(uint8_t(x >> 8)); }
  static void W32(std::vector<uint8_t>& v, uint32_t x) { W16(v, x & 0xFFFF); W16(v, x >> 16); }
  // The readers do no bounds checks, so a caller must test the buffer length first, as ReadDIB
  // does with n and hs.
  static uint32_t R16(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8); }
  static uint32_t R32(const uint8_t* p) { return R16(p) | (R16(p + 2) << 16); }
};

constexpr int64_t kMaxPixels = int64_t(1) << 28;  // 268 M pixels: far above any real picture

// A DIB (header, colour table, rows) read from memory into a surface; nullptr when malformed.
// Height is the full stored height (icons store twice the image height).
std::unique_ptr<TSurface> ReadDIB(const uint8_t* p, size_t n, size_t bitsOffset, bool haveOffset,
                                  int32_t& outWidth, int32_t& outHeight) {
  // 12 bytes is the smallest header accepted below, and the test also makes reading the size field
  // valid.
  if (n < 12) return nullptr;
  uint32_t hs = TLE::R32(p);
  int32_t w, h;
  int bpp;
  uint32_t comp = BI_RGB, used = 0;
  size_t entry = 4;
  // The 12-byte header has 16-bit sizes and three-byte colour entries. The longer headers have
  // 32-bit sizes and four-byte entries, hence the separate entry size.
  if (hs == 12) {
    w = int16_t(TLE::R16(p + 4));
    h = int16_t(TLE::R16(p + 6));
    bpp = int(TLE::R16(p + 10));
    entry = 3;
  } else if (hs >= 40 && hs <= n) {
    w = int32_t(TLE::R32(p + 4));
    h = int32_t(TLE::R32(p + 8));
    bpp = int(TLE::R16(p + 14));
    comp = TLE::R32(p + 16);
    used = TLE::R32(p + 32);
  } else {
    return nullptr;
  }
  // INT32_MIN is refused because negating it two lines below would overflow. A negative height
  // otherwise means that the rows are stored top row first.
  if (w <= 0 || h == 0 || h == INT32_MIN) return nullptr;
  bool topDown = h < 0;
  int32_t ah = topDown ? -h : h;
  // The product is taken in 64 bits, since two large 32-bit sides could overflow before the
  // comparison.
  if (int64_t(w) * ah > kMaxPixels) return nullptr;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return nullptr;
  if (comp != BI_RGB && comp != BI_BITFIELDS) return nullptr;
  if (comp == BI_BITFIELDS && bpp != 16 && bpp != 32) return nullptr;
  size_t pos = hs;
  uint32_t masks[3] = {0, 0, 0};
  if (comp == BI_BITFIELDS) {
    // With a 40-byte header the three masks follow it, so pos must step over 12 bytes to reach
    // what comes next. From 52 bytes on, the masks are part of the header at offset 40 and pos
    // already lies past them.
    if (hs == 40) {
      if (pos + 12 > n) return nullptr;
      for (int i = 0; i < 3; ++i) masks[i] = TLE::R32(p + pos + size_t(i) * 4);
      pos += 12;
    } else if (hs >= 52) {
      for (int i = 0; i < 3; ++i) masks[i] = TLE::R32(p + 40 + size_t(i) * 4);
    }
  } else if (bpp == 16) {
    masks[0] = 0x7C00; masks[1] = 0x03E0; masks[2] = 0x001F;
  } else if (bpp == 32) {
    masks[0] = 0xFF0000; masks[1] = 0xFF00; masks[2] = 0xFF;
  }
  std::vector<RGBQUAD> table;
  if (bpp <= 8) {
    // A count of zero, or one too large for the depth, means a full table. At 4 bits, used = 0
    // gives 16 entries and used = 10 gives 10.
    size_t count = (used == 0 || used > (1u << bpp)) ? (size_t(1) << bpp) : used;
    if (pos + count * entry > n) return nullptr;
    for (size_t i = 0; i < count; ++i) {
      const uint8_t* q = p + pos + i * entry;
      table.push_back(RGBQUAD{q[0], q[1], q[2], 0});
    }
    pos += count * entry;
  }
  // A BMP file states where its rows begin, and that wins over the computed position. Icons have
  // no such field, so their rows start straight after the header, masks and table.
  if (haveOffset) pos = bitsOffset;
  int64_t row = DIBRowBytes(w, bpp);
  // pos > n is tested first because n - pos is unsigned and would wrap. After this check the row
  // loop can read without further tests.
  if (pos > n || int64_t(n - pos) < row * ah) return nullptr;
  outWidth = w;
  outHeight = ah;
  // 16- and 32-bit images with other masks become 32-bit surfaces.
  bool plain16 = bpp == 16 && ((masks[0] == 0x7C00 && masks[1] == 0x03E0) || (masks[0] == 0xF800 && masks[1] == 0x07E0)) && masks[2] == 0x1F;
  bool plain32 = bpp == 32 && masks[0] == 0xFF0000 && masks[1] == 0xFF00 && masks[2] == 0xFF;
  // Surfaces hold 16-bit pixels as 555 or 565 and 32-bit pixels as 0xRRGGBB with a spare top byte.
  // Other mask layouts are widened to 32 bits and converted pixel by pixel below.
  int outBpp = (bpp == 16 && !plain16) || (bpp == 32 && !plain32) ? 32 : bpp;
  auto s = std::make_unique<TSurface>(w, ah, outBpp, true);
  if (outBpp == 16) s->Is565 = masks[0] == 0xF800;
  if (bpp <= 8) {
    // A short stored table is padded with zero entries to the full size of the depth, so each
    // possible pixel index has an entry.
    table.resize(size_t(1) << bpp);
    s->ColorTable = table;
    s->ColorTableChanged();
  }
  // Moves a masked field down to bit 0 and scales it to 0..255. With m = 0x7C00 and v = 0x4000, sh
  // is 10, the field is 16 of 31, and 16 * 255 / 31 gives 131. A zero mask must return early, as
  // the shift loop would find no set bit to stop at. The product is 64-bit because a wide mask
  // times 255 can exceed 32 bits.
  auto channel = [](uint32_t v, uint32_t m) -> uint8_t {
    if (m == 0) return 0;
    int sh = 0;
    while (!((m >> sh) & 1)) ++sh;
    uint32_t mm = m >> sh;
    uint64_t x = (v & m) >> sh;
    return uint8_t(x * 255 / mm);
  };
  for (int32_t y = 0; y < ah; ++y) {
    const uint8_t* src = p + pos + size_t(row) * size_t(y);  // stored row y
    // Surface row 0 is the top of the image. In a bottom-up picture of 3 rows, stored row 0
    // therefore lands in image row 2.
    int32_t dy = topDown ? y : ah - 1 - y;                    // image row
    // An unchanged depth means an unchanged pixel layout, so whole rows are copied. Otherwise each
    // pixel is rebuilt from its masks, with the top byte left at zero.
    if (outBpp == bpp) {
      std::memcpy(s->ScanLine(dy), src, size_t(std::min<int64_t>(row, s->RowSize())));
    } else {
      for (int32_t x = 0; x < w; ++x) {
        uint32_t v = bpp == 16 ? TLE::R16(src + x * 2) : TLE::R32(src + x * 4);
        uint32_t px = (uint32_t(channel(v, masks[0])) << 16) | (uint32_t(channel(v, masks[1])) << 8) | channel(v, masks[2]);
        s->SetRaw(x, dy, px);
      }
    }
  }
  return s;
}

}  // namespace

// ---------------------------------------------------------------------------
// TGraphic

void TGraphic::SetTransparent(bool v) {
  if (v == FTransparent) return;
  FTransparent = v;
  Changed(this);
}

// FModified is set before the handler runs, so a handler that looks at the graphic sees it as
// modified.
void TGraphic::Changed(TObject*) {
  FModified = true;
  if (OnChange) OnChange(this);
}

// The stream lives on the stack, so the file is closed on return and also when LoadFromStream
// throws.
void TGraphic::LoadFromFile(const String& FileName) {
  TFileStream s(FileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(&s);
}

void TGraphic::SaveToFile(const String& FileName) {
  TFileStream s(FileName, fmCreate);
  SaveToStream(&s);
}

// ---------------------------------------------------------------------------
// TBitmap

TBitmapCanvas::~TBitmapCanvas() { FreeContext(); }

// Selecting the bitmap into a memory DC makes canvas drawing land in the bitmap's own pixels. The
// DC's former bitmap is kept so that FreeContext can put it back.
void TBitmapCanvas::CreateHandle() {
  HDC dc = CreateCompatibleDC(nullptr);
  if (FBitmap->FHandle) FOldBitmap = static_cast<HBITMAP>(SelectObject(dc, FBitmap->FHandle));
  SetHandle(dc);
}

// Undoes CreateHandle: the canvas lets go of the DC, the former bitmap is selected back, then the
// DC is deleted. A second call finds no handle and returns, so both the bitmap and the canvas
// destructor may call it.
void TBitmapCanvas::FreeContext() {
  HDC dc = FHandle;
  if (!dc) return;
  SetHandle(nullptr);
  if (FOldBitmap) SelectObject(dc, FOldBitmap);
  FOldBitmap = nullptr;
  DeleteDC(dc);
}

TBitmap::TBitmap() = default;

TBitmap::~TBitmap() {
  // The canvas DC has the bitmap selected, and GDI does not delete a bitmap that is selected into
  // a DC. Hence the canvas is detached before DeleteObject, here and wherever FHandle is replaced.
  DetachCanvas();
  if (FHandle) DeleteObject(FHandle);
  if (FPalette) DeleteObject(FPalette);
}

// Drops the DC but keeps the canvas object, so a pointer obtained from GetCanvas survives a change
// of handle.
void TBitmap::DetachCanvas() {
  if (FCanvas) FCanvas->FreeContext();
}

// The surface belongs to the bitmap handle and goes with it. Fetch it again after a call that
// replaces FHandle, such as Recreate.
TSurface* TBitmap::GetSurface() const { return FHandle ? GetBitmapSurface(FHandle) : nullptr; }

int32_t TBitmap::RowSize() const {
  TSurface* s = GetSurface();
  return s ? s->RowSize() : 0;
}

// Builds and fills the new section first and frees the old one afterwards. A throw for a bad size
// or lack of memory thus leaves the bitmap as it was, and with Keep the old pixels are still there
// to copy. Callers report the change themselves, because Recreate does not call Changed.
void TBitmap::Recreate(int32_t W, int32_t H, TPixelFormat F, bool Keep) {
  if (W < 0 || H < 0) throw EInvalidGraphic("Invalid bitmap size");
  if (int64_t(W) * H > kMaxPixels) throw EOutOfMemory("Bitmap too large");
  TSurface* old = GetSurface();
  HBITMAP nb = nullptr;
  if (W > 0 && H > 0) {
    BITMAPINFO bi;
    bi.bmiHeader.biWidth = W;
    bi.bmiHeader.biHeight = H;
    bi.bmiHeader.biBitCount = WORD(BitsOf(F));
    if (F == TPixelFormat::pf16bit) {
      bi.bmiHeader.biCompression = BI_BITFIELDS;
      // In a bitfields header the colour slots carry the channel masks. RGBQUAD lies in memory as
      // blue, green, red, reserved, so {0x00, 0xF8, 0, 0} reads as the little-endian value 0xF800,
      // the red mask; the others give 0x07E0 and 0x001F.
      bi.bmiColors = {RGBQUAD{0x00, 0xF8, 0x00, 0}, RGBQUAD{0xE0, 0x07, 0, 0}, RGBQUAD{0x1F, 0, 0, 0}};
    }
    if (BitsOf(F) <= 8) {
      // Same depth: keep the colour table; otherwise the default table of the depth.
      if (old && old->BitCount() == BitsOf(F)) bi.bmiColors = old->ColorTable;
      else {
        // A throwaway 1x1 surface of the wanted depth serves as the source of the default table.
        TSurface def(1, 1, BitsOf(F));
        bi.bmiColors = def.ColorTable;
      }
    }
    void* bits = nullptr;
    nb = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!nb) throw EOutOfMemory("Out of memory for a bitmap");
    TSurface* ns = GetBitmapSurface(nb);
    if (Keep && old) {
      // The overlap of both sizes is copied, anchored at the top left: going from 100x50 to 80x60
      // keeps 80x50 pixels.
      int cw = std::min(W, old->Width()), ch = std::min(H, old->Height());
      // Raw values carry over only when they mean the same on both sides: equal depth, equal 555
      // or 565 layout and, up to 8 bits, equal colour tables. Otherwise each pixel goes through
      // its colour, for example from an 8-bit index by way of the table to a 24-bit value.
      bool same = old->BitCount() == ns->BitCount() && old->Is565 == ns->Is565 &&
                  (ns->BitCount() > 8 || old->ColorTable == ns->ColorTable);
      for (int y = 0; y < ch; ++y) {
        // Below 8 bits several pixels share a byte, so a width of cw need not end on a byte
        // boundary and those depths go pixel by pixel.
        if (same && ns->BitCount() >= 8) {
          std::memcpy(ns->ScanLine(y), old->ScanLine(y), size_t(cw) * size_t(ns->BitCount() / 8));
        } else {
          for (int x = 0; x < cw; ++x) {
            uint32_t raw = old->GetRaw(x, y);
            ns->SetRaw(x, y, same ? raw : ns->RawFromColor(old->ColorFromRaw(raw)));
          }
        }
      }
    }
  }
  DetachCanvas();
  // The cached palette was made over the old surface, so it is dropped with it; GetPalette makes a
  // new one on demand.
  if (FPalette) { DeleteObject(FPalette); FPalette = nullptr; }
  if (FHandle) DeleteObject(FHandle);
  FHandle = nb;
  FWidth = nb ? W : 0;
  FHeight = nb ? H : 0;
  // An empty bitmap keeps the asked size of one side (the framework sets one at a time).
  if (!nb) { FWidth = W; FHeight = H; }
  FPixelFormat = F;
}

// The old pixels are kept where they still fit, and setting the present size again raises no
// change event.
void TBitmap::SetSize(int32_t W, int32_t H) {
  if (W == FWidth && H == FHeight) return;
  Recreate(W, H, FPixelFormat, true);
  Changed(this);
}

void TBitmap::SetPixelFormat(TPixelFormat v) {
  if (v == FPixelFormat) return;
  if (v == TPixelFormat::pfCustom) throw EInvalidGraphic("Invalid pixel format");
  // On an empty bitmap this just records the format, which a later SetSize then uses.
  Recreate(FWidth, FHeight, v, true);
  Changed(this);
}

void TBitmap::SetMonochrome(bool v) {
  if (v == GetMonochrome()) return;
  SetPixelFormat(v ? TPixelFormat::pf1bit : TPixelFormat::pfDevice);
}

// The pointer leads straight into the pixels of the current section. It is valid until the handle
// is replaced, for example by a change of size or format.
uint8_t* TBitmap::ScanLine(int32_t Row) {
  TSurface* s = GetSurface();
  if (!s || Row < 0 || Row >= s->Height()) throw EInvalidGraphic("Scan line index out of range");
  return s->ScanLine(Row);
}

// The canvas is made on first use and then kept, so repeated calls return the same object.
TCanvas* TBitmap::GetCanvas() {
  if (!FCanvas) FCanvas = std::make_unique<TBitmapCanvas>(this);
  return FCanvas.get();
}

HBITMAP TBitmap::GetHandle() { return FHandle; }

// Takes ownership of v: the bitmap deletes it later. Size and format are read back from the new
// surface, while a null handle gives size 0x0 and leaves the pixel format as it was.
void TBitmap::SetHandle(HBITMAP v) {
  if (v == FHandle) return;
  DetachCanvas();
  if (FPalette) { DeleteObject(FPalette); FPalette = nullptr; }
  if (FHandle) DeleteObject(FHandle);
  FHandle = v;
  TSurface* s = GetSurface();
  FWidth = s ? s->Width() : 0;
  FHeight = s ? s->Height() : 0;
  if (s) FPixelFormat = FormatOf(*s);
  Changed(this);
}

// Passes ownership to the caller and leaves this bitmap empty. The canvas is detached first so
// that the handle goes out unselected and can be used in another DC. No change event is raised.
HBITMAP TBitmap::ReleaseHandle() {
  DetachCanvas();
  if (FPalette) { DeleteObject(FPalette); FPalette = nullptr; }
  HBITMAP h = FHandle;
  FHandle = nullptr;
  FWidth = FHeight = 0;
  return h;
}

// Returns a copy, so edits take effect through SetColorTable. Depths above 8 bits give an empty
// vector, which CreateMappedBitmap uses to recognise that there is nothing to map.
std::vector<RGBQUAD> TBitmap::GetColorTable() const {
  TSurface* s = GetSurface();
  return (s && s->BitCount() <= 8) ? s->ColorTable : std::vector<RGBQUAD>{};
}

void TBitmap::SetColorTable(const std::vector<RGBQUAD>& Table) {
  TSurface* s = GetSurface();
  if (!s || s->BitCount() > 8) return;
  size_t cap = size_t(1) << s->BitCount();
  // The table keeps the full size of the depth. Surplus entries in Table are ignored, and a
  // shorter Table replaces just the leading ones: 4 entries on an 8-bit bitmap leave entries 4 to
  // 255 alone.
  s->ColorTable.resize(cap);
  for (size_t i = 0; i < cap && i < Table.size(); ++i) s->ColorTable[i] = Table[i];
  // The surface has to be told after its table is edited directly; the other places that assign
  // ColorTable do the same.
  s->ColorTableChanged();
  Changed(this);
}

// The palette is cached and stays the property of the bitmap, so callers must not delete it.
HPALETTE TBitmap::GetPalette() {
  if (!FPalette) FPalette = CreatePaletteOverSurface(GetSurface());
  return FPalette;
}

void TBitmap::SetPalette(HPALETTE v) {
  // The handle that GetPalette returned must stop here, since going on would delete it while
  // FPalette still refers to it.
  if (!v || v == FPalette) return;
  // The first call, with no buffer, just asks for the number of entries; the second fills a vector
  // of that size.
  UINT n = GetPaletteEntries(v, 0, 0, nullptr);
  std::vector<PALETTEENTRY> e(n);
  if (n) GetPaletteEntries(v, 0, n, e.data());
  std::vector<RGBQUAD> t;
  for (auto& q : e) t.push_back(RGBQUAD{q.peBlue, q.peGreen, q.peRed, 0});
  // The bitmap takes over the handle, as the framework does.
  DeleteObject(v);
  // Only the colours are kept, not the handle, which is gone by now. They go into the colour
  // table, so a bitmap deeper than 8 bits stays unchanged.
  if (!t.empty()) SetColorTable(t);
}

TColor TBitmap::GetTransparentColor() {
  // In automatic mode the colour is worked out from the pixels at each call, so drawing on the
  // bitmap can change the answer. A monochrome bitmap answers white without looking at its pixels.
  if (FTransparentColor == clDefault || FTransparentMode == TTransparentMode::tmAuto) {
    if (GetMonochrome()) return clWhite;
    TSurface* s = GetSurface();
    if (!s) return clDefault;
    // The bottom-left pixel stands for the transparent colour.
    return TColor(s->ColorFromRaw(s->GetRaw(0, s->Height() - 1)));
  }
  return FTransparentColor;
}

void TBitmap::SetTransparentColor(TColor v) {
  if (v == FTransparentColor) return;
  FTransparentColor = v;
  // Colour and mode move together: clDefault selects automatic mode, and another colour selects
  // fixed mode.
  FTransparentMode = v == clDefault ? TTransparentMode::tmAuto : TTransparentMode::tmFixed;
  Changed(this);
}

// The mode is set through SetTransparentColor. Choosing the fixed mode freezes the colour that
// automatic mode yields at this moment, so later drawing no longer alters it.
void TBitmap::SetTransparentMode(TTransparentMode v) {
  if (v == FTransparentMode) return;
  if (v == TTransparentMode::tmAuto) SetTransparentColor(clDefault);
  else SetTransparentColor(GetTransparentColor());
}

void TBitmap::Assign(TPersistent* Source) {
  if (Source == this) return;
  if (!Source) {
    DetachCanvas();
    if (FPalette) { DeleteObject(FPalette); FPalette = nullptr; }
    if (FHandle) DeleteObject(FHandle);
    FHandle = nullptr;
    FWidth = FHeight = 0;
    Changed(this);
    return;
  }
  if (auto* b = dynamic_cast<TBitmap*>(Source)) {
    FPixelFormat = b->FPixelFormat;
    TSurface* src = b->GetSurface();
    // The source is a different object by now, so its surface stays valid while this bitmap's own
    // handle is dropped.
    DetachCanvas();
    if (FPalette) { DeleteObject(FPalette); FPalette = nullptr; }
    if (FHandle) DeleteObject(FHandle);
    FHandle = nullptr;
    FWidth = FHeight = 0;
    Recreate(b->FWidth, b->FHeight, b->FPixelFormat, false);
    TSurface* dst = GetSurface();
    if (src && dst) {
      // Recreate gave the new surface a default table. The source's table must replace it, or the
      // copied indexes would show other colours.
      dst->ColorTable = src->ColorTable;
      dst->ColorTableChanged();
      for (int y = 0; y < src->Height(); ++y) std::memcpy(dst->ScanLine(y), src->ScanLine(y), size_t(src->RowSize()));
    }
    FTransparent = b->FTransparent;
    FTransparentColor = b->FTransparentColor;
    FTransparentMode = b->FTransparentMode;
    Changed(this);
    return;
  }
  if (auto* g = dynamic_cast<TGraphic*>(Source)) {
    // Other graphics are drawn onto a fresh bitmap of their size.
    Recreate(g->GetWidth(), g->GetHeight(), TPixelFormat::pf32bit, false);
    if (!GetEmpty()) {
      // The white fill shows through wherever the graphic leaves the background alone, such as the
      // masked-out parts of an icon.
      GetCanvas()->GetBrush()->SetColor(clWhite);
      GetCanvas()->FillRect(Rect(0, 0, FWidth, FHeight));
      GetCanvas()->Draw(0, 0, g);
    }
    Changed(this);
    return;
  }
  TGraphic::Assign(Source);
}

// The whole bitmap is stretched to fill R. The canvas copy mode applies just to the opaque case,
// as TransparentBlt takes a colour key instead of a raster operation.
void TBitmap::Draw(TCanvas* ACanvas, const TRect& R) {
  if (!ACanvas || GetEmpty()) return;
  HDC dst = ACanvas->GetHandle();
  HDC src = GetCanvas()->GetHandle();
  // When shrinking, BLACKONWHITE favours black pixels, so thin black lines in a monochrome picture
  // survive. COLORONCOLOR drops rows and columns without mixing colours. The old mode is put back
  // at the end because the DC belongs to the caller.
  int mode = SetStretchBltMode(dst, GetMonochrome() ? BLACKONWHITE : COLORONCOLOR);
  if (GetTransparent()) {
    TransparentBlt(dst, R.Left, R.Top, R.Right - R.Left, R.Bottom - R.Top, src, 0, 0, FWidth, FHeight,
                   ColorToColorRef(GetTransparentColor()));
  } else {
    StretchBlt(dst, R.Left, R.Top, R.Right - R.Left, R.Bottom - R.Top, src, 0, 0, FWidth, FHeight,
               DWORD(ACanvas->GetCopyMode()));
  }
  SetStretchBltMode(dst, mode);
}

void TBitmap::LoadFromStream(TStream* Stream) {
  // Reads from the current position to the end of the stream, so the image has to be the last
  // thing in it. The least size is the 14-byte file header plus the smallest DIB header.
  int64_t avail = Stream->GetSize() - Stream->GetPosition();
  if (avail < 14 + 12 || avail > (int64_t(1) << 31)) throw EInvalidGraphic("Bitmap image is not valid");
  std::vector<uint8_t> data(static_cast<size_t>(avail));
  Stream->ReadBuffer(data.data(), avail);
  if (data[0] != 'B' || data[1] != 'M') throw EInvalidGraphic("Bitmap image is not valid");
  uint32_t off = TLE::R32(&data[10]);
  if (off < 14 || off > data.size()) throw EInvalidGraphic("Bitmap image is not valid");
  int32_t w = 0, h = 0;
  // The file counts the pixel offset from its own start, while ReadDIB counts from the DIB header
  // 14 bytes later: a stored 54 becomes 40.
  auto s = ReadDIB(&data[14], data.size() - 14, off - 14, true, w, h);
  if (!s) throw EInvalidGraphic("Bitmap image is not valid");
  const TPixelFormat f = FormatOf(*s);
  // Parsing is complete here, so a malformed stream has thrown before the present picture is
  // touched.
  DetachCanvas();
  if (FPalette) { DeleteObject(FPalette); FPalette = nullptr; }
  if (FHandle) DeleteObject(FHandle);
  FHandle = nullptr;
  Recreate(w, h, f, false);
  TSurface* d = GetSurface();
  d->ColorTable = s->ColorTable;
  d->ColorTableChanged();
  for (int y = 0; y < h; ++y) std::memcpy(d->ScanLine(y), s->ScanLine(y), size_t(d->RowSize()));
  Changed(this);
}

// Writes the file header, a 40-byte info header, masks or colour table if needed, then the rows.
// An empty bitmap yields a bare 54-byte header with both sides 0.
void TBitmap::SaveToStream(TStream* Stream) {
  TSurface* s = GetSurface();
  std::vector<uint8_t> h;
  int bpp = s ? s->BitCount() : 32;
  int w = s ? s->Width() : 0, ht = s ? s->Height() : 0;
  size_t colors = (s && bpp <= 8) ? (size_t(1) << bpp) : 0;
  // For 16-bit pixels without masks BI_RGB means 555, so a 565 surface has to spell out its three
  // masks, which take 12 more bytes.
  bool fields = bpp == 16 && s && s->Is565;
  // This is also the offset of the first pixel row. An 8-bit bitmap gives 14 + 40 + 256 * 4 =
  // 1078, a 24-bit one 54.
  uint32_t headerBytes = 14 + 40 + uint32_t(colors * 4) + (fields ? 12 : 0);
  uint32_t image = s ? uint32_t(s->RowSize()) * uint32_t(ht) : 0;
  h.push_back('B');
  h.push_back('M');
  TLE::W32(h, headerBytes + image);
  TLE::W32(h, 0);
  TLE::W32(h, headerBytes);
  TLE::W32(h, 40);
  TLE::W32(h, uint32_t(w));
  TLE::W32(h, uint32_t(ht));
  TLE::W16(h, 1);
  TLE::W16(h, uint32_t(bpp));
  TLE::W32(h, fields ? BI_BITFIELDS : BI_RGB);
  TLE::W32(h, image);
  TLE::W32(h, 3780);  // 96 dpi in pixels per metre
  TLE::W32(h, 3780);
  TLE::W32(h, uint32_t(colors));
  TLE::W32(h, 0);
  if (fields) { TLE::W32(h, 0xF800); TLE::W32(h, 0x07E0); TLE::W32(h, 0x001F); }
  for (size_t i = 0; i < colors; ++i) {
    RGBQUAD q = i < s->ColorTable.size() ? s->ColorTable[i] : RGBQUAD{};
    h.push_back(q.rgbBlue); h.push_back(q.rgbGreen); h.push_back(q.rgbRed); h.push_back(0);
  }
  Stream->WriteBuffer(h.data(), int64_t(h.size()));
  // Rows bottom-up, as stored in memory.
  for (int y = ht - 1; y >= 0; --y) Stream->WriteBuffer(s->ScanLine(y), s->RowSize());
}

// ---------------------------------------------------------------------------
// Icons and cursors

HICON CreateIconFromBitmaps(HBITMAP Color, HBITMAP Mask, bool IsIcon, TPoint HotSpot) {
  TSurface* c = GetBitmapSurface(Color);
  TSurface* m = GetBitmapSurface(Mask);
  if (!c && !m) return nullptr;
  int w = c ? c->Width() : m->Width(), h = c ? c->Height() : m->Height();
  auto* icon = new TIconImage;
  icon->IsIcon = IsIcon;
  icon->HotSpot = HotSpot;
  // An icon here consists of a 32-bit colour surface and a 1-bit mask of equal size. CopyIcon,
  // GetIconInfo and DrawIconEx dereference both, so neither may be left null.
  icon->Color = std::make_unique<TSurface>(w, h, 32, false);
  icon->Mask = std::make_unique<TSurface>(w, h, 1, false);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (c) {
        uint32_t raw = c->GetRaw(x, y);
        uint32_t v = c->BitCount() == 32 ? raw : c->RawFromColor(0), px = 0;
        if (c->BitCount() == 32) px = v;
        else {
          COLORREF cc = c->ColorFromRaw(raw);
          px = (uint32_t(GetRValue(cc)) << 16) | (uint32_t(GetGValue(cc)) << 8) | GetBValue(cc);
        }
        icon->Color->SetRaw(x, y, px);
        // One 32-bit pixel with a non-zero top byte is enough to make the whole icon count as
        // having alpha, which makes DrawIconEx blend it and skip the mask.
        if (c->BitCount() == 32 && (px >> 24) != 0) icon->HasAlpha = true;
      }
      // The mask bitmap may be smaller than the colour one; pixels outside it keep the value the
      // new surface started with.
      if (m && x < m->Width() && y < m->Height()) icon->Mask->SetRaw(x, y, m->GetRaw(x, y) & 1);
    }
  return icon;
}

// A deep copy: both surfaces are duplicated, so the two handles can be destroyed independently.
HICON CopyIcon(HICON Icon) {
  if (!Icon) return nullptr;
  auto* n = new TIconImage;
  n->IsIcon = Icon->IsIcon;
  n->HotSpot = Icon->HotSpot;
  n->HasAlpha = Icon->HasAlpha;
  for (auto [from, to] : {std::pair{&Icon->Color, &n->Color}, std::pair{&Icon->Mask, &n->Mask}}) {
    const TSurface& s = **from;
    *to = std::make_unique<TSurface>(s.Width(), s.Height(), s.BitCount(), false);
    for (int y = 0; y < s.Height(); ++y) std::memcpy((*to)->ScanLine(y), s.ScanLine(y), size_t(s.RowSize()));
  }
  return n;
}

// The two bitmaps put into Info are new copies that the caller must delete. A negative hot spot is
// reported as 0 because the fields are unsigned.
bool GetIconInfo(HICON Icon, ICONINFO* Info) {
  if (!Icon || !Info) return false;
  *Info = ICONINFO{};
  Info->fIcon = Icon->IsIcon;
  Info->xHotspot = DWORD(std::max(0, Icon->HotSpot.X));
  Info->yHotspot = DWORD(std::max(0, Icon->HotSpot.Y));
  auto copy = [](const TSurface& s) {
    HBITMAP b = CreateBitmap(s.Width(), s.Height(), 1, UINT(s.BitCount()), nullptr);
    TSurface* d = GetBitmapSurface(b);
    // Rows of the two surfaces may be padded differently, so the shorter row length limits the
    // copy.
    for (int y = 0; d && y < s.Height(); ++y) std::memcpy(d->ScanLine(y), s.ScanLine(y), size_t(std::min(s.RowSize(), d->RowSize())));
    return b;
  };
  Info->hbmColor = copy(*Icon->Color);
  Info->hbmMask = copy(*Icon->Mask);
  return Info->hbmColor && Info->hbmMask;
}

// Deleting null does nothing, so TIcon can pass an empty handle; the result is then false.
bool DestroyIcon(HICON Icon) {
  delete Icon;
  return Icon != nullptr;
}

bool DrawIconEx(HDC DC, int X, int Y, HICON Icon, int W, int H, UINT, HBRUSH, UINT Flags) {
  if (!Icon || !GetDCSurface(DC)) return false;
  int iw = Icon->Color->Width(), ih = Icon->Color->Height();
  // A zero width or height stands for the icon's own size in that direction.
  if (W == 0) W = iw;
  if (H == 0) H = ih;
  HBITMAP cb = CreateBitmapOverSurface(Icon->Color.get());
  HBITMAP mb = CreateBitmapOverSurface(Icon->Mask.get());
  HDC cdc = CreateCompatibleDC(nullptr), mdc = CreateCompatibleDC(nullptr);
  HGDIOBJ oc = SelectObject(cdc, cb), om = SelectObject(mdc, mb);
  int mode = SetStretchBltMode(DC, COLORONCOLOR);
  if (Icon->HasAlpha && (Flags & DI_IMAGE)) {
    // Straight alpha from the file becomes premultiplied for the blend.
    TSurface pm(iw, ih, 32, false);
    for (int y = 0; y < ih; ++y)
      for (int x = 0; x < iw; ++x) pm.SetRaw(x, y, PremultiplyARGB(Icon->Color->GetRaw(x, y)));
    HBITMAP pb = CreateBitmapOverSurface(&pm);
    HDC pdc = CreateCompatibleDC(nullptr);
    HGDIOBJ op = SelectObject(pdc, pb);
    BLENDFUNCTION bf;
    bf.AlphaFormat = AC_SRC_ALPHA;
    AlphaBlend(DC, X, Y, W, H, pdc, 0, 0, iw, ih, bf);
    SelectObject(pdc, op);
    DeleteDC(pdc);
    DeleteObject(pb);
  } else {
    // These colours decide how the 1-bit mask expands: 0 becomes black, 1 becomes white. ANDing
    // then clears the target where the mask is 0 and keeps it where it is 1.
    COLORREF tc = SetTextColor(DC, 0), bk = SetBkColor(DC, 0xFFFFFF);
    if (Flags & DI_MASK) StretchBlt(DC, X, Y, W, H, mdc, 0, 0, iw, ih, SRCAND);
    // After the mask step XOR puts the image in place. Over 0x336699, mask 0 and colour 0xFF0000
    // give 0xFF0000, while mask 1 and colour 0 leave 0x336699. Without the mask step the image is
    // simply copied.
    if (Flags & DI_IMAGE) StretchBlt(DC, X, Y, W, H, cdc, 0, 0, iw, ih, (Flags & DI_MASK) ? SRCINVERT : SRCCOPY);
    SetTextColor(DC, tc);
    SetBkColor(DC, bk);
  }
  SetStretchBltMode(DC, mode);
  // The bitmaps are deselected before the DCs and then the bitmaps themselves are deleted, the
  // order that GDI needs.
  SelectObject(cdc, oc);
  SelectObject(mdc, om);
  DeleteDC(cdc);
  DeleteDC(mdc);
  DeleteObject(cb);
  DeleteObject(mb);
  return true;
}

namespace {

// Lock and table are function-local statics, created on first use, so resources can be registered
// from static initialisers elsewhere regardless of their order.
std::mutex& ResourceLock() {
  static std::mutex m;
  return m;
}
std::map<String, std::vector<uint8_t>>& Resources() {
  static std::map<String, std::vector<uint8_t>> r;
  return r;
}

// The first image of an ICO or CUR file in memory.
HICON ReadIconFile(const uint8_t* p, size_t n, bool wantCursor) {
  // 6 bytes of directory header plus one 16-byte entry are the least that can be read. Type 1 is
  // an icon, type 2 a cursor.
  if (n < 6 + 16) return nullptr;
  uint32_t type = TLE::R16(p + 2), count = TLE::R16(p + 4);
  if (TLE::R16(p) != 0 || (type != 1 && type != 2) || count == 0 || 6 + size_t(count) * 16 > n) return nullptr;
  const uint8_t* e = p + 6;
  uint32_t size = TLE::R32(e + 8), off = TLE::R32(e + 12);
  // Written as size > n - off, after off is known to be below n, so that two large 32-bit values
  // cannot wrap in a sum.
  if (off >= n || size > n - off) return nullptr;
  if (size < 40) return nullptr;
  // The header gives twice the image height (colour rows, then the mask rows); the
  // colour part is read as an image of half that height.
  std::vector<uint8_t> dibBytes(p + off, p + off + size);
  int32_t storedH = int32_t(TLE::R32(&dibBytes[8]));
  if (storedH < 2 || storedH > 65536) return nullptr;
  int h = storedH / 2;
  // The halved height is written back, little-endian, into the private copy: a 32x32 icon stores
  // 64 and ReadDIB then sees 32. The original bytes at p stay as they were.
  for (int i = 0; i < 4; ++i) dibBytes[8 + size_t(i)] = uint8_t(uint32_t(h) >> (8 * i));
  int32_t w = 0, hh = 0;
  auto dib = ReadDIB(dibBytes.data(), dibBytes.size(), 0, false, w, hh);
  if (!dib || hh != h) return nullptr;
  uint32_t hs = TLE::R32(p + off);
  int bpp = int(TLE::R16(p + off + 14));
  uint32_t used = hs >= 40 ? TLE::R32(p + off + 32) : 0;
  // Must count colours by the same rule as ReadDIB, as the position of the mask is computed from
  // it.
  size_t colors = bpp <= 8 ? ((used == 0 || used > (1u << bpp)) ? (size_t(1) << bpp) : used) : 0;
  auto* icon = new TIconImage;
  icon->IsIcon = !wantCursor && type == 1;
  // In a cursor file these two entry fields hold the hot spot; in an icon file they mean something
  // else, so they are read for type 2 alone.
  if (type == 2) icon->HotSpot = TPoint{int32_t(TLE::R16(e + 4)), int32_t(TLE::R16(e + 6))};
  icon->Color = std::make_unique<TSurface>(w, h, 32, false);
  icon->Mask = std::make_unique<TSurface>(w, h, 1, false);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint32_t raw = dib->GetRaw(x, y);
      uint32_t px;
      if (dib->BitCount() == 32) px = raw;
      else {
        COLORREF c = dib->ColorFromRaw(raw);
        px = (uint32_t(GetRValue(c)) << 16) | (uint32_t(GetGValue(c)) << 8) | GetBValue(c);
      }
      if ((px >> 24) != 0) icon->HasAlpha = true;
      icon->Color->SetRaw(x, y, px);
    }
  // The AND mask follows the colour rows.
  size_t colorRow = size_t(DIBRowBytes(w, bpp));
  size_t maskRow = size_t(DIBRowBytes(w, 1));
  // Header, table and colour rows come before the mask. A 32x32 icon at 4 bits with a 40-byte
  // header has 40 + 64 + 16 * 32 = 616 bytes ahead of it.
  size_t maskStart = off + hs + colors * 4 + colorRow * size_t(h);
  // If the data ends before the full mask, the icon is still accepted and its mask stays as newly
  // created.
  if (maskStart + maskRow * size_t(h) <= n) {
    for (int y = 0; y < h; ++y) {
      const uint8_t* r = p + maskStart + maskRow * size_t(h - 1 - y);
      // The leftmost pixel is the top bit of its byte: x = 10 reads byte 1, shifted right by 5.
      for (int x = 0; x < w; ++x) icon->Mask->SetRaw(x, y, (r[x >> 3] >> (7 - (x & 7))) & 1);
    }
  }
  return icon;
}

}  // namespace

void RegisterResource(const String& Name, std::vector<uint8_t> Data) {
  std::lock_guard<std::mutex> g(ResourceLock());
  // Names are stored in upper case and looked up the same way, so case does not matter.
  // Registering a name again replaces its data.
  Resources()[UpperCase(Name)] = std::move(Data);
}

// The pointer leads into the map, whose nodes do not move when other names are added. The lock
// covers just the lookup, so data in use must not be registered anew under the same name.
const std::vector<uint8_t>* FindResource(const String& Name) {
  std::lock_guard<std::mutex> g(ResourceLock());
  auto it = Resources().find(UpperCase(Name));
  return it == Resources().end() ? nullptr : &it->second;
}

HCURSOR LoadCursorFromResource(const String& Name) {
  const std::vector<uint8_t>* d = FindResource(Name);
  return d ? ReadIconFile(d->data(), d->size(), true) : nullptr;
}

HICON LoadIconFromResource(const String& Name) {
  const std::vector<uint8_t>* d = FindResource(Name);
  return d ? ReadIconFile(d->data(), d->size(), false) : nullptr;
}

void TBitmap::LoadFromResourceName(const String& Name) {
  const std::vector<uint8_t>* d = FindResource(Name);
  if (!d) throw EInvalidGraphic("Resource " + Name + " not found");
  TMemoryStream s;
  s.WriteBuffer(d->data(), int64_t(d->size()));
  // LoadFromStream reads from the current position, which is at the end after writing. The
  // resource has to be a complete BMP file, including its "BM" header.
  s.SetPosition(0);
  LoadFromStream(&s);
}

// Recolours through the colour table, so the pixels are not visited. Bitmaps deeper than 8 bits
// have no table and come back unmapped. The caller owns the result.
HBITMAP CreateMappedBitmap(const String& Name, const std::vector<TColorMap>& Map) {
  if (!FindResource(Name)) return nullptr;
  TBitmap b;
  b.LoadFromResourceName(Name);
  std::vector<RGBQUAD> table = b.GetColorTable();
  for (RGBQUAD& q : table) {
    const COLORREF c = RGB(q.rgbRed, q.rgbGreen, q.rgbBlue);
    for (const TColorMap& m : Map)
      if ((m.From & 0xFFFFFF) == c) {
        q = RGBQUAD{GetBValue(m.To), GetGValue(m.To), GetRValue(m.To), 0};
        // The first matching entry wins, and a replaced colour is not mapped again: with A to B
        // and B to C, an entry A ends up as B.
        break;
      }
  }
  if (!table.empty()) b.SetColorTable(table);
  // Released rather than returned by value of the handle, because the destructor of b would
  // otherwise delete the bitmap.
  return b.ReleaseHandle();
}

TIcon::TIcon() = default;
TIcon::~TIcon() { DestroyIcon(FHandle); }

int32_t TIcon::GetWidth() const { return FHandle ? FHandle->Color->Width() : 0; }
int32_t TIcon::GetHeight() const { return FHandle ? FHandle->Color->Height() : 0; }

// Takes ownership of v and destroys the former icon, so the caller must not destroy v afterwards.
void TIcon::SetHandle(HICON v) {
  if (v == FHandle) return;
  DestroyIcon(FHandle);
  FHandle = v;
  Changed(this);
}

// Ownership passes to the caller and the icon becomes empty, without a change event.
HICON TIcon::ReleaseHandle() {
  HICON h = FHandle;
  FHandle = nullptr;
  return h;
}

void TIcon::Assign(TPersistent* Source) {
  if (Source == this) return;
  if (!Source) { SetHandle(nullptr); return; }
  // The icon is copied because each TIcon destroys its own handle; a shared one would be destroyed
  // twice.
  if (auto* i = dynamic_cast<TIcon*>(Source)) { SetHandle(CopyIcon(i->FHandle)); return; }
  TGraphic::Assign(Source);
}

void TIcon::LoadFromStream(TStream* Stream) {
  int64_t avail = Stream->GetSize() - Stream->GetPosition();
  if (avail < 22 || avail > (int64_t(1) << 28)) throw EInvalidGraphic("Icon image is not valid");
  std::vector<uint8_t> d(static_cast<size_t>(avail));
  Stream->ReadBuffer(d.data(), avail);
  HICON h = ReadIconFile(d.data(), d.size(), false);
  if (!h) throw EInvalidGraphic("Icon image is not valid");
  // The present icon is replaced only after the data has parsed, so a bad stream leaves it in
  // place.
  SetHandle(h);
}

void TIcon::SaveToStream(TStream* Stream) {
  if (!FHandle) throw EInvalidGraphic("Icon image is empty");
  const TSurface& c = *FHandle->Color;
  const TSurface& m = *FHandle->Mask;
  int w = c.Width(), h = c.Height();
  uint32_t colorRow = uint32_t(w) * 4, maskRow = uint32_t(DIBRowBytes(w, 1));
  // For 32x32 this is 40 + 128 * 32 + 4 * 32 = 4264 bytes: header, 32-bit colour rows, then mask
  // rows padded to four bytes.
  uint32_t dibSize = 40 + colorRow * uint32_t(h) + maskRow * uint32_t(h);
  std::vector<uint8_t> o;
  TLE::W16(o, 0); TLE::W16(o, 1); TLE::W16(o, 1);
  // The directory entry has one byte per side, where 0 stands for 256; the full size follows in
  // the info header.
  o.push_back(uint8_t(w >= 256 ? 0 : w)); o.push_back(uint8_t(h >= 256 ? 0 : h)); o.push_back(0); o.push_back(0);
  // The image starts at offset 22, right after the 6-byte header and the single 16-byte entry.
  TLE::W16(o, 1); TLE::W16(o, 32); TLE::W32(o, dibSize); TLE::W32(o, 22);
  // The height is doubled to cover colour and mask rows, which ReadIconFile halves again on
  // loading.
  TLE::W32(o, 40); TLE::W32(o, uint32_t(w)); TLE::W32(o, uint32_t(h * 2)); TLE::W16(o, 1); TLE::W16(o, 32);
  TLE::W32(o, 0); TLE::W32(o, colorRow * uint32_t(h) + maskRow * uint32_t(h));
  TLE::W32(o, 0); TLE::W32(o, 0); TLE::W32(o, 0); TLE::W32(o, 0);
  for (int y = h - 1; y >= 0; --y)
    for (int x = 0; x < w; ++x) TLE::W32(o, c.GetRaw(x, y));
  for (int y = h - 1; y >= 0; --y) {
    std::vector<uint8_t> r(maskRow, 0);
    for (int x = 0; x < w; ++x)
      if (m.GetRaw(x, y) & 1) r[size_t(x >> 3)] |= uint8_t(0x80 >> (x & 7));
    o.insert(o.end(), r.begin(), r.end());
  }
  Stream->WriteBuffer(o.data(), int64_t(o.size()));
}

void TIcon::LoadFromResourceName(const String& Name) {
  HICON h = LoadIconFromResource(Name);
  if (!h) throw EInvalidGraphic("Resource " + Name + " not found");
  SetHandle(h);
}

void TIcon::Draw(TCanvas* ACanvas, const TRect& R) {
  if (!ACanvas || !FHandle) return;
  // The icon is stretched to R. DrawIconEx takes a zero width or height as the natural size, so an
  // empty R does not mean that nothing is drawn.
  DrawIconEx(ACanvas->GetHandle(), R.Left, R.Top, FHandle, R.Right - R.Left, R.Bottom - R.Top, 0, nullptr, DI_NORMAL);
}

// ---------------------------------------------------------------------------
// TMetafile

void TMetafile::LoadFromStream(TStream* Stream) {
  const int64_t size = Stream->GetSize() - Stream->GetPosition();
  if (size <= 0 || size > (int64_t{1} << 30)) throw EInvalidGraphic("Invalid metafile");
  std::vector<uint8_t> data(static_cast<size_t>(size));
  Stream->ReadBuffer(data.data(), size);
  TMetafileInfo info;
  if (!ReadMetafileInfo(data, info)) throw EInvalidGraphic("Invalid metafile");
  // The raw bytes are kept as read, and SaveToStream writes them back unchanged. Nothing is
  // altered until ReadMetafileInfo has accepted the data.
  FData = std::move(data);
  Enhanced = info.Enhanced;
  FWidth = info.Width;
  FHeight = info.Height;
  Changed(this);
}

void TMetafile::SaveToStream(TStream* Stream) {
  if (!FData.empty()) Stream->WriteBuffer(FData.data(), static_cast<int64_t>(FData.size()));
}

void TMetafile::Draw(TCanvas* ACanvas, const TRect& Rect) {
  if (!FData.empty()) PlayMetafile(ACanvas->GetHandle(), FData, Rect);
}

// ---------------------------------------------------------------------------
// TPicture

TPicture::TPicture() = default;
TPicture::~TPicture() = default;

namespace {
// Creates an empty object of the matching class and lets its Assign do the copying, so the caller
// keeps the original. A new TGraphic class needs a branch here before TPicture can hold it.
std::unique_ptr<TGraphic> CloneGraphic(TGraphic* g) {
  std::unique_ptr<TGraphic> n;
  if (dynamic_cast<TBitmap*>(g)) n = std::make_unique<TBitmap>();
  else if (dynamic_cast<TIcon*>(g)) n = std::make_unique<TIcon>();
  else if (dynamic_cast<TMetafile*>(g)) n = std::make_unique<TMetafile>();
  else throw EInvalidGraphic("Unknown graphic class");
  n->Assign(g);
  return n;
}
}  // namespace

void TPicture::Changed(TObject*) {
  if (OnChange) OnChange(this);
}

void TPicture::SetGraphic(TGraphic* Value) {
  // The clone is made before the old graphic goes, so Value may be the picture's own graphic, and
  // a throw leaves the picture as it was.
  std::unique_ptr<TGraphic> n = Value ? CloneGraphic(Value) : nullptr;
  FGraphic = std::move(n);
  // The handler is attached after the copy, so the change raised during Assign is not passed on
  // and the owner hears of one change. Capturing this is valid because the picture owns the
  // graphic.
  if (FGraphic) FGraphic->OnChange = [this](TObject* s) { Changed(s); };
  Changed(this);
}

// Asking for a bitmap is not a plain read: if the picture holds something else, that graphic is
// discarded for an empty bitmap and a change is raised. The picture keeps ownership of the result.
TBitmap* TPicture::GetBitmap() {
  if (!dynamic_cast<TBitmap*>(FGraphic.get())) {
    FGraphic = std::make_unique<TBitmap>();
    FGraphic->OnChange = [this](TObject* s) { Changed(s); };
    Changed(this);
  }
  return static_cast<TBitmap*>(FGraphic.get());
}

// Works like GetBitmap: a graphic of another class is replaced by an empty icon.
TIcon* TPicture::GetIcon() {
  if (!dynamic_cast<TIcon*>(FGraphic.get())) {
    FGraphic = std::make_unique<TIcon>();
    FGraphic->OnChange = [this](TObject* s) { Changed(s); };
    Changed(this);
  }
  return static_cast<TIcon*>(FGraphic.get());
}

void TPicture::Assign(TPersistent* Source) {
  if (!Source) { SetGraphic(nullptr); return; }
  if (auto* p = dynamic_cast<TPicture*>(Source)) { SetGraphic(p->GetGraphic()); return; }
  if (auto* g = dynamic_cast<TGraphic*>(Source)) { SetGraphic(g); return; }
  TPersistent::Assign(Source);
}

void TPicture::LoadFromFile(const String& FileName) {
  String ext = LowerCase(ExtractFileExt(FileName));
  std::unique_ptr<TGraphic> g;
  // The class is chosen by the lower-cased extension, not by the file's content.
  if (ext == ".bmp" || ext == ".dib") g = std::make_unique<TBitmap>();
  else if (ext == ".ico") g = std::make_unique<TIcon>();
  else throw EInvalidGraphic("Unknown picture file extension (" + ext + ")");
  g->LoadFromFile(FileName);
  // The file was loaded into a separate object, so a failed load keeps the old graphic. The
  // handler is attached afterwards, which leaves a single change event.
  FGraphic = std::move(g);
  FGraphic->OnChange = [this](TObject* s) { Changed(s); };
  Changed(this);
}

void TPicture::SaveToFile(const String& FileName) {
  // The format follows the class of the graphic, whatever extension FileName has. An empty picture
  // creates no file.
  if (FGraphic) FGraphic->SaveToFile(FileName);
}
