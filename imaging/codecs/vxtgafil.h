// The Truevision TGA codec: colour-mapped, true-colour and grey images, raw or
// run-length encoded, any origin corner, with the TGA 2.0 extension area (author,
// date, job name, key colour, aspect ratio, gamma) and footer.
#pragma once

#include "classes.h"
#include "vxbitmap.h"
#include "vxcodec.h"
#include "vxiopar.h"
#include "vxmask.h"

// An 18-byte header of a known image type and depth with a size; the position is
// restored.
bool IsTgaStream(TStream* Stream);

// Reads the image at the stream's position (the stream's end holds the footer).
// Mask receives the alpha of 32-bit pixels or 32-bit colour maps unless
// IgnoreAlpha; a mask without any value above 0 is dropped (such files are opaque).
// Data that ends early sets the abort flag after the rows it held.
void ReadTgaStream(TStream* Stream, TVXBitmap* Bitmap, TIOParamsVals& Params, TVXCodecProgress& Progress,
                   bool Preview, TVXMask*& Mask, bool IgnoreAlpha);

// Writes Bitmap (any format; a private 24-bit or bilevel copy when needed) at the
// depth that SamplesPerPixel and BitsPerSample ask for: 1, 4 or 8 with one sample,
// else 24, or 32 when Mask is given and not entirely opaque.
void WriteTgaStream(TStream* Stream, TVXBitmap* Bitmap, TIOParamsVals& Params, TVXCodecProgress& Progress,
                    TVXMask* Mask);
