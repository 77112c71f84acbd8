// The soft drop shadow through the alpha channel.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "vxbitmap.h"
#include "vxhisto.h"
#include "vxprocfx.h"

TEST(Shadow, IntensityScalesTheShadowOnlyAlpha) {
  for (int intensity : {100, 0}) {
    TVXBitmap b(24, 24, vx24RGB);
    b.Fill(0xFFFFFF);
    TVXBitmap* a = b.GetAlphaChannel();
    a->Fill(0);
    for (int y = 8; y < 16; ++y)
      for (int x = 8; x < 16; ++x) b.SetAlpha(x, y, 255);
    // The reference is blurred from the alpha channel before VXSoftShadow changes it. It uses the
    // same radius of 2, and the shadow offset is 0, so each blurred value is the expected shadow
    // at the same position.
    TVXBitmap blurred(24, 24, vx8g);
    blurred.AssignImage(a);
    VXGaussianBlur(&blurred, nullptr, {}, 2);
    VXSoftShadow(&b, 0, 0, nullptr, {}, 0x102030, false, intensity, 2);
    int shadowOnly = 0;
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < 24; ++x) {
        const bool inside = x >= 8 && x < 16 && y >= 8 && y < 16;
        const int s = blurred.GetPixel8(x, y);
        if (inside) {
          EXPECT_EQ(b.GetAlpha(x, y), 255);
          EXPECT_EQ(b.GetPixelRGB(x, y), (TVXRGB{255, 255, 255}));
        } else if (s > 0) {
          ++shadowOnly;
          // Intensity 0 still leaves a third of the shadow: a blurred value of 30 gives 10.
          EXPECT_EQ(b.GetAlpha(x, y), intensity == 100 ? s : s / 3) << x << "," << y;
          // TVXRGB lists blue first, so colour 0x102030 becomes 0x30, 0x20, 0x10.
          EXPECT_EQ(b.GetPixelRGB(x, y), (TVXRGB{0x30, 0x20, 0x10}));
        } else {
          EXPECT_EQ(b.GetAlpha(x, y), 0);
        }
      }
    // Guards against passing with hardly any shadow pixels to check.
    EXPECT_GT(shadowOnly, 40);
  }
}

TEST(Shadow, EnlargeAndRectangleMargins) {
  TVXBitmap b(10, 8, vx24RGB);
  b.GetAlphaChannel();
  // Height grows by the same 13 as width, although its offset is -2 and not 3.
  VXSoftShadow(&b, 3, -2, nullptr, {}, 0, true, 50, 1.5);
  EXPECT_EQ(b.GetWidth(), 10 + 13);  // 2 * 3 + Trunc(1.5 * 5)
  EXPECT_EQ(b.GetHeight(), 8 + 13);
  EXPECT_EQ(b.GetAlpha(0, 0), 0);

  TVXBitmap c(40, 40, vx24RGB);
  c.GetAlphaChannel()->Fill(0);
  for (int y = 15; y < 25; ++y)
    for (int x = 15; x < 25; ++x) c.SetAlpha(x, y, 255);
  // The expected margin is 2 * 2 + 2 * 5 = 14; the last call gives 0 + 1 * 5 = 5.
  EXPECT_EQ(VXSoftShadowRect(&c, 2, 2, 0, 100, 0, 15, 15, 24, 24), 14);  // radius 0 counts as 2
  EXPECT_GT(c.GetAlpha(26, 26), 0);
  EXPECT_EQ(c.GetAlpha(2, 2), 0);
  EXPECT_EQ(VXSoftShadowRect(&c, 0, 0, 1, 100, 0, 15, 15, 24, 24), 5);
}
