// GDI pixel rules of shapes, brushes, pens, clipping, coordinates, saved states,
// regions, block transfers with every raster operation, stretching, gradients and
// the device capabilities.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

#include "gfx_testutil.h"

namespace {

// Pixels of a Pillow drawing of the polygon (outline and fill in black on white),
// as the same text picture TTestDC gives.
std::string PillowPolygon(int w, int h, const std::vector<TPoint>& pts) {
  // Each row is printed as w characters and a newline, so pixel (x, y) is character y * (w + 1) +
  // x of the result. The comma after the last point is harmless, because Python allows it in a
  // list.
  std::ostringstream py;
  py << "from PIL import Image, ImageDraw\n"
     << "im = Image.new('L', (" << w << "," << h << "), 255)\n"
     << "ImageDraw.Draw(im).polygon([";
  for (auto& p : pts) py << "(" << p.X << "," << p.Y << "),";
  py << "], fill=0, outline=0)\n"
     << "for y in range(" << h << "):\n"
     << "    print(''.join('#' if im.getpixel((x, y)) == 0 else '.' for x in range(" << w << ")))\n";
  std::string script = TempName(".py");
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // script before Python opens it. With a named stream the tool could read an incomplete file.
  std::ofstream(script) << py.str();
  std::string out = RunTool("/usr/bin/python3 " + script);
  std::remove(script.c_str());
  return out;
}

// Selects only a brush, so the outline is drawn with the pen the device context already holds. The
// brush is a stock object, so nothing has to be put back or deleted. The fill mode matters only
// where edges cross.
std::string GdiPolygon(int w, int h, const std::vector<TPoint>& pts, int fillMode = ALTERNATE) {
  TTestDC t(w, h);
  SelectObject(t.DC, GetStockObject(BLACK_BRUSH));
  SetPolyFillMode(t.DC, fillMode);
  Polygon(t.DC, pts.data(), int(pts.size()));
  return t.Picture();
}

}  // namespace

// Distance from a pixel to the nearest edge of the polygon.
static double EdgeDistance(const std::vector<TPoint>& pts, double x, double y) {
  // A start value far above any distance in these small pictures. An empty point list would return
  // it unchanged.
  double best = 1e9;
  for (size_t i = 0; i < pts.size(); ++i) {
    // The modulo joins the last point to the first, so the closing edge is measured too.
    TPoint a = pts[i], b = pts[(i + 1) % pts.size()];
    double dx = b.X - a.X, dy = b.Y - a.Y, len2 = dx * dx + dy * dy;
    // t is the position along the edge of the point nearest to the pixel, clamped to its two ends.
    // For the edge (0, 0)-(10, 0) and the pixel (12, 0), 120 / 100 = 1.2 becomes 1, which gives a
    // distance of 2. An edge of zero length takes t = 0 and is measured as a point, which avoids
    // dividing by zero.
    double t = len2 > 0 ? std::clamp(((x - a.X) * dx + (y - a.Y) * dy) / len2, 0.0, 1.0) : 0.0;
    double ex = a.X + t * dx - x, ey = a.Y + t * dy - y;
    best = std::min(best, std::sqrt(ex * ex + ey * ey));
  }
  return best;
}

TEST(GfxPolygon, StarAndConcaveShapesMatchPillow) {
  // A five-pointed star (self-intersecting: its centre stays empty under the
  // alternate rule, as in Pillow), a concave arrow and a comb.
  const std::vector<TPoint> star{{10, 0}, {16, 19}, {0, 7}, {20, 7}, {4, 19}};
  const std::vector<TPoint> arrow{{1, 1}, {14, 8}, {1, 15}, {6, 8}};
  const std::vector<TPoint> comb{{0, 0}, {15, 0}, {15, 10}, {12, 10}, {12, 3}, {9, 3}, {9, 10}, {6, 10}, {6, 3}, {3, 3}, {3, 10}, {0, 10}};
  for (const auto* pts : {&star, &arrow, &comb}) {
    const int w = 22, h = 21;
    std::string g = GdiPolygon(w, h, *pts), p = PillowPolygon(w, h, *pts);
    // This must stop the test rather than just record a failure: the loops below index both
    // strings with the same i, and a tool that failed to run gives a shorter text.
    ASSERT_EQ(g.size(), p.size());
    // Inside and outside agree; the two libraries may only round oblique edge lines
    // differently, so a differing pixel lies on an edge.
    int differ = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // The extra one skips the newline that ends each row: with w = 22, pixel (3, 2) is
        // character 2 * 23 + 3 = 49.
        size_t i = size_t(y) * (w + 1) + size_t(x);
        if (g[i] == p[i]) continue;
        ++differ;
        EXPECT_LE(EdgeDistance(*pts, x, y), 1.0) << x << "," << y << "\n" << g << "\n" << p;
      }
    // The distance check alone would accept an outline shifted by one pixel all the way round, so
    // the number of differing pixels is limited as well.
    EXPECT_LE(differ, 16);
  }
  // The outline includes its far points, so a comb reaching x = 15 and y = 10 exactly fills a 16 x
  // 11 picture.
  EXPECT_EQ(GdiPolygon(16, 11, comb), PillowPolygon(16, 11, comb));  // axis-aligned edges: exact
  TTestDC t(22, 21);
  SelectObject(t.DC, GetStockObject(BLACK_BRUSH));
  // Without an outline, black at the centre can come only from the fill.
  SelectObject(t.DC, GetStockObject(NULL_PEN));
  Polygon(t.DC, star.data(), int(star.size()));
  EXPECT_EQ(t.At(10, 10), RGB(255, 255, 255));  // alternate rule: the pentagon is a hole
  SetPolyFillMode(t.DC, WINDING);
  Polygon(t.DC, star.data(), int(star.size()));
  // The outline winds twice round the centre. Two is even, hence a hole under the alternate rule,
  // but not zero, hence filled under the winding rule.
  EXPECT_EQ(t.At(10, 10), RGB(0, 0, 0));
  SelectObject(t.DC, GetStockObject(BLACK_PEN));
}

