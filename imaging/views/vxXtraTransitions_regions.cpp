// The clip-region effects of the transition table: rounded rectangles, bars, shreds,
// triangles, speckles, blinds and rectangle grids, sectors and rotating shapes. Each
// builds a region from the frame's geometry, draws Target through it and removes the
// clip again. Every loop here advances by at least one pixel, whatever the frame's
// size.
#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include "vxXtraTransitions.h"
#include "vxXtraTransitions_impl.h"

namespace {

// The union of regions built one by one. The parts are merged pairwise, level by
// level, so that thousands of speckles cost n log n merges instead of n growing ones.
class TRegionAccumulator {
 public:
  TRegionAccumulator() = default;
  // Copying is barred because the object owns its region handles; a copy would delete the same
  // handles a second time.
  TRegionAccumulator(const TRegionAccumulator&) = delete;
  TRegionAccumulator& operator=(const TRegionAccumulator&) = delete;
  ~TRegionAccumulator() {
    // Frees the parts still held when a builder leaves without calling Release; after Release the
    // list is empty and nothing is deleted here.
    for (HRGN r : FParts) DeleteObject(r);
  }
  // Takes over ownership of R. A null region is skipped, so a builder's result can be passed on
  // without a test.
  void Add(HRGN R) {
    if (R) FParts.push_back(R);
  }
  void AddRect(int32_t L, int32_t T, int32_t R, int32_t B) {
    // Empty and inverted rectangles are dropped. The band builders count on this: at progress 0
    // their extents are 0, and random jitter can push an end past its start.
    if (L < R && T < B) Add(CreateRectRgn(L, T, R, B));
  }
  // The union (nil when nothing was added); the caller deletes it.
  HRGN Release() {
    // Each pass joins neighbours and about halves the list: 5 parts become 3, then 2, then 1. An
    // odd last part moves on unmerged.
    while (FParts.size() > 1) {
      std::size_t out = 0;
      for (std::size_t i = 0; i < FParts.size(); i += 2) {
        if (i + 1 < FParts.size()) {
          // The left region receives the union and lives on; the right one has been absorbed and
          // must be freed here, since no one else holds it after the pass.
          CombineRgn(FParts[i], FParts[i], FParts[i + 1], RGN_OR);
          DeleteObject(FParts[i + 1]);
        }
        // The write position never runs ahead of the read position i, so no handle is overwritten
        // before it has been merged.
        FParts[out++] = FParts[i];
      }
      // Cuts off the tail, which still holds handles already deleted or moved to the front; the
      // next pass must not see them.
      FParts.resize(out);
    }
    HRGN r = FParts.empty() ? nullptr : FParts.front();
    // Forgetting the handle passes ownership to the caller; otherwise the destructor would delete
    // the region being returned.
    FParts.clear();
    return r;
  }

