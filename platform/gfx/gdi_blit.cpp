// Block transfers: PatBlt, BitBlt, StretchBlt (mirroring, stretch modes, halftone),
// MaskBlt, TransparentBlt, AlphaBlend, DIB transfers and colour tables, GradientFill,
// and the system colour table.
#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <type_traits>

#include "gdi_internal.h"

// ---------------------------------------------------------------------------
// System colours

namespace {
// The table is indexed directly by the Windows COLOR_* numbers, so its order is part of the
// contract: entry 5 (COLOR_WINDOW) is white and entry 13 (COLOR_HIGHLIGHT) is RGB(10, 36, 106).
// GetSysColor and GetSysColorBrush both size their range checks from it.
constexpr COLORREF kSysColors[31] = {
    RGB(212, 208, 200), RGB(58, 110, 165),  RGB(10, 36, 106),   RGB(128, 128, 128), RGB(212, 208, 200),
    RGB(255, 255, 255), RGB(0, 0, 0),       RGB(0, 0, 0),       RGB(0, 0, 0),       RGB(255, 255, 255),
    RGB(212, 208, 200), RGB(212, 208, 200), RGB(128, 128, 128), RGB(10, 36, 106),   RGB(255, 255, 255),
    RGB(212, 208, 200), RGB(128, 128, 128), RGB(128, 128, 128), RGB(0, 0, 0),       RGB(212, 208, 200),
    RGB(255, 255, 255), RGB(64, 64, 64),    RGB(212, 208, 200), RGB(0, 0, 0),       RGB(255, 255, 225),
    RGB(181, 181, 181), RGB(0, 0, 128),     RGB(166, 202, 240), RGB(192, 192, 192), RGB(10, 36, 106),
    RGB(212, 208, 200)};
}  // namespace

COLORREF GetSysColor(int Index) {
  // An index outside 0 to 30 gives 0, which is also the value of black, so a caller cannot tell a
  // bad index from a black entry by the result alone.
  if (Index < 0 || Index >= int(std::size(kSysColors))) return 0;
  return kSysColors[Index];
}

// Returns a shared brush for a system colour, or nullptr for an index outside the table. The
// brushes are built together on the first call, and later calls hand out the same pointers, so
// callers share them and must not treat one as their own.
TGdiBrush* GetSysColorBrush(int Index) {
  static std::array<TGdiBrush*, std::size(kSysColors)> brushes = [] {
    std::array<TGdiBrush*, std::size(kSysColors)> a{};
    for (size_t i = 0; i < a.size(); ++i) {
      auto* b = new TGdiBrush;
      b->Color = kSysColors[i];
      b->Stock = true;
      GdiRegister(b);
      a[i] = b;
    }
    return a;
  }();
  if (Index < 0 || Index >= int(brushes.size())) return nullptr;
  return brushes[size_t(Index)];
}

// ---------------------------------------------------------------------------
// The general transfer

namespace {

// A ternary raster operation is an eight-entry truth table whose bit number is 4*P + 2*S + D.
// Shifting by 2 lines up the entries that differ only in S, and any difference means the source
// matters. For 0xCC, 0x33 ^ 0xCC is 0xFF, and masking with 0x33 leaves a nonzero value, so the
// source is needed.
bool UsesSource(uint8_t t) { return (((t >> 2) ^ t) & 0x33) != 0; }
// Same test for the pattern, whose entries lie 4 bits apart. For 0xCC, 0x0C ^ 0xCC is 0xC0, and
// masking with 0x0F gives 0: a plain copy needs no brush. For 0xF0 the result is 0x0F, so the
// brush is read.
bool UsesPattern(uint8_t t) { return (((t >> 4) ^ t) & 0x0F) != 0; }

// Describes where pixels come from without owning them: the surface S points to must outlive the
// job. S stays null for jobs that use no source.
struct TBltSource {
  const TSurface* S = nullptr;
  bool DIB = true;           // mono DIBs expand through their colour table
  COLORREF BkColor = 0xFFFFFF;  // the source DC's background colour (colour to mono)
};

// One transfer request, filled in by the public functions and consumed by FastCopy and RunBlt. The
// signs of W, H, SW and SH carry the mirroring, while X, Y, SX and SY name the pixel where the
// walk starts.
struct TBltJob {
  TDeviceContext* Dest = nullptr;
  int X = 0, Y = 0, W = 0, H = 0;  // device coordinates; negative extents run backwards
  TBltSource Src;
  int SX = 0, SY = 0, SW = 0, SH = 0;
  uint8_t Rop = 0xCC;
  uint8_t BackRop = 0xCC;             // MaskBlt: where the mask bit is 0
  const TSurface* Mask = nullptr;     // MaskBlt mask, addressed like the source
  int MX = 0, MY = 0;
  bool HasKey = false;                // TransparentBlt colour key
  COLORREF Key = 0;
};

// Converts a source pixel to the destination's raw format.
struct TConverter {
  const TSurface* S;
  const TSurface* D;
  // True when raw values can be copied without going through a colour. Formats of 8 bits or less
  // also need equal colour tables, and 16-bit ones the same 565 or 555 layout; two monochrome
  // surfaces always qualify.
  bool Same;
  bool SrcMonoDDB;
  // Destination raw values that stand for 0 bits (text colour) and 1 bits (background colour) of a
  // monochrome device bitmap. They come from the destination DC, not the source DC.
  uint32_t TextRaw, BkRaw;
  COLORREF SrcBk;
  TConverter(const TBltSource& src, TDeviceContext* dc, const TSurface* d) : S(src.S), D(d) {
    Same = S->BitCount() == D->BitCount() &&
           (S->BitCount() > 8 ? (S->BitCount() != 16 || S->Is565 == D->Is565) : S->ColorTable == D->ColorTable);
    if (S->BitCount() == 1 && D->BitCount() == 1) Same = true;
    // 24- and 32-bit raw values are the same 0x00RRGGBB number (a 24-bit target keeps
    // the low three bytes).
    if ((S->BitCount() == 24 || S->BitCount() == 32) && (D->BitCount() == 24 || D->BitCount() == 32)) Same = true;
    SrcMonoDDB = S->BitCount() == 1 && !src.DIB;
    TextRaw = D->RawFromColor(dc->S.TextColor);
    BkRaw = D->RawFromColor(dc->S.BkColor);
    SrcBk = src.BkColor & 0xFFFFFF;
  }
  uint32_t RawFromColor(COLORREF c) const {
    // Colour to monochrome: only pixels that exactly equal the source DC's background colour
    // become 1, the rest become 0. With a white background, RGB(255, 255, 254) therefore turns
    // into 0.
    if (D->BitCount() == 1) return c == SrcBk ? 1u : 0u;
    return D->RawFromColor(c);
  }
  // The order of tests matters: identical formats pass through first, then monochrome bitmaps take
  // the destination DC's two colours, and what remains is converted by way of a COLORREF.
  uint32_t operator()(uint32_t raw) const {
    if (Same) return raw;
    if (S->BitCount() == 1 && (SrcMonoDDB || D->BitCount() == 1)) return (raw & 1) ? BkRaw : TextRaw;
    return RawFromColor(S->ColorFromRaw(raw));
  }
};

// Source index for destination index i of n, over m source pixels.
inline int NearestIndex(int64_t i, int64_t n, int64_t m) { return int(((2 * i + 1) * m) / (2 * n)); }

// Row loops for true-colour surfaces (24 and 32 bits, either side) without masks,
// colour keys or patterned brushes: the hot paths of painting views and controls.
inline uint32_t LoadPx(const uint8_t* row, int x, int bpp) {
  if (bpp == 32) {
    uint32_t v;
    // memcpy reads the pixel without alignment or aliasing demands on the row pointer. The full 32
    // bits come back, whereas the 24-bit branch leaves the top byte 0.
    std::memcpy(&v, row + size_t(x) * 4, 4);
    return v;
  }
  const uint8_t* p = row + size_t(x) * 3;
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16);
}
inline void StorePx(uint8_t* row, int x, int bpp, uint32_t v) {
  if (bpp == 32) {
    std::memcpy(row + size_t(x) * 4, &v, 4);
    return;
  }
  uint8_t* p = row + size_t(x) * 3;
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
}

