// Copying the pixels of a DIB-section bitmap into a buffer.
#include <gtest/gtest.h>

#include "vxbitmap.h"
#include "vxdibbitmap.h"

namespace {

TEST(BitmapOrient, CopyFromDibbitmap) {
  TVXDibbitmap dib;
  ASSERT_TRUE(dib.AllocateBits(4, 2, 24));
  dib.Scanline(1)[3 * 3 + 2] = 200;
  TVXBitmap b;
  b.CopyFromDibbitmap(&dib);
  EXPECT_EQ(b.GetPixelFormat(), vx24RGB);
  EXPECT_EQ(b.GetPixel24(3, 1), VXCreateRGB(200, 0, 0));
  TVXDibbitmap empty;
  b.CopyFromDibbitmap(&empty);
  EXPECT_EQ(b.GetWidth(), 4);
  b.CopyFromDibbitmap(nullptr);
  EXPECT_EQ(b.GetWidth(), 4);
}

}  // namespace
