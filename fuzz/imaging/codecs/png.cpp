// Fuzz target of the PNG reader: any input must end in an image or the abort flag,
// never a crash, an overread, a hang or a leak. Seeds: fuzz/corpus/png.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "pngfilt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  TFixedMemoryStream stream(const_cast<uint8_t*>(Data), static_cast<int64_t>(Size));
  TVXBitmap bitmap;
  TIOParamsVals params;
  params.NativePixelFormat = Size % 2 == 1;
  std::atomic<bool> aborting{false};
  TVXCodecProgress progress;
  progress.Aborting = &aborting;
  IsPngStream(&stream);
  ReadPngStream(&stream, &bitmap, params, progress, false);
  return 0;
}
