// The blend modes: the documented examples, and every mode against a numpy model
// over a grid of coloured pixels.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "pyoracle.h"
#include "vxblend.h"
#include "vxcolor.h"

namespace {

TVXRGB Grey(int v) { return TVXRGB{uint8_t(v), uint8_t(v), uint8_t(v)}; }

// Source and destination each have three equal channels, so reading green alone is enough for the
// modes in the table of examples.
int BlendGrey(int s, int d, uint8_t mode) {
  TVXRGB dst = Grey(d);
  VXBlendPixel(Grey(s), dst, mode);
  return dst.g;
}

TEST(BlendTest, DocumentedExamples) {
  // Screen is the dual of multiply, whose 255 x 255 gives 254: so screen of 0 and 0 gives 1.
  struct Case {
    uint8_t Mode;
    int s, d, Want;
  };
  // Some rows pin edge cases. Mode 3 with source 0 divides by 1 and keeps 200. Mode 12 folds back
  // past 255: 255 - |255 - 400| = 110. Mode 14 at destination 128 takes its upper branch: 255 -
  // ((127 * 255) >> 7) = 2. Modes 38 and 255 leave the destination as it is.
  const Case cases[] = {
      {0, 17, 200, 17},  {1, 200, 100, 255}, {28, 200, 100, 44}, {28, 100, 100, 0},  {3, 0, 200, 200},
      {3, 100, 200, 2},  {4, 255, 255, 254}, {11, 0, 0, 1},      {11, 255, 77, 255}, {11, 77, 255, 255},
      {12, 100, 100, 200}, {12, 200, 200, 110}, {14, 0, 128, 2}, {18, 255, 3, 255},  {19, 0, 250, 0},
      {29, 255, 255, 255}, {29, 128, 128, 128}, {38, 1, 2, 2},   {255, 9, 8, 8},
  };
  for (const Case& c : cases) EXPECT_EQ(c.Want, BlendGrey(c.s, c.d, c.Mode)) << int(c.Mode) << " " << c.s << " " << c.d;
  // Both ends of mode 16 at once. Source 0 squares the destination: 128 * 128 / 255 is 64.25, cut
  // to 64. Source 255 takes the square root: 0.7085 * 255 is 180.66, cut to 180.
  TVXRGB d{128, 128, 128};
  VXBlendPixel(TVXRGB{0, 0, 255}, d, 16);
  EXPECT_EQ((TVXRGB{64, 64, 180}), d);
  // Mode 31 takes red alone from the source; blue 10 and green 20 stay.
  TVXRGB e{10, 20, 30};
  VXBlendPixel(TVXRGB{1, 2, 3}, e, 31);
  EXPECT_EQ((TVXRGB{10, 20, 3}), e);
  // The table climbs along half a cosine from 0 to 128. Mode 29 adds two entries, so 128 + 128 has
  // to be limited to 255.
  const int32_t* t = VXCosineTable();
  EXPECT_EQ(0, t[0]);
  EXPECT_EQ(19, t[64]);
  EXPECT_EQ(64, t[128]);
  EXPECT_EQ(128, t[255]);
}

TEST(BlendTest, EveryModeMatchesNumpyModel) {
  if (!PyOracleAvailable()) GTEST_SKIP();
  // Modes 0 to 30 apply one formula to each channel separately; 31 to 33 copy a single channel.
  // The script prints all pixels of one channel, then the next channel, then the next mode, and
  // the lookup below relies on that order.
  const std::string script = R"(
import colorsys, numpy as np
v = np.arange(0, 256, 5, dtype=np.int64)
S, D = np.meshgrid(v, v, indexing='ij'); S = S.ravel(); D = D.ravel()
# coloured pixels: blue, green, red of source and destination
src = [S, 255 - S, (S * 7) % 256]
dst = [D, (D * 3) % 256, 255 - D]
T = np.round(64 - 64 * np.cos(np.arange(256) * np.pi / 255)).astype(np.int64)
def sdiv(a, b):
    b = np.where(b == 0, 1, b)
    return a // b
def ch(m, s, d):
    if m == 0: return s
    if m == 1: return np.minimum(255, d + s)
    if m == 2: return np.abs(d - s)
    if m == 3: return d // np.clip(s, 1, 255)
    if m == 4: return (s * d) >> 8
    if m == 5: return d | s
    if m == 6: return d & s
    if m == 7: return d ^ s
    if m == 8: return np.maximum(d, s)
    if m == 9: return np.minimum(d, s)
    if m == 10: return (d + s) >> 1
    if m == 11: return 255 - (((255 - d) * (255 - s)) >> 8)
    if m == 12: return 255 - np.abs(255 - s - d)
    if m == 13: return (s + d - ((s * d) >> 7)) & 255
    if m == 14: return np.where(d < 128, (s * d) >> 7, 255 - (((255 - d) * (255 - s)) >> 7))
    if m == 15: return np.where(s < 128, (s * d) >> 7, 255 - (((255 - s) * (255 - d)) >> 7))
    if m == 16:
        a = s / 255.0; b = d / 255.0
        r = np.where(a >= 0.5, np.sqrt(b) * (2 * a - 1) + 2 * b * (1 - a), b * b * (1 - 2 * a) + 2 * a * b)
        return np.trunc(r * 255).astype(np.int64)
    if m == 17:
        mm = (s * d) >> 8; c = 255 - (((255 - d) * (255 - s)) >> 8) - mm
        return mm + ((c * d) >> 8)
    if m == 18: return np.where(s == 255, 255, np.minimum(255, sdiv(d * 256, 255 - s)))
    if m == 19: return np.where(s == 0, 0, np.maximum(0, 255 - sdiv((255 - d) << 8, s)))
    if m == 20: return np.where(d == 255, 255, np.minimum(255, sdiv(s * 256, 255 - d)))
    if m == 21: return np.where(d == 0, 0, np.maximum(0, 255 - sdiv((255 - s) << 8, d)))
    if m == 22: return np.where(s + d < 256, np.where(s == 255, 255, np.minimum(255, sdiv(d * 128, 255 - s))),
                                np.maximum(0, 255 - sdiv((255 - s) << 7, d)))
    if m == 23: return np.where(s + d < 256, np.where(d == 255, 255, np.minimum(255, sdiv(s * 128, 255 - d))),
                                np.maximum(0, 255 - sdiv((255 - d) << 7, s)))
    if m == 24: return np.where(s == 255, 255, np.minimum(255, sdiv(d * d, 255 - s)))
    if m == 25: return np.where(d == 255, 255, np.minimum(255, sdiv(s * s, 255 - d)))
    if m == 26: return np.where(s == 0, 0, np.maximum(0, 255 - sdiv((255 - d) ** 2, s)))
    if m == 27: return np.where(d == 0, 0, np.maximum(0, 255 - sdiv((255 - s) ** 2, d)))
    if m == 28: return np.clip(d + s - 256, 0, 255)
    if m == 29: return np.minimum(255, T[s] + T[d])
    if m == 30: return np.clip(d + 2 * s - 256, 0, 255)
out = []
for m in range(31):
    for c in range(3):
        out.append(ch(m, src[c], dst[c]))
# single-channel modes: 31 red, 32 green, 33 blue
for m, keep in ((31, 2), (32, 1), (33, 0)):
    for c in range(3):
        out.append(src[c] if c == keep else dst[c])
print(' '.join(' '.join(map(str, a.tolist())) for a in out))
)";
  const auto want = ParseInts(RunPyOracle(script));
  // Values 0, 5, ... 255 are 52 steps for the source and 52 for the destination.
  const int n = 52 * 52;
  // Must stop the test: shorter output would make the lookups below read past the end.
  ASSERT_EQ(static_cast<size_t>(34 * 3 * n), want.size());
  for (int m = 0; m < 34; ++m) {
    int bad = 0;
    for (int i = 0; i < n; ++i) {
      // Source changes slowest, matching the flattened 'ij' grid of the script: i = 53 is s = 5, d
      // = 5.
      const int s = (i / 52) * 5, d = (i % 52) * 5;
      // These colour formulas must stay equal to src and dst in the script, in blue, green, red
      // order.
      const TVXRGB src{uint8_t(s), uint8_t(255 - s), uint8_t((s * 7) % 256)};
      // Built anew for each pixel and mode, because VXBlendPixel writes its result into it.
      TVXRGB dst{uint8_t(d), uint8_t((d * 3) % 256), uint8_t(255 - d)};
      VXBlendPixel(src, dst, static_cast<uint8_t>(m));
      const int got[3] = {dst.b, dst.g, dst.r};
      // The counter advances only on a mismatch, so each mode reports at most three. The failures
      // are not fatal, and the remaining modes are still checked.
      for (int c = 0; c < 3; ++c)
        if (got[c] != want[static_cast<size_t>((m * 3 + c) * n + i)] && bad++ < 3)
          ADD_FAILURE() << "mode " << m << " s " << s << " d " << d << " channel " << c << " got " << got[c]
                        << " want " << want[static_cast<size_t>((m * 3 + c) * n + i)];
    }
  }
}

