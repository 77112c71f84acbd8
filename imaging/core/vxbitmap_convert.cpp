// Pixel-format conversion of TVXBitmap: ConvertFrom between any two of the ten
// formats (row by row, so file-located buffers hold at most one mapped row each),
// ConvertToPixelFormat and SetPixelFormat.
#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <span>
#include <vector>

#include "vxbitmap.h"
#include "vxbitmap_impl.h"
#include "vxhisto.h"
#include "vxparallel.h"
#include "vxquantize.h"
#include "vxrefuse.h"

using namespace vxbitmap_impl;

namespace {

// The 8 x 8 ordered-dither matrix, indexed [x and 7][y and 7].
constexpr uint8_t kBayer[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},   {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},  {63, 31, 55, 23, 61, 29, 53, 21}};

// Row encodings of the colour-row converter: blue, green, red bytes; C, M, Y, K bytes.
constexpr int32_t kColorRowBGR = 1, kColorRowCMYK = 2;

inline bool GetBit(const uint8_t* row, int32_t x) { return (row[x >> 3] & (0x80 >> (x & 7))) != 0; }
inline void SetBit(uint8_t* row, int32_t x) { row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7)); }

// One row of any format as blue, green, red (float samples clamped).
void RowToRGB(TVXPixelFormat f, const uint8_t* s, int32_t w, const TVXRGB* pal, TVXRGB* out) {
  for (int32_t x = 0; x < w; ++x) {
    TVXRGB c{};
    switch (f) {
      case vx1g: {
        const uint8_t v = GetBit(s, x) ? 255 : 0;
        c = TVXRGB{v, v, v};
        break;
      }
      case vx8p: c = pal ? pal[s[x]] : TVXRGB{}; break;
      case vx8g: c = TVXRGB{s[x], s[x], s[x]}; break;
      case vx16g: {
        const uint8_t v = static_cast<uint8_t>(LoadAt<uint16_t>(s + x * 2) >> 8);
        c = TVXRGB{v, v, v};
        break;
      }
      case vx24RGB: c = LoadAt<TVXRGB>(s + int64_t{x} * 3); break;
      case vx32f: {
        const uint8_t v = FloatToByte(LoadAt<float>(s + int64_t{x} * 4));
        c = TVXRGB{v, v, v};
        break;
      }
      case vxCMYK: VXCMYKToRGB(LoadAt<int32_t>(s + int64_t{x} * 4), c); break;
      case vxRGB48: {
        const TVXRGB48 p = LoadAt<TVXRGB48>(s + int64_t{x} * 6);
        c = VXCreateRGB(static_cast<uint8_t>(p.r >> 8), static_cast<uint8_t>(p.g >> 8), static_cast<uint8_t>(p.b >> 8));
        break;
      }
      case vxCIELab: c = VXCIELabToRGB(LoadAt<TVXCIELab>(s + int64_t{x} * 3)); break;
      case vx32RGB: c = LoadAt<TVXRGB>(s + int64_t{x} * 4); break;
      default: break;
    }
    out[x] = c;
  }
}

// Dither level 0..63 of pixel x of a source row (the formats that dither directly).
inline int32_t DitherLevel(TVXPixelFormat f, const uint8_t* s, int32_t x, const TVXRGB* pal) {
  switch (f) {
    case vx8p: return VXGray8(pal[s[x]]) >> 2;
    case vx8g: return s[x] >> 2;
    case vx16g: return LoadAt<uint16_t>(s + x * 2) >> 10;
    case vx24RGB: return VXGray8(LoadAt<TVXRGB>(s + int64_t{x} * 3)) >> 2;
    case vx32f: return FloatToByte(LoadAt<float>(s + int64_t{x} * 4)) >> 2;
    case vxRGB48: {
      const TVXRGB48 p = LoadAt<TVXRGB48>(s + int64_t{x} * 6);
      return VXGray8(p.r / 256, p.g / 256, p.b / 256) >> 2;
    }
    default: return 0;
  }
}

