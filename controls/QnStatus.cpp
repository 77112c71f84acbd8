// The status pane: frame and text painting (with the status bar's gradient
// separator), auto-width, colours that follow the parent, and blinking.
#include "QnStatus.h"

#include <algorithm>

#include "actnlist.h"
#include "gdi.h"
#include "themes.h"
#include "winpaint.h"

// Keeps the pane's state and draws it. A typical setter stores its value and asks for a repaint,
// and UpdateAutoWidth refits the pane when its text measure changes. The text colour is held
// twice: FFontColor is the resting colour and FTextColor the one drawn, which Blink switches when
// a blink message reaches Dispatch. Paint draws the frame first and the text over it, and both
// steps ask the parent status bar, if there is one, about its visual style. Registration with the
// blink list spans the pane's life, from constructor to destructor.
TQnCustomStatusPane::TQnCustomStatusPane(TComponent* AOwner) : TGraphicControl(AOwner) {
  QnCommonInitialize();
  // Matches FTransparent, which starts true: the parent has to paint beneath the pane.
  FControlStyle.Exclude(csOpaque);
  SetBounds(FLeft, FTop, 100, 20);
  SetParentColor(true);
  // Read after SetParentColor, so that the fill starts from the colour in force once the pane
  // follows its parent.
  FFillColor = GetColor();
  FFontColor = FTextColor = GetFont()->GetColor();
  QnRegisterBlinker(this);
}

// Both registrations hold the pane by pointer, so they must end before the object goes.
TQnCustomStatusPane::~TQnCustomStatusPane() {
  if (FFrameController) FFrameController->UnregisterControl(this);
  QnUnregisterBlinker(this);
}

// True while properties are being streamed in. Width and colours worked out then would rest on
// half-set properties, so that work waits for Loaded.
bool TQnCustomStatusPane::Reading() const {
  const TComponentState s = GetComponentState();
  return s.Contains(TComponentStateItem::csReading) || s.Contains(TComponentStateItem::csLoading);
}

// The order matters: ParentBar gives null for a parent of another type, and the test then stops
// before the bar is used.
bool TQnCustomStatusPane::ThemedInBar() const {
  const TQnStatusBar* bar = ParentBar();
  return bar && bar->GetVisualStyle() == vsWinXP && ThemeServices()->GetThemesEnabled();
}

// The thickness GetContentRect keeps free for the frame. A style without a case of its own counts
// as two pixels.
int32_t TQnCustomStatusPane::FrameWidth() const {
  switch (FFrameStyle) {
    case fsNone: return 0;
    case fsFlat:
    case fsStatus:
    case fsPopup: return 1;
    default: return 2;
  }
}

// ---------------------------------------------------------------------------
// Properties

void TQnCustomStatusPane::SetAlignment(TAlignment v) {
  if (v == FAlignment) return;
  FAlignment = v;
  Invalidate();
}

// Shows in the width just when the caption is empty and AutoSize is on, since CalcWidth reads it
// for no other caption.
void TQnCustomStatusPane::SetDefaultWidth(int32_t v) {
  if (v == FDefaultWidth) return;
  FDefaultWidth = v;
  UpdateAutoWidth();
}

void TQnCustomStatusPane::SetBlinking(bool v) {
  if (v == FBlinking) return;
  FBlinking = v;
  // Switching on draws nothing; the colour first changes with the next blink message. Switching
  // off must restore the resting colour here, because Dispatch ignores state messages once
  // FBlinking is false and the text could stay in the blink colour.
  if (!v) {
    FTextColor = FFontColor;
    FBlinkPhase = true;
    Repaint();
  }
}

void TQnCustomStatusPane::SetBlinkColor(TColor v) {
  if (v == FBlinkColor) return;
  FBlinkColor = v;
  Invalidate();
}

