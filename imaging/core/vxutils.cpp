// Shared utility routines of the image library.
#include "vxutils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <vector>
#include <cmath>
#include <numbers>

#include "clipbrd.h"
#include "controls.h"
#include "rtlclock.h"

// ---- system ---------------------------------------------------------------

uint8_t VXWindowsVersionCode(uint32_t PlatformId, uint32_t Major, uint32_t Minor) {
  // Combinations not listed here give 0, so callers must accept 0 as "unknown".
  if (PlatformId == 1 && Major == 4) {
    if (Minor == 0) return 1;
    if (Minor == 10) return 2;
    if (Minor == 90) return 3;
  } else if (PlatformId == 2) {
    if (Major == 4 && Minor == 0) return 4;
    if (Major == 5 && Minor == 0) return 5;
    if (Major == 5 && Minor == 1) return 6;
    if (Major == 5 && Minor == 2) return 7;
    if (Major == 6 && Minor == 0) return 8;
  }
  return 0;
}

// A fixed answer, whatever the system: the arguments select code 6.
uint8_t VXWindowsVersion() { return VXWindowsVersionCode(2, 5, 1); }

bool VXIsRemoteSession() { return false; }

bool VXHasMMX() {
#if defined(__x86_64__) || defined(__i386__)
  return __builtin_cpu_supports("mmx");
#else
  return false;
#endif
}

int32_t VXURLKind(std::string_view Text) {
  String s = LowerCase(Text.substr(0, 8));
  if (s.rfind("http://", 0) == 0) return 1;
  if (s.rfind("https://", 0) == 0) return 2;
  if (s.rfind("ftp://", 0) == 0) return 3;
  return 0;
}

// ---- number text ----------------------------------------------------------

double VXStrToFloatDef(const String& Text, double Default) {
  double v;
  // The text is first read as it stands. Only if that fails is the first comma turned into a dot
  // or, when there is no comma, the first dot into a comma. So "1,5" and "1.5" are both accepted
  // whichever separator the framework expects.
  if (TryStrToFloat(Text, v)) return v;
  String t = Text;
  size_t comma = t.find(',');
  if (comma != String::npos) {
    t[comma] = '.';
  } else {
    size_t dot = t.find('.');
    if (dot == String::npos) return Default;
    t[dot] = ',';
  }
  return TryStrToFloat(t, v) ? v : Default;
}

String VXFloatToStrDot(double Value) {
  String s = FloatToStr(Value);
  std::replace(s.begin(), s.end(), ',', '.');
  return s;
}

// ---- Base64 ---------------------------------------------------------------

static constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Packs up to three bytes into 24 bits and takes them out in sixes. Count must be 1..3, and only
// that many source bytes are read. The single byte 4D hex gives "TQ==": 19 and 16 are the indexes
// of T and Q, and the two missing bytes become padding.
void VXBase64EncodeGroup(const uint8_t* Source, char* Dest, int32_t Count) {
  uint32_t v = uint32_t{Source[0]} << 16;
  if (Count > 1) v |= uint32_t{Source[1]} << 8;
  if (Count > 2) v |= Source[2];
  Dest[0] = kBase64[(v >> 18) & 63];
  Dest[1] = kBase64[(v >> 12) & 63];
  Dest[2] = Count > 1 ? kBase64[(v >> 6) & 63] : '=';
  Dest[3] = Count > 2 ? kBase64[v & 63] : '=';
}

