// The main window through its picture dialogs, used as a person would: the open
// dialog previews the picture chosen in its list before it is opened, the save
// dialog preselects the opened file's type and writes the type chosen in it, and
// Cancel in either changes nothing.
#include "mainwin_testutil.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "testtools.h"
#include "vxmview.h"

#include "QnStatus.h"
#include "TarnwickDialogs.h"
#include "extctrls.h"
#include "forms.h"
#include "iopreviews.h"
#include "stdctrls.h"
#include "sysutils.h"
#include "vistrel.h"
#include "vistrelview.h"
#include "vxopensavedlg.h"

namespace {

void Press(TOpenVistrelDialog* D, uint16_t Key) { AppHeadless().KeyPress(D->GetForm()->GetHandle(), Key); }

}  // namespace

TEST(MainWindowDialogs, OpenPreviewsSaveWritesTheChosenTypeAndCancelChangesNothing) {
  if (!PyOracleAvailable()) GTEST_SKIP() << "no /usr/bin/python3";
  TMainWindowHost h;
  TFrmTarnwick* f = h.Form.get();
  TOpenVistrelDialog* open = f->OpenVistrelDialog1;
  open->MsgLanguage = msEnglish;  // the words the test reads, whatever the locale
  const String picture = Fixture("scene.png");
  String previewSize;
  int32_t previewWidth = 0;
  open->OnShow = [&](TObject*) {
    open->GetSystemDialog()->ChangeFolder(ExtractFilePath(picture));
    open->GetSystemDialog()->SelectEntry(ExtractFileName(picture));
    previewSize = open->GetPicLabel(0)->GetCaption();
    previewWidth = open->GetVistrelView()->GetImageBitmap()->GetWidth();
    Press(open, VK_RETURN);
  };
  f->M_OpenClick(f);
  h.Pump();
  ASSERT_TRUE(f->GetLoaded());
  const int32_t w = f->GetSource()->GetImageBitmap()->GetWidth();
  const int32_t ht = f->GetSource()->GetImageBitmap()->GetHeight();
  EXPECT_EQ(previewSize, IntToStr(w) + " x " + IntToStr(ht) + " pixel");
  EXPECT_EQ(previewWidth, w);
  EXPECT_EQ(f->QnStatusPane1->GetCaption(), picture);

  // Cancel in the open dialog keeps the picture.
  TVXBitmap* before = f->GetSource()->GetImageBitmap();
  open->OnShow = [&](TObject*) { Press(open, VK_ESCAPE); };
  f->M_OpenClick(f);
  h.Pump();
  EXPECT_EQ(f->GetSource()->GetImageBitmap(), before);

  // Saving: the opened PNG's type comes preselected; the user picks BMP and types a
  // bare name.
  TSaveVistrelDialog* save = f->SaveVistrelDialog1;
  int32_t entryShown = 0;
  save->OnShow = [&](TObject*) {
    entryShown = save->GetFilterIndex();
    save->GetSystemDialog()->ChangeFolder(h.Tmp / "");
    save->GetSystemDialog()->ChangeType(VXFilterIndexOfFile(save->GetFilter(), "x.bmp"));
    save->GetSystemDialog()->SetTypedName("result");
    Press(save, VK_RETURN);
  };
  f->M_SaveAsClick(f);
  h.Pump();
  EXPECT_EQ(entryShown, VXFilterIndexOfFile(save->GetFilter(), "x.png"));
  const String written = h.Tmp / "result.bmp";
  ASSERT_TRUE(FileExists(written));
  const auto dims = ParseInts(RunPyOracle("from PIL import Image\nim = Image.open('" + written +
                                          "')\nprint(int(im.format == 'BMP'), im.size[0], im.size[1])\n"));
  ASSERT_EQ(dims.size(), 2u + 1u);
  EXPECT_EQ(dims[0], 1);
  EXPECT_EQ(dims[1], f->VistrelDis->GetLayer(0)->Bitmap->GetWidth());
  EXPECT_EQ(dims[2], f->VistrelDis->GetLayer(0)->Bitmap->GetHeight());
  // The dialog forgot the merge view's I/O component freed after the command.
  EXPECT_EQ(save->GetAttachedVistrelIO(), nullptr);

  // Cancel in the save dialog writes nothing.
  save->OnShow = [&](TObject*) {
    save->GetSystemDialog()->ChangeFolder(h.Tmp / "");
    save->GetSystemDialog()->SetTypedName("never.png");
    Press(save, VK_ESCAPE);
  };
  f->M_SaveAsClick(f);
  h.Pump();
  EXPECT_FALSE(FileExists(h.Tmp / "never.png"));
}

