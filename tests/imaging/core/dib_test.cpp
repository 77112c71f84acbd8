// Packed DIBs and YUV frames to and from the image buffer (against Pillow's BMP
// reader and writer and numpy formulas), hostile DIBs, and the shared row routines.
#include <gtest/gtest.h>
#include <algorithm>

#include <cmath>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "pyoracle.h"
#include "vxbitmap.h"
#include "vxdib.h"
#include "vxquantize.h"

namespace {

// Stores the low byte first whatever the host's byte order. The vector must already reach at + 3,
// since nothing here grows it or checks the index.
void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + static_cast<size_t>(i)] = static_cast<uint8_t>(x >> (8 * i));
}
void Put16(std::vector<uint8_t>& v, size_t at, uint16_t x) {
  v[at] = static_cast<uint8_t>(x);
  v[at + 1] = static_cast<uint8_t>(x >> 8);
}
// The top byte is widened to uint32_t before its shift, because as a promoted int a value of 0x80
// or more would reach the sign bit. The other three fit in an int.
uint32_t Get32(const std::vector<uint8_t>& v, size_t at) {
  return v[at] | v[at + 1] << 8 | v[at + 2] << 16 | static_cast<uint32_t>(v[at + 3]) << 24;
}

// A 40-byte header followed by Extra zero bytes.
std::vector<uint8_t> Header(int32_t w, int32_t h, uint16_t bits, uint32_t compression, size_t extra) {
  // Fields not set below stay zero, among them the resolution at 24 and 28 and the colour count at
  // 32, where zero stands for the full table of the depth. Tests patch these offsets afterwards.
  std::vector<uint8_t> d(40 + extra, 0);
  Put32(d, 0, 40);
  Put32(d, 4, static_cast<uint32_t>(w));
  Put32(d, 8, static_cast<uint32_t>(h));
  Put16(d, 12, 1);
  Put16(d, 14, bits);
  Put32(d, 16, compression);
  return d;
}

// Reads the row as packed three-byte pixels, so it is meant for vx24RGB bitmaps only and checks
// neither coordinate.
TVXRGB Px(TVXBitmap& b, int x, int y) { return reinterpret_cast<TVXRGB*>(b.Scanline(y))[x]; }

// Fills whole rows, padding included, with a repeatable pattern: byte 2 of row 3 is 62 + 51 + 6 =
// 119, and larger sums wrap at 256. For vx8p, the first palette component equals the index, so
// entries are distinct.
std::unique_ptr<TVXBitmap> Pattern(int w, int h, TVXPixelFormat f) {
  auto b = std::make_unique<TVXBitmap>(w, h, f);
  for (int y = 0; y < h; ++y) {
    uint8_t* r = b->Scanline(y);
    for (int i = 0; i < b->GetRowSize(); ++i) r[i] = static_cast<uint8_t>(i * 31 + y * 17 + (i * y) % 7);
  }
  if (f == vx8p)
    for (int i = 0; i < 256; ++i) b->SetPaletteColor(i, TVXRGB{uint8_t(i), uint8_t(255 - i), uint8_t(i * 3)});
  return b;
}

// The first character lands in the lowest byte, so "I420" becomes 0x30323449, matching what Put32
// stores and the reader compares.
constexpr uint32_t FourCC(const char* s) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) | static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(s[3])) << 24;
}

// Rounds to the nearest integer and clamps before the cast, since converting a double outside the
// range of uint8_t is undefined.
uint8_t YuvRef(double v) { return static_cast<uint8_t>(std::clamp(std::nearbyint(v), 0.0, 255.0)); }
TVXRGB YuvToRGB(int y, int u, int v) {
  const double c = 1.164 * (y - 16);
  return TVXRGB{YuvRef(c + 2.018 * (u - 128)), YuvRef(c - 0.813 * (v - 128) - 0.391 * (u - 128)),
                YuvRef(c + 1.596 * (v - 128))};
}

}  // namespace