// Returns false before touching a pixel when the job does not qualify, so RunBlt can go on to its
// general loop; true means the job is finished. The src argument is used instead of j.Src because
// RunBlt may have replaced the surface with a snapshot. Entries of x0 and x1 are counted from
// vis.Left.
bool RunFastRows(const TBltJob& j, TSpanWriter& w, const TBltSource& src, const TRect& vis, const std::vector<int>& x0,
                 const std::vector<int>& x1, bool halftone, bool combine, bool useS, bool useP) {
  TSurface* D = w.S;
  const TSurface* S = src.S;
  const int db = D->BitCount();
  if ((db != 24 && db != 32) || j.Mask || j.HasKey || combine) return false;
  if (useS && (!S || (S->BitCount() != 24 && S->BitCount() != 32))) return false;
  TGdiBrush* brush = j.Dest->S.Brush;
  uint32_t p = 0;
  if (useP) {
    // A missing or null brush counts as pattern value 0, matching the general loop. Only a solid
    // brush reduces to a single raw value; other styles vary by position and are sent back to that
    // loop.
    if (!brush || brush->Style == BS_NULL) p = 0;
    else if (brush->Style == BS_SOLID) p = D->RawFromColor(GdiBrushColor(j.Dest, brush));
    else return false;
  }
  const int sb = useS ? S->BitCount() : 32;
  const int ah = std::abs(j.H), ash = std::abs(j.SH);
  const int sgw = j.W < 0 ? -1 : 1, sgh = j.H < 0 ? -1 : 1, sgsw = j.SW < 0 ? -1 : 1, sgsh = j.SH < 0 ? -1 : 1;
  const uint8_t rop = j.Rop;
  // Keeps the fourth byte of 32-bit results and cuts 24-bit ones to their three bytes.
  const uint32_t dmask = db == 32 ? 0xFFFFFFFFu : 0xFFFFFFu;
  // Source column of each destination index (-1 outside the source).
  const int vw = vis.Width();
  // The source column is worked out once per job rather than once per row. Columns that fall
  // outside the source stay at -1, and the row loops leave their destination pixels untouched.
  std::vector<int> sxOf(static_cast<size_t>(vw), -1);
  if (useS && !halftone)
    for (int c = 0; c < vw; ++c) {
      int sx = j.SX + x0[size_t(c)] * sgsw;
      sxOf[size_t(c)] = (sx >= 0 && sx < S->Width()) ? sx : -1;
    }
  std::vector<uint32_t> sums;
  for (int y = vis.Top; y < vis.Bottom; ++y) {
    // Rows are counted from the job's origin, so the index runs from 0 to ah - 1 even when H is
    // negative and the rows climb the screen.
    const int iy = (y - j.Y) * sgh;
    uint8_t* drow = D->ScanLine(y);
    if (!useS) {
      w.ForSpan(y, vis.Left, vis.Right, [&](int a, int b) {
        // Without a source the operation still reads the destination, since codes such as 0x55
        // (invert) depend on it.
        for (int x = a; x < b; ++x) StorePx(drow, x, db, ApplyRop3(rop, p, 0, LoadPx(drow, x, db)) & dmask);
      });
      continue;
    }
    if (!halftone) {
      // Same centre sampling as NearestIndex, with the direction sign applied after the division
      // so that it works on a non-negative index.
      const int sy = j.SY + int(((2 * int64_t(iy) + 1) * ash) / (2 * int64_t(ah))) * sgsh;
      if (sy < 0 || sy >= S->Height()) continue;
      const uint8_t* srow = S->ScanLine(sy);
      w.ForSpan(y, vis.Left, vis.Right, [&](int a, int b) {
        // A straight copy between 32-bit surfaces moves whole values, fourth byte included, and
        // needs neither the operation nor the mask.
        if (rop == 0xCC && sgw > 0 && db == 32 && sb == 32) {
          auto* d32 = reinterpret_cast<uint32_t*>(drow);
          for (int x = a; x < b; ++x) {
            int sx = sxOf[size_t(x - vis.Left)];
            if (sx >= 0) d32[x] = LoadPx(srow, sx, 32);
          }
          return;
        }
        // The operation is chosen once per span, not per pixel.
        auto run = [&](auto op) {
          for (int x = a; x < b; ++x) {
            int sx = sxOf[size_t(x - vis.Left)];
            if (sx < 0) continue;
            uint32_t s = LoadPx(srow, sx, sb);
            if (sb == 24 && db == 32) s &= 0xFFFFFF;
            StorePx(drow, x, db, op(s, drow, x) & dmask);
          }
        };
        switch (rop) {
          case 0xCC: run([](uint32_t s, const uint8_t*, int) { return s; }); break;
          case 0x88: run([&](uint32_t s, const uint8_t* d, int x) { return s & LoadPx(d, x, db); }); break;
          case 0xEE: run([&](uint32_t s, const uint8_t* d, int x) { return s | LoadPx(d, x, db); }); break;
          case 0x66: run([&](uint32_t s, const uint8_t* d, int x) { return s ^ LoadPx(d, x, db); }); break;
          default: run([&](uint32_t s, const uint8_t* d, int x) { return ApplyRop3(rop, p, s, LoadPx(d, x, db)); }); break;
        }
      });
      continue;
    }
    // Halftone: the average of the source box under each destination pixel.
    const int by0 = int(int64_t(iy) * ash / ah);
    const int by1 = std::max(by0 + 1, int((int64_t(iy + 1) * ash + ah - 1) / ah));
    // Five running totals per visible column: the three colour bytes in memory order, the fourth
    // byte, and the number of source pixels added. They must be cleared for each destination row.
    sums.assign(size_t(vw) * 5, 0);
    // The pixel size arrives as a type, so it is a compile-time constant inside: the stride is
    // fixed and the fourth-byte sum vanishes from the 24-bit version.
    auto accumulate = [&](auto bytesPerPixel) {
      constexpr int B = decltype(bytesPerPixel)::value;
      for (int oy = by0; oy < by1; ++oy) {
        int sy = j.SY + oy * sgsh;
        if (sy < 0 || sy >= S->Height()) continue;
        const uint8_t* srow = S->ScanLine(sy);
        const int sw = S->Width();
        uint32_t* acc = sums.data();
        for (int i = 0; i < vw; ++i, acc += 5) {
          const int o0 = x0[size_t(i)], o1 = x1[size_t(i)];
          for (int ox = o0; ox < o1; ++ox) {
            int sx = j.SX + ox * sgsw;
            // The unsigned comparison rejects negative columns and columns past the right edge in
            // one test. Skipped pixels do not raise the count, so boxes at the border average only
            // what lies inside the source.
            if (unsigned(sx) >= unsigned(sw)) continue;
            const uint8_t* px = srow + size_t(sx) * B;
            acc[0] += px[0];
            acc[1] += px[1];
            acc[2] += px[2];
            if constexpr (B == 4) acc[3] += px[3];
            acc[4] += 1;
          }
        }
      }
    };
    if (sb == 32) accumulate(std::integral_constant<int, 4>{});
    else accumulate(std::integral_constant<int, 3>{});
    uint32_t lastN = 0;
    uint64_t recip = 0;
    w.ForSpan(y, vis.Left, vis.Right, [&](int a, int b) {
      for (int x = a; x < b; ++x) {
        const uint32_t* acc = &sums[size_t(x - vis.Left) * 5];
        uint32_t n = acc[4];
        // A box wholly outside the source leaves the destination as it was, and the division below
        // is never reached with 0.
        if (n == 0) continue;
        // Rounded division by the box size through a cached reciprocal (exact for
        // sums below 2^24, far above 255 times any box here).
        if (n != lastN) {
          lastN = n;
          // Rounding 2^32 / n upwards makes the multiply and shift give the true quotient. For a
          // box of 4 with sum 101, recip is 2^30 and (101 + 2) * 2^30 >> 32 is 25. With n equal to
          // 1 the value is 2^32, which is why it needs 64 bits.
          recip = ((uint64_t(1) << 32) + n - 1) / n;
        }
        auto avg = [&](uint32_t v) {
          // Larger boxes use a real division, because the rounding error in the reciprocal grows
          // with the sum. At 4096 pixels the largest rounded sum is 255 * 4096 + 2048 = 1046528,
          // just under the 2^20 limit.
          return n > 4096 ? (v + n / 2) / n : uint32_t(((uint64_t(v) + n / 2) * recip) >> 32);
        };
        uint32_t s = avg(acc[0]) | (avg(acc[1]) << 8) | (avg(acc[2]) << 16);
        if (sb == 32 && db == 32) s |= avg(acc[3]) << 24;
        uint32_t r = rop == 0xCC ? s : ApplyRop3(rop, p, s, LoadPx(drow, x, db));
        StorePx(drow, x, db, r & dmask);
      }
    });
  }
  return true;
}

