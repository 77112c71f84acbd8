// The main window's handlers: creation and destruction, opening a picture, the
// reflection controls, zoom, Save As, the settings file, the home page and the
// about box.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <memory>
#include <new>

#include "QnBmpBtn.h"
#include "QnButton_tool.h"
#include "QnRadChk.h"
#include "QnSpnEdt.h"
#include "QnStatus.h"
#include "QnTrkBar.h"
#include "TarnwickArt.h"
#include "TarnwickDialogs.h"
#include "UnitAbout.h"
#include "UnitTarnwick.h"
#include "dialogs.h"
#include "vxopensavedlg.h"
#include "menus.h"
#include "rtlclock.h"
#include "sessionend.h"
#include "shellapi.h"
#include "stdctrls.h"
#include "fileerror.h"
#include "sysutils.h"
#include "jpegfilt.h"
#include "vistrel.h"
#include "vistrelio.h"
#include "vxcodecbytes.h"
#include "vxrefuse.h"
#include "winpaint.h"
#include "winuser.h"

String ProgramFolder;
const char* const kTarnwickHomePage = "https://tarnwick.example.org/";
const char* const kTarnwickEmail = "tarnwick@example.org";

String GetProgramFolder() { return IncludeTrailingPathDelimiter(ExtractFileDir(Application->GetExeName())); }

namespace {

// A long piece of work on the main thread: the hourglass shows, the window system
// itself keeps showing what the windows showed wherever a part of them is uncovered
// or shown again meanwhile (never black), and at the work's progress reports they
// are painted anew. Input that arrives meanwhile waits in the queue, in its order.
class TBusyWindows {
 public:
  TBusyWindows() : FOld(Screen->GetCursor()) {
    Screen->SetCursor(crHourGlass);
    SetWindowsBusy(true);
  }
  ~TBusyWindows() {
    SetWindowsBusy(false);
    Screen->SetCursor(FOld);
  }
  TBusyWindows(const TBusyWindows&) = delete;
  TBusyWindows& operator=(const TBusyWindows&) = delete;
  // From the work's progress reports; a few times a second is enough.
  void Answer() {
    const uint32_t now = GetTickCount();
    if (now - FLast < 40) return;
    FLast = now;
    UpdateAllWindows();
  }

 private:
  TCursor FOld;
  uint32_t FLast = 0;
};

}  // namespace

bool LoadPicture(TVistrelView* View, const String& FileName, String* Error) {
  auto* io = dynamic_cast<TVistrelIO*>(View->GetIO());
  if (!io) {
    if (Error) *Error = "没有可用的图片读取器。";
    return false;
  }
  // What is no file is not handed to the readers (a named pipe would block the open).
  if (const String reason = NotAFileReason(FileName); !reason.empty()) {
    if (Error) *Error = reason;
    return false;
  }
  SetLastFileError(0);
  bool outOfMemory = false;
  // The library refuses a load for memory by the abort flag; the refusals its
  // allocations met meanwhile tell that cause from a damaged file.
  const int64_t refusals = VXMemoryRefusals();
  try {
    io->LoadFromFile(FileName);
  } catch (const std::exception& e) {
    // The whole text, in the system's words, is for the error stream only.
    std::fprintf(stderr, "Tarnwick: %s\n", e.what());
    // Running out as the library defines it, whatever form it took.
    outOfMemory = VXIsExhaustion();
    io->SetAborting(true);
  }
  if (!outOfMemory && !io->GetAborting() && io->GetParams()->FileType != 0) return true;
  outOfMemory = outOfMemory || (io->GetAborting() && VXMemoryRefusals() != refusals);
  if (Error)
    *Error = OpenFailureReason(io, FileName, GetLastFileError(), outOfMemory);
  return false;
}