bool HasDirectPath(TVXPixelFormat sf, TVXPixelFormat df, uint8_t To1BitMethod) {
  if (df == vxCMYK || df == vxCIELab) return sf == vx24RGB;
  if (sf == vxCMYK || sf == vxCIELab) return df == vx24RGB || df == vx32RGB;
  if (sf == vx32RGB) return df == vx24RGB;
  if (sf == vxRGB48) return df != vx8p && !(df == vx1g && To1BitMethod != 0);
  return true;
}

void SetGreyRamp(TVXBitmap* b) {
  for (int32_t i = 0; i < b->GetPaletteLen(); ++i) b->GetPalette()[i] = TVXRGB{uint8_t(i), uint8_t(i), uint8_t(i)};
}

// What one row of a conversion needs to know; shared read-only by the bands.
struct TConvertJob {
  TVXBitmap* Source;
  TVXBitmap* Dest;
  TVXPixelFormat sf, df;
  int32_t w;
  int32_t DestRowSize;
  const TVXRGB* pal;
  TVXQuantizer* Quantizer;
};

// Eight 1-bit pixels (one source byte) as eight blue, green, red triples.
const std::array<std::array<uint8_t, 24>, 256>& OneBitTriples() {
  static const auto table = [] {
    std::array<std::array<uint8_t, 24>, 256> t{};
    for (size_t b = 0; b < 256; ++b)
      for (size_t k = 0; k < 8; ++k) {
        const uint8_t v = (b & (0x80u >> k)) ? 255 : 0;
        t[b][3 * k] = t[b][3 * k + 1] = t[b][3 * k + 2] = v;
      }
    return t;
  }();
  return table;
}

