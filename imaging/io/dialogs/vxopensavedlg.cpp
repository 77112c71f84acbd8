// The dialog base and the open picture dialog: runs the platform's file dialog with
// the preview panel at its right and the information panel below, turns its
// notifications (shown, selection, folder and type changes, OK, closed) into the
// dialog's own operations, and previews the selected picture.
#include "vxopensavedlg.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "forms.h"
#include "sysutils.h"
#include "vistrelio.h"
#include "vxicc.h"
#include "vxmio.h"
#include "vxutils.h"

// Builds two panels of controls once, in the constructor, and lends them to the platform dialog's
// form for each run: DoExecute creates that dialog, DoShow moves the panels onto it and DoClose
// takes them back. FSystem is the running dialog; while it is set, the getters answer from it
// instead of from the stored fields. A new selection goes through DoSelectionChange to a reader
// for parameters only, for a single picture or for a set of frames. The readers leave FFileSize,
// FFrameCount and FPreviewName consistent for FillInfo, which writes the labels, and throw when
// nothing could be loaded, which DoSelectionChange turns into an empty preview.
TColor VXOpenDialogBackground = static_cast<TColor>(0xFF00000F);  // clBtnFace
TVXBackgroundStyle VXOpenDialogBackgroundStyle = vxbsChessboard;

namespace {

// Room the panels take beside and below the standard controls.
constexpr int32_t kPreviewWidth = 252, kInfoHeight = 60;

// The owner frees the label and the parent shows it. The size given here is only a start, since
// auto-sizing is switched on afterwards.
TLabel* MakeLabel(TComponent* Owner, TWinControl* Parent, int32_t X, int32_t Y) {
  auto* l = new TLabel(Owner);
  l->SetParent(Parent);
  l->SetBounds(X, Y, 157, 23);
  l->SetAutoSize(true);
  return l;
}

// The panel is made without a parent; it has one only between DoShow and DoClose.
TPanel* MakePanel(TComponent* Owner) {
  auto* p = new TPanel(Owner);
  p->SetCaption(String());
  p->SetCtl3D(true);
  p->SetBevelOuter(bvNone);
  p->SetBorderWidth(6);
  return p;
}

// The preview button's glyph: a small framed picture; the play button's: a triangle.
void DrawGlyph(TBitmap* Glyph, bool Play) {
  Glyph->SetWidth(16);
  Glyph->SetHeight(16);
  TCanvas* c = Glyph->GetCanvas();
  c->GetBrush()->SetColor(clOlive);  // the lower-left pixel's colour is the transparent one
  c->FillRect(Rect(0, 0, 16, 16));
  c->GetPen()->SetColor(clBlack);
  c->GetBrush()->SetColor(Play ? clGreen : clWhite);
  if (Play) {
    c->Polygon({TPoint{5, 3}, TPoint{12, 8}, TPoint{5, 13}});
  } else {
    c->Rectangle(2, 3, 14, 13);
    c->GetBrush()->SetColor(clNavy);
    c->FillRect(Rect(4, 5, 12, 9));
  }
}

// Sets the cell size and the gap around the cells together. Thumbnails use 175 by 189 with a gap
// of 4, a playing film one view-sized cell with no gap.
void SetThumbnailLayout(TVistrelMView* View, int32_t Width, int32_t Height, int32_t Border) {
  View->SetThumbWidth(Width);
  View->SetThumbHeight(Height);
  View->SetHorizBorder(Border);
  View->SetVertBorder(Border);
}

// For AVI, GIF, TIFF and DICOM the count comes from parameters a load has already filled, so P
// must belong to FileName; for ICO and DCX the file is asked again. The count is returned as it
// is, and PreviewSingle raises it to at least 1.
int32_t FrameCountOf(const TIOParamsVals& P, const String& FileName) {
  switch (P.FileType) {
    case vxftAVI: return P.AVIFrameCount;
    case vxftGIF: return P.GIFImageCount;
    case vxftTIFF: return P.TIFFImageCount;
    case vxftDICOM: return P.DICOMImageCount;
    case vxftICO:
    case vxftDCX: return VXGetImagesCount(FileName);
    default: return 1;
  }
}

}  // namespace

// ---- the dialog base -------------------------------------------------------------------

TVXCommonDialog::TVXCommonDialog(TComponent* AOwner) : TComponent(AOwner) {}
TVXCommonDialog::~TVXCommonDialog() = default;

void TVXCommonDialog::DoClose() {
  if (OnClose) OnClose(this);
}

void TVXCommonDialog::DoShow() {
  if (OnShow) OnShow(this);
}

// ---- the open dialog: construction ------------------------------------------------------

