// The tool button of the button unit: a window-less button showing a picture of an
// image list and optionally a caption beside, above or below it, with a face drawn
// only while hot or pressed (flat look) in the classic, themed or gradient style. It
// can toggle in a group and, as a drop-down tool, open a popup menu from a 14-pixel
// arrow strip, kept inside the work area of its monitor.
#pragma once

#include <functional>
#include <memory>

#include "QnCommon.h"
#include "actnlist.h"
#include "buttons.h"
#include "controls.h"
#include "imglist.h"
#include "menus.h"

enum TQnToolStyle : uint8_t { tsButton, tsDropDown };

// The four messages a parent toolbar sends its tool buttons (show caption, layout,
// size, visual style). No toolbar of this library exists, so they change nothing.
constexpr UINT QN_TB_SHOWCAPTION = 0xB3EA, QN_TB_LAYOUT = 0xB3EB, QN_TB_SIZE = 0xB3EC, QN_TB_VISUALSTYLE = 0xB3ED;

class TQnToolButton;

// A tool button's action link: the checked state and the image index follow the
// action while they equal the action's values.
class TQnToolButtonActionLink : public TControlActionLink {
 public:
  explicit TQnToolButtonActionLink(TQnToolButton* Client);
  bool IsCheckedLinked() override;
  bool IsImageIndexLinked() override;
  void SetChecked(bool v) override;
  void SetImageIndex(int32_t v) override;

 protected:
  TQnToolButton* FButton;
};

class TQnToolButton : public TGraphicControl {
 public:
  explicit TQnToolButton(TComponent* AOwner);
  ~TQnToolButton() override;

  static constexpr int32_t ArrowWidth = 14;

  bool GetAllowAllUp() const { return FAllowAllUp; }
  int32_t GetDisabledIndex() const { return FDisabledIndex; }
  TQnGradientColorStyle GetGradientColorStyle() const { return FGradientColorStyle; }
  TColor GetSelectionColorStart() const { return FSelectionColorStart; }
  TColor GetSelectionColorStop() const { return FSelectionColorStop; }
  TColor GetSelectionFrameColor() const { return FSelectionFrameColor; }
  int32_t GetGroupIndex() const { return FGroupIndex; }
  bool GetDown() const { return FDown; }
  int32_t GetDownIndex() const { return FDownIndex; }
  TPopupMenu* GetDropDownMenu() const { return FDropDownMenu; }
  bool GetFlat() const { return FFlat; }
  int32_t GetHotIndex() const { return FHotIndex; }
  int32_t GetImageIndex() const { return FImageIndex; }
  TCustomImageList* GetImages() const { return FImages; }
  TButtonLayout GetLayout() const { return FLayout; }
  bool GetShowCaption() const { return FShowCaption; }
  bool GetTransparent() const { return FTransparent; }
  bool GetUseToolbarButtonLayout() const { return FUseToolbarButtonLayout; }
  bool GetUseToolbarButtonSize() const { return FUseToolbarButtonSize; }
  bool GetUseToolbarShowCaption() const { return FUseToolbarShowCaption; }
  bool GetUseToolbarVisualStyle() const { return FUseToolbarVisualStyle; }
  TQnToolStyle GetToolStyle() const { return FToolStyle; }
  TQnVisualStyle GetVisualStyle() const { return FVisualStyle; }
  // 0 up, 1 disabled, 2 pressed, 3 down, 4 menu dropped.
  uint8_t GetVisualState() const { return FState; }
  bool GetHot() const { return FHot; }
  bool GetClickAllowed() const { return FClickAllowed; }

  virtual void AdoptToolbarStyles();
  virtual void ShowDropDownMenu();
  virtual TPoint GetImageSize();
  virtual void CalcLayout(TRect& ImageRect, TRect& TextRect);
  virtual void SetAllowAllUp(bool v);
  virtual void SetGradientColorStyle(TQnGradientColorStyle v);
  virtual void SetSelectionColorStart(TColor v);
  virtual void SetSelectionColorStop(TColor v);
  virtual void SetSelectionFrameColor(TColor v);
  virtual void SetDown(bool v);
  virtual void SetDropDownMenu(TPopupMenu* v);
  virtual void SetFlat(bool v);
  virtual void SetGroupIndex(int32_t v);
  virtual void SetHotIndex(int32_t v);
  virtual void SetImageIndex(int32_t v);
  virtual void SetDownIndex(int32_t v);
  virtual void SetDisabledIndex(int32_t v);
  virtual void SetImages(TCustomImageList* v);
  virtual void SetUseToolbarButtonLayout(bool v);
  virtual void SetLayout(TButtonLayout v);
  virtual void SetUseToolbarButtonSize(bool v);
  virtual int32_t GetWidth() const { return FWidth; }
  virtual void SetWidth(int32_t v);
  virtual int32_t GetHeight() const { return FHeight; }
  virtual void SetHeight(int32_t v);
  virtual void SetUseToolbarShowCaption(bool v);
  virtual void SetShowCaption(bool v);
  virtual void SetToolStyle(TQnToolStyle v);
  virtual void SetTransparent(bool v);
  virtual void SetUseToolbarVisualStyle(bool v);
  virtual void SetVisualStyle(TQnVisualStyle v);
  void Click() override;
  void SetParent(TWinControl* AParent) override;
  // Into an action: its checked state and image index take the button's.
  void AssignTo(TPersistent* Dest) override;

