// Page data shared by the PostScript and PDF writers.
#include "vxpagedata.h"

#include <atomic>
#include <vector>

#include "jpegfilt.h"
#include "tifccitt.h"
#include "vxwritecopy.h"

TVXBitmap* VXPageImage(TVXBitmap* Bitmap, std::unique_ptr<TVXBitmap>& Copy) {
  if (!Bitmap || Bitmap->IsEmpty()) return nullptr;
  const TVXPixelFormat format = Bitmap->GetPixelFormat();
  if (format == vx1g) return Bitmap;
  return VXPictureInFormat(Bitmap, vx24RGB, Copy);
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

void VXCcittEncodeImage(TStream* Out, TVXBitmap* Image, bool Group4, TVXCodecProgress& Progress) {
  // The writers own no abort flag of their own: a short write into memory cannot
  // happen, so a private flag stands in when the caller gave none.
  std::atomic<bool> own{false};
  std::atomic<bool>& aborting = Progress.Aborting ? *Progress.Aborting : own;
  const int32_t W = Image->GetWidth(), H = Image->GetHeight();
  std::vector<uint8_t> ref;
  int32_t pendingBits = 0;
  uint8_t pendingByte = 0;
  auto encode = Group4 ? CcittEncodeG4Row : CcittEncodeG3Row2D;
  for (int32_t y = 0; y < H; ++y) encode(Image->Scanline(y), W, Out, 1, aborting, ref, pendingBits, pendingByte);
  encode(nullptr, W, Out, 1, aborting, ref, pendingBits, pendingByte);
  // The Group 3 end leaves its last partial byte pending; it holds the end of the
  // last EOL, so it is written padded with zero bits.
  if (pendingBits > 0) VXSafeStreamWrite(Out, aborting, &pendingByte, 1);
}
