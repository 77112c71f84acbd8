// The four picture frames of the preset images, drawn here in code: a gold frame with
// a rounded outline and a soft shadow (with alpha), a film strip, a wooden frame and
// a blue chequered frame. Each picture's opening is its inner rectangle, where a
// picture goes: transparent in the first, one flat colour in the others.
#pragma once

#include <cstdint>
#include <vector>

#include "rtltypes.h"

struct TPresetFrameArt {
  enum TKind : uint8_t { pkRGBA, pkRGB, pkPalette };
  int32_t Width = 0, Height = 0;
  TKind Kind = pkRGB;
  TRect Inner;                   // the opening (right and bottom excluded)
  std::vector<uint32_t> Pixels;  // 0xAARRGGBB, rows top to bottom; pkPalette art uses at most 256 colours
};

// The four frames in their fixed order.
std::vector<TPresetFrameArt> PresetFrameArt();
