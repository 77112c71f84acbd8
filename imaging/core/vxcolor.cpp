// Colour arithmetic of the image core (see vxcolor.h).
#include "vxcolor.h"

#include <algorithm>
#include <cmath>

#include "graphics.h"
#include "vxsettings.h"

TVXRGB VXColorToRGB(TColor Color) {
  // Unsigned, so that the shifts below bring in no sign bits. Red sits in the low byte while
  // TVXRGB starts with blue, which is why the fields are filled from the third byte down.
  const uint32_t c = static_cast<uint32_t>(ColorToRGB(Color));
  return TVXRGB{static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c)};
}

void VXRGBToHSL(uint32_t Color, double& H, double& S, double& L) {
  const double r = ((Color >> 16) & 0xFF) / 255.0;
  const double g = ((Color >> 8) & 0xFF) / 255.0;
  const double b = (Color & 0xFF) / 255.0;
  const double mx = std::max({r, g, b});
  const double mn = std::min({r, g, b});
  L = (mx + mn) / 2;
  // Greys have no hue, and the divisions by mx - mn below would divide by zero.
  if (mx == mn) {
    H = 0;
    S = 0;
    return;
  }
  const double d = mx - mn;
  // For 255, 128, 0 the extremes are 1 and 0, so L is 0.5 and S is 1 / (2 - 1) = 1.
  S = L >= 0.5 ? d / (2 - mx - mn) : d / (mx + mn);
  if (mx == r)
    H = (g - b) / d;
  else if (mx != g)
    H = (r - g) / d + 4;
  else
    H = (b - r) / d + 2;
  H /= 6;
  // Only the red sector can go negative, when blue exceeds green: 255, 0, 128 gives about -0.084,
  // which becomes 0.916.
  if (H < 0) H += 1;
}

// Corrects by one turn at most, enough for a hue in 0..1 shifted by a third either way.
static double WrapUnit(double h) {
  if (h < 0) return h + 1;
  if (h > 1) return h - 1;
  return h;
}

double VXHueToRGB(double h, double t2, double t1) {
  h = WrapUnit(h);
  // Over one turn the channel climbs from t1 to t2, stays there until one half, falls back until
  // two thirds and then rests at t1.
  if (6 * h < 1) return t1 + (t2 - t1) * 6 * h;
  if (2 * h < 1) return t2;
  if (3 * h < 2) return t1 + (t2 - t1) * (2.0 / 3.0 - h) * 6;
  return t1;
}

TVXRGB VXHSLToRGB(double H, double S, double L) {
  H = WrapUnit(H);
  S = std::clamp(S, 0.0, 1.0);
  L = std::clamp(L, 0.0, 1.0);
  double r, g, b;
  if (S == 0) {
    r = g = b = L;
  } else {
    // t2 is the highest and t1 the lowest channel value, and their mean is L. Full red (H 0, S 1,
    // L 0.5) gives t2 = 1 and t1 = 0.
    const double t2 = L > 0.5 ? L + S - L * S : L * (1 + S);
    const double t1 = 2 * L - t2;
    r = VXHueToRGB(H + 1.0 / 3.0, t2, t1);
    g = VXHueToRGB(H, t2, t1);
    b = VXHueToRGB(H - 1.0 / 3.0, t2, t1);
  }
  return VXCreateRGB(VXClampToByte(Round64(r * 255)), VXClampToByte(Round64(g * 255)), VXClampToByte(Round64(b * 255)));
}

TVXRGB VXCMYKToRGBArithmetic(int32_t CMYK) {
  const uint32_t v = static_cast<uint32_t>(CMYK);
  const uint32_t c = v & 0xFF, m = (v >> 8) & 0xFF, y = (v >> 16) & 0xFF, k = v >> 24;
  return VXCreateRGB(static_cast<uint8_t>(c * k / 255), static_cast<uint8_t>(m * k / 255),
                     static_cast<uint8_t>(y * k / 255));
}

int32_t VXRGBToCMYKArithmetic(TVXRGB Color) {
  uint32_t k = std::max({Color.r, Color.g, Color.b});
  // Black would divide by zero below. With k = 1 the other three bytes are still 0, and converting
  // back gives black.
  if (k == 0) k = 1;
  // Each channel is stored relative to the brightest one. 200, 100, 50 packs as 255, 127, 63 with
  // k = 200; the way back gives 200, 99, 49, since both directions truncate.
  const uint32_t c = Color.r * 255u / k, m = Color.g * 255u / k, y = Color.b * 255u / k;
  return static_cast<int32_t>(c | (m << 8) | (y << 16) | (k << 24));
}

