// One library operation in a process of its own, for codec_compare.py: the
// operation alone is timed (wall clock and the CPU time of every thread of the
// process), so each run starts from fresh memory as a peer's run does.
//   tarnwick_codec_run load FILE
//   tarnwick_codec_run save IN OUT [Param=value...]   (IN is read first, untimed)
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
  std::fprintf(stderr, "usage: tarnwick_codec_run load FILE | save IN OUT [Param=value...]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  VXIOInitialize();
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
  return Usage();
}
