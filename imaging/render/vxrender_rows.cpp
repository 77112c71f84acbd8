// The row renderers: for each drawn destination row, the mapped source row is
// converted to blue, green, red and written, adjusted, blended or alpha-composed
// into the back buffer. One template loop per kind of work, instantiated per pixel
// format, so that the inner loops see no calls but the per-pixel colour fetch.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "vxblend.h"
#include "vxcolor.h"
#include "vxrender.h"

namespace {


// Display-range mapping of the grey formats: Trunc((v - lo) / (high - low) * 255)
// after limiting v, kept inside 0..255 also for ranges whose truncated ends are
// wider than the real ones.
struct TGrayRange {
  // False when both ends are equal. Span is then 0, so callers test this before they map and use
  // their own fallback.
  bool Active = false;
  double Low = 0, High = 0, Span = 1;
  int64_t lo = 0, hi = 0;
  explicit TGrayRange(TVXBitmap* S) {
    Low = S->GetDisplayLow();
    High = S->GetDisplayHigh();
    Active = Low != High;
    Span = High - Low;
    lo = Trunc64(Low);
    hi = Trunc64(High);
  }
  // Needs Active. With Low 100 and High 300, a v of 200 gives 100 / 200 * 255 = 127.5, cut to 127.
  // A reversed range inverts the greys: with Low 300 and High 100, a v of 250 gives -50 / -200 *
  // 255, cut to 63.
  uint8_t MapInt(int64_t v) const {
    v = std::clamp(v, std::min(lo, hi), std::max(lo, hi));
    const double r = static_cast<double>(v - lo) / Span * 255.0;
    return VXClampToByte(Trunc64(r));
  }
};

inline void Put(uint8_t* d, TVXRGB c) {
  d[0] = c.b;
  d[1] = c.g;
  d[2] = c.r;
}
// The brace order relies on TVXRGB holding blue, green, red, the byte order that Put writes.
inline TVXRGB Get(const uint8_t* d) { return TVXRGB{d[0], d[1], d[2]}; }

// d + floor((s - d) * t / 256), the low byte kept: the composition of the alpha variants.
inline uint8_t Compose(int32_t s, int32_t d, int32_t t) { return static_cast<uint8_t>(d + (((s - d) * t) >> 8)); }
// A t of 0 leaves the pixel as it was. At t 255, a source of 255 over 0 gives 65025 >> 8 = 254,
// while 0 over 255 gives 255 - 255 = 0, because the shift rounds down.
inline void ComposePixel(uint8_t* d, TVXRGB c, int32_t t) {
  d[0] = Compose(c.b, d[0], t);
  d[1] = Compose(c.g, d[1], t);
  d[2] = Compose(c.r, d[2], t);
}

// The contrast factor of 8-bit sources in 16.16 fixed point, and of 16-bit ones.
int64_t ContrastFixed(int32_t C) {
  // C = 0 gives 65536, a factor of 1; C = 10 gives 131072, a factor of 2; C = -25 gives 1 - 5 /
  // 10, which is 32768.
  return C >= 0 ? Trunc64((1.0 + C / 10.0) * 65536.0) : Trunc64((1.0 - std::sqrt(-static_cast<double>(C)) / 10.0) * 65536.0);
}
// The same curve as ContrastFixed, kept as a double for the 16-bit channels.
double ContrastReal(int32_t C) { return C >= 0 ? 1.0 + C / 10.0 : 1.0 - std::sqrt(-static_cast<double>(C)) / 10.0; }

// Colour fetchers: pixel sx of a source row as blue, green, red.
struct F24 {
  TVXRGB operator()(const uint8_t* row, int32_t sx) const { return Get(row + int64_t{sx} * 3); }
};
struct F32 {
  // The step is four bytes, but only the first three are read; the fourth does not reach the
  // output.
  TVXRGB operator()(const uint8_t* row, int32_t sx) const { return Get(row + int64_t{sx} * 4); }
};
struct F1 {
  TVXRGB operator()(const uint8_t* row, int32_t sx) const {
    // The leftmost pixel is the top bit. For sx = 10 this reads byte 1 with mask 0x20, and a set
    // bit is white.
    const uint8_t v = (row[sx >> 3] & (0x80 >> (sx & 7))) ? 255 : 0;
    return TVXRGB{v, v, v};
  }
};
struct FLut8 {  // vx8g and vx8p through a 256-entry table
  // Points at a table on the calling renderer's stack, so the fetcher must not outlive that call.
  // With 256 entries, no byte value can index past its end.
  const TVXRGB* Lut;
  TVXRGB operator()(const uint8_t* row, int32_t sx) const { return Lut[row[sx]]; }
};
struct F16 {
  const TGrayRange* R;
  TVXRGB operator()(const uint8_t* row, int32_t sx) const {
    uint16_t w;
    // Copying the bytes avoids any demand on the alignment of the row address.
    std::memcpy(&w, row + int64_t{sx} * 2, 2);
    // Without a display range the high byte is the grey, so 0x1234 gives 0x12.
    const uint8_t v = R->Active ? R->MapInt(w) : static_cast<uint8_t>(w >> 8);
    return TVXRGB{v, v, v};
  }
};
struct F32f {
  const TGrayRange* R;
  TVXRGB operator()(const uint8_t* row, int32_t sx) const {
    float f;
    std::memcpy(&f, row + int64_t{sx} * 4, 4);
    double v = f;
    // A NaN would pass through the clamp and has no defined integer value, so it is drawn as the
    // low end of the range.
    if (std::isnan(v)) v = R->Active ? R->Low : 0.0;
    uint8_t g;
    if (R->Active) {
      // The limits are the real ends here, not the truncated ones that MapInt uses.
      v = std::clamp(v, std::min(R->Low, R->High), std::max(R->Low, R->High));
      g = VXClampToByte(Trunc64((v - R->Low) / R->Span * 255.0));
    } else {
      // Without a range, 0..1 spans black to white, so 0.5 gives 127. Limiting to -1..2 first
      // keeps huge or infinite values within what an integer can hold; VXClampToByte does the
      // rest.
      g = VXClampToByte(Trunc64(std::clamp(v, -1.0, 2.0) * 255.0));
    }
    return TVXRGB{g, g, g};
  }
};
struct FCMYK {
  TVXRGB operator()(const uint8_t* row, int32_t sx) const {
    int32_t v;
    std::memcpy(&v, row + int64_t{sx} * 4, 4);
    TVXRGB c;
    VXCMYKToRGB(v, c);
    return c;
  }
};
struct FLab {
  TVXRGB operator()(const uint8_t* row, int32_t sx) const {
    const uint8_t* p = row + int64_t{sx} * 3;
    // The first byte is unsigned and the other two are signed, so a byte of 0xF6 is passed on as
    // -10.
    return VXCIELabToRGB(TVXCIELab{p[0], static_cast<int8_t>(p[1]), static_cast<int8_t>(p[2])});
  }
};
struct F48 {
  TVXRGB operator()(const uint8_t* row, int32_t sx) const {
    uint16_t w[3];
    std::memcpy(w, row + int64_t{sx} * 6, 6);
    // The words lie red first, so they are taken in reverse, and only the high byte of each is
    // kept.
    return TVXRGB{static_cast<uint8_t>(w[2] >> 8), static_cast<uint8_t>(w[1] >> 8), static_cast<uint8_t>(w[0] >> 8)};
  }
};

// The adjusted colour of 8-bit sources: offsets, then contrast about 128.
template <class Fetch>
struct FAdjust8 {
  Fetch Inner;
  int64_t F;
  int32_t OR, OG, OB;
  TVXRGB operator()(const uint8_t* row, int32_t sx) const {
    const TVXRGB c = Inner(row, sx);
    // With F = 131072 (factor 2), blue 100 and OB = 10, this is 2 * (110 - 128) + 128 = 92. F is
    // 64 bits wide, so the product does not overflow before the shift.
    return TVXRGB{VXClampToByte(((F * (c.b + OB - 128)) >> 16) + 128), VXClampToByte(((F * (c.g + OG - 128)) >> 16) + 128),
                  VXClampToByte(((F * (c.r + OR - 128)) >> 16) + 128)};
  }
};
struct FAdjust48 {
  double F;
  int32_t OR, OG, OB;
  uint8_t Ch(uint16_t w, int32_t off) const {
    // The offset is added at 16-bit scale and the contrast turns about 32768. With w = 40000, off
    // = 0 and F = 2 the sum is 47232, and its high byte is 184.
    return VXClampToByte(Trunc64((static_cast<double>(w) + off - 32768.0) * F + 32768.0) >> 8);
  }
  TVXRGB operator()(const uint8_t* row, int32_t sx) const {
    uint16_t w[3];
    std::memcpy(w, row + int64_t{sx} * 6, 6);
    return TVXRGB{Ch(w[2], OB), Ch(w[1], OG), Ch(w[0], OR)};
  }
};

// Whether repeated source rows may be copied from the destination row above.
inline bool CopyRowAbove(const TVXRenderRowsParams& P, bool solidKind, int32_t y) {
  // The copy takes whole rows, so it needs a solid background as well as an equal map entry. The
  // first row is excluded because the row above it was not drawn by this call and has no map
  // entry. A YMap of 5, 5, 6 copies only the second row.
  return solidKind && P.SolidBackground && y > P.y1 && P.YMap[y - P.y1] == P.YMap[y - P.y1 - 1];
}

inline void CopyDestRow(const TVXRenderRowsParams& P, int32_t y) {
  // The full row size is copied, including the pixels outside x1..x2.
  std::memcpy(P.RowTable[y], P.RowTable[y - 1], static_cast<size_t>(P.Dest->GetRowSize()));
}

// The common loop through the maps. Blend: combine with VXBlendPixel;
// Alpha: compose with the effective alpha of each pixel.
template <bool Blend, bool Alpha, class Fetch>
void MappedRows(TVXBitmap* S, const TVXRenderRowsParams& P, const Fetch& fetch, bool solidKind) {
  // Without an alpha channel in use, T alone sets the opacity of each pixel.
  TVXBitmap* alpha = Alpha && P.AlphaInUse ? S->GetAlphaChannel() : nullptr;
  const int32_t T = std::clamp(P.Transparency, 0, 255);
  const int32_t n = P.x2 - P.x1 + 1;
  const int32_t* xm = P.XMap;
  // Blending works on a row at a time: the source colours and a copy of the
  // destination pixels, combined by one call per row.
  std::vector<TVXRGB> src(Blend ? static_cast<size_t>(n) : 0), dst(Blend ? static_cast<size_t>(n) : 0);
  for (int32_t y = P.y1; y <= P.y2; ++y) {
    if (CopyRowAbove(P, solidKind, y)) {
      CopyDestRow(P, y);
      continue;
    }
    // The maps start at index 0 for y1 and x1, while RowTable is indexed by the absolute row.
    const int32_t sy = P.YMap[y - P.y1];
    const uint8_t* srow = S->Scanline(sy);
    const uint8_t* arow = alpha ? alpha->Scanline(sy) : nullptr;
    uint8_t* d = P.RowTable[y] + int64_t{P.x1} * 3;
    if constexpr (Blend) {
      for (int32_t i = 0; i < n; ++i) src[i] = fetch(srow, xm[i]);
      // Copying n * 3 bytes into dst requires TVXRGB to be exactly three bytes, without padding.
      std::memcpy(dst.data(), d, static_cast<size_t>(n) * 3);
      VXBlendRow(src.data(), dst.data(), n, P.BlendMode);
      for (int32_t i = 0; i < n; ++i, d += 3) {
        // VXBlendRow worked on the copy, so d still holds the old background, and the blended
        // colour is composed over that. The smaller opacity wins: with T = 128, an alpha of 200
        // gives 128 and an alpha of 50 gives 50.
        if constexpr (Alpha) ComposePixel(d, dst[i], arow ? std::min<int32_t>(T, arow[xm[i]]) : T);
        else Put(d, dst[i]);
      }
    } else {
      for (int32_t i = 0; i < n; ++i, d += 3) {
        const int32_t sx = xm[i];
        const TVXRGB c = fetch(srow, sx);
        if constexpr (Alpha) ComposePixel(d, c, arow ? std::min<int32_t>(T, arow[sx]) : T);
        else Put(d, c);
      }
    }
  }
}

template <bool Alpha, class Fetch>
void Mapped(TVXBitmap* S, const TVXRenderRowsParams& P, const Fetch& fetch, bool blend, bool solidKind) {
  // Mode 0 takes the direct loop and needs no row buffers. A caller that passes blend as false has
  // its BlendMode ignored.
  if (blend && P.BlendMode != 0) MappedRows<true, Alpha>(S, P, fetch, solidKind);
  else MappedRows<false, Alpha>(S, P, fetch, solidKind);
}

bool Adjusted(TVXBitmap* S, uint8_t BlendMode) {
  return S->GetAdjustRendering() || S->GetRenderContrast() != 0 || BlendMode != 0;
}

template <class Fetch>
FAdjust8<Fetch> MakeAdjust8(TVXBitmap* S, Fetch f) {
  const auto& o = S->GetRenderOffsets();
  // The offsets are stored red, green, blue, unlike the pixel bytes.
  return FAdjust8<Fetch>{f, ContrastFixed(S->GetRenderContrast()), o[0], o[1], o[2]};
}

template <bool Alpha, class Fetch>
void ColourRows(TVXBitmap* S, const TVXRenderRowsParams& P, Fetch fetch, bool adjusted, bool solidKind) {
  if (adjusted) Mapped<Alpha>(S, P, MakeAdjust8(S, fetch), true, solidKind);
  else Mapped<Alpha>(S, P, fetch, false, solidKind);
}

// The 24-bit plain renderer without maps: one block copy per row.
void Straight24(TVXBitmap* S, const TVXRenderRowsParams& P) {
  const int64_t bytes = int64_t{P.x2 - P.x1 + 1} * 3;
  // Moves the source start by the part of the row left of x1: with SrcX 5, DstX 10 and x1 30,
  // copying starts at source column 25.
  const int64_t sx = int64_t{P.SrcX} + (P.x1 - P.DstX);
  for (int32_t y = P.y1; y <= P.y2; ++y) {
    const uint8_t* s = S->Scanline(P.SrcY + (y - P.DstY));
    std::memcpy(P.RowTable[y] + int64_t{P.x1} * 3, s + sx * 3, static_cast<size_t>(bytes));
  }
}

// Plain 24-bit through the maps: three bytes per pixel, no conversion.
void Mapped24(TVXBitmap* S, const TVXRenderRowsParams& P) {
  const int32_t n = P.x2 - P.x1 + 1;
  for (int32_t y = P.y1; y <= P.y2; ++y) {
    if (CopyRowAbove(P, true, y)) {
      CopyDestRow(P, y);
      continue;
    }
    const uint8_t* s = S->Scanline(P.YMap[y - P.y1]);
    uint8_t* d = P.RowTable[y] + int64_t{P.x1} * 3;
    for (int32_t i = 0; i < n; ++i, d += 3) {
      const uint8_t* p = s + int64_t{P.XMap[i]} * 3;
      d[0] = p[0];
      d[1] = p[1];
      d[2] = p[2];
    }
  }
}

void GrayLut(TVXBitmap* S, TVXRGB* lut) {
  const TGrayRange r(S);
  for (int i = 0; i < 256; ++i) {
    // The range is worked out once per grey level here rather than once per pixel; without a range
    // the table maps each value to itself.
    const uint8_t v = r.Active ? r.MapInt(i) : static_cast<uint8_t>(i);
    lut[i] = TVXRGB{v, v, v};
  }
}

}  // namespace

