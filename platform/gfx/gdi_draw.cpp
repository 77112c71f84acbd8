// The rasteriser: lines with styles, widths and ROP2 modes, rectangles, ellipses,
// rounded rectangles, arcs, polygons, pixels, brush fills, focus rectangles, edges,
// region fills and flood fill, with GDI's pixel rules.
#include <algorithm>
#include <climits>
#include <cmath>
#include <map>

#include "gdi_internal.h"

namespace {

// Walks a line as GDI does: every pixel from the first point up to, not including,
// the last; the minor coordinate rounds to nearest, halves towards the start. f gets
// (x, y, step index). With a window, steps that cannot reach it are skipped, so that
// far-off coordinates cost nothing.
template <typename F>
void WalkLine(int x0, int y0, int x1, int y1, F&& f, const TRect* window = nullptr) {
  int64_t dx = int64_t(x1) - x0, dy = int64_t(y1) - y0;
  int64_t adx = dx < 0 ? -dx : dx, ady = dy < 0 ? -dy : dy;
  if (adx == 0 && ady == 0) return;
  const bool xMajor = adx >= ady;
  const int64_t amaj = xMajor ? adx : ady, amin = xMajor ? ady : adx;
  const int64_t smaj = (xMajor ? dx : dy) < 0 ? -1 : 1, smin = (xMajor ? dy : dx) < 0 ? -1 : 1;
  const int64_t maj0 = xMajor ? x0 : y0, min0 = xMajor ? y0 : x0;
  int64_t lo = 0, hi = amaj;  // steps [lo, hi)
  if (window) {
    int64_t wl = xMajor ? window->Left : window->Top, wr = xMajor ? window->Right : window->Bottom;
    int64_t ml = xMajor ? window->Top : window->Left, mr = xMajor ? window->Bottom : window->Right;
    // Major axis: maj0 + smaj * i in [wl, wr).
    if (smaj > 0) { lo = std::max(lo, wl - maj0); hi = std::min(hi, wr - maj0); }
    else { lo = std::max(lo, maj0 - wr + 1); hi = std::min(hi, maj0 - wl + 1); }
    // Minor axis: the offset grows with i; keep a step of slack on both sides.
    int64_t offLo = smin > 0 ? ml - min0 : min0 - mr + 1, offHi = smin > 0 ? mr - 1 - min0 : min0 - ml;
    if (offHi < 0 || (amin == 0 && offLo > 0)) return;
    if (amin > 0) {
      if (offLo > 0) lo = std::max(lo, (offLo - 1) * amaj / amin);
      hi = std::min(hi, (offHi + 1) * amaj / amin + 1);
    }
  }
  for (int64_t i = lo; i < hi; ++i) {
    // minor = round(i * amin / amaj), halves rounding towards the start.
    int64_t off = (2 * i * amin + amaj - 1) / (2 * amaj);
    int64_t maj = maj0 + smaj * i, mn = min0 + smin * off;
    if (xMajor) f(int(maj), int(mn), i);
    else f(int(mn), int(maj), i);
  }
}

// On/off runs of the cosmetic pen styles, in pixels.
std::vector<int> StylePattern(const TGdiPen* p) {
  switch (p->BaseStyle()) {
    case PS_DASH: return {18, 6};
    case PS_DOT: return {3, 3};
    case PS_DASHDOT: return {9, 6, 3, 6};
    case PS_DASHDOTDOT: return {9, 3, 3, 3, 3, 3};
    case PS_ALTERNATE: return {1, 1};
    case PS_USERSTYLE: {
      std::vector<int> v;
      for (DWORD d : p->UserStyle) v.push_back(int(std::max<DWORD>(1, std::min<DWORD>(d, 1 << 16))));
      return v;
    }
    default: return {};
  }
}

// Pixels of a round pen tip of the given width, as offsets from its centre pixel.
std::vector<std::array<int, 3>> DiscSpans(int w) {
  std::vector<std::array<int, 3>> rows;
  double r = w / 2.0;
  double c = (w % 2 == 0) ? -0.5 : 0.0;  // even widths centre between pixels
  int lo = -(w / 2), hi = (w - 1) / 2;
  for (int dy = lo - 1; dy <= hi + 1; ++dy) {
    int a = 1 << 30, b = -(1 << 30);
    for (int dx = lo - 1; dx <= hi + 1; ++dx) {
      double ex = dx - c, ey = dy - c;
      if (ex * ex + ey * ey <= r * r + 1e-9) { a = std::min(a, dx); b = std::max(b, dx); }
    }
    if (a <= b) rows.push_back({dy, a, b + 1});
  }
  return rows;
}

struct TDevPoint {
  int X, Y;
};

TDevPoint ToDev(TDeviceContext* dc, int x, int y) { return {dc->DevX(x), dc->DevY(y)}; }

bool PenVisible(TGdiPen* p) { return p && p->BaseStyle() != PS_NULL; }

// Draws a polyline in device coordinates with the DC's pen.
void StrokeDev(TDeviceContext* dc, TSpanWriter& w, const std::vector<TDevPoint>& pts, bool closed, bool includeLast) {
  TGdiPen* pen = dc->S.Pen;
  if (!PenVisible(pen) || pts.empty() || w.Empty()) return;
  const uint32_t raw = w.S->RawFromColor(GdiPenColor(dc, pen));
  const int rop = dc->S.Rop2;
  if (GdiPenHasOutline(pen)) {
    std::vector<TFixPoint> fixed;
    for (const TDevPoint& p : pts) fixed.push_back(GdiFix(p.X, p.Y));
    GdiStrokeOutline(dc, w, fixed, closed);
    return;
  }
  std::vector<TDevPoint> path = pts;
  if (closed && pts.size() > 1) path.push_back(pts.front());
  std::vector<int> pattern = StylePattern(pen);
  const uint32_t bk = w.S->RawFromColor(dc->S.BkColor);
  const bool opaqueGaps = dc->S.BkMode == OPAQUE && pen->BaseStyle() != PS_ALTERNATE;
  int total = 0;
  for (int v : pattern) total += v;
  // The style pattern runs on along the whole path.
  int64_t base = 0;
  auto plot = [&](int x, int y, int64_t i) {
    if (pattern.empty()) {
      w.PenPixel(x, y, raw, rop);
      return;
    }
    int k = int((base + i) % total), seg = 0;
    while (k >= pattern[size_t(seg)]) { k -= pattern[size_t(seg)]; ++seg; }
    if ((seg & 1) == 0) w.PenPixel(x, y, raw, rop);
    else if (opaqueGaps) w.PenPixel(x, y, bk, rop);
  };
  for (size_t i = 0; i + 1 < path.size(); ++i) {
    WalkLine(path[i].X, path[i].Y, path[i + 1].X, path[i + 1].Y, plot, &w.ClipBox);
    base += std::max(std::abs(int64_t(path[i + 1].X) - path[i].X), std::abs(int64_t(path[i + 1].Y) - path[i].Y));
  }
  if (includeLast && !closed) plot(path.back().X, path.back().Y, 0);
}

// Row extents of a shape that is convex along each row: rows [Top, Top + size)
// with inclusive x extents.
struct TRowShape {
  int Top = 0;
  std::vector<std::pair<int, int>> Rows;
};

// Outline pixels of a row shape, bridged so that it stays connected from row to row,
// and the interior spans inside that outline.
void ShapeOutline(const TRowShape& s, TSpanSet& outline, TSpanSet& interior) {
  const int n = int(s.Rows.size());
  for (int i = 0; i < n; ++i) {
    int y = s.Top + i;
    auto [l, r] = s.Rows[size_t(i)];
    if (l > r) continue;
    if (i == 0 || i == n - 1) {
      outline.Add(y, l, r + 1);
      continue;
    }
    int le = l, rs = r;
    for (int j : {i - 1, i + 1}) {
      auto [nl, nr] = s.Rows[size_t(j)];
      if (nl > nr) continue;
      le = std::max(le, nl - 1);
      rs = std::min(rs, nr + 1);
    }
    le = std::min(le, r);
    rs = std::max(rs, l);
    if (le + 1 >= rs) {
      outline.Add(y, l, r + 1);
      continue;
    }
    outline.Add(y, l, le + 1);
    outline.Add(y, rs, r + 1);
    interior.Add(y, le + 1, rs);
  }
}

// Rows [y0, y1) of a shape: shapes are only built where they can be seen (the
// caller passes the clip box grown by the pen), so far-off coordinates cost nothing.
struct TRowWindow {
  int Y0 = INT32_MIN, Y1 = INT32_MAX;
};

// Row y of the ellipse inscribed in pixels [l, r) x [t, b): inclusive x extents.
std::pair<int, int> EllipseRow(int l, int t, int r, int b, int y) {
  double cx = (double(l) + r - 1) / 2.0, cy = (double(t) + b - 1) / 2.0;
  double a = (double(r) - l - 1) / 2.0, bb = (double(b) - t - 1) / 2.0;
  double dy = y - cy;
  double hw;
  if (bb <= 0) hw = a;
  else {
    double q = 1.0 - (dy * dy) / (bb * bb);
    // Rows at the poles still reach half a pixel into the shape.
    double qq = 1.0 - ((std::fabs(dy) - 0.5) * (std::fabs(dy) - 0.5)) / (bb * bb);
    hw = q > 0 ? a * std::sqrt(q) : (qq > 0 ? a * std::sqrt(qq) * 0.5 : 0);
  }
  double fl = std::floor(cx - hw + 0.5), fr = std::ceil(cx + hw - 0.5);
  int xl = int(std::clamp(fl, double(l), double(r) - 1)), xr = int(std::clamp(fr, double(l), double(r) - 1));
  if (xl > xr) xl = xr = int(std::clamp(std::floor(cx + 0.5), double(l), double(r) - 1));
  return {xl, xr};
}

TRowShape EllipseShape(int l, int t, int r, int b, TRowWindow win = {}) {
  TRowShape s;
  s.Top = std::max(t, win.Y0);
  for (int y = s.Top; y < std::min(b, win.Y1); ++y) s.Rows.push_back(EllipseRow(l, t, r, b, y));
  return s;
}

// A rectangle with corners rounded by an ellipse of cw x ch pixels.
TRowShape RoundRectShape(int l, int t, int r, int b, int cw, int ch, TRowWindow win = {}) {
  cw = int(std::min<int64_t>(std::abs(int64_t(cw)), int64_t(r) - l));
  ch = int(std::min<int64_t>(std::abs(int64_t(ch)), int64_t(b) - t));
  TRowShape s;
  s.Top = std::max(t, win.Y0);
  int half = ch / 2;
  for (int y = s.Top; y < std::min(b, win.Y1); ++y) {
    int64_t i = int64_t(y) - t, fromBottom = int64_t(b) - 1 - y;
    int64_t ci = -1;
    if (i < half) ci = i;
    else if (fromBottom < ch - half && fromBottom < half + (ch % 2)) ci = ch - 1 - fromBottom;
    if (ci >= 0 && ci < ch && cw > 0) {
      auto [cl, cr] = EllipseRow(0, 0, cw, ch, int(ci));
      s.Rows.emplace_back(l + cl, r - 1 - ((cw - 1) - cr));
    } else {
      s.Rows.emplace_back(l, r - 1);
    }
  }
  return s;
}

// The clip box's rows grown by the pen, with a row to spare for the outline's bridging.
TRowWindow VisibleRows(TDeviceContext* dc) {
  TSpanWriter w(dc);
  int grow = (dc->S.Pen ? dc->S.Pen->Width : 1) + 2;
  if (w.Empty()) return TRowWindow{0, 0};
  return TRowWindow{w.ClipBox.Top - grow, w.ClipBox.Bottom + grow};
}

void DrawRowShape(TDeviceContext* dc, const TRowShape& shape, bool fill) {
  TSpanWriter w(dc);
  if (w.Empty()) return;
  TSpanSet outline, interior;
  ShapeOutline(shape, outline, interior);
  TGdiPen* pen = dc->S.Pen;
  const bool pen1 = PenVisible(pen) && pen->Width <= 1;
  if (fill) {
    if (pen1) {
      interior.ForEach([&](int y, int a, int b) { w.BrushSpan(y, a, b, dc->S.Brush, dc->S.Rop2); });
    } else {
      // Without a one-pixel pen the brush covers the outline too.
      TSpanSet all;
      for (size_t i = 0; i < shape.Rows.size(); ++i)
        all.Add(shape.Top + int(i), shape.Rows[i].first, shape.Rows[i].second + 1);
      all.ForEach([&](int y, int a, int b) { w.BrushSpan(y, a, b, dc->S.Brush, dc->S.Rop2); });
    }
  }
  if (!PenVisible(pen)) return;
  const uint32_t raw = w.S->RawFromColor(GdiPenColor(dc, pen));
  if (pen->Width <= 1) {
    outline.ForEach([&](int y, int a, int b) { w.PenSpan(y, a, b, raw, dc->S.Rop2); });
    return;
  }
  TSpanSet wide;
  auto disc = DiscSpans(pen->Width);
  const int lo = w.ClipBox.Left - pen->Width - 1, hi = w.ClipBox.Right + pen->Width + 1;
  outline.ForEach([&](int y, int a, int b) {
    for (int x = std::max(a, lo); x < std::min(b, hi); ++x)
      for (auto& d : disc) wide.Add(y + d[0], x + d[1], x + d[2]);
  });
  wide.ForEach([&](int y, int a, int b) { w.PenSpan(y, a, b, raw, dc->S.Rop2); });
}

// Normalises a logical rectangle to device pixels [l, r) x [t, b); a PS_INSIDEFRAME
// pen wider than one pixel shrinks it so that the stroke stays inside.
bool ShapeBox(TDeviceContext* dc, int L, int T, int R, int B, int& l, int& t, int& r, int& b) {
  TDevPoint p0 = ToDev(dc, std::min(L, R), std::min(T, B));
  TDevPoint p1 = ToDev(dc, std::max(L, R), std::max(T, B));
  l = p0.X; t = p0.Y; r = p1.X; b = p1.Y;
  TGdiPen* pen = dc->S.Pen;
  // Without a pen the shape is one pixel smaller on the right and bottom.
  if (!PenVisible(pen)) { --r; --b; }
  else if (pen->Width > 1 && pen->BaseStyle() == PS_INSIDEFRAME) {
    int h = pen->Width / 2;
    l += h; t += h; r -= (pen->Width - 1 - h); b -= (pen->Width - 1 - h);
  }
  return r > l && b > t;
}

// Logical points as a figure of a path.
std::vector<TFixPoint> DevicePath(TDeviceContext* dc, const TPoint* pts, size_t n) {
  std::vector<TFixPoint> f;
  for (size_t i = 0; i < n; ++i) f.push_back(GdiFix(dc->DevX(pts[i].X), dc->DevY(pts[i].Y)));
  return f;
}

// The shapes as closed figures of a path: their edges run along the box itself, so
// that filling the path covers the box's area; ellipses and corners are polygons of
// about one vertex per pixel of their course.
enum class TPathShape { Rect, Ellipse, Round };
BOOL PathShape(TDeviceContext* dc, TPathShape Kind, int L, int T, int R, int B, int W = 0, int H = 0) {
  const double l = dc->DevX(std::min(L, R)), t = dc->DevY(std::min(T, B)), r = dc->DevX(std::max(L, R)),
               b = dc->DevY(std::max(T, B));
  std::vector<TFixPoint> f;
  const double one = 1 << kGdiSubpixelShift;
  auto at = [&](double x, double y) { f.push_back(TFixPoint{std::llround(x * one), std::llround(y * one)}); };
  // A quarter of the ellipse of radii (rx, ry) around (cx, cy), from angle q * 90 degrees on.
  auto quarter = [&](double cx, double cy, double rx, double ry, int q) {
    const int steps = int(std::clamp((rx + ry) / 2, 2.0, 2048.0));
    for (int i = 0; i <= steps; ++i) {
      const double a = (q + double(i) / steps) * M_PI / 2;
      at(cx + rx * std::cos(a), cy - ry * std::sin(a));
    }
  };
  if (Kind == TPathShape::Rect) {
    at(r, t);
    at(l, t);
    at(l, b);
    at(r, b);
  } else {
    const double rx = Kind == TPathShape::Ellipse ? (r - l) / 2 : std::min<double>(std::abs(W), r - l) / 2;
    const double ry = Kind == TPathShape::Ellipse ? (b - t) / 2 : std::min<double>(std::abs(H), b - t) / 2;
    quarter(r - rx, t + ry, rx, ry, 0);
    quarter(l + rx, t + ry, rx, ry, 1);
    quarter(l + rx, b - ry, rx, ry, 2);
    quarter(r - rx, b - ry, rx, ry, 3);
  }
  GdiPathAddFigure(dc, f, true);
  return TRUE;
}

}  // namespace

