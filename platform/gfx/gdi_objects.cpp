// GDI objects behind the handles: the handle registry, reference counting, stock
// objects, pens, brushes, bitmaps, palettes and region arithmetic.
#include <algorithm>
#include <cstring>
#include <limits>
#include <unordered_set>

#include "gdi_internal.h"
#include "sysutils.h"

namespace {

// Hands out GDI objects as plain pointers and decides which pointers later calls may touch. The
// Create functions build an object and Publish enters it in the registry; later calls look the
// pointer up there, and GdiObj also checks its kind, before reading through it. DeleteObject ends
// the handle first and then drops one reference, so an object still referenced elsewhere lives on.
// Region calls work on lists of half-open rectangles that Combine rebuilds band by band. The one
// mutex here guards both registries and is not recursive: code that holds it must not call a
// function that takes it.
std::mutex& RegistryLock() {
  static std::mutex m;
  return m;
}
// A function-local static is built on first use, so handles can be registered even while other
// files' globals are still being initialised.
std::unordered_set<const void*>& Registry() {
  static std::unordered_set<const void*> r;
  return r;
}
// Device contexts have a set of their own, so a DC passed where an object is expected fails
// GdiIsLive, and an object passed as a DC fails GdiDC.
std::unordered_set<const void*>& DCRegistry() {
  static std::unordered_set<const void*> r;
  return r;
}

}  // namespace

// Only the pointer's value is looked up; nothing is read through it, so a dangling handle can be
// tested without touching its memory.
bool GdiIsLive(const void* Handle) {
  if (!Handle) return false;
  std::lock_guard<std::mutex> g(RegistryLock());
  return Registry().count(Handle) != 0;
}
void GdiRegister(const void* Handle) {
  std::lock_guard<std::mutex> g(RegistryLock());
  Registry().insert(Handle);
}
void GdiUnregister(const void* Handle) {
  std::lock_guard<std::mutex> g(RegistryLock());
  Registry().erase(Handle);
}
// Stock objects are left out of the counting here and in GdiRelease alike; if only one of the two
// skipped them, the count would drift.
void GdiAddRef(TGdiObject* o) {
  if (o && !o->Stock) o->Refs.fetch_add(1);
}
// fetch_sub returns the count before the subtraction, so 1 means that this call dropped the last
// reference. With two holders the first release sees 2 and leaves the object, the second sees 1
// and deletes it.
void GdiRelease(TGdiObject* o) {
  if (o && !o->Stock && o->Refs.fetch_sub(1) == 1) delete o;
}
TDeviceContext* GdiDC(HDC dc) {
  if (!dc) return nullptr;
  std::lock_guard<std::mutex> g(RegistryLock());
  return DCRegistry().count(dc) ? dc : nullptr;
}
// Adding a DC twice or removing an unknown one changes nothing, as the registry is a set.
void GdiRegisterDC(HDC dc, bool add) {
  std::lock_guard<std::mutex> g(RegistryLock());
  if (add) DCRegistry().insert(dc); else DCRegistry().erase(dc);
}

TGdiFont::~TGdiFont() = default;

