// Angles, orientation, fitting, font style bits, identity comparison and the
// read-only memory stream, against Python's math module where it can judge.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "pyoracle.h"
#include "vxutils.h"

namespace {

constexpr double kPi = std::numbers::pi;

// Coordinates are full int32 values, so differences may not fit that type: from -2000000000 to
// 2000000000 is 4000000000. Code under test has to widen before it subtracts.
struct TTriple {
  int32_t X1, Y1, X2, Y2, X3, Y3;
};

// Points chosen to cover every quadrant, both turns, straight lines both ways,
// repeated points and large coordinates.
const std::vector<TTriple> Triples = {
    {0, 0, 10, 0, 10, 10},   {0, 0, 10, 0, 10, -10},    {0, 0, 10, 0, 20, 0},      {0, 0, 10, 0, 0, 0},
    {5, 5, 5, 5, 9, 1},      {3, -7, -12, 4, 8, 19},    {-4, -4, 4, 4, -4, 4},     {0, 0, 0, -10, 0, 10},
    {100, 200, 130, 170, 90, 260}, {0, 0, 3, 4, -3, -4}, {0, 0, 0, 0, 0, 0},       {1, 1, 2, 3, 5, 8},
    {-2000000000, 0, 0, 2000000000, 2000000000, 0},      {7, 0, 0, 7, -7, 0},       {0, 0, 10, 10, 20, 20},
};

// The oracle's answer per triple: line angle of P1P2, angle between, vertex angle,
// orientation; written by Python from the definitions.
const char* kGeometryOracle = R"PY(
import math, sys
def line_angle(x1, y1, x2, y2):
    dx, dy = x2 - x1, y2 - y1
    if dx == 0 and dy == 0: return 0.0
    return math.atan2(-dy, dx) % (2 * math.pi)
def acos(q): return math.acos(max(-1.0, min(1.0, q)))
def between(x1, y1, x2, y2, x3, y3):
    ax, ay, bx, by = x2 - x1, y2 - y1, x3 - x2, y3 - y2
    la, lb = math.hypot(ax, ay), math.hypot(bx, by)
    if la == 0 or lb == 0: return 0.0
    return acos((ax * bx + ay * by) / (la * lb))
def orient(x1, y1, x2, y2, x3, y3):
    dx1, dy1, dx2, dy2 = x2 - x1, y2 - y1, x3 - x1, y3 - y1
    if dx1 * dy2 > dy1 * dx2: return 1
    if dx1 * dy2 < dy1 * dx2: return -1
    if dx1 * dx2 < 0 or dy1 * dy2 < 0: return -1
    return 1 if dx1 * dx1 + dy1 * dy1 < dx2 * dx2 + dy2 * dy2 else 0
def vertex(x1, y1, x2, y2, x3, y3):
    a = math.hypot(x3 - x2, y3 - y2) or 1.0
    c = math.hypot(x2 - x1, y2 - y1) or 1.0
    b = math.hypot(x3 - x1, y3 - y1) or 1.0
    t = acos((a * a + c * c - b * b) / (2 * a * c))
    return 2 * math.pi - t if orient(x1, y1, x2, y2, x3, y3) == -1 else t
for line in open(sys.argv[1]):
    p = list(map(int, line.split()))
    print(repr(line_angle(*p[:4])), repr(between(*p)), repr(vertex(*p)), orient(*p))
)PY";

// Python calculates differences and products with exact integers, so its orientation cannot suffer
// from overflow. It negates dy because y grows downwards, and it brings the line angle into the
// range from 0 up to a full turn.
TEST(VXUtilsAngles, AnglesAndOrientationAgreeWithPythonMath) {
  if (!PyOracleAvailable()) GTEST_SKIP() << "no /usr/bin/python3";
  std::ostringstream input;
  // One triple per line. The oracle answers line by line, so its results can be read back in the
  // same order.
  for (const TTriple& t : Triples) input << t.X1 << ' ' << t.Y1 << ' ' << t.X2 << ' ' << t.Y2 << ' ' << t.X3 << ' ' << t.Y3 << '\n';
  std::istringstream out(RunPyOracle(kGeometryOracle, input.str()));
  for (const TTriple& t : Triples) {
    double line = 0, between = 0, vertex = 0;
    int orient = 9;
    // Stops at once when the oracle printed too little, since later values would belong to the
    // wrong triple.
    ASSERT_TRUE(out >> line >> between >> vertex >> orient);
    SCOPED_TRACE(testing::Message() << t.X1 << "," << t.Y1 << " " << t.X2 << "," << t.Y2 << " " << t.X3 << "," << t.Y3);
    EXPECT_NEAR(VXLineAngle(t.X1, t.Y1, t.X2, t.Y2), line, 1e-12);
    // The limit is wider than for the line angle because the arc cosine is very steep near -1 and
    // 1 and magnifies rounding there.
    EXPECT_NEAR(VXAngleBetween(t.X1, t.Y1, t.X2, t.Y2, t.X3, t.Y3), between, 1e-9);
    EXPECT_NEAR(VXVertexAngle(t.X1, t.Y1, t.X2, t.Y2, t.X3, t.Y3), vertex, 1e-9);
    EXPECT_EQ(VXOrientation(t.X1, t.Y1, t.X2, t.Y2, t.X3, t.Y3), orient);
  }
}

