// The thumbnail view's layout: cell positions for each grid width and mode, the
// content size, hit testing in gaps, and clamping of the scroll offset after the
// content shrinks.
#include "mview_testutil.h"

using namespace mviewtest;

namespace {
void AddImages(TVistrelMView* V, int32_t N) {
  for (int32_t i = 0; i < N; ++i) V->InsertImage(i);
}
}  // namespace

TEST(MViewLayout, CellPositionsAndContentSize) {
  struct TCase {
    int32_t GridWidth, ClientWidth, Count;
    TVXMDisplayMode Mode;
    std::vector<std::pair<int32_t, int32_t>> Cells;
    int32_t ContentWidth, ContentHeight;
  } cases[] = {
      {0, 300, 3, mdGrid, {{4, 4}, {108, 4}, {212, 4}}, 316, 108},
      {3, 500, 5, mdGrid, {{4, 4}, {108, 4}, {212, 4}, {4, 108}, {108, 108}}, 316, 212},
      {-1, 330, 4, mdGrid, {{4, 4}, {108, 4}, {212, 4}, {4, 108}}, 316, 212},  // (330-4) div 104 = 3
      {-1, 90, 3, mdGrid, {{4, 4}, {108, 4}, {212, 4}}, 316, 108},               // 0 columns: one row
      {0, 300, 3, mdSingle, {{0, 0}, {0, 0}, {0, 0}}, 104, 104},
      {0, 300, 0, mdGrid, {}, 104, 104},                                         // empty view
  };
  for (const TCase& c : cases) {
    TMViewHost h(c.ClientWidth, 250);
    TVistrelMView* v = h.View;
    v->SetGridWidth(c.GridWidth);
    v->SetDisplayMode(c.Mode);
    AddImages(v, c.Count);
    v->Update();
    for (size_t i = 0; i < c.Cells.size(); ++i) {
      EXPECT_EQ(v->GetImageX(static_cast<int32_t>(i)), c.Cells[i].first) << "grid " << c.GridWidth << " cell " << i;
      EXPECT_EQ(v->GetImageY(static_cast<int32_t>(i)), c.Cells[i].second) << "grid " << c.GridWidth << " cell " << i;
    }
    EXPECT_EQ(v->GetContentWidth(), c.ContentWidth) << "grid " << c.GridWidth;
    EXPECT_EQ(v->GetContentHeight(), c.ContentHeight) << "grid " << c.GridWidth;
  }
}

TEST(MViewLayout, ClicksInGapsFindNoImage) {
  TMViewHost h(330, 250);
  TVistrelMView* v = h.View;
  v->SetGridWidth(3);
  AddImages(v, 4);
  struct TCase {
    int32_t X, Y, Want;
  } cases[] = {
      {4, 4, 0},       {103, 103, 0},  // first cell, both corners
      {104, 50, -1},   {107, 50, -1},  // the gap between the columns
      {108, 50, 1},    {2, 50, -1},    // second cell; left border
      {50, 106, -1},                   // the gap between the rows
      {50, 110, 3},    {160, 110, -1}, // the last image; no image after it
      {50, 230, -1},                   // below the last row
  };
  for (const TCase& c : cases) EXPECT_EQ(v->ImageAt(c.X, c.Y), c.Want) << c.X << "," << c.Y;
}

TEST(MViewLayout, TheOffsetIsClampedWhenTheContentShrinks) {
  TMViewHost h(220, 120);
  TVistrelMView* v = h.View;
  AddImages(v, 10);
  v->Update();
  EXPECT_EQ(v->GetContentWidth(), 4 + 9 * 104 + 104);
  v->SetViewX(5000);
  EXPECT_EQ(v->GetViewX(), v->GetContentWidth() - 220);
  for (int32_t i = 0; i < 7; ++i) ASSERT_TRUE(v->DeleteImage(0));
  EXPECT_EQ(v->GetViewX(), 4 + 9 * 104 + 104 - 220);  // a delete alone does not lay out
  v->Update();
  EXPECT_EQ(v->GetContentWidth(), 4 + 2 * 104 + 104);
  EXPECT_EQ(v->GetViewX(), 4 + 2 * 104 + 104 - 220);
  ASSERT_TRUE(v->DeleteImage(0));
  ASSERT_TRUE(v->DeleteImage(0));
  v->Update();
  EXPECT_EQ(v->GetViewX(), 0);
}

TEST(MViewLayout, WheelAndLineStepsMoveByOneCell) {
  TMViewHost h(150, 150, ssBoth);
  TVistrelMView* v = h.View;
  v->SetGridWidth(1);
  AddImages(v, 10);
  v->Update();
  v->Perform(WM_MOUSEWHEEL, static_cast<WPARAM>(static_cast<uint16_t>(-WHEEL_DELTA)) << 16, 0);
  EXPECT_EQ(v->GetViewY(), 104);
  v->Perform(WM_VSCROLL, SB_LINEDOWN, 0);
  EXPECT_EQ(v->GetViewY(), 208);
  v->Perform(WM_VSCROLL, SB_LINEUP, 0);
  v->Perform(WM_MOUSEWHEEL, static_cast<WPARAM>(WHEEL_DELTA) << 16, 0);
  EXPECT_EQ(v->GetViewY(), 0);
  v->Perform(WM_VSCROLL, SB_BOTTOM, 0);
  int32_t mx, my;
  v->GetMaxViewXY(mx, my);
  EXPECT_EQ(v->GetViewY(), my);
  EXPECT_GT(my, 0);
  // A thumb position is in units of the ratio: pixels of content per bar unit.
  const double ratio = v->GetVScrollRatio();
  EXPECT_DOUBLE_EQ(ratio, (v->GetClientHeight() + my - 1) / 65536.0);
  v->Perform(WM_VSCROLL, MAKELPARAM(SB_THUMBPOSITION, 20000), 0);
  EXPECT_EQ(v->GetViewY(), Round(20000 * ratio));
}
