// What the picture dialogs report and keep between runs: the save dialog's flag for
// a name whose extension is not the chosen type's, its starting filter and the
// panels' places, the preview window showing its picture as soon as it is up, the
// labels of a dialog opened again, and the format line of a film.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "forms.h"
#include "imaging/io/dialogs/dlg_testutil.h"
#include "imaging/io/video_testutil.h"
#include "sysutils.h"
#include "uibackend.h"
#include "vistrelio.h"
#include "vxopensavedlg.h"
#include "winpaint.h"
#include "winuser.h"

// The flag follows the default extension the dialog ended with: the one of the type
// chosen last, not the one it started with.
TEST(PictureDialogState, ExtensionDifferentComparesWithTheChosenType) {
  StartLibrary();
  Headless();
  iotest::TTempDir dir;
  TVistrelIO io(nullptr);
  io.GetBitmap()->Assign(iotest::MakePicture(8, 8).get());
  TSaveVistrelDialog d(nullptr);
  d.MsgLanguage = msEnglish;
  d.SetAttachedVistrelIO(&io);
  d.SetInitialDir(dir / "");
  const String filter = d.BuildFilter();
  const int32_t png = VXFilterIndexOfFile(filter, "x.png"), bmp = VXFilterIndexOfFile(filter, "x.bmp");
  ASSERT_GT(png, 1);
  ASSERT_NE(png, bmp);
  const struct {
    int32_t StartEntry, ChosenEntry;
    const char* Typed;
    bool Different;
  } cases[] = {{bmp, png, "out.png", false}, {bmp, 0, "out.png", true}, {png, bmp, "out.png", true},
               {png, 0, "out.png", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Typed + (" at entry " + IntToStr(c.ChosenEntry)));
    d.SetFilterIndex(c.StartEntry);
    d.OnShow = [&](TObject*) {
      if (c.ChosenEntry) d.GetSystemDialog()->ChangeType(c.ChosenEntry);
      d.GetSystemDialog()->SetTypedName(c.Typed);
      PressKey(d.GetForm(), VK_RETURN);
    };
    ASSERT_TRUE(d.Execute());
    EXPECT_EQ(d.GetFileName(), dir / c.Typed);
    EXPECT_EQ(d.GetOptions().Contains(ofExtensionDifferent), c.Different);
  }
}

// Without AutoSetFilter a save dialog offers the fixed list it was made with; the
// preview check box and the picture panel stand where the dialog puts them.
TEST(PictureDialogState, SaveDialogStartsWithTheFixedListAndPanelsInPlace) {
  StartLibrary();
  Headless();
  VXUpdateGifAvailability();
  const TVXFileFormatInfo* gif = VXFindFileFormatByType(vxftGIF);
  const String expected =
      String("JPEG Bitmap (JPG)|*.jpg") + (gif && gif->WriteProc ? "|CompuServe Bitmap (GIF)|*.gif" : "") +
      "|TIFF Bitmap (TIF)|*.tif|PaintBrush (PCX)|*.pcx|Portable Network Graphics (PNG)|*.png"
      "|Windows Bitmap (BMP)|*.bmp|OS/2 Bitmap (BMP)|*.bmp|Targa Bitmap (TGA)|*.tga"
      "|Portable PixMap (PXM)|*.pxm|Portable PixMap (PPM)|*.ppm|Portable GreyMap (PGM)|*.pgm"
      "|Portable Bitmap (PBM)|*.pbm|JPEG2000 (JP2)|*.jp2|JPEG2000 Code Stream (J2K)|*.j2k"
      "|Multipage PCX (DCX)|*.dcx";
  iotest::TTempDir dir;
  TVistrelIO io(nullptr);
  io.GetBitmap()->Assign(iotest::MakePicture(8, 8).get());
  TSaveVistrelDialog d(nullptr);
  EXPECT_EQ(d.GetFilter(), expected);
  d.AutoSetFilter = false;
  d.SetAttachedVistrelIO(&io);
  d.SetInitialDir(dir / "");
  String shown;
  d.OnShow = [&](TObject*) {
    shown = d.GetSystemDialog()->GetFilter();
    PressKey(d.GetForm(), VK_ESCAPE);
  };
  EXPECT_FALSE(d.Execute());
  EXPECT_EQ(shown, expected);
  EXPECT_EQ(d.GetPreviewCheck()->GetBoundsRect(), Rect(195, 24, 195 + 130, 24 + 23));
  EXPECT_EQ(d.GetPicturePanel()->GetAlign(), alLeft);
  EXPECT_NE(d.BuildFilter(), expected);  // with AutoSetFilter the registry's list is shown
}

