// Frames of video files: AVI (raw, palettised, 5-5-5, MJPEG) and MP4 files made by
// the ffmpeg command at test time; frame counts and rates against ffprobe, frames
// against the ones ffmpeg extracts; every index of films with B-frames, open groups,
// a variable rate, a cut end, a start inside a group, an edit list, joined films,
// drop frames or no stated length in every read order; counts that are the same in
// every run where the stated length is wrong; a frame late in a long group; what opening reads;
// indexes outside the file and damaged files abort, and the next read is whole;
// reading and playing on after a frame asked for again and past a damaged frame; the
// video source's time formats, messages and samples, and its position set after its end;
// films turned and mirrored by their display matrix, a transport stream of two
// programs, the last frame of open groups, and what a read back in a film of one group
// reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <random>
#include <sstream>
#include <chrono>
#include <thread>
#include <tuple>
#include <utility>

#include "forms.h"
#include "io_testutil.h"
#include "video_testutil.h"
#include "testtools.h"
#include "uibackend.h"
#include "vxds.h"

using namespace iotest;

namespace {

// Frames that ffprobe counts by decoding, and the stream's average rate.
int ProbeFrameCount(const std::string& Path) {
  return std::atoi(CaptureCommand("ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                                  "stream=nb_read_frames -of csv=p=0 '" + Path + "'")
                       .c_str());
}

std::string ProbeRate(const std::string& Path) {
  std::string r = CaptureCommand("ffprobe -v error -select_streams v:0 -show_entries stream=avg_frame_rate -of "
                                 "csv=p=0 '" + Path + "'");
  while (!r.empty() && (r.back() == '\n' || r.back() == '\r')) r.pop_back();
  return r;
}

struct TAviCase {
  const char* Name;
  const char* Codec;
  int BitsPerSample, SamplesPerPixel;
  int Tolerance;  // largest channel difference allowed against ffmpeg's own frame
};

const TAviCase AviCases[] = {
    {"raw.avi", "rawvideo -pix_fmt bgr24", 8, 3, 0},
    {"pal.avi", "rawvideo -pix_fmt pal8", 8, 1, 0},
    {"rgb555.avi", "rawvideo -pix_fmt rgb555le", 8, 3, 0},
    {"mjpeg.avi", "mjpeg -q:v 3", 8, 3, 2},
};

// A film made for a test: its file name and ffmpeg's output options.
struct TVideoCase {
  const char* Name;
  const char* Codec;
};

// Films of each kind of timing: B-frames stamped by their container, frames that
// are all key frames, an MPEG program stream.
const TVideoCase ResumeFilms[] = {{"clip.mkv", "libx264 -pix_fmt yuv420p -bf 2 -g 8"},
                                  {"clip.avi", "mjpeg -q:v 3"},
                                  {"clip.mpg", "mpeg1video"}};

class VideoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveFfmpeg()) GTEST_FAIL() << "ffmpeg is not installed (scripts/install-deps.sh installs it)";
    StartIO();
    IO.OnFinishWork = [this](TObject*) { ++Finished; };
  }
  TTempDir Dir;
  TVistrelIO IO{nullptr};
  int Finished = 0;
};

TEST_F(VideoTest, AviFramesCountsAndDelaysMatchFfmpeg) {
  for (const TAviCase& c : AviCases) {
    SCOPED_TRACE(c.Name);
    const std::string path = MakeVideo(Dir, c.Name, c.Codec);
    ASSERT_EQ(ProbeFrameCount(path), 10);
    ASSERT_EQ(ProbeRate(path), "15/1");
    const std::vector<TRgb> frames = FfmpegFrames(path, 64, 48);
    ASSERT_EQ(frames.size(), 10u);
    ASSERT_EQ(IO.OpenAVIFile(path), 10);
    EXPECT_FALSE(IO.GetAborting());
    EXPECT_EQ(IO.GetParams()->AVIFrameCount, 10);
    // Back and forth: every read must land on its own frame.
    for (int n : {0, 9, 3, 4, 1}) {
      Finished = 0;
      IO.LoadFromAVI(n);
      EXPECT_FALSE(IO.GetAborting()) << "frame " << n;
      EXPECT_EQ(Finished, 1);
      ASSERT_EQ(IO.GetBitmap()->GetPixelFormat(), vx24RGB);
      EXPECT_LE(MaxDifference(BitmapRgb(IO.GetBitmap()), frames[n]), c.Tolerance) << "frame " << n;
    }
    const TIOParamsVals& p = *IO.GetParams();
    EXPECT_EQ(p.AVIFrameDelay, 66);  // Trunc(1000 / 15)
    EXPECT_EQ(p.BitsPerSample, c.BitsPerSample);
    EXPECT_EQ(p.SamplesPerPixel, c.SamplesPerPixel);
    EXPECT_EQ(p.Width, 64);
    EXPECT_EQ(p.Height, 48);
    IO.CloseAVIFile();
  }
}

TEST_F(VideoTest, AviIndexOutsideTheFileAbortsAndKeepsThePicture) {
  const std::string path = MakeVideo(Dir, "raw.avi", "rawvideo -pix_fmt bgr24");
  ASSERT_EQ(IO.OpenAVIFile(path), 10);
  IO.LoadFromAVI(2);
  const TRgb before = BitmapRgb(IO.GetBitmap());
  for (int n : {10, -1, 1 << 30}) {
    Finished = 0;
    IO.LoadFromAVI(n);
    EXPECT_TRUE(IO.GetAborting()) << n;
    EXPECT_EQ(Finished, 1) << n;
    EXPECT_EQ(MaxDifference(BitmapRgb(IO.GetBitmap()), before), 0);
  }
  IO.CloseAVIFile();
  Finished = 0;
  IO.LoadFromAVI(0);  // nothing open
  EXPECT_TRUE(IO.GetAborting());
  EXPECT_EQ(Finished, 1);
}

// The films the open dialog offers besides AVI open as AVI does: their first frame,
// as ffmpeg decodes it.
TEST_F(VideoTest, LoadFromFileReadsTheFrameOfOtherOfferedFilms) {
  for (const char* name : {"clip.mpg", "clip.mpeg", "clip.wmv"}) {
    SCOPED_TRACE(name);
    const std::string path =
        MakeVideo(Dir, name, std::string(name).ends_with(".wmv") ? "wmv2 -q:v 2" : "mpeg1video -q:v 2", "64x48", 25);
    const std::vector<TRgb> frames = FfmpegFrames(path, 64, 48);
    ASSERT_EQ(frames.size(), 10u);
    Finished = 0;
    IO.LoadFromFile(path);
    EXPECT_FALSE(IO.GetAborting());
    EXPECT_EQ(Finished, 1);
    EXPECT_EQ(IO.GetParams()->FileType, vxftAVI);
    EXPECT_EQ(IO.GetParams()->FileName, path);
    EXPECT_EQ(IO.GetParams()->Width, 64);
    EXPECT_LE(MaxDifference(BitmapRgb(IO.GetBitmap()), frames[0]), 2);
  }
}

TEST_F(VideoTest, LoadFromFileReadsTheAviFrameOfTheIndex) {
  const std::string path = MakeVideo(Dir, "clip.avi", "rawvideo -pix_fmt bgr24");
  IO.GetParams()->SetImageIndex(4);
  IO.LoadFromFile(path);
  EXPECT_FALSE(IO.GetAborting());
  EXPECT_EQ(Finished, 1);
  EXPECT_EQ(IO.GetParams()->FileType, vxftAVI);
  EXPECT_EQ(IO.GetParams()->FileName, path);
  EXPECT_EQ(MaxDifference(BitmapRgb(IO.GetBitmap()), FfmpegFrames(path, 64, 48).at(4)), 0);
  EXPECT_EQ(VXGetImagesCount(path), 10);
}

// AVI is found by content though it has no registry record: the automatic load and a
// load by its type read the frame of the image index, whatever the file is named.
TEST_F(VideoTest, AviContentLoadsByTypeAndAutomatically) {
  const std::string path = MakeVideo(Dir, "clip.avi", "rawvideo -pix_fmt bgr24");
  const std::string renamed = Dir / "clip.bin";
  WriteFileBytes(renamed, ReadFileBytes(path));
  const std::vector<TRgb> frames = FfmpegFrames(path, 64, 48);
  ASSERT_EQ(VXFindFileFormat(renamed, false), vxftAVI);
  for (const std::string& name : {path, renamed}) {
    for (int how = 0; how < 2; ++how) {
      SCOPED_TRACE(name + (how ? " by type" : " automatically"));
      IO.GetParams()->SetImageIndex(3);
      Finished = 0;
      if (how)
        IO.LoadFromFileFormat(name, vxftAVI);
      else
        IO.LoadFromFileAuto(name);
      EXPECT_FALSE(IO.GetAborting());
      EXPECT_EQ(Finished, 1);
      EXPECT_EQ(IO.GetParams()->FileType, vxftAVI);
      EXPECT_EQ(IO.GetParams()->FileName, name);
      EXPECT_EQ(MaxDifference(BitmapRgb(IO.GetBitmap()), frames.at(3)), 0);
      IO.GetBitmap()->FreeImage();
    }
  }
}

// Damaged and foreign files: every open fails cleanly and leaves nothing open.
TEST_F(VideoTest, DamagedFilesFailCleanly) {
  const std::string good = MakeVideo(Dir, "good.avi", "mjpeg -q:v 3");
  const std::vector<uint8_t> bytes = ReadFileBytes(good);
  struct TCase {
    const char* Name;
    std::vector<uint8_t> Bytes;
  };
  std::vector<uint8_t> scrambled = bytes;
  for (size_t i = 12; i < scrambled.size(); i += 7) scrambled[i] ^= 0x5A;
  const std::vector<TCase> cases = {
      {"empty.avi", {}},
      {"header.avi", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 40)},
      {"scrambled.avi", scrambled},
      {"text.avi", std::vector<uint8_t>(2000, 'x')},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = Dir / c.Name;
    WriteFileBytes(path, c.Bytes);
    const int32_t n = IO.OpenAVIFile(path);
    if (n == 0) {
      EXPECT_TRUE(IO.GetAborting());
    } else {
      // A damaged file that still opens: reading may fail but never crashes.
      for (int i = 0; i < n && i < 10; ++i) IO.LoadFromAVI(i);
    }
    IO.CloseAVIFile();
    EXPECT_EQ(IO.OpenVideoFile(path) > 0, n > 0);
    if (n == 0) {
      EXPECT_TRUE(IO.GetAborting());
      EXPECT_FALSE(IO.IsVideoFileOpen());
    }
    IO.CloseVideoFile();
    Finished = 0;
    IO.LoadFromFile(path);
    EXPECT_EQ(Finished, 1);
    if (n == 0) {
      EXPECT_EQ(IO.GetParams()->FileType, 0);
    }
  }
  // A truncated MP4 (its index is written last) does not open.
  const std::string mp4 = MakeVideo(Dir, "clip.mp4", "mpeg4");
  const std::vector<uint8_t> mp4Bytes = ReadFileBytes(mp4);
  WriteFileBytes(Dir / "cut.mp4", std::vector<uint8_t>(mp4Bytes.begin(), mp4Bytes.begin() + mp4Bytes.size() / 2));
  EXPECT_EQ(IO.OpenVideoFile(Dir / "cut.mp4"), 0);
  EXPECT_TRUE(IO.GetAborting());
  EXPECT_FALSE(IO.IsVideoFileOpen());
  EXPECT_EQ(VXGetImagesCount(Dir / "cut.mp4"), 0);
}

// A file with sound only has no frames to give: both readers refuse it and nothing
// stays open.
TEST_F(VideoTest, FileWithoutVideoStreamOpensNoFrames) {
  const std::string path = Dir / "sound.avi";
  int status = 0;
  const std::string out = CaptureCommand(
      "ffmpeg -v error -y -f lavfi -i anullsrc=r=8000:cl=mono -t 0.5 -c:a pcm_s16le '" + path + "' 2>&1", &status);
  ASSERT_EQ(status, 0) << out;
  ASSERT_EQ(CaptureCommand("ffprobe -v error -select_streams v -show_entries stream=index -of csv=p=0 '" + path + "'"),
            "");
  EXPECT_EQ(IO.OpenAVIFile(path), 0);
  EXPECT_TRUE(IO.GetAborting());
  EXPECT_EQ(IO.GetParams()->AVIFrameCount, 0);
  Finished = 0;
  IO.LoadFromAVI(0);
  EXPECT_TRUE(IO.GetAborting());
  EXPECT_EQ(Finished, 1);
  EXPECT_EQ(IO.OpenVideoFile(path), 0);
  EXPECT_TRUE(IO.GetAborting());
  EXPECT_FALSE(IO.IsVideoFileOpen());
  EXPECT_EQ(VXGetImagesCount(path), 0);
}

// A bare MJPEG stream states a rate but no length (no duration, no frame count): its
// index counts it, through every way of opening a film, and no count is made by
// dividing by a zero length.
TEST_F(VideoTest, StreamWithoutLengthIsCountedByItsIndex) {
  const std::string path = MakeVideo(Dir, "bare.mjpeg", "mjpeg -f mjpeg");
  ASSERT_EQ(CaptureCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + path + "'"), "N/A\n");
  const std::vector<TRgb> frames = FfmpegFrames(path, 64, 48);
  ASSERT_EQ(frames.size(), 10u);
  EXPECT_EQ(IO.OpenVideoFile(path), 10);
  EXPECT_FALSE(IO.GetAborting());
  IO.LoadFromVideoFile(9);
  EXPECT_FALSE(IO.GetAborting());
  EXPECT_LE(MaxDifference(BitmapRgb(IO.GetBitmap()), frames[9]), 2);
  IO.CloseVideoFile();
  EXPECT_EQ(IO.OpenAVIFile(path), 10);
  EXPECT_EQ(IO.GetParams()->AVIFrameCount, 10);
  Finished = 0;
  IO.LoadFromAVI(3);
  EXPECT_FALSE(IO.GetAborting());
  EXPECT_EQ(Finished, 1);
  EXPECT_LE(MaxDifference(BitmapRgb(IO.GetBitmap()), frames[3]), 2);
  IO.CloseAVIFile();
  TMediaFile film;
  ASSERT_TRUE(film.Open(path));
  EXPECT_TRUE(film.IndexComplete());
  EXPECT_EQ(film.Info().FrameCount, 10);
  TVXDirectShow ds;
  ds.InputFileName = path;
  ds.SampleGrabberEnabled = true;
  ds.Connect();
  ASSERT_TRUE(ds.IsConnected());
  EXPECT_EQ(ds.GetDuration(), 4000000);  // 10 frames at the stated 25 per second
  ds.SelectTimeFormat(VXTimeFormatFrame);
  EXPECT_EQ(ds.GetTimeFormat(), VXTimeFormatFrame);
  EXPECT_EQ(ds.GetDuration(), 10);
  EXPECT_EQ(ds.GetAverageTimePerFrame(), 400000);
}

TEST_F(VideoTest, MediaFileFramesSeekAndCount) {
  struct TCase {
    const char* Name;
    const char* Codec;
    int Tolerance;
  };
  // MPEG-4 with B-frames: frames leave the decoder out of their stored order.
  const TCase cases[] = {{"clip.mp4", "mpeg4 -g 4 -bf 2 -q:v 2 -pix_fmt yuv420p", 3},
                         {"clip.avi", "mjpeg -q:v 3", 2}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = MakeVideo(Dir, c.Name, c.Codec);
    ASSERT_EQ(ProbeFrameCount(path), 10);
    const std::vector<TRgb> frames = FfmpegFrames(path, 64, 48);
    ASSERT_EQ(frames.size(), 10u);
    ASSERT_EQ(IO.OpenVideoFile(path), 10);
    EXPECT_TRUE(IO.IsVideoFileOpen());
    EXPECT_FALSE(IO.GetAborting());
    EXPECT_EQ(IO.GetParams()->Width, 64);
    EXPECT_EQ(IO.GetParams()->Height, 48);
    for (int n : {7, 2, 9, 0, 5, 6}) {
      IO.LoadFromVideoFile(n);
      EXPECT_FALSE(IO.GetAborting()) << n;
      EXPECT_LE(MaxDifference(BitmapRgb(IO.GetBitmap()), frames[n]), c.Tolerance) << "frame " << n;
    }
    EXPECT_EQ(IO.GetParams()->VideoFrameDelay, 67);  // 66.67 ms rounded
    const TRgb before = BitmapRgb(IO.GetBitmap());
    for (int n : {10, -1}) {
      IO.LoadFromVideoFile(n);
      EXPECT_TRUE(IO.GetAborting()) << n;
      EXPECT_EQ(MaxDifference(BitmapRgb(IO.GetBitmap()), before), 0);
    }
    IO.CloseVideoFile();
    EXPECT_FALSE(IO.IsVideoFileOpen());
    EXPECT_EQ(VXGetImagesCount(path), 10);
  }
}

