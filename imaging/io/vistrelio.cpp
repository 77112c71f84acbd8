// TVistrelIO's state, its attachment to a view or a caller's bitmap, its
// notifications, and its worker threads with the relay that brings their results
// and reports to the main thread.
#include "vistrelio.h"

#include <algorithm>

#include "controls.h"
#include "extctrls.h"
#include "vxview.h"
#include "vxdib.h"
#include "vxresample.h"
#include "winuser.h"

namespace {
// The worker thread running on this thread, if any (set for the duration of Execute).
thread_local TVXIOThread* CurrentIOThread = nullptr;

// The whole record a worker takes from its caller and hands back: Assign leaves out
// the reader's own setting (the native pixel format) and what the JPEG decoder found,
// and a background load or save must end with the record the same call gives in the
// foreground. The open film's frame count and delay stay with the component.
void CopyRecord(TIOParamsVals& To, const TIOParamsVals& From) {
  To.Assign(From);
  To.NativePixelFormat = From.NativePixelFormat;
  To.JPEGWarningCount = From.JPEGWarningCount;
  To.JPEGWarningCode = From.JPEGWarningCode;
}

// Private relay messages: a worker's result is ready, a progress report, the finish.
constexpr UINT RelayDeliver = WM_USER + 0x1F58;
constexpr UINT RelayProgress = WM_USER + 0x1F5B;
constexpr UINT RelayFinish = WM_USER + 0x1F5C;
}  // namespace

// ---- TVXIOThread -------------------------------------------------------------------

TVXIOThread::TVXIOThread(TVistrelIO* Owner, std::function<void()> Operation, bool IsLoad)
    : FOwner(Owner), FOperation(std::move(Operation)), FIsLoad(IsLoad) {}

