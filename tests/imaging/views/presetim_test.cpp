// The preset images: PNG headers with the sizes and colour types of the four frames,
// and, decoded by Pillow, an opening exactly at each inner rectangle.
#include <gtest/gtest.h>

#include <sstream>

#include "pyoracle.h"
#include "vxpresetim.h"

namespace {

uint32_t BigEndian32(const uint8_t* P) { return uint32_t{P[0]} << 24 | uint32_t{P[1]} << 16 | uint32_t{P[2]} << 8 | P[3]; }

TEST(PresetImages, SizesColourTypesAndInnerRectangles) {
  struct TCase {
    uint32_t W, H;
    uint8_t ColourType;  // 6 RGBA, 2 RGB, 3 palette
    TRect Inner;
  } cases[] = {{162, 159, 6, {18, 29, 140, 119}},
               {112, 100, 2, {13, 1, 95, 98}},
               {163, 108, 3, {30, 14, 147, 92}},
               {150, 150, 3, {17, 17, 131, 131}}};
  const auto& list = VXPresetImages();
  ASSERT_EQ(list.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    const TVXPresetImage& p = *list[i];
    const TCase& c = cases[i];
    ASSERT_GT(p.DataSize, 33) << i;
    EXPECT_EQ(p.FileType, 8);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.Data) + 1, 3), "PNG");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.Data) + 12, 4), "IHDR");
    EXPECT_EQ(BigEndian32(p.Data + 16), c.W) << i;
    EXPECT_EQ(BigEndian32(p.Data + 20), c.H) << i;
    EXPECT_EQ(p.Data[24], 8) << i;  // bits per sample
    EXPECT_EQ(p.Data[25], c.ColourType) << i;
    EXPECT_EQ(p.InnerRect, c.Inner) << i;
  }
  EXPECT_EQ(VXPresetImages()[0].get(), list[0].get());  // made once
}

// Pillow decodes each frame: the opening (transparent in the first, one flat colour in
// the others) covers exactly the inner rectangle, and the frame around it differs.
TEST(PresetImages, OpeningIsTheInnerRectangle) {
  if (!PyOracleAvailable()) GTEST_SKIP() << "no /usr/bin/python3";
  for (const auto& p : VXPresetImages()) {
    const TRect r = p->InnerRect;
    std::ostringstream script;
    script << "import sys, io, numpy as np\nfrom PIL import Image\n"
           << "im = Image.open(io.BytesIO(open(sys.argv[1],'rb').read())); im.load()\n"
           << "a = np.asarray(im.convert('RGBA')).astype(int)\n"
           << "L, T, R, B = " << r.Left << ", " << r.Top << ", " << r.Right << ", " << r.Bottom << "\n"
           << "key = (lambda v: v[..., 3]) if im.mode == 'RGBA' else (lambda v: v[..., :3].sum(axis=-1) * 256 + 255)\n"
           << "inner = key(a[T:B, L:R])\n"
           << "flat = inner.min() == inner.max()\n"
           << "edges = [(T > 0, a[T-1, L:R]), (B < a.shape[0], a[B, L:R]), (True, a[T:B, L-1]), (True, a[T:B, R])]\n"
           << "apart = all((key(e) != inner.flat[0]).all() for ok, e in edges if ok)\n"
           << "print(im.mode, im.size[0], im.size[1], int(flat), int(apart))\n";
    const std::string out = RunPyOracle(script.str(), std::string(reinterpret_cast<const char*>(p->Data), p->DataSize));
    std::istringstream in(out);
    std::string mode;
    int w = 0, h = 0, flat = 0, apart = 0;
    in >> mode >> w >> h >> flat >> apart;
    EXPECT_EQ(flat, 1) << out;
    EXPECT_EQ(apart, 1) << out;
  }
}

}  // namespace
