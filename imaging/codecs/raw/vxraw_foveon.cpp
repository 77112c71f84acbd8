// Camera-RAW Foveon (X3F) files of Sigma cameras: the header parser, the Huffman
// decoder built from the file's code words, the loader, and the processing that
// replaces white balance and interpolation for three-layer sensors (sharpening,
// noise limiting, hue smoothing, colour transform, chroma smoothing). Products are
// taken in 64 bits.
#include <algorithm>
#include <cstring>
#include <vector>

#include "vxraw_context.h"

namespace {

// Shift right rounding toward zero: the magnitude is shifted and the sign restored.
int64_t Sar(int64_t v, int n) { return v < 0 ? -((-v) >> n) : v >> n; }

const float Multipliers[3] = {1.0321f, 1.0f, 1.1124f};

// Indexed by output channel, then kind of product, then position: squares, the cross products
// p0p1, p0p2, p1p2, and cubes. The factors have 14 fractional bits, so 16384 would mean 1.0.
const int32_t Weights[3][3][3] = {
    {{4141, 37726, 11265}, {-30437, 16066, -41102}, {326, -413, 362}},
    {{1770, -1316, 3480}, {-2139, 213, -4998}, {-2381, 3496, -2008}},
    {{-3838, -24025, -12968}, {20144, -12195, 30272}, {-631, -2025, 822}},
};

// Factors with 13 fractional bits, 8192 meaning 1.0. The rows sum to 5922, 5923 and 5922, so grey
// stays grey: 1000 in each channel becomes 723 in each.
const int32_t Transform[3][3] = {{7576, -2933, 1279}, {-11594, 29911, -12394}, {4000, -18850, 20772}};

// In these curve tables element 0 holds the count n, and elements 1 to n the results for
// magnitudes 0 to n - 1. RawApplyCurve relies on this, so adding entries means raising element 0
// too.
const int32_t CurveA[] = {72, 0,  1,  2,  2,  3,  4,  5,  6,  6,  7,  8,  9,  9,  10, 11, 11, 12, 13, 13, 14, 14, 15, 16, 16,
                          17, 17, 18, 18, 18, 19, 19, 20, 20, 20, 21, 21, 21, 22, 22, 22, 23, 23, 23, 23, 23, 24, 24, 24,
                          24, 24, 25, 25, 25, 25, 25, 25, 25, 25, 26, 26, 26, 26, 26, 26, 26, 26, 26, 26, 26, 26, 26, 26};
const int32_t CurveB[] = {20, 0, 1, 1, 2, 3, 3, 4, 4, 5, 5, 6, 6, 6, 7, 7, 7, 7, 7, 7, 7};
const int32_t CurveC0[] = {72, 0,  1,  1,  2,  2,  3,  4,  4,  5,  5,  6,  6,  7,  7,  8,  8,  8,  9,  9,  10, 10, 10, 10, 11,
                           11, 11, 12, 12, 12, 12, 12, 12, 13, 13, 13, 13, 13, 13, 13, 13, 14, 14, 14, 14, 14, 14, 14, 14,
                           14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14};
const int32_t CurveC1[] = {36, 0, 1, 1, 2, 3, 3, 4, 4, 5, 6, 6, 7, 7, 7, 8, 8, 9, 9, 9, 10, 10, 10, 11, 11, 11, 11, 11,
                           12, 12, 12, 12, 12, 12, 12, 12, 12};
const int32_t CurveC2[] = {110, 0, 1, 1, 2, 3, 3, 4, 5, 6, 6, 7, 7, 8, 9, 9, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15,
                           15, 16, 16, 17, 17, 18, 18, 18, 19, 19, 19, 20, 20, 20, 21, 21, 21, 21, 22, 22, 22, 22,
                           22, 23, 23, 23, 23, 23, 24, 24, 24, 24, 24, 24, 24, 24, 25, 25, 25, 25, 25, 25, 25, 25,
                           25, 25, 25, 25, 26, 26, 26, 26, 26, 26, 26, 26, 26, 26, 26, 26, 26, 26, 26, 26, 26, 26,
                           26, 26, 26, 26, 26, 26, 26, 26, 26, 26, 26, 26, 26, 26, 26, 26, 26, 26, 26};
const int32_t* ChromaCurves[3] = {CurveC0, CurveC1, CurveC2};

// Builds the tree depth first. Code packs the length of the path from the root in its top 5 bits
// and the path itself in the low 27, the same form as the words in Codes, so a node equal to
// Codes[i] becomes the leaf for symbol i.
void FoveonDecoder(TVXRawContext& C, const std::vector<uint32_t>& Codes, uint32_t Code, int32_t Node) {
  // Without this test a zero entry in Codes would match the root and end the tree there.
  if (Code != 0)
    for (size_t i = 0; i < Codes.size(); ++i)
      if (Codes[i] == Code) {
        C.Pool[static_cast<size_t>(Node)].Leaf = static_cast<int32_t>(i);
        return;
      }
  // Lengths of 27 and more stop here, as the path field has no room for another bit.
  if (Code > 0xD7FFFFFFu) return;
  // Adds one to the length and shifts the path left with a 0 as its last bit; next + 1 is the
  // sibling ending in 1. From the root this gives 0x08000000 and 0x08000001.
  const uint32_t next = (((Code >> 27) + 1) << 27) | ((Code << 1) & 0x7FFFFFF);
  const int32_t b0 = RawNewNode(C);
  C.Pool[static_cast<size_t>(Node)].Branch[0] = b0;
  FoveonDecoder(C, Codes, next, b0);
  const int32_t b1 = RawNewNode(C);
  C.Pool[static_cast<size_t>(Node)].Branch[1] = b1;
  FoveonDecoder(C, Codes, next + 1, b1);
}

}  // namespace

