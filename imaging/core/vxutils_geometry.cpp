// Angles of segments and polygon vertices for the vector tools, fitting a picture
// into a page or a box, font style bits, identity comparison, and the read-only
// stream over a caller's memory.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "vxutils.h"

TRect& VXRectIncludePoint(TRect& Rect, int32_t X, int32_t Y) {
  Rect.Left = std::min(Rect.Left, X);
  Rect.Right = std::max(Rect.Right, X);
  Rect.Top = std::min(Rect.Top, Y);
  Rect.Bottom = std::max(Rect.Bottom, Y);
  return Rect;
}

double VXArcTan2(double Y, double X) { return std::atan2(Y, X); }

double VXArcCos(double X) {
  // Both ends are exact; beyond them only rounding can have taken the argument, and
  // sqrt of a negative number would turn a straight angle into NaN.
  if (X >= 1) return 0;
  if (X <= -1) return std::numbers::pi;
  return VXArcTan2(std::sqrt(1 - X * X), X);
}

namespace {

// Rounding may take the cosine of (anti)parallel vectors a hair beyond +-1.
constexpr double kCosineSlack = 1e-9;

double Length(double dx, double dy) { return std::sqrt(dx * dx + dy * dy); }

}  // namespace

double VXAngleBetween(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, int32_t X3, int32_t Y3) {
  const double ax = double(X2) - X1, ay = double(Y2) - Y1;
  const double bx = double(X3) - X2, by = double(Y3) - Y2;
  const double la = Length(ax, ay), lb = Length(bx, by);
  if (la == 0 || lb == 0) return 0;
  const double q = (ax * bx + ay * by) / (la * lb);
  if (!(q >= -1 - kCosineSlack && q <= 1 + kCosineSlack)) return 0;
  return VXArcCos(q);
}

double VXLineAngle(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2) {
  const double dx = double(X2) - X1, dy = double(Y2) - Y1;
  if (dx == 0 && dy != 0) return dy < 0 ? std::numbers::pi / 2 : 3 * std::numbers::pi / 2;
  if (dy == 0) return dx < 0 ? std::numbers::pi : 0;
  // y grows downwards on the screen, so up is the negative y direction.
  double a = VXArcTan2(-dy, dx);
  if (a < 0) a += 2 * std::numbers::pi;
  return a;
}

int32_t VXOrientation(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, int32_t X3, int32_t Y3) {
  const int64_t dx1 = int64_t{X2} - X1, dy1 = int64_t{Y2} - Y1;
  const int64_t dx2 = int64_t{X3} - X1, dy2 = int64_t{Y3} - Y1;
  // Differences of 32-bit coordinates take 33 bits, so their products need 128.
  auto mul = [](int64_t a, int64_t b) { return static_cast<__int128>(a) * b; };
  const __int128 left = mul(dx1, dy2), right = mul(dy1, dx2);
  if (left > right) return 1;
  if (left < right) return -1;
  if (mul(dx1, dx2) < 0 || mul(dy1, dy2) < 0) return -1;
  return mul(dx1, dx1) + mul(dy1, dy1) < mul(dx2, dx2) + mul(dy2, dy2) ? 1 : 0;
}

double VXVertexAngle(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, int32_t X3, int32_t Y3) {
  auto side = [](int32_t ax, int32_t ay, int32_t bx, int32_t by) {
    const double l = Length(double(bx) - ax, double(by) - ay);
    return l == 0 ? 1.0 : l;
  };
  const double a = side(X2, Y2, X3, Y3), c = side(X1, Y1, X2, Y2), b = side(X1, Y1, X3, Y3);
  const double theta = VXArcCos((a * a + c * c - b * b) / (2 * a * c));
  return VXOrientation(X1, Y1, X2, Y2, X3, Y3) == -1 ? 2 * std::numbers::pi - theta : theta;
}

uint8_t VXFontStyleFlags(const LOGFONT* Font) {
  if (!Font) return 0;
  uint8_t flags = 0;
  if (Font->lfWeight >= FW_BOLD) flags |= 1;
  if (Font->lfItalic) flags |= 2;
  if (Font->lfUnderline) flags |= 4;
  if (Font->lfStrikeOut) flags |= 8;
  return flags;
}

void VXFitSize(int32_t Width, int32_t Height, int32_t BoxWidth, int32_t BoxHeight, int32_t& NewWidth,
               int32_t& NewHeight) {
  if (Width == 0 || Height == 0) return;
  const double scale = std::min(double(BoxWidth) / Width, double(BoxHeight) / Height);
  NewWidth = Trunc(Width * scale);
  NewHeight = Trunc(Height * scale);
  if (NewWidth == 0) NewWidth = 1;
  if (NewHeight == 0) NewHeight = 1;
}

bool VXSameGuid(const void* A, const void* B) { return std::memcmp(A, B, 16) == 0; }

TVXMemStream::TVXMemStream(const void* Memory, int64_t Size) {
  // The base class keeps a writable pointer for its writable descendants; this
  // stream never writes through it.
  SetPointer(static_cast<uint8_t*>(const_cast<void*>(Memory)), Size);
}

int64_t TVXMemStream::Write(const void*, int64_t) { return 0; }

void TVXMemStream::SetSize(int64_t) {}
