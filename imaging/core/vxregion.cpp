// Region selection tools: a scan-line seed fill over one visited bit per pixel,
// the mask writers that turn its bits (or every similar pixel) into runs of a
// TVXMask, and the contour tracer that walks the region's outline on a grid four
// times finer than the pixels.
//
// The fine grid is never stored: whether a cell lies inside the region or on its
// border is worked out from the pixel bits, and only the traced border cells are
// remembered (twelve possible border cells per pixel, one 16-bit word each, in
// lazily zeroed memory). A whole-picture outline therefore costs a few bytes per
// pixel rather than sixteen.
#include "vxregion.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "vxbitmap.h"
#include "vxmask.h"
#include "vxrefuse.h"

namespace {

constexpr int32_t kNone = std::numeric_limits<int32_t>::max();

// One bit per pixel, most significant bit first, W div 8 + 1 bytes per row (the
// spare byte lets the dilation carry past the last pixel without a bounds test).
class TBitRows {
 public:
  bool Allocate(int32_t W, int32_t H) {
    FStride = W / 8 + 1;
    FHeight = H;
    return VXRefuseOnExhaustion([&] {
      FData.assign(static_cast<size_t>(FStride) * static_cast<size_t>(H), 0);
      return true;
    });
  }
  int32_t Stride() const { return FStride; }
  uint8_t* Row(int32_t Y) { return FData.data() + static_cast<size_t>(Y) * static_cast<size_t>(FStride); }
  const uint8_t* Row(int32_t Y) const {
    return FData.data() + static_cast<size_t>(Y) * static_cast<size_t>(FStride);
  }
  bool Get(int32_t X, int32_t Y) const { return (Row(Y)[X >> 3] & (0x80u >> (X & 7))) != 0; }
  void Set(int32_t X, int32_t Y) { Row(Y)[X >> 3] |= static_cast<uint8_t>(0x80u >> (X & 7)); }

 private:
  std::vector<uint8_t> FData;
  int32_t FStride = 0, FHeight = 0;
};

// Calls F(a, b) for every run a..b of set bits of Row within X0..X1.
template <class F>
void ForEachRun(const uint8_t* Row, int32_t X0, int32_t X1, F&& Emit) {
  int32_t x = X0;
  while (x <= X1) {
    // Skip clear pixels, a whole byte at a time where possible.
    while (x <= X1 && !(Row[x >> 3] & (0x80u >> (x & 7)))) {
      if ((x & 7) == 0 && Row[x >> 3] == 0) x += 8; else ++x;
    }
    if (x > X1) return;
    const int32_t a = x;
    while (x <= X1 && (Row[x >> 3] & (0x80u >> (x & 7)))) {
      if ((x & 7) == 0 && Row[x >> 3] == 0xFF) x += 8; else ++x;
    }
    Emit(a, std::min(x, X1 + 1) - 1);
  }
}

// Row Y of Src grown by one pixel in every direction (the OR of rows Y-1..Y+1
// within RowLo..RowHi, each widened by one pixel), over the bytes that hold
// pixels X0 - 1 .. X1 + 1. Out gets Src's stride; bytes outside stay 0.
void DilatedRow(const TBitRows& Src, int32_t Y, int32_t RowLo, int32_t RowHi, int32_t X0, int32_t X1,
                std::vector<uint8_t>& Out) {
  const int32_t n = Src.Stride();
  Out.assign(static_cast<size_t>(n), 0);
  const int32_t i0 = std::max(0, (X0 - 1) >> 3), i1 = std::min(n - 1, (X1 + 1) >> 3);
  for (int32_t sy = std::max(Y - 1, RowLo); sy <= std::min(Y + 1, RowHi); ++sy) {
    const uint8_t* r = Src.Row(sy);
    for (int32_t i = i0; i <= i1; ++i) {
      const uint32_t b = r[i];
      const uint32_t next = i + 1 < n ? r[i + 1] : 0, prev = i > 0 ? r[i - 1] : 0;
      Out[static_cast<size_t>(i)] |= static_cast<uint8_t>(b | (b << 1) | (next >> 7) | (b >> 1) | (prev << 7));
    }
  }
}

// Writes Value over pixels A..B of row Y of Mask, as TVXMask::SetPixel would
// one pixel at a time (box widened, all-set flag kept).
void MarkRun(TVXMask* Mask, int32_t Value, int32_t A, int32_t B, int32_t Y) {
  if (Y < 0 || Y >= Mask->Height) return;
  A = std::max(A, 0);
  B = std::min(B, Mask->Width - 1);
  if (A > B) return;
  Mask->DrawHorizontalLine(Mask->BitsPerPixel == 8 ? Value : (Value != 0 ? 1 : 0), A, Y, B);
  if (Value == 0) return;
  Mask->X1 = std::min(Mask->X1, A);
  Mask->Y1 = std::min(Mask->Y1, Y);
  Mask->X2 = std::max(Mask->X2, B);
  Mask->Y2 = std::max(Mask->Y2, Y);
}

// The per-channel similarity test against the seed colour, reading one row at a
// time (rows of file-backed pictures are only valid until the next row is asked).
class TSimilarity {
 public:
  TSimilarity(TVXBitmap* B, int32_t Tolerance) : FBitmap(B), FTol(Tolerance), FFormat(B->GetPixelFormat()) {}
  void SetSeed(int32_t X, int32_t Y) { FSeed = FBitmap->GetPixelRGB(X, Y); }
  void SelectRow(int32_t Y) {
    FY = Y;
    FRow = FBitmap->Scanline(Y);
  }
  bool Similar(int32_t X) const {
    TVXRGB c;
    if (FFormat == vx24RGB)
      std::memcpy(&c, FRow + static_cast<size_t>(X) * 3, 3);
    else if (FFormat == vx32RGB)
      std::memcpy(&c, FRow + static_cast<size_t>(X) * 4, 3);
    else
      c = FBitmap->GetPixelRGB(X, FY);
    return std::abs(c.r - FSeed.r) <= FTol && std::abs(c.g - FSeed.g) <= FTol && std::abs(c.b - FSeed.b) <= FTol;
  }

