// Fill, crop helpers, convolution presets and alpha effects (see vxprocfx.h).
#include "vxprocfx.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstring>
#include <vector>

#include "vxbitmap.h"
#include "vxdib.h"
#include "vxdibbitmap.h"
#include "vxparallel.h"
#include "vxprocrows.h"
#include "vxutils.h"
#include "vxrefuse.h"

// Edits bitmaps in place by filling, convolving, rounding alpha corners, matching histograms, and
// reordering or inverting bytes; it also keeps a list of named kernels, compares two bitmaps and
// copies a DIB into a drawing surface. A routine that writes through a TVXRowTable builds the
// table, changes rows through its pointers and then calls Commit, without which edits to a
// file-backed bitmap would be lost. Loops whose rows are independent go to VXParallelRows with a
// work estimate, and a band writes only rows of its own range. An empty image or an unsupported
// format is left as it is: VXConvolve3x3 and VXReorderChannels answer true for it and keep false
// for a lack of memory.
std::vector<TVXKernel3x3> VXFilterPresets;
std::vector<String> VXFilterPresetNames;

// Both lists grow together, so one index finds a kernel and its name. Names are not checked for
// duplicates.
void VXAddFilterPreset(const TVXKernel3x3& Kernel, const String& Name) {
  VXFilterPresets.push_back(Kernel);
  VXFilterPresetNames.push_back(Name);
}

void VXInitFilterPresets() {
  // Clearing first lets this run again without doubling the list.
  VXFreeFilterPresets();
  // The divisor 0 is read as 1 by VXConvolve3x3, so the single centre weight gives each sample
  // back unchanged.
  VXAddFilterPreset({{0, 0, 0, 0, 1, 0, 0, 0, 0}, 0}, "None");
  // The shadow code looks this kernel up by the exact name "Blur"; under another name it would
  // fall back to its own nine ones over nine.
  VXAddFilterPreset({{1, 1, 1, 1, 1, 1, 1, 1, 1}, 9}, "Blur");
  // The weights add up to 0, so a flat area becomes 0 and only differences between neighbours
  // remain.
  VXAddFilterPreset({{1, 1, 1, 1, -8, 1, 1, 1, 1}, 1}, "Edges");
  VXAddFilterPreset({{-1, 0, 1, -1, 1, 1, -1, 0, 1}, 1}, "Emboss");
  VXAddFilterPreset({{0, -1, 0, -1, 5, -1, 0, -1, 0}, 1}, "High Pass 1");
  VXAddFilterPreset({{-1, -1, -1, -1, 9, -1, -1, -1, -1}, 1}, "High Pass 2");
  VXAddFilterPreset({{1, -2, 1, -2, 5, -2, 1, -2, 1}, 1}, "High Pass 3");
  // Nine ones over ten also darken: a flat area of 100 gives 900 / 10 = 90, where "Blur" would
  // keep 100.
  VXAddFilterPreset({{1, 1, 1, 1, 1, 1, 1, 1, 1}, 10}, "Low Pass 1");
  VXAddFilterPreset({{1, 2, 1, 2, 4, 2, 1, 2, 1}, 16}, "Low Pass 2");
}

void VXFreeFilterPresets() {
  VXFilterPresets.clear();
  VXFilterPresetNames.clear();
}

