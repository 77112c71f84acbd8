// Zoom, fitting, centring and the mapping between client and image coordinates.
#include <gtest/gtest.h>

#include "views_testutil.h"

namespace {
// The bars are switched off so that they take nothing from the client area and the expected
// numbers stay exact. The bitmap is changed directly, so Update has to follow before the view's
// geometry is read.
void SetImage(TViewHost& H, int32_t W, int32_t Hh) {
  H.View->SetScrollBars(ssNone);
  H.View->GetImageBitmap()->Allocate(W, Hh, vx24RGB);
  H.View->Update();
}
}  // namespace

// The centre shows image column 250. At 200 % that column lies at 500, and taking off half the
// view's 500 pixels gives the new origin 250.
TEST(VistrelViewZoom, ZoomKeepsTheImagePointAtTheCentre) {
  TViewHost h(500, 500);
  SetImage(h, 1000, 1000);
  ASSERT_EQ(h.View->GetViewWidth(), 500);
  int changes = 0;
  // Counts only the notifications with code 1. Setting the same zoom again, zero or a negative
  // zoom must neither raise one nor change the zoom.
  h.View->OnViewChange = [&](TObject*, int32_t c) { changes += c == 1; };
  h.View->SetZoom(200);
  EXPECT_EQ(h.View->GetViewX(), 250);
  EXPECT_EQ(h.View->GetViewY(), 250);
  EXPECT_EQ(changes, 1);
  h.View->SetZoom(200);
  h.View->SetZoom(0);
  h.View->SetZoom(-5);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(h.View->GetZoomX(), 200);
}

TEST(VistrelViewZoom, ZoomingInAtTheFarCornerKeepsTheCentreToo) {
  // The origin is clamped by the new zoom's range: the old range (500) would
  // pull the view away from the point that was at its centre.
  TViewHost h(500, 500);
  SetImage(h, 1000, 1000);
  h.View->SetViewXY(500, 500);
  ASSERT_EQ(h.View->GetViewX(), 500);
  h.View->SetZoom(200);
  // The centre was image column 500 + 250 = 750, which lies at 1500 after zooming, so the origin
  // is 1500 - 250 = 1250. The new range reaches 2000 - 500 = 1500, so nothing is clamped.
  EXPECT_EQ(h.View->GetViewX(), 1250);
  EXPECT_EQ(h.View->GetViewY(), 1250);
  EXPECT_EQ(h.View->ViewToBitmapX(250), 750);
  EXPECT_EQ(h.View->ViewToBitmapY(250), 750);
}

TEST(VistrelViewZoom, ASmallImageIsCentredAndCannotScroll) {
  TViewHost h(400, 400);
  SetImage(h, 200, 100);
  // Half of the free space on each axis: (400 - 200) / 2 = 100 and (400 - 100) / 2 = 150.
  EXPECT_EQ(h.View->GetOffsetX(), 100);
  EXPECT_EQ(h.View->GetOffsetY(), 150);
  // Starts at -1 so that a zero can only come from the call.
  int32_t mx = -1, my = -1;
  h.View->GetMaxViewXY(mx, my);
  EXPECT_EQ(mx, 0);
  EXPECT_EQ(my, 0);
  EXPECT_FALSE(h.View->GetHScrollShown());
  EXPECT_FALSE(h.View->GetVScrollShown());
  EXPECT_FALSE(h.View->IsScrollable());
}

TEST(VistrelViewZoom, FitChoosesTheLargestZoomThatShowsTheWholeImage) {
  TViewHost h(500, 500);
  SetImage(h, 1000, 500);
  h.View->Fit();
  // The width allows 500 / 1000 = 50 % and the height 100 %; the smaller one wins. The 250 rows
  // that result are centred with (500 - 250) / 2 = 125 above them.
  EXPECT_DOUBLE_EQ(h.View->GetZoomX(), 50.0);
  EXPECT_EQ(h.View->GetZoomedWidth(), 500);
  EXPECT_EQ(h.View->GetZoomedHeight(), 250);
  EXPECT_EQ(h.View->GetOffsetY(), 125);
  EXPECT_EQ(h.View->GetViewX(), 0);
}

