// The library's buttons: TQnCustomButton, the windowed base that tracks the pressed
// look, hot-tracks, can show its parent through it and draws its caption in four
// text styles; TQnButton, the push button (default and cancel button, modal result,
// toggle groups; themed, hot-track and classic looks); and TQnControlButton, the
// small window-less glyph or arrow button that can repeat its click while held.
#pragma once

#include <memory>

#include "QnCommon.h"
#include "extctrls.h"

// Declares two button families that share no base of their own. The windowed family splits the
// work: the base tracks the mouse, keeps the text styles and calls virtual hooks, and the push
// button fills in the click, the painting and the group handling. The control button has no
// window, keeps its own mouse state and picks a paint method by its style. In all of them the
// painting reads the state fields, so code that changes one must also invalidate or repaint.
constexpr UINT QN_PUSHBUTTON_GROUP = 0x2421;  // WParam: group index, LParam: the sender

// A descendant must supply ButtonClick, which MouseUp calls after a release inside, and should
// override RefreshFace, or changes of the pressed look will not show.
class TQnCustomButton : public TCustomControl {
 public:
  explicit TQnCustomButton(TComponent* AOwner);

  TAlignmentVertical GetAlignmentVertical() const { return FAlignmentVertical; }
  TColor GetHotTrackColor() const { return FHotTrackColor; }
  // Stored without a repaint; the colour is read the next time the button is painted with the
  // pointer over it.
  void SetHotTrackColor(TColor v) { FHotTrackColor = v; }
  TQnHotTrackColorType GetHotTrackColorType() const { return FHotTrackColorType; }
  void SetHotTrackColorType(TQnHotTrackColorType v) { FHotTrackColorType = v; }
  TColor GetHighlightColor() const { return FHighlightColor; }
  bool GetLightTextStyle() const { return FLightTextStyle; }
  TTextStyle GetTextStyle() const { return FTextStyle; }
  TColor GetTextHighlightColor() const { return FTextHighlightColor; }
  TColor GetTextShadowColor() const { return FTextShadowColor; }
  int32_t GetTextShadowDepth() const { return FTextShadowDepth; }
  bool GetHotTrack() const { return FHotTrack; }
  bool GetTransparent() const { return FTransparent; }
  bool GetThemeAware() const { return FThemeAware; }
  bool GetMouseOver() const { return FMouseOver; }
  bool GetPressedLook() const { return FPressedLook; }

  // Called whenever the pressed look may have changed. It does nothing here, since the base paints
  // no face.
  virtual void RefreshFace() {}
  // Redraws at once instead of waiting for the next paint message; used for focus, text and
  // active-state changes.
  virtual void RepaintFace() { Repaint(); }
  // The part invalidated when the pointer enters or leaves. A descendant that highlights only a
  // part of itself can narrow it.
  virtual void HotTrackArea(TRect& R) { R = GetClientRect(); }
  virtual void DrawStyledCaption(TCanvas* Canvas, TRect R, UINT Flags);
  // The complete click action, including any toggling, as opposed to Click, which the keyboard
  // shortcuts call directly.
  virtual void ButtonClick() = 0;
  virtual void SetAlignmentVertical(TAlignmentVertical v);
  virtual void SetHotTrack(bool v);
  virtual void SetHighlightColor(TColor v);
  virtual void SetLightTextStyle(bool v);
  virtual void SetTextStyle(TTextStyle v);
  virtual void SetTextHighlightColor(TColor v);
  virtual void SetTextShadowColor(TColor v);
  virtual void SetTextShadowDepth(int32_t v);
  virtual void SetThemeAware(bool v);
  virtual void SetTransparent(bool v);

  TNotifyEvent OnMouseEnter, OnMouseLeave;
  String About;

  bool GetPublishedProp(const String& Name, TPropValue& Value) override;