// Our DIB with a file header in front is a BMP file; Pillow must read back the
// same pixels, for every format the writer handles and for a sub-rectangle.
TEST(Dib, WrittenDibsReadBackInPillowAndInOurReader) {
  if (!PyOracleAvailable()) GTEST_SKIP() << "no /usr/bin/python3";
  // The rectangle is half open, and an x2 or y2 of 0 stands for the picture's right or bottom
  // edge.
  struct Case { TVXPixelFormat f; int x1, y1, x2, y2; };
  const Case cases[] = {{vx24RGB, 0, 0, 0, 0}, {vx24RGB, 3, 2, 20, 9}, {vx8p, 1, 0, 0, 0},
                        {vx8g, 0, 0, 0, 0}, {vx1g, 5, 1, 30, 0}};
  std::string input;
  std::vector<std::unique_ptr<TVXBitmap>> sources;
  std::vector<std::vector<uint8_t>> dibs;
  for (const Case& c : cases) {
    // A width of 33 leaves padding at the end of rows in each format used. The sources are kept
    // alive because their pixels are the reference further down.
    sources.push_back(Pattern(33, 11, c.f));
    dibs.push_back(_CopyBitmaptoDIBEx(sources.back().get(), c.x1, c.y1, c.x2, c.y2, 96, 96));
    const auto& d = dibs.back();
    ASSERT_GT(d.size(), 40u);
    // 96 / 0.0254 is 3779.5, and the expected value is cut down rather than rounded up.
    EXPECT_EQ(Get32(d, 24), 3779u);  // 96 dpi in pixels per metre
    // Each DIB is preceded by its length on a line of its own, so the script can split the stream
    // although the binary data may itself contain newline bytes.
    input += std::to_string(d.size()) + "\n";
    input.append(reinterpret_cast<const char*>(d.data()), d.size());
  }
  // The script computes the pixel offset as 14 bytes of file header, 40 of DIB header and four for
  // each table entry. This relies on full tables of 2 or 256 colours; a shorter table would shift
  // the pixels.
  const std::string script =
      "import sys, io, struct\nfrom PIL import Image\nimport numpy as np\n"
      "data = open(sys.argv[1], 'rb').read()\n"
      "pos = 0\n"
      "while pos < len(data):\n"
      "  nl = data.index(b'\\n', pos); n = int(data[pos:nl]); dib = data[nl+1:nl+1+n]; pos = nl + 1 + n\n"
      "  bits = struct.unpack_from('<H', dib, 14)[0]\n"
      "  colors = 2 if bits == 1 else 256 if bits == 8 else 0\n"
      "  off = 14 + 40 + 4 * colors\n"
      "  bmp = b'BM' + struct.pack('<IHHI', 14 + len(dib), 0, 0, off) + dib\n"
      "  a = np.asarray(Image.open(io.BytesIO(bmp)).convert('RGB'))\n"
      "  print(a.shape[1], a.shape[0], ' '.join(map(str, a.flatten())))\n";
  const std::vector<long> v = ParseInts(RunPyOracle(script, input));
  // Walks the flat number list: for each picture two numbers for its size, then three for each
  // pixel in red, green, blue order.
  size_t at = 0;
  for (size_t k = 0; k < std::size(cases); ++k) {
    const Case& c = cases[k];
    TVXBitmap& src = *sources[k];
    // The last case becomes 5..30 by 1..11, thus 25 x 10 pixels. Its left edge is not on a byte
    // boundary, so the writer has to shift bits.
    const int x2 = c.x2 ? c.x2 : 33, y2 = c.y2 ? c.y2 : 11;
    const int w = x2 - c.x1, h = y2 - c.y1;
    // Stops on missing oracle output before the size is read from the list.
    ASSERT_LT(at + 2, v.size());
    ASSERT_EQ(v[at], w);
    ASSERT_EQ(v[at + 1], h);
    at += 2;
    TVXBitmap back;
    ASSERT_EQ(VXCopyDIBToBitmap(dibs[k].data(), static_cast<int64_t>(dibs[k].size()), &back),
              c.f == vx1g ? 1 : c.f == vx24RGB ? 24 : 8);
    ASSERT_EQ(back.GetWidth(), w);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x, at += 3) {
        const TVXRGB want = src.GetPixelRGB(c.x1 + x, c.y1 + y);
        ASSERT_EQ(v[at], want.r) << k << " at " << x << "," << y;
        ASSERT_EQ(v[at + 1], want.g);
        ASSERT_EQ(v[at + 2], want.b);
        EXPECT_EQ(back.GetPixelRGB(x, y), want) << k;
      }
  }
}

// Pillow writes BMP files of 1, 8 and 24 bits; their DIB part must read as Pillow
// reads them.
TEST(Dib, ReadsDibsWrittenByPillow) {
  if (!PyOracleAvailable()) GTEST_SKIP() << "no /usr/bin/python3";
  // The fixed seed makes the picture repeatable. The numpy shape is height first, so it is 13 wide
  // and 7 high. Cutting 14 bytes removes the file header, and hex makes each DIB a single token
  // for the stream.
  const std::string script =
      "import sys, io\nfrom PIL import Image\nimport numpy as np\n"
      "rng = np.random.RandomState(3)\n"
      "rgb = Image.fromarray(rng.randint(0, 256, (7, 13, 3)).astype('uint8'), 'RGB')\n"
      "for im in (rgb, rgb.convert('1'), rgb.quantize(20), rgb.convert('L')):\n"
      "  b = io.BytesIO(); im.save(b, 'BMP'); dib = b.getvalue()[14:]\n"
      "  a = np.asarray(im.convert('RGB'))\n"
      "  print(dib.hex(), ' '.join(map(str, a.flatten())))\n";
  std::istringstream out(RunPyOracle(script));
  std::string hex;
  int count = 0;
  while (out >> hex) {
    std::vector<uint8_t> dib(hex.size() / 2);
    for (size_t i = 0; i < dib.size(); ++i) dib[i] = static_cast<uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    TVXBitmap b;
    ASSERT_GT(VXCopyDIBToBitmap(dib.data(), static_cast<int64_t>(dib.size()), &b), 0);
    ASSERT_EQ(b.GetWidth(), 13);
    ASSERT_EQ(b.GetHeight(), 7);
    for (int y = 0; y < 7; ++y)
      for (int x = 0; x < 13; ++x) {
        int r, g, bl;
        out >> r >> g >> bl;
        const TVXRGB c = b.GetPixelRGB(x, y);
        // The script prints red, green, blue, while TVXRGB is initialised blue first, hence the
        // reversed arguments.
        ASSERT_EQ(c, (TVXRGB{uint8_t(bl), uint8_t(g), uint8_t(r)})) << count << " at " << x << "," << y;
      }
    ++count;
  }
  // If the script printed nothing or broke off between pictures, the loop would simply end, so the
  // number of pictures is checked as well.
  EXPECT_EQ(count, 4);
}

