// The framework classes: pen, brush and font change notification, the canvas's
// drawing calls, copy mode, clip rectangle, locking, graphics drawing, BrushCopy,
// TBitmap palettes and assignment, icons from ICO data, pictures and metafiles.
#include "gfx_testutil.h"

namespace {

// The caller owns the result. The canvas brush keeps the fill colour, so tests that need another
// one set it themselves.
TBitmap* NewBitmap(int w, int h, TColor fill, TPixelFormat f = TPixelFormat::pf24bit) {
  auto* b = new TBitmap;
  b->SetPixelFormat(f);
  b->SetSize(w, h);
  b->GetCanvas()->GetBrush()->SetColor(fill);
  b->GetCanvas()->FillRect(Rect(0, 0, w, h));
  return b;
}

// Rows run from top to bottom and each ends in a newline. Colours are matched exactly; a pixel
// that is off by one in a channel shows as a question mark.
std::string PictureOf(TBitmap& b) {
  std::string s;
  for (int y = 0; y < b.GetHeight(); ++y) {
    for (int x = 0; x < b.GetWidth(); ++x) {
      switch (b.GetCanvas()->GetPixel(x, y)) {
        case clWhite: s += '.'; break;
        case clBlack: s += '#'; break;
        case clRed: s += 'r'; break;
        case clLime: s += 'g'; break;
        case clBlue: s += 'b'; break;
        default: s += '?'; break;
      }
    }
    s += '\n';
  }
  return s;
}

}  // namespace

TEST(GfxCanvas, ObjectsNotifyChangesAndKeepTheirValues) {
  TPen pen;
  int changes = 0;
  pen.OnChange = [&](TObject* s) { EXPECT_EQ(s, &pen); ++changes; };
  pen.SetColor(clRed);
  pen.SetColor(clRed);  // unchanged: no notification
  pen.SetWidth(3);
  pen.SetStyle(TPenStyle::psDot);
  pen.SetMode(TPenMode::pmXor);
  // Colour, width, style and mode count once each; the repeated red adds nothing.
  EXPECT_EQ(changes, 4);
  LOGPEN lp;
  // GetObject returns the number of bytes it filled in, so this also proves that the handle is a
  // live pen carrying the current colour.
  ASSERT_EQ(GetObject(pen.GetHandle(), sizeof lp, &lp), int(sizeof lp));
  EXPECT_EQ(lp.lopnColor, RGB(255, 0, 0));
  TFont font;
  font.SetSize(10);
  // Height is -size * 96 / 72, so 10 points give -13.3, rounded to -13; back the other way, 16 *
  // 72 / 96 = 12.
  EXPECT_EQ(font.GetHeight(), -13);
  font.SetHeight(-16);
  EXPECT_EQ(font.GetSize(), 12);
  TFont copy;
  copy.Assign(&font);
  EXPECT_EQ(copy.GetHeight(), -16);
  // No name was ever set, so this is the default name, carried along by Assign.
  EXPECT_EQ(copy.GetName(), "MS Sans Serif");
  TBrush brush;
  brush.SetStyle(TBrushStyle::bsClear);
  brush.SetColor(clBlue);  // a colour makes a clear brush solid
  EXPECT_EQ(brush.GetStyle(), TBrushStyle::bsSolid);
  EXPECT_EQ(PenModeToRop2(TPenMode::pmNotXor), R2_NOTXORPEN);
}

TEST(GfxCanvas, DrawsWithItsPenBrushAndModes) {
  std::unique_ptr<TBitmap> b(NewBitmap(8, 6, clWhite));
  TCanvas* c = b->GetCanvas();
  int changes = 0;
  c->OnChange = [&](TObject*) { ++changes; };
  c->GetPen()->SetColor(clBlue);
  c->GetBrush()->SetColor(clRed);
  // The right and bottom edges are excluded, so the blue outline runs over columns 0 to 4 and rows
  // 0 to 3.
  c->Rectangle(Rect(0, 0, 5, 4));
  // pmNot inverts what is there and ignores the pen's blue, so the line on white comes out black.
  c->GetPen()->SetMode(TPenMode::pmNot);
  c->MoveTo(0, 5);
  c->LineTo(8, 5);
  // The position is the end point given to LineTo, even though column 8 lies outside the bitmap.
  EXPECT_EQ(c->GetPenPos(), (TPoint{8, 5}));
  EXPECT_EQ(PictureOf(*b), Rows({"bbbbb...", "brrrb...", "brrrb...", "bbbbb...", "........", "########"}));
  // Two drawing calls, two changes: setting colours and mode and moving the pen don't count.
  EXPECT_EQ(changes, 2);
  // Pixels and the clip rectangle.
  c->SetPixel(7, 0, clLime);
  EXPECT_EQ(c->GetPixel(7, 0), clLime);
  EXPECT_EQ(c->GetClipRect(), (TRect{0, 0, 8, 6}));
  // Set behind the canvas's back through the raw handle; GetClipRect has to ask the device
  // context, not a stored value.
  IntersectClipRect(c->GetHandle(), 1, 1, 3, 3);
  EXPECT_EQ(c->GetClipRect(), (TRect{1, 1, 3, 3}));
  c->Lock();
  // TryLock refuses a locked canvas even when the same thread holds the lock. Each successful lock
  // needs its own Unlock to bring the count back to 0.
  EXPECT_FALSE(c->TryLock());
  c->Unlock();
  EXPECT_TRUE(c->TryLock());
  c->Unlock();
  EXPECT_EQ(c->GetLockCount(), 0);
}

