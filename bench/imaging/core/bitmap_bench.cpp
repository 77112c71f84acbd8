// Image buffer benchmarks on a 4000 x 3000 picture: copy, grey conversion and row
// access in memory and in a temporary file.
#include <benchmark/benchmark.h>

#include <cstring>

#include "vxbitmap.h"

namespace {

constexpr int kW = 4000, kH = 3000;

void FillPattern(TVXBitmap& b) {
  for (int y = 0; y < b.GetHeight(); ++y) {
    uint8_t* row = b.Scanline(y);
    for (int i = 0; i < b.GetRowSize(); ++i) row[i] = static_cast<uint8_t>(i * 7 + y);
  }
  b.ReleaseMappedRows();
}

void BM_BitmapAssign(benchmark::State& state) {
  TVXBitmap src(kW, kH, vx24RGB);
  FillPattern(src);
  TVXBitmap dst;
  for (auto _ : state) {
    dst.Assign(&src);
    benchmark::DoNotOptimize(dst.GetPixelBase());
  }
  state.SetBytesProcessed(state.iterations() * src.GetImageSize());
}
BENCHMARK(BM_BitmapAssign)->Unit(benchmark::kMillisecond);

void BM_BitmapConvert24To8g(benchmark::State& state) {
  TVXBitmap src(kW, kH, vx24RGB);
  FillPattern(src);
  TVXBitmap dst(kW, kH, vx8g);
  for (auto _ : state) {
    dst.ConvertFrom(&src);
    benchmark::DoNotOptimize(dst.GetPixelBase());
  }
  state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_BitmapConvert24To8g)->Unit(benchmark::kMillisecond);

// The two conversions that reduce colour: 1-bit by dithering, 8-bit palette through
// the quantiser. A smooth gradient keeps the colour count realistic for a photo.
void FillGradient(TVXBitmap& b) {
  for (int y = 0; y < b.GetHeight(); ++y) {
    uint8_t* row = b.Scanline(y);
    for (int x = 0; x < b.GetWidth(); ++x) {
      row[3 * x] = static_cast<uint8_t>(x * 255 / b.GetWidth());
      row[3 * x + 1] = static_cast<uint8_t>(y * 255 / b.GetHeight());
      row[3 * x + 2] = static_cast<uint8_t>((x + y) * 127 / (b.GetWidth() + b.GetHeight()) + (x * y) % 64);
    }
  }
}

void BM_BitmapConvert24To(benchmark::State& state) {
  TVXBitmap src(kW, kH, vx24RGB);
  FillGradient(src);
  auto format = static_cast<TVXPixelFormat>(state.range(0));
  TVXBitmap dst(kW, kH, format);
  for (auto _ : state) {
    dst.ConvertFrom(&src);
    benchmark::DoNotOptimize(dst.GetPixelBase());
  }
  state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_BitmapConvert24To)->Arg(vx1g)->Arg(vx8p)->Unit(benchmark::kMillisecond);

// Reads and rewrites every row through Scanline: location 0 memory, 1 temporary file.
void BM_BitmapRowAccess(benchmark::State& state) {
  TVXBitmap b;
  b.SetFileStorageThreshold(state.range(0) == 0 ? (int64_t{1} << 40) : 0);
  b.Allocate(kW, kH, vx24RGB);
  if (b.GetLocation() != (state.range(0) == 0 ? vxMemory : vxFile)) state.SkipWithError("wrong location");
  uint64_t sum = 0;
  for (auto _ : state) {
    for (int y = 0; y < kH; ++y) {
      uint8_t* row = b.Scanline(y);
      sum += row[0];
      row[1] = static_cast<uint8_t>(sum);
    }
    b.ReleaseMappedRows();
  }
  benchmark::DoNotOptimize(sum);
  state.SetBytesProcessed(state.iterations() * b.GetImageSize());
  state.SetLabel(state.range(0) == 0 ? "memory" : "file");
}
BENCHMARK(BM_BitmapRowAccess)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
