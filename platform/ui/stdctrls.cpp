// Labels, push buttons, check boxes, edits and group boxes in the classic look.
#include "stdctrls.h"

#include <algorithm>

#include "caret.h"
#include "clipbrd.h"
#include "gdi.h"
#include "sysutils.h"

// Each round steps over one lead byte and then its continuation bytes (10xxxxxx), so in
// well-formed UTF-8 the result lies on a character boundary. For "aéb" (four bytes, é taking two)
// Index 2 gives 3. An Index of zero or less gives 0, and one past the end gives S.size().
size_t Utf8Offset(const String& S, int32_t Index) {
  size_t i = 0;
  for (int32_t n = 0; n < Index && i < S.size(); ++n) {
    ++i;
    while (i < S.size() && (static_cast<uint8_t>(S[i]) & 0xC0) == 0x80) ++i;
  }
  return i;
}

// Counts the bytes that are not continuation bytes, so "aéb" gives 3 although it has four bytes.
int32_t Utf8Length(const String& S) {
  int32_t n = 0;
  for (char c : S)
    if ((static_cast<uint8_t>(c) & 0xC0) != 0x80) ++n;
  return n;
}

namespace {

// Draws a caption with the framework's disabled look (an embossed grey) when needed.
void DrawCaption(HDC DC, const String& Text, TRect R, UINT Flags, bool Enabled, COLORREF Color) {
  SetBkMode(DC, TRANSPARENT);
  if (!Enabled) {
    // The light copy goes one pixel down and to the right first, and the grey copy is then drawn
    // over it at the true place; the reverse order would let the highlight cover the text. R is
    // the function's own copy, so the shifts don't reach the caller.
    OffsetRect(R, 1, 1);
    SetTextColor(DC, GetSysColor(COLOR_BTNHIGHLIGHT));
    DrawText(DC, Text, -1, &R, Flags);
    OffsetRect(R, -1, -1);
    SetTextColor(DC, GetSysColor(COLOR_BTNSHADOW));
    DrawText(DC, Text, -1, &R, Flags);
    return;
  }
  SetTextColor(DC, Color);
  DrawText(DC, Text, -1, &R, Flags);
}

}  // namespace

// ---------------------------------------------------------------------------
// TCustomLabel

TCustomLabel::TCustomLabel(TComponent* AOwner) : TGraphicControl(AOwner) {
  FControlStyle = FControlStyle | TControlStyle{csReplicatable};
  FWidth = 65;
  FHeight = 17;
}

void TCustomLabel::SetAlignment(TAlignment v) {
  if (FAlignment == v) return;
  FAlignment = v;
  Invalidate();
}

void TCustomLabel::SetLayout(TTextLayout v) {
  if (FLayout == v) return;
  FLayout = v;
  Invalidate();
}

// Switching it on resizes the label at once; switching it off leaves the current size, because
// AdjustBounds then returns early.
void TCustomLabel::SetAutoSize(bool v) {
  if (FAutoSize == v) return;
  FAutoSize = v;
  AdjustBounds();
}

void TCustomLabel::SetWordWrap(bool v) {
  if (FWordWrap == v) return;
  FWordWrap = v;
  AdjustBounds();
  Invalidate();
}

void TCustomLabel::SetTransparent(bool v) {
  // Transparency has no field of its own: it is the absence of csOpaque in the control style,
  // which is what GetTransparent reads.
  if (GetTransparent() == v) return;
  if (v) FControlStyle.Exclude(csOpaque);
  else FControlStyle.Include(csOpaque);
  Invalidate();
}

void TCustomLabel::SetShowAccelChar(bool v) {
  if (FShowAccelChar == v) return;
  FShowAccelChar = v;
  Invalidate();
}

void TCustomLabel::DoDrawText(TRect& R, UINT Flags) {
  String text = GetLabelText();
  // An empty caption, or a lone "&" taken as an accelerator prefix, has nothing visible to
  // measure. The added space gives an auto-sized label a real extent; it is added for measuring
  // only and is not drawn.
  if ((Flags & DT_CALCRECT) && (text.empty() || (FShowAccelChar && text.size() == 1 && text[0] == '&'))) text += " ";
  if (!FShowAccelChar) Flags |= DT_NOPREFIX;
  HDC dc = FCanvas->GetHandle();
  SelectObject(dc, reinterpret_cast<HGDIOBJ>(FCanvas->GetFont()->GetHandle()));
  // Measuring writes the needed size back into R and ends here, so callers that still need their
  // rectangle must pass a copy.
  if (Flags & DT_CALCRECT) {
    DrawText(dc, text, -1, &R, Flags);
    return;
  }
  DrawCaption(dc, text, R, Flags, FEnabled, ColorToRGB(FFont->GetColor()));
}

void TCustomLabel::Paint() {
  TCanvas* c = FCanvas.get();
  TRect r = GetClientRect();
  if (!GetTransparent()) {
    c->GetBrush()->SetColor(FColor);
    c->GetBrush()->SetStyle(TBrushStyle::bsSolid);
    c->FillRect(r);
  }
  c->GetBrush()->SetStyle(TBrushStyle::bsClear);
  UINT flags = DT_EXPANDTABS | (FWordWrap ? DT_WORDBREAK : 0);
  flags |= FAlignment == taRightJustify ? DT_RIGHT : FAlignment == taCenter ? DT_CENTER : DT_LEFT;
  // DrawText places the text at the top, so the other layouts measure it first and shift the
  // rectangle. With a client height of 40 and text 16 high, tlBottom moves it down 24 pixels and
  // tlCenter 12. The measuring works on a copy because DT_CALCRECT overwrites the rectangle.
  if (FLayout != tlTop) {
    TRect calc = r;
    DoDrawText(calc, flags | DT_CALCRECT);
    int32_t dy = FLayout == tlBottom ? r.Height() - calc.Height() : (r.Height() - calc.Height()) / 2;
    OffsetRect(r, 0, dy);
  }
  DoDrawText(r, flags);
}

