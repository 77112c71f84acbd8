// Small helpers shared by the vxbitmap_*.cpp files (not part of the public unit).
#pragma once

#include <cstring>

#include "vxbitmap.h"

// Makes the block P (of VXAllocMem) hold at least Size bytes, keeping its contents;
// the bytes added are zero. P may move. False, with P unchanged, where the block
// cannot grow without a copy (a small block from the heap) or memory runs out.
bool VXGrowMem(void*& P, int64_t Size);

namespace vxbitmap_impl {

template <typename T>
inline T LoadAt(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <typename T>
inline void StoreAt(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// A float sample as a byte; values outside 0..1 are clamped, never wrapped.
inline uint8_t FloatToByte(float f) {
  if (!(f > 0.0f)) return 0;
  if (f >= 1.0f) return 255;
  return static_cast<uint8_t>(static_cast<int32_t>(f * 255.0));
}
inline uint16_t FloatToWord(float f) {
  if (!(f > 0.0f)) return 0;
  if (f >= 1.0f) return 65535;
  return static_cast<uint16_t>(static_cast<int32_t>(f * 65535.0));
}

// Narrows the row traffic of a buffer for the duration of a copy and restores it.
class RowModesGuard {
 public:
  RowModesGuard(TVXBaseBitmap* b, TVXRowMapModes m) : b_(b), saved_(b->GetRowMapModes()) { b->SetRowMapModes(m); }
  ~RowModesGuard() { b_->SetRowMapModes(saved_); }
  RowModesGuard(const RowModesGuard&) = delete;
  RowModesGuard& operator=(const RowModesGuard&) = delete;

 private:
  TVXBaseBitmap* b_;
  TVXRowMapModes saved_;
};

// Clips a rectangle copy the way CopyRectTo does; false when nothing remains.
// Grey levels (VXGray8) of Count blue, green, red pixels into Dest, on the
// fastest loops the processor has; false (nothing written) when the library's grey
// weights are outside the range those loops take.
bool GreyRow24(const uint8_t* Source, uint8_t* Dest, int32_t Count);
// Count 24-bit pixels widened to To (vx32RGB or vxRGB48), as ConvertFrom gives them.
void WidenRow24(const uint8_t* Source, uint8_t* Dest, int32_t Count, TVXPixelFormat To);

bool ClipRectCopy(int32_t SrcW, int32_t SrcH, int32_t DstW, int32_t DstH, int32_t& SrcX, int32_t& SrcY,
                  int32_t& DstX, int32_t& DstY, int32_t& Width, int32_t& Height);

}  // namespace vxbitmap_impl
