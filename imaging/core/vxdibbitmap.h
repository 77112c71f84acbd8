// Two small raster buffers beside the image buffer: TVXDibbitmap, a 1- or 24-bit
// image over a DIB section selected into its own memory device context (so GDI can
// draw into it and generic code can read it through TVXBaseBitmap), and
// TVXWorkBitmap, a bare bottom-up row buffer for the resamplers' intermediates.
#pragma once

#include <cstdint>

#include "gdi.h"
#include "vxbitmap.h"

class TVXDibbitmap : public TVXBaseBitmap {
 public:
  TVXDibbitmap();
  ~TVXDibbitmap() override;

  int32_t Width = 0;
  int32_t Height = 0;
  int32_t BitCount = 0;  // 1 or 24 once allocated, 0 when empty
  int32_t RowSize = 0;
  HDC DC = nullptr;
  HBITMAP DIB = nullptr;
  // Size 40, one plane, BI_RGB; colour entries black and white.
  BITMAPINFO Header;
  uint8_t* Bits = nullptr;  // the DIB section's memory, bottom row first

  // False for a zero or negative size, a bit count other than 1 or 24, or when
  // the device context or the DIB section cannot be made.
  bool AllocateBits(int32_t AWidth, int32_t AHeight, int32_t ABitCount);
  void FreeBits();

  uint8_t* Scanline(int32_t Row) override;
  int32_t GetBitCount() override { return BitCount; }
  int32_t GetHeight() override { return Height; }
  int32_t GetWidth() override { return Width; }
  TVXPixelFormat GetPixelFormat() override;
  int32_t GetRowSize() override { return RowSize; }
  TVXRGB GetPaletteColor(int32_t) override { return TVXRGB{}; }
  using TVXBaseBitmap::GetPaletteColor;
  void SetPaletteColor(int32_t, TVXRGB) override {}
  int32_t GetPaletteLen() override { return 0; }
  bool Allocate(int32_t AWidth, int32_t AHeight, TVXPixelFormat PixelFormat) override;
  void Assign(TObject* Source) override;
};

class TVXWorkBitmap : public TObject {
 public:
  TVXWorkBitmap(int32_t AWidth, int32_t AHeight, int32_t ABitCount);
  ~TVXWorkBitmap() override;

  int32_t Width = 0;
  int32_t Height = 0;
  int32_t BitCount = 0;
  int32_t RowSize = 0;
  uint8_t* Bits = nullptr;

  // Nothing when the three values are unchanged. A size that cannot be allocated
  // leaves the buffer empty (every field 0, Bits nil).
  void Allocate(int32_t AWidth, int32_t AHeight, int32_t ABitCount);
  uint8_t* Scanline(int32_t Row) { return Bits + static_cast<int64_t>(RowSize) * (Height - Row - 1); }
  void FreeBits();
};
