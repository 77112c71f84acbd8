// Small helpers shared by the vxbitmap_*.cpp files (not part of the public unit).
#pragma once

#include <cstring>

#include "vxbitmap.h"

// Makes the block P (of VXAllocMem) hold at least Size bytes, keeping its contents;
// the bytes added are zero. P may move. False, with P unchanged, where the block
// cannot grow without a copy (a small block from the heap) or memory runs out.
bool VXGrowMem(void*& P, int64_t Size);
// The bytes the caller of VXAllocMem or VXGrowMem asked for in block P.
int64_t VXBlockSize(const void* P);
// Under AddressSanitizer: Count bytes at P become unusable (any touch is reported)
// or usable again. Nothing in other builds.
void VXPoisonBlock(const void* P, int64_t Count);
void VXUnpoisonBlock(const void* P, int64_t Count);
// Under AddressSanitizer the bytes of block Block (of VXAllocMem) outside the Used
// bytes of pixels at PixelBase become unusable, so that a touch before the first or
// past the last row is reported; the pixels themselves usable. Called whenever a
// picture takes a block of its own or changes its shape in it.
void VXGuardPixels(const uint8_t* Block, const uint8_t* PixelBase, int64_t Used);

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
