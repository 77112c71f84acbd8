// The selection mask: values and box, polygon fill against Pillow, moving,
// resizing, scaling for display.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "pyoracle.h"
#include "vxmask.h"

namespace {

// Exercises the selection mask: its pixels and bounding box, polygon filling, moving, resizing,
// scaling, masked copies and drawing. Most tests allocate a small mask, change it by pixels or
// polygons, then check both the pixels and the inclusive box X1, Y1, X2, Y2, which later copies
// use as their limits. Masks hold 1 or 8 bits a pixel, and several tests run the same steps on
// both. Polygon filling is also compared with Pillow, away from the outlines where the two rules
// differ, and that test skips itself without the Python oracle.
std::vector<TPoint> Pts(std::initializer_list<std::pair<int, int>> l) {
  std::vector<TPoint> v;
  for (auto [x, y] : l) v.push_back(TPoint{x, y});
  return v;
}

// Writes one line of 0s and 1s per row, top row first. Any non-zero value becomes 1, so masks of
// either depth give comparable text, but differing 8-bit levels are not told apart.
std::string MaskRows(const TVXMask& m) {
  std::string s;
  for (int y = 0; y < m.Height; ++y) {
    for (int x = 0; x < m.Width; ++x) s += m.GetPixel(x, y) ? '1' : '0';
    s += '\n';
  }
  return s;
}

}  // namespace

TEST(Mask, NewAndEmptiedMasksAreEmptyAndOutsideIsZero) {
  TVXMask m;
  EXPECT_TRUE(m.IsEmpty());
  m.AllocateBits(20, 10, 1);
  // Twenty pixels need 3 bytes, and the row is padded to 4.
  EXPECT_EQ(m.RowLength, 4);
  m.SetPixel(-1, 3, 1);
  // Column 20 still falls inside the padded row's 32 bits, so the write has to be refused by Width
  // and not by the row length.
  m.SetPixel(20, 3, 1);
  m.SetPixel(3, 10, 1);
  EXPECT_TRUE(m.IsEmpty());
  EXPECT_EQ(m.GetPixel(-1, 0), 0);
  m.SetPixel(5, 2, 1);
  // A 1-bit pixel is returned as its bit in place, with the leftmost pixel in the highest bit: 128
  // >> 5 = 4, not 1. Compare such pixels with zero, never with 1.
  EXPECT_EQ(m.GetPixel(5, 2), 128 >> 5);
  EXPECT_EQ(m.X1, 5);
  EXPECT_EQ(m.Y2, 2);
  m.Empty();
  EXPECT_TRUE(m.IsEmpty());
  EXPECT_EQ(m.GetPixel(5, 2), 0);
}

TEST(Mask, AllMaxFollowsFillsAndWrites) {
  for (int bpp : {1, 8}) {
    TVXMask m;
    // At 1 bit, 13 pixels leave 3 unused bits in the second byte, and pixel 12 is the last one
    // that counts.
    m.AllocateBits(13, 3, bpp);
    m.Fill(255);
    EXPECT_TRUE(m.AllMax);
    m.SetPixel(12, 2, bpp == 8 ? 255 : 1);
    EXPECT_TRUE(m.AllMax);
    m.SetPixel(12, 2, 0);
    EXPECT_FALSE(m.AllMax);
    m.UpdateAllMax();
    EXPECT_FALSE(m.AllMax);
    // Writing the missing maximum back is followed by UpdateAllMax, which looks at the pixels
    // again and can turn the flag back on.
    m.SetPixel(12, 2, 255);
    m.UpdateAllMax();
    EXPECT_TRUE(m.AllMax) << bpp;
    m.Empty();
    EXPECT_FALSE(m.AllMax);
  }
}

