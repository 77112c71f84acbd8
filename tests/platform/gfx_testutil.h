// Helpers of the graphics tests: a device context over a small white surface, pixel
// pictures as text, and running the oracle tools.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "gdi.h"
#include "graphics.h"
#include "testtools.h"

// A 32-bit top-down surface filled with white and a DC drawing on it.
struct TTestDC {
  TSurface Surface;
  HDC DC;
  TTestDC(int w, int h, COLORREF fill = RGB(255, 255, 255)) : Surface(w, h, 32, false), DC(CreateDCForSurface(&Surface)) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) Surface.SetRaw(x, y, Surface.RawFromColor(fill));
  }
  ~TTestDC() { DeleteDC(DC); }
  COLORREF At(int x, int y) const { return Surface.ColorFromRaw(Surface.GetRaw(x, y)); }
  // One character per pixel: '.' white, '#' black, 'r' red, 'g' green, 'b' blue, '?' other.
  std::string Picture() const {
    std::string s;
    for (int y = 0; y < Surface.Height(); ++y) {
      for (int x = 0; x < Surface.Width(); ++x) {
        switch (At(x, y)) {
          case RGB(255, 255, 255): s += '.'; break;
          case RGB(0, 0, 0): s += '#'; break;
          case RGB(255, 0, 0): s += 'r'; break;
          case RGB(0, 255, 0): s += 'g'; break;
          case RGB(0, 0, 255): s += 'b'; break;
          default: s += '?'; break;
        }
      }
      s += '\n';
    }
    return s;
  }
};

// Joins rows written one per string literal.
inline std::string Rows(std::initializer_list<const char*> rows) {
  std::string s;
  for (const char* r : rows) { s += r; s += '\n'; }
  return s;
}

// A fresh temporary file name with the given suffix (the file is removed by the caller).
inline std::string TempName(const std::string& suffix) {
  char buf[] = "/tmp/gfxtestXXXXXX";
  int fd = mkstemp(buf);
  if (fd >= 0) close(fd);
  std::remove(buf);
  return std::string(buf) + suffix;
}

// Runs a command and returns its standard output.
inline std::string RunTool(const std::string& cmd, int* status = nullptr) {
  return CaptureCommand(cmd, status);
}
