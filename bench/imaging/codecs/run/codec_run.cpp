// One library operation in a process of its own, for codec_compare.py: the
// operation alone is timed (wall clock and the CPU time of every thread of the
// process), so each run starts from fresh memory as a peer's run does.
//   tarnwick_codec_run load FILE
//   tarnwick_codec_run save IN OUT [Param=value...]   (IN is read first, untimed)
//   tarnwick_codec_run convert IN 32|48|lab|cmyk|cmyk-formula   (IN read first; the
//     24-bit picture converted to 32-bit RGB, 48-bit RGB, CIE Lab or CMYK, through the
//     colour profile as the program does or by the arithmetic formula)
//   tarnwick_codec_run canvas IN   (IN read into a framework bitmap first, as the
//     program holds a picture; the reflection's canvas: twice the width, the
//     picture on the right, the new half transparent)
//   tarnwick_codec_run rotate IN DEGREES   (IN read first; antialiased, white corners)
//   tarnwick_codec_run blur IN SIGMA   (IN read first; the Gaussian blur, in place)
//   tarnwick_codec_run flip IN h|v   (IN read first; mirrored left to right or upside down)
//   tarnwick_codec_run resample IN fastlinear|bilinear|lanczos3   (IN read first; to half size)
//   tarnwick_codec_run wave IN   (IN read first; the reflection's ripple, amplitude 10, length 30)
//   tarnwick_codec_run merge IN   (IN read first and its reflection built below it,
//     untimed; the two layers flattened into one picture)
//   tarnwick_codec_run layers FILE   (a layers file into a view's layer stack; the
//     peak shows what its pictures take, each held once)
//   tarnwick_codec_run psd-layers FILE   (a PSD document's layers into a view's
//     layer stack, as the program loads them when asked to)
//   tarnwick_codec_run render IN fit|100   (IN read first and given an alpha ramp;
//     ten frames of the view's renderer into a 1920 x 1080 back buffer, the picture
//     fitted with the fast linear filter or a piece of it at 100 %)
// Prints "wall_ms cpu_ms peak_MB" on one line (the peak is the process's highest
// resident size); exits 1 when the operation failed. In the environment,
// TARNWICK_BENCH_ONE_CORE=1 runs the engines on the one-core path,
// TARNWICK_BENCH_ALL_CORES=1 on every core whatever the size and load, and
// TARNWICK_BENCH_THREADS=N on exactly N threads.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "UnitTarnwick.h"
#include "vistrel.h"
#include "vistrelio.h"
#include "vistrelproc.h"
#include "vistrelview.h"
#include "vxrender.h"
#include "vxbitmap.h"
#include "vxhisto.h"
#include "vxparallel.h"
#include "vxsettings.h"

namespace {

double CpuMs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// The process's highest resident size in MB, from /proc (the rusage of a child
// also counts what its parent held when it forked).
double PeakMB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024;
  return 0;
}

// Times Op; false when it failed.
bool Timed(const std::function<bool()>& Op) {
  const double cpu = CpuMs();
  const auto wall = std::chrono::steady_clock::now();
  const bool ok = Op();
  const double wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall).count();
  const double cpuMs = CpuMs() - cpu;
  std::printf("%.3f %.3f %.1f\n", wallMs, cpuMs, PeakMB());
  return ok;
}

// The save settings the comparison sets, by their parameter names.
bool SetParam(TIOParamsVals& P, const std::string& Arg) {
  const size_t eq = Arg.find('=');
  if (eq == std::string::npos) return false;
  const std::string name = Arg.substr(0, eq);
  const double v = std::atof(Arg.c_str() + eq + 1);
  const std::map<std::string, std::function<void()>> setters = {
      {"JPEGQuality", [&] { P.JPEGQuality = static_cast<int32_t>(v); }},
      {"JPEGDCTMethod", [&] { P.JPEGDCTMethod = static_cast<uint8_t>(v); }},
      {"TIFFCompression", [&] { P.TIFFCompression = static_cast<uint8_t>(v); }},
      {"TIFFDeflateLevel", [&] { P.TIFFDeflateLevel = static_cast<int32_t>(v); }},
      {"J2000Rate", [&] { P.J2000Rate = v; }},
      {"PNGCompression", [&] { P.PNGCompression = static_cast<int32_t>(v); }},
      {"PNGFilter", [&] { P.PNGFilter = static_cast<uint8_t>(v); }},
  };
  const auto it = setters.find(name);
  if (it == setters.end()) return false;
  it->second();
  return true;
}

