// The push-button base and the push button: pressed-look tracking, hot tracking,
// the styled caption, default/cancel handling, toggle groups and the three looks.
#include "QnButton.h"

#include "QnCanvasText.h"
#include "themes.h"

namespace {

// Turns mouse, keyboard and dialog messages into a pressed look and a click, and paints the
// result. The base's mouse handlers keep FDragging and FPressedLook and end in ButtonClick, which
// the push button also reaches from the space bar; Enter, Escape and accelerators go straight to
// Click. Buttons with the same non-zero group index keep in step through a message broadcast by
// their parent, so they must share a parent. Paint chooses the themed, hot-track or classic look
// from that state, then adds the down pattern, caption and focus frame in that order.
constexpr int32_t BP_PUSHBUTTON = 1;
// These go unchanged to GetElementDetails, so they must keep the numbering of the Windows button
// theme part.
constexpr int32_t PBS_NORMAL = 1, PBS_HOT = 2, PBS_PRESSED = 3, PBS_DISABLED = 4, PBS_DEFAULTED = 5;

bool ThemesOn() { return ThemeServices()->GetThemesEnabled(); }

void Line(TCanvas* C, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2) {
  C->MoveTo(X1, Y1);
  C->LineTo(X2, Y2);
}

// The four lines of a frame whose corners are cut by one pixel.
void CutCornerFrame(TCanvas* C, const TRect& R, TColor Colour) {
  // LineTo leaves out its end point. For a rectangle 0,0,10,6 the left line covers y 1 to 4 and
  // the top line x 1 to 8, so the four corner pixels stay untouched.
  C->GetPen()->SetColor(Colour);
  Line(C, R.Left, R.Top + 1, R.Left, R.Bottom - 1);
  Line(C, R.Left + 1, R.Top, R.Right - 1, R.Top);
  Line(C, R.Right - 1, R.Top + 1, R.Right - 1, R.Bottom - 1);
  Line(C, R.Left + 1, R.Bottom - 1, R.Right - 1, R.Bottom - 1);
}

void Shrink(TRect& R, int32_t N) { InflateRect(R, -N, -N); }

}  // namespace

// ---------------------------------------------------------------------------
// TQnCustomButton

TQnCustomButton::TQnCustomButton(TComponent* AOwner) : TCustomControl(AOwner) {
  QnCommonInitialize();
  // csCaptureMouse keeps moves and the release coming here while the pointer is outside; MouseMove
  // and MouseUp depend on it to end a drag.
  FControlStyle = TControlStyle{csCaptureMouse, csSetCaption, csDoubleClicks, csReplicatable, csReflector};
  SetBounds(FLeft, FTop, 115, 17);
  SetTabStop(true);
}

// The themed look needs both the button's own flag and themes switched on at the moment of asking,
// so a theme change takes effect at the next paint.
bool TQnCustomButton::ThemedLook() const { return FThemeAware && ThemesOn(); }

void TQnCustomButton::SetAlignmentVertical(TAlignmentVertical v) { Change(FAlignmentVertical, v); }
void TQnCustomButton::SetHotTrack(bool v) { Change(FHotTrack, v); }
void TQnCustomButton::SetHighlightColor(TColor v) { Change(FHighlightColor, v); }
void TQnCustomButton::SetLightTextStyle(bool v) { Change(FLightTextStyle, v); }
void TQnCustomButton::SetTextStyle(TTextStyle v) { Change(FTextStyle, v); }
void TQnCustomButton::SetTextHighlightColor(TColor v) { Change(FTextHighlightColor, v); }
void TQnCustomButton::SetTextShadowColor(TColor v) { Change(FTextShadowColor, v); }
void TQnCustomButton::SetTextShadowDepth(int32_t v) { Change(FTextShadowDepth, v); }
void TQnCustomButton::SetThemeAware(bool v) { Change(FThemeAware, v); }
void TQnCustomButton::SetTransparent(bool v) { Change(FTransparent, v); }

bool TQnCustomButton::GetPublishedProp(const String& Name, TPropValue& Value) {
  if (Name == "Transparent") {
    Value = TPropValue::OfOrdinal(FTransparent);
    return true;
  }
  return TCustomControl::GetPublishedProp(Name, Value);
}

void TQnCustomButton::MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  TCustomControl::MouseDown(Button, Shift, X, Y);
  if (Button != mbLeft || !GetEnabled()) return;
  // The press counts only if the focus really arrives here. An OnExit handler elsewhere can keep
  // it, and then no drag starts and no click follows.
  if (CanFocus()) SetFocus();
  if (Focused()) {
    FPressedLook = true;
    RefreshFace();
    FDragging = true;
  }
}

