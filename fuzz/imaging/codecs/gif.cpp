// Fuzz target of the GIF reader, its frame-by-frame walk and its LZW decoder: any
// input must end in an image or the abort flag, never a crash, an overread, a hang
// or a leak. Seeds: fuzz/corpus/gif.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "giffilter.h"
#include "giflzw.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  TFixedMemoryStream stream(const_cast<uint8_t*>(Data), static_cast<int64_t>(Size));
  TVXBitmap bitmap;
  TIOParamsVals params;
  params.NativePixelFormat = Size % 2 == 1;
  params.GIFImageIndex = static_cast<int32_t>(Size % 3);
  params.GIFLZWDecompress = &GifLzwDecode;
  std::atomic<bool> aborting{false};
  TVXCodecProgress progress;
  progress.Aborting = &aborting;
  TVXMask* mask = nullptr;
  int32_t count = 0;
  ReadGifStream(&stream, &bitmap, count, params, progress, false, mask, Size % 5 == 1);
  delete mask;
  // The walk of the frame composition: every image once, one after another.
  stream.SetPosition(0);
  aborting = false;
  TVXGifFrameReader frames(&stream, params, progress);
  if (frames.Start(count))
    for (int32_t i = 0; i < count && i < 64; ++i) {
      TVXBitmap frame;
      TVXMask* m = nullptr;
      const bool read = frames.ReadNext(&frame, m, false);
      delete m;
      if (!read) break;
    }
  return 0;
}
