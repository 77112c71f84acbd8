// The row renderers paint the same bytes on one core and in row bands: every
// source format, with and without alpha, at reduced, 1:1 and enlarged zoom, with
// transparency, a blend mode, a filtered zoom and a solid background.
#include <gtest/gtest.h>

#include <string>

#include "imaging/core/parallel_compare.h"
#include "vxrender.h"

namespace {

// Unsigned arithmetic wraps, so a byte depends on its coordinates alone and each call of Source or
// Canvas rebuilds the same picture.
uint8_t Noise(uint32_t x, uint32_t y, uint32_t c) {
  uint32_t h = x * 374761393u + y * 668265263u + c * 2246822519u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return static_cast<uint8_t>(h ^ (h >> 16));
}

std::unique_ptr<TVXBitmap> Source(int32_t W, int32_t H, TVXPixelFormat F, bool Alpha) {
  auto b = std::make_unique<TVXBitmap>(W, H, F);
  // Just the used bytes of a row are filled, and the format is part of the hash, so formats get
  // different noise.
  for (int32_t y = 0; y < H; ++y)
    for (size_t i = 0; i < paralleltest::UsedRowBytes(b.get()); ++i) b->Scanline(y)[i] = Noise(static_cast<uint32_t>(i), y, F);
  if (F == vx32f)  // keep the floats finite and mostly inside 0..1
    for (int32_t y = 0; y < H; ++y) {
      // Random bytes could form NaN or huge floats. Noise / 200 lies in 0..1.275, so values over 1
      // are still tried.
      auto* f = reinterpret_cast<float*>(b->Scanline(y));
      for (int32_t x = 0; x < W; ++x) f[x] = Noise(x, y, 1) / 200.0f;
    }
  if (Alpha) {
    TVXBitmap* a = b->GetAlphaChannel();
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x) a->Scanline(y)[x] = Noise(x, y, 9);
    // The flag is cleared after the values are written, because a channel flagged as all opaque is
    // ignored when drawing.
    a->SetAllMax(false);
  }
  return b;
}

std::unique_ptr<TVXBitmap> Canvas(int32_t W, int32_t H, bool Solid) {
  auto d = std::make_unique<TVXBitmap>(W, H, vx24RGB);
  // The solid canvas repeats 40, 41, 42 in each pixel: one colour, as the renderer is told, yet
  // with channels that differ if swapped.
  for (int32_t y = 0; y < H; ++y)
    for (int32_t i = 0; i < W * 3; ++i) d->Scanline(y)[i] = Solid ? static_cast<uint8_t>(40 + i % 3) : Noise(i, y, 3);
  return d;
}

struct TPaint {
  const char* Name;
  int32_t DstW, DstH;  // of a 53 x 41 source
  int32_t Transparency;
  TResampleFilter Filter;
  uint8_t Blend;
  bool Solid;
};

}  // namespace

TEST(ParallelRender, EveryFormatAndZoomPaintsTheSameOnBothPaths) {
  const TPaint paints[] = {
      {"reduced", 13, 10, 255, rfNone, 0, false},      {"one to one", 53, 41, 255, rfNone, 0, false},
      {"enlarged", 160, 123, 200, rfNone, 0, true},    {"filtered", 20, 15, 255, rfFastLinear, 0, false},
      {"blended", 70, 50, 180, rfNone, 11, false},     {"solid reduced", 27, 20, 255, rfNone, 0, true},
  };
  const TVXPixelFormat formats[] = {vx1g, vx8p, vx8g, vx16g, vx24RGB, vx32f, vxCMYK, vxRGB48, vxCIELab, vx32RGB};
  for (const TPaint& p : paints)
    for (TVXPixelFormat f : formats)
      for (bool alpha : {false, true}) {
        auto src = Source(53, 41, f, alpha);
        // Drawing at (4, 3) into a canvas 9 wider and 7 higher leaves a border on all sides, so
        // stray writes take part in the comparison.
        auto canvas = Canvas(p.DstW + 9, p.DstH + 7, p.Solid);
        paralleltest::ExpectSameOnBothPaths(
            canvas.get(),
            [&](TVXBitmap* D) {
              // The tables are new in each call, so neither path can reuse what the other
              // computed.
              TVXRenderRowTable rows;
              TVXRenderMap xm, ym;
              RenderToTVXBitmapEx(src.get(), D, rows, xm, ym, nullptr, 4, 3, p.DstW, p.DstH, 0, 0, 53, 41, true,
                                  p.Solid, p.Transparency, p.Filter, true, p.Blend);
            },
            std::string(p.Name) + " format " + std::to_string(int{f}) + (alpha ? " alpha" : ""));
      }
}
