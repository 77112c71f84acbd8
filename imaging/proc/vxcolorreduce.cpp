// Colour-count reduction and grey conversion (see vxcolorreduce.h).
#include "vxcolorreduce.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

#include "rtltypes.h"
#include "graphics.h"
#include "vxbitmap.h"
#include "vxcolor.h"
#include "vxdib.h"
#include "vxhisto.h"
#include "vxparallel.h"
#include "vxprocrows.h"
#include "vxquantize.h"
#include "vxrefuse.h"

namespace {

// The 8 x 8 Bayer matrix: the row by the column mod 8, the entry by the row mod 8.
constexpr int32_t kDither[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},   {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},  {63, 31, 55, 23, 61, 29, 53, 21},
};

}  // namespace

// Nothing to do counts as success: a nil, empty or non-24-bit picture, or NumColors below 1,
// returns true with the picture unchanged. A caller's Palette needs room for the smaller of
// NumColors and kVXMaxQuantColors; without one, a local table of that size serves.
bool VXQuantizeInPlace(TVXBitmap* B, int32_t NumColors, TVXRGB* Palette, TObject* Sender,
                       const TVXProgressEvent& OnProgress) {
  return VXRefuseOnExhaustion([&] {
    if (!B || B->IsEmpty() || B->GetPixelFormat() != vx24RGB || NumColors < 1) return true;
    // More colours than the quantizer builds cannot be asked of it.
    const int32_t n = std::min(NumColors, kVXMaxQuantColors);
    std::vector<TVXRGB> own;
    TVXRGB* pal = Palette;
    if (!pal) {
      own.resize(static_cast<size_t>(n));
      pal = own.data();
    }
    // The quantizer fills pal from the picture's pixels, so it must be finished before the loop
    // below starts overwriting them.
    TVXQuantizer q(B, std::span<TVXRGB>(pal, static_cast<size_t>(n)), n);
    TVXRowTable rows(B);
    const int32_t W = rows.Width(), H = rows.Height();
    // The palette is built; mapping a pixel to it reads nothing another row writes.
    VXParallelRows(
        H, int64_t{rows.RowSize()} * H * 8,
        [&](int32_t y0, int32_t y1) {
          for (int32_t y = y0; y < y1; ++y) {
            uint8_t* p = rows[y];
            for (int32_t x = 0; x < W; ++x, p += 3) {
              const TVXRGB c{p[0], p[1], p[2]};
              const TVXRGB& o = pal[q.RGBToIndex(c)];
              // Pixels lie in memory as blue, green, red.
              p[0] = o.b;
              p[1] = o.g;
              p[2] = o.r;
            }
          }
        },
        VXRowPercent(Sender, OnProgress, H));
    rows.Commit();
    return true;
  });
}

