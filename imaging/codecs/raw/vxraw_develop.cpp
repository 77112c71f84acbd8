// Camera-RAW develop steps: black subtraction and white balance, the bilinear
// interpolation of colour-filter data, conversion to RGB with the luminance
// histogram, the fixed colour matrices, and the 45-degree rotation of the pictures of
// diagonal sensors.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "vxraw_context.h"

// Chooses the channel multipliers, then subtracts black and scales the work image in place.
// Maximum becomes the range above black, so a second call on the same context would subtract Black
// twice.
void RawScaleColors(TVXRawContext& C) {
  C.Maximum -= C.Black;
  const int32_t colors = std::clamp(C.Colors, 1, 4);
  // A CameraRed of -1 marks the camera balance as unusable and sends the request to the automatic
  // balance.
  if (C.UseAutoWb || (C.UseCameraWb && C.CameraRed == -1)) {
    double sum[4] = {}, count[4] = {};
    for (const auto& px : C.Image)
      for (int32_t c = 0; c < colors; ++c) {
        // Zero means that the pixel has no sample of this colour, so it must not pull the mean
        // down.
        if (px[c] == 0) continue;
        int32_t v = px[c] - C.Black;
        // Samples within 100 of the maximum may be clipped and would distort the balance.
        if (v > C.Maximum - 100) continue;
        if (v < 0) v = 0;
        sum[c] += v;
        count[c] += 1;
      }
    double mean[4] = {}, dmax = 0;
    for (int32_t c = 0; c < colors; ++c) {
      mean[c] = count[c] > 0 ? sum[c] / count[c] : 0;
      // The brightest colour gets multiplier 1 and the others are raised to it: means of 500, 1000
      // and 800 give 2, 1 and 1.25.
      dmax = std::max(dmax, mean[c]);
    }
    // A colour without usable samples keeps its multiplier.
    for (int32_t c = 0; c < colors; ++c)
      if (mean[c] > 0) C.PreMul[c] = static_cast<float>(dmax / mean[c]);
  }
  if (C.UseCameraWb && C.CameraRed != -1) {
    double sum[4] = {}, count[4] = {};
    for (int32_t r = 0; r < 8; ++r)
      for (int32_t c = 0; c < 8; ++c) {
        const int32_t k = RawFC(C, r, c);
        count[k] += 1;
        const int32_t v = C.WhiteSample[r][c] - C.Black;
        if (v > 0) sum[k] += v;
      }
    double mean[4] = {}, dmin = std::numeric_limits<double>::max(), dmax = 0;
    for (int32_t k = 0; k < colors; ++k) {
      mean[k] = count[k] > 0 ? sum[k] / count[k] : 0;
      dmin = std::min(dmin, mean[k]);
      dmax = std::max(dmax, mean[k]);
    }
    // The white sample is used only if every colour has a positive mean, which also rules out a
    // division by zero. Otherwise the camera's own factors apply with green at 1, and if one of
    // those is zero, PreMul stays as it was.
    if (dmin > 0) {
      for (int32_t k = 0; k < colors; ++k) C.PreMul[k] = static_cast<float>(dmax / mean[k]);
    } else if (C.CameraRed != 0 && C.CameraBlue != 0) {
      C.PreMul[0] = C.CameraRed;
      C.PreMul[1] = 1;
      C.PreMul[2] = C.CameraBlue;
      C.PreMul[3] = 1;
    }
  }
  // With a matrix in use the channels are mixed into red, green and blue only in RawConvertToRgb,
  // so the red and blue scales are not applied to channels 0 and 2.
  if (!C.UseCoeff) {
    C.PreMul[0] *= C.RedScale;
    C.PreMul[2] *= C.BlueScale;
  }
  for (auto& px : C.Image)
    for (int32_t c = 0; c < colors; ++c) {
      if (px[c] == 0) continue;
      // Clamping comes before the narrowing to 16 bits, which would otherwise wrap. With Black
      // 100, multiplier 2 and Maximum 3900, a sample of 2100 gives 4000 and is stored as 3900; one
      // below black becomes 0.
      const int64_t v = Trunc64((px[c] - C.Black) * static_cast<double>(C.PreMul[c]));
      px[c] = static_cast<uint16_t>(std::clamp<int64_t>(v, 0, std::max(C.Maximum, 0)));
    }
}