 private:
  std::vector<HRGN> FParts;
};

// Adds a rectangle given along the band axis (B0..B1) and the length axis (P0..P1);
// for columns the band axis is x.
void AddOriented(TRegionAccumulator& Acc, bool Columns, int32_t B0, int32_t B1, int32_t P0, int32_t P1) {
  // For example band 10..15 and length 0..40 give the rectangle (10, 0, 15, 40) as a column and
  // (0, 10, 40, 15) as a row.
  if (Columns) Acc.AddRect(B0, P0, B1, P1);
  else Acc.AddRect(P0, B0, P1, B1);
}

// Bars of one direction: Len is the extent along the bars, Across the extent across.
void AddBars(TRegionAccumulator& Acc, bool Columns, int32_t A, int32_t Len, int32_t Kind, int32_t Snap,
             int32_t Across) {
  if (Kind == 0) return;
  // First phase, A up to Len: one bar in every pair grows. A caller that doubles its extent lets A
  // run on to 2 * Len, and the second phase below then grows the other bar of each pair.
  if (A <= Len) {
    // Close to the end the bars jump to full length: with Len 900 and Snap 10, an A of 895 becomes
    // 900.
    if (A + Snap > Len) A = Len;
    for (int32_t i = 0; i <= Across + 5; i += 10) {
      switch (Kind) {
        case 1:
        case 5: AddOriented(Acc, Columns, i, i + 5, Len - A, Len); break;
        case 2:
        case 4: AddOriented(Acc, Columns, i, i + 5, 0, A); break;
        // Kind 3 grows both bars of a pair at once from opposite edges, so it already covers
        // everything at A = Len and needs no doubled extent.
        case 3:
          AddOriented(Acc, Columns, i + 5, i + 10, 0, A);
          AddOriented(Acc, Columns, i, i + 5, Len - A, Len);
          break;
        default: break;
      }
    }
    return;
  }
  // Second phase: the bars at i - 5..i stay complete while those at i..i + 5 grow by A - Len. With
  // Len 100 and A 150, kinds 2 and 5 cover 0..50 and kinds 1 and 4 cover 50..100. Kinds 4 and 5
  // thereby switch edges between the phases, while 1 and 2 keep theirs.
  for (int32_t i = 5; i <= Across + 5; i += 10) {
    AddOriented(Acc, Columns, i - 5, i, 0, Len);
    switch (Kind) {
      case 2:
      case 5: AddOriented(Acc, Columns, i, i + 5, 0, A - Len); break;
      case 1:
      case 4: AddOriented(Acc, Columns, i, i + 5, 2 * Len - A, Len); break;
      default: AddOriented(Acc, Columns, i, i + 5, 0, Len); break;
    }
  }
}

void AddShreds(TRegionAccumulator& Acc, bool Columns, int32_t A, int32_t Len, int32_t Kind, int32_t Across) {
  if (Kind == 0) return;
  // The raggedness is up to a seventh of the length. It drops to 0 once A reaches Len, so that the
  // last frame has straight edges and leaves no notches.
  const int32_t J = A < Len ? Len / 7 : 0;
  // Strips start every 5 pixels but may be thicker, so neighbours overlap: with Across 203 each is
  // 8 thick and the last one covers 200..208.
  const int32_t thick = 5 + Across % 5;
  for (int32_t i = 0; i < Across; i += 5) {
    // The difference of two random numbers lies strictly between -J and J for a positive J and
    // favours values near 0, so the edge scatters evenly around its nominal place.
    const int32_t j1 = VXTransitionRandom(J) - VXTransitionRandom(J);
    switch (Kind) {
      case 1: AddOriented(Acc, Columns, i, i + thick, Len - A + j1, Len); break;
      case 2: AddOriented(Acc, Columns, i, i + thick, 0, A + j1); break;
      // Grows from the middle outwards, with separate jitter for each end. Without jitter, Len 200
      // and A 100 give 50..100 and 100..150.
      case 3: {
        const int32_t j2 = VXTransitionRandom(J) - VXTransitionRandom(J);
        AddOriented(Acc, Columns, i, i + thick, (Len - A + j1) / 2, Len / 2);
        AddOriented(Acc, Columns, i, i + thick, Len / 2, (Len + A + j2) / 2);
        break;
      }
      // Grows from both edges inwards. Without jitter, Len 200 and A 100 give 150..200 and 0..50.
      case 4: {
        const int32_t j2 = VXTransitionRandom(J) - VXTransitionRandom(J);
        AddOriented(Acc, Columns, i, i + thick, Len - (A + j1) / 2, Len);
        AddOriented(Acc, Columns, i, i + thick, 0, (A + j2) / 2);
        break;
      }
      default: break;
    }
  }
}

// Kind 1 grows from the far edge (right or bottom), 2 from the near one.
void AddSpeckles(TRegionAccumulator& Acc, bool Columns, int32_t A, int32_t Len, int32_t Kind, int32_t Across) {
  if (Kind == 0) return;
  // Depth of the speckled zone ahead of the solid part; it is 0 once A reaches Len, which leaves
  // only the solid fill.
  const int32_t Z = A < Len ? Len / 10 : 0;
  // The box size never falls below 2, because the loop over y advances by F / 2 and would stand
  // still at 0.
  const int32_t F = std::max(Z / 20, 2);
  const int32_t boxes = Z / F;
  // Up to this distance a box gets a second chance to be drawn. Len 800 gives Z 80, F 4, 20 boxes
  // and 15 here.
  const int32_t often = (3 * Z / F) / 4;
  // Rows are F thick but only F / 2 apart, so each overlaps the next and the speckles don't line
  // up in a plain grid.
  for (int32_t y = 0; y < Across; y += F / 2) {
    if (Kind == 1) AddOriented(Acc, Columns, y, y + F, Len - A, Len);
    else AddOriented(Acc, Columns, y, y + F, 0, A);
    for (int32_t i = boxes; i >= 1; --i) {
      const int32_t r = VXTransitionRandom(i);
      // Box i, counted from the solid edge, is drawn with a chance of 1 in i, or 2 in i from 2 up
      // to often. Boxes 1 and 2 are thus always filled when often is at least 2, while box 20 of
      // 20 shows once in 20 rows; this thins the speckles outwards.
      if (r != 0 && !(r == 1 && i <= often)) continue;
      if (Kind == 1) AddOriented(Acc, Columns, y, y + F, Len - A - i * F, Len - A - (i - 1) * F);
      else AddOriented(Acc, Columns, y, y + F, A + (i - 1) * F, A + i * F);
    }
  }
}

// Strips of Width at every Pitch along Len (along y when AlongY), from the near or
// the far edge, each across the whole frame.
void AddStrips(TRegionAccumulator& Acc, bool AlongY, int32_t Pitch, int32_t Width, int32_t Len, bool FromFar,
               int32_t Across) {
  // A pitch of 0, from a frame smaller than the grain, would keep the loop from ever ending.
  Pitch = std::max(Pitch, 1);
  for (int32_t k = 0; k < Len; k += Pitch) {
    // Strips that follow each other along y are rows, hence the negated flag: Columns means that
    // the band axis is x.
    if (FromFar) AddOriented(Acc, !AlongY, Len - k - Width, Len - k, 0, Across);
    else AddOriented(Acc, !AlongY, k, k + Width, 0, Across);
  }
}

// Bands of thickness 2 * (P * Pitch div 200) centred on Pitch div 2 + k * Pitch.
void AddCentredBands(TRegionAccumulator& Acc, bool AlongY, int32_t Pitch, int32_t P, int32_t Len, int32_t Across) {
  Pitch = std::max(Pitch, 1);
  // With Pitch 40 and P 50 the half thickness is 10, so the bands are 10..30, 50..70 and so on; at
  // P 100 they touch.
  const int32_t half = P * Pitch / 200;
  for (int32_t k = 0; k < Len; k += Pitch) {
    const int32_t c = Pitch / 2 + k;
    AddOriented(Acc, !AlongY, c - half, c + half, 0, Across);
  }
}

HRGN Bars(const TVXTransitionGeom& g, int32_t VKind, int32_t HKind, bool Doubled, bool Snap) {
  // Doubling takes the extents to twice the frame, which AddBars needs to run its second phase for
  // kinds 1, 2, 4 and 5.
  const int32_t k = Doubled ? 2 : 1;
  return VXBarsRegion(k * g.PW, k * g.PH, g.W, VKind, HKind, Snap ? g.G : 0, g.H);
}

// Takes ownership of both regions. Either may be null; the result is null only when both are.
HRGN Union2(HRGN A, HRGN B) {
  TRegionAccumulator acc;
  acc.Add(A);
  acc.Add(B);
  return acc.Release();
}

// With WINDING a plain outline is filled whether its corners run clockwise or not, so the callers
// needn't keep to one direction.
HRGN Polygon(const TPoint* Points, int32_t Count) { return CreatePolygonRgn(Points, Count, WINDING); }

// The grid of corner triangles (110) or of rectangles (109) at the halved grain.
HRGN ShredGrid(const TVXTransitionGeom& g, bool Triangles) {
  // A grain of 1 is not halved, because the result is a divisor below.
  const int32_t g2 = g.G > 1 ? g.G / 2 : g.G;
  const int32_t w = g.W / g2, h = g.H / g2;
  TRegionAccumulator acc;
  for (int32_t d = 0; d <= g2; ++d) {
    for (int32_t c = 0; c <= g2; ++c) {
      if (Triangles) {
        // The long side of each triangle passes through its grid node once pw and ph reach the
        // cell size; by then the triangle covers the whole cell above and to the left of the node.
        const int32_t pw = g.PW / g2, ph = g.PH / g2;
        acc.Add(VXTriangleRegion(d * w - pw, c * h - ph, d * w + pw, c * h - ph, d * w - pw, c * h + ph));
      } else {
        // The rectangles use the full grain, as they grow to both sides of their node. With W 900
        // and G 10 the nodes are 180 apart and pw ends at 90, so neighbours meet halfway.
        const int32_t pw = g.PW / g.G, ph = g.PH / g.G;
        acc.AddRect(d * w - pw, c * h - ph, d * w + pw, c * h + ph);
      }
    }
  }
  return acc.Release();
}

HRGN RoundedRects(int32_t Type, const TVXTransitionGeom& g) {
  const int32_t W = g.W, H = g.H, PW = g.PW, PH = g.PH, CX = W / 2, CY = H / 2;
  switch (Type) {
    // The rectangle starts far outside the frame, so only its curved right side is seen moving in.
    // At PW = W that side lies at 2 * W with a corner radius of W, and the curve starts beyond the
    // frame's right edge. Types 78 to 80 do the same from the other sides.
    case 77: return CreateRoundRectRgn(-2 * W, -5, 2 * PW, H + 5, 2 * W, 2 * W);
    case 78: return CreateRoundRectRgn(W - 2 * PW, -5, 3 * W, H + 5, 2 * W, 2 * W);
    case 79: return CreateRoundRectRgn(-5, -2 * H, W + 5, 2 * PH, 2 * H, 2 * H);
    case 80: return CreateRoundRectRgn(-5, H - 2 * PH, W + 5, 3 * H, 2 * H, 2 * H);
    case 111: return CreateRoundRectRgn(-2 * W, -2 * H, 2 * PW, 2 * PH, 2 * W, 2 * H);
    case 112: return CreateRoundRectRgn(W - 2 * PW, -2 * H, 3 * W, 2 * PH, 2 * W, 2 * H);
    case 113: return CreateRoundRectRgn(-2 * W, H - 2 * PH, 2 * PW, 3 * H, 2 * W, 2 * H);
    case 114: return CreateRoundRectRgn(W - 2 * PW, H - 2 * PH, 3 * W, 3 * H, 2 * H, 2 * H);
    // Grows to twice the frame's size, which carries the rounded corners outside the frame at the
    // end.
    case 115: return CreateRoundRectRgn(CX - PW, CY - PH, CX + PW, CY + PH, PW * 9 / 5, PH * 9 / 5);
    case 116: {
      HRGN frame = CreateRectRgn(0, 0, W, H);
      // The hole starts larger than the frame and shrinks to nothing at its centre: with W 200 it
      // spans -50..250 at PW 50 and 50..150 at PW 150.
      HRGN hole = CreateRoundRectRgn(PW - W / 2, PH - H / 2, 3 * W / 2 - PW, 3 * H / 2 - PH, (W - PW) * 9 / 5,
                                     (H - PH) * 9 / 5);
      // Inside the frame XOR leaves the frame without the hole. Parts of the hole beyond the frame
      // also enter the region, but they lie outside the picture.
      CombineRgn(frame, frame, hole, RGN_XOR);
      DeleteObject(hole);
      return frame;
    }
    default: return nullptr;
  }
}

HRGN BarRegions(int32_t Type, const TVXTransitionGeom& g) {
  switch (Type) {
    // The arguments after g are the kind for columns, the kind for rows, doubling and snapping; a
    // kind of 0 leaves that direction out.
    case 81: return Bars(g, 0, 2, true, true);
    case 82: return Bars(g, 0, 1, true, true);
    case 83: return Bars(g, 2, 0, true, true);
    case 84: return Bars(g, 1, 0, true, true);
    case 85: return Bars(g, 0, 4, true, true);
    case 86: return Bars(g, 0, 5, true, true);
    case 87: return Bars(g, 4, 0, true, true);
    case 88: return Bars(g, 5, 0, true, true);
    case 89: return Bars(g, 0, 3, false, false);
    case 90: return Bars(g, 3, 0, false, false);
    case 117: return Bars(g, 2, 2, true, true);
    case 118: return Bars(g, 2, 1, true, true);
    case 119: return Bars(g, 1, 2, true, true);
    case 120: return Bars(g, 1, 1, true, true);
    case 121: return Bars(g, 4, 4, true, true);
    case 122: return Bars(g, 4, 5, true, true);
    case 123: return Bars(g, 5, 4, true, true);
    case 124: return Bars(g, 5, 5, true, true);
    // Here one direction has kind 3, which is complete at the single extent. The other has then
    // grown only its first bars, but the union already covers the frame.
    case 125: return Bars(g, 2, 3, false, true);
    case 126: return Bars(g, 1, 3, false, true);
    case 127: return Bars(g, 3, 2, false, true);
    case 128: return Bars(g, 3, 3, false, false);
    case 129: return Bars(g, 3, 1, false, true);
    case 130: {
      HRGN a = Bars(g, 1, 1, true, true), b = Bars(g, 2, 2, true, true);
      // A null region means that nothing is uncovered, so the intersection is empty; the one that
      // does exist must still be freed.
      if (!a || !b) {
        if (a) DeleteObject(a);
        if (b) DeleteObject(b);
        return nullptr;
      }
      // Only points covered by both sets show: bars from the right and bottom edges on one side,
      // from the left and top edges on the other.
      CombineRgn(a, a, b, RGN_AND);
      DeleteObject(b);
      return a;
    }
    default: return nullptr;
  }
}

HRGN ShredRegions(int32_t Type, const TVXTransitionGeom& g) {
  // Vertical and horizontal kinds of 91..108, in table order.
  static constexpr std::array<std::array<int8_t, 2>, 18> kinds = {{{0, 2}, {0, 1}, {2, 0}, {1, 0}, {2, 2}, {2, 1},
                                                                    {1, 2}, {1, 1}, {3, 2}, {3, 1}, {2, 3}, {1, 3},
                                                                    {4, 4}, {3, 3}, {4, 0}, {0, 4}, {3, 0}, {0, 3}}};
  // The index holds only for types 91..108, which BuildRegion ensures. Type 99 is row 8, {3, 2}:
  // columns from the middle and rows from the near edge.
  const auto& k = kinds[static_cast<std::size_t>(Type - 91)];
  return VXShredRegion(g.PW, g.PH, g.W, k[0], k[1], g.H);
}

HRGN TriangleRegions(int32_t Type, const TVXTransitionGeom& g) {
  const int32_t W = g.W, H = g.H, PW = g.PW, PH = g.PH, CX = W / 2, CY = H / 2;
  switch (Type) {
    // The legs run to twice the frame's sides, because only then does the long side pass through
    // the opposite corner and the triangle cover the frame.
    case 131: return VXTriangleRegion(0, 0, 2 * PW, 0, 0, 2 * PH);
    case 132: return VXTriangleRegion(W, 0, W - 2 * PW, 0, W, 2 * PH);
    case 133: return VXTriangleRegion(0, H, 2 * PW, H, 0, H - 2 * PH);
    case 134: return VXTriangleRegion(W, H, W - 2 * PW, H, W, H - 2 * PH);
    // Two wedges hinged at opposite corners; at full progress each is half of the frame and they
    // meet along the diagonal.
    case 135: return Union2(VXTriangleRegion(W, 0, 0, 0, W, PH), VXTriangleRegion(W, H, 0, H, 0, H - PH));
    case 136: return Union2(VXTriangleRegion(0, H, 0, 0, PW, H), VXTriangleRegion(W, H, W, 0, W - PW, 0));
    // Four triangles share the centre, and each sweeps along one edge of the frame clockwise, so
    // together they open like a pinwheel.
    case 139: {
      TRegionAccumulator acc;
      acc.Add(VXTriangleRegion(CX, CY, 0, H, 0, H - PH));
      acc.Add(VXTriangleRegion(CX, CY, 0, 0, PW, 0));
      acc.Add(VXTriangleRegion(CX, CY, W - PW, H, W, H));
      acc.Add(VXTriangleRegion(CX, CY, W, 0, W, PH));
      return acc.Release();
    }
    default: return nullptr;
  }
}

HRGN GridRegions(int32_t Type, const TVXTransitionGeom& g) {
  const int32_t W = g.W, H = g.H, PW = g.PW, PH = g.PH, P = g.P;
  TRegionAccumulator acc;
  const auto uneven = [&](bool AlongY, bool FromFar) {
    // The pitch itself grows with the progress: with W 200, P 50 and PW 100 the strips are 0..50
    // and 100..150, and at the end one strip fills the frame.
    const int32_t pitch = std::max(AlongY ? PH : PW, 1);
    AddStrips(acc, AlongY, pitch, P * pitch / 100, AlongY ? H : W, FromFar, AlongY ? W : H);
  };
  switch (Type) {
    case 154: {
      // Here the pitch is fixed and only the strips widen: H 600 and G 10 give 60, of which 15
      // rows are uncovered at P 25.
      const int32_t q = std::max(H / g.G, 1);
      AddStrips(acc, true, q, P * q / 100, H, false, W);
      break;
    }
    case 155: {
      const int32_t q = std::max(W / g.G, 1);
      AddStrips(acc, false, q, P * q / 100, W, false, H);
      break;
    }
    case 156: uneven(false, false); break;
    case 157: uneven(false, true); break;
    case 158: uneven(true, false); break;
    case 159: uneven(true, true); break;
    case 160:
    case 161:
      // Centred rows are joined with columns of growing pitch; the two types differ only in the
      // edge the columns start from.
      AddCentredBands(acc, true, H / g.G, P, H, W);
      uneven(false, Type == 161);
      break;
    case 162:
    case 163:
      AddCentredBands(acc, false, W / g.G, P, W, H);
      uneven(true, Type == 163);
      break;
    default: break;
  }
  return acc.Release();
}

HRGN TurningRegions(int32_t Type, const TVXTransitionGeom& g) {
  const int32_t W = g.W, H = g.H, PW = g.PW, PH = g.PH, P = g.P, CX = W / 2, CY = H / 2;
  const double pi = std::numbers::pi;
  switch (Type) {
    case 137:
    case 138: {
      if (P <= 0) return nullptr;
      // The radius is the distance from the centre to a corner, rounded up. The products are taken
      // in double, so large frames don't overflow.
      const int32_t R = static_cast<int32_t>(std::ceil(std::sqrt(double(CX) * CX + double(CY) * CY)));
      const double sweep = P * pi / 50;
      // With y pointing down, -pi / 2 is twelve o'clock and a growing angle turns clockwise; 138
      // negates the sweep to go the other way. P 25 is a quarter turn.
      return VXSectorRegion(CX, CY, R, P, (Type == 137 ? sweep : -sweep) - pi / 2, -pi / 2);
    }
    case 140: {
      std::array<TPoint, 4> pts = {{{CX - PW / 2, CY - PH / 2},
                                    {CX + PW / 2, CY - PH / 2},
                                    {CX + PW / 2, CY + PH / 2},
                                    {CX - PW / 2, CY + PH / 2}}};
      // The second argument is the last index, not the count. The angle reaches a full turn at P
      // 100, so the rectangle ends upright and matches the frame.
      VXTransitionRotatePoints(pts.data(), 3, CX, P * pi / 50, CY);
      return Polygon(pts.data(), 4);
    }
    case 141: {
      // Tips and inner corners alternate. At full progress the inner corners lie on the frame's
      // corners, so the star covers the frame.
      std::array<TPoint, 8> pts = {{{CX - 2 * PW, CY},
                                    {CX - PW / 2, CY - PH / 2},
                                    {CX, CY - 2 * PH},
                                    {CX + PW / 2, CY - PH / 2},
                                    {CX + 2 * PW, CY},
                                    {CX + PW / 2, CY + PH / 2},
                                    {CX, CY + 2 * PH},
                                    {CX - PW / 2, CY + PH / 2}}};
      VXTransitionRotatePoints(pts.data(), 7, CX, P * pi / 50, CY);
      return Polygon(pts.data(), 8);
    }
    default: return nullptr;
  }
}

HRGN BuildRegion(int32_t Type, const TVXTransitionGeom& g) {
  if ((Type >= 77 && Type <= 80) || (Type >= 111 && Type <= 116)) return RoundedRects(Type, g);
  if ((Type >= 81 && Type <= 90) || (Type >= 117 && Type <= 130)) return BarRegions(Type, g);
  if (Type >= 91 && Type <= 108) return ShredRegions(Type, g);
  if (Type == 109 || Type == 110) return ShredGrid(g, Type == 110);
  // Type 139 must be caught before the range 137..141 below, since TurningRegions has no case for
  // it.
  if ((Type >= 131 && Type <= 136) || Type == 139) return TriangleRegions(Type, g);
  if (Type >= 142 && Type <= 145) {
    static constexpr std::array<std::array<int8_t, 2>, 4> kinds = {{{0, 2}, {0, 1}, {2, 0}, {1, 0}}};
    const auto& k = kinds[static_cast<std::size_t>(Type - 142)];
    return VXSpeckleRegion(g.PW, g.PH, g.W, k[0], k[1], g.H);
  }
  if (Type >= 154 && Type <= 163) return GridRegions(Type, g);
  if (Type >= 137 && Type <= 141) return TurningRegions(Type, g);
  return nullptr;
}

}  // namespace

