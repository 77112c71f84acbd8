// The styled edit: state colours, the custom non-client frame (hot-tracked while
// the mouse is over it or it has the focus), frame-controller settings by name and
// Tab-on-Enter.
#include "QnEdit.h"

#include "themes.h"
#include "winpaint.h"

// Keeps the edit's background, frame and optional drop-down button in step with focus, mouse,
// read-only and enabled state. Events end in UpdateColors, which picks the background, and
// UpdateHotState, which records focus or mouse and invalidates what depends on them; WMNCPaint
// later draws frame and button from those fields. The button is no child window: WndProc takes its
// strip out of the client area, the hit test stores FMouseOverButton, and the mouse messages that
// follow rely on that flag. FUpdatingColor separates the control's own colour changes from those
// made by others.
TQnCustomEdit::TQnCustomEdit(TComponent* AOwner)
    : TCustomMaskEdit(AOwner), FFrameCanvas(std::make_unique<TControlCanvas>(this)) {
  QnCommonInitialize();
  // Without this the framework would copy the component's name into the text.
  FControlStyle.Exclude(csSetCaption);
  FControlStyle.Include(csCaptureMouse);
  FParentColor = false;
  FColor = clWindow;
}

TQnCustomEdit::~TQnCustomEdit() {
  // The controller is not owned here, but it must forget this control before the object goes away.
  if (FFrameController) FFrameController->UnregisterControl(this);
}

// When true, the frame is left to the theme, and the custom frame is neither painted nor refreshed
// on resize.
bool TQnCustomEdit::UseThemeFrame() {
  return FFramingPreference == fpXPThemes && ThemeServices()->GetThemesEnabled();
}

void TQnCustomEdit::UpdateColors() {
  // Loaded calls this again once all properties have been read.
  if (GetComponentState().Contains(TComponentStateItem::csLoading)) return;
  TColor c;
  // Disabled wins over focus, and focus over read-only unless FReadOnlyColorOnFocus is set. A
  // focused read-only edit therefore shows FFocusColor by default.
  if (!GetEnabled()) c = FDisabledColor;
  else if (Focused()) c = GetReadOnly() && FReadOnlyColorOnFocus ? FReadOnlyColor : FFocusColor;
  else c = GetReadOnly() ? FReadOnlyColor : FRestColor;
  // SetColor comes back through CMColorChanged. Without the flag, ColorChangedOutside would store
  // a passing focus or disabled colour as the rest colour.
  FUpdatingColor = true;
  SetColor(c);
  FUpdatingColor = false;
}

// Over selects the flag to change: true for the mouse (FOverControl), false for the focus
// (FInControl). The colours are updated in either case.
void TQnCustomEdit::UpdateHotState(bool Over, bool Value) {
  if (Over) FOverControl = Value;
  else FInControl = Value;
  // A pressed button (state 2) is not refreshed as hot; its look is repainted by SetButtonState.
  if (FDropButtonVisible && (FFlatButtons || FFrameHotTrack || ThemeServices()->GetThemesEnabled()) &&
      FButtonState != 2) {
    if (HandleAllocated()) {
      TRect r = GetClientRect();
      // Without frame tracking only the button can change its look, so the area shrinks to its
      // strip.
      if (!FFrameHotTrack) {
        // The strip beside the client area, in client coordinates.
        const int32_t w = DropButtonWidth() + 2;
        // The strip lies outside the client area. With a button width of 17, w is 19, giving -19
        // to 0 on the left or, for a client width of 100, 100 to 119 on the right.
        if (UseRightToLeftAlignment()) r = TRect{-w, r.Top, 0, r.Bottom};
        else r = TRect{r.Right, r.Top, r.Right + w, r.Bottom};
      }
      QnInvalidateFrame(GetHandle(), r);
    }
  } else if (FFrameHotTrack) {
    RedrawFrame();
  }
  UpdateColors();
}

void TQnCustomEdit::RedrawFrame() {
  if (HandleAllocated()) QnInvalidateFrame(GetHandle(), GetClientRect());
}

