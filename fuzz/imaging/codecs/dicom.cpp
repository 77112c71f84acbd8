// Fuzz target of the DICOM reader: the element walk, the frame extraction (offset
// tables, fragments), the lossless JPEG and RLE decoders and the development. Any
// input must end in an image or the abort flag, never a crash, an overread, a hang or
// a leak. Seeds: fuzz/corpus/dicom.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "vxdicom.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  TFixedMemoryStream stream(const_cast<uint8_t*>(Data), static_cast<int64_t>(Size));
  TVXBitmap bitmap;
  TIOParamsVals params;
  params.DICOMImageIndex = static_cast<int32_t>(Size % 4);
  std::atomic<bool> aborting{false};
  TVXCodecProgress progress;
  progress.Aborting = &aborting;
  IsDicomStream(&stream);
  DicomImageCount(&stream);
  ReadDicomStream(&stream, params, &bitmap, progress, false);
  return 0;
}