// The odd width matters because its last pixel sits alone in the high half of a byte. Widths 4 and
// 5 use 2 and 3 bytes, and both pad to a four-byte row.
TEST(Dib, FourBitRowsGiveEveryPixelAndTopDownDibsComeOutUpright) {
  for (int w : {4, 5}) {
    auto d = Header(w, -2, 4, 0, 16 * 4 + 2 * 4);
    // Table entries are blue, green, red, reserved, so + 2 addresses red; entry 5 gets 80.
    for (int i = 0; i < 16; ++i) d[40 + 4 * i + 2] = static_cast<uint8_t>(i * 16);  // red ramp
    uint8_t* px = d.data() + 40 + 64;
    px[0] = 0x12; px[1] = 0x34; px[2] = 0x50;  // top row: 1 2 3 4 5
    px[4] = 0xFF; px[5] = 0xFF; px[6] = 0xF0;  // bottom row
    TVXBitmap b;
    ASSERT_EQ(VXCopyDIBToBitmap(d.data(), static_cast<int64_t>(d.size()), &b), 4);
    ASSERT_EQ(b.GetHeight(), 2);
    for (int x = 0; x < w; ++x) {
      // Pixel x of the top row holds index x + 1, so its red is (x + 1) * 16. The bottom row holds
      // index 15 throughout, which gives 240.
      EXPECT_EQ(Px(b, x, 0).r, (x + 1) * 16);
      EXPECT_EQ(Px(b, x, 1).r, 240);
    }
  }
}

TEST(Dib, SixteenBitPixelsAndBitFields) {
  // Without masks, 16-bit pixels are 5-5-5. A full channel is 31 << 3 = 248, because the low bits
  // stay zero instead of being filled up to 255.
  auto d = Header(2, 1, 16, 0, 4);
  Put16(d, 40, 0x7FFF);
  TVXBitmap b;
  ASSERT_EQ(VXCopyDIBToBitmap(d.data(), static_cast<int64_t>(d.size()), &b), 16);
  EXPECT_EQ(Px(b, 0, 0), (TVXRGB{248, 248, 248}));
  EXPECT_EQ(Px(b, 1, 0), (TVXRGB{0, 0, 0}));

  // The 16 extra bytes are three masks of four bytes and one pixel padded to a four-byte row, so
  // the pixel starts at 40 + 12 = 52.
  auto f = Header(1, 1, 16, 3, 12 + 4);
  Put32(f, 40, 0xF800);
  Put32(f, 44, 0x7E0);
  Put32(f, 48, 0x1F);
  Put16(f, 52, 0xFFFF);
  ASSERT_EQ(VXCopyDIBToBitmap(f.data(), static_cast<int64_t>(f.size()), &b), 16);
  // Green has six bits here, so its full value is 63 << 2 = 252, while red and blue stay at 248.
  EXPECT_EQ(Px(b, 0, 0), (TVXRGB{248, 252, 248}));

  // Masks that give no sensible shift (empty, wider than 8 bits) do not misbehave.
  Put32(f, 40, 0);
  Put32(f, 44, 0xFFFF);
  Put32(f, 48, 0x1);
  ASSERT_EQ(VXCopyDIBToBitmap(f.data(), static_cast<int64_t>(f.size()), &b), 16);
  // The pixel is still 0xFFFF. The one-bit blue mask moves its bit to the top, 1 << 7 = 128, the
  // wide green mask ends at 255 and the empty red mask gives 0.
  EXPECT_EQ(Px(b, 0, 0), (TVXRGB{128, 255, 0}));

  // 32-bit bit fields in another byte order.
  auto g = Header(1, 1, 32, 3, 12 + 4);
  // Red now comes from the lowest byte, 0x11, and blue from 0x33, so a reader that ignored the
  // masks would swap the two.
  Put32(g, 40, 0xFF);
  Put32(g, 44, 0xFF00);
  Put32(g, 48, 0xFF0000);
  Put32(g, 52, 0x00332211);
  ASSERT_EQ(VXCopyDIBToBitmap(g.data(), static_cast<int64_t>(g.size()), &b), 32);
  EXPECT_EQ(Px(b, 0, 0), (TVXRGB{0x33, 0x22, 0x11}));
}

