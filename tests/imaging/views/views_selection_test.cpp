// The view's selection: rectangle geometry, circles, polygons with separators,
// grip resizing, the magic wand, moving, the selection stream (round trip,
// damaged streams refused, re-placing by layer positions), the dash painter
// and the navigator.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "views_select_util.h"

namespace {

// Lists the corners clockwise from the top left, the order in which the view stores a rectangle,
// because the tests compare whole vectors. Pass the smaller coordinates first, as nothing is
// sorted here. X2 and Y2 are exclusive edges: a right edge of 20 means the last selected column is
// 19.
std::vector<TPoint> RectPoints(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2) {
  return {{X1, Y1}, {X2, Y1}, {X2, Y2}, {X1, Y2}};
}

// Every mask value, row by row, as 0/1 characters.
std::string MaskBits(TVXMask* M) {
  // The string holds no dimensions, so equal strings prove equal masks only when both masks have
  // the same size.
  std::string s;
  for (int32_t y = 0; y < M->Height; ++y)
    for (int32_t x = 0; x < M->Width; ++x) s += M->GetPixel(x, y) ? '1' : '0';
  return s;
}

}  // namespace

// Rectangles are sorted and clipped to the picture before they become points. With Constrain the
// height follows the width: 10,70 to 40,80 at ratio 2.0 asks for 60 rows and would end at 130, so
// the height is cut to the 30 rows left above 100 and the width shrinks to 14. KeepInside shifts
// instead of clipping, so -10..20 becomes 0..30 and keeps its 30 columns. A rectangle wholly
// outside ends as the last pixel, 99..100.
TEST(ViewSelection, RectangleConstrainShiftAndClampTable) {
  TProbeHost h(200, 150, 100, 100);
  TProbeView* v = h.View;
  // Makes the coordinates count from the picture's corner. The 100 x 100 picture is smaller than
  // the 200 x 150 view, so client coordinates would not give the numbers in the table.
  v->SetSelectionBase(vxsbBitmap);
  struct TCase {
    int32_t X1, Y1, X2, Y2;
    double Ratio;
    bool Constrain, KeepInside;
    std::vector<TPoint> Want;
  } cases[] = {
      {-5, -5, 20, 20, -1.0, false, false, RectPoints(0, 0, 20, 20)},
      {30, 40, 10, 10, -1.0, false, false, RectPoints(10, 10, 30, 40)},
      {10, 10, 30, 50, -1.0, true, false, RectPoints(10, 10, 30, 30)},      // a square
      {10, 10, 50, 99, 0.5, true, false, RectPoints(10, 10, 50, 30)},       // height = width x 0.5
      {10, 70, 40, 80, 2.0, true, false, RectPoints(10, 70, 24, 100)},      // cut back at the bottom
      {-10, 5, 20, 25, -1.0, false, true, RectPoints(0, 5, 30, 25)},        // shifted right
      {90, 90, 110, 95, -1.0, false, true, RectPoints(79, 90, 99, 95)},     // shifted left
      {120, 130, 150, 140, -1.0, false, false, RectPoints(99, 99, 100, 100)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.X1 << "," << c.Y1 << "," << c.X2 << "," << c.Y2);
    // The view keeps the ratio between calls, so it is set again for each case; with -1.0 a
    // constrained rectangle comes out square.
    v->SetSelectionAspectRatio(c.Ratio);
    v->SelectRectEx(c.X1, c.Y1, c.X2, c.Y2, 0, c.Constrain, c.KeepInside);
    EXPECT_EQ(Corners(*v), c.Want);
    EXPECT_TRUE(v->GetSelectionExists());
  }
}

