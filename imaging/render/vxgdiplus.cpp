// The antialiased canvas over the GDI+ flat interface, with the plain framework
// canvas as the fallback when the library is absent or not wanted.
#include "vxgdiplus.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "sysutils.h"
#include "vxcolor.h"

// Draws lines and shapes through GDI+ when a canvas asks for it and the library is loaded, and
// through the wrapped TCanvas otherwise. Loads and unloads are counted in shared variables, from
// which VXGDIPlusUsable answers. A canvas settles its route once, in its constructor, so the
// library has to be loaded before the canvas is made; pens and brushes ask again at each change.
// Colour and style changes go to the GDI+ object and to the framework's pen or brush alike, and
// the drawing methods fetch the current GDI+ objects at each call.
bool VXUseGDIPlus = true;
std::function<bool()> VXGDIPlusLibraryPresent = [] { return true; };

namespace {

bool gLoaded = false;
// Counts load calls, including those that did not start the library, so it can be positive while
// gLoaded is false.
int32_t gLoadCount = 0;
uintptr_t gToken = 0;

uint32_t ToARGB(TColor Color, int32_t Alpha) {
  const TVXRGB c = VXColorToRGB(Color);
  // Alpha is limited before the shift: 256 << 24 would lose its only set bit and turn an opaque
  // colour transparent.
  return (static_cast<uint32_t>(std::clamp(Alpha, 0, 255)) << 24) | VXPackRGB(c);
}

GpDashStyle DashOf(TPenStyle Style) {
  switch (Style) {
    case TPenStyle::psDash: return DashStyleDash;
    case TPenStyle::psDot: return DashStyleDot;
    case TPenStyle::psDashDot: return DashStyleDashDot;
    case TPenStyle::psDashDotDot: return DashStyleDashDotDot;
    default: return DashStyleSolid;  // solid, clear, inside frame, and styles GDI+ has no dash for
  }
}

// Direction of the segment (x1, y1) -> (x2, y2) in 0..2 pi, counter-clockwise on
// screen (y grows downwards).
double SegmentAngle(double x1, double y1, double x2, double y2) {
  if (x1 == x2 && y1 == y2) return 0;
  // The y difference is taken as y1 - y2 because y grows downwards: a segment going straight up
  // the screen gives pi / 2. One going straight down gives -pi / 2, which the next line turns into
  // 3 pi / 2.
  double a = std::atan2(y1 - y2, x2 - x1);
  if (a < 0) a += 2 * M_PI;
  return a;
}

// Turn of the segment orientation test: 1, -1 or 0.
int Orientation(double x1, double y1, double x2, double y2, double x3, double y3) {
  const double dx1 = x2 - x1, dy1 = y2 - y1, dx2 = x3 - x1, dy2 = y3 - y1;
  // Compares the two halves of the cross product, which tells on which side of the first segment
  // the third point lies.
  if (dx1 * dy2 > dy1 * dx2) return 1;
  if (dx1 * dy2 < dy1 * dx2) return -1;
  // From here the three points are on one line. A third point behind the first gives -1; one
  // beyond the second gives 1, and one between them, or on the second, gives 0.
  if (dx1 * dx2 < 0 || dy1 * dy2 < 0) return -1;
  return dx1 * dx1 + dy1 * dy1 < dx2 * dx2 + dy2 * dy2 ? 1 : 0;
}

// Angle at (x2, y2) between the edges to (x1, y1) and (x3, y3), in 0..2 pi.
double VertexAngle(double x1, double y1, double x2, double y2, double x3, double y3) {
  double a = std::hypot(x3 - x2, y3 - y2), c = std::hypot(x2 - x1, y2 - y1);
  const double b = std::hypot(x3 - x1, y3 - y1);
  // An edge of length 0 is counted as 1 so that the division below has a divisor.
  if (a == 0) a = 1;
  if (c == 0) c = 1;
  // The law of cosines, with b opposite the vertex: edges of 3 and 4 with b = 5 give q = 0, a
  // right angle.
  const double q = (a * a + c * c - b * b) / (2 * a * c);
  const double theta = (q >= 1 || q <= -1) ? 0 : std::acos(q);
  // acos cannot tell the two sides apart, so the orientation decides. Around (0, 0), going from
  // (10, 0) to (0, -10) gives pi / 2, and going to (0, 10) gives 3 pi / 2: the angle runs
  // counter-clockwise on screen.
  return Orientation(x1, y1, x2, y2, x3, y3) == -1 ? 2 * M_PI - theta : theta;
}

// LastIndex is an index and not a count, so 2 means three points; null or a negative index gives
// an empty vector.
std::vector<GpPoint> GpPoints(const TPoint* Points, int32_t LastIndex) {
  std::vector<GpPoint> v;
  if (!Points || LastIndex < 0) return v;
  v.reserve(static_cast<size_t>(LastIndex) + 1);
  for (int32_t i = 0; i <= LastIndex; ++i) v.push_back(GpPoint{Points[i].X, Points[i].Y});
  return v;
}

}  // namespace

