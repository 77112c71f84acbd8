// Resampling engines (see vxresample.h). Every engine reads its source through a
// row table and writes whole destination rows; the kernel filters use integer
// contributor weights (x 256), the linear stretch 17-bit fixed-point fractions.
#include "vxresample.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <numbers>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__SSE2__) && defined(__GNUC__)
// Byte shuffles for the RGB box sums, compiled for SSSE3 and chosen at run time.
#include <tmmintrin.h>
#define VX_BOX_SHUFFLE 1
#endif

#include "rtltypes.h"
#include "vxbitmap.h"
#include "vxdib.h"
#include "vxkernelrows.h"
#include "vxparallel.h"
#include "vxprocrows.h"

// ---------------------------------------------------------------------------
// Kernels

double VXTriangleFilter(double x) {
  const double a = std::fabs(x);
  return a < 1 ? 1 - a : 0;
}
double VXHermiteFilter(double x) {
  const double a = std::fabs(x);
  return a < 1 ? (2 * a - 3) * a * a + 1 : 0;
}
double VXBellFilter(double x) {
  const double a = std::fabs(x);
  if (a < 0.5) return 0.75 - a * a;
  if (a < 1.5) return 0.5 * (a - 1.5) * (a - 1.5);
  return 0;
}
double VXBSplineFilter(double x) {
  const double a = std::fabs(x);
  if (a < 1) return a * a * a / 2 - a * a + 2.0 / 3;
  if (a < 2) return (2 - a) * (2 - a) * (2 - a) / 6;
  return 0;
}
double VXSinc(double x) {
  if (x == 0) return 1;
  const double px = std::numbers::pi * x;
  return std::sin(px) / px;
}
double VXLanczos3Filter(double x) { return std::fabs(x) < 3 ? VXSinc(x) * VXSinc(x / 3) : 0; }
double VXMitchellFilter(double x) {
  const double a = std::fabs(x);
  if (a < 1) return (7 * a * a * a - 12 * a * a + 16.0 / 3) / 6;
  if (a < 2) return (-7.0 / 3 * a * a * a + 12 * a * a - 20 * a + 32.0 / 3) / 6;
  return 0;
}
double VXBoxFilter(double x) { return (x > -0.5 && x <= 0.5) ? 1 : 0; }
double VXLinearFilter(double x) {
  if (x >= 0 && x < 1) return 1 - x;
  if (x >= -1 && x < 0) return x + 1;
  return 0;
}

const TVXResampleFilterEntry VXResampleFilterTable[9] = {
    {nullptr, 0},           {VXTriangleFilter, 1.0}, {VXHermiteFilter, 1.0},
    {VXBellFilter, 1.5},    {VXBSplineFilter, 2.0},  {VXLanczos3Filter, 3.0},
    {VXMitchellFilter, 2.0}, {VXBoxFilter, 1.0},     {VXLinearFilter, 1.0},
};

namespace {

bool IsKernel(TResampleFilter f) { return f >= rfTriangle && f <= rfLinear; }


// Rows of 8-bit samples: a plane view over a row table, or an expanded 1-bit image.
struct TRowsView {
  int32_t W = 0, H = 0;
  std::vector<const uint8_t*> Rows;
  std::vector<uint8_t> Own;  // backing store when the rows were built here
  // Rows of an alpha channel: each row of three-byte pixels is read with its
  // colours weighted by them (VXAlphaWeightRow), as the row is needed.
  std::vector<const uint8_t*> Alpha;
};

TRowsView ViewOf(const TVXRowTable& t) {
  TRowsView v;
  v.W = t.Width();
  v.H = t.Height();
  v.Rows.assign(t.Rows(), t.Rows() + t.Height());
  return v;
}

// A 1-bit image as one byte per pixel, 0 or 255.
TRowsView Expand1Bit(TVXBitmap* S) {
  TRowsView v;
  v.W = S->GetWidth();
  v.H = S->GetHeight();
  v.Own.resize(static_cast<size_t>(v.W) * v.H);
  VXParallelRows(v.H, VXRowWork({S}, 9), [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      const uint8_t* r = S->Scanline(y);
      uint8_t* o = v.Own.data() + static_cast<size_t>(y) * v.W;
      for (int32_t x = 0; x < v.W; ++x) o[x] = ((r[x >> 3] >> (7 - (x & 7))) & 1) ? 255 : 0;
    }
  });
  v.Rows.resize(static_cast<size_t>(v.H));
  for (int32_t y = 0; y < v.H; ++y) v.Rows[static_cast<size_t>(y)] = v.Own.data() + static_cast<size_t>(y) * v.W;
  return v;
}

// Makes Dest W x H in Format (keeping it when it already is).
bool EnsureFormat(TVXBitmap* D, TVXPixelFormat Format) {
  if (D->GetPixelFormat() == Format && !D->IsEmpty()) return true;
  const int32_t w = D->GetWidth(), h = D->GetHeight();
  return w > 0 && h > 0 && D->Allocate(w, h, Format);
}

// Writes an 8-bit grey plane into a vx24RGB destination.
void GreyTo24(const std::vector<uint8_t>& g, int32_t W, int32_t H, TVXBitmap* D) {
  TVXRowTable dt(D, false);
  VXParallelRows(H, int64_t{W} * H * 4, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      const uint8_t* s = g.data() + static_cast<size_t>(y) * W;
      uint8_t* o = dt[y];
      for (int32_t x = 0; x < W; ++x) o[3 * x] = o[3 * x + 1] = o[3 * x + 2] = s[x];
    }
  });
  dt.Commit();
}

// ---------------------------------------------------------------------------
// Contributor method

struct TContribs {
  std::vector<int32_t> Start, Count, Idx, W, WSum;
  std::vector<int32_t> Pos;  // each tap's position before mirroring at the edges
  std::vector<int32_t> Run;  // the first index when the indexes are consecutive, else -1
};

// The sample a tap position reads: mirrored at both edges, then kept inside.
int32_t MirrorIndex(int64_t n, int32_t SrcLen) {
  if (n < 0) n = -n;
  else if (n >= SrcLen) n = 2 * int64_t{SrcLen} - 1 - n;
  return static_cast<int32_t>(std::clamp<int64_t>(n, 0, SrcLen - 1));
}

TContribs BuildContribs(int32_t SrcLen, int32_t DstLen, double scale, const TVXResampleFilterEntry& f) {
  TContribs c;
  c.Start.resize(static_cast<size_t>(DstLen));
  c.Count.resize(static_cast<size_t>(DstLen));
  c.WSum.resize(static_cast<size_t>(DstLen));
  const double r = f.Support;
  for (int32_t i = 0; i < DstLen; ++i) {
    c.Start[static_cast<size_t>(i)] = static_cast<int32_t>(c.Idx.size());
    const double center = i / scale;
    double width = r, fs = 1;
    if (scale < 1) {
      width = r / scale;
      fs = 1 / scale;
    }
    const int64_t lo = static_cast<int64_t>(std::floor(center - width));
    const int64_t hi = static_cast<int64_t>(std::ceil(center + width));
    int32_t sum = 0;
    // Past a reduction of 512 every weight / f would round to 0 and leave the pixel
    // black: the weights are then taken without that factor, which the division by
    // their sum removes anyway.
    for (double div : {fs, 1.0}) {
      for (int64_t j = lo; j <= hi; ++j) {
        const int32_t w = scale >= 1 ? Round(f.Kernel(center - static_cast<double>(j)) * 256)
                                     : Round(f.Kernel((center - static_cast<double>(j)) / fs) * 256 / div);
        if (w == 0) continue;
        c.Idx.push_back(MirrorIndex(j, SrcLen));
        c.Pos.push_back(static_cast<int32_t>(j));
        c.W.push_back(w);
        sum += w;
      }
      if (static_cast<int32_t>(c.Idx.size()) > c.Start[static_cast<size_t>(i)] || scale >= 1) break;
    }
    c.Count[static_cast<size_t>(i)] = static_cast<int32_t>(c.Idx.size()) - c.Start[static_cast<size_t>(i)];
    c.WSum[static_cast<size_t>(i)] = sum;
  }
  c.Run.assign(static_cast<size_t>(DstLen), -1);
  for (int32_t i = 0; i < DstLen; ++i) {
    const int32_t* idx = c.Idx.data() + c.Start[static_cast<size_t>(i)];
    const int32_t n = c.Count[static_cast<size_t>(i)];
    bool consecutive = n > 0;
    for (int32_t k = 1; k < n && consecutive; ++k) consecutive = idx[k] == idx[0] + k;
    if (consecutive) c.Run[static_cast<size_t>(i)] = idx[0];
  }
  return c;
}

// The contributor lists of a side of SrcLen samples resampled to DstLen, at the
// scale the contributor method takes: (DstLen - 1) / (SrcLen - 1), or the plain
// ratio when either side is a single sample.
TContribs SideContribs(int32_t SrcLen, int32_t DstLen, const TVXResampleFilterEntry& f) {
  const double scale = (SrcLen == 1 || DstLen == 1) ? static_cast<double>(DstLen) / SrcLen
                                                     : static_cast<double>(DstLen - 1) / (SrcLen - 1);
  return BuildContribs(SrcLen, DstLen, scale, f);
}

// VXKernelMean by a reciprocal instead of a division (the division dominated the
// passes); the quotient is corrected to the exact truncated one.
struct TWeightDivider {
  int32_t Sum;
  double Inv;
  explicit TWeightDivider(int32_t sum) : Sum(sum), Inv(sum > 0 ? 1.0 / sum : 0.0) {}
  uint8_t operator()(int32_t acc) const {
    if (Sum <= 0) return VXKernelMean(acc, Sum);
    if (acc <= 0) return 0;
    if (acc >= 256 * Sum) return 255;
    int32_t q = static_cast<int32_t>(acc * Inv);
    if ((q + 1) * Sum <= acc) ++q;
    else if (q * Sum > acc) --q;
    return static_cast<uint8_t>(q);
  }
};

// Horizontal weights as 16-bit values, each list padded with zeros to a multiple of 8.
struct TPaddedWeights {
  std::vector<int16_t> Weights;
  std::vector<int32_t> Start, Taps;
  size_t MaxTaps = 0;
  TPaddedWeights() = default;
  static bool Fits(const TContribs& c) {
    for (int32_t w : c.W)
      if (w < -32768 || w > 32767) return false;
    return true;
  }
  explicit TPaddedWeights(const TContribs& c) {
    for (size_t i = 0; i < c.Start.size(); ++i) {
      const int32_t n = c.Count[i];
      const int32_t taps = (n + 7) / 8 * 8;
      Start.push_back(static_cast<int32_t>(Weights.size()));
      Taps.push_back(taps);
      for (int32_t k = 0; k < taps; ++k) Weights.push_back(static_cast<int16_t>(k < n ? c.W[static_cast<size_t>(c.Start[i] + k)] : 0));
      MaxTaps = std::max(MaxTaps, static_cast<size_t>(taps));
    }
  }
};

