// Choosing the backend, and the headless backend with its virtual clock.
#include "uibackend.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "gdi.h"
#include "winuser.h"

namespace {

// Holds the program's one backend and implements the headless one, in which tests act as user and
// window system. The slot owns the backend and is guarded by a mutex, while an atomic pointer
// beside it serves callers that need no lock. Injected input is turned into TRawInput records and
// queued; nothing reacts until the message loop takes them out through PollInput. FMutex guards
// the queue, the wake flag and the clock, because other threads may wake a waiting loop.
// AdvanceClock ties these together by stepping the virtual time from timer to timer and running
// the pending messages at each stop.
std::unique_ptr<TUIBackend>& BackendSlot() {
  static std::unique_ptr<TUIBackend>* slot = new std::unique_ptr<TUIBackend>();
  return *slot;
}

// The backend in use, readable from any thread without the lock (posting threads wake it).
std::atomic<TUIBackend*> GBackend{nullptr};

std::mutex& BackendMutex() {
  static std::mutex m;
  return m;
}

TProcessPendingProc GProcessPending = nullptr;

}  // namespace

TUIBackend& UIBackend() {
  // The acquire pairs with the release store below, so a thread that sees the pointer also sees
  // the finished backend and the screen size set before it.
  if (TUIBackend* b = GBackend.load(std::memory_order_acquire)) return *b;
  std::lock_guard<std::mutex> lock(BackendMutex());
  auto& slot = BackendSlot();
  // Checked again under the lock, since another thread may have made the backend in the meantime.
  // The mutex is not recursive and the pointer is not yet published, so nothing called from here
  // may call UIBackend() on this thread.
  if (!slot) {
    const char* env = std::getenv("TARNWICK_BACKEND");
    if (env && std::strcmp(env, "headless") == 0) slot = std::make_unique<THeadlessBackend>();
    else slot = CreateSDLBackend();
    TSize sz = slot->GetScreenSize();
    SetScreenSize(sz.cx, sz.cy);
    GBackend.store(slot.get(), std::memory_order_release);
  }
  return *slot;
}

void SetUIBackend(std::unique_ptr<TUIBackend> Backend) {
  std::lock_guard<std::mutex> lock(BackendMutex());
  // Withdrawn before the assignment destroys the old backend, so that the lock-free path cannot
  // hand out a dying object. A null Backend leaves the slot empty, and the next UIBackend() call
  // makes one from the environment.
  GBackend.store(nullptr, std::memory_order_release);
  BackendSlot() = std::move(Backend);
  if (BackendSlot()) {
    TSize sz = BackendSlot()->GetScreenSize();
    SetScreenSize(sz.cx, sz.cy);
    GBackend.store(BackendSlot().get(), std::memory_order_release);
  }
}

// Goes through UIBackend(), so it creates the backend if there is none yet.
THeadlessBackend* HeadlessBackend() { return dynamic_cast<THeadlessBackend*>(&UIBackend()); }

void SetProcessPendingProc(TProcessPendingProc Proc) { GProcessPending = Proc; }

void ProcessPending() {
  if (GProcessPending) {
    GProcessPending();
    return;
  }
  TMsg m;
  while (PeekMessage(m, nullptr, 0, 0, PM_REMOVE)) {
    if (m.message == WM_QUIT) {
      // The quit message is put back for the loop that called or encloses this one. Without the
      // break, the next peek would fetch it again without end.
      PostQuitMessage(static_cast<int32_t>(m.wParam));
      break;
    }
    TranslateMessage(m);
    DispatchMessage(m);
  }
}

// ---------------------------------------------------------------------------

THeadlessBackend::THeadlessBackend(TSize Screen) : FScreen(Screen) { SetRtlClock(&FClock); }

THeadlessBackend::~THeadlessBackend() {
  // When one headless backend replaces another, the new one has installed its clock before the old
  // one is destroyed; the test keeps the old one from removing it.
  if (GetRtlClock() == &FClock) SetRtlClock(nullptr);
}

void THeadlessBackend::TClock::SleepMs(uint32_t Ms) {
  if (FBackend->IsRealTime()) {
    // Sleeps without holding FMutex, so other threads can still queue input or wake the loop.
    std::this_thread::sleep_for(std::chrono::milliseconds(Ms));
    return;
  }
  // Sleeping moves the virtual time on; timers fire when the queue next runs.
  std::lock_guard<std::mutex> lock(FBackend->FMutex);
  FBackend->FNow += Ms;
}

