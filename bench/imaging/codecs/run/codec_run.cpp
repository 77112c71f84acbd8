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
// Prints "wall_ms cpu_ms peak_MB" on one line (the peak is the process's highest
// resident size); exits 1 when the operation failed.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "vistrelio.h"
#include "vistrelproc.h"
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
               "usage: tarnwick_codec_run load FILE | save IN OUT [Param=value...] | convert IN 32|48|lab|cmyk|cmyk-formula |"
               " canvas IN | rotate IN DEGREES | blur IN SIGMA\n");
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
  return Usage();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  VXIOInitialize();
  // As in the other benchmarks: TARNWICK_BENCH_ONE_CORE=1 times the one-core path.
  if (const char* one = std::getenv("TARNWICK_BENCH_ONE_CORE"); one && std::string(one) == "1") VXSetParallelMode(vxpmSerial);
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
  if (op == "convert" || op == "canvas" || op == "rotate" || op == "blur")
    return Process(io, op, argv[2], argc >= 4 ? argv[3] : nullptr);
  return Usage();
}
