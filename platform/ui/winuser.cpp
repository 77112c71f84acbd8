// The window manager: window records, the message queue, input routing, timers,
// focus, capture and scroll bars. State lives on the main thread; only the posted
// queue and the set of live handles are shared with other threads, under a mutex.
#include "winuser.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "caret.h"
#include "uibackend.h"
#include "winuser_internal.h"

namespace {

struct TQueued {
  TMsg Msg;
  std::shared_ptr<std::promise<LRESULT>> Reply;  // a message sent from another thread
};

struct TTimerRec {
  HWND Wnd = nullptr;
  uintptr_t Id = 0;
  uint32_t Interval = 0;
  uint32_t Due = 0;
  TIMERPROC Proc = nullptr;
};

// A drag of a scroll bar's thumb or a press on its arrows and page areas.
struct TScrollTrack {
  HWND Wnd = nullptr;
  int32_t Bar = SB_VERT;
  int32_t Part = 0;  // the SB_* request of the pressed part, SB_THUMBTRACK for the thumb
  int32_t GrabOffset = 0;
};

// A window sized by the mouse from an edge or corner (a size grip's drag): the
// window, the edges that follow the pointer and where pointer and size started.
struct TSizeTrack {
  HWND Wnd = nullptr;
  bool Right = false, Bottom = false;
  TPoint Start;
  TSize StartSize;
};

std::atomic<bool> GMainSet{false};
std::thread::id GMainId;
std::mutex GMainMutex;

void NoteMainThread() {
  if (GMainSet.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> lock(GMainMutex);
  if (!GMainSet.load(std::memory_order_relaxed)) {
    GMainId = std::this_thread::get_id();
    GMainSet.store(true, std::memory_order_release);
  }
}

struct TWindowManager {
  std::unordered_map<HWND, std::unique_ptr<TWndRec>> Windows;
  std::vector<HWND> TopLevels;  // bottom to top
  uintptr_t NextHandle = 0x1000;

  std::mutex SharedMutex;  // guards Live, Posted, Quit*
  std::unordered_set<HWND> Live;
  std::deque<TQueued> Posted;
  bool QuitPosted = false;
  int32_t QuitCode = 0;

  std::deque<TMsg> Input;  // translated input waiting to be handed out
  int32_t InputHolds = 0;  // live TInputHold scopes: no input is handed out meanwhile
  std::vector<TTimerRec> Timers;
  uintptr_t NextTimerId = 0x7000;

  HWND Focus = nullptr, Active = nullptr, Capture = nullptr;
  TPoint Cursor{-1, -1};
  bool CursorInside = false;
  uint8_t Keys[256] = {};  // bit 0x80 down, bit 0x01 toggled
  // What the window system typed with recent key presses, by the number a key-down
  // message carries in its scan-code field (1..255; 0: it typed nothing). The text
  // becomes characters only when that message is translated, as a key's character
  // comes from its translation and not by itself.
  std::array<String, 256> KeyTexts;
  uint32_t LastKeyText = 0;

  HWND LastDownWnd = nullptr;
  int32_t LastDownButton = -1;
  uint32_t LastDownTime = 0;
  TPoint LastDownPos;

  TScrollTrack Track;
  TSizeTrack Sizing;
  std::unordered_map<HWND, std::function<void(TMessage&)>> Allocated;
  uint32_t Beeps = 0;
};

TWindowManager& WM() {
  static TWindowManager* m = new TWindowManager();  // lives for the whole process
  return *m;
}

int32_t TimeDiff(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }

}  // namespace

TWndRec* FindWnd(HWND Wnd) {
  if (!Wnd) return nullptr;
  auto& m = WM();
  auto it = m.Windows.find(Wnd);
  return it == m.Windows.end() ? nullptr : it->second.get();
}

std::vector<HWND> TopLevelWindowList() { return WM().TopLevels; }

bool IsMainThread() {
  if (!GMainSet.load(std::memory_order_acquire)) return true;
  return std::this_thread::get_id() == GMainId;
}

uint32_t UITickCount() { return UIBackend().Now(); }

// ---------------------------------------------------------------------------
// Geometry

namespace {

TRect ClientAreaOf(const TWndRec& r) {
  // Client rectangle in window coordinates, from the cached client offset and size.
  return Rect(r.ClientOrigin.X, r.ClientOrigin.Y, r.ClientOrigin.X + r.ClientSize.cx, r.ClientOrigin.Y + r.ClientSize.cy);
}

TRect DefaultClientRect(const TWndRec& r, const TRect& WindowRect) {
  TRect c = WindowRect;
  if (r.Style & WS_CHILD) {
    int32_t b = 0;
    if (r.ExStyle & WS_EX_CLIENTEDGE) b += 2;
    if (r.ExStyle & WS_EX_STATICEDGE) b += 1;
    if (r.Style & WS_BORDER) b += 1;
    InflateRect(c, -b, -b);
  }
  if (r.Style & WS_VSCROLL) c.Right -= GetSystemMetrics(SM_CXVSCROLL);
  if (r.Style & WS_HSCROLL) c.Bottom -= GetSystemMetrics(SM_CYHSCROLL);
  if (c.Right < c.Left) c.Right = c.Left;
  if (c.Bottom < c.Top) c.Bottom = c.Top;
  return c;
}

// Asks the window for its client rectangle; returns whether the client size changed.
bool RecalcClient(TWndRec& r) {
  TNCCalcSizeParams p;
  p.Rect = r.Rect;
  SendMessage(r.Handle, WM_NCCALCSIZE, 0, reinterpret_cast<LPARAM>(&p));
  TWndRec* still = FindWnd(r.Handle);
  if (!still) return false;
  TSize old = r.ClientSize;
  r.ClientOrigin = Point(p.Rect.Left - r.Rect.Left, p.Rect.Top - r.Rect.Top);
  r.ClientSize = TSize{std::max(0, p.Rect.Width()), std::max(0, p.Rect.Height())};
  return !(old == r.ClientSize);
}

// Screen position of a window's client origin.
TPoint ClientOriginOnScreen(const TWndRec& r) {
  TPoint p = Point(r.Rect.Left + r.ClientOrigin.X, r.Rect.Top + r.ClientOrigin.Y);
  TWndRec* parent = FindWnd(r.Parent);
  while (parent) {
    p.X += parent->Rect.Left + parent->ClientOrigin.X;
    p.Y += parent->Rect.Top + parent->ClientOrigin.Y;
    parent = FindWnd(parent->Parent);
  }
  return p;
}

std::vector<HWND>& SiblingList(TWndRec& r) {
  TWndRec* p = FindWnd(r.Parent);
  return p ? p->Children : WM().TopLevels;
}

// The user's size limits of a top-level window, as the window answers WM_GETMINMAXINFO.
// A window that does not fit the work area even at its smallest size may be as small
// as the work area makes it.
TMinMaxInfo SizeLimitsOf(HWND Wnd) {
  TMinMaxInfo mm;
  SendMessage(Wnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mm));
  if (TWndRec* r = FindWnd(Wnd)) {
    if (r->Room.cx > 0) mm.ptMinTrackSize.X = std::min(mm.ptMinTrackSize.X, r->Room.cx);
    if (r->Room.cy > 0) mm.ptMinTrackSize.Y = std::min(mm.ptMinTrackSize.Y, r->Room.cy);
  }
  return mm;
}

void TellSizeLimits(HWND Wnd) {
  TMinMaxInfo mm = SizeLimitsOf(Wnd);
  if (FindWnd(Wnd))
    UIBackend().WindowSizeLimits(Wnd, TSize{mm.ptMinTrackSize.X, mm.ptMinTrackSize.Y},
                                 TSize{mm.ptMaxTrackSize.X, mm.ptMaxTrackSize.Y});
}

// The window a top-level window belongs to when the window system shows it: the one it
// was given, or for a pop-up (a dialog, a drop-down, a hint) the active window.
HWND OwnerForShow(const TWndRec& r) {
  if (r.Owner && FindWnd(r.Owner)) return r.Owner;
  if (!(r.Style & WS_POPUP)) return nullptr;
  HWND a = WM().Active;
  return a && a != r.Handle && FindWnd(a) ? a : nullptr;
}

// Size limits applied to a size the window system asks for.
TSize ClampToLimits(HWND Wnd, TSize S) {
  TMinMaxInfo mm = SizeLimitsOf(Wnd);
  if (mm.ptMinTrackSize.X > 0) S.cx = std::max(S.cx, mm.ptMinTrackSize.X);
  if (mm.ptMinTrackSize.Y > 0) S.cy = std::max(S.cy, mm.ptMinTrackSize.Y);
  if (mm.ptMaxTrackSize.X > 0) S.cx = std::min(S.cx, mm.ptMaxTrackSize.X);
  if (mm.ptMaxTrackSize.Y > 0) S.cy = std::min(S.cy, mm.ptMaxTrackSize.Y);
  return S;
}

}  // namespace

TPoint WindowOriginOnRoot(HWND Wnd) {
  // Position of the window's top-left in its top-level window's own coordinates.
  TPoint p{0, 0};
  TWndRec* r = FindWnd(Wnd);
  while (r && r->Parent) {
    TWndRec* parent = FindWnd(r->Parent);
    p.X += r->Rect.Left + (parent ? parent->ClientOrigin.X : 0);
    p.Y += r->Rect.Top + (parent ? parent->ClientOrigin.Y : 0);
    r = parent;
  }
  return p;
}

// ---------------------------------------------------------------------------
// Creation and destruction

HWND CreateWindowEx(DWORD ExStyle, const String& Text, DWORD Style, int32_t X, int32_t Y, int32_t Width,
                    int32_t Height, HWND Parent, int32_t Id, WNDPROC Proc, DWORD ClassStyle) {
  NoteMainThread();
  // The backend starts on the main thread, before any other thread can post to a window.
  UIBackend();
  auto& m = WM();
  TWndRec* parent = FindWnd(Parent);
  if (Parent && !parent) return nullptr;
  HWND h = reinterpret_cast<HWND>(m.NextHandle);
  m.NextHandle += 4;
  auto rec = std::make_unique<TWndRec>();
  rec->Handle = h;
  rec->Parent = parent ? Parent : nullptr;
  rec->Proc = Proc ? Proc : DefWindowProc;
  rec->Id = Id;
  rec->Style = Style & ~WS_VISIBLE;
  rec->ExStyle = ExStyle;
  rec->ClassStyle = ClassStyle;
  rec->Text = Text;
  rec->Rect = Bounds(X, Y, std::max(0, Width), std::max(0, Height));
  TWndRec* r = rec.get();
  m.Windows.emplace(h, std::move(rec));
  {
    std::lock_guard<std::mutex> lock(m.SharedMutex);
    m.Live.insert(h);
  }
  if (parent) parent->Children.push_back(h);
  else m.TopLevels.push_back(h);
  if (!parent) WindowSurfaceResize(*r);
  SendMessage(h, WM_NCCREATE, 0, 0);
  if (!FindWnd(h)) return nullptr;
  RecalcClient(*r);
  if (SendMessage(h, WM_CREATE, 0, 0) == -1) {
    DestroyWindow(h);
    return nullptr;
  }
  if (!FindWnd(h)) return nullptr;
  if (Style & WS_VISIBLE) ShowWindow(h, SW_SHOWNA);
  return h;
}

