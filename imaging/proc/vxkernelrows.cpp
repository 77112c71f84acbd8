// Fixed-point rows of the kernel resampling (see vxkernelrows.h). The sums are the
// same integers as the portable loops (16-bit weights times bytes, summed in 32
// bits: exact in any order), and the division is exact (see TVXKernelDivisor), so
// the fast and the portable engine give the same bytes.
#include "vxkernelrows.h"

#include <algorithm>
#include <atomic>

#include "vxdefs.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define VX_KERNEL_AVX2 1
#define VX_AVX2 __attribute__((target("avx2")))
#endif

namespace {

bool CpuHasAvx2() {
#if defined(VX_KERNEL_AVX2)
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

std::atomic<bool> GKernelSimd{CpuHasAvx2()};

constexpr int32_t kVector = 16;   // 16-bit taps per vector
constexpr int32_t kGroup = 8;     // outputs reduced together
constexpr int32_t kMaxFastSum = 4096;

int32_t DotScalar(const int16_t* s, const int16_t* w, int32_t n) {
  int32_t acc = 0;
  for (int32_t k = 0; k < n; ++k) acc += s[k] * w[k];
  return acc;
}

}  // namespace

bool VXKernelSimd() { return GKernelSimd.load(std::memory_order_relaxed); }
void VXSetKernelSimd(bool On) { GKernelSimd.store(On && CpuHasAvx2(), std::memory_order_relaxed); }

uint8_t VXKernelMean(int32_t acc, int32_t Sum) {
  if (Sum != 0) return VXClampToByte(acc / Sum);
  if (acc < 0) return 0;
  return VXClampToByte(acc >> 8);
}

TVXKernelDivisor::TVXKernelDivisor(int32_t sum) : Sum(sum) {
  Fast = sum >= 1 && sum <= kMaxFastSum;
  if (Fast) {
    Top = 256 * sum;
    Inv = 1.0f / static_cast<float>(sum);
  }
}

uint8_t TVXKernelDivisor::Mean(int32_t acc) const {
  if (!Fast) return VXKernelMean(acc, Sum);
  const float q = (static_cast<float>(std::clamp(acc, -1, Top)) + 0.5f) * Inv;
  return static_cast<uint8_t>(std::min(static_cast<int32_t>(q), 255));
}

void TVXDenseTaps::Add(int32_t First, const int16_t* W, int32_t Count, int32_t Sum) {
  const int32_t taps = std::max(kVector, (Count + kVector - 1) / kVector * kVector);
  Start.push_back(First);
  Offset.push_back(static_cast<int32_t>(Weights.size()));
  Taps.push_back(taps);
  Weights.insert(Weights.end(), W, W + Count);
  Weights.insert(Weights.end(), static_cast<size_t>(taps - Count), int16_t{0});
  Div.emplace_back(Sum);
  MaxEnd = std::max(MaxEnd, First + taps);
  MaxTaps = std::max(MaxTaps, taps);
}

void TVXDenseTaps::Finish() {
  Inv.clear();
  Top.clear();
  for (const TVXKernelDivisor& d : Div) {
    Inv.push_back(d.Inv);
    Top.push_back(d.Top);
  }
  GroupFast.clear();
  for (int32_t g = 0; g + kGroup <= Outputs(); g += kGroup)
    GroupFast.push_back(std::all_of(Div.begin() + g, Div.begin() + g + kGroup,
                                    [](const TVXKernelDivisor& d) { return d.Fast; }));
}

namespace {

void DotOutputs(const int16_t* s, const TVXDenseTaps& T, int32_t i0, int32_t i1, uint8_t* out) {
  for (int32_t i = i0; i < i1; ++i) {
    const size_t k = static_cast<size_t>(i);
    out[i] = T.Div[k].Mean(DotScalar(s + T.Start[k], T.Weights.data() + T.Offset[k], T.Taps[k]));
  }
}

void WeighScalar(const uint8_t* const* rows, const int16_t* w, int32_t n, const TVXKernelDivisor& d, size_t x0,
                 size_t len, uint8_t* out) {
  for (size_t x = x0; x < len; ++x) {
    int32_t acc = 0;
    for (int32_t k = 0; k < n; ++k) acc += w[k] * rows[k][x];
    out[x] = d.Mean(acc);
  }
}

#if defined(VX_KERNEL_AVX2)

// The exact quotients of eight totals (see TVXKernelDivisor), as 32-bit integers.
VX_AVX2 inline __m256i Divide8(__m256i acc, __m256i top, __m256 inv) {
  acc = _mm256_min_epi32(_mm256_max_epi32(acc, _mm256_set1_epi32(-1)), top);
  const __m256 q = _mm256_mul_ps(_mm256_add_ps(_mm256_cvtepi32_ps(acc), _mm256_set1_ps(0.5f)), inv);
  return _mm256_cvttps_epi32(q);
}

// The totals of eight vectors of eight sums, in order.
VX_AVX2 inline __m256i Reduce8(const __m256i v[8]) {
  const __m256i t0 = _mm256_hadd_epi32(_mm256_hadd_epi32(v[0], v[1]), _mm256_hadd_epi32(v[2], v[3]));
  const __m256i t1 = _mm256_hadd_epi32(_mm256_hadd_epi32(v[4], v[5]), _mm256_hadd_epi32(v[6], v[7]));
  return _mm256_add_epi32(_mm256_permute2x128_si256(t0, t1, 0x20), _mm256_permute2x128_si256(t0, t1, 0x31));
}

VX_AVX2 inline __m256i Dot16(const int16_t* s, const int16_t* w, int32_t taps) {
  __m256i acc = _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s)),
                                  _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w)));
  for (int32_t k = kVector; k < taps; k += kVector)
    acc = _mm256_add_epi32(acc, _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + k)),
                                                  _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + k))));
  return acc;
}

