// Zoom, scrolling and the mapping between client and image coordinates of the
// single-image view, with its lookup tables and scroll bars.
#include <algorithm>
#include <cmath>

#include "vistrelview.h"
#include "vxutils.h"
#include "winuser.h"

// Turns a zoom percentage and a scroll origin into what the view shows and maps points both ways
// between client and image. The zoom setters funnel into SetZoomAxes and the scroll paths into
// SetViewXY; both clamp the origin against GetMaxViewXY, paint and then notify. FViewX and FViewY
// are measured in zoomed pixels. ComputeExtents gives the zoomed size and centring offset,
// ComputeVisibleArea the visible source rectangle, and UpdateCoordTables the lookup tables; each
// needs the results of the one before. Without a parent there is no client area to measure, so a
// size of 50 stands in.
int32_t TVistrelView::GetViewWidth() { return HasParentWindow() ? GetClientWidth() : 50; }
int32_t TVistrelView::GetViewHeight() { return HasParentWindow() ? GetClientHeight() : 50; }
// Either kind of parent will do: a parent control, or a bare window handle when the view is hosted
// without one.
bool TVistrelView::HasParentWindow() { return GetParent() != nullptr || GetParentWindow() != nullptr; }

// Change is 0 when the scroll position moved and 1 when the zoom did. The navigator is
// synchronised after the handler, so it picks up whatever the handler altered.
void TVistrelView::DoViewChange(int32_t Change) {
  if (OnViewChange) OnViewChange(this, Change);
  if (FNavigatorView) SyncNavigator();
}

// The extent is the part of the zoomed image that fits the view on each axis. An offset is
// non-zero only when centring is on and the image is smaller than the view: 300 pixels at 50% in a
// 400 wide view give an extent of 150 and an offset of 125.
void TVistrelView::ComputeExtents() {
  FZoomedWidth = Round(FImageWidth * FZoomX / 100.0);
  FZoomedHeight = Round(FImageHeight * FZoomY / 100.0);
  FOffsetX = FOffsetY = 0;
  const int32_t vw = GetViewWidth(), vh = GetViewHeight();
  FExtentWidth = std::min(FZoomedWidth, vw);
  FExtentHeight = std::min(FZoomedHeight, vh);
  if (FCenter) {
    if (FExtentWidth < vw) FOffsetX = (vw - FExtentWidth) / 2;
    if (FExtentHeight < vh) FOffsetY = (vh - FExtentHeight) / 2;
  }
}

void TVistrelView::GetMaxViewXY(int32_t& MaxX, int32_t& MaxY) {
  const int32_t vw = GetViewWidth(), vh = GetViewHeight();
  int32_t W = Trunc(FImageWidth * FZoomX / 100.0);
  int32_t H = Trunc(FImageHeight * FZoomY / 100.0);
  if (FZoomX != FZoomY) {
    // An image clearly larger than the view gets one extra image pixel of range: 1000 pixels at
    // 200% in a 500 wide view count as 2002, so MaxX is 1502. With different zooms each axis
    // decides for itself; with equal zooms both axes get the extra pixel together, and only if
    // scroll bars are enabled.
    if (W > vw + 10) W = Trunc((FImageWidth + 1) * FZoomX / 100.0);
    if (H > vh + 10) H = Trunc((FImageHeight + 1) * FZoomY / 100.0);
  } else if ((W > vw + 10 || H > vh + 10) && FScrollBars != ssNone) {
    W = Trunc((FImageWidth + 1) * FZoomX / 100.0);
    H = Trunc((FImageHeight + 1) * FZoomY / 100.0);
  }
  MaxX = MaxY = 0;
  if (W < 1 || H < 1) return;
  MaxX = W - vw;
  MaxY = H - vh;
  // A range that does not get past the first image pixel is dropped. At 800%, a 100 pixel image in
  // a 797 wide view leaves MaxX at 3, which still lies in pixel 0, so there is nothing to scroll
  // to.
  if (MaxX < 0 || ViewToBitmapX(MaxX) == 0) MaxX = 0;
  if (MaxY < 0 || ViewToBitmapY(MaxY) == 0) MaxY = 0;
  // Compares with the control's full size, not the client size, which shrinks while scroll bars
  // are visible. With equal zooms both axes must fit before either range is cleared.
  if (FZoomX != FZoomY) {
    if (W <= GetWidth()) MaxX = 0;
    if (H <= GetHeight()) MaxY = 0;
  } else if (W <= GetWidth() && H <= GetHeight()) {
    MaxX = MaxY = 0;
  }
}