String UnreadablePictureReason(TVistrelIO* IO, const String& FileName) {
  // The readers refuse a picture beyond their pixel limit before they allocate it;
  // its header still tells its size.
  IO->ParamsFromFile(FileName);
  const TIOParamsVals& p = *IO->GetParams();
  if (p.FileType != 0 && p.Width > 0 && p.Height > 0 && !VXSaneImageSize(p.Width, p.Height))
    return "图片太大，无法打开：" + IntToStr(p.Width) + " x " + IntToStr(p.Height) + " 像素。\n能打开的图片最多 " +
           IntToStr(static_cast<int32_t>(kVXMaxCodecPixels / 10000)) + " 万像素，每边最多 " +
           IntToStr(kVXMaxCodecSide) + " 像素。";
  const String ext = LowerCase(ExtractFileExt(FileName));
  if (VXIsFilmFileName(FileName)) return "影片文件已损坏，或本程序读不出其中的画面。";
  // The readers go by the name's extension.
  const TVXFileFormatInfo* byName = VXFindFileFormatByExt(ext);
  if (!byName)
    return ext.empty() ? String("文件名没有扩展名，本程序不知道它是哪种图片格式。")
                       : "本程序不能打开这种类型的文件（" + ExtractFileExt(FileName) + "）。";
  const int32_t byContent = VXFindFileFormat(FileName, false);
  if (byContent == 0) return "文件已损坏，或不是本程序能读取的图片格式。";
  if (byContent != byName->FileType) return "文件的内容与扩展名（" + ExtractFileExt(FileName) + "）不符，不是这种格式的图片。";
  return "文件已损坏或不完整，读不出图片。";
}

String PictureLoadNote(TVistrelView* View) {
  auto* io = dynamic_cast<TVistrelIO*>(View->GetIO());
  if (!io) return String();
  const TIOParamsVals& p = *io->GetParams();
  // Every reader whose data ends early says so by the flag. The JPEG decoder says so
  // by its warnings instead, which only a JPEG read resets: they count for a JPEG file.
  if (p.DataEndedEarly || (p.FileType == vxftJPEG && JpegDataEndedEarly(p)))
    return "文件不完整：图片数据没有到结尾就中断了。\n已显示能读取的部分，其余部分已补齐。";
  return String();
}

TFrmTarnwick::~TFrmTarnwick() { FormDestroy(this); }

void TFrmTarnwick::FormCreate(TObject*) {
  ProgramFolder = GetProgramFolder();
  InitCaptionAndFonts();
  FSource = std::make_unique<TVistrel>(nullptr);
  VistrelDis->Clear();
  FLoaded = false;
  LoadSettings();
}

void TFrmTarnwick::FormClose(TObject*, TCloseAction&) { SaveSettings(); }

void TFrmTarnwick::FormDestroy(TObject*) {
  FSource.reset();
  SaveSettings();
}

void TFrmTarnwick::InitCaptionAndFonts() {
  Application->SetTitle("Tarnwick V1.2");
  SetCaption(Application->GetTitle());
  TBitmap icon;
  LoadTarnwickArt(&icon, kArtIcon);
  Application->SetIcon(&icon, kArtGlyphKey);
  GetFont()->SetName("宋体");
  GetFont()->SetSize(9);
  for (TOpenVistrelDialog* d : {static_cast<TOpenVistrelDialog*>(OpenVistrelDialog1),
                                static_cast<TOpenVistrelDialog*>(SaveVistrelDialog1)}) {
    if (!d) continue;
    d->GetPicturePanel()->GetFont()->Assign(GetFont());
    d->GetInfoPanel()->GetFont()->Assign(GetFont());
    d->GetPreviewCheck()->GetFont()->Assign(GetFont());
  }
}

// ---- settings ---------------------------------------------------------------------

void TFrmTarnwick::ApplyOptions(const TTarnwickOptions& O) {
  TQnBmpButton* sides[] = {BtnLeft, BtnTop, BtnRight, BtnBottom};
  if (O.Pos >= 1 && O.Pos <= 4) sides[O.Pos - 1]->SetDown(true);
  SpinEditSpc->SetIntValue(O.Dis);
  TrackBarSize->SetPosition(100 - O.Size);
  TrackBarTranBegin->SetPosition(O.TranB);
  TrackBarTranEnd->SetPosition(100 - O.TranE);
  CheckBoxWave->SetChecked(O.Wave);
  SpinEditZF->SetIntValue(O.Amplitude);
  SpinEditBC->SetIntValue(O.WaveLength);
  SpinEditXW->SetIntValue(O.Phase);
}

TTarnwickOptions TFrmTarnwick::CurrentOptions() {
  TTarnwickOptions o;
  o.Pos = GetReflectionSide();
  o.Dis = SpinValue(SpinEditSpc);
  o.Size = 100 - TrackBarSize->GetPosition();
  o.TranB = TrackBarTranBegin->GetPosition();
  o.TranE = 100 - TrackBarTranEnd->GetPosition();
  o.Wave = CheckBoxWave->GetChecked();
  o.Amplitude = SpinValue(SpinEditZF);
  o.WaveLength = SpinValue(SpinEditBC);
  o.Phase = SpinValue(SpinEditXW);
  return o;
}