void GdiStrokePolyline(TDeviceContext* dc, TSpanWriter& w, const TPoint* pts, int n, bool closed) {
  std::vector<TDevPoint> d;
  for (int i = 0; i < n; ++i) d.push_back(ToDev(dc, pts[i].X, pts[i].Y));
  StrokeDev(dc, w, d, closed, false);
}

void GdiStrokeDevice(TDeviceContext* dc, TSpanWriter& w, const std::vector<TPoint>& pts, bool closed) {
  std::vector<TDevPoint> d;
  for (const TPoint& p : pts) d.push_back({p.X, p.Y});
  StrokeDev(dc, w, d, closed, false);
}

void GdiFillPolygonSpans(const std::vector<std::vector<TPoint>>& polys, bool winding, TSpanSet& out, int rowFrom, int rowTo) {
  std::vector<std::vector<TFixPoint>> fixed;
  for (const auto& p : polys) {
    fixed.emplace_back();
    for (const TPoint& q : p) fixed.back().push_back(TFixPoint{q.X, q.Y});
  }
  GdiFillFixedSpans(fixed, 0, winding, out, rowFrom, rowTo);
}

void GdiFillFixedSpans(const std::vector<std::vector<TFixPoint>>& polys, int Shift, bool winding, TSpanSet& out,
                       int rowFrom, int rowTo) {
  struct Edge {
    int64_t x0, y0, x1, y1;
    int dir;
    int64_t first, last;  // the rows whose sample lines cross it: [first, last)
  };
  const int64_t one = int64_t{1} << Shift;
  // The first integer at or above a / b (b > 0).
  auto ceilDiv = [](__int128 a, __int128 b) -> __int128 { return a >= 0 ? (a + b - 1) / b : -((-a) / b); };
  std::vector<Edge> edges;
  for (const auto& p : polys) {
    const size_t n = p.size();
    for (size_t i = 0; i < n; ++i) {
      const TFixPoint a = p[i], b = p[(i + 1) % n];
      if (a.Y == b.Y) continue;
      Edge e = a.Y < b.Y ? Edge{a.X, a.Y, b.X, b.Y, 1, 0, 0} : Edge{b.X, b.Y, a.X, a.Y, -1, 0, 0};
      // Sample points are the pixel positions themselves; edges are half open in y
      // (top included) and spans half open in x (left included): GDI's top-left rule.
      e.first = std::max<int64_t>(int64_t(ceilDiv(e.y0, one)), rowFrom);
      e.last = std::min<int64_t>(int64_t(ceilDiv(e.y1, one)), rowTo);
      if (e.first < e.last) edges.push_back(e);
    }
  }
  std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.first < b.first; });
  std::vector<const Edge*> active;
  std::vector<std::pair<int64_t, int>> xs;  // the first pixel at or right of the crossing, direction
  size_t next = 0;
  int64_t y = edges.empty() ? 0 : edges.front().first;
  while (next < edges.size() || !active.empty()) {
    if (active.empty() && edges[next].first > y) y = edges[next].first;
    while (next < edges.size() && edges[next].first <= y) active.push_back(&edges[next++]);
    xs.clear();
    const __int128 sample = __int128{y} * one;
    for (const Edge* e : active) {
      const __int128 den = e->y1 - e->y0;
      const __int128 num = __int128{e->x0} * den + (sample - e->y0) * (e->x1 - e->x0);
      const __int128 px = ceilDiv(num, den * one);
      xs.emplace_back(int64_t(std::clamp<__int128>(px, -(int64_t{1} << 30), int64_t{1} << 30)), e->dir);
    }
    std::sort(xs.begin(), xs.end());
    if (!winding) {
      for (size_t i = 0; i + 1 < xs.size(); i += 2) out.Add(int(y), int(xs[i].first), int(xs[i + 1].first));
    } else {
      int wn = 0;
      for (size_t i = 0; i + 1 < xs.size(); ++i) {
        wn += xs[i].second;
        if (wn != 0) out.Add(int(y), int(xs[i].first), int(xs[i + 1].first));
      }
    }
    ++y;
    std::erase_if(active, [&](const Edge* e) { return e->last <= y; });
  }
}