uint32_t THeadlessBackend::Now() {
  std::lock_guard<std::mutex> lock(FMutex);
  if (FRealTime)
    FNow = static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - FRealStart).count());
  return FNow;
}

void THeadlessBackend::SetRealTime() {
  std::lock_guard<std::mutex> lock(FMutex);
  if (FRealTime) return;
  // Puts the start back by the time already shown, so the clock does not jump: with FNow at 500
  // the start lies 500 ms ago, and Now() carries on from 500.
  FRealStart = std::chrono::steady_clock::now() - std::chrono::milliseconds(FNow);
  FRealTime = true;
}

bool THeadlessBackend::PollInput(TRawInput& Ev) {
  std::lock_guard<std::mutex> lock(FMutex);
  if (FInput.empty()) return false;
  // Events leave in the order they were queued; on an empty queue Ev is left untouched.
  Ev = FInput.front();
  FInput.pop_front();
  if (Ev.Kind == TRawInputKind::Lost) {
    // Gone from the screen, and no window belongs to it any more.
    std::erase(Stacking, Ev.Window);
    // Only the windows that named the lost one as owner are changed; its own entry stays.
    for (auto& [window, owner] : Owners)
      if (owner == Ev.Window) owner = nullptr;
  }
  return true;
}

void THeadlessBackend::WaitInput(int32_t TimeoutMs) {
  std::unique_lock<std::mutex> lock(FMutex);
  // FWoken remembers a Wake that came before the wait, so it is not missed. Using it up here keeps
  // the next wait from returning for the same call.
  if (!FInput.empty() || FWoken) {
    FWoken = false;
    return;
  }
  if (FRealTime) {
    // Tested again after each wake-up, as a condition variable may wake without cause.
    const auto woken = [this] { return !FInput.empty() || FWoken; };
    if (TimeoutMs < 0) FCond.wait(lock, woken);
    else FCond.wait_for(lock, std::chrono::milliseconds(TimeoutMs), woken);
    FWoken = false;
    return;
  }
  if (TimeoutMs >= 0) {
    FNow += static_cast<uint32_t>(TimeoutMs);
    return;
  }
  // The limit runs in real time while FNow stands still, so no timer can end this wait.
  bool got = FCond.wait_for(lock, std::chrono::milliseconds(IdleLimitMs), [this] { return !FInput.empty() || FWoken; });
  FWoken = false;
  if (!got) throw EUIBackendError("The headless message loop is waiting with no input, no posted message and no timer");
}

void THeadlessBackend::Wake() {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    FWoken = true;
  }
  // Notified after the lock is released, so the woken thread need not block on it at once.
  FCond.notify_all();
}

void THeadlessBackend::Queue(const TRawInput& Ev) {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    FInput.push_back(Ev);
  }
  FCond.notify_all();
}

namespace {

TRawInput Raw(TRawInputKind k, HWND Top, int32_t X = 0, int32_t Y = 0) {
  TRawInput e;
  e.Kind = k;
  e.Window = Top;
  e.Pos = Point(X, Y);
  return e;
}

}  // namespace

void THeadlessBackend::MouseMove(HWND Top, int32_t X, int32_t Y) { Queue(Raw(TRawInputKind::MouseMove, Top, X, Y)); }

void THeadlessBackend::MouseDown(HWND Top, int32_t X, int32_t Y, int32_t Button) {
  TRawInput e = Raw(TRawInputKind::MouseDown, Top, X, Y);
  e.Button = Button;
  Queue(e);
}

void THeadlessBackend::MouseUp(HWND Top, int32_t X, int32_t Y, int32_t Button) {
  TRawInput e = Raw(TRawInputKind::MouseUp, Top, X, Y);
  e.Button = Button;
  Queue(e);
}

void THeadlessBackend::Click(HWND Top, int32_t X, int32_t Y, int32_t Button) {
  MouseMove(Top, X, Y);
  MouseDown(Top, X, Y, Button);
  MouseUp(Top, X, Y, Button);
}

void THeadlessBackend::Wheel(HWND Top, int32_t X, int32_t Y, int32_t Delta) {
  // The pointer is moved there first, so the wheel turn follows a move to the same place.
  MouseMove(Top, X, Y);
  TRawInput e = Raw(TRawInputKind::Wheel, Top, X, Y);
  e.Delta = Delta;
  Queue(e);
}

