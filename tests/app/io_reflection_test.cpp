// The reflection path end to end, without a window: a PNG is loaded through the I/O
// component, reflected in a view, its layers are merged and flattened onto white,
// and the result is saved as PNG and JPEG; an independent numpy model of the same
// steps judges both files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <sstream>

#include "UnitTarnwick.h"
#include "uibackend.h"
#include "vistrelio.h"
#include "vistrelview.h"
#include "testtools.h"

namespace {

// Program and arguments are each wrapped in single quotes for the shell, so neither may contain a
// single quote; that is why the scripts here use double quotes only. A non-zero exit fails the
// test but still returns the output, so the caller carries on and parses whatever was printed.
std::string RunPython(const std::string& Program, const std::vector<std::string>& Args) {
  std::string cmd = "/usr/bin/python3 -c '" + Program + "'";
  for (const auto& a : Args) cmd += " '" + a + "'";
  int status = 0;
  std::string out = CaptureCommand(cmd, &status);
  EXPECT_EQ(status, 0) << out;
  return out;
}

// Pillow draws the source: colour gradients with a patch of partial transparency.
const char* MakeSource = R"(
import sys
import numpy as np
from PIL import Image
h, w = 48, 64
y, x = np.mgrid[0:h, 0:w]
rgba = np.zeros((h, w, 4), np.uint8)
rgba[..., 0] = x * 4
rgba[..., 1] = y * 5
rgba[..., 2] = (x + y) * 2
rgba[..., 3] = 255
rgba[10:30, 5:25, 3] = 90
rgba[40:, 50:, 3] = 0
Image.fromarray(rgba, "RGBA").save(sys.argv[1])
)";

// The model: side 4 (bottom), spacing S, alphas AB..AE, size SP percent.
const char* Model = R"(
import sys
import numpy as np
from PIL import Image
src, outpng, outjpg = sys.argv[1:4]
S, AB, AE, SP = [int(v) for v in sys.argv[4:8]]
im = np.asarray(Image.open(src).convert("RGBA")).astype(np.int64)
h, w = im.shape[:2]
rgb, a = im[..., :3], im[..., 3]
# Layer 1: the picture mirrored top to bottom, faded line by line from the picture.
ra = a[::-1].copy()
rrgb = rgb[::-1]
step = (AB - AE) / (h * SP / 100) if h and SP else 0.0
r = AB + step
cut = round(h * SP / 100)
for yy in range(h):
    if yy > cut:
        ra[yy] = 0
        continue
    r -= step
    v = min(255, max(0, round(r)))
    ra[yy] = np.maximum(0, ra[yy] - (255 - v))
# Merged canvas: picture on top, transparent band, reflection below.
H = 2 * h + S
crgb = np.zeros((H, w, 3), np.int64)
ca = np.zeros((H, w), np.int64)
crgb[:h], ca[:h] = rgb, a
crgb[h + S:], ca[h + S:] = rrgb, ra
# Flattened onto white: c + floor((p - c) * a / 256).
flat = 255 + np.floor_divide((crgb - 255) * ca[..., None], 256)
ours = np.asarray(Image.open(outpng).convert("RGB")).astype(np.int64)
jpg = np.asarray(Image.open(outjpg).convert("RGB")).astype(np.float64)
print(ours.shape[1], ours.shape[0], jpg.shape[1], jpg.shape[0])
print(int(np.abs(ours - flat).max()) if ours.shape == flat.shape else -1)
mse = ((jpg - flat) ** 2).mean() if jpg.shape == flat.shape else 1e9
print("%.2f" % (10 * np.log10(255 * 255 / max(mse, 1e-9))))
)";

}  // namespace