namespace {

// Takes a new object into the registry; one that memory kept out of it is freed.
template <typename T>
T* Publish(T* o) {
  // The insertion into the registry can throw when memory runs out, so the object is owned here
  // until it has succeeded and is released to the caller only after that.
  std::unique_ptr<T> owner(o);
  GdiRegister(o);
  return owner.release();
}

// The Stock mark makes GdiAddRef, GdiRelease and DeleteObject leave the object alone; registering
// it lets it pass the same liveness check as a created one.
template <typename T>
T* MakeStock(T* o) {
  o->Stock = true;
  GdiRegister(o);
  return o;
}

// Holds the shared objects that GetStockObject returns, indexed by the stock constants. Items
// starts out zeroed, so an index that the constructor does not fill yields nullptr. The
// constructor must not call Stock(), which is still initialising at that point.
struct TStockObjects {
  std::array<TGdiObject*, 20> Items{};
  TGdiBitmap* MonoBitmap = nullptr;
  TStockObjects() {
    auto brush = [](UINT style, COLORREF c) {
      auto* b = new TGdiBrush;
      b->Style = style;
      b->Color = c;
      return MakeStock(b);
    };
    auto pen = [](int style, COLORREF c) {
      auto* p = new TGdiPen;
      p->Style = style;
      p->Color = c;
      return MakeStock(p);
    };
    Items[WHITE_BRUSH] = brush(BS_SOLID, 0xFFFFFF);
    Items[LTGRAY_BRUSH] = brush(BS_SOLID, 0xC0C0C0);
    Items[GRAY_BRUSH] = brush(BS_SOLID, 0x808080);
    Items[DKGRAY_BRUSH] = brush(BS_SOLID, 0x404040);
    Items[BLACK_BRUSH] = brush(BS_SOLID, 0);
    Items[NULL_BRUSH] = brush(BS_NULL, 0);
    Items[WHITE_PEN] = pen(PS_SOLID, 0xFFFFFF);
    Items[BLACK_PEN] = pen(PS_SOLID, 0);
    Items[NULL_PEN] = pen(PS_NULL, 0);
    // With UseDCColor set, GdiBrushColor and GdiPenColor take the colour from the DC; the colour
    // given here counts only when there is no DC.
    auto* dcb = brush(BS_SOLID, 0xFFFFFF);
    dcb->UseDCColor = true;
    Items[DC_BRUSH] = dcb;
    auto* dcp = pen(PS_SOLID, 0);
    dcp->UseDCColor = true;
    Items[DC_PEN] = dcp;
    auto font = [](const char* face, LONG height, LONG weight) {
      auto* f = new TGdiFont;
      f->Log.lfFaceName = face;
      f->Log.lfHeight = height;
      f->Log.lfWeight = weight;
      return MakeStock(f);
    };
    Items[SYSTEM_FONT] = font("System", 16, FW_BOLD);
    Items[DEVICE_DEFAULT_FONT] = font("System", 16, FW_BOLD);
    Items[DEFAULT_GUI_FONT] = font("MS Sans Serif", -11, FW_NORMAL);
    Items[ANSI_VAR_FONT] = font("MS Sans Serif", -11, FW_NORMAL);
    Items[ANSI_FIXED_FONT] = font("Courier", -13, FW_NORMAL);
    Items[OEM_FIXED_FONT] = font("Terminal", -12, FW_NORMAL);
    Items[SYSTEM_FIXED_FONT] = font("Fixedsys", -15, FW_NORMAL);
    auto* pal = new TGdiPalette;
    // The surface serves only to obtain the colour table that a 4-bit TSurface starts with; its
    // pixel is not used.
    TSurface vga(1, 1, 4);
    for (auto& q : vga.ColorTable) pal->Entries.push_back(PALETTEENTRY{q.rgbRed, q.rgbGreen, q.rgbBlue, 0});
    Items[DEFAULT_PALETTE] = MakeStock(pal);
    // The bitmap of a fresh memory DC: monochrome and without pixels, so that drawing
    // on such a DC does nothing (and no thread shares memory through it).
    MonoBitmap = new TGdiBitmap;
    MakeStock(MonoBitmap);
  }
  // Deletes directly instead of through GdiRelease, which skips stock objects. Unfilled slots are
  // null, and deleting null does nothing.
  ~TStockObjects() {
    for (auto* o : Items) delete o;
    delete MonoBitmap;
  }
};

// Builds the table on the first call; the language makes that initialisation happen once even when
// several threads arrive together. Stock handles enter the registry as part of it.
TStockObjects& Stock() {
  static TStockObjects s;
  return s;
}

}  // namespace

// An index outside the table gives nullptr, as does one inside it with no object assigned.
HGDIOBJ GetStockObject(int Index) {
  if (Index < 0 || Index >= int(Stock().Items.size())) return nullptr;
  return Stock().Items[size_t(Index)];
}
TGdiBitmap* GdiStockBitmap() { return Stock().MonoBitmap; }

// The DC may be null, in which case the brush's own colour is used; the brush itself must not be
// null.
COLORREF GdiBrushColor(TDeviceContext* dc, TGdiBrush* b) {
  return (b->UseDCColor && dc) ? dc->S.DCBrushColor : b->Color;
}
COLORREF GdiPenColor(TDeviceContext* dc, TGdiPen* p) {
  return (p->UseDCColor && dc) ? dc->S.DCPenColor : p->Color;
}

// Styles beyond PS_INSIDEFRAME are refused, and a negative width becomes 0. A PS_DASH pen of width
// 1 stays dashed, while one of width 3 is stored as PS_SOLID, so GetObject reports it as solid
// too.
HPEN CreatePen(int Style, int Width, COLORREF Color) {
  int base = Style & PS_STYLE_MASK;
  if (base > PS_INSIDEFRAME) return nullptr;
  auto* p = new TGdiPen;
  p->Style = base;
  p->Width = Width < 0 ? 0 : Width;
  // Styled pens wider than one pixel draw solid, as GDI does for cosmetic-style pens.
  if (p->Width > 1 && base >= PS_DASH && base <= PS_DASHDOTDOT) p->Style = PS_SOLID;
  // Keeps the three colour bytes of the COLORREF and drops the high byte, so stored colours
  // compare and convert as plain RGB.
  p->Color = Color & 0xFFFFFF;
  return Publish(p);
}

HPEN CreatePenIndirect(const LOGPEN& lp) { return CreatePen(int(lp.lopnStyle), lp.lopnWidth.X, lp.lopnColor); }

HPEN ExtCreatePen(DWORD Style, DWORD Width, const LOGBRUSH& lb, DWORD StyleCount, const DWORD* StyleArray) {
  int base = int(Style) & PS_STYLE_MASK;
  if (base > PS_ALTERNATE) return nullptr;
  // A user style needs 1 to 16 lengths. They are copied into the pen below, so the caller's array
  // need not outlive this call.
  if (base == PS_USERSTYLE && (StyleCount == 0 || StyleCount > 16 || !StyleArray)) return nullptr;
  auto* p = new TGdiPen;
  // The whole style word is kept, not just the base style, because the end cap, join and geometric
  // bits travel in it too.
  p->Style = int(Style);
  // Only a geometric pen has a width of its own, cut to 4096: a request for 10000 gives 4096.
  // Without PS_GEOMETRIC the width is 1 whatever was asked for.
  p->Width = (Style & PS_GEOMETRIC) ? int(std::min<DWORD>(Width, 4096)) : 1;
  p->Color = lb.lbColor & 0xFFFFFF;
  p->Extended = true;
  if (base == PS_USERSTYLE) p->UserStyle.assign(StyleArray, StyleArray + StyleCount);
  // A null brush makes the pen draw nothing: the base style is replaced by PS_NULL and the other
  // style bits stay as they were.
  if (lb.lbStyle == BS_NULL) p->Style = (p->Style & ~PS_STYLE_MASK) | PS_NULL;
  return Publish(p);
}

