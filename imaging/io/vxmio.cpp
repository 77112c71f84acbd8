// The multi-image I/O: parameter sets kept in step with a thumbnail view.
#include "vxmio.h"

#include <algorithm>

#include "forms.h"
#include "iopreviews.h"
#include "rtltypes.h"
#include "vxmview.h"

namespace {

// The thumbnail view seen through the interface the multi-image I/O works with.
class TMViewAdapter : public IVXMultiImageView {
 public:
  // The view is borrowed, not owned: the adapter only forwards calls, and TVistrelMIO drops it
  // when the view is detached or destroyed.
  explicit TMViewAdapter(TVistrelMView* View) : FView(View) {}
  TComponent* GetMViewComponent() override { return FView; }
  TVXBitmapChangeHandle AddBitmapChangeHandler(TVXBitmapChangeEvent Callback, TObject* Owner) override {
    return FView->AddBitmapChangeHandler(std::move(Callback), Owner);
  }
  void RemoveBitmapChangeHandler(TVXBitmapChangeHandle Handle) override { FView->RemoveBitmapChangeHandler(Handle); }
  int32_t GetImageCount() const override { return FView->GetImageCount(); }
  void InsertImage(int32_t Index) override { FView->InsertImage(Index); }
  int32_t GetSelectedImage() const override { return FView->GetSelectedImage(); }
  void SetSelectedImage(int32_t Index) override { FView->SetSelectedImage(Index); }
  // The view lends its edit bitmap, so the pixels are copied and the loan is given back before the
  // copy is looked at. An early return placed between the two calls would leave the bitmap
  // unreleased.
  std::unique_ptr<TVXBitmap> GetImageCopy(int32_t Index) override {
    TVXBitmap* shared = FView->GetEditBitmap(Index);
    if (!shared) return nullptr;
    auto copy = std::make_unique<TVXBitmap>();
    copy->Assign(shared);
    FView->ReleaseEditBitmap(shared, false);
    if (copy->IsEmpty()) return nullptr;
    return copy;
  }
  void SetImageBitmap(int32_t Index, TVXBitmap* Bitmap) override { FView->SetImageBitmap(Index, Bitmap); }
  void SetImageDelayTime(int32_t Index, int32_t Ms) override { FView->SetImageDelayTime(Index, Ms); }
  int32_t GetLastChangeKind() const override { return FView->GetLastChangeKind(); }
  int32_t GetLastChangeIndex() const override { return FView->GetLastChangeIndex(); }
  int32_t GetLastChangeParam() const override { return FView->GetLastChangeParam(); }
  void Update() override { FView->Update(); }

 private:
  TVistrelMView* FView;
};

}  // namespace

TVistrelMIO::TVistrelMIO(TComponent* AOwner) : TComponent(AOwner) {
  // Made here so that the settings see their owner as a multi-image component.
  FTWainParams = std::make_unique<TVXTWainParams>(this);
}

TVistrelMIO::~TVistrelMIO() { Detach(); }

// Does nothing when no view is attached, so the destructor and SetAttachedMView call it
// unconditionally. FAttachedMView may point at the object FAdapter owns, so the adapter goes last,
// after the handler and the free notification have been removed through it. The parameter sets
// stay.
void TVistrelMIO::Detach() {
  if (!FAttachedMView) return;
  FAttachedMView->RemoveBitmapChangeHandler(FHandle);
  if (TComponent* c = FAttachedMView->GetMViewComponent()) c->RemoveFreeNotification(this);
  FHandle = -1;
  FAttachedMView = nullptr;
  FAdapter.reset();
}

void TVistrelMIO::SetAttachedMView(TVistrelMView* View) {
  if (!View) {
    SetAttachedMView(static_cast<IVXMultiImageView*>(nullptr));
    return;
  }
  // Held in a local until the other overload returns: that one calls Detach, which resets FAdapter
  // when a view was attached, and an adapter stored there first would be destroyed while being
  // attached.
  auto adapter = std::make_unique<TMViewAdapter>(View);
  SetAttachedMView(adapter.get());
  FAdapter = std::move(adapter);
}

// The set list only grows here: attaching a view of 3 images while 5 sets exist leaves 5, while a
// view of 8 adds 3 blank ones.
void TVistrelMIO::SetAttachedMView(IVXMultiImageView* View) {
  Detach();
  FAttachedMView = View;
  if (!View) return;
  if (TComponent* c = View->GetMViewComponent()) c->FreeNotification(this);
  // The callback captures this object, so the handler must be gone before the object is; the
  // destructor's Detach sees to that.
  FHandle = View->AddBitmapChangeHandler([this](TObject*, IVXView*, bool Destroying) { MViewChanged(Destroying); },
                                         this);
  while (GetParamsCount() < View->GetImageCount()) FParams.emplace_back();
}

