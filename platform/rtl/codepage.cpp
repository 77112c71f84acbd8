// Conversion between the Windows-1252 code page and UTF-8.
#include "codepage.h"

#include <array>

namespace {

// Bytes 0x80..0x9F; the rest of the page equals Latin-1.
constexpr std::array<uint16_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Decodes the code point at Pos, advancing Pos; returns false on malformed input
// (Pos then moves past one byte).
bool NextCodePoint(std::string_view S, size_t& Pos, uint32_t& Cp) {
  const auto b0 = static_cast<uint8_t>(S[Pos]);
  int extra = 0;
  if (b0 < 0x80) {
    Cp = b0;
    ++Pos;
    return true;
  }
  // The high bits of the lead byte give the number of continuation bytes, its low bits the top of
  // the code point. A continuation byte met here (10xxxxxx) fits no case and counts as malformed.
  if ((b0 & 0xE0) == 0xC0) { extra = 1; Cp = b0 & 0x1F; }
  else if ((b0 & 0xF0) == 0xE0) { extra = 2; Cp = b0 & 0x0F; }
  else if ((b0 & 0xF8) == 0xF0) { extra = 3; Cp = b0 & 0x07; }
  else { ++Pos; return false; }
  // The last byte needed sits at Pos + extra, so a sequence cut off by the end of the text fails
  // before it is indexed.
  if (Pos + static_cast<size_t>(extra) >= S.size()) {
    ++Pos;
    return false;
  }
  for (int k = 1; k <= extra; ++k) {
    const auto b = static_cast<uint8_t>(S[Pos + static_cast<size_t>(k)]);
    if ((b & 0xC0) != 0x80) { ++Pos; return false; }
    // Six bits per byte: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    Cp = (Cp << 6) | (b & 0x3F);
  }
  Pos += static_cast<size_t>(extra) + 1;
  return true;
}

}  // namespace

uint32_t Cp1252ToUnicode(uint8_t Byte) {
  if (Byte >= 0x80 && Byte <= 0x9F) return kHigh[Byte - 0x80];
  return Byte;
}

uint8_t UnicodeToCp1252(uint32_t CodePoint) {
  // 0x80..0x9F must go through the table: U+0081 is found there, U+0080 is not and gives 0.
  if (CodePoint < 0x80 || (CodePoint >= 0xA0 && CodePoint <= 0xFF)) return static_cast<uint8_t>(CodePoint);
  for (size_t i = 0; i < kHigh.size(); ++i)
    if (kHigh[i] == CodePoint) return static_cast<uint8_t>(0x80 + i);
  return 0;
}

std::string CodePointToUtf8(uint32_t Cp) {
  std::string out;
  if (Cp < 0x80) {
    out += static_cast<char>(Cp);
  } else if (Cp < 0x800) {
    // U+00E9 becomes C3 A9.
    out += static_cast<char>(0xC0 | (Cp >> 6));
    out += static_cast<char>(0x80 | (Cp & 0x3F));
  } else if (Cp < 0x10000) {
    out += static_cast<char>(0xE0 | (Cp >> 12));
    out += static_cast<char>(0x80 | ((Cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (Cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (Cp >> 18));
    out += static_cast<char>(0x80 | ((Cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((Cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (Cp & 0x3F));
  }
  return out;
}

std::string Cp1252ToUtf8(std::string_view Bytes) {
  std::string out;
  // Only a lower bound, since bytes from 0x80 up grow to two or three.
  out.reserve(Bytes.size());
  for (char c : Bytes) out += CodePointToUtf8(Cp1252ToUnicode(static_cast<uint8_t>(c)));
  return out;
}

std::string Utf8ToCp1252(std::string_view Utf8, char Replacement) {
  std::string out;
  out.reserve(Utf8.size());
  size_t pos = 0;
  while (pos < Utf8.size()) {
    uint32_t cp = 0;
    // Pos advances even on failure, so the loop ends; a trailing E2 82 yields two replacements,
    // one per byte.
    const bool ok = NextCodePoint(Utf8, pos, cp);
    const uint8_t b = ok ? UnicodeToCp1252(cp) : 0;
    // A zero byte is ambiguous; only cp == 0 marks it as a real NUL to keep.
    out += (ok && (b != 0 || cp == 0)) ? static_cast<char>(b) : Replacement;
  }
  return out;
}
