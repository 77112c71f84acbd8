// TVXDirectShow: a video source graph over the platform's video reader. It opens a
// video file (or a capture device), runs, pauses and seeks it in media time (100 ns
// units) or in frames, reports the video format and keeps the last frame it
// delivered, as a sample grabber does, for GetSample / GetCurrentFrame to copy into
// a TVXBitmap. Every delivered frame posts the new-frame message to the notify
// window (second parameter this object); the end of the stream posts the graph
// event message. DVD graphs and capture files are not available on this platform.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "classes.h"
#include "gdi.h"
#include "mediafile.h"
#include "rtllists.h"
#include "vxbitmap.h"
#include "vxvideosource.h"
#include "winuser.h"

// One capture format of a device.
class TVXVideoFormat : public TObject {
 public:
  String FormatName;
  int32_t BitRate = 0;
  String VideoStandards;
  int32_t MinWidth = 0, MinHeight = 0, MaxWidth = 0, MaxHeight = 0;
  int32_t GranularityX = 0, GranularityY = 0;
};

// Time formats by index.
constexpr int32_t VXTimeFormatNone = 0, VXTimeFormatFrame = 1, VXTimeFormatSample = 2, VXTimeFormatField = 3,
                  VXTimeFormatByte = 4, VXTimeFormatMediaTime = 5;
// The graph event posted when the stream has played to its end.
constexpr WPARAM VXEventComplete = 1;

// The name of a media subtype given by its four-character code ("YUY2", "MJPG"...)
// or by the bits per pixel and alpha bits of an uncompressed RGB format ("RGB24",
// "ARGB1555"...); empty when unknown.
String VXMediaSubtypeName(uint32_t FourCC, int32_t RGBBits, int32_t AlphaBits = 0);
// The names of the video standards of a standard mask, joined by blanks.
String VXVideoStandardNames(uint32_t Mask);

// Bitmap shows a Width x Height 24-bit picture whose rows Fill writes: in place when
// it is such a picture already, else made whole beside it and taken over
// (TVXBitmap::TakeOver). False, with Bitmap as it was, when memory for it cannot be
// had.
bool VXShowFrame(TVXBitmap* Bitmap, int32_t Width, int32_t Height, const std::function<void(TVXBitmap*)>& Fill);

// Registered as a video source under its own address (the second parameter of the
// messages it posts), so a view can tell a live, connected source from a gone one.
class TVXDirectShow : public TObject, public IVXVideoSource {
 public:
  TVXDirectShow();
  ~TVXDirectShow() override;
  TVXDirectShow(const TVXDirectShow&) = delete;
  TVXDirectShow& operator=(const TVXDirectShow&) = delete;
  bool IsVideoConnected() const override { return IsConnected(); }

  // Lists no part of this system fills; kept for callers that offer devices.
  TStringList VideoInputs, AudioInputs, VideoCodecs, AudioCodecs;
  TStringList VideoInputSources;
  std::vector<std::unique_ptr<TVXVideoFormat>> VideoFormats;

  String InputFileName;
  // A capture device (e.g. "/dev/video0") read through the device input named by
  // VideoInputFormat ("video4linux2" when empty); used when InputFileName is empty.
  String VideoInputDevice;
  String VideoInputFormat;
  String OutputFileName;  // capture files are not written on this platform
  String DVDInputPath;    // DVD graphs are not built on this platform
  bool SampleGrabberEnabled = false;
  bool RenderVideo = false;
  bool RenderAudio = false;
  int32_t ReferenceClock = 0;
  int32_t ClockErrorTolerance = -1;

  void Connect();
  void Disconnect();
  bool IsConnected() const;
  void Run();
  void Pause();
  void Stop();
  // 0 stopped, 1 paused, 2 running.
  int32_t GetState() const;
  // Indexes 0..5 (bit 7 ignored); a format the source cannot give is refused.
  void SelectTimeFormat(int32_t Index);
  int32_t GetTimeFormat() const;
  int64_t GetDuration() const;
  int64_t GetCurrentPosition() const;
  // Moves to Position (in the current time format) and delivers that frame.
  void SetPosition(int64_t Position);
  // Leaves the arguments as they are when nothing is connected.
  void GetVideoFormat(int32_t& Width, int32_t& Height, String& Name) const;
  // The frame duration in 100 ns units, measured from the frames' time stamps when
  // the stream states no rate; 0 when it cannot be found.
  int64_t GetAverageTimePerFrame();
  // Copies a frame into Bitmap (which takes over a vx24RGB picture of the video's
  // size when it is not one): Buffer (Size bytes of bottom-up DWORD-aligned rows)
  // when given, else the last frame delivered. False, with Bitmap as it was, when no
  // frame is there, Buffer is too short or memory for the picture cannot be had.
  bool GetSample(const uint8_t* Buffer, int64_t Size, TVXBitmap* Bitmap);
  bool GetCurrentFrame(TVXBitmap* Bitmap);
  // Whether a frame was delivered at the current position.
  bool HasSample() const;
  void SetMessageTarget(HWND Window, UINT NewFrameMessage, UINT EventMessage);
  HWND GetNotifyWindow() const { return FNotifyWindow; }
  // The windowless renderer does not exist here: these do nothing.
  void SetRendererRects(const TRect& Source, const TRect& Dest);
  void GetVideoDimensions(int32_t& Width, int32_t& Height);
  void RepaintVideo(HWND Window, HDC DC);

  // The sample grabber's buffer callback: posts the new-frame message.
  void BufferCB(double SampleTime, const uint8_t* Buffer, int64_t Length);
  // Longest wait of SetPosition for a frame (milliseconds).
  int32_t SeekTimeLimitMs = 10000;
  // Told while SetPosition waits for the check of a doubted film (see
  // TMediaFile::OnWait); false ends the wait, and no frame is delivered.
  std::function<bool(int32_t Percent)> OnWait;

 private:
  bool DeliverFrame(int64_t Index);
  void PostEvent(WPARAM Code);
  void StopPlayback();
  // AfterShown: the frame at the position was just delivered, the next follows a frame later.
  void StartPlayback(bool AfterShown);
  void PlaybackLoop(bool AfterShown);
  int64_t FrameToMediaTime(int64_t Frame) const;
  int64_t MediaTimeToFrame(int64_t Time) const;

  std::unique_ptr<TMediaFile> FMedia;
  mutable std::mutex FLock;  // guards FMedia reads, FSample and FPosition against the playback thread
  TMediaFrame FSample;
  bool FHasSample = false;
  int64_t FPosition = 0;  // frame index of the current position
  int32_t FTimeFormat = VXTimeFormatMediaTime;
  std::atomic<int32_t> FState{0};
  // The player is playing: false once it has played to the end (the state stays running).
  std::atomic<bool> FPlaying{false};
  HWND FNotifyWindow = nullptr;
  UINT FNewFrameMessage = 0, FEventMessage = 0;
  std::thread FPlayer;
  std::condition_variable FWake;
  bool FStopPlayer = false;
};
