// The picture dialogs run on the headless window system: the open dialog previews
// and describes the selected file (a picture, a two-page TIFF, a damaged file), the
// save dialog keeps the typed name's extension in step with the chosen type, appends
// it before asking about an existing file, and on Cancel leaves the attached
// parameters as they were; a picture of the open dialog is compared with a reviewed
// golden image.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "extctrls.h"
#include "forms.h"
#include "iopreviews.h"
#include "imaging/io/dialogs/dlg_testutil.h"
#include "imaging/io/video_testutil.h"
#include "sysutils.h"
#include "uibackend.h"
#include "vistrelio.h"
#include "vxmio.h"
#include "vxopensavedlg.h"
#include "winpaint.h"
#include "winuser.h"

namespace {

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

// While the thumbnail view's frames are still loading, repaints it so that it goes
// on loading, and asks for another idle round; bounded, so that a fault fails
// instead of hanging. Returns true while the caller must wait.
bool StillLoading(TVistrelMView* View, bool Loaded, int32_t& Rounds, bool& Done) {
  if (Loaded || ++Rounds >= 5000) return false;
  View->Invalidate();
  UpdateAllWindows();
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  Done = false;
  return true;
}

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
  const int32_t pngEntry = VXFilterIndexOfFile(d.BuildFilter(), "x.png");
  const int32_t pbmEntry = VXFilterIndexOfFile(d.BuildFilter(), "x.pbm");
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
    d.GetAdvancedButton()->Click();  // the PNG page of the parameters dialog
    sys->SetTypedName("plain");  // the chosen type's extension completes it
    PressKey(d.GetForm(), VK_RETURN);
  };
  int32_t previewsAsked = 0, previewsType = 0;
  io.OnDoPreviews = [&](TObject*, bool& Handled) {
    ++previewsAsked;
    previewsType = io.GetParams()->FileType;
    Handled = true;
  };
  ASSERT_TRUE(d.Execute());
  EXPECT_EQ(previewsAsked, 1);
  EXPECT_EQ(previewsType, vxftPNG);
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
  const int32_t pngEntry = VXFilterIndexOfFile(d.BuildFilter(), "x.png");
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

