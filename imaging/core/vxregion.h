// Region selection tools behind the views' magic wand: the connected area of
// similar colour around a seed pixel as an outline polygon or written into a
// mask, and every similar pixel of the picture written into a mask. A pixel is
// similar when each of its red, green and blue values lies within Tolerance of
// the seed pixel's.
#pragma once

#include <cstdint>
#include <vector>

#include "rtltypes.h"

class TVXBitmap;
class TVXMask;

// The outline of the 4-connected similar region around (X, Y), in image
// coordinates on the pixels' corners; with Dilate the region first grows by one
// pixel within its bounding box. Empty (Count 0) when the seed lies outside.
std::vector<TPoint> VXMagicWandContour(TVXBitmap* Bitmap, int32_t X, int32_t Y, int32_t& Count, int32_t Tolerance,
                                       bool Dilate);
// Sets Value in Mask (which has the image's size) on the 4-connected similar
// region around (X, Y), grown by one pixel within the image with Dilate.
void VXMagicWandMask(TVXBitmap* Bitmap, int32_t X, int32_t Y, int32_t Value, TVXMask* Mask, int32_t Tolerance,
                     bool Dilate);
// Sets Value in Mask on every pixel similar to the one at (X, Y), connected or not.
void VXSelectColorRangeMask(TVXBitmap* Bitmap, int32_t X, int32_t Y, int32_t Value, TVXMask* Mask, int32_t Tolerance);