HBRUSH CreateSolidBrush(COLORREF Color) {
  auto* b = new TGdiBrush;
  b->Style = BS_SOLID;
  b->Color = Color & 0xFFFFFF;
  return Publish(b);
}

HBRUSH CreateHatchBrush(int Hatch, COLORREF Color) {
  if (Hatch < HS_HORIZONTAL || Hatch > HS_DIAGCROSS) return nullptr;
  auto* b = new TGdiBrush;
  b->Style = BS_HATCHED;
  b->Hatch = Hatch;
  b->Color = Color & 0xFFFFFF;
  return Publish(b);
}

// Copies an 8x8 tile out of the bitmap, so the brush keeps no reference and the bitmap may be
// deleted afterwards. A bitmap without a surface, such as the stock one, or with a zero side is
// refused, which also keeps the modulo below from dividing by zero.
HBRUSH CreatePatternBrush(HBITMAP Bitmap) {
  TGdiBitmap* bm = GdiObj(Bitmap, TGdiObjectKind::Bitmap);
  if (!bm || !bm->Surface || bm->Surface->Width() == 0 || bm->Surface->Height() == 0) return nullptr;
  auto* b = new TGdiBrush;
  b->Style = BS_PATTERN;
  const TSurface& s = *bm->Surface;
  b->PatternMono = s.BitCount() == 1;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      // The modulo repeats a smaller bitmap across the tile: with width 3 the columns read are 0 1
      // 2 0 1 2 0 1. Of a larger bitmap only the top left 8x8 pixels are used.
      uint32_t raw = s.GetRaw(x % s.Width(), y % s.Height());
      size_t i = size_t(y * 8 + x);
      // The raw bit is kept beside the resolved colour, so that a monochrome pattern can still be
      // told apart as 0 and 1 when the brush is used.
      b->PatternBits[i] = uint8_t(raw & 1);
      b->PatternColors[i] = s.ColorFromRaw(raw);
    }
  return Publish(b);
}

HBRUSH CreateBrushIndirect(const LOGBRUSH& lb) {
  switch (lb.lbStyle) {
    case BS_SOLID: return CreateSolidBrush(lb.lbColor);
    case BS_NULL: {
      auto* b = new TGdiBrush;
      b->Style = BS_NULL;
      return Publish(b);
    }
    case BS_HATCHED: return CreateHatchBrush(int(lb.lbHatch), lb.lbColor);
    // For a pattern brush lbHatch carries the bitmap handle. CreatePatternBrush looks it up in the
    // registry before using it, so a stale value yields nullptr.
    case BS_PATTERN: return CreatePatternBrush(reinterpret_cast<HBITMAP>(lb.lbHatch));
    default: return nullptr;
  }
}

HFONT CreateFontIndirect(const LOGFONT& lf) {
  auto* f = new TGdiFont;
  f->Log = lf;
  if (f->Log.lfFaceName.size() > 255) f->Log.lfFaceName.resize(255);
  return Publish(f);
}

HFONT CreateFont(int Height, int Width, int Escapement, int Orientation, int Weight, DWORD Italic,
                 DWORD Underline, DWORD StrikeOut, DWORD CharSet, DWORD OutPrecision, DWORD ClipPrecision,
                 DWORD Quality, DWORD PitchAndFamily, const String& Face) {
  LOGFONT lf;
  lf.lfHeight = Height;
  lf.lfWidth = Width;
  lf.lfEscapement = Escapement;
  lf.lfOrientation = Orientation;
  lf.lfWeight = Weight;
  // The switches arrive as DWORDs, so they are compared with 0 before narrowing: a plain cast
  // would turn 0x100 into 0.
  lf.lfItalic = uint8_t(Italic != 0);
  lf.lfUnderline = uint8_t(Underline != 0);
  lf.lfStrikeOut = uint8_t(StrikeOut != 0);
  lf.lfCharSet = uint8_t(CharSet);
  lf.lfOutPrecision = uint8_t(OutPrecision);
  lf.lfClipPrecision = uint8_t(ClipPrecision);
  lf.lfQuality = uint8_t(Quality);
  lf.lfPitchAndFamily = uint8_t(PitchAndFamily);
  lf.lfFaceName = Face;
  return CreateFontIndirect(lf);
}

namespace {
// Surface is the pointer that the other calls use and Owned is what keeps it alive. The raw
// pointer has to be taken before the move, which empties s.
HBITMAP NewBitmap(std::unique_ptr<TSurface> s, bool dib) {
  auto* b = new TGdiBitmap;
  b->Surface = s.get();
  b->Owned = std::move(s);
  b->IsDIB = dib;
  return Publish(b);
}
}  // namespace