bool TVistrelView::IsScrollable() {
  int32_t mx, my;
  GetMaxViewXY(mx, my);
  return mx > 0 || my > 0;
}

// Keeps the image point under the view's centre in place. The origin is clamped
// against the scroll range of the new zoom: the old range would pin a zoomed-in
// view to the old, smaller maximum and move the centre.
void TVistrelView::ApplyZoomAxis(double Z, bool DoX, bool DoY) {
  const int32_t halfW = GetViewWidth() / 2, halfH = GetViewHeight() / 2;
  int32_t newX = FViewX, newY = FViewY;
  if (DoX) {
    // The offset is taken off because a centred image starts that far into the client area.
    const int32_t cx = halfW + FViewX - FOffsetX;
    // Must be worked out while FZoomX still holds the old zoom. With a 400 wide view at origin 100
    // and 100%, the centre is pixel 300; going to 200% puts the new origin at 600 - 200 = 400.
    const int32_t bx = Round(cx * 100.0 / FZoomX);
    newX = Trunc(bx * Z / 100.0 - halfW);
    FZoomX = Z;
  }
  if (DoY) {
    const int32_t cy = halfH + FViewY - FOffsetY;
    const int32_t by = Round(cy * 100.0 / FZoomY);
    newY = Trunc(by * Z / 100.0 - halfH);
    FZoomY = Z;
  }
  // The mapping used by the range must see the new zoom's extents, not the old
  // zoom's tables.
  FTableLenX = FTableLenY = FSourceLenX = FSourceLenY = 0;
  // No accepted zoom is negative, so -1 forces UpdateCoordTables to rebuild. The zero lengths
  // above send the mapping functions to their formulas until then.
  FTableZoomX = FTableZoomY = -1.0;
  ComputeExtents();
  int32_t maxX, maxY;
  GetMaxViewXY(maxX, maxY);
  // Only a zoomed axis takes a new origin; the other keeps its old one even though its extents
  // were recomputed.
  if (DoX) FViewX = newX > maxX ? maxX : (newX < 0 ? 0 : newX);
  if (DoY) FViewY = newY > maxY ? maxY : (newY < 0 ? 0 : newY);
}

void TVistrelView::ApplyZoom(double Z) { ApplyZoomAxis(Z, true, true); }
void TVistrelView::ApplyZoomX(double Z) { ApplyZoomAxis(Z, true, false); }
void TVistrelView::ApplyZoomY(double Z) { ApplyZoomAxis(Z, false, true); }

void TVistrelView::SetZoomAxes(double Z, bool DoX, bool DoY) {
  // Zero and negative zooms are ignored, since the mapping divides by the zoom.
  if (Z <= 0) return;
  if ((!DoX || Z == FZoomX) && (!DoY || Z == FZoomY)) return;
  // Looks at the zoom being left, so it has to run before ApplyZoomAxis overwrites it.
  const bool not100 = (DoX && FZoomX != 100.0) || (DoY && FZoomY != 100.0);
  if (FDelayZoomFilter && FZoomFilter != rfNone && not100) FFilterDelayCounter = 4;
  FAntsDelayCounter = 2;
  LockUpdate();
  ApplyZoomAxis(Z, DoX, DoY);
  Update();
  Update();
  // The order matters: this sets the destination size and source origin from which
  // UpdateCoordTables builds its tables and cursors.
  ComputeVisibleArea();
  UpdateCoordTables();
  UnlockUpdateNoRefresh();
  // Painting comes before the notification, so a handler runs after the new zoom has been drawn.
  if (HandleAllocated() && HasParentWindow()) Paint();
  DoViewChange(1);
}

void TVistrelView::SetZoom(double Z) { SetZoomAxes(Z, true, true); }
void TVistrelView::SetZoomX(double Z) { SetZoomAxes(Z, true, false); }
void TVistrelView::SetZoomY(double Z) { SetZoomAxes(Z, false, true); }

void TVistrelView::SetViewXY(int32_t X, int32_t Y) {
  if (X == FViewX && Y == FViewY) return;
  int32_t maxX, maxY;
  GetMaxViewXY(maxX, maxY);
  X = X > maxX ? maxX : (X < 0 ? 0 : X);
  Y = Y > maxY ? maxY : (Y < 0 ? 0 : Y);
  // Checked again after clamping, so a request beyond an edge the view already sits on causes no
  // repaint and no notification.
  if (X == FViewX && Y == FViewY) return;
  const bool xChanged = X != FViewX, yChanged = Y != FViewY;
  FViewX = X;
  FViewY = Y;
  if (FDelayZoomFilter && FZoomFilter != rfNone && (FZoomX != 100.0 || FZoomY != 100.0)) FFilterDelayCounter = 4;
  FAntsDelayCounter = 2;
  FBackBufferDirty = true;
  FPaintWholeClient = true;
  if (HandleAllocated() && HasParentWindow()) Paint();
  DoViewChange(0);
  if (HandleAllocated()) {
    // The shown flag is set together with the scroll factor in SetScrollBarsFromView, so a bar
    // that is not shown is never positioned with a stale factor.
    if (xChanged && FHScrollShown && (FScrollBars == ssHorizontal || FScrollBars == ssBoth))
      VXSetScrollPos(GetHandle(), SB_HORZ, Trunc(FViewX / FHScrollFactor), true, FFlatScrollBars);
    if (yChanged && FVScrollShown && (FScrollBars == ssVertical || FScrollBars == ssBoth))
      VXSetScrollPos(GetHandle(), SB_VERT, Trunc(FViewY / FVScrollFactor), true, FFlatScrollBars);
  }
}

void TVistrelView::SetViewX(int32_t X) { SetViewXY(X, FViewY); }
void TVistrelView::SetViewY(int32_t Y) { SetViewXY(FViewX, Y); }

void TVistrelView::SetCenter(bool Value) {
  if (Value == FCenter) return;
  FCenter = Value;
  Update();
}

// Gives the space to leave free on each side. The cropped and shadow backgrounds return fixed
// margins and ignore the border style.
void TVistrelView::FitMargins(int32_t& Mx, int32_t& My, bool ForAuto) {
  switch (FBackgroundStyle) {
    case vxbsCropped: Mx = VXEdgeWidth; My = VXEdgeHeight; return;
    case vxbsCropShadow: Mx = My = 5; return;
    case vxbsSoftShadow: Mx = My = 9; return;
    default: break;
  }
  // For automatic zoom the frame is measured instead: a control 410 wide with a 400 wide client
  // area gives 5 per side.
  if (ForAuto) {
    Mx = (GetWidth() - GetViewWidth()) / 2;
    My = (GetHeight() - GetViewHeight()) / 2;
  } else if (GetBorderStyle() == bsNone) {
    Mx = My = 0;
  } else if (GetCtl3D()) {
    Mx = VXEdgeWidth;
    My = VXEdgeHeight;
  } else {
    Mx = VXBorderWidth;
    My = VXBorderHeight;
  }
}

// Gives the percentage at which each axis alone would fill the control. A width of 400 with
// margins of 2 and an 800 pixel image gives 396 / 8 = 49.5. An empty axis yields 100 instead of
// dividing by zero.
void TVistrelView::GetFitZooms(double& ZoomH, double& ZoomV) {
  int32_t mx, my;
  FitMargins(mx, my, false);
  ZoomH = FImageWidth > 0 ? (GetWidth() - 2 * mx) / (FImageWidth / 100.0) : 100.0;
  ZoomV = FImageHeight > 0 ? (GetHeight() - 2 * my) / (FImageHeight / 100.0) : 100.0;
}

double TVistrelView::GetOptimalZoom() {
  double h, v;
  GetFitZooms(h, v);
  // The smaller zoom makes the whole image fit; the larger one would overflow the other axis.
  return std::min(h, v);
}

void TVistrelView::Fit() {
  SyncLayers();
  if (FImageWidth == 0 || FImageHeight == 0) return;
  // The bars go first because they take up client area, and SetZoom computes extents and centring
  // from the client size.
  HideHorzScrollBar();
  HideVertScrollBar();
  SetZoom(GetOptimalZoom());
}

