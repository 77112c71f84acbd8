// Rotation: exact quarter turns, the shear and resampling rotators against
// ImageMagick, the nearest rotators, and the alpha channel's corners.
#include <limits>
#include <numbers>

#include "proc_util.h"
#include "vxflipwave.h"
#include "vxparallel.h"
#include "vxrotate.h"

using namespace proctest;

namespace {

TEST(ProcRotate, QuarterTurnIsExactAndCounterClockwise) {
  auto b = MakeImage(300, 200, vx24RGB);
  auto orig = std::make_unique<TVXBitmap>();
  orig->Assign(b.get());
  TVistrelProc p(nullptr);
  p.SetAttachedBitmap(b.get());
  p.SetAutoUndo(true);
  p.Rotate(90, true, 0, 0);
  ASSERT_EQ(b->GetWidth(), 200);
  ASSERT_EQ(b->GetHeight(), 300);
  EXPECT_EQ(b->GetPixel24(0, 0), orig->GetPixel24(299, 0));  // top-right becomes top-left
  EXPECT_EQ(p.GetUndoCaption(0), "Rotate 90");
  p.Rotate(12.5, false, 0, 0);
  EXPECT_EQ(p.GetUndoCaption(0), "Rotate 12.5");
}

TEST(ProcRotate, OneBitStaysOneBitAndZeroDoesNothing) {
  auto b = MakeImage(21, 10, vx1g);
  auto orig = std::make_unique<TVXBitmap>();
  orig->Assign(b.get());
  TVistrelProc p(nullptr);
  TEventLog log;
  log.Attach(p);
  p.SetAttachedBitmap(b.get());
  p.Rotate(0, true, 1, 0);
  EXPECT_EQ(log.Finishes, 0);
  p.Rotate(90, false, 0, 0);
  ASSERT_EQ(b->GetPixelFormat(), vx1g);
  ASSERT_EQ(b->GetWidth(), 10);
  for (int y = 0; y < 21; ++y)
    for (int x = 0; x < 10; ++x)
      ASSERT_EQ(b->GetPixelRGB(x, y), orig->GetPixelRGB(20 - y, x));
  p.Rotate(33, false, 0, 0xFFFFFF);
  EXPECT_EQ(b->GetPixelFormat(), vx1g);
}

TEST(ProcRotate, ThirtyDegreesGrowsTheCanvasWithBackgroundCornersAndClearAlpha) {
  for (int mode : {0, 1, 2}) {
    auto b = MakeImage(60, 40, vx24RGB);
    b->GetAlphaChannel();
    TVistrelProc p(nullptr);
    p.SetAttachedBitmap(b.get());
    p.Rotate(30, true, mode, 0xFFFFFF);
    ASSERT_GT(b->GetWidth(), 60) << mode;
    ASSERT_GT(b->GetHeight(), 40) << mode;
    ASSERT_TRUE(b->HasAlphaChannel());
    ASSERT_EQ(b->GetAlphaChannel()->GetWidth(), b->GetWidth());
    ASSERT_EQ(b->GetAlphaChannel()->GetHeight(), b->GetHeight());
    EXPECT_EQ(b->GetPixel24(0, 0), (TVXRGB{255, 255, 255})) << mode;
    EXPECT_EQ(b->GetAlpha(0, 0), 0) << mode;
    EXPECT_EQ(b->GetAlpha(b->GetWidth() / 2, b->GetHeight() / 2), 255) << mode;
  }
}

TEST(ProcRotate, OtherFormatsKeepTheirAlphaTheImageSize) {
  auto b = MakeImage(30, 20, vxRGB48);
  b->GetAlphaChannel();
  TVistrelProc p(nullptr);
  p.SetAttachedBitmap(b.get());
  p.Rotate(20, true, 1, 0);
  EXPECT_EQ(b->GetPixelFormat(), vxRGB48);
  EXPECT_EQ(b->GetAlphaChannel()->GetWidth(), b->GetWidth());
  EXPECT_EQ(b->GetAlphaChannel()->GetHeight(), b->GetHeight());
  EXPECT_EQ(b->GetAlpha(0, 0), 0);
}

TEST(ProcRotate, ShearTakesTheAngleToAThousandth) {
  auto a = MakeImage(40, 30, vx24RGB);
  auto b = std::make_unique<TVXBitmap>();
  b->Assign(a.get());
  VXShearRotate24(a.get(), true, nullptr, nullptr, TVXRGB{0, 0, 0}, 45.0004);
  VXShearRotate24(b.get(), true, nullptr, nullptr, TVXRGB{0, 0, 0}, 45.0);
  EXPECT_TRUE(SamePixels(a.get(), b.get()));
}

// The shear rotation against ImageMagick's -rotate (a shear rotation too; its
// positive angles turn clockwise), and the bilinear rotation against its affine
// distortion with bilinear interpolation, on a smooth picture.
TEST(ProcRotate, AgreesWithImageMagick) {
  if (!HaveTool("/usr/bin/convert")) GTEST_SKIP() << "ImageMagick missing";
  struct TCase {
    int Mode;
    const char* Args;
    double MeanTol;
  };
  for (const TCase& c : {TCase{0, "-background white -rotate -30", 3.0},
                         TCase{1, "-background white -virtual-pixel background -interpolate bilinear -filter point +distort SRT -30", 2.5},
                         TCase{2, "-background white -virtual-pixel background -interpolate catrom -filter point +distort SRT -30", 3.0}}) {
    auto b = MakeImage(120, 90, vx24RGB, true);
    const std::string in = TempPath("rot-in.ppm"), out = TempPath("rot-out.ppm");
    WritePnm(b.get(), in);
    ASSERT_EQ(RunCommand("/usr/bin/convert " + in + " " + c.Args + " " + out), 0);
    TVXBitmap expected;
    ASSERT_TRUE(ReadPnm(out, &expected));
    if (c.Mode == 0) VXShearRotate24(b.get(), true, nullptr, nullptr, TVXRGB{255, 255, 255}, 30);
    else VXRotateAntialiased24(b.get(), TVXRGB{255, 255, 255}, c.Mode, nullptr, nullptr, 30);
    EXPECT_LE(std::abs(b->GetWidth() - expected.GetWidth()), 3) << c.Mode;
    EXPECT_LE(std::abs(b->GetHeight() - expected.GetHeight()), 3) << c.Mode;
    // The two shear rotations place the picture up to 1.5 pixels apart (their
    // size rules differ): compare at the best shift within 2 pixels.
    const TDiff d = BestShiftedCompare(b.get(), &expected, 25, c.Mode == 0 ? 2 : 0);
    EXPECT_LT(d.Mean, c.MeanTol) << "mode " << c.Mode << " max " << d.Max;
  }
}

// The bilinear rotation follows its formula exactly: a direct, unoptimised
// evaluation of it on a framed copy gives the same pixels.
TEST(ProcRotate, BilinearRotationFollowsItsFormula) {
  for (double angle : {30.0, -117.5, 7.25}) {
    auto b = MakeImage(23, 17, vx24RGB);
    const int W6 = 29, H6 = 23;
    auto framed = [&](int i, int j, int c) -> double {
      i -= 3;
      j -= 3;
      if (i < 0 || j < 0 || i >= 23 || j >= 17) return c == 0 ? 10 : (c == 1 ? 20 : 30);
      return b->Scanline(j)[3 * i + c];
    };
    const double th = angle * std::numbers::pi / 180;
    const int NW = Round(std::fabs(std::cos(th) * (W6 - 1)) + std::fabs(std::sin(th) * (H6 - 1)));
    const int NH = Round(std::fabs(std::sin(th) * (W6 - 1)) + std::fabs(std::cos(th) * (H6 - 1)));
    std::vector<uint8_t> expected;
    for (int y = 3; y < NH - 3; ++y)
      for (int x = 3; x < NW - 3; ++x) {
        const double sx = (x - (NW - 1) / 2.0) * std::cos(th) - (y - (NH - 1) / 2.0) * std::sin(th) + (W6 - 1) / 2.0;
        const double sy = (x - (NW - 1) / 2.0) * std::sin(th) + (y - (NH - 1) / 2.0) * std::cos(th) + (H6 - 1) / 2.0;
        const int i = Trunc(sx), j = Trunc(sy);
        const double fx = sx - std::floor(sx), fy = sy - std::floor(sy);
        for (int c = 0; c < 3; ++c) {
          const double top = framed(i, j, c) + (framed(i + 1, j, c) - framed(i, j, c)) * fx;
          const double bottom = framed(i, j + 1, c) + (framed(i + 1, j + 1, c) - framed(i, j + 1, c)) * fx;
          expected.push_back(static_cast<uint8_t>(Trunc(top + (bottom - top) * fy)));
        }
      }
    VXRotateAntialiased24(b.get(), TVXRGB{10, 20, 30}, 1, nullptr, nullptr, angle);
    ASSERT_EQ(b->GetWidth(), NW - 6);
    ASSERT_EQ(b->GetHeight(), NH - 6);
    size_t k = 0;
    for (int y = 0; y < NH - 6; ++y)
      for (int x = 0; x < NW - 6; ++x)
        for (int c = 0; c < 3; ++c, ++k) ASSERT_EQ(b->Scanline(y)[3 * x + c], expected[k]) << angle << " " << x << "," << y;
  }
}

TEST(ProcRotate, UnusableAnglesLeaveTheImage) {
  for (TVXPixelFormat f : {vx24RGB, vx1g, vx8g, vxRGB48})
    for (int mode : {0, 1})
      for (double angle : {std::nan(""), std::numeric_limits<double>::infinity(), -1e300}) {
        auto b = MakeImage(9, 7, f);
        TVistrelProc p(nullptr);
        p.SetAttachedBitmap(b.get());
        p.Rotate(angle, true, mode, 0);
        EXPECT_FALSE(b->IsEmpty());
      }
}

TEST(ProcRotate, RotateToBitmapLeavesTheSource) {
  auto s = MakeImage(20, 10, vx8g);
  auto orig = std::make_unique<TVXBitmap>();
  orig->Assign(s.get());
  TVXBitmap d;
  VXRotateToBitmap(s.get(), &d, 0, nullptr, nullptr, 90);
  // The size is measured between the outer pixel centres: (H - 1) x (W - 1).
  EXPECT_EQ(d.GetWidth(), 9);
  EXPECT_EQ(d.GetHeight(), 19);
  EXPECT_TRUE(SamePixels(s.get(), orig.get()));
}

}  // namespace

