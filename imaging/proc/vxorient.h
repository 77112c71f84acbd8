// Making an image upright by the meaning of the EXIF/TIFF Orientation tag. It lives
// beside the processing engines because it turns the image with them.
#pragma once

#include <cstdint>

class TVXBitmap;

// Codes 1..8; 1 and anything else leave the image as it is. False when a turn could
// not get its memory (the image is then not upright; a reader refuses it).
bool VXApplyOrientation(TVXBitmap* Bitmap, int32_t Code);