void TQnCustomButton::MouseMove(TShiftState Shift, int32_t X, int32_t Y) {
  TCustomControl::MouseMove(Shift, X, Y);
  if (!FDragging) return;
  // The right and bottom edges are outside: with a client width of 75, X = 74 is inside and X = 75
  // is not. The face is refreshed only when the pointer crosses the edge, not on each move.
  const bool inside = X >= 0 && X < GetClientWidth() && Y >= 0 && Y < GetClientHeight();
  if (inside != FPressedLook) {
    FPressedLook = inside;
    RefreshFace();
  }
}

void TQnCustomButton::MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  TCustomControl::MouseUp(Button, Shift, X, Y);
  if (!FDragging) return;
  // Both flags are cleared before ButtonClick, so a click handler that repaints or shows a dialog
  // finds the button released.
  FDragging = false;
  FPressedLook = false;
  // Releasing outside the client area cancels the click.
  if (PtInRect(TRect{0, 0, GetClientWidth(), GetClientHeight()}, TPoint{X, Y})) ButtonClick();
  RefreshFace();
}

void TQnCustomButton::Dispatch(TMessage& M) {
  switch (M.Msg) {
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      // The inherited handling runs first, so the repaint already sees the new focus state.
      TCustomControl::Dispatch(M);
      RepaintFace();
      return;
    case CM_TEXTCHANGED:
      TCustomControl::Dispatch(M);
      RepaintFace();
      return;
    default: TCustomControl::Dispatch(M);
  }
}

void TQnCustomButton::WMEraseBkgnd(TMessage& M) {
  if (!FTransparent) {
    TCustomControl::WMEraseBkgnd(M);
    return;
  }
  // WParam of the erase message carries the device context to draw on. A result of 1 tells Windows
  // that the background is done, so it is not filled with the button's colour.
  QnDrawParentBackground(this, reinterpret_cast<HDC>(M.WParam), true);
  M.Result = 1;
}

void TQnCustomButton::InvalidateHotTrackArea() {
  // Only the hot-track and themed looks change with the pointer, so the classic look is spared a
  // repaint.
  if (!(FHotTrack || ThemedLook()) || !HandleAllocated()) return;
  TRect r;
  HotTrackArea(r);
  InvalidateRect(GetHandle(), &r, false);
}

void TQnCustomButton::CMMouseEnter(TMessage& M) {
  if (GetComponentState().Contains(TComponentStateItem::csDesigning)) return;
  // Set before the inherited call and the event, so handlers already see GetMouseOver as true. The
  // enter message is ignored at design time.
  FMouseOver = true;
  TCustomControl::CMMouseEnter(M);
  if (OnMouseEnter) OnMouseEnter(this);
  InvalidateHotTrackArea();
}

void TQnCustomButton::CMMouseLeave(TMessage& M) {
  FMouseOver = false;
  TCustomControl::CMMouseLeave(M);
  if (OnMouseLeave) OnMouseLeave(this);
  InvalidateHotTrackArea();
}

void TQnCustomButton::CMEnabledChanged(TMessage& M) {
  // The framework takes the focus away from a disabled control and disables its window.
  TCustomControl::CMEnabledChanged(M);
  Invalidate();
}