// The most used pairs as plain loops over bytes, which the compiler turns into
// vector code; the same values as the general switch below. False for any other
// pair. Inlined into one copy per instruction set (see ConvertRowDirect).
[[gnu::always_inline]] inline bool ConvertRowLoops(TVXPixelFormat sf, TVXPixelFormat df, const uint8_t* __restrict s,
                                                   uint8_t* __restrict d, int32_t w, const TVXRGB* pal, int32_t y,
                                                   int32_t RowSize) {
  const size_t n = static_cast<size_t>(w);
  // The library's grey weights, when their weighted sum of bytes fits 16 bits.
  const bool smallWeights = VXGrayRedWeight >= 0 && VXGrayGreenWeight >= 0 && VXGrayBlueWeight >= 0 &&
                            VXGrayRedWeight + VXGrayGreenWeight + VXGrayBlueWeight <= 257;
  const uint16_t wr = static_cast<uint16_t>(VXGrayRedWeight), wg = static_cast<uint16_t>(VXGrayGreenWeight),
                 wb = static_cast<uint16_t>(VXGrayBlueWeight);
  if (sf == vx8g && df == vx24RGB) {
    for (size_t x = 0; x < n; ++x) d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = s[x];
  } else if (sf == vx32RGB && df == vx24RGB) {
    for (size_t x = 0; x < n; ++x)
      for (size_t c = 0; c < 3; ++c) d[3 * x + c] = s[4 * x + c];
  } else if (sf == vx24RGB && df == vx32RGB) {
    for (size_t x = 0; x < n; ++x) {
      const uint32_t v = s[3 * x] | s[3 * x + 1] << 8 | s[3 * x + 2] << 16 | 0xFF000000u;
      std::memcpy(d + 4 * x, &v, 4);  // blue, green, red, 255 in memory order
    }
  } else if (sf == vx24RGB && df == vxRGB48) {
    // Words red, green, blue (little-endian) from bytes blue, green, red.
    for (size_t x = 0; x < n; ++x)
      for (size_t c = 0; c < 3; ++c) d[6 * x + 2 * c] = d[6 * x + 2 * c + 1] = s[3 * x + 2 - c];
  } else if (sf == vxRGB48 && df == vx24RGB) {
    for (size_t x = 0; x < n; ++x)
      for (size_t c = 0; c < 3; ++c) d[3 * x + c] = s[6 * x + 2 * (2 - c) + 1];
  } else if (sf == vx8p && df == vx24RGB && pal) {
    // Entries widened to four bytes: each pixel is one store, whose fourth byte
    // the next pixel overwrites; the last pixel is written as three bytes.
    uint32_t wide[256];
    for (size_t i = 0; i < 256; ++i) wide[i] = pal[i].b | pal[i].g << 8 | static_cast<uint32_t>(pal[i].r) << 16;
    for (size_t x = 0; x + 1 < n; ++x) std::memcpy(d + 3 * x, &wide[s[x]], 4);
    if (n > 0) std::memcpy(d + 3 * (n - 1), &wide[s[n - 1]], 3);
  } else if (sf == vx1g && df == vx24RGB) {
    const auto& eight = OneBitTriples();
    for (size_t i = 0; i < n / 8; ++i) std::memcpy(d + 24 * i, eight[s[i]].data(), 24);
    if (n % 8) std::memcpy(d + 24 * (n / 8), eight[s[n / 8]].data(), 3 * (n % 8));
  } else if (sf == vx24RGB && df == vx16g) {
    // VXGray16 of the channels times 257, with the factors multiplied out.
    for (size_t x = 0; x < n; ++x) {
      const uint16_t v = static_cast<uint16_t>((212u * 257u * s[3 * x + 2] + 713u * 257u * s[3 * x + 1] +
                                                75u * 257u * s[3 * x]) / 1000u);
      std::memcpy(d + 2 * x, &v, 2);
    }
  } else if (sf == vx24RGB && df == vx32f) {
    // VXGrayF in the same order of operations (no reassociation, no fused
    // multiply-add), so each lane rounds as the scalar formula does.
    for (size_t x = 0; x < n; ++x) {
      const double v = (0.2126 * s[3 * x + 2] + 0.7152 * s[3 * x + 1] + 0.0722 * s[3 * x]) / 255.0;
      const float f = static_cast<float>(v);
      std::memcpy(d + 4 * x, &f, 4);
    }
  } else if (sf == vx24RGB && df == vxCMYK && !(VXUseCMYKProfile && VXRGBToCMYKProfileHook)) {
    // VXRGBToCMYKArithmetic with the divisions in single-precision lanes (eight
    // a vector): a dividend below 2^16 over a divisor up to 255 is either a whole
    // number, which the division gives exactly, or at least 1/255 away from one,
    // far more than the division's rounding error, so truncating gives the
    // integer quotient. The maxima go first into a small array of their own: with
    // them in the same loop the compiler splits it into branches by which channel
    // is largest and gives up its vector form.
    constexpr size_t kChunk = 256;
    uint8_t kk[kChunk];
    for (size_t x0 = 0; x0 < n; x0 += kChunk) {
      const size_t m = std::min(kChunk, n - x0);
      const uint8_t* p = s + 3 * x0;
      uint8_t* o = d + 4 * x0;
      for (size_t x = 0; x < m; ++x)
        kk[x] = std::max<uint8_t>(std::max<uint8_t>(std::max<uint8_t>(p[3 * x], p[3 * x + 1]), p[3 * x + 2]), 1);
      for (size_t x = 0; x < m; ++x) {
        const float fk = static_cast<float>(kk[x]);
        const uint32_t c = static_cast<uint32_t>(static_cast<int32_t>(static_cast<float>(p[3 * x + 2] * 255) / fk)),
                       mg = static_cast<uint32_t>(static_cast<int32_t>(static_cast<float>(p[3 * x + 1] * 255) / fk)),
                       yl = static_cast<uint32_t>(static_cast<int32_t>(static_cast<float>(p[3 * x] * 255) / fk));
        const uint32_t v = c | mg << 8 | yl << 16 | static_cast<uint32_t>(kk[x]) << 24;
        std::memcpy(o + 4 * x, &v, 4);
      }
    }
  } else if (sf == vx24RGB && df == vx8g && smallWeights) {
    // The weighted sum stays below 65536, so 16-bit lanes give the same quotient.
    for (size_t x = 0; x < n; ++x)
      d[x] = static_cast<uint8_t>(static_cast<uint16_t>(s[3 * x + 2] * wr + s[3 * x + 1] * wg + s[3 * x] * wb) / 100);
  } else if (sf == vx24RGB && df == vx1g && smallWeights) {
    // The ordered dither: a pixel is white when its grey level (0..63) is above
    // the matrix entry of its column and row.
    uint8_t level[8];
    std::memset(d, 0, static_cast<size_t>(RowSize));
    for (size_t x0 = 0; x0 < n; x0 += 8) {
      const size_t m = std::min<size_t>(8, n - x0);
      for (size_t k = 0; k < m; ++k) {
        const uint8_t* p = s + 3 * (x0 + k);
        level[k] = static_cast<uint8_t>(static_cast<uint16_t>(p[2] * wr + p[1] * wg + p[0] * wb) / 100 >> 2);
      }
      uint8_t bits = 0;
      for (size_t k = 0; k < m; ++k)
        if (level[k] > kBayer[k][y & 7]) bits |= static_cast<uint8_t>(0x80u >> k);
      d[x0 / 8] = bits;
    }
  } else {
    return false;
  }
  return true;
}

