// Resampling: every filter against ImageMagick on a smooth picture, the size
// rules, alpha handling, 1-bit sources and the projections.
#include "proc_util.h"
#include "vxresample.h"

using namespace proctest;

namespace {

struct TFilterCase {
  TResampleFilter Filter;
  const char* ImFilter;
  double MeanTol;
};

class ProcResampleOracle : public ::testing::TestWithParam<TFilterCase> {};

// Each filter, reducing and enlarging, within a stated mean difference of
// ImageMagick's resize with the matching filter. Our kernel filters map the outer
// pixel centres onto each other ((D - 1) / (S - 1)), ImageMagick maps the edges,
// so the tolerance covers that sub-pixel offset as well; the area-weighted stretch
// (rfBilinear, rfBicubic) samples each cell at its far end, half a pixel on.
TEST_P(ProcResampleOracle, AgreesWithImageMagick) {
  if (!HaveTool("/usr/bin/convert")) GTEST_SKIP() << "ImageMagick missing";
  const TFilterCase c = GetParam();
  for (auto [dw, dh] : {std::pair{70, 50}, std::pair{220, 170}}) {
    auto src = MakeImage(130, 95, vx24RGB, true);
    const std::string in = TempPath("rs-in.ppm"), out = TempPath("rs-out.ppm");
    WritePnm(src.get(), in);
    const char* imf = c.ImFilter;
    if (std::string(imf) == "auto") imf = dw < 130 ? "Box" : "Triangle";
    ASSERT_EQ(RunCommand("/usr/bin/convert " + in + " -filter " + imf + " -resize " + std::to_string(dw) + "x" +
                         std::to_string(dh) + "! " + out),
              0);
    TVXBitmap expected;
    ASSERT_TRUE(ReadPnm(out, &expected));
    TVXBitmap ours(dw, dh, vx24RGB);
    VXResample(src.get(), &ours, c.Filter, nullptr, nullptr);
    const TDiff d = Compare(&ours, &expected, 3);
    EXPECT_LT(d.Mean, c.MeanTol) << "filter " << int(c.Filter) << " to " << dw << "x" << dh << " max " << d.Max;
  }
}

INSTANTIATE_TEST_SUITE_P(Filters, ProcResampleOracle,
                         ::testing::Values(TFilterCase{rfTriangle, "Triangle", 3}, TFilterCase{rfHermite, "Hermite", 3},
                                           TFilterCase{rfBell, "Quadratic", 3}, TFilterCase{rfBSpline, "Spline", 3},
                                           TFilterCase{rfLanczos3, "Lanczos", 3}, TFilterCase{rfMitchell, "Mitchell", 3},
                                           TFilterCase{rfNearest, "Box", 4}, TFilterCase{rfLinear, "Triangle", 3},
                                           TFilterCase{rfFastLinear, "auto", 3}, TFilterCase{rfBilinear, "auto", 4.5},
                                           TFilterCase{rfBicubic, "Catrom", 4.5}, TFilterCase{rfNone, "Point", 6}));

TEST(ProcResample, SizesCaptionsAndEvents) {
  TVistrelProc p(nullptr);
  TEventLog log;
  log.Attach(p);
  auto b = MakeImage(400, 300, vx24RGB);
  p.SetAttachedBitmap(b.get());
  p.SetAutoUndo(true);
  p.Resample(200, -1, rfLanczos3);
  EXPECT_EQ(b->GetWidth(), 200);
  EXPECT_EQ(b->GetHeight(), 150);
  EXPECT_EQ(p.GetUndoCaption(0), "Resample 200,-1");
  // The resampling it runs inside is part of it: one finish.
  EXPECT_EQ(log.Finishes, 1);
  TVXBitmap d;
  p.ResampleTo(&d, 0, -5, rfTriangle);
  EXPECT_EQ(d.GetWidth(), 200);
  EXPECT_EQ(d.GetHeight(), 5);
  p.ResampleTo(&d, -1, -1, rfTriangle);  // both negative: nothing
  EXPECT_EQ(d.GetHeight(), 5);
  p.ResampleTo(&d, INT32_MIN, 3, rfTriangle);  // far too big: refused by the allocation, no crash
  p.ResampleTo(&d, -1, INT32_MAX, rfTriangle);
}

TEST(ProcResample, ExtremeReductionsStayInRange) {
  TVXBitmap s(3, 700, vx24RGB);
  s.Fill(0xFFFFFF);
  for (TResampleFilter f : {rfFastLinear, rfBilinear, rfTriangle, rfLanczos3}) {
    TVXBitmap d(1, 1, vx24RGB);
    VXResample(&s, &d, f, nullptr, nullptr);
    EXPECT_EQ(d.GetPixel24(0, 0), (TVXRGB{255, 255, 255})) << int(f);
  }
}

TEST(ProcResample, FastLinearToTheSameSizeCopies) {
  auto s = MakeImage(33, 21, vx24RGB);
  TVXBitmap d(33, 21, vx24RGB);
  VXResample(s.get(), &d, rfFastLinear, nullptr, nullptr);
  EXPECT_TRUE(SamePixels(s.get(), &d));
}

// Transparent pixels are resampled as grey, but the caller's source is not changed.
TEST(ProcResample, AlphaIsResampledAndTheSourceKept) {
  auto s = MakeImage(40, 30, vx24RGB);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 40; ++x) s->SetAlpha(x, y, 0);
  auto orig = std::make_unique<TVXBitmap>();
  orig->Assign(s.get());
  for (TResampleFilter f : {rfNone, rfTriangle, rfBilinear, rfFastLinear}) {
    TVXBitmap d(20, 15, vx24RGB);
    VXResample(s.get(), &d, f, nullptr, nullptr);
    EXPECT_TRUE(SamePixels(s.get(), orig.get())) << int(f);
    ASSERT_TRUE(d.HasAlphaChannel());
    EXPECT_EQ(d.GetAlpha(10, 0), 0) << int(f);
    EXPECT_EQ(d.GetAlpha(10, 14), 255) << int(f);
  }
}