void TQnCustomEdit::ColorChangedOutside() {
  // Comes before the flag test because the frame is painted with the control's colour and must
  // follow the control's own changes too.
  if (FFrameVisible && !UseThemeFrame()) RedrawFrame();
  if (FUpdatingColor) return;
  // A focus colour equal to the rest colour moves along with it, while a distinct one stays. The
  // comparison has to happen before FRestColor is overwritten.
  if (FFocusColor == FRestColor) FFocusColor = GetColor();
  FRestColor = GetColor();
}

void TQnCustomEdit::CMColorChanged(TMessage& M) {
  inherited::CMColorChanged(M);
  ColorChangedOutside();
}

void TQnCustomEdit::CMParentColorChanged(TMessage& M) {
  inherited::CMParentColorChanged(M);
  // With ParentColor off, the parent's change does not touch this control's colour.
  if (GetParentColor()) ColorChangedOutside();
}

void TQnCustomEdit::WMSize(TMessage& M) {
  inherited::WMSize(M);
  // The frame is drawn along the window's edges, so a new size leaves the old one in the wrong
  // place.
  if (FFrameVisible && !UseThemeFrame()) RedrawFrame();
}

void TQnCustomEdit::CMEnabledChanged(TMessage& M) {
  inherited::CMEnabledChanged(M);
  UpdateColors();
}

void TQnCustomEdit::Loaded() {
  // The inherited call clears csLoading; before that UpdateColors would return without doing
  // anything.
  inherited::Loaded();
  UpdateColors();
  UpdateHotState(false, false);
}

void TQnCustomEdit::SetDisabledColor(TColor v) {
  FDisabledColor = v;
  // The colour shows only while the control is disabled; otherwise storing it is enough. The focus
  // and read-only setters follow the same pattern.
  if (!GetEnabled()) UpdateColors();
}

void TQnCustomEdit::SetFocusColor(TColor v) {
  FFocusColor = v;
  if (Focused()) UpdateColors();
}

void TQnCustomEdit::SetReadOnlyColor(TColor v) {
  FReadOnlyColor = v;
  if (GetReadOnly()) UpdateColors();
}

// ChangeFrame stores the value and redraws only when it differs, so repeated assignments cost no
// repaint.
void TQnCustomEdit::SetFrameColor(TColor v) { ChangeFrame(FFrameColor, v); }
void TQnCustomEdit::SetFrameHotColor(TColor v) { ChangeFrame(FFrameHotColor, v); }
void TQnCustomEdit::SetFrameHotStyle(TFrameStyle v) { ChangeFrame(FFrameHotStyle, v); }
void TQnCustomEdit::SetFrameSides(TSides v) { ChangeFrame(FFrameSides, v); }
void TQnCustomEdit::SetFrameStyle(TFrameStyle v) { ChangeFrame(FFrameStyle, v); }

void TQnCustomEdit::SetFrameHotTrack(bool v) {
  if (FFrameHotTrack == v) return;
  FFrameHotTrack = v;
  if (v) {
    // Tracking needs a visible frame, so switching it on shows one. Switching it off leaves the
    // frame visible.
    SetFrameVisible(true);
    // Outside loading, all sides are restored. During loading, the sides already read from the
    // form are kept.
    if (!GetComponentState().Contains(TComponentStateItem::csLoading)) FFrameSides = AllSides;
  }
  RedrawFrame();
  Invalidate();
}

void TQnCustomEdit::SetFrameVisible(bool v) {
  if (FFrameVisible == v) return;
  FFrameVisible = v;
  if (v) SetCtl3D(true);
  // The border belongs to the window's creation styles, so an existing window is built anew.
  if (HandleAllocated()) RecreateWnd();
}

void TQnCustomEdit::SetFramingPreference(TFramingPreference v) {
  if (FFramingPreference == v) return;
  FFramingPreference = v;
  if (v == fpCustomFraming) RedrawFrame();
}

void TQnCustomEdit::SetAlignment(TLeftRight v) {
  if (GetAlignment() == v) return;
  inherited::SetAlignment(v);
  // CreateParams turns the alignment into ES_RIGHT, which takes effect only when the window is
  // created.
  if (HandleAllocated()) RecreateWnd();
}

