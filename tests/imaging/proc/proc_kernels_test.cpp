// The fast row kernels give the bytes of the portable engines: the exact division
// by the weight sum, whole resamplings with every kernel filter over every pixel
// format the engine takes, odd sizes, strong reductions and enlargements, and
// bilinear and antialiased shear rotations of 24-bit pictures, 8-bit ones and
// alpha channels, on one core and in bands.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/core/parallel_compare.h"
#include "proc_util.h"
#include "vxkernelrows.h"
#include "vxresample.h"
#include "vxrotate.h"

namespace {

// Switches the fast kernels on or off for one scope.
class TKernelScope {
 public:
  explicit TKernelScope(bool On) : FWas(VXKernelSimd()) { VXSetKernelSimd(On); }
  ~TKernelScope() { VXSetKernelSimd(FWas); }

 private:
  bool FWas;
};

}  // namespace

// Every byte value times a weight, divided by every sum the fast division takes
// and by some it hands back, against the integer rule.
TEST(ProcKernels, VectorDivisionIsExact) {
  TKernelScope fast(true);
  if (!VXKernelSimd()) GTEST_SKIP() << "no AVX2 on this processor";
  std::vector<uint8_t> row(512), out(512);
  for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>(i);
  const uint8_t* rows[1] = {row.data()};
  std::vector<int32_t> sums;
  for (int32_t s = -3; s <= 4100; ++s) sums.push_back(s);
  sums.push_back(30000);
  int failures = 0;
  for (int16_t w : {int16_t{1}, int16_t{-1}, int16_t{255}, int16_t{256}, int16_t{257}, int16_t{4096}, int16_t{32767},
                    int16_t{-32768}}) {
    for (int32_t sum : sums) {
      const TVXKernelDivisor div(sum);
      VXKernelWeighRows(rows, &w, 1, div, row.size(), out.data());
      for (size_t i = 0; i < row.size() && failures < 10; ++i) {
        const uint8_t want = VXKernelMean(w * row[i], sum);
        if (out[i] != want || div.Mean(w * row[i]) != want) {
          ADD_FAILURE() << "weight " << w << " sum " << sum << " byte " << int{row[i]} << ": " << int{out[i]}
                        << " / " << int{div.Mean(w * row[i])} << " want " << int{want};
          ++failures;
        }
      }
    }
  }
}

// Totals at each side of every multiple of the sum, where a rounding error would
// show, for every sum of the fast division.
TEST(ProcKernels, ScalarDivisionIsExactAtEveryStep) {
  for (int32_t sum = 1; sum <= 4096; ++sum) {
    const TVXKernelDivisor div(sum);
    ASSERT_TRUE(div.Fast);
    for (int32_t q = 0; q <= 257; ++q)
      for (int32_t acc : {q * sum - 1, q * sum, q * sum + sum - 1})
        ASSERT_EQ(div.Mean(acc), VXKernelMean(acc, sum)) << "sum " << sum << " total " << acc;
  }
}

namespace {

struct TResize {
  int32_t SW, SH, DW, DH;
};
// Odd sizes down and up, a half size, single rows and columns, strong reductions
// (long tap lists) and enlargements (short ones).
constexpr TResize kResizes[] = {{37, 23, 19, 12}, {45, 52, 67, 87},  {64, 48, 32, 24}, {61, 1, 30, 1},
                                {1, 29, 3, 14},   {301, 7, 3, 5},    {5, 3, 77, 41},   {203, 97, 101, 48},
                                {40, 300, 39, 9}, {2, 2, 1, 1}};

std::unique_ptr<TVXBitmap> Picture(const TResize& r, TVXPixelFormat F, bool Alpha) {
  auto b = proctest::MakeImage(r.SW, r.SH, F);
  if (Alpha) {
    TVXBitmap* a = b->GetAlphaChannel();
    for (int32_t y = 0; y < r.SH; ++y)
      for (int32_t x = 0; x < r.SW; ++x) a->Scanline(y)[x] = proctest::Noise(x, y, 5);
    a->SetAllMax(false);
  }
  return b;
}

std::unique_ptr<TVXBitmap> Resampled(TVXBitmap* S, const TResize& r, TResampleFilter F, bool Fast,
                                     TVXParallelMode Mode) {
  TKernelScope kernels(Fast);
  TVXParallelModeScope mode(Mode);
  auto d = std::make_unique<TVXBitmap>(r.DW, r.DH, S->GetPixelFormat());
  VXResample(S, d.get(), F, nullptr, nullptr);
  return d;
}

}  // namespace

