// Region selection tools (magic-wand mask and contour, colour range) against a
// numpy/scipy model: scipy's 4-connected labelling and 3 x 3 dilation for the
// masks, and a literal fine-grid tracer for the outlines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "pyoracle.h"
#include "vxbitmap.h"
#include "vxmask.h"
#include "vxregion.h"

namespace {

// A picture of few colours in blobs, so that regions have holes, bays and
// diagonal contacts: each pixel copies a neighbour or takes one of four colours.
std::unique_ptr<TVXBitmap> Blobs(int32_t W, int32_t H, uint32_t Seed) {
  // Levels 10 and 14 lie 4 apart, 14 and 120 lie 106 apart, and 120 and 240 lie 120 apart, so the
  // tolerances 4, 5 and 110 in kCases join some colours and keep others separate.
  static const uint8_t kLevels[4] = {10, 14, 120, 240};
  auto b = std::make_unique<TVXBitmap>(W, H, vx24RGB);
  std::mt19937 rng(Seed);
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) {
      TVXRGB c;
      // Picks 0 and 1 copy the left pixel, 2 and 3 the one above, 4 and 5 draw a fresh level. In
      // column 0 a pick of 0 or 1 falls through to the pixel above, and at (0, 0) nothing can be
      // copied, so only pixels already written are read.
      const uint32_t pick = rng() % 6;
      if (pick < 2 && x > 0) c = b->GetPixelRGB(x - 1, y);
      else if (pick < 4 && y > 0) c = b->GetPixelRGB(x, y - 1);
      else {
        const uint8_t v = kLevels[rng() % 4];
        c = TVXRGB{v, static_cast<uint8_t>(v / 2), v};
      }
      // Copies the colour as three raw bytes, which relies on TVXRGB having the same byte order as
      // a vx24RGB pixel.
      std::memcpy(b->Scanline(y) + x * 3, &c, 3);
    }
  return b;
}

// Gives red, green, blue per pixel with no row padding, so the result has width * height * 3 bytes
// and needs no knowledge of the bitmap's row layout.
std::string RawRGB(TVXBitmap& B) {
  std::string s;
  for (int32_t y = 0; y < B.GetHeight(); ++y)
    for (int32_t x = 0; x < B.GetWidth(); ++x) {
      const TVXRGB c = B.GetPixelRGB(x, y);
      s += static_cast<char>(c.r);
      s += static_cast<char>(c.g);
      s += static_cast<char>(c.b);
    }
  return s;
}

// Hands the picture to the Python model through a temporary file and returns what the script
// prints. An empty result means that the file or the command failed, so callers have to treat it
// as an error and not as an empty region.
std::string Model(TVXBitmap& B, int32_t X, int32_t Y, int32_t Tol, const char* Mode, bool Dilate) {
  char name[] = "/tmp/tarnwick-region-XXXXXX";
  // mkstemp replaces the X characters in name and creates the file. The descriptor is closed at
  // once because the stream below opens the file again by name.
  const int fd = mkstemp(name);
  if (fd < 0) return {};
  close(fd);
  const std::string raw = RawRGB(B);
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the script reads it.
  std::ofstream(name, std::ios::binary).write(raw.data(), static_cast<std::streamsize>(raw.size()));
  std::ostringstream cmd;
  cmd << "/usr/bin/python3 " TARNWICK_SOURCE_DIR "/tests/imaging/core/oracles/region_model.py " << name << ' '
      << B.GetWidth() << ' ' << B.GetHeight() << ' ' << X << ' ' << Y << ' ' << Tol << ' ' << Mode << ' '
      << (Dilate ? 1 : 0);
  const std::string out = CaptureCommand(cmd.str());
  unlink(name);
  return out;
}

// Rows follow one another without separators, and any non-zero pixel counts as '1'. The callers
// add the final newline that the model prints.
std::string MaskString(const TVXMask& M) {
  std::string s;
  for (int32_t y = 0; y < M.Height; ++y)
    for (int32_t x = 0; x < M.Width; ++x) s += M.GetPixel(x, y) ? '1' : '0';
  return s;
}

std::string PointsString(const std::vector<TPoint>& P) {
  std::ostringstream s;
  for (const TPoint& p : P) s << p.X << ' ' << p.Y << '\n';
  return s.str();
}

struct TRegionCase {
  uint32_t Seed;
  int32_t W, H, X, Y, Tol;
  bool Dilate;
};

// The third seed point, (30, 11), is the last pixel of its 31 x 12 picture, and the second one,
// (0, 0), is the first pixel, so filling also starts in corners.
const TRegionCase kCases[] = {
    {1, 23, 17, 5, 5, 0, false},  {2, 23, 17, 0, 0, 5, true},    {3, 31, 12, 30, 11, 0, false},
    {4, 16, 16, 8, 3, 110, false}, {5, 19, 21, 10, 10, 4, true},  {6, 40, 9, 20, 4, 0, true},
};

}  // namespace