// Looks up the magnitude and puts the sign back. Magnitudes of n or more give the last entry plus
// 1. With CurveB, 4 gives 3, -4 gives -3 and -25 gives -8.
int32_t RawApplyCurve(int32_t Value, const int32_t* Curve) {
  const int32_t n = Curve[0];
  if (Value <= -n) return -Curve[n] - 1;
  if (Value < 0) return -Curve[1 - Value];
  if (Value < n) return Curve[1 + Value];
  return Curve[n] + 1;
}

// An early return leaves Make empty, which makes IdentifyCameraRaw turn the file down.
void parse_foveon(TVXRawContext& C) {
  C.Order = 0x4949;
  RawSeek(C, C.FileSize - 4);
  const int64_t d = RawGet4(C);
  RawSeek(C, d);
  bool found = false;
  // The tag is the letters CAMF read as a little-endian word. The scan moves four bytes at a time
  // from the position stored at the end of the file; the word after the tag is the next position
  // needed.
  while (RawTell(C) + 4 <= C.FileSize)
    if (RawGet4(C) == 0x464D4143) {
      found = true;
      break;
    }
  if (!found) return;
  int64_t o = RawGet4(C);
  RawSeek(C, o + 8);
  // Skips 24 bytes and 8 more for each counted entry, so a count of 3 moves o on by 48. The text
  // from there up to d is in 16-bit units, hence the division by 2.
  o = o + int64_t{RawGet4(C)} * 8 + 24;
  const int64_t n = (d - o) / 2;
  // The table of names must lie inside the file.
  if (n <= 0 || o < 0 || o + 2 * n > C.FileSize) return;
  // The extra zero ends the last string even when the file's text does not.
  std::vector<char> text(static_cast<size_t>(n) + 1, 0);
  RawSeek(C, o);
  for (int64_t i = 0; i < n; ++i) text[static_cast<size_t>(i)] = static_cast<char>(RawGet2(C) & 0xFF);
  std::vector<std::string> strings;
  for (size_t i = 0; i < static_cast<size_t>(n);) {
    const std::string s(&text[i]);
    strings.push_back(s);
    i += s.size() + 1;
  }
  for (size_t i = 0; i + 1 < strings.size(); ++i) {
    if (strings[i] == "CAMMANUF") C.Make = strings[i + 1];
    if (strings[i] == "CAMMODEL") C.Model = strings[i + 1];
  }
  RawSeek(C, 248);
  C.RawWidth = static_cast<int32_t>(RawGet4(C));
  C.RawHeight = static_cast<int32_t>(RawGet4(C));
}