TEST(GfxCanvas, CopyRectFollowsCopyModeAndDrawHonoursTransparency) {
  std::unique_ptr<TBitmap> src(NewBitmap(3, 2, clRed)), dst(NewBitmap(4, 2, clLime));
  // This white pixel serves twice: ANDed with lime it leaves the lime, and as the bottom-left
  // pixel it later gives the transparent colour.
  src->GetCanvas()->SetPixel(0, 1, clWhite);
  TCanvas* c = dst->GetCanvas();
  c->SetCopyMode(cmSrcAnd);
  c->CopyRect(Rect(0, 0, 3, 2), src->GetCanvas(), Rect(0, 0, 3, 2));
  // Red AND lime has no common bits and gives black; column 3 lies outside the copied rectangle.
  EXPECT_EQ(PictureOf(*dst), Rows({"###g", "g##g"}));
  c->SetCopyMode(cmSrcCopy);
  // Draw with Transparent: the bottom-left colour (white) stays out.
  src->SetTransparent(true);
  c->GetBrush()->SetColor(clBlue);
  c->FillRect(Rect(0, 0, 4, 2));
  c->Draw(1, 0, src.get());
  // Drawn one column to the right, the white pixel falls on column 1 of the lower row, where the
  // blue shows through.
  EXPECT_EQ(PictureOf(*dst), Rows({"brrr", "bbrr"}));
  c->StretchDraw(Rect(0, 0, 4, 2), nullptr);  // nothing to draw
}

TEST(GfxCanvas, BrushCopyPaintsTheKeyColourWithTheBrush) {
  std::unique_ptr<TBitmap> src(NewBitmap(3, 1, clRed)), dst(NewBitmap(3, 1, clWhite));
  src->GetCanvas()->SetPixel(1, 0, clLime);
  dst->GetCanvas()->GetBrush()->SetColor(clBlue);
  dst->GetCanvas()->BrushCopy(Rect(0, 0, 3, 1), src.get(), Rect(0, 0, 3, 1), clLime);
  // The lime pixel takes the blue of the destination's brush, and the white ground is fully
  // covered.
  EXPECT_EQ(PictureOf(*dst), "rbr\n");
}

TEST(GfxBitmap, PaletteHandleIsTheColourTable) {
  TBitmap b;
  b.SetPixelFormat(TPixelFormat::pf8bit);
  b.SetSize(2, 2);
  PALETTEENTRY e{10, 20, 30, 0};
  EXPECT_EQ(SetPaletteEntries(b.GetPalette(), 5, 1, &e), 1u);
  // PALETTEENTRY lists red, green, blue and RGBQUAD blue, green, red, so the same colour reads
  // reversed.
  EXPECT_EQ(b.GetColorTable()[5], (RGBQUAD{30, 20, 10, 0}));
  b.ScanLine(0)[0] = 5;
  // 30, 20, 10 in hex are 1E, 14, 0A, with blue in the high byte.
  EXPECT_EQ(ColorToRGB(b.GetCanvas()->GetPixel(0, 0)), 0x1E140A);
  // The canvas handle reaches the same table.
  RGBQUAD grey[256];
  for (int i = 0; i < 256; ++i) grey[i] = RGBQUAD{uint8_t(i), uint8_t(i), uint8_t(i), 0};
  EXPECT_EQ(SetDIBColorTable(b.GetCanvas()->GetHandle(), 0, 256, grey), 256u);
  EXPECT_EQ(b.GetColorTable()[200], (RGBQUAD{200, 200, 200, 0}));
  PALETTEENTRY back;
  GetPaletteEntries(b.GetPalette(), 7, 1, &back);
  // The grey ramp written through the canvas handle shows up in the palette too: entry 7 is grey
  // 7.
  EXPECT_EQ(back.peRed, 7);
  TBitmap copy;
  copy.Assign(&b);
  EXPECT_EQ(copy.GetColorTable(), b.GetColorTable());
  EXPECT_EQ(copy.ScanLine(0)[0], 5);
}

