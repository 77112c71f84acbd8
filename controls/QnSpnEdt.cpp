// The spin buttons and the spin edit. The edit's text is the one store of the value;
// reading it never writes the text back, text that is no number yet (while the user
// types) keeps the last value and raises no change event, and a typed value is
// limited to the range before anyone reads it.
#include "QnSpnEdt.h"

#include <cmath>
#include <limits>

#include "themes.h"

// ---------------------------------------------------------------------------
// TQnSpinButtons

TQnSpinButtons::TQnSpinButtons(TComponent* AOwner) : TWinControl(AOwner) {
  QnCommonInitialize();
  FControlStyle.Exclude(csAcceptsControls);
  FControlStyle.Exclude(csSetCaption);
  FParentColor = false;
  FColor = clBtnFace;
  FUpRightButton = CreateButton();
  FDownLeftButton = CreateButton();
  SetGlyphUpRight(nullptr);
  SetGlyphDownLeft(nullptr);
  // Sizing comes last because it lays out both buttons, which must exist by then.
  SetBounds(FLeft, FTop, 16, 25);
}

TQnControlButton* TQnSpinButtons::CreateButton() {
  // The pair owns its buttons, so they are freed with it, and handlers that capture this do not
  // outlive it.
  auto* b = new TQnControlButton(this);
  b->SetParent(this);
  b->OnClick = [this](TObject* Sender) { RouteButtonClick(Sender); };
  b->OnMouseDown = [this](TObject* Sender, TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
    ButtonMouseDown(Sender, Button, Shift, X, Y);
  };
  b->SetVisible(true);
  b->SetEnabled(true);
  // Holding a button down repeats its click, so one press can step through many values.
  b->SetRepeatClicks(true);
  // The button keeps its own glyph handling (the cell count); the pair adds the style.
  TNotifyEvent own = b->GetGlyph()->OnChange;
  b->GetGlyph()->OnChange = [this, b, own](TObject* Sender) {
    if (own) own(Sender);
    ButtonGlyphChanged(b);
  };
  // The glyph handler is in place before the cell count is set.
  b->SetNumGlyphs(2);
  return b;
}

void TQnSpinButtons::RouteButtonClick(TObject* Sender) {
  // Any sender other than the up button counts as the down or left one.
  if (Sender == FUpRightButton) DoUpRightClick();
  else DoDownLeftClick();
}

void TQnSpinButtons::DoUpRightClick() {
  if (OnUpRightClick) OnUpRightClick(this);
}

void TQnSpinButtons::DoDownLeftClick() {
  if (OnDownLeftClick) OnDownLeftClick(this);
}

void TQnSpinButtons::ButtonMouseDown(TObject*, TMouseButton Button, TShiftState, int32_t, int32_t) {
  if (Button != mbLeft) return;
  // A click whose control cannot take the focus (the one that has it keeps it) does
  // nothing: the silent abort ends the press before the button takes it.
  if (FFocusControl && FFocusControl->GetTabStop() && FFocusControl->CanFocus() && !FFocusControl->Focused()) {
    // The focus moves on mouse down, before the click, so the exit handlers of the control losing
    // it run before any value changes.
    FFocusControl->SetFocus();
    if (!FFocusControl->Focused()) Abort();
  } else if (!FFocusControl && GetTabStop() && !Focused() && CanFocus()) {
    // With no focus control set, the pair takes the focus itself, and its KeyDown then serves the
    // arrow keys.
    SetFocus();
    if (!Focused()) Abort();
  }
}

TQnControlButtonStyle TQnSpinButtons::ArrowStyle(TQnControlButton* Button) const {
  if (Button == FUpRightButton) return FDirection == sdUpDown ? cbsUp : cbsRight;
  return FDirection == sdUpDown ? cbsDown : cbsLeft;
}

void TQnSpinButtons::ButtonGlyphChanged(TQnControlButton* Button) {
  // A picture put straight into the button's glyph hides the arrow, and clearing that picture
  // brings the arrow for the current direction back.
  Button->SetStyle(Button->GetGlyph()->GetEmpty() ? ArrowStyle(Button) : cbsNone);
}

