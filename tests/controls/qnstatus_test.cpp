// The status bar and its panes on the headless backend: height and grip, the size
// command the grip sends, no grip on a maximised form, simple mode, pane auto-width and rescaling, the gradient
// separators and the shared blink rhythm.
#include <gtest/gtest.h>

#include "QnStatus.h"
#include "actnlist.h"
#include "platform/ui_testutil.h"
#include "winpaint.h"

namespace {

struct TBarFixture {
  std::unique_ptr<TForm> Form = MakeShownForm(400, 200);
  TQnStatusBar* Bar = nullptr;
  TQnStatusPane* Pane = nullptr;
  TBarFixture() {
    Bar = new TQnStatusBar(Form.get());
    Bar->SetParent(Form.get());
    Pane = new TQnStatusPane(Form.get());
    Pane->SetParent(Bar);
    Pane->SetBounds(0, 0, 100, 19);
    Pump();
  }
  COLORREF Pixel(int32_t X, int32_t Y) { return GetWindowPixel(Bar->GetHandle(), X, Y); }
};

TEST(QnStatusBar, SitsAtTheBottomAndItsGripSendsTheSizeCommand) {
  TBarFixture f;
  EXPECT_EQ(f.Bar->GetHeight(), 19);
  EXPECT_EQ(f.Bar->GetAlign(), alBottom);
  EXPECT_EQ(f.Bar->GetTop(), f.Form->GetClientHeight() - 19);
  EXPECT_EQ(f.Bar->GripRect(), Rect(400 - 13, 0, 400, 19));
  std::vector<WPARAM> commands;
  const TWndMethod previous = f.Form->GetWindowProc();
  f.Form->SetWindowProc([&](TMessage& M) {
    if (M.Msg == WM_SYSCOMMAND) commands.push_back(M.WParam);
    else previous(M);
  });
  const int32_t y = f.Bar->GetTop() + 10;
  Headless().Click(f.Form->GetHandle(), 395, y);
  Pump();
  EXPECT_EQ(commands, (std::vector<WPARAM>{61448}));
  Headless().Click(f.Form->GetHandle(), 380, y);  // left of the grip
  Pump();
  EXPECT_EQ(commands.size(), 1u);
  // The grip's dots: light squares with dark ones one pixel up and left.
  const TRect r = Rect(0, 0, 400, 18);
  EXPECT_EQ(f.Pixel(r.Right - 4, r.Bottom - 3), ColorToRGB(clBtnHighlight));
  EXPECT_EQ(f.Pixel(r.Right - 6, r.Bottom - 5), ColorToRGB(clBtnShadow));
  // A fixed-size form shows no grip and ignores presses there.
  f.Form->SetBorderStyle(bsSingle);
  f.Bar->Invalidate();
  Pump();
  EXPECT_FALSE(f.Bar->GripAllowed());
  Headless().Click(f.Form->GetHandle(), 395, y);
  Pump();
  EXPECT_EQ(commands.size(), 1u);
  f.Form->SetWindowProc(previous);
}

// The window manager maximises the form (its new size, if it changes, and its new
// state come in either order): the grip is gone and a press there sizes nothing;
// restored, the grip is back and sizes the form again.
TEST(QnStatusBar, AMaximisedFormShowsNoGripAndARestoredOneDoes) {
  for (bool stateFirst : {true, false}) {
    SCOPED_TRACE(stateFirst ? "state, then size" : "size, then state");
    TBarFixture f;
    const HWND h = f.Form->GetHandle();
    TRect normal;
    GetWindowRect(h, normal);
    std::vector<WPARAM> commands;
    const TWndMethod previous = f.Form->GetWindowProc();
    f.Form->SetWindowProc([&](TMessage& M) {
      if (M.Msg == WM_SYSCOMMAND) commands.push_back(M.WParam);
      else previous(M);
    });
    auto change = [&](WPARAM State, TSize Size) {
      if (stateFirst) Headless().ShowState(h, State);
      Headless().Resize(h, Size.cx, Size.cy);
      if (!stateFirst) Headless().ShowState(h, State);
      Pump();
    };
    struct TStep {
      WPARAM State;
      TSize Size;
      TWindowState Expected;
      bool Grip;
    };
    const TSize was{normal.Width(), normal.Height()};
    // The last two keep the size: a window as large as the screen already, say.
    const TStep steps[] = {{SIZE_MAXIMIZED, {1024, 768}, wsMaximized, false},
                           {SIZE_RESTORED, was, wsNormal, true},
                           {SIZE_MAXIMIZED, was, wsMaximized, false},
                           {SIZE_RESTORED, was, wsNormal, true}};
    for (const TStep& s : steps) {
      change(s.State, s.Size);
      EXPECT_EQ(f.Form->GetWindowState(), s.Expected);
      EXPECT_EQ(f.Bar->GripAllowed(), s.Grip);
      const int32_t w = f.Bar->GetWidth();
      ASSERT_EQ(w, f.Form->GetClientWidth());
      // The grip's light and dark dots, or the bar's own colour as beside the grip.
      const COLORREF light = f.Pixel(w - 4, 15), dark = f.Pixel(w - 6, 13);
      if (s.Grip) {
        EXPECT_EQ(light, ColorToRGB(clBtnHighlight));
        EXPECT_EQ(dark, ColorToRGB(clBtnShadow));
      } else {
        EXPECT_EQ(light, f.Pixel(w - 24, 15));
        EXPECT_EQ(dark, f.Pixel(w - 26, 13));
      }
      const size_t before = commands.size();
      Headless().Click(h, w - 5, f.Bar->GetTop() + 10);
      Pump();
      EXPECT_EQ(commands.size(), before + (s.Grip ? 1 : 0));
    }
    f.Form->SetWindowProc(previous);
  }
}

TEST(QnStatusBar, SimpleModeHidesThePanesAndShowsItsCaption) {
  TBarFixture f;
  f.Bar->SetColor(clWhite);
  f.Bar->GetFont()->SetColor(clBlack);
  f.Bar->SetSimpleCaption("Ready");
  f.Bar->SetSimpleStatus(true);
  Pump();
  EXPECT_FALSE(f.Pane->GetVisible());
  int32_t left = 400;
  for (int32_t y = 0; y < 19; ++y)
    for (int32_t x = 0; x < 100; ++x)
      if (f.Pixel(x, y) != 0xFFFFFF) left = std::min(left, x);
  // r = client rectangle (themes available: left + 1) shrunk by 1; text at r.left + 2.
  EXPECT_GE(left, 1 + 1 + 2);
  EXPECT_LE(left, 1 + 1 + 2 + 2);
  f.Bar->SetSimpleStatus(false);
  EXPECT_TRUE(f.Pane->GetVisible());
}

TEST(QnStatusBar, BorderChangesAtRunTimeEndTheAutoStyle) {
  TBarFixture f;
  EXPECT_TRUE(f.Bar->GetAutoStyle());
  f.Bar->SetBorderOuter(fsNone);  // unchanged value: no effect
  EXPECT_TRUE(f.Bar->GetAutoStyle());
  f.Bar->SetBorderOuter(fsLowered);
  EXPECT_FALSE(f.Bar->GetAutoStyle());
}

TEST(QnStatusBar, AutoScaledPanesGrowWithTheBar) {
  auto form = MakeShownForm(400, 200);
  auto* bar = new TQnStatusBar(form.get());
  bar->SetAlign(alNone);
  bar->SetParent(form.get());
  bar->SetBounds(0, 150, 400, 19);
  auto* pane = new TQnStatusPane(form.get());
  pane->SetParent(bar);
  pane->SetBounds(0, 0, 100, 19);
  bar->SetAutoScalePanes(true);
  Pump();
  bar->SetWidth(500);
  Pump();
  EXPECT_EQ(pane->GetWidth(), 125);
}

TEST(QnStatusPane, AutoWidthFollowsTheCaption) {
  TBarFixture f;
  int paints = 0;
  f.Pane->SetAutoSize(true);
  EXPECT_EQ(f.Pane->GetWidth(), 40);  // no caption: the default width
  f.Pane->SetCaption("C:\\pictures\\lake.png");
  TBitmap b;
  b.GetCanvas()->SetFont(f.Pane->GetFont());
  TRect m = Rect(0, 0, 0, 0);
  DrawText(b.GetCanvas()->GetHandle(), "C:\\pictures\\lake.png", -1, &m, DT_CALCRECT | DT_NOPREFIX | DT_EXPANDTABS);
  EXPECT_EQ(f.Pane->GetWidth(), 2 * 1 + m.Width() + 2 + 6);
  f.Pane->SetWidth(33);
  f.Pane->SetCaption("C:\\pictures\\lake.png");  // the same text: nothing happens
  EXPECT_EQ(f.Pane->GetWidth(), 33);
  (void)paints;
}

TEST(QnStatusPane, GradientBarsSeparatePanesByALine) {
  TBarFixture f;
  f.Bar->SetVisualStyle(vsGradient);
  auto* second = new TQnStatusPane(f.Form.get());
  second->SetParent(f.Bar);
  second->SetBounds(150, 0, 100, 19);
  Pump();
  const COLORREF frame = ColorToRGB(QnGetBarGradientColors(gcsSystem).Frame);
  EXPECT_NE(f.Pixel(1, 9), frame);  // the pane at 0 draws no separator
  EXPECT_EQ(f.Pixel(151, 9), frame);  // inside its border width of 1
  EXPECT_EQ(f.Pixel(151, 1), ColorToRGB(f.Pixel(152, 1)));
}

TEST(QnStatusPane, TextIsPlacedByAlignmentAndBlinksInTheSharedRhythm) {
  TBarFixture f;
  f.Pane->SetTransparent(false);
  f.Pane->SetFillColor(clWhite);
  f.Pane->GetFont()->SetColor(clBlack);
  f.Pane->SetCaption("Ab");
  Pump();
  auto inkColumns = [&](int32_t& first, int32_t& last) {
    first = -1;
    last = -1;
    for (int32_t x = 2; x < 98; ++x)
      for (int32_t y = 2; y < 17; ++y)
        if (f.Pixel(x, y) != 0xFFFFFF) {
          if (first < 0) first = x;
          last = x;
        }
  };
  int32_t first, last;
  inkColumns(first, last);
  EXPECT_GE(first, 2 + 2 + 1);  // content left (border 1 + flat frame 1) + offset + 1
  EXPECT_LE(first, 2 + 2 + 1 + 1);
  f.Pane->SetAlignment(taRightJustify);
  Pump();
  inkColumns(first, last);
  EXPECT_LE(last, 98 - 2 - 1);
  EXPECT_GE(last, 98 - 2 - 1 - 2);
  // Blinking: the blink colour in state 1, the font colour in state 0, at the list's pace.
  f.Pane->SetBlinkColor(clRed);
  f.Pane->SetBlinking(true);
  f.Pane->SetBlinkIntervalOn(300);
  auto* other = new TQnStatusPane(f.Form.get());
  EXPECT_EQ(other->GetBlinkIntervalOn(), 300);
  std::vector<TColor> seen;
  for (int i = 0; i < 4; ++i) {
    uint32_t due = 0;
    ASSERT_TRUE(NextTimerDue(due));
    Headless().AdvanceClock(due - UITickCount());
    seen.push_back(f.Pane->GetTextColor());
  }
  EXPECT_NE(std::find(seen.begin(), seen.end(), clRed), seen.end());
  EXPECT_NE(std::find(seen.begin(), seen.end(), clBlack), seen.end());
  f.Pane->SetBlinking(false);
  EXPECT_EQ(f.Pane->GetTextColor(), clBlack);
}

}  // namespace

namespace {

TEST(QnStatusPane, WithAutoHintAHintActionBecomesTheCaption) {
  TBarFixture f;
  THintAction hint(nullptr);
  hint.SetHint("Opens a picture");
  EXPECT_FALSE(hint.Execute());  // nobody takes it yet
  f.Pane->SetAutoHint(true);
  EXPECT_TRUE(hint.Execute());
  EXPECT_EQ(f.Pane->GetCaption(), "Opens a picture");
}

}  // namespace

namespace {

TEST(QnStatusPane, TheHintOfTheControlUnderTheMouseReachesAnAutoHintPane) {
  TBarFixture f;
  f.Pane->SetAutoHint(true);
  auto* button = new TQnStatusPane(f.Form.get());  // any control with a hint
  button->SetParent(f.Form.get());
  button->SetBounds(10, 10, 60, 20);
  button->SetHint("Fits the picture");
  button->SetShowHint(true);
  Pump();
  Headless().MouseMove(f.Form->GetHandle(), 20, 15);
  Pump();
  Headless().AdvanceClock(Application->HintPause + 10);
  EXPECT_EQ(f.Pane->GetCaption(), "Fits the picture");
}

}  // namespace