 private:
  TVXBitmap* FBitmap;
  int32_t FTol;
  TVXPixelFormat FFormat;
  TVXRGB FSeed;
  const uint8_t* FRow = nullptr;
  int32_t FY = 0;
};

// The scan-line seed fill: the 4-connected set of similar pixels holding the seed,
// as visited bits with the box of the pixels taken.
class TRegionGrower {
 public:
  TRegionGrower(TVXBitmap* B, int32_t Tolerance)
      : FSim(B, Tolerance), FWidth(B->GetWidth()), FHeight(B->GetHeight()) {}

  // False when the seed lies outside the picture or the bits cannot be allocated.
  bool Grow(int32_t X, int32_t Y) {
    if (X < 0 || Y < 0 || X >= FWidth || Y >= FHeight) return false;
    if (!Visited.Allocate(FWidth, FHeight)) return false;
    FSim.SetSeed(X, Y);
    std::vector<TSpan> stack;
    stack.reserve(static_cast<size_t>(FWidth) * 2);
    stack.push_back({Y, X, X, 1});
    stack.push_back({Y + 1, X, X, -1});
    while (!stack.empty()) {
      const TSpan s = stack.back();
      stack.pop_back();
      FillSpan(s, stack);
    }
    return true;
  }

  TBitRows Visited;
  int32_t MinX = kNone, MinY = kNone, MaxX = 0, MaxY = 0;

 private:
  struct TSpan {
    int32_t Y, Left, Right, Dir;
  };

  bool CanTake(int32_t x) const { return x >= 0 && x < FWidth && !Visited.Get(x, FY) && FSim.Similar(x); }
  bool Take(int32_t x) {
    if (!CanTake(x)) return false;
    Visited.Set(x, FY);
    MinX = std::min(MinX, x);
    MaxX = std::max(MaxX, x);
    MinY = std::min(MinY, FY);
    MaxY = std::max(MaxY, FY);
    return true;
  }