#if defined(__x86_64__) && defined(__GNUC__)
#define VX_CONVERT_X86 1
// Three-byte pixels are interleaved with byte shuffles, which plain SSE2 lacks:
// the same loops compiled for AVX2 and SSSE3, chosen at run time.
__attribute__((target("avx2"))) bool ConvertRowAvx2(TVXPixelFormat sf, TVXPixelFormat df, const uint8_t* s, uint8_t* d,
                                                    int32_t w, const TVXRGB* pal, int32_t y, int32_t RowSize) {
  return ConvertRowLoops(sf, df, s, d, w, pal, y, RowSize);
}
__attribute__((target("ssse3"))) bool ConvertRowSsse3(TVXPixelFormat sf, TVXPixelFormat df, const uint8_t* s,
                                                      uint8_t* d, int32_t w, const TVXRGB* pal, int32_t y,
                                                      int32_t RowSize) {
  return ConvertRowLoops(sf, df, s, d, w, pal, y, RowSize);
}
#endif
bool ConvertRowBase(TVXPixelFormat sf, TVXPixelFormat df, const uint8_t* s, uint8_t* d, int32_t w, const TVXRGB* pal,
                    int32_t y, int32_t RowSize) {
  return ConvertRowLoops(sf, df, s, d, w, pal, y, RowSize);
}

// Row y of RowSize bytes in the destination.
bool ConvertRowDirect(TVXPixelFormat sf, TVXPixelFormat df, const uint8_t* s, uint8_t* d, int32_t w, const TVXRGB* pal,
                      int32_t y, int32_t RowSize) {
#if defined(VX_CONVERT_X86)
  static const int level = __builtin_cpu_supports("avx2") ? 2 : __builtin_cpu_supports("ssse3") ? 1 : 0;
  if (level == 2) return ConvertRowAvx2(sf, df, s, d, w, pal, y, RowSize);
  if (level == 1) return ConvertRowSsse3(sf, df, s, d, w, pal, y, RowSize);
#endif
  return ConvertRowBase(sf, df, s, d, w, pal, y, RowSize);
}

}  // namespace

bool vxbitmap_impl::GreyRow24(const uint8_t* Source, uint8_t* Dest, int32_t Count) {
  return ConvertRowDirect(vx24RGB, vx8g, Source, Dest, Count, nullptr, 0, Count);
}

void vxbitmap_impl::WidenRow24(const uint8_t* Source, uint8_t* Dest, int32_t Count, TVXPixelFormat To) {
  ConvertRowDirect(vx24RGB, To, Source, Dest, Count, nullptr, 0, Count * (To == vx32RGB ? 4 : 6));
}

