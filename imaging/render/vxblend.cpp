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


// Combines a source colour with the pixel already in the destination, by mode number. Both public
// blend functions hand Dispatch two callbacks, and its switch calls one of them back with either a
// channel function, which PerChannel runs over b, g and r, or a function of the whole pixel.
// Channel functions take the source value first and the destination value second, both as integers
// in 0..255. The one piece of shared state is the cosine table held here, which is built on first
// use and only read afterwards.
const std::array<int32_t, 256>& CosineTableRef() {
  // Function-local so that the first use builds it exactly once, on any thread.
  static const std::array<int32_t, 256> table = [] {
    std::array<int32_t, 256> t{};
    // The entries rise from 0 at i = 0 to 128 at i = 255, so the sum of two entries can reach 256.
    for (int i = 0; i < 256; ++i) t[i] = Round(64.0 - 64.0 * std::cos(i * M_PI / 255.0));
    return t;
  }();
  return table;
}

// Each result is narrowed to a byte without a check, so f must itself return 0..255; a result of
// 256 would wrap to 0.
template <typename F>
inline void PerChannel(TVXRGB s, TVXRGB& d, F f) {
  d.b = static_cast<uint8_t>(f(s.b, d.b));
  d.g = static_cast<uint8_t>(f(s.g, d.g));
  d.r = static_cast<uint8_t>(f(s.r, d.r));
}

// Modes 34..37: which of hue, saturation and lightness come from the source.
void BlendHSL(TVXRGB s, TVXRGB& d, bool hueFromSource, bool satFromSource, bool lightFromSource) {
  double sh, ss, sl, dh, ds, dl;
  VXRGBToHSL(VXPackRGB(s), sh, ss, sl);
  VXRGBToHSL(VXPackRGB(d), dh, ds, dl);
  // The three flags pick each component independently: mode 37 passes true, false, true and so
  // joins the source's hue and lightness with the destination's saturation.
  const TVXRGB c = VXHSLToRGB(hueFromSource ? sh : dh, satFromSource ? ss : ds, lightFromSource ? sl : dl);
  // VXHSLToRGB already rounds and limits each channel; kept as bytes.
  d = c;
}

}  // namespace

void VXBuildCosineTable() { (void)CosineTableRef(); }
// The pointer is to a static array of 256 entries, so it stays valid between calls and the caller
// must not free it.
const int32_t* VXCosineTable() { return CosineTableRef().data(); }
void VXInstallBlendHooks() { VXUtilsUnitHooks().BuildCosineTable = VXBuildCosineTable; }

int32_t VXBlendSoftLight(int32_t s, int32_t d) {
  const double a = s / 255.0, b = d / 255.0;
  // The halves meet at a = 0.5. A source of 255 gives sqrt(b), so d = 64 becomes 127; a source of
  // 0 gives b * b, so d = 128 becomes 64.
  const double r = a >= 0.5 ? std::sqrt(b) * (2 * a - 1) + 2 * b * (1 - a) : b * b * (1 - 2 * a) + 2 * a * b;
  return VXClampToByte(Trunc(r * 255.0));
}
int32_t VXBlendSoftLight2(int32_t s, int32_t d) {
  const int32_t m = (s * d) >> 8;
  // c is the screen result less the multiply result m, and d decides how much of it is added to m.
  // With s = d = 128: m = 64, c = 255 - 63 - 64 = 128, and the result is 64 + 64 = 128.
  const int32_t c = 255 - (((255 - d) * (255 - s)) >> 8) - m;
  return m + ((c * d) >> 8);
}
// The test for 255 comes first because it would make the divisor 0. With s = 128 and d = 64 the
// result is 16384 / 127 = 129.
int32_t VXBlendColorDodge(int32_t s, int32_t d) { return s == 255 ? 255 : std::min(255, (d * 256) / (255 - s)); }
int32_t VXBlendColorBurn(int32_t s, int32_t d) { return s == 0 ? 0 : std::max(0, 255 - (((255 - d) << 8) / s)); }
int32_t VXBlendInverseColorDodge(int32_t s, int32_t d) { return d == 255 ? 255 : std::min(255, (s * 256) / (255 - d)); }
int32_t VXBlendInverseColorBurn(int32_t s, int32_t d) { return d == 0 ? 0 : std::max(0, 255 - (((255 - s) << 8) / d)); }
int32_t VXBlendSoftDodge(int32_t s, int32_t d) {
  // s can be 255 here only when d is 0, and that case must not reach the division. When the sum is
  // 256 or more, d is at least 1 and can divide below: s = 200, d = 100 gives 255 - 7040 / 100 =
  // 185.
  if (s + d < 256) return s == 255 ? 255 : std::min(255, (d * 128) / (255 - s));
  return std::max(0, 255 - (((255 - s) << 7) / d));
}
int32_t VXBlendSoftBurn(int32_t s, int32_t d) {
  // This is the soft dodge with s and d exchanged, so past this line it is s that is at least 1.
  if (s + d < 256) return d == 255 ? 255 : std::min(255, (s * 128) / (255 - d));
  return std::max(0, 255 - (((255 - d) << 7) / s));
}
int32_t VXBlendReflect(int32_t s, int32_t d) { return s == 255 ? 255 : std::min(255, (d * d) / (255 - s)); }
int32_t VXBlendGlow(int32_t s, int32_t d) { return d == 255 ? 255 : std::min(255, (s * s) / (255 - d)); }
// With s = 100 and d = 200 this is 255 - 3025 / 100 = 225; a small s makes the quotient large, and
// the lower limit then holds the result at 0.
int32_t VXBlendFreeze(int32_t s, int32_t d) { return s == 0 ? 0 : std::max(0, 255 - ((255 - d) * (255 - d)) / s); }
int32_t VXBlendHeat(int32_t s, int32_t d) { return d == 0 ? 0 : std::max(0, 255 - ((255 - s) * (255 - s)) / d); }
int32_t VXBlendInterpolation(int32_t s, int32_t d) {
  const auto& t = CosineTableRef();
  // The masks keep both indexes inside the table, and the limit is needed because 128 + 128 would
  // not fit a byte.
  return std::min(255, t[s & 255] + t[d & 255]);
}
// A source of 128 leaves d as it is; lighter sources raise it and darker ones lower it by twice
// the difference.
int32_t VXBlendStamp(int32_t s, int32_t d) { return VXClampToByte(d + 2 * s - 256); }

