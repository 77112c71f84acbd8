// Shared by every test executable: running an oracle command and taking what it printed.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

// GCC names AddressSanitizer by a macro, clang by a feature.
#if defined(__SANITIZE_ADDRESS__)
#define TARNWICK_TEST_ASAN
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARNWICK_TEST_ASAN
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define TARNWICK_TEST_TSAN
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TARNWICK_TEST_TSAN
#endif
#endif

// What holding Bytes of the program's own memory makes resident, when every byte of
// it is touched: a sanitizer keeps a shadow of the memory the program touches
// (AddressSanitizer one byte for eight, ThreadSanitizer up to four for one).
constexpr int64_t ResidentWithShadow(int64_t Bytes) {
#if defined(TARNWICK_TEST_ASAN)
  return Bytes + Bytes / 8;
#elif defined(TARNWICK_TEST_TSAN)
  return Bytes * 5;
#else
  return Bytes;
#endif
}

#ifdef TARNWICK_TEST_ASAN
#include <sanitizer/lsan_interface.h>
// The sanitizer's allocation hooks (its runtime has them; GCC ships no header for them).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*Malloc)(const volatile void*, size_t),
                                                         void (*Free)(const volatile void*));
#endif

// Runs Command through the shell and returns its standard output; Status, when
// given, receives pclose's result (-1 when the command could not be started).
inline std::string CaptureCommand(const std::string& Command, int* Status = nullptr) {
  std::string out;
  FILE* p = popen(Command.c_str(), "r");
  if (!p) {
    if (Status) *Status = -1;
    return out;
  }
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int st = pclose(p);
  if (Status) *Status = st;
  return out;
}

// Runs Body as an ordinary user: in a child process that gives up root when the tests
// run as root (root may write any file), else directly. Failures of Body in the child
// fail the test. CheckLeaks false leaves out the child's leak check: the child ends
// without the process's shut-down, so a library that earlier tests of the process
// started (fontconfig, for one) may hold memory that only its shut-down would show
// as reachable or free; a Body that runs such libraries is leak-checked in the parent.
inline void RunUnprivileged(const std::function<void()>& Body, bool CheckLeaks = true) {
  if (geteuid() != 0) return Body();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const bool dropped = setgid(65534) == 0 && setuid(65534) == 0;
    if (dropped) Body();
#ifdef TARNWICK_TEST_ASAN
    // _exit skips the leak check at the end of a process: the child's part is checked
    // here (a leak ends the child with an error).
    if (CheckLeaks) __lsan_do_leak_check();
#else
    (void)CheckLeaks;
#endif
    _exit(!dropped ? 2 : ::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the unprivileged part failed (see above)";
}

// A fresh folder under /tmp for one test, removed with all it holds when the test
// ends; Path ends with "/". Prefix names the folder after the test's subject.
struct TTestFolder {
  std::string Path;
  explicit TTestFolder(const std::string& Prefix = "tarnwick") {
    std::string t = "/tmp/" + Prefix + "-XXXXXX";
    Path = std::string(mkdtemp(t.data())) + "/";
  }
  ~TTestFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(Path, ignored);
  }
  TTestFolder(const TTestFolder&) = delete;
  TTestFolder& operator=(const TTestFolder&) = delete;
};

// The largest single allocation made while Body runs, or 0 where the allocator
// cannot be watched (a build without AddressSanitizer).
inline std::atomic<size_t> LargestAllocation{0};
inline std::atomic<bool> WatchAllocations{false};

inline size_t LargestAllocationOf(const std::function<void()>& Body) {
#ifdef TARNWICK_TEST_ASAN
  static const int installed = __sanitizer_install_malloc_and_free_hooks(
      [](const volatile void*, size_t Size) {
        if (!WatchAllocations.load(std::memory_order_relaxed)) return;
        size_t was = LargestAllocation.load(std::memory_order_relaxed);
        while (Size > was && !LargestAllocation.compare_exchange_weak(was, Size)) {
        }
      },
      [](const volatile void*) {});
  (void)installed;
#endif
  LargestAllocation = 0;
  WatchAllocations = true;
  Body();
  WatchAllocations = false;
  return LargestAllocation.load();
}
