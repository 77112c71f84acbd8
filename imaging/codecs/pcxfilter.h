// The PCX codec (1-bit, 4-bit planar and packed, 8-bit with a 256-colour palette,
// 24-bit as three planes, run-length encoded or raw) and the multi-page DCX
// container, whose table of offsets points at complete PCX pages.
#pragma once

#include <cstdint>
#include <vector>

#include "classes.h"
#include "vxbitmap.h"
#include "vxcodec.h"
#include "vxiopar.h"

constexpr uint32_t kDcxMagic = 987654321;  // 0x3ADE68B1
constexpr int32_t kDcxMaxPages = 1024;

// Reads the PCX image at the stream's position. DataSize is the number of bytes of
// the image from its first header byte (the 256-colour palette ends there); a value
// below 1 or past the stream's end means "to the end of the stream".
void ReadPcxStream(TStream* Stream, TVXBitmap* Bitmap, TIOParamsVals& Params, int64_t DataSize,
                   TVXCodecProgress& Progress, bool Preview);
// Writes one PCX image: 1 bit when BitsPerSample is 1, else BitsPerSample x
// SamplesPerPixel of 4, 8 or 24, or the picture's own depth when that asks for
// nothing PCX holds. PCXCompression selects run-length encoding.
void WritePcxStream(TStream* Stream, TVXBitmap* Bitmap, TIOParamsVals& Params, TVXCodecProgress& Progress);
// Encodes Count bytes of Source taken at Offset, Offset + Stride, ... into Dest
// (room for 2 x Count + 1 bytes); an odd Count gets a zero byte appended. Returns the
// bytes written.
int32_t EncodePcxRun(uint8_t* Dest, const uint8_t* Source, int32_t Count, int32_t Stride, int32_t Offset);

// The page offsets of a DCX at the stream's position (after the magic): up to 1024,
// ending before the first 0.
std::vector<uint32_t> ReadDcxPageTable(TStream* Stream);
// The magic and a table whose offsets all lie inside the stream; position restored.
bool IsDcxStream(TStream* Stream);
// The number of pages (the magic is not tested); position restored.
int32_t DcxImageCount(TStream* Stream);
// For each page, the bytes up to the next larger offset or the stream's end.
std::vector<int64_t> DcxPageSizes(TStream* Stream, const std::vector<uint32_t>& Offsets);
// Reads page DCXImageIndex; an index outside the pages there are sets the abort flag.
void ReadDcxStream(TStream* Stream, TVXBitmap* Bitmap, TIOParamsVals& Params, TVXCodecProgress& Progress,
                   bool Preview);
// Inserts Bitmap as page DCXImageIndex of the DCX the stream holds (an empty stream
// is a DCX of no pages); an index at or past the page count appends. The stream is
// rewritten only when the new file was built completely.
void WriteDcxStream(TStream* Stream, TVXBitmap* Bitmap, TIOParamsVals& Params, TVXCodecProgress& Progress);
