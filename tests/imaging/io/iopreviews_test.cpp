// The parameters dialog: its tables, the coupling of the TIFF controls, input
// that is not a number, the flows of OK, Apply and Cancel, and a saved file
// checked with Pillow.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "abortrequest.h"
#include "io_testutil.h"
#include "iopreviews.h"
#include "uibackend.h"
#include "vistrelview.h"
#include "vxsettings.h"
#include "vxstreams.h"
#include "vxwords.h"
#include "winpaint.h"

using namespace iotest;

namespace {

void EnsureUI() {
  if (!HeadlessBackend()) SetUIBackend(std::make_unique<THeadlessBackend>());
  StartIO();
  if (VXMessageTable[msEnglish][0].empty()) VXFillMessageTable();
}

// A dialog over a parameter set, activated as the caller would show it.
struct TDialogHost {
  explicit TDialogHost(int32_t FileType, uint16_t Pages = ioppAllPages, bool Simplified = false,
                       bool Activate = true) {
    EnsureUI();
    Params.FileType = FileType;
    Picture = MakePicture(40, 30);
    Dialog = std::make_unique<TfIOPreviews>(nullptr);
    Dialog->Simplified = Simplified;
    Dialog->EditedParams = &Params;
    Dialog->LocalizeForm(msEnglish);
    Dialog->SetSourceImage(Picture.get());
    Ready = Dialog->SetPageSet(Pages);
    if (Ready && Activate) Dialog->FormActivate(Dialog.get());
  }
  TIOParamsVals Params;
  std::unique_ptr<TVXBitmap> Picture;
  std::unique_ptr<TfIOPreviews> Dialog;
  bool Ready = false;
};

// Runs Steps once the shown dialog has set itself up; the steps end with a key
// that closes it (queued: the modal loop reads it).
void DriveDialog(TForm* Form, std::function<void(TfIOPreviews&)> Steps) {
  auto* d = static_cast<TfIOPreviews*>(Form);
  d->OnActivate = [d, Steps](TObject* s) {
    const bool first = !d->GetActivated();
    d->FormActivate(s);
    if (first) Steps(*d);
  };
}

TEST(IOPreviewsTables, TiffCompressionListWithAndWithoutLZW) {
  const TIOTiffCompressionList with = IOTiffCompressionList(true), without = IOTiffCompressionList(false);
  ASSERT_EQ(with.Items.size(), 9u);
  ASSERT_EQ(without.Items.size(), 8u);
  struct Case {
    int32_t Code, WithIndex, WithoutIndex;
  } cases[] = {{0, 0, 0}, {4, 4, 4}, {5, 5, 6}, {7, 6, 5}, {8, 7, 6}, {9, 8, 7}, {6, 0, 0}, {200, 0, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(with.IndexOfCode(c.Code), c.WithIndex) << c.Code;
    EXPECT_EQ(without.IndexOfCode(c.Code), c.WithoutIndex) << c.Code;
  }
  EXPECT_EQ(without.Items[6], "PACKBITS");
  EXPECT_EQ(with.CodeOfIndex(5), 5);
  EXPECT_EQ(without.CodeOfIndex(5), 7);
  EXPECT_EQ(with.CodeOfIndex(-1), 0);
  EXPECT_EQ(with.CodeOfIndex(9), 0);
}

TEST(IOPreviewsTables, TiffPhotometricAndColorsCoupling) {
  enum { BW, C16, C256, C65536, C16M };
  struct Case {
    bool ChoosePhotometric;
    int32_t Photometric, Colors;
    TIOTiffChoice Expected;
  } cases[] = {
      {false, 5, C16M, {5, C16M, 4, 8}},     // CMYK keeps four 8-bit samples
      {true, 5, BW, {5, C16M, 4, 8}},
      {true, 0, C16M, {0, C256, 1, 8}},      // grey turns colours into 256
      {true, 1, BW, {1, BW, 1, 1}},
      {true, 2, BW, {2, C16M, 3, 8}},
      {true, 3, C16M, {3, C256, 1, 8}},
      {false, 2, BW, {1, BW, 1, 1}},         // B/W limits photometric to 1
      {false, 6, C16, {3, C16, 1, 4}},       // 16 selects the palette
      {false, 2, C256, {3, C256, 1, 8}},
      {false, 6, C256, {3, C256, 1, 8}},
      {false, 0, C256, {0, C256, 1, 8}},
      {false, 2, C65536, {2, C65536, 1, 16}},
  };
  for (const auto& c : cases) {
    const TIOTiffChoice r = c.ChoosePhotometric ? IOTiffChoosePhotometric(c.Photometric, c.Colors)
                                                : IOTiffChooseColors(c.Photometric, c.Colors);
    EXPECT_EQ(r.Photometric, c.Expected.Photometric) << c.Photometric << "/" << c.Colors;
    EXPECT_EQ(r.Colors, c.Expected.Colors) << c.Photometric << "/" << c.Colors;
    EXPECT_EQ(r.Samples, c.Expected.Samples) << c.Photometric << "/" << c.Colors;
    EXPECT_EQ(r.Bits, c.Expected.Bits) << c.Photometric << "/" << c.Colors;
  }
}

TEST(IOPreviewsDialog, PageSetOfTheCurrentFormat) {
  struct Case {
    int32_t FileType;
    uint16_t Pages;
    bool Shown;
    uint16_t Result;
  } cases[] = {
      {vxftWBMP, ioppCurrentPage, false, ioppCurrentPage},
      {vxftJPEG, ioppCurrentPage, true, ioppCurrentPage | ioppJPEGPage},
      {vxftJP2, ioppCurrentPage, true, ioppCurrentPage | ioppJ2000Page},
      {vxftWBMP, ioppAllPages, true, ioppAllPages},
  };
  for (const auto& c : cases) {
    EnsureUI();
    TIOParamsVals p;
    p.FileType = c.FileType;
    TfIOPreviews d(nullptr);
    d.EditedParams = &p;
    EXPECT_EQ(d.SetPageSet(c.Pages), c.Shown) << c.FileType;
    EXPECT_EQ(d.GetPageSet(), c.Result) << c.FileType;
  }
}

TEST(IOPreviewsDialog, AllPagesShowTheVariantAndActivateTheFormatsPage) {
  TDialogHost full(vxftGIF);
  TfIOPreviews& d = *full.Dialog;
  EXPECT_EQ(d.PageControl1->GetActivePage(), d.TabSheetGIF1);
  for (TTabSheet* t : {d.TabSheetJPEG1, d.TabSheetTIFF1, d.TabSheetGIF1, d.TabSheetBMP1, d.TabSheetPCX1,
                       d.TabSheetPNG1, d.TabSheetTGA1, d.TabSheetJ20001})
    EXPECT_TRUE(t->GetTabVisible());
  for (TTabSheet* t : {d.TabSheetJPEG2, d.TabSheetTIFF2, d.TabSheetGIF2}) EXPECT_FALSE(t->GetTabVisible());
  TDialogHost simple(vxftTIFF, ioppCurrentPage, true);
  EXPECT_EQ(simple.Dialog->PageControl1->GetActivePage(), simple.Dialog->TabSheetTIFF2);
  EXPECT_FALSE(simple.Dialog->TabSheetJPEG2->GetTabVisible());
  EXPECT_EQ(simple.Dialog->ComboBox16->GetItems()->GetCount(), VXTiffEncodeHook ? 9 : 8);
}

TEST(IOPreviewsDialog, TextThatIsNotANumberGivesTheDocumentedDefault) {
  struct Case {
    int32_t FileType;
    TEdit* TfIOPreviews::*Edit;
    int32_t Expected;  // checked in the written parameter set
    int32_t TIOParamsVals::*Field;
  } cases[] = {
      {vxftJPEG, &TfIOPreviews::Edit22, 50, &TIOParamsVals::JPEGQuality},
      {vxftJPEG, &TfIOPreviews::Edit23, 0, &TIOParamsVals::JPEGSmooth},
      {vxftGIF, &TfIOPreviews::Edit12, 0, &TIOParamsVals::GIFDelayTime},
      {vxftTIFF, &TfIOPreviews::Edit2, 0, &TIOParamsVals::TIFFXPos},
  };
  for (const auto& c : cases) {
    TDialogHost h(c.FileType);
    h.Params.JPEGQuality = 90;
    h.Params.JPEGSmooth = 30;
    h.Params.GIFDelayTime = 20;
    h.Params.TIFFXPos = 7;
    (h.Dialog.get()->*c.Edit)->SetText("4x");
    h.Dialog->Button1Click(h.Dialog->Button1);
    EXPECT_EQ(h.Params.*c.Field, c.Expected) << c.FileType;
  }
  TDialogHost j(vxftJ2K);
  j.Dialog->Edit15->SetText("fast");
  j.Dialog->Button1Click(j.Dialog->Button1);
  EXPECT_DOUBLE_EQ(j.Params.J2000Rate, 1.0);
}

TEST(IOPreviewsDialog, ValuesWrittenBackAreLimited) {
  TDialogHost h(vxftJPEG);
  h.Dialog->Edit22->SetText("1000");  // beyond the track bar: the edit's value counts
  h.Dialog->Edit23->SetText("-5");
  h.Dialog->Button1Click(h.Dialog->Button1);
  EXPECT_GE(h.Params.JPEGQuality, 1);
  EXPECT_LE(h.Params.JPEGQuality, 100);
  EXPECT_EQ(h.Params.JPEGSmooth, 0);
  TDialogHost g(vxftGIF);
  g.Dialog->Edit9->SetText("99999");
  g.Dialog->Edit10->SetText("-3");
  g.Dialog->Button1Click(g.Dialog->Button1);
  EXPECT_EQ(g.Params.GIFImageIndex, 1000);
  EXPECT_EQ(g.Params.GIFXPos, 0);
}

TEST(IOPreviewsDialog, CmykWithTrueColourWritesFourEightBitSamples) {
  TDialogHost h(vxftTIFF);
  TfIOPreviews& d = *h.Dialog;
  d.ComboBox4->SetItemIndex(4);  // 16M
  d.ComboBox2Click(d.ComboBox4);
  d.ComboBox3->SetItemIndex(5);  // CMYK
  d.ComboBox2Click(d.ComboBox3);
  EXPECT_EQ(d.ComboBox4->GetItemIndex(), 4);
  EXPECT_TRUE(d.Button4->GetEnabled());
  d.Button4Click(d.Button4);
  EXPECT_FALSE(d.Button4->GetEnabled());
  EXPECT_EQ(h.Params.TIFFPhotometric, 5);
  EXPECT_EQ(h.Params.SamplesPerPixel, 4);
  EXPECT_EQ(h.Params.BitsPerSample, 8);
  EXPECT_EQ(h.Params.FileType, vxftTIFF);
}

// The JPEG 2000 page confirmed sets the code-stream type, for a JP2 set as well.
TEST(IOPreviewsDialog, JPEG2000PageSetsTheCodeStreamType) {
  for (int32_t type : {vxftJP2, vxftJ2K}) {
    TDialogHost h(type, ioppCurrentPage);
    ASSERT_EQ(h.Dialog->PageControl1->GetActivePage(), h.Dialog->TabSheetJ20001);
    h.Dialog->ComboBox15->SetItemIndex(0);
    h.Dialog->TrackBar1Change(h.Dialog->ComboBox15);
    h.Dialog->Button1Click(h.Dialog->Button1);
    EXPECT_EQ(h.Params.FileType, vxftJ2K);
    EXPECT_EQ(h.Params.SamplesPerPixel, 1);
  }
}

// Made as the form data would make it: both views' components preview in the same
// font, and only labels end in a colon (one check box keeps the one it was given).
TEST(IOPreviewsDialog, PreviewFontsAndCaptions) {
  TDialogHost h(vxftGIF);
  TfIOPreviews& d = *h.Dialog;
  for (TVistrelIO* io : {d.GetSourceIO(), d.GetResultIO()}) {
    TFont* f = io->GetPreviewFont();
    EXPECT_EQ(f->GetName(), "MS Sans Serif");
    EXPECT_EQ(f->GetHeight(), -11);
    EXPECT_EQ(f->GetCharset(), 1);
    EXPECT_EQ(f->GetColor(), clWindowText);
    EXPECT_TRUE(f->GetStyle().Empty());
  }
  EXPECT_EQ(d.CheckBox1->GetCaption(), "Compression");
  EXPECT_EQ(d.CheckBox4->GetCaption(), "Transparent");
  EXPECT_EQ(d.CheckBox5->GetCaption(), "Interlaced:");
  EXPECT_EQ(d.CheckBox6->GetCaption(), "Interlaced");
  EXPECT_EQ(d.CheckBox2->GetCaption(), "Optimal Huffman");
}

// The compression lists show their longest item whole in the closed list.
TEST(IOPreviewsDialog, CompressionListsShowTheirItemsWhole) {
  TDialogHost h(vxftTIFF);
  TfIOPreviews& d = *h.Dialog;
  TBitmap scratch;
  scratch.SetSize(1, 1);
  for (TComboBox* c : {d.ComboBox2, d.ComboBox16, d.ComboBox6, d.ComboBox8}) {
    ASSERT_GT(c->GetItems()->GetCount(), 0);
    scratch.GetCanvas()->GetFont()->Assign(c->GetFont());
    // The text area: the list's width less the arrow button and the margins.
    const int32_t room = c->GetClientWidth() - GetSystemMetrics(SM_CXVSCROLL) - 4;
    for (int32_t i = 0; i < c->GetItems()->GetCount(); ++i)
      EXPECT_LE(scratch.GetCanvas()->TextWidth(c->GetItems()->Get(i)), room) << c->GetItems()->Get(i);
  }
}

TEST(IOPreviewsDialog, SwitchingPagesDropsUnconfirmedEdits) {
  TDialogHost h(vxftJPEG);
  TfIOPreviews& d = *h.Dialog;
  d.Edit22->SetText("33");
  EXPECT_EQ(d.GetValues().JPEGQuality, 33);
  for (TTabSheet* page : {d.TabSheetPNG1, d.TabSheetJPEG1}) {
    bool allow = true;
    d.PageControl1Changing(d.PageControl1, allow);
    d.PageControl1->SetActivePage(page);
    d.PageControl1Change(d.PageControl1);
  }
  EXPECT_EQ(d.GetValues().JPEGQuality, h.Params.JPEGQuality);
  EXPECT_EQ(d.Edit22->GetText(), IntToStr(h.Params.JPEGQuality));
}

TEST(IOPreviewsDialog, ResultViewShowsThePictureReadBack) {
  TDialogHost h(vxftJPEG);
  TVXBitmap* result = h.Dialog->Vistrel2->GetImageBitmap();
  ASSERT_EQ(result->GetWidth(), 40);
  ASSERT_EQ(result->GetHeight(), 30);
  EXPECT_LT(MaxDifference(BitmapRgb(result), BitmapRgb(h.Picture.get())), 40);
  EXPECT_DOUBLE_EQ(h.Dialog->Vistrel2->GetZoomX(), h.Dialog->Vistrel1->GetZoomX());
}

TEST(IOPreviewsDialog, PreviewShowsTheEncodedSizeAndTheReducedResult) {
  TDialogHost h(vxftPNG);
  TfIOPreviews& d = *h.Dialog;
  d.ComboBox10->SetItemIndex(0);  // B/W
  d.ComboBox10Change(d.ComboBox10);
  d.UpdatePreview();
  const String size = d.SizeLabels[8].Compressed->GetCaption();
  EXPECT_NE(size, "---");
  EXPECT_EQ(size.substr(size.size() - 6), " bytes");
  EXPECT_EQ(d.GetResultIO()->GetParams()->ColorMapCount, 2);
  EXPECT_EQ(d.SizeLabels[8].Original->GetCaption(), IntToStr(VXRowLength(40, 24, 32) * 30) + " bytes");
}

// Through the I/O component: the dialog opens over a copy, OK writes, Cancel keeps
// what Apply wrote and writes nothing more.
TEST(IOPreviewsDialog, DoPreviewsConfirmedCancelledAndHandled) {
  EnsureUI();
  TVistrelIO io(nullptr);
  io.GetBitmap()->Allocate(20, 10, vx8p);
  io.GetParams()->FileType = vxftJPEG;
  io.GetParams()->JPEGQuality = 75;
  io.SimplifiedParamsDialogs = false;
  io.PreviewsParams = TIOPreviewsParams{ioppApplyButton};
  auto drive = [&](std::function<void(TfIOPreviews&)> Steps) {
    io.OnIOPreview = [Steps](TObject*, TForm* Form) { DriveDialog(Form, Steps); };
  };
  drive([](TfIOPreviews& d) {
    d.Edit22->SetText("60");
    HeadlessBackend()->KeyPress(d.GetHandle(), VK_ESCAPE);
  });
  EXPECT_FALSE(io.DoPreviews(ioppCurrentPage));
  EXPECT_EQ(io.GetParams()->JPEGQuality, 75);
  drive([](TfIOPreviews& d) {
    d.Edit22->SetText("42");
    d.Button4Click(d.Button4);  // Apply
    d.Edit22->SetText("30");
    HeadlessBackend()->KeyPress(d.GetHandle(), VK_ESCAPE);
  });
  EXPECT_FALSE(io.DoPreviews(ioppCurrentPage));
  EXPECT_EQ(io.GetParams()->JPEGQuality, 42);
  EXPECT_EQ(io.GetBitmap()->GetPixelFormat(), vx8p);
  drive([](TfIOPreviews& d) {
    d.Edit22->SetText("42");
    HeadlessBackend()->KeyPress(d.GetHandle(), VK_RETURN);
  });
  EXPECT_TRUE(io.DoPreviews(ioppCurrentPage));
  EXPECT_EQ(io.GetParams()->JPEGQuality, 42);
  EXPECT_EQ(io.GetBitmap()->GetPixelFormat(), vx8p);
  io.OnDoPreviews = [](TObject*, bool& Handled) { Handled = true; };
  EXPECT_TRUE(io.DoPreviews(ioppCurrentPage));
}

TEST(IOPreviewsDialog, ConfirmedJPEGOptionsReachTheSavedFile) {
  EnsureUI();
  TTempDir tmp;
  TVistrelIO io(nullptr);
  io.GetBitmap()->Assign(MakePicture(64, 48).get());
  io.GetParams()->FileType = vxftJPEG;
  io.SimplifiedParamsDialogs = false;
  io.OnIOPreview = [](TObject*, TForm* Form) {
    DriveDialog(Form, [](TfIOPreviews& d) {
      d.Edit22->SetText("35");
      d.CheckBox3->SetChecked(true);
      d.TrackBar13Change(d.CheckBox3);
      HeadlessBackend()->KeyPress(d.GetHandle(), VK_RETURN);
    });
  };
  ASSERT_TRUE(io.DoPreviews(ioppCurrentPage));
  const std::string path = tmp / "out.jpg";
  io.SaveToFile(path);
  const std::string out = Python(
      "import sys\nfrom PIL import Image\nim=Image.open(sys.argv[1])\n"
      "print(im.format, int(bool(im.info.get('progressive'))), im.size[0])",
      {path});
  EXPECT_EQ(out, "JPEG 1 64\n");
}

// Over a large picture the dialog is drawn before any work on the picture begins;
// the previews then come from a reduced copy, made beside the running dialog, and
// the compressed size shown is that of the whole picture: the size of the file that
// OK leads to. Escape while the work runs closes the dialog (the work is stopped).
TEST(IOPreviewsDialog, ALargePictureIsDrawnFirstThenPreviewedFromAReducedCopy) {
  EnsureUI();
  TTempDir tmp;
  TVistrelIO io(nullptr);
  io.GetBitmap()->Assign(MakePicture(1200, 900).get());
  io.GetParams()->FileType = vxftJPEG;
  io.GetParams()->JPEGQuality = 60;
  io.SimplifiedParamsDialogs = false;
  THeadlessBackend& b = *HeadlessBackend();
  bool drawnFirst = false, idleBeforeWork = false, previewed = false;
  String shownSize;
  io.OnIOPreview = [&](TObject*, TForm* Form) {
    DriveDialog(Form, [&](TfIOPreviews& d) {
      // Right after the activation: the buttons are on screen, nothing is worked yet.
      const COLORREF face = static_cast<COLORREF>(ColorToRGB(clBtnFace));
      drawnFirst = b.PresentCount() > 0 && GetWindowPixel(d.Button2->GetHandle(), 4, 4) == face;
      idleBeforeWork = d.GetPreviewReduced() && !d.GetReducedCopyShown() &&
                       d.SizeLabels[0].Compressed->GetCaption() == "---" &&
                       d.Vistrel2->GetImageBitmap()->GetWidth() <= 1;
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
      while ((!d.GetReducedCopyShown() || d.GetSizesPending() > 0) && std::chrono::steady_clock::now() < until) {
        Application->ProcessMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      previewed = d.GetReducedCopyShown() && d.Vistrel1->GetImageBitmap()->GetWidth() == kVXPreviewReducedSide &&
                  d.Vistrel2->GetImageBitmap()->GetWidth() == kVXPreviewReducedSide;
      shownSize = d.SizeLabels[0].Compressed->GetCaption();
      b.KeyPress(d.GetHandle(), VK_RETURN);
    });
  };
  ASSERT_TRUE(io.DoPreviews(ioppCurrentPage));
  EXPECT_TRUE(drawnFirst);
  EXPECT_TRUE(idleBeforeWork);
  EXPECT_TRUE(previewed);
  const std::string path = tmp / "out.jpg";
  io.SaveToFile(path);
  ASSERT_FALSE(io.GetAborting());
  EXPECT_EQ(shownSize, IntToStr(std::filesystem::file_size(path)) + " bytes");

  io.OnIOPreview = [&](TObject*, TForm* Form) {
    DriveDialog(Form, [&](TfIOPreviews& d) { b.KeyPress(d.GetHandle(), VK_ESCAPE); });
  };
  EXPECT_FALSE(io.DoPreviews(ioppCurrentPage));
  EXPECT_EQ(io.GetParams()->JPEGQuality, 60);
}

// Escape while the size of the whole picture is measured: the dialog is gone at
// once, long before the picture would have been written, since the writer
// measuring stops at the flag the measure's request raises (a GIF's colour
// reduction and compression, a JPEG 2000 encode between its tiles). The request is
// the measure's from the moment the worker takes it: an Escape while the worker is
// held between taking the measure and beginning it stops it as it begins. The
// bound is a share of a whole write of the same picture timed here.
struct TMeasureEscapeCase {
  const char* Name;
  int32_t FileType;
  size_t Slot;  // the page's compressed-size label
  int32_t Width, Height;
  bool HeldAtHandOver;
};

class IOPreviewsMeasure : public testing::TestWithParam<TMeasureEscapeCase> {};

TEST_P(IOPreviewsMeasure, EscapeWhileTheWholePictureIsMeasuredClosesAtOnce) {
  const TMeasureEscapeCase& c = GetParam();
  EnsureUI();
  using TClock = std::chrono::steady_clock;
  auto seconds = [](TClock::duration D) { return std::chrono::duration<double>(D).count(); };
  TVistrelIO io(nullptr);
  // A photograph's grain: the colour reduction meets many colours, the compression
  // finds few repeats.
  io.GetBitmap()->Assign(MakePicture(c.Width, c.Height).get());
  uint32_t seed = 1;
  for (int32_t y = 0; y < io.GetBitmap()->GetHeight(); ++y) {
    uint8_t* row = io.GetBitmap()->Scanline(y);
    for (int32_t i = 0; i < io.GetBitmap()->GetWidth() * 3; ++i) {
      seed = seed * 1103515245u + 12345u;
      row[i] = static_cast<uint8_t>(std::clamp(row[i] + static_cast<int>((seed >> 16) & 31) - 16, 0, 255));
    }
  }
  io.GetParams()->FileType = c.FileType;
  io.GetParams()->BitsPerSample = 8;
  io.GetParams()->SamplesPerPixel = c.FileType == vxftGIF ? 1 : 3;
  io.SimplifiedParamsDialogs = false;
  double wholeWrite = 0;
  {
    TVistrelIO w(nullptr);
    w.AttachToBitmap(io.GetBitmap());
    w.GetParams()->Assign(*io.GetParams());
    TNulStream s;
    const auto t0 = TClock::now();
    w.SaveToStream(&s, c.FileType);
    wholeWrite = seconds(TClock::now() - t0);
    ASSERT_FALSE(w.GetAborting());
    ASSERT_GT(s.GetSize(), 0);
    w.AttachToBitmap(nullptr);
  }
  // Every measure taken tells, through a link to its request, whether the Escape
  // raised it: the Escape came while that measure ran (or was held), the case this
  // test is about. A busy machine may keep the dialog's thread off the processor
  // until the measure has ended, and an Escape then only closes the dialog: that
  // case has not happened, and the dialog is run again with the Escape sooner.
  // Held: every measure taken waits, before it begins, until its request is raised.
  std::atomic<bool> held{false}, escapePressed{false}, heldThroughEscape{false}, raisedByEscape{false};
  TfIOPreviews::OnMeasureTaken = [&](TAbortRequest& Request) {
    Request.Link([&] {
      if (escapePressed.load()) raisedByEscape.store(true);
    });
    if (!c.HeldAtHandOver) return;
    held.store(true);
    const auto until = TClock::now() + std::chrono::seconds(60);
    while (!Request.Raised() && TClock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (Request.Raised() && escapePressed.load()) heldThroughEscape.store(true);
    held.store(false);
  };
  struct TUnhook {
    ~TUnhook() { TfIOPreviews::OnMeasureTaken = nullptr; }
  } unhook;
  THeadlessBackend& b = *HeadlessBackend();
  bool measuring = false, met = false;
  String shownAtEscape;
  TClock::time_point escaped;
  double gone = 0;
  for (int attempt = 0; attempt < 4 && !met; ++attempt) {
    escapePressed.store(false);
    raisedByEscape.store(false);
    io.OnIOPreview = [&](TObject*, TForm* Form) {
      DriveDialog(Form, [&](TfIOPreviews& d) {
        // The measure of the whole picture begins as the reduced copy is shown; the
        // Escape comes well into it, or while the worker is held.
        const auto until = TClock::now() + std::chrono::seconds(120);
        auto ready = [&] { return d.GetReducedCopyShown() && (!c.HeldAtHandOver || held.load()); };
        while (!ready() && TClock::now() < until) {
          Application->ProcessMessages();
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        const auto into =
            TClock::now() + std::chrono::duration<double>(c.HeldAtHandOver ? 0.05 : wholeWrite / (4 << attempt));
        while (TClock::now() < into) {
          Application->ProcessMessages();
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        measuring = ready() && d.GetSizesPending() > 0 && d.SizeLabels[c.Slot].Compressed->GetCaption() == "---";
        shownAtEscape = d.SizeLabels[c.Slot].Compressed->GetCaption() + " pending " +
                        IntToStr(d.GetSizesPending()) + " page " + d.PageControl1->GetActivePage()->GetCaption();
        escapePressed.store(true);
        escaped = TClock::now();
        b.KeyPress(d.GetHandle(), VK_ESCAPE);
      });
    };
    EXPECT_FALSE(io.DoPreviews(ioppCurrentPage));
    gone = seconds(TClock::now() - escaped);
    met = measuring && raisedByEscape.load();
  }
  ASSERT_TRUE(met) << "no Escape came while the size was being measured (whole write " << wholeWrite
                   << " s, shown " << shownAtEscape << ")";
  if (c.HeldAtHandOver) {
    EXPECT_TRUE(heldThroughEscape.load()) << "the Escape did not reach the measure held";
  }
  EXPECT_LT(gone, wholeWrite / 3) << "whole write " << wholeWrite << " s";
  std::printf("[ figures  ] %s %dx%d: whole write %.3f s, Escape to dialog gone %.3f s\n", c.Name,
              io.GetBitmap()->GetWidth(), io.GetBitmap()->GetHeight(), wholeWrite, gone);
  EXPECT_EQ(io.GetParams()->FileType, c.FileType);
}

// Slots: 4 the GIF page's size, 10 the JPEG 2000 page's.
INSTANTIATE_TEST_SUITE_P(
    Pages, IOPreviewsMeasure,
    testing::Values(TMeasureEscapeCase{"GIF", vxftGIF, 4, 2400, 1800, false},
                    TMeasureEscapeCase{"JPEG2000", vxftJ2K, 10, 1600, 1200, false},
                    TMeasureEscapeCase{"JPEG2000HeldAtHandOver", vxftJ2K, 10, 1600, 1200, true}),
    [](const testing::TestParamInfo<TMeasureEscapeCase>& i) { return std::string(i.param.Name); });

// The dialog as the user sees it, against a reviewed picture.
// TARNWICK_UPDATE_GOLDEN=1 rewrites it (look at it before keeping it).
TEST(IOPreviewsDialog, Screenshot) {
  TDialogHost h(vxftJPEG, ioppAllPages, false, false);
  TfIOPreviews& d = *h.Dialog;
  d.Show();  // activates it: the pages fill and the preview runs
  ASSERT_TRUE(d.GetActivated());
  Application->ProcessMessages();
  TTempDir tmp;
  const std::string shot = tmp / "iopreviews.png";
  ASSERT_TRUE(SaveWindowToPNG(d.GetHandle(), shot));
  const std::string golden = std::string(TARNWICK_TEST_DATA) + "/io/iopreviews-jpeg.png";
  if (std::getenv("TARNWICK_UPDATE_GOLDEN")) {
    ASSERT_TRUE(SaveWindowToPNG(d.GetHandle(), golden));
  }
  const std::string out = Python(
      "import sys\nimport numpy as np\nfrom PIL import Image\n"
      "a=np.asarray(Image.open(sys.argv[1]).convert('RGB')).astype(int)\n"
      "b=np.asarray(Image.open(sys.argv[2]).convert('RGB')).astype(int)\n"
      "print(-1 if a.shape!=b.shape else int((np.abs(a-b).max(axis=2)>40).sum()))",
      {golden, shot});
  const long diff = std::atol(out.c_str());
  ASSERT_GE(diff, 0) << "golden picture missing or of another size";
  EXPECT_LT(diff, d.GetWidth() * d.GetHeight() / 200);
  d.Hide();
}

}  // namespace
