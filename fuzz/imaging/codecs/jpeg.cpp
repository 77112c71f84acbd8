// Fuzz target of the JPEG reader with its metadata parsers (markers, EXIF, IPTC, XMP,
// ICC chunks) and the length scan: any input must end in an image or the abort flag,
// never a crash, an overread, a hang or a leak. Seeds: fuzz/corpus/jpeg.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "jpegfilt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  TFixedMemoryStream stream(const_cast<uint8_t*>(Data), static_cast<int64_t>(Size));
  TVXBitmap bitmap;
  TIOParamsVals params;
  params.JPEGScaleMode = static_cast<uint8_t>(Size % 5);
  params.JPEGApplyOrientation = Size % 7 == 3;
  std::atomic<bool> aborting{false};
  TVXCodecProgress progress;
  progress.Aborting = &aborting;
  JpegStreamLength(&stream);
  ReadJpegStream(&stream, nullptr, &bitmap, params, progress, false, false, true, Size % 3 == 1, true, true, -1,
                 Size % 2 == 1);
  return 0;
}