bool VXGDIPlusLoaded() { return gLoaded; }
bool VXGDIPlusUsable() { return VXUseGDIPlus && gLoaded; }
int32_t VXGDIPlusLoadCount() { return gLoadCount; }

void VXLoadGDIPlus() {
  // Counted before the early returns, so every call needs its own VXUnloadGDIPlus, whether or not
  // it started the library.
  ++gLoadCount;
  if (!VXUseGDIPlus || gLoaded) return;
  // An empty function object counts as the library being present.
  if (VXGDIPlusLibraryPresent && !VXGDIPlusLibraryPresent()) return;
  gLoaded = true;
  GdiplusStartupInput input;
  GdiplusStartup(&gToken, &input, nullptr);
}

void VXUnloadGDIPlus() {
  // The count stops at 0, so an unload too many does not upset the next load.
  if (gLoadCount > 0) --gLoadCount;
  if (gLoaded && gLoadCount == 0) {
    GdiplusShutdown(gToken);
    gToken = 0;
    gLoaded = false;
  }
}

// ---------------------------------------------------------------------------
TVXPen::TVXPen(TPen* Pen)
    : FPen(Pen), FColor(Pen->GetColor()), FWidth(static_cast<float>(Pen->GetWidth())), FStyle(Pen->GetStyle()),
      FMode(Pen->GetMode()) {
  // Pen is read in the initialisers and must not be null; it is borrowed and never deleted here.
  // Without a usable library FGdiPen stays null, and the setters then change only the framework
  // pen.
  if (VXGDIPlusUsable()) Recreate();
}

TVXPen::~TVXPen() {
  // Deleted whenever it exists, so that a pen outliving the library's use leaks nothing.
  if (FGdiPen) GdipDeletePen(FGdiPen);
}

// A clear pen keeps its GDI+ object but gets alpha 0. FTransparency itself is untouched, so
// leaving psClear brings the earlier alpha back.
uint32_t TVXPen::GetARGB() const { return ToARGB(FColor, FStyle == TPenStyle::psClear ? 0 : FTransparency); }

void TVXPen::Recreate() {
  if (FGdiPen) GdipDeletePen(FGdiPen);
  // Cleared before the creation, so that a failure leaves null and not a deleted pen that the
  // destructor would delete again.
  FGdiPen = nullptr;
  GdipCreatePen1(GetARGB(), FWidth, UnitPixel, &FGdiPen);
  if (!FGdiPen) throw Exception("Cannot create TVXPen. GdipCreatePen1 failed.");
  // The new pen already has its colour and width; this gives it the dash pattern.
  SetStyle(FStyle);
}

void TVXPen::SetColor(TColor Value) {
  FColor = Value;
  if (VXGDIPlusUsable() && FGdiPen) GdipSetPenColor(FGdiPen, GetARGB());
  FPen->SetColor(Value);
}

void TVXPen::SetTransparency(int32_t Alpha) {
  FTransparency = Alpha;
  // Alpha goes to the GDI+ pen alone; the framework pen is not told of it.
  if (VXGDIPlusUsable() && FGdiPen) GdipSetPenColor(FGdiPen, GetARGB());
}

void TVXPen::SetWidth(float Value) {
  FWidth = Value;
  if (VXGDIPlusUsable() && FGdiPen) GdipSetPenWidth(FGdiPen, Value);
  // The framework pen takes whole widths, so 2.7 becomes 2 while GDI+ keeps the fraction. The
  // limits come before the cast because converting a float outside the integer range is undefined.
  FPen->SetWidth(static_cast<int32_t>(std::clamp<double>(std::trunc(Value), -2147483647.0, 2147483647.0)));
}

