// Buffer operations of TVXBitmap: width, height and canvas changes, moving and
// filling rectangles, copying rectangles between buffers.
#include <algorithm>
#include <cstring>

#include "graphics.h"
#include "vxbitmap.h"
#include "vxbitmap_impl.h"
#include "vxrefuse.h"
#include "vxdib.h"

using namespace vxbitmap_impl;

namespace vxbitmap_impl {

bool ClipRectCopy(int32_t SrcW, int32_t SrcH, int32_t DstW, int32_t DstH, int32_t& SrcX, int32_t& SrcY,
                  int32_t& DstX, int32_t& DstY, int32_t& Width, int32_t& Height) {
  if (SrcW < 1 || SrcH < 1 || DstW < 1 || DstH < 1) return false;
  auto clip = [](int32_t srcSize, int32_t dstSize, int32_t& src, int32_t& dst, int32_t& len) {
    // The sums run in 64 bits, so a start plus an offset near the int32 limits cannot overflow
    // before it is clipped.
    int64_t s = src, d = dst, n = len;
    // A destination that starts before the edge loses its leading pixels, and the source moves on
    // by the same amount to keep the two in step: src 0, dst -3, len 10 becomes src 3, dst 0, len
    // 7.
    if (d < 0) {
      s -= d;
      n += d;
      d = 0;
    }
    d = std::min<int64_t>(d, dstSize - 1);
    s = std::clamp<int64_t>(s, 0, srcSize - 1);
    n = std::min<int64_t>(n, srcSize - s);
    n = std::min<int64_t>(n, dstSize - d);
    src = static_cast<int32_t>(s);
    dst = static_cast<int32_t>(d);
    // A length used up by the clipping turns negative above. It is raised to 0 here, which the
    // final test reports as nothing to copy.
    len = static_cast<int32_t>(std::max<int64_t>(n, 0));
  };
  clip(SrcW, DstW, SrcX, DstX, Width);
  clip(SrcH, DstH, SrcY, DstY, Height);
  return Width > 0 && Height > 0;
}

}  // namespace vxbitmap_impl

namespace {

// Copies the first Width pixels of a row; bits past them stay clear, so a later
// widening shows zeros and never pixels that were cut off.
void CopyPixelPrefix(uint8_t* Dst, const uint8_t* Src, int32_t Width, int32_t BitCount) {
  // Only a row whose bits do not fill whole bytes needs the mask. Ten 1-bit pixels copy 2 bytes,
  // then 0xFF00 >> 2 leaves 0xC0 in its low byte, which keeps the top two bits of the second byte
  // and clears the other six.
  const int64_t bits = int64_t{Width} * BitCount;
  std::memcpy(Dst, Src, static_cast<size_t>((bits + 7) / 8));
  if (bits % 8) Dst[bits / 8] &= static_cast<uint8_t>(0xFF00 >> (bits % 8));
}

}  // namespace

// ---------------------------------------------------------------------------

