// The TIFF LZW codec: round trips, the code-width changes and Clear codes, strips
// that Pillow (libtiff) encoded, and damaged or truncated strips.
#include "tiflzw.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "../bmp_png_jpeg_oracle.h"

namespace {

std::vector<uint8_t> Encode(const std::vector<std::vector<uint8_t>>& Rows) {
  TMemoryStream out;
  void* state = nullptr;
  for (const auto& r : Rows) TiffLzwEncode(r.data(), static_cast<int32_t>(r.size()), &out, state);
  TiffLzwEncode(nullptr, 0, &out, state);
  EXPECT_EQ(state, nullptr);
  return std::vector<uint8_t>(out.Memory(), out.Memory() + out.GetSize());
}

// Decodes Rows rows of RowLen bytes; an empty result when the decoder fails.
std::vector<uint8_t> Decode(const std::vector<uint8_t>& Data, int32_t RowLen, int32_t Rows) {
  std::vector<uint8_t> out;
  void* state = nullptr;
  for (int32_t y = 0; y < Rows; ++y) {
    const uint8_t* row = TiffLzwDecode(Data.data(), static_cast<int64_t>(Data.size()), RowLen, state);
    if (row == nullptr) {
      out.clear();
      break;
    }
    out.insert(out.end(), row, row + RowLen);
  }
  TiffLzwDecode(nullptr, 0, 0, state);
  EXPECT_EQ(state, nullptr);
  return out;
}

// Codes of 9 bits, most significant bit first.
std::vector<uint8_t> Pack9(const std::vector<int>& Codes) {
  std::vector<uint8_t> out;
  uint32_t acc = 0;
  int bits = 0;
  for (int c : Codes) {
    acc = (acc << 9) | static_cast<uint32_t>(c);
    bits += 9;
    while (bits >= 8) {
      out.push_back(static_cast<uint8_t>(acc >> (bits - 8)));
      bits -= 8;
    }
  }
  if (bits > 0) out.push_back(static_cast<uint8_t>(acc << (8 - bits)));
  return out;
}

TEST(TiffLzw, RoundTripsRowsOfEveryKind) {
  std::mt19937 rng(7);
  struct TCase {
    const char* Name;
    int32_t RowLen, Rows;
    int Kind;  // 0 constant, 1 random, 2 gradient
  } cases[] = {{"300 equal bytes", 300, 1, 0}, {"noise past several Clear codes", 4000, 40, 1},
               {"gradient rows", 3000, 64, 2}, {"one-byte rows", 1, 50, 1}};
  for (const auto& c : cases) {
    std::vector<std::vector<uint8_t>> rows(static_cast<size_t>(c.Rows));
    std::vector<uint8_t> all;
    for (int32_t y = 0; y < c.Rows; ++y) {
      auto& r = rows[static_cast<size_t>(y)];
      r.resize(static_cast<size_t>(c.RowLen));
      for (int32_t x = 0; x < c.RowLen; ++x)
        r[static_cast<size_t>(x)] = c.Kind == 0 ? 0x5A : c.Kind == 1 ? static_cast<uint8_t>(rng()) : static_cast<uint8_t>(x / 7 + y);
      all.insert(all.end(), r.begin(), r.end());
    }
    const auto encoded = Encode(rows);
    EXPECT_EQ(Decode(encoded, c.RowLen, c.Rows), all) << c.Name;
  }
}

TEST(TiffLzw, CodeEqualToTheNextEntryRepeatsThePreviousString) {
  // Clear, 'A', 258 (= "AA", defined by this very code), End.
  const auto data = Pack9({256, 65, 258, 257});
  EXPECT_EQ(Decode(data, 3, 1), (std::vector<uint8_t>{65, 65, 65}));
}

TEST(TiffLzw, StripWithoutClearOrEndDecodes) {
  // 'A', 'B', 258 ("AB") and no end code: the table starts fresh all the same.
  const auto data = Pack9({65, 66, 258});
  EXPECT_EQ(Decode(data, 4, 1), (std::vector<uint8_t>{65, 66, 65, 66}));
}

TEST(TiffLzw, MissingBytesReadAsZero) {
  std::vector<uint8_t> row(1000);
  for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>(i * 31);
  auto encoded = Encode({row});
  encoded.resize(encoded.size() / 2);
  const auto out = Decode(encoded, 1000, 2);
  ASSERT_EQ(out.size(), 2000u);
  // A prefix survives, the rest is zero; nothing is read past the data.
  EXPECT_TRUE(std::equal(row.begin(), row.begin() + 100, out.begin()));
  EXPECT_TRUE(std::all_of(out.begin() + 1000, out.end(), [](uint8_t b) { return b == 0; }));
}

TEST(TiffLzw, UndefinedCodeFailsTheStrip) {
  const auto data = Pack9({256, 65, 300, 257});
  EXPECT_TRUE(Decode(data, 4, 1).empty());
}

TEST(TiffLzw, GarbageNeverOverrunsTheBuffers) {
  std::mt19937 rng(11);
  for (int round = 0; round < 200; ++round) {
    std::vector<uint8_t> junk(static_cast<size_t>(rng() % 64));
    for (auto& b : junk) b = static_cast<uint8_t>(rng());
    // Very short rows make a single long string the largest single output.
    void* state = nullptr;
    for (int y = 0; y < 8; ++y)
      if (TiffLzwDecode(junk.data(), static_cast<int64_t>(junk.size()), 1 + round % 3, state) == nullptr) break;
    TiffLzwDecode(nullptr, 0, 0, state);
  }
}

TEST(TiffLzw, DecodesWhatLibtiffEncodedAndViceVersa) {
  // Pillow writes one LZW strip through libtiff; our decoder must give its pixels.
  codec_oracle::TTempPath path(".tif");
  const std::string out = codec_oracle::Python(
      "import sys\nfrom PIL import Image\nim=Image.new('L',(257,40))\n"
      "im.putdata([(x*x+y*7)%251 for y in range(40) for x in range(257)])\n"
      "im.save(sys.argv[1],compression='tiff_lzw',tiffinfo={278:40})\n"
      "t=Image.open(sys.argv[1]).tag_v2\nprint(t[273][0],t[279][0])",
      {path.Get()});
  int64_t offset = 0, count = 0;
  ASSERT_EQ(std::sscanf(out.c_str(), "%ld %ld", &offset, &count), 2);
  TMemoryStream file;
  file.LoadFromFile(path.Get());
  ASSERT_LE(offset + count, file.GetSize());
  std::vector<uint8_t> strip(file.Memory() + offset, file.Memory() + offset + count);
  const auto pixels = Decode(strip, 257, 40);
  ASSERT_EQ(pixels.size(), 257u * 40);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 257; ++x)
      ASSERT_EQ(pixels[static_cast<size_t>(y * 257 + x)], (x * x + y * 7) % 251) << x << "," << y;

