// Text: face mapping, metrics at 96 dpi, extents, TextOut alignment, clipping and
// opaque backgrounds, DrawText layout flags, prefixes, ellipses, escapement and the
// Marlett glyphs.
#include <climits>

#include "gfx_testutil.h"

namespace {

// Checks text output by drawing into small white surfaces and then comparing whole pictures or the
// bounding box of the ink. TTextDC puts a chosen font into a test DC, and InkOf scans that surface
// into a TInk. Expected positions are mostly computed from widths and metrics measured in the same
// font, so they follow the font that is installed. The layout tests compare DrawText with plain
// TextOut calls placed by hand or with a shifted reference drawing.
struct TInk {
  // The box starts inside out, so the first pixel sets all four sides through min and max. If no
  // pixel is found, Left stays greater than Right, which is what Empty tests.
  int Left = INT_MAX, Top = INT_MAX, Right = INT_MIN, Bottom = INT_MIN;  // inclusive
  bool Empty() const { return Left > Right; }
};

// Every pixel that is not exactly white counts, so a coloured text background widens the box just
// as glyphs do.
TInk InkOf(const TTestDC& t) {
  TInk k;
  for (int y = 0; y < t.Surface.Height(); ++y)
    for (int x = 0; x < t.Surface.Width(); ++x)
      if (t.At(x, y) != RGB(255, 255, 255)) {
        k.Left = std::min(k.Left, x); k.Right = std::max(k.Right, x);
        k.Top = std::min(k.Top, y); k.Bottom = std::max(k.Bottom, y);
      }
  return k;
}

// A DC with a font selected and a transparent background.
struct TTextDC : TTestDC {
  HFONT Font;
  // The escapement is in tenths of a degree and is also passed as the orientation, so the glyphs
  // turn together with the baseline.
  TTextDC(int w, int h, const char* face = "Tahoma", int height = -11, int escapement = 0)
      : TTestDC(w, h), Font(CreateFont(height, 0, escapement, escapement, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0,
                                       0, 0, face)) {
    SelectObject(DC, Font);
    SetBkMode(DC, TRANSPARENT);
  }
  // GDI does not delete a font that is still selected into a DC, so a stock font replaces it
  // first. The base destructor runs after this one, so the DC still exists here.
  ~TTextDC() {
    SelectObject(DC, GetStockObject(SYSTEM_FONT));
    DeleteObject(Font);
  }
  // Gives the advance width of the run in the selected font, which can differ from the width of
  // its ink.
  int Width(const char* s) {
    TSize sz;
    GetTextExtentPoint32(DC, s, &sz);
    return sz.cx;
  }
};

}  // namespace

TEST(GfxText, FaceNamesMapToInstalledFamilies) {
  for (const char* f : {"MS Sans Serif", "Tahoma", "Arial", "Verdana", "Helv", "System"}) EXPECT_EQ(MapFontFace(f), "DejaVu Sans") << f;
  EXPECT_EQ(MapFontFace("宋体"), "WenQuanYi Micro Hei");
  EXPECT_EQ(MapFontFace("SimSun"), "WenQuanYi Micro Hei");
  EXPECT_EQ(MapFontFace("Courier New"), "DejaVu Sans Mono");
}

TEST(GfxText, NegativeHeightIsTheCharacterHeightAndMetricsAdd) {
  for (int h : {-8, -11, -16, -24}) {
    TTextDC t(10, 10, "MS Sans Serif", h);
    TEXTMETRIC tm;
    ASSERT_TRUE(GetTextMetrics(t.DC, &tm));
    // The cell height less the internal leading is the character height, so a font created with
    // -11 must give 11 here.
    EXPECT_EQ(tm.tmHeight - tm.tmInternalLeading, -h);
    EXPECT_EQ(tm.tmAscent + tm.tmDescent, tm.tmHeight);
    TSize sz;
    GetTextExtentPoint32(t.DC, "Wg", &sz);
    EXPECT_EQ(sz.cy, tm.tmHeight);
    // The extent has to be additive: no kerning between the two letters may change the sum.
    EXPECT_EQ(sz.cx, t.Width("W") + t.Width("g"));
  }
  // A positive height is the cell height.
  TTextDC c(10, 10, "Arial", 20);
  TEXTMETRIC tm;
  GetTextMetrics(c.DC, &tm);
  EXPECT_NEAR(tm.tmHeight, 20, 1);
  TSize empty;
  GetTextExtentPoint32(c.DC, "", &empty);
  EXPECT_EQ(empty.cx, 0);
}

