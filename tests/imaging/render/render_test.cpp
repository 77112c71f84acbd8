// Rendering of image buffers into a 24-bit back buffer: exact copies, clipping,
// zoom, transparency and alpha, the adjusted path, grey display windows, the
// filtered path and the stretch copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <sstream>

#include "graphics.h"
#include "pyoracle.h"
#include "vxblend.h"
#include "vxbitmap.h"
#include "vxrender.h"
#include "vxresample.h"

namespace {

// The location is chosen before Allocate. Whole rows are filled, padding included, and the same
// size, format and seed give the same picture, which later tests use to build identical pairs.
std::unique_ptr<TVXBitmap> Make(int32_t W, int32_t H, TVXPixelFormat F, uint32_t Seed = 1) {
  auto b = std::make_unique<TVXBitmap>();
  b->SetLocation(vxMemory);
  b->Allocate(W, H, F);
  std::mt19937 rng(Seed);
  for (int32_t y = 0; y < H; ++y) {
    uint8_t* r = b->Scanline(y);
    for (int32_t i = 0; i < b->GetRowSize(); ++i) r[i] = static_cast<uint8_t>(rng());
  }
  return b;
}

// Just the W * 3 pixel bytes are set; any padding keeps the noise from Make, so comparisons here
// use pixel bytes and not the row size.
std::unique_ptr<TVXBitmap> Solid(int32_t W, int32_t H, uint8_t V) {
  auto b = Make(W, H, vx24RGB);
  for (int32_t y = 0; y < H; ++y) std::memset(b->Scanline(y), V, static_cast<size_t>(W) * 3);
  return b;
}

TVXRGB Px(TVXBitmap* B, int32_t X, int32_t Y) {
  const uint8_t* p = B->Scanline(Y) + X * 3;
  return TVXRGB{p[0], p[1], p[2]};
}

// Each call starts with empty tables, so nothing carries over from an earlier drawing. The
// defaults draw opaque, unfiltered and unclipped, with the source's alpha channel in use. The
// background is declared not solid, so the renderer may not assume one colour.
void Render(TVXBitmap* S, TVXBitmap* D, int32_t DX, int32_t DY, int32_t DW, int32_t DH, int32_t SX, int32_t SY,
            int32_t SW, int32_t SH, int32_t T = 255, TResampleFilter F = rfNone, uint8_t Mode = 0,
            const TRect* Clip = nullptr, bool UseAlpha = true) {
  TVXRenderRowTable rows;
  TVXRenderMap xm, ym;
  RenderToTVXBitmapEx(S, D, rows, xm, ym, Clip, DX, DY, DW, DH, SX, SY, SW, SH, UseAlpha, false, T, F, true, Mode);
}

TEST(RenderTest, OneToOneCopiesRowsExactly) {
  auto s = Make(10, 10, vx24RGB, 7);
  auto d = Solid(10, 10, 0);
  Render(s.get(), d.get(), 0, 0, 10, 10, 0, 0, 10, 10);
  // 30 is 10 pixels of 3 bytes. At full opacity and without an alpha channel the bytes must be
  // copied, not blended, as blending by 255 / 256 would lose a level.
  for (int32_t y = 0; y < 10; ++y) EXPECT_EQ(0, std::memcmp(s->Scanline(y), d->Scanline(y), 30)) << y;
}

TEST(RenderTest, NegativeDestinationOffsetClips) {
  auto s = Make(10, 10, vx24RGB, 8);
  auto d = Solid(10, 10, 0);
  Render(s.get(), d.get(), -5, -3, 10, 10, 0, 0, 10, 10);
  // Five columns and three rows fall off the top left, so pixel (0, 0) shows source (5, 3) and 5 x
  // 7 pixels remain. The two checks below look just past that area.
  for (int32_t y = 0; y < 7; ++y)
    for (int32_t x = 0; x < 5; ++x) EXPECT_EQ(Px(s.get(), x + 5, y + 3), Px(d.get(), x, y));
  EXPECT_EQ((TVXRGB{0, 0, 0}), Px(d.get(), 5, 0));
  EXPECT_EQ((TVXRGB{0, 0, 0}), Px(d.get(), 0, 7));
}

TEST(RenderTest, SourceRectanglePastTheImageDoesNotOverread) {
  auto s = Make(10, 10, vx24RGB, 9);
  auto d = Solid(20, 20, 1);
  // The requested source runs from 5 to 14 but the image ends at 9. The scale stays 1:1, so
  // destination 4 shows source 9 and destination 5 keeps its old colour instead of a repeated
  // edge.
  Render(s.get(), d.get(), 0, 0, 10, 10, 5, 5, 10, 10);
  EXPECT_EQ(Px(s.get(), 9, 9), Px(d.get(), 4, 4));
  EXPECT_EQ((TVXRGB{1, 1, 1}), Px(d.get(), 5, 5));
}

TEST(RenderTest, OnePixelZoomedToFourByFourAndTablesHandedBack) {
  auto s = Make(1, 1, vx24RGB, 3);
  auto d = Solid(6, 6, 0);
  TVXRenderRowTable rows;
  TVXRenderMap xm, ym;
  RenderToTVXBitmapEx(s.get(), d.get(), rows, xm, ym, nullptr, 1, 1, 4, 4, 0, 0, 1, 1, true, false, 255, rfNone,
                      false, 0);
  for (int32_t y = 0; y < 6; ++y)
    for (int32_t x = 0; x < 6; ++x)
      EXPECT_EQ((x >= 1 && x <= 4 && y >= 1 && y <= 4) ? Px(s.get(), 0, 0) : TVXRGB{}, Px(d.get(), x, y));
  // The row table has an entry for each of the 6 destination rows, the maps one for each of the 4
  // zoomed columns and rows. With a source of one pixel, all map entries are 0.
  ASSERT_EQ(6u, rows.size());
  ASSERT_EQ(4u, xm.size());
  ASSERT_EQ(4u, ym.size());
  for (int32_t v : xm) EXPECT_EQ(0, v);
  for (int32_t v : ym) EXPECT_EQ(0, v);
  // The same tables give the same image again.
  auto d2 = Solid(6, 6, 0);
  // The filled maps are passed in again, while the second destination gets a row table of its own.
  TVXRenderRowTable rows2;
  RenderToTVXBitmapEx(s.get(), d2.get(), rows2, xm, ym, nullptr, 1, 1, 4, 4, 0, 0, 1, 1, true, false, 255, rfNone,
                      false, 0);
  for (int32_t y = 0; y < 6; ++y) EXPECT_EQ(0, std::memcmp(d->Scanline(y), d2->Scanline(y), 18));
}

// Nearest-neighbour zoom with a clip rectangle and an alpha channel against a numpy model.
TEST(RenderTest, ZoomWithClipAndAlphaMatchesNumpyModel) {
  if (!PyOracleAvailable()) GTEST_SKIP();
  const int32_t SW = 7, SH = 5, DW = 30, DH = 20;
  auto s = Make(SW, SH, vx24RGB, 11);
  TVXBitmap* a = s->GetAlphaChannel();
  std::mt19937 rng(5);
  for (int32_t y = 0; y < SH; ++y)
    for (int32_t x = 0; x < SW; ++x) a->SetPixel8(x, y, static_cast<uint8_t>(rng()));
  a->SetAllMax(false);
  auto d = Make(DW, DH, vx24RGB, 12);
  std::string in;
  // The input must be taken before Render overwrites d. Rows are appended without padding, three
  // bytes a pixel for the pictures and one for the alpha, so the script can cut it at 105 and 140
  // bytes.
  for (TVXBitmap* b : {s.get(), a, d.get()})
    for (int32_t y = 0; y < b->GetHeight(); ++y)
      in.append(reinterpret_cast<const char*>(b->Scanline(y)), static_cast<size_t>(b->GetWidth() * (b == a ? 1 : 3)));
  const TRect clip{3, 2, 24, 15};  // inclusive
  // The left clip drops int(4 * 6 / 33) = 0 source columns, so sx stays 1 and the width becomes 29
  // while the scale stays 6 / 33. Column 3 then reads int(3 * 6 / 33 + 1) = 1 and the last clipped
  // column, 24, reads int(5.36) = 5.
  Render(s.get(), d.get(), -4, 1, 33, 17, 1, 0, 6, 5, 200, rfNone, 0, &clip);
  // The model takes the smaller of the constant transparency and the pixel's alpha as weight, and
  // divides by 256 rounding down. That matters where the source is darker than the destination: a
  // difference of -1 at weight 128 gives -1, not 0.
  const std::string script = R"(
import sys, numpy as np
SW, SH, DW, DH = 7, 5, 30, 20
raw = np.frombuffer(open(sys.argv[1], 'rb').read(), dtype=np.uint8)
s = raw[:SW*SH*3].reshape(SH, SW, 3).astype(np.int64)
a = raw[SW*SH*3:SW*SH*4].reshape(SH, SW).astype(np.int64)
d = raw[SW*SH*4:].reshape(DH, DW, 3).astype(np.int64).copy()
dx, dy, dw, dh, sx, sy, sw, sh, T = -4, 1, 33, 17, 1, 0, 6, 5, 200
rx, ry = sw / dw, sh / dh
# clip at the left edge
c = int(-dx * rx); sx += c; sw -= c; dw += dx; dx = 0
x1, x2, y1, y2 = max(dx, 3), min(dx + dw - 1, DW - 1, 24), max(dy, 2), min(dy + dh - 1, DH - 1, 15)
for y in range(y1, y2 + 1):
    syy = min(max(int((y - dy) * ry + sy), 0), SH - 1)
    for x in range(x1, x2 + 1):
        sxx = min(max(int((x - dx) * rx + sx), 0), SW - 1)
        t = min(T, a[syy, sxx])
        d[y, x] = d[y, x] + np.floor_divide((s[syy, sxx] - d[y, x]) * t, 256)
print(' '.join(map(str, d.reshape(-1))))
)";
  const auto want = ParseInts(RunPyOracle(script, in));
  ASSERT_EQ(static_cast<size_t>(DW * DH * 3), want.size());
  // Mismatches are counted, so a wrong formula gives one failure and not up to 1800.
  int bad = 0;
  for (int32_t y = 0; y < DH; ++y)
    for (int32_t x = 0; x < DW * 3; ++x)
      if (d->Scanline(y)[x] != want[static_cast<size_t>((y * DW) * 3 + x)]) ++bad;
  EXPECT_EQ(0, bad);
}