// The interval belongs to the shared list, so setting it through one pane changes it for all
// controls on that list. Without a list the getters report 500 and the setters do nothing.
uint16_t TQnCustomStatusPane::GetBlinkIntervalOff() {
  TQnBlinkingControlsList* l = QnBlinkingList();
  return l ? l->GetIntervalOff() : 500;
}

void TQnCustomStatusPane::SetBlinkIntervalOff(uint16_t v) {
  if (TQnBlinkingControlsList* l = QnBlinkingList()) l->SetIntervalOff(v);
}

uint16_t TQnCustomStatusPane::GetBlinkIntervalOn() {
  TQnBlinkingControlsList* l = QnBlinkingList();
  return l ? l->GetIntervalOn() : 500;
}

void TQnCustomStatusPane::SetBlinkIntervalOn(uint16_t v) {
  if (TQnBlinkingControlsList* l = QnBlinkingList()) l->SetIntervalOn(v);
}

void TQnCustomStatusPane::SetBorderWidth(int32_t v) {
  if (v == FBorderWidth) return;
  FBorderWidth = v;
  Invalidate();
}

void TQnCustomStatusPane::SetCaption(const String& v) {
  if (v == FCaption) return;
  FCaption = v;
  // Repaint and refit are left to CMTextChanged, which this message reaches.
  Perform(CM_TEXTCHANGED, 0, 0);
}

void TQnCustomStatusPane::SetCaptionOffset(int32_t v) {
  if (v == FCaptionOffset) return;
  FCaptionOffset = v;
  UpdateAutoWidth();
  Invalidate();
}

void TQnCustomStatusPane::SetFillColor(TColor v) {
  // Cleared before the equality test, so that setting the colour already in use still pins it
  // against later parent changes.
  FParentFillColor = false;
  if (v == FFillColor) return;
  FFillColor = v;
  Invalidate();
}

void TQnCustomStatusPane::SetParentFillColor(bool v) {
  if (v == FParentFillColor) return;
  FParentFillColor = v;
  // Lets CMParentColorChanged take the fill colour over at once when v is true. When v is false
  // that handler leaves the present fill as it is.
  if (FParent && !Reading()) Perform(CM_PARENTCOLORCHANGED, 0, 0);
}

void TQnCustomStatusPane::SetFlatColor(TColor v) {
  if (v == FFlatColor) return;
  FFlatColor = v;
  Invalidate();
}

void TQnCustomStatusPane::SetFlatColorAdjustment(int32_t v) {
  if (v == FFlatColorAdjustment) return;
  FFlatColorAdjustment = v;
  Invalidate();
}

void TQnCustomStatusPane::SetFrameStyle(TFrameStyle v) {
  if (v == FFrameStyle) return;
  FFrameStyle = v;
  Invalidate();
}

void TQnCustomStatusPane::SetFrameController(TQnFrameController* v) {
  QnChangeFrameController(this, FFrameController, v);
}

void TQnCustomStatusPane::SetTransparent(bool v) {
  if (v == FTransparent) return;
  FTransparent = v;
  // csOpaque promises that the control covers its whole area, which would let the parent skip
  // painting under it.
  if (v) FControlStyle.Exclude(csOpaque);
  else FControlStyle.Include(csOpaque);
  Invalidate();
}

void TQnCustomStatusPane::SetAutoSize(bool v) {
  if (v == FAutoSize) return;
  FAutoSize = v;
  UpdateAutoWidth();
}

bool TQnCustomStatusPane::GetPublishedProp(const String& Name, TPropValue& Value) {
  return QnFramingPublishedProp(Name, FTransparent, FNotifications, Value) ||
         TGraphicControl::GetPublishedProp(Name, Value);
}

bool TQnCustomStatusPane::ExecuteAction(TBasicAction* Action) {
  // True tells the caller that the action was dealt with. With AutoHint off, a hint action takes
  // the inherited route like any other.
  if (auto* hint = dynamic_cast<THintAction*>(Action); hint && FAutoHint) {
    SetCaption(hint->GetHint());
    return true;
  }
  return TGraphicControl::ExecuteAction(Action);
}

