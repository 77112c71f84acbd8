// Image buffer: allocation, row addressing, palette, accessors, AllMax, Fill, copies.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "vxbitmap.h"

namespace {

// One 24-bit pixel needs 3 bytes and is padded to 4 by the default 32-bit row alignment. With a
// single row, the first scanline is also the pixel base.
TEST(BitmapBuffer, SizesFollowFormatAndAlignment) {
  TVXBitmap b(1, 1, vx24RGB);
  EXPECT_EQ(b.GetRowSize(), 4);
  EXPECT_EQ(b.GetBitCount(), 24);
  EXPECT_EQ(b.GetChannelCount(), 3);
  EXPECT_EQ(b.Scanline(0), b.GetPixelBase());
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b.GetPixelBase()) % 32, 0u);

  TVXBitmap g(10, 3, vx1g);
  EXPECT_EQ(g.GetLocation(), vxMemory);
  EXPECT_EQ(g.GetRowSize(), 4);
  // Ten 1-bit pixels need 2 bytes; the 32-bit alignment made that 4, and 8-bit alignment drops the
  // padding while the picture keeps its width.
  g.SetRowAlignBits(8);
  EXPECT_EQ(g.GetRowSize(), 2);
  EXPECT_EQ(g.GetWidth(), 10);

  EXPECT_EQ(VXRowLength(1, 24, 8), 3);
  EXPECT_EQ(VXRowLength(1, 24, 32), 4);
  // The row length has to be worked out in 64 bits: the pixels take 6 * 0x7FFFFFFF bytes, which
  // leaves a remainder of 2 when divided by 4, so 2 padding bytes follow.
  EXPECT_EQ(VXRowLength(0x7FFFFFFF, 48, 32), int64_t{0x7FFFFFFF} * 6 + 2);
}

TEST(BitmapBuffer, RowsAreStoredBottomUpInMemory) {
  TVXBitmap b(5, 3, vx8g);
  ASSERT_EQ(b.GetLocation(), vxMemory);
  // Row 0 is the top of the picture and lies at the highest address, two row sizes above the base;
  // code that walks the memory upwards from the base meets the bottom row first.
  EXPECT_EQ(b.Scanline(0), b.GetPixelBase() + 2 * b.GetRowSize());
  EXPECT_EQ(b.Scanline(2), b.GetPixelBase());
}

TEST(BitmapBuffer, AllocateKeepsPixelsUnlessReallocationIsDue) {
  TVXBitmap b(4, 4, vx8g);
  b.SetPixel8(1, 1, 77);
  EXPECT_TRUE(b.Allocate(4, 4, vx8g));
  EXPECT_EQ(b.GetPixel8(1, 1), 77);
  TVXBitmap src(4, 4, vx8g);
  b.Assign(&src);
  // Assign leaves the bitmap marked for reallocation, so the next Allocate takes new memory even
  // though size and format match. Without the mark the same call keeps the pixels, as checked
  // above.
  EXPECT_TRUE(b.GetReallocate());
  EXPECT_TRUE(b.Allocate(4, 4, vx8g));
  EXPECT_EQ(b.GetPixel8(1, 1), 0);  // new memory, zero-filled
}

TEST(BitmapBuffer, FailedAllocationLeavesAnEmptyBuffer) {
  // The buffer starts with pixels and a palette so that the checks can show both are gone after a
  // refusal. A failed Allocate does not keep the former picture.
  TVXBitmap b(8, 8, vx8p);
  EXPECT_FALSE(b.Allocate(0, 5, vx8g));
  EXPECT_EQ(b.GetWidth(), 0);
  EXPECT_EQ(b.GetHeight(), 0);
  EXPECT_TRUE(b.IsEmpty());
  // A row that does not fit 32 bits is refused, not wrapped.
  EXPECT_FALSE(b.Allocate(0x7FFFFFFF, 2, vxRGB48));
  EXPECT_TRUE(b.IsEmpty());
  EXPECT_EQ(b.GetPaletteLen(), 0);
  EXPECT_FALSE(b.Allocate(4, 4, vxNoFormat));
  EXPECT_TRUE(b.IsEmpty());
}