// The headless window system, noting what it is told once the Save dialog has
// gone: whether it was asked to keep showing the main window as last painted (where
// the dialog was) before the file was written, and whether the file was there when
// that ended.
class TSaveWatchBackend : public THeadlessBackend {
 public:
  void WindowHidden(HWND Top) override {
    THeadlessBackend::WindowHidden(Top);
    if (Top == Dialog) DialogHidden = true;
  }
  void SetBusy(bool B) override {
    THeadlessBackend::SetBusy(B);
    if (!DialogHidden) return;
    if (B && !HeldAfterDialog) {
      HeldAfterDialog = true;
      FileAtHold = FileExists(File);
    } else if (!B && HeldAfterDialog) {
      FileAtRelease = FileExists(File);
    }
  }
  HWND Dialog = nullptr;
  String File;
  bool DialogHidden = false, HeldAfterDialog = false, FileAtHold = false, FileAtRelease = false;
};

TEST(MainWindowDialogs, TheClosedSaveDialogGivesWayToTheMainWindowBeforeTheFileIsWritten) {
  auto owned = std::make_unique<TSaveWatchBackend>();
  TSaveWatchBackend* watch = owned.get();
  SetUIBackend(std::move(owned));
  {
    TMainWindowHost h;
    h.Open(Fixture("scene.png"));
    ASSERT_TRUE(h.Form->GetLoaded());
    TSaveVistrelDialog* save = h.Form->SaveVistrelDialog1;
    watch->File = h.Tmp / "result.png";
    TMainWindowHost::Answer(save, watch->File);
    const auto typed = save->OnShow;
    save->OnShow = [&](TObject* S) {
      watch->Dialog = save->GetForm()->GetHandle();
      typed(S);
    };
    h.Form->M_SaveAsClick(h.Form.get());
    h.Pump();
    EXPECT_TRUE(watch->DialogHidden);
    EXPECT_TRUE(watch->HeldAfterDialog);
    EXPECT_FALSE(watch->FileAtHold);
    EXPECT_TRUE(watch->FileAtRelease);
    EXPECT_FALSE(watch->Busy);
    EXPECT_TRUE(FileExists(watch->File));
  }
  SetUIBackend(std::make_unique<THeadlessBackend>());
}

