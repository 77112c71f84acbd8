// The selection mask: storage, single values, fills, polygons and moving.
#include "vxmask.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "vxdefs.h"
#include "vxbitmap.h"
#include "vxdib.h"

namespace {

// Keeps a bottom-up raster of 1-bit or 8-bit values with a bounding box and an all-maximum flag,
// and writes, fills, moves and rescales it. The box and the flag are stored apart from the values:
// SetPixel and DrawPolygon widen the box, but erasing through them does not shrink it until
// SyncRect scans the rows. DrawPolygon turns an outline into spans for DrawHorizontalLine, whose
// pixel counts decide whether the widened box is kept. AllocateStretch sets up a separate work
// buffer in the same row layout that VXStretchBits writes.
constexpr int32_t kMaxInt = std::numeric_limits<int32_t>::max();
// Masks larger than this are refused rather than allocated.
constexpr int64_t kMaxMaskBytes = int64_t{1} << 34;

// Allocates Count zeroed bytes; false (and an empty vector) when it cannot.
bool AllocZeroed(std::vector<uint8_t>& v, int64_t Count) {
  // An oversized count is passed on as -1, so a refusal takes the same return path as a failed
  // allocation.
  if (Count > kMaxMaskBytes) Count = -1;
  return VXAllocWorkBuffer(v, Count);
}

}  // namespace

TVXMask::TVXMask() = default;
TVXMask::~TVXMask() = default;

// X1 = MaxInt is the mark IsEmpty tests; as a starting value it also lets std::min take the first
// real coordinate.
void TVXMask::SetEmptyBox() {
  X1 = Y1 = kMaxInt;
  X2 = Y2 = 0;
}

void TVXMask::LimitBox() {
  // Clamping an empty box would turn MaxInt into Width - 1, and IsEmpty would then report a
  // selection.
  if (IsEmpty()) return;
  X1 = EnsureRange(X1, 0, std::max(Width - 1, 0));
  X2 = EnsureRange(X2, 0, std::max(Width - 1, 0));
  Y1 = EnsureRange(Y1, 0, std::max(Height - 1, 0));
  Y2 = EnsureRange(Y2, 0, std::max(Height - 1, 0));
}

// The first point sets all four sides; later points can only push them outwards.
void TVXMask::WidenBox(int32_t X, int32_t Y) {
  if (IsEmpty()) {
    X1 = X2 = X;
    Y1 = Y2 = Y;
    return;
  }
  X1 = std::min(X1, X);
  Y1 = std::min(Y1, Y);
  X2 = std::max(X2, X);
  Y2 = std::max(Y2, Y);
}

// Depths other than 8 become 1. The depth is set after FreeBits, which zeroes it, while Width,
// Height and RowLength are set last, so a failed allocation leaves a mask of size 0.
void TVXMask::AllocateBits(int32_t AWidth, int32_t AHeight, int32_t ABitsPerPixel) {
  FreeBits();
  SetEmptyBox();
  AllMax = false;
  int32_t bpp = ABitsPerPixel == 8 ? 8 : 1;
  BitsPerPixel = bpp;
  if (AWidth <= 0 || AHeight <= 0) return;
  int64_t rowLen = VXRowLength(AWidth, bpp, 32);
  // With both factors below 2^31, the 64-bit product cannot overflow before AllocZeroed compares
  // it with the limit.
  if (rowLen > kMaxInt || !AllocZeroed(Bits, rowLen * AHeight)) return;
  Width = AWidth;
  Height = AHeight;
  RowLength = static_cast<int32_t>(rowLen);
}

// StretchRows holds pointers into StretchBits, so both go together. Clearing a vector alone keeps
// its capacity, hence the shrink requests.
void TVXMask::FreeBits() {
  Bits.clear();
  Bits.shrink_to_fit();
  StretchBits.clear();
  StretchBits.shrink_to_fit();
  StretchRows.clear();
  StretchWidth = StretchHeight = StretchRowLength = 0;
  Width = Height = BitsPerPixel = RowLength = 0;
}

