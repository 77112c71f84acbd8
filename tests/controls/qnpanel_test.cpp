// Styled panels on the headless backend: layout inside borders by side, the
// children's enabled state, the gradient face, caption placement, the grid,
// transparency, partial repaint on resize and the older form properties.
#include <gtest/gtest.h>

#include "QnGrafx.h"
#include "QnPanel.h"
#include "platform/ui_testutil.h"
#include "winpaint.h"

namespace {

// The panel is created with the form as its owner and parent, so Panel is a plain pointer that
// stays valid while Form lives. The closing Pump lets the first paint finish before a test changes
// anything.
struct TPanelFixture {
  std::unique_ptr<TForm> Form = MakeShownForm(300, 200);
  TQnPanel* Panel = nullptr;
  TPanelFixture() {
    Panel = new TQnPanel(Form.get());
    Panel->SetParent(Form.get());
    Panel->SetBounds(10, 10, 200, 100);
    Pump();
  }
  // Coordinates are relative to the panel's own window: (0, 0) is its top left pixel and (199, 99)
  // its last one. A test must Pump after changing a property, or it reads the earlier picture.
  COLORREF Pixel(int32_t X, int32_t Y) { return GetWindowPixel(Panel->GetHandle(), X, Y); }
};

// Frame widths count only on the chosen sides, while BorderWidth insets all four. In the second
// row the left edge is 1 + 3 = 4, but the top is just 3 and the right 200 - 3 = 197.
TEST(QnPanel, ChildrenAlignInsideTheBordersOfTheChosenSides) {
  struct {
    TFrameStyleEx Outer, Inner;
    TSides Sides;
    int32_t BorderWidth, BevelWidth;
    TRect Client;
  } cases[] = {
      {fsFlat, fsNone, TSides{sdLeft}, 0, 1, Rect(1, 0, 200, 100)},
      {fsFlat, fsNone, TSides{sdLeft}, 3, 1, Rect(4, 3, 197, 97)},
      {fsRaised, fsNone, AllSides, 0, 1, Rect(2, 2, 198, 98)},
      {fsStatus, fsLowered, TSides{sdTop, sdRight}, 0, 3, Rect(0, 5, 195, 100)},
      {fsFlatRounded, fsFlatBold, TSides{sdBottom}, 1, 1, Rect(1, 1, 199, 95)},
      {fsNone, fsPopup, AllSides, 0, 2, Rect(2, 2, 198, 98)},
  };
  TPanelFixture f;
  auto* child = new TQnPanel(f.Form.get());
  child->SetParent(f.Panel);
  child->SetAlign(alClient);
  // The rows run on one panel without a reset, so each must set all five properties.
  for (auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.Outer) << "/" << int(c.Inner) << " bw " << c.BorderWidth);
    f.Panel->SetBorderOuter(c.Outer);
    f.Panel->SetBorderInner(c.Inner);
    f.Panel->SetBorderSides(c.Sides);
    f.Panel->SetBorderWidth(c.BorderWidth);
    f.Panel->SetBevelWidth(c.BevelWidth);
    // Read without a Pump: every setter has to realign the children before it returns.
    EXPECT_EQ(child->GetBoundsRect(), c.Client);
  }
}

TEST(QnPanel, DisablingRemembersWhichChildrenWereEnabled) {
  TPanelFixture f;
  auto* a = new TQnPanel(f.Form.get());
  auto* b = new TQnPanel(f.Form.get());
  a->SetParent(f.Panel);
  b->SetParent(f.Panel);
  // Disabled before the panel is, so the panel's record must hold "disabled" for this child and
  // give that back instead of enabling it.
  b->SetEnabled(false);
  f.Panel->SetEnabled(false);
  EXPECT_FALSE(a->GetEnabled());
  EXPECT_FALSE(b->GetEnabled());
  f.Panel->SetEnabled(true);
  EXPECT_TRUE(a->GetEnabled());
  EXPECT_FALSE(b->GetEnabled());
  // A child added while disabled has no record and comes back enabled.
  f.Panel->SetEnabled(false);
  auto* c = new TQnPanel(f.Form.get());
  c->SetParent(f.Panel);
  // Even an explicit disable is lost here, because it happens after the record was made.
  c->SetEnabled(false);
  f.Panel->SetEnabled(true);
  EXPECT_TRUE(c->GetEnabled());
}

