// Camera-RAW loaders on synthetic data from the tests' own packer: each loader must
// deliver exactly the samples packed (with its shift and its row order). The filter
// pattern is 0 here, so that every sample lands in channel 0 of its pixel.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>

#include "raw_packer.h"
#include "testtools.h"
#include "vxraw.h"
#include "vxraw_context.h"

using namespace rawpack;

namespace {

// A deterministic sample of Bits bits for (row, col).
uint32_t Sample(int32_t Row, int32_t Col, int Bits) {
  uint32_t x = static_cast<uint32_t>(Row * 7919 + Col * 104729 + 12345);
  x ^= x >> 13;
  x *= 0x5BD1E995u;
  x ^= x >> 15;
  return x & ((1u << Bits) - 1);
}

struct TRun {
  TVXRawContext C;
  std::vector<uint8_t> Data;
  std::unique_ptr<TFixedMemoryStream> Stream;
};

// Runs Loader over Data with a context of Height x Width visible pixels.
std::unique_ptr<TRun> Load(std::vector<uint8_t> Data, int32_t Height, int32_t Width,
                           const std::function<void(TVXRawContext&)>& Setup, TVXRawLoader Loader) {
  auto r = std::make_unique<TRun>();
  r->Data = std::move(Data);
  r->Stream = std::make_unique<TFixedMemoryStream>(r->Data.data(), static_cast<int64_t>(r->Data.size()));
  TVXRawContext& C = r->C;
  C.Stream = r->Stream.get();
  C.FileSize = static_cast<int64_t>(r->Data.size());
  C.Height = C.IHeight = Height;
  C.Width = C.IWidth = Width;
  C.RawHeight = Height;
  C.RawWidth = Width;
  C.Filters = 0;
  if (Setup) Setup(C);
  C.Image.assign(static_cast<size_t>(C.IHeight) * C.IWidth, {0, 0, 0, 0});
  RawSeek(C, C.DataOffset);
  Loader(C);
  return r;
}

uint16_t At(const TRun& R, int32_t Row, int32_t Col, int Channel = 0) {
  return R.C.Image[static_cast<size_t>(Row) * R.C.IWidth + Col][static_cast<size_t>(Channel)];
}

// Checks every visible sample against Expected(row, col).
void ExpectPlane(const TRun& R, const std::function<uint32_t(int32_t, int32_t)>& Expected) {
  int bad = 0;
  for (int32_t y = 0; y < R.C.Height && bad < 5; ++y)
    for (int32_t x = 0; x < R.C.Width && bad < 5; ++x)
      if (At(R, y, x) != static_cast<uint16_t>(Expected(y, x))) {
        ADD_FAILURE() << "at " << y << "," << x << ": " << At(R, y, x) << " != " << Expected(y, x);
        ++bad;
      }
}

TEST(RawLoaders, UnpackedVariantsShiftAndOrder) {
  struct TCase {
    TVXRawLoader Loader;
    int Shift;  // right; negative = left
  };
  const TCase cases[] = {{RawLoadUnpacked1, 0}, {RawLoadUnpacked3, -2}, {RawLoadUnpacked4, -4}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Shift);
    const int32_t h = 5, w = 6, rw = 8;
    TBytes b;
    b.PadTo(16);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < rw; ++x) b.U16(Sample(y, x, 16));
    auto r = Load(b.D, h, w, [&](TVXRawContext& C) { C.RawWidth = rw; C.DataOffset = 16; }, c.Loader);
    ExpectPlane(*r, [&](int32_t y, int32_t x) {
      const uint32_t v = Sample(y, x, 16);
      return (c.Shift >= 0 ? v >> c.Shift : v << -c.Shift) & 0xFFFF;
    });
  }
}

TEST(RawLoaders, Packed12Rows) {
  const int32_t h = 4, w = 10, rw = 18;  // rw - w * 3 / 2 = 3 bytes skipped per row
  TBitWriter bits;
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) bits.Put(Sample(y, x, 12), 12);
    bits.Put(0xABCDEF, 24);
  }
  auto r = Load(bits.Finish(), h, w, [&](TVXRawContext& C) { C.RawWidth = rw; }, RawLoadPacked12);
  ExpectPlane(*r, [](int32_t y, int32_t x) { return Sample(y, x, 12) << 2; });

}