// Handles the view being freed before this object. It clears the same fields as Detach but leaves
// out RemoveFreeNotification, as the component is itself going away.
void TVistrelMIO::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation == TOperation::opRemove && FAttachedMView && AComponent == FAttachedMView->GetMViewComponent()) {
    FAttachedMView->RemoveBitmapChangeHandler(FHandle);
    FHandle = -1;
    FAttachedMView = nullptr;
    FAdapter.reset();
  }
}

void TVistrelMIO::MViewChanged(bool Destroying) {
  if (!FAttachedMView) return;
  // The view is going, so the handle is just forgotten. With FAttachedMView nil, a later Detach
  // returns at once and does not touch the dead view.
  if (Destroying) {
    FHandle = -1;
    FAttachedMView = nullptr;
    FAdapter.reset();
    return;
  }
  const int32_t index = FAttachedMView->GetLastChangeIndex(), param = FAttachedMView->GetLastChangeParam();
  // Repeats the view's change on the sets so that set i keeps belonging to image i. Inserting
  // image 2, for example, reports kind 1 with index 2, and the old set 2 moves to 3 along with its
  // image. Other kinds do not alter the order and are ignored.
  switch (FAttachedMView->GetLastChangeKind()) {
    case 1: InsertParams(index); break;
    case 2: DeleteParams(index); break;
    case 3: MoveParams(index, param); break;
    case 4: SwapParams(index, param); break;
    default: break;
  }
}

// Const, yet it creates a blank set on first request, which is why FParams is mutable. Each set
// lives in its own allocation, so the returned pointer survives growth, moves and swaps of the
// list and ends only with the deletion of that set.
TIOParamsVals* TVistrelMIO::GetParams(int32_t Index) const {
  if (Index < 0 || Index >= GetParamsCount()) return nullptr;
  std::unique_ptr<TIOParamsVals>& p = FParams[static_cast<size_t>(Index)];
  if (!p) p = std::make_unique<TIOParamsVals>();
  return p.get();
}

void TVistrelMIO::InsertParams(int32_t Index) {
  if (Index < 0 || Index > GetParamsCount()) return;
  // A blank neighbour gives a blank set, which is made when first asked for.
  std::unique_ptr<TIOParamsVals> p;
  if (!FParams.empty()) {
    // With 3 sets, Index 3 appends and copies from set 2, while Index 1 copies from set 1, which
    // then becomes set 2. The slot is read directly because GetParams would create the blank
    // neighbour.
    const TIOParamsVals* from = FParams[static_cast<size_t>(std::min(Index, GetParamsCount() - 1))].get();
    if (from) {
      p = std::make_unique<TIOParamsVals>();
      p->AssignCompressionInfo(*from);
    }
  }
  FParams.insert(FParams.begin() + Index, std::move(p));
}

void TVistrelMIO::DeleteParams(int32_t Index) {
  if (Index >= 0 && Index < GetParamsCount()) FParams.erase(FParams.begin() + Index);
}

void TVistrelMIO::MoveParams(int32_t Index, int32_t NewIndex) {
  const int32_t n = GetParamsCount();
  if (Index < 0 || Index >= n || NewIndex < 0 || Index == NewIndex) return;
  // NewIndex is the place after the move. Once the set is taken out, n - 1 remain, so n - 1 is
  // still a valid insertion point, the end. Moving 1 to 3 in A B C D gives A C D, then A C D B.
  NewIndex = std::min(NewIndex, n - 1);
  auto p = std::move(FParams[static_cast<size_t>(Index)]);
  FParams.erase(FParams.begin() + Index);
  FParams.insert(FParams.begin() + NewIndex, std::move(p));
}

void TVistrelMIO::SwapParams(int32_t A, int32_t B) {
  const int32_t n = GetParamsCount();
  if (A < 0 || B < 0 || A >= n || B >= n) return;
  // Only the owning pointers change places, so a pointer obtained from GetParams still reaches the
  // same set, now under the other index.
  std::swap(FParams[static_cast<size_t>(A)], FParams[static_cast<size_t>(B)]);
}

// Going through GetParams creates each set that was still blank, so afterwards the whole list is
// allocated.
void TVistrelMIO::DuplicateFirstParams() {
  if (FParams.empty()) return;
  TIOParamsVals first;
  first.AssignCompressionInfo(*GetParams(0));
  for (int32_t i = 1; i < GetParamsCount(); ++i) GetParams(i)->AssignCompressionInfo(first);
}

void TVistrelMIO::UpdateView() {
  if (FAttachedMView) FAttachedMView->Update();
}

