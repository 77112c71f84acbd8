// ASCII85 and run-length encoders and the CR LF line writer of the page-description
// writers.
#include "vxpageenc.h"

#include <algorithm>
#include <string>

namespace {

// A line is broken after the group that takes it past this many characters, so a
// line holds at most 79 of them.
constexpr int32_t kASCII85LineLimit = 74;
constexpr int32_t kMaxRun = 128;
constexpr uint8_t kEndOfData = 128;

}  // namespace

int32_t VXASCII85EncodeGroup(const uint8_t*& Source, int32_t Count, char*& Dest) {
  uint32_t n = 0;
  for (int32_t i = 0; i < 4; ++i) n = (n << 8) | (i < Count ? Source[i] : 0u);
  Source += Count;
  if (n == 0 && Count == 4) {
    *Dest++ = 'z';
    return 1;
  }
  char digits[5];
  for (int32_t i = 4; i >= 0; --i) {
    digits[i] = static_cast<char>(n % 85 + 33);
    n /= 85;
  }
  for (int32_t i = 0; i <= Count; ++i) *Dest++ = digits[i];
  return Count + 1;
}

int64_t VXASCII85EncodedBound(int64_t Length) {
  const int64_t groups = (std::max<int64_t>(Length, 0) + 3) / 4;
  return 5 * groups + 2 * (groups / 15 + 1) + 4;
}

int64_t VXASCII85Encode(const uint8_t*& Source, int64_t Length, char*& Dest, int64_t& CharCount) {
  int64_t line = 0, total = 0;
  for (int64_t remaining = Length; remaining > 0; remaining -= 4) {
    const int32_t n = VXASCII85EncodeGroup(Source, static_cast<int32_t>(std::min<int64_t>(remaining, 4)), Dest);
    CharCount += n;
    line += n;
    total += n;
    if (line > kASCII85LineLimit) {
      *Dest++ = '\r';
      *Dest++ = '\n';
      line = 0;
      total += 2;
    }
  }
  for (char c : {'~', '>', '\r', '\n'}) *Dest++ = c;
  return total + 4;
}

int64_t VXRunLengthEncode(const uint8_t* Source, int64_t Length, uint8_t* Dest) {
  uint8_t* out = Dest;
  int64_t j = 0;
  while (j < Length) {
    int64_t run = 1;
    while (j + run < Length && run < kMaxRun && Source[j + run] == Source[j]) ++run;
    if (run >= 2) {
      *out++ = static_cast<uint8_t>(257 - run);
      *out++ = Source[j];
      j += run;
      continue;
    }
    // A literal ends before the first byte that repeats the one before it, which
    // then starts a repeat run of its own.
    int64_t literal = 1;
    while (j + literal < Length && literal < kMaxRun && Source[j + literal] != Source[j + literal - 1]) ++literal;
    *out++ = static_cast<uint8_t>(literal - 1);
    out = std::copy(Source + j, Source + j + literal, out);
    j += literal;
  }
  *out++ = kEndOfData;
  return out - Dest;
}

void VXWriteLineCRLF(TStream* Stream, std::string_view Text) {
  std::string line;
  line.reserve(Text.size() + 2);
  line.append(Text).append("\r\n");
  Stream->WriteBuffer(line.data(), static_cast<int64_t>(line.size()));
}
