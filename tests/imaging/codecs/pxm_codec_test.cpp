// PXM and WBMP codecs: portable maps of every magic and maximum made by Pillow and
// netpbm, read against ImageMagick; what we write read back by Pillow and netpbm;
// hostile and truncated data end in the abort flag or zero rows, never in a crash.
#include <gtest/gtest.h>

#include <cstring>

#include "bmpfilt.h"
#include "formats_testutil.h"

using namespace codec_oracle;
using namespace formats_test;

namespace {

// Three base pictures of 13 x 7 pixels: colour, grey and bilevel.
void MakeBases(const TScratch& Dir) {
  // The generator's seed is fixed, so the expected pictures do not change between runs. The array
  // is given as rows, columns, channels. The grey base is its green channel and the bilevel one
  // its red channel above 127. A width of 13 leaves the second byte of a packed bilevel row partly
  // unused.
  Python(
      "import sys, numpy as np\nfrom PIL import Image\nr=np.random.default_rng(7)\n"
      "a=r.integers(0,256,(7,13,3),dtype=np.uint8)\nd=sys.argv[1]\n"
      "Image.fromarray(a).save(d+'/base.ppm')\nImage.fromarray(a[:,:,1]).save(d+'/base.pgm')\n"
      "Image.fromarray(a[:,:,0]>127).save(d+'/base.pbm')\n",
      {Dir.Dir()});
}

// One map to read and what the reader must report of it: the bitmap's format, and the bits and
// samples it stores in the parameters.
struct TPxmCase {
  const char* Name;
  const char* Make;  // shell command in the scratch folder that makes t.pnm
  TVXPixelFormat Format;
  int Bits, Samples;
  // Asks for the file's own depth through NativePixelFormat. Without it a 16-bit pixmap still
  // reports 16 bits but arrives as vx24RGB.
  bool Native;
};

class PxmFixture : public testing::TestWithParam<TPxmCase> {};

// Makes the base pictures, turns one of them into t.pnm with the case's command, reads that with
// our reader and compares the pixels with ImageMagick's reading of the same file.
TEST_P(PxmFixture, ReadsAsImageMagickDoes) {
  const TPxmCase& c = GetParam();
  TScratch dir;
  MakeBases(dir);
  InDir(dir, c.Make);
  TCall call;
  // Has to be set before the read, since the reader takes its options from the same record in
  // which it returns its findings.
  call.Params.NativePixelFormat = c.Native;
  {
    TFileStream f(dir("t.pnm"), fmOpenRead);
    ReadPxmStream(&f, call.Bitmap.get(), call.Params, call.Progress, false);
  }
  ASSERT_FALSE(call.Failed());
  EXPECT_EQ(call.Bitmap->GetPixelFormat(), c.Format);
  EXPECT_EQ(call.Params.BitsPerSample, c.Bits);
  EXPECT_EQ(call.Params.SamplesPerPixel, c.Samples);
  // ImageMagick rounds where we truncate when it rescales a maximum.
  EXPECT_LE(MaxDifference(BitmapRgb(call.Bitmap.get()), MagickRgb(dir("t.pnm"))), 1);
}

// The names give the magic and, where it is not 255, the maximum. They become part of the test
// names, so they must be unique and free of spaces and punctuation. The maxima lie on both sides
// of 255, where raw samples grow from one byte to two.
INSTANTIATE_TEST_SUITE_P(
    Forms, PxmFixture,
    testing::Values(TPxmCase{"P1", "pnmtoplainpnm base.pbm > t.pnm", vx1g, 1, 1, false},
                    TPxmCase{"P2", "pnmtoplainpnm base.pgm > t.pnm", vx24RGB, 8, 1, false},
                    TPxmCase{"P3", "pnmtoplainpnm base.ppm > t.pnm", vx24RGB, 8, 3, false},
                    TPxmCase{"P4", "cp base.pbm t.pnm", vx1g, 1, 1, false},
                    TPxmCase{"P5", "cp base.pgm t.pnm", vx24RGB, 8, 1, false},
                    TPxmCase{"P6", "cp base.ppm t.pnm", vx24RGB, 8, 3, false},
                    TPxmCase{"P5max15", "pamdepth 15 base.pgm > t.pnm", vx24RGB, 8, 1, false},
                    TPxmCase{"P2max100", "pamdepth 100 base.pgm | pnmtoplainpnm > t.pnm", vx24RGB, 8, 1, false},
                    TPxmCase{"P5max65535", "pamdepth 65535 base.pgm > t.pnm", vx24RGB, 8, 1, false},
                    TPxmCase{"P6max7", "pamdepth 7 base.ppm > t.pnm", vx24RGB, 8, 3, false},
                    TPxmCase{"P6max1023", "pamdepth 1023 base.ppm > t.pnm", vx24RGB, 16, 3, false},
                    TPxmCase{"P6max1023native", "pamdepth 1023 base.ppm > t.pnm", vxRGB48, 16, 3, true},
                    TPxmCase{"P3max1000", "pamdepth 1000 base.ppm | pnmtoplainpnm > t.pnm", vx24RGB, 8, 3,
                             false}),
    [](const testing::TestParamInfo<TPxmCase>& i) { return std::string(i.param.Name); });

// Reads a map held in a string. The bytes are copied by iterator, so zero bytes in the text count
// as data. Nothing is asserted here; the caller looks at Failed().
std::unique_ptr<TCall> ReadBytes(const std::string& Text) {
  auto call = std::make_unique<TCall>();
  auto s = MemStream(std::vector<uint8_t>(Text.begin(), Text.end()));
  ReadPxmStream(s.get(), call->Bitmap.get(), call->Params, call->Progress, false);
  return call;
}

// Samples scale to value * 255 / maximum, cut off rather than rounded: 7 of 15 gives 119, and 511
// of 1023 gives 127.37 and so 127. Two-byte samples have the high byte first.
TEST(PxmRead, ScalesSmallAndSixteenBitMaximaAndClampsSamplesAboveThem) {
  auto ap = ReadBytes(std::string("P5 3 1 15\n") + "\x0F\x07\x1F");
  TCall& a = *ap;
  ASSERT_FALSE(a.Failed());
  EXPECT_EQ(a.Bitmap->GetPixelRGB(0, 0).g, 255);
  EXPECT_EQ(a.Bitmap->GetPixelRGB(1, 0).g, 119);
  EXPECT_EQ(a.Bitmap->GetPixelRGB(2, 0).g, 255);  // 31 above the maximum 15
  // The length is passed because the literal contains zero bytes; without it the string would end
  // after the first sample.
  auto bp = ReadBytes(std::string("P6 1 1 1023\n") + std::string("\x03\xFF\x00\x00\x01\xFF", 6));
  TCall& b = *bp;
  ASSERT_FALSE(b.Failed());
  const TVXRGB c = b.Bitmap->GetPixelRGB(0, 0);
  EXPECT_EQ(c.r, 255);
  EXPECT_EQ(c.g, 0);
  EXPECT_EQ(c.b, 127);
}

// In order: a maximum of zero, a width of zero, an unsupported magic, a maximum above 65535, a
// width that is no number, a size whose product exceeds 32 bits, no data at all, and a magic with
// nothing after it.
TEST(PxmRead, RefusesBadHeaders) {
  for (const char* text : {"P5 3 1 0\nabc", "P2 0 5 255 1", "P7 1 1 255\n", "P6 2 2 70000\n", "P3 x 2 255",
                           "P6 99999999 99999999 255\n", "", "P5"}) {
    auto cp = ReadBytes(text);
    EXPECT_TRUE(cp->Failed()) << text;
  }
}

// The picture needs 18 bytes and gets 8: the whole first row, then red and green of the first
// pixel in the second. The read still counts as a success, with the remaining pixels zero.
TEST(PxmRead, TruncatedDataLeavesZeroRows) {
  auto cp = ReadBytes(std::string("P6 2 3 255\n") + "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF");
  TCall& c = *cp;
  ASSERT_FALSE(c.Failed());
  EXPECT_EQ(c.Bitmap->GetPixelRGB(0, 0).r, 255);
  EXPECT_EQ(c.Bitmap->GetPixelRGB(1, 1).r, 0);
  EXPECT_EQ(c.Bitmap->GetPixelRGB(1, 2).b, 0);
}

// A raw pixmap cut anywhere (inside a row, at a row's end, across the bands the rows
// are read in) keeps every byte its data holds; the rest of its row and the rows after
// it are zero.
TEST(PxmRead, CutRawPixmapKeepsEveryByteItsDataHolds) {
  constexpr int32_t w = 1000, h = 300, rowBytes = 3 * w;
  std::string data(static_cast<size_t>(rowBytes) * h, '\0');
  // Neighbouring bytes differ by 7, and bytes one row apart by 8 (3000 * 7 modulo 256), so data
  // shifted by a byte or a row shows up as wrong.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 7 + 3) & 0xFF);
  // The row counts crowd around 87 and its multiples 174 and 261, just before, at and just after
  // them.
  for (const int32_t rows : {80, 86, 87, 88, 174, 175, 261, 299})
    for (const int32_t extra : {0, 1, 1500, rowBytes - 1}) {
      // An extra of 0 cuts at a row's end, 1 keeps only the red of the next row's first pixel, and
      // rowBytes - 1 loses just the blue of its last pixel.
      const size_t cut = static_cast<size_t>(rows) * rowBytes + extra;
      auto cp = ReadBytes("P6 1000 300 255\n" + data.substr(0, cut));
      ASSERT_FALSE(cp->Failed()) << cut;
      // Mismatches are counted and checked once per cut, so a misplaced band gives one message
      // instead of thousands.
      int64_t wrong = 0;
      for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row = cp->Bitmap->Scanline(y);
        for (int32_t i = 0; i < rowBytes; ++i) {
          // Bytes blue, green, red from the file's red, green, blue.
          const size_t at = static_cast<size_t>(y) * rowBytes + i - i % 3 + (2 - i % 3);
          // The position in the file decides what is expected, not the one in the row: byte 3 of a
          // row is the blue from file byte 5. A pixel cut after its red therefore has red set and
          // blue and green zero.
          wrong += row[i] != (at < cut ? static_cast<uint8_t>(data[at]) : 0);
        }
      }
      EXPECT_EQ(wrong, 0) << "cut after " << cut << " bytes";
    }
}

