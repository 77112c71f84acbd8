// The window-system backend behind the window manager: one native window per shown
// top-level window, raw input, a clock and a way to wait. Two implementations:
// SDL2 (a real display) and headless (in memory; tests inject input and move a
// virtual clock). TARNWICK_BACKEND=headless|sdl chooses at start; sdl is the default.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>
#include <mutex>
#include <chrono>
#include <condition_variable>

#include "messages.h"
#include "rtlclock.h"
#include "sysutils.h"

// Lost: the native window is gone, destroyed by another program; the backend has
// forgotten it and makes a new one when the window is shown again. DisplayLost (no
// window): the connection to the display is gone, and with it every window; the
// session of the program is over. Elsewhere (no window): the user acted where the
// program hears nothing of it: a mouse button pressed anywhere on the screen (a press
// in a window of ours comes as MouseDown as well), or the pointer or the keyboard
// taken for a while by another program (the window manager's own gestures, such as
// moving a window with Alt and the mouse); only what it means for the keys held counts.
// Focus: the window system gave the window the keyboard (the program's own hand-over
// as well as a window manager's choice).
enum class TRawInputKind {
  MouseMove, MouseDown, MouseUp, Wheel, KeyDown, KeyUp, Text, Close, Resize, Move, Leave, Expose, Lost, DisplayLost,
  State, Elsewhere, Focus,
  // The window manager told the frame of Window late (the window was fitted with the
  // frame it was expected to have), or a new window manager took the window over:
  // the window is fitted again, once.
  FrameKnown
};

// Input in the terms of the window system: positions are in the client coordinates
// of the top-level window the event belongs to.
struct TRawInput {
  TRawInputKind Kind = TRawInputKind::MouseMove;
  HWND Window = nullptr;
  TPoint Pos;
  int32_t Button = 0;  // 0 left, 1 right, 2 middle
  int32_t Delta = 0;   // wheel, in WHEEL_DELTA units
  uint16_t Key = 0;    // virtual-key code
  // UTF-8 text for Text; for KeyDown what the press typed (it becomes characters
  // only when the key's message is translated: a key the menu or a shortcut took
  // types nothing).
  String Text;
  // KeyDown: the text is a character the keyboard layout gives with AltGr (the right
  // Alt as its third-level shift): it is typed, and the key is not the menu's.
  bool AltGr = false;
  // KeyDown: the key was already down when the window got the keyboard (pressed while
  // another window had it, which a window system reports as a press on arrival).
  bool Held = false;
  // Resize: the new size of the native window's drawable area, which is the whole
  // window rectangle (a form's menu bar included; the frame is the window manager's).
  TSize Size;
  TPoint ScreenPos;    // new screen position for Move
  // Move: the window was put back where its frame was after its window manager ended,
  // which no report that follows undoes: the window manager's echoes of a refit made
  // before are no longer to come.
  bool GivenBack = false;
  // FrameKnown: a new window manager took the window over, and ScreenPos is where the
  // window held its place at the change: its frame where the frame was (with no frame
  // before, where the window was). That place is the window's from now on, as though
  // it had been asked for there; where it was first put no longer counts.
  bool Rehomed = false;
  // State: the window manager maximised, minimised or restored the window
  // (SIZE_MAXIMIZED, SIZE_MINIMIZED, SIZE_RESTORED).
  WPARAM SizeType = SIZE_RESTORED;
};

// Cursor shapes the backend knows natively; our own cursor images are given as pixels.
struct TCursorImage {
  int32_t SystemId = 0;  // a standard cursor (IDC_*) when not 0; then no pixels
  int32_t Width = 0, Height = 0, HotX = 0, HotY = 0;
  std::vector<uint32_t> Pixels;  // BGRA, premultiplied not required
};

