// Fuzz target of the raw bitmap record reader, from a memory block and from a stream.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "vxbitmap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  {
    TVXBitmap b;
    if (b.LoadRawFromStream(Data, static_cast<int64_t>(Size), nullptr)) {
      // What was read must be written back whole.
      TMemoryStream m;
      if (!b.SaveRawToStream(nullptr, 0, &m)) __builtin_trap();
    }
  }
  {
    std::vector<uint8_t> copy(Data, Data + Size);
    TFixedMemoryStream s(copy.data(), static_cast<int64_t>(copy.size()));
    TVXBitmap b;
    b.LoadRawFromStream(nullptr, 0, &s);
  }
  return 0;
}