// Sum of a[k] * w[k] for k < n, n a multiple of 8; exact in 32 bits for samples
// of 0..255 and weights of 16 bits.
inline int32_t Dot16(const int16_t* a, const int16_t* w, int32_t n) {
#if defined(__SSE2__)
  __m128i acc = _mm_setzero_si128();
  for (int32_t k = 0; k < n; k += 8)
    acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + k)),
                                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + k))));
  acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(1, 0, 3, 2)));
  acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(2, 3, 0, 1)));
  return _mm_cvtsi128_si32(acc);
#else
  int32_t sum = 0;
  for (int32_t k = 0; k < n; ++k) sum += a[k] * w[k];
  return sum;
#endif
}

// ---------------------------------------------------------------------------
// Fast contributor passes (AVX2; see vxkernelrows.h)

// The horizontal taps in dense runs over a row extended by its mirrored edges:
// extended sample e is source sample MirrorIndex(e - Left), so that every output
// reads consecutive samples.
struct TExtendedTaps {
  TVXDenseTaps Taps;
  int32_t Left = 0;    // samples before the row's first
  int32_t Length = 0;  // samples of the extended row
};

TExtendedTaps DenseTaps(const TContribs& c, int32_t SrcLen) {
  TExtendedTaps e;
  const size_t outputs = c.Start.size();
  for (int32_t p : c.Pos) e.Left = std::max(e.Left, -p);
  std::vector<int16_t> dense;
  for (size_t i = 0; i < outputs; ++i) {
    const int32_t* pos = c.Pos.data() + c.Start[i];
    const int32_t* w = c.W.data() + c.Start[i];
    const int32_t n = c.Count[i];
    const int32_t lo = n ? *std::min_element(pos, pos + n) : 0;
    const int32_t hi = n ? *std::max_element(pos, pos + n) : -1;
    dense.assign(static_cast<size_t>(hi - lo + 1), 0);
    for (int32_t k = 0; k < n; ++k) dense[static_cast<size_t>(pos[k] - lo)] = static_cast<int16_t>(w[k]);
    e.Taps.Add(lo + e.Left, dense.data(), hi - lo + 1, c.WSum[i]);
  }
  e.Taps.Finish();
  e.Length = std::max(e.Taps.MaxEnd, e.Left + SrcLen);
  return e;
}

// Source rows after the horizontal pass (planar: channel after channel), kept in
// a ring so that consecutive destination rows compute each source row once, also
// across the one-row bands of the one-core path.
struct TRowRing {
  int32_t Cap = 0;
  size_t Stride = 0;
  std::vector<uint8_t> Data;
  std::vector<int16_t> Planes;  // the extended source row being filtered
  int32_t Valid = 0, Next = 0;  // rows Valid .. Next - 1 are held
  TRowRing(int32_t cap, size_t stride, size_t planes)
      : Cap(cap), Stride(stride), Data(static_cast<size_t>(cap) * stride), Planes(planes, 0) {}
  uint8_t* Slot(int32_t r) { return Data.data() + Stride * static_cast<size_t>(r % Cap); }
  // Makes rows lo .. hi (at most Cap of them) available.
  template <typename Compute>
  void Need(int32_t lo, int32_t hi, Compute compute) {
    if (lo < Valid || lo > Next) Valid = Next = lo;
    for (; Next <= hi; ++Next) compute(Next, Slot(Next));
    Valid = std::max(Valid, Next - Cap);
  }
};

// Rings handed from band to band: a band takes one (with the rows it still holds).
class TRingPool {
 public:
  std::unique_ptr<TRowRing> Take() {
    std::lock_guard<std::mutex> lock(FLock);
    if (FFree.empty()) return nullptr;
    auto r = std::move(FFree.back());
    FFree.pop_back();
    return r;
  }
  void Give(std::unique_ptr<TRowRing> r) {
    std::lock_guard<std::mutex> lock(FLock);
    FFree.push_back(std::move(r));
  }

 private:
  std::mutex FLock;
  std::vector<std::unique_ptr<TRowRing>> FFree;
};

// Spreads the N samples of each pixel of row Src over N planes of the extended row.
template <int N>
void SplitRow(const uint8_t* Src, int32_t SrcLen, const TExtendedTaps& e, int16_t* Planes) {
  const size_t len = static_cast<size_t>(e.Length);
  int16_t* inner[N];
  for (int c = 0; c < N; ++c) inner[c] = Planes + c * len + static_cast<size_t>(e.Left);
  VXKernelSplit(Src, SrcLen, N, inner);
  auto edge = [&](int32_t k) {
    const int32_t x = MirrorIndex(k - e.Left, SrcLen);
    for (int c = 0; c < N; ++c) Planes[c * len + static_cast<size_t>(k)] = Src[x * N + c];
  };
  for (int32_t k = 0; k < e.Left; ++k) edge(k);
  for (int32_t k = e.Left + SrcLen; k < e.Length; ++k) edge(k);
}

template <int N>
void InterleaveRow(const uint8_t* Planar, int32_t W, uint8_t* Out) {
  for (int32_t x = 0; x < W; ++x)
    for (int c = 0; c < N; ++c) Out[x * N + c] = Planar[c * static_cast<size_t>(W) + static_cast<size_t>(x)];
}

// The contributor resampling in one banded pass: each band filters the source rows
// its destination rows need (horizontally, into its ring) and weighs them
// (vertically). Same sums and quotients as the two portable passes.
template <int N, typename PutRow, typename Report>
void FastContributors(const TRowsView& s, int32_t DW, int32_t DH, const TContribs& cx, const TContribs& cy,
                      PutRow put, Report report) {
  const int32_t SW = s.W, SH = s.H;
  const TExtendedTaps ex = DenseTaps(cx, SW);
  const size_t stride = static_cast<size_t>(DW) * N;
  std::vector<int16_t> yw(cy.W.begin(), cy.W.end());
  std::vector<TVXKernelDivisor> ydiv;
  std::vector<int32_t> ylo(static_cast<size_t>(DH)), yhi(static_cast<size_t>(DH));
  int32_t cap = 1;
  for (int32_t j = 0; j < DH; ++j) {
    const size_t jj = static_cast<size_t>(j);
    ydiv.emplace_back(cy.WSum[jj]);
    const int32_t* idx = cy.Idx.data() + cy.Start[jj];
    const int32_t n = cy.Count[jj];
    ylo[jj] = n ? *std::min_element(idx, idx + n) : 0;
    yhi[jj] = n ? *std::max_element(idx, idx + n) : -1;
    cap = std::max(cap, yhi[jj] - ylo[jj] + 1);
  }
  const size_t planes = static_cast<size_t>(N) * static_cast<size_t>(ex.Length);
  auto filter = [&](TRowRing& ring, int32_t r, uint8_t* slot) {
    SplitRow<N>(s.Rows[static_cast<size_t>(r)], SW, ex, ring.Planes.data());
    const int16_t* in[N];
    uint8_t* out[N];
    for (int c = 0; c < N; ++c) {
      in[c] = ring.Planes.data() + static_cast<size_t>(c) * ex.Length;
      out[c] = slot + static_cast<size_t>(c) * DW;
    }
    VXKernelDotRows(in, N, ex.Taps, out);
  };
  TRingPool pool;
  auto band = [&](int32_t j0, int32_t j1) {
    std::unique_ptr<TRowRing> ring = pool.Take();
    if (!ring) ring = std::make_unique<TRowRing>(cap, stride, planes);
    std::vector<const uint8_t*> rows;
    std::vector<uint8_t> planar(stride), out(stride);
    for (int32_t j = j0; j < j1; ++j) {
      const size_t jj = static_cast<size_t>(j);
      const int32_t n = cy.Count[jj];
      if (n > 0) ring->Need(ylo[jj], yhi[jj], [&](int32_t r, uint8_t* slot) { filter(*ring, r, slot); });
      rows.clear();
      for (int32_t k = 0; k < n; ++k) rows.push_back(ring->Slot(cy.Idx[static_cast<size_t>(cy.Start[jj] + k)]));
      VXKernelWeighRows(rows.data(), yw.data() + cy.Start[jj], n, ydiv[jj], stride, planar.data());
      if (N == 1) {
        put(j, planar.data());
      } else {
        InterleaveRow<N>(planar.data(), DW, out.data());
        put(j, out.data());
      }
    }
    pool.Give(std::move(ring));
  };
  const int64_t work = (int64_t{SW} + DW) * N * SH * 4 + int64_t{DH} * static_cast<int64_t>(stride) * cap;
  VXParallelRows(DH, work, band, [&](int32_t done) { report(static_cast<double>(done) * (SH + DW) / DH); });
}

