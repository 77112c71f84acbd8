// The EXIF block: the "Exif" APP1 payload of JPEG files (a little-endian TIFF
// structure of the EXIF and GPS tags and an optional thumbnail page), built from and
// read into a parameter record; the EXIF data of camera-raw files; copying the EXIF
// group between records.
#pragma once

#include <cstdint>
#include <vector>

#include "classes.h"
#include "vxiopar.h"

// The APP1 payload for Params' EXIF data, with the thumbnail as a second page. A
// payload too large for one JPEG segment is built again without the thumbnail, and
// when even that is too large, Data comes back empty.
void BuildExifBlock(TIOParamsVals& Params, std::vector<uint8_t>& Data);
// True when Data begins with the zero-terminated text "Exif".
bool IsExifBlock(const uint8_t* Data, int64_t Size);
// Reads an "Exif" payload of Size bytes into Params (EXIFPresent set, the thumbnail
// read and turned upright); false when Data is not an EXIF payload.
bool ReadExifBlock(const uint8_t* Data, int64_t Size, TIOParamsVals& Params);
// Copies the EXIF and GPS group (not EXIFPresent, not the thumbnail).
void CopyExifParams(const TIOParamsVals& Source, TIOParamsVals& Dest);
// Offset, from the stream's position, of the first TIFF header within the next
// 128 KB; -1 when there is none. The position is restored.
int64_t FindTiffHeader(TStream* Stream);
// Reads the EXIF tags and a thumbnail from the TIFF structure at the stream's
// position into Params; the position is restored. Always true.
bool ReadRawExifInfo(TStream* Stream, TIOParamsVals& Params);
