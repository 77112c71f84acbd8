// The picture dialogs' rules that need no window: the information panel's texts,
// the filters built from the default registry, the filter entry of a file name, the
// typed-format look-up and the extension rules of the save dialog.
#include <gtest/gtest.h>

#include <set>

#include "imaging/io/dialogs/dlg_testutil.h"
#include "sysutils.h"
#include "vxopensavedlg.h"

namespace {

std::vector<String> Fields(const String& Filter) {
  std::vector<String> out;
  size_t start = 0;
  while (start <= Filter.size()) {
    const size_t bar = Filter.find('|', start);
    out.push_back(Filter.substr(start, bar == String::npos ? String::npos : bar - start));
    if (bar == String::npos) break;
    start = bar + 1;
  }
  return out;
}

std::set<String> Patterns(const String& List) {
  std::set<String> out;
  size_t start = 0;
  while (start <= List.size()) {
    const size_t semi = List.find(';', start);
    out.insert(List.substr(start, semi == String::npos ? String::npos : semi - start));
    if (semi == String::npos) break;
    start = semi + 1;
  }
  return out;
}

}  // namespace

TEST(PictureDialogRules, InformationPanelTexts) {
  StartLibrary();
  struct TCase {
    int32_t Type, Samples, Bits, Width, Height, Frames;
    int64_t FileSize;
    const char *Size, *Colors, *FileAndMemory;
  };
  const TCase cases[] = {
      {vxftBMP, 1, 1, 100, 10, 1, 1023, "100 x 10 pixel", "2 Colors (1 bit)", "File: 1023 byte   Mem: 160 byte"},
      {vxftPNG, 3, 8, 640, 480, 1, 2048, "640 x 480 pixel", "16777216 Colors (24 bit)", "File: 2 KB   Mem: 900 KB"},
      {vxftPNG, 3, 16, 4, 4, 1, 0, "4 x 4 pixel", "2^48 Colors (48 bit)", "File: 0 byte   Mem: 48 byte"},
      {vxftTIFF, 4, 8, 10, 10, 2, 5, "10 x 10 pixel , 2 frames", "16777216 Colors (32 bit)",
       "File: 5 byte   Mem: 320 byte"},
      {vxftPXM, 1, 8, 3, 1, 1, 1024, "3 x 1 pixel", "256 Colors (8 bit)", "File: 1 KB   Mem: 12 byte"},
      // Sizes past 4 GB: a 6 GB file and a 100000 x 100000 picture.
      {vxftTIFF, 3, 8, 100000, 100000, 1, int64_t{6} << 30, "100000 x 100000 pixel", "16777216 Colors (24 bit)",
       "File: 6291456 KB   Mem: 29296875 KB"},
  };
  for (const TCase& c : cases) {
    TIOParamsVals p;
    p.FileType = c.Type;
    p.SamplesPerPixel = c.Samples;
    p.BitsPerSample = c.Bits;
    p.Width = c.Width;
    p.Height = c.Height;
    p.SetDpiX(300);
    p.SetDpiY(150);
    const TVXPictureInfo info = VXDescribePicture(p, c.FileSize, c.Frames, msEnglish);
    EXPECT_EQ(info.Size, c.Size);
    EXPECT_EQ(info.Colors, c.Colors);
    EXPECT_EQ(info.FileAndMemory, c.FileAndMemory);
    EXPECT_EQ(info.Resolution, "300 x 150 dpi");
  }
  EXPECT_EQ(VXMemoryEstimate(100, 10, 1, 1), 160);
  EXPECT_EQ(VXColorCountText(1, 64), "2^64");
  EXPECT_EQ(VXColorCountText(3, 12), "68719476736");
  // A JPEG preview read reduced still describes the picture's own size.
  TIOParamsVals jpeg;
  jpeg.FileType = vxftJPEG;
  jpeg.Width = 100;
  jpeg.Height = 75;
  jpeg.JPEGOriginalWidth = 800;
  jpeg.JPEGOriginalHeight = 600;
  EXPECT_EQ(VXDescribePicture(jpeg, 1, 1, msEnglish).Size, "800 x 600 pixel");
  EXPECT_NE(VXDescribePicture(jpeg, 1, 1, msEnglish).Format.find("JPG"), String::npos);
}

