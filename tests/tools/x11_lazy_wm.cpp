// A window manager for the real-window tests that is slow to decide, or never does:
// it takes the display's window management (SubstructureRedirect on the root), as
// any window manager does, and then, by its mode:
//
//   x11_lazy_wm [DELAY]      maps a window asked to be mapped only DELAY seconds
//                            after the request, or, without DELAY, never. Without
//                            DELAY it answers no configure request either; with one
//                            it grants each at once.
//   x11_lazy_wm --drop-first sets the first map request of each window aside for
//                            good (as a window manager stopped at the wrong moment
//                            was seen to) and maps at once on a later one.
//   x11_lazy_wm --frame DELAY  frames windows as a busy window manager does: it
//                            answers a request for frame extents ahead only DELAY
//                            seconds late; on a map request it takes the window
//                            into a frame made at the screen's corner (the window at
//                            0,0 inside it, which the X server reports), tells the
//                            frame extents, then is busy for DELAY seconds before it
//                            places the frame where the window asked to be (north-
//                            west gravity: the frame's corner there), maps both and
//                            reports the window's place; later configure requests
//                            move and size the frame with the window.
//
// It writes "ready" when it holds the display and "map request 0xID" for each
// request, on standard output, and runs until it is ended (or its display is).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <vector>

namespace {

bool GRefused = false;

// The only error expected is the refusal of the redirect: another window manager runs.
int NoteError(Display*, XErrorEvent* E) {
  if (E->error_code == BadAccess) GRefused = true;
  return 0;
}

using TClock = std::chrono::steady_clock;

enum class TDueKind { Map, Extents };

struct TDue {
  Window W;
  TClock::time_point At;
  TDueKind Kind = TDueKind::Map;
};

// The frame's edges in --frame mode: left, right, top (the title bar), bottom.
constexpr long kFrameLeft = 1, kFrameRight = 1, kFrameTop = 20, kFrameBottom = 5;

TClock::time_point After(double Seconds) {
  return TClock::now() + std::chrono::duration_cast<TClock::duration>(std::chrono::duration<double>(Seconds));
}

void SetFrameExtents(Display* D, Window W) {
  long v[4] = {kFrameLeft, kFrameRight, kFrameTop, kFrameBottom};
  XChangeProperty(D, W, XInternAtom(D, "_NET_FRAME_EXTENTS", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(v), 4);
}

// Says so on the root window: a window manager that frames windows and answers
// requests for frame extents ahead.
void AnnounceFraming(Display* D, Window Root) {
  const Window check = XCreateSimpleWindow(D, Root, -10, -10, 1, 1, 0, 0, 0);
  const Atom wmCheck = XInternAtom(D, "_NET_SUPPORTING_WM_CHECK", False);
  long c = static_cast<long>(check);
  XChangeProperty(D, check, wmCheck, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&c), 1);
  XChangeProperty(D, Root, wmCheck, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&c), 1);
  const char name[] = "x11_lazy_wm";
  XChangeProperty(D, check, XInternAtom(D, "_NET_WM_NAME", False), XInternAtom(D, "UTF8_STRING", False), 8,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(name), sizeof name - 1);
  Atom supported[] = {XInternAtom(D, "_NET_SUPPORTED", False), wmCheck, XInternAtom(D, "_NET_FRAME_EXTENTS", False),
                      XInternAtom(D, "_NET_REQUEST_FRAME_EXTENTS", False)};
  XChangeProperty(D, Root, XInternAtom(D, "_NET_SUPPORTED", False), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(supported), 4);
}

// The window manager's report of a framed window's place on the screen.
void ReportPlace(Display* D, Window W, int X, int Y, int Width, int Height) {
  XEvent e{};
  e.xconfigure.type = ConfigureNotify;
  e.xconfigure.display = D;
  e.xconfigure.event = W;
  e.xconfigure.window = W;
  e.xconfigure.x = X;
  e.xconfigure.y = Y;
  e.xconfigure.width = Width;
  e.xconfigure.height = Height;
  e.xconfigure.border_width = 0;
  e.xconfigure.above = None;
  e.xconfigure.override_redirect = False;
  XSendEvent(D, W, False, StructureNotifyMask, &e);
}

struct TFramed {
  Window Frame = 0;
  int X = 0, Y = 0, Width = 1, Height = 1;  // the frame's corner and the window's size
};

class TFramer {
 public:
  TFramer(Display* D, double Delay) : FD(D), FRoot(DefaultRootWindow(D)), FDelay(Delay) {}
  bool Has(Window W) const { return FClients.count(W) != 0; }
  bool IsFrame(Window W) const {
    for (const auto& [c, f] : FClients)
      if (f.Frame == W) return true;
    return false;
  }
  void Manage(Window W) {
    if (Has(W)) {
      XMapRaised(FD, FClients[W].Frame);
      return;
    }
    XWindowAttributes a;
    if (!XGetWindowAttributes(FD, W, &a)) return;
    TFramed f;
    f.X = a.x;
    f.Y = a.y;
    f.Width = a.width;
    f.Height = a.height;
    f.Frame = XCreateSimpleWindow(FD, FRoot, 0, 0, 1, 1, 0, 0, 0x808080);
    XSelectInput(FD, f.Frame, SubstructureRedirectMask | SubstructureNotifyMask);
    FClients[W] = f;
    XAddToSaveSet(FD, W);
    XReparentWindow(FD, W, f.Frame, 0, 0);
    // Reported by the X server as a change of the window inside its new parent.
    XSetWindowBorderWidth(FD, W, 0);
    SetFrameExtents(FD, W);
    XFlush(FD);
    // Busy elsewhere: nothing is handled meanwhile.
    usleep(static_cast<useconds_t>(FDelay * 1e6));
    Place(W);
    XMapWindow(FD, W);
    XMapRaised(FD, f.Frame);
  }
  void Configure(const XConfigureRequestEvent& R) {
    TFramed& f = FClients[R.window];
    if (R.value_mask & CWX) f.X = R.x;
    if (R.value_mask & CWY) f.Y = R.y;
    if (R.value_mask & CWWidth) f.Width = std::max(1, R.width);
    if (R.value_mask & CWHeight) f.Height = std::max(1, R.height);
    Place(R.window);
  }
  void Forget(Window W) {
    auto it = FClients.find(W);
    if (it == FClients.end()) return;
    XDestroyWindow(FD, it->second.Frame);
    FClients.erase(it);
  }

