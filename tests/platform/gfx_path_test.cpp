// Paths of the device context: the bracket records instead of drawing, filled paths
// cover exactly their geometric area under either fill mode, Béziers pass through the
// points of their curve, geometric pens end flat or square and join mitred or
// bevelled by the miter limit, widened paths fill as the stroke, and a path made the
// clip region clips.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <vector>

#include "gfx_testutil.h"

namespace {

// Pixels of colour C in the picture.
int Count(const TTestDC& T, COLORREF C) {
  int n = 0;
  for (int y = 0; y < T.Surface.Height(); ++y)
    for (int x = 0; x < T.Surface.Width(); ++x) n += T.At(x, y) == C;
  return n;
}

// A red brush and no pen selected.
void RedFill(HDC DC) {
  SelectObject(DC, CreateSolidBrush(RGB(255, 0, 0)));
  SelectObject(DC, GetStockObject(NULL_PEN));
}

void Rect(HDC DC, int L, int T, int R, int B, bool Clockwise = true) {
  MoveToEx(DC, L, T, nullptr);
  if (Clockwise) {
    LineTo(DC, R, T);
    LineTo(DC, R, B);
    LineTo(DC, L, B);
  } else {
    LineTo(DC, L, B);
    LineTo(DC, R, B);
    LineTo(DC, R, T);
  }
  CloseFigure(DC);
}

// A geometric pen of the width and the end cap and join bits, blue.
HPEN Geometric(int Width, DWORD Shape) {
  LOGBRUSH lb;
  lb.lbColor = RGB(0, 0, 255);
  return ExtCreatePen(PS_GEOMETRIC | PS_SOLID | Shape, static_cast<DWORD>(Width), lb, 0, nullptr);
}

TEST(GdiPath, FilledFiguresCoverTheirAreaByTheFillMode) {
  struct Case {
    const char* Name;
    std::function<void(HDC)> Figures;
    int FillMode, Area;
  };
  const std::vector<Case> cases{
      {"rectangle", [](HDC dc) { Rect(dc, 10, 10, 60, 40); }, ALTERNATE, 50 * 30},
      {"triangle", [](HDC dc) {
         MoveToEx(dc, 0, 0, nullptr);
         LineTo(dc, 40, 0);
         LineTo(dc, 0, 40);
       }, ALTERNATE, 40 * 41 / 2},
      {"hole by alternate", [](HDC dc) { Rect(dc, 0, 0, 60, 40); Rect(dc, 10, 10, 30, 30); }, ALTERNATE, 60 * 40 - 20 * 20},
      {"no hole by winding", [](HDC dc) { Rect(dc, 0, 0, 60, 40); Rect(dc, 10, 10, 30, 30); }, WINDING, 60 * 40},
      {"hole by winding when reversed", [](HDC dc) { Rect(dc, 0, 0, 60, 40); Rect(dc, 10, 10, 30, 30, false); }, WINDING,
       60 * 40 - 20 * 20},
      {"rectangle call", [](HDC dc) { Rectangle(dc, 5, 5, 25, 15); }, ALTERNATE, 20 * 10},
      {"polygon call", [](HDC dc) {
         const TPoint p[4] = {{5, 5}, {25, 5}, {25, 15}, {5, 15}};
         Polygon(dc, p, 4);
       }, ALTERNATE, 20 * 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TTestDC t(64, 48);
    RedFill(t.DC);
    SetPolyFillMode(t.DC, c.FillMode);
    ASSERT_TRUE(BeginPath(t.DC));
    c.Figures(t.DC);
    // Nothing is drawn while the path is recorded, and it cannot be used before it ends.
    EXPECT_EQ(Count(t, RGB(255, 0, 0)), 0);
    EXPECT_FALSE(FillPath(t.DC));
    ASSERT_TRUE(EndPath(t.DC));
    ASSERT_TRUE(FillPath(t.DC));
    EXPECT_EQ(Count(t, RGB(255, 0, 0)), c.Area);
    // The path is used up.
    EXPECT_FALSE(FillPath(t.DC));
    DeleteObject(SelectObject(t.DC, GetStockObject(WHITE_BRUSH)));
  }
}

TEST(GdiPath, AnEllipseFigureCoversItsArea) {
  TTestDC t(120, 80);
  RedFill(t.DC);
  BeginPath(t.DC);
  Ellipse(t.DC, 10, 10, 110, 70);
  EndPath(t.DC);
  FillPath(t.DC);
  EXPECT_NEAR(Count(t, RGB(255, 0, 0)), M_PI * 50 * 30, 40);
  DeleteObject(SelectObject(t.DC, GetStockObject(WHITE_BRUSH)));
}

// The point of the cubic at t.
TPoint On(const TPoint (&P)[4], double T) {
  const double u = 1 - T;
  auto c = [&](double a, double b, double cc, double d) { return u * u * u * a + 3 * u * u * T * b + 3 * u * T * T * cc + T * T * T * d; };
  return TPoint{static_cast<int>(std::lround(c(P[0].X, P[1].X, P[2].X, P[3].X))),
                static_cast<int>(std::lround(c(P[0].Y, P[1].Y, P[2].Y, P[3].Y)))};
}

// Whether a pixel within one of P is black.
bool InkNear(const TTestDC& T, TPoint P) {
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx)
      if (T.At(P.X + dx, P.Y + dy) == RGB(0, 0, 0)) return true;
  return false;
}

TEST(GdiPath, BeziersPassThroughTheirCurve) {
  const TPoint curve[4] = {{10, 70}, {40, 0}, {100, 150}, {150, 20}};
  for (const char* how : {"direct", "to", "path"}) {
    SCOPED_TRACE(how);
    TTestDC t(160, 90);
    if (std::string(how) == "direct") {
      EXPECT_TRUE(PolyBezier(t.DC, curve, 4));
    } else if (std::string(how) == "to") {
      MoveToEx(t.DC, curve[0].X, curve[0].Y, nullptr);
      EXPECT_TRUE(PolyBezierTo(t.DC, curve + 1, 3));
      TPoint at;
      GetCurrentPositionEx(t.DC, &at);
      EXPECT_EQ(at.X, 150);
    } else {
      BeginPath(t.DC);
      MoveToEx(t.DC, curve[0].X, curve[0].Y, nullptr);
      PolyBezierTo(t.DC, curve + 1, 3);
      EndPath(t.DC);
      EXPECT_TRUE(StrokePath(t.DC));
    }
    for (int i = 1; i < 20; ++i) EXPECT_TRUE(InkNear(t, On(curve, i / 20.0))) << i;
    // A thin line: about as many pixels as the curve is long.
    EXPECT_LT(Count(t, RGB(0, 0, 0)), 320);
    EXPECT_GT(Count(t, RGB(0, 0, 0)), 140);
  }
  TTestDC t(20, 20);
  EXPECT_FALSE(PolyBezier(t.DC, curve, 3));
  EXPECT_FALSE(PolyBezierTo(t.DC, curve, 2));
}

TEST(GdiPath, GeometricPensEndAndJoinAsTheirStyleSays) {
  struct Case {
    const char* Name;
    DWORD Shape;
    float Miter;
    bool Corner;  // the L-shaped line rather than the straight one
    int Area;
  };
  // The straight line (10,20)-(50,20) 4 pixels wide: 40 x 4, square ends add 2 + 2 columns.
  // The L (10,10)-(40,10)-(40,40) 6 wide with flat ends: two 30 x 6 bars sharing 3 x 3,
  // and the mitre's 3 x 3 corner unless the limit (below the square root of 2) bevels it.
  for (const Case& c : {Case{"flat", PS_ENDCAP_FLAT, 10, false, 40 * 4}, Case{"square", PS_ENDCAP_SQUARE, 10, false, 44 * 4},
                        Case{"miter", PS_ENDCAP_FLAT | PS_JOIN_MITER, 10, true, 30 * 6 * 2 - 9 + 9},
                        Case{"miter limited", PS_ENDCAP_FLAT | PS_JOIN_MITER, 1.2f, true, -1},
                        Case{"bevel", PS_ENDCAP_FLAT | PS_JOIN_BEVEL, 10, true, -1}}) {
    SCOPED_TRACE(c.Name);
    for (bool inPath : {false, true}) {
      TTestDC t(64, 64);
      HPEN pen = Geometric(c.Corner ? 6 : 4, c.Shape);
      SelectObject(t.DC, pen);
      ASSERT_TRUE(SetMiterLimit(t.DC, c.Miter, nullptr));
      if (inPath) BeginPath(t.DC);
      if (c.Corner) {
        const TPoint l[3] = {{10, 10}, {40, 10}, {40, 40}};
        Polyline(t.DC, l, 3);
      } else {
        MoveToEx(t.DC, 10, 20, nullptr);
        LineTo(t.DC, 50, 20);
      }
      if (inPath) {
        EndPath(t.DC);
        StrokePath(t.DC);
      }
      const int area = Count(t, RGB(0, 0, 255));
      if (c.Area >= 0) {
        EXPECT_EQ(area, c.Area) << inPath;
      } else {
        // A bevel cuts the corner square in half.
        EXPECT_GT(area, 30 * 6 * 2 - 9);
        EXPECT_LT(area, 30 * 6 * 2 - 9 + 9);
        EXPECT_NE(t.At(42, 8), RGB(0, 0, 255));
      }
      SelectObject(t.DC, GetStockObject(BLACK_PEN));
      DeleteObject(pen);
    }
  }
  TTestDC t(8, 8);
  EXPECT_FALSE(SetMiterLimit(t.DC, 0.5f, nullptr));
  float limit = 0;
  EXPECT_TRUE(GetMiterLimit(t.DC, &limit));
  EXPECT_EQ(limit, 10.0f);
}

TEST(GdiPath, AWidenedPathFillsAsItsStroke) {
  for (DWORD shape : {DWORD{PS_ENDCAP_FLAT | PS_JOIN_MITER}, DWORD{PS_ENDCAP_SQUARE | PS_JOIN_BEVEL}}) {
    TTestDC stroked(80, 60), widened(80, 60);
    for (TTestDC* t : {&stroked, &widened}) {
      HPEN pen = Geometric(5, shape);
      SelectObject(t->DC, pen);
      SelectObject(t->DC, CreateSolidBrush(RGB(0, 0, 255)));
      BeginPath(t->DC);
      MoveToEx(t->DC, 10, 50, nullptr);
      const TPoint zig[3] = {{30, 10}, {50, 45}, {70, 12}};
      PolylineTo(t->DC, zig, 3);
      EndPath(t->DC);
      if (t == &widened) {
        ASSERT_TRUE(WidenPath(t->DC));
        SelectObject(t->DC, GetStockObject(NULL_PEN));
        FillPath(t->DC);
      } else {
        StrokePath(t->DC);
      }
      SelectObject(t->DC, GetStockObject(BLACK_PEN));
      DeleteObject(pen);
      DeleteObject(SelectObject(t->DC, GetStockObject(WHITE_BRUSH)));
    }
    EXPECT_GT(Count(stroked, RGB(0, 0, 255)), 400);
    EXPECT_EQ(stroked.Picture(), widened.Picture()) << shape;
  }
}

TEST(GdiPath, APathMadeTheClipRegionClips) {
  struct Case {
    int Mode;
    int Area;
  };
  // A 40 x 20 rectangle path against an earlier clip rectangle of 20 x 48 at the left.
  for (const Case& c : {Case{RGN_COPY, 40 * 20}, Case{RGN_AND, 10 * 20}, Case{RGN_OR, 20 * 48 + 30 * 20},
                        Case{RGN_DIFF, 20 * 48 - 10 * 20}}) {
    SCOPED_TRACE(c.Mode);
    TTestDC t(64, 48);
    IntersectClipRect(t.DC, 0, 0, 20, 48);
    BeginPath(t.DC);
    Rect(t.DC, 10, 10, 50, 30);
    EndPath(t.DC);
    ASSERT_TRUE(SelectClipPath(t.DC, c.Mode));
    FillSolidRect(t.DC, TRect{0, 0, 64, 48}, RGB(255, 0, 0));
    EXPECT_EQ(Count(t, RGB(255, 0, 0)), c.Area);
  }
}

TEST(GdiPath, FarCurvesAndAbortedPathsCostLittle) {
  TTestDC t(64, 48);
  RedFill(t.DC);
  const auto start = std::chrono::steady_clock::now();
  // Control points far outside the picture, a figure crossing it.
  std::vector<TPoint> far{{-100000000, 10}};
  for (int i = 0; i < 600; ++i) {
    far.push_back(TPoint{100000000, -100000000});
    far.push_back(TPoint{-100000000, 100000000});
    far.push_back(TPoint{i % 2 ? 100000000 : -100000000, 20});
  }
  BeginPath(t.DC);
  PolyBezier(t.DC, far.data(), static_cast<DWORD>(far.size()));
  CloseFigure(t.DC);
  EndPath(t.DC);
  SelectObject(t.DC, Geometric(9, PS_ENDCAP_FLAT | PS_JOIN_MITER));
  EXPECT_TRUE(StrokeAndFillPath(t.DC));
  PolyBezier(t.DC, far.data(), static_cast<DWORD>(far.size()));
  DeleteObject(SelectObject(t.DC, GetStockObject(BLACK_PEN)));
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 10.0);
  // An aborted path is gone; drawing goes on as before.
  BeginPath(t.DC);
  Rect(t.DC, 0, 0, 10, 10);
  EXPECT_TRUE(AbortPath(t.DC));
  EXPECT_FALSE(EndPath(t.DC));
  EXPECT_FALSE(FillPath(t.DC));
  DeleteObject(SelectObject(t.DC, GetStockObject(WHITE_BRUSH)));
}

}  // namespace

