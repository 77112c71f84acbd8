// The thumbnail view's layout: cell positions in grid or single mode, hit
// testing, scroll offsets and bars, scroll and wheel messages, and the update
// cycle that lays out, fits the bars and repaints.
#include "vxmview.h"

#include <algorithm>

#include "vxutils.h"
#include "winuser.h"

// Places the thumbnails on a virtual surface and moves the window's view over it. UpdateCoords
// gives each entry its position, row and column and totals the content size; subtracting FViewX
// and FViewY turns those positions into client coordinates for hit testing and visibility. Scroll
// and wheel messages go through the offset setters, which clamp to the limits from GetMaxViewXY,
// so the content size has to be current before an offset is set. UpdateEx joins the steps and
// repeats them while the scroll bars alter the client size.
int32_t TVistrelMView::EffectiveColumns() {
  if (FGridWidth != -1) return FGridWidth;
  const int32_t step = FHorizBorder + FThumbWidth;
  // The border left of the first cell comes off before the division: a client width of 340 with
  // thumbnails of 100 and a border of 10 gives (340 - 10) / 110 = 3 columns.
  return step > 0 ? (GetClientWidth() - FHorizBorder) / step : 0;
}

void TVistrelMView::UpdateCoords() {
  const int32_t c = EffectiveColumns();
  FContentWidth = 0;
  FContentHeight = 0;
  int32_t i = 0, r = 0;
  for (auto& e : FImages) {
    int32_t x = i * (FThumbWidth + FHorizBorder), y = r * (FThumbHeight + FVertBorder);
    if (FDisplayMode == mdGrid) {
      x += FHorizBorder;
      y += FVertBorder;
    }
    e->X = x;
    e->Y = y;
    e->Row = r;
    e->Col = i;
    FContentWidth = std::max(FContentWidth, x);
    FContentHeight = std::max(FContentHeight, y);
    // In single mode the counters go back to 0 after each entry, so all cells lie on top of one
    // another at 0, 0 and the content stays one cell large.
    if (FDisplayMode == mdSingle) {
      i = 0;
      r = 0;
    } else if (++i == c) {
      i = 0;
      ++r;
    }
  }
  // Up to here the totals hold the largest left and top edge, so one cell and one border are still
  // to be added. Columns at 10, 120 and 230 give 230 + 110 = 340, which leaves the same margin on
  // the right as on the left.
  FContentWidth += FThumbWidth + FHorizBorder;
  FContentHeight += FThumbHeight + FVertBorder;
}

// An index without an entry yields 0, which is also the row of the first cell; the column, X and Y
// getters answer likewise, so the result cannot tell a bad index.
int32_t TVistrelMView::GetImageRow(int32_t Index) const {
  const TVXMEntry* e = GetEntry(Index);
  return e ? e->Row : 0;
}

int32_t TVistrelMView::GetImageCol(int32_t Index) const {
  const TVXMEntry* e = GetEntry(Index);
  return e ? e->Col : 0;
}

int32_t TVistrelMView::GetImageX(int32_t Index) const {
  const TVXMEntry* e = GetEntry(Index);
  return e ? e->X : 0;
}

int32_t TVistrelMView::GetImageY(int32_t Index) const {
  const TVXMEntry* e = GetEntry(Index);
  return e ? e->Y : 0;
}

int32_t TVistrelMView::GetImageVisibility(int32_t Index) {
  const TVXMEntry* e = GetEntry(Index);
  if (!e) return 0;
  const int32_t l = e->X - FViewX, t = e->Y - FViewY;
  return VXRectRelation(0, 0, GetClientWidth() - 1, GetClientHeight() - 1, l, t, l + FThumbWidth - 1,
                        t + FThumbHeight - 1);
}