TEST(RenderTest, ConstantTransparencyAndAlphaChannel) {
  auto s = Solid(4, 4, 255);
  auto d = Solid(4, 4, 0);
  Render(s.get(), d.get(), 0, 0, 4, 4, 0, 0, 4, 4, 128);
  // 255 * 128 / 256 is 127.5, rounded down to 127.
  EXPECT_EQ((TVXRGB{127, 127, 127}), Px(d.get(), 2, 2));
  auto d0 = Solid(4, 4, 9);
  Render(s.get(), d0.get(), 0, 0, 4, 4, 0, 0, 4, 4, 0);
  EXPECT_EQ((TVXRGB{9, 9, 9}), Px(d0.get(), 1, 1));
  // An opaque-flagged channel is ignored even where its values say otherwise.
  TVXBitmap* a = s->GetAlphaChannel();
  a->Scanline(1)[1] = 0;
  a->SetAllMax(true);
  auto d1 = Solid(4, 4, 0);
  Render(s.get(), d1.get(), 0, 0, 4, 4, 0, 0, 4, 4);
  EXPECT_EQ((TVXRGB{255, 255, 255}), Px(d1.get(), 1, 1));
  a->SetAllMax(false);
  auto d2 = Solid(4, 4, 0);
  Render(s.get(), d2.get(), 0, 0, 4, 4, 0, 0, 4, 4);
  EXPECT_EQ((TVXRGB{0, 0, 0}), Px(d2.get(), 1, 1));
  EXPECT_EQ((TVXRGB{254, 254, 254}), Px(d2.get(), 2, 1));  // d + floor((s - d) * 255 / 256)
}

