// Read and write speed of the PPM, TGA, PCX, GIF, PSD and JPEG 2000 codecs on a
// 6000 x 4000 RGB picture (JPEG 2000 on 2000 x 1500), with Pillow timed in the same
// run on the same files. Our codecs work in memory streams; Pillow reports the time
// of the operation alone (PSD is read only: Pillow does not write it).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>

#include "bmpfilt.h"
#include "giffilter.h"
#include "giflzw.h"
#include "pcxfilter.h"
#include "sysutils.h"
#include "vxj2000.h"
#include "vxpsd.h"
#include "vxtgafil.h"

namespace {

// The format number 0 to 5 indexes both tables below, selects the case in Write and Read, and is
// the benchmark argument. A new format must take the same position in each of them.
constexpr int kFormats = 6;
const char* kExt[kFormats] = {"ppm", "tga", "pcx", "gif", "psd", "jp2"};
// Entry 4 is only a placeholder that keeps the positions aligned, since BM_PillowFormat registers
// no argument 14.
const char* kPillowFormat[kFormats] = {"PPM", "TGA", "PCX", "GIF", "", "JPEG2000"};

// Each picture is built on first request and then kept. Formats 0 to 4 share one bitmap, so a
// change made to it while writing one format would carry over into the next.
TVXBitmap* Picture(int Format) {
  static std::unique_ptr<TVXBitmap> pics[2];
  const int k = Format == 5 ? 1 : 0;
  if (!pics[k]) {
    const int32_t w = k ? 2000 : 6000, h = k ? 1500 : 4000;
    pics[k] = std::make_unique<TVXBitmap>(w, h, vx24RGB);
    uint32_t seed = 4242;
    for (int32_t y = 0; y < h; ++y) {
      uint8_t* row = pics[k]->Scanline(y);
      for (int32_t x = 0; x < w; ++x) {
        // A linear congruential step that relies on unsigned wrap-around. The noise comes from
        // bits 16 to 18 because the lowest bits of such a generator repeat after very few steps.
        seed = seed * 1103515245u + 12345u;
        const int noise = static_cast<int>((seed >> 16) & 7);
        // At x = 3000 of 6000 the ramp is 127, so red lies between 127 and 134.
        row[3 * x] = static_cast<uint8_t>((x * 255) / w + noise);
        row[3 * x + 1] = static_cast<uint8_t>((y * 255) / h + noise);
        row[3 * x + 2] = static_cast<uint8_t>(((x + y) * 100) / (w + h) + noise);
      }
    }
  }
  return pics[k].get();
}

// Progress points at the Aborting flag of the same object. The atomic member makes the struct
// non-copyable, so that pointer cannot end up referring to another object's flag.
struct TRun {
  TIOParamsVals Params;
  std::atomic<bool> Aborting{false};
  TVXCodecProgress Progress;
  TRun() {
    Progress.Aborting = &Aborting;
    Params.GIFLZWCompress = &GifLzwEncode;
    Params.GIFLZWDecompress = &GifLzwDecode;
  }
};

void Write(int Format, TStream* S) {
  TRun r;
  TVXBitmap* b = Picture(Format);
  switch (Format) {
    case 0: WritePxmStream(S, b, r.Params, r.Progress); break;
    case 1: WriteTgaStream(S, b, r.Params, r.Progress, nullptr); break;
    case 2: WritePcxStream(S, b, r.Params, r.Progress); break;
    case 3: WriteGifStream(S, b, r.Params, r.Progress); break;
    case 4: WritePsdStream(S, r.Params, r.Progress, b, TVXPsdLayers()); break;
    default: WriteJpeg2000Stream(S, b, r.Params, r.Progress, 0); break;
  }
}

void Read(int Format, TStream* S) {
  TRun r;
  TVXBitmap b;
  // Only the TGA and GIF calls are given this pointer. Read owns any mask left in it and deletes
  // it below; for the other formats it stays null and the delete does nothing.
  TVXMask* mask = nullptr;
  int32_t count = 0;
  switch (Format) {
    case 0: ReadPxmStream(S, &b, r.Params, r.Progress, false); break;
    case 1: ReadTgaStream(S, &b, r.Params, r.Progress, false, mask, false); break;
    case 2: ReadPcxStream(S, &b, r.Params, 0, r.Progress, false); break;
    case 3: ReadGifStream(S, &b, count, r.Params, r.Progress, false, mask, false); break;
    case 4: ReadPsdStream(S, &b, r.Params, r.Progress, false, nullptr); break;
    default: ReadJpeg2000Stream(S, &b, r.Params, r.Progress, false); break;
  }
  delete mask;
  benchmark::DoNotOptimize(b.Scanline(0));
}

// Our encoding of each format, in memory and in a temporary file for Pillow.
TMemoryStream& Encoded(int Format) {
  // The stream is encoded once per format and shared by reference, so its position is wherever the
  // last user left it.
  static std::unique_ptr<TMemoryStream> data[kFormats];
  if (!data[Format]) {
    data[Format] = std::make_unique<TMemoryStream>();
    Write(Format, data[Format].get());
    // BM_PillowFormat builds the same path by itself, so the two expressions must change together.
    data[Format]->SaveToFile(GetTempDirectory() + "tarnwick-formats-bench." + kExt[Format]);
  }
  return *data[Format];
}

void BM_FormatRead(benchmark::State& state) {
  const int f = static_cast<int>(state.range(0));
  // The first call encodes the picture and writes the temporary file, which has to happen outside
  // the timed loop.
  TMemoryStream& data = Encoded(f);
  for (auto _ : state) {
    // Without the rewind, a read would start where the encoding or the previous read stopped.
    data.SetPosition(0);
    Read(f, &data);
  }
}
BENCHMARK(BM_FormatRead)->ArgName("ppm_tga_pcx_gif_psd_jp2")->DenseRange(0, kFormats - 1)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FormatWrite(benchmark::State& state) {
  const int f = static_cast<int>(state.range(0));
  Picture(f);
  for (auto _ : state) {
    // A new stream for each pass means the growth of its memory is part of the measured time.
    TMemoryStream out;
    Write(f, &out);
    benchmark::DoNotOptimize(out.Memory());
  }
}
BENCHMARK(BM_FormatWrite)->ArgName("ppm_tga_pcx_gif_psd_jp2")->DenseRange(0, kFormats - 1)->Unit(benchmark::kMillisecond)->Iterations(3);

// Runs the command through the shell and collects its standard output until end of file. A failed
// popen gives an empty string, and the exit status is not passed on.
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

// Pillow on the same files: read (0..5) or write (10..15; PSD is not written).
void BM_PillowFormat(benchmark::State& state) {
  // The tens digit selects writing and the last digit the format: 13 writes format 3 (gif), while
  // 5 reads format 5 (jp2).
  const int f = static_cast<int>(state.range(0)) % 10;
  const bool write = state.range(0) >= 10;
  // Makes sure the temporary file exists even when a benchmark filter leaves the other benchmarks
  // out.
  Encoded(f);
  const std::string file = GetTempDirectory() + "tarnwick-formats-bench." + kExt[f];
  // The program goes to the shell inside double quotes, so its Python text uses single quotes
  // only. The picture is opened and fully loaded before the clock starts: a write times just the
  // save, and a read times a second open and load of the same file.
  const std::string program = "import sys,time,io\nfrom PIL import Image\nim=Image.open(sys.argv[1]); im.load()\n"
                              "t=time.perf_counter()\n" +
                              std::string(write ? "im.save(io.BytesIO(), '" + std::string(kPillowFormat[f]) + "')\n"
                                                : "Image.open(sys.argv[1]).load()\n") +
                              "print(time.perf_counter()-t)";
  for (auto _ : state) {
    const std::string out = RunCommand("/usr/bin/python3 -c \"" + program + "\" " + file);
    // The time printed by the script replaces the wall time, which keeps the interpreter's
    // start-up out of the result. Empty output is checked first because stod throws on it.
    state.SetIterationTime(out.empty() ? 0 : std::stod(out));
  }
}
BENCHMARK(BM_PillowFormat)
    ->ArgName("read0to5_write10to15")
    ->DenseRange(0, kFormats - 1)
    ->DenseRange(10, 13)
    ->Arg(15)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