// Fits the bounds to the text, except with AutoSize off or while the component is loading. This
// can run outside painting, so the canvas is lent a memory DC for the measuring and has it taken
// away again before the DC is deleted; otherwise the canvas would keep a dead handle.
void TCustomLabel::AdjustBounds() {
  if (!FAutoSize || FComponentState.Contains(TComponentStateItem::csLoading)) return;
  HDC dc = CreateCompatibleDC(nullptr);
  FCanvas->SetHandle(dc);
  TRect r = GetClientRect();
  // Without word wrap the width must not limit the measurement, so the rectangle is made very wide
  // first. With wrapping the current client width decides where lines break.
  if (!FWordWrap) r.Right = r.Left + 0x7FFF;
  DoDrawText(r, DT_EXPANDTABS | DT_CALCRECT | (FWordWrap ? DT_WORDBREAK : 0));
  FCanvas->SetHandle(nullptr);
  DeleteDC(dc);
  int32_t x = FLeft;
  // A right-justified label keeps its right edge in place while its width changes: at left 100 and
  // width 65, a new width of 40 moves the left edge to 125, and the right edge stays at 165.
  if (FAlignment == taRightJustify) x = FLeft + FWidth - r.Right;
  SetBounds(x, FTop, r.Right, r.Bottom);
}

void TCustomLabel::CMTextChanged(TMessage&) {
  // AdjustBounds does nothing with AutoSize off, so the new text needs its own repaint request.
  Invalidate();
  AdjustBounds();
}

void TCustomLabel::CMFontChanged(TMessage& M) {
  TGraphicControl::CMFontChanged(M);
  AdjustBounds();
}

void TCustomLabel::Dispatch(TMessage& M) {
  // Accelerator characters end here whether or not they match, and the base class doesn't see
  // them. Result becomes 1 only when the focus is really handed to FFocusControl.
  if (M.Msg == CM_DIALOGCHAR) {
    if (FFocusControl && FEnabled && FShowAccelChar && IsAccel(static_cast<uint32_t>(M.WParam), GetText()) &&
        FFocusControl->CanFocus()) {
      FFocusControl->SetFocus();
      M.Result = 1;
    }
    return;
  }
  TGraphicControl::Dispatch(M);
}

void TCustomLabel::Notification(TComponent* AComponent, TOperation Operation) {
  TGraphicControl::Notification(AComponent, Operation);
  // FFocusControl is a plain pointer that the label doesn't own; it must be dropped when that
  // control goes away, or the next accelerator would use a destroyed object.
  if (Operation == TOperation::opRemove && AComponent == FFocusControl) FFocusControl = nullptr;
}

// ---------------------------------------------------------------------------
// TButtonControl and TButton

TButtonControl::TButtonControl(TComponent* AOwner) : TCustomControl(AOwner) {
  FTabStop = true;
  FParentColor = false;
  FColor = clBtnFace;
}

void TButtonControl::DrawFocus(TCanvas* C, TRect R) {
  C->GetBrush()->SetStyle(TBrushStyle::bsSolid);
  // The callers have just drawn a caption on the same DC, so its colours are set afresh before the
  // focus rectangle is drawn.
  SetTextColor(C->GetHandle(), 0);
  SetBkColor(C->GetHandle(), 0xFFFFFF);
  C->DrawFocusRect(R);
}

TButton::TButton(TComponent* AOwner) : TButtonControl(AOwner) {
  FWidth = 75;
  FHeight = 25;
  FControlStyle = TControlStyle{csSetCaption, csDoubleClicks, csOpaque, csCaptureMouse, csClickEvents};
}

void TButton::SetDefault(bool v) {
  FDefault = v;
  TCustomForm* f = GetParentForm(this);
  // Once the window exists, whether this button is active also depends on which control has the
  // focus. The form is therefore sent a focus change with its present active control, and FActive
  // is left to CMFocusChanged. Without a window or a form the flag simply follows FDefault.
  if (FHandle && f) f->Perform(CM_FOCUSCHANGED, 0, reinterpret_cast<LPARAM>(f->GetActiveControl()));
  else FActive = v;
  Invalidate();
}

void TButton::CreateWnd() {
  TButtonControl::CreateWnd();
  // A newly created window starts from FDefault, dropping what an earlier focus change left in
  // FActive.
  FActive = FDefault;
}

void TButton::Click() {
  TCustomForm* f = GetParentForm(this);
  // The modal result is set before the inherited Click, so code run by that click finds it in
  // place and can still replace it.
  if (f) f->SetModalResult(FModalResult);
  TButtonControl::Click();
}

