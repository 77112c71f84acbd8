// Colour arithmetic at the bottom of the image core: TColor to pixel, grey levels,
// hue/saturation/lightness, CMYK (arithmetic, or the installed profile), CIE L*a*b*
// and YCbCr. Every later unit that converts colours uses these.
#pragma once

#include <cstdint>

#include "vxdefs.h"

// A colour of the class framework: red in the low byte, then green, then blue;
// negative values (high byte 0x80) name a system colour by its index.
using TColor = int32_t;

// The colour as a pixel, system colours resolved to their current values.
TVXRGB VXColorToRGB(TColor Color);

inline TVXRGB VXCreateRGB(uint8_t Red, uint8_t Green, uint8_t Blue) { return TVXRGB{Blue, Green, Red}; }

// Grey levels: 8-bit with the library's weights, 16-bit and float with fixed ones.
inline int32_t VXGray8(int32_t R, int32_t G, int32_t B) {
  return (R * VXGrayRedWeight + G * VXGrayGreenWeight + B * VXGrayBlueWeight) / 100;
}
inline int32_t VXGray8(TVXRGB c) { return VXGray8(c.r, c.g, c.b); }
// 16-bit channels (an 8-bit channel enters as its value times 257).
inline uint32_t VXGray16(uint32_t R16, uint32_t G16, uint32_t B16) { return (212 * R16 + 713 * G16 + 75 * B16) / 1000; }
// 8-bit channels (16-bit channels divided by 256 as reals first).
inline double VXGrayF(double R, double G, double B) { return (0.2126 * R + 0.7152 * G + 0.0722 * B) / 255.0; }

// Hue, saturation and lightness, each 0..1. Packed colour: red << 16 | green << 8 | blue.
void VXRGBToHSL(uint32_t Color, double& H, double& S, double& L);
TVXRGB VXHSLToRGB(double H, double S, double L);
double VXHueToRGB(double h, double t2, double t1);

// CMYK packed with C in the low byte, each byte 255 minus the ink. Through the
// installed profile when VXUseCMYKProfile is set and a profile is available,
// else through the arithmetic below.
void VXCMYKToRGB(int32_t CMYK, TVXRGB& Color);
int32_t VXRGBToCMYK(TVXRGB Color);
// The arithmetic conversions themselves.
TVXRGB VXCMYKToRGBArithmetic(int32_t CMYK);
int32_t VXRGBToCMYKArithmetic(TVXRGB Color);

// CIE L*a*b* (D65 white, sRGB primaries) in the vxCIELab byte layout.
TVXCIELab VXRGBToCIELab(TVXRGB Color);
TVXRGB VXCIELabToRGB(TVXCIELab Lab);

// YCbCr (JFIF) to blue, green, red at Dest, each channel truncated and limited to 0..255.
void VXYCbCrToRGB(uint8_t* Dest, int32_t Y, int32_t Cb, int32_t Cr);
