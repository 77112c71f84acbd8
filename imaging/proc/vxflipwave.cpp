// Mirroring and wave rippling of image buffers.
#include "vxflipwave.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <vector>

#include "rtltypes.h"
#include "vxbitmap.h"
#include "vxcolor.h"
#include "vxparallel.h"
#include "vxprocrows.h"
#include "vxrefuse.h"
#include "vxutils.h"

namespace {

template <int N>
void MirrorRow(uint8_t* row, int32_t width) {
  uint8_t* lo = row;
  uint8_t* hi = row + static_cast<size_t>(width - 1) * N;
  while (lo < hi) {
    uint8_t tmp[N];
    std::memcpy(tmp, lo, N);
    std::memcpy(lo, hi, N);
    std::memcpy(hi, tmp, N);
    lo += N;
    hi -= N;
  }
}

void MirrorRowAny(uint8_t* row, int32_t width, int32_t bytes) {
  uint8_t* lo = row;
  uint8_t* hi = row + static_cast<size_t>(width - 1) * static_cast<size_t>(bytes);
  while (lo < hi) {
    std::swap_ranges(lo, lo + bytes, hi);
    lo += bytes;
    hi -= bytes;
  }
}

// Reverses the first Width bits of a 1-bit row in place; the bits beyond the width
// end up 0.
void MirrorRow1(uint8_t* row, int32_t width) {
  const int32_t n = (width + 7) / 8;
  const int32_t p = (width % 8) ? 8 - width % 8 : 0;
  for (int32_t i = 0, j = n - 1; i <= j; ++i, --j) {
    uint8_t lo = row[i], hi = row[j];
    VXReverseBits(lo);
    VXReverseBits(hi);
    row[i] = hi;
    row[j] = lo;
  }
  if (p == 0) return;
  // The reversed row begins with the p bits that lay beyond the width: drop them.
  for (int32_t k = 0; k < n; ++k)
    row[k] = static_cast<uint8_t>((row[k] << p) | (k + 1 < n ? row[k + 1] >> (8 - p) : 0));
  row[n - 1] &= static_cast<uint8_t>(0xFF << p);
}

// Turns rows Y0..Y1-1 of one picture over (Direction 1: the pairs of rows starting
// there); nothing here allocates.
void FlipRows(const TVXRowTable& Rows, int32_t Bits, int32_t Direction, int32_t Y0, int32_t Y1) {
  const int32_t W = Rows.Width(), H = Rows.Height();
  if (Direction == 1) {
    const size_t len = static_cast<size_t>(Rows.RowSize());
    for (int32_t y = Y0; y < Y1; ++y) std::swap_ranges(Rows[y], Rows[y] + len, Rows[H - 1 - y]);
    return;
  }
  for (int32_t y = Y0; y < Y1; ++y) {
    uint8_t* r = Rows[y];
    switch (Bits) {
      case 1: MirrorRow1(r, W); break;
      case 8: std::reverse(r, r + W); break;
      case 16: MirrorRow<2>(r, W); break;
      case 24: MirrorRow<3>(r, W); break;
      case 32: MirrorRow<4>(r, W); break;
      default: MirrorRowAny(r, W, Bits / 8); break;
    }
  }
}

}  // namespace

bool VXFlipBitmap(TVXBitmap* B, int32_t Direction) {
  return VXRefuseOnExhaustion([&] {
    if (!B || B->IsEmpty()) return true;
    TVXBitmap* alpha = B->HasAlphaChannel() ? B->GetAlphaChannel() : nullptr;
    if (alpha && (alpha->GetWidth() != B->GetWidth() || alpha->GetHeight() != B->GetHeight())) alpha = nullptr;
    // The rows of the picture and of its alpha channel are had before either
    // changes, and one pass turns both: a flip refused for its memory leaves both as
    // they were.
    TVXRowTable rows(B);
    std::unique_ptr<TVXRowTable> alphaRows;
    if (alpha) alphaRows = std::make_unique<TVXRowTable>(alpha);
    const int32_t H = rows.Height(), bits = B->GetBitCount();
    // Swapping whole rows is bound by the memory: measured on a 72 MB picture, a
    // second thread takes a third off the time and more threads little more.
    const int64_t work = Direction == 1 ? int64_t{H} * rows.RowSize() / 16 : int64_t{H} * rows.RowSize() * 2;
    VXParallelRows(Direction == 1 ? H / 2 : H, work, [&](int32_t y0, int32_t y1) {
      FlipRows(rows, bits, Direction, y0, y1);
      if (alphaRows) FlipRows(*alphaRows, 8, Direction, y0, y1);
    });
    rows.Commit();
    if (alphaRows) alphaRows->Commit();
    return true;
  });
}