// Every index of a film, in every container ffmpeg writes, is the frame ffmpeg itself
// decodes at that index: read right after opening (the opening pause has already
// shown frame 0), backwards, by leaps and in order. MPEG program and transport
// streams have no index: a seek there lands where it may, after the frame as well.
TEST_F(VideoTest, EveryIndexIsTheFrameFfmpegDecodesThere) {
  struct TCase {
    const char* Name;
    const char* Codec;
  };
  const TCase cases[] = {
      {"mpeg1.mpg", "mpeg1video"},                         // a key frame every 12 frames
      {"mpeg2.mpg", "mpeg2video -g 5 -bf 2"},             // B-frames across open groups
      {"mpeg4.avi", "mpeg4 -g 9"},
      {"wmv8.wmv", "wmv2"},
      {"h264.mkv", "libx264 -pix_fmt yuv420p -g 10 -bf 2"},
      {"mpeg2.ts", "mpeg2video"},
  };
  const bool haveX264 = CaptureCommand("ffmpeg -v error -hide_banner -encoders").find("libx264") != std::string::npos;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    if (std::string(c.Codec).starts_with("libx264") && !haveX264) continue;
    const std::string path = MakeVideo(Dir, c.Name, c.Codec, "96x64", 25, 50);
    const std::vector<TRgb> frames = FfmpegFrames(path, 96, 64);
    ASSERT_EQ(frames.size(), 50u);
    ASSERT_EQ(IO.OpenVideoFile(path), 50);
    std::vector<int> order = {0, 0, 2, 13};
    for (int n = 49; n >= 0; --n) order.push_back(n);
    for (int n = 0; n < 50; n += 7) order.push_back(n);
    for (int n = 0; n < 50; ++n) order.push_back(n);
    for (int n : order) {
      IO.LoadFromVideoFile(n);
      ASSERT_FALSE(IO.GetAborting()) << "frame " << n;
      ASSERT_LE(MaxDifference(BitmapRgb(IO.GetBitmap()), frames[n]), 3) << "frame " << n;
    }
    IO.CloseVideoFile();
    // A film opened by name opens on the frame of the image index.
    if (VXIsFilmFileName(path)) {
      for (int n : {0, 2, 12, 49}) {
        IO.GetParams()->SetImageIndex(n);
        Finished = 0;
        IO.LoadFromFile(path);
        EXPECT_FALSE(IO.GetAborting()) << "frame " << n;
        EXPECT_EQ(Finished, 1);
        EXPECT_LE(MaxDifference(BitmapRgb(IO.GetBitmap()), frames[n]), 3) << "frame " << n;
      }
      IO.GetParams()->SetImageIndex(0);
    }
  }
}

// AVI drop frames: the video chunks Drops of an AVI file made empty, in its data and
// its index, as capture programs write frames they had no picture for.
const char* const DropFramesScript = R"(
import struct, sys
path, drops = sys.argv[1], set(int(k) for k in sys.argv[2].split(','))
b = open(path, 'rb').read()
assert b[:4] == b'RIFF' and b[8:12] == b'AVI '
out, at, k = b'', 12, 0
while at + 8 <= len(b):
    cid, size = b[at:at+4], struct.unpack('<I', b[at+4:at+8])[0]
    body = b[at+8:at+8+size]
    at += 8 + size + (size & 1)
    if cid == b'idx1':
        continue
    if cid == b'LIST' and body[:4] == b'movi':
        movi, idx, p = b'movi', b'', 4
        while p + 8 <= len(body):
            c, n = body[p:p+4], struct.unpack('<I', body[p+4:p+8])[0]
            data = body[p+8:p+8+n]
            p += 8 + n + (n & 1)
            if c[2:] == b'dc':
                if k in drops: data = b''
                k += 1
            idx += c + struct.pack('<III', 0x10 if data else 0, len(movi), len(data))
            movi += c + struct.pack('<I', len(data)) + data + b'\0' * (len(data) & 1)
        out += b'LIST' + struct.pack('<I', len(movi)) + movi + b'idx1' + struct.pack('<I', len(idx)) + idx
    else:
        out += cid + struct.pack('<I', len(body)) + body + b'\0' * (len(body) & 1)
open(path, 'wb').write(b'RIFF' + struct.pack('<I', len(out) + 4) + b'AVI ' + out)
)";

// Sets back by Back milliseconds the clock of every Matroska cluster whose time is
// past After milliseconds (the cluster's time follows its size, after a CRC-32).
const char* const ClockBackScript = R"(
import sys
path, after, back = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
b = bytearray(open(path, 'rb').read())
def number(at):
    n = 1
    while not b[at] & (0x80 >> (n - 1)): n += 1
    v = b[at] & (0xFF >> n)
    for i in range(1, n): v = (v << 8) | b[at + i]
    return v, n
at = b.find(b'\x1f\x43\xb6\x75')
while at >= 0:
    p = at + 4 + number(at + 4)[1]
    if b[p] == 0xBF:
        size, n = number(p + 1)
        p += 1 + n + size
    if b[p] == 0xE7:
        size, n = number(p + 1)
        v = int.from_bytes(b[p + 1 + n:p + 1 + n + size], 'big')
        if v > after:
            b[p + 1 + n:p + 1 + n + size] = (v - back).to_bytes(size, 'big')
    at = b.find(b'\x1f\x43\xb6\x75', at + 4)
open(path, 'wb').write(b)
)";

// Sets back by Back milliseconds every time of a transport stream (PES times and
// PCRs) from the first video PES whose decoding time is past After milliseconds.
const char* const TsClockBackScript = R"(
import sys
path, after, back = sys.argv[1], int(sys.argv[2]) * 90, int(sys.argv[3]) * 90
b = bytearray(open(path, 'rb').read())
def get(p):
    return (b[p] >> 1 & 7) << 30 | b[p + 1] << 22 | (b[p + 2] >> 1) << 15 | b[p + 3] << 7 | b[p + 4] >> 1
def put(p, v):
    b[p:p + 5] = bytes([b[p] & 0xF0 | (v >> 30 & 7) << 1 | 1, v >> 22 & 0xFF, (v >> 15 & 0x7F) << 1 | 1,
                        v >> 7 & 0xFF, (v & 0x7F) << 1 | 1])
late = False
for at in range(0, len(b) - 187, 188):
    p, control = at + 4, b[at + 3] >> 4 & 3
    if control & 2:
        if late and b[p] and b[p + 1] & 0x10:
            pcr = int.from_bytes(b[p + 2:p + 7], 'big')
            b[p + 2:p + 7] = (pcr - (back << 7)).to_bytes(5, 'big')
        p += 1 + b[p]
    if not (control & 1 and b[at + 1] & 0x40 and b[p:p + 3] == b'\0\0\1' and 0xE0 <= b[p + 3] <= 0xEF): continue
    times = [p + 9] + ([p + 14] if b[p + 7] & 0x40 else [])
    late = late or get(times[-1]) > after
    for q in times if late else []: put(q, get(q) - back)
open(path, 'wb').write(b)
)";

// A film of the table below: how it is made from ffmpeg's test pattern.
struct TFilmCase {
  const char* Name;
  const char* Codec;
  int Frames;              // frames made
  size_t CutAt = 0;        // the file is cut to this many bytes when not 0
  size_t SkipBytes = 0;    // its first bytes are cut off
  const char* Remux = "";  // ffmpeg's input options of a copy made without decoding
  const char* Second = ""; // the codec of a second film appended to it
  const char* Drops = "";  // the AVI's frames made drop frames
  bool CutInLastKey = false;  // the file is cut inside its last key frame
  int CutInHeaderOf = -1;     // the file is cut inside this packet's frame header
  bool NoLength = false;      // the film states no length at all (written live)
  bool Looped = false;        // copied twice over without decoding: the join loses frames
  const char* Rotate = "";    // the turn a phone writes in its display matrix, copied in
  bool Programs = false;      // a transport stream of this film's program and a larger one after it
  const char* Size = "160x120";
  const char* SecondSize = "";  // the second film's, where it has another size than the first
  bool Exact = false;           // every pixel is ffmpeg's, not only near it
  int LastKey = -1;           // the frame (as shown) that is the film's last key frame, when not -1
  // Matroska: the clusters after this many milliseconds have their clock set back by
  // ClockBackMs (a recording that restarts its clock), when not 0.
  int ClockBackAfterMs = 0, ClockBackMs = 0;
  bool ClockBackInGroup = false;  // the clock falls back at no key frame, a key frame after it
  bool Shuffled = false;      // read in a shuffled order too
  const char* Third = "";      // the codec of a third film appended after the second
  const char* ThirdSize = "";  // and its size, where it has another size than the first
  int JoinDrops = 0;           // frames ffmpeg's decoder drops at the joins
  bool Overlap = false;        // the second film's clock starts less than a second before the first's ends
  bool OldClockKeyDts = false; // the key frame where the clock falls back is given a decoding time of the old clock
  int SecondFrames = 70;       // the frames of each film appended
  bool Concat = false;         // the films are joined by ffmpeg's concat demultiplexer, not end to end
  // ffmpeg's input options of a copy of this film cut without decoding (at no key
  // frame), appended to it end to end, when not empty.
  const char* CutSecond = "";
  const char* Format = "";     // the demultiplexer ffprobe names for the film, when not empty
  bool TimesLeftOut = false;   // some packets carry no presentation time
  // The share of the file (in hundredths) cut off its start at a transport packet's
  // end, as a recording begun mid-stream.
  int SkipPercent = 0;
  // The second film is of another codec, on the same stream (of a transport stream,
  // or a bare stream): ffmpeg shows the first film's frames, then what the first's
  // decoder makes of the second's bytes, each of which is read as ffmpeg shows it
  // or fails.
  bool ForeignSecond = false;
  // The header of the first slice's NAL unit past this share (in hundredths) of
  // the file is given the forbidden bit, as a broadcast damaged there, when not 0.
  int DamageAt = 0;
};

const char* const LateKeyFrame = "libx264 -pix_fmt yuv420p -threads 1 -bf 3 -g 20 "
                                 "-x264-params open-gop=1:scenecut=0 -force_key_frames 'expr:eq(n,38)'";
