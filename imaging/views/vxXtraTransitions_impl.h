// What the two halves of the effect table share: the geometry of one frame and the
// entry into the clip-region effects.
#pragma once

#include <cstdint>

#include "graphics.h"

struct TVXTransitionGeom {
  int32_t G = 1, PH = 0, PW = 0, H = 0, W = 0;
  int32_t P = 0;  // progress in percent, 0..100
};

// Builds the clip region of a region effect (77..145, 154..163), draws Target through
// it and removes the clip again.
void VXDrawRegionEffect(int32_t Type, TCanvas* Canvas, TBitmap* Target, const TVXTransitionGeom& G);