TOpenVistrelDialog::TOpenVistrelDialog(TComponent* AOwner) : TVXCommonDialog(AOwner) {
  // A first filter, so that the property has a value before any run. Execute builds it again when
  // AutoSetFilter is on.
  FFilter = VXBuildDialogFilter(false, MsgLanguage);
  InfoPanel = MakePanel(this);
  InfoPanel->SetBounds(204, 5, 169, 200);
  InfoPanel->SetTabOrder(1);
  InfoLabel[0] = MakeLabel(this, InfoPanel, 6, 6);
  InfoLabel[1] = MakeLabel(this, InfoPanel, 6, 29);
  AdvancedButton = new TButton(this);
  AdvancedButton->SetParent(InfoPanel);
  AdvancedButton->SetBounds(333, 0, 75, 23);
  AdvancedButton->SetVisible(false);
  PreviewCheck = new TCheckBox(this);
  PreviewCheck->SetParent(InfoPanel);
  PreviewCheck->SetBounds(195, 24, 130, 23);
  // The box is ticked before its handler is attached, so PreviewCheckClick cannot run here, where
  // the views it uses do not exist yet.
  PreviewCheck->SetChecked(true);
  PreviewCheck->SetVisible(false);
  PreviewCheck->OnClick = [this](TObject*) { PreviewCheckClick(); };

  PicturePanel = MakePanel(this);
  PicturePanel->SetAlign(alLeft);
  PicturePanel->SetBounds(204, 5, 169, 200);
  // The labels stand at 260, 283 and 306, just below the views, which end at 36 + 217 = 253.
  for (int32_t i = 0; i < 3; ++i) PicLabel[i] = MakeLabel(this, PicturePanel, 6, 260 + 23 * i);
  ZoomCombo = new TComboBox(this);
  ZoomCombo->SetParent(PicturePanel);
  ZoomCombo->SetBounds(6, 5, 70, 21);
  ZoomCombo->SetStyle(csDropDownList);
  ZoomCombo->SetHint("Zoom");
  ZoomCombo->SetShowHint(true);
  ZoomCombo->OnChange = [this](TObject*) { ApplyZoom(); };
  PreviewButton = new TSpeedButton(this);
  PreviewButton->SetParent(PicturePanel);
  PreviewButton->SetBounds(80, 5, 23, 22);
  PreviewButton->SetFlat(true);
  PreviewButton->SetEnabled(false);
  DrawGlyph(PreviewButton->GetGlyph(), false);
  PreviewButton->SetShowHint(true);
  PreviewButton->OnClick = [this](TObject*) { PreviewClick(); };
  // Beside the preview button rather than over it, so that both can be pressed.
  PlayButton = new TSpeedButton(this);
  PlayButton->SetParent(PicturePanel);
  PlayButton->SetBounds(106, 5, 23, 22);
  PlayButton->SetFlat(true);
  PlayButton->SetEnabled(false);
  // A group of its own together with AllowAllUp makes this a latching button: one click presses
  // it, the next releases it, and PlayClick reads which of the two happened.
  PlayButton->SetGroupIndex(1);
  PlayButton->SetAllowAllUp(true);
  DrawGlyph(PlayButton->GetGlyph(), true);
  PlayButton->SetShowHint(true);
  PlayButton->OnClick = [this](TObject*) { PlayClick(); };

  VistrelView = new TVistrelVect(this);
  VistrelView->SetParent(PicturePanel);
  VistrelView->SetLegacyBitmap(false);
  VistrelView->SetBounds(6, 36, 233, 217);
  VistrelView->SetTabOrder(0);
  VistrelView->SetCtl3D(true);
  VistrelView->OnDblClick = [this](TObject*) { PreviewClick(); };
  VistrelView->SetMouseInteract(TVXMouseInteract{miScroll});
  VistrelView->SetBackground(VXOpenDialogBackground);
  VistrelView->SetBackgroundStyle(VXOpenDialogBackgroundStyle);
  VistrelView->SetBorderStyle(bsSingle);
  VistrelView->SetCenter(true);
  VistrelView->SetZoomFilter(rfFastLinear);
  VistrelView->SetDelayZoomFilter(false);
  VistrelView->SetEnableAlphaChannel(true);
  VistrelView->SetChessboardStyle(12, TBrushStyle::bsSolid);
  VistrelView->SetOnProgress([this](TObject*, int32_t Percent) { PreviewProgress(Percent); });
  // The preview shows the file's own colours: no conversion to an output profile.
  if (TVistrelIO* io = PreviewIO()) io->GetParams()->GetOutputICCProfile()->Clear();

  VistrelMView = new TVistrelMView(this);
  VistrelMView->SetParent(PicturePanel);
  // Both views take the same place in the panel, so at most one should be visible; PreviewSingle
  // and PreviewFrames switch between them.
  VistrelMView->SetBounds(6, 36, 233, 217);
  VistrelMView->SetTabOrder(0);
  VistrelMView->SetBorderStyle(bsSingle);
  VistrelMView->SetCtl3D(true);
  VistrelMView->SetMouseInteract(TVXMMouseInteract{mmiScroll, mmiSelect});
  VistrelMView->SetKeyInteract(TVXMKeyInteract{mkiMoveSelected});
  SetThumbnailLayout(VistrelMView, 175, 189, 4);
  VistrelMView->SetVisible(false);
  VistrelMView->SetBackground(VXOpenDialogBackground);
  VistrelMView->SetBackgroundStyle(VXOpenDialogBackgroundStyle);
  VistrelMView->SetEnableAlphaChannel(true);
  VistrelMView->SetFillThumbnail(false);
  VistrelMView->SetStyle(vxmsFlat);
  VistrelMView->SetChessboardStyle(12, TBrushStyle::bsSolid);
  VistrelMView->GetSoftShadow()->Enabled = true;
  VistrelMView->OnImageSelect = [this](TObject*, int32_t Index) { ThumbnailSelect(Index); };
  VistrelMView->OnAllDisplayed = [this](TObject*) { ThumbnailsDisplayed(); };
  VistrelMView->SetOnProgress([this](TObject*, int32_t Percent) { PreviewProgress(Percent); });

  ProgressBar = new TProgressBar(this);
  ProgressBar->SetParent(PicturePanel);
  ProgressBar->SetBounds(0, 90, 227, 19);
  ProgressBar->SetVisible(false);
  // Comes last because it writes to the two speed buttons, the check box and the advanced button,
  // which must all exist by now.
  LocalizeControls();
}

