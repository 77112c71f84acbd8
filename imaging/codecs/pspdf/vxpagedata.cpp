// Page data shared by the PostScript and PDF writers.
#include "vxpagedata.h"

#include "jpegfilt.h"

TVXBitmap* VXPageImage(TVXBitmap* Bitmap, std::unique_ptr<TVXBitmap>& Copy) {
  if (!Bitmap || Bitmap->IsEmpty()) return nullptr;
  const TVXPixelFormat format = Bitmap->GetPixelFormat();
  if (format == vx1g || format == vx24RGB) return Bitmap;
  Copy = std::make_unique<TVXBitmap>();
  Copy->Assign(Bitmap);
  Copy->ConvertToPixelFormat(vx24RGB);
  if (Copy->IsEmpty() || Copy->GetPixelFormat() != vx24RGB) return nullptr;
  return Copy.get();
}

void VXBgrToRgbRow(const uint8_t* Bgr, int32_t Width, uint8_t* Rgb) {
  for (int32_t x = 0; x < Width; ++x, Bgr += 3, Rgb += 3) {
    Rgb[0] = Bgr[2];
    Rgb[1] = Bgr[1];
    Rgb[2] = Bgr[0];
  }
}

void VXWritePageJpeg(TStream* Out, TVXBitmap* Image, const TIOParamsVals& Params, uint8_t ColorSpace,
                     TVXCodecProgress& Progress) {
  // The JPEG writer sorts the record's markers and may be asked for another colour
  // space than the caller's; the caller's record stays as it was.
  TIOParamsVals own;
  own.Assign(Params);
  own.JPEGColorSpace = ColorSpace;
  WriteJpegStream(Out, Image, own, Progress);
}

std::tm VXLocalNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

// TEMP until the CCITT codec lands.
void VXCcittEncodeImage(TStream*, TVXBitmap*, bool, TVXCodecProgress& Progress) { VXSetAborting(Progress); }
