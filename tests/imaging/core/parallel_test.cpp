// The row-band loop: every row exactly once in either mode and on any number of
// threads, the threshold, the threads a pass's work pays for and the free cores
// that bound them, the forced one-core path for file rows, progress on the calling
// thread only, errors of a band passed on to the caller, and passes from several
// threads that end while the free cores change.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "platform/cpuload_testutil.h"
#include "testtools.h"
#include "vxparallel.h"

TEST(ParallelRows, EveryRowRunsExactlyOnceInEveryMode) {
  const std::pair<TVXParallelMode, int32_t> table[] = {{vxpmSerial, 1},     {vxpmSerial, 1000}, {vxpmParallel, 1},
                                                       {vxpmParallel, 7},   {vxpmParallel, 1001}, {vxpmAuto, 999}};
  for (auto [mode, count] : table) {
    TVXParallelModeScope scope(mode, 0);
    std::vector<std::atomic<int>> seen(static_cast<size_t>(count));
    VXParallelRows(count, 1 << 30, [&](int32_t first, int32_t last) {
      ASSERT_LT(first, last);
      for (int32_t y = first; y < last; ++y) ++seen[static_cast<size_t>(y)];
    });
    for (int32_t y = 0; y < count; ++y) EXPECT_EQ(seen[static_cast<size_t>(y)], 1) << mode << " " << count << " " << y;
  }
}

TEST(ParallelRows, SmallWorkAndFileRowsStayOnTheCallingThread) {
  const std::thread::id caller = std::this_thread::get_id();
  struct TCase {
    TVXParallelMode Mode;
    int64_t Work;
  };
  const TCase table[] = {{vxpmAuto, 10}, {vxpmAuto, -1}, {vxpmParallel, -1}, {vxpmSerial, int64_t{1} << 40}};
  for (const TCase& c : table) {
    TVXParallelModeScope scope(c.Mode, 1000);
    std::atomic<bool> elsewhere{false};
    VXParallelRows(500, c.Work, [&](int32_t, int32_t) {
      if (std::this_thread::get_id() != caller) elsewhere = true;
    });
    EXPECT_FALSE(elsewhere) << c.Mode << " " << c.Work;
    EXPECT_FALSE(VXParallelWorth(c.Work));
  }
}

TEST(ParallelRows, ProgressIsHeardOnTheCallingThreadInRisingCountsUpToAll) {
  for (TVXParallelMode mode : {vxpmSerial, vxpmParallel}) {
    TVXParallelModeScope scope(mode);
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<int32_t> heard;
    VXParallelRows(
        300, 1 << 30, [](int32_t, int32_t) {},
        [&](int32_t done) {
          EXPECT_EQ(std::this_thread::get_id(), caller);
          heard.push_back(done);
        });
    ASSERT_FALSE(heard.empty());
    for (size_t i = 1; i < heard.size(); ++i) EXPECT_LT(heard[i - 1], heard[i]);
    EXPECT_EQ(heard.back(), 300);
    if (mode == vxpmSerial) {
      EXPECT_EQ(heard.size(), 300u);
    }
  }
}

TEST(ParallelRows, AnErrorInABandReachesTheCaller) {
  for (TVXParallelMode mode : {vxpmSerial, vxpmParallel}) {
    TVXParallelModeScope scope(mode);
    EXPECT_THROW(VXParallelRows(200, 1 << 30,
                                [](int32_t first, int32_t last) {
                                  if (first <= 150 && 150 < last) throw std::runtime_error("row 150");
                                }),
                 std::runtime_error);
  }
}