// Resamples an N-channel 8-bit plane into DW x DH rows written by Put(row, data).
template <int N, typename PutRow>
void Contributors(const TRowsView& s, int32_t DW, int32_t DH, TResampleFilter Filter, PutRow put,
                  TObject* Sender, const TVXProgressEvent* OnProgress) {
  const int32_t SW = s.W, SH = s.H;
  if (SW == 0 || SH == 0 || (SW < 2 && SH < 2) || DW < 1 || DH < 1) return;
  const auto& f = VXResampleFilterTable[Filter];
  const TContribs cx = SideContribs(SW, DW, f);
  const double denom = DW + SH + 0.5;
  int32_t last = -1;
  auto report = [&](double done) {
    if (!OnProgress || !*OnProgress) return;
    const int32_t p = Trunc(done * 100 / denom);
    if (p != last) {
      last = p;
      (*OnProgress)(Sender, p);
    }
  };
  const TContribs cy = SideContribs(SH, DH, f);
  if (VXKernelSimd() && TPaddedWeights::Fits(cx) && TPaddedWeights::Fits(cy)) {
    FastContributors<N>(s, DW, DH, cx, cy, put, report);
    return;
  }
  std::vector<TWeightDivider> xdiv;
  for (int32_t i = 0; i < DW; ++i) xdiv.emplace_back(cx.WSum[static_cast<size_t>(i)]);
  // Horizontal pass into DW x SH.
  const size_t istride = static_cast<size_t>(DW) * N;
  std::vector<uint8_t> inter(istride * static_cast<size_t>(SH));
  // The consecutive runs are summed as dot products of 16-bit samples (one plane
  // per channel) with 16-bit weights padded to whole vectors of 8.
  const bool planar = TPaddedWeights::Fits(cx);
  const TPaddedWeights pw = planar ? TPaddedWeights(cx) : TPaddedWeights();
  const size_t pstride = static_cast<size_t>(SW) + pw.MaxTaps;
  auto horizontal = [&](int32_t y0, int32_t y1) {
    std::vector<int16_t> planes(planar ? static_cast<size_t>(N) * pstride : 0, 0);
    for (int32_t y = y0; y < y1; ++y) {
      const uint8_t* sr = s.Rows[static_cast<size_t>(y)];
      uint8_t* o = inter.data() + istride * static_cast<size_t>(y);
      if (planar)
        for (int32_t x = 0; x < SW; ++x)
          for (int c = 0; c < N; ++c) planes[static_cast<size_t>(c) * pstride + static_cast<size_t>(x)] = sr[x * N + c];
      for (int32_t i = 0; i < DW; ++i) {
        const int32_t* idx = cx.Idx.data() + cx.Start[static_cast<size_t>(i)];
        const int32_t* w = cx.W.data() + cx.Start[static_cast<size_t>(i)];
        const int32_t n = cx.Count[static_cast<size_t>(i)];
        int32_t acc[N] = {};
        const int32_t run = cx.Run[static_cast<size_t>(i)];
        if (planar && run >= 0) {
          const int16_t* wv = pw.Weights.data() + pw.Start[static_cast<size_t>(i)];
          const int32_t taps = pw.Taps[static_cast<size_t>(i)];
          for (int c = 0; c < N; ++c)
            acc[c] = Dot16(planes.data() + static_cast<size_t>(c) * pstride + static_cast<size_t>(run), wv, taps);
        } else if (run >= 0) {
          // Consecutive source pixels (away from the mirrored edges).
          const uint8_t* p = sr + static_cast<size_t>(run) * N;
          for (int32_t k = 0; k < n; ++k, p += N)
            for (int c = 0; c < N; ++c) acc[c] += w[k] * p[c];
        } else {
          for (int32_t k = 0; k < n; ++k) {
            const uint8_t* p = sr + static_cast<size_t>(idx[k]) * N;
            for (int c = 0; c < N; ++c) acc[c] += w[k] * p[c];
          }
        }
        const TWeightDivider& div = xdiv[static_cast<size_t>(i)];
        for (int c = 0; c < N; ++c) o[static_cast<size_t>(i) * N + c] = div(acc[c]);
      }
    }
  };
  const int64_t hwork = (int64_t{SW} + DW) * N * SH * 4;
  VXParallelRows(SH, hwork, horizontal, [&](int32_t done) { report(done); });
  // Vertical pass, one destination row at a time.
  auto vertical = [&](int32_t j0, int32_t j1) {
    std::vector<int32_t> acc(istride);
    std::vector<uint8_t> out(istride);
    for (int32_t j = j0; j < j1; ++j) {
      std::fill(acc.begin(), acc.end(), 0);
      const int32_t n = cy.Count[static_cast<size_t>(j)];
      for (int32_t k = 0; k < n; ++k) {
        const int32_t row = cy.Idx[static_cast<size_t>(cy.Start[static_cast<size_t>(j)] + k)];
        const int32_t w = cy.W[static_cast<size_t>(cy.Start[static_cast<size_t>(j)] + k)];
        const uint8_t* ir = inter.data() + istride * static_cast<size_t>(row);
        int32_t* a = acc.data();
        for (size_t x = 0; x < istride; ++x) a[x] += w * ir[x];
      }
      const TWeightDivider div(cy.WSum[static_cast<size_t>(j)]);
      for (size_t x = 0; x < istride; ++x) out[x] = div(acc[x]);
      put(j, out.data());
    }
  };
  const int64_t vwork = int64_t{DH} * static_cast<int64_t>(istride) * (cy.Idx.size() / std::max<size_t>(1, cy.Start.size()) + 1);
  VXParallelRows(DH, vwork, vertical, [&](int32_t done) { report(SH + static_cast<double>(done) * DW / DH); });
}

// ---------------------------------------------------------------------------
// Fixed-point linear stretch

// Box means of one row: destination column i is the integer mean of source
// columns First[i] .. First[i] + Count[i] - 1. When every box holds at most 256
// pixels the sums fit a 16-bit row, and the truncating division becomes
// (sum + 0.5) / count in single precision: the exact quotient lies at least half of
// 1 / count away from the next integer, far more than the rounding error of a
// float product of numbers below 65536.
struct TBoxColumns {
  std::vector<int32_t> First, Count;
  std::vector<float> Inv, Half;  // per sample: 1 / count and half of it, only with Small
  // Per sample, only when every count <= 16: q = (sum x Mul16) >> 16 is exact for
  // counts 2 to 16 (sums up to 255 x count); a count of 1 keeps the sum instead.
  std::vector<uint16_t> Mul16, Keep16;
  bool Small = false;            // every count <= 256
  int32_t MaxCount = 0;
  int32_t FastCols = 0;          // leading columns whose wide loads stay inside the row
};

constexpr int32_t kMaxSmallBox = 256;
constexpr int32_t kMaxTinyBox = 16;
// The row after the one being summed is fetched into the cache at the same
// offsets, one row ahead, whatever the order of the rows in memory.
inline void PrefetchRow(const uint8_t* Next, size_t Offset) {
#if defined(__SSE2__)
  _mm_prefetch(reinterpret_cast<const char*>(Next + Offset), _MM_HINT_T0);
#else
  (void)Next;
  (void)Offset;
#endif
}

#if defined(VX_BOX_SHUFFLE)
bool HaveByteShuffle() {
  static const bool have = __builtin_cpu_supports("ssse3");
  return have;
}

// Boxes of up to five RGB pixels: one 16-byte load per box, red and green gathered
// into the two halves of one register and blue into another, each half summed by
// psadbw. Every box's load must lie inside the row.
__attribute__((target("ssse3"))) void BoxSums3Shuffled(const uint8_t* sr, const uint8_t* next, const int32_t* first,
                                                       const int32_t* count, int32_t Cols, uint16_t* sums) {
  struct TControls {
    alignas(16) uint8_t RG[6][16];
    alignas(16) uint8_t B[6][16];
  };
  static const TControls ctl = [] {
    TControls c;
    std::memset(&c, 0x80, sizeof c);  // 0x80 clears the byte
    for (int n = 0; n <= 5; ++n)
      for (int k = 0; k < n; ++k) {
        c.RG[n][k] = static_cast<uint8_t>(3 * k);
        c.RG[n][8 + k] = static_cast<uint8_t>(3 * k + 1);
        c.B[n][k] = static_cast<uint8_t>(3 * k + 2);
      }
    return c;
  }();
  // From 32-bit lanes (R, B, G, -) to 16-bit lanes (R, G, B, -).
  const __m128i order = _mm_setr_epi8(0, 1, 8, 9, 4, 5, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128);
  const __m128i zero = _mm_setzero_si128();
  for (int32_t i = 0; i < Cols; ++i) {
    const size_t off = static_cast<size_t>(first[i]) * 3;
    PrefetchRow(next, off);
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sr + off));
    const int32_t n = count[i];
    const __m128i rg = _mm_sad_epu8(_mm_shuffle_epi8(v, *reinterpret_cast<const __m128i*>(ctl.RG[n])), zero);
    const __m128i b = _mm_sad_epu8(_mm_shuffle_epi8(v, *reinterpret_cast<const __m128i*>(ctl.B[n])), zero);
    const __m128i x = _mm_shuffle_epi8(_mm_or_si128(rg, _mm_slli_si128(b, 4)), order);
    // Writes four lanes; the fourth is overwritten by the next column (the row has one spare lane).
    _mm_storel_epi64(reinterpret_cast<__m128i*>(sums + 3 * static_cast<size_t>(i)), x);
  }
}
#endif

template <int N>
void BoxRow(const uint8_t* sr, const uint8_t* next, const TBoxColumns& bc, int32_t DW, uint16_t* sums, uint8_t* o) {
  const int32_t* first = bc.First.data();
  const int32_t* count = bc.Count.data();
  if (!bc.Small) {
    for (int32_t i = 0; i < DW; ++i) {
      uint32_t s[N] = {};
      const uint8_t* p = sr + static_cast<size_t>(first[i]) * N;
      for (int32_t k = 0; k < count[i]; ++k)
        for (int c = 0; c < N; ++c) s[c] += p[k * N + c];
      for (int c = 0; c < N; ++c) o[static_cast<size_t>(i) * N + c] = static_cast<uint8_t>(s[c] / static_cast<uint32_t>(count[i]));
    }
    return;
  }
  (void)next;  // only the wide paths fetch ahead
  int32_t i = 0;
  int32_t divided = 0;  // leading columns already written to o
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  auto load8 = [](const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); };
  if constexpr (N == 3) {
    // Two pixels per 8-byte load, widened to 16-bit lanes: lanes 0..2 and 3..5
    // collect alternate pixels and are folded together at the end.
    const __m128i keep6 = _mm_set_epi16(0, 0, -1, -1, -1, -1, -1, -1);
    const __m128i keep3 = _mm_set_epi16(0, 0, 0, 0, 0, -1, -1, -1);
#if defined(VX_BOX_SHUFFLE)
    if (bc.MaxCount <= 5 && HaveByteShuffle()) {
      BoxSums3Shuffled(sr, next, first, count, bc.FastCols, sums);
      i = bc.FastCols;
    }
#endif
    if (bc.MaxCount <= 6) {
      // Boxes of up to six pixels: three loads, masked to the box, without a loop.
      __m128i masks[7][3];
      for (int n = 0; n <= 6; ++n)
        for (int j = 0; j < 3; ++j) masks[n][j] = 2 * j + 1 < n ? keep6 : (2 * j < n ? keep3 : zero);
      for (; i < bc.FastCols; ++i) {
        const uint8_t* p = sr + static_cast<size_t>(first[i]) * 3;
        PrefetchRow(next, static_cast<size_t>(p - sr));
        const __m128i* m = masks[count[i]];
        __m128i acc = _mm_and_si128(_mm_unpacklo_epi8(load8(p), zero), m[0]);
        acc = _mm_add_epi16(acc, _mm_and_si128(_mm_unpacklo_epi8(load8(p + 6), zero), m[1]));
        acc = _mm_add_epi16(acc, _mm_and_si128(_mm_unpacklo_epi8(load8(p + 12), zero), m[2]));
        acc = _mm_add_epi16(acc, _mm_srli_si128(acc, 6));
        // Writes four lanes; the fourth is overwritten by the next column (the row has one spare lane).
        _mm_storel_epi64(reinterpret_cast<__m128i*>(sums + 3 * static_cast<size_t>(i)), acc);
      }
    } else {
      for (; i < bc.FastCols; ++i) {
        const uint8_t* p = sr + static_cast<size_t>(first[i]) * 3;
        PrefetchRow(next, static_cast<size_t>(p - sr));
        const int32_t n = count[i];
        __m128i acc = zero;
        int32_t k = 0;
        for (; k + 2 <= n; k += 2) acc = _mm_add_epi16(acc, _mm_unpacklo_epi8(load8(p + 3 * k), zero));
        acc = _mm_and_si128(acc, keep6);
        if (k < n) acc = _mm_add_epi16(acc, _mm_and_si128(_mm_unpacklo_epi8(load8(p + 3 * k), zero), keep3));
        acc = _mm_add_epi16(acc, _mm_srli_si128(acc, 6));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(sums + 3 * static_cast<size_t>(i)), acc);
      }
    }
  } else if constexpr (N == 1) {
    // Eight samples per load, summed by psadbw; the last load is masked to the box.
    alignas(16) static const uint8_t kMask[16] = {255, 255, 255, 255, 255, 255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0};
    if (bc.MaxCount <= 8) {
      // Boxes of up to eight samples, eight columns at a time: two boxes per psadbw,
      // the eight sums packed into one register and divided there.
      const uint16_t* mul = bc.Mul16.data();
      const uint16_t* keep = bc.Keep16.data();
      for (; i + 8 <= bc.FastCols; i += 8) {
        PrefetchRow(next, static_cast<size_t>(first[i]));
        __m128i s4[4];
        for (int k = 0; k < 4; ++k) {
          const int32_t a = i + 2 * k, b = a + 1;
          const __m128i v = _mm_unpacklo_epi64(load8(sr + first[a]), load8(sr + first[b]));
          const __m128i m = _mm_unpacklo_epi64(load8(kMask + 8 - count[a]), load8(kMask + 8 - count[b]));
          s4[k] = _mm_sad_epu8(_mm_and_si128(v, m), zero);
        }
        // Each sum sits in the low 16 bits of a 64-bit lane and is below 2041.
        const __m128i s = _mm_packs_epi32(_mm_packs_epi32(s4[0], s4[1]), _mm_packs_epi32(s4[2], s4[3]));
        const __m128i q = _mm_add_epi16(_mm_mulhi_epu16(s, _mm_loadu_si128(reinterpret_cast<const __m128i*>(mul + i))),
                                        _mm_and_si128(s, _mm_loadu_si128(reinterpret_cast<const __m128i*>(keep + i))));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o + i), _mm_packus_epi16(q, q));
      }
      divided = i;
    }
    for (; i < bc.FastCols; ++i) {
      const uint8_t* p = sr + first[i];
      PrefetchRow(next, static_cast<size_t>(p - sr));
      const int32_t n = count[i];
      __m128i acc = zero;
      int32_t k = 0;
      for (; k + 8 < n; k += 8) acc = _mm_add_epi64(acc, _mm_sad_epu8(load8(p + k), zero));
      acc = _mm_add_epi64(acc, _mm_sad_epu8(_mm_and_si128(load8(p + k), load8(kMask + 8 - (n - k))), zero));
      sums[i] = static_cast<uint16_t>(_mm_cvtsi128_si32(acc));
    }
  }