void VXFillRect(TVXBitmap* B, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, int32_t Color,
                const TVXProgressEvent& OnProgress, TObject* Sender) {
  if (!B || B->IsEmpty()) return;
  // X2 and Y2 are exclusive, while lastX and lastY are the last column and row inside the image.
  // With X2 = 50 on a width of 40, lastX is 39.
  const int32_t lastX = std::min(X2, B->GetWidth()) - 1, lastY = std::min(Y2, B->GetHeight()) - 1;
  X1 = std::max(X1, 0);
  Y1 = std::max(Y1, 0);
  // A rectangle that is empty, reversed or wholly outside the image ends here, so the sizes
  // computed below are at least 1.
  if (lastX < X1 || lastY < Y1) return;
  const uint8_t r = static_cast<uint8_t>(Color >> 16), g = static_cast<uint8_t>(Color >> 8), b = static_cast<uint8_t>(Color);
  if (B->GetPixelFormat() == vx24RGB) {
    const int32_t rows = lastY - Y1 + 1;
    const int32_t n = lastX - X1 + 1;
    // One finished line is built in blue, green, red byte order and then copied into each row, so
    // the colour is laid out only once.
    std::vector<uint8_t> line(static_cast<size_t>(n) * 3);
    for (int32_t i = 0; i < n; ++i) {
      line[3 * static_cast<size_t>(i)] = b;
      line[3 * static_cast<size_t>(i) + 1] = g;
      line[3 * static_cast<size_t>(i) + 2] = r;
    }
    // A negative answer from VXRowWork is passed on as -1 and not replaced by the byte count, so
    // that its meaning reaches VXParallelRows.
    VXParallelRows(
        rows, VXRowWork({B}) < 0 ? -1 : static_cast<int64_t>(line.size()) * rows,
        [&](int32_t r0, int32_t r1) {
          for (int32_t y = Y1 + r0; y < Y1 + r1; ++y)
            std::memcpy(B->Scanline(y) + static_cast<size_t>(X1) * 3, line.data(), line.size());
        },
        VXRowPercent(Sender, OnProgress, rows));
  } else if (B->GetPixelFormat() == vx1g) {
    const int32_t rows = lastY - Y1 + 1;
    VXParallelRows(rows, VXRowWork({B}) < 0 ? -1 : int64_t{lastX - X1 + 1} * rows / 8, [&](int32_t r0, int32_t r1) {
      for (int32_t y = Y1 + r0; y < Y1 + r1; ++y) {
        uint8_t* row = B->Scanline(y);
        for (int32_t x = X1; x <= lastX; ++x) {
          // The leftmost pixel is the highest bit of a byte: x = 10 lies in byte 1 under the mask
          // 0x80 >> 2 = 0x20. Only the red part of Color decides between setting and clearing, and
          // the neighbouring bits stay as they are.
          if (r) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
          else row[x >> 3] &= static_cast<uint8_t>(~(0x80 >> (x & 7)));
        }
      }
    });
  }
}

// Scans each alpha row inwards from both ends and widens the bounds by what it finds. A null
// bitmap leaves R untouched. The alpha rows are indexed with the size of B, so the channel must be
// as large as the image.
void VXFindOpaqueBounds(TVXBitmap* B, TRect& R) {
  if (!B) return;
  const int32_t W = B->GetWidth(), H = B->GetHeight();
  R = TRect{0, 0, W - 1, H - 1};
  if (!B->HasAlphaChannel() || B->IsEmpty()) return;
  TVXBitmap* a = B->GetAlphaChannel();
  const TVXRowTable t(a);
  // These start values are inside out, so the first row with a non-zero value replaces them all.
  // If no such row exists they become the result, {W, H, -1, -1}, which a caller can recognise by
  // right being less than left.
  int32_t left = W, right = -1, top = H, bottom = -1;
  for (int32_t y = 0; y < H; ++y) {
    const uint8_t* row = t[y];
    int32_t first = -1, last = -1;
    for (int32_t x = 0; x < W; ++x)
      if (row[x]) {
        first = x;
        break;
      }
    if (first < 0) continue;
    // This scan must find a value, at the latest at first, so last is never -1 below.
    for (int32_t x = W - 1; x >= first; --x)
      if (row[x]) {
        last = x;
        break;
      }
    left = std::min(left, first);
    right = std::max(right, last);
    // top still equal to H means that no earlier row had a value; bottom simply follows the latest
    // one.
    if (top == H) top = y;
    bottom = y;
  }
  R = TRect{left, top, right, bottom};
}