TEST(QnPanel, GradientFaceUsesTheCustomColoursOnlyInTheGradientStyle) {
  TPanelFixture f;
  f.Panel->SetBorderOuter(fsNone);
  f.Panel->SetGradientColorStyle(gcsCustom);
  f.Panel->SetGradientColorStart(clRed);
  f.Panel->SetGradientColorStop(clBlue);
  f.Panel->SetColor(clLime);
  Pump();
  EXPECT_EQ(f.Pixel(0, 0), ColorToRGB(clLime));  // vsWinXP: the plain colour
  EXPECT_EQ(f.Pixel(199, 99), ColorToRGB(clLime));
  f.Panel->SetVisualStyle(vsGradient);
  Pump();
  // The face is exactly the shared gradient painter's picture of the same rectangle.
  TBitmap model;
  model.SetSize(200, 100);
  QnDrawGradient(model.GetCanvas(), Rect(0, 0, 200, 100), gdHorizontalEnd, clRed, clBlue, 1);
  // Samples 18 points, the corners included. The bitmap is captured by reference, so a later call
  // compares with whatever was last drawn into it.
  auto sameAsModel = [&] {
    for (int32_t y : {0, 1, 37, 50, 98, 99})
      for (int32_t x : {0, 77, 199})
        EXPECT_EQ(f.Pixel(x, y), ColorToRGB(model.GetCanvas()->GetPixel(x, y))) << x << "," << y;
  };
  sameAsModel();
  // This gradient runs from top to bottom; the check keeps a flat face from passing along with an
  // equally flat model.
  EXPECT_NE(f.Pixel(5, 0), f.Pixel(5, 99));
  // The system colour set: window colour to a darker button face.
  f.Panel->SetGradientColorStyle(gcsSystem);
  Pump();
  const TQnPanelGradientColors system = QnGetPanelGradientColors(gcsSystem);
  QnDrawGradient(model.GetCanvas(), Rect(0, 0, 200, 100), gdHorizontalEnd, system.First, system.Second, 1);
  sameAsModel();
}

TEST(QnPanel, CaptionSitsAtTheTopCentreOrBottomInsideTheTextMargin) {
  TPanelFixture f;
  f.Panel->SetBorderOuter(fsNone);
  f.Panel->SetColor(clWhite);
  f.Panel->GetFont()->SetColor(clBlack);
  f.Panel->SetCaption("Hg");
  f.Panel->SetTextMargin(5);
  // The width is the panel's 200 less the 5 pixel margin on both sides. DT_CALCRECT fills in the
  // height, which starts at 0.
  TRect m = Rect(0, 0, 190, 0);
  // The canvas needs the panel's font before measuring, or h would belong to another font.
  f.Panel->GetCanvas()->SetFont(f.Panel->GetFont());
  DrawText(f.Panel->GetCanvas()->GetHandle(), "Hg", -1, &m, DT_CALCRECT | DT_WORDBREAK | DT_CENTER);
  const int32_t h = m.Height();
  // With h = 16, say, the bands are 5 to 21, 42 to 58 and 78 to 94; the bottom one ends a pixel
  // above the margin. Bottom is exclusive.
  struct {
    TAlignmentVertical Av;
    int32_t Top, Bottom;  // the band the caption's ink must lie in
  } cases[] = {{avTop, 5, 5 + h}, {avCenter, (5 + 95 - h) / 2, (5 + 95 - h) / 2 + h}, {avBottom, 95 - h - 1, 95 - 1}};
  for (auto& c : cases) {
    f.Panel->SetAlignmentVertical(c.Av);
    Pump();
    // If nothing was drawn, first stays -1 and fails the check against the band's top.
    int32_t first = -1, last = -1;
    for (int32_t y = 0; y < 100; ++y)
      for (int32_t x = 0; x < 200; ++x)
        if (f.Pixel(x, y) != 0xFFFFFF) {
          if (first < 0) first = y;
          last = y;
        }
    EXPECT_GE(first, c.Top) << int(c.Av);
    EXPECT_LT(last, c.Bottom) << int(c.Av);
    // Asks for ink over more than a third of the line height, so a stray pixel does not count as a
    // caption.
    EXPECT_GT(last - first, h / 3);
  }
}