void TVXPen::SetStyle(TPenStyle Value) {
  FStyle = Value;
  if (VXGDIPlusUsable() && FGdiPen) {
    // The colour is set for every style, so that a pen leaving psClear becomes visible again.
    GdipSetPenColor(FGdiPen, GetARGB());
    GdipSetPenDashStyle(FGdiPen, DashOf(Value));
  }
  FPen->SetStyle(Value);
}

void TVXPen::SetMode(TPenMode Value) {
  FMode = Value;
  FPen->SetMode(Value);
}

void TVXPen::SetHandle(HPEN Handle) { FPen->SetHandle(Handle); }

void TVXPen::SetRoundEnds() {
  LOGBRUSH lb;
  lb.lbStyle = BS_SOLID;
  lb.lbColor = static_cast<COLORREF>(ColorToRGB(FColor));
  // At least 1, so a width of 0.5, which truncates to 0, still gives a pen one unit wide.
  const DWORD width = static_cast<DWORD>(std::clamp<double>(std::trunc(FWidth), 1.0, 1e6));
  if (HPEN h = ExtCreatePen(PS_GEOMETRIC | PS_SOLID | PS_ENDCAP_ROUND | PS_JOIN_ROUND, width, lb, 0, nullptr)) {
    SetHandle(h);
    DeleteObject(h);
  }
  if (VXGDIPlusUsable() && FGdiPen) {
    GdipSetPenLineCap197819(FGdiPen, LineCapRound, LineCapRound, 0);
    GdipSetPenLineJoin(FGdiPen, LineJoinRound);
  }
}

// ---------------------------------------------------------------------------
TVXBrush::TVXBrush(TBrush* Brush) : FBrush(Brush), FColor(Brush->GetColor()), FStyle(Brush->GetStyle()) {
  if (VXGDIPlusUsable()) Recreate();
}

TVXBrush::~TVXBrush() {
  if (FGdiBrush) GdipDeleteBrush(FGdiBrush);
}

uint32_t TVXBrush::GetARGB() const { return ToARGB(FColor, FStyle == TBrushStyle::bsClear ? 0 : FTransparency); }

// The colour, alpha and style setters come here and replace the brush object, so a pointer from
// GetGdiBrush must not be kept across them.
void TVXBrush::Recreate() {
  if (FGdiBrush) GdipDeleteBrush(FGdiBrush);
  FGdiBrush = nullptr;
  // A clear brush is a solid one of alpha 0, so the fill calls still have a brush to pass.
  if (FStyle == TBrushStyle::bsSolid || FStyle == TBrushStyle::bsClear) {
    GpSolidFill* b = nullptr;
    GdipCreateSolidFill(GetARGB(), &b);
    if (!b) throw Exception("Cannot create TVXBrush. GdipCreateSolidFill failed.");
    FGdiBrush = b;
  } else {
    GpHatch* b = nullptr;
    // Solid and clear take the first two values of the framework's styles, so the hatches start at
    // 2 and GDI+'s at 0: value 2, the horizontal hatch, becomes 0.
    const auto hatch = static_cast<GpHatchStyle>(static_cast<int>(FStyle) - 2);
    GdipCreateHatchBrush(hatch, GetARGB(), ToARGB(FBackColor, FBackTransparency), &b);
    if (!b) throw Exception("Cannot create TVXBrush. GdipCreateHatchBrush failed.");
    FGdiBrush = b;
  }
}

void TVXBrush::SetColor(TColor Value) {
  FColor = Value;
  if (VXGDIPlusUsable()) Recreate();
  FBrush->SetColor(Value);
}

void TVXBrush::SetTransparency(int32_t Alpha) {
  FTransparency = Alpha;
  if (VXGDIPlusUsable()) Recreate();
}

void TVXBrush::SetStyle(TBrushStyle Value) {
  FStyle = Value;
  if (VXGDIPlusUsable()) Recreate();
  FBrush->SetStyle(Value);
}

