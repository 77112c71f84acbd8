// Glyph buttons: TQnCustomGlyphButton, a windowed button showing a small state glyph
// beside its caption (custom glyph strips, transparency, frame-controller settings),
// and the three-state check box TQnCustomCheckBox / TQnCheckBox with hot tracking
// and a read-only mode.
#pragma once

#include <memory>

#include "QnButton.h"
#include "actnlist.h"

// Base of the glyph buttons. It owns the strip and the cached background, works out where the
// glyph goes and paints the whole control. A descendant supplies the picture through
// PaintGlyphImage and, if it has a check state, overrides GetChecked and SetChecked.
class TQnCustomGlyphButton : public TQnCustomButton, public IQnFramingNotification {
 public:
  explicit TQnCustomGlyphButton(TComponent* AOwner);
  ~TQnCustomGlyphButton() override;

  TLeftRight GetAlignment() const { return FAlignment; }
  int32_t GetGlyphWidth() const { return FGlyphWidth; }
  int32_t GetGlyphHeight() const { return FGlyphHeight; }
  int32_t GetNumStates() const { return FNumStates; }
  TBitmap* GetCustomGlyphs() const { return FCustomGlyphs.get(); }
  bool GetUseCustomGlyphs() const { return FUseCustomGlyphs; }
  TColor GetFrameColor() const { return FFrameColor; }
  TColor GetFillColor() const { return FFillColor; }
  TColor GetFocusColor() const { return FFocusColor; }
  TColor GetDisabledColor() const { return FDisabledColor; }
  TColor GetReadOnlyColor() const { return FReadOnlyColor; }
  bool GetReadOnlyColorOnFocus() const { return FReadOnlyColorOnFocus; }
  // The colour choice depends on focus, so a change only needs a repaint and no rebuilt
  // background.
  void SetReadOnlyColorOnFocus(bool v) { FReadOnlyColorOnFocus = v; Invalidate(); }
  bool GetReadOnly() const { return FReadOnly; }
  TColor GetTransparentColor() const { return FTransparentColor; }
  TColor GetWinMaskColor() const { return FWinMaskColor; }
  TQnButtonHotTrackStyle GetHotTrackStyle() const { return FHotTrackStyle; }
  void SetHotTrackStyle(TQnButtonHotTrackStyle v) { Change(FHotTrackStyle, v); }
  bool GetTabOnEnter() const { return FTabOnEnter; }
  void SetTabOnEnter(bool v) { FTabOnEnter = v; }
  TQnFrameController* GetFrameController() const { return FFrameController; }
  TQnFrameControllerNotifications GetFrameControllerNotifications() const { return FNotifications; }
  // This only stores the set. It takes effect the next time FramingChanged runs.
  void SetFrameControllerNotifications(TQnFrameControllerNotifications v) { FNotifications = v; }
  bool GetUsingMouse() const { return FUsingMouse; }
  // While set, a change of state fires no click (the action link's guarded update).
  bool GetClicksDisabled() const { return FClicksDisabled; }
  void SetClicksDisabled(bool v) { FClicksDisabled = v; }
  // The glyph's place in the control.
  TRect GlyphRect();

  void FramingChanged() override;
  // The bitmap arrives already sized to FGlyphWidth by FGlyphHeight. The override draws the glyph
  // from 0,0 and leaves its place in the control to DrawGlyph.
  virtual void PaintGlyphImage(TBitmap* Bitmap) = 0;
  // Called only for a transparent button, as the last step before the finished glyph is drawn, so
  // an override can still touch up the blended picture.
  virtual void PrepareTransparentGlyph(TBitmap* Bitmap) { (void)Bitmap; }
  virtual void DrawGlyph(TCanvas* Canvas);
  virtual void ExtractGlyph(int32_t Index, TBitmap* Dest, int32_t W, int32_t H, TBitmap* Strip);
  virtual void SetAlignment(TLeftRight v);
  // A plain glyph button has no check state. These two defaults let the action link work with the
  // base class without knowing which descendant it serves.
  virtual bool GetChecked() { return false; }
  virtual void SetChecked(bool v) { (void)v; }
  virtual void SetCustomGlyphs(TBitmap* v);
  virtual void SetFillColor(TColor v);
  virtual void SetFocusColor(TColor v);
  virtual void SetFrameColor(TColor v);
  virtual void SetFrameController(TQnFrameController* v);
  virtual void SetUseCustomGlyphs(bool v);
  virtual void SetDisabledColor(TColor v);
  virtual void SetReadOnly(bool v);
  virtual void SetReadOnlyColor(TColor v);
  virtual void SetTransparentColor(TColor v);
  virtual void SetWinMaskColor(TColor v);
  void SetTransparent(bool v) override;
  // Repaint draws at once instead of waiting for a paint message, so a state change is visible
  // before the following click handler runs.
  void RefreshFace() override { Repaint(); }
  void RepaintFace() override { Repaint(); }
  // Only the glyph's place counts as the hot area, not the caption.
  void HotTrackArea(TRect& R) override { R = GlyphRect(); }
  // Older form data: "Flat" is applied as HotTrack.
  bool ReadLegacyProperty(const String& Name, TReader& Reader) override;
  bool GetPublishedProp(const String& Name, TPropValue& Value) override;

