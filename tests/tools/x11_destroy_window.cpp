// Another X client for the real-window tests: destroys the window whose id it is
// given (decimal or 0x-hex), as any program on the display may, and exits. An error
// (the window gone already) is reported in the exit code, not fatal.
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>

namespace {

int GErrors = 0;

int CountError(Display*, XErrorEvent*) {
  ++GErrors;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s WINDOW\n", argv[0]);
    return 2;
  }
  char* end = nullptr;
  const unsigned long window = std::strtoul(argv[1], &end, 0);
  if (!end || *end || window == 0) {
    std::fprintf(stderr, "not a window id: %s\n", argv[1]);
    return 2;
  }
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "cannot open the display\n");
    return 2;
  }
  XSetErrorHandler(&CountError);
  XDestroyWindow(d, window);
  XSync(d, False);
  XCloseDisplay(d);
  return GErrors ? 1 : 0;
}