namespace {

// Rebuilds one plane of N bytes per pixel at the new size: each row is written once.
template <int N>
bool Recanvas(TVXBitmap* B, TVXBitmap* R, int32_t NW, int32_t NH, const uint8_t* fill, int32_t sx, int32_t dx,
              int32_t lx, int32_t sy, int32_t dy, int32_t ly) {
  VXPrepareLike(R, B);
  // A picture in a framework bitmap gets one of its own, whose memory it takes over.
  if (B->GetLocation() == vxTBitmap && !B->GetIsAlpha()) R->SetLocation(vxTBitmap);
  if (!R->Allocate(NW, NH, B->GetPixelFormat())) return false;
  std::vector<uint8_t> line(static_cast<size_t>(NW) * N);
  for (int32_t x = 0; x < NW; ++x) std::memcpy(&line[static_cast<size_t>(x) * N], fill, N);
  const size_t row = static_cast<size_t>(NW) * N;
  VXParallelRows(NH, VXRowWork({B, R}), [&](int32_t y0, int32_t y1) {
  for (int32_t y = y0; y < y1; ++y) {
    uint8_t* o = R->Scanline(y);
    if (y < dy || y >= dy + ly) {
      std::memcpy(o, line.data(), row);
      continue;
    }
    const uint8_t* in = B->AcquireRow(sy + y - dy);
    std::memcpy(o, line.data(), static_cast<size_t>(dx) * N);
    std::memcpy(o + static_cast<size_t>(dx) * N, in + static_cast<size_t>(sx) * N, static_cast<size_t>(lx) * N);
    std::memcpy(o + static_cast<size_t>(dx + lx) * N, line.data(), static_cast<size_t>(NW - dx - lx) * N);
    B->ReleaseRow(sy + y - dy);
  }
  });
  return true;
}

}  // namespace

bool VXCanvasResize24(TVXBitmap* B, int32_t NW, int32_t NH, int32_t Background, int32_t FillAlpha, int32_t HA,
                      int32_t VA) {
  if (!B || B->IsEmpty() || B->GetPixelFormat() != vx24RGB || NW < 1 || NH < 1) return false;
  if ((B->GetLocation() == vxTBitmap && !B->GetHostBitmap()) || (B->GetLocation() != vxTBitmap && B->GetHostBitmapWrapped()) ||
      B->GetMemoryWrapped())
    return false;
  const int32_t W = B->GetWidth(), H = B->GetHeight();
  int32_t sx, dx, lx, sy, dy, ly;
  VXPlaceSpan(W, NW, HA, sx, dx, lx);
  VXPlaceSpan(H, NH, VA, sy, dy, ly);
  const TVXRGB c = VXColorToRGB(Background);
  const uint8_t fill[3] = {c.b, c.g, c.r};
  TVXBitmap R;
  if (!Recanvas<3>(B, &R, NW, NH, fill, sx, dx, lx, sy, dy, ly)) return false;
  // The alpha channel of the new canvas is made whole before the picture takes it:
  // a resize without its memory leaves the picture as it was.
  const uint8_t af = static_cast<uint8_t>(FillAlpha);
  const bool grown = NW > W || NH > H;
  auto RA = std::make_unique<TVXBitmap>();
  if (B->HasAlphaChannel()) {
    TVXBitmap* a = B->GetAlphaChannel();
    if (!Recanvas<1>(a, RA.get(), NW, NH, &af, sx, dx, lx, sy, dy, ly)) return false;
    RA->SetAllMax(a->GetAllMax() && (af == 255 || !grown));
  } else if (FillAlpha < 255) {
    // The old pixels stay opaque; only the new area takes the fill.
    VXPrepareLike(RA.get(), B);
    if (B->GetLocation() == vxTBitmap) RA->SetLocation(vxMemory);
    if (!RA->Allocate(NW, NH, vx8g)) return false;
    VXParallelRows(NH, VXRowWork({RA.get()}), [&](int32_t y0, int32_t y1) {
      for (int32_t y = y0; y < y1; ++y) {
        uint8_t* o = RA->Scanline(y);
        if (y < dy || y >= dy + ly) {
          std::memset(o, af, static_cast<size_t>(NW));
        } else {
          std::memset(o, af, static_cast<size_t>(dx));
          std::memset(o + dx, 255, static_cast<size_t>(lx));
          std::memset(o + dx + lx, af, static_cast<size_t>(NW - dx - lx));
        }
      }
    });
    RA->SetAllMax(af == 255 || !grown);
  } else {
    RA.reset();
  }
  if (RA) {
    const bool allMax = RA->GetAllMax();
    if (!R.AttachAlphaChannel(RA.get())) return false;
    RA.release();  // R's own now
    R.GetAlphaChannel()->SetAllMax(allMax);
  }
  return VXTakeImage(B, &R);
}

