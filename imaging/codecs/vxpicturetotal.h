// The bound on pictures that one file makes together (the layers of a stack): they
// share the bound of a single picture, so that no file can take more memory as
// several pictures than it could as one.
#pragma once

#include <cstdint>

#include "vxpicturebound.h"

// Adds Pixels to Total, the pixels of the pictures a file makes together: false once
// they pass the picture bound. Each picture is within the bound on its own, so the
// sum cannot overflow before it is refused.
inline bool VXAddPicturePixels(int64_t& Total, int64_t Pixels) {
  Total += Pixels;
  return Total <= kVXMaxCodecPixels;
}