 protected:
  void MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) override;
  void MouseMove(TShiftState Shift, int32_t X, int32_t Y) override;
  void MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) override;
  void Dispatch(TMessage& M) override;
  void WMEraseBkgnd(TMessage& M) override;
  void CMMouseEnter(TMessage& M) override;
  void CMMouseLeave(TMessage& M) override;
  void CMEnabledChanged(TMessage& M) override;
  bool ThemedLook() const;
  void InvalidateHotTrackArea();
  // Sets a field and invalidates when the value changed.
  template <class T>
  void Change(T& Field, T Value) {
    // Setting the same value again costs no repaint, so the setters may be called freely.
    if (Field == Value) return;
    Field = Value;
    Invalidate();
  }

  TAlignmentVertical FAlignmentVertical = avCenter;
  // TColor holds red in its lowest byte, so this is red F0, green 9B and blue 14, an orange.
  TColor FHotTrackColor = TColor(0x149BF0);
  TQnHotTrackColorType FHotTrackColorType = htctActual;
  TColor FHighlightColor = clHighlight;
  bool FLightTextStyle = false;
  TTextStyle FTextStyle = tsNormal;
  TColor FTextHighlightColor = clBtnHighlight;
  TColor FTextShadowColor = clBtnShadow;
  // In pixels, both across and down.
  int32_t FTextShadowDepth = 2;
  // True from a left press that got the focus until the release; moves and releases are ignored
  // without it.
  bool FDragging = false;
  bool FHotTrack = false;
  bool FMouseOver = false;
  // Follows the pointer during a drag: it goes off outside the button and on again inside, while
  // FDragging stays set.
  bool FPressedLook = false;
  bool FTransparent = false;
  bool FThemeAware = true;
};

// Adds three separate states to the base: active (answers Enter), pressed (held by mouse or space
// bar) and down (stays down in a group). They can overlap, and the painting gives them their
// priority.
class TQnButton : public TQnCustomButton {
 public:
  explicit TQnButton(TComponent* AOwner);

  TAlignment GetAlignment() const { return FAlignment; }
  bool GetDefault() const { return FDefault; }
  bool GetCancel() const { return FCancel; }
  void SetCancel(bool v) { FCancel = v; }
  bool GetActive() const { return FActive; }
  TModalResult GetModalResult() const { return FModalResult; }
  void SetModalResult(TModalResult v) { FModalResult = v; }
  bool GetAllowAllUp() const { return FAllowAllUp; }
  bool GetDown() const { return FDown; }
  int32_t GetGroupIndex() const { return FGroupIndex; }
  bool GetShowDownPattern() const { return FShowDownPattern; }
  bool GetShowFocusRect() const { return FShowFocusRect; }
  bool GetDropDownOnEnter() const { return FDropDownOnEnter; }
  void SetDropDownOnEnter(bool v) { FDropDownOnEnter = v; }
  TColor GetFrameColor() const { return FFrameColor; }

  // The caption's rectangle in client coordinates. PaintCaption gets its area from here, so an
  // override can make room for something else.
  virtual void GetTextRect(TRect& R);
  virtual void PaintCaption();
  // Fills the bitmap that Paint uses as a brush over the face of a button that stays down.
  virtual void MakeDownPattern(TBitmap* Bitmap);
  virtual void SetAlignment(TAlignment v);
  virtual void SetDefault(bool v);
  virtual void SetAllowAllUp(bool v);
  virtual void SetDown(bool v);
  virtual void SetFrameColor(TColor v);
  virtual void SetGroupIndex(int32_t v);
  virtual void SetShowDownPattern(bool v);
  virtual void SetShowFocusRect(bool v);
  void SetHotTrack(bool v) override;
  // Queues a paint, so several state changes in a row end in one redraw.
  void RefreshFace() override { Invalidate(); }
  void ButtonClick() override;
  void Click() override;
  // Older form data: "FrameFlat" sets HotTrack.
  bool ReadLegacyProperty(const String& Name, TReader& Reader) override;

 protected:
  void CreateWnd() override;
  void Paint() override;
  void KeyDown(uint16_t& Key, TShiftState Shift) override;
  void KeyUp(uint16_t& Key, TShiftState Shift) override;
  void Dispatch(TMessage& M) override;
  void CMDialogKey(TMessage& M) override;
  void CMDialogChar(TMessage& M) override;
  void CMFocusChanged(TMessage& M) override;
  void WMKillFocus(TMessage& M) override;
  // Replaces the inherited answer and asks for no special keys, so arrows, Tab and Enter stay with
  // the form's dialog handling.
  void WMGetDlgCode(TMessage& M) override { M.Result = DLGC_BUTTON; }

