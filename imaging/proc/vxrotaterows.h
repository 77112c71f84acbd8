// Fast rows of the rotations: the bilinear one four output pixels at a time where
// all their neighbours are picture pixels, with the same double arithmetic as the
// portable pixel loop (so the same bytes), and the blend of the antialiased shears.
// The fast forms need AVX2 (see VXKernelSimd).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

// Round((prev * wp + cur * wc + 2048) / 4096) with halves to even, limited to a byte.
inline uint8_t VXBlend4096(int32_t prev, int32_t cur, int32_t wp, int32_t wc) {
  const int32_t v = prev * wp + cur * wc + 2048;
  int32_t q = v >> 12;
  const int32_t rem = v & 4095;
  q += static_cast<int32_t>(rem > 2048) | (static_cast<int32_t>(rem == 2048) & q);
  return static_cast<uint8_t>(std::min(std::max(q, 0), 255));
}

// Out[k] = VXBlend4096(Prev[k], Cur[k], Wp, Wc) for k < Len; the weights lie within
// 16 bits.
void VXBlend4096Row(const uint8_t* Prev, const uint8_t* Cur, size_t Len, int32_t Wp, int32_t Wc, uint8_t* Out);

// The picture read by the rotation: row y at Base + y * Stride, W x H pixels of N
// bytes, and the per-column terms of the source position.
struct TVXBilinearSource {
  const uint8_t* Base = nullptr;
  ptrdiff_t Stride = 0;
  int32_t W = 0, H = 0, N = 0;
  const double* Dxc = nullptr;  // (x - centre) * cos for output column x
  const double* Dxs = nullptr;  // (x - centre) * sin
  double Cxs = 0, Cys = 0;      // centre of the framed source
  ptrdiff_t Ahead = 0;          // byte offset of the source a few output rows further down
  const uint8_t* Background = nullptr;  // N bytes
};

// Computes output columns X, X + 1, ... of one row (Out points at column X's
// pixel) in groups of four while every pixel of a group lies inside the picture
// (framed source positions from 3 on, away from the last column and row) or all
// four lie outside its outer ring (background), and returns the first column not
// computed (X itself when the first group is neither). Dys and Dyc are the row's
// terms (y - centre) * sin and * cos.
int32_t VXBilinearRun(const TVXBilinearSource& S, double Dys, double Dyc, int32_t X, int32_t X1, uint8_t* Out);
