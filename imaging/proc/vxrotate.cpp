// Rotation of image buffers (see vxrotate.h). The rotators work on plain pixel
// planes (rows of tightly packed pixels, top row first) between the passes and
// write the result into the bitmap once.
#include "vxrotate.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <numbers>
#include <vector>

#include "rtltypes.h"
#include "vxbitmap.h"
#include "vxhugepages.h"
#include "vxkernelrows.h"
#include "vxparallel.h"
#include "vxprocrows.h"
#include "vxrotaterows.h"
#include "vxrefuse.h"

bool VXIsRightAngle(double Angle) { return Angle == std::trunc(Angle) && std::fmod(Angle, 90.0) == 0; }

namespace {

// Rows of tightly packed pixels, top row first. The memory is not cleared: every
// user writes each pixel before reading it.
struct TPlane {
  int32_t W = 0, H = 0, N = 0;
  std::unique_ptr<uint8_t[]> Px;
  TPlane() = default;
  TPlane(int32_t w, int32_t h, int32_t n)
      : W(w), H(h), N(n), Px(new uint8_t[static_cast<size_t>(w) * static_cast<size_t>(h) * static_cast<size_t>(n)]) {
    VXAdviseHugePages(Px.get(), static_cast<int64_t>(Size()));
  }
  size_t Size() const { return static_cast<size_t>(W) * static_cast<size_t>(H) * static_cast<size_t>(N); }
  uint8_t* Row(int32_t y) { return Px.get() + static_cast<size_t>(y) * W * N; }
  const uint8_t* Row(int32_t y) const { return Px.get() + static_cast<size_t>(y) * W * N; }
  // Pixels x0 .. x1 - 1 of row y become pix.
  void FillSpan(int32_t y, int32_t x0, int32_t x1, const uint8_t* pix) {
    uint8_t* r = Row(y);
    if (N == 1) {
      if (x1 > x0) std::memset(r + x0, pix[0], static_cast<size_t>(x1 - x0));
      return;
    }
    for (int32_t x = x0; x < x1; ++x) std::memcpy(r + static_cast<size_t>(x) * N, pix, static_cast<size_t>(N));
  }
};

// Reading and writing a plane once.
int64_t PlaneWork(const TPlane& p) { return static_cast<int64_t>(p.Size()) * 2; }
// The antialiased shears' arithmetic, as a factor of their bytes: on one core a
// horizontal shear pass took about 4 times as long per byte of its planes as a pass
// that copies them, the vertical one (columns gathered into runs and back) 6 times
// (6000 x 4000 picture, 30 degrees).
constexpr int64_t kShearBlendFactor = 4, kShearColumnsFactor = 6;
int32_t BlockCount(int32_t Length, int32_t Block) { return (Length + Block - 1) / Block; }

// Copies rows between a bitmap and a plane, in bands where the bitmap's rows allow it.
void CopyRows(TVXBitmap* B, int32_t H, size_t Len, const std::function<void(int32_t)>& Row) {
  VXParallelRows(H, B->GetLocation() == vxFile ? -1 : static_cast<int64_t>(Len) * H * 2, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) Row(y);
  });
}

void CopyPalette(TVXBitmap* Source, TVXBitmap* Dest) {
  for (int32_t i = 0; i < Source->GetPaletteLen(); ++i) Dest->SetPaletteColor(i, Source->GetPaletteColor(i));
}

// R becomes a new W x H buffer with B's storage settings, pixel format and palette.
bool AllocateLike(TVXBitmap& R, TVXBitmap* B, int32_t W, int32_t H) {
  VXPrepareLike(&R, B);
  if (!R.Allocate(W, H, B->GetPixelFormat())) return false;
  CopyPalette(B, &R);
  return true;
}

// A W x H picture turned by Angle degrees: the cosine and sine, and the size of the
// turned picture measured between its outer pixel centres.
struct TTurnedExtent {
  double ct, st;
  int32_t NW, NH;
  TTurnedExtent(int32_t W, int32_t H, double Angle) {
    const double th = Angle * std::numbers::pi / 180;
    ct = std::cos(th);
    st = std::sin(th);
    NW = Round(std::fabs(ct * (W - 1)) + std::fabs(st * (H - 1)));
    NH = Round(std::fabs(st * (W - 1)) + std::fabs(ct * (H - 1)));
  }
};

TPlane LoadPlane(TVXBitmap* B, int32_t N) {
  TPlane p(B->GetWidth(), B->GetHeight(), N);
  const size_t len = static_cast<size_t>(p.W) * N;
  CopyRows(B, p.H, len, [&](int32_t y) { std::memcpy(p.Row(y), B->Scanline(y), len); });
  return p;
}

// B takes the plane's pixels (format and palette kept; the alpha channel is left as it is).
// False, B unchanged, when the memory for the new size cannot be had.
bool StorePlane(TVXBitmap* B, const TPlane& p) {
  const size_t len = static_cast<size_t>(p.W) * p.N;
  if (B->GetWidth() == p.W && B->GetHeight() == p.H) {
    CopyRows(B, p.H, len, [&](int32_t y) { std::memcpy(B->Scanline(y), p.Row(y), len); });
    B->SetAllMax(false);
    return true;
  }
  TVXBitmap r;
  if (!AllocateLike(r, B, p.W, p.H)) return false;
  CopyRows(&r, p.H, len, [&](int32_t y) { std::memcpy(r.Scanline(y), p.Row(y), len); });
  return VXTakePixels(B, &r);
}


template <int N>
inline void BlendPix(uint8_t* out, const uint8_t* prev, const uint8_t* cur, int32_t wp, int32_t wc) {
  for (int c = 0; c < N; ++c) out[c] = VXBlend4096(prev[c], cur[c], wp, wc);
}

// A horizontally sheared run of Count source pixels: each output pixel blends its
// left neighbour (Edge for the first) with itself.
template <int N>
void BlendRun(uint8_t* out, const uint8_t* src, int32_t Count, const uint8_t* Edge, int32_t wp, int32_t wc) {
  if (Count < 1) return;
  BlendPix<N>(out, Edge, src, wp, wc);
  VXBlend4096Row(src, src + N, static_cast<size_t>(Count - 1) * N, wp, wc, out + N);
}

