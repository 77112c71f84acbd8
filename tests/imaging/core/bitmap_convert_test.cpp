// Pixel-format conversion: every pair checked against an independent numpy model,
// plus the documented edge cases, the quantised palette path and alpha hand-over.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "vxbitmap.h"
#include "testtools.h"

namespace {

// Deterministic pseudo-random bytes.
struct Lcg {
  uint32_t s;
  uint8_t Next() {
    // The state wraps modulo 2^32 by unsigned arithmetic. The top byte is returned because the low
    // bits of such a generator repeat after short periods.
    s = s * 1664525u + 1013904223u;
    return static_cast<uint8_t>(s >> 24);
  }
};

// Bytes of a row without its padding. 83 pixels take (83 + 7) / 8 = 11 bytes at 1 bit and 83 * 24
// / 8 = 249 at 24 bits.
int TightLength(TVXPixelFormat f, int w) { return f == vx1g ? (w + 7) / 8 : w * VXBitsOf(f) / 8; }

void FillSource(TVXBitmap& b, uint32_t seed) {
  Lcg rng{seed};
  const int w = b.GetWidth(), h = b.GetHeight();
  // The calls inside the braces run from left to right, so a seed gives the same palette with each
  // compiler.
  for (int i = 0; i < b.GetPaletteLen(); ++i) b.SetPaletteColor(i, TVXRGB{rng.Next(), rng.Next(), rng.Next()});
  for (int y = 0; y < h; ++y) {
    uint8_t* row = b.Scanline(y);
    if (b.GetPixelFormat() == vx32f) {
      for (int x = 0; x < w; ++x) {
        // -0.25 .. 1.25, so clamping is exercised; exact values at the ends.
        float f = (rng.Next() * 256 + rng.Next()) / 65535.0f * 1.5f - 0.25f;
        // The random values would hardly hit the ends of the range exactly, so the first two
        // pixels are set to them.
        if (x == 0) f = 1.0f;
        if (x == 1) f = 0.0f;
        std::memcpy(row + x * 4, &f, 4);
      }
    } else {
      for (int i = 0; i < TightLength(b.GetPixelFormat(), w); ++i) row[i] = rng.Next();
      if (b.GetPixelFormat() == vx24RGB && y == 0) std::memset(row, 255, 3);  // one white pixel
    }
  }
}

void AppendRows(std::vector<uint8_t>& out, TVXBitmap& b) {
  const int n = TightLength(b.GetPixelFormat(), b.GetWidth());
  for (int y = 0; y < b.GetHeight(); ++y) {
    const uint8_t* row = b.Scanline(y);
    std::vector<uint8_t> copy(row, row + n);
    // The unused low bits of the last byte are cleared because they carry no pixels. With 83
    // pixels, 83 % 8 = 3 and 0xFF00 >> 3 ends in 0xE0, which keeps the top three bits.
    if (b.GetPixelFormat() == vx1g && b.GetWidth() % 8) copy.back() &= static_cast<uint8_t>(0xFF00 >> (b.GetWidth() % 8));
    out.insert(out.end(), copy.begin(), copy.end());
  }
}

void AppendPalette(std::vector<uint8_t>& out, TVXBitmap& b) {
  // 256 entries are written for each format. Without a palette the reads are out of range and give
  // black, so the block has a fixed 768 bytes and the reader needs no length.
  for (int i = 0; i < 256; ++i) {
    const TVXRGB c = b.GetPaletteColor(i);
    out.push_back(c.b);
    out.push_back(c.g);
    out.push_back(c.r);
  }
}

// Tells which sources have to be reduced to 256 colours on the way to vx8p. Their palette is
// chosen by the quantiser, so these pairs are left out of the model comparison.
bool NeedsQuantiser(TVXPixelFormat sf) {
  return sf == vx24RGB || sf == vxCMYK || sf == vxRGB48 || sf == vxCIELab || sf == vx32RGB;
}

TEST(BitmapConvert, EveryPairAgreesWithTheNumpyModel) {
  VXUseCMYKProfile = false;
  // Wide enough for several rounds of the vector loops, plus a remainder.
  const int w = 83, h = 11;
  std::vector<uint8_t> cases;
  for (int method = 0; method <= 1; ++method)
    for (int s = vx1g; s <= vx32RGB; ++s)
      for (int d = vx1g; d <= vx32RGB; ++d) {
        const auto sf = static_cast<TVXPixelFormat>(s), df = static_cast<TVXPixelFormat>(d);
        // Ten formats make 90 ordered pairs; leaving out the five that need the quantiser gives
        // the 85 in the expected output.
        if (sf == df || (df == vx8p && NeedsQuantiser(sf))) continue;
        // The method matters for 1-bit targets alone, so the dithered round covers just the nine
        // sources that lead to vx1g.
        if (method == 0 && df != vx1g) continue;
        TVXBitmap src(w, h, sf), dst(w, h, df);
        FillSource(src, static_cast<uint32_t>(s * 100 + d));
        dst.SetTo1BitMethod(static_cast<uint8_t>(method));
        // Each record holds both formats, the method, width and height low byte first, then
        // palette and rows of the source and of the result. The model script reads them in this
        // order, so both sides must change together.
        cases.push_back(static_cast<uint8_t>(sf));
        cases.push_back(static_cast<uint8_t>(df));
        cases.push_back(static_cast<uint8_t>(method));
        for (int v : {w, h})
          for (int i = 0; i < 4; ++i) cases.push_back(static_cast<uint8_t>(v >> (8 * i)));
        // The source is recorded before the conversion because ConvertFrom may change it in place,
        // as a 1-bit source on its way to Lab shows further down.
        AppendPalette(cases, src);
        AppendRows(cases, src);
        dst.ConvertFrom(&src);
        AppendPalette(cases, dst);
        AppendRows(cases, dst);
      }
  VXUseCMYKProfile = true;
  // A writable array, since mkstemp puts the final name in place of the X characters.
  char name[] = "/tmp/vxconvert-XXXXXX";
  int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, cases.data(), cases.size()), static_cast<ssize_t>(cases.size()));
  close(fd);
  std::string cmd = std::string("/usr/bin/python3 " TARNWICK_SOURCE_DIR "/tests/imaging/core/oracles/convert_model.py ") + name;
  const std::string out = CaptureCommand(cmd);
  unlink(name);
  EXPECT_EQ(out, "ok 94\n");  // 85 pairs by threshold, 9 dithered
}