// The surface has either 1 or 32 bits per pixel: Planes times BitCount equal to 1 gives a
// monochrome bitmap, any other product gives 32. Zero sides pass the range check here, while a
// surface that throws an Exception ends as a null handle.
HBITMAP CreateBitmap(int Width, int Height, UINT Planes, UINT BitCount, const void* Bits) {
  if (Width < 0 || Height < 0 || Width > 65535 || Height > 65535) return nullptr;
  int bpp = int(Planes * BitCount) == 1 ? 1 : 32;
  std::unique_ptr<TSurface> s;
  try {
    s = std::make_unique<TSurface>(Width, Height, bpp, false);
  } catch (const Exception&) {
    return nullptr;
  }
  if (Bits && bpp == 1) {
    // Device bitmaps are given with rows padded to 16 bits.
    const auto* src = static_cast<const uint8_t*>(Bits);
    // A width of 17 gives source rows of 4 bytes, of which the 3 that hold pixels are copied.
    // Copying row by row through ScanLine lets the surface have a row padding of its own.
    int srcRow = ((Width + 15) / 16) * 2;
    for (int y = 0; y < Height; ++y) std::memcpy(s->ScanLine(y), src + size_t(y) * srcRow, size_t((Width + 7) / 8));
  } else if (Bits && int(Planes * BitCount) == 32) {
    for (int y = 0; y < Height; ++y)
      std::memcpy(s->ScanLine(y), static_cast<const uint8_t*>(Bits) + size_t(y) * Width * 4, size_t(Width) * 4);
  }
  return NewBitmap(std::move(s), false);
}

// The stock bitmap is tested apart from the bit depth because it has no surface to ask. A null or
// stale DC, and one over a fixed surface, gives a 32-bit bitmap.
HBITMAP CreateCompatibleBitmap(HDC DC, int Width, int Height) {
  TDeviceContext* dc = GdiDC(DC);
  // A memory DC's compatible bitmap has the format of its selected bitmap; a mono
  // memory DC therefore makes monochrome bitmaps, as GDI does.
  bool mono = dc && !dc->FixedSurface &&
              ((dc->S.Bitmap && dc->S.Bitmap->Stock) || (dc->Surface() && dc->Surface()->BitCount() == 1));
  return CreateBitmap(Width, Height, 1, mono ? 1 : 32, nullptr);
}

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* Info, UINT, void** Bits, void*, DWORD) {
  // Cleared before any check, so the caller finds a null pointer after each failing return.
  if (Bits) *Bits = nullptr;
  if (!Info) return nullptr;
  const BITMAPINFOHEADER& h = Info->bmiHeader;
  int bpp = h.biBitCount;
  // The smallest LONG has no positive counterpart, so it is refused before the height is negated
  // below.
  if (h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == std::numeric_limits<LONG>::min()) return nullptr;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return nullptr;
  if (h.biCompression != BI_RGB && h.biCompression != BI_BITFIELDS) return nullptr;
  std::unique_ptr<TSurface> s;
  try {
    // The sign of biHeight carries the row order: 100 makes a bottom-up surface of 100 rows, -100
    // a top-down one of the same size.
    s = std::make_unique<TSurface>(h.biWidth, h.biHeight < 0 ? -h.biHeight : h.biHeight, bpp, h.biHeight > 0);
  } catch (const Exception&) {
    return nullptr;
  }
  if (bpp <= 8) {
    size_t n = size_t(1) << bpp;
    if (!Info->bmiColors.empty()) {
      // The table is given its full 2^bpp entries, so that each pixel value has a colour. For 4
      // bits and two supplied colours, entries 2 to 15 are zero; surplus colours are ignored. With
      // no colours supplied the surface keeps the table it was made with.
      s->ColorTable.assign(n, RGBQUAD{});
      for (size_t i = 0; i < n && i < Info->bmiColors.size(); ++i) s->ColorTable[i] = Info->bmiColors[i];
      // Must follow a direct write to ColorTable, as in SetPaletteEntries, because the surface
      // cannot notice such a write by itself.
      s->ColorTableChanged();
    }
  } else if (bpp == 16 && h.biCompression == BI_BITFIELDS && Info->bmiColors.size() >= 1) {
    const RGBQUAD& q = Info->bmiColors[0];
    // The red mask arrives in the bytes of the first colour entry, lowest byte in rgbBlue. 0xF800
    // is stored as blue 0x00, green 0xF8, red 0x00 and is put together again here; any other mask
    // leaves the surface as 5-5-5.
    uint32_t red = uint32_t(q.rgbBlue) | (uint32_t(q.rgbGreen) << 8) | (uint32_t(q.rgbRed) << 16);
    s->Is565 = red == 0xF800;
  }
  HBITMAP b = NewBitmap(std::move(s), true);
  // The pointer leads into the bitmap's own surface, so it is valid only as long as the bitmap is.
  if (Bits) *Bits = b->Surface->Bits();
  return b;
}

