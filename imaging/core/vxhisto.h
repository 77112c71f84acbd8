// Whole-image pixel routines: grey histogram and average colour of any pixel
// format, black-and-white thresholding (fixed, average or maximum-entropy level),
// and separable Gaussian blur in 16.16 fixed point.
#pragma once

#include <array>
#include <cstdint>

#include "classes.h"
#include "vxdefs.h"
#include "vxprogress.h"

class TVXBitmap;

using TVXGrayHistogramCounts = std::array<int32_t, 256>;

void VXGrayHistogram(TVXBitmap* Bitmap, TVXGrayHistogramCounts& Histogram);
// The mean colour; (128, 128, 128) for an image without pixels.
void VXAverageColor(TVXBitmap* Bitmap, int32_t& Red, int32_t& Green, int32_t& Blue);

// Dest: a vx1g bitmap of Source's size. Level >= 0 is the grey level from which a
// pixel is white; -1 the grey of the average colour; -2 the maximum-entropy level.
// Progress's per-row percentage becomes 100 / (Height + 0.5); its event, when
// assigned, gets Trunc((row + 1) x that) after each row. The form without a record
// reports nothing.
void VXThresholdTo1Bit(TVXBitmap* Source, TVXBitmap* Dest, int32_t Level, TVXCodecProgress& Progress);
void VXThresholdTo1Bit(TVXBitmap* Source, TVXBitmap* Dest, int32_t Level);

struct TVXGaussKernel {
  uint8_t HalfWidth = 1;
  std::array<double, 201> Weights{};  // offsets -100..100
  std::array<int32_t, 201> Taps{};    // 16.16 fixed point, summing to about 65536
};

// Radius is the standard deviation, in pixels; it must be above 0.
void VXGaussianKernel(TVXGaussKernel& Kernel, double Radius);
void VXBlurRow24(const TVXGaussKernel& Kernel, const uint8_t* Source, uint8_t* Dest, int32_t Count);
void VXBlurRow8(const TVXGaussKernel& Kernel, const uint8_t* Source, uint8_t* Dest, int32_t Count);

// vx8g and vx24RGB only; other formats are left alone. Blurs in place: false when
// the work's memory (row buffers, threads) ran out on the way, and the bitmap may
// then be blurred in part; a caller that must keep its picture blurs a copy.
bool VXGaussianBlur(TVXBitmap* Bitmap, TObject* Sender, const TVXProgressEvent& OnProgress,
                    double Radius);
// vx8g only; the inclusive rectangle is limited to the image.
void VXGaussianBlurRect(TVXBitmap* Bitmap, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2,
                        double Radius);
