// The styled track bar on the headless backend: thumb and track geometry for small
// and huge ranges, dragging with halves-to-even rounding, paging on the virtual
// clock, keys, the shape deciding the orientation, ticks one per pixel at most.
#include <gtest/gtest.h>

#include <limits>

#include "QnTrkBar.h"
#include "platform/ui_testutil.h"
#include "themes.h"

namespace {

constexpr int32_t kIntMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kIntMax = std::numeric_limits<int32_t>::max();

struct TBarFixture {
  std::unique_ptr<TForm> Form = MakeShownForm(400, 300);
  TQnTrackBar* Bar = nullptr;
  explicit TBarFixture(int32_t W = 181, int32_t H = 35) {
    Bar = new TQnTrackBar(Form.get());
    Bar->SetParent(Form.get());
    Bar->SetBounds(10, 10, W, H);
    Pump();
  }
  HWND Top() { return Form->GetHandle(); }
  // Client coordinates of the bar to the form's.
  void Down(int32_t X, int32_t Y) { Headless().MouseDown(Top(), 10 + X, 10 + Y); Pump(); }
  void Move(int32_t X, int32_t Y) { Headless().MouseMove(Top(), 10 + X, 10 + Y); Pump(); }
  void Up(int32_t X, int32_t Y) { Headless().MouseUp(Top(), 10 + X, 10 + Y); Pump(); }
};

TEST(QnTrackBar, ThumbLeftEdgeFollowsTheRangeInSixtyFourBits) {
  struct {
    int32_t Min, Max, Pos, Left;
  } cases[] = {
      {0, 100, 50, 85},  {0, 100, 0, 4},       {0, 100, 100, 166},     {-50, 50, 0, 85},     {0, 10, 3, 52},
      // 162 x (Pos - Min) / (Max - Min), which overflows 32 bits for these ranges.
      {kIntMin, kIntMax, 0, 85}, {kIntMin, kIntMax, kIntMax, 166}, {kIntMin, kIntMax, kIntMin, 4},
      {0, kIntMax, kIntMax / 2, 84}, {kIntMax - 1, kIntMax, kIntMax, 166},
  };
  TBarFixture f;
  for (auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Min << ".." << c.Max << " at " << c.Pos);
    f.Bar->SetMin(kIntMin);
    f.Bar->SetMax(c.Max);
    f.Bar->SetMin(c.Min);
    f.Bar->SetPosition(c.Pos);
    Pump();
    EXPECT_EQ(f.Bar->GetThumbRect().Left, c.Left);
    EXPECT_EQ(f.Bar->GetThumbRect().Width(), 11);
  }
  // The pointer thumb sits 2 pixels above the centre of an 8-pixel track at offset 20.
  EXPECT_EQ(f.Bar->GetThumbRect().Top, (8 - 21) / 2 + 20 - 2);
  EXPECT_EQ(f.Bar->GetTrackRect(), Rect(9, 20, 172, 28));
}

TEST(QnTrackBar, MaxAndMinStayApartEvenAtTheEndsOfTheIntegerRange) {
  TBarFixture f;
  f.Bar->SetMax(kIntMax);
  f.Bar->SetMin(kIntMax);
  EXPECT_EQ(f.Bar->GetMin(), kIntMax - 1);
  EXPECT_EQ(f.Bar->GetMax(), kIntMax);
  f.Bar->SetMax(kIntMin);
  EXPECT_GT(f.Bar->GetMax(), f.Bar->GetMin());
  f.Bar->SetMin(0);
  f.Bar->SetMax(100);
  f.Bar->SetMax(-5);  // not above Min: Min + 1
  EXPECT_EQ(f.Bar->GetMax(), 1);
  f.Bar->SetMax(100);
  f.Bar->SetMin(200);  // not below Max: Max - 1
  EXPECT_EQ(f.Bar->GetMin(), 99);
  EXPECT_EQ(f.Bar->GetPosition(), 99);  // pulled along into the new range
}