// Extents limited like coordinates, so that no sum of them overflows.
TBltJob Bounded(TBltJob j) {
  j.X = GdiClampCoord(j.X);
  j.Y = GdiClampCoord(j.Y);
  j.W = GdiClampCoord(j.W);
  j.H = GdiClampCoord(j.H);
  j.SX = GdiClampCoord(j.SX);
  j.SY = GdiClampCoord(j.SY);
  j.SW = GdiClampCoord(j.SW);
  j.SH = GdiClampCoord(j.SH);
  return j;
}

// The general engine: handles mirroring, stretching, masks, colour keys and format changes. It
// prepares the clipped rectangle, the source and the column tables, offers the job to RunFastRows,
// and works pixel by pixel if that declines. The stretch mode, brush and colours are read from the
// destination DC at the time of the call.
void RunBlt(const TBltJob& unbounded) {
  const TBltJob j = Bounded(unbounded);
  TDeviceContext* dc = j.Dest;
  TSpanWriter w(dc);
  if (w.Empty() || j.W == 0 || j.H == 0) return;
  TSurface* D = w.S;
  // With a mask either operation may run at a given pixel, so the source or brush is prepared if
  // at least one of the two needs it.
  const bool useS = UsesSource(j.Rop) || (j.Mask && UsesSource(j.BackRop));
  const bool useP = UsesPattern(j.Rop) || (j.Mask && UsesPattern(j.BackRop));
  if (useS && (!j.Src.S || j.SW == 0 || j.SH == 0)) return;
  const int aw = std::abs(j.W), ah = std::abs(j.H);
  const int sgw = j.W < 0 ? -1 : 1, sgh = j.H < 0 ? -1 : 1;
  // Destination bounding box in device pixels.
  int dl = sgw > 0 ? j.X : j.X + j.W + 1, dt = sgh > 0 ? j.Y : j.Y + j.H + 1;
  // With a negative extent the origin pixel is the last one covered: X = 10 and W = -4 gives the
  // box from 7 up to but not including 11, walked from 10 down to 7.
  TRect box{dl, dt, dl + aw, dt + ah};
  TRect vis;
  if (!IntersectRect(vis, box, w.ClipBox)) return;

  // A source that is the destination itself is read from a snapshot, so that
  // overlapping copies see the original pixels.
  std::unique_ptr<TSurface> snapshot;
  TBltSource src = j.Src;
  // The whole surface is copied, not just the rectangle, so source coordinates stay valid
  // unchanged. The unique_ptr keeps the copy alive until the transfer ends, because src.S points
  // into it.
  if (useS && src.S == D) {
    snapshot = std::make_unique<TSurface>(D->Width(), D->Height(), D->BitCount(), false);
    snapshot->Is565 = D->Is565;
    snapshot->ColorTable = D->ColorTable;
    for (int y = 0; y < D->Height(); ++y) std::memcpy(snapshot->ScanLine(y), D->ScanLine(y), size_t(D->RowSize()));
    src.S = snapshot.get();
  }

  const int asw = std::abs(j.SW), ash = std::abs(j.SH);
  const int sgsw = j.SW < 0 ? -1 : 1, sgsh = j.SH < 0 ? -1 : 1;
  const int mode = dc->S.StretchMode;
  const bool shrinkX = asw > aw, shrinkY = ash > ah;
  // Halftone averaging applies only when the size really changes; at equal size the cheaper
  // nearest-pixel path gives a one-to-one copy.
  const bool halftone = useS && mode == HALFTONE && (asw != aw || ash != ah);
  // When shrinking in the two remaining modes, the covered source pixels are merged into one: OR
  // for WHITEONBLACK, AND otherwise, so no pixel of the box is simply dropped.
  const bool combine = useS && !halftone && mode != COLORONCOLOR && (shrinkX || shrinkY);

  // Per destination column: the first and last-plus-one source offsets it covers.
  // Per visible destination column (index x - vis.Left): the first and last-plus-one
  // source offsets it covers.
  const int vw = vis.Width();
  std::vector<int> x0(static_cast<size_t>(vw)), x1(static_cast<size_t>(vw));
  for (int c = 0; c < vw; ++c) {
    // Offset from the origin column in walking order, so mirrored jobs get the same non-negative
    // indices in reverse. Offsets stay unsigned by direction here; the sign of SW is applied when
    // pixels are read.
    const int64_t i = int64_t(vis.Left + c - j.X) * sgw;
    if (halftone || combine) {
      // Shrinking 5 columns to 2 gives [0, 3) and [2, 5): the start rounds down, the end rounds
      // up, and column 2 belongs to both boxes.
      x0[size_t(c)] = int(i * asw / aw);
      x1[size_t(c)] = std::max(x0[size_t(c)] + 1, int(((i + 1) * asw + aw - 1) / aw));
    } else {
      x0[size_t(c)] = NearestIndex(i, aw, asw);
      x1[size_t(c)] = x0[size_t(c)] + 1;
    }
  }
  std::optional<TConverter> conv;
  if (useS) conv.emplace(src, dc, D);
  const uint32_t mask = D->RawMask();
  const TSurface* S = src.S;
  auto srcInside = [&](int sx, int sy) { return sx >= 0 && sy >= 0 && sx < S->Width() && sy < S->Height(); };
  // For indexed sources the key colour is turned into an index once and then compared as a number.
  // Deeper formats are compared as colours in isKey, with the top byte of the key ignored.
  const uint32_t keyRaw = (j.HasKey && S) ? (S->BitCount() <= 8 ? S->RawFromColor(j.Key) : 0) : 0;
  auto isKey = [&](uint32_t raw) {
    if (!j.HasKey) return false;
    if (S->BitCount() <= 8) return raw == keyRaw;
    return S->ColorFromRaw(raw) == (j.Key & 0xFFFFFF);
  };

  // Must come after the snapshot and the column tables, which it uses, and before the general
  // loop, which would otherwise apply the operation a second time.
  if (RunFastRows(j, w, src, vis, x0, x1, halftone, combine, useS, useP)) return;

  for (int y = vis.Top; y < vis.Bottom; ++y) {
    int iy = (y - j.Y) * sgh;  // destination row index from the origin
    int sy0 = 0, sy1 = 1;
    if (useS) {
      if (halftone || combine) {
        sy0 = int(int64_t(iy) * ash / ah);
        sy1 = std::max(sy0 + 1, int((int64_t(iy + 1) * ash + ah - 1) / ah));
      } else {
        sy0 = NearestIndex(iy, ah, ash);
        sy1 = sy0 + 1;
      }
    }
    w.ForSpan(y, vis.Left, vis.Right, [&](int a, int b) {
      for (int x = a; x < b; ++x) {
        int ix = (x - j.X) * sgw;
        uint32_t s = 0;
        bool haveS = true;
        if (useS) {
          if (halftone) {
            uint64_t sr = 0, sg = 0, sb = 0, sa = 0, n = 0;
            for (int oy = sy0; oy < sy1; ++oy) {
              int py = j.SY + oy * sgsh;
              for (int ox = x0[size_t(x - vis.Left)]; ox < x1[size_t(x - vis.Left)]; ++ox) {
                int px = j.SX + ox * sgsw;
                if (!srcInside(px, py)) continue;
                uint32_t raw = S->GetRaw(px, py);
                COLORREF c = S->ColorFromRaw(raw);
                // Monochrome device bitmaps take the destination DC's colours before averaging; a
                // box half 0 and half 1 thus becomes a mix of text and background colour.
                if (S->BitCount() == 1 && conv->SrcMonoDDB) c = (raw & 1) ? dc->S.BkColor : dc->S.TextColor;
                sr += GetRValue(c); sg += GetGValue(c); sb += GetBValue(c);
                sa += S->BitCount() == 32 ? (raw >> 24) : 0;
                ++n;
              }
            }
            if (n == 0) { haveS = false; }
            else {
              COLORREF c = RGB(uint8_t((sr + n / 2) / n), uint8_t((sg + n / 2) / n), uint8_t((sb + n / 2) / n));
              s = conv->RawFromColor(c);
              // The averaged fourth byte is carried over only between 32-bit surfaces, where both
              // sides have room for it.
              if (D->BitCount() == 32 && S->BitCount() == 32) s |= uint32_t((sa + n / 2) / n) << 24;
            }
          } else {
            // Pixels outside the source and pixels matching the colour key are passed over. If
            // none is left, first stays true and the destination pixel is not written, which is
            // what makes keyed pixels transparent.
            bool first = true;
            for (int oy = sy0; oy < sy1 && haveS; ++oy) {
              int py = j.SY + oy * sgsh;
              for (int ox = x0[size_t(x - vis.Left)]; ox < x1[size_t(x - vis.Left)]; ++ox) {
                int px = j.SX + ox * sgsw;
                if (!srcInside(px, py)) continue;
                uint32_t raw = S->GetRaw(px, py);
                if (isKey(raw)) continue;
                // Conversion comes before merging, so AND and OR work on the destination's raw
                // values rather than the source's.
                uint32_t v = (*conv)(raw);
                if (first) { s = v; first = false; }
                else s = (mode == WHITEONBLACK) ? (s | v) : (s & v);
              }
            }
            if (first) haveS = false;
          }
          if (!haveS) continue;
        }
        uint32_t p = 0;
        if (useP) {
          if (!dc->S.Brush || dc->S.Brush->Style == BS_NULL) p = 0;
          else if (!w.BrushRaw(dc->S.Brush, x, y, p)) continue;
        }
        uint8_t rop = j.Rop;
        if (j.Mask) {
          int mx = j.MX + ix, my = j.MY + iy;
          // The mask is addressed by the distance from the job's origin and is never stretched.
          // Positions outside the mask count as 0 and therefore take the background operation.
          bool bit = mx >= 0 && my >= 0 && mx < j.Mask->Width() && my < j.Mask->Height() && (j.Mask->GetRaw(mx, my) & 1);
          rop = bit ? j.Rop : j.BackRop;
        }
        uint32_t d = D->GetRaw(x, y);
        uint32_t r = ApplyRop3(rop, p, s, d);
        // 32-bit results keep the full value (GDI writes the fourth byte too); others are masked.
        D->SetRaw(x, y, r & mask);
      }
    });
  }
}