void TVXBitmap::FillRect(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, double Value) {
  if (IsEmpty()) return;
  // Both corners are inclusive, so the far ones are clipped to size - 1. A rectangle wholly
  // outside the buffer ends up with its corners crossed and is left alone.
  X1 = std::max(X1, 0);
  Y1 = std::max(Y1, 0);
  X2 = std::min(X2, FWidth - 1);
  Y2 = std::min(Y2, FHeight - 1);
  if (Y2 < Y1 || X2 < X1) return;
  // The fraction is dropped before any format sees the value, so 0.5 fills a float buffer with 0.
  // Grey and palette formats take the number as a level or index, the others as a colour.
  const int32_t n = Trunc(Value);
  const TVXRGB colour = VXColorToRGB(n);
  const int32_t count = X2 - X1 + 1;
  // One pixel of the fill, repeated along the run.
  uint8_t px[8]{};
  int32_t bpp = 0;
  switch (FPixelFormat) {
    case vx8p:
    case vx8g: px[0] = static_cast<uint8_t>(n); bpp = 1; break;
    case vx16g: StoreAt(px, static_cast<uint16_t>(n)); bpp = 2; break;
    case vx32f: StoreAt(px, static_cast<float>(n)); bpp = 4; break;
    case vx24RGB: StoreAt(px, colour); bpp = 3; break;
    case vxCMYK: StoreAt(px, VXRGBToCMYK(colour)); bpp = 4; break;
    case vxRGB48:
      // The factor 257 maps the byte range exactly onto 16 bits: 0 stays 0 and 255 becomes 65535.
      StoreAt(px, TVXRGB48{uint16_t(colour.r * 257), uint16_t(colour.g * 257), uint16_t(colour.b * 257)});
      bpp = 6;
      break;
    case vxCIELab: StoreAt(px, VXRGBToCIELab(colour)); bpp = 3; break;
    case vx32RGB: StoreAt(px, colour); bpp = 4; break;  // only three bytes are written below
    default: break;
  }
  for (int32_t y = Y1; y <= Y2; ++y) {
    uint8_t* row = Scanline(y);
    if (FPixelFormat == vx1g) {
      for (int32_t x = X1; x <= X2; ++x) {
        // The leftmost pixel is the highest bit of its byte: x = 10 gives mask 0x20 in byte 1.
        // Neighbouring pixels in a shared byte keep their bits.
        const uint8_t m = static_cast<uint8_t>(0x80 >> (x & 7));
        if (n != 0)
          row[x >> 3] |= m;
        else
          row[x >> 3] &= static_cast<uint8_t>(~m);
      }
      continue;
    }
    // In 32-bit pixels the step is four bytes but only the three colour bytes are written, so the
    // fourth byte of each pixel keeps its value.
    const int32_t written = FPixelFormat == vx32RGB ? 3 : bpp;
    uint8_t* p = row + int64_t{X1} * bpp;
    for (int32_t i = 0; i < count; ++i, p += bpp) std::memcpy(p, px, static_cast<size_t>(written));
  }
  ReleaseMappedRows();
}

// Copies pixels without scaling, between equal formats or from 1-bit to 24-bit; other pairs return
// with nothing written. Palettes are not copied, so 8-bit indices arrive as they are and a caller
// such as ResizeWhole must carry the palette itself.
void TVXBitmap::CopyRectTo(TVXBitmap* Dest, int32_t SrcX, int32_t SrcY, int32_t DstX, int32_t DstY, int32_t Width,
                           int32_t Height) {
  if (!Dest || IsEmpty() || Dest->IsEmpty()) return;
  if (!ClipRectCopy(GetWidth(), GetHeight(), Dest->GetWidth(), Dest->GetHeight(), SrcX, SrcY, DstX, DstY, Width,
                    Height))
    return;
  const TVXPixelFormat sf = GetPixelFormat(), df = Dest->GetPixelFormat();
  const bool bits = sf == vx1g && df == vx1g;
  const bool bitsToRGB = sf == vx1g && df == vx24RGB;
  if (!bits && !bitsToRGB && sf != df) return;
  const int32_t bpp = VXBitsOf(sf) / 8;
  // Rows move top to bottom or bottom to top so that a copy within one buffer
  // never reads a row it has already overwritten.
  const bool upward = Dest == this && DstY > SrcY;
  for (int32_t i = 0; i < Height; ++i) {
    const int32_t r = upward ? Height - 1 - i : i;
    const uint8_t* s = AcquireRow(SrcY + r);
    uint8_t* d = Dest->Scanline(DstY + r);
    if (bits) {
      if (Dest == this) {
        // Source and destination bits may share bytes of the same row, so the row is read from a
        // copy that the writes cannot change.
        std::vector<uint8_t> copy(s, s + FRowSize);
        VXCopyBits(d, copy.data(), DstX, SrcX, Width, FRowSize);
      } else {
        VXCopyBits(d, s, DstX, SrcX, Width, FRowSize);
      }
    } else if (bitsToRGB) {
      for (int32_t x = 0; x < Width; ++x) {
        const int32_t sx = SrcX + x;
        // A set bit becomes white and a clear one black, with the same value in all three
        // channels.
        const uint8_t v = (s[sx >> 3] & (0x80 >> (sx & 7))) ? 255 : 0;
        std::memset(d + int64_t{DstX + x} * 3, v, 3);
      }
    } else {
      // Within one buffer the two spans may overlap on the same row, which memmove allows and
      // memcpy does not.
      std::memmove(d + int64_t{DstX} * bpp, s + int64_t{SrcX} * bpp, static_cast<size_t>(Width) * bpp);
    }
    ReleaseRow(SrcY + r);
  }
  Dest->ReleaseMappedRows();
}

