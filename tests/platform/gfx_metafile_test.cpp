// Metafile playback on our device context: inputs the fuzzer once found harmful
// (an overflowing frame, a record stream that never ended) and hostile records,
// each refused or played without a crash, an overread or a hang.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "gfx_testutil.h"
#include "metafile.h"

namespace {

// An EMF with the header bounds given and the records after it.
std::vector<uint8_t> Emf(int32_t L, int32_t T, int32_t R, int32_t B, const std::vector<std::vector<int32_t>>& Records) {
  std::vector<int32_t> w{1, 88, L, T, R, B, 0, 0, 1000, 1000, 0x464D4520, 0x10000, 0, 0, 0, 0, 0, 0, 0, 1024, 768, 270, 203};
  w.resize(22);
  for (const auto& r : Records) w.insert(w.end(), r.begin(), r.end());
  std::vector<uint8_t> d(w.size() * 4);
  std::memcpy(d.data(), w.data(), d.size());
  return d;
}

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

// Pixels near colour C (each channel within 64, so antialiased glyph cores count) in
// the 64 x 48 picture of Data, and their bounding box.
bool Near(COLORREF A, COLORREF B) {
  return std::abs(GetRValue(A) - GetRValue(B)) <= 64 && std::abs(GetGValue(A) - GetGValue(B)) <= 64 &&
         std::abs(GetBValue(A) - GetBValue(B)) <= 64;
}
struct TInk {
  int Area = 0;
  TRect Box{1 << 20, 1 << 20, -1, -1};
};
TInk Ink(const std::vector<uint8_t>& Data, COLORREF C) {
  TTestDC t(64, 48);
  PlayMetafile(t.DC, Data, TRect{0, 0, 64, 48});
  TInk ink;
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x)
      if (Near(t.At(x, y), C)) {
        ++ink.Area;
        ink.Box = TRect{std::min(ink.Box.Left, x), std::min(ink.Box.Top, y), std::max(ink.Box.Right, x + 1),
                        std::max(ink.Box.Bottom, y + 1)};
      }
  return ink;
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

}  // namespace