// The 1-bit picture is built in d and handed to B only at the end. If d cannot be allocated, B
// stays vx24RGB, and ReduceToTwoColors tells failure by that format.
void VXOrderedDither1Bit(TVXBitmap* B, TVXCodecProgress& Progress) {
  if (!B || B->IsEmpty() || B->GetPixelFormat() != vx24RGB) return;
  const int32_t W = B->GetWidth(), H = B->GetHeight();
  TVXBitmap d;
  VXPrepareLike(&d, B);
  if (!d.Allocate(W, H, vx1g)) return;
  Progress.PercentPerRow = 100 / (H + 0.5);
  TVXRowTable src(B);
  TVXRowTable dst(&d, false);
  // The ordered dither looks at the row number, never at a neighbouring row.
  VXParallelRows(
      H, int64_t{src.RowSize()} * H * 2,
      [&](int32_t y0, int32_t y1) {
        for (int32_t y = y0; y < y1; ++y) {
          const uint8_t* p = src[y];
          uint8_t* o = dst[y];
          // The loop only sets bits for white, so the row must start all black; this also clears
          // the padding bits after the last pixel.
          std::memset(o, 0, static_cast<size_t>(dst.RowSize()));
          for (int32_t x = 0; x < W; ++x, p += 3) {
            // Grey 0..255 becomes 0..63, the range of the matrix entries. Grey 128 gives 32, which
            // exceeds the 32 entries 0..31, so half of a flat area turns white. Near-white gets 64
            // to beat even entry 63; otherwise pure white (63) would keep one black dot in every 8
            // x 8 cell.
            const int32_t v = (p[0] >= 251 && p[1] >= 251 && p[2] >= 251) ? 64 : (VXGray8(p[2], p[1], p[0]) >> 2);
            // The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1.
            if (v > kDither[x & 7][y & 7]) o[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
          }
        }
      },
      Progress.OnProgress ? TVXRowsDoneProc([&](int32_t done) { VXDoProgress(Progress, done); }) : TVXRowsDoneProc{});
  dst.Commit();
  VXTakePixels(B, &d);
}

void VXThreshold1Bit(TVXBitmap* B, int32_t Level, TVXCodecProgress& Progress) {
  if (!B || B->IsEmpty() || B->GetPixelFormat() != vx24RGB) return;
  TVXBitmap d;
  VXPrepareLike(&d, B);
  // As in the ordered dither, a failed allocation leaves B in 24 bits for the caller to notice.
  if (!d.Allocate(B->GetWidth(), B->GetHeight(), vx1g)) return;
  VXThresholdTo1Bit(B, &d, Level, Progress);
  VXTakePixels(B, &d);
}

void VXGrayRect(TVXBitmap* B, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, TObject* Sender,
                const TVXProgressEvent& OnProgress) {
  if (!B || B->IsEmpty() || B->GetPixelFormat() != vx24RGB) return;
  // X2 and Y2 are exclusive and become inclusive last positions within the picture: at width 100,
  // X1 = -5 and X2 = 200 cover columns 0..99.
  const int32_t lastX = std::min(X2, B->GetWidth()) - 1, lastY = std::min(Y2, B->GetHeight()) - 1;
  X1 = std::max(X1, 0);
  Y1 = std::max(Y1, 0);
  if (lastX < X1 || lastY < Y1) return;
  const int32_t rows = lastY - Y1 + 1;
  TVXRowTable t(B);
  VXParallelRows(
      rows, int64_t{lastX - X1 + 1} * 6 * rows,
      [&](int32_t r0, int32_t r1) {
        // Bands count from 0 within the rectangle, so Y1 turns them into picture rows.
        for (int32_t y = Y1 + r0; y < Y1 + r1; ++y) {
          uint8_t* p = t[y] + static_cast<size_t>(X1) * 3;
          for (int32_t x = X1; x <= lastX; ++x, p += 3) p[0] = p[1] = p[2] = static_cast<uint8_t>(VXGray8(p[2], p[1], p[0]));
        }
      },
      VXRowPercent(Sender, OnProgress, rows));
  t.Commit();
}

// Each source byte selects a ready-made run of 8 pixels, 24 bytes. For n = 10, one whole run is
// copied, then 6 bytes from the run of S[1]; with no remainder, no further source byte is read.
void VXExpand1BitRow(const uint8_t* S, uint8_t* D, int32_t n) {
  if (n <= 0) return;
  for (int32_t i = 0; i < n / 8; ++i, D += 24) std::memcpy(D, VX1BitExpansion[S[i]].data(), 24);
  if (n % 8) std::memcpy(D, VX1BitExpansion[S[n / 8]].data(), static_cast<size_t>(n % 8) * 3);
}

void VXConvert1BitTBitmapTo24(TBitmap* S, TBitmap* D, TObject* Sender, const TVXProgressEvent& OnProgress) {
  if (!S || !D || S->GetPixelFormat() != TPixelFormat::pf1bit) return;
  const int32_t W = S->GetWidth(), H = S->GetHeight();
  // Shrinking first spares the format change from converting the old contents.
  D->SetSize(1, 1);
  D->SetPixelFormat(TPixelFormat::pf24bit);
  D->SetSize(W, H);
  if (W <= 0 || H <= 0) return;
  // The half row keeps the last report under 100: at H = 100 it is Trunc(99.5) = 99.
  const double perRow = 100 / (H + 0.5);
  for (int32_t y = 0; y < H; ++y) {
    VXExpand1BitRow(S->ScanLine(y), D->ScanLine(y), W);
    if (OnProgress) OnProgress(Sender, Trunc(perRow * (y + 1)));
  }
}