TEST(ViewSelection, SelectRectFillsTheMaskAndAddsWithASeparator) {
  TProbeHost h(200, 150, 100, 100);
  TProbeView* v = h.View;
  v->SetSelectionBase(vxsbBitmap);
  // Left and right edge are both 10, so the rectangle has no columns and must leave no selection
  // and no points behind.
  v->SelectRect(10, 10, 10, 50, 0);
  EXPECT_FALSE(v->GetSelectionExists());
  EXPECT_EQ(v->GetSelectionPointCount(), 0);

  v->SelectRect(-5, -5, 20, 20, 0);
  // The pointer is read again after later selections and after DeselectNone, so the test also
  // relies on the view changing this mask in place rather than replacing it.
  TVXMask* m = v->GetSelectionMask();
  // The mask's box is inclusive while the polygon's edges are exclusive: the rectangle clipped to
  // 0..20 fills columns and rows 0 to 19.
  EXPECT_EQ(std::vector<int32_t>({m->X1, m->Y1, m->X2, m->Y2}), std::vector<int32_t>({0, 0, 19, 19}));
  EXPECT_EQ(v->GetSelectionLeft(), 0);
  EXPECT_EQ(v->GetSelectionRight(), 19);

  // A last argument of 1 adds to the selection where 0 replaces it. The points become 4 + 1
  // separator + 4 = 9, with the separator at index 4.
  v->SelectRect(50, 50, 60, 70, 1);
  ASSERT_EQ(v->GetSelectionPointCount(), 9);
  EXPECT_EQ(v->GetSelectionPolygon()[4], (TPoint{VXSelectionSeparator, VXSelectionSeparator}));
  EXPECT_NE(m->GetPixel(5, 5), 0);
  EXPECT_NE(m->GetPixel(55, 69), 0);
  // This pixel lies inside the box around both rectangles but in neither of them, so it shows that
  // the gap stays unselected.
  EXPECT_EQ(m->GetPixel(30, 30), 0);
  EXPECT_EQ(m->GetPixel(60, 60), 0);  // the right edge is exclusive
  EXPECT_EQ(v->GetHasSelection(), true);

  v->DeselectNone();
  EXPECT_FALSE(v->GetSelectionExists());
  EXPECT_TRUE(m->IsEmpty());
  EXPECT_EQ(v->GetSelectionPointCount(), 0);
}

// Two triangles are built point by point with a break between them. The second break is dropped,
// which gives 3 + 1 + 3 = 7 points; another separator would shift the raw indexes read at the end.
TEST(ViewSelection, PolygonsAreSeparatedAndFilledTogether) {
  TProbeHost h(200, 150, 100, 100);
  TProbeView* v = h.View;
  v->SetSelectionBase(vxsbBitmap);
  for (const TPoint p : {TPoint{10, 10}, TPoint{40, 10}, TPoint{10, 40}}) v->AddSelectionPoint(p.X, p.Y);
  v->AddSelectionBreak();
  v->AddSelectionBreak();  // never two separators in a row
  for (const TPoint p : {TPoint{60, 60}, TPoint{90, 60}, TPoint{90, 90}}) v->AddSelectionPoint(p.X, p.Y);
  // Ends the point-by-point selection before the mask is read; the pixel checks below depend on
  // the filled triangles.
  v->EndSelection();
  EXPECT_EQ(v->GetSelectionPointCount(), 7);
  TVXMask* m = v->GetSelectionMask();
  EXPECT_NE(m->GetPixel(12, 12), 0);
  EXPECT_NE(m->GetPixel(88, 65), 0);
  // The first triangle's long side runs where x + y = 50, so 35 + 35 lies beyond it while 12 + 12
  // lies inside. The second triangle covers x >= y, which leaves out (62, 85).
  EXPECT_EQ(m->GetPixel(35, 35), 0);
  EXPECT_EQ(m->GetPixel(62, 85), 0);
  // Processing components read the points as pairs of integers.
  const int32_t* raw = v->GetSelectionPoints();
  // Two integers per point put the separator, point 3, at raw[6] and raw[7], and the first corner
  // of the second triangle at raw[8].
  EXPECT_EQ(raw[6], VXSelectionSeparator);
  EXPECT_EQ(raw[8], 60);
}

