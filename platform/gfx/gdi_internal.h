// Internal structures of the GDI-like layer: the objects behind the handles, the
// device-context state, region arithmetic and the span writer the rasteriser uses.
// Only the gdi_*.cpp files include this.
#pragma once

#include <array>
#include <atomic>
#include <climits>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "gdi.h"

constexpr int64_t kGdiCoordLimit = int64_t(1) << 27;
inline int GdiClampCoord(int64_t v) {
  return int(v < -kGdiCoordLimit ? -kGdiCoordLimit : (v > kGdiCoordLimit ? kGdiCoordLimit : v));
}

// A point in device pixels with kGdiSubpixelShift fraction bits: paths keep the
// course of flattened curves and of wide outlines between pixel centres.
constexpr int kGdiSubpixelShift = 4;
struct TFixPoint {
  int64_t X = 0, Y = 0;
};
inline TFixPoint GdiFix(int64_t X, int64_t Y) { return TFixPoint{X * (1 << kGdiSubpixelShift), Y * (1 << kGdiSubpixelShift)}; }
// The pixel nearest to a point.
inline int GdiUnfix(int64_t V) { return int((V + (1 << (kGdiSubpixelShift - 1))) >> kGdiSubpixelShift); }

// The path of a DC: figures in device coordinates, recorded between BeginPath and
// EndPath and then filled, stroked or made the clip region.
struct TGdiPath {
  struct TFigure {
    std::vector<TFixPoint> Points;
    bool Closed = false;
  };
  std::vector<TFigure> Figures;
  bool Recording = false;  // inside the bracket
  bool Ready = false;      // ended, waiting to be used
  bool Winding = false;    // outlines of a widened path: they fill as their union
  size_t Count = 0;        // points held
  // A widened path covers what its figures before widening, stroked by this pen,
  // cover: filled or made the clip region it is that stroke, pixel for pixel.
  struct TWidening {
    std::vector<TFigure> Figures;
    int Width = 0, Shape = 0;
    double MiterLimit = 10;
  };
  std::shared_ptr<const TWidening> Widened;
};

struct TDCState {
  TGdiPen* Pen = nullptr;
  TGdiBrush* Brush = nullptr;
  TGdiFont* Font = nullptr;
  TGdiPalette* Palette = nullptr;
  COLORREF TextColor = 0;
  COLORREF BkColor = 0xFFFFFF;
  COLORREF DCBrushColor = 0xFFFFFF;
  COLORREF DCPenColor = 0;
  int BkMode = OPAQUE;
  int Rop2 = R2_COPYPEN;
  int StretchMode = BLACKONWHITE;
  int PolyFillMode = ALTERNATE;
  double MiterLimit = 10;
  UINT TextAlign = 0;
  int CharExtra = 0;
  TPoint BrushOrg, ViewportOrg, WindowOrg, CurPos;
  std::optional<TRegionData> Clip;  // device coordinates; none = whole surface
  // The bitmap is part of the saved state too: RestoreDC reselects it.
  TGdiBitmap* Bitmap = nullptr;
};

struct TDeviceContext {
  bool Memory = true;
  TSurface* FixedSurface = nullptr;  // DCs over a caller's surface
  void* Owner = nullptr;
  TDCState S;
  std::vector<TDCState> Saved;
  // Not part of the saved states: a saved copy of a large path per level would cost
  // more than any picture needs.
  TGdiPath Path;
  TSurface* Surface() const { return FixedSurface ? FixedSurface : (S.Bitmap ? S.Bitmap->Surface : nullptr); }
  bool SourceIsDIB() const { return FixedSurface != nullptr || (S.Bitmap && S.Bitmap->IsDIB); }
  int OffX() const { return S.ViewportOrg.X - S.WindowOrg.X; }
  int OffY() const { return S.ViewportOrg.Y - S.WindowOrg.Y; }
  // Logical to device, with coordinates limited to GDI's 28-bit range so that no sum
  // can overflow (origins are limited the same way when set).
  int DevX(int64_t x) const { return int(GdiClampCoord(x) + OffX()); }
  int DevY(int64_t y) const { return int(GdiClampCoord(y) + OffY()); }
};

