// Loading of the thumbnail view's pictures: the request queue, the loader thread
// that starts at most ThreadPoolSize background loads, the completion handler
// that reduces the picture on the load's worker thread and hands it back under the
// lock, the main-thread store of the results, the synchronous load (selected
// image, frames of multi-frame files, images given by ID) and the placeholder of a
// picture that cannot be loaded.
//
// Every background load is keyed by the serial number of its entry: inserting or
// deleting images while loads run never sends a picture to the wrong cell.
#include "vxmview.h"

#include <algorithm>
#include <cctype>
#include <chrono>

#include "bmpfilt.h"
#include "sysutils.h"
#include "vxmio.h"
#include "vxmreduce.h"
#include "vxrefuse.h"
#include "winuser.h"

namespace {
constexpr UINT WMResultsReady = WM_USER + 0x2E1;

bool IsMetafileName(const String& Name) {
  const String ext = LowerCase(ExtractFileExt(Name));
  return ext == ".emf" || ext == ".wmf";
}

TVXMReduceParams ReduceParams(TVXStoreType StoreType, int32_t W, int32_t H, TResampleFilter Filter, bool Enlarge) {
  TVXMReduceParams p;
  p.StoreType = StoreType;
  p.ThumbWidth = W;
  p.ThumbHeight = H;
  p.Filter = Filter;
  p.EnlargeSmallImages = Enlarge;
  return p;
}
}  // namespace

bool VXSplitFrameName(const String& Name, String& FileName, int32_t& Frame) {
  const size_t pos = Name.rfind("::");
  if (pos == String::npos) return false;
  const String digits = Name.substr(pos + 2);
  if (digits.empty() || digits.size() > 9) return false;
  for (char c : digits)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  FileName = Name.substr(0, pos);
  Frame = std::stoi(digits);
  return true;
}

// ---- the loader thread --------------------------------------------------------------------

void TVXStarter::Wake() {
  {
    std::lock_guard<std::mutex> g(FMutex);
    FWake = true;
  }
  FCond.notify_one();
}

void TVXStarter::Stop() {
  Terminate();
  Wake();
  WaitFor();
}

void TVXStarter::Execute() {
  while (!Terminated()) {
    std::vector<std::unique_ptr<TVistrelMView::TLoader>> finished;
    View->StarterPass(finished);
    // Finished loaders are freed here, outside the view's lock: freeing one joins
    // its worker thread, which may still be leaving its completion handler.
    finished.clear();
    std::unique_lock<std::mutex> g(FMutex);
    FCond.wait(g, [this] { return FWake || Terminated(); });
    FWake = false;
  }
}

void TVistrelMView::StarterPass(std::vector<std::unique_ptr<TLoader>>& Finished) {
  std::lock_guard<TCriticalSection> g(FLock);
  for (auto it = FActiveLoaders.begin(); it != FActiveLoaders.end();) {
    if ((*it)->State == lsFinished) {
      Finished.push_back(std::move(*it));
      it = FActiveLoaders.erase(it);
    } else {
      ++it;
    }
  }
  while (!FStarter->GetTerminated() && !FLoadQueue.empty() &&
         static_cast<int32_t>(FActiveLoaders.size()) < FPoolLimit) {
    auto l = std::make_unique<TLoader>();
    l->Job = FLoadQueue.front();
    FLoadQueue.erase(FLoadQueue.begin());
    l->Bitmap = std::make_unique<TVXBitmap>();
    l->IO = std::make_unique<TVistrelIO>(nullptr);
    l->IO->AttachToBitmap(l->Bitmap.get());
    TLoader* raw = l.get();
    FActiveLoaders.push_back(std::move(l));
    StartLoad(raw);
  }
}

