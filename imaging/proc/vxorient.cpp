// Making an image upright by the EXIF/TIFF Orientation tag, through the flip and
// the shear rotation engines.
#include "vxorient.h"

#include "vxbitmap.h"
#include "vxflipwave.h"
#include "vxrotate.h"

namespace {

// Rotation with the shear rotation (quarter turns are exact) and a black
// background; the alpha channel turns with the image. Positive is
// counter-clockwise on the screen.
void RotateUpright(TVXBitmap* b, double angle) {
  switch (b->GetPixelFormat()) {
    case vx24RGB: VXShearRotate24(b, false, nullptr, {}, TVXRGB{}, angle); break;
    case vx1g: VXRotate1Bit(b, 0, nullptr, {}, angle); break;
    case vx8g:
    case vx8p:
      if (b->HasAlphaChannel()) VXShearRotate8(b->GetAlphaChannel(), false, 0, nullptr, {}, angle);
      VXShearRotate8(b, false, 0, nullptr, {}, angle);
      break;
    default: VXRotateNearestAny(b, 0, nullptr, {}, angle); break;
  }
}

}  // namespace

void VXApplyOrientation(TVXBitmap* Bitmap, int32_t Code) {
  if (!Bitmap || Bitmap->IsEmpty()) return;
  switch (Code) {
    case 2: VXFlipBitmap(Bitmap, 0); break;
    case 3:
      VXFlipBitmap(Bitmap, 1);
      VXFlipBitmap(Bitmap, 0);
      break;
    case 4: VXFlipBitmap(Bitmap, 1); break;
    // 5 and 7 are the two diagonal mirrors: the stored image is transposed (5) or
    // transposed across the other diagonal (7).
    case 5:
      RotateUpright(Bitmap, -90);
      VXFlipBitmap(Bitmap, 0);
      break;
    case 6: RotateUpright(Bitmap, -90); break;
    case 7:
      RotateUpright(Bitmap, 90);
      VXFlipBitmap(Bitmap, 0);
      break;
    case 8: RotateUpright(Bitmap, 90); break;
    default: break;
  }
}
