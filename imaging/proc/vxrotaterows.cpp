// Fast rows of the bilinear rotation (see vxrotaterows.h). Each lane does what the
// portable loop does for one pixel: the source position (dxc - dys) + cxs and
// (dxs + dyc) + cys, its integer part and fractions, then per channel
// top = a + (b - a) * fx on both rows and top + (bottom - top) * fy, truncated:
// the same IEEE double operations in the same order (no fused multiply-add).
#include "vxrotaterows.h"

#include <cstring>

#include "vxkernelrows.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define VX_ROTATE_AVX2 1
#define VX_AVX2 __attribute__((target("avx2")))
#endif

namespace {

#if defined(VX_ROTATE_AVX2)

// Per 128-bit half (two gathered pixels p, q of 8 bytes each): dwords a(p), a(q),
// b(p), b(q) with a the byte of channel C and b the same channel of the next pixel.
template <int N>
VX_AVX2 inline __m256i ChannelMask(int C) {
  const char z = static_cast<char>(0x80);
  const __m128i m = _mm_setr_epi8(static_cast<char>(C), z, z, z, static_cast<char>(8 + C), z, z, z,
                                  static_cast<char>(C + N), z, z, z, static_cast<char>(8 + C + N), z, z, z);
  return _mm256_broadcastsi128_si256(m);
}

// One channel of four pixels along a row: a + (b - a) * f.
VX_AVX2 inline __m256d Lerp(__m256i Gathered, __m256i Mask, __m256d F) {
  // [a0 a1 a2 a3 | b0 b1 b2 b3] once the halves are put in order.
  const __m256i ab = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(Gathered, Mask), 0xD8);
  const __m128i a = _mm256_castsi256_si128(ab), b = _mm256_extracti128_si256(ab, 1);
  return _mm256_add_pd(_mm256_cvtepi32_pd(a), _mm256_mul_pd(_mm256_cvtepi32_pd(_mm_sub_epi32(b, a)), F));
}

// The eight bytes at Base + At[k] + Extra for k < 4 (plain loads: the processor's
// gathers are slower here).
VX_AVX2 inline __m256i Load4(const uint8_t* Base, const int64_t At[4], ptrdiff_t Extra) {
  auto pair = [&](int k) {
    const __m128i lo = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(Base + At[k] + Extra));
    return _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(lo), reinterpret_cast<const double*>(Base + At[k + 1] + Extra)));
  };
  return _mm256_set_m128i(pair(2), pair(0));
}

template <int N>
VX_AVX2 int32_t RunAvx2(const TVXBilinearSource& S, double Dys, double Dyc, int32_t X, int32_t X1, uint8_t* Out) {
  const __m256d dys = _mm256_set1_pd(Dys), dyc = _mm256_set1_pd(Dyc);
  const __m256d cxs = _mm256_set1_pd(S.Cxs), cys = _mm256_set1_pd(S.Cys);
  const __m256d lo = _mm256_set1_pd(3.0);
  // Each pixel's 8-byte read at (i - 3) N must end inside its row: i <= (W N - 8) / N + 3.
  const int32_t imax = (S.W * N - 8) / N + 3;
  const __m256d xhi = _mm256_set1_pd(imax + 1.0), yhi = _mm256_set1_pd(S.H + 2.0);
  const __m256d olo = _mm256_set1_pd(2.0), oxhi = _mm256_set1_pd(S.W + 3.0), oyhi = _mm256_set1_pd(S.H + 3.0);
  const __m256i stride = _mm256_set1_epi64x(S.Stride);
  const __m256i three = _mm256_set1_epi32(3);
  __m256i masks[N];
  for (int c = 0; c < N; ++c) masks[c] = ChannelMask<N>(c);
  for (; X + 4 <= X1; X += 4, Out += 4 * N) {
    const __m256d sx = _mm256_add_pd(_mm256_sub_pd(_mm256_loadu_pd(S.Dxc + X), dys), cxs);
    const __m256d sy = _mm256_add_pd(_mm256_add_pd(_mm256_loadu_pd(S.Dxs + X), dyc), cys);
    const __m256d in = _mm256_and_pd(_mm256_and_pd(_mm256_cmp_pd(sx, lo, _CMP_GE_OQ), _mm256_cmp_pd(sy, lo, _CMP_GE_OQ)),
                                     _mm256_and_pd(_mm256_cmp_pd(sx, xhi, _CMP_LT_OQ), _mm256_cmp_pd(sy, yhi, _CMP_LT_OQ)));
    if (_mm256_movemask_pd(in) != 0xF) {
      // All four pixels beyond the picture's outer ring of neighbours: background.
      const __m256d out = _mm256_or_pd(_mm256_or_pd(_mm256_cmp_pd(sx, olo, _CMP_LT_OQ), _mm256_cmp_pd(sy, olo, _CMP_LT_OQ)),
                                       _mm256_or_pd(_mm256_cmp_pd(sx, oxhi, _CMP_GE_OQ), _mm256_cmp_pd(sy, oyhi, _CMP_GE_OQ)));
      if (_mm256_movemask_pd(out) != 0xF) break;
      for (int k = 0; k < 4; ++k) std::memcpy(Out + k * N, S.Background, N);
      continue;
    }
    const __m128i i = _mm256_cvttpd_epi32(sx), j = _mm256_cvttpd_epi32(sy);
    const __m256d fx = _mm256_sub_pd(sx, _mm256_cvtepi32_pd(i));
    const __m256d fy = _mm256_sub_pd(sy, _mm256_cvtepi32_pd(j));
    const __m128i col = _mm_mullo_epi32(_mm_sub_epi32(i, _mm256_castsi256_si128(three)), _mm_set1_epi32(N));
    const __m256i off = _mm256_add_epi64(_mm256_mul_epi32(_mm256_cvtepi32_epi64(_mm_sub_epi32(j, _mm256_castsi256_si128(three))), stride),
                                         _mm256_cvtepi32_epi64(col));
    alignas(32) int64_t at[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(at), off);
    // The reads are slanted across the source rows, which the hardware does not
    // foresee: fetch those of a few output rows further down ahead of time.
    for (int k : {0, 3}) {
      const uintptr_t ahead = reinterpret_cast<uintptr_t>(S.Base) + static_cast<uintptr_t>(at[k] + S.Ahead);
      _mm_prefetch(reinterpret_cast<const char*>(ahead), _MM_HINT_T0);
      _mm_prefetch(reinterpret_cast<const char*>(ahead + static_cast<uintptr_t>(S.Stride)), _MM_HINT_T0);
    }
    const __m256i top = Load4(S.Base, at, 0);
    const __m256i bottom = Load4(S.Base, at, S.Stride);
    __m128i q[N];
    for (int c = 0; c < N; ++c) {
      const __m256d t = Lerp(top, masks[c], fx);
      const __m256d b = Lerp(bottom, masks[c], fx);
      q[c] = _mm256_cvttpd_epi32(_mm256_add_pd(t, _mm256_mul_pd(_mm256_sub_pd(b, t), fy)));
    }
    if constexpr (N == 1) {
      const __m128i words = _mm_packs_epi32(q[0], q[0]);
      const __m128i bytes = _mm_packus_epi16(words, words);
      const int32_t v = _mm_cvtsi128_si32(bytes);
      std::memcpy(Out, &v, 4);
    } else {
      // Channel-major bytes c * 4 + p become pixel-major p * 3 + c.
      const __m128i planar = _mm_packus_epi16(_mm_packs_epi32(q[0], q[1]), _mm_packs_epi32(q[2], q[2]));
      const __m128i px = _mm_shuffle_epi8(planar, _mm_setr_epi8(0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11, -1, -1, -1, -1));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(Out), px);
      const int32_t last = _mm_extract_epi32(px, 2);
      std::memcpy(Out + 8, &last, 4);
    }
  }
  return X;
}