TEST(BitmapBuffer, PixelMemoryIsZeroFilled) {
  // The loop relies on the format constants being consecutive from vx1g to vx32RGB. The odd width
  // of 37 gives partial bytes and padding: at 1 bit per pixel, 5 bytes are used in a row of 8.
  for (int f = vx1g; f <= vx32RGB; ++f) {
    TVXBitmap b(37, 5, static_cast<TVXPixelFormat>(f));
    EXPECT_TRUE(b.IsAllZero()) << f;
  }
}

TEST(BitmapBuffer, PaletteRangeIsChecked) {
  TVXBitmap b(2, 2, vx8p);
  EXPECT_EQ(b.GetPaletteLen(), 256);
  b.SetPaletteColor(255, VXCreateRGB(1, 2, 3));
  EXPECT_EQ(b.GetPaletteColor(255), VXCreateRGB(1, 2, 3));
  EXPECT_EQ(b.GetPaletteColor(256), TVXRGB{});
  // The two overloads treat a bad index differently: the one that returns a colour gives black,
  // while the one with an output argument leaves the caller's variable as it was.
  for (int32_t i : {-1, 256}) {
    TVXRGB kept = VXCreateRGB(7, 7, 7);
    b.GetPaletteColor(i, kept);
    EXPECT_EQ(kept, VXCreateRGB(7, 7, 7)) << i;
  }
  TVXRGB got{};
  b.GetPaletteColor(255, got);
  EXPECT_EQ(got, VXCreateRGB(1, 2, 3));
  b.SetPaletteColor(-1, VXCreateRGB(9, 9, 9));
  b.SetPaletteColor(256, VXCreateRGB(9, 9, 9));
  // Reading back the whole palette shows that the two out-of-range writes were dropped and did not
  // land in a valid entry.
  for (int i = 0; i < 256; ++i) EXPECT_NE(b.GetPaletteColor(i), VXCreateRGB(9, 9, 9));
  TVXBitmap g(2, 2, vx8g);
  EXPECT_EQ(g.GetPaletteLen(), 0);
  EXPECT_EQ(g.GetPalette(), nullptr);
}

TEST(BitmapBuffer, SettersClearAllMaxOnlyBelowTheMaximum) {
  TVXBitmap b(2, 2, vx8g);
  b.Fill(255);
  EXPECT_TRUE(b.GetAllMax());
  b.SetPixel8(0, 0, 255);
  EXPECT_TRUE(b.GetAllMax());
  b.SetPixel8(0, 0, 200);
  EXPECT_FALSE(b.GetAllMax());

  TVXBitmap w(2, 2, vx16g);
  // The picture is still all zero here. The setters judge the written value alone and do not look
  // at the other pixels, so a flag set by hand survives a write of the maximum.
  w.SetAllMax(true);
  w.SetPixel16(1, 1, 65535);
  EXPECT_TRUE(w.GetAllMax());
  w.SetPixel16(1, 1, 65534);
  EXPECT_FALSE(w.GetAllMax());

  TVXBitmap f(2, 2, vx32f);
  f.SetAllMax(true);
  f.SetPixel32f(0, 1, 1.0f);
  EXPECT_TRUE(f.GetAllMax());
  f.SetPixel32f(0, 1, 0.99f);
  EXPECT_FALSE(f.GetAllMax());

  TVXBitmap r(2, 2, vxRGB48);
  r.SetAllMax(true);
  r.SetPixel48(0, 0, TVXRGB48{65535, 65535, 65535});
  EXPECT_TRUE(r.GetAllMax());
  // One channel below the maximum is enough to clear the flag, even with the other two at 65535.
  r.SetPixel48(0, 0, TVXRGB48{65535, 1, 65535});
  EXPECT_FALSE(r.GetAllMax());
  EXPECT_EQ(r.GetPixel48(0, 0), (TVXRGB48{65535, 1, 65535}));
  // Words in red, green, blue order, little-endian.
  EXPECT_EQ(r.Scanline(0)[2], 1);
}

