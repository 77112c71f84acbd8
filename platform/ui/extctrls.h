// The framework's extra controls and components: TTimer (messages on the main
// thread at an interval, on the user-interface clock), TPanel, TImage.
#pragma once

#include "controls.h"
#include "stdctrls.h"

class TTimer : public TComponent {
 public:
  explicit TTimer(TComponent* AOwner);
  ~TTimer() override;
  bool GetEnabled() const { return FEnabled; }
  void SetEnabled(bool v);
  uint32_t GetInterval() const { return FInterval; }
  void SetInterval(uint32_t v);
  const TNotifyEvent& GetOnTimer() const { return FOnTimer; }
  void SetOnTimer(TNotifyEvent v);

 protected:
  virtual void Timer();

 private:
  void UpdateTimer();
  void WndProc(TMessage& M);
  bool FEnabled = true;
  uint32_t FInterval = 1000;
  TNotifyEvent FOnTimer;
  HWND FWindowHandle = nullptr;
};

enum TPanelBevel : uint8_t { bvNone, bvLowered, bvRaised, bvSpace };

// Draws a frame Width pixels wide just inside Rect, TopColor on the top and left
// edges and BottomColor on the bottom and right ones, and shrinks Rect by Width.
void Frame3D(TCanvas* Canvas, TRect& Rect, TColor TopColor, TColor BottomColor, int32_t Width);

// A container with an outer and an inner bevel, a border and a centred caption.
class TCustomPanel : public TCustomControl {
 public:
  explicit TCustomPanel(TComponent* AOwner);
  TPanelBevel GetBevelInner() const { return FBevelInner; }
  void SetBevelInner(TPanelBevel v);
  TPanelBevel GetBevelOuter() const { return FBevelOuter; }
  void SetBevelOuter(TPanelBevel v);
  int32_t GetBevelWidth() const { return FBevelWidth; }
  void SetBevelWidth(int32_t v);
  int32_t GetBorderWidth() const { return FBorderWidth; }
  void SetBorderWidth(int32_t v);
  TBorderStyle GetBorderStyle() const { return FBorderStyle; }
  void SetBorderStyle(TBorderStyle v);
  TAlignment GetAlignment() const { return FAlignment; }
  void SetAlignment(TAlignment v);
  bool GetFullRepaint() const { return FFullRepaint; }
  void SetFullRepaint(bool v) { FFullRepaint = v; }
  bool GetLocked() const { return FLocked; }
  void SetLocked(bool v) { FLocked = v; }
  bool GetParentBackground() const { return FControlStyle.Contains(csParentBackground); }
  void SetParentBackground(bool v);

 protected:
  void CreateParams(TCreateParams& Params) override;
  void AdjustClientRect(TRect& Rect) override;
  void Paint() override;
  void CMTextChanged(TMessage& M) override;
  void CMBorderChanged();

  TPanelBevel FBevelInner = bvNone, FBevelOuter = bvRaised;
  int32_t FBevelWidth = 1, FBorderWidth = 0;
  TBorderStyle FBorderStyle = bsNone;
  TAlignment FAlignment = taCenter;
  bool FFullRepaint = true, FLocked = false;
};

class TPanel : public TCustomPanel {
 public:
  using TCustomPanel::TCustomPanel;
};

// Shows a picture: at the top-left, centred, or stretched (optionally keeping its proportions).
class TImage : public TGraphicControl {
 public:
  explicit TImage(TComponent* AOwner);
  ~TImage() override;
  TPicture* GetPicture() { return FPicture.get(); }
  void SetPicture(TPicture* v) { FPicture->Assign(v); }
  bool GetStretch() const { return FStretch; }
  void SetStretch(bool v);
  bool GetCenter() const { return FCenter; }
  void SetCenter(bool v);
  bool GetProportional() const { return FProportional; }
  void SetProportional(bool v);
  bool GetTransparent() const { return FTransparent; }
  void SetTransparent(bool v);
  bool GetAutoSize() const { return FAutoSize; }
  void SetAutoSize(bool v);
  // The rectangle the picture is drawn into, in client coordinates.
  TRect DestRect();

 protected:
  void Paint() override;
  void PictureChanged();

  std::unique_ptr<TPicture> FPicture;
  bool FStretch = false, FCenter = false, FProportional = false, FTransparent = false, FAutoSize = false;
};
