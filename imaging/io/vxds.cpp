// The video source graph over the platform's video reader (see vxds.h).
#include "vxds.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <utility>

namespace {

constexpr int64_t UnitsPerSecond = 10000000;  // media time: 100 ns units

uint32_t FourCC(const char* S) {
  return uint32_t(uint8_t(S[0])) | uint32_t(uint8_t(S[1])) << 8 | uint32_t(uint8_t(S[2])) << 16 |
         uint32_t(uint8_t(S[3])) << 24;
}

// The compressed and YUV subtypes known by their four-character code, in table order,
// and the ones with alpha that follow the RGB formats there.
constexpr std::array<const char*, 23> FourCCNames = {
    "CLPL", "YUYV", "IYUV", "YVU9", "Y411", "Y41P", "YUY2", "YVYU", "UYVY", "Y211", "YV12", "CLJR",
    "IF09", "CPLA", "MJPG", "TVMJ", "WAKE", "CFCC", "IJPG", "Plum", "DVCS", "DVSD", "MDVF"};
constexpr std::array<const char*, 3> AlphaFourCCNames = {"AYUV", "AI44", "IA44"};

struct TStandardName {
  uint32_t Bit;
  const char* Name;
};
constexpr std::array<TStandardName, 19> StandardNames = {{
    {0x1, "NTSC_M"},       {0x2, "NTSC_M_J"},      {0x4, "NTSC_433"},   {0x10, "PAL_B"},     {0x20, "PAL_D"},
    {0x80, "PAL_H"},       {0x100, "PAL_I"},       {0x200, "PAL_M"},    {0x400, "PAL_N"},    {0x800, "PAL_60"},
    {0x1000, "SECAM_B"},   {0x2000, "SECAM_D"},    {0x4000, "SECAM_G"}, {0x8000, "SECAM_H"}, {0x10000, "SECAM_K"},
    {0x20000, "SECAM_K1"}, {0x40000, "SECAM_L"},   {0x80000, "SECAM_L1"}, {0x100000, "PAL_N_COMBO"},
}};

}  // namespace

String VXMediaSubtypeName(uint32_t Code, int32_t RGBBits, int32_t AlphaBits) {
  for (const char* name : FourCCNames) {
    if (Code == FourCC(name)) return name;
  }
  for (const char* name : AlphaFourCCNames) {
    if (Code == FourCC(name)) return name;
  }
  if (Code != 0) return String();
  if (AlphaBits > 0) {
    if (RGBBits == 16 && AlphaBits == 1) return "ARGB1555";
    if (RGBBits == 16 && AlphaBits == 4) return "ARGB4444";
    if (RGBBits == 32 && AlphaBits == 8) return "ARGB32";
    return String();
  }
  switch (RGBBits) {
    case 1: return "RGB1";
    case 4: return "RGB4";
    case 8: return "RGB8";
    case 15: return "RGB555";
    case 16: return "RGB565";
    case 24: return "RGB24";
    case 32: return "RGB32";
    default: return String();
  }
}

String VXVideoStandardNames(uint32_t Mask) {
  String out;
  for (const TStandardName& s : StandardNames) {
    if ((Mask & s.Bit) == 0) continue;
    if (!out.empty()) out += ' ';
    out += s.Name;
  }
  return out;
}

// ---- the graph ------------------------------------------------------------------------------

TVXDirectShow::TVXDirectShow() { VXRegisterVideoSource(this, this); }

TVXDirectShow::~TVXDirectShow() {
  // Withdrawn first: a view reading a message of ours from now on ignores it.
  VXUnregisterVideoSource(this);
  Disconnect();
}

void TVXDirectShow::Connect() {
  Disconnect();
  // A DVD graph needs a DVD navigator, which this platform does not have.
  if (!DVDInputPath.empty()) return;
  auto media = std::make_unique<TMediaFile>();
  bool opened = false;
  if (!InputFileName.empty())
    opened = media->Open(InputFileName);
  else if (!VideoInputDevice.empty())
    opened = media->Open(VideoInputDevice, VideoInputFormat.empty() ? String("video4linux2") : VideoInputFormat);
  if (!opened) return;
  std::lock_guard<std::mutex> g(FLock);
  FMedia = std::move(media);
  FMedia->TimeLimitMs = SeekTimeLimitMs;
  FTimeFormat = VXTimeFormatMediaTime;
  FPosition = 0;
  FHasSample = false;
  if (InputFileName.empty()) {
    // A device offers the one format it was opened in.
    const TMediaStreamInfo& info = FMedia->Info();
    auto format = std::make_unique<TVXVideoFormat>();
    format->FormatName = VXMediaSubtypeName(info.CodecTag, info.SourceBitCount, info.SourceAlphaBits);
    format->MinWidth = format->MaxWidth = info.Width;
    format->MinHeight = format->MaxHeight = info.Height;
    VideoFormats.push_back(std::move(format));
  }
}

