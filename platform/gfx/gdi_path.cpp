// Paths of the device context: the bracket that records figures instead of drawing,
// cubic Bézier curves, filling, stroking, clipping and widening a path (the widened
// outline's pieces: flat, square and round ends, mitred, bevelled and round joins).
#include <algorithm>
#include <array>
#include <cmath>
#include <span>

#include "gdi_internal.h"

namespace {

// Points a path holds at most, so that a hostile picture cannot make it grow without end.
constexpr size_t kMaxPathPoints = size_t{1} << 22;
constexpr double kOne = 1 << kGdiSubpixelShift;
// Curves and outlines this far (in pixels) outside the surface are only roughly followed.
constexpr int kNearMargin = 8192;

void AddPoint(TGdiPath& P, TFixPoint Q) {
  if (P.Count >= kMaxPathPoints) return;
  P.Figures.back().Points.push_back(Q);
  ++P.Count;
}

bool NewFigure(TGdiPath& P) {
  if (P.Count >= kMaxPathPoints) return false;
  P.Figures.emplace_back();
  return true;
}

struct TVec {
  double X = 0, Y = 0;
};
TVec operator+(TVec A, TVec B) { return {A.X + B.X, A.Y + B.Y}; }
TVec operator-(TVec A, TVec B) { return {A.X - B.X, A.Y - B.Y}; }
TVec operator*(TVec A, double K) { return {A.X * K, A.Y * K}; }
double Length(TVec A) { return std::hypot(A.X, A.Y); }
TVec Vec(TFixPoint P) { return {double(P.X), double(P.Y)}; }
TFixPoint Fix(TVec V) { return TFixPoint{std::llround(V.X), std::llround(V.Y)}; }

// A box in subpixel units around the pixels of Box grown by Grow pixels.
struct TFixBox {
  double L, T, R, B;
  bool Meets(std::span<const TVec> Poly) const {
    double l = Poly[0].X, r = l, t = Poly[0].Y, b = t;
    for (const TVec& v : Poly) {
      l = std::min(l, v.X), r = std::max(r, v.X);
      t = std::min(t, v.Y), b = std::max(b, v.Y);
    }
    return r >= L && l <= R && b >= T && t <= B;
  }
};
TFixBox FixBox(const TRect& Box, double Grow) {
  return TFixBox{(Box.Left - Grow) * kOne, (Box.Top - Grow) * kOne, (Box.Right + Grow) * kOne, (Box.Bottom + Grow) * kOne};
}

// The area a path's curves are followed closely in: the surface and a wide margin.
TFixBox NearBox(TDeviceContext* dc) {
  TSurface* s = dc->Surface();
  return FixBox(s ? TRect{0, 0, s->Width(), s->Height()} : TRect{}, kNearMargin);
}

// Appends the cubic from P0 (already in place) through P1 and P2 to P3 as straight
// pieces no further than a tenth of a pixel from the curve. Long curves are halved
// until their pieces are short; a part whose control points all lie outside Near
// stays outside it, as its chord does, which then stands for it.
void Flatten(TVec P0, TVec P1, TVec P2, TVec P3, const TFixBox& Near, std::vector<TFixPoint>& Out, int Depth = 0) {
  const TVec hull[] = {P0, P1, P2, P3};
  if (!Near.Meets(hull)) {
    Out.push_back(Fix(P3));
    return;
  }
  const double dd = std::max(Length(P0 - P1 * 2 + P2), Length(P1 - P2 * 2 + P3)) / kOne;
  if (dd > 64 && Depth < 32) {
    // de Casteljau's halves.
    const TVec a = (P0 + P1) * 0.5, b = (P1 + P2) * 0.5, c = (P2 + P3) * 0.5, ab = (a + b) * 0.5, bc = (b + c) * 0.5,
               mid = (ab + bc) * 0.5;
    Flatten(P0, a, ab, mid, Near, Out, Depth + 1);
    Flatten(mid, bc, c, P3, Near, Out, Depth + 1);
    return;
  }
  const int n = int(std::clamp(std::ceil(std::sqrt(7.5 * dd)), 1.0, 32.0));
  for (int i = 1; i <= n; ++i) {
    const double t = double(i) / n, u = 1 - t;
    Out.push_back(Fix(P0 * (u * u * u) + P1 * (3 * u * u * t) + P2 * (3 * u * t * t) + P3 * (t * t * t)));
  }
}

BOOL Bezier(HDC DC, const TPoint* Points, DWORD Count, bool FromCurrent) {
  TDeviceContext* dc = GdiDC(DC);
  if (!dc || !Points || Count == 0 || Count > kMaxPathPoints) return FALSE;
  if (FromCurrent ? Count % 3 != 0 : (Count < 4 || (Count - 1) % 3 != 0)) return FALSE;
  std::vector<TVec> ctrl;
  if (FromCurrent) ctrl.push_back(Vec(GdiFix(dc->DevX(dc->S.CurPos.X), dc->DevY(dc->S.CurPos.Y))));
  for (DWORD i = 0; i < Count; ++i) ctrl.push_back(Vec(GdiFix(dc->DevX(Points[i].X), dc->DevY(Points[i].Y))));
  std::vector<TFixPoint> pts{Fix(ctrl[0])};
  const TFixBox near = NearBox(dc);
  for (size_t i = 0; i + 3 < ctrl.size() && pts.size() < kMaxPathPoints; i += 3)
    Flatten(ctrl[i], ctrl[i + 1], ctrl[i + 2], ctrl[i + 3], near, pts);
  if (FromCurrent) dc->S.CurPos = Points[Count - 1];
  if (GdiPathRecording(dc)) {
    if (!FromCurrent) {
      GdiPathAddFigure(dc, pts, false);
      return TRUE;
    }
    for (size_t i = 1; i < pts.size(); ++i) GdiPathLineTo(dc, pts[i - 1], pts[i]);
    return TRUE;
  }
  TSpanWriter w(dc);
  if (GdiPenHasOutline(dc->S.Pen)) {
    GdiStrokeOutline(dc, w, pts, false);
    return TRUE;
  }
  std::vector<TPoint> d;
  for (const TFixPoint& p : pts) d.push_back(TPoint{GdiUnfix(p.X), GdiUnfix(p.Y)});
  GdiStrokeDevice(dc, w, d, false);
  return TRUE;
}

// The path when it has been ended and not yet used.
TGdiPath* ReadyPath(HDC DC) {
  TDeviceContext* dc = GdiDC(DC);
  return dc && dc->Path.Ready ? &dc->Path : nullptr;
}

std::vector<std::vector<TFixPoint>> Polygons(const TGdiPath& P) {
  std::vector<std::vector<TFixPoint>> polys;
  for (const TGdiPath::TFigure& f : P.Figures)
    if (f.Points.size() >= 2) polys.push_back(f.Points);
  return polys;
}

// The pixels inside Box that the path covers, as spans.
void AreaSpans(TDeviceContext* dc, const TGdiPath& P, const TRect& Box, TSpanSet& Out) {
  if (const auto& wide = P.Widened) {
    GdiStrokeSpans(Box, wide->Figures, wide->Width, wide->Shape, wide->MiterLimit,
                   [&](int y, int a, int b) { Out.Add(y, a, b); });
    return;
  }
  GdiFillFixedSpans(Polygons(P), kGdiSubpixelShift, P.Winding || dc->S.PolyFillMode == WINDING, Out, Box.Top,
                    Box.Bottom);
}

void FillFigures(TDeviceContext* dc, TSpanWriter& w, const TGdiPath& P) {
  TGdiBrush* brush = dc->S.Brush;
  if (!brush || brush->Style == BS_NULL || w.Empty()) return;
  TSpanSet fill;
  AreaSpans(dc, P, w.ClipBox, fill);
  fill.ForEach([&](int y, int a, int b) { w.BrushSpan(y, a, b, brush, dc->S.Rop2); });
}

void StrokeFigures(TDeviceContext* dc, TSpanWriter& w, const TGdiPath& P) {
  TGdiPen* pen = dc->S.Pen;
  if (!pen || pen->BaseStyle() == PS_NULL || w.Empty()) return;
  if (GdiPenHasOutline(pen)) {
    // All figures as one stroke: where they overlap a pixel is still drawn once.
    const uint32_t raw = w.S->RawFromColor(GdiPenColor(dc, pen));
    GdiStrokeSpans(w.ClipBox, P.Figures, pen->Width, GdiPenShape(pen), dc->S.MiterLimit,
                   [&](int y, int a, int b) { w.PenSpan(y, a, b, raw, dc->S.Rop2); });
    return;
  }
  for (const TGdiPath::TFigure& f : P.Figures) {
    std::vector<TPoint> d;
    for (const TFixPoint& q : f.Points) d.push_back(TPoint{GdiUnfix(q.X), GdiUnfix(q.Y)});
    GdiStrokeDevice(dc, w, d, f.Closed);
  }
}

// Fills and then strokes the ended path as asked, and lets it go.
BOOL PaintPath(HDC DC, bool Fill, bool Stroke) {
  TGdiPath* path = ReadyPath(DC);
  if (!path) return FALSE;
  TSpanWriter w(DC);
  if (Fill) FillFigures(DC, w, *path);
  if (Stroke) StrokeFigures(DC, w, *path);
  *path = TGdiPath{};
  return TRUE;
}

// The pieces whose union is the stroke of Points with a pen Width subpixel units wide
// of the end caps and joins in Style: one quadrilateral per segment, one polygon per
// join and cap. Each is turned counter-clockwise, so that together they fill as their
// union under the winding rule. Pieces that miss Window are left out.
void OutlinePieces(const std::vector<TFixPoint>& Points, bool Closed, double Width, int Style, double MiterLimit,
                   const TFixBox& Window, std::vector<std::vector<TFixPoint>>& Out) {
  std::vector<TVec> p;
  for (const TFixPoint& q : Points)
    if (p.empty() || p.back().X != double(q.X) || p.back().Y != double(q.Y)) p.push_back(Vec(q));
  if (Closed && p.size() > 1 && p.back().X == p.front().X && p.back().Y == p.front().Y) p.pop_back();
  if (p.empty()) return;
  const double h = Width / 2;
  const int cap = Style & 0xF00, join = Style & 0xF000;
  auto emit = [&](std::span<const TVec> Poly) {
    if (!Window.Meets(Poly)) return;
    double area = 0;
    for (size_t i = 0; i < Poly.size(); ++i) {
      const TVec a = Poly[i], b = Poly[(i + 1) % Poly.size()];
      area += a.X * b.Y - b.X * a.Y;
    }
    if (area == 0) return;
    std::vector<TFixPoint> f(Poly.size());
    std::transform(Poly.begin(), Poly.end(), f.begin(), Fix);
    if (area < 0) std::reverse(f.begin(), f.end());
    Out.push_back(std::move(f));
  };
  auto disc = [&](TVec C) {
    const int n = int(std::clamp(h / kOne * 2 + 8, 8.0, 128.0));
    std::array<TVec, 128> poly;
    for (int i = 0; i < n; ++i) {
      const double a = 2 * M_PI * i / n;
      poly[size_t(i)] = TVec{C.X + h * std::cos(a), C.Y + h * std::sin(a)};
    }
    emit(std::span<const TVec>(poly.data(), size_t(n)));
  };
  auto emit3 = [&](TVec A, TVec B, TVec C) {
    const TVec q[] = {A, B, C};
    emit(q);
  };
  auto emit4 = [&](TVec A, TVec B, TVec C, TVec D) {
    const TVec q[] = {A, B, C, D};
    emit(q);
  };
  auto unit = [](TVec D) {
    const double l = Length(D);
    return l > 0 ? D * (1 / l) : TVec{1, 0};
  };
  auto normal = [&](TVec D) { return TVec{-D.Y * h, D.X * h}; };
  const size_t n = p.size();
  if (n == 1) {
    if (cap == PS_ENDCAP_ROUND) disc(p[0]);
    if (cap == PS_ENDCAP_SQUARE)
      emit4(TVec{p[0].X - h, p[0].Y - h}, TVec{p[0].X + h, p[0].Y - h}, TVec{p[0].X + h, p[0].Y + h}, TVec{p[0].X - h, p[0].Y + h});
    return;
  }
  const size_t segments = Closed ? n : n - 1;
  for (size_t i = 0; i < segments; ++i) {
    const TVec a = p[i], b = p[(i + 1) % n], m = normal(unit(b - a));
    emit4(a + m, b + m, b - m, a - m);
  }
  for (size_t k = Closed ? 0 : 1; k < (Closed ? n : n - 1); ++k) {
    const TVec v = p[k], d1 = unit(v - p[(k + n - 1) % n]), d2 = unit(p[(k + 1) % n] - v);
    const double cross = d1.X * d2.Y - d1.Y * d2.X;
    if (std::abs(cross) < 1e-9 && d1.X * d2.X + d1.Y * d2.Y > 0) continue;  // straight on
    if (join == PS_JOIN_ROUND) {
      disc(v);
      continue;
    }
    // The outer side of the turn is away from the side the path turns to.
    const double side = cross > 0 ? -1 : 1;
    const TVec o1 = v + normal(d1) * side, o2 = v + normal(d2) * side, m = (normal(d1) + normal(d2)) * side;
    const double len = Length(m), cosHalf = len / (2 * h);
    // The mitre's length over the pen's width is 1 / cos(half the angle between the normals).
    if (join == PS_JOIN_MITER && cosHalf > 1e-9 && 1 / cosHalf <= MiterLimit)
      emit4(v, o1, v + m * (h / cosHalf / len), o2);
    else
      emit3(v, o1, o2);
  }
  if (Closed) return;
  const TVec a = p[0], b = p[n - 1], da = unit(p[1] - a), db = unit(b - p[n - 2]);
  if (cap == PS_ENDCAP_ROUND) {
    disc(a);
    disc(b);
  } else if (cap == PS_ENDCAP_SQUARE) {
    const TVec ma = normal(da), mb = normal(db);
    emit4(a + ma, a + ma - da * h, a - ma - da * h, a - ma);
    emit4(b + mb, b + mb + db * h, b - mb + db * h, b - mb);
  }
}

}  // namespace

