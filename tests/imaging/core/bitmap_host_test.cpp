// The framework-TBitmap location: allocation, resynchronisation, wrapping, copies.
#include <gtest/gtest.h>

#include "graphics.h"
#include "vxbitmap.h"

namespace {

// The alpha channel is a bitmap of its own: only the pixels move into the TBitmap, while alpha
// stays in memory and keeps its values through both moves.
TEST(BitmapHost, MovingToATBitmapKeepsThePixels) {
  TVXBitmap b(5, 3, vx24RGB);
  b.SetPixel24(4, 2, VXCreateRGB(10, 20, 30));
  b.SetAlpha(1, 1, 7);
  TBitmap* host = b.GetTBitmap();
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(b.GetLocation(), vxTBitmap);
  EXPECT_EQ(host->GetPixelFormat(), TPixelFormat::pf24bit);
  EXPECT_EQ(b.GetPixel24(4, 2), VXCreateRGB(10, 20, 30));
  EXPECT_EQ(b.GetAlpha(1, 1), 7);
  EXPECT_EQ(b.GetAlphaChannel()->GetLocation(), vxMemory);
  // Drawing on the canvas reaches the buffer.
  host->GetCanvas()->SetPixel(0, 0, 0x0000FF);
  // The canvas colour 0x0000FF has red in its low byte, so it reads back as red 255. The host
  // shares its pixels with the buffer, so no copy step is needed to see the drawing.
  EXPECT_EQ(b.GetPixel24(0, 0), VXCreateRGB(255, 0, 0));
  b.SetLocation(vxMemory);
  EXPECT_EQ(b.GetLocation(), vxMemory);
  EXPECT_EQ(b.GetPixel24(0, 0), VXCreateRGB(255, 0, 0));
  EXPECT_EQ(b.GetAlpha(1, 1), 7);
}

TEST(BitmapHost, SixteenBitGreyBecomesEightBitInATBitmap) {
  TVXBitmap b(2, 2, vx16g);
  // Narrowing keeps the high byte: 0xAB00 becomes 0xAB (171). Rescaling 0..65535 to 0..255 would
  // give 170, so this value tells the two apart.
  b.SetPixel16(1, 1, 0xAB00);
  b.SetLocation(vxTBitmap);
  EXPECT_EQ(b.GetPixelFormat(), vx8g);
  EXPECT_EQ(b.GetHostBitmap()->GetPixelFormat(), TPixelFormat::pf8bit);
  EXPECT_EQ(b.GetPixel8(1, 1), 0xAB);
}

TEST(BitmapHost, FormatsATBitmapCannotHoldAreRefused) {
  for (TVXPixelFormat f : {vx32f, vxCMYK, vxRGB48, vxCIELab}) {
    TVXBitmap b(2, 2, f);
    // One raw byte is marked so that a refused move can be shown to leave the pixel data as well
    // as the format alone.
    b.Scanline(1)[0] = 42;
    EXPECT_EQ(b.GetTBitmap(), nullptr);
    EXPECT_EQ(b.GetLocation(), vxMemory) << int(f);
    EXPECT_EQ(b.GetPixelFormat(), f);
    EXPECT_EQ(b.Scanline(1)[0], 42);
  }
}

TEST(BitmapHost, DirectChangesOfTheTBitmapAreFollowed) {
  TVXBitmap b(4, 4, vx24RGB);
  b.SetAlpha(0, 0, 1);
  TBitmap* host = b.GetTBitmap();
  host->SetSize(6, 2);
  EXPECT_EQ(b.GetWidth(), 6);
  EXPECT_EQ(b.GetHeight(), 2);
  // The alpha channel has to take the new size too, or its rows would no longer match the pixels.
  EXPECT_EQ(b.GetAlphaChannel()->GetWidth(), 6);
  host->SetPixelFormat(TPixelFormat::pf32bit);
  EXPECT_EQ(b.GetPixelFormat(), vx32RGB);
  // Six pixels of 4 bytes make 24, already a multiple of the 4-byte row alignment.
  EXPECT_EQ(b.GetRowSize(), 24);
  host->SetPixelFormat(TPixelFormat::pf16bit);  // read back as 24-bit pixels
  EXPECT_EQ(b.GetPixelFormat(), vx24RGB);
  EXPECT_EQ(host->GetPixelFormat(), TPixelFormat::pf24bit);
}

TEST(BitmapHost, WrappingUsesTheCallersBitmap) {
  TBitmap grey;
  grey.SetPixelFormat(TPixelFormat::pf8bit);
  grey.SetSize(3, 2);
  // The grey colour table is what makes an 8-bit TBitmap read as vx8g; the one with other colours
  // further down reads as vx8p.
  VXSetGrayColorTable(&grey);
  grey.ScanLine(1)[2] = 9;
  {
    TVXBitmap b;
    // The wrapper uses the caller's bitmap without owning it, so grey is declared outside the
    // inner scope and must outlive b.
    b.WrapTBitmap(&grey, true);
    EXPECT_TRUE(b.GetHostBitmapWrapped());
    EXPECT_EQ(b.GetPixelFormat(), vx8g);
    EXPECT_EQ(b.GetPixel8(2, 1), 9);
    b.SetPixel8(0, 0, 5);
    ASSERT_TRUE(b.Allocate(4, 4, vx8g));  // resizes the caller's bitmap
    EXPECT_EQ(b.GetHostBitmap(), &grey);
  }
  EXPECT_EQ(grey.GetWidth(), 4);  // still alive

  TBitmap colour;
  colour.SetPixelFormat(TPixelFormat::pf8bit);
  colour.SetSize(2, 2);
  std::vector<RGBQUAD> table(256);
  // RGBQUAD lists blue, green, red, so {1, 2, 3, 0} reads back as red 3, green 2, blue 1.
  table[3] = RGBQUAD{1, 2, 3, 0};
  colour.SetColorTable(table);
  TVXBitmap c;
  c.WrapTBitmap(&colour, true);
  EXPECT_EQ(c.GetPixelFormat(), vx8p);
  EXPECT_EQ(c.GetPaletteColor(3), VXCreateRGB(3, 2, 1));
  // A palette change in a wrapped bitmap is written through to the host's colour table.
  c.SetPaletteColor(4, VXCreateRGB(7, 7, 7));
  EXPECT_EQ(colour.GetColorTable()[4], (RGBQUAD{7, 7, 7, 0}));
}

TEST(BitmapHost, CopyFromTBitmapByPixelFormat) {
  TBitmap b16;
  b16.SetPixelFormat(TPixelFormat::pf16bit);
  b16.SetSize(1, 1);
  // All 16 bits set mean 5-6-5 fields of 31, 63 and 31. They are only shifted up, giving 31 * 8 =
  // 248 and 63 * 4 = 252, not 255.
  b16.ScanLine(0)[0] = 0xFF;
  b16.ScanLine(0)[1] = 0xFF;
  TVXBitmap v;
  v.Assign(&b16);
  EXPECT_EQ(v.GetPixelFormat(), vx24RGB);
  EXPECT_EQ(v.GetPixel24(0, 0), VXCreateRGB(248, 252, 248));

  TBitmap b4;
  b4.SetPixelFormat(TPixelFormat::pf4bit);
  b4.SetSize(3, 1);
  // The high half of each byte is the left pixel: 0x2A gives 2 and 10, 0xF0 gives 15 and an unused
  // half.
  b4.ScanLine(0)[0] = 0x2A;
  b4.ScanLine(0)[1] = 0xF0;
  v.CopyFromTBitmap(&b4);
  EXPECT_EQ(v.GetPixelFormat(), vx8p);
  EXPECT_EQ(v.GetPixel8(0, 0), 2);
  EXPECT_EQ(v.GetPixel8(1, 0), 10);
  EXPECT_EQ(v.GetPixel8(2, 0), 15);

  TBitmap mono;
  mono.SetPixelFormat(TPixelFormat::pf1bit);
  mono.SetSize(10, 1);
  // Bits run from the highest down, so 0x40 in byte 1 is pixel 8 + 1 = 9.
  mono.ScanLine(0)[1] = 0x40;
  v.CopyFromTBitmap(&mono);
  EXPECT_EQ(v.GetPixelFormat(), vx1g);
  EXPECT_EQ(v.GetPixelRGB(9, 0).r, 255);
}

TEST(BitmapHost, FormatChangesInATBitmap) {
  TVXBitmap b(3, 2, vx24RGB);
  b.Fill(0xFFFFFF);
  b.SetAlpha(0, 0, 3);
  b.SetLocation(vxTBitmap);
  b.SetPixelFormat(vx8g);
  EXPECT_EQ(b.GetLocation(), vxTBitmap);
  EXPECT_EQ(b.GetHostBitmap()->GetPixelFormat(), TPixelFormat::pf8bit);
  EXPECT_EQ(b.GetPixel8(2, 1), 255);
  EXPECT_EQ(b.GetAlpha(0, 0), 3);
  b.SetPixelFormat(vx32f);  // cannot live in a TBitmap: the buffer moves to memory
  EXPECT_EQ(b.GetLocation(), vxMemory);
  EXPECT_EQ(b.GetPixel32f(2, 1), 1.0f);
  EXPECT_EQ(b.GetAlpha(0, 0), 3);

  TVXBitmap w(2, 2, vx24RGB);
  w.SetLocation(vxTBitmap);
  w.SetWidth(5);
  EXPECT_EQ(w.GetWidth(), 5);
  EXPECT_EQ(w.GetHostBitmap()->GetWidth(), 5);
}

}  // namespace

