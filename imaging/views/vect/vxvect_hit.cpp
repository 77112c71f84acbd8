// Hit testing of vector objects: the distance from a bitmap point to each kind of
// object and the search for the nearest visible object under the mouse.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "vxutils.h"
#include "vxvect.h"

namespace {

// Start value of the minimum searches, equal to the largest 32-bit integer. FindObjectAt accepts
// only smaller distances and hands this value back when no object qualifies.
constexpr double NoDistance = 2147483647.0;
// Sides of the polygon that stands for an ellipse; beyond this the ellipse's
// spokes are far enough apart to matter only for radii above ten thousand pixels,
// and the test stays bounded for any stored size.
constexpr int64_t MaxEllipseSides = 65536;

}  // namespace

// Corners may be stored in either order, so they are sorted first. Angle points can lie outside
// the corners and widen the box, which FindObjectAt uses to skip objects outside the view.
TRect VXObjectBox(const TVXVObject& R) {
  TRect b = Rect(std::min(R.Left, R.Right), std::min(R.Top, R.Bottom), std::max(R.Left, R.Right),
                 std::max(R.Top, R.Bottom));
  if (R.Kind == vxokAngle)
    for (const TPoint& p : R.AnglePoints) {
      // The first undefined point ends the list; including its marker value would stretch the box.
      if (p.X == VXUndefinedAnglePoint) break;
      VXRectIncludePoint(b, p.X, p.Y);
    }
  return b;
}

// Inside a filled box, edges included, the distance is 0; otherwise it is that to the nearest
// side. For a box from 0,0 to 10,10 and the point 5,3, filled gives 0 and hollow gives 3.
double VXDistanceToBox(int32_t X, int32_t Y, const TRect& C, bool Filled) {
  const int32_t l = std::min(C.Left, C.Right), r = std::max(C.Left, C.Right);
  const int32_t t = std::min(C.Top, C.Bottom), b = std::max(C.Top, C.Bottom);
  if (Filled && X >= l && X <= r && Y >= t && Y <= b) return 0.0;
  return std::min({VXDistanceToSegment(X, Y, l, t, r, t), VXDistanceToSegment(X, Y, r, t, r, b),
                   VXDistanceToSegment(X, Y, r, b, l, b), VXDistanceToSegment(X, Y, l, b, l, t)});
}

// Hollow ellipses are measured against a closed polygon, filled ones against spokes from the
// centre to the rim, with no separate inside test. Radii 40 and 20 give 125 spokes, or 125 >> 3 =
// 15 sides.
double VXDistanceToEllipse(int32_t X, int32_t Y, const TRect& C, bool Filled) {
  const int64_t rx = (int64_t{C.Right} - C.Left) / 2, ry = (int64_t{C.Bottom} - C.Top) / 2;
  const int64_t cx = C.Left + rx, cy = C.Top + ry;
  int64_t n = static_cast<int64_t>(2 * std::numbers::pi * static_cast<double>(std::min(rx, ry)));
  if (!Filled) n >>= 3;
  // The lower bound keeps pointAt from dividing by zero when a radius is 0.
  n = std::clamp<int64_t>(n, 2, MaxEllipseSides);
  auto pointAt = [&](int64_t k) {
    const double a = 2 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n);
    return TPoint{static_cast<int32_t>(std::clamp<int64_t>(cx + static_cast<int64_t>(std::cos(a) * rx), INT32_MIN, INT32_MAX)),
                  static_cast<int32_t>(std::clamp<int64_t>(cy + static_cast<int64_t>(std::sin(a) * ry), INT32_MIN, INT32_MAX))};
  };
  const int32_t ccx = static_cast<int32_t>(std::clamp<int64_t>(cx, INT32_MIN, INT32_MAX));
  const int32_t ccy = static_cast<int32_t>(std::clamp<int64_t>(cy, INT32_MIN, INT32_MAX));
  double best = NoDistance;
  if (Filled) {
    for (int64_t k = 0; k < n; ++k) {
      const TPoint p = pointAt(k);
      // Truncation turns anything under one pixel into 0, so points in the narrow gaps between
      // spokes still count as inside.
      best = std::min(best, std::trunc(VXDistanceToSegment(X, Y, ccx, ccy, p.X, p.Y)));
    }
    return best;
  }
  TPoint prev = pointAt(0);
  for (int64_t k = 1; k <= n; ++k) {
    // The last side ends exactly on the first point, free of rounding at the full turn.
    const TPoint p = k == n ? pointAt(0) : pointAt(k);
    best = std::min(best, VXDistanceToSegment(X, Y, prev.X, prev.Y, p.X, p.Y));
    prev = p;
  }
  return best;
}

// Factors that map the stored points from PointsBounds onto the object's corners: bounds 50 wide
// in an object 100 wide give 2.0. A flat extent gets 1.0 to avoid dividing by zero.
void TVistrelVect::GetPolylineScale(const TVXVObject& R, double& SX, double& SY) {
  const double bw = static_cast<double>(R.PointsBounds.Right) - R.PointsBounds.Left;
  const double bh = static_cast<double>(R.PointsBounds.Bottom) - R.PointsBounds.Top;
  SX = bw != 0 ? (static_cast<double>(R.Right) - R.Left) / bw : 1.0;
  SY = bh != 0 ? (static_cast<double>(R.Bottom) - R.Top) / bh : 1.0;
}

