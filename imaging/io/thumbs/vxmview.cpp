// The thumbnail view's model: construction and teardown, the entries and their
// image list, storing pictures (reduced to the cell when thumbnails are kept),
// the change notification and the property setters.
#include "vxmview.h"

#include <algorithm>

#include "vistrelproc.h"
#include "vxmio.h"
#include "vxdib.h"
#include "vxmreduce.h"
#include "vxutils.h"
#include "winuser.h"

namespace {
// Tells the relay window that load results are waiting; the window procedure set up in the
// constructor answers it with ApplyLoadResults.
constexpr UINT WMResultsReady = WM_USER + 0x2E1;
}

// The caption takes the view's font and background as they are when it is made; later changes to
// the view do not reach it from here. Without an owner it keeps a fresh font and the default
// background.
TVXMText::TVXMText(TVistrelMView* AOwner, uint8_t APosition)
    : Font(std::make_unique<TFont>()), Owner(AOwner), Position(APosition) {
  if (AOwner) {
    Font->Assign(AOwner->GetFont());
    Background = AOwner->GetBackground();
  }
}

// ---- construction and destruction ---------------------------------------------------

TVistrelMView::TVistrelMView(TComponent* AOwner) : TVXView(AOwner) {
  FBackBuffer = std::make_unique<TVXBitmap>();
  FBackBuffer->SetLocation(vxTBitmap);
  SetBounds(GetLeft(), GetTop(), 180, 90);
  FLoaderIO = std::make_unique<TVistrelIO>(nullptr);
  FImageList = std::make_unique<TVXMImageStore>("ILIST");
  // The limit applies to the stored pictures only; the cache list below keeps its own default.
  FImageList->SetMaxMapped(FImageCacheSize);
  FCacheList = std::make_unique<TVXMImageStore>("ICACHE");
  FTransition = std::make_unique<TVXTransitionEffects>(this);
  FWallPaper = std::make_unique<TPicture>();
  FStarter = std::make_unique<TVXStarter>(this);
  // The vector objects' shadow record; under the cell pictures it falls 3 pixels off.
  FSoftShadow = std::make_unique<TVXVSoftShadow>();
  FSoftShadow->OffsetX = FSoftShadow->OffsetY = 3;
  FVScrollParams = std::make_unique<TVXScrollBarParams>();
  FHScrollParams = std::make_unique<TVXScrollBarParams>();
  // Workers announce finished loads here; the window is made on the main thread.
  FRelay = AllocateHWnd([this](TMessage& M) {
    if (M.Msg == WMResultsReady)
      ApplyLoadResults();
    else
      M.Result = DefWindowProc(nullptr, M.Msg, M.WParam, M.LParam);
  });
}

TVistrelMView::~TVistrelMView() {
  FDestroying = true;
  if (FPlayTimer && HandleAllocated()) KillTimer(GetHandle(), 1);
  DeselectAll();
  // The loader thread goes first, so nothing starts while the loads are joined.
  if (FStarter->GetStarted()) FStarter->Stop();
  StopLoading();
  {
    std::lock_guard<TCriticalSection> g(FLock);
    FResults.clear();
  }
  // FLock guards FResults here because the loading threads share it with the main thread.
  FFrameIOs.clear();
  delete FProc;
  FProc = nullptr;
  // Before the images go: their deletion needs no parameter sets kept in step.
  delete FMIO;
  FMIO = nullptr;
  while (!FImages.empty()) FreeEntry(FImages.back()), FImages.pop_back();
  // The two image lists must outlive the loop above, since FreeEntry deletes records from both.
  FTransition.reset();
  FImageList.reset();
  FCacheList.reset();
  FLoaderIO.reset();
  if (FRelay) DeallocateHWnd(FRelay);
  FRelay = nullptr;
}

// Deletes the entry's records in both lists and then the entry itself, leaving a null pointer in
// the slot; removing the slot from FImages is up to the caller.
void TVistrelMView::FreeEntry(std::unique_ptr<TVXMEntry>& E) {
  if (!E) return;
  if (E->ImageRef) FImageList->Delete(E->ImageRef);
  if (E->CacheRef) FCacheList->Delete(E->CacheRef);
  E.reset();
}

