// Copying pixels and alpha values from one image buffer into another through the
// selection mask.
#include <algorithm>
#include <cstring>
#include <vector>

#include "vxbitmap.h"
#include "vxmask.h"

namespace {

// Copies colour and alpha values between image buffers where the mask is non-zero. CopyBitmap and
// CopyAlpha both ask CoveredRect for the usable area in mask coordinates, then subtract the box
// corner for a buffer whose offset flag is set. A 1-bit mask replaces pixels, while an 8-bit mask
// mixes them through Blend, except for 1-bit images, whose pixels are copied whole. CopyBitmap
// leaves unselected pixels alone, but CopyAlpha writes 0 for them inside the area.
inline uint8_t Blend(uint8_t d, uint8_t s, int32_t m) {
  // d + floor((s - d) * m / 256), negative differences rounding down too.
  return static_cast<uint8_t>(d + (((s - d) * (m << 10)) >> 18));
}

inline bool Bit(const uint8_t* row, int32_t x) { return (row[x >> 3] & (0x80 >> (x & 7))) != 0; }
// Clears as well as sets, so zero pixels of the source are copied too.
inline void SetBit(uint8_t* row, int32_t x, bool v) {
  const uint8_t b = static_cast<uint8_t>(0x80u >> (x & 7));
  if (v) row[x >> 3] |= b; else row[x >> 3] &= static_cast<uint8_t>(~b);
}

}  // namespace

bool TVXMask::CoveredRect(TVXBitmap* Dest, TVXBitmap* Source, bool DestOffset, bool SourceOffset,
                          int32_t& CX1, int32_t& CY1, int32_t& CX2, int32_t& CY2) const {
  // An empty box must stop here, since its corner is MaxInt and serves as an offset below. The
  // output values are not set when the result is false.
  if (!Dest || !Source || IsEmpty() || Bits.empty()) return false;
  // Every mask position read, every source pixel read and every destination pixel
  // written must lie inside its own buffer.
  int64_t x1 = std::max(X1, 0), y1 = std::max(Y1, 0);
  int64_t x2 = std::min(X2, Width - 1), y2 = std::min(Y2, Height - 1);
  const int64_t sox = SourceOffset ? X1 : 0, soy = SourceOffset ? Y1 : 0;
  const int64_t dox = DestOffset ? X1 : 0, doy = DestOffset ? Y1 : 0;
  x1 = std::max({x1, sox, dox});
  y1 = std::max({y1, soy, doy});
  // With an offset, buffer column 0 lies at X1. For a box of 10..50 and a source 20 wide, the
  // limit is 10 + 20 - 1 = 29.
  x2 = std::min({x2, sox + Source->GetWidth() - 1, dox + Dest->GetWidth() - 1});
  y2 = std::min({y2, soy + Source->GetHeight() - 1, doy + Dest->GetHeight() - 1});
  if (x2 < x1 || y2 < y1) return false;
  CX1 = static_cast<int32_t>(x1);
  CY1 = static_cast<int32_t>(y1);
  CX2 = static_cast<int32_t>(x2);
  CY2 = static_cast<int32_t>(y2);
  return true;
}

