// Shadow strips, the soft shadow and the dialog backgrounds.
#include "vxshadows.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "rtltypes.h"
#include "vxbitmap.h"
#include "vxhisto.h"

namespace {

// The three bytes of a pixel of a 24-bit bitmap, nil outside it.
uint8_t* BitmapPixel(TBitmap* Bitmap, int32_t X, int32_t Y) {
  // The callers write three bytes through the returned pointer, so another pixel format counts as
  // "no pixel here" instead of being converted.
  if (!Bitmap || Bitmap->GetPixelFormat() != TPixelFormat::pf24bit) return nullptr;
  if (X < 0 || Y < 0 || X >= Bitmap->GetWidth() || Y >= Bitmap->GetHeight()) return nullptr;
  return Bitmap->ScanLine(Y) + 3 * static_cast<size_t>(X);
}

// Scales one pixel by F, truncating each channel. The bitmap is tried first; when it is absent,
// not 24-bit or does not contain the point, the canvas is changed instead, so one strip can be
// painted partly on each. F must lie in 0..1, or a channel would leave its byte.
void Darken(TCanvas* Canvas, TBitmap* Bitmap, int32_t X, int32_t Y, double F) {
  if (uint8_t* p = BitmapPixel(Bitmap, X, Y)) {
    for (int i = 0; i < 3; ++i) p[i] = static_cast<uint8_t>(Trunc(p[i] * F));
    return;
  }
  if (!Canvas) return;
  // A TColor holds red in the low byte and blue in the third, so the channels are split, scaled
  // and put back by shifts.
  const TColor c = Canvas->GetPixel(X, Y);
  const int32_t r = Trunc((c & 0xFF) * F), g = Trunc(((c >> 8) & 0xFF) * F), b = Trunc(((c >> 16) & 0xFF) * F);
  Canvas->SetPixel(X, Y, static_cast<TColor>(r | (g << 8) | (b << 16)));
}

// v must be 0..255; a larger value would spill into the next channel.
TColor Grey(int32_t v) { return static_cast<TColor>(v | (v << 8) | (v << 16)); }

// Gives exp(-0.1), about 0.90, at d = 0 and about 0.20 at d = 3. The strips pass 3 for the line
// next to the picture, so that line is the darkest. Only d squared counts, so the sign of d does
// not matter.
double ShadowFactor(double d) { return std::exp(-0.1 - d * d / 6.0); }

// Kind 3: the gradient of a strip Across pixels wide and Along pixels long;
// Put(a, b) paints at offset a along the strip and b across it.
template <typename PutFn>
void GradientStrip(int32_t Across, int32_t Along, PutFn Put) {
  // Both lengths are divisors below.
  if (Across <= 0 || Along <= 0) return;
  const double e = std::exp(1.0);
  int32_t k = 0;
  for (int32_t i = 0; i <= Along; ++i) {
    // This is 255 * exp(-3i / Along): 255 at the start of the strip, falling to 12 at i = Along.
    const int32_t r = std::clamp(Trunc(std::exp(static_cast<double>(Along - 3 * i) / Along) / e * 255), 0, 255);
    // Near the far end the first painted offset moves outwards by one per step, which cuts the end
    // at a slant. With Across 4 and Along 10, k is 1, 2 and 3 at i = 8, 9 and 10.
    if (i > Along - Across + 1) ++k;
    for (int32_t j = k; j <= Across; ++j) {
      // Across the strip the grey rises from 93 at the picture to 255 at the outer edge; the
      // lighter of both gradients wins.
      const int32_t c = Trunc(std::exp(static_cast<double>(j) / Across) / e * 255);
      Put(i, j, std::max(c, r));
    }
  }
}

}  // namespace

void VXDrawVerticalShadow(TCanvas* Canvas, TBitmap* Bitmap, int32_t Left, int32_t Top, int32_t Right,
                          int32_t Bottom, uint8_t Kind) {
  const int32_t w = Right - Left + 1;
  if (w <= 0) return;
  switch (Kind) {
    case 1:
      if (Canvas) Canvas->FillRect(Rect(Left, Top + w, Right, Bottom + 1));
      break;
    case 2: {
      // Three sigmas span the strip, so the argument of ShadowFactor runs from 3 at the picture
      // down to 3 / w at the outermost column.
      const double sigma = w / 3.0;
      for (int32_t x = 0; x < w; ++x) {
        const double f = ShadowFactor((w - x) / sigma);
        // The strip starts its own width below Top, and each column outwards ends one row lower.
        // With w = 6 and Bottom = 100, column 0 ends at row 97 and column 5 at row 102.
        for (int32_t y = Top + w; y <= Bottom - w + x + 3; ++y) Darken(Canvas, Bitmap, Left + x, y, f);
      }
      break;
    }
    case 3:
      if (Canvas)
        GradientStrip(w, Bottom - Top + 1,
                      [&](int32_t i, int32_t j, int32_t v) { Canvas->SetPixel(Left + j, Top + i, Grey(v)); });
      break;
    default: break;
  }
}

void VXDrawHorizontalShadow(TCanvas* Canvas, TBitmap* Bitmap, int32_t Left, int32_t Top, int32_t Right,
                            int32_t Bottom, uint8_t Kind) {
  const int32_t h = Bottom - Top + 1;
  if (h <= 0) return;
  switch (Kind) {
    case 1:
      if (Canvas) Canvas->FillRect(Rect(Left + h, Top, Right + 1, Bottom));
      break;
    case 2: {
      const double sigma = h / 3.0;
      for (int32_t y = 0; y < h; ++y) {
        // The same falloff as in the vertical strip, by rows; the negative argument is squared
        // away.
        const double f = ShadowFactor((y - h) / sigma);
        for (int32_t x = Left + h; x <= Right - h + y + 1; ++x) Darken(Canvas, Bitmap, x, Top + y, f);
      }
      break;
    }
    case 3:
      if (Canvas)
        GradientStrip(h, Right - Left + 1,
                      [&](int32_t i, int32_t j, int32_t v) { Canvas->SetPixel(Left + i, Top + j, Grey(v)); });
      break;
    default: break;
  }
}