// ---- base view overrides ----------------------------------------------------------------

void TVistrelMView::SetBackground(TColor Value) {
  TVXView::SetBackground(Value);
  Update();
}

TVXBitmap* TVistrelMView::GetImageBitmap() {
  if (FSelectedIndex < 0) return nullptr;
  // The selected picture is borrowed once and kept in FCurrentBitmap, so repeated calls add no
  // further references. ReleaseCurrentBitmap gives that one reference back.
  if (!FCurrentBitmap) FCurrentBitmap = GetEditBitmap(FSelectedIndex);
  return FCurrentBitmap;
}

TBitmap* TVistrelMView::GetLegacyBitmap() {
  TVXBitmap* b = GetImageBitmap();
  return b ? b->GetTBitmap() : nullptr;
}

// Locks nest: after two locks the first unlock only counts down to 1, and the second reaches 0 and
// updates. An unlock without a lock changes nothing and returns 0.
int32_t TVistrelMView::UnlockUpdate() {
  if (FLockCount > 0) {
    --FLockCount;
    if (FLockCount == 0) Update();
  }
  return FLockCount;
}

// Counts down like UnlockUpdate but leaves the repaint to the caller, even when the count reaches
// 0.
int32_t TVistrelMView::UnlockUpdateNoRefresh() {
  if (FLockCount > 0) --FLockCount;
  return FLockCount;
}

void TVistrelMView::NotifyBitmapChange() {
  TVXView::NotifyBitmapChange();
  // The kind describes a single notification: InsertImage sets 1 and DeleteImage sets 2 just
  // before calling, and it goes back to 0 once the base class has reported the change, so other
  // changes are reported as 0.
  FLastChangeKind = 0;
}

TVistrelProc* TVistrelMView::GetProc() {
  if (!FProc) {
    // Made without an owner, so the view's destructor has to delete it.
    FProc = new TVistrelProc(nullptr);
    FProc->SetAttachedVistrel(this);
    FProc->OnProgress = FOnProgress;
    FProc->OnFinishWork = FOnFinishWork;
  }
  // The processor works on the selected image, so the first one is selected when there is no
  // selection. This happens on every call, not just the first.
  if (FSelectedIndex < 0) SetSelectedImage(0);
  return FProc;
}

void TVistrelMView::Notification(TComponent* AComponent, TOperation Operation) {
  TVXView::Notification(AComponent, Operation);
  // A caller that frees the multi-image component leaves no dangling reference here.
  if (Operation == TOperation::opRemove && FMIO && AComponent == FMIO) FMIO = nullptr;
}

TVistrelMIO* TVistrelMView::GetMIO() {
  if (!FMIO) {
    // Made on first use and owned by the view as a component; handlers set earlier are copied in
    // here, later ones by SetOnProgress and SetOnFinishWork.
    FMIO = new TVistrelMIO(this);
    FMIO->SetAttachedMView(this);
    FMIO->OnProgress = FOnProgress;
    FMIO->OnFinishWork = FOnFinishWork;
  }
  return FMIO;
}

// ---- the image list ---------------------------------------------------------------------

TVXMEntry* TVistrelMView::GetEntry(int32_t Index) const {
  // Null for an index out of range. The per-image methods below rely on this: their setters then
  // do nothing, and their getters return 0, -1, false, null or an empty string.
  return Index >= 0 && Index < GetImageCount() ? FImages[Index].get() : nullptr;
}

// An entry keeps its serial while insertions and deletions move its index, so a serial noted
// earlier still finds it: the entry at index 2 is found at 3 after an insertion at 0. Returns -1
// once the entry is gone.
int32_t TVistrelMView::IndexOfSerial(uint64_t Serial) const {
  for (int32_t i = 0; i < GetImageCount(); ++i)
    if (FImages[i]->Serial == Serial) return i;
  return -1;
}