const TFilmCase FilmCases[] = {
    // Written live, as browser and screen recorders write: no duration, no cues.
    {.Name = "live.webm", .Codec = "libvpx -threads 1 -g 15 -f webm -live 1", .Frames = 60, .NoLength = true},
    {"mpeg2.mpg", "mpeg2video", 25},
    {"dvd.vob", "mpeg2video -bf 2 -g 15 -f vob", 75},
    {"mpeg4.avi", "mpeg4 -bf 2", 50},
    {"h264.avi", "libx264 -pix_fmt yuv420p -bf 2", 50},
    {"vfr.mkv", "libx264 -pix_fmt yuv420p -vf \"setpts='(N+floor(N/2))/(25*TB)'\" -fps_mode vfr", 50},
    // One encoding thread: the bytes, and so what the cut leaves, are the same on
    // every machine.
    {"cut.avi", "mpeg4 -threads 1", 100, 40000},
    {"faststart.mp4", "libx264 -pix_fmt yuv420p -movflags +faststart", 100, 11000},
    {"late.ts", "mpeg2video -g 15 -bf 2", 200, 0, 20 * 188},
    {"opengroup.ts", "mpeg2video -g 15 -bf 2 -flags -cgop", 200, 0, 0, "-ss 2.1"},
    {"joined.ts", "mpeg2video -g 15 -bf 2", 60, 0, 0, "", "mpeg2video -g 12 -bf 2 -vf hflip"},
    {"drops.avi", "mjpeg -q:v 3", 200, 0, 0, "", "", "51,52,53,54,55,126,127,128,129,130"},
    {"editlist.mp4", "libx264 -pix_fmt yuv420p -bf 3 -g 30", 200, 0, 0, "-ss 2.1"},
    {"joined.vob", "mpeg2video -g 15 -bf 2 -f vob", 60, 0, 0, "", "mpeg2video -g 15 -bf 2 -vf vflip -f vob"},
    {"lastkey.ts", "mpeg2video -g 50 -bf 2 -b:v 1M", 200, 0, 0, "", "", "", true},
    // Cut two bytes after a frame's start code: the decoder makes no picture of what
    // is left, though it shows what a cut in a frame's data leaves (cut.avi).
    {.Name = "cutheader.avi", .Codec = "mpeg4 -threads 1", .Frames = 100, .CutInHeaderOf = 35},
    // A phone's film with frames dropped, transcoded with x264's defaults (B-frames
    // in a pyramid): its decoding times are no constant shift of its presentation
    // times.
    {"vfrbf.mp4",
     "libx264 -pix_fmt yuv420p -threads 1 -g 48 "
     "-vf \"select='not(eq(mod(n\\,7)\\,3))*not(eq(mod(n\\,11)\\,5))'\" -fps_mode vfr",
     120},
    // Cut without decoding at a frame that is not a key frame: the edit list drops
    // part of a group; and so with 8 B-frames and open groups. (B-frames always, as
    // x264 puts them in a moving picture.)
    {"cut.mov", "libx264 -pix_fmt yuv420p -threads 1 -g 48 -x264-params b-adapt=0", 150, 0, 0, "-ss 3.52"},
    {"opencut.mov", "libx264 -pix_fmt yuv420p -threads 1 -g 48 -bf 8 -x264-params open-gop=1:b-adapt=0", 150, 0,
     0, "-ss 3.52"},
    // A program stream of open groups cut without decoding: the decoder passes over
    // the B-frames of its first group.
    {"opencut.mpg", "mpeg2video -bf 2 -g 12 -flags -cgop", 250, 0, 0, "-ss 3"},
    {"long.mpg", "mpeg1video", 300},
    // A transport stream looped by copying its packets: the second copy starts
    // inside a group, whose frames the decoder makes of the first copy's pictures,
    // shows one of those late and passes some over.
    {.Name = "looped.ts", .Codec = "libx264 -pix_fmt yuv420p -g 50", .Frames = 100, .Remux = "-stream_loop 1",
     .Looped = true},
    // HEVC with x265's defaults (open groups: key frames with pictures leading
    // them) at a variable rate in a transport stream: its gaps are no joins.
    {"hevcvfr.ts",
     "libx265 -pix_fmt yuv420p -x265-params log-level=none "
     "-vf \"select='not(eq(mod(n\\,5)\\,2))*not(eq(mod(n\\,7)\\,3))'\" -fps_mode vfr",
     400},
    // So a program stream: at the join its decoding times neither rise evenly nor
    // stay in order, and the key frame's time is left out.
    {.Name = "looped.mpg", .Codec = "mpeg2video -g 15 -bf 2", .Frames = 100, .Remux = "-stream_loop 1",
     .Looped = true},
    // Phone films shot upright: shown turned, at the turned size.
    {.Name = "phone90.mov", .Codec = "libx264 -pix_fmt yuv420p -bf 2 -g 12", .Frames = 40, .Rotate = "90"},
    {.Name = "phone270.mp4", .Codec = "libx264 -pix_fmt yuv420p -bf 2 -g 12", .Frames = 40, .Rotate = "270"},
    // Two programs, the small one first: ffmpeg shows the large one.
    {.Name = "programs.ts", .Codec = "mpeg2video -g 12", .Frames = 40, .Programs = true},
    // Open groups of x264 (leading B-frames refer to the group before): the last
    // frame is read first in a fresh film, as the same packets in three containers.
    {"opengroups.ts", "libx264 -pix_fmt yuv420p -threads 1 -bf 3 -g 50 -x264-params open-gop=1", 200},
    {"opengroups.mkv", "libx264 -pix_fmt yuv420p -threads 1 -bf 3 -g 50 -x264-params open-gop=1", 200},
    {"opengroups.mp4", "libx264 -pix_fmt yuv420p -threads 1 -bf 3 -g 50 -x264-params open-gop=1", 200},
    // Films in their own colours, exactly: the matrix a film is tagged with (a
    // phone's BT.709, an HDR film's BT.2020 in 10 bits), and formats that swscale
    // converts on its general path (10-bit 4:2:2, 4:1:1, a height that halves to no
    // whole number), a 10-bit film turned (turned before its conversion).
    {.Name = "bt709.mp4",
     .Codec = "libx264 -pix_fmt yuv420p -colorspace bt709 -color_primaries bt709 -color_trc bt709",
     .Frames = 30,
     .Exact = true},
    {.Name = "bt2020.mkv",
     .Codec = "libx265 -pix_fmt yuv420p10le -colorspace bt2020nc -color_primaries bt2020 -color_trc smpte2084 "
              "-x265-params log-level=none",
     .Frames = 30,
     .Exact = true},
    // A matrix number no standard gives (MPEG-2 has eight bits for it), which
    // ffmpeg converts by BT.601.
    {.Name = "matrix255.mpg", .Codec = "mpeg2video -colorspace 255", .Frames = 20, .Exact = true},
    {.Name = "prores.mov", .Codec = "prores_ks -profile:v 2 -pix_fmt yuv422p10le", .Frames = 20, .Exact = true},
    {.Name = "ntsc.dv",
     .Codec = "dvvideo -pix_fmt yuv411p -r 30000/1001",
     .Frames = 10,
     .Size = "720x480",
     .Exact = true},
    {.Name = "oddheight.avi", .Codec = "mjpeg -q:v 3", .Frames = 30, .Size = "160x119", .Exact = true},
    {.Name = "phone10bit.mp4",
     .Codec = "libx264 -pix_fmt yuv420p10le -bf 2 -g 12",
     .Frames = 30,
     .Rotate = "90",
     .Exact = true},
    // Two transport streams joined, the second of a larger size: every frame comes
    // at the first size, scaled as ffmpeg scales it.
    {.Name = "resized.ts",
     .Codec = "libx264 -pix_fmt yuv420p -g 12",
     .Frames = 30,
     .Second = "libx264 -pix_fmt yuv420p -g 12",
     .SecondSize = "320x240",
     .Exact = true},
    // Theora's frames come the same in every run, in order and after a seek.
    {.Name = "theora.ogv", .Codec = "libtheora -q:v 6", .Frames = 50, .Exact = true},
    // So with a key frame two frames before the end (as x264 puts one where a scene
    // cuts): a decoder started there shows the frame after it only once a picture
    // has passed its reordering, which the end of the film comes before.
    {.Name = "latekey.ts", .Codec = LateKeyFrame, .Frames = 40, .LastKey = 38},
    {.Name = "latekey.mkv", .Codec = LateKeyFrame, .Frames = 40, .LastKey = 38},
    {.Name = "latekey.mp4", .Codec = LateKeyFrame, .Frames = 40, .LastKey = 38},
    // A Matroska recording whose clock starts again: its times repeat, and each part's
    // key frames are sought at their own clusters, in any order.
    {.Name = "restart.mkv",
     .Codec = "libx264 -pix_fmt yuv420p -threads 1 -bf 2 -g 25 -cluster_time_limit 1000 -write_crc32 0",
     .Frames = 200,
     .ClockBackAfterMs = 4000,
     .ClockBackMs = 3000,
     .Shuffled = true},
    // So inside a group: the frames of the second part before its first key frame are
    // decoded on from the group's key frame in the first.
    {.Name = "restartingroup.mkv",
     .Codec = "libx264 -pix_fmt yuv420p -threads 1 -bf 2 -g 100 -cluster_time_limit 1000 -write_crc32 0",
     .Frames = 200,
     .Size = "160x96",
     .ClockBackAfterMs = 2000,
     .ClockBackMs = 1500,
     .ClockBackInGroup = true,
     .Shuffled = true},
    {.Name = "restartingroup.ts",
     .Codec = "libx264 -pix_fmt yuv420p -threads 1 -bf 2 -g 100",
     .Frames = 200,
     .Size = "160x96",
     .ClockBackAfterMs = 3000,
     .ClockBackMs = 1500,
     .ClockBackInGroup = true,
     .Shuffled = true},
    // MPEG-2 transport streams joined where the picture's size changes (as a
    // broadcast recording does where a programme ends): ffmpeg's decoder drops the
    // picture it held back for reordering before the change. The second film's
    // clock leaps ahead; of three sizes, the second goes on with the first's clock
    // and the third's starts again.
    {.Name = "sizes.ts",
     .Codec = "mpeg2video -g 12 -bf 2",
     .Frames = 30,
     .Second = "mpeg2video -g 12 -bf 2 -vf hflip -output_ts_offset 3",
     .Size = "320x240",
     .SecondSize = "240x320",
     .Shuffled = true,
     .JoinDrops = 1},
    {.Name = "threesizes.ts",
     .Codec = "mpeg2video -g 12 -bf 2",
     .Frames = 30,
     .Second = "mpeg2video -g 12 -bf 2 -vf hflip -output_ts_offset 1.2",
     .Size = "320x240",
     .SecondSize = "240x320",
     .Shuffled = true,
     .Third = "mpeg2video -g 12 -bf 2 -vf vflip",
     .ThirdSize = "176x144",
     .JoinDrops = 2},
    // Clips of one recording joined where the second starts 0.6 s before the first
    // ends: its clock falls back by less than a second, at its first key frame.
    {.Name = "overlap.ts",
     .Codec = "libx264 -pix_fmt yuv420p -g 10",
     .Frames = 30,
     .Second = "libx264 -pix_fmt yuv420p -g 10 -vf hflip -output_ts_offset 0.6",
     .Shuffled = true,
     .Overlap = true},
    // A Matroska recording whose clock starts again at a key frame that B-frames
    // follow: the decoding time the demultiplexer guesses for it is the old clock's.
    {.Name = "restartkey.mkv",
     .Codec = "mpeg2video -bf 2 -g 12 -cluster_time_limit 500 -write_crc32 0",
     .Frames = 150,
     .Size = "176x144",
     .ClockBackAfterMs = 2999,
     .ClockBackMs = 3000,
     .Shuffled = true,
     .OldClockKeyDts = true},
    // Films whose frames their times cannot tell apart, found by counting what the
    // decoder shows: program streams joined where the picture's size changes (the
    // decoder drops the picture it held back there), in MPEG-2 and MPEG-1, and MPEG-4
    // part 2 in AVI joined by ffmpeg; H.264 in a program stream, whose packets share
    // their times; bare elementary streams.
    {.Name = "sizes.vob",
     .Codec = "mpeg2video -g 12 -bf 2 -f vob",
     .Frames = 30,
     .Second = "mpeg2video -g 12 -bf 2 -vf hflip -f vob",
     .SecondSize = "176x144",
     .Shuffled = true,
     .JoinDrops = 1,
     .SecondFrames = 25,
     .Format = "mpeg"},
    {.Name = "sizes.avi",
     .Codec = "mpeg4 -g 12",
     .Frames = 30,
     .Second = "mpeg4 -g 12 -vf hflip",
     .SecondSize = "176x144",
     .Shuffled = true,
     .SecondFrames = 25,
     .Concat = true},
    {.Name = "h264.vob",
     .Codec = "libx264 -pix_fmt yuv420p -bf 3 -f vob",
     .Frames = 40,
     .Shuffled = true,
     .Format = "mpeg",
     .TimesLeftOut = true},
    {.Name = "bare.m2v", .Codec = "mpeg2video -bf 2 -g 12", .Frames = 40, .Shuffled = true, .Format = "mpegvideo"},
    {.Name = "bare.h264",
     .Codec = "libx264 -pix_fmt yuv420p -bf 3 -g 25",
     .Frames = 40,
     .Shuffled = true,
     .Format = "h264"},
    // A transport stream of HEVC and a copy of it cut without decoding where no group
    // starts, joined end to end: the decoder makes the second part's first pictures
    // of the first part's.
    {.Name = "ingroup.ts",
     .Codec = "libx265 -pix_fmt yuv420p -x265-params log-level=none",
     .Frames = 90,
     .Size = "128x96",
     .Shuffled = true,
     .CutSecond = "-ss 2.5"},
    // H.264 with an intra refresh: one key frame, then recovery points a decoder
    // sought there reaches whole pictures from.
    {.Name = "intrarefresh.ts",
     .Codec = "libx264 -pix_fmt yuv420p -x264-params intra-refresh=1:keyint=20",
     .Frames = 80,
     .LastKey = 0,
     .Shuffled = true},
    // So at a smaller size, where after a seek to a recovery point the decoder
    // shows pictures as whole (no corrupt flag) that differ from those a decode from
    // the start makes: whole, and begun mid-stream; in Matroska and MP4 its packets
    // carry NAL units after their lengths.
    {.Name = "refresh.ts",
     .Codec = "libx264 -pix_fmt yuv420p -x264-params intra-refresh=1:keyint=20",
     .Frames = 100,
     .Size = "128x96",
     .LastKey = 0,
     .Shuffled = true},
    {.Name = "refresh.mkv",
     .Codec = "libx264 -pix_fmt yuv420p -x264-params intra-refresh=1:keyint=20",
     .Frames = 100,
     .Size = "128x96",
     .LastKey = 0,
     .Shuffled = true},
    {.Name = "refresh.mp4",
     .Codec = "libx264 -pix_fmt yuv420p -x264-params intra-refresh=1:keyint=20",
     .Frames = 100,
     .Size = "128x96",
     .LastKey = 0,
     .Shuffled = true},
    {.Name = "refreshcut.ts",
     .Codec = "libx264 -pix_fmt yuv420p -x264-params intra-refresh=1:keyint=20",
     .Frames = 100,
     .Size = "128x96",
     .Shuffled = true,
     .SkipPercent = 37},
    // HEVC begun mid-stream inside an open group: ffmpeg shows the pictures the decoder
    // makes before the first key frame, and they are frames.
    {.Name = "hevccut.ts",
     .Codec = "libx265 -pix_fmt yuv420p -x265-params log-level=none:keyint=25",
     .Frames = 100,
     .Size = "128x96",
     .Shuffled = true,
     .SkipPercent = 37},
    // So an H.264 film: the second part's first pictures lack their references, and
    // are what a decoder on one thread makes of them.
    {.Name = "joincut.ts",
     .Codec = "libx264 -pix_fmt yuv420p -g 25",
     .Frames = 50,
     .Size = "128x96",
     .Shuffled = true,
     .CutSecond = "-ss 1.3"},
    // MPEG-2 in Matroska, and MPEG-4 part 2 as a bare stream, joined where the
    // picture's size changes and the times go on: the decoder drops the picture it
    // held back there.
    {.Name = "sizes.mkv",
     .Codec = "mpeg2video -g 12 -bf 2",
     .Frames = 30,
     .Second = "mpeg2video -g 12 -bf 2 -vf hflip",
     .SecondSize = "176x144",
     .Shuffled = true,
     .JoinDrops = 1,
     .SecondFrames = 25,
     .Concat = true},
    // The same joins in the containers that list every frame: MPEG-4 part 2 with
    // B-frames in AVI, MPEG-2 in MP4.
    {.Name = "bsizes.avi",
     .Codec = "mpeg4 -g 12 -bf 2",
     .Frames = 30,
     .Second = "mpeg4 -g 12 -bf 2 -vf hflip",
     .SecondSize = "176x144",
     .Shuffled = true,
     .JoinDrops = 1,
     .SecondFrames = 25,
     .Concat = true},
    {.Name = "sizes.mp4",
     .Codec = "mpeg2video -g 12 -bf 2",
     .Frames = 30,
     .Second = "mpeg2video -g 12 -bf 2 -vf hflip",
     .SecondSize = "176x144",
     .Shuffled = true,
     .JoinDrops = 1,
     .SecondFrames = 25,
     .Concat = true},
    {.Name = "sizes.m4v",
     .Codec = "mpeg4 -g 12 -bf 2 -f m4v",
     .Frames = 30,
     .Second = "mpeg4 -g 12 -bf 2 -vf hflip -f m4v",
     .SecondSize = "176x144",
     .Shuffled = true,
     .JoinDrops = 1,
     .SecondFrames = 25,
     .Format = "m4v"},
    // H.264 in a transport stream with one slice damaged (its NAL unit's header
    // marked as no H.264 stream has it), as a broadcast received badly: the
    // pictures ffmpeg shows, every one read.
    {.Name = "damaged.ts",
     .Codec = "libx264 -pix_fmt yuv420p -g 25",
     .Frames = 100,
     .Shuffled = true,
     .DamageAt = 50},
    // H.264, then MPEG-2 on the same stream of a transport stream, and as a bare
    // stream, joined end to end (a recording whose source changed its codec).
    {.Name = "codecs.ts",
     .Codec = "libx264 -pix_fmt yuv420p",
     .Frames = 75,
     .Second = "mpeg2video",
     .Shuffled = true,
     .SecondFrames = 150,
     .Format = "mpegts",
     .ForeignSecond = true},
    {.Name = "codecs.h264",
     .Codec = "libx264 -pix_fmt yuv420p",
     .Frames = 75,
     .Second = "mpeg2video -f mpeg2video",
     .Shuffled = true,
     .SecondFrames = 150,
     .Format = "h264",
     .ForeignSecond = true},
};

// A row, as a failure names it: its film.
void PrintTo(const TFilmCase& Row, std::ostream* Out) { *Out << Row.Name; }

// The name of a row's test: its film's name, as a test's name may be written.
std::string FilmRowName(const ::testing::TestParamInfo<TFilmCase>& Row) {
  std::string name = Row.param.Name;
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
}

// One test for each film, so that the films are read side by side.
class EveryFilmTest : public VideoTest, public ::testing::WithParamInterface<TFilmCase> {};

