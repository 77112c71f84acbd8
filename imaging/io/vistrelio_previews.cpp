// The I/O component's parameters dialog: shows the save options of the work
// picture's format and writes the confirmed ones into Params.
#include "forms.h"
#include "iopreviews.h"
#include "rtltypes.h"
#include "vistrelio.h"
#include "vistrelview.h"

TFont* TVistrelIO::GetPreviewFont() {
  if (!FPreviewFont) FPreviewFont = std::make_unique<TFont>();
  return FPreviewFont.get();
}

void TVistrelIO::SetPreviewFont(TFont* Value) {
  if (Value) GetPreviewFont()->Assign(Value);
}

bool TVistrelIO::DoPreviews(uint16_t Pages) {
  if (OnDoPreviews) {
    bool handled = false;
    OnDoPreviews(this, handled);
    if (handled) return true;
  }
  if (!EnsureWorkBitmap()) return false;
  // The dialog shows a copy: the picture about to be saved keeps its pixel format.
  // Cancel gives back the parameters exactly as they were, even after Apply.
  TIOParamsVals backup;
  backup.Assign(*FParams);
  auto form = std::make_unique<TfIOPreviews>(nullptr);
  form->LockAtStart = PreviewsParams.Contains(ioppDefaultLockPreview);
  form->Button4->SetVisible(PreviewsParams.Contains(ioppApplyButton));
  form->Simplified = SimplifiedParamsDialogs;
  if (SimplifiedParamsDialogs) {
    const int32_t ppi = Screen->GetPixelsPerInch();
    form->PageControl1->SetHeight(Trunc(ppi * 61.0 / 48.0));
    form->SetHeight(Trunc(ppi * 3.75));
  }
  form->DitherMethod = DefaultDitherMethod;
  form->EditedParams = FParams.get();
  form->LocalizeForm(MsgLanguage);
  form->GetFont()->Assign(GetPreviewFont());
  form->SetSourceImage(FBitmap);
  bool result = false;
  if (form->SetPageSet(Pages)) {
    if (OnIOPreview) OnIOPreview(this, form.get());
    result = form->ShowModal() == mrOk;
  }
  form.reset();
  if (!result) FParams->Assign(backup);
  Update();
  return result;
}