// Headers of pictures far larger than the data behind them are refused before
// anything is allocated (a 20-byte P6 16384 x 16384 used to take 805 MB and load
// black); a file cut short a little still loads with its missing rows empty.
TEST(PxmRead, SizesTheDataCannotFillAreRefused) {
  for (const std::string& text :
       {std::string("P6 16384 16384 255\n") + "\x01", std::string("P6 16384 16384 65535\n"),
        std::string("P6 3000 2000 2\n") + "\x02\x01\x00", std::string("P5 9000 9000 255\n") + std::string(900, 'x'),
        std::string("P4 60000 60000\n") + "\x01", std::string("P1 5000 5000\n0 1 0"),
        std::string("P2 5000 5000 255\n1 2 3")}) {
    auto cp = ReadBytes(text);
    EXPECT_TRUE(cp->Failed()) << text.substr(0, 20);
    // The bitmap has to be untouched as well, which shows that the refusal came before the
    // allocation.
    EXPECT_TRUE(cp->Bitmap->IsEmpty());
  }
  // 9000 of 10000 bytes fill rows 0 to 89, so (99, 89) is the last pixel with data and (0, 90) the
  // first without.
  auto cut = ReadBytes(std::string("P5 100 100 255\n") + std::string(9000, '\x40'));
  ASSERT_FALSE(cut->Failed());
  EXPECT_EQ(cut->Bitmap->GetPixelRGB(99, 89).r, 0x40);
  EXPECT_EQ(cut->Bitmap->GetPixelRGB(0, 90).r, 0);
}