TEST(VXUtilsAngles, NamedDirectionsAndStraightAngles) {
  // The end point lies up and to the right, as y grows downwards, so the angle is an eighth of a
  // turn anticlockwise.
  EXPECT_DOUBLE_EQ(VXLineAngle(0, 0, 10, -10), kPi / 4);
  EXPECT_DOUBLE_EQ(VXLineAngle(0, 0, -10, 0), kPi);
  EXPECT_DOUBLE_EQ(VXLineAngle(0, 0, 0, 10), 3 * kPi / 2);
  EXPECT_DOUBLE_EQ(VXLineAngle(0, 0, 0, -10), kPi / 2);
  EXPECT_DOUBLE_EQ(VXLineAngle(5, 5, 5, 5), 0);
  // The arc cosine of -1 is a straight angle, also for vectors whose cosine rounds
  // past -1.
  EXPECT_DOUBLE_EQ(VXArcCos(-1), kPi);
  EXPECT_DOUBLE_EQ(VXArcCos(1), 0);
  // The path goes out and straight back, so the directions (10, 0) and (-10, 0) are opposed.
  EXPECT_DOUBLE_EQ(VXAngleBetween(0, 0, 10, 0, 0, 0), kPi);
  // The length, the square root of 58, is not exact, so the cosine can miss -1 slightly. An error
  // near 1e-16 there becomes about 1e-8 in the angle, hence the wide limit.
  EXPECT_NEAR(VXAngleBetween(0, 0, 3, 7, 0, 0), kPi, 1e-6);
  // This angle is measured at the middle point between its two arms, so a straight line gives half
  // a turn, whereas VXAngleBetween compares directions of travel and would give 0.
  EXPECT_DOUBLE_EQ(VXVertexAngle(0, 0, 10, 0, 20, 0), kPi);
  // A right angle is a quarter or three quarters of a turn by its orientation.
  EXPECT_DOUBLE_EQ(VXVertexAngle(0, 0, 10, 0, 10, 10), kPi / 2);
  // The last point lies on the other side of the line, which makes the orientation -1, and the
  // angle becomes a full turn minus a quarter.
  EXPECT_DOUBLE_EQ(VXVertexAngle(0, 0, 10, 0, 10, -10), 3 * kPi / 2);
}

