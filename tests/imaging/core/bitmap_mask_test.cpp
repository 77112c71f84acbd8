// Exchange between the image buffer and selection masks.
#include <gtest/gtest.h>

#include "vxbitmap.h"
#include "vxmask.h"

namespace {

TEST(BitmapMask, EightBitMaskBecomesAlphaValues) {
  TVXMask m;
  m.AllocateBits(5, 3, 8);
  m.Fill(255);
  m.SetPixel(4, 2, 0);
  // The flag is recomputed after the single pixel is cleared, because the copied alpha channel is
  // expected to report that it is not all 255.
  m.UpdateAllMax();
  TVXBitmap b(5, 3, vx24RGB);
  b.GetAlphaChannel()->CopyFromMask(&m);
  EXPECT_EQ(b.GetAlpha(4, 2), 0);
  EXPECT_EQ(b.GetAlpha(0, 0), 255);
  EXPECT_FALSE(b.GetAlphaChannel()->GetAllMax());
  // A null mask means no masking: the channel goes back to 255 and its flag is set again.
  b.GetAlphaChannel()->CopyFromMask(nullptr);
  EXPECT_EQ(b.GetAlpha(4, 2), 255);
  EXPECT_TRUE(b.GetAlphaChannel()->GetAllMax());
}

TEST(BitmapMask, OneBitMaskKeepsAnAlphaChannelEightBit) {
  TVXMask m;
  m.AllocateBits(9, 2, 1);
  // Pixel 8 is the first bit of the row's second byte, so the test crosses a byte border.
  m.SetPixel(8, 1, 1);
  TVXBitmap b(9, 2, vx24RGB);
  b.GetAlphaChannel()->CopyFromMask(&m);
  EXPECT_EQ(b.GetAlphaChannel()->GetPixelFormat(), vx8g);
  EXPECT_EQ(b.GetAlpha(8, 1), 255);
  EXPECT_EQ(b.GetAlpha(7, 1), 0);
  TVXBitmap plain;
  // A plain buffer takes over the mask's one-bit format, while an alpha channel widens the bits to
  // 0 and 255.
  plain.CopyFromMask(&m);
  EXPECT_EQ(plain.GetPixelFormat(), vx1g);
  EXPECT_EQ(plain.GetPixelRGB(8, 1).r, 255);
}

TEST(BitmapMask, BuffersBecomeMasks) {
  TVXBitmap a(6, 4, vx8g);
  a.Fill(255);
  a.SetPixel8(2, 3, 17);
  a.UpdateAllMax();
  TVXMask m;
  a.CopyToMask(&m);
  EXPECT_EQ(m.BitsPerPixel, 8);
  EXPECT_EQ(m.GetPixel(2, 3), 17);
  EXPECT_EQ(m.GetPixel(0, 0), 255);
  EXPECT_FALSE(m.AllMax);

  TVXBitmap bits(6, 4, vx1g);
  // FillRect corners are inclusive, so this sets exactly one pixel.
  bits.FillRect(1, 1, 1, 1, 1);
  bits.CopyToMask(&m);
  EXPECT_EQ(m.BitsPerPixel, 1);
  EXPECT_NE(m.GetPixel(1, 1), 0);
  EXPECT_EQ(m.GetPixel(2, 1), 0);

  TVXBitmap rgb(2, 1, vx24RGB);
  rgb.Fill(0xFFFFFF);
  rgb.CopyToMask(&m);
  EXPECT_EQ(m.GetPixel(1, 0), 255);
}

}  // namespace
