// Deflate streams and the CMYK row conversions on picture-sized data.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "vxicc.h"
#include "vxsettings.h"
#include "vxzlib.h"

namespace {

// 6000 x 4000 grey-ish picture data: smooth ramps with some noise, as deflate meets it.
const std::vector<uint8_t>& Picture() {
  // The lambda runs on the first call only, and later calls return the same vector. Benchmarks
  // call this before their loop so that the building is not timed.
  static const std::vector<uint8_t> data = [] {
    std::vector<uint8_t> v(size_t{6000} * 4000);
    std::mt19937 rng(1);
    // Column 2400 gives 100 plus noise of 0 to 7. The fixed generator seed makes the bytes, and so
    // the packed size, the same in every run.
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>((i % 6000) / 24 + (rng() & 7));
    return v;
  }();
  return data;
}

const std::vector<uint8_t>& Packed() {
  static const std::vector<uint8_t> packed = [] {
    TMemoryStream m;
    {
      // The inner block destroys the compressor while its target stream still exists, and the
      // bytes are copied out only after Finish.
      TZCompressionStream z(&m, 2);
      z.WriteBuffer(Picture().data(), static_cast<int64_t>(Picture().size()));
      z.Finish();
    }
    return std::vector<uint8_t>(m.Memory(), m.Memory() + m.GetSize());
  }();
  return packed;
}

void BM_DeflateStream(benchmark::State& state) {
  Picture();
  for (auto _ : state) {
    TMemoryStream m;
    TZCompressionStream z(&m, static_cast<int>(state.range(0)));
    z.WriteBuffer(Picture().data(), static_cast<int64_t>(Picture().size()));
    z.Finish();
    benchmark::DoNotOptimize(m.GetSize());
  }
  // The count is of unpacked bytes here and in the two inflate benchmarks, so their rates can be
  // compared directly.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(Picture().size()));
}
BENCHMARK(BM_DeflateStream)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_InflateStream(benchmark::State& state) {
  std::vector<uint8_t> row(6000);
  // Packs the picture before timing starts. This also builds Picture, which is needed for the byte
  // count at the end.
  Packed();
  for (auto _ : state) {
    TFixedMemoryStream src(const_cast<uint8_t*>(Packed().data()), static_cast<int64_t>(Packed().size()));
    TZDecompressionStream z(&src);
    // 4000 reads of 6000 bytes take out the whole 24,000,000-byte picture, each row overwriting
    // the last.
    for (int y = 0; y < 4000; ++y) z.ReadBuffer(row.data(), 6000);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(Picture().size()));
}
BENCHMARK(BM_InflateStream)->Unit(benchmark::kMillisecond);

void BM_DecompressBuffer(benchmark::State& state) {
  std::vector<uint8_t> out;
  Packed();
  for (auto _ : state) {
    VXDecompressBuffer(Packed().data(), static_cast<int32_t>(Packed().size()), out, static_cast<int32_t>(state.range(0)));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(Picture().size()));
}
// Without an estimate the block grows geometrically from the input size.
BENCHMARK(BM_DecompressBuffer)->Arg(0)->Arg(6000 * 4000)->Unit(benchmark::kMillisecond);

// One 6000-pixel CMYK row to 24-bit, through the built-in profile or by arithmetic.
void BM_CMYKRowToRGB(benchmark::State& state) {
  // The setting is global, so it is put back at the end for whatever runs later in the process.
  const bool saved = VXUseCMYKProfile;
  VXUseCMYKProfile = state.range(0) != 0;
  VXInstallColorManagement();
  std::vector<uint8_t> cmyk(6000 * 4), rgb(6000 * 3);
  // The cast keeps the low 8 bits: byte 37 gives 259, stored as 3. As 7 is odd, all 256 values
  // occur before the pattern repeats.
  for (size_t i = 0; i < cmyk.size(); ++i) cmyk[i] = static_cast<uint8_t>(i * 7);
  for (auto _ : state) {
    VXConvertColorRow(cmyk.data(), 2, rgb.data(), 1, 6000, nullptr);
    benchmark::DoNotOptimize(rgb.data());
  }
  state.SetItemsProcessed(state.iterations() * 6000);
  VXUseCMYKProfile = saved;
}
BENCHMARK(BM_CMYKRowToRGB)->Arg(0)->Arg(1);

}  // namespace
