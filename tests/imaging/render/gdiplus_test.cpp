// The antialiased canvas: counted loading of GDI+, the plain-canvas fallback,
// pen and brush state, rectangle sizes, and antialiased shapes compared with
// coverage computed here by supersampling.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "graphics.h"
#include "vxgdiplus.h"
#include "vxrender.h"

namespace {

// A white pf24bit surface.
std::unique_ptr<TBitmap> Surface(int32_t W, int32_t H) {
  auto b = std::make_unique<TBitmap>();
  b->SetPixelFormat(TPixelFormat::pf24bit);
  b->SetSize(W, H);
  b->GetCanvas()->GetBrush()->SetColor(clWhite);
  // FillRect leaves out the right and bottom edges, so Rect(0, 0, W, H) ends exactly at pixel W -
  // 1, H - 1.
  b->GetCanvas()->FillRect(Rect(0, 0, W, H));
  return b;
}

// Darkness 0..255 of the red channel at (X, Y).
int Ink(TBitmap* B, int32_t X, int32_t Y) { return 255 - B->ScanLine(Y)[X * 3 + 2]; }

// Loads GDI+ for one test and restores the unit's state afterwards.
struct TLoaded {
  // Declared first in a test, this object is destroyed last, after the pens and canvases that use
  // GDI+, and also when an ASSERT returns early.
  TLoaded() { VXLoadGDIPlus(); }
  ~TLoaded() { VXUnloadGDIPlus(); }
};

TEST(GdiplusTest, CountedLoadAndRelease) {
  ASSERT_FALSE(VXGDIPlusLoaded());
  VXLoadGDIPlus();
  VXLoadGDIPlus();
  VXUnloadGDIPlus();
  // Of two loads one is still unreleased here, so the library must stay usable; the second unload
  // takes the count to 0.
  EXPECT_TRUE(VXGDIPlusUsable());
  VXUnloadGDIPlus();
  EXPECT_FALSE(VXGDIPlusLoaded());
  EXPECT_EQ(0, VXGDIPlusLoadCount());
}

TEST(GdiplusTest, AbsentLibraryDrawsThroughTheCanvas) {
  // The hook is replaced before the load, which consults it. The checks up to its restoration are
  // EXPECTs, so a failure cannot return early and leave it answering false for later tests.
  VXGDIPlusLibraryPresent = [] { return false; };
  VXLoadGDIPlus();
  EXPECT_FALSE(VXGDIPlusLoaded());
  auto b = Surface(20, 20);
  {
    // The block destroys the canvas before the library is released and before the pixels are read.
    TVXCanvas c(b->GetCanvas(), true, true);
    EXPECT_FALSE(c.GetUseGDIPlus());
    EXPECT_EQ(nullptr, c.GetPen()->GetGdiPen());
    c.GetBrush()->SetColor(clBlack);
    c.GetPen()->SetColor(clBlack);
    c.Rectangle(2, 2, 10, 10);  // GDI: pixels 2..9
  }
  VXUnloadGDIPlus();
  VXGDIPlusLibraryPresent = [] { return true; };
  EXPECT_EQ(255, Ink(b.get(), 2, 2));
  EXPECT_EQ(255, Ink(b.get(), 9, 9));
  EXPECT_EQ(0, Ink(b.get(), 10, 10));
}

TEST(GdiplusTest, PenStateFollowsTheFramework) {
  TLoaded gdip;
  TPen pen;
  TVXPen p(&pen);
  ASSERT_NE(nullptr, p.GetGdiPen());
  p.SetWidth(2.5f);
  REAL w = 0;
  GdipGetPenWidth(p.GetGdiPen(), &w);
  EXPECT_FLOAT_EQ(2.5f, w);
  // The framework pen holds a whole number, so 2.5 becomes 2 there while the GDI+ pen keeps the
  // fraction.
  EXPECT_EQ(2, pen.GetWidth());
  p.SetStyle(TPenStyle::psClear);
  p.SetTransparency(200);
  p.SetColor(0x0000FF);
  ARGB argb = 0;
  GdipGetPenColor(p.GetGdiPen(), &argb);
  // TColor has red in its low byte and ARGB in bits 16..23, so 0x0000FF becomes 0xFF0000. The
  // clear style shows as alpha 0 although the transparency is 200.
  EXPECT_EQ(0x00FF0000u, argb);
  p.SetStyle(TPenStyle::psDashDot);
  GpDashStyle dash;
  GdipGetPenDashStyle(p.GetGdiPen(), &dash);
  EXPECT_EQ(DashStyleDashDot, dash);
  GdipGetPenColor(p.GetGdiPen(), &argb);
  // The 200 set while the pen was clear has been kept: it is 0xC8, now the alpha byte.
  EXPECT_EQ(0xC8FF0000u, argb);
}

TEST(GdiplusTest, RectangleFromRectIsOnePixelSmallerThanFillRect) {
  TLoaded gdip;
  for (int k = 0; k < 2; ++k) {
    auto b = Surface(20, 20);
    {
      TVXCanvas c(b->GetCanvas(), false, true);
      ASSERT_TRUE(c.GetUseGDIPlus());
      c.GetBrush()->SetColor(clBlack);
      c.GetPen()->SetStyle(TPenStyle::psClear);
      if (k == 0) c.RectangleFromRect(Rect(0, 0, 10, 10));
      else c.FillRect(Rect(0, 0, 10, 10));
    }
    // Starting at -1 makes an empty drawing fail. Just the pixels more than half dark count, so a
    // faint fringe does not move the edge.
    int maxX = -1, maxY = -1;
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 20; ++x)
        if (Ink(b.get(), x, y) > 128) {
          maxX = std::max(maxX, x);
          maxY = std::max(maxY, y);
        }
    EXPECT_EQ(k == 0 ? 8 : 9, maxX) << k;
    EXPECT_EQ(k == 0 ? 8 : 9, maxY) << k;
  }
}