void TVistrelMView::InsertImage(int32_t Index) {
  SetPlaying(false);
  auto e = std::make_unique<TVXMEntry>();
  e->Owner = this;
  e->Background = GetBackground();
  // The captions are made when first asked for (GetImageTopText...): a file of tens
  // of thousands of frames would otherwise carry three fonts a frame that nothing reads.
  e->Serial = FNextSerial++;
  // A negative index, or one past the end, appends; Index then holds the real position, which the
  // selection shift and the change report below depend on.
  if (Index < 0) Index = GetImageCount();
  if (Index >= GetImageCount()) {
    Index = GetImageCount();
    FImages.push_back(std::move(e));
  } else {
    FImages.insert(FImages.begin() + Index, std::move(e));
  }
  // Indexes at and after the new entry moved up by one.
  if (FSelectedIndex >= Index) ++FSelectedIndex;
  for (int32_t& m : FMultiSelection)
    if (m >= Index) ++m;
  FLastChangeKind = 1;
  FLastChangeIndex = Index;
  NotifyBitmapChange();
  UpdateEx(false);
}

bool TVistrelMView::DeleteImage(int32_t Index) {
  SetPlaying(false);
  if (Index < 0 || Index >= GetImageCount()) return false;
  TVXMEntry* e = FImages[Index].get();
  // The entry leaves the loading work first, while it still exists; it is destroyed further down.
  RemoveFromLoading(*e);
  // Both values are read before DeselectAll and the erase change what they depend on.
  const int32_t old = FSelectedIndex;
  const bool wasLast = Index == GetImageCount() - 1;
  DeselectAll();
  if (e->ImageRef) {
    FImageList->Delete(e->ImageRef);
    e->ImageRef = nullptr;
  }
  // Must come before the erase, since it looks the entry up by its index.
  ClearCachedImage(Index);
  FImages.erase(FImages.begin() + Index);
  if (old >= 0) {
    // Puts the selection back by position. With 5 images and 3 selected, deleting 1 selects 2,
    // deleting 4 keeps 3, and deleting 3 keeps index 3, now the next picture. Deleting the
    // selected last image selects the new last one, or gives -1 and no selection when the list is
    // empty.
    int32_t sel = old;
    if (Index == old && wasLast)
      sel = GetImageCount() - 1;
    else if (Index < old)
      sel = old - 1;
    if (sel >= 0) SelectIndex(sel);
  }
  FLastChangeKind = 2;
  FLastChangeIndex = Index;
  NotifyBitmapChange();
  return true;
}

void TVistrelMView::Clear() {
  Deselect();
  StopLoading();
  ++FLockCount;  // one update at the end, not one per image
  // Going from the end down, a deletion never moves the images still to be deleted.
  for (int32_t i = GetImageCount() - 1; i >= 0; --i) DeleteImage(i);
  --FLockCount;
  // Emptied rather than replaced: a picture a caller still holds stays valid.
  FImageList->DeleteAll();
  FImageList->SetMaxMapped(FImageCacheSize);
  ClearFrameIOs();
  FCacheList->DeleteAll();
  Update();
}

void TVistrelMView::FillFromFile(const String& FileName) {
  Clear();
  const int32_t n = VXGetImagesCount(FileName);
  LockUpdate();
  for (int32_t i = 0; i < n; ++i) {
    InsertImage(i);
    // Each entry gets the file name with its frame number, such as "a.gif::0" and "a.gif::1". No
    // pixels are read in this loop; GetEditBitmap loads an image that has none when it is asked
    // for.
    SetImageFileName(i, FileName + "::" + std::to_string(i));
  }
  UnlockUpdate();
}

void TVistrelMView::SetImageFileName(int32_t Index, const String& Name) {
  TVXMEntry* e = GetEntry(Index);
  if (!e) return;
  e->FileName = Name;
  // A new name drops the old ID, so SetImageID has to be called after SetImageFileName, not
  // before.
  e->ID = -1;
}

String TVistrelMView::GetImageFileName(int32_t Index) const {
  const TVXMEntry* e = GetEntry(Index);
  return e ? e->FileName : String();
}

void TVistrelMView::SetImageID(int32_t Index, int32_t ID) {
  if (TVXMEntry* e = GetEntry(Index)) e->ID = ID;
}

int32_t TVistrelMView::GetImageID(int32_t Index) const {
  const TVXMEntry* e = GetEntry(Index);
  return e ? e->ID : -1;
}

