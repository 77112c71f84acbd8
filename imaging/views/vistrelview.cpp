// The single-image view: creation and destruction, the processing component and
// event plumbing, image operations, update locking, the Update cycle and the
// messages posted by worker threads.
#include "vistrelview.h"

#include <algorithm>

#include "forms.h"
#include "sysutils.h"
#include "vxgdiplus.h"
#include "vxvideosource.h"

TVXViewIOFactory VXViewIOFactory = nullptr;
TVXViewIOWindowHook VXViewIOWindowChanged = nullptr;

namespace {
// Messages that the I/O component's worker threads have delivered to the view's
// window: an image was loaded or changed (already on the main thread), progress
// (first parameter the percentage), work finished; and two of the video source.
constexpr UINT WMImageUpdated = 0x1F58, WMNewFrame = 0x1F59, WMVideoEvent = 0x1F5A, WMProgress = 0x1F5B,
               WMFinishWork = 0x1F5C;
}  // namespace

// The framework bitmap is wrapped by a TVXBitmap, which layer 0 takes over. FCurrentBitmap and
// FLegacyTBitmap are plain aliases into that layer and must be reset whenever its bitmap is
// replaced.
TVistrelView::TVistrelView(TComponent* AOwner) : TVXView(AOwner) {
  VXViewInitialize();
  // Hint boxes, grips and selection grips are drawn antialiased and translucent.
  VXLoadGDIPlus();
  // Held at 1 during construction, so an Update reached from the calls below stops in UpdateView
  // before it touches the mask, which does not exist yet. The UnlockPaint at the end releases it.
  FPaintLockCount = 1;
  FLegacyBitmap = true;
  FLegacyTBitmap = new TBitmap();
  FLegacyTBitmap->SetPixelFormat(TPixelFormat::pf24bit);
  auto* first = new TVXBitmap();
  first->WrapTBitmap(FLegacyTBitmap, true);
  FCurrentBitmap = first;
  FImageWidth = first->GetWidth();
  FImageHeight = first->GetHeight();
  FLayers.push_back(std::make_unique<TVXLayer>(this, true, first));
  FLayers[0]->VisibleBox = false;
  FLayers[0]->Locked = true;
  FCurrentLayer = 0;
  VXLoadViewCursors();
  FCursor = 1785;
  SetBounds(FLeft, FTop, 105, 105);
  SetDPI(VXDefaultDpiX, VXDefaultDpiY);
  FBackBuffer = std::make_unique<TVXBitmap>(10, 10, vx24RGB);
  FBackBuffer->SetLocation(vxTBitmap);
  FSelectionMask = std::make_unique<TVXMask>();
  // The mask is at least 1 x 1, even while the new bitmap has no size.
  FSelectionMask->AllocateBits(std::max(FImageWidth, 1), std::max(FImageHeight, 1), 1);
  FWheelParams = std::make_unique<TVXMouseWheelParams>();
  FHScrollParams = std::make_unique<TVXScrollBarParams>();
  FVScrollParams = std::make_unique<TVXScrollBarParams>();
  // Created without an owner component, so the unique_ptr alone frees the timer.
  FAntsTimer = std::make_unique<TTimer>(nullptr);
  FAntsTimer->SetEnabled(false);
  FAntsTimer->SetInterval(210);
  FAntsTimer->SetOnTimer([this](TObject* Sender) { PaintSelection(Sender, true); });
  FTransitions = std::make_unique<TVXTransitionEffects>(this);
  UnlockPaint();
}

// Parts that refer to the view go first, while its layers and component list still exist. The I/O
// and processing components are deleted here, ahead of the base destructor, which frees the
// components still owned.
TVistrelView::~TVistrelView() {
  SyncLayers();
  FTransitions.reset();  // its timer is one of this view's components
  SetNavigator(nullptr);
  FAntsTimer.reset();
  delete FIO;
  FIO = nullptr;
  delete FProc;
  FProc = nullptr;
  FLayers.clear();
  // Both pointed into the layers just freed.
  FCurrentBitmap = nullptr;
  FLegacyTBitmap = nullptr;
  VXUnloadGDIPlus();
  VXViewFinalize();
}

// ---------------------------------------------------------------------------
// Components and events

TVistrelProc* TVistrelView::GetProc() {
  // Created on first use. The handlers are copied here because the setters forward a new handler
  // only to a component that already exists.
  if (!FProc) {
    FProc = new TVistrelProc(this);
    FProc->SetAttachedVistrel(this);
    FProc->OnProgress = FOnProgress;
    FProc->OnFinishWork = FOnFinishWork;
    FProc->OnSaveUndo = FOnSaveUndo;
  }
  return FProc;
}

