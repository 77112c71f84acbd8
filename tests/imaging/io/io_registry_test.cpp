// The format registry: look-ups by extension and type, callers' records, and
// detection of the built formats from content whatever the extension says.
#include <gtest/gtest.h>

#include "io_testutil.h"
#include "jpegfilt.h"

using namespace iotest;

// Exercises the format registry through direct look-ups, then through content detection on renamed
// files and on in-memory streams. The fixture calls StartIO before each test. The registry and the
// two GIF hooks outlive a single test, so a test that adds a record or clears a hook must undo it
// before it ends. The file-based test also loads each picture through the component, to show that
// detection leads to the right reader.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { StartIO(); }
};

TEST_F(RegistryTest, ExtensionsAreFoundCaseInsensitively) {
  struct Case {
    const char* Ext;
    int32_t Type;
  };
  // A leading dot and letter case make no difference. AVI gives 0 here although its content is
  // recognised in DetectionRulesAtTheEdges.
  for (const Case c : {Case{".JPG", vxftJPEG}, {"jpg", vxftJPEG}, {"Jpe", vxftJPEG}, {"PIX", vxftTGA},
                       {"XIF", vxftTIFF}, {".Png", vxftPNG}, {"rle", vxftBMP}, {"WIN", 0}, {"AVI", 0}, {"", 0}})
    EXPECT_EQ(VXFileTypeOfExt(c.Ext), c.Type) << c.Ext;
  EXPECT_EQ(VXFindFileFormatByExt(""), nullptr);
  EXPECT_EQ(VXGetFileFormatExtCount(vxftRAW), 13);
  // An index past the last extension gives an empty string: 5 is still XIF, 6 is beyond the end.
  EXPECT_EQ(VXGetFileFormatExt(vxftTIFF, 6), "");
  EXPECT_EQ(VXGetFileFormatExt(vxftTIFF, 5), "XIF");
  EXPECT_EQ(VXFileFormatCount(), 24);
  EXPECT_STREQ(VXFindFileFormatByType(vxftPNG)->FullName.c_str(), "Portable Network Graphics");
  String name;
  ASSERT_NE(VXFindFileFormatByTypeHook, nullptr);
  EXPECT_TRUE(VXFindFileFormatByTypeHook(vxftJPEG, name));
  EXPECT_EQ(name, "JPEG Bitmap");
}

TEST_F(RegistryTest, CallersRecordWithUsedExtensionIsFoundOnlyByType) {
  TVXFileFormatInfo info;
  info.FileType = 100;
  // Longer than a record keeps: the 100 characters come back as 80 below.
  info.FullName = String(100, 'x');
  // The list is split at semicolons. PNG already belongs to a built-in format and stays with it,
  // while ZZQ is new and leads to type 100.
  info.Extensions = "PNG;ZZQ";
  VXRegisterFileFormat(info);
  EXPECT_EQ(VXFileTypeOfExt("png"), vxftPNG);
  EXPECT_EQ(VXFileTypeOfExt("zzq"), 100);
  ASSERT_NE(VXFindFileFormatByType(100), nullptr);
  EXPECT_EQ(VXFindFileFormatByType(100)->FullName.size(), 80u);
  VXUnregisterFileFormat(100);
  EXPECT_EQ(VXFindFileFormatByType(100), nullptr);
}

TEST_F(RegistryTest, GifIsOfferedOnlyWithItsLzwRoutines) {
  VXUpdateGifAvailability();
  EXPECT_NE(VXFindFileFormatByType(vxftGIF)->ReadProc, nullptr);
  EXPECT_NE(VXFindFileFormatByType(vxftGIF)->WriteProc, nullptr);
  // Kept so that the hooks can be put back for whatever runs later in this process.
  const TVXGifDecodeProc decode = VXGifDecodeHook;
  const TVXGifEncodeProc encode = VXGifEncodeHook;
  VXGifDecodeHook = nullptr;
  VXGifEncodeHook = nullptr;
  VXUpdateGifAvailability();
  EXPECT_EQ(VXFindFileFormatByType(vxftGIF)->ReadProc, nullptr);
  EXPECT_EQ(VXFindFileFormatByType(vxftGIF)->WriteProc, nullptr);
  // The checks above are EXPECTs, which do not leave the test on failure, so this restoring is
  // still reached.
  VXGifDecodeHook = decode;
  VXGifEncodeHook = encode;
  VXUpdateGifAvailability();
  EXPECT_NE(VXFindFileFormatByType(vxftGIF)->ReadProc, nullptr);
}

