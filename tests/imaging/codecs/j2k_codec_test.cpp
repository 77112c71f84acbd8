// JPEG 2000 codec: JP2 files and code streams made by OpenJPEG's tools (grey, RGB,
// 16-bit, subsampled) read exactly as opj_decompress reads them; what we write read
// back by opj_decompress and Pillow, lossless exactly and lossy by PSNR; plain pictures
// of every size within the budget from every writer; hostile data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "formats_testutil.h"
#include "vxj2000.h"
#include "vxparallel.h"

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
  int32_t Width = 33, Height = 21;
  const char* Grid = "tw=1, th=1";  // the tiles across and down, as opj_dump tells them
};

class J2kWrite : public testing::TestWithParam<TJ2kWriteCase> {};

TEST_P(J2kWrite, OpjDecompressAndPillowReadWhatWeWrite) {
  const TJ2kWriteCase& c = GetParam();
  auto pic = MakePicture(c.Width, c.Height);
  if (c.Alpha)
    for (int32_t y = 0; y < c.Height; ++y)
      for (int32_t x = 0; x < c.Width; ++x) pic->SetAlpha(x, y, static_cast<uint8_t>(x * 7));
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
  const std::string dump = Shell("opj_dump -i " + dir(name) + " 2>/dev/null");
  EXPECT_NE(dump.find(c.Grid), std::string::npos) << dump;
  if (c.Width > 256) {
    // Tiled files read by ImageMagick as by the others.
    InDir(dir, "convert " + name + " m.png >/dev/null 2>&1");
    EXPECT_EQ(MaxDifference(BitmapRgb(back.Bitmap.get()), PillowRgb(dir("m.png"))), 0);
  }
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
                                         TJ2kWriteCase{"Opacity", 0, 2, 1.0, true},
                                         // Larger than a tile: coded in tiles of 256 x 256,
                                         // the last ones across and down cut short.
                                         TJ2kWriteCase{"Tiled", 1, 1, 1.0, false, 530, 300, "tw=3, th=2"},
                                         TJ2kWriteCase{"TiledLossy", 0, 1, 0.2, false, 530, 300, "tw=3, th=2"},
                                         TJ2kWriteCase{"TiledGrey", 0, 0, 1.0, false, 300, 40, "tw=2, th=1"},
                                         TJ2kWriteCase{"TiledOpacity", 0, 2, 1.0, true, 300, 30, "tw=2, th=1"},
                                         // From sixteen tiles of 512 x 512 on, tiles of 512 x 512.
                                         TJ2kWriteCase{"LargeTiles", 1, 0, 1.0, false, 2100, 2000, "tw=5, th=4"}),
                         [](const testing::TestParamInfo<TJ2kWriteCase>& i) { return std::string(i.param.Name); });

// Pictures with large plain areas code in next to nothing (a white 4000 x 3000 in a
// few hundred bytes): they open whatever their size within the load's budget, written
// by us or by the other encoders, each way: lossless ones exactly, lossy ones as
// opj_decompress decodes them. Plain is white; nearly plain a few shapes and words on
// white; banners are the same on a long thin strip.
struct TPlainCase {
  const char* Name;
  const char* Kind;  // "plain" or "near"
  int32_t Width, Height;
  const char* Writer;  // "ours", "opj" (opj_compress), "opj2" (opj_compress, two tiles: the
                       // first all but the last column), "pil" (Pillow) or "vips"
  const char* Ext;     // "jp2" or "j2k" (libvips writes code streams only)
  bool Lossy;          // 1:50 or thereabouts
};

// The P6 file at Path (as Pillow and opj_decompress write it, the latter with a
// comment line) as RGB.
TRgbImage PpmRgb(const std::string& Path) {
  std::ifstream f(Path, std::ios::binary);
  std::string magic;
  int max = 0;
  TRgbImage img;
  f >> magic >> std::ws;
  while (f.peek() == '#') f.ignore(1 << 16, '\n');
  f >> img.Width >> img.Height >> max;
  f.get();
  EXPECT_TRUE(magic == "P6" && max == 255) << Path;
  img.Rgb.resize(static_cast<size_t>(img.Width) * img.Height * 3);
  f.read(reinterpret_cast<char*>(img.Rgb.data()), static_cast<std::streamsize>(img.Rgb.size()));
  EXPECT_TRUE(f) << Path;
  return img;
}

std::unique_ptr<TVXBitmap> BitmapOf(const TRgbImage& Img) {
  auto b = std::make_unique<TVXBitmap>();
  EXPECT_TRUE(b->Allocate(Img.Width, Img.Height, vx24RGB));
  for (int32_t y = 0; y < Img.Height; ++y) {
    auto* row = reinterpret_cast<TVXRGB*>(b->Scanline(y));
    const uint8_t* src = Img.Rgb.data() + static_cast<size_t>(y) * Img.Width * 3;
    for (int32_t x = 0; x < Img.Width; ++x) row[x] = TVXRGB{src[3 * x + 2], src[3 * x + 1], src[3 * x]};
  }
  return b;
}

// The largest difference of any sample between a 24-bit Bitmap and Img, row by row
// (the pictures here are large); -1 when the sizes or the format differ.
int MaxDifferenceOf(TVXBitmap* Bitmap, const TRgbImage& Img) {
  if (Bitmap->GetPixelFormat() != vx24RGB || Bitmap->GetWidth() != Img.Width || Bitmap->GetHeight() != Img.Height)
    return -1;
  int worst = 0;
  for (int32_t y = 0; y < Img.Height; ++y) {
    const auto* row = reinterpret_cast<const TVXRGB*>(Bitmap->Scanline(y));
    const uint8_t* src = Img.Rgb.data() + static_cast<size_t>(y) * Img.Width * 3;
    for (int32_t x = 0; x < Img.Width; ++x)
      worst = std::max({worst, std::abs(row[x].r - src[3 * x]), std::abs(row[x].g - src[3 * x + 1]),
                        std::abs(row[x].b - src[3 * x + 2])});
  }
  return worst;
}