// Quarter turns between planes. CW: dest(row x, col k) = src(row H-1-k, col x).
template <int N>
TPlane TurnCW(const TPlane& s) {
  TPlane d(s.H, s.W, N);
  constexpr int32_t T = 64;
  VXParallelRows(BlockCount(s.W, T), PlaneWork(s), [&](int32_t b0, int32_t b1) {
  for (int32_t x0 = b0 * T; x0 < std::min(b1 * T, s.W); x0 += T)
    for (int32_t k0 = 0; k0 < s.H; k0 += T)
      for (int32_t x = x0; x < std::min(x0 + T, s.W); ++x) {
        uint8_t* dr = d.Row(x);
        for (int32_t k = k0; k < std::min(k0 + T, s.H); ++k)
          std::memcpy(dr + static_cast<size_t>(k) * N, s.Row(s.H - 1 - k) + static_cast<size_t>(x) * N, N);
      }
  });
  return d;
}

// CCW: dest(row W-1-x, col k) = src(row k, col x).
template <int N>
TPlane TurnCCW(const TPlane& s) {
  TPlane d(s.H, s.W, N);
  constexpr int32_t T = 64;
  VXParallelRows(BlockCount(s.W, T), PlaneWork(s), [&](int32_t b0, int32_t b1) {
  for (int32_t x0 = b0 * T; x0 < std::min(b1 * T, s.W); x0 += T)
    for (int32_t k0 = 0; k0 < s.H; k0 += T)
      for (int32_t x = x0; x < std::min(x0 + T, s.W); ++x) {
        uint8_t* dr = d.Row(s.W - 1 - x);
        for (int32_t k = k0; k < std::min(k0 + T, s.H); ++k)
          std::memcpy(dr + static_cast<size_t>(k) * N, s.Row(k) + static_cast<size_t>(x) * N, N);
      }
  });
  return d;
}

template <int N>
void QuarterTurn(TVXBitmap* Source, TVXBitmap* Dest, bool Clockwise) {
  if (!Source || !Dest || Source->IsEmpty()) return;
  TPlane s = LoadPlane(Source, N);
  TPlane d = Clockwise ? TurnCW<N>(s) : TurnCCW<N>(s);
  if (!Dest->Allocate(d.W, d.H, Source->GetPixelFormat())) return;
  CopyPalette(Source, Dest);
  CopyRows(Dest, d.H, static_cast<size_t>(d.W) * N,
           [&](int32_t y) { std::memcpy(Dest->Scanline(y), d.Row(y), static_cast<size_t>(d.W) * N); });
}

void Report(TObject* Sender, const TVXProgressEvent& OnProgress, int64_t done, int64_t total) {
  if (OnProgress && total > 0) OnProgress(Sender, Trunc(static_cast<double>(done) * 100.0 / static_cast<double>(total)));
}

