// The picture dialogs run on the headless window system: the open dialog previews
// and describes the selected file (a picture, a two-page TIFF, a damaged file), the
// save dialog keeps the typed name's extension in step with the chosen type, appends
// it before asking about an existing file, and on Cancel leaves the attached
// parameters as they were; a picture of the open dialog is compared with a reviewed
// golden image.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "forms.h"
#include "imaging/io/dialogs/dlg_testutil.h"
#include "sysutils.h"
#include "uibackend.h"
#include "vistrelio.h"
#include "vxopensavedlg.h"
#include "winpaint.h"
#include "winuser.h"

namespace {

THeadlessBackend& Headless() {
  if (!HeadlessBackend()) SetUIBackend(std::make_unique<THeadlessBackend>());
  Application->ResetTerminated();
  return *HeadlessBackend();
}

// A 40 x 30 picture, a two-page TIFF, a 1-bit BMP and a damaged PNG, made by Pillow.
void MakeFixtures(const iotest::TTempDir& Dir) {
  iotest::Python(
      "import sys\nfrom PIL import Image\n"
      "d = sys.argv[1]\n"
      "im = Image.new('RGB', (40, 30))\n"
      "im.putdata([(x * 6, y * 8, (x + y) * 3) for y in range(30) for x in range(40)])\n"
      "im.save(d + '/scene.png')\n"
      "im.save(d + '/pages.tif', save_all=True, append_images=[im.rotate(90)])\n"
      "Image.new('1', (100, 10), 1).save(d + '/mono.bmp')\n"
      "open(d + '/broken.png', 'wb').write(b'\\x89PNG\\r\\n\\x1a\\n' + b'\\0' * 20)\n",
      {Dir / ""});
}

void PressKey(TForm* Form, uint16_t Key) { HeadlessBackend()->KeyPress(Form->GetHandle(), Key); }

}  // namespace

TEST(PictureDialogs, OpenPreviewsAndDescribesTheSelectedFile) {
  StartLibrary();
  Headless();
  iotest::TTempDir dir;
  MakeFixtures(dir);
  TOpenVistrelDialog d(nullptr);
  d.MsgLanguage = msEnglish;
  d.SetInitialDir(dir / "");
  struct TSeen {
    String Size, Colors, Memory;
    bool PreviewEnabled = false;
    int32_t ImageWidth = 0, ImageHeight = 0;
    bool Frames = false, PlayEnabled = false;
    int32_t Thumbnails = 0;
  };
  std::vector<TSeen> seen;
  int selections = 0;
  d.OnSelectionChange = [&](TObject*) { ++selections; };
  auto record = [&] {
    TVXBitmap* b = d.GetVistrelView()->GetImageBitmap();
    seen.push_back({d.GetPicLabel(0)->GetCaption(), d.GetPicLabel(1)->GetCaption(), d.GetInfoLabel(1)->GetCaption(),
                    d.GetPreviewButton()->GetEnabled(), b->GetWidth(), b->GetHeight(),
                    d.GetVistrelMView()->GetVisible(), d.GetPlayButton()->GetEnabled(),
                    d.GetVistrelMView()->GetImageCount()});
  };
  iotest::TRgb preview;
  d.OnShow = [&](TObject*) {
    TOpenDialog* sys = d.GetSystemDialog();
    for (const char* name : {"pages.tif", "mono.bmp", "broken.png", "scene.png"}) {
      sys->SelectEntry(name);
      record();
    }
    preview = iotest::BitmapRgb(d.GetVistrelView()->GetImageBitmap());
    EXPECT_EQ(d.GetFileName(), dir / "scene.png");  // the live path
    PressKey(d.GetForm(), VK_RETURN);
  };
  ASSERT_TRUE(d.Execute());
  EXPECT_EQ(d.GetFileName(), dir / "scene.png");
  ASSERT_EQ(d.GetFiles().size(), 1u);
  EXPECT_EQ(selections, 4);
  ASSERT_EQ(seen.size(), 4u);
  // The two pages of the TIFF are shown as two thumbnails, the first one described.
  EXPECT_EQ(seen[0].Size, "40 x 30 pixel , 2 frames");
  EXPECT_TRUE(seen[0].Frames);
  EXPECT_EQ(seen[0].Thumbnails, 2);
  EXPECT_TRUE(seen[0].PlayEnabled);
  EXPECT_FALSE(seen[1].Frames);
  EXPECT_FALSE(seen[1].PlayEnabled);
  EXPECT_EQ(seen[1].Size, "100 x 10 pixel");
  EXPECT_EQ(seen[1].Colors, "2 Colors (1 bit)");
  EXPECT_NE(seen[1].Memory.find("Mem: 160 byte"), String::npos) << seen[1].Memory;
  // A damaged file clears the preview and the labels, and reports nothing.
  EXPECT_EQ(seen[2].Size, "");
  EXPECT_FALSE(seen[2].PreviewEnabled);
  EXPECT_EQ(seen[3].Size, "40 x 30 pixel");
  EXPECT_EQ(seen[3].Colors, "16777216 Colors (24 bit)");
  EXPECT_TRUE(seen[3].PreviewEnabled);
  EXPECT_EQ(iotest::MaxDifference(preview, iotest::PillowRgb(dir / "scene.png")), 0);
  // After the dialog the panels are kept for the next run, and the preview is empty.
  EXPECT_EQ(d.GetPicturePanel()->GetParent(), nullptr);
  EXPECT_LE(d.GetVistrelView()->GetImageBitmap()->GetWidth(), 1);
}

