// Fuzz target of the PSD reader, composite and layers. Seeds: fuzz/corpus/psd.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "vxpsd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  TFixedMemoryStream stream(const_cast<uint8_t*>(Data), static_cast<int64_t>(Size));
  TVXBitmap bitmap;
  TIOParamsVals params;
  params.NativePixelFormat = Size % 2 == 1;
  std::atomic<bool> aborting{false};
  TVXCodecProgress progress;
  progress.Aborting = &aborting;
  TVXPsdLayers layers;
  ReadPsdStream(&stream, &bitmap, params, progress, Size % 3 != 0, &layers);
  return 0;
}
