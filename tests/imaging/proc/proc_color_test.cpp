// Colour-count reduction, dithering and grey conversion, and the fill, crop,
// convolution and alpha-effect routines of the processing component.
#include <set>

#include "graphics.h"
#include "proc_util.h"
#include "vxdibbitmap.h"
#include "vxdib.h"

using namespace proctest;

namespace {

// Runs colour reduction, grey conversion, one-bit expansion, cropping, filtering and alpha
// routines on small pictures whose results can be worked out by hand or by a short loop in the
// test. The routines overwrite their bitmap, so tests that look back at earlier pixels copy them
// first. The one-bit expansion and the filter presets are set up by their VXInit calls before they
// are used. Event and undo counts tell calls that did something from calls that were turned down.
constexpr int kBayer[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},   {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},  {63, 31, 55, 23, 61, 29, 53, 21},
};

// Looking at red alone is enough, because a one-bit grey pixel is either black or white.
bool Bit(TVXBitmap* b, int x, int y) { return b->GetPixelRGB(x, y).r != 0; }

TEST(ProcColor, OrderedDitherOfWhiteAndMidGrey) {
  for (int level : {255, 128}) {
    TVXBitmap b(16, 16, vx24RGB);
    // Puts the same level in all three bytes, so 128 gives 0x808080 and byte order does not
    // matter.
    b.Fill(level | (level << 8) | (level << 16));
    TVistrelProc p(nullptr);
    p.SetAttachedBitmap(&b);
    p.ConvertTo(2, 0);
    ASSERT_EQ(b.GetPixelFormat(), vx1g);
    int white = 0;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        white += Bit(&b, x, y);
        if (level == 128) {
          // The table holds 0 to 63 once each, so a threshold of 32 turns half of every 8 x 8 tile
          // white. The entries below 32 are those where x + y is even, which makes mid grey a
          // checkerboard: 4 tiles of 32 give the 128 white pixels counted below.
          EXPECT_EQ(Bit(&b, x, y), kBayer[x & 7][y & 7] < 32) << x << "," << y;
        }
      }
    EXPECT_EQ(white, level == 255 ? 256 : 128);
  }
}

TEST(ProcColor, ThresholdOfTwoColoursAndOutOfRangeCounts) {
  TVXBitmap b(10, 4, vx24RGB);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 10; ++x) b.SetPixel24(x, y, x < 5 ? TVXRGB{20, 30, 40} : TVXRGB{200, 210, 220});
  TVistrelProc p(nullptr);
  TEventLog log;
  log.Attach(p);
  p.SetAttachedBitmap(&b);
  p.SetAutoUndo(true);
  TVXBitmap copy;
  copy.Assign(&b);
  p.ConvertTo(1025, 0);  // more than the quantizer's range: pixels unchanged, still an operation
  EXPECT_TRUE(SamePixels(&b, &copy));
  EXPECT_EQ(p.GetUndoCaption(0), "ConvertTo 1025");
  EXPECT_EQ(log.Finishes, 1);
  // Mode 1 compares with a threshold where mode 0 dithers, so the dark left half turns solid black
  // and the light right half solid white.
  p.ConvertTo(2, 1);
  ASSERT_EQ(b.GetPixelFormat(), vx1g);
  EXPECT_FALSE(Bit(&b, 0, 0));
  EXPECT_TRUE(Bit(&b, 9, 3));
}