bool VXConvolve3x3(TVXBitmap* B, const TVXKernel3x3& K, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2) {
  return VXRefuseOnExhaustion([&] {
    if (!B || B->IsEmpty() || B->GetPixelFormat() != vx8g) return true;
    const int32_t W = B->GetWidth(), H = B->GetHeight();
    const int32_t lastX = std::min(X2, W) - 1, lastY = std::min(Y2, H) - 1;
    X1 = std::max(X1, 0);
    Y1 = std::max(Y1, 0);
    if (lastX < X1 || lastY < Y1) return true;
    const int32_t div = K.Divisor == 0 ? 1 : K.Divisor;
    // The products of each weight with each of the 256 sample values are made beforehand, so the
    // inner loop only looks up and adds.
    std::array<std::array<int32_t, 256>, 9> prod;
    for (int k = 0; k < 9; ++k)
      for (int v = 0; v < 256; ++v) prod[static_cast<size_t>(k)][static_cast<size_t>(v)] = K.W[k] * v;
    TVXRowTable t(B);
    const int32_t n = lastX - X1 + 1, rowCount = lastY - Y1 + 1;
    std::vector<uint8_t> out(static_cast<size_t>(n) * static_cast<size_t>(rowCount));
    // Every output row reads the untouched picture; they are written back only
    // once all are made, so bands never see a neighbour's new values.
    VXParallelRows(rowCount, int64_t{n} * rowCount * 12, [&](int32_t r0, int32_t r1) {
      for (int32_t y = Y1 + r0; y < Y1 + r1; ++y) {
        // Rows and columns beyond the image edge repeat the nearest edge sample. Neighbours
        // outside the rectangle but inside the image are read as they are, so a partial area
        // blends with its surroundings.
        const uint8_t* rows[3] = {t[std::max(y - 1, 0)], t[y], t[std::min(y + 1, H - 1)]};
        uint8_t* o = out.data() + static_cast<size_t>(y - Y1) * static_cast<size_t>(n);
        for (int32_t x = X1; x <= lastX; ++x) {
          const int32_t xs[3] = {std::max(x - 1, 0), x, std::min(x + 1, W - 1)};
          int32_t sum = 0;
          for (int j = 0; j < 3; ++j)
            for (int i = 0; i < 3; ++i) sum += prod[static_cast<size_t>(j * 3 + i)][rows[j][xs[i]]];
          // The magnitude of the sum is used, so a negative response shows as brightness. With
          // "Edges", a centre of 100 among neighbours of 90 gives 720 - 800 = -80, stored as 80. A
          // negative divisor makes the quotient zero or less, which the clamp turns into 0.
          const int32_t v = std::abs(sum) / div;
          o[x - X1] = static_cast<uint8_t>(std::clamp(v, 0, 255));
        }
      }
    });
    VXParallelRows(rowCount, int64_t{n} * rowCount * 2, [&](int32_t r0, int32_t r1) {
      for (int32_t y = Y1 + r0; y < Y1 + r1; ++y)
        std::memcpy(t[y] + X1, out.data() + static_cast<size_t>(y - Y1) * static_cast<size_t>(n), static_cast<size_t>(n));
    });
    t.Commit();
    B->SetAllMax(false);
    return true;
  });
}

namespace {
// Returns n points along the cubic curve from p0 to p3. The vector is sized first because
// VXBezierPoints fills it in place.
std::vector<TPoint> BezierCornerPoints(TPoint p0, TPoint p1, TPoint p2, TPoint p3, int32_t n) {
  std::vector<TPoint> pts(static_cast<size_t>(n));
  VXBezierPoints(p0, p1, p2, p3, pts, n);
  return pts;
}
}  // namespace

