// Fuzz target of the icon and cursor readers (DIB and PNG entries). Seeds:
// fuzz/corpus/ico.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "bmpfilt.h"

// The length alone picks the reader, image index and last flag, leaving every byte to the file: 6
// bytes mean the cursor reader, index 0 and true.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  TFixedMemoryStream stream(const_cast<uint8_t*>(Data), static_cast<int64_t>(Size));
  TVXBitmap bitmap;
  TIOParamsVals params;
  params.ICOImageIndex = params.CURImageIndex = static_cast<int32_t>(Size % 2);
  std::atomic<bool> aborting{false};
  TVXCodecProgress progress;
  progress.Aborting = &aborting;
  TVXMask* mask = nullptr;
  if (Size % 3 == 0)
    ReadCurStream(&stream, &bitmap, params, false, progress, mask, Size % 5 == 1);
  else
    ReadIcoStream(&stream, &bitmap, params, false, progress, mask, Size % 5 == 1);
  // A mask left in the pointer is freed here; delete does nothing on null.
  delete mask;
  return 0;
}
