// Making an image upright by the EXIF/TIFF Orientation tag, through the flip and
// the shear rotation engines.
#include "vxorient.h"

#include "vxbitmap.h"
#include "vxflipwave.h"
#include "vxrotate.h"
#include "vxrefuse.h"

namespace {

// Rotation with the shear rotation (quarter turns are exact) and a black
// background; the alpha channel turns with the image. Positive is
// counter-clockwise on the screen.
bool RotateUpright(TVXBitmap* b, double angle) {
  switch (b->GetPixelFormat()) {
    case vx24RGB: return VXShearRotate24(b, false, nullptr, {}, TVXRGB{}, angle);
    case vx1g: return VXRotate1Bit(b, 0, nullptr, {}, angle);
    case vx8g:
    case vx8p:
      if (b->HasAlphaChannel() && !VXShearRotate8(b->GetAlphaChannel(), false, 0, nullptr, {}, angle)) return false;
      return VXShearRotate8(b, false, 0, nullptr, {}, angle);
    default: return VXRotateNearestAny(b, 0, nullptr, {}, angle);
  }
}

}  // namespace

bool VXApplyOrientation(TVXBitmap* Bitmap, int32_t Code) {
  return VXRefuseOnExhaustion([&] {
    if (!Bitmap || Bitmap->IsEmpty()) return true;
    switch (Code) {
      case 2: return VXFlipBitmap(Bitmap, 0);
      case 3: return VXFlipBitmap(Bitmap, 1) && VXFlipBitmap(Bitmap, 0);
      case 4: return VXFlipBitmap(Bitmap, 1);
      // 5 and 7 are the two diagonal mirrors: the stored image is transposed (5) or
      // transposed across the other diagonal (7).
      case 5: return RotateUpright(Bitmap, -90) && VXFlipBitmap(Bitmap, 0);
      case 6: return RotateUpright(Bitmap, -90);
      case 7: return RotateUpright(Bitmap, 90) && VXFlipBitmap(Bitmap, 0);
      case 8: return RotateUpright(Bitmap, 90);
      default: return true;
    }
  });
}
