// Running a piece of work when memory really runs out: in a forked child whose
// address space is lowered with setrlimit(RLIMIT_AS) to what it uses now plus a
// headroom, so that operator new, new[], containers, mappings and threads fail
// wherever they come first, as on a machine without room. The parent hears how the
// child ended: with the status the work returned, killed by a signal, or with an
// exception that escaped the work.
//
// The limit is as tight as the process is fresh: malloc arenas that other threads
// made earlier hold address space already had, which the allocator may fall back
// on; the sweeps run in a process of their own (as CTest runs each test).
//
// Under AddressSanitizer the sanitizer's shadow and allocator reservations take
// terabytes of address space, so a limit near what is in use stops the sanitizer
// itself: RealMemoryLimitAvailable() is false there and a test skips the sweep
// (GTEST_SKIP) with that reason.
#pragma once

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <functional>
#include <new>
#include <string>
#include <typeinfo>

#include "testtools.h"

namespace memlimit {

constexpr bool RealMemoryLimitAvailable() {
#if defined(TARNWICK_TEST_ASAN) || defined(TARNWICK_TEST_TSAN)
  return false;
#else
  return true;
#endif
}

// The malloc arenas of the process (one per thread that allocated, up to a bound):
// beyond the first, address space that a limit set later does not see.
inline int MallocArenas() {
  char* text = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&text, &size);
  if (!f) return -1;
  malloc_info(0, f);
  std::fclose(f);
  int arenas = 0;
  for (const char* p = text; (p = std::strstr(p, "<heap nr=")) != nullptr; ++p) ++arenas;
  std::free(text);
  return arenas;
}

constexpr const char* kNoLimitUnderSanitizer =
    "a sanitizer reserves terabytes of address space for its shadow: RLIMIT_AS cannot model running out of "
    "memory here (the sweep runs in the Release build)";

// Empty when a limit here is tight, else why it is not (for GTEST_SKIP).
inline std::string WhyNoTightLimit() {
  if (!RealMemoryLimitAvailable()) return kNoLimitUnderSanitizer;
  if (MallocArenas() > 1)
    return "other threads of this process left malloc arenas behind, room a limit does not see: the sweep "
           "runs alone (as CTest runs it)";
  return {};
}

// A file's bytes hashed through a fixed buffer (0 when it cannot be read): a child
// under a limit may have no room for a copy of the file.
inline uint64_t FileHash(const std::string& Path) {
  static uint8_t buffer[1 << 16];
  uint64_t h = 14695981039346656037ull;
  FILE* f = std::fopen(Path.c_str(), "rb");
  if (!f) return 0;
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
    for (size_t i = 0; i < n; ++i) h = (h ^ buffer[i]) * 1099511628211ull;
  std::fclose(f);
  return h;
}

enum class TLimitEnd {
  Returned,  // the work returned; Status holds what it returned
  Signalled, // killed by Signal (SIGSEGV, SIGABRT from std::terminate, SIGALRM when it hung...)
  Escaped,   // an exception left the work; What names it
  Failed     // a test assertion inside the work failed (reported in the child's output)
};

struct TLimitRun {
  TLimitEnd End = TLimitEnd::Failed;
  int Status = -1;
  int Signal = 0;
  std::string What;
  // Human-readable summary for failure messages.
  std::string Describe() const {
    switch (End) {
      case TLimitEnd::Returned: return "returned " + std::to_string(Status);
      case TLimitEnd::Signalled: return std::string("killed by signal ") + strsignal(Signal);
      case TLimitEnd::Escaped: return "exception escaped: " + What;
      case TLimitEnd::Failed: return "a check inside the limited run failed (see its output above)";
    }
    return "?";
  }
};

// Large blocks are mapped each on its own from the start of a program that uses the
// runner: freed, they go back to the system instead of staying in the heap as
// room the limit would not see.
inline const bool kLargeBlocksMapped = mallopt(M_MMAP_THRESHOLD, 128 * 1024) == 1;
// Every thread allocates from the one heap: a thread's own arena reserves 64 MB of
// address space up front, which the arena grows into without a new mapping, so a
// limit set after a worker thread had allocated would not see that room.
inline const bool kOneArena = mallopt(M_ARENA_MAX, 1) == 1;

// The address space this process has mapped now, in bytes (VmSize).
inline int64_t AddressSpaceInUse() {
  std::ifstream statm("/proc/self/statm");
  int64_t pages = 0;
  statm >> pages;
  return pages * static_cast<int64_t>(sysconf(_SC_PAGESIZE));
}

// Runs Work in a forked child with its address space limited to what the child
// uses when Work starts plus Headroom bytes. Work returns a status of 0..199 that
// the parent gets back. The child gets TimeoutSeconds before SIGALRM ends it.
// Work may use EXPECT_* / ADD_FAILURE: a failure there ends the child as Failed.
inline TLimitRun RunUnderAddressLimit(int64_t Headroom, const std::function<int()>& Work,
                                      unsigned TimeoutSeconds = 60) {
  TLimitRun run;
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return run;
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) {
    close(pipeFds[0]);
    close(pipeFds[1]);
    return run;
  }
  if (child == 0) {
    close(pipeFds[0]);
    alarm(TimeoutSeconds);
    const bool failedBefore = ::testing::Test::HasFailure();
    int code = 0;
    std::string what;
    {
      // Freed memory the allocator still holds would be room the limit does not see.
      malloc_trim(0);
      rlimit old{};
      getrlimit(RLIMIT_AS, &old);
      const rlimit lowered{static_cast<rlim_t>(AddressSpaceInUse() + Headroom), old.rlim_max};
      if (setrlimit(RLIMIT_AS, &lowered) != 0) _exit(254);
      try {
        code = Work();
        if (code < 0 || code > 199) code = 199;
      } catch (const std::exception& e) {
        what = std::string(typeid(e).name()) + ": " + e.what();
        code = 250;
      } catch (...) {
        what = "an exception not derived from std::exception";
        code = 250;
      }
    }
    if (code != 250 && !failedBefore && ::testing::Test::HasFailure()) code = 251;
    if (!what.empty()) {
      const ssize_t written = write(pipeFds[1], what.data(), what.size());
      (void)written;
    }
    close(pipeFds[1]);
    std::fflush(nullptr);
    _exit(code);
  }
  close(pipeFds[1]);
  char buffer[512];
  for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) run.What.append(buffer, static_cast<size_t>(n));
  close(pipeFds[0]);
  int status = 0;
  if (waitpid(child, &status, 0) != child) return run;
  if (WIFSIGNALED(status)) {
    run.End = TLimitEnd::Signalled;
    run.Signal = WTERMSIG(status);
  } else if (WIFEXITED(status)) {
    run.Status = WEXITSTATUS(status);
    run.End = run.Status == 250 ? TLimitEnd::Escaped : run.Status >= 251 ? TLimitEnd::Failed : TLimitEnd::Returned;
  }
  return run;
}

}  // namespace memlimit
