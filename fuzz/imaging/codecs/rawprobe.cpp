// Fuzz target of the camera-RAW probe: identification through every signature, the
// TIFF, CIFF, maker-note, text-header and Foveon parsers and the file-size table must
// answer quickly for any input, without a crash, an overread or a leak.
// Seeds: fuzz/corpus/rawprobe.
#include <cstddef>
#include <cstdint>

#include "vxraw.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  TFixedMemoryStream stream(const_cast<uint8_t*>(Data), static_cast<int64_t>(Size));
  IsCameraRawStream(&stream);
  return 0;
}
