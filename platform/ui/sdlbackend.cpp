// The SDL2 backend: one native window per shown top-level window, input turned into
// raw events for the window manager, clipboard text, and cursors from our images.
#include <SDL.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <vector>

#include "displaywatch.h"
#include "sdlx11.h"
#include "uibackend.h"

namespace {

uint16_t VirtualKeyOf(SDL_Keycode k) {
  if (k >= SDLK_a && k <= SDLK_z) return static_cast<uint16_t>('A' + (k - SDLK_a));
  if (k >= SDLK_0 && k <= SDLK_9) return static_cast<uint16_t>('0' + (k - SDLK_0));
  if (k >= SDLK_F1 && k <= SDLK_F12) return static_cast<uint16_t>(VK_F1 + (k - SDLK_F1));
  switch (k) {
    case SDLK_RETURN: case SDLK_KP_ENTER: return VK_RETURN;
    case SDLK_ESCAPE: return VK_ESCAPE;
    case SDLK_BACKSPACE: return VK_BACK;
    case SDLK_TAB: return VK_TAB;
    case SDLK_SPACE: return VK_SPACE;
    case SDLK_PAGEUP: return VK_PRIOR;
    case SDLK_PAGEDOWN: return VK_NEXT;
    case SDLK_END: return VK_END;
    case SDLK_HOME: return VK_HOME;
    case SDLK_LEFT: return VK_LEFT;
    case SDLK_UP: return VK_UP;
    case SDLK_RIGHT: return VK_RIGHT;
    case SDLK_DOWN: return VK_DOWN;
    case SDLK_INSERT: return VK_INSERT;
    case SDLK_DELETE: return VK_DELETE;
    case SDLK_LSHIFT: return VK_LSHIFT;
    case SDLK_RSHIFT: return VK_RSHIFT;
    case SDLK_LCTRL: return VK_LCONTROL;
    case SDLK_RCTRL: return VK_RCONTROL;
    case SDLK_LALT: case SDLK_RALT: return VK_MENU;
    case SDLK_KP_PLUS: return VK_ADD;
    case SDLK_KP_MINUS: return VK_SUBTRACT;
    case SDLK_PAUSE: return VK_PAUSE;
    case SDLK_CAPSLOCK: return VK_CAPITAL;
    default: return 0;
  }
}

// Whether Text is the character of the key K itself (either case of a letter).
bool TypesItsOwnCharacter(SDL_Keycode K, const String& Text) {
  const uint32_t c = static_cast<uint8_t>(Text[0]);
  if (c >= 0x80 || Text.size() != 1) return false;
  if (static_cast<SDL_Keycode>(c) == K) return true;
  return K >= SDLK_a && K <= SDLK_z && static_cast<SDL_Keycode>(c) == K - SDLK_a + 'A';
}

SDL_SystemCursor SystemCursorOf(int32_t Id) {
  switch (Id) {
    case 32513: return SDL_SYSTEM_CURSOR_IBEAM;
    case 32514: return SDL_SYSTEM_CURSOR_WAIT;
    case 32515: return SDL_SYSTEM_CURSOR_CROSSHAIR;
    case 32642: return SDL_SYSTEM_CURSOR_SIZENWSE;
    case 32643: return SDL_SYSTEM_CURSOR_SIZENESW;
    case 32644: return SDL_SYSTEM_CURSOR_SIZEWE;
    case 32645: return SDL_SYSTEM_CURSOR_SIZENS;
    case 32646: return SDL_SYSTEM_CURSOR_SIZEALL;
    case 32648: return SDL_SYSTEM_CURSOR_NO;
    case 32649: return SDL_SYSTEM_CURSOR_HAND;
    case 32650: return SDL_SYSTEM_CURSOR_WAITARROW;
    default: return SDL_SYSTEM_CURSOR_ARROW;
  }
}

class TSDLBackend : public TUIBackend {
 public:
  TSDLBackend() {
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // Window surfaces in plain memory shown by the video driver. Backed by a GPU
    // renderer instead, SDL destroys and remakes each native window on its first
    // paint: the window manager's hints set before are lost with the old window,
    // without a window manager the new one takes the keyboard, and a wake-up SDL
    // sends to the old one meets a window that is gone.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0)
      throw EUIBackendError(String("No display is available (") + SDL_GetError() +
                            "). Start the program under X or Wayland, or set TARNWICK_BACKEND=headless.");
    // Without a display SDL falls back to drivers that show nothing; only take them when asked for.
    const char* driver = SDL_GetCurrentVideoDriver();
    const char* asked = SDL_getenv("SDL_VIDEODRIVER");
    if (driver && (SDL_strcmp(driver, "offscreen") == 0 || SDL_strcmp(driver, "dummy") == 0) && !(asked && *asked)) {
      SDL_Quit();
      throw EUIBackendError("No display is available (DISPLAY and WAYLAND_DISPLAY lead nowhere). "
                            "Start the program under X or Wayland, or set TARNWICK_BACKEND=headless.");
    }
    FX11 = driver && SDL_strcmp(driver, "x11") == 0;
    if (FX11) X11InstallErrorHandler();
    // The X events themselves come along too: a window that another program
    // destroys is known by its DestroyNotify only.
    if (FX11) SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    FWakeEvent = SDL_RegisterEvents(1);
    FWakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    SDL_StartTextInput();
  }
  ~TSDLBackend() override {
    FDisplayWatch.Stop();
    for (auto& [h, w] : FWindows) DestroyNative(w.Native);
    if (FCursor) SDL_FreeCursor(FCursor);
    if (FIcon) SDL_FreeSurface(FIcon);
    SDL_Quit();
    if (FWakeFd >= 0) close(FWakeFd);
  }
  bool IsHeadless() const override { return false; }
  TSize GetScreenSize() override {
    SDL_DisplayMode mode;
    if (SDL_GetDesktopDisplayMode(0, &mode) == 0) return TSize{mode.w, mode.h};
    return TSize{1024, 768};
  }
  TRect GetWorkArea() override {
    // SDL reads the window manager's _NET_WORKAREA, and gives the whole screen where
    // none is announced.
    SDL_Rect r;
    if (!Lost() && SDL_GetDisplayUsableBounds(0, &r) == 0 && r.w > 0 && r.h > 0) return Bounds(r.x, r.y, r.w, r.h);
    const TSize s = GetScreenSize();
    return Rect(0, 0, s.cx, s.cy);
  }
  TRect FrameOf(HWND Top, const TRect& R, DWORD Style, DWORD ExStyle, const String& Title) override {
    if (Lost()) return TRect{};
    TNative& n = Made(Top, R, Style, ExStyle, Title);
    return n.Managed ? FrameFor(n) : TRect{};
  }
  uint32_t Now() override { return GetTickCount(); }

