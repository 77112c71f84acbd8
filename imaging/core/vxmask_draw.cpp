// Drawing the selection mask at view scale: inverted onto a canvas, the animated
// two-colour outline, and the dotted veil outside the selection.
#include <algorithm>

#include "gdi.h"
#include "graphics.h"
#include "vxmask.h"

namespace {

// Paints a selection mask into a view that may be zoomed and scrolled. Draw hands the 1-bit mask
// straight to GDI, while DrawOutline and DrawOutsidePattern first have StretchToWork resample the
// requested source rectangle into StretchBits, then test that copy pixel by pixel. Both share this
// one buffer, so it must be refilled before each pass. Steps in 1/16384 of a source pixel per view
// pixel convert mask coordinates into loop bounds.
int64_t Step14(int32_t Src, int32_t Dst) {
  // A fixed-point step of 0 (a source far smaller than the destination) would
  // divide by zero below; the smallest step keeps the arithmetic defined.
  return std::max<int64_t>(Trunc64(static_cast<double>(Src) / Dst * 16384), 1);
}

// One-bit rows hold the leftmost pixel in the highest bit: j = 10 tests byte 1 with mask 0x20. In
// 8-bit rows any nonzero byte counts as selected.
bool StretchBit(const uint8_t* row, int32_t j, int32_t bpp) {
  return bpp == 8 ? row[j] != 0 : (row[j >> 3] & (0x80 >> (j & 7))) != 0;
}

}  // namespace

bool TVXMask::StretchToWork(int32_t WidthDst, int32_t HeightDst, int32_t XSrc, int32_t YSrc, int32_t WidthSrc,
                            int32_t HeightSrc) {
  if (!AllocateStretch(WidthDst, HeightDst)) return false;
  VXStretchBits(BitsPerPixel == 8 ? 8 : 1, StretchBits.data(), WidthDst, HeightDst, XSrc, YSrc, WidthSrc, HeightSrc,
                GetBits(), Width, Height, X1, Y1, X2, Y2);
  return true;
}

void TVXMask::Draw(TCanvas* Canvas, int32_t XDst, int32_t YDst, int32_t WidthDst, int32_t HeightDst,
                   int32_t XSrc, int32_t YSrc, int32_t WidthSrc, int32_t HeightSrc) {
  if (!Canvas || BitsPerPixel != 1 || IsEmpty() || Bits.empty()) return;
  BITMAPINFO info;
  info.bmiHeader.biSize = 40;
  info.bmiHeader.biWidth = Width;
  info.bmiHeader.biHeight = Height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 1;
  info.bmiHeader.biCompression = BI_RGB;
  // With SRCINVERT, clear bits (black) leave the canvas unchanged and set bits (white) invert it,
  // so a second identical call restores the picture.
  info.bmiColors = {RGBQUAD{0, 0, 0, 0}, RGBQUAD{255, 255, 255, 0}};
  // A positive biHeight means bottom-up rows, so the source y is counted from the bottom: Height
  // 100, YSrc 10 and HeightSrc 30 give 60.
  StretchDIBits(Canvas->GetHandle(), XDst, YDst, WidthDst, HeightDst, XSrc, Height - HeightSrc - YSrc, WidthSrc,
                HeightSrc, Bits.data(), &info, DIB_RGB_COLORS, SRCINVERT);
}