  // Where the drop-down menu opens, in screen coordinates, and the menu width it
  // reckons with.
  TPoint DropDownMenuPoint();
  int32_t EstimatedMenuWidth();

  bool GetPublishedProp(const String& Name, TPropValue& Value) override;
  bool ReadLegacyProperty(const String& Name, TReader& Reader) override;

  TNotifyEvent OnDropDown;
  TNotifyEvent OnMouseEnter, OnMouseLeave;
  String About;

 protected:
  virtual void PaintFace(TRect& R);
  virtual void PaintImage(TRect R);
  virtual void PaintDropDownPart();
  virtual void PaintCaption(TRect R);
  virtual void DoDropDown();
  std::unique_ptr<TBasicActionLink> CreateActionLink() override;
  void ActionChange(TObject* Sender, bool CheckDefaults) override;

  void Notification(TComponent* AComponent, TOperation Operation) override;
  void Loaded() override;
  void Paint() override;
  void MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) override;
  void MouseMove(TShiftState Shift, int32_t X, int32_t Y) override;
  void MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) override;
  void CMMouseEnter(TMessage& M) override;
  void CMMouseLeave(TMessage& M) override;
  void CMTextChanged(TMessage& M) override;
  void Dispatch(TMessage& M) override;

 private:
  bool FlatLook() const { return FVisualStyle != vsClassic || FFlat; }
  bool Themed() const;
  // Whether a click has somewhere to go (an OnClick handler or an action).
  bool Clickable() const { return static_cast<bool>(OnClick) || GetAction() != nullptr; }
  bool Split() const { return FToolStyle == tsDropDown && Clickable(); }
  bool Designing() const { return GetComponentState().Contains(TComponentStateItem::csDesigning); }
  bool Inside(int32_t X, int32_t Y) { return X >= 0 && X < GetClientWidth() && Y >= 0 && Y < GetClientHeight(); }
  int32_t ArrowX() const { return UseRightToLeftAlignment() ? ArrowWidth : FWidth - ArrowWidth; }
  void SendGroupNotice();
  void GroupNotice(TMessage& M);
  void UpdateTracking();
  void ImagesChanged();
  void GrowToImages();
  void CheckDropDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y);
  void PressAsButton(TMouseButton Button);
  void ReleaseAsButton(int32_t X, int32_t Y);
  void DialogChar(TMessage& M);
  void PaintThemedFace(TRect& R);
  void PaintGradientFace(TRect& R);

  bool FAllowAllUp = false;
  bool FDown = false;
  bool FPressed = false;
  bool FFlat = true;
  int32_t FGroupIndex = 0;
  int32_t FHotIndex = -1, FImageIndex = -1, FDownIndex = -1, FDisabledIndex = -1;
  TCustomImageList* FImages = nullptr;
  std::unique_ptr<TChangeLink> FImageChangeLink;
  TButtonLayout FLayout = blGlyphLeft;
  bool FHot = false;
  TPopupMenu* FDropDownMenu = nullptr;
  uint32_t FLastDropTick = 0;
  bool FClickAllowed = true;
  TQnToolStyle FToolStyle = tsButton;
  bool FShowCaption = false;
  bool FTransparent = true;
  bool FDropping = false;
  TQnVisualStyle FVisualStyle = vsWinXP;
  TQnGradientColorStyle FGradientColorStyle = gcsSystem;
  TColor FSelectionColorStart = clBtnFace, FSelectionColorStop = clBtnShadow, FSelectionFrameColor = cl3DDkShadow;
  bool FUseToolbarButtonLayout = true, FUseToolbarButtonSize = true, FUseToolbarShowCaption = true,
       FUseToolbarVisualStyle = true;
  uint8_t FState = 0;
};
