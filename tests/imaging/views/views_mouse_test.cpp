// Mouse and keyboard interaction of the view: the exclusions of the interaction
// set, drags in each mode, zoom clicks and the wheel, hover cursors, the layer
// events and the automatic scrolling of drags.
#include <gtest/gtest.h>

#include "views_select_util.h"

namespace {

using MI = TVXMouseInteract;

}  // namespace

TEST(ViewInteraction, ExclusionTable) {
  TProbeHost h(120, 100, 50, 40);
  struct {
    // From is the set in force before the change and Set the one then asked for. Both matter: in
    // the second row the newly added miSelect pushes out miScroll, which was already on, while
    // miZoom stays.
    MI From, Set, Want;
  } cases[] = {
      {MI{}, MI{miZoom, miScroll}, MI{miZoom, miScroll}},
      {MI{miZoom, miScroll}, MI{miZoom, miScroll, miSelect}, MI{miZoom, miSelect}},
      {MI{}, MI{miMoveLayers, miResizeLayers, miRotateLayers}, MI{miMoveLayers, miRotateLayers}},
      {MI{}, MI{miSelectPolygon, miZoom}, MI{miSelectPolygon}},
      {MI{}, MI{miZoom, miSelectMagicWand, miSelectCircle}, MI{miZoom, miSelectCircle}},
      {MI{}, MI{miZoom, miSelectMagicWand}, MI{miZoom}},
      {MI{}, MI{miSelectMagicWand, miMoveLayers}, MI{miSelectMagicWand}},
      {MI{}, MI{miMoveLayers, miResizeLayers}, MI{miMoveLayers, miResizeLayers}},
      {MI{}, MI{miResizeLayers, miRotateLayers}, MI{miRotateLayers}},
      {MI{}, MI{miSelect, miMoveLayers}, MI{miSelect}},
      {MI{}, MI{miSelectLasso, miScroll}, MI{miScroll}},
      {MI{miZoom}, MI{miZoom, miSelectLasso, miSelectZoom}, MI{miZoom, miSelectLasso}},
  };
  for (const auto& c : cases) {
    // All cases share one view, so From also clears what the previous case left behind.
    h.View->SetMouseInteract(c.From);
    h.View->SetMouseInteract(c.Set);
    EXPECT_EQ(h.View->GetMouseInteract(), c.Want) << c.Set.Bits();
  }
}

TEST(ViewInteraction, ZoomLadderOnClicks) {
  TProbeHost h(200, 150, 60, 40);
  TProbeView* v = h.View;
  v->SetMouseInteract(MI{miZoom});
  struct {
    double From;
    TMouseButton Button;
    // The left button steps up and the right one down, from values off the ladder too: 75 goes up
    // to 100 and 250 down to 150. A right click at 2 stays at 2, and the middle button leaves the
    // zoom alone.
    double Want;
  } cases[] = {{30, mbLeft, 33}, {100, mbLeft, 200}, {1, mbLeft, 2}, {150, mbRight, 100}, {3, mbRight, 2},
               {2, mbRight, 2},  {250, mbRight, 150}, {75, mbLeft, 100}, {100, mbMiddle, 100},
               {30, mbMiddle, 30}};
  for (const auto& c : cases) {
    v->SetZoom(c.From);
    // The offsets are read after SetZoom so that the click uses the ones belonging to the new
    // zoom.
    const int32_t x = v->GetOffsetX(), y = v->GetOffsetY();
    h.Down(x, y, {}, c.Button);
    h.Up(x, y, {}, c.Button);
    EXPECT_EQ(v->GetZoomX(), c.Want) << c.From;
  }
  // A handler that keeps the zoom changes nothing.
  v->SetZoom(50);
  // Z is a reference, and the value the handler leaves in it is the zoom that gets applied;
  // without the handler a left click would step up from 50.
  v->OnZoomIn = [](TObject*, double& Z) { Z = 50; };
  h.Down(v->GetOffsetX(), v->GetOffsetY());
  h.Up(v->GetOffsetX(), v->GetOffsetY());
  EXPECT_EQ(v->GetZoomX(), 50);
}

