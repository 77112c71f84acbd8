// Threads, critical sections and events over the C++ thread library.
#include "rtlthreads.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>

#include "rtlclock.h"

uint32_t GetCurrentThreadId() { return static_cast<uint32_t>(::syscall(SYS_gettid)); }

// ---- TEvent ---------------------------------------------------------------

// Notifies under the lock: a waiter released by this may destroy the event as soon
// as it can take the lock, so nothing of the event is touched after unlocking.
void TEvent::SetEvent() {
  std::lock_guard<std::mutex> g(FMutex);
  FSignaled = true;
  if (FManualReset) FCond.notify_all();
  else FCond.notify_one();
}

void TEvent::ResetEvent() {
  std::lock_guard<std::mutex> g(FMutex);
  FSignaled = false;
}

TWaitResult TEvent::WaitFor(uint32_t Timeout) {
  std::unique_lock<std::mutex> g(FMutex);
  auto ready = [this] { return FSignaled; };
  if (Timeout == INFINITE) FCond.wait(g, ready);
  else if (!FCond.wait_for(g, std::chrono::milliseconds(Timeout), ready)) return TWaitResult::wrTimeout;
  if (!FManualReset) FSignaled = false;
  return TWaitResult::wrSignaled;
}

// ---- TThread --------------------------------------------------------------

TThread::TThread() = default;

TThread::~TThread() {
  if (FThread.joinable()) {
    if (std::this_thread::get_id() == FThread.get_id()) {
      // Deleted from its own Execute: nobody can join it any more.
      FThread.detach();
      return;
    }
    Terminate();
    {
      std::lock_guard<std::mutex> g(FMutex);
      FSuspended = false;
    }
    FCond.notify_all();
    FThread.join();
  }
}

void TThread::Start() {
  std::lock_guard<std::mutex> g(FMutex);
  if (FStarted) throw EThread("Cannot call Start on a running or suspended thread");
  // A thread the system could not start (std::system_error) is not started.
  FThread = std::thread([this] { Run(); });
  FStarted = true;
}

void TThread::Resume() {
  {
    std::lock_guard<std::mutex> g(FMutex);
    if (FStarted) {
      // A thread about to suspend itself must not miss this wake-up.
      if (!FSuspended) FResumePending = true;
      FSuspended = false;
      FCond.notify_all();
      return;
    }
  }
  Start();
}

void TThread::Suspend() {
  bool self;
  {
    std::lock_guard<std::mutex> g(FMutex);
    if (!FStarted || FFinished) return;
    self = std::this_thread::get_id() == FThread.get_id();
    if (self && FResumePending) {
      FResumePending = false;
      return;
    }
    FResumePending = false;
    FSuspended = true;
  }
  if (self) CheckSuspended();
}

bool TThread::GetSuspended() const {
  std::lock_guard<std::mutex> g(FMutex);
  return FSuspended;
}

void TThread::CheckSuspended() {
  std::unique_lock<std::mutex> g(FMutex);
  // A terminated thread is never held: it must get on to the end of Execute.
  FCond.wait(g, [this] { return !FSuspended || FTerminated.load(); });
}

// Notifies under the lock: a thread that frees itself may be deleted as soon as
// it gets past its wait.
void TThread::Terminate() {
  std::lock_guard<std::mutex> g(FMutex);
  FTerminated.store(true);
  FCond.notify_all();
}

String TThread::GetFatalMessage() const {
  std::lock_guard<std::mutex> g(FMutex);
  return FFatalMessage;
}

int32_t TThread::WaitFor() {
  if (FFreeOnTerminate.load()) throw EThread("Cannot wait for a thread that frees itself");
  std::unique_lock<std::mutex> g(FMutex);
  if (!FStarted) throw EThread("Cannot wait for a thread that was never started");
  if (std::this_thread::get_id() == FThread.get_id()) throw EThread("A thread cannot wait for itself");
  FCond.wait(g, [this] { return FFinished.load(); });
  return FReturnValue.load();
}

void TThread::Run() {
  FThreadID.store(GetCurrentThreadId());
  try {
    Execute();
  } catch (const std::exception& e) {
    std::lock_guard<std::mutex> g(FMutex);
    FFatalMessage = e.what();
  } catch (...) {
    std::lock_guard<std::mutex> g(FMutex);
    FFatalMessage = "Unknown exception";
  }
  try {
    if (OnTerminate) OnTerminate(this);
  } catch (...) {
  }
  bool freeSelf = FFreeOnTerminate.load();
  {
    std::lock_guard<std::mutex> g(FMutex);
    FFinished.store(true);
  }
  FCond.notify_all();
  if (freeSelf) delete this;
}
