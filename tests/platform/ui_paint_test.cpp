// Painting on the headless backend: a screenshot of a small form against an image
// drawn independently with Pillow, and a transparent child that shows its
// parent's background.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "themes.h"
#include "ui_testutil.h"
#include "winpaint.h"

namespace {

// A control that fills a rectangle of its client area with one colour.
class TBlock : public TCustomControl {
 public:
  TBlock(TComponent* Owner, TColor Fill, TRect Area) : TCustomControl(Owner), FFill(Fill), FArea(Area) {}

 protected:
  void Paint() override {
    GetCanvas()->GetBrush()->SetColor(FFill);
    GetCanvas()->FillRect(FArea);
  }
  TColor FFill;
  TRect FArea;
};

// A window-less control that fills its whole area.
class TSpot : public TGraphicControl {
 public:
  TSpot(TComponent* Owner, TColor Fill) : TGraphicControl(Owner), FFill(Fill) { FControlStyle.Include(csOpaque); }

 protected:
  void Paint() override {
    GetCanvas()->GetBrush()->SetColor(FFill);
    GetCanvas()->FillRect(GetClientRect());
  }
  TColor FFill;
};

// A child that erases itself with its parent's image and then draws one small square.
class TSeeThrough : public TCustomControl {
 public:
  using TCustomControl::TCustomControl;

