// Small reads of a file the way codecs make them: straight from the file stream
// and through the buffered read stream.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <vector>

#include "vxstreams.h"

namespace {
// Times reading the same amount of data in four-byte steps, with and without a buffer in between.
// Each benchmark builds its TempFile before the timing loop, so writing the data is not timed, and
// the destructor deletes it on return. Every iteration opens the file anew, so reading starts at
// the first byte and the open counts in the time.
struct TempFile {
  String Name;
  explicit TempFile(int64_t size) {
    TTempFileStream t("BENCH");
    Name = t.GetFileName() + ".data";
    TFileStream f(Name, fmCreate);
    std::vector<uint8_t> block(1 << 20, 0x5A);
    for (int64_t left = size; left > 0; left -= static_cast<int64_t>(block.size()))
      f.WriteBuffer(block.data(), std::min<int64_t>(left, static_cast<int64_t>(block.size())));
  }
  ~TempFile() { unlink(Name.c_str()); }
};
// 16 MiB: 16 blocks written by TempFile and 4,194,304 full reads per iteration.
constexpr int64_t kSize = 16 << 20;
}  // namespace

static void BM_FileStreamFourByteReads(benchmark::State& state) {
  TempFile file(kSize);
  uint8_t v[4];
  for (auto _ : state) {
    TFileStream f(file.Name, fmOpenRead);
    while (f.Read(v, 4) == 4) benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(state.iterations() * kSize);
}
BENCHMARK(BM_FileStreamFourByteReads)->Unit(benchmark::kMillisecond);

static void BM_BufferedFourByteReads(benchmark::State& state) {
  TempFile file(kSize);
  uint8_t v[4];
  for (auto _ : state) {
    TFileStream f(file.Name, fmOpenRead);
    TVXBufferedReadStream b(&f, false, 8192);
    while (b.Read(v, 4) == 4) benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(state.iterations() * kSize);
}
BENCHMARK(BM_BufferedFourByteReads)->Unit(benchmark::kMillisecond);
