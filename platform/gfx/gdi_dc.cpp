// Device contexts: creation, object selection, saved states, colours and modes,
// coordinate origins, clipping, device capabilities and the clipped span writer.
#include <algorithm>
#include <utility>

#include "gdi_internal.h"

namespace {

// Shared by all DCs: SetScreenSize replaces both values together, and GetDeviceCaps derives the
// resolution and the physical size from them, whatever surface the queried DC draws on.
int gScreenWidth = 1024, gScreenHeight = 768;

void InitState(TDCState& s) {
  s = TDCState{};
  s.Pen = static_cast<TGdiPen*>(GetStockObject(BLACK_PEN));
  s.Brush = static_cast<TGdiBrush*>(GetStockObject(WHITE_BRUSH));
  s.Font = static_cast<TGdiFont*>(GetStockObject(SYSTEM_FONT));
  s.Palette = static_cast<TGdiPalette*>(GetStockObject(DEFAULT_PALETTE));
}

// The DC is registered once its state is filled in. DeleteDC is the counterpart that unregisters
// and frees it.
HDC NewDC() {
  auto* dc = new TDeviceContext;
  InitState(dc->S);
  GdiRegisterDC(dc, true);
  return dc;
}

}  // namespace

// Copying a TDCState copies only the object pointers, so each copy that is kept needs this call,
// and GdiReleaseState when it is dropped.
void GdiAddRefState(TDCState& s) {
  GdiAddRef(s.Pen);
  GdiAddRef(s.Brush);
  GdiAddRef(s.Font);
  GdiAddRef(s.Palette);
  GdiAddRef(s.Bitmap);
}
void GdiReleaseState(TDCState& s) {
  GdiRelease(s.Pen);
  GdiRelease(s.Brush);
  GdiRelease(s.Font);
  GdiRelease(s.Palette);
  GdiRelease(s.Bitmap);
}

// The reference DC is ignored. The new DC starts on the stock bitmap, for which GetDeviceCaps
// reports 1 bit per pixel until another bitmap is selected.
HDC CreateCompatibleDC(HDC) {
  HDC dc = NewDC();
  dc->Memory = true;
  dc->S.Bitmap = GdiStockBitmap();
  return dc;
}

// Draws straight onto the given surface. Memory stays false, which makes SelectObject refuse
// bitmaps for this DC. Owner is just stored for GetDCOwner to hand back.
HDC CreateDCForSurface(TSurface* Surface, void* Owner) {
  if (!Surface) return nullptr;
  HDC dc = NewDC();
  dc->Memory = false;
  dc->FixedSurface = Surface;
  dc->Owner = Owner;
  return dc;
}

void* GetDCOwner(HDC DC) {
  TDeviceContext* dc = GdiDC(DC);
  return dc ? dc->Owner : nullptr;
}

TSurface* GetDCSurface(HDC DC) {
  TDeviceContext* dc = GdiDC(DC);
  return dc ? dc->Surface() : nullptr;
}

BOOL DeleteDC(HDC DC) {
  TDeviceContext* dc = GdiDC(DC);
  if (!dc) return FALSE;
  GdiRegisterDC(dc, false);
  // Must run before the release, which may free the bitmap. If the mark stayed, SelectObject would
  // refuse this bitmap for every other DC.
  if (dc->S.Bitmap && dc->S.Bitmap->SelectedInto == dc) dc->S.Bitmap->SelectedInto = nullptr;
  GdiReleaseState(dc->S);
  // Levels that were saved but never restored still hold their own references, so they are
  // released too.
  for (auto& s : dc->Saved) GdiReleaseState(s);
  delete dc;
  return TRUE;
}