// Measures against the control's full width and height, not the client area that
// GetImageVisibility uses. Painting and CancelInvisibleLoads both ask here, so they agree on which
// pictures are wanted.
bool TVistrelMView::IsCellVisible(int32_t Index) {
  const TVXMEntry* e = GetEntry(Index);
  if (!e) return false;
  const int32_t l = e->X - FViewX, t = e->Y - FViewY;
  return VXBoxesOverlap(l, t, l + FThumbWidth - 1, t + FThumbHeight - 1, 0, 0, GetWidth() - 1, GetHeight() - 1);
}

int32_t TVistrelMView::ImageAtGridPos(int32_t Row, int32_t Col) { return Col + Row * EffectiveColumns(); }

int32_t TVistrelMView::ImageAt(int32_t PX, int32_t PY) {
  const int32_t sy = FThumbHeight + FVertBorder, sx = FThumbWidth + FHorizBorder;
  // Both steps are divisors in the next line.
  if (sx <= 0 || sy <= 0) return -1;
  const int32_t idx = ImageAtGridPos((PY + FViewY) / sy, (PX + FViewX) / sx);
  const TVXMEntry* e = GetEntry(idx);
  if (!e) return -1;
  const int32_t l = e->X - FViewX, t = e->Y - FViewY;
  // The division only finds a candidate, and this test rejects the gaps. With a step of 110 and a
  // border of 10, x = 115 gives column 1, but that cell starts at 120, so the answer is -1. A
  // point right of the last column computes an index in the next row and fails here too.
  return VXPointInRect(PX, PY, l, t, l + FThumbWidth - 1, t + FThumbHeight - 1) ? idx : -1;
}

// The limits never fall below 0, even when the content is smaller than the client area, which also
// keeps the bounds of the std::clamp calls in order.
void TVistrelMView::GetMaxViewXY(int32_t& MaxX, int32_t& MaxY) {
  MaxX = std::max(FContentWidth - GetClientWidth(), 0);
  MaxY = std::max(FContentHeight - GetClientHeight(), 0);
}

namespace {
bool HasHorz(TScrollStyle S) { return S == ssHorizontal || S == ssBoth; }
bool HasVert(TScrollStyle S) { return S == ssVertical || S == ssBoth; }
}  // namespace

// Changes the offset without reporting it; ScrollMessage and WMMouseWheel call DoViewChange
// themselves after using a setter.
void TVistrelMView::SetViewX(int32_t Value) {
  if (Value == FViewX) return;
  int32_t mx, my;
  GetMaxViewXY(mx, my);
  FViewX = std::clamp(Value, 0, mx);
  Invalidate();
  // The handle is tested first because GetHandle would otherwise create the window just to move a
  // bar.
  if (HasHorz(FScrollBars) && HandleAllocated())
    VXSetScrollPos(GetHandle(), SB_HORZ, Round(FViewX / FHScrollRatio), true, FFlatScrollBars);
}

void TVistrelMView::SetViewY(int32_t Value) {
  if (Value == FViewY) return;
  int32_t mx, my;
  GetMaxViewXY(mx, my);
  FViewY = std::clamp(Value, 0, my);
  Invalidate();
  if (HasVert(FScrollBars) && HandleAllocated())
    VXSetScrollPos(GetHandle(), SB_VERT, Round(FViewY / FVScrollRatio), true, FFlatScrollBars);
}

void TVistrelMView::SetViewXY(int32_t X, int32_t Y) {
  if (X == FViewX && Y == FViewY) return;
  int32_t mx, my;
  GetMaxViewXY(mx, my);
  FViewX = std::clamp(X, 0, mx);
  FViewY = std::clamp(Y, 0, my);
  Invalidate();
  if (!HandleAllocated()) return;
  if (HasHorz(FScrollBars))
    VXSetScrollPos(GetHandle(), SB_HORZ, Round(FViewX / FHScrollRatio), true, FFlatScrollBars);
  if (HasVert(FScrollBars))
    VXSetScrollPos(GetHandle(), SB_VERT, Round(FViewY / FVScrollRatio), true, FFlatScrollBars);
}

