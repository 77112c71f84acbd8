// The reflection routines: canvas, placement and mirror of every side, the fade
// ramp and size cut, refreshing only the reflection layer, and the alpha table.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "UnitTarnwick.h"
#include "vistrel.h"
#include "vxprocfx.h"

namespace {

// Noise from a fixed seed, so two sources of the same size hold identical pixels and a mirrored or
// shifted row is very unlikely to match by chance. W * 3 covers the pixel bytes of a 24-bit row
// and leaves any alignment bytes after them alone.
std::unique_ptr<TVistrel> MakeSource(int32_t W, int32_t H) {
  auto s = std::make_unique<TVistrel>(nullptr);
  TVXBitmap* b = s->GetImageBitmap();
  b->Allocate(W, H, vx24RGB);
  std::mt19937 gen(5);
  for (int32_t y = 0; y < H; ++y) {
    uint8_t* r = b->Scanline(y);
    for (int32_t x = 0; x < W * 3; ++x) r[x] = static_cast<uint8_t>(gen());
  }
  return s;
}

// Reads the reflection's alpha along one line of layer 1, which must exist. With Column set, Index
// is an x and the walk goes down the rows; otherwise Index is a y. The values are copied out, so a
// line taken before a refresh can still be compared after it.
std::vector<uint8_t> AlphaLine(TVistrelView* V, bool Column, int32_t Index) {
  TVXBitmap* a = V->GetLayer(1)->Bitmap->GetAlphaChannel();
  std::vector<uint8_t> out;
  const int32_t n = Column ? a->GetHeight() : a->GetWidth();
  for (int32_t k = 0; k < n; ++k) out.push_back(Column ? a->GetPixel8(Index, k) : a->GetPixel8(k, Index));
  return out;
}

// The fade of a fully opaque picture changes only with the distance from it, so a line parallel to
// the facing edge has one value: a column for sides 1 and 3, a row for 2 and 4. An uneven line is
// reported, but the first value is still returned.
uint8_t LineAlpha(TVistrelView* V, bool Column, int32_t Index) {
  const auto line = AlphaLine(V, Column, Index);
  for (uint8_t v : line) EXPECT_EQ(v, line[0]);
  return line[0];
}

}  // namespace

TEST(TransparencyToAlpha, RoundsHalvesToEven) {
  // The odd tens fall on exact halves: 10 gives 229.5 and goes up to the even 230, 30 gives 178.5
  // and goes down to the even 178. Rounding halves up would break the rows for 30 and 70.
  const std::pair<int, int> table[] = {{0, 255}, {10, 230}, {30, 178}, {50, 128}, {70, 76}, {90, 26}, {100, 0}};
  for (auto [percent, alpha] : table) EXPECT_EQ(TransparencyToAlpha(percent), alpha) << percent;
  // Percentages outside 0 to 100 are clamped to the nearer end.
  EXPECT_EQ(TransparencyToAlpha(-20), 255);
  EXPECT_EQ(TransparencyToAlpha(120), 0);
}

TEST(BuildReflection, EverySideWithAndWithoutSpacing) {
  const int32_t W = 40, H = 30;
  auto source = MakeSource(W, H);
  for (int32_t S : {0, 20}) {
    for (int32_t side = 1; side <= 4; ++side) {
      SCOPED_TRACE(testing::Message() << "side " << side << " spacing " << S);
      TVistrel view(nullptr);
      BuildReflection(&view, source.get(), side, 255, 0, 100, S, 0, 0, 0, false);
      ASSERT_EQ(view.GetLayerCount(), 2);
      EXPECT_EQ(view.GetCurrentLayerIndex(), 1);
      TVXBitmap* canvas = view.GetLayer(0)->Bitmap;
      const bool horizontal = side == 1 || side == 3;
      // The canvas doubles only along the axis of the reflection. With a spacing of 20, sides 1
      // and 3 make it 100 x 30, sides 2 and 4 make it 40 x 80.
      EXPECT_EQ(canvas->GetWidth(), horizontal ? 2 * W + S : W);
      EXPECT_EQ(canvas->GetHeight(), horizontal ? H : 2 * H + S);
      // The picture lies right/bottom-aligned for sides 1 and 2, at 0, 0 otherwise.
      const int32_t px = side == 1 ? W + S : 0, py = side == 2 ? H + S : 0;
      TVXBitmap* src = source->GetImageBitmap();
      EXPECT_EQ(canvas->GetPixel24(px, py), src->GetPixel24(0, 0));
      EXPECT_EQ(canvas->GetAlpha(px, py), 255);
      // A corner of the canvas on the reflection's side, such as x = 99 for side 3 with a spacing
      // of 20. It must stay transparent, because the mirrored pixels belong to layer 1 and not to
      // the canvas.
      const int32_t ax = side == 1 ? 0 : (side == 3 ? 2 * W + S - 1 : 0);
      const int32_t ay = side == 2 ? 0 : (side == 4 ? 2 * H + S - 1 : 0);
      EXPECT_EQ(canvas->GetAlpha(ax, ay), 0);
      TVXLayer* l = view.GetLayer(1);
      EXPECT_EQ(l->PosX, side == 3 ? W + S : 0);
      EXPECT_EQ(l->PosY, side == 4 ? H + S : 0);
      EXPECT_EQ(l->GetWidth(), W);
      EXPECT_EQ(l->GetHeight(), H);
      EXPECT_TRUE(l->Locked);
      // Mirrored across the axis that faces the picture.
      EXPECT_EQ(l->Bitmap->GetPixel24(0, 0), horizontal ? src->GetPixel24(W - 1, 0) : src->GetPixel24(0, H - 1));
      // A point off both edges shows that one coordinate is reversed and the other kept: (3, 4)
      // comes from (36, 4) for sides 1 and 3, from (3, 25) for 2 and 4.
      EXPECT_EQ(l->Bitmap->GetPixel24(3, 4),
                horizontal ? src->GetPixel24(W - 4, 4) : src->GetPixel24(3, H - 5));
    }
  }
}

