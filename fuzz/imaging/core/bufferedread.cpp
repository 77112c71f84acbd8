// Fuzz target of the buffered read stream and the string record reader: random
// seeks and reads are checked against direct reads of the same bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "vxstreams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 4) return 0;
  const int32_t bufferSize = 1 + Data[0] % 64;
  const bool relative = Data[1] & 1;
  const int64_t n = static_cast<int64_t>(Size);
  const int64_t start = Data[2] % (n + 1);
  TFixedMemoryStream src(const_cast<uint8_t*>(Data), n);
  src.SetPosition(start);
  TVXBufferedReadStream b(&src, relative, bufferSize);
  const int64_t origin = relative ? start : 0;
  int64_t pos = start;  // absolute, as the reference sees it
  std::vector<uint8_t> got(512);
  for (size_t i = 3; i + 1 < Size; i += 2) {
    int64_t arg = Data[i + 1];
    switch (Data[i] % 4) {
      case 0: case 1: {  // read
        int64_t count = arg * (Data[i] % 4 + 1);
        int64_t want = pos >= n ? 0 : std::min(count, n - pos);
        if (b.Read(got.data(), count) != want) __builtin_trap();
        if (want > 0 && std::memcmp(got.data(), Data + pos, static_cast<size_t>(want)) != 0) __builtin_trap();
        pos += want;
        break;
      }
      case 2:  // seek from the start or the current position
        pos = std::max(origin, (Data[i] & 4) ? origin + arg : pos + arg - 128);
        if (b.Seek((Data[i] & 4) ? arg : arg - 128, (Data[i] & 4) ? TSeekOrigin::soBeginning : TSeekOrigin::soCurrent) != pos - origin)
          __builtin_trap();
        break;
      case 3:  // seek from the end
        pos = std::max(origin, n - arg);
        if (b.Seek(-arg, TSeekOrigin::soEnd) != pos - origin) __builtin_trap();
        break;
    }
  }
  // The string record reader on the same bytes: either a string or a clean error.
  TFixedMemoryStream s(const_cast<uint8_t*>(Data), n);
  try {
    String text;
    while (s.GetPosition() < n) VXReadStringFromStream(&s, text);
  } catch (const EStreamError&) {
  }
  return 0;
}