  void FillSpan(const TSpan& S, std::vector<TSpan>& Stack) {
    const int32_t y = S.Y + S.Dir, x1 = S.Left, x2 = S.Right, dy = S.Dir;
    if (y < 0 || y >= FHeight) return;
    FY = y;
    FSim.SelectRow(y);
    int32_t x = x1;
    while (Take(x)) --x;
    int32_t left = 0;
    bool skip = x >= x1;
    if (!skip) {
      left = x + 1;
      if (left < x1) Stack.push_back({y, left, x1 - 1, -dy});
      x = x1 + 1;
    }
    do {
      if (!skip) {
        while (Take(x)) ++x;
        Stack.push_back({y, left, x - 1, dy});
        if (x > x2 + 1) Stack.push_back({y, x2 + 1, x - 1, -dy});
      }
      skip = false;
      for (++x; x <= x2 && !CanTake(x); ++x) {
      }
      left = x;
    } while (x <= x2);
  }

  TSimilarity FSim;
  int32_t FWidth, FHeight, FY = 0;
};

// ---------------------------------------------------------------------------
// Contour tracing on the implicit fine grid. Pixel (x, y) of the box covers the
// cells (4x + 2 .. 4x + 5, 4y + 2 .. 4y + 5); a border cell lies outside the
// region next to an inside cell (left, right, above or below).

constexpr int32_t kDirX[8] = {1, 0, -1, 0, 1, -1, -1, 1};
constexpr int32_t kDirY[8] = {0, -1, 0, 1, -1, -1, 1, 1};
constexpr uint8_t kDirCode[8] = {0, 2, 4, 6, 1, 3, 5, 7};
// The move of each chain code, by code.
constexpr int32_t kCodeX[8] = {1, 1, 0, -1, -1, -1, 0, 1};
constexpr int32_t kCodeY[8] = {0, -1, -1, -1, 0, 1, 1, 1};

struct TFreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

class TContourTracer {
 public:
  // Bits holds the region; box pixel (x, y) is bit (OX + x, OY + y).
  TContourTracer(const TBitRows& Bits, int32_t OX, int32_t OY, int32_t BW, int32_t BH)
      : FBits(Bits), FOX(OX), FOY(OY), FBW(BW), FBH(BH), FGW(4 * BW + 4), FGH(4 * BH + 4) {}

  // The chain codes of the outline and its start cell; false when out of memory.
  bool Trace(std::vector<uint8_t>& Codes, int32_t& StartC, int32_t& StartR) {
    const size_t words = static_cast<size_t>(FBW + 2) * static_cast<size_t>(FBH + 2);
    // calloc leaves the pages of untraced areas untouched (zero on first read).
    FMarks.reset(static_cast<uint16_t*>(std::calloc(words, sizeof(uint16_t))));
    if (!FMarks) return false;
    if (!FindStart(StartC, StartR)) return false;
    int32_t c = StartC, r = StartR, dir = 4;
    Mark(c, r);
    for (;;) {
      if (Open(c + kDirX[dir], r + kDirY[dir])) Step(c, r, dir, Codes);
      int32_t k = 0;
      while (k < 8 && !Open(c + kDirX[k], r + kDirY[k])) ++k;
      if (k == 8) break;
      dir = k;
      Step(c, r, dir, Codes);
    }
    for (int32_t k = 0; k < 8; ++k)
      if (kDirX[k] == StartC - c && kDirY[k] == StartR - r) {
        Codes.push_back(kDirCode[k]);
        break;
      }
    return true;
  }