// Owned stays unset, so the surface still belongs to the caller and has to outlive the use of this
// bitmap. IsDIB makes GetObject report its pixel pointer.
HBITMAP CreateBitmapOverSurface(TSurface* Surface) {
  if (!Surface) return nullptr;
  auto* b = new TGdiBitmap;
  b->Surface = Surface;
  b->IsDIB = true;
  return Publish(b);
}

TSurface* GetBitmapSurface(HBITMAP Bitmap) {
  TGdiBitmap* b = GdiObj(Bitmap, TGdiObjectKind::Bitmap);
  return b ? b->Surface : nullptr;
}

// Unregistering comes first, so from then on the handle fails all lookups even if another
// reference keeps the object in memory. Deleting it a second time returns FALSE; a stock object
// returns TRUE and stays.
BOOL DeleteObject(HGDIOBJ Obj) {
  if (!Obj || !GdiIsLive(Obj)) return FALSE;
  if (Obj->Stock) return TRUE;
  GdiUnregister(Obj);
  // A palette over a bitmap's colour table must not outlive its handle's use.
  if (Obj->Kind == TGdiObjectKind::Palette) static_cast<TGdiPalette*>(Obj)->Linked = nullptr;
  GdiRelease(Obj);
  return TRUE;
}

DWORD GetObjectType(HGDIOBJ Obj) {
  if (!Obj || !GdiIsLive(Obj)) return 0;
  switch (Obj->Kind) {
    case TGdiObjectKind::Pen: return static_cast<TGdiPen*>(Obj)->Extended ? OBJ_EXTPEN : OBJ_PEN;
    case TGdiObjectKind::Brush: return OBJ_BRUSH;
    case TGdiObjectKind::Font: return OBJ_FONT;
    case TGdiObjectKind::Bitmap: return OBJ_BITMAP;
    case TGdiObjectKind::Region: return OBJ_REGION;
    case TGdiObjectKind::Palette: return OBJ_PAL;
  }
  return 0;
}

