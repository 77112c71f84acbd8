// Metafile playback on our device context: inputs the fuzzer once found harmful
// (an overflowing frame, a record stream that never ended) and hostile records,
// each refused or played without a crash, an overread or a hang.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <limits>
#include <cstring>
#include <vector>

#include "metafile_testutil.h"

namespace {

using namespace mftest;

// Plays the data into a 64 x 48 picture; the number of pixels changed.
int Play(const std::vector<uint8_t>& Data, TRect Dest = TRect{0, 0, 64, 48}) {
  TTestDC t(64, 48);
  PlayMetafile(t.DC, Data, Dest);
  int changed = 0;
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) changed += t.At(x, y) != RGB(255, 255, 255);
  return changed;
}

TEST(MetafilePlayback, FramesThatOverflowAreRefused) {
  struct Case { int32_t L, T, R, B; bool Valid; };
  for (const Case& c : {Case{0, 0, 199, 99, true}, Case{-2147483647 - 1, 0, 199, 99, false},
                        Case{0, 0, 2147483647, 99, false}, Case{0, 5, 199, 5 - 1, false},
                        Case{100, 0, 0, 99, false}}) {
    TMetafileInfo info;
    EXPECT_EQ(ReadMetafileInfo(Emf(c.L, c.T, c.R, c.B, {}), info), c.Valid) << c.L << " " << c.R;
  }
}

TEST(MetafilePlayback, HostileRecordsAreSkipped) {
  const std::vector<int32_t> brush{39, 24, 1, 0, 0x0000FF, 0}, select{37, 12, 1};
  const std::vector<int32_t> rect{43, 24, 0, 0, 100, 50}, end{14, 20, 0, 0, 20};
  // A rectangle over the whole frame is drawn; then the same behind each hostile record.
  EXPECT_GT(Play(Emf(0, 0, 99, 49, {brush, select, rect, end})), 2000);
  const std::vector<std::vector<int32_t>> hostile{
      {43, 1000, 0, 0, 100, 50},            // length past the end
      {43, 0, 0, 0, 100, 50},               // zero length
      {86, 36, 0, 0, 0, 0, 0x7FFFFFFF, 0},  // huge point count
      {3, 36, 0, 0, 0, 0, -1, 0},           // count past the record
      {43, 24, -2147483647 - 1, -2147483647 - 1, 2147483647, 2147483647},  // extreme coordinates
  };
  for (const auto& h : hostile) {
    const std::vector<uint8_t> d = Emf(0, 0, 99, 49, {brush, select, h, end});
    Play(d);
    Play(d, TRect{0, 0, 1, 1});
  }
}

TEST(MetafilePlayback, ClippingAndSavedStates) {
  const std::vector<int32_t> brush{39, 24, 1, 0, 0x0000FF, 0}, select{37, 12, 1}, end{14, 20, 0, 0, 20};
  const std::vector<int32_t> rect{43, 24, 0, 0, 64, 48}, save{33, 8}, restore{34, 12, -1};
  struct Case {
    std::vector<std::vector<int32_t>> Records;
    int Area;
  };
  // The default black pen outlines the whole picture: the red interior is 62 x 46.
  for (const Case& c : std::vector<Case>{
           {{brush, select, {30, 24, 10, 10, 30, 20}, rect, end}, 20 * 10},
           {{brush, select, {29, 24, 10, 10, 30, 20}, rect, end}, 62 * 46 - 20 * 10},
           {{brush, select, save, {30, 24, 10, 10, 30, 20}, restore, rect, end}, 62 * 46},
           {{brush, select, save, {30, 24, 0, 0, 20, 48}, save, {30, 24, 0, 0, 10, 48}, restore, rect, end}, 19 * 46},
           {{brush, select, restore, restore, rect, end}, 62 * 46},  // restores without saves do nothing
       })
    EXPECT_EQ(Ink(Emf(0, 0, 63, 47, c.Records), RGB(255, 0, 0)).Area, c.Area);
  // The player leaves the DC's clipping as it found it.
  TTestDC t(64, 48);
  PlayMetafile(t.DC, Emf(0, 0, 63, 47, {save, {30, 24, 10, 10, 30, 20}, end}), TRect{0, 0, 64, 48});
  TRect box;
  GetClipBox(t.DC, &box);
  EXPECT_EQ(box.Right - box.Left, 64);
}