TEST(RenderTest, ContrastAndOffsets) {
  struct Case {
    int32_t Contrast;
    std::array<int32_t, 4> Offsets;
    bool Adjust;
    uint8_t In;
    TVXRGB Want;
  };
  // Contrast works around 128: at 10, an input 32 above it lands 64 above, and at -100 all
  // difference is gone. It applies with Adjust false. The first offset goes to blue, where 250 +
  // 10 stops at 255 instead of wrapping to 4.
  const Case cases[] = {
      {10, {0, 0, 0, 0}, false, 160, {192, 192, 192}},
      {-100, {0, 0, 0, 0}, false, 17, {128, 128, 128}},
      {0, {10, 0, 0, 0}, true, 100, {100, 100, 110}},
      {0, {10, 0, 0, 0}, true, 250, {250, 250, 255}},
  };
  for (const Case& c : cases) {
    auto s = Solid(3, 3, c.In);
    s->SetRenderContrast(c.Contrast);
    s->SetRenderOffsets(c.Offsets);
    s->SetAdjustRendering(c.Adjust);
    auto d = Solid(3, 3, 0);
    Render(s.get(), d.get(), 0, 0, 3, 3, 0, 0, 3, 3);
    EXPECT_EQ(c.Want, Px(d.get(), 1, 1)) << c.Contrast << " " << int(c.In);
  }
}

TEST(RenderTest, BlendModeOnTheAdjustedPath) {
  auto s = Solid(2, 2, 200);
  auto d = Solid(2, 2, 100);
  Render(s.get(), d.get(), 0, 0, 2, 2, 0, 0, 2, 2, 255, rfNone, 4);
  // 78 is the product of the two levels: 200 * 100 / 255 is 78.4.
  EXPECT_EQ((TVXRGB{78, 78, 78}), Px(d.get(), 0, 0));
  auto d2 = Solid(2, 2, 100);
  Render(s.get(), d2.get(), 0, 0, 2, 2, 0, 0, 2, 2, 128, rfNone, 1);  // add (255) at half
  // 200 + 100 is first limited to 255, then mixed in at half: 100 + 155 * 128 / 256 = 177.5,
  // rounded down. Mixing before limiting would give 200.
  EXPECT_EQ((TVXRGB{177, 177, 177}), Px(d2.get(), 0, 0));
}

TEST(RenderTest, GreyDisplayWindows) {
  auto g = std::make_unique<TVXBitmap>(4, 1, vx16g);
  const uint16_t vals[4] = {500, 1500, 2500, 0x8040};
  for (int i = 0; i < 4; ++i) g->SetPixel16(i, 0, vals[i]);
  // Inside a window of 1000..2000 the value 1500 maps to 500 * 255 / 1000 = 127.5, cut to 127.
  // Values below and above the window become 0 and 255.
  g->SetDisplayLow(1000);
  g->SetDisplayHigh(2000);
  auto d = Solid(4, 1, 7);
  Render(g.get(), d.get(), 0, 0, 4, 1, 0, 0, 4, 1);
  EXPECT_EQ(0, Px(d.get(), 0, 0).g);
  EXPECT_EQ((TVXRGB{127, 127, 127}), Px(d.get(), 1, 0));
  EXPECT_EQ(255, Px(d.get(), 2, 0).r);
  // With both ends at 0 there is no window and the high byte is shown: 0x8040 gives 0x80 and 1500
  // gives 5.
  g->SetDisplayLow(0);
  g->SetDisplayHigh(0);
  Render(g.get(), d.get(), 0, 0, 4, 1, 0, 0, 4, 1);
  EXPECT_EQ(0x80, Px(d.get(), 3, 0).b);
  EXPECT_EQ(1500 >> 8, Px(d.get(), 1, 0).b);
  // A window whose truncated ends are wider than the real ones stays within 0..255.
  g->SetDisplayLow(1000.9);
  g->SetDisplayHigh(1500.0);
  Render(g.get(), d.get(), 0, 0, 4, 1, 0, 0, 4, 1);
  EXPECT_EQ(255, Px(d.get(), 1, 0).b);

  auto f = std::make_unique<TVXBitmap>(2, 1, vx32f);
  // Floats map 0..1 to 0..255, so 0.5 gives 127.5, cut to 127, and 3.0 is limited to 255.
  f->SetPixel32f(0, 0, 0.5f);
  f->SetPixel32f(1, 0, 3.0f);
  auto df = Solid(2, 1, 0);
  Render(f.get(), df.get(), 0, 0, 2, 1, 0, 0, 2, 1);
  EXPECT_EQ((TVXRGB{127, 127, 127}), Px(df.get(), 0, 0));
  EXPECT_EQ(255, Px(df.get(), 1, 0).r);
}