void TButton::Paint() {
  TCanvas* c = FCanvas.get();
  HDC dc = c->GetHandle();
  TRect r = GetClientRect();
  c->GetBrush()->SetColor(FColor);
  c->GetBrush()->SetStyle(TBrushStyle::bsSolid);
  c->FillRect(r);
  bool down = FPressed || FSpaceDown;
  // The extra black-frame line takes one pixel on each side, and r shrinks with it so that the
  // edge, the caption and the focus rectangle all stay inside.
  if (FActive || Focused()) {
    FrameRect(dc, &r, GetSysColorBrush(COLOR_WINDOWFRAME));
    InflateRect(r, -1, -1);
  }
  if (down) {
    FrameRect(dc, &r, GetSysColorBrush(COLOR_BTNSHADOW));
  } else {
    TRect e = r;
    DrawEdge(dc, &e, EDGE_RAISED, BF_RECT);
  }
  TRect t = r;
  // The caption moves one pixel down and right with the pressed look; the focus rectangle is taken
  // from r and stays put.
  if (down) OffsetRect(t, 1, 1);
  SelectObject(dc, reinterpret_cast<HGDIOBJ>(c->GetFont()->GetHandle()));
  DrawCaption(dc, GetText(), t, DT_CENTER | DT_VCENTER | DT_SINGLELINE, FEnabled, ColorToRGB(FFont->GetColor()));
  if (Focused()) {
    TRect f = r;
    InflateRect(f, -3, -3);
    DrawFocus(c, f);
  }
}

void TButton::MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  if (Button == mbLeft && FEnabled) {
    if (CanFocus() && !Focused()) SetFocus();
    FPressed = true;
    Repaint();
  }
  TButtonControl::MouseDown(Button, Shift, X, Y);
}

void TButton::MouseMove(TShiftState Shift, int32_t X, int32_t Y) {
  // While the mouse is held after a press, the pressed look follows the pointer: dragging off the
  // button raises it and dragging back lowers it again. It repaints only when the pointer crosses
  // the edge.
  if (GetMouseCapture() && FControlState.Contains(csClicked)) {
    bool inside = PtInRect(GetClientRect(), Point(X, Y));
    if (inside != FPressed) {
      FPressed = inside;
      Repaint();
    }
  }
  TButtonControl::MouseMove(Shift, X, Y);
}

void TButton::MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  // This only ends the pressed look. Unlike KeyUp it calls no Click itself and leaves the mouse
  // message to the base class.
  if (Button == mbLeft && FPressed) {
    FPressed = false;
    Repaint();
  }
  TButtonControl::MouseUp(Button, Shift, X, Y);
}

void TButton::KeyDown(uint16_t& Key, TShiftState Shift) {
  if (Key == VK_SPACE && Shift.Empty()) {
    FSpaceDown = true;
    Repaint();
  }
  TButtonControl::KeyDown(Key, Shift);
}

void TButton::KeyUp(uint16_t& Key, TShiftState Shift) {
  // FSpaceDown makes sure that a Space release counts only if the press came to this button too.
  // The flag is cleared and the button redrawn before Click, so the click's code runs with the
  // button already up.
  if (Key == VK_SPACE && FSpaceDown) {
    FSpaceDown = false;
    Repaint();
    Click();
  }
  TButtonControl::KeyUp(Key, Shift);
}

void TButton::Dispatch(TMessage& M) {
  switch (M.Msg) {
    case WM_LBUTTONDBLCLK:
      // A push button takes a double click as a second press.
      M.Msg = WM_LBUTTONDOWN;
      TButtonControl::Dispatch(M);
      return;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      TButtonControl::Dispatch(M);
      // Paint asks Focused() for the frame and the focus rectangle, so a focus change needs a
      // repaint even when FActive stays the same.
      Invalidate();
      return;
    case CM_ENABLEDCHANGED:
    case CM_TEXTCHANGED:
      TButtonControl::Dispatch(M);
      Invalidate();
      return;
    default:
      TButtonControl::Dispatch(M);
  }
}

void TButton::CMDialogKey(TMessage& M) {
  // Enter presses the button that is active at the moment, Escape the one marked as cancel, and
  // neither works with a modifier key held or when the button cannot take the focus. Result 1
  // reports the key as used.
  bool enter = M.WParam == VK_RETURN && FActive;
  bool escape = M.WParam == VK_ESCAPE && FCancel;
  if ((enter || escape) && KeyDataToShiftState(M.LParam).Empty() && CanFocus()) {
    Click();
    M.Result = 1;
    return;
  }
  TButtonControl::CMDialogKey(M);
}

void TButton::CMDialogChar(TMessage& M) {
  if (IsAccel(static_cast<uint32_t>(M.WParam), GetText()) && CanFocus()) {
    Click();
    M.Result = 1;
    return;
  }
  TButtonControl::CMDialogChar(M);
}

void TButton::CMFocusChanged(TMessage& M) {
  TControl* sender = reinterpret_cast<TControl*>(M.LParam);
  // LParam carries the control that now has the focus. If that is a TButton, only that button is
  // active; otherwise the default one is. With OK as default, focusing Cancel makes OK inactive,
  // and moving on to an edit makes it active again. A check box is not a TButton, so it leaves the
  // default in force, as does a null sender.
  bool active = dynamic_cast<TButton*>(sender) ? sender == this : FDefault;
  if (active != FActive) {
    FActive = active;
    Invalidate();
  }
  TButtonControl::CMFocusChanged(M);
}

// ---------------------------------------------------------------------------
// TCustomCheckBox

TCustomCheckBox::TCustomCheckBox(TComponent* AOwner) : TButtonControl(AOwner) {
  FWidth = 97;
  FHeight = 17;
  FControlStyle = TControlStyle{csSetCaption, csDoubleClicks, csClickEvents, csCaptureMouse};
}