void VXBase64EncodeStream(TStream* Stream, TStream* Text, int32_t LineLength) {
  // Kept as a fraction so that the line length rounds up to whole groups: 76 gives 19 groups, 10
  // gives 2.5 and so breaks after 3 groups, or 12 characters. Zero or less breaks after every
  // group.
  const double groupsPerLine = LineLength / 4.0;
  std::vector<uint8_t> in(3 * 4096);
  String out;
  int32_t onLine = 0;
  size_t pending = 0;  // bytes of an incomplete group carried to the next read
  for (;;) {
    // New bytes go behind the carried ones. At most two are carried, so there is always room to
    // read.
    int64_t got = Stream->Read(in.data() + pending, static_cast<int64_t>(in.size() - pending));
    size_t have = pending + static_cast<size_t>(std::max<int64_t>(got, 0));
    bool end = got <= 0;
    // An incomplete group may be encoded only at the end, since padding in the middle would break
    // the text. If a read leaves 100 bytes, 99 are encoded now and one waits.
    size_t whole = end ? have : have - have % 3;
    for (size_t i = 0; i < whole; i += 3) {
      uint8_t g[3] = {in[i], 0, 0};
      int32_t n = static_cast<int32_t>(std::min<size_t>(3, whole - i));
      for (int32_t k = 1; k < n; ++k) g[k] = in[i + static_cast<size_t>(k)];
      char d[4];
      VXBase64EncodeGroup(g, d, n);
      out.append(d, 4);
      // onLine lives across reads, so the line breaks do not depend on how the source splits its
      // data.
      if (++onLine >= groupsPerLine) {
        out += '\n';
        onLine = 0;
      }
    }
    pending = have - whole;
    std::copy(in.begin() + static_cast<ptrdiff_t>(whole), in.begin() + static_cast<ptrdiff_t>(have), in.begin());
    // Closes a last line that is not full; a full one already got its break in the loop.
    if (onLine > 0 && end) out += '\n';
    Text->WriteBuffer(out.data(), static_cast<int64_t>(out.size()));
    out.clear();
    if (end) break;
  }
}

// ---- curves and sorting ---------------------------------------------------

void VXBezierPoints(TPoint P0, TPoint P1, TPoint P2, TPoint P3, std::span<TPoint> Points, int32_t Count) {
  // P0 itself is not written: the points stand at t = 1/Count up to 1, where the last equals P3. A
  // span shorter than Count loses the end of the curve but keeps the spacing. Count of zero or
  // less writes nothing and never divides.
  int32_t n = std::min<int32_t>(Count, static_cast<int32_t>(Points.size()));
  for (int32_t k = 1; k <= n; ++k) {
    double t = static_cast<double>(k) / Count;
    double t2 = t * t, t3 = t2 * t;
    // The cubic Bernstein weights; at t = 0.5 they are 0.125, 0.375, 0.375 and 0.125.
    double a = 1 - 3 * t + 3 * t2 - t3, b = 3 * t - 6 * t2 + 3 * t3, c = 3 * t2 - 3 * t3;
    Points[static_cast<size_t>(k - 1)] = TPoint{Round(P0.X * a + P1.X * b + P2.X * c + P3.X * t3),
                                                Round(P0.Y * a + P1.Y * b + P2.Y * c + P3.Y * t3)};
  }
}

uint16_t VXSwapWordIf(uint32_t Value, bool BigEndian) {
  // Only the low 16 bits matter: 0x1234 becomes 0x3412 when swapped, and the upper half is
  // dropped.
  uint16_t w = static_cast<uint16_t>(Value);
  return BigEndian ? static_cast<uint16_t>((w << 8) | (w >> 8)) : w;
}

uint32_t VXSwapDWordIf(uint32_t Value, bool BigEndian) { return BigEndian ? VXSwapDWord(Value) : Value; }

// Sorts by index alone, the data being reached only through the two callbacks. Compare must return
// 0 for equal items, including an item compared with itself, because the scans rely on stopping at
// the pivot. Equal items may change order.
static void QuickSortRange(int32_t Lo, int32_t Hi, const TVXQuickSortCompare& Compare, const TVXQuickSortExchange& Exchange) {
  while (Lo < Hi) {
    int32_t I = Lo, J = Hi, P = static_cast<int32_t>(static_cast<uint32_t>(Lo + Hi) >> 1);
    do {
      while (Compare(I, P) < 0) ++I;
      while (Compare(J, P) > 0) --J;
      if (I <= J) {
        // The pivot is followed by index, so it moves with the exchange.
        if (P == I) P = J;
        else if (P == J) P = I;
        Exchange(I, J);
        ++I;
        --J;
      }
    } while (I <= J);
    // The left part is sorted by recursion, the right part by the next turn of the outer loop.
    if (Lo < J) QuickSortRange(Lo, J, Compare, Exchange);
    Lo = I;
  }
}

