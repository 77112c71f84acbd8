// Fuzz target of the framework graphics readers: TBitmap's BMP stream and TIcon's
// ICO stream, then drawing what was read.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "graphics.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  std::vector<uint8_t> copy(Data, Data + Size);
  {
    TFixedMemoryStream s(copy.data(), static_cast<int64_t>(copy.size()));
    TBitmap b;
    try {
      b.LoadFromStream(&s);
      TBitmap target;
      target.SetPixelFormat(TPixelFormat::pf24bit);
      target.SetSize(16, 16);
      target.GetCanvas()->StretchDraw(Rect(0, 0, 16, 16), &b);
    } catch (const Exception&) {
    }
  }
  {
    TFixedMemoryStream s(copy.data(), static_cast<int64_t>(copy.size()));
    TIcon icon;
    try {
      icon.LoadFromStream(&s);
      TBitmap target;
      target.SetPixelFormat(TPixelFormat::pf32bit);
      target.SetSize(16, 16);
      target.GetCanvas()->Draw(0, 0, &icon);
    } catch (const Exception&) {
    }
  }
  return 0;
}