namespace {

// Converts row y; rgb is the band's own scratch row of w pixels.
void ConvertRow(const TConvertJob& J, int32_t y, std::vector<TVXRGB>& rgb) {
  const TVXPixelFormat sf = J.sf, df = J.df;
  const int32_t w = J.w;
  const TVXRGB* pal = J.pal;
  const uint8_t* s = J.Source->Scanline(y);
  uint8_t* d = J.Dest->Scanline(y);
  if (ConvertRowDirect(sf, df, s, d, w, pal, y, J.DestRowSize)) return;
  switch (df) {
    case vx1g:
      std::memset(d, 0, static_cast<size_t>(J.DestRowSize));
      for (int32_t x = 0; x < w; ++x)
        if (DitherLevel(sf, s, x, pal) > kBayer[x & 7][y & 7]) SetBit(d, x);
      break;
    case vx8p:
      for (int32_t x = 0; x < w; ++x) {
        switch (sf) {
          case vx1g: d[x] = GetBit(s, x) ? 1 : 0; break;
          case vx8g: d[x] = s[x]; break;
          case vx16g: d[x] = static_cast<uint8_t>(LoadAt<uint16_t>(s + x * 2) >> 8); break;
          case vx32f: d[x] = FloatToByte(LoadAt<float>(s + int64_t{x} * 4)); break;
          default: d[x] = static_cast<uint8_t>(J.Quantizer->RGBToIndex(LoadAt<TVXRGB>(s + int64_t{x} * 3))); break;
        }
      }
      break;
    case vx8g:
      if (sf == vx16g) {
        for (int32_t x = 0; x < w; ++x) d[x] = static_cast<uint8_t>(LoadAt<uint16_t>(s + x * 2) >> 8);
      } else if (sf == vx32f) {
        for (int32_t x = 0; x < w; ++x) d[x] = FloatToByte(LoadAt<float>(s + int64_t{x} * 4));
      } else if (sf == vxRGB48) {
        for (int32_t x = 0; x < w; ++x) {
          const TVXRGB48 p = LoadAt<TVXRGB48>(s + int64_t{x} * 6);
          d[x] = static_cast<uint8_t>(VXGray8(p.r / 256, p.g / 256, p.b / 256));
        }
      } else if (sf == vx1g) {
        for (int32_t x = 0; x < w; ++x) d[x] = GetBit(s, x) ? 255 : 0;
      } else if (sf == vx24RGB) {
        // The weights are read once: stores through d could alias the globals.
        const int32_t wr = VXGrayRedWeight, wg = VXGrayGreenWeight, wb = VXGrayBlueWeight;
        if (wr >= 0 && wg >= 0 && wb >= 0) {
          const uint32_t ur = wr, ug = wg, ub = wb;
          for (int32_t x = 0; x < w; ++x, s += 3) d[x] = static_cast<uint8_t>((s[2] * ur + s[1] * ug + s[0] * ub) / 100u);
        } else {
          for (int32_t x = 0; x < w; ++x, s += 3) d[x] = static_cast<uint8_t>((s[2] * wr + s[1] * wg + s[0] * wb) / 100);
        }
      } else {
        RowToRGB(sf, s, w, pal, rgb.data());
        for (int32_t x = 0; x < w; ++x) d[x] = static_cast<uint8_t>(VXGray8(rgb[x]));
      }
      break;
    case vx16g:
      for (int32_t x = 0; x < w; ++x) {
        uint32_t v = 0;
        switch (sf) {
          case vx1g: v = GetBit(s, x) ? 65535 : 0; break;
          case vx8p: {
            const TVXRGB c = pal[s[x]];
            v = VXGray16(c.r * 257u, c.g * 257u, c.b * 257u);
            break;
          }
          case vx8g: v = s[x] * 257u; break;
          case vx24RGB: {
            const TVXRGB c = LoadAt<TVXRGB>(s + int64_t{x} * 3);
            v = VXGray16(c.r * 257u, c.g * 257u, c.b * 257u);
            break;
          }
          case vx32f: v = FloatToWord(LoadAt<float>(s + int64_t{x} * 4)); break;
          case vxRGB48: {
            const TVXRGB48 p = LoadAt<TVXRGB48>(s + int64_t{x} * 6);
            v = VXGray16(p.r, p.g, p.b);
            break;
          }
          default: break;
        }
        StoreAt(d + x * 2, static_cast<uint16_t>(v));
      }
      break;
    case vx24RGB:
      RowToRGB(sf, s, w, pal, reinterpret_cast<TVXRGB*>(d));
      break;
    case vx32f:
      for (int32_t x = 0; x < w; ++x) {
        double v = 0;
        switch (sf) {
          case vx1g: v = GetBit(s, x) ? 1.0 : 0.0; break;
          case vx8p: {
            const TVXRGB c = pal[s[x]];
            v = VXGrayF(c.r, c.g, c.b);
            break;
          }
          case vx8g: v = s[x] / 255.0; break;
          case vx16g: v = LoadAt<uint16_t>(s + x * 2) / 65535.0; break;
          case vx24RGB: {
            const TVXRGB c = LoadAt<TVXRGB>(s + int64_t{x} * 3);
            v = VXGrayF(c.r, c.g, c.b);
            break;
          }
          case vxRGB48: {
            const TVXRGB48 p = LoadAt<TVXRGB48>(s + int64_t{x} * 6);
            v = VXGrayF(p.r / 256.0, p.g / 256.0, p.b / 256.0);
            break;
          }
          default: break;
        }
        StoreAt(d + int64_t{x} * 4, static_cast<float>(v));
      }
      break;
    case vxCMYK:
      // The colour-row converter sends the whole row through the profile at once
      // (the same transform, so the same bytes as pixel by pixel).
      if (VXConvertColorHook) {
        VXConvertColorHook(s, kColorRowBGR, d, kColorRowCMYK, w, nullptr);
        break;
      }
      for (int32_t x = 0; x < w; ++x)
        StoreAt(d + int64_t{x} * 4, VXRGBToCMYK(LoadAt<TVXRGB>(s + int64_t{x} * 3)));
      break;
    case vxRGB48:
      for (int32_t x = 0; x < w; ++x) {
        TVXRGB48 p;
        switch (sf) {
          case vx1g: {
            const uint16_t v = GetBit(s, x) ? 65535 : 0;
            p = TVXRGB48{v, v, v};
            break;
          }
          case vx16g: {
            const uint16_t v = LoadAt<uint16_t>(s + x * 2);
            p = TVXRGB48{v, v, v};
            break;
          }
          case vx32f: {
            const uint16_t v = FloatToWord(LoadAt<float>(s + int64_t{x} * 4));
            p = TVXRGB48{v, v, v};
            break;
          }
          default: {
            TVXRGB c;
            if (sf == vx8p)
              c = pal[s[x]];
            else if (sf == vx8g)
              c = TVXRGB{s[x], s[x], s[x]};
            else
              c = LoadAt<TVXRGB>(s + int64_t{x} * 3);
            p = TVXRGB48{uint16_t(c.r * 257), uint16_t(c.g * 257), uint16_t(c.b * 257)};
            break;
          }
        }
        StoreAt(d + int64_t{x} * 6, p);
      }
      break;
    case vxCIELab:
      for (int32_t x = 0; x < w; ++x)
        StoreAt(d + int64_t{x} * 3, VXRGBToCIELab(LoadAt<TVXRGB>(s + int64_t{x} * 3)));
      break;
    case vx32RGB:
      RowToRGB(sf, s, w, pal, rgb.data());
      for (int32_t x = 0; x < w; ++x) {
        StoreAt(d + int64_t{x} * 4, rgb[x]);
        d[int64_t{x} * 4 + 3] = 255;
      }
      break;
    default: break;
  }
}

// How much heavier than streaming its bytes a conversion's arithmetic is, for the
// parallel loop's choice of threads. A colour transform (a profile through the
// colour-management engine, CIE Lab) spends tens of nanoseconds on each pixel
// and gains from every core; the other pairs move bytes with little arithmetic,
// where more threads buy little but first touches of the fresh result.
int64_t ConvertWorkFactor(TVXPixelFormat sf, TVXPixelFormat df) {
  const bool lab = sf == vxCIELab || df == vxCIELab;
  const bool profile =
      VXUseCMYKProfile && ((df == vxCMYK && VXRGBToCMYKProfileHook) || (sf == vxCMYK && VXCMYKToRGBProfileHook));
  return lab || profile ? 32 : 1;
}

}  // namespace