void TFrmTarnwick::LoadSettings() {
  ApplyOptions(ReadTarnwickOptions(SettingsFile));
  TrackBarTranBeginChange(this);  // the labels follow positions a setter left unchanged
}

void TFrmTarnwick::SaveSettings() {
  if (FSettingsSaved) return;
  FSettingsSaved = true;
  SetLastFileError(0);
  const String error = WriteTarnwickOptions(SettingsFile, CurrentOptions());
  if (error.empty()) return;
  // Without a file name there is no folder for it, which the error says in our words;
  // otherwise the file's own English text is for the error stream only.
  String text = "无法保存设置。\n" + error;
  if (!SettingsFile.empty()) {
    std::fprintf(stderr, "Tarnwick: %s\n", error.c_str());
    text = "无法保存设置：" + SettingsFile + "\n" + SettingsFailureReason(SettingsFile, GetLastFileError());
  }
  try {
    ReportError(text);
  } catch (...) {
    std::fprintf(stderr, "Tarnwick: %s\n", text.c_str());
  }
}

void TFrmTarnwick::ReportError(const String& Text) {
  Application->MessageBox(Text, Application->GetTitle(), MB_OK | MB_ICONHAND);
}

// ---- reflection -------------------------------------------------------------------

int32_t TFrmTarnwick::GetReflectionSide() {
  for (TQnBmpButton* b : {BtnLeft, BtnTop, BtnRight, BtnBottom})
    if (b->GetDown()) return b->Tag;
  return 0;
}

int32_t TFrmTarnwick::SpinValue(TQnSpinEdit* Edit) { return Round(Edit->LimitValue(Edit->GetValue())); }

int32_t TFrmTarnwick::SpacingFor(int32_t Side) {
  TVXBitmap* picture = FSource->GetImageBitmap();
  const int32_t length = (Side == 1 || Side == 3) ? picture->GetWidth() : picture->GetHeight();
  return std::max(SpinValue(SpinEditSpc), -length);
}

void TFrmTarnwick::ShowSpacingInUse() {
  const int32_t inUse = FLoaded ? SpacingFor(GetReflectionSide()) : SpinValue(SpinEditSpc);
  if (SpinEditSpc->GetValue() == inUse) return;
  FShowingSpacing = true;
  try {
    SpinEditSpc->SetIntValue(inUse);
  } catch (...) {
    FShowingSpacing = false;
    throw;
  }
  FShowingSpacing = false;
}

void TFrmTarnwick::Rebuild() {
  const int32_t side = GetReflectionSide();
  const TTarnwickOptions options = CurrentOptions();
  // A build that memory refused is not tried again with the same settings.
  if (FRefusedBuild && *FRefusedBuild == options) return;
  FRefusedBuild.reset();
  if (!BuildReflection(VistrelDis, FSource.get(), side, TransparencyToAlpha(TrackBarTranBegin->GetPosition()),
                       TransparencyToAlpha(100 - TrackBarTranEnd->GetPosition()), 100 - TrackBarSize->GetPosition(),
                       SpacingFor(side), SpinValue(SpinEditZF), SpinValue(SpinEditBC), SpinValue(SpinEditXW),
                       CheckBoxWave->GetChecked())) {
    FRefusedBuild = options;
    ReportError("内存不足，无法生成倒影。");
    return;
  }
  ++FReflectionsMade;
  // While the user types in the edit its text stays theirs; it follows when they leave it.
  if (!SpinEditSpc->Focused()) ShowSpacingInUse();
}

void TFrmTarnwick::Refresh() {
  if (!RefreshReflection(VistrelDis, FSource.get(), GetReflectionSide(),
                         TransparencyToAlpha(TrackBarTranBegin->GetPosition()),
                         TransparencyToAlpha(100 - TrackBarTranEnd->GetPosition()), 100 - TrackBarSize->GetPosition(),
                         SpinValue(SpinEditZF), SpinValue(SpinEditBC), SpinValue(SpinEditXW),
                         CheckBoxWave->GetChecked())) {
    // No reflection to redraw (one that memory did not allow): it is built anew.
    Rebuild();
    return;
  }
  ++FReflectionsMade;
}

