// A window manager for the real-window tests that is slow to decide, or never does:
// it takes the display's window management (SubstructureRedirect on the root), as
// any window manager does, and then maps a window asked to be mapped only DELAY
// seconds after the request, or, without DELAY, never. Without DELAY it answers no
// configure request either; with one it grants each at once. It writes "ready" when
// it holds the display and "map request 0xID" for each request, on standard output,
// and runs until it is ended (or its display is).
//
// Usage: x11_lazy_wm [DELAY]
#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

bool GRefused = false;

// The only error expected is the refusal of the redirect: another window manager runs.
int NoteError(Display*, XErrorEvent* E) {
  if (E->error_code == BadAccess) GRefused = true;
  return 0;
}

using TClock = std::chrono::steady_clock;

struct TDue {
  Window W;
  TClock::time_point At;
};

}  // namespace

int main(int argc, char** argv) {
  double delay = -1;
  if (argc == 2) {
    char* end = nullptr;
    delay = std::strtod(argv[1], &end);
    if (!end || *end || delay < 0) {
      std::fprintf(stderr, "not a delay in seconds: %s\n", argv[1]);
      return 2;
    }
  } else if (argc != 1) {
    std::fprintf(stderr, "usage: %s [DELAY]\n", argv[0]);
    return 2;
  }
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "cannot open the display\n");
    return 2;
  }
  XSetErrorHandler(&NoteError);
  XSelectInput(d, DefaultRootWindow(d), SubstructureRedirectMask | SubstructureNotifyMask);
  XSync(d, False);
  if (GRefused) {
    std::fprintf(stderr, "another window manager runs\n");
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  std::vector<TDue> due;
  for (;;) {
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type == MapRequest) {
        std::printf("map request 0x%lx\n", static_cast<unsigned long>(e.xmaprequest.window));
        std::fflush(stdout);
        if (delay >= 0)
          due.push_back({e.xmaprequest.window,
                         TClock::now() + std::chrono::duration_cast<TClock::duration>(
                                             std::chrono::duration<double>(delay))});
      } else if (e.type == ConfigureRequest && delay >= 0) {
        const XConfigureRequestEvent& r = e.xconfigurerequest;
        XWindowChanges c{};
        c.x = r.x;
        c.y = r.y;
        c.width = r.width;
        c.height = r.height;
        c.border_width = r.border_width;
        c.sibling = r.above;
        c.stack_mode = r.detail;
        XConfigureWindow(d, r.window, static_cast<unsigned>(r.value_mask), &c);
      }
    }
    const auto now = TClock::now();
    for (auto it = due.begin(); it != due.end();) {
      if (it->At > now) {
        ++it;
        continue;
      }
      XMapWindow(d, it->W);  // a window destroyed meanwhile is an error, noted and passed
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