// The three-shear rotation of a bitmap of N bytes per pixel.
// False, B unchanged, when the result's memory cannot be had.
template <int N>
bool ShearRotate(TVXBitmap* B, bool AA, const uint8_t* bg, TObject* Sender, const TVXProgressEvent& OnProgress,
                 double Angle) {
  if (Angle == 0 || B->IsEmpty()) return true;
  const int32_t a = static_cast<int32_t>(Trunc64(Angle * 1000) % 360000);
  double c = a / 1000.0;
  // Quarter turns first; within +-45 degrees the bitmap's own rows are the source.
  TPlane T;
  const bool turned = !(c >= -45 && c <= 45);
  if (turned) {
    TPlane img = LoadPlane(B, N);
    while (c > 45) {
      T = TurnCCW<N>(img);
      c -= 90;
      if (c > 45) img = std::move(T);
    }
    while (c < -45) {
      T = TurnCW<N>(img);
      c += 90;
      if (c < -45) img = std::move(T);
    }
  }
  if (c == 0) return !turned || StorePlane(B, T);
  std::unique_ptr<TVXRowTable> own;
  std::vector<const uint8_t*> srcRows;
  if (turned) {
    for (int32_t y = 0; y < T.H; ++y) srcRows.push_back(T.Row(y));
  } else {
    own = std::make_unique<TVXRowTable>(B);
    srcRows.assign(own->Rows(), own->Rows() + own->Height());
  }
  const int32_t W = turned ? T.W : B->GetWidth(), H = turned ? T.H : B->GetHeight();
  const double theta = c * std::numbers::pi / 180;
  const double tn = std::fabs(std::sin(theta / 2) / std::cos(theta / 2));
  const double sn = std::fabs(std::sin(theta));
  const int32_t W1 = Round(H * tn + W + 1);
  const int32_t h0 = Round((W1 - W) * sn);
  const int32_t H2 = Round(sn * W1 + H + 1);
  const int32_t w0 = Round(tn * (H2 - H - h0));
  const int32_t H3 = Round(H2 - 2.0 * h0);
  const int32_t W3 = Round(tn * H3 + W1 + 1 - 2.0 * w0);
  if (W1 < 1 || H3 < 1 || W3 < 1) return true;
  const int64_t total = int64_t{H} + W1 + H3;

  // Pass 1: horizontal shear of the source into B1 (W1 x H).
  TPlane B1(W1, H, N);
  auto pass1 = [&](int32_t r0, int32_t r1) {
  for (int32_t r = r0; r < r1; ++r) {
    const double s = theta > 0 ? r * tn : (H - r) * tn;
    const int32_t n = Round(s);
    const uint8_t* src = srcRows[static_cast<size_t>(r)];
    uint8_t* dst = B1.Row(r);
    const int32_t count = std::max(0, std::min(W, W1 - n));
    // Background only where the sheared row does not land (n >= 0: s is never negative).
    B1.FillSpan(r, 0, std::min(n, W1), bg);
    B1.FillSpan(r, std::min(n, W1) + count, W1, bg);
    if (!AA) {
      if (n >= 0) std::memcpy(dst + static_cast<size_t>(n) * N, src, static_cast<size_t>(count) * N);
    } else {
      const int32_t wp = Trunc((s - n) * 4096);
      const int32_t wc = 4096 - wp;
      BlendRun<N>(dst + static_cast<size_t>(n) * N, src, count, bg, wp, wc);
      if (wp > 0 && n + W < W1 && W > 0) BlendPix<N>(dst + static_cast<size_t>(n + W) * N, src + static_cast<size_t>(W - 1) * N, bg, wp, wc);
    }
  }
  };
  // Each unit of the three passes (rows, columns, rows) counts once, in order.
  auto units = [&](int64_t First, std::function<int64_t(int32_t)> Units) {
    return VXEachUnitDone(std::move(Units), OnProgress ? std::function<void(int64_t)>([&, First](int64_t u) {
                                              Report(Sender, OnProgress, First + u, total);
                                            })
                                                       : nullptr);
  };
  VXParallelRows(H, PlaneWork(B1) * kShearBlendFactor, pass1, units(0, [](int32_t done) { return int64_t{done}; }));
  own.reset();
  T = TPlane();

  // Pass 2: vertical shear of B1 into B2 (W1 x H3), done in column blocks (each
  // block row by row) with the per-column offsets and weights.
  std::vector<int32_t> off(static_cast<size_t>(W1)), wps(static_cast<size_t>(W1));
  for (int32_t x = 0; x < W1; ++x) {
    const double s = theta > 0 ? (W1 - x) * sn : x * sn;
    const int32_t n = Round(s);
    wps[static_cast<size_t>(x)] = Round((s - n) * 4096);
    off[static_cast<size_t>(x)] = n - h0;
  }
  TPlane B2(W1, H3, N);
  // Blocks of 128 columns by 64 rows: each output row reads a slanted line across
  // B1's rows, so a block's reads stay within a few hundred source rows (cache and
  // page-table entries) also on the one-core path, which hands over one row block
  // at a time.
  constexpr int32_t kBlock = 128, kRows = 64;
  // One pixel of B2 (column x, row y) by the shear's rules.
  auto pixel2 = [&](int32_t x, int32_t y) {
    uint8_t* o = B2.Row(y) + static_cast<size_t>(x) * N;
    const int32_t r = y - off[static_cast<size_t>(x)];
    if (!AA) {
      std::memcpy(o, (r >= 0 && r < H) ? B1.Row(r) + static_cast<size_t>(x) * N : bg, N);
      return;
    }
    const int32_t wp = wps[static_cast<size_t>(x)], wc = 4096 - wp;
    if (r >= 0 && r < H) {
      const uint8_t* prev = (r >= 1 && y >= 1) ? B1.Row(r - 1) + static_cast<size_t>(x) * N : bg;
      BlendPix<N>(o, prev, B1.Row(r) + static_cast<size_t>(x) * N, wp, wc);
    } else if (r == H && wp > 0 && H > 0) {
      const uint8_t* last = y >= 1 ? B1.Row(H - 1) + static_cast<size_t>(x) * N : bg;
      BlendPix<N>(o, last, bg, wp, wc);
    } else {
      std::memcpy(o, bg, N);
    }
  };
  // The fast form of a block (columns x0 .. x1 - 1, rows y0 .. y1 - 1): in each
  // column the rows ya .. yb - 1 read picture rows of B1 and not B2's first row.
  // Their source pixels (with the row above) are copied out row by row into
  // column-major runs, each run blended at once by the row blend, and the results
  // copied back row by row; reading and writing whole rows keeps the caches fed,
  // where walking down the columns missed on nearly every row. The other rows keep
  // the pixel rules.
  struct TColumnTiles {
    std::vector<int32_t> Ya, Yb;
    std::vector<uint8_t> In, Out;
  };
  auto block2 = [&](int32_t x0, int32_t x1, int32_t y0, int32_t y1, TColumnTiles& t) {
    const int32_t cols = x1 - x0, span = y1 - y0 + 1;
    const size_t stride = static_cast<size_t>(span) * N;  // bytes per column run
    t.Ya.resize(static_cast<size_t>(cols));
    t.Yb.resize(static_cast<size_t>(cols));
    t.In.resize(stride * static_cast<size_t>(cols));
    t.Out.resize(stride * static_cast<size_t>(cols));
    int32_t rmin = INT32_MAX, rmax = INT32_MIN;
    for (int32_t c = 0; c < cols; ++c) {
      const int32_t o = off[static_cast<size_t>(x0 + c)];
      const int32_t ya = std::clamp(std::max(o, 1), y0, y1), yb = std::clamp(o + H, ya, y1);
      t.Ya[static_cast<size_t>(c)] = ya;
      t.Yb[static_cast<size_t>(c)] = yb;
      if (yb > ya) {
        rmin = std::min(rmin, ya - o - 1);
        rmax = std::max(rmax, yb - o - 1);
      }
    }
    // Copy out: run c holds B1 rows ya - o - 1 .. yb - o - 1 of its column (above
    // the picture: background).
    constexpr int32_t kAhead = 8;  // rows: B1 is far larger than the caches
    for (int32_t r = rmin; r <= rmax; ++r) {
      if (r + kAhead >= 0 && r + kAhead < H)
        for (size_t b = static_cast<size_t>(x0) * N; b < static_cast<size_t>(x1) * N; b += 64)
          __builtin_prefetch(B1.Row(r + kAhead) + b);
      const uint8_t* row = r >= 0 ? B1.Row(r) : nullptr;
      for (int32_t c = 0; c < cols; ++c) {
        const int32_t x = x0 + c, o = off[static_cast<size_t>(x)];
        const int32_t k = r - (t.Ya[static_cast<size_t>(c)] - o - 1);
        if (k < 0 || k > t.Yb[static_cast<size_t>(c)] - t.Ya[static_cast<size_t>(c)]) continue;
        std::memcpy(t.In.data() + stride * static_cast<size_t>(c) + static_cast<size_t>(k) * N,
                    row ? row + static_cast<size_t>(x) * N : bg, N);
      }
    }
    for (int32_t c = 0; c < cols; ++c) {
      const size_t n = static_cast<size_t>(t.Yb[static_cast<size_t>(c)] - t.Ya[static_cast<size_t>(c)]);
      const int32_t wp = wps[static_cast<size_t>(x0 + c)];
      const uint8_t* in = t.In.data() + stride * static_cast<size_t>(c);
      VXBlend4096Row(in, in + N, n * N, wp, 4096 - wp, t.Out.data() + stride * static_cast<size_t>(c));
    }
    // Copy back, row by row.
    for (int32_t y = y0; y < y1; ++y) {
      uint8_t* dst = B2.Row(y);
      for (int32_t c = 0; c < cols; ++c) {
        const int32_t ya = t.Ya[static_cast<size_t>(c)];
        if (y < ya || y >= t.Yb[static_cast<size_t>(c)]) {
          pixel2(x0 + c, y);
          continue;
        }
        std::memcpy(dst + static_cast<size_t>(x0 + c) * N,
                    t.Out.data() + stride * static_cast<size_t>(c) + static_cast<size_t>(y - ya) * N, N);
      }
    }
  };
  auto pass2 = [&](int32_t b0, int32_t b1) {
    const int32_t y0 = b0 * kRows, y1 = std::min(b1 * kRows, H3);
    TColumnTiles tiles;
    for (int32_t x0 = 0; x0 < W1; x0 += kBlock) {
      const int32_t x1 = std::min(x0 + kBlock, W1);
      if (AA && VXKernelSimd()) {
        block2(x0, x1, y0, y1, tiles);
        continue;
      }
      for (int32_t y = y0; y < y1; ++y)
        for (int32_t x = x0; x < x1; ++x) pixel2(x, y);
    }
  };
  // The blocks run down all the columns at once: each column counts once in the
  // progress, in the share of the rows done.
  VXParallelRows(BlockCount(H3, kRows), PlaneWork(B2) * kShearColumnsFactor, pass2,
                 units(H, [&](int32_t done) { return int64_t{W1} * std::min(done * kRows, H3) / H3; }));
  B1 = TPlane();

  // Pass 3: horizontal shear of B2 into the result (W3 x H3), written straight
  // into a new buffer of the bitmap's format.
  TVXBitmap R;
  if (!AllocateLike(R, B, W3, H3)) return false;
  {
    TVXRowTable dt(&R, false);
    std::vector<uint8_t> line(static_cast<size_t>(W3) * N);
    for (int32_t x = 0; x < W3; ++x) std::memcpy(&line[static_cast<size_t>(x) * N], bg, N);
    auto pass3 = [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      const double s = theta > 0 ? y * tn : (H3 - y) * tn;
      const int32_t n = Round(s);
      const int32_t o0 = n - w0;
      const uint8_t* src = B2.Row(y);
      uint8_t* dst = dt[y];
      const int32_t i0 = std::max(0, -o0), i1 = std::min(W1, W3 - o0);  // placed source columns [i0, i1)
      // Background only where no source column lands.
      const size_t a = static_cast<size_t>(i1 > i0 ? i0 + o0 : W3) * N, b = static_cast<size_t>(i1 > i0 ? i1 + o0 : W3) * N;
      std::memcpy(dst, line.data(), a);
      std::memcpy(dst + b, line.data() + b, line.size() - b);
      if (!AA) {
        if (i1 > i0) std::memcpy(dst + static_cast<size_t>(i0 + o0) * N, src + static_cast<size_t>(i0) * N, static_cast<size_t>(i1 - i0) * N);
      } else {
        const int32_t wp = Round((s - n) * 4096), wc = 4096 - wp;
        BlendRun<N>(dst + static_cast<size_t>(i0 + o0) * N, src + static_cast<size_t>(i0) * N, i1 - i0, bg, wp, wc);
        const uint8_t* prev = i1 > i0 ? src + static_cast<size_t>(i1 - 1) * N : bg;
        const int32_t t = o0 + W1;
        if (wp > 0 && t >= 0 && t < W3) BlendPix<N>(dst + static_cast<size_t>(t) * N, prev, bg, wp, wc);
      }
    }
    };
    VXParallelRows(H3, (int64_t{W3} * H3 * N + PlaneWork(B2) / 2) * kShearBlendFactor, pass3,
                   units(int64_t{H} + W1, [](int32_t done) { return int64_t{done}; }));
    dt.Commit();
  }
  return VXTakePixels(B, &R);
}