void TVXIOThread::Execute() {
  CurrentIOThread = this;
  try {
    FOperation();
  } catch (...) {
    FAborting.store(true);
    FOwner->HandBackAborting(this);
  }
  CurrentIOThread = nullptr;
  SetFreeOnTerminate(true);
  // The last touch of the owner: once the thread has left the list the owner may go.
  std::lock_guard<TCriticalSection> g(FOwner->FThreadsLock);
  auto& list = FOwner->FThreadList;
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

// ---- creation and destruction ---------------------------------------------------------

TVistrelIO::TVistrelIO(TComponent* AOwner) : TComponent(AOwner) {
  FBitmap = new TVXBitmap();
  FOwnsBitmap = true;
  FParams = std::make_unique<TIOParamsVals>(this);
  FTWainParams = std::make_unique<TVXTWainParams>(this);
  InternalProgress = [this](TObject* Sender, int32_t Percent) { DoProgress(Sender, Percent); };
}

TVistrelIO::~TVistrelIO() {
  SetAbortRequest(nullptr);
  // Running loads and saves finish; a download, which may wait on a server for minutes,
  // is cut off.
  FClosing.store(true);
  WaitThreads(false);
  CloseVideoFile();
  CloseAVIFile();
  FDirectShow.reset();
  FWia.reset();
  FTWainParams.reset();
  DetachView();
  if (FRelay) DeallocateHWnd(FRelay);
  FRelay = nullptr;
  FPending.clear();
  FParams.reset();
  if (FOwnsBitmap) delete FBitmap;
  FBitmap = nullptr;
}

// ---- attachment ------------------------------------------------------------------------

void TVistrelIO::DetachView() {
  if (FAttachedVistrel && FViewHandle != -1) FAttachedVistrel->RemoveBitmapChangeHandler(FViewHandle);
  FViewHandle = -1;
}

void TVistrelIO::SetAttachedVistrel(IVXView* View) {
  DetachView();
  if (FAttachedComponent) FAttachedComponent->RemoveFreeNotification(this);
  FAttachedComponent = nullptr;
  FAttachedVistrel = View;
  if (View) {
    ForgetTImage();
    if (FOwnsBitmap) delete FBitmap;
    FOwnsBitmap = false;
    FBitmap = View->GetImageBitmap();
    if (!FBitmap) {
      // A view without an image buffer of its own: work on an own empty one.
      FBitmap = new TVXBitmap();
      FOwnsBitmap = true;
    }
    FAttachedComponent = View->GetViewComponent();
    if (FAttachedComponent) FAttachedComponent->FreeNotification(this);
    FViewHandle = View->AddBitmapChangeHandler(
        [this](TObject* Owner, IVXView* V, bool Destroying) { ViewChanged(Owner, V, Destroying); }, this);
  } else {
    if (!FOwnsBitmap) {
      FBitmap = new TVXBitmap();
      FOwnsBitmap = true;
    }
  }
}

void TVistrelIO::ForgetTImage() {
  if (FAttachedTImage) FAttachedTImage->RemoveFreeNotification(this);
  FAttachedTImage = nullptr;
  FWrappedBitmap = nullptr;
}

void TVistrelIO::SetAttachedTImage(TImage* Image) {
  DetachView();
  if (Image) {
    if (FAttachedComponent) FAttachedComponent->RemoveFreeNotification(this);
    FAttachedComponent = nullptr;
    FAttachedVistrel = nullptr;
    ForgetTImage();
    if (!FOwnsBitmap) {
      FBitmap = new TVXBitmap();
      FOwnsBitmap = true;
    }
    FWrappedBitmap = Image->GetPicture()->GetBitmap();
    FBitmap->WrapTBitmap(FWrappedBitmap, true);
    FAttachedTImage = Image;
    Image->FreeNotification(this);
  } else {
    ForgetTImage();
    if (FBitmap) FBitmap->FreeImage();
  }
}

void TVistrelIO::AttachToBitmap(TVXBitmap* Bitmap) {
  DetachView();
  if (!Bitmap && (FAttachedVistrel || FAttachedTImage)) return;
  if (Bitmap) ForgetTImage();
  SetBitmapReference(Bitmap);
  if (Bitmap) {
    if (FAttachedComponent) FAttachedComponent->RemoveFreeNotification(this);
    FAttachedComponent = nullptr;
    FAttachedVistrel = nullptr;
  }
}

void TVistrelIO::SetBitmapReference(TVXBitmap* Bitmap) {
  FWrappedBitmap = nullptr;
  if (FOwnsBitmap) delete FBitmap;
  FOwnsBitmap = false;
  FBitmap = Bitmap;
}

void TVistrelIO::ViewChanged(TObject*, IVXView* View, bool Destroying) {
  if (Destroying) {
    if (View == FAttachedVistrel) {
      FViewHandle = -1;
      FAttachedVistrel = nullptr;
      FAttachedComponent = nullptr;
      if (!FOwnsBitmap) FBitmap = nullptr;
    }
    return;
  }
  if (!FAttachedVistrel || View != FAttachedVistrel) return;
  TVXBitmap* b = View->GetImageBitmap();
  if (b) {
    if (FOwnsBitmap) delete FBitmap;
    FOwnsBitmap = false;
    FBitmap = b;
  }
  if (auto* view = dynamic_cast<TVXView*>(FAttachedComponent)) {
    FParams->SetDpiX(view->GetDpiX());
    FParams->SetDpiY(view->GetDpiY());
  }
}

void TVistrelIO::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation == TOperation::opRemove && FAttachedComponent && FAttachedComponent == AComponent) {
    // This also comes when the view only leaves a shared owner: a view that stays
    // must not keep our handler, or it would call us after we are gone. A view that
    // is being freed is not called (it may be half destroyed); it drops the handler
    // itself, calling it once more while we still stand.
    if (!AComponent->GetComponentState().Contains(TComponentStateItem::csDestroying)) DetachView();
    FViewHandle = -1;
    FAttachedVistrel = nullptr;
    FAttachedComponent = nullptr;
    if (!FOwnsBitmap) FBitmap = nullptr;
  }
  if (Operation == TOperation::opRemove && FAttachedTImage && AComponent == FAttachedTImage) {
    FAttachedTImage = nullptr;
    FWrappedBitmap = nullptr;
    // The wrapped storage belonged to the picture control: forget it without freeing.
    if (FOwnsBitmap) {
      delete FBitmap;
      FBitmap = new TVXBitmap();
    }
  }
}

TWinControl* TVistrelIO::ViewControl() {
  return dynamic_cast<TWinControl*>(FAttachedComponent);
}