TEST(GfxIcon, ReadsImageMagicksIconAndDrawsThroughItsMask) {
  std::string ico = TempName(".ico");
  // 8x8: red with a transparent 2x2 block at the top left.
  RunTool("convert -size 8x8 xc:red -alpha set -region 2x2+0+0 -alpha transparent +region " + ico);
  TIcon icon;
  icon.LoadFromFile(ico);
  // Removed before the first fatal check, so a failure leaves no file behind.
  std::remove(ico.c_str());
  ASSERT_FALSE(icon.GetEmpty());
  EXPECT_EQ(icon.GetWidth(), 8);
  // Blue occurs nowhere in the icon, so a blue pixel after drawing proves that the mask let it
  // through.
  std::unique_ptr<TBitmap> b(NewBitmap(8, 8, clBlue));
  b->GetCanvas()->Draw(0, 0, &icon);
  EXPECT_EQ(b->GetCanvas()->GetPixel(0, 0), clBlue);
  EXPECT_EQ(b->GetCanvas()->GetPixel(5, 5), clRed);
  // Round trip through our own writer, and through a registered resource.
  TMemoryStream ms;
  icon.SaveToStream(&ms);
  std::vector<uint8_t> bytes(ms.Memory(), ms.Memory() + ms.GetSize());
  RegisterResource("TESTICON", bytes);
  TIcon again;
  // Registered in capitals and asked for in small letters: the lookup ignores case.
  again.LoadFromResourceName("testicon");
  EXPECT_EQ(again.GetHeight(), 8);
  HCURSOR cur = LoadCursorFromResource("TESTICON");
  ASSERT_NE(cur, nullptr);
  DestroyIcon(cur);
  EXPECT_THROW(again.LoadFromResourceName("MISSING"), EInvalidGraphic);
  TMemoryStream junk;
  junk.WriteBuffer("0123456789012345678901234", 25);
  // Writing leaves the position at the end; without the rewind the load would meet an empty rest
  // instead of the junk.
  junk.SetPosition(0);
  EXPECT_THROW(again.LoadFromStream(&junk), EInvalidGraphic);
}

TEST(GfxPicture, HoldsAnyGraphicAndMetafilesAreOnlyAType) {
  TPicture pic;
  int changes = 0;
  pic.OnChange = [&](TObject*) { ++changes; };
  std::unique_ptr<TBitmap> b(NewBitmap(3, 2, clRed));
  pic.SetGraphic(b.get());
  EXPECT_EQ(pic.GetWidth(), 3);
  EXPECT_NE(pic.GetGraphic(), b.get());  // a copy
  EXPECT_EQ(pic.GetBitmap()->GetCanvas()->GetPixel(1, 1), clRed);
  pic.GetIcon();  // another kind replaces the bitmap
  EXPECT_TRUE(pic.GetGraphic()->GetEmpty());
  // One change from SetGraphic and one from switching to an icon are the least expected; the exact
  // number is left open.
  EXPECT_GE(changes, 2);
  TMetafile mf;
  EXPECT_TRUE(mf.GetEmpty());
  TMemoryStream ms;
  EXPECT_THROW(mf.LoadFromStream(&ms), EInvalidGraphic);
  std::string bmp = TempName(".bmp");
  // The bitmap is still usable here because the picture took a copy.
  b->SaveToFile(bmp);
  pic.LoadFromFile(bmp);
  std::remove(bmp.c_str());
  EXPECT_EQ(pic.GetHeight(), 2);
  EXPECT_THROW(pic.LoadFromFile("x.wmf"), EInvalidGraphic);
}

TEST(GfxIcon, IconInfoGivesCopiesOfBothImages) {
  HBITMAP color = CreateBitmap(4, 4, 1, 32, nullptr), mask = CreateBitmap(4, 4, 1, 1, nullptr);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, color);
  SetPixel(dc, 1, 2, RGB(255, 0, 0));
  // A bitmap can be in only one device context at a time, so it is taken out before the icon is
  // built from it.
  SelectObject(dc, old);
  // False makes a cursor, which is why the hotspot (2, 3) must come back unchanged.
  HICON icon = CreateIconFromBitmaps(color, mask, false, TPoint{2, 3});
  // Deleting the sources at once proves that the icon keeps its own copies.
  DeleteObject(color);
  DeleteObject(mask);
  ICONINFO info;
  ASSERT_TRUE(GetIconInfo(icon, &info));
  EXPECT_FALSE(info.fIcon);
  EXPECT_EQ(info.xHotspot, 2u);
  EXPECT_EQ(info.yHotspot, 3u);
  SelectObject(dc, info.hbmColor);
  EXPECT_EQ(GetPixel(dc, 1, 2), RGB(255, 0, 0));
  SelectObject(dc, old);
  BITMAP bm;
  GetObject(info.hbmMask, sizeof bm, &bm);
  EXPECT_EQ(bm.bmBitsPixel, 1);
  // GetIconInfo hands both bitmaps to the caller, who must delete them; the colour one had to
  // leave the device context first.
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  DeleteDC(dc);
  DestroyIcon(icon);
}