// The vector loops of 24 bit to float grey and to arithmetic CMYK against the
// per-pixel formulas, over every value a channel and its pixel's maximum can take.
TEST(BitmapConvert, VectorLoopsMatchThePixelFormulas) {
  VXUseCMYKProfile = false;
  // The 768 rows are three blocks of 256, one for each channel that x is written to. Within a
  // block the row number supplies the pixel's maximum.
  TVXBitmap src(256, 768, vx24RGB);
  for (int y = 0; y < 768; ++y)
    for (int x = 0; x < 256; ++x) {
      // One channel x, another the maximum (row and 255), the third something below it.
      const int k = std::max(x, y & 255), other = (x * 7 + y) % (k + 1);
      uint8_t* p = src.Scanline(y) + 3 * x;
      // For x = 10 and y = 300 the maximum is max(10, 44) = 44 and the third value is (70 + 300) %
      // 45 = 10. Block 1 puts x into byte 1, the maximum into byte 2 and the third value into byte
      // 0.
      p[y / 256] = static_cast<uint8_t>(x);
      p[(y / 256 + 1) % 3] = static_cast<uint8_t>(k);
      p[(y / 256 + 2) % 3] = static_cast<uint8_t>(other);
    }
  TVXBitmap cmyk(256, 768, vxCMYK), grey(256, 768, vx32f);
  cmyk.ConvertFrom(&src);
  grey.ConvertFrom(&src);
  VXUseCMYKProfile = true;
  int wrong = 0;
  for (int y = 0; y < 768; ++y)
    for (int x = 0; x < 256; ++x) {
      const uint8_t* p = src.Scanline(y) + 3 * x;
      int32_t c;
      std::memcpy(&c, cmyk.Scanline(y) + 4 * x, 4);
      const float f = grey.GetPixel32f(x, y);
      const float want = static_cast<float>(VXGrayF(p[2], p[1], p[0]));
      // The floats are compared bit by bit, so a vector loop that rounds differently is caught.
      // Mismatches are counted to avoid a message for each of the 196608 pixels.
      wrong += c != VXRGBToCMYKArithmetic(TVXRGB{p[0], p[1], p[2]}) || std::memcmp(&f, &want, 4) != 0;
    }
  EXPECT_EQ(wrong, 0);
}