void TVistrelMView::ApplyLoadParams(TIOParamsVals* Params, const TLoadJob& Job) {
  if (Job.StoreType == vxtThumb) {
    Params->JPEGScaleMode = 0;
    const bool small = Job.ThumbWidth <= 200 && Job.ThumbHeight <= 200 && Job.FastThumbnails;
    if (small) Params->SetLoadThumbnail(true);
    Params->JPEGDCTMethod = 1;
    Params->Width = Job.ThumbWidth;
    Params->Height = Job.ThumbHeight;
    if (small) Params->SetRAWLoadThumbnail(true);
  } else {
    Params->JPEGScaleMode = 1;
  }
  Params->SetApplyOrientation(Job.ApplyOrientation);
}

void TVistrelMView::StartLoad(TLoader* L) {
  TVistrelIO* io = L->IO.get();
  io->SetBackground(L->Job.Background);
  ApplyLoadParams(io->GetParams(), L->Job);
  io->OnFinishWork = [this, L](TObject*) { LoaderFinished(L); };
  io->AsyncMode = true;
  try {
    if (IsMetafileName(L->Job.FileName))
      io->ImportMetafile(L->Job.FileName, L->Job.ThumbWidth, -1, true);
    else
      io->LoadFromFileAuto(L->Job.FileName);
  } catch (...) {
    // A file that cannot even be opened fails like a bad one (once).
    io->SetAborting(true);
    if (L->State != lsFinished) LoaderFinished(L);
  }
}

void TVistrelMView::LoaderFinished(TLoader* L) {
  // Runs on the load's worker thread (or on the loader thread when the load failed
  // before it was handed off). It reads only the loader and its job.
  TLoaderState state;
  {
    std::lock_guard<TCriticalSection> g(FLock);
    state = L->State;
  }
  TLoadResult r;
  r.Serial = L->Job.Serial;
  r.Failed = L->IO->GetAborting() || !L->Bitmap || L->Bitmap->IsEmpty();
  // The result is made of the load's picture and record; without the memory for
  // that the entry fails as an unreadable file does (its placeholder is made later).
  const bool made = VXRefuseOnExhaustion([&] {
    if (state == lsRunning) {
      r.Params = std::make_unique<TIOParamsVals>();
      r.Params->Assign(*L->IO->GetParams());
    }
    if (state == lsRunning && !r.Failed) {
      const TIOParamsVals* p = L->IO->GetParams();
      r.Background = L->IO->GetBackground();
      r.OriginalWidth = p->FileType == vxftJPEG && p->JPEGOriginalWidth > 0 ? p->JPEGOriginalWidth : p->Width;
      r.OriginalHeight = p->FileType == vxftJPEG && p->JPEGOriginalWidth > 0 ? p->JPEGOriginalHeight : p->Height;
      const TLoadJob& j = L->Job;
      r.Picture = VXMReduceForStore(L->Bitmap.get(), ReduceParams(j.StoreType, j.ThumbWidth, j.ThumbHeight,
                                                                   j.StoreFilter, j.EnlargeSmallImages),
                                    true);
      if (!r.Picture) {
        r.Picture = std::make_unique<TVXBitmap>();
        L->Bitmap->MoveStorageTo(r.Picture.get());
      }
    }
    return true;
  });
  if (!made || (!r.Failed && (!r.Picture || r.Picture->IsEmpty()))) {
    r.Failed = true;
    r.Picture.reset();
  }
  bool post = false;
  {
    std::lock_guard<TCriticalSection> g(FLock);
    if (L->State == lsRunning) {
      FResults.push_back(std::move(r));
      post = !FResultPosted;
      FResultPosted = true;
    }
    L->State = lsFinished;
  }
  if (post && FRelay) PostMessage(FRelay, WMResultsReady, 0, 0);
  FStarter->Wake();
}

int32_t TVistrelMView::GetPendingLoadCount() {
  std::lock_guard<TCriticalSection> g(FLock);
  int32_t n = static_cast<int32_t>(FLoadQueue.size() + FResults.size());
  for (auto& l : FActiveLoaders)
    if (l->State != lsFinished) ++n;
  return n;
}

