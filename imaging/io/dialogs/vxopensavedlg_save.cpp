// The save picture dialog: offers the writable formats, keeps the typed name's
// extension in step with the chosen type, enables the Advanced button for formats
// with saving parameters, and puts the attached parameters back when cancelled.
#include "sysutils.h"
#include "vistrelio.h"
#include "vxmio.h"
#include "vxopensavedlg.h"

namespace {

// The filter a save dialog starts with, for callers that set AutoSetFilter off
// before they run it; with AutoSetFilter on, Execute builds it from the registry.
String FixedSaveFilter() {
  VXUpdateGifAvailability();
  const TVXFileFormatInfo* gif = VXFindFileFormatByType(vxftGIF);
  String f = "JPEG Bitmap (JPG)|*.jpg";
  if (gif && gif->WriteProc) f += "|CompuServe Bitmap (GIF)|*.gif";
  f += "|TIFF Bitmap (TIF)|*.tif|PaintBrush (PCX)|*.pcx|Portable Network Graphics (PNG)|*.png"
       "|Windows Bitmap (BMP)|*.bmp|OS/2 Bitmap (BMP)|*.bmp|Targa Bitmap (TGA)|*.tga"
       "|Portable PixMap (PXM)|*.pxm|Portable PixMap (PPM)|*.ppm|Portable GreyMap (PGM)|*.pgm"
       "|Portable Bitmap (PBM)|*.pbm|JPEG2000 (JP2)|*.jp2|JPEG2000 Code Stream (J2K)|*.j2k"
       "|Multipage PCX (DCX)|*.dcx";
  return f;
}

}  // namespace

TSaveVistrelDialog::TSaveVistrelDialog(TComponent* AOwner) : TOpenVistrelDialog(AOwner) {
  FFilter = FixedSaveFilter();
  FTimer = new TTimer(this);
  FTimer->SetEnabled(false);
  FTimer->SetInterval(100);
  FTimer->SetOnTimer([this](TObject*) { UpdateAdvancedState(); });
}

TSaveVistrelDialog::~TSaveVistrelDialog() = default;

String TSaveVistrelDialog::BuildFilter() { return VXBuildDialogFilter(true, MsgLanguage); }

void TSaveVistrelDialog::SetAttachedVistrelIO(TComponent* Value) {
  auto* io = dynamic_cast<TVistrelIO*>(Value);
  auto* mio = dynamic_cast<TVistrelMIO*>(Value);
  if (!io && !mio && !dynamic_cast<TVistrelView*>(Value) && !dynamic_cast<TVistrelMView*>(Value)) return;
  if (FAttached && FAttached != Value) FAttached->RemoveFreeNotification(this);
  FAttached = Value;
  FAttached->FreeNotification(this);
  if (io) MsgLanguage = io->MsgLanguage;
  if (mio) MsgLanguage = mio->MsgLanguage;
}

void TSaveVistrelDialog::Notification(TComponent* AComponent, TOperation Operation) {
  TOpenVistrelDialog::Notification(AComponent, Operation);
  if (Operation == TOperation::opRemove && AComponent == FAttached) FAttached = nullptr;
}

TVistrelIO* TSaveVistrelDialog::AttachedIO() const {
  if (auto* io = dynamic_cast<TVistrelIO*>(FAttached)) return io;
  if (auto* view = dynamic_cast<TVistrelView*>(FAttached)) return dynamic_cast<TVistrelIO*>(view->GetIO());
  return nullptr;
}

TVistrelMIO* TSaveVistrelDialog::AttachedMIO() const {
  if (auto* mio = dynamic_cast<TVistrelMIO*>(FAttached)) return mio;
  if (auto* view = dynamic_cast<TVistrelMView*>(FAttached)) return view->GetMIO();
  return nullptr;
}

std::vector<TIOParamsVals*> TSaveVistrelDialog::AttachedParams() const {
  std::vector<TIOParamsVals*> sets;
  if (TVistrelIO* io = AttachedIO()) sets.push_back(io->GetParams());
  if (TVistrelMIO* mio = AttachedMIO())
    for (int32_t i = 0; i < mio->GetParamsCount(); ++i) sets.push_back(mio->GetParams(i));
  return sets;
}