void TVXMask::Resize(int32_t NewWidth, int32_t NewHeight) {
  if (NewWidth == Width && NewHeight == Height) return;
  // The old rows are moved out first because AllocateBits frees Bits and resets the box and
  // AllMax, which are saved below for the same reason.
  std::vector<uint8_t> oldBits = std::move(Bits);
  const int32_t oldWidth = Width, oldHeight = Height, oldRowLength = RowLength;
  const int32_t bpp = BitsPerPixel == 8 ? 8 : 1;
  const int32_t bx1 = X1, by1 = Y1, bx2 = X2, by2 = Y2;
  const bool allMax = AllMax;
  AllocateBits(NewWidth, NewHeight, bpp);
  X1 = bx1; Y1 = by1; X2 = bx2; Y2 = by2;
  // Growing adds zero pixels, so the flag can survive only when neither side gets larger.
  AllMax = allMax && NewWidth <= oldWidth && NewHeight <= oldHeight && Width > 0;
  if (Width == 0 || oldBits.empty()) {
    if (Width == 0) SetEmptyBox();
    return;
  }
  const int32_t rows = std::min(oldHeight, Height);
  const int32_t bytes = std::min(oldRowLength, RowLength);
  for (int32_t y = 0; y < rows; ++y) {
    // Rows are matched from the top, but storage is bottom-up, so the old offset has to use the
    // old height and old row length.
    const uint8_t* src = oldBits.data() + static_cast<int64_t>(oldRowLength) * (oldHeight - 1 - y);
    std::memcpy(Scanline(y), src, static_cast<size_t>(bytes));
  }
  // Row padding of the old rows may have been copied into new pixels: clear
  // whatever lies right of the old width so the new area reads 0.
  if (Width > oldWidth) {
    // Shrinking a 1-bit mask from 20 to 10 pixels copies whole bytes, so pixels 10 to 19 stay
    // behind as padding. Growing it to 20 again would bring them back without this loop.
    for (int32_t y = 0; y < rows; ++y)
      for (int32_t x = oldWidth; x < Width; ++x) {
        uint8_t* row = Scanline(y);
        if (bpp == 8) row[x] = 0;
        else row[x >> 3] &= static_cast<uint8_t>(~(0x80u >> (x & 7)));
      }
  }
  if (!IsEmpty()) {
    // A box wholly right of or below the new area holds nothing any more. Otherwise it is cut:
    // columns 5..90 at a new width of 50 become 5..49, which may be wider than the values that
    // remain.
    if (X1 >= Width || Y1 >= Height) SetEmptyBox();
    else LimitBox();
  }
}

// Row 0 is stored last: with Height 3 and RowLength 4 it starts at byte 8, and row 2 at byte 0. Y
// is not range-checked, so callers must check it.
uint8_t* TVXMask::Scanline(int32_t Y) const {
  if (Bits.empty()) return nullptr;
  return const_cast<uint8_t*>(Bits.data()) + static_cast<int64_t>(RowLength) * (Height - 1 - Y);
}

// Points outside are ignored, which also covers a mask without rows, since its Width is 0. AllMax
// can only be lowered here; UpdateAllMax is what raises it again.
void TVXMask::SetPixel(int32_t X, int32_t Y, int32_t Value) {
  if (X < 0 || Y < 0 || X >= Width || Y >= Height) return;
  if (Value != 0) WidenBox(X, Y);
  uint8_t* row = Scanline(Y);
  if (BitsPerPixel == 8) {
    if (AllMax && Value != 255) AllMax = false;
    row[X] = static_cast<uint8_t>(Value);
  } else {
    if (AllMax && Value == 0) AllMax = false;
    // The leftmost pixel of a byte is its top bit: X = 10 gives byte 1 and bit 0x20.
    const uint8_t bit = static_cast<uint8_t>(0x80u >> (X & 7));
    if (Value != 0) row[X >> 3] |= bit;
    else row[X >> 3] &= static_cast<uint8_t>(~bit);
  }
}

