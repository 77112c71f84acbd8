// X11 details of the SDL backend (see sdlx11.h).
#include "sdlx11.h"

#include <csetjmp>

#include <atomic>
#include <cstdio>
#include <mutex>

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// The header for Xlib's extensions: the client's range of resource ids, and the hook
// that takes an event in as it is read. Its min and max macros would meet the
// standard library's, whose headers come first for that reason.
#include <X11/Xlibint.h>
#undef min
#undef max
#include <X11/extensions/XI2.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/shape.h>

namespace {

std::atomic<uint32_t> GXErrors{0};
std::mutex GXErrorMutex;
std::string GXLastError;

// Xlib's default handler ends the process on any error. An error here is a request
// that raced with a window's end (or a bug of ours): worth a line on stderr, not
// the user's work.
// A window asked about by X11WindowExists: that it is gone is an answer, not an error.
std::atomic<unsigned long> GAskedWindow{0};
std::atomic<bool> GAskedWindowGone{false};

int RecordXError(Display* D, XErrorEvent* E) {
  if (E->error_code == BadWindow && GAskedWindow.load() != 0 && E->resourceid == GAskedWindow.load()) {
    GAskedWindowGone.store(true);
    return 0;
  }
  // A window of another client that is gone (the frame of a window manager that
  // ended, which SDL asked about as it moved the window): its end, not our error.
  if (E->error_code == BadWindow && (E->resourceid & ~D->resource_mask) != D->resource_base) return 0;
  char text[160] = {};
  XGetErrorText(D, E->error_code, text, sizeof text);
  char line[320];
  std::snprintf(line, sizeof line, "X error %s (request %u.%u, resource 0x%lx)", text,
                static_cast<unsigned>(E->request_code), static_cast<unsigned>(E->minor_code),
                static_cast<unsigned long>(E->resourceid));
  {
    std::lock_guard<std::mutex> lock(GXErrorMutex);
    GXLastError = line;
  }
  GXErrors.fetch_add(1);
  std::fprintf(stderr, "Tarnwick: %s, ignored\n", line);
  return 0;
}

std::atomic<bool> GConnectionLost{false};

int NoteLostConnection(Display*) {
  GConnectionLost.store(true);
  return 0;
}

// Where the event pump that found the connection broken goes on (X11PumpEvents);
// null outside the pump.
thread_local sigjmp_buf* GPumpExit = nullptr;

// In place of Xlib's exit: out of SDL's event pump when the connection broke in there,
// elsewhere back into the request that found it broken.
void ReturnToProgram(Display*, void*) {
  if (GPumpExit) siglongjmp(*GPumpExit, 1);
}

// Runs Query, a request (or a few) about the window W that may be gone: the X
// server's answer that it is gone is taken as that, not recorded as an error. Errors
// of requests sent before are handled first, so none of them is taken for the answer.
template <class F>
bool AskAbout(Display* D, ::Window W, F Query) {
  XSync(D, False);
  GAskedWindowGone.store(false);
  GAskedWindow.store(static_cast<unsigned long>(W));
  const bool got = Query();
  XSync(D, False);
  GAskedWindow.store(0);
  return got && !GAskedWindowGone.load();
}

// Reads Count 32-bit items of the property Name of W, of type Type; false when the
// window has no such property (or fewer items).
bool ReadLongs(Display* D, ::Window W, Atom Name, Atom Type, long* Out, unsigned long Count) {
  Atom type = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(D, W, Name, 0, static_cast<long>(Count), False, Type, &type, &format, &n, &after, &data) !=
      Success)
    return false;
  const bool got = data && type == Type && format == 32 && n == Count;
  // Xlib hands 32-bit items over as longs.
  if (got)
    for (unsigned long i = 0; i < Count; ++i) Out[i] = reinterpret_cast<long*>(data)[i];
  if (data) XFree(data);
  return got;
}