// The preview window shows the picture once it is up, without the user zooming or
// dragging first: pictures smaller than the screen and one wider than it.
TEST(PictureDialogState, PreviewWindowShowsThePictureAtOnce) {
  StartLibrary();
  Headless();
  iotest::TTempDir dir;
  iotest::Python(
      "import sys\nfrom PIL import Image\nd = sys.argv[1]\n"
      "Image.new('RGB', (160, 120), (200, 30, 90)).save(d + '/small.jpg', quality=95)\n"
      "Image.new('RGB', (120, 90), (10, 120, 250)).save(d + '/small.gif')\n"
      "Image.new('RGB', (2400, 300), (40, 160, 60)).save(d + '/wide.jpg', quality=95)\n",
      {dir / ""});
  const struct {
    const char* Name;
    int R, G, B;
  } files[] = {{"small.jpg", 200, 30, 90}, {"small.gif", 10, 120, 250}, {"wide.jpg", 40, 160, 60}};
  TOpenVistrelDialog d(nullptr);
  d.MsgLanguage = msEnglish;
  d.SetInitialDir(dir / "");
  std::vector<COLORREF> centres;
  Application->OnIdle = [&](TObject*, bool&) {
    auto* form = dynamic_cast<TForm*>(FindOwned(&d, "PreviewForm"));
    if (!form || !form->GetVisible() || centres.size() > 10) return;
    UpdateAllWindows();
    centres.push_back(GetWindowPixel(form->GetHandle(), form->GetClientWidth() / 2, form->GetClientHeight() / 2));
    PressKey(form, VK_ESCAPE);
  };
  d.OnShow = [&](TObject*) {
    for (const auto& f : files) {
      d.GetSystemDialog()->SelectEntry(f.Name);
      d.PreviewClick();
    }
    PressKey(d.GetForm(), VK_ESCAPE);
  };
  EXPECT_FALSE(d.Execute());
  Application->OnIdle = nullptr;
  ASSERT_EQ(centres.size(), std::size(files));
  for (size_t i = 0; i < centres.size(); ++i) {
    SCOPED_TRACE(files[i].Name);
    EXPECT_NEAR(GetRValue(centres[i]), files[i].R, 4);
    EXPECT_NEAR(GetGValue(centres[i]), files[i].G, 4);
    EXPECT_NEAR(GetBValue(centres[i]), files[i].B, 4);
  }
}

// A dialog opened again does not describe a file other than the one its name field
// shows: what the last run described goes with its picture when it closes.
TEST(PictureDialogState, ReopenedDialogDescribesNoEarlierFile) {
  StartLibrary();
  Headless();
  iotest::TTempDir dir;
  iotest::Python(
      "import sys\nfrom PIL import Image\nd = sys.argv[1]\n"
      "Image.new('RGB', (40, 30)).save(d + '/scene.png')\n"
      "Image.new('1', (100, 10), 1).save(d + '/mono.bmp')\n",
      {dir / ""});
  TOpenVistrelDialog d(nullptr);
  d.MsgLanguage = msEnglish;
  d.SetInitialDir(dir / "");
  String described;
  d.OnShow = [&](TObject*) {
    d.GetSystemDialog()->SelectEntry("scene.png");
    described = d.GetPicLabel(0)->GetCaption();
    d.GetSystemDialog()->SetTypedName("mono.bmp");
    PressKey(d.GetForm(), VK_RETURN);
  };
  ASSERT_TRUE(d.Execute());
  EXPECT_EQ(described, "40 x 30 pixel");
  ASSERT_EQ(d.GetFileName(), dir / "mono.bmp");
  String nameField, labels[5];
  d.OnShow = [&](TObject*) {
    nameField = d.GetSystemDialog()->GetTypedName();
    for (int32_t i = 0; i < 3; ++i) labels[i] = d.GetPicLabel(i)->GetCaption();
    for (int32_t i = 0; i < 2; ++i) labels[3 + i] = d.GetInfoLabel(i)->GetCaption();
    PressKey(d.GetForm(), VK_ESCAPE);
  };
  EXPECT_FALSE(d.Execute());
  EXPECT_EQ(nameField, "mono.bmp");
  for (const String& l : labels) EXPECT_EQ(l, "") << "an earlier file is still described";
}

// Disabled, the preview and play buttons show their glyphs greyed; enabled, in
// colour.
TEST(PictureDialogState, DisabledButtonsShowGreyGlyphs) {
  StartLibrary();
  Headless();
  iotest::TTempDir dir;
  iotest::Python(
      "import sys\nfrom PIL import Image\nd = sys.argv[1]\nim = Image.new('RGB', (40, 30), (90, 90, 90))\n"
      "im.save(d + '/pages.tif', save_all=True, append_images=[im])\n",
      {dir / ""});
  TOpenVistrelDialog d(nullptr);
  d.MsgLanguage = msEnglish;
  d.SetInitialDir(dir / "");
  // The largest difference between the channels of a pixel over the button: 0 for
  // greys only.
  auto colourfulness = [&](TControl* Button) {
    TForm* form = d.GetForm();
    UpdateAllWindows();
    const TPoint at = form->ScreenToClient(Button->ClientToScreen(TPoint{0, 0}));
    int most = 0;
    for (int32_t y = 0; y < Button->GetHeight(); ++y)
      for (int32_t x = 0; x < Button->GetWidth(); ++x) {
        const COLORREF c = GetWindowPixel(form->GetHandle(), at.X + x, at.Y + y);
        const int r = GetRValue(c), g = GetGValue(c), b = GetBValue(c);
        most = std::max(most, std::max({r, g, b}) - std::min({r, g, b}));
      }
    return most;
  };
  int disabledPlay = -1, disabledPreview = -1, enabledPlay = -1, enabledPreview = -1;
  // Looked at once the shown dialog has nothing left to do: first as it opens, then
  // with a file of two pages selected.
  int32_t step = 0;
  Application->OnIdle = [&](TObject*, bool&) {
    if (!d.GetForm()) return;
    if (step == 0) {
      disabledPlay = colourfulness(d.GetPlayButton());
      disabledPreview = colourfulness(d.GetPreviewButton());
      d.GetSystemDialog()->SelectEntry("pages.tif");
      EXPECT_TRUE(d.GetPlayButton()->GetEnabled());
    } else if (step == 1) {
      enabledPlay = colourfulness(d.GetPlayButton());
      enabledPreview = colourfulness(d.GetPreviewButton());
      PressKey(d.GetForm(), VK_ESCAPE);
    }
    ++step;
  };
  EXPECT_FALSE(d.Execute());
  Application->OnIdle = nullptr;
  EXPECT_LE(disabledPlay, 16);
  EXPECT_LE(disabledPreview, 16);
  EXPECT_GT(enabledPlay, 64);
  EXPECT_GT(enabledPreview, 64);
}