// Modes 34 to 37 in the order of the script's inner loop: source hue; source saturation; source
// hue and saturation; source hue and lightness. What is not listed comes from the destination. The
// pairs include greys and black, where colorsys reports hue and saturation as 0.
TEST(BlendTest, HueSaturationLightnessModesMatchColorsys) {
  if (!PyOracleAvailable()) GTEST_SKIP();
  const std::string script = R"(
import colorsys
pairs = [((30, 200, 90), (220, 40, 128)), ((255, 0, 0), (10, 10, 10)), ((12, 250, 240), (128, 200, 64)),
         ((0, 0, 0), (255, 255, 255)), ((90, 60, 200), (100, 100, 100))]
out = []
for (sr, sg, sb), (dr, dg, db) in pairs:
    sh, sl, ss = colorsys.rgb_to_hls(sr / 255, sg / 255, sb / 255)
    dh, dl, ds = colorsys.rgb_to_hls(dr / 255, dg / 255, db / 255)
    for h, s, l in ((sh, ds, dl), (dh, ss, dl), (sh, ss, dl), (sh, ds, sl)):
        r, g, b = colorsys.hls_to_rgb(h, l, s)
        out += [min(255, max(0, round(x * 255))) for x in (r, g, b)]
print(' '.join(map(str, out)))
)";
  const auto want = ParseInts(RunPyOracle(script));
  // The same pairs in the same order as in the script, source red, green, blue and then
  // destination.
  const int pairs[5][6] = {{30, 200, 90, 220, 40, 128}, {255, 0, 0, 10, 10, 10}, {12, 250, 240, 128, 200, 64},
                           {0, 0, 0, 255, 255, 255},    {90, 60, 200, 100, 100, 100}};
  ASSERT_EQ(5u * 4 * 3, want.size());
  for (int p = 0; p < 5; ++p)
    for (int m = 0; m < 4; ++m) {
      // VXCreateRGB takes red first, unlike a braced TVXRGB, which starts with blue.
      TVXRGB d = VXCreateRGB(pairs[p][3], pairs[p][4], pairs[p][5]);
      VXBlendPixel(VXCreateRGB(pairs[p][0], pairs[p][1], pairs[p][2]), d, static_cast<uint8_t>(34 + m));
      // Three values per mode and four modes per pair: pair 1, mode 2 starts at (4 + 2) * 3 = 18.
      const size_t k = static_cast<size_t>((p * 4 + m) * 3);
      // One step of tolerance, since the model works in floating point and rounds only at the end.
      EXPECT_NEAR(want[k], d.r, 1) << p << " " << m;
      EXPECT_NEAR(want[k + 1], d.g, 1) << p << " " << m;
      EXPECT_NEAR(want[k + 2], d.b, 1) << p << " " << m;
    }
}

}  // namespace