bool TVistrelMView::ApplyLoadResults() {
  std::vector<TLoadResult> results;
  {
    std::lock_guard<TCriticalSection> g(FLock);
    results.swap(FResults);
    FResultPosted = false;
  }
  if (results.empty() || FDestroying) return false;
  bool any = false;
  for (TLoadResult& r : results) {
    const int32_t idx = IndexOfSerial(r.Serial);
    TVXMEntry* e = GetEntry(idx);
    if (!e || e->ImageRef) continue;  // deleted meanwhile, or loaded another way
    if (r.Params) StoreLoadParams(idx, *r.Params);
    if (r.Failed) {
      TVXBitmap placeholder;
      GetWrongImage(&placeholder, idx);
      StoreResult(idx, &placeholder, placeholder.GetWidth(), placeholder.GetHeight());
    } else {
      e->Background = r.Background;
      StoreResult(idx, r.Picture.get(), r.OriginalWidth, r.OriginalHeight);
    }
    any = true;
  }
  if (any) Invalidate();
  return any;
}

void TVistrelMView::StoreLoadParams(int32_t Index, const TIOParamsVals& Params) {
  if (TIOParamsVals* p = GetMIO()->GetParams(Index)) p->Assign(Params);
}

void TVistrelMView::StoreResult(int32_t Index, TVXBitmap* Picture, int32_t OriginalWidth, int32_t OriginalHeight) {
  SetImageBitmap(Index, Picture);
  if (OriginalWidth > 0) SetImageOriginalWidth(Index, OriginalWidth);
  if (OriginalHeight > 0) SetImageOriginalHeight(Index, OriginalHeight);
}

TVistrelMView::TLoadJob TVistrelMView::MakeJob(const TVXMEntry& E) const {
  TLoadJob j;
  j.Serial = E.Serial;
  j.FileName = E.FileName;
  j.Background = E.Background;
  j.StoreType = StoreType;
  j.ThumbWidth = FThumbWidth;
  j.ThumbHeight = FThumbHeight;
  j.StoreFilter = StoreFilter;
  j.EnlargeSmallImages = EnlargeSmallImages;
  j.FastThumbnails = FastThumbnails;
  j.ApplyOrientation = ApplyOrientation;
  return j;
}

bool TVistrelMView::RequestLoad(int32_t Index) {
  TVXMEntry* e = GetEntry(Index);
  if (!e) return true;
  if (e->FileName.find("::") != String::npos) {
    String f;
    int32_t n;
    if (VXSplitFrameName(e->FileName, f, n)) return false;  // frames load synchronously
  }
  if (e->ImageRef) return true;
  if (e->ID >= 0 && (OnImageIDRequest || OnImageIDRequestEx)) return false;
  if (e->FileName.empty()) return false;
  {
    std::lock_guard<TCriticalSection> g(FLock);
    const uint64_t s = e->Serial;
    auto queued = [s](const TLoadJob& j) { return j.Serial == s; };
    if (std::any_of(FLoadQueue.begin(), FLoadQueue.end(), queued)) return true;
    for (auto& l : FActiveLoaders)
      if (l->Job.Serial == s && l->State == lsRunning) return true;
    for (auto& r : FResults)
      if (r.Serial == s) return true;
    FLoadQueue.push_back(MakeJob(*e));
    FPoolLimit = std::max(ThreadPoolSize, 1);
  }
  if (!FStarter->GetStarted()) FStarter->Start();
  FStarter->Wake();
  return true;
}

