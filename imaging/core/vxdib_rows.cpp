// Row routines shared by the codecs and the buffer: bit runs, red/blue swaps,
// nearest palette entries, depth conversion of palette rows, 1-bit expansion.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "vxdib.h"
#include "vxquantize.h"

// The byte shuffle of SSSE3 swaps red and blue five pixels at a time on x86;
// elsewhere the plain loop serves.
#if defined(__x86_64__) && defined(__GNUC__)
#include <tmmintrin.h>
#define VX_SWAP_SSSE3 1
#endif

TVX1BitExpansion VX1BitExpansion{};

void VXCopyBits(uint8_t* Dest, const uint8_t* Source, int64_t DestBit, int64_t SourceBit,
                int64_t Count, int64_t SourceLength) {
  if (Count < 1 || DestBit < 0 || SourceBit < 0 || !Dest || !Source) return;
  // Bits past the readable bytes count as 0 rather than being read.
  auto fetch8 = [&](int64_t bit) -> uint32_t {
    const int64_t i = bit >> 3;
    const int sh = static_cast<int>(bit & 7);
    const uint32_t hi = i < SourceLength ? Source[i] : 0;
    const uint32_t lo = (sh != 0 && i + 1 < SourceLength) ? Source[i + 1] : 0;
    return ((hi << 8 | lo) >> (8 - sh)) & 0xFF;
  };
  int64_t db = DestBit >> 3;
  const int off = static_cast<int>(DestBit & 7);
  if (off != 0) {
    const int bits = static_cast<int>(std::min<int64_t>(8 - off, Count));
    const uint32_t val = fetch8(SourceBit) >> off;
    const uint32_t mask = (0xFFu >> off) & ~(0xFFu >> (off + bits)) & 0xFF;
    Dest[db] = static_cast<uint8_t>((Dest[db] & ~mask) | (val & mask));
    Count -= bits;
    SourceBit += bits;
    ++db;
  }
  if (Count >= 8 && (SourceBit & 7) == 0) {
    const int64_t whole = Count >> 3;
    const int64_t si = SourceBit >> 3;
    const int64_t readable = std::clamp<int64_t>(SourceLength - si, 0, whole);
    if (readable > 0) std::memcpy(Dest + db, Source + si, static_cast<size_t>(readable));
    if (whole > readable) std::memset(Dest + db + readable, 0, static_cast<size_t>(whole - readable));
    db += whole;
    SourceBit += whole * 8;
    Count -= whole * 8;
  }
  while (Count >= 8) {
    Dest[db++] = static_cast<uint8_t>(fetch8(SourceBit));
    SourceBit += 8;
    Count -= 8;
  }
  if (Count > 0) {
    const uint32_t mask = ~(0xFFu >> Count) & 0xFF;
    Dest[db] = static_cast<uint8_t>((Dest[db] & ~mask) | (fetch8(SourceBit) & mask));
  }
}

#if defined(VX_SWAP_SSSE3)
namespace {

// Five pixels per 16-byte shuffle; the 16th byte is its own source, so a store
// that reaches one byte into the next pixel writes back what the next step reads.
// Stops while 16 bytes can still be read and written; returns the pixels done.
__attribute__((target("ssse3"))) int64_t CopyRGBSwapRBSsse3(uint8_t* Dest, const uint8_t* Source, int64_t Count) {
  const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
  int64_t i = 0;
  for (; i + 6 <= Count; i += 5) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Source + 3 * i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Dest + 3 * i), _mm_shuffle_epi8(v, order));
  }
  return i;
}

}  // namespace
#endif

void VXCopyRGBSwapRB(uint8_t* Dest, const uint8_t* Source, int64_t Count) {
#if defined(VX_SWAP_SSSE3)
  static const bool ssse3 = __builtin_cpu_supports("ssse3");
  if (ssse3 && Count > 0) {
    const int64_t done = CopyRGBSwapRBSsse3(Dest, Source, Count);
    Dest += 3 * done;
    Source += 3 * done;
    Count -= done;
  }
#endif
  for (int64_t i = 0; i < Count; ++i, Dest += 3, Source += 3) {
    const uint8_t a = Source[0], b = Source[1], c = Source[2];
    Dest[0] = c;
    Dest[1] = b;
    Dest[2] = a;
  }
}

void VXSwapRB(uint8_t* Row, int64_t Count) {
  for (int64_t i = 0; i < Count; ++i, Row += 3) std::swap(Row[0], Row[2]);
}

void VXSwapRB48(uint8_t* Row, int64_t Count) {
  for (int64_t i = 0; i < Count; ++i, Row += 6) {
    std::swap(Row[0], Row[4]);
    std::swap(Row[1], Row[5]);
  }
}

void VXSwapRBInRGBs(TVXRGB* Palette, int64_t Count) {
  for (int64_t i = 0; i < Count; ++i) std::swap(Palette[i].r, Palette[i].b);
}

int32_t VXNearestColorIndex(const TVXRGB* Palette, int32_t Count, int32_t Color) {
  const int r = (Color >> 16) & 0xFF, g = (Color >> 8) & 0xFF, b = Color & 0xFF;
  int32_t best = 1000, result = 0;
  for (int32_t i = 0; i < Count; ++i) {
    const int d = std::abs(Palette[i].r - r) + std::abs(Palette[i].g - g) + std::abs(Palette[i].b - b);
    if (d < best) {
      best = d;
      result = i;
    }
  }
  return result;
}