// Puts the object in the slot for its kind and returns the previous one, or null on failure.
// Regions and bitmaps follow their own rules below. The liveness test comes first because Kind is
// read through the handle.
HGDIOBJ SelectObject(HDC DC, HGDIOBJ Obj) {
  TDeviceContext* dc = GdiDC(DC);
  if (!dc || !Obj || !GdiIsLive(Obj)) return nullptr;
  TDCState& s = dc->S;
  auto swap = [](auto*& slot, auto* obj) -> HGDIOBJ {
    auto* old = slot;
    // The new object is referenced before the old one is released, so reselecting the object
    // already in the slot cannot drop its last reference.
    GdiAddRef(obj);
    slot = obj;
    // The old object keeps one reference for the caller's handle at least until
    // DeleteObject; dropping the DC's reference may free an already deleted one, which
    // GDI would have done at this point too.
    HGDIOBJ ret = old;
    GdiRelease(old);
    // After the release the old pointer is only looked up, not followed. The caller gets null if
    // that release freed the object.
    return GdiIsLive(ret) ? ret : nullptr;
  };
  switch (Obj->Kind) {
    case TGdiObjectKind::Pen: return swap(s.Pen, static_cast<TGdiPen*>(Obj));
    case TGdiObjectKind::Brush: return swap(s.Brush, static_cast<TGdiBrush*>(Obj));
    case TGdiObjectKind::Font: return swap(s.Font, static_cast<TGdiFont*>(Obj));
    case TGdiObjectKind::Palette: return swap(s.Palette, static_cast<TGdiPalette*>(Obj));
    case TGdiObjectKind::Region: {
      // A region is not held by the DC: its data becomes the clip. The return value is therefore a
      // region complexity code cast to a handle, not an object that can be selected back.
      SelectClipRgn(DC, static_cast<HRGN>(Obj));
      auto& c = dc->S.Clip;
      return reinterpret_cast<HGDIOBJ>(static_cast<intptr_t>(c ? (c->Kind()) : SIMPLEREGION));
    }
    case TGdiObjectKind::Bitmap: {
      auto* b = static_cast<TGdiBitmap*>(Obj);
      if (!dc->Memory) return nullptr;
      // A bitmap belongs to one DC at a time, tracked by SelectedInto. Stock bitmaps are exempt
      // and never marked, so many DCs can share one.
      if (b->SelectedInto && b->SelectedInto != dc && !b->Stock) return nullptr;
      TGdiBitmap* old = s.Bitmap;
      // Reselecting the current bitmap changes nothing, so the clip survives in this case, unlike
      // in a real change of bitmap below.
      if (old == b) return old;
      if (old && old->SelectedInto == dc) old->SelectedInto = nullptr;
      if (!b->Stock) b->SelectedInto = dc;
      GdiAddRef(b);
      s.Bitmap = b;
      // Selecting a bitmap resets the clip region to the new surface, as GDI does.
      s.Clip.reset();
      HGDIOBJ ret = old;
      GdiRelease(old);
      return GdiIsLive(ret) ? ret : nullptr;
    }
  }
  return nullptr;
}

// Returns the DC's own pointer without adding a reference, so the caller has nothing to release.
HGDIOBJ GetCurrentObject(HDC DC, UINT Type) {
  TDeviceContext* dc = GdiDC(DC);
  if (!dc) return nullptr;
  switch (Type) {
    case OBJ_PEN: return dc->S.Pen;
    case OBJ_BRUSH: return dc->S.Brush;
    case OBJ_FONT: return dc->S.Font;
    case OBJ_PAL: return dc->S.Palette;
    case OBJ_BITMAP: return dc->S.Bitmap;
    default: return nullptr;
  }
}

// Pushes a copy of the whole state, including the clip, and returns the new depth. The first save
// gives 1, and 0 means failure. The number can be passed to RestoreDC.
int SaveDC(HDC DC) {
  TDeviceContext* dc = GdiDC(DC);
  if (!dc) return 0;
  dc->Saved.push_back(dc->S);
  GdiAddRefState(dc->Saved.back());
  return int(dc->Saved.size());
}