TEST(Mask, HorizontalLineOnOneBitSetsOnlyForValueOne) {
  TVXMask m;
  m.AllocateBits(40, 2, 1);
  // Both ends are included, so columns 3 to 30 give 28 pixels, the count returned. The arguments
  // are value, first column, row, last column.
  EXPECT_EQ(m.DrawHorizontalLine(1, 3, 1, 30), 28);
  EXPECT_EQ(m.GetPixel(2, 1), 0);
  EXPECT_NE(m.GetPixel(3, 1), 0);
  EXPECT_NE(m.GetPixel(30, 1), 0);
  EXPECT_EQ(m.GetPixel(31, 1), 0);
  m.DrawHorizontalLine(255, 0, 1, 39);  // any value but 1 clears
  EXPECT_EQ(m.GetPixel(10, 1), 0);
  EXPECT_EQ(m.DrawHorizontalLine(1, 5, 7, 9), 0);  // a row outside writes nothing
  // A first column behind the last one draws nothing; the ends are not swapped.
  EXPECT_EQ(m.DrawHorizontalLine(1, 9, 0, 5), 0);
}

TEST(Mask, RectanglePolygonSetsHalfOpenArea) {
  TVXMask m;
  m.AllocateBits(16, 8, 1);
  // The right and bottom edges are left out, so corners at 10 and 5 fill columns 0 to 9 and rows 0
  // to 4. The box is inclusive and therefore ends at 9 and 4.
  auto p = Pts({{0, 0}, {10, 0}, {10, 5}, {0, 5}});
  m.DrawPolygons(1, p.data(), 4);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) EXPECT_EQ(m.GetPixel(x, y) != 0, x < 10 && y < 5) << x << "," << y;
  EXPECT_EQ(m.X1, 0);
  EXPECT_EQ(m.Y1, 0);
  EXPECT_EQ(m.X2, 9);
  EXPECT_EQ(m.Y2, 4);
}

TEST(Mask, DegeneratePolygonSetsNothingAndKeepsBox) {
  TVXMask m;
  m.AllocateBits(16, 8, 8);
  // All three points lie on one diagonal, so the polygon has no area.
  auto line = Pts({{1, 1}, {5, 5}, {9, 9}});
  m.DrawPolygon(255, line.data(), 3);
  EXPECT_TRUE(m.IsEmpty());
  EXPECT_EQ(MaskRows(m).find('1'), std::string::npos);
  // A second, empty polygon does not wipe the box of the first one.
  auto rect = Pts({{2, 2}, {4, 2}, {4, 4}, {2, 4}});
  m.DrawPolygon(255, rect.data(), 4);
  m.DrawPolygon(255, line.data(), 3);
  EXPECT_FALSE(m.IsEmpty());
  EXPECT_EQ(m.X1, 2);
  EXPECT_EQ(m.X2, 3);
}