// Measures the wrapped text first, places a band of that height by the vertical alignment, then
// draws the text one or two extra times in other colours beneath the final copy. R is a copy, so
// the caller's rectangle stays as it was.
void TQnCustomButton::DrawStyledCaption(TCanvas* Canvas, TRect R, UINT Flags) {
  const String text = GetText();
  Canvas->GetBrush()->SetStyle(TBrushStyle::bsClear);
  Canvas->SetFont(GetFont());
  // The measuring call may change its rectangle, so it works on a copy and R keeps the full width
  // for the horizontal alignment.
  TRect t = R;
  const int32_t h = QnCanvasDrawText(Canvas, text, t, DT_CALCRECT | DT_EXPANDTABS | DT_WORDBREAK | DT_VCENTER | DT_CENTER,
                                     GetFont()->GetColor());
  switch (FAlignmentVertical) {
    case avTop: R.Bottom = R.Top + h; break;
    case avCenter:
      // With R from 5 to 20 and a text height of 13, the top becomes (5 + 20 - 13) / 2 = 6 and the
      // bottom 19.
      R.Top = (R.Top + R.Bottom - h) / 2;
      R.Bottom = R.Top + h;
      break;
    case avBottom: R.Top = R.Bottom - h - 1; break;
  }
  if (UseRightToLeftReading()) Flags |= DT_RTLREADING;
  auto draw = [&](TRect at, int32_t dx, int32_t dy, TColor colour) {
    OffsetRect(at, dx, dy);
    QnCanvasDrawText(Canvas, text, at, Flags, colour);
  };
  if (GetEnabled()) {
    if (FTextStyle == tsRaised || FTextStyle == tsRecessed) {
      // Raised text has the highlight at the upper left and the shadow at the lower right;
      // recessed text swaps them. The light style drops the shadow-coloured copy in both cases and
      // keeps the highlight.
      const TColor ul = FTextStyle == tsRaised ? FTextHighlightColor : FTextShadowColor;
      const TColor lr = FTextStyle == tsRaised ? FTextShadowColor : FTextHighlightColor;
      if (FTextStyle == tsRecessed || !FLightTextStyle) draw(R, 1, 1, lr);
      if (FTextStyle == tsRaised || !FLightTextStyle) draw(R, -1, -1, ul);
    } else if (FTextStyle == tsShadow) {
      // Right-aligned text keeps its shadow at the edge and moves the caption left instead. With a
      // depth of 2 the shadow lies at (0, 2) and the text at (-2, 0), the same distance apart as
      // (2, 2) and (0, 0).
      draw(R, (Flags & DT_RIGHT) ? 0 : FTextShadowDepth, FTextShadowDepth, FTextShadowColor);
    }
    draw(R, (Flags & DT_RIGHT) ? -FTextShadowDepth : 0, 0, GetFont()->GetColor());
  } else {
    // The highlight copy goes first, one pixel down and right, so the shadow-coloured text covers
    // it and looks engraved.
    draw(R, 1, 1, clBtnHighlight);
    draw(R, 0, 0, clBtnShadow);
  }
  Canvas->GetBrush()->SetStyle(TBrushStyle::bsSolid);
}

// ---------------------------------------------------------------------------
// TQnButton

TQnButton::TQnButton(TComponent* AOwner) : TQnCustomButton(AOwner) {
  SetBounds(FLeft, FTop, 75, 25);
  FParentColor = false;
  SetColor(clBtnFace);
}

void TQnButton::CreateWnd() {
  TQnCustomButton::CreateWnd();
  // Until a focus change says otherwise, the default button is the one that answers Enter.
  FActive = FDefault;
}

void TQnButton::SetAlignment(TAlignment v) { Change(FAlignment, v); }
void TQnButton::SetFrameColor(TColor v) { Change(FFrameColor, v); }
void TQnButton::SetShowDownPattern(bool v) { Change(FShowDownPattern, v); }
void TQnButton::SetShowFocusRect(bool v) { Change(FShowFocusRect, v); }

void TQnButton::SetDefault(bool v) {
  FDefault = v;
  if (!HandleAllocated()) return;
  // Sending the form its current focus again makes the buttons recompute FActive in
  // CMFocusChanged. Without a window this can wait, as CreateWnd copies FDefault.
  if (TCustomForm* form = GetParentForm(this))
    form->Perform(CM_FOCUSCHANGED, 0, reinterpret_cast<LPARAM>(form->GetActiveControl()));
}

void TQnButton::SetHotTrack(bool v) {
  TQnCustomButton::SetHotTrack(v);
  // The hot-track look leaves its corner pixels unpainted, so the parent has to show through
  // there. Transparent therefore follows HotTrack and overwrites an earlier setting.
  SetTransparent(v);
}

void TQnButton::SetAllowAllUp(bool v) {
  if (FAllowAllUp == v) return;
  FAllowAllUp = v;
  // The notice carries the sender, from which the others in the group copy the flag.
  SendGroupNotice();
}

void TQnButton::SetGroupIndex(int32_t v) {
  if (FGroupIndex == v) return;
  FGroupIndex = v;
  // A button that joins a group while down releases the one that was down there, and its
  // AllowAllUp becomes the group's.
  SendGroupNotice();
}

void TQnButton::SetDown(bool v) {
  // Without a group there is no lasting down state, so true is turned into false.
  if (FGroupIndex == 0) v = false;
  if (v == FDown) return;
  // In a group that must keep one button down, the down button refuses to be released directly.
  // With A down, clicking A changes nothing; clicking B sets B down, and B's notice releases A.
  if (FDown && !FAllowAllUp && FGroupIndex != 0) return;
  FDown = v;
  FVisualState = v ? 3 : 0;
  Invalidate();
  // Sent after FDown is set, because the receivers read it from the sender. Going up needs no
  // notice.
  if (v) SendGroupNotice();
}