void TVistrelMView::SetImageDelayTime(int32_t Index, int32_t Milliseconds) {
  if (TVXMEntry* e = GetEntry(Index)) e->Delay = Milliseconds;
}

int32_t TVistrelMView::GetImageDelayTime(int32_t Index) const {
  const TVXMEntry* e = GetEntry(Index);
  return e ? e->Delay : 0;
}

void TVistrelMView::SetImageOriginalWidth(int32_t Index, int32_t Value) {
  TVXMEntry* e = GetEntry(Index);
  // The original size is kept in the stored picture's record, so it can be set only once the image
  // has pixels, and SetImageBitmap replaces it with the size of the new bitmap.
  if (e && e->ImageRef) FImageList->SetOriginalWidth(e->ImageRef, Value);
}

void TVistrelMView::SetImageOriginalHeight(int32_t Index, int32_t Value) {
  TVXMEntry* e = GetEntry(Index);
  if (e && e->ImageRef) FImageList->SetOriginalHeight(e->ImageRef, Value);
}

int32_t TVistrelMView::GetImageOriginalWidth(int32_t Index) const {
  const TVXMEntry* e = GetEntry(Index);
  return e && e->ImageRef ? FImageList->GetOriginalWidth(e->ImageRef) : 0;
}

int32_t TVistrelMView::GetImageOriginalHeight(int32_t Index) const {
  const TVXMEntry* e = GetEntry(Index);
  return e && e->ImageRef ? FImageList->GetOriginalHeight(e->ImageRef) : 0;
}

int32_t TVistrelMView::GetImageWidth(int32_t Index) const {
  const TVXMEntry* e = GetEntry(Index);
  // This is the size as stored, or of the lent copy if there is one. A picture reduced for the
  // store gives its thumbnail width here and its full width from GetImageOriginalWidth.
  return e && e->ImageRef ? FImageList->GetImageWidth(e->ImageRef) : 0;
}

int32_t TVistrelMView::GetImageHeight(int32_t Index) const {
  const TVXMEntry* e = GetEntry(Index);
  return e && e->ImageRef ? FImageList->GetImageHeight(e->ImageRef) : 0;
}

bool TVistrelMView::HasImagePixels(int32_t Index) const {
  const TVXMEntry* e = GetEntry(Index);
  // Only looks, and does not start a load, unlike GetEditBitmap.
  return e && e->ImageRef;
}

bool TVistrelMView::HasImageCache(int32_t Index) const {
  const TVXMEntry* e = GetEntry(Index);
  return e && e->CacheRef;
}

namespace {
// The caption of an entry at Position (0 top, 1 bottom, 2 info), made on first use.
TVXMText* EntryCaption(TVistrelMView* View, TVXMEntry* E, uint8_t Position) {
  if (!E) return nullptr;
  // A reference to the entry's own slot, so the caption made below is owned by the entry and found
  // again on the next call.
  std::unique_ptr<TVXMText>& t = Position == 0 ? E->TopText : Position == 1 ? E->BottomText : E->InfoText;
  if (!t) t = std::make_unique<TVXMText>(View, Position);
  return t.get();
}
}  // namespace

TVXMText* TVistrelMView::GetImageTopText(int32_t Index) { return EntryCaption(this, GetEntry(Index), 0); }

TVXMText* TVistrelMView::GetImageBottomText(int32_t Index) { return EntryCaption(this, GetEntry(Index), 1); }

TVXMText* TVistrelMView::GetImageInfoText(int32_t Index) { return EntryCaption(this, GetEntry(Index), 2); }

TVXBitmap* TVistrelMView::GetEditBitmap(int32_t Index) {
  TVXMEntry* e = GetEntry(Index);
  if (!e) return nullptr;
  // Loads the picture within this call when the entry has none yet; if there is still no record
  // afterwards, the result is null.
  if (!e->ImageRef) LoadImageNow(Index);
  // Each successful call takes a reference that the caller must give back through
  // ReleaseEditBitmap.
  return e->ImageRef ? FImageList->GetBitmap(e->ImageRef) : nullptr;
}

void TVistrelMView::ReleaseEditBitmap(TVXBitmap* Bitmap, bool WriteBack) {
  FImageList->ReleaseBitmap(Bitmap, WriteBack);
}