// The films whose frames are hardest to find: a recording written live (it states no
// length: its index counts it), an MPEG-2 program stream's last group,
// a DVD stream with B-frames across open groups, AVI files with B-frames (AVI keeps
// no presentation times), a variable frame rate (a phone's film), an AVI cut off
// inside a frame and a fast-start MP4 cut short (their count is what their data
// holds; a frame cut inside its header is none), recordings that start inside a group (a transport stream cut at a packet,
// an open group cut out without decoding: the frames before the first key frame are
// none), two transport streams joined end to end (the second's timestamps start
// again), a transport stream and a program stream looped without decoding (frames
// lost at the join, shown out of the order of their times) and an AVI with drop frames (each keeps its slot and shows the picture
// before it), films in their own colours and formats, a film whose size changes and
// a Theora film (exactly ffmpeg's pictures), MPEG-2 films joined at a change of
// size (the decoder drops a picture there), clips joined where their clocks overlap,
// and a Matroska clock that restarts at a key frame with B-frames after it. Every index is the frame ffmpeg decodes
// there, read in order, backwards and in pairs with the first and last, and through
// each way of opening a film.
TEST_P(EveryFilmTest, EveryIndexIsFfmpegsFrameInEveryReadOrder) {
#ifdef TARNWICK_TEST_TSAN
  // Each read decodes some twenty times slower under ThreadSanitizer, and the reads
  // in pairs with the first and last frame are about three quarters of the table's
  // decoding: there they take every third frame and the last ones, which keeps the
  // table at about half of the 1,100 s it took with every pair, far within the limit
  // after which a test counts as hung. Every other build reads every pair.
  constexpr int PairStride = 3;
#else
  constexpr int PairStride = 1;
#endif
  const TFilmCase& c = GetParam();
  SCOPED_TRACE(c.Name);
  int madeW = 0, madeH = 0;
  ASSERT_EQ(std::sscanf(c.Size, "%dx%d", &madeW, &madeH), 2);
  // The oracle decodes on one thread: a decoder on several may make other pictures
  // of what lacks its references (Theora's, of every picture after a seek).
  const auto ffmpegFrames = [](const std::string& Path, int W, int H) {
    return FfmpegFrames("-threads 1 -i '" + Path + "'", W, H, true);
  };
  std::string path = MakeVideo(Dir, c.Name, c.Codec, c.Size, 25, c.Frames);
  std::vector<TRgb> frames = ffmpegFrames(path, madeW, madeH);
  ASSERT_EQ(static_cast<int>(frames.size()), c.Frames);
  std::vector<uint8_t> bytes = ReadFileBytes(path);
  if (*c.CutSecond) {
    const std::string cut = Dir / (std::string("cut-") + c.Name);
    int status = 0;
    const std::string out = CaptureCommand("ffmpeg -v error -y " + std::string(c.CutSecond) + " -i '" + path +
                                               "' -c copy -copyinkf '" + cut + "' 2>&1", &status);
    ASSERT_EQ(status, 0) << out;
    // The case: the copy starts at a frame that is no key frame.
    const std::string first = CaptureCommand("ffprobe -v error -select_streams v:0 -show_entries packet=flags "
                                             "-of csv=p=0 '" + cut + "' | head -n 1");
    ASSERT_FALSE(first.empty());
    ASSERT_EQ(first.find('K'), std::string::npos) << first;
    const std::vector<uint8_t> more = ReadFileBytes(cut);
    bytes.insert(bytes.end(), more.begin(), more.end());
  }
  if (c.CutAt) {
    ASSERT_GT(bytes.size(), c.CutAt);
    bytes.resize(c.CutAt);
  }
  if (c.CutInLastKey) {
    // Cut half-way into the last key frame's data, at a transport packet's end.
    size_t size = 0, pos = 0;
    const std::string last = CaptureCommand("ffprobe -v error -select_streams v:0 -show_entries packet=size,pos,flags "
                                            "-of csv=p=0 '" + path + "' | grep K | tail -n 1");
    ASSERT_EQ(std::sscanf(last.c_str(), "%zu,%zu", &size, &pos), 2) << last;
    bytes.resize((pos + size / 2) / 188 * 188);
  }
  if (c.CutInHeaderOf >= 0) {
    const std::string positions = CaptureCommand("ffprobe -v error -select_streams v:0 -show_entries packet=pos "
                                                 "-of csv=p=0 '" + path + "'");
    std::istringstream lines(positions);
    size_t pos = 0;
    for (int k = 0; k <= c.CutInHeaderOf; ++k) ASSERT_TRUE(lines >> pos) << positions;
    // The frame starts with its start code (00 00 01 B6), its header after it.
    ASSERT_LT(pos + 6, bytes.size());
    ASSERT_EQ(bytes[pos + 3], 0xB6);
    bytes.resize(pos + 6);
  }
  if (c.DamageAt) {
    // Slice NAL units: types 1 and 5, of any reference.
    const auto slice = [&](size_t At) {
      const uint8_t type = bytes[At + 3] & 0x9F;
      return bytes[At] == 0 && bytes[At + 1] == 0 && bytes[At + 2] == 1 && (type == 1 || type == 5);
    };
    size_t at = bytes.size() * c.DamageAt / 100;
    while (at + 3 < bytes.size() && !slice(at)) ++at;
    ASSERT_LT(at + 3, bytes.size());
    bytes[at + 3] |= 0x80;
  }
  if (c.SkipBytes) bytes.erase(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(c.SkipBytes));
  // A share of the file cut off its start at a transport packet's end.
  if (c.SkipPercent)
    bytes.erase(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(bytes.size() * c.SkipPercent / 100 / 188 * 188));
  const std::pair<const char*, const char*> appended[] = {{c.Second, c.SecondSize}, {c.Third, c.ThirdSize}};
  std::string concatList;
  for (size_t a = 0; a < std::size(appended); ++a) {
    if (!*appended[a].first) continue;
    const std::string part = MakeVideo(Dir, std::to_string(a + 2) + c.Name, appended[a].first,
                                       *appended[a].second ? appended[a].second : c.Size, 25, c.SecondFrames);
    if (c.Concat) {
      concatList += "file '" + part + "'\n";
      continue;
    }
    const std::vector<uint8_t> more = ReadFileBytes(part);
    bytes.insert(bytes.end(), more.begin(), more.end());
  }
  WriteFileBytes(path, bytes);
  if (c.Concat) {
    const std::string list = Dir / "concat.txt", joined = Dir / (std::string("joined-") + c.Name);
    std::FILE* out = std::fopen(list.c_str(), "w");
    ASSERT_NE(out, nullptr);
    std::fputs(("file '" + path + "'\n" + concatList).c_str(), out);
    std::fclose(out);
    int status = 0;
    const std::string said = CaptureCommand("ffmpeg -v error -y -f concat -safe 0 -i '" + list + "' -c copy '" +
                                                joined + "' 2>&1", &status);
    ASSERT_EQ(status, 0) << said;
    path = joined;
  }
  if (*c.SecondSize) {
    // The case: the picture's size changes where the films join.
    const std::string sizes = CaptureCommand("ffprobe -v error -select_streams v:0 -show_entries frame=width,height "
                                             "-of csv=p=0 '" + path + "' | grep -v '^$' | sort -u | wc -l");
    ASSERT_GE(std::atoi(sizes.c_str()), 2) << sizes;
  }
  if (*c.Format) {  // the case: the kind of stream the row is for
    ASSERT_EQ(CaptureCommand("ffprobe -v error -show_entries format=format_name -of csv=p=0 '" + path + "'"),
              std::string(c.Format) + "\n");
  }
  if (c.TimesLeftOut) {  // the case: packets without a presentation time among those with one
    const std::string times = CaptureCommand("ffprobe -v error -select_streams v:0 -show_entries packet=pts "
                                             "-of csv=p=0 '" + path + "' | grep -v '^$' | sort | uniq -c | grep -c N/A");
    ASSERT_EQ(times, "1\n");
  }
  if (c.ClockBackMs) {
    Python(std::string(c.Name).ends_with(".ts") ? TsClockBackScript : ClockBackScript,
           {path, std::to_string(c.ClockBackAfterMs), std::to_string(c.ClockBackMs)});
    // The case: the times fall back, at a key frame or inside a group.
    const std::string times = CaptureCommand("ffprobe -v error -select_streams v:0 -show_entries "
                                             "packet=pts_time,dts_time,flags -of csv=p=0 '" + path + "' | grep -v '^$'");
    std::istringstream lines(times);
    std::string line;
    int64_t top = INT64_MIN, falls = 0;
    bool fallOnKey = false, keyAfter = false, oldClockDts = false;
    while (std::getline(lines, line)) {
      const int64_t t = std::llround(std::atof(line.c_str()) * 1000);
      const int64_t dts = std::llround(std::atof(line.c_str() + line.find(',') + 1) * 1000);
      const bool key = line.find('K') != std::string::npos;
      const bool fall = top != INT64_MIN && t < top - c.ClockBackMs / 2;
      if (fall && falls == 0) {
        fallOnKey = key;
        oldClockDts = dts > t + c.ClockBackMs / 2;
      } else if (falls > 0 && key) {
        keyAfter = true;
      }
      falls += fall;
      top = std::max(top, t);
    }
    ASSERT_GT(falls, 0) << times;
    ASSERT_EQ(!fallOnKey && keyAfter, c.ClockBackInGroup) << times;
    if (c.OldClockKeyDts) {
      ASSERT_TRUE(fallOnKey && oldClockDts) << times;
    }
  }
  if (c.Overlap) {
    // The case: the second film's first key frame comes before the first film's
    // last frame, by less than a second.
    const std::string times = CaptureCommand("ffprobe -v error -select_streams v:0 -show_entries "
                                             "packet=pts_time,flags -of csv=p=0 '" + path + "' | grep -v '^$'");
    std::istringstream lines(times);
    std::string line;
    int64_t top = INT64_MIN, fall = 0;
    while (fall == 0 && std::getline(lines, line)) {
      const int64_t t = std::llround(std::atof(line.c_str()) * 1000);
      if (line.find('K') != std::string::npos && top != INT64_MIN && t < top) fall = top - t;
      top = std::max(top, t);
    }
    ASSERT_GT(fall, 0) << times;
    ASSERT_LT(fall, 1000) << times;
  }
  if (*c.Remux) {
    const std::string copy = Dir / (std::string("copy-") + c.Name);
    int status = 0;
    const std::string out = CaptureCommand("ffmpeg -v error -y " + std::string(c.Remux) + " -i '" + path +
                                               "' -c copy '" + copy + "' 2>&1", &status);
    ASSERT_EQ(status, 0) << out;
    path = copy;
  }
  int shownW = madeW, shownH = madeH;
  if (*c.Rotate) {
    const std::string turned = Dir / (std::string("turned-") + c.Name);
    int status = 0;
    const std::string out = CaptureCommand("ffmpeg -v error -y -i '" + path + "' -c copy -metadata:s:v:0 rotate=" +
                                               c.Rotate + " '" + turned + "' 2>&1", &status);
    ASSERT_EQ(status, 0) << out;
    path = turned;
    std::swap(shownW, shownH);
    // The case: the file asks for a quarter turn.
    ASSERT_NE(CaptureCommand("ffprobe -v error -show_streams '" + path + "'").find("rotation="), std::string::npos);
  }
  if (c.Programs) {
    const std::string large = MakeVideo(Dir, std::string("large-") + c.Name, "mpeg2video -g 12 -vf hflip", "320x240",
                                        25, c.Frames);
    const std::string both = Dir / (std::string("both-") + c.Name);
    int status = 0;
    const std::string out =
        CaptureCommand("ffmpeg -v error -y -i '" + path + "' -i '" + large + "' -map 0:v -map 1:v -c copy "
                       "-program title=small:st=0 -program title=large:st=1 '" + both + "' 2>&1", &status);
    ASSERT_EQ(status, 0) << out;
    path = both;
    shownW = 320;
    shownH = 240;
    // The case: two programs, the small one's stream first.
    ASSERT_EQ(CaptureCommand("ffprobe -v error -show_entries program=program_id:stream=width -of csv=p=0 '" + path +
                             "' | grep -v '^$' | head -n 2"),
              "1,160,\n2,320,\n");
  }
  if (*c.Drops) {
    Python(DropFramesScript, {path, c.Drops});
    // ffmpeg passes the drop frames over; their slots show the picture before them.
    ASSERT_EQ(ffmpegFrames(path, madeW, madeH).size(), frames.size() - 10);
    for (int k = 1; k < c.Frames; ++k)
      if (("," + std::string(c.Drops) + ",").find("," + std::to_string(k) + ",") != std::string::npos)
        frames[k] = frames[k - 1];
  } else {
    frames = ffmpegFrames(path, shownW, shownH);
  }
  const int n = static_cast<int>(frames.size());
  if (c.LastKey >= 0) {  // the case: the last frame the decoder marks as a key frame
    ASSERT_EQ(CaptureCommand("ffprobe -v error -select_streams v:0 -show_entries frame=key_frame -of csv=p=0 '" +
                             path + "' | cut -d, -f1 | grep -v '^$' | grep -n 1 | tail -n 1"),
              std::to_string(c.LastKey + 1) + ":1\n");
  }
  if (c.NoLength) {  // the case: neither the stream nor the file states a length
    ASSERT_EQ(CaptureCommand("ffprobe -v error -select_streams v:0 -show_entries stream=duration,nb_frames:"
                             "format=duration -of csv=p=0 '" + path + "'"),
              "N/A,N/A\nN/A\n");
  }
  // A cut file has the frames its data holds; a recording that starts inside a
  // group loses the frames before its first key frame; two films joined have both.
  if (c.CutInLastKey) {
    // The case: the file ends inside its last key frame, which ffmpeg shows as it can.
    ASSERT_EQ(CaptureCommand("ffprobe -v error -select_streams v:0 -show_entries packet=flags -of csv=p=0 '" + path +
                             "' | tail -n 1"),
              "K_\n");
    ASSERT_LT(n, c.Frames);
  } else if (c.CutInHeaderOf >= 0) {
    // The case: the file lists the cut frame, of which ffmpeg shows nothing.
    ASSERT_EQ(CaptureCommand("ffprobe -v error -select_streams v:0 -show_entries packet=pos -of csv=p=0 '" + path +
                             "' | wc -l"),
              std::to_string(c.CutInHeaderOf + 1) + "\n");
    ASSERT_EQ(n, c.CutInHeaderOf);
  } else if (c.Looped) {  // the case: ffmpeg shows fewer frames than the two copies have
    ASSERT_GT(n, c.Frames);
    ASSERT_LT(n, 2 * c.Frames);
  } else if (c.CutAt || c.SkipBytes || c.SkipPercent || *c.Remux) {
    ASSERT_GT(n, 1);
    ASSERT_LT(n, c.Frames);
    if (c.SkipPercent) {
      // The case: the film starts at no key frame.
      ASSERT_EQ(CaptureCommand("ffprobe -v error -select_streams v:0 -show_entries packet=flags -of csv=p=0 '" +
                               path + "' | grep -v '^$' | head -n 1 | grep -c K"),
                "0\n");
    }
  } else if (*c.CutSecond) {  // both parts' frames, the second's from its first shown
    ASSERT_GT(n, c.Frames);
  } else if (c.DamageAt) {  // ffmpeg shows the pictures it can make
    ASSERT_GE(n, c.Frames - 2);
    ASSERT_LE(n, c.Frames);
  } else if (c.ForeignSecond) {
    // The case: ffmpeg's decoder makes a picture or more of the second film's bytes,
    // far fewer than it has.
    ASSERT_GT(n, c.Frames);
    ASSERT_LT(n, c.Frames + c.SecondFrames / 2);
  } else {
    ASSERT_EQ(n, c.Frames + (*c.Second ? c.SecondFrames : 0) + (*c.Third ? c.SecondFrames : 0) - c.JoinDrops);
  }
  auto expectFrame = [&](int k) {
    if (c.ForeignSecond && k >= c.Frames && IO.GetAborting()) return;
    ASSERT_FALSE(IO.GetAborting()) << "frame " << k;
    ASSERT_EQ(IO.GetBitmap()->GetWidth(), shownW) << "frame " << k;
    ASSERT_EQ(IO.GetBitmap()->GetHeight(), shownH) << "frame " << k;
    ASSERT_LE(MaxDifference(BitmapRgb(IO.GetBitmap()), frames[k]), c.Exact ? 0 : 3) << "frame " << k;
  };
  std::vector<int> order;
  for (int k = 0; k < n; ++k) order.push_back(k);
  for (int k = n - 1; k >= 0; --k) order.push_back(k);
  for (int k = 0; k < n; ++k)
    if (k % PairStride == 0 || k >= n - 3) order.insert(order.end(), {0, k, n - 1, k});
  if (c.Shuffled) {
    std::vector<int> shuffled(order.begin(), order.begin() + n);
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
    order.insert(order.end(), shuffled.begin(), shuffled.end());
  }
  ASSERT_EQ(IO.OpenAVIFile(path), n);
  int reads = 0;
  for (int k : order) {
    SCOPED_TRACE("read " + std::to_string(reads++) + " of the orders over " + std::to_string(n) + " frames");
    IO.LoadFromAVI(k);
    ASSERT_NO_FATAL_FAILURE(expectFrame(k));
  }
  if (c.ForeignSecond) {  // past ffmpeg's last frame nothing is read
    IO.LoadFromAVI(n);
    EXPECT_TRUE(IO.GetAborting());
  }
  IO.CloseAVIFile();
  ASSERT_EQ(IO.OpenVideoFile(path), n);
  // The size the open dialog's preview and the thumbnails take.
  EXPECT_EQ(IO.GetParams()->Width, shownW);
  EXPECT_EQ(IO.GetParams()->Height, shownH);
  for (int k : {n - 1, 1, n / 2, 0, n - 2}) {
    IO.LoadFromVideoFile(k);
    ASSERT_NO_FATAL_FAILURE(expectFrame(k));
  }
  IO.CloseVideoFile();
  if (VXIsFilmFileName(path)) {
    for (int k : {n - 1, n / 2}) {
      IO.GetParams()->SetImageIndex(k);
      IO.LoadFromFile(path);
      ASSERT_NO_FATAL_FAILURE(expectFrame(k));
      EXPECT_EQ(IO.GetParams()->AVIFrameCount, n);
    }
    IO.GetParams()->SetImageIndex(0);
  }
}

INSTANTIATE_TEST_SUITE_P(Films, EveryFilmTest, ::testing::ValuesIn(FilmCases), FilmRowName);