// A left or top edge moves to the pointer, a right or bottom edge to one past it, so that the
// pointed pixel is included. Dragging an edge over its opposite swaps the two and returns the grip
// now held: grip 2 (top right) dragged to 10,30 puts the right edge at 11, left of the old left
// edge 20, so the result spans 11..20 and the grip becomes 1 (top left).
TEST(ViewSelection, GripResizeTableSwapsGripsAcrossTheOppositeEdge) {
  TProbeHost h(200, 150, 100, 100);
  TProbeView* v = h.View;
  v->SetSelectionBase(vxsbBitmap);
  struct TCase {
    int32_t Grip, X, Y, WantGrip;
    std::vector<TPoint> Want;
  } cases[] = {
      {3, 80, 70, 3, RectPoints(20, 20, 81, 71)},
      {2, 10, 30, 1, RectPoints(11, 30, 20, 50)},
      {8, 40, 10, 7, RectPoints(20, 11, 60, 20)},
      {5, 70, 40, 6, RectPoints(60, 20, 70, 50)},
      {1, 30, 25, 1, RectPoints(30, 25, 60, 50)},
      {4, 70, 60, 3, RectPoints(60, 20, 70, 61)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Grip);
    // Starts again from the same rectangle, because the previous case has resized the selection.
    v->SelectRect(20, 20, 60, 50, 0);
    EXPECT_EQ(v->ResizeSelectionByGrip(c.Grip, c.X, c.Y, false), c.WantGrip);
    EXPECT_EQ(Corners(*v), c.Want);
  }
}

TEST(ViewSelection, ConstrainedGripResizeNeedsAPositiveFiniteRatioAndEnds) {
  TProbeHost h(200, 150, 100, 100);
  TProbeView* v = h.View;
  v->SetSelectionBase(vxsbBitmap);
  // An infinite ratio, or one whose inverse is infinite, cannot be kept.
  for (const double ratio : {std::numeric_limits<double>::infinity(), 1e-320}) {
    v->SetSelectionAspectRatio(ratio);
    v->SelectRect(20, 20, 60, 50, 0);
    // The inverse of 1e-320 overflows a double to infinity, so both ratios are refused alike: the
    // grip comes back unchanged and the rectangle is not touched.
    EXPECT_EQ(v->ResizeSelectionByGrip(3, 90, 90, true), 3);
    EXPECT_EQ(Corners(*v), RectPoints(20, 20, 60, 50));
  }
  // Extreme but valid ratios finish and stay inside the picture.
  for (const double ratio : {1e9, 1e-9}) {
    v->SetSelectionAspectRatio(ratio);
    for (int32_t grip = 1; grip <= 8; ++grip) {
      v->SelectRect(20, 20, 60, 50, 0);
      // Throws the pointer far outside on varying sides: grip 1 goes to (-500, -700), grip 3 to
      // (-500, 800), grip 6 to (900, 800). With ratios of 1e9 and 1e-9 the other side would grow
      // or vanish without limit, so only the bounds 0..100 are checked, not exact corners.
      v->ResizeSelectionByGrip(grip, grip % 2 ? -500 : 900, grip % 3 ? -700 : 800, true);
      for (const TPoint& p : Corners(*v)) {
        EXPECT_GE(p.X, 0);
        EXPECT_LE(p.X, 100);
        EXPECT_GE(p.Y, 0);
        EXPECT_LE(p.Y, 100);
      }
    }
  }
}

TEST(ViewSelection, MagicWandSelectsTheBandAndIgnoresOutsideClicks) {
  TProbeHost h(200, 150, 100, 100);
  TProbeView* v = h.View;
  v->SetSelectionBase(vxsbBitmap);
  // The valid pixels are 0 to 99, so (100, 100) is the first position past the corner and -1 the
  // last one before the left edge.
  v->MagicWandAt(100, 100, false);
  v->MagicWandAt(-1, 5, false);
  EXPECT_FALSE(v->GetSelectionExists());
  for (const int32_t mode : {0, 1, 2}) {
    SCOPED_TRACE(mode);
    v->SetWand(mode, 0, false);
    // The row at 25 has grey 2 * 40 = 80 and the neighbouring bands have 40 and 120. No other band
    // of the 100 rows wraps round to 80, so the three modes must agree on this one band.
    v->MagicWandAt(50, 25, false);  // rows 20..29 share one grey
    TVXMask* m = v->GetSelectionMask();
    EXPECT_EQ(std::vector<int32_t>({m->X1, m->Y1, m->X2, m->Y2}), std::vector<int32_t>({0, 20, 99, 29}));
    EXPECT_TRUE(v->GetSelectionExists());
  }
}

