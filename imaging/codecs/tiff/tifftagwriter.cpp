// The TIFF writer's entry list (see tifftagwriter.h).
#include "tifftagwriter.h"

#include <algorithm>
#include <cmath>

#include "rtltypes.h"
#include "tiffdir.h"
#include "vxcodec.h"

namespace {

// Builds the tag entries of a TIFF directory and writes them in little-endian byte order. A value
// of up to four bytes can sit in the entry itself; longer data goes to the stream at once through
// Out, and the entry keeps its offset. Entries gather in FEntries until WriteDirectory sorts,
// writes and clears them, so the tags of a directory must be added before that call. Offsets are
// relative to FBase, not to the start of the stream.
void Put16(std::vector<uint8_t>& B, uint32_t V) {
  B.push_back(static_cast<uint8_t>(V));
  B.push_back(static_cast<uint8_t>(V >> 8));
}
void Put32(std::vector<uint8_t>& B, uint32_t V) {
  for (int i = 0; i < 4; ++i) B.push_back(static_cast<uint8_t>(V >> (8 * i)));
}

}  // namespace

void TiffRationalOf(double Value, int64_t& Numerator, int64_t& Denominator) {
  // NaN would pass through the clamp unchanged, so it becomes 0 here, and so do the infinities.
  if (!std::isfinite(Value)) Value = 0;
  Value = std::clamp(Value, -2147483647.0, 2147483647.0);
  // Shrinking the denominator keeps the numerator within 32 signed bits: 5000.5 would need
  // 5000500000 at 1000000, so it is stored as 500050000 / 100000.
  Denominator = 1000000;
  while (Denominator > 1 && std::fabs(Value) * Denominator > 2147483640.0) Denominator /= 10;
  Numerator = Round64(Value * static_cast<double>(Denominator));
}

uint32_t TTiffTagWriter::Offset() const { return static_cast<uint32_t>(FStream->GetPosition() - FBase); }

void TTiffTagWriter::Write(const void* Data, int64_t Count) { VXSafeStreamWrite(FStream, FAborting, Data, Count); }

uint32_t TTiffTagWriter::AlignedOffset() {
  // Parity is that of the offset from FBase, so an odd FBase still gives even offsets within the
  // TIFF.
  if (Offset() & 1) {
    const uint8_t zero = 0;
    Write(&zero, 1);
  }
  return Offset();
}

uint32_t TTiffTagWriter::Out(const std::vector<uint8_t>& Bytes) {
  const uint32_t at = AlignedOffset();
  Write(Bytes.data(), static_cast<int64_t>(Bytes.size()));
  return at;
}

void TTiffTagWriter::Add(uint16_t Tag, uint16_t Type, uint32_t Count, uint32_t Value) {
  // A tag added twice keeps its last value.
  for (auto& e : FEntries)
    if (e.Tag == Tag) {
      // Data already written out of line for the earlier value stays in the stream; only the entry
      // is replaced.
      e = {Tag, Type, Count, Value};
      return;
    }
  FEntries.push_back({Tag, Type, Count, Value});
}

bool TTiffTagWriter::Has(uint16_t Tag) const {
  return std::any_of(FEntries.begin(), FEntries.end(), [Tag](const TEntry& e) { return e.Tag == Tag; });
}

void TTiffTagWriter::Rationals(uint16_t Tag, const std::vector<double>& Values) {
  std::vector<uint8_t> b;
  for (double v : Values) {
    int64_t n = 0, d = 1;
    // Type 5 is unsigned, so negative values are stored as 0.
    TiffRationalOf(std::max(v, 0.0), n, d);
    Put32(b, static_cast<uint32_t>(n));
    Put32(b, static_cast<uint32_t>(d));
  }
  Add(Tag, 5, static_cast<uint32_t>(Values.size()), Out(b));
}

void TTiffTagWriter::Fraction(uint16_t Tag, uint32_t Numerator, uint32_t Denominator) {
  std::vector<uint8_t> b;
  Put32(b, Numerator);
  Put32(b, Denominator);
  Add(Tag, 5, 1, Out(b));
}

void TTiffTagWriter::SignedRationals(uint16_t Tag, const std::vector<double>& Values) {
  std::vector<uint8_t> b;
  for (double v : Values) {
    int64_t n = 0, d = 1;
    TiffRationalOf(v, n, d);
    // The numerator keeps its sign as two's complement: -0.5 is stored as -500000 / 1000000.
    Put32(b, static_cast<uint32_t>(static_cast<int32_t>(n)));
    Put32(b, static_cast<uint32_t>(d));
  }
  Add(Tag, 10, static_cast<uint32_t>(Values.size()), Out(b));
}