// ---- resampling rotation

// The rows of Rows as one evenly spaced block for the fast bilinear runs (Base
// null when they are not).
TVXBilinearSource BilinearSource(const TVXRowTable& Rows, int32_t N, const double* Dxc, const double* Dxs, double Cxs,
                                 double Cys) {
  TVXBilinearSource s;
  const int32_t h = Rows.Height();
  if (h < 1) return s;
  const ptrdiff_t stride = h > 1 ? Rows[1] - Rows[0] : 0;
  for (int32_t y = 1; y < h; ++y)
    if (Rows[y] - Rows[y - 1] != stride) return s;
  s.Base = Rows[0];
  s.Stride = stride;
  s.W = Rows.Width();
  s.H = h;
  s.N = N;
  s.Dxc = Dxc;
  s.Dxs = Dxs;
  s.Cxs = Cxs;
  s.Cys = Cys;
  return s;
}

template <int N>
bool RotateAntialiased(TVXBitmap* B, const uint8_t* bg, int32_t Mode, TObject* Sender,
                       const TVXProgressEvent& OnProgress, double Angle) {
  if (B->IsEmpty()) return true;
  const int32_t W = B->GetWidth(), H = B->GetHeight();
  const int32_t W6 = W + 6, H6 = H + 6;
  const TTurnedExtent t(W6, H6, Angle);
  const double ct = t.ct, st = t.st;
  const int32_t NW = t.NW, NH = t.NH;
  // The 3-pixel frame is cut off again at the end, so only the inner part is computed.
  const int32_t RW = NW - 6, RH = NH - 6;
  if (RW < 1 || RH < 1) return true;
  TVXBitmap R;
  if (!AllocateLike(R, B, RW, RH)) return false;
  {
    const TVXRowTable src(B);
    TVXRowTable dst(&R, false);
    const double cxs = (W6 - 1) / 2.0, cys = (H6 - 1) / 2.0, cxd = (NW - 1) / 2.0, cyd = (NH - 1) / 2.0;
    // Reads a pixel of the framed source (frame and outside: background).
    auto px = [&](int32_t i, int32_t j) -> const uint8_t* {
      i -= 3;
      j -= 3;
      if (i < 0 || j < 0 || i >= W || j >= H) return bg;
      return src[j] + static_cast<size_t>(i) * N;
    };
    auto cubicW = [](double t, double w[4]) {
      w[0] = -t * (1 - t) * (1 - t);
      w[1] = 1 - 2 * t * t + t * t * t;
      w[2] = t * (1 + t - t * t);
      w[3] = -t * t * (1 - t);
    };
    // Per-column products, so that each pixel's position is the same expression.
    std::vector<double> dxc(static_cast<size_t>(NW)), dxs(static_cast<size_t>(NW));
    for (int32_t x = 0; x < NW; ++x) {
      dxc[static_cast<size_t>(x)] = (x - cxd) * ct;
      dxs[static_cast<size_t>(x)] = (x - cxd) * st;
    }
    auto pixel = [&](int32_t x, int32_t y, double dys, double dyc) {
      const double sx = dxc[static_cast<size_t>(x)] - dys + cxs;
      const double sy = dxs[static_cast<size_t>(x)] + dyc + cys;
      uint8_t* o = dst[y - 3] + static_cast<size_t>(x - 3) * N;
      if (Mode == 1) {
        if (sx >= 3 && sy >= 3 && sx < W + 2 && sy < H + 2) {
          // Inside: all four pixels are picture pixels and the positions positive.
          const int32_t i = static_cast<int32_t>(sx), j = static_cast<int32_t>(sy);
          const double fx = sx - i, fy = sy - j;
          const uint8_t* p00 = src[j - 3] + static_cast<size_t>(i - 3) * N;
          const uint8_t* p01 = src[j - 2] + static_cast<size_t>(i - 3) * N;
          for (int c = 0; c < N; ++c) {
            const double top = p00[c] + (p00[c + N] - p00[c]) * fx;
            const double bottom = p01[c] + (p01[c + N] - p01[c]) * fx;
            o[c] = static_cast<uint8_t>(static_cast<int32_t>(top + (bottom - top) * fy));
          }
          return;
        }
        if (sx < 2 || sy < 2 || sx >= W + 3 || sy >= H + 3) {
          // All four samples lie outside the picture: the blend of four backgrounds.
          std::memcpy(o, bg, N);
          return;
        }
        const int32_t i = Trunc(sx), j = Trunc(sy);
        const double fx = sx - std::floor(sx), fy = sy - std::floor(sy);
        const uint8_t *p00 = px(i, j), *p10 = px(i + 1, j), *p01 = px(i, j + 1), *p11 = px(i + 1, j + 1);
        for (int c = 0; c < N; ++c) {
          const double top = p00[c] + (p10[c] - p00[c]) * fx;
          const double bottom = p01[c] + (p11[c] - p01[c]) * fx;
          o[c] = static_cast<uint8_t>(Trunc(top + (bottom - top) * fy));
        }
      } else if (Mode == 2) {
        const int32_t i = Trunc(sx), j = Trunc(sy);
        double wx[4], wy[4];
        cubicW(sx - i, wx);
        cubicW(sy - j, wy);
        for (int c = 0; c < N; ++c) {
          double v = 0;
          for (int m = 0; m < 4; ++m) {
            double rowv = 0;
            for (int k = 0; k < 4; ++k) rowv += wx[k] * px(i - 1 + k, j - 1 + m)[c];
            v += wy[m] * rowv;
          }
          const int32_t t = std::abs(Trunc(v));
          o[c] = static_cast<uint8_t>(t > 255 ? 255 : t);
        }
      } else {
        std::memcpy(o, bg, N);
      }
    };
    // The bilinear inside pixels go four at a time where the rows are evenly spaced.
    TVXBilinearSource fast = BilinearSource(src, N, dxc.data(), dxs.data(), cxs, cys);
    fast.Background = bg;
    constexpr double kAhead = 6;  // output rows
    fast.Ahead = static_cast<ptrdiff_t>(Round(kAhead * ct)) * fast.Stride - static_cast<ptrdiff_t>(Round(kAhead * st)) * N;
    const bool runs = Mode == 1 && fast.Base;
    auto rowSpan = [&](int32_t y, int32_t x0, int32_t x1, double dys, double dyc) {
      for (int32_t x = x0; x < x1;) {
        if (runs) x = VXBilinearRun(fast, dys, dyc, x, x1, dst[y - 3] + static_cast<size_t>(x - 3) * N);
        if (x < x1) pixel(x++, y, dys, dyc);
      }
    };
    // Tiles keep the slanted source reads of neighbouring rows in the cache.
    constexpr int32_t TY = 64, TX = 64;
    auto tileRow = [&](int32_t t) {
      const int32_t y0 = 3 + t * TY;
      const int32_t y1 = std::min(y0 + TY, NH - 3);
      for (int32_t x0 = 3; x0 < NW - 3; x0 += TX) {
        const int32_t x1 = std::min(x0 + TX, NW - 3);
        for (int32_t y = y0; y < y1; ++y) {
          const double dy = y - cyd;
          rowSpan(y, x0, x1, dy * st, dy * ct);
        }
      }
    };
    const int32_t tiles = BlockCount(NH - 6, TY);
    // Interpolating a pixel costs about 16 times the bytes it writes (bilinear,
    // measured on one core; the bicubic one more still).
    VXParallelRows(
        tiles, int64_t{RW} * RH * N * 16,
        [&](int32_t t0, int32_t t1) {
          for (int32_t t = t0; t < t1; ++t) tileRow(t);
        },
        // Every destination row counts once (the frame's first three with the first tile).
        VXEachUnitDone([&](int32_t done) { return int64_t{std::min(3 + done * TY, NH - 3)}; },
                       N == 3 && OnProgress ? std::function<void(int64_t)>([&](int64_t y) {
                         OnProgress(Sender, Trunc(static_cast<double>(y) * 100.0 / NH));
                       })
                                            : nullptr));
    dst.Commit();
  }
  return VXTakePixels(B, &R);
}

