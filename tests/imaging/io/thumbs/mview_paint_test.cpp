// Painting of the thumbnail view: where a picture lands inside its cell, the
// progress reported per pass, repaints from the display copies, single mode.
#include "mview_testutil.h"

using namespace mviewtest;

namespace {
constexpr TVXRGB Red{0, 0, 255}, Green{0, 255, 0}, Cell{200, 100, 50};
bool Same(TVXRGB A, TVXRGB B) { return A == B; }
}  // namespace

TEST(MViewPaint, APictureIsFittedAndCentredInItsCell) {
  // 400 x 300 in a 100 x 100 cell with a bottom gap of 10: 100 x 75 at (Left, Top + 7);
  // the same on a true-colour screen and on a 16-bit one (a halftone copy).
  const int32_t savedBits = VXScreenBitsPerPixel;
  for (int32_t bits : {32, 16}) {
    SCOPED_TRACE(bits);
    VXScreenBitsPerPixel = bits;
    TMViewHost h(220, 120);
    TVistrelMView* v = h.View;
    v->SetStyle(vxmsFlat);
    v->ThumbnailsBackground = static_cast<TColor>(Cell.r | Cell.g << 8 | Cell.b << 16);
    v->SetBottomGap(10);
    v->InsertImage(0);
    v->SetImageBitmap(0, Solid(400, 300, Red).get());
    h.Paint();
    const int32_t left = 4, top = 4;
    struct TProbe {
      int32_t X, Y;
      TVXRGB Want;
    } probes[] = {
        {left + 50, top + 6, Cell},  {left + 50, top + 7, Red},   {left + 50, top + 81, Red},
        {left + 50, top + 82, Cell}, {left, top + 40, Red},        {left + 99, top + 40, Red},
        {left + 50, top + 95, Cell}, {219, 119, TVXRGB{}},
    };
    probes[7].Want = h.Pixel(218, 118);  // the far corner is painted like its neighbour
    for (const TProbe& p : probes) {
      const TVXRGB got = h.Pixel(p.X, p.Y);
      EXPECT_TRUE(Same(got, p.Want)) << p.X << "," << p.Y << " got " << int(got.r) << "," << int(got.g) << ","
                                     << int(got.b);
    }
    EXPECT_EQ(v->GetCacheList()->GetImageWidth(v->GetEntry(0)->CacheRef), 100);
    EXPECT_EQ(v->GetCacheList()->GetImageHeight(v->GetEntry(0)->CacheRef), 75);
  }
  VXScreenBitsPerPixel = savedBits;
}

TEST(MViewPaint, ProgressIsReportedPerCellAndOnceMoreAtTheEnd) {
  TMViewHost h(400, 150);
  TVistrelMView* v = h.View;
  std::vector<int32_t> seen;
  v->OnDrawProgress = [&](TObject*, int32_t per, int32_t) { seen.push_back(per); };
  h.Paint();
  EXPECT_TRUE(seen.empty());  // no images: no progress
  for (int32_t i = 0; i < 3; ++i) {
    v->InsertImage(i);
    v->SetImageBitmap(i, Solid(10, 10, Red).get());
  }
  seen.clear();
  h.Paint();
  EXPECT_EQ(seen, (std::vector<int32_t>{0, 33, 67, 100}));
}

TEST(MViewPaint, ARepaintDrawsTheDisplayCopyAndLeavesThePixelsAlone) {
  TMViewHost h(220, 120);
  TVistrelMView* v = h.View;
  v->SetStyle(vxmsFlat);
  v->InsertImage(0);
  v->SetImageBitmap(0, Solid(50, 50, Red).get());
  h.Paint();
  EXPECT_TRUE(Same(h.Pixel(54, 54), Red)) << int(h.Pixel(54, 54).r) << " " << int(h.Pixel(54, 54).g);
  TVXMEntry* e = v->GetEntry(0);
  ASSERT_NE(e->CacheRef, nullptr);
  // Change the stored pixels behind the view's back: a repaint must not look at them.
  v->GetImageList()->ReplaceImage(e->ImageRef, Solid(50, 50, Green).get());
  h.Paint();
  EXPECT_TRUE(Same(h.Pixel(54, 54), Red)) << int(h.Pixel(54, 54).r) << " " << int(h.Pixel(54, 54).g) << " " << int(h.Pixel(54, 54).b);
  // Dropping the display copies (as a new cell size does) paints from the pixels again.
  v->Update();
  h.Paint();
  EXPECT_TRUE(Same(h.Pixel(54, 54), Green));
}

