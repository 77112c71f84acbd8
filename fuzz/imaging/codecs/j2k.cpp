// Fuzz target of the JPEG 2000 reader (JP2 files and code streams through
// OpenJPEG). Seeds: fuzz/corpus/j2k.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "vxj2000.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  TFixedMemoryStream stream(const_cast<uint8_t*>(Data), static_cast<int64_t>(Size));
  TVXBitmap bitmap;
  TIOParamsVals params;
  std::atomic<bool> aborting{false};
  TVXCodecProgress progress;
  progress.Aborting = &aborting;
  ReadJpeg2000Stream(&stream, &bitmap, params, progress, false);
  return 0;
}