#endif
  for (; i < DW; ++i) {
    uint32_t s[N] = {};
    const uint8_t* p = sr + static_cast<size_t>(first[i]) * N;
    for (int32_t k = 0; k < count[i]; ++k)
      for (int c = 0; c < N; ++c) s[c] += p[k * N + c];
    for (int c = 0; c < N; ++c) sums[static_cast<size_t>(i) * N + c] = static_cast<uint16_t>(s[c]);
  }
  const size_t len = static_cast<size_t>(DW) * N;
  if (bc.MaxCount <= kMaxTinyBox) {
    const uint16_t* mul = bc.Mul16.data();
    const uint16_t* keep = bc.Keep16.data();
    size_t x = static_cast<size_t>(divided) * N;
#if defined(__SSE2__)
    auto quot = [&](size_t at) {
      const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + at));
      const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mul + at));
      const __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i*>(keep + at));
      return _mm_add_epi16(_mm_mulhi_epu16(s, m), _mm_and_si128(s, k));
    };
    for (; x + 16 <= len; x += 16)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + x), _mm_packus_epi16(quot(x), quot(x + 8)));
#endif
    for (; x < len; ++x)
      o[x] = static_cast<uint8_t>(((uint32_t{sums[x]} * mul[x]) >> 16) + (sums[x] & keep[x]));
    return;
  }
  const float* inv = bc.Inv.data();
  const float* half = bc.Half.data();
  for (size_t x = static_cast<size_t>(divided) * N; x < len; ++x)
    o[x] = static_cast<uint8_t>(static_cast<int32_t>(static_cast<float>(sums[x]) * inv[x] + half[x]));
}

// Source row y of a view: as it is, or weighted by its alpha row into Scratch.
template <int N>
const uint8_t* SourceRow(const TRowsView& s, int32_t y, std::vector<uint8_t>& Scratch) {
  const uint8_t* r = s.Rows[static_cast<size_t>(y)];
  if (N != 3 || s.Alpha.empty()) return r;
  const uint8_t* a = s.Alpha[static_cast<size_t>(y)];
  // An opaque row weighs to itself.
  if (std::all_of(a, a + s.W, [](uint8_t v) { return v == 255; })) return r;
  Scratch.resize(static_cast<size_t>(s.W) * 3);
  VXAlphaWeightRow(r, a, s.W, Scratch.data());
  return Scratch.data();
}

template <int N, typename PutRow>
void FastLinear(const TRowsView& s, int32_t DW, int32_t DH, bool ShiftRounding, PutRow put, TObject* Sender,
                const TVXProgressEvent* OnProgress) {
  const int32_t SW = s.W, SH = s.H;
  if (SW < 1 || SH < 1 || DW < 1 || DH < 1) return;
  const double xs = static_cast<double>(DW) / SW, ys = static_cast<double>(DH) / SH;
  const size_t dstride = static_cast<size_t>(DW) * N;
  if (xs == 1 && ys == 1) {
    std::vector<uint8_t> scratch;
    for (int32_t y = 0; y < SH; ++y) put(y, SourceRow<N>(s, y, scratch));
    return;
  }
  auto interp = [ShiftRounding](int32_t a, int32_t b, int64_t frac) -> uint8_t {
    if (ShiftRounding) return static_cast<uint8_t>(a + static_cast<int32_t>(((b - a) * frac) >> 17));
    return static_cast<uint8_t>(a + static_cast<int32_t>((b - a) * frac / 131072));
  };
  std::vector<int32_t> src(static_cast<size_t>(DW));
  std::vector<int64_t> frac(static_cast<size_t>(DW));
  TBoxColumns bc;
  if (xs > 1) {
    for (int32_t i = 0; i < DW; ++i) {
      const double f = i / xs;
      src[static_cast<size_t>(i)] = Trunc(f);
      frac[static_cast<size_t>(i)] = Trunc((f - src[static_cast<size_t>(i)]) * 131072);
    }
  } else {
    bc.First.resize(static_cast<size_t>(DW));
    bc.Count.resize(static_cast<size_t>(DW));
    int32_t maxCount = 0;
    for (int32_t i = 0; i < DW; ++i) {
      const int32_t a = Trunc(i / xs);
      const int32_t e = std::min(Trunc(std::min(i + 1, DW - 1) / xs + 1e-10), SW - 1);
      bc.First[static_cast<size_t>(i)] = a;
      bc.Count[static_cast<size_t>(i)] = std::max(e - a + 1, 1);
      maxCount = std::max(maxCount, bc.Count[static_cast<size_t>(i)]);
    }
    bc.MaxCount = maxCount;
    bc.Small = maxCount <= kMaxSmallBox;
    if (bc.Small) {
      bc.Inv.resize(dstride);
      bc.Half.resize(dstride);
      for (size_t x = 0; x < dstride; ++x) {
        bc.Inv[x] = 1.0f / static_cast<float>(bc.Count[x / N]);
        bc.Half[x] = 0.5f * bc.Inv[x];
      }
      if (maxCount <= kMaxTinyBox) {
        bc.Mul16.resize(dstride);
        bc.Keep16.resize(dstride);
        for (size_t x = 0; x < dstride; ++x) {
          const uint32_t d = static_cast<uint32_t>(bc.Count[x / N]);
          bc.Mul16[x] = d == 1 ? 0 : static_cast<uint16_t>((65536 + d - 1) / d);
          bc.Keep16[x] = d == 1 ? 0xFFFF : 0;
        }
      }
      // The wide loads read whole 8-byte words: a box is summed that way only when
      // every word it touches lies inside the row (boxes only move right).
      auto inside = [&](int32_t i) {
        const int64_t f = bc.First[static_cast<size_t>(i)], n = bc.Count[static_cast<size_t>(i)];
        if (N == 3) return (maxCount <= 6 ? 3 * f + 20 : 3 * (f + n) + 4) < 3 * int64_t{SW};
        return f + ((n - 1) / 8) * 8 + 8 <= SW;
      };
      while (bc.FastCols < DW && inside(bc.FastCols)) ++bc.FastCols;
    }
  }
  const double denom = SH + DH + 0.5;
  auto hrow = [&](int32_t y, uint8_t* o, uint16_t* sums) {
    thread_local std::vector<uint8_t> weighted;
    const uint8_t* sr = SourceRow<N>(s, y, weighted);
    if (xs > 1) {
      for (int32_t i = 0; i < DW; ++i) {
        const int32_t a = src[static_cast<size_t>(i)], b = std::min(a + 1, SW - 1);
        for (int c = 0; c < N; ++c)
          o[static_cast<size_t>(i) * N + c] = interp(sr[a * N + c], sr[b * N + c], frac[static_cast<size_t>(i)]);
      }
    } else {
      BoxRow<N>(sr, s.Rows[static_cast<size_t>(std::min(y + 1, SH - 1))], bc, DW, sums, o);
    }
  };
  // Intermediate rows: all of them up front when progress is reported (so that the
  // two passes report as two passes), else made as the vertical pass asks for them,
  // in two cached rows per band: the vertical pass needs at most two at a time and
  // asks for rows in rising order, so each row is made once (twice at the seam of
  // two bands).
  const bool whole = OnProgress && *OnProgress;
  const size_t sumsLen = bc.Small ? dstride + 1 : 0;
  // An interpolated byte (of an enlarged side) costs about as much as 16 bytes of a
  // streaming pass (measured: about 3 ns on one core); an enlarged picture's rows
  // are mostly such bytes.
  const int64_t across = int64_t{DW} * N * SH;  // the rows made by the horizontal pass
  const int64_t rowsWork = int64_t{SW} * N * SH + across * (xs > 1 ? 16 : 1);
  const int64_t downWork = across + (ys > 1 ? int64_t{DW} * N * DH * 16 : 0);
  std::vector<uint8_t> inter(whole ? dstride * static_cast<size_t>(SH) : 0);
  if (whole) {
    VXParallelRows(
        SH, rowsWork,
        [&](int32_t y0, int32_t y1) {
          std::vector<uint16_t> sums(sumsLen);
          for (int32_t y = y0; y < y1; ++y) hrow(y, inter.data() + dstride * static_cast<size_t>(y), sums.data());
        },
        [&](int32_t done) { (*OnProgress)(Sender, Trunc((done - 1) * 100 / denom)); });
  }
  auto vertical = [&](int32_t j0, int32_t j1) {
    std::vector<uint16_t> sums(sumsLen);
    std::vector<uint8_t> cache(whole ? 0 : dstride * 2);
    int32_t key[2] = {-1, -1};
    int last = 1;  // the slot handed out last, kept while the other is refilled
    auto row = [&](int32_t h) -> const uint8_t* {
      if (whole) return inter.data() + dstride * static_cast<size_t>(h);
      int slot = key[0] == h ? 0 : (key[1] == h ? 1 : -1);
      if (slot < 0) {
        slot = 1 - last;
        key[slot] = h;
        hrow(h, cache.data() + dstride * static_cast<size_t>(slot), sums.data());
      }
      last = slot;
      return cache.data() + dstride * static_cast<size_t>(slot);
    };
    std::vector<uint8_t> out(dstride);
    std::vector<uint32_t> sum32;
    std::vector<uint16_t> sum16;
    for (int32_t j = j0; j < j1; ++j) {
      if (ys > 1) {
        const double g = j / ys;
        const int32_t h = Trunc(g);
        const int64_t fr = Trunc((g - h) * 131072);
        const int32_t h1 = std::min(h + 1, SH - 1);
        const uint8_t* r0 = row(h);
        const uint8_t* r1 = row(h1);
        for (size_t x = 0; x < dstride; ++x) out[x] = interp(r0[x], r1[x], fr);
      } else {
        const int32_t h0 = Trunc(j / ys);
        const int32_t h1 = std::min(Trunc(std::min(j + 1, DH - 1) / ys), SH - 1);
        const int32_t cnt = std::max(h1 - h0 + 1, 1);
        if (cnt == 1) {
          std::memcpy(out.data(), row(h0), dstride);
        } else if (cnt <= kMaxSmallBox) {
          sum16.resize(dstride);
          uint16_t* a = sum16.data();
          const uint8_t* r0 = row(h0);
          for (size_t x = 0; x < dstride; ++x) a[x] = r0[x];
          for (int32_t h = h0 + 1; h <= h1; ++h) {
            const uint8_t* r = row(h);
            for (size_t x = 0; x < dstride; ++x) a[x] = static_cast<uint16_t>(a[x] + r[x]);
          }
          if (cnt <= kMaxTinyBox) {
            // The same exact 16-bit reciprocal as for the columns (cnt >= 2 here).
            const uint16_t m = static_cast<uint16_t>((65536 + cnt - 1) / cnt);
            size_t x = 0;
#if defined(__SSE2__)
            const __m128i mv = _mm_set1_epi16(static_cast<int16_t>(m));
            for (; x + 16 <= dstride; x += 16) {
              const __m128i q0 = _mm_mulhi_epu16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x)), mv);
              const __m128i q1 = _mm_mulhi_epu16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x + 8)), mv);
              _mm_storeu_si128(reinterpret_cast<__m128i*>(out.data() + x), _mm_packus_epi16(q0, q1));
            }