// Each case must return -1 and leave the bitmap as it was, which the size of 3 and the fill value
// 77 show afterwards.
TEST(Dib, HostileOrTruncatedDibsAreRefusedAndLeaveTheBitmap) {
  TVXBitmap b(3, 3, vx8g);
  b.Fill(77);
  // Rows of 4 pixels take 12 bytes, so this DIB is complete at 88 bytes. Most cases below copy it
  // and damage a single property.
  auto good = Header(4, 4, 24, 0, 4 * 12);
  struct Case { const char* what; std::vector<uint8_t> dib; };
  std::vector<Case> cases;
  cases.push_back({"short buffer", std::vector<uint8_t>(good.begin(), good.end() - 1)});
  auto bigHeader = good;
  Put32(bigHeader, 0, 4000);
  cases.push_back({"header past the buffer", bigHeader});
  auto smallHeader = good;
  Put32(smallHeader, 0, 12);
  cases.push_back({"header too small", smallHeader});
  auto zeroWidth = good;
  Put32(zeroWidth, 4, 0);
  cases.push_back({"zero width", zeroWidth});
  auto huge = good;
  // The width is the largest int32_t and the height the smallest, whose negation does not fit in
  // 32 bits, so neither abs nor a 32-bit product can be used on them.
  Put32(huge, 4, 0x7FFFFFFF);
  Put32(huge, 8, 0x80000000u);
  cases.push_back({"huge", huge});
  auto colours = Header(4, 4, 8, 0, 16);
  // 0xFFFFFFF0 entries of four bytes need about 17 billion bytes, but the product wraps in 32
  // bits, so the check has to be made in wider arithmetic.
  Put32(colours, 32, 0xFFFFFFF0u);
  cases.push_back({"colour count past the buffer", colours});
  // With a depth of 0 the row formula gives zero bytes, so a length check alone would accept this
  // size despite the few bytes present.
  cases.push_back({"undecoded depth claiming a huge picture", Header(12338, 11008, 0, 0, 8)});
  cases.push_back({"unknown compression claiming a huge picture", Header(20000, 20000, 16, 0x7FFE1F, 8)});
  // A 4 x 4 frame at two bytes a pixel needs 32 bytes, and only 16 follow the header.
  auto yuv = Header(4, 4, 16, FourCC("YUY2"), 16);
  cases.push_back({"YUV frame too short", yuv});
  for (const Case& c : cases) {
    EXPECT_EQ(VXCopyDIBToBitmap(c.dib.data(), static_cast<int64_t>(c.dib.size()), &b), -1) << c.what;
    EXPECT_EQ(b.GetWidth(), 3) << c.what;
    EXPECT_EQ(b.GetPixel8(2, 2), 77) << c.what;
  }
  EXPECT_EQ(VXCopyDIBToBitmap(nullptr, 100, &b), -1);
}

TEST(Dib, UnknownAndRunLengthCompressionGiveZeroFilledPixels) {
  // Codes 1 and 2 are the run-length forms of the DIB format. For all three codes the reader still
  // reports the depth, 8, but delivers black.
  for (uint32_t compression : {1u, 2u, FourCC("XVID")}) {
    auto d = Header(4, 4, 8, compression, 256 * 4 + 64);
    // Table and pixel bytes are nonzero, so black cannot come from decoding them as plain rows.
    std::fill(d.begin() + 40, d.end(), 0xAB);
    TVXBitmap b(4, 4, vx24RGB);
    // White beforehand shows that the reader itself clears the pixels, since the bitmap keeps its
    // buffer.
    b.Fill(0xFFFFFF);
    b.SetReallocate(false);  // the same size and format are not reallocated
    ASSERT_EQ(VXCopyDIBToBitmap(d.data(), static_cast<int64_t>(d.size()), &b), 8);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) EXPECT_EQ(Px(b, x, y), (TVXRGB{0, 0, 0})) << compression;
  }
}