// Save As offers PostScript and PDF and writes them: a PDF chosen by its entry in the
// type list with a bare name, an EPS by a typed name. Ghostscript renders both and
// qpdf finds the PDF sound.
TEST(MainWindowDialogs, SaveAsWritesPdfAndEpsThatGhostscriptAndQpdfAccept) {
  TMainWindowHost h;
  TFrmTarnwick* f = h.Form.get();
  h.Open(Fixture("scene.png"));
  ASSERT_TRUE(f->GetLoaded());
  TSaveVistrelDialog* save = f->SaveVistrelDialog1;
  save->OnShow = [&](TObject*) {
    save->GetSystemDialog()->ChangeFolder(h.Tmp / "");
    const int32_t pdfEntry = VXFilterIndexOfFile(save->GetFilter(), "x.pdf");
    ASSERT_GT(pdfEntry, 1);
    save->GetSystemDialog()->ChangeType(pdfEntry);
    save->GetSystemDialog()->SetTypedName("result");
    Press(save, VK_RETURN);
  };
  f->M_SaveAsClick(f);
  h.Pump();
  EXPECT_NE(save->GetFilter().find("(*.ps;*.eps)"), String::npos);
  h.SaveAs(h.Tmp / "result.eps");
  for (const char* name : {"result.pdf", "result.eps"}) {
    const String file = h.Tmp / name;
    ASSERT_TRUE(FileExists(file)) << name;
    int status = -1;
    const std::string said =
        CaptureCommand("/usr/bin/gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=nullpage '" + file + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << name << ": " << said;
    EXPECT_EQ(said, "") << name;
  }
  int status = -1;
  const std::string said = CaptureCommand("/usr/bin/qpdf --check '" + h.Tmp / "result.pdf" + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << said;
  // A PostScript file that begins as encapsulated PostScript.
  const std::string head = CaptureCommand("head -c 40 '" + h.Tmp / "result.eps" + "'");
  EXPECT_EQ(head.rfind("%!PS", 0), 0u) << head;
}

// Advanced in the program's save dialog opens the parameters dialog in the main
// window's font.
TEST(MainWindowDialogs, ParametersDialogOfSaveAsTakesTheMainWindowsFont) {
  TMainWindowHost h;
  TFrmTarnwick* f = h.Form.get();
  h.Open(Fixture("scene.png"));
  ASSERT_TRUE(f->GetLoaded());
  f->GetFont()->SetName("DejaVu Serif");
  f->GetFont()->SetHeight(-17);
  f->GetFont()->SetStyle(TFontStyles{TFontStyle::fsItalic});
  TSaveVistrelDialog* save = f->SaveVistrelDialog1;
  String name;
  int32_t height = 0;
  bool italic = false, shown = false;
  save->OnShow = [&](TObject*) {
    save->GetSystemDialog()->ChangeFolder(h.Tmp / "");
    save->GetSystemDialog()->ChangeType(VXFilterIndexOfFile(save->GetFilter(), "x.png"));
    auto* io = dynamic_cast<TVistrelIO*>(save->GetAttachedVistrelIO());
    ASSERT_NE(io, nullptr);
    io->OnIOPreview = [&](TObject*, TForm* Form) {
      auto* d = static_cast<TfIOPreviews*>(Form);
      d->OnActivate = [&, d](TObject* Sender) {
        const bool first = !d->GetActivated();
        d->FormActivate(Sender);
        if (!first || shown) return;
        shown = true;
        name = d->GetFont()->GetName();
        height = d->GetFont()->GetHeight();
        italic = d->GetFont()->GetStyle().Contains(TFontStyle::fsItalic);
        AppHeadless().KeyPress(d->GetHandle(), VK_ESCAPE);
      };
    };
    save->AdvancedClick();
    Press(save, VK_ESCAPE);
  };
  f->M_SaveAsClick(f);
  h.Pump();
  ASSERT_TRUE(shown);
  EXPECT_EQ(name, "DejaVu Serif");
  EXPECT_EQ(height, -17);
  EXPECT_TRUE(italic);
}

// Every film the open dialog offers and previews opens as its first frame, as an AVI
// file does.
TEST(MainWindowDialogs, OfferedFilmsOpenAsTheirFirstFrame) {
  if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not installed";
  TMainWindowHost h;
  for (const char* name : {"film.mpg", "film.wmv", "film.avi"}) {
    SCOPED_TRACE(name);
    const String path = h.Tmp / name;
    const String codec = String(name).ends_with(".wmv") ? "wmv2" : String(name).ends_with(".avi") ? "mjpeg" : "mpeg1video";
    ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=25 -frames:v 5 -c:v " + codec +
                           " '" + path + "'")
                              .c_str()),
              0);
    TVistrel view(nullptr);
    String error;
    EXPECT_TRUE(LoadPicture(&view, path, &error)) << error;
    EXPECT_EQ(view.GetImageBitmap()->GetWidth(), 64);
    EXPECT_EQ(view.GetImageBitmap()->GetHeight(), 48);
  }
}

