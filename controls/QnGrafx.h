// Free drawing routines the styled controls share: bitmaps with one colour left
// transparent (stretched, whole or tiled), banded colour gradients in ten directions
// built off-screen, and the parent's background painted under a see-through control.
// They keep no state.
#pragma once

#include <cstdint>

#include "controls.h"
#include "graphics.h"

// The gradient directions (a byte in the control library's common unit; defined here
// because the drawing routines sit below that unit).
enum TGradientDirection : uint8_t {
  gdDiagonalUp,
  gdDiagonalDown,
  gdHorizontalEnd,
  gdHorizontalCenter,
  gdHorizontalBox,
  gdVerticalEnd,
  gdVerticalCenter,
  gdVerticalBox,
  gdSquareBox,
  gdBigSquareBox
};

// Stretches Source of Bitmap into Dest; pixels of TransparentColor leave the canvas unchanged.
void QnStretchTransparent(TCanvas* Canvas, TBitmap* Bitmap, const TRect& Dest, const TRect& Source,
                          TColor TransparentColor);
// The same picture by an AND-mask copy and an OR-image copy; the canvas's copy mode
// stays SRCPAINT afterwards.
void QnBlitTransparent(TCanvas* Canvas, TBitmap* Bitmap, const TRect& Dest, const TRect& Source,
                       TColor TransparentColor);
void QnBlitTransparentWhole(TCanvas* Canvas, TBitmap* Bitmap, const TRect& Dest, TColor TransparentColor);
// Tiles Bitmap over Rect; the last column and row of tiles are cut, not scaled.
void QnBlitTransparentTiled(TCanvas* Canvas, TBitmap* Bitmap, const TRect& Rect, TColor TransparentColor);

// Paints a gradient from Start to Stop into Bounds; Step is the colour step (callers pass 1).
void QnDrawGradient(TCanvas* Canvas, const TRect& Bounds, TGradientDirection Direction, TColor Start,
                    TColor Stop, uint8_t Step);
// The pieces QnDrawGradient builds with, on the off-screen bitmap's device context.
void QnGradientBands(HDC DC, int32_t XSplit, int32_t YSplit, int32_t Size, TColor Start, TColor Stop,
                     uint8_t Step);
void QnGradientBox(HDC DC, int32_t W, int32_t H, int32_t XInset, int32_t YInset, TColor Start, TColor Stop,
                   uint8_t Step);
void QnGradientDiagonal(HDC DC, int32_t SignedWidth, int32_t H, TColor Start, TColor Stop, uint8_t Step);
void QnFillByDoubling(HDC DC, int32_t W, int32_t H, int32_t SeedWidth, int32_t SeedHeight, DWORD Rop);
void QnMirrorQuarter(HDC DC, int32_t W, int32_t H, DWORD Rop);

// Paints the parent's background (erase, then paint) under Control into DC, in the
// control's coordinates; InvalidateParent also invalidates a parent that is neither
// a custom control nor a form.
void QnDrawParentBackground(TControl* Control, HDC DC, bool InvalidateParent);
void QnDrawParentBackground(TControl* Control, TCanvas* Canvas, bool InvalidateParent);