void TQnCustomEdit::SetFlatButtons(bool v) {
  if (FFlatButtons == v) return;
  FFlatButtons = v;
  if (HandleAllocated()) SendMessage(GetHandle(), WM_NCPAINT, 0, 0);
}

void TQnCustomEdit::SetReadOnly(bool v) {
  // Stops here when nothing changes, so the ReadOnlyOn and ReadOnlyOff hooks run only on a real
  // switch.
  if (GetReadOnly() == v) return;
  inherited::SetReadOnly(v);
  ReadOnlyChanged();
}

void TQnCustomEdit::ReadOnlyChanged() {
  if (GetReadOnly()) ReadOnlyOn();
  else ReadOnlyOff();
  UpdateColors();
  if (HandleAllocated()) SendMessage(GetHandle(), WM_NCPAINT, 0, 0);
}

void TQnCustomEdit::SetFrameController(TQnFrameController* v) { QnChangeFrameController(this, FFrameController, v); }

void TQnCustomEdit::Notification(TComponent* AComponent, TOperation Operation) {
  inherited::Notification(AComponent, Operation);
  QnFrameControllerRemoved(this, FFrameController, AComponent, Operation);
}

void TQnCustomEdit::CreateParams(TCreateParams& Params) {
  inherited::CreateParams(Params);
  constexpr DWORD ES_MULTILINE = 4, ES_RIGHT = 2;
  Params.Style |= WS_CLIPCHILDREN;
  // Cleared after the inherited call, which may have set it, to keep the edit on a single line.
  Params.Style &= ~ES_MULTILINE;
  if (GetAlignment() == taRightJustify) Params.Style |= ES_RIGHT;
}

void TQnCustomEdit::DoEnter() {
  // The focus flag is set before the inherited call fires OnEnter, so a handler already sees
  // GetInControl as true. DoExit runs the other way round, and its handler still sees true.
  UpdateHotState(false, true);
  inherited::DoEnter();
}

void TQnCustomEdit::DoExit() {
  inherited::DoExit();
  UpdateHotState(false, false);
}

void TQnCustomEdit::CMMouseEnter(TMessage& M) {
  inherited::CMMouseEnter(M);
  // In the designer the mouse neither fires the event nor makes the control hot.
  if (GetComponentState().Contains(TComponentStateItem::csDesigning)) return;
  if (OnMouseEnter) OnMouseEnter(this);
  UpdateHotState(true, true);
}

void TQnCustomEdit::CMMouseLeave(TMessage& M) {
  inherited::CMMouseLeave(M);
  if (OnMouseLeave) OnMouseLeave(this);
  UpdateHotState(true, false);
}

void TQnCustomEdit::KeyPress(char& Key) {
  if (FTabOnEnter && Key == '\r') {
    // Clearing the key swallows the Enter, and OnKeyPress does not see it. The Tab is posted
    // rather than sent, so it passes through the message loop, where focus navigation takes place.
    Key = 0;
    PostMessage(GetHandle(), WM_KEYDOWN, VK_TAB, 0);
    return;
  }
  inherited::KeyPress(Key);
}