double TVistrelView::IdealZoom(int32_t AvailW, int32_t AvailH, bool Shrink, bool Stretch) {
  if (FImageWidth == 0 || FImageHeight == 0 || AvailW == 0 || AvailH == 0) return 100.0;
  // The axis with the larger image to space ratio decides. An 800x300 image in 400x300 compares 2
  // with 1, so width governs and the image counts as too large. An exact match does not exceed and
  // falls under Stretch.
  const bool byWidth = static_cast<double>(FImageWidth) / AvailW > static_cast<double>(FImageHeight) / AvailH;
  const bool exceeds = byWidth ? FImageWidth > AvailW : FImageHeight > AvailH;
  if (exceeds) return Shrink ? GetOptimalZoom() : 100.0;
  return Stretch ? GetOptimalZoom() : 100.0;
}

// Writes the zoom fields directly, without recentring, painting or notifying, so the caller has to
// bring extents and tables up to date. FAutoFit acts as shrink and stretch combined.
void TVistrelView::AutoZoom() {
  int32_t mx, my;
  FitMargins(mx, my, true);
  // An empty or 1x1 image stays at 100%.
  if (FImageWidth > 1 || FImageHeight > 1) {
    const int32_t availW = GetViewWidth() - 2 * mx, availH = GetViewHeight() - 2 * my;
    FZoomX = IdealZoom(availW, availH, FAutoShrink || FAutoFit, FAutoStretch || FAutoFit);
    FZoomY = FZoomX;
  } else {
    FZoomX = FZoomY = 100.0;
  }
  if (FZoomX < 1) FZoomX = 1;
  if (FZoomY < 1) FZoomY = 1;
}

void TVistrelView::ZoomAt(int32_t X, int32_t Y, bool CentreIt, double Z) {
  LockUpdate();
  // The image point must be read before SetZoom, because the mapping changes with the zoom.
  const int32_t bx = ViewToBitmapX(X), by = ViewToBitmapY(Y);
  SetZoom(Z);
  // Read back from FZoomX and not from Z, so a value SetZoom refuses leaves the calculation on the
  // zoom in force.
  const double f = FZoomX / 100.0;
  int32_t nx, ny;
  if (CentreIt) {
    // Pixel 300 at 200% in a 400 wide view gives an origin of 600 - 200 = 400, which puts it in
    // the middle.
    nx = Trunc(bx * f - GetViewWidth() / 2);
    ny = Trunc(by * f - GetViewHeight() / 2);
  } else {
    nx = Trunc(bx * f - X + f);
    ny = Trunc(by * f - Y + f);
  }
  // Has to follow SetZoom, since the origin is clamped to the range of the current zoom.
  SetViewXY(nx, ny);
  UnlockUpdate();
  // Brings the source rectangle and cursors in line with the final origin before the last
  // notification. SetZoom and SetViewXY send their own, so a handler can run up to three times per
  // call.
  ComputeVisibleArea();
  UpdateCoordTables();
  DoViewChange(1);
}

void TVistrelView::ComputeVisibleArea() {
  FSourceX = FSourceY = FSourceWidth = FSourceHeight = 0;
  if (FZoomedWidth != 0) {
    const double r = static_cast<double>(FImageWidth) / FZoomedWidth;
    // Snapping moves the origin back to the start of its image pixel, so the source begins on a
    // whole pixel.
    FSourceX = Round(SnapViewX(FViewX) * r);
    FSourceWidth = Round(r * FExtentWidth);
    // Origin and width are rounded separately and together can run one pixel past the image.
    if (FSourceX + FSourceWidth > FImageWidth) --FSourceWidth;
  }
  if (FZoomedHeight != 0) {
    const double r = static_cast<double>(FImageHeight) / FZoomedHeight;
    FSourceY = Round(SnapViewY(FViewY) * r);
    FSourceHeight = Round(r * FExtentHeight);
    if (FSourceY + FSourceHeight > FImageHeight) --FSourceHeight;
  }
  if (FZoomX > 100.0) {
    FDestWidth = Trunc(FSourceWidth * FZoomX / 100.0);
    // Adds the partly visible pixel at the far edge. At 300% an extent of 400 rounds to 133 source
    // pixels, which cover only 399; taking 134 gives 402, and the excess lies outside the view. No
    // pixel is added beyond the image.
    if (FDestWidth < FExtentWidth && FSourceX + FSourceWidth + 1 <= FImageWidth) {
      ++FSourceWidth;
      FDestWidth = Trunc(FSourceWidth * FZoomX / 100.0);
    }
  } else {
    FDestWidth = FExtentWidth;
  }
  if (FZoomY > 100.0) {
    FDestHeight = Trunc(FSourceHeight * FZoomY / 100.0);
    if (FDestHeight < FExtentHeight && FSourceY + FSourceHeight + 1 <= FImageHeight) {
      ++FSourceHeight;
      FDestHeight = Trunc(FSourceHeight * FZoomY / 100.0);
    }
  } else {
    FDestHeight = FExtentHeight;
  }
}