// ---------------------------------------------------------------------------
TVXCanvas::TVXCanvas(TCanvas* Canvas, bool AntiAlias, bool UseGDIPlus) : FCanvas(Canvas) {
  FPen = std::make_unique<TVXPen>(Canvas->GetPen());
  FBrush = std::make_unique<TVXBrush>(Canvas->GetBrush());
  // Fixed for the canvas's life; the drawing methods test this flag and not the library's state.
  FUseGDIPlus = UseGDIPlus && VXGDIPlusUsable();
  if (FUseGDIPlus) {
    GdipCreateFromHDC(Canvas->GetHandle(), &FGraphics);
    if (!FGraphics) throw Exception("Cannot create TVXCanvas. GdipCreateFromHDC failed.");
  }
  SetSmoothingMode(AntiAlias ? 5 : 2);
}

TVXCanvas::~TVXCanvas() {
  // The pen and brush wrappers and the graphics object belong to this class; FCanvas is borrowed
  // and left alone.
  FBrush.reset();
  FPen.reset();
  if (FGraphics) GdipDeleteGraphics(FGraphics);
}

void TVXCanvas::SetSmoothingMode(int32_t Mode) {
  if (FUseGDIPlus) GdipSetSmoothingMode(FGraphics, static_cast<GpSmoothingMode>(Mode - 1));
}

void TVXCanvas::SetPenPos(TPoint P) {
  FPenPosX = P.X;
  FPenPosY = P.Y;
  if (!FUseGDIPlus) FCanvas->SetPenPos(P);
}

void TVXCanvas::MoveTo(int32_t X, int32_t Y) {
  FPenPosX = X;
  FPenPosY = Y;
  if (!FUseGDIPlus) FCanvas->MoveTo(X, Y);
}

void TVXCanvas::LineTo(int32_t X, int32_t Y) {
  if (FUseGDIPlus) {
    // The GDI+ call takes both ends, so the start comes from the position kept here, which then
    // moves to the new end.
    GdipDrawLine(FGraphics, FPen->GetGdiPen(), static_cast<REAL>(FPenPosX), static_cast<REAL>(FPenPosY),
                 static_cast<REAL>(X), static_cast<REAL>(Y));
    FPenPosX = X;
    FPenPosY = Y;
  } else {
    FCanvas->LineTo(X, Y);
  }
}

void TVXCanvas::DrawLine(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2) {
  // Neither route uses or moves the kept pen position; the plain one draws the line as a polygon
  // of two points.
  if (FUseGDIPlus)
    GdipDrawLine(FGraphics, FPen->GetGdiPen(), static_cast<REAL>(X1), static_cast<REAL>(Y1), static_cast<REAL>(X2),
                 static_cast<REAL>(Y2));
  else
    FCanvas->Polygon({Point(X1, Y1), Point(X2, Y2)});
}

void TVXCanvas::FillRect(const TRect& R) {
  if (FUseGDIPlus)
    GdipFillRectangle(FGraphics, FBrush->GetGdiBrush(), static_cast<REAL>(R.Left), static_cast<REAL>(R.Top),
                      static_cast<REAL>(R.Right - R.Left), static_cast<REAL>(R.Bottom - R.Top));
  else
    FCanvas->FillRect(R);
}

void TVXCanvas::Rectangle(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2) { RectangleFromRect(Rect(X1, Y1, X2, Y2)); }

void TVXCanvas::RectangleFromRect(const TRect& R) {
  if (FUseGDIPlus) {
    const REAL x = static_cast<REAL>(R.Left), y = static_cast<REAL>(R.Top);
    // One less than the rectangle's size, because the outline is drawn on the far edge too: Left 0
    // and Right 10 give w = 9, with the right side on column 9.
    const REAL w = static_cast<REAL>(R.Right - R.Left - 1), h = static_cast<REAL>(R.Bottom - R.Top - 1);
    // Filled first, so that the outline lies over the edge of the fill.
    GdipFillRectangle(FGraphics, FBrush->GetGdiBrush(), x, y, w, h);
    GdipDrawRectangle(FGraphics, FPen->GetGdiPen(), x, y, w, h);
  } else {
    FCanvas->Rectangle(R);
  }
}

void TVXCanvas::Ellipse(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2) { EllipseFromRect(Rect(X1, Y1, X2, Y2)); }

void TVXCanvas::EllipseFromRect(const TRect& R) {
  if (FUseGDIPlus) {
    const REAL x = static_cast<REAL>(R.Left), y = static_cast<REAL>(R.Top);
    const REAL w = static_cast<REAL>(R.Right - R.Left - 1), h = static_cast<REAL>(R.Bottom - R.Top - 1);
    GdipFillEllipse(FGraphics, FBrush->GetGdiBrush(), x, y, w, h);
    GdipDrawEllipse(FGraphics, FPen->GetGdiPen(), x, y, w, h);
  } else {
    FCanvas->Ellipse(R);
  }
}

