// The formats beyond BMP, PNG and JPEG through the I/O component: saved by
// extension, read back by Pillow, found by content under a wrong name, loaded back,
// and their parameters read alone.
#include <gtest/gtest.h>

#include <cstdio>

#include "io_testutil.h"

using namespace iotest;

namespace {

class FormatsIOTest : public ::testing::Test {
 protected:
  void SetUp() override { StartIO(); }
};

struct TFormatCase {
  const char* Name;
  int32_t Type;
  bool Pillow;     // Pillow reads the format
  int Tolerance;   // against the saved picture; -1: not compared (reduced colours)
  bool Detected;   // found by content
};

TEST_F(FormatsIOTest, SaveDetectLoadRoundTrips) {
  TTempDir dir;
  auto pic = MakePicture(45, 23);
  for (const TFormatCase& c : {TFormatCase{"a.ppm", vxftPXM, true, 0, true},
                               TFormatCase{"b.wbmp", vxftWBMP, false, -1, false},
                               TFormatCase{"c.tga", vxftTGA, true, 0, true},
                               TFormatCase{"d.pcx", vxftPCX, true, 0, true},
                               TFormatCase{"e.dcx", vxftDCX, false, 0, true},
                               TFormatCase{"f.ico", vxftICO, false, 0, true}}) {
    SCOPED_TRACE(c.Name);
    TVistrelIO writer(nullptr);
    writer.GetBitmap()->Assign(pic.get());
    writer.GetParams()->ICOSizes[0] = TVXIconSize{45, 23};
    writer.GetParams()->ICOBitCounts[0] = 32;
    writer.SaveToFile(dir / c.Name);
    ASSERT_FALSE(writer.GetAborting());
    EXPECT_EQ(writer.GetBitmap()->GetPixelFormat(), vx24RGB);  // the caller's picture is not converted
    TVistrelIO reader(nullptr);
    reader.LoadFromFile(dir / c.Name);
    ASSERT_FALSE(reader.GetAborting());
    EXPECT_EQ(reader.GetParams()->FileType, c.Type);
    EXPECT_EQ(reader.GetBitmap()->GetWidth(), 45);
    if (c.Pillow) {
      EXPECT_EQ(MaxDifference(BitmapRgb(reader.GetBitmap()), PillowRgb(dir / c.Name)), 0);
    }
    if (c.Tolerance >= 0) {
      EXPECT_LE(MaxDifference(BitmapRgb(reader.GetBitmap()), BitmapRgb(pic.get())), c.Tolerance);
    }
    if (c.Detected) {
      const std::string renamed = dir / (std::string("x") + c.Name + ".bin");
      ASSERT_EQ(std::rename((dir / c.Name).c_str(), renamed.c_str()), 0);
      EXPECT_EQ(VXFindFileFormat(renamed, false), c.Type);
      TVistrelIO params(nullptr);
      params.ParamsFromFileFormat(renamed, c.Type);
      EXPECT_FALSE(params.GetAborting());
      EXPECT_EQ(params.GetParams()->Width, 45);
      EXPECT_EQ(params.GetParams()->Height, 23);
      EXPECT_EQ(params.GetBitmap()->GetWidth(), 0);  // parameters only
    }
  }
}

TEST_F(FormatsIOTest, AlphaChannelSurvivesSaveAndLoad) {
  TTempDir dir;
  auto pic = MakePicture(16, 9);
  for (const char* name : {"a.tga", "b.ico"}) {
    SCOPED_TRACE(name);
    TVistrelIO writer(nullptr);
    writer.GetBitmap()->Assign(pic.get());
    writer.GetParams()->ICOSizes[0] = TVXIconSize{16, 9};
    writer.GetParams()->ICOBitCounts[0] = 32;
    for (int32_t y = 0; y < 9; ++y)
      for (int32_t x = 0; x < 16; ++x) writer.GetBitmap()->SetAlpha(x, y, x < 8 ? 0 : 255);
    writer.SaveToFile(dir / name);
    ASSERT_FALSE(writer.GetAborting());
    TVistrelIO reader(nullptr);
    reader.LoadFromFile(dir / name);
    ASSERT_FALSE(reader.GetAborting());
    ASSERT_TRUE(reader.GetBitmap()->HasAlphaChannel());
    EXPECT_EQ(reader.GetBitmap()->GetAlpha(3, 4), 0);
    EXPECT_EQ(reader.GetBitmap()->GetAlpha(12, 4), 255);
  }
}

TEST_F(FormatsIOTest, DcxSavesAddPagesAndAFailedSaveKeepsTheFile) {
  TTempDir dir;
  const std::string path = dir / "m.dcx";
  for (int32_t w : {30, 20}) {
    TVistrelIO io(nullptr);
    io.GetBitmap()->Assign(MakePicture(w, 8).get());
    io.GetParams()->DCXImageIndex = 1;
    io.SaveToFile(path);
    ASSERT_FALSE(io.GetAborting());
  }
  EXPECT_EQ(VXGetImagesCount(path), 2);
  const std::vector<uint8_t> before = ReadFileBytes(path);
  TVistrelIO failing(nullptr);
  failing.GetParams()->DCXImageIndex = 0;
  failing.SaveToFile(path);  // an empty picture: no page can be written
  EXPECT_TRUE(failing.GetAborting());
  EXPECT_EQ(ReadFileBytes(path), before);
  TVistrelIO reader(nullptr);
  reader.GetParams()->DCXImageIndex = 1;
  reader.LoadFromFile(path);
  ASSERT_FALSE(reader.GetAborting());
  EXPECT_EQ(reader.GetBitmap()->GetWidth(), 20);
}

TEST_F(FormatsIOTest, CodecsOfTheseFormatsAreAvailable) {
  for (int32_t t : {vxftPXM, vxftWBMP, vxftTGA, vxftPCX, vxftDCX, vxftICO, vxftCUR}) EXPECT_TRUE(VXCodecAvailable(t)) << t;
}

}  // namespace