namespace {

// Offset of one neighbour, the left shift that weights its sample, and the filter colour it
// carries.
struct TNeighbour {
  int32_t DY, DX, Shift, Color;
};

// The neighbours of each position of the 8 x 2 pattern tile and the weight sums of
// their colours.
struct TTileCode {
  TNeighbour N[8];
  int32_t Own;
  int32_t Weight[4];
};

}  // namespace

// Fills the missing colours of each pixel with the weighted mean of its eight neighbours. RawFC
// repeats every 8 rows and 2 columns, so sixteen prepared tile codes serve the whole image. The
// outermost rows and columns are left as they are, and an abort leaves the remaining rows
// unfilled.
void vng_interpolate(TVXRawContext& C) {
  TTileCode codes[8][2];
  for (int32_t r = 0; r < 8; ++r)
    for (int32_t t = 0; t < 2; ++t) {
      TTileCode& code = codes[r][t];
      std::memset(&code, 0, sizeof code);
      // The added 8 and 2 keep the coordinates of the neighbours above and to the left
      // non-negative without changing the pattern position.
      code.Own = RawFC(C, r + 8, t + 2);
      int32_t n = 0;
      for (int32_t dy = -1; dy <= 1; ++dy)
        for (int32_t dx = -1; dx <= 1; ++dx) {
          if (dy == 0 && dx == 0) continue;
          const int32_t s = dy == 0 || dx == 0 ? 1 : 0;
          const int32_t color = RawFC(C, r + 8 + dy, t + 2 + dx);
          code.N[n++] = {dy, dx, s, color};
          // Side neighbours count 2 and corners 1. At a red pixel of a Bayer pattern green gets
          // weight 4 x 2 = 8 and blue 4 x 1 = 4.
          code.Weight[color] += 1 << s;
        }
    }
  const int32_t w = C.Width, colors = std::clamp(C.Colors, 1, 4);
  for (int32_t row = 1; row < C.Height - 1; ++row) {
    if (RawAborted(C)) return;
    for (int32_t col = 1; col < w - 1; ++col) {
      const TTileCode& code = codes[row & 7][col & 1];
      auto& px = C.Image[static_cast<size_t>(row) * w + col];
      int32_t sum[4] = {};
      for (const TNeighbour& nb : code.N)
        sum[nb.Color] += C.Image[static_cast<size_t>(row + nb.DY) * w + col + nb.DX][nb.Color] << nb.Shift;
      // The pixel's own colour is never written, and the sums read only the neighbours' own
      // colours, so working in place does not feed interpolated values into later pixels.
      for (int32_t c = 0; c < colors; ++c)
        if (c != code.Own && code.Weight[c] > 0) px[c] = static_cast<uint16_t>(sum[c] / code.Weight[c]);
    }
  }
}

