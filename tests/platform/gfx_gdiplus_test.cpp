// The antialiased flat interface over Cairo: pens, brushes, alpha, smoothing,
// shapes, paths, clipping and surfaces of other formats.
#include "gdiplus.h"
#include "gfx_testutil.h"

namespace {

// Holds a graphics object for one scope and deletes it at the end. Declare it after the TTestDC it
// draws on, so that it is destroyed before the device context.
struct TPlus {
  GpGraphics* G = nullptr;
  explicit TPlus(HDC dc, GpSmoothingMode mode = SmoothingModeHighSpeed) {
    EXPECT_EQ(GdipCreateFromHDC(dc, &G), Ok);
    GdipSetSmoothingMode(G, mode);
  }
  ~TPlus() { GdipDeleteGraphics(G); }
};

// Counts pixels that differ from c over the whole surface, which also catches drawing in places no
// test looks at.
int CountNot(const TTestDC& t, COLORREF c) {
  int n = 0;
  for (int y = 0; y < t.Surface.Height(); ++y)
    for (int x = 0; x < t.Surface.Width(); ++x) n += t.At(x, y) != c;
  return n;
}

}  // namespace

TEST(GfxGdiPlus, StartupAndBadArguments) {
  uintptr_t token = 0;
  GdiplusStartupInput in;
  EXPECT_EQ(GdiplusStartup(&token, &in, nullptr), Ok);
  EXPECT_NE(token, 0u);
  GdiplusShutdown(token);
  GpGraphics* g = nullptr;
  // A failed creation must leave the pointer null, since the next check reads it.
  EXPECT_NE(GdipCreateFromHDC(nullptr, &g), Ok);
  EXPECT_EQ(g, nullptr);
  GpPen* pen = nullptr;
  EXPECT_EQ(GdipCreatePen1(0xFF000000, -1, UnitPixel, &pen), InvalidParameter);
  EXPECT_EQ(GdipDeleteBrush(nullptr), InvalidParameter);
}

TEST(GfxGdiPlus, RectanglesWithoutSmoothingAreExact) {
  TTestDC t(12, 12);
  TPlus p(t.DC);
  GpSolidFill* red = nullptr;
  GdipCreateSolidFill(0xFFFF0000, &red);
  GpPen* pen = nullptr;
  GdipCreatePen1(0xFF000000, 1, UnitPixel, &pen);
  // The pair the antialiased canvas draws for a 10x10 rectangle at the origin.
  EXPECT_EQ(GdipFillRectangle(p.G, red, 0, 0, 9, 9), Ok);
  // With a size of 9 the outline runs from pixel 0 to pixel 9, ten in all. It is drawn after the
  // fill and covers the fill's first row and column.
  EXPECT_EQ(GdipDrawRectangle(p.G, pen, 0, 0, 9, 9), Ok);
  EXPECT_EQ(t.Picture(), Rows({"##########..", "#rrrrrrrr#..", "#rrrrrrrr#..", "#rrrrrrrr#..", "#rrrrrrrr#..",
                               "#rrrrrrrr#..", "#rrrrrrrr#..", "#rrrrrrrr#..", "#rrrrrrrr#..", "##########..",
                               "............", "............"}));
  GdipDeletePen(pen);
  GdipDeleteBrush(red);
}

