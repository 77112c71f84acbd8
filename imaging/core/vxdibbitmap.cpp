// The DIB-section bitmap and the work bitmap.
#include "vxdibbitmap.h"

#include <cstring>
#include <limits>

namespace {

int64_t AlignedRow(int64_t Width, int64_t BitCount) { return ((Width * BitCount + 31) >> 5) << 2; }

}  // namespace

TVXDibbitmap::TVXDibbitmap() {
  Header.bmiHeader.biSize = 40;
  Header.bmiHeader.biPlanes = 1;
  Header.bmiHeader.biCompression = BI_RGB;
  Header.bmiColors = {RGBQUAD{0, 0, 0, 0}, RGBQUAD{255, 255, 255, 0}};
}

TVXDibbitmap::~TVXDibbitmap() { FreeBits(); }

bool TVXDibbitmap::AllocateBits(int32_t AWidth, int32_t AHeight, int32_t ABitCount) {
  if (AWidth <= 0 || AHeight <= 0 || (ABitCount != 1 && ABitCount != 24)) return false;
  const int64_t rowSize = AlignedRow(AWidth, ABitCount);
  if (rowSize > std::numeric_limits<int32_t>::max() ||
      rowSize * AHeight > std::numeric_limits<int32_t>::max())
    return false;
  FreeBits();
  DC = CreateCompatibleDC(nullptr);
  if (!DC) return false;
  Header.bmiHeader.biBitCount = static_cast<WORD>(ABitCount);
  Header.bmiHeader.biWidth = AWidth;
  Header.bmiHeader.biHeight = AHeight;
  Header.bmiHeader.biSizeImage = static_cast<DWORD>(rowSize * AHeight);
  void* bits = nullptr;
  try {
    DIB = CreateDIBSection(DC, &Header, DIB_RGB_COLORS, &bits, nullptr, 0);
  } catch (const Exception&) {
    DIB = nullptr;
  }
  if (!DIB || !bits) {
    FreeBits();
    return false;
  }
  SelectObject(DC, DIB);
  Bits = static_cast<uint8_t*>(bits);
  Width = AWidth;
  Height = AHeight;
  BitCount = ABitCount;
  RowSize = static_cast<int32_t>(rowSize);
  return true;
}

void TVXDibbitmap::FreeBits() {
  if (DC) DeleteDC(DC);
  if (DIB) DeleteObject(DIB);
  DC = nullptr;
  DIB = nullptr;
  Bits = nullptr;
  Width = Height = BitCount = RowSize = 0;
}

uint8_t* TVXDibbitmap::Scanline(int32_t Row) { return Bits + static_cast<int64_t>(RowSize) * (Height - Row - 1); }

TVXPixelFormat TVXDibbitmap::GetPixelFormat() {
  if (BitCount == 1) return vx1g;
  if (BitCount == 24) return vx24RGB;
  return vxNoFormat;
}

bool TVXDibbitmap::Allocate(int32_t AWidth, int32_t AHeight, TVXPixelFormat PixelFormat) {
  if (PixelFormat == vx1g) return AllocateBits(AWidth, AHeight, 1);
  if (PixelFormat == vx24RGB) return AllocateBits(AWidth, AHeight, 24);
  return false;
}

void TVXDibbitmap::Assign(TObject* Source) {
  auto* src = dynamic_cast<TVXDibbitmap*>(Source);
  if (!src || src == this) return;
  if (src->Bits == nullptr) {
    FreeBits();
    return;
  }
  if (AllocateBits(src->Width, src->Height, src->BitCount))
    std::memcpy(Bits, src->Bits, static_cast<size_t>(RowSize) * static_cast<size_t>(Height));
}

TVXWorkBitmap::TVXWorkBitmap(int32_t AWidth, int32_t AHeight, int32_t ABitCount) {
  if (AWidth > 0 && AHeight > 0) Allocate(AWidth, AHeight, ABitCount);
}

TVXWorkBitmap::~TVXWorkBitmap() { FreeBits(); }

void TVXWorkBitmap::Allocate(int32_t AWidth, int32_t AHeight, int32_t ABitCount) {
  if (AWidth == Width && AHeight == Height && ABitCount == BitCount && (Bits || AWidth <= 0 || AHeight <= 0)) return;
  FreeBits();
  if (AWidth <= 0 || AHeight <= 0 || ABitCount <= 0) return;
  const int64_t rowSize = AlignedRow(AWidth, ABitCount);
  if (rowSize > std::numeric_limits<int32_t>::max()) return;
  Bits = static_cast<uint8_t*>(VXAllocMem(rowSize * AHeight));
  if (!Bits) return;
  Width = AWidth;
  Height = AHeight;
  BitCount = ABitCount;
  RowSize = static_cast<int32_t>(rowSize);
}

void TVXWorkBitmap::FreeBits() {
  if (Bits) {
    void* p = Bits;
    VXFreeMem(p);
  }
  Bits = nullptr;
  Width = Height = BitCount = RowSize = 0;
}
