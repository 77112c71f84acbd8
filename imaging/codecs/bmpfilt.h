// The BMP codec: reads Windows and OS/2 device-independent bitmaps (1 to 32 bits per
// pixel, uncompressed, RLE4, RLE8 and bit fields, either row order, with the alpha
// byte of 32-bit pixels) and writes them at 1, 4, 8, 24 or 32 bits, uncompressed or
// run-length encoded, with an OS/2 1.x, Windows 3 or OS/2 2.x header.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "classes.h"
#include "vxbitmap.h"
#include "vxcodec.h"
#include "vxiopar.h"
#include "vxmask.h"

// Reads one BMP image at the stream's position. DataSize is the number of bytes of
// BMP data from there (below 1: the file header's size field). NoFileHeader: the
// stream begins with the info header (a bare DIB). Mask receives an 8-bit mask for a
// 32-bit image whose alpha bytes are neither all 0 nor all 255, unless IgnoreAlpha.
// Bad data ends with the abort flag set.
void ReadBmpStream(TStream* Stream, TVXBitmap* Bitmap, int32_t DataSize, TIOParamsVals& Params,
                   TVXCodecProgress& Progress, bool Preview, bool NoFileHeader,
                   TVXMask*& Mask, bool IgnoreAlpha);

// Writes Bitmap as one BMP file at the stream's position: the depth follows
// Params.BitsPerSample and SamplesPerPixel (32 bits when the image has an alpha
// channel), the header Params.BMPVersion, RLE Params.BMPCompression. SaveAlpha
// stores the alpha channel in the fourth byte of 32-bit pixels.
void WriteBmpStream(TStream* Stream, TVXBitmap* Bitmap, TIOParamsVals& Params, TVXCodecProgress& Progress,
                    bool SaveAlpha);

// ---- portable bitmap, greymap and pixmap (bmpfilt_pxm.cpp) ----------------------

// The next header token of a portable map: letters and digits, or a comment as "#"
// and its trimmed text; empty at the end of the stream.
void ReadPxmToken(TStream* Stream, String& Token);
// P1..P6 with a positive width and height; the position is restored.
bool IsPxmStream(TStream* Stream);
// Reads P1..P6 (any maximum 1..65535, scaled to 8 bits; 16-bit P6 into vxRGB48 with
// NativePixelFormat). Comments go to Params.PXMComments.
void ReadPxmStream(TStream* Stream, TVXBitmap* Bitmap, TIOParamsVals& Params, TVXCodecProgress& Progress,
                   bool Preview);
// Writes P4 (bilevel), P5 (grey) or P6 (8- or 16-bit RGB) by BitsPerSample,
// SamplesPerPixel and the pixel format, with Params.PXMComments.
void WritePxmStream(TStream* Stream, TVXBitmap* Bitmap, TIOParamsVals& Params, TVXCodecProgress& Progress);

// ---- wireless bitmap (bmpfilt_pxm.cpp) -------------------------------------------

// A multi-byte integer of at most 4 bytes, 7 bits each, most significant first.
int32_t ReadWbmpInteger(TStream* Stream);
void ReadWbmpStream(TStream* Stream, TVXBitmap* Bitmap, TIOParamsVals& Params, TVXCodecProgress& Progress,
                    bool Preview);
// Writes the whole picture as a type-0 WBMP (a private bilevel copy when needed).
void WriteWbmpStream(TStream* Stream, TVXBitmap* Bitmap, TIOParamsVals& Params, TVXCodecProgress& Progress);

// ---- icons and cursors (bmpfilt_ico.cpp) -----------------------------------------

// A directory of icon (type 1) or cursor (type 2) entries; the position is restored.
bool IsIcoStream(TStream* Stream);
bool IsCurStream(TStream* Stream);
// The directory's entry count (not validated); the position is restored.
int32_t IcoImageCount(TStream* Stream);
// Reads entry ICOImageIndex (CURImageIndex): DIB entries of 1 to 32 bits with their
// AND masks, or a PNG-compressed entry; a stream beginning "BM" is read as a BMP
// file. An index outside the directory sets the abort flag. Icons fill ICOSizes and
// ICOBitCounts; cursors CURXHotSpot and CURYHotSpot.
void ReadIcoStream(TStream* Stream, TVXBitmap* Bitmap, TIOParamsVals& Params, bool Preview,
                   TVXCodecProgress& Progress, TVXMask*& Mask, bool IgnoreAlpha);
void ReadCurStream(TStream* Stream, TVXBitmap* Bitmap, TIOParamsVals& Params, bool Preview,
                   TVXCodecProgress& Progress, TVXMask*& Mask, bool IgnoreAlpha);
// Writes one entry per size, each resampled from Bitmap and reduced to its depth
// (1, 4, 8, 24, 32; 0 takes the depth from Params); transparent pixels come from
// the alpha channel.
void WriteIcoStream(TStream* Stream, TVXBitmap* Bitmap, TIOParamsVals& Params, TVXCodecProgress& Progress,
                    const std::vector<TVXIconSize>& Sizes, const std::vector<int32_t>& Depths);

struct TIconImage;
// A one-entry 32-bit icon file of the icon's images; false when anything failed.
bool WriteIconHandleStream(TMemoryStream* Stream, TIconImage* Icon);
// The icon as a picture with its transparency in the alpha channel (empty for nil).
void IconHandleToBitmap(TIconImage* Icon, TVXBitmap* Bitmap);
// The shell's icon of a file (empty when the shell gives none).
void FileIconToBitmap(const String& FileName, TVXBitmap* Bitmap);

// ---- metafile probes and raw pixels (bmpfilt_raw.cpp) ----------------------------

// An enhanced metafile header record (" EMF" signature); the position is restored.
bool IsEmfStream(TStream* Stream);
// A Windows metafile header, with or without the placeable header; position restored.
bool IsWmfStream(TStream* Stream);
// Fills Bitmap (allocated by the caller at the wanted size and format) with headerless
// pixels: RawPixelHeaderSize bytes skipped, rows padded to RawPixelRowAlign bits (a
// positive multiple of 8, else the abort flag), interleaved or planar samples, red and
// blue exchanged unless RawPixelBGR.
void ReadRawStream(TStream* Stream, TVXBitmap* Bitmap, TIOParamsVals& Params, TVXCodecProgress& Progress);