void VXQuickSort(int32_t Count, const TVXQuickSortCompare& Compare, const TVXQuickSortExchange& Exchange) {
  if (Count < 1) return;
  QuickSortRange(0, Count - 1, Compare, Exchange);
}

// ---- bits and integers ----------------------------------------------------

int32_t VXMaskBitCount(uint32_t Mask) {
  // Finds the lowest set bit, then counts the unbroken run above it: 0x07E0 gives 6 and 0xF00F
  // gives 4, as the upper group is ignored.
  int32_t bit = 0;
  while (bit <= 30 && !(Mask & (1u << bit))) ++bit;
  if (bit > 30) return 0;
  int32_t n = 0;
  // The test on bit comes first because a shift by 32 would be undefined.
  while (bit <= 31 && (Mask & (1u << bit))) {
    ++n;
    ++bit;
  }
  return n;
}

int32_t VXPixelFormatBits(TPixelFormat PixelFormat) {
  switch (PixelFormat) {
    case TPixelFormat::pf1bit: return 1;
    case TPixelFormat::pf4bit: return 4;
    case TPixelFormat::pf8bit: return 8;
    case TPixelFormat::pf15bit: return 15;
    case TPixelFormat::pf16bit: return 16;
    case TPixelFormat::pf24bit: return 24;
    case TPixelFormat::pf32bit: return 32;
    default: return 0;
  }
}

int64_t VXPixelFormatRowLength(int64_t Width, TPixelFormat PixelFormat) {
  return VXRowLength(Width, VXPixelFormatBits(PixelFormat), 32);
}

int32_t VXMaskEndBit(uint32_t Value) {
  // Also protects the next step, as __builtin_clz is undefined for 0.
  if (Value == 0) return -1;
  int32_t high = 31 - __builtin_clz(Value);
  // Rounds the base-2 logarithm up: 8 gives 3, 9 gives 4, and 0xFFFFFFFF gives 32.
  return (Value & (Value - 1)) == 0 ? high : high + 1;
}

// The mirror image of each byte value, built at compile time: 0x01 maps to 0x80 and 0x06 to 0x60.
static constexpr auto kReversed = [] {
  std::array<uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) {
    int r = 0;
    for (int b = 0; b < 8; ++b)
      if (i & (1 << b)) r |= 0x80 >> b;
    t[static_cast<size_t>(i)] = static_cast<uint8_t>(r);
  }
  return t;
}();

void VXReverseBits(uint8_t& b) { b = kReversed[b]; }

void VXReverseBits32(uint32_t& v) {
  // Each byte is mirrored and the bytes change places, which reverses all 32 bits: 0x00000001
  // becomes 0x80000000.
  v = uint32_t{kReversed[v & 0xFF]} << 24 | uint32_t{kReversed[(v >> 8) & 0xFF]} << 16 |
      uint32_t{kReversed[(v >> 16) & 0xFF]} << 8 | kReversed[v >> 24];
}

uint32_t VXColorCount(int32_t BitsPerSample, int32_t Samples) {
  // The mask keeps the shift within its defined range, so 32 bits count like 0 and give 1.
  uint32_t per = 1u << (static_cast<uint32_t>(BitsPerSample) & 31);
  uint32_t r = 1;
  // The product wraps at 32 bits: 3 samples of 8 bits give 16777216, but 4 of them give 0.
  for (int32_t i = 0; i < Samples; ++i) r *= per;
  return r;
}