TEST(BuildReflection, ASecondBuildReusesTheLayerAndANegativeSpacingNeverFails) {
  auto source = MakeSource(40, 30);
  TVistrel view(nullptr);
  BuildReflection(&view, source.get(), 4, 255, 0, 100, 0, 0, 0, 0, false);
  TVXLayer* l = view.GetLayer(1);
  BuildReflection(&view, source.get(), 3, 255, 0, 100, 5, 0, 0, 0, false);
  ASSERT_EQ(view.GetLayerCount(), 2);
  // The same layer object must survive a change of side, with its position reset: x is now 40 + 5
  // and y returns to 0.
  EXPECT_EQ(view.GetLayer(1), l);
  EXPECT_EQ(l->PosX, 45);
  EXPECT_EQ(l->PosY, 0);
  EXPECT_EQ(l->Bitmap->GetPixel24(0, 0), source->GetImageBitmap()->GetPixel24(39, 0));
  // The plain sum 2 * 40 + s gives 40, -5 and -420 here. The canvas never gets narrower than the
  // picture, so all three end at 40 x 30.
  for (int32_t s : {-40, -85, -500}) {
    BuildReflection(&view, source.get(), 1, 255, 0, 100, s, 0, 0, 0, false);
    EXPECT_EQ(view.GetLayer(0)->Bitmap->GetWidth(), 40) << s;
    EXPECT_EQ(view.GetLayer(0)->Bitmap->GetHeight(), 30) << s;
  }
  // No side: only the picture, layer 0 current.
  BuildReflection(&view, source.get(), 0, 255, 0, 100, 0, 0, 0, 0, false);
  EXPECT_EQ(view.GetCurrentLayerIndex(), 0);
}

TEST(FadeReflection, HalfTheLengthPerSide) {
  auto source = MakeSource(100, 100);
  // The ramp per side: lines from the picture outwards get 255, 250, 245, ...
  for (int32_t side = 1; side <= 4; ++side) {
    SCOPED_TRACE(side);
    TVistrel view(nullptr);
    // A size of 50 fades over 50 of the 100 lines, 5.1 per line: 255, 249.9, 244.8 and so on,
    // rounded. The 50th line still has 5 and the next has 0.
    BuildReflection(&view, source.get(), side, 255, 0, 50, 0, 0, 0, 0, false);
    const bool col = side == 1 || side == 3;
    auto line = [&](int32_t k) { return LineAlpha(&view, col, k); };
    if (side <= 2) {
      EXPECT_EQ(line(99), 255);
      EXPECT_EQ(line(98), 250);
      EXPECT_EQ(line(97), 245);
      EXPECT_EQ(line(50), 5);
      for (int32_t k = 0; k <= 49; ++k) EXPECT_EQ(line(k), 0) << k;
    } else {
      EXPECT_EQ(line(0), 255);
      EXPECT_EQ(line(1), 250);
      EXPECT_EQ(line(2), 245);
      EXPECT_EQ(line(49), 5);
      EXPECT_EQ(line(50), 0);
      for (int32_t k = 51; k <= 99; ++k) EXPECT_EQ(line(k), 0) << k;
    }
  }
}

