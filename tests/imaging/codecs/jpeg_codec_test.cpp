// JPEG codec: grey, RGB, CMYK and progressive fixtures read against Pillow (the same
// decoder underneath, so exactly with the slow integer DCT), scaled loads, resolution
// from JFIF and EXIF, markers, EXIF and ICC profile kept through a write, and what the
// writer produces read back by Pillow.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <jpeglib.h>

#include "bmp_png_jpeg_oracle.h"
#include "jpegfilt.h"

using namespace codec_oracle;

namespace {

// Bundles what a single read needs and leaves behind: the picture, the parameters that go in as
// options and come back as findings, the abort flag and the row count. The tests build a fresh one
// per file, so that no finding or flag carries over from an earlier read.
struct TJpegRead {
  std::unique_ptr<TVXBitmap> Bitmap = std::make_unique<TVXBitmap>();
  TIOParamsVals Params;
  std::atomic<bool> Aborting{false};
  TVXCodecProgress Progress;
  int32_t Rows = 0;
  TJpegRead() {
    // Progress keeps the address of this object's own flag, so the object has to stay where it was
    // built; the atomic member already rules out copying and moving it.
    Progress.Aborting = &Aborting;
    // 0 picks the slow integer DCT, which the zero-difference comparisons rest on; the scaled
    // loads set 1 before reading.
    Params.JPEGDCTMethod = 0;
  }
  // Failure is reported through Aborting, not by the return value, so callers look at the flag
  // before they trust the pixels. Rows counts the picture's rows as the reader returns them: 32
  // for a full 48 x 32 fixture, 0 when only the thumbnail was loaded.
  void Read(TStream* Stream, bool Native = false, bool Preview = false) {
    Rows = ReadJpegStream(Stream, nullptr, Bitmap.get(), Params, Progress, Preview, false, true, false, true, true,
                          -1, Native);
  }
  void ReadFile(const std::string& Path, bool Native = false) {
    TFileStream f(Path, fmOpenRead);
    Read(&f, Native);
  }
};

std::vector<uint8_t> FileBytes(const std::string& Path) {
  TFileStream f(Path, fmOpenRead);
  std::vector<uint8_t> data(static_cast<size_t>(f.GetSize()));
  f.ReadBuffer(data.data(), static_cast<int64_t>(data.size()));
  return data;
}

// Native goes to the reader as its last argument and asks for the file's own pixel format; the
// other fields are what the read must report. ColorSpace uses the codec's numbers, in this table 1
// for grey, 2 for the colour files and 3 for CMYK.
struct TJpegCase {
  const char* Name;
  bool Native;
  TVXPixelFormat Format;
  int ColorSpace, SamplesPerPixel;
  bool Progressive;
};

class JpegFixture : public testing::TestWithParam<TJpegCase> {};

// One read is judged in one of three ways: native CMYK byte by byte, CMYK converted to RGB within
// a tolerance, and the rest with no difference at all, since there both sides run the same decoder
// arithmetic.
TEST_P(JpegFixture, ReadsAsPillowDoes) {
  const TJpegCase& c = GetParam();
  const std::string path = Fixture(std::string("jpeg/") + c.Name);
  TJpegRead r;
  r.ReadFile(path, c.Native);
  ASSERT_FALSE(r.Aborting);
  EXPECT_EQ(r.Rows, 32);
  EXPECT_EQ(r.Bitmap->GetPixelFormat(), c.Format);
  EXPECT_EQ(r.Params.JPEGColorSpace, c.ColorSpace);
  EXPECT_EQ(r.Params.SamplesPerPixel, c.SamplesPerPixel);
  EXPECT_EQ(r.Params.JPEGProgressive, c.Progressive);
  EXPECT_EQ(r.Params.JPEGOriginalWidth, 48);
  if (c.Format == vxCMYK) {
    // The bytes as stored: an Adobe file keeps 255 minus the ink, which Pillow reports.
    const std::string raw = Python(
        "import sys\nfrom PIL import Image\nsys.stdout.buffer.write(Image.open(sys.argv[1]).tobytes())", {path});
    // Both sides hold 48 * 4 = 192 bytes a row, so byte i of row y sits at y * 192 + i in Pillow's
    // dump; row 2 starts at 384. Scanline is asked for again on each row instead of assuming that
    // rows follow one another in memory.
    for (int32_t y = 0; y < 32; ++y) {
      const uint8_t* row = r.Bitmap->Scanline(y);
      for (int32_t i = 0; i < 48 * 4; ++i)
        ASSERT_EQ(row[i], 255 - static_cast<uint8_t>(raw[static_cast<size_t>(y * 48 * 4 + i)])) << y << "," << i;
    }
  } else if (c.SamplesPerPixel == 4) {
    // Through the colour conversion: near Pillow's own CMYK to RGB.
    EXPECT_LE(MaxDifference(BitmapRgb(r.Bitmap.get()), PillowRgb(path)), 48);
  } else {
    EXPECT_EQ(MaxDifference(BitmapRgb(r.Bitmap.get()), PillowRgb(path)), 0);
  }
}

// grey.jpg and cmyk.jpg each appear twice, native and converted, which is why the name generator
// has to tell the two apart.
INSTANTIATE_TEST_SUITE_P(Fixtures, JpegFixture,
                         testing::Values(TJpegCase{"grey.jpg", false, vx24RGB, 1, 1, false},
                                         TJpegCase{"grey.jpg", true, vx8g, 1, 1, false},
                                         TJpegCase{"rgb.jpg", false, vx24RGB, 2, 3, false},
                                         TJpegCase{"progressive.jpg", false, vx24RGB, 2, 3, true},
                                         TJpegCase{"cmyk.jpg", true, vxCMYK, 3, 4, false},
                                         TJpegCase{"cmyk.jpg", false, vx24RGB, 3, 4, false}),
                         [](const testing::TestParamInfo<TJpegCase>& info) {
                           // GoogleTest wants unique names made of letters, digits and
                           // underscores, so the extension goes and native cases get a suffix:
                           // cmyk.jpg read natively becomes cmyk_native.
                           std::string n = info.param.Name;
                           n = n.substr(0, n.find('.'));
                           return n + (info.param.Native ? "_native" : "");
                         });

TEST(JpegRead, IntoTemporaryFileStorage) {
  for (const char* name : {"rgb.jpg", "progressive.jpg", "cmyk.jpg"}) {
    const std::string path = Fixture(std::string("jpeg/") + name);
    TJpegRead file, memory;
    // A threshold of 1 pushes even these small pictures into file storage; the GetLocation check
    // below proves that it did, as otherwise the test would compare memory with memory.
    file.Bitmap->SetFileStorageThreshold(1);
    file.ReadFile(path);
    memory.ReadFile(path);
    ASSERT_FALSE(file.Aborting) << name;
    EXPECT_EQ(file.Bitmap->GetLocation(), vxFile) << name;
    EXPECT_EQ(MaxDifference(BitmapRgb(file.Bitmap.get()), BitmapRgb(memory.Bitmap.get())), 0) << name;
  }
}

// Modes 2, 3 and 4 ask for a half, a quarter and an eighth outright. Mode 0 derives the scale from
// the wanted size, taking the strongest reduction that still covers it: 12 x 8 gives 4 because 48
// / 4 = 12 and 32 / 4 = 8, while 13 x 8 has to fall back to 2. A width of 49 exceeds the picture
// and 0 x 0 asks for nothing, so both load at full size.
TEST(JpegRead, ScaledLoadsMatchLibjpegScaling) {
  const std::string path = Fixture("jpeg/rgb.jpg");
  struct TCase {
    uint8_t Mode;
    int32_t WantW, WantH;
    int Denominator;
  };
  for (const TCase& c : {TCase{2, 0, 0, 2}, TCase{3, 0, 0, 4}, TCase{4, 0, 0, 8}, TCase{0, 6, 4, 8},
                         TCase{0, 12, 8, 4}, TCase{0, 13, 8, 2}, TCase{0, 49, 8, 1}, TCase{0, 0, 0, 1}}) {
    TJpegRead r;
    r.Params.JPEGDCTMethod = 1;  // Pillow's reduced loads use the fast integer DCT
    r.Params.JPEGScaleMode = c.Mode;
    // Width and Height are the wanted size on the way in and are overwritten by the read: the 49 x
    // 8 case sends in a height of 8 and gets back 32.
    r.Params.Width = c.WantW;
    r.Params.Height = c.WantH;
    r.ReadFile(path);
    ASSERT_FALSE(r.Aborting);
    EXPECT_EQ(r.Params.JPEGScaleDenominator, c.Denominator);
    EXPECT_EQ(r.Bitmap->GetWidth(), 48 / c.Denominator);
    EXPECT_EQ(r.Params.Height, 32 / c.Denominator);
    const std::string raw = Python(
        "import sys\nfrom PIL import Image\nim=Image.open(sys.argv[1])\nd=int(sys.argv[2])\n"
        "im.draft('RGB',(48//d,32//d))\nim=im.convert('RGB')\n"
        "sys.stdout.buffer.write(b'%d %d\\n'%im.size+im.tobytes())",
        {path, std::to_string(c.Denominator)});
    TRgbImage pillow;
    // The script writes a text line with the size and then raw pixels. The first newline ends that
    // line; later bytes of value 10 are pixel data, so the search must start from the front.
    const size_t nl = raw.find('\n');
    pillow.Width = 48 / c.Denominator;
    pillow.Height = 32 / c.Denominator;
    pillow.Rgb.assign(raw.begin() + static_cast<ptrdiff_t>(nl) + 1, raw.end());
    const int diff = MaxDifference(BitmapRgb(r.Bitmap.get()), pillow);
    // A negative result would slip through the upper bound that follows, so it is ruled out
    // separately.
    EXPECT_GE(diff, 0);
    EXPECT_LE(diff, 4) << int(c.Mode) << " " << c.WantW;
  }
}

TEST(JpegRead, ResolutionFromJfifAndExif) {
  struct TCase {
    const char* Name;
    int32_t Dpi;
  };
  for (const TCase& c : {TCase{"rgb.jpg", 300}, TCase{"dpcm.jpg", 299}, TCase{"exif.jpg", 72}, TCase{"exif_cm.jpg", 72},
                         TCase{"grey.jpg", 1}}) {
    TJpegRead r;
    r.ReadFile(Fixture(std::string("jpeg/") + c.Name));
    EXPECT_EQ(r.Params.GetDpiX(), c.Dpi) << c.Name;
    EXPECT_EQ(r.Params.GetDpiY(), c.Dpi) << c.Name;
  }
  TJpegRead exif;
  exif.ReadFile(Fixture("jpeg/exif.jpg"));
  EXPECT_TRUE(exif.Params.EXIFPresent);
  // Unit 2 is the EXIF code for inches, so the 72 above needs no conversion; orientation 1 means
  // the picture is stored upright.
  EXPECT_EQ(exif.Params.EXIFResolutionUnit, 2);
  EXPECT_EQ(exif.Params.GetEXIFOrientation(), 1);
}

TEST(JpegRead, MarkersInFileOrderWithoutTheFirstApp0) {
  TJpegRead r;
  r.ReadFile(Fixture("jpeg/exif.jpg"));
  const TVXMarkerList& m = r.Params.JPEGMarkers;
  // The count is asserted, not just expected, because the lines below index the list up to 2.
  ASSERT_EQ(m.GetCount(), 3);
  // 0xE0 is APP0, 0xFE a comment and 0xE1 APP1. The JFIF header is an APP0 too but is left out of
  // the list, so entry 0 is the second APP0, recognised by its TWK0 tag. The comment stands ahead
  // of APP1 because file order counts, not marker number.
  EXPECT_EQ(m.MarkerType(0), 0xE0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.MarkerData(0)), 4), "TWK0");
  EXPECT_EQ(m.MarkerType(1), 0xFE);
  EXPECT_EQ(m.MarkerType(2), 0xE1);
  // The text is cut by MarkerLength, so the test does not depend on a terminating zero after the
  // marker data.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.MarkerData(1)), static_cast<size_t>(m.MarkerLength(1))),
            "a comment");
}