// Turns the work image into RGB in channels 0 to 2, puts the luminance into channel 3 and counts
// it in the histogram. Pixels within Trim of the border are neither converted nor counted.
void RawConvertToRgb(TVXRawContext& C) {
  if (C.DocumentMode) C.Colors = 1;
  C.Histogram.fill(0);
  for (int32_t row = C.Trim; row < C.Height - C.Trim; ++row)
    for (int32_t col = C.Trim; col < C.Width - C.Trim; ++col) {
      auto& px = C.Image[static_cast<size_t>(row) * C.Width + col];
      // The fourth channel is averaged into channel 1 first, because the luminance overwrites it
      // below.
      if (C.Colors == 4 && !C.UseCoeff) px[1] = static_cast<uint16_t>((px[1] + px[3]) >> 1);
      double rgb[3];
      bool convert = true;
      if (C.Colors == 1) {
        // Document mode shows the sensor sample itself, so it is taken from the channel of the
        // pixel's filter colour.
        const int32_t k = C.DocumentMode ? RawFC(C, row, col) : 0;
        rgb[0] = rgb[1] = rgb[2] = px[k];
      } else if (C.UseCoeff) {
        for (int i = 0; i < 3; ++i) {
          rgb[i] = 0;
          for (int32_t c = 0; c < C.Colors; ++c) rgb[i] += px[c] * static_cast<double>(C.Coeff[i][c]);
        }
      } else if (C.Complementary) {
        // Samples of 100, 80 and 30 give 150, 10 and 50. A difference can be negative, which the
        // clamp below turns into 0.
        rgb[0] = px[0] + px[1] - px[2];
        rgb[1] = px[1] + px[2] - px[0];
        rgb[2] = px[2] + px[0] - px[1];
      } else {
        convert = false;
      }
      if (convert)
        for (int i = 0; i < 3; ++i)
          px[i] = static_cast<uint16_t>(Trunc64(std::clamp(rgb[i], 0.0, static_cast<double>(std::max(C.Maximum, 0)))));
      const double r = px[0], g = px[1], b = px[2];
      // Half the vector length of the colour: a grey of 1000 gives 866 and lands in bin 866 >> 3 =
      // 108. The largest 16-bit value falls into bin 8191, the last one.
      const double lum = std::sqrt(r * r + g * g + b * b) / 2;
      px[3] = static_cast<uint16_t>(Trunc64(std::min(lum, 65535.0)));
      ++C.Histogram[px[3] >> 3];
    }
}

// Blends two fixed matrices, with Weight 1 giving M and 0 giving F. Each row of both sums to 1, so
// equal channels stay neutral at any Weight.
void RawSetDc20Matrix(TVXRawContext& C, float Weight) {
  static constexpr float M[3][4] = {{2.25f, 0.75f, -1.75f, -0.25f}, {-0.25f, 0.75f, 0.75f, -0.25f},
                                    {-0.25f, -1.75f, 0.75f, 2.25f}};
  static constexpr float F[3][4] = {{1, 0, 0, 0}, {0, 0.5f, 0.5f, 0}, {0, 0, 0, 1}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 4; ++j) C.Coeff[i][j] = M[i][j] * Weight + F[i][j] * (1 - Weight);
  C.UseCoeff = 1;
}

// Derives a four-colour matrix from G, whose rows are sensor colours and columns red, green and
// blue. Four colours overdetermine three, so each one is left out in turn, the remaining 3 x 3
// system is inverted, and the four inverses are added up.
void RawSetCmygMatrix(TVXRawContext& C) {
  static constexpr double G[4][3] = {{0.11, 0.86, 0.08}, {0.50, 0.29, 0.51}, {0.11, 0.92, 0.75}, {0.81, 0.98, 0.08}};
  std::memset(C.Coeff, 0, sizeof C.Coeff);
  for (int ignored = 0; ignored < 4; ++ignored) {
    int taken[3], n = 0;
    for (int k = 0; k < 4; ++k)
      if (k != ignored) taken[n++] = k;
    double m[3][6];
    // The right half starts as the identity and holds the inverse once the left half has been
    // reduced to the identity.
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 6; ++c) m[r][c] = c < 3 ? G[taken[r]][c] : (c - 3 == r ? 1 : 0);
    for (int i = 0; i < 3; ++i) {
      // The pivot is saved because the loop overwrites it with 1; f below is saved for the same
      // reason.
      const double d = m[i][i];
      for (int c = 0; c < 6; ++c) m[i][c] /= d;
      for (int k = 0; k < 3; ++k) {
        if (k == i) continue;
        const double f = m[k][i];
        for (int c = 0; c < 6; ++c) m[k][c] -= f * m[i][c];
      }
    }
    // The inverse maps the three sensor colours back to red, green and blue.
    for (int r = 0; r < 3; ++r)
      for (int j = 0; j < 3; ++j) C.Coeff[r][taken[j]] += static_cast<float>(m[r][3 + j]);
  }
  // Scaling each row to a sum of 1 keeps neutral input neutral and also absorbs the factor from
  // adding four inverses.
  for (int r = 0; r < 3; ++r) {
    float sum = 0;
    for (int j = 0; j < 4; ++j) sum += C.Coeff[r][j];
    if (sum != 0)
      for (int j = 0; j < 4; ++j) C.Coeff[r][j] /= sum;
  }
  C.UseCoeff = 1;
}