TOpenVistrelDialog::~TOpenVistrelDialog() {
  // The platform dialog goes first, while the panels that its close handler works on are still
  // there.
  FSystem.reset();
  // The panels hold every other control; freed here, before the owner frees what is left.
  delete PicturePanel;
  delete InfoPanel;
}

// Gives null when the view's input component is of another class, so callers test the result
// before they use it.
TVistrelIO* TOpenVistrelDialog::PreviewIO() const { return dynamic_cast<TVistrelIO*>(VistrelView->GetIO()); }

// Runs at construction and again at each Execute, so a language set between two runs shows in the
// next one.
void TOpenVistrelDialog::LocalizeControls() {
  PreviewButton->SetHint(VXGetMessage(0, MsgLanguage));
  PreviewCheck->SetCaption(VXGetMessage(0, MsgLanguage));
  AdvancedButton->SetCaption(VXGetMessage(45, MsgLanguage) + "...");
  PlayButton->SetHint(VXGetMessage(87, MsgLanguage));
}

// The old property is read and dropped. Its value has to be taken off the stream, or the reader
// would go on in the middle of this property; true reports the name as handled.
bool TOpenVistrelDialog::ReadLegacyProperty(const String& Name, TReader& Reader) {
  if (Name == "FileEditStyle") {
    Reader.ReadIdent();
    return true;
  }
  return TVXCommonDialog::ReadLegacyProperty(Name, Reader);
}

String TOpenVistrelDialog::BuildFilter() { return VXBuildDialogFilter(false, MsgLanguage); }

// ---- properties ---------------------------------------------------------------------------

String TOpenVistrelDialog::GetFileName() const { return FSystem ? FSystem->GetFilePath() : FFileName; }

// During a run this is the entry the user has switched to. FFilterIndex takes it over only after
// OK, so a cancelled run does not change the stored choice.
int32_t TOpenVistrelDialog::GetFilterIndex() const { return FSystem ? FCurrentFilterIndex : FFilterIndex; }

void TOpenVistrelDialog::SetInitialDir(const String& v) {
  // A trailing separator is dropped, except from the root folder.
  FInitialDir = v.size() > 1 ? ExcludeTrailingPathDelimiter(v) : v;
}

// Animation needs the frame view, which is used only when FShowAllFrames is set, so switching this
// on switches that on too. Switching it off leaves FShowAllFrames as it is.
void TOpenVistrelDialog::SetAlwaysAnimate(bool v) {
  FAlwaysAnimate = v;
  if (v) FShowAllFrames = true;
}

void TOpenVistrelDialog::SetPreviewBorderStyle(TVXDBorderStyle v) {
  FPreviewBorderStyle = v;
  // Indexed by the value of the enumeration, so the entries must follow the order of
  // TVXDBorderStyle and cover each of its values.
  static constexpr TVXBackgroundStyle kStyles[] = {vxbsSolid, vxbsCropped, vxbsCropShadow, vxbsSoftShadow};
  VistrelView->SetBackgroundStyle(kStyles[v]);
  VistrelView->SetBorderStyle(v == vxpsDefault ? bsSingle : bsNone);
}

TResampleFilter TOpenVistrelDialog::GetZoomFilter() const { return VistrelView->GetZoomFilter(); }
void TOpenVistrelDialog::SetZoomFilter(TResampleFilter v) { VistrelView->SetZoomFilter(v); }

String TOpenVistrelDialog::GetFileSpec() const {
  return FSystem ? ExtractFileName(Trim(FSystem->GetTypedName())) : ExtractFileName(FFileName);
}

String TOpenVistrelDialog::GetTypedFileName() const {
  if (!FSystem) return FFileName;
  return IncludeTrailingPathDelimiter(FSystem->GetFolder()) + FSystem->GetTypedName();
}

// Outside a run there is no form to measure, and the result is an empty rectangle.
TRect TOpenVistrelDialog::GetStaticRect() const { return FSystem ? FSystem->GetStaticRect() : TRect{}; }

// ---- running the platform dialog ------------------------------------------------------

bool TOpenVistrelDialog::Execute() {
  // Once at a time: a second run from inside the first (its modal loop) would replace
  // the platform dialog that is still running.
  if (FSystem) return false;
  // This event and OnDestroyCustomControls form a pair: the second is raised after a normal end
  // and also when the run throws, before the exception goes on.
  if (OnCreateCustomControls) OnCreateCustomControls(this);
  bool ok = false;
  try {
    LocalizeControls();
    PreviewCheck->SetVisible(true);
    // With AutoSetFilter on, a filter assigned by the caller is overwritten here; it survives only
    // with the option off.
    if (AutoSetFilter) FFilter = BuildFilter();
    ok = DoExecute(false);
  } catch (...) {
    if (OnDestroyCustomControls) OnDestroyCustomControls(this);
    throw;
  }
  if (OnDestroyCustomControls) OnDestroyCustomControls(this);
  return ok;
}