class TUIBackend {
 public:
  virtual ~TUIBackend() = default;
  virtual bool IsHeadless() const = 0;
  virtual TSize GetScreenSize() = 0;
  // The part of the screen where the program's top-level windows belong: the work
  // area a window manager announces (the screen less its panels and docks), else the
  // whole screen.
  virtual TRect GetWorkArea() = 0;
  // The frame the window system puts around Top when it is shown at ScreenRect with
  // this style: the widths of its edges in Left, Top, Right and Bottom (all 0 for a
  // window without one). The native window may be made, hidden, ahead of its show.
  virtual TRect FrameOf(HWND Top, const TRect& ScreenRect, DWORD Style, DWORD ExStyle, const String& Title) = 0;
  virtual uint32_t Now() = 0;
  // Owner: the window this one belongs to (a dialog's or a drop-down's owner), kept
  // below it by the window manager; nullptr for a window of its own. A window with
  // WS_EX_TRANSPARENT takes no mouse input: the pointer acts on what lies beneath.
  virtual void WindowShown(HWND Top, const TRect& ScreenRect, DWORD Style, DWORD ExStyle, const String& Title,
                           HWND Owner) = 0;
  // The smallest and largest size the user may give the window (0: no limit).
  virtual void WindowSizeLimits(HWND Top, TSize Min, TSize Max) = 0;
  // The window became the active one: it gets the keyboard; Raise also brings it forward.
  virtual void ActivateWindow(HWND Top, bool Raise) = 0;
  virtual void WindowHidden(HWND Top) = 0;
  virtual void WindowMoved(HWND Top, const TRect& ScreenRect) = 0;
  virtual void WindowTitle(HWND Top, const String& Title) = 0;
  virtual void WindowDestroyed(HWND Top) = 0;
  // Top, shown, belongs to Owner again: Owner's native window was made afresh (another
  // program destroyed the one before), and the window system is to keep Top above it;
  // Top goes above every window shown so far.
  virtual void WindowOwner(HWND Top, HWND Owner) = 0;
  // Shows Width x Height BGRA pixels (rows of Stride bytes) as the window's content.
  virtual void Present(HWND Top, const uint8_t* Pixels, int32_t Width, int32_t Height, int32_t Stride) = 0;
  // While Busy, the program's thread answers no expose: the window system itself shows
  // what each window last presented wherever a part of it is uncovered or shown again.
  virtual void SetBusy(bool Busy) = 0;
  virtual bool PollInput(TRawInput& Ev) = 0;
  // Returns when input or a Wake arrives, or after TimeoutMs (-1: no limit).
  virtual void WaitInput(int32_t TimeoutMs) = 0;
  virtual void Wake() = 0;  // any thread
  virtual void SetCursorImage(const TCursorImage* Image) = 0;  // nullptr: the arrow
  virtual String GetClipboardText() = 0;
  virtual void SetClipboardText(const String& Text) = 0;
  // The program's icon for all its windows, shown and to come: Width x Height pixels,
  // 0xAARRGGBB, rows top first.
  virtual void SetIcon(int32_t Width, int32_t Height, const std::vector<uint32_t>& Pixels) = 0;
  // A message box (a modal form of ours) is about to open over Owner. True when the
  // backend answers it itself: the box is not shown then, and its default button
  // counts as pressed. Only the headless backend does, for tests.
  virtual bool AnswersMessageBox(const String& /*Title*/, const String& /*Text*/, HWND /*Owner*/) { return false; }
};

// The backend in use, made on first call from TARNWICK_BACKEND.
TUIBackend& UIBackend();
// Replaces the backend (before any window exists); used by tests and the program start.
void SetUIBackend(std::unique_ptr<TUIBackend> Backend);
// Makes the SDL2 backend; raises EUIBackendError with a clear message when no display works.
std::unique_ptr<TUIBackend> CreateSDLBackend();

class EUIBackendError : public Exception {
 public:
  using Exception::Exception;
};