void TVXCanvas::Polygon(const TPoint* Points, int32_t LastIndex) {
  if (!Points || LastIndex < 0) return;
  if (FUseGDIPlus) {
    const auto p = GpPoints(Points, LastIndex);
    GdipDrawPolygonI(FGraphics, FPen->GetGdiPen(), p.data(), static_cast<INT>(p.size()));
    // With the alternate mode, areas that a self-crossing outline encloses an even number of times
    // stay unfilled.
    GdipFillPolygonI(FGraphics, FBrush->GetGdiBrush(), p.data(), static_cast<INT>(p.size()), FillModeAlternate);
  } else {
    FCanvas->Polygon(std::span<const TPoint>(Points, static_cast<size_t>(LastIndex) + 1));
  }
}

void TVXCanvas::Polyline(const TPoint* Points, int32_t LastIndex) {
  // A null pointer or negative LastIndex draws nothing on either route.
  if (!Points || LastIndex < 0) return;
  if (FUseGDIPlus) {
    const auto p = GpPoints(Points, LastIndex);
    GdipDrawLinesI(FGraphics, FPen->GetGdiPen(), p.data(), static_cast<INT>(p.size()));
  } else {
    FCanvas->Polyline(std::span<const TPoint>(Points, static_cast<size_t>(LastIndex) + 1));
  }
}

void TVXCanvas::Arc(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, int32_t X3, int32_t Y3, int32_t X4,
                    int32_t Y4) {
  if (!FUseGDIPlus) {
    FCanvas->Arc(X1, Y1, X2, Y2, X3, Y3, X4, Y4);
    return;
  }
  const double cx = (X1 + X2) / 2, cy = (Y1 + Y2) / 2;  // integer centre, as the framework takes it
  // GDI+ measures angles clockwise and SegmentAngle counter-clockwise, hence the minus sign. The
  // arc starts at the direction of (X4, Y4) and sweeps clockwise to that of (X3, Y3): with point 3
  // to the right and point 4 above, start is -90 and sweep 90.
  const double start = -(SegmentAngle(cx, cy, X4, Y4) * 180 / M_PI);
  const double sweep = VertexAngle(X3, Y3, cx, cy, X4, Y4) * 180 / M_PI;
  GdipDrawArc(FGraphics, FPen->GetGdiPen(), static_cast<REAL>(X1), static_cast<REAL>(Y1),
              static_cast<REAL>(X2 - X1 + 1), static_cast<REAL>(Y2 - Y1 + 1), static_cast<REAL>(start),
              static_cast<REAL>(sweep));
}

void TVXCanvas::RoundRect(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, int32_t X3, int32_t Y3) {
  if (!FUseGDIPlus) {
    FCanvas->RoundRect(X1, Y1, X2, Y2, X3, Y3);
    return;
  }
  const REAL W = static_cast<REAL>(X2 - X1), H = static_cast<REAL>(Y2 - Y1);
  const REAL x = static_cast<REAL>(X1), y = static_cast<REAL>(Y1), ex = static_cast<REAL>(X3),
             ey = static_cast<REAL>(Y3);
  GpPath* path = nullptr;
  GdipCreatePath(FillModeAlternate, &path);
  if (!path) return;
  // ex and ey are the full width and height of the corner ellipse, so a corner reaches half of
  // each. The arcs go clockwise from the left end of the top left corner, and the path joins each
  // to the next with a straight line, so their order matters.
  GdipAddPathArc(path, x, y, ex, ey, 180, 90);
  GdipAddPathArc(path, x + W - ex, y, ex, ey, 270, 90);
  GdipAddPathArc(path, x + W - ex, y + H - ey, ex, ey, 0, 90);
  GdipAddPathArc(path, x, y + H - ey, ex, ey, 90, 90);
  // Completes the left side, up to where the first arc began.
  GdipAddPathLine(path, x, y + H - ey, x, y + ey / 2);
  GdipFillPath(FGraphics, FBrush->GetGdiBrush(), path);
  GdipDrawPath(FGraphics, FPen->GetGdiPen(), path);
  GdipDeletePath(path);
}
