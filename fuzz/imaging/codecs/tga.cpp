// Fuzz target of the TGA reader. Seeds: fuzz/corpus/tga.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "vxtgafil.h"

// Runs the reader once per input; the length only sets the last flag, true for 1, 6 or 11 bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  TFixedMemoryStream stream(const_cast<uint8_t*>(Data), static_cast<int64_t>(Size));
  TVXBitmap bitmap;
  TIOParamsVals params;
  std::atomic<bool> aborting{false};
  TVXCodecProgress progress;
  progress.Aborting = &aborting;
  TVXMask* mask = nullptr;
  ReadTgaStream(&stream, &bitmap, params, progress, false, mask, Size % 5 == 1);
  // The mask pointer is this function's to free, and may still be null.
  delete mask;
  return 0;
}