 private:
  void Place(Window W) {
    const TFramed& f = FClients[W];
    XMoveResizeWindow(FD, f.Frame, f.X, f.Y, static_cast<unsigned>(f.Width + kFrameLeft + kFrameRight),
                      static_cast<unsigned>(f.Height + kFrameTop + kFrameBottom));
    XMoveResizeWindow(FD, W, kFrameLeft, kFrameTop, static_cast<unsigned>(f.Width), static_cast<unsigned>(f.Height));
    ReportPlace(FD, W, f.X + static_cast<int>(kFrameLeft), f.Y + static_cast<int>(kFrameTop), f.Width, f.Height);
  }
  Display* FD;
  Window FRoot;
  double FDelay;
  std::map<Window, TFramed> FClients;
};

bool ReadDelay(const char* Text, double& Delay) {
  char* end = nullptr;
  Delay = std::strtod(Text, &end);
  return end && !*end && Delay >= 0;
}

}  // namespace

int main(int argc, char** argv) {
  double delay = -1;
  bool dropFirst = false, frame = false;
  if (argc == 2 && std::strcmp(argv[1], "--drop-first") == 0) {
    dropFirst = true;
  } else if (argc == 3 && std::strcmp(argv[1], "--frame") == 0) {
    frame = true;
    if (!ReadDelay(argv[2], delay)) {
      std::fprintf(stderr, "not a delay in seconds: %s\n", argv[2]);
      return 2;
    }
  } else if (argc == 2) {
    if (!ReadDelay(argv[1], delay)) {
      std::fprintf(stderr, "not a delay in seconds: %s\n", argv[1]);
      return 2;
    }
  } else if (argc != 1) {
    std::fprintf(stderr, "usage: %s [DELAY | --drop-first | --frame DELAY]\n", argv[0]);
    return 2;
  }
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "cannot open the display\n");
    return 2;
  }
  XSetErrorHandler(&NoteError);
  const Window root = DefaultRootWindow(d);
  XSelectInput(d, root, SubstructureRedirectMask | SubstructureNotifyMask);
  XSync(d, False);
  if (GRefused) {
    std::fprintf(stderr, "another window manager runs\n");
    return 1;
  }
  if (frame) AnnounceFraming(d, root);
  XSync(d, False);
  std::printf("ready\n");
  std::fflush(stdout);
  TFramer framer(d, delay);
  const Atom requestExtents = XInternAtom(d, "_NET_REQUEST_FRAME_EXTENTS", False);
  std::set<Window> setAside;
  std::vector<TDue> due;
  for (;;) {
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type == MapRequest) {
        const Window w = e.xmaprequest.window;
        std::printf("map request 0x%lx\n", static_cast<unsigned long>(w));
        std::fflush(stdout);
        if (frame) {
          framer.Manage(w);
        } else if (dropFirst) {
          if (setAside.insert(w).second) continue;
          XMapRaised(d, w);
        } else if (delay >= 0) {
          due.push_back({w, After(delay)});
        }
      } else if (e.type == ConfigureRequest && (delay >= 0 || dropFirst)) {
        const XConfigureRequestEvent& r = e.xconfigurerequest;
        if (frame && framer.Has(r.window)) {
          framer.Configure(r);
          continue;
        }
        XWindowChanges c{};
        c.x = r.x;
        c.y = r.y;
        c.width = r.width;
        c.height = r.height;
        c.border_width = r.border_width;
        c.sibling = r.above;
        c.stack_mode = r.detail;
        XConfigureWindow(d, r.window, static_cast<unsigned>(r.value_mask), &c);
      } else if (e.type == ClientMessage && frame && e.xclient.message_type == requestExtents) {
        due.push_back({e.xclient.window, After(delay), TDueKind::Extents});
      } else if (e.type == DestroyNotify && frame && !framer.IsFrame(e.xdestroywindow.window)) {
        framer.Forget(e.xdestroywindow.window);
      }
    }
    const auto now = TClock::now();
    for (auto it = due.begin(); it != due.end();) {
      if (it->At > now) {
        ++it;
        continue;
      }
      // A window destroyed meanwhile is an error, noted and passed.
      if (it->Kind == TDueKind::Map) XMapWindow(d, it->W);
      else SetFrameExtents(d, it->W);
      it = due.erase(it);
    }
    XFlush(d);
    int timeout = -1;
    for (const TDue& w : due) {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(w.At - now).count() + 1;
      timeout = timeout < 0 ? static_cast<int>(ms) : std::min(timeout, static_cast<int>(ms));
    }
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    if (poll(&p, 1, timeout) > 0 && (p.revents & (POLLHUP | POLLERR))) return 0;
  }
}
