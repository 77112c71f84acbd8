// The window manager of the user-interface layer: window handles with their tree,
// geometry, styles, text and scroll bars; synchronous and posted messages; the
// message queue that the main thread drains; timers; focus, capture, the cursor
// position and key states; system metrics. Every call except PostMessage,
// PostThreadMessage and IsWindow belongs to the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "messages.h"
#include "sysutils.h"

struct TScrollInfo {
  UINT cbSize = sizeof(TScrollInfo);
  UINT fMask = 0;
  int32_t nMin = 0;
  int32_t nMax = 0;
  UINT nPage = 0;
  int32_t nPos = 0;
  int32_t nTrackPos = 0;
};

// The record that WM_WINDOWPOSCHANGING/WM_WINDOWPOSCHANGED point to.
struct TWindowPos {
  HWND hwnd = nullptr;
  HWND hwndInsertAfter = nullptr;
  int32_t x = 0, y = 0, cx = 0, cy = 0;
  UINT flags = 0;
};

// WM_NCCALCSIZE points its LParam to this: on entry Rect is the window's rectangle
// in its parent's client coordinates, on return it is the client rectangle.
struct TNCCalcSizeParams {
  TRect Rect;
};

// WM_GETMINMAXINFO points its LParam to this: the smallest and largest size the user
// may give a top-level window (0: no limit), asked before the window system is told.
struct TMinMaxInfo {
  TPoint ptMinTrackSize;
  TPoint ptMaxTrackSize;
};

// One queued message as the queue hands it out.
struct TMsg {
  HWND hwnd = nullptr;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  uint32_t time = 0;
  TPoint pt;
};

using TIMERPROC = void (*)(HWND, UINT, uintptr_t, uint32_t);

// Window creation: the window procedure is given directly instead of through a
// registered class; ClassStyle carries the class styles (CS_DBLCLKS, CS_HREDRAW...).
HWND CreateWindowEx(DWORD ExStyle, const String& Text, DWORD Style, int32_t X, int32_t Y,
                    int32_t Width, int32_t Height, HWND Parent, int32_t Id, WNDPROC Proc,
                    DWORD ClassStyle = CS_DBLCLKS);
bool DestroyWindow(HWND Wnd);
bool IsWindow(HWND Wnd);  // any thread

LRESULT SendMessage(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam);
// Never blocks; the message is delivered on the main thread in posting order and
// dropped when the window is gone by then. Any thread.
bool PostMessage(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam);
void PostQuitMessage(int32_t ExitCode);
LRESULT DefWindowProc(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam);
LRESULT CallWindowProc(WNDPROC Proc, HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam);

// Queue access. PeekMessage and GetMessage hand out, in this order: posted messages,
// input, WM_PAINT for invalid windows, due WM_TIMER. GetMessage waits; false on WM_QUIT.
constexpr UINT PM_NOREMOVE = 0, PM_REMOVE = 1;
bool PeekMessage(TMsg& Msg, HWND Filter, UINT MinMsg, UINT MaxMsg, UINT RemoveMsg);
bool GetMessage(TMsg& Msg, HWND Filter, UINT MinMsg, UINT MaxMsg);
// Queues the character messages a key-down produces.
bool TranslateMessage(const TMsg& Msg);
LRESULT DispatchMessage(const TMsg& Msg);
// Waits until the queue has something to hand out (input, a posted message, a due timer).
void WaitMessage();
// While one lives, the queue hands out no input: what the user typed or clicked waits
// in its order, not yet given a target, for whatever takes input next (a dialog about
// to open gets the keys typed ahead of it), while posted messages, paints and timers
// are handled as usual. Nests. Nothing may wait for input under it.
class TInputHold {
 public:
  TInputHold();
  ~TInputHold();
  TInputHold(const TInputHold&) = delete;
  TInputHold& operator=(const TInputHold&) = delete;
};

LONG_PTR GetWindowLongPtr(HWND Wnd, int32_t Index);
LONG_PTR SetWindowLongPtr(HWND Wnd, int32_t Index, LONG_PTR Value);
HWND GetParent(HWND Wnd);
HWND SetParent(HWND Child, HWND NewParent);
bool IsChild(HWND Parent, HWND Wnd);
HWND GetDlgItem(HWND Dialog, int32_t Id);
// Top-level ancestor (the window itself when it has no parent).
HWND GetAncestorRoot(HWND Wnd);
String GetWindowText(HWND Wnd);
int32_t GetWindowTextLength(HWND Wnd);
bool SetWindowText(HWND Wnd, const String& Text);