// Films whose stated length is wrong, too large for their index to be read whole
// before they open: an MKV whose header says 20 s but which holds 60 s, and two
// transport streams joined where the second's timestamps jump 620 s ahead (ffmpeg
// states a duration of over 600 s for it). The count a film opens with is the same
// in every run, for the reader, OpenVideoFile and the image count alike, and is never
// thousands of frames that are not there; a frame past it is read (the read waits for
// the indexer) and the count follows what the reads find.
TEST_F(VideoTest, FilmCountsAreTheSameEverywhereInEveryRunAndReadsPastThemWait) {
  struct TCase {
    const char* Name;
    int StatedAtLeast;  // frames the stated duration gives at 25 per second
  };
  const TCase cases[] = {{"wrong.mkv", 500}, {"jump.ts", 15000}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = Dir / c.Name;
    if (std::string(c.Name) == "wrong.mkv") {
      MakeVideo(Dir, c.Name, "mjpeg -threads 1 -q:v 1", "320x240", 25, 1500);
      // The segment's duration (an 8-byte float in milliseconds) made 20 s.
      std::vector<uint8_t> bytes = ReadFileBytes(path);
      const uint8_t id[] = {0x44, 0x89, 0x88};
      auto at = std::search(bytes.begin(), bytes.end(), std::begin(id), std::end(id));
      ASSERT_NE(at, bytes.end());
      const double ms = 20000.0;
      uint64_t bits;
      std::memcpy(&bits, &ms, 8);
      for (int i = 0; i < 8; ++i) at[3 + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
      WriteFileBytes(path, bytes);
    } else {
      const std::string a = MakeVideo(Dir, "a.ts", "mpeg2video -threads 1 -g 1 -q:v 1", "400x300", 25, 500);
      const std::string b = MakeVideo(Dir, "b.ts", "mpeg2video -threads 1 -g 1 -q:v 1 -vf hflip -output_ts_offset 620",
                                      "400x300", 25, 496);
      std::vector<uint8_t> bytes = ReadFileBytes(a);
      const std::vector<uint8_t> more = ReadFileBytes(b);
      bytes.insert(bytes.end(), more.begin(), more.end());
      WriteFileBytes(path, bytes);
    }
    const int real = ProbeFrameCount(path);
    ASSERT_EQ(real, std::string(c.Name) == "wrong.mkv" ? 1500 : 996);
    // The case: too large to be indexed whole before it opens, with a stated length
    // that is wrong.
    ASSERT_GT(ReadFileBytes(path).size(), size_t{16} << 20);
    const double stated =
        std::atof(CaptureCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + path + "'").c_str());
    ASSERT_GE(static_cast<int>(stated * 25), c.StatedAtLeast);
    ASSERT_NE(static_cast<int>(stated * 25 + 0.5), real);

    int64_t opened = -1;
    for (int round = 0; round < 3; ++round) {
      TMediaFile film;
      ASSERT_TRUE(film.Open(path));
      if (opened < 0) opened = film.Info().FrameCount;
      EXPECT_EQ(film.Info().FrameCount, opened) << "round " << round;
      EXPECT_EQ(IO.OpenVideoFile(path), opened) << "round " << round;
      EXPECT_EQ(IO.GetParams()->VideoFrameCount, opened);
      IO.CloseVideoFile();
      EXPECT_EQ(VXGetImagesCount(path), opened) << "round " << round;
    }
    EXPECT_GT(opened, 0);
    EXPECT_LE(opened, real + real / 10);  // no frames made of a jump in the timestamps

    // The last frame is read past a count that is too small; past it there is none,
    // and the count is the film's.
    TMediaFile film;
    ASSERT_TRUE(film.Open(path));
    TMediaFrame frame;
    EXPECT_TRUE(film.ReadFrame(real - 1, frame));
    EXPECT_FALSE(film.ReadFrame(real, frame));
    EXPECT_EQ(film.Info().FrameCount, real);
    EXPECT_TRUE(film.IndexComplete());
    ASSERT_EQ(IO.OpenVideoFile(path), opened);
    IO.LoadFromVideoFile(real - 1);
    EXPECT_FALSE(IO.GetAborting());
    const int w = std::string(c.Name) == "wrong.mkv" ? 320 : 400, h = std::string(c.Name) == "wrong.mkv" ? 240 : 300;
    const std::vector<TRgb> expected = FfmpegFrames(
        "-i '" + path + "' -vf 'select=eq(n\\," + std::to_string(real - 1) + ")' -frames:v 1", w, h, true);
    ASSERT_EQ(expected.size(), 1u);
    EXPECT_LE(MaxDifference(BitmapRgb(IO.GetBitmap()), expected[0]), 3);
    IO.LoadFromVideoFile(real);
    EXPECT_TRUE(IO.GetAborting());
    EXPECT_EQ(IO.GetParams()->VideoFrameCount, real);
    IO.CloseVideoFile();
  }
}

// A bare MPEG-2 stream of three parts, the third of another size, too large to be
// indexed whole before it opens: it opens with more frames than ffmpeg shows (the
// decoder drops a picture where the size changes). Opened as AVI through the
// component, a read past its last frame fails and makes the component's count the
// film's, as the reader's.
TEST_F(VideoTest, AReadPastTheEndOfAFilmOpenedAsAviMakesItsCountTheFilms) {
  const std::string path = Dir / "parts.m2v";
  int status = 0;
  const std::string said = CaptureCommand(
      "for p in '720x576 60' '720x576 120' '352x288 180'; do set -- $p; ffmpeg -v error -y -f lavfi -i "
      "testsrc=size=$1:rate=25 -frames:v 34 -vf hue=h=$2,noise=alls=30:allf=t -c:v mpeg2video -g 12 -bf 2 -q:v 2 "
      "-maxrate 60M -bufsize 10M -f mpeg2video - >> '" + path + "' || exit 1; done 2>&1",
      &status);
  ASSERT_EQ(status, 0) << said;
  // The case: too large to be indexed before it opens, one picture dropped.
  ASSERT_GT(ReadFileBytes(path).size(), size_t{16} << 20);
  const int n = ProbeFrameCount(path);
  ASSERT_EQ(n, 101);
  const int32_t opened = IO.OpenAVIFile(path);
  ASSERT_GT(opened, n);
  IO.LoadFromAVI(n - 1);
  EXPECT_FALSE(IO.GetAborting());
  IO.LoadFromAVI(n);
  EXPECT_TRUE(IO.GetAborting());
  EXPECT_EQ(IO.GetParams()->AVIFrameCount, n);
  IO.CloseAVIFile();
}

// Films too large to be indexed whole before they open, whose count at open once came
// far from ffmpeg's: a heavy noisy opening and a near-still rest (in Matroska and in
// a transport stream, the rest so still that it holds almost no bytes), a Matroska written
// to a pipe (no duration), its stated duration made half and double what it holds,
// a variable rate (frames dropped) in Matroska and in a transport stream, and a rate
// that changes (a screen recording waking from idle, a film slowing, a slow part of
// large frames between two fast ones, a still picture at a frame a second between
// two fast parts, so small in bytes that it lies between two places probed; one
// that the first packets reach into; a slideshow at a frame a second before a part
// at 30, each in a transport stream, a program stream and Matroska), and program
// streams joined by bytes whose parts differ in rate of bytes or picture size. The
// count at open is within 5 % of ffmpeg's (10 % for parts that differ) and the same
// in every run, and exact once the index is whole; the variable-rate transport
// stream is read once by the indexer (its gaps are no joins to decode again), and
// opening reads a small part of it.
struct TCountCase {
  const char* Name;
  std::string Make;        // the shell command that writes it, % its path
  double StatedS = 0;      // the stated duration made this many seconds when not 0
  bool NoDuration = false; // the case: the file states no duration
  bool Heavy = false;      // the case: its first frames hold most of its bytes
  bool RateChanges = false;  // the case: its first packets' rate is far from the rest's
  // The case: the packets of its slow part, from 15.5 s to 49.5 s, hold less than
  // this share of its bytes, when not 0.
  double SlowShare = 0;
  // The case: ffmpeg shows this many frames, as many steps of a second apart as
  // Seconds in the transport stream SecondsOf of this table (of which it is a copy,
  // or itself), when not 0.
  int Frames = 0;
  int Seconds = 0;
  const char* SecondsOf = nullptr;
  // The case: its clock starts again this many times (parts joined; 600 frames),
  // when not 0.
  int Restarts = 0;
  // The case: joined by bytes from this many parts made apart (its path with .1,
  // .2... after it), each with its clock from its own start and each differing from
  // the one before in codec, picture size or bytes a frame, when not 0.
  int Parts = 0;
};

// The films of the table, made in Dir.
std::vector<TCountCase> CountCases(const TTempDir& Dir) {
  using TCase = TCountCase;
  const std::string noisy = "ffmpeg -v error -y -f lavfi -i testsrc2=size=640x480:rate=25 ";
  const std::string h264 = " -c:v libx264 -preset ultrafast -pix_fmt yuv420p ";
  const std::string pipe = noisy + "-frames:v 400 -vf noise=alls=30:allf=t" + h264 + "-crf 26 -f matroska - > %";
  const std::string vfr = noisy + "-frames:v 400 -vf \"noise=alls=30:allf=t,select='not(between(mod(n\\,25)\\,3\\,7))'\" "
                          "-fps_mode vfr" + h264 + "-crf 26 ";
  // A heavy opening and a still rest: nearly all of the film's time lies in the
  // last few bytes of the file, as a leap of its timestamps would.
  const std::string still = "ffmpeg -v error -y -f lavfi -i color=c=gray:size=640x480:rate=25 -frames:v 3000 "
                            "-vf \"noise=alls=100:allf=t:enable='lt(n,100)'\"" + h264 + "-crf 20 ";
  // 20 s at 5 frames a second then 40 s at 30; 20 s at 30 then 60 s at 2; 10 s at 30,
  // 40 s at 2 in frames of over 100 KB, and 10 s at 30.
  const std::string rates = "ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=30 ";
  const std::string rateH264 = " -fps_mode vfr -c:v libx264 -preset ultrafast -threads 1 -pix_fmt yuv420p ";
  const std::string waking =
      rates + "-t 60 -vf \"noise=alls=25:allf=t,select='gte(t\\,20)+not(mod(n\\,6))'\"" + rateH264 + "-crf 28 %";
  const std::string slowing =
      rates + "-t 80 -vf \"noise=alls=25:allf=t,select='lt(t\\,20)+not(mod(n\\,15))'\"" + rateH264 + "-crf 26 %";
  const std::string dip = rates + "-t 60 -vf \"noise=alls=25:allf=t,noise=alls=100:allf=t:enable='between(t\\,10\\,50)',"
                                  "select='lt(t\\,10)+gte(t\\,50)+not(mod(n\\,15))'\"" +
                          rateH264 + "-crf 26 -x264-params zones=300,379,q=6 %";
  // 15 s at 25 frames a second, 35 s of one still picture at one a second and 10 s
  // at 25, in MPEG-2 (whose still frames take a few hundred bytes).
  const std::string stillSlow =
      "ffmpeg -v error -y -f lavfi -i testsrc2=size=960x540:rate=25 -t 60 -vf \"split[a][b];[a][b]freezeframes="
      "first=375:last=1249:replace=375,select='lt(t\\,15)+gte(t\\,50)+not(mod(n\\,25))'\" -fps_mode vfr "
      "-c:v mpeg2video -b:v 8M -maxrate 8M -bufsize 4M %";
  // A still picture at a frame a second amid a film at 30: 250 frames, 40 of one
  // picture a second apart, 250 (540 frames; its first packets reach into the still
  // stretch); a slideshow, 60 pictures a second apart, then 20 s at 30 (660 frames).
  // Each in MPEG-2 in a transport stream, and its packets copied into a program
  // stream and into Matroska.
  const std::string slides = "ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=30 -vf \"";
  const std::string slidesMpeg2 = "\" -fps_mode vfr -c:v mpeg2video -b:v 8M -maxrate 8M -bufsize 2M %";
  const std::string midStill = slides + "trim=end_frame=1700,noise=alls=60:allf=t,split[a][b];[a][b]freezeframes="
                               "first=250:last=1449:replace=250,select='lt(n\\,250)+gte(n\\,1450)+"
                               "not(mod(n-250\\,30))'" + slidesMpeg2;
  const std::string slideshow =
      slides + "trim=end_frame=2400,noise=alls=60:allf=t,select='gte(n\\,1800)+not(mod(n\\,30))'" + slidesMpeg2;
  auto copied = [&](const char* From, const char* Options) {
    return "ffmpeg -v fatal -y -i '" + (Dir / From) + "' -c copy " + Options + " %";
  };
  // Three MPEG-2 program streams at 8 Mb/s joined, each with its clock from its own
  // start (600 frames).
  std::string restarts;
  for (int part = 0; part < 3; ++part)
    restarts += "ffmpeg -v error -y -f lavfi -i testsrc2=size=720x576:rate=25 -frames:v 200 -vf \"noise=alls=20:"
                "allf=t,hue=h=" + std::to_string(90 * part) + "\" -c:v mpeg2video -b:v 8M -minrate 8M -maxrate 8M "
                "-bufsize 2M -f vob - " + (part == 0 ? ">" : ">>") + " % && ";
  restarts += "true";
  // MPEG-2 program streams made apart, then joined by bytes: each of Parts a frame
  // count, a picture size and a rate of bytes (Mb/s).
  auto joined = [](std::vector<std::tuple<int, const char*, int>> Parts) {
    std::string make, join = "cat";
    int part = 0;
    for (const auto& [frames, size, mbps] : Parts) {
      const std::string name = "%." + std::to_string(++part), rate = std::to_string(mbps) + "M";
      make += "ffmpeg -v error -y -f lavfi -i testsrc2=size=" + std::string(size) + ":rate=25 -frames:v " +
              std::to_string(frames) + " -vf \"noise=alls=20:allf=t,hue=h=" + std::to_string(70 * part) +
              "\" -c:v mpeg2video -threads 2 -b:v " + rate + " -minrate " + rate + " -maxrate " + rate +
              " -bufsize 2M -f vob " + name + " && ";
      join += " " + name;
    }
    return make + join + " > %";
  };
  const TCase cases[] = {
      {"heavy.mkv", noisy + "-frames:v 1600 -vf \"noise=alls=100:allf=t:enable='lt(n,100)'\"" + h264 + "-crf 20 %", 0, false, true},
      {"still.mkv", still + "%", 0, false, true},
      {"still.ts", still + "%", 0, false, true},
      {"pipe.mkv", pipe, 0, true},
      {"half.mkv", pipe, 8},
      {"double.mkv", pipe, 32},
      {"vfr.mkv", vfr + "%"},
      {"vfr.ts", vfr + "%"},
      {.Name = "waking.ts", .Make = waking, .RateChanges = true},
      {.Name = "waking.mkv", .Make = waking, .RateChanges = true},
      {.Name = "slowing.ts", .Make = slowing, .RateChanges = true},
      {.Name = "dip.ts", .Make = dip, .RateChanges = true},
      {.Name = "stillslow.ts", .Make = stillSlow, .SlowShare = 0.02},
      {.Name = "stillslow.mkv", .Make = stillSlow, .SlowShare = 0.02},
      {.Name = "midstill.ts", .Make = midStill, .Frames = 540, .Seconds = 40, .SecondsOf = "midstill.ts"},
      {.Name = "midstill.mpg", .Make = copied("midstill.ts", "-f vob"), .Frames = 540, .Seconds = 40,
       .SecondsOf = "midstill.ts"},
      {.Name = "midstill.mkv", .Make = copied("midstill.ts", ""), .Frames = 540, .Seconds = 40,
       .SecondsOf = "midstill.ts"},
      {.Name = "slideshow.ts", .Make = slideshow, .Frames = 660, .Seconds = 60, .SecondsOf = "slideshow.ts"},
      {.Name = "slideshow.mpg", .Make = copied("slideshow.ts", "-f vob"), .Frames = 660, .Seconds = 60,
       .SecondsOf = "slideshow.ts"},
      {.Name = "slideshow.mkv", .Make = copied("slideshow.ts", ""), .Frames = 660, .Seconds = 60,
       .SecondsOf = "slideshow.ts"},
      {.Name = "restarts.mpg", .Make = restarts, .Restarts = 2},
      {.Name = "rates.mpg",
       .Make = joined({{250, "720x576", 8}, {250, "720x576", 2}, {250, "720x576", 6}}),
       .Parts = 3},
      {.Name = "sizes.mpg",
       .Make = joined({{200, "720x576", 6}, {500, "352x288", 1}, {150, "640x480", 4}, {250, "480x576", 3},
                       {200, "704x576", 8}}),
       .Parts = 5},
  };
  return {std::begin(cases), std::end(cases)};
}

// Writes film Name of the table, and first the film it is made from.
void MakeCountFilm(const TTempDir& Dir, const std::vector<TCountCase>& Cases, const std::string& Name) {
  const auto c = std::find_if(Cases.begin(), Cases.end(), [&](const TCountCase& C) { return Name == C.Name; });
  ASSERT_NE(c, Cases.end());
  if (c->SecondsOf && Name != c->SecondsOf) {
    MakeCountFilm(Dir, Cases, c->SecondsOf);
    if (testing::Test::HasFatalFailure()) return;
  }
  const std::string path = Dir / Name;
  std::string cmd;
  for (char ch : c->Make) cmd += ch == '%' ? "'" + path + "'" : std::string(1, ch);
  int status = 0;
  const std::string out = CaptureCommand(cmd + " 2>&1", &status);
  ASSERT_EQ(status, 0) << out;
}