// An EXTSELECTCLIPRGN record of Mode with the rectangles given (none: no region data).
std::vector<int32_t> ClipRgn(int32_t Mode, const std::vector<TRect>& Rects) {
  const int32_t n = static_cast<int32_t>(Rects.size());
  std::vector<int32_t> r{75, 0, n ? 32 + 16 * n : 0, Mode};
  if (n) r.insert(r.end(), {32, 1, n, 16 * n, 0, 0, 0, 0});
  for (const TRect& q : Rects) r.insert(r.end(), {q.Left, q.Top, q.Right, q.Bottom});
  r[1] = static_cast<int32_t>(r.size() * 4);
  return r;
}

TEST(MetafilePlayback, ClipRegionsCombineWithinTheCallersClip) {
  const std::vector<int32_t> brush{39, 24, 1, 0, 0x0000FF, 0}, select{37, 12, 1}, end{14, 20, 0, 0, 20};
  const std::vector<int32_t> rect{43, 24, 0, 0, 64, 48};
  const TRect a{10, 10, 30, 20}, b{40, 10, 50, 20};
  struct Case {
    std::vector<std::vector<int32_t>> Clip;
    int Area;
  };
  for (const Case& c : std::vector<Case>{
           {{ClipRgn(RGN_COPY, {a})}, 200},
           {{ClipRgn(RGN_COPY, {a, b})}, 300},
           {{ClipRgn(RGN_COPY, {a}), ClipRgn(RGN_OR, {b})}, 300},
           {{ClipRgn(RGN_COPY, {a}), ClipRgn(RGN_AND, {TRect{20, 0, 64, 48}})}, 100},
           {{{30, 24, 0, 0, 20, 48}, ClipRgn(RGN_AND, {TRect{10, 0, 64, 48}})}, 10 * 46},
           {{ClipRgn(RGN_DIFF, {TRect{0, 0, 32, 48}})}, 31 * 46},
           {{ClipRgn(RGN_COPY, {a}), ClipRgn(RGN_COPY, {})}, 62 * 46},  // no data: the clipping is gone
       }) {
    std::vector<std::vector<int32_t>> recs{brush, select};
    recs.insert(recs.end(), c.Clip.begin(), c.Clip.end());
    recs.insert(recs.end(), {rect, end});
    EXPECT_EQ(Ink(Emf(0, 0, 63, 47, recs), RGB(255, 0, 0)).Area, c.Area) << c.Clip.size();
  }
  // Regions of many rectangles: a banded one (a column every other pixel) unites exactly;
  // a loose list of overlapping ones is taken as its bounds.
  std::vector<TRect> columns, loose(1100, TRect{10, 10, 20, 20});
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; x += 2) columns.push_back(TRect{x, y, x + 1, y + 1});
  loose.insert(loose.begin(), TRect{30, 30, 40, 40});
  EXPECT_EQ(Ink(Emf(0, 0, 63, 47, {brush, select, ClipRgn(RGN_COPY, columns), rect, end}), RGB(255, 0, 0)).Area, 31 * 46);
  EXPECT_EQ(Ink(Emf(0, 0, 63, 47, {brush, select, ClipRgn(RGN_COPY, loose), rect, end}), RGB(255, 0, 0)).Area, 30 * 30);
  // The caller clipped to the left half: neither a copy, an OR nor a reset reaches beyond it.
  for (const auto& clip : std::vector<std::vector<int32_t>>{ClipRgn(RGN_COPY, {TRect{0, 0, 64, 48}}),
                                                            ClipRgn(RGN_OR, {TRect{40, 0, 64, 48}}), ClipRgn(RGN_COPY, {})}) {
    const TInk ink = Ink(Emf(0, 0, 63, 47, {brush, select, clip, rect, end}), RGB(255, 0, 0),
                         [](HDC DC) { IntersectClipRect(DC, 0, 0, 32, 48); });
    EXPECT_EQ(ink.Box.Right, 32);
  }
}

// A world transform record: SETWORLDTRANSFORM, or MODIFYWORLDTRANSFORM with Mode.
std::vector<int32_t> World(std::array<float, 6> M, int32_t Mode = 0) {
  std::vector<int32_t> r{Mode ? 36 : 35, Mode ? 36 : 32};
  for (float f : M) {
    int32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    r.push_back(bits);
  }
  if (Mode) r.push_back(Mode);
  return r;
}