// Distance in bitmap pixels, or -1 for a kind that cannot be hit, which FindObjectAt skips.
double TVistrelVect::GetObjectDistance(TVXVObject& R, int32_t X, int32_t Y) {
  const TRect corners = Rect(R.Left, R.Top, R.Right, R.Bottom);
  switch (R.Kind) {
    case vxokLine:
    case vxokLabeledLine: {
      double d = VXDistanceToSegment(X, Y, R.Left, R.Top, R.Right, R.Bottom);
      // Measured from the edge of the stroke: with a pen of 6, a distance of 5 becomes 2 and a
      // distance of 2 becomes 0.
      if (R.PenWidth > 1) {
        const double half = R.PenWidth / 2.0;
        d = half > d ? 0.0 : d - half;
      }
      if (R.Kind == vxokLabeledLine) d = std::min(d, VXDistanceToBox(X, Y, R.LabelRect, true));
      return d;
    }
    case vxokRectangle:
      return VXDistanceToBox(X, Y, corners, R.BrushStyle != TBrushStyle::bsClear || FillRectanglesHit);
    case vxokEllipse: return VXDistanceToEllipse(X, Y, corners, R.BrushStyle != TBrushStyle::bsClear);
    case vxokArc: return VXDistanceToEllipse(X, Y, corners, false);
    case vxokMeasure: return VXDistanceToSegment(X, Y, R.Left, R.Top, R.Right, R.Bottom);
    case vxokPolyline: {
      double sx, sy;
      GetPolylineScale(R, sx, sy);
      const TPoint* pts = R.Points.data();
      const int32_t n = R.PointCount();
      if (R.Closed && R.BrushStyle != TBrushStyle::bsClear &&
          VXPointInScaledPolygon(X, Y, pts, n, R.PointsBounds.Left, R.PointsBounds.Top, R.Left, R.Top, sx, sy))
        return 0.0;
      return VXDistanceToPolyline(X, Y, pts, n, R.PointsBounds.Left, R.PointsBounds.Top, R.Left, R.Top, sx, sy);
    }
    case vxokAngle: {
      int32_t n = 0;
      while (n < 3 && R.AnglePoints[static_cast<size_t>(n)].X != VXUndefinedAnglePoint) ++n;
      // Only the leading defined points take part. Angle points are used as stored, hence zero
      // offsets and a scale of 1.
      return VXDistanceToPolyline(X, Y, R.AnglePoints.data(), n, 0, 0, 0, 0, 1, 1);
    }
    case vxokPicture:
    case vxokCaption:
    case vxokMemo:
    case vxokPlugin: return VXDistanceToBox(X, Y, corners, true);
    default: return -1.0;
  }
}

// Distance is written even when no handle is returned, so callers must check the result first.
int32_t TVistrelVect::FindObjectAt(int32_t X, int32_t Y, bool SelectableOnly, double& Distance) {
  const double zx = GetZoomX() > 0 ? GetZoomX() : 100.0, zy = GetZoomY() > 0 ? GetZoomY() : 100.0;
  // The visible area in bitmap pixels: a view offset of 300 at zoom 200 becomes 150.
  const int32_t x1 = Trunc(GetViewX() * 100.0 / zx), y1 = Trunc(GetViewY() * 100.0 / zy);
  int32_t x2 = Trunc((static_cast<double>(GetViewX()) + GetViewWidth()) * 100.0 / zx);
  int32_t y2 = Trunc((static_cast<double>(GetViewY()) + GetViewHeight()) * 100.0 / zy);
  // A zero far edge is treated as unbounded, so that a view without a size does not rule out
  // objects.
  if (x2 == 0) x2 = INT32_MAX;
  if (y2 == 0) y2 = INT32_MAX;
  double best = NoDistance;
  int32_t found = VXNoHandle;
  // Walking backwards with a strict comparison lets the later object in FObjects win a tie, as
  // when two filled boxes both give 0.
  for (auto it = FObjects.rbegin(); it != FObjects.rend(); ++it) {
    TVXVObject* r = GetObjectRecord(*it);
    if (!r || !(r->Flags & vxofVisible)) continue;
    if (SelectableOnly && !(r->Flags & vxofSelectable)) continue;
    const TRect box = VXObjectBox(*r);
    if (!VXBoxesOverlap(box.Left, box.Top, box.Right, box.Bottom, x1, y1, x2, y2)) continue;
    const double d = GetObjectDistance(*r, X, Y);
    if (d >= 0 && d < best) {
      best = d;
      found = *it;
    }
  }
  // The limit is in screen pixels and is converted by the horizontal zoom: 5 at zoom 200 allows
  // 2.5 bitmap pixels. A negative limit switches the check off.
  if (MaxHitDistance >= 0 && found != VXNoHandle && best > MaxHitDistance * 100.0 / zx) found = VXNoHandle;
  Distance = best;
  return found;
}

// Takes client pixels and also finds objects that are not selectable; Distance stays in bitmap
// pixels.
int32_t TVistrelVect::FindObjectAtClient(int32_t X, int32_t Y, double& Distance) {
  return FindObjectAt(ViewToBitmapX(X), ViewToBitmapY(Y), false, Distance);
}