void VXCMYKToRGB(int32_t CMYK, TVXRGB& Color) {
  // The profile needs the setting, an installed hook and a hook that reports success; otherwise
  // the arithmetic decides.
  if (VXUseCMYKProfile && VXCMYKToRGBProfileHook && VXCMYKToRGBProfileHook(CMYK, Color)) return;
  Color = VXCMYKToRGBArithmetic(CMYK);
}

int32_t VXRGBToCMYK(TVXRGB Color) {
  int32_t cmyk = 0;
  if (VXUseCMYKProfile && VXRGBToCMYKProfileHook && VXRGBToCMYKProfileHook(Color, cmyk)) return cmyk;
  return VXRGBToCMYKArithmetic(Color);
}

namespace {
double Linearise(double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }
// Near black a straight line replaces the cube root; the two meet at about 0.2069.
double LabF(double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116.0; }
double LabInv(double t) {
  const double t3 = t * t * t;
  return t3 > 0.008856 ? t3 : (t - 0.13793103448) / 7.787;
}
double Compand(double c) { return c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 0.41666666667) - 0.055; }
}  // namespace

TVXCIELab VXRGBToCIELab(TVXRGB Color) {
  const double R = Linearise(Color.r / 255.0);
  const double G = Linearise(Color.g / 255.0);
  const double B = Linearise(Color.b / 255.0);
  // Dividing by the white point brings white to about 1 on all three axes, so its a and b truncate
  // to 0.
  const double X = (0.412453 * R + 0.35758 * G + 0.180423 * B) / 0.95047;
  const double Y = (0.212671 * R + 0.71516 * G + 0.072169 * B) / 1.0;
  const double Z = (0.019334 * R + 0.119193 * G + 0.950227 * B) / 1.088883;
  const double L = Y > 0.008856 ? 116 * LabF(Y) - 16 : 903.3 * Y;
  const double a = 500 * (LabF(X) - LabF(Y));
  const double b = 200 * (LabF(Y) - LabF(Z));
  TVXCIELab lab;
  lab.L = static_cast<uint8_t>(Trunc(2.5 * L));
  // The signed results below pass through uint8_t, which keeps the low byte: -5 becomes 251 and
  // reads as -5 again in int8_t.
  lab.a = static_cast<int8_t>(static_cast<uint8_t>(Trunc(a)));
  lab.b = static_cast<int8_t>(static_cast<uint8_t>(Trunc(b)));
  return lab;
}

TVXRGB VXCIELabToRGB(TVXCIELab Lab) {
  const double L = Lab.L * 0.39215686275;
  const double fy = (L + 16) / 116;
  const double fx = fy + Lab.a / 500.0;
  const double fz = fy - Lab.b / 200.0;
  const double X = LabInv(fx) * 0.95047;
  const double Y = LabInv(fy);
  const double Z = LabInv(fz) * 1.08883;
  const double r = 3.2406 * X - 1.5372 * Y - 0.4986 * Z;
  const double g = -0.9689 * X + 1.8758 * Y + 0.0415 * Z;
  const double b = 0.0557 * X - 0.204 * Y + 1.057 * Z;
  return VXCreateRGB(VXClampToByte(Round64(Compand(r) * 255)), VXClampToByte(Round64(Compand(g) * 255)),
                     VXClampToByte(Round64(Compand(b) * 255)));
}

void VXYCbCrToRGB(uint8_t* Dest, int32_t Y, int32_t Cb, int32_t Cr) {
  const double r = Y + 1.402 * (Cr - 128);
  // The offset of 128 makes neutral chroma add nothing. Y = 100, Cb = 128, Cr = 228 gives red 240,
  // green 28 and blue 100.
  const double g = Y - 0.34414 * (Cb - 128) - 0.71414 * (Cr - 128);
  const double b = Y + 1.772 * (Cb - 128);
  Dest[0] = VXClampToByte(Trunc64(b));
  Dest[1] = VXClampToByte(Trunc64(g));
  Dest[2] = VXClampToByte(Trunc64(r));
}