namespace {

TEST(BitmapHost, RawRecordsReadIntoATBitmapBuffer) {
  TVXBitmap src(3, 2, vx24RGB);
  src.SetPixel24(2, 1, VXCreateRGB(1, 2, 3));
  TVXBitmap f(3, 2, vx16g);
  TMemoryStream a, b;
  ASSERT_TRUE(src.SaveRawToStream(nullptr, 0, &a));
  ASSERT_TRUE(f.SaveRawToStream(nullptr, 0, &b));
  TVXBitmap t(1, 1, vx24RGB);
  t.SetLocation(vxTBitmap);
  ASSERT_TRUE(t.LoadRawFromStream(a.Memory(), a.GetSize(), nullptr));
  EXPECT_EQ(t.GetLocation(), vxTBitmap);
  EXPECT_EQ(t.GetPixel24(2, 1), VXCreateRGB(1, 2, 3));
  // A record whose format a TBitmap cannot hold moves the buffer to memory and keeps all 16 bits,
  // whereas SetLocation(vxTBitmap) on a vx16g buffer narrows it to vx8g.
  ASSERT_TRUE(t.LoadRawFromStream(b.Memory(), b.GetSize(), nullptr));
  EXPECT_EQ(t.GetLocation(), vxMemory);
  EXPECT_EQ(t.GetPixelFormat(), vx16g);
}

}  // namespace

namespace {

TEST(BitmapHost, CopiesIntoATBitmapBufferKeepTheirPixels) {
  TVXBitmap t(1, 1, vx24RGB);
  t.SetLocation(vxTBitmap);
  TVXBitmap f(2, 2, vx32f);
  f.SetPixel32f(1, 1, 0.5f);
  // Assign puts the source's format first: the float pixels survive and the TBitmap location is
  // given up.
  t.Assign(&f);
  EXPECT_EQ(t.GetLocation(), vxMemory);
  EXPECT_EQ(t.GetPixel32f(1, 1), 0.5f);

  TVXBitmap u(1, 1, vx24RGB);
  u.SetLocation(vxTBitmap);
  TVXBitmap g(2, 2, vx16g);
  g.SetPixel16(1, 0, 0x7F01);
  // AssignImage keeps the location instead and pays with precision: 0x7F01 is cut to its high
  // byte, 0x7F.
  u.AssignImage(&g);
  EXPECT_EQ(u.GetLocation(), vxTBitmap);
  EXPECT_EQ(u.GetPixelFormat(), vx8g);
  EXPECT_EQ(u.GetPixel8(1, 0), 0x7F);
}

}  // namespace