int Usage() {
  std::fprintf(stderr,
               "usage: tarnwick_codec_run load FILE | layers FILE | psd-layers FILE | save IN OUT [Param=value...] | convert IN 32|48|lab|cmyk|cmyk-formula |"
               " canvas IN | rotate IN DEGREES | blur IN SIGMA | flip IN h|v | resample IN fastlinear|bilinear|lanczos3 |"
               " wave IN | merge IN | render IN fit|100\n");
  return 2;
}

// The processing operations on the picture of IN (read untimed).
int Process(TVistrelIO& io, const std::string& Op, const char* In, const char* Arg) {
  TVXBitmap* b = io.GetBitmap();
  if (!b) return 1;
  if (Op == "canvas") b->SetLocation(vxTBitmap);
  io.LoadFromFile(In);
  if (io.GetAborting() || b->IsEmpty()) return 1;
  TVistrelProc proc(nullptr);
  proc.SetAttachedBitmap(b);
  if (Op == "convert") {
    const std::string to = Arg ? Arg : "";
    const TVXPixelFormat f = to == "32"    ? vx32RGB
                             : to == "48"  ? vxRGB48
                             : to == "lab" ? vxCIELab
                             : to.rfind("cmyk", 0) == 0 ? vxCMYK
                                                        : vxNoFormat;
    if (f == vxNoFormat) return Usage();
    // "cmyk" goes through the colour profile as the program does; "cmyk-formula" by the arithmetic.
    if (to == "cmyk-formula") VXUseCMYKProfile = false;
    return Timed([&] {
             b->SetPixelFormat(f);
             return b->GetPixelFormat() == f;
           })
               ? 0
               : 1;
  }
  if (Op == "canvas") {
    const int32_t w = b->GetWidth();
    return Timed([&] {
             proc.ImageResize(2 * w, b->GetHeight(), 2, 2, 0);
             return b->GetWidth() == 2 * w && b->HasAlphaChannel();
           })
               ? 0
               : 1;
  }
  if (Op == "rotate" && Arg) {
    const int32_t w = b->GetWidth();
    return Timed([&] {
             proc.Rotate(std::atof(Arg), true, 0, 0xFFFFFF);
             return b->GetWidth() != w;
           })
               ? 0
               : 1;
  }
  if (Op == "blur" && Arg) {
    return Timed([&] {
             VXGaussianBlur(b, nullptr, {}, std::atof(Arg));
             return !b->IsEmpty();
           })
               ? 0
               : 1;
  }
  if (Op == "flip" && Arg) {
    const std::string how = Arg;
    if (how != "h" && how != "v") return Usage();
    return Timed([&] {
             proc.Flip(how == "h" ? 0 : 1);
             return true;
           })
               ? 0
               : 1;
  }
  if (Op == "resample" && Arg) {
    const std::string f = Arg;
    const TResampleFilter filter = f == "fastlinear" ? rfFastLinear
                                   : f == "bilinear" ? rfBilinear
                                   : f == "lanczos3" ? rfLanczos3
                                                     : rfNone;
    if (filter == rfNone) return Usage();
    const int32_t w = b->GetWidth() / 2, h = b->GetHeight() / 2;
    return Timed([&] {
             proc.Resample(w, h, filter);
             return b->GetWidth() == w;
           })
               ? 0
               : 1;
  }
  if (Op == "wave") {
    return Timed([&] {
             proc.Wave(10, 30, 0, false);
             return true;
           })
               ? 0
               : 1;
  }
  return Usage();
}

// The reflection of IN built below it (untimed), then its two layers flattened.
int Merge(const char* In) {
  TVistrel source(nullptr), view(nullptr);
  TVistrelIO io(nullptr);
  io.SetAttachedVistrel(&source);
  io.LoadFromFile(In);
  if (io.GetAborting() || source.GetImageBitmap()->IsEmpty()) return 1;
  BuildReflection(&view, &source, 4, 230, 0, 60, 10, 0, 0, 0, false);
  if (view.GetLayerCount() < 2) return 1;
  TVXBitmap dest;
  return Timed([&] {
           VXMergeLayers(view.GetLayer(0), view.GetLayer(1), nullptr, &dest, rfNone, clWhite, false);
           return !dest.IsEmpty();
         })
             ? 0
             : 1;
}

