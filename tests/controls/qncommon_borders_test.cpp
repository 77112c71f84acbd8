// The border painters, the arrows and the check-box glyph, pixel by pixel on small
// bitmaps in the classic colour scheme.
#include "QnCommon.h"
#include "qn_testutil.h"

namespace {

// Classic scheme: 3-D dark shadow, button shadow, button face (also 3-D light),
// highlight (white), text (black); the red background is '.'.
const std::map<COLORREF, char> Classic{{RGB(64, 64, 64), 'd'},    {RGB(128, 128, 128), 's'},
                                       {RGB(212, 208, 200), 'f'}, {RGB(255, 255, 255), 'w'},
                                       {RGB(0, 0, 0), 'k'},       {RGB(255, 0, 0), '.'}};

// Picture holds 6 rows of 8 columns, and Inside is the rectangle the painter must return. Right
// and Bottom lie one past the last pixel, so {2, 2, 6, 4} leaves 4 by 2 free pixels.
struct TBorderCase {
  TFrameStyle Style;
  const char* Picture;  // rows joined by '|'
  TRect Inside;
};

// Gives the literal the form PictureOf produces: a newline after each row, the last one included.
std::string Split(const char* Joined) {
  std::string s = Joined;
  for (char& c : s)
    if (c == '|') c = '\n';
  return s + '\n';
}

}  // namespace

TEST(QnBorders, EveryPlainStyleOnAllSides) {
  // Where two sides meet, the top right and bottom left pixels go to the right and bottom sides.
  // In fsLowered the first row is seven 's' and then 'w', and the last row is 'w' throughout. The
  // inner ring follows the same rule with 'd' and 'f'. The dots must stay dots, because a border
  // painter may not touch the interior.
  const TBorderCase cases[] = {
      {fsNone, "........|........|........|........|........|........", {0, 0, 8, 6}},
      {fsFlat, "dddddddd|d......d|d......d|d......d|d......d|dddddddd", {1, 1, 7, 5}},
      {fsGroove, "sssssssw|swwwwwsw|sw....sw|sw....sw|sssssssw|wwwwwwww", {2, 2, 6, 4}},
      {fsBump, "wwwwwwws|wsssssws|ws....ws|ws....ws|wwwwwwws|ssssssss", {2, 2, 6, 4}},
      {fsLowered, "sssssssw|sdddddfw|sd....fw|sd....fw|sffffffw|wwwwwwww", {2, 2, 6, 4}},
      {fsRaised, "fffffffd|fwwwwwsd|fw....sd|fw....sd|fssssssd|dddddddd", {2, 2, 6, 4}},
      {fsButtonDown, "kkkkkkkk|kssssssk|ks....sk|ks....sk|kssssssk|kkkkkkkk", {2, 2, 6, 4}},
      {fsButtonUp, "wwwwwwwd|wfffffsd|wf....sd|wf....sd|wssssssd|dddddddd", {2, 2, 6, 4}},
      {fsStatus, "sssssssw|s......w|s......w|s......w|s......w|wwwwwwww", {1, 1, 7, 5}},
      {fsPopup, "wwwwwwws|w......s|w......s|w......s|w......s|ssssssss", {1, 1, 7, 5}},
      {fsFlatBold, "ssssssss|ssssssss|ss....ss|ss....ss|ssssssss|ssssssss", {2, 2, 6, 4}},
  };
  for (const TBorderCase& c : cases) {
    // A fresh red bitmap for each style, so a pixel left over from the style before cannot pass
    // for one drawn now.
    auto b = FilledBitmap(8, 6, clRed);
    const TRect inside = QnPaintBorder(b->GetCanvas(), TRect{0, 0, 8, 6}, c.Style);
    EXPECT_EQ(PictureOf(*b, Classic), Split(c.Picture)) << int(c.Style);
    // The returned rectangle shrinks by the thickness of the style: 0 for fsNone, 1 for fsFlat,
    // fsStatus and fsPopup, 2 for the rest.
    EXPECT_EQ(inside, c.Inside) << int(c.Style);
  }
}

