// The status pane: a window-less text field for a status bar (or any container) with
// a caption placed by alignment and offset, a frame, optional auto-width, blinking
// text in step with every other blinking control, and the hints of actions.
#pragma once

#include "QnCommon.h"
#include "QnPanel.h"
#include "controls.h"

// Declares a base pane that has all the behaviour and a final class that merely inherits its
// constructors. The setters and the steps for measuring, framing and drawing text are virtual, so
// a descendant can replace one step and keep the others. Frame settings can also arrive from a
// controller through FramingChanged, filtered by the notification set. The colour initialisers are
// first values: the constructor replaces the fill and text colours with those of the control and
// its font.
class TQnCustomStatusPane : public TGraphicControl, public IQnFramingNotification {
 public:
  explicit TQnCustomStatusPane(TComponent* AOwner);
  ~TQnCustomStatusPane() override;

  TAlignment GetAlignment() const { return FAlignment; }
  bool GetAutoHint() const { return FAutoHint; }
  // Just stored, as ExecuteAction looks at the flag each time an action arrives.
  void SetAutoHint(bool v) { FAutoHint = v; }
  bool GetAutoSize() const { return FAutoSize; }
  bool GetBlinking() const { return FBlinking; }
  TColor GetBlinkColor() const { return FBlinkColor; }
  int32_t GetBorderWidth() const { return FBorderWidth; }
  // The pane's own text.
  const String& GetCaption() const { return FCaption; }
  int32_t GetCaptionOffset() const { return FCaptionOffset; }
  int32_t GetDefaultWidth() const { return FDefaultWidth; }
  TColor GetFillColor() const { return FFillColor; }
  bool GetParentFillColor() const { return FParentFillColor; }
  TColor GetFlatColor() const { return FFlatColor; }
  int32_t GetFlatColorAdjustment() const { return FFlatColorAdjustment; }
  TFrameStyle GetFrameStyle() const { return FFrameStyle; }
  TQnFrameController* GetFrameController() const { return FFrameController; }
  TQnFrameControllerNotifications GetFrameControllerNotifications() const { return FNotifications; }
  // Takes effect when FramingChanged next runs. Settings already taken from the controller stay as
  // they are.
  void SetFrameControllerNotifications(TQnFrameControllerNotifications v) { FNotifications = v; }
  bool GetTransparent() const { return FTransparent; }
  // The colour the text is drawn in now (the blink colour during a blink).
  TColor GetTextColor() const { return FTextColor; }

  // UpdateAutoWidth sets the width from this result, so an override is enough to change how the
  // pane fits itself.
  virtual int32_t CalcWidth();
  virtual void GetContentRect(TRect& R);
  void FramingChanged() override;
  virtual void Blink(bool On);
  virtual void SetAlignment(TAlignment v);
  virtual void SetDefaultWidth(int32_t v);
  virtual void SetBlinking(bool v);
  virtual void SetBlinkColor(TColor v);
  virtual uint16_t GetBlinkIntervalOff();
  virtual void SetBlinkIntervalOff(uint16_t v);
  virtual uint16_t GetBlinkIntervalOn();
  virtual void SetBlinkIntervalOn(uint16_t v);
  virtual void SetBorderWidth(int32_t v);
  virtual void SetCaption(const String& v);
  virtual void SetCaptionOffset(int32_t v);
  virtual void SetFillColor(TColor v);
  virtual void SetParentFillColor(bool v);
  virtual void SetFlatColor(TColor v);
  virtual void SetFlatColorAdjustment(int32_t v);
  virtual void SetFrameStyle(TFrameStyle v);
  virtual void SetFrameController(TQnFrameController* v);
  virtual void SetTransparent(bool v);
  // This class decides from screen positions and ignores R; CMHitTest passes the client rectangle
  // for the use of overrides.
  virtual bool AtGripEdge(const TRect& R);
  virtual void SetAutoSize(bool v);
  virtual void UpdateAutoWidth();

  bool GetPublishedProp(const String& Name, TPropValue& Value) override;
  // With AutoHint, a hint action's hint becomes the caption.
  bool ExecuteAction(TBasicAction* Action) override;

  TNotifyEvent OnMouseEnter, OnMouseLeave;
  String About;

 protected:
  // The text is a parameter, so a descendant can draw something other than the caption with the
  // same placement; Paint passes FCaption.
  virtual void PaintText(const String& Text);
  virtual void PaintFrame();
  void Loaded() override;
  void Notification(TComponent* AComponent, TOperation Operation) override;
  void Paint() override;
  void CMFontChanged(TMessage& M) override;
  void CMTextChanged(TMessage& M) override;
  void CMColorChanged(TMessage& M) override;
  void CMParentColorChanged(TMessage& M) override;
  void CMHitTest(TMessage& M) override;
  void CMMouseEnter(TMessage& M) override;
  void CMMouseLeave(TMessage& M) override;
  void Dispatch(TMessage& M) override;

 private:
  // Looks at the direct parent alone: a pane on a panel inside a bar gets null, as does a pane
  // without a parent. Callers must test the result.
  TQnStatusBar* ParentBar() const { return dynamic_cast<TQnStatusBar*>(FParent); }
  bool ThemedInBar() const;
  bool Reading() const;
  int32_t FrameWidth() const;

  TAlignment FAlignment = taLeftJustify;
  bool FAutoSize = false, FAutoHint = false;
  int32_t FDefaultWidth = 40;
  TColor FBlinkColor = clHighlight;
  bool FBlinkPhase = true;
  bool FBlinking = false;
  // The colour to return to after a blink, whereas FTextColor below is the one on the screen.
  TColor FFontColor = clWindowText;
  int32_t FBorderWidth = 1;
  String FCaption;
  int32_t FCaptionOffset = 2;
  // Any call of SetFillColor ends this tie, even one with the present colour.
  bool FParentFillColor = true;
  TColor FFillColor = clBtnFace;
  TColor FFlatColor = clBtnShadow;
  int32_t FFlatColorAdjustment = 30;
  TFrameStyle FFrameStyle = fsFlat;
  // Not owned: the destructor unregisters the pane and leaves the controller alive.
  TQnFrameController* FFrameController = nullptr;
  TQnFrameControllerNotifications FNotifications = QnAllFrameNotifications;
  // Must agree with csOpaque, which the constructor removes for this starting value.
  bool FTransparent = true;
  TColor FTextColor = clWindowText;
};

class TQnStatusPane : public TQnCustomStatusPane {
 public:
  using TQnCustomStatusPane::TQnCustomStatusPane;
};
