// Colours, device contexts, GDI pixel rules of the basic drawing calls, block
// transfers, TBitmap memory layout for every pixel format and the PNG writer.
#include <cstring>

#include "gfx_testutil.h"

TEST(GfxColors, SystemColoursComeFromTheClassicTable) {
  EXPECT_EQ(GetSysColor(COLOR_BTNFACE), RGB(212, 208, 200));
  EXPECT_EQ(GetSysColor(COLOR_BTNSHADOW), RGB(128, 128, 128));
  EXPECT_EQ(GetSysColor(COLOR_HIGHLIGHT), RGB(10, 36, 106));
  EXPECT_EQ(GetSysColor(COLOR_INFOBK), RGB(255, 255, 225));
  // An index outside the table gives 0, which can't be told from black.
  EXPECT_EQ(GetSysColor(999), 0u);
  // The value is 0xFF00000F: the top byte marks a system colour and the low byte is the index, 15
  // for COLOR_BTNFACE. ColorToRGB looks it up, so 212, 208, 200 becomes 0xC8D0D4 with blue in the
  // high byte.
  EXPECT_EQ(clBtnFace, -16777201);
  EXPECT_EQ(ColorToRGB(clBtnFace), 0xC8D0D4);
  EXPECT_EQ(ColorToRGB(clWindow), 0xFFFFFF);
  EXPECT_EQ(ColorToRGB(clRed), 0x0000FF);
  EXPECT_EQ(ColorToRGB(int32_t(0xFF00000F)), 0xC8D0D4);
}

TEST(GfxLines, LineToOmitsItsLastPixel) {
  struct Case { int x0, y0, x1, y1; const char* picture[5]; };
  // Each line is given as start, end and the expected five rows. Drawing leftwards from 6 to 1
  // leaves out column 1, so the gap follows the direction. In the flat slope y passes 0.5, 1.5 and
  // 2.5 at columns 1, 3 and 5, and these ties stay on the upper row.
  const Case cases[] = {
      {1, 1, 6, 1, {"........", ".#####..", "........", "........", "........"}},
      {6, 3, 1, 3, {"........", "........", "........", "..#####.", "........"}},
      {2, 0, 2, 4, {"..#.....", "..#.....", "..#.....", "..#.....", "........"}},
      {0, 0, 4, 4, {"#.......", ".#......", "..#.....", "...#....", "........"}},
      {7, 0, 3, 4, {".......#", "......#.", ".....#..", "....#...", "........"}},
      {0, 0, 6, 3, {"##......", "..##....", "....##..", "........", "........"}},
  };
  for (const Case& c : cases) {
    // A new surface for each case keeps the pictures apart.
    TTestDC t(8, 5);
    MoveToEx(t.DC, c.x0, c.y0, nullptr);
    LineTo(t.DC, c.x1, c.y1);
    EXPECT_EQ(t.Picture(), Rows({c.picture[0], c.picture[1], c.picture[2], c.picture[3], c.picture[4]}))
        << c.x0 << "," << c.y0 << " -> " << c.x1 << "," << c.y1;
    TPoint p;
    GetCurrentPositionEx(t.DC, &p);
    // The current position is the end point, though that pixel isn't drawn; a following LineTo
    // would start by drawing it.
    EXPECT_EQ(p, (TPoint{c.x1, c.y1}));
  }
}