bool TVistrelMView::CanUpdate() {
  // FUpdating stops re-entry: changing a bar inside UpdateEx can send a size message, whose
  // handler calls UpdateEx again.
  if (FLockCount > 0 || FUpdating || FDestroying || !HandleAllocated()) return false;
  const TComponentState st = GetComponentState();
  if (st.Contains(TComponentStateItem::csLoading) || st.Contains(TComponentStateItem::csDestroying)) return false;
  return GetParent() != nullptr || GetParentWindow() != nullptr;
}

void TVistrelMView::SetScrollBarsFromContent() {
  HWND h = GetHandle();
  auto fit = [&](int32_t Bar, int32_t Extent, int32_t Max, int32_t Offset, double& Ratio) {
    // With nothing to scroll the bar is disabled or hidden and Ratio keeps its former value.
    if (Max < 1) {
      if (FHideDisabledBars)
        VXEnableScrollBar(h, Bar, ESB_DISABLE_BOTH, FFlatScrollBars);
      else
        VXShowScrollBar(h, Bar, false, FFlatScrollBars);
      return;
    }
    // Ratio is the number of pixels per bar unit. A client width of 425 with a largest offset of
    // 600 gives 1024 / 65536 = 1/64, so the page is 27200 units and an offset of 300 puts the
    // thumb at 19200.
    Ratio = (Extent + Max - 1) / 65536.0;
    VXSetScrollRange(h, Bar, 0, 65535, false, FFlatScrollBars);
    VXSetScrollPage(h, Bar, Round(Extent / Ratio), false, FFlatScrollBars);
    VXSetScrollPos(h, Bar, Round(Offset / Ratio), true, FFlatScrollBars);
    VXEnableScrollBar(h, Bar, ESB_ENABLE_BOTH, FFlatScrollBars);
    VXShowScrollBar(h, Bar, true, FFlatScrollBars);
  };
  int32_t mx, my;
  GetMaxViewXY(mx, my);
  if (HasHorz(FScrollBars)) fit(SB_HORZ, GetClientWidth(), mx, FViewX, FHScrollRatio);
  if (HasVert(FScrollBars)) fit(SB_VERT, GetClientHeight(), my, FViewY, FVScrollRatio);
}

void TVistrelMView::UpdateEx(bool ClearCache) {
  if (!CanUpdate()) return;
  FUpdating = true;
  if (ClearCache) ClearImageCache();
  UpdateCoords();
  // Showing or hiding a bar changes the client size, and with it the layout's limits.
  for (int32_t pass = 0; pass < 9; ++pass) {
    const int32_t cw = GetClientWidth(), ch = GetClientHeight();
    int32_t mx, my;
    GetMaxViewXY(mx, my);
    bool changed = false;
    // A larger window or fewer images can leave the old offset past the new limit, so it is pulled
    // back before the bars are set from it.
    if (FViewX > mx) FViewX = mx, changed = true;
    if (FViewY > my) FViewY = my, changed = true;
    if (changed) DoViewChange(0);
    try {
      SetScrollBarsFromContent();
    } catch (...) {
    }
    // An unchanged client size means the bars have settled; the limit of nine passes ends the loop
    // if a bar keeps appearing and vanishing.
    if (cw == GetClientWidth() && ch == GetClientHeight()) break;
    // Only an automatic column count depends on the client width; a fixed grid keeps its
    // coordinates.
    if (FGridWidth == -1) UpdateCoords();
  }
  NotifyBitmapChange();
  FUpdating = false;
  Invalidate();
  RedrawWindow(GetHandle(), nullptr, nullptr, RDW_FRAME | RDW_ALLCHILDREN | RDW_INVALIDATE);
}

