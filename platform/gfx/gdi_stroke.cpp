// Wide pens through Cairo: a line, polyline, polygon, flattened curve or path figure
// drawn with a pen wider than one pixel is stroked as one outline, its joins and caps
// included, by Cairo's stroker into one coverage mask without antialiasing, and the
// mask's runs are handed on (written with the pen's colour and mix mode, or taken as
// the area of a widened path). Every pixel of the stroke is written once, so XOR
// stays right where the stroke overlaps itself, and the cost follows the outline and
// the area it spans, not the segments times the canvas.
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>
#include <vector>

#include "gdi_internal.h"

namespace {

// The mask is drawn in tiles of at most this width and this many bytes, reused from
// call to call, so that neither a large canvas nor many strokes cost fresh memory.
constexpr int kTileWidth = 4096;
constexpr int64_t kTileBytes = int64_t{1} << 22;
// Cairo's rasteriser slows down more than in proportion with the edges a row
// crosses: figures are stroked this many segments at a time.
constexpr size_t kChunk = 256;
// Cairo holds coordinates in 24.8 fixed point; parts of a figure further than this
// from the tile are cut off (their caps and joins cannot reach it).
constexpr double kFar = double(1 << 21);

struct TPointD {
  double X, Y;
};

std::vector<uint8_t>& MaskBuffer() {
  thread_local std::vector<uint8_t> buffer;
  return buffer;
}

// The part [T0, T1] of the segment A-B inside the box [L, R] x [T, B]; false when none.
bool ClipSegment(TPointD A, TPointD B, double L, double T, double R, double Bottom, double& T0, double& T1) {
  T0 = 0, T1 = 1;
  const double d[2] = {B.X - A.X, B.Y - A.Y}, lo[2] = {L - A.X, T - A.Y}, hi[2] = {R - A.X, Bottom - A.Y};
  for (int k = 0; k < 2; ++k) {
    if (d[k] == 0) {
      if (lo[k] > 0 || hi[k] < 0) return false;
      continue;
    }
    double a = lo[k] / d[k], b = hi[k] / d[k];
    if (a > b) std::swap(a, b);
    T0 = std::max(T0, a);
    T1 = std::min(T1, b);
  }
  return T0 <= T1;
}

// Adds the figure, in tile coordinates, to Cairo's path. Pieces outside the box of
// kFar around the tile are left out, the figure broken there.
void AddFigure(cairo_t* Cr, std::span<const TPointD> P, bool Closed, double W, double H) {
  const double l = -kFar, t = -kFar, r = W + kFar, b = H + kFar;
  auto inside = [&](TPointD q) { return q.X >= l && q.X <= r && q.Y >= t && q.Y <= b; };
  const size_t n = P.size();
  if (std::all_of(P.begin(), P.end(), inside)) {
    cairo_move_to(Cr, P[0].X, P[0].Y);
    for (size_t i = 1; i < n; ++i) cairo_line_to(Cr, P[i].X, P[i].Y);
    if (n == 1) cairo_line_to(Cr, P[0].X, P[0].Y);
    if (Closed) cairo_close_path(Cr);
    return;
  }
  if (n == 1) return;
  // A closed figure is walked from a point outside, so that no visible join is lost
  // where the walk starts.
  size_t first = 0;
  if (Closed)
    while (first < n && inside(P[first])) ++first;
  const size_t segments = Closed ? n : n - 1;
  bool open = false;
  for (size_t k = 0; k < segments; ++k) {
    const TPointD a = P[(first + k) % n], c = P[(first + k + 1) % n];
    double t0, t1;
    if (!ClipSegment(a, c, l, t, r, b, t0, t1)) {
      open = false;
      continue;
    }
    const TPointD from{a.X + (c.X - a.X) * t0, a.Y + (c.Y - a.Y) * t0}, to{a.X + (c.X - a.X) * t1, a.Y + (c.Y - a.Y) * t1};
    if (!open || t0 > 0) cairo_move_to(Cr, from.X, from.Y);
    cairo_line_to(Cr, to.X, to.Y);
    open = t1 >= 1;
  }
}

// Strokes a long figure in overlapping pieces of kChunk segments: each piece repeats
// the segment before it, so that it draws the join where it starts, and ends flat;
// the figure's own ends get their caps apart (a square cap as a short stroke along
// the end segment, a round one as a dot). A closed figure runs on over its start.
void StrokeLong(cairo_t* Cr, std::vector<TPointD>& P, bool Closed, int Cap, double W, double H) {
  const size_t n = P.size();
  if (Closed) {
    P.push_back(P[0]);
    P.push_back(P[1]);
  }
  cairo_set_line_cap(Cr, CAIRO_LINE_CAP_BUTT);
  for (size_t s = 0; s + 1 < P.size(); s += kChunk) {
    const size_t from = s > 0 ? s - 1 : 0, to = std::min(P.size() - 1, s + kChunk);
    AddFigure(Cr, std::span<const TPointD>(P).subspan(from, to - from + 1), false, W, H);
    cairo_stroke(Cr);
  }
  if (Closed || Cap == PS_ENDCAP_FLAT) return;
  auto near = [&](TPointD q) { return std::abs(q.X) < kFar && std::abs(q.Y) < kFar; };
  // The end at P[at], its segment running on through P[at + step]...
  auto end = [&](size_t at, int step) {
    const TPointD e = P[at];
    if (!near(e)) return;
    if (Cap == PS_ENDCAP_ROUND) {
      cairo_move_to(Cr, e.X, e.Y);
      cairo_line_to(Cr, e.X, e.Y);
      return;
    }
    for (size_t k = at + step; k < n; k += step) {
      const double dx = P[k].X - e.X, dy = P[k].Y - e.Y, l = std::hypot(dx, dy);
      if (l == 0) continue;
      const double t = std::min(l, 0.125) / l;
      cairo_move_to(Cr, e.X, e.Y);
      cairo_line_to(Cr, e.X + dx * t, e.Y + dy * t);
      return;
    }
  };
  end(0, 1);
  end(n - 1, -1);
  cairo_set_line_cap(Cr, Cap == PS_ENDCAP_SQUARE ? CAIRO_LINE_CAP_SQUARE : CAIRO_LINE_CAP_ROUND);
  cairo_stroke(Cr);
}

// Hands on the runs of covered pixels of the mask, whose top left is device (X0, Y0).
void EmitRuns(const uint8_t* Mask, int Stride, int X0, int Y0, int W, int H, const TGdiSpanSink& Out) {
  for (int y = 0; y < H; ++y) {
    const uint8_t* row = Mask + size_t(y) * size_t(Stride);
    int x = 0;
    while (x < W) {
      // Skip empty stretches eight bytes at a time.
      while (x + 8 <= W) {
        uint64_t v;
        std::memcpy(&v, row + x, 8);
        if (v != 0) break;
        x += 8;
      }
      while (x < W && row[x] == 0) ++x;
      if (x >= W) break;
      const int a = x;
      while (x < W && row[x] != 0) ++x;
      Out(Y0 + y, X0 + a, X0 + x);
    }
  }
}

}  // namespace