void TVXDirectShow::Disconnect() {
  StopPlayback();
  std::lock_guard<std::mutex> g(FLock);
  FState = 0;
  FMedia.reset();
  FSample = TMediaFrame();
  FHasSample = false;
  FPosition = 0;
  VideoFormats.clear();
}

bool TVXDirectShow::IsConnected() const {
  std::lock_guard<std::mutex> g(FLock);
  return FMedia != nullptr;
}

int32_t TVXDirectShow::GetState() const { return FState.load(); }

// A graph that has played to its end stays running, as a filter graph does after
// it reports the end: Run plays on from the current position (which only reports the
// end again at the last frame), and a position set shows its frame and plays on.
void TVXDirectShow::Run() {
  if (!IsConnected() || (FState == 2 && FPlaying)) return;
  StopPlayback();
  FState = 2;
  StartPlayback(false);
}

void TVXDirectShow::StartPlayback(bool AfterShown) {
  FStopPlayer = false;
  FPlaying = true;
  FPlayer = std::thread([this, AfterShown] { PlaybackLoop(AfterShown); });
}

void TVXDirectShow::Pause() {
  if (!IsConnected()) return;
  const int32_t before = FState.load();
  StopPlayback();
  FState = 1;
  // Pausing a stopped graph cues the frame at the current position.
  if (before == 0) {
    int64_t position;
    {
      std::lock_guard<std::mutex> g(FLock);
      position = FPosition;
    }
    DeliverFrame(position);
  }
}

void TVXDirectShow::Stop() {
  StopPlayback();
  FState = 0;
}

void TVXDirectShow::StopPlayback() {
  {
    std::lock_guard<std::mutex> g(FLock);
    FStopPlayer = true;
  }
  FWake.notify_all();
  if (FPlayer.joinable()) FPlayer.join();
  FPlaying = false;
}

void TVXDirectShow::PlaybackLoop(bool AfterShown) {
  using TClock = std::chrono::steady_clock;
  std::unique_lock<std::mutex> lock(FLock);
  auto step = [this] {
    const TMediaStreamInfo& info = FMedia->Info();
    const int64_t stepUs =
        info.RateNum > 0 ? int64_t{info.RateDen} * 1000000 / info.RateNum : 40000;  // 25 frames/s when unstated
    return std::chrono::microseconds(stepUs > 0 ? stepUs : 40000);
  };
  // The frame at the position was just shown: the next one follows a frame later.
  auto due = TClock::now();
  if (AfterShown && FMedia) due += step();
  for (;;) {
    if (FWake.wait_until(lock, due, [this] { return FStopPlayer; })) return;
    if (!FMedia) break;
    TMediaFrame frame;
    const int64_t before = FMedia->NextIndex();
    if (!FMedia->ReadNextFrame(frame)) {
      // A damaged frame inside the film is passed over (the reader's next frame is
      // the one after it); the end of the film ends play.
      const int64_t next = FMedia->NextIndex(), count = FMedia->Info().FrameCount;
      if (count > 0 && next < count && next > before) continue;
      FPlaying = false;
      lock.unlock();
      PostEvent(VXEventComplete);
      return;
    }
    FPosition = frame.Index;
    FSample = std::move(frame);
    FHasSample = true;
    due += step();
    lock.unlock();
    if (SampleGrabberEnabled) BufferCB(0, nullptr, 0);
    lock.lock();
  }
  FPlaying = false;
}

bool TVXDirectShow::DeliverFrame(int64_t Index) {
  {
    std::lock_guard<std::mutex> g(FLock);
    if (!FMedia) return false;
    FMedia->TimeLimitMs = SeekTimeLimitMs;
    TMediaFrame frame;
    // Only this read tells the caller of its wait, never the player's reads.
    FMedia->OnWait = OnWait;
    const bool read = FMedia->ReadFrame(Index, frame);
    FMedia->OnWait = nullptr;
    if (!read) return false;
    FPosition = Index;
    FSample = std::move(frame);
    FHasSample = true;
  }
  if (SampleGrabberEnabled) BufferCB(0, nullptr, 0);
  return true;
}

