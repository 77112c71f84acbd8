// The single-byte code pages of stored texts: object texts, memo texts and font
// face names are one byte per character in files and streams, and UTF-8 everywhere
// else in the program. The character set of the text's font picks the page:
// Greek (161) Windows-1253, Russian (204) Windows-1251, any other Windows-1252.
// These routines are the edges.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "sysutils.h"

constexpr uint8_t VXGreekCharSet = 161, VXRussianCharSet = 204;

// Each byte becomes its character; bytes the page leaves unassigned keep their own
// value as code point, so that nothing is lost.
String VXAnsiToUtf8(std::string_view Ansi, uint8_t CharSet = 0);
// Each character becomes its byte; a character the code page lacks becomes '?',
// and so does every byte of a malformed UTF-8 sequence.
std::string VXUtf8ToAnsi(std::string_view Utf8, uint8_t CharSet = 0);
// Whether every character of the text has a byte in the character set's page.
bool VXFitsCharSet(std::string_view Utf8, uint8_t CharSet);
// The character set of the system's language where it needs its own page (Greek or
// Russian), else Fallback.
uint8_t VXLocaleCharSet(uint8_t Fallback);