// Fills one axis's tables for the whole zoomed image, not just the visible part, so scrolling
// needs no rebuild. Positions are relative to the image's left or top edge, without the centring
// offset.
void TVistrelView::BuildAxisTables(bool Horizontal) {
  std::vector<int32_t>& v2b = Horizontal ? FViewToBmpX : FViewToBmpY;
  std::vector<int32_t>& b2v = Horizontal ? FBmpToViewX : FBmpToViewY;
  int32_t& tableLen = Horizontal ? FTableLenX : FTableLenY;
  int32_t& sourceLen = Horizontal ? FSourceLenX : FSourceLenY;
  const double zoom = Horizontal ? FZoomX : FZoomY;
  const int32_t dest = Horizontal ? FDestWidth : FDestHeight;
  const int32_t zoomed = Horizontal ? FZoomedWidth : FZoomedHeight;
  const int32_t image = Horizontal ? FImageWidth : FImageHeight;
  v2b.clear();
  b2v.clear();
  tableLen = sourceLen = 0;
  // If either axis has nothing to show, both tables stay empty with length 0, and the mapping
  // functions use their formulas.
  if (FDestWidth == 0 || FDestHeight == 0 || FCurrentBitmap->IsEmpty()) return;
  tableLen = dest;
  sourceLen = Trunc(dest * 100.0 / zoom);
  // The room beyond the zoomed size lets a lookup run a full destination length from an origin
  // inside the image. The 64-bit sum cannot overflow.
  const int64_t n = int64_t{zoomed} + dest + 1;
  const int64_t m = Trunc(n * 100.0 / zoom) + 1;
  v2b.assign(static_cast<size_t>(n + 1), 0);
  b2v.assign(static_cast<size_t>(m + 1), 0);
  // Entries past the image's end repeat the last pixel, so a looked-up index stays inside the
  // image.
  const int32_t last = std::max(image - 1, 0);
  // Each branch loops over the side with more positions, which leaves no gaps in the other table.
  // Running downwards makes the lowest position the last one written: at 200%, view positions 5
  // and 4 both give pixel 2, and its entry ends up as 4.
  if (zoom > 100.0) {
    for (int64_t j = n - 1; j >= 0; --j) {
      const int64_t i = Trunc(j * 100.0 / zoom);
      if (i <= m) b2v[static_cast<size_t>(i)] = static_cast<int32_t>(j);
      v2b[static_cast<size_t>(j)] = static_cast<int32_t>(std::min<int64_t>(i, last));
    }
  } else {
    // The same idea with the roles swapped: at 50%, pixels 5 and 4 share view position 2, which
    // keeps pixel 4.
    for (int64_t k = m - 1; k >= 0; --k) {
      const int64_t i = Trunc(k * zoom / 100.0);
      b2v[static_cast<size_t>(k)] = static_cast<int32_t>(i);
      if (i <= n) v2b[static_cast<size_t>(i)] = static_cast<int32_t>(std::min<int64_t>(k, last));
    }
  }
}

void TVistrelView::UpdateCoordTables() {
  // The scroll origin is deliberately not part of this comparison; a scroll only moves the cursors
  // below.
  if (FZoomX != FTableZoomX || FZoomY != FTableZoomY || FDestWidth != FTableDestW || FDestHeight != FTableDestH ||
      FImageWidth != FTableImageW || FImageHeight != FTableImageH) {
    BuildAxisTables(true);
    BuildAxisTables(false);
    FTableZoomX = FZoomX;
    FTableZoomY = FZoomY;
    FTableDestW = FDestWidth;
    FTableDestH = FDestHeight;
    FTableImageW = FImageWidth;
    FTableImageH = FImageHeight;
  }
  // A positive length means the table has entries, which the clamp's upper bound relies on. The
  // first cursor is the table index of the view's origin; the second is normally 0 and absorbs a
  // rounding difference between the table and FSourceX.
  if (FTableLenX > 0) {
    const int32_t a = std::clamp(SnapViewX(FViewX), 0, static_cast<int32_t>(FViewToBmpX.size()) - 1);
    FViewToBmpCursorX = a;
    FBmpToViewCursorX = std::max(0, FViewToBmpX[static_cast<size_t>(a)] - FSourceX);
  }
  if (FTableLenY > 0) {
    const int32_t a = std::clamp(SnapViewY(FViewY), 0, static_cast<int32_t>(FViewToBmpY.size()) - 1);
    FViewToBmpCursorY = a;
    FBmpToViewCursorY = std::max(0, FViewToBmpY[static_cast<size_t>(a)] - FSourceY);
  }
}