namespace {

TVXRGB PaletteEntry(std::span<const TVXRGB> Palette, size_t i) {
  return i < Palette.size() ? Palette[i] : TVXRGB{};
}

void PutRGB(uint8_t* d, const TVXRGB& c) {
  d[0] = c.b;
  d[1] = c.g;
  d[2] = c.r;
}

int32_t QuantIndex(TVXQuantizer* q, const uint8_t* p) {
  if (!q) return 0;
  return q->RGBToIndex(TVXRGB{p[0], p[1], p[2]});
}

}  // namespace

int32_t VXConvertScanline(const uint8_t* Source, uint8_t* Dest, uint16_t SourceBits,
                          uint16_t DestBits, uint16_t Count, std::span<const TVXRGB> Palette,
                          TVXQuantizer* Quantizer) {
  const int32_t n = Count;
  auto bytesFor = [n](int bits) -> int32_t {
    switch (bits) {
      case 1: return (n + 7) / 8;
      case 4: return (n + 1) / 2;
      case 8: return n;
      case 24: return 3 * n;
      default: return 0;
    }
  };
  const int32_t s = SourceBits, d = DestBits;
  if (s == 24 && d == 24) {
    std::memcpy(Dest, Source, static_cast<size_t>(3 * n));
  } else if (s == 24 && d == 8) {
    for (int32_t i = 0; i < n; ++i) Dest[i] = static_cast<uint8_t>(QuantIndex(Quantizer, Source + 3 * i));
  } else if (s == 24 && d == 4) {
    for (int32_t i = 0; i < n; ++i) {
      const uint8_t v = static_cast<uint8_t>(QuantIndex(Quantizer, Source + 3 * i) & 0x0F);
      Dest[i >> 1] |= (i & 1) ? v : static_cast<uint8_t>(v << 4);
    }
  } else if (s == 32 && d == 24) {
    for (int32_t i = 0; i < n; ++i) std::memcpy(Dest + 3 * i, Source + 4 * i, 3);
  } else if (s == 8 && d == 8) {
    std::memcpy(Dest, Source, static_cast<size_t>(n));
  } else if (s == 8 && d == 24) {
    for (int32_t i = 0; i < n; ++i) PutRGB(Dest + 3 * i, PaletteEntry(Palette, Source[i]));
  } else if (s == 8 && d == 1) {
    std::memset(Dest, 0, static_cast<size_t>((n + 7) / 8));
    for (int32_t i = 0; i < n; ++i)
      if (Source[i] & 1) Dest[i >> 3] |= static_cast<uint8_t>(0x80u >> (i & 7));
  } else if (s == 4 && d == 4) {
    std::memcpy(Dest, Source, static_cast<size_t>((n + 1) / 2));
  } else if (s == 4 && d == 8) {
    for (int32_t i = 0; i < n; ++i) Dest[i] = (i & 1) ? (Source[i >> 1] & 0x0F) : (Source[i >> 1] >> 4);
  } else if (s == 4 && d == 24) {
    for (int32_t i = 0; i < n; ++i) {
      const uint8_t v = (i & 1) ? (Source[i >> 1] & 0x0F) : (Source[i >> 1] >> 4);
      PutRGB(Dest + 3 * i, PaletteEntry(Palette, v));
    }
  } else if (s == 1 && d == 1) {
    std::memcpy(Dest, Source, static_cast<size_t>((n + 7) / 8));
  } else if (s == 1 && d == 8) {
    for (int32_t i = 0; i < n; ++i) Dest[i] = (Source[i >> 3] >> (7 - (i & 7))) & 1;
  } else if (s == 1 && d == 4) {
    for (int32_t i = 0; i < n; ++i) {
      const uint8_t v = (Source[i >> 3] >> (7 - (i & 7))) & 1;
      Dest[i >> 1] |= (i & 1) ? v : static_cast<uint8_t>(v << 4);
    }
  } else if (s == 1 && d == 24) {
    for (int32_t i = 0; i < n; ++i)
      PutRGB(Dest + 3 * i, PaletteEntry(Palette, (Source[i >> 3] >> (7 - (i & 7))) & 1));
  } else {
    // An unlisted pair leaves a defined (black) row rather than whatever the
    // caller's buffer held.
    std::memset(Dest, 0, static_cast<size_t>(bytesFor(d)));
  }
  return bytesFor(d);
}

void VXInit1BitExpansion() {
  for (int b = 0; b < 256; ++b)
    for (int k = 0; k < 8; ++k) {
      const uint8_t v = (b & (0x80 >> k)) ? 255 : 0;
      VX1BitExpansion[static_cast<size_t>(b)][static_cast<size_t>(3 * k)] = v;
      VX1BitExpansion[static_cast<size_t>(b)][static_cast<size_t>(3 * k + 1)] = v;
      VX1BitExpansion[static_cast<size_t>(b)][static_cast<size_t>(3 * k + 2)] = v;
    }
}
