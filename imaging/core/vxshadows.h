// Painters of the drop shadow around a picture in a view and of the parameters
// dialog's background, on a canvas or on a 24-bit framework bitmap (bytes blue,
// green, red).
#pragma once

#include <cstdint>
#include <vector>

#include "graphics.h"

// A vertical strip over columns Left..Right beside a picture. Kind 1 fills it with
// the canvas brush, 2 darkens what is there (slanting at the lower end), 3 paints
// a grey gradient; other kinds paint nothing. Bitmap, when given, is changed in
// place where the strip lies inside it; elsewhere the canvas is.
void VXDrawVerticalShadow(TCanvas* Canvas, TBitmap* Bitmap, int32_t Left, int32_t Top, int32_t Right,
                          int32_t Bottom, uint8_t Kind);
// The strip below a picture, over rows Top..Bottom.
void VXDrawHorizontalShadow(TCanvas* Canvas, TBitmap* Bitmap, int32_t Left, int32_t Top, int32_t Right,
                            int32_t Bottom, uint8_t Kind);
// Darkens a blurred margin of 5 pixels around [Left, Right) x [Top, Bottom).
void VXDrawSoftShadow(TBitmap* Bitmap, int32_t Left, int32_t Top, int32_t Right, int32_t Bottom);
// N samples of a bell curve: the largest is High, a sample of 0 would be Low.
void VXGaussianCurve(int32_t N, int32_t Low, int32_t High, double Sigma, std::vector<double>& Values);
// Sizes Bitmap to Width x Height at 24 bits and paints grey bands of four rows.
void VXDrawBandedBackground(TBitmap* Bitmap, int32_t Width, int32_t Height);
// Sizes Bitmap to Width x Height at 24 bits and paints a noisy grey hill.
void VXDrawNoiseBackground(TBitmap* Bitmap, int32_t Width, int32_t Height);