// A positive Saved names a level, a negative one counts back from the newest. With three saved
// states, -1 gives 3 + (-1) + 1 = 3, the latest, and -3 gives 1. Zero or a level outside the stack
// fails and leaves everything unchanged.
BOOL RestoreDC(HDC DC, int Saved) {
  TDeviceContext* dc = GdiDC(DC);
  if (!dc) return FALSE;
  int level = Saved < 0 ? int(dc->Saved.size()) + Saved + 1 : Saved;
  if (level < 1 || level > int(dc->Saved.size())) return FALSE;
  // States above the requested level are discarded for good, so afterwards the wanted one is at
  // the back.
  while (int(dc->Saved.size()) > level) {
    GdiReleaseState(dc->Saved.back());
    dc->Saved.pop_back();
  }
  TGdiBitmap* before = dc->S.Bitmap;
  GdiReleaseState(dc->S);
  // The references held by the saved entry pass to the current state along with the pointers. That
  // is why nothing is added here and the pop does not release.
  dc->S = dc->Saved.back();
  dc->Saved.pop_back();
  // Selecting another bitmap after SaveDC cleared the mark on the saved one, so ownership has to
  // be moved back with the pointer.
  if (before != dc->S.Bitmap) {
    if (before && before->SelectedInto == dc) before->SelectedInto = nullptr;
    if (dc->S.Bitmap && !dc->S.Bitmap->Stock) dc->S.Bitmap->SelectedInto = dc;
  }
  return TRUE;
}

// Keeps the low 24 bits and returns the previous colour: 0x02FF8040 is stored as 0x00FF8040. A
// stored colour can thus never equal CLR_INVALID, the failure result.
COLORREF SetTextColor(HDC DC, COLORREF Color) {
  TDeviceContext* dc = GdiDC(DC);
  if (!dc) return CLR_INVALID;
  return std::exchange(dc->S.TextColor, Color & 0xFFFFFF);
}
COLORREF GetTextColor(HDC DC) {
  TDeviceContext* dc = GdiDC(DC);
  return dc ? dc->S.TextColor : CLR_INVALID;
}
COLORREF SetBkColor(HDC DC, COLORREF Color) {
  TDeviceContext* dc = GdiDC(DC);
  if (!dc) return CLR_INVALID;
  return std::exchange(dc->S.BkColor, Color & 0xFFFFFF);
}
COLORREF GetBkColor(HDC DC) {
  TDeviceContext* dc = GdiDC(DC);
  return dc ? dc->S.BkColor : CLR_INVALID;
}
// Returns the previous mode. Zero is neither of the accepted modes, so it can only mean a bad DC
// or a rejected mode.
int SetBkMode(HDC DC, int Mode) {
  TDeviceContext* dc = GdiDC(DC);
  if (!dc || (Mode != TRANSPARENT && Mode != OPAQUE)) return 0;
  return std::exchange(dc->S.BkMode, Mode);
}
int GetBkMode(HDC DC) {
  TDeviceContext* dc = GdiDC(DC);
  return dc ? dc->S.BkMode : 0;
}
COLORREF SetDCBrushColor(HDC DC, COLORREF Color) {
  TDeviceContext* dc = GdiDC(DC);
  if (!dc) return CLR_INVALID;
  return std::exchange(dc->S.DCBrushColor, Color & 0xFFFFFF);
}
COLORREF SetDCPenColor(HDC DC, COLORREF Color) {
  TDeviceContext* dc = GdiDC(DC);
  if (!dc) return CLR_INVALID;
  return std::exchange(dc->S.DCPenColor, Color & 0xFFFFFF);
}
// Converts the colour to the surface's pixel format and back, so the result shows what that format
// can really hold.
COLORREF GetNearestColor(HDC DC, COLORREF Color) {
  TDeviceContext* dc = GdiDC(DC);
  if (!dc || !dc->Surface()) return CLR_INVALID;
  TSurface* s = dc->Surface();
  return s->ColorFromRaw(s->RawFromColor(Color));
}
int SetROP2(HDC DC, int Mode) {
  TDeviceContext* dc = GdiDC(DC);
  if (!dc || Mode < R2_BLACK || Mode > R2_WHITE) return 0;
  return std::exchange(dc->S.Rop2, Mode);
}
int GetROP2(HDC DC) {
  TDeviceContext* dc = GdiDC(DC);
  return dc ? dc->S.Rop2 : 0;
}
int SetStretchBltMode(HDC DC, int Mode) {
  TDeviceContext* dc = GdiDC(DC);
  if (!dc || Mode < BLACKONWHITE || Mode > HALFTONE) return 0;
  return std::exchange(dc->S.StretchMode, Mode);
}
int GetStretchBltMode(HDC DC) {
  TDeviceContext* dc = GdiDC(DC);
  return dc ? dc->S.StretchMode : 0;
}
int SetPolyFillMode(HDC DC, int Mode) {
  TDeviceContext* dc = GdiDC(DC);
  if (!dc || (Mode != ALTERNATE && Mode != WINDING)) return 0;
  return std::exchange(dc->S.PolyFillMode, Mode);
}
// Moves the point where the 8x8 hatch and pattern tiles start. BrushRaw subtracts it from device
// coordinates, and solid brushes are unaffected.
BOOL SetBrushOrgEx(HDC DC, int X, int Y, TPoint* Old) {
  TDeviceContext* dc = GdiDC(DC);
  if (!dc) return FALSE;
  if (Old) *Old = dc->S.BrushOrg;
  dc->S.BrushOrg = TPoint{X, Y};
  return TRUE;
}
BOOL GetBrushOrgEx(HDC DC, TPoint* Out) { return GdiGetStatePoint(DC, &TDCState::BrushOrg, Out); }
int SetMapMode(HDC DC, int Mode) {
  // Only MM_TEXT exists here: one logical unit is one pixel.
  return (GdiDC(DC) && Mode == MM_TEXT) ? MM_TEXT : 0;
}