// Null and an empty bitmap mean the same: back to the built-in arrow. Custom receives whether a
// picture of the caller's is in use.
void TQnSpinButtons::ApplyGlyph(TQnControlButton* Button, TBitmap* Glyph, bool& Custom) {
  if (Glyph && !Glyph->GetEmpty()) {
    Button->SetGlyph(Glyph);
    Custom = true;
    Button->SetStyle(cbsNone);
  } else {
    Button->SetGlyph(nullptr);
    Custom = false;
    Button->SetStyle(ArrowStyle(Button));
  }
}

void TQnSpinButtons::SetGlyphUpRight(TBitmap* v) { ApplyGlyph(FUpRightButton, v, FCustomUpRightGlyph); }
void TQnSpinButtons::SetGlyphDownLeft(TBitmap* v) { ApplyGlyph(FDownLeftButton, v, FCustomDownLeftGlyph); }

void TQnSpinButtons::SetDirection(TSpinDirection v) {
  if (FDirection == v) return;
  FDirection = v;
  // The arrows must match the new direction, so both buttons are reset, and custom pictures set
  // before are dropped.
  SetGlyphUpRight(nullptr);
  SetGlyphDownLeft(nullptr);
  Invalidate();
}

void TQnSpinButtons::SetOrientation(TOrientation v) {
  if (FOrientation == v) return;
  FOrientation = v;
  // Side by side the pair needs twice the width: 16 vertical becomes 32 horizontal. While loading,
  // the stored width already fits the orientation and must not be scaled again.
  if (!GetComponentState().Contains(TComponentStateItem::csLoading))
    SetWidth(v == orVertical ? GetWidth() / 2 : GetWidth() * 2);
  Invalidate();
}

void TQnSpinButtons::ArrangeButtons(int32_t W, int32_t H) {
  // During loading the size is not final, so Loaded does the layout once. The pointers are null
  // after a button has been removed, see Notification.
  if (GetComponentState().Contains(TComponentStateItem::csLoading) || !FUpRightButton || !FDownLeftButton) return;
  if (FOrientation == orVertical) {
    const int32_t half = H / 2;
    FUpRightButton->SetBounds(0, 0, W, half);
    // The lower button takes the odd pixel and leaves one free at the bottom: a height of 25 gives
    // 12 and 25 - 12 - 1 = 12.
    FDownLeftButton->SetBounds(0, half, W, H - half - 1);
  } else {
    const int32_t half = W / 2;
    FDownLeftButton->SetBounds(0, 0, half, H - 1);
    // The right button gets the odd column: a width of 33 splits into 16 and 17.
    FUpRightButton->SetBounds(half, 0, W - half, H - 1);
  }
}

void TQnSpinButtons::SetBounds(int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight) {
  TWinControl::SetBounds(ALeft, ATop, AWidth, AHeight);
  ArrangeButtons(AWidth, AHeight);
}

void TQnSpinButtons::Loaded() {
  TWinControl::Loaded();
  ArrangeButtons(GetWidth(), GetHeight());
}

void TQnSpinButtons::SetEnabled(bool v) {
  TWinControl::SetEnabled(v);
  FUpRightButton->SetEnabled(v);
  FDownLeftButton->SetEnabled(v);
}

// The colour reaches both buttons through CMColorChanged, not from here.
void TQnSpinButtons::SetButtonColor(TColor v) { SetColor(v); }

void TQnSpinButtons::CMColorChanged(TMessage& M) {
  TWinControl::CMColorChanged(M);
  FUpRightButton->SetColor(GetColor());
  FDownLeftButton->SetColor(GetColor());
}

void TQnSpinButtons::SetFlat(bool v) {
  FFlat = v;
  FUpRightButton->SetFlat(v);
  FDownLeftButton->SetFlat(v);
}

void TQnSpinButtons::SetDelay(uint16_t v) {
  FUpRightButton->SetDelay(v);
  FDownLeftButton->SetDelay(v);
}

void TQnSpinButtons::SetInitialDelay(uint16_t v) {
  FUpRightButton->SetInitialDelay(v);
  FDownLeftButton->SetInitialDelay(v);
}

void TQnSpinButtons::SetFocusControl(TWinControl* v) {
  // The request for the old control is withdrawn before the pointer moves on. The one for the new
  // control lets Notification clear the pointer when that control is destroyed.
  if (FFocusControl) FFocusControl->RemoveFreeNotification(this);
  FFocusControl = v;
  if (v) v->FreeNotification(this);
}

