// Helpers of the thumbnail view tests: a shown form holding a borderless view on
// the headless window system, solid test pictures, waiting for background loads
// and reading the window's pixels.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "../io_testutil.h"
#include "forms.h"
#include "uibackend.h"
#include "vxmview.h"
#include "winpaint.h"

namespace mviewtest {

inline THeadlessBackend* EnsureHeadless() {
  if (!HeadlessBackend()) SetUIBackend(std::make_unique<THeadlessBackend>());
  return HeadlessBackend();
}

// A shown form with a borderless view of W x H client pixels and no scroll bars.
struct TMViewHost {
  std::unique_ptr<TForm> Form;
  TVistrelMView* View = nullptr;
  TMViewHost(int32_t W, int32_t H, TScrollStyle Bars = ssNone) {
    EnsureHeadless();
    iotest::StartIO();
    Application->ResetTerminated();
    Form = std::make_unique<TForm>(nullptr);
    Form->SetBounds(20, 20, W + 40, H + 60);
    Form->Show();
    View = new TVistrelMView(Form.get());
    View->SetBorderStyle(bsNone);
    View->SetParent(Form.get());
    View->SetBounds(0, 0, W, H);
    View->SetScrollBars(Bars);
    Application->ProcessMessages();
  }
  void Pump() { Application->ProcessMessages(); }
  // Pumps until no load is queued, running or waiting to be stored (real time,
  // bounded so that a fault fails instead of hanging).
  bool WaitLoads(int32_t LimitMs = 20000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(LimitMs);
    while (View->GetPendingLoadCount() > 0) {
      if (std::chrono::steady_clock::now() > end) return false;
      Pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    Pump();
    return true;
  }
  // Paints the view through the message loop (Repaint would run the view's
  // Update, which drops the display copies).
  void Paint() {
    View->Invalidate();
    Pump();
  }
  TVXRGB Pixel(int32_t X, int32_t Y) {
    const COLORREF c = GetWindowPixel(View->GetHandle(), X, Y);
    return TVXRGB{static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c)};
  }
};

// A solid vx24RGB picture.
inline std::unique_ptr<TVXBitmap> Solid(int32_t W, int32_t H, TVXRGB C) {
  auto b = std::make_unique<TVXBitmap>(W, H, vx24RGB);
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) b->SetPixel24(x, y, C);
  return b;
}

}  // namespace mviewtest