// The in-memory backend. Tests queue input on it, then let the queue run
// (Application->ProcessMessages, or a modal loop); positions are client coordinates
// of the given top-level window.
class THeadlessBackend : public TUIBackend {
 public:
  // Installs its virtual clock as the runtime's clock, so that GetTickCount and
  // Sleep run on the same time as the timers; the destructor gives the clock back.
  explicit THeadlessBackend(TSize Screen = {1024, 768});
  ~THeadlessBackend() override;
  bool IsHeadless() const override { return true; }
  TSize GetScreenSize() override { return FScreen; }
  TRect GetWorkArea() override {
    return WorkArea.Width() > 0 && WorkArea.Height() > 0 ? WorkArea : Rect(0, 0, FScreen.cx, FScreen.cy);
  }
  TRect FrameOf(HWND, const TRect&, DWORD Style, DWORD, const String&) override {
    return (Style & WS_CAPTION) == WS_CAPTION ? Frame : TRect{};
  }
  // What a window manager would announce (tests): the work area (empty: the whole
  // screen) and the frame it puts around every captioned window.
  TRect WorkArea, Frame;
  uint32_t Now() override;
  void WindowShown(HWND Top, const TRect&, DWORD, DWORD, const String&, HWND Owner) override {
    Owners[Top] = Owner;
    ++Shows[Top];
    ToTop(Top);
  }
  void WindowSizeLimits(HWND Top, TSize Min, TSize Max) override { SizeLimits[Top] = {Min, Max}; }
  void ActivateWindow(HWND Top, bool Raise) override {
    LastActivated = Top;
    if (Raise) {
      LastRaised = Top;
      ToTop(Top);
    }
  }
  void WindowHidden(HWND Top) override { std::erase(Stacking, Top); }
  void WindowMoved(HWND, const TRect&) override {}
  void WindowTitle(HWND, const String&) override {}
  void WindowDestroyed(HWND Top) override {
    Owners.erase(Top);
    SizeLimits.erase(Top);
    std::erase(Stacking, Top);
  }
  void WindowOwner(HWND Top, HWND Owner) override {
    Owners[Top] = Owner;
    ToTop(Top);
  }
  void Present(HWND, const uint8_t*, int32_t, int32_t, int32_t) override { ++FPresents; }
  void SetBusy(bool B) override { Busy = B; }
  bool Busy = false;  // what the window system was last told (tests)
  bool PollInput(TRawInput& Ev) override;
  // Without queued input: a finite wait moves the virtual clock forward by the
  // timeout at once; an endless wait blocks for posts from other threads and
  // raises EUIBackendError after IdleLimitMs of real time, so a test never hangs.
  // On real time both simply wait (see SetRealTime).
  void WaitInput(int32_t TimeoutMs) override;
  void Wake() override;
  void SetCursorImage(const TCursorImage* Image) override { FCursorSet = Image != nullptr; }
  String GetClipboardText() override { return FClipboard; }
  void SetClipboardText(const String& Text) override { FClipboard = Text; }
  void SetIcon(int32_t Width, int32_t Height, const std::vector<uint32_t>& Pixels) override {
    IconSize = TSize{Width, Height};
    IconPixels = Pixels;
  }
  TSize IconSize;  // the icon the window system was given (tests)
  std::vector<uint32_t> IconPixels;
  // Recorded (tests read the last one) and answered at once, unless ShowMessageBoxes
  // lets the box show and take its answer from the input tests queue.
  bool AnswersMessageBox(const String& Title, const String& Text, HWND Owner) override {
    LastMessageTitle = Title;
    LastMessageText = Text;
    LastMessageOwner = Owner;
    ++MessageCount;
    if (OnMessageBox) OnMessageBox();
    return !ShowMessageBoxes;
  }
  String LastMessageTitle, LastMessageText;
  HWND LastMessageOwner = nullptr;
  int32_t MessageCount = 0;
  bool ShowMessageBoxes = false;
  std::function<void()> OnMessageBox;  // runs as the box opens (tests)
  // What a window system would have been told, for tests: the owner each shown window
  // was given, the size limits of each window, the last window activated and raised.
  std::map<HWND, HWND> Owners;
  std::map<HWND, int32_t> Shows;  // how often each window was shown
  std::map<HWND, std::pair<TSize, TSize>> SizeLimits;
  HWND LastActivated = nullptr, LastRaised = nullptr;
  // The shown windows from bottom to top, as a window system without a window manager
  // stacks them: a window shown or raised goes on top of all.
  std::vector<HWND> Stacking;