TEST(RawLoaders, CanonTenBitGroupsAndRowOrder) {
  // PowerShot 600: rows stored 0, 2, 4, ..., then 1, 3, ...
  const int32_t h = 5, w = 850;
  TBytes b;
  std::vector<int32_t> order;
  for (int32_t y = 0; y < h; y += 2) order.push_back(y);
  for (int32_t y = 1; y < h; y += 2) order.push_back(y);
  for (int32_t y : order)
    for (int32_t g = 0; g < 112; ++g) {
      uint32_t s[8];
      for (int k = 0; k < 8; ++k) s[k] = Sample(y, g * 8 + k, 10);
      const uint8_t bytes[10] = {
          static_cast<uint8_t>(s[0] >> 2), static_cast<uint8_t>((s[0] & 3) << 6 | (s[1] & 3) << 4 | (s[2] & 3) << 2 | (s[3] & 3)),
          static_cast<uint8_t>(s[1] >> 2), static_cast<uint8_t>(s[2] >> 2), static_cast<uint8_t>(s[3] >> 2),
          static_cast<uint8_t>(s[4] >> 2), static_cast<uint8_t>(s[5] >> 2), static_cast<uint8_t>(s[6] >> 2),
          static_cast<uint8_t>(s[7] >> 2), static_cast<uint8_t>((s[7] & 3) << 6 | (s[6] & 3) << 4 | (s[5] & 3) << 2 | (s[4] & 3))};
      for (uint8_t v : bytes) b.U8(v);
    }
  auto r = Load(b.D, h, w, nullptr, RawLoadCanon600);
  ExpectPlane(*r, [](int32_t y, int32_t x) { return Sample(y, x, 10) << 4; });
  // The columns past the visible width measure the black level.
  int64_t sum = 0;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = w; x < 896; ++x) sum += Sample(y, x, 10);
  EXPECT_EQ(r->C.Black, sum * 16 / ((896 - w) * h));

  // PowerShot A5: byte pairs of a 10-bit stream exchanged.
  const int32_t rw = 16;
  TBytes a;
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t g = 0; g < rw / 8; ++g) {
      uint32_t s[8];
      for (int k = 0; k < 8; ++k) s[k] = Sample(y, g * 8 + k, 10);
      const uint8_t bytes[10] = {static_cast<uint8_t>((s[0] & 3) << 6 | s[1] >> 4), static_cast<uint8_t>(s[0] >> 2),
                                 static_cast<uint8_t>((s[2] & 63) << 2 | s[3] >> 8), static_cast<uint8_t>((s[1] & 15) << 4 | s[2] >> 6),
                                 static_cast<uint8_t>(s[4] >> 2), static_cast<uint8_t>(s[3] & 255),
                                 static_cast<uint8_t>((s[5] & 15) << 4 | s[6] >> 6), static_cast<uint8_t>((s[4] & 3) << 6 | s[5] >> 4),
                                 static_cast<uint8_t>(s[7] & 255), static_cast<uint8_t>((s[6] & 63) << 2 | s[7] >> 8)};
      for (uint8_t v : bytes) a.U8(v);
    }
  auto a5 = Load(a.D, 3, 12, [&](TVXRawContext& C) { C.RawWidth = rw; }, RawLoadCanonA5);
  ExpectPlane(*a5, [](int32_t y, int32_t x) { return Sample(y, x, 10) << 4; });
}

TEST(RawLoaders, PhaseOneKeysUnscrambleWordPairs) {
  // Data offset 0: a skip count n = 0 at 8, the key words 296 bytes after it (at
  // 308), the raster of big-endian words at 12.
  const int32_t h = 3, w = 6, rw = 8, left = 1;
  const uint16_t ka = 0x1357, kb = 0xBEEF;
  TBytes b;
  b.PadTo(12);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < rw; x += 2) {
      const uint16_t w0 = static_cast<uint16_t>(Sample(y, x, 16)), w1 = static_cast<uint16_t>(Sample(y, x + 1, 16));
      // The inverse of the loader's exchange of alternate bits.
      const uint16_t X = static_cast<uint16_t>((w1 & 0xAAAA) | (w0 & 0x5555));
      const uint16_t Y = static_cast<uint16_t>((w0 & 0xAAAA) | (w1 & 0x5555));
      b.U16(X ^ ka);
      b.U16(Y ^ kb);
    }
  b.Put16At(308, ka);
  b.Put16At(310, kb);
  auto r = Load(b.D, h, w, [&](TVXRawContext& C) { C.RawWidth = rw; C.LeftMargin = left; C.Order = 0x4D4D; },
                RawLoadPhaseOne);
  ExpectPlane(*r, [&](int32_t y, int32_t x) { return Sample(y, x + left, 16); });
}

TEST(RawLoaders, KodakEasyCurveAndBlack) {
  const int32_t h = 3, w = 5, rw = 8;
  TBytes b;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < rw; ++x) b.U8(Sample(y, x, 8));
  auto r = Load(b.D, h, w, [&](TVXRawContext& C) { C.RawWidth = rw; C.Model = "DC50"; }, kodak_easy_load_raw);
  ExpectPlane(*r, [](int32_t y, int32_t x) { return Sample(y, x, 8) << 2; });
  int64_t sum = 0;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = w; x < rw; ++x) sum += Sample(y, x, 8);
  EXPECT_EQ(r->C.Black, sum * 4 / ((rw - w) * h));
  auto dc25 = Load(b.D, h, w, [&](TVXRawContext& C) { C.RawWidth = rw; C.Model = "DC25"; }, kodak_easy_load_raw);
  EXPECT_EQ(dc25->C.Black, 0);
}