BOOL MoveToEx(HDC DC, int X, int Y, TPoint* Old) {
  TDeviceContext* dc = GdiDC(DC);
  if (!dc) return FALSE;
  if (Old) *Old = dc->S.CurPos;
  dc->S.CurPos = TPoint{X, Y};
  if (GdiPathRecording(dc)) GdiPathMoveTo(dc, GdiFix(dc->DevX(X), dc->DevY(Y)));
  return TRUE;
}

BOOL GetCurrentPositionEx(HDC DC, TPoint* Out) { return GdiGetStatePoint(DC, &TDCState::CurPos, Out); }

BOOL LineTo(HDC DC, int X, int Y) {
  TDeviceContext* dc = GdiDC(DC);
  if (!dc) return FALSE;
  if (GdiPathRecording(dc)) {
    GdiPathLineTo(dc, GdiFix(dc->DevX(dc->S.CurPos.X), dc->DevY(dc->S.CurPos.Y)), GdiFix(dc->DevX(X), dc->DevY(Y)));
    dc->S.CurPos = TPoint{X, Y};
    return TRUE;
  }
  TSpanWriter w(dc);
  StrokeDev(dc, w, {ToDev(dc, dc->S.CurPos.X, dc->S.CurPos.Y), ToDev(dc, X, Y)}, false, false);
  dc->S.CurPos = TPoint{X, Y};
  return TRUE;
}

