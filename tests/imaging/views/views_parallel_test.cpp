// Layer merging gives the same bytes on one core and in row bands: placements
// that leave uncovered rows and columns, every blend mode, a mask, a 1-bit
// layer, layers shown at another size, with and without alpha.
#include <gtest/gtest.h>

#include <string>

#include "imaging/core/parallel_compare.h"
#include "views_testutil.h"
#include "vxblend.h"

namespace {

std::unique_ptr<TVXLayer> Layer(int32_t W, int32_t H, uint32_t Seed, bool Alpha, int32_t X, int32_t Y) {
  auto l = std::make_unique<TVXLayer>(nullptr, false, nullptr);
  FillRandom(l->Bitmap, W, H, Seed, Alpha);
  l->PosX = X;
  l->PosY = Y;
  return l;
}

// Merges the layers into a copy of Start under both paths and compares.
void ExpectSameMerge(TVXLayer* Bottom, TVXLayer* Top, TVXLayer* Mask, bool Crop, const std::string& What) {
  TVXBitmap start(1, 1, vx24RGB);
  paralleltest::ExpectSameOnBothPaths(
      &start, [&](TVXBitmap* D) { VXMergeLayers(Bottom, Top, Mask, D, rfNone, 0x204060, Crop); }, What);
}

}  // namespace

TEST(ParallelMerge, EveryBlendModeAndPlacement) {
  struct TPlace {
    int32_t W, H, X, Y, BottomX;
    bool Alpha, Crop;
  };
  const TPlace places[] = {{31, 17, 5, 9, 0, true, false},  {1, 40, -3, 2, 4, false, false},
                           {45, 1, 10, -2, 0, true, true},  {53, 37, 0, 0, 0, true, false}};
  for (const TPlace& p : places)
    for (uint8_t op = 0; op < VXBlendModeCount; ++op) {
      auto bottom = Layer(41, 29, 1, p.Alpha, p.BottomX, 0);
      auto top = Layer(p.W, p.H, 2, p.Alpha, p.X, p.Y);
      top->Operation = op;
      top->Transparency = 200;
      ExpectSameMerge(bottom.get(), top.get(), nullptr, p.Crop,
                      "place " + std::to_string(p.W) + "x" + std::to_string(p.H) + " mode " + std::to_string(op));
    }
}

TEST(ParallelMerge, MaskOneBitLayerAndDisplaySize) {
  auto bottom = Layer(41, 29, 3, true, 0, 0);
  auto top = Layer(23, 19, 4, true, 7, 5);
  top->Width = 47;  // shown larger than its bitmap
  top->Height = 13;
  auto mask = Layer(30, 20, 5, false, 3, 4);
  ExpectSameMerge(bottom.get(), top.get(), mask.get(), false, "mask and display size");

  auto oneBit = Layer(37, 21, 6, false, 2, 3);
  oneBit->Bitmap->SetPixelFormat(vx1g);
  ExpectSameMerge(bottom.get(), oneBit.get(), nullptr, false, "1-bit top");
  ExpectSameMerge(oneBit.get(), top.get(), nullptr, true, "1-bit bottom");
}