TEST(PictureDialogs, UncheckedPreviewReadsOnlyTheParametersAndFramesCanBeOff) {
  StartLibrary();
  Headless();
  iotest::TTempDir dir;
  MakeFixtures(dir);
  TOpenVistrelDialog d(nullptr);
  d.MsgLanguage = msEnglish;
  d.SetInitialDir(dir / "");
  String size;
  int32_t width = -1;
  d.OnShow = [&](TObject*) {
    d.GetPreviewCheck()->SetChecked(false);
    d.GetSystemDialog()->SelectEntry("pages.tif");
    size = d.GetPicLabel(0)->GetCaption();
    width = d.GetVistrelView()->GetImageBitmap()->GetWidth();
    PressKey(d.GetForm(), VK_ESCAPE);
  };
  EXPECT_FALSE(d.Execute());
  EXPECT_EQ(size, "40 x 30 pixel");  // frame count 1 without a preview
  EXPECT_LE(width, 1);
  // Without ShowAllFrames a multi-page file previews as its first page.
  d.GetPreviewCheck()->SetChecked(true);
  d.SetShowAllFrames(false);
  bool frames = true, play = true;
  d.OnShow = [&](TObject*) {
    d.GetSystemDialog()->SelectEntry("pages.tif");
    size = d.GetPicLabel(0)->GetCaption();
    width = d.GetVistrelView()->GetImageBitmap()->GetWidth();
    frames = d.GetVistrelMView()->GetVisible();
    play = d.GetPlayButton()->GetEnabled();
    PressKey(d.GetForm(), VK_ESCAPE);
  };
  EXPECT_FALSE(d.Execute());
  EXPECT_EQ(size, "40 x 30 pixel , 2 frames");
  EXPECT_EQ(width, 40);
  EXPECT_FALSE(frames);
  EXPECT_FALSE(play);
}