TEST(GfxLines, XorPenTwiceRestoresAndNotInverts) {
  TTestDC t(6, 3, RGB(10, 200, 30));
  HPEN pen = CreatePen(PS_SOLID, 1, RGB(255, 0, 255));
  SelectObject(t.DC, pen);
  SetROP2(t.DC, R2_XORPEN);
  // The first pass turns red 10 into 245 and blue 30 into 225, while green stays 200 because the
  // pen has none. The second pass undoes it.
  for (int k = 0; k < 2; ++k) {
    MoveToEx(t.DC, 0, 1, nullptr);
    LineTo(t.DC, 6, 1);
    if (k == 0) {
      EXPECT_EQ(t.At(3, 1), RGB(10 ^ 255, 200, 30 ^ 255));
    }
  }
  EXPECT_EQ(t.At(3, 1), RGB(10, 200, 30));
  SetROP2(t.DC, R2_NOT);
  MoveToEx(t.DC, 0, 0, nullptr);
  LineTo(t.DC, 6, 0);
  // The pen's colour plays no part: each channel becomes 255 minus itself, 10 to 245, 200 to 55
  // and 30 to 225.
  EXPECT_EQ(t.At(2, 0), RGB(245, 55, 225));
  struct Mode { int rop; COLORREF expect; };
  // Worked on ground (10, 200, 30) and pen (255, 0, 255). AND keeps red and blue, OR fills them.
  // NOT XOR keeps a channel where the pen is 255 and inverts it where the pen is 0, so only green
  // changes, to 55.
  for (Mode m : {Mode{R2_MASKPEN, RGB(10 & 255, 0, 30)}, Mode{R2_MERGEPEN, RGB(255, 200, 255)},
                 Mode{R2_NOTXORPEN, RGB(10, 255 - 200, 30)}, Mode{R2_COPYPEN, RGB(255, 0, 255)}}) {
    TTestDC u(3, 1, RGB(10, 200, 30));
    SelectObject(u.DC, pen);
    SetROP2(u.DC, m.rop);
    MoveToEx(u.DC, 0, 0, nullptr);
    LineTo(u.DC, 3, 0);
    EXPECT_EQ(u.At(1, 0), m.expect) << m.rop;
  }
  // The pen must leave the device context before it is deleted.
  SelectObject(t.DC, GetStockObject(BLACK_PEN));
  DeleteObject(pen);
}

TEST(GfxShapes, RectangleExcludesRightAndBottomEdges) {
  TTestDC t(8, 6);
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  HGDIOBJ old = SelectObject(t.DC, red);
  // Columns 1 to 5 and rows 1 to 4 are covered, outline included, which leaves 3 x 2 pixels for
  // the brush.
  Rectangle(t.DC, 1, 1, 6, 5);
  EXPECT_EQ(t.Picture(), Rows({"........", ".#####..", ".#rrr#..", ".#rrr#..", ".#####..", "........"}));
  // Without a pen the filled area is one pixel smaller on the right and bottom.
  TTestDC u(8, 6);
  SelectObject(u.DC, red);
  SelectObject(u.DC, GetStockObject(NULL_PEN));
  // The same corners now fill only columns 1 to 4 and rows 1 to 3.
  Rectangle(u.DC, 1, 1, 6, 5);
  EXPECT_EQ(u.Picture(), Rows({"........", ".rrrr...", ".rrrr...", ".rrrr...", "........", "........"}));
  // Reversed corners draw the same rectangle.
  TTestDC v(8, 6);
  SelectObject(v.DC, red);
  Rectangle(v.DC, 6, 5, 1, 1);
  EXPECT_EQ(v.Picture(), t.Picture());
  // The red brush is selected in all three contexts and has to leave each of them before it is
  // deleted.
  SelectObject(t.DC, old);
  SelectObject(u.DC, old);
  SelectObject(v.DC, old);
  DeleteObject(red);
}