// One fill and its outcome. The length of pixel also serves as the step from one pixel to the
// next, so it must equal the format's bytes per pixel.
struct FillCase {
  TVXPixelFormat format;
  double value;
  std::vector<uint8_t> pixel;  // expected bytes of one pixel
  bool allMax;
};

TEST(BitmapBuffer, FillPerFormat) {
  const float half = 0.5f;
  std::vector<uint8_t> halfBytes(4);
  // The bytes are copied from a real float, so the expectation follows the byte order of the
  // machine.
  std::memcpy(halfBytes.data(), &half, 4);
  // Fractions are cut, so 254.9 gives 254, and integers keep their low bits: 300 becomes 300 - 256
  // = 44, and 0x11234 becomes 0x1234 with its low byte first. Lab white is stored as 250, 0, 0 and
  // still counts as all maximum.
  const std::vector<FillCase> cases = {
      {vx8g, 255, {255}, true},
      {vx8g, 254.9, {254}, false},
      {vx8p, 300, {44}, false},
      {vx16g, 65535, {255, 255}, true},
      {vx16g, 0x11234, {0x34, 0x12}, false},
      {vx24RGB, 0x0000FF, {0, 0, 255}, false},  // TColor red: low byte is red
      {vx24RGB, 0xFFFFFF, {255, 255, 255}, true},
      {vx32f, 0.5, halfBytes, false},
      {vxCMYK, 0xFFFFFF, {255, 255, 255, 255}, true},
      {vxRGB48, 0x00FF00, {0, 0, 255, 255, 0, 0}, false},
      {vxCIELab, 0xFFFFFF, {250, 0, 0}, true},
  };
  // This switch is global. It is off so that CMYK values come from plain arithmetic, and it must
  // be set back at the end because the other tests share it. The checks in between are EXPECTs,
  // which do not leave the test early.
  VXUseCMYKProfile = false;
  for (const auto& c : cases) {
    TVXBitmap b(9, 3, c.format);
    b.Fill(c.value);
    EXPECT_EQ(b.GetAllMax(), c.allMax) << int(c.format) << " " << c.value;
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 9; ++x)
        EXPECT_EQ(0, std::memcmp(b.Scanline(y) + x * c.pixel.size(), c.pixel.data(), c.pixel.size()))
            << int(c.format) << " at " << x << "," << y;
  }
  VXUseCMYKProfile = true;

  TVXBitmap bits(10, 2, vx1g);
  // Any non-zero value, here 7, sets all the bits of a 1-bit picture.
  bits.Fill(7);
  EXPECT_TRUE(bits.GetAllMax());
  EXPECT_EQ(bits.Scanline(1)[0], 255);
  EXPECT_EQ(bits.Scanline(1)[3], 255);  // whole rows, padding included
  bits.Fill(0);
  EXPECT_FALSE(bits.GetAllMax());
  EXPECT_TRUE(bits.IsAllZero());

  TVXBitmap rgb32(3, 2, vx32RGB);
  // This is the fourth byte of pixel 1, which belongs to no colour. Fill writes blue, green and
  // red around it and must leave the 99 alone.
  rgb32.Scanline(1)[4 + 3] = 99;
  rgb32.Fill(0x102030);
  EXPECT_EQ(rgb32.Scanline(1)[4 + 3], 99);
  EXPECT_EQ(rgb32.Scanline(1)[4 + 0], 0x10);  // blue
  EXPECT_EQ(rgb32.Scanline(1)[4 + 2], 0x30);  // red
  EXPECT_EQ(rgb32.Scanline(0)[3], 0);
}