// Sixteen blends: (prev, cur) word pairs times (wp, wc), the rounding of VXBlend4096.
VX_AVX2 inline __m256i Round4096(__m256i v) {
  v = _mm256_add_epi32(v, _mm256_set1_epi32(2048));
  const __m256i q = _mm256_srai_epi32(v, 12);
  const __m256i rem = _mm256_and_si256(v, _mm256_set1_epi32(4095));
  const __m256i half = _mm256_set1_epi32(2048), one = _mm256_set1_epi32(1);
  const __m256i up = _mm256_or_si256(_mm256_and_si256(_mm256_cmpgt_epi32(rem, half), one),
                                     _mm256_and_si256(_mm256_cmpeq_epi32(rem, half), _mm256_and_si256(q, one)));
  return _mm256_add_epi32(q, up);
}

VX_AVX2 size_t BlendAvx2(const uint8_t* prev, const uint8_t* cur, size_t len, int32_t wp, int32_t wc, uint8_t* out) {
  const __m256i w = _mm256_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint16_t>(wc)) << 16) |
                                                           static_cast<uint16_t>(wp)));
  size_t k = 0;
  for (; k + 16 <= len; k += 16) {
    const __m256i zp = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + k)));
    const __m256i zc = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + k)));
    const __m256i lo = Round4096(_mm256_madd_epi16(_mm256_unpacklo_epi16(zp, zc), w));
    const __m256i hi = Round4096(_mm256_madd_epi16(_mm256_unpackhi_epi16(zp, zc), w));
    // The unpack halves pack back in order; saturation limits to a byte.
    const __m256i words = _mm256_packs_epi32(lo, hi);
    const __m128i bytes = _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), bytes);
  }
  return k;
}

#endif

}  // namespace

void VXBlend4096Row(const uint8_t* Prev, const uint8_t* Cur, size_t Len, int32_t Wp, int32_t Wc, uint8_t* Out) {
  size_t k = 0;
#if defined(VX_ROTATE_AVX2)
  if (VXKernelSimd()) k = BlendAvx2(Prev, Cur, Len, Wp, Wc, Out);
#endif
  for (; k < Len; ++k) Out[k] = VXBlend4096(Prev[k], Cur[k], Wp, Wc);
}

int32_t VXBilinearRun(const TVXBilinearSource& S, double Dys, double Dyc, int32_t X, int32_t X1, uint8_t* Out) {
#if defined(VX_ROTATE_AVX2)
  // The byte offsets are formed from 32-bit strides; the 8-byte reads need rows of
  // at least 8 bytes.
  const bool fits = S.Stride > -(int64_t{1} << 31) && S.Stride < (int64_t{1} << 31) && S.W * int64_t{S.N} >= 8;
  if (VXKernelSimd() && fits) {
    if (S.N == 3) return RunAvx2<3>(S, Dys, Dyc, X, X1, Out);
    if (S.N == 1) return RunAvx2<1>(S, Dys, Dyc, X, X1, Out);
  }
#endif
  return X;
}
