// The PNG writer over libpng: grey, palette (with a transparent background entry),
// RGB and RGB-with-alpha images, text chunks, resolution and background.
#pragma once

#include "classes.h"
#include "vxbitmap.h"
#include "vxcodec.h"
#include "vxiopar.h"
#include "vxmask.h"

// Writes Bitmap as one PNG file at the stream's position. Mask is the image's alpha
// (255 opaque) or nil. The colour type follows Params.SamplesPerPixel and
// BitsPerSample (1, 8 or 16 for one sample; other depths become 8 and are stored back).
// libpng errors raise EInvalidGraphic; a short write sets the abort flag.
void WritePngStream(TStream* Stream, TVXBitmap* Bitmap, TIOParamsVals& Params, TVXCodecProgress& Progress,
                    TVXMask* Mask);
