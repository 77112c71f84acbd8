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

// The record of a film frame: the previous picture's metadata is forgotten, the
// frame's size and the library's resolution taken, and no colour map.
void DescribeFrame(TIOParamsVals& P, int32_t Width, int32_t Height) {
  P.ResetInfo();
  P.SetDpiX(VXDefaultDpiX);
  P.SetDpiY(VXDefaultDpiY);
  P.Width = Width;
  P.Height = Height;
  P.FreeColorMap();
}

}  // namespace

// Film frames are read on the calling thread, while workers of this component may be
// handing pictures to the same bitmap and record: the calling thread writes them under
// the lock of that hand-over (LockCallerWork), and holds it only while it writes. The
// outcome of a film read goes into the flag of the operation only: it is no request
// to stop the loads running beside it, and inside a worker it never clears one.
void TVistrelIO::SetFilmAborting(bool Value) {
  if (CurrentThread())
    SetAborting(Value);
  else
    HoldAborting(Value);
}

// A read of a doubted film may wait for the film's check to reach its frame: the
// wait reports its progress as the loads do theirs, and the abort flag, raised by a
// progress handler or by another thread, ends it at once (the read then fails and
// the picture stays as it was).
std::function<bool(int32_t)> TVistrelIO::FilmWaitTeller() {
  TVXCodecProgress progress;
  FillProgress(progress);
  return [progress, last = int32_t{-1}](int32_t Percent) mutable {
    if (Percent != last && progress.OnProgress) {
      last = Percent;
      progress.OnProgress(progress.Sender, Percent);
    }
    return !VXIsAborting(progress);
  };
}

// ---- AVI files --------------------------------------------------------------------------------

int32_t TVistrelIO::OpenAVIFile(const String& FileName) {
  return FramedCall<int32_t>(0, [&] {
    SetFilmAborting(false);
    CloseAVIFile();
    {
      auto lock = LockCallerWork();
      TIOParamsVals* p = WorkParams();
      p->AVIFrameCount = 0;
      p->FileName = FileName;
      p->FileType = 0;
    }
    auto file = std::make_unique<TMediaFile>();
    if (!file->Open(FileName)) {
      SetFilmAborting(true);
      return 0;
    }
    const int32_t count = ClampCount(file->Info().FrameCount);
    {
      auto lock = LockCallerWork();
      TIOParamsVals* p = WorkParams();
      p->AVIFrameCount = count;
      p->AVIFrameDelay = 0;
    }
    // Kept only now, after the last step that could be refused: a refused open
    // leaves no film open.
    std::lock_guard<std::mutex> g(FAVILock);
    FAVIFile = std::move(file);
    return count;
  });
}

namespace {
// Closes the component's film on every way out of a whole-film load, a refusal
// included, so that no film opened for the load stays open after it.
template <class TClose>
struct TFilmCloser {
  TClose Close;
  ~TFilmCloser() { Close(); }
};
template <class TClose>
TFilmCloser(TClose) -> TFilmCloser<TClose>;
}  // namespace

void TVistrelIO::LoadFromFileAVI(const String& FileName) {
  Framed([&] {
    // Open, read and close in sequence on the calling thread, so that no worker can
    // still be reading when the file closes.
    int32_t index;
    {
      auto lock = LockCallerWork();
      index = WorkParams()->AVIFrameIndex;
    }
    TFilmCloser closer{[this] { CloseAVIFile(); }};
    OpenAVIFile(FileName);
    ReadAVIFrame(index, &FileName);
  });
}

void TVistrelIO::LoadFromFileFilm(const String& FileName) {
  Framed([&] {
    int32_t index;
    {
      auto lock = LockCallerWork();
      index = WorkParams()->AVIFrameIndex;
    }
    TFilmCloser closer{[this] { CloseVideoFile(); }};
    bool shown = false;
    if (OpenVideoFile(FileName) > 0) {
      shown = ReadVideoFrame(index, &FileName);
    } else {
      SetFilmAborting(true);
    }
    if (!shown) {
      auto lock = LockCallerWork();
      TIOParamsVals* p = WorkParams();
      p->AVIFrameCount = 0;
      p->FileName = FileName;
      p->FileType = 0;
    }
  });
}

void TVistrelIO::CloseAVIFile() {
  std::lock_guard<std::mutex> g(FAVILock);
  FAVIFile.reset();
}

void TVistrelIO::LoadFromAVI(int32_t Index) {
  Framed([&] {
    if (HandOff([this, Index] { LoadFromAVI(Index); }, true)) return;
    ReadAVIFrame(Index);
  });
}