namespace {

void ForgetWindowState(HWND h) {
  auto& m = WM();
  if (m.Focus == h) m.Focus = nullptr;
  if (m.Active == h) m.Active = nullptr;
  if (m.Capture == h) m.Capture = nullptr;
  if (m.LastDownWnd == h) m.LastDownWnd = nullptr;
  if (m.Track.Wnd == h) m.Track = TScrollTrack{};
  if (m.Sizing.Wnd == h) m.Sizing = TSizeTrack{};
  for (HWND t : m.TopLevels)
    if (TWndRec* o = FindWnd(t); o && o->Owner == h) o->Owner = nullptr;
  m.Timers.erase(std::remove_if(m.Timers.begin(), m.Timers.end(), [h](const TTimerRec& t) { return t.Wnd == h; }),
                 m.Timers.end());
  m.Input.erase(std::remove_if(m.Input.begin(), m.Input.end(), [h](const TMsg& t) { return t.hwnd == h; }), m.Input.end());
}

void DestroyTree(HWND h) {
  SendMessage(h, WM_DESTROY, 0, 0);
  TPoint cp;
  if (GetCaretPos(cp) && IsCaretOwner(h)) DestroyCaret();
  TWndRec* r = FindWnd(h);
  if (!r) return;
  std::vector<HWND> kids = r->Children;
  for (auto it = kids.rbegin(); it != kids.rend(); ++it)
    if (FindWnd(*it)) DestroyTree(*it);
  SendMessage(h, WM_NCDESTROY, 0, 0);
  r = FindWnd(h);
  if (!r) return;
  auto& m = WM();
  ForgetWindowState(h);
  auto& sib = SiblingList(*r);
  sib.erase(std::remove(sib.begin(), sib.end(), h), sib.end());
  if (!r->Parent) UIBackend().WindowDestroyed(h);
  {
    std::lock_guard<std::mutex> lock(m.SharedMutex);
    m.Live.erase(h);
  }
  m.Allocated.erase(h);
  if (r->Region) DeleteObject(reinterpret_cast<HGDIOBJ>(r->Region));
  m.Windows.erase(h);
}

}  // namespace

bool DestroyWindow(HWND Wnd) {
  TWndRec* r = FindWnd(Wnd);
  if (!r || r->Destroying) return false;
  r->Destroying = true;
  if (r->Style & WS_VISIBLE) ShowWindow(Wnd, SW_HIDE);
  DestroyTree(Wnd);
  return true;
}

bool IsWindow(HWND Wnd) {
  if (!Wnd) return false;
  auto& m = WM();
  std::lock_guard<std::mutex> lock(m.SharedMutex);
  return m.Live.count(Wnd) != 0;
}

// ---------------------------------------------------------------------------
// Messages

LRESULT SendMessage(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam) {
  if (!IsMainThread()) {
    if (!IsWindow(Wnd)) return 0;
    auto& m = WM();
    auto reply = std::make_shared<std::promise<LRESULT>>();
    auto fut = reply->get_future();
    {
      std::lock_guard<std::mutex> lock(m.SharedMutex);
      TQueued q;
      q.Msg.hwnd = Wnd;
      q.Msg.message = Msg;
      q.Msg.wParam = WParam;
      q.Msg.lParam = LParam;
      q.Reply = reply;
      m.Posted.push_back(q);
    }
    UIBackend().Wake();
    return fut.get();
  }
  TWndRec* r = FindWnd(Wnd);
  if (!r) return 0;
  return r->Proc(Wnd, Msg, WParam, LParam);
}

bool PostMessage(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam) {
  auto& m = WM();
  {
    std::lock_guard<std::mutex> lock(m.SharedMutex);
    if (Wnd && !m.Live.count(Wnd)) return false;
    TQueued q;
    q.Msg.hwnd = Wnd;
    q.Msg.message = Msg;
    q.Msg.wParam = WParam;
    q.Msg.lParam = LParam;
    m.Posted.push_back(q);
  }
  UIBackend().Wake();
  return true;
}

void PostQuitMessage(int32_t ExitCode) {
  auto& m = WM();
  {
    std::lock_guard<std::mutex> lock(m.SharedMutex);
    m.QuitPosted = true;
    m.QuitCode = ExitCode;
  }
  UIBackend().Wake();
}

LRESULT CallWindowProc(WNDPROC Proc, HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam) {
  if (!Proc) return 0;
  return Proc(Wnd, Msg, WParam, LParam);
}

namespace {

uint32_t MouseKeyState() {
  uint32_t s = 0;
  if (GetKeyState(VK_LBUTTON) < 0) s |= MK_LBUTTON;
  if (GetKeyState(VK_RBUTTON) < 0) s |= MK_RBUTTON;
  if (GetKeyState(VK_MBUTTON) < 0) s |= MK_MBUTTON;
  if (GetKeyState(VK_SHIFT) < 0) s |= MK_SHIFT;
  if (GetKeyState(VK_CONTROL) < 0) s |= MK_CONTROL;
  return s;
}

}  // namespace

// ---------------------------------------------------------------------------
// Scroll bars

namespace {

TScrollBarState& BarOf(TWndRec& r, int32_t Bar) { return Bar == SB_HORZ ? r.HBar : r.VBar; }

int32_t MaxScrollPos(const TScrollBarState& b) {
  int32_t page = static_cast<int32_t>(std::min<UINT>(b.Page, 0x7FFFFFFF));
  return std::max(b.Min, b.Max - std::max(page - 1, 0));
}

bool BarNeeded(const TScrollBarState& b) {
  if (b.Max <= b.Min) return false;
  return b.Page == 0 || static_cast<int64_t>(b.Page) <= static_cast<int64_t>(b.Max) - b.Min;
}

// The scroll bar's rectangle in window coordinates; empty when not shown.
TRect BarRect(const TWndRec& r, int32_t Bar) {
  TRect c = ClientAreaOf(r);
  int32_t sv = GetSystemMetrics(SM_CXVSCROLL), sh = GetSystemMetrics(SM_CYHSCROLL);
  if (Bar == SB_VERT) {
    if (!(r.Style & WS_VSCROLL)) return TRect{};
    return Rect(c.Right, c.Top, c.Right + sv, c.Bottom);
  }
  if (!(r.Style & WS_HSCROLL)) return TRect{};
  return Rect(c.Left, c.Bottom, c.Right, c.Bottom + sh);
}

}  // namespace

void ScrollBarGeometry(const TWndRec& r, int32_t Bar, TScrollBarGeometry& g) {
  g.Bar = BarRect(r, Bar);
  bool vert = Bar == SB_VERT;
  int32_t len = vert ? g.Bar.Height() : g.Bar.Width();
  int32_t arrow = std::min(vert ? g.Bar.Width() : g.Bar.Height(), len / 2);
  g.Arrow = arrow;
  g.TrackStart = arrow;
  g.TrackLen = std::max(0, len - 2 * arrow);
  const TScrollBarState& b = Bar == SB_HORZ ? r.HBar : r.VBar;
  int64_t range = static_cast<int64_t>(b.Max) - b.Min + 1;
  int32_t thumb = GetSystemMetrics(vert ? SM_CYVTHUMB : SM_CXHTHUMB);
  if (b.Page > 0 && range > 0) thumb = static_cast<int32_t>(std::max<int64_t>(8, g.TrackLen * static_cast<int64_t>(b.Page) / range));
  thumb = std::min(thumb, g.TrackLen);
  g.ThumbLen = thumb;
  int64_t span = static_cast<int64_t>(MaxScrollPos(b)) - b.Min;
  g.ThumbStart = g.TrackStart;
  if (span > 0) g.ThumbStart += static_cast<int32_t>((g.TrackLen - thumb) * (static_cast<int64_t>(b.Pos) - b.Min) / span);
  g.Visible = !g.Bar.IsEmpty() && g.TrackLen >= thumb && b.Enabled && span > 0;
}

int32_t SetScrollInfo(HWND Wnd, int32_t Bar, const TScrollInfo& Info, bool Redraw) {
  TWndRec* r = FindWnd(Wnd);
  if (!r || (Bar != SB_HORZ && Bar != SB_VERT)) return 0;
  TScrollBarState& b = BarOf(*r, Bar);
  if (Info.fMask & SIF_RANGE) {
    b.Min = Info.nMin;
    b.Max = Info.nMax;
  }
  if (Info.fMask & SIF_PAGE) b.Page = Info.nPage;
  if (Info.fMask & SIF_POS) b.Pos = Info.nPos;
  b.Pos = std::clamp(b.Pos, b.Min, MaxScrollPos(b));
  if (Info.fMask & (SIF_RANGE | SIF_PAGE)) {
    bool need = BarNeeded(b);
    if (Info.fMask & SIF_DISABLENOSCROLL) {
      if (!need) b.Enabled = false;
      else b.Enabled = true;
      ShowScrollBar(Wnd, Bar, true);
    } else {
      ShowScrollBar(Wnd, Bar, need);
    }
  }
  r = FindWnd(Wnd);
  if (!r) return 0;
  if (Redraw) RedrawWindow(Wnd, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_NOCHILDREN);
  return BarOf(*r, Bar).Pos;
}

bool GetScrollInfo(HWND Wnd, int32_t Bar, TScrollInfo& Info) {
  TWndRec* r = FindWnd(Wnd);
  if (!r || (Bar != SB_HORZ && Bar != SB_VERT)) return false;
  const TScrollBarState& b = BarOf(*r, Bar);
  if (Info.fMask & SIF_RANGE) {
    Info.nMin = b.Min;
    Info.nMax = b.Max;
  }
  if (Info.fMask & SIF_PAGE) Info.nPage = b.Page;
  if (Info.fMask & SIF_POS) Info.nPos = b.Pos;
  if (Info.fMask & SIF_TRACKPOS) Info.nTrackPos = b.TrackPos;
  return true;
}

int32_t SetScrollPos(HWND Wnd, int32_t Bar, int32_t Pos, bool Redraw) {
  TWndRec* r = FindWnd(Wnd);
  if (!r) return 0;
  int32_t old = BarOf(*r, Bar).Pos;
  TScrollInfo si;
  si.fMask = SIF_POS;
  si.nPos = Pos;
  SetScrollInfo(Wnd, Bar, si, Redraw);
  return old;
}

int32_t GetScrollPos(HWND Wnd, int32_t Bar) {
  TWndRec* r = FindWnd(Wnd);
  return r ? BarOf(*r, Bar).Pos : 0;
}

bool SetScrollRange(HWND Wnd, int32_t Bar, int32_t Min, int32_t Max, bool Redraw) {
  TScrollInfo si;
  si.fMask = SIF_RANGE;
  si.nMin = Min;
  si.nMax = Max;
  SetScrollInfo(Wnd, Bar, si, Redraw);
  return FindWnd(Wnd) != nullptr;
}

bool GetScrollRange(HWND Wnd, int32_t Bar, int32_t& Min, int32_t& Max) {
  TWndRec* r = FindWnd(Wnd);
  if (!r) return false;
  Min = BarOf(*r, Bar).Min;
  Max = BarOf(*r, Bar).Max;
  return true;
}