// Clears, for each point of a curve, the rectangle between that point and the image corner;
// together these rectangles cover the area outside the curve. A radius of 0 in either direction
// leaves the corners square.
void VXRoundAlphaCorners(TVXBitmap* B, int32_t rx, int32_t ry) {
  if (!B || B->IsEmpty() || rx == 0 || ry == 0) return;
  const int32_t W = B->GetWidth(), H = B->GetHeight();
  TVXBitmap* a = B->GetAlphaChannel();
  if (!a) return;
  TVXRowTable t(a);
  const int32_t n = rx + ry;
  auto clearSpan = [&](int32_t y, int32_t x0, int32_t x1) {
    if (y < 0 || y >= H) return;
    x0 = std::max(x0, 0);
    x1 = std::min(x1, W - 1);
    for (int32_t x = x0; x <= x1; ++x) {
      t[y][x] = 0;
      // Each column is mirrored, so one curve serves both the left and the right corner. In a
      // width of 20, clearing column 2 also clears column 17.
      t[y][W - 1 - x] = 0;
    }
  };
  for (const TPoint& p : BezierCornerPoints({0, ry}, {0, 0}, {rx, 0}, {rx, 0}, n))
    for (int32_t y = 0; y <= std::min(p.Y, H - 1); ++y) clearSpan(y, 0, std::min(p.X, W - 1));
  // The lower curve starts at X = W, one past the last column; such a point gives an empty span
  // and clears nothing.
  for (const TPoint& p : BezierCornerPoints({W, H - ry}, {W, H}, {W - rx, H}, {W - rx, H}, n))
    for (int32_t y = std::max(p.Y, 0); y <= H - 1; ++y) clearSpan(y, std::max(p.X, 0), W - 1);
  t.Commit();
  // The AllMax state is worked out anew, as the cleared corners may have changed it.
  a->UpdateAllMax();
}

// Works in two steps: the image's own cumulative histogram maps a sample to a rank from 0 to 255,
// and the target's cumulative histogram maps that rank to a level. T must hold 256 counts, and n
// should be their sum so that the target curve ends at 255.
void VXMatchChannelHistogram(TVXBitmap* B, int32_t ch, const int32_t* T, int64_t n) {
  if (!B || B->IsEmpty() || ch < 0 || ch > 2 || !T) return;
  const bool is48 = B->GetPixelFormat() == vxRGB48;
  if (!is48 && B->GetPixelFormat() != vx24RGB) return;
  const int32_t W = B->GetWidth(), H = B->GetHeight();
  const int64_t total = int64_t{W} * H;
  if (total == 0 || n <= 0) return;
  TVXRowTable t(B);
  auto sample = [&](uint8_t* row, int32_t x) -> uint8_t* {
    // In vxRGB48 the samples are two bytes each with red first, so channel 0 (blue) is at offset 4
    // and channel 2 (red) at 0. In vx24RGB the channel number is the byte offset itself.
    return is48 ? row + static_cast<size_t>(x) * 6 + static_cast<size_t>(4 - 2 * ch) : row + static_cast<size_t>(x) * 3 + static_cast<size_t>(ch);
  };
  auto get = [&](uint8_t* p) -> int32_t { return is48 ? (p[0] | (p[1] << 8)) : p[0]; };
  auto set = [&](uint8_t* p, int32_t v) {
    if (is48) {
      p[0] = static_cast<uint8_t>(v);
      p[1] = static_cast<uint8_t>(v >> 8);
    } else {
      p[0] = static_cast<uint8_t>(v);
    }
  };
  std::array<int64_t, 256> h{};
  // Samples of 16 bits are counted by their high byte, so both formats share tables of 256
  // entries.
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) ++h[static_cast<size_t>(is48 ? get(sample(t[y], x)) >> 8 : get(sample(t[y], x)))];
  std::array<double, 256> e{}, c{};
  int64_t acc = 0;
  for (int i = 0; i < 256; ++i) {
    acc += h[static_cast<size_t>(i)];
    // acc never exceeds total, so the rank stays within 0..255 and can index m below. If half of
    // the samples are at or below level 100, e[100] is 127.5 and is later cut to 127.
    e[static_cast<size_t>(i)] = static_cast<double>(acc) * 255 / static_cast<double>(total);
  }
  acc = 0;
  for (int i = 0; i < 256; ++i) {
    acc += T[i];
    c[static_cast<size_t>(i)] = static_cast<double>(acc) * 255 / static_cast<double>(n);
  }
  std::array<int32_t, 256> m{};
  for (int i = 0; i < 256; ++i) {
    int32_t best = 0;
    double bestD = std::fabs(i - c[0]);
    for (int j = 1; j < 256; ++j) {
      const double d = std::fabs(i - c[static_cast<size_t>(j)]);
      // The strict comparison keeps the lowest level when several are equally near, as happens
      // across a run of empty target levels.
      if (d < bestD) {
        bestD = d;
        best = j;
      }
    }
    m[static_cast<size_t>(i)] = best;
  }
  // The tables are made; each sample now changes by them alone.
  VXParallelRows(H, int64_t{t.RowSize()} * H * 2, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y)
      for (int32_t x = 0; x < W; ++x) {
        uint8_t* p = sample(t[y], x);
        const int32_t v = get(p);
        if (is48) {
          // The low byte of a 16-bit sample is dropped here, and the factor 257 repeats the new
          // level in both bytes: 128 becomes 32896 (0x8080) and 255 becomes 65535.
          const int32_t eq = Trunc(e[static_cast<size_t>(v >> 8)]);
          set(p, m[static_cast<size_t>(eq)] * 257);
        } else {
          set(p, m[static_cast<size_t>(Trunc(e[static_cast<size_t>(v)]))]);
        }
      }
  });
  t.Commit();
}