// Fast path: SRCCOPY between surfaces of the same format at the same size.
bool FastCopy(const TBltJob& unbounded) {
  const TBltJob j = Bounded(unbounded);
  if (j.Rop != 0xCC || j.Mask || j.HasKey || !j.Src.S) return false;
  if (j.W <= 0 || j.H <= 0 || j.W != j.SW || j.H != j.SH) return false;
  TSpanWriter w(j.Dest);
  TSurface* D = w.S;
  const TSurface* S = j.Src.S;
  // Overlapping copies within one surface are left to RunBlt and its snapshot, as memcpy does not
  // allow overlap. Formats under 8 bits are refused because their pixels do not begin on byte
  // boundaries.
  if (!D || S == D || S->BitCount() != D->BitCount() || D->BitCount() < 8) return false;
  if (D->BitCount() == 8 && S->ColorTable != D->ColorTable) return false;
  if (D->BitCount() == 16 && S->Is565 != D->Is565) return false;
  const int bpp = D->BitCount() / 8;
  // Clip the destination to the source surface first.
  int dx0 = j.X + std::max(0, -j.SX), dy0 = j.Y + std::max(0, -j.SY);
  // Limits the columns to those backed by source pixels. With X = 10, SX = -3, W = 8 and a source
  // 4 wide, dx0 is 13 and dx1 is 10 + min(8, 7) = 17, so columns 13 to 16 receive source columns 0
  // to 3.
  int dx1 = j.X + std::min(j.W, S->Width() - j.SX), dy1 = j.Y + std::min(j.H, S->Height() - j.SY);
  for (int y = std::max(dy0, w.ClipBox.Top); y < std::min(dy1, w.ClipBox.Bottom); ++y) {
    const uint8_t* sr = S->ScanLine(j.SY + (y - j.Y));
    uint8_t* dr = D->ScanLine(y);
    w.ForSpan(y, dx0, dx1, [&](int a, int b) {
      std::memcpy(dr + size_t(a) * bpp, sr + size_t(j.SX + (a - j.X)) * bpp, size_t(b - a) * bpp);
    });
  }
  return true;
}

