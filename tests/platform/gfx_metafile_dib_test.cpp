// Bitmaps in metafiles: every bitmap record of both formats draws device-independent
// bitmaps of each depth, bottom-up and top-down, as Pillow decodes the same bitmap
// written as a BMP file; source rectangles, mirroring and raster operations; bitmap
// records whose sizes or offsets do not fit are skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "metafile_testutil.h"
#include "pyoracle.h"

namespace {

using namespace mftest;

constexpr int kW = 5, kH = 3;  // an odd width, so that rows are padded

// A kW x kH bitmap of Bpp bits: its header with colour table, and its rows.
struct TTestDib {
  std::vector<uint8_t> Bmi, Bits;
};

uint8_t Level(int V) { return static_cast<uint8_t>(V & 0xFF); }

TTestDib MakeDib(int Bpp, bool TopDown) {
  TTestDib d;
  const int colours = Bpp == 1 ? 2 : Bpp == 4 ? 16 : Bpp == 8 ? 20 : 0;
  auto put32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) d.Bmi.push_back(uint8_t(v >> (8 * i))); };
  put32(40);
  put32(kW);
  put32(static_cast<uint32_t>(TopDown ? -kH : kH));
  put32(1 | (static_cast<uint32_t>(Bpp) << 16));
  put32(0);  // BI_RGB
  put32(0);
  put32(0);
  put32(0);
  put32(static_cast<uint32_t>(colours == 20 ? 20 : 0));  // a short table for the 8-bit one
  put32(0);
  for (int i = 0; i < colours; ++i) d.Bmi.insert(d.Bmi.end(), {Level(255 - i * 53), Level(i * 91), Level(i * 37 + 20), 0});
  const int row = (kW * Bpp + 31) / 32 * 4;
  d.Bits.assign(static_cast<size_t>(row * kH), 0);
  for (int y = 0; y < kH; ++y) {
    uint8_t* r = &d.Bits[static_cast<size_t>(row * (TopDown ? y : kH - 1 - y))];
    for (int x = 0; x < kW; ++x) {
      const int index = colours ? (x * 7 + y * 3) % colours : 0;
      switch (Bpp) {
        case 1: r[x / 8] |= static_cast<uint8_t>(index << (7 - x % 8)); break;
        case 4: r[x / 2] |= static_cast<uint8_t>(index << (x % 2 ? 0 : 4)); break;
        case 8: r[x] = static_cast<uint8_t>(index); break;
        case 16: {
          const uint16_t v = static_cast<uint16_t>((x * 6 + 1) | ((y * 9 + 3) << 5) | ((x * 3 + y * 4 + 2) << 10));
          r[2 * x] = uint8_t(v);
          r[2 * x + 1] = uint8_t(v >> 8);
          break;
        }
        default: {
          uint8_t* p = r + x * (Bpp / 8);
          p[0] = Level(x * 50 + 10);
          p[1] = Level(y * 80 + 30);
          p[2] = Level(200 - x * 20 - y * 30);
          if (Bpp == 32) p[3] = 255;
        }
      }
    }
  }
  return d;
}

// The colours of the bitmap's pixels, top row first, as Pillow reads it from a BMP file.
std::vector<COLORREF> Decoded(const TTestDib& D) {
  std::string bmp = "BM";
  const uint32_t size = static_cast<uint32_t>(14 + D.Bmi.size() + D.Bits.size()), off = static_cast<uint32_t>(14 + D.Bmi.size());
  for (uint32_t v : {size, 0u, off})
    for (int i = 0; i < 4; ++i) bmp += static_cast<char>(v >> (8 * i));
  bmp.append(D.Bmi.begin(), D.Bmi.end());
  bmp.append(D.Bits.begin(), D.Bits.end());
  const std::vector<long> v = ParseInts(RunPyOracle(
      "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]).convert('RGB')\n"
      "print(' '.join('%d %d %d' % im.getpixel((x, y)) for y in range(im.height) for x in range(im.width)))\n",
      bmp));
  std::vector<COLORREF> out;
  for (size_t i = 0; i + 2 < v.size(); i += 3)
    out.push_back(RGB(static_cast<uint8_t>(v[i]), static_cast<uint8_t>(v[i + 1]), static_cast<uint8_t>(v[i + 2])));
  return out;
}

