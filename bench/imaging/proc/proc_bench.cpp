// Benchmarks of the processing component on a 6000 x 4000 24-bit picture: the
// reflection path (canvas resize, flips, wave), resampling to half size and an
// antialiased rotation, and a plain memcpy of the picture's bytes as the floor of
// the flips; pixel-format conversions next to a memcpy of as many bytes as the
// larger of their two pictures. bench/imaging/proc/proc_compare.py runs them next to Pillow,
// ImageMagick and libvips doing the same operations. With TARNWICK_BENCH_ONE_CORE=1
// in the environment the engines run on the one-core path, with
// TARNWICK_BENCH_PORTABLE=1 without the AVX2 row kernels.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "benchpicture.h"
#include "vistrelproc.h"
#include "vxbitmap.h"
#include "vxhisto.h"
#include "vxkernelrows.h"
#include "vxparallel.h"

namespace {

constexpr int kW = 6000, kH = 4000;

// The shared source picture: smooth colour with some detail, in memory.
TVXBitmap* Source() {
  static std::unique_ptr<TVXBitmap> src = [] {
    const char* one = std::getenv("TARNWICK_BENCH_ONE_CORE");
    if (one && std::strcmp(one, "1") == 0) VXSetParallelMode(vxpmSerial);
    const char* portable = std::getenv("TARNWICK_BENCH_PORTABLE");
    if (portable && std::strcmp(portable, "1") == 0) VXSetKernelSimd(false);
    auto b = std::make_unique<TVXBitmap>();
    b->SetLocation(vxMemory);
    b->SetFileStorageThreshold(int64_t{1} << 40);
    BenchGradient(b.get(), kW, kH);
    return b;
  }();
  return src.get();
}

std::unique_ptr<TVXBitmap> Copy() {
  auto b = std::make_unique<TVXBitmap>();
  b->SetFileStorageThreshold(int64_t{1} << 40);
  b->Assign(Source());
  return b;
}

void SetItems(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * int64_t{kW} * kH);
}

void BM_ProcImageResizeTo2W(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto b = Copy();
    b->RemoveAlphaChannel(false);
    TVistrelProc p(nullptr);
    p.SetAttachedBitmap(b.get());
    state.ResumeTiming();
    p.ImageResize(2 * kW, kH, 2, 0, 0);
    benchmark::DoNotOptimize(b->Scanline(0));
  }
  SetItems(state);
}
BENCHMARK(BM_ProcImageResizeTo2W)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_ProcFlip(benchmark::State& state) {
  auto b = Copy();
  TVistrelProc p(nullptr);
  p.SetAttachedBitmap(b.get());
  for (auto _ : state) p.Flip(static_cast<int32_t>(state.range(0)));
  SetItems(state);
}
BENCHMARK(BM_ProcFlip)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ProcWave(benchmark::State& state) {
  auto b = Copy();
  TVistrelProc p(nullptr);
  p.SetAttachedBitmap(b.get());
  for (auto _ : state) p.Wave(10, 30, 0, false);
  SetItems(state);
}
BENCHMARK(BM_ProcWave)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ProcResampleHalf(benchmark::State& state) {
  const auto filter = static_cast<TResampleFilter>(state.range(0));
  TVistrelProc p(nullptr);
  p.SetAttachedBitmap(Source());
  TVXBitmap d;
  d.SetFileStorageThreshold(int64_t{1} << 40);
  for (auto _ : state) p.ResampleTo(&d, kW / 2, kH / 2, filter);
  SetItems(state);
}
BENCHMARK(BM_ProcResampleHalf)
    ->Arg(rfFastLinear)
    ->Arg(rfBilinear)
    ->Arg(rfLanczos3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Mode 0 is the antialiased shear rotation, 1 the bilinear resampling rotation.
void BM_ProcRotate30(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto b = Copy();
    TVistrelProc p(nullptr);
    p.SetAttachedBitmap(b.get());
    state.ResumeTiming();
    p.Rotate(30, true, static_cast<int32_t>(state.range(0)), 0xFFFFFF);
    benchmark::DoNotOptimize(b->Scanline(0));
  }
  SetItems(state);
}
BENCHMARK(BM_ProcRotate30)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_ProcMemcpy(benchmark::State& state) {
  const size_t n = size_t{kW} * kH * 3;
  std::vector<uint8_t> a(n, 1), b(n, 2);
  Source();
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), n);
    benchmark::DoNotOptimize(b.data());
  }
  SetItems(state);
}
BENCHMARK(BM_ProcMemcpy)->Unit(benchmark::kMillisecond)->UseRealTime();

