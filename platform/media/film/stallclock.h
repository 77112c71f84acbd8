// The video reader's stall limit: how long its work may go without progress (a
// packet, a frame, data read) before it gives up. A busy machine is no stall: for a
// file on this machine's own file system the limit is at least a minute of wall
// time. Such a file gives its data unless the storage hangs, and a read blocked on
// a disk or a share that went away stops at that limit. A shorter limit would end
// good reads on a loaded machine, and the reader's own processor time is no way
// out: on a virtual machine the time the host takes the processor away is charged
// to the thread that was running, seconds of it when every core is taken. A device
// or a network stream keeps its own limit: its data comes at its own pace, and a
// stream that stopped must be told soon.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

class TStallClock {
 public:
  using TClock = std::chrono::steady_clock;
  // The limit of work on a local file, however short its own limit.
  static constexpr int32_t LocalWallLimitMs = 60000;
  // For tests: that limit, shorter, so that a test of storage that hangs need not
  // wait a minute.
  static std::atomic<int32_t> LocalLimitMs;
  // The limit of work with its own limit LimitMs; Local: on a local file.
  static int32_t LimitFor(int32_t LimitMs, bool Local) {
    const int32_t local = LocalLimitMs.load(std::memory_order_relaxed);
    return Local && LimitMs < local ? local : LimitMs;
  }

  // Starts the clock: LimitMs without progress is a stall; Local: the work reads a
  // local file (see above).
  void Start(int32_t LimitMs, bool Local);
  // Progress: the limit starts again.
  void Touch();
  // Whether the work has stalled. Any thread may ask.
  bool TimeUp() const;
  // Whether the work reads a local file, once that is known.
  void SetLocal(bool Local) { FLocal = Local; }
  int32_t LimitMs() const { return FLimitMs; }
  bool Local() const { return FLocal; }

  TStallClock() = default;
  TStallClock(const TStallClock& Other) { *this = Other; }
  TStallClock& operator=(const TStallClock& Other);

 private:
  int32_t FLimitMs = 2000;
  bool FLocal = false;
  std::atomic<int64_t> FWallAt{0};  // steady-clock nanoseconds at the last progress
};