// Code word i belongs to difference i, so the leaf found for a code indexes diff directly. Each
// decoded difference is added to the running value of its channel: 100 followed by -3 gives 97.
void RawLoadFoveon(TVXRawContext& C) {
  RawSeek(C, 260);
  int16_t diff[1024];
  for (int16_t& v : diff) v = static_cast<int16_t>(RawGet2(C));
  std::vector<uint32_t> codes(1024);
  for (uint32_t& v : codes) v = RawGet4(C);
  RawInitDecoder(C);
  const int32_t root = RawNewNode(C);
  FoveonDecoder(C, codes, 0, root);
  RawStartProgress(C, C.RawHeight);
  uint32_t bitbuf = 0;
  int32_t bit = -1;
  for (int32_t row = 0; row < C.RawHeight; ++row) {
    RawProgress(C, row);
    if (RawAborted(C)) return;
    int16_t pred[3] = {0, 0, 0};
    // Rows start on a fresh 32-bit word. If the last row used its word down to bit 0, one more
    // word is passed over; otherwise its unused bits are dropped. Setting bit to 0 forces a refill
    // at the next step.
    if (bit == 0) RawGet4(C);
    bit = 0;
    for (int32_t col = 0; col < C.RawWidth; ++col) {
      for (int c = 0; c < 3; ++c) {
        int32_t node = root;
        while (C.Pool[static_cast<size_t>(node)].Branch[0] >= 0) {
          bit = (bit - 1) & 31;
          if (bit == 31)
            for (int i = 0; i < 4; ++i) bitbuf = (bitbuf << 8) + RawGetByte(C);
          const int32_t next = C.Pool[static_cast<size_t>(node)].Branch[(bitbuf >> bit) & 1];
          // A missing branch ends the walk at the present node, and the mask below keeps its leaf
          // value within the 1024 differences.
          if (next < 0) break;
          node = next;
        }
        pred[c] = static_cast<int16_t>(pred[c] + diff[C.Pool[static_cast<size_t>(node)].Leaf & 1023]);
      }
      // Margin pixels are decoded all the same, because later pixels depend on their bits and
      // differences; they are just not stored.
      const int64_t r = row - C.TopMargin, x = col - C.LeftMargin;
      if (r < 0 || r >= C.Height || x < 0 || x >= C.Width) continue;
      const int64_t i = r * C.IWidth + x;
      if (i == 0) continue;  // the first pixel is never written
      for (int c = 0; c < 3; ++c)
        if (pred[c] > 0) C.Image[static_cast<size_t>(i)][c] = static_cast<uint16_t>(pred[c]);
    }
  }
}

// Multiplies row i by PreMul[i], so PreMul must be final before the call; a later change would not
// reach Coeff.
void RawFoveonMatrix(TVXRawContext& C) {
  static constexpr float F[3][3] = {{2.034395f, -0.727533f, -0.3067457f},
                                    {-0.2287194f, 1.231793f, -0.0028293f},
                                    {-0.0086152f, -0.153336f, 1.161781f}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) C.Coeff[i][j] = C.PreMul[i] * F[i][j];
  C.UseCoeff = 1;
}

