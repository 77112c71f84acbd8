// Fuzz target of the EXIF block reader (the payload of a JPEG APP1 segment: tags,
// GPS, maker note, thumbnail) and of the TIFF header search of camera-raw files.
// Seeds: fuzz/corpus/exif.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "vxexif.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  std::vector<uint8_t> payload = {'E', 'x', 'i', 'f', 0, 0};
  payload.insert(payload.end(), Data, Data + Size);
  TIOParamsVals params;
  ReadExifBlock(payload.data(), static_cast<int64_t>(payload.size()), params);
  TFixedMemoryStream stream(const_cast<uint8_t*>(Data), static_cast<int64_t>(Size));
  if (FindTiffHeader(&stream) == 0) {
    TIOParamsVals raw;
    ReadRawExifInfo(&stream, raw);
  }
  // What was read must build a block again.
  std::vector<uint8_t> rebuilt;
  params.EXIFThumbnail.reset();
  BuildExifBlock(params, rebuilt);
  return 0;
}