void TVXBitmap::ConvertFrom(TVXBitmap* Source) {
  if (!Source || Source == this) return;
  if (Source->GetWidth() != GetWidth() || Source->GetHeight() != GetHeight() || FLocation == vxTBitmap) return;
  if (IsEmpty() || Source->IsEmpty()) return;
  TVXPixelFormat sf = Source->GetPixelFormat();
  const TVXPixelFormat df = FPixelFormat;
  if (sf == df) return;
  if (!HasDirectPath(sf, df, FTo1BitMethod)) {
    Source->ConvertToPixelFormat(vx24RGB);
    if (Source->GetPixelFormat() != vx24RGB || Source->IsEmpty()) return;
    sf = vx24RGB;
  }
  const int32_t w = FWidth, h = FHeight;

  const bool threshold = df == vx1g && FTo1BitMethod != 0;
  std::unique_ptr<TVXQuantizer> quantizer;
  if (df == vx8p && sf == vx24RGB)
    quantizer = std::make_unique<TVXQuantizer>(Source, std::span<TVXRGB>(FPalette.get(), 256),
                                               std::clamp(FQuantizeColorCount, 1, 256));
  if (df == vx8p) {
    if (sf == vx1g) {
      FPalette[0] = TVXRGB{0, 0, 0};
      FPalette[1] = TVXRGB{255, 255, 255};
    } else if (sf == vx8g || sf == vx16g || sf == vx32f) {
      SetGreyRamp(this);
    }
  }

  const TVXRGB* pal = Source->GetPalette();
  if (threshold) {
    VXThresholdTo1Bit(Source, this, -1);
  } else {
    RowModesGuard sourceModes(Source, TVXRowMapModes{vxrmLoad});
    RowModesGuard ownModes(this, TVXRowMapModes{vxrmStore});
    // Rows convert independently (the ordered dither depends on the row number
    // only), so bands of rows may run on every core.
    const TConvertJob job{Source, this, sf, df, w, FRowSize, pal, quantizer.get()};
    VXParallelRows(h, VXRowWork({Source, this}, ConvertWorkFactor(sf, df)), [&](int32_t y0, int32_t y1) {
      std::vector<TVXRGB> rgb(static_cast<size_t>(w));
      for (int32_t y = y0; y < y1; ++y) ConvertRow(job, y, rgb);
    });
    ReleaseMappedRows();
    Source->ReleaseMappedRows();
  }
  if (Source->FAlphaChannel) {
    if (FAlphaChannel != Source->FAlphaChannel) delete FAlphaChannel;
    FAlphaChannel = Source->FAlphaChannel;
    Source->FAlphaChannel = nullptr;
  }
  SyncPaletteToTBitmap();
}