// Colour counts up to 1024: a picture of 300 colours reduced to 300 keeps them all;
// a picture of many colours reduced to 1024 gets more than 256, all from the palette.
TEST(ProcColor, ReductionToMoreThan256Colours) {
  auto distinct = [](TVXBitmap* b) {
    std::set<uint32_t> s;
    for (int y = 0; y < b->GetHeight(); ++y)
      for (int x = 0; x < b->GetWidth(); ++x) s.insert(VXPackRGB(b->GetPixel24(x, y)));
    return s;
  };
  TVXBitmap b(30, 20, vx24RGB);
  // The first component wraps after 255, but the third keeps the colours apart: i = 0 gives 0 and
  // 0, i = 256 gives 0 and 85. The 600 pixels therefore hold exactly 300 colours, each twice.
  for (int i = 0; i < 600; ++i) b.SetPixel24(i % 30, i / 30, TVXRGB{static_cast<uint8_t>(i % 300), 40, static_cast<uint8_t>(i % 300 / 3)});
  const auto before = distinct(&b);
  ASSERT_EQ(before.size(), 300u);
  TVistrelProc p(nullptr);
  p.SetAttachedBitmap(&b);
  p.ConvertTo(300, 0);
  EXPECT_EQ(distinct(&b), before);

  auto many = MakeImage(64, 48, vx24RGB);
  ASSERT_GT(distinct(many.get()).size(), 1024u);
  p.SetAttachedBitmap(many.get());
  // The caller supplies room for as many entries as it asks for, and the call fills them in.
  std::vector<TVXRGB> pal(1024);
  p.ConvertToPalette(1024, pal.data(), 0);
  const auto after = distinct(many.get());
  EXPECT_GT(after.size(), 256u);
  EXPECT_LE(after.size(), 1024u);
  std::set<uint32_t> inPalette;
  for (const TVXRGB& c : pal) inPalette.insert(VXPackRGB(c));
  for (uint32_t c : after) EXPECT_TRUE(inPalette.count(c)) << std::hex << c;
}

TEST(ProcColor, QuantizeKeepsTwentyFourBitsWithFewColours) {
  auto b = MakeImage(40, 30, vx24RGB, true);
  TVistrelProc p(nullptr);
  p.SetAttachedBitmap(b.get());
  std::vector<TVXRGB> pal(16);
  p.ConvertToPalette(16, pal.data(), 0);
  // Asking for 16 colours limits which colours occur but does not change the pixel format; the
  // palette comes back only through the array.
  ASSERT_EQ(b->GetPixelFormat(), vx24RGB);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x)
      EXPECT_NE(std::find(pal.begin(), pal.end(), b->GetPixel24(x, y)), pal.end());
}

TEST(ProcColor, ConvertToPaletteSmallCounts) {
  auto b = MakeImage(8, 8, vx24RGB);
  TVistrelProc p(nullptr);
  TEventLog log;
  log.Attach(p);
  p.SetAttachedBitmap(b.get());
  // Filled with values that are neither black nor white, so that the check after the two-colour
  // call shows they were overwritten.
  TVXRGB pal[2] = {{1, 1, 1}, {2, 2, 2}};
  // A count of zero is turned down before any work: no finish event and no change of format.
  p.ConvertToPalette(0, pal, 0);
  EXPECT_EQ(log.Finishes, 0);
  EXPECT_EQ(b->GetPixelFormat(), vx24RGB);
  p.ConvertToPalette(2, pal, 1);
  EXPECT_EQ(pal[0], (TVXRGB{0, 0, 0}));
  EXPECT_EQ(pal[1], (TVXRGB{255, 255, 255}));
  EXPECT_EQ(b->GetPixelFormat(), vx1g);
}

TEST(ProcColor, GreyConversionWithSelectionAndProgress) {
  TFakeView view;
  auto img = MakeImage(20, 10, vx24RGB);
  view.GetImageBitmap()->Assign(img.get());
  view.Mask.AllocateBits(20, 10, 1);
  // Two separate pixels are selected, so their bounding box spans x = 3 to 6 on row 4. Pixel (4,
  // 4) lies in the box but not in the mask, and shows that the mask decides, not the box.
  view.Mask.SetPixel(3, 4, 1);
  view.Mask.SetPixel(6, 4, 1);
  view.HasSelection = true;
  TVistrelProc p(nullptr);
  TEventLog log;
  log.Attach(p);
  p.SetAttachedVistrel(&view);
  p.ConvertToGray();
  TVXBitmap* b = view.GetImageBitmap();
  const TVXRGB g = b->GetPixel24(3, 4);
  EXPECT_EQ(g.r, g.g);
  EXPECT_EQ(g.g, g.b);
  EXPECT_EQ(b->GetPixel24(4, 4), img->GetPixel24(4, 4));  // inside the box, outside the mask
  EXPECT_EQ(b->GetPixel24(0, 0), img->GetPixel24(0, 0));
  // VXGrayRect's progress stays below 100 and ends at Trunc(rows x 100 / (rows + 0.5)).
  std::vector<int> per;
  // Turns img itself grey, so it has to come after the comparisons above. One report comes per
  // row, the last being 10 * 100 / 10.5 = 95.2, cut to 95.
  VXGrayRect(img.get(), 0, 0, 20, 10, nullptr, [&](TObject*, int v) { per.push_back(v); });
  ASSERT_EQ(per.size(), 10u);
  EXPECT_EQ(per.back(), 95);
}

