// The soft drop shadow drawn through the alpha channel: the alpha is blurred (by a
// Gaussian or by the "Blur" convolution preset), offset, and combined with the
// shadow colour under the object.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "vxbitmap.h"
#include "vxhisto.h"
#include "vxparallel.h"
#include "vxprocfx.h"
#include "vxprocrows.h"
#include "vxrefuse.h"

namespace {

int32_t ShadowMargin(int32_t ox, int32_t oy, double radius) {
  const int64_t off = std::max<int64_t>(std::llabs(ox), std::llabs(oy));
  return static_cast<int32_t>(std::clamp<int64_t>(2 * off + Trunc(radius * 5), 1, 1 << 20));
}

// Combines pixels and alpha over X1..X2, Y1..Y2 (inclusive, inside the image) from
// the unblurred alpha Orig (Width values a row) and the blurred alpha now in the
// channel.
void CombineShadow(TVXBitmap* bmp, TVXBitmap* alpha, const std::vector<uint8_t>& orig,
                   int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t shadowColor,
                   int32_t intensity, bool divide1g) {
  const TVXPixelFormat f = bmp->GetPixelFormat();
  if (f != vx24RGB && f != vx1g) return;
  const int32_t w = bmp->GetWidth();
  const double d = 3 - std::clamp(intensity, 0, 100) / 100.0 * 2;
  const int sc[3] = {shadowColor & 0xFF, (shadowColor >> 8) & 0xFF, (shadowColor >> 16) & 0xFF};
  // Each row combines its own pixels and alpha: bands of rows.
  const int64_t work = VXRowWork({bmp, alpha}, 4);
  VXParallelRows(y2 - y1 + 1, work, [&](int32_t r0, int32_t r1) {
    std::vector<uint8_t> arow(static_cast<size_t>(w));
    for (int32_t y = y1 + r0; y < y1 + r1; ++y) {
      std::memcpy(arow.data(), alpha->Scanline(y), static_cast<size_t>(w));
      uint8_t* p = bmp->Scanline(y);
      const uint8_t* o = orig.data() + static_cast<size_t>(y) * w;
      for (int32_t x = x1; x <= x2; ++x) {
        const int ov = o[x], s = arow[static_cast<size_t>(x)];
        if (ov != 0 || ov == s) {
          if (f == vx24RGB && ov > 0 && ov < 255) {
            const double v = s / 255.0, c = ov / 255.0;
            uint8_t* px = p + 3 * static_cast<int64_t>(x);
            for (int ch = 0; ch < 3; ++ch) {
              const int shadowed = Trunc(sc[ch] * v + (1 - v) * px[ch]);
              px[ch] = static_cast<uint8_t>(std::clamp(Trunc(c * px[ch] + (1 - c) * shadowed), 0, 255));
            }
            arow[static_cast<size_t>(x)] = static_cast<uint8_t>(std::clamp(Trunc((c + v * (1 - c)) * 255), 0, 255));
          } else {
            arow[static_cast<size_t>(x)] = static_cast<uint8_t>(ov);
          }
        } else {
          if (f == vx24RGB) {
            uint8_t* px = p + 3 * static_cast<int64_t>(x);
            px[0] = static_cast<uint8_t>(sc[0]);
            px[1] = static_cast<uint8_t>(sc[1]);
            px[2] = static_cast<uint8_t>(sc[2]);
          } else {
            p[x >> 3] &= static_cast<uint8_t>(~(0x80u >> (x & 7)));
          }
          const bool divide = d != 1 && (f == vx24RGB || divide1g);
          arow[static_cast<size_t>(x)] = static_cast<uint8_t>(divide ? Trunc(s / d) : s);
        }
      }
      std::memcpy(alpha->Scanline(y), arow.data(), static_cast<size_t>(w));
    }
  });
}

// The processing unit's "Blur" preset over an inclusive rectangle of a vx8g image
// (nine ones over nine, when the presets were not built).
void Blur3x3Rect(TVXBitmap* b, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  if (x2 < x1 || y2 < y1) return;
  TVXKernel3x3 kernel;
  for (int32_t& w : kernel.W) w = 1;
  kernel.Divisor = 9;
  for (size_t i = 0; i < VXFilterPresetNames.size() && i < VXFilterPresets.size(); ++i)
    if (VXFilterPresetNames[i] == "Blur") kernel = VXFilterPresets[i];
  VXConvolve3x3(b, kernel, x1, y1, x2 + 1, y2 + 1);
}

std::vector<uint8_t> CopyAlphaRows(TVXBitmap* alpha) {
  const int32_t w = alpha->GetWidth(), h = alpha->GetHeight();
  std::vector<uint8_t> v(static_cast<size_t>(w) * static_cast<size_t>(h));
  for (int32_t y = 0; y < h; ++y) std::memcpy(v.data() + static_cast<size_t>(y) * w, alpha->Scanline(y), static_cast<size_t>(w));
  return v;
}

}  // namespace