long double VXIntPower(long double Base, int32_t N) {
  // Widened before the sign is changed, because the lowest 32-bit value has no positive
  // counterpart in 32 bits.
  uint64_t n = N < 0 ? static_cast<uint64_t>(-static_cast<int64_t>(N)) : static_cast<uint64_t>(N);
  long double r = 1, b = Base;
  // Squares b once per bit of n and multiplies it in where the bit is set. For n = 13, binary
  // 1101, r collects the powers 1, 4 and 8 of Base. N = 0 skips the loop and returns 1.
  while (n) {
    if (n & 1) r *= b;
    b *= b;
    n >>= 1;
  }
  return N < 0 ? 1 / r : r;
}

long double VXPower(long double Base, long double Exponent) {
  // Tested first, so 0 to the power 0 is 1.
  if (Exponent == 0) return 1;
  if (Base == 0 && Exponent > 0) return 0;
  // Whole exponents go through repeated multiplication, which also works for a negative Base: -2
  // to the power 3 is -8. The range test comes first in order to keep the cast to 32 bits valid.
  if (std::fabs(Exponent) <= 2147483647.0L && std::trunc(Exponent) == Exponent)
    return VXIntPower(Base, static_cast<int32_t>(Exponent));
  // The logarithm below has no real value for a negative Base.
  if (Base < 0) throw EInvalidOp("Invalid floating point operation");
  return std::exp(Exponent * std::log(Base));
}

double VXFastPower(double Base, double Exponent) {
  if (std::fabs(Exponent) < 2147483647.0 && std::trunc(Exponent) == Exponent) {
    // Zero with a negative whole exponent gives 0 here, where VXPower would divide by zero and
    // return infinity.
    if (Base == 0) return Exponent == 0 ? 1 : 0;
    int32_t n = static_cast<int32_t>(Exponent);
    // The common small exponents are answered without the loop of VXIntPower.
    switch (n) {
      case 0: return 1;
      case 1: return Base;
      case 2: return Base * Base;
      case -1: return 1 / Base;
      case -2: return 1 / (Base * Base);
      default: return static_cast<double>(VXIntPower(Base, n));
    }
  }
  if (std::fabs(Exponent) >= 2147483647.0 && Base == 0) return 0;
  // A negative Base that gets here yields NaN; unlike VXPower, this routine does not raise.
  return std::exp2(Exponent * std::log2(Base));
}

// ---- plane geometry -------------------------------------------------------

void VXSnapLine45(int32_t X0, int32_t Y0, int32_t& X1, int32_t& Y1) {
  int64_t dx = std::llabs(int64_t{X0} - X1), dy = std::llabs(int64_t{Y0} - Y1);
  // A side longer than the other by more than 30 snaps the line to vertical or horizontal. From
  // the start point, an offset of 100 by 60 becomes horizontal, while 100 by 80 goes on to the 45
  // degree case.
  if (dy > dx + 30) {
    X1 = X0;
  } else if (dy < dx - 30) {
    Y1 = Y0;
  } else {
    // Moving one end coordinate by d makes both sides equal. When the end lies left of and above
    // the start, the longer side is shortened; in the other diagonal directions the shorter one is
    // lengthened, so 100 by 80 becomes 100 by 100.
    int32_t d = static_cast<int32_t>(std::llabs(dx - dy));
    int64_t sx = int64_t{X0} - X1, sy = int64_t{Y0} - Y1;
    if (sx < 0 && sy < 0) {
      if (dx >= dy) Y1 += d; else X1 += d;
    } else if (sx > 0 && sy > 0) {
      if (dx >= dy) X1 += d; else Y1 += d;
    } else if (sx > 0) {
      if (dx >= dy) Y1 += d; else X1 -= d;
    } else if (sy > 0) {
      if (dx >= dy) Y1 -= d; else X1 += d;
    }
  }
}