TEST(QnPanel, GridDotsAndLinesFallOnTheGridSteps) {
  TPanelFixture f;
  f.Panel->SetBorderOuter(fsNone);
  f.Panel->SetColor(clWhite);
  f.Panel->SetGridColor(clBlack);
  f.Panel->SetShowGrid(true);
  f.Panel->SetGridXSize(10);
  f.Panel->SetGridYSize(20);
  Pump();
  // Dots fall on the last pixel of each cell: x = 9, 19, ... 199 and y = 19, 39, ... 99. The
  // neighbours at 10 and 18 must stay white.
  EXPECT_EQ(f.Pixel(9, 19), 0u);
  EXPECT_EQ(f.Pixel(199, 99), 0u);
  EXPECT_EQ(f.Pixel(10, 19), 0xFFFFFFu);
  EXPECT_EQ(f.Pixel(9, 18), 0xFFFFFFu);
  f.Panel->SetGridStyle(gsSolidLines);
  Pump();
  EXPECT_EQ(f.Pixel(9, 0), 0u);
  EXPECT_EQ(f.Pixel(9, 50), 0u);
  EXPECT_EQ(f.Pixel(50, 39), 0u);
  f.Panel->SetGridStyle(gsDottedLines);
  Pump();
  // On a dotted vertical line, row 1 is inked and row 2 is left in the panel's colour.
  EXPECT_EQ(f.Pixel(9, 1), 0u);
  EXPECT_EQ(f.Pixel(9, 2), 0xFFFFFFu);
  // Size 0 on one axis: no vertical lines at all, the horizontal ones stay.
  f.Panel->SetGridXSize(0);
  Pump();
  EXPECT_EQ(f.Pixel(9, 1), 0xFFFFFFu);
  EXPECT_EQ(f.Pixel(1, 19), 0u);
}

TEST(QnPanel, ATransparentPanelWithoutFullRepaintLeavesTheEraseAlone) {
  TPanelFixture f;
  f.Form->SetColor(clRed);
  f.Panel->SetTransparent(true);
  EXPECT_FALSE(f.Panel->GetControlStyle().Contains(csOpaque));
  // The bitmap serves as the erase target; its blue fill shows whether the handler painted. Both
  // calls return 1, so the result alone cannot tell the cases apart.
  TBitmap target;
  target.SetSize(10, 10);
  target.GetCanvas()->GetBrush()->SetColor(clBlue);
  target.GetCanvas()->FillRect(Rect(0, 0, 10, 10));
  f.Panel->SetFullRepaint(false);
  EXPECT_EQ(f.Panel->Perform(WM_ERASEBKGND, WPARAM(target.GetCanvas()->GetHandle()), 0), 1);
  EXPECT_EQ(target.GetCanvas()->GetPixel(5, 5), clBlue);
  f.Panel->SetFullRepaint(true);
  EXPECT_EQ(f.Panel->Perform(WM_ERASEBKGND, WPARAM(target.GetCanvas()->GetHandle()), 0), 1);
  EXPECT_EQ(target.GetCanvas()->GetPixel(5, 5), clRed);
}