void THeadlessBackend::KeyDown(HWND Top, uint16_t Key, const String& Typed, bool AltGr) {
  TRawInput e = Raw(TRawInputKind::KeyDown, Top);
  e.Key = Key;
  e.Text = Typed;
  e.AltGr = AltGr;
  Queue(e);
}

void THeadlessBackend::HeldKeyDown(HWND Top, uint16_t Key) {
  TRawInput e = Raw(TRawInputKind::KeyDown, Top);
  e.Key = Key;
  e.Held = true;
  Queue(e);
}

void THeadlessBackend::KeyUp(HWND Top, uint16_t Key) {
  TRawInput e = Raw(TRawInputKind::KeyUp, Top);
  e.Key = Key;
  Queue(e);
}

void THeadlessBackend::KeyPress(HWND Top, uint16_t Key, const String& Typed, bool AltGr) {
  KeyDown(Top, Key, Typed, AltGr);
  KeyUp(Top, Key);
}

void THeadlessBackend::AltKeyPress(HWND Top, uint16_t Key, const String& Typed) {
  // Queues Alt down, key down, key up, Alt up; the key must lie between the two Alt events to
  // count as pressed with it.
  KeyDown(Top, VK_MENU);
  KeyPress(Top, Key, Typed);
  KeyUp(Top, VK_MENU);
}

void THeadlessBackend::Text(HWND Top, const String& Utf8) {
  TRawInput e = Raw(TRawInputKind::Text, Top);
  e.Text = Utf8;
  Queue(e);
}

void THeadlessBackend::PressElsewhere() { Queue(Raw(TRawInputKind::Elsewhere, nullptr)); }
void THeadlessBackend::MouseLeave(HWND Top) { Queue(Raw(TRawInputKind::Leave, Top)); }
void THeadlessBackend::CloseRequest(HWND Top) { Queue(Raw(TRawInputKind::Close, Top)); }
void THeadlessBackend::FocusArrives(HWND Top) { Queue(Raw(TRawInputKind::Focus, Top)); }
void THeadlessBackend::Lose(HWND Top) { Queue(Raw(TRawInputKind::Lost, Top)); }

void THeadlessBackend::TellFrame(HWND Top, const TRect& NewFrame) {
  // The frame changes at once but the event waits its turn, so a handler asking FrameOf already
  // gets the new widths.
  Frame = NewFrame;
  Queue(Raw(TRawInputKind::FrameKnown, Top));
}

void THeadlessBackend::TakeOver(HWND Top, const TRect& NewFrame, int32_t ScreenX, int32_t ScreenY) {
  Frame = NewFrame;
  TRawInput e = Raw(TRawInputKind::FrameKnown, Top);
  e.Rehomed = true;
  e.ScreenPos = Point(ScreenX, ScreenY);
  Queue(e);
}

void THeadlessBackend::Resize(HWND Top, int32_t Width, int32_t Height) {
  TRawInput e = Raw(TRawInputKind::Resize, Top);
  e.Size = TSize{Width, Height};
  Queue(e);
}

void THeadlessBackend::Move(HWND Top, int32_t X, int32_t Y) {
  TRawInput e = Raw(TRawInputKind::Move, Top);
  e.ScreenPos = Point(X, Y);
  Queue(e);
}

void THeadlessBackend::ShowState(HWND Top, WPARAM SizeType) {
  TRawInput e = Raw(TRawInputKind::State, Top);
  e.SizeType = SizeType;
  Queue(e);
}

void THeadlessBackend::SetNow(uint32_t Ms) {
  // Fires no timers by itself; on real time the next Now() overwrites the value.
  std::lock_guard<std::mutex> lock(FMutex);
  FNow = Ms;
}

void THeadlessBackend::AdvanceClock(uint32_t Ms) {
  uint32_t target = Now() + Ms;
  // Work already pending runs at the old time, before the clock moves.
  ProcessPending();
  for (;;) {
    uint32_t due;
    uint32_t now = Now();
    if (!NextTimerDue(due)) break;
    // The signed difference stays right when the 32-bit clock wraps: with due at 0xFFFFFFF0 and
    // target at 5 it is -21, so the timer still falls before the target.
    if (static_cast<int32_t>(due - target) > 0) break;
    if (static_cast<int32_t>(due - now) <= 0) break;  // nothing more falls due on its own
    // From 1000, advancing by 100 with a timer every 40 ms stops at 1040 and 1080; the next, at
    // 1120, is past the target, and the clock ends on 1100.
    SetNow(due);
    ProcessPending();
  }
  SetNow(target);
  ProcessPending();
}