// Lossless JPEG as Canon and Kodak store it: two interleaved components, each
// predicted from the previous value of its component in the row, the first two
// columns from the first two of the row before.
std::vector<uint8_t> LosslessJpeg(int32_t Rows, int32_t Columns, const std::function<int32_t(int32_t, int32_t)>& Value) {
  const uint8_t table[16 + 13] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  THuffman huff(table, static_cast<int>(sizeof table));
  TBytes b;
  b.U16(0xFFD8);
  b.U16(0xFFC3);
  b.U16(2 + 12);
  b.U8(12);
  b.U16(static_cast<uint32_t>(Rows));
  b.U16(static_cast<uint32_t>(Columns / 2));
  b.U8(2);
  for (int k = 0; k < 6; ++k) b.U8(0);
  b.U16(0xFFC4);
  b.U16(2 + 2 * (1 + sizeof table));
  for (int t = 0; t < 2; ++t) {
    b.U8(t);
    for (uint8_t v : table) b.U8(v);
  }
  b.U16(0xFFDA);
  b.U16(2 + 6);
  for (int i = 0; i < 6; ++i) b.U8(0);
  TBitWriter bits(true);
  int32_t vpred[2] = {2048, 2048}, hpred[2] = {0, 0};
  for (int32_t r = 0; r < Rows; ++r)
    for (int32_t c = 0; c < Columns; ++c) {
      const int32_t v = Value(r, c);
      int32_t d;
      if (c < 2) {
        d = v - vpred[c];
        vpred[c] = hpred[c] = v;
      } else {
        d = v - hpred[c & 1];
        hpred[c & 1] = v;
      }
      PutDiff(bits, huff, d);
    }
  b.Append(bits.Finish());
  return b.D;
}

TEST(RawLoaders, LosslessJpegRowsAndMargins) {
  const int32_t rows = 6, cols = 12;
  auto value = [](int32_t r, int32_t c) { return static_cast<int32_t>(Sample(r, c, 12)); };
  auto r = Load(LosslessJpeg(rows, cols, value), rows - 1, cols - 2, [&](TVXRawContext& C) {
    C.RawWidth = cols;
    C.RawHeight = rows;
    C.TopMargin = 1;
    C.LeftMargin = 2;
  }, RawLoadLosslessJpeg);
  ExpectPlane(*r, [&](int32_t y, int32_t x) { return static_cast<uint32_t>(value(y + 1, x + 2)) << 2; });
}

TEST(RawLoaders, NikonCompressedThroughItsCurve) {
  const uint8_t table[29] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 2, 0, 0, 0, 0, 0, 0, 5, 4, 3, 6, 2, 7, 1, 0, 8, 9, 11, 10, 12};
  THuffman huff(table, static_cast<int>(sizeof table));
  const int32_t h = 4, w = 8;
  const int32_t n = 1024;
  TBytes b;
  // Curve block at 16: four vertical predictors, the count, the curve (v -> 3v + 1).
  b.PadTo(16);
  const int32_t vp[4] = {100, 200, 300, 400};
  for (int32_t v : vp) b.U16(static_cast<uint32_t>(v));
  b.U16(n);
  for (int32_t i = 0; i < n; ++i) b.U16(static_cast<uint32_t>(3 * i + 1));
  const size_t data = b.Size();
  int32_t vpred[4] = {100, 200, 300, 400}, hpred[2] = {};
  TBitWriter bits;
  auto value = [](int32_t y, int32_t x) { return static_cast<int32_t>(Sample(y, x, 10)); };
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const int32_t v = value(y, x);
      int32_t d;
      if (x < 2) {
        const int i = 2 * (y & 1) + (x & 1);
        d = v - vpred[i];
        vpred[i] = hpred[x] = v;
      } else {
        d = v - hpred[x & 1];
        hpred[x & 1] = v;
      }
      PutDiff(bits, huff, d);
    }
  b.Append(bits.Finish());
  auto r = Load(b.D, h, w, [&](TVXRawContext& C) {
    C.CurveOffset = 16;
    C.DataOffset = static_cast<int64_t>(data);
  }, nikon_compressed_load_raw);
  ExpectPlane(*r, [&](int32_t y, int32_t x) { return static_cast<uint32_t>(3 * value(y, x) + 1) << 2; });
}