// Exact quarter turns (counter-clockwise Turns times) of any whole-byte pixel size.
TPlane TurnAny(const TPlane& s, int Turns) {
  const int32_t N = s.N;
  if (Turns == 2) {
    TPlane d(s.W, s.H, N);
    for (int32_t y = 0; y < s.H; ++y)
      for (int32_t x = 0; x < s.W; ++x)
        std::memcpy(d.Row(s.H - 1 - y) + static_cast<size_t>(s.W - 1 - x) * N, s.Row(y) + static_cast<size_t>(x) * N, static_cast<size_t>(N));
    return d;
  }
  TPlane d(s.H, s.W, N);
  for (int32_t y = 0; y < s.H; ++y)
    for (int32_t x = 0; x < s.W; ++x) {
      // Counter-clockwise: (x, y) goes to (y, W-1-x); clockwise: to (H-1-y, x).
      uint8_t* o = Turns == 1 ? d.Row(s.W - 1 - x) + static_cast<size_t>(y) * N : d.Row(x) + static_cast<size_t>(s.H - 1 - y) * N;
      std::memcpy(o, s.Row(y) + static_cast<size_t>(x) * N, static_cast<size_t>(N));
    }
  return d;
}

// Nearest rotation with the framed geometry, any whole-byte pixel size. Right
// angles are turned exactly.
bool RotateNearestBytes(TVXBitmap* B, TColor Background, TObject* Sender, const TVXProgressEvent& OnProgress,
                        double Angle) {
  if (B->IsEmpty()) return true;
  const int32_t N = B->GetBitCount() / 8;
  if (N < 1) return true;
  const TPlane src = LoadPlane(B, N);
  if (VXIsRightAngle(Angle)) {
    // The remainder of whole turns first: it is exact, while a huge angle fits no integer.
    const int turns = (static_cast<int>(std::fmod(Angle, 360.0) / 90) % 4 + 4) % 4;
    return turns == 0 || StorePlane(B, TurnAny(src, turns == 3 ? 3 : turns));
  }
  const int32_t W = src.W, H = src.H, W6 = W + 6, H6 = H + 6;
  const TTurnedExtent t(W6, H6, Angle);
  const double ct = t.ct, st = t.st;
  const int32_t NW = t.NW, NH = t.NH;
  const int32_t RW = NW - 6, RH = NH - 6;
  if (RW < 1 || RH < 1) return true;
  TVXBitmap r;
  if (!AllocateLike(r, B, RW, RH)) return false;
  r.Fill(static_cast<double>(Background));
  std::vector<int32_t> pxs(static_cast<size_t>(NW)), pys(static_cast<size_t>(NW));
  for (int32_t x = 0; x < NW; ++x) {
    const double dx = x - (NW - 1) / 2.0;
    pxs[static_cast<size_t>(x)] = Trunc((W6 - 1) / 2.0 + ct * dx) - 3;
    pys[static_cast<size_t>(x)] = Trunc((H6 - 1) / 2.0 + st * dx) - 3;
  }
  // Each result row reads the source plane only: bands of rows.
  VXParallelRows(
      RH, VXRowWork({&r}, 2),
      [&](int32_t r0, int32_t r1) {
        for (int32_t y = 3 + r0; y < 3 + r1; ++y) {
          const double dy = y - (NH - 1) / 2.0;
          const int32_t qx = Trunc(st * dy), qy = Trunc(ct * dy);
          uint8_t* out = r.Scanline(y - 3);
          for (int32_t x = 3; x < NW - 3; ++x) {
            const int32_t sx = pxs[static_cast<size_t>(x)] - qx, sy = qy + pys[static_cast<size_t>(x)];
            if (sx >= 0 && sy >= 0 && sx < W && sy < H)
              std::memcpy(out + static_cast<size_t>(x - 3) * N, src.Row(sy) + static_cast<size_t>(sx) * N,
                          static_cast<size_t>(N));
          }
        }
      },
      OnProgress ? TVXRowsDoneProc([&](int32_t done) { OnProgress(Sender, Trunc(100.0 / NH * (done + 2))); })
                 : TVXRowsDoneProc{});
  return VXTakePixels(B, &r);
}

