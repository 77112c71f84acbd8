// The engines give the same bytes on one core and in row bands: resampling with
// every filter, rotations (also nearest and 1-bit), flips, wave, canvas resize,
// colour reduction, convolution, alpha effects and blur, over odd sizes and every
// pixel format they take, with and without an alpha channel.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/core/parallel_compare.h"
#include "proc_util.h"
#include "vxcolorreduce.h"
#include "vxflipwave.h"
#include "vxhisto.h"
#include "vxprocfx.h"
#include "vxresample.h"
#include "vxrotate.h"
#include "vxsettings.h"

namespace {

using paralleltest::ExpectSameOnBothPaths;

using paralleltest::kAllFormats;
using paralleltest::kSizes;
using TSize = paralleltest::TPicSize;

// Builds one source picture and hands ownership to the caller. The content depends only on the
// size, format and alpha flag, so a failing case can be rebuilt exactly from its label.
std::unique_ptr<TVXBitmap> Picture(TSize S, TVXPixelFormat F, bool Alpha) {
  auto b = proctest::MakeImage(S.W, S.H, F, F == vx24RGB);
  // An indexed picture needs a palette with distinct entries, or wrong indices could show the same
  // colour. The third component wraps at 256: entry 36 gives 252 and entry 37 gives 259 - 256 = 3.
  if (F == vx8p)
    for (int32_t i = 0; i < 256; ++i)
      b->SetPaletteColor(i, TVXRGB{static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 7)});
  if (Alpha) {
    TVXBitmap* a = b->GetAlphaChannel();
    for (int32_t y = 0; y < S.H; ++y)
      for (int32_t x = 0; x < S.W; ++x) a->Scanline(y)[x] = proctest::Noise(x, y, 9);
    // The rows above were written directly through Scanline, so the flag for an all-maximum plane
    // is cleared by hand to match the noise now in it.
    a->SetAllMax(false);
  }
  return b;
}

// Label printed when a comparison fails. Loop values such as the angle or mode appear only if the
// caller puts them into What, as the resampling test does with its filter number.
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
        // Each case starts from a fresh picture, so what Work did to the previous one cannot leak
        // in. Work has to leave its result in this bitmap, because nothing else is handed to the
        // comparison.
        auto b = Picture(s, f, alpha);
        ExpectSameOnBothPaths(b.get(), Work, Name(What, s, f, alpha));
      }
}

}  // namespace

TEST(ParallelEngines, ResamplingWithEveryFilterDownAndUp) {
  // Counts through the numeric enum values, so rfNone and rfProjectWB must stay the first and last
  // filters; one added after rfProjectWB would not be tested.
  for (int f = rfNone; f <= rfProjectWB; ++f)
    for (bool up : {false, true})
      ForEachPicture({vx1g, vx8g, vx16g, vx24RGB, vxRGB48}, ("resample filter " + std::to_string(f)).c_str(),
                     [&](TVXBitmap* B) {
                       // The + 1 keeps the target at one pixel or more: a width of 1 becomes 1
                       // going down and 2 going up, a width of 7 becomes 4 or 11. Height grows by
                       // 5/3 instead of 3/2, so the two axes use different scales.
                       const int32_t w = up ? B->GetWidth() * 3 / 2 + 1 : B->GetWidth() / 2 + 1;
                       const int32_t h = up ? B->GetHeight() * 5 / 3 + 1 : B->GetHeight() / 2 + 1;
                       TVXBitmap d(w, h, B->GetPixelFormat());
                       VXResample(B, &d, static_cast<TResampleFilter>(f), nullptr, nullptr);
                       // Assign also takes over the size and format of d, which the projection
                       // filters turn into a 1-bit picture.
                       B->Assign(&d);
                     });
}