TEST(JpegRead, IccChunksOutOfOrderAreJoinedBySequence) {
  TJpegRead r;
  r.ReadFile(Fixture("jpeg/icc.jpg"));
  ASSERT_FALSE(r.Aborting);
  const std::vector<uint8_t> icc = FileBytes(Fixture("jpeg/icc.bin"));
  ASSERT_NE(r.Params.InputICCProfile, nullptr);
  // This must stop the test on a mismatch: memcmp below reads icc.size() bytes from both buffers
  // and would run past a shorter profile.
  ASSERT_EQ(r.Params.InputICCProfile->GetRawLength(), static_cast<int32_t>(icc.size()));
  EXPECT_EQ(std::memcmp(r.Params.InputICCProfile->GetRaw(), icc.data(), icc.size()), 0);
}

// Orientation 6 calls for a quarter turn clockwise, so the stored 48 x 32 picture comes out as 32
// x 48. The turn happens only on request through JPEGApplyOrientation.
TEST(JpegRead, ExifOrientationTurnsThePictureUpright) {
  const std::string path = Fixture("jpeg/orient6.jpg");
  TJpegRead r;
  r.Params.JPEGApplyOrientation = true;
  r.ReadFile(path);
  ASSERT_FALSE(r.Aborting);
  // The parameters still report the code found in the file, 6, although the pixels have already
  // been turned. Code that turns the picture by this value again would turn it twice.
  EXPECT_EQ(r.Params.GetEXIFOrientation(), 6);
  const std::string raw = Python(
      "import sys\nfrom PIL import Image, ImageOps\nim=ImageOps.exif_transpose(Image.open(sys.argv[1])).convert('RGB')\n"
      "sys.stdout.buffer.write(b'%d %d\\n'%im.size+im.tobytes())",
      {path});
  TRgbImage upright;
  const size_t nl = raw.find('\n');
  upright.Width = 32;
  upright.Height = 48;
  upright.Rgb.assign(raw.begin() + static_cast<ptrdiff_t>(nl) + 1, raw.end());
  // The size was filled in by hand above, so Pillow's own size line is checked to be sure that the
  // pixels are laid out as 32 x 48.
  EXPECT_EQ(raw.substr(0, nl), "32 48");
  EXPECT_EQ(MaxDifference(BitmapRgb(r.Bitmap.get()), upright), 0);
}