TEST(GfxText, AlignmentAndCjkFallbackDrawInk) {
  TTextDC t(80, 20), r(80, 20), cjk(80, 20, "宋体", -12);
  TextOut(t.DC, 10, 2, "Hello");
  SetTextAlign(r.DC, TA_RIGHT | TA_TOP);
  // With TA_RIGHT the x coordinate is the right end of the run, so adding the width brings its
  // start back to 10.
  TextOut(r.DC, 10 + t.Width("Hello"), 2, "Hello");
  EXPECT_EQ(t.Picture(), r.Picture());  // right-aligned at the end is the same run
  TInk k = InkOf(t);
  ASSERT_FALSE(k.Empty());
  EXPECT_GE(k.Left, 10);
  EXPECT_LE(k.Right, 10 + t.Width("Hello"));
  TextOut(cjk.DC, 2, 2, "中文");
  EXPECT_FALSE(InkOf(cjk).Empty());
  EXPECT_GT(cjk.Width("中文"), 16);
}

TEST(GfxText, ExtTextOutClipsAndFillsItsRectangle) {
  TTextDC t(60, 20);
  SetBkColor(t.DC, RGB(0, 0, 255));
  TRect r{5, 0, 20, 20};
  // The text starts left of the rectangle and is meant to run past its right side, so both edges
  // test the clipping. ETO_OPAQUE fills the rectangle although the background mode is TRANSPARENT.
  ExtTextOut(t.DC, 0, 2, ETO_CLIPPED | ETO_OPAQUE, &r, "WWWWWWWW");
  for (int y = 0; y < 20; ++y) {
    EXPECT_EQ(t.At(4, y), RGB(255, 255, 255));
    EXPECT_EQ(t.At(20, y), RGB(255, 255, 255));
  }
  EXPECT_EQ(t.At(5, 0), RGB(0, 0, 255));
  TInk k = InkOf(t);
  EXPECT_EQ(k.Left, 5);
  // The right side of the rectangle is exclusive: 20 leaves column 19 as the last one filled.
  EXPECT_EQ(k.Right, 19);
}

TEST(GfxDrawText, AlignmentFlagsShiftTheSameInk) {
  const char* s = "Align me";
  TTextDC left(100, 40);
  const int w = left.Width(s);
  TEXTMETRIC tm;
  GetTextMetrics(left.DC, &tm);
  TRect box{0, 0, 100, 40};
  DrawText(left.DC, s, -1, &box, DT_SINGLELINE | DT_LEFT | DT_TOP);
  TInk k = InkOf(left);
  struct Case { UINT flags; int dx, dy; };
  // Offsets are relative to the top-left drawing. With a text width of 45, for example, centring
  // gives (100 - 45) / 2 = 27 in integer division.
  for (Case c : {Case{DT_CENTER, (100 - w) / 2, 0}, {DT_RIGHT, 100 - w, 0},
                 {DT_VCENTER | DT_CENTER, (100 - w) / 2, (40 - tm.tmHeight) / 2}, {DT_BOTTOM | DT_RIGHT, 100 - w, 40 - tm.tmHeight}}) {
    TTextDC t(100, 40);
    TRect b = box;
    // The result is the offset from the top to the bottom of the text.
    EXPECT_EQ(DrawText(t.DC, s, -1, &b, DT_SINGLELINE | c.flags), c.dy + tm.tmHeight);
    TInk m = InkOf(t);
    EXPECT_EQ(m.Left, k.Left + c.dx) << c.flags;
    EXPECT_EQ(m.Top, k.Top + c.dy) << c.flags;
    EXPECT_EQ(m.Right - m.Left, k.Right - k.Left) << c.flags;
  }
}

TEST(GfxDrawText, CalcRectWordBreakAndTabs) {
  TTextDC t(200, 80);
  TEXTMETRIC tm;
  GetTextMetrics(t.DC, &tm);
  // The box is two pixels wider than the first two words, so the third has to wrap.
  TRect r{10, 5, 10 + t.Width("aaa bbb") + 2, 5};
  int h = DrawText(t.DC, "aaa bbb ccc", -1, &r, DT_WORDBREAK | DT_CALCRECT);
  EXPECT_EQ(h, 2 * tm.tmHeight);
  EXPECT_EQ(r.Bottom, 5 + 2 * tm.tmHeight);
  // The right side shrinks to the widest line, dropping the two spare pixels and the space at the
  // break.
  EXPECT_EQ(r.Right, 10 + t.Width("aaa bbb"));
  EXPECT_TRUE(InkOf(t).Empty());  // measuring draws nothing
  // A word wider than the box is kept whole on its own line.
  TRect narrow{0, 0, 10, 0};
  EXPECT_EQ(DrawText(t.DC, "incomprehensibilities ok", -1, &narrow, DT_WORDBREAK | DT_CALCRECT), 2 * tm.tmHeight);
  EXPECT_EQ(narrow.Right, t.Width("incomprehensibilities"));
  TRect one{0, 0, 0, 0};
  // Line feeds break lines even without DT_WORDBREAK, as long as DT_SINGLELINE is absent.
  DrawText(t.DC, "x\ny\nz", -1, &one, DT_CALCRECT);
  EXPECT_EQ(one.Bottom, 3 * tm.tmHeight);
  // A tab advances to the next stop of eight average character widths.
  TTextDC a(200, 20), b(200, 20);
  TRect box{0, 0, 200, 20};
  DrawText(a.DC, "a\tb", -1, &box, DT_SINGLELINE | DT_EXPANDTABS | DT_NOPREFIX);
  TextOut(b.DC, 0, 0, "a");
  TextOut(b.DC, 8 * tm.tmAveCharWidth, 0, "b");
  EXPECT_EQ(a.Picture(), b.Picture());
}