TEST(RenderTest, OtherFormatsAsBlueGreenRed) {
  auto s = std::make_unique<TVXBitmap>(8, 1, vx1g);
  s->Scanline(0)[0] = 0xA0;  // 1 0 1 0 0 ...
  // The later drawings go over the same destination, so each check reads just the pixels its own
  // drawing covers.
  auto d = Solid(8, 1, 50);
  Render(s.get(), d.get(), 0, 0, 8, 1, 0, 0, 8, 1);
  EXPECT_EQ(255, Px(d.get(), 0, 0).r);
  EXPECT_EQ(0, Px(d.get(), 1, 0).r);
  EXPECT_EQ(255, Px(d.get(), 2, 0).g);

  auto p = std::make_unique<TVXBitmap>(2, 1, vx8p);
  p->SetPaletteColor(3, TVXRGB{1, 2, 3});
  // The byte is a palette index, so the pixel must show entry 3 and not grey level 3.
  p->Scanline(0)[1] = 3;
  Render(p.get(), d.get(), 0, 0, 2, 1, 0, 0, 2, 1);
  EXPECT_EQ((TVXRGB{1, 2, 3}), Px(d.get(), 1, 0));

  auto w = std::make_unique<TVXBitmap>(1, 1, vxRGB48);
  // TVXRGB48 lists red first while TVXRGB lists blue first, so the channels change places, and
  // each keeps its high byte: 0x9ABC becomes blue 0x9A.
  w->SetPixel48(0, 0, TVXRGB48{0x1234, 0x5678, 0x9ABC});
  Render(w.get(), d.get(), 0, 0, 1, 1, 0, 0, 1, 1);
  EXPECT_EQ((TVXRGB{0x9A, 0x56, 0x12}), Px(d.get(), 0, 0));

  auto q = std::make_unique<TVXBitmap>(1, 1, vx32RGB);
  // Blue is in the lowest byte of the 32-bit value, so 0x11 comes out first.
  q->SetPixel32(0, 0, 0xFF332211);
  Render(q.get(), d.get(), 0, 0, 1, 1, 0, 0, 1, 1);
  EXPECT_EQ((TVXRGB{0x11, 0x22, 0x33}), Px(d.get(), 0, 0));
}

TEST(RenderTest, DestinationThatIsNotTwentyFourBitIsLeftAlone) {
  auto s = Make(4, 4, vx24RGB);
  auto d = std::make_unique<TVXBitmap>(4, 4, vx8g);
  Render(s.get(), d.get(), 0, 0, 4, 4, 0, 0, 4, 4);
  // The new bitmap starts as zeros and the source is noise, so a drawing in the wrong format would
  // show.
  EXPECT_TRUE(d->IsAllZero());
}

TEST(RenderTest, FilteredReductionDrawsTheResampledImage) {
  auto s = Make(40, 40, vx24RGB, 21);
  auto d = Solid(20, 20, 0);
  Render(s.get(), d.get(), 5, 5, 10, 10, 0, 0, 40, 40, 255, rfFastLinear);
  // The expected picture comes straight from the resampler, at the size of the target rectangle.
  // Row y of it lies in destination row y + 5, starting at byte 15, which is 5 pixels in.
  TVXBitmap want(10, 10, vx24RGB);
  VXResampleFiltered24(s.get(), &want, rfFastLinear, nullptr, nullptr);
  for (int32_t y = 0; y < 10; ++y) EXPECT_EQ(0, std::memcmp(want.Scanline(y), d->Scanline(y + 5) + 15, 30)) << y;
  EXPECT_EQ((TVXRGB{}), Px(d.get(), 4, 4));
}