// Pillow fills a polygon with its outline included and samples edges at other
// sub-pixel positions; our fill leaves out the right and bottom edges. So the two
// must agree on every pixel that is not next to Pillow's outline.
TEST(Mask, PolygonFillAgreesWithPillow) {
  if (!PyOracleAvailable()) GTEST_SKIP() << "no /usr/bin/python3";
  const int W = 64, H = 48;
  const std::vector<std::vector<TPoint>> polygons = {
      Pts({{3, 2}, {50, 9}, {12, 40}}),
      Pts({{5, 5}, {58, 5}, {58, 40}, {32, 20}, {5, 40}}),               // concave
      Pts({{32, 2}, {44, 44}, {6, 16}, {58, 16}, {20, 44}}),             // self-intersecting star
      Pts({{-20, -10}, {40, 10}, {70, 60}, {10, 30}}),                   // reaching past every edge
      Pts({{10, 10}, {30, 11}, {31, 30}, {12, 29}, {20, 20}, {9, 22}}),
  };
  // Each input line is one polygon as X Y pairs. For each the script prints the fill flags and
  // then the flags of the outline alone, W * H of each, which is 6144 numbers per polygon.
  std::string script =
      "import sys\nfrom PIL import Image, ImageDraw\nimport numpy as np\n"
      "polys = [l for l in open(sys.argv[1]).read().split('\\n') if l]\n"
      "for l in polys:\n"
      "  v = list(map(int, l.split()))\n"
      "  pts = [(v[i], v[i+1]) for i in range(0, len(v), 2)]\n"
      "  a = Image.new('L', (" + std::to_string(W) + ", " + std::to_string(H) + "), 0)\n"
      "  ImageDraw.Draw(a).polygon(pts, fill=255)\n"
      "  b = Image.new('L', a.size, 0)\n"
      "  ImageDraw.Draw(b).line(pts + [pts[0]], fill=255)\n"
      "  fa = (np.array(a) > 0).astype(int); ob = (np.array(b) > 0).astype(int)\n"
      "  print(' '.join(map(str, fa.flatten())), ' '.join(map(str, ob.flatten())))\n";
  std::string input;
  for (const auto& p : polygons) {
    for (const TPoint& q : p) input += std::to_string(q.X) + " " + std::to_string(q.Y) + " ";
    input += "\n";
  }
  const std::vector<long> v = ParseInts(RunPyOracle(script, input));
  ASSERT_EQ(v.size(), polygons.size() * 2 * W * H);
  for (size_t k = 0; k < polygons.size(); ++k) {
    TVXMask m;
    m.AllocateBits(W, H, 1);
    m.DrawPolygons(1, polygons[k].data(), static_cast<int32_t>(polygons[k].size()));
    const long* fill = v.data() + k * 2 * W * H;
    const long* outline = fill + W * H;
    // Looks at the pixel and its eight neighbours, cut off at the picture's borders so that the
    // outline array is not read outside its range.
    auto nearEdge = [&](int x, int y) {
      for (int j = std::max(y - 1, 0); j <= std::min(y + 1, H - 1); ++j)
        for (int i = std::max(x - 1, 0); i <= std::min(x + 1, W - 1); ++i)
          if (outline[j * W + i]) return true;
      return false;
    };
    int inside = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const bool ours = m.GetPixel(x, y) != 0, pil = fill[y * W + x] != 0;
        if (pil && !nearEdge(x, y)) ++inside;
        if (ours != pil) {
          EXPECT_TRUE(nearEdge(x, y)) << "polygon " << k << " differs at " << x << "," << y;
        }
      }
    // Guards against an empty comparison: without enough filled pixels away from the outline,
    // every difference could be excused as an edge.
    EXPECT_GT(inside, 50) << k;
  }
}

TEST(Mask, PolygonsSeparatedByMarkerAreFilledEach) {
  TVXMask m;
  m.AllocateBits(20, 10, 1);
  // The marker is an ordinary point whose X is VXPolygonSeparator. It stands between polygons, and
  // the last one needs none after it.
  auto p = Pts({{0, 0}, {4, 0}, {4, 4}, {0, 4}, {VXPolygonSeparator, 0},
                {10, 5}, {14, 5}, {14, 9}, {10, 9}});
  m.DrawPolygons(1, p.data(), static_cast<int32_t>(p.size()));
  EXPECT_NE(m.GetPixel(1, 1), 0);
  EXPECT_NE(m.GetPixel(12, 7), 0);
  EXPECT_EQ(m.GetPixel(7, 7), 0);
  EXPECT_FALSE(m.AllMax);
}

TEST(Mask, TranslateLimitsOrCutsTheMove) {
  for (int bpp : {1, 8}) {
    TVXMask m;
    m.AllocateBits(30, 10, bpp);
    auto p = Pts({{25, 2}, {30, 2}, {30, 6}, {25, 6}});
    m.DrawPolygons(bpp == 1 ? 1 : 255, p.data(), 4);
    const std::string before = MaskRows(m);
    // Translate takes the offsets by reference and writes back the move it really made. The shape
    // already touches the right edge, so without cutting a move of 100 is reduced to 0.
    int dx = 100, dy = 0;
    m.Translate(dx, dy, false);
    EXPECT_EQ(dx, 0);
    EXPECT_EQ(MaskRows(m), before);

    // The shape fills columns 25 to 29 and rows 2 to 5, so it lands on columns 5 to 9 and rows 4
    // to 7. Twenty is no multiple of 8, so at 1 bit the pixels also change their place within a
    // byte.
    dx = -20;
    dy = 2;
    m.Translate(dx, dy, false);
    EXPECT_EQ(dx, -20);
    EXPECT_NE(m.GetPixel(5, 4), 0);
    EXPECT_NE(m.GetPixel(9, 7), 0);
    EXPECT_EQ(m.GetPixel(25, 2), 0);
    EXPECT_EQ(m.X1, 5);
    EXPECT_EQ(m.Y1, 4);

    dx = -7;
    dy = 0;
    m.Translate(dx, dy, true);  // two columns fall off the left edge
    EXPECT_EQ(dx, -7);
    EXPECT_NE(m.GetPixel(0, 4), 0);
    EXPECT_NE(m.GetPixel(2, 7), 0);
    EXPECT_EQ(m.GetPixel(3, 4), 0);
    // The box is cut together with the pixels: 5 - 7 = -2 becomes 0, and 9 - 7 = 2 stays.
    EXPECT_EQ(m.X1, 0);
    EXPECT_EQ(m.X2, 2);
  }
}

