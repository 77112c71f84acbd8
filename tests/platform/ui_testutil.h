// Helpers of the user-interface tests: the headless backend and a form that is
// destroyed at the end of the test.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "extctrls.h"
#include "forms.h"
#include "gdi.h"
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

// The headless window system with a screen of the given size, for the test's scope.
struct TScreenScope {
  explicit TScreenScope(TSize Size) { SetUIBackend(std::make_unique<THeadlessBackend>(Size)); }
  ~TScreenScope() { SetUIBackend(std::make_unique<THeadlessBackend>()); }
};

// A text's lines, without their line feeds.
inline std::vector<String> SplitLines(const String& Text) {
  std::vector<String> lines;
  for (size_t at = 0;;) {
    const size_t feed = Text.find('\n', at);
    lines.push_back(Text.substr(at, feed == String::npos ? String::npos : feed - at));
    if (feed == String::npos) return lines;
    at = feed + 1;
  }
}

// A text without its line feeds and spaces: what stays the same however it wraps.
inline String WithoutBreaks(String Text) {
  std::erase_if(Text, [](char c) { return c == '\n' || c == ' '; });
  return Text;
}

// How wide one line is drawn in the font.
inline int32_t TextWidth(TFont* Font, const String& Line) {
  HDC dc = CreateCompatibleDC(nullptr);
  SelectObject(dc, reinterpret_cast<HGDIOBJ>(Font->GetHandle()));
  TRect r{0, 0, 0, 0};
  DrawText(dc, Line, -1, &r, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX | DT_EXPANDTABS);
  DeleteDC(dc);
  return r.Width();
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
