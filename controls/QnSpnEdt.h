// Spin controls: TQnSpinButtons, a pair of auto-repeating arrow buttons, and
// TQnSpinEdit, a styled edit with such a pair at its reading end that holds a
// floating-point value with a range, an increment, a page size, decimals and an
// optional blank text.
#pragma once

#include <functional>

#include "QnButton.h"
#include "QnEdit.h"

// Declares a pair of spin buttons and a numeric edit built round it. The pair keeps its two
// buttons as owned components and reads delays, glyphs and glyph counts back from them instead of
// holding copies. The edit in turn asks the pair for direction and orientation. It has no field
// for its number: the text is the store, and GetValue and SetValue stand between text and number.
// Range, steps, decimals and blank handling are plain fields of the edit.
enum TSpinDirection : uint8_t { sdUpDown, sdLeftRight };
enum TSpinButtonType : uint8_t { sbUp, sbDown };

// The inline getters go through FUpRightButton and FDownLeftButton without a null test, so both
// buttons must exist before any of those getters is called and must live as long as the pair.
class TQnSpinButtons : public TWinControl {
 public:
  explicit TQnSpinButtons(TComponent* AOwner);

  TQnControlButton* GetUpRightButton() const { return FUpRightButton; }
  TQnControlButton* GetDownLeftButton() const { return FDownLeftButton; }
  TSpinDirection GetDirection() const { return FDirection; }
  TOrientation GetOrientation() const { return FOrientation; }
  bool GetFlat() const { return FFlat; }
  TWinControl* GetFocusControl() const { return FFocusControl; }
  void SetFocusControl(TWinControl* v);
  // Reads one button on behalf of both. A different delay set directly on the down/left button
  // would not show here.
  uint16_t GetDelay() const { return FUpRightButton->GetDelay(); }
  void SetDelay(uint16_t v);
  uint16_t GetInitialDelay() const { return FUpRightButton->GetInitialDelay(); }
  void SetInitialDelay(uint16_t v);

  // Virtual, but a call made while this class's constructor runs reaches this class's version even
  // in a derived object, as C++ has not yet set up the derived part.
  virtual TQnControlButton* CreateButton();
  virtual void RouteButtonClick(TObject* Sender);
  virtual void ButtonMouseDown(TObject* Sender, TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y);
  virtual void ButtonGlyphChanged(TQnControlButton* Button);
  virtual void ArrangeButtons(int32_t W, int32_t H);
  virtual void SetDirection(TSpinDirection v);
  // Answers with the inherited enabled state, as GetButtonColor does with the inherited colour. An
  // override changes what users of the getter see and leaves the inherited property alone.
  virtual bool GetEnabledState() const { return GetEnabled(); }
  void SetEnabled(bool v) override;
  virtual TColor GetButtonColor() const { return GetColor(); }
  virtual void SetButtonColor(TColor v);
  virtual void SetFlat(bool v);
  virtual void SetOrientation(TOrientation v);
  virtual TBitmap* GetGlyphUpRight() const { return FUpRightButton->GetGlyph(); }
  virtual void SetGlyphUpRight(TBitmap* v);
  virtual TBitmap* GetGlyphDownLeft() const { return FDownLeftButton->GetGlyph(); }
  virtual void SetGlyphDownLeft(TBitmap* v);
  virtual TNumGlyphs GetNumGlyphsUpRight() const { return FUpRightButton->GetNumGlyphs(); }
  virtual void SetNumGlyphsUpRight(TNumGlyphs v) { FUpRightButton->SetNumGlyphs(v); }
  virtual TNumGlyphs GetNumGlyphsDownLeft() const { return FDownLeftButton->GetNumGlyphs(); }
  virtual void SetNumGlyphsDownLeft(TNumGlyphs v) { FDownLeftButton->SetNumGlyphs(v); }
  virtual void DoUpRightClick();
  virtual void DoDownLeftClick();
  void SetBounds(int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight) override;

  TNotifyEvent OnUpRightClick, OnDownLeftClick;
  String About;

 protected:
  void Loaded() override;
  void Notification(TComponent* AComponent, TOperation Operation) override;
  void KeyDown(uint16_t& Key, TShiftState Shift) override;
  // Without this answer the dialog keyboard handling would take the arrow keys to move the focus,
  // and KeyDown would not receive them. The inherited handler is not called, so this flag is the
  // whole reply.
  void WMGetDlgCode(TMessage& M) override { M.Result = DLGC_WANTARROWS; }
  void CMColorChanged(TMessage& M) override;

 private:
  void ApplyGlyph(TQnControlButton* Button, TBitmap* Glyph, bool& Custom);
  TQnControlButtonStyle ArrowStyle(TQnControlButton* Button) const;

  TQnControlButton* FUpRightButton = nullptr;   // owned as components
  TQnControlButton* FDownLeftButton = nullptr;
  TSpinDirection FDirection = sdUpDown;
  TOrientation FOrientation = orVertical;
  bool FFlat = false;
  // A raw pointer to a control that may be freed before this one. Notification is the hook through
  // which a component hears of such a removal.
  TWinControl* FFocusControl = nullptr;
  // One flag for each button. ApplyGlyph takes its flag by reference, so one routine can serve
  // either side.
  bool FCustomUpRightGlyph = false, FCustomDownLeftGlyph = false;
  bool FArranging = false;
};