BOOL Polyline(HDC DC, const TPoint* Points, int Count) {
  TDeviceContext* dc = GdiDC(DC);
  if (!dc || Count < 2 || !Points) return FALSE;
  if (GdiPathRecording(dc)) {
    GdiPathAddFigure(dc, DevicePath(dc, Points, size_t(Count)), false);
    return TRUE;
  }
  TSpanWriter w(dc);
  GdiStrokePolyline(dc, w, Points, Count, false);
  return TRUE;
}

BOOL PolylineTo(HDC DC, const TPoint* Points, int Count) {
  TDeviceContext* dc = GdiDC(DC);
  if (!dc || Count < 1 || !Points) return FALSE;
  if (GdiPathRecording(dc)) {
    for (int i = 0; i < Count; ++i) LineTo(DC, Points[i].X, Points[i].Y);
    return TRUE;
  }
  std::vector<TPoint> v{dc->S.CurPos};
  v.insert(v.end(), Points, Points + Count);
  TSpanWriter w(dc);
  GdiStrokePolyline(dc, w, v.data(), int(v.size()), false);
  dc->S.CurPos = Points[Count - 1];
  return TRUE;
}

BOOL PolyPolyline(HDC DC, const TPoint* Points, const DWORD* Counts, DWORD Polys) {
  if (!Points || !Counts) return FALSE;
  size_t k = 0;
  for (DWORD i = 0; i < Polys; ++i) {
    if (!Polyline(DC, Points + k, int(Counts[i]))) return FALSE;
    k += Counts[i];
  }
  return TRUE;
}