// The script finds the thumbnail by looking for the first start-of-image bytes after the Exif tag
// and decodes from there, giving a reference that does not pass through the codec's EXIF parsing.
TEST(JpegRead, ExifThumbnailInsteadOfThePicture) {
  const std::string path = Fixture("jpeg/thumb.jpg");
  const std::string raw = Python(
      "import sys,io\nfrom PIL import Image\nd=open(sys.argv[1],'rb').read()\n"
      "i=d.find(b'\\xff\\xd8',d.find(b'Exif'))\nim=Image.open(io.BytesIO(d[i:])).convert('RGB')\n"
      "sys.stdout.buffer.write(b'%d %d\\n'%im.size+im.tobytes())",
      {path});
  TRgbImage thumb;
  thumb.Width = 16;
  thumb.Height = 8;
  thumb.Rgb.assign(raw.begin() + static_cast<ptrdiff_t>(raw.find('\n')) + 1, raw.end());

  TJpegRead r;
  r.Params.SetLoadThumbnail(true);
  r.ReadFile(path);
  EXPECT_FALSE(r.Aborting);
  // The main picture is not decoded, hence no rows, yet Width still describes it: 48, not the
  // thumbnail's 16.
  EXPECT_EQ(r.Rows, 0);
  EXPECT_EQ(r.Params.Width, 48);
  EXPECT_TRUE(r.Params.JPEGReadExifThumbnail);
  EXPECT_LE(MaxDifference(BitmapRgb(r.Bitmap.get()), thumb), 4);

  // An ordinary read loads the full picture and still keeps the thumbnail, as a separate bitmap in
  // the parameters.
  TJpegRead full;
  full.ReadFile(path);
  EXPECT_EQ(full.Bitmap->GetWidth(), 48);
  ASSERT_NE(full.Params.EXIFThumbnail, nullptr);
  EXPECT_EQ(full.Params.EXIFThumbnail->GetWidth(), 16);
}