TEST(ViewSelection, MovingAPolygonMovesItsMaskAndStopsAtTheBorder) {
  TProbeHost h(200, 150, 100, 100);
  TProbeView* v = h.View;
  v->SetSelectionBase(vxsbBitmap);
  for (const TPoint p : {TPoint{10, 10}, TPoint{40, 10}, TPoint{10, 40}}) v->AddSelectionPoint(p.X, p.Y);
  v->EndSelection();
  // Kept as text because the mask itself changes when the selection moves.
  const std::string before = MaskBits(v->GetSelectionMask());
  v->MoveSelectionBy(5, 7);
  EXPECT_EQ(v->GetSelectionPolygon()[0], (TPoint{15, 17}));
  TVXMask* m = v->GetSelectionMask();
  // The triangle's corner went from (10, 10) to (15, 17): a pixel just inside the new corner is
  // set, and one just inside the old corner must have been cleared.
  EXPECT_NE(m->GetPixel(16, 18), 0);
  EXPECT_EQ(m->GetPixel(11, 11), 0);
  // Without cutting, a move that would leave the picture is limited to its edge.
  v->MoveSelection(0, -100, 0, false);
  v->EndSelection();
  // The leftmost point stood at x = 15, so the full move would have ended at -85; it stops once
  // that point reaches 0.
  EXPECT_EQ(v->GetSelectionPolygon()[0].X, 0);
  EXPECT_NE(before, MaskBits(m));
}

TEST(ViewSelection, StreamRoundTripAndDamagedStreamsChangeNothing) {
  TProbeHost h(200, 150, 100, 100);
  TProbeView* v = h.View;
  v->SetSelectionBase(vxsbBitmap);
  v->SelectRect(10, 10, 40, 30, 0);
  v->SelectRect(50, 50, 70, 90, 1);
  TMemoryStream saved;
  v->SaveSelectionToStream(&saved);
  const std::vector<TPoint> poly = v->GetSelectionPolygon();
  const std::string bits = MaskBits(v->GetSelectionMask());

  v->DeselectNone();
  // Saving leaves the stream at its end, so it has to be rewound before it can be read.
  saved.SetPosition(0);
  EXPECT_TRUE(v->LoadSelection(&saved, 0));
  EXPECT_EQ(v->GetSelectionPolygon(), poly);
  EXPECT_EQ(MaskBits(v->GetSelectionMask()), bits);
  EXPECT_TRUE(v->GetSelectionExists());

  // A different current selection must survive every damaged stream.
  v->SelectRect(5, 5, 8, 9, 0);
  const std::vector<TPoint> keepPoly = v->GetSelectionPolygon();
  const std::string keepBits = MaskBits(v->GetSelectionMask());
  // Points into the buffer of the saved stream, so that stream must not be written again while the
  // lambdas below copy from it.
  const auto* all = static_cast<const uint8_t*>(saved.Memory());
  const int64_t size = saved.GetSize();
  // True only if the load fails and both polygon and mask are still those of the 5,5..8,9
  // selection. That selection is never restored between attempts, so one load that changed it
  // would make the later ones fail as well.
  auto refused = [&](const std::vector<uint8_t>& Bytes) {
    TMemoryStream s;
    if (!Bytes.empty()) s.WriteBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()));
    s.SetPosition(0);
    const bool ok = v->LoadSelection(&s, 1);
    return !ok && v->GetSelectionPolygon() == keepPoly && MaskBits(v->GetSelectionMask()) == keepBits;
  };
  // Tries each length below 200 and then steps of 37. The dense part covers the 12 header bytes,
  // the 9 points of 8 bytes and the mask fields patched below; the complete stream is never among
  // the lengths.
  for (int64_t n = 0; n < size; n += (n < 200 ? 1 : 37))
    EXPECT_TRUE(refused(std::vector<uint8_t>(all, all + n))) << "truncated at " << n;
  // Overwrites four bytes at the given offset in little-endian order. Going through an unsigned
  // value makes the shifts well defined for negatives: -3 is stored as FD FF FF FF.
  auto patched = [&](size_t At, int32_t Value) {
    std::vector<uint8_t> b(all, all + size);
    for (int i = 0; i < 4; ++i) b[At + static_cast<size_t>(i)] = static_cast<uint8_t>(static_cast<uint32_t>(Value) >> (8 * i));
    return b;
  };
  // The point count sits at offset 8 and the points follow from offset 12 as two 32-bit integers
  // each. With 9 points the remaining mask fields start at 12 + 72 = 84.
  const size_t afterPoints = 12 + 8 * poly.size();
  EXPECT_TRUE(refused(patched(8, 0x7FFFFFFF)));                  // point count beyond the data
  EXPECT_TRUE(refused(patched(8, -3)));                          // negative count
  EXPECT_TRUE(refused(patched(0, 100000)));                      // mask wider than its rows
  EXPECT_TRUE(refused(patched(12, 5000)));                       // a point far outside
  EXPECT_TRUE(refused(patched(afterPoints + 25, 3)));            // 3 bits per pixel
  EXPECT_TRUE(refused(patched(afterPoints + 29, -7)));           // mask box outside
}