TEST(GfxGdiPlus, AlphaClearPenAndSmoothing) {
  TTestDC t(20, 20);
  TPlus p(t.DC);
  GpSolidFill* half = nullptr;
  GdipCreateSolidFill(0x80FF0000, &half);
  GdipFillRectangle(p.G, half, 0, 0, 5, 5);
  // Colours here are alpha, red, green, blue. An alpha of 0x80 is 128 / 255, so white keeps 255 -
  // 128 = 127 in green and blue, while red stays 128 + 127 = 255.
  EXPECT_EQ(t.At(2, 2), RGB(255, 127, 127));
  GpPen* clear = nullptr;
  GdipCreatePen1(0x00000000, 3, UnitPixel, &clear);
  GdipDrawLine(p.G, clear, 0, 10, 19, 10);
  // A pen with zero alpha draws nothing, whatever its width.
  EXPECT_EQ(t.At(10, 10), RGB(255, 255, 255));
  // Without smoothing an ellipse has two colours; with it, edge pixels blend.
  GpSolidFill* black = nullptr;
  GdipCreateSolidFill(0xFF000000, &black);
  TTestDC hard(20, 20), soft(20, 20);
  {
    // The inner scope deletes both graphics objects before the surfaces are read, so that drawing
    // has finished by then.
    TPlus a(hard.DC, SmoothingModeHighSpeed), b(soft.DC, SmoothingModeAntiAlias);
    GdipFillEllipse(a.G, black, 2, 2, 15, 12);
    GdipFillEllipse(b.G, black, 2, 2, 15, 12);
  }
  int hardGrey = 0, softGrey = 0;
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) {
      auto grey = [](COLORREF c) { return c != RGB(0, 0, 0) && c != RGB(255, 255, 255); };
      hardGrey += grey(hard.At(x, y));
      softGrey += grey(soft.At(x, y));
    }
  EXPECT_EQ(hardGrey, 0);
  EXPECT_GT(softGrey, 10);
  EXPECT_EQ(hard.At(9, 8), RGB(0, 0, 0));
  EXPECT_EQ(hard.At(1, 1), RGB(255, 255, 255));
  GdipDeleteBrush(half);
  GdipDeleteBrush(black);
  GdipDeletePen(clear);
}

TEST(GfxGdiPlus, HatchDashPolygonAndRoundedPath) {
  TTestDC t(16, 8);
  TPlus p(t.DC);
  GpHatch* h = nullptr;
  ASSERT_EQ(GdipCreateHatchBrush(HatchStyleVertical, 0xFF0000FF, 0xFFFF0000, &h), Ok);
  GdipFillRectangle(p.G, h, 0, 0, 16, 8);
  // The lines repeat every eight pixels, at x = 0 and x = 8, in the first colour given; the second
  // one fills the space between.
  EXPECT_EQ(t.At(0, 3), RGB(0, 0, 255));
  EXPECT_EQ(t.At(8, 5), RGB(0, 0, 255));
  EXPECT_EQ(t.At(3, 3), RGB(255, 0, 0));
  GdipDeleteBrush(h);
  // A dotted pen leaves gaps; a solid one does not.
  TTestDC d(40, 3);
  TPlus q(d.DC);
  GpPen* pen = nullptr;
  GdipCreatePen1(0xFF000000, 1, UnitPixel, &pen);
  GdipSetPenDashStyle(pen, DashStyleDot);
  GdipDrawLine(q.G, pen, 0, 1, 39, 1);
  int inked = 0;
  for (int x = 0; x < 40; ++x) inked += d.At(x, 1) == RGB(0, 0, 0);
  // Only a range is checked, because the exact number depends on how dashes fall on pixels: a
  // solid line would ink about 40, a missing one none.
  EXPECT_GT(inked, 10);
  EXPECT_LT(inked, 30);
  // Polygon outline and fill.
  TTestDC poly(12, 12);
  TPlus r(poly.DC);
  GpPoint pts[3] = {{1, 1}, {10, 1}, {1, 10}};
  GpSolidFill* blue = nullptr;
  GdipCreateSolidFill(0xFF0000FF, &blue);
  EXPECT_EQ(GdipFillPolygonI(r.G, blue, pts, 3, FillModeAlternate), Ok);
  // The slanted edge is x + y = 11, so (3, 3) with a sum of 6 is inside and (9, 9) with 18 is
  // outside.
  EXPECT_EQ(poly.At(3, 3), RGB(0, 0, 255));
  EXPECT_EQ(poly.At(9, 9), RGB(255, 255, 255));
  // The rounded rectangle path the canvas builds from four arcs and a line.
  TTestDC rr(30, 20);
  TPlus s(rr.DC);
  GpPath* path = nullptr;
  GdipCreatePath(FillModeAlternate, &path);
  const float X1 = 2, Y1 = 2, W = 24, H = 14, X3 = 8, Y3 = 8;
  // Each arc takes its bounding box, a start angle and a sweep in degrees, clockwise from the
  // right. X3 and Y3 are full diameters, so the corner radius is 4. The order of the arcs matters,
  // as each is joined to the end of the one before.
  GdipAddPathArc(path, X1, Y1, X3, Y3, 180, 90);
  GdipAddPathArc(path, X1 + W - X3, Y1, X3, Y3, 270, 90);
  GdipAddPathArc(path, X1 + W - X3, Y1 + H - Y3, X3, Y3, 0, 90);
  GdipAddPathArc(path, X1, Y1 + H - Y3, X3, Y3, 90, 90);
  // The last arc ends at (2, 12). The line runs from (2, 8) to (2, 6), where the first arc began,
  // and so closes the left side.
  GdipAddPathLine(path, X1, Y1 + H - Y3, X1, Y1 + Y3 / 2);
  EXPECT_EQ(GdipFillPath(s.G, blue, path), Ok);
  EXPECT_EQ(GdipDrawPath(s.G, pen, path), Ok);
  EXPECT_EQ(rr.At(14, 9), RGB(0, 0, 255));
  // The corner's centre is (6, 6), and (2, 2) is about 5.7 away from it, outside the radius of 4.
  EXPECT_EQ(rr.At(2, 2), RGB(255, 255, 255));  // the corner is cut off
  EXPECT_EQ(rr.At(28, 18), RGB(255, 255, 255));
  GdipDeletePath(path);
  GdipDeletePen(pen);
  GdipDeleteBrush(blue);
}

