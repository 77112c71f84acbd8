// Frames of video files for the I/O component: AVI files read frame by frame through
// the platform's video reader, other video files through a TVXDirectShow graph with
// its sample grabber, and the component's own video source for a view.
#include <cmath>
#include <cstring>

#include "controls.h"
#include "vistrelio.h"
#include "vxsettings.h"

namespace {

// Bits per sample and samples per pixel of a frame stored with BitCount bits.
void DescribeSourceBits(TIOParamsVals& P, int32_t BitCount) {
  switch (BitCount) {
    case 1: case 4: case 8:
      P.BitsPerSample = BitCount;
      P.SamplesPerPixel = 1;
      break;
    case 15:
      P.BitsPerSample = 5;
      P.SamplesPerPixel = 3;
      break;
    case 16: case 24: case 32:
      P.BitsPerSample = 8;
      P.SamplesPerPixel = 3;
      break;
    default:
      break;
  }
}

// Frames per second as milliseconds per frame, truncated; 0 when the rate is 0.
int32_t FrameDelayMs(const TMediaStreamInfo& Info) {
  if (Info.RateNum <= 0 || Info.RateDen <= 0) return 0;
  return static_cast<int32_t>(int64_t{1000} * Info.RateDen / Info.RateNum);
}

int32_t ClampCount(int64_t Count) { return Count > INT32_MAX ? INT32_MAX : static_cast<int32_t>(Count); }

}  // namespace

// ---- AVI files --------------------------------------------------------------------------------

int32_t TVistrelIO::OpenAVIFile(const String& FileName) {
  SetAborting(false);
  CloseAVIFile();
  TIOParamsVals* p = WorkParams();
  p->AVIFrameCount = 0;
  p->FileName = FileName;
  p->FileType = 0;
  auto file = std::make_unique<TMediaFile>();
  if (!file->Open(FileName)) {
    SetAborting(true);
    return 0;
  }
  const TMediaStreamInfo& info = file->Info();
  p->AVIFrameCount = ClampCount(info.FrameCount);
  p->AVIFrameDelay = 0;
  std::lock_guard<std::mutex> g(FAVILock);
  FAVIFile = std::move(file);
  return p->AVIFrameCount;
}

void TVistrelIO::LoadFromFileAVI(const String& FileName) {
  // Open, read and close in sequence on the calling thread, so that no worker can
  // still be reading when the file closes.
  OpenAVIFile(FileName);
  ReadAVIFrame(WorkParams()->AVIFrameIndex);
  CloseAVIFile();
  TIOParamsVals* p = WorkParams();
  p->FileName = FileName;
  p->FileType = GetAborting() ? 0 : vxftAVI;
}

void TVistrelIO::LoadFromFileFilm(const String& FileName) {
  const int32_t index = WorkParams()->AVIFrameIndex;
  if (OpenVideoFile(FileName) > 0)
    LoadFromVideoFile(index);
  else
    SetAborting(true);
  CloseVideoFile();
  TIOParamsVals* p = WorkParams();
  p->FileName = FileName;
  p->FileType = GetAborting() ? 0 : vxftAVI;
  DoFinishWork();
}

void TVistrelIO::CloseAVIFile() {
  std::lock_guard<std::mutex> g(FAVILock);
  FAVIFile.reset();
}

void TVistrelIO::LoadFromAVI(int32_t Index) {
  if (HandOff([this, Index] { LoadFromAVI(Index); }, true)) return;
  ReadAVIFrame(Index);
}

void TVistrelIO::ReadAVIFrame(int32_t Index) {
  SetAborting(false);
  TVXBitmap* bitmap = WorkBitmap();
  TIOParamsVals* p = WorkParams();
  TMediaFrame frame;
  bool delivered = false;
  if (EnsureWorkBitmap()) {
    std::lock_guard<std::mutex> g(FAVILock);
    if (FAVIFile && Index >= 0 && Index < FAVIFile->Info().FrameCount) {
      const TMediaStreamInfo& info = FAVIFile->Info();
      p->AVIFrameCount = ClampCount(info.FrameCount);
      p->AVIFrameDelay = FrameDelayMs(info);
      delivered = FAVIFile->ReadFrame(Index, frame);
      if (delivered) DescribeSourceBits(*p, info.SourceBitCount);
    }
  }
  if (delivered && bitmap->Allocate(frame.Width, frame.Height, vx24RGB)) {
    const size_t rowBytes = static_cast<size_t>(frame.Width) * 3;
    for (int32_t r = 0; r < frame.Height; ++r)
      std::memcpy(bitmap->Scanline(frame.Height - 1 - r), frame.Bits.data() + static_cast<size_t>(r) * frame.RowSize,
                  rowBytes);
    p->SetDpiX(VXDefaultDpiX);
    p->SetDpiY(VXDefaultDpiY);
    p->Width = frame.Width;
    p->Height = frame.Height;
    p->FreeColorMap();
    Update();
  } else {
    // No file, an index outside it or a frame that cannot be decoded: say so.
    SetAborting(true);
  }
  DoFinishWork();
}