TEST(ViewSelection, ModeTwoReplacesTheMaskByLayerPositions) {
  TProbeHost h(200, 150, 100, 100);
  TProbeView* v = h.View;
  v->SetSelectionBase(vxsbBitmap);
  v->SelectRect(30, 30, 40, 40, 0);
  // The stream is saved with the layer at (10, 20) and loaded with it at (0, 0). The mask is moved
  // by the difference to stay at the same place overall: 30..39 becomes 40..49 across and 50..59
  // down.
  v->GetCurrentLayer()->PosX = 10;
  v->GetCurrentLayer()->PosY = 20;
  TMemoryStream s;
  v->SaveSelectionToStream(&s);
  v->GetCurrentLayer()->PosX = 0;
  v->GetCurrentLayer()->PosY = 0;
  s.SetPosition(0);
  ASSERT_TRUE(v->LoadSelection(&s, 2));
  TVXMask* m = v->GetSelectionMask();
  EXPECT_EQ(std::vector<int32_t>({m->X1, m->Y1, m->X2, m->Y2}), std::vector<int32_t>({40, 50, 49, 59}));
  // Mode 2 brings back the mask alone; the polygon's points are dropped.
  EXPECT_EQ(v->GetSelectionPointCount(), 0);

  // Changing layers carries the selection over through the same push and pop.
  v->AddLayer();
  EXPECT_TRUE(v->GetSelectionExists());
  // The stack of saved selections must be empty again, which shows that the push made for the new
  // layer was matched by a pop.
  EXPECT_EQ(v->GetSelectionStreamCount(), 0);
}

// A selection held by the mask alone (the wand's filled region) reloaded in mode 1
// into a smaller picture, as the processing undo does, is moved inside it.
TEST(ViewSelection, AMaskOnlySelectionReloadedIntoASmallerPictureIsMovedInside) {
  struct TCase {
    int32_t W, H;
    std::vector<int32_t> Box;
  };
  // The selected block is columns 50..89 and rows 20..29. In a picture 60 wide it moves left by 30
  // to 20..59, in one 25 high it moves up by 5 to 15..24. It keeps its 40 x 10 size in all three
  // cases.
  const TCase cases[] = {{60, 100, {20, 20, 59, 29}}, {100, 25, {50, 15, 89, 24}}, {60, 25, {20, 15, 59, 24}}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.W << "x" << c.H);
    TProbeHost h(200, 150, 100, 100);
    TProbeView* v = h.View;
    v->SetSelectionBase(vxsbBitmap);
    TVXBitmap* b = v->GetImageBitmap();
    // Paints pixels 50 to 89 of the ten rows white; the factor 3 is the number of bytes per pixel.
    for (int32_t y = 20; y < 30; ++y) std::fill(b->Scanline(y) + 50 * 3, b->Scanline(y) + 90 * 3, uint8_t{255});
    v->SetWand(1, 0, false);
    v->MagicWandAt(60, 25, false);
    ASSERT_EQ(v->GetSelectionPointCount(), 0);
    TMemoryStream s;
    v->SaveSelectionToStream(&s);
    // The picture shrinks only after the selection was saved, so the stream describes a mask
    // larger than the picture it is loaded into.
    b->SetWidth(c.W);
    b->SetHeight(c.H);
    s.SetPosition(0);
    ASSERT_TRUE(v->LoadSelection(&s, 1));
    TVXMask* m = v->GetSelectionMask();
    EXPECT_TRUE(v->GetSelectionExists());
    EXPECT_EQ(std::vector<int32_t>({m->Width, m->Height}), std::vector<int32_t>({c.W, c.H}));
    EXPECT_EQ(std::vector<int32_t>({m->X1, m->Y1, m->X2, m->Y2}), c.Box);
    EXPECT_NE(m->GetPixel(c.Box[2], c.Box[3]), 0);
  }
}