// A set pixel of a 1-bit mask returns its bit in place, for example 32 for X = 10, so compare the
// result with 0 and not with 1.
int32_t TVXMask::GetPixel(int32_t X, int32_t Y) const {
  if (X < 0 || Y < 0 || X >= Width || Y >= Height) return 0;
  const uint8_t* row = Scanline(Y);
  if (BitsPerPixel == 8) return row[X];
  return row[X >> 3] & (0x80 >> (X & 7));
}

// Value is written as a whole byte, so 255 sets eight pixels at a time in a 1-bit mask. The box is
// not touched; Empty resets it separately.
void TVXMask::Fill(int32_t Value) {
  if (!Bits.empty()) std::memset(Bits.data(), Value & 0xFF, Bits.size());
  AllMax = Value == 255;
}

void TVXMask::Empty() {
  Fill(0);
  SetEmptyBox();
}

// Rebuilds the box from the values alone, so it shrinks after erasing. Only the first and last
// non-zero column of each row are needed to widen it.
void TVXMask::SyncRect() {
  SetEmptyBox();
  for (int32_t y = 0; y < Height; ++y) {
    const uint8_t* row = Scanline(y);
    int32_t first = -1, last = -1;
    if (BitsPerPixel == 8) {
      for (int32_t x = 0; x < Width; ++x)
        if (row[x]) { if (first < 0) first = x; last = x; }
    } else {
      for (int32_t x = 0; x < Width; ++x) {
        // A zero byte is skipped as eight pixels, 7 here and 1 by the loop. The width test sends a
        // partial last byte through the single-bit check, so padding bits are not counted.
        if (!(x & 7) && row[x >> 3] == 0 && x + 8 <= Width) { x += 7; continue; }
        if (row[x >> 3] & (0x80 >> (x & 7))) { if (first < 0) first = x; last = x; }
      }
    }
    if (first >= 0) {
      WidenBox(first, y);
      WidenBox(last, y);
    }
  }
}

void TVXMask::UpdateAllMax() {
  bool all = true;
  for (int32_t y = 0; y < Height && all; ++y) {
    const uint8_t* row = Scanline(y);
    if (BitsPerPixel == 8) {
      for (int32_t x = 0; x < Width; ++x)
        if (row[x] != 255) { all = false; break; }
    } else {
      // With Width 20, two whole bytes are compared with 255 and pixels 16 to 19 are tested
      // singly, because the padding bits after them may be 0.
      const int32_t whole = Width / 8;
      for (int32_t i = 0; i < whole; ++i)
        if (row[i] != 255) { all = false; break; }
      for (int32_t x = whole * 8; x < Width && all; ++x)
        if (!(row[x >> 3] & (0x80 >> (x & 7)))) all = false;
    }
  }
  AllMax = all;
}

// Writes columns AX1..AX2 inclusive, clipped to the mask, and returns how many were written. The
// box is left to the caller. In a 1-bit mask the value 1 sets pixels and other values clear them.
int32_t TVXMask::DrawHorizontalLine(int32_t Value, int32_t AX1, int32_t Y, int32_t AX2) {
  // A line on a row outside the mask writes nothing (it is not pulled onto the
  // nearest row, which would smear polygons that reach past the edge).
  if (Y < 0 || Y >= Height || Width <= 0) return 0;
  AX1 = std::max(AX1, 0);
  AX2 = std::min(AX2, Width - 1);
  if (AllMax) {
    const bool max = BitsPerPixel == 8 ? Value == 255 : Value == 1;
    if (!max) AllMax = false;
  }
  if (AX2 < AX1) return 0;
  uint8_t* row = Scanline(Y);
  if (BitsPerPixel == 8) {
    std::memset(row + AX1, Value & 0xFF, static_cast<size_t>(AX2 - AX1 + 1));
  } else {
    const bool set = Value == 1;
    int32_t x = AX1;
    // Single bits are written up to a byte boundary, then whole bytes, then the rest. Columns
    // 3..20 become bits 3 to 7, one full byte for 8 to 15, and bits 16 to 20.
    while (x <= AX2 && (x & 7)) {
      const uint8_t bit = static_cast<uint8_t>(0x80u >> (x & 7));
      if (set) row[x >> 3] |= bit; else row[x >> 3] &= static_cast<uint8_t>(~bit);
      ++x;
    }
    if (x + 8 <= AX2 + 1) {
      const int32_t bytes = (AX2 + 1 - x) / 8;
      std::memset(row + (x >> 3), set ? 0xFF : 0, static_cast<size_t>(bytes));
      x += bytes * 8;
    }
    for (; x <= AX2; ++x) {
      const uint8_t bit = static_cast<uint8_t>(0x80u >> (x & 7));
      if (set) row[x >> 3] |= bit; else row[x >> 3] &= static_cast<uint8_t>(~bit);
    }
  }
  return AX2 - AX1 + 1;
}