bool VXBoxesOverlap(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t Left, int32_t Top, int32_t Right, int32_t Bottom) {
  // The first box may have its corners in any order; the second must have Left <= Right and Top <=
  // Bottom. Boxes that only touch count as overlapping.
  return std::max(x1, x2) >= Left && std::min(x1, x2) <= Right && std::max(y1, y2) >= Top && std::min(y1, y2) <= Bottom;
}

int32_t VXRectRelation(int32_t L1, int32_t T1, int32_t R1, int32_t B1, int32_t L2, int32_t T2, int32_t R2, int32_t B2) {
  auto in = [](int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; };
  // Tests which edges of the second rectangle fall within the ranges of the first, bounds
  // included. The result is 2 when all four do, and 1 when an edge of the first is crossed. The
  // order of the rectangles matters: a second one strictly inside the first gives 2, but swapped
  // they give 0.
  bool hL = in(L2, L1, R1), hR = in(R2, L1, R1), vT = in(T2, T1, B1), vB = in(B2, T1, B1);
  if ((hL != hR && (vT || vB)) || ((hL || hR) && vT != vB)) return 1;
  if (hL && hR && vT && vB) return 2;
  return 0;
}

bool VXPointInRect(int32_t X, int32_t Y, int32_t Left, int32_t Top, int32_t Right, int32_t Bottom) {
  // All four edges belong to the rectangle, unlike the half-open rectangles of VXDrawSoftShadow.
  return Left <= X && X <= Right && Top <= Y && Y <= Bottom;
}

bool VXPointInBox(int32_t X, int32_t Y, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  return VXPointInRect(X, Y, std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2));
}

double VXDistance(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  // The subtraction is done in double because the difference of two 32-bit numbers may not fit in
  // 32 bits.
  double dx = double(x2) - x1, dy = double(y2) - y1;
  return std::sqrt(dx * dx + dy * dy);
}

double VXDistanceToLine(int32_t X, int32_t Y, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  // The cross product, which is twice the area of the triangle, divided by the base length gives
  // the height. This measures to the endless line. Equal end points make it 0 / 0, so
  // VXDistanceToSegment handles that case before calling.
  double num = (double(y2) - y1) * X - (double(x2) - x1) * Y + double(x2) * y1 - double(y2) * x1;
  return std::fabs(num) / VXDistance(x1, y1, x2, y2);
}

double VXDistanceToSegment(int32_t X, int32_t Y, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  constexpr double kFar = 1000000;
  if (x1 == x2 && y1 == y2) return VXDistance(X, Y, x1, y1);
  // 64-bit products: the 32-bit ones overflowed for long segments.
  int64_t ax = int64_t{x2} - x1, ay = int64_t{y2} - y1;
  int64_t len2 = ax * ax + ay * ay;
  int64_t dot = (int64_t{X} - x1) * ax + (int64_t{Y} - y1) * ay;
  // The place of the perpendicular foot along the segment: 0 is the first end, 1 the second. From
  // (0,0) to (10,0), point (4,3) has t = 0.4 and distance 3, while (15,0) has t = 1.5 and is
  // measured to the second end, giving 5.
  double t = static_cast<double>(dot) / static_cast<double>(len2);
  auto endDistance = [&](int32_t ex, int32_t ey) {
    // Beyond 45000 in either direction the result is the constant kFar and not a real distance, so
    // results serve for comparing with a small tolerance.
    if (std::llabs(int64_t{X} - ex) <= 45000 && std::llabs(int64_t{Y} - ey) <= 45000) return VXDistance(X, Y, ex, ey);
    return kFar;
  };
  if (t > 1) return endDistance(x2, y2);
  if (t < 0) return endDistance(x1, y1);
  double d = VXDistanceToLine(X, Y, x1, y1, x2, y2);
  return std::isfinite(d) ? d : kFar;
}