void TVistrelMView::CancelInvisibleLoads() {
  // Called by the paint pass on the main thread, where the layout lives.
  std::vector<uint64_t> visible;
  for (int32_t i = 0; i < GetImageCount(); ++i)
    if (IsCellVisible(i)) visible.push_back(FImages[i]->Serial);
  auto wanted = [&](uint64_t s) {
    return std::find(visible.begin(), visible.end(), s) != visible.end() ||
           std::find(FLookAheadList.begin(), FLookAheadList.end(), s) != FLookAheadList.end();
  };
  std::lock_guard<TCriticalSection> g(FLock);
  FLoadQueue.erase(std::remove_if(FLoadQueue.begin(), FLoadQueue.end(),
                                  [&](const TLoadJob& j) { return !wanted(j.Serial); }),
                   FLoadQueue.end());
  for (auto& l : FActiveLoaders)
    if (l->State == lsRunning && !wanted(l->Job.Serial)) {
      l->State = lsCancelled;
      l->IO->SetAborting(true);
    }
}

void TVistrelMView::RemoveFromLoading(const TVXMEntry& E) {
  const uint64_t s = E.Serial;
  std::lock_guard<TCriticalSection> g(FLock);
  FLoadQueue.erase(std::remove_if(FLoadQueue.begin(), FLoadQueue.end(),
                                  [s](const TLoadJob& j) { return j.Serial == s; }),
                   FLoadQueue.end());
  FLookAheadList.erase(std::remove(FLookAheadList.begin(), FLookAheadList.end(), s), FLookAheadList.end());
  for (auto& l : FActiveLoaders)
    if (l->Job.Serial == s && l->State == lsRunning) {
      l->State = lsCancelled;
      l->IO->SetAborting(true);
    }
  FResults.erase(std::remove_if(FResults.begin(), FResults.end(), [s](const TLoadResult& r) { return r.Serial == s; }),
                 FResults.end());
}

void TVistrelMView::StopLoading() {
  std::vector<std::unique_ptr<TLoader>> loaders;
  {
    std::lock_guard<TCriticalSection> g(FLock);
    FLookAheadList.clear();
    FLoadQueue.clear();
    for (auto& l : FActiveLoaders) {
      if (l->State == lsRunning) l->State = lsCancelled;
      l->IO->SetAborting(true);
    }
    loaders.swap(FActiveLoaders);
  }
  // Joined outside the lock: their completion handlers take it on the way out.
  loaders.clear();
  std::lock_guard<TCriticalSection> g(FLock);
  FResults.clear();
}

// ---- the synchronous load ------------------------------------------------------------------

TVistrelIO* TVistrelMView::GetFrameIO(const String& FileName) {
  for (auto& io : FFrameIOs)
    if (io->GetParams()->FileName == FileName) return io.get();
  FFrameIOs.push_back(std::make_unique<TVistrelIO>(nullptr));
  FFrameIOs.back()->GetParams()->FileName = FileName;
  return FFrameIOs.back().get();
}

void TVistrelMView::ClearFrameIOs() { FFrameIOs.clear(); }

bool VXIsVideoFrameSource(const String& FileName) {
  const TVXFileFormatInfo* info = VXFindFileFormatByExt(ExtractFileExt(FileName));
  const int32_t type = info ? info->FileType : 0;
  return type == 0 || type == vxftAVI || type == 22 || type == 23;
}

void TVistrelMView::LoadFrame(TVistrelIO* IO, const String& FileName, int32_t Frame, int32_t& Delay) {
  Delay = 0;
  if (!VXIsVideoFrameSource(FileName)) {
    IO->GetParams()->SetImageIndex(Frame);
    IO->LoadFromFileAuto(FileName);
    if (IO->GetParams()->FileType == vxftGIF) Delay = IO->GetParams()->GIFDelayTime * 10;
    return;
  }
  // The file stays open in its frame component for the next frames (which then
  // read on without seeking).
  if (!IO->IsVideoFileOpen()) IO->OpenVideoFile(FileName);
  if (!IO->IsVideoFileOpen()) {
    IO->SetAborting(true);
    return;
  }
  IO->SetAborting(false);
  IO->LoadFromVideoFile(Frame);
  // The video delay is already in milliseconds.
  if (!IO->GetAborting()) Delay = IO->GetParams()->VideoFrameDelay;
}