TEST(JpegRead, TruncatedDataCompletesWithWarnings) {
  TJpegRead r;
  r.ReadFile(Fixture("jpeg/truncated.jpg"));
  EXPECT_FALSE(r.Aborting);
  // The row count cannot reveal the cut: libjpeg fills in what is missing and delivers all 32
  // rows. Only the warnings tell.
  EXPECT_EQ(r.Rows, 32);
  EXPECT_GT(r.Params.JPEGWarningCount, 0);
  EXPECT_NE(r.Params.JPEGWarningCode, 0);
  // The code is the warning's, that the data ended early, not that of a later trace
  // message such as the end-of-image marker that closes the data.
  EXPECT_TRUE(JpegDataEndedEarly(r.Params)) << r.Params.JPEGWarningCode;
}

// A noisy 96 x 64 picture encoded by libjpeg itself with the shape asked for:
// restart markers every Restart MCUs (0: none), CMYK with Adobe's marker, progressive.
std::vector<uint8_t> EncodeJpeg(int Restart, bool Cmyk, bool Progressive) {
  constexpr int kW = 96, kH = 64;
  const int comps = Cmyk ? 4 : 3;
  std::vector<uint8_t> pixels(size_t(kW) * kH * size_t(comps));
  uint32_t seed = 12345;
  for (size_t i = 0; i < pixels.size(); ++i) {
    seed = seed * 1103515245u + 12345u;
    // A ramp of 0 to 199 plus noise of 0 to 55 peaks at 254, so the sum fits a byte. With three
    // components, i = 300 gives 700 % 200 = 100 before the noise. The noise comes from the
    // generator's top byte, since its low bits repeat quickly, and the fixed seed makes each run
    // encode the same picture.
    pixels[i] = static_cast<uint8_t>((i * 7 / size_t(comps)) % 200 + (seed >> 24) % 56);
  }
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  // The error manager has to be in place before jpeg_create_compress, which may already report
  // through it. The standard one ends the process on a fatal error, so no return codes are checked
  // here.
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // libjpeg allocates and grows this buffer itself. out and size are final only after
  // jpeg_finish_compress, and the buffer stays the caller's to release with free;
  // jpeg_destroy_compress leaves it alone.
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = kW;
  c.image_height = kH;
  c.input_components = comps;
  c.in_color_space = Cmyk ? JCS_CMYK : JCS_RGB;
  // The defaults depend on in_color_space, so that is set first. They also reset the restart
  // interval and the scan script, so both are chosen afterwards. For CMYK input they switch on the
  // Adobe marker.
  jpeg_set_defaults(&c);
  c.restart_interval = static_cast<unsigned>(Restart);
  if (Progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  // jpeg_write_scanlines advances next_scanline, which both ends the loop and finds the row:
  // scanline 2 of the RGB picture starts at byte 2 * 96 * 3 = 576.
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = pixels.data() + size_t(c.next_scanline) * kW * size_t(comps);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  std::vector<uint8_t> data(out, out + size);
  jpeg_destroy_compress(&c);
  std::free(out);
  return data;
}

// A file that ends before its picture does is cut whatever the decoder's last warning:
// with restart markers that warning is "found marker instead of RST", in a progressive
// file cut between scans there is none. Pillow, told nothing, refuses each cut as
// truncated; each whole file reads as Pillow reads it, with the flag clear.
TEST(JpegRead, CutFilesEndedEarlyWhateverTheLastWarning) {
  struct TShape {
    const char* Name;
    int Restart;
    bool Cmyk, Progressive;
  };
  // With libjpeg's default colour subsampling an RGB MCU covers 16 x 16 pixels, so 96 x 64 makes
  // 24 MCUs: an interval of 1 puts a marker between all of them, an interval of 4 makes six runs.
  const TShape shapes[] = {{"restart markers", 1, false, false},
                           {"restart markers every 4 MCUs", 4, false, false},
                           {"CMYK with restart markers", 1, true, false},
                           {"progressive", 0, false, true}};
  struct TCut {
    const char* What;
    double Share;  // of the file kept
  };
  const TCut cuts[] = {{"whole", 1.0}, {"cut at 1/3", 1.0 / 3}, {"cut at 1/2", 0.5}, {"cut at 9/10", 0.9}};
  // Owns the temporary paths until the test ends, because the files are read twice after this
  // loop: by Pillow in one run, then by the codec.
  std::vector<std::unique_ptr<TTempPath>> temps;
  std::vector<std::string> files;
  for (const TShape& sh : shapes) {
    const std::vector<uint8_t> whole = EncodeJpeg(sh.Restart, sh.Cmyk, sh.Progressive);
    // The file ends with the end-of-image marker, FF D9, so a cut of any length removes it.
    ASSERT_EQ(whole[whole.size() - 1], 0xD9);
    for (const TCut& c : cuts) {
      temps.push_back(std::make_unique<TTempPath>(".jpg"));
      files.push_back(temps.back()->Get());
      std::FILE* f = std::fopen(files.back().c_str(), "wb");
      ASSERT_NE(f, nullptr);
      // The product is rounded down, and a share of 1.0 leaves the size exact, so the whole file
      // really is whole.
      std::fwrite(whole.data(), 1, size_t(double(whole.size()) * c.Share), f);
      std::fclose(f);
    }
  }
  // 1 where Pillow reads the whole picture, 0 where it calls the file truncated.
  const std::string pillow = Python(
      "import sys\nfrom PIL import Image\nfor p in sys.argv[1:]:\n"
      "    try:\n        Image.open(p).load(); sys.stdout.write('1')\n"
      "    except OSError:\n        sys.stdout.write('0')\n",
      files);
  // One digit per file, in argument order; without this match the indexing below would pair
  // verdicts with the wrong files.
  ASSERT_EQ(pillow.size(), files.size());
  size_t k = 0;
  // The loops must nest as they did when the files were written, since k alone links a file to its
  // case: CMYK cut at 1/2 is 2 * 4 + 2 = 10.
  for (const TShape& sh : shapes) {
    for (const TCut& c : cuts) {
      SCOPED_TRACE(std::string(sh.Name) + ", " + c.What);
      const std::string& path = files[k];
      const bool whole = c.Share == 1.0;
      EXPECT_EQ(pillow[k++], whole ? '1' : '0');
      TJpegRead r;
      r.ReadFile(path);
      ASSERT_FALSE(r.Aborting);
      EXPECT_EQ(r.Rows, 64);
      EXPECT_EQ(JpegDataEndedEarly(r.Params), !whole) << r.Params.JPEGWarningCode;
      EXPECT_EQ(r.Params.DataEndedEarly, !whole);
      // CMYK is left out because its conversion to RGB only comes near Pillow's, as the fixture
      // test's tolerance shows.
      if (whole && !sh.Cmyk) {
        EXPECT_EQ(MaxDifference(BitmapRgb(r.Bitmap.get()), PillowRgb(path)), 0);
      }
    }
  }
}

TEST(JpegRead, StartSearchAndBadData) {
  const std::vector<uint8_t> good = FileBytes(Fixture("jpeg/rgb.jpg"));
  // These two lengths pin the limit of the search: a picture starting at offset 99 is found, one
  // at 100 is not, and the reader follows the same limit. The filler 0x11 can never be taken for
  // the 0xFF that begins a marker.
  for (size_t lead : {size_t{99}, size_t{100}}) {
    std::vector<uint8_t> d(lead, 0x11);
    d.insert(d.end(), good.begin(), good.end());
    TFixedMemoryStream s(d.data(), static_cast<int64_t>(d.size()));
    EXPECT_EQ(FindJpegStart(&s), lead == 99 ? 99 : -1);
    // The search puts the stream back where it was, found or not, so a read can follow directly.
    EXPECT_EQ(s.GetPosition(), 0);
    TJpegRead r;
    r.Read(&s);
    EXPECT_EQ(r.Aborting, lead == 100);
  }
  TMemoryStream empty;
  TJpegRead e;
  e.Read(&empty);
  EXPECT_TRUE(e.Aborting);

  std::vector<uint8_t> bad(good.begin(), good.begin() + 200);  // headers, then nothing
  bad[150] = 0xFF;
  bad[151] = 0xC9;  // an arithmetic-coded frame type in the middle of the tables
  TFixedMemoryStream b(bad.data(), static_cast<int64_t>(bad.size()));
  TJpegRead r;
  // Decoder errors have to arrive as the abort flag; an exception leaving the reader would fail
  // here.
  EXPECT_NO_THROW(r.Read(&b));
  EXPECT_TRUE(r.Aborting);
}

// Found by fuzzing: a few hundred bytes claiming a picture of 137 million pixels, and
// an EXIF value beyond a 32-bit integer.
TEST(JpegRead, ClaimsTheDataCannotHoldAreRefused) {
  std::vector<uint8_t> d = FileBytes(Fixture("jpeg/rgb.jpg"));
  // Makes sure that the frame header still begins at offset 158. If the fixture were replaced, the
  // patches below would otherwise hit unrelated bytes and the test would prove nothing.
  ASSERT_EQ(d[158 + 1], 0xC0);
  // In a frame header the height sits 5 bytes and the width 7 bytes after the marker, high byte
  // first: 0x1002 is 4098 and 0x8330 is 33584.
  d[158 + 5] = 0x10, d[158 + 6] = 0x02;  // height 4098
  d[158 + 7] = 0x83, d[158 + 8] = 0x30;  // width 33584
  TFixedMemoryStream s(d.data(), static_cast<int64_t>(d.size()));
  TJpegRead r;
  r.Read(&s);
  EXPECT_TRUE(r.Aborting);
  EXPECT_TRUE(r.Bitmap->IsEmpty());

  // A minimal big-endian EXIF block: the TIFF header, a directory at offset 8 and one entry, tag
  // 0x0112 (orientation) as a 32-bit value. 0xD1D1D1D1 is 3520188881, above the signed limit of
  // 2147483647.
  const std::vector<uint8_t> exif = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1,
                                     0x01, 0x12, 0, 4, 0, 0, 0, 1, 0xD1, 0xD1, 0xD1, 0xD1, 0, 0, 0, 0};
  TIOParamsVals p;
  p.JPEGMarkers.AddMarker(0xE1, exif.data(), static_cast<int32_t>(exif.size()));
  auto src = MakePicture(8, 8);
  TMemoryStream file;
  std::atomic<bool> a{false};
  TVXCodecProgress pr;
  pr.Aborting = &a;
  WriteJpegStream(&file, src.get(), p, pr);
  // Writing leaves the position at the end, so the stream is rewound before it is read back.
  file.SetPosition(0);
  TJpegRead e;
  e.Params.JPEGApplyOrientation = true;
  e.Read(&file);
  EXPECT_FALSE(e.Aborting);
  EXPECT_EQ(e.Params.GetEXIFOrientation(), 1);  // the impossible code is refused: upright
}