namespace {

// One character per pixel: 'x' where the picture is not white.
std::string InkMask(const TTestDC& T) {
  std::string s;
  for (int y = 0; y < T.Surface.Height(); ++y) {
    for (int x = 0; x < T.Surface.Width(); ++x) s += T.At(x, y) == RGB(255, 255, 255) ? '.' : 'x';
    s += '\n';
  }
  return s;
}

}  // namespace

TEST(GdiPath, AWideStrokeIsOneOutlineWhereItsSegmentsAndFiguresOverlap) {
  // Under XOR a pixel covered twice would turn back: the segments and figures of one
  // stroke that cross each other make one outline, and each pixel is drawn once.
  const TPoint star[4] = {{10, 10}, {70, 50}, {70, 10}, {10, 50}};
  for (DWORD shape : {DWORD{PS_ENDCAP_ROUND | PS_JOIN_ROUND}, DWORD{PS_ENDCAP_FLAT | PS_JOIN_MITER},
                      DWORD{PS_ENDCAP_SQUARE | PS_JOIN_BEVEL}})
    for (bool inPath : {false, true}) {
      SCOPED_TRACE(testing::Message() << shape << (inPath ? " in a path" : ""));
      TTestDC copied(80, 60), xored(80, 60);
      for (TTestDC* t : {&copied, &xored}) {
        HPEN pen = Geometric(7, shape);
        SelectObject(t->DC, pen);
        if (t == &xored) SetROP2(t->DC, R2_XORPEN);
        if (inPath) BeginPath(t->DC);
        Polyline(t->DC, star, 4);
        if (inPath) {
          // A second figure across the first.
          MoveToEx(t->DC, 40, 4, nullptr);
          LineTo(t->DC, 40, 56);
          EndPath(t->DC);
          StrokePath(t->DC);
        }
        SelectObject(t->DC, GetStockObject(BLACK_PEN));
        DeleteObject(pen);
      }
      EXPECT_GT(Count(copied, RGB(0, 0, 255)), 700);
      EXPECT_EQ(InkMask(xored), InkMask(copied));
    }
}