uint8_t VXBilinearSample(uint8_t s00, uint8_t s10, uint8_t s01, uint8_t s11, double U, double V) {
  double fu = U - std::trunc(U);
  if (fu < 0) fu += 1;
  double fv = V - std::trunc(V);
  if (fv < 0) fv += 1;
  const double top = (1 - fu) * s00 + fu * s10;
  const double bottom = (1 - fu) * s01 + fu * s11;
  return static_cast<uint8_t>(Trunc((1 - fv) * top + fv * bottom));
}

namespace {

// The picture a wave reads: its rows counted from the bottom (the wave's y), and
// where pixel i lies in a row; a mirrored picture's columns run backwards.
struct TWaveSource {
  std::vector<const uint8_t*> Rows;
  ptrdiff_t Base = 0, Step = 3;  // pixel i of row j at Rows[j] + Base + i * Step
  const uint8_t* At(int32_t i, int32_t j) const { return Rows[static_cast<size_t>(j)] + Base + i * Step; }
};

// Writes the wave of S (W x H) into Out, whose row k is the k-th from the top.
void WaveRows(const TWaveSource& S, uint8_t* const* Out, int32_t W, int32_t H, int32_t A, int32_t L, int32_t P,
              bool Reflective, TObject* Sender, const TVXProgressEvent& OnProgress) {
  const double cx = (W - 1) / 2.0, cy = (H - 1) / 2.0;
  const double hw = W / 2.0, hh = H / 2.0;
  double sx = 1, sy = 1;
  if (hw < hh) sx = hh / hw;
  else if (hw > hh) sy = hw / hh;
  const double phase = P * std::numbers::pi / 180;
  const double L2 = 2.0 * L;

  std::vector<double> dxs(static_cast<size_t>(W)), dx2(static_cast<size_t>(W));
  for (int32_t x = 0; x < W; ++x) {
    dxs[static_cast<size_t>(x)] = (x - cx) * sx;
    dx2[static_cast<size_t>(x)] = dxs[static_cast<size_t>(x)] * dxs[static_cast<size_t>(x)];
  }
  auto sample = [&](int32_t i, int32_t j, int c) -> uint8_t {
    if (i < 0 || i >= W || j < 0 || j >= H) return 0;
    return S.At(i, j)[c];
  };
  // Truncation toward zero, as a whole number and as its integer (positions far
  // outside the image take the slow path); the conversion is exact where it serves,
  // and cheaper than a call of trunc.
  auto whole = [](double v, int32_t& t) -> double {
    if (v > -2147483648.0 && v < 2147483647.0) {
      t = static_cast<int32_t>(v);
      return t;
    }
    t = Trunc(v);
    return std::trunc(v);
  };
  const bool unitX = sx == 1.0, unitY = sy == 1.0;  // one of them always is
  const ptrdiff_t step = S.Step;
  auto doRow = [&](int32_t y, const std::vector<double>& srow) {
    const double dy = (y - cy) * sy;
    uint8_t* out = Out[H - 1 - y];
    for (int32_t x = 0; x < W; ++x) {
      const double dx = dxs[static_cast<size_t>(x)];
      const double s = srow[static_cast<size_t>(x)];
      double u, v;
      if (!Reflective) {
        const double r = s * A;
        // x / 1 is x exactly, so the unit scale skips its division.
        u = (unitX ? r + dx : (r + dx) / sx) + cx;
        v = (unitY ? r + dy : (r + dy) / sy) + cy;
      } else {
        const double r = std::fabs(s) * A;
        u = cx + (unitX ? r * dx : r * dx / sx);
        v = cy + (unitY ? r * dy : r * dy / sy);
      }
      int32_t tu, tv;
      const double wu = whole(u, tu), wv = whole(v, tv);
      int32_t i = tu;
      if (i > W - 2) i = W - 2;
      else if (i < 0) i = 0;
      int32_t j = tv;
      if (j > H - 2) j = H - 2;
      else if (j < 0) j = 0;
      double fu = u - wu;
      if (fu < 0) fu += 1;
      double fv = v - wv;
      if (fv < 0) fv += 1;
      uint8_t* o = out + static_cast<size_t>(x) * 3;
      if (i >= 0 && j >= 0 && i + 1 < W && j + 1 < H) {
        const uint8_t* p0 = S.At(i, j);
        const uint8_t* p1 = S.At(i, j + 1);
        for (int c = 0; c < 3; ++c) {
          const double top = (1 - fu) * p0[c] + fu * p0[c + step];
          const double bottom = (1 - fu) * p1[c] + fu * p1[c + step];
          o[c] = static_cast<uint8_t>(static_cast<int32_t>((1 - fv) * top + fv * bottom));
        }
      } else {
        for (int c = 0; c < 3; ++c) {
          const double top = (1 - fu) * sample(i, j, c) + fu * sample(i + 1, j, c);
          const double bottom = (1 - fu) * sample(i, j + 1, c) + fu * sample(i + 1, j + 1, c);
          o[c] = static_cast<uint8_t>(Trunc((1 - fv) * top + fv * bottom));
        }
      }
    }
  };
  // The distance to the centre is symmetric about both axes, so each sine serves a
  // column and its mirror, in a row and its mirror.
  auto pairs = [&](int32_t y0, int32_t y1) {
    std::vector<double> srow(static_cast<size_t>(W));
    for (int32_t y = y0; y < y1; ++y) {
      const double dy = (y - cy) * sy;
      const double dy2 = dy * dy;
      for (int32_t x = 0; x < (W + 1) / 2; ++x) {
        const double d = std::sqrt(dx2[static_cast<size_t>(x)] + dy2);
        const double s = std::sin(d / L2 * 2 * std::numbers::pi + phase);
        srow[static_cast<size_t>(x)] = s;
        srow[static_cast<size_t>(W - 1 - x)] = s;
      }
      doRow(y, srow);
      if (H - 1 - y != y) doRow(H - 1 - y, srow);
    }
  };
  // Pair y holds rows y and H - 1 - y: after Done pairs, 2 x Done rows are made
  // (one fewer when the middle row of an odd height is among them); each row
  // counts once in the progress.
  const int64_t stride = int64_t{W} * 3;
  VXParallelRows((H + 1) / 2, stride * H * 32, pairs,
                 VXEachUnitDone([&](int32_t pairsDone) { return std::min<int64_t>(2 * int64_t{pairsDone}, H); },
                                OnProgress ? std::function<void(int64_t)>([&](int64_t row) {
                                  OnProgress(Sender, Trunc(static_cast<double>(row) * 100.0 / H));
                                })
                                           : nullptr));
}

}  // namespace