TEST(GfxBrushes, HatchRowsAndTransparentBackground) {
  struct Case { int hatch; const char* rows[8]; };
  const Case cases[] = {
      {HS_HORIZONTAL, {"........", "........", "........", "........", "........", "........", "........", "rrrrrrrr"}},
      {HS_VERTICAL, {".......r", ".......r", ".......r", ".......r", ".......r", ".......r", ".......r", ".......r"}},
      {HS_FDIAGONAL, {"r.......", ".r......", "..r.....", "...r....", "....r...", ".....r..", "......r.", ".......r"}},
      {HS_BDIAGONAL, {".......r", "......r.", ".....r..", "....r...", "...r....", "..r.....", ".r......", "r......."}},
      {HS_DIAGCROSS, {"r......r", ".r....r.", "..r..r..", "...rr...", "...rr...", "..r..r..", ".r....r.", "r......r"}},
  };
  for (const Case& c : cases) {
    // The surface starts blue so that the white gaps the brush paints can be told from pixels it
    // never touched.
    TTestDC t(8, 8, RGB(0, 0, 255));
    HBRUSH b = CreateHatchBrush(c.hatch, RGB(255, 0, 0));
    // In the opaque mode the gaps of a hatch are painted with the background colour, here the
    // white that the picture shows as a dot.
    SetBkColor(t.DC, RGB(255, 255, 255));
    TRect r{0, 0, 8, 8};
    FillRect(t.DC, &r, b);
    std::string want;
    for (const char* row : c.rows) want += std::string(row) + "\n";
    EXPECT_EQ(t.Picture(), want) << c.hatch;
    // A transparent background leaves the spaces between the lines alone.
    SetBkMode(t.DC, TRANSPARENT);
    HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
    // Painting the square blue again removes the white gaps of the opaque pass. Otherwise they
    // would still be there after the transparent fill and hide whether it left the gaps alone.
    FillRect(t.DC, &r, blue);
    FillRect(t.DC, &r, b);
    for (char& ch : want) if (ch == '.') ch = 'b';
    EXPECT_EQ(t.Picture(), want) << c.hatch;
    DeleteObject(blue);
    // The brush was passed to FillRect directly and never selected, so it can be deleted without
    // selecting another one first.
    DeleteObject(b);
  }
}

TEST(GfxBrushes, PatternBrushFromMonoBitmapUsesTextAndBackground) {
  // Rows of a monochrome bitmap are padded to 16 bits, so the second byte of each pair is padding.
  // The highest bit is the leftmost pixel: 0xAA is 1, 0, 1, 0 and so on, and 0x55 is the reverse.
  const uint8_t rows[16] = {0xAA, 0, 0x55, 0, 0xAA, 0, 0x55, 0, 0xAA, 0, 0x55, 0, 0xAA, 0, 0x55, 0};
  HBITMAP bm = CreateBitmap(8, 8, 1, 1, rows);
  HBRUSH b = CreatePatternBrush(bm);
  TTestDC t(4, 2);
  SetTextColor(t.DC, RGB(255, 0, 0));   // 0 bits
  SetBkColor(t.DC, RGB(0, 255, 0));     // 1 bits
  TRect r{0, 0, 4, 2};
  FillRect(t.DC, &r, b);
  EXPECT_EQ(t.Picture(), Rows({"grgr", "rgrg"}));
  // With the brush origin at x = 1, device column x shows pattern column x - 1. Column 0 wraps
  // round to pattern column 7, a 0 bit in the first row, so the row now starts with red.
  SetBrushOrgEx(t.DC, 1, 0, nullptr);
  FillRect(t.DC, &r, b);
  EXPECT_EQ(t.Picture(), Rows({"rgrg", "grgr"}));
  DeleteObject(b);
  DeleteObject(bm);
}