namespace {

// The reports Trunc(i x 100 / Total) for i = From .. Total - 1 - Short.
std::vector<int> EachUnit(int64_t Total, int64_t From = 0, int64_t Short = 0) {
  std::vector<int> v;
  for (int64_t i = From; i < Total - Short; ++i) v.push_back(static_cast<int>(i * 100 / Total));
  return v;
}

}  // namespace

// Progress counts every unit of work once, in order, whether the rows run on one
// core or in bands: the wave every row (it makes rows in mirrored pairs), the shear
// rotation every row of its first and last pass and every column of its second,
// the resampling rotation every destination row.
TEST(ProcRotate, ProgressCountsEveryRowAndColumn) {
  for (TVXParallelMode mode : {vxpmSerial, vxpmParallel}) {
    TVXParallelModeScope scope(mode);
    std::vector<int> got;
    const TVXProgressEvent log = [&](TObject*, int32_t p) { got.push_back(p); };
    auto b = MakeImage(150, 133, vx24RGB);
    VXWave(b.get(), 5, 20, 0, false, nullptr, log);
    EXPECT_EQ(got, EachUnit(133)) << mode;

    got.clear();
    b = MakeImage(150, 133, vx24RGB);
    VXShearRotate24(b.get(), true, nullptr, log, TVXRGB{}, 30);
    // Rows, columns, rows: the units of the three passes follow each other.
    ASSERT_GT(got.size(), 133u + 150u);
    EXPECT_EQ(got, EachUnit(static_cast<int64_t>(got.size()))) << mode;

    got.clear();
    b = MakeImage(150, 133, vx24RGB);
    VXRotateAntialiased24(b.get(), TVXRGB{}, 1, nullptr, log, 30);
    // Destination rows of the framed picture, all but its last three (the frame).
    const int64_t nh = b->GetHeight() + 6;
    EXPECT_EQ(got, EachUnit(nh, 0, 3)) << mode;
  }
}
