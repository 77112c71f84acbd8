// Read and write speed of the BMP, PNG and JPEG codecs on a 6000 x 4000 picture,
// against libpng and libjpeg-turbo called directly, and against Pillow and
// ImageMagick timed in the same run (decode or encode alone: files are in memory or
// in the page cache; process start-up is measured and taken off ImageMagick's time).
// Every codec works in memory streams here. Settings are matched across tools:
// PNG deflate level 6 with adaptive filters, JPEG quality 90 with the slow integer DCT.
#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <png.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "benchpicture.h"
#include "bmpfilt.h"
#include "jpegfilt.h"
#include "pngfilt.h"
#include "pngfiltw.h"
#include "vxparallel.h"

namespace {

// 6000 x 4000 at three bytes a pixel makes 72,000,000 bytes of picture. The buffers of the direct
// library runs are sized from these two values as well, so every tool works on the same amount of
// data.
constexpr int32_t kW = 6000, kH = 4000;

// The first call makes the picture and later calls return the same bitmap, which BenchPhoto's
// static map owns. Callers must neither delete nor change it, since every benchmark here reads
// from it.
TVXBitmap* Picture() { return BenchPhoto(kW, kH); }

// The settings and progress state for one codec call, made afresh for each. Progress points at
// this object's own Aborting flag, so the object has to outlive the call it is handed to.
struct TCodecRun {
  TIOParamsVals Params;
  std::atomic<bool> Aborting{false};
  TVXCodecProgress Progress;
  TCodecRun() {
    Progress.Aborting = &Aborting;
    Params.PNGCompression = 6;
    Params.PNGFilter = 5;
    Params.JPEGQuality = 90;
    Params.JPEGDCTMethod = 0;
  }
};

// The values serve as indexes into kExt and the caches below, and as the benchmark arguments 0 to
// 2 (3 to 5 for writing, taken modulo 3). A new order would have to be followed in the argument
// names, such as bmp0_png1_jpeg2.
enum TFormat { fBmp, fPng, fJpeg };
const char* kExt[] = {"bmp", "png", "jpg"};

// Both the timed writes and the cached input files come from here, so a change of settings also
// changes what every reader is given to decode.
void Encode(TFormat F, TStream* S) {
  TCodecRun run;
  switch (F) {
    case fBmp: WriteBmpStream(S, Picture(), run.Params, run.Progress, false); break;
    case fPng: WritePngStream(S, Picture(), run.Params, run.Progress, nullptr); break;
    case fJpeg: WriteJpegStream(S, Picture(), run.Params, run.Progress); break;
  }
}

// Encodes the picture on the first request for a format and keeps the stream until the process
// ends. Callers share that one stream, its position included.
TMemoryStream& Encoded(TFormat F) {
  static std::unique_ptr<TMemoryStream> files[3];
  if (!files[F]) {
    files[F] = std::make_unique<TMemoryStream>();
    Encode(F, files[F].get());
  }
  return *files[F];
}

std::string TempFile(TFormat F) {
  static std::string names[3];
  // An empty name marks a format whose file has not been written yet. After that the same path is
  // returned without touching the disk.
  if (names[F].empty()) {
    names[F] = GetTempDirectory() + "tarnwick_bench." + kExt[F];
    Encoded(F).SaveToFile(names[F]);
  }
  return names[F];
}

void BM_Read(benchmark::State& state) {
  const auto f = static_cast<TFormat>(state.range(0));
  // Fetched ahead of the loop so that a first encoding does not count as reading time.
  TMemoryStream& data = Encoded(f);
  for (auto _ : state) {
    TVXBitmap bmp;
    TCodecRun run;
    // The stream is shared by all iterations, so each read has to be started from the beginning
    // again.
    data.SetPosition(0);
    // Only the BMP reader is given the mask. For PNG and JPEG it stays null, and deleting null
    // does nothing.
    TVXMask* mask = nullptr;
    switch (f) {
      case fBmp: ReadBmpStream(&data, &bmp, 0, run.Params, run.Progress, false, false, mask, true); break;
      case fPng: ReadPngStream(&data, &bmp, run.Params, run.Progress, false); break;
      case fJpeg:
        ReadJpegStream(&data, nullptr, &bmp, run.Params, run.Progress, false, false, true, false, true, true, -1,
                       false);
        break;
    }
    delete mask;
    benchmark::DoNotOptimize(bmp.Scanline(0));
  }
}
BENCHMARK(BM_Read)->ArgName("bmp0_png1_jpeg2")->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Write(benchmark::State& state) {
  const auto f = static_cast<TFormat>(state.range(0));
  // Called only for its effect: when this benchmark runs first or alone, the picture would
  // otherwise be made inside the first timed Encode.
  Picture();
  for (auto _ : state) {
    TMemoryStream out;
    Encode(f, &out);
    benchmark::DoNotOptimize(out.Memory());
  }
}
BENCHMARK(BM_Write)->ArgName("bmp0_png1_jpeg2")->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(3);

// PNG saving with the writer's default settings (level 5, no filter) and with
// adaptive filters at level 6, on one core and in bands on every core; the file
// size is the counter "bytes" (the banded file should stay within 2 % of the other).
// With TARNWICK_BENCH_PNG_DIR set, each variant's file is kept there so that
// png_bands_check.py can have Pillow read them back.
void BM_PngWriteBands(benchmark::State& state) {
  const bool banded = state.range(0) != 0;
  const bool adaptive = state.range(1) != 0;
  Picture();
  // Set up outside the loop so that one mode covers all iterations of a variant.
  TVXParallelModeScope mode(banded ? vxpmAuto : vxpmSerial);
  int64_t size = 0;
  for (auto _ : state) {
    TMemoryStream out;
    TCodecRun run;
    run.Params.PNGCompression = adaptive ? 6 : 5;
    run.Params.PNGFilter = adaptive ? 5 : 0;
    WritePngStream(&out, Picture(), run.Params, run.Progress, nullptr);
    size = out.GetSize();
    // The save happens inside the timed loop, so times taken with the variable set include writing
    // the file. The flags print as 0 or 1, giving for example banded1_adaptive0.png.
    if (const char* dir = std::getenv("TARNWICK_BENCH_PNG_DIR"))
      out.SaveToFile(std::string(dir) + "/banded" + std::to_string(banded) + "_adaptive" +
                     std::to_string(adaptive) + ".png");
  }
  state.counters["bytes"] = static_cast<double>(size);
}
// The product of the two lists gives four variants. Wall time is used because the benchmark
// library otherwise goes by the main thread's CPU time, which leaves out work done on other
// threads.
BENCHMARK(BM_PngWriteBands)
    ->ArgNames({"banded", "adaptive"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// ---------------------------------------------------------------------------
// The libraries called directly, from and to memory, with the same settings.

struct TMemReader {
  // Data is borrowed from the encoded stream and not freed here. Pos counts the bytes already
  // handed to libpng and starts at 0 with each new reader.
  const uint8_t* Data;
  size_t Size, Pos = 0;
};

void BM_LibpngDirect(benchmark::State& state) {
  const bool write = state.range(0) == 1;
  TMemoryStream& file = Encoded(fPng);
  std::vector<uint8_t> source(static_cast<size_t>(kW) * 3 * kH);
  // Copies the 18,000 pixel bytes of each row one after another, so row y starts at y * 18,000
  // whatever the bitmap's own row spacing is.
  for (int32_t y = 0; y < kH; ++y) std::memcpy(&source[static_cast<size_t>(y) * kW * 3], Picture()->Scanline(y), kW * 3);
  for (auto _ : state) {
    // A decode fills a fresh zeroed buffer, as every caller's would be.
    std::vector<uint8_t> fresh(write ? 0 : source.size());
    // When writing, fresh is left empty, so the encode is not charged for a 72 MB buffer it does
    // not use.
    std::vector<uint8_t>& pixels = write ? source : fresh;
    if (write) {
      std::vector<uint8_t> out;
      // Room for about the size of our own PNG, to keep regrowth of the vector out of libpng's
      // time. A larger result still fits, as insert grows the vector.
      out.reserve(file.GetSize() + 1024);
      png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
      png_infop info = png_create_info_struct(png);
      png_set_write_fn(
          png, &out,
          [](png_structp p, png_bytep d, size_t n) {
            auto* o = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
            o->insert(o->end(), d, d + n);
          },
          nullptr);
      png_set_IHDR(png, info, kW, kH, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                   PNG_FILTER_TYPE_DEFAULT);
      // Only the level is set: for 8-bit RGB libpng chooses among its filters row by row by
      // default, which matches the adaptive setting of TCodecRun.
      png_set_compression_level(png, 6);
      // PNG stores red first while the rows are passed as blue first, so libpng swaps the bytes as
      // it encodes, and that work is part of the time.
      png_set_bgr(png);
      png_write_info(png, info);
      for (int32_t y = 0; y < kH; ++y) png_write_row(png, &pixels[static_cast<size_t>(y) * kW * 3]);
      png_write_end(png, info);
      png_destroy_write_struct(&png, &info);
      benchmark::DoNotOptimize(out.data());
    } else {
      TMemReader r{file.Memory(), static_cast<size_t>(file.GetSize())};
      png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
      png_infop info = png_create_info_struct(png);
      png_set_read_fn(png, &r, [](png_structp p, png_bytep d, size_t n) {
        auto* m = static_cast<TMemReader*>(png_get_io_ptr(p));
        std::memcpy(d, m->Data + m->Pos, n);
        m->Pos += n;
      });
      png_read_info(png, info);
      png_set_bgr(png);
      // Has to follow png_set_bgr and precede the first row, so that the requested byte order is
      // in effect when rows are decoded.
      png_read_update_info(png, info);
      for (int32_t y = 0; y < kH; ++y) png_read_row(png, &pixels[static_cast<size_t>(y) * kW * 3], nullptr);
      png_read_end(png, nullptr);
      png_destroy_read_struct(&png, &info, nullptr);
    }
  }
}
BENCHMARK(BM_LibpngDirect)->ArgName("read0_write1")->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LibjpegDirect(benchmark::State& state) {
  const bool write = state.range(0) == 1;
  TMemoryStream& file = Encoded(fJpeg);
  std::vector<uint8_t> source(static_cast<size_t>(kW) * 3 * kH);
  for (int32_t y = 0; y < kH; ++y) std::memcpy(&source[static_cast<size_t>(y) * kW * 3], Picture()->Scanline(y), kW * 3);
  for (auto _ : state) {
    std::vector<uint8_t> fresh(write ? 0 : source.size());
    std::vector<uint8_t>& pixels = write ? source : fresh;
    jpeg_error_mgr err;
    if (write) {
      jpeg_compress_struct c;
      c.err = jpeg_std_error(&err);
      jpeg_create_compress(&c);
      // Starting from null and 0 makes jpeg_mem_dest allocate the buffer and enlarge it as needed.
      // The caller then owns it, hence the free after the compressor is destroyed.
      unsigned char* out = nullptr;
      unsigned long size = 0;
      jpeg_mem_dest(&c, &out, &size);
      c.image_width = kW;
      c.image_height = kH;
      c.input_components = 3;
      c.in_color_space = JCS_EXT_BGR;
      // Needs the input colour space to be set already, and resets the other parameters, so the
      // DCT method and the quality must come after it.
      jpeg_set_defaults(&c);
      c.dct_method = JDCT_ISLOW;
      jpeg_set_quality(&c, 90, TRUE);
      jpeg_start_compress(&c, TRUE);
      while (c.next_scanline < c.image_height) {
        JSAMPROW row = &pixels[static_cast<size_t>(c.next_scanline) * kW * 3];
        jpeg_write_scanlines(&c, &row, 1);
      }
      jpeg_finish_compress(&c);
      jpeg_destroy_compress(&c);
      free(out);
    } else {
      jpeg_decompress_struct d;
      d.err = jpeg_std_error(&err);
      jpeg_create_decompress(&d);
      jpeg_mem_src(&d, file.Memory(), static_cast<unsigned long>(file.GetSize()));
      jpeg_read_header(&d, TRUE);
      // Set after jpeg_read_header, which fills in default output settings and would overwrite an
      // earlier choice.
      d.out_color_space = JCS_EXT_BGR;
      d.dct_method = JDCT_ISLOW;
      jpeg_start_decompress(&d);
      // The library advances output_scanline by the rows it delivered, so the row pointer is
      // worked out anew on each pass.
      while (d.output_scanline < d.output_height) {
        JSAMPROW row = &pixels[static_cast<size_t>(d.output_scanline) * kW * 3];
        jpeg_read_scanlines(&d, &row, 1);
      }
      jpeg_finish_decompress(&d);
      jpeg_destroy_decompress(&d);
    }
  }
}
BENCHMARK(BM_LibjpegDirect)->ArgName("read0_write1")->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->Iterations(3);

// ---------------------------------------------------------------------------
// Peers, timed in the same run.

std::string RunCommand(const std::string& Command) {
  std::string out;
  if (FILE* p = popen(Command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
    // Waits for the command to end, which is what lets Seconds measure a whole process run. The
    // exit status is not passed on; a command that could not be started gives an empty string.
    pclose(p);
  }
  return out;
}

double Seconds(const std::string& Command) {
  const auto t0 = std::chrono::steady_clock::now();
  RunCommand(Command);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Pillow decodes or encodes in its own process and reports the time of the operation alone.
void BM_Pillow(benchmark::State& state) {
  // Argument 4, for example, gives 4 % 3 = 1, PNG, and being at least 3 it is a write.
  const auto f = static_cast<TFormat>(state.range(0) % 3);
  const bool write = state.range(0) >= 3;
  const std::string file = TempFile(f);
  const char* save = f == fBmp ? "'BMP'" : f == fPng ? "'PNG', compress_level=6" : "'JPEG', quality=90";
  // The image is loaded once before the clock starts. A write therefore times only the encoding
  // into memory, and a read times a second open and decode of a file already read. The program is
  // passed to the shell in double quotes, so its Python strings must keep to single quotes.
  const std::string program =
      "import sys,time,io\nfrom PIL import Image\nim=Image.open(sys.argv[1]); im.load()\n"
      "t=time.perf_counter()\n"
      + std::string(write ? "im.save(io.BytesIO(), " + std::string(save) + ")\n"
                          : "Image.open(sys.argv[1]).load()\n") +
      "print(time.perf_counter()-t)";
  for (auto _ : state) {
    const std::string out = RunCommand("/usr/bin/python3 -c \"" + program + "\" " + file);
    // std::stod throws on an empty string, so a command without output is recorded as 0.
    state.SetIterationTime(std::stod(out.empty() ? "0" : out));
  }
}
BENCHMARK(BM_Pillow)->ArgName("read012_write345")->DenseRange(0, 5)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// A 1600 x 1200 JPEG that carries a 400 KB colour profile, which the reader keeps but
// does not apply: ours (0) against Pillow (1), which reads the profile too.
const std::string& ProfileJpeg() {
  // The static initialiser runs Pillow once per process. A JPEG segment holds at most 65,519 bytes
  // of profile, so the 400,000 bytes are spread over 7 segments that a reader has to join.
  static const std::string name = [] {
    const std::string path = GetTempDirectory() + "tarnwick_bench_icc.jpg";
    RunCommand("/usr/bin/python3 -c \"import sys\nfrom PIL import Image\n"
               "icc=bytes((i*7+i//251)&255 for i in range(400000))\n"
               "Image.new('RGB',(1600,1200),(30,160,90)).save(sys.argv[1],quality=90,icc_profile=icc)\" " + path);
    return path;
  }();
  return name;
}

void BM_ReadJpegWithProfile(benchmark::State& state) {
  const std::string& file = ProfileJpeg();
  TMemoryStream data;
  data.LoadFromFile(file);
  for (auto _ : state) {
    // Pillow's clock starts after its imports, so interpreter start-up is left out. It opens the
    // file itself, while our reader gets the bytes from memory.
    if (state.range(0) == 1) {
      const std::string out = RunCommand(
          "/usr/bin/python3 -c \"import sys,time\nfrom PIL import Image\nt=time.perf_counter()\n"
          "im=Image.open(sys.argv[1]); im.load()\nprint(time.perf_counter()-t)\" " + file);
      state.SetIterationTime(std::stod(out.empty() ? "0" : out));
      continue;
    }
    const auto t0 = std::chrono::steady_clock::now();
    TVXBitmap bmp;
    TCodecRun run;
    data.SetPosition(0);
    ReadJpegStream(&data, nullptr, &bmp, run.Params, run.Progress, false, false, true, false, true, true, -1, false);
    benchmark::DoNotOptimize(bmp.Scanline(0));
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
}
BENCHMARK(BM_ReadJpegWithProfile)->ArgName("ours0_pillow1")->DenseRange(0, 1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// ImageMagick: the time of `convert` with the operation, less the time of the same
// process start and of reading its input when that is not what is measured.
void BM_ImageMagick(benchmark::State& state) {
  const auto f = static_cast<TFormat>(state.range(0) % 3);
  const bool write = state.range(0) >= 3;
  const std::string file = TempFile(f);
  const std::string raw = GetTempDirectory() + "tarnwick_bench.miff";
  // The function is entered again for each argument, but the intermediate picture is needed only
  // once. It is made from the BMP, so the encoders do not start from JPEG-compressed pixels.
  static bool made = false;
  if (!made) {
    RunCommand("/usr/bin/convert " + TempFile(fBmp) + " " + raw);
    made = true;
  }
  const std::string tiny = GetTempDirectory() + "tarnwick_bench_tiny.miff";
  RunCommand("/usr/bin/convert -size 1x1 xc:white " + tiny);
  // For PNG, ImageMagick reads the quality as two digits: 6 is the deflate level and 5 asks for
  // adaptive filtering.
  const std::string options = f == fPng ? " -quality 65" : f == fJpeg ? " -quality 90" : "";
  const std::string out = GetTempDirectory() + "tarnwick_bench_out." + kExt[f];
  for (auto _ : state) {
    double t;
    if (write) {
      // Both commands start the process and read the same picture, and null: discards the result.
      // If they take 900 ms and 300 ms, 600 ms is left for encoding and writing the file.
      t = Seconds("/usr/bin/convert " + raw + options + " " + out) - Seconds("/usr/bin/convert " + raw + " null:");
    } else {
      // Reading a single pixel costs next to nothing, so the second command stands for process
      // start-up alone.
      t = Seconds("/usr/bin/convert " + file + " null:") - Seconds("/usr/bin/convert " + tiny + " null:");
    }
    // The two runs vary separately, so a short operation can come out below zero; it is then
    // recorded as 0.
    state.SetIterationTime(std::max(t, 0.0));
  }
  // The read variants make no such file, and the failed removal is ignored.
  std::remove(out.c_str());
}
BENCHMARK(BM_ImageMagick)->ArgName("read012_write345")->DenseRange(0, 5)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
