// The bitmap button: a windowed button drawn entirely from user-supplied pictures,
// one per visual state (up, up and focused, hot, pressed, stays down, disabled),
// with a transparent colour over the parent's background or over a simple frame.
// Buttons sharing a non-zero group index act as a radio group.
#pragma once

#include <memory>

#include "QnCommon.h"
#include "buttons.h"
#include "controls.h"
#include "forms.h"
#include "graphics.h"

// The group notice among bitmap buttons: WParam the group, LParam the sender.
constexpr UINT QN_BMPBTN_GROUP = 0x2420;

// The six pictures of a bitmap button and the colour they leave transparent.
class TQnButtonBitmaps : public TPersistent {
 public:
  TQnButtonBitmaps();
  ~TQnButtonBitmaps() override;
  TBitmap* GetUp() const { return FUp.get(); }
  TBitmap* GetUpAndFocused() const { return FUpAndFocused.get(); }
  TBitmap* GetDisabled() const { return FDisabled.get(); }
  TBitmap* GetDown() const { return FDown.get(); }
  TBitmap* GetStayDown() const { return FStayDown.get(); }
  TBitmap* GetHot() const { return FHot.get(); }
  TColor GetTransparentColor() const { return FTransparentColor; }
  // Each copies the picture into the owned bitmap.
  virtual void SetUp(TBitmap* v) { FUp->Assign(v); }
  virtual void SetUpAndFocused(TBitmap* v) { FUpAndFocused->Assign(v); }
  virtual void SetDisabled(TBitmap* v) { FDisabled->Assign(v); }
  virtual void SetDown(TBitmap* v) { FDown->Assign(v); }
  virtual void SetStayDown(TBitmap* v) { FStayDown->Assign(v); }
  virtual void SetHot(TBitmap* v) { FHot->Assign(v); }
  virtual void SetTransparentColor(TColor v);
  // Whether a picture has an image.
  static bool Present(const TBitmap* B) { return B && !B->GetEmpty(); }
  TNotifyEvent OnChange;

 private:
  std::unique_ptr<TBitmap> NewPicture();
  void Changed();
  std::unique_ptr<TBitmap> FUp, FUpAndFocused, FDisabled, FDown, FStayDown, FHot;
  TColor FTransparentColor = clOlive;
};

enum TButtonBorder : uint8_t { bbNone, bbSingle, bbButton };
enum TBtnSize : uint8_t { bszNeither, bszButtonToBitmap, bszStretchToButton, bszTileToButton };
enum TButtonStyle : uint8_t { bsAutoDetect, bsWin31, bsNew };

class TQnBmpButton : public TCustomControl {
 public:
  explicit TQnBmpButton(TComponent* AOwner);
  ~TQnBmpButton() override;

  bool GetAllowAllUp() const { return FAllowAllUp; }
  int32_t GetCaptionDownOffset() const { return FCaptionDownOffset; }
  TModalResult GetModalResult() const { return FModalResult; }
  void SetModalResult(TModalResult v) { FModalResult = v; }
  int32_t GetGroupIndex() const { return FGroupIndex; }
  bool GetDown() const { return FDown; }
  TQnButtonBitmaps* GetBitmaps() const { return FBitmaps.get(); }
  TButtonBorder GetButtonBorder() const { return FButtonBorder; }
  bool GetShowDownPattern() const { return FShowDownPattern; }
  bool GetShowFocus() const { return FShowFocus; }
  TBtnSize GetButtonSize() const { return FButtonSize; }
  TButtonStyle GetButtonStyle() const { return FButtonStyle; }
  TButtonLayout GetLayout() const { return FLayout; }
  int32_t GetMargin() const { return FMargin; }
  int32_t GetSpacing() const { return FSpacing; }
  // 0 up, 1 disabled, 2 pressed, 3 stays down.
  uint8_t GetVisualState() const { return FState; }
  bool GetHot() const { return FHotFlag; }

  virtual void SetAllowAllUp(bool v);
  virtual void SetButtonBorder(TButtonBorder v);
  virtual void SetButtonSize(TBtnSize v);
  virtual void SetButtonStyle(TButtonStyle v);
  virtual void SetColor(TColor v);
  virtual void SetDown(bool v);
  virtual void SetCaptionDownOffset(int32_t v);
  virtual void SetGroupIndex(int32_t v);
  virtual void SetLayout(TButtonLayout v);
  virtual void SetMargin(int32_t v);
  virtual void SetShowDownPattern(bool v);
  virtual void SetShowFocus(bool v);
  virtual void SetSpacing(int32_t v);
  void Click() override;

  // The layout of the caption and (without resizing) the picture in C.
  void CalcLayout(const TRect& C, TBitmap* Picture, TRect& PictureRect, TRect& CaptionRect);
  // The grey embossed picture shown for a disabled button without its own picture.
  static std::unique_ptr<TBitmap> MakeEmbossed(TBitmap* Up);

  TNotifyEvent OnMouseEnter, OnMouseLeave;
  String About;

 protected:
  void Loaded() override;
  void Paint() override;
  void KeyDown(uint16_t& Key, TShiftState Shift) override;
  void KeyUp(uint16_t& Key, TShiftState Shift) override;
  void MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) override;
  void MouseMove(TShiftState Shift, int32_t X, int32_t Y) override;
  void MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) override;
  void WMSize(TMessage& M) override;
  void WMSetFocus(TMessage& M) override;
  void WMKillFocus(TMessage& M) override;
  void WMLButtonDblClk(TMessage& M) override;
  void CMEnabledChanged(TMessage& M) override;
  void CMFontChanged(TMessage& M) override;
  void CMTextChanged(TMessage& M) override;
  void CMDialogChar(TMessage& M) override;
  void CMMouseEnter(TMessage& M) override;
  void CMMouseLeave(TMessage& M) override;
  void Dispatch(TMessage& M) override;

 private:
  bool NewLook() const;
  bool Inside(int32_t X, int32_t Y);
  void ResizeToPictures();
  void PicturesChanged(TObject* Sender);
  void SendGroupNotice();
  void GroupNotice(TMessage& M);
  void FinishPress(bool Clicked);
  TBitmap* ChoosePicture(std::unique_ptr<TBitmap>& Embossed);
  void PaintBorder(TCanvas* C, TRect& R);
  void PaintDownFill(TCanvas* C, TRect R);
  void PaintPicture(TCanvas* C, TBitmap* Picture, const TRect& R, const TRect& PictureRect);
  void PaintCaption(TCanvas* C, TRect R);

  int32_t FGroupIndex = 0;
  std::unique_ptr<TQnButtonBitmaps> FBitmaps;
  bool FDown = false;
  int32_t FCaptionDownOffset = 1;
  bool FPressed = false;
  bool FAllowAllUp = false;
  TButtonLayout FLayout = blGlyphLeft;
  int32_t FSpacing = 4, FMargin = -1;
  TButtonStyle FButtonStyle = bsAutoDetect;
  TButtonBorder FButtonBorder = bbNone;
  TBtnSize FButtonSize = bszButtonToBitmap;
  bool FShowFocus = true, FShowDownPattern = true;
  bool FHasFocus = false;
  TModalResult FModalResult = mrNone;
  uint8_t FState = 0;
  bool FHotFlag = false;
};