// A row of the table each, so that rows run side by side.
class CountsAtOpen : public VideoTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(CountsAtOpen, AreNearFfmpegsAndExactOnceIndexed) {
  const std::vector<TCountCase> cases = CountCases(Dir);
  const auto row = std::find_if(cases.begin(), cases.end(), [](const TCountCase& C) {
    return std::string(C.Name) == GetParam();
  });
  ASSERT_NE(row, cases.end());
  const TCountCase& c = *row;
  {
    const std::string path = Dir / c.Name;
    ASSERT_NO_FATAL_FAILURE(MakeCountFilm(Dir, cases, c.Name));
    std::vector<uint8_t> bytes = ReadFileBytes(path);
    if (c.StatedS > 0) {
      // A copy to a file states the segment's duration (an 8-byte float in
      // milliseconds, near the start), which a pipe leaves out.
      const std::string copy = Dir / (std::string("copy-") + c.Name);
      ASSERT_EQ(std::system(("ffmpeg -v error -y -i '" + path + "' -c copy '" + copy + "'").c_str()), 0);
      bytes = ReadFileBytes(copy);
      const uint8_t id[] = {0x44, 0x89, 0x88};
      auto at = std::search(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), 4096), std::begin(id),
                            std::end(id));
      ASSERT_NE(at, bytes.begin() + std::min<size_t>(bytes.size(), 4096));
      const double ms = c.StatedS * 1000;
      uint64_t bits;
      std::memcpy(&bits, &ms, 8);
      for (int i = 0; i < 8; ++i) at[3 + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
      WriteFileBytes(path, bytes);
    }
    const double stated =
        std::atof(CaptureCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + path + "'").c_str());
    const int real = ProbeFrameCount(path);
    ASSERT_GT(real, 0);
    // The cases: too large to be indexed before opening; a stated length that is
    // none, or other than what the film holds.
    ASSERT_GT(bytes.size(), size_t{16} << 20);
    if (c.NoDuration) {
      ASSERT_EQ(stated, 0);
    } else if (c.StatedS > 0) {
      ASSERT_NEAR(stated, c.StatedS, 0.01);
    } else if (c.Heavy) {
      const int64_t opening = std::atoll(
          CaptureCommand("ffprobe -v error -select_streams v:0 -show_entries packet=size -of csv=p=0 '" + path +
                         "' | grep -v '^$' | head -n 100 | awk '{s+=$1} END {print s}'").c_str());
      ASSERT_GT(opening, static_cast<int64_t>(bytes.size()) / 2);
      ASSERT_EQ(static_cast<int>(stated * 25 + 0.5), real);
    } else if (c.RateChanges) {
      // The film's length at the rate of its first 256 packets is far from its count.
      const std::string span = CaptureCommand(
          "ffprobe -v error -select_streams v:0 -show_entries packet=pts_time -of csv=p=0 '" + path +
          "' | grep -v '^$' | head -n 256 | cut -d, -f1 | sort -g | sed -n '1p;$p'");
      double from = 0, to = 0;
      ASSERT_EQ(std::sscanf(span.c_str(), "%lf %lf", &from, &to), 2) << span;
      ASSERT_GT(to, from);
      const double byOpening = stated * 255 / (to - from);
      ASSERT_GT(std::abs(byOpening - real), real / 10.0) << byOpening;
    } else if (c.Parts > 0) {
      // Each part differs from the one before: in codec, picture size, or bytes a
      // frame by half or more; and the clock falls back where a part starts.
      std::string before;
      double beforeBytes = 0;
      for (int part = 1; part <= c.Parts; ++part) {
        const std::string name = path + "." + std::to_string(part);
        const std::string kind = CaptureCommand(
            "ffprobe -v error -select_streams v:0 -count_packets -show_entries "
            "stream=codec_name,width,height,nb_read_packets -of csv=p=0 '" + name + "' 2>/dev/null");
        char codec[32] = {};
        int width = 0, height = 0, packets = 0;
        ASSERT_EQ(std::sscanf(kind.c_str(), "%31[^,],%d,%d,%d", codec, &width, &height, &packets), 4) << kind;
        ASSERT_GT(packets, 0);
        const double frameBytes = static_cast<double>(ReadFileBytes(name).size()) / packets;
        const std::string shape = std::string(codec) + " " + std::to_string(width) + "x" + std::to_string(height);
        if (part > 1) {
          EXPECT_TRUE(shape != before || std::max(frameBytes, beforeBytes) > 1.5 * std::min(frameBytes, beforeBytes))
              << "part " << part << ": " << shape << ", " << frameBytes << " bytes a frame";
        }
        before = shape;
        beforeBytes = frameBytes;
      }
      const std::string falls = CaptureCommand(
          "ffprobe -v error -select_streams v:0 -show_entries packet=dts -of csv=p=0 '" + path +
          "' 2>/dev/null | grep -v '^$' | grep -v N/A | awk '{if (NR > 1 && $1 < p) n++; p = $1} END {print n + 0}'");
      ASSERT_GE(std::atoi(falls.c_str()), c.Parts - 1) << falls;
    } else if (c.Restarts > 0) {
      ASSERT_EQ(real, 600);
      // The decoding times fall back where each part starts.
      const std::string falls = CaptureCommand(
          "ffprobe -v error -select_streams v:0 -show_entries packet=dts -of csv=p=0 '" + path +
          "' | grep -v '^$' | grep -v N/A | awk '{if (NR > 1 && $1 < p) n++; p = $1} END {print n + 0}'");
      ASSERT_EQ(std::atoi(falls.c_str()), c.Restarts) << falls;
    } else if (c.Frames > 0) {
      ASSERT_EQ(real, c.Frames);
      // Counted on the frames the decoder times (a program stream leaves many
      // packets untimed), in the transport stream whose packets the file holds.
      const std::string steps = CaptureCommand(
          "ffprobe -v error -select_streams v:0 -show_entries frame=best_effort_timestamp_time -of csv=p=0 '" +
          (Dir / c.SecondsOf) + "' | grep -v '^$' | sort -g | awk '{if (NR > 1 && $1 - p > 0.9) n++; p = $1} "
          "END {print n + 0, NR}'");
      int seconds = 0, frames = 0;
      ASSERT_EQ(std::sscanf(steps.c_str(), "%d %d", &seconds, &frames), 2) << steps;
      ASSERT_EQ(seconds, c.Seconds) << steps;
      ASSERT_EQ(frames, c.Frames) << steps;
    } else {
      ASSERT_GT(std::abs(stated * 25 - real), real / 10.0) << stated;
    }
    if (c.SlowShare > 0) {
      const std::string slow = CaptureCommand(
          "ffprobe -v error -select_streams v:0 -show_entries packet=pts_time,size -of csv=p=0 '" + path +
          "' | grep -v '^$' | awk -F, '{t[NR] = $1; s[NR] = $2; if (NR == 1 || $1 < m) m = $1} "
          "END {for (i in t) if (t[i] - m > 15.5 && t[i] - m < 49.5) {b += s[i]; n++} print n, b}'");
      int frames = 0;
      double slowBytes = 0;
      ASSERT_EQ(std::sscanf(slow.c_str(), "%d %lf", &frames, &slowBytes), 2) << slow;
      ASSERT_EQ(frames, 34) << slow;
      ASSERT_LT(slowBytes, c.SlowShare * static_cast<double>(bytes.size())) << slow;
    }
    int64_t opened = -1;
    for (int round = 0; round < 2; ++round) {
      TMediaFile film;
      ASSERT_TRUE(film.Open(path));
      if (opened < 0) opened = film.Info().FrameCount;
      EXPECT_EQ(film.Info().FrameCount, opened) << "round " << round;
      EXPECT_LE(std::abs(opened - real), c.Parts > 0 ? real / 10 : real / 20) << opened << " for " << real;
      // A program stream has no header: as it opens, its streams are found by
      // reading up to FFmpeg's probe size (5 MB).
      const bool headless = std::string(c.Name).ends_with(".mpg");
      EXPECT_LT(film.BytesRead(), static_cast<int64_t>(bytes.size()) / 2 + (headless ? int64_t{5} << 20 : 0));
      ASSERT_TRUE(film.WaitForIndex());
      EXPECT_EQ(film.Info().FrameCount, real);
      // Each byte is read once by the indexer, besides what a demultiplexer reads
      // twice as it opens and finds its streams (up to FFmpeg's probe size, 5 MB).
      const int64_t size = static_cast<int64_t>(bytes.size());
      EXPECT_LE(film.IndexerBytesRead(), std::max(size * 11 / 10, size + (int64_t{6} << 20)));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Films, CountsAtOpen,
                         ::testing::Values("heavy.mkv", "still.mkv", "still.ts", "pipe.mkv", "half.mkv", "double.mkv",
                                           "vfr.mkv", "vfr.ts", "waking.ts", "waking.mkv", "slowing.ts", "dip.ts",
                                           "stillslow.ts", "stillslow.mkv", "midstill.ts", "midstill.mpg",
                                           "midstill.mkv", "slideshow.ts", "slideshow.mpg", "slideshow.mkv",
                                           "restarts.mpg", "rates.mpg", "sizes.mpg"),
                         [](const ::testing::TestParamInfo<const char*>& Info) {
                           std::string name = Info.param;
                           std::replace(name.begin(), name.end(), '.', '_');
                           return name;
                         });

// A transport stream too large to be indexed before it opens, whose H.264 stream
// goes on in MPEG-2 (a recording whose source changed its codec; ffmpeg's decoder
// makes a few pictures of the MPEG-2 bytes): the count at open leaves out the
// frames of the MPEG-2 part, whose times are none of the stream's, and is exact
// once the index is whole.
TEST_F(VideoTest, AFilmThatGoesOnInAnotherCodecOpensWithoutTheForeignPartsFrames) {
  const std::string h264 = Dir / "first.ts", mpeg2 = Dir / "second.ts", path = Dir / "codecs.ts";
  // The encoders' threads fixed, so that the bytes are the same on every machine:
  // with these, the decoder makes two pictures of one of the MPEG-2 pieces.
  for (const auto& [part, codec] : {std::pair{h264, "libx264 -preset ultrafast -pix_fmt yuv420p -threads 7"},
                                    std::pair{mpeg2, "mpeg2video -threads 6"}}) {
    int status = 0;
    const std::string out =
        CaptureCommand("ffmpeg -v error -y -f lavfi -i testsrc2=size=640x360:rate=25 -frames:v 1500 -c:v " +
                           std::string(codec) + " -b:v 2M '" + part + "' 2>&1",
                       &status);
    ASSERT_EQ(status, 0) << out;
  }
  std::vector<uint8_t> bytes = ReadFileBytes(h264);
  const std::vector<uint8_t> more = ReadFileBytes(mpeg2);
  bytes.insert(bytes.end(), more.begin(), more.end());
  WriteFileBytes(path, bytes);
  // The case: larger than what is indexed before opening, the MPEG-2 part a fifth
  // of it or more.
  ASSERT_GT(bytes.size(), size_t{20} << 20);
  ASSERT_GT(more.size(), bytes.size() / 5);
  const int64_t real = std::atoll(CaptureCommand("ffmpeg -v quiet -threads 1 -i '" + path +
                                                  "' -fps_mode passthrough -f framemd5 - | grep -vc '^#'")
                                       .c_str());
  ASSERT_GT(real, 1500);
  TMediaFile film;
  ASSERT_TRUE(film.Open(path));
  const int64_t opened = film.Info().FrameCount;
  EXPECT_GE(opened, 1500 * 9 / 10);
  EXPECT_LE(opened, real + real / 20);
  EXPECT_TRUE(film.WaitForIndex());
  EXPECT_EQ(film.Info().FrameCount, real);
}

// A Matroska film too large to be indexed before it opens, whose real clusters are
// followed by made-up ones (heads and blocks of any size, times of any value, data
// cut short, sizes past the file's end): the count at open reads its places and its
// end without reading past what it read (the sanitised build tells), and the film
// opens with a count.
TEST_F(VideoTest, ALargeMatroskaFileOfMadeUpClustersOpensWithACount) {
  const std::string head = MakeVideo(Dir, "head.mkv", "libx264 -pix_fmt yuv420p -g 10", "64x48", 25, 100);
  std::vector<uint8_t> bytes = ReadFileBytes(head);
  ASSERT_FALSE(bytes.empty());
  std::mt19937 random(11);
  auto byte = [&] { return static_cast<uint8_t>(random() & 0xFF); };
  while (bytes.size() < (size_t{17} << 20)) {
    switch (random() % 5) {
      case 0: bytes.insert(bytes.end(), {0x1F, 0x43, 0xB6, 0x75}); break;  // a cluster
      case 1: bytes.insert(bytes.end(), {0xE7, static_cast<uint8_t>(0x80 | (random() % 9))}); break;  // its time
      case 2: bytes.insert(bytes.end(), {0xA3, byte(), 0x81, byte(), byte(), byte()}); break;  // a block
      case 3: bytes.push_back(0xA0); break;  // a group
      default:
        for (int i = static_cast<int>(random() % 64); i > 0; --i) bytes.push_back(byte());
    }
  }
  const std::string path = Dir / "madeup.mkv";
  WriteFileBytes(path, bytes);
  TMediaFile film;
  ASSERT_TRUE(film.Open(path));
  EXPECT_GT(film.Info().FrameCount, 0);
}

// An MJPEG AVI of ten frames whose frame 4's picture is wiped, from its start-of-image
// marker to its end: the decoder finds no picture in it.
// Whole, when given, takes the frames ffmpeg decodes before the damage.
std::string MakeDamagedClip(const TTempDir& Dir, std::vector<TRgb>* Whole = nullptr) {
  const std::string path = MakeVideo(Dir, "clip.avi", "mjpeg -q:v 3");
  if (Whole) *Whole = FfmpegFrames(path, 64, 48);
  std::vector<uint8_t> bytes = ReadFileBytes(path);
  const uint8_t soi[] = {0xFF, 0xD8, 0xFF}, eoi[] = {0xFF, 0xD9};
  auto at = bytes.begin();
  for (int i = 0; i <= 4; ++i) {
    at = std::search(i ? at + 1 : at, bytes.end(), std::begin(soi), std::end(soi));
    EXPECT_NE(at, bytes.end()) << "picture " << i;
    if (at == bytes.end()) return path;
  }
  const auto end = std::search(at, bytes.end(), std::begin(eoi), std::end(eoi));
  EXPECT_NE(end, bytes.end());
  if (end == bytes.end()) return path;
  std::fill(at, end + 2, 0);
  WriteFileBytes(path, bytes);
  return path;
}

// A read that fails (a frame whose data is destroyed, an index past the end) leaves
// the next read whole, in whatever direction it goes; reading on goes past the
// damaged frame.
TEST_F(VideoTest, AFailedReadIsFollowedByAGoodOne) {
  std::vector<TRgb> frames;
  const std::string path = MakeDamagedClip(Dir, &frames);
  ASSERT_FALSE(HasFailure());
  ASSERT_EQ(frames.size(), 10u);
  {
    TMediaFile film;
    ASSERT_TRUE(film.Open(path));
    TMediaFrame frame;
    ASSERT_TRUE(film.ReadFrame(3, frame));
    EXPECT_FALSE(film.ReadNextFrame(frame));
    ASSERT_TRUE(film.ReadNextFrame(frame));
    EXPECT_EQ(frame.Index, 5);
    EXPECT_LE(MaxDifference(DibRgb(frame), frames[5]), 2);
  }
  ASSERT_EQ(IO.OpenAVIFile(path), 10);
  const std::pair<int, bool> reads[] = {{3, true}, {4, false}, {5, true}, {4, false}, {2, true},
                                        {12, false}, {6, true}, {4, false}, {0, true}, {9, true}};
  for (const auto& [k, good] : reads) {
    IO.LoadFromAVI(k);
    EXPECT_EQ(IO.GetAborting(), !good) << "frame " << k;
    if (good) {
      EXPECT_LE(MaxDifference(BitmapRgb(IO.GetBitmap()), frames[k]), 2) << "frame " << k;
    }
  }
  IO.CloseAVIFile();
}

// A frame late in a long group (x264's default groups of 250 frames, at 1080p) loads
// by its index: decoding the 248 frames before it is no reason to give up.
TEST_F(VideoTest, AFrameLateInALongGroupLoads) {
  if (CaptureCommand("ffmpeg -v error -hide_banner -encoders").find("libx264") == std::string::npos)
    GTEST_FAIL() << "ffmpeg has no H.264 encoder";
  const std::string path = Dir / "gop250.avi";
  int status = 0;
  const std::string out = CaptureCommand("ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -t 10.4 "
                                         "-c:v libx264 -preset ultrafast -pix_fmt yuv420p '" + path + "' 2>&1",
                                         &status);
  ASSERT_EQ(status, 0) << out;
  const std::vector<TRgb> frame = FfmpegFrames("-i '" + path + "' -vf 'select=eq(n\\,248)'", 1920, 1080, true);
  ASSERT_EQ(frame.size(), 1u);
  // The case: frame 248 is deep inside the first group.
  ASSERT_EQ(CaptureCommand("ffprobe -v error -select_streams v:0 -show_entries packet=flags -of csv=p=0 '" + path +
                           "' | head -n 250 | grep -c K"),
            "1\n");
  IO.GetParams()->SetImageIndex(248);
  IO.LoadFromFile(path);
  EXPECT_FALSE(IO.GetAborting());
  EXPECT_EQ(IO.GetParams()->AVIFrameCount, 260);
  EXPECT_LE(MaxDifference(BitmapRgb(IO.GetBitmap()), frame[0]), 3);
  IO.GetParams()->SetImageIndex(0);
}

