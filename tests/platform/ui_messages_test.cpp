// Window handles and messages: posting across threads, timers on the virtual clock,
// scroll bars changing the client area, window-procedure subclassing.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "extctrls.h"
#include "rtlclock.h"
#include "ui_testutil.h"
#include "winuser.h"

namespace {

// Where RecordingProc stores what it sees. It is shared by the tests in this file and points into
// the LogScope that is alive; while it is null, messages are handled but not recorded.
std::vector<TMessage>* GLog = nullptr;

// Records before it handles, and only WM_SIZE, WM_TIMER and messages from WM_USER up, so the
// creation and painting traffic of a window does not upset the counts the tests check. WM_USER + 7
// answers twice its WPARAM, which lets a sender see that its result came from here.
LRESULT RecordingProc(HWND Wnd, UINT Msg, WPARAM W, LPARAM L) {
  if (GLog && (Msg >= WM_USER || Msg == WM_SIZE || Msg == WM_TIMER)) GLog->push_back(TMessage{Msg, W, L, 0});
  if (Msg == WM_USER + 7) return static_cast<LRESULT>(W * 2);
  return DefWindowProc(Wnd, Msg, W, L);
}

// Turns recording on for one test. The end of a scope sets the pointer to null instead of
// restoring an earlier one, so scopes must not be nested.
struct LogScope {
  std::vector<TMessage> Log;
  LogScope() { GLog = &Log; }
  ~LogScope() { GLog = nullptr; }
};

}  // namespace

TEST(UiMessages, PostedFromOtherThreadsArriveInOrderOnTheMainThread) {
  Headless();
  LogScope log;
  HWND w = CreateWindowEx(0, "", WS_POPUP, 0, 0, 10, 10, nullptr, 0, RecordingProc);
  ASSERT_TRUE(IsWindow(w));
  constexpr int kThreads = 4, kEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([w, t] {
      // WPARAM names the sending thread and LPARAM is its running number, which is what the order
      // check below relies on.
      for (int i = 0; i < kEach; ++i) EXPECT_TRUE(PostMessage(w, WM_USER + 1, static_cast<WPARAM>(t), i));
    });
  // With all senders finished first, the single Pump finds all 800 messages queued.
  for (auto& th : threads) th.join();
  Pump();
  ASSERT_EQ(log.Log.size(), size_t(kThreads * kEach));
  // Each sender's messages keep their order.
  std::vector<LPARAM> next(kThreads, 0);
  for (auto& m : log.Log) {
    // Threads may interleave freely; only the numbering within one sender has to be unbroken.
    ASSERT_EQ(m.LParam, next[m.WParam]);
    ++next[m.WParam];
  }
  DestroyWindow(w);
}

TEST(UiMessages, PostedToADestroyedWindowAreDropped) {
  Headless();
  LogScope log;
  HWND w = CreateWindowEx(0, "", WS_POPUP, 0, 0, 10, 10, nullptr, 0, RecordingProc);
  // Still queued when the window goes, since nothing pumps in between.
  PostMessage(w, WM_USER + 2, 0, 0);
  DestroyWindow(w);
  EXPECT_FALSE(IsWindow(w));
  EXPECT_FALSE(PostMessage(w, WM_USER + 3, 0, 0));
  Pump();
  EXPECT_TRUE(log.Log.empty());
}

TEST(UiMessages, SendMessageFromAWorkerRunsOnTheMainThread) {
  Headless();
  HWND w = CreateWindowEx(0, "", WS_POPUP, 0, 0, 10, 10, nullptr, 0, RecordingProc);
  std::atomic<LRESULT> result{0};
  // SendMessage blocks the worker until the main thread handles the message, so a join before
  // pumping would never return. Zero can mean "no answer yet" because the real answer is 42.
  std::thread t([&] { result = SendMessage(w, WM_USER + 7, 21, 0); });
  // The worker waits until the main thread runs its queue.
  while (result == 0) {
    Pump();
    std::this_thread::yield();
  }
  t.join();
  EXPECT_EQ(result, 42);
  DestroyWindow(w);
}

TEST(UiMessages, TimersFireOnTheVirtualClock) {
  THeadlessBackend& h = Headless();
  std::vector<uint32_t> ticks;
  TTimer timer(nullptr);
  timer.SetInterval(100);
  uint32_t start = UITickCount();
  timer.SetOnTimer([&](TObject*) { ticks.push_back(UITickCount() - start); });
  // The fourth tick would be due at 400.
  h.AdvanceClock(350);
  EXPECT_EQ(ticks, (std::vector<uint32_t>{100, 200, 300}));
  timer.SetEnabled(false);
  uint32_t before = GetTickCount();
  h.AdvanceClock(500);
  EXPECT_EQ(GetTickCount() - before, 500u);  // the runtime's clock is the same virtual clock
  EXPECT_EQ(ticks.size(), 3u);
  // A raw timer with its own interval, killed after two ticks.
  LogScope log;
  HWND w = CreateWindowEx(0, "", WS_POPUP, 0, 0, 10, 10, nullptr, 0, RecordingProc);
  SetTimer(w, 5, 40, nullptr);
  // Ticks fall at 40 and 80; the third, due at 120, comes after KillTimer.
  h.AdvanceClock(95);
  KillTimer(w, 5);
  h.AdvanceClock(200);
  ASSERT_EQ(log.Log.size(), 2u);
  EXPECT_EQ(log.Log[0].Msg, WM_TIMER);
  EXPECT_EQ(log.Log[0].WParam, 5u);
  DestroyWindow(w);
}