// Nearest rotation of 1-bit (Bits = 1) or 8-bit pixels with the four-decimal geometry.
bool RotateNearestSmall(TVXBitmap* B, int32_t Bits, int32_t Fill, TObject* Sender, const TVXProgressEvent& OnProgress,
                        double Angle) {
  if (B->IsEmpty()) return true;
  const int32_t W = B->GetWidth(), H = B->GetHeight();
  const int32_t srcRow = B->GetRowSize();
  std::vector<uint8_t> src(static_cast<size_t>(srcRow) * H);
  for (int32_t y = 0; y < H; ++y) std::memcpy(&src[static_cast<size_t>(y) * srcRow], B->Scanline(y), static_cast<size_t>(srcRow));
  auto get = [&](int32_t x, int32_t y) -> int32_t {
    const uint8_t* r = &src[static_cast<size_t>(y) * srcRow];
    return Bits == 1 ? ((r[x >> 3] >> (7 - (x & 7))) & 1) : r[x];
  };
  int32_t NW, NH;
  // Right angles of any turn count are done exactly.
  if (VXIsRightAngle(Angle)) {
    Angle = std::fmod(Angle, 360.0);
    if (Angle > 180) Angle -= 360;
    if (Angle <= -180) Angle += 360;
    if (Angle == 0) return true;
  }
  const bool r90 = Angle == 90, r270 = Angle == -90 || Angle == 270, r180 = Angle == 180 || Angle == -180;
  double c = 0, s = 0;
  if (r90 || r270) {
    NW = H;
    NH = W;
  } else if (r180) {
    NW = W;
    NH = H;
  } else {
    const double rho = -Angle * std::numbers::pi / 180;
    c = Trunc(std::cos(rho) * 10000) / 10000.0;
    s = Trunc(std::sin(rho) * 10000) / 10000.0;
    NW = Trunc(std::fabs(W * c) + std::fabs(H * s));
    NH = Trunc(std::fabs(-W * s) + std::fabs(H * c));
  }
  if (NW < 1 || NH < 1) return true;
  TVXBitmap r;
  r.SetLocation(vxMemory);
  if (!r.Allocate(NW, NH, B->GetPixelFormat())) return false;
  CopyPalette(B, &r);
  const int32_t dstRowBytes = r.GetRowSize();
  std::vector<uint8_t> dst(static_cast<size_t>(dstRowBytes) * NH, 0);
  auto put = [&](int32_t x, int32_t y, int32_t v) {
    uint8_t* row = &dst[static_cast<size_t>(y) * dstRowBytes];
    if (Bits == 1) {
      if (v) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
      else row[x >> 3] &= static_cast<uint8_t>(~(0x80 >> (x & 7)));
    } else {
      row[x] = static_cast<uint8_t>(v);
    }
  };
  const int64_t work = int64_t{dstRowBytes} * NH * (Bits == 1 ? 16 : 2);
  if (r90 || r270 || r180) {
    // Walked by result rows, so that a band writes only its own rows (1-bit
    // pixels of one byte come from several source rows).
    VXParallelRows(NH, work, [&](int32_t y0, int32_t y1) {
      for (int32_t y = y0; y < y1; ++y)
        for (int32_t x = 0; x < NW; ++x) {
          if (r90) put(x, y, get(W - 1 - y, x));
          else if (r270) put(x, y, get(y, H - 1 - x));
          else put(x, y, get(W - 1 - x, H - 1 - y));
        }
    });
  } else {
    std::vector<int32_t> px(static_cast<size_t>(NW)), py(static_cast<size_t>(NW));
    for (int32_t k = 0; k < NW; ++k) {
      const double u = k - (NW / 2.0 - 0.5);
      px[static_cast<size_t>(k)] = Trunc(c * u);
      py[static_cast<size_t>(k)] = Trunc(s * (-u));
    }
    VXParallelRows(
        NH, work,
        [&](int32_t y0, int32_t y1) {
          for (int32_t y = y0; y < y1; ++y) {
            const double v = y - (NH / 2.0 - 0.5);
            const int32_t bx = Trunc(W / 2.0 - 0.5 + s * v), by = Trunc(H / 2.0 - 0.5 + c * v);
            for (int32_t k = 0; k < NW; ++k) {
              const int32_t sx = bx + px[static_cast<size_t>(k)], sy = by + py[static_cast<size_t>(k)];
              put(k, y, (sx >= 0 && sy >= 0 && sx < W && sy < H) ? get(sx, sy) : Fill);
            }
          }
        },
        Bits == 1 && OnProgress
            ? TVXRowsDoneProc([&](int32_t done) { OnProgress(Sender, Trunc((done - 1) * 100.0 / NH)); })
            : TVXRowsDoneProc{});
  }
  VXParallelRows(NH, VXRowWork({&r}, 2), [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y)
      std::memcpy(r.Scanline(y), &dst[static_cast<size_t>(y) * dstRowBytes], static_cast<size_t>(dstRowBytes));
  });
  return VXTakePixels(B, &r);
}