 private:
  bool Inside(int32_t c, int32_t r) const {
    if (c < 2 || r < 2) return false;
    const int32_t px = (c - 2) >> 2, py = (r - 2) >> 2;
    return px < FBW && py < FBH && FBits.Get(FOX + px, FOY + py);
  }
  bool Border(int32_t c, int32_t r) const {
    if (c < 0 || r < 0 || c >= FGW || r >= FGH || Inside(c, r)) return false;
    return Inside(c - 1, r) || Inside(c + 1, r) || Inside(c, r - 1) || Inside(c, r + 1);
  }
  // A border cell belongs to the block of an extended pixel (-1 .. BW, -1 .. BH).
  uint16_t& MarkWord(int32_t c, int32_t r, uint16_t& Bit) const {
    const int32_t ex = (c + 2) >> 2, ey = (r + 2) >> 2;
    Bit = static_cast<uint16_t>(1u << (((r + 2) & 3) * 4 + ((c + 2) & 3)));
    return FMarks.get()[static_cast<size_t>(ey) * static_cast<size_t>(FBW + 2) + static_cast<size_t>(ex)];
  }
  // The word is taken in a statement of its own: the bit it sets is known only after
  // MarkWord returns, and an operand beside the call may be read before it.
  void Mark(int32_t c, int32_t r) {
    uint16_t bit;
    uint16_t& word = MarkWord(c, r, bit);
    word |= bit;
  }
  bool Open(int32_t c, int32_t r) const {
    if (!Border(c, r)) return false;
    uint16_t bit;
    const uint16_t word = MarkWord(c, r, bit);
    return (word & bit) == 0;
  }
  void Step(int32_t& c, int32_t& r, int32_t Dir, std::vector<uint8_t>& Codes) {
    c += kDirX[Dir];
    r += kDirY[Dir];
    Mark(c, r);
    Codes.push_back(kDirCode[Dir]);
  }

  // The leftmost inside cell of fine row r, kNone when the row has none.
  int32_t LeftInside(int32_t r) const {
    if (r < 2) return kNone;
    const int32_t py = (r - 2) >> 2;
    if (py >= FBH) return kNone;
    const int32_t px = FLeftPixel[static_cast<size_t>(py)];
    return px == kNone ? kNone : 4 * px + 2;
  }
  // The leftmost border cell of fine row r: just left of the row's first inside
  // cell, or under / over the first inside cell of a neighbouring row.
  int32_t LeftBorder(int32_t r) const {
    const int32_t here = LeftInside(r);
    int32_t best = here == kNone ? kNone : here - 1;
    best = std::min(best, LeftInside(r - 1));
    best = std::min(best, LeftInside(r + 1));
    return best;
  }
  // The border cell nearest the top-left corner of the border cells' box, the
  // first in row order on ties.
  bool FindStart(int32_t& C, int32_t& R) {
    FLeftPixel.assign(static_cast<size_t>(FBH), kNone);
    for (int32_t py = 0; py < FBH; ++py)
      for (int32_t px = 0; px < FBW; ++px)
        if (FBits.Get(FOX + px, FOY + py)) {
          FLeftPixel[static_cast<size_t>(py)] = px;
          break;
        }
    int32_t minR = kNone, minC = kNone;
    for (int32_t r = 0; r < FGH; ++r) {
      const int32_t c = LeftBorder(r);
      if (c == kNone) continue;
      if (minR == kNone) minR = r;
      minC = std::min(minC, c);
    }
    if (minR == kNone) return false;
    int64_t bestD = std::numeric_limits<int64_t>::max();
    for (int32_t r = minR; r < FGH; ++r) {
      const int64_t dr = r - minR;
      if (dr * dr > bestD) break;
      const int32_t c = LeftBorder(r);
      if (c == kNone) continue;
      const int64_t d = int64_t{c - minC} * (c - minC) + dr * dr;
      if (d < bestD) {
        bestD = d;
        C = c;
        R = r;
      }
    }
    return true;
  }

  const TBitRows& FBits;
  int32_t FOX, FOY, FBW, FBH, FGW, FGH;
  std::unique_ptr<uint16_t, TFreeDeleter> FMarks;
  std::vector<int32_t> FLeftPixel;
};

bool ValidTarget(TVXBitmap* Bitmap, TVXMask* Mask) {
  return Bitmap && Mask && !Bitmap->IsEmpty() && Mask->Width > 0 && Mask->Height > 0;
}

}  // namespace

