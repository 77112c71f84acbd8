// Rotation of image buffers by any angle: a three-shear rotation (with optional
// antialiasing) for 24-bit and 8-bit images, a resampling rotation with bilinear or
// bicubic interpolation, nearest-neighbour rotations for 1-bit and any other format,
// exact quarter turns, and a nearest rotation into a separate buffer.
// A positive angle turns the picture counter-clockwise on the screen. The in-place
// rotators turn an existing alpha channel with the same geometry (new corners 0).
// Each gives false, the picture as it was, when its memory could not be had; none
// lets running out of memory leave it as an exception.
#pragma once

#include <cstdint>

#include "vxcolor.h"
#include "vxdefs.h"

class TVXBitmap;

// The angle is a whole number and a multiple of 90.
bool VXIsRightAngle(double Angle);

// Exact quarter turns into Dest (allocated with the swapped size, the source's format).
void VXRotateCW24(TVXBitmap* Source, TVXBitmap* Dest);
void VXRotateCW8(TVXBitmap* Source, TVXBitmap* Dest);
void VXRotateCCW24(TVXBitmap* Source, TVXBitmap* Dest);
void VXRotateCCW8(TVXBitmap* Source, TVXBitmap* Dest);

// Three-shear rotation of a vx24RGB image in place (a vx1g image goes to
// VXRotate1Bit); the angle is taken to a thousandth of a degree, modulo 360.
bool VXShearRotate24(TVXBitmap* Bitmap, bool AntiAlias, TObject* Sender, const TVXProgressEvent& OnProgress,
                     TVXRGB Background, double Angle);
// The same on vx8g or vx8p (other formats: nothing).
bool VXShearRotate8(TVXBitmap* Bitmap, bool AntiAlias, uint8_t FillValue, TObject* Sender,
                    const TVXProgressEvent& OnProgress, double Angle);

// Nearest-neighbour rotation of a vx1g (or, for the 8-bit twin, vx8g / vx8p) image.
bool VXRotate1Bit(TVXBitmap* Bitmap, int32_t FillBit, TObject* Sender, const TVXProgressEvent& OnProgress,
                  double Angle);
bool VXRotate8Nearest(TVXBitmap* Bitmap, uint8_t FillValue, double Angle);

// Resampling rotation: Mode 1 bilinear, 2 bicubic.
bool VXRotateAntialiased24(TVXBitmap* Bitmap, TVXRGB Background, int32_t Mode, TObject* Sender,
                           const TVXProgressEvent& OnProgress, double Angle);
bool VXRotateAntialiased8(TVXBitmap* Bitmap, uint8_t FillValue, int32_t Mode, double Angle);

// Nearest rotation of formats of 8 bits per pixel or more; the corners are filled
// with Background (a TColor taken as a number by the format, as Fill does).
bool VXRotateNearestAny(TVXBitmap* Bitmap, TColor Background, TObject* Sender, const TVXProgressEvent& OnProgress,
                        double Angle);

// Nearest rotation of Source into Dest (any format, Source unchanged); false when
// Dest could not get its memory.
bool VXRotateToBitmap(TVXBitmap* Source, TVXBitmap* Dest, TColor Background, TObject* Sender,
                      const TVXProgressEvent& OnProgress, double Angle);