  void Queue(const TRawInput& Ev);
  void MouseMove(HWND Top, int32_t X, int32_t Y);
  void MouseDown(HWND Top, int32_t X, int32_t Y, int32_t Button = 0);
  void MouseUp(HWND Top, int32_t X, int32_t Y, int32_t Button = 0);
  void Click(HWND Top, int32_t X, int32_t Y, int32_t Button = 0);  // move, down, up
  void Wheel(HWND Top, int32_t X, int32_t Y, int32_t Delta);
  // Typed: the text the press types (as a window system pairs it with the key).
  void KeyDown(HWND Top, uint16_t Key, const String& Typed = String(), bool AltGr = false);
  void KeyUp(HWND Top, uint16_t Key);
  void KeyPress(HWND Top, uint16_t Key, const String& Typed = String(), bool AltGr = false);  // down then up
  void AltKeyPress(HWND Top, uint16_t Key, const String& Typed);  // pressed with (left) Alt held
  void HeldKeyDown(HWND Top, uint16_t Key);  // down already as the window gets the keyboard
  void Text(HWND Top, const String& Utf8);  // text typed by no key (an input method's)
  // A mouse button pressed where the program does not get the press (another
  // program's window, or a gesture the window manager takes for itself).
  void PressElsewhere();
  void MouseLeave(HWND Top);
  void CloseRequest(HWND Top);
  void FocusArrives(HWND Top);  // as a window manager would give the window the keyboard
  // As when another program destroys the window's native window: as the loss is
  // handed out, the window system forgets the window and what belonged to it.
  void Lose(HWND Top);
  // As a window manager slow to tell the frames of its windows: the frame of every
  // captioned window becomes NewFrame, and the program hears that Top's is known.
  void TellFrame(HWND Top, const TRect& NewFrame);
  // As a new window manager taking the windows over: the frame of every captioned
  // window becomes NewFrame, and the program hears that Top's place held at the
  // change is ScreenX, ScreenY (see TRawInput::Rehomed).
  void TakeOver(HWND Top, const TRect& NewFrame, int32_t ScreenX, int32_t ScreenY);
  // As the window manager would resize it: the window's new drawable size (see TRawInput).
  void Resize(HWND Top, int32_t Width, int32_t Height);
  void Move(HWND Top, int32_t ScreenX, int32_t ScreenY);  // as the window manager would move it
  // As the window manager would maximise, minimise or restore it (SIZE_MAXIMIZED,
  // SIZE_MINIMIZED, SIZE_RESTORED); the size comes, if at all, as a Resize of its own.
  void ShowState(HWND Top, WPARAM SizeType);
  // Moves the virtual clock by Ms, letting every timer that falls due on the way
  // fire at its own time, and running the queue after each step.
  void AdvanceClock(uint32_t Ms);
  void SetNow(uint32_t Ms);
  int32_t IdleLimitMs = 10000;
  // The program's own message loop runs on this backend (no test moves its clock):
  // from now on the clock follows real time, from where it stands, and a wait takes
  // the time it names, so that an idle program sleeps until input or a timer.
  void SetRealTime();
  bool IsRealTime() const { return FRealTime; }
  int32_t PresentCount() const { return FPresents; }
  bool CursorImageSet() const { return FCursorSet; }

 private:
  void ToTop(HWND Top) {
    std::erase(Stacking, Top);
    Stacking.push_back(Top);
  }
  TSize FScreen;
  std::mutex FMutex;
  std::condition_variable FCond;
  std::deque<TRawInput> FInput;
  bool FWoken = false;
  uint32_t FNow = 0;
  bool FRealTime = false;
  std::chrono::steady_clock::time_point FRealStart;  // where real time meets FNow = 0
  int32_t FPresents = 0;
  bool FCursorSet = false;
  String FClipboard;
  class TClock : public TRtlClock {
   public:
    explicit TClock(THeadlessBackend* B) : FBackend(B) {}
    uint64_t NowMs() override { return FBackend->Now(); }
    void SleepMs(uint32_t Ms) override;

   private:
    THeadlessBackend* FBackend;
  };
  TClock FClock{this};
};

// The headless backend in use, or nullptr under another backend.
THeadlessBackend* HeadlessBackend();

// Runs every pending message (posted, input, paint, due timers) without waiting.
// The application object installs its own processing here so that keyboard
// preprocessing and hover tracking apply; the default peeks and dispatches.
using TProcessPendingProc = void (*)();
void SetProcessPendingProc(TProcessPendingProc Proc);
void ProcessPending();
// Due time of the earliest timer, if any (used to step the virtual clock).
bool NextTimerDue(uint32_t& Due);
