// Mirroring and the concentric sine wave: the pixel work of the processing
// component's Flip and Wave, usable on any TVXBitmap.
#pragma once

#include <cstdint>

#include "vxdefs.h"

class TVXBitmap;
class TObject;

// Direction 0 exchanges left and right, 1 top and bottom; the alpha channel follows.
// False, the picture as it was, when the work's memory could not be had.
bool VXFlipBitmap(TVXBitmap* Bitmap, int32_t Direction);

// Ripples a vx24RGB bitmap in place (other formats are left alone); the alpha
// channel is not touched. False, the picture as it was, when the work's memory
// could not be had.
bool VXWave(TVXBitmap* Bitmap, int32_t Amplitude, int32_t WaveLength, int32_t Phase, bool Reflective,
            TObject* Sender, const TVXProgressEvent& OnProgress);

// Writes into Dest (a vx24RGB bitmap of Src's size) the wave of Src mirrored in
// Direction (0 left and right, 1 top and bottom, any other value: not mirrored):
// the same pixels as copying Src, flipping the copy and waving it, in one pass that
// reads Src and writes each pixel of Dest once. Alpha channels are not touched.
// False, changing nothing, for other bitmaps and when the wave is no wave
// (Amplitude or WaveLength 0).
bool VXWaveMirrored(TVXBitmap* Dest, TVXBitmap* Src, int32_t Direction, int32_t Amplitude, int32_t WaveLength,
                    int32_t Phase, bool Reflective);

// The canvas resize of TVXBitmap.Resize for a vx24RGB image in memory or a
// temporary file, done in one pass per row: the old content placed by the
// alignments, the rest Background (a TColor), new alpha values FillAlpha (an alpha
// channel is made when FillAlpha < 255). False, changing nothing, for other images
// and when the memory of the new canvas cannot be had.
bool VXCanvasResize24(TVXBitmap* Bitmap, int32_t NewWidth, int32_t NewHeight, int32_t Background, int32_t FillAlpha,
                      int32_t HorizAlign, int32_t VertAlign);

// Bilinear blend of four samples by the fractional parts of U and V.
uint8_t VXBilinearSample(uint8_t s00, uint8_t s10, uint8_t s01, uint8_t s11, double U, double V);