BOOL PolyPolygon(HDC DC, const TPoint* Points, const int* Counts, int Polys) {
  TDeviceContext* dc = GdiDC(DC);
  if (!dc || !Points || !Counts || Polys <= 0) return FALSE;
  std::vector<std::vector<TPoint>> polys;
  size_t k = 0;
  for (int i = 0; i < Polys; ++i) {
    if (Counts[i] < 2) return FALSE;
    std::vector<TPoint> p;
    for (int j = 0; j < Counts[i]; ++j) {
      TPoint q = Points[k + size_t(j)];
      p.push_back(TPoint{dc->DevX(q.X), dc->DevY(q.Y)});
    }
    k += size_t(Counts[i]);
    polys.push_back(std::move(p));
  }
  if (GdiPathRecording(dc)) {
    for (const auto& p : polys) {
      std::vector<TFixPoint> f;
      for (const TPoint& q : p) f.push_back(GdiFix(q.X, q.Y));
      GdiPathAddFigure(dc, f, true);
    }
    return TRUE;
  }
  TSpanWriter w(dc);
  if (w.Empty()) return TRUE;
  if (dc->S.Brush && dc->S.Brush->Style != BS_NULL) {
    TSpanSet fill;
    GdiFillPolygonSpans(polys, dc->S.PolyFillMode == WINDING, fill, w.ClipBox.Top, w.ClipBox.Bottom);
    fill.ForEach([&](int y, int a, int b) { w.BrushSpan(y, a, b, dc->S.Brush, dc->S.Rop2); });
  }
  for (auto& p : polys) {
    std::vector<TDevPoint> d;
    for (auto& q : p) d.push_back({q.X, q.Y});
    StrokeDev(dc, w, d, true, false);
  }
  return TRUE;
}

BOOL Polygon(HDC DC, const TPoint* Points, int Count) {
  if (Count < 2) return FALSE;
  return PolyPolygon(DC, Points, &Count, 1);
}

BOOL Rectangle(HDC DC, int Left, int Top, int Right, int Bottom) {
  TDeviceContext* dc = GdiDC(DC);
  if (!dc) return FALSE;
  if (GdiPathRecording(dc)) return PathShape(dc, TPathShape::Rect, Left, Top, Right, Bottom);
  int l, t, r, b;
  if (!ShapeBox(dc, Left, Top, Right, Bottom, l, t, r, b)) return TRUE;
  TRowWindow win = VisibleRows(dc);
  if (PenVisible(dc->S.Pen) && dc->S.Pen->Width <= 1) {
    // The outline of a rectangle is its border rows and columns.
    TSpanWriter w(dc);
    if (w.Empty()) return TRUE;
    const int y0 = std::max(t, w.ClipBox.Top), y1 = std::min(b, w.ClipBox.Bottom);
    for (int y = std::max(t + 1, y0); y < std::min(b - 1, y1); ++y) w.BrushSpan(y, l + 1, r - 1, dc->S.Brush, dc->S.Rop2);
    std::vector<TDevPoint> box{{l, t}, {r - 1, t}, {r - 1, b - 1}, {l, b - 1}};
    if (r - l == 1 || b - t == 1) {
      const uint32_t raw = w.S->RawFromColor(GdiPenColor(dc, dc->S.Pen));
      for (int y = y0; y < y1; ++y) w.PenSpan(y, l, r, raw, dc->S.Rop2);
      return TRUE;
    }
    StrokeDev(dc, w, box, true, false);
    return TRUE;
  }
  TRowShape s;
  s.Top = std::max(t, win.Y0);
  for (int y = s.Top; y < std::min(b, win.Y1); ++y) s.Rows.emplace_back(l, r - 1);
  DrawRowShape(dc, s, true);
  return TRUE;
}

BOOL RoundRect(HDC DC, int Left, int Top, int Right, int Bottom, int W, int H) {
  TDeviceContext* dc = GdiDC(DC);
  if (!dc) return FALSE;
  if (GdiPathRecording(dc)) return PathShape(dc, TPathShape::Round, Left, Top, Right, Bottom, W, H);
  int l, t, r, b;
  if (!ShapeBox(dc, Left, Top, Right, Bottom, l, t, r, b)) return TRUE;
  DrawRowShape(dc, RoundRectShape(l, t, r, b, W, H, VisibleRows(dc)), true);
  return TRUE;
}

BOOL Ellipse(HDC DC, int Left, int Top, int Right, int Bottom) {
  TDeviceContext* dc = GdiDC(DC);
  if (!dc) return FALSE;
  if (GdiPathRecording(dc)) return PathShape(dc, TPathShape::Ellipse, Left, Top, Right, Bottom);
  int l, t, r, b;
  if (!ShapeBox(dc, Left, Top, Right, Bottom, l, t, r, b)) return TRUE;
  DrawRowShape(dc, EllipseShape(l, t, r, b, VisibleRows(dc)), true);
  return TRUE;
}

namespace {

enum class TArcKind { Arc, Pie, Chord };

// Points along the arc of the ellipse in the box from the direction of (x1, y1)
// counter-clockwise to the direction of (x2, y2), in device coordinates.
std::vector<TPoint> ArcPoints(double l, double t, double r, double b, double x1, double y1, double x2, double y2) {
  double cx = (l + r) / 2, cy = (t + b) / 2, a = (r - l) / 2, bb = (b - t) / 2;
  // Screen y grows downwards, so counter-clockwise on screen is increasing angle in a
  // y-up frame.
  double a0 = std::atan2(-(y1 - cy), x1 - cx), a1 = std::atan2(-(y2 - cy), x2 - cx);
  double sweep = a1 - a0;
  while (sweep <= 0) sweep += 2 * M_PI;
  int steps = int(std::clamp((a + bb) * sweep / 2 + 1, 8.0, 20000.0));
  std::vector<TPoint> pts;
  for (int i = 0; i <= steps; ++i) {
    double ang = a0 + sweep * i / steps;
    pts.push_back(TPoint{int(std::lround(cx + a * std::cos(ang))), int(std::lround(cy - bb * std::sin(ang)))});
  }
  return pts;
}

BOOL ArcShape(HDC DC, int L, int T, int R, int B, int X1, int Y1, int X2, int Y2, TArcKind kind) {
  TDeviceContext* dc = GdiDC(DC);
  if (!dc) return FALSE;
  if (L > R) std::swap(L, R);
  if (T > B) std::swap(T, B);
  std::vector<TPoint> pts = ArcPoints(L, T, R - 1, B - 1, X1, Y1, X2, Y2);
  if (kind == TArcKind::Arc && GdiPathRecording(dc)) {
    GdiPathAddFigure(dc, DevicePath(dc, pts.data(), pts.size()), false);
    return TRUE;
  }
  if (kind == TArcKind::Arc) {
    TSpanWriter w(dc);
    std::vector<TDevPoint> d;
    for (auto& p : pts) d.push_back(ToDev(dc, p.X, p.Y));
    StrokeDev(dc, w, d, false, false);
    return TRUE;
  }
  if (kind == TArcKind::Pie) pts.push_back(TPoint{(L + R - 1) / 2, (T + B - 1) / 2});
  return Polygon(DC, pts.data(), int(pts.size()));
}

}  // namespace

