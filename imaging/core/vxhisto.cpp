// Grey histogram, average colour, thresholding and Gaussian blur.
#include "vxhisto.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

#include "vxbitmap.h"
#include "vxbitmap_impl.h"
#include "vxparallel.h"
#include "vxrefuse.h"

namespace {

uint8_t FloatTo8(float v) {
  // Out-of-range samples are clamped, not wrapped.
  if (!(v > 0)) return 0;
  if (v >= 1) return 255;
  return static_cast<uint8_t>(Trunc(v * 255.0));
}

// Row y of any pixel format as blue, green, red triples.
void RowRGB(TVXBitmap* b, int32_t y, std::vector<TVXRGB>& out) {
  const int32_t w = b->GetWidth();
  out.resize(static_cast<size_t>(w));
  const TVXPixelFormat f = b->GetPixelFormat();
  const uint8_t* p = b->Scanline(y);
  if (f == vx24RGB) {  // already blue, green, red triples
    std::memcpy(out.data(), p, static_cast<size_t>(w) * 3);
    return;
  }
  for (int32_t x = 0; x < w; ++x) {
    TVXRGB& c = out[static_cast<size_t>(x)];
    switch (f) {
      case vx1g: {
        const uint8_t v = (p[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
        c = TVXRGB{v, v, v};
        break;
      }
      case vx8p: c = b->GetPaletteColor(p[x]); break;
      case vxCMYK: {
        int32_t v;
        std::memcpy(&v, p + 4 * x, 4);
        VXCMYKToRGB(v, c);
        break;
      }
      case vxCIELab: c = VXCIELabToRGB(TVXCIELab{p[3 * x], static_cast<int8_t>(p[3 * x + 1]), static_cast<int8_t>(p[3 * x + 2])}); break;
      case vx8g: c = TVXRGB{p[x], p[x], p[x]}; break;
      case vx16g: {
        uint16_t v;
        std::memcpy(&v, p + 2 * x, 2);
        const uint8_t g = static_cast<uint8_t>(v >> 8);
        c = TVXRGB{g, g, g};
        break;
      }
      case vx24RGB: c = TVXRGB{p[3 * x], p[3 * x + 1], p[3 * x + 2]}; break;
      case vx32RGB: c = TVXRGB{p[4 * x], p[4 * x + 1], p[4 * x + 2]}; break;
      case vx32f: {
        float v;
        std::memcpy(&v, p + 4 * x, 4);
        const uint8_t g = FloatTo8(v);
        c = TVXRGB{g, g, g};
        break;
      }
      case vxRGB48: {
        uint16_t r, g, bl;
        std::memcpy(&r, p + 6 * x, 2);
        std::memcpy(&g, p + 6 * x + 2, 2);
        std::memcpy(&bl, p + 6 * x + 4, 2);
        c = TVXRGB{static_cast<uint8_t>(bl >> 8), static_cast<uint8_t>(g >> 8), static_cast<uint8_t>(r >> 8)};
        break;
      }
      default: c = TVXRGB{0, 0, 0}; break;
    }
  }
}

// Sums of the first, second and third bytes of Count three-byte pixels, in
// pieces whose 32-bit sums cannot overflow.
void SumChannels24(const uint8_t* p, int32_t count, int64_t& s0, int64_t& s1, int64_t& s2) {
  constexpr int32_t kPiece = 1 << 20;
  for (int32_t x0 = 0; x0 < count; x0 += kPiece) {
    const int32_t n = std::min(kPiece, count - x0);
    const uint8_t* q = p + 3 * static_cast<size_t>(x0);
    uint32_t a = 0, b = 0, c = 0;
    for (int32_t x = 0; x < n; ++x) {
      a += q[3 * x];
      b += q[3 * x + 1];
      c += q[3 * x + 2];
    }
    s0 += a;
    s1 += b;
    s2 += c;
  }
}

// Row y as grey levels 0..255 (a vx1g row as 0 and 1).
void RowGrey(TVXBitmap* b, int32_t y, std::vector<TVXRGB>& work, std::vector<uint8_t>& out) {
  const int32_t w = b->GetWidth();
  out.resize(static_cast<size_t>(w));
  const TVXPixelFormat f = b->GetPixelFormat();
  if (f == vx1g) {
    const uint8_t* p = b->Scanline(y);
    for (int32_t x = 0; x < w; ++x) out[static_cast<size_t>(x)] = (p[x >> 3] >> (7 - (x & 7))) & 1;
    return;
  }
  if (f == vx8g) {
    std::memcpy(out.data(), b->Scanline(y), static_cast<size_t>(w));
    return;
  }
  if (f == vx24RGB) {
    const uint8_t* p = b->Scanline(y);
    if (vxbitmap_impl::GreyRow24(p, out.data(), w)) return;
    const int32_t wr = VXGrayRedWeight, wg = VXGrayGreenWeight, wb = VXGrayBlueWeight;
    for (int32_t x = 0; x < w; ++x, p += 3)
      out[static_cast<size_t>(x)] = static_cast<uint8_t>(std::clamp((p[2] * wr + p[1] * wg + p[0] * wb) / 100, 0, 255));
    return;
  }
  RowRGB(b, y, work);
  if (f == vx16g || f == vx32f) {
    for (int32_t x = 0; x < w; ++x) out[static_cast<size_t>(x)] = work[static_cast<size_t>(x)].r;
    return;
  }
  for (int32_t x = 0; x < w; ++x) {
    const TVXRGB& c = work[static_cast<size_t>(x)];
    out[static_cast<size_t>(x)] = static_cast<uint8_t>(std::clamp(VXGray8(c.r, c.g, c.b), 0, 255));
  }
}

}  // namespace

void VXGrayHistogram(TVXBitmap* Bitmap, TVXGrayHistogramCounts& Histogram) {
  Histogram.fill(0);
  if (!Bitmap) return;
  const int32_t h = Bitmap->GetHeight();
  // Each band counts into its own histogram; the counts are added afterwards
  // (whole numbers, so the order of the bands does not matter).
  std::mutex lock;
  VXParallelRows(h, VXRowWork({Bitmap}, 4), [&](int32_t y0, int32_t y1) {
    TVXGrayHistogramCounts counts{};
    std::vector<TVXRGB> work;
    std::vector<uint8_t> grey;
    for (int32_t y = y0; y < y1; ++y) {
      RowGrey(Bitmap, y, work, grey);
      for (uint8_t v : grey) ++counts[v];
    }
    std::lock_guard<std::mutex> hold(lock);
    for (size_t i = 0; i < counts.size(); ++i) Histogram[i] += counts[i];
  });
}

void VXAverageColor(TVXBitmap* Bitmap, int32_t& Red, int32_t& Green, int32_t& Blue) {
  Red = Green = Blue = 128;
  if (!Bitmap || Bitmap->GetWidth() <= 0 || Bitmap->GetHeight() <= 0 ||
      Bitmap->GetPixelFormat() == vxNoFormat)
    return;
  const int32_t w = Bitmap->GetWidth(), h = Bitmap->GetHeight();
  // The mean of the rows' (truncated) means: each row's is found on its own.
  std::vector<std::array<int64_t, 3>> rowMeans(static_cast<size_t>(h));
  VXParallelRows(h, VXRowWork({Bitmap}, 4), [&](int32_t y0, int32_t y1) {
    std::vector<TVXRGB> row;
    for (int32_t y = y0; y < y1; ++y) {
      int64_t sr = 0, sg = 0, sb = 0;
      if (Bitmap->GetPixelFormat() == vx24RGB) {
        SumChannels24(Bitmap->Scanline(y), w, sb, sg, sr);
      } else {
        RowRGB(Bitmap, y, row);
        for (const TVXRGB& c : row) {
          sr += c.r;
          sg += c.g;
          sb += c.b;
        }
      }
      rowMeans[static_cast<size_t>(y)] = {sr / w, sg / w, sb / w};
    }
  });
  int64_t tr = 0, tg = 0, tb = 0;
  for (const auto& m : rowMeans) {
    tr += m[0];
    tg += m[1];
    tb += m[2];
  }
  Red = static_cast<int32_t>(tr / h);
  Green = static_cast<int32_t>(tg / h);
  Blue = static_cast<int32_t>(tb / h);
}

namespace {

// Count grey levels as bits, most significant first: 1 where the level is at
// least Level; the unused bits of the last byte stay 0. Eight pixels a byte,
// which the compiler turns into vector compares.
void PackAtLevel(const uint8_t* grey, int32_t count, int32_t level, uint8_t* bits) {
  const int32_t at = std::clamp(level, 0, 256);
  const size_t whole = static_cast<size_t>(count) / 8;
  for (size_t i = 0; i < whole; ++i) {
    unsigned b = 0;
    for (size_t k = 0; k < 8; ++k) b = b << 1 | (grey[8 * i + k] >= at ? 1u : 0u);
    bits[i] = static_cast<uint8_t>(b);
  }
  if (const int32_t rest = count % 8) {
    unsigned b = 0;
    for (int32_t k = 0; k < rest; ++k) b |= (grey[8 * whole + static_cast<size_t>(k)] >= at ? 0x80u : 0u) >> k;
    bits[whole] = static_cast<uint8_t>(b);
  }
}

int32_t MaxEntropyLevel(const TVXGrayHistogramCounts& hist, int64_t pixels) {
  std::array<double, 256> p{};
  double hn = 0;
  for (int i = 0; i < 256; ++i) {
    p[static_cast<size_t>(i)] = static_cast<double>(hist[static_cast<size_t>(i)]) / static_cast<double>(pixels);
    if (p[static_cast<size_t>(i)] != 0) hn -= p[static_cast<size_t>(i)] * std::log(p[static_cast<size_t>(i)]);
  }
  int32_t level = -2;
  double best = 0, psi = 0, ps = 0, hs = 0;
  for (int t = 1; t <= 255; ++t) {
    const double pt = p[static_cast<size_t>(t - 1)];
    ps += pt;
    if (pt > 0) hs -= pt * std::log(pt);
    if (ps > 0 && ps < 1) psi = std::log(ps - ps * ps) + hs / ps + (hn - hs) / (1 - ps);
    if (psi > best) {
      best = psi;
      level = t;
    }
  }
  return level;
}

}  // namespace

void VXThresholdTo1Bit(TVXBitmap* Source, TVXBitmap* Dest, int32_t Level) {
  TVXCodecProgress none;
  VXThresholdTo1Bit(Source, Dest, Level, none);
}

void VXThresholdTo1Bit(TVXBitmap* Source, TVXBitmap* Dest, int32_t Level, TVXCodecProgress& Progress) {
  if (!Source || !Dest) return;
  if (Source->GetPixelFormat() == vx1g) {
    Dest->AssignImage(Source);
    return;
  }
  const int32_t w = Source->GetWidth(), h = Source->GetHeight();
  // The destination must be the 1-bit image of the source's size it is said to be.
  if (Dest->GetPixelFormat() != vx1g || Dest->GetWidth() != w || Dest->GetHeight() != h) return;
  if (w <= 0 || h <= 0) return;
  Progress.PercentPerRow = 100 / (h + 0.5);
  if (Level == -1) {
    int32_t r, g, b;
    VXAverageColor(Source, r, g, b);
    Level = VXGray8(r, g, b);
  } else if (Level == -2) {
    TVXGrayHistogramCounts hist;
    VXGrayHistogram(Source, hist);
    Level = MaxEntropyLevel(hist, static_cast<int64_t>(w) * h);
  }
  // Each row's bits depend on that row and the level only: bands of rows.
  const int64_t work = VXRowWork({Source, Dest}, 2);
  VXParallelRows(
      h, work,
      [&](int32_t y0, int32_t y1) {
        std::vector<TVXRGB> rgb;
        std::vector<uint8_t> grey, bits(static_cast<size_t>((w + 7) / 8));
        for (int32_t y = y0; y < y1; ++y) {
          RowGrey(Source, y, rgb, grey);
          PackAtLevel(grey.data(), w, Level, bits.data());
          std::memcpy(Dest->Scanline(y), bits.data(), bits.size());
        }
      },
      Progress.OnProgress ? TVXRowsDoneProc([&](int32_t done) { VXDoProgress(Progress, done); }) : TVXRowsDoneProc{});
}

// ===== Gaussian blur ===========================================================

void VXGaussianKernel(TVXGaussKernel& Kernel, double Radius) {
  double sum = 0;
  for (int i = 0; i <= 200; ++i) {
    const double t = (i - 100) / Radius;
    Kernel.Weights[static_cast<size_t>(i)] = std::exp(-(t * t) / 2);
    sum += Kernel.Weights[static_cast<size_t>(i)];
  }
  for (int i = 0; i <= 200; ++i)
    Kernel.Taps[static_cast<size_t>(i)] = Round(Kernel.Weights[static_cast<size_t>(i)] * 65536 / sum);
  int hw = 100;
  while (hw > 1 && Kernel.Taps[static_cast<size_t>(100 + hw)] == 0 && Kernel.Taps[static_cast<size_t>(100 - hw)] == 0) --hw;
  Kernel.HalfWidth = static_cast<uint8_t>(hw);
}

namespace {

// Convolves Count elements Step bytes apart, for each of the Step lanes that lie
// interleaved between them (the channels of a row, or the columns of a gathered
// block): out = (sum of tap x sample + 32768) >> 16, the first and last element
// repeated past the ends. The interior runs tap by tap over contiguous bytes in
// short chunks, which vectorises; 255 x the taps' sum stays far inside 32 bits.
// A ThreadSanitizer build instruments the resolver that picks the clone, and the
// resolver runs while the program is relocated, before the sanitizer is started: it
// crashes there. Such a build takes the portable form alone, as does every
// architecture other than x86-64, where there is no AVX2 to pick. GCC names the
// sanitizer by a macro, clang by a feature.
#if defined(__SANITIZE_THREAD__)
#define VX_THREAD_SANITIZER
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VX_THREAD_SANITIZER
#endif
#endif
#if defined(__x86_64__) && defined(__GNUC__) && !defined(VX_THREAD_SANITIZER)
#define VX_CLONES_AVX2 __attribute__((target_clones("avx2", "default")))
#else
#define VX_CLONES_AVX2
#endif
VX_CLONES_AVX2
void ConvolveInterior(const int32_t* taps, int hw, const uint8_t* src, uint8_t* dst, size_t n, int32_t step) {
  constexpr size_t kChunk = 2048;
  alignas(64) int32_t acc[kChunk];
  for (size_t j0 = 0; j0 < n; j0 += kChunk) {
    const size_t m = std::min(kChunk, n - j0);
    for (size_t j = 0; j < m; ++j) acc[j] = 32768;
    for (int t = -hw; t <= hw; ++t) {
      const uint8_t* p = src + j0 + static_cast<ptrdiff_t>(t) * step;
      const int32_t w = taps[t];
      for (size_t j = 0; j < m; ++j) acc[j] += w * p[j];
    }
    // Rounded taps may sum a little above 65536: keep white from wrapping to black.
    for (size_t j = 0; j < m; ++j) dst[j0 + j] = static_cast<uint8_t>(std::min(acc[j] >> 16, 255));
  }
}

void Convolve(const TVXGaussKernel& k, const uint8_t* src, uint8_t* dst, int32_t count, int32_t step) {
  const int hw = k.HalfWidth;
  const int32_t* taps = k.Taps.data() + 100;
  auto edge = [&](int32_t i) {
    for (int32_t l = 0; l < step; ++l) {
      int64_t sum = 32768;
      for (int t = -hw; t <= hw; ++t)
        sum += static_cast<int64_t>(taps[t]) * src[static_cast<int64_t>(std::clamp(i + t, 0, count - 1)) * step + l];
      dst[static_cast<int64_t>(i) * step + l] = static_cast<uint8_t>(std::clamp<int64_t>(sum >> 16, 0, 255));
    }
  };
  const int32_t lo = std::min(hw, count), hi = std::max(lo, count - hw);  // interior [lo, hi)
  for (int32_t i = 0; i < lo; ++i) edge(i);
  for (int32_t i = hi; i < count; ++i) edge(i);
  if (hi > lo) {
    const size_t at = static_cast<size_t>(lo) * step;
    ConvolveInterior(taps, hw, src + at, dst + at, static_cast<size_t>(hi - lo) * step, step);
  }
}

void ReportProgress(const TVXProgressEvent& ev, TObject* sender, int32_t per) {
  if (ev) ev(sender, per);
}

}  // namespace

void VXBlurRow24(const TVXGaussKernel& Kernel, const uint8_t* Source, uint8_t* Dest, int32_t Count) {
  if (Count > 0) Convolve(Kernel, Source, Dest, Count, 3);
}

void VXBlurRow8(const TVXGaussKernel& Kernel, const uint8_t* Source, uint8_t* Dest, int32_t Count) {
  if (Count > 0) Convolve(Kernel, Source, Dest, Count, 1);
}

namespace {

// Blurs the rows X1..X2 of lines Y1..Y2 of a bitmap of Bpp (1 or 3) bytes a pixel,
// then the columns; Done hears the count of rows, then rows and columns, finished
// before each step. Work buffers belong to the thread and are kept between rows,
// so the one-core path, which runs a row (or a block of columns) at a time, does
// not allocate and clear one for each.
void BlurRectSeparable(TVXBitmap* Bitmap, const TVXGaussKernel& k, int Bpp, int32_t X1, int32_t Y1, int32_t X2,
                       int32_t Y2, const std::function<void(int64_t)>& Done) {
  const int32_t sw = X2 - X1 + 1, sh = Y2 - Y1 + 1;
  const bool mapped = Bitmap->GetLocation() == vxFile;  // one mapped row at a time
  const int64_t work = mapped ? -1 : int64_t{sw} * sh * Bpp * (2 * k.HalfWidth + 3);
  // Rows first, each on its own; then columns, once every row is done.
  VXParallelRows(
      sh, work,
      [&](int32_t r0, int32_t r1) {
        thread_local std::vector<uint8_t> out;
        out.resize(std::max(out.size(), static_cast<size_t>(sw) * Bpp));
        for (int32_t y = Y1 + r0; y < Y1 + r1; ++y) {
          uint8_t* row = Bitmap->Scanline(y) + static_cast<int64_t>(X1) * Bpp;
          Convolve(k, row, out.data(), sw, Bpp);
          std::memcpy(row, out.data(), static_cast<size_t>(sw) * Bpp);
        }
      },
      Done ? TVXRowsDoneProc([&](int32_t rows) { Done(rows - 1); }) : TVXRowsDoneProc{});
  std::vector<uint8_t*> rowPtr;  // the rows' addresses, for the column blocks
  if (!mapped)
    for (int32_t y = Y1; y <= Y2; ++y) rowPtr.push_back(Bitmap->Scanline(y));
  auto rowAt = [&](int32_t y) { return mapped ? Bitmap->Scanline(y) : rowPtr[static_cast<size_t>(y - Y1)]; };
  // Columns go in blocks: a block's pixels of one row are gathered together, so
  // each row is read once per block rather than once per column, and the block's
  // columns are convolved as the interleaved lanes of one run.
  constexpr int32_t kBlock = 32;
  const int32_t blocks = (sw + kBlock - 1) / kBlock;
  int32_t reported = 0;  // columns whose progress was told
  VXParallelRows(
      blocks, work,
      [&](int32_t b0, int32_t b1) {
        thread_local std::vector<uint8_t> in, out;
        const size_t size = static_cast<size_t>(sh) * kBlock * Bpp;
        if (in.size() < size) in.resize(size), out.resize(size);
        for (int32_t x0 = X1 + b0 * kBlock; x0 < std::min(X1 + b1 * kBlock, X2 + 1); x0 += kBlock) {
          const int32_t n = std::min(kBlock, X2 + 1 - x0);
          const int64_t at = static_cast<int64_t>(x0) * Bpp;
          const size_t pitch = static_cast<size_t>(n) * Bpp;
          for (int32_t y = Y1; y <= Y2; ++y) std::memcpy(&in[static_cast<size_t>(y - Y1) * pitch], rowAt(y) + at, pitch);
          Convolve(k, in.data(), out.data(), sh, static_cast<int32_t>(pitch));
          for (int32_t y = Y1; y <= Y2; ++y) std::memcpy(rowAt(y) + at, &out[static_cast<size_t>(y - Y1) * pitch], pitch);
        }
      },
      Done ? TVXRowsDoneProc([&](int32_t done) {
        // Progress stays per column, as callers count it.
        for (const int32_t columns = std::min(done * kBlock, sw); reported < columns;) Done(sh + int64_t{++reported} - 1);
      })
           : TVXRowsDoneProc{});
}

}  // namespace

bool VXGaussianBlur(TVXBitmap* Bitmap, TObject* Sender, const TVXProgressEvent& OnProgress,
                    double Radius) {
  if (!Bitmap || !(Radius > 0)) return true;
  const TVXPixelFormat f = Bitmap->GetPixelFormat();
  if (f != vx8g && f != vx24RGB) return true;
  const int32_t w = Bitmap->GetWidth(), h = Bitmap->GetHeight();
  if (w <= 0 || h <= 0) return true;
  return VXRefuseOnExhaustion([&] {
    TVXGaussKernel k;
    VXGaussianKernel(k, Radius);
    const double total = static_cast<double>(h) + w;
    BlurRectSeparable(Bitmap, k, f == vx8g ? 1 : 3, 0, 0, w - 1, h - 1,
                      [&](int64_t done) { ReportProgress(OnProgress, Sender, Trunc(done * 100.0 / total)); });
    return true;
  });
}

void VXGaussianBlurRect(TVXBitmap* Bitmap, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2,
                        double Radius) {
  if (!Bitmap || Bitmap->GetPixelFormat() != vx8g || !(Radius > 0)) return;
  const int32_t w = Bitmap->GetWidth(), h = Bitmap->GetHeight();
  if (w <= 0 || h <= 0) return;
  X1 = std::clamp(X1, 0, w - 1);
  X2 = std::clamp(X2, 0, w - 1);
  Y1 = std::clamp(Y1, 0, h - 1);
  Y2 = std::clamp(Y2, 0, h - 1);
  if (X2 < X1 || Y2 < Y1) return;
  TVXGaussKernel k;
  VXGaussianKernel(k, Radius);
  BlurRectSeparable(Bitmap, k, 1, X1, Y1, X2, Y2, nullptr);
}