void TFrmTarnwick::Refade() {
  // The three track bars shape only the fade: the mirrored colours stay, and a
  // slider tick rewrites the alpha channel alone.
  if (!RefadeReflection(VistrelDis, FSource.get(), GetReflectionSide(),
                        TransparencyToAlpha(TrackBarTranBegin->GetPosition()),
                        TransparencyToAlpha(100 - TrackBarTranEnd->GetPosition()), 100 - TrackBarSize->GetPosition())) {
    Refresh();
    return;
  }
  ++FReflectionsMade;
}

// A control's change only asks for the reflection; it is made when the display is
// next painted, which the window system does once the input already waiting has
// been handled. Steps that come faster than they can be shown (a key held down, a
// burst of clicks) thus make one reflection with the newest settings, and the
// program is never more than that one reflection behind the input.
void TFrmTarnwick::RequestReflection(TReflectionWork Work) {
  FPendingWork = std::max(FPendingWork, Work);
  VistrelDis->Invalidate();
}

void TFrmTarnwick::MakePendingReflection() {
  const TReflectionWork work = FPendingWork;
  FPendingWork = TReflectionWork::None;
  if (!FLoaded) return;
  switch (work) {
    case TReflectionWork::Refade: Refade(); break;
    case TReflectionWork::Refresh: Refresh(); break;
    case TReflectionWork::Rebuild: Rebuild(); break;
    case TReflectionWork::None: break;
  }
}

void TFrmTarnwick::BtnLeftClick(TObject*) {
  if (FLoaded && !FShowingSpacing) RequestReflection(TReflectionWork::Rebuild);
}

void TFrmTarnwick::TrackBarTranBeginChange(TObject* Sender) {
  Label1->SetCaption(IntToStr(TrackBarTranBegin->GetPosition()) + "%");
  Label2->SetCaption(IntToStr(100 - TrackBarTranEnd->GetPosition()) + "%");
  Label9->SetCaption(IntToStr(100 - TrackBarSize->GetPosition()) + "%");
  if (!FLoaded) return;
  const bool fadeOnly = Sender == TrackBarTranBegin || Sender == TrackBarTranEnd || Sender == TrackBarSize;
  RequestReflection(fadeOnly ? TReflectionWork::Refade : TReflectionWork::Refresh);
}

// ---- zoom -------------------------------------------------------------------------

void TFrmTarnwick::FitOrActualSize(TVistrelView* View) {
  if (View->GetImageWidth() > View->GetWidth() || View->GetImageHeight() > View->GetHeight()) View->Fit();
  else View->SetZoom(100);
}

void TFrmTarnwick::BtnFitClick(TObject*) {
  MakePendingReflection();  // the zoom fits what the settings make
  if (FLoaded) FitOrActualSize(VistrelDis);
}

void TFrmTarnwick::BtnRealClick(TObject*) {
  MakePendingReflection();
  if (FLoaded) VistrelDis->SetZoom(100);
}

void TFrmTarnwick::BtnZoomOutClick(TObject*) {
  MakePendingReflection();
  if (FLoaded) VistrelDis->SetZoom(VistrelDis->GetZoomX() * 1.2);
}

void TFrmTarnwick::BtnZoomInClick(TObject*) {
  MakePendingReflection();
  if (FLoaded) VistrelDis->SetZoom(VistrelDis->GetZoomX() * 0.8);
}

// ---- open and save ----------------------------------------------------------------

bool TFrmTarnwick::FileDialogUp() const {
  return OpenVistrelDialog1->GetSystemDialog() || SaveVistrelDialog1->GetSystemDialog();
}

void TFrmTarnwick::M_OpenClick(TObject*) {
  // One file dialog at a time: none opens over another (whatever asked for it).
  if (FileDialogUp()) return;
  {
    // What is pending for the windows is done first (the closed menu painted away);
    // the keys typed after the command was chosen belong to the dialog it opens,
    // the one that ends the dialog included, and wait for it in their order.
    TInputHold typedAhead;
    Application->ProcessMessages();
  }
  OpenVistrelDialog1->SetInitialDir(FLastFolder);
  if (!OpenVistrelDialog1->Execute()) return;
  const String name = OpenVistrelDialog1->GetFileName();
  FLastFolder = ExtractFilePath(name);
  // The picture is read into a view of its own, so that a file that cannot be read
  // leaves the current picture and its reflection as they were.
  auto candidate = std::make_unique<TVistrel>(nullptr);
  auto busy = std::make_unique<TBusyWindows>();
  if (auto* io = dynamic_cast<TVistrelIO*>(candidate->GetIO()))
    io->OnProgress = [b = busy.get()](TObject*, int32_t) { b->Answer(); };
  String error;
  if (!LoadPicture(candidate.get(), name, &error)) {
    busy.reset();
    ReportError("无法打开图片：" + name + "\n" + error);
    return;
  }
  if (auto* io = dynamic_cast<TVistrelIO*>(candidate->GetIO())) io->OnProgress = nullptr;
  FSource = std::move(candidate);
  FLoaded = true;
  BtnSaveAs->SetEnabled(true);
  QnStatusPane1->SetCaption(name);
  FPendingWork = TReflectionWork::None;  // the new build takes every setting
  FRefusedBuild.reset();                  // a new picture is built whatever the settings
  Rebuild();
  FitOrActualSize(VistrelDis);
  busy.reset();
  const String note = PictureLoadNote(FSource.get());
  if (!note.empty()) {
    UpdateAllWindows();  // what was read is on screen while the note is up
    Application->MessageBox(name + "\n" + note, Application->GetTitle(), MB_OK | MB_ICONEXCLAMATION);
  }
}