  void WindowShown(HWND Top, const TRect& R, DWORD Style, DWORD ExStyle, const String& Title, HWND Owner) override {
    if (Lost()) return;
    TNative* n = &Made(Top, R, Style, ExStyle, Title);
    // Transient for its owner: the window manager keeps it above the owner and
    // treats the two as one application window.
    if (TNative* o = Find(Owner); o && o != n) SDL_SetWindowModalFor(n->Native, o->Native);
    const TPoint at = FramedPlace(*n, R);
    SDL_SetWindowPosition(n->Native, at.X, at.Y);
    SDL_SetWindowSize(n->Native, std::max(1, R.Width()), std::max(1, R.Height()));
    n->Known = R;
    n->Shown = true;
    if (FX11) {
      // Mapped past SDL, whose show waits for the X server to report the window
      // mapped, with no limit: under a window manager that is the manager's decision
      // (late when it is busy or still starting, never when it is broken), and the
      // program's loop runs on meanwhile, so that it still paints, hears the end of
      // the session and can end. SDL learns of the map from the X server's report, as
      // it does of a drop-down's.
      X11MapWindow(n->Native);
      n->MapAsked = true;
      n->GeometryDue = false;
      AskMapAgainLater(*n, true);
    } else {
      SDL_ShowWindow(n->Native);
    }
  }
  void WindowHidden(HWND Top) override {
    TNative* n = Find(Top);
    if (FActivateOnMap == Top) FActivateOnMap = nullptr;
    if (FActiveTop == Top) FActiveTop = nullptr;
    if (!n || Lost() || (n->Managed && ForgetIfGone(Top))) return;
    const bool mapAsked = n->MapAsked;
    n->Shown = n->MapAsked = n->Rehoming = n->Unframing = n->GeometryDue = n->PlaceDue = false;
    n->FrameKept = n->InFrameSeen = n->GivenBack = false;
    // A window SDL has not seen mapped is hidden past SDL (SDL's hide would do
    // nothing): withdrawn, so that a window manager that has yet to map it drops it.
    if (FX11 && (!n->Managed || !(SDL_GetWindowFlags(n->Native) & SDL_WINDOW_SHOWN)))
      X11UnmapWindow(n->Native, n->Managed && mapAsked);
    else
      SDL_HideWindow(n->Native);
  }
  void WindowMoved(HWND Top, const TRect& R) override {
    TNative* n = Find(Top);
    if (!n || Lost()) return;
    // A window the window manager is taking into its frame is moved once it is
    // framed: SDL, asked now, waits for the move and may take the place inside the
    // new frame for the window's place on the screen.
    if (Framing(*n)) {
      n->Known = R;
      n->GeometryDue = true;
      return;
    }
    // Only what changed against what the window system last heard or told: a
    // position it did not report (SDL keeps some moves to itself) is not forced back.
    PutAt(*n, R, n->Known.Left, n->Known.Top, n->Known.Width(), n->Known.Height());
    n->Known = R;
  }
  void WindowTitle(HWND Top, const String& Title) override {
    if (TNative* n = Find(Top); n && !Lost()) SDL_SetWindowTitle(n->Native, Title.c_str());
  }
  void WindowSizeLimits(HWND Top, TSize Min, TSize Max) override {
    // Kept for a window not made yet: it gets them before it is first shown.
    FLimits[Top] = {Min, Max};
    if (TNative* n = Find(Top); n && !Lost()) ApplyLimits(Top, *n);
  }
  void ActivateWindow(HWND Top, bool Raise) override {
    TNative* n = Find(Top);
    // Drop-downs and hints are never managed and never take the keyboard.
    if (!n || !n->Managed || Lost()) return;
    FActiveTop = Top;
    const bool shown = SDL_GetWindowFlags(n->Native) & SDL_WINDOW_SHOWN;
    if (!shown || (FX11 && !X11WindowViewable(n->Native))) {
      // Not shown yet: activated once it is, unless another window is activated
      // before. The X server gives the keyboard only to a window it shows, which
      // under a window manager means its frame mapped too: some map the frame only
      // after the window (SDL hears of the window's map, not of the frame's).
      if (n->MapAsked || shown) {
        FActivateOnMap = Top;
        FRaiseOnMap = Raise;
      }
      return;
    }
    FActivateOnMap = nullptr;
    if (Raise) SDL_RaiseWindow(n->Native);
    // Without a window manager nobody else gives a window the keyboard.
    if (SDL_GetKeyboardFocus() != n->Native || (FX11 && !X11HasInputFocus(n->Native)))
      SDL_SetWindowInputFocus(n->Native);
  }
  void WindowDestroyed(HWND Top) override {
    FLimits.erase(Top);
    if (FActivateOnMap == Top) FActivateOnMap = nullptr;
    if (FActiveTop == Top) FActiveTop = nullptr;
    auto it = FWindows.find(Top);
    if (it == FWindows.end()) return;
    SDL_Window* w = it->second.Native;
    FWindows.erase(it);
    // Events still queued for it are dropped when they are read: they name a window
    // this backend no longer knows.
    DestroyNative(w);
  }
  void WindowOwner(HWND Top, HWND Owner) override {
    TNative* n = Find(Top);
    TNative* o = Find(Owner);
    if (!n || !o || n == o || Lost()) return;
    SDL_SetWindowModalFor(n->Native, o->Native);
    // Restacked as well: a window manager keeps a window above the one it is
    // transient for only from its next restacking on, and without one nothing does.
    if (FX11) X11RaiseWindow(n->Native);
    else SDL_RaiseWindow(n->Native);
  }
  void Present(HWND Top, const uint8_t* Pixels, int32_t Width, int32_t Height, int32_t Stride) override {
    TNative* n = Find(Top);
    if (!n || Lost()) return;
    SDL_Surface* s = SDL_GetWindowSurface(n->Native);
    if (!s) return;
    int cw = std::min(Width, s->w), ch = std::min(Height, s->h);
    if (cw > 0 && ch > 0)
      SDL_ConvertPixels(cw, ch, SDL_PIXELFORMAT_ARGB8888, Pixels, Stride, s->format->format, s->pixels, s->pitch);
    SDL_UpdateWindowSurface(n->Native);
    if (FBusy) HoldShown(*n);
  }
  void SetBusy(bool Busy) override {
    FBusy = Busy;
    for (auto& [h, n] : FWindows) {
      if (Lost()) break;
      if (Busy) HoldShown(n);
      else if (FX11) X11SetBackground(n.Native, nullptr, 0, 0, 0);
    }
    if (Busy && FX11) FDisplayWatch.Start(FConnectionFd);
    else if (!Busy) FDisplayWatch.Stop();
  }
  bool PollInput(TRawInput& Ev) override {
    SDL_Event e;
    if (Lost()) {
      if (FDisplayLostTold) {
        while (TakeEvent(e))
          if (Convert(e, Ev)) return true;
        return false;
      }
      FDisplayLostTold = true;
      Ev = TRawInput{};
      Ev.Kind = TRawInputKind::DisplayLost;
      return true;
    }
    if (FX11) AskMapsAgain();
    Rehomed();
    Refocus();
    if (FramingEnded(Ev)) return true;
    if (RefitDue(Ev, kRefitAtLatestMs)) return true;
    // The event a wait took comes first; the rest leave SDL's queue in their order.
    while (TakeEvent(e))
      if (Convert(e, Ev) || FramingEnded(Ev)) return true;
    return RefitDue(Ev, 0);
  }
  void WaitInput(int32_t TimeoutMs) override {
    if (FHeld) return;
    if (WaitsOnX11()) {
      const int32_t due = MsUntilDue();
      WaitX11(due >= 0 && (TimeoutMs < 0 || due < TimeoutMs) ? due : TimeoutMs);
      return;
    }
    // Other video drivers wake SDL's own wait without naming a window; the event it
    // takes is held, in front of the queue, for PollInput.
    int got = TimeoutMs < 0 ? SDL_WaitEvent(&FHeldEvent) : SDL_WaitEventTimeout(&FHeldEvent, TimeoutMs);
    if (got) FHeld = true;
  }
  void Wake() override {
    // One wake at a time is enough: the loop reads every posted message once woken.
    if (FWakePending.exchange(true)) return;
    SDL_Event e;
    SDL_zero(e);
    e.type = FWakeEvent;  // names no window
    SDL_PushEvent(&e);
    if (FWakeFd >= 0) {
      const uint64_t one = 1;
      [[maybe_unused]] ssize_t n = write(FWakeFd, &one, sizeof one);
    }
  }
  void SetCursorImage(const TCursorImage* Image) override {
    if (Lost()) return;
    SDL_Cursor* c = nullptr;
    if (Image && Image->SystemId) {
      c = SDL_CreateSystemCursor(SystemCursorOf(Image->SystemId));
    } else if (Image && Image->Width > 0 && Image->Height > 0 && Image->Pixels.size() >= size_t(Image->Width) * size_t(Image->Height)) {
      SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint32_t*>(Image->Pixels.data()), Image->Width,
                                                          Image->Height, 32, Image->Width * 4, SDL_PIXELFORMAT_ARGB8888);
      if (s) {
        c = SDL_CreateColorCursor(s, Image->HotX, Image->HotY);
        SDL_FreeSurface(s);
      }
    } else {
      c = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
    }
    if (!c) return;
    SDL_SetCursor(c);
    if (FCursor) SDL_FreeCursor(FCursor);
    FCursor = c;
  }
  String GetClipboardText() override {
    if (Lost()) return String();
    char* t = SDL_GetClipboardText();
    String r = t ? String(t) : String();
    SDL_free(t);
    return r;
  }
  void SetClipboardText(const String& Text) override {
    if (!Lost()) SDL_SetClipboardText(Text.c_str());
  }
  void SetIcon(int32_t Width, int32_t Height, const std::vector<uint32_t>& Pixels) override {
    if (FIcon) SDL_FreeSurface(FIcon);
    FIcon = nullptr;
    FIconPixels = Pixels;
    if (Width > 0 && Height > 0 && FIconPixels.size() >= size_t(Width) * size_t(Height))
      FIcon = SDL_CreateRGBSurfaceWithFormatFrom(FIconPixels.data(), Width, Height, 32, Width * 4, SDL_PIXELFORMAT_ARGB8888);
    if (FIcon && !Lost())
      for (auto& [h, n] : FWindows) SDL_SetWindowIcon(n.Native, FIcon);
  }
 private:
  // The X connection broke. Xlib fails every request on it from then on, but some
  // of its callers read on as though answered, and it asserts as soon as a request
  // needs a new resource id (a cursor, a window, a window's surface): the display is
  // asked nothing more. The loop hears of the loss and ends the program; SDL's own
  // end comes last.
  bool Lost() const { return FX11 && X11ConnectionLost(); }
  struct TNative {
    SDL_Window* Native = nullptr;
    bool Managed = false;  // has a frame from the window manager (not a drop-down or hint)
    unsigned long XWindow = 0;  // its X window (X11 only)
    // Its map was asked of the X server, past SDL, and SDL has not yet heard that it
    // is done (the window manager decides when).
    bool MapAsked = false;
    // The program shows it (SDL's idea of whether it is shown runs ahead of the events
    // still to be handed out: a window manager that ends may unmap it for a moment).
    bool Shown = false;
    TRect Known;           // the geometry last asked for or reported
    // The frame's edges (left, top, right, bottom in Left, Top, Right, Bottom): as
    // the window manager told them, or as expected while it has not (FrameGuessed).
    TRect Frame;
    bool FrameAsked = false, FrameGuessed = false;
    // The real frame arrived after the window was fitted with the frame expected: the
    // program is to fit it again (RefitDue), since RefitSince.
    bool RefitDue = false;
    Uint64 RefitSince = 0;
    // The refit due is that of a window a new window manager took over (Rehomed): the
    // window's place from then on is HeldAt, its frame where the frame was.
    bool TakenOver = false;
    TPoint HeldAt;
    // The window manager changed while the window was shown (one came, one ended, or
    // one took over from another), at RehomingSince: the window is between frames
    // until the new window manager has taken it into its frame (InNewFrame, at
    // FramedAt) and told that frame's extents (NewExtents), or, with none left, until
    // it is on the screen itself (looked at again when CheckDue). LeftFrame: the frame
    // it was in when the change was heard (0: none), which is not the new one;
    // NewFrameSeen: its place in the new frame has been read (InFrameAt).
    bool Rehoming = false, InNewFrame = false, NewExtents = false, CheckDue = false, NewFrameSeen = false;
    Uint64 RehomingSince = 0, FramedAt = 0;
    unsigned long LeftFrame = 0;
    // Where its frame was when the window manager changed (FrameKept), from the frame
    // extents told last (Extents: left, top, right, bottom), and where the window
    // itself was in it: where the X server last had it in a frame (InFrameAt, when
    // InFrameSeen), which a window manager that ends may have changed already as the
    // change is heard (it puts the window where its frame was).
    // GivenBack: put where its frame was after the window manager ended (PutBack), and
    // no window manager came since.
    bool FrameKept = false, InFrameSeen = false, GivenBack = false;
    TPoint FrameWas, ClientWas, InFrameAt;
    TRect Extents;
    // On the screen itself with no window manager left: SDL has yet to learn that the
    // window has no frame now. It learns it from the extents the window sets itself,
    // whose report always comes, however late a busy program reads it: no time limit.
    bool Unframing = false;
    // The program moved or resized the window while it was being framed: done once
    // it is framed (to Known).
    bool GeometryDue = false;
    // Framed now: its place is read once, from the X server.
    bool PlaceDue = false;
    // When its map is asked again while the window manager has not mapped it (a
    // window manager may set a map request aside, and act on a fresh one), and the
    // wait before the time after that.
    Uint64 MapAgainAt = 0, MapAgainWait = 0;
  };
  // The window manager is taking the window into its frame: it has not mapped it
  // yet, or has just reparented it and not yet told where it put it. What the X
  // server reports of its place meanwhile is a place inside a frame that may not yet
  // be where the window manager will put it (a window manager makes its frame at the
  // screen's corner and places it afterwards).
  // And while the window manager changes, until the window is in the new one's frame
  // or on the screen itself, and SDL knows which: SDL, which still allows for the
  // frame that went, would move the window by it, and the new window manager would
  // take what the program asks meanwhile as asked of it.
  bool Framing(const TNative& N) const { return FX11 && N.Managed && (N.MapAsked || N.Rehoming || N.Unframing); }
  // Shown as far as the program's requests go: mapped, or its map asked for.
  static bool Mapped(const TNative& N) { return N.MapAsked || (SDL_GetWindowFlags(N.Native) & SDL_WINDOW_SHOWN); }
  // The frame a window manager that is slow to tell one is expected to give: what it
  // gave the windows before, else a title bar and thin borders.
  TRect ExpectedFrame() const { return FFrameSeen ? FSeenFrame : Rect(4, 24, 4, 4); }
  void FrameTold(TNative& N, const TRect& Frame) {
    N.Frame = FSeenFrame = Frame;
    FFrameSeen = true;
    if ((Frame.Left | Frame.Top | Frame.Right | Frame.Bottom) != 0) N.Extents = Frame;
  }
  // Where the X server has the window now (X, Y; Framed: in a frame, else on the
  // screen itself, where a window manager that ends may have put it already).
  static void SeenAt(TNative& N, int X, int Y, bool Framed) {
    if (!Framed) return;
    N.InFrameSeen = true;
    N.InFrameAt = Point(X, Y);
  }
  // The window manager is changing: where the window's frame is, from where the X
  // server last had the window in the frame (else where the program last heard it
  // was) and the frame the window manager told last.
  static void KeepFramePlace(TNative& N) {
    if (N.FrameKept) return;
    N.FrameKept = true;
    N.ClientWas = N.InFrameSeen ? N.InFrameAt : Point(N.Known.Left, N.Known.Top);
    N.FrameWas = Point(N.ClientWas.X - N.Extents.Left, N.ClientWas.Y - N.Extents.Top);
  }
  // The frame of a managed window N: as SDL knows it once the window was framed, as
  // the window manager tells it when asked ahead (once per window), or, when it does
  // not tell in time, the frame expected, to be replaced by the real one when that
  // arrives (FrameArrived). No frame without a window manager.
  TRect FrameFor(TNative& N) {
    int top = 0, left = 0, bottom = 0, right = 0;
    if (SDL_GetWindowBordersSize(N.Native, &top, &left, &bottom, &right) == 0 && (top | left | bottom | right) != 0) {
      if (!N.FrameGuessed) FrameTold(N, Rect(left, top, right, bottom));
      return N.Frame;
    }
    if (!FX11) return TRect{};
    if (N.FrameAsked) return N.Frame;
    if (Mapped(N)) return TRect{};
    N.FrameAsked = true;
    if (X11FrameExtentsAhead(N.Native, left, right, top, bottom)) {
      FrameTold(N, Rect(left, top, right, bottom));
    } else if (FManagerRuns || X11ManagerFramesWindows(N.Native)) {
      N.Frame = ExpectedFrame();
      N.FrameGuessed = true;
    }
    return N.Frame;
  }
  // The window manager told the frame of a window whose frame was expected (its
  // extents set, or its own placement of the window): the program is told once, to
  // fit the window with the real frame, after what came with the frame (the window
  // manager's placement, a move the user made meanwhile), so that the window is
  // fitted from where that put it. Later moves are the user's, and left alone. The
  // extents a window sets itself on the screen end its unframing; those a new window
  // manager sets on a window in its frame end its change of frames (Rehomed).
  void FrameArrived(unsigned long XWindow, bool ExtentsSet) {
    if (!XWindow) return;
    for (auto& [h, n] : FWindows) {
      if (n.XWindow != XWindow) continue;
      int top = 0, left = 0, bottom = 0, right = 0;
      if (ExtentsSet && !n.Unframing && X11FrameExtents(n.Native, left, right, top, bottom) &&
          (left | right | top | bottom) != 0)
        n.Extents = Rect(left, top, right, bottom);
      if (n.Unframing) {
        if (!ExtentsSet) return;
        n.Unframing = false;
        n.PlaceDue = true;
        n.Frame = n.Extents = TRect{};
        n.InFrameSeen = false;
        return;
      }
      if (n.Rehoming) {
        if (FManagerRuns) FollowNewFrame(n);
        n.NewExtents = n.NewExtents || (ExtentsSet && n.InNewFrame);
        return;
      }
      if (!n.FrameGuessed || !X11FrameExtents(n.Native, left, right, top, bottom)) return;
      n.FrameGuessed = false;
      FrameTold(n, Rect(left, top, right, bottom));
      n.RefitDue = true;
      n.RefitSince = SDL_GetTicks64();
      return;
    }
  }
  // A refit due (FrameArrived) as input, once the events before it have been handed
  // out: when SDL's queue is empty (Wait 0), or, under a stream of events that never
  // ends, Wait milliseconds after the frame arrived.
  bool RefitDue(TRawInput& Ev, Uint64 Wait) {
    const Uint64 now = SDL_GetTicks64();
    for (auto& [h, n] : FWindows) {
      if (!n.RefitDue || Framing(n) || now - n.RefitSince < Wait) continue;
      n.RefitDue = false;
      Ev = TRawInput{};
      Ev.Kind = TRawInputKind::FrameKnown;
      Ev.Window = h;
      Ev.Rehomed = n.TakenOver;
      if (n.TakenOver) Ev.ScreenPos = n.HeldAt;
      n.TakenOver = false;
      return true;
    }
    return false;
  }
  static constexpr Uint64 kRefitAtLatestMs = 500;