TEST(BitmapConvert, DocumentedValues) {
  TVXBitmap red(1, 1, vx24RGB);
  red.SetPixel24(0, 0, VXCreateRGB(255, 0, 0));
  TVXBitmap g8(1, 1, vx8g), g16(1, 1, vx16g), f(1, 1, vx32f);
  g8.ConvertFrom(&red);
  g16.ConvertFrom(&red);
  f.ConvertFrom(&red);
  // The integer greys are pinned as exact values and cannot be derived from the float: 0.2126 *
  // 255 would be 54.2, not 53.
  EXPECT_EQ(g8.GetPixel8(0, 0), 53);
  EXPECT_EQ(g16.GetPixel16(0, 0), 13893);
  EXPECT_FLOAT_EQ(f.GetPixel32f(0, 0), 0.2126f);

  TVXBitmap w16(1, 1, vx16g);
  w16.SetPixel16(0, 0, 65535);
  TVXBitmap to8(1, 1, vx8g), toF(1, 1, vx32f);
  to8.ConvertFrom(&w16);
  toF.ConvertFrom(&w16);
  EXPECT_EQ(to8.GetPixel8(0, 0), 255);
  EXPECT_EQ(toF.GetPixel32f(0, 0), 1.0f);

  // Floats outside 0..1 are clamped, not wrapped.
  TVXBitmap big(1, 1, vx32f);
  big.SetPixel32f(0, 0, 1.5f);
  TVXBitmap fromBig(1, 1, vx8g);
  fromBig.ConvertFrom(&big);
  // 1.5 * 255 is 382, which would come out as 126 if it wrapped in a byte.
  EXPECT_EQ(fromBig.GetPixel8(0, 0), 255);

  TVXBitmap white(1, 1, vx1g);
  white.Fill(1);
  TVXBitmap lab(1, 1, vxCIELab);
  // ConvertFrom can rewrite its source, so a caller that still needs the 1-bit picture has to keep
  // a copy.
  lab.ConvertFrom(&white);
  EXPECT_EQ(white.GetPixelFormat(), vx24RGB);  // went through vx24RGB in place
  EXPECT_EQ(lab.Scanline(0)[0], 250);
  EXPECT_EQ(lab.Scanline(0)[1], 0);
  EXPECT_EQ(lab.Scanline(0)[2], 0);
}

TEST(BitmapConvert, OrderedDitherPatterns) {
  TVXBitmap white(16, 16, vx24RGB);
  white.Fill(0xFFFFFF);
  TVXBitmap bits(16, 16, vx1g);
  bits.SetTo1BitMethod(0);
  bits.ConvertFrom(&white);
  // Even pure white leaves one black pixel in each 8 by 8 cell, at column 7 of row 0. Two cells in
  // each direction show that the pattern repeats.
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      EXPECT_EQ(bits.GetPixelRGB(x, y).r == 0, (x & 7) == 7 && (y & 7) == 0) << x << "," << y;

  TVXBitmap grey(8, 8, vx8g);
  grey.Fill(128);
  TVXBitmap half(8, 8, vx1g);
  half.SetTo1BitMethod(0);
  half.ConvertFrom(&grey);
  int set = 0;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) set += half.GetPixelRGB(x, y).r != 0;
  // Grey 128 is half of 256, so half of the 64 pixels in a cell are set.
  EXPECT_EQ(set, 32);
}

TEST(BitmapConvert, GreyToPaletteGivesTheRamp) {
  TVXBitmap g(5, 2, vx8g);
  g.SetPixel8(4, 1, 77);
  g.ConvertToPixelFormat(vx8p);
  EXPECT_EQ(g.GetPixelFormat(), vx8p);
  // The index equals the old grey value, which is right because entry i of the new palette is grey
  // i.
  EXPECT_EQ(g.GetPixel8(4, 1), 77);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(g.GetPaletteColor(i), (TVXRGB{uint8_t(i), uint8_t(i), uint8_t(i)}));
}

TEST(BitmapConvert, FewColoursQuantiseExactly) {
  TVXBitmap c(6, 4, vx24RGB);
  const TVXRGB colours[3] = {VXCreateRGB(200, 10, 10), VXCreateRGB(1, 2, 3), VXCreateRGB(0, 255, 0)};
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) c.SetPixel24(x, y, colours[(x + y) % 3]);
  // The quantiser may put the three colours in any palette order, so the check compares the
  // colours read back and not the indexes.
  TVXBitmap p(6, 4, vx8p);
  p.ConvertFrom(&c);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_EQ(p.GetPixelRGB(x, y), colours[(x + y) % 3]);
}