void TVXBitmap::ConvertToPixelFormat(TVXPixelFormat NewFormat) {
  if (FLocation == vxTBitmap) {
    ConvertHostFormat(NewFormat);
    return;
  }
  // A 24-bit picture widened to 32 or 48 bits in its own block, grown where it lies:
  // the new pixels take only the fresh memory the wider rows add (a quarter or a
  // half of the result) instead of a whole new picture, and the pass, bound by
  // memory, runs on one thread. Rows lie bottom row first, so each row's wider form
  // starts at or after where its old form starts: rows go from the top of the block
  // down, each copied aside before it is overwritten. False, with the picture as it
  // was, where the block cannot grow so.
  const auto widenInPlace = [this, NewFormat]() -> bool {
    if (FPixelFormat != vx24RGB || (NewFormat != vx32RGB && NewFormat != vxRGB48)) return false;
    // (A TBitmap still wrapped here is parked: it holds none of these pixels.)
    if (FLocation != vxMemory || !FMemoryBlock || FMemoryWrapped || !FAcquiredRows.empty() || IsEmpty()) return false;
    const int64_t newRow = VXRowLength(FWidth, VXBitsOf(NewFormat), FRowAlignBits);
    if (newRow <= 0 || newRow > std::numeric_limits<int32_t>::max()) return false;
    const int64_t oldRow = FRowSize, size = newRow * FHeight;
    // A picture that grows past the file-storage threshold moves to a file, as allocation decides.
    if (size > FFileStorageThreshold) return false;
    const int64_t offset = FPixelBase - FMemoryBlock;
    // The one row set aside is had before the block grows: without it nothing changed.
    std::vector<uint8_t> row(static_cast<size_t>(oldRow));
    if (size > FBlockSize) {
      void* block = FMemoryBlock;
      if (!VXGrowMem(block, size + offset)) return false;
      FMemoryBlock = static_cast<uint8_t*>(block);
      FPixelBase = FMemoryBlock + offset;
      FBlockSize = size;
    }
    const int32_t w = FWidth;
    const size_t used = static_cast<size_t>(w) * (NewFormat == vx32RGB ? 4 : 6);
    for (int64_t k = FHeight - 1; k >= 0; --k) {
      std::memcpy(row.data(), FPixelBase + k * oldRow, static_cast<size_t>(oldRow));
      uint8_t* d = FPixelBase + k * newRow;
      ConvertRowDirect(vx24RGB, NewFormat, row.data(), d, w, nullptr, 0, static_cast<int32_t>(newRow));
      // The bytes after the last pixel are zero, as in a fresh block.
      std::memset(d + used, 0, static_cast<size_t>(newRow) - used);
    }
    TakeShape(FWidth, FHeight, NewFormat, newRow);
    FAllMax = false;
    FReallocate = true;
    return true;
  };
  if (VXRefuseOnExhaustion(widenInPlace)) return;
  TVXBitmap old;
  MoveStorageTo(&old);
  FWidth = old.FWidth;
  FHeight = old.FHeight;
  FPixelFormat = NewFormat;
  FReallocate = true;
  if (old.IsEmpty()) {
    FWidth = FHeight = 0;
    FAlphaChannel = old.FAlphaChannel;
    old.FAlphaChannel = nullptr;
    return;
  }
  // Without memory for the new pixels the old ones come back, as they were: a
  // picture is never lost to a conversion that could not be made, and its format
  // tells the caller so.
  const auto restore = [this, &old] {
    old.MoveStorageTo(this);
    FReallocate = true;
  };
  if (!AllocateImage()) return restore();
  FAllMax = false;
  // The old pixels stay in old until the new ones are whole: work memory that runs
  // out on the way (a quantizer, a row buffer, a thread) brings them back too.
  const bool converted = VXRefuseOnExhaustion([&] {
    if (old.FPixelFormat == NewFormat) {
      // Rebuilt in the same format: the pixels are copied as they are.
      CopyRowsFrom(&old);
      const int32_t n = std::min(FPaletteLen, old.FPaletteLen);
      if (n > 0) std::copy(old.FPalette.get(), old.FPalette.get() + n, FPalette.get());
      FAlphaChannel = old.FAlphaChannel;
      old.FAlphaChannel = nullptr;
    } else if (old.FPixelFormat != vxNoFormat) {
      // A pair without a formula of its own goes through 24 bits, which takes memory too.
      if (!HasDirectPath(old.FPixelFormat, NewFormat, FTo1BitMethod)) {
        old.ConvertToPixelFormat(vx24RGB);
        if (old.FPixelFormat != vx24RGB) return false;
      }
      ConvertFrom(&old);
    }
    return true;
  });
  if (!converted) restore();
}

void TVXBitmap::SetPixelFormat(TVXPixelFormat NewFormat) {
  if (NewFormat != GetPixelFormat()) ConvertToPixelFormat(NewFormat);
}
