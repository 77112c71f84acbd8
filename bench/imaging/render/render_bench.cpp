// Display rendering benchmarks: a 6000 x 4000 picture painted into a 1920 x 1080
// back buffer at 100 %, 25 % (fast linear, Lanczos 3 and bicubic filters) and
// 400 %, with and without an alpha channel (by which the filtered colours are
// weighted), and a 4000 x 3000 layer blended over another. The tables are kept
// between frames, as the views keep them between paints.
#include <benchmark/benchmark.h>

#include <memory>

#include "vxbitmap.h"
#include "vxrender.h"

namespace {

constexpr int kSW = 6000, kSH = 4000, kVW = 1920, kVH = 1080;

std::unique_ptr<TVXBitmap> Picture(int W, int H, bool Alpha) {
  auto b = std::make_unique<TVXBitmap>();
  b->SetLocation(vxMemory);
  b->Allocate(W, H, vx24RGB);
  for (int y = 0; y < H; ++y) {
    uint8_t* r = b->Scanline(y);
    for (int i = 0; i < b->GetRowSize(); ++i) r[i] = static_cast<uint8_t>(i * 7 + y * 3);
  }
  if (Alpha) {
    TVXBitmap* a = b->GetAlphaChannel();
    for (int y = 0; y < H; ++y) {
      uint8_t* r = a->Scanline(y);
      for (int x = 0; x < W; ++x) r[x] = static_cast<uint8_t>(x + y);
    }
    a->SetAllMax(false);
  }
  return b;
}

// One frame of the picture at Zoom percent, centred in the view.
void RenderFrame(benchmark::State& state, int Zoom, TResampleFilter Filter) {
  const bool alpha = state.range(0) != 0;
  auto src = Picture(kSW, kSH, alpha);
  TVXBitmap view(kVW, kVH, vx24RGB);
  const int dw = static_cast<int>(int64_t{kSW} * Zoom / 100), dh = static_cast<int>(int64_t{kSH} * Zoom / 100);
  const int dx = (kVW - dw) / 2, dy = (kVH - dh) / 2;
  TVXRenderRowTable rows;
  TVXRenderMap xm, ym;
  for (auto _ : state) {
    RenderToTVXBitmapEx(src.get(), &view, rows, xm, ym, nullptr, dx, dy, dw, dh, 0, 0, kSW, kSH, true, false, 255,
                        Filter, false, 0);
    benchmark::DoNotOptimize(view.Scanline(0));
  }
  state.SetItemsProcessed(state.iterations() * int64_t{kVW} * kVH);
}

void BM_RenderZoom100(benchmark::State& state) { RenderFrame(state, 100, rfNone); }
void BM_RenderZoom25FastLinear(benchmark::State& state) { RenderFrame(state, 25, rfFastLinear); }
void BM_RenderZoom25Lanczos3(benchmark::State& state) { RenderFrame(state, 25, rfLanczos3); }
void BM_RenderZoom25Bicubic(benchmark::State& state) { RenderFrame(state, 25, rfBicubic); }
void BM_RenderZoom400(benchmark::State& state) { RenderFrame(state, 400, rfNone); }
BENCHMARK(BM_RenderZoom100)->Arg(0)->Arg(1)->ArgName("alpha")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderZoom25FastLinear)->Arg(0)->Arg(1)->ArgName("alpha")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderZoom25Lanczos3)->Arg(0)->Arg(1)->ArgName("alpha")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderZoom25Bicubic)->Arg(0)->Arg(1)->ArgName("alpha")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderZoom400)->Arg(0)->Arg(1)->ArgName("alpha")->Unit(benchmark::kMillisecond);

// A 4000 x 3000 layer with an alpha channel blended (screen) over another at 1:1.
void BM_RenderBlendLayer(benchmark::State& state) {
  auto layer = Picture(4000, 3000, true);
  auto base = Picture(4000, 3000, false);
  const uint8_t mode = static_cast<uint8_t>(state.range(0));
  TVXRenderRowTable rows;
  TVXRenderMap xm, ym;
  for (auto _ : state) {
    RenderToTVXBitmapEx(layer.get(), base.get(), rows, xm, ym, nullptr, 0, 0, 4000, 3000, 0, 0, 4000, 3000, true,
                        false, 200, rfNone, false, mode);
    benchmark::DoNotOptimize(base->Scanline(0));
  }
  state.SetItemsProcessed(state.iterations() * int64_t{4000} * 3000);
}
BENCHMARK(BM_RenderBlendLayer)->Arg(0)->Arg(11)->ArgName("mode")->Unit(benchmark::kMillisecond);

}  // namespace