namespace {

// One polygon edge stepped down the scan lines with an integer error term. All
// values are 64-bit so that far-away vertices cannot overflow.
struct TVXPolyEdge {
  int64_t X;      // x at the current scan line
  int64_t YTop;   // y of the upper end
  int64_t YMax;   // y of the lower end (the edge is active for YTop <= y < YMax)
  int64_t DX, DY; // lower minus upper, DY > 0
  // Holds 2 * DY times the distance from X to the exact edge, so the limit of half a pixel is
  // simply DY and no fractions are needed.
  int64_t Err;
  int64_t Q, R;   // DX div DY and its remainder

  void Start() {
    X = DXUpper;
    Err = 0;
  }
  // Places the edge K scan lines below its upper end, as K single steps would.
  void StartAt(int64_t K) {
    // 128-bit: with vertices far outside the mask the products pass 64 bits.
    using i128 = __int128;
    const i128 r = R < 0 ? -R : R;
    // The number of one-pixel corrections K steps would have made. For DX = 7, DY = 3, K = 2: Q =
    // 2, R = 1, c = (4 + 2) / 6 = 1, so X moves by 5 and Err is -2, the same as stepping twice.
    const i128 c = (2 * r * K + DY - 1) / (2 * static_cast<i128>(DY));
    X = static_cast<int64_t>(static_cast<i128>(DXUpper) + static_cast<i128>(Q) * K + (DX > 0 ? c : -c));
    Err = static_cast<int64_t>((R < 0 ? -1 : 1) * (2 * r * K - 2 * static_cast<i128>(DY) * c));
  }
  void Step() {
    X += Q;
    Err += 2 * R;
    // X is corrected once it is more than half a pixel off. R has the sign of DX because the
    // division truncates towards zero, so DX gives the direction.
    if (Err > DY || Err < -DY) {
      if (DX > 0) { X += 1; Err -= 2 * DY; }
      else { X -= 1; Err += 2 * DY; }
    }
  }
  int64_t DXUpper;  // x at the upper end
};

}  // namespace

