// The row-band loop's own costs, to set how much work pays for one more thread:
// a pass whose bands do nothing (waking the threads and waiting for them), and a
// pass that copies a buffer of a given size row by row (the cheapest real pass),
// each on exactly N threads and in the default mode. Wall and CPU time of the
// process.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "vxparallel.h"

namespace {

// Threads 0: the default mode; otherwise exactly that many.
void UseThreads(int64_t Threads) {
  VXSetParallelMode(Threads == 0 ? vxpmAuto : vxpmParallel);
  VXSetParallelThreadLimit(static_cast<int32_t>(Threads));
}

void BM_ParallelEmptyPass(benchmark::State& state) {
  UseThreads(state.range(0));
  for (auto _ : state) VXParallelRows(1000, int64_t{1} << 30, [](int32_t, int32_t) {});
  UseThreads(0);
}
BENCHMARK(BM_ParallelEmptyPass)
    ->DenseRange(1, 8)
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// Copies KB kilobytes row by row (rows of 18000 bytes, a 6000-pixel 24-bit row)
// between two buffers made once; the work estimate is its bytes read and written.
void BM_ParallelCopyPass(benchmark::State& state) {
  const size_t bytes = static_cast<size_t>(state.range(1)) * 1024, row = 18000;
  const int32_t rows = static_cast<int32_t>(std::max<size_t>(1, bytes / row));
  std::vector<uint8_t> a(static_cast<size_t>(rows) * row, 1), b(a.size(), 2);
  UseThreads(state.range(0));
  for (auto _ : state) {
    VXParallelRows(rows, static_cast<int64_t>(a.size()) * 2, [&](int32_t y0, int32_t y1) {
      std::memcpy(b.data() + static_cast<size_t>(y0) * row, a.data() + static_cast<size_t>(y0) * row,
                  static_cast<size_t>(y1 - y0) * row);
    });
    benchmark::DoNotOptimize(b.data());
  }
  UseThreads(0);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(a.size()));
}
BENCHMARK(BM_ParallelCopyPass)
    ->ArgsProduct({{0, 1, 2, 3, 4, 6, 8}, {512, 1024, 2048, 4096, 16384}})
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace
