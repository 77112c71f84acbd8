// The engines give the same bytes on one core and in row bands: resampling with
// every filter, rotations, flips, wave and canvas resize, over odd sizes and every
// pixel format they take, with and without an alpha channel.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/core/parallel_compare.h"
#include "proc_util.h"
#include "vxflipwave.h"
#include "vxresample.h"
#include "vxrotate.h"

namespace {

using paralleltest::ExpectSameOnBothPaths;

struct TSize {
  int32_t W, H;
};
// Odd sizes, a single row and a single column: bands of one row and uneven bands.
constexpr TSize kSizes[] = {{37, 23}, {61, 1}, {1, 29}, {45, 52}};

const TVXPixelFormat kAllFormats[] = {vx1g, vx8p, vx8g, vx16g, vx24RGB, vx32f, vxCMYK, vxRGB48, vxCIELab, vx32RGB};

std::unique_ptr<TVXBitmap> Picture(TSize S, TVXPixelFormat F, bool Alpha) {
  auto b = proctest::MakeImage(S.W, S.H, F, F == vx24RGB);
  if (F == vx8p)
    for (int32_t i = 0; i < 256; ++i)
      b->SetPaletteColor(i, TVXRGB{static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 7)});
  if (Alpha) {
    TVXBitmap* a = b->GetAlphaChannel();
    for (int32_t y = 0; y < S.H; ++y)
      for (int32_t x = 0; x < S.W; ++x) a->Scanline(y)[x] = proctest::Noise(x, y, 9);
    a->SetAllMax(false);
  }
  return b;
}

std::string Name(const char* What, TSize S, TVXPixelFormat F, bool Alpha) {
  return std::string(What) + " " + std::to_string(S.W) + "x" + std::to_string(S.H) + " format " +
         std::to_string(int{F}) + (Alpha ? " alpha" : "");
}

// Work that replaces a bitmap by a result of the same format.
void ForEachPicture(const std::vector<TVXPixelFormat>& Formats, const char* What,
                    const std::function<void(TVXBitmap*)>& Work) {
  for (TSize s : kSizes)
    for (TVXPixelFormat f : Formats)
      for (bool alpha : {false, true}) {
        auto b = Picture(s, f, alpha);
        ExpectSameOnBothPaths(b.get(), Work, Name(What, s, f, alpha));
      }
}

}  // namespace

TEST(ParallelEngines, ResamplingWithEveryFilterDownAndUp) {
  for (int f = rfNone; f <= rfProjectWB; ++f)
    for (bool up : {false, true})
      ForEachPicture({vx1g, vx8g, vx16g, vx24RGB, vxRGB48}, ("resample filter " + std::to_string(f)).c_str(),
                     [&](TVXBitmap* B) {
                       const int32_t w = up ? B->GetWidth() * 3 / 2 + 1 : B->GetWidth() / 2 + 1;
                       const int32_t h = up ? B->GetHeight() * 5 / 3 + 1 : B->GetHeight() / 2 + 1;
                       TVXBitmap d(w, h, B->GetPixelFormat());
                       VXResample(B, &d, static_cast<TResampleFilter>(f), nullptr, nullptr);
                       B->Assign(&d);
                     });
}

TEST(ParallelEngines, RotationsShearedInterpolatedAndNearest) {
  for (double angle : {30.0, -100.0, 200.0}) {
    for (bool aa : {false, true}) {
      ForEachPicture({vx24RGB, vx1g}, "shear 24", [&](TVXBitmap* B) {
        VXShearRotate24(B, aa, nullptr, nullptr, TVXRGB{10, 20, 30}, angle);
      });
      ForEachPicture({vx8g}, "shear 8", [&](TVXBitmap* B) { VXShearRotate8(B, aa, 77, nullptr, nullptr, angle); });
    }
    for (int mode : {1, 2}) {
      ForEachPicture({vx24RGB}, "interpolated 24", [&](TVXBitmap* B) {
        VXRotateAntialiased24(B, TVXRGB{1, 2, 3}, mode, nullptr, nullptr, angle);
      });
      ForEachPicture({vx8g}, "interpolated 8", [&](TVXBitmap* B) { VXRotateAntialiased8(B, 5, mode, angle); });
    }
    ForEachPicture({vx8p, vx8g, vx16g, vx24RGB, vx32f, vxRGB48, vx32RGB}, "nearest",
                   [&](TVXBitmap* B) { VXRotateNearestAny(B, 0x336699, nullptr, nullptr, angle); });
  }
  ForEachPicture({vx24RGB, vx8g}, "quarter turns", [](TVXBitmap* B) {
    TVXBitmap d;
    if (B->GetPixelFormat() == vx24RGB) VXRotateCW24(B, &d);
    else VXRotateCCW8(B, &d);
    B->Assign(&d);
  });
}

TEST(ParallelEngines, FlipsWaveAndCanvasResize) {
  std::vector<TVXPixelFormat> all(std::begin(kAllFormats), std::end(kAllFormats));
  for (int direction : {0, 1})
    ForEachPicture(all, "flip", [&](TVXBitmap* B) { VXFlipBitmap(B, direction); });
  for (bool reflective : {false, true})
    ForEachPicture({vx24RGB}, "wave", [&](TVXBitmap* B) { VXWave(B, 7, 11, 30, reflective, nullptr, nullptr); });
  ForEachPicture({vx24RGB}, "canvas", [](TVXBitmap* B) {
    VXCanvasResize24(B, B->GetWidth() * 2 + 3, B->GetHeight() + 5, 0x102030, 40, 2, 1);
  });
}