// The record's bits per sample for maxima above 255: 16 for a raw pixmap only; grey
// maps and plain pixmaps are delivered at 8 bits.
TEST(PxmRead, BitsPerSampleOfSixteenBitMaxima) {
  struct TCase {
    std::string Text;
    int Bits, Samples;
  };
  // The same value is used throughout: 500 is 01 F4 and 1000 is 03 E8 in the raw forms. The last
  // case shows that a raw pixmap with a maximum of 255 stays at 8 bits.
  const TCase cases[] = {
      {"P2 1 1 1000\n500", 8, 1},
      {"P3 1 1 1000\n500 0 1000", 8, 3},
      {std::string("P5 1 1 1000\n") + std::string("\x01\xF4", 2), 8, 1},
      {std::string("P6 1 1 1000\n") + std::string("\x01\xF4\x00\x00\x03\xE8", 6), 16, 3},
      {std::string("P6 1 1 255\n") + "abc", 8, 3},
  };
  for (const TCase& c : cases) {
    auto cp = ReadBytes(c.Text);
    ASSERT_FALSE(cp->Failed()) << c.Text;
    EXPECT_EQ(cp->Params.BitsPerSample, c.Bits) << c.Text;
    EXPECT_EQ(cp->Params.SamplesPerPixel, c.Samples) << c.Text;
  }
}