TEST(IOReflectionTest, LoadReflectMergeAndSaveMatchTheNumpyModel) {
  VXIOInitialize();
  // A backend that is already installed is kept, since other tests in the same process may have
  // set it up.
  if (!HeadlessBackend()) SetUIBackend(std::make_unique<THeadlessBackend>());
  char tmpl[] = "/tmp/tarnwick-refl-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  const std::string src = dir + "/source.png", outPng = dir + "/result.png", outJpg = dir + "/result.jpg";
  RunPython(MakeSource, {src});

  const int32_t spacing = 10, alphaBegin = 230, alphaEnd = 26, sizePercent = 80;
  {
    TVistrelView source(nullptr), display(nullptr);
    TVistrelIO sourceIO(nullptr);
    sourceIO.SetAttachedVistrel(&source);
    sourceIO.LoadFromFile(src);
    ASSERT_FALSE(sourceIO.GetAborting());
    ASSERT_EQ(source.GetImageBitmap()->GetWidth(), 64);

    // The spacing comes after the size here, whereas the model takes it first.
    BuildReflection(&display, &source, 4, alphaBegin, alphaEnd, sizePercent, spacing, 0, 0, 0, false);
    // Fatal on a mismatch, because layer 1 is dereferenced further down.
    ASSERT_EQ(display.GetLayerCount(), 2);
    EXPECT_TRUE(SaveResult(&display, outPng));
    EXPECT_TRUE(SaveResult(&display, outJpg));
    // No writer for the extension: reported, nothing written.
    EXPECT_FALSE(SaveResult(&display, dir + "/result.nosuchtype"));
    EXPECT_FALSE(std::filesystem::exists(dir + "/result.nosuchtype"));
    // Saving leaves the display as it was.
    EXPECT_EQ(display.GetLayerCount(), 2);
    EXPECT_TRUE(display.GetLayer(1)->Bitmap->HasAlphaChannel());
  }

  // The order must match the model's sys.argv: three paths, then spacing, both alphas and the
  // size.
  std::istringstream result(RunPython(Model, {src, outPng, outJpg, std::to_string(spacing),
                                              std::to_string(alphaBegin), std::to_string(alphaEnd),
                                              std::to_string(sizePercent)}));
  int pw = 0, ph = 0, jw = 0, jh = 0, pngDiff = -1;
  double jpgPsnr = 0;
  result >> pw >> ph >> jw >> jh >> pngDiff >> jpgPsnr;
  EXPECT_EQ(pw, 64);
  // Picture, transparent band and reflection stacked: 48 + 10 + 48 = 106 lines.
  EXPECT_EQ(ph, 2 * 48 + spacing);
  EXPECT_EQ(jw, 64);
  EXPECT_EQ(jh, 2 * 48 + spacing);
  // The model prints -1 when the shapes differ, which also satisfies this bound, so the size
  // checks above are what catch a wrongly sized picture.
  EXPECT_LE(pngDiff, 1);
  // JPEG is lossy, so it is judged by its mean error: 30 dB allows a mean squared error of about
  // 65.
  EXPECT_GE(jpgPsnr, 30.0);
  std::filesystem::remove_all(dir);
}

TEST(GetSaveFilterIndex, PreselectsTheOpenedFilesType) {
  // Upper case matches too, and 0 stands for no entry. The last three rows cover a name without a
  // dot, a dot that belongs to a folder, and an extension that is merely the beginning of a known
  // one.
  const std::pair<const char*, int> table[] = {
      {"photo.JPEG", 3}, {"scan.tiff", 1}, {"image.pgm", 9}, {"clip.eps", 13}, {"cursor.cur", 0}, {"x.F", 1},
      {"a.gif", 2},      {"a.pcx", 4},     {"a.rle", 5},     {"a.ico", 6},     {"a.png", 7},      {"a.vst", 8},
      {"a.wbmp", 10},    {"a.jp2", 11},    {"a.j2c", 12},    {"a.pdf", 14},    {"a.dcx", 15},     {"a.avi", 16},
      {"noext", 0},      {"/d.ir/name", 0}, {"a.GI", 0}};
  for (auto [name, index] : table) EXPECT_EQ(GetSaveFilterIndex(name), index) << name;
}