// Fills an outline by the even-odd rule, with right and bottom edges exclusive. A rectangle from
// (2,3) to (10,8) writes columns 2..9 on rows 3..7, 40 pixels.
void TVXMask::DrawPolygon(int32_t Value, const TPoint* Points, int32_t Count) {
  if (!Points || Count <= 0) return;
  const int32_t bx1 = X1, by1 = Y1, bx2 = X2, by2 = Y2;
  int64_t minY = std::numeric_limits<int64_t>::max(), maxY = 0;
  for (int32_t i = 0; i < Count; ++i) {
    const TPoint p = Points[i];
    minY = std::min<int64_t>(minY, p.Y);
    maxY = std::max<int64_t>(maxY, p.Y);
    if (Value != 0) {
      X1 = std::min(X1, p.X);
      Y1 = std::min(Y1, p.Y);
      // The far vertex is exclusive, so the box ends one pixel before it: 9 for a vertex at x =
      // 10.
      if (p.X > X2) X2 = p.X - 1;
      if (p.Y > Y2) Y2 = p.Y - 1;
    }
  }
  if (Value != 0) LimitBox();

  std::vector<TVXPolyEdge> edges;
  edges.reserve(static_cast<size_t>(Count));
  for (int32_t i = 0; i < Count; ++i) {
    // The modulo closes the outline from the last point to the first. Horizontal edges are dropped
    // because they cross no scan line and would make DY zero.
    TPoint a = Points[i], b = Points[(i + 1) % Count];
    if (a.Y == b.Y) continue;
    if (a.Y > b.Y) std::swap(a, b);
    TVXPolyEdge e{};
    e.DXUpper = a.X;
    e.YTop = a.Y;
    e.YMax = b.Y;
    e.DX = static_cast<int64_t>(b.X) - a.X;
    e.DY = static_cast<int64_t>(b.Y) - a.Y;
    e.Q = e.DX / e.DY;
    e.R = e.DX - e.Q * e.DY;
    edges.push_back(e);
  }
  std::stable_sort(edges.begin(), edges.end(),
                   [](const TVXPolyEdge& l, const TVXPolyEdge& r) { return l.YTop < r.YTop; });

  // Only the scan lines inside the mask can write; edges that begin above the
  // first of them are placed on it directly instead of stepping from afar.
  const int64_t yFirst = std::max<int64_t>(minY, 0);
  const int64_t yLast = std::min<int64_t>(maxY, static_cast<int64_t>(Height) - 1);
  int64_t sum = 0;
  // These point into edges, which must not be resized or sorted again from here on.
  std::vector<TVXPolyEdge*> active;
  size_t next = 0;
  while (next < edges.size() && edges[next].YTop < yFirst) {
    TVXPolyEdge& e = edges[next++];
    if (e.YMax > yFirst) {
      e.StartAt(yFirst - e.YTop);
      active.push_back(&e);
    }
  }
  bool first = true;
  for (int64_t y = yFirst; y <= yLast; ++y) {
    if (!first) {
      // Ending edges leave before the others step and new ones join. A vertex between two
      // descending edges therefore counts once, which keeps the pairs below intact.
      std::erase_if(active, [y](const TVXPolyEdge* e) { return e->YMax == y; });
      for (TVXPolyEdge* e : active) e->Step();
    }
    first = false;
    while (next < edges.size() && edges[next].YTop == y) {
      TVXPolyEdge& e = edges[next++];
      e.Start();
      active.push_back(&e);
    }
    // Kept in x order every line, so crossing edges of a self-intersecting
    // outline still pair up by the even-odd rule.
    std::stable_sort(active.begin(), active.end(),
                     [](const TVXPolyEdge* l, const TVXPolyEdge* r) { return l->X < r->X; });
    for (size_t i = 0; i + 1 < active.size(); i += 2) {
      const int64_t ax = active[i]->X, bx = active[i + 1]->X;
      if (bx - 1 < ax) continue;
      // Clamping precedes the narrowing to 32 bits. The bounds -1 and Width lie just outside, so a
      // span wholly off one side still clips to nothing.
      const int32_t cx1 = static_cast<int32_t>(std::clamp<int64_t>(ax, -1, Width));
      const int32_t cx2 = static_cast<int32_t>(std::clamp<int64_t>(bx - 1, -1, Width));
      sum += DrawHorizontalLine(Value, cx1, static_cast<int32_t>(y), cx2);
    }
  }
  // A polygon that set nothing leaves the box as it was before it.
  if (sum == 0) {
    X1 = bx1; Y1 = by1; X2 = bx2; Y2 = by2;
  }
}

void TVXMask::DrawPolygons(int32_t Value, const TPoint* Points, int32_t Count) {
  if (Points && Count > 0) {
    int32_t start = 0;
    for (int32_t i = 0; i <= Count; ++i) {
      // The end of the list closes the last polygon and is tested first, so Points[Count] is never
      // read. Empty runs between separators are skipped.
      if (i == Count || Points[i].X == VXPolygonSeparator) {
        if (i > start) DrawPolygon(Value, Points + start, i - start);
        start = i + 1;
      }
    }
  }
  // Drawing lines only lowers AllMax, so a full scan is needed to notice that the polygons filled
  // the mask.
  UpdateAllMax();
}