bool IsByteFormat(TVXBitmap* B) { return B->GetPixelFormat() == vx8g || B->GetPixelFormat() == vx8p; }

// Turns B and its alpha channel together or not at all: the channel is turned as a
// copy of its own (TurnAlpha) while B keeps its channel, then B's pixels without it
// (TurnImage); only when both have their memory does B take the turned channel. A
// failure leaves B's pixels, alpha and size as they were, and gives false.
template <typename TurnAlphaFn, typename TurnImageFn>
bool RotateWithAlpha(TVXBitmap* B, TurnAlphaFn TurnAlpha, TurnImageFn TurnImage) {
  if (!B->HasAlphaChannel()) return TurnImage();
  TVXBitmap* own = B->GetAlphaChannel();
  auto turned = std::make_unique<TVXBitmap>();
  VXPrepareLike(turned.get(), own);
  turned->Assign(own);
  if (turned->IsEmpty() || !TurnAlpha(turned.get())) return false;
  B->AttachAlphaChannel(nullptr);  // ours until it goes back or is replaced
  bool imageTurned = false;
  try {
    imageTurned = TurnImage();
  } catch (...) {
    // B is as it was but for the channel held here: it goes back before the
    // failure goes on.
    if (!B->AttachAlphaChannel(own)) delete own;
    throw;
  }
  if (!imageTurned) {
    if (!B->AttachAlphaChannel(own)) delete own;
    return false;
  }
  if (!B->AttachAlphaChannel(turned.get())) {
    // Both turned by the same geometry: sizes differ only if the image was not turned.
    if (!B->AttachAlphaChannel(own)) delete own;
    return false;
  }
  turned.release();
  delete own;
  return true;
}

}  // namespace

void VXRotateCW24(TVXBitmap* Source, TVXBitmap* Dest) { QuarterTurn<3>(Source, Dest, true); }
void VXRotateCW8(TVXBitmap* Source, TVXBitmap* Dest) { QuarterTurn<1>(Source, Dest, true); }
void VXRotateCCW24(TVXBitmap* Source, TVXBitmap* Dest) { QuarterTurn<3>(Source, Dest, false); }
void VXRotateCCW8(TVXBitmap* Source, TVXBitmap* Dest) { QuarterTurn<1>(Source, Dest, false); }

bool VXShearRotate8(TVXBitmap* B, bool AntiAlias, uint8_t FillValue, TObject* Sender,
                    const TVXProgressEvent& OnProgress, double Angle) {
  return VXRefuseOnExhaustion([&] {
    if (!B || !IsByteFormat(B)) return true;
    return ShearRotate<1>(B, AntiAlias, &FillValue, Sender, OnProgress, Angle);
  });
}