BOOL Arc(HDC DC, int L, int T, int R, int B, int X1, int Y1, int X2, int Y2) {
  return ArcShape(DC, L, T, R, B, X1, Y1, X2, Y2, TArcKind::Arc);
}
BOOL Pie(HDC DC, int L, int T, int R, int B, int X1, int Y1, int X2, int Y2) {
  return ArcShape(DC, L, T, R, B, X1, Y1, X2, Y2, TArcKind::Pie);
}
BOOL Chord(HDC DC, int L, int T, int R, int B, int X1, int Y1, int X2, int Y2) {
  return ArcShape(DC, L, T, R, B, X1, Y1, X2, Y2, TArcKind::Chord);
}

namespace {

// The surface of a DC when the device pixel is visible (inside the surface and the clip).
TSurface* VisiblePixel(TDeviceContext* dc, int x, int y) {
  TSurface* s = dc->Surface();
  if (!s || x < 0 || y < 0 || x >= s->Width() || y >= s->Height()) return nullptr;
  if (dc->S.Clip && !dc->S.Clip->Contains(x, y)) return nullptr;
  return s;
}

}  // namespace

COLORREF SetPixel(HDC DC, int X, int Y, COLORREF Color) {
  TDeviceContext* dc = GdiDC(DC);
  if (!dc) return CLR_INVALID;
  TDevPoint p = ToDev(dc, X, Y);
  TSurface* s = VisiblePixel(dc, p.X, p.Y);
  if (!s) return CLR_INVALID;
  uint32_t raw = s->RawFromColor(Color & 0xFFFFFF);
  s->SetRaw(p.X, p.Y, raw);
  return s->ColorFromRaw(raw);
}

BOOL SetPixelV(HDC DC, int X, int Y, COLORREF Color) { return SetPixel(DC, X, Y, Color) != CLR_INVALID; }

COLORREF GetPixel(HDC DC, int X, int Y) {
  TDeviceContext* dc = GdiDC(DC);
  if (!dc) return CLR_INVALID;
  TDevPoint p = ToDev(dc, X, Y);
  TSurface* s = VisiblePixel(dc, p.X, p.Y);
  return s ? s->ColorFromRaw(s->GetRaw(p.X, p.Y)) : CLR_INVALID;
}

int FillRect(HDC DC, const TRect* R, HBRUSH Brush) {
  TDeviceContext* dc = GdiDC(DC);
  if (!dc || !R) return 0;
  TGdiBrush* b = GdiObj(Brush, TGdiObjectKind::Brush);
  if (!b) return 0;
  TSpanWriter w(dc);
  if (R->IsEmpty() || w.Empty()) return 1;
  TDevPoint p0 = ToDev(dc, R->Left, R->Top), p1 = ToDev(dc, R->Right, R->Bottom);
  int y0 = std::max(p0.Y, w.ClipBox.Top), y1 = std::min(p1.Y, w.ClipBox.Bottom);
  for (int y = y0; y < y1; ++y) w.BrushSpan(y, p0.X, p1.X, b, R2_COPYPEN);
  return 1;
}

void FillSolidRect(HDC DC, const TRect& R, COLORREF Color) {
  HBRUSH b = CreateSolidBrush(Color);
  FillRect(DC, &R, b);
  DeleteObject(b);
}

int FrameRect(HDC DC, const TRect* R, HBRUSH Brush) {
  if (!R || R->IsEmpty()) return GdiDC(DC) ? 1 : 0;
  TRect e[4] = {{R->Left, R->Top, R->Right, R->Top + 1},
                {R->Left, R->Bottom - 1, R->Right, R->Bottom},
                {R->Left, R->Top + 1, R->Left + 1, R->Bottom - 1},
                {R->Right - 1, R->Top + 1, R->Right, R->Bottom - 1}};
  int ok = 1;
  for (auto& r : e)
    if (!r.IsEmpty()) ok &= FillRect(DC, &r, Brush);
  return ok;
}

BOOL InvertRect(HDC DC, const TRect* R) {
  if (!R) return FALSE;
  return PatBlt(DC, R->Left, R->Top, R->Right - R->Left, R->Bottom - R->Top, DSTINVERT);
}

BOOL DrawFocusRect(HDC DC, const TRect* R) {
  TDeviceContext* dc = GdiDC(DC);
  if (!dc || !R) return FALSE;
  TSpanWriter w(dc);
  if (R->IsEmpty() || w.Empty()) return TRUE;
  TDevPoint p0 = ToDev(dc, R->Left, R->Top), p1 = ToDev(dc, R->Right, R->Bottom);
  const uint32_t white = w.S->RawFromColor(0xFFFFFF) | (w.S->BitCount() == 32 ? 0 : 0);
  // Every other pixel of the border, in a checkerboard that is fixed to the device,
  // so that drawing the same rectangle again restores it.
  auto dot = [&](int x, int y) {
    if (((x + y) & 1) == 0) w.PenPixel(x, y, white, R2_XORPEN);
  };
  for (int x = std::max(p0.X, w.ClipBox.Left); x < std::min(p1.X, w.ClipBox.Right); ++x) {
    dot(x, p0.Y);
    if (p1.Y - 1 > p0.Y) dot(x, p1.Y - 1);
  }
  for (int y = std::max(p0.Y + 1, w.ClipBox.Top); y < std::min(p1.Y - 1, w.ClipBox.Bottom); ++y) {
    dot(p0.X, y);
    if (p1.X - 1 > p0.X) dot(p1.X - 1, y);
  }
  return TRUE;
}

BOOL LineDDA(int X1, int Y1, int X2, int Y2, LINEDDAPROC Proc, intptr_t Data) {
  if (!Proc) return FALSE;
  WalkLine(X1, Y1, X2, Y2, [&](int x, int y, int64_t) { Proc(x, y, Data); });
  return TRUE;
}