// An error of a band or of the progress handler reaches the caller only when no
// thread is in a band any more: the bands use this frame's memory, which is gone
// once the caller has left (the sanitizers see a late band touch it), and no band
// begins later. The pool serves the next pass as before.
TEST(ParallelRows, AnErrorReachesTheCallerOnlyAfterEveryBandHasEnded) {
  enum TThrower { InBody, InDone };
  for (TThrower thrower : {InBody, InDone}) {
    TVXParallelModeScope scope(vxpmParallel, 0, 4);
    std::atomic<int32_t> inside{0}, begun{0};
    bool thrown = false;
    {
      std::array<int32_t, 400> rows{};
      try {
        VXParallelRows(
            static_cast<int32_t>(rows.size()), 1 << 30,
            [&](int32_t first, int32_t last) {
              ++inside;
              ++begun;
              std::this_thread::sleep_for(std::chrono::milliseconds(2));
              for (int32_t y = first; y < last; ++y) rows[static_cast<size_t>(y)] = y;
              --inside;
              if (thrower == InBody && first > 0) throw std::runtime_error("band");
            },
            [&](int32_t) {
              if (thrower == InDone) throw std::runtime_error("progress");
            });
      } catch (const std::runtime_error&) {
        thrown = true;
        EXPECT_EQ(inside.load(), 0) << thrower;
      }
    }
    EXPECT_TRUE(thrown) << thrower;
    const int32_t begunAtCatch = begun.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(begun.load(), begunAtCatch) << thrower;

    std::vector<std::atomic<int>> seen(300);
    VXParallelRows(300, 1 << 30, [&](int32_t first, int32_t last) {
      for (int32_t y = first; y < last; ++y) ++seen[static_cast<size_t>(y)];
    });
    for (size_t y = 0; y < seen.size(); ++y) ASSERT_EQ(seen[y], 1) << thrower << " " << y;
  }
}

TEST(ParallelRows, TheModeScopeRestoresModeAndThreshold) {
  const TVXParallelMode mode = VXGetParallelMode();
  const int64_t threshold = VXGetParallelThreshold();
  {
    TVXParallelModeScope scope(vxpmParallel, 5);
    EXPECT_EQ(VXGetParallelMode(), vxpmParallel);
    EXPECT_EQ(VXGetParallelThreshold(), 5);
  }
  EXPECT_EQ(VXGetParallelMode(), mode);
  EXPECT_EQ(VXGetParallelThreshold(), threshold);
}

namespace {

// Sets the runnable tasks the loop sees for the lifetime of the object.
class TRunnableTasks {
 public:
  explicit TRunnableTasks(std::function<int32_t()> Probe) { VXSetRunnableTasksProbe(std::move(Probe)); }
  explicit TRunnableTasks(int32_t Count) : TRunnableTasks([Count] { return Count; }) {}
  ~TRunnableTasks() { VXSetRunnableTasksProbe({}); }
};

int32_t Online() { return static_cast<int32_t>(sysconf(_SC_NPROCESSORS_ONLN)); }

}  // namespace

// Below the threshold one thread; above it one thread per VXParallelWorkPerThread,
// at most one per free core.
TEST(ParallelRows, APassRunsOnTheThreadsItsWorkPaysFor) {
  TVXParallelModeScope scope(vxpmAuto, 1000, 0);
  TRunnableTasks quiet(1);  // only the caller runs: every core is free
  const int32_t cores = VXParallelThreads();
  const int64_t perThread = VXParallelWorkPerThread();
  EXPECT_GE(perThread, 1000);
  EXPECT_EQ(VXParallelThreadsFor(999), 1);
  EXPECT_FALSE(VXParallelWorth(999));
  EXPECT_TRUE(VXParallelWorth(1000) || cores == 1);
  EXPECT_EQ(VXParallelThreadsFor(perThread * 2 - 1), 1);
  EXPECT_EQ(VXParallelThreadsFor(perThread * 3), std::min(3, cores));
  EXPECT_EQ(VXParallelThreadsFor(int64_t{1} << 40), std::min(cores, Online()));
  std::mutex m;
  std::set<std::thread::id> threads;
  VXParallelRows(600, perThread * 3, [&](int32_t, int32_t) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::lock_guard<std::mutex> lock(m);
    threads.insert(std::this_thread::get_id());
  });
  EXPECT_LE(threads.size(), 3u);
}

