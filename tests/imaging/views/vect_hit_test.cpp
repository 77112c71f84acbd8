// Hit testing of vector objects: distances by kind and the nearest-object search.
#include <gtest/gtest.h>

#include "vect_testutil.h"

namespace {

// PenWidth defaults to 1, so a row that gives no width is measured as a thin line.
TVXVObject Styled(TVXObjectKind Kind, TRect R, TBrushStyle Brush, int32_t PenWidth = 1) {
  TVXVObject o = MakeObject(Kind, R.Left, R.Top, R.Right, R.Bottom);
  o.BrushStyle = Brush;
  o.PenWidth = PenWidth;
  return o;
}

}  // namespace

TEST(VistrelVectHit, DistanceByKind) {
  TVectHost h(200, 200);
  TVistrelVect* v = h.View;
  const TRect box = Rect(10, 10, 50, 50);
  TVXVObject square = Styled(vxokPolyline, box, TBrushStyle::bsClear);
  // The points use their own 0..10 range; PointsBounds maps it onto box, so (10, 10) lands on (50,
  // 50). Only then is the centre 20 from each side of the clear polygon.
  square.Points = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}};
  square.PointsBounds = Rect(0, 0, 10, 10);
  square.Closed = true;
  TVXVObject filledSquare = square;
  filledSquare.BrushStyle = TBrushStyle::bsSolid;
  TVXVObject angle = MakeObject(vxokAngle, 0, 0, 50, 50);
  angle.AnglePoints = {TPoint{0, 0}, TPoint{50, 0}, TPoint{50, 50}};
  TVXVObject halfAngle = angle;
  // With the third point undefined the second leg drops out, so (47, 25) is measured to the first
  // leg: 25 instead of 3.
  halfAngle.AnglePoints[2].X = VXUndefinedAnglePoint;
  struct Case {
    const char* Name;
    TVXVObject Object;
    int32_t X, Y;
    // Expected is 0 for a hit, the gap for a miss and -1 for kinds that can't be hit. Half the pen
    // width comes off a wide line: width 9 at 10 units away gives 10 - 4.5 = 5.5. A Tolerance of 0
    // asks for the exact value; ellipse and arc outlines get 1.5.
    double Expected, Tolerance;
  } cases[] = {
      {"clear box inside", Styled(vxokRectangle, box, TBrushStyle::bsClear), 30, 30, 20, 0},
      {"clear box on edge", Styled(vxokRectangle, box, TBrushStyle::bsClear), 10, 30, 0, 0},
      {"filled box inside", Styled(vxokRectangle, box, TBrushStyle::bsSolid), 30, 30, 0, 0},
      {"filled box outside", Styled(vxokRectangle, box, TBrushStyle::bsSolid), 60, 30, 10, 0},
      {"wide line within half width", Styled(vxokLine, Rect(0, 100, 100, 100), TBrushStyle::bsClear, 9), 50, 104, 0, 0},
      {"wide line beyond half width", Styled(vxokLine, Rect(0, 100, 100, 100), TBrushStyle::bsClear, 9), 50, 110, 5.5, 1e-9},
      {"thin line", Styled(vxokLine, Rect(0, 100, 100, 100), TBrushStyle::bsClear), 50, 110, 10, 1e-9},
      {"measure ignores width", Styled(vxokMeasure, Rect(0, 100, 100, 100), TBrushStyle::bsClear, 9), 50, 104, 4, 1e-9},
      {"filled ellipse inside", Styled(vxokEllipse, Rect(0, 0, 40, 40), TBrushStyle::bsSolid), 25, 22, 0, 0},
      {"clear ellipse centre", Styled(vxokEllipse, Rect(0, 0, 40, 40), TBrushStyle::bsClear), 20, 20, 20, 1.5},
      {"arc is an outline", Styled(vxokArc, Rect(0, 0, 40, 40), TBrushStyle::bsSolid), 20, 20, 20, 1.5},
      {"clear polygon inside", square, 30, 30, 20, 0},
      {"filled polygon inside", filledSquare, 30, 30, 0, 0},
      {"angle leg", angle, 25, 3, 3, 1e-9},
      {"angle second leg", angle, 47, 25, 3, 1e-9},
      {"half-drawn angle", halfAngle, 47, 25, 25, 1e-9},
      {"picture inside", Styled(vxokPicture, box, TBrushStyle::bsClear), 30, 30, 0, 0},
      {"caption inside", Styled(vxokCaption, box, TBrushStyle::bsClear), 30, 30, 0, 0},
      {"group never hit", MakeObject(vxokNone, 0, 0, 9, 9), 3, 3, -1, 0},
      {"unknown kind never hit", MakeObject(static_cast<TVXObjectKind>(13), 0, 0, 9, 9), 3, 3, -1, 0},
  };
  for (Case& c : cases)
    EXPECT_NEAR(v->GetObjectDistance(c.Object, c.X, c.Y), c.Expected, c.Tolerance) << c.Name;
  // Set after the loop, because the "clear box inside" row needs the flag off to get 20 at this
  // same point.
  v->FillRectanglesHit = true;
  TVXVObject clear = Styled(vxokRectangle, box, TBrushStyle::bsClear);
  EXPECT_EQ(v->GetObjectDistance(clear, 30, 30), 0.0);
}