TEST(BitmapBuffer, GetPixelRGBPerFormat) {
  VXUseCMYKProfile = false;
  TVXBitmap f(1, 1, vx32f);
  f.SetPixel32f(0, 0, 0.5f);
  // 0.5 * 255 is 127.5, which is cut to 127 and not rounded up.
  EXPECT_EQ(f.GetPixelRGB(0, 0), (TVXRGB{127, 127, 127}));
  f.SetPixel32f(0, 0, 1.5f);  // clamped, not wrapped
  EXPECT_EQ(f.GetPixelRGB(0, 0), (TVXRGB{255, 255, 255}));
  TVXBitmap g(9, 1, vx1g);
  // The leftmost pixel of a byte is its highest bit, so 0x80 in byte 1 is pixel 8, while pixel 7
  // is the lowest bit of byte 0.
  g.Scanline(0)[1] = 0x80;
  EXPECT_EQ(g.GetPixelRGB(8, 0), (TVXRGB{255, 255, 255}));
  EXPECT_EQ(g.GetPixelRGB(7, 0), (TVXRGB{0, 0, 0}));
  TVXBitmap w(1, 1, vx16g);
  w.SetPixel16(0, 0, 0xAB12);
  EXPECT_EQ(w.GetPixelRGB(0, 0), (TVXRGB{0xAB, 0xAB, 0xAB}));
  TVXBitmap p(1, 1, vx8p);
  p.SetPaletteColor(3, VXCreateRGB(10, 20, 30));
  p.SetPixel8(0, 0, 3);
  EXPECT_EQ(p.GetPixelRGB(0, 0), VXCreateRGB(10, 20, 30));
  TVXBitmap c(1, 1, vxCMYK);
  // The components count upwards to white: 255 means no ink. Red is 255 * 128 / 255 = 128, green
  // is 0 because M is 0, and blue is 128 again.
  c.SetPixel32(0, 0, 0x80FF00FF);  // C 255, M 0, Y 255, K 128
  EXPECT_EQ(c.GetPixelRGB(0, 0), VXCreateRGB(128, 0, 128));
  TVXBitmap r(1, 1, vxRGB48);
  r.SetPixel48(0, 0, TVXRGB48{0x1234, 0x5678, 0x9ABC});
  EXPECT_EQ(r.GetPixelRGB(0, 0), VXCreateRGB(0x12, 0x56, 0x9A));
  TVXBitmap e;
  EXPECT_EQ(e.GetPixelRGB(0, 0), TVXRGB{});
  VXUseCMYKProfile = true;
}

TEST(BitmapBuffer, AssignCopiesEverythingAssignImageOnlyThePixels) {
  TVXBitmap src(5, 4, vx8p);
  // An alignment other than the default makes the two copies tell apart: Assign takes it over and
  // gets rows of 5 bytes, while AssignImage keeps the target's 32 bits and gets rows of 8.
  src.SetRowAlignBits(8);
  src.SetPaletteColor(7, VXCreateRGB(1, 2, 3));
  src.SetPixel8(4, 3, 7);
  src.SetTo1BitMethod(0);
  src.SetAlpha(1, 1, 40);
  src.SetAllMax(true);

  TVXBitmap a;
  a.Assign(&src);
  EXPECT_EQ(a.GetRowAlignBits(), 8);
  EXPECT_EQ(a.GetRowSize(), 5);
  EXPECT_EQ(a.GetPixel8(4, 3), 7);
  EXPECT_EQ(a.GetPaletteColor(7), VXCreateRGB(1, 2, 3));
  EXPECT_TRUE(a.GetAllMax());
  EXPECT_EQ(a.GetTo1BitMethod(), 0);
  ASSERT_TRUE(a.HasAlphaChannel());
  EXPECT_EQ(a.GetAlpha(1, 1), 40);
  // The copy must have a channel of its own, since each bitmap owns its channel.
  EXPECT_NE(a.GetAlphaChannel(), src.GetAlphaChannel());

  TVXBitmap noAlpha(5, 4, vx8g);
  // A source without a channel takes away the one that the target had from the earlier Assign.
  a.Assign(&noAlpha);
  EXPECT_FALSE(a.HasAlphaChannel());

  TVXBitmap b(2, 2, vx24RGB);
  b.SetAlpha(0, 0, 9);
  TVXBitmap* keptChannel = b.GetAlphaChannel();
  b.AssignImage(&src);
  EXPECT_EQ(b.GetRowAlignBits(), 32);
  EXPECT_EQ(b.GetRowSize(), 8);
  EXPECT_EQ(b.GetPixelFormat(), vx8p);
  EXPECT_EQ(b.GetPixel8(4, 3), 7);
  EXPECT_EQ(b.GetPaletteColor(7), VXCreateRGB(1, 2, 3));
  EXPECT_FALSE(b.GetAllMax());
  EXPECT_EQ(b.GetTo1BitMethod(), 1);
  EXPECT_EQ(b.GetAlphaChannel(), keptChannel);  // untouched, even its size
  EXPECT_EQ(keptChannel->GetWidth(), 2);

  TVXBitmap empty;
  // An empty source is ignored, so the target keeps the picture from the call before.
  b.AssignImage(&empty);
  EXPECT_EQ(b.GetWidth(), 5);
  EXPECT_EQ(b.GetPixel8(4, 3), 7);
}