void RenderRows24RGB(TVXBitmap* S, const TVXRenderRowsParams& P) {
  const bool adjusted = Adjusted(S, P.BlendMode);
  // This renderer alone can work without maps, for a one-to-one copy; the others index both maps
  // without a test.
  if (!P.XMap || !P.YMap) {
    Straight24(S, P);
  } else if (!adjusted) {
    Mapped24(S, P);
  } else {
    ColourRows<false>(S, P, F24{}, true, true);
  }
}
void RenderRows24RGBAlpha(TVXBitmap* S, const TVXRenderRowsParams& P) {
  ColourRows<true>(S, P, F24{}, Adjusted(S, P.BlendMode), true);
}
void RenderRows32RGB(TVXBitmap* S, const TVXRenderRowsParams& P) {
  // With both scales at 16384 the adjusted path is taken whatever the settings are. With contrast
  // 0 and zero offsets it returns the colours unchanged, since F is then exactly 65536.
  const bool adjusted = Adjusted(S, P.BlendMode) || (P.ScaleX == 16384 && P.ScaleY == 16384);
  ColourRows<false>(S, P, F32{}, adjusted, true);
}
void RenderRows32RGBAlpha(TVXBitmap* S, const TVXRenderRowsParams& P) {
  const bool adjusted = Adjusted(S, P.BlendMode) || (P.ScaleX == 16384 && P.ScaleY == 16384);
  ColourRows<true>(S, P, F32{}, adjusted, true);
}
// Passing blend as false means that one-bit sources ignore BlendMode; true for solidKind lets
// repeated rows be copied.
void RenderRows1g(TVXBitmap* S, const TVXRenderRowsParams& P) { Mapped<false>(S, P, F1{}, false, true); }
void RenderRows1gAlpha(TVXBitmap* S, const TVXRenderRowsParams& P) { Mapped<true>(S, P, F1{}, false, true); }
void RenderRows8g(TVXBitmap* S, const TVXRenderRowsParams& P) {
  TVXRGB lut[256];
  GrayLut(S, lut);
  Mapped<false>(S, P, FLut8{lut}, false, false);
}
void RenderRows8gAlpha(TVXBitmap* S, const TVXRenderRowsParams& P) {
  TVXRGB lut[256];
  GrayLut(S, lut);
  Mapped<true>(S, P, FLut8{lut}, false, false);
}
void RenderRows8p(TVXBitmap* S, const TVXRenderRowsParams& P) {
  // Without a palette nothing is drawn and the back buffer keeps its contents.
  if (!S->GetPalette()) return;
  TVXRGB lut[256];
  for (int i = 0; i < 256; ++i) lut[i] = S->GetPaletteColor(i);
  Mapped<false>(S, P, FLut8{lut}, false, false);
}
void RenderRows8pAlpha(TVXBitmap* S, const TVXRenderRowsParams& P) {
  if (!S->GetPalette()) return;
  TVXRGB lut[256];
  for (int i = 0; i < 256; ++i) lut[i] = S->GetPaletteColor(i);
  Mapped<true>(S, P, FLut8{lut}, false, false);
}
void RenderRows16g(TVXBitmap* S, const TVXRenderRowsParams& P) {
  // Read once per call. The fetcher keeps only a pointer to it, so it must live until Mapped
  // returns.
  const TGrayRange r(S);
  Mapped<false>(S, P, F16{&r}, false, false);
}
void RenderRows16gAlpha(TVXBitmap* S, const TVXRenderRowsParams& P) {
  const TGrayRange r(S);
  Mapped<true>(S, P, F16{&r}, false, false);
}
void RenderRows32f(TVXBitmap* S, const TVXRenderRowsParams& P) {
  const TGrayRange r(S);
  Mapped<false>(S, P, F32f{&r}, false, false);
}
void RenderRows32fAlpha(TVXBitmap* S, const TVXRenderRowsParams& P) {
  const TGrayRange r(S);
  Mapped<true>(S, P, F32f{&r}, false, false);
}
void RenderRowsCMYK(TVXBitmap* S, const TVXRenderRowsParams& P) { Mapped<false>(S, P, FCMYK{}, false, false); }
void RenderRowsCMYKAlpha(TVXBitmap* S, const TVXRenderRowsParams& P) { Mapped<true>(S, P, FCMYK{}, false, false); }
void RenderRowsCIELab(TVXBitmap* S, const TVXRenderRowsParams& P) { Mapped<false>(S, P, FLab{}, false, false); }
void RenderRowsCIELabAlpha(TVXBitmap* S, const TVXRenderRowsParams& P) { Mapped<true>(S, P, FLab{}, false, false); }