void TTiffTagWriter::Shorts(uint16_t Tag, const std::vector<uint32_t>& Values) {
  if (Values.size() <= 2) {
    // The first value takes the low half so that it comes first in the file: {8, 9} packs to
    // 0x00090008.
    const uint32_t v = (Values.empty() ? 0 : Values[0] & 0xFFFF) | (Values.size() > 1 ? (Values[1] & 0xFFFF) << 16 : 0);
    return Add(Tag, 3, static_cast<uint32_t>(Values.size()), v);
  }
  std::vector<uint8_t> b;
  for (uint32_t v : Values) Put16(b, v);
  Add(Tag, 3, static_cast<uint32_t>(Values.size()), Out(b));
}

void TTiffTagWriter::Longs(uint16_t Tag, const std::vector<uint32_t>& Values) {
  if (Values.size() == 1) return Long(Tag, Values[0]);
  std::vector<uint8_t> b;
  for (uint32_t v : Values) Put32(b, v);
  Add(Tag, 4, static_cast<uint32_t>(Values.size()), Out(b));
}

void TTiffTagWriter::Text(uint16_t Tag, const String& Value) {
  if (Value.empty()) return;
  std::vector<uint8_t> b(Value.begin(), Value.end());
  b.push_back(0);
  // The count includes the NUL, so at most three characters stay inline.
  if (b.size() <= 4) {
    uint32_t v = 0;
    for (size_t i = 0; i < b.size(); ++i) v |= uint32_t{b[i]} << (8 * i);
    return Add(Tag, 2, static_cast<uint32_t>(b.size()), v);
  }
  Add(Tag, 2, static_cast<uint32_t>(b.size()), Out(b));
}

void TTiffTagWriter::InlineBytes(uint16_t Tag, uint16_t Type, const String& Value) {
  // Bytes past the fourth are dropped and no NUL is added: "0230" packs to 0x30333230 with count
  // 4.
  const size_t n = std::min<size_t>(Value.size(), 4);
  if (n == 0) return;
  uint32_t v = 0;
  for (size_t i = 0; i < n; ++i) v |= uint32_t{static_cast<uint8_t>(Value[i])} << (8 * i);
  Add(Tag, Type, static_cast<uint32_t>(n), v);
}

void TTiffTagWriter::WideText(uint16_t Tag, const String& Value) {
  if (Value.empty()) return;
  std::vector<uint8_t> b;
  for (uint16_t c : TiffUtf8ToUtf16(Value)) Put16(b, c);
  Put16(b, 0);
  if (b.size() <= 4) {  // one character and its NUL fit the entry itself
    uint32_t v = 0;
    for (size_t i = 0; i < b.size(); ++i) v |= uint32_t{b[i]} << (8 * i);
    // The count is in bytes, not characters: "A" gives count 4 and value 0x41.
    return Add(Tag, 1, static_cast<uint32_t>(b.size()), v);
  }
  Add(Tag, 1, static_cast<uint32_t>(b.size()), Out(b));
}

void TTiffTagWriter::Block(uint16_t Tag, uint16_t Type, const std::vector<uint8_t>& Bytes) {
  if (Bytes.empty()) return;
  // A size below 1 would break the division that follows.
  const int32_t unit = std::max(TiffTypeSize(Type), 1);
  std::vector<uint8_t> b = Bytes;
  // With a unit of 4, five bytes grow to eight and count as 2.
  b.resize((b.size() + unit - 1) / unit * unit, 0);  // whole values, zero-padded
  const auto count = static_cast<uint32_t>(b.size() / unit);
  if (b.size() <= 4) {
    uint32_t v = 0;
    for (size_t i = 0; i < b.size(); ++i) v |= uint32_t{b[i]} << (8 * i);
    return Add(Tag, Type, count, v);
  }
  Add(Tag, Type, count, Out(b));
}

uint32_t TTiffTagWriter::WriteDirectory(uint32_t NextOffset) {
  // TIFF requires ascending tags, while callers may add them in any order.
  std::sort(FEntries.begin(), FEntries.end(), [](const TEntry& a, const TEntry& b) { return a.Tag < b.Tag; });
  std::vector<uint8_t> b;
  Put16(b, static_cast<uint32_t>(FEntries.size()));
  for (const TEntry& e : FEntries) {
    Put16(b, e.Tag);
    Put16(b, e.Type);
    Put32(b, e.Count);
    Put32(b, e.Value);
  }
  Put32(b, NextOffset);
  // Emptying the list lets the same writer start another directory; the bytes are already in b.
  FEntries.clear();
  return Out(b);
}
