// Frames converted to the reader's pictures, and the orientation films ask for.
#include "filmconvert.h"

extern "C" {
#include <libavutil/display.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <cstring>
#include <vector>

namespace film {

namespace {

int32_t RowSizeOf(int32_t Width) { return ((Width * 3) + 3) & ~3; }

}  // namespace

TOrientation OrientationOf(const int32_t* Matrix) {
  TOrientation o;
  if (!Matrix) return o;
  double turn = -av_display_rotation_get(Matrix);
  if (turn != turn) return o;  // a matrix without a scale (NaN)
  turn -= 360 * std::floor(turn / 360 + 0.9 / 360);
  const int quarter = static_cast<int>(std::lround(turn / 90)) % 4;
  if (std::fabs(turn - 90.0 * quarter) > 1.0 && std::fabs(turn - 360) > 1.0) return o;
  const auto sign = [](int32_t V) { return V < 0 ? -1 : 1; };
  const int32_t a = Matrix[0], b = Matrix[1], c = Matrix[3], d = Matrix[4];
  if (quarter % 2 == 0) {
    o.UX = sign(a);
    o.VY = sign(d);
  } else {
    o.Swap = true;
    o.UX = o.VY = 0;
    o.VX = sign(c);
    o.UY = sign(b);
  }
  return o;
}

bool ConvertFrame(SwsContext*& Scaler, const AVFrame* Src, const TOrientation& Turn, TMediaFrame& Out) {
  const int w = Src->width, h = Src->height;
  if (w <= 0 || h <= 0 || w > MaxFrameSide || h > MaxFrameSide || int64_t{w} * h > MaxFramePixels) return false;
  if (Src->format < 0) return false;
  Scaler = sws_getCachedContext(Scaler, w, h, static_cast<AVPixelFormat>(Src->format), w, h, AV_PIX_FMT_BGR24,
                                SWS_BICUBIC, nullptr, nullptr, nullptr);
  if (!Scaler) return false;
  const int32_t rowSize = RowSizeOf(w);
  std::vector<uint8_t> topDown(static_cast<size_t>(rowSize) * h + 64);
  uint8_t* dst[4] = {topDown.data(), nullptr, nullptr, nullptr};
  int dstStride[4] = {rowSize, 0, 0, 0};
  if (sws_scale(Scaler, Src->data, Src->linesize, 0, h, dst, dstStride) != h) return false;
  const int outW = Turn.Swap ? h : w, outH = Turn.Swap ? w : h;
  const int32_t outRowSize = RowSizeOf(outW);
  Out.Width = outW;
  Out.Height = outH;
  Out.RowSize = outRowSize;
  Out.Bits.assign(static_cast<size_t>(outRowSize) * outH, 0);
  if (!Turn.Swap && Turn.UX > 0 && Turn.VY > 0) {
    for (int y = 0; y < h; ++y)
      std::memcpy(Out.Bits.data() + static_cast<size_t>(h - 1 - y) * rowSize,
                  topDown.data() + static_cast<size_t>(y) * rowSize, static_cast<size_t>(rowSize));
    return true;
  }
  // Byte steps through the stored picture for a step right and a step down the shown one.
  const ptrdiff_t stepX = ptrdiff_t{3} * Turn.UX + ptrdiff_t{rowSize} * Turn.VX;
  const ptrdiff_t stepY = ptrdiff_t{3} * Turn.UY + ptrdiff_t{rowSize} * Turn.VY;
  const int u0 = Turn.UX < 0 || Turn.UY < 0 ? w - 1 : 0, v0 = Turn.VX < 0 || Turn.VY < 0 ? h - 1 : 0;
  const uint8_t* origin = topDown.data() + static_cast<ptrdiff_t>(v0) * rowSize + ptrdiff_t{3} * u0;
  for (int y = 0; y < outH; ++y) {
    const uint8_t* from = origin + stepY * y;
    uint8_t* to = Out.Bits.data() + static_cast<size_t>(outH - 1 - y) * outRowSize;
    for (int x = 0; x < outW; ++x, from += stepX, to += 3) {
      to[0] = from[0];
      to[1] = from[1];
      to[2] = from[2];
    }
  }
  return true;
}

}  // namespace film