TEST(ProcResample, OneBitSources) {
  TVXBitmap s(64, 64, vx1g);
  s.Fill(1);
  for (int y = 0; y < 64; ++y) s.Scanline(y)[4] = 0x7F;  // a black line, one pixel wide, at x = 32
  TVistrelProc p(nullptr);
  p.SetAttachedBitmap(&s);
  TVXBitmap g;
  p.ResampleTo(&g, 16, 16, rfLanczos3);
  EXPECT_EQ(g.GetPixelFormat(), vx24RGB);
  EXPECT_EQ(g.GetPixel24(0, 0), (TVXRGB{255, 255, 255}));
  for (int n : {5, 7, 16, 31}) {
    TVXBitmap bw;
    p.ResampleTo(&bw, n, n, rfProjectBW);
    ASSERT_EQ(bw.GetPixelFormat(), vx1g);
    int black = 0;
    for (int x = 0; x < n; ++x) black += bw.GetPixelRGB(x, n / 2).r == 0;
    EXPECT_EQ(black, 1) << n;  // the thin line survives any reduction
  }
}

// The projections cover every source column and row, the last ones included.
TEST(ProcResample, ProjectionsReachTheLastColumnAndRow) {
  TVXBitmap s(10, 10, vx24RGB);
  s.Fill(0xFFFFFF);
  s.SetPixel24(9, 9, TVXRGB{0, 0, 0});
  TVXBitmap d(3, 3, vx24RGB);
  VXResample(&s, &d, rfProjectBW, nullptr, nullptr);
  ASSERT_EQ(d.GetPixelFormat(), vx1g);
  EXPECT_EQ(d.GetPixelRGB(2, 2).r, 0);
  EXPECT_EQ(d.GetPixelRGB(1, 1).r, 255);
  TVXBitmap w(10, 10, vx24RGB);
  w.SetPixel24(0, 9, TVXRGB{255, 255, 255});
  TVXBitmap dw(4, 4, vx24RGB);
  VXResample(&w, &dw, rfProjectWB, nullptr, nullptr);
  EXPECT_EQ(dw.GetPixelRGB(0, 3).r, 255);
  EXPECT_EQ(dw.GetPixelRGB(3, 0).r, 0);
}