TEST(QnTrackBar, PositionEventsFireOnRealChangesAndOnClampedRequests) {
  TBarFixture f;
  int changing = 0, changed = 0;
  f.Bar->OnChanging = [&](TObject*, int32_t, bool&) { ++changing; };
  f.Bar->OnChange = [&](TObject*) { ++changed; };
  f.Bar->SetPosition(0);
  EXPECT_EQ(changed, 0);
  f.Bar->SetPosition(10);
  EXPECT_EQ(changed, 1);
  f.Bar->SetPosition(15);  // clamps to 10, the same value: still both events
  EXPECT_EQ(changing, 2);
  EXPECT_EQ(changed, 2);
  f.Bar->OnChanging = [](TObject*, int32_t, bool& Allow) { Allow = false; };
  f.Bar->SetPosition(3);
  EXPECT_EQ(f.Bar->GetPosition(), 10);
}

TEST(QnTrackBar, DraggingRoundsHalvesToEvenAndStaysInRange) {
  // A 146-wide bar has a 128-pixel track, so that the fractions are exact.
  TBarFixture f(146, 35);
  f.Bar->SetMax(64);
  Pump();
  ASSERT_EQ(f.Bar->GetTrackRect().Width(), 128);
  const TRect t = f.Bar->GetThumbRect();
  const int32_t cx = t.Left + t.Width() / 2, cy = t.Top + t.Height() / 2;
  f.Down(cx, cy);
  EXPECT_TRUE(f.Bar->GetSliding());
  struct {
    int32_t X, Pos;
  } moves[] = {{9 + 5, 2}, {9 + 7, 4}, {9 + 9, 4}, {9 + 11, 6}, {500, 64}, {-300, 0}, {9 + 64, 32}};
  for (auto& m : moves) {
    f.Move(m.X, cy);
    EXPECT_EQ(f.Bar->GetPosition(), m.Pos) << "x " << m.X;
  }
  f.Up(9 + 64, cy);
  EXPECT_FALSE(f.Bar->GetSliding());
}

TEST(QnTrackBar, HoldingTheTrackPagesOnTheVirtualClockUntilTheThumbPassesThePointer) {
  TBarFixture f;
  f.Bar->SetMax(100);
  f.Bar->SetPageSize(10);
  std::vector<int32_t> seen;
  f.Bar->OnChange = [&](TObject*) { seen.push_back(f.Bar->GetPosition()); };
  f.Down(100, 24);
  EXPECT_EQ(seen, (std::vector<int32_t>{10}));
  Headless().AdvanceClock(199);
  EXPECT_EQ(seen.size(), 1u);
  Headless().AdvanceClock(1);  // first repeat after 200 ms
  EXPECT_EQ(seen.back(), 20);
  Headless().AdvanceClock(100);  // then every 100 ms
  EXPECT_EQ(seen.back(), 30);
  Headless().AdvanceClock(1000);
  // At 60 the thumb's edge (4 + 97) has passed x = 100: paging stops there.
  EXPECT_EQ(seen, (std::vector<int32_t>{10, 20, 30, 40, 50, 60}));
  EXPECT_FALSE(f.Bar->GetPaging());
  f.Up(100, 24);
  // Paging down from the left, and a step past Min stores Min and still reports it.
  seen.clear();
  f.Bar->SetPageSize(50);
  f.Down(20, 24);
  f.Up(20, 24);
  EXPECT_EQ(seen, (std::vector<int32_t>{10}));
  f.Down(10, 24);
  f.Up(10, 24);
  EXPECT_EQ(seen.back(), 0);
}

