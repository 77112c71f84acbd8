// The I/O component with camera-RAW files: loading by extension and by content (the
// RAW probe comes last), and parameter-only reads.
#include <gtest/gtest.h>

#include "io_testutil.h"

using namespace iotest;

namespace {

// A Leaf file (big-endian TIFF whose tag 324 points at 16-bit rows), W x H. Cfa adds
// the colour-filter-array photometric that marks a TIFF-structured camera-raw file.
std::vector<uint8_t> LeafFile(uint32_t W, uint32_t H, bool Cfa = false) {
  std::vector<uint8_t> f = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, static_cast<uint8_t>(Cfa ? 4 : 3)};
  auto u16 = [&](uint32_t v) {
    f.push_back(static_cast<uint8_t>(v >> 8));
    f.push_back(static_cast<uint8_t>(v));
  };
  auto u32 = [&](uint32_t v) {
    u16(v >> 16);
    u16(v & 0xFFFF);
  };
  const uint32_t data = 64;
  for (auto [tag, value] : {std::pair<uint32_t, uint32_t>{256, W}, {257, H}, {324, data}}) {
    u16(tag);
    u16(4);
    u32(1);
    u32(value);
  }
  if (Cfa) {
    u16(262);
    u16(3);
    u32(1);
    u32(32803u << 16);
  }
  u32(0);
  f.resize(data, 0);
  for (uint32_t y = 0; y < H; ++y)
    for (uint32_t x = 0; x < W; ++x) u16(4000 + 500 * x + 300 * y);
  return f;
}

}  // namespace

TEST(IORaw, LoadsByExtensionAndByContent) {
  StartIO();
  TTempDir dir;
  WriteFileBytes(dir / "shot.raw", LeafFile(12, 10));
  TVistrelIO io(nullptr);
  io.LoadFromFile(dir / "shot.raw");
  ASSERT_FALSE(io.GetAborting());
  EXPECT_EQ(io.GetBitmap()->GetWidth(), 10);
  EXPECT_EQ(io.GetBitmap()->GetHeight(), 8);
  EXPECT_EQ(io.GetBitmap()->GetPixelFormat(), vx24RGB);
  EXPECT_EQ(io.GetParams()->FileType, vxftRAW);

  // Under a foreign name the content decides: a TIFF-structured raw file (one with
  // the camera-raw marks) is not taken for TIFF, and the RAW probe answers last.
  WriteFileBytes(dir / "shot.bin", LeafFile(12, 10, true));
  EXPECT_EQ(VXFindFileFormat(dir / "shot.bin", false), vxftRAW);
  TVistrelIO params(nullptr);
  params.ParamsFromFile(dir / "shot.raw");
  EXPECT_FALSE(params.GetAborting());
  EXPECT_EQ(params.GetParams()->Width, 10);
  EXPECT_EQ(params.GetParams()->Height, 8);

  // A file the reader does not know fails the load.
  WriteFileBytes(dir / "other.raw", std::vector<uint8_t>(3000, 7));
  TVistrelIO bad(nullptr);
  bad.LoadFromFile(dir / "other.raw");
  EXPECT_TRUE(bad.GetAborting());
}