TEST(ProcColor, ExpandOneBitRow) {
  VXInit1BitExpansion();
  const uint8_t src[2] = {0xA0, 0xC0};
  uint8_t dst[32];
  // The value 7 marks bytes that were never written. Expanding both source bytes in full would
  // take 16 * 3 = 48 bytes, more than the buffer holds, so the routine must stop after 10 pixels.
  std::memset(dst, 7, sizeof dst);
  VXExpand1BitRow(src, dst, 10);
  // 0xA0 sets pixels 0 and 2, which start at bytes 0 and 6; 0xC0 sets pixels 8 and 9, which fill
  // bytes 24 to 29.
  EXPECT_EQ(dst[0], 255);
  EXPECT_EQ(dst[3], 0);
  EXPECT_EQ(dst[6], 255);
  EXPECT_EQ(dst[24], 255);
  EXPECT_EQ(dst[29], 255);
  EXPECT_EQ(dst[30], 7);  // 30 bytes written
}

TEST(ProcColor, OneBitFrameworkBitmapTo24) {
  VXInit1BitExpansion();
  TBitmap s, d;
  s.SetPixelFormat(TPixelFormat::pf1bit);
  s.SetSize(10, 2);
  s.ScanLine(1)[0] = 0x80;
  // The destination starts out empty and gets its size and format from the conversion.
  VXConvert1BitTBitmapTo24(&s, &d, nullptr, nullptr);
  ASSERT_EQ(d.GetPixelFormat(), TPixelFormat::pf24bit);
  ASSERT_EQ(d.GetWidth(), 10);
  EXPECT_EQ(d.ScanLine(1)[0], 255);
  EXPECT_EQ(d.ScanLine(1)[3], 0);
}

TEST(ProcFx, DrawPackedDibIntoDibSection) {
  // A 2 x 2 24-bit DIB: 40-byte header, rows of 8 bytes, bottom row first.
  std::vector<uint8_t> dib(40 + 16, 0);
  // Copies the bytes because the buffer is a plain byte array; the offsets used below are those of
  // the header's size, width and height fields.
  auto put32 = [&](int at, int32_t v) { std::memcpy(&dib[static_cast<size_t>(at)], &v, 4); };
  put32(0, 40);
  put32(4, 2);
  put32(8, 2);
  dib[12] = 1;
  dib[14] = 24;
  dib[40] = 9;  // bottom-left blue
  TVXDibbitmap d;
  EXPECT_EQ(VXDrawDibTo(dib.data(), static_cast<int64_t>(dib.size()), &d), 24);
  ASSERT_EQ(d.GetWidth(), 2);
  // Rows are stored bottom first, so the first pixel byte in the buffer, at offset 40, shows up in
  // the last scanline.
  EXPECT_EQ(d.Scanline(1)[0], 9);
  EXPECT_EQ(VXDrawDibTo(dib.data(), 20, &d), -1);  // truncated header
}

// Red sets every bit and green clears every bit although green is the brighter of the two, so the
// choice is not made by brightness. A width of 13 leaves a partly used byte at the end of each
// row.
TEST(ProcFx, FillOneBitBySetOrClear) {
  for (auto [color, bit] : {std::pair{TVXRGB{0, 0, 255}, true}, std::pair{TVXRGB{0, 255, 0}, false}}) {
    auto b = MakeImage(13, 5, vx1g);
    TVistrelProc p(nullptr);
    p.SetAttachedBitmap(b.get());
    p.Fill(color);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 13; ++x) ASSERT_EQ(Bit(b.get(), x, y), bit);
  }
}

