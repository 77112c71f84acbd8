// Rebuilding the reflection in the memory of the last build: a display whose
// layers live in memory of their own (as the main window's does) writes each new
// canvas and mirrored copy into the buffers it already has. Whatever the last build
// left there (another side, spacing, picture size, background or alpha) must not
// show: every build equals one made on a fresh view, whose layers are made anew.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "UnitTarnwick.h"
#include "imaging/core/parallel_compare.h"
#include "vistrel.h"
#include "vxparallel.h"

namespace {

std::unique_ptr<TVistrel> Picture(int32_t W, int32_t H, bool Alpha, TColor Background, uint32_t Seed) {
  auto s = std::make_unique<TVistrel>(nullptr);
  s->SetBackground(Background);
  TVXBitmap* b = s->GetImageBitmap();
  b->Allocate(W, H, vx24RGB);
  std::mt19937 gen(Seed);
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W * 3; ++x) b->Scanline(y)[x] = static_cast<uint8_t>(gen());
  if (Alpha) {
    TVXBitmap* a = b->GetAlphaChannel();
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x) a->Scanline(y)[x] = static_cast<uint8_t>(gen() % 3 == 0 ? 0 : gen());
    a->SetAllMax(false);
  }
  return s;
}

struct TStep {
  int32_t W, H;
  bool Alpha;
  TColor Background;
  int32_t Side, Spacing;
  bool Wave;
};

// Layer by layer: size, pixels, alpha channel and placement.
std::string LayersDiffer(TVistrelView* Got, TVistrelView* Want) {
  if (Got->GetLayerCount() != Want->GetLayerCount()) return "layer count";
  for (int32_t i = 0; i < Got->GetLayerCount(); ++i) {
    TVXLayer *g = Got->GetLayer(i), *w = Want->GetLayer(i);
    const std::string d = paralleltest::Difference(g->Bitmap, w->Bitmap);
    if (!d.empty()) return "layer " + std::to_string(i) + ": " + d;
    if (g->Bitmap->HasAlphaChannel() &&
        g->Bitmap->GetAlphaChannel()->GetAllMax() != w->Bitmap->GetAlphaChannel()->GetAllMax())
      return "layer " + std::to_string(i) + ": alpha AllMax";
    if (g->PosX != w->PosX || g->PosY != w->PosY || g->GetWidth() != w->GetWidth() || g->GetHeight() != w->GetHeight())
      return "layer " + std::to_string(i) + ": place";
  }
  if (Got->GetCurrentLayerIndex() != Want->GetCurrentLayerIndex()) return "current layer";
  if (Got->GetBackground() != Want->GetBackground()) return "background";
  return "";
}

}  // namespace

TEST(ReflectionRebuild, EachBuildInTheLastBuildsMemoryEqualsAFreshOne) {
  // From step to step the canvas turns, grows and shrinks by a pixel, the picture
  // changes size, gains and loses its alpha channel and its background colour,
  // and the wave takes the general way in between.
  const TStep steps[] = {
      {40, 30, false, clWhite, 1, 0, false},   {40, 30, false, clWhite, 2, 0, false},
      {40, 30, false, clWhite, 2, 1, false},   {40, 30, false, clWhite, 2, 0, false},
      {40, 30, false, clWhite, 3, 7, false},   {40, 30, true, 0x3366CC, 4, 5, false},
      {40, 30, true, 0x3366CC, 1, -12, false}, {40, 30, false, clBlack, 1, -12, false},
      {40, 30, false, clBlack, 3, -40, false}, {40, 30, true, clBlack, 3, -40, false},
      {40, 30, true, clBlack, 4, -500, false}, {23, 17, false, 0x00FF00, 4, 3, false},
      {23, 17, false, 0x00FF00, 1, 3, true},   {23, 17, true, 0x00FF00, 2, 0, false},
      {41, 31, false, clWhite, 2, 2, false},   {41, 31, false, clWhite, 0, 2, false},
      {41, 31, false, clWhite, 3, 2, false},
  };
  for (TVXParallelMode mode : {vxpmSerial, vxpmParallel}) {
    TVXParallelModeScope scope(mode, 0);
    TVistrel reused(nullptr);
    reused.SetLegacyBitmap(false);
    uint32_t seed = 1;
    for (const TStep& s : steps) {
      SCOPED_TRACE(testing::Message() << "mode " << int{mode} << " picture " << s.W << "x" << s.H
                                      << (s.Alpha ? " alpha" : "") << " side " << s.Side << " spacing "
                                      << s.Spacing << (s.Wave ? " wave" : ""));
      auto source = Picture(s.W, s.H, s.Alpha, s.Background, seed++);
      BuildReflection(&reused, source.get(), s.Side, 230, 20, 80, s.Spacing, 4, 9, 2, s.Wave);
      // The reference goes the general way: a new view whose layer 0 is a framework
      // bitmap, copied and enlarged step by step.
      TVistrel fresh(nullptr);
      BuildReflection(&fresh, source.get(), s.Side, 230, 20, 80, s.Spacing, 4, 9, 2, s.Wave);
      if (s.Side == 0) {
        // No reflection: only the picture in layer 0, which is current.
        EXPECT_EQ(paralleltest::Difference(reused.GetLayer(0)->Bitmap, fresh.GetLayer(0)->Bitmap), "");
        EXPECT_EQ(reused.GetCurrentLayerIndex(), 0);
      } else {
        EXPECT_EQ(LayersDiffer(&reused, &fresh), "");
      }
    }
  }
}

TEST(ReflectionRebuild, ATurnOrASpacingStepKeepsTheCanvasMemory) {
  // Large enough that a row's alignment is small against the room a block is made with.
  auto source = Picture(400, 300, false, clWhite, 9);
  TVistrel view(nullptr);
  view.SetLegacyBitmap(false);
  BuildReflection(&view, source.get(), 1, 255, 0, 100, 0, 0, 0, 0, false);
  TVXBitmap* canvas = view.GetLayer(0)->Bitmap;
  const uint8_t* pixels = canvas->GetMemoryBlock();
  const uint8_t* alpha = canvas->GetAlphaChannel()->GetMemoryBlock();
  const uint8_t* mirrored = view.GetLayer(1)->Bitmap->GetMemoryBlock();
  ASSERT_NE(pixels, nullptr);
  // Left to top (the same bytes), a pixel more and less of spacing.
  const std::pair<int32_t, int32_t> next[] = {{2, 0}, {2, 1}, {2, 0}, {1, 1}, {3, 0}};
  for (auto [side, spacing] : next) {
    BuildReflection(&view, source.get(), side, 255, 0, 100, spacing, 0, 0, 0, false);
    EXPECT_EQ(view.GetLayer(0)->Bitmap, canvas) << side << " " << spacing;
    EXPECT_EQ(canvas->GetMemoryBlock(), pixels) << side << " " << spacing;
    EXPECT_EQ(canvas->GetAlphaChannel()->GetMemoryBlock(), alpha) << side << " " << spacing;
    EXPECT_EQ(view.GetLayer(1)->Bitmap->GetMemoryBlock(), mirrored) << side << " " << spacing;
  }
}
