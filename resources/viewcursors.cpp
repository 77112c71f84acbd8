// The image views' cursors (crosshairs, zoom lenses, sizing and moving arrows,
// rotation arcs, hand, pen and eraser), sketched with a few strokes on a 32 x 32
// grid: a stroke is white and gets a black outline, so that every cursor shows on
// light and dark pictures alike.
#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>

#include "tarnwickres.h"

namespace {

constexpr int32_t kGrid = 32;

// A cursor being drawn: white strokes, then a black rim around them.
class TSketch {
 public:
  TSketch() : FArt(kGrid, std::string(kGrid, ' ')) {}

  void Dot(int32_t X, int32_t Y) {
    if (X >= 0 && Y >= 0 && X < kGrid && Y < kGrid) FArt[size_t(Y)][size_t(X)] = 'w';
  }
  void Line(int32_t X0, int32_t Y0, int32_t X1, int32_t Y1) {
    const int32_t n = std::max(std::abs(X1 - X0), std::abs(Y1 - Y0));
    for (int32_t i = 0; i <= n; ++i) {
      const double t = n == 0 ? 0.0 : double(i) / n;
      Dot(int32_t(std::lround(X0 + (X1 - X0) * t)), int32_t(std::lround(Y0 + (Y1 - Y0) * t)));
    }
  }
  // An arrow head at (X, Y) pointing along (DX, DY), a unit step of one of the
  // eight directions.
  void Head(int32_t X, int32_t Y, int32_t DX, int32_t DY) {
    // The two barbs run back from the tip at 45 degrees to either side.
    const int32_t bx1 = -DX - DY, by1 = -DY + DX, bx2 = -DX + DY, by2 = -DY - DX;
    const int32_t len = (DX != 0 && DY != 0) ? 3 : 4;
    auto unit = [](int32_t v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); };
    Line(X, Y, X + unit(bx1) * len, Y + unit(by1) * len);
    Line(X, Y, X + unit(bx2) * len, Y + unit(by2) * len);
  }
  // A double-headed arrow from (X0, Y0) to (X1, Y1) (horizontal, vertical or diagonal).
  void Arrow2(int32_t X0, int32_t Y0, int32_t X1, int32_t Y1) {
    Line(X0, Y0, X1, Y1);
    auto unit = [](int32_t v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); };
    Head(X1, Y1, unit(X1 - X0), unit(Y1 - Y0));
    Head(X0, Y0, unit(X0 - X1), unit(Y0 - Y1));
  }
  void Circle(int32_t CX, int32_t CY, int32_t R, double From = 0.0, double To = 360.0) {
    for (double a = From; a <= To; a += 2.0) {
      const double r = a * M_PI / 180.0;
      Dot(int32_t(std::lround(CX + R * std::cos(r))), int32_t(std::lround(CY - R * std::sin(r))));
    }
  }
  void Plus(int32_t X, int32_t Y, int32_t R) {
    Line(X - R, Y, X + R, Y);
    Line(X, Y - R, X, Y + R);
  }
  void Minus(int32_t X, int32_t Y, int32_t R) { Line(X - R, Y, X + R, Y); }

  TResArt Art() const {
    TResArt out = FArt;
    for (int32_t y = 0; y < kGrid; ++y)
      for (int32_t x = 0; x < kGrid; ++x) {
        if (FArt[size_t(y)][size_t(x)] != ' ') continue;
        bool rim = false;
        for (int32_t dy = -1; dy <= 1 && !rim; ++dy)
          for (int32_t dx = -1; dx <= 1 && !rim; ++dx) {
            const int32_t nx = x + dx, ny = y + dy;
            rim = nx >= 0 && ny >= 0 && nx < kGrid && ny < kGrid && FArt[size_t(ny)][size_t(nx)] == 'w';
          }
        if (rim) out[size_t(y)][size_t(x)] = 'k';
      }
    return out;
  }

 private:
  TResArt FArt;
};

struct TCursorArt {
  TResArt Art;
  TPoint Hot;
};

// Crosshair centred on (15, 15) with arms of length Arm and an open centre of Gap.
TSketch Crosshair(int32_t Arm, int32_t Gap) {
  TSketch s;
  s.Line(15 - Arm, 15, 15 - Gap, 15);
  s.Line(15 + Gap, 15, 15 + Arm, 15);
  s.Line(15, 15 - Arm, 15, 15 - Gap);
  s.Line(15, 15 + Gap, 15, 15 + Arm);
  return s;
}

TCursorArt Centred(const TSketch& S) { return {S.Art(), {15, 15}}; }

