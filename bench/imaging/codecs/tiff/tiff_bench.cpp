// Read and write speed of the TIFF codec on a 12-megapixel RGB picture in each
// compression and on a 10,000 x 10,000 group 4 page, with Pillow (which reads and
// writes TIFF through libtiff) timed in the same run on the same files. Every codec
// call works in memory streams; Pillow reports the time of the operation alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>

#include "benchpicture.h"
#include "sysutils.h"
#include "tiffilt.h"
#include "tiflzw.h"

namespace {

constexpr int32_t kW = 4000, kH = 3000;
constexpr int32_t kFax = 10000;

// The compressions measured, as the parameter record codes them, and Pillow's names.
constexpr uint8_t kCodes[] = {0, 5, 8, 9, 7};
const char* kPillow[] = {"raw", "tiff_lzw", "packbits", "tiff_adobe_deflate", "jpeg"};
const char* kNames[] = {"none", "lzw", "packbits", "deflate", "jpeg"};

TVXBitmap* Picture() { return BenchPhoto(kW, kH); }

// A document-like page: text-sized black blocks in lines, a frame and a few rules.
TVXBitmap* FaxPage() {
  static std::unique_ptr<TVXBitmap> bmp = [] {
    auto b = std::make_unique<TVXBitmap>(kFax, kFax, vx1g);
    uint32_t seed = 777;
    for (int32_t y = 0; y < kFax; ++y) {
      uint8_t* row = b->Scanline(y);
      std::fill(row, row + b->GetRowSize(), 0xFF);
      const bool textLine = (y / 60) % 2 == 0 && y % 60 < 40 && y > 400 && y < kFax - 400;
      for (int32_t x = 400; textLine && x < kFax - 400;) {
        seed = seed * 1103515245u + 12345u;
        const int32_t glyph = 12 + static_cast<int32_t>((seed >> 16) % 30);
        if ((seed >> 8) & 3)
          for (int32_t i = x; i < std::min(x + glyph, kFax); ++i) row[i >> 3] &= static_cast<uint8_t>(~(0x80 >> (i & 7)));
        x += glyph + 8;
      }
      if (y < 8 || y >= kFax - 8 || y % 2500 == 0)
        std::fill(row, row + b->GetRowSize(), 0x00);
      for (int32_t x : {0, 1, 2, 3, kFax - 4, kFax - 3, kFax - 2, kFax - 1}) row[x >> 3] &= static_cast<uint8_t>(~(0x80 >> (x & 7)));
    }
    return b;
  }();
  return bmp.get();
}

struct TRun {
  TIOParamsVals Params;
  std::atomic<bool> Aborting{false};
  TVXCodecProgress Progress;
  TRun() {
    Progress.Aborting = &Aborting;
    Params.SetDefaultParams();
    Params.TIFFLZWDecompress = &TiffLzwDecode;
    Params.TIFFLZWCompress = &TiffLzwEncode;
    Params.TIFFJPEGQuality = 90;
  }
};

void Encode(int Index, TStream* S) {
  TRun run;
  TVXBitmap* src = Picture();
  if (Index < 0) {
    run.Params.BitsPerSample = run.Params.SamplesPerPixel = 1;
    run.Params.TIFFCompression = 4;
    src = FaxPage();
  } else {
    run.Params.TIFFCompression = kCodes[Index];
    run.Params.TIFFJPEGColorSpace = 2;
  }
  WriteTiffStream(S, 0, src, run.Params, run.Progress);
}

TMemoryStream& Encoded(int Index) {
  static std::unique_ptr<TMemoryStream> files[6];
  auto& f = files[Index + 1];
  if (!f) {
    f = std::make_unique<TMemoryStream>();
    Encode(Index, f.get());
  }
  return *f;
}

std::string TempFile(int Index) {
  static std::string names[6];
  auto& n = names[Index + 1];
  if (n.empty()) {
    n = GetTempDirectory() + "tarnwick_bench_" + (Index < 0 ? std::string("g4") : kNames[Index]) + ".tif";
    Encoded(Index).SaveToFile(n);
  }
  return n;
}

void Read(int Index) {
  TMemoryStream& data = Encoded(Index);
  TVXBitmap bmp;
  TRun run;
  data.SetPosition(0);
  TVXMask* mask = nullptr;
  int32_t pages = 0;
  ReadTiffStream(&bmp, &data, pages, &run.Params, run.Progress, false, mask, false, true, false);
  delete mask;
  benchmark::DoNotOptimize(bmp.Scanline(0));
}

// Index -1: the group 4 page; 0..4 the RGB compressions.
void BM_TiffRead(benchmark::State& state) {
  const int index = static_cast<int>(state.range(0));
  Encoded(index);
  for (auto _ : state) Read(index);
}
BENCHMARK(BM_TiffRead)->ArgName("g4_none_lzw_packbits_deflate_jpeg")->DenseRange(-1, 4)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_TiffWrite(benchmark::State& state) {
  const int index = static_cast<int>(state.range(0));
  if (index < 0) FaxPage();
  else Picture();
  for (auto _ : state) {
    TMemoryStream out;
    Encode(index, &out);
    benchmark::DoNotOptimize(out.Memory());
  }
}
BENCHMARK(BM_TiffWrite)->ArgName("g4_none_lzw_packbits_deflate_jpeg")->DenseRange(-1, 4)->Unit(benchmark::kMillisecond)->Iterations(3);

std::string RunCommand(const std::string& Command) {
  std::string out;
  if (FILE* p = popen(Command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// Pillow through libtiff on the same files: read (decode) or write (encode to memory).
void BM_PillowTiff(benchmark::State& state) {
  const int index = static_cast<int>(state.range(0)) % 10 - 1;
  const bool write = state.range(0) >= 10;
  const std::string file = TempFile(index);
  const std::string compression = index < 0 ? "group4" : kPillow[index];
  const std::string program =
      "import sys,time,io\nfrom PIL import Image\nim=Image.open(sys.argv[1]); im.load()\n"
      "t=time.perf_counter()\n" +
      std::string(write ? "im.save(io.BytesIO(), 'TIFF', compression='" + compression + "'" +
                              (index == 4 ? std::string(", quality=90") : std::string()) + ")\n"
                        : "Image.open(sys.argv[1]).load()\n") +
      "print(time.perf_counter()-t)";
  for (auto _ : state) {
    const std::string out = RunCommand("/usr/bin/python3 -c \"" + program + "\" " + file);
    state.SetIterationTime(std::stod(out.empty() ? "0" : out));
  }
}
BENCHMARK(BM_PillowTiff)
    ->ArgName("read0to5_write10to15")
    ->DenseRange(0, 5)
    ->DenseRange(10, 15)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