bool TVistrelIO::EnsureWorkBitmap(uint32_t Formats) {
  TVXBitmap* b = WorkBitmap();
  if (!b) return false;
  // The picture control's bitmap may have changed size or format since it was wrapped.
  if (FWrappedBitmap && b == FBitmap) b->WrapTBitmap(FWrappedBitmap, false);
  if (Formats == 0) return true;
  const int32_t f = static_cast<int32_t>(b->GetPixelFormat());
  return f <= 15 && (Formats & (1u << f)) != 0;
}

TBitmap* TVistrelIO::GetTBitmap() {
  if (FBitmap && FBitmap->GetLocation() == vxTBitmap) return FBitmap->GetHostBitmap();
  return FWrappedBitmap;
}

TColor TVistrelIO::GetBackground() {
  return FAttachedVistrel ? static_cast<TColor>(FAttachedVistrel->GetBackground()) : FBackground;
}

void TVistrelIO::SetBackground(TColor Value) {
  if (!FAttachedVistrel)
    FBackground = Value;
  else if (ChangeBackground)
    FAttachedVistrel->SetBackground(Value);
}

void TVistrelIO::SetDitherMethod(uint8_t Value) {
  if (FBitmap) FBitmap->SetTo1BitMethod(Value);
  DefaultDitherMethod = Value;
}

bool TVistrelIO::GetParamsBitmapSize(int32_t& Width, int32_t& Height) {
  TBitmap* b = GetTBitmap();
  if (!b) return false;
  Width = b->GetWidth();
  Height = b->GetHeight();
  return true;
}

void TVistrelIO::SetAttachedViewDpiX(int32_t Value) {
  if (FAttachedVistrel && !CurrentThread()) FAttachedVistrel->SetDpiX(Value);
}

void TVistrelIO::SetAttachedViewDpiY(int32_t Value) {
  if (FAttachedVistrel && !CurrentThread()) FAttachedVistrel->SetDpiY(Value);
}

// ---- the work image ------------------------------------------------------------------------

void TVistrelIO::SetAborting(bool Value) {
  TVXIOThread* t = CurrentThread();
  if (t) {
    // A worker clears its flag before it compares the counts: whichever order the
    // two threads take, a request made after the hand-off leaves the flag set.
    t->FAborting.store(Value);
    if (!Value && (FAbortRequests.load() != t->FAbortRequests || AbortRequested())) t->FAborting.store(true);
    return;
  }
  HoldAborting(Value);
  if (!Value) {
    // Cleared, then the request looked at: a request raised meanwhile has raised
    // the flag after the clearing, or is seen here.
    if (!AbortRequested()) return;
    HoldAborting(true);
  }
  // The count goes up before the flags: a worker handed off from now on keeps it.
  FAbortRequests.fetch_add(1);
  std::lock_guard<TCriticalSection> g(FThreadsLock);
  for (TVXIOThread* w : FThreadList) w->FAborting.store(true);
}

void TVistrelIO::SetAbortRequest(TAbortRequest* Request) {
  TAbortRequest* old = FAbortRequest.load();
  if (Request == old) return;
  if (old) old->Unlink(FAbortRequestLink);
  FAbortRequest.store(Request);
  FAbortRequestLink = 0;
  if (Request) FAbortRequestLink = Request->Link([this] { SetAborting(true); });
}

bool TVistrelIO::AbortRequested() const {
  const TAbortRequest* r = FAbortRequest.load();
  return r && r->Raised();
}

void TVistrelIO::HoldAborting(bool Value) {
  std::lock_guard<std::mutex> g(FAbortingLock);
  FAborting.store(Value);
  FAbortingStart = ++FStarts;
}

void TVistrelIO::HandBackAborting(TVXIOThread* T) {
  std::lock_guard<std::mutex> g(FAbortingLock);
  if (T->FStart < FAbortingStart) return;
  FAbortingStart = T->FStart;
  FAborting.store(T->FAborting.load());
}

TVXIOThread* TVistrelIO::CurrentThread() const {
  return CurrentIOThread && CurrentIOThread->FOwner == this ? CurrentIOThread : nullptr;
}

