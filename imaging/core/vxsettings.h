// Library-wide settings and hooks that the image core reads. They are plain
// globals so that the core does not depend on the units that set them: the I/O
// unit installs the LZW routines and the colour-row converter at its start-up,
// the colour-management unit installs the profile-based CMYK conversions, the
// view unit sets the resolutions.
#pragma once

#include <cstdint>

#include "classes.h"
#include "rtltypes.h"
#include "vxdefs.h"

class TIOParamsVals;

// Default resolution (dots per inch) for images whose file gives none.
extern int32_t VXDefaultDpiX;
extern int32_t VXDefaultDpiY;
// Resolution of the screen (never 0).
extern int32_t VXScreenDpiX;
extern int32_t VXScreenDpiY;

// Converts Count pixels of one row encoding (codes 0..8 of the colour-row
// converter) into another; Params may be nil.
using TVXConvertColorProc = void (*)(const void* Input, int32_t SourceFormat, void* Output,
                                     int32_t DestFormat, int32_t Count, TIOParamsVals* Params);
extern TVXConvertColorProc VXConvertColorHook;  // nil until the I/O unit starts

// CMYK conversions through the built-in CMYK profile, installed by the colour
// management unit. They return false when no profile can be used, and the callers
// then fall back to the arithmetic conversions.
using TVXCMYKToRGBProc = bool (*)(int32_t CMYK, TVXRGB& Color);
using TVXRGBToCMYKProc = bool (*)(TVXRGB Color, int32_t& CMYK);
extern TVXCMYKToRGBProc VXCMYKToRGBProfileHook;
extern TVXRGBToCMYKProc VXRGBToCMYKProfileHook;

extern bool VXUseCMYKProfile;      // true: CMYK conversions use the built-in profile
extern bool VXApplyImageProfiles;  // true: rows are converted through the image's profiles
extern int32_t VXQuantizerMethod;  // -1 automatic, 0 neural network, 1 box split
extern int32_t VXNeuQuantQuality;  // -1: sampling factor from the pixel count

// Directory of temporary files (ending with a separator); empty: $TMPDIR or /tmp.
extern String VXTempDirectory;
// The directory temporary files go to now, with a trailing separator.
String VXTempPath();

// When set (not -1), every new TVXBitmap takes it as its FileStorageThreshold.
extern int64_t VXFileStorageOverride;

// Trace log: when VXTraceFile is set, VXTraceLog appends one dated line to it.
extern String VXTraceFile;
void VXTraceLog(const String& Message);

// LZW routines of GIF and TIFF, installed by the I/O unit; nil means no LZW.
// GIF: Data holds Width * Height bytes, one per pixel, rows from the top; the
// decoder returns how many pixels the data filled (in file order), so that its
// caller tells a whole image from one whose data ended early.
using TVXGifDecodeProc = int64_t (*)(TStream* Stream, int32_t Height, int32_t Width, bool Interlaced, uint8_t* Data);
using TVXGifEncodeProc = void (*)(TStream* Stream, int32_t Height, int32_t Width, bool Interlaced,
                                  const uint8_t* Data, int32_t BitsPerPixel);
// TIFF: the decoder is created on the strip of DataSize bytes at Data when State is
// nil and returns RowLen decoded bytes per call (nil on failure or at the end);
// Data nil with a State frees the state. The encoder encodes Size bytes per call
// and finishes the strip when Data is nil.
using TVXTiffDecodeProc = uint8_t* (*)(const uint8_t* Data, int64_t DataSize, int32_t RowLen, void*& State);
using TVXTiffEncodeProc = void (*)(const uint8_t* Data, int32_t Size, TStream* Stream, void*& State);
extern TVXGifDecodeProc VXGifDecodeHook;
extern TVXGifEncodeProc VXGifEncodeHook;
extern TVXTiffDecodeProc VXTiffDecodeHook;
extern TVXTiffEncodeProc VXTiffEncodeHook;