// Copies the stored settings into a fresh platform dialog, wires its notifications, runs it
// modally and takes the results back only after OK. Save chooses the dialog class; the rest is the
// same for both.
bool TOpenVistrelDialog::DoExecute(bool Save) {
  PlayButton->SetVisible(!FAlwaysAnimate);
  FFiles.clear();
  FSystem = Save ? std::make_unique<TSaveDialog>(nullptr) : std::make_unique<TOpenDialog>(nullptr);
  // Destroys the platform dialog on every way out, exceptions included. That also sets FSystem
  // back to null, which returns the getters to the stored fields and lets Execute run again.
  struct TReset {
    std::unique_ptr<TOpenDialog>& System;
    ~TReset() { System.reset(); }
  } reset{FSystem};
  TOpenDialog* d = FSystem.get();
  d->SetFilter(FFilter);
  // Index 0 means that no entry has been chosen, so one is derived from the file name. It is
  // stored, and later runs start from it.
  if (FFilterIndex == 0) FFilterIndex = VXFilterIndexOfFile(FFilter, FFileName);
  // Has to be set before the dialog runs, because the type change handler compares against it to
  // tell a real change from a repeated notification.
  FCurrentFilterIndex = FFilterIndex;
  d->SetFilterIndex(FFilterIndex);
  d->SetFileName(FFileName);
  d->SetInitialDir(FInitialDir);
  d->SetTitle(FTitle);
  d->SetOptions(FOptions);
  String ext = FDefaultExt;
  // Without a default extension from the caller, the one of the selected filter entry is used, so
  // this needs the filter index settled above.
  if (ext.empty()) ext = VXPatternExtension(VXFilterPattern(FFilter, FFilterIndex));
  d->SetDefaultExt(ext);
  // The same two flags decide in DoShow whether the panels are placed, so room is reserved exactly
  // for those that will appear.
  d->SetExtensionSize(FPreviewEnabled ? kPreviewWidth : 0, ExtendedDialog ? kInfoHeight : 0);
  d->OnShow = [this, d](TObject*) {
    FCurrentPattern = VXFilterPattern(FFilter, d->GetFilterIndex());
    if (FTimer) FTimer->SetEnabled(true);
    DoShow();
  };
  d->OnClose = [this](TObject*) { DoClose(); };
  d->OnSelectionChange = [this](TObject*) { DoSelectionChange(); };
  d->OnFolderChange = [this](TObject*) { DoFolderChange(); };
  d->OnTypeChange = [this, d](TObject*) {
    const int32_t entry = d->GetFilterIndex();
    FCurrentPattern = VXFilterPattern(FFilter, entry);
    // A name typed without extension takes the chosen type's.
    d->SetDefaultExt(VXPatternExtension(FCurrentPattern));
    // The pattern and the default extension are refreshed on each notification, but the event is
    // raised only when the entry differs from the last one.
    if (entry != FCurrentFilterIndex) {
      FCurrentFilterIndex = entry;
      DoTypeChange();
    }
  };
  // The choice is put into FFileName and FFiles before asking, so a handler can inspect it. It is
  // not final yet: the file list is emptied again, and the name is either read anew after OK or
  // restored after a cancel.
  d->OnCanClose = [this, d](TObject*, bool& Can) {
    FFileName = d->GetFileName();
    FFiles = d->GetFiles();
    Can = CanClose();
    FFiles.clear();
  };
  // Called after the settings and handlers above are in place, so whatever it sets on the dialog
  // wins.
  PrepareSystemDialog(d);
  // Kept because the close question overwrites FFileName even when the user goes on and cancels in
  // the end.
  const String before = FFileName;
  const bool ok = d->Execute();
  if (!ok) {
    FFileName = before;
    return false;
  }
  // Several files chosen: the first is FileName.
  FFileName = d->GetFileName();
  FFiles = d->GetFiles();
  FFilterIndex = d->GetFilterIndex();
  // Compared with the default extension the dialog ended with: a type change sets
  // the chosen type's.
  const String chosenExt = LowerCase(ExtractFileExt(FFileName));
  String finalExt = d->GetDefaultExt();
  // ExtractFileExt returns the extension with its dot, while a default extension may lack it. For
  // "photo.JPG" with the default "jpg", both sides become ".jpg" and the option is cleared;
  // "photo.png" sets it. A name without extension never sets it.
  if (!finalExt.empty() && finalExt[0] != '.') finalExt.insert(0, 1, '.');
  if (!chosenExt.empty() && chosenExt != LowerCase(finalExt))
    FOptions.Include(ofExtensionDifferent);
  else
    FOptions.Exclude(ofExtensionDifferent);
  return true;
}

// ---- notifications ------------------------------------------------------------------------

bool TOpenVistrelDialog::CanClose() {
  bool can = true;
  if (OnCanClose) OnCanClose(this, can);
  return can;
}

void TOpenVistrelDialog::DoFolderChange() {
  if (OnFolderChange) OnFolderChange(this);
}

void TOpenVistrelDialog::DoTypeChange() {
  if (OnTypeChange) OnTypeChange(this);
}