void Execute(const TBltJob& j) {
  if (!FastCopy(j)) RunBlt(j);
}

// A null context yields an empty description with S null, which pattern-only jobs rely on.
TBltSource SourceOf(TDeviceContext* s) {
  TBltSource b;
  if (!s) return b;
  b.S = s->Surface();
  b.DIB = s->SourceIsDIB();
  b.BkColor = s->S.BkColor;
  return b;
}

// A job from SW x SH at SX, SY of s (none for a pattern-only job) to W x H at X, Y
// of dc, the positions taken from logical to device coordinates.
TBltJob JobBetween(TDeviceContext* dc, int X, int Y, int W, int H, TDeviceContext* s, int SX, int SY, int SW, int SH) {
  TBltJob j;
  j.Dest = dc;
  j.X = dc->DevX(X);
  j.Y = dc->DevY(Y);
  j.W = W;
  j.H = H;
  j.Src = SourceOf(s);
  j.SX = s ? s->DevX(SX) : GdiClampCoord(SX);
  j.SY = s ? s->DevY(SY) : GdiClampCoord(SY);
  j.SW = SW;
  j.SH = SH;
  return j;
}

}  // namespace

BOOL PatBlt(HDC DC, int X, int Y, int W, int H, DWORD Rop) {
  TDeviceContext* dc = GdiDC(DC);
  if (!dc) return FALSE;
  // The ternary code sits in bits 16 to 23 of the Windows constant: PATCOPY, 0x00F00021, gives
  // 0xF0.
  uint8_t t = uint8_t(Rop >> 16);
  // There is no source DC here, so operations that would read one are rejected.
  if (UsesSource(t)) return FALSE;
  TBltJob j;
  j.Dest = dc;
  // PatBlt normalises negative extents instead of mirroring.
  if (W < 0) { X += W; W = -W; }
  if (H < 0) { Y += H; H = -H; }
  j.X = dc->DevX(X);
  j.Y = dc->DevY(Y);
  j.W = W;
  j.H = H;
  j.Rop = t;
  RunBlt(j);
  return TRUE;
}

BOOL StretchBlt(HDC Dest, int X, int Y, int W, int H, HDC Src, int SX, int SY, int SW, int SH, DWORD Rop) {
  TDeviceContext* dc = GdiDC(Dest);
  if (!dc) return FALSE;
  uint8_t t = uint8_t(Rop >> 16);
  TDeviceContext* s = nullptr;
  // The source handle is looked at only when the operation reads it, so a null one is accepted for
  // codes such as PATCOPY or BLACKNESS.
  if (UsesSource(t)) {
    s = GdiDC(Src);
    if (!s || !s->Surface()) return FALSE;
  }
  TBltJob j = JobBetween(dc, X, Y, W, H, s, SX, SY, SW, SH);
  j.Rop = t;
  Execute(j);
  return TRUE;
}

BOOL BitBlt(HDC Dest, int X, int Y, int W, int H, HDC Src, int SX, int SY, DWORD Rop) {
  // BitBlt takes positive extents; negative ones behave as GDI's do (nothing mirrored).
  if (W < 0 || H < 0) return GdiDC(Dest) ? TRUE : FALSE;
  // Equal extents on both sides mean a one-to-one copy, which the stretch mode does not affect and
  // FastCopy can often take.
  return StretchBlt(Dest, X, Y, W, H, Src, SX, SY, W, H, Rop);
}

BOOL MaskBlt(HDC Dest, int X, int Y, int W, int H, HDC Src, int SX, int SY, HBITMAP Mask, int MX, int MY,
             DWORD Rop) {
  TDeviceContext* dc = GdiDC(Dest);
  if (!dc) return FALSE;
  TGdiBitmap* m = GdiObj(Mask, TGdiObjectKind::Bitmap);
  // Without a mask the foreground operation covers the whole rectangle. The top byte, which holds
  // the background code, is cleared first.
  if (!m) return BitBlt(Dest, X, Y, W, H, Src, SX, SY, Rop & 0x00FFFFFF);
  if (!m->Surface || m->Surface->BitCount() != 1 || W < 0 || H < 0) return FALSE;
  TDeviceContext* s = GdiDC(Src);
  TBltJob j = JobBetween(dc, X, Y, W, H, s, SX, SY, W, H);
  j.Rop = uint8_t(Rop >> 16);
  // The top byte is the operation for mask bits of 0. In 0xAACC0020 the foreground is 0xCC (copy)
  // and the background 0xAA (keep the destination), so only pixels with a set mask bit are copied.
  j.BackRop = uint8_t(Rop >> 24);
  j.Mask = m->Surface;
  j.MX = MX;
  j.MY = MY;
  if ((UsesSource(j.Rop) || UsesSource(j.BackRop)) && !j.Src.S) return FALSE;
  // Goes straight to RunBlt, since FastCopy declines jobs with a mask.
  RunBlt(j);
  return TRUE;
}

