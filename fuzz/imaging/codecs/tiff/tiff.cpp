// Fuzz target of the TIFF reader (directory walk, tags, EXIF and GPS directories,
// maker note, annotations, strips, tiles, planar data, every compression): any input
// ends in an image or the abort flag, never a crash, overread, hang or leak.
// Seeds: fuzz/corpus/tiff.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "tiffilt.h"
#include "tiflzw.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  TFixedMemoryStream stream(const_cast<uint8_t*>(Data), static_cast<int64_t>(Size));
  TVXBitmap bitmap;
  TIOParamsVals params;
  params.SetDefaultParams();
  params.TIFFLZWDecompress = &TiffLzwDecode;
  params.NativePixelFormat = Size % 2 == 1;
  params.TIFFImageIndex = static_cast<int32_t>(Size % 3 == 0);
  params.TIFFSubIFDIndex = Size % 5 == 0 ? 0 : -1;
  std::atomic<bool> aborting{false};
  TVXCodecProgress progress;
  progress.Aborting = &aborting;
  IsTiffStream(&stream);
  IsCameraRawTiffStream(&stream);
  TiffImageCount(&stream);
  TVXMask* mask = nullptr;
  int32_t pages = 0;
  stream.SetPosition(0);
  ReadTiffStream(&bitmap, &stream, pages, &params, progress, false, mask, false, Size % 7 == 0, false);
  delete mask;
  return 0;
}