TEST(GfxPens, StylesWidthsAndInsideFrame) {
  TTestDC t(24, 3);
  HPEN dot = CreatePen(PS_DOT, 1, RGB(0, 0, 0));
  SelectObject(t.DC, dot);
  SetBkMode(t.DC, TRANSPARENT);
  MoveToEx(t.DC, 0, 0, nullptr);
  // LineTo leaves out its end point, so a line to 24 ends on pixel 23, the last column.
  LineTo(t.DC, 24, 0);
  // The dotted line above is drawn transparently and leaves its gaps white. From here on the gaps
  // of a styled pen are filled with the background colour, so the dashed line shows red.
  SetBkMode(t.DC, OPAQUE);
  SetBkColor(t.DC, RGB(255, 0, 0));
  HPEN dash = CreatePen(PS_DASH, 1, RGB(0, 0, 0));
  SelectObject(t.DC, dash);
  MoveToEx(t.DC, 0, 2, nullptr);
  LineTo(t.DC, 24, 2);
  // A dot is three pixels on and three off, which gives four periods in 24 pixels. A dash is 18 on
  // and 6 off, exactly one period.
  EXPECT_EQ(t.Picture(), Rows({"###...###...###...###...", "........................", "##################rrrrrr"}));
  // A wide pen has round ends; PS_INSIDEFRAME keeps a rectangle's stroke inside it.
  TTestDC u(9, 9);
  HPEN wide = CreatePen(PS_INSIDEFRAME, 3, RGB(0, 0, 255));
  SelectObject(u.DC, wide);
  SelectObject(u.DC, GetStockObject(NULL_BRUSH));
  // The right and bottom sides are exclusive, so the rectangle covers pixels 1 to 7. A stroke of
  // three pixels on either side leaves 7 - 6 = 1 open pixel, at (4, 4).
  Rectangle(u.DC, 1, 1, 8, 8);
  EXPECT_EQ(u.Picture(), Rows({".........", ".bbbbbbb.", ".bbbbbbb.", ".bbbbbbb.", ".bbb.bbb.", ".bbbbbbb.",
                               ".bbbbbbb.", ".bbbbbbb.", "........."}));
  // A pen must not be selected in a device context when it is deleted, so stock pens take the
  // place of dash and wide. The dotted pen was already replaced when dash was selected.
  SelectObject(t.DC, GetStockObject(BLACK_PEN));
  SelectObject(u.DC, GetStockObject(BLACK_PEN));
  DeleteObject(dot);
  DeleteObject(dash);
  DeleteObject(wide);
}

TEST(GfxShapes, EllipseIsSymmetricAndInsideItsBox) {
  TTestDC t(12, 9);
  SelectObject(t.DC, GetStockObject(BLACK_BRUSH));
  // The box excludes its right and bottom sides: the ellipse may touch columns 1 to 10 and rows 1
  // to 7, which leaves a white border of one pixel all round.
  Ellipse(t.DC, 1, 1, 11, 8);
  std::string p = t.Picture();
  std::vector<std::string> rows;
  std::istringstream in(p);
  // getline drops the newlines and yields no extra row after the last one, so the indices 0 to 8
  // match the surface's rows.
  for (std::string r; std::getline(in, r);) rows.push_back(r);
  EXPECT_EQ(rows[0], "............");
  EXPECT_EQ(rows[8], "............");
  for (auto& r : rows) {
    EXPECT_EQ(r[0], '.');
    EXPECT_EQ(r[11], '.');
    EXPECT_EQ(r, std::string(r.rbegin(), r.rend()));  // mirror symmetric about x = 5.5
  }
  EXPECT_EQ(rows[1], rows[7]);
  // Row 4 is the middle of rows 1 to 7, where the ellipse is widest and must reach both sides of
  // its box.
  EXPECT_EQ(rows[4], ".##########.");
}

TEST(GfxFocus, DrawFocusRectTwiceRestoresAndDotsAlternate) {
  TTestDC t(6, 4, RGB(0, 0, 0));
  TRect r{0, 0, 6, 4};
  DrawFocusRect(t.DC, &r);
  // The border is inverted where x + y is even: (0, 0) and (5, 1) turn white, while (1, 0) and (0,
  // 1) stay black. The inside is not touched.
  EXPECT_EQ(t.Picture(), Rows({".#.#.#", "#####.", ".#####", "#.#.#."}));
  // The dots are drawn by exclusive or, so a second call with the same rectangle undoes the first.
  // Callers rely on this to erase a focus mark.
  DrawFocusRect(t.DC, &r);
  EXPECT_EQ(t.Picture(), Rows({"######", "######", "######", "######"}));
}