void TOpenVistrelDialog::DoShow() {
  TForm* form = GetForm();
  // The rectangle of the standard controls divides the form. If they end at 600 by 440 in a client
  // area of 852 by 500, the picture panel gets the 252 pixels to the right and the information
  // panel the 60 below.
  const TRect s = GetStaticRect();
  const TRect c = form->GetClientRect();
  if (FPreviewEnabled) {
    PicturePanel->SetParent(FSystem->GetExtensionPanel());
    PicturePanel->SetBounds(0, s.Top, c.Right - s.Right, c.Bottom - s.Top);
    PicturePanel->SetVisible(true);
    ZoomCombo->GetItems()->Clear();
    // The fit entry must stay first: ApplyZoom takes index 0 as fit and reads the number out of
    // the text of the others.
    ZoomCombo->GetItems()->Add(VXGetMessage(145, MsgLanguage));
    for (int32_t z : {25, 50, 75, 100, 125, 150, 175, 200, 300, 400}) ZoomCombo->GetItems()->Add(IntToStr(z) + "%");
    ZoomCombo->SetItemIndex(0);
    // The view lays its picture out only once it has a window.
    VistrelView->HandleNeeded();
    VistrelMView->SetScrollBars(ssHorizontal);  // needs the view's window
    VistrelView->SetBackground(VXOpenDialogBackground);
    VistrelView->SetCenter(true);
    // A film may have been playing when the last run ended, so the button and the view both start
    // out stopped.
    PlayButton->SetDown(false);
    PlayButton->SetEnabled(false);
    VistrelMView->SetPlaying(false);
  }
  if (ExtendedDialog) {
    InfoPanel->SetParent(form);
    InfoPanel->SetBounds(s.Left, s.Bottom, s.Right - s.Left, c.Bottom - s.Bottom);
    InfoPanel->SetVisible(true);
  } else {
    for (TLabel* l : PicLabel) l->SetVisible(false);
    ZoomCombo->SetVisible(false);
  }
  // The OnShow event comes last, so its handler finds the panels placed and can still adjust them.
  TVXCommonDialog::DoShow();
}

void TOpenVistrelDialog::DoClose() {
  // The OnClose event comes first, while the preview is still filled and the panels are still on
  // the form.
  TVXCommonDialog::DoClose();
  PlayButton->SetDown(false);
  // The labels go with the picture: the next run shows the name field's file, not
  // what was described last.
  ClearPreview();
  if (Application) Application->CancelHint();
  // The panels outlive the platform dialog's form, which frees its children.
  PicturePanel->SetParent(nullptr);
  InfoPanel->SetParent(nullptr);
}

// ---- the preview -----------------------------------------------------------------------------

void TOpenVistrelDialog::ClearPreview() {
  FillInfo(nullptr);
  PreviewButton->SetEnabled(false);
  ZoomCombo->SetEnabled(false);
  VistrelView->Clear();
  VistrelMView->SetPlaying(false);
  VistrelMView->Clear();
  // With the name empty, FillInfoOfFrame returns at once, so a late event from the thumbnail view
  // cannot describe the previous file.
  FPreviewName.clear();
  PlayButton->SetEnabled(false);
}

// Used when the preview box is not ticked: the file's parameters are read for the labels, but no
// picture is loaded. A handler of OnPreviewFile replaces the built-in reading; its last argument
// is true here and false when a picture is wanted.
void TOpenVistrelDialog::ReadParamsOnly(const String& Name) {
  TVistrelIO* io = PreviewIO();
  if (OnPreviewFile) {
    OnPreviewFile(this, VistrelView, Name, true);
  } else if (io) {
    io->ParamsFromFile(Name);
  }
  FFrameCount = 1;
  // File type 0 stands for a file that was not recognised, and the labels are emptied for it.
  FillInfo(io && io->GetParams()->FileType != 0 ? io->GetParams() : nullptr);
}

// Loads one picture into the single view and throws when none came out of it; the caller hides the
// progress bar and clears the preview then.
void TOpenVistrelDialog::PreviewSingle(const String& Name) {
  TVistrelIO* io = PreviewIO();
  PlayButton->SetEnabled(false);
  ZoomCombo->SetEnabled(true);
  VistrelView->SetVisible(true);
  VistrelMView->SetVisible(false);
  ProgressBar->SetBounds(VistrelView->GetLeft(), VistrelView->GetTop() + 90, VistrelView->GetWidth() - 6, 19);
  ProgressBar->SetPosition(0);
  ProgressBar->SetVisible(true);
  // Painted at once, because the load below keeps this thread busy before the message loop could
  // draw the bar.
  ProgressBar->Repaint();
  if (io) {
    TIOParamsVals* p = io->GetParams();
    // Read only what the small view can show: a reduced JPEG, half-size camera
    // pictures and embedded previews where the file has them.
    p->Width = VistrelView->GetWidth();
    p->Height = VistrelView->GetHeight();
    p->JPEGScaleMode = 0;
    p->RAWHalfSize = true;
    p->SetLoadThumbnail(true);
    p->SetRAWLoadThumbnail(true);
    io->AutoAdjustDPI = AutoAdjustDPI;
    io->FilteredAdjustDPI = FilteredAdjustDPI;
  }
  VistrelView->RemoveAllObjects();
  VistrelView->ClearLayers();
  if (OnPreviewFile) {
    OnPreviewFile(this, VistrelView, Name, false);
  } else if (io) {
    // Cleared before the load, since the test below reads the flag as the outcome of this load and
    // not of an earlier one.
    io->SetAborting(false);
    io->LoadFromFileAuto(Name);
  }
  // The test also covers the work of an OnPreviewFile handler, which therefore has to leave a file
  // type in the parameters of the view's own input component.
  if (!io || io->GetAborting() || io->GetParams()->FileType == 0) throw Exception("no preview");
  FFrameCount = std::max(1, FrameCountOf(*io->GetParams(), Name));
  FillInfo(io->GetParams());
  PreviewButton->SetEnabled(true);
  ZoomCombo->SetEnabled(true);
}