// An MPEG film opens in the program as the picture the open dialog previewed, its
// first frame as ffmpeg decodes it (not the next key frame), and the result saves as
// a 24-bit picture.
TEST(MainWindowDialogs, AnMpegOpensAsPreviewedAndSavesInTwentyFourBits) {
  if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not installed";
  if (!PyOracleAvailable()) GTEST_SKIP() << "no /usr/bin/python3";
  TMainWindowHost h;
  TFrmTarnwick* f = h.Form.get();
  const String path = h.Tmp / "film.mpg";
  // Two seconds with a key frame every 12 frames, large enough that a seek in the
  // stream has packs to land among.
  constexpr int32_t W = 320, H = 240;
  ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -t 2 -c:v mpeg1video '" + path +
                         "'").c_str()),
            0);
  const std::string first = CaptureCommand("ffmpeg -v error -i '" + path +
                                           "' -frames:v 1 -f rawvideo -pix_fmt rgb24 -");
  ASSERT_EQ(first.size(), size_t{W} * H * 3);
  // The largest channel difference of B from ffmpeg's first frame, reduced to B's size
  // by taking every n-th pixel when B is a reduced copy.
  auto differenceFrom = [&](TVXBitmap* B) {
    if (B->GetPixelFormat() != vx24RGB || B->GetWidth() <= 0 || W % B->GetWidth() != 0 ||
        B->GetWidth() * H != B->GetHeight() * W)
      return 256;
    const int32_t step = W / B->GetWidth();
    int most = 0;
    for (int32_t y = 0; y < B->GetHeight(); ++y)
      for (int32_t x = 0; x < B->GetWidth(); ++x) {
        const TVXRGB c = B->GetPixelRGB(x, y);
        const uint8_t* o = reinterpret_cast<const uint8_t*>(first.data()) + ((y * step) * W + x * step) * 3;
        most = std::max({most, std::abs(c.r - o[0]), std::abs(c.g - o[1]), std::abs(c.b - o[2])});
      }
    return most;
  };
  TOpenVistrelDialog* open = f->OpenVistrelDialog1;
  int previewed = -1;
  int32_t previewWidth = 0;
  open->OnShow = [&](TObject*) {
    open->GetSystemDialog()->ChangeFolder(ExtractFilePath(path));
    open->GetSystemDialog()->SelectEntry(ExtractFileName(path));
    // The film previews frame by frame; the first frame is the one shown first.
    TVistrelMView* frames = open->GetVistrelMView();
    if (frames->GetVisible() && frames->GetImageCount() > 0) {
      TVXBitmap* shown = frames->GetEditBitmap(0);
      previewWidth = shown->GetWidth();
      previewed = differenceFrom(shown);
      frames->ReleaseEditBitmap(shown, false);
    }
    Press(open, VK_RETURN);
  };
  f->M_OpenClick(f);
  h.Pump();
  ASSERT_TRUE(f->GetLoaded());
  EXPECT_GE(previewed, 0) << "no frame was previewed";
  EXPECT_LE(previewed, 3) << previewWidth;
  EXPECT_LE(differenceFrom(f->GetSource()->GetImageBitmap()), 3);

  for (const char* name : {"result.png", "result.tif"}) {
    SCOPED_TRACE(name);
    TSaveVistrelDialog* save = f->SaveVistrelDialog1;
    save->OnShow = [&](TObject*) {
      save->GetSystemDialog()->ChangeFolder(h.Tmp / "");
      save->GetSystemDialog()->ChangeType(VXFilterIndexOfFile(save->GetFilter(), name));
      save->GetSystemDialog()->SetTypedName(name);
      Press(save, VK_RETURN);
    };
    f->M_SaveAsClick(f);
    h.Pump();
    const String written = h.Tmp / name;
    ASSERT_TRUE(FileExists(written));
    EXPECT_EQ(RunPyOracle("from PIL import Image\nprint(Image.open('" + written + "').mode)\n"), "RGB\n");
  }
}

namespace {

// What the question before replacing a file showed, read while it was up.
struct TReplaceQuestion {
  String Caption, Text;
  std::vector<String> Buttons;
  bool Shown = false;
};

// The answers a person gives the question: Return, Escape, or a click on a button.
enum class TReplaceAnswer { Return, Escape, ClickYes, ClickNo };

// Arms a timer that reads the question once it is up and answers it.
std::unique_ptr<TTimer> AnswerReplaceQuestion(TReplaceQuestion& Seen, TReplaceAnswer Answer) {
  auto t = std::make_unique<TTimer>(nullptr);
  t->SetInterval(10);
  TTimer* timer = t.get();
  t->SetOnTimer([timer, &Seen, Answer](TObject*) {
    auto* form = dynamic_cast<TForm*>(FindControl(GetActiveWindow()));
    if (!form || form->GetCaption() != "另存为" || form->GetControlCount() != 3) return;  // not up yet
    timer->SetEnabled(false);
    Seen.Shown = true;
    Seen.Caption = form->GetCaption();
    TButton* yes = nullptr;
    TButton* no = nullptr;
    for (int32_t i = 0; i < form->GetControlCount(); ++i) {
      if (auto* l = dynamic_cast<TLabel*>(form->GetControl(i))) Seen.Text = l->GetCaption();
      if (auto* b = dynamic_cast<TButton*>(form->GetControl(i))) {
        Seen.Buttons.push_back(b->GetCaption());
        (b->GetModalResult() == mrYes ? yes : no) = b;
      }
    }
    const HWND box = form->GetHandle();
    TButton* target = Answer == TReplaceAnswer::ClickYes ? yes : Answer == TReplaceAnswer::ClickNo ? no : nullptr;
    if (Answer == TReplaceAnswer::Return || Answer == TReplaceAnswer::Escape || !target) {
      AppHeadless().KeyPress(box, Answer == TReplaceAnswer::Escape ? VK_ESCAPE : VK_RETURN);
      return;
    }
    const TPoint at = target->ClientToScreen(TPoint{target->GetWidth() / 2, target->GetHeight() / 2});
    TRect window;
    GetWindowRect(box, window);  // input positions count from the window's corner
    AppHeadless().Click(box, at.X - window.Left, at.Y - window.Top);
  });
  t->SetEnabled(true);
  return t;
}

}  // namespace