// A picture dialog runs once at a time: Execute from inside its own run returns
// false at once and leaves the running dialog as it is, which then takes the name
// typed into it.
TEST(PictureDialogs, ADialogRunFromInsideItsOwnRunIsRefused) {
  StartLibrary();
  Headless();
  iotest::TTempDir dir;
  MakeFixtures(dir);
  TVistrelIO io(nullptr);
  io.GetBitmap()->Assign(iotest::MakePicture(8, 8).get());
  TOpenVistrelDialog open(nullptr);
  TSaveVistrelDialog save(nullptr);
  save.SetAttachedVistrelIO(&io);
  for (TOpenVistrelDialog* d : std::initializer_list<TOpenVistrelDialog*>{&open, &save}) {
    SCOPED_TRACE(d == &open ? "open" : "save");
    const String name = dir / (d == &open ? "scene.png" : "saved.png");
    d->SetInitialDir(dir / "");
    int32_t shows = 0;
    bool nested = true;
    TOpenDialog *outer = nullptr, *after = nullptr;
    d->OnShow = [&](TObject*) {
      if (++shows > 1) {  // a second run did show: ended, so that the case ends
        PressKey(d->GetForm(), VK_ESCAPE);
        return;
      }
      outer = d->GetSystemDialog();
      nested = d->Execute();
      after = d->GetSystemDialog();
      if (after) after->SetTypedName(name);
      if (TForm* f = d->GetForm()) PressKey(f, VK_RETURN);
    };
    // A dialog the keys did not end is ended later, so that the case ends.
    TTimer rescue(nullptr);
    rescue.SetInterval(3000);
    rescue.SetOnTimer([&](TObject*) {
      rescue.SetEnabled(false);
      if (auto* f = dynamic_cast<TCustomForm*>(FindControl(GetActiveWindow()))) f->SetModalResult(mrAbort);
    });
    rescue.SetEnabled(true);
    EXPECT_TRUE(d->Execute());
    EXPECT_EQ(shows, 1);
    EXPECT_FALSE(nested);
    EXPECT_EQ(after, outer);
    EXPECT_EQ(d->GetFileName(), name);
    EXPECT_EQ(d->GetSystemDialog(), nullptr);
  }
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
  // Older form data with the dropped "FileEditStyle" reads its identifier and goes on.
  TReader legacy({{TReader::TValue::vaIdent, 0, "fsEdit", {}}, {TReader::TValue::vaInteger, 7, "", {}}});
  EXPECT_TRUE(d.ReadLegacyProperty("FileEditStyle", legacy));
  EXPECT_EQ(legacy.ReadInteger(), 7);
  EXPECT_FALSE(d.ReadLegacyProperty("NoSuchProperty", legacy));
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

TEST(PictureDialogs, PreviewWindowShowsThePictureOrTheSelectedFrameAndEscapeClosesIt) {
  StartLibrary();
  Headless();
  iotest::TTempDir dir;
  MakeFixtures(dir);
  iotest::Python(
      "import sys\nfrom PIL import Image\n"
      "Image.new('RGB', (150, 120), (200, 30, 90)).save(sys.argv[1] + '/big.png')\n"
      "Image.new('RGB', (1500, 20), (10, 120, 250)).save(sys.argv[1] + '/wide.png')\n",
      {dir / ""});
  TOpenVistrelDialog d(nullptr);
  d.MsgLanguage = msEnglish;
  d.SetInitialDir(dir / "");
  struct TWindow {
    String Caption;
    int32_t ClientWidth = 0, ClientHeight = 0;
    iotest::TRgb Picture;
  };
  std::vector<TWindow> windows;
  // Each preview window is described and closed with Escape once it is up.
  Application->OnIdle = [&](TObject*, bool&) {
    auto* form = dynamic_cast<TForm*>(FindOwned(&d, "PreviewForm"));
    if (!form || !form->GetVisible() || windows.size() > 10) return;
    auto* view = dynamic_cast<TVistrelVect*>(FindOwned(form, "VistrelView"));
    ASSERT_NE(view, nullptr);
    windows.push_back({form->GetCaption(), form->GetClientWidth(), form->GetClientHeight(),
                       iotest::BitmapRgb(view->GetImageBitmap())});
    PressKey(form, VK_ESCAPE);
  };
  bool gone = false;
  d.OnShow = [&](TObject*) {
    TOpenDialog* sys = d.GetSystemDialog();
    for (const char* name : {"scene.png", "big.png", "wide.png"}) {
      sys->SelectEntry(name);
      d.PreviewClick();
    }
    sys->SelectEntry("pages.tif");
    d.GetVistrelMView()->SetSelectedImage(1);
    d.PreviewClick();
    gone = FindOwned(&d, "PreviewForm") == nullptr;
    PressKey(d.GetForm(), VK_ESCAPE);
  };
  EXPECT_FALSE(d.Execute());
  Application->OnIdle = nullptr;
  EXPECT_TRUE(gone);  // freed once closed
  ASSERT_EQ(windows.size(), 4u);
  struct TExpected {
    const char* File;
    int32_t Width, Height;  // client size: 100 at least, the screen at most
  };
  const TExpected expected[] = {{"scene.png", 100, 100}, {"big.png", 150, 120}, {"wide.png", 1024, 100},
                                {"pages.tif", 100, 100}};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(expected[i].File);
    EXPECT_EQ(windows[i].Caption, dir / expected[i].File);
    EXPECT_EQ(windows[i].ClientWidth, expected[i].Width);
    EXPECT_EQ(windows[i].ClientHeight, expected[i].Height);
    EXPECT_EQ(iotest::MaxDifference(windows[i].Picture, iotest::PillowRgb(dir / expected[i].File)), 0);
  }
  // The frame shown is the selected one: the second page, turned.
  EXPECT_EQ(windows[3].ClientWidth, 100);
  const String second = dir / "second.png";
  iotest::Python("import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\nim.seek(1)\nim.save(sys.argv[2])\n",
                 {dir / "pages.tif", second});
  EXPECT_EQ(iotest::MaxDifference(windows[3].Picture, iotest::PillowRgb(second)), 0);
}

