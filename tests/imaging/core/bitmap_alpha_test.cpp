// Alpha channel: creation on demand, AllMax, attaching, merging.
#include <gtest/gtest.h>

#include "vxbitmap.h"

namespace {

TEST(BitmapAlpha, CreatedOpaqueOnFirstUse) {
  TVXBitmap b(4, 3, vx24RGB);
  EXPECT_FALSE(b.HasAlphaChannel());
  // Reading a value is enough to create the channel, so the check that there is none has to come
  // first.
  EXPECT_EQ(b.GetAlpha(0, 0), 255);
  ASSERT_TRUE(b.HasAlphaChannel());
  TVXBitmap* a = b.GetAlphaChannel();
  EXPECT_TRUE(a->GetIsAlpha());
  EXPECT_EQ(a->GetPixelFormat(), vx8g);
  EXPECT_EQ(a->GetWidth(), 4);
  EXPECT_TRUE(a->GetAllMax());
  // A channel answers nullptr when asked for a channel of its own instead of creating one on
  // demand.
  EXPECT_EQ(a->GetAlphaChannel(), nullptr);
  EXPECT_FALSE(a->HasAlphaChannel());
}

TEST(BitmapAlpha, WritesBelowMaximumClearAllMax) {
  TVXBitmap b(4, 3, vx24RGB);
  // Set by hand on a zero-filled picture, so that the write of 254 has a flag to clear on the
  // owner as well as on the channel.
  b.SetAllMax(true);
  b.SetAlpha(1, 1, 255);
  EXPECT_TRUE(b.GetAlphaChannel()->GetAllMax());
  b.SetAlpha(1, 1, 254);
  EXPECT_FALSE(b.GetAlphaChannel()->GetAllMax());
  EXPECT_FALSE(b.GetAllMax());
  b.SetAlpha(1, 1, 255);
  b.GetAlphaChannel()->UpdateAllMax();
  EXPECT_TRUE(b.GetAlphaChannel()->GetAllMax());
}

TEST(BitmapAlpha, UpdateAllMaxIgnoresRowPadding) {
  // Three 8-bit pixels sit in a 4-byte row, so byte 3 of each row is padding.
  auto a = TVXBitmap::CreateAsAlphaChannel(3, 2, vxMemory);
  EXPECT_EQ(a->Scanline(0)[3], 255);
  a->Scanline(0)[3] = 0;
  a->Scanline(1)[3] = 0;
  a->SetAllMax(false);
  a->UpdateAllMax();
  EXPECT_TRUE(a->GetAllMax());
}

TEST(BitmapAlpha, AllocateDropsTheChannelUnlessNothingChanges) {
  TVXBitmap b(4, 3, vx8g);
  b.SetAlpha(0, 0, 1);
  EXPECT_TRUE(b.Allocate(4, 3, vx8g));
  EXPECT_TRUE(b.HasAlphaChannel());
  EXPECT_TRUE(b.Allocate(5, 3, vx8g));
  EXPECT_FALSE(b.HasAlphaChannel());
}

TEST(BitmapAlpha, AttachRefusesAMismatchedChannel) {
  TVXBitmap b(4, 3, vx24RGB);
  TVXBitmap wrongSize(5, 3, vx8g);
  TVXBitmap wrongFormat(4, 3, vx16g);
  EXPECT_FALSE(b.AttachAlphaChannel(&wrongSize));
  EXPECT_FALSE(b.AttachAlphaChannel(&wrongFormat));
  EXPECT_FALSE(b.HasAlphaChannel());

  auto first = std::make_unique<TVXBitmap>(4, 3, vx8g);
  auto second = std::make_unique<TVXBitmap>(4, 3, vx8g);
  EXPECT_TRUE(b.AttachAlphaChannel(first.get()));
  EXPECT_TRUE(first->GetIsAlpha());
  // The test still owns first, so replacing a channel must not free the old one: the write below
  // would touch freed memory and the unique_ptr would free it again.
  EXPECT_TRUE(b.AttachAlphaChannel(second.release()));  // now owned by b
  first->SetPixel8(0, 0, 1);  // the first one is still alive and ours
  EXPECT_EQ(first->GetPixel8(0, 0), 1);
}

TEST(BitmapAlpha, MergeComposesOverTheBackground) {
  struct Case {
    uint8_t pixel, alpha;
    TColor background;
    uint8_t expected;
  };
  // The values fit (pixel * alpha + background * (256 - alpha)) / 256, rounded down. For 100 at
  // alpha 128 over white that is (12800 + 32640) / 256 = 177.5, so 177; 255 at full alpha over
  // black gives 254, not 255.
  const Case cases[] = {
      {255, 255, 0x000000, 254}, {255, 128, 0x000000, 127}, {255, 0, 0x000000, 0},
      {0, 255, 0xFFFFFF, 0},     {0, 0, 0xFFFFFF, 255},     {100, 128, 0xFFFFFF, 177},
  };
  for (const auto& c : cases) {
    TVXBitmap b(1, 1, vx24RGB);
    b.SetPixel24(0, 0, TVXRGB{c.pixel, c.pixel, c.pixel});
    b.SetAlpha(0, 0, c.alpha);
    b.RemoveAlphaChannel(true, c.background);
    EXPECT_FALSE(b.HasAlphaChannel());
    EXPECT_EQ(b.GetPixel24(0, 0), (TVXRGB{c.expected, c.expected, c.expected}))
        << int(c.pixel) << " a=" << int(c.alpha);
  }
}

// The colour formats are laid over the background; the others keep their format
// and pixels and only lose the channel.
TEST(BitmapAlpha, MergeComposesColourFormatsAndStripsTheOthers) {
  for (TVXPixelFormat f : {vx8g, vx16g, vx1g, vx32f, vx8p, vxRGB48, vx32RGB, vxCMYK, vxCIELab}) {
    TVXBitmap b(2, 1, f);
    // Fill takes the low byte for vx8p, so the pixels hold index 255; that entry is made white
    // below to match the other formats.
    b.Fill(f == vx32f ? 1.0 : (f == vx1g ? 1 : 0xFFFFFF));
    if (f == vx8p) b.SetPaletteColor(255, TVXRGB{255, 255, 255});
    const TVXRGB white = b.GetPixelRGB(1, 0);
    b.SetAlpha(1, 0, 0);
    b.RemoveAlphaChannel(true, 0x000000);
    EXPECT_FALSE(b.HasAlphaChannel());
    EXPECT_EQ(b.GetPixelFormat(), f);
    const TVXRGB opaque = b.GetPixelRGB(0, 0), clear = b.GetPixelRGB(1, 0);
    // The limit is 240 rather than 255 because composing at full alpha loses a step and Lab white
    // reads back slightly darker.
    EXPECT_GE(opaque.g, 240) << int(f);
    EXPECT_EQ(clear, f == vxRGB48 || f == vx32RGB ? TVXRGB{} : white) << int(f);
  }
  TVXBitmap g(1, 1, vx8g);
  g.GetAlphaChannel();
  g.RemoveAlphaChannel(false);
  EXPECT_EQ(g.GetPixelFormat(), vx8g);
}

TEST(BitmapAlpha, ChannelOfATBitmapOwnerLivesInMemory) {
  auto a = TVXBitmap::CreateAsAlphaChannel(2, 2, vxTBitmap);
  EXPECT_EQ(a->GetLocation(), vxMemory);
}

TEST(BitmapAlpha, MaxAlphaRectInto) {
  TVXBitmap a(4, 4, vx24RGB), b(4, 4, vx24RGB);
  a.SetAlpha(1, 1, 10);
  b.SetAlpha(2, 2, 20);
  b.SetAlpha(3, 3, 5);
  // This wipes the 10 written above, so the source is 0 everywhere except for the 100 set next.
  a.GetAlphaChannel()->Fill(0);
  a.SetAlpha(0, 0, 100);
  // The larger value wins: source (0, 0) meets (2, 2), where 100 beats 20, and source (1, 1) meets
  // (3, 3), where 0 loses to 5.
  a.MaxAlphaRectInto(&b, 0, 0, 2, 2, 4, 4);
  EXPECT_EQ(b.GetAlpha(2, 2), 100);
  EXPECT_EQ(b.GetAlpha(3, 3), 5);
  EXPECT_EQ(b.GetAlpha(0, 0), 255);
}

}  // namespace
