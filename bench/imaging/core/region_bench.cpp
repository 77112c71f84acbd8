// Benchmarks of the region selection tools on a 6000 x 4000 picture whose pixels
// all lie within the tolerance of each other, so that the wand takes all of it:
// the mask fill, the outline and the colour range. The extra memory of a call
// (its peak resident size above the resident size before it, measured on the
// first run after resetting the peak) is reported as extra_MB.
#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <string>

#include "vxbitmap.h"
#include "vxmask.h"
#include "vxregion.h"

namespace {

constexpr int kW = 6000, kH = 4000;

TVXBitmap* Picture() {
  static std::unique_ptr<TVXBitmap> b = [] {
    auto p = std::make_unique<TVXBitmap>(kW, kH, vx24RGB);
    for (int y = 0; y < kH; ++y) {
      uint8_t* r = p->Scanline(y);
      for (int x = 0; x < kW * 3; ++x) r[x] = static_cast<uint8_t>(100 + ((x * 7 + y * 3) & 7));
    }
    return p;
  }();
  return b.get();
}

// A "VmRSS:" or "VmHWM:" line of /proc/self/status, in MB.
double StatusMB(const std::string& Key) {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind(Key, 0) == 0) return std::stod(line.substr(Key.size())) / 1024.0;
  return 0.0;
}

// Resets the peak resident size to the current one (Linux 4.0 and later).
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

template <class F>
void Run(benchmark::State& state, F&& Call) {
  TVXBitmap* b = Picture();
  TVXMask mask;
  mask.AllocateBits(kW, kH, 1);
  bool first = true;
  double extra = 0;
  for (auto _ : state) {
    mask.Empty();
    if (first) {
      ResetPeak();
      const double before = StatusMB("VmRSS:");
      Call(b, &mask);
      extra = StatusMB("VmHWM:") - before;
      first = false;
      continue;
    }
    Call(b, &mask);
  }
  state.counters["extra_MB"] = extra;
}

void BM_MagicWandMaskWholePicture(benchmark::State& state) {
  Run(state, [](TVXBitmap* b, TVXMask* m) { VXMagicWandMask(b, kW / 2, kH / 2, 1, m, 10, false); });
}
void BM_MagicWandContourWholePicture(benchmark::State& state) {
  Run(state, [](TVXBitmap* b, TVXMask*) {
    int32_t count = 0;
    benchmark::DoNotOptimize(VXMagicWandContour(b, kW / 2, kH / 2, count, 10, false));
  });
}
void BM_MagicWandContourDilated(benchmark::State& state) {
  Run(state, [](TVXBitmap* b, TVXMask*) {
    int32_t count = 0;
    benchmark::DoNotOptimize(VXMagicWandContour(b, kW / 2, kH / 2, count, 10, true));
  });
}
void BM_SelectColorRange(benchmark::State& state) {
  Run(state, [](TVXBitmap* b, TVXMask* m) { VXSelectColorRangeMask(b, 0, 0, 1, m, 10); });
}

}  // namespace

BENCHMARK(BM_MagicWandMaskWholePicture)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MagicWandContourWholePicture)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MagicWandContourDilated)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelectColorRange)->Unit(benchmark::kMillisecond);
