// A picture whose file ends before the picture does opens with what was read and a
// note that says so, whatever its format; the whole file opens without one. The files
// are written by Pillow where it writes the format, else by the library, and cut
// inside their pixel data (the icon inside its mask).
#include "mainwin_testutil.h"

#include <filesystem>
#include <fstream>

#include "QnStatus.h"

#include "sysutils.h"
#include "vistrel.h"
#include "vistrelio.h"

namespace {

// Keeps the first Share of the file's bytes under a new name.
String CutCopy(const String& Whole, const String& Cut, double Share) {
  std::ifstream in(Whole, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::ofstream(Cut, std::ios::binary) << bytes.substr(0, size_t(double(bytes.size()) * Share));
  return Cut;
}

}  // namespace

TEST(LoadNote, ACutPictureOfEveryFormatOpensWithTheIncompleteNote) {
  TMainWindowHost h;
  TFrmTarnwick* f = h.Form.get();
  const String source = h.Tmp / "source.png";
  RunPyOracle("import numpy as np\nfrom PIL import Image\n"
              "y, x = np.mgrid[0:96, 0:128]\n"
              "a = np.dstack([x * 2, y * 2, (x * y) % 256]).astype(np.uint8)\n"
              "im = Image.fromarray(a)\n"
              "im.save('" + source + "')\n"
              "im.save('" + h.Tmp / "p.gif" + "')\n"
              "im.save('" + h.Tmp / "p.pcx" + "')\n"
              "im.save('" + h.Tmp / "p.ppm" + "')\n"
              "im.convert('L').save('" + h.Tmp / "p.pgm" + "')\n"
              "im.resize((64, 64)).save('" + h.Tmp / "p.ico" + "', sizes=[(64, 64)], bitmap_format='bmp')\n"
              "im.save('" + h.Tmp / "p.tif" + "')\n");
  // PSD, which Pillow only reads: written by the library.
  {
    TVistrel writer(nullptr);
    ASSERT_TRUE(LoadPicture(&writer, source));
    auto* io = dynamic_cast<TVistrelIO*>(writer.GetIO());
    io->SaveToFile(h.Tmp / "p.psd");
    ASSERT_FALSE(io->GetAborting());
  }
  struct TCase {
    const char* File;
    double Share;  // of the file kept: within the pixel data
  };
  const TCase cases[] = {{"p.gif", 0.6}, {"p.pcx", 0.6}, {"p.ppm", 0.6}, {"p.pgm", 0.6},
                         {"p.ico", 0.99}, {"p.psd", 0.6}, {"p.tif", 0.6}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.File);
    const String whole = h.Tmp / c.File;
    ASSERT_TRUE(FileExists(whole));
    AppHeadless().LastMessageText.clear();
    h.Open(whole);
    ASSERT_TRUE(f->GetLoaded());
    EXPECT_EQ(f->QnStatusPane1->GetCaption(), whole);
    EXPECT_EQ(AppHeadless().LastMessageText, "") << "a whole file has a note";

    const String cut = CutCopy(whole, h.Tmp / (String("cut-") + c.File), c.Share);
    AppHeadless().LastMessageText.clear();
    h.Open(cut);
    ASSERT_EQ(f->QnStatusPane1->GetCaption(), cut) << "the cut file was refused";
    const String note = cut + "\n文件不完整：图片数据没有到结尾就中断了。\n已显示能读取的部分，其余部分已补齐。";
    EXPECT_EQ(AppHeadless().LastMessageText, note);
  }
}
