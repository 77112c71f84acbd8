// The picture the program benchmarks open: a W x H gradient with a fine checker
// pattern in its blue, saved to FileName in the format its extension names.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>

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

// The file the program benchmarks open: the one TARNWICK_BENCH_PICTURE names (a
// photograph, as codec_compare.py passes it), else the gradient of W x H written
// as Folder/big.jpg.
inline String BenchAppPictureFile(const String& Folder, int32_t W, int32_t H) {
  const char* given = std::getenv("TARNWICK_BENCH_PICTURE");
  if (given && *given) return given;
  const String name = Folder + "/big.jpg";
  BenchWriteAppPicture(name, W, H);
  return name;
}

// The process's highest resident size in MB (VmHWM).
inline double BenchPeakResidentMB() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  double mb = 0;
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, "VmHWM:", 6) == 0) mb = std::atof(line + 6) / 1024;
  std::fclose(f);
  return mb;
}