TEST(Dib, YuvFramesFollowTheStudioRangeFormulas) {
  // Checks the reference formula itself before it is used to judge the reader.
  EXPECT_EQ(YuvToRGB(16, 128, 128), (TVXRGB{0, 0, 0}));
  std::mt19937 rng(11);
  auto byte = [&] { return static_cast<uint8_t>(rng()); };
  // YUY2, 4 x 2, top row first.
  std::vector<uint8_t> frame(4 * 2 * 2);
  for (auto& v : frame) v = byte();
  // The header has no pixel bytes of its own; the frame is passed separately with its length. The
  // height is positive, yet YUV rows run from the top.
  auto d = Header(4, 2, 16, FourCC("YUY2"), 0);
  TVXBitmap b;
  ASSERT_EQ(VXCopyDIBToBitmap(d.data(), static_cast<int64_t>(d.size()), &b, frame.data(), static_cast<int64_t>(frame.size())), 16);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) {
      // Four bytes Y0 U Y1 V serve two pixels. Pixel (3, 1) uses the group at 8 + 4 = 12, with its
      // luma at byte 2 of that group and the chroma it shares with pixel 2.
      const uint8_t* g = frame.data() + y * 8 + (x / 2) * 4;
      EXPECT_EQ(Px(b, x, y), YuvToRGB(g[(x & 1) * 2], g[1], g[3])) << x << "," << y;
    }
  // IYU2 of width 3: every pixel.
  std::vector<uint8_t> iyu2 = {128, 235, 128, 128, 16, 128, 90, 81, 240};
  // Each pixel is U, Y, V in three bytes, and the 9-byte row has no padding. The first two pixels
  // are neutral white and black, the third is coloured.
  auto h = Header(3, 1, 24, FourCC("IYU2"), 0);
  ASSERT_EQ(VXCopyDIBToBitmap(h.data(), 40, &b, iyu2.data(), static_cast<int64_t>(iyu2.size())), 24);
  EXPECT_EQ(Px(b, 0, 0), (TVXRGB{255, 255, 255}));
  EXPECT_EQ(Px(b, 1, 0), (TVXRGB{0, 0, 0}));
  EXPECT_EQ(Px(b, 2, 0), YuvToRGB(81, 90, 240));
  // I420 and YV12, 4 x 4: the same picture with the chroma planes swapped.
  std::vector<uint8_t> y(16), u(4), v(4);
  for (auto& q : y) q = byte();
  for (auto& q : u) q = byte();
  for (auto& q : v) q = byte();
  std::vector<uint8_t> i420 = y, yv12 = y;
  // Only the order of the chroma planes differs: U before V for I420, V before U for YV12. Both
  // must therefore decode to the same picture.
  i420.insert(i420.end(), u.begin(), u.end());
  i420.insert(i420.end(), v.begin(), v.end());
  yv12.insert(yv12.end(), v.begin(), v.end());
  yv12.insert(yv12.end(), u.begin(), u.end());
  for (auto [code, data] : {std::pair{FourCC("I420"), &i420}, std::pair{FourCC("YV12"), &yv12}}) {
    auto p = Header(4, 4, 12, code, 0);
    ASSERT_EQ(VXCopyDIBToBitmap(p.data(), 40, &b, data->data(), static_cast<int64_t>(data->size())), 12);
    // One chroma sample covers 2 x 2 pixels, so column 3 of row 2 uses sample (2 / 2) * 2 + 3 / 2
    // = 3.
    for (int r = 0; r < 4; ++r)
      for (int x = 0; x < 4; ++x)
        EXPECT_EQ(Px(b, x, r), YuvToRGB(y[static_cast<size_t>(r * 4 + x)], u[static_cast<size_t>((r / 2) * 2 + x / 2)],
                                        v[static_cast<size_t>((r / 2) * 2 + x / 2)]));
  }
}

TEST(Dib, WriterConvertsOtherFormatsAndRecordsResolution) {
  TVXBitmap b(5, 3, vx16g);
  b.Fill(0x8000);
  const auto d = _CopyBitmaptoDIBEx(&b, 0, 0, 0, 0, 72, 300);
  ASSERT_GE(d.size(), 44u);
  // The 16-bit grey picture has no DIB form of its own here and is written with 24 bits a pixel.
  EXPECT_EQ(d[14], 24);
  // The resolutions are kept apart for each axis and cut to whole numbers: 72 / 0.0254 = 2834.6
  // and 300 / 0.0254 = 11811.02.
  EXPECT_EQ(Get32(d, 24), 2834u);
  EXPECT_EQ(Get32(d, 28), 11811u);
  // A rectangle reaching past the picture is limited to it.
  const auto e = _CopyBitmaptoDIBEx(&b, 3, 1, 50, 40, 72, 72);
  // The 5 x 3 picture limits the rectangle to 3..5 by 1..3, leaving 2 x 2.
  EXPECT_EQ(Get32(e, 4), 2u);
  EXPECT_EQ(Get32(e, 8), 2u);
}