bool SetWindowPos(HWND Wnd, HWND InsertAfter, int32_t X, int32_t Y, int32_t Cx, int32_t Cy, UINT Flags);
bool MoveWindow(HWND Wnd, int32_t X, int32_t Y, int32_t Width, int32_t Height, bool Repaint);
inline const HWND HWND_TOP = nullptr;
inline const HWND HWND_BOTTOM = reinterpret_cast<HWND>(uintptr_t{1});
bool ShowWindow(HWND Wnd, int32_t CmdShow);
bool IsWindowVisible(HWND Wnd);  // itself and every ancestor visible
bool EnableWindow(HWND Wnd, bool Enable);
bool IsWindowEnabled(HWND Wnd);
bool GetWindowRect(HWND Wnd, TRect& R);   // screen coordinates
bool GetClientRect(HWND Wnd, TRect& R);   // (0, 0, client width, client height)
bool ScreenToClient(HWND Wnd, TPoint& P);
bool ClientToScreen(HWND Wnd, TPoint& P);
// Offset of the client origin inside the window rectangle (the non-client frame's top-left).
TPoint GetClientOffset(HWND Wnd);
HWND WindowFromPoint(TPoint ScreenPt);
HWND ChildWindowFromPoint(HWND Parent, TPoint ClientPt);
// The window's shape: outside the region nothing is drawn and the mouse passes
// through. The window owns the region from then on; nullptr restores the rectangle.
struct TGdiRegion;
int32_t SetWindowRgn(HWND Wnd, TGdiRegion* Rgn, bool Redraw);
// Copies the shape into Rgn; 0 (ERROR) when the window has none.
int32_t GetWindowRgn(HWND Wnd, TGdiRegion* Rgn);
// Children bottom to top.
std::vector<HWND> GetChildWindows(HWND Wnd);
// Top-level windows bottom to top.
std::vector<HWND> TopLevelWindowList();

bool InvalidateRect(HWND Wnd, const TRect* R, bool Erase);
bool ValidateRect(HWND Wnd, const TRect* R);
bool RedrawWindow(HWND Wnd, const TRect* R, void* Rgn, UINT Flags);
bool UpdateWindow(HWND Wnd);
bool GetUpdateRect(HWND Wnd, TRect* R, bool Erase);

HWND SetFocus(HWND Wnd);
HWND GetFocus();
HWND GetActiveWindow();
HWND SetActiveWindow(HWND Wnd);
HWND SetCapture(HWND Wnd);
bool ReleaseCapture();
HWND GetCapture();
bool GetCursorPos(TPoint& P);
bool SetCursorPos(int32_t X, int32_t Y);
// False after the mouse left every window of the program.
bool GetCursorInside();
// High bit set while down (value < 0); low bit toggles with each press.
int16_t GetKeyState(int32_t VirtKey);
int16_t GetAsyncKeyState(int32_t VirtKey);
int32_t GetSystemMetrics(int32_t Index);
uint32_t GetDoubleClickTime();
bool MessageBeep(UINT Type);
uint32_t MessageBeepCount();  // how many beeps were asked for, for tests

uintptr_t SetTimer(HWND Wnd, uintptr_t Id, UINT Elapse, TIMERPROC Proc);
bool KillTimer(HWND Wnd, uintptr_t Id);
// Milliseconds of the user-interface clock (virtual under the headless backend).
uint32_t UITickCount();

int32_t SetScrollInfo(HWND Wnd, int32_t Bar, const TScrollInfo& Info, bool Redraw);
bool GetScrollInfo(HWND Wnd, int32_t Bar, TScrollInfo& Info);
int32_t SetScrollPos(HWND Wnd, int32_t Bar, int32_t Pos, bool Redraw);
int32_t GetScrollPos(HWND Wnd, int32_t Bar);
bool SetScrollRange(HWND Wnd, int32_t Bar, int32_t Min, int32_t Max, bool Redraw);
bool GetScrollRange(HWND Wnd, int32_t Bar, int32_t& Min, int32_t& Max);
bool ShowScrollBar(HWND Wnd, int32_t Bar, bool Show);
bool EnableScrollBar(HWND Wnd, int32_t Bar, UINT Arrows);
bool IsScrollBarEnabled(HWND Wnd, int32_t Bar);

// The common controls' flat scroll bars: here they are the window's own scroll bars.
bool InitializeFlatSB(HWND Wnd);
bool UninitializeFlatSB(HWND Wnd);
int32_t FlatSB_SetScrollInfo(HWND Wnd, int32_t Bar, const TScrollInfo& Info, bool Redraw);
bool FlatSB_GetScrollInfo(HWND Wnd, int32_t Bar, TScrollInfo& Info);
int32_t FlatSB_SetScrollPos(HWND Wnd, int32_t Bar, int32_t Pos, bool Redraw);
int32_t FlatSB_GetScrollPos(HWND Wnd, int32_t Bar);
bool FlatSB_SetScrollRange(HWND Wnd, int32_t Bar, int32_t Min, int32_t Max, bool Redraw);
bool FlatSB_ShowScrollBar(HWND Wnd, int32_t Bar, bool Show);
bool FlatSB_EnableScrollBar(HWND Wnd, int32_t Bar, UINT Arrows);

// A message number for a name, the same for the same name (from 0xC000 up, shared
// with the clipboard formats as the window system does).
UINT RegisterWindowMessage(const String& Name);

// A hidden window whose messages go to Handler (timers and worker-thread targets).
HWND AllocateHWnd(std::function<void(TMessage&)> Handler);
void DeallocateHWnd(HWND Wnd);

// The thread that runs the interface: the one that first created a window or ran the queue.
bool IsMainThread();