bool VXShearRotate24(TVXBitmap* B, bool AntiAlias, TObject* Sender, const TVXProgressEvent& OnProgress,
                     TVXRGB Background, double Angle) {
  return VXRefuseOnExhaustion([&] {
    if (!B || Angle == 0) return true;
    if (B->GetPixelFormat() != vx24RGB) {
      const int32_t fillBit = (Background.r && Background.g && Background.b) ? 1 : 0;
      return VXRotate1Bit(B, fillBit, Sender, OnProgress, Angle);
    }
    const uint8_t bg[3] = {Background.b, Background.g, Background.r};
    return RotateWithAlpha(
        B, [&](TVXBitmap* a) { return VXShearRotate8(a, AntiAlias, 0, Sender, OnProgress, Angle); },
        [&] { return ShearRotate<3>(B, AntiAlias, bg, Sender, OnProgress, Angle); });
  });
}

bool VXRotate8Nearest(TVXBitmap* B, uint8_t FillValue, double Angle) {
  return VXRefuseOnExhaustion([&] {
    if (!B || !IsByteFormat(B)) return true;
    return RotateNearestSmall(B, 8, FillValue, nullptr, nullptr, Angle);
  });
}

bool VXRotate1Bit(TVXBitmap* B, int32_t FillBit, TObject* Sender, const TVXProgressEvent& OnProgress, double Angle) {
  return VXRefuseOnExhaustion([&] {
    if (!B || B->GetPixelFormat() != vx1g) return true;
    return RotateWithAlpha(
        B, [&](TVXBitmap* a) { return VXRotate8Nearest(a, 0, Angle); },
        [&] { return RotateNearestSmall(B, 1, FillBit ? 1 : 0, Sender, OnProgress, Angle); });
  });
}

bool VXRotateAntialiased8(TVXBitmap* B, uint8_t FillValue, int32_t Mode, double Angle) {
  if (!B || !IsByteFormat(B)) return true;
  return RotateAntialiased<1>(B, &FillValue, Mode, nullptr, nullptr, Angle);
}

bool VXRotateAntialiased24(TVXBitmap* B, TVXRGB Background, int32_t Mode, TObject* Sender,
                           const TVXProgressEvent& OnProgress, double Angle) {
  if (!B || B->GetPixelFormat() != vx24RGB) return true;
  const uint8_t bg[3] = {Background.b, Background.g, Background.r};
  return RotateWithAlpha(
      B, [&](TVXBitmap* a) { return VXRotateAntialiased8(a, 0, Mode, Angle); },
      [&] { return RotateAntialiased<3>(B, bg, Mode, Sender, OnProgress, Angle); });
}

bool VXRotateNearestAny(TVXBitmap* B, TColor Background, TObject* Sender, const TVXProgressEvent& OnProgress,
                        double Angle) {
  return VXRefuseOnExhaustion([&] {
    if (!B || B->IsEmpty() || B->GetBitCount() < 8) return true;
    // The alpha channel turns with the same geometry, so that it keeps the image's size.
    return RotateWithAlpha(
        B, [&](TVXBitmap* a) { return RotateNearestBytes(a, 0, nullptr, nullptr, Angle); },
        [&] { return RotateNearestBytes(B, Background, Sender, OnProgress, Angle); });
  });
}

bool VXRotateToBitmap(TVXBitmap* Source, TVXBitmap* Dest, TColor Background, TObject* Sender,
                      const TVXProgressEvent& OnProgress, double Angle) {
  return VXRefuseOnExhaustion([&] {
    if (!Source || !Dest || Source->IsEmpty()) return true;
    const int32_t W = Source->GetWidth(), H = Source->GetHeight();
    const TTurnedExtent t(W, H, Angle);
    const double ct = t.ct, st = t.st;
    const int32_t NW = t.NW, NH = t.NH;
    if (!Dest->Allocate(std::max(NW, 1), std::max(NH, 1), Source->GetPixelFormat())) return false;
    CopyPalette(Source, Dest);
    Dest->Fill(static_cast<double>(Background));
    const int32_t bits = Source->GetBitCount();
    const int32_t N = bits / 8;
    const int32_t rs = Source->GetRowSize();
    std::vector<uint8_t> src(static_cast<size_t>(rs) * H);
    for (int32_t y = 0; y < H; ++y) std::memcpy(&src[static_cast<size_t>(y) * rs], Source->Scanline(y), static_cast<size_t>(rs));
    const int32_t DW = Dest->GetWidth(), DH = Dest->GetHeight();
    std::vector<int32_t> pxs(static_cast<size_t>(DW)), pys(static_cast<size_t>(DW));
    for (int32_t x = 0; x < DW; ++x) {
      const double dx = x - (NW - 1) / 2.0;
      pxs[static_cast<size_t>(x)] = Trunc((W - 1) / 2.0 + ct * dx);
      pys[static_cast<size_t>(x)] = Trunc((H - 1) / 2.0 + st * dx);
    }
    VXParallelRows(
        DH, VXRowWork({Dest}, 2),
        [&](int32_t y0, int32_t y1) {
          for (int32_t y = y0; y < y1; ++y) {
            const double dy = y - (NH - 1) / 2.0;
            const int32_t qx = Trunc(st * dy), qy = Trunc(ct * dy);
            uint8_t* out = Dest->Scanline(y);
            for (int32_t x = 0; x < DW; ++x) {
              const int32_t sx = pxs[static_cast<size_t>(x)] - qx, sy = qy + pys[static_cast<size_t>(x)];
              if (sx < 0 || sy < 0 || sx >= W || sy >= H) continue;
              const uint8_t* sr = &src[static_cast<size_t>(sy) * rs];
              if (bits == 1) {
                const int v = (sr[sx >> 3] >> (7 - (sx & 7))) & 1;
                if (v) out[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
                else out[x >> 3] &= static_cast<uint8_t>(~(0x80 >> (x & 7)));
              } else {
                std::memcpy(out + static_cast<size_t>(x) * N, sr + static_cast<size_t>(sx) * N, static_cast<size_t>(N));
              }
            }
          }
        },
        OnProgress ? TVXRowsDoneProc([&](int32_t done) { OnProgress(Sender, Trunc(100.0 / NH * (done - 1))); })
                   : TVXRowsDoneProc{});
    return true;
  });
}
