// The PNG reader over libpng: the probe and the reader, which fills a TVXBitmap, its
// alpha channel and the PNG fields of the parameter record.
#pragma once

#include <cstdint>

#include "classes.h"
#include "vxbitmap.h"
#include "vxcodec.h"
#include "vxiopar.h"

// True when the data at the stream's position begins with the PNG signature; the
// position is restored.
bool IsPngStream(TStream* Stream);

// Reads one PNG image at the stream's position. Bad or truncated data ends with the
// abort flag set (the rows read so far stay).
void ReadPngStream(TStream* Stream, TVXBitmap* Bitmap, TIOParamsVals& Params, TVXCodecProgress& Progress,
                   bool Preview);
