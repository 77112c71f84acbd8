// The pictures the writers write from when a format needs other pixels than the
// caller's: private copies, converted, never the caller's picture changed, and none
// at all (nil) when memory for them runs out, so that the save is refused rather
// than written empty.
#pragma once

#include <memory>

#include "vxbitmap.h"

// A private copy of Source in Format; nil when memory for it or its conversion
// cannot be had.
std::unique_ptr<TVXBitmap> VXConvertedCopy(TVXBitmap* Source, TVXPixelFormat Format);

// The picture a writer of rows in Format writes from: Bitmap when it is in Format,
// else a private copy converted to it, which lives in Copy. Nil when the copy cannot
// be had: a copy that memory did not allow is empty or still in the old format, and
// rows read from it would write another picture or none, so the writer refuses the
// save instead.
TVXBitmap* VXPictureInFormat(TVXBitmap* Bitmap, TVXPixelFormat Format, std::unique_ptr<TVXBitmap>& Copy);

// The picture a writer of bilevel or 24-bit rows writes from. Bilevel: Bitmap when
// it is vx1g, else a private vx1g copy that keeps a two-colour picture's colours
// (Color0 for bit 0, Color1 for bit 1) or is dithered to black and white. Otherwise
// Bitmap when it is vx24RGB (or vx8p with KeepPalette), else a private copy in
// vx24RGB (VXPictureInFormat). A copy lives in Copy. Nil when the copy cannot be had.
TVXBitmap* VXPictureToWrite(TVXBitmap* Bitmap, bool Bilevel, bool KeepPalette, std::unique_ptr<TVXBitmap>& Copy,
                            TVXRGB& Color0, TVXRGB& Color1);