// The length must run to the end of the last scan, as a progressive file has several, and must
// leave out the 50 bytes appended after it.
TEST(JpegRead, StreamLength) {
  std::vector<uint8_t> d = FileBytes(Fixture("jpeg/progressive.jpg"));
  const size_t length = d.size();
  d.insert(d.end(), 50, 0x42);
  TFixedMemoryStream s(d.data(), static_cast<int64_t>(d.size()));
  EXPECT_EQ(JpegStreamLength(&s), static_cast<int64_t>(length));
  EXPECT_EQ(s.GetPosition(), 0);
}

// ---------------------------------------------------------------------------
// Writer

struct TJpegWritten {
  TTempPath Path{".jpg"};
  std::atomic<bool> Aborting{false};
};

// The file stream closes when this returns, so Pillow can open a complete file afterwards. As in
// reading, failure shows only in W.Aborting.
void WriteJpeg(TJpegWritten& W, TVXBitmap* Bitmap, TIOParamsVals& Params) {
  TFileStream f(W.Path.Get(), fmCreate);
  TVXCodecProgress pr;
  pr.Aborting = &W.Aborting;
  WriteJpegStream(&f, Bitmap, Params, pr);
}

// Yields one line: mode, width, progressive flag, rounded resolution, whether an Adobe marker is
// present, comment, then the ICC and EXIF lengths. Absent items print as zeros, and an empty
// comment leaves two spaces in a row, which the expected strings have to repeat.
std::string PillowJpegInfo(const std::string& Path) {
  return Python(
      "import sys\nfrom PIL import Image\nim=Image.open(sys.argv[1])\n"
      "print(im.mode, im.size[0], im.info.get('progressive',0), tuple(round(v) for v in im.info.get('dpi',(0,0))),"
      " 'adobe' in im.info, im.info.get('comment',b'').decode(), len(im.info.get('icc_profile') or b''),"
      " len(im.info.get('exif') or b''))",
      {Path});
}