// Decides between the frame view and the single view. AVI, DCX and film file names count as
// multi-frame whatever Count is; GIF, TIFF and DICOM need at least two images, and GIF also a
// registered reader. A GIF with one image is thus shown as a single picture.
bool TOpenVistrelDialog::IsMultiFrame(const String& Name, int32_t FileType, int32_t Count) const {
  const TVXFileFormatInfo* gif = VXFindFileFormatByType(vxftGIF);
  return FileType == vxftAVI || (FileType == vxftGIF && gif && gif->ReadProc && Count > 1) ||
         (FileType == vxftTIFF && Count > 1) || FileType == vxftDCX || VXIsFilmFileName(Name) ||
         (FileType == vxftDICOM && Count >= 2);
}

void TOpenVistrelDialog::PreviewFrames(const String& Name, int32_t /*FileType*/, int32_t Count) {
  // Set before the frames are loaded, because thumbnail events raised meanwhile look up the file
  // by this name.
  FPreviewName = Name;
  // Playing may have left one cell as large as the view, so the thumbnail layout is set again for
  // the new file.
  SetThumbnailLayout(VistrelMView, 175, 189, 4);
  PlayButton->SetEnabled(true);
  ZoomCombo->SetEnabled(false);
  VistrelMView->SetVisible(true);
  VistrelView->SetVisible(false);
  ProgressBar->SetBounds(VistrelMView->GetLeft(), VistrelMView->GetTop(), VistrelMView->GetWidth() - 6, 19);
  ProgressBar->SetPosition(0);
  ProgressBar->SetVisible(true);
  ProgressBar->Repaint();
  TVistrelMIO* mio = VistrelMView->GetMIO();
  mio->AutoAdjustDPI = AutoAdjustDPI;
  mio->FilteredAdjustDPI = FilteredAdjustDPI;
  if (OnPreviewFile) {
    OnPreviewFile(this, VistrelMView, Name, false);
  } else {
    // A film gives only its first frames (the view bounds them).
    VistrelMView->FillFromFile(Name);
  }
  // Checked after a handler's work too: frames have to arrive in the thumbnail view's multi-image
  // component, or the preview counts as failed.
  if (mio->GetParamsCount() == 0) throw Exception("no frames");
  // A film shows thumbnails of its first frames only; the count is the film's own.
  FFrameCount = std::max(mio->GetParamsCount(), Count);
  FThumbnailIndex = 0;
  VistrelMView->SetSelectedImage(0);
  PreviewButton->SetEnabled(true);
  FillInfoOfFrame(0);
  const String ext = LowerCase(ExtractFileExt(Name));
  const TVXFileFormatInfo* gif = VXFindFileFormatByType(vxftGIF);
  // Only AVI and GIF start by themselves, judged by the file extension; other multi-frame files
  // wait for the play button. The button is pressed first because PlayClick takes its state from
  // it.
  if (FAlwaysAnimate && (ext == ".avi" || (ext == ".gif" && gif && gif->ReadProc))) {
    PlayButton->SetDown(true);
    PlayClick();
  }
}

void TOpenVistrelDialog::FillInfoOfFrame(int32_t Index) {
  // Thumbnail events can arrive when no set of frames is shown; there is no file to describe then.
  if (FPreviewName.empty()) return;
  // The thumbnail view's multi-image component keeps what each frame's load read. A
  // film's frames come from the media reader, which names no file type: a frame it
  // delivered has its size.
  const bool film = VXIsVideoFrameSource(FPreviewName);
  if (TIOParamsVals* set = VistrelMView->GetMIO()->GetParams(Index);
      set && (set->FileType != 0 || (film && set->Width > 0))) {
    FillInfo(set);
    return;
  }
  // A frame not loaded yet has a blank set: its parameters are read from the file,
  // a film's from its video stream.
  FFrameIO = std::make_unique<TVistrelIO>(nullptr);
  TIOParamsVals* p = FFrameIO->GetParams();
  bool read = false;
  if (film) {
    read = FFrameIO->OpenVideoFile(FPreviewName) > 0 && p->Width > 0;
    FFrameIO->CloseVideoFile();
  } else {
    // The index goes in before reading, so that the parameters are those of this frame and not of
    // the first.
    p->SetImageIndex(Index);
    FFrameIO->SetAborting(false);
    FFrameIO->ParamsFromFile(FPreviewName);
    read = p->FileType != 0 && !FFrameIO->GetAborting();
  }
  FillInfo(read ? p : nullptr);
}

void TOpenVistrelDialog::ThumbnailSelect(int32_t Index) {
  // A negative index, meaning no selection, is stored as 0. The range check then keeps an index at
  // or beyond the frame count from reaching the file.
  FThumbnailIndex = std::max(0, Index);
  if (VistrelMView->GetVisible() && FThumbnailIndex < FFrameCount) FillInfoOfFrame(FThumbnailIndex);
}

