// The runtime's clock: GetTickCount and Sleep go through a replaceable clock so
// that tests (and the headless window backend) can run on virtual time.
#pragma once

#include <cstdint>

class TRtlClock {
 public:
  virtual ~TRtlClock() = default;
  // Milliseconds since an arbitrary fixed start; never decreases.
  virtual uint64_t NowMs() = 0;
  // Waits (or, for a virtual clock, advances) by Ms milliseconds.
  virtual void SleepMs(uint32_t Ms) = 0;
};

// A clock that only moves when told to: Sleep advances it instead of waiting.
class TVirtualClock : public TRtlClock {
 public:
  explicit TVirtualClock(uint64_t StartMs = 0) : FNow(StartMs) {}
  uint64_t NowMs() override;
  void SleepMs(uint32_t Ms) override;
  void Advance(uint64_t Ms);

 private:
  uint64_t FNow;  // guarded by atomic operations in the implementation
};

// The monotonic system clock, used unless another is installed.
TRtlClock* SystemClock();
// Installs Clock (nullptr restores the system clock) and returns the previous one.
// The caller keeps ownership and must keep it alive while installed.
TRtlClock* SetRtlClock(TRtlClock* Clock);
TRtlClock* GetRtlClock();

// Milliseconds of the current clock, wrapping at 2^32 as the system call did.
uint32_t GetTickCount();
uint64_t GetTickCount64();
// Sleep(0) yields the processor.
void Sleep(uint32_t Milliseconds);

// Installs a clock for the lifetime of the object (tests).
class TRtlClockScope {
 public:
  explicit TRtlClockScope(TRtlClock* Clock) : FPrevious(SetRtlClock(Clock)) {}
  ~TRtlClockScope() { SetRtlClock(FPrevious); }
  TRtlClockScope(const TRtlClockScope&) = delete;
  TRtlClockScope& operator=(const TRtlClockScope&) = delete;

 private:
  TRtlClock* FPrevious;
};