void TVXDirectShow::SelectTimeFormat(int32_t Index) {
  Index &= ~0x80;
  std::lock_guard<std::mutex> g(FLock);
  if (!FMedia) return;
  const TMediaStreamInfo& info = FMedia->Info();
  // A file source counts in media time, and in frames when it knows its rate and length.
  if (Index == VXTimeFormatMediaTime || (Index == VXTimeFormatFrame && info.RateNum > 0 && info.FrameCount > 0))
    FTimeFormat = Index;
}

int32_t TVXDirectShow::GetTimeFormat() const {
  std::lock_guard<std::mutex> g(FLock);
  return FMedia ? FTimeFormat : 0;
}

int64_t TVXDirectShow::FrameToMediaTime(int64_t Frame) const {
  const TMediaStreamInfo& info = FMedia->Info();
  if (info.RateNum <= 0) return 0;
  return Frame * UnitsPerSecond * info.RateDen / info.RateNum;
}

int64_t TVXDirectShow::MediaTimeToFrame(int64_t Time) const {
  const TMediaStreamInfo& info = FMedia->Info();
  if (info.RateNum <= 0 || Time <= 0) return 0;
  const int64_t den = UnitsPerSecond * info.RateDen;
  return (Time * info.RateNum + den / 2) / den;
}

int64_t TVXDirectShow::GetDuration() const {
  std::lock_guard<std::mutex> g(FLock);
  if (!FMedia) return 0;
  const TMediaStreamInfo& info = FMedia->Info();
  if (FTimeFormat == VXTimeFormatFrame) return info.FrameCount;
  // Whole frames are exact in media time; a stated duration in microseconds is not.
  if (info.FrameCount > 0 && info.RateNum > 0) return FrameToMediaTime(info.FrameCount);
  return info.DurationUs * 10;
}

int64_t TVXDirectShow::GetCurrentPosition() const {
  std::lock_guard<std::mutex> g(FLock);
  if (!FMedia) return 0;
  return FTimeFormat == VXTimeFormatFrame ? FPosition : FrameToMediaTime(FPosition);
}

// The graph settles before this returns: the sample is the frame at the new position
// (none when that frame cannot be decoded), in every state. A running graph then
// plays on from there, also one that had played to its end.
void TVXDirectShow::SetPosition(int64_t Position) {
  int64_t frame;
  {
    std::lock_guard<std::mutex> g(FLock);
    if (!FMedia) return;
    frame = std::max<int64_t>(0, FTimeFormat == VXTimeFormatFrame ? Position : MediaTimeToFrame(Position));
  }
  const bool running = FState == 2;
  if (running) StopPlayback();
  {
    std::lock_guard<std::mutex> g(FLock);
    FPosition = frame;
    FHasSample = false;
  }
  // A frame past a count not yet exact may be there (the reader waits for its
  // indexer); past the film's end the position is its last frame.
  if (!DeliverFrame(frame)) {
    int64_t count;
    {
      std::lock_guard<std::mutex> g(FLock);
      count = FMedia ? FMedia->Info().FrameCount : 0;
    }
    if (count > 0 && frame >= count) DeliverFrame(count - 1);
  }
  if (running) StartPlayback(true);
}

void TVXDirectShow::GetVideoFormat(int32_t& Width, int32_t& Height, String& Name) const {
  std::lock_guard<std::mutex> g(FLock);
  if (!FMedia) return;
  const TMediaStreamInfo& info = FMedia->Info();
  Width = info.Width;
  Height = info.Height;
  // Only a capture device has a stream configuration that names its format.
  if (!VideoFormats.empty()) Name = VideoFormats.front()->FormatName;
}

int64_t TVXDirectShow::GetAverageTimePerFrame() {
  std::lock_guard<std::mutex> g(FLock);
  if (!FMedia) return 0;
  const TMediaStreamInfo& info = FMedia->Info();
  if (info.RateNum > 0) return (UnitsPerSecond * info.RateDen + info.RateNum / 2) / info.RateNum;
  // No stated rate: the distance between the first two frames with different times,
  // looking at a bounded number of frames.
  TMediaFrame a, b;
  if (!FMedia->ReadFrame(0, a)) return 0;
  for (int i = 0; i < 16; ++i) {
    if (!FMedia->ReadNextFrame(b)) return 0;
    if (b.TimeUs != a.TimeUs) return (b.TimeUs - a.TimeUs) * 10;
  }
  return 0;
}