std::vector<int32_t> Words(const std::vector<uint8_t>& B) {
  std::vector<int32_t> w((B.size() + 3) / 4, 0);
  std::memcpy(w.data(), B.data(), B.size());
  return w;
}
std::vector<uint16_t> Halves(const std::vector<uint8_t>& B) {
  std::vector<uint16_t> w((B.size() + 1) / 2, 0);
  std::memcpy(w.data(), B.data(), B.size());
  return w;
}
int32_t FloatBits(float F) {
  int32_t v;
  std::memcpy(&v, &F, sizeof v);
  return v;
}

int Apart(COLORREF A, COLORREF B) {
  return std::max({std::abs(GetRValue(A) - GetRValue(B)), std::abs(GetGValue(A) - GetGValue(B)),
                   std::abs(GetBValue(A) - GetBValue(B))});
}

enum class TRec { EmfStretchDIBits, EmfBitBlt, EmfStretchBlt, EmfSetDIBits, WmfStretchDib, WmfDibStretchBlt, WmfDibBitBlt, WmfSetDibToDev };

// The picture of Kind drawing the source rectangle (SX, SY, SW, SH) of D onto
// (X, Y, W, H) with Rop. The blits without stretching take the source's size; the
// transfers to the device carry Scans lines from Start (all of them when Scans is 0).
struct TBlit {
  int X, Y, W, H, SX, SY, SW, SH;
  uint32_t Rop = 0x00CC0020;
  int Start = 0, Scans = 0;
};
std::vector<uint8_t> Picture(TRec Kind, const TTestDib& D, const TBlit& B) {
  const int32_t bmi = static_cast<int32_t>(D.Bmi.size()), bits = static_cast<int32_t>(D.Bits.size());
  const int32_t rop = static_cast<int32_t>(B.Rop);
  std::vector<int32_t> r;
  switch (Kind) {
    case TRec::EmfStretchDIBits:
      r = {81, 0, 0, 0, 0, 0, B.X, B.Y, B.SX, B.SY, B.SW, B.SH, 80, bmi, 80 + bmi, bits, 0, rop, B.W, B.H};
      break;
    case TRec::EmfSetDIBits:
      r = {80, 0, 0, 0, 0, 0, B.X, B.Y, B.SX, B.SY, B.SW, B.SH, 76, bmi, 76 + bmi, bits, 0, B.Start, B.Scans ? B.Scans : kH};
      break;
    case TRec::EmfBitBlt:
    case TRec::EmfStretchBlt: {
      const int32_t head = Kind == TRec::EmfBitBlt ? 100 : 108;
      r = {Kind == TRec::EmfBitBlt ? 76 : 77, 0, 0, 0, 0, 0, B.X, B.Y, B.W, B.H, rop, B.SX, B.SY,
           FloatBits(1), 0, 0, FloatBits(1), 0, 0, 0, 0, head, bmi, head + bmi, bits};
      if (Kind == TRec::EmfStretchBlt) r.insert(r.end(), {B.SW, B.SH});
      break;
    }
    default: {
      std::vector<uint8_t> packed = D.Bmi;
      packed.insert(packed.end(), D.Bits.begin(), D.Bits.end());
      auto s = [](int64_t V) { return static_cast<uint16_t>(V); };
      const uint16_t lo = s(B.Rop), hi = s(B.Rop >> 16);
      std::vector<uint16_t> w;
      if (Kind == TRec::WmfStretchDib) w = {0x0F43, lo, hi, 0, s(B.SH), s(B.SW), s(B.SY), s(B.SX)};
      if (Kind == TRec::WmfDibStretchBlt) w = {0x0B41, lo, hi, s(B.SH), s(B.SW), s(B.SY), s(B.SX)};
      if (Kind == TRec::WmfDibBitBlt) w = {0x0940, lo, hi, s(B.SY), s(B.SX)};
      if (Kind == TRec::WmfSetDibToDev) w = {0x0D33, 0, s(B.Scans ? B.Scans : kH), s(B.Start), s(B.SY), s(B.SX)};
      w.insert(w.end(), {s(B.H), s(B.W), s(B.Y), s(B.X)});
      const std::vector<uint16_t> dib = Halves(packed);
      w.insert(w.end(), dib.begin(), dib.end());
      return Wmf(64, 48, {w});
    }
  }
  const std::vector<int32_t> a = Words(D.Bmi), b = Words(D.Bits);
  r.insert(r.end(), a.begin(), a.end());
  r.insert(r.end(), b.begin(), b.end());
  r[1] = static_cast<int32_t>(r.size() * 4);
  return Emf(0, 0, 63, 47, {r, {14, 20, 0, 0, 20}});
}

