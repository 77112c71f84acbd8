// The video reader's stall limit (see stallclock.h).
#include "stallclock.h"

#include <pthread.h>

#include <algorithm>

namespace {

int64_t WallNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(TStallClock::TClock::now().time_since_epoch()).count();
}

}  // namespace

TStallClock& TStallClock::operator=(const TStallClock& Other) {
  FLimitMs = Other.FLimitMs;
  FLocal = Other.FLocal;
  FHasThreadClock = Other.FHasThreadClock;
  FThreadClock = Other.FThreadClock;
  FWallAt = Other.FWallAt.load();
  FCpuAt = Other.FCpuAt.load();
  return *this;
}

void TStallClock::Start(int32_t LimitMs, bool Local) {
  FLimitMs = LimitMs;
  FLocal = Local;
  FHasThreadClock = Local && pthread_getcpuclockid(pthread_self(), &FThreadClock) == 0;
  Touch();
}

int64_t TStallClock::ThreadNs() const {
  timespec t{};
  if (!FHasThreadClock || clock_gettime(FThreadClock, &t) != 0) return -1;
  return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

void TStallClock::Touch() {
  FWallAt = WallNs();
  FCpuAt = ThreadNs();
}

bool TStallClock::TimeUp() const {
  const int64_t limitNs = int64_t{FLimitMs} * 1000000;
  const int64_t wallNs = WallNs() - FWallAt.load();
  if (!FLocal) return wallNs > limitNs;
  if (wallNs > std::max<int64_t>(limitNs, int64_t{LocalWallLimitMs} * 1000000)) return true;
  const int64_t cpuAt = FCpuAt.load(), cpuNow = ThreadNs();
  return cpuAt >= 0 && cpuNow >= 0 && cpuNow - cpuAt > limitNs;
}