BOOL TransparentBlt(HDC Dest, int X, int Y, int W, int H, HDC Src, int SX, int SY, int SW, int SH, UINT Transparent) {
  TDeviceContext* dc = GdiDC(Dest);
  TDeviceContext* s = GdiDC(Src);
  if (!dc || !s || !s->Surface() || W < 0 || H < 0 || SW < 0 || SH < 0) return FALSE;
  TBltJob j = JobBetween(dc, X, Y, W, H, s, SX, SY, SW, SH);
  j.HasKey = true;
  j.Key = Transparent;
  // The colour key is tested pixel by pixel, so the stretch picks nearest pixels.
  int mode = dc->S.StretchMode;
  // RunBlt reads the mode from the DC, so it is switched for this call and restored afterwards.
  // Under HALFTONE the averaging branch would run, and that branch never checks the key.
  dc->S.StretchMode = COLORONCOLOR;
  RunBlt(j);
  dc->S.StretchMode = mode;
  return TRUE;
}

BOOL AlphaBlend(HDC Dest, int X, int Y, int W, int H, HDC Src, int SX, int SY, int SW, int SH, BLENDFUNCTION Blend) {
  TDeviceContext* dc = GdiDC(Dest);
  TDeviceContext* s = GdiDC(Src);
  if (!dc || !s || !s->Surface() || W <= 0 || H <= 0 || SW <= 0 || SH <= 0) return FALSE;
  TSpanWriter w(dc);
  if (w.Empty()) return TRUE;
  const TSurface* S = s->Surface();
  TSurface* D = w.S;
  int dx = dc->DevX(X), dy = dc->DevY(Y), sx = s->DevX(SX), sy = s->DevY(SY);
  // Per-pixel alpha needs both the flag and a 32-bit source; otherwise the constant alpha alone
  // sets the blend.
  const bool perPixel = (Blend.AlphaFormat & AC_SRC_ALPHA) && S->BitCount() == 32;
  const uint32_t ca = Blend.SourceConstantAlpha;
  for (int y = std::max(dy, w.ClipBox.Top); y < std::min(dy + H, w.ClipBox.Bottom); ++y) {
    int py = sy + NearestIndex(y - dy, H, SH);
    if (py < 0 || py >= S->Height()) continue;
    w.ForSpan(y, dx, dx + W, [&](int a, int b) {
      for (int x = a; x < b; ++x) {
        int px = sx + NearestIndex(x - dx, W, SW);
        if (px < 0 || px >= S->Width()) continue;
        uint32_t raw = S->GetRaw(px, py);
        COLORREF sc = S->ColorFromRaw(raw);
        COLORREF dcol = D->ColorFromRaw(D->GetRaw(x, y));
        // Source channels are premultiplied when the source carries alpha.
        uint32_t sa = perPixel ? ((raw >> 24) * ca + 127) / 255 : ca;
        auto ch = [&](uint32_t sv, uint32_t dv) {
          uint32_t svv = perPixel ? (sv * ca + 127) / 255 : (sv * ca + 127) / 255;
          // Source over destination. With a constant alpha of 128, source 200 and destination 100
          // the parts are 100 and 50, giving 150. The limit on the next step matters for pixels
          // whose colour exceeds their alpha: 255 with alpha 0 over 255 would sum to 510.
          uint32_t v = svv + (dv * (255 - sa) + 127) / 255;
          return uint8_t(std::min<uint32_t>(v, 255));
        };
        COLORREF out = RGB(ch(GetRValue(sc), GetRValue(dcol)), ch(GetGValue(sc), GetGValue(dcol)),
                           ch(GetBValue(sc), GetBValue(dcol)));
        uint32_t o = D->RawFromColor(out);
        if (D->BitCount() == 32) {
          uint32_t da = D->GetRaw(x, y) >> 24;
          // Coverage accumulates: an opaque destination stays at 255, and a destination alpha of 0
          // takes the source's effective alpha.
          o |= uint32_t(std::min<uint32_t>(255, sa + (da * (255 - sa) + 127) / 255)) << 24;
        }
        D->SetRaw(x, y, o);
      }
    });
  }
  return TRUE;
}

// ---------------------------------------------------------------------------
// DIB transfers

namespace {

// Wraps packed DIB rows as a surface (top-down view over bottom-up memory when the
// height is positive). Returns nullptr for formats we do not read.
std::unique_ptr<TSurface> WrapDIB(const void* Bits, const BITMAPINFO* Info, int rows) {
  if (!Bits || !Info) return nullptr;
  const BITMAPINFOHEADER& h = Info->bmiHeader;
  int bpp = h.biBitCount;
  if (h.biWidth <= 0 || h.biHeight == 0 || rows <= 0) return nullptr;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return nullptr;
  if (h.biCompression != BI_RGB && h.biCompression != BI_BITFIELDS) return nullptr;
  int row = int(DIBRowBytes(h.biWidth, bpp));
  auto s = std::make_unique<TSurface>(const_cast<void*>(Bits), h.biWidth, rows, bpp, row, h.biHeight > 0);
  if (bpp <= 8) {
    size_t n = size_t(1) << bpp;
    size_t used = h.biClrUsed ? std::min<size_t>(h.biClrUsed, n) : n;
    // The table always has 2^bpp entries, so every index a pixel can hold has a colour; those the
    // header does not supply stay zero.
    s->ColorTable.assign(n, RGBQUAD{});
    for (size_t i = 0; i < used && i < Info->bmiColors.size(); ++i) s->ColorTable[i] = Info->bmiColors[i];
    s->ColorTableChanged();
  } else if (bpp == 16 && h.biCompression == BI_BITFIELDS && !Info->bmiColors.empty()) {
    const RGBQUAD& q = Info->bmiColors[0];
    // With bit fields the first table slot holds the red mask, its low byte in rgbBlue and the
    // next in rgbGreen. Red 0xF800 means 5-6-5; other masks leave the flag unset.
    s->Is565 = (uint32_t(q.rgbBlue) | (uint32_t(q.rgbGreen) << 8)) == 0xF800;
  }
  return s;
}

int AbsHeight(const BITMAPINFO* Info) {
  LONG h = Info->bmiHeader.biHeight;
  // The most negative LONG has no positive counterpart, so it becomes 0, which callers then refuse
  // as a height or as a limit for the first scan line.
  return h < 0 ? (h == std::numeric_limits<LONG>::min() ? 0 : -h) : h;
}

}  // namespace

