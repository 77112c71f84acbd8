// The styled edit: state colours, the custom non-client frame (hot-tracked while
// the mouse is over it or it has the focus), frame-controller settings by name and
// Tab-on-Enter.
#include "QnEdit.h"

#include "themes.h"
#include "winpaint.h"

TQnCustomEdit::TQnCustomEdit(TComponent* AOwner)
    : TCustomEdit(AOwner), FFrameCanvas(std::make_unique<TControlCanvas>(this)) {
  QnCommonInitialize();
  FControlStyle.Exclude(csSetCaption);
  FControlStyle.Include(csCaptureMouse);
  FParentColor = false;
  FColor = clWindow;
}

TQnCustomEdit::~TQnCustomEdit() {
  if (FFrameController) FFrameController->UnregisterControl(this);
}

bool TQnCustomEdit::UseThemeFrame() {
  return FFramingPreference == fpXPThemes && ThemeServices()->GetThemesEnabled();
}

void TQnCustomEdit::UpdateColors() {
  if (GetComponentState().Contains(TComponentStateItem::csLoading)) return;
  TColor c;
  if (!GetEnabled()) c = FDisabledColor;
  else if (Focused()) c = GetReadOnly() && FReadOnlyColorOnFocus ? FReadOnlyColor : FFocusColor;
  else c = GetReadOnly() ? FReadOnlyColor : FRestColor;
  FUpdatingColor = true;
  SetColor(c);
  FUpdatingColor = false;
}

void TQnCustomEdit::UpdateHotState(bool Over, bool Value) {
  if (Over) FOverControl = Value;
  else FInControl = Value;
  if (FFrameHotTrack) RedrawFrame();
  UpdateColors();
}

void TQnCustomEdit::RedrawFrame() {
  if (HandleAllocated()) QnInvalidateFrame(GetHandle(), GetClientRect());
}

void TQnCustomEdit::ColorChangedOutside() {
  if (FFrameVisible && !UseThemeFrame()) RedrawFrame();
  if (FUpdatingColor) return;
  if (FFocusColor == FRestColor) FFocusColor = GetColor();
  FRestColor = GetColor();
}

void TQnCustomEdit::CMColorChanged(TMessage& M) {
  TCustomEdit::CMColorChanged(M);
  ColorChangedOutside();
}

void TQnCustomEdit::CMParentColorChanged(TMessage& M) {
  TCustomEdit::CMParentColorChanged(M);
  if (GetParentColor()) ColorChangedOutside();
}

void TQnCustomEdit::WMSize(TMessage& M) {
  TCustomEdit::WMSize(M);
  if (FFrameVisible && !UseThemeFrame()) RedrawFrame();
}

void TQnCustomEdit::CMEnabledChanged(TMessage& M) {
  TCustomEdit::CMEnabledChanged(M);
  UpdateColors();
}

void TQnCustomEdit::Loaded() {
  TCustomEdit::Loaded();
  UpdateColors();
  UpdateHotState(false, false);
}