TEST(GfxGdiPlus, HonoursClipViewportAndOtherSurfaceFormats) {
  TTestDC t(10, 10);
  // Clipping comes before the viewport moves, so these are device columns 0 to 4. In the other
  // order the region would shift by two.
  IntersectClipRect(t.DC, 0, 0, 5, 10);
  SetViewportOrgEx(t.DC, 2, 0, nullptr);
  TPlus p(t.DC);
  GpSolidFill* black = nullptr;
  GdipCreateSolidFill(0xFF000000, &black);
  GdipFillRectangle(p.G, black, 0, 0, 8, 2);  // device 2..9, clipped at 5
  EXPECT_EQ(t.Picture().substr(0, 11), "..###.....\n");
  // Columns 2 to 4 in two rows make six pixels, and nothing else may have changed.
  EXPECT_EQ(CountNot(t, RGB(255, 255, 255)), 6);
  // A 24-bit bitmap's canvas, as the views' back buffers are.
  TBitmap bm;
  bm.SetPixelFormat(TPixelFormat::pf24bit);
  bm.SetSize(6, 4);
  GpGraphics* g = nullptr;
  ASSERT_EQ(GdipCreateFromHDC(bm.GetCanvas()->GetHandle(), &g), Ok);
  GdipSetSmoothingMode(g, SmoothingModeHighSpeed);
  GpSolidFill* green = nullptr;
  GdipCreateSolidFill(0xFF00FF00, &green);
  GdipFillRectangle(g, green, 1, 1, 2, 2);
  // Deleted before the canvas and the rows are read, so that the drawing is complete in the
  // bitmap's memory.
  GdipDeleteGraphics(g);
  EXPECT_EQ(bm.GetCanvas()->GetPixel(1, 1), clLime);
  EXPECT_EQ(bm.GetCanvas()->GetPixel(3, 3), clBlack);
  const uint8_t* row = bm.ScanLine(2);
  // Pixels take three bytes, stored blue, green, red, so the offset is 3 * 2 for the column and 1
  // for green.
  EXPECT_EQ(row[3 * 2 + 1], 255);  // green byte of pixel (2, 2)
  GdipDeleteBrush(green);
  GdipDeleteBrush(black);
}