TEST(QnBorders, SidesLeftOutAreNotDrawnButStillShrinkWhenAsked) {
  auto b = FilledBitmap(6, 4, clRed);
  // clNone draws nothing, yet each side named in the set still costs one pixel: Left goes from 0
  // to 1 and Bottom from 4 to 3, while Top and Right stay.
  const TRect r = QnPaintSides(b->GetCanvas(), TRect{0, 0, 6, 4}, clNone, clNone, TSides{sdLeft, sdBottom});
  EXPECT_EQ(r, (TRect{1, 0, 6, 3}));
  EXPECT_EQ(PictureOf(*b, Classic), Split("......|......|......|......"));
  // The bitmap is still all red after the call above, so it can be used again. With no left or
  // right side the top line runs the full width.
  const TRect top = QnPaintBorderSides(b->GetCanvas(), TRect{0, 0, 6, 4}, fsFlat, TSides{sdTop});
  EXPECT_EQ(top, (TRect{0, 1, 6, 4}));
  EXPECT_EQ(PictureOf(*b, Classic), Split("dddddd|......|......|......"));
}

TEST(QnBorders, EtchedCornersWhereASideIsMissing) {
  auto b = FilledBitmap(6, 5, clRed);
  // A groove is two pixels thick, so the top moves from 0 to 2 and the right from 6 to 4. Left and
  // bottom are not in the set and keep their values.
  const TRect r = QnPaintBorderSides(b->GetCanvas(), TRect{0, 0, 6, 5}, fsGroove, TSides{sdTop, sdRight});
  EXPECT_EQ(r, (TRect{0, 2, 4, 5}));
  // Top and right only: the lone corner pixels close the etched lines' open ends.
  EXPECT_EQ(PixelOf(*b, 5, 0), RGB(255, 255, 255));
  // With all four sides this pixel belongs to the left side and is shadow, as the fsGroove picture
  // above shows. Without it the white inner line of the top has to start at column 0.
  EXPECT_EQ(PixelOf(*b, 0, 1), RGB(255, 255, 255));  // top without left
  // The shadow column of the right side runs down to the last row, which the white bottom line
  // would otherwise cover.
  EXPECT_EQ(PixelOf(*b, 4, 4), RGB(128, 128, 128));  // right without bottom
  EXPECT_EQ(PixelOf(*b, 0, 0), RGB(128, 128, 128));
}

TEST(QnBorders, ColourBordersUseShadesOfTheFace) {
  // A TColor keeps red in its low byte, so this is red 0x60, green 0xA0, blue 0x40. Its luminance
  // is about 105 on the 0..240 scale, so a shift of 100 gives 5 or 205 and neither end clips the
  // shades compared below.
  const TColor face = TColor(0x40A060);
  auto b = FilledBitmap(6, 6, clRed);
  const TRect r = QnPaintColorBorder(b->GetCanvas(), TRect{0, 0, 6, 6}, face, fsLowered);
  EXPECT_EQ(r, (TRect{2, 2, 4, 4}));
  // The outer ring is 50 darker and 100 lighter, the inner ring 100 darker and 50 lighter. The
  // amounts differ between the rings, so swapping them would fail here.
  EXPECT_EQ(PixelOf(*b, 0, 0), COLORREF(QnDarken(face, 50)));
  EXPECT_EQ(PixelOf(*b, 5, 5), COLORREF(QnLighten(face, 100)));
  EXPECT_EQ(PixelOf(*b, 1, 1), COLORREF(QnDarken(face, 100)));
  EXPECT_EQ(PixelOf(*b, 4, 4), COLORREF(QnLighten(face, 50)));
  // Painted over the lowered border without a refill, so the checks also need this call to
  // overwrite both rings. Here the light shades lie at the top left and the dark ones at the
  // bottom right.
  const TRect up = QnPaintColorButtonFrame(b->GetCanvas(), TRect{0, 0, 6, 6}, face, false);
  EXPECT_EQ(up, (TRect{2, 2, 4, 4}));
  EXPECT_EQ(PixelOf(*b, 0, 0), COLORREF(QnLighten(face, 100)));
  EXPECT_EQ(PixelOf(*b, 1, 1), COLORREF(QnLighten(face, 40)));
  EXPECT_EQ(PixelOf(*b, 4, 4), COLORREF(QnDarken(face, 50)));
}

