// Fuzz target of metafile playback: any input is either refused by the header
// reader or played into a small device context, never a crash, an overread, a
// hang or a leak. Seeds: fuzz/corpus/metafile.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "graphics.h"
#include "metafile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::vector<uint8_t> data(Data, Data + Size);
  TMetafileInfo info;
  if (!ReadMetafileInfo(data, info)) return 0;
  TBitmap target;
  target.SetPixelFormat(TPixelFormat::pf24bit);
  target.SetSize(64, 48);
  // The destination's size varies with the input so that the scaling paths are met.
  const TRect dest{0, 0, 1 + static_cast<int32_t>(Size % 64), 1 + static_cast<int32_t>(Size % 48)};
  PlayMetafile(target.GetCanvas()->GetHandle(), data, dest);
  return 0;
}
