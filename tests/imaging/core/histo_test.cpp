// Grey histogram, average colour, thresholds and Gaussian blur,
// against numpy models of the same formulas.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "pyoracle.h"
#include "vxbitmap.h"
#include "vxhisto.h"
#include "vxparallel.h"

namespace {

// Checks grey histograms, average colours, one-bit thresholds and Gaussian blurs, partly against
// values worked out by hand and partly against numpy. For the numpy cases a picture is flattened
// to raw red, green, blue bytes, a common script head is joined to the test's own body, and the
// integers the script prints are compared with what the bitmap code produced. Fixed seeds give the
// same pictures on every run. The numpy tests skip themselves when the Python oracle is not
// available. The blur works in place, so its raw input has to be taken before the call.
std::unique_ptr<TVXBitmap> Random24(int w, int h, unsigned seed) {
  auto b = std::make_unique<TVXBitmap>(w, h, vx24RGB);
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y) {
    uint8_t* r = b->Scanline(y);
    for (int i = 0; i < w * 3; ++i) r[i] = static_cast<uint8_t>(rng() % 256);
  }
  return b;
}

// The picture as raw rows of red, green, blue (top row first) for the oracle.
std::string RawRGB(TVXBitmap& b) {
  std::string s;
  for (int y = 0; y < b.GetHeight(); ++y)
    for (int x = 0; x < b.GetWidth(); ++x) {
      // Going through GetPixelRGB keeps row padding and the blue-first byte order of the 24-bit
      // rows out of the oracle's input.
      const TVXRGB c = b.GetPixelRGB(x, y);
      s += static_cast<char>(c.r);
      s += static_cast<char>(c.g);
      s += static_cast<char>(c.b);
    }
  return s;
}

// Height comes before width in the reshape because the rows are stored one after another. The
// widening to int64 is needed since 255 * 71 = 18105 does not fit a byte. The weights add up to
// 100, so white keeps grey 255.
std::string Numpy(int w, int h, const std::string& body) {
  return "import sys\nimport numpy as np\n"
         "a = np.frombuffer(open(sys.argv[1], 'rb').read(), dtype=np.uint8).reshape(" +
         std::to_string(h) + ", " + std::to_string(w) + ", 3).astype(np.int64)\n"
         "grey = (a[:,:,0] * 21 + a[:,:,1] * 71 + a[:,:,2] * 8) // 100\n" + body;
}

}  // namespace

TEST(Histogram, CountsWeightedGreyOfEveryFormat) {
  if (!PyOracleAvailable()) GTEST_SKIP() << "no /usr/bin/python3";
  auto b = Random24(37, 23, 1);
  const auto want = ParseInts(RunPyOracle(Numpy(37, 23, "print(' '.join(map(str, np.bincount(grey.flatten(), minlength=256))))\n"), RawRGB(*b)));
  ASSERT_EQ(want.size(), 256u);
  TVXGrayHistogramCounts h;
  VXGrayHistogram(b.get(), h);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(h[static_cast<size_t>(i)], want[static_cast<size_t>(i)]) << i;

  // Other formats: 48-bit red full is the grey of 8-bit red 255; floats past 1 clamp.
  TVXBitmap rgb48(2, 1, vxRGB48);
  // Full red gives 255 * 21 / 100 = 53.55, cut to 53, which is the bin checked below.
  rgb48.SetPixel48(0, 0, TVXRGB48{65535, 0, 0});
  rgb48.SetPixel48(1, 0, TVXRGB48{0, 0, 0});
  VXGrayHistogram(&rgb48, h);
  EXPECT_EQ(h[53], 1);
  EXPECT_EQ(h[0], 1);
  TVXBitmap f(3, 1, vx32f);
  f.SetPixel32f(0, 0, 1.5f);
  f.SetPixel32f(1, 0, -2.0f);
  // 0.5 stands for 127.5 and is cut down to bin 127, not rounded up to 128.
  f.SetPixel32f(2, 0, 0.5f);
  VXGrayHistogram(&f, h);
  EXPECT_EQ(h[255], 1);
  EXPECT_EQ(h[0], 1);
  EXPECT_EQ(h[127], 1);
  TVXBitmap bits(10, 1, vx1g);
  bits.Fill(1);
  VXGrayHistogram(&bits, h);
  // Set 1-bit pixels are counted in bin 1, not in bin 255.
  EXPECT_EQ(h[1], 10);
}