bool VXWave(TVXBitmap* B, int32_t A, int32_t L, int32_t P, bool Reflective, TObject* Sender,
            const TVXProgressEvent& OnProgress) {
  if (!B || B->IsEmpty() || B->GetPixelFormat() != vx24RGB) return true;
  if (A == 0 || L == 0) return true;
  return VXRefuseOnExhaustion([&] {
    TVXRowTable rows(B);
    const int32_t W = rows.Width(), H = rows.Height();
    const size_t stride = static_cast<size_t>(W) * 3;
    // The source copy, indexed by y counted from the bottom row.
    std::unique_ptr<uint8_t[]> src(new uint8_t[stride * static_cast<size_t>(H)]);
    VXParallelRows(H, static_cast<int64_t>(stride) * H * 2, [&](int32_t y0, int32_t y1) {
      for (int32_t y = y0; y < y1; ++y) std::memcpy(src.get() + stride * static_cast<size_t>(y), rows[H - 1 - y], stride);
    });
    TWaveSource source;
    source.Rows.resize(static_cast<size_t>(H));
    for (int32_t j = 0; j < H; ++j) source.Rows[static_cast<size_t>(j)] = src.get() + stride * static_cast<size_t>(j);
    try {
      WaveRows(source, rows.Rows(), W, H, A, L, P, Reflective, Sender, OnProgress);
    } catch (...) {
      // A band that could not get its row of sines stops the pass: the rows other
      // bands wrote get their pixels back from the source copy.
      for (int32_t y = 0; y < H; ++y) std::memcpy(rows[H - 1 - y], src.get() + stride * static_cast<size_t>(y), stride);
      throw;
    }
    rows.Commit();
    return true;
  });
}

bool VXWaveMirrored(TVXBitmap* Dest, TVXBitmap* Src, int32_t Direction, int32_t A, int32_t L, int32_t P,
                    bool Reflective) {
  if (!Dest || !Src || Dest == Src || Src->IsEmpty() || Src->GetPixelFormat() != vx24RGB ||
      Dest->GetPixelFormat() != vx24RGB || Dest->GetWidth() != Src->GetWidth() ||
      Dest->GetHeight() != Src->GetHeight() || A == 0 || L == 0)
    return false;
  TVXRowTable in(Src);
  TVXRowTable out(Dest, false);
  const int32_t W = in.Width(), H = in.Height();
  // Row j from the bottom of the mirrored picture: a vertical mirror puts the
  // source's row j there (counted from the top); otherwise it is the source's row
  // H - 1 - j, its columns reversed by a horizontal mirror.
  TWaveSource source;
  source.Rows.resize(static_cast<size_t>(H));
  for (int32_t j = 0; j < H; ++j) source.Rows[static_cast<size_t>(j)] = in[Direction == 1 ? j : H - 1 - j];
  if (Direction == 0) {
    source.Base = static_cast<ptrdiff_t>(W - 1) * 3;
    source.Step = -3;
  }
  WaveRows(source, out.Rows(), W, H, A, L, P, Reflective, nullptr, nullptr);
  out.Commit();
  return true;
}
