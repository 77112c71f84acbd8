// The formats beyond BMP, PNG and JPEG through the I/O component: saved by
// extension, read back by Pillow, found by content under a wrong name, loaded back,
// and their parameters read alone.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../codecs/formats_testutil.h"
#include "giflzw.h"
#include "io_testutil.h"
#include "testtools.h"
#include "uibackend.h"
#include "vistrel.h"
#include "vistrelview.h"
#include "vxvect.h"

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
                               TFormatCase{"f.ico", vxftICO, false, 0, true},
                               TFormatCase{"g.gif", vxftGIF, true, -1, true},
                               TFormatCase{"h.jp2", vxftJP2, true, 0, true},
                               TFormatCase{"i.j2k", vxftJ2K, true, 0, true},
                               TFormatCase{"j.psd", vxftPSD, true, 0, true}}) {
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

// A plain picture codes in JPEG 2000 in a few hundred bytes; saved in either form it
// opens again whole, as large as the files of a drawing on a blank canvas are.
TEST_F(FormatsIOTest, PlainJpeg2000SavesOpenAgain) {
  TTempDir dir;
  for (const char* name : {"white.jp2", "white.j2k"}) {
    SCOPED_TRACE(name);
    TVistrelIO writer(nullptr);
    ASSERT_TRUE(writer.GetBitmap()->Allocate(2000, 2000, vx24RGB));
    writer.GetBitmap()->Fill(0xFFFFFF);
    writer.GetBitmap()->SetPixel24(1999, 1999, TVXRGB{0, 0, 200});
    writer.SaveToFile(dir / name);
    ASSERT_FALSE(writer.GetAborting());
    EXPECT_LT(std::filesystem::file_size(dir / name), 4096u);
    TVistrelIO reader(nullptr);
    reader.LoadFromFile(dir / name);
    ASSERT_FALSE(reader.GetAborting());
    EXPECT_EQ(MaxDifference(BitmapRgb(reader.GetBitmap()), BitmapRgb(writer.GetBitmap())), 0);
  }
}

TEST_F(FormatsIOTest, AlphaChannelSurvivesSaveAndLoad) {
  TTempDir dir;
  auto pic = MakePicture(16, 9);
  for (const char* name : {"a.tga", "b.ico", "c.gif", "d.psd"}) {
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

// Frame 0 fills the screen and is disposed to the background; frame 1 (transparent
// edges, at 5,3) is restored to the previous state; frame 2 (at 2,2) stays.
TEST_F(FormatsIOTest, GifFramesComposeAsImageMagickCoalesces) {
  TTempDir dir;
  Python(
      "import sys, numpy as np\nfrom PIL import Image\nd=sys.argv[1]\n"
      "a=np.zeros((12,16,3),np.uint8);a[:,:]=(200,30,30);a[3:8,4:10]=(20,200,20)\nImage.fromarray(a).save(d+'/a.gif')\n"
      "b=np.zeros((5,6),np.uint8);b[1:4,1:5]=1\nim=Image.fromarray(b,'P');im.putpalette([0,0,0,0,0,250]);"
      "im.save(d+'/b.gif',transparency=0)\n"
      "c=np.full((4,4),1,np.uint8);c[0,0]=0\nim=Image.fromarray(c,'P');im.putpalette([0,0,0,250,250,0]);"
      "im.save(d+'/c.gif',transparency=0)\n",
      {dir / ""});
  const std::string cmd = "cd '" + (dir / "") + "' && gifsicle --disposal=background a.gif --disposal=previous "
                          "--position 5,3 b.gif --disposal=none --position 2,2 c.gif > anim.gif && "
                          "/usr/bin/convert anim.gif -coalesce f%d.png";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  for (int32_t index : {0, 1, 2}) {
    SCOPED_TRACE(index);
    TVistrelIO io(nullptr);
    io.GetParams()->GIFImageIndex = index;
    io.LoadFromFile(dir / "anim.gif");
    ASSERT_FALSE(io.GetAborting());
    EXPECT_EQ(io.GetParams()->GIFImageCount, 3);
    TVXBitmap* b = io.GetBitmap();
    const std::string frame = dir / Format("f%d.png", index);
    const TRgb want = PillowRgb(frame);
    const std::string alpha = Python(
        "import sys\nfrom PIL import Image\nsys.stdout.buffer.write(Image.open(sys.argv[1]).convert('RGBA').getchannel('A').tobytes())",
        {frame});
    ASSERT_EQ(b->GetWidth(), want.Width);
    ASSERT_EQ(b->GetHeight(), want.Height);
    for (int32_t y = 0; y < want.Height; ++y)
      for (int32_t x = 0; x < want.Width; ++x) {
        const size_t i = static_cast<size_t>(y * want.Width + x);
        const uint8_t a = b->HasAlphaChannel() ? b->GetAlpha(x, y) : 255;
        EXPECT_EQ(a == 0, static_cast<uint8_t>(alpha[i]) == 0) << x << "," << y;
        if (a != 0) {
          const TVXRGB c = b->GetPixelRGB(x, y);
          EXPECT_EQ(c.r, want.Rgb[3 * i]) << x << "," << y;
          EXPECT_EQ(c.b, want.Rgb[3 * i + 2]) << x << "," << y;
        }
      }
  }
}

// A three-frame animation written by ImageMagick, whole and cut: inside the third
// frame's graphic control extension, just before its image descriptor, and inside its
// image data. A frame the file does not reach is refused, through a view as through
// the component alone, and the picture shown before stays; a frame that is there is
// the one Pillow composes, and a frame cut inside its data is flagged as ended early.
TEST_F(FormatsIOTest, GifFrameTheFileDoesNotReachIsRefused) {
  TTempDir dir;
  const std::string d = dir / "";
  Python(
      "import sys, numpy as np\nfrom PIL import Image\n"
      "y, x = np.mgrid[0:30, 0:40]\n"
      "for n, k in (('a', 1), ('b', 2), ('c', 3)):\n"
      "    rgb = np.stack([(x * 6 * k) % 256, (y * 8 + 60 * k) % 256, ((x + y) * 3 * k) % 256], -1)\n"
      "    Image.fromarray(rgb.astype(np.uint8)).save(sys.argv[1] + n + '.png')\n",
      {d});
  ASSERT_EQ(std::system(("cd '" + d + "' && /usr/bin/convert -delay 10 a.png b.png c.png -colors 64 a3.gif").c_str()),
            0);
  // The cuts are found by walking the file's blocks; Pillow gives each frame.
  const std::string layout = Python(R"PY(
import sys
from PIL import Image
d = sys.argv[1]
g = open(d + 'a3.gif', 'rb').read()
def blocks(p):
    while g[p]:
        p += 1 + g[p]
    return p + 1
p = 13 + (3 << ((g[10] & 7) + 1) if g[10] & 0x80 else 0)
frames, gce = [], None
while g[p] != 0x3B:
    if g[p] == 0x21:
        if g[p + 1] == 0xF9:
            gce = p
        p = blocks(p + 2)
    elif g[p] == 0x2C:
        frames.append((gce, p))
        gce = None
        q = p + 10 + (3 << ((g[p + 9] & 7) + 1) if g[p + 9] & 0x80 else 0)
        frames[-1] += (q + 1,)
        p = blocks(q + 1)
    else:
        sys.exit('unexpected block')
assert len(frames) == 3 and frames[2][0] is not None, frames
gce, desc, data = frames[2]
open(d + 'cut_gce.gif', 'wb').write(g[:gce + 4])
open(d + 'cut_desc.gif', 'wb').write(g[:desc])
open(d + 'cut_data.gif', 'wb').write(g[:data + (p - data) // 2])
im = Image.open(d + 'a3.gif')
for i in range(3):
    im.seek(i)
    im.convert('RGB').save(d + 'f%d.png' % i)
print(im.n_frames)
)PY",
                                    {d});
  ASSERT_EQ(layout, "3\n");
  std::vector<TRgb> frames;
  for (int i = 0; i < 3; ++i) frames.push_back(PillowRgb(d + Format("f%d.png", i)));
  enum TWant { Refused, Whole, EndedEarly };
  struct TCase {
    const char* File;
    int32_t Index;
    TWant Want;
    int32_t Count;  // the frames the file has
  };
  for (bool inView : {false, true}) {
    for (const TCase& c : {TCase{"a3.gif", 2, Whole, 3}, TCase{"a3.gif", 3, Refused, 3},
                           TCase{"a3.gif", 5, Refused, 3}, TCase{"a3.gif", -1, Refused, 3},
                           TCase{"cut_gce.gif", 1, Whole, 2}, TCase{"cut_gce.gif", 2, Refused, 2},
                           TCase{"cut_desc.gif", 2, Refused, 2}, TCase{"cut_data.gif", 2, EndedEarly, 3}}) {
      SCOPED_TRACE(Format("%s frame %d%s", c.File, c.Index, inView ? " in a view" : ""));
      std::unique_ptr<TVistrel> view = inView ? std::make_unique<TVistrel>(nullptr) : nullptr;
      std::unique_ptr<TVistrelIO> own = inView ? nullptr : std::make_unique<TVistrelIO>(nullptr);
      TVistrelIO* io = inView ? dynamic_cast<TVistrelIO*>(view->GetIO()) : own.get();
      ASSERT_NE(io, nullptr);
      TVXBitmap* shown = inView ? view->GetImageBitmap() : io->GetBitmap();
      // Frame 1 is shown first, so that a refused load can be seen to leave it.
      io->GetParams()->GIFImageIndex = 1;
      io->LoadFromFile(d + "a3.gif");
      ASSERT_FALSE(io->GetAborting());
      ASSERT_EQ(MaxDifference(BitmapRgb(shown), frames[1]), 0);
      io->GetParams()->GIFImageIndex = c.Index;
      io->LoadFromFile(d + c.File);
      EXPECT_EQ(io->GetParams()->GIFImageCount, c.Count);
      EXPECT_EQ(io->GetAborting(), c.Want == Refused);
      if (c.Want == Refused) {
        EXPECT_EQ(MaxDifference(BitmapRgb(shown), frames[1]), 0);
        continue;
      }
      EXPECT_EQ(io->GetParams()->DataEndedEarly, c.Want == EndedEarly);
      const TRgb got = BitmapRgb(shown);
      const TRgb& want = frames[static_cast<size_t>(c.Index)];
      if (c.Want == Whole) {
        EXPECT_EQ(MaxDifference(got, want), 0);
      } else {
        // The rows the data reached are the frame's own.
        ASSERT_EQ(got.Width, want.Width);
        ASSERT_EQ(got.Height, want.Height);
        const size_t row = static_cast<size_t>(want.Width) * 3;
        EXPECT_TRUE(std::equal(got.Rgb.begin(), got.Rgb.begin() + static_cast<ptrdiff_t>(row), want.Rgb.begin()));
      }
    }
  }
}

// Pages, images and frames of the other multi-image formats as a GIF's frames: one
// the file does not have is refused, through a view as through the component alone,
// never replaced by the nearest one, and the picture shown before stays.
TEST_F(FormatsIOTest, PageOrImagePastTheLastIsRefused) {
  TTempDir dir;
  WriteManyPageTiff(dir / "p.tif", 2);  // page I is one grey pixel of value I
  {
    TVistrelIO writer(nullptr);
    writer.GetBitmap()->Assign(MakePicture(32, 32).get());
    writer.GetParams()->ICOSizes[0] = TVXIconSize{16, 16};
    writer.GetParams()->ICOSizes[1] = TVXIconSize{32, 32};
    writer.GetParams()->ICOBitCounts[0] = writer.GetParams()->ICOBitCounts[1] = 32;
    writer.SaveToFile(dir / "p.ico");
    ASSERT_FALSE(writer.GetAborting());
  }
  for (int32_t w : {30, 20}) {
    TVistrelIO writer(nullptr);
    writer.GetBitmap()->Assign(MakePicture(w, 8).get());
    writer.GetParams()->DCXImageIndex = 1;
    writer.SaveToFile(dir / "p.dcx");
    ASSERT_FALSE(writer.GetAborting());
  }
  {
    // Four frames of 7 x 5 (the DICOM oracle writes them).
    int status = 0;
    const std::string out = CaptureCommand(std::string("/usr/bin/python3 ") + TARNWICK_SOURCE_DIR +
                                               "/tests/imaging/codecs/dicom_oracle.py make '" + dir / "p.dcm" +
                                               "' frames=4 rows=5 cols=7 bits=8 2>&1",
                                           &status);
    ASSERT_EQ(status, 0) << out;
  }
  struct TCase {
    const char* File;
    int32_t Index;
    int32_t Width;  // of the page read; 0: refused
  };
  const std::unique_ptr<TVXBitmap> before = MakePicture(13, 11);
  for (bool inView : {false, true})
    for (const TCase& c :
         {TCase{"p.tif", 1, 1}, TCase{"p.tif", 2, 0}, TCase{"p.tif", 9, 0}, TCase{"p.ico", 1, 32}, TCase{"p.ico", 2, 0},
          TCase{"p.ico", -1, 0}, TCase{"p.dcx", 1, 20}, TCase{"p.dcx", 2, 0}, TCase{"p.dcx", 7, 0},
          TCase{"p.dcx", -1, 0}, TCase{"p.dcm", 3, 7}, TCase{"p.dcm", 4, 0}, TCase{"p.dcm", 5, 0},
          TCase{"p.dcm", INT32_MAX, 0}, TCase{"p.dcm", -1, 0}}) {
      SCOPED_TRACE(Format("%s image %d%s", c.File, c.Index, inView ? " in a view" : ""));
      std::unique_ptr<TVistrel> view = inView ? std::make_unique<TVistrel>(nullptr) : nullptr;
      std::unique_ptr<TVistrelIO> own = inView ? nullptr : std::make_unique<TVistrelIO>(nullptr);
      TVistrelIO* io = inView ? dynamic_cast<TVistrelIO*>(view->GetIO()) : own.get();
      ASSERT_NE(io, nullptr);
      TVXBitmap* shown = inView ? view->GetImageBitmap() : io->GetBitmap();
      // A picture is shown first, so that a refused load can be seen to leave it.
      shown->Assign(before.get());
      if (view) view->Update();
      io->GetParams()->SetImageIndex(c.Index);
      io->LoadFromFile(dir / c.File);
      EXPECT_EQ(io->GetAborting(), c.Width == 0);
      if (c.Width == 0) {
        EXPECT_EQ(MaxDifference(BitmapRgb(shown), BitmapRgb(before.get())), 0);
        continue;
      }
      EXPECT_EQ(shown->GetWidth(), c.Width);
      if (std::string(c.File) == "p.tif") {
        EXPECT_EQ(shown->GetPixelRGB(0, 0), (TVXRGB{1, 1, 1}));
      }
    }
}

// A GIF of a screen and single-pixel frames at the given positions (index
// Colours[i] of a four-entry table), as bytes.
std::vector<uint8_t> PixelFramesGif(int32_t ScreenW, int32_t ScreenH, const std::vector<TPoint>& At,
                                    const std::vector<uint8_t>& Colours) {
  std::vector<uint8_t> g = {'G', 'I', 'F', '8', '9', 'a'};
  auto le16 = [&g](int32_t v) {
    g.push_back(static_cast<uint8_t>(v));
    g.push_back(static_cast<uint8_t>(v >> 8));
  };
  le16(ScreenW);
  le16(ScreenH);
  g.insert(g.end(), {0x81, 0, 0, 0, 0, 0, 250, 0, 0, 0, 250, 0, 0, 0, 250});
  for (size_t i = 0; i < At.size(); ++i) {
    g.push_back(',');
    le16(At[i].X);
    le16(At[i].Y);
    le16(1);
    le16(1);
    g.push_back(0);
    TMemoryStream lzw;
    GifLzwEncode(&lzw, 1, 1, false, &Colours[i], 2);
    g.insert(g.end(), lzw.Memory(), lzw.Memory() + lzw.GetSize());
  }
  g.push_back(';');
  return g;
}

// Loads frame Index of the GIF bytes into IO.
void LoadGifFrame(TVistrelIO& IO, const std::vector<uint8_t>& Gif, int32_t Index) {
  TMemoryStream s;
  s.WriteBuffer(Gif.data(), static_cast<int64_t>(Gif.size()));
  s.SetPosition(0);
  IO.GetParams()->GIFImageIndex = Index;
  IO.LoadFromStreamType(&s, vxftGIF);
}

// A memory stream that counts the bytes read from it.
class TReadCountingStream : public TMemoryStream {
 public:
  int64_t Read(void* Buffer, int64_t Count) override {
    const int64_t got = TMemoryStream::Read(Buffer, Count);
    BytesRead += std::max<int64_t>(got, 0);
    return got;
  }
  int64_t BytesRead = 0;
};

// Frame 100 of 10,000 is composed in one walk through the file, not by reading the
// file again for every frame before it.
TEST_F(FormatsIOTest, GifFrameFarIntoAnAnimationIsComposedInOneWalk) {
  std::vector<TPoint> at;
  std::vector<uint8_t> colours;
  for (int32_t i = 0; i < 10000; ++i) {
    at.push_back(TPoint{i % 4, (i / 4) % 4});
    colours.push_back(static_cast<uint8_t>(1 + i % 3));
  }
  const std::vector<uint8_t> gif = PixelFramesGif(4, 4, at, colours);
  TReadCountingStream s;
  s.WriteBuffer(gif.data(), static_cast<int64_t>(gif.size()));
  s.SetPosition(0);
  TVistrelIO io(nullptr);
  io.GetParams()->GIFImageIndex = 100;
  io.LoadFromStreamType(&s, vxftGIF);
  ASSERT_FALSE(io.GetAborting());
  EXPECT_EQ(io.GetParams()->GIFImageCount, 10000);
  EXPECT_LT(s.BytesRead, 3 * static_cast<int64_t>(gif.size()));
  TVXBitmap* b = io.GetBitmap();
  ASSERT_EQ(b->GetWidth(), 4);
  const TVXRGB table[4] = {{0, 0, 0}, {0, 0, 250}, {0, 250, 0}, {250, 0, 0}};
  for (int32_t p = 0; p < 16; ++p) {
    const int32_t last = 96 + p <= 100 ? 96 + p : 80 + p;  // the last frame up to 100 drawn there
    EXPECT_EQ(b->GetPixelRGB(p % 4, p / 4), table[1 + last % 3]) << p;
  }
}

// A 16384 x 16384 frame whose data (100 KB, enough to fill it at LZW's largest
// expansion) is one pixel and an end code opens in a view as the program opens a
// picture: flagged as ended early, its one pixel kept, and held once. The load grows
// by no more than the frame's indexes and its picture (it used to hold the picture
// twice, once read and once copied into the view).
TEST_F(FormatsIOTest, GifFrameItsDataNeverFillsOpensInAViewHeldOnce) {
  const int32_t side = 16384;
  std::vector<uint8_t> g = {'G', 'I', 'F', '8', '9', 'a', 0, 0x40, 0, 0x40, 0x81, 0, 0,
                            10, 20, 30, 200, 100, 50, 0, 0, 0, 0, 0, 0,
                            ',', 0, 0, 0, 0, 0, 0x40, 0, 0x40, 0, 2};
  // Clear, the pixel 1 and the end code in 3-bit codes, then zeros.
  std::vector<uint8_t> data(100000, 0);
  data[0] = 0x4C;
  data[1] = 0x01;
  for (size_t at = 0; at < data.size(); at += 250) {
    g.push_back(250);
    g.insert(g.end(), data.begin() + static_cast<ptrdiff_t>(at), data.begin() + static_cast<ptrdiff_t>(at + 250));
  }
  g.insert(g.end(), {0, ';'});
  ASSERT_GE(GifLzwMaxPixels(static_cast<int64_t>(data.size()), 2), int64_t{side} * side);
  TTempDir dir;
  WriteFileBytes(dir / "big.gif", g);
  bool asExpected = false;
  const int64_t grew = formats_test::PeakMemoryGrowthOf(
      [&] {
        TVistrel view(nullptr);
        auto* io = dynamic_cast<TVistrelIO*>(view.GetIO());
        if (!io) return false;
        io->LoadFromFile(dir / "big.gif");
        TVXBitmap* b = io->GetBitmap();
        return !io->GetAborting() && io->GetParams()->DataEndedEarly && b->GetWidth() == side && b->GetHeight() == side && b->GetPixelRGB(0, 0) == TVXRGB{50, 100, 200} &&
               b->GetPixelRGB(side - 1, side - 1) == TVXRGB{30, 20, 10};
      },
      asExpected);
  EXPECT_TRUE(asExpected);
  ASSERT_GE(grew, 0) << "the peak could not be measured";
  // The indexes and the 24-bit picture, and under a sanitizer its shadow of them.
  const int64_t held = ResidentWithShadow(int64_t{side} * side * 4);
  EXPECT_LE(grew, held + (int64_t{64} << 20)) << grew / (1 << 20) << " MB";
}

// A 65535 x 65535 screen composed of two single-pixel frames is beyond the picture
// bound, so the load is refused at once; so is a canvas that frames of a few bytes
// grow far past a small screen, each growth a copy of the canvas. The same frames
// on a screen of 8000 x 6000 (a file of 56 bytes, which Pillow opens) or of 3 x 2
// compose.
TEST_F(FormatsIOTest, GifCanvasBeyondTheBoundOrGrownBeyondTheDataIsRefused) {
  auto load = [](TVistrelIO& IO, int32_t ScreenW, int32_t ScreenH, TPoint Second = TPoint{1, 0}) {
    LoadGifFrame(IO, PixelFramesGif(ScreenW, ScreenH, {TPoint{0, 0}, Second}, {1, 2}), 1);
  };
  TVistrelIO io(nullptr);
  load(io, 65535, 65535);
  EXPECT_TRUE(io.GetAborting());
  EXPECT_LT(int64_t{io.GetBitmap()->GetWidth()} * io.GetBitmap()->GetHeight(), int64_t{1} << 22);
  TVistrelIO grown(nullptr);
  load(grown, 3, 2, TPoint{4000, 3000});
  EXPECT_TRUE(grown.GetAborting());
  EXPECT_LT(int64_t{grown.GetBitmap()->GetWidth()} * grown.GetBitmap()->GetHeight(), int64_t{1} << 22);
  for (const TPoint screen : {TPoint{8000, 6000}, TPoint{3, 2}}) {
    SCOPED_TRACE(screen.X);
    TVistrelIO ok(nullptr);
    load(ok, screen.X, screen.Y);
    ASSERT_FALSE(ok.GetAborting());
    EXPECT_EQ(ok.GetBitmap()->GetWidth(), screen.X);
    EXPECT_EQ(ok.GetBitmap()->GetHeight(), screen.Y);
    EXPECT_EQ(ok.GetBitmap()->GetPixelRGB(0, 0), (TVXRGB{0, 0, 250}));
    EXPECT_EQ(ok.GetBitmap()->GetPixelRGB(1, 0), (TVXRGB{0, 250, 0}));
    EXPECT_EQ(ok.GetBitmap()->GetAlpha(2, 1), 0);
    EXPECT_EQ(ok.GetBitmap()->GetAlpha(screen.X - 1, screen.Y - 1), 0);
  }
}

// A frame that reaches past the logical screen grows the canvas: the new area is
// transparent and holds the background colour, as the screen's uncovered area does.
TEST_F(FormatsIOTest, GifCanvasGrownByAFrameTakesTheBackgroundColour) {
  std::vector<uint8_t> gif = PixelFramesGif(2, 2, {TPoint{0, 0}, TPoint{3, 2}}, {2, 3});
  gif[11] = 1;  // the background: the table's red
  TVistrelIO io(nullptr);
  LoadGifFrame(io, gif, 1);
  ASSERT_FALSE(io.GetAborting());
  TVXBitmap* b = io.GetBitmap();
  ASSERT_EQ(b->GetWidth(), 4);
  ASSERT_EQ(b->GetHeight(), 3);
  const TVXRGB red{0, 0, 250};
  EXPECT_EQ(b->GetPixelRGB(3, 2), (TVXRGB{250, 0, 0}));
  for (const TPoint at : {TPoint{1, 1}, TPoint{3, 0}, TPoint{0, 2}}) {
    EXPECT_EQ(b->GetAlpha(at.X, at.Y), 0) << at.X << "," << at.Y;
    EXPECT_EQ(b->GetPixelRGB(at.X, at.Y), red) << at.X << "," << at.Y;
  }
}

// A one-layer document whose layer channels are deflated: the layer's transparency,
// which becomes the picture's, is decoded (it used to stay 0 and make the whole
// picture transparent). A layer channel that cannot be decoded leaves the layer out,
// so that the composite keeps its own transparency.
TEST_F(FormatsIOTest, PsdLayerTransparencyIsOnlyTakenWhenDecoded) {
  TTempDir dir;
  Python(
      "import sys, struct, numpy as np\nfrom PIL import Image\nd=sys.argv[1]\n"
      "a=np.zeros((10,12,4),np.uint8);a[:,:,0]=200;a[:,:,1]=np.arange(12)*9;a[:,:,3]=255;a[2:5,2:5,3]=0\n"
      "Image.fromarray(a,'RGBA').save(d+'/l.png')\n",
      {dir / ""});
  ASSERT_EQ(std::system(("cd '" + (dir / "") + "' && /usr/bin/convert l.png -compress Zip z.psd").c_str()), 0);
  // The first layer channel's compression becomes 7, a value no reader knows.
  Python(
      "import sys, struct\nb=bytearray(open(sys.argv[1],'rb').read());p=26\n"
      "for k in range(2): p+=4+struct.unpack('>I',b[p:p+4])[0]\n"
      "p+=8;n=abs(struct.unpack('>h',b[p:p+2])[0]);p+=2\n"
      "for k in range(n):\n  c=struct.unpack('>H',b[p+16:p+18])[0];p+=18+6*c+12\n  p+=4+struct.unpack('>I',b[p:p+4])[0]\n"
      "assert struct.unpack('>H',b[p:p+2])[0]==2\nb[p:p+2]=b'\\0\\7';open(sys.argv[2],'wb').write(b)\n",
      {dir / "z.psd", dir / "bad.psd"});
  const std::string alpha = Python(
      "import sys\nfrom psd_tools import PSDImage\n"
      "sys.stdout.buffer.write(PSDImage.open(sys.argv[1]).topil().convert('RGBA').getchannel('A').tobytes())",
      {dir / "z.psd"});
  ASSERT_EQ(alpha.size(), 120u);
  for (const char* name : {"z.psd", "bad.psd"}) {
    SCOPED_TRACE(name);
    TVistrelIO io(nullptr);
    io.LoadFromFile(dir / name);
    ASSERT_FALSE(io.GetAborting());
    TVXBitmap* b = io.GetBitmap();
    ASSERT_EQ(b->GetWidth(), 12);
    ASSERT_TRUE(b->HasAlphaChannel());
    for (int32_t y = 0; y < 10; ++y)
      for (int32_t x = 0; x < 12; ++x)
        EXPECT_EQ(b->GetAlpha(x, y), static_cast<uint8_t>(alpha[static_cast<size_t>(y * 12 + x)])) << x << "," << y;
    EXPECT_EQ(b->GetPixelRGB(5, 0), (TVXRGB{0, 45, 200}));
  }
}

// Whole 16-bit RGB documents as ImageMagick writes them (one layer and the composite),
// raw and PackBits, with and without transparency, load in every way the program and
// a caller load them: a bare component, one attached to a view or a vector view,
// layers asked or not. Each gives the pixels (and alpha) of its 8-bit twin, the same
// picture written by ImageMagick at 8 bits and loaded the same way, and of the PNG
// both were made of as ImageMagick reads it.
TEST_F(FormatsIOTest, SixteenBitRgbDocumentsLoadAsTheirEightBitTwins) {
  TTempDir dir;
  Python(
      "import sys, numpy as np\nfrom PIL import Image\nd=sys.argv[1]\n"
      "a=np.zeros((200,150,4),np.uint8);a[:,:,0]=np.arange(150)[None,:];a[:,:,1]=np.arange(200)[:,None]\n"
      "a[:,:,2]=77;a[60:120,40:90,2]=np.random.default_rng(5).integers(0,256,(60,50))\n"
      "a[:,:,3]=np.arange(150)*255//149\n"
      "Image.fromarray(a,'RGBA').save(d+'/rgba.png');Image.fromarray(a[:,:,:3]).save(d+'/rgb.png')\n",
      {dir / ""});
  enum class TLoader { Bare, View, VectorView };
  struct TLoaded {
    TRgb Rgb;
    std::vector<uint8_t> Alpha;
    bool Aborted = true;
  };
  auto load = [&](const std::string& File, TLoader Loader, bool Layers) {
    TLoaded out;
    auto take = [&](TVistrelIO& Io, TVXBitmap* B) {
      out.Aborted = Io.GetAborting();
      out.Rgb = BitmapRgb(B);
      if (B->HasAlphaChannel())
        for (int32_t y = 0; y < B->GetHeight(); ++y)
          for (int32_t x = 0; x < B->GetWidth(); ++x) out.Alpha.push_back(B->GetAlpha(x, y));
    };
    if (Loader == TLoader::Bare) {
      TVistrelIO io(nullptr);
      io.GetParams()->PSDLoadLayers = Layers;
      io.LoadFromFile(File);
      take(io, io.GetBitmap());
      return out;
    }
    if (!HeadlessBackend()) SetUIBackend(std::make_unique<THeadlessBackend>());
    std::unique_ptr<TVistrelView> view;
    if (Loader == TLoader::View)
      view = std::make_unique<TVistrel>(nullptr);
    else
      view = std::make_unique<TVistrelVect>(nullptr);
    auto* io = dynamic_cast<TVistrelIO*>(view->GetIO());
    if (!io) return out;
    io->GetParams()->PSDLoadLayers = Layers;
    io->LoadFromFile(File);
    // With layers the document's one layer replaces layer 0.
    take(*io, view->GetLayer(0)->Bitmap);
    return out;
  };
  for (const char* source : {"rgb", "rgba"}) {
    const bool alpha = std::string(source) == "rgba";
    const std::string oracle = std::string(source) + ".raw";
    const std::string cmd = "cd '" + (dir / "") + "' && /usr/bin/convert " + source + ".png -depth 8 rgb:" + oracle;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const std::vector<uint8_t> raw = ReadFileBytes(dir / oracle);
    ASSERT_EQ(raw.size(), 150u * 200 * 3);
    for (const char* compression : {"+compress", "-compress RLE"}) {
      const std::string tag = std::string(source) + (compression[0] == '+' ? "_raw" : "_rle");
      const std::string deep = tag + "16.psd", twin = tag + "8.psd";
      const std::string make = "cd '" + (dir / "") + "' && /usr/bin/convert " + source + ".png -depth 16 " +
                               compression + " " + deep + " && /usr/bin/convert " + source + ".png -depth 8 " +
                               compression + " " + twin;
      ASSERT_EQ(std::system(make.c_str()), 0);
      for (TLoader loader : {TLoader::Bare, TLoader::View, TLoader::VectorView})
        for (bool layers : {false, true}) {
          SCOPED_TRACE(testing::Message() << deep << " loader " << int(loader) << (layers ? " layers" : ""));
          const TLoaded got = load(dir / deep, loader, layers), want = load(dir / twin, loader, layers);
          ASSERT_FALSE(want.Aborted);
          ASSERT_FALSE(got.Aborted);
          ASSERT_EQ(got.Rgb.Width, 150);
          ASSERT_EQ(got.Rgb.Height, 200);
          EXPECT_EQ(got.Rgb.Rgb, want.Rgb.Rgb);
          EXPECT_EQ(got.Rgb.Rgb, raw);
          if (alpha) {
            EXPECT_FALSE(got.Alpha.empty());
          }
          EXPECT_EQ(got.Alpha, want.Alpha);
        }
    }
  }
}

TEST_F(FormatsIOTest, RawPixelsFillTheCallersPictureAndMetafilesAreDetected) {
  TVistrelIO io(nullptr);
  io.GetBitmap()->Allocate(2, 1, vx24RGB);
  io.GetParams()->RawPixelHeaderSize = 2;
  const uint8_t data[] = {0, 0, 10, 20, 30, 40, 50, 60};
  io.LoadFromBuffer(data, sizeof data, vxftRawPixels);
  ASSERT_FALSE(io.GetAborting());
  EXPECT_EQ(io.GetBitmap()->GetPixel24(0, 0), (TVXRGB{30, 20, 10}));
  EXPECT_EQ(io.GetBitmap()->GetPixel24(1, 0), (TVXRGB{60, 50, 40}));
  std::vector<uint8_t> wmf = {0xD7, 0xCD, 0xC6, 0x9A};
  wmf.resize(22, 0);
  for (uint8_t b : {1, 0, 9, 0, 0, 3, 40, 0, 0, 0, 2, 0, 10, 0, 0, 0, 0, 0}) wmf.push_back(b);
  TMemoryStream s;
  s.WriteBuffer(wmf.data(), static_cast<int64_t>(wmf.size()));
  s.SetPosition(0);
  EXPECT_EQ(VXFindStreamFormat(&s), vxftWMF);
}

TEST_F(FormatsIOTest, CodecsOfTheseFormatsAreAvailable) {
  for (int32_t t : {vxftPXM, vxftWBMP, vxftTGA, vxftPCX, vxftDCX, vxftICO, vxftCUR, vxftGIF, vxftJP2, vxftJ2K, vxftPSD}) EXPECT_TRUE(VXCodecAvailable(t)) << t;
}

}  // namespace

namespace {

class PsdViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartIO();
    if (!HeadlessBackend()) SetUIBackend(std::make_unique<THeadlessBackend>());
    View = std::make_unique<TVistrelView>(nullptr);
    View->GetImageBitmap()->Assign(MakePicture(13, 11).get());
    View->Update();
  }
  std::unique_ptr<TVistrelView> View;
};

// A document of two layers, the first at (10, 20): layer 0 becomes a locked
// transparent canvas of the document's size, layers 1 and 2 the document's layers.
TEST_F(PsdViewTest, LayersOfADocumentGoIntoTheView) {
  TTempDir dir;
  Python(
      "import sys, numpy as np\nfrom PIL import Image\nd=sys.argv[1]\n"
      "a=np.zeros((10,12,4),np.uint8);a[:,:,0]=200;a[:,:,3]=255;a[2:5,2:5,3]=0\nImage.fromarray(a,'RGBA').save(d+'/l1.png')\n"
      "b=np.zeros((8,9,3),np.uint8);b[:,:,1]=180\nImage.fromarray(b).save(d+'/l2.png')\n"
      "Image.fromarray(np.random.default_rng(2).integers(0,256,(30,40,3),dtype=np.uint8)).save(d+'/bg.png')\n",
      {dir / ""});
  const std::string cmd = "cd '" + (dir / "") + "' && /usr/bin/convert bg.png \\( l1.png -repage +10+20 \\) "
                          "\\( l2.png -repage +3+4 \\) -compress RLE lay.psd";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  auto* io = dynamic_cast<TVistrelIO*>(View->GetIO());
  ASSERT_NE(io, nullptr);
  io->GetParams()->PSDLoadLayers = true;
  io->GetParams()->PSDReplaceLayers = true;
  io->LoadFromFile(dir / "lay.psd");
  ASSERT_FALSE(io->GetAborting());
  ASSERT_EQ(View->GetLayerCount(), 3);
  TVXLayer* canvas = View->GetLayer(0);
  EXPECT_TRUE(canvas->Locked);
  EXPECT_EQ(canvas->Bitmap->GetWidth(), 40);
  EXPECT_EQ(canvas->Bitmap->GetAlpha(5, 5), 0);
  EXPECT_EQ(View->GetLayer(1)->PosX, 10);
  EXPECT_EQ(View->GetLayer(1)->PosY, 20);
  EXPECT_EQ(View->GetLayer(1)->Bitmap->GetAlpha(3, 3), 0);
  EXPECT_EQ(View->GetLayer(1)->Bitmap->GetPixelRGB(0, 0).r, 200);
  EXPECT_EQ(View->GetLayer(2)->PosX, 3);
  EXPECT_EQ(View->GetLayer(2)->Bitmap->GetPixelRGB(1, 1).g, 180);
  // Saved back, psd-tools sees the three layers at their places.
  io->SaveToFile(dir / "back.psd");
  ASSERT_FALSE(io->GetAborting());
  const std::string listing = Python(
      "import sys\nfrom psd_tools import PSDImage\nprint(';'.join('%s'%(l.bbox,) for l in PSDImage.open(sys.argv[1])))",
      {dir / "back.psd"});
  EXPECT_EQ(listing, "(0, 0, 40, 30);(10, 20, 22, 30);(3, 4, 12, 12)\n");
}

}  // namespace