// Once the thumbnails are drawn, the selected frame may have parameters of its own, so its labels
// are filled again.
void TOpenVistrelDialog::ThumbnailsDisplayed() {
  const int32_t selected = VistrelMView->GetSelectedImage();
  if (VistrelMView->GetVisible() && selected >= 0 && selected < FFrameCount) FillInfoOfFrame(selected);
}

void TOpenVistrelDialog::DoSelectionChange() {
  // Loading a preview can lead to further selection notifications; a nested one is dropped, or two
  // loads would work on the same views.
  if (FInSelectionChange) return;
  FInSelectionChange = true;
  // Lowers the flag on every exit, also when the event handler at the end throws. Otherwise later
  // selections would all be ignored.
  struct TLeave {
    bool& Flag;
    ~TLeave() { Flag = false; }
  } leave{FInSelectionChange};
  if (FPreviewEnabled) {
    // The preview check box can bring control here with no dialog running; the stored file name is
    // used then.
    String name = FSystem ? FSystem->GetSelectedName() : FFileName;
    if (FOptions.Contains(ofAllowMultiSelect)) {
      const String typed = FSystem ? FSystem->GetTypedName() : String();
      // With several files selected, the name field holds quoted names and the first one is
      // previewed. For "a.jpg" "b.png" the quotes are at 0 and 6, so the five characters from
      // position 1 are taken: a.jpg. Finding quotes also proves that FSystem is set, because the
      // text is empty without it.
      const size_t q1 = typed.find('"'), q2 = q1 == String::npos ? q1 : typed.find('"', q1 + 1);
      if (q2 != String::npos && q2 > q1 + 1)
        name = IncludeTrailingPathDelimiter(FSystem->GetFolder()) + typed.substr(q1 + 1, q2 - q1 - 1);
    }
    std::error_code ec;
    // The form with an error code is used because this line stands outside the try block: a
    // missing or unreadable file is reported in ec and leads to an empty preview. An empty name
    // never reaches the call and leaves ec clear, so it is tested separately.
    const auto size = name.empty() ? 0 : std::filesystem::file_size(std::filesystem::path(name), ec);
    if (name.empty() || ec) {
      ClearPreview();
    } else {
      // Stored before any reader runs, since FillInfo passes it on for the description.
      FFileSize = static_cast<int64_t>(size);
      try {
        if (!PreviewCheck->GetChecked()) {
          ReadParamsOnly(name);
        } else {
          const TCursor old = Screen->GetCursor();
          Screen->SetCursor(crHourGlass);
          // Puts the previous cursor back even when a reader throws.
          struct TRestore {
            TCursor Cursor;
            ~TRestore() { Screen->SetCursor(Cursor); }
          } restore{old};
          VistrelView->SetBackground(VXOpenDialogBackground);
          VistrelView->Clear();
          VistrelMView->SetBackground(VXOpenDialogBackground);
          VistrelMView->Clear();
          PlayButton->SetDown(false);
          const int32_t type = VXFindFileFormat(name, false);
          const int32_t count = VXGetImagesCount(name);
          if (FShowAllFrames && IsMultiFrame(name, type, count))
            PreviewFrames(name, type, count);
          else
            PreviewSingle(name);
          ProgressBar->SetVisible(false);
          // A new picture takes over the zoom chosen for the one before, so it is applied again
          // after each load.
          ApplyZoom();
        }
      } catch (...) {
        // Any failure, a handler's exception included, ends in an empty preview, so an unreadable
        // file does not stop the dialog.
        ProgressBar->SetVisible(false);
        ClearPreview();
      }
    }
  }
  // Raised whether or not a preview was made. The flag is still up here, so a selection change
  // caused by the handler does not start another preview.
  if (OnSelectionChange) OnSelectionChange(this);
}

// Null empties all the labels. Otherwise the text also depends on FFileSize and FFrameCount, which
// callers must have set for this file first.
void TOpenVistrelDialog::FillInfo(const TIOParamsVals* P) {
  if (!P) {
    for (TLabel* l : PicLabel) l->SetCaption(String());
    for (TLabel* l : InfoLabel) l->SetCaption(String());
    return;
  }
  const TVXPictureInfo info = VXDescribePicture(*P, FFileSize, FFrameCount, MsgLanguage);
  PicLabel[0]->SetCaption(info.Size);
  PicLabel[1]->SetCaption(info.Colors);
  PicLabel[2]->SetCaption(info.Resolution);
  InfoLabel[0]->SetCaption(info.Format);
  InfoLabel[1]->SetCaption(info.FileAndMemory);
}

void TOpenVistrelDialog::ApplyZoom() {
  const int32_t i = ZoomCombo->GetItemIndex();
  // No entry is selected, as before the list is first filled, so the view keeps its zoom.
  if (i < 0) return;
  int32_t value = 0;
  if (i > 0) {
    String text = ZoomCombo->GetItems()->Get(i);
    // The entry "150%" becomes "150" and then 150. Index 0 skips this step and leaves the value at
    // 0, which means fit below.
    text.erase(std::remove(text.begin(), text.end(), '%'), text.end());
    TryStrToInt(text, value);
  }
  if (value != 0) {
    // Fitting and a fixed zoom exclude each other, so fitting is switched off before the zoom is
    // set.
    VistrelView->SetAutoFit(false);
    VistrelView->SetZoom(value);
  } else {
    VistrelView->SetAutoFit(true);
    VistrelView->Update();
  }
}