TEST(PictureDialogs, SaveKeepsTheExtensionInStepAndWritesTheChosenFormat) {
  StartLibrary();
  Headless();
  iotest::TTempDir dir;
  TVistrelIO io(nullptr);
  io.GetBitmap()->Assign(iotest::MakePicture(32, 24).get());
  TSaveVistrelDialog d(nullptr);
  d.MsgLanguage = msEnglish;
  EXPECT_FALSE(d.Execute());  // nothing attached
  d.SetAttachedVistrelIO(&io);
  d.SetAttachedVistrelIO(nullptr);  // ignored
  ASSERT_EQ(d.GetAttachedVistrelIO(), &io);
  d.SetInitialDir(dir / "");
  const int32_t pngEntry = VXFilterIndexOfFile(d.GetFilter(), "x.png");
  const int32_t pbmEntry = VXFilterIndexOfFile(d.GetFilter(), "x.pbm");
  ASSERT_GT(pngEntry, 1);
  String renamed, withPbm;
  bool advancedPng = false, advancedPbm = true, timerRunning = false;
  int32_t typeSeen = 0;
  d.OnShow = [&](TObject*) {
    TOpenDialog* sys = d.GetSystemDialog();
    timerRunning = d.GetTimer()->GetEnabled();
    sys->SetTypedName("my.photo.jpg");
    sys->ChangeType(pngEntry);
    renamed = sys->GetTypedName();
    advancedPng = d.GetAdvancedButton()->GetEnabled();
    typeSeen = io.GetParams()->FileType;
    sys->ChangeType(pbmEntry);
    withPbm = sys->GetTypedName();
    advancedPbm = d.GetAdvancedButton()->GetEnabled();
    sys->ChangeType(pngEntry);
    sys->SetTypedName("plain");  // the chosen type's extension completes it
    PressKey(d.GetForm(), VK_RETURN);
  };
  ASSERT_TRUE(d.Execute());
  EXPECT_TRUE(timerRunning);
  EXPECT_FALSE(d.GetTimer()->GetEnabled());  // stopped with the dialog
  EXPECT_EQ(renamed, "my.photo.png");
  EXPECT_EQ(withPbm, "my.photo.pxm");
  EXPECT_TRUE(advancedPng);
  EXPECT_FALSE(advancedPbm);
  EXPECT_EQ(typeSeen, vxftPNG);
  EXPECT_EQ(d.GetFilterIndex(), pngEntry);
  ASSERT_EQ(d.GetFileName(), dir / "plain.png");
  io.SaveToFile(d.GetFileName());
  ASSERT_FALSE(io.GetAborting());
  EXPECT_EQ(iotest::Python("import sys\nfrom PIL import Image\nprint(Image.open(sys.argv[1]).format)\n",
                           {d.GetFileName()}),
            "PNG\n");
  EXPECT_EQ(iotest::MaxDifference(iotest::PillowRgb(d.GetFileName()), iotest::BitmapRgb(io.GetBitmap())), 0);
}

TEST(PictureDialogs, SaveAsksBeforeReplacingAndCancelRestoresEverything) {
  StartLibrary();
  Headless();
  iotest::TTempDir dir;
  std::ofstream(dir / "exists.png") << "old";
  TVistrelIO io(nullptr);
  io.GetBitmap()->Assign(iotest::MakePicture(8, 8).get());
  TSaveVistrelDialog d(nullptr);
  d.MsgLanguage = msEnglish;
  d.SetAttachedVistrelIO(&io);
  d.SetInitialDir(dir / "");
  d.SetOptions(d.GetOptions() | TOpenOptions{ofOverwritePrompt});
  const int32_t pngEntry = VXFilterIndexOfFile(d.GetFilter(), "x.png");
  std::vector<String> asked;
  d.ConfirmOverwrite = [&](const String& Name) {
    asked.push_back(Name);
    return asked.size() > 1;
  };
  d.OnShow = [&](TObject*) {
    d.GetSystemDialog()->ChangeType(pngEntry);
    d.GetSystemDialog()->SetTypedName("exists");
    PressKey(d.GetForm(), VK_RETURN);  // "no": the dialog stays
    PressKey(d.GetForm(), VK_RETURN);  // "yes"
  };
  ASSERT_TRUE(d.Execute());
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0], dir / "exists.png");  // asked with the extension already appended
  EXPECT_EQ(d.GetFileName(), dir / "exists.png");

  // Cancel: parameters changed while the dialog ran (as the parameters dialog
  // would change them) and the type chosen are all undone; the name stays.
  io.GetParams()->JPEGQuality = 55;
  io.GetParams()->FileType = vxftBMP;
  const int32_t entryBefore = d.GetFilterIndex();
  d.OnShow = [&](TObject*) {
    io.GetParams()->JPEGQuality = 10;
    io.GetParams()->PNGInterlaced = !io.GetParams()->PNGInterlaced;
    d.GetSystemDialog()->ChangeType(1);
    d.GetSystemDialog()->SetTypedName("other");
    PressKey(d.GetForm(), VK_ESCAPE);
  };
  const bool interlaced = io.GetParams()->PNGInterlaced;
  EXPECT_FALSE(d.Execute());
  EXPECT_EQ(io.GetParams()->JPEGQuality, 55);
  EXPECT_EQ(io.GetParams()->PNGInterlaced, interlaced);
  EXPECT_EQ(io.GetParams()->FileType, vxftBMP);
  EXPECT_EQ(d.GetFileName(), dir / "exists.png");
  EXPECT_EQ(d.GetFilterIndex(), entryBefore);
}