// Whether a window manager runs (its check window is there and names itself) that
// says it answers requests for frame extents ahead.
bool ManagerEstimatesFrames(Display* D, ::Window Root) {
  long check = 0, self = 0;
  const Atom wmCheck = XInternAtom(D, "_NET_SUPPORTING_WM_CHECK", False);
  if (!ReadLongs(D, Root, wmCheck, XA_WINDOW, &check, 1) || check == 0) return false;
  // The check window of a window manager that ended may be gone.
  const ::Window checkWindow = static_cast<::Window>(check);
  if (!AskAbout(D, checkWindow, [&] { return ReadLongs(D, checkWindow, wmCheck, XA_WINDOW, &self, 1); }) ||
      self != check)
    return false;
  Atom type = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(D, Root, XInternAtom(D, "_NET_SUPPORTED", False), 0, 4096, False, XA_ATOM, &type, &format,
                         &n, &after, &data) != Success)
    return false;
  const Atom wanted = XInternAtom(D, "_NET_REQUEST_FRAME_EXTENTS", False);
  bool found = false;
  if (data && type == XA_ATOM && format == 32)
    for (unsigned long i = 0; i < n && !found; ++i) found = static_cast<Atom>(reinterpret_cast<long*>(data)[i]) == wanted;
  if (data) XFree(data);
  return found;
}

bool InfoOf(SDL_Window* Window, SDL_SysWMinfo& Info) {
  if (!Window) return false;
  SDL_VERSION(&Info.version);
  return SDL_GetWindowWMInfo(Window, &Info) == SDL_TRUE && Info.subsystem == SDL_SYSWM_X11 && Info.info.x11.display;
}

}  // namespace

void X11InstallErrorHandler() {
  XSetErrorHandler(&RecordXError);
  XSetIOErrorHandler(&NoteLostConnection);
}

void X11SurviveLostConnection(SDL_Window* Window) {
  SDL_SysWMinfo info;
  if (InfoOf(Window, info)) XSetIOErrorExitHandler(info.info.x11.display, &ReturnToProgram, nullptr);
}

bool X11ConnectionLost() { return GConnectionLost.load(); }

bool X11PumpEvents(SDL_Event* Event) {
  if (X11ConnectionLost()) return false;
  sigjmp_buf out;
  if (sigsetjmp(out, 0) != 0) {
    GPumpExit = nullptr;
    return false;
  }
  GPumpExit = &out;
  bool got = false;
  if (Event) got = SDL_PollEvent(Event) != 0;
  else SDL_PumpEvents();
  GPumpExit = nullptr;
  return got;
}

namespace {

// The window manager's watch (X11WatchWindowManager): the screen's root window, the
// two ways a window manager announces itself (the selection it holds, and the check
// window it names on the root), the XFixes events' base, and how often the work
// area was announced. Who holds the screen as last heard: the selection's owner and
// the check window (0 when none is there), and whether a window manager runs.
::Window GRoot = 0;
Atom GManagerSelection = None, GWorkArea = None, GManagerCheckName = None;
int GFixesEventBase = -1;
std::atomic<uint32_t> GWorkAreaTold{0};
Bool (*GPropertyToEvent)(Display*, XEvent*, xEvent*) = nullptr;
::Window GOwner = 0, GCheck = 0;
bool GRuns = false;

// Xlib's hook for a property change read from the connection: one of the root window
// is noted (the work area announced) and never queued, except a new check window
// named on the root, which goes on in its place among the events as a message to the
// root (SDL hands it to the program as it is and asks the server nothing about it):
// a window manager that holds no selection (fluxbox) announces itself that way only,
// and the change is heard in order with the reports about our windows around it.
Bool TakeRootProperty(Display* D, XEvent* E, xEvent* Wire) {
  if (!GPropertyToEvent(D, E, Wire)) return False;
  if (E->xproperty.window != GRoot) return True;
  if (E->xproperty.atom == GWorkArea) GWorkAreaTold.fetch_add(1);
  if (E->xproperty.atom != GManagerCheckName) return False;
  XClientMessageEvent m{};
  m.type = ClientMessage;
  m.serial = E->xproperty.serial;
  m.send_event = False;
  m.display = D;
  m.window = GRoot;
  m.message_type = GManagerCheckName;
  m.format = 32;
  E->xclient = m;
  return True;
}

// The check window the root names now, when it is there (a window manager that ended
// may leave the name behind); 0 otherwise. Its end is to be heard (DestroyNotify):
// that is how a window manager without the selection is known to have ended.
::Window CheckWindow(Display* D) {
  long check = 0;
  if (!ReadLongs(D, GRoot, GManagerCheckName, XA_WINDOW, &check, 1) || check == 0) return 0;
  const ::Window w = static_cast<::Window>(check);
  XWindowAttributes a;
  if (!AskAbout(D, w, [&] { return XGetWindowAttributes(D, w, &a) != 0; })) return 0;
  if (w != GCheck) AskAbout(D, w, [&] { return XSelectInput(D, w, StructureNotifyMask) != 0; });
  return w;
}

// Whether a window manager holds the screen: one owns the selection, or names a
// check window that is there.
bool ManagerHolds(Display* D) { return XGetSelectionOwner(D, GManagerSelection) != None || CheckWindow(D) != 0; }

}  // namespace

