// Labels: TQnLabel (3-D text styles, text rotated by any angle or laid along an arc,
// panel-like borders, shared blinking, a fly-by colour, condensing and automatic
// sizing) and TQnURLLabel, which opens its web or mail address through the shell.
#pragma once

#include "QnCommon.h"
#include "stdctrls.h"

// Keeps the look of a label in private fields, read through inline getters and written through
// setters, of which the virtual ones let a descendant add to a change. A label can be linked to a
// TQnFrameController and hears of its changes through FramingChanged, with FNotifications naming
// the framing properties concerned. Text colour is shared state: the font's own colour, the
// current colour, the colour saved at mouse entry and the blink state are separate fields, so a
// change to one path must be checked against the others. TQnURLLabel builds on this with an
// address, a visited flag and one colour for each state of that flag.
enum TRotation : uint8_t { roNone, roFlat, roCurve };
// The values run row by row from 0 to 8, so value / 3 gives the row and value % 3 the column:
// cpLowerCenter is 7, which is row 2, column 1. Reordering them would break that pattern and
// change the meaning of stored ordinals.
enum TCenterPoint : uint8_t {
  cpUpperLeft,
  cpUpperCenter,
  cpUpperRight,
  cpLeftCenter,
  cpCenter,
  cpRightCenter,
  cpLowerLeft,
  cpLowerCenter,
  cpLowerRight
};
enum TQnCondenseCaption : uint8_t { ccNone, ccAtEnd, ccWithinPath };

class TQnLabel : public TCustomLabel, public IQnFramingNotification {
 public:
  explicit TQnLabel(TComponent* AOwner);
  ~TQnLabel() override;

  int32_t GetAngle() const { return FAngle; }
  bool GetBlinking() const { return FBlinking; }
  TColor GetBlinkColor() const { return FBlinkColor; }
  int32_t GetBevelWidth() const { return FBevelWidth; }
  TFrameStyleEx GetBorderInner() const { return FBorderInner; }
  TFrameStyleEx GetBorderOuter() const { return FBorderOuter; }
  TSides GetBorderSides() const { return FBorderSides; }
  TColor GetBorderColor() const { return FBorderColor; }
  TColor GetBorderHighlight() const { return FBorderHighlight; }
  TColor GetBorderShadow() const { return FBorderShadow; }
  int32_t GetBorderWidth() const { return FBorderWidth; }
  TQnCondenseCaption GetCondenseCaption() const { return FCondenseCaption; }
  TColor GetFlatColor() const { return FFlatColor; }
  int32_t GetFlatColorAdjustment() const { return FFlatColorAdjustment; }
  TQnFrameController* GetFrameController() const { return FFrameController; }
  TQnFrameControllerNotifications GetFrameControllerNotifications() const { return FNotifications; }
  // Stores the set and nothing more: it neither repaints nor calls FramingChanged, so the label on
  // screen stays as it is until something else updates it.
  void SetFrameControllerNotifications(TQnFrameControllerNotifications v) { FNotifications = v; }
  TCenterPoint GetCenterPoint() const { return FCenterPoint; }
  TColor GetFlyByColor() const { return FFlyByColor; }
  bool GetFlyByEnabled() const { return FFlyByEnabled; }
  bool GetLightTextStyle() const { return FLightTextStyle; }
  TRotation GetRotation() const { return FRotation; }
  int32_t GetTextMargin() const { return FTextMargin; }
  TTextStyle GetTextStyle() const { return FTextStyle; }
  TColor GetHighlightColor() const { return FHighlightColor; }
  TColor GetShadowColor() const { return FShadowColor; }
  int32_t GetShadowDepth() const { return FShadowDepth; }
  TColor GetCurrentColor() const { return FCurrentColor; }
  uint8_t GetBlinkState() const { return FBlinkState; }

  void FramingChanged() override;
  virtual void BlinkStateChanged(bool On);
  virtual void GrowByBorders(TRect& R);
  virtual void ShrinkByBorders(TRect& R, bool WithBorderWidth);
  virtual void SetAngle(int32_t v);
  virtual void SetBlinking(bool v);
  virtual void SetBlinkColor(TColor v);
  virtual uint16_t GetBlinkIntervalOff();
  // The class has no interval field, so the value is not kept per label. The type limits it to 0
  // to 65535, and a larger integer converted to it wraps: 70000 arrives as 4464.
  virtual void SetBlinkIntervalOff(uint16_t v);
  virtual uint16_t GetBlinkIntervalOn();
  virtual void SetBlinkIntervalOn(uint16_t v);
  virtual void SetBevelWidth(int32_t v);
  virtual void SetBorderColor(TColor v);
  virtual void SetBorderInner(TFrameStyleEx v);
  virtual void SetBorderOuter(TFrameStyleEx v);
  virtual void SetBorderSides(TSides v);
  virtual void SetBorderHighlight(TColor v);
  virtual void SetBorderShadow(TColor v);
  virtual void SetBorderWidth(int32_t v);
  virtual void SetCondenseCaption(TQnCondenseCaption v);
  virtual void SetFlatColor(TColor v);
  virtual void SetFlatColorAdjustment(int32_t v);
  virtual void SetFrameController(TQnFrameController* v);
  virtual void SetCenterPoint(TCenterPoint v);
  virtual void SetFlyByColor(TColor v);
  virtual void SetFlyByEnabled(bool v);
  // The explicit TCustomLabel:: is needed here and in SetLayout. Without it the call would resolve
  // to this same function and recurse without end.
  virtual TTextLayout GetLayout() const { return TCustomLabel::GetLayout(); }
  virtual void SetLayout(TTextLayout v) { TCustomLabel::SetLayout(v); }
  virtual void SetLightTextStyle(bool v);
  virtual void SetRotation(TRotation v);
  virtual void SetTextMargin(int32_t v);
  virtual void SetTextStyle(TTextStyle v);
  virtual void SetHighlightColor(TColor v);
  virtual void SetShadowColor(TColor v);
  virtual void SetShadowDepth(int32_t v);