// The free cores are the processors less the other runnable tasks: a pass on a
// busy machine takes only what is left (at least its own thread), every core only
// when forced; the thread limit caps every mode.
TEST(ParallelRows, APassTakesOnlyTheCoresThatAreFree) {
  TVXParallelModeScope scope(vxpmAuto, 1000, 0);
  const int32_t cores = VXParallelThreads(), online = Online();
  struct TCase {
    int32_t Runnable, Free;
  };
  const TCase table[] = {{1, std::min(cores, online)},
                         {4, std::clamp(online - 3, 1, cores)},
                         {online, 1},
                         {online + 20, 1},
                         {0, cores}};  // unknown: as if every core were free
  for (const TCase& c : table) {
    TRunnableTasks load(c.Runnable);
    EXPECT_EQ(VXFreeCores(), c.Free) << c.Runnable;
    EXPECT_EQ(VXParallelThreadsFor(int64_t{1} << 40), c.Free) << c.Runnable;
    {
      TVXParallelModeScope forced(vxpmParallel);
      EXPECT_EQ(VXParallelThreadsFor(int64_t{1} << 40), cores) << c.Runnable;
    }
    {
      TVXParallelModeScope limited(vxpmAuto, -1, 2);
      EXPECT_EQ(VXParallelThreadsFor(int64_t{1} << 40), std::min(2, c.Free)) << c.Runnable;
    }
  }
  // With no core free the bands stay on the calling thread.
  TRunnableTasks busy(online + 20);
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<bool> elsewhere{false};
  VXParallelRows(500, int64_t{1} << 40, [&](int32_t, int32_t) {
    if (std::this_thread::get_id() != caller) elsewhere = true;
  });
  EXPECT_FALSE(elsewhere);
  // The system's own reading is sane.
  VXSetRunnableTasksProbe({});
  EXPECT_GE(VXFreeCores(), 1);
  EXPECT_LE(VXFreeCores(), cores);
}

namespace {

// Reads the processors and their load from the files below Root for the lifetime
// of the object.
class TCpuFilesRoot {
 public:
  explicit TCpuFilesRoot(const std::string& Root) { VXSetCpuFilesRoot(Root); }
  ~TCpuFilesRoot() { VXSetCpuFilesRoot(""); }
};

}  // namespace

// The loop takes its processors from the system's files: a CPU quota of two caps
// every pass at two threads; pinned to two of eight processors while nine tasks
// run on the other six, it takes both of its own once it has seen them idle.
TEST(ParallelRows, PassesKeepToTheQuotaAndCountOnlyTheLoadOnTheirOwnProcessors) {
  TVXParallelModeScope scope(vxpmAuto, 1000, 0);
  {
    const TCpuFiles files("0-7", "0-7", "0::/\n", 1);
    files.Write("sys/fs/cgroup/cpu.max", "200000 100000\n");
    TCpuFilesRoot root(files.Root());
    EXPECT_EQ(VXParallelThreads(), 2);
    EXPECT_EQ(VXFreeCores(), 2);
    EXPECT_EQ(VXParallelThreadsFor(int64_t{1} << 40), 2);
    {
      TVXParallelModeScope forced(vxpmParallel);
      EXPECT_EQ(VXParallelThreadsFor(int64_t{1} << 40), 2);
    }
    std::mutex m;
    std::set<std::thread::id> threads;
    VXParallelRows(200, int64_t{1} << 40, [&](int32_t, int32_t) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::lock_guard<std::mutex> lock(m);
      threads.insert(std::this_thread::get_id());
    });
    EXPECT_LE(threads.size(), 2u);
  }
  const TCpuFiles files("0-7", "0-1", "0::/\n", 10);
  std::vector<std::pair<uint64_t, uint64_t>> ticks(8, {5000, 5000});
  files.Ticks(ticks, 300);
  TCpuFilesRoot root(files.Root());
  EXPECT_EQ(VXParallelThreads(), 2);
  EXPECT_EQ(VXFreeCores(), 1);  // not seen yet: three of the nine may compete
  for (size_t c = 0; c < ticks.size(); ++c) (c < 2 ? ticks[c].second : ticks[c].first) += 100;
  files.Ticks(ticks, 300);
  EXPECT_EQ(VXFreeCores(), 2);
  EXPECT_EQ(VXParallelThreadsFor(int64_t{1} << 40), 2);
}

// On exactly 1, 2, .. more threads than cores: every row once, on at most that
// many threads.
TEST(ParallelRows, EveryRowOnceOnAnyNumberOfThreads) {
  const int32_t cores = VXParallelThreads();
  for (int32_t n = 1; n <= cores + 2; ++n)
    for (int32_t count : {1, 5, 97, 1000}) {
      TVXParallelModeScope scope(vxpmParallel, 0, n);
      std::vector<std::atomic<int>> seen(static_cast<size_t>(count));
      std::mutex m;
      std::set<std::thread::id> threads;
      VXParallelRows(count, 1 << 30, [&](int32_t first, int32_t last) {
        for (int32_t y = first; y < last; ++y) ++seen[static_cast<size_t>(y)];
        std::lock_guard<std::mutex> lock(m);
        threads.insert(std::this_thread::get_id());
      });
      for (int32_t y = 0; y < count; ++y) ASSERT_EQ(seen[static_cast<size_t>(y)], 1) << n << " " << count << " " << y;
      EXPECT_LE(static_cast<int32_t>(threads.size()), std::min(n, cores)) << n << " " << count;
    }
}