namespace {
// Takes 64-bit values so that the offset functions can add without overflow: 2000000000 +
// 2000000000 does not fit an int, but arrives here intact and is then clamped.
BOOL SetOrg(TPoint& org, int64_t x, int64_t y, TPoint* old) {
  if (old) *old = org;
  org = TPoint{GdiClampCoord(x), GdiClampCoord(y)};
  return TRUE;
}
}  // namespace

BOOL SetViewportOrgEx(HDC DC, int X, int Y, TPoint* Old) {
  TDeviceContext* dc = GdiDC(DC);
  return dc ? SetOrg(dc->S.ViewportOrg, X, Y, Old) : FALSE;
}
BOOL GetViewportOrgEx(HDC DC, TPoint* Out) { return GdiGetStatePoint(DC, &TDCState::ViewportOrg, Out); }
BOOL OffsetViewportOrgEx(HDC DC, int DX, int DY, TPoint* Old) {
  TDeviceContext* dc = GdiDC(DC);
  if (!dc) return FALSE;
  return SetOrg(dc->S.ViewportOrg, int64_t(dc->S.ViewportOrg.X) + DX, int64_t(dc->S.ViewportOrg.Y) + DY, Old);
}
BOOL SetWindowOrgEx(HDC DC, int X, int Y, TPoint* Old) {
  TDeviceContext* dc = GdiDC(DC);
  return dc ? SetOrg(dc->S.WindowOrg, X, Y, Old) : FALSE;
}
BOOL GetWindowOrgEx(HDC DC, TPoint* Out) { return GdiGetStatePoint(DC, &TDCState::WindowOrg, Out); }
BOOL OffsetWindowOrgEx(HDC DC, int DX, int DY, TPoint* Old) {
  TDeviceContext* dc = GdiDC(DC);
  if (!dc) return FALSE;
  return SetOrg(dc->S.WindowOrg, int64_t(dc->S.WindowOrg.X) + DX, int64_t(dc->S.WindowOrg.Y) + DY, Old);
}
// A null array is accepted only when Count is zero or negative, in which case there is nothing to
// convert and the call succeeds.
BOOL LPtoDP(HDC DC, TPoint* Points, int Count) {
  TDeviceContext* dc = GdiDC(DC);
  if (!dc || (!Points && Count > 0)) return FALSE;
  for (int i = 0; i < Count; ++i) { Points[i].X = dc->DevX(Points[i].X); Points[i].Y = dc->DevY(Points[i].Y); }
  return TRUE;
}
BOOL DPtoLP(HDC DC, TPoint* Points, int Count) {
  TDeviceContext* dc = GdiDC(DC);
  if (!dc || (!Points && Count > 0)) return FALSE;
  for (int i = 0; i < Count; ++i) {
    // The subtraction is done in 64 bits and clamped, since a far-off point combined with a large
    // offset could leave the int range.
    Points[i].X = GdiClampCoord(int64_t(Points[i].X) - dc->OffX());
    Points[i].Y = GdiClampCoord(int64_t(Points[i].Y) - dc->OffY());
  }
  return TRUE;
}