bool TVistrelMIO::DoPreviews(int32_t Index, uint16_t Pages) {
  // A handler that reports the request as handled replaces the whole dialog: the view is not
  // updated and no settings are duplicated here.
  if (OnDoPreviews) {
    bool handled = false;
    OnDoPreviews(this, handled);
    if (handled) return true;
  }
  if (!FAttachedMView) return false;
  // The dialog needs a picture to show, so the first image is selected when none is.
  if (FAttachedMView->GetImageCount() > 0 && FAttachedMView->GetSelectedImage() < 0)
    FAttachedMView->SetSelectedImage(0);
  const int32_t selected = FAttachedMView->GetSelectedImage();
  std::unique_ptr<TVXBitmap> picture = selected >= 0 ? FAttachedMView->GetImageCopy(selected) : nullptr;
  // Index chooses the set to edit, but the picture shown is that of the selected image; the two
  // may differ. A negative Index edits set 0.
  TIOParamsVals* edited = GetParams(std::max(Index, 0));
  if (!picture || !edited) return false;
  TVXPreviewsRun run;
  run.LockAtStart = PreviewsParams.Contains(ioppDefaultLockPreview);
  run.ApplyButton = PreviewsParams.Contains(ioppApplyButton);
  run.Simplified = SimplifiedParamsDialogs;
  run.SimplifiedHeightInches = 3.4375;
  run.DitherMethod = DitherMethod;
  run.Language = MsgLanguage;
  run.Font = &FPreviewFont;
  if (OnIOPreview) run.BeforeShow = [this](TfIOPreviews* Form) { OnIOPreview(this, Form); };
  const bool result = VXRunPreviewsDialog(run, edited, picture.get(), Pages);
  // The dialog for all images edits the first set (Apply writes there even when the
  // dialog is then cancelled): every image takes its settings either way.
  if (Index < 0) DuplicateFirstParams();
  UpdateView();
  return result;
}

void TVistrelMIO::ReceiveAcquiredBitmap(TVXBitmap* ABitmap, TIOParamsVals*& AParams) {
  bool handled = false;
  if (OnAcquireBitmap) OnAcquireBitmap(this, ABitmap, handled);
  // When the handler took the picture, or there is no view, AParams stays as the caller left it.
  if (handled || !FAttachedMView || !ABitmap) return;
  // Images may have been deleted since the last acquisition: a next index of 7 with 4 images
  // becomes 4, which appends.
  const int32_t index = std::clamp(FNextAcquireIndex, 0, FAttachedMView->GetImageCount());
  FAttachedMView->InsertImage(index);
  // Fetched only after InsertImage, whose notification runs MViewChanged and inserts the new set
  // at this index. Before that, the index would give the set of the image being pushed back.
  AParams = GetParams(index);
  // A scan's resolution goes into its set before the resolutions are evened out.
  if (FScan && AParams) FScan->Describe(*AParams);
  std::unique_ptr<TVXBitmap> adjusted;
  if (AutoAdjustDPI && AParams) adjusted = VXAdjustBitmapDPI(ABitmap, *AParams, FilteredAdjustDPI);
  FAttachedMView->SetImageBitmap(index, adjusted ? adjusted.get() : ABitmap);
  FAttachedMView->SetImageDelayTime(index, 100);
  if (OnAfterAcquireBitmap) OnAfterAcquireBitmap(this, index);
  FNextAcquireIndex = index + 1;
}

void TVistrelMIO::DoFinishWork() {
  if (OnProgress) OnProgress(this, 100);
  if (OnFinishWork) OnFinishWork(this);
}

TVXWia* TVistrelMIO::GetWia() {
  if (!FWia) {
    FWia = std::make_unique<TVXWia>(this);
    FWia->ProgressCallback = [this](int32_t Percent) { return WiaProgress(Percent); };
  }
  return FWia.get();
}

bool TVistrelMIO::WiaProgress(int32_t Percent) {
  if (OnProgress) OnProgress(this, Percent);
  // Read after OnProgress has run, so a handler that sets Aborting stops the work with this very
  // report.
  return !FAborting;
}

bool TVistrelMIO::Acquire() {
  // Cleared first, or an abort left from an earlier run would end this scan at its first progress
  // report.
  FAborting = false;
  if (!FAttachedMView) {
    FTWainParams->LastError = 1;
    FTWainParams->LastErrorString = "no thumbnail view attached";
    FAborting = true;
    return false;
  }
  TVXAcquiredPicture picture;
  if (!VXTWAcquirePicture(*FTWainParams, [this](int32_t Percent) { return WiaProgress(Percent); }, picture)) {
    FAborting = true;
    return false;
  }
  TIOParamsVals* params = nullptr;
  // FScan points at a local variable, so it must not outlive this call; the guard below clears it
  // even when an event handler throws.
  FScan = &picture;
  struct TForget {
    TVXAcquiredPicture*& Scan;
    ~TForget() { Scan = nullptr; }
  } forget{FScan};
  ReceiveAcquiredBitmap(&picture.Bitmap, params);
  return true;
}