TEST(GfxDrawText, PrefixUnderlinesAndDoubleAmpersand) {
  TTextDC a(80, 20), b(80, 20);
  TRect box{0, 0, 80, 20};
  DrawText(a.DC, "A&&B", -1, &box, DT_SINGLELINE);
  TextOut(b.DC, 0, 0, "A&B");
  EXPECT_EQ(a.Picture(), b.Picture());
  TTextDC c(80, 20), d(80, 20);
  DrawText(c.DC, "&File", -1, &box, DT_SINGLELINE);
  TextOut(d.DC, 0, 0, "File");
  TEXTMETRIC tm;
  GetTextMetrics(c.DC, &tm);
  // Rows 0 to tmAscent - 1 lie above the baseline, so this is the second row below it. The
  // underline covers the advance width of the F, columns 0 to fw - 1.
  int row = tm.tmAscent + 1, fw = c.Width("F");
  for (int x = 0; x < 80; ++x) {
    bool under = x < fw;
    // A pixel must be black exactly where the underline or the plain text has it, so a gap and an
    // overrun both fail.
    EXPECT_EQ(c.At(x, row) == RGB(0, 0, 0), under || d.At(x, row) == RGB(0, 0, 0)) << x;
  }
  TTextDC e(80, 20);
  DrawText(e.DC, "&File", -1, &box, DT_SINGLELINE | DT_NOPREFIX);
  EXPECT_NE(e.Picture(), d.Picture());  // the ampersand is drawn
}

TEST(GfxDrawText, EndAndPathEllipsisFitTheBox) {
  TTextDC probe(10, 10);
  const std::string text = "abcdefghijklmnopqrstuvwxyz";
  const int boxW = 60;
  // The longest start that fits with "..." after it.
  std::string fit;
  // Counting down from the full length makes the first match the longest one.
  for (size_t k = text.size(); k > 0; --k) {
    std::string s = text.substr(0, k) + "...";
    if (probe.Width(s.c_str()) <= boxW) { fit = s; break; }
  }
  ASSERT_FALSE(fit.empty());
  TTextDC a(100, 20), b(100, 20);
  TRect box{0, 0, boxW, 20};
  DrawText(a.DC, text, -1, &box, DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);
  TextOut(b.DC, 0, 0, fit);
  EXPECT_EQ(a.Picture(), b.Picture());
  EXPECT_LT(InkOf(a).Right, boxW);
  // A path keeps its file name and loses the middle.
  TTextDC p(200, 20);
  const std::string path = "C:\\Program Files\\Tarnwick\\pictures\\holiday.png";
  TRect pbox{0, 0, p.Width("C:\\Pr...\\holiday.png") + 1, 20};
  TTextDC q(200, 20);
  DrawText(p.DC, path, -1, &pbox, DT_SINGLELINE | DT_PATH_ELLIPSIS | DT_NOPREFIX);
  std::string expect;
  // Cuts the directory part back one character at a time from the last backslash, keeping that
  // backslash and the file name after the dots.
  for (size_t k = path.rfind('\\'); k > 0; --k) {
    std::string s = path.substr(0, k) + "..." + path.substr(path.rfind('\\'));
    if (p.Width(s.c_str()) <= pbox.Right) { expect = s; break; }
  }
  TextOut(q.DC, 0, 0, expect);
  EXPECT_EQ(p.Picture(), q.Picture());
  // Also fails if the loop found nothing that fits, since expect would then be empty.
  EXPECT_NE(expect.find("\\holiday.png"), std::string::npos);
}

