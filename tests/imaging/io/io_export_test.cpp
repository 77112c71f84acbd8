// Export of a picture as source text: the byte-array constant and the hexadecimal
// list against xxd, the Base64 text against base64 -d, the character picture against
// a Python model, and the cases that write nothing or an empty file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cctype>
#include <sstream>

#include "io_testutil.h"
#include "vxcolor.h"

using namespace iotest;

namespace {

constexpr int32_t kCountedType = 9027;  // a caller's format that writes a set number of bytes
// WriteCounted reads this when the export runs, and SetUp does not reset it, so a test that
// exports kCountedType sets it first.
int64_t gCountedSize = 0;

// The factor 37 is odd, so 256 successive bytes are all different and a dropped, doubled or
// shifted byte shows. Index 0 gives 5, index 1 gives 42, and index 7 gives 264, which wraps to 8.
uint8_t CountedByte(int64_t i) { return static_cast<uint8_t>(i * 37 + 5); }

std::string HexByte(uint8_t Value) {
  char s[3];
  std::snprintf(s, sizeof s, "%02X", Value);
  return s;
}

// Ignores the picture and the parameters, so the export's layout can be tested at an exact byte
// count. A size of 0 writes nothing at all.
void WriteCounted(TStream* Stream, TVXBitmap*, TIOParamsVals&, TVXCodecProgress&) {
  for (int64_t i = 0; i < gCountedSize; ++i) {
    const uint8_t b = CountedByte(i);
    Stream->WriteBuffer(&b, 1);
  }
}

// Splits at line feeds only: a final line feed adds no empty line, and a carriage return would
// stay in the text and fail the exact comparisons.
std::vector<std::string> Lines(const std::string& Path) {
  const std::vector<uint8_t> bytes = ReadFileBytes(Path);
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// The byte values written as hexadecimal numbers after Prefix ("$" or "0x").
std::vector<uint8_t> HexValues(const std::string& Text, const std::string& Prefix) {
  std::vector<uint8_t> out;
  for (size_t at = Text.find(Prefix); at != std::string::npos; at = Text.find(Prefix, at + 1)) {
    const std::string digits = Text.substr(at + Prefix.size(), 2);
    // A prefix cut off by the end of the text, or not followed by two hexadecimal digits, is
    // skipped, so a badly written entry shows as a missing byte.
    if (digits.size() == 2 && std::isxdigit(static_cast<unsigned char>(digits[0])) &&
        std::isxdigit(static_cast<unsigned char>(digits[1])))
      out.push_back(static_cast<uint8_t>(std::stoi(digits, nullptr, 16)));
  }
  return out;
}

// Puts a line feed after each line, the last one too, whether or not the file ended with one.
std::string Join(const std::vector<std::string>& Lines, size_t From) {
  std::string all;
  for (size_t i = From; i < Lines.size(); ++i) all += Lines[i] + "\n";
  return all;
}

// xxd's reading of the file as a C array.
std::vector<uint8_t> XxdBytes(const std::string& Path) {
  const std::string out = Python("import subprocess,sys\nsys.stdout.write(subprocess.run(['xxd','-i',sys.argv[1]],"
                                 "capture_output=True,text=True,check=True).stdout)",
                                 {Path});
  // The search starts at the brace because xxd builds the array's name from the path, which could
  // itself contain "0x".
  return HexValues(out.substr(out.find('{')), "0x");
}

class ExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartIO();
    TVXFileFormatInfo info;
    info.FileType = kCountedType;
    info.FullName = "Counted bytes";
    info.Extensions = "cnt";
    info.WriteProc = WriteCounted;
    VXRegisterFileFormat(info);
    io.GetBitmap()->Assign(MakePicture(9, 7).get());
  }
  // Each SetUp registers the format again, so it is taken out after each test.
  void TearDown() override { VXUnregisterFileFormat(kCountedType); }
  TVistrelIO io{nullptr};
  TTempDir dir;
};