TEST(GfxEdges, DrawEdgeUsesTheClassicColours) {
  TTestDC t(5, 5);
  TRect r{0, 0, 5, 5};
  DrawEdge(t.DC, &r, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
  // BF_ADJUST shrinks the rectangle by the outer and the inner line on each side: 0 + 2 = 2 and 5
  // - 2 = 3, which leaves the single middle pixel.
  EXPECT_EQ(r, (TRect{2, 2, 3, 3}));
  EXPECT_EQ(t.At(0, 0), GetSysColor(COLOR_BTNSHADOW));
  EXPECT_EQ(t.At(4, 0), GetSysColor(COLOR_BTNHIGHLIGHT));  // the far corner belongs to bottom-right
  EXPECT_EQ(t.At(4, 4), GetSysColor(COLOR_BTNHIGHLIGHT));
  EXPECT_EQ(t.At(1, 1), GetSysColor(COLOR_3DDKSHADOW));
  EXPECT_EQ(t.At(3, 3), GetSysColor(COLOR_3DLIGHT));
  // Without BF_MIDDLE the inside keeps its old colour; the raised edge below passes that flag and
  // gets the button face there.
  EXPECT_EQ(t.At(2, 2), RGB(255, 255, 255));
  TRect q{0, 0, 5, 5};
  DrawEdge(t.DC, &q, EDGE_RAISED, BF_RECT | BF_MIDDLE);
  EXPECT_EQ(t.At(0, 0), GetSysColor(COLOR_3DLIGHT));
  EXPECT_EQ(t.At(4, 4), GetSysColor(COLOR_3DDKSHADOW));
  EXPECT_EQ(t.At(1, 1), GetSysColor(COLOR_BTNHIGHLIGHT));
  EXPECT_EQ(t.At(2, 2), GetSysColor(COLOR_BTNFACE));
}

TEST(GfxLines, LineDDAVisitsTheLinePixels) {
  std::vector<TPoint> pts;
  // A lambda without captures converts to the plain function pointer LineDDA takes, so the vector
  // has to travel through the integer argument.
  LineDDA(0, 0, 4, 2, [](int x, int y, intptr_t d) { reinterpret_cast<std::vector<TPoint>*>(d)->push_back({x, y}); },
          reinterpret_cast<intptr_t>(&pts));
  // The end point (4, 2) is not visited. Exact halves stay on the lower row number: at x = 1 the
  // line is at y = 0.5 and gives 0, at x = 3 it is at 1.5 and gives 1.
  EXPECT_EQ(pts, (std::vector<TPoint>{{0, 0}, {1, 0}, {2, 1}, {3, 1}}));
}

TEST(GfxCoords, ViewportOriginClipAndSavedStates) {
  TTestDC t(8, 6);
  HBRUSH b = CreateSolidBrush(RGB(0, 0, 0));
  // Saved before the origins and the clipping change, so that one RestoreDC undoes them all.
  int saved = SaveDC(t.DC);
  SetViewportOrgEx(t.DC, 2, 1, nullptr);
  SetWindowOrgEx(t.DC, 1, 0, nullptr);  // logical (1, 0) lands on device (2, 1)
  IntersectClipRect(t.DC, 1, 0, 5, 3);   // device (2, 1)-(6, 4)
  ExcludeClipRect(t.DC, 2, 1, 3, 2);     // device pixel (3, 2)
  TRect clip;
  EXPECT_EQ(GetClipBox(t.DC, &clip), COMPLEXREGION);
  // The box comes back in logical coordinates, so it equals the rectangle given to
  // IntersectClipRect. The excluded pixel lies inside and changes only the kind of region, not its
  // box.
  EXPECT_EQ(clip, (TRect{1, 0, 5, 3}));
  // Larger than the surface on every side, so the picture shows the clip region and nothing of the
  // rectangle's own sides.
  TRect all{-10, -10, 20, 20};
  FillRect(t.DC, &all, b);
  EXPECT_EQ(t.Picture(), Rows({"........", "..####..", "..#.##..", "..####..", "........", "........"}));
  EXPECT_TRUE(RestoreDC(t.DC, saved));
  TPoint org;
  GetViewportOrgEx(t.DC, &org);
  EXPECT_EQ(org, (TPoint{0, 0}));
  EXPECT_EQ(GetClipBox(t.DC, &clip), SIMPLEREGION);
  EXPECT_EQ(clip, (TRect{0, 0, 8, 6}));
  EXPECT_FALSE(RestoreDC(t.DC, saved));  // that level is gone
  // SelectClipRgn copies the region; the caller may delete it at once.
  HRGN r = CreateRectRgn(0, 0, 2, 2);
  SelectClipRgn(t.DC, r);
  DeleteObject(r);
  // A pixel outside the clip region is not drawn, and CLR_INVALID reports it. That the clipping
  // still works here shows that the deleted region handle is no longer needed.
  EXPECT_EQ(SetPixel(t.DC, 3, 3, 0), CLR_INVALID);
  EXPECT_NE(SetPixel(t.DC, 1, 1, RGB(255, 0, 0)), CLR_INVALID);
  // A null region removes the clipping, so the pixel refused above can now be set.
  SelectClipRgn(t.DC, nullptr);
  EXPECT_NE(SetPixel(t.DC, 3, 3, 0), CLR_INVALID);
  DeleteObject(b);
}

TEST(GfxRegions, SetOperationsOnRectangles) {
  // CombineRgn writes into an existing region, so d is created empty merely to receive the
  // results.
  HRGN a = CreateRectRgn(0, 0, 4, 4), b = CreateRectRgn(2, 2, 6, 6), d = CreateRectRgn(0, 0, 0, 0);
  struct Case { int mode, kind; std::vector<TRect> rects; };
  const Case cases[] = {
      {RGN_AND, SIMPLEREGION, {{2, 2, 4, 4}}},
      {RGN_OR, COMPLEXREGION, {{0, 0, 4, 2}, {0, 2, 6, 4}, {2, 4, 6, 6}}},
      {RGN_DIFF, COMPLEXREGION, {{0, 0, 4, 2}, {0, 2, 2, 4}}},
      {RGN_XOR, COMPLEXREGION, {{0, 0, 4, 2}, {0, 2, 2, 4}, {4, 2, 6, 4}, {2, 4, 6, 6}}},
      {RGN_COPY, SIMPLEREGION, {{0, 0, 4, 4}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CombineRgn(d, a, b, c.mode), c.kind) << c.mode;
    // The comparison depends on order and on how the area is cut: bands run from top to bottom,
    // and rectangles within a band from left to right. The union is cut at y = 2 and y = 4, where
    // its width changes.
    EXPECT_EQ(GetRegionRects(d), c.rects) << c.mode;
  }
  CombineRgn(d, a, b, RGN_OR);
  EXPECT_TRUE(PtInRegion(d, 5, 5));
  // (5, 0) lies inside the bounding box but in none of the rectangles, so a test against the box
  // alone would fail here.
  EXPECT_FALSE(PtInRegion(d, 5, 0));
  TRect box;
  EXPECT_EQ(GetRgnBox(d, &box), COMPLEXREGION);
  EXPECT_EQ(box, (TRect{0, 0, 6, 6}));
  OffsetRgn(d, 10, 0);
  GetRgnBox(d, &box);
  EXPECT_EQ(box.Left, 10);
  // Left equals right, so this region has no area, and its intersection with anything is empty.
  HRGN e = CreateRectRgn(3, 3, 3, 9);
  EXPECT_EQ(CombineRgn(d, a, e, RGN_AND), NULLREGION);
  for (HRGN r : {a, b, d, e}) DeleteObject(r);
}

TEST(GfxBlit, RasterOperationsCombineSourceAndDestination) {
  const COLORREF S = RGB(0xF0, 0x0F, 0x33), D = RGB(0xCC, 0xAA, 0x55);
  struct Case { DWORD rop; COLORREF expect; };
  const Case cases[] = {
      {SRCCOPY, S},
      {SRCAND, RGB(0xF0 & 0xCC, 0x0F & 0xAA, 0x33 & 0x55)},
      {SRCPAINT, RGB(0xF0 | 0xCC, 0x0F | 0xAA, 0x33 | 0x55)},
      {SRCINVERT, RGB(0xF0 ^ 0xCC, 0x0F ^ 0xAA, 0x33 ^ 0x55)},
      {MERGEPAINT, RGB(uint8_t(~0xF0 | 0xCC), uint8_t(~0x0F | 0xAA), uint8_t(~0x33 | 0x55))},
      {NOTSRCCOPY, RGB(0x0F, 0xF0, 0xCC)},
      {BLACKNESS, RGB(0, 0, 0)},
      {WHITENESS, RGB(255, 255, 255)},
      {DSTINVERT, RGB(0x33, 0x55, 0xAA)},
      {SRCERASE, RGB(0xF0 & 0x33, 0x0F & 0x55, 0x33 & 0xAA)},
  };
  for (const Case& c : cases) {
    // A new pair for each operation, because the blit overwrites the destination that the next
    // case needs in its first state.
    TTestDC src(2, 2, S), dst(2, 2, D);
    BitBlt(dst.DC, 0, 0, 2, 2, src.DC, 0, 0, c.rop);
    EXPECT_EQ(dst.At(1, 1), c.expect) << std::hex << c.rop;
  }
  // PATCOPY and PATINVERT use the selected brush.
  TTestDC p(2, 1, D);
  HBRUSH b = CreateSolidBrush(RGB(0xFF, 0, 0x0F));
  SelectObject(p.DC, b);
  PatBlt(p.DC, 0, 0, 1, 1, PATINVERT);
  PatBlt(p.DC, 1, 0, 1, 1, PATCOPY);
  // PATINVERT is destination XOR brush, channel by channel: 0xCC ^ 0xFF = 0x33, 0xAA ^ 0 = 0xAA
  // and 0x55 ^ 0x0F = 0x5A.
  EXPECT_EQ(p.At(0, 0), RGB(0x33, 0xAA, 0x5A));
  EXPECT_EQ(p.At(1, 0), RGB(0xFF, 0, 0x0F));
  // Takes the brush out of the device context so that it can be deleted.
  SelectObject(p.DC, GetStockObject(WHITE_BRUSH));
  DeleteObject(b);
}

TEST(GfxBlit, MonoAndColourConversions) {
  // Colour to mono: the source's background colour becomes 1 (white), all else 0.
  TTestDC src(3, 1, RGB(255, 0, 0));
  SetPixel(src.DC, 1, 0, RGB(0, 255, 0));
  HDC mdc = CreateCompatibleDC(nullptr);
  HBITMAP mono = CreateBitmap(3, 1, 1, 1, nullptr);
  HGDIOBJ old = SelectObject(mdc, mono);
  // For this direction the background colour of the source counts, not that of the monochrome
  // target. Only the middle pixel is green, so the mask becomes 0, 1, 0.
  SetBkColor(src.DC, RGB(0, 255, 0));
  BitBlt(mdc, 0, 0, 3, 1, src.DC, 0, 0, SRCCOPY);
  EXPECT_EQ(GetPixel(mdc, 0, 0), RGB(0, 0, 0));
  EXPECT_EQ(GetPixel(mdc, 1, 0), RGB(255, 255, 255));
  // Mono to colour: 0 bits take the destination's text colour, 1 bits its background.
  TTestDC dst(3, 1);
  SetTextColor(dst.DC, RGB(0, 0, 255));
  SetBkColor(dst.DC, RGB(255, 0, 0));
  BitBlt(dst.DC, 0, 0, 3, 1, mdc, 0, 0, SRCCOPY);
  EXPECT_EQ(dst.Picture(), "brb\n");
  // The classic transparent draw: AND the mask, then OR the picture with its key blackened.
  TTestDC back(3, 1, RGB(0, 0, 255));
  // With black text on a white background the mask expands to black for 0 and white for 1. AND
  // then blackens the pixels under 0 and keeps those under 1, which gives black, blue, black.
  // Other colours here would tint the result.
  SetTextColor(back.DC, 0);
  SetBkColor(back.DC, RGB(255, 255, 255));
  BitBlt(back.DC, 0, 0, 3, 1, mdc, 0, 0, SRCAND);
  EXPECT_EQ(back.Picture(), "#b#\n");
  // The first bitmap goes back in before the mask is deleted, since a selected bitmap cannot be
  // deleted.
  SelectObject(mdc, old);
  DeleteObject(mono);
  DeleteDC(mdc);
}

TEST(GfxBlit, NegativeExtentsMirrorAndHalftoneAverages) {
  TTestDC src(4, 2);
  SetPixel(src.DC, 0, 0, RGB(255, 0, 0));
  SetPixel(src.DC, 1, 0, RGB(0, 255, 0));
  SetPixel(src.DC, 2, 0, RGB(0, 0, 255));
  SetPixel(src.DC, 0, 1, RGB(0, 0, 0));
  TTestDC h(4, 2), v(4, 2), hv(4, 2);
  // A negative width runs leftwards from the start, which is itself included: source column 0
  // lands on x = 3 and column 3 on x = 0.
  StretchBlt(h.DC, 3, 0, -4, 2, src.DC, 0, 0, 4, 2, SRCCOPY);
  EXPECT_EQ(h.Picture(), Rows({".bgr", "...#"}));
  StretchBlt(v.DC, 0, 1, 4, -2, src.DC, 0, 0, 4, 2, SRCCOPY);
  EXPECT_EQ(v.Picture(), Rows({"#...", "rgb."}));
  StretchBlt(hv.DC, 3, 1, -4, -2, src.DC, 0, 0, 4, 2, SRCCOPY);
  EXPECT_EQ(hv.Picture(), Rows({"...#", ".bgr"}));
  // Doubling copies pixels; halving in HALFTONE mode averages 2x2 blocks.
  TTestDC big(8, 4);
  StretchBlt(big.DC, 0, 0, 8, 4, src.DC, 0, 0, 4, 2, SRCCOPY);
  EXPECT_EQ(big.Picture(), Rows({"rrggbb..", "rrggbb..", "##......", "##......"}));
  TTestDC half(2, 1);
  SetStretchBltMode(half.DC, HALFTONE);
  StretchBlt(half.DC, 0, 0, 2, 1, src.DC, 0, 0, 4, 2, SRCCOPY);
  // Red and green each sum to 510, and 510 / 4 = 127.5 rounds up to 128. Blue comes from the white
  // pixel alone: 255 / 4 = 63.75 gives 64.
  EXPECT_EQ(half.At(0, 0), RGB(128, 128, 64));  // (red + green + black + white) / 4, rounded
  EXPECT_EQ(half.At(1, 0), RGB(191, 191, 255));  // (blue + three whites) / 4, rounded
  TTestDC same(4, 2);
  // At equal size each block is a single pixel, so averaging must change nothing.
  SetStretchBltMode(same.DC, HALFTONE);
  StretchBlt(same.DC, 0, 0, 4, 2, src.DC, 0, 0, 4, 2, SRCCOPY);
  EXPECT_EQ(same.Picture(), src.Picture());
}

TEST(GfxBlit, OverlappingCopyOnOneSurfaceSeesTheOriginal) {
  TTestDC t(5, 1);
  SetPixel(t.DC, 0, 0, RGB(255, 0, 0));
  SetPixel(t.DC, 1, 0, RGB(0, 255, 0));
  // The source covers columns 0 to 2 and the target 1 to 3. Copying from left to right in place
  // would read pixels already overwritten and smear red over all three target columns.
  BitBlt(t.DC, 1, 0, 3, 1, t.DC, 0, 0, SRCCOPY);
  EXPECT_EQ(t.Picture(), "rrg..\n");
}

TEST(GfxGradient, RectanglesRunFromVertexToVertexIn16BitChannels) {
  TTestDC t(5, 3);
  TRIVERTEX v[2];
  v[0] = TRIVERTEX{0, 0, 0x0000, 0x0000, 0xFF00, 0};
  v[1] = TRIVERTEX{5, 2, 0xFF00, 0x8000, 0x0000, 0};
  // The two numbers are indices into the vertex array, upper left first, not coordinates.
  GRADIENT_RECT r{0, 1};
  ASSERT_TRUE(GradientFill(t.DC, v, 2, &r, 1, GRADIENT_FILL_RECT_H));
  for (int x = 0; x < 5; ++x) {
    // The colour at column x is the start plus x / 5 of the way, cut to its high byte. For x = 2,
    // red is 0xFF00 * 2 / 5 = 0x6600, so 0x66, green 0x33 and blue 0x99. The end colour itself is
    // never reached, as x stops at 4.
    EXPECT_EQ(t.At(x, 0), RGB(uint8_t((0xFF00 * x / 5) >> 8), uint8_t((0x8000 * x / 5) >> 8),
                              uint8_t((0xFF00 - 0xFF00 * x / 5) >> 8)));
  }
  EXPECT_EQ(t.At(0, 1), t.At(0, 0));
  EXPECT_EQ(t.At(0, 2), RGB(255, 255, 255));  // the lower-right vertex is exclusive
  TTestDC u(1, 4);
  v[1].x = 1;
  v[1].y = 4;
  GradientFill(u.DC, v, 2, &r, 1, GRADIENT_FILL_RECT_V);
  EXPECT_EQ(u.At(0, 0), RGB(0, 0, 255));
  // Row 2 of 4 is halfway: 0xFF00 / 2 = 0x7F80 keeps 0x7F, and 0x8000 / 2 = 0x4000 keeps 0x40.
  EXPECT_EQ(u.At(0, 2), RGB(0x7F, 0x40, 0x7F));
  // Index 7 lies beyond the two vertices, so the call must fail instead of reading past the array.
  GRADIENT_RECT bad{0, 7};
  EXPECT_FALSE(GradientFill(u.DC, v, 2, &bad, 1, GRADIENT_FILL_RECT_V));
}

TEST(GfxCaps, TrueColourScreenAt96Dpi) {
  TTestDC t(1, 1);
  EXPECT_EQ(GetDeviceCaps(t.DC, BITSPIXEL), 32);
  EXPECT_EQ(GetDeviceCaps(t.DC, PLANES), 1);
  EXPECT_EQ(GetDeviceCaps(t.DC, LOGPIXELSX), 96);
  EXPECT_EQ(GetDeviceCaps(t.DC, LOGPIXELSY), 96);
  // Depths above 8 bits have no colour table to count, and -1 says so.
  EXPECT_EQ(GetDeviceCaps(t.DC, NUMCOLORS), -1);
  EXPECT_EQ(GetDeviceCaps(t.DC, RASTERCAPS) & RC_PALETTE, 0);
}

TEST(GfxDib, DibSectionsRowsAndTransfers) {
  BITMAPINFO bi;
  bi.bmiHeader.biWidth = 3;
  bi.bmiHeader.biHeight = 2;  // bottom-up
  bi.bmiHeader.biBitCount = 24;
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(dib, nullptr);
  auto* p = static_cast<uint8_t*>(bits);
  // The byte written is the red one, and in a bottom-up bitmap of height 2 the first row in memory
  // is y = 1. Writing through bits changes the bitmap itself, without a further call.
  p[2] = 255;  // first byte triple of memory = bottom-left pixel, stored blue, green, red
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, dib);
  EXPECT_EQ(GetPixel(dc, 0, 1), RGB(255, 0, 0));
  // StretchDIBits reads bottom-up rows with the source origin at the bottom-left.
  uint8_t rows[8] = {0, 0, 255, 0, 255, 0, 0, 0};  // 1x2 image: bottom red, top blue (+ padding)
  BITMAPINFO src;
  src.bmiHeader.biWidth = 1;
  src.bmiHeader.biHeight = 2;
  src.bmiHeader.biBitCount = 24;
  TTestDC t(1, 2);
  StretchDIBits(t.DC, 0, 0, 1, 2, 0, 0, 1, 2, rows, &src, DIB_RGB_COLORS, SRCCOPY);
  EXPECT_EQ(t.Picture(), Rows({"b", "r"}));
  // GetDIBits gives rows in the asked format.
  BITMAPINFO out;
  out.bmiHeader.biWidth = 3;
  // A negative height asks for rows from the top down.
  out.bmiHeader.biHeight = -2;
  out.bmiHeader.biBitCount = 32;
  uint32_t px[6] = {};
  EXPECT_EQ(GetDIBits(dc, dib, 0, 2, px, &out, DIB_RGB_COLORS), 2);
  // Rows are three pixels wide, so px[3] starts the second one, the bottom-left pixel painted
  // above. Each value holds red above green above blue.
  EXPECT_EQ(px[3], 0xFF0000u);
  SelectObject(dc, old);
  DeleteDC(dc);
  DeleteObject(dib);
}

TEST(GfxBitmapStream, BmpRoundTripAndRejectsDamage) {
  for (TPixelFormat f : {TPixelFormat::pf1bit, TPixelFormat::pf4bit, TPixelFormat::pf8bit, TPixelFormat::pf15bit,
                         TPixelFormat::pf16bit, TPixelFormat::pf24bit, TPixelFormat::pf32bit}) {
    TBitmap a;
    a.SetPixelFormat(f);
    a.SetSize(7, 3);
    a.GetCanvas()->SetPixel(2, 1, clWhite);
    a.GetCanvas()->SetPixel(6, 2, clWhite);
    TMemoryStream ms;
    a.SaveToStream(&ms);
    // Saving leaves the position at the end of the stream, so it has to go back before loading.
    ms.SetPosition(0);
    TBitmap b;
    b.LoadFromStream(&ms);
    EXPECT_EQ(b.GetPixelFormat(), f);
    EXPECT_EQ(b.GetWidth(), 7);
    // Raw row bytes are compared, not colours, so a changed palette index or swapped channels
    // would show as well.
    for (int y = 0; y < 3; ++y) EXPECT_EQ(std::memcmp(a.ScanLine(y), b.ScanLine(y), size_t(a.RowSize())), 0);
    // ImageMagick reads what we write.
    if (f == TPixelFormat::pf24bit) {
      std::string name = TempName(".bmp");
      ms.SaveToFile(name);
      EXPECT_EQ(RunTool("convert " + name + " -format '%w %h %[pixel:p{2,1}]' info:"), "7 3 srgb(255,255,255)");
      std::remove(name.c_str());
    }
    // A stream cut short is refused with EInvalidGraphic, not read past its end.
    TMemoryStream cut;
    // Even the smallest format has three rows of four bytes, so losing five bytes cuts only pixel
    // rows. The headers stay whole and promise more data than the stream holds.
    cut.WriteBuffer(ms.Memory(), ms.GetSize() - 5);
    cut.SetPosition(0);
    TBitmap c;
    EXPECT_THROW(c.LoadFromStream(&cut), EInvalidGraphic);
  }
}

TEST(GfxRegions, ShapeRegionsCoverWhatPenlessShapesFill) {
  const std::vector<TPoint> tri{{1, 1}, {9, 1}, {1, 7}};
  struct Case { HRGN rgn; std::function<void(HDC)> draw; };
  std::vector<Case> cases;
  cases.push_back({CreateEllipticRgn(1, 1, 11, 8), [](HDC dc) { Ellipse(dc, 1, 1, 11, 8); }});
  cases.push_back({CreateRoundRectRgn(0, 0, 12, 9, 6, 4), [](HDC dc) { RoundRect(dc, 0, 0, 12, 9, 6, 4); }});
  // The lambda refers to tri, which is declared before cases and so outlives it.
  cases.push_back({CreatePolygonRgn(tri.data(), 3, ALTERNATE), [&](HDC dc) { Polygon(dc, tri.data(), 3); }});
  for (auto& c : cases) {
    TTestDC a(12, 9), b(12, 9);
    FillRgn(a.DC, c.rgn, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    // A region covers the filled area without an outline, so the shape is drawn without a pen to
    // be comparable.
    SelectObject(b.DC, GetStockObject(NULL_PEN));
    SelectObject(b.DC, GetStockObject(BLACK_BRUSH));
    c.draw(b.DC);
    const std::string pa = a.Picture();
    EXPECT_EQ(pa, b.Picture());
    // Two blank pictures would also be equal; this makes sure that something was filled.
    EXPECT_GT(std::count(pa.begin(), pa.end(), '#'), 10);
    SelectObject(b.DC, GetStockObject(BLACK_PEN));
    DeleteObject(c.rgn);
  }
}

TEST(GfxRegions, SubtractRectOnlyWhenARectangleRemains) {
  struct Case { TRect a, b, out; BOOL ok; };
  const Case cases[] = {
      {{0, 0, 10, 10}, {0, 0, 10, 4}, {0, 4, 10, 10}, TRUE},
      {{0, 0, 10, 10}, {6, -2, 12, 12}, {0, 0, 6, 10}, TRUE},
      {{0, 0, 10, 10}, {2, 2, 5, 5}, {0, 0, 10, 10}, TRUE},  // a hole: unchanged
      {{0, 0, 10, 10}, {-1, -1, 11, 11}, {0, 0, 0, 0}, FALSE},
  };
  for (const Case& c : cases) {
    TRect r;
    // The result is true whenever the remaining rectangle is not empty, so a hole also gives true,
    // with the first rectangle unchanged. In the second case b overhangs a but spans its full
    // height, which leaves columns 0 to 5.
    EXPECT_EQ(SubtractRect(&r, &c.a, &c.b), c.ok);
    EXPECT_EQ(r, c.out);
  }
}

TEST(GfxRobustness, FarOffCoordinatesAreClippedNotWalked) {
  TTestDC t(16, 16);
  // The value fits in a 32-bit int, but the distance from -big to big, four thousand million, does
  // not. Sizes computed from such corners need a wider type.
  const int big = 2000000000;
  HPEN wide = CreatePen(PS_SOLID, 5, RGB(0, 0, 255));
  HPEN dot = CreatePen(PS_DOT, 1, RGB(0, 0, 0));
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  SelectObject(t.DC, red);
  SelectObject(t.DC, wide);
  Rectangle(t.DC, -big, -big, big, big);
  EXPECT_EQ(t.At(8, 8), RGB(255, 0, 0));
  Ellipse(t.DC, -big, -big, big, big);
  RoundRect(t.DC, -big, -big, big, big, big, big);
  SelectObject(t.DC, dot);
  MoveToEx(t.DC, -big, 3, nullptr);
  LineTo(t.DC, big, 3);
  // Where the dot pattern stands after so long a run is left open, so both a dot and its white gap
  // are accepted. The red of the rectangle would mean that the line was not drawn.
  EXPECT_EQ(t.At(8, 3) == RGB(0, 0, 0) || t.At(8, 3) == RGB(255, 255, 255), true);
  // From here on no pixel is compared: the calls only have to return, and without visiting each
  // far-off pixel.
  TPoint poly[3] = {{-big, -big}, {big, 0}, {0, big}};
  Polygon(t.DC, poly, 3);
  TRect r{-big, -big, big, big};
  FillRect(t.DC, &r, red);
  DrawFocusRect(t.DC, &r);
  TTestDC src(4, 4);
  StretchBlt(t.DC, -big, -big, 2 * (big / 2), big, src.DC, 0, 0, 4, 4, SRCCOPY);
  SetStretchBltMode(t.DC, HALFTONE);
  StretchBlt(t.DC, big, big, -big, -big, src.DC, 0, 0, 4, 4, SRCCOPY);
  TRIVERTEX v[2] = {TRIVERTEX{-big, -big, 0, 0, 0, 0}, TRIVERTEX{big, big, 0xFF00, 0, 0, 0}};
  GRADIENT_RECT g{0, 1};
  GradientFill(t.DC, v, 2, &g, 1, GRADIENT_FILL_RECT_H);
  SetViewportOrgEx(t.DC, big, big, nullptr);
  // The sum of the two offsets exceeds a 32-bit int, and the drawing calls below work with that
  // origin.
  OffsetViewportOrgEx(t.DC, big, big, nullptr);
  MoveToEx(t.DC, big, big, nullptr);
  LineTo(t.DC, -big, -big);
  ExtTextOut(t.DC, big, -big, ETO_CLIPPED, &r, "far away");
  TRect d{-big, -big, big, big};
  DrawText(t.DC, "far away", -1, &d, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  HRGN rgn = CreateRectRgn(-big, -big, big, big);
  OffsetRgn(rgn, big, big);
  SelectClipRgn(t.DC, rgn);
  DeleteObject(rgn);
  // Stock objects replace the dotted pen and the red brush, so that all three objects can be
  // deleted.
  SelectObject(t.DC, GetStockObject(BLACK_PEN));
  SelectObject(t.DC, GetStockObject(WHITE_BRUSH));
  DeleteObject(wide);
  DeleteObject(dot);
  DeleteObject(red);
}