TEST(ViewInteraction, WheelZoomsByEightPercentAndScrollsWhenAsked) {
  TProbeHost h(200, 150, 400, 300);
  TProbeView* v = h.View;
  // WM_MOUSEWHEEL carries the delta in the high word of wParam and, unlike the button messages, a
  // position in screen coordinates, hence the conversion.
  auto wheel = [&](int32_t Delta) {
    const TPoint p = v->ClientToScreen(TPoint{50, 50});
    v->Perform(WM_MOUSEWHEEL, MAKEWPARAM(0, Delta), MAKELPARAM(p.X, p.Y));
  };
  wheel(-120);
  EXPECT_EQ(v->GetZoomX(), 108);
  wheel(120);
  EXPECT_EQ(v->GetZoomX(), 99);  // 108 - 9 (8 % of 108, rounded)
  // Zoom and position go back to known values so that the scroll steps below count from 0.
  v->SetZoom(100);
  v->SetViewXY(0, 0);
  v->GetWheelParams()->WheelAction = 1;
  wheel(-120);
  EXPECT_EQ(v->GetViewY(), 12);  // 8 % of the 150-pixel view
  // With a Variation of 0 the step is 8 pixels instead of a share of the view: 12 + 8 = 20.
  v->GetWheelParams()->Variation = 0;
  wheel(-120);
  EXPECT_EQ(v->GetViewY(), 20);
  v->GetWheelParams()->WheelAction = 0;
  wheel(-120);
  EXPECT_EQ(v->GetViewY(), 20);
}

TEST(ViewInteraction, ScrollDragMovesTheViewAgainstTheMouse) {
  // The left button scrolls; with click zooming on, so do the right and middle ones.
  const std::pair<TMouseButton, MI> cases[] = {
      {mbLeft, MI{miScroll}}, {mbRight, MI{miZoom, miScroll}}, {mbMiddle, MI{miZoom, miScroll}}};
  // Each button gets a new host, so view position and zoom start afresh.
  for (const auto& [button, interact] : cases) {
    SCOPED_TRACE(static_cast<int>(button));
    TProbeHost h(200, 150, 400, 300);
    TProbeView* v = h.View;
    v->SetMouseInteract(interact);
    h.Down(100, 100, {}, button);
    // The mouse goes 40 left and 20 up, so the view position grows by 40 and 20.
    h.Move(60, 80);
    EXPECT_EQ(v->GetViewX(), 40);
    EXPECT_EQ(v->GetViewY(), 20);
    h.Up(60, 80, {}, button);
    // Two of the cases have miZoom on as well; a press that turned into a drag must not count as a
    // zoom click at release.
    EXPECT_EQ(v->GetZoomX(), 100);
    h.Move(100, 100);  // no button down any more
    EXPECT_EQ(v->GetViewX(), 40);
  }
}

