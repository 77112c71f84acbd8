// Reduction of pictures to thumbnail size for the thumbnail view's store.
#include "vxmreduce.h"

#include "vxdib.h"
#include "vxmview.h"
#include "vxresample.h"
#include "vxutils.h"

// Scales a picture to fit the thumbnail cell before it is stored. VXMThumbSize works out the
// target size, falling back to the whole cell when a source side is not positive, and
// VXMReduceForStore makes the copy at that size. A null result means there is nothing to reduce,
// and the caller then stores the source itself, as the view's SetImageBitmap does.
void VXMThumbSize(int32_t Width, int32_t Height, int32_t ThumbWidth, int32_t ThumbHeight, int32_t& NewWidth,
                  int32_t& NewHeight) {
  NewWidth = ThumbWidth;
  NewHeight = ThumbHeight;
  if (Width > 0 && Height > 0) VXFitSize(Width, Height, ThumbWidth, ThumbHeight, NewWidth, NewHeight);
}

std::unique_ptr<TVXBitmap> VXMReduceForStore(TVXBitmap* Source, const TVXMReduceParams& P, bool ConvertToRGB) {
  if (!Source || Source->IsEmpty()) return nullptr;
  const int32_t sw = Source->GetWidth(), sh = Source->GetHeight();
  if (P.StoreType == vxtNormal) return nullptr;
  if (!P.EnlargeSmallImages && sw <= P.ThumbWidth && sh <= P.ThumbHeight) return nullptr;
  int32_t tw = 0, th = 0;
  VXMThumbSize(sw, sh, P.ThumbWidth, P.ThumbHeight, tw, th);
  // Rejects a size that cannot be allocated, and spares a source already at the target size a
  // needless copy.
  if (tw < 1 || th < 1 || (tw == sw && th == sh)) return nullptr;

  TVXBitmap* src = Source;
  std::unique_ptr<TVXBitmap> converted;
  const TVXPixelFormat fmt = Source->GetPixelFormat();
  // 1-bit sources have their own stretch below, and with rfNone the nearest stretch works in any
  // format, so neither is converted.
  if (ConvertToRGB && fmt != vx1g && fmt != vx24RGB && P.Filter != rfNone) {
    converted = std::make_unique<TVXBitmap>();
    converted->Assign(Source);
    converted->ConvertToPixelFormat(vx24RGB);
    src = converted.get();
  }
  if (src->HasAlphaChannel() && src->GetPixelFormat() == vx24RGB)
    VXFillTransparentPixels(src, TVXRGB{128, 128, 128});

  auto out = std::make_unique<TVXBitmap>();
  const TVXPixelFormat sf = src->GetPixelFormat();
  if (sf == vx1g) {
    out->Allocate(tw, th, vx24RGB);
    VXStretch1BitToGray(src, 0, 0, out.get(), sh - 1, sw - 1);
  } else if (sf == vx24RGB && P.Filter != rfNone) {
    out->Allocate(tw, th, vx24RGB);
    VXResampleFiltered24(src, out.get(), P.Filter, nullptr, nullptr);
  } else {
    out->Allocate(tw, th, sf);
    // The nearest stretch keeps the source format, so its palette has to come along for the pixel
    // indexes to mean the same colours.
    if (src->GetPaletteLen() > 0)
      for (int32_t i = 0; i < src->GetPaletteLen(); ++i) out->SetPaletteColor(i, src->GetPaletteColor(i));
    VXStretchNearest(src, out.get(), nullptr, nullptr);
  }
  if (src->HasAlphaChannel()) {
    TVXBitmap* sa = src->GetAlphaChannel();
    TVXBitmap* da = out->GetAlphaChannel();
    // Alpha is smoothed even when the colours are not: rfNone becomes rfFastLinear here.
    VXResampleFiltered8(sa, da, P.Filter == rfNone ? rfFastLinear : P.Filter);
    da->SetAllMax(sa->GetAllMax());
  }
  return out;
}