TEST(UiMessages, ShowingAScrollBarShrinksTheClientAndSendsSize) {
  Headless();
  LogScope log;
  HWND w = CreateWindowEx(0, "", WS_POPUP, 0, 0, 100, 80, nullptr, 0, RecordingProc);
  TRect c;
  GetClientRect(w, c);
  EXPECT_EQ(c, Rect(0, 0, 100, 80));
  TScrollInfo si;
  si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
  si.nMin = 0;
  si.nMax = 199;
  si.nPage = 50;
  si.nPos = 500;  // clamped to Max - Page + 1
  // 199 - 50 + 1 = 150.
  EXPECT_EQ(SetScrollInfo(w, SB_VERT, si, true), 150);
  GetClientRect(w, c);
  EXPECT_EQ(c, Rect(0, 0, 100 - GetSystemMetrics(SM_CXVSCROLL), 80));
  ASSERT_FALSE(log.Log.empty());
  EXPECT_EQ(log.Log.back().Msg, WM_SIZE);
  // The low word is the new client width: 100 less a bar of 17.
  EXPECT_EQ(LOWORD(log.Log.back().LParam), 83);
  // A range the page covers hides the bar again.
  si.fMask = SIF_PAGE;
  // Only the page changes; 300 covers the 200 positions of the kept range, so the position drops
  // from 150 to 0.
  si.nPage = 300;
  SetScrollInfo(w, SB_VERT, si, true);
  GetClientRect(w, c);
  EXPECT_EQ(c.Right, 100);
  EXPECT_EQ(GetScrollPos(w, SB_VERT), 0);
  DestroyWindow(w);
}

namespace {

// Must hold the replaced procedure before a message reaches HookProc, which passes everything on
// to it.
WNDPROC GOldProc = nullptr;
int GSeen = 0;

LRESULT HookProc(HWND Wnd, UINT Msg, WPARAM W, LPARAM L) {
  if (Msg == WM_USER + 7) {
    ++GSeen;
    return CallWindowProc(GOldProc, Wnd, Msg, W + 1, L);
  }
  return CallWindowProc(GOldProc, Wnd, Msg, W, L);
}

}  // namespace

TEST(UiMessages, SubclassedWindowProcedureSeesMessagesFirst) {
  Headless();
  HWND w = CreateWindowEx(0, "", WS_POPUP, 0, 0, 10, 10, nullptr, 0, RecordingProc);
  GOldProc = reinterpret_cast<WNDPROC>(SetWindowLongPtr(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&HookProc)));
  SetWindowLongPtr(w, GWLP_USERDATA, 1234);
  // The hook raises 10 to 11 and RecordingProc doubles it; without the hook the same message gives
  // 20.
  EXPECT_EQ(SendMessage(w, WM_USER + 7, 10, 0), 22);
  EXPECT_EQ(GSeen, 1);
  EXPECT_EQ(GetWindowLongPtr(w, GWLP_USERDATA), 1234);
  SetWindowLongPtr(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(GOldProc));
  EXPECT_EQ(SendMessage(w, WM_USER + 7, 10, 0), 20);
  DestroyWindow(w);
}

TEST(UiMessages, WindowTreeQueries) {
  Headless();
  HWND top = CreateWindowEx(0, "Top", WS_POPUP, 50, 60, 200, 100, nullptr, 0, nullptr);
  // For a child window the menu argument, 77 here, is its identifier, by which GetDlgItem finds
  // it.
  HWND child = CreateWindowEx(WS_EX_CLIENTEDGE, "Child", WS_CHILD | WS_VISIBLE, 10, 20, 50, 40, top, 77, nullptr);
  EXPECT_EQ(GetDlgItem(top, 77), child);
  EXPECT_EQ(GetWindowText(child), "Child");
  TPoint p{0, 0};
  ClientToScreen(child, p);
  EXPECT_EQ(p, Point(50 + 10 + 2, 60 + 20 + 2));  // the client edge is 2 pixels
  ScreenToClient(child, p);
  EXPECT_EQ(p, Point(0, 0));
  // Destroying the parent takes its child along.
  DestroyWindow(top);
  EXPECT_FALSE(IsWindow(child));
}
