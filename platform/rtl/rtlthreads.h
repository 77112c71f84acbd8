// Threads and synchronisation of the runtime: TThread with cooperative suspension,
// the re-entrant TCriticalSection and the TEvent signal.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "classes.h"

constexpr uint32_t INFINITE = 0xFFFFFFFF;

// The calling thread's system id (the kernel's thread id).
uint32_t GetCurrentThreadId();

// A re-entrant lock: the owning thread may enter again and must leave as often.
// Also usable with std::lock_guard / std::unique_lock.
class TCriticalSection : public TObject {
 public:
  void Enter() { FMutex.lock(); }
  void Leave() { FMutex.unlock(); }
  bool TryEnter() { return FMutex.try_lock(); }
  void Acquire() { Enter(); }
  void Release() { Leave(); }
  void lock() { Enter(); }
  void unlock() { Leave(); }
  bool try_lock() { return TryEnter(); }

 private:
  std::recursive_mutex FMutex;
};

enum class TWaitResult { wrSignaled, wrTimeout, wrAbandoned, wrError };

// A signal that threads wait for. A manual-reset event stays set until reset; an
// auto-reset event releases one waiter and clears itself.
class TEvent : public TObject {
 public:
  explicit TEvent(bool ManualReset = true, bool InitialState = false)
      : FManualReset(ManualReset), FSignaled(InitialState) {}
  void SetEvent();
  void ResetEvent();
  // Timeout in milliseconds of real time; INFINITE waits for ever.
  TWaitResult WaitFor(uint32_t Timeout = INFINITE);

 private:
  std::mutex FMutex;
  std::condition_variable FCond;
  bool FManualReset;
  bool FSignaled;
};

// A thread of execution running Execute. Construction never runs Execute: call
// Start (or Resume) once the object is fully built. Suspension is cooperative:
// Suspend from the thread itself parks it at once until Resume (a Resume that
// arrived while it was still running lets that Suspend return at once, so a
// wake-up is never lost); Suspend from
// another thread parks it at its next CheckSuspended (or Sleep through
// SuspendableSleep). With FreeOnTerminate the object deletes itself when Execute
// returns; otherwise its destructor terminates, resumes and waits for it.
class TThread : public TObject {
 public:
  TThread();
  ~TThread() override;

  void Start();
  void Resume();
  void Suspend();
  // Sets Terminated and releases a parked thread; Execute is expected to poll
  // Terminated and return.
  void Terminate();
  // Waits until Execute has returned and gives ReturnValue. Raises EThread when
  // called from the thread itself or for a thread that frees itself.
  int32_t WaitFor();

  bool GetTerminated() const { return FTerminated.load(); }
  bool GetSuspended() const;
  bool GetFinished() const { return FFinished.load(); }
  bool GetStarted() const { return FStarted; }
  uint32_t GetThreadID() const { return FThreadID.load(); }
  bool GetFreeOnTerminate() const { return FFreeOnTerminate.load(); }
  void SetFreeOnTerminate(bool v) { FFreeOnTerminate.store(v); }
  int32_t GetReturnValue() const { return FReturnValue.load(); }
  // The message of an exception that escaped Execute, empty when none.
  String GetFatalMessage() const;

  // Called on the thread after Execute returned (also after an exception).
  TNotifyEvent OnTerminate;

 protected:
  virtual void Execute() = 0;
  // Parks the thread while a suspension is pending; returns at once otherwise.
  void CheckSuspended();
  void SetReturnValue(int32_t v) { FReturnValue.store(v); }
  bool Terminated() const { return GetTerminated(); }

 private:
  void Run();
  mutable std::mutex FMutex;
  std::condition_variable FCond;
  std::thread FThread;
  bool FStarted = false;
  bool FSuspended = false;
  bool FResumePending = false;  // a Resume that came while the thread was running
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFinished{false};
  std::atomic<bool> FFreeOnTerminate{false};
  std::atomic<int32_t> FReturnValue{0};
  std::atomic<uint32_t> FThreadID{0};
  String FFatalMessage;
};

// A thread that runs a function; handy where a class of its own is too much.
class TAnonymousThread : public TThread {
 public:
  explicit TAnonymousThread(std::function<void(TAnonymousThread*)> Proc) : FProc(std::move(Proc)) {}
  using TThread::CheckSuspended;
  using TThread::SetReturnValue;

 protected:
  void Execute() override {
    if (FProc) FProc(this);
  }

 private:
  std::function<void(TAnonymousThread*)> FProc;
};