TEST(ProcKernels, FastResamplingEqualsThePortableOne) {
  {
    TKernelScope probe(true);
    if (!VXKernelSimd()) GTEST_SKIP() << "no AVX2 on this processor";
  }
  for (const TResize& r : kResizes)
    for (TVXPixelFormat f : {vx24RGB, vx8g, vx1g, vxRGB48})
      for (bool alpha : {false, true})
        for (int filter = rfTriangle; filter <= rfLinear; ++filter) {
          auto s = Picture(r, f, alpha);
          const auto fl = static_cast<TResampleFilter>(filter);
          auto want = Resampled(s.get(), r, fl, false, vxpmSerial);
          for (TVXParallelMode m : {vxpmSerial, vxpmParallel}) {
            auto got = Resampled(s.get(), r, fl, true, m);
            EXPECT_EQ(paralleltest::Difference(got.get(), want.get()), "")
                << r.SW << "x" << r.SH << " to " << r.DW << "x" << r.DH << " format " << int{f}
                << (alpha ? " alpha" : "") << " filter " << filter << (m == vxpmSerial ? " one core" : " bands");
          }
        }
}

namespace {

// Mode 1 is the bilinear rotation, 0 the antialiased shears.
std::unique_ptr<TVXBitmap> Rotated(TVXBitmap* S, int Mode, double Angle, bool Fast, TVXParallelMode Loop) {
  TKernelScope kernels(Fast);
  TVXParallelModeScope mode(Loop);
  auto d = paralleltest::Copy(S);
  const bool rgb = d->GetPixelFormat() == vx24RGB;
  if (Mode == 1 && rgb) VXRotateAntialiased24(d.get(), TVXRGB{200, 10, 99}, 1, nullptr, nullptr, Angle);
  else if (Mode == 1) VXRotateAntialiased8(d.get(), 77, 1, Angle);
  else if (rgb) VXShearRotate24(d.get(), true, nullptr, nullptr, TVXRGB{201, 10, 98}, Angle);
  else VXShearRotate8(d.get(), true, 77, nullptr, nullptr, Angle);
  return d;
}

}  // namespace

TEST(ProcKernels, FastRotationsEqualThePortableOnes) {
  {
    TKernelScope probe(true);
    if (!VXKernelSimd()) GTEST_SKIP() << "no AVX2 on this processor";
  }
  struct TSize {
    int32_t W, H;
  };
  // Narrow pictures (rows shorter than one fast read), odd widths, a tall one;
  // angles within a quarter turn and past it, both ways.
  for (TSize z : {TSize{97, 61}, TSize{203, 13}, TSize{9, 150}, TSize{3, 40}, TSize{64, 64}})
    for (TVXPixelFormat f : {vx24RGB, vx8g})
      for (bool alpha : {false, true})
        for (int mode : {1, 0})
          for (double angle : {30.0, -17.5, 133.0, 271.3, 0.5, 89.9}) {
            auto s = Picture(TResize{z.W, z.H, 0, 0}, f, alpha);
            auto want = Rotated(s.get(), mode, angle, false, vxpmSerial);
            for (TVXParallelMode m : {vxpmSerial, vxpmParallel}) {
              auto got = Rotated(s.get(), mode, angle, true, m);
              EXPECT_EQ(paralleltest::Difference(got.get(), want.get()), "")
                  << z.W << "x" << z.H << " format " << int{f} << (alpha ? " alpha" : "") << " mode " << mode
                  << " angle " << angle << (m == vxpmSerial ? " one core" : " bands");
            }
          }
}
