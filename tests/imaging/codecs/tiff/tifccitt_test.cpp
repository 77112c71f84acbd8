// The CCITT fax codec: every coding round-trips, libtiff's strips (through Pillow)
// decode to Pillow's pixels, and the edges of the codings (long runs, EOLs, fill
// order, truncated and damaged data).
#include "tifccitt.h"

#include <gtest/gtest.h>

#include <random>

#include "../bmp_png_jpeg_oracle.h"
#include "vxutils.h"

namespace {

using TRows = std::vector<std::vector<uint8_t>>;

// Rows in the encoders' convention (1 = black) with runs of every length.
TRows Pattern(int32_t Width, int32_t Height, uint32_t Seed) {
  std::mt19937 rng(Seed);
  const size_t bytes = static_cast<size_t>((Width + 7) / 8);
  TRows rows(static_cast<size_t>(Height), std::vector<uint8_t>(bytes, 0));
  for (int32_t y = 0; y < Height; ++y) {
    int32_t x = 0;
    bool black = (rng() & 3) == 0;
    while (x < Width) {
      const int32_t run = static_cast<int32_t>(rng() % (y % 5 == 0 ? 3000 : 40)) + 1;
      for (int32_t i = x; i < std::min(x + run, Width); ++i)
        if (black) rows[static_cast<size_t>(y)][static_cast<size_t>(i / 8)] |= static_cast<uint8_t>(0x80 >> (i % 8));
      x += run;
      black = !black;
    }
    if (y > 0 && y % 3 == 0) rows[static_cast<size_t>(y)] = rows[static_cast<size_t>(y - 1)];
  }
  return rows;
}

// What a decoder gives back for an encoder row: the complement, padding bits cleared.
std::vector<uint8_t> Decoded(std::vector<uint8_t> Row, int32_t Width) {
  for (auto& b : Row) b = static_cast<uint8_t>(~b);
  if (Width % 8 && !Row.empty()) Row.back() &= static_cast<uint8_t>(0xFF << (8 - Width % 8));
  return Row;
}
std::vector<uint8_t> Masked(const uint8_t* Row, int32_t Width) {
  std::vector<uint8_t> r(Row, Row + (Width + 7) / 8);
  if (Width % 8) r.back() &= static_cast<uint8_t>(0xFF << (8 - Width % 8));
  return r;
}

enum TCoding { kHuffman, kG3, kG3TwoD, kG4 };

std::vector<uint8_t> EncodeStrip(const TRows& Rows, int32_t Width, TCoding Coding, int32_t FillOrder) {
  TMemoryStream out;
  std::atomic<bool> aborting{false};
  std::vector<uint8_t> ref;
  int32_t bits = 0;
  uint8_t byte = 0;
  for (const auto& r : Rows) {
    switch (Coding) {
      case kHuffman: CcittEncodeHuffmanRleRow(r.data(), Width, &out, FillOrder, aborting); break;
      case kG3: CcittEncodeG3Row1D(r.data(), Width, &out, FillOrder, aborting, bits, byte); break;
      case kG3TwoD: CcittEncodeG3Row2D(r.data(), Width, &out, FillOrder, aborting, ref, bits, byte); break;
      case kG4: CcittEncodeG4Row(r.data(), Width, &out, FillOrder, aborting, ref, bits, byte); break;
    }
  }
  if (Coding == kG3TwoD) CcittEncodeG3Row2D(nullptr, Width, &out, FillOrder, aborting, ref, bits, byte);
  if (Coding == kG4) CcittEncodeG4Row(nullptr, Width, &out, FillOrder, aborting, ref, bits, byte);
  if (bits > 0) {
    uint8_t last = byte;
    if (FillOrder == 2) VXReverseBits(last);
    out.WriteBuffer(&last, 1);
  }
  EXPECT_FALSE(aborting);
  return std::vector<uint8_t>(out.Memory(), out.Memory() + out.GetSize());
}

TRows DecodeStrip(const std::vector<uint8_t>& Data, int32_t Width, int32_t Height, TCoding Coding,
                  int32_t FillOrder) {
  const size_t bytes = static_cast<size_t>((Width + 7) / 8);
  TRows rows;
  std::vector<uint8_t> row(bytes), ref(bytes, 0xFF);
  int64_t pos = 0, offset = 0;
  const auto size = static_cast<int64_t>(Data.size());
  for (int32_t y = 0; y < Height; ++y) {
    switch (Coding) {
      case kHuffman:
        offset += CcittDecodeHuffmanRleRow(row.data(), Data.data() + offset, size - offset, FillOrder, Width);
        break;
      case kG3: pos = CcittDecodeRow1D(row.data(), Data.data(), size, FillOrder, pos, Width); break;
      case kG3TwoD:
      case kG4:
        pos = CcittDecodeRow2D(row.data(), Data.data(), size, Coding == kG3TwoD, FillOrder, pos, ref.data(), Width);
        break;
    }
    EXPECT_GE(pos, 0);
    rows.push_back(Masked(row.data(), Width));
  }
  return rows;
}

}  // namespace

