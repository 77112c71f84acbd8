// TTimer and the extra controls.
#include "extctrls.h"

#include "forms.h"

TTimer::TTimer(TComponent* AOwner) : TComponent(AOwner) {}

TTimer::~TTimer() {
  FEnabled = false;
  if (FWindowHandle) {
    KillTimer(FWindowHandle, 1);
    DeallocateHWnd(FWindowHandle);
  }
}

void TTimer::UpdateTimer() {
  if (FWindowHandle) KillTimer(FWindowHandle, 1);
  if (FInterval != 0 && FEnabled && FOnTimer) {
    if (!FWindowHandle) FWindowHandle = AllocateHWnd([this](TMessage& m) { WndProc(m); });
    if (!SetTimer(FWindowHandle, 1, FInterval, nullptr)) throw EInvalidOperation("Not enough timers available");
  }
}

void TTimer::SetEnabled(bool v) {
  if (FEnabled == v) return;
  FEnabled = v;
  UpdateTimer();
}

void TTimer::SetInterval(uint32_t v) {
  if (FInterval == v) return;
  FInterval = v;
  UpdateTimer();
}

void TTimer::SetOnTimer(TNotifyEvent v) {
  FOnTimer = std::move(v);
  UpdateTimer();
}

void TTimer::Timer() {
  if (FOnTimer) FOnTimer(this);
}

void TTimer::WndProc(TMessage& M) {
  if (M.Msg == WM_TIMER) {
    try {
      Timer();
    } catch (const std::exception& e) {
      if (Application) Application->HandleException(this, e);
    }
    return;
  }
  M.Result = DefWindowProc(FWindowHandle, M.Msg, M.WParam, M.LParam);
}
