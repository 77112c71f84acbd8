// Fill and crop helpers, the 3 x 3 convolution with its named presets, rounded
// alpha corners, histogram matching, channel reordering, inversion and comparison
// of image buffers.
#pragma once

#include <cstdint>
#include <vector>

#include "rtltypes.h"
#include "vxdefs.h"

class TVXBitmap;
class TVXDibbitmap;

// Nine weights row by row (top row first) and a divisor (0 counts as 1).
struct TVXKernel3x3 {
  int32_t W[9] = {};
  int32_t Divisor = 0;
};

// The named presets, built at unit start: kernels and their names, same order.
extern std::vector<TVXKernel3x3> VXFilterPresets;
extern std::vector<String> VXFilterPresetNames;
void VXAddFilterPreset(const TVXKernel3x3& Kernel, const String& Name);
void VXInitFilterPresets();
void VXFreeFilterPresets();

// Fills columns X1..X2-1 and rows Y1..Y2-1 with Color (packed red << 16 | green << 8
// | blue): vx24RGB pixels, or vx1g bits (set when red is not 0). Other formats: nothing.
void VXFillRect(TVXBitmap* Bitmap, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, int32_t Color,
                const TVXProgressEvent& OnProgress, TObject* Sender);
// The rectangle (right and bottom inclusive) holding every non-zero alpha value;
// the whole image when there is no alpha channel.
void VXFindOpaqueBounds(TVXBitmap* Bitmap, TRect& R);
// 3 x 3 convolution of a vx8g image over columns X1..X2-1 and rows Y1..Y2-1. False,
// the picture as it was, when the work's memory could not be had.
bool VXConvolve3x3(TVXBitmap* Bitmap, const TVXKernel3x3& Kernel, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2);
// Makes the four corners of the alpha channel transparent along quarter curves.
void VXRoundAlphaCorners(TVXBitmap* Bitmap, int32_t RadiusX, int32_t RadiusY);
// Makes the histogram of one channel (0 blue, 1 green, 2 red) of a vx24RGB or
// vxRGB48 image follow the target histogram of TargetCount samples.
void VXMatchChannelHistogram(TVXBitmap* Bitmap, int32_t Channel, const int32_t* TargetHistogram, int64_t TargetCount);
void VXMatchLevels(TVXBitmap* Reference, TVXBitmap* Bitmap);
// Order: three letters of B, G, R; letter k names the source of byte k of each pixel.
// False, the picture as it was, when the work's memory could not be had.
bool VXReorderChannels(TVXBitmap* Bitmap, const String& Order, TObject* Sender, const TVXProgressEvent& OnProgress);
void VXInvertBytes(void* Buffer, int64_t Length);
// False, the picture as it was, when the work's memory could not be had.
bool VXInvertBitmap(TVXBitmap* Bitmap);
bool VXSameBitmaps(TVXBitmap* A, TVXBitmap* B);

// Draws the packed DIB of Size bytes at Dib (header, colour table, pixels; or the
// pixels at Bits, BitsSize bytes, when given) into Dest: 1-bit DIBs as 1 bit, all
// others as 24 bits. Returns the DIB's bit count, or -1 for a malformed DIB.
int32_t VXDrawDibTo(const uint8_t* Dib, int64_t Size, TVXDibbitmap* Dest, const uint8_t* Bits = nullptr,
                    int64_t BitsSize = 0);

// Soft drop shadow through the alpha channel.
// ShadowColor is packed red << 16 | green << 8 | blue; Intensity 0..100.
void VXSoftShadow(TVXBitmap* Bitmap, int32_t OffsetX, int32_t OffsetY, TObject* Sender,
                  const TVXProgressEvent& OnProgress, int32_t ShadowColor, bool Enlarge,
                  int32_t Intensity, double Radius);
// The shadow of the object in X1..Y2 on a shared canvas; returns the margin used.
int32_t VXSoftShadowRect(TVXBitmap* Bitmap, int32_t OffsetX, int32_t OffsetY, double Radius,
                         int32_t Intensity, int32_t ShadowColor, int32_t X1, int32_t Y1,
                         int32_t X2, int32_t Y2);
