// Colour-count reduction of 24-bit images: to black and white by an ordered dither
// or a threshold, to a few colours through the quantizer (staying 24-bit), grey
// conversion of a rectangle, and the expansion of 1-bit rows into 24-bit pixels.
#pragma once

#include <cstdint>

#include "vxdefs.h"

#include "vxprogress.h"

class TVXBitmap;
class TBitmap;

// Replaces every pixel of a vx24RGB image by the nearest of at most NumColors
// quantizer colours; Palette (NumColors entries) receives them when not nil. False,
// the picture as it was, when the work's memory could not be had.
bool VXQuantizeInPlace(TVXBitmap* Bitmap, int32_t NumColors, TVXRGB* Palette, TObject* Sender,
                       const TVXProgressEvent& OnProgress);
// vx24RGB to vx1g by the 8 x 8 Bayer matrix; the alpha channel is kept. Progress's
// per-row percentage becomes 100 / (Height + 0.5), reported after each row.
void VXOrderedDither1Bit(TVXBitmap* Bitmap, TVXCodecProgress& Progress);
// vx24RGB to vx1g at a grey threshold (-1 the grey of the mean colour, -2 the
// maximum-entropy level, else the level itself), reporting as VXThresholdTo1Bit.
void VXThreshold1Bit(TVXBitmap* Bitmap, int32_t Level, TVXCodecProgress& Progress);
// Grey in all three channels over columns X1..X2-1 and rows Y1..Y2-1 of a vx24RGB image.
void VXGrayRect(TVXBitmap* Bitmap, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, TObject* Sender,
                const TVXProgressEvent& OnProgress);
// PixelCount 1-bit pixels at Source as 24-bit pixels (white for a set bit) at Dest.
void VXExpand1BitRow(const uint8_t* Source, uint8_t* Dest, int32_t PixelCount);
// Rebuilds Dest as a 24-bit framework bitmap of Source's size holding Source's
// 1-bit pixels (white for a set bit).
void VXConvert1BitTBitmapTo24(TBitmap* Source, TBitmap* Dest, TObject* Sender, const TVXProgressEvent& OnProgress);