// A part of a picture is resampled where it lies, as a copy of that part would be:
// with and without transparency, in memory and in a framework bitmap, enlarged and
// reduced, for each filter.
TEST(RenderTest, FilteredPartOfAPictureMatchesItsCopy) {
  const TResampleFilter filters[] = {rfFastLinear, rfTriangle, rfLanczos3, rfBilinear, rfBicubic};
  for (TVXLocation where : {vxMemory, vxTBitmap})
    for (bool alpha : {false, true})
      for (TResampleFilter filter : filters)
        for (auto [dw, dh] : {std::pair{9, 7}, std::pair{41, 30}}) {
          SCOPED_TRACE(testing::Message() << "location " << int{where} << (alpha ? " alpha" : "") << " filter "
                                          << int{filter} << " to " << dw << "x" << dh);
          auto s = Make(50, 40, vx24RGB, 61);
          if (alpha) {
            TVXBitmap* a = s->GetAlphaChannel();
            std::mt19937 rng(7);
            for (int32_t y = 0; y < 40; ++y)
              for (int32_t x = 0; x < 50; ++x) a->SetPixel8(x, y, x < 20 ? 0 : x > 35 ? 255 : rng() & 255);
            a->SetAllMax(false);
          }
          s->SetLocation(where);
          // Should the picture stay where it was, both locations would test the same thing, so
          // this stops the test.
          ASSERT_EQ(s->GetLocation(), where);
          TVXBitmap part(23, 17, vx24RGB);
          s->CopyRectTo(&part, 7, 9, 0, 0, 23, 17);
          if (alpha) {
            // The channel is copied separately and its flag cleared, otherwise the copy would be
            // drawn as opaque.
            s->GetAlphaChannel()->CopyRectTo(part.GetAlphaChannel(), 7, 9, 0, 0, 23, 17);
            part.GetAlphaChannel()->SetAllMax(false);
          }
          auto got = Solid(45, 35, 9), want = Solid(45, 35, 9);
          // The two must agree up to the edges of the part: a filter reaching past (7, 9) into
          // neighbouring pixels of the whole picture would differ from the copy, which has no such
          // neighbours. The whole destination is compared, 135 bytes being 45 pixels.
          Render(s.get(), got.get(), 2, 3, dw, dh, 7, 9, 23, 17, 255, filter);
          Render(&part, want.get(), 2, 3, dw, dh, 0, 0, 23, 17, 255, filter);
          for (int32_t y = 0; y < 35; ++y) ASSERT_EQ(0, std::memcmp(got->Scanline(y), want->Scanline(y), 135)) << y;
        }
}

// A transparent red pixel beside an opaque blue one, filtered into one pixel: the
// red never shows, the blue is drawn with the alpha the filter gives the alpha
// channel (white over black shows that alpha: 255 x t / 256), and over white
// nothing comes out darker than blue.
TEST(RenderTest, AFilteredPixelBesideATransparentOneTakesTheFiltersAlpha) {
  const TResampleFilter filters[] = {rfNearest, rfFastLinear, rfBilinear, rfBicubic, rfTriangle, rfLanczos3};
  for (TResampleFilter f : filters) {
    auto s = Solid(2, 1, 0);
    s->SetPixel24(0, 0, TVXRGB{0, 0, 255});
    s->SetPixel24(1, 0, TVXRGB{255, 0, 0});
    TVXBitmap* a = s->GetAlphaChannel();
    a->SetPixel8(0, 0, 0);
    a->SetPixel8(1, 0, 255);
    a->SetAllMax(false);
    TVXBitmap want(1, 1, vx8g);
    // The channel is filtered by itself to learn the weight t, so the expected values below hold
    // for whatever share the filter gives each of the two pixels.
    VXResampleFiltered8(a, &want, f);
    const int32_t t = want.GetPixel8(0, 0);
    auto black = Solid(3, 3, 0), white = Solid(3, 3, 255);
    Render(s.get(), black.get(), 1, 1, 1, 1, 0, 0, 2, 1, 255, f);
    Render(s.get(), white.get(), 1, 1, 1, 1, 0, 0, 2, 1, 255, f);
    EXPECT_EQ(Px(black.get(), 1, 1), (TVXRGB{static_cast<uint8_t>(255 * t / 256), 0, 0})) << "filter " << int(f);
    const TVXRGB w = Px(white.get(), 1, 1);
    // Blue is 255 in both the source and the background, so it must stay 255. Any red from the
    // transparent pixel would make red and green differ.
    EXPECT_EQ(w.b, 255) << "filter " << int(f);
    EXPECT_EQ(w.r, w.g) << "filter " << int(f);
    // The blend rounds down, and here the change is negative, so the amount taken off is rounded
    // up; adding 255 before the division does that. For t = 128 it is (32640 + 255) / 256 = 128,
    // leaving 127.
    EXPECT_EQ(w.r, 255 - (255 * t + 255) / 256) << "filter " << int(f);
  }
}

// rfNone is not in this list, since it selects the unfiltered path.
const TResampleFilter kEveryFilter[] = {rfTriangle, rfHermite,   rfBell,     rfBSpline,    rfLanczos3,
                                        rfMitchell, rfNearest,   rfLinear,   rfFastLinear, rfBilinear,
                                        rfBicubic,  rfProjectBW, rfProjectWB};

// The largest difference of two pictures' channels over rows Y0 .. Y1 - 1 (whole rows).
int32_t LargestDifference(TVXBitmap* A, TVXBitmap* B, int32_t Y0, int32_t Y1) {
  // Both pictures must have the same width, as just A's is read, and at least Y1 rows. The bytes
  // become ints before the subtraction, so it cannot wrap.
  int32_t worst = 0;
  for (int32_t y = Y0; y < Y1; ++y)
    for (int32_t i = 0; i < A->GetWidth() * 3; ++i)
      worst = std::max(worst, std::abs(A->Scanline(y)[i] - B->Scanline(y)[i]));
  return worst;
}

