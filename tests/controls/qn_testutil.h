// Helpers of the styled-control tests: bitmaps as pixel grids, character pictures,
// running an oracle script under the system Python, and headless forms.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "graphics.h"
#include "testtools.h"

// A bitmap of the given size filled with one colour.
inline std::unique_ptr<TBitmap> FilledBitmap(int32_t W, int32_t H, TColor Fill) {
  auto b = std::make_unique<TBitmap>();
  b->SetSize(W, H);
  b->GetCanvas()->GetBrush()->SetColor(Fill);
  b->GetCanvas()->FillRect(TRect{0, 0, W, H});
  return b;
}

// The colour of a bitmap pixel as 0x00bbggrr.
inline COLORREF PixelOf(TBitmap& B, int32_t X, int32_t Y) {
  return COLORREF(B.GetCanvas()->GetPixel(X, Y)) & 0xFFFFFF;
}

// One character per pixel from a legend of colours ('?' for any other colour).
inline std::string PictureOf(TBitmap& B, const std::map<COLORREF, char>& Legend, TRect R = {}) {
  if (R.IsEmpty()) R = TRect{0, 0, B.GetWidth(), B.GetHeight()};
  std::string s;
  for (int32_t y = R.Top; y < R.Bottom; ++y) {
    for (int32_t x = R.Left; x < R.Right; ++x) {
      auto it = Legend.find(PixelOf(B, x, y));
      s += it == Legend.end() ? '?' : it->second;
    }
    s += '\n';
  }
  return s;
}

inline std::string JoinRows(std::initializer_list<const char*> Rows) {
  std::string s;
  for (const char* r : Rows) {
    s += r;
    s += '\n';
  }
  return s;
}

// Writes the pixels as rows of hexadecimal COLORREFs, one line per row.
inline void WritePixels(std::ostream& Out, TBitmap& B) {
  for (int32_t y = 0; y < B.GetHeight(); ++y) {
    for (int32_t x = 0; x < B.GetWidth(); ++x) Out << std::hex << PixelOf(B, x, y) << std::dec << ' ';
    Out << '\n';
  }
}

inline std::string QnTempName(const std::string& Suffix) {
  char buf[] = "/tmp/qntestXXXXXX";
  int fd = mkstemp(buf);
  if (fd >= 0) close(fd);
  std::remove(buf);
  return std::string(buf) + Suffix;
}

// Runs Script under the system Python with Input as its standard input file and
// returns what it printed.
inline std::string RunPython(const std::string& Script, const std::string& Input) {
  const std::string script = QnTempName(".py"), input = QnTempName(".txt");
  std::ofstream(script) << Script;
  std::ofstream(input) << Input;
  std::string out = CaptureCommand("/usr/bin/python3 " + script + " < " + input + " 2>&1");
  std::remove(script.c_str());
  std::remove(input.c_str());
  return out;
}
