// Shared by the video tests: small videos made by the ffmpeg command at test time,
// the frames ffmpeg itself decodes from them (the oracle), the reader's frames as
// RGB rows, the headless window system and pumping the message loop until
// something happened.
#pragma once

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "forms.h"
#include "io_testutil.h"
#include "mediafile.h"
#include "testtools.h"
#include "uibackend.h"

namespace iotest {

inline bool HaveFfmpeg() {
  return std::system("ffmpeg -version >/dev/null 2>&1 && ffprobe -version >/dev/null 2>&1") == 0;
}

// A test pattern of Frames frames of Size ("64x48") at Rate frames per second,
// encoded with Codec (ffmpeg's output options).
inline std::string MakeVideo(const TTempDir& Dir, const std::string& Name, const std::string& Codec,
                             const std::string& Size = "64x48", int Rate = 15, int Frames = 10) {
  const std::string path = Dir / Name;
  const std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc=size=" + Size + ":rate=" + std::to_string(Rate) +
                          " -frames:v " + std::to_string(Frames) + " -c:v " + Codec + " '" + path + "' 2>&1";
  int status = 0;
  const std::string out = CaptureCommand(cmd, &status);
  EXPECT_EQ(status, 0) << out;
  return path;
}

// Every frame ffmpeg decodes from Input (a file, or "-f lavfi -i SOURCE -frames:v N"
// when Raw is true), in RGB rows from the top.
inline std::vector<TRgb> FfmpegFrames(const std::string& Input, int W, int H, bool Raw = false) {
  const std::string in = Raw ? Input : "-i '" + Input + "'";
  // Every frame the decoder gives, in its order: none repeated or dropped for a rate.
  const std::string out = CaptureCommand("ffmpeg -v error " + in + " -fps_mode passthrough -f rawvideo -pix_fmt rgb24 -");
  const size_t frameSize = static_cast<size_t>(W) * H * 3;
  std::vector<TRgb> frames;
  for (size_t at = 0; at + frameSize <= out.size(); at += frameSize) {
    TRgb r;
    r.Width = W;
    r.Height = H;
    r.Rgb.assign(out.begin() + at, out.begin() + at + frameSize);
    frames.push_back(std::move(r));
  }
  return frames;
}

// A frame of the video reader (bottom-up BGR rows) as RGB rows from the top.
inline TRgb DibRgb(const TMediaFrame& Frame) {
  TRgb r;
  r.Width = Frame.Width;
  r.Height = Frame.Height;
  for (int y = Frame.Height - 1; y >= 0; --y) {
    const uint8_t* row = Frame.Bits.data() + static_cast<size_t>(y) * Frame.RowSize;
    for (int x = 0; x < Frame.Width; ++x) r.Rgb.insert(r.Rgb.end(), {row[3 * x + 2], row[3 * x + 1], row[3 * x]});
  }
  return r;
}

inline THeadlessBackend& Headless() {
  if (!HeadlessBackend()) SetUIBackend(std::make_unique<THeadlessBackend>());
  return *HeadlessBackend();
}

// Pumps the message loop until Done() holds (real time, bounded at about 20 s so
// that a fault fails instead of hanging).
template <typename F>
bool PumpUntil(F&& Done) {
  for (int i = 0; i < 20000 && !Done(); ++i) {
    Application->ProcessMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  Application->ProcessMessages();
  return Done();
}

}  // namespace iotest