// Random cases from a fixed seed compare the copy with a slow loop over single bits. The whole
// destination is compared, so changed bits outside the copied range fail too.
TEST(Rows, CopyBitsMatchesABitByBitModel) {
  std::mt19937 rng(5);
  for (int k = 0; k < 400; ++k) {
    std::vector<uint8_t> src(12), dst(12);
    for (auto& v : src) v = static_cast<uint8_t>(rng());
    for (auto& v : dst) v = static_cast<uint8_t>(rng());
    // Offsets reach 39 and counts 49, so the highest bit position is 87, within the 96 bits of
    // each buffer.
    const int sb = static_cast<int>(rng() % 40), db = static_cast<int>(rng() % 40);
    const int n = static_cast<int>(rng() % 50);
    const int srcLen = static_cast<int>(rng() % 13);
    std::vector<uint8_t> want = dst;
    // Bit 0 is the most significant bit of the first byte, the order of pixels in a 1-bit row.
    auto bit = [](const std::vector<uint8_t>& v, int i) { return (v[static_cast<size_t>(i >> 3)] >> (7 - (i & 7))) & 1; };
    for (int i = 0; i < n && db + i < 96; ++i) {
      const int s = sb + i;
      // srcLen is the number of readable source bytes. Bits past it count as 0 and still overwrite
      // the destination; they are not skipped.
      const int value = (s >> 3) < srcLen ? bit(src, s) : 0;
      uint8_t& byte = want[static_cast<size_t>((db + i) >> 3)];
      const uint8_t mask = static_cast<uint8_t>(0x80u >> ((db + i) & 7));
      byte = value ? (byte | mask) : (byte & ~mask);
    }
    if (db + n > 96) continue;
    VXCopyBits(dst.data(), src.data(), db, sb, n, srcLen);
    ASSERT_EQ(dst, want) << "src bit " << sb << " dst bit " << db << " count " << n;
  }
}

// The return value is the number of bytes written: three pixels give 3 at 8 bits and 9 at 24 bits.
TEST(Rows, ConvertScanlinePairs) {
  const std::vector<TVXRGB> pal = {{0, 0, 0}, {255, 255, 255}, {1, 2, 3}, {4, 5, 6}};
  uint8_t out[16] = {};
  const uint8_t bits[] = {0xA0};  // 1 0 1
  EXPECT_EQ(VXConvertScanline(bits, out, 1, 8, 3, pal, nullptr), 3);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(VXConvertScanline(bits, out, 1, 24, 3, pal, nullptr), 9);
  EXPECT_EQ(out[0], 255);
  EXPECT_EQ(out[3], 0);
  // The high half comes first, so the pixels are entries 2 and 3, and the six output bytes run
  // from 1 to 6.
  const uint8_t nib[] = {0x23};
  EXPECT_EQ(VXConvertScanline(nib, out, 4, 24, 2, pal, nullptr), 6);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[5], 6);
  const uint8_t idx[] = {1, 0, 1, 1, 0, 0, 0, 0, 1};
  // The filler shows whether the unused bits of the last byte are cleared: nine indices pack into
  // 0xB0 and 0x80, with seven zero bits at the end.
  std::memset(out, 0xEE, sizeof out);
  EXPECT_EQ(VXConvertScanline(idx, out, 8, 1, 9, pal, nullptr), 2);
  EXPECT_EQ(out[0], 0xB0);
  EXPECT_EQ(out[1], 0x80);
  const uint8_t quad[] = {1, 2, 3, 9, 4, 5, 6, 9};
  EXPECT_EQ(VXConvertScanline(quad, out, 32, 24, 2, pal, nullptr), 6);
  // The fourth byte of each source pixel is dropped, so the second pixel starts at byte 3 with the
  // value 4.
  EXPECT_EQ(out[3], 4);
  // 24 to 8 through a quantizer of the row's own picture.
  TVXBitmap b(2, 1, vx24RGB);
  Px(b, 0, 0);
  reinterpret_cast<TVXRGB*>(b.Scanline(0))[1] = TVXRGB{9, 9, 200};
  std::vector<TVXRGB> qp(4);
  TVXQuantizer q(&b, qp, 4);
  EXPECT_EQ(VXConvertScanline(b.Scanline(0), out, 24, 8, 2, qp, &q), 2);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 1);
  // An unlisted pair writes a defined row.
  std::memset(out, 0xEE, sizeof out);
  EXPECT_EQ(VXConvertScanline(quad, out, 16, 8, 3, pal, nullptr), 3);
  // Zero instead of the 0xEE filler proves that the row was written and not merely skipped.
  EXPECT_EQ(out[2], 0);
}