TEST(QnPanel, ResizingWithoutFullRepaintInvalidatesOnlyTheBorderStrips) {
  TPanelFixture f;
  f.Panel->SetFullRepaint(false);
  Pump();
  // The panel's own answer to a size change, with the rest of the window valid.
  auto resized = [&](int32_t W, int32_t H) {
    ValidateRect(f.Panel->GetHandle(), nullptr);
    TWindowPos wp{f.Panel->GetHandle(), nullptr, 10, 10, W, H, SWP_NOZORDER | SWP_NOMOVE};
    f.Panel->Perform(WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&wp));
    TRect u;
    return GetUpdateRect(f.Panel->GetHandle(), &u, false) ? u : TRect{};
  };
  // From the old inner edge (198) less one; clipped to the window, which the message
  // alone does not resize.
  EXPECT_EQ(resized(220, 100), Rect(197, 0, 200, 100));
  // The raised border is 2 wide, so the new inner edge is 80 - 2 = 78. There is no right-hand
  // strip, since the width is compared with the panel's actual 200 and not the 220 of the previous
  // message.
  EXPECT_EQ(resized(200, 80), Rect(0, 77, 200, 100));    // shrinking: from the new inner edge (78) less one
  f.Panel->SetCaption("x");
  Pump();
  EXPECT_EQ(resized(230, 100), Rect(0, 0, 200, 100));  // a caption repaints the whole panel
}

TEST(QnPanel, BottomAlignedPanelsGrowUpwardsAndOlderFormsAreRead) {
  TPanelFixture f;
  f.Panel->SetAlign(alBottom);
  const int32_t bottom = f.Panel->GetTop() + f.Panel->GetHeight();
  // The top has to move by the change in height, or the panel would leave the bottom edge.
  f.Panel->SetHeight(40);
  EXPECT_EQ(f.Panel->GetTop() + f.Panel->GetHeight(), bottom);
  TReader gradients({{TReader::TValue::vaBoolean, 1, {}, {}}});
  EXPECT_TRUE(f.Panel->ReadLegacyProperty("UseGradients", gradients));
  EXPECT_EQ(f.Panel->GetVisualStyle(), vsGradient);
  TReader sides({{TReader::TValue::vaSet, 0, {}, {"sdLeft"}}});
  EXPECT_TRUE(f.Panel->ReadLegacyProperty("FrameSides", sides));
  // The older property is accepted, but its value is dropped: sdLeft does not reach the border
  // sides.
  EXPECT_EQ(f.Panel->GetBorderSides(), AllSides);
  TReader theme({{TReader::TValue::vaInteger, 1, {}, {}}});
  EXPECT_TRUE(f.Panel->ReadLegacyProperty("ThemeAware", theme));
  // The value must be consumed even where it has no effect, or the next property would be read
  // from the leftover.
  EXPECT_TRUE(theme.EndOfValues());
}

TEST(QnPanel, AVisibleControllerFrameIsTakenOverAsTheNotificationsAllow) {
  TPanelFixture f;
  auto* controller = new TQnFrameController(f.Form.get());
  controller->SetFrameStyle(fsStatus);
  controller->SetFrameColor(clRed);
  controller->SetColor(clYellow);
  f.Panel->SetFrameController(controller);
  EXPECT_EQ(f.Panel->GetBorderOuter(), fsRaised);  // the frame is not visible yet
  auto n = QnAllFrameNotifications;
  n.Exclude(fcpColor);
  // Has to come before the frame is made visible, because that is the moment the panel copies the
  // controller's settings.
  f.Panel->SetFrameControllerNotifications(n);
  controller->SetFrameVisible(true);
  EXPECT_EQ(f.Panel->GetBorderOuter(), fsStatus);
  EXPECT_EQ(f.Panel->GetFlatColor(), clRed);
  EXPECT_EQ(f.Panel->GetFlatColorAdjustment(), 0);
  EXPECT_NE(f.Panel->GetColor(), clYellow);
  // Deleting the controller ahead of the form must also clear the panel's reference, which would
  // otherwise dangle.
  delete controller;
  EXPECT_EQ(f.Panel->GetFrameController(), nullptr);
}

}  // namespace