TEST(MetafilePlayback, WorldTransformsMoveTheShapes) {
  const std::vector<int32_t> brush{39, 24, 1, 0, 0x0000FF, 0}, select{37, 12, 1}, nopen{37, 12, int32_t(0x80000008)};
  const std::vector<int32_t> rect{43, 24, 5, 5, 15, 10}, end{14, 20, 0, 0, 20}, save{33, 8}, restore{34, 12, -1};
  const std::array<float, 6> twice{2, 0, 0, 2, 0, 0}, right5{1, 0, 0, 1, 5, 0};
  constexpr int32_t kIdentity = 1, kLeft = 2, kRight = 3, kSet = 4;
  struct Case {
    std::vector<std::vector<int32_t>> Records;
    TRect Box;  // the filled box: without a pen a rectangle leaves its right and bottom edge
  };
  for (const Case& c : std::vector<Case>{
           {{}, {5, 5, 14, 9}},
           {{World(twice)}, {10, 10, 29, 19}},
           {{World(right5), World(twice, kLeft)}, {15, 10, 34, 19}},   // scaled, then moved
           {{World(right5), World(twice, kRight)}, {20, 10, 39, 19}},  // moved, then scaled
           {{World(twice), World(right5, kSet)}, {10, 5, 19, 9}},
           {{World(twice), World(right5, kIdentity)}, {5, 5, 14, 9}},
           {{save, World(twice), restore}, {5, 5, 14, 9}},            // the transform is saved state
           {{World({0, 1, -1, 0, 40, 5})}, {30, 10, 35, 20}},          // a quarter turn
       }) {
    std::vector<std::vector<int32_t>> recs{brush, select, nopen};
    recs.insert(recs.end(), c.Records.begin(), c.Records.end());
    recs.insert(recs.end(), {rect, end});
    const TInk ink = Ink(Emf(0, 0, 63, 47, recs), RGB(255, 0, 0));
    EXPECT_NEAR(ink.Box.Left, c.Box.Left, 1) << c.Records.size();
    EXPECT_NEAR(ink.Box.Top, c.Box.Top, 1) << c.Records.size();
    EXPECT_NEAR(ink.Box.Right, c.Box.Right, 1) << c.Records.size();
    EXPECT_NEAR(ink.Box.Bottom, c.Box.Bottom, 1) << c.Records.size();
  }
  // Values no picture uses are ignored, never turned into coordinates.
  for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 3e38f}) {
    const TInk ink = Ink(Emf(0, 0, 63, 47, {brush, select, nopen, World({bad, 0, 0, bad, bad, 0}), rect, end}), RGB(255, 0, 0));
    EXPECT_EQ(ink.Box, (TRect{5, 5, 14, 9}));
  }
}

// An EMF text record: a wide font 20 units high, Text at (X, 2) in blue, aligned per Align.
std::vector<int32_t> EmfText(int32_t X, uint32_t Align, std::u16string Text) {
  std::vector<int32_t> font{82, 8 + 4 + 92, 1, -20, 0, 0, 0, 400};
  font.resize(font.size() + 18, 0);  // the flags and the face name: empty
  std::vector<int32_t> rec{84, 0, 0, 0, 0, 0, 1, 0, 0, X, 2, static_cast<int32_t>(Text.size()), 76, 0, 0, 0, 0, 0, 0};
  Text.resize((Text.size() + 1) & ~size_t{1});
  for (size_t i = 0; i < Text.size(); i += 2) rec.push_back(static_cast<int32_t>(Text[i] | (uint32_t{Text[i + 1]} << 16)));
  rec[1] = static_cast<int32_t>(rec.size() * 4);
  std::vector<int32_t> out = font;
  for (std::vector<int32_t> r : {std::vector<int32_t>{37, 12, 1}, std::vector<int32_t>{24, 12, 0xFF0000},
                                 std::vector<int32_t>{18, 12, 1}, std::vector<int32_t>{22, 12, static_cast<int32_t>(Align)}, rec})
    out.insert(out.end(), r.begin(), r.end());
  return out;
}