TEST(Ccitt, EveryCodingRoundTripsInBothFillOrders) {
  for (int32_t width : {1, 7, 300, 2561, 5000})
    for (TCoding coding : {kHuffman, kG3, kG3TwoD, kG4})
      for (int32_t fill : {1, 2}) {
        const TRows rows = Pattern(width, 23, static_cast<uint32_t>(width));
        const auto data = EncodeStrip(rows, width, coding, fill);
        const TRows back = DecodeStrip(data, width, 23, coding, fill);
        for (size_t y = 0; y < rows.size(); ++y)
          ASSERT_EQ(back[y], Decoded(rows[y], width)) << "width " << width << " coding " << coding << " fill "
                                                        << fill << " row " << y;
      }
}

TEST(Ccitt, DecodesLibtiffStripsToPillowsPixels) {
  // Pillow writes one strip through libtiff in each fax coding.
  struct TCase {
    const char* Compression;
    TCoding Coding;
  } cases[] = {{"group4", kG4}, {"group3", kG3}};
  for (const auto& c : cases) {
    codec_oracle::TTempPath path(".tif");
    const std::string out = codec_oracle::Python(
        "import sys\nfrom PIL import Image, ImageDraw\nim=Image.new('1',(301,97),1)\nd=ImageDraw.Draw(im)\n"
        "d.ellipse((10,5,290,90),outline=0,width=7)\nd.text((40,30),'Tarnwick fax 0123',fill=0)\n"
        "d.rectangle((0,0,3,96),fill=0)\nim.save(sys.argv[1],compression=sys.argv[2],tiffinfo={278:97})\n"
        "t=Image.open(sys.argv[1]).tag_v2\nprint(t[273][0],t[279][0],t.get(292,0),t[262])\n"
        "sys.stdout.buffer.write(Image.open(sys.argv[1]).tobytes())",
        {path.Get(), c.Compression});
    int64_t offset = 0, count = 0, t4 = 0, photometric = 0;
    ASSERT_EQ(std::sscanf(out.c_str(), "%ld %ld %ld %ld", &offset, &count, &t4, &photometric), 4) << c.Compression;
    // Pillow marks its bilevel pages black-is-zero: fax white runs are then value 0.
    ASSERT_EQ(photometric, 1);
    const std::string pixels = out.substr(out.find('\n') + 1);
    ASSERT_EQ(pixels.size(), 38u * 97);
    TMemoryStream file;
    file.LoadFromFile(path.Get());
    const std::vector<uint8_t> strip(file.Memory() + offset, file.Memory() + offset + count);
    const TRows rows = DecodeStrip(strip, 301, 97, (t4 & 1) ? kG3TwoD : c.Coding, 1);
    for (size_t y = 0; y < rows.size(); ++y)
      ASSERT_EQ(Decoded(rows[y], 301), Masked(reinterpret_cast<const uint8_t*>(pixels.data()) + y * 38, 301))
          << c.Compression << " row " << y;
  }
}

