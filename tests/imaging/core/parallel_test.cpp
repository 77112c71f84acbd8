// The row-band loop: every row exactly once in either mode, the threshold, the
// threads a pass's work pays for, the forced one-core path for file rows, progress
// on the calling thread only, and errors of a band passed on to the caller.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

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

// Below the threshold one thread; above it one thread per 64 thresholds of work,
// at most one per core.
TEST(ParallelRows, APassRunsOnTheThreadsItsWorkPaysFor) {
  TVXParallelModeScope scope(vxpmAuto, 1000);
  const int32_t cores = VXParallelThreads();
  EXPECT_EQ(VXParallelThreadsFor(999), 1);
  EXPECT_FALSE(VXParallelWorth(999));
  EXPECT_TRUE(VXParallelWorth(1000) || cores == 1);
  EXPECT_EQ(VXParallelThreadsFor(64000 * 2 - 1), 1);
  EXPECT_EQ(VXParallelThreadsFor(64000 * 3), std::min(3, cores));
  EXPECT_EQ(VXParallelThreadsFor(int64_t{1} << 40), cores);
  std::mutex m;
  std::set<std::thread::id> threads;
  VXParallelRows(600, 64000 * 3, [&](int32_t, int32_t) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::lock_guard<std::mutex> lock(m);
    threads.insert(std::this_thread::get_id());
  });
  EXPECT_LE(threads.size(), 3u);
}
