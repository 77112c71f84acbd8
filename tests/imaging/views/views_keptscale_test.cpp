// Layers that keep their resampled picture between paints: a view that keeps them
// shows the same pixels as one that resamples on every paint, after a change of
// one layer announced by UpdateLayer, a change of another announced by Update,
// and a repaint with nothing changed.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "views_testutil.h"

namespace {

constexpr int32_t VW = 160, VH = 130;

struct TTwin {
  TViewHost Host{VW, VH};
  TVistrelView* V() { return Host.View; }
  explicit TTwin(bool Keep) {
    TVistrelView* v = V();
    v->SetScrollBars(ssNone);
    v->SetBackgroundStyle(vxbsChessboard);
    v->SetZoomFilter(rfFastLinear);
    // A picture on a canvas whose lower part, under layer 1, is transparent, and a
    // layer 1 opaque along its top edge: layer 0 is cut along that edge.
    FillRandom(v->GetImageBitmap(), 301, 243, 1, true);
    for (int32_t y = 122; y < 243; ++y) std::memset(v->GetImageBitmap()->GetAlphaChannel()->Scanline(y), 0, 301);
    v->AddLayer();
    FillRandom(v->GetImageBitmap(), 301, 121, 2, true);
    std::memset(v->GetImageBitmap()->GetAlphaChannel()->Scanline(0), 255, 301);
    v->GetLayer(1)->PosY = 122;
    v->GetLayer(0)->KeepScaledRender = Keep;
    v->GetLayer(1)->KeepScaledRender = Keep;
    v->SetZoom(37);
    v->Update();
    Host.Pump();
  }
  std::vector<COLORREF> Shot() {
    Host.Pump();
    std::vector<COLORREF> s;
    for (int32_t y = 0; y < VH; ++y)
      for (int32_t x = 0; x < VW; ++x) s.push_back(GetWindowPixel(V()->GetHandle(), x, y));
    return s;
  }
};

void Scribble(TVXBitmap* B, uint32_t Seed) {
  std::mt19937 gen(Seed);
  for (int32_t y = 0; y < B->GetHeight(); y += 3)
    for (int32_t x = 0; x < B->GetWidth() * 3; ++x) B->Scanline(y)[x] = static_cast<uint8_t>(gen());
  TVXBitmap* a = B->GetAlphaChannel();
  for (int32_t y = 1; y < a->GetHeight(); y += 4)
    for (int32_t x = 0; x < a->GetWidth(); ++x) a->Scanline(y)[x] = static_cast<uint8_t>(gen());
}

}  // namespace

TEST(KeptScaledRender, ShowsWhatAFreshResamplingShows) {
  TTwin kept(true), fresh(false);
  ASSERT_EQ(kept.Shot(), fresh.Shot());
  // Layer 0 is drawn in two pieces, above and below the top edge of layer 1.
  ASSERT_EQ(kept.V()->GetLayer(0)->ScaledRenders.size(), 2u);
  for (const TVXResampledRender& k : kept.V()->GetLayer(0)->ScaledRenders) ASSERT_TRUE(k.Valid);
  EXPECT_TRUE(fresh.V()->GetLayer(0)->ScaledRenders.empty());

  // Layer 1 changes: only its own resampling is made again.
  for (TTwin* t : {&kept, &fresh}) Scribble(t->V()->GetLayer(1)->Bitmap, 7);
  TVXBitmap* keptLayer0 = kept.V()->GetLayer(0)->ScaledRenders[0].Bitmap.get();
  kept.V()->UpdateLayer(1);
  fresh.V()->Update();
  EXPECT_EQ(kept.Shot(), fresh.Shot());
  EXPECT_EQ(kept.V()->GetLayer(0)->ScaledRenders[0].Bitmap.get(), keptLayer0);

  // Layer 0 changes: Update drops every kept resampling.
  for (TTwin* t : {&kept, &fresh}) Scribble(t->V()->GetLayer(0)->Bitmap, 9);
  kept.V()->Update();
  fresh.V()->Update();
  EXPECT_EQ(kept.Shot(), fresh.Shot());

  // A repaint with nothing changed, and a new zoom.
  for (TTwin* t : {&kept, &fresh}) t->V()->Invalidate();
  EXPECT_EQ(kept.Shot(), fresh.Shot());
  for (TTwin* t : {&kept, &fresh}) t->V()->SetZoom(23);
  EXPECT_EQ(kept.Shot(), fresh.Shot());
}
