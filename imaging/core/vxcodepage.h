// The single-byte code page of stored texts (Windows-1252): object texts, memo
// texts and font face names are one byte per character in files and streams, and
// UTF-8 everywhere else in the program. These two routines are the edges.
#pragma once

#include <string>
#include <string_view>

#include "sysutils.h"

// Each byte becomes its character; the five unassigned bytes (0x81, 0x8D, 0x8F,
// 0x90, 0x9D) keep their C1 control code points, so that nothing is lost.
String VXAnsiToUtf8(std::string_view Ansi);
// Each character becomes its byte; a character the code page lacks becomes '?',
// and so does every byte of a malformed UTF-8 sequence.
std::string VXUtf8ToAnsi(std::string_view Utf8);
