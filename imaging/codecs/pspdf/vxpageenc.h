// Encoders that prepare image data and text for the PostScript and PDF writers:
// Adobe's ASCII85 text encoding (for the ASCII85Decode filter), the run-length
// encoding of the RunLengthDecode filter, and CR LF text lines. They keep no state.
#pragma once

#include <cstdint>
#include <string_view>

#include "classes.h"

// Encodes Count (1 to 4) bytes at Source as ASCII85: "z" for four zero bytes, else
// Count + 1 characters. Advances Source by Count and Dest by the characters written,
// and returns their number.
int32_t VXASCII85EncodeGroup(const uint8_t*& Source, int32_t Count, char*& Dest);

// Encodes Length bytes at Source into lines of at most 79 characters ending with CR LF,
// then the end marker "~>" and CR LF. Returns the bytes written to Dest (which must
// hold VXASCII85EncodedBound(Length)); CharCount grows by the encoded characters only.
// An empty input gives the end marker alone. Source and Dest are advanced.
int64_t VXASCII85Encode(const uint8_t*& Source, int64_t Length, char*& Dest, int64_t& CharCount);
// Room VXASCII85Encode needs for Length bytes.
int64_t VXASCII85EncodedBound(int64_t Length);

// Runs of equal bytes become repeat runs (257 - length, byte), everything else literal
// runs (length - 1, bytes), at most 128 bytes each, then the end-of-data byte 128.
// Returns the bytes written; Dest must hold VXRunLengthBound(Length).
int64_t VXRunLengthEncode(const uint8_t* Source, int64_t Length, uint8_t* Dest);
// Room VXRunLengthEncode needs for Length bytes: 3 * Length / 2 + 2.
inline int64_t VXRunLengthBound(int64_t Length) { return 3 * Length / 2 + 2; }

// Writes Text and CR LF with one stream write.
void VXWriteLineCRLF(TStream* Stream, std::string_view Text);