namespace {

using TPixel = std::array<uint16_t, 4>;

void SharpenAndCorrect(TVXRawContext& C) {
  const int32_t w = C.Width;
  for (int32_t row = 0; row < C.Height; ++row) {
    TPixel* line = &C.Image[static_cast<size_t>(row) * w];
    int64_t prev[3] = {line[0][0], line[0][1], line[0][2]};
    for (int32_t col = 0; col < w; ++col) {
      int64_t p[3], q0[3], q1[3], q2[3];
      for (int c = 0; c < 3; ++c) {
        const int64_t v = line[col][c];
        const int64_t d = v - prev[c];
        // Kept before the pixel is overwritten below, so the next difference compares unsharpened
        // values.
        prev[c] = v;
        // 13107 / 16384 is about 0.8. For 1000 after 900, d is 100, the squared term vanishes in
        // the shift, and p becomes 1079.
        p[c] = v + Sar((d + ((d * d) >> 14)) * 13107, 14);
      }
      for (int c = 0; c < 3; ++c) {
        q0[c] = (p[c] * p[c]) >> 14;
        q2[c] = (p[c] * q0[c]) >> 14;
        q1[2 - c] = (p[(c + 1) % 3] * p[(c + 2) % 3]) >> 14;
      }
      const int64_t* q[3] = {q0, q1, q2};
      for (int c = 0; c < 3; ++c) {
        int64_t s = 0;
        for (int i = 0; i < 3; ++i)
          for (int j = 0; j < 3; ++j) s += Weights[c][i][j] * q[i][j];
        const double v = static_cast<double>(p[c] + Sar(s, 14)) * Multipliers[c];
        line[col][c] = static_cast<uint16_t>(std::clamp<int64_t>(Trunc64(v), 0, 32000));
      }
    }
  }
}

// Adds to channel 0 a quarter of its difference from a 5 by 5 blur with weights 1 4 6 4 1 both
// ways. The ring holds five rows blurred horizontally. The outer two pixels stay unchanged.
void SharpenRed(TVXRawContext& C) {
  const int32_t w = C.Width, h = C.Height;
  if (w < 5 || h < 5) return;
  std::vector<int64_t> ring(static_cast<size_t>(5) * w, 0);
  auto red = [&](int32_t r, int32_t c) { return int64_t{C.Image[static_cast<size_t>(r) * w + c][0]}; };
  auto fill = [&](int32_t r) {
    int64_t* g = &ring[static_cast<size_t>(r % 5) * w];
    for (int32_t c = 2; c < w - 2; ++c)
      g[c] = (6 * red(r, c) + 4 * (red(r, c - 1) + red(r, c + 1)) + red(r, c - 2) + red(r, c + 2) + 8) >> 4;
  };
  auto G = [&](int32_t r, int32_t c) { return ring[static_cast<size_t>(r % 5) * w + c]; };
  for (int32_t r = 0; r < 4; ++r) fill(r);
  for (int32_t row = 2; row < h - 2; ++row) {
    // Row + 2 is still unsharpened here and takes the slot of row - 3, which is no longer needed,
    // so the blur works on original values throughout.
    fill(row + 2);
    int64_t prevS = 0;
    for (int32_t col = 2; col < w - 2; ++col) {
      const int64_t S = Sar(6 * G(row, col) + 4 * (G(row - 1, col) + G(row + 1, col)) + G(row - 2, col) +
                                G(row + 2, col) + 8,
                            4);
      if (col == 2) prevS = S;
      auto& px = C.Image[static_cast<size_t>(row) * w + col];
      // The blur counts seven parts from this column and one from the last. A pixel of 1000 with S
      // and prevS at 900 becomes 1025.
      const int64_t v = px[0] + Sar(px[0] - Sar(7 * S + prevS, 3), 2);
      px[0] = static_cast<uint16_t>(std::clamp<int64_t>(v, 0, 10000));
      prevS = S;
    }
  }
}

// Brings inner pixels into the range of their eight neighbours, per channel: among neighbours of
// 400 to 500, a value of 900 becomes 500. The left neighbour is taken from prev, before limiting,
// whereas the row above has already been limited.
void LimitToNeighbours(TVXRawContext& C) {
  const int32_t w = C.Width, h = C.Height;
  for (int32_t row = 1; row < h - 1; ++row) {
    TPixel prev = C.Image[static_cast<size_t>(row) * w];
    for (int32_t col = 1; col < w - 1; ++col) {
      TPixel& px = C.Image[static_cast<size_t>(row) * w + col];
      const TPixel original = px;
      for (int c = 0; c < 3; ++c) {
        int32_t mn = std::min<int32_t>(prev[c], C.Image[static_cast<size_t>(row) * w + col + 1][c]);
        int32_t mx = std::max<int32_t>(prev[c], C.Image[static_cast<size_t>(row) * w + col + 1][c]);
        for (int32_t dy : {-1, 1})
          for (int32_t dx = -1; dx <= 1; ++dx) {
            const int32_t v = C.Image[static_cast<size_t>(row + dy) * w + col + dx][c];
            mn = std::min(mn, v);
            mx = std::max(mx, v);
          }
        px[c] = static_cast<uint16_t>(std::clamp<int32_t>(px[c], mn, mx));
      }
      prev = original;
    }
  }
}

void SmoothHues(TVXRawContext& C) {
  const int32_t w = C.Width, h = C.Height;
  if (w < 5 || h < 5) return;
  std::vector<std::array<int64_t, 3>> ring(static_cast<size_t>(5) * w);
  auto fill = [&](int32_t r) {
    for (int32_t col = 2; col < w - 2; ++col)
      for (int c = 0; c < 3; ++c) {
        int64_t s = 0;
        for (int32_t dx = -2; dx <= 2; ++dx) s += C.Image[static_cast<size_t>(r) * w + col + dx][c];
        ring[static_cast<size_t>(r % 5) * w + col][c] = s;
      }
  };
  for (int32_t r = 0; r < 4; ++r) fill(r);
  for (int32_t row = 2; row < h - 2; ++row) {
    fill(row + 2);
    for (int32_t col = 2; col < w - 2; ++col) {
      TPixel& px = C.Image[static_cast<size_t>(row) * w + col];
      int64_t t[3] = {};
      for (int32_t k = 0; k < 5; ++k)
        for (int c = 0; c < 3; ++c) t[c] += ring[static_cast<size_t>(k) * w + col][c];
      // 1500 is 25 times the 60 in sum, one share per pixel of the window. So j is the brightness
      // ratio divided by 25, and t * j is the window average brought to this pixel's level.
      const int64_t total = 1500 + t[0] + t[1] + t[2];
      const int64_t sum = 60 + px[0] + px[1] + px[2];
      const int64_t j = (sum << 16) / total;
      int64_t e[3];
      for (int c = 0; c < 3; ++c) {
        // In a flat grey of 100 the scaled average comes to 99, the curve gives -1, and e becomes
        // 78, 77, 78; with m = 77 the last step yields 77 for each channel.
        const int64_t i = RawApplyCurve(static_cast<int32_t>(Sar(t[c] * j, 16) - px[c]), CurveA) + px[c] - 13 - (c == 1);
        e[c] = i - RawApplyCurve(static_cast<int32_t>(i), CurveB);
      }
      const int64_t m = Sar(e[0] + 2 * e[1] + e[2], 2);
      for (int c = 0; c < 3; ++c)
        px[c] = static_cast<uint16_t>(std::clamp<int64_t>(e[c] - RawApplyCurve(static_cast<int32_t>(e[c] - m), CurveB), 0, 65535));
    }
  }
}

void ColourTransform(TVXRawContext& C) {
  for (TPixel& px : C.Image) {
    int64_t v[3];
    for (int c = 0; c < 3; ++c) {
      // Half of 8192, to round the shift below. The results wait in v because each one needs the
      // three old values of px.
      int64_t s = 4096;
      for (int j = 0; j < 3; ++j) s += int64_t{Transform[c][j]} * px[j];
      v[c] = std::clamp<int64_t>(Sar(s, 13), 0, 24000);
    }
    for (int c = 0; c < 3; ++c) px[c] = static_cast<uint16_t>(v[c]);
  }
}

// Pulls each channel toward a wide average scaled to the pixel's brightness. The average comes
// from 4 by 4 block sums, filtered recursively upward, then leftward, rightward and downward. Up
// to three columns at the right and rows at the bottom stay unchanged.
void SmoothChroma(TVXRawContext& C) {
  const int32_t w = C.Width, h = C.Height;
  const int32_t qw = w / 4, qh = h / 4;
  if (qw <= 0 || qh <= 0) return;
  std::vector<std::array<int64_t, 3>> quarter(static_cast<size_t>(qw) * qh);
  // Goes from the bottom up, because a row blends in the one below it. s sums 16 values, so the
  // weights 1840 + 16 * 141 = 4096 add up to one.
  for (int32_t qr = qh - 1; qr >= 0; --qr)
    for (int32_t qc = 0; qc < qw; ++qc) {
      int64_t s[3] = {};
      for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x)
          for (int c = 0; c < 3; ++c) s[c] += C.Image[static_cast<size_t>(qr * 4 + y) * w + qc * 4 + x][c];
      auto& q = quarter[static_cast<size_t>(qr) * qw + qc];
      for (int c = 0; c < 3; ++c)
        q[c] = qr + 2 > qh ? s[c] >> 4 : Sar(quarter[static_cast<size_t>(qr + 1) * qw + qc][c] * 1840 + s[c] * 141, 12);
    }
  const int32_t rows = h & ~3, cols = w & ~3;
  std::vector<std::array<int64_t, 3>> win0(static_cast<size_t>(w)), win1(static_cast<size_t>(w)), win2(static_cast<size_t>(w));
  for (int32_t row = 0; row < rows; ++row) {
    if (row % 4 == 0) {
      // 1485 + 6707 = 8192, so these weights add up to one as well. Starting from 0 makes the
      // averages near the edges low; k below rescales them by brightness.
      int64_t x[3] = {};
      for (int32_t col = cols - 1; col >= 0; --col)
        for (int c = 0; c < 3; ++c)
          win0[static_cast<size_t>(col)][c] = x[c] =
              Sar(quarter[static_cast<size_t>(row / 4) * qw + col / 4][c] * 1485 + x[c] * 6707, 13);
      int64_t y[3] = {};
      for (int32_t col = 0; col < cols; ++col)
        for (int c = 0; c < 3; ++c) win1[static_cast<size_t>(col)][c] = y[c] = Sar(win0[static_cast<size_t>(col)][c] * 1485 + y[c] * 6707, 13);
    }
    for (int32_t col = 0; col < cols; ++col)
      for (int c = 0; c < 3; ++c)
        win2[static_cast<size_t>(col)][c] =
            row == 0 ? win1[static_cast<size_t>(col)][c]
                     : Sar(win2[static_cast<size_t>(col)][c] * 6707 + win1[static_cast<size_t>(col)][c] * 1485, 13);
    for (int32_t col = 0; col < cols; ++col) {
      TPixel& px = C.Image[static_cast<size_t>(row) * w + col];
      const auto& s = win2[static_cast<size_t>(col)];
      const int64_t denominator = 60 + s[0] + s[1] + s[2];
      if (denominator <= 0) continue;
      const int64_t k = ((60 + int64_t{px[0]} + px[1] + px[2]) << 16) / denominator;
      int64_t g[3];
      for (int c = 0; c < 3; ++c) g[c] = RawApplyCurve(static_cast<int32_t>(Sar(s[c] * k, 16) - px[c]), ChromaCurves[c]);
      // An eighth of the sum is taken off, not a third: corrections of 8, -4 and 4 give m = 1 and
      // end as 7, -5 and 3.
      const int64_t m = Sar(g[0] + g[1] + g[2], 3);
      for (int c = 0; c < 3; ++c) px[c] = static_cast<uint16_t>(std::clamp<int64_t>(px[c] + g[c] - m, 0, 65535));
    }
  }
}

}  // namespace

// The stages change the image in place, each using the result of the one before, so their order
// matters: LimitToNeighbours acts on sharpened values and SmoothChroma on transformed colours. An
// abort leaves the image partly processed.
void foveon_interpolate(TVXRawContext& C) {
  if (C.Width <= 0 || C.Height <= 0) return;
  SharpenAndCorrect(C);
  if (RawAborted(C)) return;
  SharpenRed(C);
  if (RawAborted(C)) return;
  LimitToNeighbours(C);
  if (RawAborted(C)) return;
  SmoothHues(C);
  if (RawAborted(C)) return;
  ColourTransform(C);
  SmoothChroma(C);
}