class J2kPlain : public testing::TestWithParam<TPlainCase> {};

TEST_P(J2kPlain, OpensAsWrittenWhateverItsSizeWithinTheBudget) {
  const TPlainCase& c = GetParam();
  TScratch dir;
  Python(
      "import sys\nfrom PIL import Image, ImageDraw\n"
      "kind, w, h, out = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]\n"
      "im = Image.new('RGB', (w, h), 'white')\n"
      "if kind == 'near':\n"
      "    d = ImageDraw.Draw(im)\n"
      "    d.rectangle([w // 5, h // 4, w // 5 + w // 9, h // 4 + h // 7], fill=(200, 30, 40))\n"
      "    d.ellipse([w // 2, h // 3, w // 2 + h // 5, h // 3 + h // 5], outline=(20, 40, 180), width=3)\n"
      "    for i in range(2):\n"
      "        d.text((w // 10, h // 2 + 14 * i), 'Tarnwick plain picture %d x %d' % (w, h), fill='black')\n"
      "im.save(out)\n",
      {c.Kind, std::to_string(c.Width), std::to_string(c.Height), dir("s.ppm")});
  const TRgbImage source = PpmRgb(dir("s.ppm"));
  ASSERT_EQ(source.Width, c.Width);
  const std::string name = std::string("t.") + c.Ext, writer = c.Writer;
  if (writer == "ours") {
    auto pic = BitmapOf(source);
    TCall w;
    w.Params.J2000ColorSpace = 1;
    w.Params.J2000Rate = c.Lossy ? 0.02 : 1.0;
    TFileStream f(dir(name), fmCreate);
    WriteJpeg2000Stream(&f, pic.get(), w.Params, w.Progress, std::string(c.Ext) == "jp2" ? 0 : 1);
    ASSERT_FALSE(w.Failed());
  } else if (writer == "opj" || writer == "opj2") {
    const std::string tiles = writer == "opj2" ? " -t " + std::to_string(c.Width - 1) + "," + std::to_string(c.Height) : "";
    InDir(dir, "opj_compress -i s.ppm -o " + name + tiles + (c.Lossy ? " -r 50 -I" : "") + " >/dev/null 2>&1");
  } else if (writer == "pil") {
    Python(
        "import sys\nfrom PIL import Image\nlossy = sys.argv[3] == '1'\n"
        "Image.open(sys.argv[1]).save(sys.argv[2], irreversible=lossy, quality_mode='rates',\n"
        "                             quality_layers=[50] if lossy else None)\n",
        {dir("s.ppm"), dir(name), c.Lossy ? "1" : "0"});
  } else {
    InDir(dir, "vips copy s.ppm '" + name + (c.Lossy ? "[Q=30,subsample-mode=off]" : "[lossless]") + "' >/dev/null 2>&1");
  }
  const std::vector<uint8_t> file = FileBytes(dir(name));
  ASSERT_FALSE(file.empty()) << c.Writer << " wrote nothing";
  // The coding asked for is the one the file has: the 9-7 wavelet (qmfbid=0) lossy,
  // the 5-3 one lossless.
  const std::string dump = Shell("opj_dump -i " + dir(name) + " 2>/dev/null");
  EXPECT_NE(dump.find(c.Lossy ? "qmfbid=0" : "qmfbid=1"), std::string::npos) << dump;
  if (writer == "opj2") {
    ASSERT_NE(dump.find("tdx=" + std::to_string(c.Width - 1) + ","), std::string::npos) << dump;
  }
  TCall back;
  ReadJ2k(back, dir(name));
  ASSERT_FALSE(back.Failed()) << file.size() << " bytes";
  TRgbImage want = source;
  if (c.Lossy) {
    InDir(dir, "opj_decompress -i " + name + " -o o.ppm >/dev/null 2>&1");
    want = PpmRgb(dir("o.ppm"));
    ASSERT_EQ(want.Width, c.Width);
  }
  EXPECT_EQ(MaxDifferenceOf(back.Bitmap.get(), want), 0);
}