TEST(ViewInteraction, RectangleDragSelectsAndAClickDeselects) {
  TProbeHost h(200, 150, 400, 300);
  TProbeView* v = h.View;
  v->SetMouseInteract(MI{miSelect});
  int changes = 0, changing = 0;
  v->OnSelectionChange = [&](TObject*) { ++changes; };
  v->OnSelectionChanging = [&](TObject*) { ++changing; };
  h.Drag(20, 20, 70, 60);
  EXPECT_EQ(Corners(*v), (std::vector<TPoint>{{20, 20}, {70, 20}, {70, 60}, {20, 60}}));
  TVXMask* m = v->GetSelectionMask();
  // The corner points lie on the far edges, while the mask's bounds are inclusive: a right edge at
  // 70 makes column 69 the last one selected.
  EXPECT_EQ(std::vector<int32_t>({m->X1, m->Y1, m->X2, m->Y2}), std::vector<int32_t>({20, 20, 69, 59}));
  EXPECT_EQ(changes, 1);
  // Only a minimum is checked for the running notifications, whereas the final one has to come
  // exactly once per drag.
  EXPECT_GE(changing, 2);

  // Dragging from inside moves it; the rectangle is rebuilt at release.
  h.Drag(40, 40, 50, 45);
  // The drag covers (10, 5), and each corner shifts by just that much with the size kept.
  EXPECT_EQ(Corners(*v), (std::vector<TPoint>{{30, 25}, {80, 25}, {80, 65}, {30, 65}}));
  EXPECT_EQ(m->X1, 30);
  EXPECT_EQ(m->Y2, 64);

  // The bottom-right grip resizes.
  h.Drag(80, 65, 100, 90);
  // The pixel under the mouse at release is included, so letting go at (100, 90) puts the corner
  // at (101, 91).
  EXPECT_EQ(Corners(*v), (std::vector<TPoint>{{30, 25}, {101, 25}, {101, 91}, {30, 91}}));

  // Shift adds a second rectangle.
  h.Drag(150, 100, 170, 120, TShiftState{ssShift});
  // Two outlines of four corners account for eight points; the list holds one more entry besides
  // them.
  EXPECT_EQ(v->GetSelectionPointCount(), 9);
  EXPECT_NE(m->GetPixel(40, 30), 0);
  EXPECT_NE(m->GetPixel(160, 110), 0);

  // The press lies outside both rectangles and is released without a move, so it starts no new
  // selection and clears the old one.
  h.Down(10, 130);
  h.Up(10, 130);
  EXPECT_FALSE(v->GetSelectionExists());
  EXPECT_TRUE(m->IsEmpty());
}

TEST(ViewInteraction, LassoPolygonCircleAndWandGestures) {
  TProbeHost h(200, 150, 400, 300);
  TProbeView* v = h.View;
  TVXMask* m = v->GetSelectionMask();

  v->SetMouseInteract(MI{miSelectLasso});
  h.Down(20, 20);
  // The press gives the first point and each move another; the release at the last position adds
  // none, which leaves four.
  for (const TPoint p : {TPoint{80, 20}, TPoint{80, 80}, TPoint{20, 80}}) h.Move(p.X, p.Y);
  h.Up(20, 80);
  EXPECT_EQ(v->GetSelectionPointCount(), 4);
  EXPECT_NE(m->GetPixel(50, 50), 0);
  EXPECT_EQ(m->GetPixel(90, 50), 0);

  v->SetMouseInteract(MI{miSelectPolygon});
  for (const TPoint p : {TPoint{100, 10}, TPoint{140, 10}, TPoint{140, 50}}) {
    h.Down(p.X, p.Y);
    h.Up(p.X, p.Y);
  }
  EXPECT_TRUE(v->IsPolygonDrawing());
  // The double click falls on the last vertex and closes the outline without adding a point, so
  // three remain.
  v->Perform(WM_LBUTTONDBLCLK, 0, MAKELPARAM(140, 50));
  EXPECT_FALSE(v->IsPolygonDrawing());
  EXPECT_EQ(v->GetSelectionPointCount(), 3);
  EXPECT_NE(m->GetPixel(135, 15), 0);
  EXPECT_EQ(m->GetPixel(50, 50), 0);  // the lasso outline was replaced

  v->SetMouseInteract(MI{miSelectCircle});
  // The press sets the centre and the drag the two half-axes, 20 across and 15 down. That is why
  // 18 pixels to the right is inside and 18 pixels below is outside.
  h.Drag(60, 60, 80, 75);
  EXPECT_NE(m->GetPixel(60, 60), 0);
  EXPECT_NE(m->GetPixel(78, 60), 0);
  EXPECT_EQ(m->GetPixel(60, 78), 0);

  v->SetMouseInteract(MI{miSelectMagicWand});
  h.Down(30, 25);
  h.Up(30, 25);
  // The inclusive bounds describe a strip across the full 400-pixel width, ten rows high,
  // containing the clicked row 25.
  EXPECT_EQ(std::vector<int32_t>({m->X1, m->Y1, m->X2, m->Y2}), std::vector<int32_t>({0, 20, 399, 29}));
}