TEST(RawLoaders, BitReaderResetsAndSkipsStuffedZero) {
  std::vector<uint8_t> data = {0xFF, 0x00, 0xA5, 0x3C, 0, 0, 0, 0, 0, 0};
  TFixedMemoryStream s(data.data(), static_cast<int64_t>(data.size()));
  TVXRawContext C;
  C.Stream = &s;
  C.ZeroAfterFF = 1;
  EXPECT_EQ(RawGetBits(C, -1), 0);
  EXPECT_EQ(RawGetBits(C, 0), 0);
  EXPECT_EQ(RawGetBits(C, 8), 0xFF);
  EXPECT_EQ(RawGetBits(C, 4), 0xA);
  EXPECT_EQ(RawGetBits(C, 12), 0x53C);
}

TEST(RawLoaders, DecoderPoolOverflowRaises) {
  // 255 codes of each length 11..16: some 1500 leaves, a tree of some 3000 nodes.
  std::vector<uint8_t> table(16 + 6 * 255, 0);
  for (int len = 11; len <= 16; ++len) table[static_cast<size_t>(len - 1)] = 255;
  TVXRawContext C;
  RawInitDecoder(C);
  EXPECT_THROW(RawMakeDecoder(C, RawNewNode(C), table.data(), static_cast<int32_t>(table.size()), 0), Exception);
}

TEST(RawLoaders, FoveonCurvesAndDecoder) {
  static const int32_t curveB[] = {20, 0, 1, 1, 2, 3, 3, 4, 4, 5, 5, 6, 6, 6, 7, 7, 7, 7, 7, 7, 7};
  EXPECT_EQ(RawApplyCurve(-20, curveB), -7 - 1);
  EXPECT_EQ(RawApplyCurve(-25, curveB), -8);
  EXPECT_EQ(RawApplyCurve(20, curveB), 8);
  EXPECT_EQ(RawApplyCurve(3, curveB), 2);
  EXPECT_EQ(RawApplyCurve(-3, curveB), -2);

  // A Foveon raster: difference table and code words at 260, codes "0" -> index 0
  // (difference +5) and "1" -> index 1 (difference -2), raw size 4 x 3.
  TBytes b;
  b.BigEndian = false;
  b.PadTo(248);
  b.U32(4);
  b.U32(3);
  b.PadTo(260);
  for (int i = 0; i < 1024; ++i) b.U16(i == 0 ? 5 : i == 1 ? static_cast<uint16_t>(-2) : 0);
  for (int i = 0; i < 1024; ++i) b.U32(i == 0 ? (1u << 27) | 0 : i == 1 ? (1u << 27) | 1 : 0);
  TBitWriter bits;
  std::vector<std::array<int, 3>> expect;
  for (int32_t row = 0; row < 3; ++row) {
    int pred[3] = {};
    for (int32_t col = 0; col < 4; ++col) {
      std::array<int, 3> px{};
      for (int c = 0; c < 3; ++c) {
        const int bit = static_cast<int>(Sample(row, col * 3 + c, 1));
        bits.Put(static_cast<uint32_t>(bit), 1);
        pred[c] += bit ? -2 : 5;
        px[static_cast<size_t>(c)] = pred[c];
      }
      expect.push_back(px);
    }
    // Each row starts on a 32-bit boundary of the bit stream (12 bits used, 20 left).
    bits.Put(0, 20);
  }
  b.Append(bits.Finish());
  auto r = Load(b.D, 3, 4, [](TVXRawContext& C) { C.RawWidth = 4; C.RawHeight = 3; C.Order = 0x4949; }, RawLoadFoveon);
  for (int32_t row = 0; row < 3; ++row)
    for (int32_t col = 0; col < 4; ++col)
      for (int c = 0; c < 3; ++c) {
        const int want = row == 0 && col == 0 ? 0 : std::max(expect[static_cast<size_t>(row * 4 + col)][static_cast<size_t>(c)], 0);
        EXPECT_EQ(At(*r, row, col, c), want) << row << "," << col << "," << c;
      }
}

}  // namespace