#endif
            for (; x < dstride; ++x) out[x] = static_cast<uint8_t>((uint32_t{a[x]} * m) >> 16);
          } else {
            const float inv = 1.0f / static_cast<float>(cnt), half = 0.5f * inv;
            for (size_t x = 0; x < dstride; ++x)
              out[x] = static_cast<uint8_t>(static_cast<int32_t>(static_cast<float>(a[x]) * inv + half));
          }
        } else {
          sum32.assign(dstride, 0);
          uint32_t* a = sum32.data();
          for (int32_t h = h0; h <= h1; ++h) {
            const uint8_t* r = row(h);
            for (size_t x = 0; x < dstride; ++x) a[x] += r[x];
          }
          for (size_t x = 0; x < dstride; ++x) out[x] = static_cast<uint8_t>(a[x] / static_cast<uint32_t>(cnt));
        }
      }
      put(j, out.data());
    }
  };
  VXParallelRows(DH, whole ? downWork : rowsWork + downWork, vertical, [&](int32_t done) {
    if (whole) (*OnProgress)(Sender, Trunc((SH + done - 1) * 100 / denom));
  });
}

// ---------------------------------------------------------------------------
// Area-weighted stretch

struct TCell {
  int32_t S, D;
  double Len, T;
};

std::vector<TCell> BuildCells(int32_t SrcLen, int32_t DstLen, double g) {
  std::vector<TCell> cells;
  double p = 0;
  int32_t s = 0, d = 0;
  while (d < DstLen && s < SrcLen) {
    const double b = g * (d + 1);
    if ((s + 1) + 0.0001 >= b) {
      const bool atSource = std::fabs(b - (s + 1)) < 0.0001;
      cells.push_back({s, d, b - p, atSource ? 1.0 : b - s});
      ++d;
      if (atSource) ++s;
      p = b;
    } else {
      cells.push_back({s, d, (s + 1) - p, 1.0});
      ++s;
      p = s;
    }
  }
  return cells;
}

// The walk of the area-weighted stretch: each cell is handed to Add (its column and
// row cells, and the N sums of the destination pixel that contains it); each
// destination row's sums go to Put (row, sums) when the row is complete.
template <int N, typename AddCell, typename PutRow>
void AreaCells(int32_t SW, int32_t SH, int32_t DW, int32_t DH, int64_t Work, AddCell Add, PutRow Put,
               TObject* Sender, const TVXProgressEvent* OnProgress) {
  const std::vector<TCell> xc = BuildCells(SW, DW, static_cast<double>(SW) / DW);
  const std::vector<TCell> yc = BuildCells(SH, DH, static_cast<double>(SH) / DH);
  // The cells come ordered by destination row; each run of one row is summed in
  // the same order whichever thread takes it.
  struct TRun {
    int32_t D;
    size_t First, Last;
  };
  std::vector<TRun> runs;
  for (size_t i = 0; i < yc.size(); ++i) {
    if (runs.empty() || runs.back().D != yc[i].D) runs.push_back({yc[i].D, i, i});
    runs.back().Last = i + 1;
  }
  auto band = [&](int32_t r0i, int32_t r1i) {
    std::vector<double> acc(static_cast<size_t>(DW) * N, 0.0);
    for (int32_t ri = r0i; ri < r1i; ++ri) {
      const TRun& run = runs[static_cast<size_t>(ri)];
      for (size_t ci = run.First; ci < run.Last; ++ci)
        for (const TCell& cx : xc) Add(cx, yc[ci], acc.data() + static_cast<size_t>(cx.D) * N);
      Put(run.D, acc.data());
      std::fill(acc.begin(), acc.end(), 0.0);
    }
  };
  VXParallelRows(static_cast<int32_t>(runs.size()), Work, band, [&](int32_t done) {
    if (OnProgress && *OnProgress)
      (*OnProgress)(Sender, Trunc((runs[static_cast<size_t>(done - 1)].D + 1) * 100.0 / DH));
  });
}

template <typename T, int N>
void AreaStretch(TVXBitmap* S, TVXBitmap* D, bool Bicubic, TObject* Sender, const TVXProgressEvent& OnProgress) {
  const int32_t SW = S->GetWidth(), SH = S->GetHeight(), DW = D->GetWidth(), DH = D->GetHeight();
  if (SW < 1 || SH < 1 || DW < 1 || DH < 1) return;
  const double gx = static_cast<double>(SW) / DW, gy = static_cast<double>(SH) / DH;
  const bool ix = gx < 1, iy = gy < 1;
  const double maxv = sizeof(T) == 1 ? 255.0 : 65535.0;
  const TVXRowTable st(S);
  TVXRowTable dt(D, false);
  auto P = [&](int32_t x, int32_t y, int c) -> double {
    x = std::clamp(x, 0, SW - 1);
    y = std::clamp(y, 0, SH - 1);
    return reinterpret_cast<const T*>(st[y])[static_cast<size_t>(x) * N + c];
  };
  const double area = gx * gy;
  auto cubicX = [&](int32_t sx, int32_t sy, int c, double t) {
    return VXBicubicWeight(P(sx - 1, sy, c), P(sx, sy, c), P(sx + 1, sy, c), maxv, 0, P(sx + 2, sy, c), t);
  };
  auto add = [&](const TCell& cx, const TCell& cy, double* a) {
    const double wgt = cx.Len * cy.Len;
    const int32_t sx = cx.S, sy = cy.S;
    if (!ix && !iy) {
      // No interpolation (reducing both ways): each cell adds its area times its pixel.
      const T* p = reinterpret_cast<const T*>(st[sy]) + static_cast<size_t>(sx) * N;
      for (int c = 0; c < N; ++c) a[c] += wgt * p[c];
      return;
    }
    for (int c = 0; c < N; ++c) {
      double v;
      if (!Bicubic) {
        if (ix && iy) {
          const double top = P(sx, sy, c) + (P(sx + 1, sy, c) - P(sx, sy, c)) * cx.T;
          const double bot = P(sx, sy + 1, c) + (P(sx + 1, sy + 1, c) - P(sx, sy + 1, c)) * cx.T;
          v = top + (bot - top) * cy.T;
        } else if (ix) {
          v = P(sx, sy, c) + (P(sx + 1, sy, c) - P(sx, sy, c)) * cx.T;
        } else {
          v = P(sx, sy, c) + (P(sx, sy + 1, c) - P(sx, sy, c)) * cy.T;
        }
      } else {
        if (ix && iy) {
          double h[4];
          for (int m = 0; m < 4; ++m) h[m] = static_cast<double>(Trunc64(cubicX(sx, sy - 1 + m, c, cx.T)));
          v = VXBicubicWeight(h[0], h[1], h[2], maxv, 0, h[3], cy.T);
        } else if (ix) {
          v = cubicX(sx, sy, c, cx.T);
        } else {
          v = VXBicubicWeight(P(sx, sy - 1, c), P(sx, sy, c), P(sx, sy + 1, c), maxv, 0, P(sx, sy + 2, c), cy.T);
        }
      }
      a[c] += wgt * v;
    }
  };
  auto put = [&](int32_t row, const double* acc) {
    T* o = reinterpret_cast<T*>(dt[row]);
    for (size_t i = 0; i < static_cast<size_t>(DW) * N; ++i) o[i] = static_cast<T>(Trunc64(acc[i] / area));
  };
  AreaCells<N>(SW, SH, DW, DH, VXRowWork({S, D}, Bicubic ? 8 : 2), add, put, Sender, &OnProgress);
  dt.Commit();
}

// ---------------------------------------------------------------------------
// Alpha-weighted resampling

// Sum / Weight truncated and limited to 0..255, as the 8-bit passes divide their
// sums; 0 without weight.
template <typename T>
uint8_t WeightedQuotient(T Sum, T Weight) {
  if (Weight <= 0 || Sum <= 0) return 0;
  const T q = Sum / Weight;
  return q >= 255 ? 255 : static_cast<uint8_t>(q);
}