std::vector<TPoint> VXMagicWandContour(TVXBitmap* Bitmap, int32_t X, int32_t Y, int32_t& Count, int32_t Tolerance,
                                       bool Dilate) {
  Count = 0;
  std::vector<TPoint> points;
  if (!Bitmap || Bitmap->IsEmpty()) return points;
  TRegionGrower grower(Bitmap, Tolerance);
  if (!grower.Grow(X, Y)) return points;
  const int32_t bw = grower.MaxX - grower.MinX + 1, bh = grower.MaxY - grower.MinY + 1;
  // The fine grid's coordinates must stay within 32 bits.
  if (bw > (std::numeric_limits<int32_t>::max() - 8) / 4 || bh > (std::numeric_limits<int32_t>::max() - 8) / 4)
    return points;

  TBitRows dilated;
  const TBitRows* region = &grower.Visited;
  int32_t ox = grower.MinX, oy = grower.MinY;
  if (Dilate) {
    // Grown within the box: the outline never leaves the fill box.
    if (!dilated.Allocate(bw, bh)) return points;
    std::vector<uint8_t> row;
    for (int32_t y = grower.MinY; y <= grower.MaxY; ++y) {
      DilatedRow(grower.Visited, y, grower.MinY, grower.MaxY, grower.MinX, grower.MaxX, row);
      ForEachRun(row.data(), grower.MinX, grower.MaxX, [&](int32_t a, int32_t b) {
        for (int32_t x = a; x <= b; ++x) dilated.Set(x - grower.MinX, y - grower.MinY);
      });
    }
    region = &dilated;
    ox = oy = 0;
  }

  std::vector<uint8_t> codes;
  int32_t sc = 0, sr = 0;
  TContourTracer tracer(*region, ox, oy, bw, bh);
  if (!tracer.Trace(codes, sc, sr)) return points;

  int32_t px = sc + 4 * grower.MinX - 1, py = sr + 4 * grower.MinY - 1;
  points.push_back({px, py});
  if (!codes.empty()) {
    uint8_t run = codes[0];
    for (const uint8_t c : codes) {
      if (c != run) {
        points.push_back({px, py});
        run = c;
      }
      px += kCodeX[c];
      py += kCodeY[c];
    }
  }
  for (TPoint& p : points) {
    p.X = static_cast<int32_t>(static_cast<uint32_t>(p.X) >> 2);
    p.Y = static_cast<int32_t>(static_cast<uint32_t>(p.Y) >> 2);
  }
  Count = static_cast<int32_t>(points.size());
  return points;
}

void VXMagicWandMask(TVXBitmap* Bitmap, int32_t X, int32_t Y, int32_t Value, TVXMask* Mask, int32_t Tolerance,
                     bool Dilate) {
  if (!ValidTarget(Bitmap, Mask)) return;
  TRegionGrower grower(Bitmap, Tolerance);
  if (!grower.Grow(X, Y)) return;
  if (!Dilate) {
    for (int32_t y = grower.MinY; y <= grower.MaxY; ++y)
      ForEachRun(grower.Visited.Row(y), grower.MinX, grower.MaxX,
                 [&](int32_t a, int32_t b) { MarkRun(Mask, Value, a, b, y); });
    return;
  }
  const int32_t w = Bitmap->GetWidth(), h = Bitmap->GetHeight();
  const int32_t x0 = std::max(grower.MinX - 1, 0), x1 = std::min(grower.MaxX + 1, w - 1);
  std::vector<uint8_t> row;
  for (int32_t y = std::max(grower.MinY - 1, 0); y <= std::min(grower.MaxY + 1, h - 1); ++y) {
    DilatedRow(grower.Visited, y, grower.MinY, grower.MaxY, grower.MinX, grower.MaxX, row);
    ForEachRun(row.data(), x0, x1, [&](int32_t a, int32_t b) { MarkRun(Mask, Value, a, b, y); });
  }
}

void VXSelectColorRangeMask(TVXBitmap* Bitmap, int32_t X, int32_t Y, int32_t Value, TVXMask* Mask,
                            int32_t Tolerance) {
  if (!ValidTarget(Bitmap, Mask)) return;
  const int32_t w = Bitmap->GetWidth(), h = Bitmap->GetHeight();
  if (X < 0 || Y < 0 || X >= w || Y >= h) return;
  TSimilarity sim(Bitmap, Tolerance);
  sim.SetSeed(X, Y);
  for (int32_t y = 0; y < h; ++y) {
    sim.SelectRow(y);
    int32_t x = 0;
    while (x < w) {
      while (x < w && !sim.Similar(x)) ++x;
      const int32_t a = x;
      while (x < w && sim.Similar(x)) ++x;
      if (x > a) MarkRun(Mask, Value, a, x - 1, y);
    }
  }
}
