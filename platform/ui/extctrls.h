// The framework's extra controls and components: TTimer (messages on the main
// thread at an interval, on the user-interface clock), TPanel, TImage.
#pragma once

#include "controls.h"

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