// The kernel filters' passes over colours times alpha and over alpha, with the
// contributor weights, in integers. Each pass gives a colour, the quotient of the
// two sums limited as the 8-bit passes limit theirs, and an alpha sum kept whole
// (only raised to 0) for the next pass. A column's weight total is a factor common
// to all of its alpha sums, which the vertical quotient cancels. With an alpha
// channel of one value the colours are the 8-bit passes' own.
void AlphaWeightedKernel(const TVXRowTable& Colours, const TVXRowTable& Alpha, TVXRowTable& Out,
                         TResampleFilter Filter, std::vector<uint8_t>& Unseen) {
  const int32_t SW = Colours.Width(), SH = Colours.Height(), DW = Out.Width(), DH = Out.Height();
  if (SW < 2 && SH < 2) return;
  const TContribs cx = SideContribs(SW, DW, VXResampleFilterTable[Filter]);
  const TContribs cy = SideContribs(SH, DH, VXResampleFilterTable[Filter]);
  // The horizontal pass's results, in memory each thread keeps for the next
  // picture (fresh pages cost more than the pass; every value is written).
  // (Named by references here: inside the row bands a thread_local name would
  // mean the band's own thread's.)
  thread_local std::vector<uint8_t> keptColour;
  thread_local std::vector<int64_t> keptWeight;
  std::vector<uint8_t>& colour = keptColour;
  std::vector<int64_t>& weight = keptWeight;
  const size_t cells = static_cast<size_t>(DW) * SH;
  colour.resize(cells * 3);
  weight.resize(cells);
  VXParallelRows(SH, (int64_t{SW} + DW) * SH * 8, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      const uint8_t* c = Colours[y];
      const uint8_t* a = Alpha[y];
      for (int32_t i = 0; i < DW; ++i) {
        const size_t first = static_cast<size_t>(cx.Start[static_cast<size_t>(i)]);
        int64_t w = 0, sum[3] = {};
        for (size_t k = first; k < first + static_cast<size_t>(cx.Count[static_cast<size_t>(i)]); ++k) {
          const int32_t x = cx.Idx[k];
          const int64_t wa = int64_t{cx.W[k]} * a[x];
          w += wa;
          for (int ch = 0; ch < 3; ++ch) sum[ch] += wa * c[3 * x + ch];
        }
        const size_t o = static_cast<size_t>(y) * DW + static_cast<size_t>(i);
        weight[o] = std::max<int64_t>(w, 0);
        for (int ch = 0; ch < 3; ++ch) colour[3 * o + ch] = WeightedQuotient(sum[ch], w);
      }
    }
  });
  // The vertical sums in 64 bits where the largest weights allow, else in 128.
  auto largest = [](const TContribs& c) {
    int64_t m = 0;
    for (size_t i = 0; i < c.Start.size(); ++i) {
      int64_t s = 0;
      for (int32_t k = 0; k < c.Count[i]; ++k) s += std::abs(c.W[static_cast<size_t>(c.Start[i] + k)]);
      m = std::max(m, s);
    }
    return m;
  };
  const bool narrow = static_cast<double>(largest(cx)) * largest(cy) * 255 * 255 < 0x1p62;
  auto vertical = [&](auto zero) {
    using TSum = decltype(zero);
    VXParallelRows(DH, int64_t{DW} * DH * 16, [&](int32_t j0, int32_t j1) {
      std::vector<TSum> w(static_cast<size_t>(DW)), sum(static_cast<size_t>(DW) * 3);
      for (int32_t j = j0; j < j1; ++j) {
        std::fill(w.begin(), w.end(), zero);
        std::fill(sum.begin(), sum.end(), zero);
        const size_t first = static_cast<size_t>(cy.Start[static_cast<size_t>(j)]);
        for (size_t k = first; k < first + static_cast<size_t>(cy.Count[static_cast<size_t>(j)]); ++k) {
          const size_t row = static_cast<size_t>(cy.Idx[k]) * DW;
          const TSum wk = cy.W[k];
          for (size_t i = 0; i < static_cast<size_t>(DW); ++i) {
            const TSum wa = wk * weight[row + i];
            w[i] += wa;
            for (size_t ch = 0; ch < 3; ++ch) sum[3 * i + ch] += wa * colour[3 * (row + i) + ch];
          }
        }
        uint8_t* o = Out[j];
        for (size_t i = 0; i < static_cast<size_t>(DW); ++i) {
          if (w[i] <= 0) continue;
          Unseen[static_cast<size_t>(j) * DW + i] = 0;
          for (size_t ch = 0; ch < 3; ++ch) o[3 * i + ch] = WeightedQuotient(sum[3 * i + ch], w[i]);
        }
      }
    });
  };
  if (narrow) vertical(int64_t{0});
  else vertical(static_cast<__int128>(0));
}

// The area-weighted stretch over colours times alpha and over alpha. A sample's
// alpha is the interpolation's, only raised to 0, and its colour times alpha stays
// within 0 .. 255 times that alpha (the 8-bit stretch's limits on a colour); the
// bicubic row results are truncated as colours. The cells' sums are divided into
// each other: a colour sum overshoots exactly as its alpha sum does.
void AlphaWeightedArea(const TVXRowTable& Colours, const TVXRowTable& Alpha, TVXRowTable& Out, bool Bicubic,
                       std::vector<uint8_t>& Unseen) {
  const int32_t SW = Colours.Width(), SH = Colours.Height(), DW = Out.Width(), DH = Out.Height();
  const bool ix = SW < DW, iy = SH < DH;
  constexpr double kNoLimit = std::numeric_limits<double>::max();
  // Channel 3 is the alpha, channels 0..2 the colours times it.
  auto P = [&](int32_t x, int32_t y, int c) -> double {
    x = std::clamp(x, 0, SW - 1);
    y = std::clamp(y, 0, SH - 1);
    const double a = Alpha[y][x];
    return c == 3 ? a : a * Colours[y][3 * x + c];
  };
  // Four samples (a, then colours) at t by the cubic, each colour limited by the alpha.
  auto cubic = [](const double (*s)[4], double t, double* v) {
    v[3] = VXBicubicWeight(s[0][3], s[1][3], s[2][3], kNoLimit, 0, s[3][3], t);
    for (int c = 0; c < 3; ++c) v[c] = VXBicubicWeight(s[0][c], s[1][c], s[2][c], 255 * v[3], 0, s[3][c], t);
  };
  auto add = [&](const TCell& cx, const TCell& cy, double* acc) {
    const double wgt = cx.Len * cy.Len;
    const int32_t sx = cx.S, sy = cy.S;
    double v[4];
    double s[4][4];
    if (Bicubic && (ix || iy)) {
      auto take = [&](int32_t dx, int32_t dy, double* out) {
        for (int c = 0; c < 4; ++c) out[c] = P(sx + dx, sy + dy, c);
      };
      if (ix && iy) {
        double h[4][4];
        for (int m = 0; m < 4; ++m) {
          for (int k = 0; k < 4; ++k) take(k - 1, m - 1, s[k]);
          cubic(s, cx.T, h[m]);
          for (int c = 0; c < 3; ++c) h[m][c] = h[m][3] > 0 ? Trunc64(h[m][c] / h[m][3] + 1e-9) * h[m][3] : 0;
        }
        cubic(h, cy.T, v);
      } else {
        for (int k = 0; k < 4; ++k) take(ix ? k - 1 : 0, ix ? 0 : k - 1, s[k]);
        cubic(s, ix ? cx.T : cy.T, v);
      }
    } else {
      for (int c = 0; c < 4; ++c) {
        if (ix && iy) {
          const double top = P(sx, sy, c) + (P(sx + 1, sy, c) - P(sx, sy, c)) * cx.T;
          const double bot = P(sx, sy + 1, c) + (P(sx + 1, sy + 1, c) - P(sx, sy + 1, c)) * cx.T;
          v[c] = top + (bot - top) * cy.T;
        } else if (ix) {
          v[c] = P(sx, sy, c) + (P(sx + 1, sy, c) - P(sx, sy, c)) * cx.T;
        } else if (iy) {
          v[c] = P(sx, sy, c) + (P(sx, sy + 1, c) - P(sx, sy, c)) * cy.T;
        } else {
          v[c] = P(sx, sy, c);
        }
      }
    }
    for (int c = 0; c < 4; ++c) acc[c] += wgt * v[c];
  };
  auto put = [&](int32_t row, const double* acc) {
    uint8_t* o = Out[row];
    for (size_t i = 0; i < static_cast<size_t>(DW); ++i) {
      const double* a = acc + 4 * i;
      if (a[3] <= 0) continue;
      Unseen[static_cast<size_t>(row) * DW + i] = 0;
      for (int c = 0; c < 3; ++c)
        o[3 * i + c] = static_cast<uint8_t>(std::clamp<int64_t>(Trunc64(a[c] / a[3] + 1e-9), 0, 255));
    }
  };
  AreaCells<4>(SW, SH, DW, DH, int64_t{DW} * DH * (Bicubic ? 64 : 16), add, put, nullptr, nullptr);
}

// ---------------------------------------------------------------------------
// Projections

// Source columns covered by destination pixel k: b(k) .. b(k+1) - 1 with
// b(k) = Trunc(SrcLen / DstLen * k) and b(DstLen) = SrcLen, at least one column.
void ProjectionBounds(int32_t SrcLen, int32_t DstLen, std::vector<int32_t>& lo, std::vector<int32_t>& hi) {
  lo.resize(static_cast<size_t>(DstLen));
  hi.resize(static_cast<size_t>(DstLen));
  auto b = [&](int32_t k) { return k >= DstLen ? SrcLen : Trunc(static_cast<double>(SrcLen) / DstLen * k); };
  for (int32_t k = 0; k < DstLen; ++k) {
    const int32_t a = std::min(b(k), SrcLen - 1);
    lo[static_cast<size_t>(k)] = a;
    hi[static_cast<size_t>(k)] = std::max(a, std::min(b(k + 1) - 1, SrcLen - 1));
  }
}

// Projects a grid of "hit" flags (a source pixel that wins) into a 1-bit Dest.
template <typename IsHit>
void Project(int32_t SW, int32_t SH, TVXBitmap* D, bool WhiteWins, IsHit hit, TObject* Sender,
             const TVXProgressEvent& OnProgress) {
  const int32_t DW = D->GetWidth(), DH = D->GetHeight();
  if (SW < 1 || SH < 1 || DW < 1 || DH < 1 || !EnsureFormat(D, vx1g)) return;
  std::vector<int32_t> xlo, xhi, ylo, yhi;
  ProjectionBounds(SW, DW, xlo, xhi);
  ProjectionBounds(SH, DH, ylo, yhi);
  auto band = [&](int32_t j0, int32_t j1) {
    std::vector<uint8_t> anyHit(static_cast<size_t>(SW));
    for (int32_t j = j0; j < j1; ++j) {
      std::fill(anyHit.begin(), anyHit.end(), 0);
      for (int32_t y = ylo[static_cast<size_t>(j)]; y <= yhi[static_cast<size_t>(j)]; ++y) hit(y, anyHit.data());
      uint8_t* o = D->Scanline(j);
      std::memset(o, WhiteWins ? 0x00 : 0xFF, static_cast<size_t>(D->GetRowSize()));
      for (int32_t k = 0; k < DW; ++k) {
        bool h = false;
        for (int32_t x = xlo[static_cast<size_t>(k)]; x <= xhi[static_cast<size_t>(k)] && !h; ++x) h = anyHit[static_cast<size_t>(x)];
        if (!h) continue;
        if (WhiteWins) o[k >> 3] |= static_cast<uint8_t>(0x80 >> (k & 7));
        else o[k >> 3] &= static_cast<uint8_t>(~(0x80 >> (k & 7)));
      }
    }
  };
  const int64_t work = D->GetLocation() == vxFile ? -1 : int64_t{SW} * SH * 2;
  VXParallelRows(DH, work, band, [&](int32_t done) {
    if (OnProgress) OnProgress(Sender, Trunc((done - 1) * 100 / (DH + 0.5)));
  });
}

