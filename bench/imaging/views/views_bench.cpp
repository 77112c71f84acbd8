// Benchmarks of the views and the reflection: building and refreshing the
// reflection of a 6000 x 4000 picture (the refresh is the slider path), merging
// its two layers, and a full repaint of a 1920 x 1080 view showing it.
#include <benchmark/benchmark.h>

#include <memory>

#include "UnitTarnwick.h"
#include "benchpicture.h"
#include "forms.h"
#include "uibackend.h"
#include "vistrel.h"

namespace {

constexpr int kW = 6000, kH = 4000;

TVistrel* Picture() {
  static std::unique_ptr<TVistrel> src = [] {
    auto v = std::make_unique<TVistrel>(nullptr);
    BenchGradient(v->GetImageBitmap(), kW, kH);
    return v;
  }();
  return src.get();
}

void BM_BuildReflection(benchmark::State& state) {
  TVistrel view(nullptr);
  for (auto _ : state) {
    BuildReflection(&view, Picture(), 4, 230, 0, 60, 10, 0, 0, 0, false);
    benchmark::DoNotOptimize(view.GetImageBitmap());
  }
}
BENCHMARK(BM_BuildReflection)->Unit(benchmark::kMillisecond);

void BM_RefreshReflection(benchmark::State& state) {
  TVistrel view(nullptr);
  BuildReflection(&view, Picture(), 4, 230, 0, 60, 10, 0, 0, 0, false);
  int k = 0;
  for (auto _ : state) {
    RefreshReflection(&view, Picture(), 4, 230 - (k++ & 63), 0, 60, 0, 0, 0, false);
    benchmark::DoNotOptimize(view.GetImageBitmap());
  }
}
BENCHMARK(BM_RefreshReflection)->Unit(benchmark::kMillisecond);

void BM_FadeReflection(benchmark::State& state) {
  TVistrel view(nullptr);
  BuildReflection(&view, Picture(), 1, 255, 0, 100, 0, 0, 0, 0, false);
  for (auto _ : state) FadeReflection(&view, 250, 10, 1, 80);
}
BENCHMARK(BM_FadeReflection)->Unit(benchmark::kMillisecond);

void BM_MergeLayers(benchmark::State& state) {
  TVistrel view(nullptr);
  BuildReflection(&view, Picture(), 4, 230, 0, 60, 10, 0, 0, 0, false);
  TVXBitmap dest;
  for (auto _ : state) {
    VXMergeLayers(view.GetLayer(0), view.GetLayer(1), nullptr, &dest, rfNone, clWhite, false);
    benchmark::DoNotOptimize(dest.Scanline(0));
  }
}
BENCHMARK(BM_MergeLayers)->Unit(benchmark::kMillisecond);

// Rebuilding the whole back buffer of a 1920 x 1080 view (chessboard and two
// layers, the reflection fitted into the view) and copying it to the window.
void BM_ViewRepaint1920x1080(benchmark::State& state) {
  if (!HeadlessBackend()) SetUIBackend(std::make_unique<THeadlessBackend>());
  auto form = std::make_unique<TForm>(nullptr);
  form->SetBounds(0, 0, 1960, 1140);
  form->Show();
  auto* view = new TVistrel(form.get());
  view->SetBorderStyle(bsNone);
  view->SetParent(form.get());
  view->SetBounds(0, 0, 1920, 1080);
  view->SetBackgroundStyle(vxbsChessboard);
  BuildReflection(view, Picture(), 4, 230, 0, 60, 10, 0, 0, 0, false);
  view->Fit();
  Application->ProcessMessages();
  const TRect all{0, 0, view->GetViewWidth(), view->GetViewHeight()};
  for (auto _ : state) {
    view->InvalidateRectDirty(all);
    view->PaintToCanvas(all);
  }
  form.reset();
}
BENCHMARK(BM_ViewRepaint1920x1080)->Unit(benchmark::kMillisecond);

}  // namespace