// Goes from view position to pixel and back to that pixel's first position: at 200%, 301 lies in
// pixel 150 and becomes 300. Without tables, or beyond the zoomed image, a non-negative value
// comes back unchanged.
int32_t TVistrelView::SnapViewX(int32_t X) {
  if (X < 0) X = 0;
  if (X < FZoomedWidth && !FViewToBmpX.empty() && static_cast<size_t>(X) < FViewToBmpX.size()) {
    const auto i = static_cast<size_t>(FViewToBmpX[static_cast<size_t>(X)]);
    if (i < FBmpToViewX.size()) return FBmpToViewX[i];
  }
  return X;
}

int32_t TVistrelView::SnapViewY(int32_t Y) {
  if (Y < 0) Y = 0;
  if (Y < FZoomedHeight && !FViewToBmpY.empty() && static_cast<size_t>(Y) < FViewToBmpY.size()) {
    const auto i = static_cast<size_t>(FViewToBmpY[static_cast<size_t>(Y)]);
    if (i < FBmpToViewY.size()) return FBmpToViewY[i];
  }
  return Y;
}

// Takes a client coordinate. At 200% with the origin at 300 and no offset, client 11 reads entry
// 311 and gives pixel 155. Outside the table the formula extrapolates, so the result can be
// negative or past the image; callers must check it.
int32_t TVistrelView::ViewToBitmapX(int32_t X) {
  const int32_t d = X - FOffsetX;
  const size_t idx = static_cast<size_t>(FViewToBmpCursorX) + static_cast<size_t>(std::max(d, 0));
  if (d >= 0 && d < FTableLenX && idx < FViewToBmpX.size()) return FViewToBmpX[idx];
  return Trunc(d * 100.0 / FZoomX + FSourceX);
}

int32_t TVistrelView::ViewToBitmapY(int32_t Y) {
  const int32_t d = Y - FOffsetY;
  const size_t idx = static_cast<size_t>(FViewToBmpCursorY) + static_cast<size_t>(std::max(d, 0));
  if (d >= 0 && d < FTableLenY && idx < FViewToBmpY.size()) return FViewToBmpY[idx];
  return Trunc(d * 100.0 / FZoomY + FSourceY);
}

// The table gives the distance from the first visible pixel, so the lookup uses X relative to
// FSourceX and adds the centring offset.
int32_t TVistrelView::BitmapToViewX(int32_t X) {
  const int32_t d = X - FSourceX;
  const size_t idx = static_cast<size_t>(FBmpToViewCursorX) + static_cast<size_t>(std::max(d, 0));
  if (d >= 0 && d < FSourceLenX && idx < FBmpToViewX.size()) return FBmpToViewX[idx] + FOffsetX;
  const int32_t b = SnapViewX(FViewX);
  // Pixels outside the visible range are measured from the origin in image pixels. At 200% with
  // origin 300, pixel 100 gives -150 + 100 = -50, hence client -100, left of the view.
  const int32_t c = Round(-b * 100.0 / FZoomX) + X;
  return Round(c * FZoomX / 100.0 + FOffsetX);
}

int32_t TVistrelView::BitmapToViewY(int32_t Y) {
  const int32_t d = Y - FSourceY;
  const size_t idx = static_cast<size_t>(FBmpToViewCursorY) + static_cast<size_t>(std::max(d, 0));
  if (d >= 0 && d < FSourceLenY && idx < FBmpToViewY.size()) return FBmpToViewY[idx] + FOffsetY;
  const int32_t b = SnapViewY(FViewY);
  const int32_t c = Round(-b * 100.0 / FZoomY) + Y;
  return Round(c * FZoomY / 100.0 + FOffsetY);
}

// ---------------------------------------------------------------------------
// Scroll bars

