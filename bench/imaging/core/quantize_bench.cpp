// Colour quantizers on a 4000 x 3000 photograph-like picture: building the palette
// with the box split and the network, and mapping every pixel to its index.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "vxbitmap.h"
#include "vxhisto.h"
#include "vxquantize.h"
#include "vxsettings.h"

namespace {

// Smooth gradients with a little texture: far more than 256 colours.
TVXBitmap* Picture() {
  static std::unique_ptr<TVXBitmap> picture = [] {
    auto b = std::make_unique<TVXBitmap>(4000, 3000, vx24RGB);
    for (int y = 0; y < 3000; ++y) {
      uint8_t* r = b->Scanline(y);
      for (int x = 0; x < 4000; ++x) {
        r[3 * x] = static_cast<uint8_t>(x * 255 / 3999);
        r[3 * x + 1] = static_cast<uint8_t>(y * 255 / 2999);
        r[3 * x + 2] = static_cast<uint8_t>(128 + 100 * std::sin((x + 2 * y) * 0.01) + (x * 7 + y * 13) % 9);
      }
    }
    return b;
  }();
  return picture.get();
}

void Quantize(benchmark::State& state, int32_t method, int32_t colours, bool mapAll) {
  TVXBitmap* b = Picture();
  const int32_t saved = VXQuantizerMethod;
  VXQuantizerMethod = method;
  std::vector<TVXRGB> palette(256);
  std::vector<uint8_t> row(4000);
  for (auto _ : state) {
    TVXQuantizer q(b, palette, colours);
    if (mapAll)
      for (int y = 0; y < b->GetHeight(); ++y) {
        const TVXRGB* p = reinterpret_cast<const TVXRGB*>(b->Scanline(y));
        for (int x = 0; x < 4000; ++x) row[static_cast<size_t>(x)] = static_cast<uint8_t>(q.RGBToIndex(p[x]));
        benchmark::DoNotOptimize(row.data());
      }
  }
  VXQuantizerMethod = saved;
  state.SetItemsProcessed(state.iterations() * 4000 * 3000);
}

void BM_QuantizeBoxSplit64Palette(benchmark::State& s) { Quantize(s, 1, 64, false); }
void BM_QuantizeBoxSplit64PaletteAndMap(benchmark::State& s) { Quantize(s, 1, 64, true); }
void BM_QuantizeNetwork256Palette(benchmark::State& s) { Quantize(s, 0, 256, false); }
void BM_QuantizeNetwork256PaletteAndMap(benchmark::State& s) { Quantize(s, 0, 256, true); }

// 24 bits to black and white at the average grey (the threshold method of the
// 1-bit conversion).
void BM_ThresholdAverage24To1(benchmark::State& state) {
  TVXBitmap* b = Picture();
  TVXBitmap dest(4000, 3000, vx1g);
  for (auto _ : state) VXThresholdTo1Bit(b, &dest, -1);
  state.SetItemsProcessed(state.iterations() * 4000 * 3000);
}

}  // namespace

BENCHMARK(BM_QuantizeBoxSplit64Palette)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuantizeBoxSplit64PaletteAndMap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuantizeNetwork256Palette)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuantizeNetwork256PaletteAndMap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThresholdAverage24To1)->Unit(benchmark::kMillisecond);