// A minus sign makes a size negative (refused) instead of being passed over as a
// separator; the tokens of the probe and of ReadPxmToken read it the same way.
TEST(PxmRead, NegativeSizesAreRefused) {
  for (const char* text : {"P6 -5 10 255\n", "P5 3 -2 255\n", "P4 -8 2\n"}) {
    SCOPED_TRACE(text);
    // The 200 bytes would be enough for each size without its sign (5 x 10 pixels take 150), so
    // the refusal cannot be due to missing data.
    auto cp = ReadBytes(std::string(text) + std::string(200, '\x40'));
    EXPECT_TRUE(cp->Failed());
    EXPECT_TRUE(cp->Bitmap->IsEmpty());
    auto s = MemStream(std::vector<uint8_t>(text, text + std::strlen(text)));
    EXPECT_FALSE(IsPxmStream(s.get()));
  }
  auto s = MemStream({'P', '6', ' ', '-', '5', ' '});
  String tok;
  // The first call reads the magic and the second overwrites it with the width. Position 6 shows
  // that the one separator after a token is consumed too; raw pixels start right after the
  // separator that follows the maximum.
  ReadPxmToken(s.get(), tok);
  ReadPxmToken(s.get(), tok);
  EXPECT_EQ(tok, "-5");
  EXPECT_EQ(s->GetPosition(), 6);
}

// A comment of a megabyte is read in one piece (it used to take seconds, a byte at
// a time) and the pixels after it are where they belong.
TEST(PxmRead, LongCommentIsReadWhole) {
  const std::string comment(1000000, 'c');
  const std::string text = "P5\n# " + comment + "\n2 1 255\n\x10\x20";
  auto s = MemStream(std::vector<uint8_t>(text.begin(), text.end()));
  // The probe has to get past the comment as well to find the size behind it.
  EXPECT_TRUE(IsPxmStream(s.get()));
  auto cp = ReadBytes(text);
  ASSERT_FALSE(cp->Failed());
  ASSERT_EQ(cp->Params.PXMComments.GetCount(), 1);
  EXPECT_EQ(cp->Params.PXMComments.Get(0), comment);
  EXPECT_EQ(cp->Bitmap->GetPixelRGB(0, 0), (TVXRGB{0x10, 0x10, 0x10}));
  EXPECT_EQ(cp->Bitmap->GetPixelRGB(1, 0), (TVXRGB{0x20, 0x20, 0x20}));
}

// Comments may stand between any header values and are stored without the mark and the blanks
// around them. The parameters filled by the read are handed to the writer, which puts the comments
// between magic and size. The plain P2 map comes back as a raw P5.
TEST(PxmRead, CollectsCommentsAndWritesThemBack) {
  auto cp = ReadBytes("P2 # first one \n3 # second\n 1 255\n0 128 255\n");
  TCall& c = *cp;
  ASSERT_FALSE(c.Failed());
  ASSERT_EQ(c.Params.PXMComments.GetCount(), 2);
  EXPECT_EQ(c.Params.PXMComments.Get(0), "first one");
  EXPECT_EQ(c.Params.PXMComments.Get(1), "second");
  TMemoryStream out;
  WritePxmStream(&out, c.Bitmap.get(), c.Params, c.Progress);
  const std::vector<uint8_t> bytes = StreamBytes(out);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 33), "P5 \n# first one\n\n# second\n3 1 255");
}

