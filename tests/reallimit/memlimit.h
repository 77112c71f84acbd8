// Running a piece of work when memory really runs out: in a forked child whose
// address space is lowered with setrlimit(RLIMIT_AS) to what it uses now plus a
// headroom, so that operator new, new[], containers, mappings and threads fail
// wherever they come first, as on a machine without room. The parent hears how the
// child ended: with the status the work returned, killed by a signal, or with an
// exception that escaped the work.
//
// The limit is as tight as the child's malloc holds no room of its own that the
// limit does not see. The child alone (the test's own work before the fork runs on
// the program's malloc as it is) maps each large block by itself, so that a block
// freed goes back to the system, lets every thread allocate from the one heap, since
// a thread's own arena reserves 64 MB of address space up front and grows into it
// without a new mapping, and takes the free blocks the parent left in the heap
// before the limit is set (TakeFreeHeapBlocks). Arenas that threads of the parent
// made come along into the child all the same: a parent with more than one is
// refused (the run ends Loose, nothing run), so a test does its work before the
// fork on one thread (TOneThreadBeforeFork).
//
// A sanitizer reserves terabytes of address space for its shadow: a limit near what
// is in use stops the sanitizer itself. These tests are built only without one, in
// a program of their own (tests/CMakeLists.txt).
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
#include "vxparallel.h"

#if defined(TARNWICK_TEST_ASAN) || defined(TARNWICK_TEST_TSAN)
#error "a limit on the address space cannot be tight under a sanitizer: the real-limit tests build without one"
#endif

namespace memlimit {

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

// For the scope's life the library's passes run on the calling thread alone, in the
// same bands and with the same results as on several: threads of the parent leave
// malloc arenas behind, which its children inherit (RunUnderAddressLimit refuses a
// parent with more than one). A limited child calls InChild() first to do its work
// as the program does it, on the threads the machine leaves it: what they allocate
// there comes from the child's one heap.
class TOneThreadBeforeFork {
 public:
  void InChild() const { VXSetParallelThreadLimit(FThreadsBefore); }

 private:
  int32_t FThreadsBefore = VXGetParallelThreadLimit();
  TVXParallelModeScope FOneThread{VXGetParallelMode(), -1, 1};
};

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
  Failed,    // a test assertion inside the work failed (reported in the child's output)
  Loose      // nothing ran: the limit could not be tight (What says why)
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
      case TLimitEnd::Loose: return "not run: " + What;
    }
    return "?";
  }
};

// Blocks the parent freed stay in the heap the child shares with it: room inside the
// address space in use, which the work would take without the limit seeing it. They
// are taken here, the largest first, down to the smallest that malloc serves, until
// a request needs new room. The child keeps them for its life.
inline void TakeFreeHeapBlocks() {
  const struct mallinfo2 info = mallinfo2();
  char* const end = static_cast<char*>(sbrk(0));
  char* const start = end - info.arena;
  for (size_t size = info.fordblks; size >= 16; size /= 2)
    for (;;) {
      char* const p = static_cast<char*>(std::malloc(size));
      if (p && p >= start && p + size <= end && sbrk(0) == end) continue;
      std::free(p);
      break;
    }
}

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
  if (const int arenas = MallocArenas(); arenas != 1) {
    run.End = TLimitEnd::Loose;
    run.What = std::to_string(arenas) +
               " malloc arenas before the fork, which other threads of this process made: room in them that the "
               "limit would not see (do the work before the fork on one thread, and run each test alone, as CTest "
               "does)";
    return run;
  }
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
      mallopt(M_MMAP_THRESHOLD, 128 * 1024);
      mallopt(M_ARENA_MAX, 1);
      // Freed memory the allocator still holds would be room the limit does not see.
      TakeFreeHeapBlocks();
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

// What a limited run of work returns: the whole result, a refusal that left
// everything as it was, or anything else.
enum TVerdict { kWhole = 0, kRefusedKept = 1, kWrong = 2 };

// The ends of one work's runs under a sweep of headrooms.
struct TTally {
  int Refused = 0, Whole = 0;
  // Takes a run's end: it returned, with the whole result or everything as it was
  // (Otherwise says what a wrong end left).
  void Take(int64_t Headroom, const TLimitRun& Run, const char* Otherwise) {
    constexpr int64_t MB = int64_t{1} << 20;
    ASSERT_EQ(Run.End, TLimitEnd::Returned) << Headroom / MB << " MB of headroom: " << Run.Describe();
    EXPECT_NE(Run.Status, kWrong) << Headroom / MB << " MB of headroom: " << Otherwise;
    Refused += Run.Status == kRefusedKept;
    Whole += Run.Status == kWhole;
  }
  void Print(const std::string& What) const {
    std::printf("[ memory limit ] %s: %d refused, %d whole\n", What.c_str(), Refused, Whole);
  }
  // Both ends of the sweep were met: memory refused the work, and the largest
  // headroom let it through.
  void ExpectBothEnds(const std::string& What) const {
    EXPECT_GT(Refused, 0) << What;
    EXPECT_GT(Whole, 0) << What;
    Print(What);
  }
};

}  // namespace memlimit
