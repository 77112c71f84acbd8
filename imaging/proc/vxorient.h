// Making an image upright by the meaning of the EXIF/TIFF Orientation tag. It lives
// beside the processing engines because it turns the image with them.
#pragma once

#include <cstdint>

class TVXBitmap;

// Codes 1..8; 1 and anything else leave the image as it is.
void VXApplyOrientation(TVXBitmap* Bitmap, int32_t Code);