void TFrmTarnwick::M_SaveAsClick(TObject*) {
  if (!FLoaded || FileDialogUp()) return;
  MakePendingReflection();  // the file holds what the settings make
  TVistrelView merge(nullptr);
  bool merged = false;
  {
    // Merging a large picture takes a while: the hourglass shows, and what is typed
    // meanwhile waits instead of changing the settings behind the dialog.
    TBusyWindows busy;
    merged = MergeLayersOnWhite(VistrelDis, &merge);
  }
  if (!merged) {
    ReportError("内存不足，无法保存这张图片。");
    return;
  }
  auto* io = dynamic_cast<TVistrelIO*>(merge.GetIO());
  if (!io) return;
  // The parameters dialog of Advanced speaks in the main window's font.
  io->SetPreviewFont(GetFont());
  const String opened = QnStatusPane1->GetCaption();
  SaveVistrelDialog1->SetAttachedVistrelIO(io);
  SaveVistrelDialog1->SetFilter(TarnwickSaveFilter(SaveVistrelDialog1->BuildFilter()));
  SaveVistrelDialog1->SetFilterIndex(TarnwickSaveFilterEntry(GetSaveFilterIndex(opened), SaveVistrelDialog1->GetFilter()));
  SaveVistrelDialog1->SetInitialDir(ExtractFilePath(opened));
  if (!SaveVistrelDialog1->Execute()) return;
  const String name = SaveVistrelDialog1->GetFileName();
  String error;
  {
    // Writing a large picture takes a while. The dialog has just closed: where it
    // was, the window system shows the main window again at once, from what was
    // painted last, and keeps doing so until the file is written; the hourglass
    // shows, and input waits in the queue.
    TBusyWindows busy;
    io->OnProgress = [&busy](TObject*, int32_t) { busy.Answer(); };
    // Whatever layer a file operation fails in, its reason is kept for the message.
    SetLastFileError(0);
    // The message that ends the session waits for the save: a signal or a lost
    // display stops the save through the abort flag, the old file kept.
    io->SetAbortRequest(SessionEndRequest());
    try {
      io->SetAborting(false);
      io->SaveToFile(name);
      if (io->GetAborting()) error = SaveFailureReason(name, GetLastFileError());
    } catch (const std::exception& e) {
      std::fprintf(stderr, "Tarnwick: %s\n", e.what());
      error = SaveFailureReason(name, GetLastFileError());
    }
    io->SetAbortRequest(nullptr);
    io->OnProgress = nullptr;
  }
  // A save the end of the session stopped asks nothing: the program is ending.
  if (SessionEndRequest() && SessionEndRequest()->Raised()) return;
  if (!error.empty()) ReportError("无法保存图片：" + name + "\n" + error);
}

// ---- menus --------------------------------------------------------------------------

void TFrmTarnwick::M_FilesClick(TObject*) { M_SaveAs->SetEnabled(FLoaded); }

void TFrmTarnwick::M_CloseClick(TObject*) { Close(); }

void TFrmTarnwick::M_HomePageClick(TObject*) {
  // The desktop's own handler opens the address, handed over as one argument. When
  // there is none the user learns so, and where the page is.
  if (ShellExecute(GetHandle(), "open", kTarnwickHomePage, String(), String(), SW_SHOWNORMAL) <= 32)
    ReportError(String("无法在网页浏览器中打开主页：\n") + kTarnwickHomePage);
}

void TFrmTarnwick::M_AboutClick(TObject*) { ShowAboutBox(); }