bool TVistrelMView::LoadImageNow(int32_t Index) {
  TVXMEntry* e = GetEntry(Index);
  if (!e) return true;
  if (e->ID >= 0 && OnImageIDRequest) {
    TBitmap* b = nullptr;
    OnImageIDRequest(this, e->ID, b);
    SetImageFromTBitmap(Index, b);
    return true;
  }
  if (e->ID >= 0 && OnImageIDRequestEx) {
    TVXBitmap* b = nullptr;
    OnImageIDRequestEx(this, e->ID, b);
    SetImageBitmap(Index, b);
    return true;
  }
  if (e->FileName.empty()) return true;
  String file;
  int32_t frame = 0;
  const bool isFrame = VXSplitFrameName(e->FileName, file, frame);
  TVistrelIO* io = isFrame ? GetFrameIO(file) : FLoaderIO.get();
  TVXBitmap bmp;
  io->SetBackground(e->Background);
  io->AttachToBitmap(&bmp);
  io->OnProgress = OnIOProgress;
  io->AsyncMode = false;
  io->SetAborting(false);
  ApplyLoadParams(io->GetParams(), MakeJob(*e));
  if (FMIO) io->AutoAdjustDPI = FMIO->AutoAdjustDPI;
  try {
    if (isFrame) {
      int32_t delay = 0;
      LoadFrame(io, file, frame, delay);
      e->Delay = delay;
    } else if (IsMetafileName(e->FileName)) {
      io->ImportMetafile(e->FileName, FThumbWidth, -1, true);
    } else {
      io->LoadFromFileAuto(e->FileName);
    }
  } catch (...) {
    io->SetAborting(true);
  }
  const bool ok = !io->GetAborting() && !bmp.IsEmpty();
  if (!ok) GetWrongImage(&bmp, Index);
  const TIOParamsVals* p = io->GetParams();
  // The shared component still holds what an earlier load read when this one
  // failed: a failed image gets a blank set rather than another file's.
  const TIOParamsVals blank;
  StoreLoadParams(Index, ok ? *p : blank);
  int32_t ow = bmp.GetWidth(), oh = bmp.GetHeight();
  if (ok) {
    e->Background = io->GetBackground();
    ow = p->FileType == vxftJPEG && p->JPEGOriginalWidth > 0 ? p->JPEGOriginalWidth : p->Width;
    oh = p->FileType == vxftJPEG && p->JPEGOriginalWidth > 0 ? p->JPEGOriginalHeight : p->Height;
  }
  StoreResult(Index, &bmp, ow, oh);
  io->AttachToBitmap(nullptr);
  io->OnProgress = nullptr;
  return ok;
}

void TVistrelMView::GetWrongImage(TVXBitmap* Bitmap, int32_t Index) {
  bool handled = false;
  if (OnWrongImage) {
    Bitmap->Allocate(FThumbWidth, FThumbHeight, vx24RGB);
    OnWrongImage(this, Bitmap, Index, handled);
  }
  if (handled) return;
  Bitmap->FreeImage();
  if (UseFileIcon) {
    String file = GetImageFileName(Index);
    int32_t frame;
    VXSplitFrameName(file, file, frame);
    FileIconToBitmap(file, Bitmap);
  }
  if (Bitmap->IsEmpty()) {
    // No icon for the file: a small framed grey square stands for the picture.
    Bitmap->Allocate(32, 32, vx24RGB);
    Bitmap->Fill(192);
    for (int32_t i = 0; i < 32; ++i) {
      Bitmap->SetPixel24(i, 0, TVXRGB{96, 96, 96});
      Bitmap->SetPixel24(i, 31, TVXRGB{96, 96, 96});
      Bitmap->SetPixel24(0, i, TVXRGB{96, 96, 96});
      Bitmap->SetPixel24(31, i, TVXRGB{96, 96, 96});
    }
  }
}