TEST(FadeReflection, SizeZeroAndAFlatRamp) {
  auto source = MakeSource(20, 10);
  for (int32_t side = 1; side <= 4; ++side) {
    TVistrel view(nullptr);
    BuildReflection(&view, source.get(), side, 200, 0, 0, 0, 0, 0, 0, false);
    const bool col = side == 1 || side == 3;
    const int32_t n = col ? 20 : 10;
    for (int32_t k = 0; k < n; ++k) {
      // With no length to fade over, sides 3 and 4 keep the begin value on the line next to the
      // picture, while sides 1 and 2 are transparent throughout.
      const uint8_t expected = (side >= 3 && k == 0) ? 200 : 0;
      EXPECT_EQ(LineAlpha(&view, col, k), expected) << side << " " << k;
    }
    // Equal ends make a ramp without slope. The view is reused, so the zeros left by the build
    // above must all be overwritten.
    BuildReflection(&view, source.get(), side, 120, 120, 100, 0, 0, 0, 0, false);
    for (int32_t k = 0; k < n; ++k) EXPECT_EQ(LineAlpha(&view, col, k), 120) << side << " " << k;
  }
}

TEST(FadeReflection, PartlyTransparentPixelsLoseTheRest) {
  auto source = MakeSource(10, 10);
  source->GetImageBitmap()->SetAlpha(4, 4, 100);
  TVistrel view(nullptr);
  BuildReflection(&view, source.get(), 4, 200, 200, 100, 0, 0, 0, 0, false);
  TVXBitmap* a = view.GetLayer(1)->Bitmap->GetAlphaChannel();
  // The opacity the source pixel lacks is subtracted, not multiplied in: 200 - (255 - 100) = 45,
  // where a product would give about 78.
  EXPECT_EQ(a->GetPixel8(4, 5), 45);  // row 4 of the source is row 5 of its mirror
  EXPECT_EQ(a->GetPixel8(3, 5), 200);
  // A fade of 155 equals what the pixel lacks, so the result lands exactly on 0.
  BuildReflection(&view, source.get(), 4, 155, 155, 100, 0, 0, 0, 0, false);
  EXPECT_EQ(view.GetLayer(1)->Bitmap->GetAlphaChannel()->GetPixel8(4, 5), 0);
}

TEST(RefreshReflection, TouchesOnlyTheReflectionLayer) {
  auto source = MakeSource(60, 40);
  TVistrel view(nullptr);
  BuildReflection(&view, source.get(), 4, 255, 0, 100, 10, 0, 0, 0, false);
  TVXBitmap canvasBefore;
  canvasBefore.Assign(view.GetLayer(0)->Bitmap);
  TVXLayer* l = view.GetLayer(1);
  const auto before = AlphaLine(&view, false, 5);
  // The refresh takes no spacing; the layer must keep the place the build gave it, y = 40 + 10.
  // Row 5 goes from about 223, on a ramp over 40 rows, to about 96, on one from 128 over 20.
  RefreshReflection(&view, source.get(), 4, 128, 0, 50, 0, 0, 0, false);
  EXPECT_TRUE(VXSameBitmaps(&canvasBefore, view.GetLayer(0)->Bitmap));
  EXPECT_EQ(l->PosX, 0);
  EXPECT_EQ(l->PosY, 50);
  EXPECT_EQ(l->Width, 60);
  EXPECT_EQ(l->Height, 40);
  EXPECT_NE(AlphaLine(&view, false, 5), before);
  EXPECT_EQ(LineAlpha(&view, false, 0), 128);
  EXPECT_EQ(view.GetCurrentLayerIndex(), 1);
}

TEST(RefreshReflection, AViewWithOneLayerIsLeftAlone) {
  auto source = MakeSource(30, 20);
  TVistrel view(nullptr);
  view.AssignView(source.get());
  TVXBitmap before;
  before.Assign(view.GetImageBitmap());
  // Without a layer 1 there is nothing to refresh or fade. Both calls must return without adding a
  // layer or changing the picture in layer 0.
  RefreshReflection(&view, source.get(), 1, 255, 0, 50, 0, 0, 0, false);
  FadeReflection(&view, 255, 0, 1, 50);
  EXPECT_EQ(view.GetLayerCount(), 1);
  EXPECT_TRUE(VXSameBitmaps(&before, view.GetImageBitmap()));
}

TEST(RefreshReflection, LeavesTheUndoSettingAndSavesNoEntries) {
  auto source = MakeSource(30, 20);
  TVistrel view(nullptr);
  view.GetProc()->SetAutoUndo(true);
  BuildReflection(&view, source.get(), 2, 255, 0, 100, 0, 0, 0, 0, false);
  RefreshReflection(&view, source.get(), 2, 200, 0, 100, 3, 10, 0, true);
  // The two checks belong together: undo left switched off would pass the second alone, and
  // entries recorded with undo on would pass the first.
  EXPECT_TRUE(view.GetProc()->GetAutoUndo());
  EXPECT_FALSE(view.GetProc()->CanUndo());
}
