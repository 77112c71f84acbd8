// Basic types and numeric helpers of the Pascal-style runtime: rounding with the
// runtime's rules, shifts with defined behaviour, typed sets, points and rectangles.
#pragma once

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>
#include <type_traits>

using String = std::string;

// Round to nearest, halves to even (the runtime's banker's rounding). Out-of-range
// values saturate instead of invoking undefined behaviour.
inline int64_t Round64(double x) {
  if (std::isnan(x)) return 0;
  double r = std::nearbyint(x);  // default FE_TONEAREST: halves to even
  if (r >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
  if (r <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(r);
}
inline int64_t Trunc64(double x) {
  if (std::isnan(x)) return 0;
  if (x >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
  if (x <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(x);
}
// 32-bit results take the low 32 bits of the 64-bit value, as the runtime did.
inline int32_t Round(double x) { return static_cast<int32_t>(static_cast<uint32_t>(Round64(x))); }
inline int32_t Trunc(double x) { return static_cast<int32_t>(static_cast<uint32_t>(Trunc64(x))); }

// Pascal shifts: `shr` of a signed value is a logical shift of its 32-bit pattern,
// shift counts are masked to 5 bits.
inline int32_t Shr(int32_t v, int n) { return static_cast<int32_t>(static_cast<uint32_t>(v) >> (n & 31)); }
inline uint32_t Shr(uint32_t v, int n) { return v >> (n & 31); }
inline int32_t Shl(int32_t v, int n) { return static_cast<int32_t>(static_cast<uint32_t>(v) << (n & 31)); }
inline uint32_t Shl(uint32_t v, int n) { return v << (n & 31); }
// Arithmetic shift right of a signed value (what `x div 2^n` is not: this rounds down).
inline int32_t Sar(int32_t v, int n) { return v >> (n & 31); }

// Wrapping 32-bit arithmetic, for code that relies on Pascal's unchecked overflow.
inline int32_t WrapAdd(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
inline int32_t WrapSub(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }
inline int32_t WrapMul(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b)); }

template <typename T>
constexpr T EnsureRange(T v, T lo, T hi) { return v < lo ? lo : (v > hi ? hi : v); }

// A set of enumeration values whose underlying values lie in 0..63.
template <typename E>
class TSet {
  static_assert(std::is_enum_v<E>);
  uint64_t bits_ = 0;
  static constexpr uint64_t Bit(E e) { return uint64_t{1} << (static_cast<unsigned>(e) & 63); }

 public:
  constexpr TSet() = default;
  constexpr TSet(std::initializer_list<E> items) { for (E e : items) bits_ |= Bit(e); }
  constexpr bool Contains(E e) const { return (bits_ & Bit(e)) != 0; }
  constexpr TSet& Include(E e) { bits_ |= Bit(e); return *this; }
  constexpr TSet& Exclude(E e) { bits_ &= ~Bit(e); return *this; }
  constexpr bool Empty() const { return bits_ == 0; }
  constexpr uint64_t Bits() const { return bits_; }
  constexpr TSet operator|(TSet o) const { TSet r; r.bits_ = bits_ | o.bits_; return r; }
  constexpr TSet operator&(TSet o) const { TSet r; r.bits_ = bits_ & o.bits_; return r; }
  constexpr TSet operator-(TSet o) const { TSet r; r.bits_ = bits_ & ~o.bits_; return r; }
  constexpr TSet& operator|=(TSet o) { bits_ |= o.bits_; return *this; }
  constexpr TSet& operator&=(TSet o) { bits_ &= o.bits_; return *this; }
  constexpr bool operator==(const TSet&) const = default;
};

struct TPoint {
  int32_t X = 0, Y = 0;
  constexpr bool operator==(const TPoint&) const = default;
};
inline constexpr TPoint Point(int32_t x, int32_t y) { return TPoint{x, y}; }

// A rectangle excludes its right and bottom edge, as in GDI.
struct TRect {
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
  constexpr int32_t Width() const { return Right - Left; }
  constexpr int32_t Height() const { return Bottom - Top; }
  constexpr bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
  constexpr TPoint TopLeft() const { return {Left, Top}; }
  constexpr TPoint BottomRight() const { return {Right, Bottom}; }
  constexpr bool operator==(const TRect&) const = default;
};
inline constexpr TRect Rect(int32_t l, int32_t t, int32_t r, int32_t b) { return TRect{l, t, r, b}; }
inline constexpr TRect Bounds(int32_t l, int32_t t, int32_t w, int32_t h) { return TRect{l, t, l + w, t + h}; }
inline constexpr bool PtInRect(const TRect& r, TPoint p) { return p.X >= r.Left && p.X < r.Right && p.Y >= r.Top && p.Y < r.Bottom; }
// Intersection; returns false (and an empty rectangle) when they do not overlap.
bool IntersectRect(TRect& dst, const TRect& a, const TRect& b);
bool UnionRect(TRect& dst, const TRect& a, const TRect& b);
inline void OffsetRect(TRect& r, int32_t dx, int32_t dy) { r.Left += dx; r.Right += dx; r.Top += dy; r.Bottom += dy; }
inline void InflateRect(TRect& r, int32_t dx, int32_t dy) { r.Left -= dx; r.Right += dx; r.Top -= dy; r.Bottom += dy; }

struct TSize {
  int32_t cx = 0, cy = 0;
  constexpr bool operator==(const TSize&) const = default;
};