// Follows the state of the button, so code that starts a film has to press it first. While
// playing, the cell is the view less its edges: a view of 233 by 217 with edges of 2 pixels gives
// 229 by 213.
void TOpenVistrelDialog::PlayClick() {
  const bool playing = PlayButton->GetDown();
  VistrelMView->SetPlaying(playing);
  PreviewButton->SetEnabled(!playing);
  // A played film fills the whole view; stopped, the frames are thumbnails again.
  if (playing)
    SetThumbnailLayout(VistrelMView, VistrelMView->GetWidth() - 2 * GetSystemMetrics(SM_CXEDGE),
                       VistrelMView->GetHeight() - 2 * GetSystemMetrics(SM_CYEDGE), 0);
  else
    SetThumbnailLayout(VistrelMView, 175, 189, 4);
}

void TOpenVistrelDialog::PreviewProgress(int32_t Percent) { ProgressBar->SetPosition(Percent); }

// Ticking the box runs the whole selection step again for the current file. Unticking empties the
// preview, labels included; files selected later get labels only, through ReadParamsOnly.
void TOpenVistrelDialog::PreviewCheckClick() {
  if (PreviewCheck->GetChecked()) {
    DoSelectionChange();
    return;
  }
  FillInfo(nullptr);
  VistrelView->SetBackground(VXOpenDialogBackground);
  VistrelView->Clear();
  VistrelView->SetZoom(100);
  VistrelMView->SetPlaying(false);
  VistrelMView->Clear();
  VistrelMView->SetBackground(VXOpenDialogBackground);
  // The single view is brought back because ReadParamsOnly does not switch views, and the empty
  // frame view would stay in front.
  VistrelMView->SetVisible(false);
  VistrelView->SetVisible(true);
  FPreviewName.clear();
  PreviewButton->SetEnabled(false);
  ZoomCombo->SetEnabled(false);
}

void TOpenVistrelDialog::PreviewClick() {
  // The single view's picture, or the selected frame's when the frames are shown.
  TVXBitmap frame;
  TVXBitmap* source = nullptr;
  // A width of 1 or less counts as no picture loaded, and the frame view is tried instead.
  if (VistrelView->GetVisible() && VistrelView->GetImageBitmap()->GetWidth() > 1) {
    source = VistrelView->GetImageBitmap();
  } else if (VistrelMView->GetVisible() && VistrelMView->GetSelectedImage() >= 0) {
    if (TVXBitmap* b = VistrelMView->GetEditBitmap(VistrelMView->GetSelectedImage())) {
      // The bitmap is only borrowed from the thumbnail view, so it is copied and given back at
      // once without writing it back. The copy lives until this method ends, longer than the modal
      // window.
      frame.Assign(b);
      VistrelMView->ReleaseEditBitmap(b, false);
      source = &frame;
    }
  }
  // Also reached by a double click on an empty view, where there is nothing to enlarge.
  if (!source || source->GetWidth() == 0) return;
  auto form = std::make_unique<TForm>(this);
  form->SetName("PreviewForm");
  form->SetCaption(GetFileName());
  form->SetBorderStyle(bsSizeToolWin);
  // Lets the form see keys before the view that has the focus; the Escape handler below depends on
  // it.
  form->SetKeyPreview(true);
  form->SetPosition(poScreenCenter);
  form->OnKeyDown = [f = form.get()](TObject*, uint16_t& Key, TShiftState) {
    if (Key == VK_ESCAPE) f->Close();
  };
  // Owned by the form and freed with it, so the plain pointer needs no delete.
  auto* view = new TVistrelVect(form.get());
  view->SetName("VistrelView");
  view->SetParent(form.get());
  view->SetAlign(alClient);
  view->SetMouseInteract(TVXMouseInteract{miZoom, miScroll});
  view->SetBackground(VistrelView->GetBackground());
  view->SetBackgroundStyle(VistrelView->GetBackgroundStyle());
  view->SetEnableAlphaChannel(true);
  view->SetCenter(true);
  view->SetScrollBars(ssBoth);
  // A copy of the pixels: what is done in the window does not touch the preview.
  view->GetImageBitmap()->Assign(source);
  TVXBitmap* b = view->GetImageBitmap();
  // Keeps a side between 100 pixels and the size of the screen. On a screen 1920 wide, a picture
  // of 60 gives 100, one of 800 gives 800 and one of 4000 gives 1920, with scroll bars for the
  // rest. The parameter Screen is a length here and hides the global object of that name.
  auto side = [](int32_t Image, int32_t Screen) { return Image <= 100 ? 100 : std::min(Image, Screen); };
  form->SetClientWidth(side(b->GetWidth(), Screen->GetWidth()));
  form->SetClientHeight(side(b->GetHeight(), Screen->GetHeight()));
  // The view lays its picture out for the size and window it has: once shown.
  form->OnShow = [view](TObject*) {
    view->HandleNeeded();
    view->Update();
  };
  // Returns only when the window is closed, so the form, its view and the handlers' captured
  // pointers stay valid while it is open.
  form->ShowModal();
}