// The smaller radius sets the number of points: for 30 x 20 it is 20 * 2 * pi = 125.7, cut to 125,
// and for 5 x 5 the 31 points are raised to 50. The drag starts at the centre, so the first point
// lies DX to the right of it.
TEST(ViewSelection, CircleHasTwoPiTimesTheSmallerRadiusPointsAtLeastFifty) {
  TProbeHost h(200, 150, 300, 200);
  TProbeView* v = h.View;
  v->SetMouseInteract(TVXMouseInteract{miSelectCircle});
  struct {
    int32_t DX, DY, Count;
  } cases[] = {{30, 20, Trunc(20 * 2 * M_PI)}, {5, 5, 50}, {40, 12, Trunc(12 * 2 * M_PI)}};
  for (const auto& c : cases) {
    v->DeselectNone();
    h.Drag(100, 70, 100 + c.DX, 70 + c.DY);
    EXPECT_EQ(v->GetSelectionPointCount(), c.Count);
    EXPECT_EQ(v->GetSelectionPolygon()[0], (TPoint{100 + c.DX, 70}));
  }
}

// Black and white alternate every four pixels and the count runs on round the corner. The first
// side is 29 pixels long, so the second starts at 29 % 8 = 5, with three white pixels left before
// the next black run.
TEST(ViewSelection, DashesAreFourPixelsOfEachColourAcrossSegments) {
  TProbeHost h(200, 150, 300, 200);
  TProbeView* v = h.View;
  v->SetMouseInteract(TVXMouseInteract{miSelectPolygon});
  for (const TPoint p : {TPoint{30, 30}, TPoint{59, 30}, TPoint{59, 60}}) {
    h.Down(p.X, p.Y);
    h.Up(p.X, p.Y);
  }
  ASSERT_TRUE(v->IsPolygonDrawing());
  // The window has to be painted again before its pixels can be read back from the canvas.
  v->Invalidate();
  Application->ProcessMessages();
  TCanvas* c = v->GetCanvas();
  for (int32_t k = 0; k < 29; ++k)
    EXPECT_EQ(c->GetPixel(30 + k, 30), k % 8 < 4 ? clBlack : clWhite) << k;
  for (int32_t k = 0; k < 30; ++k)
    EXPECT_EQ(c->GetPixel(59, 30 + k), (29 + k) % 8 < 4 ? clBlack : clWhite) << k;
}

TEST(ViewSelection, NavigatorShowsTheVisibleAreaAndScrollsWithBothZooms) {
  TProbeHost h(200, 150, 400, 300);
  TProbeView* v = h.View;
  TVistrelView* nav = new TVistrelView(h.Form.get());
  nav->SetParent(h.Form.get());
  nav->SetBounds(0, 160, 80, 60);
  v->SetNavigator(nav);
  EXPECT_EQ(nav->GetSelectionLeft(), 0);
  EXPECT_EQ(nav->GetSelectionRight(), 199);
  EXPECT_EQ(nav->GetSelectionBottom(), 149);
  v->SetViewXY(50, 40);
  EXPECT_EQ(nav->GetSelectionLeft(), 50);
  EXPECT_EQ(nav->GetSelectionTop(), 40);

  v->SetZoomX(200);
  v->SetZoomY(300);
  // The navigator's corner is in picture pixels and the view's origin in zoomed pixels: 20 at 200
  // % gives 40 and 30 at 300 % gives 90.
  nav->SelectRect(20, 30, 60, 60, 0);
  v->NavigatorSelectionChanging(nav);
  EXPECT_EQ(v->GetViewX(), 40);
  EXPECT_EQ(v->GetViewY(), 90);  // the vertical position follows the vertical zoom

  nav->SetParent(nullptr);
  delete nav;  // the view forgets its navigator
  EXPECT_EQ(v->GetNavigator(), nullptr);
  // Scrolls once more after the navigator is gone; a pointer still held by the view would be used
  // here.
  v->SetViewXY(0, 0);
}