void VXDrawSoftShadow(TBitmap* Bitmap, int32_t Left, int32_t Top, int32_t Right, int32_t Bottom) {
  if (!Bitmap || Right <= Left || Bottom <= Top) return;
  // The mask covers the rectangle and 5 pixels on each side, plus one because the loops below
  // include Right + 5 and Bottom + 5. Mask index 5 stands for Left and Top.
  const int32_t w = Right - Left + 11, h = Bottom - Top + 11;
  TVXBitmap work(w, h, vx8g);
  work.Fill(0);
  // The white box is two pixels larger than the picture to the right and below, which shifts the
  // shadow that way. For Left 10 and Right 20, mask columns 5..16 are set, standing for x =
  // 10..21.
  for (int32_t y = 5; y < std::min(h, Bottom - Top + 7); ++y) {
    uint8_t* row = work.Scanline(y);
    std::fill(row + 5, row + std::min(w, Right - Left + 7), uint8_t{255});
  }
  VXGaussianBlurRect(&work, 0, 0, w - 1, h - 1, 2.5);
  for (int32_t y = Top - 5; y <= Bottom + 5; ++y) {
    if (y < 0 || y >= Bitmap->GetHeight() || y - Top + 5 >= h) continue;
    const uint8_t* m = work.Scanline(y - Top + 5);
    for (int32_t x = Left - 5; x <= Right + 5; ++x) {
      // The picture's own pixels stay untouched; only the margin is darkened.
      if (x >= Left && x < Right && y >= Top && y < Bottom) continue;
      if (x - Left + 5 >= w) continue;
      if (uint8_t* p = BitmapPixel(Bitmap, x, y)) {
        // The mask is used as opacity of black: 255 turns the pixel black, 0 leaves it as it was.
        const double f = 1.0 - m[x - Left + 5] / 255.0;
        for (int i = 0; i < 3; ++i) p[i] = static_cast<uint8_t>(Trunc(p[i] * f));
      }
    }
  }
}

// Samples x = 2i / N - 1, from -1 up to just below 1. Sigma multiplies x, so a larger one gives a
// narrower hill; it must be positive because norm is a divisor. N of zero or less yields an empty
// vector.
void VXGaussianCurve(int32_t N, int32_t Low, int32_t High, double Sigma, std::vector<double>& Values) {
  Values.assign(static_cast<size_t>(std::max(0, N)), 0.0);
  double largest = -100000;
  const double norm = Sigma * std::sqrt(2 * M_PI);
  for (int32_t i = 0; i < N; ++i) {
    const double x = static_cast<double>(i) / N * 2 - 1;
    Values[static_cast<size_t>(i)] = std::exp(-0.5 * Sigma * Sigma * x * x) / norm;
    largest = std::max(largest, Values[static_cast<size_t>(i)]);
  }
  // Dividing by the largest sample cancels norm and puts the peak exactly at High.
  for (double& v : Values) v = v / largest * (High - Low) + Low;
}

namespace {
void Size24(TBitmap* Bitmap, int32_t Width, int32_t Height) {
  Bitmap->SetPixelFormat(TPixelFormat::pf24bit);
  Bitmap->SetSize(std::max(0, Width), std::max(0, Height));
}
}  // namespace

void VXDrawBandedBackground(TBitmap* Bitmap, int32_t Width, int32_t Height) {
  if (!Bitmap) return;
  Size24(Bitmap, Width, Height);
  std::vector<double> levels;
  // The four levels come out as 240, 251, 255 and 251 after truncation, repeated every four rows.
  VXGaussianCurve(4, 130, 255, 0.5, levels);
  for (int32_t y = 0; y < Bitmap->GetHeight(); ++y) {
    uint8_t* row = Bitmap->ScanLine(y);
    std::fill(row, row + 3 * static_cast<size_t>(Bitmap->GetWidth()), static_cast<uint8_t>(Trunc(levels[y % 4])));
  }
}

void VXDrawNoiseBackground(TBitmap* Bitmap, int32_t Width, int32_t Height) {
  if (!Bitmap) return;
  Size24(Bitmap, Width, Height);
  const int32_t w = Bitmap->GetWidth();
  // An empty row would make the modulo by w below divide by zero.
  if (w <= 0) return;
  std::vector<double> curve;
  VXGaussianCurve(w, 160, 208, 3, curve);
  // The fixed seed makes the same size give the same picture each time. Adding or dropping a call
  // to random() changes all the noise after it.
  std::mt19937 random(20070401u);
  int32_t offset = 0;
  for (int32_t y = 0; y < Bitmap->GetHeight(); ++y) {
    uint8_t* row = Bitmap->ScanLine(y);
    int32_t counter = 0;
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t v = static_cast<uint8_t>(std::min(255, Trunc(curve[static_cast<size_t>(x)]) + offset));
      row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = v;
      const int32_t n = static_cast<int32_t>(random() % static_cast<uint32_t>(w));
      // An offset lasts for at least 100 pixels of a row, since n is never negative. In rows of
      // 100 pixels or fewer it therefore stays 0. The counter restarts with each row, but the
      // offset carries over.
      if (++counter > n + 100) {
        offset = static_cast<int32_t>(random() % 11u);
        counter = 0;
      }
    }
  }
}