// Plays Data into a white 64 x 48 picture.
struct TPlayed {
  TTestDC T{64, 48};
  explicit TPlayed(const std::vector<uint8_t>& Data) { PlayMetafile(T.DC, Data, TRect{0, 0, 64, 48}); }
};

TEST(MetafileBitmaps, EveryRecordDrawsEveryDepthAsPillowDecodesIt) {
  if (!PyOracleAvailable()) GTEST_SKIP() << "no Pillow";
  // Each source pixel becomes a 4 x 4 block at (8, 4); the blits without stretching draw 1:1.
  for (int bpp : {1, 4, 8, 16, 24, 32})
    for (bool topDown : {false, true}) {
      const TTestDib d = MakeDib(bpp, topDown);
      const std::vector<COLORREF> want = Decoded(d);
      ASSERT_EQ(want.size(), size_t{kW * kH});
      for (TRec kind : {TRec::EmfStretchDIBits, TRec::EmfBitBlt, TRec::EmfStretchBlt, TRec::EmfSetDIBits,
                        TRec::WmfStretchDib, TRec::WmfDibStretchBlt, TRec::WmfDibBitBlt, TRec::WmfSetDibToDev}) {
        const bool stretch = kind != TRec::EmfBitBlt && kind != TRec::WmfDibBitBlt && kind != TRec::EmfSetDIBits &&
                             kind != TRec::WmfSetDibToDev;
        const int cell = stretch ? 4 : 1;
        TPlayed p(Picture(kind, d, TBlit{8, 4, kW * cell, kH * cell, 0, 0, kW, kH}));
        // Five-bit samples widen by a rule of one's own (Pillow's rounds down): one level apart.
        for (int y = 0; y < kH; ++y)
          for (int x = 0; x < kW; ++x)
            ASSERT_LE(Apart(p.T.At(8 + x * cell + cell / 2, 4 + y * cell + cell / 2), want[size_t(y * kW + x)]), bpp == 16 ? 2 : 0)
                << bpp << (topDown ? " top-down" : " bottom-up") << " record " << int(kind) << " at " << x << "," << y;
        EXPECT_EQ(p.T.At(7, 4), RGB(255, 255, 255));
        EXPECT_EQ(p.T.At(8 + kW * cell, 4 + kH * cell - 1), RGB(255, 255, 255));
      }
    }
}

TEST(MetafileBitmaps, SourceRectanglesMirrorsAndRasterOperations) {
  if (!PyOracleAvailable()) GTEST_SKIP() << "no Pillow";
  for (bool topDown : {false, true}) {
    const TTestDib d = MakeDib(24, topDown);
    const std::vector<COLORREF> px = Decoded(d);
    auto src = [&](int x, int y) { return px[size_t(y * kW + x)]; };
    // The 2 x 1 source at (1, 0): blits count rows from the top, the DIB transfers count
    // a bottom-up bitmap's rows from the bottom (a top-down one's from the top).
    for (TRec kind : {TRec::EmfBitBlt, TRec::EmfStretchBlt, TRec::EmfStretchDIBits, TRec::WmfDibBitBlt,
                      TRec::WmfDibStretchBlt, TRec::WmfStretchDib}) {
      const bool transfer = kind == TRec::EmfStretchDIBits || kind == TRec::WmfStretchDib;
      const int row = transfer && !topDown ? kH - 1 : 0;
      TPlayed p(Picture(kind, d, TBlit{10, 10, 2, 1, 1, 0, 2, 1}));
      EXPECT_EQ(p.T.At(10, 10), src(1, row)) << int(kind);
      EXPECT_EQ(p.T.At(11, 10), src(2, row)) << int(kind);
      EXPECT_EQ(p.T.At(12, 10), RGB(255, 255, 255)) << int(kind);
    }
    // A transfer of one band of scan lines (the middle row) draws that row where it belongs.
    for (TRec kind : {TRec::EmfSetDIBits, TRec::WmfSetDibToDev}) {
      TTestDib band = d;
      const size_t row = d.Bits.size() / kH;
      band.Bits.assign(d.Bits.begin() + std::ptrdiff_t(row), d.Bits.begin() + std::ptrdiff_t(2 * row));
      TPlayed p(Picture(kind, band, TBlit{10, 10, kW, kH, 0, 0, kW, kH, SRCCOPY, 1, 1}));
      for (int x = 0; x < kW; ++x) EXPECT_EQ(p.T.At(10 + x, 11), src(x, 1)) << int(kind);
      EXPECT_EQ(p.T.At(10, 10), RGB(255, 255, 255)) << int(kind);
      EXPECT_EQ(p.T.At(10, 12), RGB(255, 255, 255)) << int(kind);
    }
    // A negative destination width mirrors: the first source column lands at the origin.
    TPlayed m(Picture(TRec::EmfStretchDIBits, d, TBlit{20, 10, -kW, kH, 0, 0, kW, kH}));
    const int origin = m.T.At(20, 10) == src(0, 0) ? 20 : 19;
    for (int x = 0; x < kW; ++x) EXPECT_EQ(m.T.At(origin - x, 10), src(x, 0));
  }
  // Raster operations against a grey background.
  const TTestDib d = MakeDib(24, false);
  const COLORREF s = Decoded(d)[0], g = RGB(0x66, 0x99, 0xCC);
  auto with = [&](uint32_t Rop) {
    return [=](COLORREF S, COLORREF D) -> COLORREF {
      switch (Rop) {
        case SRCAND: return S & D;
        case SRCPAINT: return S | D;
        case SRCINVERT: return S ^ D;
        case NOTSRCCOPY: return ~S & 0xFFFFFF;
        default: return S;
      }
    };
  };
  for (uint32_t rop : {SRCCOPY, SRCAND, SRCPAINT, SRCINVERT, NOTSRCCOPY}) {
    TTestDC t(64, 48, g);
    PlayMetafile(t.DC, Picture(TRec::EmfStretchDIBits, d, TBlit{0, 0, 1, 1, 0, 2, 1, 1, rop}), TRect{0, 0, 64, 48});
    EXPECT_EQ(t.At(0, 0), with(rop)(s, g)) << std::hex << rop;
    EXPECT_EQ(t.At(1, 0), g);
  }
}