TEST(Histogram, AverageColour) {
  TVXBitmap g(5, 3, vx16g);
  g.Fill(32768);
  int32_t r, gr, b;
  VXAverageColor(&g, r, gr, b);
  // The 16-bit level comes back on the 8-bit scale: 32768 / 256 = 128.
  EXPECT_EQ(r, 128);
  EXPECT_EQ(b, 128);
  TVXBitmap empty;
  // Cleared first, so that the 128s below can only come from the call on the empty bitmap.
  r = gr = b = 0;
  VXAverageColor(&empty, r, gr, b);
  EXPECT_EQ(r, 128);
  EXPECT_EQ(gr, 128);
  TVXBitmap c(3, 1, vx24RGB);
  // TVXRGB lists blue first, so this pixel is red 200; over three pixels that is 66.67, cut to 66.
  reinterpret_cast<TVXRGB*>(c.Scanline(0))[0] = TVXRGB{0, 0, 200};
  VXAverageColor(&c, r, gr, b);
  EXPECT_EQ(r, 66);
  EXPECT_EQ(gr, 0);
}

TEST(Threshold, FixedAverageAndMaximumEntropyLevels) {
  if (!PyOracleAvailable()) GTEST_SKIP() << "no /usr/bin/python3";
  // Two noisy populations of colours, so each level lands somewhere telling.
  const int W = 40, H = 30;
  auto b = std::make_unique<TVXBitmap>(W, H, vx24RGB);
  std::mt19937 rng(3);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      // Two of the five residues give the dark group, with channels from 50 to 109; the rest give
      // the bright one, from 160 to 219.
      const int base = (x * 7 + y * 3) % 5 < 2 ? 50 : 160;
      reinterpret_cast<TVXRGB*>(b->Scanline(y))[x] =
          TVXRGB{uint8_t(base + rng() % 60), uint8_t(base + rng() % 40), uint8_t(base + rng() % 50)};
    }
  // The average is cut to an integer per row, then over the rows, then once more when weighted,
  // and the order of these cuts can change the level. In the entropy search the strict comparison
  // keeps the lowest of equal levels, and -2 remains if no level scores above zero.
  const std::string body =
      "w, h = a.shape[1], a.shape[0]\n"
      "tot = [sum(int(a[y,:,c].sum()) // w for y in range(h)) // h for c in range(3)]\n"
      "avg = (tot[0] * 21 + tot[1] * 71 + tot[2] * 8) // 100\n"
      "p = np.bincount(grey.flatten(), minlength=256) / float(w * h)\n"
      "nz = p[p > 0]; hn = -(nz * np.log(nz)).sum()\n"
      "best, psi, level = 0.0, 0.0, -2\n"
      "for t in range(1, 256):\n"
      "  ps = p[:t].sum(); q = p[:t][p[:t] > 0]; hs = -(q * np.log(q)).sum()\n"
      "  if 0 < ps < 1: psi = np.log(ps - ps * ps) + hs / ps + (hn - hs) / (1 - ps)\n"
      "  if psi > best: best, level = psi, t\n"
      "for lv in (100, avg, level):\n"
      "  print(lv, ' '.join(map(str, (grey >= lv).astype(int).flatten())))\n";
  const auto v = ParseInts(RunPyOracle(Numpy(W, H, body), RawRGB(*b)));
  ASSERT_EQ(v.size(), 3u * (1 + W * H));
  const int levels[] = {100, -1, -2};
  for (int k = 0; k < 3; ++k) {
    // Each level has one record: the level itself, then W * H flags. That is 1201 numbers, so
    // record 2 starts at index 2402.
    const long* want = v.data() + k * (1 + W * H);
    TVXBitmap dest(W, H, vx1g);
    std::vector<int> progress;
    TVXCodecProgress record;
    record.OnProgress = [&](TObject*, int p) { progress.push_back(p); };
    VXThresholdTo1Bit(b.get(), &dest, levels[k], record);
    int mismatches = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) mismatches += (dest.GetPixelRGB(x, y).r != 0) != (want[1 + y * W + x] != 0);
    EXPECT_EQ(mismatches, 0) << "level " << levels[k] << " (oracle level " << want[0] << ")";
    ASSERT_EQ(progress.size(), static_cast<size_t>(H));
    EXPECT_EQ(progress.back(), 98);  // Trunc(30 * 100 / 30.5)
    EXPECT_DOUBLE_EQ(record.PercentPerRow, 100 / 30.5);
  }
}