void TQnCustomEdit::WMNCPaint(TMessage& M) {
  // The standard border is drawn first, so the custom frame and the button go on top of it.
  inherited::WMNCPaint(M);
  if (!HandleAllocated()) return;
  const bool frame = FFrameVisible && !UseThemeFrame();
  if (!frame && !FDropButtonVisible) return;
  // A window DC has its origin at the window's top left corner, borders included, so everything
  // below is in window coordinates.
  HDC dc = GetWindowDC(GetHandle());
  if (!dc) return;
  FFrameCanvas->SetHandle(dc);
  if (frame) {
    const bool hot = FFrameHotTrack && (FInControl || FOverControl);
    QnPaintEditFrame(FFrameCanvas.get(), GetWidth(), GetHeight(), hot ? FFrameHotStyle : FFrameStyle, GetColor(),
                     hot ? FFrameHotColor : FFrameColor, FFrameSides, false);
    M.Result = 0;
  }
  if (FDropButtonVisible) {
    TRect r{0, 0, GetWidth(), GetHeight()};
    if (GetBorderStyle() == bsSingle) {
      // Keeps the border out of the fill. A 100 by 21 window with the classic 2-pixel border
      // leaves 2, 2, 98, 19.
      const int32_t b = ThemeServices()->GetThemesEnabled() ? 1 : 2;
      InflateRect(r, -b, -b);
    }
    const TRect strip = DropButtonRect();
    IntersectClipRect(dc, r.Left, r.Top, r.Right, r.Bottom);
    PaintDropButton(strip);
    // The finished button is cut out of the clip region, and the client area after it, so that the
    // final fill cannot paint over either.
    ExcludeClipRect(dc, strip.Left, strip.Top, strip.Right, strip.Bottom);
    // The rest of the gap between frame and text; the client area paints itself.
    TPoint origin{0, 0};
    ::ClientToScreen(GetHandle(), origin);
    TRect wr;
    GetWindowRect(GetHandle(), wr);
    const TRect client = GetClientRect();
    ExcludeClipRect(dc, origin.X - wr.Left, origin.Y - wr.Top, origin.X - wr.Left + client.Right,
                    origin.Y - wr.Top + client.Bottom);
    FFrameCanvas->GetBrush()->SetColor(GetColor());
    FFrameCanvas->FillRect(r);
  }
  // The canvas outlives this call and must not hold on to a DC that is about to be released.
  FFrameCanvas->SetHandle(nullptr);
  ReleaseDC(GetHandle(), dc);
}

// ---- The drop-down button ----

int32_t TQnCustomEdit::DropButtonWidth() {
  // One pixel narrower with themes: a 17-pixel scroll bar gives 16. WM_NCCALCSIZE and
  // DropButtonRect both use this width, which keeps the reserved space and the painted strip
  // equal.
  return GetSystemMetrics(SM_CXVSCROLL) - (ThemeServices()->GetThemesEnabled() ? 1 : 0);
}

TRect TQnCustomEdit::DropButtonRect() {
  if (!FDropButtonVisible || !HandleAllocated()) return TRect{};
  TPoint origin{0, 0};
  ::ClientToScreen(GetHandle(), origin);
  TRect wr;
  GetWindowRect(GetHandle(), wr);
  const TRect client = GetClientRect();
  // Offset of the client area inside the window. With an offset of 2, a client width of 79 and a
  // 17-pixel button, the strip runs from 81 to 98.
  const int32_t left = origin.X - wr.Left, top = origin.Y - wr.Top, w = DropButtonWidth();
  if (UseRightToLeftAlignment()) return TRect{left - w, top, left, top + client.Bottom};
  return TRect{left + client.Right, top, left + client.Right + w, top + client.Bottom};
}