TEST(RegionTools, WandMaskAndColourRangeMatchTheModel) {
  if (!PyOracleAvailable()) GTEST_SKIP() << "no /usr/bin/python3";
  for (const TRegionCase& c : kCases) {
    SCOPED_TRACE(c.Seed);
    auto b = Blobs(c.W, c.H, c.Seed);
    TVXMask wand;
    wand.AllocateBits(c.W, c.H, 1);
    VXMagicWandMask(b.get(), c.X, c.Y, 1, &wand, c.Tol, c.Dilate);
    const std::string want = Model(*b, c.X, c.Y, c.Tol, "wand", c.Dilate);
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(MaskString(wand) + "\n", want);

    // The box follows the written values, as one SetPixel per pixel would.
    TVXMask copy;
    copy.AllocateBits(c.W, c.H, 1);
    for (int32_t y = 0; y < c.H; ++y)
      for (int32_t x = 0; x < c.W; ++x)
        if (wand.GetPixel(x, y)) copy.SetPixel(x, y, 1);
    EXPECT_EQ(std::vector<int32_t>({wand.X1, wand.Y1, wand.X2, wand.Y2}),
              std::vector<int32_t>({copy.X1, copy.Y1, copy.X2, copy.Y2}));

    TVXMask range;
    range.AllocateBits(c.W, c.H, 8);
    VXSelectColorRangeMask(b.get(), c.X, c.Y, 200, &range, c.Tol);
    // Only the requested value 200 becomes '1'. Another non-zero value becomes '?', which the
    // model never prints for a correct mask, so a wrong value cannot pass as a selected pixel.
    std::string got;
    for (int32_t y = 0; y < c.H; ++y)
      for (int32_t x = 0; x < c.W; ++x) got += range.GetPixel(x, y) == 200 ? '1' : (range.GetPixel(x, y) ? '?' : '0');
    EXPECT_EQ(got + "\n", Model(*b, c.X, c.Y, c.Tol, "range", false));
  }
}

TEST(RegionTools, ContourMatchesALiteralFineGridTrace) {
  if (!PyOracleAvailable()) GTEST_SKIP() << "no /usr/bin/python3";
  for (const TRegionCase& c : kCases) {
    SCOPED_TRACE(c.Seed);
    auto b = Blobs(c.W, c.H, c.Seed);
    // Starts at an impossible count so that a call which leaves it unset is noticed.
    int32_t count = -1;
    const std::vector<TPoint> pts = VXMagicWandContour(b.get(), c.X, c.Y, count, c.Tol, c.Dilate);
    EXPECT_EQ(count, static_cast<int32_t>(pts.size()));
    EXPECT_EQ(PointsString(pts), Model(*b, c.X, c.Y, c.Tol, "contour", c.Dilate));
  }
}

TEST(RegionTools, SinglePixelOutlineHasEightCornerPoints) {
  TVXBitmap b(9, 7, vx8g);
  b.Fill(0);
  // With one byte per pixel, this sets the single pixel (6, 4).
  b.Scanline(4)[6] = 200;
  for (const bool dilate : {false, true}) {
    int32_t count = 0;
    const auto pts = VXMagicWandContour(&b, 6, 4, count, 10, dilate);
    // The pixel covers the square from (6, 4) to (7, 5). Its four sides are walked clockwise on
    // the screen and each gives a start and an end point, so 4 * 2 = 8 points and every corner
    // appears twice. The expected outline is the same with and without dilation.
    const std::vector<TPoint> want = {{6, 4}, {7, 4}, {7, 4}, {7, 5}, {7, 5}, {6, 5}, {6, 5}, {6, 4}};
    EXPECT_EQ(pts, want);
    EXPECT_EQ(count, 8);
  }
}

TEST(RegionTools, SeedOutsideLeavesEverythingAlone) {
  auto b = Blobs(10, 8, 9);
  // One seed just past each side of the 10 x 8 picture: x = 10, y = 8, x = -1 and y = -1.
  for (const TPoint s : {TPoint{10, 0}, TPoint{0, 8}, TPoint{-1, 3}, TPoint{3, -1}}) {
    // A non-zero start value shows that the contour call resets the count even when it finds
    // nothing.
    int32_t count = 5;
    EXPECT_TRUE(VXMagicWandContour(b.get(), s.X, s.Y, count, 10, false).empty());
    EXPECT_EQ(count, 0);
    TVXMask m;
    m.AllocateBits(10, 8, 1);
    // Tolerance 255 would accept any colour, so a seed that was wrongly let through would mark
    // pixels here.
    VXMagicWandMask(b.get(), s.X, s.Y, 1, &m, 255, true);
    VXSelectColorRangeMask(b.get(), s.X, s.Y, 1, &m, 255);
    EXPECT_TRUE(m.IsEmpty());
    EXPECT_EQ(MaskString(m), std::string(80, '0'));
  }
}

TEST(RegionTools, UniformPictureAndFourConnectedSplit) {
  TVXBitmap b(12, 6, vx24RGB);
  b.Fill(0x336699);
  TVXMask m;
  m.AllocateBits(12, 6, 1);
  VXMagicWandMask(&b, 3, 3, 1, &m, 0, false);
  EXPECT_EQ(MaskString(m), std::string(72, '1'));
  int32_t count = 0;
  const auto pts = VXMagicWandContour(&b, 0, 0, count, 0, false);
  // The whole picture's outline runs along its four corners.
  for (const TPoint c : {TPoint{0, 0}, TPoint{12, 0}, TPoint{12, 6}, TPoint{0, 6}})
    EXPECT_NE(std::find(pts.begin(), pts.end(), c), pts.end());

  // A one-pixel diagonal line of another colour splits the picture: diagonal
  // neighbours are not connected.
  for (int32_t i = 0; i < 6; ++i) std::memset(b.Scanline(i) + (i + 3) * 3, 0, 3);
  // The mask still has its 72 pixels set from the first call. It is emptied so that the zeros
  // expected below come from the second fill.
  m.Empty();
  VXMagicWandMask(&b, 0, 5, 1, &m, 0, false);
  // The line runs from (3, 0) to (8, 5). The seed (0, 5) and (0, 0) lie to its left, (11, 0) to
  // its right, and (3, 0) on it, so a fill that crossed diagonal contacts would reach (11, 0).
  EXPECT_EQ(m.GetPixel(11, 0), 0);
  EXPECT_NE(m.GetPixel(0, 0), 0);
  EXPECT_EQ(m.GetPixel(3, 0), 0);
}