namespace {

// Canon's block code: 64 differences per block, the first by the first tree (run 0),
// the others by the second; each value predicted from the previous one of its parity
// in the row (512 at a row's start); the first difference of a block is relative to
// the first of the block before.
std::vector<uint8_t> CanonBlocks(int32_t RawWidth, int32_t Rows, const std::function<int32_t(int32_t, int32_t)>& V) {
  THuffman first(RawCanonTable(0, false), 29), second(RawCanonTable(0, true), 178);
  TBitWriter bits(true);
  int32_t carry = 0;
  for (int32_t row = 0; row < Rows; row += 8) {
    std::vector<int32_t> diffs;
    for (int32_t r = 0; r < 8; ++r) {
      int32_t base[2] = {512, 512};
      for (int32_t x = 0; x < RawWidth; ++x) {
        const int32_t v = V(row + r, x);
        diffs.push_back(v - base[x & 1]);
        base[x & 1] = v;
      }
    }
    for (size_t b = 0; b < diffs.size(); b += 64) {
      for (size_t i = 0; i < 64; ++i) {
        int32_t d = diffs[b + i];
        if (i == 0) {
          const int32_t coded = d - carry;
          carry = d;
          d = coded;
        }
        const int n = Category(d);
        (i == 0 ? first : second).Put(bits, n);
        if (n) bits.Put(static_cast<uint32_t>(d < 0 ? d + (1 << n) - 1 : d), n);
      }
    }
  }
  return bits.Finish();
}

}  // namespace

TEST(RawLoaders, CanonCompressedBlocks) {
  const int32_t rw = 16, rows = 16, w = 12;
  auto value = [](int32_t y, int32_t x) { return 101 + (37 * x + 11 * y) % 700; };
  TBytes b;
  b.PadTo(540);
  b.Append(CanonBlocks(rw, rows, value));
  b.U8(0xFF);  // an FF followed by 00: the file has no low bits
  b.U8(0x00);
  auto r = Load(b.D, rows, w, [&](TVXRawContext& C) {
    C.RawWidth = rw;
    C.RawHeight = rows;
    RawInitCanonTables(C, 0);
  }, canon_compressed_load_raw);
  ExpectPlane(*r, [&](int32_t y, int32_t x) { return static_cast<uint32_t>(value(y, x)) << 4; });
  int64_t black = 0;
  for (int32_t y = 0; y < rows; ++y)
    for (int32_t x = w; x < rw; ++x) black += value(y, x);
  EXPECT_EQ(r->C.Black, (black << 4) / ((rw - w) * rows));
}

TEST(RawLoaders, NikonPackedRowsAndSkips) {
  // Rows as read, the visible part from the left margin on.
  {
    const int32_t h = 3, w = 6, rw = 8;
    TBitWriter bits;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < rw; ++x) bits.Put(Sample(y, x, 12), 12);
    auto r = Load(bits.Finish(), h, w, [](TVXRawContext& C) { C.RawWidth = rw; C.LeftMargin = 1; C.Model = "D1X"; },
                  RawLoadNikonPacked);
    ExpectPlane(*r, [](int32_t y, int32_t x) { return Sample(y, x + 1, 12) << 2; });
  }
  // Compression 34713: 8 bits after every tenth value of a row.
  TBitWriter bits;
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 20; ++x) {
      bits.Put(Sample(y, x, 12), 12);
      if (x % 10 == 9) bits.Put(0x5A, 8);
    }
  auto d = Load(bits.Finish(), 2, 20, [](TVXRawContext& C) { C.Compression = 34713; C.Model = "D100"; },
                RawLoadNikonPacked);
  ExpectPlane(*d, [](int32_t y, int32_t x) { return Sample(y, x, 12) << 2; });
}

namespace {

// Kodak's length-coded colour-filter rows, one block of at most 256 values per row:
// the lengths table (4 bits each), then the differences as 32-bit groups of bytes
// read least significant first with the byte pairs exchanged, each difference taken
// from the low bits.
std::vector<uint8_t> KodakCfaBlocks(int32_t h, int32_t w, const std::function<int32_t(int32_t, int32_t)>& value) {
  TBytes b;
  for (int32_t y = 0; y < h; ++y) {
    int32_t pred[2] = {0, 0};
    std::vector<int32_t> d, len;
    for (int32_t x = 0; x < w; ++x) {
      d.push_back(value(y, x) - pred[x & 1]);
      pred[x & 1] = value(y, x);
      len.push_back(Category(d.back()));
    }
    for (int32_t x = 0; x < w; x += 2) b.U8(static_cast<uint32_t>(len[static_cast<size_t>(x)] | len[static_cast<size_t>(x) + 1] << 4));
    // The bit buffer: differences packed from the least significant bit up.
    uint64_t acc = 0;
    int n = 0;
    std::vector<uint8_t> stream;
    for (int32_t x = 0; x < w; ++x) {
      const int k = len[static_cast<size_t>(x)];
      const int32_t v = d[static_cast<size_t>(x)] < 0 ? d[static_cast<size_t>(x)] + (1 << k) - 1 : d[static_cast<size_t>(x)];
      acc |= static_cast<uint64_t>(v) << n;
      n += k;
    }
    while (n > 0 || stream.size() % 4) {
      stream.push_back(static_cast<uint8_t>(acc));
      acc >>= 8;
      n -= 8;
    }
    // The loader takes byte k of each group of four at bit (8k) xor 8.
    for (size_t g = 0; g < stream.size(); g += 4) std::swap(stream[g], stream[g + 1]), std::swap(stream[g + 2], stream[g + 3]);
    b.Append(stream);
  }
  return b.D;
}

}  // namespace