void TQnCustomStatusPane::Notification(TComponent* AComponent, TOperation Operation) {
  TGraphicControl::Notification(AComponent, Operation);
  QnFrameControllerRemoved(this, FFrameController, AComponent, Operation);
}

// Takes over those controller settings that FNotifications names, and none while the controller's
// frame is hidden. SetFillColor also clears FParentFillColor, so a change of parent colour made
// after it does not overwrite the fill.
void TQnCustomStatusPane::FramingChanged() {
  TQnFrameController* c = FFrameController;
  if (!c || !c->GetFrameVisible()) return;
  if (FNotifications.Contains(fcpFrameStyle)) SetFrameStyle(c->GetFrameStyle());
  if (FNotifications.Contains(fcpFrameColor)) {
    FFlatColor = c->GetFrameColor();
    // The controller's colour comes ready to use, so the pane's former shading must not be added
    // to it.
    FFlatColorAdjustment = 0;
  }
  if (FNotifications.Contains(fcpColor)) SetFillColor(c->GetColor());
  if (FNotifications.Contains(fcpParentColor)) SetParentColor(c->GetParentColor());
  Invalidate();
}

// ---------------------------------------------------------------------------
// Width

int32_t TQnCustomStatusPane::CalcWidth() {
  // An empty caption has nothing to measure and takes the default width, 40 unless changed.
  if (FCaption.empty()) return FDefaultWidth;
  // A screen-compatible context measures as the screen does.
  HDC dc = CreateCompatibleDC(nullptr);
  // The previous object is selected back before DeleteDC, so that the font, which belongs to the
  // TFont, is no longer held by the context.
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(GetFont()->GetHandle()));
  TRect r = Rect(0, 0, 0, 0);
  // DT_CALCRECT fills r and draws nothing. DT_NOPREFIX makes an ampersand count as a character.
  DrawText(dc, FCaption, -1, &r, DT_CALCRECT | DT_NOPREFIX | DT_EXPANDTABS);
  SelectObject(dc, old);
  DeleteDC(dc);
  // With a border width of 1, a text 50 pixels wide and an offset of 2 this gives 2 + 50 + 2 + 6 =
  // 60.
  return 2 * FBorderWidth + r.Width() + FCaptionOffset + 6;
}

void TQnCustomStatusPane::UpdateAutoWidth() {
  if (Reading() || !FAutoSize) return;
  SetWidth(CalcWidth());
}

void TQnCustomStatusPane::Loaded() {
  TGraphicControl::Loaded();
  // A pane with a colour of its own must fill its area, or that colour would not show.
  if (!GetParentColor()) FTransparent = false;
  FFontColor = FTextColor = GetFont()->GetColor();
  UpdateAutoWidth();
}

// ---------------------------------------------------------------------------
// Painting

void TQnCustomStatusPane::GetContentRect(TRect& R) {
  R = GetClientRect();
  // A pane of 100 by 20 with border width 1 and a flat frame has an inset of 2, which leaves (2,
  // 2, 98, 18).
  const int32_t inset = FBorderWidth + FrameWidth();
  InflateRect(R, -inset, -inset);
}