TComponent* TVistrelView::GetIO() {
  // Without a factory FIO stays null, so a later call tries again once one is installed.
  if (!FIO && VXViewIOFactory) FIO = VXViewIOFactory(this);
  return FIO;
}

void TVistrelView::SetOnProgress(TVXProgressEvent v) {
  FOnProgress = std::move(v);
  if (FProc) FProc->OnProgress = FOnProgress;
}

void TVistrelView::SetOnFinishWork(TNotifyEvent v) {
  FOnFinishWork = std::move(v);
  if (FProc) FProc->OnFinishWork = FOnFinishWork;
}

void TVistrelView::SetOnSaveUndo(TVXSaveUndoEvent v) {
  FOnSaveUndo = std::move(v);
  if (FProc) FProc->OnSaveUndo = FOnSaveUndo;
}

void TVistrelView::DoImageChange() {
  if (OnImageChange) OnImageChange(this);
}

// ---------------------------------------------------------------------------
// Image operations

void TVistrelView::Assign(TPersistent* Source) {
  // A null source blanks the image at its present size. A source that is neither a view nor a
  // TBitmap is ignored.
  if (!Source) {
    FillWithBackground();
    return;
  }
  if (auto* view = dynamic_cast<TVistrelView*>(Source)) {
    AssignView(view);
    return;
  }
  if (auto* bmp = dynamic_cast<TBitmap*>(Source)) {
    FCurrentBitmap->CopyFromTBitmap(bmp);
    const TVXPixelFormat f = FCurrentBitmap->GetPixelFormat();
    // The image is kept as 1-bit or 24-bit only: a vx8g result becomes vx24RGB, while vx1g stays
    // as it is.
    if (f != vx1g && f != vx24RGB) FCurrentBitmap->SetPixelFormat(vx24RGB);
    Update();
    DoImageChange();
  }
}

void TVistrelView::AssignView(TVistrelView* Source) {
  if (!Source || Source == this) return;
  FCurrentBitmap->Assign(Source->GetImageBitmap());
  FBackground = Source->FBackground;
  SetDPI(Source->GetDpiX(), Source->GetDpiY());
  Update();
  DoImageChange();
}

void TVistrelView::FillWithBackground() {
  FCurrentBitmap->Fill(ColorToRGB(FBackground));
  // Dropped without merging: the pixels already hold the plain background colour.
  FCurrentBitmap->RemoveAlphaChannel(false);
  Update();
}

void TVistrelView::Clear() {
  if (FTransitions->Running) FTransitions->Stop();
  // One by one pixel is the size that IsEmpty reports as empty.
  FCurrentBitmap->SetWidth(1);
  FCurrentBitmap->SetHeight(1);
  FillWithBackground();
}

// Both sides must be below 2: a 1 x 50 image is not empty.
bool TVistrelView::IsEmpty() { return FCurrentBitmap->GetWidth() < 2 && FCurrentBitmap->GetHeight() < 2; }

void TVistrelView::SetBackground(TColor Value) {
  FBackground = Value;
  Update();
  DoImageChange();
}

void TVistrelView::SetEnableAlphaChannel(bool Value) {
  FEnableAlphaChannel = Value;
  Update();
}

// Makes the current layer show a bitmap that the caller owns and must keep alive while it is in
// use. Null ends the loan: a layer that borrowed its bitmap gets a new one of its own, and the
// caller's is not freed.
void TVistrelView::SetExternalBitmap(TVXBitmap* Bitmap) {
  if (FCurrentLayer < 0 || FCurrentLayer >= GetLayerCount()) return;
  TVXLayer* layer = FLayers[static_cast<size_t>(FCurrentLayer)].get();
  if (!Bitmap) {
    if (!layer->OwnsBitmap) {
      layer->OwnsBitmap = true;
      layer->Bitmap = new TVXBitmap();
    }
    FCurrentBitmap = layer->Bitmap;
    FLegacyTBitmap = nullptr;
    return;
  }
  // The layer's own bitmap is freed unless it is the very one passed in. In that case it only
  // changes hands, and the caller becomes its owner.
  if (layer->OwnsBitmap && layer->Bitmap != Bitmap) VXFreeLayerBitmap(layer->Bitmap);
  layer->Bitmap = Bitmap;
  layer->OwnsBitmap = false;
  FCurrentBitmap = Bitmap;
  FLegacyTBitmap = Bitmap->GetHostBitmapWrapped() ? Bitmap->GetHostBitmap() : nullptr;
  NotifyBitmapChange();
  Update();
}