TEST(BitmapConvert, ConversionTakesOverTheAlphaChannelAndKeepsTheLocation) {
  TVXBitmap b(4, 4, vx24RGB);
  b.SetAlpha(2, 2, 9);
  b.SetPixelFormat(vx16g);
  EXPECT_EQ(b.GetPixelFormat(), vx16g);
  EXPECT_EQ(b.GetAlpha(2, 2), 9);
  EXPECT_EQ(b.GetLocation(), vxMemory);
  b.SetPixelFormat(vx16g);  // unchanged: nothing happens
  EXPECT_EQ(b.GetAlpha(2, 2), 9);

  // The two widths differ, so the conversion is refused, and src must not lose its channel to a
  // target that took no pixels.
  TVXBitmap wrongSize(3, 4, vx8g);
  TVXBitmap src(4, 4, vx24RGB);
  src.SetAlpha(0, 0, 1);
  wrongSize.ConvertFrom(&src);
  EXPECT_TRUE(src.HasAlphaChannel());  // refused: different sizes
}

// A picture large enough for a block of its own widens to 32 and 48 bits where it
// lies; every row, its bytes after the last pixel included, must equal the same row
// converted on its own in a fresh block, and the alpha channel stays. An odd width
// leaves padding after the 48-bit pixels; a refused growth takes the fresh-block way.
TEST(BitmapConvert, LargePicturesWidenToTheBytesOfAFreshBlock) {
  struct TCase {
    int W, H;
    TVXPixelFormat To;
    bool RefuseGrowth;
  };
  // 1501 pixels at 24 bits take 4503 bytes, padded to 4504, and 1000 such rows pass the 4 MiB
  // checked below. At 48 bits the row is 9006 bytes plus 2 of padding, while 1600 pixels need 9600
  // and no padding.
  for (const TCase c : {TCase{1501, 1000, vx32RGB, false}, TCase{1501, 1000, vxRGB48, false},
                        TCase{1600, 1100, vxRGB48, false}, TCase{1501, 1000, vxRGB48, true}}) {
    SCOPED_TRACE(testing::Message() << c.W << "x" << c.H << " to " << int(c.To) << (c.RefuseGrowth ? " refused" : ""));
    TVXBitmap big(c.W, c.H, vx24RGB);
    ASSERT_GE(int64_t{big.GetRowSize()} * c.H, int64_t{4} << 20);
    FillSource(big, 77);
    big.SetAlpha(3, 5, 17);
    std::vector<std::vector<uint8_t>> expected;
    for (int y = 0; y < c.H; ++y) {
      TVXBitmap row(c.W, 1, vx24RGB);
      // Both bitmaps have the same width and format, so the row sizes match and the padding can be
      // copied along with the pixels.
      std::memcpy(row.Scanline(0), big.Scanline(y), static_cast<size_t>(big.GetRowSize()));
      row.SetPixelFormat(c.To);
      expected.emplace_back(row.Scanline(0), row.Scanline(0) + row.GetRowSize());
    }
    // The refusal is armed after the expected rows are built; earlier, it would hit one of their
    // allocations and not the growth of the large picture.
    if (c.RefuseGrowth) VXFailAllocationAt(1);
    big.SetPixelFormat(c.To);
    VXFailAllocationAt(0);
    ASSERT_EQ(big.GetPixelFormat(), c.To);
    ASSERT_EQ(big.GetRowSize(), static_cast<int>(expected[0].size()));
    int bad = 0;
    for (int y = 0; y < c.H; ++y) bad += std::memcmp(big.Scanline(y), expected[y].data(), expected[y].size()) != 0;
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(big.GetAlpha(3, 5), 17);
    EXPECT_FALSE(big.GetAllMax());
  }
}