TEST(Threshold, EdgeCases) {
  // A uniform picture has no entropy level: everything becomes white.
  TVXBitmap flat(9, 4, vx8g);
  // Level -2 asks for the maximum entropy level and -1 for the average one.
  flat.Fill(90);
  TVXBitmap dest(9, 4, vx1g);
  VXThresholdTo1Bit(&flat, &dest, -2);
  for (int x = 0; x < 9; ++x) EXPECT_EQ(dest.GetPixelRGB(x, 3).r, 255);
  // 16-bit grey: the average level is 128, and pixels at or above it are set.
  TVXBitmap g(2, 1, vx16g);
  g.SetPixel16(0, 0, 32768);
  g.SetPixel16(1, 0, 32768);
  TVXBitmap d2(2, 1, vx1g);
  VXThresholdTo1Bit(&g, &d2, -1);
  EXPECT_EQ(d2.GetPixelRGB(0, 0).r, 255);
  // A 48-bit red pixel has the grey of 8-bit red.
  TVXBitmap r48(1, 1, vxRGB48);
  r48.SetPixel48(0, 0, TVXRGB48{65535, 0, 0});
  TVXBitmap d3(1, 1, vx1g);
  VXThresholdTo1Bit(&r48, &d3, 53);
  EXPECT_EQ(d3.GetPixelRGB(0, 0).r, 255);
  // The same destination is used again, so its pixel, set by level 53, must be actively cleared
  // here.
  VXThresholdTo1Bit(&r48, &d3, 54);
  EXPECT_EQ(d3.GetPixelRGB(0, 0).r, 0);
  // A destination of the wrong size is not written.
  TVXBitmap small(1, 1, vx1g);
  // Level 0 would set every pixel, so a pixel still at 0 shows that nothing was written.
  VXThresholdTo1Bit(&flat, &small, 0);
  EXPECT_EQ(small.GetPixelRGB(0, 0).r, 0);
  // A 1-bit source is copied.
  TVXBitmap one(5, 2, vx1g);
  one.Fill(1);
  TVXBitmap d4(5, 2, vx1g);
  // The histogram counts a set bit as grey 1, so comparing that grey with 200 would have cleared
  // these pixels.
  VXThresholdTo1Bit(&one, &d4, 200);
  EXPECT_EQ(d4.GetPixelRGB(4, 1).r, 255);
}

TEST(Blur, KernelHalfWidth) {
  TVXGaussKernel k;
  VXGaussianKernel(k, 0.1);
  // The neighbours' weight, exp(-50), rounds to zero and the centre holds everything, yet the half
  // width does not go below 1.
  EXPECT_EQ(k.HalfWidth, 1);
  EXPECT_EQ(k.Taps[100], 65536);
  VXGaussianKernel(k, 30);
  EXPECT_EQ(k.HalfWidth, 100);  // every tap out to 100 still carries weight
  VXGaussianKernel(k, 2);
  // For radius 2 the tap at distance 9 is about 0.52 and rounds to 1, while at distance 10 it is
  // about 0.05 and rounds to 0.
  EXPECT_GT(k.Taps[100 + k.HalfWidth], 0);
  EXPECT_EQ(k.Taps[100 + k.HalfWidth + 1], 0);
  int64_t sum = 0;
  for (int t : k.Taps) sum += t;
  // Each of the 201 taps is rounded by at most 0.5, so the sum can be off by at most 100.5.
  EXPECT_NEAR(sum, 65536, 101);
}

