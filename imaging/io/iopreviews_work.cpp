// The parameters dialog over a large picture: a worker thread makes the reduced
// copy the previews work on and measures how large the whole picture comes out in
// the chosen encoding, while the dialog stays drawn and answers the user. The
// worker only reads the caller's picture and reports by posting to the dialog.
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "abortrequest.h"
#include "iopreviews.h"
#include "rtlthreads.h"
#include "vistrelio.h"
#include "vistrelview.h"
#include "vxresample.h"
#include "vxstreams.h"
#include "messages.h"
#include "winuser.h"

namespace {

constexpr UINT kReducedReady = WM_USER + 1, kSizeReady = WM_USER + 2;

// Raised from a progress report to end a reduction no longer wanted.
struct EReductionStopped {};

}  // namespace

class TfIOPreviews::TPreviewWorker : public TThread {
 public:
  TPreviewWorker(TVXBitmap* Full, HWND Report, uint8_t DitherMethod)
      : FFull(Full), FReport(Report), FDitherMethod(DitherMethod) {}
  // The whole picture written as FileType with Params: replaces a request not yet
  // begun and ends one being measured.
  void RequestSize(int32_t FileType, const TIOParamsVals& Params, uint64_t Request) {
    auto p = std::make_unique<TIOParamsVals>();
    p->Assign(Params);
    std::lock_guard<std::mutex> g(FLock);
    FJob = TJob{FileType, std::move(p), Request, std::make_shared<TAbortRequest>()};
    if (FMeasuring) FMeasuring->Raise();
    FWake.notify_one();
  }
  // Ends the work and waits for the thread. The measure that runs, or that the
  // worker has taken and is about to begin, has its request raised: the writer
  // looks at its abort flag every few rows (JPEG 2000 between tiles), so the wait
  // is short.
  void Stop() {
    {
      std::lock_guard<std::mutex> g(FLock);
      Terminate();
      if (FMeasuring) FMeasuring->Raise();
      FWake.notify_one();
    }
    WaitFor();
  }
  std::unique_ptr<TVXBitmap> TakeReduced() {
    std::lock_guard<std::mutex> g(FLock);
    return std::move(FReduced);
  }
  // The size measured for Request; false while it is not (it was replaced or failed).
  bool SizeOf(uint64_t Request, int64_t& Size) {
    std::lock_guard<std::mutex> g(FLock);
    if (FSizeRequest != Request || FSize < 0) return false;
    Size = FSize;
    return true;
  }

