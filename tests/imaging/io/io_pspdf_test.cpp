// PostScript and PDF through the I/O component: saved by extension and by type,
// judged by Ghostscript, qpdf and pdfimages; write-only, so a load refuses them.
#include <gtest/gtest.h>

#include "io_testutil.h"
#include "testtools.h"

using namespace iotest;

namespace {

class PsPdfIOTest : public ::testing::Test {
 protected:
  // Runs before each test body, so every component in these tests is made after StartIO.
  void SetUp() override { StartIO(); }
};

// The size test comes first because std::equal reads Text.size() bytes from Bytes; a file shorter
// than Text gives false instead of a read past its end.
bool StartsWith(const std::vector<uint8_t>& Bytes, const std::string& Text) {
  return Bytes.size() >= Text.size() && std::equal(Text.begin(), Text.end(), Bytes.begin());
}

TEST_F(PsPdfIOTest, SavedByExtensionAsDocuments) {
  TTempDir dir;
  auto pic = MakePicture(45, 23);
  // Set before the loop, so each writer starts from the same 8-bit grey picture and the format
  // check after the save can notice a conversion.
  pic->ConvertToPixelFormat(vx8g);
  for (const char* name : {"a.ps", "b.EPS", "c.pdf"}) {
    SCOPED_TRACE(name);
    TVistrelIO writer(nullptr);
    writer.GetBitmap()->Assign(pic.get());
    writer.SaveToFile(dir / name);
    ASSERT_FALSE(writer.GetAborting());
    EXPECT_EQ(writer.GetBitmap()->GetPixelFormat(), vx8g);  // the caller's picture is not converted
    // Starts nonzero, so a status that was never set fails the comparison with 0.
    int status = -1;
    if (std::string(name).ends_with(".pdf")) {
      EXPECT_TRUE(StartsWith(ReadFileBytes(dir / name), "%PDF-1.4\n"));
      CaptureCommand("/usr/bin/qpdf --check '" + dir / name + "' >/dev/null 2>&1", &status);
      EXPECT_EQ(status, 0);
      // The default compression stores RGB pictures as they are.
      CaptureCommand("/usr/bin/pdfimages -png '" + dir / name + "' '" + dir / "img" + "'", &status);
      // pdfimages numbers its output from 000, so this is the first image in the document.
      EXPECT_EQ(MaxDifference(PillowRgb(dir / "img-000.png"), BitmapRgb(pic.get())), 0);
    } else {
      EXPECT_TRUE(StartsWith(ReadFileBytes(dir / name), "%!PS-Adobe-3.0\r\n"));
      // The nullpage device makes Ghostscript interpret the whole document without drawing pages.
      CaptureCommand("/usr/bin/gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=nullpage '" + dir / name + "' 2>&1", &status);
      EXPECT_EQ(status, 0);
    }
    // A fresh component, so the abort flag can only come from this load.
    TVistrelIO reader(nullptr);
    reader.LoadFromFile(dir / name);
    EXPECT_TRUE(reader.GetAborting()) << "PostScript and PDF are written only";
  }
}

TEST_F(PsPdfIOTest, SavedToStreamsByType) {
  auto pic = MakePicture(20, 10);
  for (int32_t type : {vxftPS, vxftPDF}) {
    TVistrelIO writer(nullptr);
    writer.GetBitmap()->Assign(pic.get());
    TMemoryStream s;
    writer.SaveToStream(&s, type);
    ASSERT_FALSE(writer.GetAborting());
    const std::vector<uint8_t> bytes(s.Memory(), s.Memory() + s.GetSize());
    EXPECT_TRUE(StartsWith(bytes, type == vxftPS ? "%!PS-Adobe-3.0" : "%PDF-1.4")) << type;
  }
}

}  // namespace
