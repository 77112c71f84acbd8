// Fuzz target of the PCX and DCX readers. Seeds: fuzz/corpus/pcx.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "pcxfilter.h"

// Sends the input to one of two readers by its first byte, while the length sets DCXImageIndex: 5
// bytes give index 2.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  TFixedMemoryStream stream(const_cast<uint8_t*>(Data), static_cast<int64_t>(Size));
  TVXBitmap bitmap;
  TIOParamsVals params;
  params.DCXImageIndex = static_cast<int32_t>(Size % 3);
  std::atomic<bool> aborting{false};
  TVXCodecProgress progress;
  progress.Aborting = &aborting;
  // Size is tested first so that empty input never reads Data[0].
  if (Size > 0 && Data[0] == 0xB1)
    ReadDcxStream(&stream, &bitmap, params, progress, false);
  else
    ReadPcxStream(&stream, &bitmap, params, 0, progress, false);
  return 0;
}