// The probe judges the header alone, as the accepted texts have no pixels behind them. It must
// leave the stream at its start whether it accepts or not, so that a reader or another probe can
// follow.
TEST(PxmProbe, AcceptsMapsAndRestoresThePosition) {
  for (auto [text, want] : std::vector<std::pair<std::string, bool>>{
           {"P4 # c\n 8 2\n", true}, {"P6 1 1 255\n", true}, {"P6 0 1 255\n", false}, {"P9 1 1\n", false},
           {"BM", false}}) {
    auto s = MemStream(std::vector<uint8_t>(text.begin(), text.end()));
    EXPECT_EQ(IsPxmStream(s.get()), want) << text;
    EXPECT_EQ(s->GetPosition(), 0);
  }
}

// Bits and Samples are what the caller asks for and Magic is what the writer must choose. A vx1g
// source gives P4 even when 8 bits and 3 samples are asked for. The default width of 11 leaves a
// packed row's last byte partly used.
struct TPxmWriteCase {
  const char* Name;
  int Bits, Samples;
  TVXPixelFormat Source;
  const char* Magic;
  int32_t Width = 11, Height = 5;
};

class PxmWrite : public testing::TestWithParam<TPxmWriteCase> {};

TEST_P(PxmWrite, PillowReadsWhatWeWrite) {
  const TPxmWriteCase& c = GetParam();
  std::unique_ptr<TVXBitmap> pic = MakePicture(c.Width, c.Height);
  if (c.Source != vx24RGB) pic->ConvertToPixelFormat(c.Source);
  TCall call;
  call.Params.BitsPerSample = c.Bits;
  call.Params.SamplesPerPixel = c.Samples;
  TTempPath path(".pnm");
  {
    // The scope closes the file, so that its bytes are complete before the other programs open it.
    TFileStream f(path.Get(), fmCreate);
    WritePxmStream(&f, pic.get(), call.Params, call.Progress);
  }
  ASSERT_FALSE(call.Failed());
  const std::vector<uint8_t> bytes = FileBytes(path.Get());
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 2), c.Magic);
  TRgbImage want = BitmapRgb(pic.get());
  // P4 and P5 drop the colour, so the source picture cannot be the expectation. Our own reading of
  // the file takes its place, and the check is that Pillow and ImageMagick see the same pixels in
  // it.
  if (std::string(c.Magic) != "P6") {
    TCall back;
    auto s = MemStream(bytes);
    ReadPxmStream(s.get(), back.Bitmap.get(), back.Params, back.Progress, false);
    want = BitmapRgb(back.Bitmap.get());
  }
  EXPECT_EQ(MaxDifference(PillowRgb(path.Get()), want), 0);
  EXPECT_EQ(MaxDifference(MagickRgb(path.Get()), want), 0);
}

// The banded case has rows of 9003 bytes, not a multiple of 4, so padding copied from the bitmap's
// rows would shift the pixels after it.
INSTANTIATE_TEST_SUITE_P(Forms, PxmWrite,
                         testing::Values(TPxmWriteCase{"P4", 1, 1, vx24RGB, "P4"},
                                         TPxmWriteCase{"P4from1g", 8, 3, vx1g, "P4"},
                                         TPxmWriteCase{"P5", 8, 1, vx24RGB, "P5"},
                                         TPxmWriteCase{"P6", 8, 3, vx24RGB, "P6"},
                                         // Rows go out in bands; several of them, the last one short.
                                         TPxmWriteCase{"P6bands", 8, 3, vx24RGB, "P6", 3001, 70},
                                         TPxmWriteCase{"P6wide", 16, 3, vx24RGB, "P6"},
                                         TPxmWriteCase{"P6from48", 16, 3, vxRGB48, "P6"},
                                         TPxmWriteCase{"P6fromGrey", 4, 2, vx8g, "P6"}),
                         [](const testing::TestParamInfo<TPxmWriteCase>& i) { return std::string(i.param.Name); });