TEST(ViewInteraction, LayerDragsMoveResizeAndRotateWithTheirEvents) {
  TProbeHost h(200, 150, 400, 300);
  TProbeView* v = h.View;
  const int32_t top = v->AddLayer();
  TVXLayer* layer = v->GetLayer(top);
  layer->Bitmap->Allocate(50, 40, vx24RGB);
  layer->PosX = 20;
  layer->PosY = 30;
  v->Update();
  Application->ProcessMessages();
  std::vector<TVXLayerEvent> events;
  v->OnLayerNotify = [&](TObject*, int32_t, TVXLayerEvent E) { events.push_back(E); };

  // Layer 0 is made current so that the press itself has to select the upper layer, which is why
  // vxlSelected must come first.
  v->SetCurrentLayer(0);
  v->SetMouseInteract(MI{miMoveLayers});
  h.Down(30, 40);
  h.Move(40, 47);
  EXPECT_EQ(v->GetHintText(), "X=30 Y=37");  // the layer's position while it moves
  h.Move(50, 55);
  h.Up(50, 55);
  EXPECT_EQ(v->GetCurrentLayerIndex(), top);
  EXPECT_EQ(layer->PosX, 40);
  EXPECT_EQ(layer->PosY, 45);
  // The checks on the first, second and last event need a list that is long enough.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front(), vxlSelected);
  EXPECT_EQ(events[1], vxlMoving);
  EXPECT_EQ(events.back(), vxlMoved);
  EXPECT_TRUE(v->GetHintText().empty());

  // A locked layer becomes current but stays where it is.
  layer->Locked = true;
  h.Drag(45, 50, 90, 90);
  EXPECT_EQ(layer->PosX, 40);
  layer->Locked = false;

  events.clear();
  v->SetMouseInteract(MI{miMoveLayers, miResizeLayers});
  Application->ProcessMessages();
  // A copy is kept, because the drag below changes the layer while the coordinates must stay those
  // of the grip as drawn.
  const TRect r = layer->DrawnRect;
  // The sizing grips are drawn in the grip colour.
  const TVXRGB grip = v->GetBackBufferBitmap()->GetPixelRGB(r.Right, r.Bottom);
  EXPECT_EQ(std::vector<int>({grip.r, grip.g, grip.b}), std::vector<int>({0xFF, 0xFF, 0xBA}));
  // Width and height grow by the mouse's path: 50 + 30 = 80 and 40 + 10 = 50.
  h.Drag(r.Right, r.Bottom, r.Right + 30, r.Bottom + 10);
  EXPECT_EQ(layer->Width, 80);
  EXPECT_EQ(layer->Height, 50);
  EXPECT_EQ(events.back(), vxlResized);

  events.clear();
  v->SetMouseInteract(MI{miRotateLayers});
  Application->ProcessMessages();
  // The press lies outside the layer, so turning it does not depend on hitting it.
  h.Drag(190, 10, 150, 10);
  EXPECT_NE(layer->Rotate, 0.0);
  EXPECT_EQ(events.back(), vxlRotated);
}