  // Older form data: the set "FrameSides" is read and discarded.
  bool ReadLegacyProperty(const String& Name, TReader& Reader) override;
  bool GetPublishedProp(const String& Name, TPropValue& Value) override;

  TNotifyEvent OnMouseEnter, OnMouseLeave;
  String About;

 protected:
  void Paint() override;
  void AdjustBounds() override;
  void Loaded() override;
  // The framework calls this with opRemove while another component is being destroyed, which is
  // the moment to drop a pointer held to it. FFrameController is such a pointer and would dangle
  // otherwise.
  void Notification(TComponent* AComponent, TOperation Operation) override;
  void WndProc(TMessage& M) override;
  void CMFontChanged(TMessage& M) override;
  void CMTextChanged(TMessage& M) override;
  void CMMouseEnter(TMessage& M) override;
  void CMMouseLeave(TMessage& M) override;
  void CMParentColorChanged(TMessage& M) override;

  TColor FFontColor = clWindowText;  // the font's own colour
  TColor FCurrentColor = clWindowText;

 private:
  int32_t BorderWidthOf(TFrameStyleEx Style) const;
  UINT CondenseFlag() const;
  TPoint CentrePoint() const;
  TPoint ArcRadius() const;
  void PaintFlatText();
  void PaintArcText();
  void EndFlyBy();
  // Draws the caption's layers (3-D, shadow, disabled) through Draw(dx, dy, colour).
  template <class TDraw>
  void DrawLayers(TDraw Draw, int32_t ShadowOffset, int32_t PlainOffset);
  // Both parameters deduce T, so the value must have exactly the field's type: a uint16_t passed
  // for an int32_t field does not compile.
  template <class T>
  void Change(T& Field, T Value) {
    // An equal value ends the call before Invalidate, so assigning the same setting again costs no
    // repaint. A real change asks for a repaint only; a setter whose value also affects the
    // label's size has to see to that itself.
    if (Field == Value) return;
    Field = Value;
    Invalidate();
  }

  int32_t FAngle = 0;
  bool FBlinking = false;
  TColor FBlinkColor = clHighlight;
  int32_t FBevelWidth = 1;
  TFrameStyleEx FBorderInner = fsNone, FBorderOuter = fsNone;
  TSides FBorderSides = AllSides;
  TColor FBorderColor = clBtnFace, FBorderHighlight = clBtnHighlight, FBorderShadow = clBtnShadow;
  int32_t FBorderWidth = 0;
  TQnCondenseCaption FCondenseCaption = ccNone;
  TColor FFlatColor = clBtnShadow;
  int32_t FFlatColorAdjustment = 30;
  // Null means that no controller is linked, which is the state a new label starts in.
  TQnFrameController* FFrameController = nullptr;
  TQnFrameControllerNotifications FNotifications = QnAllFrameNotifications;
  TCenterPoint FCenterPoint = cpCenter;
  TColor FFlyByColor = clHighlight;
  bool FFlyByEnabled = false;
  bool FLightTextStyle = false;
  TRotation FRotation = roNone;
  int32_t FTextMargin = 0;
  TTextStyle FTextStyle = tsNormal;
  TColor FHighlightColor = clBtnHighlight, FShadowColor = clBtnShadow;
  int32_t FShadowDepth = 2;
  TColor FOrigColor = clWindowText;  // the font colour saved at mouse entry
  bool FFlyByShown = false;           // the fly-by colour replaced it and shows
  // Held apart from FFlyByColor, so the configured colour and the one now on screen can differ.
  TColor FFlyByShownColor = clHighlight;
  uint8_t FBlinkState = 0;
  bool FInitColor = false;
};

// Cursor numbers of zero and below belong to the framework's built-in cursors, so a custom one
// needs a positive index. It must be registered with the screen's cursor list under this number
// before a control can show it.
constexpr TCursor crQnHandPoint = 26000;

class TQnURLLabel : public TQnLabel {
 public:
  explicit TQnURLLabel(TComponent* AOwner);

  const String& GetURL() const { return FURL; }
  // Replaces the address only. FVisited keeps its value, so a label given a new address after a
  // visit still counts as visited until SetVisited is called.
  void SetURL(const String& v) { FURL = v; }
  bool GetVisited() const { return FVisited; }
  TColor GetVisitedColor() const { return FVisitedColor; }
  TColor GetUnvisitedColor() const { return FUnvisitedColor; }

  virtual void UpdateLinkColor();
  virtual void SetVisited(bool v);
  virtual void SetUnvisitedColor(TColor v);
  virtual void SetVisitedColor(TColor v);
  void Click() override;

 private:
  String FURL;
  bool FVisited = false;
  // TColor stores its bytes as blue, green, red. This value has 128, 0 and 128, so it reads the
  // same in either byte order.
  TColor FVisitedColor = TColor(0x800080), FUnvisitedColor = clHighlight;
};
