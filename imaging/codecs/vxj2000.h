// The JPEG 2000 codec over OpenJPEG: probes for the JP2 file format and the bare
// code stream, the reader (grey, RGB and YCbCr images, any precision and
// subsampling, into bilevel or 24-bit pictures) and the writer (grey or RGB with an
// opacity component), all through stream callbacks on the caller's stream.
#pragma once

#include <cstdint>

#include "classes.h"
#include "vxbitmap.h"
#include "vxcodec.h"
#include "vxiopar.h"

// The JP2 signature box at the stream's position; the position is restored.
bool IsJp2Stream(TStream* Stream);
// The start-of-code-stream and image-and-tile-size markers; position restored.
bool IsJ2kStream(TStream* Stream);

// Reads a JP2 file or a code stream at the stream's position. Signed samples are
// shown shifted by half their range; three components with subsampled chroma and no
// colour information are YCbCr. The picture is decoded a window of tiles (or a strip
// of a very large tile) at a time, so that the decode holds little beside the
// picture. Data that neither probe accepts, that OpenJPEG cannot decode, of another
// colour space, or whose decode would pass the load's budget sets the abort flag.
void ReadJpeg2000Stream(TStream* Stream, TVXBitmap* Bitmap, TIOParamsVals& Params, TVXCodecProgress& Progress,
                        bool Preview);

// Writes the picture as a JP2 file (Format 0) or a code stream (Format 1):
// J2000ColorSpace 0 grey, else RGB (plus opacity when the picture has transparency);
// J2000Rate below 1 asks for that fraction of the raw size (1 and above: lossless);
// J2000Progression 0 LRCP, 1 RLCP. An encoder failure sets the abort flag.
// Pictures wider or taller than 256 pixels are coded in tiles of 256 x 256, of
// 512 x 512 from sixteen such tiles (about four megapixels) on, and larger for very
// large pictures; the abort flag is looked at between them: a raised flag stops the
// write within a tile's coding, with the code stream left unfinished.
// The options text a save encodes with: "rate=" and J2000Rate (a point as decimal
// separator), then " prg=lrcp" for J2000Progression 0 or " prg=rlcp" for 1, nothing
// for other values ("rate=1 prg=lrcp" by default).
String VXJ2000OptionsText(const TIOParamsVals& Params);

void WriteJpeg2000Stream(TStream* Stream, TVXBitmap* Bitmap, TIOParamsVals& Params, TVXCodecProgress& Progress,
                         int32_t Format);