// Every writer with each file form and each coding; the largest pictures, whose
// every step takes seconds under the sanitizers, in fewer rows: 8000 x 6000 by our
// writer alone (opj_compress takes a quarter of a minute over it).
INSTANTIATE_TEST_SUITE_P(
    Files, J2kPlain,
    testing::Values(TPlainCase{"OursWhiteJp2", "plain", 2000, 2000, "ours", "jp2", false},
                    TPlainCase{"OursWhiteCodeStream", "plain", 2000, 2000, "ours", "j2k", false},
                    TPlainCase{"OursWhiteLossy", "plain", 2000, 2000, "ours", "jp2", true},
                    TPlainCase{"OursNearlyPlain", "near", 3000, 2000, "ours", "j2k", false},
                    TPlainCase{"OursNearlyPlainLossy", "near", 3000, 2000, "ours", "j2k", true},
                    TPlainCase{"OursWhite6000", "plain", 6000, 4000, "ours", "jp2", false},
                    TPlainCase{"OursBanner", "near", 8000, 300, "ours", "jp2", false},
                    TPlainCase{"OursNearlyPlain8000", "near", 8000, 6000, "ours", "jp2", false},
                    TPlainCase{"OpjWhite", "plain", 4000, 3000, "opj", "jp2", false},
                    TPlainCase{"OpjWhiteLossy", "plain", 4000, 3000, "opj", "j2k", true},
                    TPlainCase{"OpjNearlyPlain", "near", 3000, 2000, "opj", "j2k", false},
                    TPlainCase{"OpjNearlyPlainLossy", "near", 3000, 2000, "opj", "jp2", true},
                    TPlainCase{"OpjBannerLossy", "near", 8000, 300, "opj", "j2k", true},
                    TPlainCase{"OpjWhite6000", "plain", 6000, 4000, "opj", "j2k", false},
                    // A tile whose planes, twice over (the tile's and the window's), do
                    // not fit beside the picture within the budget: decoded in strips.
                    TPlainCase{"OpjTileTooLargeForTheBudget", "near", 6500, 6500, "opj2", "j2k", false},
                    TPlainCase{"PillowWhite", "plain", 4000, 3000, "pil", "j2k", false},
                    TPlainCase{"PillowWhiteLossy", "plain", 4000, 3000, "pil", "jp2", true},
                    TPlainCase{"PillowNearlyPlain", "near", 3000, 2000, "pil", "jp2", false},
                    TPlainCase{"PillowNearlyPlainLossy", "near", 3000, 2000, "pil", "j2k", true},
                    TPlainCase{"PillowBanner", "plain", 300, 8000, "pil", "jp2", false},
                    TPlainCase{"VipsWhite", "plain", 4000, 3000, "vips", "j2k", false},
                    TPlainCase{"VipsWhiteLossy", "plain", 4000, 3000, "vips", "j2k", true},
                    TPlainCase{"VipsNearlyPlain", "near", 3000, 2000, "vips", "j2k", false},
                    TPlainCase{"VipsNearlyPlainLossy", "near", 4000, 3000, "vips", "j2k", true}),
    [](const testing::TestParamInfo<TPlainCase>& i) { return std::string(i.param.Name); });