void TVistrelView::SetLegacyBitmap(bool Value) {
  if (Value == FLegacyBitmap) return;
  if (!Value) {
    // The framework bitmap becomes the image's own storage; the copy below frees it.
    TBitmap* host = FCurrentBitmap->GetHostBitmapWrapped() ? FCurrentBitmap->GetHostBitmap() : nullptr;
    FCurrentBitmap->SetLocation(vxFile);
    // Checked after the move, so the host is deleted only if the bitmap no longer refers to it.
    if (host && FCurrentBitmap->GetHostBitmap() != host) delete host;
    FLegacyTBitmap = nullptr;
  } else {
    auto* host = new TBitmap();
    TVXBitmap copy;
    // The pixels are set aside before WrapTBitmap ties the image to the new, empty host, then
    // assigned back into it.
    copy.Assign(FCurrentBitmap);
    host->SetPixelFormat(copy.GetPixelFormat() == vx1g ? TPixelFormat::pf1bit : TPixelFormat::pf24bit);
    FCurrentBitmap->WrapTBitmap(host, true);
    if (!copy.IsEmpty()) {
      // Matches the host's format chosen above: 1-bit stays 1-bit, the rest becomes 24-bit.
      if (copy.GetPixelFormat() != vx1g) copy.SetPixelFormat(vx24RGB);
      FCurrentBitmap->Assign(&copy);
    }
    FLegacyTBitmap = host;
  }
  FLegacyBitmap = Value;
  NotifyBitmapChange();
  Update();
}

// ---------------------------------------------------------------------------
// Locking and the update cycle

int32_t TVistrelView::UnlockUpdate() {
  // The count stops at zero, so a surplus unlock cannot make it negative, but it still calls
  // Update.
  if (FUpdateLockCount > 0) --FUpdateLockCount;
  if (FUpdateLockCount == 0) Update();
  return FUpdateLockCount;
}

int32_t TVistrelView::UnlockUpdateNoRefresh() {
  if (FUpdateLockCount > 0) --FUpdateLockCount;
  return FUpdateLockCount;
}

void TVistrelView::UnlockPaint() {
  // Only the step from 1 to 0 updates: with a count of 2 the first call just lowers it, the second
  // repaints, and a third does nothing.
  if (FPaintLockCount > 0) {
    --FPaintLockCount;
    if (FPaintLockCount == 0) Update();
  }
}

bool TVistrelView::ComponentStateAllowsUpdate() {
  // Any state flag, such as loading or destroying, holds updates back.
  TComponentState s = GetComponentState();
  return s.Empty();
}

void TVistrelView::Update() {
  // Dropped even when nothing is repainted now: the pixels may have changed.
  for (auto& l : FLayers) l->ScaledRenders.clear();
  UpdateView();
}

void TVistrelView::UpdateLayer(int32_t Index) {
  // An index out of range invalidates no kept resampling; the view is still refreshed.
  if (Index >= 0 && Index < static_cast<int32_t>(FLayers.size()))
    for (TVXResampledRender& k : FLayers[static_cast<size_t>(Index)]->ScaledRenders)
      k.Valid = false;  // its buffer serves the next resampling
  UpdateView();
}

