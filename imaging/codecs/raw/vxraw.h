// The camera-RAW reader: identifies the camera of a raw file (by signature, container
// and file size), loads its sensor data with the camera's loader and develops it into
// an RGB picture (white balance, bilinear interpolation, colour conversion, gamma
// output, the rotation of diagonal sensors). Cameras whose loading values are not
// known to this reader are not recognised.
#pragma once

#include "classes.h"
#include "vxbitmap.h"
#include "vxcodec.h"
#include "vxiopar.h"

// Reads the raw file at the stream's position: fills Params and, unless Preview,
// develops it into Bitmap (vx24RGB, or vxRGB48 with Params.NativePixelFormat).
// Unrecognised data sets the abort flag.
void ReadCameraRawStream(TStream* Stream, TVXBitmap* Bitmap, TIOParamsVals& Params, TVXCodecProgress& Progress,
                         bool Preview);

// True when the data at the stream's position is a raw file of a known camera; the
// position is restored.
bool IsCameraRawStream(TStream* Stream);