TEST(JpegWrite, ColourSpacesAndOptions) {
  struct TCase {
    const char* Name;
    TVXPixelFormat Format;
    uint8_t ColorSpace;
    bool Progressive;
    const char* Info;
    int Tolerance;
  };
  // Plain RGB is written without a JFIF header, which leaves no place for the resolution, hence
  // (0, 0); its Adobe marker tells readers that the data is not YCbCr. CMYK gets a wider tolerance
  // because the colours are converted on writing and again by Pillow.
  const TCase cases[] = {
      {"ycbcr", vx24RGB, 2, false, "RGB 40 0 (150, 150) False  0 0\n", 12},
      {"rgb (no JFIF header)", vx24RGB, 0, false, "RGB 40 0 (0, 0) True  0 0\n", 12},
      {"grey from palette", vx8p, 1, false, "L 40 0 (150, 150) False  0 0\n", 12},
      {"progressive", vx24RGB, 2, true, "RGB 40 1 (150, 150) False  0 0\n", 12},
      {"cmyk", vx24RGB, 3, false, "CMYK 40 0 (150, 150) True  0 0\n", 40},
  };
  for (const TCase& c : cases) {
    auto src = MakePicture(40, 24);
    for (int32_t y = 0; y < 24; ++y)  // smooth, so that quality 100 stays close
      for (int32_t x = 0; x < 40; ++x)
        src->SetPixel24(x, y, TVXRGB{uint8_t(x * 6), uint8_t(y * 10), uint8_t(128 + x - y)});
    if (c.Format != vx24RGB) src->ConvertToPixelFormat(c.Format);
    TIOParamsVals p;
    p.JPEGColorSpace = c.ColorSpace;
    p.JPEGQuality = 100;
    p.JPEGProgressive = c.Progressive;
    p.SetDpiX(150);
    p.SetDpiY(150);
    TJpegWritten w;
    WriteJpeg(w, src.get(), p);
    ASSERT_FALSE(w.Aborting) << c.Name;
    EXPECT_EQ(PillowJpegInfo(w.Path.Get()), c.Info) << c.Name;
    // Taken after the conversion to the case's format, so the loss from reducing to a palette is
    // not charged to the JPEG writer.
    TRgbImage expected = BitmapRgb(src.get());
    if (c.ColorSpace == 1) {
      for (size_t i = 0; i < expected.Rgb.size(); i += 3) {
        // The usual luma weights, in thousandths and rounded down: 60, 100, 150 gives 93740 / 1000
        // = 93.
        const int grey = (expected.Rgb[i] * 299 + expected.Rgb[i + 1] * 587 + expected.Rgb[i + 2] * 114) / 1000;
        expected.Rgb[i] = expected.Rgb[i + 1] = expected.Rgb[i + 2] = static_cast<uint8_t>(grey);
      }
    }
    EXPECT_LE(MaxDifference(PillowRgb(w.Path.Get()), expected), c.Tolerance) << c.Name;
  }
}