TEST(PictureDialogRules, FiltersOfTheDefaultRegistry) {
  StartLibrary();
  const std::vector<String> open = Fields(VXBuildDialogFilter(false, msEnglish));
  ASSERT_GE(open.size(), 8u);
  ASSERT_EQ(open.size() % 2, 0u);
  EXPECT_EQ(open[0].rfind("Common Graphic Files (", 0), 0u);
  EXPECT_EQ(open[2], "All Files (*.*)");
  EXPECT_EQ(open[3], "*.*");
  // "All graphic files" lists every extension of every readable format.
  const std::set<String> all = Patterns(open[1]);
  for (size_t i = 5; i < open.size(); i += 2)
    for (const String& p : Patterns(open[i])) EXPECT_TRUE(all.count(p)) << p;
  for (const char* p : {"*.tif", "*.tiff", "*.jpeg", "*.jpg", "*.png", "*.bmp", "*.dib"})
    EXPECT_TRUE(all.count(p)) << p;
  const String joined = VXBuildDialogFilter(false, msEnglish);
  EXPECT_NE(joined.find("|TIFF Bitmap (*.tif;*.tiff;*.fax;*.g3n;*.g3f;*.xif)|*.tif;*.tiff;*.fax;*.g3n;*.g3f;*.xif"),
            String::npos);
  // Write-only formats are not offered for opening; metafiles, objects, layers and
  // combined files and the video files are.
  EXPECT_EQ(all.count("*.pdf"), 0u);
  EXPECT_EQ(all.count("*.eps"), 0u);
  for (const char* p : {"*.wmf", "*.emf", "*.vxv", "*.lyr", "*.all", "*.avi", "*.mpg", "*.wmv"})
    EXPECT_TRUE(all.count(p)) << p;
  EXPECT_NE(joined.find("|Video for Windows (*.avi)|*.avi|Mpeg (*.mpeg;*.mpg)|*.mpeg;*.mpg|Windows Media Video "
                        "(*.wmv)|*.wmv"),
            String::npos);

  // The save dialog lists only formats this build writes, with no leading entry.
  const String saveFilter = VXBuildDialogFilter(true, msEnglish);
  const std::vector<String> save = Fields(saveFilter);
  ASSERT_GE(save.size(), 6u);
  ASSERT_EQ(save.size() % 2, 0u);
  for (size_t i = 1; i < save.size(); i += 2) {
    const TVXFileFormatInfo* info = VXFindFileFormatByExt(VXPatternExtension(save[i]));
    ASSERT_NE(info, nullptr) << save[i];
    EXPECT_TRUE(info->WriteProc && VXHasBuiltinSaver(info->FileType)) << save[i];
  }
  // Layers files are only read; films are not written.
  for (const char* never : {"*.cur", "*.dcm", "*.crw", "*.wmf", "*.lyr", "*.avi"})
    EXPECT_EQ(saveFilter.find(never), String::npos) << never;
  for (const char* p : {"*.png", "*.jpg", "*.bmp", "*.ps;*.eps", "*.pdf", "*.vxv", "*.all"})
    EXPECT_NE(saveFilter.find(p), String::npos) << p;
}

TEST(PictureDialogRules, FilterEntryOfAFileName) {
  const String filter = "Bitmaps (*.bmp)|*.bmp|JPEG (*.jpg;*.jpeg)|*.jpg;*.jpeg|PNG (*.png)|*.png|All (*.*)|*.*";
  struct TCase {
    const char* Name;
    int32_t Entry;
  };
  for (TCase c : {TCase{"/a/x.png", 3}, TCase{"x.PNG", 3}, TCase{"x.jpeg", 2}, TCase{"x.bmp", 1}, TCase{"x", 1},
                  TCase{"x.gif", 1}, TCase{"x.jp", 1}, TCase{"dir.png/x", 1}})
    EXPECT_EQ(VXFilterIndexOfFile(filter, c.Name), c.Entry) << c.Name;
  EXPECT_EQ(VXFilterPattern(filter, 2), "*.jpg;*.jpeg");
  EXPECT_EQ(VXFilterPattern(filter, 9), "");
}

TEST(PictureDialogRules, ExtensionsOfPatternsAndNames) {
  EXPECT_EQ(VXPatternExtension("*.jpg;*.jpeg"), ".jpg");
  EXPECT_EQ(VXPatternExtension("*.png"), ".png");
  EXPECT_EQ(VXPatternExtension("*.*"), "");
  EXPECT_EQ(VXPatternExtension("*"), "");
  struct TCase {
    const char *Name, *Ext, *Result;
  };
  for (TCase c : {TCase{"my.photo.jpg", ".png", "my.photo.png"}, TCase{"photo", ".png", "photo.png"},
                  TCase{"a.b.c", ".tif", "a.b.tif"}, TCase{"dir.d/photo", ".bmp", "dir.d/photo.bmp"}})
    EXPECT_EQ(VXReplaceExtension(c.Name, c.Ext), c.Result) << c.Name;
}

TEST(PictureDialogRules, TypedFormat) {
  StartLibrary();
  struct TCase {
    const char *Name, *DefaultExt, *Pattern;
    int32_t Type;
  };
  const TCase cases[] = {
      {"/t/photo.jpg", "", "*.png", vxftJPEG},   // the name's own extension first
      {"/t/photo", "png", "*.jpg", vxftPNG},     // then the default extension
      {"/t/photo", "", "*.tif;*.tiff", vxftTIFF},  // then the chosen type
      {"/t/photo.xyz", "", "*.bmp", vxftBMP},     // an unknown extension falls to the type too
      {"/t/photo.pbm", "", "*.png", vxftPXM},     // a format without parameters
      {"/t/photo", "", "", 0},
  };
  for (const TCase& c : cases) {
    uint16_t pages = 99;
    int32_t type = -1;
    VXTypedFormat(c.Name, c.DefaultExt, c.Pattern, pages, type);
    EXPECT_EQ(type, c.Type) << c.Name;
    const TVXFileFormatInfo* info = c.Type ? VXFindFileFormatByType(c.Type) : nullptr;
    EXPECT_EQ(pages, info ? info->DialogPages : 0) << c.Name;
  }
  uint16_t pages = 0;
  int32_t type = 0;
  VXTypedFormat("a.pbm", "", "", pages, type);
  EXPECT_EQ(pages, 0);  // the Advanced button stays disabled for it
  VXTypedFormat("a.jpg", "", "", pages, type);
  EXPECT_NE(pages, 0);
}
