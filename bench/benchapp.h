// The picture the program benchmarks open: a W x H gradient with a fine checker
// pattern in its blue, saved to FileName in the format its extension names.
#pragma once

#include "vistrel.h"
#include "vistrelio.h"

inline void BenchWriteAppPicture(const String& FileName, int32_t W, int32_t H) {
  TVistrel v(nullptr);
  TVXBitmap* b = v.GetImageBitmap();
  b->Allocate(W, H, vx24RGB);
  for (int32_t y = 0; y < H; ++y) {
    uint8_t* r = b->Scanline(y);
    for (int32_t x = 0; x < W; ++x) {
      r[3 * x] = static_cast<uint8_t>(x * 255 / W);
      r[3 * x + 1] = static_cast<uint8_t>(y * 255 / H);
      r[3 * x + 2] = static_cast<uint8_t>((x / 8 ^ y / 8) & 0xFF);
    }
  }
  static_cast<TVistrelIO*>(v.GetIO())->SaveToFile(FileName);
}