HRGN VXTriangleRegion(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, int32_t X3, int32_t Y3) {
  const TPoint pts[3] = {{X1, Y1}, {X2, Y2}, {X3, Y3}};
  return Polygon(pts, 3);
}

HRGN VXSectorRegion(int32_t CX, int32_t CY, int32_t R, int32_t Count, double EndAngle, double StartAngle) {
  if (Count <= 0) return nullptr;
  // One place more than Count, for the centre, which closes the fan of arc points into a sector.
  std::vector<TPoint> pts(static_cast<std::size_t>(Count) + 1);
  pts[0] = {CX, CY};
  for (int32_t k = 0; k < Count; ++k) {
    const double a = StartAngle + k * (EndAngle - StartAngle) / Count;
    pts[static_cast<std::size_t>(k) + 1] = {CX + Round(std::cos(a) * R), CY + Round(std::sin(a) * R)};
  }
  return Polygon(pts.data(), Count + 1);
}

HRGN VXBarsRegion(int32_t A, int32_t B, int32_t W, int32_t VKind, int32_t HKind, int32_t Snap, int32_t H) {
  TRegionAccumulator acc;
  // Rows run along x, so they pair A with the width and use H only to know how many are needed;
  // columns do the reverse.
  AddBars(acc, false, A, W, HKind, Snap, H);
  AddBars(acc, true, B, H, VKind, Snap, W);
  return acc.Release();
}