TEST(Blur, SeparableFixedPointBlurMatchesNumpy) {
  if (!PyOracleAvailable()) GTEST_SKIP() << "no /usr/bin/python3";
  // Small pictures where edges are most of the work, and one whose rows are longer
  // than the kernel's chunk of interior bytes.
  // One core, so that progress is told after every row and column.
  const TVXParallelModeScope serial(vxpmSerial);
  struct Case { int W, H; double radius; };
  for (const Case c : {Case{31, 17, 0.7}, Case{31, 17, 2.5}, Case{800, 60, 6.0}}) {
    const int W = c.W, H = c.H;
    const double radius = c.radius;
    auto b = Random24(W, H, 4);
    const std::string raw = RawRGB(*b);
    std::vector<int> progress;
    VXGaussianBlur(b.get(), nullptr, [&](TObject*, int p) { progress.push_back(p); }, radius);
    // The model blurs along the rows first and rounds to whole bytes before the columns, so
    // swapping the passes could change results. Pixels past an edge repeat the edge pixel. Adding
    // 32768 before the shift by 16 rounds to nearest, and the clip is needed because the rounded
    // taps may add up to slightly more than 65536.
    const std::string body =
        "r = " + std::to_string(radius) + "\n"
        "wts = np.exp(-((np.arange(201) - 100) / r) ** 2 / 2)\n"
        "taps = np.round(wts * 65536 / wts.sum()).astype(np.int64)\n"
        "hw = 100\n"
        "while hw > 1 and taps[100 + hw] == 0 and taps[100 - hw] == 0: hw -= 1\n"
        "def blur(x, axis):\n"
        "  n = x.shape[axis]; pad = [(0, 0)] * x.ndim; pad[axis] = (hw, hw)\n"
        "  p = np.pad(x, pad, mode='edge'); out = np.zeros_like(x)\n"
        "  for t in range(-hw, hw + 1):\n"
        "    out += taps[100 + t] * np.take(p, range(hw + t, hw + t + n), axis=axis)\n"
        "  return np.clip((out + 32768) >> 16, 0, 255)\n"
        "res = blur(blur(a, 1), 0)\n"
        "print(' '.join(map(str, res.flatten())))\n";
    const auto want = ParseInts(RunPyOracle(Numpy(W, H, body), raw));
    ASSERT_EQ(want.size(), static_cast<size_t>(W * H * 3));
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const TVXRGB c = b->GetPixelRGB(x, y);
        const long* w = want.data() + (y * W + x) * 3;
        // The oracle prints red, green, blue while TVXRGB is filled blue first, hence the reversed
        // indices.
        ASSERT_EQ(c, (TVXRGB{uint8_t(w[2]), uint8_t(w[1]), uint8_t(w[0])})) << radius << " at " << x << "," << y;
      }
    ASSERT_EQ(progress.size(), static_cast<size_t>(W + H));
    EXPECT_EQ(progress.front(), 0);
    // Step i reports i * 100 / (H + W) counted from 0, so a 31 by 17 picture ends at 47 * 100 / 48
    // = 97.
    EXPECT_EQ(progress.back(), (H + W - 1) * 100 / (H + W));
  }
}

TEST(Blur, OnePixelWideImageAndRectangle) {
  TVXBitmap b(1, 20, vx8g);
  for (int y = 0; y < 20; ++y) b.SetPixel8(0, y, static_cast<uint8_t>(y * 13));
  TVXBitmap row(20, 1, vx8g);
  for (int x = 0; x < 20; ++x) row.SetPixel8(x, 0, static_cast<uint8_t>(x * 13));
  TVXBitmap copy(20, 1, vx8g);
  copy.AssignImage(&row);
  VXGaussianBlur(&copy, nullptr, {}, 3);  // the vertical pass sees one-pixel columns
  TVXGaussKernel k;
  VXGaussianKernel(k, 3);
  std::vector<uint8_t> want(20);
  VXBlurRow8(k, row.Scanline(0), want.data(), 20);
  // A one-pixel column only multiplies the value by the tap sum, which may miss 65536 slightly,
  // hence the tolerance of 1.
  for (int x = 0; x < 20; ++x) EXPECT_NEAR(copy.GetPixel8(x, 0), want[static_cast<size_t>(x)], 1);

  TVXBitmap img(10, 10, vx8g);
  img.Fill(0);
  img.SetPixel8(5, 5, 255);
  VXGaussianBlurRect(&img, 4, 4, 6, 6, 1.0);
  EXPECT_LT(img.GetPixel8(5, 5), 255);
  EXPECT_GT(img.GetPixel8(4, 4), 0);
  EXPECT_EQ(img.GetPixel8(3, 5), 0);  // outside the rectangle
  VXGaussianBlurRect(&img, -50, -50, 500, 500, 1.0);  // limited to the image
  // A negative radius has no expected result here; the call only has to return.
  VXGaussianBlur(&img, nullptr, {}, -1);
}