TEST(VXUtilsAngles, ArcFunctionsMatchPython) {
  if (!PyOracleAvailable()) GTEST_SKIP() << "no /usr/bin/python3";
  const std::vector<double> xs = {-1, -0.999999, -0.5, -0.1, 0, 1e-7, 0.3, 0.70710678, 0.9999, 1};
  // Pairs are y first, then x. They cover the four quadrants, the axes and the point (0, 0), where
  // atan2 gives 0.
  const std::vector<std::pair<double, double>> yx = {{1, 1}, {-1, 1}, {1, -1}, {-1, -1}, {0, -1}, {0, 1}, {2.5, 0}, {-3, 0}, {0, 0}};
  std::ostringstream in;
  // Seventeen digits restore a double exactly. With the default of six, 0.70710678 would reach
  // Python as 0.707107 and the results would differ by more than the limit.
  in.precision(17);
  for (double x : xs) in << x << '\n';
  for (auto [y, x] : yx) in << y << ' ' << x << '\n';
  // The number of values on a line chooses the function: one means arc cosine, two mean arc
  // tangent. The answers therefore come in the order of xs and then yx.
  std::istringstream out(RunPyOracle(R"PY(
import math, sys
for line in open(sys.argv[1]):
    v = list(map(float, line.split()))
    print(repr(math.acos(v[0]) if len(v) == 1 else math.atan2(v[0], v[1])))
)PY", in.str()));
  for (double x : xs) {
    double want = 0;
    ASSERT_TRUE(out >> want);
    EXPECT_NEAR(VXArcCos(x), want, 1e-12) << x;
  }
  for (auto [y, x] : yx) {
    double want = 0;
    ASSERT_TRUE(out >> want);
    EXPECT_NEAR(VXArcTan2(y, x), want, 1e-15) << y << "," << x;
  }
}

TEST(VXUtilsAngles, FitSizeTable) {
  struct TCase {
    int32_t W, H, BoxW, BoxH, WantW, WantH;
  };
  // The smaller of the two scales wins and fractions are dropped: 800 x 600 in 595 x 842 gives 600
  // * 595 / 800 = 446.25, so 446. Small pictures are enlarged, 10 x 10 to 50 x 50. A side never
  // falls below 1, as with 1 x 1000, whose width would be 0.01.
  const TCase cases[] = {
      {400, 200, 100, 100, 100, 50}, {1, 1000, 10, 10, 1, 10},   {800, 600, 595, 842, 595, 446},
      {600, 800, 595, 842, 595, 793}, {10, 10, 100, 50, 50, 50},  {3000, 1, 595, 842, 595, 1},
  };
  for (const TCase& c : cases) {
    int32_t w = -1, h = -1;
    VXFitSize(c.W, c.H, c.BoxW, c.BoxH, w, h);
    EXPECT_EQ(w, c.WantW) << c.W << "x" << c.H;
    EXPECT_EQ(h, c.WantH) << c.W << "x" << c.H;
  }
  // A picture without width has no proportions, so the outputs must keep what the caller put
  // there.
  int32_t w = 7, h = 9;
  VXFitSize(0, 10, 100, 100, w, h);
  EXPECT_EQ(w, 7);
  EXPECT_EQ(h, 9);
}

TEST(VXUtilsAngles, FontStyleFlagsAndRectGrowth) {
  EXPECT_EQ(VXFontStyleFlags(nullptr), 0);
  LOGFONT f;
  EXPECT_EQ(VXFontStyleFlags(&f), 0);
  f.lfWeight = 700;
  f.lfUnderline = 1;
  // Weight 700 gives 1 and underline 4, together 5.
  EXPECT_EQ(VXFontStyleFlags(&f), 5);
  f.lfWeight = 699;
  f.lfItalic = 2;
  f.lfStrikeOut = 1;
  // Weight 699 is just short of bold. Italic gives 2 for any non-zero value, underline is still
  // set from before and gives 4, and strike-out gives 8, so 14.
  EXPECT_EQ(VXFontStyleFlags(&f), 14);

  TRect r{10, 10, 20, 20};
  EXPECT_EQ(VXRectIncludePoint(r, 5, 30), (TRect{5, 10, 20, 30}));
  // The rectangle grows in place, so this call starts from {5, 10, 20, 30}. Left 5 and bottom 30
  // remain from the first point.
  EXPECT_EQ(VXRectIncludePoint(r, 25, -1), (TRect{5, -1, 25, 30}));
}

TEST(VXUtilsAngles, SameGuidComparesSixteenBytes) {
  uint8_t a[17] = {}, b[17] = {};
  for (int i = 0; i < 16; ++i) a[i] = b[i] = static_cast<uint8_t>(i * 13);
  b[16] = 1;  // past the identifier
  EXPECT_TRUE(VXSameGuid(a, b));
  // Changes the last byte that counts, which a comparison stopping too early would miss.
  b[15] ^= 1;
  EXPECT_FALSE(VXSameGuid(a, b));
}

TEST(VXUtilsAngles, MemStreamReadsAndNeverWrites) {
  const uint8_t data[6] = {1, 2, 3, 4, 5, 6};
  TVXMemStream s(data, sizeof data);
  EXPECT_EQ(s.GetSize(), 6);
  EXPECT_EQ(s.GetPosition(), 0);
  uint8_t buf[4] = {};
  EXPECT_EQ(s.Read(buf, 4), 4);
  EXPECT_EQ(buf[3], 4);
  const uint8_t junk[2] = {9, 9};
  EXPECT_EQ(s.Write(junk, 2), 0);
  // The stream lies over fixed memory, so a new size is ignored without an error.
  s.SetSize(100);
  EXPECT_EQ(s.GetSize(), 6);
  // Four of the six bytes are consumed, so a request for four gets the remaining two.
  EXPECT_EQ(s.Read(buf, 4), 2);
  EXPECT_EQ(buf[0], 5);
  EXPECT_EQ(data[4], 5);
  // Back at the start there are six bytes ahead, so the exception comes from Write accepting
  // nothing and not from standing near the end.
  s.SetPosition(0);
  EXPECT_THROW(s.WriteBuffer(junk, 2), EWriteError);
}

}  // namespace