TEST(Ccitt, LongRunsAndStripEndsUseTheExpectedCodes) {
  // 3000 white pixels: make-up 2560 (000000011111), make-up 384 (00110111), then
  // terminating 56 (01011001); one-dimensional, byte aligned.
  std::vector<uint8_t> row(375, 0);
  TMemoryStream out;
  std::atomic<bool> aborting{false};
  CcittEncodeHuffmanRleRow(row.data(), 3000, &out, 1, aborting);
  const std::vector<uint8_t> expected = {0x01, 0xF3, 0x75, 0x90};  // 000000011111 00110111 01011001 + pad
  EXPECT_EQ(std::vector<uint8_t>(out.Memory(), out.Memory() + out.GetSize()), expected);

  // A T.6 strip of one white row: V0 (bit 1), then two EOLs and zero padding.
  TMemoryStream g4;
  std::vector<uint8_t> ref;
  int32_t bits = 0;
  uint8_t byte = 0;
  CcittEncodeG4Row(row.data(), 8, &g4, 1, aborting, ref, bits, byte);
  CcittEncodeG4Row(nullptr, 8, &g4, 1, aborting, ref, bits, byte);
  EXPECT_EQ(bits, 0);
  EXPECT_TRUE(ref.empty());
  EXPECT_EQ(std::vector<uint8_t>(g4.Memory(), g4.Memory() + g4.GetSize()),
            (std::vector<uint8_t>{0x80, 0x08, 0x00, 0x80}));  // 1 000000000001 000000000001 + 7 zeros

  // The first group 3 two-dimensional row is EOL + tag 1; later rows EOL + tag 0.
  TMemoryStream g3;
  CcittEncodeG3Row2D(row.data(), 8, &g3, 1, aborting, ref, bits, byte);
  ASSERT_GE(g3.GetSize(), 1);
  EXPECT_EQ(g3.Memory()[0], 0x00);
  EXPECT_EQ(bits, 2);  // EOL, tag, white 8 (10011): 18 bits, two bytes written and two bits pending
  EXPECT_FALSE(aborting);
}

TEST(Ccitt, LeadingEolsAndFillDoNotChangeARow) {
  // White 8 (10011) black 2 (11) white 6 (1110): row 11111111 00111111.
  const std::vector<uint8_t> plain = {0x9F, 0xC0};               // 10011 11 1110 + pad
  const std::vector<uint8_t> eol = {0x00, 0x19, 0xFC};           // EOL then the same codes
  const std::vector<uint8_t> filled = {0x00, 0x01, 0x9F, 0xC0};  // 4 fill bits, EOL, codes
  for (const auto& data : {plain, eol, filled}) {
    uint8_t row[2];
    CcittDecodeRow1D(row, data.data(), static_cast<int64_t>(data.size()), 1, 0, 16);
    EXPECT_EQ(row[0], 0xFF);
    EXPECT_EQ(row[1], 0x3F);
    // Fill order 2 on the bit-reversed bytes reads the same row.
    std::vector<uint8_t> rev = data;
    for (auto& b : rev) VXReverseBits(b);
    CcittDecodeRow1D(row, rev.data(), static_cast<int64_t>(rev.size()), 2, 0, 16);
    EXPECT_EQ(row[1], 0x3F);
  }
}

TEST(Ccitt, TruncatedAndDamagedDataStayInBounds) {
  // One-dimensional data ending inside a black run leaves the rest of the row black.
  const std::vector<uint8_t> cut = {0x98};  // white 8 (10011), then black 2 (11)... cut after "0"
  uint8_t row[4];
  CcittDecodeRow1D(row, cut.data(), 1, 1, 0, 32);
  EXPECT_EQ(row[0], 0xFF);
  // Two-dimensional data that ends in mid-row leaves the rest white.
  std::vector<uint8_t> ref(4, 0xFF);
  const std::vector<uint8_t> twoD = {0x20};  // horizontal mode then nothing
  CcittDecodeRow2D(row, twoD.data(), 1, false, 1, 0, ref.data(), 32);
  EXPECT_EQ(row[3], 0xFF);
  // VL3 against a reference row that starts black would put a1 before the row: the
  // row ends after that code, white.
  ref[0] = 0x7F;
  const std::vector<uint8_t> back = {0x04, 0x00};
  EXPECT_EQ(CcittDecodeRow2D(row, back.data(), 2, false, 1, 0, ref.data(), 32), 7);
  EXPECT_EQ(row[0], 0xFF);
  // EOLs at the end of the data cannot hold a row in a loop; noise stays in bounds.
  const std::vector<uint8_t> eols = {0x00, 0x10, 0x01};
  for (int y = 0; y < 5; ++y) CcittDecodeRow1D(row, eols.data(), 3, 1, 0, 32);
  std::mt19937 rng(3);
  for (int round = 0; round < 300; ++round) {
    std::vector<uint8_t> junk(rng() % 40);
    for (auto& b : junk) b = static_cast<uint8_t>(rng());
    std::vector<uint8_t> wide(13), r(13, 0xFF);
    int64_t pos = 0;
    for (int y = 0; y < 4 && pos >= 0; ++y)
      pos = CcittDecodeRow2D(wide.data(), junk.data(), static_cast<int64_t>(junk.size()), round % 2 == 0, 1 + round % 2,
                             pos, r.data(), 100);
    CcittDecodeHuffmanRleRow(wide.data(), junk.data(), static_cast<int64_t>(junk.size()), 1, 100);
  }
}