double VXDistanceToPolyline(int32_t X, int32_t Y, const TPoint* Points, int32_t Count, double OriginX, double OriginY,
                            double OffsetX, double OffsetY, double ZoomX, double ZoomY) {
  // Also the upper limit of the result, and the answer for a single point, which has no segment.
  // The line is not closed from the last point back to the first.
  double best = 1000000;
  if (Count <= 0 || !Points) return best;
  auto map = [&](const TPoint& p) {
    // Points are rounded to whole view pixels, so the distance is in view pixels, whatever the
    // zoom.
    return TPoint{Round((p.X - OriginX) * ZoomX + OffsetX), Round((p.Y - OriginY) * ZoomY + OffsetY)};
  };
  TPoint prev = map(Points[0]);
  for (int32_t i = 1; i < Count; ++i) {
    TPoint cur = map(Points[i]);
    best = std::min(best, VXDistanceToSegment(X, Y, prev.X, prev.Y, cur.X, cur.Y));
    prev = cur;
  }
  return best;
}

void VXRotatePoints(std::span<TPoint> Points, int32_t CX, int32_t CY, double Angle) {
  // The sign is turned because y grows downwards: a positive Angle rotates anticlockwise on the
  // screen. With 90 degrees around (0,0), the point (10,0) moves to (0,-10).
  double a = -Angle * std::numbers::pi / 180;
  double c = std::cos(a), s = std::sin(a);
  for (TPoint& p : Points) {
    double dx = double(p.X) - CX, dy = double(p.Y) - CY;
    // Truncation pulls the offsets towards the centre, so repeated rotations of the same points
    // add up their losses; rotate from the original points instead.
    p.X = CX + Trunc(c * dx - s * dy);
    p.Y = CY + Trunc(s * dx + c * dy);
  }
}

template <typename GetX, typename GetY>
static bool EvenOdd(double X, double Y, size_t n, GetX gx, GetY gy) {
  bool inside = false;
  // Pairs each corner with the one before it, starting with the last, so the outline is closed
  // implicitly. n must not be 0, since n - 1 would wrap; both callers check that.
  for (size_t i = 0, j = n - 1; i < n; j = i++) {
    double xi = gx(i), yi = gy(i), xj = gx(j), yj = gy(j);
    // Counts the edges to the right of the point. Each edge includes its upper end but not its
    // lower one, so a ray through a shared corner is not counted twice, and horizontal edges never
    // pass, which keeps the divisor from being zero. In a square from 0 to 10, x = 0 is inside and
    // x = 10 is outside.
    if (((Y >= yi && Y < yj) || (Y >= yj && Y < yi)) && X < xi + (xj - xi) * (Y - yi) / (yj - yi)) inside = !inside;
  }
  return inside;
}

bool VXPointInPolygon(int32_t X, int32_t Y, std::span<const TPoint> Points) {
  if (Points.empty()) return false;
  return EvenOdd(X, Y, Points.size(), [&](size_t i) { return double(Points[i].X); }, [&](size_t i) { return double(Points[i].Y); });
}

bool VXPointInScaledPolygon(int32_t X, int32_t Y, const TPoint* Points, int32_t Count, double OriginX, double OriginY,
                            double OffsetX, double OffsetY, double ZoomX, double ZoomY) {
  if (Count <= 0 || !Points) return false;
  // The mapped corners stay fractional here, whereas VXDistanceToPolyline rounds them.
  return EvenOdd(X, Y, static_cast<size_t>(Count), [&](size_t i) { return (Points[i].X - OriginX) * ZoomX + OffsetX; },
                 [&](size_t i) { return (Points[i].Y - OriginY) * ZoomY + OffsetY; });
}

// ---- files ----------------------------------------------------------------