// Handle registry: every live handle is known, so a stale or foreign handle fails
// the call instead of touching freed memory.
bool GdiIsLive(const void* Handle);
void GdiRegister(const void* Handle);
void GdiUnregister(const void* Handle);
void GdiAddRef(TGdiObject* o);
void GdiRelease(TGdiObject* o);
TDeviceContext* GdiDC(HDC dc);  // nullptr when not live
// Copies one of the points of DC's state to Out; FALSE for a DC that is not live or no Out.
inline BOOL GdiGetStatePoint(HDC DC, TPoint TDCState::*Field, TPoint* Out) {
  TDeviceContext* dc = GdiDC(DC);
  if (!dc || !Out) return FALSE;
  *Out = dc->S.*Field;
  return TRUE;
}
void GdiRegisterDC(HDC dc, bool add);
template <typename T>
T* GdiObj(T* h, TGdiObjectKind k) {
  return (h && GdiIsLive(h) && static_cast<TGdiObject*>(h)->Kind == k) ? h : nullptr;
}
TGdiBitmap* GdiStockBitmap();  // the 1x1 monochrome bitmap of a fresh memory DC
void GdiReleaseState(TDCState& s);
void GdiAddRefState(TDCState& s);

// Evaluates a ROP2 code (1..16) bitwise on pen and destination values.
inline uint32_t ApplyRop2(int rop2, uint32_t p, uint32_t d) {
  switch (rop2) {
    case R2_COPYPEN: return p;
    case R2_XORPEN: return p ^ d;
    case R2_NOT: return ~d;
    case R2_NOTXORPEN: return ~(p ^ d);
    case R2_MASKPEN: return p & d;
    case R2_MERGEPEN: return p | d;
    case R2_NOP: return d;
    case R2_BLACK: return 0;
    case R2_WHITE: return 0xFFFFFFFF;
    case R2_NOTCOPYPEN: return ~p;
    default: break;
  }
  unsigned t = static_cast<unsigned>(rop2 - 1) & 15;
  uint32_t r = 0;
  if (t & 1) r |= ~p & ~d;
  if (t & 2) r |= ~p & d;
  if (t & 4) r |= p & ~d;
  if (t & 8) r |= p & d;
  return r;
}
// Evaluates the truth table of a ROP3 code bitwise on pattern, source and destination.
inline uint32_t ApplyRop3(uint8_t t, uint32_t p, uint32_t s, uint32_t d) {
  switch (t) {
    case 0xCC: return s;
    case 0x88: return s & d;
    case 0xEE: return s | d;
    case 0x66: return s ^ d;
    case 0x33: return ~s;
    case 0xF0: return p;
    case 0x5A: return p ^ d;
    case 0x55: return ~d;
    case 0x00: return 0;
    case 0xFF: return 0xFFFFFFFF;
    case 0xBB: return ~s | d;
    case 0xAA: return d;
    default: break;
  }
  uint32_t r = 0;
  for (int i = 0; i < 8; ++i)
    if (t & (1u << i)) r |= ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
  return r;
}

// Writes pixels of one drawing call onto a DC's surface, clipped to the DC's clip
// region and the surface, in device coordinates.
class TSpanWriter {
 public:
  explicit TSpanWriter(TDeviceContext* dc);
  TDeviceContext* DC;
  TSurface* S;
  std::vector<TRect> Clip;  // device rectangles, each inside the surface
  TRect ClipBox;
  bool Empty() const { return Clip.empty(); }
  // Pen colour with ROP2 on [x0, x1) of row y.
  void PenSpan(int y, int x0, int x1, uint32_t raw, int rop2);
  void PenPixel(int x, int y, uint32_t raw, int rop2) { PenSpan(y, x, x + 1, raw, rop2); }
  // Brush with ROP2 (shapes) on [x0, x1) of row y.
  void BrushSpan(int y, int x0, int x1, TGdiBrush* b, int rop2);
  // Brush value at a device pixel; returns false where a hatch's background is transparent.
  bool BrushRaw(TGdiBrush* b, int x, int y, uint32_t& raw) const;
  // Visits the clipped part of [x0, x1) of row y.
  template <typename F>
  void ForSpan(int y, int x0, int x1, F&& f) const {
    if (y < ClipBox.Top || y >= ClipBox.Bottom || x0 >= x1) return;
    for (const TRect& r : Clip) {
      if (y < r.Top || y >= r.Bottom) continue;
      int a = x0 > r.Left ? x0 : r.Left;
      int b = x1 < r.Right ? x1 : r.Right;
      if (a < b) f(a, b);
    }
  }
};