TEST(VistrelViewZoom, ViewToImageMapping) {
  TViewHost h(400, 400);
  SetImage(h, 100, 50);
  h.View->SetZoom(200);  // 200 x 100 zoomed, centred at (100, 150)
  // Brings the visible area and then the coordinate tables up to date by hand, so the mapping does
  // not depend on a paint having happened.
  h.View->ComputeVisibleArea();
  h.View->UpdateCoordTables();
  ASSERT_EQ(h.View->GetOffsetX(), 100);
  ASSERT_EQ(h.View->GetOffsetY(), 150);
  // Positions outside the picture are mapped on without clamping: client 90 is 10 pixels left of
  // the offset and gives -10 / 2 = -5.
  struct Case { int32_t client, image; };
  for (Case c : {Case{100, 0}, Case{101, 0}, Case{102, 1}, Case{107, 3}, Case{299, 99}, Case{90, -5}, Case{0, -50}})
    EXPECT_EQ(h.View->ViewToBitmapX(c.client), c.image) << c.client;
  for (Case c : {Case{150, 0}, Case{151, 0}, Case{152, 1}, Case{249, 49}, Case{140, -5}})
    EXPECT_EQ(h.View->ViewToBitmapY(c.client), c.image) << c.client;
  // The fields swap roles in this loop: client holds the image column and image the expected
  // client position, e.g. 99 * 2 + 100 = 298.
  for (Case c : {Case{0, 100}, Case{1, 102}, Case{99, 298}})
    EXPECT_EQ(h.View->BitmapToViewX(c.client), c.image) << c.client;
  // Scrolled: a 1000-pixel image at 200 % from origin 250.
  SetImage(h, 1000, 1000);
  h.View->SetViewXY(250, 0);
  h.View->ComputeVisibleArea();
  h.View->UpdateCoordTables();
  // With the origin at 250 and two pixels per column, client 0 is 250 / 2 = 125 and client 3 is
  // 253 / 2, cut to 126. Column 126 starts at 252, two pixels into the view.
  EXPECT_EQ(h.View->ViewToBitmapX(0), 125);
  EXPECT_EQ(h.View->ViewToBitmapX(3), 126);
  EXPECT_EQ(h.View->BitmapToViewX(126), 2);
}

// The scroll bars stay on here and may narrow the client area, so a page is compared with the
// view's own width and the bottom with the reported maximum, not with fixed numbers.
TEST(VistrelViewZoom, ScrollMessagesMoveTheOrigin) {
  TViewHost h(200, 200);
  h.View->GetImageBitmap()->Allocate(1000, 1000, vx24RGB);
  h.View->Update();
  h.View->Perform(WM_HSCROLL, SB_PAGERIGHT, 0);
  EXPECT_EQ(h.View->GetViewX(), h.View->GetViewWidth());
  h.View->Perform(WM_HSCROLL, SB_LINELEFT, 0);
  EXPECT_EQ(h.View->GetViewX(), h.View->GetViewWidth() - 1);
  h.View->Perform(WM_VSCROLL, SB_BOTTOM, 0);
  int32_t mx, my;
  h.View->GetMaxViewXY(mx, my);
  EXPECT_EQ(h.View->GetViewY(), my);
  h.View->Perform(WM_VSCROLL, SB_TOP, 0);
  EXPECT_EQ(h.View->GetViewY(), 0);
}

TEST(VistrelViewZoom, AutoShrinkFitsOnlyImagesLargerThanTheView) {
  TViewHost h(500, 500);
  h.View->SetScrollBars(ssNone);
  h.View->GetImageBitmap()->Allocate(2000, 1000, vx24RGB);
  h.View->SetAutoShrink(true);
  // The width needs 500 / 2000 = 25 % and the height only 50 %, so the width decides. The 100 x
  // 100 picture fits, which takes the zoom back to 100 %.
  EXPECT_DOUBLE_EQ(h.View->GetZoomX(), 25.0);
  h.View->GetImageBitmap()->Allocate(100, 100, vx24RGB);
  h.View->Update();
  EXPECT_DOUBLE_EQ(h.View->GetZoomX(), 100.0);
}

