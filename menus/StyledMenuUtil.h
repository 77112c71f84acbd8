// Small routines the styled menu units share: the rotated font of the side bar
// caption, rectangle helpers, colour splitting and packing, and the exception that
// the style elements' indexed colour properties raise.
#pragma once

#include <cstdint>

#include "graphics.h"
#include "sysutils.h"

TARNWICK_EXCEPTION(EInvalidPropertyIndex, Exception);

// A new font handle (the caller deletes it) like Font but turned by Angle degrees
// counter-clockwise: bold or normal weight, the font's italic, underline and
// strike-out, default character set, pitch from the font's pitch.
HFONT CreateRotatedFont(TFont* Font, int32_t Angle);

inline int32_t RectWidth(const TRect& R) { return R.Right - R.Left; }
inline int32_t RectHeight(const TRect& R) { return R.Bottom - R.Top; }
// Replaces R by a W x H rectangle centred in it (halves truncated toward zero).
void CentredRect(TRect& R, int32_t W, int32_t H);
// (0, 0, width, height) of the bitmap; an empty rectangle for nullptr.
TRect BitmapRect(TBitmap* Bitmap);

// Red, green and blue of a colour (system colours resolved).
void ColorToRGBParts(TColor Color, uint8_t& Red, uint8_t& Green, uint8_t& Blue);
TColor RGBAToColor(uint8_t Red, uint8_t Green, uint8_t Blue, uint8_t Alpha);

inline int32_t MinOf(int32_t A, int32_t B) { return A < B ? A : B; }
inline int32_t MaxOf(int32_t A, int32_t B) { return A > B ? A : B; }