namespace {

std::vector<int32_t> Qualities(const TVistrelMIO& M) {
  std::vector<int32_t> q;
  for (int32_t i = 0; i < M.GetParamsCount(); ++i) q.push_back(M.GetParams(i)->JPEGQuality);
  return q;
}

// The parameters dialog, once shown, takes Quality on its JPEG page and is confirmed.
void ConfirmQualityWhenShown(TVistrelMIO& Mio, const String& Quality) {
  Mio.SimplifiedParamsDialogs = false;
  Mio.OnIOPreview = [Quality](TObject*, TForm* Form) {
    auto* p = static_cast<TfIOPreviews*>(Form);
    p->OnActivate = [p, Quality](TObject* Sender) {
      const bool first = !p->GetActivated();
      p->FormActivate(Sender);
      if (!first) return;
      p->Edit22->SetText(Quality);
      PressKey(p, VK_RETURN);
    };
  };
}

}  // namespace

TEST(PictureDialogs, SaveForAMultiImageComponentEditsEverySetAndCancelRestoresThemAll) {
  StartLibrary();
  Headless();
  iotest::TTempDir dir;
  // The component itself, or the thumbnail view whose component is used.
  for (const bool attachView : {false, true}) {
    SCOPED_TRACE(attachView ? "thumbnail view" : "multi-image component");
    TVistrelMView view(nullptr);
    for (int32_t i = 0; i < 3; ++i) {
      view.InsertImage(i);
      view.SetImageBitmap(i, iotest::MakePicture(12 + i, 9).get());
    }
    TVistrelMIO& mio = *view.GetMIO();
    for (int32_t i = 0; i < 3; ++i) {
      mio.GetParams(i)->JPEGQuality = 10 + i;
      mio.GetParams(i)->FileName = "image" + IntToStr(i);
    }
    mio.MsgLanguage = msEnglish;
    TSaveVistrelDialog d(nullptr);
    d.MsgLanguage = msGerman;
    TComponent* attached = attachView ? static_cast<TComponent*>(&view) : &mio;
    d.SetAttachedVistrelIO(attached);
    ASSERT_EQ(d.GetAttachedVistrelIO(), attached);
    EXPECT_EQ(d.MsgLanguage, attachView ? msGerman : msEnglish);  // a component's language is taken
    d.MsgLanguage = msEnglish;
    d.SetInitialDir(dir / "");
    const int32_t jpegEntry = VXFilterIndexOfFile(d.BuildFilter(), "x.jpg");
    std::vector<int32_t> afterAdvanced;
    bool advancedEnabled = false;
    auto chooseJpegAndEdit = [&] {
      d.GetSystemDialog()->SetTypedName("album.jpg");
      d.GetSystemDialog()->ChangeType(jpegEntry);
      advancedEnabled = d.GetAdvancedButton()->GetEnabled();
      d.GetAdvancedButton()->Click();
      afterAdvanced = Qualities(mio);
    };
    ConfirmQualityWhenShown(mio, "55");
    d.OnShow = [&](TObject*) {
      chooseJpegAndEdit();
      PressKey(d.GetForm(), VK_ESCAPE);
    };
    EXPECT_FALSE(d.Execute());
    EXPECT_TRUE(advancedEnabled);
    // The dialog for all images wrote the first set's settings into every set ...
    EXPECT_EQ(afterAdvanced, (std::vector<int32_t>{55, 55, 55}));
    // ... and Cancel put every one of them back.
    EXPECT_EQ(Qualities(mio), (std::vector<int32_t>{10, 11, 12}));
    EXPECT_EQ(mio.GetParams(2)->FileName, "image2");

    ConfirmQualityWhenShown(mio, "70");
    d.OnShow = [&](TObject*) {
      chooseJpegAndEdit();
      PressKey(d.GetForm(), VK_RETURN);
    };
    ASSERT_TRUE(d.Execute());
    EXPECT_EQ(d.GetFileName(), dir / "album.jpg");
    EXPECT_EQ(Qualities(mio), (std::vector<int32_t>{70, 70, 70}));
    EXPECT_EQ(mio.GetParams(1)->FileName, "image1");  // only the compression settings are shared
  }

  // Without images there is nothing to save: no dialog, and the custom controls are
  // made and taken down all the same.
  TVistrelMIO empty(nullptr);
  TVistrelMView emptyView(nullptr);
  for (TComponent* attached : std::initializer_list<TComponent*>{&empty, &emptyView}) {
    TSaveVistrelDialog e(nullptr);
    e.SetAttachedVistrelIO(attached);
    int made = 0, takenDown = 0, shown = 0;
    e.OnCreateCustomControls = [&](TObject*) { ++made; };
    e.OnDestroyCustomControls = [&](TObject*) { ++takenDown; };
    e.OnShow = [&](TObject*) { ++shown; };
    EXPECT_FALSE(e.Execute());
    EXPECT_EQ(made, 1);
    EXPECT_EQ(takenDown, 1);
    EXPECT_EQ(shown, 0);
  }
}

