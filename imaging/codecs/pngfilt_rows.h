// The PNG reader's own decoding of plain 8-bit RGB and RGBA image data: zlib and the
// row filters without libpng's row machinery, whose generic filters and per-row
// transformations cost more than the inflating itself.
#pragma once

#include <cstdint>

#include "classes.h"
#include "vxbitmap.h"
#include "vxcodec.h"

enum class TPngRowsResult {
  Done,     // every row is in the picture and the file's end chunk follows the image data
  Stopped,  // the caller's abort flag stopped the read
  Retry     // anything else (damage, a cut, chunks after the image data): libpng must read the file
};

// Reads the rows of a non-interlaced 8-bit picture with Channels 3 (RGB) or 4 (RGBA)
// from the stream, which stands at the data of the first image data chunk, FirstLength
// bytes long, to the end chunk; when other chunks follow the image data it returns
// Retry before it reads any of it. Colour goes to Bitmap in blue, green, red order, the
// fourth sample to Alpha. Progress counts one unit per row from Progress.RowCounter.
// On Retry the rows written are cleared again (colour 0, alpha 255) and the stream
// stands anywhere.
TPngRowsResult ReadPngRowsDirect(TStream* Stream, uint32_t FirstLength, int Channels, TVXBitmap* Bitmap,
                                 TVXBitmap* Alpha, TVXCodecProgress& Progress);