// Moves an inclusive rectangle by way of a temporary buffer and fills the place it leaves. If the
// temporary buffer cannot be allocated, nothing has been changed yet.
void TVXBitmap::MoveRegion(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, int32_t DstX, int32_t DstY,
                           double Background) {
  if (IsEmpty() || X2 < X1 || Y2 < Y1) return;
  TVXBitmap region;
  region.SetLocation(vxMemory);
  region.SetRowAlignBits(FRowAlignBits);
  if (!region.Allocate(X2 - X1 + 1, Y2 - Y1 + 1, FPixelFormat)) return;
  CopyRectTo(&region, X1, Y1, 0, 0, X2 - X1 + 1, Y2 - Y1 + 1);
  // The fill must come between the two copies: where the old and new places overlap, filling last
  // would erase pixels just moved.
  FillRect(X1, Y1, X2, Y2, Background);
  region.CopyRectTo(this, 0, 0, DstX, DstY, region.GetWidth(), region.GetHeight());
}

// ---------------------------------------------------------------------------
// width, height and canvas

void TVXBitmap::SetWidth(int32_t NewWidth) {
  if (NewWidth == FWidth) return;
  // The alpha channel is a TVXBitmap too and follows through the same setter, so callers need not
  // resize it separately.
  if (FAlphaChannel) FAlphaChannel->SetWidth(NewWidth);
  if (FLocation == vxTBitmap) {
    if (!FHostBitmap) {
      FHostBitmap = new TBitmap();
      FHostBitmapWrapped = false;
    }
    // A surface memory does not allow leaves the picture as it was.
    if (!VXRefuseOnExhaustion([&] {
          FHostBitmap->SetSize(NewWidth, FHostBitmap->GetHeight());
          return true;
        }))
      return;
    // The framework bitmap has resized its own surface, so the sizes, row length and row table
    // here must be read anew before any row is used.
    SyncFromTBitmap();
    FAllMax = false;
    return;
  }
  // Without pixels there is nothing to carry over, so the new width is only recorded.
  if (FPixelFormat == vxNoFormat || FHeight <= 0 || IsEmpty()) {
    FWidth = NewWidth;
    return;
  }
  TVXBitmap old;
  MoveStorageTo(&old);
  if (!Allocate(NewWidth, old.FHeight, old.FPixelFormat)) return;
  {
    // The old rows are only read and the new ones only written, so each buffer's row traffic is
    // limited to that one direction.
    RowModesGuard sourceModes(&old, TVXRowMapModes{vxrmLoad});
    RowModesGuard ownModes(this, TVXRowMapModes{vxrmStore});
    for (int32_t y = 0; y < FHeight; ++y) CopyPixelPrefix(Scanline(y), old.Scanline(y), std::min(FWidth, old.FWidth), FBitCount);
    ReleaseMappedRows();
  }
  const int32_t p = std::min(FPaletteLen, old.FPaletteLen);
  if (p > 0) std::copy(old.FPalette.get(), old.FPalette.get() + p, FPalette.get());
  FAlphaChannel = old.FAlphaChannel;
  // The channel has one owner again: both buffers holding the pointer would let old release a
  // channel still in use here.
  old.FAlphaChannel = nullptr;
  FAllMax = false;
}

void TVXBitmap::SetHeight(int32_t NewHeight) {
  if (NewHeight == FHeight) return;
  if (FAlphaChannel) FAlphaChannel->SetHeight(NewHeight);
  if (FLocation == vxTBitmap) {
    if (!FHostBitmap) {
      FHostBitmap = new TBitmap();
      FHostBitmapWrapped = false;
    }
    if (!VXRefuseOnExhaustion([&] {
          FHostBitmap->SetSize(FHostBitmap->GetWidth(), NewHeight);
          return true;
        }))
      return;
    SyncFromTBitmap();
    FAllMax = false;
    return;
  }
  if (FPixelFormat == vxNoFormat || FWidth <= 0 || IsEmpty()) {
    FHeight = NewHeight;
    return;
  }
  TVXBitmap old;
  MoveStorageTo(&old);
  if (!Allocate(old.FWidth, NewHeight, old.FPixelFormat)) return;
  {
    RowModesGuard sourceModes(&old, TVXRowMapModes{vxrmLoad});
    RowModesGuard ownModes(this, TVXRowMapModes{vxrmStore});
    // The width is unchanged, so whole rows are copied, as many as both heights have; a smaller
    // height drops rows at the bottom.
    const int32_t rows = std::min(FHeight, old.FHeight);
    for (int32_t y = 0; y < rows; ++y) CopyPixelPrefix(Scanline(y), old.Scanline(y), FWidth, FBitCount);
    ReleaseMappedRows();
  }
  const int32_t p = std::min(FPaletteLen, old.FPaletteLen);
  if (p > 0) std::copy(old.FPalette.get(), old.FPalette.get() + p, FPalette.get());
  FAlphaChannel = old.FAlphaChannel;
  old.FAlphaChannel = nullptr;
  FAllMax = false;
}