TEST(RawLoaders, KodakLengthCodedBlocks) {
  const int32_t h = 2, w = 8;
  auto value = [](int32_t y, int32_t x) { return static_cast<int32_t>(100 + 10 * x + 3 * y + (x & 1) * 50); };
  auto r = Load(KodakCfaBlocks(h, w, value), h, w, nullptr, RawLoadKodakCompressed);
  ExpectPlane(*r, [&](int32_t y, int32_t x) { return static_cast<uint32_t>(value(y, x)) << 2; });
}

namespace {

// Compares a loader's work image with the samples a mapping places: Place(row, col)
// of every stored sample gives its target and value; later samples win.
void ExpectPlaced(const TRun& R, const std::function<void(std::map<std::pair<int32_t, int32_t>, uint32_t>&)>& Place) {
  std::map<std::pair<int32_t, int32_t>, uint32_t> want;
  Place(want);
  int bad = 0;
  for (int32_t y = 0; y < R.C.Height && bad < 5; ++y)
    for (int32_t x = 0; x < R.C.Width && bad < 5; ++x) {
      const auto it = want.find({y, x});
      const uint32_t v = it == want.end() ? 0 : it->second & 0xFFFF;
      if (At(R, y, x) != v) {
        ADD_FAILURE() << "at " << y << "," << x << ": " << At(R, y, x) << " != " << v;
        ++bad;
      }
    }
}

}  // namespace

TEST(RawLoaders, FujiS2DiagonalRaster) {
  // 141376 bytes skipped, then rows of 2944 big-endian words of which columns 0..2879
  // are placed diagonally; only the first rows are in the file, the rest read as 0.
  // The work image is a band of the raster's top.
  TBytes b;
  b.PadTo(141376);
  for (int32_t row = 0; row < 16; ++row)
    for (int32_t k = 0; k < 2944; ++k) b.U16(Sample(row, k, 14));
  auto r = Load(b.D, 40, 3583, nullptr, RawLoadFujiS2);
  EXPECT_TRUE(r->C.Diagonal);
  ExpectPlaced(*r, [](auto& m) {
    for (int32_t row = 0; row < 16; ++row)
      for (int32_t col = 0; col < 2880; ++col) m[{row + (col + 1) / 2, 2143 - row + col / 2}] = Sample(row, col, 14) << 2;
  });
}

// Kodak's subsampled YCbCr blocks: per 2 x 2 pixels four luma and one Cb and one Cr
// difference, the length table first, the bits least significant first (the first 16
// bits as a big-endian word when the table length leaves 4 over, then 32-bit groups
// with their byte pairs exchanged).
namespace {

using TPlaneFn = std::function<int32_t(int32_t, int32_t)>;

// Kodak's length-coded YCbCr rows: per pair of rows, one block of 2 x 2 tiles, each
// tile six differences (four lumas, Cb, Cr).
std::vector<uint8_t> KodakYuvBlocks(int32_t h, int32_t w, const TPlaneFn& luma, const TPlaneFn& cb, const TPlaneFn& cr) {
  TBytes b;
  for (int32_t row = 0; row < h; row += 2) {
    std::vector<int32_t> d;
    int32_t y1 = 0, y3 = 0, pcb = 0, pcr = 0;
    for (int32_t col = 0; col < w; col += 2) {
      const int32_t y0v = luma(row, col), y1v = luma(row, col + 1), y2v = luma(row + 1, col), y3v = luma(row + 1, col + 1);
      d.insert(d.end(), {y0v - y1, y1v - y0v, y2v - y3, y3v - y2v, cb(row, col) - pcb, cr(row, col) - pcr});
      y1 = y1v;
      y3 = y3v;
      pcb = cb(row, col);
      pcr = cr(row, col);
    }
    const int32_t L = std::min((3 * (w + 1)) & ~3, 384);
    EXPECT_EQ(static_cast<size_t>(L), d.size());
    for (int32_t i = 0; i < L; i += 2) b.U8(static_cast<uint32_t>(Category(d[static_cast<size_t>(i)]) | Category(d[static_cast<size_t>(i) + 1]) << 4));
    std::vector<bool> bits;
    for (int32_t v : d) {
      const int n = Category(v);
      const uint32_t code = static_cast<uint32_t>(v < 0 ? v + (1 << n) - 1 : v);
      for (int k = 0; k < n; ++k) bits.push_back((code >> k) & 1);
    }
    auto take = [&](size_t from, int count) {
      uint32_t x = 0;
      for (int k = 0; k < count; ++k)
        if (from + static_cast<size_t>(k) < bits.size() && bits[from + static_cast<size_t>(k)]) x |= 1u << k;
      return x;
    };
    size_t at = 0;
    if ((L & 7) == 4) {
      const uint32_t first = take(0, 16);
      b.U8(first >> 8);
      b.U8(first & 255);
      at = 16;
    }
    // As many 32-bit groups as the reader takes: one whenever fewer bits are held than
    // the next difference needs.
    int32_t held = static_cast<int32_t>(at), groups = 0;
    for (int32_t v : d) {
      if (held < Category(v)) {
        held += 32;
        ++groups;
      }
      held -= Category(v);
    }
    for (int32_t k = 0; k < groups; ++k, at += 32) {
      const uint32_t g = take(at, 32);
      b.U8(g >> 8);
      b.U8(g);
      b.U8(g >> 24);
      b.U8(g >> 16);
    }
  }
  return b.D;
}

// The three planes of the YCbCr tests.
int32_t Luma(int32_t y, int32_t x) { return 400 + 37 * x + 23 * y + (x * y) % 5; }
int32_t Cb(int32_t y, int32_t x) { return 50 + 3 * x - 2 * y; }
int32_t Cr(int32_t y, int32_t x) { return -30 + x + 4 * y; }

// Each pixel: red = Y + Cr, green = Y, blue = Y + Cb of its tile, through the identity
// curve and shifted left by 2.
void ExpectYuv(const TRun& R) {
  for (int32_t y = 0; y < R.C.Height; ++y)
    for (int32_t x = 0; x < R.C.Width; ++x) {
      const int32_t gy = y & ~1, gx = x & ~1;
      const int32_t Y = Luma(y, x);
      EXPECT_EQ(At(R, y, x, 0), (Y + Cr(gy, gx)) << 2) << y << "," << x;
      EXPECT_EQ(At(R, y, x, 1), Y << 2) << y << "," << x;
      EXPECT_EQ(At(R, y, x, 2), (Y + Cb(gy, gx)) << 2) << y << "," << x;
    }
}

}  // namespace

