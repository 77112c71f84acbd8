// What every codec shares: the progress record a caller hands to each codec call,
// the progress and abort protocol, and the guarded stream write of the writers.
//
// Calling conventions (each codec header declares its own routines in these shapes):
// - Probe: `bool IsXxxStream(TStream* Stream)`: answers from the current position,
//   restores the position, never raises for short or foreign data.
// - Reader: `void ReadXxxStream(TStream* Stream, TVXBitmap* Bitmap, [extras,]
//   TIOParamsVals& Params, TVXCodecProgress& Progress, bool Preview, ...)`: starts at
//   the current position (not necessarily 0), fills Params, and unless Preview sizes
//   Bitmap with Allocate and writes every row (row 0 = top). Readers of formats with
//   transparency take `TVXMask*& Mask` (nil on entry) and leave a mask of the image's
//   size, 8 bits per pixel, only when the file has alpha and IgnoreAlpha is false.
// - Writer: `void WriteXxxStream(TStream* Stream, TVXBitmap* Bitmap, TIOParamsVals&
//   Params, TVXCodecProgress& Progress, ...)`: writes one complete image at the current
//   position through VXSafeStreamWrite; converts a private copy when the format needs
//   another pixel format and never changes Bitmap; a resolution of 0 in Params means
//   VXDefaultDpiX / VXDefaultDpiY.
// - Failure: bad or unsupported data sets the abort flag and returns; codecs raise
//   nothing of their own for bad data and report nothing through results. Exceptions
//   of streams, memory or dependencies pass through unless a codec says otherwise.
// - Palette images fill Params' colour map; readers produce vx1g for bilevel data,
//   vx8p only when Params.NativePixelFormat is set, and vx24RGB otherwise.
// - A reader that finds no resolution (or 0) stores VXDefaultDpiX / VXDefaultDpiY.
#pragma once

#include <atomic>
#include <cstdint>

#include "classes.h"
#include "rtltypes.h"
#include "vxdefs.h"
#include "vxprogress.h"

// The writers' way to write: Count bytes of Buffer; raises the abort flag when the
// stream accepts fewer. Raises nothing of its own.
void VXSafeStreamWrite(TStream* Stream, std::atomic<bool>& Aborting, const void* Buffer, int64_t Count);
void VXSafeStreamWrite(TStream* Stream, TVXCodecProgress& Progress, const void* Buffer, int64_t Count);

class TVXMask;
// A reader's transparency before its rows are read: Mask (made when nil) becomes
// Width x Height at 8 bits per pixel, every pixel opaque. When the memory cannot be
// had the mask is freed, the abort flag set and the result false: a picture never
// loads without the transparency its file holds.
bool VXStartReaderMask(TVXMask*& Mask, int32_t Width, int32_t Height, TVXCodecProgress& Progress);