void TVistrelMView::ReleaseCurrentBitmap() {
  // Edits made through GetImageBitmap reach the stored picture before it may go.
  if (FCurrentBitmap) FImageList->ReleaseBitmap(FCurrentBitmap, true);
  FCurrentBitmap = nullptr;
}

void TVistrelMView::SetImageBitmap(int32_t Index, TVXBitmap* Bitmap) {
  TVXMEntry* e = GetEntry(Index);
  if (Bitmap && e) {
    // The view's own loan has to end while the record still exists; after the deletion below it
    // would be an orphan.
    if (Index == FSelectedIndex) ReleaseCurrentBitmap();
    if (e->ImageRef) {
      FImageList->Delete(e->ImageRef);
      e->ImageRef = nullptr;
    }
    ClearCachedImage(Index);
    TVXMReduceParams p;
    p.StoreType = StoreType;
    p.ThumbWidth = FThumbWidth;
    p.ThumbHeight = FThumbHeight;
    p.Filter = StoreFilter;
    p.EnlargeSmallImages = EnlargeSmallImages;
    std::unique_ptr<TVXBitmap> reduced = VXMReduceForStore(Bitmap, p, false);
    // AddImage records the size of what it is given, which may be the reduced copy, so the true
    // size is written over it in the next two lines.
    e->ImageRef = FImageList->AddImage(reduced ? reduced.get() : Bitmap);
    FImageList->SetOriginalWidth(e->ImageRef, Bitmap->GetWidth());
    FImageList->SetOriginalHeight(e->ImageRef, Bitmap->GetHeight());
  }
  if (Index == FSelectedIndex) {
    FCurrentBitmap = nullptr;
    NotifyBitmapChange();
  }
}

void TVistrelMView::SetImageFromTBitmap(int32_t Index, TBitmap* Bitmap) {
  if (!Bitmap) return;
  TVXBitmap wrap;
  wrap.WrapTBitmap(Bitmap, true);
  // The store keeps its own copy of the pixels, so the wrapper may go when this method returns.
  SetImageBitmap(Index, &wrap);
}

void TVistrelMView::ClearImageCache() {
  for (int32_t i = 0; i < GetImageCount(); ++i) ClearCachedImage(i);
}

void TVistrelMView::ClearCachedImage(int32_t Index) {
  // Does nothing for a bad index or an entry without a cached picture, so callers need not check
  // first.
  TVXMEntry* e = GetEntry(Index);
  if (!e || !e->CacheRef) return;
  FCacheList->Delete(e->CacheRef);
  e->CacheRef = nullptr;
}

void TVistrelMView::SetChessboardStyle(int32_t Size, TBrushStyle BrushStyle) {
  // Unlike most setters here this one asks for no repaint; the caller has to call Update to show
  // the new pattern.
  FChessboardSize = Size;
  FChessboardBrushStyle = BrushStyle;
}

void TVistrelMView::SetFillThumbnail(bool Value) {
  FFillThumbnail = Value;
  Update();
}

// ---- property setters -----------------------------------------------------------------------

void TVistrelMView::SetOnProgress(TVXProgressEvent Event) {
  FOnProgress = std::move(Event);
  // Copied from the field, because Event was moved from above. Components not made yet pick up the
  // handler in GetMIO or GetProc.
  if (FMIO) FMIO->OnProgress = FOnProgress;
  if (FProc) FProc->OnProgress = FOnProgress;
}

void TVistrelMView::SetOnFinishWork(TNotifyEvent Event) {
  FOnFinishWork = std::move(Event);
  if (FMIO) FMIO->OnFinishWork = FOnFinishWork;
  if (FProc) FProc->OnFinishWork = FOnFinishWork;
}

void TVistrelMView::SetThumbWidth(int32_t Value) {
  FThumbWidth = Value;
  // Drops the cached pictures before the repaint. The stored pictures are left alone: those
  // already reduced keep the size they were stored at, and only later SetImageBitmap calls use the
  // new width.
  ClearImageCache();
  Update();
}