bool X11WatchWindowManager(SDL_Window* Window) {
  SDL_SysWMinfo info;
  if (!InfoOf(Window, info) || X11ConnectionLost()) return false;
  Display* d = info.info.x11.display;
  if (!GRoot) {
    GRoot = DefaultRootWindow(d);
    char name[32];
    std::snprintf(name, sizeof name, "WM_S%d", DefaultScreen(d));
    GManagerSelection = XInternAtom(d, name, False);
    GWorkArea = XInternAtom(d, "_NET_WORKAREA", False);
    GManagerCheckName = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    GPropertyToEvent = XESetWireToEvent(d, PropertyNotify, &TakeRootProperty);
    int error_base = 0;
    if (XFixesQueryExtension(d, &GFixesEventBase, &error_base))
      XFixesSelectSelectionInput(d, GRoot, GManagerSelection,
                                 XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                     XFixesSelectionClientCloseNotifyMask);
    else
      GFixesEventBase = -1;
  }
  XWindowAttributes a;
  if (XGetWindowAttributes(d, GRoot, &a) && !(a.your_event_mask & PropertyChangeMask))
    XSelectInput(d, GRoot, a.your_event_mask | PropertyChangeMask);
  GOwner = XGetSelectionOwner(d, GManagerSelection);
  GCheck = CheckWindow(d);
  GRuns = GOwner != None || GCheck != 0;
  return GRuns;
}

bool X11WindowManagerChanged(const SDL_SysWMmsg* Msg, bool& Runs) {
  if (!Msg || Msg->subsystem != SDL_SYSWM_X11 || !GRoot || X11ConnectionLost()) return false;
  const XEvent& e = Msg->msg.x11.event;
  const bool selection = GFixesEventBase >= 0 && e.type == GFixesEventBase + XFixesSelectionNotify &&
                         reinterpret_cast<const XFixesSelectionNotifyEvent&>(e).selection == GManagerSelection;
  const bool named = e.type == ClientMessage && e.xclient.window == GRoot && e.xclient.message_type == GManagerCheckName;
  const bool checkGone = e.type == DestroyNotify && GCheck != 0 && e.xdestroywindow.window == GCheck;
  if (!selection && !named && !checkGone) return false;
  // Each way of announcing tells of a change, and a change is often told both ways,
  // at moments apart: the screen's holder is read afresh, and only a new one is a
  // change (one arrived, one ended, or one took over from another).
  Display* d = e.xany.display;
  const ::Window owner = XGetSelectionOwner(d, GManagerSelection);
  const ::Window check = CheckWindow(d);
  const bool runs = owner != None || check != 0;
  const bool changed = runs != GRuns || (owner != None && GOwner != None && owner != GOwner) ||
                       (owner == None && GOwner == None && check != 0 && GCheck != 0 && check != GCheck);
  GOwner = owner;
  GCheck = check;
  GRuns = runs;
  Runs = runs;
  return changed;
}