TEST(QnBorders, BoxCornersFocusFrameAndRoundedBorder) {
  auto b = FilledBitmap(8, 6, clRed);
  // The length of 2 counts the corner pixel itself, so each arm adds one pixel beyond it. The
  // result shrinks by one on all sides although most of the edge stays unpainted.
  EXPECT_EQ(QnPaintBoxCorners(b->GetCanvas(), TRect{0, 0, 8, 6}, clBlack, 2), (TRect{1, 1, 7, 5}));
  EXPECT_EQ(PictureOf(*b, Classic), Split("kk....kk|k......k|........|........|k......k|kk....kk"));
  b = FilledBitmap(7, 5, clRed);
  // The dots sit where x + y is odd, such as (1, 0), (0, 1) and (6, 3), which leaves all four
  // corners free.
  EXPECT_EQ(QnPaintFocusFrame(b->GetCanvas(), TRect{0, 0, 7, 5}), (TRect{1, 1, 6, 4}));
  EXPECT_EQ(PictureOf(*b, Classic), Split(".k.k.k.|k.....k|.......|k.....k|.k.k.k."));
  b = FilledBitmap(7, 6, clRed);
  // The line is one pixel thick, but the rounding puts a pixel at (1, 1), inside the second ring.
  // The free area therefore starts at 2 and not at 1.
  EXPECT_EQ(QnPaintRoundedFlatBorder(b->GetCanvas(), TRect{0, 0, 7, 6}, clBlack, AllSides), (TRect{2, 2, 5, 4}));
  EXPECT_EQ(PictureOf(*b, Classic), Split("..kkk..|.k...k.|k.....k|k.....k|.k...k.|..kkk.."));
}

TEST(QnBorders, InnerOuterBordersStackFromOutside) {
  auto b = FilledBitmap(10, 8, clRed);
  const TRect r = QnPaintInnerOuterBorders(b->GetCanvas(), TRect{0, 0, 10, 8}, fsFlatBold, fsFlat, 1, AllSides, 1,
                                           clWhite, clBtnHighlight, clBtnShadow, clBlack, 0, clBtnFace, clBtnFace,
                                           false, false);
  // The thicknesses add up from each edge: 2 for fsFlatBold, 1 for the white gap and 1 for fsFlat,
  // 4 in all. In a height of 8 that leaves Top equal to Bottom, an empty rectangle but not an
  // inverted one.
  EXPECT_EQ(r, (TRect{4, 4, 6, 4}));
  EXPECT_EQ(PixelOf(*b, 0, 0), RGB(0, 0, 0));
  EXPECT_EQ(PixelOf(*b, 1, 1), RGB(0, 0, 0));
  EXPECT_EQ(PixelOf(*b, 2, 2), RGB(255, 255, 255));
  EXPECT_EQ(PixelOf(*b, 3, 3), RGB(0, 0, 0));
}

TEST(QnBorders, EditFrameClearsThenDrawsTheStyle) {
  auto b = FilledBitmap(6, 5, clRed);
  // Clearing reaches only the two outermost rings: the second one shows the window colour, and the
  // two pixels in the centre stay red.
  QnPaintEditFrame(b->GetCanvas(), 6, 5, fsFlat, clWindow, clBlack, AllSides, false);
  EXPECT_EQ(PictureOf(*b, Classic), Split("kkkkkk|kwwwwk|kw..wk|kwwwwk|kkkkkk"));
}

