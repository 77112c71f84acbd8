// Shared by the tests of the PXM, WBMP, TGA, PCX, ICO, GIF, PSD and JPEG 2000
// codecs: one codec call's bitmap, record, abort flag and progress; streams over
// byte vectors; a scratch folder that the oracle tools write fixtures into.
#pragma once

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bmp_png_jpeg_oracle.h"
#include "classes.h"
#include "vxbitmap.h"
#include "vxcodec.h"
#include "vxiopar.h"
#include "vxmask.h"

namespace formats_test {

// What one codec call works on.
struct TCall {
  std::unique_ptr<TVXBitmap> Bitmap = std::make_unique<TVXBitmap>();
  TIOParamsVals Params;
  std::atomic<bool> Aborting{false};
  TVXCodecProgress Progress;
  TVXMask* Mask = nullptr;
  TCall() { Progress.Aborting = &Aborting; }
  ~TCall() { delete Mask; }
  bool Failed() const { return Aborting.load(); }
};

inline std::vector<uint8_t> FileBytes(const std::string& Path) {
  std::ifstream f(Path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& Path, const std::vector<uint8_t>& Data) {
  std::ofstream(Path, std::ios::binary).write(reinterpret_cast<const char*>(Data.data()),
                                              static_cast<std::streamsize>(Data.size()));
}

inline std::vector<uint8_t> StreamBytes(TMemoryStream& S) {
  return std::vector<uint8_t>(S.Memory(), S.Memory() + S.GetSize());
}

// A memory stream holding Data, positioned at 0.
inline std::unique_ptr<TMemoryStream> MemStream(const std::vector<uint8_t>& Data) {
  auto s = std::make_unique<TMemoryStream>();
  if (!Data.empty()) s->WriteBuffer(Data.data(), static_cast<int64_t>(Data.size()));
  s->SetPosition(0);
  return s;
}

// A scratch folder removed with everything in it when the object goes.
class TScratch {
 public:
  TScratch() {
    char tmpl[] = "/tmp/tarnwick-formats-XXXXXX";
    const char* d = mkdtemp(tmpl);
    FDir = d ? d : "/tmp";
  }
  ~TScratch() {
    std::error_code ec;
    if (FDir != "/tmp") std::filesystem::remove_all(FDir, ec);
  }
  std::string operator()(const std::string& Name) const { return FDir + "/" + Name; }
  const std::string& Dir() const { return FDir; }

 private:
  std::string FDir;
};

// Runs a shell command inside the scratch folder.
inline std::string InDir(const TScratch& Dir, const std::string& Command) {
  return codec_oracle::Shell("cd '" + Dir.Dir() + "' && " + Command);
}

// Feeds every prefix and a few corrupted copies of Data to Read; none may crash,
// hang or read out of bounds (the sanitizers watch).
template <typename TRead>
void Hammer(const std::vector<uint8_t>& Data, TRead&& Read) {
  std::vector<size_t> cuts;
  for (size_t n = 0; n < Data.size() && n < 64; ++n) cuts.push_back(n);
  for (size_t n = 64; n < Data.size(); n += std::max<size_t>(1, Data.size() / 48)) cuts.push_back(n);
  for (size_t n : cuts) {
    std::vector<uint8_t> part(Data.begin(), Data.begin() + static_cast<ptrdiff_t>(n));
    auto s = MemStream(part);
    Read(s.get());
  }
  uint32_t seed = 12345;
  for (int k = 0; k < 40; ++k) {
    std::vector<uint8_t> bad = Data;
    for (int j = 0; j < 4 && !bad.empty(); ++j) {
      seed = seed * 1103515245u + 12345u;
      const size_t at = (seed >> 8) % std::min<size_t>(bad.size(), 200 + 50 * static_cast<size_t>(k));
      seed = seed * 1103515245u + 12345u;
      bad[at] = static_cast<uint8_t>(seed >> 16);
    }
    auto s = MemStream(bad);
    Read(s.get());
  }
}

// What running Body cost: how far the resident size of a process rose above what it
// held when Body began, at its highest, and the processor time (user and system) it
// took. Body runs in a child process of its own, so that nothing else counts; with
// CpuLimitSeconds the child is stopped at that much processor time, so that a read
// that runs away ends the test instead of hanging it. A cost that could not be
// measured (the child stopped, or the system would not tell) is -1: a test must then
// fail, not pass.
struct TChildCost {
  int64_t PeakGrowth = -1;  // bytes
  double CpuSeconds = -1;
  bool Result = false;  // what Body returned
};

inline TChildCost ChildCostOf(const std::function<bool()>& Body, int CpuLimitSeconds = 0) {
  TChildCost cost;
  int fds[2];
  if (pipe(fds) != 0) return cost;
  const pid_t child = fork();
  if (child < 0) return cost;
  if (child == 0) {
    close(fds[0]);
    if (CpuLimitSeconds > 0) {
      const rlimit limit{static_cast<rlim_t>(CpuLimitSeconds), static_cast<rlim_t>(CpuLimitSeconds) + 1};
      setrlimit(RLIMIT_CPU, &limit);
    }
    auto kilobytes = [](const char* Key) -> int64_t {
      std::ifstream status("/proc/self/status");
      std::string line;
      while (std::getline(status, line))
        if (line.rfind(Key, 0) == 0) return std::atoll(line.c_str() + std::strlen(Key));
      return -1;
    };
    auto cpuMicroseconds = [] {
      rusage u{};
      getrusage(RUSAGE_SELF, &u);
      return (int64_t{u.ru_utime.tv_sec} + u.ru_stime.tv_sec) * 1000000 + u.ru_utime.tv_usec + u.ru_stime.tv_usec;
    };
    int64_t out[3] = {-1, -1, 0};
    // Writing 5 here sets the peak back to what is resident now.
    if (std::ofstream reset("/proc/self/clear_refs"); reset << "5" << std::flush) {
      const int64_t before = kilobytes("VmRSS:");
      const int64_t cpu = cpuMicroseconds();
      out[2] = Body() ? 1 : 0;
      out[1] = cpuMicroseconds() - cpu;
      const int64_t peak = kilobytes("VmHWM:");
      if (before >= 0 && peak >= before) out[0] = (peak - before) * 1024;
    }
    const bool sent = write(fds[1], out, sizeof out) == static_cast<ssize_t>(sizeof out);
    _exit(sent ? 0 : 1);
  }
  close(fds[1]);
  int64_t in[3] = {-1, -1, 0};
  if (read(fds[0], in, sizeof in) != static_cast<ssize_t>(sizeof in)) in[0] = in[1] = -1;
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  cost.PeakGrowth = in[0];
  cost.CpuSeconds = in[1] >= 0 ? static_cast<double>(in[1]) / 1e6 : -1;
  cost.Result = in[2] != 0;
  return cost;
}

// The peak of ChildCostOf alone; Body's result comes back in Result.
inline int64_t PeakMemoryGrowthOf(const std::function<bool()>& Body, bool& Result) {
  const TChildCost cost = ChildCostOf(Body);
  Result = cost.Result;
  return cost.PeakGrowth;
}

}  // namespace formats_test
