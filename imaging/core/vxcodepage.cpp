// Conversion between UTF-8 and the Windows-1252 code page of stored texts.
#include "vxcodepage.h"

#include <array>
#include <cstdint>

namespace {

// Code points of the bytes 0x80..0x9F; the rest of the page equals Latin-1.
constexpr std::array<uint16_t, 32> High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

uint32_t CodePointOf(uint8_t b) { return b >= 0x80 && b < 0xA0 ? High[b - 0x80] : b; }

char ByteOf(uint32_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<char>(c);
  for (size_t i = 0; i < High.size(); ++i)
    if (High[i] == c) return static_cast<char>(0x80 + i);
  return '?';
}

// Decodes one UTF-8 sequence at S[i]; advances i; returns 0xFFFFFFFF when malformed
// (i then moves past one byte only).
uint32_t NextCodePoint(std::string_view S, size_t& i) {
  const uint8_t b = static_cast<uint8_t>(S[i]);
  int n = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
  if (n < 0 || i + static_cast<size_t>(n) >= S.size()) {
    ++i;
    return 0xFFFFFFFF;
  }
  uint32_t c = n == 0 ? b : b & (0x3F >> n);
  for (int k = 1; k <= n; ++k) {
    const uint8_t t = static_cast<uint8_t>(S[i + static_cast<size_t>(k)]);
    if ((t & 0xC0) != 0x80) {
      ++i;
      return 0xFFFFFFFF;
    }
    c = c << 6 | (t & 0x3F);
  }
  i += static_cast<size_t>(n) + 1;
  return c;
}

}  // namespace

String VXAnsiToUtf8(std::string_view Ansi) {
  std::string out;
  out.reserve(Ansi.size());
  for (char ch : Ansi) AppendUtf8(out, CodePointOf(static_cast<uint8_t>(ch)));
  return out;
}

std::string VXUtf8ToAnsi(std::string_view Utf8) {
  std::string out;
  out.reserve(Utf8.size());
  for (size_t i = 0; i < Utf8.size();) {
    const uint32_t c = NextCodePoint(Utf8, i);
    out += c == 0xFFFFFFFF ? '?' : ByteOf(c);
  }
  return out;
}
