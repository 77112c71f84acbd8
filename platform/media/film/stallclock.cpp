// The video reader's stall limit (see stallclock.h).
#include "stallclock.h"

std::atomic<int32_t> TStallClock::LocalLimitMs{TStallClock::LocalWallLimitMs};

namespace {

int64_t WallNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(TStallClock::TClock::now().time_since_epoch()).count();
}

}  // namespace

TStallClock& TStallClock::operator=(const TStallClock& Other) {
  FLimitMs = Other.FLimitMs;
  FLocal = Other.FLocal;
  // Atomics cannot be copied, hence this hand-written operator; the copy keeps the last progress
  // time and does not start afresh.
  FWallAt = Other.FWallAt.load();
  return *this;
}

void TStallClock::Start(int32_t LimitMs, bool Local) {
  FLimitMs = LimitMs;
  FLocal = Local;
  Touch();
}

void TStallClock::Touch() { FWallAt = WallNs(); }

bool TStallClock::TimeUp() const {
  // Widened before multiplying: 60000 ms is 60,000,000,000 ns, past 32 bits. Exactly at the limit
  // is not yet a stall.
  return WallNs() - FWallAt.load() > int64_t{LimitFor(FLimitMs, FLocal)} * 1000000;
}
