// The pictures of the benchmarks: the photograph-like one the codec benchmarks read
// and write (smooth gradients with fine texture, made once per size), and the
// gradient with a checked blue channel that the processing, view and program
// benchmarks work on.
#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <utility>

#include "vxbitmap.h"

inline TVXBitmap* BenchPhoto(int32_t W, int32_t H) {
  static std::map<std::pair<int32_t, int32_t>, std::unique_ptr<TVXBitmap>> made;
  std::unique_ptr<TVXBitmap>& b = made[{W, H}];
  if (b) return b.get();
  b = std::make_unique<TVXBitmap>(W, H, vx24RGB);
  uint32_t seed = 12345;
  for (int32_t y = 0; y < H; ++y) {
    uint8_t* row = b->Scanline(y);
    for (int32_t x = 0; x < W; ++x) {
      seed = seed * 1103515245u + 12345u;
      const int noise = static_cast<int>((seed >> 16) & 7) - 4;
      row[3 * x] = static_cast<uint8_t>(std::clamp((x * 255) / W + noise, 0, 255));
      row[3 * x + 1] = static_cast<uint8_t>(std::clamp((y * 255) / H + noise, 0, 255));
      row[3 * x + 2] = static_cast<uint8_t>(std::clamp(((x + y) * 128) / (W + H) + 64 + noise, 0, 255));
    }
  }
  return b.get();
}

// Makes B a W x H 24-bit picture: red grows to the right, green downwards, and blue
// is the exclusive or of the column and the row, each divided by 2^CellShift.
inline void BenchGradient(TVXBitmap* B, int32_t W, int32_t H, int32_t CellShift = 0) {
  B->Allocate(W, H, vx24RGB);
  for (int32_t y = 0; y < H; ++y) {
    uint8_t* r = B->Scanline(y);
    for (int32_t x = 0; x < W; ++x) {
      r[3 * x] = static_cast<uint8_t>(x * 255 / W);
      r[3 * x + 1] = static_cast<uint8_t>(y * 255 / H);
      r[3 * x + 2] = static_cast<uint8_t>(((x >> CellShift) ^ (y >> CellShift)) & 0xFF);
    }
  }
}