TEST(PictureDialogs, FramesAreDescribedFromTheThumbnailViewsParameterSets) {
  StartLibrary();
  Headless();
  iotest::TTempDir dir;
  MakeFixtures(dir);
  TOpenVistrelDialog d(nullptr);
  d.MsgLanguage = msEnglish;
  d.SetInitialDir(dir / "");
  d.AutoAdjustDPI = true;
  String firstSize, secondSize, secondDpi, changedDpi;
  bool adjusting = false;
  d.OnShow = [&](TObject*) {
    d.GetSystemDialog()->SelectEntry("pages.tif");
    adjusting = d.GetVistrelMView()->GetMIO()->AutoAdjustDPI;
    firstSize = d.GetPicLabel(0)->GetCaption();
  };
  // Once the dialog is up, the frames load as the view paints them.
  int32_t rounds = 0;
  bool loaded = false;
  Application->OnIdle = [&](TObject*, bool& Done) {
    if (!d.GetForm() || !secondSize.empty()) return;
    TVistrelMView* view = d.GetVistrelMView();
    TVistrelMIO* mio = view->GetMIO();
    loaded = view->GetPendingLoadCount() == 0 && mio->GetParamsCount() == 2 && mio->GetParams(0)->FileType == vxftTIFF &&
             mio->GetParams(1)->FileType == vxftTIFF;
    if (StillLoading(view, loaded, rounds, Done)) return;
    view->SetFocus();
    PressKey(d.GetForm(), VK_END);  // the user selects the last frame
    Application->ProcessMessages();
    secondSize = d.GetPicLabel(0)->GetCaption();
    secondDpi = d.GetPicLabel(2)->GetCaption();
    // What the labels say is the frame's set.
    mio->GetParams(1)->SetDpiX(600);
    mio->GetParams(1)->SetDpiY(300);
    PressKey(d.GetForm(), VK_HOME);
    PressKey(d.GetForm(), VK_END);
    Application->ProcessMessages();
    changedDpi = d.GetPicLabel(2)->GetCaption();
    PressKey(d.GetForm(), VK_ESCAPE);
  };
  EXPECT_FALSE(d.Execute());
  Application->OnIdle = nullptr;
  EXPECT_TRUE(adjusting);  // the dialog's resolution rule reaches the frames
  ASSERT_TRUE(loaded);
  EXPECT_EQ(firstSize, "40 x 30 pixel , 2 frames");
  EXPECT_EQ(secondSize, "40 x 30 pixel , 2 frames");  // the second page has the first one's size
  EXPECT_NE(secondDpi, "");
  EXPECT_EQ(changedDpi, "600 x 300 dpi");
}

