// The TIFF codec: reading one page (directory) of TIFF data in any of its
// compressions and sample layouts, with its tags, EXIF and GPS data, IPTC, XMP,
// annotations and ICC profile; counting pages; the TIFF and camera-raw probes; and
// writing a page as a new file or inserted into an existing one.
#pragma once

#include <cstdint>

#include "classes.h"
#include "vxbitmap.h"
#include "vxcodec.h"
#include "vxiopar.h"
#include "vxmask.h"

// Reads page Params->TIFFImageIndex. Bitmap may be nil (only the page count is
// wanted); Params nil loads no page. OffsetsFromPosition: offsets count from the
// stream's position (EXIF blocks, camera-raw files) instead of from 0. ExifThumbnail:
// the page is an EXIF thumbnail (at most 400 x 400). PageCount receives the number of
// directories in the main chain. Mask receives an 8-bit alpha mask (created when nil)
// for pages with alpha, unless IgnoreAlpha. Bad data sets the abort flag.
void ReadTiffStream(TVXBitmap* Bitmap, TStream* Stream, int32_t& PageCount, TIOParamsVals* Params,
                    TVXCodecProgress& Progress, bool Preview, TVXMask*& Mask, bool OffsetsFromPosition,
                    bool IgnoreAlpha, bool ExifThumbnail);

// Number of directories of the TIFF data at the stream's position.
int32_t TiffImageCount(TStream* Stream);

// True when the stream holds TIFF data whose first directory has a width and height;
// the position is restored.
bool IsTiffStream(TStream* Stream);
// True for camera-raw files built on TIFF (DNG, colour-filter-array data, TIFF/EP
// previews), which the camera-raw decoder reads instead; the position is restored.
bool IsCameraRawTiffStream(TStream* Stream);

// PageMode 0: writes Bitmap as a new little-endian TIFF file at the stream's position
// and returns 1. Otherwise the stream holds a little-endian TIFF file from position 0
// and the page is inserted at Params.TIFFImageIndex (appended past the last page);
// returns the page count afterwards. A page goes only at a link of the chain the
// reader walks: a stream that is not "II", a negative index or a chain that runs past
// the end of the file is refused (abort flag, result 0) with nothing written, and a
// page whose writing fails is taken off the file again. Bitmap nil writes the tags
// only (how EXIF blocks are built). Bitmap is never changed; Params' SamplesPerPixel,
// BitsPerSample, TIFFPhotometric and TIFFCompression take the layout the picture was
// prepared into.
int32_t WriteTiffStream(TStream* Stream, int32_t PageMode, TVXBitmap* Bitmap, TIOParamsVals& Params,
                        TVXCodecProgress& Progress);
