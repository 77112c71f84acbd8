// Fuzz target of the TIFF LZW decoder: the first byte chooses the row length; the
// rest is the strip, decoded row by row until the decoder gives up or 256 rows.
// Any input also round-trips through the encoder.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tiflzw.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1) return 0;
  const int32_t rowLen = 1 + Data[0] * 3;
  void* state = nullptr;
  for (int y = 0; y < 256; ++y)
    if (TiffLzwDecode(Data + 1, static_cast<int64_t>(Size) - 1, rowLen, state) == nullptr) break;
  TiffLzwDecode(nullptr, 0, 0, state);

  TMemoryStream out;
  void* enc = nullptr;
  TiffLzwEncode(Data, static_cast<int32_t>(Size), &out, enc);
  TiffLzwEncode(nullptr, 0, &out, enc);
  void* dec = nullptr;
  const uint8_t* back = TiffLzwDecode(out.Memory(), out.GetSize(), static_cast<int32_t>(Size), dec);
  if (back == nullptr || std::memcmp(back, Data, Size) != 0) __builtin_trap();
  TiffLzwDecode(nullptr, 0, 0, dec);
  return 0;
}
