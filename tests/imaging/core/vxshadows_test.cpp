// Shadow and background painters against numpy models, and the palette dialog's
// cells, hovering and click.
#include <gtest/gtest.h>

#include "pyoracle.h"
#include "uibackend.h"
#include "vxpaldlg.h"
#include "vxshadows.h"

namespace {

// The three channels get the same level, so comparing one of them, as BlueBytes does, is enough
// for a uniform darkening.
std::unique_ptr<TBitmap> Grey24(int32_t W, int32_t H, uint8_t Level) {
  auto b = std::make_unique<TBitmap>();
  b->SetPixelFormat(TPixelFormat::pf24bit);
  b->SetSize(W, H);
  for (int32_t y = 0; y < H; ++y) std::fill(b->ScanLine(y), b->ScanLine(y) + 3 * W, Level);
  return b;
}

// The blue bytes of every pixel, row by row.
std::vector<long> BlueBytes(TBitmap& B) {
  std::vector<long> v;
  for (int32_t y = 0; y < B.GetHeight(); ++y)
    for (int32_t x = 0; x < B.GetWidth(); ++x) v.push_back(B.ScanLine(y)[3 * x]);
  return v;
}

TEST(Shadows, DarkeningStripsMatchTheModel) {
  if (!PyOracleAvailable()) GTEST_SKIP() << "no /usr/bin/python3";
  // The third strip runs from x = 30 to 36 in a picture 34 pixels wide, so it also checks clipping
  // at the right edge. The model does the same in put.
  struct Case {
    bool Vertical;
    int32_t Left, Top, Right, Bottom;
  } cases[] = {{true, 20, 4, 25, 30}, {false, 3, 28, 30, 32}, {true, 30, 2, 36, 20}};
  for (const auto& c : cases) {
    auto b = Grey24(34, 34, 200);
    if (c.Vertical) VXDrawVerticalShadow(nullptr, b.get(), c.Left, c.Top, c.Right, c.Bottom, 2);
    else VXDrawHorizontalShadow(nullptr, b.get(), c.Left, c.Top, c.Right, c.Bottom, 2);
    // In the first case w = 25 - 20 + 1 = 6. At x = 0, d = 6 / 2 = 3 and f = exp(-1.6), about
    // 0.202, which turns 200 into 40. At x = 5, d = 0.5 and f is about 0.868, which gives 173. The
    // strip is darkest at its left edge and fades to the right.
    const std::string model =
        "import numpy as np, math\n"
        "img = np.full((34, 34), 200)\n"
        "L, T, R, B, vertical = " + std::to_string(c.Left) + ", " + std::to_string(c.Top) + ", " +
        std::to_string(c.Right) + ", " + std::to_string(c.Bottom) + ", " + (c.Vertical ? "True" : "False") + "\n"
        "def put(x, y, f):\n"
        "    if 0 <= x < 34 and 0 <= y < 34: img[y, x] = int(img[y, x] * f)\n"
        "if vertical:\n"
        "    w = R - L + 1\n"
        "    for x in range(w):\n"
        "        d = (w - x) / (w / 3); f = math.exp(-0.1 - d * d / 6)\n"
        "        for y in range(T + w, B - w + x + 4): put(L + x, y, f)\n"
        "else:\n"
        "    h = B - T + 1\n"
        "    for y in range(h):\n"
        "        d = (y - h) / (h / 3); f = math.exp(-0.1 - d * d / 6)\n"
        "        for x in range(L + h, R - h + y + 2): put(x, T + y, f)\n"
        "print(' '.join(map(str, img.flatten())))\n";
    EXPECT_EQ(BlueBytes(*b), ParseInts(RunPyOracle(model))) << c.Left << "," << c.Top;
  }
  auto b = Grey24(10, 10, 200);
  // The width is 4 - 5 + 1 = 0.
  VXDrawVerticalShadow(nullptr, b.get(), 5, 0, 4, 9, 2);  // no width: nothing
  EXPECT_EQ(BlueBytes(*b), std::vector<long>(100, 200));
}

TEST(Shadows, SoftShadowDarkensOnlyAroundTheRectangle) {
  auto b = Grey24(40, 40, 200);
  // Right and bottom are exclusive: pixels 10 to 24 belong to the rectangle and stay untouched,
  // and 25 is the first one in shadow.
  VXDrawSoftShadow(b.get(), 10, 10, 25, 25);
  auto at = [&](int x, int y) { return b->ScanLine(y)[3 * x]; };
  for (int y = 10; y < 25; ++y)
    for (int x = 10; x < 25; ++x) ASSERT_EQ(at(x, y), 200);
  EXPECT_LT(at(25, 20), at(29, 20));  // darkest right next to it
  EXPECT_LT(at(20, 25), at(20, 29));
  EXPECT_LT(at(26, 26), 200);
  EXPECT_EQ(at(35, 35), 200);  // beyond the margin
  EXPECT_EQ(at(2, 2), 200);
}

TEST(Shadows, GaussianCurveAndBandedBackground) {
  std::vector<double> v;
  // A curve of a single point has no slope to spread over and consists of the value 20 alone.
  VXGaussianCurve(1, 10, 20, 1, v);
  EXPECT_EQ(v, std::vector<double>{20});
  TBitmap bmp;
  VXDrawBandedBackground(&bmp, 5, 9);
  ASSERT_EQ(bmp.GetWidth(), 5);
  // The bands repeat every four rows, and nine rows cover two full periods and the start of a
  // third. The byte read is the green one of the last column, so the band must reach the right
  // edge.
  const long levels[4] = {240, 251, 255, 251};
  for (int y = 0; y < 9; ++y) EXPECT_EQ(bmp.ScanLine(y)[3 * 4 + 1], levels[y % 4]) << y;
  VXDrawNoiseBackground(&bmp, 300, 4);
  ASSERT_EQ(bmp.GetWidth(), 300);
  // The noise makes exact levels unpredictable, so a range is checked at the left edge and a
  // minimum rise at the middle, column 150 of 300.
  EXPECT_GE(bmp.ScanLine(0)[0], 160);
  EXPECT_LE(bmp.ScanLine(0)[0], 170);
  EXPECT_GT(bmp.ScanLine(0)[3 * 150], bmp.ScanLine(0)[0] + 25);  // the hill in the middle
}

TEST(PaletteDialog, CellUnderTheMouseAndTheClickedColour) {
  // Installs a headless backend unless one is already in place, since the dialog needs a backend
  // that can replay mouse input.
  if (!HeadlessBackend()) SetUIBackend(std::make_unique<THeadlessBackend>());
  std::vector<TVXRGB> palette(300);
  for (size_t i = 0; i < palette.size(); ++i) palette[i] = TVXRGB{uint8_t(i), uint8_t(i / 2), 7};  // b, g, r
  TVistrelPaletteDialog d(nullptr);
  d.SetPalette(palette.data(), 300);
  // Cells are 16 pixels apart, 32 to a row, and begin at pixel 1: (16 - 1) / 16 = 0 but (17 - 1) /
  // 16 = 1. Pixel 0 belongs to no cell, and x = 520 would be column 32. 300 entries fill 9 rows
  // and 12 cells, so entry 299 is column 11 of row 9.
  struct Case {
    int32_t X, Y, Entry;
  } cases[] = {{1, 1, 0},   {16, 16, 0},  {17, 1, 1},      {1, 17, 32},     {511, 1, 31},
               {0, 5, -1},  {5, 0, -1},   {520, 5, -1},    {11 * 16 + 5, 9 * 16 + 5, 299},
               {12 * 16 + 5, 9 * 16 + 5, -1}};  // the last row holds 12 cells
  for (const auto& c : cases) EXPECT_EQ(d.EntryAt(c.X, c.Y), c.Entry) << c.X << "," << c.Y;
  // Entry 33 is column 1 of row 1. The rectangle is 15 pixels wide at a spacing of 16, which
  // leaves a one-pixel gap between cells.
  EXPECT_EQ(TVistrelPaletteDialog::CellRect(33), Rect(17, 17, 32, 32));

  auto& h = *HeadlessBackend();
  // A click before any cell was hovered closes nothing; then hover entry 33 and click.
  d.OnShow = [&](TObject*) {
    // The input is sent from OnShow because Execute returns only once the dialog closes. Point
    // (20, 20) gives (20 - 1) / 16 = 1 both ways, so entry 32 + 1 = 33.
    h.Click(d.GetHandle(), 0, 0);
    h.MouseMove(d.GetHandle(), 20, 20);
    h.Click(d.GetHandle(), 20, 20);
  };
  ASSERT_TRUE(d.Execute());
  EXPECT_EQ(d.GetSelected(), 33);
  // TColor keeps red in the lowest byte, so the entry's 33, 16, 7 turn round to red 7, green 16,
  // blue 33.
  EXPECT_EQ(d.SelectedColor, TColor(7 | (16 << 8) | (33 << 16)));  // entries are blue, green, red
}

}  // namespace
