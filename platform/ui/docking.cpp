// The framework's dock tree: zones for the docked clients, their grabbers and the
// close button that takes a client out of its site.
#include "docking.h"

#include <algorithm>

#include "gdi.h"

// Divides a site's client area evenly among its visible docked clients, each zone topped by a
// grabber strip with a close cross. The tree hooks the site's window procedure to catch presses on
// those crosses and hands other messages on to the old procedure. FClients and FZones run in
// parallel, and ResetBounds fills the zones that painting and hit testing read, so it must run
// after a change of size or visibility.
TDockTree::TDockTree(TWinControl* DockSite) : FDockSite(DockSite) {
  FOldWndProc = FDockSite->GetWindowProc();
  FDockSite->SetWindowProc([this](TMessage& M) { SiteWndProc(M); });
}

// The installed handler captures this tree, so the site gets its old one back before the tree is
// gone.
TDockTree::~TDockTree() {
  if (FDockSite) FDockSite->SetWindowProc(FOldWndProc);
}

int32_t TDockTree::IndexOf(const TControl* Control) const {
  auto it = std::find(FClients.begin(), FClients.end(), Control);
  return it == FClients.end() ? -1 : int32_t(it - FClients.begin());
}

void TDockTree::InsertControl(TControl* Control) {
  if (!Control || IndexOf(Control) >= 0) return;
  FClients.push_back(Control);
  ResetBounds(true);
  FDockSite->Invalidate();
}

// Erases the zone at the same index too, so later clients still match theirs. The remaining
// clients keep their bounds until the next ResetBounds.
void TDockTree::RemoveControl(TControl* Control) {
  const int32_t i = IndexOf(Control);
  if (i < 0) return;
  FClients.erase(FClients.begin() + i);
  if (size_t(i) < FZones.size()) FZones.erase(FZones.begin() + i);
}

void TDockTree::ResetBounds(bool) {
  TRect area = FDockSite->GetClientRect();
  FDockSite->AdjustClientRect(area);
  std::vector<TControl*> shown;
  for (TControl* c : FClients)
    if (c->GetVisible()) shown.push_back(c);
  // Hidden clients keep an empty zone, which holds their index in step with FClients.
  FZones.assign(FClients.size(), TRect{});
  if (shown.empty()) return;
  const bool sideBySide = area.Width() > area.Height();
  const int32_t n = int32_t(shown.size());
  for (int32_t k = 0; k < n; ++k) {
    TRect zone = area;
    if (sideBySide) {
      // Multiplying before dividing spreads the remainder and leaves no gaps: a width of 100 for
      // three clients is cut at 33, 66 and 100.
      zone.Left = area.Left + area.Width() * k / n;
      zone.Right = area.Left + area.Width() * (k + 1) / n;
    } else {
      zone.Top = area.Top + area.Height() * k / n;
      zone.Bottom = area.Top + area.Height() * (k + 1) / n;
    }
    FZones[size_t(IndexOf(shown[size_t(k)]))] = zone;
    TRect inner = zone;
    AdjustDockRect(shown[size_t(k)], inner);
    // A zone shorter than the grabber would give a negative height, hence the clamp to 0.
    shown[size_t(k)]->SetBounds(inner.Left, inner.Top, std::max(0, inner.Width()), std::max(0, inner.Height()));
  }
}

TRect TDockTree::ZoneRect(TControl* Control) const {
  const int32_t i = IndexOf(Control);
  return (i < 0 || size_t(i) >= FZones.size()) ? TRect{} : FZones[size_t(i)];
}

void TDockTree::AdjustDockRect(TControl*, TRect& ARect) { ARect.Top += FGrabberSize; }

TRect TDockTree::CloseButtonRect(const TRect& Zone) {
  return Rect(Zone.Right - FGrabberSize + 1, Zone.Top + 1, Zone.Right - 1, Zone.Top + FGrabberSize - 1);
}

void TDockTree::PaintDockFrame(TCanvas* Canvas, TControl* Control, const TRect& ARect) {
  // Two grooves across the strip, and a framed cross as the close button.
  (void)Control;
  const TRect close = CloseButtonRect(ARect);
  for (int32_t y : {ARect.Top + 3, ARect.Top + 6}) {
    Canvas->GetPen()->SetColor(clBtnHighlight);
    Canvas->MoveTo(ARect.Left + 2, y);
    Canvas->LineTo(close.Left - 2, y);
    Canvas->GetPen()->SetColor(clBtnShadow);
    Canvas->MoveTo(ARect.Left + 2, y + 1);
    Canvas->LineTo(close.Left - 2, y + 1);
  }
  Canvas->GetPen()->SetColor(clBtnText);
  Canvas->MoveTo(close.Left + 2, close.Top + 2);
  Canvas->LineTo(close.Right - 2, close.Bottom - 2);
  // LineTo leaves out its end point, so starting at Right - 3 and ending at Left + 1 covers the
  // same columns as the first stroke.
  Canvas->MoveTo(close.Right - 3, close.Top + 2);
  Canvas->LineTo(close.Left + 1, close.Bottom - 2);
}

void TDockTree::PaintSite(HDC DC) {
  TCanvas canvas;
  canvas.SetHandle(DC);
  for (TControl* c : FClients)
    if (c->GetVisible()) PaintDockFrame(&canvas, c, ZoneRect(c));
  canvas.SetHandle(nullptr);
}

TControl* TDockTree::CloseButtonAt(TPoint P) {
  for (TControl* c : FClients)
    if (c->GetVisible() && PtInRect(CloseButtonRect(ZoneRect(c)), P)) return c;
  return nullptr;
}

void TDockTree::SiteWndProc(TMessage& M) {
  // A quick second press arrives as a double click; it is a press all the same.
  if (M.Msg == WM_LBUTTONDOWN || M.Msg == WM_LBUTTONDBLCLK) {
    if (TControl* c = CloseButtonAt(PointFromLParam(M.LParam))) {
      // The search through FClients has ended by now, so undocking may change the list. The press
      // stops here.
      c->ManualDock(nullptr);
      return;
    }
  }
  FOldWndProc(M);
}
