// Rectangle set operations shared by the runtime and the graphics layer.
#include "rtltypes.h"

#include <algorithm>

// Computes the overlap or the bounding box of two rectangles; dst may be the same object as either
// input, and false means an empty result.
bool IntersectRect(TRect& dst, const TRect& a, const TRect& b) {
  TRect r{std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right), std::min(a.Bottom, b.Bottom)};
  // Rectangles that only touch, Right 10 against Left 10, do not overlap.
  if (r.IsEmpty()) {
    dst = TRect{};
    return false;
  }
  dst = r;
  return true;
}

bool UnionRect(TRect& dst, const TRect& a, const TRect& b) {
  // An empty operand must not stretch the box; when both are empty, dst gets b's coordinates, not
  // zeros.
  if (a.IsEmpty()) dst = b;
  else if (b.IsEmpty()) dst = a;
  else dst = TRect{std::min(a.Left, b.Left), std::min(a.Top, b.Top), std::max(a.Right, b.Right), std::max(a.Bottom, b.Bottom)};
  return !dst.IsEmpty();
}
