// TQnCustomEdit: the base of the styled single-line edits. Colours follow the state
// (normal, focused, read-only, disabled), a custom frame is painted into the
// non-client area with a hot-tracked variant, a frame controller may manage it,
// and Enter can move on to the next control. A drop-down button in the non-client
// area can be switched on by descendants.
#pragma once

#include "QnCommon.h"
#include "mask.h"

// Asked when the text does not fit the edit mask; a message set here is raised
// instead of the framework's own.
using TQnValidateErrorEvent = std::function<void(TObject* Sender, String& Message)>;

class TQnCustomEdit : public TCustomMaskEdit {
  using inherited = TCustomMaskEdit;

 public:
  explicit TQnCustomEdit(TComponent* AOwner);
  ~TQnCustomEdit() override;

  TColor GetDisabledColor() const { return FDisabledColor; }
  TColor GetReadOnlyColor() const { return FReadOnlyColor; }
  bool GetReadOnlyColorOnFocus() const { return FReadOnlyColorOnFocus; }
  void SetReadOnlyColorOnFocus(bool v) {
    FReadOnlyColorOnFocus = v;
    UpdateColors();
  }
  TColor GetFocusColor() const { return FFocusColor; }
  TColor GetRestColor() const { return FRestColor; }
  TColor GetFrameColor() const { return FFrameColor; }
  TColor GetFrameHotColor() const { return FFrameHotColor; }
  bool GetFrameHotTrack() const { return FFrameHotTrack; }
  TFrameStyle GetFrameHotStyle() const { return FFrameHotStyle; }
  TSides GetFrameSides() const { return FFrameSides; }
  TFrameStyle GetFrameStyle() const { return FFrameStyle; }
  bool GetFrameVisible() const { return FFrameVisible; }
  TFramingPreference GetFramingPreference() const { return FFramingPreference; }
  bool GetTabOnEnter() const { return FTabOnEnter; }
  void SetTabOnEnter(bool v) { FTabOnEnter = v; }
  TColor GetFlatButtonColor() const { return FFlatButtonColor; }
  void SetFlatButtonColor(TColor v) { FFlatButtonColor = v; }
  bool GetFlatButtons() const { return FFlatButtons; }
  TQnFrameController* GetFrameController() const { return FFrameController; }
  TQnFrameControllerNotifications GetFrameControllerNotifications() const { return FNotifications; }
  void SetFrameControllerNotifications(TQnFrameControllerNotifications v) { FNotifications = v; }
  bool GetInControl() const { return FInControl; }
  bool GetOverControl() const { return FOverControl; }

  virtual void UpdateColors();
  virtual void UpdateHotState(bool Over, bool Value);
  virtual void RedrawFrame();
  virtual TRect GetTextRect() { return GetClientRect(); }
  virtual String GetDisplayText() { return GetText(); }
  virtual void ReadOnlyOn() {}
  virtual void ReadOnlyOff() {}
  virtual void SetAlignment(TLeftRight v);
  virtual void SetFlatButtons(bool v);
  virtual void SetDisabledColor(TColor v);
  virtual void SetFocusColor(TColor v);
  virtual void SetFrameColor(TColor v);
  virtual void SetFrameController(TQnFrameController* v);
  virtual void SetFrameHotColor(TColor v);
  virtual void SetFrameHotTrack(bool v);
  virtual void SetFrameHotStyle(TFrameStyle v);
  virtual void SetFrameSides(TSides v);
  virtual void SetFrameStyle(TFrameStyle v);
  virtual void SetFrameVisible(bool v);
  virtual void SetFramingPreference(TFramingPreference v);
  virtual bool GetReadOnly() const { return TCustomMaskEdit::GetReadOnly(); }
  virtual void SetReadOnly(bool v);
  virtual void ReadOnlyChanged();
  virtual void SetReadOnlyColor(TColor v);
  virtual bool UseThemeFrame();
  // The drop-down button: its strip at the reading end of the non-client area.
  virtual void PaintDropButton(const TRect& R);
  virtual void SetButtonState(int32_t v);
  virtual void SetDropButtonVisible(bool v);
  bool GetDropButtonVisible() const { return FDropButtonVisible; }
  int32_t GetButtonState() const { return FButtonState; }
  bool GetDroppedDown() const { return FDroppedDown; }
  bool GetMouseOverButton() const { return FMouseOverButton; }
  // The strip of the drop-down button in window coordinates (empty when hidden).
  TRect DropButtonRect();
  virtual void DoDropDown() {
    if (OnDropDown) OnDropDown(this);
  }
  virtual void DoCloseUp() {
    if (OnCloseUp) OnCloseUp(this);
  }

  // The frame controller pushes its settings through these, by name.
  bool GetPublishedProp(const String& Name, TPropValue& Value) override;
  bool SetPublishedProp(const String& Name, const TPropValue& Value) override;
  // Older form data: "FrameFlat", "FrameFocusStyle" and the discarded "FrameFlatStyle".
  bool ReadLegacyProperty(const String& Name, TReader& Reader) override;

  TNotifyEvent OnMouseEnter, OnMouseLeave, OnDropDown, OnCloseUp;
  TQnValidateErrorEvent OnValidateError;
  String About;

 protected:
  void CreateParams(TCreateParams& Params) override;
  void WndProc(TMessage& M) override;
  void KeyDown(uint16_t& Key, TShiftState Shift) override;
  void ValidateError() override;
  // Focus, capture and the drop-down and close-up of a press on the button.
  void DropDownByButton(bool Capture);
  void EndButtonCapture();
  int32_t DropButtonWidth();
  void Loaded() override;
  void Notification(TComponent* AComponent, TOperation Operation) override;
  void DoEnter() override;
  void DoExit() override;
  void KeyPress(char& Key) override;
  void WMNCPaint(TMessage& M) override;
  void WMSize(TMessage& M) override;
  void CMColorChanged(TMessage& M) override;
  void CMParentColorChanged(TMessage& M) override;
  void CMEnabledChanged(TMessage& M) override;
  void CMMouseEnter(TMessage& M) override;
  void CMMouseLeave(TMessage& M) override;
  // Colour changes that the control did not make itself move the rest colour along.
  void ColorChangedOutside();
  template <class T>
  void ChangeFrame(T& Field, T Value) {
    if (Field == Value) return;
    Field = Value;
    RedrawFrame();
  }

  TColor FDisabledColor = clBtnFace, FReadOnlyColor = clInfoBk;
  bool FReadOnlyColorOnFocus = false;
  TColor FFocusColor = clWindow, FRestColor = clWindow;
  TColor FFrameColor = clBtnShadow, FFrameHotColor = clBtnShadow;
  bool FFrameHotTrack = false;
  TFrameStyle FFrameHotStyle = fsFlatBold;
  TSides FFrameSides = AllSides;
  TFrameStyle FFrameStyle = fsFlat;
  bool FFrameVisible = false;
  TFramingPreference FFramingPreference = fpXPThemes;
  bool FTabOnEnter = false;
  TColor FFlatButtonColor = clBtnFace;
  bool FFlatButtons = false;
  TQnFrameController* FFrameController = nullptr;
  TQnFrameControllerNotifications FNotifications = QnAllFrameNotifications;
  bool FInControl = false, FOverControl = false;
  bool FUpdatingColor = false;
  bool FDropButtonVisible = false, FDroppedDown = false, FMouseOverButton = false;
  int32_t FButtonState = 0;  // 0 normal, 2 down
  std::unique_ptr<TControlCanvas> FFrameCanvas;
};