uint32_t X11WorkAreaAnnouncements() { return GWorkAreaTold.load(); }

uint32_t X11ErrorCount() { return GXErrors.load(); }

std::string X11LastError() {
  std::lock_guard<std::mutex> lock(GXErrorMutex);
  return GXLastError;
}

int X11ConnectionFd(SDL_Window* Window) {
  SDL_SysWMinfo info;
  return InfoOf(Window, info) ? ConnectionNumber(info.info.x11.display) : -1;
}

void X11Flush(SDL_Window* Window) {
  SDL_SysWMinfo info;
  if (InfoOf(Window, info)) XFlush(info.info.x11.display);
}

void X11Sync(SDL_Window* Window) {
  SDL_SysWMinfo info;
  if (InfoOf(Window, info)) XSync(info.info.x11.display, False);
}

void X11MapWindow(SDL_Window* Window) {
  SDL_SysWMinfo info;
  if (!InfoOf(Window, info)) return;
  XMapRaised(info.info.x11.display, info.info.x11.window);
  XFlush(info.info.x11.display);
}

void X11RaiseWindow(SDL_Window* Window) {
  SDL_SysWMinfo info;
  if (!InfoOf(Window, info)) return;
  XRaiseWindow(info.info.x11.display, info.info.x11.window);
  XFlush(info.info.x11.display);
}

void X11UnmapWindow(SDL_Window* Window, bool Withdraw) {
  SDL_SysWMinfo info;
  if (!InfoOf(Window, info)) return;
  Display* d = info.info.x11.display;
  if (Withdraw) XWithdrawWindow(d, info.info.x11.window, DefaultScreen(d));
  else XUnmapWindow(d, info.info.x11.window);
  XFlush(info.info.x11.display);
}

void X11PassMouseThrough(SDL_Window* Window) {
  SDL_SysWMinfo info;
  if (!InfoOf(Window, info)) return;
  int event_base = 0, error_base = 0;
  if (!XShapeQueryExtension(info.info.x11.display, &event_base, &error_base)) return;
  XShapeCombineRectangles(info.info.x11.display, info.info.x11.window, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
}

void X11SetBackground(SDL_Window* Window, const uint8_t* Pixels, int Width, int Height, int Stride) {
  SDL_SysWMinfo info;
  if (!InfoOf(Window, info)) return;
  Display* d = info.info.x11.display;
  const ::Window w = info.info.x11.window;
  if (!Pixels) {
    XSetWindowBackgroundPixmap(d, w, None);
    XFlush(d);
    return;
  }
  XWindowAttributes a;
  if (Width < 1 || Height < 1 || !XGetWindowAttributes(d, w, &a) || !a.visual || (a.depth != 24 && a.depth != 32) ||
      a.visual->red_mask != 0xFF0000 || a.visual->green_mask != 0xFF00 || a.visual->blue_mask != 0xFF)
    return;
  XImage* image = XCreateImage(d, a.visual, static_cast<unsigned>(a.depth), ZPixmap, 0,
                               const_cast<char*>(reinterpret_cast<const char*>(Pixels)), static_cast<unsigned>(Width),
                               static_cast<unsigned>(Height), 32, Stride);
  if (!image) return;
  const Pixmap p = XCreatePixmap(d, w, static_cast<unsigned>(Width), static_cast<unsigned>(Height),
                                 static_cast<unsigned>(a.depth));
  GC gc = XCreateGC(d, p, 0, nullptr);
  XPutImage(d, p, gc, image, 0, 0, 0, 0, static_cast<unsigned>(Width), static_cast<unsigned>(Height));
  XFreeGC(d, gc);
  image->data = nullptr;  // the pixels are the caller's
  XDestroyImage(image);
  // The window holds on to the pixmap; ours goes at once. Parts uncovered before
  // (a window closed just now) are painted from it too.
  XSetWindowBackgroundPixmap(d, w, p);
  XFreePixmap(d, p);
  XClearArea(d, w, 0, 0, 0, 0, False);
  XFlush(d);
}

void X11SetDialogHints(SDL_Window* Window, bool Resizable) {
  SDL_SysWMinfo info;
  if (!InfoOf(Window, info)) return;
  Display* d = info.info.x11.display;
  const ::Window w = info.info.x11.window;
  Atom type = XInternAtom(d, "_NET_WM_WINDOW_TYPE", False);
  Atom dialog = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DIALOG", False);
  XChangeProperty(d, w, type, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&dialog), 1);
  // The Motif hints every window manager reads: which functions and which frame
  // buttons the window offers (flags, functions, decorations, input mode, status).
  constexpr long kFunctions = 1L << 0, kDecorations = 1L << 1;
  constexpr long kFuncResize = 1L << 1, kFuncMove = 1L << 2, kFuncClose = 1L << 5;
  constexpr long kDecorBorder = 1L << 1, kDecorResizeH = 1L << 2, kDecorTitle = 1L << 3, kDecorMenu = 1L << 4;
  long hints[5] = {kFunctions | kDecorations, kFuncMove | kFuncClose | (Resizable ? kFuncResize : 0),
                   kDecorBorder | kDecorTitle | kDecorMenu | (Resizable ? kDecorResizeH : 0), 0, 0};
  Atom motif = XInternAtom(d, "_MOTIF_WM_HINTS", False);
  XChangeProperty(d, w, motif, motif, 32, PropModeReplace, reinterpret_cast<unsigned char*>(hints), 5);
}

