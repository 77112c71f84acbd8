// Helpers of the user-interface tests: the headless backend and a form that is
// destroyed at the end of the test.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "extctrls.h"
#include "forms.h"
#include "uibackend.h"

inline THeadlessBackend& Headless() {
  THeadlessBackend* h = HeadlessBackend();
  if (!h) {
    SetUIBackend(std::make_unique<THeadlessBackend>());
    h = HeadlessBackend();
  }
  return *h;
}

// A shown form of the given client size at (100, 100), and the queue run once.
inline std::unique_ptr<TForm> MakeShownForm(int32_t W = 200, int32_t H = 150) {
  Headless();
  Application->ResetTerminated();
  auto f = std::make_unique<TForm>(nullptr);
  f->SetBounds(100, 100, W, H);
  f->Show();
  Application->ProcessMessages();
  return f;
}

// Runs the queue until it is empty.
inline void Pump() { Application->ProcessMessages(); }

// Runs Check once, from the message loop of whatever modal window is up by then
// (after Ms milliseconds of the clock).
struct TWhileUp {
  TTimer Timer{nullptr};
  explicit TWhileUp(std::function<void()> Check, uint32_t Ms = 10) {
    Timer.SetInterval(Ms);
    Timer.SetOnTimer([this, Check](TObject*) {
      Timer.SetEnabled(false);
      Check();
    });
    Timer.SetEnabled(true);
  }
};