// For pens, brushes, fonts and bitmaps a null Out asks for the size needed, and a buffer that is
// too small gives 0 with nothing written.
int GetObject(HGDIOBJ Obj, int Size, void* Out) {
  if (!Obj || !GdiIsLive(Obj)) return 0;
  switch (Obj->Kind) {
    case TGdiObjectKind::Pen: {
      auto* p = static_cast<TGdiPen*>(Obj);
      if (!Out) return int(sizeof(LOGPEN));
      if (Size < int(sizeof(LOGPEN))) return 0;
      auto* lp = static_cast<LOGPEN*>(Out);
      lp->lopnStyle = UINT(p->Style);
      lp->lopnWidth = TPoint{p->Width, 0};
      lp->lopnColor = p->Color;
      return int(sizeof(LOGPEN));
    }
    case TGdiObjectKind::Brush: {
      auto* b = static_cast<TGdiBrush*>(Obj);
      if (!Out) return int(sizeof(LOGBRUSH));
      if (Size < int(sizeof(LOGBRUSH))) return 0;
      auto* lb = static_cast<LOGBRUSH*>(Out);
      lb->lbStyle = b->Style;
      lb->lbColor = b->Color;
      lb->lbHatch = uintptr_t(b->Hatch);
      return int(sizeof(LOGBRUSH));
    }
    case TGdiObjectKind::Font: {
      if (!Out) return int(sizeof(LOGFONT));
      // lfFaceName is a string object and the whole LOGFONT is assigned, so Out must point to a
      // constructed LOGFONT and not to raw bytes.
      if (Size < int(sizeof(LOGFONT))) return 0;
      *static_cast<LOGFONT*>(Out) = static_cast<TGdiFont*>(Obj)->Log;
      return int(sizeof(LOGFONT));
    }
    case TGdiObjectKind::Bitmap: {
      auto* b = static_cast<TGdiBitmap*>(Obj);
      if (!Out) return int(sizeof(BITMAP));
      if (Size < int(sizeof(BITMAP)) || !b->Surface) return 0;
      const TSurface& s = *b->Surface;
      BITMAP bm;
      bm.bmWidth = s.Width();
      bm.bmHeight = s.Height();
      bm.bmWidthBytes = s.RowSize();
      bm.bmBitsPixel = WORD(s.BitCount());
      // Only DIB bitmaps reveal their pixel memory; for device bitmaps the pointer is null.
      bm.bmBits = b->IsDIB ? s.Bits() : nullptr;
      // A DIB fills the larger DIBSECTION when the buffer has room for it. With a smaller buffer,
      // or for a device bitmap, the caller gets the plain BITMAP, and the returned size tells
      // which one was written.
      if (Size >= int(sizeof(DIBSECTION)) && b->IsDIB) {
        auto* ds = static_cast<DIBSECTION*>(Out);
        ds->dsBm = bm;
        ds->dsBmih = BITMAPINFOHEADER{};
        ds->dsBmih.biWidth = s.Width();
        // Gives the height back with the sign that CreateDIBSection reads: positive for bottom-up
        // rows, negative for top-down.
        ds->dsBmih.biHeight = s.BottomUp() ? s.Height() : -s.Height();
        ds->dsBmih.biBitCount = WORD(s.BitCount());
        ds->dsBmih.biSizeImage = DWORD(s.RowSize()) * DWORD(s.Height());
        ds->dsBmih.biClrUsed = s.BitCount() <= 8 ? DWORD(s.ColorTable.size()) : 0;
        if (s.BitCount() == 16) {
          ds->dsBmih.biCompression = BI_BITFIELDS;
          // The masks tell the two 16-bit layouts apart: 5-6-5 has red 0xF800 and green 0x07E0,
          // 5-5-5 has 0x7C00 and 0x03E0. Blue is the low five bits in both.
          ds->dsBitfields[0] = s.Is565 ? 0xF800 : 0x7C00;
          ds->dsBitfields[1] = s.Is565 ? 0x07E0 : 0x03E0;
          ds->dsBitfields[2] = 0x001F;
        }
        return int(sizeof(DIBSECTION));
      }
      *static_cast<BITMAP*>(Out) = bm;
      return int(sizeof(BITMAP));
    }
    case TGdiObjectKind::Palette: {
      auto* p = static_cast<TGdiPalette*>(Obj);
      if (Size < int(sizeof(WORD)) || !Out) return int(sizeof(WORD));
      *static_cast<WORD*>(Out) = WORD(p->Entries.size());
      return int(sizeof(WORD));
    }
    case TGdiObjectKind::Region: return 0;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Palettes

HPALETTE CreatePalette(const LOGPALETTE* Pal) {
  // The upper bound keeps the entry count within the WORD that GetObject reports.
  if (!Pal || Pal->palPalEntry.empty() || Pal->palPalEntry.size() > 65535) return nullptr;
  auto* p = new TGdiPalette;
  p->Entries = Pal->palPalEntry;
  return Publish(p);
}

// Takes the colours that an 8-bit TSurface starts with; the 1x1 surface is needed for nothing
// else.
HPALETTE CreateHalftonePalette(HDC) {
  LOGPALETTE lp;
  TSurface s(1, 1, 8);
  for (auto& q : s.ColorTable) lp.palPalEntry.push_back(PALETTEENTRY{q.rgbRed, q.rgbGreen, q.rgbBlue, 0});
  return CreatePalette(&lp);
}

// The palette holds no entries of its own: reads and writes go straight to the surface's colour
// table. Surfaces above 8 bits are refused because their pixels are not table indices. The surface
// is not owned and must stay alive while the palette is used.
HPALETTE CreatePaletteOverSurface(TSurface* Surface) {
  if (!Surface || Surface->BitCount() > 8) return nullptr;
  auto* p = new TGdiPalette;
  p->Linked = Surface;
  return Publish(p);
}

// A null Out returns the number of entries. Otherwise the copy stops at the end of the table: from
// 16 entries, Start 14 and Count 5 return 2.
UINT GetPaletteEntries(HPALETTE Pal, UINT Start, UINT Count, PALETTEENTRY* Out) {
  TGdiPalette* p = GdiObj(Pal, TGdiObjectKind::Palette);
  if (!p) return 0;
  if (p->Linked) {
    const auto& t = p->Linked->ColorTable;
    if (!Out) return UINT(t.size());
    UINT n = 0;
    for (; n < Count && Start + n < t.size(); ++n) Out[n] = PALETTEENTRY{t[Start + n].rgbRed, t[Start + n].rgbGreen, t[Start + n].rgbBlue, 0};
    return n;
  }
  if (!Out) return UINT(p->Entries.size());
  UINT n = 0;
  for (; n < Count && Start + n < p->Entries.size(); ++n) Out[n] = p->Entries[Start + n];
  return n;
}

UINT SetPaletteEntries(HPALETTE Pal, UINT Start, UINT Count, const PALETTEENTRY* Entries) {
  TGdiPalette* p = GdiObj(Pal, TGdiObjectKind::Palette);
  if (!p || !Entries) return 0;
  if (p->Linked) {
    auto& t = p->Linked->ColorTable;
    UINT n = 0;
    // RGBQUAD keeps blue first and PALETTEENTRY red first, so the fields are matched by name and
    // not copied as a block.
    for (; n < Count && Start + n < t.size(); ++n) t[Start + n] = RGBQUAD{Entries[n].peBlue, Entries[n].peGreen, Entries[n].peRed, 0};
    p->Linked->ColorTableChanged();
    return n;
  }
  UINT n = 0;
  for (; n < Count && Start + n < p->Entries.size(); ++n) p->Entries[Start + n] = Entries[n];
  return n;
}

// ---------------------------------------------------------------------------
// Regions

TRect TRegionData::Box() const {
  if (Rects.empty()) return TRect{};
  TRect b = Rects.front();
  for (const TRect& r : Rects) {
    b.Left = std::min(b.Left, r.Left);
    b.Right = std::max(b.Right, r.Right);
    b.Top = std::min(b.Top, r.Top);
    b.Bottom = std::max(b.Bottom, r.Bottom);
  }
  return b;
}

// Corners may come in any order: 10,10,0,0 is stored as 0,0,10,10. Without area nothing is stored,
// so an empty region is an empty list and not a list with an empty rectangle.
void TRegionData::SetRect(const TRect& r) {
  Rects.clear();
  TRect n{GdiClampCoord(std::min(r.Left, r.Right)), GdiClampCoord(std::min(r.Top, r.Bottom)),
          GdiClampCoord(std::max(r.Left, r.Right)), GdiClampCoord(std::max(r.Top, r.Bottom))};
  if (!n.IsEmpty()) Rects.push_back(n);
}

// The sums are formed in 64 bits, since an int sum could overflow before it is clamped.
void TRegionData::Offset(int dx, int dy) {
  for (TRect& r : Rects) {
    r.Left = GdiClampCoord(int64_t(r.Left) + dx);
    r.Right = GdiClampCoord(int64_t(r.Right) + dx);
    r.Top = GdiClampCoord(int64_t(r.Top) + dy);
    r.Bottom = GdiClampCoord(int64_t(r.Bottom) + dy);
  }
  // Clamping may have flattened rectangles at the limit.
  std::erase_if(Rects, [](const TRect& r) { return r.IsEmpty(); });
}

bool TRegionData::Contains(int x, int y) const {
  for (const TRect& r : Rects)
    if (PtInRect(r, TPoint{x, y})) return true;
  return false;
}

namespace {

using Intervals = std::vector<std::pair<int, int>>;

// Collects the horizontal extent of the region in rows [y0, y1). This relies on the band lying
// between neighbouring cut lines, so that a rectangle either covers its full height or misses it.
// The result is sorted, with overlapping and touching pieces joined: [0,5) and [5,9) become [0,9).
Intervals BandIntervals(const TRegionData& d, int y0, int y1) {
  Intervals v;
  for (const TRect& r : d.Rects)
    if (r.Top <= y0 && r.Bottom >= y1) v.emplace_back(r.Left, r.Right);
  std::sort(v.begin(), v.end());
  Intervals m;
  for (auto& iv : v) {
    if (!m.empty() && iv.first <= m.back().second) m.back().second = std::max(m.back().second, iv.second);
    else m.push_back(iv);
  }
  return m;
}

// Cuts the row at each end point of both lists and decides piece by piece. No interval starts or
// ends inside a piece, so testing its left end settles all of it. For [0,10) minus [4,6) the cuts
// are 0, 4, 6, 10 and the pieces kept are [0,4) and [6,10).
Intervals CombineIntervals(const Intervals& a, const Intervals& b, int mode) {
  std::vector<int> xs;
  for (auto& i : a) { xs.push_back(i.first); xs.push_back(i.second); }
  for (auto& i : b) { xs.push_back(i.first); xs.push_back(i.second); }
  std::sort(xs.begin(), xs.end());
  xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
  auto in = [](const Intervals& v, int x) {
    for (auto& i : v)
      if (x >= i.first && x < i.second) return true;
    return false;
  };
  Intervals out;
  for (size_t k = 0; k + 1 < xs.size(); ++k) {
    bool ia = in(a, xs[k]), ib = in(b, xs[k]);
    bool r = false;
    switch (mode) {
      case RGN_AND: r = ia && ib; break;
      case RGN_OR: r = ia || ib; break;
      case RGN_XOR: r = ia != ib; break;
      case RGN_DIFF: r = ia && !ib; break;
      default: r = ia; break;
    }
    if (!r) continue;
    // Neighbouring pieces that were both kept are joined, so the result has no touching intervals.
    // The XOR of [0,5) and [5,9) comes out as the single [0,9).
    if (!out.empty() && out.back().second == xs[k]) out.back().second = xs[k + 1];
    else out.emplace_back(xs[k], xs[k + 1]);
  }
  return out;
}

}  // namespace

// Cuts the plane at each top and bottom edge and combines the two regions band by band. The output
// runs from top to bottom and, within a band, from left to right without overlaps. RGN_COPY is
// done as a union of a with nothing, which also brings a into this form. OR of 0,0,10,10 and
// 0,10,10,20 gives two bands with equal intervals, merged into 0,0,10,20.
TRegionData TRegionData::Combine(const TRegionData& a, const TRegionData& b, int mode) {
  std::vector<int> ys;
  for (const TRect& r : a.Rects) { ys.push_back(r.Top); ys.push_back(r.Bottom); }
  if (mode != RGN_COPY)
    for (const TRect& r : b.Rects) { ys.push_back(r.Top); ys.push_back(r.Bottom); }
  std::sort(ys.begin(), ys.end());
  ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
  TRegionData out;
  Intervals prev;
  size_t prevStart = 0;
  int prevBottom = 0;
  for (size_t k = 0; k + 1 < ys.size(); ++k) {
    int y0 = ys[k], y1 = ys[k + 1];
    Intervals iv = CombineIntervals(BandIntervals(a, y0, y1), mode == RGN_COPY ? Intervals{} : BandIntervals(b, y0, y1),
                                    mode == RGN_COPY ? RGN_OR : mode);
    // An empty band is a gap; forgetting the previous intervals keeps the bands above and below it
    // from being merged across it.
    if (iv.empty()) { prev.clear(); continue; }
    if (!prev.empty() && prevBottom == y0 && iv == prev) {
      // Coalesce with the band above: same intervals, touching.
      for (size_t i = prevStart; i < out.Rects.size(); ++i) out.Rects[i].Bottom = y1;
    } else {
      // Remembers where this band's rectangles begin, so that a following equal band can stretch
      // all of them downwards instead of adding new ones.
      prevStart = out.Rects.size();
      for (auto& i : iv) out.Rects.push_back(TRect{i.first, y0, i.second, y1});
      prev = iv;
    }
    prevBottom = y1;
  }
  return out;
}

HRGN CreateRectRgn(int Left, int Top, int Right, int Bottom) {
  auto* r = new TGdiRegion;
  r->Data.SetRect(TRect{Left, Top, Right, Bottom});
  return Publish(r);
}
HRGN CreateRectRgnIndirect(const TRect& R) { return CreateRectRgn(R.Left, R.Top, R.Right, R.Bottom); }

// Combine returns a new region that is assigned only when complete, so Dest may also be one of the
// sources. Dest has to exist already, and Src2 is ignored for RGN_COPY.
int CombineRgn(HRGN Dest, HRGN Src1, HRGN Src2, int Mode) {
  TGdiRegion* d = GdiObj(Dest, TGdiObjectKind::Region);
  TGdiRegion* a = GdiObj(Src1, TGdiObjectKind::Region);
  TGdiRegion* b = GdiObj(Src2, TGdiObjectKind::Region);
  if (!d || !a || (Mode != RGN_COPY && !b) || Mode < RGN_AND || Mode > RGN_COPY) return ERROR;
  d->Data = TRegionData::Combine(a->Data, Mode == RGN_COPY ? TRegionData{} : b->Data, Mode);
  return d->Data.Kind();
}

BOOL SetRectRgn(HRGN Rgn, int Left, int Top, int Right, int Bottom) {
  TGdiRegion* r = GdiObj(Rgn, TGdiObjectKind::Region);
  if (!r) return FALSE;
  r->Data.SetRect(TRect{Left, Top, Right, Bottom});
  return TRUE;
}

int OffsetRgn(HRGN Rgn, int DX, int DY) {
  TGdiRegion* r = GdiObj(Rgn, TGdiObjectKind::Region);
  if (!r) return ERROR;
  r->Data.Offset(DX, DY);
  return r->Data.Kind();
}

int GetRgnBox(HRGN Rgn, TRect* Out) {
  TGdiRegion* r = GdiObj(Rgn, TGdiObjectKind::Region);
  if (!r || !Out) return ERROR;
  *Out = r->Data.Box();
  return r->Data.Kind();
}

BOOL PtInRegion(HRGN Rgn, int X, int Y) {
  TGdiRegion* r = GdiObj(Rgn, TGdiObjectKind::Region);
  return r && r->Data.Contains(X, Y);
}

// One shared pixel is enough. Rectangles are half-open, so one that merely touches the region's
// edge does not count.
BOOL RectInRegion(HRGN Rgn, const TRect* R) {
  TGdiRegion* r = GdiObj(Rgn, TGdiObjectKind::Region);
  if (!r || !R) return FALSE;
  TRect t;
  for (const TRect& q : r->Data.Rects)
    if (IntersectRect(t, q, *R)) return TRUE;
  return FALSE;
}

// Compares the rectangle lists, not the areas, and so depends on the uniform banding that Combine
// produces. Two empty regions are equal; an invalid handle gives FALSE.
BOOL EqualRgn(HRGN A, HRGN B) {
  TGdiRegion* a = GdiObj(A, TGdiObjectKind::Region);
  TGdiRegion* b = GdiObj(B, TGdiObjectKind::Region);
  return a && b && a->Data.Rects == b->Data.Rects;
}

std::vector<TRect> GetRegionRects(HRGN Rgn) {
  TGdiRegion* r = GdiObj(Rgn, TGdiObjectKind::Region);
  return r ? r->Data.Rects : std::vector<TRect>{};
}

// The result has to be a single rectangle, so a cut is made only where Src2 spans the full width
// or height of Src1 and reaches one of its edges. 0,0,10,10 minus 0,0,10,4 leaves 0,4,10,10; a
// corner, a hole or a strip through the middle leaves Src1 unchanged.
BOOL SubtractRect(TRect* Dst, const TRect* Src1, const TRect* Src2) {
  if (!Dst || !Src1 || !Src2) return FALSE;
  TRect r = *Src1;
  TRect i;
  if (!r.IsEmpty() && IntersectRect(i, r, *Src2)) {
    if (i.Left == r.Left && i.Right == r.Right) {
      // Cut across the full width: from the top or from the bottom.
      if (i.Top == r.Top) r.Top = i.Bottom;
      else if (i.Bottom == r.Bottom) r.Bottom = i.Top;
    } else if (i.Top == r.Top && i.Bottom == r.Bottom) {
      if (i.Left == r.Left) r.Left = i.Right;
      else if (i.Right == r.Right) r.Right = i.Left;
    }
  }
  // Reached with an empty Src1 or one that Src2 covers completely: the full-width cut then moves
  // Top down to Bottom. Both cases store the zero rectangle and return FALSE.
  if (r.IsEmpty()) {
    *Dst = TRect{};
    return FALSE;
  }
  *Dst = r;
  return TRUE;
}
