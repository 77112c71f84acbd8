// A layer with a hard transparency edge drawn zoomed with every kind of filter: no
// pixel comes out darker than the colours on the edge's two sides, and the alpha
// it is drawn with is the filter's, never more.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>

#include "views_testutil.h"
#include "vxresample.h"

namespace {

constexpr int32_t VW = 420, VH = 320;
// The picture: opaque right of column EdgeX and below row EdgeY, transparent
// elsewhere; edges away from round positions so that no zoom meets them evenly.
constexpr int32_t PW = 160, PH = 120, EdgeX = 77, EdgeY = 53;

void PaintEdgePicture(TVXBitmap* B, TVXRGB Hidden, TVXRGB Shown) {
  B->Allocate(PW, PH, vx24RGB);
  TVXBitmap* a = B->GetAlphaChannel();
  for (int32_t y = 0; y < PH; ++y)
    for (int32_t x = 0; x < PW; ++x) {
      const bool opaque = x >= EdgeX && y >= EdgeY;
      B->SetPixel24(x, y, opaque ? Shown : Hidden);
      a->Scanline(y)[x] = opaque ? 255 : 0;
    }
  a->SetAllMax(false);
}

struct TEdgeView {
  TViewHost Host{VW, VH};
  TVistrelView* V() { return Host.View; }
  TEdgeView(TVXRGB Hidden, TVXRGB Shown, TColor Background, TResampleFilter Filter, double Zoom) {
    TVistrelView* v = V();
    v->SetScrollBars(ssNone);
    v->SetBackgroundStyle(vxbsSolid);
    v->SetBackground(Background);
    v->SetZoomFilter(Filter);
    PaintEdgePicture(v->GetImageBitmap(), Hidden, Shown);
    v->SetZoom(Zoom);
    v->Update();
    Host.Pump();
  }
  TVXRGB Pixel(int32_t X, int32_t Y) { return V()->GetBackBufferBitmap()->GetPixelRGB(X, Y); }
};

const TResampleFilter kFilters[] = {rfNearest, rfFastLinear, rfBilinear, rfBicubic, rfTriangle, rfLanczos3};
const double kZooms[] = {30, 45, 70, 150, 250};

std::string Name(TResampleFilter F, double Zoom) {
  std::ostringstream s;
  s << "filter " << int(F) << ", zoom " << Zoom;
  return s.str();
}

}  // namespace

// The colour hidden under alpha 0 never shows, as a dark fringe or otherwise: every
// channel of every drawn pixel lies between the background's and the opaque side's.
// Colours of channels 0 and 255 come back exactly from their alpha-weighted
// filtering; other values may move by one level (Slack), as the weighted colours
// are filtered in 8 bits before they are divided by their alpha.
TEST(ZoomedTransparencyEdge, NoPixelIsDarkerThanEitherSide) {
  struct TCase {
    TVXRGB Hidden, Shown;
    TColor Background;
    int32_t Slack;
  };
  // TVXRGB is blue, green, red; TColor is $BBGGRR.
  const TCase cases[] = {
      {{0, 0, 0}, {255, 0, 0}, clWhite, 0},        // black under blue, on white (the reported case)
      {{0, 0, 255}, {255, 0, 0}, clWhite, 0},      // red under blue
      {{255, 255, 255}, {0, 0, 0}, 0x00FFFF, 0},   // white under black, on yellow
      {{0, 0, 0}, {90, 60, 40}, clWhite, 1},       // black under a dark colour
  };
  for (const TCase& c : cases)
    for (TResampleFilter f : kFilters)
      for (double zoom : kZooms) {
        TEdgeView e(c.Hidden, c.Shown, c.Background, f, zoom);
        const TVXRGB bg = VXColorToRGB(c.Background);
        const TRect r = e.V()->GetLayer(0)->DrawnRect;
        ASSERT_GT(r.Width(), 0);
        int32_t bad = 0;
        for (int32_t y = r.Top; y < r.Bottom; ++y)
          for (int32_t x = r.Left; x < r.Right; ++x) {
            const TVXRGB p = e.Pixel(x, y);
            auto below = [&](uint8_t v, uint8_t a, uint8_t b) { return v + c.Slack < std::min(a, b); };
            auto above = [&](uint8_t v, uint8_t a, uint8_t b) { return v > std::max(a, b) + c.Slack; };
            const bool dark = below(p.b, bg.b, c.Shown.b) || below(p.g, bg.g, c.Shown.g) || below(p.r, bg.r, c.Shown.r);
            const bool light = above(p.b, bg.b, c.Shown.b) || above(p.g, bg.g, c.Shown.g) || above(p.r, bg.r, c.Shown.r);
            if ((dark || light) && bad++ < 3)
              ADD_FAILURE() << Name(f, zoom) << ", shown " << int(c.Shown.r) << "," << int(c.Shown.g) << ","
                            << int(c.Shown.b) << ": pixel " << x - r.Left << "," << y - r.Top << " is "
                            << int(p.r) << "," << int(p.g) << "," << int(p.b);
          }
        EXPECT_EQ(bad, 0) << Name(f, zoom);
      }
}