// An alpha channel of one value (not flagged opaque) draws as that value given as
// the Transparency of the same picture without a channel: within a level (the
// alpha of 255 blends, d + (s - d) x 255 / 256, where the bare picture is copied),
// with every filter, reduced and enlarged. So does, within two, an opaque channel
// with one pixel of 254, whose colours are filtered weighted by their alpha.
TEST(RenderTest, AnEvenAlphaChannelDrawsAsThatTransparency) {
  struct TCase {
    uint8_t Value;
    bool OddPixel;
    int32_t Slack;
  };
  // One level of slack covers the blend at 255: from 100 towards 200 it gives 100 + 99 = 199,
  // where the copy gives 200. The odd pixel makes the channel uneven, so the colours take the
  // weighted route and get one level more.
  for (const TCase& c : {TCase{255, false, 1}, TCase{128, false, 1}, TCase{255, true, 2}})
    for (TResampleFilter f : kEveryFilter)
      for (double zoom : {0.6, 1.1, 2.5}) {
        SCOPED_TRACE(testing::Message() << "alpha " << int{c.Value} << (c.OddPixel ? " and one of 254" : "")
                                        << ", filter " << int{f} << ", zoom " << zoom);
        const int32_t dw = Round(64 * zoom), dh = Round(48 * zoom);
        // Equal seeds give both sources the same pixels, and likewise both destinations below, so
        // any difference comes from the way alpha is handled.
        auto bare = Make(64, 48, vx24RGB, 5), withAlpha = Make(64, 48, vx24RGB, 5);
        TVXBitmap* a = withAlpha->GetAlphaChannel();
        for (int32_t y = 0; y < 48; ++y) std::memset(a->Scanline(y), c.Value, 64);
        if (c.OddPixel) a->Scanline(20)[30] = 254;
        a->SetAllMax(false);
        // Asking a picture for its alpha channel creates one, so this one must not have been
        // asked.
        ASSERT_FALSE(bare->HasAlphaChannel());
        auto got = Make(dw + 4, dh + 4, vx24RGB, 9), want = Make(dw + 4, dh + 4, vx24RGB, 9);
        Render(withAlpha.get(), got.get(), 2, 2, dw, dh, 0, 0, 64, 48, 255, f);
        Render(bare.get(), want.get(), 2, 2, dw, dh, 0, 0, 64, 48, c.Value, f);
        // The whole destination is compared, with its border of 2 pixels, so drawing outside the
        // target counts too.
        EXPECT_LE(LargestDifference(got.get(), want.get(), 0, dh + 4), c.Slack);
      }
}

// A disc of one colour with a soft edge, over black and over white, reduced and
// enlarged with every filter: each pixel shows that colour (within 2 levels) drawn
// with the alpha the filter gives the disc's alpha channel. No filter's overshoot
// brightens or darkens the colour inside the edge.
TEST(RenderTest, ADiscOfOneColourKeepsItsColour) {
  const TVXRGB colour{20, 60, 200};  // blue, green, red
  auto disc = Solid(64, 64, 0);
  TVXBitmap* alpha = disc->GetAlphaChannel();
  for (int32_t y = 0; y < 64; ++y)
    for (int32_t x = 0; x < 64; ++x) {
      // 31.5 is the middle of pixels 0..63, which makes the disc symmetrical.
      const double r = std::hypot(x - 31.5, y - 31.5);
      // Alpha falls from 255 at radius 23.5 to 0 at 24.5; a pixel at radius 24 gets 128. The
      // colour reaches on to radius 25, so a pixel with any alpha has it, and black lies under
      // zero alpha alone, where it must not leak into the edge.
      alpha->Scanline(y)[x] = static_cast<uint8_t>(std::clamp(Round((24.5 - r) * 255), 0, 255));
      if (r < 25) disc->SetPixel24(x, y, colour);
    }
  alpha->SetAllMax(false);
  for (TResampleFilter f : kEveryFilter) {
    if (f == rfProjectBW || f == rfProjectWB) continue;  // black and white by design
    for (double zoom : {0.3, 0.6, 1.1, 2.5, 4.0}) {
      const int32_t side = Round(64 * zoom);
      TVXBitmap drawnAlpha(side, side, vx8g);
      // The alpha filtered by itself gives the weight with which each output pixel is expected to
      // be drawn.
      VXResampleFiltered8(alpha, &drawnAlpha, f);
      for (uint8_t background : {0, 255}) {
        SCOPED_TRACE(testing::Message() << "filter " << int{f} << ", zoom " << zoom << ", over " << int{background});
        auto d = Solid(side, side, background);
        Render(disc.get(), d.get(), 0, 0, side, side, 0, 0, 64, 64, 255, f);
        int32_t bad = 0;
        for (int32_t y = 0; y < side; ++y)
          for (int32_t x = 0; x < side; ++x) {
            const int32_t t = drawnAlpha.Scanline(y)[x];
            const uint8_t* p = d->Scanline(y) + 3 * x;
            const uint8_t want[3] = {colour.b, colour.g, colour.r};
            for (int k = 0; k < 3; ++k) {
              // floor is needed because the difference may be negative and a cast cuts towards
              // zero. Over 255, a channel of 20 at t = 128 gives 255 + floor(-117.5) = 137.
              const int32_t v = background + static_cast<int32_t>(std::floor((want[k] - background) * t / 256.0));
              // Just the first three wrong pixels' channels are reported in detail, but bad goes
              // on counting them all.
              if (std::abs(p[k] - v) > 2 && bad++ < 3)
                ADD_FAILURE() << "pixel " << x << "," << y << " channel " << k << " is " << int{p[k]} << " for "
                              << v << " (alpha " << t << ")";
            }
          }
        EXPECT_EQ(bad, 0);
      }
    }
  }
}