HRGN VXShredRegion(int32_t A, int32_t B, int32_t W, int32_t VKind, int32_t HKind, int32_t H) {
  TRegionAccumulator acc;
  AddShreds(acc, false, A, W, HKind, H);
  AddShreds(acc, true, B, H, VKind, W);
  return acc.Release();
}

HRGN VXSpeckleRegion(int32_t A, int32_t B, int32_t W, int32_t VKind, int32_t HKind, int32_t H) {
  TRegionAccumulator acc;
  AddSpeckles(acc, false, A, W, HKind, H);
  AddSpeckles(acc, true, B, H, VKind, W);
  return acc.Release();
}

void VXDrawRegionEffect(int32_t Type, TCanvas* Canvas, TBitmap* Target, const TVXTransitionGeom& G) {
  HRGN rgn = BuildRegion(Type, G);
  // Nothing is uncovered yet, or the type is not a region effect; the canvas keeps the previous
  // frame.
  if (!rgn) return;
  HDC dc = Canvas->GetHandle();
  SelectClipRgn(dc, rgn);
  // The device context works with its own copy of the region, so ours can go before the drawing.
  DeleteObject(rgn);
  Canvas->Draw(0, 0, Target);
  // Without this, later drawing on the same canvas would stay confined to the region.
  SelectClipRgn(dc, nullptr);
}