// Click is raised by the change of state, so setting the state from code fires it just as the user
// does, unless FClicksDisabled is set. Setting the present state again does nothing and fires
// nothing.
void TCustomCheckBox::SetState(TCheckBoxState v) {
  if (FState == v) return;
  FState = v;
  Invalidate();
  if (!FClicksDisabled) Click();
}

void TCustomCheckBox::SetAlignment(TAlignment v) {
  if (FAlignment == v) return;
  FAlignment = v;
  Invalidate();
}

// With FAllowGrayed the cycle is unchecked, grayed, checked, unchecked; without it the box
// alternates between unchecked and checked. A box that is grayed anyway still goes on to checked.
void TCustomCheckBox::Toggle() {
  switch (FState) {
    case cbUnchecked: SetState(FAllowGrayed ? cbGrayed : cbChecked); break;
    case cbChecked: SetState(cbUnchecked); break;
    case cbGrayed: SetState(cbChecked); break;
  }
}

// Must not toggle: SetState calls Click, so changing the state here would start the cycle again.
void TCustomCheckBox::Click() { TButtonControl::Click(); }

void TCustomCheckBox::MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  if (Button == mbLeft && CanFocus() && !Focused()) SetFocus();
  TButtonControl::MouseDown(Button, Shift, X, Y);
}

void TCustomCheckBox::Dispatch(TMessage& M) {
  // The release is handled here in full and not passed on, because Toggle already raises the click
  // through SetState. The clicked flag and the capture are given up before Toggle, so code run by
  // the click doesn't find the mouse still held. A release outside the box toggles nothing but
  // still reaches MouseUp.
  if (M.Msg == WM_LBUTTONUP && FControlState.Contains(csClicked)) {
    // The click toggles the state; the state change fires OnClick.
    FControlState.Exclude(csClicked);
    if (GetMouseCapture()) SetMouseCapture(false);
    if (PtInRect(GetClientRect(), PointFromLParam(M.LParam))) Toggle();
    MouseUp(mbLeft, KeysToShiftState(static_cast<uint32_t>(M.WParam)), GET_X_LPARAM(M.LParam), GET_Y_LPARAM(M.LParam));
    return;
  }
  if (M.Msg == WM_GETDLGCODE) {
    M.Result = DLGC_BUTTON;
    return;
  }
  if (M.Msg == WM_SETFOCUS || M.Msg == WM_KILLFOCUS || M.Msg == CM_ENABLEDCHANGED || M.Msg == CM_TEXTCHANGED) {
    TButtonControl::Dispatch(M);
    Invalidate();
    return;
  }
  TButtonControl::Dispatch(M);
}

void TCustomCheckBox::KeyUp(uint16_t& Key, TShiftState Shift) {
  if (Key == VK_SPACE) Toggle();
  TButtonControl::KeyUp(Key, Shift);
}

void TCustomCheckBox::CMDialogChar(TMessage& M) {
  if (IsAccel(static_cast<uint32_t>(M.WParam), GetText()) && CanFocus()) {
    SetFocus();
    // The focus may not have arrived after SetFocus, so the state changes only if it did. The
    // character counts as used either way.
    if (Focused()) Toggle();
    M.Result = 1;
    return;
  }
  TButtonControl::CMDialogChar(M);
}

void TCustomCheckBox::Paint() {
  TCanvas* c = FCanvas.get();
  HDC dc = c->GetHandle();
  TRect r = GetClientRect();
  c->GetBrush()->SetColor(FColor);
  c->GetBrush()->SetStyle(TBrushStyle::bsSolid);
  c->FillRect(r);
  // The alignment names the side of the caption: taLeftJustify puts the text at the left and the
  // box at the right edge.
  bool rtl = FAlignment == taLeftJustify;
  // Centres the 13-pixel box; at the default height of 17 it starts at y 2.
  int32_t top = (r.Height() - 13) / 2;
  TRect box = rtl ? Bounds(r.Right - 13, top, 13, 13) : Bounds(0, top, 13, 13);
  TRect e = box;
  HBRUSH face = GetSysColorBrush(FEnabled && FState != cbGrayed ? COLOR_WINDOW : COLOR_BTNFACE);
  FillRect(dc, &e, face);
  DrawEdge(dc, &e, EDGE_SUNKEN, BF_RECT);
  if (FState != cbUnchecked) {
    // The check mark: a seven-pixel tick three pixels thick.
    HBRUSH mark = GetSysColorBrush(FEnabled && FState == cbChecked ? COLOR_WINDOWTEXT : COLOR_BTNSHADOW);
    int32_t x0 = box.Left + 3, y0 = box.Top + 5;
    for (int32_t i = 0; i < 7; ++i) {
      // Gives the columns the offsets 0, 1, 2, 3, 2, 1, 0 from y0: down to the fourth column, then
      // up again.
      int32_t y = i < 3 ? y0 + i : y0 + 4 - i + 2;
      TRect px = Rect(x0 + i, y, x0 + i + 1, y + 3);
      FillRect(dc, &px, mark);
    }
  }
  TRect t = rtl ? Rect(0, 0, box.Left - 4, r.Bottom) : Rect(box.Right + 4, 0, r.Right, r.Bottom);
  SelectObject(dc, reinterpret_cast<HGDIOBJ>(c->GetFont()->GetHandle()));
  UINT flags = DT_SINGLELINE | DT_VCENTER | (rtl ? DT_RIGHT : DT_LEFT);
  DrawCaption(dc, GetText(), t, flags, FEnabled, ColorToRGB(FFont->GetColor()));
  if (Focused()) {
    // Measures on a copy, since DT_CALCRECT would overwrite t, so that the focus rectangle fits
    // the text and not the whole caption area.
    TRect calc = t;
    DrawText(dc, GetText(), -1, &calc, flags | DT_CALCRECT);
    TRect f = Rect(t.Left - 1, (r.Height() - calc.Height()) / 2 - 1, t.Left + calc.Width() + 1,
                   (r.Height() + calc.Height()) / 2 + 1);
    DrawFocus(c, f);
  }
}

