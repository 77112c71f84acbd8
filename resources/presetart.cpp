// The preset frames' artwork. Colours are computed from the distance of a pixel to the
// frame's outer and inner edges, so that each frame is bevelled; the palette frames
// keep to a few dozen shades.
#include "presetart.h"

#include <algorithm>
#include <cmath>

namespace {

uint32_t Argb(int A, int R, int G, int B) {
  const auto c = [](int v) { return static_cast<uint32_t>(std::clamp(v, 0, 255)); };
  return c(A) << 24 | c(R) << 16 | c(G) << 8 | c(B);
}

bool Inside(const TRect& R, int32_t X, int32_t Y) { return X >= R.Left && X < R.Right && Y >= R.Top && Y < R.Bottom; }

// Distance in pixels from (X, Y) to the nearest edge of R (0 on the border row).
int32_t EdgeDistance(const TRect& R, int32_t X, int32_t Y) {
  return std::min({X - R.Left, R.Right - 1 - X, Y - R.Top, R.Bottom - 1 - Y});
}

// Inside a rounded rectangle of corner radius Rad.
bool InsideRounded(const TRect& R, int32_t X, int32_t Y, int32_t Rad) {
  if (!Inside(R, X, Y)) return false;
  const int32_t cx = std::clamp(X, R.Left + Rad, R.Right - 1 - Rad);
  const int32_t cy = std::clamp(Y, R.Top + Rad, R.Bottom - 1 - Rad);
  const int32_t dx = X - cx, dy = Y - cy;
  return dx * dx + dy * dy <= Rad * Rad;
}

TPresetFrameArt Blank(int32_t W, int32_t H, TPresetFrameArt::TKind Kind, TRect Inner) {
  TPresetFrameArt a;
  a.Width = W;
  a.Height = H;
  a.Kind = Kind;
  a.Inner = Inner;
  a.Pixels.assign(static_cast<std::size_t>(W) * H, 0);
  return a;
}

uint32_t& At(TPresetFrameArt& A, int32_t X, int32_t Y) { return A.Pixels[static_cast<std::size_t>(Y) * A.Width + X]; }

// Gold, rounded, with a shadow to the lower right and a transparent opening.
TPresetFrameArt GoldFrame() {
  TPresetFrameArt a = Blank(162, 159, TPresetFrameArt::pkRGBA, TRect{18, 29, 140, 119});
  const TRect body{0, 0, 157, 154}, shadow{5, 5, 162, 159};
  for (int32_t y = 0; y < a.Height; ++y) {
    for (int32_t x = 0; x < a.Width; ++x) {
      uint32_t& p = At(a, x, y);
      if (Inside(a.Inner, x, y)) continue;  // the opening stays transparent
      if (InsideRounded(body, x, y, 16)) {
        const int32_t outer = EdgeDistance(body, x, y), inner = EdgeDistance(TRect{12, 23, 146, 125}, x, y);
        // Lit near the outer edge, shaded toward the opening, a ridge in the middle.
        int shade = 200 - outer * 5;
        if (inner >= -6) shade = 120 + (inner + 6) * 12;
        if (outer >= 7 && outer <= 9) shade = 235;
        const bool bead = (outer == 4) && ((x + y) % 6 < 2);
        if (bead) shade = 250;
        p = Argb(255, shade + 30, shade * 4 / 5, shade / 4);
      } else if (InsideRounded(shadow, x, y, 16)) {
        p = Argb(80, 0, 0, 0);
      }
    }
  }
  return a;
}

// A strip of film: sprocket holes down both sides, a white opening.
TPresetFrameArt FilmStrip() {
  TPresetFrameArt a = Blank(112, 100, TPresetFrameArt::pkRGB, TRect{13, 1, 95, 98});
  for (int32_t y = 0; y < a.Height; ++y) {
    for (int32_t x = 0; x < a.Width; ++x) {
      uint32_t c = Argb(255, 34, 30, 28);
      if (Inside(a.Inner, x, y)) {
        c = Argb(255, 255, 255, 255);
      } else {
        const bool hole = (y % 12 >= 3 && y % 12 < 9) && ((x >= 3 && x < 10) || (x >= 100 && x < 108));
        if (hole) c = Argb(255, 236, 232, 220);
        else if (x == 12 || x == 95) c = Argb(255, 90, 80, 70);  // the edge of the picture area
      }
      At(a, x, y) = c;
    }
  }
  return a;
}

// Wood: brown shades with grain, light outer and dark inner bevels, a cream opening.
TPresetFrameArt WoodFrame() {
  TPresetFrameArt a = Blank(163, 108, TPresetFrameArt::pkPalette, TRect{30, 14, 147, 92});
  const TRect outer{0, 0, 163, 108};
  for (int32_t y = 0; y < a.Height; ++y) {
    for (int32_t x = 0; x < a.Width; ++x) {
      if (Inside(a.Inner, x, y)) {
        At(a, x, y) = Argb(255, 255, 248, 231);
        continue;
      }
      const bool sideBand = x < a.Inner.Left || x >= a.Inner.Right;
      const double along = sideBand ? y : x, across = sideBand ? x : y;
      const int grain = static_cast<int>(std::lround(3 + 3 * std::sin(along * 0.09 + across * 0.8)));  // 0..6
      int r = 150 + grain * 8, g = 92 + grain * 5, b = 48 + grain * 3;
      const int32_t out = EdgeDistance(outer, x, y);
      const bool innerEdge = x == a.Inner.Left - 1 || x == a.Inner.Right || y == a.Inner.Top - 1 || y == a.Inner.Bottom;
      if (out < 2) r += 50, g += 40, b += 30;
      if (innerEdge) r -= 70, g -= 50, b -= 30;
      At(a, x, y) = Argb(255, r, g, b);
    }
  }
  return a;
}

// Blue with a chequered band between two bevels, a white opening.
TPresetFrameArt ChequeredFrame() {
  TPresetFrameArt a = Blank(150, 150, TPresetFrameArt::pkPalette, TRect{17, 17, 131, 131});
  const TRect outer{0, 0, 150, 150};
  for (int32_t y = 0; y < a.Height; ++y) {
    for (int32_t x = 0; x < a.Width; ++x) {
      if (Inside(a.Inner, x, y)) {
        At(a, x, y) = Argb(255, 255, 255, 255);
        continue;
      }
      const int32_t d = EdgeDistance(outer, x, y);
      uint32_t c;
      if (d < 3) c = Argb(255, 120 + d * 30, 170 + d * 20, 255);
      else if (d >= 14) c = Argb(255, 10, 30, 90 + (d - 14) * 20);
      else if (d >= 5 && d < 12) c = ((x / 4 + y / 4) % 2) ? Argb(255, 40, 90, 200) : Argb(255, 230, 200, 60);
      else c = Argb(255, 30, 70, 170);
      At(a, x, y) = c;
    }
  }
  return a;
}

}  // namespace

std::vector<TPresetFrameArt> PresetFrameArt() { return {GoldFrame(), FilmStrip(), WoodFrame(), ChequeredFrame()}; }