std::atomic<bool>& TVistrelIO::AbortFlag() const {
  TVXIOThread* t = CurrentThread();
  return t ? t->FAborting : FAborting;
}

TVXBitmap* TVistrelIO::WorkBitmap() {
  TVXIOThread* t = CurrentThread();
  return t ? t->FWorkBitmap.get() : FLoadBitmap ? FLoadBitmap.get() : FBitmap;
}

TVistrelIO::TOwnLoadPicture::TOwnLoadPicture(TVistrelIO* IO) : FIO(IO) {
  TVXBitmap* b = IO->FBitmap;
  if (IO->CurrentThread() || !b || IO->FLoadBitmap || IO->FWrappedBitmap || b->GetMemoryWrapped()) return;
  // The picture's own settings, which its storage brings along when it moves. A
  // picture kept in a framework bitmap is decoded into a framework bitmap of its own,
  // so that the codec chooses the format it chooses for the picture itself, and
  // whose surface the picture's framework bitmap then takes as it is.
  auto own = std::make_unique<TVXBitmap>();
  if (b->GetLocation() == vxTBitmap) own->SetLocation(vxTBitmap);
  own->SetFileStorageThreshold(b->GetFileStorageThreshold());
  own->SetAllocMethod(b->GetAllocMethod());
  own->SetTo1BitMethod(b->GetTo1BitMethod());
  own->SetRowAlignBits(b->GetRowAlignBits());
  own->SetRowMapModes(b->GetRowMapModes());
  own->SetQuantizeColorCount(b->GetQuantizeColorCount());
  IO->FLoadBitmap = std::move(own);
  FOwn = true;
}

TVistrelIO::TOwnLoadPicture::~TOwnLoadPicture() { Drop(); }

void TVistrelIO::TOwnLoadPicture::Finish() {
  if (!FOwn) return;
  FOwn = false;
  std::unique_ptr<TVXBitmap> own = std::move(FIO->FLoadBitmap);
  if (!own || FIO->GetAborting()) return;
  const int32_t colours = own->GetQuantizeColorCount();
  if (!FIO->FBitmap->TakeOver(own.get())) {
    FIO->SetAborting(true);
    return;
  }
  FIO->FBitmap->SetQuantizeColorCount(colours);
}

void TVistrelIO::TOwnLoadPicture::Drop() {
  if (!FOwn) return;
  FOwn = false;
  FIO->FLoadBitmap.reset();
}

TIOParamsVals* TVistrelIO::WorkParams() {
  TVXIOThread* t = CurrentThread();
  return t ? t->FWorkParams.get() : FParams.get();
}

void TVistrelIO::FillProgress(TVXCodecProgress& Progress, bool Silent) {
  if (!Silent) {
    Progress.OnProgress = InternalProgress;
    Progress.Sender = this;
  }
  Progress.Aborting = &AbortFlag();
}

// ---- notifications -------------------------------------------------------------------------

void TVistrelIO::Update() {
  TVXIOThread* t = CurrentThread();
  if (t) {
    // A load that did not finish hands nothing over: the picture it leaves is cut
    // short, and the caller keeps what it had.
    if (t->FIsLoad && t->FAborting.load()) return;
    HandOver(t);
    return;
  }
  if (FWrappedBitmap && FBitmap) FBitmap->RemoveAlphaChannel(false);
  if (FAttachedVistrel) {
    FAttachedVistrel->Update();
    FAttachedVistrel->DoImageChange();
  } else if (FWrappedBitmap) {
    FWrappedBitmap->SetModified(true);
    if (FAttachedTImage) FAttachedTImage->Invalidate();
  }
}

