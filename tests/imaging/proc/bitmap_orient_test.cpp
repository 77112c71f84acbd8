// Orientation codes against Pillow's reading of the EXIF Orientation tag.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "vxbitmap.h"
#include "vxorient.h"
#include "testtools.h"

namespace {

// Draws a 3 x 2 picture whose values tell where each pixel started, applies every orientation code
// from 1 to 8, and prints the results as nested lists, the way numpy prints them. One run is
// therefore a single string that can be compared with a Python script's output. The 8-bit grey run
// becomes the reference for the other two pixel formats, and it alone is compared with Pillow.
std::string Rows(TVXBitmap& b) {
  std::string s = "[";
  for (int y = 0; y < b.GetHeight(); ++y) {
    s += y ? ", [" : "[";
    for (int x = 0; x < b.GetWidth(); ++x) s += (x ? ", " : "") + std::to_string(b.GetPixelRGB(x, y).g);
    s += "]";
  }
  return s + "]";
}

std::string PillowOrientations() {
  const char* cmd =
      "/usr/bin/python3 -c \"\n"
      "from PIL import Image, ImageOps\n"
      "import numpy as np\n"
      "a = np.array([[1, 2, 3], [11, 12, 13]], dtype=np.uint8)\n"
      "for code in range(1, 9):\n"
      "    im = Image.fromarray(a, 'L'); e = im.getexif(); e[0x0112] = code\n"
      "    print(np.array(ImageOps.exif_transpose(im)).tolist())\n"
      "\"";
  return CaptureCommand(cmd);
}

TEST(BitmapOrient, EveryCodeMatchesPillow) {
  std::string ours;
  for (TVXPixelFormat f : {vx8g, vx24RGB, vx16g}) {
    std::string lines;
    for (int code = 1; code <= 8; ++code) {
      TVXBitmap b(3, 2, f);
      for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
          // Gives 1, 2, 3 in the first row and 11, 12, 13 in the second, the same array the Python
          // script builds.
          const uint8_t v = static_cast<uint8_t>(10 * y + x + 1);
          if (f == vx8g) b.SetPixel8(x, y, v);
          else if (f == vx24RGB) b.SetPixel24(x, y, TVXRGB{v, v, v});
          else b.SetPixel16(x, y, static_cast<uint16_t>(v << 8));
        }
      b.SetAlpha(0, 0, 7);
      VXApplyOrientation(&b, code);
      ASSERT_TRUE(b.HasAlphaChannel());
      EXPECT_EQ(b.GetAlphaChannel()->GetWidth(), b.GetWidth()) << int(f) << " " << code;
      lines += Rows(b) + "\n";
    }
    if (ours.empty()) ours = lines;
    EXPECT_EQ(lines, ours) << int(f);
  }
  EXPECT_EQ(ours, PillowOrientations());
}

}  // namespace