// A line holds 18 values, so 20 bytes make three header lines, one full line and a last line of
// two values.
TEST_F(ExportTest, ByteArrayOfTwentyBytesHasHeaderFullLineAndLastLine) {
  gCountedSize = 20;
  const std::string path = dir / "pic.v2.txt";
  io.ExportAsSourceText(path, kCountedType, 0);
  const auto lines = Lines(path);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "const");
  // The name stands in source: the file's own name, every "." turned into "_".
  EXPECT_EQ(lines[1], "  pic_v2_txt_Size = 20;");
  EXPECT_EQ(lines[2], "  pic_v2_txt : array [0..pic_v2_txt_Size-1] of byte = (");
  std::string full = "    ";
  for (int i = 0; i < 18; ++i) {
    full += '$';
    full += HexByte(CountedByte(i)) + ",";
  }
  EXPECT_EQ(lines[3], full);
  EXPECT_EQ(lines[4], "    $" + HexByte(CountedByte(18)) + ",$" + HexByte(CountedByte(19)) + ");");
  // A completed export leaves its path in the parameters; the tests of failed exports check the
  // opposite.
  EXPECT_EQ(io.GetParams()->FileName, path);
}

TEST_F(ExportTest, ByteArrayAndHexListOfASavedPictureAgreeWithXxd) {
  const std::string bmp = dir / "pic.bmp";
  io.SaveToFile(bmp);
  const std::vector<uint8_t> oracle = XxdBytes(bmp);
  // Several full lines are needed, or the width loops below would have nothing to check.
  ASSERT_GT(oracle.size(), 100u);

  io.ExportAsSourceText(dir / "a.pas", vxftBMP, 0);
  auto lines = Lines(dir / "a.pas");
  EXPECT_EQ(lines[1], "  a_pas_Size = " + std::to_string(oracle.size()) + ";");
  EXPECT_EQ(HexValues(Join(lines, 3), "$"), oracle);
  // Four spaces of indent and 18 entries of four characters, as in "$05,", make 76. The last line
  // is left out because it may be shorter and closes the array.
  for (size_t i = 3; i + 1 < lines.size(); ++i) EXPECT_EQ(lines[i].size(), 4u + 18 * 4) << i;

  io.ExportAsSourceText(dir / "b.txt", vxftBMP, 1);
  lines = Lines(dir / "b.txt");
  EXPECT_EQ(lines[0], "\\\\ Size=" + std::to_string(oracle.size()));
  EXPECT_EQ(HexValues(Join(lines, 1), "0x"), oracle);
  // Each of the 15 entries takes five characters, "0x", two digits and a separator, which makes
  // 75.
  for (size_t i = 1; i + 1 < lines.size(); ++i) EXPECT_EQ(lines[i].size(), 15u * 5) << i;
  // HexValues accepts both cases, so upper-case digits need a check of their own.
  EXPECT_EQ(Join(lines, 1).find_first_of("abcdef"), std::string::npos);
}

TEST_F(ExportTest, HexListOfOneByteIsSizeLineAndOneEntry) {
  gCountedSize = 1;
  io.ExportAsSourceText(dir / "one.txt", kCountedType, 1);
  // The last entry has no separator after it.
  EXPECT_EQ(Lines(dir / "one.txt"), (std::vector<std::string>{"\\\\ Size=1", "0x" + HexByte(CountedByte(0))}));
}

TEST_F(ExportTest, Base64DecodesToTheSavedFile) {
  const std::string png = dir / "pic.png";
  io.SaveToFile(png);
  io.ExportAsSourceText(dir / "pic.b64", vxftPNG, 2);
  // 76 characters is the MIME limit for a line of Base64.
  for (const auto& l : Lines(dir / "pic.b64")) EXPECT_LE(l.size(), 76u);
  const std::string same = Python(
      "import subprocess,sys\nd=subprocess.run(['base64','-d',sys.argv[1]],capture_output=True,check=True).stdout\n"
      "print(d==open(sys.argv[2],'rb').read())",
      {dir / "pic.b64", png});
  EXPECT_EQ(same, "True\n");
}

