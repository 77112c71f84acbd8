// JPEG 2000 codec: JP2 files and code streams made by OpenJPEG's tools (grey, RGB,
// 16-bit, subsampled) read exactly as opj_decompress reads them; what we write read
// back by opj_decompress and Pillow, lossless exactly and lossy by PSNR; hostile data.
#include <gtest/gtest.h>

#include <cmath>

#include "formats_testutil.h"
#include "vxj2000.h"

using namespace codec_oracle;
using namespace formats_test;

namespace {

void ReadJ2k(TCall& Call, const std::string& Path) {
  TFileStream f(Path, fmOpenRead);
  ReadJpeg2000Stream(&f, Call.Bitmap.get(), Call.Params, Call.Progress, false);
}

void MakeSources(const TScratch& Dir) {
  Python(
      "import sys, numpy as np\nfrom PIL import Image\nr=np.random.default_rng(4)\nd=sys.argv[1]\n"
      "y,x=np.mgrid[0:29,0:37]\na=np.stack([(x*7)%256,(y*9)%256,((x+y)*5)%256],-1).astype(np.uint8)\n"
      "a[5:9,5:20]=r.integers(0,256,(4,15,3))\nImage.fromarray(a).save(d+'/rgb.ppm')\n"
      "Image.fromarray(a[:,:,1]).save(d+'/grey.pgm')\n",
      {Dir.Dir()});
}

struct TJ2kCase {
  const char* Name;
  const char* Make;  // shell command in the scratch folder writing t.<ext>
  const char* Ext;
  int Bits, Samples;
};

class J2kFixture : public testing::TestWithParam<TJ2kCase> {};

TEST_P(J2kFixture, ReadsAsOpjDecompressDoes) {
  const TJ2kCase& c = GetParam();
  TScratch dir;
  MakeSources(dir);
  InDir(dir, std::string(c.Make) + " >/dev/null 2>&1");
  const std::string file = dir(std::string("t.") + c.Ext);
  TCall call;
  ReadJ2k(call, file);
  ASSERT_FALSE(call.Failed());
  EXPECT_EQ(call.Params.BitsPerSample, c.Bits);
  EXPECT_EQ(call.Params.SamplesPerPixel, c.Samples);
  InDir(dir, std::string("opj_decompress -i t.") + c.Ext + " -o o.ppm >/dev/null 2>&1 || opj_decompress -i t." +
                 c.Ext + " -o o.pgm >/dev/null 2>&1");
  const std::string decoded = Shell("ls " + dir.Dir() + " | grep '^o\\.'");
  TRgbImage want = MagickRgb(dir(decoded.substr(0, decoded.find('\n'))));
  EXPECT_EQ(MaxDifference(BitmapRgb(call.Bitmap.get()), want), 0);
  // The probes agree with the kind.
  TFileStream f(file, fmOpenRead);
  EXPECT_EQ(IsJp2Stream(&f), std::string(c.Ext) == "jp2");
  EXPECT_EQ(IsJ2kStream(&f), std::string(c.Ext) == "j2k");
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, J2kFixture,
    testing::Values(TJ2kCase{"RgbJp2", "opj_compress -i rgb.ppm -o t.jp2 -n 4", "jp2", 8, 3},
                    TJ2kCase{"RgbCodeStream", "opj_compress -i rgb.ppm -o t.j2k -n 4", "j2k", 8, 3},
                    TJ2kCase{"GreyJp2", "opj_compress -i grey.pgm -o t.jp2 -n 4", "jp2", 8, 1},
                    TJ2kCase{"Grey16", "pamdepth 65535 grey.pgm > g16.pgm && opj_compress -i g16.pgm -o t.jp2 -n 4", "jp2",
                             16, 1},
                    TJ2kCase{"Grey4", "pamdepth 15 grey.pgm > g4.pgm && opj_compress -i g4.pgm -o t.j2k -n 4", "j2k", 8, 1},
                    TJ2kCase{"Lossy", "opj_compress -i rgb.ppm -o t.jp2 -n 4 -r 20 -I", "jp2", 8, 3},
                    TJ2kCase{"Tiled", "opj_compress -i rgb.ppm -o t.j2k -n 3 -t 16,16 -p RLCP", "j2k", 8, 3}),
    [](const testing::TestParamInfo<TJ2kCase>& i) { return std::string(i.param.Name); });

double Psnr(const TRgbImage& A, const TRgbImage& B) {
  double se = 0;
  for (size_t i = 0; i < A.Rgb.size(); ++i) se += (A.Rgb[i] - B.Rgb[i]) * (A.Rgb[i] - B.Rgb[i]);
  if (se == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 * A.Rgb.size() / se);
}

struct TJ2kWriteCase {
  const char* Name;
  int Format;  // 0 JP2, 1 code stream
  int ColorSpace;
  double Rate;
  bool Alpha;
};

class J2kWrite : public testing::TestWithParam<TJ2kWriteCase> {};

TEST_P(J2kWrite, OpjDecompressAndPillowReadWhatWeWrite) {
  const TJ2kWriteCase& c = GetParam();
  auto pic = MakePicture(33, 21);
  if (c.Alpha)
    for (int32_t y = 0; y < 21; ++y)
      for (int32_t x = 0; x < 33; ++x) pic->SetAlpha(x, y, static_cast<uint8_t>(x * 7));
  TCall call;
  call.Params.BitsPerSample = 8;
  call.Params.J2000ColorSpace = static_cast<uint8_t>(c.ColorSpace);
  call.Params.J2000Rate = c.Rate;
  TScratch dir;
  const std::string name = c.Format == 0 ? "w.jp2" : "w.j2k";
  {
    TFileStream f(dir(name), fmCreate);
    WriteJpeg2000Stream(&f, pic.get(), call.Params, call.Progress, c.Format);
  }
  ASSERT_FALSE(call.Failed());
  TCall back;
  ReadJ2k(back, dir(name));
  ASSERT_FALSE(back.Failed());
  InDir(dir, "opj_decompress -i " + name + " -o o.png >/dev/null 2>&1");
  EXPECT_EQ(MaxDifference(BitmapRgb(back.Bitmap.get()), PillowRgb(dir("o.png"))), 0);
  EXPECT_EQ(MaxDifference(BitmapRgb(back.Bitmap.get()), PillowRgb(dir(name))), 0);
  if (c.Rate >= 1 && c.ColorSpace != 0) {
    EXPECT_EQ(MaxDifference(BitmapRgb(back.Bitmap.get()), BitmapRgb(pic.get())), 0);
  } else if (c.ColorSpace != 0) {
    EXPECT_GT(Psnr(BitmapRgb(back.Bitmap.get()), BitmapRgb(pic.get())), 22.0);
  }
  if (c.Alpha) {
    const std::vector<uint8_t> a = PillowBand(dir("o.png"), "RGBA", "A");
    EXPECT_EQ(a[10], 70);
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, J2kWrite,
                         testing::Values(TJ2kWriteCase{"Jp2Lossless", 0, 1, 1.0, false},
                                         TJ2kWriteCase{"CodeStream", 1, 1, 1.0, false},
                                         TJ2kWriteCase{"Grey", 0, 0, 1.0, false},
                                         TJ2kWriteCase{"Lossy", 0, 1, 0.2, false},
                                         TJ2kWriteCase{"Opacity", 0, 2, 1.0, true}),
                         [](const testing::TestParamInfo<TJ2kWriteCase>& i) { return std::string(i.param.Name); });

TEST(J2kRead, RefusesForeignDataAndSurvivesHostileData) {
  TCall c;
  ReadJpeg2000Stream(MemStream({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}).get(), c.Bitmap.get(), c.Params,
                     c.Progress, false);
  EXPECT_TRUE(c.Failed());
  auto pic = MakePicture(17, 9);
  for (int format : {0, 1}) {
    TCall w;
    TMemoryStream out;
    WriteJpeg2000Stream(&out, pic.get(), w.Params, w.Progress, format);
    ASSERT_FALSE(w.Failed());
    Hammer(StreamBytes(out), [](TStream* s) {
      TCall r;
      ReadJpeg2000Stream(s, r.Bitmap.get(), r.Params, r.Progress, false);
    });
  }
}

}  // namespace