TEST(Rows, NearestColourSwapsAndExpansion) {
  const TVXRGB pal[] = {{10, 10, 10}, {0, 0, 0}, {20, 20, 20}};
  EXPECT_EQ(VXNearestColorIndex(pal, 3, 0x0F0F0F), 0);  // 10 and 20 are equally near: the first
  EXPECT_EQ(VXNearestColorIndex(pal, 3, 0x010101), 1);
  // An empty palette yields index 0, so a caller cannot tell it from a real match by the result.
  EXPECT_EQ(VXNearestColorIndex(pal, 0, 0x010101), 0);
  uint8_t row[] = {1, 2, 3, 4, 5, 6};
  // The count is in pixels, not bytes: 1 2 3 4 5 6 becomes 3 2 1 6 5 4 in place.
  VXSwapRB(row, 2);
  EXPECT_EQ(row[0], 3);
  EXPECT_EQ(row[5], 4);
  uint8_t w48[] = {1, 2, 3, 4, 5, 6};
  VXSwapRB48(w48, 1);
  // Whole 16-bit channels change places while the two bytes inside each keep their order, giving 5
  // 6 3 4 1 2.
  EXPECT_EQ(w48[0], 5);
  EXPECT_EQ(w48[1], 6);
  // The table is filled before its first use. It expands one byte into eight pixels of three
  // bytes, the highest bit leftmost, so 0x80 lights bytes 0 to 2 and 0x01 lights the last ones up
  // to 23.
  VXInit1BitExpansion();
  EXPECT_EQ(VX1BitExpansion[0x80][0], 255);
  EXPECT_EQ(VX1BitExpansion[0x80][3], 0);
  EXPECT_EQ(VX1BitExpansion[0x01][23], 255);
}

// The shuffled path against a plain byte swap: lengths around its five- and
// six-pixel steps, rows starting at every byte offset, sources sized exactly (the
// sanitizer sees any read past them), bytes past the row untouched, and in place.
TEST(Rows, CopyRGBSwapRBMatchesAPlainSwapForEveryLengthAndOffset) {
  std::mt19937 rng(7);
  for (int64_t n : {0, 1, 2, 4, 5, 6, 7, 10, 11, 12, 15, 16, 17, 31, 33, 101, 6001}) {
    for (size_t off : {0, 1, 2, 3, 7, 15}) {
      const size_t bytes = static_cast<size_t>(3 * n);
      std::vector<uint8_t> src(off + bytes);
      for (auto& v : src) v = static_cast<uint8_t>(rng());
      std::vector<uint8_t> want(bytes);
      for (size_t i = 0; i < bytes; i += 3) {
        want[i] = src[off + i + 2];
        want[i + 1] = src[off + i + 1];
        want[i + 2] = src[off + i];
      }
      // The off bytes in front and 16 bytes behind hold a marker value, so a write outside the row
      // is noticed on both sides.
      std::vector<uint8_t> dst(off + bytes + 16, 0xA5);
      VXCopyRGBSwapRB(dst.data() + off, src.data() + off, n);
      SCOPED_TRACE(testing::Message() << "pixels " << n << " offset " << off);
      EXPECT_TRUE(std::equal(want.begin(), want.end(), dst.begin() + static_cast<std::ptrdiff_t>(off)));
      EXPECT_TRUE(std::all_of(dst.begin(), dst.begin() + static_cast<std::ptrdiff_t>(off), [](uint8_t v) { return v == 0xA5; }));
      EXPECT_TRUE(std::all_of(dst.end() - 16, dst.end(), [](uint8_t v) { return v == 0xA5; }));
      // The in-place run comes last because it overwrites the source; want was computed before and
      // still holds the right answer.
      VXCopyRGBSwapRB(src.data() + off, src.data() + off, n);
      EXPECT_TRUE(std::equal(want.begin(), want.end(), src.begin() + static_cast<std::ptrdiff_t>(off)));
    }
  }
}

TEST(Buffers, StretchNearestAndTwoColours) {
  TVXBitmap src(4, 2, vxRGB48);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) src.SetPixel48(x, y, TVXRGB48{uint16_t(x * 1000 + y), 7, 9});
  TVXBitmap dst(8, 3, vxRGB48);
  std::vector<int> seen;
  VXStretchNearest(&src, &dst, nullptr, [&](TObject*, int p) { seen.push_back(p); });
  // Source positions are cut down: column 7 * 4 / 8 = 3 and row 2 * 2 / 3 = 1 give 3001. For (2,
  // 1) they are column 1 and row 0, hence 1000.
  EXPECT_EQ(dst.GetPixel48(7, 2).r, 3001);
  EXPECT_EQ(dst.GetPixel48(2, 1).r, 1000);
  EXPECT_EQ(seen, (std::vector<int>{0, 28, 57}));

  TVXBitmap two(9, 2, vx24RGB);
  two.Fill(0xFFFFFF);
  // One black pixel among white makes exactly two colours. Black is expected as c0 although white
  // comes first in the picture.
  reinterpret_cast<TVXRGB*>(two.Scanline(1))[3] = TVXRGB{0, 0, 0};
  TVXRGB c0, c1;
  auto bits = VXTwoColorsTo1Bit(&two, c0, c1);
  ASSERT_TRUE(bits);
  EXPECT_EQ(c0, (TVXRGB{0, 0, 0}));
  EXPECT_EQ(c1, (TVXRGB{255, 255, 255}));
  EXPECT_EQ(bits->GetPixelRGB(3, 1).r, 0);
  EXPECT_EQ(bits->GetPixelRGB(4, 1).r, 255);
  // With a single colour left there is no pair to map, and the result is a null pointer.
  two.Fill(0x00FF00);
  EXPECT_FALSE(VXTwoColorsTo1Bit(&two, c0, c1));
}

