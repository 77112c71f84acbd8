// The platform's video reader: opens a video file (AVI and anything else FFmpeg's
// libraries can demultiplex and decode) or a capture device, tells its first video
// stream's size, rate, duration and frame count, and decodes a frame by index or the
// next one in order as a bottom-up 24-bit device-independent bitmap (blue, green,
// red; rows padded to 32 bits). A file's frames are found through an index of its
// packets built once when it opens: frame k is the k-th in presentation order, the
// count is the index's length. Every open, seek and decode runs under a time limit,
// so a broken or hostile file can never hold its caller for long.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "rtltypes.h"

struct AVInputFormat;

// What the video stream says about itself. A field the file leaves open is 0.
struct TMediaStreamInfo {
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t RateNum = 0;  // frames per second = RateNum / RateDen
  int32_t RateDen = 1;
  int64_t FrameCount = 0;
  int64_t DurationUs = 0;  // microseconds
  // Bits per pixel of the stored frames: their own for uncompressed video (8 for a
  // palettised stream, 16 for 5-5-5...), 24 for frames a codec decompresses.
  int32_t SourceBitCount = 24;
  int32_t SourceAlphaBits = 0;  // bits of alpha in those pixels, 0 when they have none
  String CodecName;   // FFmpeg's name of the codec ("rawvideo", "mjpeg", ...)
  uint32_t CodecTag = 0;  // the container's four-character code, 0 when none
};

// One decoded frame as a bottom-up 24-bit DIB.
struct TMediaFrame {
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t RowSize = 0;     // bytes per row, a multiple of 4
  int64_t Index = -1;      // the frame's index in the stream
  int64_t TimeUs = 0;      // presentation time in microseconds from the stream's start
  std::vector<uint8_t> Bits;  // Height rows of RowSize bytes, bottom row first
};

class TMediaFile {
 public:
  TMediaFile();
  ~TMediaFile();
  TMediaFile(const TMediaFile&) = delete;
  TMediaFile& operator=(const TMediaFile&) = delete;

  // Opens FileName and its first decodable video stream. DeviceFormat, when not
  // empty, names a capture input of libavdevice ("video4linux2", "x11grab"...) and
  // FileName is then the device. False (and nothing stays open) on any failure.
  bool Open(const String& FileName, const String& DeviceFormat = String());
  void Close();
  bool IsOpen() const;
  const TMediaStreamInfo& Info() const { return FInfo; }

  // Decodes frame Index (0 first). False when Index is outside the stream or the
  // frame cannot be decoded within the time limit; Frame is then unchanged.
  bool ReadFrame(int64_t Index, TMediaFrame& Frame);
  // Decodes the frame after the last one read or given (the first after Open).
  // False at the end of the stream or on an error.
  bool ReadNextFrame(TMediaFrame& Frame);

  // Longest time one call may spend opening, seeking or decoding (milliseconds).
  int32_t TimeLimitMs = 2000;
  // Longest time opening may spend indexing a file's packets (milliseconds): a file
  // that cannot be indexed in it does not open.
  int32_t IndexLimitMs = 10000;

 private:
  struct TState;
  struct TIndex;
  static bool OpenInput(TState& S, const String& FileName, const AVInputFormat* Input);
  // Decodes frames until frame Index, from where the decoder is: at a known frame
  // (Clean) or after a seek. Earlier when decoding must start before that seek.
  enum class TFound { Yes, Earlier, No };
  TFound DecodeTo(int64_t Index, bool Clean, int32_t& Packets);
  bool ReadIndexed(int64_t Index);
  bool ReadCounted(int64_t Index);
  // Moves the decoder to the key frame of index entry Entry.
  bool SeekToEntry(int64_t Entry);
  // Opens the file again, at its start (not for a device).
  bool Reopen();
  // Keeps the decoded frame as frame Index, the last one read.
  bool KeepFrame(int64_t Index);
  std::unique_ptr<TState> F;
  std::unique_ptr<TIndex> FIndex;  // empty for a device and a stream of no stated length
  TMediaStreamInfo FInfo;
  int64_t FNextIndex = 0;  // the frame ReadNextFrame gives
  // The frame read last: asked for again, it is not decoded again.
  TMediaFrame FLast;
};