void TQnCustomEdit::SetDisabledColor(TColor v) {
  FDisabledColor = v;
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

void TQnCustomEdit::SetFrameColor(TColor v) { ChangeFrame(FFrameColor, v); }
void TQnCustomEdit::SetFrameHotColor(TColor v) { ChangeFrame(FFrameHotColor, v); }
void TQnCustomEdit::SetFrameHotStyle(TFrameStyle v) { ChangeFrame(FFrameHotStyle, v); }
void TQnCustomEdit::SetFrameSides(TSides v) { ChangeFrame(FFrameSides, v); }
void TQnCustomEdit::SetFrameStyle(TFrameStyle v) { ChangeFrame(FFrameStyle, v); }

void TQnCustomEdit::SetFrameHotTrack(bool v) {
  if (FFrameHotTrack == v) return;
  FFrameHotTrack = v;
  if (v) {
    SetFrameVisible(true);
    if (!GetComponentState().Contains(TComponentStateItem::csLoading)) FFrameSides = AllSides;
  }
  RedrawFrame();
  Invalidate();
}

void TQnCustomEdit::SetFrameVisible(bool v) {
  if (FFrameVisible == v) return;
  FFrameVisible = v;
  if (v) SetCtl3D(true);
  if (HandleAllocated()) RecreateWnd();
}

void TQnCustomEdit::SetFramingPreference(TFramingPreference v) {
  if (FFramingPreference == v) return;
  FFramingPreference = v;
  if (v == fpCustomFraming) RedrawFrame();
}

void TQnCustomEdit::SetAlignment(TLeftRight v) {
  if (GetAlignment() == v) return;
  TCustomEdit::SetAlignment(v);
  if (HandleAllocated()) RecreateWnd();
}

void TQnCustomEdit::SetFlatButtons(bool v) {
  if (FFlatButtons == v) return;
  FFlatButtons = v;
  if (HandleAllocated()) SendMessage(GetHandle(), WM_NCPAINT, 0, 0);
}

void TQnCustomEdit::SetReadOnly(bool v) {
  if (GetReadOnly() == v) return;
  TCustomEdit::SetReadOnly(v);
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
  TCustomEdit::Notification(AComponent, Operation);
  if (Operation == TOperation::opRemove && AComponent == FFrameController) FFrameController = nullptr;
}

void TQnCustomEdit::CreateParams(TCreateParams& Params) {
  TCustomEdit::CreateParams(Params);
  constexpr DWORD ES_MULTILINE = 4, ES_RIGHT = 2;
  Params.Style |= WS_CLIPCHILDREN;
  Params.Style &= ~ES_MULTILINE;
  if (GetAlignment() == taRightJustify) Params.Style |= ES_RIGHT;
}

void TQnCustomEdit::DoEnter() {
  UpdateHotState(false, true);
  TCustomEdit::DoEnter();
}

void TQnCustomEdit::DoExit() {
  TCustomEdit::DoExit();
  UpdateHotState(false, false);
}

void TQnCustomEdit::CMMouseEnter(TMessage& M) {
  TCustomEdit::CMMouseEnter(M);
  if (GetComponentState().Contains(TComponentStateItem::csDesigning)) return;
  if (OnMouseEnter) OnMouseEnter(this);
  UpdateHotState(true, true);
}

void TQnCustomEdit::CMMouseLeave(TMessage& M) {
  TCustomEdit::CMMouseLeave(M);
  if (OnMouseLeave) OnMouseLeave(this);
  UpdateHotState(true, false);
}

void TQnCustomEdit::KeyPress(char& Key) {
  if (FTabOnEnter && Key == '\r') {
    Key = 0;
    PostMessage(GetHandle(), WM_KEYDOWN, VK_TAB, 0);
    return;
  }
  TCustomEdit::KeyPress(Key);
}

void TQnCustomEdit::WMNCPaint(TMessage& M) {
  TCustomEdit::WMNCPaint(M);
  if (!FFrameVisible || UseThemeFrame() || !HandleAllocated()) return;
  HDC dc = GetWindowDC(GetHandle());
  if (!dc) return;
  FFrameCanvas->SetHandle(dc);
  const bool hot = FFrameHotTrack && (FInControl || FOverControl);
  QnPaintEditFrame(FFrameCanvas.get(), GetWidth(), GetHeight(), hot ? FFrameHotStyle : FFrameStyle, GetColor(),
                   hot ? FFrameHotColor : FFrameColor, FFrameSides, false);
  FFrameCanvas->SetHandle(nullptr);
  ReleaseDC(GetHandle(), dc);
  M.Result = 0;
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
  return TCustomEdit::GetPublishedProp(Name, Value);
}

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
  else return TCustomEdit::SetPublishedProp(Name, Value);
  return true;
}

bool TQnCustomEdit::ReadLegacyProperty(const String& Name, TReader& Reader) {
  const TQnFrameLegacySetters set{[this](bool v) { SetFrameHotTrack(v); }, [this](TFrameStyle v) { SetFrameStyle(v); },
                                  [this](TFrameStyle v) { SetFrameHotStyle(v); }};
  return QnReadFrameLegacyProperty(Name, Reader, set) || TCustomEdit::ReadLegacyProperty(Name, Reader);
}
