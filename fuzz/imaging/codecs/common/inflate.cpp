// Fuzz target for inflate: the one-shot buffer inflate with and without an expected
// size, and the decompression stream read in uneven pieces with forward seeks.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "vxzlib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 2) return 0;
  // The first two bytes choose the expected size and the piece size of the reads.
  const int64_t expected = (int64_t{Data[0]} << 8) * 4;
  const int64_t piece = 1 + Data[1] * 37;
  Data += 2;
  Size -= 2;
  std::vector<uint8_t> out;
  try {
    VXDecompressBuffer(Data, static_cast<int32_t>(Size), out, 0, expected);
  } catch (const EZLibError&) {
  }
  try {
    TMemoryStream src;
    src.WriteBuffer(Data, static_cast<int64_t>(Size));
    src.SetPosition(0);
    TZDecompressionStream z(&src);
    std::vector<uint8_t> buf(static_cast<size_t>(piece));
    int64_t total = 0;
    for (int round = 0; round < 2; ++round) {
      while (total < (int64_t{64} << 20)) {
        const int64_t n = z.Read(buf.data(), piece);
        if (n <= 0) break;
        total += n;
      }
      z.Seek(0, TSeekOrigin::soBeginning);
      z.Seek(piece, TSeekOrigin::soCurrent);
    }
  } catch (const Exception&) {
  }
  return 0;
}
