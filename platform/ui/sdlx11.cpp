// X11 details of the SDL backend (see sdlx11.h).
#include "sdlx11.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

#include <atomic>
#include <cstdio>
#include <mutex>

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

// In place of Xlib's exit: back into the request that found the connection broken.
void ReturnToProgram(Display*, void*) {}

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

void X11UnmapWindow(SDL_Window* Window) {
  SDL_SysWMinfo info;
  if (!InfoOf(Window, info)) return;
  XUnmapWindow(info.info.x11.display, info.info.x11.window);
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

unsigned long X11WindowOf(SDL_Window* Window) {
  SDL_SysWMinfo info;
  return InfoOf(Window, info) ? static_cast<unsigned long>(info.info.x11.window) : 0;
}

unsigned long X11DestroyedWindow(const SDL_SysWMmsg* Msg) {
  if (!Msg || Msg->subsystem != SDL_SYSWM_X11 || Msg->msg.x11.event.type != DestroyNotify) return 0;
  return static_cast<unsigned long>(Msg->msg.x11.event.xdestroywindow.window);
}

bool X11WindowExists(SDL_Window* Window) {
  SDL_SysWMinfo info;
  if (!InfoOf(Window, info)) return true;
  Display* d = info.info.x11.display;
  XSync(d, False);
  GAskedWindowGone.store(false);
  GAskedWindow.store(static_cast<unsigned long>(info.info.x11.window));
  XWindowAttributes a;
  const Status got = XGetWindowAttributes(d, info.info.x11.window, &a);
  XSync(d, False);
  GAskedWindow.store(0);
  return got != 0 && !GAskedWindowGone.load();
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