// A copy of S converted to vx24RGB.
std::unique_ptr<TVXBitmap> CopyAs24(TVXBitmap* S) {
  auto c = std::make_unique<TVXBitmap>();
  c->Assign(S);
  c->RemoveAlphaChannel(false);
  c->SetPixelFormat(vx24RGB);
  return c;
}

}  // namespace

// ---------------------------------------------------------------------------

double VXBicubicWeight(double sm1, double s0, double s1, double Max, double Min, double s2, double t) {
  auto in = [](double x) { return x * x * x - 2 * x * x + 1; };
  auto out = [](double x) { return -x * x * x + 5 * x * x - 8 * x + 4; };
  double v = sm1 * out(std::fabs(t + 1)) + s0 * in(std::fabs(t)) + s1 * in(std::fabs(t - 1)) + s2 * out(std::fabs(t - 2));
  if (v < Min) v = Min;
  if (v > Max) v = Max;
  return v;
}

void VXFillTransparentPixels(TVXBitmap* B, TVXRGB Colour) {
  if (!B || B->IsEmpty() || B->GetPixelFormat() != vx24RGB || !B->HasAlphaChannel()) return;
  TVXBitmap* a = B->GetAlphaChannel();
  if (a->GetAllMax()) return;
  const int32_t W = B->GetWidth();
  TVXRowTable rows(B);
  TVXRowTable arows(a);
  VXParallelRows(rows.Height(), int64_t{W} * rows.Height() * 4, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      uint8_t* p = rows[y];
      const uint8_t* ar = arows[y];
      for (int32_t x = 0; x < W; ++x)
        if (ar[x] == 0) {
          p[3 * x] = Colour.b;
          p[3 * x + 1] = Colour.g;
          p[3 * x + 2] = Colour.r;
        }
    }
  });
  rows.Commit();
}

void VXStretchFastLinear24(TVXBitmap* S, TVXBitmap* D, TObject* Sender, const TVXProgressEvent& OnProgress) {
  if (!S || !D || S->IsEmpty() || D->IsEmpty()) return;
  const TVXRowTable st(S);
  TVXRowTable dt(D, false);
  const size_t len = static_cast<size_t>(D->GetWidth()) * 3;
  FastLinear<3>(ViewOf(st), D->GetWidth(), D->GetHeight(), false,
                [&](int32_t y, const uint8_t* r) { std::memcpy(dt[y], r, len); }, Sender, &OnProgress);
  dt.Commit();
}

namespace {

#if defined(VX_BOX_SHUFFLE)
// Blocks of 16 pixels weighted as VXAlphaWeightRow does: the 16 alpha bytes spread
// over the 48 colour bytes by three byte shuffles, the products in 16-bit lanes.
// Reads each block before it writes it (Out may be Colours).
__attribute__((target("ssse3"))) void AlphaWeightBlocks(const uint8_t* Colours, const uint8_t* Alpha, int32_t Blocks,
                                                        uint8_t* Out) {
  const __m128i spread[3] = {_mm_setr_epi8(0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5),
                             _mm_setr_epi8(5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10),
                             _mm_setr_epi8(10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15)};
  const __m128i zero = _mm_setzero_si128(), half = _mm_set1_epi16(127), one = _mm_set1_epi16(1);
  auto quotient = [&](__m128i c, __m128i a) {
    const __m128i t = _mm_add_epi16(_mm_mullo_epi16(c, a), half);
    return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(t, one), _mm_srli_epi16(t, 8)), 8);
  };
  for (int32_t b = 0; b < Blocks; ++b) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Alpha + 16 * static_cast<size_t>(b)));
    for (int k = 0; k < 3; ++k) {
      const size_t at = 48 * static_cast<size_t>(b) + 16 * static_cast<size_t>(k);
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Colours + at));
      const __m128i s = _mm_shuffle_epi8(a, spread[k]);
      const __m128i lo = quotient(_mm_unpacklo_epi8(c, zero), _mm_unpacklo_epi8(s, zero));
      const __m128i hi = quotient(_mm_unpackhi_epi8(c, zero), _mm_unpackhi_epi8(s, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(Out + at), _mm_packus_epi16(lo, hi));
    }
  }
}
#endif

}  // namespace

void VXAlphaWeightRow(const uint8_t* Colours, const uint8_t* Alpha, int32_t Width, uint8_t* Out) {
  // Runs of opaque pixels keep their colours and runs of transparent ones become
  // black, as the product rounds them (c * 255 + 127 gives c, 127 gives 0): a
  // picture laid on a transparent canvas is mostly such runs.
  int32_t x = 0;
  while (x < Width) {
    const uint8_t a0 = Alpha[x];
    int32_t e = x + 1;
    if (a0 == 255 || a0 == 0) {
      while (e < Width && Alpha[e] == a0) ++e;
      const size_t n = static_cast<size_t>(e - x) * 3;
      if (a0 == 0) std::memset(Out + 3 * static_cast<size_t>(x), 0, n);
      else if (Out != Colours) std::memcpy(Out + 3 * static_cast<size_t>(x), Colours + 3 * static_cast<size_t>(x), n);
      x = e;
      continue;
    }
    while (e < Width && Alpha[e] != 0 && Alpha[e] != 255) ++e;
#if defined(VX_BOX_SHUFFLE)
    if (e - x >= 16 && HaveByteShuffle()) {
      const int32_t blocks = (e - x) / 16;
      AlphaWeightBlocks(Colours + 3 * static_cast<size_t>(x), Alpha + x, blocks, Out + 3 * static_cast<size_t>(x));
      x += 16 * blocks;
    }
#endif
    // (c * a + 127) / 255 exactly, as t + 1 + t / 256 over 256 for t = c * a + 127.
    for (; x < e; ++x) {
      const uint32_t a = Alpha[x];
      for (int c = 0; c < 3; ++c) {
        const uint32_t t = Colours[3 * x + c] * a + 127;
        Out[3 * x + c] = static_cast<uint8_t>((t + 1 + (t >> 8)) >> 8);
      }
    }
  }
}

void VXStretchFastLinearWeighted24(TVXBitmap* S, TVXBitmap* D) {
  if (!S || !D || S->IsEmpty() || D->IsEmpty() || !S->HasAlphaChannel() || S->GetPixelFormat() != vx24RGB ||
      D->GetPixelFormat() != vx24RGB)
    return;
  const TVXRowTable st(S), at(S->GetAlphaChannel());
  TVXRowTable dt(D, false);
  TRowsView v = ViewOf(st);
  v.Alpha.assign(at.Rows(), at.Rows() + at.Height());
  const size_t len = static_cast<size_t>(D->GetWidth()) * 3;
  FastLinear<3>(v, D->GetWidth(), D->GetHeight(), false, [&](int32_t y, const uint8_t* r) { std::memcpy(dt[y], r, len); },
                nullptr, nullptr);
  dt.Commit();
}

void VXStretchFastLinear8(TVXBitmap* S, TVXBitmap* D, TObject* Sender, const TVXProgressEvent& OnProgress) {
  if (!S || !D || S->IsEmpty() || D->IsEmpty()) return;
  const TVXRowTable st(S);
  TVXRowTable dt(D, false);
  const size_t len = static_cast<size_t>(D->GetWidth());
  FastLinear<1>(ViewOf(st), D->GetWidth(), D->GetHeight(), false,
                [&](int32_t y, const uint8_t* r) { std::memcpy(dt[y], r, len); }, Sender, &OnProgress);
  dt.Commit();
}

void VXStretch1BitToGray(TVXBitmap* S, int32_t X1, int32_t Y1, TVXBitmap* D, int32_t Y2, int32_t X2) {
  if (!S || !D || S->IsEmpty() || D->IsEmpty() || S->GetPixelFormat() != vx1g) return;
  if (!EnsureFormat(D, vx24RGB)) return;
  const int32_t SW = S->GetWidth(), SH = S->GetHeight(), DW = D->GetWidth(), DH = D->GetHeight();
  const double fx = static_cast<double>(X2 - X1 + 1) / DW, fy = static_cast<double>(Y2 - Y1 + 1) / DH;
  const TVXRowTable st(S);
  TVXRowTable dt(D, false);
  // Each result row reads the source only: bands of rows.
  const int64_t work = int64_t{DW} * DH * 3 + int64_t{st.RowSize()} * SH * 8;
  VXParallelRows(DH, work, [&](int32_t i0, int32_t i1) {
    for (int32_t i = i0; i < i1; ++i) {
      // The rows are taken from the rectangle's top, as the columns from its left.
      const int32_t r0 = std::clamp(Y1 + Trunc(fy * i - fy / 2), 0, SH - 1);
      const int32_t r1 = std::clamp(Y1 + Trunc(Trunc(fy) / 2.0 + fy * i), 0, SH - 1);
      uint8_t* o = dt[i];
      for (int32_t j = 0; j < DW; ++j) {
        const int32_t c0 = std::clamp(X1 + Trunc(fx * j - fx / 2), 0, SW - 1);
        const int32_t c1 = std::clamp(X1 + Trunc(fx / 2 + fx * j), 0, SW - 1);
        int32_t set = 0, count = 0;
        for (int32_t y = r0; y <= r1; ++y) {
          const uint8_t* r = st[y];
          for (int32_t x = c0; x <= c1; ++x) {
            set += (r[x >> 3] >> (7 - (x & 7))) & 1;
            ++count;
          }
        }
        const uint8_t v = count ? static_cast<uint8_t>(255 * set / count) : 0;
        o[3 * j] = o[3 * j + 1] = o[3 * j + 2] = v;
      }
    }
  });
  dt.Commit();
}

void VXStretch1BitLinear(TVXBitmap* S, TVXBitmap* D, TObject* Sender, const TVXProgressEvent& OnProgress) {
  if (!S || !D || S->IsEmpty() || D->IsEmpty() || S->GetPixelFormat() != vx1g) return;
  if (!EnsureFormat(D, vx24RGB)) return;
  const int32_t SW = S->GetWidth(), SH = S->GetHeight(), DW = D->GetWidth(), DH = D->GetHeight();
  const double xs = static_cast<double>(DW) / SW, ys = static_cast<double>(DH) / SH;
  if (xs < 1 && ys < 1) {
    VXStretch1BitToGray(S, 0, 0, D, SH - 1, SW - 1);
    return;
  }
  const TRowsView g = Expand1Bit(S);
  std::vector<uint8_t> grey(static_cast<size_t>(DW) * DH);
  FastLinear<1>(g, DW, DH, true,
                [&](int32_t y, const uint8_t* r) { std::memcpy(grey.data() + static_cast<size_t>(y) * DW, r, static_cast<size_t>(DW)); },
                Sender, &OnProgress);
  GreyTo24(grey, DW, DH, D);
}