TEST(BitmapBuffer, WrapMemoryUsesTheCallersRows) {
  std::vector<uint8_t> rows(8 * 3, 0);
  rows[0] = 42;  // bottom row first
  {
    TVXBitmap b;
    b.WrapMemory(rows.data(), 8, 3, vx8g, true);
    EXPECT_EQ(b.GetLocation(), vxMemory);
    EXPECT_TRUE(b.GetMemoryWrapped());
    EXPECT_EQ(b.GetPixel8(0, 2), 42);
    // Row 0 is the top and the caller's memory starts with the bottom row, so this lands at 2 * 8
    // + 1 = 17. The inner scope ends before the check so that the bitmap is already destroyed; it
    // must not free the vector's memory.
    b.SetPixel8(1, 0, 5);
  }
  EXPECT_EQ(rows[16 + 1], 5);  // still ours after the buffer is gone

  // Nothing to wrap leaves the buffer alone unless it is to be freed first.
  for (bool freeFirst : {false, true}) {
    TVXBitmap b(4, 2, vx24RGB);
    b.SetAlpha(1, 1, 9);
    b.SetPixel24(1, 1, VXCreateRGB(3, 4, 5));
    b.WrapMemory(nullptr, 8, 3, vx8g, freeFirst);
    EXPECT_EQ(b.IsEmpty(), freeFirst);
    EXPECT_EQ(b.HasAlphaChannel(), !freeFirst);
    if (!freeFirst) {
      EXPECT_EQ(b.GetPixel24(1, 1), VXCreateRGB(3, 4, 5));
      EXPECT_EQ(b.GetAlpha(1, 1), 9);
      EXPECT_FALSE(b.GetMemoryWrapped());
    }
  }
}

TEST(BitmapBuffer, GrayScaleAnsweredFromThePixels) {
  VXUseCMYKProfile = false;
  TVXBitmap g(3, 3, vx8g);
  EXPECT_TRUE(g.IsGrayScale());
  TVXBitmap c(3, 3, vx24RGB);
  c.Fill(0x808080);
  EXPECT_TRUE(c.IsGrayScale());
  // A difference of one step in the last pixel must be enough, so the answer has to come from a
  // scan that reaches the end.
  c.SetPixel24(2, 2, VXCreateRGB(1, 2, 2));
  EXPECT_FALSE(c.IsGrayScale());
  TVXBitmap k(2, 2, vxCMYK);
  k.Fill(0x404040);
  EXPECT_TRUE(k.IsGrayScale());
  k.Fill(0x0000FF);
  EXPECT_FALSE(k.IsGrayScale());
  TVXBitmap lab(2, 2, vxCIELab);
  lab.Fill(0xFFFFFF);
  EXPECT_TRUE(lab.IsGrayScale());
  lab.Fill(0x00FF00);
  EXPECT_FALSE(lab.IsGrayScale());
  TVXBitmap x(2, 2, vx32RGB);
  x.Fill(0x00FF00);
  EXPECT_FALSE(x.IsGrayScale());
  VXUseCMYKProfile = true;
}