void TQnSpinButtons::Notification(TComponent* AComponent, TOperation Operation) {
  TWinControl::Notification(AComponent, Operation);
  if (Operation != TOperation::opRemove) return;
  if (AComponent == FFocusControl) FFocusControl = nullptr;
  // A button may go before the pair does. Its pointer is cleared so that later layout calls skip
  // it.
  if (AComponent == FUpRightButton) FUpRightButton = nullptr;
  if (AComponent == FDownLeftButton) FDownLeftButton = nullptr;
}

void TQnSpinButtons::KeyDown(uint16_t& Key, TShiftState Shift) {
  // The arrow keys go through the button's own click, so they reach the same events as the mouse.
  if (Key == VK_UP) FUpRightButton->Click();
  else if (Key == VK_DOWN) FDownLeftButton->Click();
  TWinControl::KeyDown(Key, Shift);
}

// ---------------------------------------------------------------------------
// TQnSpinEdit

TQnSpinEdit::TQnSpinEdit(TComponent* AOwner) : TQnCustomEdit(AOwner) {
  // The edit owns the pair and is also its parent and focus control: pressing an arrow puts the
  // focus into the edit.
  FButtons = new TQnSpinButtons(this);
  FButtons->SetBounds(0, 0, 17, 17);
  FButtons->SetVisible(true);
  FButtons->SetParent(this);
  FButtons->SetFocusControl(this);
  FButtons->OnUpRightClick = [this](TObject* Sender) { ButtonUpClick(Sender); };
  FButtons->OnDownLeftClick = [this](TObject* Sender) { ButtonDownClick(Sender); };
  FControlStyle.Exclude(csSetCaption);
  SetWidth(47);
  TCustomEdit::SetAlignment(taRightJustify);
  // Gives the edit its first text once the buttons and handlers are in place.
  SetValue(0);
}

// Value is written only on success. Empty text, a lone "-" and infinite or undefined numbers all
// return false and leave it untouched.
bool TQnSpinEdit::ParseText(double& Value) const {
  const String t = Trim(FEditText);
  if (t.empty()) return false;
  double v = 0;
  if (!TryStrToFloat(t, v) || !std::isfinite(v)) return false;
  Value = v;
  return true;
}

String TQnSpinEdit::FormatValue(double x) const {
  if (x == 0) x = 0;  // no "-0"
  return Format("%.*f", int(FDecimals), x);
}

double TQnSpinEdit::LimitValue(double x) {
  // Equal bounds mean no range, so with both at 0 a value of 5 passes. FCheckRange makes the
  // bounds count even then, and the same 5 becomes 0.
  if (FMax != FMin || FCheckRange) {
    if (x < FMin) return FMin;
    if (x > FMax) return FMax;
  }
  return x;
}

double TQnSpinEdit::GetValue() {
  if (FEditText.empty()) {
    // A permitted blank reads as FBlankValue and the text stays empty.
    if (FAllowBlank) return FBlankValue;
    // Without blanks an empty edit takes the minimum, which then is what it shows.
    SetText(FloatToStr(FMin));
  }
  double v;
  return ParseText(v) ? v : FMin;
}