TEST(PictureDialogs, SeveralFilesAreMarkedWithControlOrTypedInQuotes) {
  StartLibrary();
  THeadlessBackend& ui = Headless();
  iotest::TTempDir dir;
  MakeFixtures(dir);
  TOpenVistrelDialog d(nullptr);
  d.MsgLanguage = msEnglish;
  d.SetInitialDir(dir / "");
  d.SetOptions(TOpenOptions{ofHideReadOnly, ofAllowMultiSelect, ofFileMustExist});
  String typed, toggledOff, described;
  std::vector<std::vector<String>> asked;
  d.OnCanClose = [&](TObject*, bool& Can) {
    asked.push_back(d.GetFiles());
    Can = asked.size() > 1;  // the first confirmation is refused: the dialog stays open
  };
  d.OnShow = [&](TObject*) {
    TOpenDialog* sys = d.GetSystemDialog();
    sys->SelectEntry("scene.png");
    sys->MarkEntry("mono.bmp");
    sys->MarkEntry("scene.png");  // taken off again
    toggledOff = sys->GetTypedName();
    sys->MarkEntry("scene.png");
    typed = sys->GetTypedName();
    described = d.GetPicLabel(0)->GetCaption();  // the first quoted name is previewed
    PressKey(d.GetForm(), VK_RETURN);
    PressKey(d.GetForm(), VK_RETURN);
  };
  ASSERT_TRUE(d.Execute());
  EXPECT_EQ(toggledOff, "mono.bmp");
  EXPECT_EQ(typed, "\"mono.bmp\" \"scene.png\"");
  EXPECT_EQ(described, "100 x 10 pixel");
  const std::vector<String> both{dir / "mono.bmp", dir / "scene.png"};
  EXPECT_EQ(asked, (std::vector<std::vector<String>>{both, both}));
  EXPECT_EQ(d.GetFiles(), both);
  EXPECT_EQ(d.GetFileName(), dir / "mono.bmp");

  // A typed list naming a missing file is refused with a message; Cancel then keeps
  // the name chosen before.
  asked.clear();
  ui.LastMessageText.clear();
  d.OnShow = [&](TObject*) {
    d.GetSystemDialog()->SetTypedName("\"scene.png\" \"gone.png\"");
    PressKey(d.GetForm(), VK_RETURN);
    PressKey(d.GetForm(), VK_ESCAPE);
  };
  EXPECT_FALSE(d.Execute());
  EXPECT_NE(ui.LastMessageText.find("gone.png"), String::npos) << ui.LastMessageText;
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(d.GetFileName(), dir / "mono.bmp");
}