// Everything an Assign changes: size, format, palette and bytes.
std::vector<uint8_t> PictureState(TVXBitmap* B) {
  std::vector<uint8_t> s;
  // The four numbers are stored low byte first ahead of the pixels, so two pictures with equal
  // bytes but another size or format still compare as different.
  for (int32_t v : {B->GetWidth(), B->GetHeight(), static_cast<int32_t>(B->GetPixelFormat()), B->GetPaletteLen()})
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<uint8_t>(v >> (8 * i)));
  for (int32_t i = 0; i < B->GetPaletteLen(); ++i) {
    const TVXRGB c = B->GetPaletteColor(i);
    s.insert(s.end(), {c.r, c.g, c.b});
  }
  // Only the bytes that hold pixels are taken: 9 pixels at 1 bit give (9 + 7) / 8 = 2. Row padding
  // stays out of the comparison.
  for (int32_t y = 0; y < B->GetHeight(); ++y)
    s.insert(s.end(), B->Scanline(y), B->Scanline(y) + (B->GetWidth() * B->GetBitCount() + 7) / 8);
  return s;
}

// A 24-bit picture assigned over a 1-bit, palette or 8-bit grey one, in memory of its
// own or in a framework bitmap: when memory runs out from any pixel allocation of
// the copy on, the picture there stays as it was; otherwise it is the copy.
TEST(BitmapBuffer, ARefusedAssignLeavesThePictureAsItWas) {
  TVXBitmap source(13, 7, vx24RGB);
  for (int32_t y = 0; y < 7; ++y)
    for (int32_t x = 0; x < 39; ++x) source.Scanline(y)[x] = static_cast<uint8_t>(x * 11 + y * 5);
  int cases = 0;
  for (const TVXLocation location : {vxMemory, vxTBitmap})
    for (const TVXPixelFormat format : {vx1g, vx8p, vx8g}) {
      SCOPED_TRACE(testing::Message() << "format " << int(format) << (location == vxTBitmap ? ", framework" : ""));
      // Builds the same small picture each time. An ASSERT inside a lambda leaves just the lambda,
      // so the loop below compares the result with the recorded state before it goes on.
      const auto target = [&](TVXBitmap& T) {
        T.SetLocation(location);
        ASSERT_TRUE(T.Allocate(9, 5, format));
        for (int32_t y = 0; y < 5; ++y) T.Scanline(y)[0] = static_cast<uint8_t>(0xA5 + y);
        if (format == vx8p) T.SetPaletteColor(3, TVXRGB{1, 2, 3});
      };
      TVXBitmap clean;
      target(clean);
      const std::vector<uint8_t> before = PictureState(&clean);
      // This first copy runs with nothing refused. It yields the finished picture to compare with
      // and the number of allocations to try in turn.
      VXFailAllocationAt(0);
      clean.Assign(&source);
      const int64_t count = VXCountedAllocations();
      const std::vector<uint8_t> copied = PictureState(&clean);
      ASSERT_EQ(clean.GetPixelFormat(), vx24RGB);
      ASSERT_GT(count, 0);
      int refused = 0;
      for (int64_t k = 1; k <= count; ++k) {
        TVXBitmap t;
        target(t);
        ASSERT_EQ(PictureState(&t), before);
        // From the k-th allocation on everything is refused, so a second attempt inside the copy
        // cannot succeed either.
        VXFailAllocationsFrom(k);
        t.Assign(&source);
        VXFailAllocationAt(0);
        const std::vector<uint8_t> after = PictureState(&t);
        // A copy may do without the refused memory, and then it must be complete. Anything else
        // has to equal the old picture; a mixture of the two fails.
        if (after == copied) continue;
        EXPECT_EQ(after, before) << "allocation " << k << " refused: neither the copy nor the picture as it was";
        ++refused;
      }
      EXPECT_GT(refused, 0) << "no allocation of the copy was refused";
      ++cases;
    }
  EXPECT_EQ(cases, 6);
}

}  // namespace