// Brush colour resolved for a DC (DC_BRUSH takes the DC's brush colour).
COLORREF GdiBrushColor(TDeviceContext* dc, TGdiBrush* b);
COLORREF GdiPenColor(TDeviceContext* dc, TGdiPen* p);

// A set of spans collected before being written once, so that overlapping strokes
// (wide pens, outlines) do not touch a pixel twice under XOR.
class TSpanSet {
 public:
  void Add(int y, int x0, int x1);
  void AddPixel(int x, int y) { Add(y, x, x + 1); }
  // Calls f(y, x0, x1) for merged spans in row order.
  void ForEach(const std::function<void(int, int, int)>& f);
  bool Contains(int x, int y) const;

 private:
  std::vector<std::array<int, 3>> FSpans;
  bool FMerged = false;
  void Merge();
};

// Shared rasterisation helpers (gdi_draw.cpp).
// Spans of the polygons' interior (top-left rule), for rows [rowFrom, rowTo) only.
void GdiFillPolygonSpans(const std::vector<std::vector<TPoint>>& polys, bool winding, TSpanSet& out,
                         int rowFrom = INT32_MIN, int rowTo = INT32_MAX);
void GdiStrokePolyline(TDeviceContext* dc, TSpanWriter& w, const TPoint* pts, int n, bool closed);
// The same for points in device coordinates.
void GdiStrokeDevice(TDeviceContext* dc, TSpanWriter& w, const std::vector<TPoint>& pts, bool closed);
// Spans of polygons whose vertices carry Shift fraction bits (the sample point of a
// pixel is its integral position), for rows [rowFrom, rowTo) only.
void GdiFillFixedSpans(const std::vector<std::vector<TFixPoint>>& polys, int Shift, bool winding, TSpanSet& out,
                       int rowFrom = INT32_MIN, int rowTo = INT32_MAX);
// A region of the spans (device coordinates).
HRGN GdiRegionFromSpans(TSpanSet& spans);

// Paths (gdi_path.cpp). The drawing calls record into the path instead of drawing
// while the bracket is open; the helpers take device points.
inline bool GdiPathRecording(TDeviceContext* dc) { return dc->Path.Recording; }
void GdiPathMoveTo(TDeviceContext* dc, TFixPoint P);
// A line from the current figure's end (or, after a closed figure, from From) to P.
void GdiPathLineTo(TDeviceContext* dc, TFixPoint From, TFixPoint P);
void GdiPathAddFigure(TDeviceContext* dc, const std::vector<TFixPoint>& Points, bool Closed);
// Pens wider than one pixel draw a figure as one outline with its ends and joins.
bool GdiPenHasOutline(const TGdiPen* Pen);
void GdiStrokeOutline(TDeviceContext* dc, TSpanWriter& w, const std::vector<TFixPoint>& Points, bool Closed);
// The pixels inside Box of the figures stroked Width pixels wide with the ends and
// joins of Shape (PS_ENDCAP_*, PS_JOIN_*) and the miter limit, as spans [X0, X1) of
// row Y, each pixel once, rows in order within bands (gdi_stroke.cpp).
using TGdiSpanSink = std::function<void(int Y, int X0, int X1)>;
void GdiStrokeSpans(const TRect& Box, const std::vector<TGdiPath::TFigure>& Figures, int Width, int Shape,
                    double MiterLimit, const TGdiSpanSink& Out);
// The pen's ends and joins: round for every pen but a geometric one that says otherwise.
int GdiPenShape(const TGdiPen* Pen);