// White drawn over black shows the alpha it is drawn with: each pixel is
// floor(255 x t / 256) for the alpha t that the filter gives the picture's alpha
// channel at the drawn size.
TEST(ZoomedTransparencyEdge, TheAlphaIsTheFiltersAndNoMore) {
  for (TResampleFilter f : kFilters)
    for (double zoom : kZooms) {
      TEdgeView e({0, 0, 0}, {255, 255, 255}, clBlack, f, zoom);
      TVXLayer* layer = e.V()->GetLayer(0);
      const TRect r = layer->DrawnRect;
      ASSERT_EQ(r.Width(), layer->DrawnGeometry[2]);
      // The whole picture is shown, so its whole alpha channel is filtered.
      ASSERT_EQ(layer->DrawnGeometry[6], PW);
      ASSERT_EQ(layer->DrawnGeometry[7], PH);
      TVXBitmap want(r.Width(), r.Height(), vx8g);
      VXResampleFiltered8(layer->Bitmap->GetAlphaChannel(), &want, f);
      int32_t bad = 0;
      for (int32_t y = 0; y < r.Height(); ++y)
        for (int32_t x = 0; x < r.Width(); ++x) {
          const int32_t t = want.Scanline(y)[x];
          const TVXRGB p = e.Pixel(r.Left + x, r.Top + y);
          const int32_t v = 255 * t / 256;
          if ((p.r != v || p.g != v || p.b != v) && bad++ < 3)
            ADD_FAILURE() << Name(f, zoom) << ": pixel " << x << "," << y << " is " << int(p.r) << "," << int(p.g)
                          << "," << int(p.b) << ", alpha " << t << " gives " << v;
        }
      EXPECT_EQ(bad, 0) << Name(f, zoom);
    }
}

// A picture on a canvas twice its size, the rest transparent, and a second layer
// laid against it over that rest (as the program lays a picture and its
// reflection): drawn zoomed with each filter over a chessboard, the two meet
// without the chessboard showing between them. So they do when the second layer
// fades away from the picture (opaque along the edge they meet on): the picture
// and the second layer's first line of the view show the colour.
TEST(ZoomedTransparencyEdge, AbuttingLayersMeetWithoutASeam) {
  const TVXRGB colour{90, 60, 40};
  for (bool fading : {false, true})
    for (bool across : {false, true})
      for (TResampleFilter f : kFilters)
        for (double zoom : {23.0, 37.0, 45.0, 61.0, 70.0, 130.0}) {
          TViewHost host(VW, VH);
          TVistrelView* v = host.View;
          v->SetScrollBars(ssNone);
          v->SetBackgroundStyle(vxbsChessboard);
          v->SetZoomFilter(f);
          const int32_t w = 131, h = 97;
          TVXBitmap* canvas = v->GetImageBitmap();
          canvas->Allocate(across ? 2 * w : w, across ? h : 2 * h, vx24RGB);
          canvas->Fill(0);
          TVXBitmap* a = canvas->GetAlphaChannel();
          a->Fill(0);
          for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
              canvas->SetPixel24(x, y, colour);
              a->Scanline(y)[x] = 255;
            }
          a->SetAllMax(false);
          v->AddLayer();
          TVXBitmap* other = v->GetImageBitmap();
          other->Allocate(w, h, vx24RGB);
          for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) other->SetPixel24(x, y, colour);
          if (fading) {
            // Opaque for the 20 lines along the picture, then fading to nothing.
            TVXBitmap* oa = other->GetAlphaChannel();
            for (int32_t y = 0; y < h; ++y)
              for (int32_t x = 0; x < w; ++x)
                oa->Scanline(y)[x] = static_cast<uint8_t>(std::clamp(255 - 3 * ((across ? x : y) - 20), 0, 255));
            oa->SetAllMax(false);
          }
          v->GetLayer(1)->PosX = across ? w : 0;
          v->GetLayer(1)->PosY = across ? 0 : h;
          v->SetZoom(zoom);
          v->Update();
          host.Pump();
          const TRect all = v->GetLayer(0)->DrawnRect, second = v->GetLayer(1)->DrawnRect;
          ASSERT_GT(all.Width(), 0);
          const int32_t right = fading && across ? second.Left + 1 : all.Right;
          const int32_t bottom = fading && !across ? second.Top + 1 : all.Bottom;
          int32_t bad = 0;
          for (int32_t y = all.Top; y < bottom; ++y)
            for (int32_t x = all.Left; x < right; ++x) {
              const TVXRGB p = v->GetBackBufferBitmap()->GetPixelRGB(x, y);
              const int32_t off = std::abs(p.r - colour.r) + std::abs(p.g - colour.g) + std::abs(p.b - colour.b);
              if (off > 6 && bad++ < 3)
                ADD_FAILURE() << Name(f, zoom) << (across ? ", side by side" : ", one above the other")
                              << (fading ? ", fading" : "") << ": pixel " << x - all.Left << "," << y - all.Top
                              << " of " << all.Width() << "x" << all.Height() << " is " << int(p.r) << "," << int(p.g)
                              << "," << int(p.b);
            }
          EXPECT_EQ(bad, 0) << Name(f, zoom);
        }
}

