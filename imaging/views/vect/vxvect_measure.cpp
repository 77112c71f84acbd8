// Measuring with a vector view: the area and perimeter of the base view's selection
// and the length of a dragged line, in the view's unit, shown in a small hint box
// that follows the mouse and offered to the application through its events.
#include <cmath>

#include "vxmask.h"
#include "vxrender.h"
#include "vxvect_edit.h"

namespace {

constexpr int32_t LastPosition = -1000000;

// Sub-polygons of a selection polygon, split at separator points.
std::vector<std::vector<TPoint>> SubPolygons(const std::vector<TPoint>& Points) {
  std::vector<std::vector<TPoint>> out(1);
  for (const TPoint& p : Points) {
    if (p.X == VXSelectionSeparator) {
      if (!out.back().empty()) out.emplace_back();
      continue;
    }
    out.back().push_back(p);
  }
  if (out.back().empty()) out.pop_back();
  return out;
}

}  // namespace

double TVistrelVect::GetSelectionArea() {
  const double sx = GetUnitScaleX(), sy = GetUnitScaleY();
  const std::vector<TPoint>& pts = GetSelectionPolygon();
  if (pts.size() > 2) {
    double sum = 0;
    for (const std::vector<TPoint>& poly : SubPolygons(pts)) {
      const size_t n = poly.size();
      for (size_t i = 0; i < n; ++i) {
        const TPoint a = poly[i], b = poly[(i + 1) % n];
        sum += (static_cast<double>(a.X) - b.X) * (static_cast<double>(b.Y) + a.Y) * sx * sy;
      }
    }
    return std::fabs(sum) / 2;
  }
  TVXMask* m = GetSelectionMask();
  if (!m || m->BitsPerPixel != 1 || m->Width <= 0 || m->X1 > m->X2) return 0;
  int64_t count = 0;
  for (int32_t y = std::max(m->Y1, 0); y <= std::min(m->Y2, m->Height - 1); ++y)
    for (int32_t x = std::max(m->X1, 0); x <= std::min(m->X2, m->Width - 1); ++x) count += m->GetPixel(x, y) != 0;
  return static_cast<double>(count) * sx * sy;
}

double TVistrelVect::GetSelectionPerimeter() {
  const double sx = GetUnitScaleX(), sy = GetUnitScaleY();
  auto length = [&](TPoint a, TPoint b) {
    const double dx = (static_cast<double>(b.X) - a.X) * sx, dy = (static_cast<double>(b.Y) - a.Y) * sy;
    return std::sqrt(dx * dx + dy * dy);
  };
  const std::vector<TPoint>& pts = GetSelectionPolygon();
  if (pts.size() < 2) return 0;
  const std::vector<std::vector<TPoint>> polys = SubPolygons(pts);
  double sum = 0;
  for (const std::vector<TPoint>& poly : polys)
    for (size_t i = 1; i < poly.size(); ++i) sum += length(poly[i - 1], poly[i]);
  if (polys.empty()) return sum;
  const std::vector<TPoint>& last = polys.back();
  if (!IsPolygonDrawing()) {
    if (pts.size() > 2 && last.size() > 1) sum += length(last.front(), last.back());
  } else if (!last.empty()) {
    const TVXVEditState& E = EditState();
    sum += length(last.back(), TPoint{ViewToBitmapX(E.LastRaw.X), ViewToBitmapY(E.LastRaw.Y)});
  }
  return sum;
}

double TVistrelVect::GetLastMeasureValue() { return EditState().LastValue; }
String TVistrelVect::GetLastMeasureText() { return EditState().LastText; }

void TVistrelVect::ShowMeasureHint(int32_t X, int32_t Y) {
  if (!MeasureHintVisible) return;
  TVXVEditState& E = EditState();
  if (X == LastPosition) X = E.HintPos.X;
  if (Y == LastPosition) Y = E.HintPos.Y;
  X = std::max(X, 0);
  Y = std::max(Y, 0);
  double v = 0;
  bool measured = true;
  bool area = false;
  if (ObjectInteract.Contains(oiMeasureArea)) {
    v = GetSelectionArea();
    area = true;
  } else if (ObjectInteract.Contains(oiMeasurePerimeter)) {
    v = GetSelectionPerimeter();
  } else if (ObjectInteract.Contains(oiMeasureDrag)) {
    // Both end pixels count: a drag onto its own start pixel measures one pixel.
    const double zx = GetZoomX() > 0 ? GetZoomX() : 100.0, zy = GetZoomY() > 0 ? GetZoomY() : 100.0;
    const double dx = (std::abs(static_cast<double>(X) - E.Anchor.X) + 1) * GetUnitScaleX() * 100.0 / zx;
    const double dy = (std::abs(static_cast<double>(Y) - E.Anchor.Y) + 1) * GetUnitScaleY() * 100.0 / zy;
    v = std::sqrt(dx * dx + dy * dy);
  } else {
    measured = false;
  }
  String text;
  if (measured) {
    if (v == 0) v = E.LastValue;
    E.LastValue = v;
    text = FormatMeasure(v) + " " + VXUnitNames[GetMUnit()] + (area ? "\xC2\xB2" : "");
    if (OnMeasureHint) OnMeasureHint(this, text, v);
  }
  E.LastText = text;
  if (!HandleAllocated() || !IsShowing()) {
    E.HintPos = TPoint{X, Y};
    return;
  }
  if (!E.HintSaved) E.HintSaved = std::make_unique<TBitmap>();
  if (!E.HintFont) {
    E.HintFont = std::make_unique<TFont>();
    E.HintFont->SetColor(clBlack);
    E.HintFont->SetStyle(TFontStyles{TFontStyle::fsBold});
    E.HintBrush = std::make_unique<TBrush>();
    E.HintBrush->SetColor(0x60FFFF);
    E.HintBrush->SetStyle(TBrushStyle::bsSolid);
  }
  int32_t hx = X, hy = Y;
  GetCanvas()->GetHandle();  // the canvas takes the control's font when it gets its context
  VXDrawHintBox(GetCanvas(), hx, hy, text, E.HintFont.get(), E.HintBrush.get(), E.HintSaved.get(), GetViewWidth(),
                GetViewHeight(), 0x808080, 0xFFFFFF);
  E.HintPos = TPoint{X, Y};
  E.HintDrawnAt = TPoint{hx, hy};
}

void TVistrelVect::HideMeasureHint() {
  if (!MeasureHintVisible) return;
  TVXVEditState& E = EditState();
  if (!E.HintSaved || E.HintSaved->GetWidth() < 2 || !HandleAllocated()) return;
  GetCanvas()->Draw(E.HintDrawnAt.X, E.HintDrawnAt.Y, E.HintSaved.get());
  E.HintSaved->SetWidth(1);
}

void TVistrelVect::PaintMeasureHint() {
  // The window was just painted over the box: its saved background is stale.
  TVXVEditState& E = EditState();
  if (E.HintSaved) E.HintSaved->SetWidth(1);
  // The box comes back with the repaint that is still to come.
  if (GetRepaintPending()) return;
  ShowMeasureHint(LastPosition, LastPosition);
}

void TVistrelVect::RefreshMeasureHint(int32_t X, int32_t Y) {
  HideMeasureHint();
  ShowMeasureHint(X, Y);
}