int GdiPenShape(const TGdiPen* Pen) {
  return Pen->Extended && (Pen->Style & PS_GEOMETRIC) ? Pen->Style & 0xFF00 : PS_ENDCAP_ROUND | PS_JOIN_ROUND;
}

void GdiPathMoveTo(TDeviceContext* dc, TFixPoint P) {
  TGdiPath& path = dc->Path;
  // A move that no line followed starts no figure of its own.
  if (!path.Figures.empty() && path.Figures.back().Points.size() == 1 && !path.Figures.back().Closed) {
    path.Figures.back().Points[0] = P;
    return;
  }
  if (NewFigure(path)) AddPoint(path, P);
}

void GdiPathLineTo(TDeviceContext* dc, TFixPoint From, TFixPoint P) {
  TGdiPath& path = dc->Path;
  const bool goesOn = !path.Figures.empty() && !path.Figures.back().Closed && !path.Figures.back().Points.empty() &&
                      path.Figures.back().Points.back().X == From.X && path.Figures.back().Points.back().Y == From.Y;
  if (!goesOn) {
    if (!NewFigure(path)) return;
    AddPoint(path, From);
  }
  AddPoint(path, P);
}

void GdiPathAddFigure(TDeviceContext* dc, const std::vector<TFixPoint>& Points, bool Closed) {
  TGdiPath& path = dc->Path;
  if (Points.empty() || !NewFigure(path)) return;
  for (const TFixPoint& q : Points) AddPoint(path, q);
  path.Figures.back().Closed = Closed;
}