// Coverage of pixel (X, Y) (covering X - 0.5 .. X + 0.5) by a shape, 16 x 16 samples.
template <class Inside>
double Coverage(int X, int Y, Inside in) {
  // The samples are the centres of a 16 x 16 grid: for X = 10 they run from 9.53125 to 10.46875.
  int n = 0;
  for (int j = 0; j < 16; ++j)
    for (int i = 0; i < 16; ++i) n += in(X - 0.5 + (i + 0.5) / 16, Y - 0.5 + (j + 0.5) / 16) ? 1 : 0;
  return n / 256.0;
}

TEST(GdiplusTest, AntialiasedEllipseAndLineMatchCoverage) {
  TLoaded gdip;
  auto b = Surface(80, 60);
  {
    TVXCanvas c(b->GetCanvas(), true, true);
    c.GetBrush()->SetColor(clBlack);
    c.GetPen()->SetStyle(TPenStyle::psClear);
    c.EllipseFromRect(Rect(5, 5, 46, 36));  // x 5, y 5, width 40, height 30
    c.GetPen()->SetStyle(TPenStyle::psSolid);
    c.GetPen()->SetColor(clBlack);
    c.GetPen()->SetWidth(3);
    c.DrawLine(50, 10, 75, 50);
  }
  // Width 40 gives radius 20 and centre 5 + 20 = 25; height 30 gives radius 15 and centre 5 + 15 =
  // 20.
  const double cx = 25, cy = 20, rx = 20, ry = 15;
  auto ellipse = [&](double x, double y) { return (x - cx) * (x - cx) / (rx * rx) + (y - cy) * (y - cy) / (ry * ry) <= 1; };
  const double lx1 = 50, ly1 = 10, lx2 = 75, ly2 = 50, len = std::hypot(lx2 - lx1, ly2 - ly1);
  auto line = [&](double x, double y) {
    // t is the position along the segment, 0 at its start and 1 at its end; dist is the distance
    // from its axis, at most half the pen width of 3.
    const double t = ((x - lx1) * (lx2 - lx1) + (y - ly1) * (ly2 - ly1)) / (len * len);
    const double dist = std::abs((x - lx1) * (ly2 - ly1) - (y - ly1) * (lx2 - lx1)) / len;
    return t >= 0 && t <= 1 && dist <= 1.5;
  };
  double sumE = 0, wantE = 0, sumL = 0, wantL = 0;
  int worst = 0, partial = 0;
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 80; ++x) {
      // Pixels within 3 of either end are skipped, so the exact shape of the line's ends is not
      // tested. Column 48 parts the shapes: the ellipse ends at 45 and the line starts at 50.
      const bool nearLineEnd = std::hypot(x - lx1, y - ly1) < 3 || std::hypot(x - lx2, y - ly2) < 3;
      const double want = x < 48 ? Coverage(x, y, ellipse) : Coverage(x, y, line);
      const int got = Ink(b.get(), x, y);
      if (x < 48) {
        sumE += got;
        wantE += want * 255;
      } else if (!nearLineEnd) {
        sumL += got;
        wantL += want * 255;
      } else {
        continue;
      }
      worst = std::max(worst, std::abs(got - static_cast<int>(want * 255 + 0.5)));
      if (got > 20 && got < 235) ++partial;
    }
  EXPECT_LE(worst, 64);
  EXPECT_NEAR(wantE, sumE, wantE * 0.02);
  EXPECT_NEAR(wantL, sumL, wantL * 0.05);
  EXPECT_GT(partial, 40);  // the edges are antialiased, not stepped
}

TEST(GdiplusTest, HintBoxIsKeptInsideTheArea) {
  TLoaded gdip;
  auto b = Surface(200, 60);
  int32_t x = -20, y = 5;
  VXDrawHintBoxEx(b->GetCanvas(), x, y, "Zoom 100%", "Zoom 1000%");
  EXPECT_EQ(0, x);
  EXPECT_EQ(5, y);
  // The half-transparent light yellow body over white, inside the box.
  const uint8_t* p = b->ScanLine(15) + 8 * 3;
  EXPECT_EQ(255, p[2]);
  // Blue is the channel that shows the tint: 255 - 159 / 2 is 176 in whole numbers, give or take 2
  // for rounding.
  EXPECT_NEAR(255 - (255 - 0x60) / 2, p[0], 2);
  // The frame's left edge is white, its right edge grey.
  TBitmap saved;
  int32_t hx = 150, hy = 0;
  TFont font;
  TBrush brush;
  brush.SetColor(clYellow);
  VXDrawHintBox(b->GetCanvas(), hx, hy, "abc", &font, &brush, &saved, 160, 60, clWhite, clGray);
  EXPECT_LT(hx, 150);
  EXPECT_EQ(TPixelFormat::pf24bit, saved.GetPixelFormat());
  EXPECT_GT(saved.GetWidth(), 12);
}

}  // namespace