namespace {

// Applies mode M through Apply(perChannelFunction) or, for the modes that are not
// per channel, through Whole(pixelFunction).
template <class Channel, class Pixel>
void Dispatch(uint8_t M, Channel&& ch, Pixel&& px) {
  // Every lambda has its own type, so the callback is instantiated for each one and a row loop
  // inside it runs without testing the mode again for each pixel.
  switch (M) {
    case 0: px([](TVXRGB s, TVXRGB& d) { d = s; }); break;
    case 1: ch([](int32_t a, int32_t b) { return std::min(255, a + b); }); break;
    case 2: ch([](int32_t a, int32_t b) { return std::abs(b - a); }); break;
    case 3: ch([](int32_t a, int32_t b) { return b / std::max(1, a); }); break;
    // The shift divides by 256 rather than 255, so 255 with 255 gives 254.
    case 4: ch([](int32_t a, int32_t b) { return (a * b) >> 8; }); break;
    case 5: ch([](int32_t a, int32_t b) { return a | b; }); break;
    case 6: ch([](int32_t a, int32_t b) { return a & b; }); break;
    case 7: ch([](int32_t a, int32_t b) { return a ^ b; }); break;
    case 8: ch([](int32_t a, int32_t b) { return std::max(a, b); }); break;
    case 9: ch([](int32_t a, int32_t b) { return std::min(a, b); }); break;
    case 10: ch([](int32_t a, int32_t b) { return (a + b) >> 1; }); break;
    case 11: ch([](int32_t a, int32_t b) { return 255 - (((255 - b) * (255 - a)) >> 8); }); break;
    case 12: ch([](int32_t a, int32_t b) { return 255 - std::abs(255 - a - b); }); break;
    case 13: ch([](int32_t a, int32_t b) { return (a + b - ((a * b) >> 7)) & 255; }); break;
    // The destination chooses the half here, while mode 15 lets the source choose. With a = b =
    // 128 the upper half gives 255 - (16129 >> 7) = 129.
    case 14: ch([](int32_t a, int32_t b) { return b < 128 ? (a * b) >> 7 : 255 - (((255 - b) * (255 - a)) >> 7); }); break;
    case 15: ch([](int32_t a, int32_t b) { return a < 128 ? (a * b) >> 7 : 255 - (((255 - a) * (255 - b)) >> 7); }); break;
    case 16: ch(VXBlendSoftLight); break;
    case 17: ch(VXBlendSoftLight2); break;
    case 18: ch(VXBlendColorDodge); break;
    case 19: ch(VXBlendColorBurn); break;
    case 20: ch(VXBlendInverseColorDodge); break;
    case 21: ch(VXBlendInverseColorBurn); break;
    case 22: ch(VXBlendSoftDodge); break;
    case 23: ch(VXBlendSoftBurn); break;
    case 24: ch(VXBlendReflect); break;
    case 25: ch(VXBlendGlow); break;
    case 26: ch(VXBlendFreeze); break;
    case 27: ch(VXBlendHeat); break;
    case 28: ch([](int32_t a, int32_t b) { return VXClampToByte(b + a - 256); }); break;
    case 29: ch(VXBlendInterpolation); break;
    case 30: ch(VXBlendStamp); break;
    case 31: px([](TVXRGB s, TVXRGB& d) { d.r = s.r; }); break;
    case 32: px([](TVXRGB s, TVXRGB& d) { d.g = s.g; }); break;
    case 33: px([](TVXRGB s, TVXRGB& d) { d.b = s.b; }); break;
    case 34: px([](TVXRGB s, TVXRGB& d) { BlendHSL(s, d, true, false, false); }); break;
    case 35: px([](TVXRGB s, TVXRGB& d) { BlendHSL(s, d, false, true, false); }); break;
    case 36: px([](TVXRGB s, TVXRGB& d) { BlendHSL(s, d, true, true, false); }); break;
    case 37: px([](TVXRGB s, TVXRGB& d) { BlendHSL(s, d, true, false, true); }); break;
    default: break;
  }
}

}  // namespace

void VXBlendPixel(TVXRGB Source, TVXRGB& Dest, uint8_t BlendMode) {
  Dispatch(
      BlendMode, [&](auto f) { PerChannel(Source, Dest, f); }, [&](auto f) { f(Source, Dest); });
}

void VXBlendRow(const TVXRGB* Source, TVXRGB* Dest, int32_t Count, uint8_t BlendMode) {
  Dispatch(
      BlendMode,
      [&](auto f) {
        // The loop sits inside the callback, after the mode is chosen; a Count of 0 or less
        // touches no pixel.
        for (int32_t i = 0; i < Count; ++i) PerChannel(Source[i], Dest[i], f);
      },
      [&](auto f) {
        for (int32_t i = 0; i < Count; ++i) f(Source[i], Dest[i]);
      });
}
