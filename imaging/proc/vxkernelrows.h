// Fixed-point rows of the kernel resampling: the weighted sums of one row of
// samples (the horizontal pass) and of a stack of rows (the vertical pass), each
// divided by its weight sum exactly as the portable engine divides. The fast
// forms use AVX2 and are chosen at run time; on other processors, or when a test
// switches them off, the engine keeps its portable loops.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// True when the fast kernels run: the processor has AVX2 and they are switched on.
bool VXKernelSimd();
// Tests switch the fast kernels off to compare them with the portable path.
void VXSetKernelSimd(bool On);

// Byte of a weighted mean: acc / Sum truncated, 0 for a mean at or below zero and
// 255 from 256 up. A zero or negative sum keeps the portable rule (the total / 256,
// black when negative).
uint8_t VXKernelMean(int32_t acc, int32_t Sum);

// The divisor of one output as the fast kernels use it. For 1 <= Sum <= 4096 the
// quotient is taken in single precision: with acc limited to [-1, 256 Sum],
// (acc + 0.5) * (1 / Sum) lies at least 0.5 / Sum >= 2^-13 away from every integer
// while its rounding error stays below 257 * 2^-23 < 2^-14, so truncating it gives
// the exact integer quotient, 0 for acc <= 0 and at least 256 (saturated to 255)
// for acc = 256 Sum. Other sums are not Fast and go the portable way.
struct TVXKernelDivisor {
  int32_t Sum = 0;
  int32_t Top = 0;  // 256 * Sum: every larger total saturates alike
  float Inv = 0;
  bool Fast = false;
  TVXKernelDivisor() = default;
  explicit TVXKernelDivisor(int32_t sum);
  // The same float arithmetic as the vector form, one value at a time.
  uint8_t Mean(int32_t acc) const;
};

// Weights of a row of outputs, each a dense run of taps over consecutive samples
// starting at Start[i] (zeros where a tap has no weight), padded with zeros to a
// multiple of 16 taps so that the dot products run over whole vectors.
struct TVXDenseTaps {
  std::vector<int32_t> Start, Offset, Taps;  // sample start, weight offset, padded tap count
  std::vector<int16_t> Weights;
  std::vector<TVXKernelDivisor> Div;
  std::vector<float> Inv;         // Div[i].Inv, contiguous for vector loads
  std::vector<int32_t> Top;       // Div[i].Top, likewise
  std::vector<uint8_t> GroupFast; // per group of 8 outputs: every divisor Fast
  int32_t MaxEnd = 0;             // largest Start + Taps: samples a row must hold
  int32_t MaxTaps = 0;
  int32_t Outputs() const { return static_cast<int32_t>(Start.size()); }
  // Output i: taps at samples First .. First + Count - 1 with these weights, sum Sum.
  void Add(int32_t First, const int16_t* W, int32_t Count, int32_t Sum);
  void Finish();
};

// Out[c][i] = the weighted mean of Samples[c][Start[i] ..] for every output of
// every plane c < Planes. Each plane must hold MaxEnd values.
void VXKernelDotRows(const int16_t* const* Samples, int32_t Planes, const TVXDenseTaps& T, uint8_t* const* Out);

// Out[c][x] = Src[x * Planes + c] for x < Count: pixels spread over planes of 16 bits.
void VXKernelSplit(const uint8_t* Src, int32_t Count, int32_t Planes, int16_t* const* Out);

// Out[x] = the weighted mean of Rows[k][x] with Weights[k] (k < Count) for x < Len.
void VXKernelWeighRows(const uint8_t* const* Rows, const int16_t* Weights, int32_t Count,
                       const TVXKernelDivisor& Div, size_t Len, uint8_t* Out);