void VXProject1Bit(TVXBitmap* S, TVXBitmap* D, bool WhiteWins, TObject* Sender, const TVXProgressEvent& OnProgress) {
  if (!S || !D || S->IsEmpty() || S->GetPixelFormat() != vx1g) return;
  const TVXRowTable st(S);
  const int32_t SW = S->GetWidth();
  Project(
      SW, S->GetHeight(), D, WhiteWins,
      [&](int32_t y, uint8_t* any) {
        const uint8_t* r = st[y];
        for (int32_t x = 0; x < SW; ++x) {
          const int bit = (r[x >> 3] >> (7 - (x & 7))) & 1;
          if (bit == (WhiteWins ? 1 : 0)) any[x] = 1;
        }
      },
      Sender, OnProgress);
}

void VXProject24To1Bit(TVXBitmap* S, TVXBitmap* D, bool WhiteWins, TObject* Sender,
                       const TVXProgressEvent& OnProgress) {
  if (!S || !D || S->IsEmpty() || S->GetPixelFormat() != vx24RGB) return;
  const TVXRowTable st(S);
  const int32_t SW = S->GetWidth();
  Project(
      SW, S->GetHeight(), D, WhiteWins,
      [&](int32_t y, uint8_t* any) {
        const uint8_t* r = st[y];
        for (int32_t x = 0; x < SW; ++x) {
          const uint8_t* p = r + 3 * x;
          if (WhiteWins ? (p[0] > 128 && p[1] > 128 && p[2] > 128) : (p[0] < 128 && p[1] < 128 && p[2] < 128)) any[x] = 1;
        }
      },
      Sender, OnProgress);
}

void VXBilinearStretch(TVXBitmap* S, TVXBitmap* D, bool Bicubic, TObject* Sender, const TVXProgressEvent& OnProgress) {
  if (!S || !D || S->IsEmpty() || D->IsEmpty() || S->GetPixelFormat() != D->GetPixelFormat()) return;
  if (S->GetPixelFormat() == vx24RGB) AreaStretch<uint8_t, 3>(S, D, Bicubic, Sender, OnProgress);
  else if (S->GetPixelFormat() == vx8g) AreaStretch<uint8_t, 1>(S, D, Bicubic, Sender, OnProgress);
}

void VXBilinearStretch16(TVXBitmap* S, TVXBitmap* D, bool Bicubic, TObject* Sender,
                         const TVXProgressEvent& OnProgress) {
  if (!S || !D || S->IsEmpty() || D->IsEmpty() || S->GetPixelFormat() != D->GetPixelFormat()) return;
  if (S->GetPixelFormat() == vxRGB48) AreaStretch<uint16_t, 3>(S, D, Bicubic, Sender, OnProgress);
  else if (S->GetPixelFormat() == vx16g) AreaStretch<uint16_t, 1>(S, D, Bicubic, Sender, OnProgress);
}

namespace {

template <int N>
void KernelInto(TVXBitmap* S, TVXBitmap* D, TResampleFilter Filter, TObject* Sender, const TVXProgressEvent* OnProgress) {
  const TVXRowTable st(S);
  TVXRowTable dt(D, false);
  const size_t len = static_cast<size_t>(D->GetWidth()) * N;
  Contributors<N>(ViewOf(st), D->GetWidth(), D->GetHeight(), Filter,
                  [&](int32_t y, const uint8_t* r) { std::memcpy(dt[y], r, len); }, Sender, OnProgress);
  dt.Commit();
}

}  // namespace

void VXResampleFiltered8(TVXBitmap* S, TVXBitmap* D, TResampleFilter Filter) {
  if (!S || !D || S->IsEmpty() || D->IsEmpty() || S->GetBitCount() != 8 || D->GetBitCount() != 8) return;
  if (IsKernel(Filter)) KernelInto<1>(S, D, Filter, nullptr, nullptr);
  else if (Filter == rfNone) VXStretchNearest(S, D, nullptr, nullptr);
  else VXStretchFastLinear8(S, D, nullptr, nullptr);
}

bool VXResample1Bit(TVXBitmap* S, TVXBitmap* D, TResampleFilter Filter) {
  if (!S || !D || D->IsEmpty()) return false;
  if (S->IsEmpty() || S->GetPixelFormat() != vx1g) return true;
  switch (Filter) {
    case rfFastLinear:
    case rfBilinear:
    case rfBicubic:
      VXStretch1BitLinear(S, D, nullptr, nullptr);
      return D->GetPixelFormat() == vx24RGB && !D->IsEmpty();
    case rfProjectBW:
    case rfProjectWB:
      VXProject1Bit(S, D, Filter == rfProjectWB, nullptr, nullptr);
      return D->GetPixelFormat() == vx1g && !D->IsEmpty();
    case rfNone:
      if (D->GetPixelFormat() == vx1g) VXStretchNearest(S, D, nullptr, nullptr);
      return true;
    default:
      break;
  }
  if (!EnsureFormat(D, vx24RGB)) return false;
  const int32_t DW = D->GetWidth(), DH = D->GetHeight();
  const TRowsView g = Expand1Bit(S);
  std::vector<uint8_t> grey(static_cast<size_t>(DW) * DH);
  Contributors<1>(g, DW, DH, Filter,
                  [&](int32_t y, const uint8_t* r) { std::memcpy(grey.data() + static_cast<size_t>(y) * DW, r, static_cast<size_t>(DW)); },
                  nullptr, nullptr);
  GreyTo24(grey, DW, DH, D);
  return true;
}

bool VXResampleFiltered24(TVXBitmap* S, TVXBitmap* D, TResampleFilter Filter, TObject* Sender,
                          const TVXProgressEvent& OnProgress) {
  if (!S || !D || D->IsEmpty()) return false;
  if (S->IsEmpty()) return true;
  const TVXPixelFormat f = S->GetPixelFormat();
  if (Filter == rfBilinear || Filter == rfBicubic) {
    if ((f == vx24RGB || f == vx8g) && D->GetPixelFormat() == f) {
      VXBilinearStretch(S, D, Filter == rfBicubic, Sender, OnProgress);
      return true;
    }
    if ((f == vxRGB48 || f == vx16g) && D->GetPixelFormat() == f) {
      VXBilinearStretch16(S, D, Filter == rfBicubic, Sender, OnProgress);
      return true;
    }
  }
  if (f == vx24RGB && (Filter == rfProjectBW || Filter == rfProjectWB)) {
    VXProject24To1Bit(S, D, Filter == rfProjectWB, Sender, OnProgress);
    return D->GetPixelFormat() == vx1g && !D->IsEmpty();
  }
  if (f == vx24RGB && D->GetPixelFormat() == vx24RGB) {
    if (Filter == rfFastLinear) VXStretchFastLinear24(S, D, Sender, OnProgress);
    else if (IsKernel(Filter)) KernelInto<3>(S, D, Filter, Sender, &OnProgress);
    else if (Filter == rfNone) VXStretchNearest(S, D, Sender, OnProgress);
    return true;
  }
  if (f == vx8g && D->GetPixelFormat() == vx8g && (IsKernel(Filter) || Filter == rfFastLinear)) {
    if (Filter == rfFastLinear) VXStretchFastLinear8(S, D, Sender, OnProgress);
    else KernelInto<1>(S, D, Filter, Sender, &OnProgress);
    return true;
  }
  if (f == vx1g) return VXResample1Bit(S, D, Filter);
  // Other formats: resample a 24-bit copy and convert the result back into the
  // destination's format, so that no destination is left undefined.
  const TVXPixelFormat wanted = D->GetPixelFormat();
  auto s24 = CopyAs24(S);
  if (!s24 || s24->IsEmpty() || s24->GetPixelFormat() != vx24RGB) return false;
  TVXBitmap d24(D->GetWidth(), D->GetHeight(), vx24RGB);
  if (d24.IsEmpty() || !VXResampleFiltered24(s24.get(), &d24, Filter, Sender, OnProgress)) return false;
  if (d24.GetPixelFormat() == wanted || d24.GetPixelFormat() == vx1g) D->AssignImage(&d24);
  else D->ConvertFrom(&d24);
  return !D->IsEmpty() && D->GetWidth() == d24.GetWidth() && D->GetHeight() == d24.GetHeight();
}

bool VXResample(TVXBitmap* S, TVXBitmap* D, TResampleFilter Filter, TObject* Sender,
                const TVXProgressEvent& OnProgress) {
  if (!S || !D || S->IsEmpty() || D->IsEmpty()) return false;
  // Fully transparent pixels are resampled as mid grey, on a copy: the caller's
  // source stays as it was.
  std::unique_ptr<TVXBitmap> work;
  TVXBitmap* src = S;
  if (S->HasAlphaChannel() && S->GetPixelFormat() == vx24RGB && !S->GetAlphaChannel()->GetAllMax()) {
    work = std::make_unique<TVXBitmap>();
    work->Assign(S);
    if (work->IsEmpty()) return false;
    VXFillTransparentPixels(work.get(), TVXRGB{128, 128, 128});
    src = work.get();
  }
  // The destination's alpha channel first: a result without it is no result.
  TVXBitmap* da = S->HasAlphaChannel() ? D->GetAlphaChannel() : nullptr;
  if (S->HasAlphaChannel() && !da) return false;
  bool ok = true;
  if (Filter == rfNone) {
    VXStretchNearest(src, D, Sender, OnProgress);
  } else if (src->GetPixelFormat() == vx1g) {
    ok = EnsureFormat(D, (Filter == rfProjectBW || Filter == rfProjectWB) ? vx1g : vx24RGB) &&
         VXResample1Bit(src, D, Filter);
  } else {
    ok = VXResampleFiltered24(src, D, Filter, Sender, OnProgress);
  }
  if (!ok) return false;
  if (S->HasAlphaChannel()) {
    // A change of format above may have replaced the destination's channel.
    TVXBitmap* sa = S->GetAlphaChannel();
    da = D->GetAlphaChannel();
    if (!da || da->GetWidth() != D->GetWidth() || da->GetHeight() != D->GetHeight()) return false;
    if (Filter == rfNone) VXStretchNearest(sa, da, nullptr, nullptr);
    else VXResampleFiltered8(sa, da, Filter);
    da->SetAllMax(sa->GetAllMax());
  }
  return true;
}

void VXResampleAlphaWeighted(TVXBitmap* S, TVXBitmap* D, TResampleFilter Filter, std::vector<uint8_t>& Unseen) {
  Unseen.assign(D ? static_cast<size_t>(D->GetWidth()) * static_cast<size_t>(std::max(D->GetHeight(), 0)) : 0, 1);
  if (!S || !D || S->IsEmpty() || D->IsEmpty() || S->GetPixelFormat() != vx24RGB || D->GetPixelFormat() != vx24RGB ||
      !S->HasAlphaChannel())
    return;
  TVXBitmap* a = S->GetAlphaChannel();
  if (a->GetWidth() != S->GetWidth() || a->GetHeight() != S->GetHeight()) return;
  const TVXRowTable colours(S), alpha(a);
  TVXRowTable out(D);
  if (IsKernel(Filter)) AlphaWeightedKernel(colours, alpha, out, Filter, Unseen);
  else if (Filter == rfBilinear || Filter == rfBicubic) AlphaWeightedArea(colours, alpha, out, Filter == rfBicubic, Unseen);
  out.Commit();
}