  // Our encoding of the same rows, put in libtiff's place, decodes to the same picture.
  std::vector<std::vector<uint8_t>> rows;
  for (int y = 0; y < 40; ++y) rows.emplace_back(pixels.begin() + y * 257, pixels.begin() + (y + 1) * 257);
  const auto ours = Encode(rows);
  codec_oracle::TTempPath raw(".lzw");
  TMemoryStream m;
  m.WriteBuffer(ours.data(), static_cast<int64_t>(ours.size()));
  m.SaveToFile(raw.Get());
  // The strip entries are pointed at our data appended to the file.
  const std::string rewritten = codec_oracle::Python(
      "import sys,struct\nfrom PIL import Image\nd=bytearray(open(sys.argv[1],'rb').read())\n"
      "new=open(sys.argv[2],'rb').read()\noff=len(d)\nd+=new\n"
      "ifd=struct.unpack_from('<I',d,4)[0]\nn=struct.unpack_from('<H',d,ifd)[0]\n"
      "for i in range(n):\n e=ifd+2+12*i\n tag=struct.unpack_from('<H',d,e)[0]\n"
      " if tag==273: struct.pack_into('<I',d,e+8,off)\n if tag==279: struct.pack_into('<I',d,e+8,len(new))\n"
      "open(sys.argv[1],'wb').write(d)\nsys.stdout.buffer.write(Image.open(sys.argv[1]).tobytes())",
      {path.Get(), raw.Get()});
  EXPECT_EQ(std::vector<uint8_t>(rewritten.begin(), rewritten.end()), pixels);
}

}  // namespace

// A table that is full and followed by a code other than Clear: the decoder goes on
// with the codes it has, adding nothing (an encoder that clears late loses nothing).
TEST(TiffLzw, FullTableWithoutClearKeepsDecoding) {
  // Clear, then 'A' 3839 times: every code after the first adds an entry, so the
  // last one finds the table full; then 'B', and the end code.
  std::vector<uint8_t> data;
  uint64_t acc = 0;
  int bits = 0;
  int32_t count = 258;
  auto put = [&](uint32_t Code) {
    const int width = count < 511 ? 9 : count < 1023 ? 10 : count < 2047 ? 11 : 12;
    acc = (acc << width) | Code;
    bits += width;
    while (bits >= 8) {
      data.push_back(static_cast<uint8_t>(acc >> (bits - 8)));
      bits -= 8;
    }
  };
  put(256);
  put('A');
  for (int i = 1; i < 3839; ++i) {
    put('A');
    ++count;
  }
  ASSERT_EQ(count, 4096);
  put('B');
  put(257);
  if (bits > 0) data.push_back(static_cast<uint8_t>(acc << (8 - bits)));
  std::vector<uint8_t> expected(3839, 'A');
  expected.push_back('B');
  EXPECT_EQ(Decode(data, 3840, 1), expected);
}
