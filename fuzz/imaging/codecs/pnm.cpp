// Fuzz target of the portable-map and WBMP readers. Seeds: fuzz/corpus/pnm.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "bmpfilt.h"

// Routes input by its first byte, zero to the WBMP reader and the rest to the portable-map one; an
// odd length turns NativePixelFormat on.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  TFixedMemoryStream stream(const_cast<uint8_t*>(Data), static_cast<int64_t>(Size));
  TVXBitmap bitmap;
  TIOParamsVals params;
  params.NativePixelFormat = Size % 2 == 1;
  std::atomic<bool> aborting{false};
  TVXCodecProgress progress;
  progress.Aborting = &aborting;
  // Empty input stops at the Size test and goes to ReadPxmStream.
  if (Size > 0 && Data[0] == 0)
    ReadWbmpStream(&stream, &bitmap, params, progress, false);
  else
    ReadPxmStream(&stream, &bitmap, params, progress, false);
  return 0;
}