bool VXShowFrame(TVXBitmap* Bitmap, int32_t Width, int32_t Height, const std::function<void(TVXBitmap*)>& Fill) {
  if (!Bitmap || Width < 1 || Height < 1) return false;
  if (Bitmap->GetLocation() == vxFile) Bitmap->SetLocation(vxMemory);
  if (Bitmap->GetPixelFormat() == vx24RGB && Bitmap->GetWidth() == Width && Bitmap->GetHeight() == Height) {
    Fill(Bitmap);
    Bitmap->ReleaseMappedRows();
    Bitmap->RemoveAlphaChannel(false);  // a frame is opaque
    return true;
  }
  // A frame of another size is made whole beside the picture, which takes it only then.
  TVXBitmap frame;
  frame.SetFileStorageThreshold(Bitmap->GetFileStorageThreshold());
  frame.SetRowAlignBits(Bitmap->GetRowAlignBits());
  frame.SetLocation(Bitmap->GetLocation());
  if (!frame.Allocate(Width, Height, vx24RGB)) return false;
  Fill(&frame);
  frame.ReleaseMappedRows();
  return Bitmap->TakeOver(&frame);
}

bool TVXDirectShow::GetSample(const uint8_t* Buffer, int64_t Size, TVXBitmap* Bitmap) {
  if (!Bitmap || !SampleGrabberEnabled) return false;
  std::lock_guard<std::mutex> g(FLock);
  if (!FMedia) return false;
  int32_t width, height;
  const uint8_t* bits;
  if (Buffer) {
    width = FMedia->Info().Width;
    height = FMedia->Info().Height;
    bits = Buffer;
  } else {
    if (!FHasSample) return false;
    width = FSample.Width;
    height = FSample.Height;
    bits = FSample.Bits.data();
    Size = static_cast<int64_t>(FSample.Bits.size());
  }
  const int64_t rowSize = ((int64_t{width} * 3) + 3) & ~int64_t{3};
  if (width <= 0 || height <= 0 || Size < rowSize * height) return false;
  // Sample rows run from the bottom of the picture up.
  return VXShowFrame(Bitmap, width, height, [&](TVXBitmap* B) {
    const size_t rowBytes = static_cast<size_t>(width) * 3;
    for (int32_t r = 0; r < height; ++r) std::memcpy(B->Scanline(height - 1 - r), bits + r * rowSize, rowBytes);
  });
}

bool TVXDirectShow::GetCurrentFrame(TVXBitmap* Bitmap) { return GetSample(nullptr, 0, Bitmap); }

bool TVXDirectShow::HasSample() const {
  std::lock_guard<std::mutex> g(FLock);
  return FHasSample;
}

void TVXDirectShow::SetMessageTarget(HWND Window, UINT NewFrameMessage, UINT EventMessage) {
  std::lock_guard<std::mutex> g(FLock);
  FNotifyWindow = Window;
  FNewFrameMessage = NewFrameMessage;
  FEventMessage = EventMessage;
}

void TVXDirectShow::SetRendererRects(const TRect&, const TRect&) {}
void TVXDirectShow::GetVideoDimensions(int32_t&, int32_t&) {}
void TVXDirectShow::RepaintVideo(HWND, HDC) {}

void TVXDirectShow::BufferCB(double, const uint8_t*, int64_t) {
  try {
    HWND window;
    UINT msg;
    {
      std::lock_guard<std::mutex> g(FLock);
      window = FNotifyWindow;
      msg = FNewFrameMessage;
    }
    if (window) PostMessage(window, msg, 0, reinterpret_cast<LPARAM>(this));
  } catch (...) {
    // A callback of the streaming side never lets an error out.
  }
}

void TVXDirectShow::PostEvent(WPARAM Code) {
  HWND window;
  UINT msg;
  {
    std::lock_guard<std::mutex> g(FLock);
    window = FNotifyWindow;
    msg = FEventMessage;
  }
  if (window) PostMessage(window, msg, Code, reinterpret_cast<LPARAM>(this));
}
