// Fuzz target of the packed-DIB reader: any bytes as a DIB, and the same bytes
// split into a header and a separate pixel block (the video-frame path).
#include <cstddef>
#include <cstdint>

#include "vxbitmap.h"
#include "vxdib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  TVXBitmap bitmap;
  VXCopyDIBToBitmap(Data, static_cast<int64_t>(Size), &bitmap);
  if (Size > 40) {
    TVXBitmap frame;
    VXCopyDIBToBitmap(Data, 40, &frame, Data + 40, static_cast<int64_t>(Size - 40));
  }
  return 0;
}