TEST(MViewPaint, SingleModePaintsOnlyThePlayFrame) {
  TMViewHost h(220, 120);
  TVistrelMView* v = h.View;
  v->SetStyle(vxmsFlat);
  std::vector<int32_t> drawn;
  v->OnImageDraw = [&](TObject*, int32_t idx, int32_t, int32_t, TCanvas*) { drawn.push_back(idx); };
  for (int32_t i = 0; i < 3; ++i) {
    v->InsertImage(i);
    v->SetImageBitmap(i, Solid(10, 10, i == 0 ? Red : Green).get());
  }
  v->SetDisplayMode(mdSingle);
  h.Paint();
  EXPECT_EQ(drawn, std::vector<int32_t>{0});
  EXPECT_TRUE(Same(h.Pixel(50, 50), Red));
}

TEST(MViewPaint, FarImagesGiveUpTheirPixelsButNeverALentOne) {
  TMViewHost h(220, 120);
  TVistrelMView* v = h.View;
  for (int32_t i = 0; i < 40; ++i) {
    v->InsertImage(i);
    v->SetImageFileName(i, "/nonexistent/p" + std::to_string(i) + ".png");  // can be fetched again
    v->SetImageBitmap(i, Solid(10, 10, Red).get());
  }
  TVXBitmap* held = v->GetEditBitmap(30);
  h.Paint();  // cells 0..2 visible: images past 2 + 15 are trimmed
  EXPECT_TRUE(v->HasImagePixels(17));
  EXPECT_FALSE(v->HasImagePixels(18));
  EXPECT_FALSE(v->HasImagePixels(39));
  EXPECT_TRUE(v->HasImagePixels(30));  // a caller holds it
  EXPECT_TRUE(v->HasImageCache(0));
  v->ReleaseEditBitmap(held, false);
  h.Paint();
  EXPECT_FALSE(v->HasImagePixels(30));
  // Images without a way back keep their pixels.
  v->InsertImage(40);
  v->SetImageBitmap(40, Solid(10, 10, Red).get());
  h.Paint();
  EXPECT_TRUE(v->HasImagePixels(40));
}

TEST(MViewPaint, TheSoftShadowFitsTheCellAndImageRectMarksThePicture) {
  TMViewHost h(220, 120);
  TVistrelMView* v = h.View;
  v->SetStyle(vxmsFlat);
  v->GetSoftShadow()->Enabled = true;
  v->InsertImage(0);
  v->SetImageBitmap(0, Solid(400, 200, Red).get());
  h.Paint();
  TVXMEntry* e = v->GetEntry(0);
  ASSERT_NE(e->CacheRef, nullptr);
  EXPECT_EQ(v->GetCacheList()->GetImageWidth(e->CacheRef), 100);
  EXPECT_EQ(v->GetCacheList()->GetImageHeight(e->CacheRef), 50);
  const TRect r = e->ImageRect;
  EXPECT_GT(r.Left, 0);
  EXPECT_GT(r.Top, 0);
  EXPECT_LE(r.Right, 101);
  EXPECT_LE(r.Bottom, 51);
  EXPECT_LT(r.Right - r.Left, 100);
  // The middle of the picture is still the picture's colour.
  const TVXRGB mid = h.Pixel(4 + (r.Left + r.Right) / 2, 4 + 25 + (r.Top + r.Bottom) / 2);
  EXPECT_GT(mid.r, 200);
  EXPECT_LT(mid.g, 40);
}

TEST(MViewPaint, TransparentPixelsShowTheCellUnlessAlphaIsOff) {
  for (bool alpha : {true, false}) {
    TMViewHost h(220, 120);
    TVistrelMView* v = h.View;
    v->SetStyle(vxmsFlat);
    v->ThumbnailsBackground = static_cast<TColor>(Cell.r | Cell.g << 8 | Cell.b << 16);
    v->SetEnableAlphaChannel(alpha);
    auto pic = Solid(100, 100, Red);
    TVXBitmap* a = pic->GetAlphaChannel();
    for (int32_t y = 0; y < 100; ++y)
      for (int32_t x = 0; x < 100; ++x) a->SetPixel8(x, y, x < 50 ? 0 : 255);
    a->SetAllMax(false);
    v->InsertImage(0);
    v->SetImageBitmap(0, pic.get());
    h.Paint();
    EXPECT_GE(h.Pixel(4 + 75, 50).r, 254);  // opaque: the picture (blending may lose one level)
    // Transparent: the cell, or without alpha the grey the display copy gives such pixels.
    EXPECT_EQ(h.Pixel(4 + 25, 50), alpha ? Cell : (TVXRGB{128, 128, 128})) << "alpha " << alpha;
  }
}