TEST(ProcFx, CropAndCropTransparentBorder) {
  auto b = MakeImage(40, 40, vx24RGB);
  auto orig = std::make_unique<TVXBitmap>();
  orig->Assign(b.get());
  b->SetAlpha(12, 15, 3);
  TVistrelProc p(nullptr);
  TEventLog log;
  log.Attach(p);
  p.SetAttachedBitmap(b.get());
  // Both corners are inclusive, so 0 to 39 is the whole picture and nothing happens. The next crop
  // keeps 19 - 10 + 1 = 10 columns and 29 - 10 + 1 = 20 rows, and the alpha set at (12, 15) moves
  // to (2, 5).
  p.Crop(0, 0, 39, 39);
  EXPECT_EQ(log.Finishes, 0);
  p.Crop(10, 10, 19, 29);
  ASSERT_EQ(b->GetWidth(), 10);
  ASSERT_EQ(b->GetHeight(), 20);
  EXPECT_EQ(b->GetAlphaChannel()->GetWidth(), 10);
  EXPECT_EQ(b->GetAlpha(2, 5), 3);
  EXPECT_EQ(b->GetPixel24(0, 0), orig->GetPixel24(10, 10));

  auto t = MakeImage(100, 80, vx24RGB);
  TVXBitmap* a = t->GetAlphaChannel();
  a->Fill(0);
  for (int y = 20; y < 60; ++y)
    for (int x = 30; x < 80; ++x) t->SetAlpha(x, y, 255);
  TVistrelProc q(nullptr);
  q.SetAttachedBitmap(t.get());
  q.SetAutoUndo(true);
  q.CropTransparentBorder();
  EXPECT_EQ(t->GetWidth(), 50);
  EXPECT_EQ(t->GetHeight(), 40);
  // Cropping the border leaves no undo entry, even with automatic undo switched on.
  EXPECT_EQ(q.UndoCount(), 0);
  // A fully transparent image is left as it is.
  TVXBitmap e(5, 5, vx24RGB);
  e.GetAlphaChannel()->Fill(0);
  q.SetAttachedBitmap(&e);
  q.CropTransparentBorder();
  EXPECT_EQ(e.GetWidth(), 5);
}

TEST(ProcFx, ConvolutionPresets) {
  VXInitFilterPresets();
  ASSERT_EQ(VXFilterPresets.size(), 9u);
  EXPECT_EQ(VXFilterPresetNames[5], "High Pass 2");
  // On a flat picture each preset must give one value everywhere. The edge pixels are no
  // exception, since repeating the border keeps their neighbourhoods flat too.
  for (auto [index, expected] : {std::pair{1, 77}, std::pair{2, 0}, std::pair{0, 77}}) {
    TVXBitmap b(9, 7, vx8g);
    b.Fill(77);
    VXConvolve3x3(&b, VXFilterPresets[static_cast<size_t>(index)], 0, 0, 9, 7);
    for (int y = 0; y < 7; ++y)
      for (int x = 0; x < 9; ++x) ASSERT_EQ(b.GetPixel8(x, y), expected) << index;
  }
  // Against a direct computation with edge replication, on a noisy image.
  auto n = MakeImage(12, 9, vx8g);
  auto ref = std::make_unique<TVXBitmap>();
  // The expected sums need the unfiltered neighbours, and n is about to be overwritten.
  ref->Assign(n.get());
  const TVXKernel3x3& k = VXFilterPresets[3];
  // The right and bottom limits are exclusive: columns 2 to 9 and rows 1 to 7 are filtered, and
  // the rest must stay as it was.
  VXConvolve3x3(n.get(), k, 2, 1, 10, 8);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 12; ++x) {
      int expected = ref->GetPixel8(x, y);
      if (x >= 2 && x < 10 && y >= 1 && y < 8) {
        int sum = 0;
        for (int j = -1; j <= 1; ++j)
          for (int i = -1; i <= 1; ++i)
            sum += k.W[(j + 1) * 3 + i + 1] * ref->GetPixel8(std::clamp(x + i, 0, 11), std::clamp(y + j, 0, 8));
        // The sign is dropped before the division, so a sum of -90 with a divisor of 9 gives 10
        // rather than 0. Only then is the result limited to 255.
        expected = std::clamp(std::abs(sum) / k.Divisor, 0, 255);
      }
      ASSERT_EQ(n->GetPixel8(x, y), expected) << x << "," << y;
    }
}