TEST(PictureDialogs, ZoomListTypeChangesAndTheSaveDialogsOptions) {
  StartLibrary();
  Headless();
  iotest::TTempDir dir;
  MakeFixtures(dir);
  TOpenVistrelDialog d(nullptr);
  d.MsgLanguage = msEnglish;
  d.SetInitialDir(dir / "");
  int32_t typeChanges = 0;
  d.OnTypeChange = [&](TObject*) { ++typeChanges; };
  struct TZoom {
    String Item;
    bool AutoFit;
    double Zoom;
  };
  std::vector<TZoom> zooms;
  int32_t changesOnSameEntry = -1;
  d.OnShow = [&](TObject*) {
    TOpenDialog* sys = d.GetSystemDialog();
    sys->SelectEntry("scene.png");
    TComboBox* zoom = d.GetZoomCombo();
    for (int32_t item : {8, 0}) {  // "200%", then the fitting entry
      zoom->SetItemIndex(item);
      zoom->OnChange(zoom);
      zooms.push_back({zoom->GetItems()->Get(item), d.GetVistrelView()->GetAutoFit(), d.GetVistrelView()->GetZoomX()});
    }
    sys->ChangeType(d.GetFilterIndex());  // the entry already chosen
    changesOnSameEntry = typeChanges;
    sys->ChangeType(2);
    PressKey(d.GetForm(), VK_ESCAPE);
  };
  EXPECT_FALSE(d.Execute());
  ASSERT_EQ(zooms.size(), 2u);
  EXPECT_EQ(zooms[0].Item, "200%");
  EXPECT_FALSE(zooms[0].AutoFit);
  EXPECT_DOUBLE_EQ(zooms[0].Zoom, 200.0);
  EXPECT_EQ(zooms[1].Item, "Fit");
  EXPECT_TRUE(zooms[1].AutoFit);
  EXPECT_EQ(changesOnSameEntry, 0);
  EXPECT_EQ(typeChanges, 1);

  // The save dialog without its options shows neither the preview nor Advanced.
  TVistrelIO io(nullptr);
  io.GetBitmap()->Assign(iotest::MakePicture(8, 8).get());
  const struct {
    TVXSaveDlgOpt Options;
    bool Preview, Advanced;
  } cases[] = {{TVXSaveDlgOpt{sdShowPreview, sdShowAdvanced}, true, true},
               {TVXSaveDlgOpt{sdShowAdvanced}, false, true},
               {TVXSaveDlgOpt{sdShowPreview}, true, false}};
  for (const auto& c : cases) {
    TSaveVistrelDialog s(nullptr);
    s.SetAttachedVistrelIO(&io);
    s.SetInitialDir(dir / "");
    s.ExOptions = c.Options;
    bool panel = !c.Preview, check = !c.Preview, advanced = !c.Advanced;
    s.OnShow = [&](TObject*) {
      panel = s.GetPicturePanel()->GetVisible() && s.GetPicturePanel()->GetParent() != nullptr;
      check = s.GetPreviewCheck()->GetVisible();
      advanced = s.GetAdvancedButton()->GetVisible();
      PressKey(s.GetForm(), VK_ESCAPE);
    };
    EXPECT_FALSE(s.Execute());
    EXPECT_EQ(panel, c.Preview);
    EXPECT_EQ(check, c.Preview);
    EXPECT_EQ(advanced, c.Advanced);
  }
}