// In resize mode the rotation centre is a grip like the others: dragging it is a
// resize gesture that changes no size, and the layer stays where it is.
TEST(ViewInteraction, TheRotationCentreIsAResizeGripThatSizesNothing) {
  TProbeHost h(200, 150, 400, 300);
  TProbeView* v = h.View;
  TVXLayer* layer = v->GetLayer(v->AddLayer());
  layer->Bitmap->Allocate(60, 40, vx24RGB);
  layer->PosX = 20;
  layer->PosY = 30;
  v->SetMouseInteract(MI{miMoveLayers, miResizeLayers});
  Application->ProcessMessages();
  std::vector<TVXLayerEvent> events;
  v->OnLayerNotify = [&](TObject*, int32_t, TVXLayerEvent E) { events.push_back(E); };
  // Entry 8 of the grip rectangles is the rotation centre; its middle is used as the point to
  // grab.
  const TRect centre = v->GetLayerGripRects(layer)[8];
  const int32_t x = (centre.Left + centre.Right) / 2, y = (centre.Top + centre.Bottom) / 2;
  // Hit testing must agree first, or the drag below would exercise some other gesture.
  ASSERT_EQ(v->FindLayerGrip(x, y), vxRotationCenter);
  h.Move(x, y);
  EXPECT_EQ(v->GetViewCursor(), 1786);
  h.Drag(x, y, x + 30, y + 20);
  EXPECT_EQ(std::vector<int32_t>({layer->PosX, layer->PosY, layer->GetWidth(), layer->GetHeight()}),
            std::vector<int32_t>({20, 30, 60, 40}));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), vxlResizing);
  EXPECT_EQ(events.back(), vxlResized);
}

TEST(ViewInteraction, HoverCursorsFollowGripsAndTheSelection) {
  TProbeHost h(200, 150, 400, 300);
  TProbeView* v = h.View;
  v->SetMouseInteract(MI{miSelect});
  h.Drag(20, 20, 120, 80);
  struct {
    TPoint At;
    TCursor Want;
  } cases[] = {{{20, 20}, 1786}, {{120, 20}, 1788}, {{120, 80}, 1786}, {{20, 80}, 1788}, {{20, 50}, 1789},
               {{120, 50}, 1789}, {{70, 20}, 1787}, {{70, 80}, 1787}, {{60, 50}, 1790}, {{160, 120}, 1785}};
  int grips = 0;
  v->OnMouseInResizingGrip = [&](TObject*, int32_t G) { grips += G != 0; };
  for (const auto& c : cases) {
    h.Move(c.At.X, c.At.Y);
    EXPECT_EQ(v->GetViewCursor(), c.Want) << c.At.X << "," << c.At.Y;
  }
  // Eight of the ten points are on grips; the inner and the outer one must not report a grip.
  EXPECT_EQ(grips, 8);
  // Shift shows the add-to-selection crosshair, its release the default again.
  uint16_t key = VK_SHIFT;
  // The mouse still rests at (160, 120), outside the selection, so 1785 is the cursor to return
  // to. KeyDown gets a variable it could change, not a constant.
  v->KeyDown(key, TShiftState{ssShift});
  EXPECT_EQ(v->GetViewCursor(), 1791);
  v->KeyUp(key, TShiftState{});
  EXPECT_EQ(v->GetViewCursor(), 1785);
  // The cursors exist as resources.
  for (TCursor c = 1778; c <= 1814; ++c) EXPECT_NE(Screen->GetCursors(c), Screen->GetCursors(crDefault)) << c;
}

TEST(ViewInteraction, AutoScrollStepsOncePerMoveInsteadOfRunningToTheEnd) {
  TProbeHost h(200, 150, 1000, 1000);
  TProbeView* v = h.View;
  v->SetMouseInteract(MI{miSelect});
  h.Down(100, 100);
  // The view's last column is 199, so the mouse is 260 - 199 = 61 pixels past it; y = 120 is still
  // inside and asks for no vertical step.
  h.Move(260, 120);
  EXPECT_EQ(v->GetViewX(), 61);  // one step: the mouse's distance past the edge
  // Repeating the same position must scroll again by 61, since the step follows from the move
  // message and not from a change of place.
  h.Move(260, 120);
  EXPECT_EQ(v->GetViewX(), 122);
  h.Up(260, 120);
  EXPECT_TRUE(v->GetSelectionExists());
}