BOOL FillRgn(HDC DC, HRGN Rgn, HBRUSH Brush) {
  TDeviceContext* dc = GdiDC(DC);
  TGdiRegion* r = GdiObj(Rgn, TGdiObjectKind::Region);
  TGdiBrush* b = GdiObj(Brush, TGdiObjectKind::Brush);
  if (!dc || !r || !b) return FALSE;
  // Region coordinates are logical here, as FillRgn takes them.
  for (const TRect& q : r->Data.Rects) FillRect(DC, &q, Brush);
  return TRUE;
}

BOOL FrameRgn(HDC DC, HRGN Rgn, HBRUSH Brush, int W, int H) {
  TDeviceContext* dc = GdiDC(DC);
  TGdiRegion* r = GdiObj(Rgn, TGdiObjectKind::Region);
  TGdiBrush* b = GdiObj(Brush, TGdiObjectKind::Brush);
  if (!dc || !r || !b || W < 0 || H < 0) return FALSE;
  // The frame is the region minus the region eroded by W x H.
  TRegionData eroded = r->Data;
  for (int dx : {-W, W}) {
    TRegionData m = r->Data;
    m.Offset(dx, 0);
    eroded = TRegionData::Combine(eroded, m, RGN_AND);
  }
  for (int dy : {-H, H}) {
    TRegionData m = r->Data;
    m.Offset(0, dy);
    eroded = TRegionData::Combine(eroded, m, RGN_AND);
  }
  TRegionData frame = TRegionData::Combine(r->Data, eroded, RGN_DIFF);
  for (const TRect& q : frame.Rects) FillRect(DC, &q, Brush);
  return TRUE;
}

BOOL ExtFloodFill(HDC DC, int X, int Y, COLORREF Color, UINT Type) {
  TDeviceContext* dc = GdiDC(DC);
  if (!dc) return FALSE;
  TSpanWriter w(dc);
  TDevPoint p = ToDev(dc, X, Y);
  bool inside = false;
  w.ForSpan(p.Y, p.X, p.X + 1, [&](int, int) { inside = true; });
  if (!inside || !dc->S.Brush || dc->S.Brush->Style == BS_NULL) return FALSE;
  TSurface* s = w.S;
  const uint32_t ref = s->RawFromColor(Color) & s->RawMask();
  auto match = [&](int x, int y) {
    uint32_t v = s->GetRaw(x, y) & s->RawMask() & (s->BitCount() == 32 ? 0xFFFFFF : 0xFFFFFFFF);
    return Type == FLOODFILLSURFACE ? v == ref : v != ref;
  };
  if (!match(p.X, p.Y)) return FALSE;
  std::vector<uint8_t> seen(size_t(s->Width()) * size_t(s->Height()), 0);
  TSpanSet fill;
  std::vector<TDevPoint> stack{p};
  auto visible = [&](int x, int y) {
    bool in = false;
    w.ForSpan(y, x, x + 1, [&](int, int) { in = true; });
    return in;
  };
  while (!stack.empty()) {
    TDevPoint q = stack.back();
    stack.pop_back();
    size_t idx = size_t(q.Y) * size_t(s->Width()) + size_t(q.X);
    if (seen[idx] || !match(q.X, q.Y)) continue;
    int a = q.X, b = q.X;
    while (a - 1 >= 0 && visible(a - 1, q.Y) && !seen[idx - size_t(q.X - a + 1)] && match(a - 1, q.Y)) --a;
    while (b + 1 < s->Width() && visible(b + 1, q.Y) && match(b + 1, q.Y)) ++b;
    for (int x = a; x <= b; ++x) {
      seen[size_t(q.Y) * size_t(s->Width()) + size_t(x)] = 1;
      for (int ny : {q.Y - 1, q.Y + 1})
        if (ny >= 0 && ny < s->Height() && visible(x, ny) &&
            !seen[size_t(ny) * size_t(s->Width()) + size_t(x)])
          stack.push_back({x, ny});
    }
    fill.Add(q.Y, a, b + 1);
  }
  fill.ForEach([&](int y, int a, int b) { w.BrushSpan(y, a, b, dc->S.Brush, R2_COPYPEN); });
  return TRUE;
}

// ---------------------------------------------------------------------------
// Edges

BOOL DrawEdge(HDC DC, TRect* R, UINT Edge, UINT Flags) {
  TDeviceContext* dc = GdiDC(DC);
  if (!dc || !R) return FALSE;
  TRect r = *R;
  struct Pair {
    int tl, br;
  };
  // Outer then inner border colours (top-left, bottom-right) of the classic look.
  Pair outer{-1, -1}, inner{-1, -1};
  if (Flags & BF_MONO) {
    if (Edge & BDR_OUTER) outer = {COLOR_WINDOWFRAME, COLOR_WINDOWFRAME};
    if (Edge & BDR_INNER) inner = {COLOR_WINDOW, COLOR_WINDOW};
  } else if (Flags & BF_FLAT) {
    if (Edge & BDR_OUTER) outer = {COLOR_BTNSHADOW, COLOR_BTNSHADOW};
    if (Edge & BDR_INNER) inner = {COLOR_BTNFACE, COLOR_BTNFACE};
  } else {
    bool soft = (Flags & BF_SOFT) != 0;
    if (Edge & BDR_RAISEDOUTER) outer = {soft ? COLOR_BTNHIGHLIGHT : COLOR_3DLIGHT, COLOR_3DDKSHADOW};
    else if (Edge & BDR_SUNKENOUTER) outer = {soft ? COLOR_3DDKSHADOW : COLOR_BTNSHADOW, COLOR_BTNHIGHLIGHT};
    if (Edge & BDR_RAISEDINNER) inner = {soft ? COLOR_3DLIGHT : COLOR_BTNHIGHLIGHT, COLOR_BTNSHADOW};
    else if (Edge & BDR_SUNKENINNER) inner = {soft ? COLOR_BTNSHADOW : COLOR_3DDKSHADOW, COLOR_3DLIGHT};
  }
  auto line = [&](const TRect& q, int color) {
    if (color < 0 || q.IsEmpty()) return;
    FillSolidRect(DC, q, GetSysColor(color));
  };
  for (const Pair& p : {outer, inner}) {
    if (p.tl < 0 && p.br < 0) continue;
    if (r.IsEmpty()) break;
    // Top-left lines stop one short of the far corner, which the bottom-right lines own.
    if (Flags & BF_TOP) line(TRect{r.Left, r.Top, r.Right - 1, r.Top + 1}, p.tl);
    if (Flags & BF_LEFT) line(TRect{r.Left, r.Top, r.Left + 1, r.Bottom - 1}, p.tl);
    if (Flags & BF_BOTTOM) line(TRect{r.Left, r.Bottom - 1, r.Right, r.Bottom}, p.br);
    if (Flags & BF_RIGHT) line(TRect{r.Right - 1, r.Top, r.Right, r.Bottom}, p.br);
    if (Flags & BF_LEFT) ++r.Left;
    if (Flags & BF_TOP) ++r.Top;
    if (Flags & BF_RIGHT) --r.Right;
    if (Flags & BF_BOTTOM) --r.Bottom;
  }
  if ((Flags & BF_MIDDLE) && !r.IsEmpty())
    line(r, (Flags & BF_MONO) ? COLOR_WINDOW : COLOR_BTNFACE);
  if (Flags & BF_ADJUST) *R = r;
  return TRUE;
}