TEST(QnGlyphs, CheckMarkIsTwentyOnePixels) {
  auto b = FilledBitmap(13, 13, clRed);
  QnPaintCheckBoxGlyph(b->GetCanvas(), TRect{0, 0, 13, 13}, 1, 0, false, htsInterior, clBtnShadow, clBlack, clWhite,
                       clWindow, clBtnFace, clYellow, clYellow, false, false, clInfoBk);
  // The mark covers columns 3 to 9 with three pixels in each, 7 * 3 = 21. It steps down to its
  // lowest point in column 5, row 9, and then climbs to row 3 in column 9.
  EXPECT_EQ(PictureOf(*b, Classic), JoinRows({"sssssssssssss",
                                              "swwwwwwwwwwws",
                                              "swwwwwwwwwwws",
                                              "swwwwwwwwkwws",
                                              "swwwwwwwkkwws",
                                              "swwkwwwkkkwws",
                                              "swwkkwkkkwwws",
                                              "swwkkkkkwwwws",
                                              "swwwkkkwwwwws",
                                              "swwwwkwwwwwws",
                                              "swwwwwwwwwwws",
                                              "swwwwwwwwwwws",
                                              "sssssssssssss"}));
}

TEST(QnGlyphs, CheckBoxFillFollowsStateAndGrayedFillsTheMiddle) {
  struct TCase {
    uint8_t Draw;
    bool Focused, ReadOnly, OnFocus;
    TColor Want;
  };
  // Lime, silver and yellow are passed as different fills, so the colour found tells which
  // argument was chosen. Focus wins over read-only unless OnFocus is set: the fourth row gives
  // lime and the fifth yellow. Draw 1 darkens the lime by 20, and Draw 3 takes silver.
  const TCase cases[] = {{0, false, false, false, clWhite},     {0, true, false, false, clLime},
                         {0, false, true, false, clYellow},     {0, true, true, false, clLime},
                         {0, true, true, true, clYellow},       {3, false, false, false, clSilver},
                         {1, false, false, false, QnDarken(clLime, 20)}};
  for (const TCase& c : cases) {
    auto b = FilledBitmap(13, 13, clRed);
    QnPaintCheckBoxGlyph(b->GetCanvas(), TRect{0, 0, 13, 13}, 2, c.Draw, c.Focused, htsInterior, clBtnShadow,
                         clBlack, clWhite, clLime, clSilver, clYellow, clYellow, c.ReadOnly, c.OnFocus, clYellow);
    EXPECT_EQ(PixelOf(*b, 1, 1), COLORREF(ColorToRGB(c.Want))) << int(c.Draw) << c.Focused << c.ReadOnly;
    // Grayed: the middle inside two pixels of margin in the mark colour (shadow when disabled).
    EXPECT_EQ(PixelOf(*b, 6, 6), c.Draw == 3 ? RGB(128, 128, 128) : RGB(0, 0, 0));
    // The margin is counted from inside the frame: pixel 0 is frame, 1 and 2 are fill, and the
    // mark starts at 3.
    EXPECT_EQ(PixelOf(*b, 3, 3), c.Draw == 3 ? RGB(128, 128, 128) : RGB(0, 0, 0));
    EXPECT_EQ(PixelOf(*b, 2, 2), COLORREF(ColorToRGB(c.Want)));
  }
}

TEST(QnGlyphs, HotFrameStyleBoxesInTheHotColour) {
  auto b = FilledBitmap(13, 13, clRed);
  // Yellow and blue stand side by side in the argument list, so taking the wrong one would show.
  // The frame is two pixels thick here, and the white fill begins at pixel 2.
  QnPaintCheckBoxGlyph(b->GetCanvas(), TRect{0, 0, 13, 13}, 0, 2, false, htsFrame, clBtnShadow, clBlack, clWhite,
                       clWindow, clBtnFace, clYellow, clBlue, false, false, clInfoBk);
  EXPECT_EQ(PixelOf(*b, 0, 0), RGB(0, 0, 255));
  EXPECT_EQ(PixelOf(*b, 1, 1), RGB(0, 0, 255));
  EXPECT_EQ(PixelOf(*b, 2, 2), RGB(255, 255, 255));
}