TEST(RawLoaders, KodakYCbCrBlocks) {
  const int32_t h = 4, w = 4;
  auto r = Load(KodakYuvBlocks(h, w, Luma, Cb, Cr), h, w, nullptr, RawLoadKodakYuv);
  ExpectYuv(*r);
}

namespace {

// Identifies Data as a whole file and, when it is recognised, runs the loader that
// identification chose over a work image of the identified size.
std::unique_ptr<TRun> IdentifyAndLoad(std::vector<uint8_t> Data) {
  auto r = std::make_unique<TRun>();
  r->Data = std::move(Data);
  r->Stream = std::make_unique<TFixedMemoryStream>(r->Data.data(), static_cast<int64_t>(r->Data.size()));
  TVXRawContext& C = r->C;
  C.Stream = r->Stream.get();
  if (IdentifyCameraRaw(C) != 0) return nullptr;
  C.IHeight = C.Height;
  C.IWidth = C.Width;
  C.Image.assign(static_cast<size_t>(C.IHeight) * C.IWidth, {0, 0, 0, 0});
  C.Loader(C);
  return r;
}

// Every sample in its filter colour's channel.
void ExpectFilterPlane(const TRun& R, const std::function<uint32_t(int32_t, int32_t)>& Expected) {
  for (int32_t y = 0; y < R.C.Height; ++y)
    for (int32_t x = 0; x < R.C.Width; ++x)
      ASSERT_EQ(At(R, y, x, RawFC(R.C, y, x)), Expected(y, x)) << y << "," << x;
}

}  // namespace

