// Test helpers for the one-core and the banded paths: run the same work under
// each mode and compare the bitmaps byte for byte (pixels of every row, palette,
// alpha channel).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "vxbitmap.h"
#include "vxparallel.h"

namespace paralleltest {

struct TPicSize {
  int32_t W, H;
};
// Odd sizes, a single row and a single column: bands of one row and uneven bands.
constexpr TPicSize kSizes[] = {{37, 23}, {61, 1}, {1, 29}, {45, 52}};

const TVXPixelFormat kAllFormats[] = {vx1g, vx8p, vx8g, vx16g, vx24RGB, vx32f, vxCMYK, vxRGB48, vxCIELab, vx32RGB};

// A copy of B (pixels, palette and alpha channel).
inline std::unique_ptr<TVXBitmap> Copy(TVXBitmap* B) {
  auto c = std::make_unique<TVXBitmap>();
  c->Assign(B);
  return c;
}

inline size_t UsedRowBytes(TVXBitmap* B) {
  return B->GetPixelFormat() == vx1g ? static_cast<size_t>((B->GetWidth() + 7) / 8)
                                     : static_cast<size_t>(B->GetWidth()) * static_cast<size_t>(B->GetBitCount() / 8);
}

// Where A and B first differ, or "" when they are the same picture.
inline std::string Difference(TVXBitmap* A, TVXBitmap* B) {
  if (A->GetWidth() != B->GetWidth() || A->GetHeight() != B->GetHeight() || A->GetPixelFormat() != B->GetPixelFormat())
    return "shape " + std::to_string(A->GetWidth()) + "x" + std::to_string(A->GetHeight()) + " vs " +
           std::to_string(B->GetWidth()) + "x" + std::to_string(B->GetHeight());
  for (int32_t y = 0; y < A->GetHeight(); ++y)
    if (std::memcmp(A->Scanline(y), B->Scanline(y), UsedRowBytes(A)) != 0) return "row " + std::to_string(y);
  for (int32_t i = 0; i < A->GetPaletteLen(); ++i) {
    const TVXRGB a = A->GetPaletteColor(i), b = B->GetPaletteColor(i);
    if (a.r != b.r || a.g != b.g || a.b != b.b) return "palette " + std::to_string(i);
  }
  if (A->HasAlphaChannel() != B->HasAlphaChannel()) return "alpha channel present in one only";
  if (A->HasAlphaChannel()) {
    const std::string d = Difference(A->GetAlphaChannel(), B->GetAlphaChannel());
    if (!d.empty()) return "alpha " + d;
  }
  return "";
}

// The threads of the next banded run: 2, 3, .. every core in turn, one count a
// call, so that the engines' tests together meet the band splits of every count.
inline int32_t NextThreadCount() {
  static const int32_t cores = [] {
    TVXParallelModeScope all(vxpmParallel);
    return VXParallelThreads();
  }();
  static int32_t calls = 0;
  return cores < 2 ? 1 : 2 + calls++ % (cores - 1);
}

// Runs Work on a copy of Source under each mode (the banded one with every size
// split, on a number of threads that changes from call to call) and expects equal
// results.
inline void ExpectSameOnBothPaths(TVXBitmap* Source, const std::function<void(TVXBitmap*)>& Work,
                                  const std::string& What) {
  auto one = Copy(Source), many = Copy(Source);
  {
    TVXParallelModeScope serial(vxpmSerial);
    Work(one.get());
  }
  const int32_t threads = NextThreadCount();
  {
    TVXParallelModeScope banded(vxpmParallel, -1, threads);
    Work(many.get());
  }
  EXPECT_EQ(Difference(one.get(), many.get()), "") << What << " (" << threads << " threads)";
}

}  // namespace paralleltest