int32_t TQnSpinEdit::GetIntValue() {
  // Rounding is done in 64 bits and clamped afterwards, so 3000000000 reads as 2147483647 instead
  // of wrapping to a negative number.
  const int64_t r = Round64(GetValue());
  return int32_t(std::clamp<int64_t>(r, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

void TQnSpinEdit::SetValue(double x) {
  const bool placed = GetParent() != nullptr;
  // Selection and length are read before SetText replaces the text, as they are needed to put the
  // caret back. Lengths count characters, not bytes, like the caret position.
  const int32_t selLength = GetSelLength(), selStart = GetSelStart(), oldLength = Utf8Length(FEditText);
  const double y = LimitValue(x);
  SetText(FormatValue(y));
  // The caret is moved only if nothing was selected. It shifts by one when the length changes:
  // from "9" to "10" it goes from 1 to 2, and back to "9" from 2 to 1.
  if (placed && selLength == 0) {
    const int32_t newLength = Utf8Length(FEditText);
    if (newLength == oldLength) SetSelStart(selStart);
    else if (newLength > oldLength) SetSelStart(selStart + 1);
    else SetSelStart(std::max(selStart - 1, 0));
  }
}

bool TQnSpinEdit::DoChanging(double NewValue) {
  bool allow = true;
  // The handler sees the value before the limits apply: at 100 with a maximum of 100, a step of 1
  // offers 101. Without a handler the change is allowed.
  if (OnChanging) OnChanging(this, NewValue, allow);
  return allow;
}

void TQnSpinEdit::DoButtonClick(TSpinButtonType Button) {
  if (OnButtonClick) OnButtonClick(this, Button);
}

// Buttons, keys and wheel all step through here, so each of them beeps when read-only, can be
// refused by OnChanging and fires OnButtonClick. SetValue applies the limits.
void TQnSpinEdit::IncValue(double Amount) {
  if (GetReadOnly()) {
    MessageBeep(0);
    return;
  }
  // The value is read once, so what the handler approved is what gets set, even if the handler
  // changes the text.
  const double v = GetValue();
  if (!DoChanging(v + Amount)) return;
  SetValue(v + Amount);
  DoButtonClick(sbUp);
}

void TQnSpinEdit::DecValue(double Amount) {
  if (GetReadOnly()) {
    MessageBeep(0);
    return;
  }
  const double v = GetValue();
  if (!DoChanging(v - Amount)) return;
  SetValue(v - Amount);
  DoButtonClick(sbDown);
}

void TQnSpinEdit::ButtonUpClick(TObject*) { IncValue(FIncrement); }
void TQnSpinEdit::ButtonDownClick(TObject*) { DecValue(FIncrement); }

TQnControlButton* TQnSpinEdit::GetButton(TSpinButtonType Button) {
  return Button == sbUp ? FButtons->GetUpRightButton() : FButtons->GetDownLeftButton();
}

void TQnSpinEdit::SetMin(double v) {
  if (FMin == v) return;
  FMin = v;
  // The bounds never stay crossed: with a maximum of 10, a new minimum of 20 moves both to 20.
  if (v > FMax) FMax = FMin;
  // Setting the value to itself puts the text through the new limits and writes it again.
  SetValue(GetValue());
  Invalidate();
}

void TQnSpinEdit::SetMax(double v) {
  if (FMax == v) return;
  FMax = v;
  // The mirror of SetMin: with a minimum of 5, a new maximum of 3 moves both to 3.
  if (!(v >= FMin)) FMin = FMax;
  SetValue(GetValue());
  Invalidate();
}

void TQnSpinEdit::SetDecimals(uint8_t v) {
  if (FDecimals == v) return;
  FDecimals = v;
  // The text is what holds the value, so fewer decimals lose digits for good: 2.56 becomes 2.6 at
  // one decimal, and raising the count later shows 2.60.
  SetValue(GetValue());
}

void TQnSpinEdit::SetCheckRange(bool v) {
  if (FCheckRange == v) return;
  FCheckRange = v;
  SetValue(GetValue());
}

void TQnSpinEdit::SetIntegersOnly(bool v) {
  if (FIntegersOnly == v) return;
  FIntegersOnly = v;
  if (v) {
    // Decimals go to 0 before the value is written, so the text comes out without a fraction.
    // Switching the mode off does not bring the old count back.
    FDecimals = 0;
    SetValue(double(Round64(GetValue())));
  }
}

void TQnSpinEdit::SetButtonWidth(int32_t v) {
  v = std::max(v, 0);
  if (FButtonWidth == v) return;
  FButtonWidth = v;
  // FButtonWidth is the width of one button, and a horizontal pair has two next to each other.
  FButtons->SetWidth(GetOrientation() == orVertical ? v : 2 * v);
  PositionButtons();
  Invalidate();
}

void TQnSpinEdit::SetOrientation(TOrientation v) {
  // This halves or doubles the pair's width, so the placing has to come after it.
  FButtons->SetOrientation(v);
  PositionButtons();
  Invalidate();
}

void TQnSpinEdit::SetFlatButtons(bool v) {
  TQnCustomEdit::SetFlatButtons(v);
  FButtons->SetFlat(v);
  // Flat buttons take their colour from the hot and focus state from now on, not
  // only from its next change: else a pair never hovered nor focused would keep
  // the face it had before, unlike a pair that was and is idle again.
  ColourFlatButtons(FOverControl || FInControl);
  PositionButtons();
}

void TQnSpinEdit::SetFrameStyle(TFrameStyle v) {
  TQnCustomEdit::SetFrameStyle(v);
  PositionButtons();
}

void TQnSpinEdit::ReadOnlyChanged() {
  TQnCustomEdit::ReadOnlyChanged();
  // A read-only edit hides its buttons, and the placing below ends in UpdateMargins, which gives
  // their room back to the text.
  FButtons->SetVisible(!GetReadOnly());
  PositionButtons();
}

TRect TQnSpinEdit::GetTextRect() {
  TRect r = TQnCustomEdit::GetTextRect();
  if (!GetReadOnly()) r.Right -= FButtons->GetWidth() + 2;
  return r;
}

void TQnSpinEdit::UpdateHotState(bool Over, bool Value) {
  TQnCustomEdit::UpdateHotState(Over, Value);
  ColourFlatButtons(Value);
}

void TQnSpinEdit::ColourFlatButtons(bool Hot) {
  if (!FFlatButtons) return;
  // Focus counts as hot, so the buttons of the focused edit stay raised or coloured when the mouse
  // leaves.
  const bool hot = Hot || Focused();
  if (ThemeServices()->GetThemesEnabled()) {
    // With themes the hot state shows as a raised button; without them it shows as a colour.
    FButtons->SetFlat(!hot);
    FButtons->SetButtonColor(GetColor());
  } else {
    FButtons->SetButtonColor(hot ? FFlatButtonColor : GetColor());
  }
}

void TQnSpinEdit::PositionButtons() {
  if (GetComponentState().Contains(TComponentStateItem::csLoading) || !FButtons) return;
  const int32_t h = QnFontMinHeight(GetFont());
  // The edit is never lower than its font needs. The pass ends here and leaves placing to the one
  // WMSize starts for the new height.
  if (GetHeight() < h) {
    SetHeight(h);
    return;
  }
  // The offsets depend on the frame. For an edit 100 wide and a pair 17 wide, the left edge is 80
  // with themes, 79 with the classic frame and 82 without a frame.
  const int32_t bw = FButtons->GetWidth(), w = GetWidth(), ht = GetHeight();
  if (UseRightToLeftAlignment()) FButtons->SetBounds(0, 0, bw, ht - 3);
  else if (FFrameVisible || GetCtl3D()) {
    if (ThemeServices()->GetThemesEnabled()) FButtons->SetBounds(w - bw - 3, -1, bw, ht - 1);
    else FButtons->SetBounds(w - bw - 4, 0, bw, ht - 3);
  } else {
    FButtons->SetBounds(w - bw - 1, 1, bw, ht - 3);
  }
  // The margins depend on the pair's width, so they follow the placing.
  UpdateMargins();
}

void TQnSpinEdit::UpdateMargins() {
  if (GetReadOnly()) {
    SetMargins(0, 0);
    return;
  }
  if (GetComponentState().Contains(TComponentStateItem::csLoading)) return;
  // Text keeps clear of the buttons and a gap of 2, so a pair 17 wide reserves 19 on its side, the
  // left one for right-to-left.
  const int32_t room = FButtons->GetWidth() + 2;
  if (UseRightToLeftAlignment()) SetMargins(room, 0);
  else SetMargins(0, room);
}

void TQnSpinEdit::CreateParams(TCreateParams& Params) {
  TQnCustomEdit::CreateParams(Params);
  // The buttons are a child window; this style keeps the edit's own painting from drawing over
  // them.
  Params.Style |= WS_CLIPCHILDREN;
}

void TQnSpinEdit::CreateWnd() {
  TQnCustomEdit::CreateWnd();
  // Margins belong to the window, so each newly created window needs them again.
  UpdateMargins();
}

void TQnSpinEdit::Loaded() {
  TQnCustomEdit::Loaded();
  PositionButtons();
}

bool TQnSpinEdit::IsValidChar(char Ch) {
  const bool digitOrSign = Ch == '+' || Ch == '-' || (Ch >= '0' && Ch <= '9');
  const bool separator = Ch == '.' && !FIntegersOnly;
  // Control characters such as Backspace pass, but Enter does not.
  bool valid = digitOrSign || separator || (uint8_t(Ch) < 32 && Ch != '\r');
  const String text = FEditText;
  const bool wholeSelected = GetSelLength() > 0 && GetSelLength() == Utf8Length(text);
  // A second point is accepted only if the selection about to be replaced holds the first one.
  if (valid && Ch == '.') valid = text.find('.') == String::npos || GetSelText().find('.') != String::npos;
  // A sign must come first and be the only one, unless the whole text is selected: in "-5" a typed
  // "+" is refused until everything is selected.
  if (valid && (Ch == '+' || Ch == '-'))
    valid = (GetSelStart() == 0 && text.find_first_of("+-") == String::npos) || wholeSelected;
  // Without key editing, printable characters and Backspace (8) are refused while other control
  // characters still pass. Paste and cut are stopped in Dispatch.
  if (!FAllowKeyEdit && (uint8_t(Ch) >= 32 || Ch == 8)) valid = false;
  return valid;
}

void TQnSpinEdit::KeyPress(char& Key) {
  if (!IsValidChar(Key)) {
    Key = 0;
    MessageBeep(0);
    return;
  }
  TQnCustomEdit::KeyPress(Key);
}

void TQnSpinEdit::KeyDown(uint16_t& Key, TShiftState Shift) {
  // The base runs first, so a key handler can change or clear Key before it is acted on here.
  TQnCustomEdit::KeyDown(Key, Shift);
  switch (Key) {
    case VK_DELETE:
      // Delete arrives as a key and not as a character, so IsValidChar never sees it.
      if (!FAllowKeyEdit) {
        Key = 0;
        MessageBeep(0);
      }
      break;
    case VK_PRIOR: IncValue(FPageSize); Key = 0; break;
    case VK_NEXT: DecValue(FPageSize); Key = 0; break;
    // Key is cleared so that the edit does not also move its caret.
    case VK_UP: IncValue(FIncrement); Key = 0; break;
    case VK_DOWN: DecValue(FIncrement); Key = 0; break;
    default: break;
  }
}

bool TQnSpinEdit::DoMouseWheel(TShiftState Shift, int32_t WheelDelta, TPoint MousePos) {
  (void)MousePos;
  // Ctrl turns a wheel step into a page step. Only the sign of WheelDelta counts, so a fast turn
  // reported as 240 is still one step.
  const double step = Shift.Contains(ssCtrl) ? FPageSize : FIncrement;
  if (WheelDelta > 0) IncValue(step);
  else if (WheelDelta < 0) DecValue(step);
  return true;
}

void TQnSpinEdit::DoEnter() {
  TQnCustomEdit::DoEnter();
  UpdateMargins();
  // A negative key state means the left button is down. Entering by mouse keeps the caret where
  // the click puts it.
  if (GetAutoSelect() && GetKeyState(VK_LBUTTON) >= 0) SelectAll();
}

void TQnSpinEdit::DoExit() {
  TQnCustomEdit::DoExit();
  UpdateMargins();
  if (FAllowBlank && FEditText.empty()) return;
  // Leaving tidies what was typed: with two decimals "7.5" becomes "7.50", and a number outside
  // the range moves to the nearest bound.
  SetValue(GetValue());
}

void TQnSpinEdit::Dispatch(TMessage& M) {
  // A context menu can also send these messages without any key press, so the key handlers alone
  // would not catch them.
  if ((M.Msg == WM_PASTE || M.Msg == WM_CUT) && (!FAllowKeyEdit || GetReadOnly())) return;
  TQnCustomEdit::Dispatch(M);
}

void TQnSpinEdit::WMSize(TMessage& M) {
  TQnCustomEdit::WMSize(M);
  PositionButtons();
}

void TQnSpinEdit::CMEnabledChanged(TMessage& M) {
  TQnCustomEdit::CMEnabledChanged(M);
  UpdateMargins();
  FButtons->SetEnabled(GetEnabled());
  if (FFlatButtons) FButtons->SetButtonColor(GetColor());
}

void TQnSpinEdit::CMFontChanged(TMessage& M) {
  TQnCustomEdit::CMFontChanged(M);
  // Without a window there are no margins to set; CreateWnd does it later.
  if (HandleAllocated()) UpdateMargins();
  FButtons->SetEnabled(GetEnabled());
}

void TQnSpinEdit::CMColorChanged(TMessage& M) {
  TQnCustomEdit::CMColorChanged(M);
  if (FButtons) FButtons->SetButtonColor(GetColor());
}

bool TQnSpinEdit::ReadLegacyProperty(const String& Name, TReader& Reader) {
  if (Name == "FlatButtonParentColor") {
    // The stored value is read and dropped, which leaves the reader at the next property.
    TQnOldPropReader::SkipBooleanValue(Reader);
    return true;
  }
  return TQnCustomEdit::ReadLegacyProperty(Name, Reader);
}