// The cases run from strongest to weakest: a themed bar draws the whole pane, a gradient bar
// reduces the frame to a separator, and after these FFrameStyle decides. Each case returns, so
// exactly one look is drawn.
void TQnCustomStatusPane::PaintFrame() {
  TCanvas* c = GetCanvas();
  if (ThemedInBar()) {
    ThemeServices()->DrawElement(c->GetHandle(), ThemeServices()->GetElementDetails("STATUS", 1, 0), GetClientRect());
    return;
  }
  TRect r = Rect(0, 0, FWidth, FHeight);
  // Fills the full bounds before r shrinks, so the margin outside the frame gets the colour too.
  if (!FTransparent) {
    c->GetBrush()->SetStyle(TBrushStyle::bsSolid);
    c->GetBrush()->SetColor(GetColor());
    c->FillRect(r);
  }
  c->GetPen()->SetWidth(1);
  InflateRect(r, -FBorderWidth, -FBorderWidth);
  if (TQnStatusBar* bar = ParentBar(); bar && bar->GetVisualStyle() == vsGradient) {
    // In a gradient bar a pane shows only a separator at its left, unless it starts
    // inside the bar's border.
    if (bar->GetBorderWidth() >= FLeft) return;
    c->GetPen()->SetColor(QnGetBarGradientColors(bar->GetGradientColorStyle()).Frame);
    c->MoveTo(r.Left, r.Top + 1);
    c->LineTo(r.Left, r.Bottom - 1);
    return;
  }
  if (FFrameStyle != fsFlat) {
    QnPaintBorder(c, r, FFrameStyle);
    return;
  }
  QnPaintCutCornerFrame(c, r, QnShadeColor(FFlatColor, FFlatColorAdjustment));
}

void TQnCustomStatusPane::PaintText(const String& Text) {
  TCanvas* c = GetCanvas();
  c->SetFont(GetFont());
  // Taken from FTextColor because the font's own colour knows nothing of the blink phase.
  c->GetFont()->SetColor(FTextColor);
  TRect r;
  GetContentRect(r);
  UINT align = TA_LEFT;
  // SetTextAlign changes what x means, so each alignment needs its own anchor. For a content
  // rectangle from 2 to 98 and an offset of 2, left text starts at 5, right text ends at 95 and
  // centred text has its middle at 50.
  int32_t x = r.Left + FCaptionOffset + 1;
  if (FAlignment == taRightJustify) {
    align = TA_RIGHT;
    x = r.Right - FCaptionOffset - 1;
  } else if (FAlignment == taCenter) {
    align = TA_CENTER;
    x = r.Left + r.Width() / 2;
  }
  // The sample has a tall letter and one with a descender, so the baseline stays put whatever
  // letters the caption has.
  const int32_t y = r.Top + (r.Height() - c->TextHeight("Pp")) / 2;
  if (ThemedInBar()) {
    // The bar's themed background under the pane, so that the text sits on it.
    TBitmap back;
    back.SetSize(std::max(FParent->GetWidth(), 1), std::max(FParent->GetHeight(), 1));
    ThemeServices()->DrawElement(back.GetCanvas()->GetHandle(), ThemeServices()->GetElementDetails("STATUS", 0, 0),
                                 Rect(0, 0, back.GetWidth(), back.GetHeight()));
    TRect src = r;
    // The bitmap shows the entire bar, so the pane's rectangle is moved into the bar's coordinates
    // to find the matching piece.
    OffsetRect(src, FLeft, FTop);
    c->CopyRect(r, back.GetCanvas(), src);
    c->GetBrush()->SetStyle(TBrushStyle::bsClear);
  } else if (FTransparent) {
    c->GetBrush()->SetStyle(TBrushStyle::bsClear);
  } else {
    c->GetBrush()->SetStyle(TBrushStyle::bsSolid);
    c->GetBrush()->SetColor(FFillColor);
  }
  SetTextAlign(c->GetHandle(), align);
  // Disabled text is drawn twice for an engraved look: a highlight one pixel down and right, then
  // the shadow over it. The brush is cleared in between, as a filled second pass would wipe out
  // the first.
  if (!GetEnabled()) {
    c->GetFont()->SetColor(clBtnHighlight);
    c->TextRect(r, x + 1, y + 1, Text);
    c->GetFont()->SetColor(clBtnShadow);
    c->GetBrush()->SetStyle(TBrushStyle::bsClear);
  }
  c->TextRect(r, x, y, Text);
  // The alignment stays in the device context, so it is put back for whatever draws there next.
  SetTextAlign(c->GetHandle(), TA_LEFT);
  c->GetBrush()->SetStyle(TBrushStyle::bsSolid);
}

void TQnCustomStatusPane::Paint() {
  PaintFrame();
  PaintText(FCaption);
}