// Counts the three channels of the reference in one pass and matches each channel of B on its own.
// The sizes may differ, because counts are scaled by their totals. The reference must be vx24RGB,
// while B may also be vxRGB48.
void VXMatchLevels(TVXBitmap* Reference, TVXBitmap* B) {
  if (!Reference || !B || Reference->IsEmpty() || B->IsEmpty() || Reference->GetPixelFormat() != vx24RGB) return;
  std::array<std::array<int32_t, 256>, 3> h{};
  const TVXRowTable t(Reference);
  for (int32_t y = 0; y < t.Height(); ++y) {
    const uint8_t* p = t[y];
    for (int32_t x = 0; x < t.Width(); ++x, p += 3)
      for (int c = 0; c < 3; ++c) ++h[static_cast<size_t>(c)][p[c]];
  }
  const int64_t count = int64_t{t.Width()} * t.Height();
  for (int c = 0; c < 3; ++c) VXMatchChannelHistogram(B, c, h[static_cast<size_t>(c)].data(), count);
}

bool VXReorderChannels(TVXBitmap* B, const String& Order, TObject* Sender, const TVXProgressEvent& OnProgress) {
  return VXRefuseOnExhaustion([&] {
    if (!B || B->IsEmpty() || B->GetPixelFormat() != vx24RGB || Order.size() != 3) return true;
    // src[k] is the old byte that goes to byte k. "BGR" changes nothing, "RGB" gives 2, 1, 0 and
    // swaps blue with red, and a repeated letter copies one channel to several places. Case does
    // not matter, and another letter ends the call before a pixel is touched.
    int src[3];
    for (int k = 0; k < 3; ++k) {
      const char ch = static_cast<char>(std::toupper(static_cast<unsigned char>(Order[static_cast<size_t>(k)])));
      if (ch == 'B') src[k] = 0;
      else if (ch == 'G') src[k] = 1;
      else if (ch == 'R') src[k] = 2;
      else return true;
    }
    TVXRowTable t(B);
    const int32_t W = t.Width(), H = t.Height();
    VXParallelRows(
        H, int64_t{t.RowSize()} * H * 2,
        [&](int32_t y0, int32_t y1) {
          for (int32_t y = y0; y < y1; ++y) {
            uint8_t* p = t[y];
            for (int32_t x = 0; x < W; ++x, p += 3) {
              // The old pixel is kept aside, as writing p[0] would otherwise destroy a value that
              // p[1] or p[2] may still need.
              const uint8_t o[3] = {p[0], p[1], p[2]};
              p[0] = o[src[0]];
              p[1] = o[src[1]];
              p[2] = o[src[2]];
            }
          }
        },
        // Reported as the index of the row just finished, as it always was.
        OnProgress ? TVXRowsDoneProc([&](int32_t done) { OnProgress(Sender, Trunc((done - 1) * 100.0 / H)); })
                   : TVXRowsDoneProc{});
    t.Commit();
    return true;
  });
}