bool X11HasInputFocus(SDL_Window* Window) {
  SDL_SysWMinfo info;
  if (!InfoOf(Window, info)) return true;
  ::Window focus = 0;
  int revert = 0;
  XGetInputFocus(info.info.x11.display, &focus, &revert);
  return focus == info.info.x11.window;
}

unsigned long X11WindowOf(SDL_Window* Window) {
  SDL_SysWMinfo info;
  return InfoOf(Window, info) ? static_cast<unsigned long>(info.info.x11.window) : 0;
}

unsigned long X11DestroyedWindow(const SDL_SysWMmsg* Msg) {
  if (!Msg || Msg->subsystem != SDL_SYSWM_X11 || Msg->msg.x11.event.type != DestroyNotify) return 0;
  return static_cast<unsigned long>(Msg->msg.x11.event.xdestroywindow.window);
}

void X11HearViewable(SDL_Window* Window) {
  SDL_SysWMinfo info;
  if (!InfoOf(Window, info)) return;
  Display* d = info.info.x11.display;
  XWindowAttributes a;
  if (XGetWindowAttributes(d, info.info.x11.window, &a))
    XSelectInput(d, info.info.x11.window, a.your_event_mask | VisibilityChangeMask);
}

unsigned long X11ViewableWindow(const SDL_SysWMmsg* Msg) {
  if (!Msg || Msg->subsystem != SDL_SYSWM_X11 || Msg->msg.x11.event.type != VisibilityNotify) return 0;
  return static_cast<unsigned long>(Msg->msg.x11.event.xvisibility.window);
}

bool X11WindowViewable(SDL_Window* Window) {
  SDL_SysWMinfo info;
  if (!InfoOf(Window, info)) return true;
  Display* d = info.info.x11.display;
  const ::Window w = info.info.x11.window;
  XWindowAttributes a;
  return AskAbout(d, w, [&] { return XGetWindowAttributes(d, w, &a) != 0; }) && a.map_state == IsViewable;
}