void TQnCustomEdit::SetDropButtonVisible(bool v) {
  if (FDropButtonVisible == v) return;
  FDropButtonVisible = v;
  // SWP_FRAMECHANGED makes Windows send WM_NCCALCSIZE, where WndProc reserves or gives back the
  // strip. The field must be set by then because WndProc reads it.
  if (HandleAllocated())
    SetWindowPos(GetHandle(), nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

void TQnCustomEdit::SetButtonState(int32_t v) {
  if (FButtonState == v) return;
  FButtonState = v;
  // Sent, not posted, so the new look is on screen before the caller goes on, for instance to
  // DoDropDown.
  if (HandleAllocated()) SendMessage(GetHandle(), WM_NCPAINT, 0, 0);
}

// Everything runs within this call: close-up follows as soon as DoDropDown returns, so an override
// has to finish its list before returning. The mouse path passes true for Capture, and
// EndButtonCapture releases it later; the keyboard path needs none.
void TQnCustomEdit::DropDownByButton(bool Capture) {
  if (!Focused() && CanFocus()) SetFocus();
  FDroppedDown = true;
  if (Capture && HandleAllocated()) SetCapture(GetHandle());
  SetButtonState(2);
  DoDropDown();
  DoCloseUp();
  SetButtonState(0);
  FDroppedDown = false;
}

void TQnCustomEdit::EndButtonCapture() {
  // Capture is released only if this window holds it, so another window's capture is left alone.
  if (HandleAllocated() && GetCapture() == GetHandle()) ReleaseCapture();
  SetButtonState(0);
}

void TQnCustomEdit::KeyDown(uint16_t& Key, TShiftState Shift) {
  if (FDropButtonVisible && Key == VK_DOWN && Shift.Contains(ssAlt)) {
    // Alt+Down is used up here, so the edit does not also treat it as a caret movement.
    Key = 0;
    DropDownByButton(false);
    return;
  }
  inherited::KeyDown(Key, Shift);
}

void TQnCustomEdit::WndProc(TMessage& M) {
  if (!FDropButtonVisible) {
    inherited::WndProc(M);
    return;
  }
  // Cases that return have finished with the message; those that break still pass it to the
  // inherited handler at the end.
  switch (M.Msg) {
    case WM_NCCALCSIZE: {
      inherited::WndProc(M);
      auto* p = reinterpret_cast<TNCCalcSizeParams*>(M.LParam);
      if (!p) return;
      // The inherited call has already worked out the client rectangle. The limit keeps it from
      // turning inside out: with 10 pixels left and a 17-pixel button, w is 10 and the width
      // becomes 0.
      const int32_t w = std::min(DropButtonWidth(), p->Rect.Width());
      if (UseRightToLeftAlignment()) p->Rect.Left += w;
      else p->Rect.Right -= w;
      return;
    }
    case WM_NCHITTEST: {
      inherited::WndProc(M);
      // Nothing of the window's own is under the point: it is the button's strip.
      TRect wr;
      GetWindowRect(GetHandle(), wr);
      const TPoint p = PointFromLParam(M.LParam);
      FMouseOverButton = PtInRect(DropButtonRect(), Point(p.X - wr.Left, p.Y - wr.Top));
      // Reporting the strip as client area makes Windows send ordinary button messages for it,
      // which the cases below expect.
      if (FMouseOverButton) M.Result = HTCLIENT;
      return;
    }
    case WM_LBUTTONDOWN:
    // A double click counts as another press, so quick repeated clicks each open the list.
    case WM_LBUTTONDBLCLK:
      if (FMouseOverButton) {
        DropDownByButton(true);
        return;
      }
      EndButtonCapture();
      break;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK:
      if (FMouseOverButton) return;  // the button has no menu of the text's
      break;
    case WM_SETCURSOR:
      if (FMouseOverButton) {
        // The arrow of the non-client area, not the text cursor.
        M.Result = DefWindowProc(GetHandle(), WM_SETCURSOR, M.WParam,
                                 MAKELPARAM(static_cast<int32_t>(HTBORDER), HIWORD(static_cast<uintptr_t>(M.LParam))));
        return;
      }
      break;
    case WM_LBUTTONUP:
    case WM_KILLFOCUS:
      EndButtonCapture();
      break;
    default:
      break;
  }
  inherited::WndProc(M);
}

void TQnCustomEdit::PaintDropButton(const TRect& R) {
  TCanvas* c = FFrameCanvas.get();
  const bool enabled = GetEnabled(), down = FButtonState == 2;
  const bool hot = FMouseOverButton || FOverControl || FInControl;
  if (ThemeServices()->GetThemesEnabled()) {
    // A flat button without focus or mouse gets no themed face, only the edit's colour and an
    // arrow.
    if (!FFlatButtons || hot) {
      // Combo-box drop-down button: normal 1, hot 2, pressed 3, disabled 4.
      const int32_t state = !enabled ? 4 : down ? 3 : hot ? 2 : 1;
      ThemeServices()->DrawElement(c->GetHandle(), ThemeServices()->GetElementDetails("COMBOBOX", 1, state), R);
      return;
    }
    c->GetBrush()->SetColor(GetColor());
    c->FillRect(R);
    QnPaintDropDownArrow(c, R, 1, down, enabled);
    return;
  }
  if (!FFlatButtons) {
    TRect r = R;
    UINT state = DFCS_SCROLLCOMBOBOX;
    if (down) state |= DFCS_FLAT | DFCS_PUSHED;
    if (!enabled) state |= DFCS_INACTIVE;
    DrawFrameControl(c->GetHandle(), &r, DFC_SCROLL, state);
    return;
  }
  if (hot) {
    TRect face = R;
    if (FFlatButtonColor == clBtnFace) {
      // Left and top edges are light, right and bottom dark, and the two swap when pressed to look
      // sunken. LineTo leaves out its end point, so the top right corner takes the second colour.
      c->GetPen()->SetColor(down ? clBtnShadow : clBtnHighlight);
      c->MoveTo(R.Left, R.Bottom - 1);
      c->LineTo(R.Left, R.Top);
      c->LineTo(R.Right - 1, R.Top);
      c->GetPen()->SetColor(down ? clBtnHighlight : clBtnShadow);
      c->LineTo(R.Right - 1, R.Bottom - 1);
      c->LineTo(R.Left, R.Bottom - 1);
      InflateRect(face, -1, -1);
    } else {
      face = QnPaintColorBorder(c, R, FFlatButtonColor, down ? fsStatus : fsPopup);
    }
    c->GetBrush()->SetColor(FFlatButtonColor);
    c->FillRect(face);
    QnPaintDropDownArrow(c, R, 0, down, enabled);
    return;
  }
  c->GetBrush()->SetColor(GetColor());
  c->FillRect(R);
  QnPaintDropDownArrow(c, R, 0, false, enabled);
}

void TQnCustomEdit::ValidateError() {
  if (OnValidateError) {
    String message;
    OnValidateError(this, message);
    // An empty message means the handler declined, and the inherited error is raised instead.
    if (!message.empty()) {
      MessageBeep(0);
      throw EDBEditError(message);
    }
  }
  inherited::ValidateError();
}

bool TQnCustomEdit::GetPublishedProp(const String& Name, TPropValue& Value) {
  if (Name == "FrameControllerNotifications") {
    Value = TPropValue::OfOrdinal(int64_t(FNotifications.Bits()));
    return true;
  }
  if (Name == "FrameSides") {
    Value = TPropValue::OfText(SidesToString(FFrameSides));
    return true;
  }
  return inherited::GetPublishedProp(Name, Value);
}

// Names go through the setters, so their side effects apply and order matters: outside loading,
// turning FrameHotTrack on resets FrameSides to all sides, so narrower sides have to be set after
// it.
bool TQnCustomEdit::SetPublishedProp(const String& Name, const TPropValue& Value) {
  const int64_t o = Value.Ordinal;
  if (Name == "Color") SetColor(TColor(o));
  else if (Name == "ParentColor") SetParentColor(o != 0);
  else if (Name == "FocusColor") SetFocusColor(TColor(o));
  else if (Name == "DisabledColor") SetDisabledColor(TColor(o));
  else if (Name == "ReadOnlyColor") SetReadOnlyColor(TColor(o));
  else if (Name == "ReadOnlyColorOnFocus") SetReadOnlyColorOnFocus(o != 0);
  else if (Name == "FlatButtons") SetFlatButtons(o != 0);
  else if (Name == "FrameColor") SetFrameColor(TColor(o));
  else if (Name == "FrameHotColor") SetFrameHotColor(TColor(o));
  else if (Name == "FrameHotTrack") SetFrameHotTrack(o != 0);
  else if (Name == "FrameHotStyle") SetFrameHotStyle(TFrameStyle(o));
  else if (Name == "FrameSides") SetFrameSides(SidesFromString(Value.Text));
  else if (Name == "FrameStyle") SetFrameStyle(TFrameStyle(o));
  else if (Name == "FrameVisible") SetFrameVisible(o != 0);
  else if (Name == "FramingPreference") SetFramingPreference(TFramingPreference(o));
  else return inherited::SetPublishedProp(Name, Value);
  return true;
}

bool TQnCustomEdit::ReadLegacyProperty(const String& Name, TReader& Reader) {
  const TQnFrameLegacySetters set{[this](bool v) { SetFrameHotTrack(v); }, [this](TFrameStyle v) { SetFrameStyle(v); },
                                  [this](TFrameStyle v) { SetFrameHotStyle(v); }};
  // The inherited reader is asked only if the frame helper did not recognise the name, so one
  // value is not read twice.
  return QnReadFrameLegacyProperty(Name, Reader, set) || inherited::ReadLegacyProperty(Name, Reader);
}