#include "gdi.h"
#include "graphics.h"
#include "vxdibbitmap.h"

TEST(DibBitmap, AllocationFormatsAndRows) {
  TVXDibbitmap d;
  EXPECT_FALSE(d.Allocate(10, 10, vx8g));
  EXPECT_FALSE(d.AllocateBits(0, 10, 24));
  ASSERT_TRUE(d.Allocate(10, 10, vx24RGB));
  // Ten pixels take 30 bytes, padded to 32. The rows are stored bottom-up, so the top row starts
  // nine rows after Bits.
  EXPECT_EQ(d.RowSize, 32);
  EXPECT_EQ(d.GetPixelFormat(), vx24RGB);
  EXPECT_EQ(d.Scanline(0), d.Bits + 9 * d.RowSize);
  EXPECT_EQ(d.GetPaletteColor(1), (TVXRGB{0, 0, 0}));
  EXPECT_EQ(d.GetPaletteLen(), 0);
  // GDI draws into the selected DIB section; the rows show it, top row first.
  SetPixel(d.DC, 3, 0, RGB(10, 20, 30));
  // Pixel 3 starts at byte 9 and is stored blue, green, red, the reverse of the RGB arguments.
  EXPECT_EQ(d.Scanline(0)[9], 30);
  EXPECT_EQ(d.Scanline(0)[10], 20);
  EXPECT_EQ(d.Scanline(0)[11], 10);

  TVXBitmap other(2, 2, vx24RGB);
  d.Assign(&other);  // not a DIB: ignored
  EXPECT_EQ(d.Width, 10);
  TVXDibbitmap copy;
  copy.Assign(&d);
  ASSERT_EQ(copy.Width, 10);
  EXPECT_EQ(copy.Scanline(0)[9], 30);
  // Allocating again on a live object replaces its size and format; 17 one-bit pixels need 3
  // bytes, padded to 4.
  ASSERT_TRUE(d.Allocate(17, 3, vx1g));
  EXPECT_EQ(d.RowSize, 4);
  EXPECT_EQ(d.GetPaletteLen(), 0);
  d.FreeBits();
  EXPECT_EQ(d.DC, nullptr);
  EXPECT_EQ(d.GetPixelFormat(), vxNoFormat);
}

TEST(WorkBitmap, AllocatesOnceAndOnlyForRealSizes) {
  // A zero width leaves the object without a buffer, and a later Allocate can still give it one.
  TVXWorkBitmap w(0, 5, 24);
  EXPECT_EQ(w.Bits, nullptr);
  w.Allocate(5, 3, 24);
  ASSERT_NE(w.Bits, nullptr);
  EXPECT_EQ(w.RowSize, 16);
  w.Scanline(2)[0] = 42;
  uint8_t* before = w.Bits;
  // Asking for the same size again keeps the buffer and its contents, so callers must not expect
  // cleared pixels.
  w.Allocate(5, 3, 24);
  EXPECT_EQ(w.Bits, before);
  EXPECT_EQ(w.Scanline(2)[0], 42);
  // Row 2 is the last of three and lies at the start of the buffer, as rows are stored bottom-up.
  EXPECT_EQ(w.Scanline(2), w.Bits);
  w.Allocate(1 << 30, 1 << 30, 32);  // cannot be had: an empty buffer, not a crash
  EXPECT_EQ(w.Bits, nullptr);
  EXPECT_EQ(w.Height, 0);
}

TEST(FrameworkBitmaps, CopyKeepsSizeFormatTableAndPixels) {
  TBitmap src;
  src.SetPixelFormat(TPixelFormat::pf8bit);
  src.SetSize(7, 5);
  std::vector<RGBQUAD> table(256);
  table[3] = RGBQUAD{1, 2, 3, 0};
  src.SetColorTable(table);
  // This is the last pixel of the last row, so a copy that stops a row or column early fails.
  src.ScanLine(4)[6] = 3;
  auto copy = VXCopyTBitmap(&src);
  ASSERT_EQ(copy->GetWidth(), 7);
  EXPECT_EQ(copy->GetPixelFormat(), TPixelFormat::pf8bit);
  EXPECT_EQ(copy->ScanLine(4)[6], 3);
  EXPECT_EQ(copy->GetColorTable()[3], (RGBQUAD{1, 2, 3, 0}));
  TBitmap empty;
  VXCopyTBitmapPixels(&empty, copy.get());
  // Copying from an empty bitmap still reshapes the target, which ends up one pixel wide and not
  // zero.
  EXPECT_EQ(copy->GetWidth(), 1);
}