TEST(JpegWrite, MarkersExifAndIccSurviveARoundTrip) {
  for (const char* name : {"exif.jpg", "icc.jpg"}) {
    TJpegRead r;
    r.ReadFile(Fixture(std::string("jpeg/") + name));
    ASSERT_FALSE(r.Aborting);
    TJpegWritten w;
    // The parameters filled by the read are handed straight to the writer; they carry the markers,
    // profile and resolution across.
    WriteJpeg(w, r.Bitmap.get(), r.Params);
    ASSERT_FALSE(w.Aborting);
    const std::string info = PillowJpegInfo(w.Path.Get());
    if (std::string(name) == "exif.jpg") {
      EXPECT_EQ(info, "RGB 48 0 (72, 72) False a comment 0 84\n");
      // libjpeg's JFIF header first, then the kept APP0.
      const std::string apps = Python(
          "import sys\nfrom PIL import Image\nprint([a[1][:4] for a in Image.open(sys.argv[1]).applist])",
          {w.Path.Get()});
      // Application markers are written ahead of the comment, although the comment preceded the
      // EXIF block in the source file.
      EXPECT_EQ(apps, "[b'JFIF', b'TWK0', b'Exif', b'a co']\n");
    } else {
      EXPECT_EQ(info, "RGB 48 0 (1, 1) False  588 0\n");
    }
    TJpegRead back;
    back.ReadFile(w.Path.Get());
    // The JFIF header that the writer adds is not listed on reading, so the count stays level
    // instead of growing by one with each save.
    EXPECT_EQ(back.Params.JPEGMarkers.GetCount(), r.Params.JPEGMarkers.GetCount());
  }
}