TEST(RenderTest, ResampleRectIntoCopiesPixelsAndLimitsAlpha) {
  auto s = Make(4, 4, vx24RGB, 31);
  TVXBitmap* a = s->GetAlphaChannel();
  a->SetPixel8(1, 1, 60);
  a->SetAllMax(false);
  auto d = Solid(10, 10, 0);
  // Unlike a render, this copies the colours unblended and passes the alpha on, limited to 200.
  // The scale is 2, so destination (4, 5) comes from source (1, 1) and keeps 60, while (2, 2)
  // comes from an opaque pixel and drops to 200. Outside the rectangle alpha stays 255.
  ResampleRectInto(s.get(), d.get(), 2, 2, 8, 8, 0, 0, 4, 4, rfNone, 200);
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 8; ++x) EXPECT_EQ(Px(s.get(), x / 2, y / 2), Px(d.get(), x + 2, y + 2));
  TVXBitmap* da = d->GetAlphaChannel();
  EXPECT_EQ(60, da->GetPixel8(4, 5));
  EXPECT_EQ(200, da->GetPixel8(2, 2));
  EXPECT_EQ(255, da->GetPixel8(0, 0));
  EXPECT_FALSE(da->GetAllMax());
}

TEST(RenderTest, FileSourceWithSolidBackgroundMatchesMemorySource) {
  auto m = Make(9, 7, vx24RGB, 41);
  auto f = std::make_unique<TVXBitmap>();
  // The threshold and the location are set before Assign brings in the pixels; the ASSERT below
  // confirms that they ended up in a file.
  f->SetFileStorageThreshold(0);
  f->SetLocation(vxFile);
  f->Assign(m.get());
  ASSERT_EQ(vxFile, f->GetLocation());
  auto d1 = Solid(30, 30, 5), d2 = Solid(30, 30, 5);
  for (auto [src, dst] : {std::pair{m.get(), d1.get()}, std::pair{f.get(), d2.get()}}) {
    TVXRenderRowTable rows;
    TVXRenderMap xm, ym;
    // The background may be declared solid because both destinations are filled with 5. At zoom 3
    // and offset -3, column 0 shows source column (0 + 3) / 3 = 1 and column 23 shows 26 / 3 = 8.
    RenderToTVXBitmapEx(src, dst, rows, xm, ym, nullptr, -3, 2, 27, 21, 0, 0, 9, 7, true, true, 255, rfNone, true, 0);
  }
  for (int32_t y = 0; y < 30; ++y) EXPECT_EQ(0, std::memcmp(d1->Scanline(y), d2->Scanline(y), 90)) << y;
  EXPECT_EQ(Px(m.get(), 1, 0), Px(d1.get(), 0, 2));
  EXPECT_EQ(Px(m.get(), 8, 6), Px(d1.get(), 23, 22));
  // After the render the file picture's row map modes must be load and store, so that later row
  // access both reads and writes back.
  EXPECT_EQ((TVXRowMapModes{vxrmLoad, vxrmStore}), f->GetRowMapModes());
}

TEST(RenderTest, IntoAFrameworkBitmap) {
  auto s = Make(5, 5, vx24RGB, 51);
  TBitmap b;
  b.SetPixelFormat(TPixelFormat::pf24bit);
  b.SetSize(8, 8);
  RenderToTBitmap(s.get(), &b, 2, 1, 5, 5, 0, 0, 5, 5);
  // The picture lies at (2, 1), so destination row 3 holds source row 2, starting at byte 6; 15
  // bytes are its 5 pixels.
  EXPECT_EQ(0, std::memcmp(b.ScanLine(3) + 6, s->Scanline(2), 15));
  TBitmap b32;
  b32.SetPixelFormat(TPixelFormat::pf32bit);
  b32.SetSize(8, 8);
  RenderToTBitmap(s.get(), &b32, 0, 0, 5, 5, 0, 0, 5, 5);  // only pf24bit is drawn into
  EXPECT_EQ(0, b32.ScanLine(0)[0]);
}