BOOL DrawFrameControl(HDC DC, TRect* R, UINT Type, UINT State) {
  if (!GdiDC(DC) || !R) return FALSE;
  TRect r = *R;
  const bool inactive = State & DFCS_INACTIVE, pushed = State & DFCS_PUSHED;
  if (Type == DFC_BUTTON && (State & 0xFF & ~DFCS_BUTTON3STATE) == DFCS_BUTTONCHECK) {
    // A sunken 13 x 13 box; an indeterminate (three-state checked) box shows a
    // face-coloured inside and a grey mark.
    const bool checked = State & DFCS_CHECKED, indeterminate = checked && (State & DFCS_BUTTON3STATE);
    DrawEdge(DC, &r, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
    FillSolidRect(DC, r, GetSysColor((inactive || pushed || indeterminate) ? COLOR_BTNFACE : COLOR_WINDOW));
    if (checked) {
      const COLORREF mark = GetSysColor((inactive || indeterminate) ? COLOR_BTNSHADOW : COLOR_WINDOWTEXT);
      // Seven columns of three pixels: down for three, then up for four.
      const int x0 = R->Left + 3, y0 = R->Top + 5;
      for (int i = 0; i < 7; ++i) {
        const int y = i < 3 ? y0 + i : y0 + 4 - i + 2;
        FillSolidRect(DC, TRect{x0 + i, y, x0 + i + 1, y + 3}, mark);
      }
    }
    return TRUE;
  }
  if (Type == DFC_SCROLL && (State & 0xFF) == DFCS_SCROLLCOMBOBOX) {
    if (State & DFCS_FLAT) FrameRect(DC, &r, GetSysColorBrush(COLOR_BTNSHADOW));
    else DrawEdge(DC, &r, pushed ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
    InflateRect(r, -2, -2);
    FillSolidRect(DC, r, GetSysColor(COLOR_BTNFACE));
    // A small down arrow in the middle, moved by one when pushed.
    const int cx = (r.Left + r.Right) / 2 + (pushed ? 1 : 0), cy = (r.Top + r.Bottom) / 2 - 1 + (pushed ? 1 : 0);
    const COLORREF arrow = GetSysColor(inactive ? COLOR_GRAYTEXT : COLOR_BTNTEXT);
    for (int i = 0; i < 4; ++i) FillSolidRect(DC, TRect{cx - 3 + i, cy + i, cx + 4 - i, cy + i + 1}, arrow);
    return TRUE;
  }
  return FALSE;
}

// ---------------------------------------------------------------------------
// Shape regions

HRGN GdiRegionFromSpans(TSpanSet& spans) {
  HRGN r = CreateRectRgn(0, 0, 0, 0);
  TRegionData& d = r->Data;
  std::vector<std::pair<int, int>> row, prevRow;
  int rowY = 0;
  size_t prevStart = 0;
  int prevY = -1;
  auto flush = [&]() {
    if (row.empty()) return;
    if (prevY == rowY - 1 && row == prevRow) {
      for (size_t i = prevStart; i < d.Rects.size(); ++i) d.Rects[i].Bottom = rowY + 1;
    } else {
      prevStart = d.Rects.size();
      for (auto& iv : row) d.Rects.push_back(TRect{iv.first, rowY, iv.second, rowY + 1});
      prevRow = row;
    }
    prevY = rowY;
    row.clear();
  };
  spans.ForEach([&](int y, int a, int b) {
    if (!row.empty() && y != rowY) flush();
    rowY = y;
    row.emplace_back(a, b);
  });
  flush();
  return r;
}

namespace {

HRGN RegionFromShape(const TRowShape& shape) {
  TSpanSet spans;
  for (size_t i = 0; i < shape.Rows.size(); ++i)
    if (shape.Rows[i].first <= shape.Rows[i].second)
      spans.Add(shape.Top + int(i), shape.Rows[i].first, shape.Rows[i].second + 1);
  return GdiRegionFromSpans(spans);
}

}  // namespace

HRGN CreateEllipticRgn(int Left, int Top, int Right, int Bottom) {
  int l = std::min(Left, Right), r = std::max(Left, Right) - 1, t = std::min(Top, Bottom), b = std::max(Top, Bottom) - 1;
  if (r <= l || b <= t) return CreateRectRgn(0, 0, 0, 0);
  return RegionFromShape(EllipseShape(l, t, r, b));
}

HRGN CreateRoundRectRgn(int Left, int Top, int Right, int Bottom, int W, int H) {
  int l = std::min(Left, Right), r = std::max(Left, Right) - 1, t = std::min(Top, Bottom), b = std::max(Top, Bottom) - 1;
  if (r <= l || b <= t) return CreateRectRgn(0, 0, 0, 0);
  return RegionFromShape(RoundRectShape(l, t, r, b, W, H));
}

HRGN CreatePolygonRgn(const TPoint* Points, int Count, int FillMode) {
  if (!Points || Count < 3) return Points && Count >= 0 ? CreateRectRgn(0, 0, 0, 0) : nullptr;
  TSpanSet spans;
  GdiFillPolygonSpans({std::vector<TPoint>(Points, Points + Count)}, FillMode == WINDING, spans);
  return GdiRegionFromSpans(spans);
}