 protected:
  void WMEraseBkgnd(TMessage& M) override {
    DrawThemeParentBackground(GetHandle(), reinterpret_cast<HDC>(M.WParam), nullptr);
    M.Result = 1;
  }
  void Paint() override {
    GetCanvas()->GetBrush()->SetColor(clBlack);
    GetCanvas()->FillRect(Rect(0, 0, 2, 2));
  }
};

std::string Hex(COLORREF c) {
  char b[16];
  std::snprintf(b, sizeof b, "#%02x%02x%02x", c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
  return b;
}

int RunCommand(const std::string& cmd) { return std::system(cmd.c_str()); }

}  // namespace

TEST(UiPaint, ScreenshotOfASmallFormMatchesAnIndependentDrawing) {
  auto f = MakeShownForm(60, 40);
  auto* child = new TBlock(f.get(), clBlue, Rect(2, 2, 8, 6));
  child->SetParent(f.get());
  child->SetColor(clRed);
  child->SetBounds(10, 5, 20, 15);
  auto* spot = new TSpot(f.get(), clLime);
  spot->SetParent(f.get());
  spot->SetBounds(40, 20, 10, 10);
  Pump();
  EXPECT_EQ(GetWindowPixel(f->GetHandle(), 0, 0), GetSysColor(COLOR_BTNFACE));
  EXPECT_EQ(GetWindowPixel(child->GetHandle(), 0, 0), 0x0000FFu);
  EXPECT_EQ(GetWindowPixel(child->GetHandle(), 2, 2), 0xFF0000u);
  std::string dir = ::testing::TempDir();
  std::string shot = dir + "ui_form_shot.png", expected = dir + "ui_form_expected.png";
  ASSERT_TRUE(SaveWindowToPNG(f->GetHandle(), shot));
  std::string py = "/usr/bin/python3 -c \"from PIL import Image, ImageDraw\n"
                   "im = Image.new('RGB', (60, 40), '" + Hex(GetSysColor(COLOR_BTNFACE)) + "')\n"
                   "d = ImageDraw.Draw(im)\n"
                   "d.rectangle([10, 5, 29, 19], fill='#ff0000')\n"
                   "d.rectangle([12, 7, 17, 10], fill='#0000ff')\n"
                   "d.rectangle([40, 20, 49, 29], fill='#00ff00')\n"
                   "im.save('" + expected + "')\"";
  ASSERT_EQ(RunCommand(py), 0);
  EXPECT_EQ(RunCommand("compare -metric AE " + shot + " " + expected + " null: 2>/dev/null"), 0);
}

TEST(UiPaint, TransparentChildShowsItsParentsBackground) {
  auto f = MakeShownForm(100, 60);
  // The parent paints its left half yellow and its right half teal.
  auto* parent = new TBlock(f.get(), clYellow, Rect(0, 0, 50, 60));
  parent->SetParent(f.get());
  parent->SetColor(clTeal);
  parent->SetBounds(0, 0, 100, 60);
  auto* glass = new TSeeThrough(f.get());
  glass->SetParent(parent);
  glass->SetBounds(40, 10, 20, 20);
  Pump();
  HWND g = glass->GetHandle();
  EXPECT_EQ(GetWindowPixel(g, 0, 0), 0u);                      // its own drawing
  EXPECT_EQ(GetWindowPixel(g, 5, 5), ColorToRGB(clYellow));    // parent x = 45
  EXPECT_EQ(GetWindowPixel(g, 9, 19), ColorToRGB(clYellow));   // parent x = 49
  EXPECT_EQ(GetWindowPixel(g, 10, 19), ColorToRGB(clTeal));    // parent x = 50
  EXPECT_EQ(GetWindowPixel(g, 19, 5), ColorToRGB(clTeal));
  // Repainting the child alone keeps the background right.
  glass->Invalidate();
  glass->Update();
  EXPECT_EQ(GetWindowPixel(g, 5, 5), ColorToRGB(clYellow));
}

TEST(UiPaint, ThemedParentBackgroundFollowsTheParentBackgroundStyle) {
  auto f = MakeShownForm(100, 60);
  f->SetColor(clNavy);
  auto* c = new TCustomControl(f.get());
  c->SetControlStyle(c->GetControlStyle() | TControlStyle{csParentBackground});
  c->SetColor(clRed);
  c->SetParent(f.get());
  c->SetBounds(10, 10, 20, 20);
  Pump();
  EXPECT_EQ(GetWindowPixel(c->GetHandle(), 5, 5), ColorToRGB(clRed));  // themes are off by default
  int themeChanges = 0;
  c->SetWindowProc([&, c](TMessage& M) {
    if (M.Msg == WM_THEMECHANGED) ++themeChanges;
    c->WndProc(M);
  });
  ThemeServices()->SetThemesEnabled(true);
  EXPECT_EQ(themeChanges, 1);
  Pump();
  EXPECT_EQ(GetWindowPixel(c->GetHandle(), 5, 5), ColorToRGB(clNavy));
  ThemeServices()->SetThemesEnabled(false);
}

TEST(UiPaint, CanvasDrawsOutsideAPaintAndScrollBarsAreDrawn) {
  auto f = MakeShownForm(100, 60);
  auto* c = new TCustomControl(f.get());
  c->SetParent(f.get());
  c->SetBounds(0, 0, 60, 40);
  Pump();
  // Drawing from a timer or a call: the canvas takes a context on its own.
  c->GetCanvas()->GetBrush()->SetColor(clFuchsia);
  c->GetCanvas()->FillRect(Rect(0, 0, 5, 5));
  FreeDeviceContexts();
  EXPECT_EQ(GetWindowPixel(c->GetHandle(), 1, 1), ColorToRGB(clFuchsia));
  SetScrollRange(c->GetHandle(), SB_VERT, 0, 100, true);
  Pump();
  TRect wr;
  GetWindowRect(c->GetHandle(), wr);
  auto shot = CaptureWindow(c->GetHandle());
  ASSERT_TRUE(shot);
  // The scroll bar's face colour sits at the top of its arrow button.
  EXPECT_EQ(shot->ColorFromRaw(shot->GetRaw(60 - 14, 3)), GetSysColor(COLOR_BTNFACE));
}

#include "caret.h"

TEST(UiPaint, CaretBlinksOnTheVirtualClockAndSurvivesRepaints) {
  auto f = MakeShownForm(100, 60);
  auto* c = new TCustomControl(f.get());
  c->SetParent(f.get());
  c->SetColor(clWhite);
  c->SetBounds(0, 0, 50, 40);
  Pump();
  HWND w = c->GetHandle();
  THeadlessBackend& h = Headless();
  ASSERT_TRUE(CreateCaret(w, nullptr, 2, 10));
  SetCaretPos(5, 5);
  EXPECT_EQ(GetWindowPixel(w, 5, 5), 0xFFFFFFu);  // hidden until shown
  ShowCaret(w);
  EXPECT_EQ(GetWindowPixel(w, 6, 14), 0u);
  EXPECT_EQ(GetWindowPixel(w, 7, 14), 0xFFFFFFu);
  h.AdvanceClock(GetCaretBlinkTime());
  EXPECT_EQ(GetWindowPixel(w, 5, 5), 0xFFFFFFu);
  h.AdvanceClock(GetCaretBlinkTime());
  EXPECT_EQ(GetWindowPixel(w, 5, 5), 0u);
  c->Invalidate();
  c->Update();
  EXPECT_EQ(GetWindowPixel(w, 5, 5), 0u);
  HideCaret(w);
  EXPECT_EQ(GetWindowPixel(w, 5, 5), 0xFFFFFFu);
  EXPECT_TRUE(DestroyCaret());
  EXPECT_FALSE(IsCaretDrawn());
}