TEST(MetafilePlayback, EmfTextIsDrawnScaledAndAligned) {
  const std::vector<int32_t> end{14, 20, 0, 0, 20};
  auto play = [&](int32_t Scale, uint32_t Align, const std::u16string& Text) {
    std::vector<int32_t> recs = EmfText(Align == TA_LEFT ? 4 : 60, Align, Text);
    std::vector<uint8_t> d = Emf(0, 0, 64 / Scale - 1, 48 / Scale - 1, {recs, end});
    return Ink(d, RGB(0, 0, 255));
  };
  const TInk left = play(1, TA_LEFT, u"HI");
  ASSERT_GT(left.Area, 20);
  EXPECT_GE(left.Box.Left, 4);
  EXPECT_LE(left.Box.Left, 8);
  EXPECT_GE(left.Box.Top, 2);
  EXPECT_LE(left.Box.Bottom, 23);
  EXPECT_GE(left.Box.Bottom - left.Box.Top, 10);
  const TInk right = play(1, TA_RIGHT, u"HI");
  EXPECT_LE(right.Box.Right, 60);
  EXPECT_GE(right.Box.Right, 54);
  EXPECT_NEAR(right.Area, left.Area, left.Area / 5);
  // Half the frame in the same picture: the text and its font twice as large.
  const TInk large = play(2, TA_LEFT, u"HI");
  EXPECT_GT(large.Area, 2 * left.Area);
  EXPECT_GE(large.Box.Bottom - large.Box.Top, 2 * (left.Box.Bottom - left.Box.Top) - 3);
  // Text beyond the Basic Plane and lone surrogates are drawn, never read past.
  EXPECT_GT(play(1, TA_LEFT, u"H\U0001F600").Area, 0);
  EXPECT_GT(play(1, TA_LEFT, std::u16string{u'H', char16_t(0xD800)}).Area, 0);
}

TEST(MetafilePlayback, WmfTextAdvancesSpreadTheCharacters) {
  // A 20-pixel font, blue, transparent; "II" at (4, 10) with advances of 40 units or none.
  const std::vector<uint16_t> font{0x02FB, uint16_t(-20), 0, 0, 0, 400, 0, 0, 0, 0, 0x7241, 0x6169, 0x006C};
  const std::vector<uint16_t> select{0x012D, 0}, blue{0x0209, 0x0000, 0x00FF}, clear{0x0102, 1};
  auto play = [&](std::vector<uint16_t> Text) {
    return Ink(Wmf(64, 48, {font, select, blue, clear, Text}), RGB(0, 0, 255));
  };
  const TInk spread = play({0x0A32, 10, 4, 2, 0, 0x4949, 40, 40}), plain = play({0x0A32, 10, 4, 2, 0, 0x4949});
  ASSERT_GT(plain.Area, 10);
  EXPECT_LT(plain.Box.Right - plain.Box.Left, 25);
  EXPECT_GE(spread.Box.Right - spread.Box.Left, 38);
  EXPECT_NEAR(spread.Area, plain.Area, plain.Area / 4);
}