void VXSoftShadow(TVXBitmap* Bitmap, int32_t OffsetX, int32_t OffsetY, TObject* Sender,
                  const TVXProgressEvent& OnProgress, int32_t ShadowColor, bool Enlarge,
                  int32_t Intensity, double Radius) {
  if (!Bitmap || Bitmap->GetWidth() <= 0 || Bitmap->GetHeight() <= 0) return;
  // Several steps change the picture (the canvas, the alpha, the pixels): they work
  // on a copy beside it, which it takes only when all are done, so that a shadow
  // without its memory leaves the picture as it was.
  VXRefuseOnExhaustion([&] {
    TVXBitmap work;
    if (!VXCopyBeside(&work, Bitmap)) return false;
    TVXBitmap* alpha = work.GetAlphaChannel();
    if (!alpha) return false;
    alpha->SetAllMax(false);
    if (Enlarge) {
      const int32_t m = ShadowMargin(OffsetX, OffsetY, Radius);
      if (!work.Resize(work.GetWidth() + m, work.GetHeight() + m, 0, 0, 1, 1)) return false;
      alpha = work.HasAlphaChannel() ? work.GetAlphaChannel() : nullptr;
      if (!alpha || alpha->IsEmpty()) return false;
      alpha->SetAllMax(false);
    }
    const int32_t w = work.GetWidth(), h = work.GetHeight();
    const std::vector<uint8_t> orig = CopyAlphaRows(alpha);
    if (!VXGaussianBlur(alpha, Sender, OnProgress, Radius)) return false;
    if (OffsetX != 0 || OffsetY != 0) {
      // The blurred channel moved by the offset onto a fresh, transparent one: the
      // shadow fails whole when that channel's memory cannot be had.
      auto moved = std::make_unique<TVXBitmap>();
      VXPrepareLike(moved.get(), alpha);
      if (!moved->Allocate(w, h, vx8g)) return false;
      alpha->CopyRectTo(moved.get(), 0, 0, OffsetX, OffsetY, w, h);
      work.AttachAlphaChannel(nullptr);
      delete alpha;
      alpha = moved.release();
      work.AttachAlphaChannel(alpha);
    }
    CombineShadow(&work, alpha, orig, 0, 0, w - 1, h - 1, ShadowColor, Intensity, true);
    return VXTakeImage(Bitmap, &work);
  });
}

int32_t VXSoftShadowRect(TVXBitmap* Bitmap, int32_t OffsetX, int32_t OffsetY, double Radius,
                         int32_t Intensity, int32_t ShadowColor, int32_t X1, int32_t Y1,
                         int32_t X2, int32_t Y2) {
  const bool preset = Radius == 0;
  const int32_t m = ShadowMargin(OffsetX, OffsetY, preset ? 2.0 : Radius);
  if (!Bitmap || Bitmap->GetWidth() <= 0 || Bitmap->GetHeight() <= 0) return m;
  const int32_t h2 = m / 2;
  TVXBitmap* alpha = Bitmap->GetAlphaChannel();
  if (!alpha) return m;
  alpha->SetAllMax(false);
  const int32_t w = Bitmap->GetWidth(), h = Bitmap->GetHeight();
  const std::vector<uint8_t> orig = CopyAlphaRows(alpha);
  const int32_t bx1 = std::clamp(X1 - h2, 0, w - 1), by1 = std::clamp(Y1 - h2, 0, h - 1);
  const int32_t bx2 = std::clamp(X2 + h2, 0, w - 1), by2 = std::clamp(Y2 + h2, 0, h - 1);
  if (preset) Blur3x3Rect(alpha, bx1, by1, bx2, by2);
  else VXGaussianBlurRect(alpha, bx1, by1, bx2, by2, Radius);
  if ((OffsetX != 0 || OffsetY != 0) && bx2 >= bx1 && by2 >= by1)
    alpha->MoveRegion(bx1, by1, bx2, by2, bx1 + OffsetX, by1 + OffsetY, 0);
  const int32_t cx1 = std::clamp(X1 - m, 0, w - 1), cy1 = std::clamp(Y1 - m, 0, h - 1);
  const int32_t cx2 = std::clamp(X2 + m, 0, w - 1), cy2 = std::clamp(Y2 + m, 0, h - 1);
  if (cx2 >= cx1 && cy2 >= cy1)
    CombineShadow(Bitmap, alpha, orig, cx1, cy1, cx2, cy2, ShadowColor, Intensity, false);
  return m;
}