TEST(Mask, ResizeKeepsTopLeftAndClearsNewArea) {
  TVXMask m;
  m.AllocateBits(10, 4, 1);
  m.Fill(255);
  m.SyncRect();
  m.Resize(20, 6);
  EXPECT_NE(m.GetPixel(9, 3), 0);
  // Column 10 shares a byte with columns 8 and 9, so the new area has to be cleared by bits, not
  // only by whole bytes.
  EXPECT_EQ(m.GetPixel(10, 0), 0);
  EXPECT_EQ(m.GetPixel(0, 4), 0);
  m.Resize(5, 2);
  // Shrinking also pulls the box in, to the last column and row that remain.
  EXPECT_EQ(m.X2, 4);
  EXPECT_EQ(m.Y2, 1);
  EXPECT_NE(m.GetPixel(4, 1), 0);
}

TEST(Mask, StretchBitsScalesTheBoxByNearestNeighbour) {
  TVXMask m;
  m.AllocateBits(4, 2, 8);
  m.SetPixel(1, 0, 200);
  m.SetPixel(3, 1, 9);
  // The non-zero start value shows that the call writes zeros where nothing is selected, even
  // outside the scaled box, as at (0, 3).
  std::vector<uint8_t> dst(8 * 4, 0xEE);  // 8 x 4, row length 8
  VXStretchBits(8, dst.data(), 8, 4, 0, 0, 4, 2, m.GetBits(), 4, 2, m.X1, m.Y1, m.X2, m.Y2);
  // The destination is stored bottom row first, so picture row 0 starts at byte 24. At twice the
  // size, source pixel (1, 0) covers columns 2 to 3 and rows 0 to 1.
  auto at = [&](int x, int y) { return dst[static_cast<size_t>((3 - y) * 8 + x)]; };
  EXPECT_EQ(at(2, 0), 200);
  EXPECT_EQ(at(3, 1), 200);
  EXPECT_EQ(at(4, 1), 0);
  EXPECT_EQ(at(6, 2), 9);
  EXPECT_EQ(at(7, 3), 9);
  EXPECT_EQ(at(0, 3), 0);
}

#include "vxbitmap.h"

TEST(MaskCopy, EightBitMaskBlendsAndOneBitMaskCopies) {
  TVXBitmap src(4, 1, vx8g), dst(4, 1, vx8g);
  src.Fill(255);
  dst.Fill(0);
  TVXMask m;
  m.AllocateBits(4, 1, 8);
  m.SetPixel(0, 0, 255);
  m.SetPixel(1, 0, 128);
  m.SetPixel(3, 0, 1);
  m.CopyBitmap(&dst, &src, false, false, false);
  // The mask value is a weight out of 256 with the fraction dropped: 255 * 255 / 256 gives 254,
  // 255 * 128 / 256 gives 127, and weight 1 gives 0. Even a full 8-bit mask therefore loses one
  // level here.
  EXPECT_EQ(dst.GetPixel8(0, 0), 254);
  EXPECT_EQ(dst.GetPixel8(1, 0), 127);
  EXPECT_EQ(dst.GetPixel8(2, 0), 0);
  EXPECT_EQ(dst.GetPixel8(3, 0), 0);

  TVXBitmap s48(3, 2, vxRGB48), d48(3, 2, vxRGB48);
  s48.SetPixel48(2, 1, TVXRGB48{1, 2, 3});
  TVXMask one;
  one.AllocateBits(3, 2, 1);
  one.SetPixel(2, 1, 1);
  one.CopyBitmap(&d48, &s48, false, false, false);
  // Such small values would not survive the 8-bit weighting, so equality shows a plain copy.
  EXPECT_EQ(d48.GetPixel48(2, 1), (TVXRGB48{1, 2, 3}));
}