// Line and page steps of the bars' parameters, at zoom 200 (a line is two pixels),
// and thumb tracking that can be switched off while the thumb's release still scrolls.
TEST(VistrelViewZoom, ScrollParametersSetTheStepsAndTracking) {
  // A step of -1 means the default: one image pixel for a line, the view's size for a page. Other
  // steps count image pixels and are scaled by the zoom, so LineStep 5 moves 10 and PageStep 3
  // moves 6.
  struct TCase {
    int32_t LineStep, PageStep;
    WPARAM Code;
    int32_t Moved;
  };
  const TCase cases[] = {{-1, -1, SB_LINERIGHT, 2},  {5, -1, SB_LINERIGHT, 10}, {-1, -1, SB_PAGERIGHT, 200},
                         {-1, 3, SB_PAGERIGHT, 6},   {4, 3, SB_LINELEFT, -8},   {-1, 7, SB_PAGELEFT, -14}};
  for (const bool vertical : {false, true})
    for (const TCase& c : cases) {
      SCOPED_TRACE(testing::Message() << vertical << " " << c.LineStep << " " << c.PageStep << " " << c.Code);
      TViewHost h(200, 200);
      h.View->SetScrollBars(ssNone);
      h.View->GetImageBitmap()->Allocate(1000, 1000, vx24RGB);
      h.View->SetZoom(200);
      // Starts well inside the range of 2000 - 200 = 1800, so no step is cut at an end.
      h.View->SetViewXY(500, 500);
      TVXScrollBarParams* p = vertical ? h.View->GetVScrollParams() : h.View->GetHScrollParams();
      p->LineStep = c.LineStep;
      p->PageStep = c.PageStep;
      // The horizontal codes serve both bars, since Windows gives the left/right codes the same
      // values as the up/down ones.
      h.View->Perform(vertical ? WM_VSCROLL : WM_HSCROLL, c.Code, 0);
      EXPECT_EQ(vertical ? h.View->GetViewY() : h.View->GetViewX(), 500 + c.Moved);
    }
  TViewHost h(200, 200);
  h.View->GetImageBitmap()->Allocate(1000, 1000, vx24RGB);
  h.View->Update();
  h.View->GetHScrollParams()->Tracking = false;
  // The code goes into the low word and the thumb's position into the high word, as in a real
  // scroll message.
  h.View->Perform(WM_HSCROLL, MAKEWPARAM(SB_THUMBTRACK, 20000), 0);
  EXPECT_EQ(h.View->GetViewX(), 0);
  h.View->Perform(WM_HSCROLL, MAKEWPARAM(SB_THUMBPOSITION, 20000), 0);
  EXPECT_GT(h.View->GetViewX(), 0);
}

// Flat bars are the same bars to the view: shown as needed, scrolling as before.
TEST(VistrelViewZoom, FlatScrollBarsScrollLikePlainOnes) {
  TViewHost h(200, 200);
  h.View->GetImageBitmap()->Allocate(1000, 1000, vx24RGB);
  h.View->Update();
  h.View->SetFlatScrollBars(true);
  h.View->Update();
  EXPECT_TRUE(h.View->GetFlatScrollBars());
  EXPECT_TRUE(h.View->GetHScrollShown());
  EXPECT_TRUE(h.View->GetVScrollShown());
  // Switching the bar style must leave the step alone: one pixel per line at 100 %, first with
  // flat bars and then, from the origin reached, with plain ones.
  h.View->Perform(WM_VSCROLL, SB_LINERIGHT, 0);
  EXPECT_EQ(h.View->GetViewY(), 1);
  h.View->SetFlatScrollBars(false);
  h.View->Perform(WM_VSCROLL, SB_LINERIGHT, 0);
  EXPECT_EQ(h.View->GetViewY(), 2);
}