// A smooth picture under a layer laid across all of it that hides nothing of it:
// fully transparent, of Transparency 0, grey at alpha 128, white multiplied. Drawn
// zoomed with each filter, the picture outside that layer is exactly as drawn with
// the layer hidden, and under a layer that shows nothing it is so everywhere: the
// picture is not resampled apart where such a layer's edges lie.
TEST(ZoomedTransparencyEdge, ALayerThatHidesNothingLeavesThePictureWhole) {
  enum TKind { Clear, NoTransparency, HalfGrey, WhiteMultiplied };
  for (TKind kind : {Clear, NoTransparency, HalfGrey, WhiteMultiplied})
    for (TResampleFilter f : {rfNearest, rfFastLinear, rfBilinear, rfBicubic, rfTriangle, rfLanczos3, rfMitchell})
      for (double zoom : {12.5, 37.0, 61.0, 150.0, 412.0}) {
        SCOPED_TRACE(testing::Message() << "kind " << int{kind} << ", " << Name(f, zoom));
        TViewHost host(VW, VH);
        TVistrelView* v = host.View;
        v->SetScrollBars(ssNone);
        v->SetBackgroundStyle(vxbsSolid);
        v->SetZoomFilter(f);
        TVXBitmap* picture = v->GetImageBitmap();
        picture->Allocate(157, 119, vx24RGB);
        for (int32_t y = 0; y < 119; ++y)
          for (int32_t x = 0; x < 157; ++x)
            picture->SetPixel24(x, y, TVXRGB{static_cast<uint8_t>(x * 255 / 156), static_cast<uint8_t>(y * 2),
                                             static_cast<uint8_t>((x + y) * 255 / 274)});
        v->AddLayer();
        TVXLayer* upper = v->GetLayer(1);
        TVXBitmap* b = v->GetImageBitmap();
        b->Allocate(177, 40, vx24RGB);
        b->Fill(kind == HalfGrey ? 0x808080 : 0xFFFFFF);
        TVXBitmap* a = b->GetAlphaChannel();
        for (int32_t y = 0; y < 40; ++y)
          std::memset(a->Scanline(y), kind == Clear ? 0 : kind == HalfGrey ? 128 : 255, 177);
        a->SetAllMax(false);
        if (kind == NoTransparency) upper->Transparency = 0;
        if (kind == WhiteMultiplied) upper->Operation = 4;
        upper->PosX = -10;
        upper->PosY = 41;
        v->SetZoom(zoom);
        v->Update();
        host.Pump();
        TVXBitmap* shown = v->GetBackBufferBitmap();
        TVXBitmap with;
        with.Assign(shown);
        const TRect layerRect = upper->DrawnRect;
        ASSERT_GT(layerRect.Height(), 0);
        upper->Visible = false;
        v->Update();
        host.Pump();
        const bool showsNothing = kind == Clear || kind == NoTransparency;
        int32_t bad = 0;
        for (int32_t y = 0; y < shown->GetHeight(); ++y) {
          if (!showsNothing && y >= layerRect.Top && y < layerRect.Bottom) continue;
          if (std::memcmp(with.Scanline(y), shown->Scanline(y), static_cast<size_t>(shown->GetWidth()) * 3) != 0 &&
              bad++ < 3)
            ADD_FAILURE() << "row " << y << " differs (the layer covers rows " << layerRect.Top << " to "
                          << layerRect.Bottom << ")";
        }
        EXPECT_EQ(bad, 0);
      }
}