void TVistrelView::UpdateView() {
  // Leaves before anything is changed when painting is locked, no window exists or the component
  // state forbids it.
  if (FPaintLockCount > 0 || !HandleAllocated() || !ComponentStateAllowsUpdate()) return;
  // While this is set WMSize returns before its own Update, so a resize caused by this pass does
  // not start another.
  FInUpdate = true;
  for (auto& l : FLayers) l->CachedRender.reset();
  SyncLayers();
  // Automatic zoom needs a real image size. The zoom comes first, since the visible area and the
  // coordinate tables follow from it.
  if ((FAutoFit || FAutoStretch || FAutoShrink) && FImageWidth != 0 && FImageHeight != 0) {
    AutoZoom();
    ComputeVisibleArea();
    UpdateCoordTables();
    DoViewChange(1);
    // A zero counter means no delayed filtered repaint is pending after the automatic zoom.
    FFilterDelayCounter = 0;
    FAntsDelayCounter = 0;
  }
  const int32_t w = FCurrentBitmap->GetWidth(), h = FCurrentBitmap->GetHeight();
  // Compared with the size seen by the last pass, so the mask and alpha channel are adjusted only
  // when the bitmap's size has changed.
  if (w != FLastImageWidth || h != FLastImageHeight) {
    FLastImageWidth = w;
    FLastImageHeight = h;
    if (FSelectionMask->Width != w || FSelectionMask->Height != h) {
      // An existing selection is resized with its mask and its bounds are brought up to date;
      // without one a fresh mask will do.
      if (FSelectionExists) {
        FSelectionMask->Resize(std::max(w, 1), std::max(h, 1));
        FSelectionMask->UpdateAllMax();
        FSelectionMask->SyncRect();
      } else {
        FSelectionMask->AllocateBits(std::max(w, 1), std::max(h, 1), FMaskBitsPerPixel);
      }
    }
    if (FCurrentBitmap->HasAlphaChannel()) {
      TVXBitmap* a = FCurrentBitmap->GetAlphaChannel();
      // An alpha channel of another size is allocated anew and set to 255, fully opaque; its old
      // values are not kept.
      if (a->GetWidth() != w || a->GetHeight() != h) {
        a->Allocate(w, h, vx8g);
        a->Fill(255);
      }
    }
  }
  if (HasParentWindow()) {
    const int32_t vw = GetViewWidth(), vh = GetViewHeight();
    SetScrollBarsFromView();
    // Showing or hiding a scroll bar changes the view area. If a vertical bar narrows it from 300
    // to 283 pixels, an automatic zoom computed for 300 no longer fits, so the pass runs once
    // more. The flag limits this to one nested run, or bars that appear and vanish in turn could
    // recurse without end.
    if ((vw != GetViewWidth() || vh != GetViewHeight()) && !FInUpdateReentry) {
      FInUpdateReentry = true;
      Update();
      FInUpdateReentry = false;
    }
  }
  // Follows the scroll bars, because they decide the final view area.
  ComputeExtents();
  FBackBufferDirty = true;
  FPaintWholeClient = true;
  if (HasParentWindow()) Invalidate();
  if (FNavigatorView) {
    FNavigatorView->Update();
    SyncNavigator();
  }
  FInUpdate = false;
}

// ---------------------------------------------------------------------------
// Messages

void TVistrelView::Dispatch(TMessage& Message) {
  switch (Message.Msg) {
    case WMImageUpdated: Update(); return;
    case WMProgress:
      if (FOnProgress) FOnProgress(this, static_cast<int32_t>(Message.WParam));
      return;
    case WMFinishWork:
      if (FOnFinishWork) FOnFinishWork(this);
      return;
    case WMNewFrame:
    case WMVideoEvent: {
      // The source may have gone since it posted: only a live, connected one counts.
      const TNotifyEvent event = Message.Msg == WMNewFrame ? OnDShowNewFrame : OnDShowEvent;
      // The pointer in LParam serves only as a key for the lookup and is not dereferenced here.
      if (event && VXIsVideoSourceConnected(reinterpret_cast<const void*>(Message.LParam))) event(this);
      return;
    }
    case CM_WANTSPECIALKEY: {
      // The base class answers first. The handler can then only add a yes: leaving handled false
      // keeps the base result.
      TVXView::Dispatch(Message);
      if (!OnSpecialKey) return;
      bool handled = false;
      OnSpecialKey(this, static_cast<uint16_t>(Message.WParam), handled, KeyDataToShiftState(Message.LParam));
      if (handled) Message.Result = 1;
      return;
    }
    default: TVXView::Dispatch(Message);
  }
}

void TVistrelView::WMSize(TMessage& M) {
  TVXView::WMSize(M);
  if (FInUpdate) return;
  // FTransitions is null during most of construction and from the start of destruction, and a size
  // message can arrive then. A running transition is stopped before the view is updated at its new
  // size.
  if (FTransitions && FTransitions->Running) FTransitions->Stop();
  Update();
}

// The base class is not called, so nothing is erased before painting; the back buffer covers the
// client area and erasing would flicker.
void TVistrelView::WMEraseBkgnd(TMessage& M) { M.Result = 0; }

void TVistrelView::WMSetFocus(TMessage& M) {
  TVXView::WMSetFocus(M);
  // Only a repaint: focus leaves the pixels alone, so the kept resamplings that Update would drop
  // stay valid.
  Invalidate();
}

void TVistrelView::WMKillFocus(TMessage& M) {
  TVXView::WMKillFocus(M);
  Invalidate();
}