void TVXMask::DrawOutline(TCanvas* Canvas, int32_t XDst, int32_t YDst, int32_t WidthDst, int32_t HeightDst,
                          int32_t XSrc, int32_t YSrc, int32_t WidthSrc, int32_t HeightSrc, int32_t Phase,
                          TColor ColorA, TColor ColorB) {
  if (!Canvas || WidthDst < 1 || HeightDst < 1 || IsEmpty() || WidthSrc < 1 || HeightSrc < 1) return;
  if (!StretchToWork(WidthDst, HeightDst, XSrc, YSrc, WidthSrc, HeightSrc)) return;
  const int32_t bpp = BitsPerPixel == 8 ? 8 : 1;
  const int64_t stepX = Step14(WidthSrc, WidthDst), stepY = Step14(HeightSrc, HeightDst);
  // Only view pixels near the selection's bounding box are scanned. At double size stepY is 8192,
  // so Y1 = 10 and Y2 = 19 with YSrc = 0 give rows 20 to 41; the extra row at the end allows for
  // rounding.
  const int32_t i1 = static_cast<int32_t>(std::max<int64_t>((static_cast<int64_t>(Y1) - YSrc) * 16384 / stepY, 0));
  const int32_t i2 = static_cast<int32_t>(std::min<int64_t>((static_cast<int64_t>(Y2) - YSrc + 1) * 16384 / stepY + 1, HeightDst - 1));
  const int32_t j1 = static_cast<int32_t>(std::max<int64_t>((static_cast<int64_t>(X1) - XSrc) * 16384 / stepX, 0));
  const int32_t j2 = static_cast<int32_t>(std::min<int64_t>((static_cast<int64_t>(X2) - XSrc + 1) * 16384 / stepX + 1, WidthDst - 1));
  Canvas->GetPen()->SetStyle(TPenStyle::psSolid);
  Canvas->GetPen()->SetMode(TPenMode::pmCopy);
  const int32_t lastJ = WidthDst - 1, lastI = HeightDst - 1;
  // The truncated position of the last column can fall short of X2 even when the full width is
  // shown: 1000 pixels in 3 columns reach only 666. Hence the separate test for the full width.
  const bool rightVisible = XSrc + ((static_cast<int64_t>(lastJ) * stepX) >> 14) >= X2 || WidthSrc == Width;
  const bool bottomVisible = YSrc + ((static_cast<int64_t>(lastI) * stepY) >> 14) >= Y2 || HeightSrc == Height;
  auto value = [&](int32_t j, int32_t i) { return StretchBit(StretchRow(i), j, bpp); };
  for (int32_t i = i1; i <= i2; ++i) {
    for (int32_t j = j1; j <= j2; ++j) {
      if (!value(j, i)) continue;
      bool border;
      // A selected pixel on the view's edge is outlined only if the selection ends there; where it
      // continues out of view, the neighbour test decides.
      if (j == 0 && XSrc <= X1) border = true;
      else if (j == lastJ && rightVisible) border = true;
      else if (i == 0 && YSrc <= Y1) border = true;
      else if (i == lastI && bottomVisible) border = true;
      else {
        border = false;
        // Any clear pixel among the eight neighbours makes a border; clamping keeps the reads
        // inside the stretched mask.
        for (int32_t r = std::max(i - 1, 0); r <= std::min(i + 1, lastI) && !border; ++r)
          for (int32_t c = std::max(j - 1, 0); c <= std::min(j + 1, lastJ); ++c)
            if (!value(c, r)) {
              border = true;
              break;
            }
      }
      if (!border) continue;
      const int32_t x = XDst + j, y = YDst + i;
      // Gives diagonal stripes four pixels wide; raising Phase by one shifts them one pixel. With
      // x + y = 10, Phase 0 gives 2 and ColorB, Phase 2 gives 4 and ColorA.
      Canvas->SetPixel(x, y, (x + y + Phase) % 8 < 4 ? ColorB : ColorA);
    }
  }
}

void TVXMask::DrawOutsidePattern(TBitmap* Bitmap, int32_t XDst, int32_t YDst, int32_t WidthDst, int32_t HeightDst,
                                 int32_t XSrc, int32_t YSrc, int32_t WidthSrc, int32_t HeightSrc) {
  if (!Bitmap || WidthDst < 1 || HeightDst < 1 || IsEmpty() || WidthSrc < 1 || HeightSrc < 1) return;
  // The loop below writes three bytes per pixel, so other formats are left untouched.
  if (Bitmap->GetPixelFormat() != TPixelFormat::pf24bit) return;
  if (!StretchToWork(WidthDst, HeightDst, XSrc, YSrc, WidthSrc, HeightSrc)) return;
  const int32_t bpp = BitsPerPixel == 8 ? 8 : 1;
  const int64_t stepX = Step14(WidthSrc, WidthDst), stepY = Step14(HeightSrc, HeightDst);
  // Stops the veil about where the image ends when the source rectangle reaches past it.
  const int32_t lastI = static_cast<int32_t>(std::min<int64_t>((static_cast<int64_t>(Height) - YSrc) * 16384 / stepY + 1, HeightDst - 1));
  const int32_t lastJ = static_cast<int32_t>(std::min<int64_t>((static_cast<int64_t>(Width) - XSrc) * 16384 / stepX + 1, WidthDst - 1));
  const int32_t bw = Bitmap->GetWidth(), bh = Bitmap->GetHeight();
  for (int32_t i = 0; i <= lastI; ++i) {
    const int32_t y = YDst + i;
    if (y < 0 || y >= bh) continue;  // only the part of the bitmap that exists
    uint8_t* row = Bitmap->ScanLine(y);
    const uint8_t* m = StretchRow(i);
    for (int32_t j = 0; j <= lastJ; ++j) {
      const int32_t x = XDst + j;
      // The checkerboard is anchored at the destination corner, not the bitmap's, and selected
      // pixels keep their colour.
      if (x < 0 || x >= bw || ((i + j) & 1) || StretchBit(m, j, bpp)) continue;
      row[3 * static_cast<int64_t>(x)] = 97;
      row[3 * static_cast<int64_t>(x) + 1] = 97;
      row[3 * static_cast<int64_t>(x) + 2] = 97;
    }
  }
}
