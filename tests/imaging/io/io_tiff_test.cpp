// TIFF through the I/O component: saved by extension and read back by Pillow, found
// by content under another name, loaded, its parameters read alone, its pages
// counted, and the LZW routines installed by the unit's start-up.
#include <gtest/gtest.h>

#include <cstdio>

#include "io_testutil.h"
#include "tiffilt.h"

using namespace iotest;

namespace {

class TiffIOTest : public ::testing::Test {
 protected:
  void SetUp() override { StartIO(); }
};

TEST_F(TiffIOTest, SaveDetectLoadAndCountPages) {
  TTempDir dir;
  auto pic = MakePicture(45, 23);
  TVistrelIO writer(nullptr);
  writer.GetBitmap()->Assign(pic.get());
  writer.GetParams()->TIFFCompression = 5;  // LZW through the hooks the start-up installed
  writer.SaveToFile(dir / "a.tif");
  ASSERT_FALSE(writer.GetAborting());
  EXPECT_EQ(MaxDifference(PillowRgb(dir / "a.tif"), BitmapRgb(pic.get())), 0);

  const std::string renamed = dir / "a.bin";
  ASSERT_EQ(std::rename((dir / "a.tif").c_str(), renamed.c_str()), 0);
  EXPECT_EQ(VXFindFileFormat(renamed, false), vxftTIFF);
  TVistrelIO reader(nullptr);
  reader.LoadFromFileFormat(renamed, vxftTIFF);
  ASSERT_FALSE(reader.GetAborting());
  EXPECT_EQ(reader.GetParams()->FileType, vxftTIFF);
  EXPECT_EQ(reader.GetParams()->TIFFCompression, 5);
  EXPECT_EQ(MaxDifference(BitmapRgb(reader.GetBitmap()), BitmapRgb(pic.get())), 0);

  TVistrelIO params(nullptr);
  params.ParamsFromFileFormat(renamed, vxftTIFF);
  EXPECT_FALSE(params.GetAborting());
  EXPECT_EQ(params.GetParams()->Width, 45);
  EXPECT_EQ(params.GetParams()->Height, 23);

  // A second page, added through the codec, is counted by the component.
  {
    TMemoryStream file;
    file.LoadFromFile(renamed);
    std::atomic<bool> aborting{false};
    TVXCodecProgress progress;
    progress.Aborting = &aborting;
    TIOParamsVals p;
    p.SetDefaultParams();
    p.TIFFImageIndex = 1;
    file.SetPosition(0);
    EXPECT_EQ(WriteTiffStream(&file, 1, pic.get(), p, progress), 2);
    file.SaveToFile(dir / "two.tif");
  }
  EXPECT_EQ(VXGetImagesCount(dir / "two.tif"), 2);
  EXPECT_TRUE(VXCodecAvailable(vxftTIFF));
}

TEST_F(TiffIOTest, StreamHeadersFrameTiffData) {
  auto pic = MakePicture(12, 9);
  TMemoryStream stream;
  TVistrelIO writer(nullptr);
  writer.StreamHeaders = true;
  writer.GetBitmap()->Assign(pic.get());
  writer.SaveToStream(&stream, vxftTIFF);
  writer.SaveToStream(&stream, vxftTIFF);  // a second picture follows the first
  ASSERT_FALSE(writer.GetAborting());
  ASSERT_GT(stream.GetSize(), 24);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream.Memory()), 5), std::string("TIFF\0", 5));
  stream.SetPosition(0);
  for (int i = 0; i < 2; ++i) {
    TVistrelIO reader(nullptr);
    reader.StreamHeaders = true;
    reader.LoadFromStream(&stream);
    ASSERT_FALSE(reader.GetAborting()) << i;
    EXPECT_EQ(MaxDifference(BitmapRgb(reader.GetBitmap()), BitmapRgb(pic.get())), 0) << i;
  }
  EXPECT_EQ(stream.GetPosition(), stream.GetSize());
}

TEST_F(TiffIOTest, StartUpInstallsTheTiffLzwRoutines) {
  ASSERT_NE(VXTiffDecodeHook, nullptr);
  ASSERT_NE(VXTiffEncodeHook, nullptr);
  TIOParamsVals p;
  p.SetDefaultParams();
  EXPECT_EQ(p.TIFFLZWDecompress, VXTiffDecodeHook);
  EXPECT_EQ(p.TIFFLZWCompress, VXTiffEncodeHook);
}

}  // namespace
