// The menu utilities: centred rectangles, colour packing and the rotated font.
#include <gtest/gtest.h>

#include "StyledMenuUtil.h"

TEST(StyledMenuUtil, CentredRectTruncatesHalvesTowardZero) {
  struct Case {
    TRect In;
    int32_t W, H;
    TRect Out;
  };
  const Case cases[] = {
      {Rect(0, 0, 10, 10), 3, 3, Rect(3, 3, 6, 6)},
      {Rect(0, 0, 9, 9), 4, 4, Rect(2, 2, 6, 6)},
      {Rect(-10, -10, -1, -1), 4, 4, Rect(-7, -7, -3, -3)},  // (-11 + 4) div 2 = -3, toward zero
      {Rect(5, 7, 5, 7), 16, 16, Rect(-3, -1, 13, 15)},
  };
  // The first row gives right = (0 + 10 + 3) div 2 = 6 and left = 6 - 3 = 3. In the third row,
  // rounding down instead of toward zero would move the left edge from -7 to -8. The last row
  // starts from an empty rectangle and still gets the full 16 x 16 around its point.
  for (const Case& c : cases) {
    TRect r = c.In;
    CentredRect(r, c.W, c.H);
    EXPECT_EQ(r.Left, c.Out.Left);
    EXPECT_EQ(r.Top, c.Out.Top);
    EXPECT_EQ(r.Right, c.Out.Right);
    EXPECT_EQ(r.Bottom, c.Out.Bottom);
    EXPECT_EQ(RectWidth(r), c.W);
    EXPECT_EQ(RectHeight(r), c.H);
  }
}

TEST(StyledMenuUtil, ColourPartsAndPacking) {
  uint8_t r, g, b;
  // Red sits in the lowest byte, so 0x123456 splits into red 0x56, green 0x34 and blue 0x12.
  ColorToRGBParts(0x123456, r, g, b);
  EXPECT_EQ(r, 0x56);
  EXPECT_EQ(g, 0x34);
  EXPECT_EQ(b, 0x12);
  ColorToRGBParts(clBtnFace, r, g, b);  // system colours are resolved
  EXPECT_EQ(RGBAToColor(r, g, b, 0), TColor(GetSysColor(COLOR_BTNFACE)));
  // The fourth argument goes into the top byte: 1 + (2 << 8) + (3 << 16) + (4 << 24).
  EXPECT_EQ(RGBAToColor(1, 2, 3, 4), 0x04030201);
  EXPECT_EQ(MinOf(-3, 2), -3);
  EXPECT_EQ(MaxOf(-3, 2), 2);
  EXPECT_EQ(BitmapRect(nullptr).Right, 0);
  TBitmap bmp;
  bmp.SetSize(7, 5);
  EXPECT_EQ(BitmapRect(&bmp).Right, 7);
  EXPECT_EQ(BitmapRect(&bmp).Bottom, 5);
}

TEST(StyledMenuUtil, RotatedFontCarriesWeightEscapementAndStyle) {
  TFont f;
  f.SetName("Tahoma");
  f.SetSize(9);
  f.SetStyle(TFontStyles{TFontStyle::fsBold, TFontStyle::fsItalic});
  f.SetPitch(TFontPitch::fpVariable);
  HFONT h = CreateRotatedFont(&f, 90);
  LOGFONT lf;
  // Fatal on failure, because the checks below would otherwise read an unfilled lf.
  ASSERT_GT(GetObject(reinterpret_cast<HGDIOBJ>(h), sizeof(LOGFONT), &lf), 0);
  EXPECT_EQ(lf.lfWeight, FW_BOLD);
  // The function takes degrees, LOGFONT tenths of a degree.
  EXPECT_EQ(lf.lfEscapement, 900);
  EXPECT_EQ(lf.lfOrientation, 0);
  EXPECT_EQ(lf.lfItalic, 1);
  EXPECT_EQ(lf.lfUnderline, 0);
  EXPECT_EQ(lf.lfHeight, f.GetHeight());
  EXPECT_EQ(lf.lfCharSet, DEFAULT_CHARSET);
  EXPECT_EQ(lf.lfPitchAndFamily, VARIABLE_PITCH);
  EXPECT_EQ(lf.lfFaceName, "Tahoma");
  // The handle belongs to the caller and must go before h is reused.
  DeleteObject(reinterpret_cast<HGDIOBJ>(h));
  f.SetStyle(TFontStyles{});
  h = CreateRotatedFont(&f, -90);
  GetObject(reinterpret_cast<HGDIOBJ>(h), sizeof(LOGFONT), &lf);
  EXPECT_EQ(lf.lfWeight, FW_NORMAL);
  EXPECT_EQ(lf.lfEscapement, -900);
  DeleteObject(reinterpret_cast<HGDIOBJ>(h));
}
