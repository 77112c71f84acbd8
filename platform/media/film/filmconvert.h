// The conversion of a decoded frame into the reader's bottom-up 24-bit picture,
// turned and mirrored as the film's display matrix asks.
#pragma once

#include <cstdint>

#include "mediafile.h"

struct AVFrame;
struct SwsContext;

namespace film {

// Frames larger than this are refused: a header may claim any size.
constexpr int64_t MaxFramePixels = int64_t{1} << 26;
constexpr int32_t MaxFrameSide = 32768;

// How a stream's pictures are shown: turned by quarter turns and mirrored, as its
// display matrix asks (a phone writes one for every film shot upright). Shown pixel
// (X, Y) is stored pixel (U0 + X * UX + Y * UY, V0 + X * VX + Y * VY), where U0 and
// V0 are 0 for a step of +1 and the last column or row for a step of -1.
struct TOrientation {
  bool Swap = false;  // shown columns are stored rows: the shown size is the stored one turned
  int UX = 1, UY = 0, VX = 0, VY = 1;
};

// The orientation of a display matrix (rows a b u, c d v, x y w in 16.16 and 2.30
// fixed point; a stored point (p, q) is shown at (a p + c q, b p + d q)), as ffmpeg
// applies it when it turns frames upright. A turn that is no quarter turn is not
// applied.
TOrientation OrientationOf(const int32_t* Matrix);

// Converts Src into Out, turned as Turn says, with (and keeping) the cached Scaler.
// False for a frame of no size or too large, or one the scaler cannot convert.
bool ConvertFrame(SwsContext*& Scaler, const AVFrame* Src, const TOrientation& Turn, TMediaFrame& Out);

}  // namespace film