void TSaveVistrelDialog::BackupParams() {
  FBackup.clear();
  for (TIOParamsVals* p : AttachedParams()) {
    FBackup.push_back(std::make_unique<TIOParamsVals>());
    FBackup.back()->Assign(*p);
  }
}

void TSaveVistrelDialog::RestoreParams() {
  const std::vector<TIOParamsVals*> sets = AttachedParams();
  for (size_t i = 0; i < sets.size() && i < FBackup.size(); ++i) sets[i]->Assign(*FBackup[i]);
}

void TSaveVistrelDialog::PrepareSystemDialog(TOpenDialog* Dialog) {
  if (auto* save = dynamic_cast<TSaveDialog*>(Dialog)) save->ConfirmOverwrite = ConfirmOverwrite;
}

bool TSaveVistrelDialog::Execute() {
  if (!FAttached || FSystem) return false;  // once at a time, as the open dialog
  if (OnCreateCustomControls) OnCreateCustomControls(this);
  struct TDestroyCustom {
    TSaveVistrelDialog* Dialog;
    ~TDestroyCustom() {
      if (Dialog->OnDestroyCustomControls) Dialog->OnDestroyCustomControls(Dialog);
    }
  } destroyCustom{this};
  FPreviewEnabled = ExOptions.Contains(sdShowPreview);
  if (AutoSetFilter) FFilter = BuildFilter();
  AdvancedButton->OnClick = [this](TObject*) { AdvancedClick(); };
  AdvancedButton->SetVisible(ExOptions.Contains(sdShowAdvanced));
  LocalizeControls();
  AdvancedButton->SetBounds(333, 0, 75, 23);
  PreviewCheck->SetVisible(FPreviewEnabled);
  // A multi-image component without images has nothing to save.
  if (AttachedParams().empty()) return false;
  BackupParams();
  UpdateAdvancedState();
  bool ok = false;
  try {
    ok = DoExecute(true);
  } catch (...) {
    RestoreParams();
    throw;
  }
  if (!ok) {
    // Whatever the Advanced dialog changed, every set is as before (the dialog for all
    // images of a multi-image component writes into each of them).
    RestoreParams();
    return false;
  }
  if (ExtractFileExt(FFileName).empty()) FFileName += VXPatternExtension(FCurrentPattern);
  return true;
}

void TSaveVistrelDialog::GetTypedFormat(uint16_t& Pages, int32_t& FileType) const {
  VXTypedFormat(GetFileName(), FDefaultExt, FCurrentPattern, Pages, FileType);
}

void TSaveVistrelDialog::UpdateAdvancedState() {
  uint16_t pages = 0;
  int32_t fileType = 0;
  GetTypedFormat(pages, fileType);
  if (auto* io = dynamic_cast<TVistrelIO*>(FAttached)) io->GetParams()->FileType = fileType;
  AdvancedButton->SetEnabled(pages != 0);
}

void TSaveVistrelDialog::AdvancedClick() {
  uint16_t pages = 0;
  int32_t fileType = 0;
  GetTypedFormat(pages, fileType);
  if (pages == 0) return;
  // The parameters dialog of the attached component edits the parameters that Cancel
  // restores; a multi-image component's edits those of its first image for all.
  if (TVistrelMIO* mio = AttachedMIO()) {
    mio->DoPreviews(-1, pages);
    return;
  }
  TVistrelIO* io = AttachedIO();
  if (!io) return;
  io->GetParams()->FileType = fileType;
  io->DoPreviews(pages);
}

void TSaveVistrelDialog::UpdateFileNameExt() {
  if (!FSystem) return;
  // The whole typed text keeps its folder part; only the extension changes.
  const String typed = Trim(FSystem->GetTypedName());
  const String ext = VXPatternExtension(FCurrentPattern);
  if (ExtractFileName(typed).empty() || ext.empty()) return;
  FSystem->SetTypedName(VXReplaceExtension(typed, ext));
}

void TSaveVistrelDialog::DoTypeChange() {
  UpdateFileNameExt();
  UpdateAdvancedState();
  TOpenVistrelDialog::DoTypeChange();
}

void TSaveVistrelDialog::DoClose() {
  // Nothing is left to follow once the dialog has closed.
  FTimer->SetEnabled(false);
  TOpenVistrelDialog::DoClose();
}
