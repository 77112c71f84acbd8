// The system and virtual clocks behind GetTickCount and Sleep.
#include "rtlclock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

class TSystemClock : public TRtlClock {
 public:
  uint64_t NowMs() override {
    // The steady clock does not jump when the system time is set, which keeps NowMs from
    // decreasing.
    auto d = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
  }
  void SleepMs(uint32_t Ms) override {
    if (Ms == 0) std::this_thread::yield();
    else std::this_thread::sleep_for(std::chrono::milliseconds(Ms));
  }
};

TSystemClock gSystemClock;
// Null stands for the system clock.
std::atomic<TRtlClock*> gClock{nullptr};

}  // namespace

uint64_t TVirtualClock::NowMs() { return std::atomic_ref<uint64_t>(FNow).load(); }

void TVirtualClock::SleepMs(uint32_t Ms) {
  Advance(Ms);
  // Let other threads run, as a real sleep would.
  std::this_thread::yield();
}

void TVirtualClock::Advance(uint64_t Ms) { std::atomic_ref<uint64_t>(FNow).fetch_add(Ms); }

TRtlClock* SystemClock() { return &gSystemClock; }

TRtlClock* SetRtlClock(TRtlClock* Clock) {
  TRtlClock* prev = gClock.exchange(Clock);
  // Never returns null, so a caller such as TRtlClockScope can hand the result straight back to
  // restore it.
  return prev ? prev : &gSystemClock;
}

TRtlClock* GetRtlClock() {
  TRtlClock* c = gClock.load();
  return c ? c : &gSystemClock;
}

// The cast keeps the low 32 bits. Unsigned subtraction still gives the elapsed time across the
// wrap: 0x10 - 0xFFFFFFF0 is 32.
uint32_t GetTickCount() { return static_cast<uint32_t>(GetRtlClock()->NowMs()); }
uint64_t GetTickCount64() { return GetRtlClock()->NowMs(); }
void Sleep(uint32_t Milliseconds) { GetRtlClock()->SleepMs(Milliseconds); }