// Passes from several threads at once, some nested in another's bands, while the
// free cores change from one reading to the next: every pass ends with each of its
// rows done once (a hang here is a deadlock of the pool).
TEST(ParallelRows, ConcurrentPassesEndWhileTheFreeCoresChange) {
  TVXParallelModeScope scope(vxpmAuto, 1000, 0);
  std::atomic<uint32_t> tick{1};
  const int32_t online = Online();
  TRunnableTasks changing([&] {
    const uint32_t t = tick.fetch_add(2654435761u);
    return static_cast<int32_t>(t >> 28) % (online + 3) + 1;
  });
  std::atomic<int64_t> rows{0};
  auto pass = [&](int32_t count, bool nested) {
    std::vector<std::atomic<int>> seen(static_cast<size_t>(count));
    VXParallelRows(count, int64_t{1} << 30, [&](int32_t first, int32_t last) {
      for (int32_t y = first; y < last; ++y) {
        ++seen[static_cast<size_t>(y)];
        if (nested && y % 16 == 0)
          VXParallelRows(40, int64_t{1} << 30, [&](int32_t a, int32_t b) { rows += b - a; });
      }
    });
    for (int32_t y = 0; y < count; ++y) EXPECT_EQ(seen[static_cast<size_t>(y)], 1) << count << " " << y;
  };
  std::vector<std::thread> callers;
  for (int32_t t = 0; t < 4; ++t)
    callers.emplace_back([&, t] {
      for (int32_t i = 0; i < 60; ++i) pass(50 + 37 * ((i + t) % 7), (i + t) % 3 == 0);
    });
  for (std::thread& c : callers) c.join();
  EXPECT_GT(rows.load(), 0);
}

// A child forked while the pool's threads sleep has none of them: its passes end,
// on threads of its own, instead of waiting on the parent's.
TEST(ParallelRows, AForkedChildRunsItsPassesOnThreadsOfItsOwn) {
#if defined(TARNWICK_TEST_TSAN)
  GTEST_SKIP() << "the thread sanitizer does not follow threads started after a fork of a threaded process";
#endif
  TVXParallelModeScope scope(vxpmParallel, 0, 0);
  if (VXParallelThreads() < 2) GTEST_SKIP() << "one core: no pool threads to leave behind";
  // The threads that ran bands of a pass. The first band waits (5 s at most) until
  // a band runs on another thread, so that on a loaded machine the caller does not
  // take every band before a helper that was started gets its turn.
  auto threadsOfAPass = [] {
    std::mutex m;
    std::condition_variable joined;
    std::set<std::thread::id> threads;
    std::atomic<int32_t> rows{0};
    bool waited = false;
    VXParallelRows(4000, 1 << 30, [&](int32_t first, int32_t last) {
      rows += last - first;
      std::unique_lock<std::mutex> lock(m);
      threads.insert(std::this_thread::get_id());
      joined.notify_all();
      if (!std::exchange(waited, true))
        joined.wait_for(lock, std::chrono::seconds(5), [&] { return threads.size() > 1; });
    });
    return rows == 4000 ? static_cast<int>(threads.size()) : -1;
  };
  ASSERT_GT(threadsOfAPass(), 1) << "the pool never started threads: no case to try";
  // The helpers go back to sleep before the fork: one still freeing its share of the
  // pass at the fork may hold a lock of the sanitizers' allocator, which does not
  // take its locks across a fork, and the child's threads would wait on it forever.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(20);
    const int threads = threadsOfAPass();
    _exit(threads > 1 ? 0 : threads == 1 ? 1 : 2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_FALSE(WIFSIGNALED(status)) << "the child's pass did not end: " << strsignal(WTERMSIG(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the child's pass ran on one thread; 2: rows missed";
  // The parent's pool is still whole.
  EXPECT_GT(threadsOfAPass(), 1);
}