// ---------------------------------------------------------------------------
// TCustomEdit

TCustomEdit::TCustomEdit(TComponent* AOwner) : TWinControl(AOwner) {
  FWidth = 121;
  FHeight = 21;
  FTabStop = true;
  FParentColor = false;
  FColor = clWindow;
  FCursor = crIBeam;
  FControlStyle = TControlStyle{csClickEvents, csSetCaption, csDoubleClicks, csCaptureMouse};
}

TCustomEdit::~TCustomEdit() = default;

void TCustomEdit::CreateParams(TCreateParams& P) {
  TWinControl::CreateParams(P);
  if (FBorderStyle == bsSingle) {
    if (FCtl3D) P.ExStyle |= WS_EX_CLIENTEDGE;
    else P.Style |= WS_BORDER;
  }
}

void TCustomEdit::SetBorderStyle(TBorderStyle v) {
  if (FBorderStyle == v) return;
  FBorderStyle = v;
  // CreateParams turns the border into window styles, which are read when the window is made, so a
  // change needs a new window.
  RecreateWnd();
}

void TCustomEdit::SetReadOnly(bool v) {
  if (FReadOnly == v) return;
  FReadOnly = v;
  Invalidate();
}

void TCustomEdit::SetAlignment(TAlignment v) {
  if (FAlignment == v) return;
  FAlignment = v;
  Invalidate();
}

void TCustomEdit::SetMargins(int32_t Left, int32_t Right) {
  FLeftMargin = std::max(0, Left);
  FRightMargin = std::max(0, Right);
  Invalidate();
}

// Takes text set from outside. The caret is pulled back into the new text (caret 5 with "ab"
// becomes 2), and the selection and the undo step are dropped because they belong to the old
// content. FMaxLength is not applied here; ReplaceSelection does that.
void TCustomEdit::SetTextStorage(const String& v) {
  FEditText = v;
  // FEditText and FText must hold the same text, so each place that changes one also sets the
  // other.
  FText = v;
  int32_t len = Utf8Length(v);
  FSelStart = std::min(FSelStart, len);
  FSelLength = 0;
  FAnchor = FSelStart;
  FHasUndo = false;
}

void TCustomEdit::CMTextChanged(TMessage& M) {
  TWinControl::CMTextChanged(M);
  // Text set by the program counts as unmodified, while ReplaceSelection and Undo set the flag. It
  // is cleared before Change so that an OnChange handler sees the right value.
  FModified = false;
  Change();
}

void TCustomEdit::CMFontChanged(TMessage& M) {
  TWinControl::CMFontChanged(M);
  Invalidate();
}

void TCustomEdit::Change() {
  if (OnChange) OnChange(this);
}

void TCustomEdit::SetSelStart(int32_t v) {
  int32_t len = Utf8Length(FEditText);
  FSelStart = std::clamp(v, 0, len);
  // Setting the start drops the selection, so callers must set the start first and the length
  // after it.
  FSelLength = 0;
  FAnchor = FSelStart;
  Invalidate();
}

void TCustomEdit::SetSelLength(int32_t v) {
  int32_t len = Utf8Length(FEditText);
  // Limits the selection to the end of the text: with five characters and the start at 3, a length
  // of 10 becomes 2.
  FSelLength = std::clamp(v, 0, len - FSelStart);
  Invalidate();
}

String TCustomEdit::GetSelText() {
  // The selection is counted in characters but substr works in bytes, so both ends are converted.
  size_t a = Utf8Offset(FEditText, FSelStart), b = Utf8Offset(FEditText, FSelStart + FSelLength);
  return FEditText.substr(a, b - a);
}

void TCustomEdit::SetSelText(const String& v) { ReplaceSelection(v); }

void TCustomEdit::SelectAll() {
  FSelStart = 0;
  FAnchor = 0;
  FSelLength = Utf8Length(FEditText);
  Invalidate();
}

void TCustomEdit::ClearSelection() {
  if (FSelLength > 0) ReplaceSelection(String());
}

void TCustomEdit::CopyToClipboard() {
  if (FSelLength > 0) Clipboard()->SetAsText(GetSelText());
}

void TCustomEdit::CutToClipboard() {
  if (FReadOnly) return;
  // The copy must come first, since ClearSelection removes the text that GetSelText reads.
  CopyToClipboard();
  ClearSelection();
}

void TCustomEdit::PasteFromClipboard() {
  if (FReadOnly) return;
  String s = Clipboard()->GetAsText();
  // A single-line edit takes the text up to the first line break.
  size_t nl = s.find_first_of("\r\n");
  if (nl != String::npos) s.resize(nl);
  ReplaceSelection(s);
}