// With Cut, values pushed over an edge are lost. Without it the offsets are shortened and returned
// to the caller: Width 100, X2 = 95 and DX = 10 give DX = 4.
void TVXMask::Translate(int32_t& DX, int32_t& DY, bool Cut) {
  if (IsEmpty()) SyncRect();
  if (IsEmpty()) return;
  if (Cut) {
    // The box is first cut to the columns that stay inside after the move: DX = -5 drops columns 0
    // to 4.
    X1 = static_cast<int32_t>(std::max<int64_t>(X1, -static_cast<int64_t>(DX)));
    Y1 = static_cast<int32_t>(std::max<int64_t>(Y1, -static_cast<int64_t>(DY)));
    X2 = static_cast<int32_t>(std::min<int64_t>(X2, static_cast<int64_t>(Width) - 1 - DX));
    Y2 = static_cast<int32_t>(std::min<int64_t>(Y2, static_cast<int64_t>(Height) - 1 - DY));
  } else {
    if (static_cast<int64_t>(X1) + DX < 0) DX = -X1;
    if (static_cast<int64_t>(X2) + DX >= Width) DX = Width - 1 - X2;
    if (static_cast<int64_t>(Y1) + DY < 0) DY = -Y1;
    if (static_cast<int64_t>(Y2) + DY >= Height) DY = Height - 1 - Y2;
  }
  if (DX == 0 && DY == 0) return;
  if (X2 < X1 || Y2 < Y1) {
    Empty();
    return;
  }
  const int32_t w = X2 - X1 + 1, h = Y2 - Y1 + 1;
  if (BitsPerPixel == 8) {
    // Source and target rows can overlap, so the values are read from a copy while Bits is cleared
    // and rewritten.
    std::vector<uint8_t> copy = Bits;
    std::fill(Bits.begin(), Bits.end(), 0);
    for (int32_t y = Y1; y <= Y2; ++y) {
      const int64_t ty = static_cast<int64_t>(y) + DY;
      if (ty < 0 || ty >= Height) continue;
      const uint8_t* src = copy.data() + static_cast<int64_t>(RowLength) * (Height - 1 - y);
      uint8_t* dst = Scanline(static_cast<int32_t>(ty));
      for (int32_t x = X1; x <= X2; ++x) {
        const int64_t tx = static_cast<int64_t>(x) + DX;
        if (tx >= 0 && tx < Width) dst[tx] = src[x];
      }
    }
  } else {
    const int32_t runBytes = (w + 7) / 8;
    std::vector<uint8_t> region(static_cast<size_t>(runBytes) * h);
    for (int32_t y = 0; y < h; ++y)
      VXCopyBits(region.data() + static_cast<size_t>(y) * runBytes, Scanline(Y1 + y), 0, X1, w,
                 RowLength);
    // The region was saved above; clearing any earlier would lose it.
    std::fill(Bits.begin(), Bits.end(), 0);
    for (int32_t y = 0; y < h; ++y)
      VXCopyBits(Scanline(Y1 + DY + y), region.data() + static_cast<size_t>(y) * runBytes,
                 X1 + DX, 0, w, runBytes);
  }
  X1 += DX; X2 += DX; Y1 += DY; Y2 += DY;
  LimitBox();
}