void TVistrelIO::HandOver(TVXIOThread* T) {
  TResult r;
  r.IsLoad = T->FIsLoad;
  r.Start = T->FStart;
  r.AbortRequests = T->FAbortRequests;
  r.Params = T->FResultParams ? std::move(T->FResultParams) : std::make_unique<TIOParamsVals>(nullptr);
  if (T->FIsLoad) {
    CopyRecord(*r.Params, *T->FWorkParams);
    r.Bitmap = std::make_unique<TVXBitmap>();
    std::swap(r.Bitmap, T->FWorkBitmap);
  } else {
    // A save sets only these two; the picture it wrote is the caller's own. The name
    // moves (the worker has told its end), so that nothing here asks for memory.
    std::swap(r.Params->FileName, T->FWorkParams->FileName);
    r.Params->FileType = T->FWorkParams->FileType;
  }
  if (T->FRelayed) {
    // The view changes on the main thread: the result waits for the relay.
    WPARAM id;
    {
      std::lock_guard<TCriticalSection> g(FThreadsLock);
      id = FNextResult++;
      if (T->FPendingNode) {
        TVXIOPending::node_type node = std::move(T->FPendingNode);
        node.key() = id;
        node.mapped() = std::move(r);
        FPending.insert(std::move(node));
      } else {
        FPending.emplace(id, std::move(r));
      }
    }
    PostMessage(FRelay, RelayDeliver, id, 0);
  } else {
    // No view: the caller's bitmap takes the result here (the caller does not touch
    // it while the load runs, and learns of the end through OnFinishWork). Other
    // workers of this component may be handing theirs over at the same moment: one
    // at a time, so that the one started last leaves its picture whole.
    std::lock_guard<std::mutex> g(FDeliverLock);
    Deliver(r);
  }
}

std::unique_lock<std::mutex> TVistrelIO::LockCallerWork() {
  if (CurrentThread()) return std::unique_lock<std::mutex>();
  std::unique_lock<std::mutex> lock(FDeliverLock);
  FRecordStart = FNameStart = ++FStarts;
  return lock;
}

bool TVistrelIO::Deliver(TResult& Result) {
  if (!Result.Params || !FParams) return false;
  // A load asked to stop after its hand-off brings nothing, even one that had already
  // read its picture when the request came (its result may still wait for the relay).
  if (Result.IsLoad && (Result.Start < FRecordStart || Result.AbortRequests != FAbortRequests.load())) return false;
  const bool names = Result.Start >= FNameStart;
  if (names) FNameStart = Result.Start;
  if (!Result.IsLoad) {
    if (!names) return false;
    FParams->FileName = std::move(Result.Params->FileName);
    FParams->FileType = Result.Params->FileType;
    return true;
  }
  FRecordStart = Result.Start;
  // A view's bitmap may wrap a framework bitmap that the view owns and keeps pointing
  // at: it keeps that object (TakeOver). Without memory for it the load is refused
  // and the picture stays as it was.
  if (FBitmap && Result.Bitmap && !Result.Bitmap->IsEmpty() && !FBitmap->TakeOver(Result.Bitmap.get())) {
    if (CurrentThread())
      SetAborting(true);
    else
      HoldAborting(true);
    return false;
  }
  if (!names) {
    // A save started after this load named its file already, as it would have in
    // the foreground, where it comes after the load.
    Result.Params->FileName = FParams->FileName;
    Result.Params->FileType = FParams->FileType;
  }
  CopyRecord(*FParams, *Result.Params);
  if (FAttachedVistrel && !CurrentThread()) {
    FAttachedVistrel->SetDpiX(FParams->GetDpiX());
    FAttachedVistrel->SetDpiY(FParams->GetDpiY());
  }
  return true;
}

void TVistrelIO::PostToRelay(UINT Msg, WPARAM WParam) { PostMessage(FRelay, Msg, WParam, 0); }

void TVistrelIO::DoProgress(TObject* Sender, int32_t Percent) {
  if (!OnProgress) return;
  TVXIOThread* t = CurrentThread();
  if (t && t->FRelayed) {
    PostToRelay(RelayProgress, static_cast<WPARAM>(Percent));
    return;
  }
  OnProgress(Sender, Percent);
}

void TVistrelIO::DoFinishWork() {
  TVXIOThread* t = CurrentThread();
  // A save in the background names the file it wrote, and the caller learns how the
  // operation ended from the component's flag, before it hears of the end.
  if (t && !t->FIsLoad) HandOver(t);
  if (t) HandBackAborting(t);
  if (InternalProgress) InternalProgress(this, 100);
  if (!OnFinishWork) return;
  if (t && t->FRelayed) {
    PostToRelay(RelayFinish, 0);
    return;
  }
  OnFinishWork(this);
}