  // The window manager changed (Runs: one holds the screen now). Each window shown
  // goes from the frame it had (or none) to the new window manager's (or none), and
  // is fitted then as a start under that window manager fits it (Rehomed).
  // A window manager that arrives where none was may announce itself only once it
  // has framed the windows there (fluxbox names its check window last): a window
  // already in a frame then is in the new one's, with the extents it told.
  void ManagerChanged(bool Runs) {
    const bool arrived = Runs && !FManagerRuns;
    FManagerRuns = Runs;
    FWorkAreaAtChange = X11WorkAreaAnnouncements();
    const Uint64 now = SDL_GetTicks64();
    for (auto& [h, n] : FWindows) {
      if (!n.Managed || !n.Shown) continue;
      n.GivenBack = false;
      // A change heard while the one before still goes on: the frame's place stays the
      // one kept, and the window is where it was in the frame of the window manager
      // that came meanwhile, if that one took it over already (killed, it leaves the
      // window there).
      if (!n.Rehoming) KeepFramePlace(n);
      else if (n.InNewFrame && n.NewFrameSeen) n.ClientWas = n.InFrameAt;
      n.Rehoming = n.CheckDue = true;
      n.InNewFrame = n.NewExtents = n.Unframing = n.RefitDue = n.NewFrameSeen = n.TakenOver = false;
      n.RehomingSince = now;
      int x = 0, y = 0, left = 0, right = 0, top = 0, bottom = 0;
      bool framed = false;
      n.LeftFrame = 0;
      if (!X11WindowPosition(n.Native, x, y, framed, &n.LeftFrame) || !framed) continue;
      if (arrived) {
        n.InNewFrame = n.NewFrameSeen = true;
        SeenAt(n, x, y, true);
        n.FramedAt = now;
        n.NewExtents = X11FrameExtents(n.Native, left, right, top, bottom) && (left | right | top | bottom) != 0;
      }
    }
  }
  // SDL takes a window's unmapping followed by its new parent for the window
  // manager's reframing, and drops the report of the new parent (and of the map that
  // follows) when both have arrived together: a new window manager's taking a window
  // over is then not reported. What the window manager tells next of the window (its
  // frame extents, its place) has the X server asked which frame the window is in: one
  // other than the frame it was in when the change was heard is the new one's. Where
  // the window is in it is kept (the place a kill of that window manager leaves it at).
  void FollowNewFrame(TNative& N) {
    int x = 0, y = 0;
    bool framed = false;
    unsigned long frame = 0;
    if (!X11WindowPosition(N.Native, x, y, framed, &frame) || !framed || frame == N.LeftFrame) return;
    SeenAt(N, x, y, true);
    N.NewFrameSeen = true;
    if (N.InNewFrame) return;
    N.InNewFrame = true;
    N.NewExtents = false;
    N.FramedAt = SDL_GetTicks64();
    N.CheckDue = true;
  }
  // A window of ours was given a new parent while the window manager changes: taken
  // into the new one's frame, or given back to the screen by the one that went.
  // Given back to the screen while shown, and not by the change heard: the window
  // manager is ending (its end is heard after), and its place in the frame is where
  // the frame was.
  void Reframed(unsigned long XWindow, bool IntoFrame) {
    for (auto& [h, n] : FWindows) {
      if (n.XWindow != XWindow) continue;
      if (!IntoFrame && !n.Rehoming && n.Managed && n.Shown && !n.MapAsked) KeepFramePlace(n);
      if (n.Rehoming) {
        n.InNewFrame = IntoFrame;
        n.NewExtents = false;
        n.FramedAt = SDL_GetTicks64();
        n.CheckDue = true;
      }
      return;
    }
  }
  // The change of window managers is over for a window when the new one has taken it
  // into its frame and told the frame's extents, and has announced its work area (a
  // window manager that announces none is waited for a moment): the window is put
  // where the program has it, in the new frame (where the new window manager put it
  // is not the program's doing: never moved by the frame that went), and fitted as a
  // start under it fits it, with the new frame in the new work area. A new window
  // manager that put the frame where the window's frame was (or, without one, where
  // the window itself was), as one that takes a window over does, put the window in
  // its place: the program is told that place, and its fit keeps the window there
  // (told nothing, it put the window where it had it, inside the frame that went: by
  // that frame's edges up and to the left at every change). With no window
  // manager left, it is over once the window is on the screen itself: it stays where
  // the frame was, and is told that it has no frame (the one that ended may have left
  // its extents on it), which SDL learns before the window's place is read. A window
  // manager that never frames the window is waited for a few seconds.
  void Rehomed() {
    const Uint64 now = SDL_GetTicks64();
    const bool workAreaTold = X11WorkAreaAnnouncements() != FWorkAreaAtChange;
    for (auto& [h, n] : FWindows) {
      if (!n.Rehoming) continue;
      const bool late = now - n.RehomingSince >= kRehomingAtMostMs;
      if (FManagerRuns) {
        const bool framed = n.InNewFrame && n.NewExtents && (workAreaTold || now - n.FramedAt >= kWorkAreaAtMostMs);
        if (!framed && !late) continue;
        const bool kept = n.FrameKept;
        n.Rehoming = n.FrameKept = false;
        // Not framed in time: the frame is expected, and the real one, when it comes,
        // fits the window again (FrameArrived).
        int top = 0, left = 0, bottom = 0, right = 0;
        n.FrameGuessed = !(n.InNewFrame && n.NewExtents);
        if (n.FrameGuessed) n.Frame = ExpectedFrame();
        else if (X11FrameExtents(n.Native, left, right, top, bottom)) FrameTold(n, Rect(left, top, right, bottom));
        // The window holds its place through the change: its frame stays where the
        // frame was (where the window was, with none before), whatever the new frame's
        // edges, so that changes one after another never move it; the program's fit
        // takes that place for the window's own (what the program asked meanwhile goes
        // first).
        n.TakenOver = kept && !n.GeometryDue;
        n.HeldAt = Point(n.FrameWas.X + n.Frame.Left, n.FrameWas.Y + n.Frame.Top);
        // What the program asked meanwhile is done now (FramingEnded); else the window
        // system has the window where the new window manager put it, which the
        // program is told (FramingEnded) when the frame is where the window's was, and
        // otherwise not: its fit puts the window where it belongs.
        int x = 0, y = 0, w = 0, ht = 0;
        bool inFrame = false;
        if (n.GeometryDue) {
          n.PlaceDue = true;
        } else if (X11WindowPosition(n.Native, x, y, inFrame)) {
          SeenAt(n, x, y, inFrame);
          SDL_GetWindowSize(n.Native, &w, &ht);
          if (kept && inFrame && !n.FrameGuessed && x - n.Frame.Left == n.FrameWas.X && y - n.Frame.Top == n.FrameWas.Y)
            n.PlaceDue = true;
          else
            n.Known = Bounds(x, y, w, ht);
        }
        n.RefitDue = true;
        n.RefitSince = now;
        FRefocusDue = true;
        continue;
      }
      if (!n.CheckDue && !late) continue;
      n.CheckDue = false;
      if (X11SetNoFrame(n.Native)) {
        n.Rehoming = false;
        n.Unframing = true;
        FRefocusDue = true;
      } else if (late) {
        n.Rehoming = false;
        n.PlaceDue = true;
        FRefocusDue = true;
      }
    }
  }
  static constexpr Uint64 kRehomingAtMostMs = 5000, kWorkAreaAtMostMs = 1000;
  // The window manager changed: the keyboard goes back to the window the person works
  // in (the program's active window: the dialog when one is up) once every window is
  // settled in its new frame or on the screen itself. A window manager that arrives
  // gives the keyboard to a window of its own, or to none, as it takes the windows
  // over; one that ends leaves it with none. For a moment after, the keyboard taken
  // away from that window again (the new window manager's start goes on) is taken
  // back, a few times at most.
  void Refocus() {
    if (!FRefocusDue) return;
    for (const auto& [h, n] : FWindows)
      if (n.Rehoming || n.Unframing) return;
    FRefocusDue = false;
    FRefocusUntil = SDL_GetTicks64() + kRefocusSettleMs;
    FRefocusLeft = kRefocusAtMost;
    if (TNative* n = Find(FActiveTop); n && n->Shown) ActivateWindow(FActiveTop, false);
  }
  void FocusLost(HWND Top) {
    if (Top != FActiveTop || FRefocusLeft == 0 || SDL_GetTicks64() >= FRefocusUntil) return;
    --FRefocusLeft;
    if (TNative* n = Find(Top); n && n->Shown) ActivateWindow(Top, false);
  }
  static constexpr Uint64 kRefocusSettleMs = 2000;
  static constexpr int kRefocusAtMost = 3;
  // A window the X server shows now (it became viewable): one that waits to be
  // activated is activated.
  void Viewable(unsigned long XWindow) {
    const auto it = FWindows.find(FActivateOnMap);
    if (it != FWindows.end() && it->second.XWindow == XWindow) ActivateWindow(FActivateOnMap, FRaiseOnMap);
  }
  // The window manager that ended gave the window back where its frame was, or, some
  // (metacity, a maximised window), past the screen's edge; one that was killed gave
  // nothing back: the X server left the window where it was inside the frame, by the
  // frame's edges past where the frame was; and some (fluxbox) move it there after
  // giving it back where the frame was, as the next report of its place tells
  // (Anywhere false: only that place is put right then). It goes where its frame was,
  // brought within the screen (with no window manager the whole screen is the room):
  // X, Y. False when it is left where it is.
  bool PutBack(TNative& N, int& X, int& Y, bool Anywhere) {
    int w = 0, ht = 0;
    SDL_GetWindowSize(N.Native, &w, &ht);
    const TSize screen = GetScreenSize();
    const bool leftInFrame =
        (N.ClientWas.X != N.FrameWas.X || N.ClientWas.Y != N.FrameWas.Y) && X == N.ClientWas.X && Y == N.ClientWas.Y;
    if (!leftInFrame && !(Anywhere && (X < 0 || Y < 0 || X + w > screen.cx || Y + ht > screen.cy))) return false;
    X = std::clamp(N.FrameWas.X, 0, std::max(0, screen.cx - w));
    Y = std::clamp(N.FrameWas.Y, 0, std::max(0, screen.cy - ht));
    SDL_SetWindowPosition(N.Native, X, Y);
    return true;
  }
  // A window whose framing ended: what the program asked meanwhile is done now, or
  // else its place is read from the X server (on the screen, whatever its parent) and
  // handed out when it is not where the program has it. SDL is told that place too:
  // what it read meanwhile may be the place inside the frame, and it puts the window
  // back where it believes it is on some of its own calls.
  bool FramingEnded(TRawInput& Ev) {
    for (auto& [h, n] : FWindows) {
      if (!n.PlaceDue || Framing(n)) continue;
      n.PlaceDue = false;
      const bool putBack = n.FrameKept && !FManagerRuns;
      n.FrameKept = false;
      int x = 0, y = 0, sx = 0, sy = 0;
      bool framed = false;
      if (n.GeometryDue) {
        n.GeometryDue = false;
        int w = 0, ht = 0;
        SDL_GetWindowSize(n.Native, &w, &ht);
        if (!X11WindowPosition(n.Native, x, y, framed)) continue;
        SeenAt(n, x, y, framed);
        PutAt(n, n.Known, x, y, w, ht);
        continue;
      }
      if (!X11WindowPosition(n.Native, x, y, framed)) continue;
      SeenAt(n, x, y, framed);
      if (putBack && !framed) {
        PutBack(n, x, y, true);
        n.GivenBack = true;
      }
      SDL_GetWindowPosition(n.Native, &sx, &sy);
      if (sx != x || sy != y) SDL_SetWindowPosition(n.Native, x, y);
      if (x == n.Known.Left && y == n.Known.Top) continue;
      Ev = TRawInput{};
      Ev.Kind = TRawInputKind::Move;
      Ev.Window = h;
      Ev.ScreenPos = Point(x, y);
      Ev.GivenBack = putBack && !framed;
      n.Known = Bounds(x, y, n.Known.Width(), n.Known.Height());
      return true;
    }
    return false;
  }
  // A window manager that has not mapped a window of ours some time after it was
  // asked to is asked again (a fresh map request): one that set the first request
  // aside (seen of a window manager stopped for a moment as the program started,
  // which then waited with the request unhandled) acts on the new one. Asked at
  // growing intervals, for as long as the window is to be shown.
  void AskMapAgainLater(TNative& N, bool First) {
    N.MapAgainWait = First ? kMapAgainFirstMs : std::min<Uint64>(N.MapAgainWait * 2, kMapAgainMostMs);
    N.MapAgainAt = SDL_GetTicks64() + N.MapAgainWait;
  }
  void AskMapsAgain() {
    const Uint64 now = SDL_GetTicks64();
    for (auto& [h, n] : FWindows) {
      if (!n.Managed || !n.MapAsked || now < n.MapAgainAt) continue;
      X11MapWindow(n.Native);
      AskMapAgainLater(n, false);
    }
  }
  // Milliseconds until a map is to be asked again or a window manager waited for no
  // longer (-1: nothing due).
  int32_t MsUntilDue() const {
    const Uint64 now = SDL_GetTicks64();
    Uint64 best = UINT64_MAX;
    const bool workAreaTold = X11WorkAreaAnnouncements() != FWorkAreaAtChange;
    auto until = [&](Uint64 At) { best = std::min(best, At > now ? At - now : 0); };
    for (const auto& [h, n] : FWindows) {
      if (n.Managed && n.MapAsked) until(n.MapAgainAt);
      if (!n.Rehoming) continue;
      until(n.RehomingSince + kRehomingAtMostMs);
      if (FManagerRuns && n.InNewFrame && n.NewExtents) until(workAreaTold ? now : n.FramedAt + kWorkAreaAtMostMs);
      if (!FManagerRuns && n.CheckDue) until(now);
    }
    return best == UINT64_MAX ? -1 : static_cast<int32_t>(std::min<Uint64>(best, INT32_MAX));
  }
  static constexpr Uint64 kMapAgainFirstMs = 2000, kMapAgainMostMs = 16000;