void TQnButton::SendGroupNotice() {
  if (FGroupIndex == 0 || !GetParent()) return;
  TMessage m{QN_PUSHBUTTON_GROUP, WPARAM(FGroupIndex), reinterpret_cast<LPARAM>(this), 0};
  GetParent()->Broadcast(m);
}

void TQnButton::GroupNotice(TMessage& M) {
  auto* sender = reinterpret_cast<TQnButton*>(M.LParam);
  // The broadcast also comes back to its sender, which must not release itself.
  if (int32_t(M.WParam) != FGroupIndex || sender == this) return;
  if (sender->FDown && FDown) {
    // The fields are set directly because SetDown would refuse the release when AllowAllUp is
    // false.
    FDown = false;
    FVisualState = 0;
    Invalidate();
  }
  FAllowAllUp = sender->FAllowAllUp;
}

void TQnButton::ButtonClick() {
  // The toggle comes before Click, so an OnClick handler reads the new Down value.
  if (FGroupIndex != 0) SetDown(!FDown);
  else RefreshFace();
  // While FClicking is set, the classic look keeps the dark outer frame of an ungrouped button. It
  // is reset on the exception path too, or the frame would stay.
  FClicking = true;
  try {
    Click();
  } catch (...) {
    FClicking = false;
    throw;
  }
  FClicking = false;
}

void TQnButton::Click() {
  // The form's result is set before the inherited Click runs the event, so a handler can still
  // change it, for example to keep a dialog open.
  if (TCustomForm* form = GetParentForm(this)) form->SetModalResult(FModalResult);
  TQnCustomButton::Click();
}

bool TQnButton::ReadLegacyProperty(const String& Name, TReader& Reader) {
  if (Name == "FrameFlat") {
    // The value has to be read here, since returning true reports the property as consumed.
    SetHotTrack(Reader.ReadBoolean());
    return true;
  }
  return TQnCustomButton::ReadLegacyProperty(Name, Reader);
}

void TQnButton::KeyDown(uint16_t& Key, TShiftState Shift) {
  if (Key == VK_SPACE && !Shift.Contains(ssAlt)) {
    // Remembers that the space bar went down on this button. KeyUp clicks only then, so a key
    // pressed in another control and released here does nothing.
    FKeyToggle = true;
    FPressedLook = true;
    RefreshFace();
  }
  TQnCustomButton::KeyDown(Key, Shift);
}

void TQnButton::KeyUp(uint16_t& Key, TShiftState Shift) {
  if (Key == VK_SPACE) {
    FPressedLook = false;
    if (FKeyToggle) {
      FKeyToggle = false;
      ButtonClick();
    }
    RefreshFace();
  }
  TQnCustomButton::KeyUp(Key, Shift);
}

void TQnButton::WMKillFocus(TMessage& M) {
  TQnCustomButton::WMKillFocus(M);
  // Losing the focus cancels a pending space-bar press; the later key release then finds no
  // FKeyToggle.
  FKeyToggle = false;
  FPressedLook = false;
  RefreshFace();
}

void TQnButton::Dispatch(TMessage& M) {
  if (M.Msg == QN_PUSHBUTTON_GROUP) {
    GroupNotice(M);
    return;
  }
  TQnCustomButton::Dispatch(M);
}

void TQnButton::CMFocusChanged(TMessage& M) {
  TControl* focused = reinterpret_cast<TControl*>(M.LParam);
  // While a push button has the focus, that button alone is active; with the focus on another kind
  // of control, or on none, the default button is.
  const bool active =
      (dynamic_cast<TQnButton*>(focused) || dynamic_cast<TButton*>(focused)) ? focused == this : FDefault;
  if (active != FActive) {
    FActive = active;
    RepaintFace();
  }
  TQnCustomButton::CMFocusChanged(M);
}

void TQnButton::CMDialogKey(TMessage& M) {
  const bool enter = M.WParam == VK_RETURN && FActive, escape = M.WParam == VK_ESCAPE && FCancel;
  // Shift, Ctrl or Alt held with the key leaves it to others, and CanFocus keeps a hidden or
  // disabled button from answering.
  if ((enter || escape) && KeyDataToShiftState(M.LParam).Empty() && CanFocus()) {
    Click();
    M.Result = 1;
    return;
  }
  TQnCustomButton::CMDialogKey(M);
}

