// Align and Anchors layout after the parent is resized, and constraints.
#include <gtest/gtest.h>

#include "ui_testutil.h"

namespace {

// The control starts at Bounds(20, 10, 50, 30), so its distances to the right and bottom edges are
// 130 and 60.
struct TAnchorCase {
  TAnchors Anchors;
  TRect Expected;  // after the parent grows from 200 x 100 to 300 x 160
};

}  // namespace

class UiAnchors : public ::testing::TestWithParam<TAnchorCase> {};

TEST_P(UiAnchors, KeepTheirDistancesAfterAResize) {
  auto f = MakeShownForm(200, 100);
  auto* c = new TCustomControl(f.get());
  c->SetParent(f.get());
  c->SetBounds(20, 10, 50, 30);
  // Set while the parent still measures 200 x 100, so the distances to keep are those of the
  // starting layout.
  c->SetAnchors(GetParam().Anchors);
  f->SetBounds(f->GetLeft(), f->GetTop(), 300, 160);
  EXPECT_EQ(c->GetBoundsRect(), GetParam().Expected);
}

// An axis with both anchors stretches: width 50 + 100 = 150. With only the far anchor it shifts:
// left 20 + 100 = 120. With neither, the centre scales: vertically 25 of 100 becomes 40 of 160, so
// top is 40 - 15 = 25; horizontally 45 of 200 becomes 67.5 of 300, so left is 42.5, cut to 42.
INSTANTIATE_TEST_SUITE_P(
    Cases, UiAnchors,
    ::testing::Values(TAnchorCase{TAnchors{akLeft, akTop}, Bounds(20, 10, 50, 30)},
                      TAnchorCase{TAnchors{akRight, akBottom}, Bounds(120, 70, 50, 30)},
                      TAnchorCase{TAnchors{akLeft, akTop, akRight, akBottom}, Bounds(20, 10, 150, 90)},
                      TAnchorCase{TAnchors{akLeft, akRight}, Bounds(20, 25, 150, 30)},  // centre kept in proportion
                      TAnchorCase{TAnchors{akTop}, Bounds(42, 10, 50, 30)}));

TEST(UiLayout, AlignedControlsShareTheClientAfterAResize) {
  auto f = MakeShownForm(200, 100);
  auto make = [&](TAlign a, int32_t w, int32_t h, int32_t t = 0) {
    auto* c = new TCustomControl(f.get());
    // Bounds come before the parent, so the control already has its starting top when it joins the
    // layout; that top decides the order among alTop controls.
    c->SetBounds(0, t, w, h);
    c->SetAlign(a);
    c->SetParent(f.get());
    return c;
  };
  auto* top = make(alTop, 10, 20);
  auto* bottom = make(alBottom, 10, 15);
  auto* left = make(alLeft, 30, 10);
  auto* right = make(alRight, 40, 10);
  auto* client = make(alClient, 10, 10);
  auto* top2 = make(alTop, 10, 5, 50);  // lower down: placed below the first top control
  // Top and bottom controls take the full width first, left and right share the height that
  // remains, and the client gets the rest.
  auto check = [&](int32_t W, int32_t H) {
    EXPECT_EQ(top->GetBoundsRect(), Rect(0, 0, W, 20));
    EXPECT_EQ(top2->GetBoundsRect(), Rect(0, 20, W, 25));
    EXPECT_EQ(bottom->GetBoundsRect(), Rect(0, H - 15, W, H));
    EXPECT_EQ(left->GetBoundsRect(), Rect(0, 25, 30, H - 15));
    EXPECT_EQ(right->GetBoundsRect(), Rect(W - 40, 25, W, H - 15));
    EXPECT_EQ(client->GetBoundsRect(), Rect(30, 25, W - 40, H - 15));
  };
  check(200, 100);
  f->SetBounds(f->GetLeft(), f->GetTop(), 320, 240);
  check(320, 240);
  // Hiding one gives its space to the others.
  top2->SetVisible(false);
  // The client's top rises from 25 to 20; its other edges stay at 320 - 40 = 280 and 240 - 15 =
  // 225.
  EXPECT_EQ(client->GetBoundsRect(), Rect(30, 20, 280, 225));
}

TEST(UiLayout, ConstraintsLimitTheSizeAndResizeFires) {
  auto f = MakeShownForm(200, 100);
  auto* c = new TCustomControl(f.get());
  c->SetParent(f.get());
  int resizes = 0;
  c->OnResize = [&](TObject*) { ++resizes; };
  c->GetConstraints()->SetMaxWidth(60);
  c->GetConstraints()->SetMinHeight(25);
  c->SetBounds(0, 0, 100, 10);
  EXPECT_EQ(c->GetWidth(), 60);
  EXPECT_EQ(c->GetHeight(), 25);
  c->SetAlign(alClient);
  // The maximum width holds against alClient too, while the height, which has only a minimum,
  // fills the form.
  EXPECT_EQ(c->GetBoundsRect(), Rect(0, 0, 60, 100));
  EXPECT_GE(resizes, 2);
}

TEST(UiLayout, TheWindowManagerResizingOrMovingAFormReachesItsControls) {
  auto f = MakeShownForm(200, 100);
  auto* c = new TCustomControl(f.get());
  c->SetParent(f.get());
  c->SetAlign(alClient);
  int resizes = 0;
  f->OnResize = [&](TObject*) { ++resizes; };
  Headless().Resize(f->GetHandle(), 300, 150);
  Headless().Move(f->GetHandle(), 40, 30);
  Pump();
  EXPECT_EQ(c->GetBoundsRect(), Rect(0, 0, 300, 150));
  EXPECT_EQ(f->GetBoundsRect(), Bounds(40, 30, 300, 150));
  EXPECT_EQ(c->ClientToScreen(Point(0, 0)), Point(40, 30));
  // The move alone must not fire OnResize.
  EXPECT_EQ(resizes, 1);
}
