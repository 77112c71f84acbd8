// The save picture dialog: offers the writable formats, keeps the typed name's
// extension in step with the chosen type, enables the Advanced button for formats
// with saving parameters, and puts the attached parameters back when cancelled.
#include "sysutils.h"
#include "vistrelio.h"
#include "vxopensavedlg.h"

TSaveVistrelDialog::TSaveVistrelDialog(TComponent* AOwner)
    : TOpenVistrelDialog(AOwner), FBackup(std::make_unique<TIOParamsVals>()) {
  FFilter = VXBuildDialogFilter(true, MsgLanguage);
  FTimer = new TTimer(this);
  FTimer->SetEnabled(false);
  FTimer->SetInterval(100);
  FTimer->SetOnTimer([this](TObject*) { UpdateAdvancedState(); });
}

TSaveVistrelDialog::~TSaveVistrelDialog() = default;

String TSaveVistrelDialog::BuildFilter() { return VXBuildDialogFilter(true, MsgLanguage); }

void TSaveVistrelDialog::SetAttachedVistrelIO(TComponent* Value) {
  auto* io = dynamic_cast<TVistrelIO*>(Value);
  if (!io && !dynamic_cast<TVistrelView*>(Value)) return;
  if (FAttached && FAttached != Value) FAttached->RemoveFreeNotification(this);
  FAttached = Value;
  FAttached->FreeNotification(this);
  if (io) MsgLanguage = io->MsgLanguage;
}

void TSaveVistrelDialog::Notification(TComponent* AComponent, TOperation Operation) {
  TOpenVistrelDialog::Notification(AComponent, Operation);
  if (Operation == TOperation::opRemove && AComponent == FAttached) FAttached = nullptr;
}

TIOParamsVals* TSaveVistrelDialog::AttachedParams() const {
  if (auto* io = dynamic_cast<TVistrelIO*>(FAttached)) return io->GetParams();
  if (auto* view = dynamic_cast<TVistrelView*>(FAttached))
    if (auto* io = dynamic_cast<TVistrelIO*>(view->GetIO())) return io->GetParams();
  return nullptr;
}

void TSaveVistrelDialog::PrepareSystemDialog(TOpenDialog* Dialog) {
  if (auto* save = dynamic_cast<TSaveDialog*>(Dialog)) save->ConfirmOverwrite = ConfirmOverwrite;
}

bool TSaveVistrelDialog::Execute() {
  TIOParamsVals* params = AttachedParams();
  if (!FAttached || !params) return false;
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
  FBackup->Assign(*params);
  UpdateAdvancedState();
  bool ok = false;
  try {
    ok = DoExecute(true);
  } catch (...) {
    if (TIOParamsVals* p = AttachedParams()) p->Assign(*FBackup);
    throw;
  }
  if (!ok) {
    // Whatever the Advanced dialog changed, the parameters are as before.
    if (TIOParamsVals* p = AttachedParams()) p->Assign(*FBackup);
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
  if (TIOParamsVals* p = AttachedParams()) p->FileType = fileType;
  // The parameters dialog of the attached component edits these parameters; it is
  // opened from here once it exists.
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