// ---------------------------------------------------------------------------
// Clipping

namespace {

TRect SurfaceRect(TDeviceContext* dc) {
  TSurface* s = dc->Surface();
  return s ? TRect{0, 0, s->Width(), s->Height()} : TRect{};
}

// The current clip as a region (the whole surface when none is set).
TRegionData CurrentClip(TDeviceContext* dc) {
  if (dc->S.Clip) return *dc->S.Clip;
  TRegionData r;
  r.SetRect(SurfaceRect(dc));
  return r;
}

// Classifies only the part of the clip that lies on the surface. The stored clip may reach beyond
// it, so a region wholly outside is reported as empty although it stays set.
int ClipKind(TDeviceContext* dc) {
  TRegionData r = TRegionData::Combine(CurrentClip(dc), [&] { TRegionData s; s.SetRect(SurfaceRect(dc)); return s; }(), RGN_AND);
  return r.Kind();
}

// Sorts the corners first, so a rectangle given as left 30, right 10 covers the same 10 to 30 span
// as one given in order.
TRect LogicalToDevice(TDeviceContext* dc, int l, int t, int r, int b) {
  return TRect{dc->DevX(std::min(l, r)), dc->DevY(std::min(t, b)), dc->DevX(std::max(l, r)), dc->DevY(std::max(t, b))};
}

}  // namespace

int SelectClipRgn(HDC DC, HRGN Rgn) { return ExtSelectClipRgn(DC, Rgn, RGN_COPY); }

// Region coordinates are taken as device pixels, with no origin applied, unlike the rectangle
// functions below. The result is the kind of the visible clip, or ERROR.
int ExtSelectClipRgn(HDC DC, HRGN Rgn, int Mode) {
  TDeviceContext* dc = GdiDC(DC);
  if (!dc) return ERROR;
  TGdiRegion* r = GdiObj(Rgn, TGdiObjectKind::Region);
  if (!r) {
    // Without a valid region only RGN_COPY makes sense: it removes the clip, so drawing is again
    // bounded by the surface alone.
    if (Mode != RGN_COPY) return ERROR;
    dc->S.Clip.reset();
    return SIMPLEREGION;
  }
  if (Mode == RGN_COPY) dc->S.Clip = r->Data;
  else if (Mode >= RGN_AND && Mode <= RGN_DIFF) dc->S.Clip = TRegionData::Combine(CurrentClip(dc), r->Data, Mode);
  else return ERROR;
  return ClipKind(dc);
}

int IntersectClipRect(HDC DC, int Left, int Top, int Right, int Bottom) {
  TDeviceContext* dc = GdiDC(DC);
  if (!dc) return ERROR;
  TRegionData r;
  r.SetRect(LogicalToDevice(dc, Left, Top, Right, Bottom));
  // With no clip set, the combination starts from the whole surface. On a 100 pixel wide surface,
  // intersecting with 50 to 200 stores 50 to 100, and from then on an explicit clip exists.
  dc->S.Clip = TRegionData::Combine(CurrentClip(dc), r, RGN_AND);
  return ClipKind(dc);
}

