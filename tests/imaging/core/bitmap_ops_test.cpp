// Buffer operations: rectangle copies and fills, width/height changes, canvas resize.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "vxbitmap.h"

namespace {

// A vx8g image whose pixel (x, y) holds 10 * y + x + 1.
std::unique_ptr<TVXBitmap> Numbered(int w, int h) {
  // Values start at 1, so a 0 in a result marks a pixel that was cleared or never written. They
  // stay distinct up to a width of 10 and must not pass 255.
  auto b = std::make_unique<TVXBitmap>(w, h, vx8g);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b->SetPixel8(x, y, static_cast<uint8_t>(10 * y + x + 1));
  return b;
}

std::string Row(TVXBitmap& b, int y) {
  std::string s;
  for (int x = 0; x < b.GetWidth(); ++x) s += std::to_string(b.GetPixel8(x, y)) + (x + 1 < b.GetWidth() ? " " : "");
  return s;
}

TEST(BitmapOps, CopyRectToClipsNegativeDestinations) {
  auto srcp = Numbered(6, 2);
  TVXBitmap& src = *srcp;
  TVXBitmap dst(6, 2, vx8g);
  // Two of the four columns fall left of the target and are cut from the source as well: copying
  // starts at source x = 2, so 3 and 4 land at x = 0.
  src.CopyRectTo(&dst, 0, 0, -2, 0, 4, 1);
  EXPECT_EQ(Row(dst, 0), "3 4 0 0 0 0");
  TVXBitmap dst2(3, 3, vx8g);
  // The 10 x 10 request shrinks to what the source still has from (4, 1): two pixels of one row,
  // 15 and 16.
  src.CopyRectTo(&dst2, 4, 1, 1, 1, 10, 10);
  EXPECT_EQ(Row(dst2, 1), "0 15 16");
  EXPECT_EQ(Row(dst2, 2), "0 0 0");
}

TEST(BitmapOps, CopyRectToFormats) {
  TVXBitmap a(3, 1, vx32RGB), b(3, 1, vx32RGB);
  a.SetPixel32(1, 0, 0xAABBCCDD);
  a.CopyRectTo(&b, 0, 0, 0, 0, 3, 1);
  EXPECT_EQ(b.GetPixel32(1, 0), 0xAABBCCDDu);

  TVXBitmap g(3, 1, vx8g), c(3, 1, vx24RGB);
  g.Fill(7);
  g.CopyRectTo(&c, 0, 0, 0, 0, 3, 1);
  EXPECT_TRUE(c.IsAllZero());  // unlike formats copy nothing

  TVXBitmap bits(20, 1, vx1g), bits2(20, 1, vx1g), rgb(20, 1, vx24RGB);
  bits.FillRect(3, 0, 5, 0, 1);
  // Bits 3 to 5 go to 10 to 12, from one byte into another at a different bit offset.
  bits.CopyRectTo(&bits2, 3, 0, 10, 0, 3, 1);
  // One-bit pixels are the exception to the rule above: they are expanded into a 24-bit target.
  bits.CopyRectTo(&rgb, 0, 0, 0, 0, 20, 1);
  for (int x = 0; x < 20; ++x) {
    EXPECT_EQ(bits2.GetPixelRGB(x, 0).r != 0, x >= 10 && x <= 12) << x;
    EXPECT_EQ(rgb.GetPixel24(x, 0).g != 0, x >= 3 && x <= 5) << x;
  }
}

TEST(BitmapOps, FillRectClipsAndConvertsColours) {
  auto bp = Numbered(4, 3);
  TVXBitmap& b = *bp;
  // Clipping leaves columns 0 to 1 and rows 1 to 2.
  b.FillRect(-5, 1, 1, 99, 0);
  EXPECT_EQ(Row(b, 0), "1 2 3 4");
  EXPECT_EQ(Row(b, 2), "0 0 23 24");
  b.FillRect(3, 0, 2, 2, 9);  // X1 > X2
  b.FillRect(0, 2, 3, 1, 9);  // Y2 < Y1
  EXPECT_EQ(Row(b, 0), "1 2 3 4");
  TVXBitmap c(2, 1, vx32RGB);
  c.Scanline(0)[3] = 5;
  c.FillRect(0, 0, 1, 0, 0x0000FF);
  // The colour's low byte is red, which lies third in the pixel's bytes, hence 0x00FF0000. The
  // fourth byte, 5, is not touched by the fill.
  EXPECT_EQ(c.GetPixel32(0, 0), 0x05FF0000u);
}

TEST(BitmapOps, WidthAndHeightKeepTheTopLeftContent) {
  auto bp = Numbered(4, 3);
  TVXBitmap& b = *bp;
  b.SetAlpha(3, 2, 50);
  b.SetWidth(2);
  b.SetHeight(2);
  EXPECT_EQ(Row(b, 1), "11 12");
  b.SetWidth(3);
  // The regained column is zero; the 3 that stood there was lost when the width went to 2.
  EXPECT_EQ(Row(b, 0), "1 2 0");
  EXPECT_EQ(b.GetAlphaChannel()->GetWidth(), 3);
  EXPECT_EQ(b.GetAlphaChannel()->GetHeight(), 2);
  TVXBitmap e;
  e.SetWidth(5);
  EXPECT_EQ(e.GetWidth(), 5);
  EXPECT_TRUE(e.IsEmpty());
}

TEST(BitmapOps, ResizePlacesTheContentByAlignment) {
  struct Case {
    int newW, hAlign;
    std::string row;
  };
  const Case cases[] = {
      {6, 0, "1 2 3 4 255 255"}, {6, 1, "255 1 2 3 4 255"}, {6, 2, "255 255 1 2 3 4"},
      {2, 0, "1 2"},             {2, 1, "2 3"},             {2, 2, "3 4"},
  };
  for (const auto& c : cases) {
    auto bp = Numbered(4, 2);
  TVXBitmap& b = *bp;
    // Alignment 1 centres: growing from 4 to 6 shifts the content by (6 - 4) / 2 = 1, and
    // shrinking to 2 drops one column on each side, leaving 2 3.
    b.Resize(c.newW, 2, 0xFFFFFF, 0, c.hAlign, 0);
    EXPECT_EQ(Row(b, 0), c.row) << c.newW << " " << c.hAlign;
  }
  auto vp = Numbered(2, 2);
  TVXBitmap& v = *vp;
  v.Resize(2, 4, 0, 0, 0, 1);
  EXPECT_EQ(Row(v, 0), "0 0");
  EXPECT_EQ(Row(v, 1), "1 2");
  EXPECT_EQ(Row(v, 2), "11 12");
}

TEST(BitmapOps, ResizeFillsTheNewAlphaArea) {
  TVXBitmap b(2, 2, vx24RGB);
  b.Fill(0x00FF00);
  // Asking for the channel creates it filled with 255, so the 0 expected in the new columns can
  // only come from the resize.
  b.GetAlphaChannel();
  b.Resize(4, 2, 0x0000FF, 0, 0, 0);
  EXPECT_EQ(b.GetAlpha(1, 1), 255);
  EXPECT_EQ(b.GetAlpha(2, 1), 0);
  EXPECT_EQ(b.GetAlpha(3, 0), 0);
  EXPECT_EQ(b.GetPixel24(3, 0), VXCreateRGB(255, 0, 0));
  // A colour background becomes the grey of that colour in a grey buffer.
  TVXBitmap g(1, 1, vx8g);
  g.Resize(2, 1, 0xFFFFFF, 255, 0, 0);
  EXPECT_EQ(g.GetPixel8(1, 0), 255);
  g.Resize(3, 1, 0x0000FF, 255, 0, 0);
  EXPECT_EQ(g.GetPixel8(2, 0), 53);
  TVXBitmap w(1, 1, vx16g);
  w.Resize(2, 1, 0xFFFFFF, 255, 0, 0);
  // White fills the full range of the format, so a 16-bit buffer gets 65535 and not 255.
  EXPECT_EQ(w.GetPixel16(1, 0), 65535);
}

TEST(BitmapOps, MoveRegionHandlesOverlap) {
  auto bp = Numbered(5, 1);
  TVXBitmap& b = *bp;
  // Columns 0 to 2 move one to the right and the vacated column gets 0. Source and target overlap,
  // so a plain left-to-right copy would smear the first value into 0 1 1 1 5.
  b.MoveRegion(0, 0, 2, 0, 1, 0, 0);
  EXPECT_EQ(Row(b, 0), "0 1 2 3 5");
}

}  // namespace