TEST(MaskCopy, OffsetsAndBoxesPastEitherBitmapStayInside) {
  // The processing component's case: the source holds only the box region.
  TVXBitmap image(20, 10, vx24RGB), region(4, 3, vx24RGB);
  image.Fill(0);
  region.Fill(0xFFFFFF);
  TVXMask m;
  m.AllocateBits(20, 10, 1);
  m.Fill(255);
  // The box is set by hand while every bit stays set, so the box alone limits the copy: (14, 6) is
  // selected but must stay black.
  m.X1 = 15;
  m.Y1 = 6;
  m.X2 = 19;  // one column and one row wider than the region
  m.Y2 = 9;
  // With these flags the region's pixel (0, 0) goes to the box corner (15, 6). Its last pixel (3,
  // 2) reaches (18, 8), and (19, 9) has no source pixel and stays untouched.
  m.CopyBitmap(&image, &region, false, true, true);
  EXPECT_EQ(image.GetPixelRGB(15, 6), (TVXRGB{255, 255, 255}));
  EXPECT_EQ(image.GetPixelRGB(18, 8), (TVXRGB{255, 255, 255}));
  EXPECT_EQ(image.GetPixelRGB(19, 9), (TVXRGB{0, 0, 0}));
  EXPECT_EQ(image.GetPixelRGB(14, 6), (TVXRGB{0, 0, 0}));
  EXPECT_EQ(image.GetAlpha(15, 6), 255);
  // The copy leaves alpha 255 on copied pixels, but not on the whole image.
  EXPECT_FALSE(image.GetAlphaChannel()->GetAllMax());

  // A mask larger than the destination writes nothing past it (ASan watches).
  TVXBitmap tiny(3, 3, vx8g), big(50, 50, vx8g);
  big.Fill(9);
  TVXMask wide;
  wide.AllocateBits(50, 50, 8);
  wide.Fill(255);
  wide.SyncRect();
  wide.CopyBitmap(&tiny, &big, true, false, true);
  EXPECT_EQ(tiny.GetPixel8(2, 2), 8);  // 9 through 255 of 256
}

TEST(MaskCopy, AlphaTakesTheSmallerOfMaskAndSourceAlpha) {
  TVXBitmap src(3, 1, vx8g), dst(3, 1, vx8g);
  src.SetAlpha(0, 0, 100);
  src.SetAlpha(1, 0, 200);
  TVXMask m;
  m.AllocateBits(3, 1, 8);
  m.SetPixel(0, 0, 150);
  m.SetPixel(1, 0, 150);
  m.SetPixel(2, 0, 0);
  m.X2 = 2;  // the box covers the cleared pixel too
  m.CopyAlpha(&dst, &src, false, false);
  // The smaller value wins each time: 100 against 150 gives 100, and 200 against 150 gives 150.
  EXPECT_EQ(dst.GetAlpha(0, 0), 100);
  EXPECT_EQ(dst.GetAlpha(1, 0), 150);
  EXPECT_EQ(dst.GetAlpha(2, 0), 0);
}

#include "graphics.h"

namespace {

std::unique_ptr<TBitmap> White24(int w, int h) {
  auto b = std::make_unique<TBitmap>();
  b->SetPixelFormat(TPixelFormat::pf24bit);
  b->SetSize(w, h);
  // Only the pixel bytes are set to white; any padding at the end of a row is left alone.
  for (int y = 0; y < h; ++y) std::memset(b->ScanLine(y), 255, static_cast<size_t>(w) * 3);
  return b;
}

// Pixels are stored blue, green, red, so blue is the first of three bytes and red is found at
// offset 2.
int Blue(TBitmap& b, int x, int y) { return b.ScanLine(y)[3 * x]; }

}  // namespace