void GdiStrokeSpans(const TRect& Box, const std::vector<TGdiPath::TFigure>& Figures, int Width, int Shape,
                    double MiterLimit, const TGdiSpanSink& Out) {
  const double one = 1 << kGdiSubpixelShift;
  const double h = std::clamp(Width, 1, int(kFar / 2)) / 2.0;
  const int cap = Shape & 0xF00, join = Shape & 0xF000;
  // How far the stroke reaches beyond its points: a mitre's point, a square end's corner.
  const double miter = std::clamp(MiterLimit, 1.0, kFar / h);
  const double reach = h * std::max(join == PS_JOIN_MITER ? miter : 1.0, cap == PS_ENDCAP_SQUARE ? M_SQRT2 : 1.0) + 2;
  double minX = HUGE_VAL, minY = HUGE_VAL, maxX = -HUGE_VAL, maxY = -HUGE_VAL;
  for (const TGdiPath::TFigure& f : Figures)
    for (const TFixPoint& p : f.Points) {
      minX = std::min(minX, p.X / one), maxX = std::max(maxX, p.X / one);
      minY = std::min(minY, p.Y / one), maxY = std::max(maxY, p.Y / one);
    }
  if (minX > maxX) return;
  const int left = int(std::clamp(std::floor(minX - reach), double(Box.Left), double(Box.Right)));
  const int right = int(std::clamp(std::ceil(maxX + reach) + 1, double(Box.Left), double(Box.Right)));
  const int top = int(std::clamp(std::floor(minY - reach), double(Box.Top), double(Box.Bottom)));
  const int bottom = int(std::clamp(std::ceil(maxY + reach) + 1, double(Box.Top), double(Box.Bottom)));
  if (left >= right || top >= bottom) return;
  const int tileW = std::min(right - left, kTileWidth);
  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_A8, tileW);
  const int tileH = int(std::clamp<int64_t>(kTileBytes / stride, 1, bottom - top));
  std::vector<uint8_t>& mask = MaskBuffer();
  if (mask.size() < size_t(stride) * size_t(tileH)) mask.assign(size_t(stride) * size_t(tileH), 0);
  std::vector<TPointD> pts;
  for (int ty = top; ty < bottom; ty += tileH)
    for (int tx = left; tx < right; tx += tileW) {
      const int tw = std::min(tileW, right - tx), th = std::min(tileH, bottom - ty);
      std::memset(mask.data(), 0, size_t(stride) * size_t(th));
      cairo_surface_t* surface = cairo_image_surface_create_for_data(mask.data(), CAIRO_FORMAT_A8, tw, th, stride);
      cairo_t* cr = cairo_create(surface);
      cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
      cairo_set_line_width(cr, 2 * h);
      const cairo_line_cap_t penCap = cap == PS_ENDCAP_FLAT     ? CAIRO_LINE_CAP_BUTT
                                      : cap == PS_ENDCAP_SQUARE ? CAIRO_LINE_CAP_SQUARE
                                                                : CAIRO_LINE_CAP_ROUND;
      cairo_set_line_join(cr, join == PS_JOIN_MITER   ? CAIRO_LINE_JOIN_MITER
                              : join == PS_JOIN_BEVEL ? CAIRO_LINE_JOIN_BEVEL
                                                      : CAIRO_LINE_JOIN_ROUND);
      cairo_set_miter_limit(cr, miter);
      auto stroke = [&](cairo_line_cap_t Cap) {
        cairo_set_line_cap(cr, Cap);
        cairo_stroke(cr);
      };
      size_t pending = 0;  // segments in Cairo's path, not yet stroked
      for (const TGdiPath::TFigure& f : Figures) {
        if (f.Points.empty()) continue;
        // A pixel is covered when its own position lies in the stroke; Cairo samples
        // pixel centres, half a pixel on.
        pts.clear();
        for (const TFixPoint& p : f.Points) pts.push_back(TPointD{p.X / one - tx + 0.5, p.Y / one - ty + 0.5});
        if (pts.size() <= kChunk) {
          AddFigure(cr, pts, f.Closed, tw, th);
          if ((pending += pts.size()) >= kChunk) {
            stroke(penCap);
            pending = 0;
          }
          continue;
        }
        if (pending) stroke(penCap);
        pending = 0;
        StrokeLong(cr, pts, f.Closed, cap, tw, th);
      }
      if (pending) stroke(penCap);
      cairo_destroy(cr);
      cairo_surface_flush(surface);
      cairo_surface_destroy(surface);
      EmitRuns(mask.data(), stride, tx, ty, tw, th, Out);
    }
}