// A kernel whose weights sum to zero near a sharp edge gives black, not a
// wrapped white, for a negative total.
TEST(ProcResample, NegativeSumsClampToBlack) {
  TVXBitmap s(8, 8, vx8g);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) s.SetPixel8(x, y, x < 4 ? 0 : 255);
  for (TResampleFilter f : {rfLanczos3, rfMitchell}) {
    TVXBitmap d(3, 3, vx8g);
    VXResampleFiltered8(&s, &d, f);
    EXPECT_EQ(d.GetPixel8(0, 1), 0) << int(f);
  }
}

TEST(ProcResample, GreyAndWideFormatsGetDefinedPixels) {
  for (TVXPixelFormat f : {vx8g, vx16g, vxRGB48, vx8p, vxCMYK}) {
    auto s = MakeImage(30, 20, f, true);
    if (f == vx8p)
      for (int i = 0; i < 256; ++i) s->SetPaletteColor(i, TVXRGB{uint8_t(i), uint8_t(i), uint8_t(i)});
    for (TResampleFilter r : {rfTriangle, rfFastLinear, rfBilinear}) {
      TVistrelProc p(nullptr);
      p.SetAttachedBitmap(s.get());
      TVXBitmap d;
      p.ResampleTo(&d, 15, 10, r);
      ASSERT_EQ(d.GetWidth(), 15);
      EXPECT_EQ(d.GetPixelFormat(), f);
      EXPECT_FALSE(d.IsAllZero()) << int(f) << " filter " << int(r);
    }
  }
}

}  // namespace

// The weighting of colours by their alpha gives (c * a + 127) / 255 for every
// colour and alpha value, in runs of opaque and transparent pixels and between
// them, into another row or in place.
TEST(ProcResample, AlphaWeightingRoundsEveryProduct) {
  std::vector<uint8_t> colours, alpha;
  for (int32_t a = 0; a < 256; ++a)
    for (int32_t c = 0; c < 256; ++c) {
      colours.insert(colours.end(), {static_cast<uint8_t>(c), static_cast<uint8_t>(255 - c), static_cast<uint8_t>(c ^ a)});
      alpha.push_back(static_cast<uint8_t>(a));
    }
  // Runs: opaque and transparent stretches with single other values between them.
  for (int32_t k = 0; k < 600; ++k) {
    colours.insert(colours.end(), {static_cast<uint8_t>(k), static_cast<uint8_t>(k * 7), static_cast<uint8_t>(k * 13)});
    alpha.push_back(k % 97 == 0 ? 128 : (k / 50) % 2 ? 255 : 0);
  }
  const int32_t W = static_cast<int32_t>(alpha.size());
  std::vector<uint8_t> out(colours.size(), 77), inPlace = colours;
  VXAlphaWeightRow(colours.data(), alpha.data(), W, out.data());
  VXAlphaWeightRow(inPlace.data(), alpha.data(), W, inPlace.data());
  for (int32_t x = 0; x < W; ++x)
    for (int c = 0; c < 3; ++c) {
      const size_t i = static_cast<size_t>(x) * 3 + c;
      const int want = (colours[i] * alpha[static_cast<size_t>(x)] + 127) / 255;
      ASSERT_EQ(out[i], want) << "pixel " << x;
      ASSERT_EQ(inPlace[i], want) << "pixel " << x;
    }
}