TEST(MaskDraw, InvertOutlineAndOutsidePattern) {
  TVXMask m;
  m.AllocateBits(20, 20, 1);
  auto sq = Pts({{5, 5}, {15, 5}, {15, 15}, {5, 15}});
  m.DrawPolygons(1, sq.data(), 4);

  auto inv = White24(20, 20);
  m.Draw(inv->GetCanvas(), 0, 0, 20, 20, 0, 0, 20, 20);
  // Drawing inverts the selected pixels, so white turns to 0. The square ends before 15, which
  // leaves (15, 15) white.
  EXPECT_EQ(Blue(*inv, 5, 5), 0);
  EXPECT_EQ(Blue(*inv, 14, 14), 0);
  EXPECT_EQ(Blue(*inv, 15, 15), 255);
  EXPECT_EQ(Blue(*inv, 4, 10), 255);

  auto line = White24(20, 20);
  m.DrawOutline(line->GetCanvas(), 0, 0, 20, 20, 0, 0, 20, 20, 0, 0x0000FF, 0xFF0000);
  int drawn = 0;
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) {
      const bool border = x >= 5 && x < 15 && y >= 5 && y < 15 && (x == 5 || x == 14 || y == 5 || y == 14);
      // Red pixels have blue 0 and blue pixels have red 0, so testing these two channels finds
      // both outline colours on white.
      const bool painted = Blue(*line, x, y) != 255 || line->ScanLine(y)[3 * x + 2] != 255;
      EXPECT_EQ(painted, border) << x << "," << y;
      drawn += painted;
    }
  // The border of a 10 by 10 square has 4 * 10 - 4 = 36 pixels, corners counted once.
  EXPECT_EQ(drawn, 36);
  // (5 + 5 + 0) mod 8 = 2 < 4: colour B (blue); (5 + 9) mod 8 = 6: colour A (red).
  EXPECT_EQ(Blue(*line, 5, 5), 255);
  EXPECT_EQ(line->ScanLine(5)[3 * 5 + 2], 0);
  EXPECT_EQ(line->ScanLine(9)[3 * 5 + 2], 255);

  auto veil = White24(20, 20);
  m.DrawOutsidePattern(veil.get(), 0, 0, 20, 20, 0, 0, 20, 20);
  EXPECT_EQ(Blue(*veil, 0, 0), 97);
  EXPECT_EQ(Blue(*veil, 1, 0), 255);
  EXPECT_EQ(Blue(*veil, 6, 6), 255);  // inside the selection
  m.DrawOutsidePattern(veil.get(), -7, -3, 40, 40, 0, 0, 20, 20);  // clipped to the bitmap
}

TEST(Mask, PolygonWithFarAwayVerticesIsFilledWithoutStepping) {
  TVXMask m;
  m.AllocateBits(50, 50, 1);
  const int32_t lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
  // The sides are 2^32 - 1 long, more than a 32-bit signed difference can hold, and walking them
  // row by row would take billions of steps.
  auto p = Pts({{lo, lo}, {hi, lo}, {hi, hi}, {lo, hi}});
  m.DrawPolygons(1, p.data(), 4);
  m.UpdateAllMax();
  EXPECT_TRUE(m.AllMax);
  EXPECT_EQ(m.X1, 0);
  EXPECT_EQ(m.Y2, 49);
  // A slanted edge entering from far above lands where stepping would have put it.
  TVXMask a, b;
  a.AllocateBits(60, 40, 1);
  b.AllocateBits(60, 40, 1);
  auto far = Pts({{-3000, -7001}, {55, 39}, {0, 39}});
  a.DrawPolygon(1, far.data(), 3);
  TVXMask big;  // the same polygon drawn with every line inside the mask
  big.AllocateBits(3100, 7100, 1);
  // Every vertex is moved by (3000, 7001), so (-3000, -7001) becomes the origin and (55, 39)
  // becomes (3055, 7040). The comparison below applies the same offset to each pixel.
  auto shifted = Pts({{0, 0}, {3055, 7040}, {3000, 7040}});
  big.DrawPolygon(1, shifted.data(), 3);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 60; ++x) ASSERT_EQ(a.GetPixel(x, y) != 0, big.GetPixel(x + 3000, y + 7001) != 0) << x << "," << y;
}
