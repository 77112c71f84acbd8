// The I/O component with DICOM files: loading by extension and by content, the frame
// index, parameter-only reads and the frame count.
#include <gtest/gtest.h>

#include "io_testutil.h"
#include "testtools.h"

using namespace iotest;

namespace {

void MakeDicom(const std::string& Path, const std::string& Options) {
  int status = 0;
  const std::string out = CaptureCommand(std::string("/usr/bin/python3 ") + TARNWICK_SOURCE_DIR +
                                             "/tests/imaging/codecs/dicom_oracle.py make '" + Path + "' " + Options +
                                             " 2>&1",
                                         &status);
  ASSERT_EQ(status, 0) << out;
}

}  // namespace

TEST(IODicom, LoadsByExtensionAndByContent) {
  StartIO();
  TTempDir dir;
  MakeDicom(dir / "scan.dcm", "frames=3 rows=5 cols=9 bits=8");
  EXPECT_EQ(VXFindFileFormat(dir / "scan.dcm", true), vxftDICOM);
  EXPECT_EQ(VXGetImagesCount(dir / "scan.dcm"), 3);

  TVistrelIO io(nullptr);
  io.GetParams()->DICOMImageIndex = 1;
  io.LoadFromFile(dir / "scan.dcm");
  ASSERT_FALSE(io.GetAborting());
  EXPECT_EQ(io.GetBitmap()->GetWidth(), 9);
  EXPECT_EQ(io.GetBitmap()->GetHeight(), 5);
  EXPECT_EQ(io.GetBitmap()->GetPixelFormat(), vx8g);
  EXPECT_EQ(io.GetParams()->FileType, vxftDICOM);
  EXPECT_EQ(io.GetParams()->DICOMImageCount, 3);

  // The same bytes under a foreign name are found by their content.
  WriteFileBytes(dir / "scan.bin", ReadFileBytes(dir / "scan.dcm"));
  TVistrelIO auto_(nullptr);
  auto_.LoadFromFileAuto(dir / "scan.bin");
  ASSERT_FALSE(auto_.GetAborting());
  EXPECT_EQ(auto_.GetParams()->FileType, vxftDICOM);

  TVistrelIO params(nullptr);
  params.ParamsFromFile(dir / "scan.dcm");
  EXPECT_FALSE(params.GetAborting());
  EXPECT_EQ(params.GetParams()->Width, 9);
  EXPECT_EQ(params.GetParams()->BitsPerSample, 8);
}
