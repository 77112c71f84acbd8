// The selection mask: one 1-bit or 8-bit value per image pixel with the bounding
// box of the non-zero values. Views keep the user's selection in one, the
// processing component copies results back through it, and the transparency
// readers hand their masks to the image's alpha channel through it.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "classes.h"

class TVXBitmap;
class TCanvas;
class TBitmap;
using TColor = int32_t;

// The x coordinate of the point that separates polygons in a DrawPolygons list.
constexpr int32_t VXPolygonSeparator = 0xFFFFF;

// Nearest-neighbour scaling of the box region (X1..Y2, inclusive) of a bottom-up,
// 32-bit aligned value raster into Dest (HeightDst rows of WidthDst values, same
// depth, bottom-up, 32-bit aligned). Dest must hold that many bytes; it is zeroed.
void VXStretchBits(int32_t BitsPerPixel, uint8_t* Dest, int32_t WidthDst, int32_t HeightDst,
                   int32_t XSrc, int32_t YSrc, int32_t WidthSrc, int32_t HeightSrc,
                   const uint8_t* Bits, int32_t Width, int32_t Height,
                   int32_t X1, int32_t Y1, int32_t X2, int32_t Y2);

class TVXMask : public TObject {
 public:
  TVXMask();
  ~TVXMask() override;

  int32_t Width = 0;
  int32_t Height = 0;
  int32_t BitsPerPixel = 1;
  int32_t RowLength = 0;
  // The bounding box of the non-zero values, inclusive; X1 = MaxInt when empty.
  int32_t X1 = std::numeric_limits<int32_t>::max();
  int32_t Y1 = std::numeric_limits<int32_t>::max();
  int32_t X2 = 0;
  int32_t Y2 = 0;
  bool AllMax = false;

  // Frees what was there and allocates zeroed rows; on a size that cannot be
  // allocated the mask is left without rows (Width and Height 0).
  void AllocateBits(int32_t AWidth, int32_t AHeight, int32_t ABitsPerPixel);
  void FreeBits();
  void Resize(int32_t NewWidth, int32_t NewHeight);

  void SetPixel(int32_t X, int32_t Y, int32_t Value);
  int32_t GetPixel(int32_t X, int32_t Y) const;
  bool IsPointInside(int32_t X, int32_t Y) const { return GetPixel(X, Y) != 0; }
  // Row Y (0 = top) of the value rows; nil when the mask has no rows.
  uint8_t* Scanline(int32_t Y) const;
  const uint8_t* GetBits() const { return Bits.empty() ? nullptr : Bits.data(); }

  void Fill(int32_t Value);
  void Empty();
  bool IsEmpty() const { return X1 == std::numeric_limits<int32_t>::max(); }
  void SyncRect();
  void UpdateAllMax();

  int32_t DrawHorizontalLine(int32_t Value, int32_t AX1, int32_t Y, int32_t AX2);
  // Points are (x, y) pairs; Count is the number of points.
  void DrawPolygon(int32_t Value, const TPoint* Points, int32_t Count);
  void DrawPolygons(int32_t Value, const TPoint* Points, int32_t Count);
  void Translate(int32_t& DX, int32_t& DY, bool Cut);

  void CopyBitmap(TVXBitmap* Dest, TVXBitmap* Source, bool DestOffset, bool SourceOffset,
                  bool WithAlpha);
  void CopyAlpha(TVXBitmap* Dest, TVXBitmap* Source, bool SourceOffset, bool DestOffset);

  // Drawing at view scale: (XSrc, YSrc, WidthSrc, HeightSrc) is the part of the mask
  // shown in the destination rectangle. Draw inverts the canvas under a 1-bit mask;
  // DrawOutline draws the border in dashes of ColorA and ColorB that run with Phase;
  // DrawOutsidePattern greys every other pixel outside the selection in a 24-bit
  // bitmap.
  void Draw(TCanvas* Canvas, int32_t XDst, int32_t YDst, int32_t WidthDst, int32_t HeightDst, int32_t XSrc,
            int32_t YSrc, int32_t WidthSrc, int32_t HeightSrc);
  void DrawOutline(TCanvas* Canvas, int32_t XDst, int32_t YDst, int32_t WidthDst, int32_t HeightDst,
                   int32_t XSrc, int32_t YSrc, int32_t WidthSrc, int32_t HeightSrc, int32_t Phase,
                   TColor ColorA, TColor ColorB);
  void DrawOutsidePattern(TBitmap* Bitmap, int32_t XDst, int32_t YDst, int32_t WidthDst, int32_t HeightDst,
                          int32_t XSrc, int32_t YSrc, int32_t WidthSrc, int32_t HeightSrc);

  // The work buffer used for drawing at view scale (rows of the mask's depth).
  uint8_t* StretchRow(int32_t Row) const;
  int32_t StretchWidth = 0;
  int32_t StretchHeight = 0;

 protected:
  std::vector<uint8_t> Bits;
  std::vector<uint8_t> StretchBits;
  std::vector<uint8_t*> StretchRows;
  int32_t StretchRowLength = 0;

  void SetEmptyBox();
  void LimitBox();
  // Grows the box to hold (X, Y), which lies inside the mask.
  void WidenBox(int32_t X, int32_t Y);
  // (Re)allocates the work buffer at the given size; false when it cannot.
  bool AllocateStretch(int32_t AWidth, int32_t AHeight);
  // The work buffer at WidthDst x HeightDst holding the shown part of the mask,
  // stretched; false when the buffer cannot be allocated.
  bool StretchToWork(int32_t WidthDst, int32_t HeightDst, int32_t XSrc, int32_t YSrc, int32_t WidthSrc,
                     int32_t HeightSrc);
  // The part of the box whose source and destination pixels lie inside both
  // bitmaps; false when nothing remains.
  bool CoveredRect(TVXBitmap* Dest, TVXBitmap* Source, bool DestOffset, bool SourceOffset,
                   int32_t& CX1, int32_t& CY1, int32_t& CX2, int32_t& CY2) const;
};