// A film selected in the open dialog is described like a picture: its frame size,
// colours, resolution and file size, and the film's own frame count (ffprobe counts
// it) although only its first frames become thumbnails; first from the film itself
// while no thumbnail is loaded, then from the loaded frames' parameter sets.
TEST(PictureDialogs, FilmsAreDescribedWithTheirOwnFrameCount) {
  if (!iotest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  StartLibrary();
  Headless();
  iotest::TTempDir dir;
  iotest::MakeVideo(dir, "film.mpg", "mpeg1video", "64x48", 25, 300);
  iotest::MakeVideo(dir, "clip.avi", "mjpeg", "80x60", 15, 12);
  auto probed = [&](const char* Name) {
    const std::string out = CaptureCommand("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                           "stream=nb_read_frames -of csv=p=0 '" + dir / Name + "'");
    return std::atoi(out.c_str());
  };
  ASSERT_EQ(probed("film.mpg"), 300);
  ASSERT_EQ(probed("clip.avi"), 12);
  TOpenVistrelDialog d(nullptr);
  d.MsgLanguage = msEnglish;
  d.SetInitialDir(dir / "");
  struct TSeen {
    String Labels[5];
    int32_t Thumbnails = 0;
  };
  auto seen = [&] {
    TSeen s{{d.GetPicLabel(0)->GetCaption(), d.GetPicLabel(1)->GetCaption(), d.GetPicLabel(2)->GetCaption(),
             d.GetInfoLabel(0)->GetCaption(), d.GetInfoLabel(1)->GetCaption()},
            d.GetVistrelMView()->GetImageCount()};
    return s;
  };
  TSeen clip, film, loaded;
  bool framesLoaded = false;
  d.OnShow = [&](TObject*) {
    d.GetSystemDialog()->SelectEntry("clip.avi");
    clip = seen();
    d.GetSystemDialog()->SelectEntry("film.mpg");
    film = seen();
  };
  int32_t rounds = 0;
  Application->OnIdle = [&](TObject*, bool& Done) {
    if (!d.GetForm() || !loaded.Labels[0].empty()) return;
    TVistrelMView* view = d.GetVistrelMView();
    TVistrelMIO* mio = view->GetMIO();
    framesLoaded = mio->GetParamsCount() > 1 && mio->GetParams(0)->Width == 64 && mio->GetParams(1)->Width == 64;
    if (StillLoading(view, framesLoaded, rounds, Done)) return;
    view->SetFocus();
    PressKey(d.GetForm(), VK_RIGHT);  // the user selects the second frame
    Application->ProcessMessages();
    loaded = seen();
    PressKey(d.GetForm(), VK_ESCAPE);
  };
  EXPECT_FALSE(d.Execute());
  Application->OnIdle = nullptr;
  EXPECT_EQ(clip.Labels[0], "80 x 60 pixel , 12 frames");
  EXPECT_EQ(clip.Thumbnails, 12);
  EXPECT_EQ(film.Labels[0], "64 x 48 pixel , 300 frames");
  EXPECT_EQ(film.Thumbnails, 300);
  for (const TSeen* s : {&clip, &film}) {
    EXPECT_EQ(s->Labels[1], "16777216 Colors (24 bit)");
    EXPECT_NE(s->Labels[2].find(" dpi"), String::npos) << s->Labels[2];
    EXPECT_EQ(s->Labels[4].rfind("File: ", 0), 0u) << s->Labels[4];
    EXPECT_NE(s->Labels[4].find("Mem: "), String::npos) << s->Labels[4];
  }
  const int64_t filmBytes = static_cast<int64_t>(std::filesystem::file_size(std::filesystem::path(dir / "film.mpg")));
  EXPECT_NE(film.Labels[4].find("File: " + IntToStr(filmBytes / 1024) + " KB"), String::npos) << film.Labels[4];
  EXPECT_NE(film.Labels[4].find("Mem: 9 KB"), String::npos) << film.Labels[4];  // 48 rows of 192 bytes
  ASSERT_TRUE(framesLoaded);
  EXPECT_EQ(loaded.Labels[0], "64 x 48 pixel , 300 frames");
  EXPECT_EQ(loaded.Labels[1], "16777216 Colors (24 bit)");
}

// Without ShowAllFrames a film previews as one picture, found by its content: its
// first frame, as ffmpeg decodes it, an AVI file as well as an MPEG one.
TEST(PictureDialogs, WithoutAllFramesAFilmPreviewsItsFirstFrame) {
  if (!iotest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  StartLibrary();
  Headless();
  iotest::TTempDir dir;
  TOpenVistrelDialog d(nullptr);
  d.MsgLanguage = msEnglish;
  d.SetInitialDir(dir / "");
  d.SetShowAllFrames(false);
  struct TCase {
    const char* Name;
    const char* Codec;
    int32_t Width, Height;
  };
  for (const TCase c : {TCase{"clip.avi", "mjpeg -q:v 3", 80, 60}, {"film.mpg", "mpeg1video", 64, 48}}) {
    SCOPED_TRACE(c.Name);
    const std::string path = iotest::MakeVideo(dir, c.Name, c.Codec, IntToStr(c.Width) + "x" + IntToStr(c.Height), 25, 30);
    const std::vector<iotest::TRgb> frames = iotest::FfmpegFrames(path, c.Width, c.Height);
    ASSERT_EQ(frames.size(), 30u);
    iotest::TRgb shown;
    bool single = false;
    String size;
    d.OnShow = [&](TObject*) {
      d.GetSystemDialog()->SelectEntry(c.Name);
      shown = iotest::BitmapRgb(d.GetVistrelView()->GetImageBitmap());
      single = d.GetVistrelView()->GetVisible() && !d.GetVistrelMView()->GetVisible();
      size = d.GetPicLabel(0)->GetCaption();
      PressKey(d.GetForm(), VK_ESCAPE);
    };
    EXPECT_FALSE(d.Execute());
    EXPECT_TRUE(single);
    EXPECT_EQ(size, IntToStr(c.Width) + " x " + IntToStr(c.Height) + " pixel , 30 frames");
    EXPECT_LE(iotest::MaxDifference(shown, frames[0]), 3);
  }
}
