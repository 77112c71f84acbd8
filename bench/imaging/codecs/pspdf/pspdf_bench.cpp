// Write speed of the PostScript and PDF writers on a 6000 x 4000 picture (and its
// 1-bit form), one benchmark per kind of page data, into memory streams.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <memory>

#include "pdffilt.h"
#include "psfilt.h"

namespace {

constexpr int32_t kW = 6000, kH = 4000;

// Gradients with fine noise, and the same picture thresholded to 1 bit.
TVXBitmap* Picture(bool Bilevel) {
  static std::unique_ptr<TVXBitmap> pictures[2];
  // The flag is the index: false selects slot 0 and true slot 1. The two forms need separate
  // bitmaps because the conversion below changes the bitmap in place.
  std::unique_ptr<TVXBitmap>& p = pictures[Bilevel];
  if (!p) {
    p = std::make_unique<TVXBitmap>(kW, kH, vx24RGB);
    uint32_t seed = 12345;
    for (int32_t y = 0; y < kH; ++y) {
      uint8_t* row = p->Scanline(y);
      for (int32_t x = 0; x < kW; ++x) {
        seed = seed * 1103515245u + 12345u;
        const int noise = static_cast<int>((seed >> 16) & 7) - 4;
        // The noise runs from -4 to 3, so the clamp is needed at both ends: at x = 0 a noise of -4
        // becomes 0, and at x = 5999 the sum 254 + 3 becomes 255.
        row[3 * x] = static_cast<uint8_t>(std::clamp((x * 255) / kW + noise, 0, 255));
        row[3 * x + 1] = static_cast<uint8_t>(std::clamp((y * 255) / kH + noise, 0, 255));
        // Blue is a checkerboard of 300-pixel squares: (300, 0) gives 200 and (300, 300) gives 0.
        row[3 * x + 2] = static_cast<uint8_t>(((x / 300 + y / 300) % 2) * 200);
      }
    }
    if (Bilevel) p->ConvertToPixelFormat(vx1g);
  }
  return p.get();
}

// Writer is a template parameter so that either writer can be passed, provided it takes the
// stream, bitmap, parameters and progress in that order.
template <typename W>
void Run(benchmark::State& State, W&& Writer, bool Bilevel, uint8_t Compression) {
  TVXBitmap* picture = Picture(Bilevel);
  TIOParamsVals params;
  // Both fields get the same number, but its meaning depends on the writer: the wrappers below use
  // 3 for JPEG in PostScript and 4 in PDF.
  params.PSCompression = Compression;
  params.PDFCompression = Compression;
  params.JPEGQuality = 90;
  for (auto _ : State) {
    std::atomic<bool> aborting{false};
    TVXCodecProgress progress;
    progress.Aborting = &aborting;
    TMemoryStream out;
    Writer(&out, picture, params, progress);
    benchmark::DoNotOptimize(out.Memory());
  }
  // Items are pixels, 24,000,000 per pass. Widening kW first makes the product 64-bit.
  State.SetItemsProcessed(State.iterations() * int64_t{kW} * kH);
}

void BM_PostScriptRgbRunLength(benchmark::State& S) { Run(S, WritePostScriptStream, false, 0); }
void BM_PostScriptRgbJpeg(benchmark::State& S) { Run(S, WritePostScriptStream, false, 3); }
void BM_PostScriptBilevelGroup4(benchmark::State& S) { Run(S, WritePostScriptStream, true, 1); }
void BM_PdfRgbUncompressed(benchmark::State& S) { Run(S, WritePdfStream, false, 0); }
void BM_PdfRgbJpeg(benchmark::State& S) { Run(S, WritePdfStream, false, 4); }
void BM_PdfRgbLzw(benchmark::State& S) { Run(S, WritePdfStream, false, 5); }
void BM_PdfBilevelGroup4(benchmark::State& S) { Run(S, WritePdfStream, true, 2); }

BENCHMARK(BM_PostScriptRgbRunLength)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PostScriptRgbJpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PostScriptBilevelGroup4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PdfRgbUncompressed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PdfRgbJpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PdfRgbLzw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PdfBilevelGroup4)->Unit(benchmark::kMillisecond);

}  // namespace