int StretchDIBits(HDC DC, int X, int Y, int W, int H, int SX, int SY, int SW, int SH, const void* Bits,
                  const BITMAPINFO* Info, UINT, DWORD Rop) {
  TDeviceContext* dc = GdiDC(DC);
  if (!dc || !Info) return 0;
  int height = AbsHeight(Info);
  auto s = WrapDIB(Bits, Info, height);
  if (!s) return 0;
  // For bottom-up DIBs the source rectangle is measured from the bottom-left corner.
  int sy = Info->bmiHeader.biHeight > 0 ? height - SY - SH : SY;
  TBltJob j;
  j.Dest = dc;
  j.X = dc->DevX(X);
  j.Y = dc->DevY(Y);
  j.W = W;
  j.H = H;
  j.Src.S = s.get();
  j.Src.DIB = true;
  j.SX = SX;
  j.SY = sy;
  // A negative source height reads upwards from the origin row.
  if (SH < 0) j.SY = Info->bmiHeader.biHeight > 0 ? height - 1 - SY : SY;
  j.SW = SW;
  j.SH = SH;
  j.Rop = uint8_t(Rop >> 16);
  Execute(j);
  return std::abs(H);
}

int SetDIBitsToDevice(HDC DC, int X, int Y, DWORD W, DWORD H, int SX, int SY, UINT StartScan, UINT Lines,
                      const void* Bits, const BITMAPINFO* Info, UINT) {
  TDeviceContext* dc = GdiDC(DC);
  if (!dc || !Info || W > 0x7FFFFFFF || H > 0x7FFFFFFF || Lines == 0) return 0;
  int height = AbsHeight(Info);
  if (StartScan >= UINT(height)) return 0;
  // Bits holds only the band beginning at StartScan, so the wrapper covers just those rows and
  // never more than the image has left.
  int lines = int(std::min<UINT>(Lines, UINT(height) - StartScan));
  auto s = WrapDIB(Bits, Info, lines);
  if (!s) return 0;
  TBltJob j;
  j.Dest = dc;
  j.Src.S = s.get();
  j.SW = int(W);
  j.SH = int(H);
  j.W = int(W);
  j.H = int(H);
  j.X = dc->DevX(X);
  j.SX = SX;
  if (Info->bmiHeader.biHeight > 0) {
    // Bottom-up rows: band row k is image row StartScan + k counted from the bottom;
    // source rows [SY, SY + H) from the bottom go to Y + H - 1 down to Y.
    int lo = std::max<int>(SY, int(StartScan)), hi = std::min<int>(SY + int(H), int(StartScan) + lines);
    if (lo >= hi) return lines;
    j.SH = j.H = hi - lo;
    // Example: height 10, StartScan 4, 3 lines, SY 0, H 10. The overlap is [4, 7), SY becomes 2 -
    // 2 = 0 and the top lands at Y + 3, where image row 6 from the bottom belongs.
    j.SY = lines - 1 - (hi - 1 - int(StartScan));
    j.Y = dc->DevY(Y) + (SY + int(H) - hi);
  } else {
    int lo = std::max<int>(SY, int(StartScan)), hi = std::min<int>(SY + int(H), int(StartScan) + lines);
    if (lo >= hi) return lines;
    j.SH = j.H = hi - lo;
    // Top-down needs no flip: with SY = 2, H = 5 and a band of rows 4 to 6, the copy starts at
    // band row 0 and lands at Y + 2.
    j.SY = lo - int(StartScan);
    j.Y = dc->DevY(Y) + (lo - SY);
  }
  Execute(j);
  return lines;
}

int GetDIBits(HDC, HBITMAP Bitmap, UINT Start, UINT Lines, void* Bits, BITMAPINFO* Info, UINT) {
  TGdiBitmap* b = GdiObj(Bitmap, TGdiObjectKind::Bitmap);
  if (!b || !b->Surface || !Info) return 0;
  const TSurface& s = *b->Surface;
  BITMAPINFOHEADER& h = Info->bmiHeader;
  // A zero bit count without a buffer is a query: only the header is filled in. A negative height
  // reports a top-down DIB section.
  if (!Bits && h.biBitCount == 0) {
    h.biWidth = s.Width();
    h.biHeight = s.BottomUp() || !b->IsDIB ? s.Height() : -s.Height();
    h.biPlanes = 1;
    h.biBitCount = WORD(s.BitCount());
    h.biCompression = BI_RGB;
    h.biSizeImage = DWORD(s.RowSize()) * DWORD(s.Height());
    h.biClrUsed = 0;
    return 1;
  }
  int bpp = h.biBitCount;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return 0;
  if (h.biWidth != s.Width()) return 0;
  // The output colour table: the bitmap's own for the same depth, else the default one.
  TSurface fmt(1, 1, bpp);
  if (bpp <= 8) {
    if (bpp == s.BitCount()) fmt.ColorTable = s.ColorTable;
    Info->bmiColors = fmt.ColorTable;
    Info->bmiColors.resize(size_t(1) << bpp);
  }
  // With a depth given but no buffer, the call delivers the colour table and the row count, and
  // copies no pixels.
  if (!Bits) return s.Height();
  int height = s.Height();
  if (Start >= UINT(height)) return 0;
  int lines = int(std::min<UINT>(Lines, UINT(height) - Start));
  bool bottomUp = h.biHeight > 0;
  int row = int(DIBRowBytes(s.Width(), bpp));
  // The buffer is always viewed top-down in memory order; the row flip for bottom-up output is
  // done through sy alone, so the two must not both reverse.
  TSurface out(Bits, s.Width(), lines, bpp, row, false);
  out.ColorTable = fmt.ColorTable;
  out.ColorTableChanged();
  for (int k = 0; k < lines; ++k) {
    // Band row k is image row Start + k counted from the bottom (bottom-up) or top.
    int sy = bottomUp ? height - 1 - (int(Start) + k) : int(Start) + k;
    for (int x = 0; x < s.Width(); ++x) {
      uint32_t raw = s.GetRaw(x, sy);
      // Equal depths copy raw values, which is right for indexed formats because the output table
      // was taken from the bitmap above. Other depths go through a colour.
      uint32_t v = (bpp == s.BitCount() && (bpp > 8 || bpp == s.BitCount())) ? raw : out.RawFromColor(s.ColorFromRaw(raw));
      out.SetRaw(x, k, v);
    }
  }
  return lines;
}