  // The native window of Top, made (hidden) when there is none yet, or when the one
  // there was destroyed by another program (SDL shows a framed window and waits for
  // the X server to confirm it: a window that is gone would never be confirmed).
  TNative& Made(HWND Top, const TRect& R, DWORD Style, DWORD ExStyle, const String& Title) {
    TNative* n = Find(Top);
    if (n && n->Managed && ForgetIfGone(Top)) n = nullptr;
    if (n) return *n;
    Uint32 flags = SDL_WINDOW_HIDDEN;
    const bool managed = (Style & WS_CAPTION) == WS_CAPTION;
    if (!managed) {
      flags |= SDL_WINDOW_BORDERLESS | SDL_WINDOW_SKIP_TASKBAR;
      flags |= (ExStyle & WS_EX_TOOLWINDOW) ? SDL_WINDOW_TOOLTIP : SDL_WINDOW_POPUP_MENU;
    } else if (Style & WS_THICKFRAME) {
      flags |= SDL_WINDOW_RESIZABLE;
    }
    SDL_Window* w =
        SDL_CreateWindow(Title.c_str(), R.Left, R.Top, std::max(1, R.Width()), std::max(1, R.Height()), flags);
    if (!w) throw EUIBackendError(String("Cannot open a window: ") + SDL_GetError());
    n = &FWindows[Top];
    n->Native = w;
    if (FX11) n->XWindow = X11WindowOf(w);
    if (FIcon) SDL_SetWindowIcon(w, FIcon);
    n->Managed = managed;
    if (FX11 && FConnectionFd < 0) {
      FConnectionFd = X11ConnectionFd(w);
      X11SurviveLostConnection(w);
      FManagerRuns = X11WatchWindowManager(w);
    }
    // Known to become viewable (its frame mapped) by the X server's report of it.
    if (FX11 && managed) X11HearViewable(w);
    // A dialog (a captioned window that pops up over another) is told so before the
    // window manager first sees it: no minimise or maximise for it.
    if (FX11 && managed && ((Style & WS_POPUP) || (ExStyle & WS_EX_DLGMODALFRAME)))
      X11SetDialogHints(w, (Style & WS_THICKFRAME) != 0);
    // A window the mouse passes through (a hint): the X server hands the pointer
    // to the window beneath, so that a click is never delivered to a window that
    // the move before it has just taken away.
    if (FX11 && (ExStyle & WS_EX_TRANSPARENT)) X11PassMouseThrough(w);
    ApplyLimits(Top, *n);
    return *n;
  }
  TNative* Find(HWND h) {
    if (!h) return nullptr;
    auto it = FWindows.find(h);
    return it == FWindows.end() ? nullptr : &it->second;
  }
  HWND HandleOf(Uint32 id) {
    SDL_Window* w = SDL_GetWindowFromID(id);
    if (!w) return nullptr;
    for (auto& [h, n] : FWindows)
      if (n.Native == w) return h;
    return nullptr;
  }
  void ApplyLimits(HWND Top, const TNative& n) {
    auto it = FLimits.find(Top);
    if (it == FLimits.end() || !n.Managed || !(SDL_GetWindowFlags(n.Native) & SDL_WINDOW_RESIZABLE)) return;
    const auto& [min, max] = it->second;
    if (FX11) {
      X11SetSizeLimits(n.Native, std::max(1, min.cx), std::max(1, min.cy), max.cx, max.cy);
      return;
    }
    SDL_SetWindowMinimumSize(n.Native, std::max(1, min.cx), std::max(1, min.cy));
    // An unlimited side of the largest size stays beyond any screen.
    if (max.cx > 0 || max.cy > 0)
      SDL_SetWindowMaximumSize(n.Native, max.cx > 0 ? max.cx : 16384, max.cy > 0 ? max.cy : 16384);
  }
  // What the window shows now becomes its background, which the X server paints
  // itself where the window is exposed while the program is busy.
  void HoldShown(TNative& n) {
    if (!FX11 || !Mapped(n)) return;
    SDL_Surface* s = SDL_GetWindowSurface(n.Native);
    if (!s || s->format->BytesPerPixel != 4 || s->format->Rmask != 0xFF0000) return;
    X11SetBackground(n.Native, static_cast<const uint8_t*>(s->pixels), s->w, s->h, s->pitch);
  }
  // Where SDL is to put a window shown at R, which is the place of its client
  // area (what the program calls the window is what it draws). A window manager
  // puts the frame of a window first shown where the window was asked to go, so
  // that the client lands lower and to the right by the frame's top and left
  // edges; SDL allows for the frame of a window it has seen framed, not for one it
  // has not. For such a window the window manager is asked the frame ahead, and the
  // window asked to go where its frame belongs.
  TPoint FramedPlace(TNative& N, const TRect& R) {
    if (!FX11 || !N.Managed || Mapped(N)) return Point(R.Left, R.Top);
    int top = 0, left = 0, bottom = 0, right = 0;
    if (SDL_GetWindowBordersSize(N.Native, &top, &left, &bottom, &right) == 0 && (top | left | bottom | right) != 0)
      return Point(R.Left, R.Top);
    const TRect f = FrameFor(N);
    return Point(R.Left - f.Left, R.Top - f.Top);
  }
  // Asks for the geometry R of a window that the window system has at X, Y, W x H:
  // only what differs, and the size first: a window manager takes a request for a
  // window of the screen's size at the screen's corner for one to be fullscreen
  // (metacity does), which the old size beside the new place can be. Under a window
  // manager a window of ours is never asked to be exactly as large as the screen.
  void PutAt(TNative& N, const TRect& R, int X, int Y, int W, int H) {
    const int w = std::max(1, R.Width());
    int h = std::max(1, R.Height());
    if (FX11 && FManagerRuns && N.Managed) {
      const TSize screen = GetScreenSize();
      if (w == screen.cx && h == screen.cy) --h;
    }
    if (w != W || h != H) SDL_SetWindowSize(N.Native, w, h);
    if (R.Left != X || R.Top != Y) SDL_SetWindowPosition(N.Native, R.Left, R.Top);
  }
  // The X server reports a managed window of ours configured: where it is now, when
  // that is not where the program has it. SDL reports the window manager's moves
  // (synthetic reports) but not every move of the X server's own reports, which
  // come alone without a window manager (another program's move): it compares each
  // with the last one it had, and a window that never had one reads a move to the
  // screen's origin as none. The place is asked of the X server: the X server's own
  // report of a window in a frame is relative to the frame.
  bool MovedWindow(unsigned long XWindow, TRawInput& Ev) {
    if (!XWindow) return false;
    for (auto& [h, n] : FWindows) {
      if (n.XWindow != XWindow) continue;
      int x = 0, y = 0;
      bool framed = false;
      if (!n.Managed || !Mapped(n) || Framing(n) || !X11WindowPosition(n.Native, x, y, framed))
        return false;
      SeenAt(n, x, y, framed);
      // On the screen itself while SDL still allows for a frame: the window manager
      // gave the window back as it ends (its end is told next: ManagerChanged), and
      // SDL, told this place, would move the window by the frame that went.
      int top = 0, left = 0, bottom = 0, right = 0;
      if (!framed && SDL_GetWindowBordersSize(n.Native, &top, &left, &bottom, &right) == 0 &&
          (top | left | bottom | right) != 0)
        return false;
      // Given back where its frame was, and moved by the window manager that ended to
      // where it was inside the frame (fluxbox does that more than once as it ends;
      // with no window manager the user moves no window).
      const bool putBack = !framed && !FManagerRuns && n.GivenBack && PutBack(n, x, y, false);
      // SDL keeps its own idea of the place, and puts an unframed window back there
      // whenever its size limits change: it is told the place the window has.
      int sx = 0, sy = 0;
      SDL_GetWindowPosition(n.Native, &sx, &sy);
      if (!framed && (sx != x || sy != y)) SDL_SetWindowPosition(n.Native, x, y);
      if (x == n.Known.Left && y == n.Known.Top) return false;
      Ev.Kind = TRawInputKind::Move;
      Ev.Window = h;
      Ev.ScreenPos = Point(x, y);
      Ev.GivenBack = putBack;
      n.Known = Bounds(x, y, n.Known.Width(), n.Known.Height());
      return true;
    }
    return false;
  }
  bool WaitsOnX11() const { return FX11 && FConnectionFd >= 0 && FWakeFd >= 0; }
  bool TakeEvent(SDL_Event& e) {
    if (FHeld) {
      FHeld = false;
      e = FHeldEvent;
      return true;
    }
    // Once the X connection is lost SDL's pump is not run (see X11PumpEvents): only
    // the events already queued (our own wakes) are taken.
    if (Lost()) return SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1;
    return FX11 ? X11PumpEvents(&e) : SDL_PollEvent(&e) != 0;
  }
  // Waits on the X connection and the wake descriptor together, so that SDL's own
  // wait, whose wake-up is an X message sent to one of our windows from whichever
  // thread posts (and may find that window just destroyed), is never used.
  // A broken connection is not waited on (it reads at once, for ever): the loop
  // hears of it first, then waits for its own wakes and timers alone.
  void WaitX11(int32_t TimeoutMs) {
    if (!Lost()) {
      X11PumpEvents(nullptr);
      if (SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0) return;
      if (!FWindows.empty()) X11Flush(FWindows.begin()->second.Native);
    }
    if (Lost() && !FDisplayLostTold) return;
    pollfd fds[2] = {{FWakeFd, POLLIN, 0}, {FConnectionFd, POLLIN, 0}};
    while (poll(fds, Lost() ? 1 : 2, TimeoutMs) < 0 && errno == EINTR) {
    }
    if (fds[0].revents & POLLIN) {
      uint64_t v;
      [[maybe_unused]] ssize_t n = read(FWakeFd, &v, sizeof v);
      // Cleared after the read: a wake from now on writes again.
      FWakePending.store(false);
    }
  }
  // An X window of ours that we did not destroy is gone (another program destroyed
  // it): the window is forgotten at once, never waited on, and the window manager
  // told, which makes a new one when the window is to be seen again.
  bool LostWindow(unsigned long XWindow, TRawInput& Ev) {
    if (!XWindow) return false;
    for (auto it = FWindows.begin(); it != FWindows.end(); ++it) {
      if (it->second.XWindow != XWindow) continue;
      SDL_Window* w = it->second.Native;
      Ev.Kind = TRawInputKind::Lost;
      Ev.Window = it->first;
      FWindows.erase(it);
      DestroyNative(w);
      return true;
    }
    return false;
  }
  // Destroys a native window, which may be gone already (destroyed by another
  // program): SDL hides a shown window first and waits for the X server to confirm
  // the unmapping, which for a window that is gone never comes. The confirmation it
  // waits for is put in front of the queue: SDL's wait ends at once, and when SDL
  // waited for nothing the event is later read as one of no known window. (The X
  // server's answers about a window that is gone are recorded, not fatal.)
  void DestroyNative(SDL_Window* W) {
    if (FX11 && (SDL_GetWindowFlags(W) & SDL_WINDOW_SHOWN)) X11ConfirmUnmapAhead(W);
    SDL_DestroyWindow(W);
  }
  // Forgets a window of a frame that another program destroyed before the backend
  // heard of it, before SDL is asked to show or hide it (it would wait for the X
  // server to confirm that, for ever). True when the window was gone.
  bool ForgetIfGone(HWND Top) {
    TNative* n = Find(Top);
    if (!n || !FX11 || X11WindowExists(n->Native)) return false;
    SDL_Window* w = n->Native;
    FWindows.erase(Top);
    DestroyNative(w);
    return true;
  }
  // Takes the text event that directly follows a key press in SDL's queue.
  void TakeTypedText(String& Text) {
    SDL_Event next;
    if (SDL_PeepEvents(&next, 1, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) != 1 || next.type != SDL_TEXTINPUT) return;
    if (SDL_PeepEvents(&next, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1) Text = next.text.text;
  }
  bool Convert(const SDL_Event& e, TRawInput& Ev) {
    Ev = TRawInput{};
    // SDL reports the modifier keys held as a window gets the keyboard as presses,
    // right behind its focus event: they were pressed in another window.
    const Uint32 arrival = FFocusArrival;
    FFocusArrival = 0;
    switch (e.type) {
      case SDL_MOUSEMOTION:
        Ev.Kind = TRawInputKind::MouseMove;
        Ev.Window = HandleOf(e.motion.windowID);
        Ev.Pos = Point(e.motion.x, e.motion.y);
        FMouse = Ev.Pos;
        return Ev.Window != nullptr;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP:
        Ev.Kind = e.type == SDL_MOUSEBUTTONDOWN ? TRawInputKind::MouseDown : TRawInputKind::MouseUp;
        Ev.Window = HandleOf(e.button.windowID);
        Ev.Pos = Point(e.button.x, e.button.y);
        Ev.Button = e.button.button == SDL_BUTTON_LEFT ? 0 : e.button.button == SDL_BUTTON_RIGHT ? 1 : 2;
        return Ev.Window != nullptr;
      case SDL_MOUSEWHEEL:
        Ev.Kind = TRawInputKind::Wheel;
        Ev.Window = HandleOf(e.wheel.windowID);
        Ev.Pos = FMouse;
        Ev.Delta = e.wheel.y * WHEEL_DELTA;
        return Ev.Window != nullptr && e.wheel.y != 0;
      case SDL_KEYDOWN:
      case SDL_KEYUP:
        Ev.Kind = e.type == SDL_KEYDOWN ? TRawInputKind::KeyDown : TRawInputKind::KeyUp;
        Ev.Window = HandleOf(e.key.windowID);
        Ev.Key = VirtualKeyOf(e.key.keysym.sym);
        if (e.type == SDL_KEYDOWN && arrival && arrival == e.key.windowID && IsModifier(e.key.keysym.sym) &&
            e.key.timestamp - FFocusArrivalTime <= kArrivalMs) {
          Ev.Held = true;
          FFocusArrival = arrival;  // more held modifiers may follow
        }
        // SDL reports what a press typed as an event of its own right behind it: it
        // goes with its key, so that a key the menu or a shortcut takes, or one
        // pressed with Alt, types nothing (it would meet whatever has the keyboard
        // once the key's work is done: the dialog the key opened).
        if (e.type == SDL_KEYDOWN) {
          TakeTypedText(Ev.Text);
          // Alt leaves a key's character as it is; what the right Alt changes is a
          // character of the layout's third level (AltGr+Q is @ on a German keyboard).
          const Uint16 mod = e.key.keysym.mod;
          Ev.AltGr = (mod & KMOD_RALT) && !(mod & KMOD_LALT) && !Ev.Text.empty() &&
                     !TypesItsOwnCharacter(e.key.keysym.sym, Ev.Text);
        }
        if (Ev.Key != 0) return true;
        // A key of no virtual-key code of ours (punctuation) still types its text.
        Ev.Kind = TRawInputKind::Text;
        return !Ev.Text.empty();
      case SDL_TEXTINPUT:
        Ev.Kind = TRawInputKind::Text;
        Ev.Window = HandleOf(e.text.windowID);
        Ev.Text = e.text.text;
        return true;
      case SDL_WINDOWEVENT:
        Ev.Window = HandleOf(e.window.windowID);
        if (!Ev.Window) return false;
        if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
          FocusLost(Ev.Window);
          return false;
        }
        if (e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) {
          if (TNative* n = Find(Ev.Window); n && n->Managed) FActiveTop = Ev.Window;
          FFocusArrival = e.window.windowID;
          FFocusArrivalTime = e.window.timestamp;
          Ev.Kind = TRawInputKind::Focus;
          return true;
        }
        switch (e.window.event) {
          case SDL_WINDOWEVENT_SHOWN:
            MapDone(Ev.Window);
            return false;
          case SDL_WINDOWEVENT_CLOSE: Ev.Kind = TRawInputKind::Close; return true;
          case SDL_WINDOWEVENT_LEAVE: Ev.Kind = TRawInputKind::Leave; return true;
          case SDL_WINDOWEVENT_EXPOSED: Ev.Kind = TRawInputKind::Expose; return true;
          // The window manager's maximise, minimise and restore; the size, when it
          // changes, comes as an event of its own.
          case SDL_WINDOWEVENT_MAXIMIZED:
          case SDL_WINDOWEVENT_MINIMIZED:
          case SDL_WINDOWEVENT_RESTORED:
            Ev.Kind = TRawInputKind::State;
            Ev.SizeType = e.window.event == SDL_WINDOWEVENT_MAXIMIZED   ? SIZE_MAXIMIZED
                          : e.window.event == SDL_WINDOWEVENT_MINIMIZED ? SIZE_MINIMIZED
                                                                        : SIZE_RESTORED;
            return true;
          case SDL_WINDOWEVENT_MOVED:
            // SDL's reading of the place while the window is being framed may be the
            // place inside the frame; the place is read once it is framed.
            if (TNative* n = Find(Ev.Window); n && Framing(*n)) return false;
            // The window manager moved the window (the user dragged it).
            Ev.Kind = TRawInputKind::Move;
            Ev.ScreenPos = Point(e.window.data1, e.window.data2);
            if (TNative* n = Find(Ev.Window)) n->Known = Bounds(Ev.ScreenPos.X, Ev.ScreenPos.Y, n->Known.Width(), n->Known.Height());
            return true;
          case SDL_WINDOWEVENT_SIZE_CHANGED:
            // The drawable area, which is the whole window rectangle here.
            Ev.Kind = TRawInputKind::Resize;
            Ev.Size = TSize{e.window.data1, e.window.data2};
            if (TNative* n = Find(Ev.Window)) n->Known = Bounds(n->Known.Left, n->Known.Top, Ev.Size.cx, Ev.Size.cy);
            return true;
          default: return false;
        }
      case SDL_SYSWMEVENT:
        if (X11InputElsewhere(e.syswm.msg)) {
          Ev.Kind = TRawInputKind::Elsewhere;
          return true;
        }
        if (LostWindow(X11DestroyedWindow(e.syswm.msg), Ev)) return true;
        {
          bool runs = false, intoFrame = false;
          if (X11WindowManagerChanged(e.syswm.msg, runs)) {
            ManagerChanged(runs);
            return false;
          }
          if (const unsigned long viewable = X11ViewableWindow(e.syswm.msg)) {
            Viewable(viewable);
            return false;
          }
          if (const unsigned long reparented = X11ReparentedWindow(e.syswm.msg, intoFrame)) {
            Reframed(reparented, intoFrame);
            return false;
          }
          const unsigned long configured = X11ConfiguredWindow(e.syswm.msg);
          if (configured) FrameArrived(configured, false);
          else FrameArrived(X11FrameExtentsWindow(e.syswm.msg), true);
          return MovedWindow(configured, Ev);
        }
      default:
        // The wake event only ends a wait. SDL_QUIT follows the close request of the
        // last window, which arrived on its own.
        // Waiting on the X connection, the wake descriptor's read clears the flag.
        if (e.type == FWakeEvent && !WaitsOnX11()) FWakePending.store(false);
        return false;
    }
  }