TEST(VistrelVectHit, NearestVisibleObjectTopmostFirst) {
  TVectHost h(200, 200, 400, 400);
  TVistrelVect* v = h.View;
  const int32_t lower = v->AddObject(Styled(vxokRectangle, Rect(10, 10, 50, 50), TBrushStyle::bsSolid));
  const int32_t upper = v->AddObject(Styled(vxokRectangle, Rect(20, 20, 60, 60), TBrushStyle::bsSolid));
  double d = 0;
  // Inside both: the upper one wins the tie.
  EXPECT_EQ(v->FindObjectAt(30, 30, false, d), upper);
  EXPECT_EQ(d, 0.0);
  // (12, 12) is inside lower but 8 short of upper on both axes, so distance decides before
  // stacking order.
  EXPECT_EQ(v->FindObjectAt(12, 12, false, d), lower);
  // Far away: still found without a distance limit.
  EXPECT_EQ(v->FindObjectAt(190, 190, false, d), upper);
  // Measured to upper's corner (60, 60); lower's corner (50, 50) is 140 away on each axis and
  // loses.
  EXPECT_NEAR(d, std::hypot(130.0, 130.0), 1e-9);
  v->MaxHitDistance = 10;
  EXPECT_EQ(v->FindObjectAt(190, 190, false, d), VXNoHandle);
  // A negative limit isn't compared as a distance, or even the zero-distance hits below would
  // fail.
  v->MaxHitDistance = -1;
  // Hidden and unselectable objects.
  v->GetObjectRecord(upper)->Flags = vxofVisible;
  // The true argument restricts the search to selectable objects, so upper, now only visible,
  // gives way to lower.
  EXPECT_EQ(v->FindObjectAt(30, 30, true, d), lower);
  v->GetObjectRecord(upper)->Flags = 0;
  EXPECT_EQ(v->FindObjectAt(30, 30, false, d), lower);
  // An object outside the visible area is never found, however near.
  const int32_t outside = v->AddObject(Styled(vxokRectangle, Rect(300, 300, 350, 350), TBrushStyle::bsSolid));
  EXPECT_NE(v->FindObjectAt(320, 320, false, d), outside);
  EXPECT_EQ(v->FindObjectAtClient(30, 30, d), lower);
}

TEST(VistrelVectHit, AnAnglesBoundsHoldBothLegs) {
  TVectHost h(200, 200, 400, 400);
  TVistrelVect* v = h.View;
  TVXVObject angle = MakeObject(vxokAngle, 300, 300, 310, 310);
  angle.AnglePoints = {TPoint{20, 150}, TPoint{305, 305}, TPoint{150, 20}};
  const int32_t ha = v->AddObject(angle);
  EXPECT_EQ(VXObjectBox(*v->GetObjectRecord(ha)), Rect(20, 20, 310, 310));
  TRect extent;
  v->GetObjectsExtent(extent);
  // The extent starts at the origin, not at 20, and ends one past the largest right and bottom,
  // 310 + 1.
  EXPECT_EQ(extent, Rect(0, 0, 311, 311));
  // The corners lie outside the visible area, the legs inside it.
  double d = 0;
  // The point is about 62 from the nearest leg, which is enough with no distance limit set. A
  // visibility check on the stored corners alone would drop the object, as they start at 300.
  EXPECT_EQ(v->FindObjectAt(100, 58, false, d), ha);
}
