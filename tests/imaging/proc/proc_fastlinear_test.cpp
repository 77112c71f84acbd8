// The fixed-point linear stretch against a plain, unoptimised evaluation of its
// arithmetic: column and row boxes with shared boundaries and truncating means when
// reducing, 17-bit fractions when enlarging, for grey and RGB pictures of odd sizes.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "rtltypes.h"
#include "vxbitmap.h"
#include "vxresample.h"

namespace {

// Row-major samples, N per pixel.
using TPlane = std::vector<uint8_t>;

TPlane Reference(const TPlane& s, int SW, int SH, int DW, int DH, int N) {
  const double xs = static_cast<double>(DW) / SW, ys = static_cast<double>(DH) / SH;
  if (xs == 1 && ys == 1) return s;
  auto lerp = [](int a, int b, int64_t f) { return static_cast<uint8_t>(a + static_cast<int>((b - a) * f / 131072)); };
  TPlane inter(static_cast<size_t>(DW) * SH * N), out(static_cast<size_t>(DW) * DH * N);
  for (int y = 0; y < SH; ++y)
    for (int i = 0; i < DW; ++i) {
      const double f = i / xs;
      const int a = Trunc(f);
      const int64_t fr = Trunc((f - a) * 131072);
      const int e = std::min(Trunc(std::min(i + 1, DW - 1) / xs + 1e-10), SW - 1);
      for (int c = 0; c < N; ++c) {
        auto at = [&](int x) { return int{s[(static_cast<size_t>(y) * SW + x) * N + c]}; };
        uint8_t v;
        if (xs > 1) {
          v = lerp(at(a), at(std::min(a + 1, SW - 1)), fr);
        } else {
          int sum = 0;
          for (int k = a; k <= e; ++k) sum += at(k);
          v = static_cast<uint8_t>(sum / (e - a + 1));
        }
        inter[(static_cast<size_t>(y) * DW + i) * N + c] = v;
      }
    }
  for (int j = 0; j < DH; ++j)
    for (int x = 0; x < DW * N; ++x) {
      auto at = [&](int h) { return int{inter[static_cast<size_t>(h) * DW * N + x]}; };
      uint8_t v;
      if (ys > 1) {
        const double g = j / ys;
        const int h = Trunc(g);
        v = lerp(at(h), at(std::min(h + 1, SH - 1)), Trunc((g - h) * 131072));
      } else {
        const int h0 = Trunc(j / ys), h1 = std::min(Trunc(std::min(j + 1, DH - 1) / ys), SH - 1);
        int sum = 0;
        for (int h = h0; h <= h1; ++h) sum += at(h);
        v = static_cast<uint8_t>(sum / (h1 - h0 + 1));
      }
      out[static_cast<size_t>(j) * DW * N + x] = v;
    }
  return out;
}

struct TSizeCase {
  int SW, SH, DW, DH;
};

class FastLinearStretch : public ::testing::TestWithParam<TSizeCase> {};

// Every case once without and once with a progress handler (which makes the
// stretch keep its whole intermediate), for 8-bit grey and 24-bit RGB.
TEST_P(FastLinearStretch, MatchesThePlainArithmetic) {
  const TSizeCase c = GetParam();
  std::mt19937 rng(static_cast<uint32_t>(c.SW * 7919 + c.DH));
  for (int N : {1, 3}) {
    const TVXPixelFormat fmt = N == 1 ? vx8g : vx24RGB;
    TVXBitmap src(c.SW, c.SH, fmt);
    TPlane plane(static_cast<size_t>(c.SW) * c.SH * N);
    for (int y = 0; y < c.SH; ++y) {
      uint8_t* r = src.Scanline(y);
      for (int x = 0; x < c.SW * N; ++x) {
        // Mostly noise, with bright and dark runs so that sums reach their extremes.
        const uint8_t v = (y / 5) % 3 == 0 ? static_cast<uint8_t>(rng() % 2 * 255) : static_cast<uint8_t>(rng());
        r[x] = v;
        plane[static_cast<size_t>(y) * c.SW * N + x] = v;
      }
    }
    const TPlane want = Reference(plane, c.SW, c.SH, c.DW, c.DH, N);
    for (bool progress : {false, true}) {
      TVXBitmap dst(c.DW, c.DH, fmt);
      int calls = 0;
      TVXProgressEvent ev;
      if (progress) ev = [&](TObject*, int32_t) { ++calls; };
      if (N == 1) VXStretchFastLinear8(&src, &dst, nullptr, ev);
      else VXStretchFastLinear24(&src, &dst, nullptr, ev);
      int bad = 0;
      for (int y = 0; y < c.DH && bad < 5; ++y)
        for (int x = 0; x < c.DW * N && bad < 5; ++x)
          if (dst.Scanline(y)[x] != want[static_cast<size_t>(y) * c.DW * N + x]) {
            ++bad;
            ADD_FAILURE() << "N=" << N << " progress=" << progress << " at (" << x / N << "," << y << ") channel "
                          << x % N << ": " << int{dst.Scanline(y)[x]} << " want "
                          << int{want[static_cast<size_t>(y) * c.DW * N + x]};
          }
      if (progress && !(c.SW == c.DW && c.SH == c.DH)) {
        EXPECT_EQ(calls, c.SH + c.DH);
      }
    }
  }
}

// The stretch of a picture's colours weighted by its alpha, which weighs each row
// as it reads it, gives the plain arithmetic of the whole weighted picture.
TEST_P(FastLinearStretch, AlphaWeightedMatchesThePlainArithmetic) {
  const TSizeCase c = GetParam();
  std::mt19937 rng(static_cast<uint32_t>(c.SH * 104729 + c.DW));
  TVXBitmap src(c.SW, c.SH, vx24RGB);
  TVXBitmap* alpha = src.GetAlphaChannel();
  TPlane weighted(static_cast<size_t>(c.SW) * c.SH * 3);
  for (int y = 0; y < c.SH; ++y) {
    uint8_t* r = src.Scanline(y);
    uint8_t* a = alpha->Scanline(y);
    for (int x = 0; x < c.SW; ++x) {
      // Transparent, opaque and partly transparent runs.
      a[x] = (x / 4 + y) % 3 == 0 ? 0 : (x / 4 + y) % 3 == 1 ? 255 : static_cast<uint8_t>(rng());
      for (int k = 0; k < 3; ++k) {
        r[3 * x + k] = static_cast<uint8_t>(rng());
        weighted[(static_cast<size_t>(y) * c.SW + x) * 3 + k] = static_cast<uint8_t>((r[3 * x + k] * a[x] + 127) / 255);
      }
    }
  }
  alpha->SetAllMax(false);
  const TPlane want = Reference(weighted, c.SW, c.SH, c.DW, c.DH, 3);
  TVXBitmap dst(c.DW, c.DH, vx24RGB);
  VXStretchFastLinearWeighted24(&src, &dst);
  int bad = 0;
  for (int y = 0; y < c.DH && bad < 5; ++y)
    for (int x = 0; x < c.DW * 3 && bad < 5; ++x)
      if (dst.Scanline(y)[x] != want[static_cast<size_t>(y) * c.DW * 3 + x]) {
        ++bad;
        ADD_FAILURE() << "at (" << x / 3 << "," << y << ") channel " << x % 3 << ": " << int{dst.Scanline(y)[x]}
                      << " want " << int{want[static_cast<size_t>(y) * c.DW * 3 + x]};
      }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, FastLinearStretch,
    ::testing::Values(TSizeCase{101, 67, 25, 17},     // about a quarter
                      TSizeCase{97, 61, 33, 29},      // uneven reduction
                      TSizeCase{77, 53, 76, 52},      // barely reduced: boxes of one and two
                      TSizeCase{50, 40, 50, 40},      // unchanged
                      TSizeCase{61, 43, 61, 21},      // columns kept, rows halved
                      TSizeCase{23, 19, 71, 47},      // enlarging
                      TSizeCase{37, 31, 13, 89},      // narrower and taller
                      TSizeCase{301, 23, 29, 7},      // boxes of about a dozen
                      TSizeCase{700, 9, 19, 3},       // boxes of dozens
                      TSizeCase{601, 7, 2, 3},        // boxes of hundreds of columns
                      TSizeCase{13, 400, 7, 11},      // boxes of dozens of rows
                      TSizeCase{9, 700, 5, 2},        // boxes of hundreds of rows
                      TSizeCase{3, 5, 1, 1}));        // one pixel

}  // namespace