// Swaps the text and caret with the saved ones and keeps the swapped-out state as the new undo
// step, so a second Undo brings the change back. There is just this one level.
void TCustomEdit::Undo() {
  if (!FHasUndo) return;
  String cur = FEditText;
  int32_t sel = FSelStart;
  FEditText = FUndoText;
  FText = FEditText;
  FSelStart = std::min(FUndoSel, Utf8Length(FEditText));
  FSelLength = 0;
  FAnchor = FSelStart;
  FUndoText = cur;
  FUndoSel = sel;
  FModified = true;
  Invalidate();
  Change();
}

// Typing, pasting and deleting all end up here, which keeps the undo step, the length limit and
// the notification in one place. FReadOnly is not looked at: cutting, pasting and typing check it
// before they call.
void TCustomEdit::ReplaceSelection(const String& S) {
  String ins = S;
  if (FMaxLength > 0) {
    // The selected characters make room, as they are about to go. With a limit of 10, nine
    // characters and two of them selected, room is 3, and a paste of five is cut to its first
    // three. A limit of 0 means none.
    int32_t room = FMaxLength - (Utf8Length(FEditText) - FSelLength);
    if (room <= 0) {
      if (!ins.empty()) MessageBeep(0);
      ins.clear();
    } else if (Utf8Length(ins) > room) {
      ins.resize(Utf8Offset(ins, room));
    }
  }
  // Nothing to insert and nothing to remove: returning here keeps the earlier undo step and raises
  // no change.
  if (ins.empty() && FSelLength == 0) return;
  FUndoText = FEditText;
  FUndoSel = FSelStart;
  FHasUndo = true;
  // Both offsets must be taken before the replace, while the positions still refer to the old
  // text.
  size_t a = Utf8Offset(FEditText, FSelStart), b = Utf8Offset(FEditText, FSelStart + FSelLength);
  FEditText.replace(a, b - a, ins);
  FText = FEditText;
  FSelStart += Utf8Length(ins);
  FSelLength = 0;
  FAnchor = FSelStart;
  FModified = true;
  Invalidate();
  // Comes last, so that an OnChange handler finds text, caret and modified flag already up to
  // date.
  Change();
}

HFONT TCustomEdit::FontHandle() { return FFont->GetHandle(); }

int32_t TCustomEdit::TextWidth(const String& S) {
  // Uses a memory DC of its own, so text can be measured at any time and not only while painting.
  HDC dc = CreateCompatibleDC(nullptr);
  SelectObject(dc, reinterpret_cast<HGDIOBJ>(FontHandle()));
  TSize sz;
  GetTextExtentPoint32(dc, S, &sz);
  DeleteDC(dc);
  return sz.cx;
}

// The client x of the gap before character CharPos.
int32_t TCustomEdit::TextX(int32_t CharPos) {
  TRect c = GetClientRect();
  int32_t avail = c.Width() - FLeftMargin - FRightMargin;
  int32_t full = TextWidth(FEditText);
  int32_t start = FLeftMargin;
  // Alignment counts only while the text is narrower than the space between the margins. With 115
  // pixels available, a left margin of 1 and text 40 wide, right alignment starts at 76 and
  // centring at 38. Longer text starts at the left margin and is moved by FScroll.
  if (full < avail) {
    if (FAlignment == taRightJustify) start = FLeftMargin + avail - full;
    else if (FAlignment == taCenter) start = FLeftMargin + (avail - full) / 2;
  }
  return start - FScroll + TextWidth(FEditText.substr(0, Utf8Offset(FEditText, CharPos)));
}

// Tries each gap between characters, including both ends, and keeps the nearest. On a tie the
// earlier gap wins, and empty text gives 0. Each try measures the text again through TextX, so the
// cost grows with its length.
int32_t TCustomEdit::CharAtX(int32_t X) {
  int32_t len = Utf8Length(FEditText);
  int32_t best = 0, bestDist = INT32_MAX;
  for (int32_t i = 0; i <= len; ++i) {
    int32_t d = std::abs(TextX(i) - X);
    if (d < bestDist) {
      bestDist = d;
      best = i;
    }
  }
  return best;
}

// The caret is at the end of the selection that is not the anchor. After extending from 5 back to
// 2, the start is 2, the length 3 and the anchor 5, so the caret is at 2.
TPoint TCustomEdit::GetCaretPos() { return Point(TextX(FSelStart == FAnchor ? FSelStart + FSelLength : FSelStart), 1); }

// Moves the caret to Pos, limited to the text. With Extend the anchor stays and the selection
// spans from it to Pos on either side; without it the anchor moves along and the selection is
// dropped.
void TCustomEdit::MoveCaret(int32_t Pos, bool Extend) {
  int32_t len = Utf8Length(FEditText);
  Pos = std::clamp(Pos, 0, len);
  if (!Extend) {
    FAnchor = Pos;
    FSelStart = Pos;
    FSelLength = 0;
  } else {
    FSelStart = std::min(FAnchor, Pos);
    FSelLength = std::abs(Pos - FAnchor);
  }
  // Keep the caret inside the visible part.
  TRect c = GetClientRect();
  // TextX already includes the present scroll, so FScroll is corrected by just the amount the
  // caret lies outside. In a client 100 wide with a right margin of 1, the last place is 98; a
  // caret at 110 scrolls 12 pixels further.
  int32_t x = TextX(Pos);
  if (x < FLeftMargin) FScroll -= FLeftMargin - x;
  else if (x > c.Width() - FRightMargin - 1) FScroll += x - (c.Width() - FRightMargin - 1);
  FScroll = std::max(0, FScroll);
  Invalidate();
}

