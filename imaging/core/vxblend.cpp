// The 38 blend modes of layer drawing. Everything but soft light and the four
// hue/saturation/lightness modes is integer arithmetic on one channel at a time.
#include "vxblend.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include "rtltypes.h"
#include "vxcolor.h"
#include "vxinit.h"

namespace {

inline int32_t Clamp255(int32_t v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

const std::array<int32_t, 256>& CosineTableRef() {
  // Function-local so that the first use builds it exactly once, on any thread.
  static const std::array<int32_t, 256> table = [] {
    std::array<int32_t, 256> t{};
    // Half a cosine wave scaled to 0..128: entry 0 is 0, entry 127 is 64 and entry 255 is 128. Two
    // entries therefore add up to 256 at most.
    for (int i = 0; i < 256; ++i) t[i] = Round(64.0 - 64.0 * std::cos(i * M_PI / 255.0));
    return t;
  }();
  return table;
}

// Runs f once per channel, source value first and destination second. The result is cut to its low
// byte without limiting, so f has to stay within 0..255 itself.
template <typename F>
inline void PerChannel(TVXRGB s, TVXRGB& d, F f) {
  d.b = static_cast<uint8_t>(f(s.b, d.b));
  d.g = static_cast<uint8_t>(f(s.g, d.g));
  d.r = static_cast<uint8_t>(f(s.r, d.r));
}

// Modes 34..37: which of hue, saturation and lightness come from the source.
void BlendHSL(TVXRGB s, TVXRGB& d, bool hueFromSource, bool satFromSource, bool lightFromSource) {
  double sh, ss, sl, dh, ds, dl;
  // Both pixels are taken apart before anything is written, because d is input and output at once.
  VXRGBToHSL(VXPackRGB(s), sh, ss, sl);
  VXRGBToHSL(VXPackRGB(d), dh, ds, dl);
  const TVXRGB c = VXHSLToRGB(hueFromSource ? sh : dh, satFromSource ? ss : ds, lightFromSource ? sl : dl);
  // VXHSLToRGB already rounds and limits each channel; kept as bytes.
  d = c;
}

}  // namespace

// Taking the reference is what builds the table; the cast only discards it. Later calls find it
// ready.
void VXBuildCosineTable() { (void)CosineTableRef(); }
const int32_t* VXCosineTable() { return CosineTableRef().data(); }
void VXInstallBlendHooks() { VXUtilsUnitHooks().BuildCosineTable = VXBuildCosineTable; }

int32_t VXBlendSoftLight(int32_t s, int32_t d) {
  const double a = s / 255.0, b = d / 255.0;
  // Works on fractions of 1, with the formula changing at half source strength. Source 255 leaves
  // only the square root, so d = 64 becomes 127; source 0 leaves only the square, so d = 128
  // becomes 64.
  const double r = a >= 0.5 ? std::sqrt(b) * (2 * a - 1) + 2 * b * (1 - a) : b * b * (1 - 2 * a) + 2 * a * b;
  return Clamp255(Trunc(r * 255.0));
}
int32_t VXBlendSoftLight2(int32_t s, int32_t d) {
  // m is the multiply result and c the distance from it up to the screen result; the destination
  // decides how much of c is added. For s = d = 128, m is 64 and c is 128, which gives 64 + 64 =
  // 128.
  const int32_t m = (s * d) >> 8;
  const int32_t c = 255 - (((255 - d) * (255 - s)) >> 8) - m;
  return m + ((c * d) >> 8);
}
// The test for 255 keeps the divisor above zero. For s = 128 and d = 64 the quotient is 16384 /
// 127 = 129.
int32_t VXBlendColorDodge(int32_t s, int32_t d) { return s == 255 ? 255 : std::min(255, (d * 256) / (255 - s)); }
// Mirror image of the dodge, dividing the inverted destination by the source: s = 128 and d = 192
// give 255 - 126 = 129.
int32_t VXBlendColorBurn(int32_t s, int32_t d) { return s == 0 ? 0 : std::max(0, 255 - (((255 - d) << 8) / s)); }
int32_t VXBlendInverseColorDodge(int32_t s, int32_t d) { return d == 255 ? 255 : std::min(255, (s * 256) / (255 - d)); }
int32_t VXBlendInverseColorBurn(int32_t s, int32_t d) { return d == 0 ? 0 : std::max(0, 255 - (((255 - s) << 8) / d)); }
int32_t VXBlendSoftDodge(int32_t s, int32_t d) {
  // In this branch s can be 255 only when d is 0. Past it s + d is at least 256, so d is at least
  // 1 and the division below needs no test.
  if (s + d < 256) return s == 255 ? 255 : std::min(255, (d * 128) / (255 - s));
  return std::max(0, 255 - (((255 - s) << 7) / d));
}
int32_t VXBlendSoftBurn(int32_t s, int32_t d) {
  if (s + d < 256) return d == 255 ? 255 : std::min(255, (s * 128) / (255 - d));
  return std::max(0, 255 - (((255 - d) << 7) / s));
}
// The square grows quickly, hence the upper limit: s = d = 128 gives 16384 / 127 = 129.
int32_t VXBlendReflect(int32_t s, int32_t d) { return s == 255 ? 255 : std::min(255, (d * d) / (255 - s)); }
int32_t VXBlendGlow(int32_t s, int32_t d) { return d == 255 ? 255 : std::min(255, (s * s) / (255 - d)); }
int32_t VXBlendFreeze(int32_t s, int32_t d) { return s == 0 ? 0 : std::max(0, 255 - ((255 - d) * (255 - d)) / s); }
int32_t VXBlendHeat(int32_t s, int32_t d) { return d == 0 ? 0 : std::max(0, 255 - ((255 - s) * (255 - s)) / d); }
int32_t VXBlendInterpolation(int32_t s, int32_t d) {
  const auto& t = CosineTableRef();
  // Two full entries make 256, one more than a byte holds, so the sum is limited.
  return std::min(255, t[s & 255] + t[d & 255]);
}
// A source of 128 leaves the destination unchanged; each step away from it moves the result by
// two.
int32_t VXBlendStamp(int32_t s, int32_t d) { return Clamp255(d + 2 * s - 256); }

void VXBlendPixel(TVXRGB Source, TVXRGB& Dest, uint8_t BlendMode) {
  TVXRGB& d = Dest;
  const TVXRGB s = Source;
  switch (BlendMode) {
    case 0: d = s; break;
    case 1: PerChannel(s, d, [](int32_t a, int32_t b) { return std::min(255, a + b); }); break;
    case 2: PerChannel(s, d, [](int32_t a, int32_t b) { return std::abs(b - a); }); break;
    // A source of 0 divides by 1 and so keeps the destination.
    case 3: PerChannel(s, d, [](int32_t a, int32_t b) { return b / std::max(1, a); }); break;
    case 4: PerChannel(s, d, [](int32_t a, int32_t b) { return (a * b) >> 8; }); break;
    case 5: PerChannel(s, d, [](int32_t a, int32_t b) { return a | b; }); break;
    case 6: PerChannel(s, d, [](int32_t a, int32_t b) { return a & b; }); break;
    case 7: PerChannel(s, d, [](int32_t a, int32_t b) { return a ^ b; }); break;
    case 8: PerChannel(s, d, [](int32_t a, int32_t b) { return std::max(a, b); }); break;
    case 9: PerChannel(s, d, [](int32_t a, int32_t b) { return std::min(a, b); }); break;
    case 10: PerChannel(s, d, [](int32_t a, int32_t b) { return (a + b) >> 1; }); break;
    case 11: PerChannel(s, d, [](int32_t a, int32_t b) { return 255 - (((255 - b) * (255 - a)) >> 8); }); break;
    case 12: PerChannel(s, d, [](int32_t a, int32_t b) { return 255 - std::abs(255 - a - b); }); break;
    case 13: PerChannel(s, d, [](int32_t a, int32_t b) { return (a + b - ((a * b) >> 7)) & 255; }); break;
    case 14:
      // The destination picks the branch here, the source in mode 15. One factor is thus below
      // 128, which keeps the product shifted by 7 within a byte: a = 200 gives 100 over b = 64,
      // and 232 over b = 200.
      PerChannel(s, d, [](int32_t a, int32_t b) { return b < 128 ? (a * b) >> 7 : 255 - (((255 - b) * (255 - a)) >> 7); });
      break;
    case 15:
      PerChannel(s, d, [](int32_t a, int32_t b) { return a < 128 ? (a * b) >> 7 : 255 - (((255 - a) * (255 - b)) >> 7); });
      break;
    case 16: PerChannel(s, d, VXBlendSoftLight); break;
    case 17: PerChannel(s, d, VXBlendSoftLight2); break;
    case 18: PerChannel(s, d, VXBlendColorDodge); break;
    case 19: PerChannel(s, d, VXBlendColorBurn); break;
    case 20: PerChannel(s, d, VXBlendInverseColorDodge); break;
    case 21: PerChannel(s, d, VXBlendInverseColorBurn); break;
    case 22: PerChannel(s, d, VXBlendSoftDodge); break;
    case 23: PerChannel(s, d, VXBlendSoftBurn); break;
    case 24: PerChannel(s, d, VXBlendReflect); break;
    case 25: PerChannel(s, d, VXBlendGlow); break;
    case 26: PerChannel(s, d, VXBlendFreeze); break;
    case 27: PerChannel(s, d, VXBlendHeat); break;
    case 28: PerChannel(s, d, [](int32_t a, int32_t b) { return Clamp255(b + a - 256); }); break;
    case 29: PerChannel(s, d, VXBlendInterpolation); break;
    case 30: PerChannel(s, d, VXBlendStamp); break;
    case 31: d.r = s.r; break;
    case 32: d.g = s.g; break;
    case 33: d.b = s.b; break;
    case 34: BlendHSL(s, d, true, false, false); break;
    case 35: BlendHSL(s, d, false, true, false); break;
    case 36: BlendHSL(s, d, true, true, false); break;
    case 37: BlendHSL(s, d, true, false, true); break;
    // An unknown mode leaves Dest as it was.
    default: break;
  }
}
