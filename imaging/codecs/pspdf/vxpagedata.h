// What the PostScript and PDF writers share to turn a picture into page data: the
// image in the form they send (1 bit or 24-bit RGB), its rows in the byte orders the
// filters read, the embedded JPEG, and the clock text of their headers.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>

#include "classes.h"
#include "vxbitmap.h"
#include "vxcodec.h"
#include "vxiopar.h"

// The picture a page shows: Bitmap itself when it is vx1g or vx24RGB, else a 24-bit
// copy kept in Copy; nil when the picture is empty or cannot be converted.
TVXBitmap* VXPageImage(TVXBitmap* Bitmap, std::unique_ptr<TVXBitmap>& Copy);

// Bytes of a packed 1-bit row.
inline int64_t VXPackedRowBytes(int32_t Width) { return (int64_t{Width} + 7) / 8; }

// Copies Width blue, green, red pixels as red, green, blue.
void VXBgrToRgbRow(const uint8_t* Bgr, int32_t Width, uint8_t* Rgb);

// Encodes Image (vx24RGB) as JPEG into Out with a private copy of Params whose
// JPEGColorSpace is ColorSpace (0 RGB, 1 grey, 2 YCbCr, 3 CMYK, 4 YCCK; the last two
// store Adobe's inverted CMYK). Progress and failures come from the JPEG writer.
void VXWritePageJpeg(TStream* Out, TVXBitmap* Image, const TIOParamsVals& Params, uint8_t ColorSpace,
                     TVXCodecProgress& Progress);

// Every row of a vx1g Image CCITT-encoded into Out, most significant bit first, then
// the end of the data: Group 4, or Group 3 with two-dimensional rows.
void VXCcittEncodeImage(TStream* Out, TVXBitmap* Image, bool Group4, TVXCodecProgress& Progress);

// The local time now, for the creation dates of the headers.
std::tm VXLocalNow();
