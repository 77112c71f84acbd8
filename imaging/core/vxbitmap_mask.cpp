// Exchange between a TVXBitmap and a selection mask: a mask becomes pixels (alpha
// values, usually) and a 1- or 8-bit buffer becomes a mask.
#include <algorithm>
#include <cstring>

#include "vxbitmap.h"
#include "vxbitmap_impl.h"
#include "vxmask.h"

using namespace vxbitmap_impl;

void TVXBitmap::CopyFromMask(TVXMask* Mask) {
  if (!Mask) {
    Fill(255);
    return;
  }
  if (Mask->BitsPerPixel != 1 && Mask->BitsPerPixel != 8) return;
  if (Mask->Width < 1 || Mask->Height < 1 || !Mask->GetBits()) return;
  // An alpha channel stays 8-bit: a 1-bit mask becomes 0 and 255.
  const bool expand = Mask->BitsPerPixel == 1 && FIsAlpha;
  if (!Allocate(Mask->Width, Mask->Height, Mask->BitsPerPixel == 1 && !expand ? vx1g : vx8g)) return;
  {
    RowModesGuard modes(this, TVXRowMapModes{vxrmStore});
    const size_t n = static_cast<size_t>(std::min(FRowSize, Mask->RowLength));
    for (int32_t y = 0; y < FHeight; ++y) {
      const uint8_t* s = Mask->Scanline(y);
      uint8_t* d = Scanline(y);
      if (expand) {
        for (int32_t x = 0; x < FWidth; ++x) d[x] = (s[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
      } else {
        std::memcpy(d, s, n);
      }
    }
    ReleaseMappedRows();
  }
  FAllMax = Mask->AllMax;
}

void TVXBitmap::CopyToMask(TVXMask* Mask) {
  if (!Mask || IsEmpty()) return;
  const TVXPixelFormat f = GetPixelFormat();
  if (f != vx1g && f != vx8g && f != vx24RGB) return;
  Mask->AllocateBits(FWidth, FHeight, f == vx1g ? 1 : 8);
  if (!Mask->GetBits()) return;
  RowModesGuard modes(this, TVXRowMapModes{vxrmLoad});
  const size_t n = static_cast<size_t>(std::min(FRowSize, Mask->RowLength));
  for (int32_t y = 0; y < FHeight; ++y) {
    const uint8_t* s = Scanline(y);
    uint8_t* d = Mask->Scanline(y);
    if (f == vx24RGB) {
      // The grey level on the full 0..255 scale, so white is fully selected.
      for (int32_t x = 0; x < FWidth; ++x) d[x] = static_cast<uint8_t>(VXGray8(LoadAt<TVXRGB>(s + int64_t{x} * 3)));
    } else {
      std::memcpy(d, s, n);
    }
  }
  ReleaseMappedRows();
  Mask->AllMax = f == vx24RGB ? false : FAllMax;
}
