// A view's first image lives in a framework bitmap; pictures of formats that such a
// bitmap cannot hold are kept in memory beside it. They must survive the view's
// layer bookkeeping, and neither the memory nor the framework bitmap may leak.
#include <gtest/gtest.h>

#include <random>

#include "vistrelview.h"

namespace {

std::unique_ptr<TVXBitmap> Picture(TVXPixelFormat Format, uint32_t Seed) {
  auto b = std::make_unique<TVXBitmap>(5, 3, vx24RGB);
  std::mt19937 gen(Seed);
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 15; ++x) b->Scanline(y)[x] = static_cast<uint8_t>(gen());
  b->ConvertToPixelFormat(Format);
  return b;
}

std::vector<uint8_t> Rows(TVXBitmap* B) {
  std::vector<uint8_t> out;
  for (int32_t y = 0; y < B->GetHeight(); ++y)
    out.insert(out.end(), B->Scanline(y), B->Scanline(y) + (B->GetWidth() * B->GetBitCount() + 7) / 8);
  return out;
}

const TVXPixelFormat kFormats[] = {vx1g, vx8p, vx8g, vx24RGB, vx32f, vxCMYK, vxRGB48, vxCIELab, vx32RGB};

}  // namespace

TEST(VistrelViewLegacyImage, EveryFormatSurvivesLayerSwitchesAndRepeatedAssigns) {
  for (TVXPixelFormat f : kFormats) {
    SCOPED_TRACE(testing::Message() << "format " << int(f));
    auto pic = Picture(f, 3);
    TVistrelView view(nullptr);
    view.GetImageBitmap()->Assign(pic.get());
    view.GetImageBitmap()->Assign(pic.get());
    view.AddLayer();
    view.SetCurrentLayer(0);
    view.SyncLayers();
    TVXBitmap* b = view.GetImageBitmap();
    ASSERT_EQ(b->GetWidth(), 5);
    ASSERT_EQ(b->GetHeight(), 3);
    ASSERT_EQ(b->GetPixelFormat(), f);
    EXPECT_EQ(Rows(b), Rows(pic.get()));
    // Back to a format the framework bitmap holds, then away again.
    b->Allocate(4, 4, vx24RGB);
    b->Assign(pic.get());
    view.SyncLayers();
    EXPECT_EQ(view.GetImageBitmap()->GetPixelFormat(), f);
  }
}

TEST(VistrelViewLegacyImage, ConvertingTheViewsImageToAnyFormatKeepsItAndLeaksNothing) {
  for (TVXPixelFormat f : kFormats) {
    SCOPED_TRACE(testing::Message() << "format " << int(f));
    TVistrelView view(nullptr);
    auto pic = Picture(vx24RGB, 4);
    view.GetImageBitmap()->Assign(pic.get());
    view.GetImageBitmap()->ConvertToPixelFormat(f);
    view.GetImageBitmap()->SetWidth(7);
    view.SyncLayers();
    EXPECT_EQ(view.GetImageBitmap()->GetWidth(), 7);
    EXPECT_EQ(view.GetImageBitmap()->GetPixelFormat(), f);
    view.GetImageBitmap()->ConvertToPixelFormat(vx24RGB);
    view.SyncLayers();
    EXPECT_EQ(view.GetImageBitmap()->GetWidth(), 7);
  }
}
