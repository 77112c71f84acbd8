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
  TVXPreviewsRun run;
  run.LockAtStart = PreviewsParams.Contains(ioppDefaultLockPreview);
  run.ApplyButton = PreviewsParams.Contains(ioppApplyButton);
  run.Simplified = SimplifiedParamsDialogs;
  run.DitherMethod = DefaultDitherMethod;
  run.Language = MsgLanguage;
  run.Font = GetPreviewFont();
  if (OnIOPreview) run.BeforeShow = [this](TfIOPreviews* Form) { OnIOPreview(this, Form); };
  const bool result = VXRunPreviewsDialog(run, FParams.get(), FBitmap, Pages);
  Update();
  return result;
}