TEST(QnGlyphs, ArrowsPointTheirWay) {
  // Vertical and TipAtStart reduce the four directions to one measurement, so a single loop can
  // check them all.
  struct TCase {
    uint8_t Direction;
    bool Vertical;    // rows (up/down) or columns (left/right) narrow toward the tip
    bool TipAtStart;  // tip at the top (up) or left (left)
  };
  const TCase cases[] = {{adUp, true, true}, {adDown, true, false}, {adLeft, false, true}, {adRight, false, false}};
  for (const TCase& c : cases) {
    for (uint8_t style : {uint8_t(0), uint8_t(1)}) {
      auto b = FilledBitmap(17, 21, clWhite);
      QnPaintArrow(b->GetCanvas(), TRect{0, 0, 17, 21}, style, c.Direction, false, true);
      // Widths of the filled runs along the arrow's axis.
      std::vector<int> widths;
      // Each line is a slice across the arrow: 21 rows of 17 pixels for up and down, 17 columns of
      // 21 for left and right.
      const int lines = c.Vertical ? 21 : 17, across = c.Vertical ? 17 : 21;
      int filled = 0;
      for (int i = 0; i < lines; ++i) {
        int n = 0;
        for (int j = 0; j < across; ++j) {
          const COLORREF p = c.Vertical ? PixelOf(*b, j, i) : PixelOf(*b, i, j);
          if (p != RGB(255, 255, 255)) {
            ++n;
            // Only style 0 has to be plain black; for style 1 any pixel that is not white counts
            // as part of the arrow.
            if (style == 0) {
              EXPECT_EQ(p, RGB(0, 0, 0));
            }
          }
        }
        // Blank lines are left out, so front() and back() are the first and last slices of the
        // arrow itself and not the edges of the bitmap.
        if (n) widths.push_back(n);
        filled += n;
      }
      // Must stop the test when nothing was drawn, because front() and back() below are undefined
      // on an empty vector.
      ASSERT_GE(widths.size(), 3u) << int(c.Direction) << ' ' << int(style);
      const int tip = c.TipAtStart ? widths.front() : widths.back();
      const int base = c.TipAtStart ? widths.back() : widths.front();
      EXPECT_LT(tip, base) << int(c.Direction) << ' ' << int(style);
      EXPECT_GT(filled, 8);
    }
  }
  // Disabled arrows are shadow-coloured; the drop-down arrow points down.
  auto b = FilledBitmap(17, 21, clWhite);
  QnPaintArrow(b->GetCanvas(), TRect{0, 0, 17, 21}, 0, adDown, false, false);
  // Column 8 is the middle of a width of 17, where the tip of a downward arrow lies.
  EXPECT_EQ(PixelOf(*b, 8, 11), RGB(128, 128, 128));
  b = FilledBitmap(17, 21, clWhite);
  QnPaintDropDownArrow(b->GetCanvas(), TRect{0, 0, 17, 21}, 0, false, true);
  EXPECT_EQ(PixelOf(*b, 8, 11), RGB(0, 0, 0));
  // Two rows further down is background again, so the arrow ends above row 13.
  EXPECT_EQ(PixelOf(*b, 8, 13), RGB(255, 255, 255));
  EXPECT_EQ(b->GetCanvas()->GetBrush()->GetColor(), clWhite);  // the brush colour is restored
}

TEST(QnGlyphs, HighlightFrameLeavesTheMiddleAlone) {
  QnCommonInitialize();
  auto b = FilledBitmap(10, 10, clWhite);
  QnPaintHighlightFrame(b->GetCanvas(), TRect{0, 0, 10, 10}, gdHorizontalEnd, clRed, clRed);
  // At the corners the frame covers two pixels, (1, 1) and (8, 8) included, and (2, 2) is already
  // the untouched middle.
  EXPECT_EQ(PixelOf(*b, 1, 1), RGB(255, 0, 0));
  EXPECT_EQ(PixelOf(*b, 2, 2), RGB(255, 255, 255));
  EXPECT_EQ(PixelOf(*b, 8, 8), RGB(255, 0, 0));
  // The clip is gone afterwards.
  b->GetCanvas()->GetBrush()->SetColor(clBlue);
  // Fills the single pixel (4, 4) in the area the frame kept out. A clip region left on the canvas
  // would keep it white.
  b->GetCanvas()->FillRect(TRect{4, 4, 5, 5});
  EXPECT_EQ(PixelOf(*b, 4, 4), RGB(0, 0, 255));
}