TEST(PictureDialogs, AttachedComponentIsForgottenWhenFreedAndPropertiesKeepTheirRules) {
  TSaveVistrelDialog d(nullptr);
  d.MsgLanguage = msEnglish;
  {
    TVistrelIO io(nullptr);
    d.SetAttachedVistrelIO(&io);
    EXPECT_EQ(d.GetAttachedVistrelIO(), &io);
  }
  EXPECT_EQ(d.GetAttachedVistrelIO(), nullptr);
  EXPECT_FALSE(d.Execute());
  // The start folder is kept without its trailing separator, except the root.
  d.SetInitialDir("/tmp/pictures/");
  EXPECT_EQ(d.GetInitialDir(), "/tmp/pictures");
  d.SetInitialDir("/");
  EXPECT_EQ(d.GetInitialDir(), "/");
  // AlwaysAnimate needs every frame shown.
  d.SetShowAllFrames(false);
  d.SetAlwaysAnimate(true);
  EXPECT_TRUE(d.GetShowAllFrames());
}

TEST(PictureDialogs, OpenDialogWithAPreviewLooksAsReviewed) {
  StartLibrary();
  Headless();
  iotest::TTempDir dir;
  MakeFixtures(dir);
  TOpenVistrelDialog d(nullptr);
  d.MsgLanguage = msEnglish;
  d.SetInitialDir(dir / "");
  const String shot = dir / "shot.png";
  d.OnShow = [&](TObject*) { d.GetSystemDialog()->SelectEntry("scene.png"); };
  // The picture is taken once the shown dialog has nothing left to do.
  bool taken = false;
  Application->OnIdle = [&](TObject*, bool&) {
    if (taken || !d.GetForm()) return;
    taken = true;
    UpdateAllWindows();
    EXPECT_TRUE(SaveWindowToPNG(d.GetForm()->GetHandle(), shot));
    PressKey(d.GetForm(), VK_ESCAPE);
  };
  EXPECT_FALSE(d.Execute());
  Application->OnIdle = nullptr;
  ASSERT_TRUE(taken);
  const String golden = String(TARNWICK_TEST_DATA) + "/io/opendlg-preview.png";
  if (std::getenv("TARNWICK_UPDATE_GOLDEN")) std::filesystem::copy_file(shot, golden, std::filesystem::copy_options::overwrite_existing);
  // The folder line at the top names the temporary folder, which differs from run to
  // run: the comparison starts below it.
  const std::string diff = iotest::Python(
      "import sys\nimport numpy as np\nfrom PIL import Image\n"
      "a = np.asarray(Image.open(sys.argv[1]).convert('RGB')).astype(int)\n"
      "b = np.asarray(Image.open(sys.argv[2]).convert('RGB')).astype(int)\n"
      "print(-1 if a.shape != b.shape else int((np.abs(a[60:] - b[60:]).max(axis=2) > 40).sum()))\n",
      {golden, shot});
  const long different = std::atol(diff.c_str());
  EXPECT_GE(different, 0) << "golden picture missing or of another size";
  EXPECT_LT(different, 300);
}
