// The panel's dock manager: where the grabber goes and how it is painted (a caption
// bar in the caption colours with the client's caption, turned on its side for a
// grabber at the left, and a close glyph).
#include <algorithm>

#include "QnPanel.h"
#include "gdi.h"

// Reserves a 14-pixel strip in the zone of a docked client and paints a caption bar with a close
// glyph there. GrabberAtLeft picks the strip's side from the panel's current alignment, and
// AdjustDockRect, CloseButtonRect and PaintDockFrame all ask it, so the reserved space, the glyph
// and the painting agree. Outside the designer the constructor also wraps the site's window
// procedure, which the destructor has to put back.
TQnPanelDockManager::TQnPanelDockManager(TQnCustomPanel* DockSite) : TDockTree(DockSite), FPanel(DockSite) {
  FGrabberSize = 14;
  FCaptionFont = std::make_unique<TFont>();
  FCaptionFont->SetName("Verdana");
  FCaptionFont->SetSize(8);
  FCloseFont = std::make_unique<TFont>();
  FCloseFont->SetName("Marlett");
  FCloseFont->SetSize(8);
  if (!DockSite->GetComponentState().Contains(TComponentStateItem::csDesigning)) {
    // Commands and activation clicks repaint the site, so the caption bars follow the focus.
    FSiteWndProc = DockSite->GetWindowProc();
    DockSite->SetWindowProc([this](TMessage& M) {
      if (M.Msg == WM_COMMAND || M.Msg == WM_MOUSEACTIVATE) FPanel->Invalidate();
      FSiteWndProc(M);
    });
    FHooked = true;
  }
}

TQnPanelDockManager::~TQnPanelDockManager() {
  // The installed lambda captures this manager, so it must not outlive it. Without the hook
  // FSiteWndProc is empty and must not be installed.
  if (FHooked) FDockSite->SetWindowProc(FSiteWndProc);
}

bool TQnPanelDockManager::GrabberAtLeft() const {
  return FPanel->GetAlign() == alTop || FPanel->GetAlign() == alBottom;
}

void TQnPanelDockManager::AdjustDockRect(TControl*, TRect& ARect) {
  if (GrabberAtLeft()) ARect.Left += FGrabberSize;
  else ARect.Top += FGrabberSize;
}

TRect TQnPanelDockManager::CloseButtonRect(const TRect& Zone) {
  // The glyph sits at the start of a left strip but near the right end of a top one: a zone from 0
  // to 200 gives 185 to 198.
  if (GrabberAtLeft()) return Rect(Zone.Left + 1, Zone.Top + 1, Zone.Left + 12, Zone.Top + 12);
  return Rect(Zone.Right - 15, Zone.Top + 1, Zone.Right - 2, Zone.Top + 12);
}

void TQnPanelDockManager::PaintDockFrame(TCanvas* Canvas, TControl* Control, const TRect& ARect) {
  if (!FPanel->GetShowDockClientCaptions()) return TDockTree::PaintDockFrame(Canvas, Control, ARect);
  auto* windowed = dynamic_cast<TWinControl*>(Control);
  // A client without a window cannot take the focus, so its bar is painted as active.
  const bool active = !windowed || windowed->Focused();
  Canvas->SetFont(FCaptionFont.get());
  Canvas->GetBrush()->SetStyle(TBrushStyle::bsSolid);
  Canvas->GetBrush()->SetColor(active ? clActiveCaption : clInactiveCaption);
  Canvas->GetFont()->SetColor(active ? clCaptionText : clInactiveCaptionText);
  const String caption = Control->GetCaption();
  HDC dc = Canvas->GetHandle();
  if (GrabberAtLeft()) {
    const TRect strip = Rect(ARect.Left, ARect.Top, ARect.Left + FGrabberSize, ARect.Bottom);
    HFONT rotated = QnCreateRotatedFont(FCaptionFont.get(), 90);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(rotated));
    const UINT align = SetTextAlign(dc, TA_BASELINE);
    SetTextColor(dc, ColorToColorRef(clCaptionText));
    SetBkColor(dc, ColorToColorRef(Canvas->GetBrush()->GetColor()));
    // The text runs upwards from 3 pixels above the strip's bottom, and ETO_OPAQUE fills the whole
    // strip with the background colour in the same call.
    ExtTextOut(dc, strip.Right - 2, strip.Bottom - 3, ETO_CLIPPED | ETO_OPAQUE, &strip, caption, nullptr);
    SetTextAlign(dc, align);
    // The rotated font has to be deselected before it can be deleted.
    SelectObject(dc, old);
    DeleteObject(reinterpret_cast<HGDIOBJ>(rotated));
  } else {
    const TRect strip = Rect(ARect.Left, ARect.Top, ARect.Right, ARect.Top + FGrabberSize);
    Canvas->TextRect(strip, ARect.Left + 2, ARect.Top, caption);
  }
  TRect close = CloseButtonRect(ARect);
  Canvas->SetFont(FCloseFont.get());
  Canvas->GetFont()->SetColor(active ? clCaptionText : clInactiveCaptionText);
  Canvas->GetBrush()->SetStyle(TBrushStyle::bsClear);
  DrawText(Canvas->GetHandle(), "r", -1, &close, DT_SINGLELINE | DT_CENTER | DT_VCENTER);
  Canvas->GetBrush()->SetStyle(TBrushStyle::bsSolid);
}