void TCustomEdit::KeyDown(uint16_t& Key, TShiftState Shift) {
  TWinControl::KeyDown(Key, Shift);
  // The base class goes first, and a key it has set to 0 is taken as used up.
  if (Key == 0) return;
  bool shift = Shift.Contains(ssShift), ctrl = Shift.Contains(ssCtrl);
  int32_t caret = FSelStart == FAnchor ? FSelStart + FSelLength : FSelStart;
  int32_t len = Utf8Length(FEditText);
  switch (Key) {
    case VK_LEFT:
      // With a selection and no Shift, the arrow keys don't step: they collapse the selection to
      // its left or right edge.
      MoveCaret(!shift && FSelLength > 0 ? FSelStart : caret - 1, shift);
      break;
    case VK_RIGHT:
      MoveCaret(!shift && FSelLength > 0 ? FSelStart + FSelLength : caret + 1, shift);
      break;
    case VK_HOME: MoveCaret(0, shift); break;
    case VK_END: MoveCaret(len, shift); break;
    case VK_DELETE:
      if (FReadOnly) break;
      if (shift) CutToClipboard();
      else {
        // With nothing selected, Delete selects the next character and removes it as a selection,
        // so it gets the same undo step and notification.
        if (FSelLength == 0 && caret < len) {
          FSelStart = caret;
          FSelLength = 1;
        }
        ClearSelection();
      }
      break;
    case VK_INSERT:
      if (ctrl) CopyToClipboard();
      else if (shift) PasteFromClipboard();
      break;
    default:
      // Keys not handled here keep their value; the handled ones are set to 0 below.
      return;
  }
  Key = 0;
}

void TCustomEdit::WMChar(TMessage& M) {
  if (DoKeyPress(M)) return;
  uint32_t ch = static_cast<uint32_t>(M.WParam);
  switch (ch) {
    case 1: SelectAll(); return;            // Ctrl+A
    case 3: CopyToClipboard(); return;      // Ctrl+C
    case 22: PasteFromClipboard(); return;  // Ctrl+V
    case 24: CutToClipboard(); return;      // Ctrl+X
    case 26: Undo(); return;                // Ctrl+Z
    case 8:
      if (FReadOnly) return;
      // Backspace works like Delete, but selects the character before the caret. At the start of
      // the text there is nothing to select, and ClearSelection then does nothing.
      if (FSelLength == 0 && FSelStart > 0) {
        FSelStart -= 1;
        FSelLength = 1;
      }
      ClearSelection();
      return;
    default:
      break;
  }
  // The remaining control characters and DEL must not end up in the text.
  if (ch < 32 || ch == 127) return;
  if (FReadOnly) {
    MessageBeep(0);
    return;
  }
  String typed;
  AppendUtf8(typed, ch);
  ReplaceSelection(typed);
}

void TCustomEdit::MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  if (Button == mbLeft) {
    if (CanFocus() && !Focused()) SetFocus();
    if (Shift.Contains(ssDouble)) {
      // A double click selects everything and leaves FSelecting alone, so it starts no drag that
      // would change the selection again.
      SelectAll();
    } else {
      MoveCaret(CharAtX(X), Shift.Contains(ssShift));
      FSelecting = true;
    }
  }
  TWinControl::MouseDown(Button, Shift, X, Y);
}

void TCustomEdit::MouseMove(TShiftState Shift, int32_t X, int32_t Y) {
  // A move without the left button held ends the drag, so a release that never arrived here
  // doesn't leave the edit selecting.
  if (FSelecting && Shift.Contains(ssLeft)) MoveCaret(CharAtX(X), true);
  else FSelecting = false;
  TWinControl::MouseMove(Shift, X, Y);
}

void TCustomEdit::WMSetFocus(TMessage& M) {
  TWinControl::WMSetFocus(M);
  HDC dc = CreateCompatibleDC(nullptr);
  SelectObject(dc, reinterpret_cast<HGDIOBJ>(FontHandle()));
  TEXTMETRIC tm;
  GetTextMetrics(dc, &tm);
  DeleteDC(dc);
  CreateCaret(GetHandle(), nullptr, 1, tm.tmHeight);
  // Focus gained with the left button down doesn't select everything, as that click is about to
  // place the caret itself.
  if (FAutoSelect && !(GetKeyState(VK_LBUTTON) < 0)) SelectAll();
  // Works only after CreateCaret, since UpdateCaret returns unless this window owns the caret.
  UpdateCaret();
  ShowCaret(GetHandle());
  Invalidate();
}

void TCustomEdit::WMKillFocus(TMessage& M) {
  TWinControl::WMKillFocus(M);
  FSelecting = false;
  // The caret is shared by all windows, so it is destroyed only while it still belongs to this
  // edit.
  if (IsCaretOwner(FHandle)) DestroyCaret();
  Invalidate();
}

void TCustomEdit::UpdateCaret() {
  if (!FHandle || !IsCaretOwner(FHandle)) return;
  TPoint p = GetCaretPos();
  ::SetCaretPos(p.X, p.Y);
}

// Moves the system caret with each repaint request, which is why the methods that change text,
// selection or margins need only call Invalidate.
void TCustomEdit::Invalidate() {
  TWinControl::Invalidate();
  UpdateCaret();
}