void TVXBitmap::PlaceBeforeShrink(int32_t NewWidth, int32_t NewHeight, double Background, int32_t HAlign,
                                  int32_t VAlign) {
  // Shrinking cuts off the right and bottom, so the part to keep is first moved to the left or
  // top. Alignment 1 centres, 2 keeps the far edge, and other values need no move. Going from 100
  // to 60 columns centred, columns 20 to 79 move to 0.
  const int32_t w = GetWidth(), h = GetHeight();
  if (NewWidth < w) {
    if (HAlign == 1) {
      const int32_t d = (w - NewWidth) / 2;
      MoveRegion(d, 0, d + NewWidth - 1, h - 1, 0, 0, Background);
    } else if (HAlign == 2) {
      MoveRegion(w - NewWidth, 0, w - 1, h - 1, 0, 0, Background);
    }
  }
  if (NewHeight < h) {
    if (VAlign == 1) {
      const int32_t d = (h - NewHeight) / 2;
      MoveRegion(0, d, w - 1, d + NewHeight - 1, 0, 0, Background);
    } else if (VAlign == 2) {
      MoveRegion(0, h - NewHeight, w - 1, h - 1, 0, 0, Background);
    }
  }
}

void TVXBitmap::PlaceAfterGrow(int32_t OldWidth, int32_t OldHeight, double Background, int32_t HAlign,
                               int32_t VAlign) {
  // Must run after the buffer has grown, with the sizes from before. The new columns are filled,
  // then the old picture is moved into place; the vertical step then moves full-width rows,
  // including those new columns. From 60 to 100 columns the offset is 20 centred and 40 for
  // alignment 2.
  const int32_t w = GetWidth(), h = GetHeight();
  if (OldWidth < w) {
    FillRect(OldWidth, 0, w - 1, h - 1, Background);
    if (HAlign == 1)
      MoveRegion(0, 0, OldWidth - 1, OldHeight - 1, (w - OldWidth) / 2, 0, Background);
    else if (HAlign == 2)
      MoveRegion(0, 0, OldWidth - 1, OldHeight - 1, w - OldWidth, 0, Background);
  }
  if (OldHeight < h) {
    FillRect(0, OldHeight, w - 1, h - 1, Background);
    if (VAlign == 1)
      MoveRegion(0, 0, w - 1, OldHeight - 1, 0, (h - OldHeight) / 2, Background);
    else if (VAlign == 2)
      MoveRegion(0, 0, w - 1, OldHeight - 1, 0, h - OldHeight, Background);
  }
}

namespace {

// The fill value of a background colour in a grey, 16-bit, float or 1-bit buffer.
double ColorToFillValue(double Background, TVXPixelFormat Format) {
  // FillRect takes the number as a level in these formats, so a colour has to be reduced to its
  // grey first. Colour formats get the background unchanged, as FillRect splits it itself.
  const TVXRGB c = VXColorToRGB(Trunc(Background));
  switch (Format) {
    case vx1g: return VXGray8(c) >= 128 ? 1 : 0;
    case vx8g: return VXGray8(c);
    case vx16g: return VXGray16(c.r * 257u, c.g * 257u, c.b * 257u);
    case vx32f: return VXGrayF(c.r, c.g, c.b) >= 1.0 ? 1 : 0;  // FillRect fills the integer part
    default: return Background;
  }
}

}  // namespace