// A Kodak file's loader follows its compression and photometric codes; the loader then
// delivers the packed samples of the whole file.
TEST(RawLoaders, KodakFilesChooseTheirLoaderByCompression) {
  auto cfa = [](int32_t y, int32_t x) { return static_cast<int32_t>(100 + 10 * x + 3 * y + (x & 1) * 50); };
  auto twelve = [](int32_t y, int32_t x) { return static_cast<int32_t>(Sample(y, x, 12)); };
  TBytes bytes;
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 8; ++x) bytes.U8(Sample(y, x, 8));
  struct TCase {
    const char* Name;
    std::vector<uint8_t> File;
    TVXRawLoader Loader;
    int32_t Width, Height;
    uint32_t Filters;
    std::function<uint32_t(int32_t, int32_t)> Expected;  // per filter channel
  };
  const TCase cases[] = {
      {"8-bit curve", TiffWithSubIfd("KODAK", "KODAK TEST 1", 8, 3, 1, 9000, 32803, bytes.D), kodak_easy_load_raw, 8,
       3, 0x94949494, [](int32_t y, int32_t x) { return Sample(y, x, 8) << 2; }},
      {"uncompressed 8-bit", TiffWithSubIfd("Kodak", "Kodak TEST 0", 8, 3, 0, 9000, 32803, bytes.D),
       kodak_easy_load_raw, 8, 3, 0x94949494, [](int32_t y, int32_t x) { return Sample(y, x, 8) << 2; }},
      {"lossless JPEG", TiffWithSubIfd("KODAK", "TEST 7", 12, 6, 7, 9000, 32803, LosslessJpeg(6, 12, twelve)),
       RawLoadLosslessJpeg, 12, 6, 0x94949494,
       [&](int32_t y, int32_t x) { return static_cast<uint32_t>(twelve(y, x)) << 2; }},
      {"length-coded filter data", TiffWithSubIfd("KODAK", "TEST 65000", 8, 2, 65000, 9000, 32803, KodakCfaBlocks(2, 8, cfa)),
       RawLoadKodakCompressed, 8, 2, 0x94949494,
       [&](int32_t y, int32_t x) { return static_cast<uint32_t>(cfa(y, x)) << 2; }},
      // An odd YCbCr raster is made even and has no filter pattern.
      {"length-coded YCbCr", TiffWithSubIfd("KODAK", "TEST YCC", 3, 3, 65000, 9000, 6, KodakYuvBlocks(4, 4, Luma, Cb, Cr)),
       RawLoadKodakYuv, 4, 4, 0, nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto r = IdentifyAndLoad(c.File);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->C.Loader, c.Loader);
    EXPECT_EQ(r->C.Width, c.Width);
    EXPECT_EQ(r->C.Height, c.Height);
    EXPECT_EQ(r->C.Filters, c.Filters);
    if (c.Expected)
      ExpectFilterPlane(*r, c.Expected);
    else
      ExpectYuv(*r);
  }
  // Compressions without a loader, and the Kodak models whose own values this reader
  // lacks, are not recognised.
  const std::vector<uint8_t> refused[] = {
      TiffWithSubIfd("KODAK", "TEST", 8, 3, 32867, 9000, 32803, bytes.D),
      TiffWithSubIfd("KODAK", "TEST", 8, 3, 5, 9000, 32803, bytes.D),
      TiffWithSubIfd("KODAK", "DCS760C", 8, 3, 1, 9000, 32803, bytes.D),
      TiffWithSubIfd("KODAK", "dcs pro 14N", 8, 3, 1, 9000, 32803, bytes.D),
      TiffWithSubIfd("Kodak", "ProBack", 8, 3, 1, 9000, 32803, bytes.D),
      TiffWithSubIfd("KODAK", "TEST", 8, 3, 1, 9000, 32803, bytes.D, "PB645M back"),
      TiffWithSubIfd("KODAK", "DC50", 8, 3, 1, 9000, 32803, bytes.D),
      TiffWithSubIfd("Kodak", "Digital Camera 40", 8, 3, 1, 9000, 32803, bytes.D),
      TiffWithSubIfd("KODAK", "DC120 ZOOM", 8, 3, 7, 9000, 32803, bytes.D),
      TiffWithSubIfd("KODAK", "DC25", 8, 3, 1, 9000, 32803, bytes.D),
  };
  for (size_t i = 0; i < std::size(refused); ++i) EXPECT_FALSE(IdentifyAndLoad(refused[i])) << i;
}

// A Kodak YCbCr file develops without interpolation: every pixel keeps its own three
// channels, so blue (Y + Cb) stays above green (Y) and green above red (Y + Cr).
TEST(RawLoaders, KodakYCbCrFileDevelopsWholePixels) {
  std::vector<uint8_t> file = TiffWithSubIfd("KODAK", "TEST YCC", 4, 4, 65000, 9000, 6, KodakYuvBlocks(4, 4, Luma, Cb, Cr));
  TFixedMemoryStream s(file.data(), static_cast<int64_t>(file.size()));
  TVXBitmap bitmap;
  TIOParamsVals params;
  std::atomic<bool> aborting{false};
  TVXCodecProgress progress;
  progress.Aborting = &aborting;
  ReadCameraRawStream(&s, &bitmap, params, progress, false);
  ASSERT_FALSE(aborting);
  ASSERT_EQ(bitmap.GetWidth(), 4);
  ASSERT_EQ(bitmap.GetHeight(), 4);
  ASSERT_EQ(bitmap.GetPixelFormat(), vx24RGB);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 4; ++x) {
      const uint8_t* px = bitmap.Scanline(y) + x * 3;  // blue, green, red
      EXPECT_GE(px[0], px[1]) << y << "," << x;
      EXPECT_GE(px[1], px[2]) << y << "," << x;
      EXPECT_GT(px[0], px[2]) << y << "," << x;
    }
}