bool VXDirExists(const String& Path) {
  struct stat st;
  return ::stat(Path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

static void ForceLevel(const String& Path) {
  if (Path.empty() || VXDirExists(Path)) return;
  size_t slash = Path.find_last_of('/');
  // Parents are created first. The test for slash > 0 stops the recursion at the root, whose name
  // would be cut to an empty text.
  if (slash != String::npos && slash > 0) ForceLevel(Path.substr(0, slash));
  // A failed mkdir is accepted when the directory exists by now, for instance because another
  // process made it in the meantime.
  if (::mkdir(Path.c_str(), 0777) != 0 && !VXDirExists(Path)) throw Exception("Cannot Create Directory");
}

void VXForceDirectories(const String& Path) {
  if (Path.empty()) throw Exception("Cannot Create Directory");
  String p = Path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  ForceLevel(p);
}

int64_t VXGetFileSize(const String& FileName) {
  int fd = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  // Anything but a regular file gives -1, so 0 always means an existing empty file.
  int64_t r = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : -1;
  ::close(fd);
  return r;
}

// ---- windows --------------------------------------------------------------

HWND VXGetOwnerWindow(TComponent* Component) {
  for (TComponent* c = Component; c; c = c->GetOwner()) {
    // The first windowed control in the owner chain decides. If it has no handle yet, the result
    // is null; the search does not go on, and no handle is created by asking for one.
    if (auto* w = dynamic_cast<TWinControl*>(c)) return w->HandleAllocated() ? w->GetHandle() : nullptr;
  }
  return nullptr;
}

// When set, it replaces the whole placement done by VXCenterWindow.
TVXCenterWindowHook VXCenterWindowHook;

bool VXOpenClipboard() {
  // The clipboard here belongs to the process and is never held by another
  // program, so the first try succeeds.
  Clipboard()->Open();
  return true;
}

bool VXIsPrimaryMouseDown() {
  // GetAsyncKeyState reports the physical buttons, so with swapped buttons the primary one is the
  // right.
  int32_t key = GetSystemMetrics(SM_SWAPBUTTON) != 0 ? VK_RBUTTON : VK_LBUTTON;
  // The top bit of the result marks a key that is down now, which makes the value negative.
  return GetAsyncKeyState(key) < 0;
}

void VXCenterWindow(HWND Window) {
  if (VXCenterWindowHook) {
    VXCenterWindowHook(Window);
    return;
  }
  TRect r;
  if (!GetWindowRect(Window, r)) return;
  int32_t x = (GetSystemMetrics(SM_CXSCREEN) - r.Width()) / 2;
  // A third of the free height goes above the window, so it sits higher than the middle: on 1080
  // rows a window of 480 starts at row 200.
  int32_t y = (GetSystemMetrics(SM_CYSCREEN) - r.Height()) / 3;
  SetWindowPos(Window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

bool VXSetScrollRange(HWND Window, int32_t Bar, int32_t Min, int32_t Max, bool Redraw, bool) {
  return SetScrollRange(Window, Bar, Min, Max, Redraw);
}

int32_t VXSetScrollInfo(HWND Window, int32_t Bar, const TScrollInfo& Info, bool Redraw, bool) {
  return SetScrollInfo(Window, Bar, Info, Redraw);
}

int32_t VXSetScrollPage(HWND Window, int32_t Bar, int32_t Page, bool Redraw, bool Flat) {
  TScrollInfo info;
  // Only the page size is marked as valid, so the range and position of the bar are left as they
  // are.
  info.fMask = SIF_PAGE;
  info.nPage = static_cast<UINT>(Page);
  return VXSetScrollInfo(Window, Bar, info, Redraw, Flat);
}

int32_t VXSetScrollPos(HWND Window, int32_t Bar, int32_t Position, bool Redraw, bool) {
  return SetScrollPos(Window, Bar, Position, Redraw);
}

bool VXEnableScrollBar(HWND Window, int32_t Bar, uint32_t Arrows, bool) { return EnableScrollBar(Window, Bar, Arrows); }

bool VXShowScrollBar(HWND Window, int32_t Bar, bool Show, bool) { return ShowScrollBar(Window, Bar, Show); }