// Every WMF object record takes a slot, even one that is not drawn with (a palette): the
// brushes after it keep their indexes. A bitmap pattern brush repeats its pixels.
TEST(MetafilePlayback, WmfObjectSlotsAndPatternBrushes) {
  std::vector<uint16_t> pattern{0x0142, 5, 0, 40, 0, 2, 0, 2, 0, 1, 24};
  pattern.resize(pattern.size() + 12, 0);  // the rest of the header
  // Bottom row red, blue; top row blue, red (blue, green, red bytes; rows padded to 8 bytes).
  pattern.insert(pattern.end(), {0x0000, 0xFFFF, 0x0000, 0, 0x00FF, 0x0000, 0xFF00, 0});
  const std::vector<uint16_t> palette{0x00F7, 0x300, 0}, red{0x02FC, 0, 0x00FF, 0, 0}, select1{0x012D, 1},
      select2{0x012D, 2};
  TTestDC t(64, 48);
  PlayMetafile(t.DC,
               Wmf(64, 48, {palette, red, pattern, select1, {0x041B, 20, 30, 0, 0}, select2, {0x041B, 40, 60, 20, 30}}),
               TRect{0, 0, 64, 48});
  EXPECT_EQ(t.At(10, 10), RGB(255, 0, 0));
  // The pattern alternates red and blue in both directions.
  const COLORREF a = t.At(40, 30), b = t.At(41, 30);
  EXPECT_TRUE((a == RGB(255, 0, 0) && b == RGB(0, 0, 255)) || (a == RGB(0, 0, 255) && b == RGB(255, 0, 0)));
  EXPECT_EQ(t.At(40, 31), b);
  EXPECT_EQ(t.At(42, 32), a);
  // The same bitmap brush in an EMF, found by offsets.
  const std::vector<int32_t> emfPattern{94, 88, 1, 0, 32, 40, 72, 16, 40, 2, 2, 1 | (24 << 16), 0, 0, 0, 0, 0, 0,
                                        int32_t(0xFFFF0000), 0, 0x000000FF, 0x0000FF00};
  TTestDC e(64, 48);
  PlayMetafile(e.DC, Emf(0, 0, 63, 47, {emfPattern, {37, 12, 1}, {43, 24, 0, 0, 64, 48}, {14, 20, 0, 0, 20}}),
               TRect{0, 0, 64, 48});
  EXPECT_NE(e.At(40, 30), e.At(41, 30));
  EXPECT_EQ(e.At(40, 30), e.At(41, 31));
  EXPECT_TRUE(e.At(40, 30) == RGB(255, 0, 0) || e.At(40, 30) == RGB(0, 0, 255));
}

// Found by the fuzzer: a pen wider than the picture and a far-off rectangle.
TEST(MetafilePlayback, FuzzedInputsEndQuickly) {
  const std::vector<uint8_t> found{
    0x01, 0x00, 0x00, 0x00, 0x58, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0xc7, 0x00, 0x00, 0x00, 0x63, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0xac, 0x14, 0x00, 0x00, 0x56, 0x0a, 0x00, 0x00, 0x20, 0x45, 0x4d, 0x46, 0x00, 0x00, 0x01, 0x00,
    0x58, 0x01, 0x00, 0x00, 0x0a, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00,
    0x0e, 0x01, 0x00, 0x00, 0xcb, 0x00, 0x00, 0x00, 0x26, 0x00, 0x00, 0x00, 0x1c, 0x00, 0x00, 0x00,
    0x01, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xf6, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x25, 0x00, 0x00, 0x00, 0x0c, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
    0x27, 0x00, 0x00, 0x00, 0x18, 0x00, 0x00, 0x00, 0x02, 0xe7, 0x2d, 0x00, 0x00, 0xe0, 0x60, 0x00,
    0x00, 0xa0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x25, 0x00, 0x00, 0x00, 0x0c, 0x00, 0x00, 0x00,
    0x02, 0x00, 0x00, 0x00, 0x2b, 0x00, 0x00, 0x00, 0x18, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x25,
    0x00, 0x00, 0x00, 0x0c, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x56, 0x00, 0x00, 0x00, 0x28,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x2b, 0x0a, 0x00, 0x5f, 0x00, 0x3c, 0x00, 0x5f, 0x00, 0x23,
    0x00, 0x37, 0x00, 0x0e, 0x03, 0x00, 0x00, 0xec, 0x00, 0x00, 0x00, 0x00, 0x0c, 0x00, 0x00, 0x00,
    0x04, 0x00, 0x00, 0x00, 0x56, 0x00, 0x00, 0x00, 0x28, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x2b,
    0x0a, 0x00, 0x5f, 0x00, 0x3c, 0x00, 0x5f, 0x00, 0x23, 0x00, 0x37, 0x00, 0x0e, 0x03, 0x00, 0x00,
    0xec, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x14, 0x00, 0x00, 0x00,
  };
  for (int w = 1; w <= 64; w += 9) Play(found, TRect{0, 0, w, 1 + w % 48});
}

// Found by the fuzzer: text over an opaque rectangle billions of units high filled it
// row by row, visible or not, for seconds. The visible part is filled, at once.
TEST(MetafilePlayback, AnOpaqueTextRectangleFarLargerThanThePictureFillsIt) {
  const int32_t far = 2000000000;
  const std::vector<int32_t> yellow{25, 12, 0x00FFFF}, end{14, 20, 0, 0, 20};
  const std::vector<int32_t> text{84, 80, 0, 0, 0, 0, 1, 0, 0, 4, 2, 1, 76, ETO_OPAQUE, -far, -far, far, far, 0, 'H'};
  TTestDC t(64, 48);
  PlayMetafile(t.DC, Emf(0, 0, 63, 47, {yellow, text, end}), TRect{0, 0, 64, 48});
  EXPECT_EQ(t.At(0, 0), RGB(255, 255, 0));
  EXPECT_EQ(t.At(63, 47), RGB(255, 255, 0));
}

