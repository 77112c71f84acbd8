// Threads, critical sections, events and the replaceable clock.
#include <gtest/gtest.h>

#include <atomic>

#include "rtlclock.h"
#include "rtlthreads.h"

TEST(CriticalSection, IsReentrantAndExcludesOtherThreads) {
  TCriticalSection cs;
  cs.Enter();
  cs.Enter();  // the owner enters again
  std::atomic<bool> otherGotIn{false};
  TAnonymousThread t([&](TAnonymousThread*) { otherGotIn = cs.TryEnter(); if (otherGotIn) cs.Leave(); });
  t.Start();
  t.WaitFor();
  EXPECT_FALSE(otherGotIn);
  cs.Leave();
  TAnonymousThread t2([&](TAnonymousThread*) { otherGotIn = cs.TryEnter(); if (otherGotIn) cs.Leave(); });
  t2.Start();
  t2.WaitFor();
  EXPECT_FALSE(otherGotIn);  // still held once
  cs.Leave();
  TAnonymousThread t3([&](TAnonymousThread*) { otherGotIn = cs.TryEnter(); if (otherGotIn) cs.Leave(); });
  t3.Start();
  t3.WaitFor();
  EXPECT_TRUE(otherGotIn);
}

TEST(Events, ManualStaysSetAutoReleasesOne) {
  TEvent manual(true, false);
  EXPECT_EQ(manual.WaitFor(0), TWaitResult::wrTimeout);
  manual.SetEvent();
  EXPECT_EQ(manual.WaitFor(0), TWaitResult::wrSignaled);
  EXPECT_EQ(manual.WaitFor(0), TWaitResult::wrSignaled);
  TEvent autoReset(false, true);
  EXPECT_EQ(autoReset.WaitFor(0), TWaitResult::wrSignaled);
  EXPECT_EQ(autoReset.WaitFor(0), TWaitResult::wrTimeout);
}

// A worker that suspends itself when idle and is resumed with work, as a loader
// thread does.
class TIdleWorker : public TThread {
 public:
  std::atomic<int> Done{0};
  std::atomic<int> Queued{0};
  TEvent Parked{false, false};

 protected:
  void Execute() override {
    while (!Terminated()) {
      if (Queued.load() == 0) {
        Parked.SetEvent();
        Suspend();  // from the thread itself: parks at once
        continue;
      }
      --Queued;
      ++Done;
    }
    SetReturnValue(Done.load());
  }
};

TEST(Threads, SuspendsItselfAndResumes) {
  TIdleWorker w;
  w.Start();
  ASSERT_EQ(w.Parked.WaitFor(10000), TWaitResult::wrSignaled);
  // The worker may not have parked yet: a Resume that comes first is kept for
  // its Suspend, so the wake-up is never lost.
  w.Queued = 3;
  w.Resume();
  ASSERT_EQ(w.Parked.WaitFor(10000), TWaitResult::wrSignaled);
  EXPECT_EQ(w.Done.load(), 3);
  w.Terminate();
  EXPECT_EQ(w.WaitFor(), 3);  // a terminated thread is never held parked
  EXPECT_TRUE(w.GetFinished());
}

TEST(Threads, SuspendFromOutsideParksAtCheckpoint) {
  std::atomic<int> passes{0};
  TEvent seen(false, false);
  TAnonymousThread t([&](TAnonymousThread* self) {
    while (!self->GetTerminated()) {
      self->CheckSuspended();
      ++passes;
      seen.SetEvent();
      Sleep(1);
    }
  });
  t.Start();
  ASSERT_EQ(seen.WaitFor(10000), TWaitResult::wrSignaled);
  t.Suspend();
  int atSuspend = passes.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // A pass already past its checkpoint may finish; no further one starts.
  EXPECT_LE(passes.load(), atSuspend + 1);
  seen.ResetEvent();
  t.Resume();
  EXPECT_EQ(seen.WaitFor(10000), TWaitResult::wrSignaled);
  // The destructor terminates and waits.
}

TEST(Threads, FreeOnTerminateDeletesItselfAndExceptionsAreKept) {
  TEvent gone(true, false);
  struct TSelfFreeing : TThread {
    TEvent* Gone;
    ~TSelfFreeing() override { Gone->SetEvent(); }
    void Execute() override { throw Exception("boom"); }
  };
  auto* t = new TSelfFreeing;
  t->Gone = &gone;
  t->SetFreeOnTerminate(true);
  t->Start();
  EXPECT_EQ(gone.WaitFor(10000), TWaitResult::wrSignaled);

  TAnonymousThread failing([](TAnonymousThread*) { throw Exception("bad input"); });
  failing.Start();
  failing.WaitFor();
  EXPECT_EQ(failing.GetFatalMessage(), "bad input");
}

TEST(Clock, VirtualClockDrivesTickCountAndSleep) {
  TVirtualClock clock(0xFFFFFFF0ull);
  TRtlClockScope scope(&clock);
  EXPECT_EQ(GetTickCount(), 0xFFFFFFF0u);
  Sleep(0x20);
  EXPECT_EQ(GetTickCount(), 0x10u);  // wraps like the 32-bit tick count
  EXPECT_EQ(GetTickCount64(), 0x100000010ull);
  clock.Advance(5);
  EXPECT_EQ(GetTickCount(), 0x15u);
}
