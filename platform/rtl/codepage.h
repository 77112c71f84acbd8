// The Windows-1252 code page: formats that keep one byte per character (vector-object
// texts, the text editor's clipboard block) store it; in memory text is UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The code point of a byte; the five bytes the code page leaves unassigned map to
// the C1 control of the same number, as the system's own conversion does.
uint32_t Cp1252ToUnicode(uint8_t Byte);
// The byte of a code point, or 0 when the code page has none (0 itself maps to 0).
uint8_t UnicodeToCp1252(uint32_t CodePoint);

std::string Cp1252ToUtf8(std::string_view Bytes);
// Characters without a byte, and malformed UTF-8, become Replacement.
std::string Utf8ToCp1252(std::string_view Utf8, char Replacement = '?');
// Encodes one code point as UTF-8.
std::string CodePointToUtf8(uint32_t CodePoint);