// A navigator that only leaves the owner it shared with its view is told the view
// let go of it: it neither calls the view nor shows its picture once the view is freed.
TEST(ViewSelection, ANavigatorTakenFromTheViewsOwnerLetsGoOfTheView) {
  TProbeHost h(200, 150, 400, 300);
  TComponent other(nullptr);
  auto* nav = new TVistrelView(h.Form.get());
  nav->SetParent(h.Form.get());
  nav->SetBounds(0, 160, 80, 60);
  h.View->SetNavigator(nav);
  // Moves ownership away from the form without destroying the navigator. The new owner is declared
  // after the host, so it is destroyed first and takes the navigator with it before the form goes.
  other.InsertComponent(nav);
  EXPECT_EQ(h.View->GetNavigator(), nullptr);
  delete h.View;
  h.View = nullptr;
  // Selecting and repainting are the two ways in which a navigator would reach its view, and that
  // view no longer exists.
  nav->SelectRect(20, 30, 60, 60, 0);
  nav->Invalidate();
  Application->ProcessMessages();
  nav->SetParent(nullptr);
}

TEST(ViewSelection, ReadsAStreamWrittenByAnotherWriter) {
  // The fuzz seed was written field by field by a Python script: a rectangle
  // over a 64 x 48 picture, mask rows bottom-up, after one mode byte.
  const std::vector<uint8_t> bytes = ReadFile(TARNWICK_SOURCE_DIR "/fuzz/corpus/selectionstream/rect_mode0");
  // The first byte is skipped below, so at least one more has to be there.
  ASSERT_GT(bytes.size(), 1u);
  TProbeHost h(120, 100, 64, 48);
  TProbeView* v = h.View;
  TMemoryStream s;
  s.WriteBuffer(bytes.data() + 1, static_cast<int64_t>(bytes.size() - 1));
  s.SetPosition(0);
  ASSERT_TRUE(v->LoadSelection(&s, 0));
  EXPECT_EQ(Corners(*v), RectPoints(3, 4, 20, 30));
  TVXMask* m = v->GetSelectionMask();
  EXPECT_EQ(std::vector<int32_t>({m->X1, m->Y1, m->X2, m->Y2}), std::vector<int32_t>({3, 4, 19, 29}));
  // Checks opposite corners of the rectangle and the pixels just past them. Rows read in the wrong
  // order would put the selection at 18..43 of the 48 rows and leave (3, 4) empty.
  EXPECT_NE(m->GetPixel(3, 4), 0);
  EXPECT_NE(m->GetPixel(19, 29), 0);
  EXPECT_EQ(m->GetPixel(20, 29), 0);
  EXPECT_EQ(m->GetPixel(3, 30), 0);
  // Written again, it is the same bytes.
  TMemoryStream again;
  v->SaveSelectionToStream(&again);
  const auto* p = static_cast<const uint8_t*>(again.Memory());
  EXPECT_EQ(std::vector<uint8_t>(p, p + again.GetSize()), std::vector<uint8_t>(bytes.begin() + 1, bytes.end()));
}

TEST(ViewSelection, AntsMarchOnTheTimerAlongTheMaskBorder) {
  TProbeHost h(200, 150, 100, 100);
  TProbeView* v = h.View;
  v->SetSelectionBase(vxsbBitmap);
  v->SelectRect(10, 20, 50, 60, 0);
  Application->ProcessMessages();
  HeadlessBackend()->AdvanceClock(500);  // past the delay after the last scroll
  const int32_t phase = v->GetAntsPhase();
  // Three intervals of 210 ms plus a small margin, so the timer must fire at least three times.
  HeadlessBackend()->AdvanceClock(3 * 210 + 5);
  EXPECT_GE(v->GetAntsPhase(), phase + 3);
  EXPECT_TRUE(v->GetAntsTimer()->GetEnabled());
  EXPECT_EQ(v->GetAntsTimer()->GetInterval(), 210u);
  // The border is drawn in the two colours, on the window.
  const TVXLayer* l = v->GetCurrentLayer();
  // Column 10 is the mask's left border and row 30 lies between its top 20 and bottom 59.
  // DrawnRect adds the place where the layer appears in the window.
  const TColor edge = v->GetCanvas()->GetPixel(l->DrawnRect.Left + 10, l->DrawnRect.Top + 30);
  EXPECT_TRUE(edge == clBlack || edge == clWhite) << std::hex << edge;
  // Without animation and without a selection the timer stops.
  v->SetSelectionOptions(TVXSelectionOptions{vxsoSizeable, vxsoMoveable});
  v->DeselectNone();
  HeadlessBackend()->AdvanceClock(1000);
  EXPECT_FALSE(v->GetAntsTimer()->GetEnabled());
}