int SetDIBits(HDC, HBITMAP Bitmap, UINT Start, UINT Lines, const void* Bits, const BITMAPINFO* Info, UINT) {
  TGdiBitmap* b = GdiObj(Bitmap, TGdiObjectKind::Bitmap);
  if (!b || !b->Surface || !Info || !Bits) return 0;
  TSurface& d = *b->Surface;
  int height = AbsHeight(Info);
  // The image described by the header must match the bitmap's size exactly; only the band of rows
  // may be partial.
  if (Info->bmiHeader.biWidth != d.Width() || height != d.Height() || Start >= UINT(height)) return 0;
  int lines = int(std::min<UINT>(Lines, UINT(height) - Start));
  auto s = WrapDIB(Bits, Info, lines);
  if (!s) return 0;
  bool bottomUp = Info->bmiHeader.biHeight > 0;
  bool same = s->BitCount() == d.BitCount() && (d.BitCount() > 8 ? s->Is565 == d.Is565 : s->ColorTable == d.ColorTable);
  for (int k = 0; k < lines; ++k) {
    // Row k of the band as the wrapper sees it (top-down within the band).
    int bandRowFromBottom = bottomUp ? lines - 1 - k : k;
    int dy = bottomUp ? height - 1 - (int(Start) + bandRowFromBottom) : int(Start) + k;
    for (int x = 0; x < d.Width(); ++x) {
      uint32_t raw = s->GetRaw(x, k);
      d.SetRaw(x, dy, same ? raw : d.RawFromColor(s->ColorFromRaw(raw)));
    }
  }
  return lines;
}

UINT GetDIBColorTable(HDC DC, UINT Start, UINT Count, RGBQUAD* Out) {
  TDeviceContext* dc = GdiDC(DC);
  TSurface* s = dc ? dc->Surface() : nullptr;
  if (!s || s->BitCount() > 8 || !Out) return 0;
  UINT n = 0;
  // Copying stops at the end of the table, so the result may be less than Count, and is 0 when
  // Start lies past the end.
  for (; n < Count && Start + n < s->ColorTable.size(); ++n) Out[n] = s->ColorTable[Start + n];
  return n;
}

UINT SetDIBColorTable(HDC DC, UINT Start, UINT Count, const RGBQUAD* Colors) {
  TDeviceContext* dc = GdiDC(DC);
  TSurface* s = dc ? dc->Surface() : nullptr;
  if (!s || s->BitCount() > 8 || !Colors) return 0;
  size_t cap = size_t(1) << s->BitCount();
  // Grows a short table to its full size first, 16 entries for 4 bits, so that writes beyond the
  // old end stay within it.
  if (s->ColorTable.size() < cap) s->ColorTable.resize(cap);
  UINT n = 0;
  for (; n < Count && Start + n < cap; ++n) s->ColorTable[Start + n] = Colors[n];
  // Entries were written directly, so the surface has to be told before its table is used again.
  s->ColorTableChanged();
  return n;
}

HPALETTE SelectPalette(HDC DC, HPALETTE Pal, BOOL) {
  TDeviceContext* dc = GdiDC(DC);
  TGdiPalette* p = GdiObj(Pal, TGdiObjectKind::Palette);
  if (!dc || !p) return nullptr;
  return static_cast<HPALETTE>(SelectObject(DC, p));
}

// No palette entries are remapped, so a valid DC reports 0; an invalid one gives UINT(-1), the
// value of GDI_ERROR.
UINT RealizePalette(HDC DC) { return GdiDC(DC) ? 0 : UINT(-1); }

// ---------------------------------------------------------------------------
// Gradients

BOOL GradientFill(HDC DC, const TRIVERTEX* Vertices, UINT NumVertices, const GRADIENT_RECT* Rects, UINT NumRects,
                  UINT Mode) {
  TDeviceContext* dc = GdiDC(DC);
  if (!dc || !Vertices || !Rects || (Mode != GRADIENT_FILL_RECT_H && Mode != GRADIENT_FILL_RECT_V)) return FALSE;
  TSpanWriter w(dc);
  for (UINT k = 0; k < NumRects; ++k) {
    // Indices are checked as each rectangle is reached, so rectangles before a bad one have
    // already been drawn when FALSE is returned. The check precedes the empty-clip test, so bad
    // indices fail even when nothing is visible.
    if (Rects[k].UpperLeft >= NumVertices || Rects[k].LowerRight >= NumVertices) return FALSE;
    if (w.Empty()) continue;
    TRIVERTEX a = Vertices[Rects[k].UpperLeft], b = Vertices[Rects[k].LowerRight];
    bool horiz = Mode == GRADIENT_FILL_RECT_H;
    // The colour runs from the vertex with the smaller coordinate along the gradient.
    if ((horiz ? a.x : a.y) > (horiz ? b.x : b.y)) std::swap(a, b);
    // The swap orders the vertices only along the gradient, so the other axis may still be
    // reversed; taking the minimum and maximum accepts either diagonal.
    int l = dc->DevX(std::min(a.x, b.x)), r = dc->DevX(std::max(a.x, b.x));
    int t = dc->DevY(std::min(a.y, b.y)), bt = dc->DevY(std::max(a.y, b.y));
    if (l >= r || t >= bt) continue;
    // At least 1, because empty rectangles were skipped just before; colorAt divides by it.
    int n = horiz ? r - l : bt - t;
    auto colorAt = [&](int i) {
      auto ch = [&](COLOR16 c0, COLOR16 c1) {
        // Linear steps in 16-bit channels, then the high byte is kept. From 0 to 0xFF00 over 4
        // pixels, i = 3 gives 48960, or 191. As i stops at n - 1, the end colour itself is not
        // reached. Signed 64-bit values allow falling channels.
        int64_t v = int64_t(c0) + (int64_t(c1) - int64_t(c0)) * i / n;
        return uint8_t(v >> 8);
      };
      return RGB(ch(a.Red, b.Red), ch(a.Green, b.Green), ch(a.Blue, b.Blue));
    };
    TSurface* S = w.S;
    if (horiz) {
      // One row of colours for the visible columns, copied into every visible row.
      const int c0 = std::max(l, w.ClipBox.Left), c1 = std::min(r, w.ClipBox.Right);
      if (c0 >= c1) continue;
      std::vector<uint32_t> row(static_cast<size_t>(c1 - c0));
      // The colour index counts from the rectangle's own left edge, not the clip edge, so
      // repainting a part yields the same colours as painting the whole.
      for (int x = c0; x < c1; ++x) row[size_t(x - c0)] = S->RawFromColor(colorAt(x - l));
      for (int y = std::max(t, w.ClipBox.Top); y < std::min(bt, w.ClipBox.Bottom); ++y)
        w.ForSpan(y, c0, c1, [&](int x0, int x1) {
          if (S->BitCount() == 32) {
            // Row storage starts at column c0, hence the offset when a span begins further right.
            std::memcpy(reinterpret_cast<uint32_t*>(S->ScanLine(y)) + x0, row.data() + (x0 - c0), size_t(x1 - x0) * 4);
          } else {
            for (int x = x0; x < x1; ++x) S->SetRaw(x, y, row[size_t(x - c0)]);
          }
        });
    } else {
      // A vertical gradient has one colour per row, so each row is a single solid span.
      for (int y = std::max(t, w.ClipBox.Top); y < std::min(bt, w.ClipBox.Bottom); ++y)
        w.PenSpan(y, l, r, S->RawFromColor(colorAt(y - t)), R2_COPYPEN);
    }
  }
  return TRUE;
}