bool TVXBitmap::Resize(int32_t NewWidth, int32_t NewHeight, double Background, int32_t AlphaFill, int32_t HAlign,
                       int32_t VAlign) {
  const int32_t oldWidth = GetWidth(), oldHeight = GetHeight();
  const double fill = ColorToFillValue(Background, FPixelFormat);
  if (NewWidth == oldWidth && NewHeight == oldHeight) return true;
  if (NewWidth >= 1 && NewHeight >= 1 && !IsEmpty() && !FMemoryWrapped && !FIsAlpha)
    return ResizeWhole(NewWidth, NewHeight, fill, AlphaFill, HAlign, VAlign);
  // The caller's memory is resized where it is.
  PlaceBeforeShrink(NewWidth, NewHeight, fill, HAlign, VAlign);
  if (FAlphaChannel) FAlphaChannel->PlaceBeforeShrink(NewWidth, NewHeight, AlphaFill, HAlign, VAlign);
  SetWidth(NewWidth);
  SetHeight(NewHeight);
  PlaceAfterGrow(oldWidth, oldHeight, fill, HAlign, VAlign);
  if (FAlphaChannel) FAlphaChannel->PlaceAfterGrow(oldWidth, oldHeight, AlphaFill, HAlign, VAlign);
  // The setters return nothing, so a size that could not be reached shows only by comparing the
  // dimensions afterwards.
  return GetWidth() == NewWidth && GetHeight() == NewHeight &&
         (!FAlphaChannel || (FAlphaChannel->GetWidth() == NewWidth && FAlphaChannel->GetHeight() == NewHeight));
}

// Works out one axis of the placement. Centred, 100 to 60 gives Src 20, Dst 0, Len 60; with
// alignment 2, 60 to 100 gives Src 0, Dst 40, Len 60. An odd slack rounds down when centred.
void VXPlaceSpan(int32_t OldLen, int32_t NewLen, int32_t Align, int32_t& Src, int32_t& Dst, int32_t& Len) {
  const int32_t slack = NewLen >= OldLen ? NewLen - OldLen : OldLen - NewLen;
  const int32_t shift = Align == 1 ? slack / 2 : (Align == 2 ? slack : 0);
  Src = NewLen >= OldLen ? 0 : shift;
  Dst = NewLen >= OldLen ? shift : 0;
  Len = std::min(OldLen, NewLen);
}

bool TVXBitmap::ResizeWhole(int32_t NewWidth, int32_t NewHeight, double Fill, int32_t AlphaFill, int32_t HAlign,
                            int32_t VAlign) {
  int32_t sx, dx, lx, sy, dy, ly;
  VXPlaceSpan(FWidth, NewWidth, HAlign, sx, dx, lx);
  VXPlaceSpan(FHeight, NewHeight, VAlign, sy, dy, ly);
  // The new canvas, and its alpha channel, are made whole beside the picture, which
  // takes them only then: a resize without its memory leaves the picture as it was.
  auto canvasLike = [&](TVXBitmap& R, TVXBitmap* From, TVXPixelFormat Format, double Value) {
    // Storage settings are given before Allocate, so that the new pixels are laid out and placed
    // as in the buffer they replace.
    R.SetFileStorageThreshold(FFileStorageThreshold);
    R.SetRowAlignBits(From->FRowAlignBits);
    R.SetLocation(From->FLocation);
    R.SetAllocMethod(From->FAllocMethod);
    if (!R.Allocate(NewWidth, NewHeight, Format)) return false;
    R.FillRect(0, 0, NewWidth - 1, NewHeight - 1, Value);
    From->CopyRectTo(&R, sx, sy, dx, dy, lx, ly);
    return true;
  };
  TVXBitmap R;
  if (!canvasLike(R, this, FPixelFormat, Fill)) return false;
  // CopyRectTo moved only the indices, so the colours they refer to are copied here. Without
  // palettes the count is 0 and the null pointers are not touched.
  const int32_t p = std::min(FPaletteLen, R.FPaletteLen);
  if (p > 0) std::copy(FPalette.get(), FPalette.get() + p, R.FPalette.get());
  std::unique_ptr<TVXBitmap> alpha;
  if (FAlphaChannel) {
    alpha = std::make_unique<TVXBitmap>();
    if (!canvasLike(*alpha, FAlphaChannel, vx8g, AlphaFill)) return false;
    const bool grown = NewWidth > FWidth || NewHeight > FHeight;
    // The flag survives only if the added area is 255 as well; a resize that grows in neither
    // direction adds no values that could break it.
    alpha->SetAllMax(FAlphaChannel->FAllMax && (AlphaFill == 255 || !grown));
  }
  // Held across the takeover, so that this buffer's own setting stays whatever TakeOver brings
  // from R.
  const uint8_t to1 = FTo1BitMethod;
  if (!TakeOver(&R)) return false;  // frees the old pixels and alpha channel
  FTo1BitMethod = to1;
  FAllMax = false;
  // Attached only after TakeOver, which deletes the channel it finds here; attached earlier, the
  // new one would be lost with the old.
  if (alpha) AttachAlphaChannel(alpha.release());
  return true;
}