int ExcludeClipRect(HDC DC, int Left, int Top, int Right, int Bottom) {
  TDeviceContext* dc = GdiDC(DC);
  if (!dc) return ERROR;
  TRegionData r;
  r.SetRect(LogicalToDevice(dc, Left, Top, Right, Bottom));
  dc->S.Clip = TRegionData::Combine(CurrentClip(dc), r, RGN_DIFF);
  return ClipKind(dc);
}

int OffsetClipRgn(HDC DC, int DX, int DY) {
  TDeviceContext* dc = GdiDC(DC);
  if (!dc) return ERROR;
  // With no clip set there is nothing to move, and the whole surface stays drawable. The shift is
  // in device pixels.
  if (dc->S.Clip) dc->S.Clip->Offset(DX, DY);
  return ClipKind(dc);
}

int GetClipBox(HDC DC, TRect* Out) {
  TDeviceContext* dc = GdiDC(DC);
  if (!dc || !Out) return ERROR;
  TRegionData s;
  s.SetRect(SurfaceRect(dc));
  TRegionData r = TRegionData::Combine(CurrentClip(dc), s, RGN_AND);
  *Out = r.Box();
  // The box is computed in device pixels and handed back in logical units. An empty result is not
  // shifted.
  if (!r.Rects.empty()) OffsetRect(*Out, -dc->OffX(), -dc->OffY());
  return r.Kind();
}

// Returns 1 when the clip was copied into Rgn, 0 when no clip is set, leaving Rgn as it was, and
// -1 for a bad handle. The copy is in device coordinates.
int GetClipRgn(HDC DC, HRGN Rgn) {
  TDeviceContext* dc = GdiDC(DC);
  TGdiRegion* r = GdiObj(Rgn, TGdiObjectKind::Region);
  if (!dc || !r) return -1;
  if (!dc->S.Clip) return 0;
  r->Data = *dc->S.Clip;
  return 1;
}

BOOL PtVisible(HDC DC, int X, int Y) {
  TDeviceContext* dc = GdiDC(DC);
  if (!dc) return FALSE;
  int x = dc->DevX(X), y = dc->DevY(Y);
  // Both tests are needed because a selected region is stored untrimmed and may contain points
  // outside the surface.
  return PtInRect(SurfaceRect(dc), TPoint{x, y}) && CurrentClip(dc).Contains(x, y);
}

BOOL RectVisible(HDC DC, const TRect* R) {
  TDeviceContext* dc = GdiDC(DC);
  if (!dc || !R) return FALSE;
  TRect d = LogicalToDevice(dc, R->Left, R->Top, R->Right, R->Bottom);
  TRect t;
  // CurrentClip returns a temporary. Looping directly over its Rects member keeps that temporary
  // alive for the whole loop, which a reference obtained through a function call on it would not.
  for (const TRect& c : CurrentClip(dc).Rects)
    if (IntersectRect(t, c, d) && IntersectRect(t, t, SurfaceRect(dc))) return TRUE;
  return FALSE;
}

// ---------------------------------------------------------------------------
// Device capabilities

void SetScreenSize(int Width, int Height) {
  if (Width > 0 && Height > 0) { gScreenWidth = Width; gScreenHeight = Height; }
}