void TVistrelMView::SetThumbHeight(int32_t Value) {
  FThumbHeight = Value;
  // As for the width, the cache goes while the stored pictures stay as they are.
  ClearImageCache();
  Update();
}

void TVistrelMView::SetHorizBorder(int32_t Value) {
  FHorizBorder = Value;
  Update();
}

void TVistrelMView::SetVertBorder(int32_t Value) {
  FVertBorder = Value;
  Update();
}

void TVistrelMView::SetBottomGap(int32_t Value) {
  // Sets both gaps at once, so a different value held in FCaptionBottomGap is overwritten.
  FBottomGap = FCaptionBottomGap = Value;
  Update();
}

void TVistrelMView::SetUpperGap(int32_t Value) {
  // The caption's upper gap follows in the same way.
  FUpperGap = FCaptionUpperGap = Value;
  Update();
}

void TVistrelMView::SetGridWidth(int32_t Value) {
  FGridWidth = Value;
  Update();
}

void TVistrelMView::SetDisplayMode(TVXMDisplayMode Value) {
  if (FPlaying) {
    // During playback the value is only put aside in FSavedDisplayMode; the mode in use stays
    // unchanged and nothing is repainted.
    FSavedDisplayMode = Value;
    return;
  }
  FDisplayMode = Value;
  Update();
}

void TVistrelMView::SetStyle(TVXMStyle Value) {
  // Setting the same value again costs no repaint; the setters without such a check update every
  // time.
  if (Value == FStyle) return;
  FStyle = Value;
  Update();
}

void TVistrelMView::SetSelectionStyle(TVXSStyle Value) {
  if (Value == FSelectionStyle) return;
  FSelectionStyle = Value;
  Update();
}

void TVistrelMView::SetEnableMultiSelect(bool Value) {
  if (Value == FEnableMultiSelect) return;
  FEnableMultiSelect = Value;
  Update();
}

void TVistrelMView::SetImageCacheSize(int32_t Value) {
  FImageCacheSize = Value;
  // Passed straight to the store that holds the pictures; the field is kept because Clear applies
  // it again.
  FImageList->SetMaxMapped(Value);
}

void TVistrelMView::SetBackgroundStyle(TVXBackgroundStyle Value) {
  FBackgroundStyle = Value;
  Update();
}

void TVistrelMView::SetThumbnailsBackgroundStyle(TVXBackgroundStyle Value) {
  FThumbnailsBackgroundStyle = Value;
  Update();
}

void TVistrelMView::SetEnableAlphaChannel(bool Value) {
  FEnableAlphaChannel = Value;
  Update();
}

void TVistrelMView::SetVisibleSelection(bool Value) {
  FVisibleSelection = Value;
  Update();
}

void TVistrelMView::SetSelectionWidth(int32_t Value) {
  FSelectionWidth = Value;
  Update();
}

void TVistrelMView::SetSelectionColor(TColor Value) {
  FSelectionColor = Value;
  Update();
}

void TVistrelMView::SetThumbnailsBorderWidth(int32_t Value) {
  if (Value == FThumbnailsBorderWidth) return;
  FThumbnailsBorderWidth = Value;
  Update();
}

void TVistrelMView::SetThumbnailsBorderColor(TColor Value) {
  if (Value == FThumbnailsBorderColor) return;
  FThumbnailsBorderColor = Value;
  Update();
}

void TVistrelMView::SetThumbnailsInternalBorder(bool Value) {
  if (Value == FThumbnailsInternalBorder) return;
  FThumbnailsInternalBorder = Value;
  Update();
}

void TVistrelMView::SetThumbnailsInternalBorderColor(TColor Value) {
  if (Value == FThumbnailsInternalBorderColor) return;
  FThumbnailsInternalBorderColor = Value;
  Update();
}

void TVistrelMView::SetWallPaperStyle(TVXWallPaperStyle Value) {
  if (Value == FWallPaperStyle) return;
  FWallPaperStyle = Value;
  Update();
}

void TVistrelMView::SetWallPaper(TPicture* Value) {
  // A null Value, or a picture without a graphic, removes the wallpaper, while the FWallPaper
  // object itself stays in place.
  FWallPaper->SetGraphic(Value ? Value->GetGraphic() : nullptr);
  Update();
}