void TVistrelView::SetScrollBarsFromView() {
  int32_t maxX, maxY;
  GetMaxViewXY(maxX, maxY);
  bool changed = false;
  // A larger view or smaller image can leave the origin beyond the new range, so it is pulled back
  // before the thumb is placed.
  if (FViewX > maxX) {
    FViewX = maxX;
    changed = true;
  }
  if (FViewY > maxY) {
    FViewY = maxY;
    changed = true;
  }
  if (changed) DoViewChange(0);
  try {
    HWND h = GetHandle();
    if (FScrollBars == ssHorizontal || FScrollBars == ssBoth) {
      if (maxX < 1) {
        HideHorzScrollBar();
      } else {
        FHScrollShown = true;
        // The bar has a fixed range of 0..65535 because scroll messages carry a 16-bit position;
        // the factor is zoomed pixels per bar unit. A view of 400 with maxX 1600 gives 2000 /
        // 65536, a page of 13107 and an end position of 52428, which together reach 65535. It must
        // be set before the page and position that divide by it.
        FHScrollFactor = (GetViewWidth() + maxX) / 65536.0;
        VXSetScrollRange(h, SB_HORZ, 0, 65535, false, FFlatScrollBars);
        VXSetScrollPage(h, SB_HORZ, Trunc(GetViewWidth() / FHScrollFactor), true, FFlatScrollBars);
        VXSetScrollPos(h, SB_HORZ, Trunc(FViewX / FHScrollFactor), false, FFlatScrollBars);
        VXEnableScrollBar(h, SB_HORZ, ESB_ENABLE_BOTH, FFlatScrollBars);
        VXShowScrollBar(h, SB_HORZ, true, FFlatScrollBars);
      }
    }
    if (FScrollBars == ssVertical || FScrollBars == ssBoth) {
      if (maxY < 1) {
        HideVertScrollBar();
      } else {
        FVScrollShown = true;
        FVScrollFactor = (GetViewHeight() + maxY) / 65536.0;
        VXSetScrollRange(h, SB_VERT, 0, 65535, false, FFlatScrollBars);
        VXSetScrollPage(h, SB_VERT, Trunc(GetViewHeight() / FVScrollFactor), true, FFlatScrollBars);
        VXSetScrollPos(h, SB_VERT, Trunc(FViewY / FVScrollFactor), false, FFlatScrollBars);
        VXEnableScrollBar(h, SB_VERT, ESB_ENABLE_BOTH, FFlatScrollBars);
        VXShowScrollBar(h, SB_VERT, true, FFlatScrollBars);
      }
    }
  } catch (const std::exception&) {
    // A bar that cannot be set leaves the view usable.
  }
}

// Clearing the flag also stops SetViewXY from updating the bar's position.
void TVistrelView::HideHorzScrollBar() {
  if (!FHScrollShown) return;
  FHScrollShown = false;
  if (HandleAllocated()) VXShowScrollBar(GetHandle(), SB_HORZ, false, FFlatScrollBars);
}

void TVistrelView::HideVertScrollBar() {
  if (!FVScrollShown) return;
  FVScrollShown = false;
  if (HandleAllocated()) VXShowScrollBar(GetHandle(), SB_VERT, false, FFlatScrollBars);
}

void TVistrelView::SetFlatScrollBars(bool Value) {
  if (Value == FFlatScrollBars) return;
  FFlatScrollBars = Value;
  // Without a window there is no bar to convert; the stored style applies to later calls.
  if (!HandleAllocated()) return;
  const HWND h = GetHandle();
  if (!Value) {
    UninitializeFlatSB(h);
    return;
  }
  VXSetScrollRange(h, SB_HORZ, 0, 65535, false, true);
  VXSetScrollRange(h, SB_VERT, 0, 65535, false, true);
  InitializeFlatSB(h);
  // The next Update shows what is needed.
  FHScrollShown = FVScrollShown = false;
  VXShowScrollBar(h, SB_BOTH, false, true);
}

void TVistrelView::SetScrollBars(TScrollStyle Value) {
  FScrollBars = Value;
  // Bars that are no longer wanted must be hidden here, because SetScrollBarsFromView skips an
  // axis that FScrollBars leaves out.
  if (Value != ssVertical && Value != ssBoth) HideVertScrollBar();
  if (Value != ssHorizontal && Value != ssBoth) HideHorzScrollBar();
  Update();
}