// Gaussian blur of the picture (radius 3: 19 taps a pass), in place, again and again.
void BM_ProcBlur(benchmark::State& state) {
  auto b = Copy();
  for (auto _ : state) {
    VXGaussianBlur(b.get(), nullptr, {}, 3.0);
    benchmark::DoNotOptimize(b->Scanline(0));
  }
  SetItems(state);
}
BENCHMARK(BM_ProcBlur)->Unit(benchmark::kMillisecond)->UseRealTime();

// The picture in another format (made once per format, on the one-core path).
TVXBitmap* SourceIn(TVXPixelFormat F) {
  static std::map<int, std::unique_ptr<TVXBitmap>> made;
  std::unique_ptr<TVXBitmap>& b = made[F];
  if (!b) {
    b = Copy();
    if (F != vx24RGB) {
      TVXParallelModeScope serial(vxpmSerial);
      b->SetPixelFormat(F);
    }
  }
  return b.get();
}

// ConvertFrom between two formats (with a direct path, so the source stays as
// it is) into a buffer made once.
void BM_ProcConvert(benchmark::State& state) {
  const auto from = static_cast<TVXPixelFormat>(state.range(0)), to = static_cast<TVXPixelFormat>(state.range(1));
  TVXBitmap* src = SourceIn(from);
  TVXBitmap dst;
  dst.SetFileStorageThreshold(int64_t{1} << 40);
  dst.Allocate(kW, kH, to);
  for (auto _ : state) {
    dst.ConvertFrom(src);
    benchmark::DoNotOptimize(dst.Scanline(0));
  }
  SetItems(state);
}
BENCHMARK(BM_ProcConvert)
    ->Args({vx24RGB, vx8g})
    ->Args({vx8g, vx24RGB})
    ->Args({vx24RGB, vx32RGB})
    ->Args({vx32RGB, vx24RGB})
    ->Args({vx24RGB, vxRGB48})
    ->Args({vxRGB48, vx24RGB})
    ->Args({vx24RGB, vx16g})
    ->Args({vx16g, vx8g})
    ->Args({vx1g, vx24RGB})
    ->Args({vx24RGB, vx1g})
    ->Args({vx8p, vx24RGB})
    ->Args({vx24RGB, vx8p})
    ->Args({vx24RGB, vx32f})
    ->Args({vx24RGB, vxCMYK})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// ConvertFrom into a new picture each time, as a program converting a picture it
// has just opened does: the first writes to fresh memory are part of the cost.
// CPU time is that of every thread.
void BM_ProcConvertFresh(benchmark::State& state) {
  const auto from = static_cast<TVXPixelFormat>(state.range(0)), to = static_cast<TVXPixelFormat>(state.range(1));
  TVXBitmap* src = SourceIn(from);
  for (auto _ : state) {
    TVXBitmap dst;
    dst.SetFileStorageThreshold(int64_t{1} << 40);
    dst.Allocate(kW, kH, to);
    dst.ConvertFrom(src);
    benchmark::DoNotOptimize(dst.Scanline(0));
  }
  SetItems(state);
}
BENCHMARK(BM_ProcConvertFresh)
    ->Args({vx24RGB, vx32RGB})
    ->Args({vx24RGB, vxRGB48})
    ->Args({vx24RGB, vxCMYK})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// SetPixelFormat of a fresh copy of the picture (made untimed), as a program
// changing the format of the picture it holds.
void BM_ProcSetPixelFormat(benchmark::State& state) {
  const auto to = static_cast<TVXPixelFormat>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto b = Copy();
    state.ResumeTiming();
    b->SetPixelFormat(to);
    benchmark::DoNotOptimize(b->Scanline(0));
  }
  SetItems(state);
}
BENCHMARK(BM_ProcSetPixelFormat)
    ->Arg(vx32RGB)
    ->Arg(vxRGB48)
    ->Arg(vxCMYK)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// memcpy of the picture's pixels at N bytes each: the floor of a conversion whose
// larger picture has N bytes a pixel.
void BM_ProcMemcpyPixels(benchmark::State& state) {
  const size_t n = size_t{kW} * kH * static_cast<size_t>(state.range(0));
  std::vector<uint8_t> a(n, 1), b(n, 2);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), n);
    benchmark::DoNotOptimize(b.data());
  }
  SetItems(state);
}
BENCHMARK(BM_ProcMemcpyPixels)->Arg(1)->Arg(2)->Arg(3)->Arg(4)->Arg(6)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