int GetDeviceCaps(HDC DC, int Index) {
  TDeviceContext* dc = GdiDC(DC);
  TSurface* s = dc ? dc->Surface() : nullptr;
  // Memory DCs answer for their bitmap's size only where GDI does (not here); every
  // DC reports the true-colour 96 dpi screen.
  switch (Index) {
    case DRIVERVERSION: return 0x4000;
    case TECHNOLOGY: return 1;  // raster display
    case HORZRES: return gScreenWidth;
    case VERTRES: return gScreenHeight;
    // Converts pixels to millimetres at 96 dpi: 25.4 / 96 is written as 254 / 960 to stay in
    // integers. 1024 pixels give 260096 / 960 = 270, rounded down.
    case HORZSIZE: return gScreenWidth * 254 / 960;
    case VERTSIZE: return gScreenHeight * 254 / 960;
    case BITSPIXEL:
      // Only a memory DC holding a 1-bit surface or the stock bitmap answers 1. Any other depth is
      // reported as 32, and so is a null DC.
      return (dc && dc->Memory && ((s && s->BitCount() == 1) || (dc->S.Bitmap && dc->S.Bitmap->Stock))) ? 1 : 32;
    case PLANES: return 1;
    case NUMBRUSHES: return -1;
    case NUMPENS: return -1;
    case NUMFONTS: return 0;
    case NUMCOLORS: return -1;
    case RASTERCAPS: return RC_BITBLT | RC_STRETCHBLT | RC_DI_BITMAP;
    case LOGPIXELSX: return 96;
    case LOGPIXELSY: return 96;
    case SIZEPALETTE: return 0;
    case NUMRESERVED: return 20;
    case COLORRES: return 24;
    case SHADEBLENDCAPS: return 0x7F;
    default: return 0;
  }
}

// ---------------------------------------------------------------------------
// Span writer

TSpanWriter::TSpanWriter(TDeviceContext* dc) : DC(dc), S(dc ? dc->Surface() : nullptr) {
  if (!S) return;
  TRect sr{0, 0, S->Width(), S->Height()};
  if (dc->S.Clip) {
    TRect t;
    for (const TRect& r : dc->S.Clip->Rects)
      if (IntersectRect(t, r, sr)) Clip.push_back(t);
  } else if (!sr.IsEmpty()) {
    Clip.push_back(sr);
  }
  if (!Clip.empty()) {
    ClipBox = Clip.front();
    for (const TRect& r : Clip) UnionRect(ClipBox, ClipBox, r);
  }
}

// Combines one colour with the pixels of a row. The span is half-open, so x1 is not painted.
// Except for R2_NOP, the writer must have a surface, because S is used before any clipping.
void TSpanWriter::PenSpan(int y, int x0, int x1, uint32_t raw, int rop2) {
  if (rop2 == R2_NOP) return;
  const uint32_t mask = S->RawMask();
  ForSpan(y, x0, x1, [&](int a, int b) {
    if (S->BitCount() == 32) {
      auto* row = reinterpret_cast<uint32_t*>(S->ScanLine(y));
      if (rop2 == R2_COPYPEN) {
        std::fill(row + a, row + b, raw);
      } else {
        for (int x = a; x < b; ++x) row[x] = ApplyRop2(rop2, raw, row[x]);
      }
      return;
    }
    // Operations that invert set bits above the pixel's depth, so the result is masked before it
    // is stored. The 32-bit path above writes whole words and needs no mask.
    for (int x = a; x < b; ++x) S->SetRaw(x, y, ApplyRop2(rop2, raw, S->GetRaw(x, y)) & mask);
  });
}

namespace {
// Hatch rows of GDI's 8x8 hatch patterns (bit 7 = leftmost pixel).
bool HatchBit(int hatch, int x, int y) {
  switch (hatch) {
    case HS_HORIZONTAL: return y == 7;
    case HS_VERTICAL: return x == 7;
    case HS_FDIAGONAL: return x == y;          // "\" from top-left to bottom-right
    case HS_BDIAGONAL: return x == 7 - y;      // "/"
    case HS_CROSS: return y == 7 || x == 7;
    case HS_DIAGCROSS: return x == y || x == 7 - y;
    default: return false;
  }
}
}  // namespace