void TVistrelIO::ReadAVIFrame(int32_t Index, const String* FilmName) {
  SetFilmAborting(false);
  TMediaFrame frame;
  TMediaStreamInfo info;
  bool read = false, delivered = false;
  if (EnsureWorkBitmap()) {
    std::lock_guard<std::mutex> g(FAVILock);
    if (FAVIFile && Index >= 0) {
      // A frame past a count that is not yet exact may be there: the reader decides
      // (waiting for its indexer), and its count after the read is the film's, also
      // after a read that found the film ends before the frame (a count at open that
      // was too large).
      FAVIFile->OnWait = FilmWaitTeller();
      delivered = FAVIFile->ReadFrame(Index, frame);
      FAVIFile->OnWait = nullptr;
      info = FAVIFile->Info();
      read = true;
    }
  }
  bool shown = false;
  {
    // The picture and its whole record change together, so that a worker's hand-over
    // comes wholly before or wholly after them.
    auto lock = LockCallerWork();
    TVXBitmap* bitmap = WorkBitmap();
    TIOParamsVals* p = WorkParams();
    if (read) {
      p->AVIFrameCount = ClampCount(info.FrameCount);
      p->AVIFrameDelay = FrameDelayMs(info);
    }
    if (delivered)
      shown = VXShowFrame(bitmap, frame.Width, frame.Height, [&frame](TVXBitmap* B) {
        const size_t rowBytes = static_cast<size_t>(frame.Width) * 3;
        for (int32_t r = 0; r < frame.Height; ++r)
          std::memcpy(B->Scanline(frame.Height - 1 - r), frame.Bits.data() + static_cast<size_t>(r) * frame.RowSize,
                      rowBytes);
      });
    if (shown) {
      DescribeFrame(*p, frame.Width, frame.Height);
      DescribeSourceBits(*p, info.SourceBitCount);
    }
    if (FilmName) {
      p->FileName = *FilmName;
      p->FileType = shown ? vxftAVI : 0;
    }
  }
  if (shown)
    Update();
  else
    // No file, an index outside it or a frame that cannot be decoded: say so.
    SetFilmAborting(true);
}

// ---- other video files ------------------------------------------------------------------------

int32_t TVistrelIO::OpenVideoFile(const String& FileName) {
  return FramedCall<int32_t>(0, [&] {
    CloseVideoFile();
    SetFilmAborting(true);
    auto graph = std::make_unique<TVXDirectShow>();
    graph->InputFileName = FileName;
    graph->SampleGrabberEnabled = true;
    graph->Connect();
    if (!graph->IsConnected()) return 0;
    // Pausing cues the first frame, which a large film read before its index is
    // whole may wait for: the wait reports its progress as a read's does, and the
    // abort flag, cleared for it, ends it; the open then fails.
    SetFilmAborting(false);
    graph->OnWait = FilmWaitTeller();
    graph->Pause();
    graph->OnWait = nullptr;
    if (GetAborting()) return 0;
    SetFilmAborting(true);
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
    // What the record takes is had before the film is kept: a refused open leaves
    // no film open.
    String name = FileName;
    String format;
    int32_t width = 0, height = 0;
    graph->GetVideoFormat(width, height, format);
    FVideoMultiplier = multiplier;
    FVideoFrameDuration = static_cast<double>(d) / 10000000.0 / static_cast<double>(f) * 1000.0;
    FVideoFile = std::move(graph);
    SetFilmAborting(false);
    auto lock = LockCallerWork();
    TIOParamsVals* p = WorkParams();
    p->VideoFrameCount = ClampCount(f);
    p->FileType = 0;
    p->FileName = std::move(name);
    p->Width = width;
    p->Height = height;
    return p->VideoFrameCount;
  });
}

void TVistrelIO::LoadFromVideoFile(int32_t Index) {
  Framed([&] { ReadVideoFrame(Index, nullptr); });
}

bool TVistrelIO::ReadVideoFrame(int32_t Index, const String* FilmName) {
  if (!FVideoFile || !WorkBitmap()) return false;
  // A film indexed while it is read may have frames past the count it opened with:
  // the graph is asked for any frame, and waits for its reader to find it. The count
  // follows the reader's, which changes only by what the reads find.
  auto syncCount = [this](TIOParamsVals* P) {
    const int64_t frames = FVideoMultiplier == 1 ? FVideoFile->GetDuration() : 0;
    if (frames > 0) P->VideoFrameCount = ClampCount(frames);
  };
  if (Index < 0) {
    SetFilmAborting(true);
    return false;
  }
  {
    auto lock = LockCallerWork();
    WorkParams()->SetImageIndex(Index);
  }
  const int64_t position = int64_t{Index} * FVideoMultiplier;
  // The flag is this read's outcome from here on: one left raised by an earlier
  // call would end the read's wait before it began.
  SetFilmAborting(false);
  FVideoFile->OnWait = FilmWaitTeller();
  FVideoFile->SetPosition(position);
  FVideoFile->OnWait = nullptr;
  // The graph clamps a position past the end; such a frame is not the one asked for.
  if (FVideoFile->GetCurrentPosition() != position || !FVideoFile->HasSample()) {
    {
      auto lock = LockCallerWork();
      syncCount(WorkParams());
    }
    SetFilmAborting(true);
    return false;
  }
  bool taken = false;
  {
    auto lock = LockCallerWork();
    TVXBitmap* bitmap = WorkBitmap();
    TIOParamsVals* p = WorkParams();
    syncCount(p);
    taken = FVideoFile->GetCurrentFrame(bitmap);
    if (taken) {
      // The frames come out of the decoder as 24-bit pictures.
      DescribeFrame(*p, bitmap->GetWidth(), bitmap->GetHeight());
      p->BitsPerSample = 8;
      p->SamplesPerPixel = 3;
      p->VideoFrameDelay = static_cast<int32_t>(Round(FVideoFrameDuration));
      if (FilmName) {
        // Reported as a video file, the frame's count and delay are where those of an
        // AVI file's frame are.
        p->AVIFrameCount = p->VideoFrameCount;
        p->AVIFrameDelay = Trunc(FVideoFrameDuration);
        p->FileName = *FilmName;
        p->FileType = vxftAVI;
      }
    }
  }
  if (!taken) {
    // No memory for the frame: the picture shown and its record stay, and the read
    // is refused.
    SetFilmAborting(true);
    return false;
  }
  SetFilmAborting(false);
  Update();
  return true;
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