void TVistrelIO::DoAcquireBitmap(TVXBitmap* ABitmap, bool& Handled) {
  if (OnAcquireBitmap) OnAcquireBitmap(this, ABitmap, Handled);
}

void TVistrelIO::ReceiveAcquiredBitmap(TVXBitmap* ABitmap, TIOParamsVals*& AParams) {
  if (!EnsureWorkBitmap()) return;
  bool handled = false;
  DoAcquireBitmap(ABitmap, handled);
  if (handled) return;
  AParams = FParams.get();
  if (ABitmap && !ABitmap->IsEmpty() && !FWrappedBitmap && !FBitmap->GetMemoryWrapped()) {
    // Made beside the picture and taken over whole: a copy that memory did not allow
    // refuses the scan and leaves the picture as it was.
    TVXBitmap copy;
    copy.Assign(ABitmap);
    if (copy.IsEmpty() || !FBitmap->TakeOver(&copy)) throw EOutOfMemory("No memory for the acquired picture");
  } else if (ABitmap) {
    FBitmap->Assign(ABitmap);
  }
  if (AutoAdjustDPI) AdjustDPI();
  Update();
}

// ---- the relay: reports of workers on the main thread --------------------------------------

void TVistrelIO::EnsureRelay() {
  if (!FRelay) FRelay = AllocateHWnd([this](TMessage& M) { RelayMessage(M); });
}

void TVistrelIO::RelayMessage(TMessage& Message) {
  TWinControl* view = ViewControl();
  const bool toView = view && view->GetParent();
  switch (Message.Msg) {
    case RelayDeliver: {
      TResult r;
      {
        std::lock_guard<TCriticalSection> g(FThreadsLock);
        auto it = FPending.find(Message.WParam);
        if (it == FPending.end()) return;
        r = std::move(it->second);
        FPending.erase(it);
      }
      bool delivered;
      {
        // Workers handed off on another thread deliver on their own threads.
        std::lock_guard<std::mutex> g(FDeliverLock);
        delivered = Deliver(r);
      }
      if (delivered && r.IsLoad && FAttachedVistrel) {
        if (toView)
          SendMessage(view->GetHandle(), VXM_IMAGEUPDATED, 0, 0);
        else
          FAttachedVistrel->Update();
        if (FAttachedVistrel) FAttachedVistrel->DoImageChange();
      }
      break;
    }
    case RelayProgress:
      if (toView)
        SendMessage(view->GetHandle(), VXM_PROGRESS, Message.WParam, 0);
      else if (OnProgress)
        OnProgress(this, static_cast<int32_t>(Message.WParam));
      break;
    case RelayFinish:
      if (toView)
        SendMessage(view->GetHandle(), VXM_FINISHWORK, 0, 0);
      else if (OnFinishWork)
        OnFinishWork(this);
      break;
    default:
      Message.Result = DefWindowProc(nullptr, Message.Msg, Message.WParam, Message.LParam);
  }
}

// ---- worker threads --------------------------------------------------------------------------

TVXIOFrame& TVistrelIO::Frame() {
  TVXIOThread* t = CurrentThread();
  return t ? t->FFrame : FFrame;
}

void TVistrelIO::EndFrame(bool Ok) {
  TVXIOFrame& frame = Frame();
  if (!Ok) SetAborting(true);
  // A worker took the work: it tells the finish when its operation ends.
  if (frame.HandedOff) {
    frame.HandedOff = false;
    return;
  }
  DoFinishWork();
}

