// The slider path: a refresh that mirrors and fades in one pass, and a refade that
// rewrites only the alpha, leave layer 1 exactly as a full build with the same
// settings does, for every side, with and without the picture's own alpha, on one
// core and in row bands.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "UnitTarnwick.h"
#include "imaging/core/parallel_compare.h"
#include "vistrel.h"
#include "vxflipwave.h"
#include "vxparallel.h"

namespace {

std::unique_ptr<TVistrel> Source(int32_t W, int32_t H, bool Alpha) {
  auto s = std::make_unique<TVistrel>(nullptr);
  TVXBitmap* b = s->GetImageBitmap();
  b->Allocate(W, H, vx24RGB);
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W * 3; ++x) b->Scanline(y)[x] = static_cast<uint8_t>(x * 7 + y * 13 + (x ^ y));
  if (Alpha) {
    TVXBitmap* a = b->GetAlphaChannel();
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x) a->Scanline(y)[x] = static_cast<uint8_t>(255 - (x * 5 + y * 3) % 200);
    a->SetAllMax(false);
  }
  return s;
}

struct TFade {
  int32_t Begin, End, Size;
};

}  // namespace

TEST(ReflectionSliderPath, RefreshAndRefadeMatchAFullBuild) {
  const TFade first{255, 0, 100}, second{140, 30, 65};
  for (TVXParallelMode mode : {vxpmSerial, vxpmParallel}) {
    TVXParallelModeScope scope(mode, 0);
    for (int32_t side = 1; side <= 4; ++side)
      for (bool alpha : {false, true}) {
        const std::string what = "side " + std::to_string(side) + (alpha ? " alpha" : "") + " mode " +
                                 std::to_string(int{mode});
        auto source = Source(37, 23, alpha);
        TVistrel built(nullptr), refreshed(nullptr), refaded(nullptr);
        BuildReflection(&built, source.get(), side, second.Begin, second.End, second.Size, 3, 0, 0, 0, false);
        for (TVistrel* v : {&refreshed, &refaded})
          BuildReflection(v, source.get(), side, first.Begin, first.End, first.Size, 3, 0, 0, 0, false);
        RefreshReflection(&refreshed, source.get(), side, second.Begin, second.End, second.Size, 0, 0, 0, false);
        ASSERT_TRUE(RefadeReflection(&refaded, source.get(), side, second.Begin, second.End, second.Size)) << what;
        TVXBitmap* want = built.GetLayer(1)->Bitmap;
        EXPECT_EQ(paralleltest::Difference(want, refreshed.GetLayer(1)->Bitmap), "") << what;
        EXPECT_EQ(paralleltest::Difference(want, refaded.GetLayer(1)->Bitmap), "") << what;
        EXPECT_FALSE(refaded.GetLayer(1)->Bitmap->GetAlphaChannel()->GetAllMax()) << what;
      }
  }
}

TEST(ReflectionSliderPath, ARefadeWithoutAReflectionDoesNothing) {
  auto source = Source(20, 10, false);
  TVistrel view(nullptr);
  view.AssignView(source.get());
  EXPECT_FALSE(RefadeReflection(&view, source.get(), 4, 255, 0, 100));
  EXPECT_EQ(view.GetLayerCount(), 1);
}

// With the wave on, a build and a refresh write layer 1 from the source in one pass:
// the same pixels and alpha as the reflection without the wave, waved afterwards.
TEST(ReflectionSliderPath, AWavedBuildAndRefreshMatchTheMirrorWavedAfterwards) {
  struct TWave {
    int32_t Amplitude, WaveLength, Phase;
  };
  for (TWave w : {TWave{4, 9, 2}, TWave{-7, 3, 300}, TWave{0, 9, 2}})
    for (int32_t side = 1; side <= 4; ++side)
      for (bool alpha : {false, true}) {
        const std::string what = "side " + std::to_string(side) + (alpha ? " alpha" : "") + " amplitude " +
                                 std::to_string(w.Amplitude);
        auto source = Source(37, 23, alpha);
        TVistrel want(nullptr), built(nullptr), refreshed(nullptr);
        BuildReflection(&want, source.get(), side, 140, 30, 65, 3, 0, 0, 0, false);
        want.SyncLayers();
        VXWave(want.GetLayer(1)->Bitmap, w.Amplitude, w.WaveLength, w.Phase, false, nullptr, nullptr);
        BuildReflection(&built, source.get(), side, 140, 30, 65, 3, w.Amplitude, w.WaveLength, w.Phase, true);
        BuildReflection(&refreshed, source.get(), side, 255, 0, 100, 3, 0, 0, 0, false);
        RefreshReflection(&refreshed, source.get(), side, 140, 30, 65, w.Amplitude, w.WaveLength, w.Phase, true);
        for (TVistrel* v : {&built, &refreshed}) {
          v->SyncLayers();
          EXPECT_EQ(paralleltest::Difference(want.GetLayer(1)->Bitmap, v->GetLayer(1)->Bitmap), "") << what;
        }
      }
}
