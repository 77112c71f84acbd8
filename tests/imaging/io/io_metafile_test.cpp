// Metafile import: a WMF of filled shapes rendered by us and by libwmf (wmf2gd)
// compared by the area of each colour; an EMF of the same shapes against their
// geometric areas; sizes kept, proportions, the 8000-pixel limit and transparency.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>

#include "io_testutil.h"

using namespace iotest;

namespace {

class MetafileTest : public ::testing::Test {
 protected:
  void SetUp() override { StartIO(); }
};

// A placeable WMF of 200 x 100 units at 96 per inch: a red rectangle (10,10)-(60,40),
// a blue ellipse (70,10)-(190,90) and a green triangle, without outlines.
constexpr const char* kMakeWmf =
    "import sys, struct\n"
    "def rec(fn, *a):\n"
    "  return struct.pack('<IH', 3+len(a), fn)+b''.join(struct.pack('<h', v) for v in a)\n"
    "def brush(r,g,b):\n"
    "  return struct.pack('<IHHIH', 7, 0x02FC, 0, r|g<<8|b<<16, 0)\n"
    "body = rec(0x020B,0,0)+rec(0x020C,int(sys.argv[3]),int(sys.argv[2]))\n"
    "body += struct.pack('<IHHhhI', 8, 0x02FA, 5, 0, 0, 0)+rec(0x012D,0)\n"
    "body += brush(255,0,0)+rec(0x012D,1)+rec(0x041B,40,60,10,10)\n"
    "body += brush(0,0,255)+rec(0x012D,2)+rec(0x0418,90,190,10,70)\n"
    "body += brush(0,160,0)+rec(0x012D,3)+rec(0x0324,3,10,95,60,95,35,55)\n"
    "body += struct.pack('<IH',3,0)\n"
    "words = (18+len(body))//2\n"
    "hdr = struct.pack('<HHHIHIH',1,9,0x300,words,4,12,0)\n"
    "pl = struct.pack('<IHhhhhHI',0x9AC6CDD7,0,0,0,int(sys.argv[2]),int(sys.argv[3]),96,0)\n"
    "x=0\n"
    "for i in range(0,20,2): x ^= struct.unpack('<H', pl[i:i+2])[0]\n"
    "open(sys.argv[1],'wb').write(pl+struct.pack('<H',x)+hdr+body)\n";

// The same shapes as an EMF whose bounds are 200 x 100 pixels.
constexpr const char* kMakeEmf =
    "import sys, struct\n"
    "def rec(t, *a):\n"
    "  return struct.pack('<II', t, 8+4*len(a))+b''.join(struct.pack('<i', v) for v in a)\n"
    "body = rec(38,1,5,0,0,0)+rec(37,1)\n"
    "body += rec(39,2,0,0x0000FF,0)+rec(37,2)+rec(43,10,10,60,40)\n"
    "body += rec(39,3,0,0xFF0000,0)+rec(37,3)+rec(42,70,10,190,90)\n"
    "body += rec(39,4,0,0x00A000,0)+rec(37,4)\n"
    "body += struct.pack('<IIiiiiI', 86, 8+16+4+12, 0,0,0,0, 3)+struct.pack('<hhhhhh',10,95,60,95,35,55)\n"
    "body += rec(14,0,0,20)\n"
    "hdr = struct.pack('<II4i4iIIIIHHIII2i2i', 1, 88, 0,0,199,99, 0,0,5292,2646, 0x464D4520, 0x10000, 88+len(body), 10, 5, 0, 0, 0, 0, 1024,768, 270,203)\n"
    "open(sys.argv[1],'wb').write(hdr+body)\n";

// Pixels per colour class of the picture: red, blue, green, other.
std::map<char, int> Areas(TVXBitmap* B) {
  std::map<char, int> a;
  for (int32_t y = 0; y < B->GetHeight(); ++y)
    for (int32_t x = 0; x < B->GetWidth(); ++x) {
      const TVXRGB c = B->GetPixelRGB(x, y);
      if (B->HasAlphaChannel() && B->GetAlpha(x, y) == 0) {
        ++a['t'];
        continue;
      }
      const char k = c.r > 200 && c.g < 60 && c.b < 60 ? 'r' : c.b > 200 && c.r < 60 ? 'b' : c.g > 120 && c.r < 60 ? 'g' : 'o';
      ++a[k];
    }
  return a;
}

TEST_F(MetafileTest, WmfRendersAsLibwmfDoesByArea) {
  TTempDir dir;
  Python(kMakeWmf, {dir / "s.wmf", "200", "100"});
  TVistrelIO io(nullptr);
  io.SetBackground(0xFFFFFF);
  io.LoadFromFile(dir / "s.wmf");
  ASSERT_FALSE(io.GetAborting());
  EXPECT_EQ(io.GetParams()->FileType, vxftWMF);
  TVXBitmap* b = io.GetBitmap();
  ASSERT_EQ(b->GetWidth(), 200);
  ASSERT_EQ(b->GetHeight(), 100);
  const std::string cmd = "wmf2gd -o '" + (dir / "o.png") + "' '" + (dir / "s.wmf") + "' 2>/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const TRgb oracle = PillowRgb(dir / "o.png");
  TVXBitmap theirs(oracle.Width, oracle.Height, vx24RGB);
  for (int32_t y = 0; y < oracle.Height; ++y)
    for (int32_t x = 0; x < oracle.Width; ++x) {
      const uint8_t* p = &oracle.Rgb[3 * static_cast<size_t>(y * oracle.Width + x)];
      theirs.SetPixel24(x, y, TVXRGB{p[2], p[1], p[0]});
    }
  // libwmf renders at its own scale, cropped to what is drawn, and leaves this
  // ellipse unfilled: the rectangle and the triangle keep the same proportion.
  std::map<char, int> ours = Areas(b), want = Areas(&theirs);
  ASSERT_GT(want['g'], 0);
  EXPECT_NEAR(static_cast<double>(ours['r']) / ours['g'], static_cast<double>(want['r']) / want['g'], 0.12);
  EXPECT_NEAR(ours['r'], 50 * 30, 120);
  EXPECT_NEAR(ours['b'], M_PI * 60 * 40, 300);
  // Nothing was drawn in the corners: transparent there.
  ASSERT_TRUE(b->HasAlphaChannel());
  EXPECT_EQ(b->GetAlpha(195, 2), 0);
  EXPECT_EQ(b->GetAlpha(30, 20), 255);
}

TEST_F(MetafileTest, EmfShapesCoverTheirGeometricAreas) {
  TTempDir dir;
  Python(kMakeEmf, {dir / "s.emf"});
  TVistrelIO io(nullptr);
  io.LoadFromFile(dir / "s.emf");
  ASSERT_FALSE(io.GetAborting());
  EXPECT_EQ(io.GetParams()->FileType, vxftEMF);
  ASSERT_EQ(io.GetBitmap()->GetWidth(), 200);
  std::map<char, int> a = Areas(io.GetBitmap());
  EXPECT_NEAR(a['r'], 50 * 30, 120);
  EXPECT_NEAR(a['b'], M_PI * 60 * 40, 300);
  EXPECT_NEAR(a['g'], 50 * 40 / 2.0, 120);
}

TEST_F(MetafileTest, SizesProportionsAndTheLimit) {
  TTempDir dir;
  Python(kMakeWmf, {dir / "s.wmf", "200", "100"});
  Python(kMakeWmf, {dir / "big.wmf", "24000", "3000"});
  struct Case {
    const char* File;
    int32_t W, H, WantW, WantH;
  };
  for (const Case& c : {Case{"s.wmf", 400, -1, 400, 200}, Case{"s.wmf", -1, 50, 100, 50},
                        Case{"s.wmf", 30, 60, 30, 60}, Case{"big.wmf", -1, -1, 8000, 1000}}) {
    TVistrelIO io(nullptr);
    io.ImportMetafile(dir / c.File, c.W, c.H, false);
    ASSERT_FALSE(io.GetAborting()) << c.File;
    EXPECT_EQ(io.GetBitmap()->GetWidth(), c.WantW);
    EXPECT_EQ(io.GetBitmap()->GetHeight(), c.WantH);
  }
  TVistrelIO bad(nullptr);
  WriteFileBytes(dir / "x.wmf", {1, 2, 3, 4});
  int finished = 0;
  bad.OnFinishWork = [&](TObject*) { ++finished; };
  EXPECT_ANY_THROW(bad.ImportMetafile(dir / "x.wmf", -1, -1, true));
  EXPECT_EQ(finished, 1);
}

}  // namespace
