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

// Undo and redo of a chain of operations that change the rows and the size, on the
// view's image in each format a framework bitmap holds (16-bit grey kept beside it)
// and in memory of the view's own: every step goes back, UndoAt reaches any step,
// and the redo list brings each state again.
TEST(VistrelViewLegacyImage, UndoChainInEveryFormat) {
  // A digest of the picture: size, format and bytes.
  const auto state = [](TVXBitmap* B) {
    std::vector<uint8_t> s = Rows(B);
    s.push_back(static_cast<uint8_t>(B->GetPixelFormat()));
    for (int32_t v : {B->GetWidth(), B->GetHeight()})
      for (int i = 0; i < 4; ++i) s.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return s;
  };
  int chains = 0;
  for (const bool legacy : {true, false})
    for (const TVXPixelFormat f : {vx16g, vx8g, vx1g, vx24RGB, vx32RGB}) {
      SCOPED_TRACE(testing::Message() << "format " << int(f) << (legacy ? ", framework bitmap" : ", own memory"));
      TVistrelView view(nullptr);
      if (!legacy) view.SetLegacyBitmap(false);
      auto pic = std::make_unique<TVXBitmap>(48, 32, vx24RGB);
      for (int32_t y = 0; y < 32; ++y)
        for (int32_t x = 0; x < 48 * 3; ++x) pic->Scanline(y)[x] = static_cast<uint8_t>(x * 7 + y * 13 + x * y);
      // Converted where it lies, as the program converts the picture shown.
      view.GetImageBitmap()->Assign(pic.get());
      view.GetImageBitmap()->SetPixelFormat(f);
      view.Update();
      TVistrelProc* p = view.GetProc();
      ASSERT_NE(p, nullptr);
      p->SetAutoUndo(true);
      p->SetUndoLimit(10);
      ASSERT_EQ(view.GetImageBitmap()->GetPixelFormat(), f);
      std::vector<uint8_t> states[4];
      states[0] = state(view.GetImageBitmap());
      p->Flip(1);
      states[1] = state(view.GetImageBitmap());
      ASSERT_TRUE(p->Rotate(90, false, 0, 0));
      states[2] = state(view.GetImageBitmap());
      ASSERT_TRUE(p->ImageResize(60, 40, 1, 1, 255));
      states[3] = state(view.GetImageBitmap());
      ASSERT_EQ(view.GetImageBitmap()->GetPixelFormat(), f);
      ASSERT_EQ(p->UndoCount(), 3);
      for (int i = 1; i < 4; ++i) ASSERT_NE(states[i], states[i - 1]) << "step " << i << " changed nothing";
      for (int32_t i = 0; i < 3; ++i) {
        p->UndoAt(i, true);
        EXPECT_TRUE(state(view.GetImageBitmap()) == states[2 - i]) << "undo at " << i;
        EXPECT_EQ(p->RedoCount(), i + 1);
      }
      for (int32_t j = 0; j < 3; ++j) {
        p->RedoAt(j);
        EXPECT_TRUE(state(view.GetImageBitmap()) == states[j + 1]) << "redo at " << j;
      }
      ++chains;
    }
  EXPECT_EQ(chains, 10);
}