TEST(QnTrackBar, KeysMoveByOnePageOrToTheEnds) {
  struct {
    uint16_t Key;
    int32_t From, To;
  } horizontal[] = {{VK_PRIOR, 5, 8}, {VK_NEXT, 5, 2}, {VK_END, 5, 10}, {VK_HOME, 5, 0},   {VK_LEFT, 5, 4},
                    {VK_DOWN, 0, 0},  {VK_SUBTRACT, 5, 4}, {VK_UP, 5, 6}, {VK_RIGHT, 10, 10}, {VK_ADD, 9, 10}};
  TBarFixture f;
  f.Bar->SetPageSize(3);
  f.Bar->SetFocus();
  for (auto& k : horizontal) {
    f.Bar->SetPosition(k.From);
    Headless().KeyPress(f.Top(), k.Key);
    Pump();
    EXPECT_EQ(f.Bar->GetPosition(), k.To) << "key " << k.Key;
  }
  // Taller than wide: vertical, Min at the bottom, Home goes to Max.
  f.Bar->SetBounds(10, 10, 35, 200);
  Pump();
  EXPECT_EQ(f.Bar->GetOrientation(), orVertical);
  Headless().KeyPress(f.Top(), VK_HOME);
  Pump();
  EXPECT_EQ(f.Bar->GetPosition(), 10);
  Headless().KeyPress(f.Top(), VK_END);
  Pump();
  EXPECT_EQ(f.Bar->GetPosition(), 0);
  EXPECT_EQ(f.Bar->GetThumbRect().Bottom, 200 - 4);
  EXPECT_EQ(f.Bar->GetThumbLength(), 11);
  EXPECT_EQ(f.Bar->GetThumbThickness(), 21);
}

TEST(QnTrackBar, EnterWithTabOnEnterMovesTheFocusAsTabDoes) {
  TBarFixture f;
  auto* second = new TQnTrackBar(f.Form.get());
  second->SetParent(f.Form.get());
  second->SetBounds(10, 100, 181, 35);
  f.Bar->SetTabOnEnter(true);
  f.Bar->SetFocus();
  Pump();
  Headless().KeyPress(f.Top(), VK_RETURN);
  Pump();
  EXPECT_TRUE(second->Focused());
}

TEST(QnTrackBar, OwnerDrawnTicksComeOncePerPixelAtMost) {
  TBarFixture f;
  f.Bar->SetTickStyle(tkOwnerDraw);
  // Ticks drawn on the control itself (the cached background gets its own pass).
  std::vector<std::pair<int32_t, int32_t>> ticks;  // index, x
  f.Bar->OnDrawTick = [&](TQnTrackBar* B, TCanvas* C, TPoint P, int32_t I) {
    if (C == B->GetCanvas()) ticks.push_back({I, P.X});
  };
  f.Bar->Invalidate();
  Pump();
  ASSERT_EQ(ticks.size(), 11u);
  for (int32_t i = 0; i <= 10; ++i) EXPECT_EQ(ticks[size_t(i)], std::make_pair(i, 4 + int32_t(i * 16.2) + 5));
  // Two thousand million values on 162 pixels: the loop walks pixels.
  ticks.clear();
  f.Bar->SetMin(kIntMin);
  f.Bar->SetMax(kIntMax);
  f.Bar->Invalidate();
  Pump();
  EXPECT_GE(ticks.size(), 150u);
  EXPECT_LE(ticks.size(), 163u);
  for (size_t i = 1; i < ticks.size(); ++i) EXPECT_GT(ticks[i].second, ticks[i - 1].second);
  EXPECT_EQ(ticks.front(), std::make_pair(kIntMin, 9));
  // The remainder of the value itself decides: with step 4 from -6, the first is -4.
  ticks.clear();
  f.Bar->SetMin(-6);
  f.Bar->SetMax(6);
  f.Bar->SetTickStep(4);
  f.Bar->Invalidate();
  Pump();
  std::vector<int32_t> indexes;
  for (auto& t : ticks) indexes.push_back(t.first);
  EXPECT_EQ(indexes, (std::vector<int32_t>{-4, 0, 4}));
}

