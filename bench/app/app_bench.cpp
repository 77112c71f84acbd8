// Benchmarks of the program as a person uses it, on the headless backend with a
// 6000 x 4000 JPEG: from choosing the file in the open dialog to the reflection
// shown (load, build, fit, first paint), one tick of a slider (refresh of the
// reflection and repaint of the fitted view), and the peak resident memory with the
// picture open and reflected below (counter "peak_rss_MB"). TARNWICK_BENCH_PICTURE
// names another JPEG to open (a photograph).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <memory>

#include "QnTrkBar.h"
#include "benchapp.h"
#include "dialogs.h"
#include "uibackend.h"
#include "winpaint.h"

namespace {

// On the headless backend: the dialog gets the name and Enter as queued input.
struct TBenchApp : TBenchProgram {
  TBenchApp() : TBenchProgram(HeadlessTyping()) {}
  static std::function<void(HWND, const String&)> HeadlessTyping() {
    if (!HeadlessBackend()) SetUIBackend(std::make_unique<THeadlessBackend>(TSize{1920, 1080}));
    return [](HWND Dialog, const String& Name) {
      HeadlessBackend()->Text(Dialog, Name);
      HeadlessBackend()->KeyPress(Dialog, VK_RETURN);
    };
  }
  void OpenAndShow() {
    Form->M_OpenClick(Form.get());
    UpdateAllWindows();
  }
};

TBenchApp& App() {
  static TBenchApp app;
  return app;
}

// The first open of a fresh program (run this benchmark alone, so that the process
// holds nothing yet): every buffer of the picture and its reflection is new memory.
void BM_FirstOpenToReflectionShown(benchmark::State& state) {
  TBenchApp& app = App();
  for (auto _ : state) app.OpenAndShow();
  state.counters["peak_rss_MB"] = BenchPeakResidentMB();
}
BENCHMARK(BM_FirstOpenToReflectionShown)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_OpenToReflectionShown(benchmark::State& state) {
  TBenchApp& app = App();
  for (auto _ : state) app.OpenAndShow();
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  state.counters["peak_rss_MB"] = double(ru.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_OpenToReflectionShown)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SliderTick(benchmark::State& state) {
  TBenchApp& app = App();
  if (!app.Form->GetLoaded()) app.OpenAndShow();
  int k = 0;
  for (auto _ : state) {
    app.Form->TrackBarTranBegin->SetPosition(k++ % 100);
    UpdateAllWindows();
  }
}
BENCHMARK(BM_SliderTick)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// The two halves of a tick apart: the refresh of the reflection alone, and the
// repaint of the fitted view alone (the layer marked changed, as a refresh does).
void BM_SliderTickRefreshOnly(benchmark::State& state) {
  TBenchApp& app = App();
  if (!app.Form->GetLoaded()) app.OpenAndShow();
  TFrmTarnwick& f = *app.Form;
  int k = 0;
  for (auto _ : state)
    RefreshReflection(f.VistrelDis, f.GetSource(), 4, TransparencyToAlpha(k++ % 100), 0, 100, 0, 0, 0, false);
  UpdateAllWindows();
}
BENCHMARK(BM_SliderTickRefreshOnly)->Unit(benchmark::kMillisecond);

void BM_SliderTickRepaintOnly(benchmark::State& state) {
  TBenchApp& app = App();
  if (!app.Form->GetLoaded()) app.OpenAndShow();
  for (auto _ : state) {
    app.Form->VistrelDis->Update();
    UpdateAllWindows();
  }
}
BENCHMARK(BM_SliderTickRepaintOnly)->Unit(benchmark::kMillisecond);

}  // namespace