bool TVXMask::AllocateStretch(int32_t AWidth, int32_t AHeight) {
  // A buffer of the same size is reused with its old contents. AllocateBits drops it through
  // FreeBits, so a new depth set there does not inherit it.
  if (AWidth == StretchWidth && AHeight == StretchHeight && !StretchBits.empty()) return true;
  StretchRows.clear();
  StretchWidth = StretchHeight = StretchRowLength = 0;
  if (AWidth <= 0 || AHeight <= 0) return false;
  const int64_t rowLen = VXRowLength(AWidth, BitsPerPixel == 8 ? 8 : 1, 32);
  if (rowLen > kMaxInt || !AllocZeroed(StretchBits, rowLen * AHeight)) return false;
  StretchWidth = AWidth;
  StretchHeight = AHeight;
  StretchRowLength = static_cast<int32_t>(rowLen);
  StretchRows.resize(static_cast<size_t>(AHeight));
  // The table runs from the top row down, while the storage is bottom-up.
  for (int32_t i = 0; i < AHeight; ++i)
    StretchRows[static_cast<size_t>(i)] = StretchBits.data() + rowLen * (AHeight - 1 - i);
  return true;
}

uint8_t* TVXMask::StretchRow(int32_t Row) const {
  if (Row < 0 || Row >= StretchHeight) return nullptr;
  return StretchRows[static_cast<size_t>(Row)];
}

void VXStretchBits(int32_t BitsPerPixel, uint8_t* Dest, int32_t WidthDst, int32_t HeightDst,
                   int32_t XSrc, int32_t YSrc, int32_t WidthSrc, int32_t HeightSrc,
                   const uint8_t* Bits, int32_t Width, int32_t Height,
                   int32_t X1, int32_t Y1, int32_t X2, int32_t Y2) {
  if (WidthDst <= 0 || HeightDst <= 0 || !Dest) return;
  const int64_t bpp = BitsPerPixel == 8 ? 8 : 1;
  const int64_t dstRow = VXRowLength(WidthDst, bpp, 32);
  // Clearing comes before the source checks, so a missing source gives a blank result. The 1-bit
  // branch below relies on it too, as it only sets bits.
  std::memset(Dest, 0, static_cast<size_t>(dstRow * HeightDst));
  if (!Bits || Width <= 0 || Height <= 0 || WidthSrc <= 0 || HeightSrc <= 0) return;
  const int64_t srcRow = VXRowLength(Width, bpp, 32);
  // Source steps are fixed-point with 14 fraction bits. Scaling 50 columns to 100 gives 8192, so
  // column 3 reads 24576 >> 14 = 1.
  const int64_t stepX = Trunc64(static_cast<double>(WidthSrc) / WidthDst * 16384);
  const int64_t stepY = Trunc64(static_cast<double>(HeightSrc) / HeightDst * 16384);
  // Only destination columns that the box can reach are visited. At that scale, box columns 10..19
  // give 20..40.
  const int64_t j1 = std::max<int64_t>(static_cast<int64_t>(X1 - static_cast<int64_t>(XSrc)) * WidthDst / WidthSrc, 0);
  const int64_t j2 = std::min<int64_t>((static_cast<int64_t>(X2) - XSrc + 1) * WidthDst / WidthSrc, WidthDst - 1);
  const int64_t i1 = std::max<int64_t>(static_cast<int64_t>(Y1 - static_cast<int64_t>(YSrc)) * HeightDst / HeightSrc, 0);
  const int64_t i2 = std::min<int64_t>((static_cast<int64_t>(Y2) - YSrc + 1) * HeightDst / HeightSrc, HeightDst - 1);
  for (int64_t i = i1; i <= i2; ++i) {
    const int64_t sy = YSrc + ((i * stepY) >> 14);
    if (sy < 0 || sy >= Height) continue;  // never read outside the mask
    const uint8_t* src = Bits + srcRow * (Height - 1 - sy);
    uint8_t* dst = Dest + dstRow * (HeightDst - 1 - i);
    for (int64_t j = j1; j <= j2; ++j) {
      const int64_t sx = XSrc + ((j * stepX) >> 14);
      if (sx < 0 || sx >= Width) continue;
      if (bpp == 8) {
        dst[j] = src[sx];
      } else if (src[sx >> 3] & (0x80 >> (sx & 7))) {
        dst[j >> 3] |= static_cast<uint8_t>(0x80u >> (j & 7));
      }
    }
  }
}