void TQnButton::CMDialogChar(TMessage& M) {
  if (IsAccel(uint32_t(M.WParam), GetText()) && CanFocus()) {
    Click();
    M.Result = 1;
    return;
  }
  TQnCustomButton::CMDialogChar(M);
}

void TQnButton::GetTextRect(TRect& R) {
  R = GetClientRect();
  Shrink(R, 5);
  // A grouped button also shifts its caption while it stays down. With a client area of 75 by 25
  // the text gets 5,5,70,20, or 6,6,71,21 when pressed in the classic look.
  const bool pressed = FGroupIndex != 0 ? PressedLook() : FPressedLook;
  if (!FHotTrack && !ThemedLook() && pressed) OffsetRect(R, 1, 1);
}

void TQnButton::PaintCaption() {
  TAlignment a = FAlignment;
  // Right-to-left alignment mirrors left and right; centred text stays centred.
  if (UseRightToLeftAlignment()) a = a == taLeftJustify ? taRightJustify : a == taRightJustify ? taLeftJustify : a;
  const UINT align = a == taLeftJustify ? DT_LEFT : a == taRightJustify ? DT_RIGHT : DT_CENTER;
  TRect r;
  GetTextRect(r);
  DrawStyledCaption(GetCanvas(), r, align | DT_WORDBREAK | DT_EXPANDTABS);
}

void TQnButton::MakeDownPattern(TBitmap* Bitmap) {
  Bitmap->SetSize(8, 8);
  TCanvas* c = Bitmap->GetCanvas();
  c->GetBrush()->SetColor(GetColor());
  c->FillRect(TRect{0, 0, 8, 8});
  // The colour is resolved to RGB first, since it may be a system colour that looks silver. Silver
  // dots would vanish on a silver face, so grey ones replace them.
  const TColor dot = ColorToRGB(GetColor()) == clSilver ? clGray : clSilver;
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 8; ++x)
      if ((x & 1) == (y & 1)) c->SetPixel(x, y, dot);
}

void TQnButton::PaintGradientFace(TCanvas* C, TRect R) {
  // The two bottom rows get darker lines as a soft lower edge, and the gradient fills the rest. R
  // is a copy, so the caller's rectangle keeps those rows.
  C->GetPen()->SetColor(QnDarken(GetColor(), 20));
  Line(C, R.Left, R.Bottom - 2, R.Right, R.Bottom - 2);
  C->GetPen()->SetColor(QnDarken(GetColor(), 30));
  Line(C, R.Left, R.Bottom - 1, R.Right, R.Bottom - 1);
  R.Bottom -= 2;
  if (QnFullColorDisplay) {
    QnDrawGradient(C, R, gdHorizontalEnd, QnLighten(GetColor(), 30), QnDarken(GetColor(), 10), 1);
  } else {
    C->GetBrush()->SetColor(GetColor());
    C->FillRect(R);
  }
}

// Paints from the outside in and leaves R as the inner face, two pixels in on each side, which
// Paint then uses for the down pattern.
void TQnButton::PaintHotTrackLook(TCanvas* C, TRect& R) {
  if (!GetEnabled()) {
    Shrink(R, 1);
    CutCornerFrame(C, R, GetColor() == clBtnFace ? QnLighten(clBtnShadow, 30) : QnDarken(GetColor(), 80));
    Shrink(R, 1);
    C->GetBrush()->SetColor(GetColor());
    C->FillRect(R);
    return;
  }
  const TColor dark = QnDarken(clBtnFace, 20), light = QnLighten(clBtnFace, 20);
  C->GetPen()->SetColor(dark);
  Line(C, R.Left, R.Top + 2, R.Left, R.Bottom - 2);
  Line(C, R.Left + 2, R.Top, R.Right - 2, R.Top);
  C->GetPen()->SetColor(light);
  Line(C, R.Right - 1, R.Top + 2, R.Right - 1, R.Bottom - 2);
  Line(C, R.Left + 2, R.Bottom - 1, R.Right - 2, R.Bottom - 1);
  C->SetPixel(R.Left + 1, R.Top + 1, dark);
  C->SetPixel(R.Right - 2, R.Top + 1, dark);
  C->SetPixel(R.Left + 1, R.Bottom - 2, dark);
  C->SetPixel(R.Right - 2, R.Bottom - 2, light);
  Shrink(R, 1);
  CutCornerFrame(C, R, FFrameColor);
  Shrink(R, 1);
  // The order sets the priority: pressed wins over the pointer, and the pointer over the frame
  // that marks an active or focused button.
  if (PressedLook()) {
    C->GetBrush()->SetColor(QnDarken(GetColor(), 10));
    C->FillRect(R);
  } else if (FMouseOver) {
    PaintGradientFace(C, R);
    TColor p, q;
    if (FHotTrackColorType == htctActual) {
      p = QnMixColors(clWhite, FHotTrackColor, 190);
      q = FHotTrackColor;
    } else {
      p = QnOppositeHue(FHotTrackColor, 180);
      q = QnDarken(p, 30);
    }
    QnPaintHighlightFrame(C, R, gdHorizontalEnd, p, q);
  } else if (FGroupIndex != 0 || !(FActive || Focused())) {
    PaintGradientFace(C, R);
  } else {
    PaintGradientFace(C, R);
    const TColor b = QnLighten(GetColor(), 30);
    // A highlight colour close to the button face would make the frame invisible, so it is
    // darkened first.
    const TColor h = QnColorsNear(FHighlightColor, clBtnFace) ? QnDarken(FHighlightColor, 30) : FHighlightColor;
    QnPaintHighlightFrame(C, R, gdHorizontalEnd, QnMixColors(h, b, 60), QnMixColors(h, b, 160));
  }
}