bool GdiPenHasOutline(const TGdiPen* Pen) {
  return Pen && Pen->Width > 1 && Pen->BaseStyle() != PS_NULL;
}

void GdiStrokeOutline(TDeviceContext* dc, TSpanWriter& w, const std::vector<TFixPoint>& Points, bool Closed) {
  TGdiPen* pen = dc->S.Pen;
  if (!pen || pen->BaseStyle() == PS_NULL || w.Empty()) return;
  const uint32_t raw = w.S->RawFromColor(GdiPenColor(dc, pen));
  GdiStrokeSpans(w.ClipBox, {TGdiPath::TFigure{Points, Closed}}, std::max(1, pen->Width), GdiPenShape(pen),
                 dc->S.MiterLimit, [&](int y, int a, int b) { w.PenSpan(y, a, b, raw, dc->S.Rop2); });
}

BOOL PolyBezier(HDC DC, const TPoint* Points, DWORD Count) { return Bezier(DC, Points, Count, false); }
BOOL PolyBezierTo(HDC DC, const TPoint* Points, DWORD Count) { return Bezier(DC, Points, Count, true); }

BOOL BeginPath(HDC DC) {
  TDeviceContext* dc = GdiDC(DC);
  if (!dc) return FALSE;
  dc->Path = TGdiPath{};
  dc->Path.Recording = true;
  return TRUE;
}

