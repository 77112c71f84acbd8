// The converted copies the writers write from.
#include "vxwritecopy.h"

#include "vxdib.h"

std::unique_ptr<TVXBitmap> VXConvertedCopy(TVXBitmap* Source, TVXPixelFormat Format) {
  auto copy = std::make_unique<TVXBitmap>();
  copy->Assign(Source);
  if (copy->IsEmpty()) return nullptr;
  // A conversion without its memory leaves the copy in its old format.
  copy->ConvertToPixelFormat(Format);
  if (copy->IsEmpty() || copy->GetPixelFormat() != Format) return nullptr;
  return copy;
}

TVXBitmap* VXPictureInFormat(TVXBitmap* Bitmap, TVXPixelFormat Format, std::unique_ptr<TVXBitmap>& Copy) {
  Copy.reset();
  if (!Bitmap) return nullptr;
  if (Bitmap->GetPixelFormat() == Format) return Bitmap;
  Copy = VXConvertedCopy(Bitmap, Format);
  return Copy.get();
}

TVXBitmap* VXPictureToWrite(TVXBitmap* Bitmap, bool Bilevel, bool KeepPalette, std::unique_ptr<TVXBitmap>& Copy,
                            TVXRGB& Color0, TVXRGB& Color1) {
  Copy.reset();
  const TVXPixelFormat f = Bitmap->GetPixelFormat();
  if (Bilevel) {
    if (f == vx1g) return Bitmap;
    bool noMemory = false;
    Copy = VXTwoColorsTo1Bit(Bitmap, Color0, Color1, noMemory);
    if (Copy && !Copy->IsEmpty()) return Copy.get();
    // Two colours without the memory of their copy would be written black and white.
    if (noMemory) return nullptr;
    Color0 = TVXRGB{0, 0, 0};
    Color1 = TVXRGB{255, 255, 255};
    // Formats without a way of their own to one bit go through a 24-bit copy, so
    // that the conversion never widens Bitmap itself.
    std::unique_ptr<TVXBitmap> wide;
    TVXBitmap* from = Bitmap;
    if (f == vx32RGB || f == vxRGB48 || f == vxCMYK || f == vxCIELab) from = (wide = VXConvertedCopy(Bitmap, vx24RGB)).get();
    if (!from) return nullptr;
    Copy = std::make_unique<TVXBitmap>(Bitmap->GetWidth(), Bitmap->GetHeight(), vx1g);
    if (Copy->IsEmpty()) return nullptr;
    Copy->ConvertFrom(from);
    if (from == Bitmap && Copy->HasAlphaChannel()) {
      // The conversion takes its source's alpha channel: the caller's goes back.
      TVXBitmap* alpha = Copy->GetAlphaChannel();
      Copy->AttachAlphaChannel(nullptr);  // ours until it is attached again
      if (!Bitmap->AttachAlphaChannel(alpha)) delete alpha;
    }
    return Copy.get();
  }
  if (KeepPalette && f == vx8p) return Bitmap;
  return VXPictureInFormat(Bitmap, vx24RGB, Copy);
}