bool TVistrelIO::HandOff(std::function<void()> Operation, bool IsLoad, bool FromPicture) {
  if (!AsyncMode || FOwnsBitmap || IsInsideThread()) return false;
  auto t = std::make_unique<TVXIOThread>(this, std::move(Operation), IsLoad);
  t->FWorkBitmap = std::make_unique<TVXBitmap>();
  t->FWorkParams = std::make_unique<TIOParamsVals>(nullptr);
  {
    // Earlier workers without a view hand their results to these as they finish.
    std::lock_guard<std::mutex> g(FDeliverLock);
    // A save encodes a private copy, so the caller may go on using its image; so does
    // a load that reads into the picture as it stands.
    if ((!IsLoad || FromPicture) && FBitmap) {
      t->FWorkBitmap->Assign(FBitmap);
      // A copy that memory did not allow would have the worker write or read another
      // picture than the caller's: the operation is refused here.
      if (!FBitmap->IsEmpty() && t->FWorkBitmap->IsEmpty())
        throw EOutOfMemory("No memory for the picture a worker works on");
    }
    CopyRecord(*t->FWorkParams, *FParams);
  }
  if (!IsLoad) t->FResultParams = std::make_unique<TIOParamsVals>(nullptr);
  t->FAbortRequests = FAbortRequests.load();
  t->FStart = ++FStarts;
  // Windows belong to the main thread: the relay is made here, never on a worker.
  if (FAttachedVistrel && IsMainThread()) {
    EnsureRelay();
    t->FRelayed = true;
    if (!IsLoad) {
      TVXIOPending place;
      place.emplace(0, TResult{});
      t->FPendingNode = place.extract(place.begin());
    }
  }
  {
    std::lock_guard<TCriticalSection> g(FThreadsLock);
    FThreadList.push_back(t.get());
  }
  try {
    t->Start();
  } catch (...) {
    // A worker that could not start (no room for its thread) is refused: it leaves
    // the list, or WaitThreads and the destructor would wait for it for ever.
    std::lock_guard<TCriticalSection> g(FThreadsLock);
    FThreadList.erase(std::remove(FThreadList.begin(), FThreadList.end(), t.get()), FThreadList.end());
    throw;
  }
  // The thread frees itself when its operation ends.
  t.release();
  Frame().HandedOff = true;
  return true;
}

bool TVistrelIO::IsInsideThread() {
  const uint32_t id = GetCurrentThreadId();
  std::lock_guard<TCriticalSection> g(FThreadsLock);
  for (TVXIOThread* t : FThreadList)
    if (t->GetThreadID() == id) return true;
  return CurrentThread() != nullptr;
}

void TVistrelIO::ResumeThreads() {
  std::lock_guard<TCriticalSection> g(FThreadsLock);
  for (TVXIOThread* t : FThreadList)
    if (t->GetSuspended()) t->Resume();
}

void TVistrelIO::WaitThreads(bool SetAbort) {
  for (;;) {
    ResumeThreads();
    size_t n;
    {
      std::lock_guard<TCriticalSection> g(FThreadsLock);
      if (SetAbort) SetAborting(true);
      n = FThreadList.size();
    }
    if (n == 0) return;
    std::this_thread::yield();
  }
}

int32_t TVistrelIO::GetThreadCount() {
  std::lock_guard<TCriticalSection> g(FThreadsLock);
  return static_cast<int32_t>(FThreadList.size());
}

// ---- resolution -------------------------------------------------------------------------------

void TVistrelIO::SetDefaultDPI() {
  TIOParamsVals* p = WorkParams();
  if (p->GetDpiX() < 2) p->SetDpiX(VXDefaultDpiX);
  if (p->GetDpiY() < 2) p->SetDpiY(VXDefaultDpiY);
}

