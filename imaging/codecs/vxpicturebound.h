// The largest picture the library makes: the readers refuse larger ones before they
// allocate, and whatever builds a picture from other parts (a layer stack, say)
// keeps within the same bound.
#pragma once

#include <cstdint>

// Pictures above this many pixels, or wider or higher than kVXMaxCodecSide, are
// refused before anything is allocated.
constexpr int64_t kVXMaxCodecPixels = int64_t{1} << 28;
constexpr int32_t kVXMaxCodecSide = 1 << 20;

inline bool VXSaneImageSize(int64_t Width, int64_t Height) {
  return Width > 0 && Height > 0 && Width <= kVXMaxCodecSide && Height <= kVXMaxCodecSide &&
         Width * Height <= kVXMaxCodecPixels;
}