void TVXMask::CopyBitmap(TVXBitmap* Dest, TVXBitmap* Source, bool DestOffset, bool SourceOffset,
                         bool WithAlpha) {
  int32_t cx1, cy1, cx2, cy2;
  // Past this point the loops need no further bounds checks.
  if (!CoveredRect(Dest, Source, DestOffset, SourceOffset, cx1, cy1, cx2, cy2)) return;
  const TVXPixelFormat sf = Source->GetPixelFormat(), df = Dest->GetPixelFormat();
  const int32_t sox = SourceOffset ? X1 : 0, soy = SourceOffset ? Y1 : 0;
  const int32_t dox = DestOffset ? X1 : 0, doy = DestOffset ? Y1 : 0;
  bool supported;
  if (BitsPerPixel == 8)
    supported = sf == df && (sf == vx24RGB || sf == vx8g || sf == vx8p || sf == vx1g);
  else
    supported = sf == df && sf != vxNoFormat;
  // When formats differ or are not supported, the pixels are skipped but the alpha copy at the end
  // still runs.
  if (supported) {
    const int32_t bpp = VXBitsOf(sf) / 8;  // 0 for vx1g, whose pixels are bits
    // The source row is copied out first: for a file-backed buffer (or Source =
    // Dest) the next Scanline may invalidate it.
    std::vector<uint8_t> srow(static_cast<size_t>(std::max(Source->GetRowSize(), 1)));
    for (int32_t y = cy1; y <= cy2; ++y) {
      std::memcpy(srow.data(), Source->Scanline(y - soy), srow.size());
      uint8_t* d = Dest->Scanline(y - doy);
      const uint8_t* m = Scanline(y);
      for (int32_t x = cx1; x <= cx2; ++x) {
        const int32_t sx = x - sox, dx = x - dox;
        if (BitsPerPixel == 1) {
          if (!Bit(m, x)) continue;
          if (sf == vx1g) SetBit(d, dx, Bit(srow.data(), sx));
          else std::memcpy(d + static_cast<int64_t>(dx) * bpp, srow.data() + static_cast<int64_t>(sx) * bpp, static_cast<size_t>(bpp));
        } else {
          const int32_t mv = m[x];
          if (mv == 0) continue;
          if (sf == vx1g) {
            SetBit(d, dx, Bit(srow.data(), sx));
          } else {
            uint8_t* dp = d + static_cast<int64_t>(dx) * bpp;
            const uint8_t* sp = srow.data() + static_cast<int64_t>(sx) * bpp;
            // Each byte is mixed separately: d = 100, s = 200 and a mask value of 128 give 100 +
            // 50 = 150.
            for (int32_t c = 0; c < bpp; ++c) dp[c] = Blend(dp[c], sp[c], mv);
          }
        }
      }
    }
    Dest->SetAllMax(false);
  }
  // CopyAlpha takes the source flag before the destination flag, the reverse of this method, so
  // the two are swapped here.
  if (WithAlpha) CopyAlpha(Dest, Source, SourceOffset, DestOffset);
}

void TVXMask::CopyAlpha(TVXBitmap* Dest, TVXBitmap* Source, bool SourceOffset, bool DestOffset) {
  int32_t cx1, cy1, cx2, cy2;
  if (!CoveredRect(Dest, Source, DestOffset, SourceOffset, cx1, cy1, cx2, cy2)) return;
  TVXBitmap* da = Dest->GetAlphaChannel();
  if (!da) return;
  // Without source alpha the row buffer keeps its initial 255, and the result is the mask value
  // itself, or 255 for a set bit.
  TVXBitmap* sa = Source->HasAlphaChannel() ? Source->GetAlphaChannel() : nullptr;
  const int32_t sox = SourceOffset ? X1 : 0, soy = SourceOffset ? Y1 : 0;
  const int32_t dox = DestOffset ? X1 : 0, doy = DestOffset ? Y1 : 0;
  std::vector<uint8_t> srow(static_cast<size_t>(std::max(Source->GetWidth(), 1)), 255);
  for (int32_t y = cy1; y <= cy2; ++y) {
    // One byte per pixel is read, as many as the source is wide, which is why srow is sized by
    // width.
    if (sa) std::memcpy(srow.data(), sa->Scanline(y - soy), static_cast<size_t>(Source->GetWidth()));
    uint8_t* d = da->Scanline(y - doy);
    const uint8_t* m = Scanline(y);
    for (int32_t x = cx1; x <= cx2; ++x) {
      const uint8_t s = srow[static_cast<size_t>(x - sox)];
      uint8_t& out = d[x - dox];
      if (BitsPerPixel == 1) out = Bit(m, x) ? s : 0;
      else out = m[x] == 0 ? 0 : std::min<uint8_t>(s, m[x]);
    }
  }
  da->SetAllMax(false);
}