TEST(JpegWrite, ZeroDpiUsesTheDefaultAndShortWritesAbort) {
  auto src = MakePicture(64, 64);
  TIOParamsVals p;  // no owner: DPI 0
  TJpegWritten w;
  WriteJpeg(w, src.get(), p);
  // The first 21 characters end with the F of False, so the check covers mode, width, the default
  // 300 dpi and the missing Adobe marker, but not the metadata lengths.
  EXPECT_EQ(PillowJpegInfo(w.Path.Get()).substr(0, 21), "RGB 64 0 (300, 300) F");

  TShortStream s(100);
  std::atomic<bool> a{false};
  TVXCodecProgress pr;
  pr.Aborting = &a;
  EXPECT_NO_THROW(WriteJpegStream(&s, src.get(), p, pr));
  EXPECT_TRUE(a);
}

}  // namespace

namespace {

// Walks through the wrappers in the order libjpeg requires: error manager, create, source, header,
// start, rows, finish, destroy. Unlike the stream reader, this layer reports bad data by throwing.
TEST(JpegRawWrappers, DecodeRowsAndRaiseOnBadData) {
  TFileStream f(Fixture("jpeg/grey.jpg"), fmOpenRead);
  jpeg_decompress_struct* d = JpegAllocDecompress();
  JpegNewErrorMgr(d);
  JpegCreateDecompress(d);
  JpegSetStreamSource(d, &f);
  EXPECT_EQ(JpegReadHeader(d, true), 1);
  EXPECT_TRUE(JpegStartDecompress(d));
  EXPECT_EQ(JpegOutputWidth(d), 48);
  EXPECT_EQ(JpegOutputComponents(d), 1);
  // Room for one row: 48 samples wide is enough because the picture has a single component, as
  // checked above.
  uint8_t** rows = JpegAllocSampleArray(d, 1, JpegOutputWidth(d), 1);
  int32_t total = 0;
  while (JpegOutputScanline(d) < JpegOutputHeight(d)) total += JpegReadScanlines(d, rows, 1);
  EXPECT_EQ(total, 32);
  EXPECT_TRUE(JpegFinishDecompress(d));
  JpegDestroyDecompress(d);

  // A start-of-image marker and a frame header that claims a length of 3, too short to hold even
  // the picture's size, so reading the header has to fail.
  uint8_t junk[64] = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x03};
  TFixedMemoryStream bad(junk, sizeof(junk));
  // The same structure is used again: destroying the decoder released its working memory, but the
  // structure and its error manager live on until they are freed at the end.
  JpegCreateDecompress(d);
  JpegSetStreamSource(d, &bad);
  EXPECT_THROW(JpegReadHeader(d, true), EVXJpegException);
  JpegDestroyDecompress(d);
  JpegFreeErrorMgr(d);
  JpegFreeDecompress(d);
}

}  // namespace

// A 400 KB colour profile is taken in blocks, not a byte at a time, and kept whole.
TEST(JpegRead, ALargeProfileIsReadInBlocks) {
  TTempPath path(".jpg");
  // Pillow splits the profile into APP2 chunks of at most 65519 bytes.
  Python("import sys\nfrom PIL import Image\n"
         "icc=bytes((i*7+i//251)&255 for i in range(400000))\n"
         "Image.new('RGB',(64,48),(30,160,90)).save(sys.argv[1],quality=90,icc_profile=icc)",
         {path.Get()});
  TCountingStream s;
  s.LoadFromFile(path.Get());
  TJpegRead r;
  r.Read(&s);
  ASSERT_FALSE(r.Aborting);
  ASSERT_NE(r.Params.InputICCProfile, nullptr);
  ASSERT_EQ(r.Params.InputICCProfile->GetRawLength(), 400000);
  const uint8_t* raw = r.Params.InputICCProfile->GetRaw();
  // The positions sit where a mistake would show: 250 and 251 lie on either side of a step in the
  // pattern (214, then 222), 65519 is the first byte of the second chunk, and 399999 is the last
  // byte.
  for (int i : {0, 250, 251, 65519, 399999}) EXPECT_EQ(raw[i], (i * 7 + i / 251) & 255) << i;
  // Two passes over 400 KB: the profile scan and the decoder's 64 KB buffer.
  EXPECT_LE(s.Reads, 32);
}
