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

// The memory that the pictures of one file may take together: that of the largest
// picture in 24 bits with an alpha channel. Pixels alone do not bound it, as each
// picture may take up to 8 bytes a pixel.
constexpr int64_t kVXMaxCodecPictureBytes = kVXMaxCodecPixels * 4;

// Adds Bytes to Total, the memory of the pictures a file makes together: false once
// they pass kVXMaxCodecPictureBytes.
inline bool VXAddPictureBytes(int64_t& Total, int64_t Bytes) {
  Total += Bytes;
  return Total <= kVXMaxCodecPictureBytes;
}
