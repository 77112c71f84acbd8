// Resampling of image buffers to a new size: separable kernel filtering with
// contributor lists, a fixed-point linear stretch, an area-weighted stretch with
// bilinear or bicubic interpolation, reductions and projections of 1-bit images,
// and the dispatcher VXResample that picks the engine by filter and format.
// None of the engines changes its source.
#pragma once

#include <cstdint>
#include <vector>

#include "vxcolor.h"
#include "vxdefs.h"

class TVXBitmap;

// Kernel functions of the filters rfTriangle .. rfLinear, with their support radius.
struct TVXResampleFilterEntry {
  double (*Kernel)(double x);
  double Support;
};
// Indexed by the filter value; entries 1..8 are the kernel filters.
extern const TVXResampleFilterEntry VXResampleFilterTable[9];

double VXTriangleFilter(double x);
double VXHermiteFilter(double x);
double VXBellFilter(double x);
double VXBSplineFilter(double x);
double VXSinc(double x);
double VXLanczos3Filter(double x);
double VXMitchellFilter(double x);
double VXBoxFilter(double x);
double VXLinearFilter(double x);

// Resamples Source into Dest, which is allocated at the wanted size (and, except
// for 1-bit sources, in the source's format). The alpha channel is resampled too.
bool VXResample(TVXBitmap* Source, TVXBitmap* Dest, TResampleFilter Filter, TObject* Sender,
                const TVXProgressEvent& OnProgress);

bool VXResampleFiltered24(TVXBitmap* Source, TVXBitmap* Dest, TResampleFilter Filter, TObject* Sender,
                          const TVXProgressEvent& OnProgress);
void VXResampleFiltered8(TVXBitmap* Source, TVXBitmap* Dest, TResampleFilter Filter);
bool VXResample1Bit(TVXBitmap* Source, TVXBitmap* Dest, TResampleFilter Filter);
void VXStretchFastLinear24(TVXBitmap* Source, TVXBitmap* Dest, TObject* Sender, const TVXProgressEvent& OnProgress);
void VXStretchFastLinear8(TVXBitmap* Source, TVXBitmap* Dest, TObject* Sender, const TVXProgressEvent& OnProgress);
// Width three-byte pixels of Colours times their Alpha bytes, (c * a + 127) / 255.
void VXAlphaWeightRow(const uint8_t* Colours, const uint8_t* Alpha, int32_t Width, uint8_t* Out);
// VXStretchFastLinear24 of Source's colours weighted by its alpha channel (both
// vx24RGB), each row weighted as the stretch reads it: no weighted copy of the
// whole picture.
void VXStretchFastLinearWeighted24(TVXBitmap* Source, TVXBitmap* Dest);
// Source's colours weighted by its alpha channel (vx24RGB with a channel),
// resampled into Dest (vx24RGB of the wanted size) with Filter (a kernel filter,
// rfBilinear or rfBicubic: the engine VXResampleFiltered24 takes for it) and divided
// by the alpha resampled with the same weights: each pixel the mean of the colours
// it is filtered from, weighted by their opacity. The alpha sums are not limited to
// 255, so where the filter overshoots, colours and alpha overshoot alike and a
// picture of one colour keeps it; with an alpha channel of one value the colours
// are, within a level, VXResampleFiltered24's of the colours alone. Unseen gets one
// byte a Dest pixel: 1 where no alpha reached the pixel (Dest keeps what it had).
void VXResampleAlphaWeighted(TVXBitmap* Source, TVXBitmap* Dest, TResampleFilter Filter, std::vector<uint8_t>& Unseen);
void VXStretch1BitLinear(TVXBitmap* Source, TVXBitmap* Dest, TObject* Sender, const TVXProgressEvent& OnProgress);
// Grey reduction of the source rectangle X1..X2 x Y1..Y2 (inclusive) into a vx24RGB Dest.
void VXStretch1BitToGray(TVXBitmap* Source, int32_t X1, int32_t Y1, TVXBitmap* Dest, int32_t Y2, int32_t X2);
void VXProject1Bit(TVXBitmap* Source, TVXBitmap* Dest, bool WhiteWins, TObject* Sender,
                   const TVXProgressEvent& OnProgress);
void VXProject24To1Bit(TVXBitmap* Source, TVXBitmap* Dest, bool WhiteWins, TObject* Sender,
                       const TVXProgressEvent& OnProgress);
// Area-weighted stretch of vx24RGB or vx8g images (and of vxRGB48 or vx16g ones).
void VXBilinearStretch(TVXBitmap* Source, TVXBitmap* Dest, bool Bicubic, TObject* Sender,
                       const TVXProgressEvent& OnProgress);
void VXBilinearStretch16(TVXBitmap* Source, TVXBitmap* Dest, bool Bicubic, TObject* Sender,
                         const TVXProgressEvent& OnProgress);
// Cubic convolution (a = -1) of four samples at 0 <= t <= 1, limited to Min..Max.
double VXBicubicWeight(double sm1, double s0, double s1, double Max, double Min, double s2, double t);

// In a vx24RGB image with an alpha channel, every pixel of alpha 0 gets Colour.
void VXFillTransparentPixels(TVXBitmap* Bitmap, TVXRGB Colour);