TEST(GfxText, EscapementRotatesTheBoundingBox) {
  TTextDC flat(120, 120);
  const int w = flat.Width("Rotated");
  TEXTMETRIC tm;
  GetTextMetrics(flat.DC, &tm);
  TextOut(flat.DC, 10, 10, "Rotated");
  TInk f = InkOf(flat);
  // 90 degrees counter-clockwise: the run goes up from the reference point and the
  // cell lies to its right.
  TTextDC up(120, 120, "Tahoma", -11, 900);
  TextOut(up.DC, 50, 100, "Rotated");
  TInk u = InkOf(up);
  ASSERT_FALSE(u.Empty());
  EXPECT_GE(u.Left, 50);
  EXPECT_LE(u.Right, 50 + tm.tmHeight);
  EXPECT_LE(u.Bottom, 100);
  // The run climbs from y = 100 by its flat width w, with one pixel allowed for rounding.
  EXPECT_GE(u.Top, 100 - w - 1);
  EXPECT_NEAR(u.Bottom - u.Top, f.Right - f.Left, 2);
  EXPECT_NEAR(u.Right - u.Left, f.Bottom - f.Top, 2);
  // 180 degrees: upside down, to the left of and above the point.
  TTextDC down(120, 120, "Tahoma", -11, 1800);
  TextOut(down.DC, 100, 60, "Rotated");
  TInk d = InkOf(down);
  EXPECT_LE(d.Right, 100);
  EXPECT_GE(d.Left, 100 - w - 1);
  EXPECT_LE(d.Bottom, 60);
  EXPECT_GE(d.Top, 60 - tm.tmHeight - 1);
}

TEST(GfxText, MarlettCloseGlyphIsACross) {
  TTextDC t(24, 24, "Marlett", -16);
  TextOut(t.DC, 0, 0, "r");
  TInk k = InkOf(t);
  ASSERT_FALSE(k.Empty());
  int cx = (k.Left + k.Right) / 2, cy = (k.Top + k.Bottom) / 2;
  EXPECT_EQ(t.At(cx, cy), RGB(0, 0, 0));
  EXPECT_EQ(t.At(k.Left, k.Top), RGB(0, 0, 0));
  EXPECT_EQ(t.At(k.Right, k.Bottom), RGB(0, 0, 0));
  // Together with the black centre and corners, this tells a cross from a filled square.
  EXPECT_EQ(t.At(cx, k.Top), RGB(255, 255, 255));  // open between the arms
}

TEST(GfxCanvasText, TextRectTextWidthAndFontChanges) {
  TBitmap bm;
  bm.SetPixelFormat(TPixelFormat::pf24bit);
  bm.SetSize(80, 30);
  TCanvas* c = bm.GetCanvas();
  c->GetBrush()->SetColor(clWhite);
  c->FillRect(Rect(0, 0, 80, 30));
  c->GetFont()->SetName("Verdana");
  c->GetFont()->SetSize(8);
  // 8 points at 96 dpi are 8 * 96 / 72 = 10.67 pixels, rounded to 11 and negative because it is a
  // character height.
  EXPECT_EQ(c->GetFont()->GetHeight(), -11);
  int w8 = c->TextWidth("Tarnwick");
  c->GetFont()->SetSize(16);
  // Twice the size should nearly double the width; asking only for more than one and a half times
  // leaves room for rounding of the advances.
  EXPECT_GT(c->TextWidth("Tarnwick"), w8 + w8 / 2);
  c->GetFont()->SetStyle(TFontStyles{TFontStyle::fsBold});
  c->GetBrush()->SetStyle(TBrushStyle::bsClear);
  c->GetFont()->SetColor(clRed);
  c->TextRect(Rect(0, 0, 20, 30), 0, 0, "Tarnwick");
  bool red = false;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 80; ++x) {
      TColor px = c->GetPixel(x, y);
      if (x >= 20) {
        EXPECT_EQ(px, clWhite) << x << "," << y;
      }
      if (px == clRed) red = true;
    }
  EXPECT_TRUE(red);
}

TEST(GfxText, GlyphMetricsFollowTheFontAndItsEscapement) {
  TTextDC flat(10, 10, "Arial", -20), up(10, 10, "Arial", -20, 900);
  GLYPHMETRICS m, r;
  // With GGO_METRICS no buffer is needed and success returns 0, so failure has to be told apart by
  // GDI_ERROR.
  ASSERT_EQ(GetGlyphOutline(flat.DC, 'l', GGO_METRICS, &m, 0, nullptr, nullptr), 0u);
  ASSERT_EQ(GetGlyphOutline(up.DC, 'l', GGO_METRICS, &r, 0, nullptr, nullptr), 0u);
  EXPECT_GT(m.gmBlackBoxY, m.gmBlackBoxX);  // a tall, thin glyph
  EXPECT_EQ(m.gmCellIncX, flat.Width("l"));
  EXPECT_EQ(m.gmCellIncY, 0);
  EXPECT_NEAR(int(r.gmBlackBoxX), int(m.gmBlackBoxY), 1);  // turned on its side
  EXPECT_EQ(r.gmCellIncX, 0);
  // At 90 degrees the whole advance moves from X to Y, and it is positive for a run going up.
  EXPECT_EQ(r.gmCellIncY, flat.Width("l"));
  EXPECT_EQ(GetGlyphOutline(flat.DC, 'l', 2, &m, 0, nullptr, nullptr), GDI_ERROR);
}