// ---------------------------------------------------------------------------
// Blinking and messages

void TQnCustomStatusPane::Blink(bool On) {
  // The phase is the reverse of On: true stands for the resting colour, the value SetBlinking also
  // leaves when it stops.
  FBlinkPhase = !On;
  FTextColor = On ? FBlinkColor : FFontColor;
  Repaint();
}

bool TQnCustomStatusPane::AtGripEdge(const TRect& R) {
  (void)R;
  TQnStatusBar* bar = ParentBar();
  if (!bar || !bar->GetShowSizeGrip()) return false;
  // Both edges are compared in screen coordinates. A pane reaching beyond the bar's client edge
  // counts as touching it.
  const TPoint paneRight = ClientToScreen(Point(FWidth, 0));
  const TPoint barRight = bar->ClientToScreen(Point(bar->GetClientRect().Right, 0));
  return paneRight.X >= barRight.X;
}

void TQnCustomStatusPane::CMFontChanged(TMessage& M) {
  TGraphicControl::CMFontChanged(M);
  if (Reading()) return;
  FFontColor = GetFont()->GetColor();
  // During a blink the new resting colour is just remembered; the next off phase shows it.
  if (!FBlinking) FTextColor = FFontColor;
  UpdateAutoWidth();
}

void TQnCustomStatusPane::CMTextChanged(TMessage& M) {
  TGraphicControl::CMTextChanged(M);
  Invalidate();
  UpdateAutoWidth();
}

void TQnCustomStatusPane::CMColorChanged(TMessage& M) {
  TGraphicControl::CMColorChanged(M);
  // The fill follows the pane's own colour while the tie holds, whether that colour was set
  // directly or came from the parent.
  if (FParentFillColor) FFillColor = GetColor();
  Invalidate();
}

void TQnCustomStatusPane::CMParentColorChanged(TMessage& M) {
  TGraphicControl::CMParentColorChanged(M);
  if (FParentFillColor) FFillColor = GetColor();
  Invalidate();
}

void TQnCustomStatusPane::CMHitTest(TMessage& M) {
  TGraphicControl::CMHitTest(M);
  TQnStatusBar* bar = ParentBar();
  if (!bar || !AtGripEdge(GetClientRect())) return;
  // The strip of 12 pixels that ends at the bar's client right edge, in pane coordinates.
  const int32_t barRight = bar->ClientToScreen(Point(bar->GetClientRect().Right, 0)).X - ClientToScreen(Point(0, 0)).X;
  const TPoint p = PointFromLParam(M.LParam);
  // If the bar ends at x = 100 in the pane, the strip covers 88 to 99. There the bar's own hit
  // test answers in place of the pane's.
  if (p.X >= barRight - 12 && p.X < barRight) M.Result = bar->Perform(WM_NCHITTEST, M.WParam, M.LParam);
}

void TQnCustomStatusPane::CMMouseEnter(TMessage& M) {
  // At design time the inherited handling is skipped as well as the event.
  if (GetComponentState().Contains(TComponentStateItem::csDesigning)) return;
  TGraphicControl::CMMouseEnter(M);
  if (OnMouseEnter) OnMouseEnter(this);
}

void TQnCustomStatusPane::CMMouseLeave(TMessage& M) {
  TGraphicControl::CMMouseLeave(M);
  if (OnMouseLeave) OnMouseLeave(this);
}

void TQnCustomStatusPane::Dispatch(TMessage& M) {
  switch (M.Msg) {
    // Lets the sender ask whether the pane is blinking. Neither blink message goes on to the
    // inherited Dispatch.
    case QN_BLINK_QUERY: M.Result = FBlinking ? 1 : 0; break;
    case QN_BLINK_STATE:
      // Just the low byte of WParam carries the on/off state.
      if (FBlinking) Blink((M.WParam & 0xFF) != 0);
      break;
    default: TGraphicControl::Dispatch(M);
  }
}