TEST(QnTrackBar, CustomThumbSwitchesStyleWithoutTouchingTheTrackWidth) {
  TBarFixture f;
  f.Bar->SetThumbStyle(tsFlat);
  EXPECT_EQ(f.Bar->GetTrackWidth(), 6);
  TBitmap custom;
  custom.SetSize(30, 14);
  custom.GetCanvas()->GetBrush()->SetColor(clRed);
  custom.GetCanvas()->FillRect(Rect(0, 0, 10, 14));
  custom.GetCanvas()->GetBrush()->SetColor(clBlack);
  custom.GetCanvas()->FillRect(Rect(10, 0, 20, 14));
  custom.GetCanvas()->GetBrush()->SetColor(clBlue);
  custom.GetCanvas()->FillRect(Rect(20, 0, 30, 14));
  f.Bar->SetCustomThumb(&custom);
  EXPECT_EQ(f.Bar->GetThumbStyle(), tsCustom);
  EXPECT_EQ(f.Bar->GetTrackWidth(), 6);
  EXPECT_EQ(f.Bar->GetThumbLength(), 10);
  EXPECT_EQ(f.Bar->GetThumbBitmap()->GetCanvas()->GetPixel(3, 3), clRed);
  EXPECT_EQ(f.Bar->GetMaskBitmap()->GetCanvas()->GetPixel(3, 3), clBlack);
  EXPECT_EQ(f.Bar->GetDisabledThumbBitmap()->GetCanvas()->GetPixel(3, 3), clBlue);
  Pump();
  const TRect t = f.Bar->GetThumbRect();
  EXPECT_EQ(GetWindowPixel(f.Bar->GetHandle(), t.Left + 3, t.Top + 3), ColorToRGB(clRed));
  f.Bar->SetEnabled(false);
  Pump();
  EXPECT_EQ(GetWindowPixel(f.Bar->GetHandle(), t.Left + 3, t.Top + 3), ColorToRGB(clBlue));
}

TEST(QnTrackBar, ThumbPicturesAreRecolouredAndThemesSwapInTheXPLook) {
  TBarFixture f;
  f.Bar->SetThumbStyle(tsBox);
  // The silver face of the picture is the button face; the red hot colour is the hot track colour.
  EXPECT_EQ(f.Bar->GetThumbBitmap()->GetCanvas()->GetPixel(5, 10), ColorToRGB(clBtnFace));
  f.Bar->SetHotTrackColor(clLime);
  EXPECT_EQ(f.Bar->GetHotThumbBitmap()->GetCanvas()->GetPixel(9, 10), ColorToRGB(clLime));
  ThemeServices()->SetThemesEnabled(true);
  f.Bar->SetThumbStyle(tsPointer);
  EXPECT_EQ(f.Bar->GetThumbBitmap()->GetCanvas()->GetPixel(5, 10), TColor(RGB(247, 247, 244)));
  Pump();
  EXPECT_EQ(f.Bar->GetThumbRect().Top, (8 - 21) / 2 + 20 - 2);  // the pointer shift stays
  ThemeServices()->SetThemesEnabled(false);
}

TEST(QnTrackBar, TheThumbIsHotUnderTheMouseAndMovesWithoutARepaint) {
  TBarFixture f;
  f.Bar->SetThumbStyle(tsBox);
  Pump();
  const TRect t = f.Bar->GetThumbRect();
  f.Move(t.Left + 5, t.Top + 10);
  EXPECT_TRUE(f.Bar->GetHot());
  EXPECT_EQ(GetWindowPixel(f.Bar->GetHandle(), t.Left + 5, t.Top + 10),
            ColorToRGB(QnMixColors(clWhite, f.Bar->GetHotTrackColor(), 190)));
  f.Move(150, 2);
  EXPECT_FALSE(f.Bar->GetHot());
  // Setting the position draws the thumb at once; the old place shows the track again.
  f.Bar->SetPosition(10);
  EXPECT_EQ(GetWindowPixel(f.Bar->GetHandle(), t.Left + 7, 24), ColorToRGB(cl3DLight));
}

}  // namespace

namespace {

TEST(QnTrackBar, ATransparentBarShowsItsParentAroundTrackAndThumb) {
  TBarFixture f;
  f.Form->SetColor(clTeal);
  f.Bar->SetTransparent(true);
  f.Bar->Invalidate();
  Pump();
  EXPECT_EQ(GetWindowPixel(f.Bar->GetHandle(), 2, 30), ColorToRGB(clTeal));
  // Moving the thumb restores the parent's colour where it was, from the cached background.
  const TRect t = f.Bar->GetThumbRect();
  f.Bar->SetPosition(10);
  EXPECT_EQ(GetWindowPixel(f.Bar->GetHandle(), t.Left + 5, t.Top + 1), ColorToRGB(clTeal));
  f.Bar->SetTransparent(false);
  f.Bar->Invalidate();
  Pump();
  EXPECT_EQ(GetWindowPixel(f.Bar->GetHandle(), 2, 30), ColorToRGB(f.Bar->GetColor()));
}

}  // namespace