// A layers file into a view's stack: fails when the file is refused.
int Layers(const char* In) {
  TVistrel view(nullptr);
  TVistrelIO io(nullptr);
  io.SetAttachedVistrel(&view);
  return Timed([&] {
           io.LoadFromFileFormat(In, vxftLayers);
           return !io.GetAborting();
         })
             ? 0
             : 1;
}

// A PSD document's layers into a view's stack: fails when the file is refused.
int PsdLayers(const char* In) {
  TVistrel view(nullptr);
  TVistrelIO io(nullptr);
  io.SetAttachedVistrel(&view);
  io.GetParams()->PSDLoadLayers = true;
  io.GetParams()->PSDReplaceLayers = true;
  return Timed([&] {
           io.LoadFromFileFormat(In, vxftPSD);
           return !io.GetAborting();
         })
             ? 0
             : 1;
}

// Ten frames of the view's renderer: the picture of IN with an alpha ramp (as the
// reflection's layer has) into a 1920 x 1080 back buffer, fitted with the fast
// linear filter or at 100 %. The tables are kept between frames, as a view keeps them.
int Render(TVistrelIO& io, const char* In, const std::string& How) {
  if (How != "fit" && How != "100") return Usage();
  TVXBitmap* b = io.GetBitmap();
  io.LoadFromFile(In);
  if (io.GetAborting() || b->IsEmpty()) return 1;
  const int32_t SW = b->GetWidth(), SH = b->GetHeight();
  TVXBitmap* a = b->GetAlphaChannel();
  for (int32_t y = 0; y < SH; ++y) std::memset(a->Scanline(y), 255 - y * 255 / SH, static_cast<size_t>(SW));
  a->SetAllMax(false);
  constexpr int32_t kVW = 1920, kVH = 1080;
  TVXBitmap view(kVW, kVH, vx24RGB);
  const bool fit = How == "fit";
  const double zoom = fit ? std::min(static_cast<double>(kVW) / SW, static_cast<double>(kVH) / SH) : 1.0;
  const int32_t dw = static_cast<int32_t>(SW * zoom), dh = static_cast<int32_t>(SH * zoom);
  const int32_t dx = (kVW - dw) / 2, dy = (kVH - dh) / 2;
  TVXRenderRowTable rows;
  TVXRenderMap xm, ym;
  return Timed([&] {
           for (int frame = 0; frame < 10; ++frame)
             RenderToTVXBitmapEx(b, &view, rows, xm, ym, nullptr, dx, dy, dw, dh, 0, 0, SW, SH, true, false, 255,
                                 fit ? rfFastLinear : rfNone, false, 0);
           return true;
         })
             ? 0
             : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  VXIOInitialize();
  // As in the other benchmarks: TARNWICK_BENCH_ONE_CORE=1 times the one-core path.
  if (const char* one = std::getenv("TARNWICK_BENCH_ONE_CORE"); one && std::string(one) == "1") VXSetParallelMode(vxpmSerial);
  if (const char* all = std::getenv("TARNWICK_BENCH_ALL_CORES"); all && std::string(all) == "1")
    VXSetParallelMode(vxpmParallel);
  if (const char* n = std::getenv("TARNWICK_BENCH_THREADS"); n && std::atoi(n) > 0) {
    VXSetParallelMode(vxpmParallel);
    VXSetParallelThreadLimit(std::atoi(n));
  }
  const std::string op = argv[1];
  TVistrelIO io(nullptr);
  if (op == "load") {
    return Timed([&] {
             io.LoadFromFile(argv[2]);
             return !io.GetAborting();
           })
               ? 0
               : 1;
  }
  if (op == "save" && argc >= 4) {
    io.LoadFromFile(argv[2]);
    if (io.GetAborting()) return 1;
    for (int i = 4; i < argc; ++i)
      if (!SetParam(*io.GetParams(), argv[i])) return Usage();
    return Timed([&] {
             io.SaveToFile(argv[3]);
             return !io.GetAborting();
           })
               ? 0
               : 1;
  }
  if (op == "convert" || op == "canvas" || op == "rotate" || op == "blur" || op == "flip" || op == "resample" ||
      op == "wave")
    return Process(io, op, argv[2], argc >= 4 ? argv[3] : nullptr);
  if (op == "merge") return Merge(argv[2]);
  if (op == "layers") return Layers(argv[2]);
  if (op == "psd-layers") return PsdLayers(argv[2]);
  if (op == "render" && argc >= 4) return Render(io, argv[2], argv[3]);
  return Usage();
}