bool X11WindowExists(SDL_Window* Window) {
  SDL_SysWMinfo info;
  if (!InfoOf(Window, info)) return true;
  Display* d = info.info.x11.display;
  const ::Window w = info.info.x11.window;
  XWindowAttributes a;
  return AskAbout(d, w, [&] { return XGetWindowAttributes(d, w, &a) != 0; });
}

namespace {

bool ReadFrameExtents(Display* D, ::Window W, int& Left, int& Right, int& Top, int& Bottom) {
  long v[4] = {};
  if (!ReadLongs(D, W, XInternAtom(D, "_NET_FRAME_EXTENTS", False), XA_CARDINAL, v, 4)) return false;
  Left = static_cast<int>(v[0]);
  Right = static_cast<int>(v[1]);
  Top = static_cast<int>(v[2]);
  Bottom = static_cast<int>(v[3]);
  return true;
}

}  // namespace

bool X11FrameExtentsAhead(SDL_Window* Window, int& Left, int& Right, int& Top, int& Bottom) {
  SDL_SysWMinfo info;
  if (!InfoOf(Window, info)) return false;
  Display* d = info.info.x11.display;
  const ::Window w = info.info.x11.window;
  const ::Window root = DefaultRootWindow(d);
  if (!ManagerEstimatesFrames(d, root)) return false;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.display = d;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(d, "_NET_REQUEST_FRAME_EXTENTS", False);
  e.xclient.format = 32;
  XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XFlush(d);
  // The window manager answers by setting the property. One slow to answer (a busy
  // machine) leaves the caller to expect a frame, and to learn the real one later.
  const Uint64 until = SDL_GetTicks64() + 500;
  while (!ReadFrameExtents(d, w, Left, Right, Top, Bottom)) {
    if (SDL_GetTicks64() >= until) return false;
    SDL_Delay(1);
  }
  return true;
}

bool X11ManagerFramesWindows(SDL_Window* Window) {
  SDL_SysWMinfo info;
  return InfoOf(Window, info) && ManagerEstimatesFrames(info.info.x11.display, DefaultRootWindow(info.info.x11.display));
}

bool X11FrameExtents(SDL_Window* Window, int& Left, int& Right, int& Top, int& Bottom) {
  SDL_SysWMinfo info;
  if (!InfoOf(Window, info)) return false;
  Display* d = info.info.x11.display;
  const ::Window w = info.info.x11.window;
  return AskAbout(d, w, [&] { return ReadFrameExtents(d, w, Left, Right, Top, Bottom); });
}

