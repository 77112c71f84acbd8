// The video reader's stall limit: how long its work may go without progress (a
// packet, a frame, data read) before it gives up. A busy machine is no stall: for a
// file on this machine's own file system the limit counts the processor time of
// the thread doing the work, which other work holding the processors does not
// advance, with a wall-clock limit many times longer behind it (a read that blocks
// on a disk or a share that went away uses no processor time). A device or a
// network stream keeps the plain wall-clock limit: its data comes at its own pace.
#pragma once

#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdint>

class TStallClock {
 public:
  using TClock = std::chrono::steady_clock;
  // The wall-clock limit of work on a local file, however short its own limit.
  static constexpr int32_t LocalWallLimitMs = 60000;

  // Starts the clock for work done on the calling thread: LimitMs without progress
  // is a stall; Local: the work reads a local file (see above).
  void Start(int32_t LimitMs, bool Local);
  // Progress: the limit starts again. Called by the thread the clock was started on.
  void Touch();
  // Whether the work has stalled. Any thread may ask.
  bool TimeUp() const;
  int32_t LimitMs() const { return FLimitMs; }
  bool Local() const { return FLocal; }

  TStallClock() = default;
  TStallClock(const TStallClock& Other) { *this = Other; }
  TStallClock& operator=(const TStallClock& Other);

 private:
  // The processor time of the working thread in nanoseconds; -1 when it cannot be read.
  int64_t ThreadNs() const;

  int32_t FLimitMs = 2000;
  bool FLocal = false;
  bool FHasThreadClock = false;
  clockid_t FThreadClock{};
  std::atomic<int64_t> FWallAt{0};  // steady-clock nanoseconds at the last progress
  std::atomic<int64_t> FCpuAt{0};   // the working thread's processor time then
};