// Finds the brush colour for one device pixel in the surface's raw format. False means the pixel
// must be left alone, and raw is then not set.
bool TSpanWriter::BrushRaw(TGdiBrush* b, int x, int y, uint32_t& raw) const {
  // The mask wraps negative distances correctly too: x = 3 with origin 5 gives -2, and -2 & 7 is
  // 6.
  int px = (x - DC->S.BrushOrg.X) & 7, py = (y - DC->S.BrushOrg.Y) & 7;
  switch (b->Style) {
    case BS_SOLID: raw = S->RawFromColor(GdiBrushColor(DC, b)); return true;
    case BS_HATCHED:
      if (HatchBit(b->Hatch, px, py)) { raw = S->RawFromColor(b->Color); return true; }
      if (DC->S.BkMode == TRANSPARENT) return false;
      raw = S->RawFromColor(DC->S.BkColor);
      return true;
    case BS_PATTERN: {
      // The tile is stored row by row: px = 3, py = 2 selects entry 19.
      size_t i = size_t(py * 8 + px);
      // In a monochrome pattern a set entry takes the background colour and a clear one the text
      // colour. Both are read from the DC while drawing, so the same brush follows later colour
      // changes.
      if (b->PatternMono) raw = S->RawFromColor(b->PatternBits[i] ? DC->S.BkColor : DC->S.TextColor);
      else raw = S->RawFromColor(b->PatternColors[i]);
      return true;
    }
    default: return false;
  }
}

void TSpanWriter::BrushSpan(int y, int x0, int x1, TGdiBrush* b, int rop2) {
  if (!b || b->Style == BS_NULL || rop2 == R2_NOP) return;
  if (b->Style == BS_SOLID) {
    // A solid colour is the same for every pixel, so it is converted once and takes PenSpan's
    // faster route for 32-bit surfaces.
    PenSpan(y, x0, x1, S->RawFromColor(GdiBrushColor(DC, b)), rop2);
    return;
  }
  const uint32_t mask = S->RawMask();
  ForSpan(y, x0, x1, [&](int a, int e) {
    for (int x = a; x < e; ++x) {
      uint32_t raw;
      if (BrushRaw(b, x, y, raw)) S->SetRaw(x, y, ApplyRop2(rop2, raw, S->GetRaw(x, y)) & mask);
    }
  });
}

// Empty or reversed spans are dropped. Anything else makes the set unmerged, so the next ForEach
// sorts it again.
void TSpanSet::Add(int y, int x0, int x1) {
  if (x0 >= x1) return;
  FSpans.push_back({y, x0, x1});
  FMerged = false;
}

// Joins overlapping or touching spans so that each pixel is visited once. Painting a pixel twice
// would undo itself under an operation such as R2_XORPEN.
void TSpanSet::Merge() {
  if (FMerged) return;
  std::sort(FSpans.begin(), FSpans.end());
  std::vector<std::array<int, 3>> m;
  for (auto& s : FSpans) {
    // Sorting by row and then start means only the last kept span can meet the next one. In row 5,
    // 0-4 and 4-9 become 0-9. The maximum matters for nested spans: 0-10 followed by 2-4 must stay
    // 0-10.
    if (!m.empty() && m.back()[0] == s[0] && s[1] <= m.back()[2]) m.back()[2] = std::max(m.back()[2], s[2]);
    else m.push_back(s);
  }
  FSpans.swap(m);
  FMerged = true;
}

// Calls f with row, start and end, ordered by row and then start. The callback must not add to
// this set, because growing the vector would invalidate the running loop.
void TSpanSet::ForEach(const std::function<void(int, int, int)>& f) {
  Merge();
  for (auto& s : FSpans) f(s[0], s[1], s[2]);
}

// Scans every span, so it gives the right answer whether or not the set has been merged, at a cost
// that grows with the number of spans.
bool TSpanSet::Contains(int x, int y) const {
  for (auto& s : FSpans)
    if (s[0] == y && x >= s[1] && x < s[2]) return true;
  return false;
}