// JP2 files opj_compress cannot make on its own: sYCC planes (the encoder marks
// three raw components without a colour transform as sYCC), full and sub-sampled;
// a palette box over 8-bit indexes; CMYK; code streams with many
// components or tiles, written marker by marker with empty packets; high-throughput
// code streams made from an ordinary one.
const char* const kMakeColourFixtures = R"PY(
import sys, struct, subprocess, numpy as np
d = sys.argv[1]
def run(*a): subprocess.run(a, cwd=d, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
def box(t, b): return struct.pack('>I', 8 + len(b)) + t + b
def jp2(w, h, nc, colr, cs, extra=b''):
    hdr = box(b'ihdr', struct.pack('>IIHBBBB', h, w, nc, 7, 7, 0, 0)) + box(b'colr', colr) + extra
    return box(b'jP  ', b'\r\n\x87\n') + box(b'ftyp', b'jp2 \0\0\0\0jp2 ') + box(b'jp2h', hdr) + box(b'jp2c', cs)
def enum(cs): return struct.pack('>BBBI', 1, 0, 0, cs)
def empty(path, comps, w, h, tw, th, present=None):
    b = b'\xff\x4f' + struct.pack('>HHHIIIIIIIIH', 0xFF51, 38 + 3 * comps, 0, w, h, 0, 0, tw, th, 0, 0, comps)
    b += bytes([7, 1, 1]) * comps + struct.pack('>HHBBHBBBBBB', 0xFF52, 12, 0, 0, 1, 0, 0, 4, 4, 0, 1)
    b += struct.pack('>HHBB', 0xFF5C, 4, 0x40, 0x40)
    parts = [struct.pack('>HHHIBB', 0xFF90, 10, t, 14 + comps, 0, 1) + b'\xff\x93' + bytes(comps)
             for t in range((-(-w // tw)) * (-(-h // th)))][:present]
    open(d + '/' + path, 'wb').write(b + b''.join(parts) + b'\xff\xd9')
w, h = 37, 29
y, x = np.mgrid[0:h, 0:w]
Y = ((x * 7 + y * 3) % 256).astype(np.uint8)
for name, sx, sy in (('444', 1, 1), ('422', 2, 1), ('420', 2, 2)):
    cy, cx = np.mgrid[0:-(-h // sy), 0:-(-w // sx)]
    cb = ((cx * 13 + cy * 5 + 60) % 256).astype(np.uint8)
    cr = ((cy * 17 + cx * 3 + 40) % 256).astype(np.uint8)
    open(d + '/y.raw', 'wb').write(Y.tobytes() + cb.tobytes() + cr.tobytes())
    run('opj_compress', '-i', 'y.raw', '-o', 'ycc%s.jp2' % name, '-F',
        '%d,%d,3,8,u@1x1:%dx%d:%dx%d' % (w, h, sx, sy, sx, sy), '-mct', '0', '-n', '3')
open(d + '/i.raw', 'wb').write(((x * 3 + y * 5) % 100).astype(np.uint8).tobytes())
run('opj_compress', '-i', 'i.raw', '-o', 'i.j2k', '-F', '%d,%d,1,8,u' % (w, h), '-n', '3')
pal = struct.pack('>HB', 100, 3) + bytes([7, 7, 7]) + b''.join(
    bytes([(i * 37) % 256, (i * 91) % 256, 255 - i * 2]) for i in range(100))
cmap = b''.join(struct.pack('>HBB', 0, 1, k) for k in range(3))
open(d + '/palette.jp2', 'wb').write(
    jp2(w, h, 3, enum(16), open(d + '/i.j2k', 'rb').read(), box(b'pclr', pal) + box(b'cmap', cmap)))
k4 = np.stack([(x * k * 11 + y * 5) % 256 for k in range(1, 5)]).astype(np.uint8)
open(d + '/k.raw', 'wb').write(k4.tobytes())
run('opj_compress', '-i', 'k.raw', '-o', 'k.j2k', '-F', '%d,%d,4,8,u' % (w, h), '-n', '3', '-mct', '0')
open(d + '/cmyk.jp2', 'wb').write(jp2(w, h, 4, enum(12), open(d + '/k.j2k', 'rb').read()))
six = np.stack([(x * (k + 3) + y * (11 - k)) % 256 for k in range(6)]).astype(np.uint8)
open(d + '/six.raw', 'wb').write(six.tobytes())
run('opj_compress', '-i', 'six.raw', '-o', 'six.j2k', '-F', '%d,%d,6,8,u' % (w, h), '-n', '3', '-mct', '0')
open(d + '/six.ppm', 'wb').write(b'P6 %d %d 255\n' % (w, h) + np.ascontiguousarray(six[:3].transpose(1, 2, 0)).tobytes())
empty('components.j2k', 16384, 64, 64, 64, 64)
empty('tiles.j2k', 3, 300, 300, 2, 2)
empty('absent.j2k', 1, 200, 200, 1, 1, 1)
empty('vast.j2k', 3, 16384, 16384, 16384, 16384)
# High-throughput (HTJ2K) code streams: an 8x8 one-bit picture whose single code
# block is marked as HT-coded in one place or another; its data ends with a MEL
# segment that begins FF 90, on which OpenJPEG 2.5.0 asserts.
open(d + '/b.raw', 'wb').write(bytes((x * 3 + y) % 2 for y in range(8) for x in range(8)))
subprocess.run(['opj_compress', '-i', 'b.raw', '-o', 'b.j2k', '-n', '1', '-F', '8,8,1,1,u'], cwd=d, check=True,
               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
base = open(d + '/b.j2k', 'rb').read()
def segments(b):
    at, out = 2, []
    while True:
        m, n = struct.unpack('>HH', b[at:at + 4])
        out.append((m, at, n))
        if m == 0xFF90: return out
        at += 2 + n
segs = segments(base)
cod = next(a for m, a, n in segs if m == 0xFF52)
sot = next(a for m, a, n in segs if m == 0xFF90)
assert base[-2:] == b'\xff\xd9' and base[cod + 12] & 0x40 == 0
# The block's last four bytes: a MEL segment of 4 bytes (Scup in the last two).
body = base[:-6] + bytes([0xFF, 0x90, 0x04, 0x00]) + base[-2:]
def ht(b, at): return b[:at] + bytes([b[at] | 0x40]) + b[at + 1:]
spcod = base[cod + 9:cod + 14]   # levels, block width, height, style, transform
coc = struct.pack('>HHBB', 0xFF53, 9, 0, 0) + spcod[:3] + bytes([spcod[3] | 0x40]) + spcod[4:]
tilecod = base[cod:cod + 12] + bytes([base[cod + 12] | 0x40]) + base[cod + 13:cod + 2 + struct.unpack('>H', base[cod + 2:cod + 4])[0]]
psot = struct.unpack('>I', body[sot + 6:sot + 10])[0]
streams = {
    'ht_cod.j2k': ht(body, cod + 12),
    # an unknown marker before the COD: OpenJPEG looks for the next marker it knows
    'ht_unknown.j2k': ht(body[:cod] + b'\xff\x4e\x12\x34' + body[cod:], cod + 4 + 12),
    'ht_coc.j2k': body[:sot] + coc + body[sot:],
    'ht_tile.j2k': body[:sot + 6] + struct.pack('>I', psot + len(tilecod)) + body[sot + 10:sot + 12] + tilecod + body[sot + 12:],
    'ht_rsiz.j2k': body[:6] + b'\x40\x00' + body[8:],
    'ht_cap.j2k': body[:sot] + struct.pack('>HHIH', 0xFF50, 8, 0x00020000, 0) + body[sot:],
    # Part-2 extensions named in the profile and the CAP marker, no HT coding
    'cap_part2.j2k': body[:6] + b'\x80\x00' + body[8:sot] + struct.pack('>HHIH', 0xFF50, 8, 0x40000000, 0) + body[sot:],
}
streams['ht_none.j2k'] = body  # the same data unmarked: an ordinary picture
for name, b in streams.items(): open(d + '/' + name, 'wb').write(b)
open(d + '/ht.jp2', 'wb').write(jp2(8, 8, 1, enum(17), streams['ht_cod.j2k']))
)PY";

// The fixtures above, made once for every test that reads them.
const TScratch& ColourFixtures() {
  static const TScratch dir;
  static const bool made = (Python(kMakeColourFixtures, {dir.Dir()}), true);
  (void)made;
  return dir;
}

struct TColourCase {
  const char* Name;
  const char* File;
  int Tolerance;  // OpenJPEG's tool truncates where the YCbCr tables round
  const char* Reference = nullptr;  // the expected picture; else opj_decompress's
};

class J2kColour : public testing::TestWithParam<TColourCase> {};

TEST_P(J2kColour, ConvertsToRgbAsOpjDecompressDoes) {
  const TColourCase& c = GetParam();
  const TScratch& dir = ColourFixtures();
  TCall call;
  ReadJ2k(call, dir(c.File));
  ASSERT_FALSE(call.Failed());
  EXPECT_EQ(call.Params.SamplesPerPixel, 3);
  EXPECT_EQ(call.Params.BitsPerSample, 8);
  const std::string reference = c.Reference ? c.Reference : std::string(c.File) + ".ppm";
  if (!c.Reference) InDir(dir, "opj_decompress -i " + std::string(c.File) + " -o " + reference + " >/dev/null 2>&1");
  EXPECT_LE(MaxDifference(BitmapRgb(call.Bitmap.get()), MagickRgb(dir(reference))), c.Tolerance);
  // A parameter-only read tells the same before anything is decoded.
  TCall preview;
  TFileStream f(dir(c.File), fmOpenRead);
  ReadJpeg2000Stream(&f, preview.Bitmap.get(), preview.Params, preview.Progress, true);
  EXPECT_FALSE(preview.Failed());
  EXPECT_EQ(preview.Params.SamplesPerPixel, 3);
  EXPECT_EQ(preview.Params.BitsPerSample, 8);
}

INSTANTIATE_TEST_SUITE_P(Spaces, J2kColour,
                         testing::Values(TColourCase{"YCbCr444", "ycc444.jp2", 2},
                                         TColourCase{"YCbCr422", "ycc422.jp2", 2},
                                         TColourCase{"YCbCr420", "ycc420.jp2", 2},
                                         TColourCase{"Palette", "palette.jp2", 0},
                                         TColourCase{"SixComponentsShowTheFirstThree", "six.j2k", 0, "six.ppm"}),
                         [](const testing::TestParamInfo<TColourCase>& i) { return std::string(i.param.Name); });

// A picture large enough for its code blocks to be coded on several threads is
// written byte for byte as on one thread, lossless and lossy.
TEST(J2kWrite, CodedOnManyThreadsAsOnOne) {
  auto pic = MakePicture(300, 200);
  for (double rate : {1.0, 0.2}) {
    std::string streams[2];
    for (int parallel = 0; parallel < 2; ++parallel) {
      TVXParallelModeScope mode(parallel ? vxpmParallel : vxpmSerial);
      TCall call;
      call.Params.BitsPerSample = 8;
      call.Params.J2000ColorSpace = 1;
      call.Params.J2000Rate = rate;
      TMemoryStream out;
      WriteJpeg2000Stream(&out, pic.get(), call.Params, call.Progress, 0);
      ASSERT_FALSE(call.Failed()) << rate;
      streams[parallel].assign(reinterpret_cast<const char*>(out.Memory()), static_cast<size_t>(out.GetSize()));
    }
    EXPECT_FALSE(streams[0].empty());
    EXPECT_TRUE(streams[0] == streams[1]) << rate;
  }
}

// The options text of a save, and the progression order it gives the code stream
// as opj_dump reads it (0 is LRCP, 0x1 RLCP).
TEST(J2kWrite, OptionsTextAndTheProgressionItGives) {
  struct TCase {
    double Rate;
    int32_t Progression;
    const char* Text;
    const char* Dumped;
  };
  const TCase cases[] = {
      {1.0, 0, "rate=1 prg=lrcp", "prg=0\n"},
      {1.0, 1, "rate=1 prg=rlcp", "prg=0x1"},
      {0.25, 0, "rate=0.25 prg=lrcp", "prg=0\n"},
      {1.0, 2, "rate=1", "prg=0\n"},
  };
  auto pic = MakePicture(40, 24);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TCall call;
    call.Params.J2000ColorSpace = 1;
    call.Params.J2000Rate = c.Rate;
    call.Params.J2000Progression = c.Progression;
    EXPECT_EQ(VXJ2000OptionsText(call.Params), c.Text);
    TScratch dir;
    {
      TFileStream f(dir("w.j2k"), fmCreate);
      WriteJpeg2000Stream(&f, pic.get(), call.Params, call.Progress, 1);
    }
    ASSERT_FALSE(call.Failed());
    const std::string dump = Shell("opj_dump -i " + dir("w.j2k") + " 2>/dev/null");
    EXPECT_NE(dump.find(c.Dumped), std::string::npos) << dump;
  }
}

// Signed and unsigned samples at every depth, grey and colour: OpenJPEG's conformance
// files and code streams opj_compress makes from raw samples, each read as
// opj_decompress reads it (a signed sample shifted by half its range) taken to 8
// bits, its top eight bits (or its bits shifted up).
struct TDepthCase {
  const char* Name;
  const char* File;  // in tests/data/j2k, or "" to make one from raw samples
  int Components, Bits;
  bool Signed;
  int Tolerance = 0;  // OpenJPEG's tool truncates where the YCbCr tables round
};

class J2kDepths : public testing::TestWithParam<TDepthCase> {};

TEST_P(J2kDepths, ReadAsOpjDecompressDoesTakenToEightBits) {
  const TDepthCase& c = GetParam();
  TScratch dir;
  std::string file = Fixture(std::string("j2k/") + c.File);
  if (!*c.File) {
    // Steps, ramps and both ends of the range, the zero of a signed sample among them.
    Python(
        "import sys, numpy as np\nd, n, b, s = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4] == '1'\n"
        "y, x = np.mgrid[0:23, 0:41]\nlo, hi = (-(1 << (b - 1)), (1 << (b - 1)) - 1) if s else (0, (1 << b) - 1)\n"
        "planes = [lo + (x * (k + 3) * 977 + y * 4099 * (k + 1)) % (hi - lo + 1) for k in range(n)]\n"
        "for p in planes: p[0, :4] = [lo, hi, 0, 1]\n"
        "np.stack(planes).astype(('>i' if s else '>u') + ('1' if b <= 8 else '2')).tofile(d + '/s.raw')\n",
        {dir.Dir(), std::to_string(c.Components), std::to_string(c.Bits), c.Signed ? "1" : "0"});
    InDir(dir, "opj_compress -i s.raw -o s.j2k -n 3 -F 41,23," + std::to_string(c.Components) + "," +
                   std::to_string(c.Bits) + (c.Signed ? ",s" : ",u") + " >/dev/null 2>&1");
    file = dir("s.j2k");
  }
  // The code stream says what the case is.
  const std::string dump = Shell("opj_dump -i " + file + " 2>/dev/null");
  ASSERT_NE(dump.find("numcomps=" + std::to_string(c.Components)), std::string::npos) << dump;
  ASSERT_NE(dump.find("prec=" + std::to_string(c.Bits)), std::string::npos) << dump;
  ASSERT_NE(dump.find(c.Signed ? "sgnd=1" : "sgnd=0"), std::string::npos) << dump;
  // Its raw samples, not its PNM: opj_decompress writes signed 8-bit colour samples
  // into a PPM as they stand (0 for -128), signed grey ones and wider ones shifted.
  // A raw signed sample narrower than its bytes may come masked to its precision or
  // sign-extended: shifted by half the range within the precision, both are the same.
  InDir(dir, "opj_decompress -i " + file + " -o o.rawl >/dev/null 2>&1");
  Python(
      "import sys, re, numpy as np\nd, dump = sys.argv[1], sys.argv[2]\n"
      "w, h = (int(re.search(k + r'=(\\d+)', dump).group(1)) for k in ('x1', 'y1'))\n"
      "prec = [int(p) for p in re.findall(r'prec=(\\d+)', dump)]\n"
      "sgnd = [s == '1' for s in re.findall(r'sgnd=(\\d+)', dump)]\n"
      "raw, at, planes = open(d + '/o.rawl', 'rb').read(), 0, []\n"
      "for b, s in zip(prec, sgnd):\n"
      "    t = ('<i' if s else '<u') + ('1' if b <= 8 else '2')\n"
      "    v = np.frombuffer(raw, dtype=t, count=w * h, offset=at).astype(np.int64)\n"
      "    at += w * h * np.dtype(t).itemsize\n"
      "    v = (v + (1 << (b - 1))) & ((1 << b) - 1) if s else v\n"
      "    planes.append(v >> (b - 8) if b >= 8 else v << (8 - b))\n"
      "assert at == len(raw), (at, len(raw))\n"
      "v = np.stack(planes[:3] if len(planes) >= 3 else planes[:1] * 3, -1).reshape(h, w, 3)\n"
      "open(d + '/want.ppm', 'wb').write(b'P6\\n%d %d\\n255\\n' % (w, h) + v.astype(np.uint8).tobytes())\n",
      {dir.Dir(), dump});
  TCall call;
  ReadJ2k(call, file);
  ASSERT_FALSE(call.Failed());
  EXPECT_EQ(call.Params.BitsPerSample, c.Bits);
  EXPECT_EQ(call.Params.SamplesPerPixel, c.Components == 1 ? 1 : 3);
  const int difference = MaxDifferenceOf(call.Bitmap.get(), PpmRgb(dir("want.ppm")));
  EXPECT_GE(difference, 0) << "not a 24-bit picture of the size";
  EXPECT_LE(difference, c.Tolerance);
}

INSTANTIATE_TEST_SUITE_P(
    Samples, J2kDepths,
    testing::Values(TDepthCase{"Conformance4BitSignedGrey", "p0_03.j2k", 1, 4, true},
                    TDepthCase{"Conformance12BitSignedRgb", "p0_08.j2k", 3, 12, true},
                    // Three components, chroma sampled 2 x 1, no colour information: YCbCr.
                    TDepthCase{"SubsampledChromaIsYCbCr", "issue142.j2k", 3, 10, false, 2},
                    TDepthCase{"Signed2BitGrey", "", 1, 2, true}, TDepthCase{"Signed4BitGrey", "", 1, 4, true},
                    TDepthCase{"Signed8BitGrey", "", 1, 8, true}, TDepthCase{"Signed12BitGrey", "", 1, 12, true},
                    TDepthCase{"Signed16BitGrey", "", 1, 16, true}, TDepthCase{"Signed8BitRgb", "", 3, 8, true},
                    TDepthCase{"Signed16BitRgb", "", 3, 16, true}, TDepthCase{"Unsigned2BitGrey", "", 1, 2, false},
                    TDepthCase{"Unsigned12BitGrey", "", 1, 12, false}, TDepthCase{"Unsigned6BitRgb", "", 3, 6, false},
                    TDepthCase{"Unsigned16BitRgb", "", 3, 16, false}),
    [](const testing::TestParamInfo<TDepthCase>& i) { return std::string(i.param.Name); });

TEST(J2kRead, RefusesCmykHighThroughputAndHeadersThatClaimTooMuch) {
  const TScratch& dir = ColourFixtures();
  // CMYK is no colour space the reader shows; thousands of components, tens of
  // thousands of tiles, or a quarter gigapixel of RGB (planes beyond the load's
  // memory budget) in a few bytes of header are refused before OpenJPEG builds its
  // tables. Code streams whose HT code-blocks
  // (by a code-block style in the main header, COD or COC, also after an unknown
  // marker, or in a tile-part header) hold data on which OpenJPEG 2.5.0 aborts the
  // process are refused before it decodes them.
  // Found by fuzzing, kept in the fuzz corpus: an HT code stream in a JP2 whose code
  // stream box says it is empty; a 112-byte code stream of 143 x 589,959 pixels
  // from one component sampled 151 x 40 (14,749 samples).
  std::vector<std::string> files;
  for (const char* file : {"cmyk.jp2", "components.j2k", "tiles.j2k", "absent.j2k", "vast.j2k", "ht_cod.j2k",
                           "ht_unknown.j2k", "ht_coc.j2k", "ht_tile.j2k", "ht.jp2"})
    files.push_back(dir(file));
  for (const char* file : {"jp2-empty-box-ht-abort.jp2", "j2k-tiny-asks-84mp.j2k"})
    files.push_back(std::string(TARNWICK_SOURCE_DIR "/fuzz/corpus/j2k/") + file);
  for (const std::string& file : files) {
    for (bool preview : {false, true}) {
      TCall call;
      TFileStream f(file, fmOpenRead);
      ReadJpeg2000Stream(&f, call.Bitmap.get(), call.Params, call.Progress, preview);
      EXPECT_TRUE(call.Failed()) << file << " " << preview;
      EXPECT_TRUE(call.Bitmap->IsEmpty()) << file;
    }
  }
  // Their data unmarked is an ordinary picture, and so it is with HT named only by
  // the profile's capability bit or a CAP marker, or with a CAP marker of Part-2
  // capabilities: no code-block is HT-coded, and OpenJPEG decodes them.
  TCall plain;
  ReadJ2k(plain, dir("ht_none.j2k"));
  ASSERT_FALSE(plain.Failed());
  EXPECT_EQ(plain.Bitmap->GetWidth(), 8);
  for (const char* file : {"ht_rsiz.j2k", "ht_cap.j2k", "cap_part2.j2k"}) {
    TCall named;
    ReadJ2k(named, dir(file));
    ASSERT_FALSE(named.Failed()) << file;
    EXPECT_EQ(MaxDifference(BitmapRgb(named.Bitmap.get()), BitmapRgb(plain.Bitmap.get())), 0) << file;
  }
}

// A picture whose one component is sampled far more coarsely than the picture (a
// few hundred bytes asking for 84 megapixels) is refused before anything the size of
// the picture is allocated.
TEST(J2kRead, RefusesPicturesFarLargerThanTheirSamples) {
  const std::vector<uint8_t> tiny = FileBytes(TARNWICK_SOURCE_DIR "/fuzz/corpus/j2k/j2k-tiny-asks-84mp.j2k");
  ASSERT_EQ(tiny.size(), 112u);
  bool refused = false;
  const int64_t grew = PeakMemoryGrowthOf(
      [&] {
        TCall call;
        ReadJpeg2000Stream(MemStream(tiny).get(), call.Bitmap.get(), call.Params, call.Progress, false);
        return call.Failed() && call.Bitmap->IsEmpty();
      },
      refused);
  EXPECT_TRUE(refused);
  ASSERT_GE(grew, 0);
  EXPECT_LT(grew, int64_t{8} << 20);
}

// OpenJPEG takes no notice of the length the code stream box states: it reads the
// code stream from the end of the box's header to the end of the data. So does the
// reader: a plain picture behind such a box decodes as opj_decompress decodes it,
// and an HT stream whose data would stop OpenJPEG is refused, whatever the box says.
struct TCodeStreamBoxCase {
  const char* Name;
  uint64_t Stated;  // ~0: past the end of the data by 100 bytes
  bool Xl;          // the length in the extended field
};

// Jp2 with its code stream box's header stating Stated (in 4 or, Xl, 12 bytes).
std::vector<uint8_t> WithCodeStreamBox(const std::vector<uint8_t>& Jp2, uint64_t Stated, bool Xl) {
  size_t at = 0;
  while (at + 8 <= Jp2.size() && !(Jp2[at + 4] == 'j' && Jp2[at + 5] == 'p' && Jp2[at + 6] == '2' && Jp2[at + 7] == 'c'))
    at += (size_t{Jp2[at]} << 24) | (size_t{Jp2[at + 1]} << 16) | (size_t{Jp2[at + 2]} << 8) | Jp2[at + 3];
  EXPECT_LT(at + 8, Jp2.size());
  const std::vector<uint8_t> stream(Jp2.begin() + static_cast<std::ptrdiff_t>(at + 8), Jp2.end());
  if (Stated == ~uint64_t{0}) Stated = (Xl ? 16 : 8) + stream.size() + 100;
  std::vector<uint8_t> out(Jp2.begin(), Jp2.begin() + static_cast<std::ptrdiff_t>(at));
  auto be = [&](uint64_t V, int Bytes) {
    for (int i = Bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(V >> (8 * i)));
  };
  be(Xl ? 1 : Stated, 4);
  for (char c : {'j', 'p', '2', 'c'}) out.push_back(static_cast<uint8_t>(c));
  if (Xl) be(Stated, 8);
  out.insert(out.end(), stream.begin(), stream.end());
  return out;
}

class J2kCodeStreamBox : public testing::TestWithParam<TCodeStreamBoxCase> {};

TEST_P(J2kCodeStreamBox, RunsToTheEndOfTheDataAsOpenJpegReadsIt) {
  const TCodeStreamBoxCase& c = GetParam();
  TScratch dir;
  MakeSources(dir);
  InDir(dir, "opj_compress -i rgb.ppm -o plain.jp2 -n 3 >/dev/null 2>&1");
  WriteBytes(dir("t.jp2"), WithCodeStreamBox(FileBytes(dir("plain.jp2")), c.Stated, c.Xl));
  InDir(dir, "opj_decompress -i t.jp2 -o o.ppm >/dev/null 2>&1");
  TCall call;
  ReadJ2k(call, dir("t.jp2"));
  ASSERT_FALSE(call.Failed());
  EXPECT_EQ(MaxDifference(BitmapRgb(call.Bitmap.get()), MagickRgb(dir("o.ppm"))), 0);
  const std::vector<uint8_t> ht = WithCodeStreamBox(FileBytes(ColourFixtures()("ht.jp2")), c.Stated, c.Xl);
  for (bool preview : {false, true}) {
    TCall refused;
    ReadJpeg2000Stream(MemStream(ht).get(), refused.Bitmap.get(), refused.Params, refused.Progress, preview);
    EXPECT_TRUE(refused.Failed()) << preview;
    EXPECT_TRUE(refused.Bitmap->IsEmpty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, J2kCodeStreamBox,
    testing::Values(TCodeStreamBoxCase{"Empty", 8, false}, TCodeStreamBoxCase{"ToTheEnd", 0, false},
                    TCodeStreamBoxCase{"ShorterThanItsHeader", 4, false},
                    TCodeStreamBoxCase{"EndingInTheMainHeader", 8 + 20, false},
                    TCodeStreamBoxCase{"PastTheEnd", ~uint64_t{0}, false},
                    TCodeStreamBoxCase{"ExtendedEmpty", 16, true},
                    TCodeStreamBoxCase{"ExtendedPastTheEnd", ~uint64_t{0}, true},
                    TCodeStreamBoxCase{"ExtendedBeyond4GB", uint64_t{1} << 40, true}),
    [](const testing::TestParamInfo<TCodeStreamBoxCase>& i) { return std::string(i.param.Name); });

// Real high-throughput code streams (made by OpenJPH: reversible and lossy RGB, grey,
// grey in tiles of code-blocks of 16 x 16) decode as opj_decompress decodes them.
TEST(J2kRead, HighThroughputStreamsDecodeAsOpjDecompressDoes) {
  TScratch dir;
  for (const char* name : {"rgb_ht", "rgb_ht_lossy", "grey_ht", "grey_tiles_ht"}) {
    SCOPED_TRACE(name);
    const std::string file = Fixture(std::string("j2k/") + name + ".j2c");
    TCall call;
    ReadJ2k(call, file);
    ASSERT_FALSE(call.Failed());
    const std::string out = dir(std::string(name) + (std::string(name).starts_with("grey") ? ".pgm" : ".ppm"));
    Shell("opj_decompress -i " + file + " -o " + out + " >/dev/null 2>&1");
    EXPECT_EQ(MaxDifference(BitmapRgb(call.Bitmap.get()), MagickRgb(out)), 0);
  }
}

// A code stream of a Side x Side picture of Components 8-bit components, five
// wavelet levels and one layer, in one tile whose packets are all empty (it decodes
// to mid-grey), padded with comment segments to Size bytes, in the tile-part's
// header or in the main header.
std::vector<uint8_t> EmptyPacketsPadded(uint32_t Side, uint32_t Components, size_t Size, bool InMainHeader) {
  std::vector<uint8_t> b;
  auto u8 = [&](uint32_t v) { b.push_back(static_cast<uint8_t>(v)); };
  auto u16 = [&](uint32_t v) { u8(v >> 8); u8(v); };
  auto u32 = [&](uint32_t v) { u16(v >> 16); u16(v); };
  constexpr uint32_t kLevels = 5;
  const size_t packets = Components * (kLevels + 1);
  const size_t fixed = 2 + (2 + 38 + 3 * Components) + (2 + 12) + (2 + 3 + 3 * kLevels + 1) + 12 + 2 + packets + 2;
  auto pad = [&](size_t Bytes) {
    while (Bytes >= 6) {
      // No piece of fewer than 6 bytes (a segment's least) is left over.
      const size_t n = Bytes <= 60000 ? Bytes : Bytes - 60000 < 6 ? 30000 : 60000;
      u16(0xFF64);
      u16(static_cast<uint32_t>(n - 2));
      u16(1);  // Latin text
      b.insert(b.end(), n - 6, 'x');
      Bytes -= n;
    }
  };
  u16(0xFF4F);
  u16(0xFF51);
  u16(38 + 3 * Components);
  u16(0);
  for (uint32_t v : {Side, Side, 0u, 0u, Side, Side, 0u, 0u}) u32(v);
  u16(Components);
  for (uint32_t c = 0; c < Components; ++c) u8(7), u8(1), u8(1);
  u16(0xFF52);
  u16(12);
  for (uint32_t v : {0u, 0u, 0u, 1u, Components >= 3 ? 1u : 0u, kLevels, 4u, 4u, 0u, 1u}) u8(v);
  u16(0xFF5C);
  u16(3 + 3 * kLevels + 1);
  u8(0x40);
  for (uint32_t i = 0; i < 1 + 3 * kLevels; ++i) u8(9 << 3);
  if (InMainHeader) pad(Size - fixed);
  const size_t tilePart = b.size();
  u16(0xFF90);
  u16(10);
  u16(0);
  u32(0);  // the tile-part's length, below
  u8(0);
  u8(1);
  if (!InMainHeader) pad(Size - fixed);
  u16(0xFF93);
  b.insert(b.end(), packets, 0);
  const size_t length = b.size() - tilePart;
  for (int i = 0; i < 4; ++i) b[tilePart + 6 + static_cast<size_t>(i)] = static_cast<uint8_t>(length >> (24 - 8 * i));
  u16(0xFFD9);
  return b;
}

// A quarter gigapixel of RGB in one tile whose packets are all empty, padded with
// comments to 300 KB, is refused before OpenJPEG allocates anything of its size (it
// once took 4 GB): a tile that large is decoded in strips, and what OpenJPEG holds
// for a strip, beside the picture, passes the load's memory budget. The same stream
// of a small picture decodes, padding and all.
TEST(J2kRead, PlanesBeyondTheMemoryBudgetAreRefused) {
  for (bool inMain : {false, true}) {
    SCOPED_TRACE(inMain ? "comments in the main header" : "comments in the tile-part header");
    TCall small;
    ReadJpeg2000Stream(MemStream(EmptyPacketsPadded(600, 3, 300000, inMain)).get(), small.Bitmap.get(), small.Params,
                       small.Progress, false);
    ASSERT_FALSE(small.Failed());
    EXPECT_EQ(small.Bitmap->GetWidth(), 600);
    EXPECT_EQ(small.Bitmap->GetPixelRGB(599, 599), (TVXRGB{128, 128, 128}));
    const std::vector<uint8_t> vast = EmptyPacketsPadded(16384, 3, 300000, inMain);
    ASSERT_EQ(vast.size(), 300000u);
    bool refused = false;
    const int64_t grew = PeakMemoryGrowthOf(
        [&] {
          TCall call;
          ReadJpeg2000Stream(MemStream(vast).get(), call.Bitmap.get(), call.Params, call.Progress, false);
          return call.Failed() && call.Bitmap->IsEmpty();
        },
        refused);
    EXPECT_TRUE(refused);
    ASSERT_GE(grew, 0);
    EXPECT_LT(grew, int64_t{24} << 20);
  }
}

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