  // The X server mapped Top (SDL heard it): what waited for that is done now.
  void MapDone(HWND Top) {
    TNative* n = Find(Top);
    if (!n) return;
    if (n->MapAsked && n->Managed && FX11) n->PlaceDue = true;
    n->MapAsked = false;
    if (FBusy) HoldShown(*n);
    if (FActivateOnMap == Top) {
      FActivateOnMap = nullptr;
      ActivateWindow(Top, FRaiseOnMap);
    }
  }

  std::map<HWND, TNative> FWindows;
  HWND FActivateOnMap = nullptr;  // the window to activate once it is mapped and viewable
  // The window the person works in: the one activated last, or given the keyboard.
  HWND FActiveTop = nullptr;
  // The window manager changed: the keyboard is to go back to FActiveTop once the
  // windows are settled (Refocus), and is taken back until FRefocusUntil, FRefocusLeft
  // more times.
  bool FRefocusDue = false;
  Uint64 FRefocusUntil = 0;
  int FRefocusLeft = 0;
  bool FRaiseOnMap = false;
  // Whether a window manager holds the screen, and how often the work area had been
  // announced when that last changed.
  bool FManagerRuns = false;
  uint32_t FWorkAreaAtChange = 0;
  TRect FSeenFrame;  // the frame the window manager told last
  bool FFrameSeen = false;
  std::map<HWND, std::pair<TSize, TSize>> FLimits;  // smallest and largest size (0: none)
  bool FX11 = false;
  int FConnectionFd = -1;
  TDisplayWatch FDisplayWatch;  // while busy: the display's end stops the work
  Uint32 FWakeEvent = 0;
  int FWakeFd = -1;
  std::atomic<bool> FWakePending{false};
  bool FDisplayLostTold = false;
  SDL_Event FHeldEvent{};
  bool FHeld = false;
  bool FBusy = false;
  SDL_Cursor* FCursor = nullptr;
  std::vector<uint32_t> FIconPixels;  // the pixels FIcon shows
  SDL_Surface* FIcon = nullptr;
  TPoint FMouse;
  // The window whose focus event came last, when nothing else came since, and when.
  Uint32 FFocusArrival = 0, FFocusArrivalTime = 0;
  // The held keys come with the focus event; a press this much later is the user's.
  static constexpr Uint32 kArrivalMs = 50;
  static bool IsModifier(SDL_Keycode K) {
    return K == SDLK_LALT || K == SDLK_RALT || K == SDLK_LCTRL || K == SDLK_RCTRL || K == SDLK_LSHIFT ||
           K == SDLK_RSHIFT || K == SDLK_LGUI || K == SDLK_RGUI;
  }
};

}  // namespace

std::unique_ptr<TUIBackend> CreateSDLBackend() { return std::make_unique<TSDLBackend>(); }
