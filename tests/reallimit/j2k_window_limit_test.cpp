// The JPEG 2000 reader under a real address-space limit: a picture this program
// saved opens with room for the picture and a band of its tiles, far less than
// OpenJPEG's 32-bit planes of the whole picture would take; with too little room it
// is refused, never a crash.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "classes.h"
#include "memlimit.h"
#include "vxj2000.h"

using memlimit::RunUnderAddressLimit;
using memlimit::TLimitEnd;
using memlimit::TLimitRun;

namespace {

constexpr int64_t MB = int64_t{1} << 20;
constexpr int32_t kWidth = 4000, kHeight = 3000;

struct TJ2kCall {
  TIOParamsVals Params;
  std::atomic<bool> Aborting{false};
  TVXCodecProgress Progress;
  TJ2kCall() { Progress.Aborting = &Aborting; }
};

// Gradients with a few sharp edges: it codes in tiles of 512 in well under a second.
std::unique_ptr<TMemoryStream> SavedPicture() {
  TVXBitmap b(kWidth, kHeight, vx24RGB);
  for (int32_t y = 0; y < kHeight; ++y) {
    auto* row = reinterpret_cast<TVXRGB*>(b.Scanline(y));
    for (int32_t x = 0; x < kWidth; ++x)
      row[x] = TVXRGB{static_cast<uint8_t>(x / 16), static_cast<uint8_t>(y / 12),
                      static_cast<uint8_t>((x / 500 + y / 500) % 2 ? 200 : 30)};
  }
  auto out = std::make_unique<TMemoryStream>();
  TJ2kCall w;
  WriteJpeg2000Stream(out.get(), &b, w.Params, w.Progress, 0);
  EXPECT_FALSE(w.Aborting.load());
  return out;
}

TEST(J2kWindowLimit, ASavedPictureOpensWithRoomForItselfAndABandOfTiles) {
  // The save before the fork runs on this thread alone: other threads would leave
  // malloc arenas whose room the limit does not see.
  const memlimit::TOneThreadBeforeFork oneThread;
  const std::unique_ptr<TMemoryStream> file = SavedPicture();
  ASSERT_GT(file->GetSize(), 0);
  const int64_t picture = int64_t{kWidth} * kHeight * 3;  // 36 MB
  const int64_t planes = int64_t{kWidth} * kHeight * 3 * 4;  // 144 MB, the whole decode
  // Room for the picture and about as much again: a band of tiles fits, the whole
  // picture's planes do not.
  const int64_t headroom = picture + file->GetSize() + 40 * MB;
  ASSERT_LT(headroom, picture + planes);
  const TLimitRun fits = RunUnderAddressLimit(headroom, [&] {
    oneThread.InChild();
    TJ2kCall r;
    TVXBitmap b;
    file->SetPosition(0);
    ReadJpeg2000Stream(file.get(), &b, r.Params, r.Progress, false);
    if (r.Aborting.load() || b.GetWidth() != kWidth || b.GetHeight() != kHeight) return 1;
    // The last pixel is the picture's: every band was decoded.
    const TVXRGB last = b.GetPixelRGB(kWidth - 1, kHeight - 1);
    return last.b == (kWidth - 1) / 16 && last.g == (kHeight - 1) / 12 ? 0 : 2;
  });
  EXPECT_EQ(fits.End, TLimitEnd::Returned) << fits.Describe();
  EXPECT_EQ(fits.Status, 0);
  // Without room for the picture it is refused by the flag.
  const TLimitRun refused = RunUnderAddressLimit(picture / 2, [&] {
    oneThread.InChild();
    TJ2kCall r;
    TVXBitmap b;
    file->SetPosition(0);
    ReadJpeg2000Stream(file.get(), &b, r.Params, r.Progress, false);
    return r.Aborting.load() ? 0 : 1;
  });
  EXPECT_EQ(refused.End, TLimitEnd::Returned) << refused.Describe();
  EXPECT_EQ(refused.Status, 0);
}

}  // namespace