TEST(ProcFx, RoundCornersReorderInvertCompare) {
  TVXBitmap b(100, 100, vx24RGB);
  VXRoundAlphaCorners(&b, 10, 10);
  for (auto [x, y] : {std::pair{0, 0}, std::pair{99, 0}, std::pair{0, 99}, std::pair{99, 99}}) EXPECT_EQ(b.GetAlpha(x, y), 0);
  EXPECT_EQ(b.GetAlpha(50, 50), 255);
  EXPECT_EQ(b.GetAlpha(10, 10), 255);

  auto c = MakeImage(11, 6, vx24RGB);
  auto orig = std::make_unique<TVXBitmap>();
  orig->Assign(c.get());
  VXReorderChannels(c.get(), "rgb", nullptr, nullptr);
  EXPECT_EQ(c->GetPixel24(3, 2).r, orig->GetPixel24(3, 2).b);
  // The same order in capitals, applied to the already swapped picture: a second exchange of red
  // and blue brings back the starting colours.
  VXReorderChannels(c.get(), "RGB", nullptr, nullptr);
  EXPECT_TRUE(SamePixels(c.get(), orig.get()));

  // Rows of odd length are inverted to their last byte.
  TVXBitmap odd(3, 2, vx8g);
  // Byte alignment removes the row padding, leaving rows of 3 bytes with no whole machine word in
  // them.
  odd.SetRowAlignBits(8);
  ASSERT_EQ(odd.GetRowSize(), 3);
  VXInvertBitmap(&odd);
  for (int x = 0; x < 3; ++x) EXPECT_EQ(odd.GetPixel8(x, 1), 255);

  TVXBitmap a1, a2;
  a1.Assign(c.get());
  // Asking for the channel creates it, and this happens before the copy so that both bitmaps have
  // one. Once it is removed from a2, the colours still agree and only the alpha channel makes the
  // difference.
  a1.GetAlphaChannel();
  a2.Assign(&a1);
  EXPECT_TRUE(VXSameBitmaps(&a1, &a2));
  a2.RemoveAlphaChannel(false);
  EXPECT_FALSE(VXSameBitmaps(&a1, &a2));
}

TEST(ProcFx, HistogramMatching) {
  // Matching an image to itself leaves a spread image nearly as it is; an empty
  // image or an empty target changes nothing and divides by nothing.
  TVXBitmap e;
  int32_t hist[256] = {};
  VXMatchChannelHistogram(&e, 0, hist, 0);
  TVXBitmap ramp(256, 1, vx24RGB);
  for (int x = 0; x < 256; ++x) ramp.SetPixel24(x, 0, TVXRGB{uint8_t(x), uint8_t(x), uint8_t(x)});
  TVXBitmap dark(256, 1, vx24RGB);
  for (int x = 0; x < 256; ++x) dark.SetPixel24(x, 0, TVXRGB{uint8_t(x / 2), uint8_t(x / 2), uint8_t(x / 2)});
  // The first bitmap is the model and the second is changed. dark holds levels 0 to 127, two
  // pixels each, and has to spread over the ramp's 0 to 255; the limits of 1 and 250 leave room
  // for rounding at the ends.
  VXMatchLevels(&ramp, &dark);
  EXPECT_LE(dark.GetPixel24(0, 0).b, 1);
  EXPECT_GE(dark.GetPixel24(255, 0).b, 250);
  VXMatchChannelHistogram(&dark, 1, hist, 0);
}

}  // namespace