bool ShowScrollBar(HWND Wnd, int32_t Bar, bool Show) {
  TWndRec* r = FindWnd(Wnd);
  if (!r) return false;
  DWORD bits = Bar == SB_HORZ ? WS_HSCROLL : Bar == SB_VERT ? WS_VSCROLL : (WS_HSCROLL | WS_VSCROLL);
  DWORD style = Show ? (r->Style | bits) : (r->Style & ~bits);
  if (style == r->Style) return true;
  r->Style = style;
  // The frame changed: the client shrinks or grows and the window learns it at once.
  SetWindowPos(Wnd, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  return true;
}

bool EnableScrollBar(HWND Wnd, int32_t Bar, UINT Arrows) {
  TWndRec* r = FindWnd(Wnd);
  if (!r) return false;
  bool en = Arrows == ESB_ENABLE_BOTH;
  if (Bar == SB_HORZ || Bar == SB_BOTH) r->HBar.Enabled = en;
  if (Bar == SB_VERT || Bar == SB_BOTH) r->VBar.Enabled = en;
  RedrawWindow(Wnd, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_NOCHILDREN);
  return true;
}

bool IsScrollBarEnabled(HWND Wnd, int32_t Bar) {
  TWndRec* r = FindWnd(Wnd);
  return r && BarOf(*r, Bar).Enabled;
}

namespace {

int32_t ScrollPartAt(const TWndRec& r, int32_t Bar, TPoint WinPt, TScrollBarGeometry& g) {
  ScrollBarGeometry(r, Bar, g);
  int32_t v = Bar == SB_VERT ? WinPt.Y - g.Bar.Top : WinPt.X - g.Bar.Left;
  int32_t len = Bar == SB_VERT ? g.Bar.Height() : g.Bar.Width();
  if (v < g.Arrow) return SB_LINEUP;
  if (v >= len - g.Arrow) return SB_LINEDOWN;
  if (!g.Visible) return -1;
  if (v < g.ThumbStart) return SB_PAGEUP;
  if (v >= g.ThumbStart + g.ThumbLen) return SB_PAGEDOWN;
  return SB_THUMBTRACK;
}

void SendScroll(HWND Wnd, int32_t Bar, int32_t Code, int32_t Pos) {
  SendMessage(Wnd, Bar == SB_VERT ? WM_VSCROLL : WM_HSCROLL, MAKEWPARAM(Code, Pos), 0);
}

void BeginScrollTrack(HWND Wnd, int32_t Bar, TPoint ScreenPt) {
  TWndRec* r = FindWnd(Wnd);
  if (!r || !BarOf(*r, Bar).Enabled) return;
  TPoint wp = ScreenPt;
  ScreenToClient(Wnd, wp);
  wp.X += r->ClientOrigin.X;
  wp.Y += r->ClientOrigin.Y;
  TScrollBarGeometry g;
  int32_t part = ScrollPartAt(*r, Bar, wp, g);
  if (part < 0) return;
  auto& m = WM();
  m.Track.Wnd = Wnd;
  m.Track.Bar = Bar;
  m.Track.Part = part;
  m.Track.GrabOffset = (Bar == SB_VERT ? wp.Y - g.Bar.Top : wp.X - g.Bar.Left) - g.ThumbStart;
  BarOf(*r, Bar).TrackPos = BarOf(*r, Bar).Pos;
  SetCapture(Wnd);
  if (part != SB_THUMBTRACK) SendScroll(Wnd, Bar, part, 0);
}

void MoveScrollTrack(TPoint ScreenPt) {
  auto& m = WM();
  TWndRec* r = FindWnd(m.Track.Wnd);
  if (!r || m.Track.Part != SB_THUMBTRACK) return;
  TPoint wp = ScreenPt;
  ScreenToClient(r->Handle, wp);
  wp.X += r->ClientOrigin.X;
  wp.Y += r->ClientOrigin.Y;
  TScrollBarGeometry g;
  ScrollBarGeometry(*r, m.Track.Bar, g);
  TScrollBarState& b = BarOf(*r, m.Track.Bar);
  int32_t v = (m.Track.Bar == SB_VERT ? wp.Y - g.Bar.Top : wp.X - g.Bar.Left) - m.Track.GrabOffset - g.TrackStart;
  int32_t room = g.TrackLen - g.ThumbLen;
  int64_t span = static_cast<int64_t>(MaxScrollPos(b)) - b.Min;
  int32_t pos = b.Min;
  if (room > 0) pos = b.Min + static_cast<int32_t>(std::clamp<int64_t>((static_cast<int64_t>(v) * span + room / 2) / room, 0, span));
  if (pos == b.TrackPos) return;
  b.TrackPos = pos;
  SendScroll(r->Handle, m.Track.Bar, SB_THUMBTRACK, pos);
}

void EndScrollTrack() {
  auto& m = WM();
  TScrollTrack t = m.Track;
  m.Track = TScrollTrack{};
  ReleaseCapture();
  TWndRec* r = FindWnd(t.Wnd);
  if (!r) return;
  if (t.Part == SB_THUMBTRACK) SendScroll(t.Wnd, t.Bar, SB_THUMBPOSITION, BarOf(*r, t.Bar).TrackPos);
  if (FindWnd(t.Wnd)) SendScroll(t.Wnd, t.Bar, SB_ENDSCROLL, 0);
}

// Sizing from the right, bottom or bottom-right (the WMSZ_* edge numbers 2, 6, 8);
// the pointer is held until the button is let go.
void BeginSizeTrack(HWND Wnd, int32_t Edge) {
  TWndRec* r = FindWnd(Wnd);
  if (!r || (Edge != 2 && Edge != 6 && Edge != 8)) return;
  auto& m = WM();
  m.Sizing = TSizeTrack{Wnd, Edge != 6, Edge != 2, m.Cursor, TSize{r->Rect.Width(), r->Rect.Height()}};
  SetCapture(Wnd);
}

void MoveSizeTrack(TPoint ScreenPt) {
  const TSizeTrack& t = WM().Sizing;
  if (!FindWnd(t.Wnd)) return;
  TSize s = t.StartSize;
  if (t.Right) s.cx = std::max(1, s.cx + ScreenPt.X - t.Start.X);
  if (t.Bottom) s.cy = std::max(1, s.cy + ScreenPt.Y - t.Start.Y);
  s = ClampToLimits(t.Wnd, s);
  SetWindowPos(t.Wnd, nullptr, 0, 0, s.cx, s.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void EndSizeTrack() {
  WM().Sizing = TSizeTrack{};
  ReleaseCapture();
}

}  // namespace

// ---------------------------------------------------------------------------
// The default window procedure

namespace {

// What a size message says of the window's state: maximised, minimised or neither.
WPARAM SizeTypeOf(const TWndRec& r) {
  if (r.Style & WS_MAXIMIZE) return SIZE_MAXIMIZED;
  if (r.Style & WS_MINIMIZE) return SIZE_MINIMIZED;
  return SIZE_RESTORED;
}

}  // namespace

namespace {

// Alt is down with no other key pressed since (its release asks for the menu bar).
bool GAltAlone = false;
// The top-level window that took Alt's press: its release asks only that window for
// its menu bar (a window manager that took Alt+F4 for itself closes the dialog that
// had the press, and the release comes to the window below).
HWND GAltWindow = nullptr;

// Alt pressed and released with no other key between, or F10, asks the top-level
// window for its menu bar; Alt with a character asks for the bar item of that
// mnemonic; Alt+F4 closes the window. True when the key was such a request.
bool DefaultMenuKey(HWND Wnd, UINT Msg, WPARAM WParam) {
  HWND root = GetAncestorRoot(Wnd);
  switch (Msg) {
    case WM_KEYDOWN:
      GAltAlone = false;
      return false;
    case WM_SYSKEYDOWN:
      GAltAlone = WParam == VK_MENU;
      if (GAltAlone) GAltWindow = root;
      if (WParam == VK_F4 && GetKeyState(VK_MENU) < 0) {
        PostMessage(root, WM_SYSCOMMAND, SC_CLOSE, 0);
        return true;
      }
      return WParam == VK_MENU || WParam == VK_F10;
    case WM_SYSKEYUP:
      if ((WParam == VK_MENU && GAltAlone) || (WParam == VK_F10 && GetKeyState(VK_SHIFT) >= 0)) {
        const bool sameWindow = WParam != VK_MENU || GAltWindow == root;
        GAltAlone = false;
        GAltWindow = nullptr;
        // A window disabled by a modal form takes no keys, its menu included.
        if (sameWindow && IsWindowEnabled(root)) SendMessage(root, WM_SYSCOMMAND, SC_KEYMENU, 0);
        return true;
      }
      return false;
    case WM_SYSCHAR:
      GAltAlone = false;
      SendMessage(root, WM_SYSCOMMAND, SC_KEYMENU, static_cast<LPARAM>(WParam));
      return true;
    default:
      return false;
  }
}

}  // namespace

LRESULT DefWindowProc(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam) {
  TWndRec* r = FindWnd(Wnd);
  if (!r) return 0;
  if (DefaultMenuKey(Wnd, Msg, WParam)) return 0;
  switch (Msg) {
    case WM_NCCALCSIZE: {
      auto* p = reinterpret_cast<TNCCalcSizeParams*>(LParam);
      if (p) p->Rect = DefaultClientRect(*r, p->Rect);
      return 0;
    }
    case WM_NCHITTEST: {
      TPoint p = PointFromLParam(LParam);
      TRect wr;
      GetWindowRect(Wnd, wr);
      if (!PtInRect(wr, p)) return HTNOWHERE;
      TPoint wp = Point(p.X - wr.Left, p.Y - wr.Top);
      if (PtInRect(ClientAreaOf(*r), wp)) return HTCLIENT;
      if (PtInRect(BarRect(*r, SB_VERT), wp)) return HTVSCROLL;
      if (PtInRect(BarRect(*r, SB_HORZ), wp)) return HTHSCROLL;
      return HTBORDER;
    }
    case WM_NCLBUTTONDOWN:
      if (WParam == static_cast<WPARAM>(HTVSCROLL)) BeginScrollTrack(Wnd, SB_VERT, PointFromLParam(LParam));
      else if (WParam == static_cast<WPARAM>(HTHSCROLL)) BeginScrollTrack(Wnd, SB_HORZ, PointFromLParam(LParam));
      return 0;
    case WM_NCLBUTTONDBLCLK:
      return DefWindowProc(Wnd, WM_NCLBUTTONDOWN, WParam, LParam);
    case WM_SETCURSOR: {
      if (r->Parent && SendMessage(r->Parent, WM_SETCURSOR, WParam, LParam)) return 1;
      if (LOWORD(static_cast<uintptr_t>(LParam)) == HTCLIENT && !r->Parent) {
        UISetDefaultCursor();
        return 1;
      }
      if (LOWORD(static_cast<uintptr_t>(LParam)) != HTCLIENT) UISetDefaultCursor();
      return 0;
    }
    case WM_MOUSEWHEEL:
      if (r->Parent) return SendMessage(r->Parent, Msg, WParam, LParam);
      return 0;
    case WM_SETTEXT:
      r->Text = LParam ? String(reinterpret_cast<const char*>(LParam)) : String();
      if (!r->Parent) UIBackend().WindowTitle(Wnd, r->Text);
      return 1;
    case WM_GETTEXTLENGTH:
      return static_cast<LRESULT>(r->Text.size());
    case WM_CLOSE:
      DestroyWindow(Wnd);
      return 0;
    case WM_SYSCOMMAND:
      if ((WParam & 0xFFF0) == SC_CLOSE) SendMessage(Wnd, WM_CLOSE, 0, 0);
      if ((WParam & 0xFFF0) == SC_SIZE && !r->Parent) BeginSizeTrack(Wnd, static_cast<int32_t>(WParam & 0xF));
      return 0;
    case WM_WINDOWPOSCHANGED: {
      auto* wp = reinterpret_cast<TWindowPos*>(LParam);
      if (wp && !(wp->flags & SWP_NOMOVE)) SendMessage(Wnd, WM_MOVE, 0, MAKELPARAM(r->Rect.Left + r->ClientOrigin.X, r->Rect.Top + r->ClientOrigin.Y));
      r = FindWnd(Wnd);
      if (r && wp && (!(wp->flags & SWP_NOSIZE) || (wp->flags & SWP_FRAMECHANGED)))
        SendMessage(Wnd, WM_SIZE, SizeTypeOf(*r), MAKELPARAM(r->ClientSize.cx, r->ClientSize.cy));
      return 0;
    }
    case WM_ACTIVATE:
      if (LOWORD(WParam) != WA_INACTIVE) {
        HWND f = GetFocus();
        if (!f || GetAncestorRoot(f) != Wnd) SetFocus(Wnd);
      }
      return 0;
    case WM_PAINT:
      UIDefaultPaint(Wnd);
      return 0;
    case WM_NCPAINT:
      UIDefaultNCPaint(Wnd);
      return 0;
    case WM_ERASEBKGND:
      return 0;
    case WM_MOUSEACTIVATE:
      if (r->Parent) {
        LRESULT p = SendMessage(r->Parent, WM_MOUSEACTIVATE, WParam, LParam);
        if (p) return p;
      }
      return MA_ACTIVATE;
    default:
      return 0;
  }
}

// ---------------------------------------------------------------------------
// Window words, tree and text

LONG_PTR GetWindowLongPtr(HWND Wnd, int32_t Index) {
  TWndRec* r = FindWnd(Wnd);
  if (!r) return 0;
  switch (Index) {
    case GWL_WNDPROC: return reinterpret_cast<LONG_PTR>(r->Proc);
    case GWL_HWNDPARENT: return reinterpret_cast<LONG_PTR>(r->Parent ? r->Parent : r->Owner);
    case GWL_ID: return r->Id;
    case GWL_STYLE: return static_cast<LONG_PTR>(r->Style);
    case GWL_EXSTYLE: return static_cast<LONG_PTR>(r->ExStyle);
    case GWL_USERDATA: return r->UserData;
    default: return 0;
  }
}

LONG_PTR SetWindowLongPtr(HWND Wnd, int32_t Index, LONG_PTR Value) {
  TWndRec* r = FindWnd(Wnd);
  if (!r) return 0;
  LONG_PTR old = GetWindowLongPtr(Wnd, Index);
  switch (Index) {
    case GWL_WNDPROC: r->Proc = Value ? reinterpret_cast<WNDPROC>(Value) : DefWindowProc; break;
    case GWL_HWNDPARENT:
      // A top-level window's owner; a window never owns itself.
      if (!r->Parent) r->Owner = reinterpret_cast<HWND>(Value) == Wnd ? nullptr : GetAncestorRoot(reinterpret_cast<HWND>(Value));
      break;
    case GWL_ID: r->Id = static_cast<int32_t>(Value); break;
    case GWL_STYLE: {
      // Shown, maximised and minimised are the window system's to say.
      constexpr DWORD kState = WS_VISIBLE | WS_MAXIMIZE | WS_MINIMIZE;
      r->Style = (static_cast<DWORD>(Value) & ~kState) | (r->Style & kState);
      break;
    }
    case GWL_EXSTYLE: r->ExStyle = static_cast<DWORD>(Value); break;
    case GWL_USERDATA: r->UserData = Value; break;
    default: break;
  }
  return old;
}

HWND GetParent(HWND Wnd) {
  TWndRec* r = FindWnd(Wnd);
  return r ? r->Parent : nullptr;
}

HWND SetParent(HWND Child, HWND NewParent) {
  TWndRec* r = FindWnd(Child);
  if (!r) return nullptr;
  TWndRec* np = FindWnd(NewParent);
  if (NewParent && !np) return nullptr;
  HWND old = r->Parent;
  if (old == NewParent) return old;
  bool vis = (r->Style & WS_VISIBLE) != 0;
  if (vis) ShowWindow(Child, SW_HIDE);
  auto& sib = SiblingList(*r);
  sib.erase(std::remove(sib.begin(), sib.end(), Child), sib.end());
  r->Parent = NewParent;
  if (np) np->Children.push_back(Child);
  else {
    WM().TopLevels.push_back(Child);
    WindowSurfaceResize(*r);
  }
  if (vis) ShowWindow(Child, SW_SHOWNA);
  return old;
}

bool IsChild(HWND Parent, HWND Wnd) {
  TWndRec* r = FindWnd(Wnd);
  while (r && r->Parent) {
    if (r->Parent == Parent) return true;
    r = FindWnd(r->Parent);
  }
  return false;
}

HWND GetAncestorRoot(HWND Wnd) {
  TWndRec* r = FindWnd(Wnd);
  while (r && r->Parent) r = FindWnd(r->Parent);
  return r ? r->Handle : nullptr;
}

HWND GetDlgItem(HWND Dialog, int32_t Id) {
  TWndRec* r = FindWnd(Dialog);
  if (!r) return nullptr;
  for (HWND c : r->Children) {
    TWndRec* cr = FindWnd(c);
    if (cr && cr->Id == Id) return c;
  }
  return nullptr;
}

std::vector<HWND> GetChildWindows(HWND Wnd) {
  TWndRec* r = FindWnd(Wnd);
  return r ? r->Children : std::vector<HWND>{};
}

String GetWindowText(HWND Wnd) {
  TWndRec* r = FindWnd(Wnd);
  return r ? r->Text : String();
}

int32_t GetWindowTextLength(HWND Wnd) { return static_cast<int32_t>(GetWindowText(Wnd).size()); }

bool SetWindowText(HWND Wnd, const String& Text) {
  if (!FindWnd(Wnd)) return false;
  SendMessage(Wnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(Text.c_str()));
  return true;
}

// ---------------------------------------------------------------------------
// Position, visibility, enabling

namespace {

void InvalidateTree(HWND h) {
  TWndRec* r = FindWnd(h);
  if (!r) return;
  r->NcInvalid = true;
  InvalidateRect(h, nullptr, true);
  for (HWND c : r->Children) InvalidateTree(c);
}

// Invalidates the part of the parent's client that a child covered (window coordinates of the parent's client).
void InvalidateParentArea(TWndRec& r, const TRect& rect) {
  if (r.Parent) {
    InvalidateRect(r.Parent, &rect, true);
    // Window-less siblings of the parent are painted by it; windowed siblings overlapping the area repaint too.
    TWndRec* p = FindWnd(r.Parent);
    if (!p) return;
    for (HWND s : p->Children) {
      TWndRec* sr = FindWnd(s);
      if (!sr || s == r.Handle) continue;
      TRect x;
      if (IntersectRect(x, sr->Rect, rect)) InvalidateTree(s);
    }
  }
}

}  // namespace

bool SetWindowPos(HWND Wnd, HWND InsertAfter, int32_t X, int32_t Y, int32_t Cx, int32_t Cy, UINT Flags) {
  TWndRec* r = FindWnd(Wnd);
  if (!r) return false;
  TWindowPos wp;
  wp.hwnd = Wnd;
  wp.hwndInsertAfter = InsertAfter;
  wp.x = (Flags & SWP_NOMOVE) ? r->Rect.Left : X;
  wp.y = (Flags & SWP_NOMOVE) ? r->Rect.Top : Y;
  wp.cx = (Flags & SWP_NOSIZE) ? r->Rect.Width() : std::max(0, Cx);
  wp.cy = (Flags & SWP_NOSIZE) ? r->Rect.Height() : std::max(0, Cy);
  wp.flags = Flags;
  SendMessage(Wnd, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&wp));
  r = FindWnd(Wnd);
  if (!r) return false;
  TRect oldRect = r->Rect;
  bool wasVisible = (r->Style & WS_VISIBLE) != 0;
  TRect newRect = Bounds(wp.x, wp.y, std::max(0, wp.cx), std::max(0, wp.cy));
  bool moved = newRect.Left != oldRect.Left || newRect.Top != oldRect.Top;
  bool sized = newRect.Width() != oldRect.Width() || newRect.Height() != oldRect.Height();
  r->Rect = newRect;
  if (Flags & SWP_SHOWWINDOW) r->Style |= WS_VISIBLE;
  if (Flags & SWP_HIDEWINDOW) r->Style &= ~WS_VISIBLE;
  bool nowVisible = (r->Style & WS_VISIBLE) != 0;
  if (!(Flags & SWP_NOZORDER)) {
    auto& sib = SiblingList(*r);
    sib.erase(std::remove(sib.begin(), sib.end(), Wnd), sib.end());
    if (InsertAfter == HWND_TOP) sib.push_back(Wnd);
    else if (InsertAfter == HWND_BOTTOM) sib.insert(sib.begin(), Wnd);
    else {
      auto it = std::find(sib.begin(), sib.end(), InsertAfter);
      sib.insert(it, Wnd);
    }
  }
  bool clientChanged = false;
  if (sized || (Flags & SWP_FRAMECHANGED)) clientChanged = RecalcClient(*r);
  r = FindWnd(Wnd);
  if (!r) return false;
  if (!r->Parent) {
    if (sized) WindowSurfaceResize(*r);
    if ((nowVisible && !wasVisible) || (Flags & SWP_FRAMECHANGED)) {
      TellSizeLimits(Wnd);
      r = FindWnd(Wnd);
      if (!r) return false;
    }
    if (nowVisible && !wasVisible) {
      UIBackend().WindowShown(Wnd, ShownScreenRect(*r), r->Style, r->ExStyle, r->Text, OwnerForShow(*r));
    } else if (!nowVisible && wasVisible) {
      UIBackend().WindowHidden(Wnd);
    } else if (moved || sized) {
      UIBackend().WindowMoved(Wnd, ShownScreenRect(*r));
    }
  }
  if (!(Flags & SWP_NOREDRAW)) {
    bool geometry = moved || sized || (Flags & SWP_FRAMECHANGED);
    if (wasVisible && (geometry || !nowVisible)) InvalidateParentArea(*r, oldRect);
    if (nowVisible && (geometry || !wasVisible)) {
      InvalidateParentArea(*r, r->Rect);
      InvalidateTree(Wnd);
    }
  }
  if (!nowVisible && wasVisible) {
    auto& m = WM();
    if (m.Focus && (m.Focus == Wnd || IsChild(Wnd, m.Focus))) {
      HWND f = m.Focus;
      m.Focus = nullptr;
      SendMessage(f, WM_KILLFOCUS, 0, 0);
    }
    if (m.Capture && (m.Capture == Wnd || IsChild(Wnd, m.Capture))) ReleaseCapture();
    if (m.Active == Wnd) {
      m.Active = nullptr;
      SendMessage(Wnd, WM_ACTIVATE, WA_INACTIVE, 0);
    }
  }
  if (moved || sized || clientChanged || (Flags & (SWP_SHOWWINDOW | SWP_HIDEWINDOW))) {
    if (!moved) wp.flags |= SWP_NOMOVE;
    if (!sized && !clientChanged) wp.flags |= SWP_NOSIZE;
    if (clientChanged) wp.flags |= SWP_FRAMECHANGED;
    if (FindWnd(Wnd) && (moved || sized || clientChanged)) SendMessage(Wnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&wp));
  }
  return true;
}

bool MoveWindow(HWND Wnd, int32_t X, int32_t Y, int32_t Width, int32_t Height, bool Repaint) {
  return SetWindowPos(Wnd, nullptr, X, Y, Width, Height, SWP_NOZORDER | SWP_NOACTIVATE | (Repaint ? 0 : SWP_NOREDRAW));
}

namespace {

// A top-level window with a frame is shown within the work area, frame and all: shrunk
// where it is larger (below the smallest size it allows where even that does not
// fit) and moved in where it would cross an edge. A window that fits stays where it
// was put (centred, say).
//
// Refit: the window manager told the real frame of a window fitted with the frame it
// was expected to have. The window gets what a fit with the real frame would have
// given it when shown: the size asked for, fitted to the room the real frame leaves,
// in the place asked for, or, where the user moved the window meanwhile, in the
// user's place, brought within the work area. The window manager's own reports of
// places it had the window at while it was framing it are no moves: where the fit put
// it, where the frame expected was to go (the window not framed yet), and where the
// real frame went there. (A size reported meanwhile is the window manager's doing
// too, such as a smallest size it still held from before the window was fitted: the
// size asked for counts.)
//
// HeldAt (a refit): a new window manager took the window over, and the window keeps
// the place it held at the change, its frame where the frame was (with no frame
// before, where the window was). That place is where the window is asked to be from
// then on, at the size asked for: the place it was first put at is no longer where an
// unmoved window goes back to, since each change of window manager would otherwise
// move the window's frame by the difference between the two frames' edges (a window
// given back to the screen keeps its frame's place, while one brought back to where
// it first asked to be keeps its client's place).
void FitInWorkArea(HWND Wnd, bool Refit = false, const TPoint* HeldAt = nullptr) {
  TWndRec* r = FindWnd(Wnd);
  if (!r || r->Parent || (r->Style & WS_CAPTION) != WS_CAPTION || (r->Style & (WS_MAXIMIZE | WS_MINIMIZE))) return;
  const TRect work = UIBackend().GetWorkArea();
  const TRect frame = UIBackend().FrameOf(Wnd, ShownScreenRect(*r), r->Style, r->ExStyle, r->Text);
  r = FindWnd(Wnd);
  if (!r) return;
  TRect from = r->Rect;
  Refit = Refit && !r->FitGiven.IsEmpty();
  if (Refit && HeldAt) {
    r->FitAsked = Bounds(HeldAt->X, HeldAt->Y, r->FitAsked.Width(), r->FitAsked.Height());
    from = r->FitAsked;
  } else if (Refit) {
    const TRect& given = r->FitGiven;
    const TPoint at{from.Left, from.Top};
    const TPoint unmoved[] = {{given.Left, given.Top},
                              {given.Left - r->FitFrame.Left, given.Top - r->FitFrame.Top},
                              {given.Left - r->FitFrame.Left + frame.Left, given.Top - r->FitFrame.Top + frame.Top}};
    const bool moved = std::find(std::begin(unmoved), std::end(unmoved), at) == std::end(unmoved);
    from = Bounds(moved ? at.X : r->FitAsked.Left, moved ? at.Y : r->FitAsked.Top, r->FitAsked.Width(),
                  r->FitAsked.Height());
  } else {
    r->FitAsked = from;
  }
  const TSize room{std::max(1, work.Width() - frame.Left - frame.Right),
                   std::max(1, work.Height() - frame.Top - frame.Bottom)};
  const bool roomChanged = !(room == r->Room);
  r->Room = room;
  const int32_t w = std::min(from.Width(), room.cx), h = std::min(from.Height(), room.cy);
  const int32_t left = work.Left + frame.Left, top = work.Top + frame.Top;
  const int32_t x = std::clamp(from.Left, left, std::max(left, work.Right - frame.Right - w));
  const int32_t y = std::clamp(from.Top, top, std::max(top, work.Bottom - frame.Bottom - h));
  if (!Refit || HeldAt) {
    r->FitGiven = Bounds(x, y, w, h);
    r->FitFrame = frame;
  }
  if (!Refit) r->RefitUntil = 0;
  // Shown already: the window manager learns the smallest size that fits now.
  if (Refit && roomChanged) {
    TellSizeLimits(Wnd);
    r = FindWnd(Wnd);
    if (!r) return;
  }
  if (x != r->Rect.Left || y != r->Rect.Top || w != r->Rect.Width() || h != r->Rect.Height())
    SetWindowPos(Wnd, nullptr, x, y, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
  else if (Refit)
    // The window system may have the window elsewhere: a window manager that took it
    // over puts its frame where it sees fit, and the program is not told that place.
    UIBackend().WindowMoved(Wnd, ShownScreenRect(*r));
}

// How long after a refit the window manager's reports are taken for echoes of what
// it did before it heard of the refit. A busy window manager (niced, on a loaded
// machine) answers late.
constexpr uint32_t kRefitSettleMs = 1500;

// A report of the window manager's about a window refitted a moment ago: fitted again.
void RefitWhileSettling(HWND Wnd) {
  TWndRec* r = FindWnd(Wnd);
  if (!r || !r->RefitUntil) return;
  if (static_cast<int32_t>(GetTickCount() - r->RefitUntil) >= 0) {
    r->RefitUntil = 0;
    return;
  }
  if (r->Style & WS_VISIBLE) FitInWorkArea(Wnd, true);
}

}  // namespace

bool ShowWindow(HWND Wnd, int32_t CmdShow) {
  TWndRec* r = FindWnd(Wnd);
  if (!r) return false;
  bool was = (r->Style & WS_VISIBLE) != 0;
  bool show = CmdShow != SW_HIDE;
  if (show != was) {
    SendMessage(Wnd, WM_SHOWWINDOW, show ? 1 : 0, 0);
    if (!FindWnd(Wnd)) return was;
    if (show) FitInWorkArea(Wnd);
    if (!FindWnd(Wnd)) return was;
    SetWindowPos(Wnd, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | (show ? SWP_SHOWWINDOW : SWP_HIDEWINDOW));
  }
  r = FindWnd(Wnd);
  if (r && show && !r->Parent && CmdShow != SW_SHOWNA && CmdShow != SW_SHOWNOACTIVATE) {
    auto& tl = WM().TopLevels;
    tl.erase(std::remove(tl.begin(), tl.end(), Wnd), tl.end());
    tl.push_back(Wnd);
    SetActiveWindow(Wnd);
  }
  return was;
}

bool IsWindowVisible(HWND Wnd) {
  TWndRec* r = FindWnd(Wnd);
  if (!r) return false;
  while (r) {
    if (!(r->Style & WS_VISIBLE)) return false;
    r = FindWnd(r->Parent);
  }
  return true;
}

bool EnableWindow(HWND Wnd, bool Enable) {
  TWndRec* r = FindWnd(Wnd);
  if (!r) return false;
  bool wasDisabled = (r->Style & WS_DISABLED) != 0;
  if (wasDisabled == !Enable) return wasDisabled;
  if (Enable) r->Style &= ~WS_DISABLED;
  else {
    r->Style |= WS_DISABLED;
    auto& m = WM();
    if (m.Focus && (m.Focus == Wnd || IsChild(Wnd, m.Focus))) SetFocus(nullptr);
    if (m.Capture == Wnd) ReleaseCapture();
  }
  SendMessage(Wnd, WM_ENABLE, Enable ? 1 : 0, 0);
  return wasDisabled;
}

bool IsWindowEnabled(HWND Wnd) {
  TWndRec* r = FindWnd(Wnd);
  return r && !(r->Style & WS_DISABLED);
}

bool GetWindowRect(HWND Wnd, TRect& R) {
  TWndRec* r = FindWnd(Wnd);
  if (!r) return false;
  TPoint o = r->Parent ? ClientOriginOnScreen(*FindWnd(r->Parent)) : Point(0, 0);
  R = r->Rect;
  OffsetRect(R, o.X, o.Y);
  return true;
}

bool GetClientRect(HWND Wnd, TRect& R) {
  TWndRec* r = FindWnd(Wnd);
  if (!r) return false;
  R = Rect(0, 0, r->ClientSize.cx, r->ClientSize.cy);
  return true;
}

TPoint GetClientOffset(HWND Wnd) {
  TWndRec* r = FindWnd(Wnd);
  return r ? r->ClientOrigin : Point(0, 0);
}

bool ScreenToClient(HWND Wnd, TPoint& P) {
  TWndRec* r = FindWnd(Wnd);
  if (!r) return false;
  TPoint o = ClientOriginOnScreen(*r);
  P.X -= o.X;
  P.Y -= o.Y;
  return true;
}

bool ClientToScreen(HWND Wnd, TPoint& P) {
  TWndRec* r = FindWnd(Wnd);
  if (!r) return false;
  TPoint o = ClientOriginOnScreen(*r);
  P.X += o.X;
  P.Y += o.Y;
  return true;
}

namespace {

HWND DeepestChildAt(HWND Wnd, TPoint ScreenPt) {
  TWndRec* r = FindWnd(Wnd);
  if (!r) return nullptr;
  TPoint cp = ScreenPt;
  ScreenToClient(Wnd, cp);
  if (!PtInRect(Rect(0, 0, r->ClientSize.cx, r->ClientSize.cy), cp)) return Wnd;
  for (auto it = r->Children.rbegin(); it != r->Children.rend(); ++it) {
    TWndRec* c = FindWnd(*it);
    if (c && (c->Style & WS_VISIBLE) && PtInRect(c->Rect, cp) &&
        InsideWindowShape(*c, Point(cp.X - c->Rect.Left, cp.Y - c->Rect.Top))) {
      if (SendMessage(*it, WM_NCHITTEST, 0, PointToLParam(ScreenPt)) == HTTRANSPARENT) continue;
      return DeepestChildAt(*it, ScreenPt);
    }
  }
  return Wnd;
}

}  // namespace

HWND WindowFromPoint(TPoint ScreenPt) {
  auto& m = WM();
  for (auto it = m.TopLevels.rbegin(); it != m.TopLevels.rend(); ++it) {
    TWndRec* r = FindWnd(*it);
    if (r && (r->Style & WS_VISIBLE) && PtInRect(r->Rect, ScreenPt) &&
        InsideWindowShape(*r, Point(ScreenPt.X - r->Rect.Left, ScreenPt.Y - r->Rect.Top)))
      return DeepestChildAt(*it, ScreenPt);
  }
  return nullptr;
}

HWND ChildWindowFromPoint(HWND Parent, TPoint ClientPt) {
  TWndRec* r = FindWnd(Parent);
  if (!r) return nullptr;
  if (!PtInRect(Rect(0, 0, r->ClientSize.cx, r->ClientSize.cy), ClientPt)) return nullptr;
  for (auto it = r->Children.rbegin(); it != r->Children.rend(); ++it) {
    TWndRec* c = FindWnd(*it);
    if (c && PtInRect(c->Rect, ClientPt)) return *it;
  }
  return Parent;
}

// ---------------------------------------------------------------------------
// Invalidation

bool InvalidateRect(HWND Wnd, const TRect* R, bool Erase) {
  if (!Wnd) {
    for (HWND t : WM().TopLevels) RedrawWindow(t, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_FRAME);
    return true;
  }
  TWndRec* r = FindWnd(Wnd);
  if (!r) return false;
  TRect c = Rect(0, 0, r->ClientSize.cx, r->ClientSize.cy);
  TRect a = c;
  if (R && !IntersectRect(a, *R, c)) return true;
  if (a.IsEmpty()) return true;
  if (r->HasInvalid) UnionRect(r->Invalid, r->Invalid, a);
  else r->Invalid = a;
  r->HasInvalid = true;
  if (Erase) r->Erase = true;
  return true;
}

bool ValidateRect(HWND Wnd, const TRect* R) {
  TWndRec* r = FindWnd(Wnd);
  if (!r) return false;
  if (!R) {
    r->HasInvalid = false;
    r->Erase = false;
    r->Invalid = TRect{};
    return true;
  }
  // A rectangular update area: validating a part that covers it clears it, otherwise it stays.
  TRect x;
  if (r->HasInvalid && IntersectRect(x, *R, r->Invalid) && x == r->Invalid) {
    r->HasInvalid = false;
    r->Erase = false;
  }
  return true;
}

bool RedrawWindow(HWND Wnd, const TRect* R, void*, UINT Flags) {
  TWndRec* r = FindWnd(Wnd);
  if (!r) return false;
  if (Flags & RDW_INVALIDATE) {
    InvalidateRect(Wnd, R, (Flags & RDW_ERASE) != 0);
    if (Flags & RDW_FRAME) r->NcInvalid = true;
  }
  if (Flags & RDW_VALIDATE) ValidateRect(Wnd, R);
  if (Flags & RDW_ALLCHILDREN) {
    std::vector<HWND> kids = r->Children;
    for (HWND c : kids) {
      TWndRec* cr = FindWnd(c);
      if (!cr) continue;
      if (R) {
        TRect cb = *R, x;
        if (!IntersectRect(x, cb, cr->Rect)) continue;
        OffsetRect(x, -cr->Rect.Left - cr->ClientOrigin.X, -cr->Rect.Top - cr->ClientOrigin.Y);
        RedrawWindow(c, &x, nullptr, Flags & ~RDW_UPDATENOW);
      } else {
        RedrawWindow(c, nullptr, nullptr, Flags & ~RDW_UPDATENOW);
      }
    }
  }
  if (Flags & (RDW_UPDATENOW | RDW_ERASENOW)) {
    UpdateWindow(Wnd);
    if (Flags & RDW_ALLCHILDREN) {
      std::function<void(HWND)> all = [&](HWND h) {
        TWndRec* x = FindWnd(h);
        if (!x) return;
        std::vector<HWND> kids = x->Children;
        for (HWND c : kids) {
          UpdateWindow(c);
          all(c);
        }
      };
      all(Wnd);
    }
  }
  return true;
}

bool UpdateWindow(HWND Wnd) {
  TWndRec* r = FindWnd(Wnd);
  if (!r) return false;
  if ((r->HasInvalid || r->NcInvalid) && IsWindowVisible(Wnd)) {
    SendMessage(Wnd, WM_PAINT, 0, 0);
    r = FindWnd(Wnd);
    if (r && r->HasInvalid) ValidateRect(Wnd, nullptr);  // a window that paints nothing stays valid
  }
  return true;
}

bool GetUpdateRect(HWND Wnd, TRect* R, bool) {
  TWndRec* r = FindWnd(Wnd);
  if (!r || !r->HasInvalid) {
    if (R) *R = TRect{};
    return false;
  }
  if (R) *R = r->Invalid;
  return true;
}

// ---------------------------------------------------------------------------
// Focus, activation, capture, cursor, keys

HWND SetFocus(HWND Wnd) {
  auto& m = WM();
  if (Wnd && !FindWnd(Wnd)) return nullptr;
  if (Wnd == m.Focus) return m.Focus;
  if (Wnd && (!IsWindowEnabled(Wnd))) return nullptr;
  HWND root = GetAncestorRoot(Wnd);
  if (Wnd && root != m.Active) {
    SetActiveWindow(root);
    if (m.Focus == Wnd) return m.Focus;
  }
  HWND old = m.Focus;
  if (old) {
    m.Focus = nullptr;
    SendMessage(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(Wnd), 0);
  }
  if (Wnd && FindWnd(Wnd)) {
    m.Focus = Wnd;
    SendMessage(Wnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
  }
  return old;
}

HWND GetFocus() { return WM().Focus; }
HWND GetActiveWindow() { return WM().Active; }

HWND SetActiveWindow(HWND Wnd) {
  auto& m = WM();
  HWND root = GetAncestorRoot(Wnd);
  HWND old = m.Active;
  if (root == old) return old;
  m.Active = root;
  if (old && FindWnd(old)) SendMessage(old, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(root));
  if (m.Focus && GetAncestorRoot(m.Focus) != root) {
    HWND f = m.Focus;
    m.Focus = nullptr;
    SendMessage(f, WM_KILLFOCUS, 0, 0);
  }
  if (root && FindWnd(root)) {
    UIBackend().ActivateWindow(root, false);
    SendMessage(root, WM_ACTIVATE, WA_ACTIVE, reinterpret_cast<LPARAM>(old));
  }
  return old;
}

HWND SetCapture(HWND Wnd) {
  auto& m = WM();
  HWND old = m.Capture;
  if (Wnd && !FindWnd(Wnd)) return old;
  m.Capture = Wnd;
  if (old && old != Wnd) SendMessage(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(Wnd));
  return old;
}

bool ReleaseCapture() {
  auto& m = WM();
  HWND old = m.Capture;
  m.Capture = nullptr;
  if (old) SendMessage(old, WM_CAPTURECHANGED, 0, 0);
  return true;
}

HWND GetCapture() { return WM().Capture; }

bool GetCursorPos(TPoint& P) {
  P = WM().Cursor;
  return true;
}

bool SetCursorPos(int32_t X, int32_t Y) {
  WM().Cursor = Point(X, Y);
  return true;
}

bool InsideWindowShape(const TWndRec& r, TPoint WindowPt) {
  return !r.Region || PtInRegion(r.Region, WindowPt.X, WindowPt.Y);
}

TRect ShownPart(const TWndRec& r) {
  const TRect all = Rect(0, 0, r.Rect.Width(), r.Rect.Height());
  if (!r.Region || r.Parent || (r.Style & WS_CAPTION) == WS_CAPTION) return all;
  TRect box, shown;
  GetRgnBox(r.Region, &box);
  return IntersectRect(shown, box, all) ? shown : all;
}

TRect ShownScreenRect(const TWndRec& r) {
  TRect part = ShownPart(r);
  OffsetRect(part, r.Rect.Left, r.Rect.Top);
  return part;
}

int32_t SetWindowRgn(HWND Wnd, TGdiRegion* Rgn, bool Redraw) {
  TWndRec* r = FindWnd(Wnd);
  if (!r) return 0;
  if (r->Region && r->Region != Rgn) DeleteObject(reinterpret_cast<HGDIOBJ>(r->Region));
  r->Region = Rgn;
  if (!r->Parent && (r->Style & WS_VISIBLE)) {
    UIBackend().WindowMoved(Wnd, ShownScreenRect(*r));
    UIMarkPresent(Wnd);
  }
  if (Redraw) RedrawWindow(Wnd, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_ERASE);
  if (r->Parent && Redraw) {
    TRect pr = r->Rect;
    InvalidateRect(r->Parent, &pr, true);
  }
  return 1;
}

int32_t GetWindowRgn(HWND Wnd, TGdiRegion* Rgn) {
  TWndRec* r = FindWnd(Wnd);
  if (!r || !r->Region || !Rgn) return 0;
  return CombineRgn(Rgn, r->Region, nullptr, RGN_COPY);
}

bool CursorInsideWindows() { return WM().CursorInside; }
bool GetCursorInside() { return WM().CursorInside; }

int16_t GetKeyState(int32_t VirtKey) {
  auto& m = WM();
  auto k = [&](int32_t v) { return m.Keys[v & 0xFF]; };
  uint8_t s = k(VirtKey);
  if (VirtKey == VK_SHIFT) s |= (k(VK_LSHIFT) | k(VK_RSHIFT)) & 0x80;
  if (VirtKey == VK_CONTROL) s |= (k(VK_LCONTROL) | k(VK_RCONTROL)) & 0x80;
  int16_t r = 0;
  if (s & 0x80) r = static_cast<int16_t>(0x8000 | r);
  if (s & 0x01) r |= 1;
  return r;
}

int16_t GetAsyncKeyState(int32_t VirtKey) { return static_cast<int16_t>(GetKeyState(VirtKey) & 0x8000); }

void SetKeyDown(uint16_t Key, bool Down) {
  auto& m = WM();
  uint8_t& s = m.Keys[Key & 0xFF];
  if (Down) {
    if (!(s & 0x80)) s ^= 0x01;
    s |= 0x80;
  } else {
    s &= static_cast<uint8_t>(~0x80);
  }
}

int32_t GetSystemMetrics(int32_t Index) {
  switch (Index) {
    case SM_CXSCREEN: case SM_CXFULLSCREEN: return UIBackend().GetScreenSize().cx;
    case SM_CYSCREEN: return UIBackend().GetScreenSize().cy;
    case SM_CYFULLSCREEN: return UIBackend().GetScreenSize().cy - 19;
    case SM_CXVSCROLL: case SM_CYHSCROLL: case SM_CYVSCROLL: case SM_CXHSCROLL:
    case SM_CYVTHUMB: case SM_CXHTHUMB: return 17;
    case SM_CYCAPTION: return 19;
    case SM_CXBORDER: case SM_CYBORDER: return 1;
    case SM_CXDLGFRAME: case SM_CYDLGFRAME: return 3;
    case SM_CXICON: case SM_CYICON: case SM_CXCURSOR: case SM_CYCURSOR: return 32;
    case SM_CYMENU: return 19;
    case SM_SWAPBUTTON: return 0;
    case SM_CXMIN: return 112;
    case SM_CYMIN: return 27;
    case SM_CXSIZE: case SM_CYSIZE: return 18;
    case SM_CXFRAME: case SM_CYFRAME: return 4;
    case SM_CXDOUBLECLK: case SM_CYDOUBLECLK: return 4;
    case SM_CXEDGE: case SM_CYEDGE: return 2;
    case SM_CXSMICON: case SM_CYSMICON: return 16;
    case SM_CYSMCAPTION: return 15;
    case SM_CXMENUCHECK: case SM_CYMENUCHECK: return 13;
    case SM_CMONITORS: return 1;
    case SM_REMOTESESSION: return 0;
    default: return 0;
  }
}

uint32_t GetDoubleClickTime() { return 500; }

bool MessageBeep(UINT) {
  ++WM().Beeps;
  return true;
}

uint32_t MessageBeepCount() { return WM().Beeps; }

// ---------------------------------------------------------------------------
// Timers

uintptr_t SetTimer(HWND Wnd, uintptr_t Id, UINT Elapse, TIMERPROC Proc) {
  NoteMainThread();
  auto& m = WM();
  if (Wnd && !FindWnd(Wnd)) return 0;
  Elapse = std::max<UINT>(Elapse, 10);
  if (!Wnd) Id = m.NextTimerId++;
  uint32_t now = UITickCount();
  for (auto& t : m.Timers)
    if (t.Wnd == Wnd && t.Id == Id) {
      t.Interval = Elapse;
      t.Due = now + Elapse;
      t.Proc = Proc;
      return Wnd ? 1 : Id;
    }
  m.Timers.push_back(TTimerRec{Wnd, Id, Elapse, now + Elapse, Proc});
  return Wnd ? (Id ? Id : 1) : Id;
}

bool KillTimer(HWND Wnd, uintptr_t Id) {
  auto& m = WM();
  auto it = std::find_if(m.Timers.begin(), m.Timers.end(), [&](const TTimerRec& t) { return t.Wnd == Wnd && t.Id == Id; });
  if (it == m.Timers.end()) return false;
  m.Timers.erase(it);
  return true;
}

bool NextTimerDue(uint32_t& Due) {
  auto& m = WM();
  if (m.Timers.empty()) return false;
  Due = m.Timers.front().Due;
  for (auto& t : m.Timers)
    if (TimeDiff(t.Due, Due) < 0) Due = t.Due;
  return true;
}

// ---------------------------------------------------------------------------
// Input translation

namespace {

void PushInput(HWND h, UINT msg, WPARAM w, LPARAM l) {
  TMsg m;
  m.hwnd = h;
  m.message = msg;
  m.wParam = w;
  m.lParam = l;
  m.time = UITickCount();
  m.pt = WM().Cursor;
  WM().Input.push_back(m);
}

bool AncestorsEnabled(HWND h) {
  TWndRec* r = FindWnd(h);
  while (r) {
    if (r->Style & WS_DISABLED) return false;
    r = FindWnd(r->Parent);
  }
  return true;
}

void TranslateMouse(const TRawInput& ev) {
  auto& m = WM();
  TWndRec* top = FindWnd(ev.Window);
  if (!top) return;
  if (ev.Kind == TRawInputKind::Leave) {
    m.CursorInside = false;
    PushInput(nullptr, WM_MOUSELEAVE, 0, 0);
    return;
  }
  const TRect shown = ShownScreenRect(*top);
  TPoint screen = Point(shown.Left + ev.Pos.X, shown.Top + ev.Pos.Y);
  m.Cursor = screen;
  m.CursorInside = true;
  static const uint16_t vk[3] = {VK_LBUTTON, VK_RBUTTON, VK_MBUTTON};
  int32_t button = std::clamp(ev.Button, 0, 2);
  if (ev.Kind == TRawInputKind::MouseDown) {
    SetKeyDown(vk[button], true);
    GAltAlone = false;  // Alt held through a click is no tap of Alt
  }
  if (ev.Kind == TRawInputKind::MouseUp) SetKeyDown(vk[button], false);

  if (m.Sizing.Wnd) {
    if (ev.Kind == TRawInputKind::MouseMove) MoveSizeTrack(screen);
    else if (ev.Kind == TRawInputKind::MouseUp && button == 0) EndSizeTrack();
    return;
  }
  if (m.Track.Wnd) {
    if (ev.Kind == TRawInputKind::MouseMove) MoveScrollTrack(screen);
    else if (ev.Kind == TRawInputKind::MouseUp && button == 0) EndScrollTrack();
    return;
  }

  if (ev.Kind == TRawInputKind::Wheel) {
    // A window with a scroll bar under the pointer scrolls, focused or not;
    // elsewhere the focus takes the wheel.
    HWND target = nullptr;
    for (HWND w = WindowFromPoint(screen); w && !target; w = GetParent(w))
      if (TWndRec* r = FindWnd(w); r && (r->Style & (WS_VSCROLL | WS_HSCROLL))) target = w;
    if (!target) target = m.Focus ? m.Focus : m.Active;
    if (!target) target = WindowFromPoint(screen);
    if (target && AncestorsEnabled(target))
      PushInput(target, WM_MOUSEWHEEL, MAKEWPARAM(static_cast<int32_t>(MouseKeyState()), ev.Delta), PointToLParam(screen));
    return;
  }

  HWND target = m.Capture;
  LRESULT hit = HTCLIENT;
  if (!target) {
    target = DeepestChildAt(ev.Window, screen);
    if (!target) return;
    hit = SendMessage(target, WM_NCHITTEST, 0, PointToLParam(screen));
    if (!FindWnd(target)) return;
  }
  if (!AncestorsEnabled(target)) {
    if (ev.Kind == TRawInputKind::MouseDown) {
      MessageBeep(0);
      // The window that blocks this one (the modal dialog, which is active) comes forward.
      if (m.Active && m.Active != GetAncestorRoot(target) && AncestorsEnabled(m.Active))
        UIBackend().ActivateWindow(m.Active, true);
    }
    return;
  }
  UINT base = ev.Kind == TRawInputKind::MouseMove ? WM_MOUSEMOVE
              : ev.Kind == TRawInputKind::MouseDown ? (button == 0 ? WM_LBUTTONDOWN : button == 1 ? WM_RBUTTONDOWN : WM_MBUTTONDOWN)
                                                     : (button == 0 ? WM_LBUTTONUP : button == 1 ? WM_RBUTTONUP : WM_MBUTTONUP);
  if (!m.Capture) SendMessage(target, WM_SETCURSOR, reinterpret_cast<WPARAM>(target), MAKELPARAM(static_cast<int32_t>(hit), static_cast<int32_t>(base)));
  if (!FindWnd(target)) return;
  if (ev.Kind == TRawInputKind::MouseDown) {
    HWND root = GetAncestorRoot(target);
    if (root != m.Active) {
      // The window may refuse the activation (drop-down lists and menus do) or eat the click.
      LRESULT ma = SendMessage(target, WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(root),
                               MAKELPARAM(static_cast<int32_t>(hit), static_cast<int32_t>(base)));
      if (!FindWnd(target)) return;
      if (ma == MA_ACTIVATE || ma == MA_ACTIVATEANDEAT || ma == 0) SetActiveWindow(root);
      if (ma == MA_ACTIVATEANDEAT || ma == MA_NOACTIVATEANDEAT) return;
    } else {
      // Already active here, yet the window system may have moved the keyboard elsewhere.
      UIBackend().ActivateWindow(root, false);
    }
    if (!FindWnd(target)) return;
    uint32_t now = UITickCount();
    TWndRec* tr = FindWnd(target);
    bool dbl = tr && (tr->ClassStyle & CS_DBLCLKS) && m.LastDownWnd == target && m.LastDownButton == button &&
               TimeDiff(now, m.LastDownTime) <= static_cast<int32_t>(GetDoubleClickTime()) &&
               std::abs(screen.X - m.LastDownPos.X) <= GetSystemMetrics(SM_CXDOUBLECLK) / 2 &&
               std::abs(screen.Y - m.LastDownPos.Y) <= GetSystemMetrics(SM_CYDOUBLECLK) / 2;
    if (dbl) {
      base += 2;  // the DBLCLK message follows DOWN and UP in numbering
      m.LastDownWnd = nullptr;
    } else {
      m.LastDownWnd = target;
      m.LastDownButton = button;
      m.LastDownTime = now;
      m.LastDownPos = screen;
    }
  }
  if (hit == HTCLIENT) {
    TPoint cp = screen;
    ScreenToClient(target, cp);
    PushInput(target, base, MouseKeyState(), PointToLParam(cp));
  } else {
    PushInput(target, base - WM_MOUSEMOVE + WM_NCMOUSEMOVE, static_cast<WPARAM>(hit), PointToLParam(screen));
  }
}

void TranslateKey(const TRawInput& ev) {
  auto& m = WM();
  bool down = ev.Kind == TRawInputKind::KeyDown;
  bool wasDown = GetKeyState(ev.Key) < 0;
  SetKeyDown(ev.Key, down);
  if (down && ev.Held) {
    // Pressed while another window had the keyboard: only its state follows (Alt
    // held so, from a window manager's Alt+F4 or Alt+Tab, is no tap of Alt here).
    GAltAlone = false;
    return;
  }
  HWND target = m.Focus ? m.Focus : m.Active;
  if (!target || !AncestorsEnabled(target)) return;
  // A character typed with AltGr is text, as with no Alt at all; any key pressed
  // while Alt is down (whoever takes the key) keeps Alt's release from the menu.
  bool alt = GetKeyState(VK_MENU) < 0 && !ev.AltGr;
  if (down && ev.Key != VK_MENU) GAltAlone = false;
  LPARAM data = 1;
  if (alt) data |= LPARAM{1} << 29;
  if (wasDown) data |= LPARAM{1} << 30;
  if (!down) data |= (LPARAM{1} << 30) | (LPARAM{1} << 31);
  if (down && !ev.Text.empty()) {
    m.LastKeyText = m.LastKeyText % 255 + 1;
    m.KeyTexts[m.LastKeyText] = ev.Text;
    data |= static_cast<LPARAM>(m.LastKeyText) << 16;
  }
  UINT msg;
  if (alt || ev.Key == VK_MENU || ev.Key == VK_F10) msg = down ? WM_SYSKEYDOWN : WM_SYSKEYUP;
  else msg = down ? WM_KEYDOWN : WM_KEYUP;
  PushInput(target, msg, ev.Key, data);
}

// Calls Each with every code point of the UTF-8 text S.
template <typename F>
void ForEachCodePoint(const String& s, F Each) {
  for (size_t i = 0; i < s.size();) {
    uint8_t c = static_cast<uint8_t>(s[i]);
    uint32_t cp = c;
    size_t n = 1;
    if (c >= 0xF0) { cp = c & 0x07; n = 4; }
    else if (c >= 0xE0) { cp = c & 0x0F; n = 3; }
    else if (c >= 0xC0) { cp = c & 0x1F; n = 2; }
    for (size_t k = 1; k < n && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<uint8_t>(s[i + k]) & 0x3F);
    i += n;
    Each(cp);
  }
}

// Text that came with no key (an input method's): characters for the focus at once.
void TranslateText(const TRawInput& ev) {
  auto& m = WM();
  HWND target = m.Focus ? m.Focus : m.Active;
  if (!target || !AncestorsEnabled(target)) return;
  ForEachCodePoint(ev.Text, [&](uint32_t cp) { PushInput(target, WM_CHAR, cp, 1); });
}

void TranslateRaw(const TRawInput& ev) {
  switch (ev.Kind) {
    case TRawInputKind::MouseMove:
    case TRawInputKind::MouseDown:
    case TRawInputKind::MouseUp:
    case TRawInputKind::Wheel:
    case TRawInputKind::Leave:
      TranslateMouse(ev);
      break;
    case TRawInputKind::KeyDown:
    case TRawInputKind::KeyUp:
      TranslateKey(ev);
      break;
    case TRawInputKind::Text:
      TranslateText(ev);
      break;
    case TRawInputKind::Close:
      if (!FindWnd(ev.Window)) break;
      if (IsWindowEnabled(ev.Window)) {
        PushInput(ev.Window, WM_SYSCOMMAND, SC_CLOSE, 0);
      } else if (HWND a = WM().Active; a && a != ev.Window && IsWindowEnabled(a)) {
        // A window blocked by a modal one is not closed from its frame; the one that
        // blocks it comes forward.
        UIBackend().ActivateWindow(a, true);
      }
      break;
    case TRawInputKind::Resize: {
      // The backend's window of a shaped window is its shown part, sized by us alone.
      if (TWndRec* r = FindWnd(ev.Window)) {
        const TRect part = ShownPart(*r);
        if (part.Width() != r->Rect.Width() || part.Height() != r->Rect.Height()) break;
      }
      // The native window's drawable area is the whole window rectangle: the size
      // is taken as it comes (the client and the menu bar follow from it), held
      // within the window's limits where no window manager did that.
      if (!FindWnd(ev.Window)) break;
      TSize s = ClampToLimits(ev.Window, ev.Size);
      if (FindWnd(ev.Window)) SetWindowPos(ev.Window, nullptr, 0, 0, s.cx, s.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
      // Held back: the native window goes back to the size kept, even when that is
      // the size the window had before.
      if (TWndRec* r = FindWnd(ev.Window); r && !(s == ev.Size)) UIBackend().WindowMoved(ev.Window, ShownScreenRect(*r));
      RefitWhileSettling(ev.Window);
      break;
    }
    case TRawInputKind::Move: {
      TWndRec* r = FindWnd(ev.Window);
      if (!r) break;
      const TRect part = ShownPart(*r);
      const TPoint to = Point(ev.ScreenPos.X - part.Left, ev.ScreenPos.Y - part.Top);
      // Put back where its frame was after its window manager ended: a refit made
      // under that window manager is over (held on, it would put the window back
      // inside the frame that went at each report of the move).
      if (ev.GivenBack) r->RefitUntil = 0;
      if (r->Rect.Left != to.X || r->Rect.Top != to.Y)
        SetWindowPos(ev.Window, nullptr, to.X, to.Y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      RefitWhileSettling(ev.Window);
      break;
    }
    case TRawInputKind::State: {
      // Kept in the window's style, so that every size message tells it, as WM_SIZE
      // does: a maximised window's resize is SIZE_MAXIMIZED.
      TWndRec* r = FindWnd(ev.Window);
      if (!r || r->Parent) break;
      const uint32_t style = (r->Style & ~uint32_t(WS_MAXIMIZE | WS_MINIMIZE)) |
                             (ev.SizeType == SIZE_MAXIMIZED   ? uint32_t(WS_MAXIMIZE)
                              : ev.SizeType == SIZE_MINIMIZED ? uint32_t(WS_MINIMIZE)
                                                              : 0u);
      if (style == r->Style) break;
      r->Style = style;
      SendMessage(ev.Window, WM_SIZE, SizeTypeOf(*r), MAKELPARAM(r->ClientSize.cx, r->ClientSize.cy));
      break;
    }
    case TRawInputKind::Expose:
      if (FindWnd(ev.Window)) UIMarkPresent(ev.Window);
      break;
    case TRawInputKind::Lost:
      // A window still shown is needed now: the backend makes it afresh, with its
      // size limits and its pixels.
      if (TWndRec* r = FindWnd(ev.Window); r && !r->Parent && (r->Style & WS_VISIBLE)) {
        TellSizeLimits(ev.Window);
        r = FindWnd(ev.Window);
        if (!r) break;
        UIBackend().WindowShown(ev.Window, ShownScreenRect(*r), r->Style, r->ExStyle, r->Text, OwnerForShow(*r));
        UIMarkPresent(ev.Window);
        // The new window comes up on top of all: the windows it owns (a modal dialog
        // that runs), and theirs in turn (a dialog over that dialog), belong to it
        // again and go back above it in the order they stood; the active one goes
        // back above it too.
        const auto ownedByLost = [&](HWND t) {
          TWndRec* o = FindWnd(t);
          for (int32_t depth = 0; o && depth < 64; ++depth) {
            const HWND up = OwnerForShow(*o);
            if (!up || up == ev.Window) return up != nullptr;
            o = FindWnd(up);
          }
          return false;
        };
        for (HWND t : TopLevelWindowList())
          if (TWndRec* o = FindWnd(t); o && t != ev.Window && (o->Style & WS_VISIBLE) && ownedByLost(t))
            UIBackend().WindowOwner(t, OwnerForShow(*o));
        if (HWND a = WM().Active; a && a != ev.Window && IsWindowVisible(a)) UIBackend().ActivateWindow(a, true);
      }
      break;
    case TRawInputKind::DisplayLost:
      PushInput(nullptr, WM_ENDSESSION, 1, 0);
      break;
    case TRawInputKind::Elsewhere:
      GAltAlone = false;  // Alt held through it is no tap of Alt
      break;
    case TRawInputKind::FrameKnown:
      if (TWndRec* r = FindWnd(ev.Window); !r || r->Parent || !(r->Style & WS_VISIBLE)) {
        break;
      } else if (r->FitGiven.IsEmpty()) {
        FitInWorkArea(ev.Window);
      } else {
        // The window manager's reports that follow may still tell the places and
        // sizes it had the window at before it heard of the refit: for a while each
        // report is followed by the refit again, which holds the window where the
        // refit puts it, or, moved by the user, within the work area.
        r->RefitUntil = std::max<uint32_t>(1, GetTickCount() + kRefitSettleMs);
        FitInWorkArea(ev.Window, true, ev.Rehomed ? &ev.ScreenPos : nullptr);
      }
      break;
    case TRawInputKind::Focus:
      // A window blocked by a modal one cannot have the keyboard: it goes on to the
      // window that blocks it. (A window manager hands the keyboard on by its own
      // order of windows when one closes, after the program gave it to the closed
      // window's owner: with a dialog over a dialog, that can be the blocked window
      // beneath both.)
      if (HWND a = WM().Active; a && a != ev.Window && FindWnd(ev.Window) && !IsWindowEnabled(ev.Window) &&
                                IsWindowVisible(a) && IsWindowEnabled(a))
        UIBackend().ActivateWindow(a, false);
      break;
  }
}

// The first window (parents before children, top-level windows front to back) that needs painting.
HWND FindPaintWindow(HWND h) {
  TWndRec* r = FindWnd(h);
  if (!r || !(r->Style & WS_VISIBLE)) return nullptr;
  if (r->HasInvalid || r->NcInvalid) return h;
  for (HWND c : r->Children) {
    HWND f = FindPaintWindow(c);
    if (f) return f;
  }
  return nullptr;
}

bool TakeTimer(TMsg& out, bool remove) {
  auto& m = WM();
  uint32_t now = UITickCount();
  TTimerRec* best = nullptr;
  for (auto& t : m.Timers)
    if (TimeDiff(now, t.Due) >= 0 && (!best || TimeDiff(t.Due, best->Due) < 0)) best = &t;
  if (!best) return false;
  out = TMsg{};
  out.hwnd = best->Wnd;
  out.message = WM_TIMER;
  out.wParam = best->Id;
  out.lParam = reinterpret_cast<LPARAM>(best->Proc);
  out.time = now;
  out.pt = m.Cursor;
  if (remove) best->Due = now + best->Interval;
  return true;
}

bool Matches(const TMsg& msg, HWND Filter, UINT Min, UINT Max) {
  if (Filter && msg.hwnd != Filter && !IsChild(Filter, msg.hwnd)) return false;
  if (Min == 0 && Max == 0) return true;
  return msg.message >= Min && msg.message <= Max;
}

}  // namespace

bool PeekMessage(TMsg& Msg, HWND Filter, UINT MinMsg, UINT MaxMsg, UINT RemoveMsg) {
  NoteMainThread();
  auto& m = WM();
  bool remove = (RemoveMsg & PM_REMOVE) != 0;
  // Messages sent or posted by other threads, in their order; those for gone windows are dropped.
  for (;;) {
    TQueued q;
    {
      std::lock_guard<std::mutex> lock(m.SharedMutex);
      auto it = std::find_if(m.Posted.begin(), m.Posted.end(), [&](const TQueued& x) { return Matches(x.Msg, Filter, MinMsg, MaxMsg); });
      if (it == m.Posted.end()) break;
      if (it->Msg.hwnd && !m.Live.count(it->Msg.hwnd)) {
        if (it->Reply) it->Reply->set_value(0);
        m.Posted.erase(it);
        continue;
      }
      q = *it;
      if (q.Reply) {
        m.Posted.erase(it);
      } else {
        if (remove) m.Posted.erase(it);
        Msg = q.Msg;
        Msg.time = UITickCount();
        Msg.pt = m.Cursor;
        return true;
      }
    }
    // A message sent from another thread runs now, and its result goes back.
    q.Reply->set_value(SendMessage(q.Msg.hwnd, q.Msg.message, q.Msg.wParam, q.Msg.lParam));
  }
  {
    std::lock_guard<std::mutex> lock(m.SharedMutex);
    if (m.QuitPosted) {
      Msg = TMsg{};
      Msg.message = WM_QUIT;
      Msg.wParam = static_cast<WPARAM>(m.QuitCode);
      if (remove) m.QuitPosted = false;
      return true;
    }
  }
  // Input: raw events are translated one at a time, when needed, so that their
  // targets reflect the capture and focus of the moment. While input is held it
  // stays where it is, untranslated in the window system's queue.
  for (; m.InputHolds == 0;) {
    auto it = std::find_if(m.Input.begin(), m.Input.end(), [&](const TMsg& x) { return Matches(x, Filter, MinMsg, MaxMsg); });
    if (it != m.Input.end()) {
      Msg = *it;
      if (remove) m.Input.erase(it);
      return true;
    }
    TRawInput ev;
    if (!UIBackend().PollInput(ev)) break;
    TranslateRaw(ev);
  }
  if (Matches(TMsg{nullptr, WM_PAINT, 0, 0, 0, {}}, nullptr, MinMsg, MaxMsg)) {
    for (HWND t : std::vector<HWND>(m.TopLevels.rbegin(), m.TopLevels.rend())) {
      HWND p = FindPaintWindow(t);
      if (p && (!Filter || p == Filter || IsChild(Filter, p))) {
        Msg = TMsg{};
        Msg.hwnd = p;
        Msg.message = WM_PAINT;
        Msg.time = UITickCount();
        return true;
      }
    }
  }
  if (Matches(TMsg{Filter, WM_TIMER, 0, 0, 0, {}}, Filter, MinMsg, MaxMsg) && TakeTimer(Msg, remove)) {
    if (!Filter || Msg.hwnd == Filter || IsChild(Filter, Msg.hwnd)) return true;
  }
  UIPresentDirty();
  return false;
}

TInputHold::TInputHold() { ++WM().InputHolds; }
TInputHold::~TInputHold() { --WM().InputHolds; }

bool GetMessage(TMsg& Msg, HWND Filter, UINT MinMsg, UINT MaxMsg) {
  while (!PeekMessage(Msg, Filter, MinMsg, MaxMsg, PM_REMOVE)) WaitMessage();
  return Msg.message != WM_QUIT;
}

void WaitMessage() {
  NoteMainThread();
  TMsg m;
  if (PeekMessage(m, nullptr, 0, 0, PM_NOREMOVE)) return;
  int32_t timeout = -1;
  uint32_t due;
  if (NextTimerDue(due)) timeout = std::max(0, TimeDiff(due, UITickCount()));
  UIBackend().WaitInput(timeout);
}

bool TranslateMessage(const TMsg& Msg) {
  if (Msg.message != WM_KEYDOWN && Msg.message != WM_SYSKEYDOWN) return false;
  auto& m = WM();
  uint32_t vk = static_cast<uint32_t>(Msg.wParam);
  bool ctrl = GetKeyState(VK_CONTROL) < 0;
  bool alt = Msg.message == WM_SYSKEYDOWN && (Msg.lParam & (LPARAM{1} << 29));
  // The text the window system typed with this press, taken once. With Alt held a
  // key is the menu's (a system character below), never text.
  const uint32_t slot = static_cast<uint32_t>(Msg.lParam >> 16) & 0xFF;
  String typed;
  if (slot) typed.swap(m.KeyTexts[slot]);
  std::vector<TMsg> chars;
  auto add = [&](UINT message, uint32_t ch) {
    TMsg c = Msg;
    c.message = message;
    c.wParam = ch;
    chars.push_back(c);
  };
  // Keys whose characters the text input of the window system does not deliver.
  if (vk == VK_RETURN) add(WM_CHAR, 13);
  else if (vk == VK_ESCAPE) add(WM_CHAR, 27);
  else if (vk == VK_TAB) add(WM_CHAR, 9);
  else if (vk == VK_BACK) add(WM_CHAR, 8);
  else if ((ctrl || alt) && vk >= 'A' && vk <= 'Z') add(alt ? WM_SYSCHAR : WM_CHAR, ctrl && !alt ? vk - 'A' + 1 : vk - 'A' + 'a');
  else if (alt && vk >= '0' && vk <= '9') add(WM_SYSCHAR, vk);
  else if (!alt) ForEachCodePoint(typed, [&](uint32_t cp) { add(WM_CHAR, cp); });
  if (chars.empty()) return false;
  // The characters come next, before any later input.
  m.Input.insert(m.Input.begin(), chars.begin(), chars.end());
  return true;
}

LRESULT DispatchMessage(const TMsg& Msg) {
  if (Msg.message == WM_TIMER && Msg.lParam) {
    reinterpret_cast<TIMERPROC>(Msg.lParam)(Msg.hwnd, WM_TIMER, Msg.wParam, Msg.time);
    return 0;
  }
  if (!Msg.hwnd) return 0;
  if (Msg.message == WM_PAINT) {
    TWndRec* r = FindWnd(Msg.hwnd);
    if (!r) return 0;
    LRESULT res = SendMessage(Msg.hwnd, WM_PAINT, 0, 0);
    r = FindWnd(Msg.hwnd);
    if (r && (r->HasInvalid || r->NcInvalid)) {  // never paint the same window for ever
      r->HasInvalid = false;
      r->NcInvalid = false;
      r->Erase = false;
    }
    return res;
  }
  return SendMessage(Msg.hwnd, Msg.message, Msg.wParam, Msg.lParam);
}

// ---------------------------------------------------------------------------
// Hidden utility windows

namespace {

LRESULT AllocatedProc(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam) {
  auto& m = WM();
  auto it = m.Allocated.find(Wnd);
  if (it == m.Allocated.end() || !it->second) return DefWindowProc(Wnd, Msg, WParam, LParam);
  TMessage msg{Msg, WParam, LParam, 0};
  auto handler = it->second;  // the handler may deallocate its own window
  handler(msg);
  return msg.Result;
}

}  // namespace

HWND AllocateHWnd(std::function<void(TMessage&)> Handler) {
  HWND h = CreateWindowEx(WS_EX_TOOLWINDOW, "", WS_POPUP, 0, 0, 0, 0, nullptr, 0, DefWindowProc, 0);
  if (!h) return nullptr;
  WM().Allocated[h] = std::move(Handler);
  SetWindowLongPtr(h, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(&AllocatedProc));
  return h;
}

void DeallocateHWnd(HWND Wnd) {
  if (!FindWnd(Wnd)) return;
  WM().Allocated.erase(Wnd);
  DestroyWindow(Wnd);
}

// ---------------------------------------------------------------------------
// Flat scroll bars and registered messages

bool InitializeFlatSB(HWND Wnd) { return FindWnd(Wnd) != nullptr; }
bool UninitializeFlatSB(HWND Wnd) { return FindWnd(Wnd) != nullptr; }
int32_t FlatSB_SetScrollInfo(HWND Wnd, int32_t Bar, const TScrollInfo& Info, bool Redraw) {
  return SetScrollInfo(Wnd, Bar, Info, Redraw);
}
bool FlatSB_GetScrollInfo(HWND Wnd, int32_t Bar, TScrollInfo& Info) { return GetScrollInfo(Wnd, Bar, Info); }
int32_t FlatSB_SetScrollPos(HWND Wnd, int32_t Bar, int32_t Pos, bool Redraw) { return SetScrollPos(Wnd, Bar, Pos, Redraw); }
int32_t FlatSB_GetScrollPos(HWND Wnd, int32_t Bar) { return GetScrollPos(Wnd, Bar); }
bool FlatSB_SetScrollRange(HWND Wnd, int32_t Bar, int32_t Min, int32_t Max, bool Redraw) {
  return SetScrollRange(Wnd, Bar, Min, Max, Redraw);
}
bool FlatSB_ShowScrollBar(HWND Wnd, int32_t Bar, bool Show) { return ShowScrollBar(Wnd, Bar, Show); }
bool FlatSB_EnableScrollBar(HWND Wnd, int32_t Bar, UINT Arrows) { return EnableScrollBar(Wnd, Bar, Arrows); }