TEST(ParallelEngines, RotationsShearedInterpolatedAndNearest) {
  // One angle inside the first quarter turn, one past a quarter turn backwards and one past a half
  // turn.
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
    // A quarter turn swaps width and height, so the result goes into a separate bitmap that the
    // rotator sizes itself.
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

TEST(ParallelEngines, ColourReductionMapsEveryRowAlike) {
  // The quantizer method is a global, not an argument of VXQuantizeInPlace. It is put back after
  // the loops, or later tests in the same process would run with method 1.
  const int32_t saved = VXQuantizerMethod;
  for (int32_t method : {0, 1})
    for (int32_t colours : {256, 16}) {
      VXQuantizerMethod = method;
      ForEachPicture({vx24RGB}, "quantize", [&](TVXBitmap* B) { VXQuantizeInPlace(B, colours, nullptr, nullptr, {}); });
    }
  VXQuantizerMethod = saved;
  ForEachPicture({vx24RGB}, "ordered dither", [](TVXBitmap* B) { TVXCodecProgress none;
    VXOrderedDither1Bit(B, none); });
  for (int32_t level : {-2, -1, 120})
    ForEachPicture({vx24RGB}, "threshold", [&](TVXBitmap* B) { TVXCodecProgress none;
      VXThreshold1Bit(B, level, none); });
  ForEachPicture({vx24RGB}, "grey rectangle", [](TVXBitmap* B) { VXGrayRect(B, 0, 1, B->GetWidth() - 1, 99, nullptr, {}); });
}

TEST(ParallelEngines, ConvolutionAlphaEffectsAndBlur) {
  // With an empty preset list the loop below would run no case and the test would still pass for
  // convolution.
  if (VXFilterPresets.empty()) VXInitFilterPresets();
  for (const TVXKernel3x3& k : VXFilterPresets) {
    ForEachPicture({vx8g}, "convolve", [&](TVXBitmap* B) { VXConvolve3x3(B, k, 0, 0, B->GetWidth(), B->GetHeight()); });
    // The rectangle starts at row 2 and ends at a fixed 40 whatever the height, so the bands must
    // be cut from a range that does not begin at row 0.
    ForEachPicture({vx8g}, "convolve part", [&](TVXBitmap* B) { VXConvolve3x3(B, k, 1, 2, B->GetWidth() - 1, 40); });
  }
  std::vector<TVXPixelFormat> all(std::begin(kAllFormats), std::end(kAllFormats));
  ForEachPicture(all, "invert", [](TVXBitmap* B) { VXInvertBitmap(B); });
  ForEachPicture({vx24RGB}, "reorder", [](TVXBitmap* B) { VXReorderChannels(B, "RBG", nullptr, {}); });
  ForEachPicture({vx24RGB, vxRGB48}, "match histogram", [](TVXBitmap* B) {
    int32_t target[256];
    // Gives 1, 8, 2, 9 and so on, repeating every 13 entries within 1 to 13: an uneven target with
    // no empty level.
    for (int i = 0; i < 256; ++i) target[i] = 1 + (i * 7) % 13;
    for (int32_t ch = 0; ch < 3; ++ch) VXMatchChannelHistogram(B, ch, target, 256 * 7);
  });
  ForEachPicture({vx24RGB, vx1g}, "fill", [](TVXBitmap* B) { VXFillRect(B, 1, 1, B->GetWidth() - 2, 30, 0xC08040, {}, nullptr); });
  ForEachPicture({vx24RGB}, "fill transparent", [](TVXBitmap* B) { VXFillTransparentPixels(B, TVXRGB{1, 2, 3}); });
  for (bool enlarge : {false, true})
    ForEachPicture({vx24RGB, vx1g}, "soft shadow", [&](TVXBitmap* B) {
      VXSoftShadow(B, 3, -2, nullptr, {}, 0x203040, enlarge, 60, 2.5);
    });
  for (double radius : {0.0, 1.5})
    ForEachPicture({vx24RGB}, "soft shadow part", [&](TVXBitmap* B) {
      VXSoftShadowRect(B, 2, 2, radius, 70, 0x102030, 2, 3, B->GetWidth() - 3, B->GetHeight() - 2);
    });
  for (double radius : {0.7, 3.0})
    ForEachPicture({vx8g, vx24RGB}, "blur", [&](TVXBitmap* B) { VXGaussianBlur(B, nullptr, {}, radius); });
  ForEachPicture({vx8g}, "blur part", [](TVXBitmap* B) { VXGaussianBlurRect(B, 1, 2, B->GetWidth() - 2, 33, 1.2); });
}

TEST(ParallelEngines, NearestAndOneBitRotationsAndOneBitStretches) {
  // Exact quarter and half turns stand beside oblique angles; -90 and 270 are the same turn
  // written in two ways.
  for (double angle : {30.0, -100.0, 90.0, -90.0, 180.0, 270.0}) {
    ForEachPicture({vx8g, vx8p}, "nearest 8", [&](TVXBitmap* B) { VXRotate8Nearest(B, 77, angle); });
    ForEachPicture({vx1g}, "nearest 1", [&](TVXBitmap* B) { VXRotate1Bit(B, 1, nullptr, {}, angle); });
    ForEachPicture({vx1g, vx8p, vx16g, vx24RGB, vxRGB48, vx32RGB}, "rotate to bitmap", [&](TVXBitmap* B) {
      TVXBitmap d;
      VXRotateToBitmap(B, &d, 0x445566, nullptr, {}, angle);
      B->Assign(&d);
    });
  }
  for (bool up : {false, true})
    ForEachPicture({vx1g}, "1-bit stretch", [&](TVXBitmap* B) {
      const int32_t w = up ? B->GetWidth() * 2 + 1 : B->GetWidth() / 3 + 1;
      const int32_t h = up ? B->GetHeight() * 3 / 2 + 1 : B->GetHeight() / 2 + 1;
      // The target is 24-bit because linear interpolation between black and white pixels yields
      // greys that one bit cannot hold.
      TVXBitmap d(w, h, vx24RGB);
      VXStretch1BitLinear(B, &d, nullptr, {});
      B->Assign(&d);
    });
  ForEachPicture({vx1g}, "1-bit to grey part", [](TVXBitmap* B) {
    TVXBitmap d(B->GetWidth() / 2 + 1, B->GetHeight() / 3 + 1, vx24RGB);
    // The bounds after the destination come with the height ahead of the width, unlike the
    // rectangles of the other engines here.
    VXStretch1BitToGray(B, 1, 0, &d, B->GetHeight() - 1, B->GetWidth() - 2);
    B->Assign(&d);
  });
}