void TQnButton::PaintClassicLook(TCanvas* C, TRect& R) {
  // The dark outer frame marks an active or focused ungrouped button. It goes away during a press
  // and comes back while the click runs.
  if (FGroupIndex == 0 && (((FActive || Focused()) && !FPressedLook) || FClicking))
    R = QnPaintSides(C, R, clWindowFrame, clWindowFrame, AllSides);
  const bool group = FGroupIndex != 0;
  if (GetColor() == clBtnFace) {
    if (group) R = QnPaintBorder(C, R, PressedLook() ? fsLowered : fsButtonUp);
    else R = QnPaintButtonFrame(C, R, FPressedLook);
  } else if (!group) {
    R = QnPaintColorButtonFrame(C, R, GetColor(), FPressedLook);
  } else if (PressedLook()) {
    R = QnPaintColorBorder(C, R, GetColor(), fsLowered);
  } else {
    R = QnPaintColorButtonFrame(C, R, GetColor(), false);
  }
}

void TQnButton::Paint() {
  TCanvas* c = GetCanvas();
  const TRect client = GetClientRect();
  TRect f = client;
  Shrink(f, (FHotTrack || ThemedLook()) ? 3 : 4);
  // The focus frame moves by one pixel with a pressed or down button of a group.
  if (FGroupIndex != 0 && PressedLook()) OffsetRect(f, 1, 1);
  TRect r = client;
  if (ThemedLook()) {
    int32_t state = PBS_NORMAL;
    // The first match wins, so a disabled button shows neither a pressed nor a hot face.
    if (!GetEnabled()) state = PBS_DISABLED;
    else if (PressedLook()) state = PBS_PRESSED;
    else if (FMouseOver) state = PBS_HOT;
    else if (FGroupIndex == 0 && (FActive || Focused()) && !FPressedLook) state = PBS_DEFAULTED;
    const TThemedElementDetails d = ThemeServices()->GetElementDetails("BUTTON", BP_PUSHBUTTON, state);
    // Themed buttons have see-through corners, so the parent is drawn beneath them first.
    ThemeServices()->DrawParentBackground(GetHandle(), c->GetHandle(), &d, false, &r);
    ThemeServices()->DrawElement(c->GetHandle(), d, r);
  } else if (FHotTrack) {
    PaintHotTrackLook(c, r);
  } else {
    PaintClassicLook(c, r);
  }
  // Only a button that stays down gets the pattern, not one that is merely held.
  if (FGroupIndex != 0 && FVisualState == 3 && FShowDownPattern) {
    TBitmap pattern;
    MakeDownPattern(&pattern);
    c->GetBrush()->SetBitmap(&pattern);
    c->FillRect(r);
    // The brush has to let go of the pattern before the local bitmap is destroyed at the end of
    // this block.
    c->GetBrush()->SetBitmap(nullptr);
  }
  c->SetFont(GetFont());
  c->GetBrush()->SetColor(GetColor());
  c->GetBrush()->SetStyle(TBrushStyle::bsSolid);
  PaintCaption();
  if (Focused() && FShowFocusRect) QnPaintFocusFrame(c, f);
}