namespace {

// Bitmap resized to W x H: resampled in 24 bits when Filtered, else by nearest
// neighbour in its own format; its alpha channel by nearest neighbour when WithAlpha.
// Nil when an image or channel cannot be allocated.
std::unique_ptr<TVXBitmap> Stretched(TVXBitmap* Bitmap, int32_t W, int32_t H, bool Filtered, bool WithAlpha) {
  auto out = std::make_unique<TVXBitmap>();
  if (Filtered) {
    auto src = std::make_unique<TVXBitmap>();
    src->Assign(Bitmap);
    src->RemoveAlphaChannel(false);
    src->SetPixelFormat(vx24RGB);
    if (src->GetPixelFormat() != vx24RGB || src->IsEmpty() || !out->Allocate(W, H, vx24RGB)) return nullptr;
    VXResample(src.get(), out.get(), static_cast<TResampleFilter>(9), nullptr, nullptr);
  } else {
    if (!out->Allocate(W, H, Bitmap->GetPixelFormat())) return nullptr;
    VXStretchNearest(Bitmap, out.get(), nullptr, nullptr);
    for (int32_t i = 0; i < std::min(Bitmap->GetPaletteLen(), out->GetPaletteLen()); ++i)
      out->SetPaletteColor(i, Bitmap->GetPaletteColor(i));
  }
  if (WithAlpha && Bitmap->HasAlphaChannel()) {
    TVXBitmap* alpha = out->GetAlphaChannel();
    if (!alpha) return nullptr;
    VXStretchNearest(Bitmap->GetAlphaChannel(), alpha, nullptr, nullptr);
    alpha->UpdateAllMax();
  }
  return out;
}

// The size that makes both resolutions of a W x H picture agree: the larger axis
// keeps its pixels and both resolutions become that axis's. False when nothing is to
// change (equal resolutions, one of them 0 or less, an empty picture). The size asked
// for is clamped, so that an odd pair of resolutions cannot ask for an empty or an
// absurdly large picture.
struct TDpiAdjustment {
  int32_t Width, Height, Dpi;
  bool Vertical;  // the height changes (and the vertical resolution)
};

bool DpiAdjustment(int32_t W, int32_t H, int32_t X, int32_t Y, TDpiAdjustment& A) {
  if (X == Y || X <= 0 || Y <= 0 || W <= 0 || H <= 0) return false;
  constexpr int64_t MaxSide = 65535;
  auto clampSide = [](double v) { return static_cast<int32_t>(std::clamp<double>(v, 1.0, MaxSide)); };
  A = TDpiAdjustment{W, H, 0, H < W};
  if (A.Vertical) {
    A.Height = clampSide(Trunc(static_cast<double>(H) / Y * X));
    A.Dpi = X;
  } else {
    A.Width = clampSide(Trunc(static_cast<double>(W) / X * Y));
    A.Dpi = Y;
  }
  return true;
}

void ApplyDpiAdjustment(TIOParamsVals& P, const TDpiAdjustment& A) {
  if (A.Vertical) {
    P.SetDpiY(A.Dpi);
    P.Height = A.Height;
  } else {
    P.SetDpiX(A.Dpi);
    P.Width = A.Width;
  }
}

}  // namespace

void TVistrelIO::AdjustDPI() {
  if (!EnsureWorkBitmap()) return;
  TVXBitmap* b = WorkBitmap();
  TIOParamsVals* p = WorkParams();
  TDpiAdjustment a;
  if (b->IsEmpty() || !DpiAdjustment(b->GetWidth(), b->GetHeight(), p->GetDpiX(), p->GetDpiY(), a)) return;
  ApplyDpiAdjustment(*p, a);
  if (a.Width == b->GetWidth() && a.Height == b->GetHeight()) return;
  // Memory that cannot be had leaves the picture as it was and fails the operation.
  const bool adjusted = VXRefuseOnExhaustion([&] {
    std::unique_ptr<TVXBitmap> out = Stretched(b, a.Width, a.Height, FilteredAdjustDPI, true);
    if (!out) return false;
    // A copy refused leaves the picture as it was, at the size it had.
    b->Assign(out.get());
    return b->GetWidth() == out->GetWidth() && b->GetHeight() == out->GetHeight();
  });
  if (!adjusted) SetAborting(true);
}

std::unique_ptr<TVXBitmap> VXAdjustBitmapDPI(TVXBitmap* Bitmap, TIOParamsVals& Params, bool Filtered) {
  TDpiAdjustment a;
  if (!Bitmap || Bitmap->IsEmpty() ||
      !DpiAdjustment(Bitmap->GetWidth(), Bitmap->GetHeight(), Params.GetDpiX(), Params.GetDpiY(), a))
    return nullptr;
  std::unique_ptr<TVXBitmap> out;
  if (a.Width != Bitmap->GetWidth() || a.Height != Bitmap->GetHeight()) {
    VXRefuseOnExhaustion([&] {
      out = Stretched(Bitmap, a.Width, a.Height, Filtered, false);
      return true;
    });
    // Without the memory for the new picture the given one stands, and so does its record.
    if (!out) return nullptr;
  }
  ApplyDpiAdjustment(Params, a);
  return out;
}