// The question before a file is replaced speaks the program's language and names the
// file; only an explicit Yes replaces it, Enter and Escape keep it.
TEST(MainWindowDialogs, TheQuestionBeforeReplacingAFileIsInTheProgramsWords) {
  TMainWindowHost h;
  struct TCase {
    TReplaceAnswer Answer;
    bool Replace;
  };
  const TCase cases[] = {{TReplaceAnswer::Return, false},
                         {TReplaceAnswer::Escape, false},
                         {TReplaceAnswer::ClickNo, false},
                         {TReplaceAnswer::ClickYes, true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(int(c.Answer));
    TReplaceQuestion seen;
    auto timer = AnswerReplaceQuestion(seen, c.Answer);
    EXPECT_EQ(TarnwickConfirmOverwrite(h.Tmp / "倒影 1.png"), c.Replace);
    ASSERT_TRUE(seen.Shown) << "the question did not come";
    EXPECT_EQ(seen.Caption, "另存为");
    EXPECT_EQ(seen.Text, "倒影 1.png 已存在。\n要替换它吗？");
    EXPECT_EQ(seen.Buttons, (std::vector<String>{"是(&Y)", "否(&N)"}));
  }

  // Through Save As: Yes replaces the file the user named.
  h.Open(Fixture("scene.png"));
  ASSERT_TRUE(h.Form->GetLoaded());
  const String target = h.Tmp / "old.png";
  std::ofstream(target) << "old";
  TReplaceQuestion seen;
  auto timer = AnswerReplaceQuestion(seen, TReplaceAnswer::ClickYes);
  h.SaveAs(target);
  EXPECT_TRUE(seen.Shown) << "Save As over an existing file asked nothing";
  EXPECT_EQ(seen.Text, "old.png 已存在。\n要替换它吗？");
  std::ifstream in(target, std::ios::binary);
  std::string head(8, '\0');
  in.read(head.data(), 8);
  EXPECT_EQ(head, "\x89PNG\r\n\x1a\n") << "the old file was not replaced by the picture";
}

// One file dialog at a time: while the open or the save dialog runs, the Open and
// Save As commands (however they come) open no dialog over it.
TEST(MainWindowDialogs, NoFileDialogOpensOverAnother) {
  TMainWindowHost h;
  TFrmTarnwick* f = h.Form.get();
  h.Open(Fixture("scene.png"));
  ASSERT_TRUE(f->GetLoaded());
  TOpenVistrelDialog* open = f->OpenVistrelDialog1;
  TOpenVistrelDialog* save = f->SaveVistrelDialog1;
  for (TOpenVistrelDialog* first : {open, save}) {
    SCOPED_TRACE(first == open ? "open dialog up" : "save dialog up");
    int32_t shows = 0;
    auto showing = [&](TOpenVistrelDialog* d) {
      return [&, d](TObject*) {
        if (++shows == 1) {
          f->M_OpenClick(f);
          f->M_SaveAsClick(f);
        }
        Press(d, VK_ESCAPE);
      };
    };
    open->OnShow = showing(open);
    save->OnShow = showing(save);
    if (first == open) f->M_OpenClick(f);
    else f->M_SaveAsClick(f);
    h.Pump();
    EXPECT_EQ(shows, 1);
    EXPECT_EQ(open->GetSystemDialog(), nullptr);
    EXPECT_EQ(save->GetSystemDialog(), nullptr);
  }
  EXPECT_TRUE(f->GetLoaded());
}