void TVistrelMView::SetScrollBars(TScrollStyle Value) {
  FScrollBars = Value;
  if (HandleAllocated() || (!GetParent() && !GetParentWindow())) return;
  HWND h = GetHandle();
  VXShowScrollBar(h, SB_HORZ, HasHorz(Value), FFlatScrollBars);
  VXShowScrollBar(h, SB_VERT, HasVert(Value), FFlatScrollBars);
  UpdateEx(false);
}

void TVistrelMView::SetFlatScrollBars(bool Value) {
  if (Value == FFlatScrollBars) return;
  FFlatScrollBars = Value;
  if (Value && HandleAllocated()) {
    VXSetScrollRange(GetHandle(), SB_HORZ, 0, 65535, false, false);
    VXSetScrollRange(GetHandle(), SB_VERT, 0, 65535, false, false);
    VXShowScrollBar(GetHandle(), SB_BOTH, true, true);
  }
}

// ---- messages -------------------------------------------------------------------------

void TVistrelMView::WMSize(TMessage& M) {
  TVXView::WMSize(M);
  UpdateEx(false);
}

void TVistrelMView::ScrollMessage(TMessage& M, bool Vertical) {
  TVXScrollBarParams* p = Vertical ? FVScrollParams.get() : FHScrollParams.get();
  const int32_t cell = Vertical ? FThumbHeight + FVertBorder : FThumbWidth + FHorizBorder;
  const int32_t client = Vertical ? GetClientHeight() : GetClientWidth();
  const double ratio = Vertical ? FVScrollRatio : FHScrollRatio;
  int32_t pos = Vertical ? FViewY : FViewX;
  int32_t mx, my;
  GetMaxViewXY(mx, my);
  switch (static_cast<int32_t>(LOWORD(M.WParam))) {
    // A step of -1 stands for one whole cell including its border, and for pages one client width
    // or height. Results out of range are clamped by the setter.
    case SB_LINEUP: pos -= p->LineStep == -1 ? cell : p->LineStep; break;
    case SB_LINEDOWN: pos += p->LineStep == -1 ? cell : p->LineStep; break;
    case SB_PAGEUP: pos -= p->PageStep == -1 ? client : p->PageStep; break;
    case SB_PAGEDOWN: pos += p->PageStep == -1 ? client : p->PageStep; break;
    case SB_THUMBTRACK:
      if (!p->Tracking) break;
      [[fallthrough]];
    // The message carries the thumb position in 16 bits, which is why the bar range ends at 65535.
    // At a ratio of 1/64 the position 19200 becomes offset 300.
    case SB_THUMBPOSITION: pos = Round(HIWORD(M.WParam) * ratio); break;
    case SB_TOP: pos = 0; break;
    case SB_BOTTOM: pos = Vertical ? my : mx; break;
    default: break;
  }
  if (Vertical)
    SetViewY(pos);
  else
    SetViewX(pos);
  DoViewChange(0);
}

void TVistrelMView::WMHScroll(TMessage& M) {
  TVXView::WMHScroll(M);
  ScrollMessage(M, false);
}

void TVistrelMView::WMVScroll(TMessage& M) {
  TVXView::WMVScroll(M);
  ScrollMessage(M, true);
}

void TVistrelMView::WMMouseWheel(TMessage& M) {
  TVXView::WMMouseWheel(M);
  // DoViewChange raises its event only while this flag is set; the former value is put back
  // afterwards so that nested use keeps its state.
  const bool was = FUserAction;
  FUserAction = true;
  // Only the sign of the wheel delta counts: each message moves the view by one row.
  if (GET_WHEEL_DELTA_WPARAM(M.WParam) > 0)
    SetViewY(FViewY - (FThumbHeight + FVertBorder));
  else
    SetViewY(FViewY + FThumbHeight + FVertBorder);
  DoViewChange(0);
  FUserAction = was;
}

void TVistrelMView::DoViewChange(int32_t Change) {
  if (FUserAction && OnViewChange) OnViewChange(this, Change);
}