// Films without an index of their own: a Matroska file written to a pipe (no cues),
// an FLV file and an MPEG program stream (some of its frames carry no time). Once the index is
// whole, a frame late in the film is decoded from its own group or the one before
// it: the read takes a few groups' bytes, not the film's, and gives ffmpeg's frame.
TEST_F(VideoTest, ALateFrameOfAFilmWithoutAnIndexReadsItsGroupsNotTheFilm) {
  struct TCase {
    const char* Name;
    const char* Make;  // the shell command that writes it, % its path
    int Frames, Group, Late;
  };
  const TCase cases[] = {
      {"pipe.mkv",
       "ffmpeg -v error -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 1500 -c:v libx264 -preset ultrafast "
       "-g 25 -f matroska - > %",
       1500, 25, 1400},
      {"long.flv",
       "ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 1500 -c:v flv1 -g 25 %", 1500, 25,
       1400},
      {"program.mpg",
       "ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 1000 -c:v mpeg2video -g 15 -bf 2 %",
       1000, 15, 899},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = Dir / c.Name;
    std::string cmd;
    for (const char* at = c.Make; *at; ++at) cmd += *at == '%' ? "'" + path + "'" : std::string(1, *at);
    int status = 0;
    const std::string out = CaptureCommand(cmd + " 2>&1", &status);
    ASSERT_EQ(status, 0) << out;
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    if (std::string(c.Name) == "pipe.mkv") {  // the case: no cues (their element's ID is not in the file)
      const uint8_t cues[] = {0x1C, 0x53, 0xBB, 0x6B};
      ASSERT_EQ(std::search(bytes.begin(), bytes.end(), std::begin(cues), std::end(cues)), bytes.end());
    }
    ASSERT_EQ(ProbeFrameCount(path), c.Frames);
    const std::vector<TRgb> expected = FfmpegFrames(
        "-i '" + path + "' -vf 'select=eq(n\\," + std::to_string(c.Late) + ")' -frames:v 1", 320, 240, true);
    ASSERT_EQ(expected.size(), 1u);
    TMediaFile film;
    ASSERT_TRUE(film.Open(path));
    ASSERT_TRUE(film.WaitForIndex());
    ASSERT_EQ(film.Info().FrameCount, c.Frames);
    const int64_t before = film.BytesRead();
    TMediaFrame frame;
    ASSERT_TRUE(film.ReadFrame(c.Late, frame));
    const int64_t groupBytes = static_cast<int64_t>(bytes.size()) * c.Group / c.Frames;
    // Two groups and some slack, and the reader's buffers (64 KB) the seek and the
    // end of the read fall into.
    EXPECT_LE(film.BytesRead() - before, 4 * groupBytes + 2 * 65536);
    EXPECT_LE(MaxDifference(DibRgb(frame), expected[0]), 3);
  }
}

// Films whose frames are found by counting the decoder's pictures (bare streams,
// program streams of four parts joined end to end): once a read decoded through the
// film, every key frame's frame is known, and a read far ahead of the decoder seeks
// to the key frame before it instead of decoding on through the film; the frames
// are ffmpeg's.
TEST_F(VideoTest, AReadOfACountedFilmNeverDecodesPastAKeyFrameWhoseFrameIsKnown) {
  struct TCase {
    const char* Name;
    const char* Codec;
    int Parts = 1;  // films of Frames / Parts frames each, joined end to end
  };
  constexpr int Frames = 300, Group = 30, Near = 5, Far = 280;
  const TCase cases[] = {{"bare.h264", "libx264 -preset ultrafast -bf 2 -g 30 -pix_fmt yuv420p"},
                         {"bare.m2v", "mpeg2video -bf 2 -g 30"},
                         {"parts.mpg", "mpeg2video -bf 2 -g 30 -f mpeg", 4}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string path = MakeVideo(Dir, c.Name, c.Codec, "320x240", 25, Frames / c.Parts);
    if (c.Parts > 1) {
      std::vector<uint8_t> joined;
      for (int p = 0; p < c.Parts; ++p) {
        const std::vector<uint8_t> part =
            ReadFileBytes(MakeVideo(Dir, std::to_string(p) + c.Name, std::string(c.Codec) + " -vf hue=h=" +
                                                                          std::to_string(60 * p),
                                    "320x240", 25, Frames / c.Parts));
        joined.insert(joined.end(), part.begin(), part.end());
      }
      WriteFileBytes(path, joined);
      ASSERT_EQ(ProbeFrameCount(path), Frames);  // the case: every part's frames
    }
    const std::vector<TRgb> expected = FfmpegFrames(
        "-i '" + path + "' -vf \"select='eq(n\\," + std::to_string(Near) + ")+eq(n\\," + std::to_string(Far) + ")'\"",
        320, 240, true);
    ASSERT_EQ(expected.size(), 2u);
    TMediaFile film;
    ASSERT_TRUE(film.Open(path));
    ASSERT_TRUE(film.WaitForIndex());
    ASSERT_EQ(film.Info().FrameCount, Frames);
    TMediaFrame frame;
    // The last frame, decoded from the start: every key frame's frame is learnt.
    ASSERT_TRUE(film.ReadFrame(Frames - 1, frame));
    ASSERT_TRUE(film.ReadFrame(Near, frame));
    EXPECT_LE(MaxDifference(DibRgb(frame), expected[0]), 3);
    const int64_t before = film.PicturesDecoded();
    ASSERT_TRUE(film.ReadFrame(Far, frame));
    EXPECT_LE(MaxDifference(DibRgb(frame), expected[1]), 3);
    // The group of the frame and the pictures a decoder holds back; decoding on from
    // the frame before takes every picture between.
    const int64_t decoded = film.PicturesDecoded() - before;
    EXPECT_GT(decoded, 0);
    EXPECT_LE(decoded, 2 * Group) << "decoded on from frame " << Near;
  }
}

// Opening a film whose container lists its frames (MP4) reads its header and the
// start of its data, not the film: a small part of a film of many megabytes.
TEST_F(VideoTest, OpeningReadsTheContainersListNotTheFilm) {
  const std::string path = Dir / "long.mp4";
  int status = 0;
  const std::string out = CaptureCommand("ffmpeg -v error -y -f lavfi -i testsrc2=size=640x360:rate=25 -t 120 "
                                         "-c:v mpeg4 -q:v 2 -g 250 '" + path + "' 2>&1", &status);
  ASSERT_EQ(status, 0) << out;
  const int64_t size = static_cast<int64_t>(ReadFileBytes(path).size());
  ASSERT_GT(size, 30 << 20);
  TMediaFile film;
  ASSERT_TRUE(film.Open(path));
  EXPECT_TRUE(film.IndexComplete());
  EXPECT_EQ(film.Info().FrameCount, 3000);
  EXPECT_GT(film.BytesRead(), 0);
  EXPECT_LT(film.BytesRead(), size / 20);
  EXPECT_EQ(film.IndexerBytesRead(), 0);
}

// A frame read again is given at once, and what follows it is the frame after it,
// wherever decoding had gone in between.
TEST_F(VideoTest, ReadingOnResumesAfterARepeatedFrame) {
  for (const TVideoCase& c : ResumeFilms) {
    SCOPED_TRACE(c.Name);
    const std::string path = MakeVideo(Dir, c.Name, c.Codec, "64x48", 25, 20);
    const std::vector<TRgb> frames = FfmpegFrames(path, 64, 48);
    ASSERT_EQ(frames.size(), 20u);
    TMediaFile film;
    ASSERT_TRUE(film.Open(path));
    TMediaFrame frame;
    auto expect = [&](bool Read, int k) {
      ASSERT_TRUE(Read) << "frame " << k;
      EXPECT_EQ(frame.Index, k);
      EXPECT_LE(MaxDifference(DibRgb(frame), frames[k]), 3) << "frame " << k;
    };
    for (int again = 0; again < 2; ++again) {
      ASSERT_NO_FATAL_FAILURE(expect(film.ReadFrame(5, frame), 5));
      for (int k = 6; k <= 8 + again * 4; ++k) ASSERT_NO_FATAL_FAILURE(expect(film.ReadNextFrame(frame), k));
    }
    ASSERT_NO_FATAL_FAILURE(expect(film.ReadFrame(12, frame), 12));
    ASSERT_NO_FATAL_FAILURE(expect(film.ReadFrame(12, frame), 12));
    ASSERT_NO_FATAL_FAILURE(expect(film.ReadNextFrame(frame), 13));
    EXPECT_FALSE(film.ReadFrame(20, frame));
    ASSERT_NO_FATAL_FAILURE(expect(film.ReadNextFrame(frame), 14));
  }
}

// A film frame takes a record of its own: nothing of the picture read before it stays
// (a 1-bit picture's bits, samples, colours and resolution; a PNG's text), and the
// frame saves as the 24-bit picture it is.
TEST_F(VideoTest, AFilmFrameTakesARecordOfItsOwnAndSavesInTwentyFourBits) {
  Python("import sys\nfrom PIL import Image\nfrom PIL.PngImagePlugin import PngInfo\n"
         "im = Image.new('1', (40, 30))\nim.paste(1, (0, 0, 20, 30))\n"
         "im.save(sys.argv[1], dpi=(50, 50))\ninfo = PngInfo()\ninfo.add_text('Title', 'before')\n"
         "Image.new('RGB', (8, 8)).save(sys.argv[2], pnginfo=info)\n",
         {Dir / "one.bmp", Dir / "text.png"});
  struct TCase {
    const char* Name;
    const char* Codec;
  };
  for (const TCase c : {TCase{"clip.mpg", "mpeg1video"}, {"clip.wmv", "wmv2"}, {"clip.avi", "mjpeg -q:v 3"}}) {
    SCOPED_TRACE(c.Name);
    const std::string film = MakeVideo(Dir, c.Name, c.Codec, "64x48", 25);
    for (const char* before : {"one.bmp", "text.png"}) {
      SCOPED_TRACE(before);
      IO.LoadFromFile(Dir / before);
      ASSERT_FALSE(IO.GetAborting());
      IO.LoadFromFile(film);
      ASSERT_FALSE(IO.GetAborting());
      const TIOParamsVals& p = *IO.GetParams();
      EXPECT_EQ(p.FileType, vxftAVI);
      EXPECT_EQ(p.AVIFrameCount, 10);
      EXPECT_EQ(p.AVIFrameDelay, 40);
      EXPECT_EQ(p.BitsPerSample, 8);
      EXPECT_EQ(p.SamplesPerPixel, 3);
      EXPECT_EQ(p.ColorMapCount, 0);
      EXPECT_EQ(p.GetDpiX(), VXDefaultDpiX);
      EXPECT_EQ(p.GetDpiY(), VXDefaultDpiY);
      EXPECT_EQ(p.Width, 64);
      EXPECT_EQ(p.Height, 48);
      EXPECT_EQ(p.PNGTextKeys.GetCount(), 0);
      const TRgb frame = BitmapRgb(IO.GetBitmap());
      for (const char* saved : {"frame.tif", "frame.png"}) {
        IO.SaveToFile(Dir / saved);
        ASSERT_FALSE(IO.GetAborting()) << saved;
        EXPECT_EQ(Python("import sys\nfrom PIL import Image\nprint(Image.open(sys.argv[1]).mode)", {Dir / saved}),
                  "RGB\n")
            << saved;
        EXPECT_EQ(MaxDifference(PillowRgb(Dir / saved), frame), 0) << saved;
      }
    }
  }
}

// Sets the display matrix of every track of an MP4 or MOV file (the 2 x 2 part, in
// whole units, given as "a,b,c,d"; the file keeps its size).
const char* const SetMatrixScript = R"(
import struct, sys
path = sys.argv[1]
a, b, c, d = (int(v) for v in sys.argv[2].split(','))
data = bytearray(open(path, 'rb').read())
found = 0
def walk(start, end):
    global found
    at = start
    while at + 8 <= end:
        size, kind = struct.unpack('>I4s', data[at:at+8])
        head = 8
        if size == 1:
            size = struct.unpack('>Q', data[at+8:at+16])[0]
            head = 16
        if size < head or at + size > end:
            return
        if kind in (b'moov', b'trak'):
            walk(at + head, at + size)
        if kind == b'tkhd':
            m = at + head + (52 if data[at + head] == 1 else 40)
            data[m:m+36] = struct.pack('>9i', a << 16, b << 16, 0, c << 16, d << 16, 0, 0, 0, 1 << 30)
            found += 1
        at += size
walk(0, len(data))
assert found > 0
open(path, 'wb').write(data)
)";

// A film whose display matrix turns or mirrors it (every quarter turn, each mirrored):
// its frames are ffmpeg's, turned as ffmpeg turns them, and the size stated by the
// reader and by opening the film (which the open dialog's preview and the thumbnails
// take) is theirs.
TEST_F(VideoTest, TurnedAndMirroredFilmsShowAsFfmpegShowsThem) {
  if (CaptureCommand("ffmpeg -v error -hide_banner -encoders").find("libx264") == std::string::npos)
    GTEST_FAIL() << "ffmpeg has no H.264 encoder";
  const std::string plain = MakeVideo(Dir, "plain.mp4", "libx264 -pix_fmt yuv420p -bf 2 -g 6", "96x64", 25, 12);
  struct TCase {
    const char* Matrix;
    bool Turned;  // shown 64 wide and 96 high
  };
  const TCase cases[] = {{"1,0,0,1", false},  {"0,1,-1,0", true}, {"-1,0,0,-1", false}, {"0,-1,1,0", true},
                         {"-1,0,0,1", false}, {"1,0,0,-1", false}, {"0,1,1,0", true},   {"0,-1,-1,0", true}};
  std::vector<TRgb> upright;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Matrix);
    const std::string path = Dir / "turned.mp4";
    WriteFileBytes(path, ReadFileBytes(plain));
    Python(SetMatrixScript, {path, c.Matrix});
    const int w = c.Turned ? 64 : 96, h = c.Turned ? 96 : 64;
    const std::vector<TRgb> frames = FfmpegFrames(path, w, h);
    ASSERT_EQ(frames.size(), 12u);
    if (upright.empty()) upright = frames;
    // The case: all but the first show another picture than the film stores.
    if (c.Matrix != cases[0].Matrix) {
      ASSERT_TRUE(c.Turned || MaxDifference(frames[3], upright[3]) != 0);
    }
    TMediaFile film;
    ASSERT_TRUE(film.Open(path));
    EXPECT_EQ(film.Info().Width, w);
    EXPECT_EQ(film.Info().Height, h);
    for (int k : {11, 0, 5, 4}) {
      TMediaFrame frame;
      ASSERT_TRUE(film.ReadFrame(k, frame)) << "frame " << k;
      ASSERT_EQ(frame.Width, w);
      ASSERT_EQ(frame.Height, h);
      EXPECT_LE(MaxDifference(DibRgb(frame), frames[k]), 3) << "frame " << k;
    }
    ASSERT_EQ(IO.OpenVideoFile(path), 12);
    EXPECT_EQ(IO.GetParams()->Width, w);
    EXPECT_EQ(IO.GetParams()->Height, h);
    IO.LoadFromVideoFile(7);
    EXPECT_FALSE(IO.GetAborting());
    EXPECT_EQ(IO.GetBitmap()->GetWidth(), w);
    EXPECT_LE(MaxDifference(BitmapRgb(IO.GetBitmap()), frames[7]), 3);
    IO.CloseVideoFile();
  }
}

// x264's open groups (their leading B-frames refer to the group before) over 500
// frames, as a transport stream and the same packets in Matroska and MP4: the last
// frame reads first in a fresh film and after frames near and far before it.
TEST_F(VideoTest, TheLastFrameOfOpenGroupsReadsFromAnywhere) {
  if (CaptureCommand("ffmpeg -v error -hide_banner -encoders").find("libx264") == std::string::npos)
    GTEST_FAIL() << "ffmpeg has no H.264 encoder";
  const std::string ts = MakeVideo(Dir, "open.ts", "libx264 -pix_fmt yuv420p -threads 1 -bf 3 -g 50 "
                                   "-x264-params open-gop=1", "160x120", 25, 500);
  for (const char* name : {"open.ts", "open.mkv", "open.mp4"}) {
    SCOPED_TRACE(name);
    const std::string path = Dir / name;
    if (path != ts) {
      int status = 0;
      const std::string out =
          CaptureCommand("ffmpeg -v error -y -i '" + ts + "' -c copy '" + path + "' 2>&1", &status);
      ASSERT_EQ(status, 0) << out;
    }
    const std::vector<TRgb> last = FfmpegFrames("-i '" + path + "' -vf 'select=eq(n\\,499)'", 160, 120, true);
    ASSERT_EQ(last.size(), 1u);
    ASSERT_EQ(ProbeFrameCount(path), 500);
    for (const std::vector<int>& reads : {std::vector<int>{499}, {498, 499}, {385, 499}, {0, 499}}) {
      TMediaFile film;
      ASSERT_TRUE(film.Open(path));
      TMediaFrame frame;
      for (int k : reads) ASSERT_TRUE(film.ReadFrame(k, frame)) << "frame " << k << " after " << reads[0];
      EXPECT_LE(MaxDifference(DibRgb(frame), last[0]), 3) << "after " << reads[0];
    }
  }
}