 protected:
  void Execute() override {
    // The dialog's own thread comes first: the user's input and the paints of the
    // windows never wait for this work.
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 5);
    if (!Reduce()) return;
    PostMessage(FReport, kReducedReady, 0, 0);
    for (;;) {
      TJob job;
      {
        std::unique_lock<std::mutex> g(FLock);
        FWake.wait(g, [&] { return Terminated() || FJob.has_value(); });
        if (Terminated()) return;
        job = std::move(*FJob);
        FJob.reset();
        // Taken and made the one to stop in one step: a stop from now on reaches it.
        FMeasuring = job.Cancel;
      }
      if (TfIOPreviews::OnMeasureTaken) TfIOPreviews::OnMeasureTaken(*job.Cancel);
      const int64_t size = Measure(job);
      {
        std::lock_guard<std::mutex> g(FLock);
        FMeasuring.reset();
        FSizeRequest = job.Request;
        FSize = size;
      }
      PostMessage(FReport, kSizeReady, static_cast<WPARAM>(job.Request), 0);
    }
  }

 private:
  struct TJob {
    int32_t FileType = 0;
    std::unique_ptr<TIOParamsVals> Params;
    uint64_t Request = 0;
    std::shared_ptr<TAbortRequest> Cancel;  // raised when the answer is no longer wanted
  };
  // A copy that fits a square of kVXPreviewReducedSide pixels, by the linear stretch,
  // which reads only the rows it samples: at once even for a very large picture,
  // and sharp enough for views smaller still. False when the dialog went meanwhile.
  bool Reduce() {
    const int32_t w = FFull->GetWidth(), h = FFull->GetHeight();
    const double scale = static_cast<double>(kVXPreviewReducedSide) / std::max(w, h);
    auto reduced = std::make_unique<TVXBitmap>();
    reduced->Allocate(std::max(1, static_cast<int32_t>(w * scale)), std::max(1, static_cast<int32_t>(h * scale)),
                      vx24RGB);
    try {
      VXResample(FFull, reduced.get(), rfFastLinear, nullptr, [this](TObject*, int32_t) {
        if (Terminated()) throw EReductionStopped{};
      });
    } catch (const EReductionStopped&) {
      return false;
    }
    std::lock_guard<std::mutex> g(FLock);
    FReduced = std::move(reduced);
    return !Terminated();
  }

  // The encoded size of the whole picture; -1 when the request was replaced or the
  // dialog went before it was measured, or the encoding failed.
  int64_t Measure(const TJob& Job) {
    TVistrelIO io(nullptr);
    // The save clears the abort flag as it begins; the request it is tied to keeps
    // it raised, whenever the request came.
    io.SetAbortRequest(Job.Cancel.get());
    io.AttachToBitmap(FFull);
    io.GetParams()->Assign(*Job.Params);
    io.SetDitherMethod(FDitherMethod);
    TNulStream counter;
    io.SaveToStream(&counter, Job.FileType);
    const bool failed = io.GetAborting() || Job.Cancel->Raised();
    io.AttachToBitmap(nullptr);
    io.SetAbortRequest(nullptr);
    return failed ? -1 : counter.GetSize();
  }

  TVXBitmap* FFull;
  HWND FReport;
  uint8_t FDitherMethod;
  std::mutex FLock;
  std::condition_variable FWake;
  std::shared_ptr<TAbortRequest> FMeasuring;  // the request of the measure taken, under FLock
  std::optional<TJob> FJob;
  std::unique_ptr<TVXBitmap> FReduced;
  uint64_t FSizeRequest = 0;
  int64_t FSize = -1;
};

std::function<void(TAbortRequest&)> TfIOPreviews::OnMeasureTaken;

void TfIOPreviews::StartPreviewWork() {
  if (!FFullSource || FWorker) return;
  FWorkerWindow = AllocateHWnd([this](TMessage& M) { PreviewWorkReport(M); });
  FWorker = std::make_shared<TPreviewWorker>(FFullSource, FWorkerWindow, DitherMethod);
  FWorker->Start();
}

void TfIOPreviews::StopPreviewWork() {
  if (FWorker) FWorker->Stop();
  FWorker.reset();
  if (FWorkerWindow) DeallocateHWnd(FWorkerWindow);
  FWorkerWindow = nullptr;
}

void TfIOPreviews::PreviewWorkReport(TMessage& Message) {
  if (!FWorker) return;
  if (Message.Msg == kReducedReady) {
    std::unique_ptr<TVXBitmap> reduced = FWorker->TakeReduced();
    if (!reduced) return;
    Vistrel1->GetImageBitmap()->Assign(reduced.get());
    Vistrel1->Update();
    Vistrel1->Fit();
    FReducedShown = true;
    UpdatePreview();
  } else if (Message.Msg == kSizeReady) {
    int64_t size = 0;
    const uint64_t request = static_cast<uint64_t>(Message.WParam);
    if (request != FSizeRequest) return;
    FSizesPending = 0;
    if (FWorker->SizeOf(request, size))
      for (size_t slot : FSizeSlots) ShowSize(SizeLabels[slot].Compressed, size);
  }
}

void TfIOPreviews::ShowEncodedSize(std::initializer_list<size_t> Slots, int32_t FileType, int64_t Size) {
  if (!FFullSource) {
    ShowCompressedSizes(Slots, Size);
    return;
  }
  FSizeSlots.assign(Slots.begin(), Slots.end());
  for (size_t slot : Slots) SizeLabels[slot].Compressed->SetCaption("---");
  if (!FWorker) return;
  ++FSizeRequest;
  FSizesPending = 1;
  FWorker->RequestSize(FileType, *FSourceIO->GetParams(), FSizeRequest);
}
