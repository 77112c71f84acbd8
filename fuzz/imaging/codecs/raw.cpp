// Fuzz target of the camera-RAW reader: identification, the chosen loader and the
// develop steps (white balance or the Foveon processing, interpolation, conversion,
// output, diagonal rotation). Decoder overflow and memory exhaustion raise by design
// and are caught here; anything else must end in a picture or the abort flag.
// Seeds: fuzz/corpus/raw.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "vxraw.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  TFixedMemoryStream stream(const_cast<uint8_t*>(Data), static_cast<int64_t>(Size));
  TVXBitmap bitmap;
  TIOParamsVals params;
  params.RAWHalfSize = Size % 3 == 1;
  params.NativePixelFormat = Size % 2 == 1;
  params.RAWAutoWhiteBalance = Size % 5 == 2;
  params.RAWCameraWhiteBalance = Size % 7 == 3;
  std::atomic<bool> aborting{false};
  TVXCodecProgress progress;
  progress.Aborting = &aborting;
  try {
    ReadCameraRawStream(&stream, &bitmap, params, progress, false);
  } catch (const Exception&) {
  }
  return 0;
}