 private:
  // True for a held button and for one that stays down. Code that needs only the held state reads
  // FPressedLook itself.
  bool PressedLook() const { return FVisualState == 3 || FPressedLook; }
  void PaintHotTrackLook(TCanvas* C, TRect& R);
  void PaintGradientFace(TCanvas* C, TRect R);
  void PaintClassicLook(TCanvas* C, TRect& R);
  void GroupNotice(TMessage& M);
  void SendGroupNotice();

  TAlignment FAlignment = taCenter;
  // Set only while ButtonClick runs Click.
  bool FClicking = false;
  // FDefault is the setting, FActive the present state: a default button is inactive while another
  // push button has the focus.
  bool FDefault = false, FCancel = false, FActive = false;
  TModalResult FModalResult = mrNone;
  // A space-bar press that began here and has not been released yet.
  bool FKeyToggle = false;
  // FAllowAllUp is kept equal across a group by the group notice. FDown and FVisualState change
  // together.
  bool FAllowAllUp = false, FDown = false;
  int32_t FGroupIndex = 0;
  bool FShowDownPattern = true, FShowFocusRect = true, FDropDownOnEnter = true;
  TColor FFrameColor = cl3DDkShadow;
  uint8_t FVisualState = 0;  // 0 up, 3 down
};

enum TQnControlButtonStyle : uint8_t { cbsNone, cbsLeft, cbsUp, cbsRight, cbsDown, cbsDropDown };
using TNumGlyphs = int32_t;  // 1..4

// Having no window, it cannot take the focus and draws on its parent's surface, so its painting
// has to stay within its own bounds.
class TQnControlButton : public TGraphicControl {
 public:
  explicit TQnControlButton(TComponent* AOwner);
  ~TQnControlButton() override;

  bool GetDown() const { return FDown; }
  bool GetDragging() const { return FDragging; }
  bool GetFlat() const { return FFlat; }
  bool GetMouseOver() const { return FMouseOver; }
  TBitmap* GetGlyph() const { return FGlyph.get(); }
  TNumGlyphs GetNumGlyphs() const { return FNumGlyphs; }
  bool GetRepeatClicks() const { return FRepeatClicks; }
  void SetRepeatClicks(bool v) { FRepeatClicks = v; }
  // Milliseconds before the first repeated click; GetDelay gives the time between later ones.
  uint16_t GetInitialDelay() const { return FInitialDelay; }
  void SetInitialDelay(uint16_t v) { FInitialDelay = v; }
  uint16_t GetDelay() const { return FDelay; }
  void SetDelay(uint16_t v) { FDelay = v; }
  TQnControlButtonStyle GetStyle() const { return FStyle; }
  // Null until the first press with RepeatClicks on.
  TTimer* GetRepeatTimer() const { return FRepeatTimer; }

  // The Paint methods shrink R to what is left inside the border, and Paint places the glyph by
  // that.
  virtual void PaintFace(TRect& R);
  virtual void PaintArrowFace(TRect& R);
  virtual void PaintDropDownFace(TRect& R);
  virtual void PaintButtonGlyph(const TRect& R);
  // The size of one cell, not of the whole strip.
  virtual TPoint GetGlyphSize();
  virtual void SetFlat(bool v);
  virtual void SetGlyph(TBitmap* v);
  virtual void SetNumGlyphs(TNumGlyphs v);
  virtual void SetStyle(TQnControlButtonStyle v);
  void Click() override { TGraphicControl::Click(); }

  TNotifyEvent OnMouseEnter, OnMouseLeave;

 protected:
  void Paint() override;
  void MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) override;
  void MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) override;
  void CMMouseEnter(TMessage& M) override;
  void CMMouseLeave(TMessage& M) override;

 private:
  bool Themed() const;
  // Whether the face is drawn as raised or hot: held, under the pointer while enabled, or at
  // design time.
  bool Active() const;
  void GlyphChanged(TObject* Sender);
  void RepeatTick(TObject* Sender);
  void HoverCheck();

  bool FDown = false, FDragging = false, FFlat = false, FMouseOver = false;
  // Owned, and it reports its changes to GlyphChanged, so editing the bitmap through GetGlyph also
  // updates the cell count.
  std::unique_ptr<TBitmap> FGlyph;
  TNumGlyphs FNumGlyphs = 1;
  bool FRepeatClicks = false;
  TTimer* FRepeatTimer = nullptr;  // owned as a component of the button
  uint16_t FInitialDelay = 400, FDelay = 100;
  TQnControlButtonStyle FStyle = cbsNone;
};