namespace {
// The line and page steps of one axis: a line is one image pixel at the zoom (times
// LineStep when set), a page the view's size (or PageStep lines).
int32_t ScrollStep(int32_t Action, double Zoom, int32_t ViewSize, const TVXScrollBarParams& P) {
  // At least 1, so a line step still moves the view below 100%; 350% gives 3 and 50% gives 1.
  const int32_t pixel = std::max(Trunc(Zoom / 100.0), 1);
  if (Action == 3 || Action == 4) return P.LineStep != -1 ? pixel * P.LineStep : pixel;
  return P.PageStep == -1 ? ViewSize : pixel * P.PageStep;
}
}  // namespace

// Action 0 goes to Value, 1 to the end, 3 and 5 step forward by line and page, 4 and 6 step back;
// 2 and unknown actions go to the start. Steps may overshoot, since SetViewXY clamps them.
void TVistrelView::ScrollHorz(int32_t Action, int32_t Value) {
  int32_t maxX, maxY;
  GetMaxViewXY(maxX, maxY);
  switch (Action) {
    case 0: SetViewX(Value); break;
    case 1: SetViewX(maxX); break;
    case 3: case 5: SetViewX(FViewX + ScrollStep(Action, FZoomX, GetViewWidth(), *FHScrollParams)); break;
    case 4: case 6: SetViewX(FViewX - ScrollStep(Action, FZoomX, GetViewWidth(), *FHScrollParams)); break;
    default: SetViewX(0);
  }
}

void TVistrelView::ScrollVert(int32_t Action, int32_t Value) {
  int32_t maxX, maxY;
  GetMaxViewXY(maxX, maxY);
  switch (Action) {
    case 0: SetViewY(Value); break;
    case 1: SetViewY(maxY); break;
    case 3: case 5: SetViewY(FViewY + ScrollStep(Action, FZoomY, GetViewHeight(), *FVScrollParams)); break;
    case 4: case 6: SetViewY(FViewY - ScrollStep(Action, FZoomY, GetViewHeight(), *FVScrollParams)); break;
    default: SetViewY(0);
  }
}

namespace {
// The scroll code of a WM_HSCROLL / WM_VSCROLL request to a ScrollHorz action.
int32_t ScrollAction(int32_t Code) {
  switch (Code) {
    // The vertical codes have the same values as these horizontal ones (SB_LINEUP equals
    // SB_LINELEFT), so one mapping serves both bars.
    case SB_LINELEFT: return 4;
    case SB_LINERIGHT: return 3;
    case SB_PAGELEFT: return 6;
    case SB_PAGERIGHT: return 5;
    case SB_TOP: return 2;
    case SB_BOTTOM: return 1;
    default: return -1;
  }
}
}  // namespace

void TVistrelView::WMHScroll(TMessage& M) {
  TVXView::WMHScroll(M);
  const int32_t code = static_cast<int32_t>(M.WParam & 0xFFFF);
  const int32_t pos = static_cast<int32_t>((M.WParam >> 16) & 0xFFFF);
  if (code == SB_THUMBPOSITION || code == SB_THUMBTRACK) {
    // With Tracking off the view stays still during the drag and moves once the thumb is released,
    // through SB_THUMBPOSITION.
    if (code == SB_THUMBTRACK && !FHScrollParams->Tracking) return;
    // Reverses the scaling used to place the thumb. Rounding recovers what truncation lost there:
    // 52428 at 2000 / 65536 is 1599.98 and becomes 1600.
    SetViewX(Round(pos * FHScrollFactor));
  } else if (code > 7) {
    // Codes such as SB_ENDSCROLL carry no movement; setting the current position returns at once.
    SetViewX(FViewX);
  } else {
    ScrollHorz(ScrollAction(code), 0);
  }
}

// Works like WMHScroll, with the vertical bar's own factor and parameters.
void TVistrelView::WMVScroll(TMessage& M) {
  TVXView::WMVScroll(M);
  const int32_t code = static_cast<int32_t>(M.WParam & 0xFFFF);
  const int32_t pos = static_cast<int32_t>((M.WParam >> 16) & 0xFFFF);
  if (code == SB_THUMBPOSITION || code == SB_THUMBTRACK) {
    if (code == SB_THUMBTRACK && !FVScrollParams->Tracking) return;
    SetViewY(Round(pos * FVScrollFactor));
  } else if (code > 7) {
    SetViewY(FViewY);
  } else {
    ScrollVert(ScrollAction(code), 0);
  }
}
