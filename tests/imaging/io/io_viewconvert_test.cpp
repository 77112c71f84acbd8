// Widening the picture a view holds (24 to 32 and 48 bits), in a view that keeps
// its pixels in a framework TBitmap and in one that keeps them in memory of its own:
// the pixels come out as a plain conversion gives them, and the memory the
// conversion takes at its highest is bounded (never the picture held twice over).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "../codecs/formats_testutil.h"
#include "testtools.h"
#include "uibackend.h"
#include "vistrel.h"

using formats_test::PeakMemoryGrowthOf;

namespace {

// The blue, green, red bytes of pixel (x, y) of the test picture.
void PixelOf(int32_t x, int32_t y, uint8_t* Bgr) {
  Bgr[0] = static_cast<uint8_t>(x * 7 + y);
  Bgr[1] = static_cast<uint8_t>(x ^ y);
  Bgr[2] = static_cast<uint8_t>(y * 3 + (x >> 4));
}

void Paint(TVXBitmap* B) {
  for (int32_t y = 0; y < B->GetHeight(); ++y) {
    uint8_t* row = B->Scanline(y);
    for (int32_t x = 0; x < B->GetWidth(); ++x) PixelOf(x, y, row + 3 * x);
  }
}

// Whether every pixel of B holds the test picture, widened to its format.
bool HoldsThePicture(TVXBitmap* B) {
  uint8_t want[3];
  for (int32_t y = 0; y < B->GetHeight(); ++y) {
    const uint8_t* row = B->Scanline(y);
    for (int32_t x = 0; x < B->GetWidth(); ++x) {
      PixelOf(x, y, want);
      if (B->GetPixelFormat() == vx32RGB) {
        if (std::memcmp(row + 4 * x, want, 3) != 0 || row[4 * x + 3] != 255) return false;
      } else {
        const uint16_t* p = reinterpret_cast<const uint16_t*>(row) + 3 * x;  // red, green, blue words
        if (p[0] != want[2] * 257 || p[1] != want[1] * 257 || p[2] != want[0] * 257) return false;
      }
    }
  }
  return true;
}

}  // namespace

// The bytes the conversion may add to the picture at its highest: a picture in
// memory of its own grows where it lies by what the wider rows add; a TBitmap's
// memory is the framework's and cannot grow, so 32 bits take a new TBitmap picture
// (the old one freed only then), and 48 bits, which no TBitmap holds, move to memory
// of their own where they widen, the TBitmap giving up its copy first.
TEST(ViewConvert, WideningAViewsPictureTakesOnlyWhatItMust) {
  constexpr int32_t W = 6000, H = 4000;
  constexpr int64_t kPicture = int64_t{W} * H * 3, kAlpha = int64_t{W} * H;
  struct TCase {
    bool Legacy;
    TVXPixelFormat To;
    int64_t Adds;
  };
  for (const TCase c : {TCase{false, vx32RGB, kPicture / 3}, TCase{false, vxRGB48, kPicture},
                        TCase{true, vx32RGB, kPicture / 3 * 4}, TCase{true, vxRGB48, kPicture}}) {
    SCOPED_TRACE(testing::Message() << (c.Legacy ? "TBitmap view" : "memory view") << ", to " << int(c.To));
    bool right = false;
    const int64_t grew = PeakMemoryGrowthOf(
        [&] {
          if (!HeadlessBackend()) SetUIBackend(std::make_unique<THeadlessBackend>());
          // The view and its picture count as held: the picture, its alpha channel.
          TVistrel view(nullptr);
          view.SetLegacyBitmap(c.Legacy);
          TVXBitmap* b = view.GetImageBitmap();
          if (!b->Allocate(W, H, vx24RGB) || (b->GetLocation() == vxTBitmap) != c.Legacy) return false;
          Paint(b);
          b->SetAlpha(5, 6, 70);
          b->ConvertToPixelFormat(c.To);
          view.Update();
          b = view.GetImageBitmap();
          return b->GetPixelFormat() == c.To && b->GetWidth() == W && HoldsThePicture(b) && b->GetAlpha(5, 6) == 70;
        },
        right);
    EXPECT_TRUE(right);
    ASSERT_GE(grew, 0);
    RecordProperty(std::string(c.Legacy ? "tbitmap_to_" : "memory_to_") + (c.To == vx32RGB ? "32" : "48") + "_grew_mb",
                   static_cast<int>((grew - kPicture - kAlpha) >> 20));
    const int64_t bound = kPicture + kAlpha + c.Adds + (int64_t{16} << 20);
#if !defined(TARNWICK_TEST_ASAN) && !defined(TARNWICK_TEST_TSAN)
    // Beside the bound: a row set aside, the odd page, the workers' stacks and heaps
    // (16 MB in all). A second copy of the picture
    // would pass it by 72 MB or more.
    EXPECT_LT(grew, bound) << grew;
#else
    // Under a sanitizer blocks come from its heap, where growing is a copy and a
    // freed block is held back a while, and its shadow grows with what the workers
    // touch: only the result is judged here.
    (void)bound;
#endif
  }
}