void TCustomEdit::Dispatch(TMessage& M) {
  switch (M.Msg) {
    case WM_CUT: CutToClipboard(); return;
    case WM_COPY: CopyToClipboard(); return;
    case WM_PASTE: PasteFromClipboard(); return;
    case WM_CLEAR: ClearSelection(); return;
    case WM_UNDO: Undo(); M.Result = 1; return;
    case WM_LBUTTONUP:
      // Ends the drag but lets the message go on to the base class.
      FSelecting = false;
      break;
    default: break;
  }
  TWinControl::Dispatch(M);
}

void TCustomEdit::PaintWindow(HDC DC) {
  TRect c = GetClientRect();
  COLORREF bk = ColorToRGB(FEnabled ? FColor : clBtnFace);
  HBRUSH b = CreateSolidBrush(bk);
  FillRect(DC, &c, b);
  DeleteObject(reinterpret_cast<HGDIOBJ>(b));
  SelectObject(DC, reinterpret_cast<HGDIOBJ>(FontHandle()));
  TEXTMETRIC tm;
  GetTextMetrics(DC, &tm);
  int32_t y = 1;
  TRect clip = Rect(FLeftMargin, 0, c.Right - FRightMargin, c.Bottom);
  int32_t saved = SaveDC(DC);
  IntersectClipRect(DC, clip.Left, clip.Top, clip.Right, clip.Bottom);
  SetBkMode(DC, TRANSPARENT);
  SetTextColor(DC, FEnabled ? ColorToRGB(FFont->GetColor()) : GetSysColor(COLOR_GRAYTEXT));
  TextOut(DC, TextX(0), y, FEditText);
  bool focused = Focused();
  // The selection is painted only while focused. The whole text is drawn a second time from the
  // same origin, clipped to the selected part, so the highlighted letters lie exactly over the
  // normal ones.
  if (FSelLength > 0 && focused) {
    int32_t x0 = TextX(FSelStart), x1 = TextX(FSelStart + FSelLength);
    TRect sel = Rect(x0, y, x1, y + tm.tmHeight);
    FillRect(DC, &sel, GetSysColorBrush(COLOR_HIGHLIGHT));
    SetTextColor(DC, GetSysColor(COLOR_HIGHLIGHTTEXT));
    int32_t s2 = SaveDC(DC);
    IntersectClipRect(DC, sel.Left, sel.Top, sel.Right, sel.Bottom);
    TextOut(DC, TextX(0), y, FEditText);
    // Takes back only the inner clip; the outer RestoreDC then returns the DC with the clipping it
    // came with.
    RestoreDC(DC, s2);
  }
  RestoreDC(DC, saved);
}

// ---------------------------------------------------------------------------
// TCustomGroupBox

TCustomGroupBox::TCustomGroupBox(TComponent* AOwner) : TCustomControl(AOwner) {
  FControlStyle = TControlStyle{csAcceptsControls, csCaptureMouse, csClickEvents, csSetCaption, csDoubleClicks,
                                csReplicatable, csParentBackground};
  FWidth = 185;
  FHeight = 105;
}

// Keeps child controls clear of the frame. The top gives up one line of text, measured on "0" so
// that it is the same with an empty caption; then each side loses one pixel, or two with FCtl3D.
void TCustomGroupBox::AdjustClientRect(TRect& R) {
  TCustomControl::AdjustClientRect(R);
  HDC dc = CreateCompatibleDC(nullptr);
  SelectObject(dc, reinterpret_cast<HGDIOBJ>(FFont->GetHandle()));
  TSize sz;
  GetTextExtentPoint32(dc, "0", &sz);
  DeleteDC(dc);
  R.Top += sz.cy;
  InflateRect(R, -1, -1);
  if (FCtl3D) InflateRect(R, -1, -1);
}

void TCustomGroupBox::Paint() {
  TCanvas* c = FCanvas.get();
  HDC dc = c->GetHandle();
  TRect r = GetClientRect();
  c->GetBrush()->SetColor(FColor);
  c->GetBrush()->SetStyle(TBrushStyle::bsSolid);
  c->FillRect(r);
  SelectObject(dc, reinterpret_cast<HGDIOBJ>(c->GetFont()->GetHandle()));
  TSize sz;
  GetTextExtentPoint32(dc, "0", &sz);
  // The top edge runs through the middle of the caption line: with text 13 high it lies at y 5.
  TRect frame = Rect(0, sz.cy / 2 - 1, r.Right, r.Bottom);
  DrawEdge(dc, &frame, EDGE_ETCHED, BF_RECT);
  String text = GetText();
  if (!text.empty()) {
    TRect t = Rect(8, 0, 0, sz.cy);
    DrawText(dc, text, -1, &t, DT_CALCRECT | DT_SINGLELINE);
    t.Right += 2;
    // Clears the frame line behind the caption, so it must come after DrawEdge and before the
    // text.
    TRect back = Rect(t.Left - 1, t.Top, t.Right + 1, t.Bottom);
    c->FillRect(back);
    DrawCaption(dc, text, t, DT_SINGLELINE | DT_CENTER, FEnabled, ColorToRGB(FFont->GetColor()));
  }
}

void TCustomGroupBox::CMDialogChar(TMessage& M) {
  if (IsAccel(static_cast<uint32_t>(M.WParam), GetText()) && CanFocus()) {
    // A box's accelerator moves the focus to a control inside it, not to the box.
    SelectFirst();
    M.Result = 1;
    return;
  }
  TCustomControl::CMDialogChar(M);
}

void TCustomGroupBox::CMTextChanged(TMessage& M) {
  TCustomControl::CMTextChanged(M);
  Invalidate();
  Realign();
}