TEST(GdiPath, AWideFigureReachingFarOffIsDrawnAsItsVisiblePartSays) {
  const int far = 1000000000;
  struct Case {
    const char* Name;
    bool Geometric;
    bool Closed;
  };
  for (const Case& c : {Case{"round", false, false}, Case{"mitred", true, false}, Case{"closed", true, true}}) {
    SCOPED_TRACE(c.Name);
    TTestDC farOff(64, 48), near(64, 48);
    for (TTestDC* t : {&farOff, &near}) {
      const int d = t == &farOff ? far : 100;
      HPEN pen = c.Geometric ? Geometric(8, PS_ENDCAP_FLAT | PS_JOIN_MITER) : CreatePen(PS_SOLID, 9, RGB(0, 0, 255));
      SelectObject(t->DC, pen);
      SelectObject(t->DC, GetStockObject(NULL_BRUSH));
      const TPoint corner[3] = {{-d, 12}, {30, 12}, {30, d}};
      const TPoint triangle[3] = {{-d, 36}, {50, 36}, {50, -d}};
      if (c.Closed) Polygon(t->DC, triangle, 3);
      else Polyline(t->DC, corner, 3);
      SelectObject(t->DC, GetStockObject(BLACK_PEN));
      DeleteObject(pen);
    }
    EXPECT_GT(Count(near, RGB(0, 0, 255)), 300);
    EXPECT_EQ(farOff.Picture(), near.Picture());
  }
}