// ---- other video files ------------------------------------------------------------------------

int32_t TVistrelIO::OpenVideoFile(const String& FileName) {
  CloseVideoFile();
  SetAborting(true);
  auto graph = std::make_unique<TVXDirectShow>();
  graph->InputFileName = FileName;
  graph->SampleGrabberEnabled = true;
  graph->Connect();
  if (!graph->IsConnected()) return 0;
  graph->Pause();
  graph->SelectTimeFormat(VXTimeFormatMediaTime);
  const int64_t d = graph->GetDuration();
  if (d <= 0) return 0;
  graph->SelectTimeFormat(VXTimeFormatFrame);
  int64_t f = graph->GetDuration();
  const int64_t t = graph->GetAverageTimePerFrame();
  int64_t multiplier = 1;
  if (f == d) {
    // The source counts only in media time: frames are steps of one frame duration.
    if (t > 0) {
      f = d / t;
      multiplier = t;
    } else {
      f = 0;
    }
  }
  if (f <= 0) return 0;
  FVideoMultiplier = multiplier;
  FVideoFrameDuration = static_cast<double>(d) / 10000000.0 / static_cast<double>(f) * 1000.0;
  FVideoFile = std::move(graph);
  SetAborting(false);
  TIOParamsVals* p = WorkParams();
  p->VideoFrameCount = ClampCount(f);
  p->FileType = 0;
  p->FileName = FileName;
  String name;
  FVideoFile->GetVideoFormat(p->Width, p->Height, name);
  return p->VideoFrameCount;
}

void TVistrelIO::LoadFromVideoFile(int32_t Index) {
  if (!FVideoFile) return;
  TIOParamsVals* p = WorkParams();
  TVXBitmap* bitmap = WorkBitmap();
  if (!bitmap) return;
  if (Index < 0 || Index >= p->VideoFrameCount) {
    SetAborting(true);
    return;
  }
  p->SetImageIndex(Index);
  const int64_t position = int64_t{Index} * FVideoMultiplier;
  FVideoFile->SetPosition(position);
  // The graph clamps a position past the end; such a frame is not the one asked for.
  if (FVideoFile->GetCurrentPosition() != position) {
    SetAborting(true);
    return;
  }
  if (!FVideoFile->HasSample()) {
    SetAborting(true);
    return;
  }
  FVideoFile->GetCurrentFrame(bitmap);
  SetAborting(false);
  p->VideoFrameDelay = static_cast<int32_t>(Round(FVideoFrameDuration));
  p->Width = bitmap->GetWidth();
  p->Height = bitmap->GetHeight();
  Update();
}

void TVistrelIO::CloseVideoFile() {
  if (!FVideoFile) return;
  FVideoFile->Disconnect();
  FVideoFile.reset();
}

// ---- the component's video source -------------------------------------------------------------

TVXDirectShow* TVistrelIO::GetDirectShow() {
  if (!FDirectShow) {
    FDirectShow = std::make_unique<TVXDirectShow>();
    TWinControl* view = ViewControl();
    if (view && view->HandleAllocated())
      FDirectShow->SetMessageTarget(view->GetHandle(), VXM_DSHOWNEWFRAME, VXM_DSHOWEVENT);
  }
  return FDirectShow.get();
}

void TVistrelIO::SyncDirectShowWindow() {
  TWinControl* view = ViewControl();
  if (!view || !FDirectShow) return;
  const HWND window = view->HandleAllocated() ? view->GetHandle() : nullptr;
  if (window != FDirectShow->GetNotifyWindow())
    FDirectShow->SetMessageTarget(window, VXM_DSHOWNEWFRAME, VXM_DSHOWEVENT);
}
