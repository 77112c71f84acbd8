// The main window's pictures: each is registered under its name with the size the
// window lays out, glyph strips keep their key colour around the shapes, and the
// disabled save glyph is grey. TARNWICK_ART_DUMP=<folder> writes them out for review.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "TarnwickArt.h"
#include "gdi.h"

namespace {

COLORREF PixelAt(TBitmap& B, int32_t X, int32_t Y) {
  B.SetPixelFormat(TPixelFormat::pf24bit);
  const uint8_t* row = B.ScanLine(Y);
  return RGB(row[X * 3 + 2], row[X * 3 + 1], row[X * 3]);
}

void Dump(const String& Name) {
  const char* dir = std::getenv("TARNWICK_ART_DUMP");
  if (!dir) return;
  const std::vector<uint8_t>* bytes = FindResource(Name);
  std::ofstream(String(dir) + "/" + Name + ".bmp", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes->data()), std::streamsize(bytes->size()));
}

}  // namespace

TEST(TarnwickArt, EveryPictureHasItsLaidOutSize) {
  struct TCase {
    String Name;
    int32_t W, H;
  };
  std::vector<TCase> cases = {{kArtBanner, 600, 75},      {kArtBarGlyphs, 120, 40},   {kArtButtonGlyphs, 112, 16},
                              {kArtPosition, 31, 25},     {kArtAboutBanner, 360, 66}, {kArtAboutBannerAlt, 360, 66},
                              {kArtThumb, 33, 19}};
  for (int32_t side = 1; side <= 4; ++side)
    for (int32_t state = 0; state < 3; ++state) cases.push_back({ArtSideButtonName(side, state), 33, 23});
  for (const TCase& c : cases) {
    TBitmap b;
    LoadTarnwickArt(&b, c.Name);
    EXPECT_EQ(b.GetWidth(), c.W) << c.Name;
    EXPECT_EQ(b.GetHeight(), c.H) << c.Name;
    Dump(c.Name);
  }
  EXPECT_EQ(ArtSideButtonName(4, 2), "TARNWICK_SIDE_BOTTOM_HOT");
}

TEST(TarnwickArt, GlyphsKeepTheKeyAroundTheirShapesAndTheDisabledOneIsGrey) {
  TBitmap bar;
  LoadTarnwickArt(&bar, kArtBarGlyphs);
  const COLORREF key = ColorToColorRef(kArtGlyphKey);
  int32_t keyed = 0, grey = 0, drawn = 0;
  for (int32_t y = 0; y < 40; ++y)
    for (int32_t x = 80; x < 120; ++x) {
      const COLORREF c = PixelAt(bar, x, y);
      if (c == key) { ++keyed; continue; }
      ++drawn;
      if (GetRValue(c) == GetGValue(c) && GetGValue(c) == GetBValue(c)) ++grey;
    }
  EXPECT_GT(keyed, 0);
  EXPECT_GT(drawn, 400);
  EXPECT_EQ(grey, drawn);
  // Corners of every small glyph are transparent.
  TBitmap btn;
  LoadTarnwickArt(&btn, kArtButtonGlyphs);
  for (int32_t i = 0; i < 7; ++i) EXPECT_EQ(PixelAt(btn, i * 16, 15), key) << i;
  TBitmap side;
  LoadTarnwickArt(&side, ArtSideButtonName(1, 0));
  EXPECT_EQ(PixelAt(side, 0, 0), ColorToColorRef(kArtSideKey));
  EXPECT_NE(PixelAt(side, 16, 11), ColorToColorRef(kArtSideKey));
}