BOOL EndPath(HDC DC) {
  TDeviceContext* dc = GdiDC(DC);
  if (!dc || !dc->Path.Recording) return FALSE;
  dc->Path.Recording = false;
  dc->Path.Ready = true;
  return TRUE;
}

BOOL AbortPath(HDC DC) {
  TDeviceContext* dc = GdiDC(DC);
  if (!dc) return FALSE;
  dc->Path = TGdiPath{};
  return TRUE;
}

BOOL CloseFigure(HDC DC) {
  TDeviceContext* dc = GdiDC(DC);
  if (!dc || !dc->Path.Recording || dc->Path.Figures.empty()) return FALSE;
  dc->Path.Figures.back().Closed = true;
  return TRUE;
}

BOOL FillPath(HDC DC) { return PaintPath(DC, true, false); }
BOOL StrokePath(HDC DC) { return PaintPath(DC, false, true); }
BOOL StrokeAndFillPath(HDC DC) { return PaintPath(DC, true, true); }

BOOL SelectClipPath(HDC DC, int Mode) {
  TGdiPath* path = ReadyPath(DC);
  if (!path || Mode < RGN_AND || Mode > RGN_COPY) return FALSE;
  TSurface* s = DC->Surface();
  TSpanSet spans;
  AreaSpans(DC, *path, s ? TRect{0, 0, s->Width(), s->Height()} : TRect{}, spans);
  HRGN region = GdiRegionFromSpans(spans);
  const int kind = ExtSelectClipRgn(DC, region, Mode);
  DeleteObject(region);
  *path = TGdiPath{};
  return kind != ERROR;
}

