// Fuzz target of the CCITT fax decoders: the first two bytes choose the row width
// and the coding; the rest is the strip. Rows stay in their buffers whatever the data.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tifccitt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 2) return 0;
  const int32_t width = 1 + ((Data[0] | (Data[1] << 8)) % 3000);
  const int coding = Data[1] >> 5;
  const uint8_t* src = Data + 2;
  const int64_t n = static_cast<int64_t>(Size) - 2;
  const size_t bytes = static_cast<size_t>((width + 7) / 8);
  std::vector<uint8_t> row(bytes), ref(bytes, 0xFF);
  int64_t pos = 0, offset = 0;
  for (int y = 0; y < 64 && pos >= 0 && pos < n * 8 + 64; ++y) {
    switch (coding & 3) {
      case 0: offset += CcittDecodeHuffmanRleRow(row.data(), src + offset, n - offset, 1 + (coding >> 2), width); break;
      case 1: pos = CcittDecodeRow1D(row.data(), src, n, 1 + (coding >> 2), pos, width); break;
      default: pos = CcittDecodeRow2D(row.data(), src, n, (coding & 3) == 2, 1 + (coding >> 2), pos, ref.data(), width);
    }
    if (offset >= n && (coding & 3) == 0) break;
  }
  return 0;
}