// Eight quotients as bytes at Out.
VX_AVX2 inline void Store8(__m256i q, uint8_t* Out) {
  // Signed then unsigned saturation keeps quotients above 255 at 255.
  const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(Out), _mm_packus_epi16(words, words));
}

// Groups of eight outputs of every plane; the planes share the weights, which are
// loaded once. Single16 is the usual case of one vector of taps per output.
template <int Planes, bool Single16>
VX_AVX2 void DotGroups(const int16_t* const* s, const TVXDenseTaps& T, uint8_t* const* out) {
  const int32_t n = T.Outputs();
  int32_t i = 0;
  for (int32_t g = 0; i + kGroup <= n; i += kGroup, ++g) {
    if (!T.GroupFast[static_cast<size_t>(g)]) {
      for (int c = 0; c < Planes; ++c) DotOutputs(s[c], T, i, i + kGroup, out[c]);
      continue;
    }
    __m256i v[Planes][kGroup];
    for (int32_t u = 0; u < kGroup; ++u) {
      const size_t k = static_cast<size_t>(i + u);
      const int16_t* w = T.Weights.data() + T.Offset[k];
      const int32_t start = T.Start[k];
      if (Single16) {
        const __m256i wv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w));
        for (int c = 0; c < Planes; ++c)
          v[c][u] = _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s[c] + start)), wv);
      } else {
        for (int c = 0; c < Planes; ++c) v[c][u] = Dot16(s[c] + start, w, T.Taps[k]);
      }
    }
    const __m256i top = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(T.Top.data() + i));
    const __m256 inv = _mm256_loadu_ps(T.Inv.data() + i);
    for (int c = 0; c < Planes; ++c) Store8(Divide8(Reduce8(v[c]), top, inv), out[c] + i);
  }
  for (int c = 0; c < Planes; ++c) DotOutputs(s[c], T, i, n, out[c]);
}

template <int Planes>
VX_AVX2 void DotRowsAvx2(const int16_t* const* s, const TVXDenseTaps& T, uint8_t* const* out) {
  if (T.MaxTaps == kVector) DotGroups<Planes, true>(s, T, out);
  else DotGroups<Planes, false>(s, T, out);
}

// Shuffle masks gathering bytes 3k + c of 48 source bytes (three vectors of 16)
// into the 16 bytes of channel c: one mask per source vector and channel, -128
// where that vector holds none of the channel's bytes.
struct TSplit3Masks {
  alignas(16) int8_t M[3][3][16];  // [channel][source vector][byte]
  constexpr TSplit3Masks() : M{} {
    for (int ch = 0; ch < 3; ++ch)
      for (int v = 0; v < 3; ++v)
        for (int k = 0; k < 16; ++k) {
          const int src = 3 * k + ch - 16 * v;
          M[ch][v][k] = src >= 0 && src < 16 ? static_cast<int8_t>(src) : int8_t{-128};
        }
  }
};
constexpr TSplit3Masks kSplit3;

VX_AVX2 inline __m128i Channel3(const __m128i v[3], int ch) {
  __m128i r = _mm_setzero_si128();
  for (int k = 0; k < 3; ++k)
    r = _mm_or_si128(r, _mm_shuffle_epi8(v[k], _mm_load_si128(reinterpret_cast<const __m128i*>(kSplit3.M[ch][k]))));
  return r;
}

