// Benchmarks of a view that keeps its picture in a framework bitmap (a view's
// default) on a 4000 x 3000 picture: a PNG and a JPEG load into it, resampling to
// 5000 x 3750 and an antialiased rotation by 30 degrees, each taken over by the
// view's framework bitmap. The view keeps no undo steps, so that only the work and
// its take-over are timed.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "benchpicture.h"
#include "vistrelio.h"
#include "vistrelview.h"

namespace {

constexpr int kW = 4000, kH = 3000;

struct TViewBenchSetup {
  TViewBenchSetup() {
    VXIOInitialize();
    TVistrelIO io(nullptr);
    io.AttachToBitmap(BenchPhoto(kW, kH));
    for (const char* ext : {".png", ".jpg"}) io.SaveToFile(Path(ext));
  }
  ~TViewBenchSetup() {
    for (const char* ext : {".png", ".jpg"}) std::remove(Path(ext).c_str());
  }
  static std::string Path(const char* Ext) {
    return "/tmp/tarnwick-view-bench-" + std::to_string(getpid()) + Ext;
  }
};

TViewBenchSetup& Setup() {
  static TViewBenchSetup s;
  return s;
}

// A view in its default storage showing the picture.
std::unique_ptr<TVistrelView> ShowingPicture() {
  auto view = std::make_unique<TVistrelView>(nullptr);
  view->GetProc()->SetUndoLimit(0);
  view->GetImageBitmap()->Assign(BenchPhoto(kW, kH));
  return view;
}

void BM_DefaultViewLoad(benchmark::State& state, const char* Ext) {
  Setup();
  auto view = ShowingPicture();
  auto* io = dynamic_cast<TVistrelIO*>(view->GetIO());
  for (auto _ : state) {
    io->LoadFromFile(TViewBenchSetup::Path(Ext));
    if (io->GetAborting()) state.SkipWithError("load refused");
  }
  state.SetItemsProcessed(state.iterations() * int64_t{kW} * kH);
}
BENCHMARK_CAPTURE(BM_DefaultViewLoad, png, ".png")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_DefaultViewLoad, jpeg, ".jpg")->Unit(benchmark::kMillisecond)->UseRealTime();

// Mode 0 resamples (triangle filter), 1 rotates.
void BM_DefaultViewOperation(benchmark::State& state) {
  Setup();
  for (auto _ : state) {
    state.PauseTiming();
    auto view = ShowingPicture();
    state.ResumeTiming();
    const bool ok = state.range(0) == 0 ? view->GetProc()->Resample(5000, 3750, rfTriangle)
                                        : view->GetProc()->Rotate(30, true, 0, 0xFFFFFF);
    if (!ok) state.SkipWithError("operation refused");
    state.PauseTiming();
    view.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * int64_t{kW} * kH);
}
BENCHMARK(BM_DefaultViewOperation)->ArgName("resample0_rotate1")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