bool X11SetNoFrame(SDL_Window* Window) {
  SDL_SysWMinfo info;
  if (!InfoOf(Window, info) || X11ConnectionLost()) return false;
  Display* d = info.info.x11.display;
  const ::Window w = info.info.x11.window;
  XGrabServer(d);
  bool onScreen = false;
  if (!ManagerHolds(d)) {
    ::Window treeRoot = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    onScreen = AskAbout(d, w, [&] { return XQueryTree(d, w, &treeRoot, &parent, &children, &count) != 0; }) &&
               parent == treeRoot;
    if (children) XFree(children);
  }
  if (onScreen) {
    long none[4] = {0, 0, 0, 0};
    XChangeProperty(d, w, XInternAtom(d, "_NET_FRAME_EXTENTS", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(none), 4);
  }
  XUngrabServer(d);
  XFlush(d);
  return onScreen;
}

unsigned long X11FrameExtentsWindow(const SDL_SysWMmsg* Msg) {
  if (!Msg || Msg->subsystem != SDL_SYSWM_X11 || Msg->msg.x11.event.type != PropertyNotify) return 0;
  const XPropertyEvent& e = Msg->msg.x11.event.xproperty;
  if (e.state != PropertyNewValue || e.atom != XInternAtom(e.display, "_NET_FRAME_EXTENTS", False)) return 0;
  return static_cast<unsigned long>(e.window);
}

unsigned long X11ConfiguredWindow(const SDL_SysWMmsg* Msg) {
  if (!Msg || Msg->subsystem != SDL_SYSWM_X11 || Msg->msg.x11.event.type != ConfigureNotify) return 0;
  return static_cast<unsigned long>(Msg->msg.x11.event.xconfigure.window);
}

unsigned long X11ReparentedWindow(const SDL_SysWMmsg* Msg, bool& IntoFrame) {
  if (!Msg || Msg->subsystem != SDL_SYSWM_X11 || Msg->msg.x11.event.type != ReparentNotify) return 0;
  const XReparentEvent& e = Msg->msg.x11.event.xreparent;
  IntoFrame = e.parent != DefaultRootWindow(e.display);
  return static_cast<unsigned long>(e.window);
}

void X11SetSizeLimits(SDL_Window* Window, int MinWidth, int MinHeight, int MaxWidth, int MaxHeight) {
  SDL_SysWMinfo info;
  if (!InfoOf(Window, info)) return;
  Display* d = info.info.x11.display;
  const ::Window w = info.info.x11.window;
  XSizeHints* hints = XAllocSizeHints();
  if (!hints) return;
  long supplied = 0;
  if (!XGetWMNormalHints(d, w, hints, &supplied)) hints->flags = 0;
  hints->min_width = MinWidth;
  hints->min_height = MinHeight;
  hints->flags |= PMinSize;
  if (MaxWidth > 0 || MaxHeight > 0) {
    hints->max_width = MaxWidth > 0 ? MaxWidth : 16384;
    hints->max_height = MaxHeight > 0 ? MaxHeight : 16384;
    hints->flags |= PMaxSize;
  } else {
    hints->flags &= ~PMaxSize;
  }
  XSetWMNormalHints(d, w, hints);
  XFree(hints);
  XFlush(d);
}

bool X11InputElsewhere(const SDL_SysWMmsg* Msg) {
  if (!Msg || Msg->subsystem != SDL_SYSWM_X11) return false;
  const XEvent& e = Msg->msg.x11.event;
  switch (e.type) {
    case EnterNotify:
    case LeaveNotify:
      return e.xcrossing.mode == NotifyGrab;
    case FocusIn:
    case FocusOut:
      return e.xfocus.mode == NotifyGrab;
    case GenericEvent: {
      // The event's data is gone by now (SDL frees it as it hands the message on);
      // its extension and kind stay with the message.
      static int opcode = -1;
      if (opcode == -1) {
        int event = 0, error = 0;
        if (!XQueryExtension(e.xcookie.display, "XInputExtension", &opcode, &event, &error)) opcode = 0;
      }
      return opcode > 0 && e.xcookie.extension == opcode && e.xcookie.evtype == XI_RawButtonPress;
    }
    default:
      return false;
  }
}

bool X11WindowPosition(SDL_Window* Window, int& X, int& Y, bool& Framed, unsigned long* Frame) {
  SDL_SysWMinfo info;
  if (!InfoOf(Window, info)) return false;
  Display* d = info.info.x11.display;
  const ::Window w = info.info.x11.window;
  const ::Window root = DefaultRootWindow(d);
  return AskAbout(d, w, [&] {
    ::Window treeRoot = 0, parent = 0, child = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d, w, &treeRoot, &parent, &children, &count)) return false;
    if (children) XFree(children);
    Framed = parent != root;
    if (Frame) *Frame = Framed ? static_cast<unsigned long>(parent) : 0;
    return XTranslateCoordinates(d, w, root, 0, 0, &X, &Y, &child) != 0;
  });
}

void X11ConfirmUnmapAhead(SDL_Window* Window) {
  SDL_SysWMinfo info;
  if (!InfoOf(Window, info)) return;
  XEvent e{};
  e.xunmap.type = UnmapNotify;
  e.xunmap.send_event = True;
  e.xunmap.display = info.info.x11.display;
  e.xunmap.event = info.info.x11.window;
  e.xunmap.window = info.info.x11.window;
  e.xunmap.from_configure = False;
  XPutBackEvent(info.info.x11.display, &e);
}