 protected:
  // An action keeps Checked in step through TQnCheckedActionLink.
  std::unique_ptr<TBasicActionLink> CreateActionLink() override;
  void ActionChange(TObject* Sender, bool CheckDefaults) override;
  void Paint() override;
  void Notification(TComponent* AComponent, TOperation Operation) override;
  void KeyPress(char& Key) override;
  void MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) override;
  void MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) override;
  void Dispatch(TMessage& M) override;
  void WMEraseBkgnd(TMessage& M) override;
  void CMEnabledChanged(TMessage& M) override;
  void CMParentColorChanged(TMessage& M) override;
  void CustomGlyphsChanged(TObject* Sender);

  // The side of the caption, not of the glyph: the default puts the glyph on the left when reading
  // runs left to right.
  TLeftRight FAlignment = taRightJustify;
  // The same values CustomGlyphsChanged uses for an empty strip; the two places have to agree.
  int32_t FGlyphWidth = 13, FGlyphHeight = 13;
  // The number of cells in a custom strip. It divides the strip's width, so a descendant must set
  // it to match the index its PaintGlyphImage uses.
  int32_t FNumStates = 2;
  std::unique_ptr<TBitmap> FCustomGlyphs;
  bool FUseCustomGlyphs = false;
  TColor FFrameColor = clBtnShadow, FFillColor = clWindow, FFocusColor = clWindow, FDisabledColor = clBtnFace,
         FReadOnlyColor = clInfoBk;
  bool FReadOnlyColorOnFocus = false, FReadOnly = false;
  // Two colour keys: the first marks where the background goes, the second, in custom strips only,
  // where the system window colour goes.
  TColor FTransparentColor = clOlive, FWinMaskColor = clLime;
  TQnButtonHotTrackStyle FHotTrackStyle = htsInterior;
  bool FTabOnEnter = false;
  // Not owned. Notification handles its removal, and the destructor unregisters from it.
  TQnFrameController* FFrameController = nullptr;
  // Which of the controller's settings this button takes over; by default all of them.
  TQnFrameControllerNotifications FNotifications = QnAllFrameNotifications;
  // Valid only while FUpdateBg is false. Whatever changes the size, the colour or the surface
  // behind the button has to raise that flag.
  std::unique_ptr<TBitmap> FBackgroundBmp;
  bool FUpdateBg = true;
  bool FUsingMouse = false;
  bool FClicksDisabled = false;
};

// The link of a glyph button to an action: the action's Checked reaches the button
// while the two still agree.
class TQnCheckedActionLink : public TControlActionLink {
 public:
  explicit TQnCheckedActionLink(TQnCustomGlyphButton* Client);
  bool IsCheckedLinked() override;
  void SetChecked(bool v) override;

 private:
  // Not owned; the same object that is passed to the base class as the client, kept in its glyph
  // button type.
  TQnCustomGlyphButton* FButton;
};

// Adds the check state and its keyboard to the glyph button. Mouse, space bar and accelerator all
// end in ButtonClick, which picks the next state and leaves redrawing and the click event to
// SetState.
class TQnCustomCheckBox : public TQnCustomGlyphButton {
 public:
  explicit TQnCustomCheckBox(TComponent* AOwner);

  TCheckBoxState GetState() const { return FState; }
  virtual void SetState(TCheckBoxState v);
  bool GetAllowGrayed() const { return FAllowGrayed; }
  // This changes only the toggle cycle. A box that is grayed at the moment stays so until the next
  // toggle.
  void SetAllowGrayed(bool v) { FAllowGrayed = v; }
  // Grayed counts as not checked. Setting Checked to false on a grayed box is still a change, to
  // unchecked, and fires a click.
  bool GetChecked() override { return FState == cbChecked; }
  void SetChecked(bool v) override { SetState(v ? cbChecked : cbUnchecked); }
  // The click operation of the button: the toggle.
  void ButtonClick() override;
  void PaintGlyphImage(TBitmap* Bitmap) override;

 protected:
  void KeyDown(uint16_t& Key, TShiftState Shift) override;
  void KeyUp(uint16_t& Key, TShiftState Shift) override;
  void DoExit() override;
  void CMDialogChar(TMessage& M) override;

 private:
  TCheckBoxState FState = cbUnchecked;
  bool FAllowGrayed = false;
  // Set while a space press waits for its release; Escape clears it.
  bool FKeyToggle = false;
};

class TQnCheckBox : public TQnCustomCheckBox {
 public:
  using TQnCustomCheckBox::TQnCustomCheckBox;
};
