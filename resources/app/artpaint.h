// A small painter for the program's own pictures: shapes given by an inside test
// are sampled 4 x 4 per pixel, so edges come out smooth; text is drawn by the
// platform's font machinery. Pictures that carry a transparent key colour keep
// hard edges over the key, so no half-mixed key colour fringes the glyphs.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "graphics.h"

class TArtImage {
 public:
  TArtImage(int32_t W, int32_t H, COLORREF Fill);
  int32_t Width() const { return FW; }
  int32_t Height() const { return FH; }
  COLORREF Get(int32_t X, int32_t Y) const { return FPixels[size_t(Y) * size_t(FW) + size_t(X)]; }
  void Set(int32_t X, int32_t Y, COLORREF C) { FPixels[size_t(Y) * size_t(FW) + size_t(X)] = C; }
  // Pixels equal to Key count as transparent: shapes never mix their colour with it.
  void SetKey(COLORREF Key) { FKey = Key; FHasKey = true; }

  // Mixes C into the pixel by Alpha (0..1).
  void Blend(int32_t X, int32_t Y, COLORREF C, double Alpha);
  // Paints the shape Inside(x, y) (pixel centres at +0.5) inside the box, coloured by
  // Colour(x, y), with the opacity Alpha.
  void Shape(double X0, double Y0, double X1, double Y1, const std::function<bool(double, double)>& Inside,
             const std::function<COLORREF(double, double)>& Colour, double Alpha = 1.0);
  void RoundRect(double X0, double Y0, double X1, double Y1, double R, COLORREF C, double Alpha = 1.0);
  // A rounded rectangle shaded from Top to Bottom.
  void RoundRectV(double X0, double Y0, double X1, double Y1, double R, COLORREF Top, COLORREF Bottom,
                  double Alpha = 1.0);
  void Ellipse(double CX, double CY, double RX, double RY, COLORREF C, double Alpha = 1.0);
  void Ring(double CX, double CY, double R, double Width, COLORREF C);
  void Line(double X0, double Y0, double X1, double Y1, double Width, COLORREF C, double Alpha = 1.0);
  void Polygon(const std::vector<std::pair<double, double>>& Points, COLORREF C, double Alpha = 1.0);
  // The whole picture shaded from Start to Stop, vertically or horizontally.
  void Gradient(COLORREF Start, COLORREF Stop, bool Vertical);
  // Text in Face (pixel height Height, bold when asked) with its top-left at (X, Y).
  // With Mirror the text is drawn upside down below Y (its reflection), fading from
  // Alpha to nothing over its height.
  void Text(int32_t X, int32_t Y, const String& Text, const String& Face, int32_t Height, bool Bold, COLORREF C,
            double Alpha = 1.0, bool Mirror = false);
  // Width in pixels of Text as Text() would draw it.
  static int32_t TextWidth(const String& Text, const String& Face, int32_t Height, bool Bold);
  // A copy turned grey and pale, as a disabled command looks (the key stays).
  TArtImage Disabled() const;

  // The picture as the bytes of a 24-bit BMP file.
  std::vector<uint8_t> Bmp24() const;

 private:
  int32_t FW, FH;
  std::vector<COLORREF> FPixels;
  COLORREF FKey = 0;
  bool FHasKey = false;
};

// Mixes A and B: T = 0 gives A, 1 gives B.
COLORREF ArtMix(COLORREF A, COLORREF B, double T);
