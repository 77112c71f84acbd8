// The themed paths with the theme services switched on: the status bar, its pane and
// the tool button draw the theme's parts (compared with the parts drawn directly),
// and the track bar swaps in its XP-look thumb.
#include <gtest/gtest.h>

#include "QnButton_tool.h"
#include "QnStatus.h"
#include "QnTrkBar.h"
#include "platform/ui_testutil.h"
#include "themes.h"
#include "winpaint.h"

namespace {

struct TThemesOn {
  TThemesOn() { ThemeServices()->SetThemesEnabled(true); }
  ~TThemesOn() { ThemeServices()->SetThemesEnabled(false); }
};

// A pixel of a theme part drawn alone into a bitmap of the given size.
COLORREF PartPixel(const char* Class, int32_t Part, int32_t State, int32_t W, int32_t H, int32_t X, int32_t Y) {
  TBitmap b;
  b.SetSize(W, H);
  ThemeServices()->DrawElement(b.GetCanvas()->GetHandle(), ThemeServices()->GetElementDetails(Class, Part, State),
                               Rect(0, 0, W, H));
  return COLORREF(ColorToRGB(b.GetCanvas()->GetPixel(X, Y)));
}

TEST(QnThemed, StatusBarPaneAndToolButtonDrawTheThemeParts) {
  auto form = MakeShownForm(300, 200);
  TThemesOn themes;
  auto* bar = new TQnStatusBar(form.get());
  bar->SetParent(form.get());
  auto* pane = new TQnStatusPane(form.get());
  pane->SetParent(bar);
  pane->SetBounds(100, 0, 80, 19);
  auto* tool = new TQnToolButton(form.get());
  tool->SetParent(form.get());
  tool->SetBounds(10, 10, 30, 30);
  Pump();
  HWND b = bar->GetHandle();
  EXPECT_EQ(GetWindowPixel(b, 50, 9), PartPixel("STATUS", 0, 0, 300, 19, 50, 9));
  EXPECT_EQ(GetWindowPixel(b, 140, 0), PartPixel("STATUS", 1, 0, 80, 19, 40, 0));  // the pane's frame
  Headless().MouseMove(form->GetHandle(), 20, 20);
  Pump();
  EXPECT_TRUE(tool->GetHot());
  EXPECT_EQ(GetWindowPixel(form->GetHandle(), 10 + 15, 10 + 2), PartPixel("TOOLBAR", 1, 2, 30, 30, 15, 2));
}

TEST(QnThemed, TrackBarTakesTheXPThumbsWhileThemesAreOn) {
  auto form = MakeShownForm(300, 200);
  TQnTrackBar* bar;
  {
    TThemesOn themes;
    bar = new TQnTrackBar(form.get());
    bar->SetParent(form.get());
    bar->SetThumbStyle(tsBox);
    EXPECT_EQ(bar->GetThumbBitmap()->GetCanvas()->GetPixel(5, 10), TColor(RGB(247, 247, 244)));
  }
  bar->SetThumbStyle(tsPointer);  // reloaded without themes: the classic pointer
  EXPECT_EQ(bar->GetThumbBitmap()->GetCanvas()->GetPixel(5, 10), ColorToRGB(clBtnFace));
}

}  // namespace