// A film of one group (no key frame after the first) in Matroska with its cues and in
// FLV: reading back from frame 180 to frame 90 reads the film up to that frame and
// not, besides, the rest of it (the demultiplexer's search for a key frame after the
// one it was sent to).
TEST_F(VideoTest, AReadBackInAFilmOfOneGroupReadsUpToItsFrame) {
  struct TCase {
    const char* Name;
    const char* Codec;
  };
  const TCase cases[] = {{"one.mkv", "libx264 -preset ultrafast -threads 1 -g 1000"}, {"one.flv", "flv1 -q:v 2 -g 1000"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    if (std::string(c.Codec).starts_with("libx264") &&
        CaptureCommand("ffmpeg -v error -hide_banner -encoders").find("libx264") == std::string::npos)
      continue;
    const std::string path = Dir / c.Name;
    int status = 0;
    const std::string out = CaptureCommand("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 250 "
                                           "-vf noise=alls=20:allf=t -c:v " + std::string(c.Codec) + " '" + path +
                                           "' 2>&1", &status);
    ASSERT_EQ(status, 0) << out;
    // The case: one key frame.
    ASSERT_EQ(CaptureCommand("ffprobe -v error -select_streams v:0 -show_entries packet=flags -of csv=p=0 '" + path +
                             "' | grep -c K"),
              "1\n");
    const int64_t size = static_cast<int64_t>(ReadFileBytes(path).size());
    const std::vector<TRgb> expected = FfmpegFrames("-i '" + path + "' -vf 'select=eq(n\\,90)'", 320, 240, true);
    ASSERT_EQ(expected.size(), 1u);
    TMediaFile film;
    ASSERT_TRUE(film.Open(path));
    ASSERT_TRUE(film.WaitForIndex());
    TMediaFrame frame;
    ASSERT_TRUE(film.ReadFrame(180, frame));
    const int64_t before = film.BytesRead();
    ASSERT_TRUE(film.ReadFrame(90, frame));
    // Frames 0 to 90 and the reader's buffers (64 KB) the seeks fall into.
    EXPECT_LE(film.BytesRead() - before, size * 91 / 250 + 8 * 65536);
    EXPECT_LE(MaxDifference(DibRgb(frame), expected[0]), 3);
  }
}

// ---- the video source -------------------------------------------------------------------------

TEST(VideoFormatNames, SubtypesByCodeBitsAndAlpha) {
  auto code = [](const char* S) {
    return uint32_t(uint8_t(S[0])) | uint32_t(uint8_t(S[1])) << 8 | uint32_t(uint8_t(S[2])) << 16 |
           uint32_t(uint8_t(S[3])) << 24;
  };
  struct TCase {
    uint32_t Code;
    int32_t Bits, AlphaBits;
    const char* Name;
  };
  const TCase cases[] = {{code("YUY2"), 16, 0, "YUY2"}, {code("MDVF"), 24, 0, "MDVF"}, {code("AYUV"), 32, 8, "AYUV"},
                         {code("AI44"), 8, 4, "AI44"},  {code("IA44"), 8, 4, "IA44"},  {code("XVID"), 24, 0, ""},
                         {0, 15, 0, "RGB555"},          {0, 16, 0, "RGB565"},          {0, 32, 0, "RGB32"},
                         {0, 16, 1, "ARGB1555"},        {0, 16, 4, "ARGB4444"},        {0, 32, 8, "ARGB32"},
                         {0, 12, 0, ""}};
  for (const TCase& c : cases) EXPECT_EQ(VXMediaSubtypeName(c.Code, c.Bits, c.AlphaBits), c.Name) << c.Name;
}

TEST_F(VideoTest, SourceTimeFormatsPositionsAndSamples) {
  const std::string path = MakeVideo(Dir, "raw.avi", "rawvideo -pix_fmt bgr24");
  TVXDirectShow ds;
  ds.InputFileName = path;
  ds.SampleGrabberEnabled = true;
  EXPECT_FALSE(ds.IsConnected());
  ds.Connect();
  ASSERT_TRUE(ds.IsConnected());
  EXPECT_EQ(ds.GetTimeFormat(), VXTimeFormatMediaTime);
  EXPECT_EQ(ds.GetDuration(), 6666666);  // 10 frames of 1/15 s in 100 ns units
  EXPECT_EQ(ds.GetAverageTimePerFrame(), 666667);
  ds.SelectTimeFormat(VXTimeFormatFrame);
  EXPECT_EQ(ds.GetDuration(), 10);
  ds.SelectTimeFormat(6);  // no such format: unchanged
  EXPECT_EQ(ds.GetTimeFormat(), VXTimeFormatFrame);
  ds.SelectTimeFormat(VXTimeFormatMediaTime | 0x80);  // bit 7 is ignored
  EXPECT_EQ(ds.GetTimeFormat(), VXTimeFormatMediaTime);
  ds.SelectTimeFormat(VXTimeFormatByte);  // a file source has no byte positions
  EXPECT_EQ(ds.GetTimeFormat(), VXTimeFormatMediaTime);

  int32_t w = -1, h = -1;
  String name = "kept";
  ds.GetVideoFormat(w, h, name);
  EXPECT_EQ(w, 64);
  EXPECT_EQ(h, 48);
  EXPECT_EQ(name, "kept");  // a file has no stream configuration naming its format

  // Media time 2,800,000 is 0.28 s: frame 4 at 15 frames per second.
  ds.SetPosition(2800000);
  EXPECT_EQ(ds.GetCurrentPosition(), 4 * 10000000LL / 15);
  TVXBitmap frame;
  ds.GetCurrentFrame(&frame);
  EXPECT_EQ(MaxDifference(BitmapRgb(&frame), FfmpegFrames(path, 64, 48).at(4)), 0);

  // A caller's sample: the exact size is copied, a short one is refused.
  const int64_t rowSize = 64 * 3;
  std::vector<uint8_t> sample(rowSize * 48);
  for (size_t i = 0; i < sample.size(); ++i) sample[i] = static_cast<uint8_t>(i / rowSize);  // row r has value r
  TVXBitmap target(10, 10, vx8g);
  ds.GetSample(sample.data(), static_cast<int64_t>(sample.size() - 1), &target);
  EXPECT_EQ(target.GetPixelFormat(), vx8g);
  ds.GetSample(sample.data(), static_cast<int64_t>(sample.size()), &target);
  ASSERT_EQ(target.GetPixelFormat(), vx24RGB);
  EXPECT_EQ(target.GetPixelRGB(5, 47).r, 0);  // the sample's first row is the bottom one
  EXPECT_EQ(target.GetPixelRGB(5, 0).r, 47);

  ds.Disconnect();
  EXPECT_FALSE(ds.IsConnected());
  EXPECT_EQ(ds.GetDuration(), 0);

  TVXDirectShow missing;
  missing.InputFileName = Dir / "none.avi";
  missing.Connect();
  EXPECT_FALSE(missing.IsConnected());
  TVXDirectShow dvd;
  dvd.DVDInputPath = "/dev/null";
  dvd.Connect();
  EXPECT_FALSE(dvd.IsConnected());  // no DVD graphs on this platform
}

// A headless form with a view that records its messages, and a video source posting
// to that view.
struct TPlayedVideo {
  explicit TPlayedVideo(const std::string& Path) {
    Headless();
    Form.SetBounds(0, 0, 120, 100);
    Form.Show();
    View = new TTestView(&Form);
    View->SetParent(&Form);
    View->SetBounds(0, 0, 80, 60);
    Application->ProcessMessages();
    Source.InputFileName = Path;
    Source.SampleGrabberEnabled = true;
    Source.SetMessageTarget(View->GetHandle(), VXM_DSHOWNEWFRAME, VXM_DSHOWEVENT);
    Source.Connect();
  }
  // Messages Msg that the view received from the source.
  int Count(UINT Msg) const {
    int n = 0;
    for (const auto& r : View->Received)
      if (r.Msg == Msg && r.LParam == reinterpret_cast<LPARAM>(&Source)) ++n;
    return n;
  }
  TForm Form{nullptr};
  TTestView* View = nullptr;
  TVXDirectShow Source;
};

TEST_F(VideoTest, SourcePostsNewFramesAndTheEndOfTheStream) {
  TPlayedVideo video(MakeVideo(Dir, "raw.avi", "rawvideo -pix_fmt bgr24"));
  TVXDirectShow& ds = video.Source;
  TTestView* view = video.View;
  ASSERT_TRUE(ds.IsConnected());
  auto count = [&](UINT Msg) { return video.Count(Msg); };
  ds.Pause();  // cues the first frame
  EXPECT_EQ(ds.GetState(), 1);
  ASSERT_TRUE(PumpUntil([&] { return count(VXM_DSHOWNEWFRAME) == 1; }));
  ds.Run();
  EXPECT_EQ(ds.GetState(), 2);
  ASSERT_TRUE(PumpUntil([&] { return count(VXM_DSHOWEVENT) == 1; }));
  EXPECT_EQ(count(VXM_DSHOWNEWFRAME), 10);  // the cued frame, then the nine after it
  for (const auto& r : view->Received) EXPECT_TRUE(r.MainThread);
  ds.Stop();
  EXPECT_EQ(ds.GetState(), 0);
}

// A damaged frame inside the film is passed over while it plays: the nine whole
// frames are shown, then the end of the stream.
TEST_F(VideoTest, PlayingGoesPastADamagedFrame) {
  TPlayedVideo video(MakeDamagedClip(Dir));
  ASSERT_FALSE(HasFailure());
  TVXDirectShow& ds = video.Source;
  ASSERT_TRUE(ds.IsConnected());
  ds.Pause();
  ASSERT_TRUE(PumpUntil([&] { return video.Count(VXM_DSHOWNEWFRAME) == 1; }));
  ds.Run();
  ASSERT_TRUE(PumpUntil([&] { return video.Count(VXM_DSHOWEVENT) == 1; }));
  EXPECT_EQ(video.Count(VXM_DSHOWNEWFRAME), 9);
  ds.Stop();
}

// A position set while the video plays is where it plays on from.
TEST_F(VideoTest, SeekingWhilePlayingPlaysOnFromThere) {
  const std::string path = MakeVideo(Dir, "slow.avi", "rawvideo -pix_fmt bgr24", "64x48", 5, 12);
  TPlayedVideo video(path);
  TVXDirectShow& ds = video.Source;
  ASSERT_TRUE(ds.IsConnected());
  ds.SelectTimeFormat(VXTimeFormatFrame);
  auto count = [&](UINT Msg) { return video.Count(Msg); };
  ds.Run();
  ASSERT_TRUE(PumpUntil([&] { return count(VXM_DSHOWNEWFRAME) >= 1; }));
  ds.SetPosition(9);
  // From here on the position never falls back before the frame asked for.
  int64_t lowest = 9;
  ASSERT_TRUE(PumpUntil([&] {
    lowest = std::min(lowest, ds.GetCurrentPosition());
    return count(VXM_DSHOWEVENT) == 1;
  }));
  EXPECT_EQ(lowest, 9);
  EXPECT_EQ(ds.GetCurrentPosition(), 11);
  TVXBitmap last;
  ds.GetCurrentFrame(&last);
  EXPECT_EQ(MaxDifference(BitmapRgb(&last), FfmpegFrames(path, 64, 48).at(11)), 0);
  ds.Stop();
}

// Paused and sent back to a frame it showed before, the video plays on from the frame
// after that one, to the end.
TEST_F(VideoTest, PlayingResumesAfterAPositionSetAgain) {
  for (const TVideoCase& c : ResumeFilms) {
    SCOPED_TRACE(c.Name);
    const std::string path = MakeVideo(Dir, c.Name, c.Codec, "64x48", 25, 20);
    TPlayedVideo video(path);
    TVXDirectShow& ds = video.Source;
    ASSERT_TRUE(ds.IsConnected());
    ds.SelectTimeFormat(VXTimeFormatFrame);
    auto count = [&] { return video.Count(VXM_DSHOWNEWFRAME); };
    auto showFive = [&] {
      for (int i = 0; i < 20; ++i) Application->ProcessMessages();
      const int before = count();
      ds.SetPosition(5);
      ASSERT_TRUE(PumpUntil([&] { return count() == before + 1; }));
    };
    ds.Pause();
    ASSERT_NO_FATAL_FAILURE(showFive());
    const int five = count();
    ds.Run();
    ASSERT_TRUE(PumpUntil([&] { return count() >= five + 3; }));
    ds.Pause();
    ASSERT_NO_FATAL_FAILURE(showFive());
    const int again = count();
    ds.Run();
    ASSERT_TRUE(PumpUntil([&] { return video.Count(VXM_DSHOWEVENT) == 1; }));
    EXPECT_EQ(count() - again, 14);  // frames 6 to 19
    EXPECT_EQ(ds.GetCurrentPosition(), 19);
    TVXBitmap last;
    ds.GetCurrentFrame(&last);
    EXPECT_LE(MaxDifference(BitmapRgb(&last), FfmpegFrames(path, 64, 48).at(19)), 3);
    ds.Stop();
  }
}

// Played to its end, the source stays running, as a filter graph does after it
// reports the end. A position set then is settled when SetPosition returns and the
// film plays on from it to the end again: what it shows is a frame from there on
// (which one depends on how soon the test looks), with that frame's picture, and
// frames 1, 2 and 3 come once each. Paused and set back, it shows exactly the frame
// set, and plays again when run.
TEST_F(VideoTest, SourcePlayedToTheEndShowsThePositionSetAndPlaysAgain) {
  const std::string path = MakeVideo(Dir, "slow.avi", "rawvideo -pix_fmt bgr24", "64x48", 2, 4);
  const std::vector<TRgb> frames = FfmpegFrames(path, 64, 48);
  ASSERT_EQ(frames.size(), 4u);
  TPlayedVideo video(path);
  TVXDirectShow& ds = video.Source;
  ASSERT_TRUE(ds.IsConnected());
  ds.SelectTimeFormat(VXTimeFormatFrame);
  auto count = [&](UINT Msg) { return video.Count(Msg); };
  auto shows = [&](int K) {
    TVXBitmap picture;
    ds.GetCurrentFrame(&picture);
    EXPECT_EQ(ds.GetCurrentPosition(), K);
    EXPECT_TRUE(ds.HasSample());
    EXPECT_EQ(MaxDifference(BitmapRgb(&picture), frames[K]), 0) << "frame " << K;
  };
  // The frame a playing source shows: its position and picture change together, so a
  // position read the same before and after the picture is the picture's.
  auto showsWhilePlaying = [&] {
    int64_t before = -1, after = -2;
    TVXBitmap picture;
    while (before != after) {
      before = ds.GetCurrentPosition();
      ds.GetCurrentFrame(&picture);
      after = ds.GetCurrentPosition();
    }
    EXPECT_TRUE(ds.HasSample());
    if (before < 0 || before >= 4) return before;
    EXPECT_EQ(MaxDifference(BitmapRgb(&picture), frames[size_t(before)]), 0) << "frame " << before;
    return before;
  };
  auto settled = [&] {
    for (int i = 0; i < 20; ++i) Application->ProcessMessages();
    return count(VXM_DSHOWNEWFRAME);
  };
  ds.Run();
  ASSERT_TRUE(PumpUntil([&] { return count(VXM_DSHOWEVENT) == 1; }));
  EXPECT_EQ(ds.GetState(), 2);
  shows(3);
  const int ended = settled();
  ds.SetPosition(1);
  const int64_t shown = showsWhilePlaying();
  EXPECT_GE(shown, 1);
  EXPECT_LE(shown, 3);
  ASSERT_TRUE(PumpUntil([&] { return count(VXM_DSHOWEVENT) == 2; }));
  EXPECT_EQ(settled() - ended, 3);  // frames 1, 2 and 3
  shows(3);
  ds.Pause();
  EXPECT_EQ(ds.GetState(), 1);
  ds.SetPosition(0);
  shows(0);
  const int paused = settled();
  ds.Run();
  EXPECT_EQ(ds.GetState(), 2);
  ASSERT_TRUE(PumpUntil([&] { return count(VXM_DSHOWEVENT) == 3; }));
  EXPECT_EQ(settled() - paused, 3);  // frames 1, 2 and 3
  shows(3);
  ds.Stop();
  EXPECT_EQ(ds.GetState(), 0);
}

}  // namespace