// A conversion that cannot have its memory leaves the picture as it was: pixels,
// alpha channel and format (which tells the caller), in memory and in a TBitmap. The N-th
// counted allocation fails: the new block, the way through 24 bits, the copy a
// TBitmap-located picture is converted in.
TEST(BitmapConvert, AConversionOutOfMemoryLeavesThePictureWhole) {
  struct TCase {
    TVXPixelFormat From, To;
    TVXLocation Location;
    int64_t FailAt;
  };
  for (const TCase c : {TCase{vx24RGB, vx32RGB, vxMemory, 1}, TCase{vx24RGB, vxRGB48, vxMemory, 1},
                        TCase{vx24RGB, vx8g, vxMemory, 1}, TCase{vxRGB48, vx8p, vxMemory, 2},
                        TCase{vx24RGB, vxRGB48, vxTBitmap, 1}, TCase{vx24RGB, vx8g, vxTBitmap, 2}}) {
    SCOPED_TRACE(testing::Message() << int(c.From) << " to " << int(c.To) << " at " << int(c.Location) << ", failing "
                                    << c.FailAt);
    // 60000 bytes at 24 bits, far below the 4 MiB that the test above requires of its large
    // pictures.
    TVXBitmap b(200, 100, c.From);
    b.SetLocation(c.Location);
    ASSERT_EQ(b.GetLocation(), c.Location);
    FillSource(b, 91);
    b.SetAlpha(7, 9, 33);
    std::vector<uint8_t> before;
    for (int y = 0; y < 100; ++y) before.insert(before.end(), b.Scanline(y), b.Scanline(y) + b.GetRowSize());
    // Armed after the pixels and the alpha channel exist, so that the count starts with the
    // conversion's own allocations.
    VXFailAllocationAt(c.FailAt);
    b.ConvertToPixelFormat(c.To);
    VXFailAllocationAt(0);
    // The format is checked before the rows are read again, since the row size follows from it.
    // The call itself reports nothing here, so the unchanged format is the sign of failure.
    ASSERT_EQ(b.GetPixelFormat(), c.From);
    ASSERT_EQ(b.GetWidth(), 200);
    ASSERT_EQ(b.GetHeight(), 100);
    std::vector<uint8_t> after;
    for (int y = 0; y < 100; ++y) after.insert(after.end(), b.Scanline(y), b.Scanline(y) + b.GetRowSize());
    EXPECT_EQ(after, before);
    ASSERT_TRUE(b.HasAlphaChannel());
    EXPECT_EQ(b.GetAlpha(7, 9), 33);
    // With its memory the same conversion is made.
    b.ConvertToPixelFormat(c.To);
    EXPECT_EQ(b.GetPixelFormat(), c.To);
    EXPECT_EQ(b.GetAlpha(7, 9), 33);
  }
}

TEST(BitmapConvert, YCbCrAndLabRoutines) {
  uint8_t bgr[3];
  VXYCbCrToRGB(bgr, 0, 128, 255);
  // Red is 0 + 1.402 * (255 - 128) = 178.05. Green comes out negative and is clamped to 0. The
  // result is stored in blue, green, red order.
  EXPECT_EQ(bgr[2], 178);
  EXPECT_EQ(bgr[1], 0);
  EXPECT_EQ(bgr[0], 0);
  EXPECT_EQ(VXCIELabToRGB(TVXCIELab{255, 0, 0}), (TVXRGB{255, 255, 255}));
  // The conversions store white as 250 and not 255, so white that has gone through Lab reads back
  // slightly darker.
  const TVXRGB light = VXCIELabToRGB(TVXCIELab{250, 0, 0});
  EXPECT_LT(light.r, 255);
  EXPECT_GT(light.r, 240);
}

TEST(BitmapConvert, ColourHelpers) {
  VXUseCMYKProfile = false;
  // The top byte is K, and black keeps a 1 there instead of 0. In the other direction K = 0 gives
  // black whatever the other three are.
  EXPECT_EQ(VXRGBToCMYK(TVXRGB{0, 0, 0}), 0x01000000);
  EXPECT_EQ(static_cast<uint32_t>(VXRGBToCMYK(TVXRGB{255, 255, 255})), 0xFFFFFFFFu);
  TVXRGB c;
  VXCMYKToRGB(static_cast<int32_t>(0xFFFFFFFFu), c);
  EXPECT_EQ(c, (TVXRGB{255, 255, 255}));
  VXCMYKToRGB(0x00FFFFFF, c);
  EXPECT_EQ(c, TVXRGB{});
  VXUseCMYKProfile = true;

  EXPECT_EQ(VXColorToRGB(0x0000FF), VXCreateRGB(255, 0, 0));
  // With the high bit set, the low byte is an index into the system colours and not a red value.
  EXPECT_EQ(VXColorToRGB(static_cast<TColor>(0x80000005)), VXCreateRGB(255, 255, 255));  // window colour

  double h, s, l;
  // This function reads its number as red, green, blue from the high byte down, the reverse of
  // TColor: 0xFF0000 is red here. Hue runs from 0 to 1, so blue at 240 degrees is 2/3.
  VXRGBToHSL(0xFF0000, h, s, l);
  EXPECT_DOUBLE_EQ(h, 0.0);
  EXPECT_DOUBLE_EQ(s, 1.0);
  EXPECT_DOUBLE_EQ(l, 0.5);
  VXRGBToHSL(0x0000FF, h, s, l);
  EXPECT_NEAR(h, 2.0 / 3.0, 1e-12);
  EXPECT_EQ(VXHSLToRGB(2.0 / 3.0, 1.0, 0.5), VXCreateRGB(0, 0, 255));
  EXPECT_EQ(VXHSLToRGB(0.0, 0.0, 0.5), VXCreateRGB(128, 128, 128));  // 127.5 rounds to even
}

}  // namespace