namespace {
template <bool Alpha>
void Rows48(TVXBitmap* S, const TVXRenderRowsParams& P) {
  // Contrast, offsets and blending share this one branch; without any of them the high bytes go
  // out directly.
  if (Adjusted(S, P.BlendMode)) {
    const auto& o = S->GetRenderOffsets();
    Mapped<Alpha>(S, P, FAdjust48{ContrastReal(S->GetRenderContrast()), o[0], o[1], o[2]}, true, false);
  } else {
    Mapped<Alpha>(S, P, F48{}, false, false);
  }
}
}  // namespace

void RenderRowsRGB48(TVXBitmap* S, const TVXRenderRowsParams& P) { Rows48<false>(S, P); }
void RenderRowsRGB48Alpha(TVXBitmap* S, const TVXRenderRowsParams& P) { Rows48<true>(S, P); }

TVXRenderRowsProc VXRowRenderer(TVXPixelFormat Format, bool Alpha) {
  switch (Format) {
    case vx24RGB: return Alpha ? RenderRows24RGBAlpha : RenderRows24RGB;
    case vx32RGB: return Alpha ? RenderRows32RGBAlpha : RenderRows32RGB;
    case vx1g: return Alpha ? RenderRows1gAlpha : RenderRows1g;
    case vx8g: return Alpha ? RenderRows8gAlpha : RenderRows8g;
    case vx8p: return Alpha ? RenderRows8pAlpha : RenderRows8p;
    case vx16g: return Alpha ? RenderRows16gAlpha : RenderRows16g;
    case vx32f: return Alpha ? RenderRows32fAlpha : RenderRows32f;
    case vxCMYK: return Alpha ? RenderRowsCMYKAlpha : RenderRowsCMYK;
    case vxCIELab: return Alpha ? RenderRowsCIELabAlpha : RenderRowsCIELab;
    case vxRGB48: return Alpha ? RenderRowsRGB48Alpha : RenderRowsRGB48;
    // A format without a row renderer yields null, so the caller must test the result before
    // calling it.
    default: return nullptr;
  }
}
