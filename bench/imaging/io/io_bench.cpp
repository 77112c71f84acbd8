// I/O component benchmarks on a 4000 x 3000 picture: saving to and loading from a
// file by extension (BMP, PNG, JPEG), through the frame, the temporary-file
// replacement and the codecs; and content detection.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "vistrelio.h"

namespace {

// Times TVistrelIO on one generated picture that all the benchmarks share. The first call of
// Setup() initialises the library, draws the picture and makes a folder for the files; its
// destructor removes files and folder at program exit. Saves to one extension reuse one path, so
// later iterations write over an existing file.
constexpr int kW = 4000, kH = 3000;

struct TIOBenchSetup {
  TIOBenchSetup() {
    VXIOInitialize();
    Picture = std::make_unique<TVXBitmap>(kW, kH, vx24RGB);
    for (int y = 0; y < kH; ++y) {
      uint8_t* row = Picture->Scanline(y);
      for (int x = 0; x < kW; ++x) {
        // 3999 / 16 and 2999 / 12 are both 249, so the two gradients fit a byte without wrapping.
        row[3 * x] = static_cast<uint8_t>(x / 16);
        row[3 * x + 1] = static_cast<uint8_t>(y / 12);
        row[3 * x + 2] = static_cast<uint8_t>((x ^ y) & 0x3F);
      }
    }
    Picture->ReleaseMappedRows();
    // The process id keeps runs at the same time out of each other's folder.
    Folder.assign("/tmp/tarnwick-io-bench-").append(std::to_string(getpid()));
    mkdir(Folder.c_str(), 0700);
  }
  ~TIOBenchSetup() {
    // rmdir removes only an empty folder, so an extension added to the benchmarks must be added
    // here too.
    for (const char* ext : {".bmp", ".png", ".jpg"}) std::remove(PathIn(ext).c_str());
    rmdir(Folder.c_str());
  }
  std::string PathIn(const char* Ext) const {
    std::string p(Folder);
    p.append("/bench").append(Ext);
    return p;
  }
  std::unique_ptr<TVXBitmap> Picture;
  std::string Folder;
};

TIOBenchSetup& Setup() {
  static TIOBenchSetup s;
  return s;
}

std::string PathFor(const char* Ext) { return Setup().PathIn(Ext); }

void BM_IOSaveToFile(benchmark::State& state, const char* Ext) {
  TVistrelIO io(nullptr);
  // Calling Setup() here, before the loop, keeps drawing the picture out of the timing.
  io.AttachToBitmap(Setup().Picture.get());
  for (auto _ : state) io.SaveToFile(PathFor(Ext));
  state.SetItemsProcessed(state.iterations() * int64_t{kW} * kH);
}

void BM_IOLoadFromFile(benchmark::State& state, const char* Ext) {
  {
    // Writes the file first, untimed, so that this benchmark also works when a filter leaves out
    // the save benchmarks.
    TVistrelIO io(nullptr);
    io.AttachToBitmap(Setup().Picture.get());
    io.SaveToFile(PathFor(Ext));
  }
  TVistrelIO io(nullptr);
  for (auto _ : state) io.LoadFromFile(PathFor(Ext));
  state.SetItemsProcessed(state.iterations() * int64_t{kW} * kH);
}

void BM_IODetect(benchmark::State& state) {
  TVistrelIO io(nullptr);
  io.AttachToBitmap(Setup().Picture.get());
  TMemoryStream s;
  io.SaveToStream(&s, vxftJPEG);
  for (auto _ : state) {
    // Starts each detection at the first byte, wherever the save or the previous pass left the
    // position.
    s.SetPosition(0);
    benchmark::DoNotOptimize(VXFindStreamFormat(&s));
  }
}

BENCHMARK_CAPTURE(BM_IOSaveToFile, bmp, ".bmp")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_IOSaveToFile, png, ".png")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_IOSaveToFile, jpeg, ".jpg")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_IOLoadFromFile, bmp, ".bmp")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_IOLoadFromFile, png, ".png")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_IOLoadFromFile, jpeg, ".jpg")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IODetect)->Unit(benchmark::kMicrosecond);

}  // namespace