TEST_F(RegistryTest, BuiltFormatsAreDetectedFromContentWithAWrongExtension) {
  TTempDir dir;
  auto pic = MakePicture(40, 30);
  TVistrelIO writer(nullptr);
  writer.GetBitmap()->Assign(pic.get());
  // Each file's content is in one format and its name says another.
  struct Case {
    const char* Saved;
    const char* Renamed;
    int32_t Type;
  };
  for (const Case c : {Case{"a.png", "a.jpg", vxftPNG}, {"b.bmp", "b.png", vxftBMP}, {"c.jpg", "c.bmp", vxftJPEG}}) {
    writer.SaveToFile(dir / c.Saved);
    ASSERT_FALSE(writer.GetAborting());
    // Saved under its true extension first, because the extension chooses the writer; only then
    // does the name become wrong.
    ASSERT_EQ(std::rename((dir / c.Saved).c_str(), (dir / c.Renamed).c_str()), 0);
    EXPECT_EQ(VXFindFileFormat(dir / c.Renamed, false), c.Type) << c.Renamed;
    EXPECT_EQ(VXFindFileFormat(dir / c.Renamed, true), 0) << c.Renamed;
    TVistrelIO reader(nullptr);
    reader.LoadFromFileAuto(dir / c.Renamed);
    EXPECT_FALSE(reader.GetAborting()) << c.Renamed;
    EXPECT_EQ(reader.GetParams()->FileType, c.Type);
    EXPECT_EQ(reader.GetBitmap()->GetWidth(), 40);
    // PNG and BMP must return the exact pixels; JPEG is lossy and may differ by up to 12.
    EXPECT_LE(MaxDifference(BitmapRgb(reader.GetBitmap()), BitmapRgb(pic.get())), c.Type == vxftJPEG ? 12 : 0);
  }
}

TEST_F(RegistryTest, DetectionRulesAtTheEdges) {
  struct Case {
    // A std::string carries its length, so the zero bytes inside the samples survive.
    std::string Bytes;
    int32_t Type;
  };
  // Exactly 14 bytes, which is not enough to be taken for BMP; one more byte is.
  std::string bmp14 = "BM" + std::string(12, '\0');
  // 2 + 127 = 129 bytes, one more than the 128-byte PCX header; cut to 128 it is no longer
  // recognised.
  std::string pcx = std::string("\x0A\x05", 2) + std::string(127, '\0');
  // A 1 x 1 RGB document whose first resource is a JPEG thumbnail: a JPEG start lies
  // 74 bytes in, where the JPEG search would claim it.
  std::string psd = std::string("8BPS\0\1\0\0\0\0\0\0\0\3\0\0\0\1\0\0\0\1\0\x08\0\3", 26) +
                    std::string("\0\0\0\0\0\0\0\x40" "8BIM\x04\x0C\0\0\0\0\0\x30", 20) + std::string(28, '\0') +
                    std::string("\xFF\xD8\xFF\xE0", 4) + std::string(16, '\0');
  {
    // Proves the sample really holds the conflict: 26 + 20 + 28 bytes precede the JPEG marker,
    // hence 74. Without it the PSD case below would show nothing about precedence.
    TMemoryStream s;
    s.WriteBuffer(psd.data(), static_cast<int64_t>(psd.size()));
    s.SetPosition(0);
    ASSERT_EQ(FindJpegStart(&s), 74);
  }
  for (const Case& c : {Case{bmp14, 0}, {bmp14 + "x", vxftBMP}, {pcx, vxftPCX},
                        {pcx.substr(0, 128), 0}, {"GIF89a" + std::string(10, '\0'), vxftGIF},
                        {std::string("JFIF\0\0\0\0\0\0\0\0x", 13), vxftJPEG},
                        {std::string("RIFF\0\0\0\0AVI ", 12), vxftAVI}, {psd, vxftPSD}}) {
    TMemoryStream s;
    // Two foreign bytes come first, so detection must read from the current position, not from the
    // stream's start, and must return to 2 afterwards.
    s.WriteBuffer("..", 2);
    s.WriteBuffer(c.Bytes.data(), static_cast<int64_t>(c.Bytes.size()));
    s.SetPosition(2);
    EXPECT_EQ(VXFindStreamFormat(&s), c.Type);
    EXPECT_EQ(s.GetPosition(), 2);
  }
}