VX_AVX2 int32_t Split3Avx2(const uint8_t* src, int32_t n, int16_t* const* planes) {
  int32_t x = 0;
  for (; x + 16 <= n; x += 16) {
    const uint8_t* p = src + 3 * static_cast<size_t>(x);
    const __m128i v[3] = {_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)),
                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32))};
    for (int ch = 0; ch < 3; ++ch)
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(planes[ch] + x), _mm256_cvtepu8_epi16(Channel3(v, ch)));
  }
  return x;
}

// Adds the weighted bytes of rows a and b at x .. x + 15 to two vectors of eight
// sums (x .. x + 3 and x + 8 .. x + 11 in lo, the others in hi: packing the two
// lo/hi halves back to 16-bit words restores the order).
VX_AVX2 inline void AddPair(const uint8_t* a, const uint8_t* b, __m256i w, __m256i& lo, __m256i& hi) {
  const __m256i za = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a)));
  const __m256i zb = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b)));
  lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_unpacklo_epi16(za, zb), w));
  hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_unpackhi_epi16(za, zb), w));
}

VX_AVX2 void WeighRowsAvx2(const uint8_t* const* rows, const int16_t* w, int32_t n, const TVXKernelDivisor& d,
                           size_t len, uint8_t* out) {
  // Pairs of rows share one multiply-add; an odd last row pairs with itself at weight 0.
  constexpr int32_t kMaxPairs = 64;
  __m256i pw[kMaxPairs];
  const uint8_t* pa[kMaxPairs];
  const uint8_t* pb[kMaxPairs];
  const int32_t pairs = (n + 1) / 2;
  for (int32_t p = 0; p < pairs; ++p) {
    const int32_t k = 2 * p;
    const int16_t wb = k + 1 < n ? w[k + 1] : int16_t{0};
    pa[p] = rows[k];
    pb[p] = k + 1 < n ? rows[k + 1] : rows[k];
    pw[p] = _mm256_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint16_t>(wb)) << 16) |
                                                   static_cast<uint16_t>(w[k])));
  }
  const __m256i top = _mm256_set1_epi32(d.Top);
  const __m256 inv = _mm256_set1_ps(d.Inv);
  size_t x = 0;
  for (; x + 32 <= len; x += 32) {
    __m256i a0 = _mm256_setzero_si256(), a1 = a0, a2 = a0, a3 = a0;
    for (int32_t p = 0; p < pairs; ++p) {
      AddPair(pa[p] + x, pb[p] + x, pw[p], a0, a1);
      AddPair(pa[p] + x + 16, pb[p] + x + 16, pw[p], a2, a3);
    }
    const __m256i w01 = _mm256_packs_epi32(Divide8(a0, top, inv), Divide8(a1, top, inv));
    const __m256i w23 = _mm256_packs_epi32(Divide8(a2, top, inv), Divide8(a3, top, inv));
    // packus interleaves the 128-bit halves; the permutation puts them in order.
    const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(w01, w23), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), bytes);
  }
  WeighScalar(rows, w, n, d, x, len, out);
}

constexpr int32_t kMaxFastRows = 128;

#endif

}  // namespace

void VXKernelDotRows(const int16_t* const* Samples, int32_t Planes, const TVXDenseTaps& T, uint8_t* const* Out) {
#if defined(VX_KERNEL_AVX2)
  if (VXKernelSimd() && (Planes == 1 || Planes == 3)) {
    if (Planes == 1) DotRowsAvx2<1>(Samples, T, Out);
    else DotRowsAvx2<3>(Samples, T, Out);
    return;
  }
#endif
  for (int32_t c = 0; c < Planes; ++c) DotOutputs(Samples[c], T, 0, T.Outputs(), Out[c]);
}

void VXKernelSplit(const uint8_t* Src, int32_t Count, int32_t Planes, int16_t* const* Out) {
  int32_t x = 0;
#if defined(VX_KERNEL_AVX2)
  if (VXKernelSimd() && Planes == 3) x = Split3Avx2(Src, Count, Out);
#endif
  for (; x < Count; ++x)
    for (int32_t c = 0; c < Planes; ++c) Out[c][x] = Src[static_cast<size_t>(x) * Planes + c];
}

void VXKernelWeighRows(const uint8_t* const* Rows, const int16_t* Weights, int32_t Count,
                       const TVXKernelDivisor& Div, size_t Len, uint8_t* Out) {
#if defined(VX_KERNEL_AVX2)
  if (VXKernelSimd() && Div.Fast && Count <= kMaxFastRows) {
    WeighRowsAvx2(Rows, Weights, Count, Div, Len, Out);
    return;
  }
#endif
  WeighScalar(Rows, Weights, Count, Div, 0, Len, Out);
}