// Both seeds are complete pictures: 4 x 3 pixels of 6 bytes are 72, and the plain map has 9
// samples before its comment and 3 after it. The outcome of a read is not checked, only that it
// returns.
TEST(PxmRead, HostileDataNeverCrashes) {
  const std::string text = std::string("P6 4 3 65535\n") + std::string(72, '\x7F');
  const std::string plain = "P3 2 2 9\n1 2 3 4 5 6 7 8 9 # x\n 1 2 3\n";
  for (const std::string& t : {text, plain}) {
    Hammer(std::vector<uint8_t>(t.begin(), t.end()), [](TStream* s) {
      TCall c;
      ReadPxmStream(s, c.Bitmap.get(), c.Params, c.Progress, false);
    });
  }
}

// ---- WBMP ----------------------------------------------------------------------

TEST(Wbmp, WritesWholePictureWithMultiByteWidthReadableByNetpbm) {
  // Both sizes need two bytes, as one holds 7 bits, so the header takes 6 bytes with the two
  // leading zeros. The file is then read by netpbm and by our own reader, and both must give the
  // bilevel picture back.
  std::unique_ptr<TVXBitmap> pic = MakePicture(300, 150);
  pic->ConvertToPixelFormat(vx1g);
  TCall call;
  TScratch dir;
  {
    TFileStream f(dir("t.wbmp"), fmCreate);
    WriteWbmpStream(&f, pic.get(), call.Params, call.Progress);
  }
  ASSERT_FALSE(call.Failed());
  const std::vector<uint8_t> bytes = FileBytes(dir("t.wbmp"));
  ASSERT_GE(bytes.size(), 6u);
  EXPECT_EQ(bytes[2], 0x82);  // 300 = 2 * 128 + 44
  EXPECT_EQ(bytes[3], 44);
  InDir(dir, "wbmptopbm t.wbmp | pnmtopng > t.png");
  EXPECT_EQ(MaxDifference(PillowRgb(dir("t.png")), BitmapRgb(pic.get())), 0);
  TCall back;
  auto s = MemStream(bytes);
  ReadWbmpStream(s.get(), back.Bitmap.get(), back.Params, back.Progress, false);
  ASSERT_FALSE(back.Failed());
  EXPECT_EQ(MaxDifference(BitmapRgb(back.Bitmap.get()), BitmapRgb(pic.get())), 0);
}

TEST(Wbmp, ReadsNetpbmOutputAndTwoByteIntegers) {
  TScratch dir;
  MakeBases(dir);
  InDir(dir, "pbmtowbmp base.pbm > t.wbmp");
  TCall call;
  {
    TFileStream f(dir("t.wbmp"), fmOpenRead);
    ReadWbmpStream(&f, call.Bitmap.get(), call.Params, call.Progress, false);
  }
  ASSERT_FALSE(call.Failed());
  EXPECT_EQ(MaxDifference(BitmapRgb(call.Bitmap.get()), MagickRgb(dir("base.pbm"))), 0);
  // The high bit of 0x81 says that another byte follows: 1 * 128 + 0x48 = 200.
  auto s = MemStream({0x81, 0x48});
  EXPECT_EQ(ReadWbmpInteger(s.get()), 200);
}

// The bad headers have a nonzero type, a nonzero second byte, a width of zero, and a width of four
// 7-bit groups, 268435455, with no pixels behind it.
TEST(Wbmp, RefusesBadHeadersAndSurvivesHostileData) {
  for (const std::vector<uint8_t>& bad :
       std::vector<std::vector<uint8_t>>{{1, 0, 4, 4}, {0, 1, 4, 4}, {0, 0, 0, 4}, {0, 0, 0xFF, 0xFF, 0xFF, 0x7F, 0x10}}) {
    TCall c;
    auto s = MemStream(bad);
    ReadWbmpStream(s.get(), c.Bitmap.get(), c.Params, c.Progress, false);
    EXPECT_TRUE(c.Failed());
  }
  // A complete 9 x 3 picture: each row takes two bytes, the second holding a single pixel.
  Hammer({0, 0, 9, 3, 0xAA, 0x80, 0x55, 0x00, 0xFF, 0x80}, [](TStream* s) {
    TCall c;
    ReadWbmpStream(s, c.Bitmap.get(), c.Params, c.Progress, false);
  });
}

}  // namespace