// Found by the fuzzer: turned, underlined text whose advances carry it a billion units
// on filled the underline and the cell row by row over the whole way. Only what shows
// is drawn: the first character and the start of its underline.
TEST(MetafilePlayback, TextRunningFarOffThePictureEndsQuickly) {
  std::vector<int32_t> font{82, 104, 1, -12, 0, 450, 450, 400, 0x100, 0};
  font.resize(26, 0);
  const int32_t far = 1000000000;
  const std::vector<int32_t> select{37, 12, 1}, end{14, 20, 0, 0, 20};
  const std::vector<int32_t> text{84, 96, 0, 0, 0, 0, 1, 0, 0, 20, 30, 3, 76, 0, 0, 0, 0, 0, 84,
                                  'H' | ('H' << 16), 'H', far, far, far};
  const TInk ink = Ink(Emf(0, 0, 63, 47, {font, select, text, end}), RGB(0, 0, 0));
  EXPECT_GT(ink.Area, 10);
  EXPECT_GE(ink.Box.Left, 18);
  EXPECT_LE(ink.Box.Top, 30);
}

// The mix mode records (EMF 20, WMF 0x0104) apply to lines of thin and wide pens as
// SetROP2 does: a red line over white in XOR shows cyan, in NOT black, and NOP leaves
// the white; the caller's own mode comes back after the playback.
TEST(MetafilePlayback, MixModesApplyToThinAndWidePens) {
  struct TMode {
    int Rop2;
    COLORREF Ink;  // what a red line leaves on white; white: nothing
  };
  const TMode modes[] = {{R2_XORPEN, RGB(0, 255, 255)},
                         {R2_NOT, RGB(0, 0, 0)},
                         {R2_NOTCOPYPEN, RGB(0, 255, 255)},
                         {R2_MASKPEN, RGB(255, 0, 0)},
                         {R2_NOP, RGB(255, 255, 255)},
                         {R2_COPYPEN, RGB(255, 0, 0)}};
  for (const TMode& m : modes) {
    for (int width : {1, 5}) {
      const std::vector<uint8_t> emf =
          Emf(0, 0, 63, 47, {{38, 28, 1, PS_SOLID, width, 0, 0x0000FF}, {37, 12, 1}, {20, 12, m.Rop2}, {27, 16, 5, 20},
                             {54, 16, 55, 20}, {14, 20, 0, 0, 20}});
      const std::vector<uint8_t> wmf =
          Wmf(64, 48, {{0x02FA, PS_SOLID, static_cast<uint16_t>(width), 0, 0x00FF, 0}, {0x012D, 0},
                       {0x0104, static_cast<uint16_t>(m.Rop2), 0}, {0x0214, 20, 5}, {0x0213, 20, 55}});
      for (const auto* data : {&emf, &wmf}) {
        SCOPED_TRACE(testing::Message() << "mode " << m.Rop2 << ", width " << width << (data == &emf ? ", EMF" : ", WMF"));
        TTestDC t(64, 48);
        SetROP2(t.DC, R2_MERGEPEN);
        PlayMetafile(t.DC, *data, TRect{0, 0, 64, 48});
        EXPECT_EQ(GetROP2(t.DC), R2_MERGEPEN);
        int inked = 0, other = 0;
        for (int y = 0; y < 48; ++y)
          for (int x = 0; x < 64; ++x) {
            const COLORREF c = t.At(x, y);
            if (c == RGB(255, 255, 255)) continue;
            (c == m.Ink ? inked : other) += 1;
          }
        EXPECT_EQ(other, 0);
        if (m.Ink == RGB(255, 255, 255)) {
          EXPECT_EQ(inked, 0);
        } else {
          EXPECT_GE(inked, 50 * width);
          EXPECT_LE(inked, 52 * (width + 1));
        }
      }
    }
  }
}

}  // namespace