TEST(GfxShapes, FillRectFrameRectAndPixels) {
  TTestDC t(7, 5);
  HBRUSH b = CreateSolidBrush(RGB(0, 0, 255));
  TRect r{1, 1, 4, 3};
  // Right and bottom are excluded here too: columns 1 to 3, rows 1 and 2.
  FillRect(t.DC, &r, b);
  TRect f{4, 0, 7, 5};
  // The frame is one pixel thick and painted with a brush, not the pen; column 5 inside it stays
  // white.
  FrameRect(t.DC, &f, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  EXPECT_EQ(SetPixel(t.DC, 0, 4, RGB(0, 255, 0)), RGB(0, 255, 0));
  EXPECT_EQ(t.Picture(), Rows({"....###", ".bbb#.#", ".bbb#.#", "....#.#", "g...###"}));
  EXPECT_EQ(GetPixel(t.DC, 2, 1), RGB(0, 0, 255));
  // The surface is 7 wide, so column 7 is the first one outside.
  EXPECT_EQ(GetPixel(t.DC, 7, 0), CLR_INVALID);
  EXPECT_EQ(GetPixel(t.DC, -1, 0), CLR_INVALID);
  TRect empty{3, 3, 3, 4};
  // A rectangle without width is no error; the call still reports success.
  EXPECT_EQ(FillRect(t.DC, &empty, b), 1);
  DeleteObject(b);
}

TEST(GfxBlit, BitBltCopiesAndClipsAtTheSurfaceEdges) {
  TTestDC src(4, 3), dst(6, 4);
  SetPixel(src.DC, 0, 0, RGB(255, 0, 0));
  SetPixel(src.DC, 3, 2, RGB(0, 0, 255));
  SetPixel(src.DC, 1, 1, RGB(0, 0, 0));
  // Only columns 3 to 5 and rows 2 and 3 of the target can take pixels. Red lands at (3, 2) and
  // black at (4, 3); blue would go to (6, 4) and is dropped.
  BitBlt(dst.DC, 3, 2, 4, 3, src.DC, 0, 0, SRCCOPY);
  EXPECT_EQ(dst.Picture(), Rows({"......", "......", "...r..", "....#."}));
  // From (1, 1) the source has only 3 x 2 pixels left of the 4 x 3 asked for. Target pixels
  // without a source stay as they are, so the red at (3, 2) survives.
  BitBlt(dst.DC, 0, 0, 4, 3, src.DC, 1, 1, SRCCOPY);  // the source's own edge clips
  EXPECT_EQ(dst.Picture(), Rows({"#.....", "..b...", "...r..", "....#."}));
}

TEST(GfxBlit, MemoryDCsHoldOneBitmapAtATime) {
  HDC a = CreateCompatibleDC(nullptr), b = CreateCompatibleDC(nullptr);
  HBITMAP bm = CreateBitmap(4, 4, 1, 32, nullptr);
  // Keeps the context's own bitmap so that it can be put back at the end.
  HGDIOBJ oldA = SelectObject(a, bm);
  EXPECT_NE(oldA, nullptr);
  EXPECT_EQ(SelectObject(b, bm), nullptr);  // already selected elsewhere
  EXPECT_EQ(GetObjectType(bm), OBJ_BITMAP);
  BITMAP info;
  ASSERT_EQ(GetObject(bm, sizeof info, &info), int(sizeof info));
  EXPECT_EQ(info.bmWidth, 4);
  EXPECT_EQ(info.bmBitsPixel, 32);
  // Deleting a selected bitmap takes effect when it leaves the DC.
  EXPECT_TRUE(DeleteObject(bm));
  // The handle is dead at once, yet the surface can still be drawn on while the context holds it.
  EXPECT_EQ(GetObjectType(bm), 0u);
  EXPECT_NE(SetPixel(a, 1, 1, RGB(1, 2, 3)), CLR_INVALID);
  // This is the step that lets the deferred deletion go through.
  SelectObject(a, oldA);
  DeleteDC(a);
  DeleteDC(b);
  EXPECT_EQ(SetPixel(a, 0, 0, 0), CLR_INVALID);  // a deleted DC is refused
}

TEST(GfxBitmap, ScanLinesAddressEveryPixelFormat) {
  struct Case { TPixelFormat f; int row; };
  // Width 5: row sizes are the bit length rounded up to whole 32-bit words.
  for (Case c : {Case{TPixelFormat::pf1bit, 4}, {TPixelFormat::pf4bit, 4}, {TPixelFormat::pf8bit, 8},
                 {TPixelFormat::pf15bit, 12}, {TPixelFormat::pf16bit, 12}, {TPixelFormat::pf24bit, 16},
                 {TPixelFormat::pf32bit, 20}}) {
    SCOPED_TRACE(int(c.f));
    TBitmap bm;
    bm.SetPixelFormat(c.f);
    bm.SetSize(5, 3);
    // For 8 bits, 5 * 8 = 40 bits round up to 64, or 8 bytes; for 24 bits, 120 round up to 128, or
    // 16 bytes.
    ASSERT_EQ(bm.RowSize(), c.row);
    // Bottom-up: row 0 is the last row of memory.
    EXPECT_EQ(bm.ScanLine(0), bm.ScanLine(2) + 2 * c.row);
    EXPECT_EQ(bm.ScanLine(1) - bm.ScanLine(2), c.row);
    bm.GetCanvas()->SetPixel(3, 1, clWhite);
    const uint8_t* p = bm.ScanLine(1);
    switch (c.f) {
      // The leftmost pixel is the highest bit, so column 3 is 0x80 >> 3 = 0x10.
      case TPixelFormat::pf1bit: EXPECT_EQ(p[0], 0x10); break;
      // Two pixels share a byte, the left one in the high half; column 3 is the low half of byte
      // 1, and white is index 15.
      case TPixelFormat::pf4bit: EXPECT_EQ(p[1], 0x0F); break;
      case TPixelFormat::pf8bit: EXPECT_EQ(bm.GetColorTable()[p[3]], (RGBQUAD{255, 255, 255, 0})); break;
      // Column 3 starts at byte 6, low byte first. With five bits per channel the top bit stays
      // clear, hence 0x7FFF.
      case TPixelFormat::pf15bit: EXPECT_EQ(p[6] | (p[7] << 8), 0x7FFF); break;
      case TPixelFormat::pf16bit: EXPECT_EQ(p[6] | (p[7] << 8), 0xFFFF); break;
      case TPixelFormat::pf24bit: EXPECT_EQ(p[9] & p[10] & p[11], 255); break;
      // Only the three colour bytes are checked, not the fourth one at byte 15.
      default: EXPECT_EQ(p[12] & p[13] & p[14], 255); break;
    }
    // Canvas and memory are one: a byte written through ScanLine reads back as a pixel.
    std::memset(bm.ScanLine(2), 0xFF, size_t(c.row));
    // All bits set means white in each format: the last entry of a palette, or full channels.
    EXPECT_EQ(ColorToRGB(bm.GetCanvas()->GetPixel(0, 2)), clWhite);
    EXPECT_THROW(bm.ScanLine(3), EInvalidGraphic);
  }
}

TEST(GfxBitmap, ResizeAndFormatChangeKeepTheTopLeftPicture) {
  TBitmap bm;
  bm.SetPixelFormat(TPixelFormat::pf24bit);
  bm.SetSize(4, 4);
  bm.GetCanvas()->SetPixel(1, 1, clRed);
  bm.GetCanvas()->SetPixel(3, 3, clBlue);
  // Wider and lower at once: the red pixel at (1, 1) stays, while the blue one at (3, 3) falls off
  // the bottom.
  bm.SetSize(6, 2);
  EXPECT_EQ(bm.GetCanvas()->GetPixel(1, 1), clRed);
  EXPECT_EQ(bm.GetCanvas()->GetPixel(5, 1), clBlack);  // new area is zero
  bm.SetPixelFormat(TPixelFormat::pf32bit);
  EXPECT_EQ(bm.GetCanvas()->GetPixel(1, 1), clRed);
  bm.SetPixelFormat(TPixelFormat::pf1bit);
  // Of the two colours left, red ends up as black.
  EXPECT_EQ(bm.GetCanvas()->GetPixel(1, 1), clBlack);
  EXPECT_EQ(bm.GetCanvas()->GetPixel(0, 0), clBlack);
  EXPECT_TRUE(bm.GetMonochrome());
}

TEST(GfxBitmap, TransparentColourIsTheBottomLeftPixel) {
  TBitmap bm;
  bm.SetPixelFormat(TPixelFormat::pf24bit);
  bm.SetSize(3, 3);
  // Row 2 is the last of three, so this is the bottom-left pixel.
  bm.GetCanvas()->SetPixel(0, 2, clLime);
  EXPECT_EQ(bm.GetTransparentColor(), clLime);
  bm.SetTransparentColor(clRed);
  // Setting a colour switches to fixed mode; from then on the lime pixel no longer decides.
  EXPECT_EQ(bm.GetTransparentMode(), TTransparentMode::tmFixed);
  EXPECT_EQ(bm.GetTransparentColor(), clRed);
}

TEST(GfxPng, WrittenFileMatchesImageMagicksPicture) {
  TTestDC t(5, 4);
  SetPixel(t.DC, 1, 2, RGB(255, 0, 0));
  SetPixel(t.DC, 4, 0, RGB(0, 0, 255));
  std::string ours = TempName(".png"), theirs = TempName(".png");
  ASSERT_TRUE(SaveSurfaceToPNG(t.Surface, ours));
  RunTool("convert -size 5x4 xc:white -fill '#FF0000' -draw 'point 1,2' -fill '#0000FF' -draw 'point 4,0' " + theirs);
  // The AE metric counts differing pixels and goes to the error stream, hence the redirection;
  // null: drops the difference image. A result of 0 means identical pictures.
  std::string ae = RunTool("compare -metric AE " + ours + " " + theirs + " null: 2>&1");
  EXPECT_EQ(ae, "0");
  std::remove(ours.c_str());
  std::remove(theirs.c_str());
  // A path that can't be opened gives false instead of an exception.
  EXPECT_FALSE(SaveSurfaceToPNG(t.Surface, "/nonexistent-dir/x.png"));
}