TEST(MetafileBitmaps, RecordsThatDoNotHoldTheirBitmapAreSkipped) {
  const TTestDib good = MakeDib(8, false);
  struct Case {
    const char* What;
    std::function<void(TTestDib&)> Spoil;
  };
  for (const Case& c : std::vector<Case>{
           {"rows cut short", [](TTestDib& D) { D.Bits = std::vector<uint8_t>(D.Bits.begin(), D.Bits.begin() + 20); }},
           {"table cut short", [](TTestDib& D) { D.Bmi.resize(60); }},
           {"huge width", [](TTestDib& D) { D.Bmi[7] = 0x7F; }},
           {"negative width", [](TTestDib& D) { D.Bmi[7] = 0x80; }},
           {"most negative height", [](TTestDib& D) { D.Bmi[8] = D.Bmi[9] = D.Bmi[10] = 0; D.Bmi[11] = 0x80; }},
           {"depth 7", [](TTestDib& D) { D.Bmi[14] = 7; }},
           {"compressed", [](TTestDib& D) { D.Bmi[16] = 1; }},
           {"huge table", [](TTestDib& D) { D.Bmi[32] = D.Bmi[33] = D.Bmi[34] = 0xFF; }},
           {"header size past the data", [](TTestDib& D) { D.Bmi[1] = 0x40; }},
       }) {
    TTestDib d = good;
    c.Spoil(d);
    for (TRec kind : {TRec::EmfStretchDIBits, TRec::EmfBitBlt, TRec::EmfSetDIBits, TRec::WmfStretchDib, TRec::WmfDibBitBlt,
                      TRec::WmfSetDibToDev}) {
      TPlayed p(Picture(kind, d, TBlit{0, 0, kW, kH, 0, 0, kW, kH}));
      EXPECT_EQ(p.T.At(0, 0), RGB(255, 255, 255)) << c.What << " " << int(kind);
    }
  }
  // Offsets past the record and a source that a shrink would walk for hours.
  std::vector<uint8_t> e = Picture(TRec::EmfStretchDIBits, good, TBlit{0, 0, 64, 48, 0, 0, kW, kH});
  for (size_t field : {48u, 56u}) {
    std::vector<uint8_t> bad = e;
    bad[88 + field + 2] = 0x7F;
    TPlayed p(bad);
    EXPECT_EQ(p.T.At(10, 10), RGB(255, 255, 255));
  }
  TPlayed far(Picture(TRec::EmfStretchDIBits, good, TBlit{0, 0, 64, 48, -2000000000, -2000000000, 2147483647, 2147483647}));
  TPlayed farW(Picture(TRec::WmfDibStretchBlt, good, TBlit{0, 0, 64, 48, -32768, -32768, 32767, 32767}));
}

}  // namespace