using TSpinChangingEvent = std::function<void(TObject* Sender, double NewValue, bool& AllowChange)>;
using TSpinButtonEvent = std::function<void(TObject* Sender, TSpinButtonType Button)>;

// The setters written inline here just store their value. They neither touch the text nor repaint,
// so a new increment, page size or blank value matters from its next use on.
class TQnSpinEdit : public TQnCustomEdit {
 public:
  explicit TQnSpinEdit(TComponent* AOwner);

  TQnSpinButtons* GetButtons() const { return FButtons; }
  bool GetAllowBlank() const { return FAllowBlank; }
  void SetAllowBlank(bool v) { FAllowBlank = v; }
  double GetBlankValue() const { return FBlankValue; }
  void SetBlankValue(double v) { FBlankValue = v; }
  bool GetAllowKeyEdit() const { return FAllowKeyEdit; }
  void SetAllowKeyEdit(bool v) { FAllowKeyEdit = v; }
  int32_t GetButtonWidth() const { return FButtonWidth; }
  bool GetCheckRange() const { return FCheckRange; }
  uint8_t GetDecimals() const { return FDecimals; }
  double GetIncrement() const { return FIncrement; }
  // Taken as given: the sign and size are not tested here, and the same goes for SetPageSize.
  void SetIncrement(double v) { FIncrement = v; }
  bool GetIntegersOnly() const { return FIntegersOnly; }
  double GetMax() const { return FMax; }
  double GetMin() const { return FMin; }
  double GetPageSize() const { return FPageSize; }
  void SetPageSize(double v) { FPageSize = v; }

  virtual void PositionButtons();
  virtual void UpdateMargins();
  virtual bool IsValidChar(char Ch);
  virtual void ButtonUpClick(TObject* Sender);
  virtual void ButtonDownClick(TObject* Sender);
  virtual void IncValue(double Amount);
  virtual void DecValue(double Amount);
  virtual void SetButtonWidth(int32_t v);
  virtual void SetDecimals(uint8_t v);
  virtual void SetIntegersOnly(bool v);
  virtual TQnControlButton* GetButton(TSpinButtonType Button);
  virtual TSpinDirection GetDirection() const { return FButtons->GetDirection(); }
  // The pair is the one holder of the direction, so this needs FButtons to be set already.
  virtual void SetDirection(TSpinDirection v) { FButtons->SetDirection(v); }
  virtual TOrientation GetOrientation() const { return FButtons->GetOrientation(); }
  virtual void SetOrientation(TOrientation v);
  virtual void SetCheckRange(bool v);
  virtual void SetMin(double v);
  virtual void SetMax(double v);
  // Round(Value), half to even, clamped to the 32-bit range.
  virtual int32_t GetIntValue();
  // Each 32-bit integer fits a double exactly, so nothing is lost on the way in. The way back
  // rounds: a value of 2.5 reads as 2, and 3.5 as 4. Going through the virtual SetValue keeps
  // overrides in force.
  virtual void SetIntValue(int32_t v) { SetValue(v); }
  // The number the text stands for (Min when it stands for none); an empty edit
  // reads BlankValue with AllowBlank, else it is filled with Min.
  virtual double GetValue();
  virtual double LimitValue(double x);
  virtual void SetValue(double x);
  void UpdateHotState(bool Over, bool Value) override;
  void SetFlatButtons(bool v) override;
  void SetFrameStyle(TFrameStyle v) override;
  void ReadOnlyChanged() override;
  TRect GetTextRect() override;
  // Older form data: the Boolean "FlatButtonParentColor" is read and discarded.
  bool ReadLegacyProperty(const String& Name, TReader& Reader) override;

  // AllowChange is passed by reference, so the handler's answer travels back in it. An empty
  // std::function throws when called, so code that raises these events must test them first.
  TSpinChangingEvent OnChanging;
  TSpinButtonEvent OnButtonClick;

 protected:
  virtual bool DoChanging(double NewValue);
  virtual void DoButtonClick(TSpinButtonType Button);
  void CreateParams(TCreateParams& Params) override;
  void CreateWnd() override;
  void Loaded() override;
  void KeyDown(uint16_t& Key, TShiftState Shift) override;
  void KeyPress(char& Key) override;
  bool DoMouseWheel(TShiftState Shift, int32_t WheelDelta, TPoint MousePos) override;
  void DoEnter() override;
  void DoExit() override;
  void Dispatch(TMessage& M) override;
  void WMSize(TMessage& M) override;
  void CMEnabledChanged(TMessage& M) override;
  void CMFontChanged(TMessage& M) override;
  void CMColorChanged(TMessage& M) override;

 private:
  // The number the text holds, when it holds one.
  bool ParseText(double& Value) const;
  String FormatValue(double x) const;
  // The colour of flat buttons for the pointer over or in the edit (Hot) or the
  // focus: the flat button colour then, the edit's colour otherwise.
  void ColourFlatButtons(bool Hot);

  TQnSpinButtons* FButtons = nullptr;  // owned as a component
  // The bounds 0 and 100 are present from the start, while FCheckRange starts off.
  double FMin = 0, FMax = 100, FIncrement = 1, FPageSize = 10, FBlankValue = 0;
  uint8_t FDecimals = 0;
  bool FIntegersOnly = true, FCheckRange = false, FAllowBlank = false, FAllowKeyEdit = false;
  int32_t FButtonWidth = 17;
};