namespace {

template <typename TSample>
void RotateDiagonal(TVXBitmap* Bitmap) {
  using TPixel = std::array<TSample, 3>;
  const int32_t W = Bitmap->GetWidth(), H = Bitmap->GetHeight();
  auto pixel = [&](int32_t x, int32_t y) {
    TPixel p;
    std::memcpy(p.data(), Bitmap->Scanline(y) + int64_t{x} * sizeof(TPixel), sizeof(TPixel));
    return p;
  };
  auto black = [](const TPixel& p) { return p[0] == 0 && p[1] == 0 && p[2] == 0; };
  // The first and last non-black pixels of the top row locate the corner of the tilted picture. A
  // black top row leaves L = W and R = 0, so E is -4 and the bitmap is emptied below.
  int32_t L = W, R = 0;
  for (int32_t x = 0; x < W; ++x)
    if (!black(pixel(x, 0))) {
      L = x;
      break;
    }
  for (int32_t x = W - 1; x >= 1; --x)
    if (!black(pixel(x, 0))) {
      R = x;
      break;
    }
  const int32_t E = 2 * (W - L) - 4;
  const TVXPixelFormat format = Bitmap->GetPixelFormat();
  TVXBitmap result;
  if (R <= 0 || E <= 0) {
    Bitmap->FreeImage();
    return;
  }
  std::vector<TPixel> grid(static_cast<size_t>(R) * E, TPixel{});
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) {
      // Along the diagonals, g is the grid row and o the position in it: with R = 100, pixel (60,
      // 50) goes to row 15, position 54. The unsigned cast turns a negative index such as -3 into
      // 65533, so the single upper-bound test rejects it as well.
      const uint16_t g = static_cast<uint16_t>(y + x - R + 5);
      const uint16_t o = static_cast<uint16_t>((x - y + R - 1) / 2);
      if (g < E && o < R) grid[static_cast<size_t>(g) * R + o] = pixel(x, y);
    }
  if (!result.Allocate(2 * R, E, format)) RawOutOfMemory("RawRotateDiagonal()");
  // The line is not cleared between rows, so a position that gets no value keeps that of the row
  // above.
  std::vector<TPixel> line(static_cast<size_t>(2 * R), TPixel{});
  auto at = [&](int32_t j, int32_t o) -> const TPixel& { return grid[static_cast<size_t>(j) * R + o]; };
  for (int32_t j = 1; j < E; ++j) {
    for (int32_t l = 1; l < 2 * R; ++l) {
      const int32_t o = l / 2;
      // The output is twice as wide as the grid. Positions with an even j + l take a grid sample,
      // and the ones between them average the samples above, below, left and right.
      if ((j + l) % 2 == 0) {
        line[static_cast<size_t>(l)] = at(j, o);
      } else if (j - 1 < E - 2 && l - 1 < 2 * R - 2) {
        // Odd and even rows are offset by one output pixel, so the horizontal neighbours differ.
        // For j = 3, l = 10, o is 5 and the samples at l = 9 and 11 are grid positions 4 and 5.
        const int32_t h0 = j % 2 ? o - 1 : o, h1 = j % 2 ? o : o + 1;
        if (h0 < 0 || h1 >= R) continue;
        for (int c = 0; c < 3; ++c)
          line[static_cast<size_t>(l)][c] =
              static_cast<TSample>((at(j - 1, o)[c] + at(j + 1, o)[c] + at(j, h0)[c] + at(j, h1)[c]) >> 2);
      }
    }
    std::memcpy(result.Scanline(j - 1), line.data(), line.size() * sizeof(TPixel));
  }
  Bitmap->Assign(&result);
}

}  // namespace

// The sample type follows the pixel format; a bitmap of another format is left unchanged.
void RawRotateDiagonal(TVXBitmap* Bitmap) {
  if (Bitmap->GetPixelFormat() == vxRGB48)
    RotateDiagonal<uint16_t>(Bitmap);
  else if (Bitmap->GetPixelFormat() == vx24RGB)
    RotateDiagonal<uint8_t>(Bitmap);
}