BOOL FlattenPath(HDC DC) { return ReadyPath(DC) ? TRUE : FALSE; }

BOOL WidenPath(HDC DC) {
  TGdiPath* path = ReadyPath(DC);
  if (!path) return FALSE;
  TGdiPen* pen = DC->S.Pen;
  const int width = pen ? std::max(1, pen->Width) : 1;
  std::vector<std::vector<TFixPoint>> pieces;
  const TFixBox near = NearBox(DC);
  for (const TGdiPath::TFigure& f : path->Figures)
    OutlinePieces(f.Points, f.Closed, width * kOne, pen ? GdiPenShape(pen) : 0, DC->S.MiterLimit, near, pieces);
  TGdiPath widened;
  widened.Ready = true;
  widened.Winding = true;
  widened.Widened = std::make_shared<const TGdiPath::TWidening>(
      TGdiPath::TWidening{path->Figures, width, pen ? GdiPenShape(pen) : 0, DC->S.MiterLimit});
  for (const auto& piece : pieces) {
    if (!NewFigure(widened)) break;
    for (const TFixPoint& q : piece) AddPoint(widened, q);
    widened.Figures.back().Closed = true;
  }
  *path = std::move(widened);
  return TRUE;
}

BOOL SetMiterLimit(HDC DC, float Limit, float* Old) {
  TDeviceContext* dc = GdiDC(DC);
  if (!dc || !(Limit >= 1) || !std::isfinite(Limit)) return FALSE;
  if (Old) *Old = float(dc->S.MiterLimit);
  dc->S.MiterLimit = Limit;
  return TRUE;
}

BOOL GetMiterLimit(HDC DC, float* Out) {
  TDeviceContext* dc = GdiDC(DC);
  if (!dc || !Out) return FALSE;
  *Out = float(dc->S.MiterLimit);
  return TRUE;
}