TEST_F(ExportTest, TextPictureFollowsTheGreyLevels) {
  TVXBitmap* b = io.GetBitmap();
  b->Allocate(2, 2, vx24RGB);
  b->Fill(0);
  // Only the second row is made white, so the result shows that black gives "W", white gives a
  // space, and rows run from the top.
  auto* white = reinterpret_cast<TVXRGB*>(b->Scanline(1));
  white[0] = white[1] = TVXRGB{255, 255, 255};
  io.ExportAsSourceText(dir / "bw.txt", 0, 3);
  EXPECT_EQ(Lines(dir / "bw.txt"), (std::vector<std::string>{"WW", "  "}));

  b->Assign(MakePicture(23, 11).get());
  io.ExportAsSourceText(dir / "pic.txt", 0, 3);
  const TRgb rgb = BitmapRgb(b);
  WriteFileBytes(dir / "pic.rgb", rgb.Rgb);
  // The model scales the weighted grey to nine characters, dark to light: grey 28 gives 252//255 =
  // 0, "W"; grey 100 gives 900//255 = 3, "*"; grey 255 gives 9, capped to 8, the space. The
  // weights come from the program's own constants, so this does not test their values.
  const std::string model = Python(
      "import sys\nw,h,rw,gw,bw=map(int,sys.argv[1:6])\nd=open(sys.argv[6],'rb').read()\n"
      "for y in range(h):\n"
      " r=d[y*w*3:(y+1)*w*3]\n"
      " print(''.join('W@#*+:., '[min((r[3*x]*rw+r[3*x+1]*gw+r[3*x+2]*bw)//100*9//255,8)] for x in range(w)))",
      {std::to_string(rgb.Width), std::to_string(rgb.Height), std::to_string(VXGrayRedWeight),
       std::to_string(VXGrayGreenWeight), std::to_string(VXGrayBlueWeight), dir / "pic.rgb"});
  EXPECT_EQ(Join(Lines(dir / "pic.txt"), 0), model);
}

TEST_F(ExportTest, KindsThatWriteAnEmptyFile) {
  io.GetBitmap()->SetPixelFormat(vx8g);
  const std::string eight = dir / "eight.txt";
  io.ExportAsSourceText(eight, 0, 3);
  EXPECT_TRUE(ReadFileBytes(eight).empty());
  // The file is created empty, yet the export does not count as done: the path is not taken over,
  // unlike for kind 4 below.
  EXPECT_NE(io.GetParams()->FileName, eight);

  const std::string other = dir / "other.txt";
  io.ExportAsSourceText(other, vxftBMP, 4);
  EXPECT_TRUE(ReadFileBytes(other).empty());
  EXPECT_EQ(io.GetParams()->FileName, other);
}

TEST_F(ExportTest, FailedOrEmptySaveKeepsTheOldFile) {
  const std::string path = dir / "keep.txt";
  WriteFileBytes(path, {'o', 'l', 'd'});
  gCountedSize = 0;
  // The format writes no bytes here, and the old content must survive for each kind that goes
  // through a codec.
  for (uint8_t kind : {0, 1, 2}) {
    io.ExportAsSourceText(path, kCountedType, kind);
    EXPECT_EQ(ReadFileBytes(path), (std::vector<uint8_t>{'o', 'l', 'd'})) << int(kind);
  }
  // Without a picture the save itself aborts, which must leave both the old file and the stored
  // file name alone.
  io.GetBitmap()->FreeImage();
  io.ExportAsSourceText(path, vxftBMP, 0);
  EXPECT_TRUE(io.GetAborting());
  EXPECT_EQ(ReadFileBytes(path), (std::vector<uint8_t>{'o', 'l', 'd'}));
  EXPECT_NE(io.GetParams()->FileName, path);
}

TEST_F(ExportTest, ArrayNameIsAnIdentifierFromTheBaseName) {
  gCountedSize = 2;
  // The name breaks the identifier rules in several ways: a leading digit gets an underscore
  // before it, and the space, hyphen and dot each become one.
  const std::string path = dir / "3d shot-v2.bmp";
  io.ExportAsSourceText(path, kCountedType, 0);
  EXPECT_EQ(Lines(path)[1], "  _3d_shot_v2_bmp_Size = 2;");
}

TEST_F(ExportTest, UncreatableFileRaisesTheFileError) {
  // The directory does not exist, so the file cannot be created. This reaches the caller as an
  // exception, whereas a missing picture only sets the aborting flag.
  EXPECT_THROW(io.ExportAsSourceText(dir / "missing/x.txt", vxftBMP, 1), EFCreateError);
}

}  // namespace