void VXInvertBytes(void* Buffer, int64_t Length) {
  auto* p = static_cast<uint8_t*>(Buffer);
  for (int64_t i = 0; i < Length; ++i) p[i] = static_cast<uint8_t>(~p[i]);
}

bool VXInvertBitmap(TVXBitmap* B) {
  return VXRefuseOnExhaustion([&] {
    if (!B || B->IsEmpty()) return true;
    // Every byte of each row, also when the row length is odd.
    TVXRowTable t(B);
    VXParallelRows(t.Height(), int64_t{t.RowSize()} * t.Height() * 2, [&](int32_t y0, int32_t y1) {
      for (int32_t y = y0; y < y1; ++y) VXInvertBytes(t[y], t.RowSize());
    });
    t.Commit();
    B->SetAllMax(false);
    return true;
  });
}

// Two null pointers count as equal, a null and a bitmap do not. Cheap checks of size and alpha
// presence come before the rows are compared byte by byte, and the alpha channels are then
// compared by the same function.
bool VXSameBitmaps(TVXBitmap* A, TVXBitmap* B) {
  if (!A || !B) return A == B;
  if (A->GetWidth() != B->GetWidth() || A->GetHeight() != B->GetHeight() || A->HasAlphaChannel() != B->HasAlphaChannel())
    return false;
  if (A->IsEmpty() || B->IsEmpty()) return A->IsEmpty() == B->IsEmpty();
  const int32_t len = std::min(A->GetRowSize(), B->GetRowSize());
  if (A->GetRowSize() != B->GetRowSize()) return false;
  const TVXRowTable ta(A), tb(B);
  for (int32_t y = 0; y < ta.Height(); ++y)
    if (std::memcmp(ta[y], tb[y], static_cast<size_t>(len)) != 0) return false;
  if (A->HasAlphaChannel()) return VXSameBitmaps(A->GetAlphaChannel(), B->GetAlphaChannel());
  return true;
}

// Decodes the DIB into a temporary bitmap, brings that to 1 or 24 bits and copies it row by row.
// The result describes the DIB and not the drawing: the bit count also comes back when Dest could
// not be allocated.
int32_t VXDrawDibTo(const uint8_t* Dib, int64_t Size, TVXDibbitmap* Dest, const uint8_t* Bits, int64_t BitsSize) {
  if (!Dib || !Dest) return -1;
  TVXBitmap img;
  const int32_t bits = VXCopyDIBToBitmap(Dib, Size, &img, Bits, BitsSize);
  if (bits < 0 || img.IsEmpty()) return bits;
  if (img.GetPixelFormat() != vx1g && img.GetPixelFormat() != vx24RGB) img.SetPixelFormat(vx24RGB);
  const int32_t depth = img.GetPixelFormat() == vx1g ? 1 : 24;
  if (!Dest->AllocateBits(img.GetWidth(), img.GetHeight(), depth)) return bits;
  // The two bitmaps may differ in row length, so only the bytes that both rows have are copied.
  const size_t len = static_cast<size_t>(std::min(Dest->GetRowSize(), img.GetRowSize()));
  for (int32_t y = 0; y < img.GetHeight(); ++y) std::memcpy(Dest->Scanline(y), img.Scanline(y), len);
  return bits;
}