TCursorArt Zoom(bool In) {
  TSketch s;
  s.Circle(11, 11, 8);
  s.Line(17, 17, 27, 27);
  s.Line(18, 17, 28, 27);
  if (In) s.Plus(11, 11, 4);
  else s.Minus(11, 11, 4);
  return {s.Art(), {11, 11}};
}

TCursorArt WithBadge(int32_t Arm, int32_t Gap, bool Plus) {
  TSketch s = Crosshair(Arm, Gap);
  if (Plus) s.Plus(25, 25, 3);
  else s.Minus(25, 25, 3);
  return Centred(s);
}

TCursorArt Rotation(int32_t Quadrant) {
  // An arc bent around the corner that faces the rotation centre, arrows at both ends.
  TSketch s;
  static const double kFrom[4] = {180.0, 0.0, 270.0, 90.0};
  const double from = kFrom[Quadrant];
  s.Circle(15, 15, 9, from, from + 90.0);
  auto endPoint = [](double a) {
    const double r = a * M_PI / 180.0;
    return TPoint{int32_t(std::lround(15 + 9 * std::cos(r))), int32_t(std::lround(15 - 9 * std::sin(r)))};
  };
  auto tangent = [](double a) {
    const double r = a * M_PI / 180.0;
    return TPoint{int32_t(std::lround(-std::sin(r))), int32_t(std::lround(-std::cos(r)))};
  };
  const TPoint a = endPoint(from), b = endPoint(from + 90.0), ta = tangent(from), tb = tangent(from + 90.0);
  s.Head(a.X, a.Y, -ta.X, -ta.Y);
  s.Head(b.X, b.Y, tb.X, tb.Y);
  return Centred(s);
}

std::map<std::string, TCursorArt> ViewCursorArt() {
  std::map<std::string, TCursorArt> m;
  m["ZOOMMENO"] = Zoom(false);
  m["ZOOMPIU"] = Zoom(true);
  m["CROCE"] = Centred(Crosshair(10, 0));
  m["CROCE1"] = Centred(Crosshair(7, 0));
  m["CROCE3"] = Centred(Crosshair(10, 2));
  m["CROCE3+"] = WithBadge(10, 2, true);
  m["CROCE3-"] = WithBadge(10, 2, false);
  m["CROCE2"] = Centred(Crosshair(6, 2));
  m["CROCE2+"] = WithBadge(6, 2, true);
  m["CROCE2-"] = WithBadge(6, 2, false);
  {
    TSketch s;
    s.Arrow2(6, 6, 24, 24);
    m["MOVE2"] = Centred(s);
  }
  {
    TSketch s;
    s.Arrow2(24, 6, 6, 24);
    m["MOVE1"] = Centred(s);
  }
  {
    TSketch s;
    s.Arrow2(15, 3, 15, 27);
    m["MOVEY"] = Centred(s);
  }
  {
    TSketch s;
    s.Arrow2(3, 15, 27, 15);
    m["MOVEX"] = Centred(s);
  }
  {
    TSketch s;
    s.Arrow2(3, 15, 27, 15);
    s.Arrow2(15, 3, 15, 27);
    m["MOVE"] = Centred(s);
  }
  {
    TSketch s;  // an eraser block, its working edge at the bottom left
    for (int32_t i = 0; i < 8; ++i) s.Line(2 + i, 24 - i, 16 + i, 10 - i);
    m["GOMMA"] = {s.Art(), {3, 24}};
  }
  {
    TSketch s;  // a pen, its nib at the bottom left
    s.Line(2, 29, 24, 7);
    s.Line(3, 29, 25, 7);
    s.Line(4, 28, 26, 6);
    s.Line(24, 3, 28, 7);
    m["PENNA"] = {s.Art(), {2, 29}};
  }
  {
    TSketch s;  // an open hand
    for (int32_t f = 0; f < 4; ++f) s.Line(9 + 4 * f, 4 + (f == 0 || f == 3 ? 3 : 0), 9 + 4 * f, 16);
    for (int32_t y = 14; y < 26; ++y) s.Line(8, y, 22, y);
    s.Line(4, 15, 8, 20);
    m["MANO"] = {s.Art(), {15, 15}};
  }
  // The numbered cursors are plain crosshairs with a centre dot.
  for (int32_t n = 1795; n <= 1808; ++n) {
    TSketch s = Crosshair(8, 2);
    s.Dot(15, 15);
    m[std::to_string(n)] = Centred(s);
  }
  m["ROT1"] = Rotation(0);
  m["ROT2"] = Rotation(1);
  m["ROT3"] = Rotation(2);
  m["ROT4"] = Rotation(3);
  return m;
}

}  // namespace

void RegisterViewCursors() {
  for (const auto& [name, c] : ViewCursorArt()) RegisterResource(name, ResCursor(c.Art, c.Hot.X, c.Hot.Y));
}