// Arbitrary rectangles, clips, filters, formats and caller tables: nothing may be
// read or written outside the buffers (the sanitizers watch).
TEST(RenderTest, ArbitraryGeometryStaysInsideTheBuffers) {
  // The seed fixes the generator, but not the distribution's algorithm or the order in which call
  // arguments are evaluated, so iteration numbers need not mean the same case with another
  // compiler.
  std::mt19937 rng(99);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const TVXPixelFormat formats[] = {vx1g, vx8p, vx8g, vx16g, vx24RGB, vx32f, vxCMYK, vxRGB48, vxCIELab, vx32RGB};
  const TResampleFilter filters[] = {rfNone, rfFastLinear, rfTriangle, rfProjectBW, rfBilinear};
  for (int it = 0; it < 300; ++it) {
    auto s = Make(pick(1, 9), pick(1, 9), formats[pick(0, 9)], static_cast<uint32_t>(it));
    if (pick(0, 1)) {
      s->GetAlphaChannel()->SetPixel8(0, 0, 3);
      s->GetAlphaChannel()->SetAllMax(false);
    }
    s->SetAdjustRendering(pick(0, 1) != 0);
    s->SetRenderContrast(pick(-200, 200));
    s->SetDisplayLow(pick(-5, 5));
    s->SetDisplayHigh(pick(-5, 300));
    auto d = Solid(pick(1, 12), pick(1, 12), 0);
    TVXRenderRowTable rows;
    TVXRenderMap xm, ym;
    // In about a third of the cases the maps arrive filled, with lengths unrelated to the target
    // and entries from -3 to 12 for a source of at most 9 pixels a side. The renderer must not
    // trust them as indices.
    if (pick(0, 2) == 0) {
      xm.resize(static_cast<size_t>(pick(1, 20)));
      ym.resize(static_cast<size_t>(pick(1, 20)));
      for (auto& v : xm) v = pick(-3, 12);
      for (auto& v : ym) v = pick(-3, 12);
    }
    // Left may exceed right and top may exceed bottom, so empty and inverted clips occur. The
    // sizes and the transparency below likewise go under zero and over their range.
    const TRect clip{pick(-3, 12), pick(-3, 12), pick(-3, 14), pick(-3, 14)};
    RenderToTVXBitmapEx(s.get(), d.get(), rows, xm, ym, pick(0, 1) ? &clip : nullptr, pick(-20, 14), pick(-20, 14),
                        pick(-2, 40), pick(-2, 40), pick(-5, 12), pick(-5, 12), pick(-2, 20), pick(-2, 20),
                        pick(0, 1) != 0, pick(0, 1) != 0, pick(-10, 300), filters[pick(0, 4)], pick(0, 1) != 0,
                        static_cast<uint8_t>(pick(0, 40)));
    ResampleRectInto(s.get(), d.get(), pick(-20, 14), pick(-20, 14), pick(-2, 40), pick(-2, 40), pick(-5, 12),
                     pick(-5, 12), pick(-2, 20), pick(-2, 20), filters[pick(0, 4)], pick(-10, 300));
  }
}

}  // namespace

namespace {

// The back buffer's pixels and alpha values (-1 for a buffer without a channel).
std::vector<int> Snapshot(TVXBitmap* B) {
  // Colours come first and alpha after them, an order the allocation test relies on when it
  // compares just the first 8 * 8 * 3 entries. As no alpha value is -1, a missing channel can be
  // told from a present one.
  std::vector<int> v;
  for (int32_t y = 0; y < B->GetHeight(); ++y)
    for (int32_t i = 0; i < B->GetWidth() * 3; ++i) v.push_back(B->Scanline(y)[i]);
  for (int32_t y = 0; y < B->GetHeight(); ++y)
    for (int32_t x = 0; x < B->GetWidth(); ++x) v.push_back(B->HasAlphaChannel() ? B->GetAlpha(x, y) : -1);
  return v;
}

}  // namespace

// Each allocation of a render or a stretch copy may fail, the alpha channels of its
// temporaries included: the drawing then either completes, leaves the back buffer
// as it was, or (the stretch copy, whose destination gets no channel) copies the
// pixels and leaves the destination opaque.
TEST(RenderTest, EachAllocationMayFail) {
  struct TCase {
    const char* Name;
    std::function<void(TVXBitmap* S, TVXBitmap* D)> Draw;
  };
  const TCase cases[] = {
      {"filtered render", [](TVXBitmap* S, TVXBitmap* D) { Render(S, D, 1, 1, 5, 4, 0, 0, 12, 9, 255, rfTriangle); }},
      {"fast linear render", [](TVXBitmap* S, TVXBitmap* D) { Render(S, D, 0, 0, 7, 5, 0, 0, 12, 9, 255, rfFastLinear); }},
      {"filtered stretch copy",
       [](TVXBitmap* S, TVXBitmap* D) { ResampleRectInto(S, D, 1, 1, 5, 4, 0, 0, 12, 9, rfTriangle, 200); }},
      {"stretch copy", [](TVXBitmap* S, TVXBitmap* D) { ResampleRectInto(S, D, 0, 0, 8, 8, 0, 0, 12, 9, rfNone, 255); }},
  };
  auto source = Make(12, 9, vx24RGB, 61);
  TVXBitmap* a = source->GetAlphaChannel();
  for (int32_t x = 0; x < 12; ++x) a->SetPixel8(x, 4, static_cast<uint8_t>(x * 20));
  for (const TCase& c : cases) {
    // The first pass runs without a failure and gives the finished picture and the number of
    // allocations to fail in turn.
    VXFailAllocationAt(0);
    auto clean = Solid(8, 8, 9);
    const std::vector<int> before = Snapshot(clean.get());
    c.Draw(source.get(), clean.get());
    const std::vector<int> drawn = Snapshot(clean.get());
    const int64_t count = VXCountedAllocations();
    ASSERT_GT(count, 0) << c.Name;
    for (int64_t k = 1; k <= count; ++k) {
      auto d = Solid(8, 8, 9);
      // The failure is armed after the destination is built and disarmed before it is read, so it
      // strikes inside the drawing alone.
      VXFailAllocationAt(k);
      c.Draw(source.get(), d.get());
      VXFailAllocationAt(0);
      const std::vector<int> got = Snapshot(d.get());
      // Both complete outcomes are accepted, alpha included; a mixture of old and new pixels
      // matches neither and goes on to the checks below.
      if (got == drawn || got == before) continue;
      // Only the destination's own channel may be missing.
      ASSERT_FALSE(d->HasAlphaChannel()) << c.Name << ", allocation " << k;
      EXPECT_TRUE(std::equal(got.begin(), got.begin() + 8 * 8 * 3, drawn.begin())) << c.Name << ", allocation " << k;
    }
  }
}
