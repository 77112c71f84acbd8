// Films whose container cannot vouch that a seek lands where a decode from the start
// would: bare streams begun inside an intra refresh or an open group, damaged
// streams, a refresh cut copied into Matroska, program streams of four parts joined,
// a bare stream that ends in parameter sets alone, parts of other sizes joined into
// AVI and into a bare MPEG-2 stream, a join in AVI whose check could decode nothing,
// MP4 and MOV with damage or a cut start, damaged Matroska films. Each frame is
// judged against ffmpeg's on one thread, read shuffled and backward on fresh opens
// once the film's pictures are learnt, and shuffled right after open: exact, failed
// or wrong, and no read is wrong. Joined and damaged films whose reads, once the film
// is checked, decode about a group each, never from the film's start.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <numeric>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "io_testutil.h"
#include "mediafile.h"
#include "testtools.h"
#include "video_testutil.h"

using namespace iotest;

namespace {

// Cuts off the start of a file (argv[1]) at the first NAL unit of a slice that is no
// IDR (H.264 type 1, HEVC types 0 to 9) past the share argv[2] (in hundredths) of
// it, as a recording begun mid-stream; argv[3] is "hevc" for HEVC.
const char* const CutAtSliceScript = R"(
import sys
path, share, hevc = sys.argv[1], int(sys.argv[2]), sys.argv[3] == 'hevc'
b = open(path, 'rb').read()
at = len(b) * share // 100
while True:
    at = b.find(b'\0\0\1', at + 1)
    t = (b[at + 3] >> 1) & 0x3F if hevc else b[at + 3] & 0x1F
    if (hevc and t <= 9) or (not hevc and t == 1): break
if b[at - 1] == 0: at -= 1
open(path, 'wb').write(b[at:])
)";

// Damages a file (argv[1]): "zero S N" blanks N bytes at the share S (in hundredths)
// of it; "drop N" takes out three runs of N transport packets
// (at 30, 50 and 70 % of it); "lose N" loses each transport packet with the
// chance N in a thousand; "flip N [A B]" flips N bits past its first tenth
// (between the shares A and B of it, in hundredths); "sps"
// appends the stream's first sequence parameter set alone, as a stream cut after
// one ends; "group N" blanks the data of the packets from the key frame before
// packet N up to it, so that the decoder makes no picture of that group; "noctts 0"
// turns an MP4 or MOV's composition offsets into a box of no meaning.
const char* const DamageScript = R"(
import sys, random, json, subprocess
path, how, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
b = bytearray(open(path, 'rb').read())
if how == 'zero':
    at = len(b) * n // 100
    size = int(sys.argv[4])
    b[at:at + size] = bytes(size)
elif how == 'drop':
    packets = len(b) // 188
    for share in (70, 50, 30):
        at = packets * share // 100 * 188
        del b[at:at + n * 188]
elif how == 'lose':
    r = random.Random(5)
    packets = [b[at:at + 188] for at in range(0, len(b) - len(b) % 188, 188)]
    b = bytearray(b''.join(p for p in packets if r.randrange(1000) >= n))
elif how == 'flip':
    r = random.Random(5)
    lo, hi = (len(b) * int(sys.argv[4]) // 100, len(b) * int(sys.argv[5]) // 100) if len(sys.argv) > 5 else (len(b) // 10, len(b))
    for i in range(n):
        at = r.randrange(lo, hi)
        b[at] ^= 1 << r.randrange(8)
elif how == 'sps':
    at = b.find(b'\0\0\1\x67')
    end = b.find(b'\0\0\1', at + 3)
    b += b'\0' + b[at:end]
elif how == 'noctts':
    at = b.find(b'ctts')
    assert at > 0
    b[at:at + 4] = b'free'
elif how == 'group':
    probe = subprocess.run(['ffprobe', '-v', 'error', '-select_streams', 'v:0', '-show_entries',
                            'packet=pos,size,flags', '-of', 'json', path], capture_output=True, text=True, check=True)
    packets = json.loads(probe.stdout)['packets']
    key = max(i for i, p in enumerate(packets) if p['flags'].startswith('K') and i < n)
    for p in packets[key:n]:
        b[int(p['pos']):int(p['pos']) + int(p['size'])] = bytes(int(p['size']))
open(path, 'wb').write(b)
)";

struct TJudgedCase {
  const char* Name;
  // The shell commands that make the film at %.
  const char* Make;
  const char* Size;
  // Where not 0, Make wrote a transport stream at %.ts, whose first share (in
  // hundredths) is cut off at a packet's end before ffmpeg copies it to %.
  int TsCutPercent = 0;
  // What is done to it after (DamageScript's and CutAtSliceScript's arguments),
  // where not empty.
  const char* Damage = "";
  const char* Cut = "";
  // The share of ffmpeg's frames (in hundredths) read exact in each order, at least.
  int ExactPercent = 100;
  // The count is ffmpeg's at open.
  bool CountAtOpen = false;
};

const TJudgedCase JudgedCases[] = {
    // A bare H.264 stream of an intra refresh begun mid-stream (copied out of a
    // transport stream cut there): ffmpeg shows its pictures from the first whole one.
    {.Name = "refreshcut.h264",
     .Make = "ffmpeg -v error -y -f lavfi -i testsrc=size=288x160:rate=25 -frames:v 300 -c:v libx264 "
             "-pix_fmt yuv420p -x264-params intra-refresh=1:keyint=36 -f mpegts %.ts",
     .Size = "288x160",
     .TsCutPercent = 62,
     .CountAtOpen = true},
    // Bare HEVC begun inside an open group: the pictures before the first key frame
    // are frames.
    {.Name = "opencut.hevc",
     .Make = "ffmpeg -v error -y -f lavfi -i testsrc=size=160x96:rate=25 -frames:v 150 -c:v libx265 "
             "-pix_fmt yuv420p -x265-params log-level=none:keyint=25 -f hevc %",
     .Size = "160x96",
     .Cut = "45 hevc",
     .CountAtOpen = true},
    // H.264 in a transport stream with three runs of packets lost: pictures made of
    // what lacks its references, which only a decode from the start makes as ffmpeg.
    {.Name = "dropped.ts",
     .Make = "ffmpeg -v error -y -f lavfi -i testsrc=size=160x96:rate=25 -frames:v 150 -c:v libx264 "
             "-pix_fmt yuv420p -g 25 -f mpegts %",
     .Size = "160x96",
     .Damage = "drop 7"},
    // A bare H.264 stream with bits flipped.
    {.Name = "flipped.h264",
     .Make = "ffmpeg -v error -y -f lavfi -i testsrc=size=160x96:rate=25 -frames:v 150 -c:v libx264 "
             "-pix_fmt yuv420p -g 25 -f h264 %",
     .Size = "160x96",
     .Damage = "flip 40",
     .ExactPercent = 50},
    // An intra refresh begun mid-stream, copied into Matroska, whose first key frame
    // is a recovery point: the pictures before the refresh is whole are no frames.
    {.Name = "refreshcut.mkv",
     .Make = "ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -frames:v 140 -c:v libx264 "
             "-pix_fmt yuv420p -x264-params intra-refresh=1:keyint=30 -f mpegts %.ts",
     .Size = "320x240",
     .TsCutPercent = 30,
     .CountAtOpen = true},
    // MP4 whose moov comes first, with bytes blanked in its middle: ffmpeg shows no
    // picture of the packets it cannot decode, which the list still places.
    {.Name = "zeroed.mp4",
     .Make = "ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -frames:v 200 -c:v libx264 "
             "-pix_fmt yuv420p -bf 2 -g 40 -movflags +faststart %",
     .Size = "320x240",
     .Damage = "zero 45 5000",
     },
    // A cut of an intra refresh copied into MP4 and into MOV: the list places the
    // pictures the decoder withholds until the refresh is whole.
    {.Name = "refreshcut.mp4",
     .Make = "ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -frames:v 230 -c:v libx264 "
             "-pix_fmt yuv420p -x264-params intra-refresh=1:keyint=40 -f mpegts %.ts",
     .Size = "320x240",
     .TsCutPercent = 61},
    {.Name = "refreshcut.mov",
     .Make = "ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -frames:v 140 -c:v libx264 "
             "-pix_fmt yuv420p -x264-params intra-refresh=1:keyint=40 -f mpegts %.ts",
     .Size = "320x240",
     .TsCutPercent = 40},
    // MOV with B-frames whose composition offsets are lost: every frame's time is
    // its decoding time, and the decoder shows the pictures in another order.
    {.Name = "offsetslost.mov",
     .Make = "ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -frames:v 200 -c:v libx264 "
             "-pix_fmt yuv420p -bf 2 -g 40 %",
     .Size = "320x240",
     .Damage = "noctts 0"},
    // A noisy Matroska film with bytes blanked in its middle: the decoder conceals
    // the damage, and the pictures it makes hang on where decoding started.
    {.Name = "zeroed.mkv",
     .Make = "ffmpeg -v error -y -f lavfi -i testsrc=size=192x128:rate=25 -vf noise=alls=40:allf=t -frames:v 150 "
             "-c:v libx264 -pix_fmt yuv420p -bf 3 -g 30 %",
     .Size = "192x128",
     .Damage = "zero 50 3000",
     },
    // Matroska with bytes blanked across the end of a block and the block headers
    // after it: the demultiplexer finds its way again further on, and ffmpeg shows no
    // picture of the blanked block, which the film's packets still hold.
    {.Name = "zeroed.dropped.mkv",
     .Make = "ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -frames:v 200 -c:v libx264 "
             "-pix_fmt yuv420p -bf 2 -g 40 %",
     .Size = "320x240",
     .Damage = "zero 30 600"},
    // A larger noisy Matroska film, blanked where the decoder conceals the damage
    // otherwise on several threads than on one: a decoder on several threads does
    // not always mark the pictures it conceals, and reads right after open gave
    // them. The blanked key frame is concealed from what the decoder went through
    // since the film's start: no key frame before it gives its group as ffmpeg does,
    // and a read of one of those frames decodes from the start.
    {.Name = "zeroed.concealed.mkv",
     .Make = "ffmpeg -v error -y -f lavfi -i testsrc2=size=256x144:rate=25 -vf noise=alls=40:allf=t -frames:v 200 "
             "-c:v libx264 -pix_fmt yuv420p -bf 3 -g 30 %",
     .Size = "256x144",
     .Damage = "zero 55 3000"},
    // Four program streams joined end to end.
    {.Name = "parts.mpg",
     .Make = "for i in 1 2 3 4; do ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=25 -frames:v 60 "
             "-vf hue=h=$((i*60)) -c:v mpeg2video -g 15 -bf 2 -f mpeg %$i; done && cat %1 %2 %3 %4 > %",
     .Size = "176x144"},
    // A bare H.264 stream that ends in a packet of parameter sets alone.
    {.Name = "endsinsps.h264",
     .Make = "ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=25 -frames:v 12 -c:v libx264 "
             "-pix_fmt yuv420p -f h264 %",
     .Size = "64x48",
     .Damage = "sps 0",
     .CountAtOpen = true},
    // MPEG-2 films of two sizes joined into AVI by ffmpeg: the decoder drops the
    // picture it held back where the size changes, which the AVI's list holds.
    {.Name = "sizes.avi",
     .Make = "for s in 176x144 128x96; do ffmpeg -v error -y -f lavfi -i testsrc=size=$s:rate=25 -frames:v 54 "
             "-c:v mpeg2video -g 15 -bf 2 %$s.avi && echo file %$s.avi >> %.txt; done && "
             "ffmpeg -v error -y -f concat -safe 0 -i %.txt -c copy %",
     .Size = "176x144"},
    // A bare MPEG-2 stream of three parts joined by bytes, the third of another size.
    {.Name = "parts.m2v",
     .Make = "for p in '176x144 60' '176x144 120' '128x96 180'; do set -- $p; ffmpeg -v error -y -f lavfi -i "
             "testsrc=size=$1:rate=25 -frames:v 34 -vf hue=h=$2 -c:v mpeg2video -g 12 -bf 2 -f mpeg2video - >> %; done",
     .Size = "176x144",
     .CountAtOpen = true},
    // Two parts with other sequence headers joined in AVI, which lists every packet,
    // the group before the join blanked: the check of the join can decode none of
    // its pictures, so where the frames after it lie is not known.
    {.Name = "unchecked.avi",
     .Make = "ffmpeg -v error -y -f lavfi -i testsrc=size=160x96:rate=25 -frames:v 30 -c:v mpeg4 -g 12 -bf 2 %1.avi && "
             "ffmpeg -v error -y -f lavfi -i testsrc=size=160x96:rate=25 -frames:v 25 -vf hflip -c:v mpeg4 -g 12 "
             "-bf 2 -mpeg_quant 1 %2.avi && echo file %1.avi > %.txt && echo file %2.avi >> %.txt && "
             "ffmpeg -v error -y -f concat -safe 0 -i %.txt -c copy %",
     .Size = "160x96",
     .Damage = "group 30",
     .ExactPercent = 40},
};

void PrintTo(const TJudgedCase& Row, std::ostream* Out) { *Out << Row.Name; }

std::string JudgedRowName(const ::testing::TestParamInfo<TJudgedCase>& Row) {
  std::string name = Row.param.Name;
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
}

// Replaces every Key in Text with With.
std::string Replaced(std::string Text, const std::string& Key, const std::string& With) {
  for (size_t at = Text.find(Key); at != std::string::npos; at = Text.find(Key, at + With.size()))
    Text.replace(at, Key.size(), With);
  return Text;
}

class JudgedFilmTest : public ::testing::TestWithParam<TJudgedCase> {
 protected:
  void SetUp() override {
    if (!HaveFfmpeg()) GTEST_FAIL() << "ffmpeg is not installed (scripts/install-deps.sh installs it)";
  }
  TTempDir Dir;
};

TEST_P(JudgedFilmTest, EveryReadIsFfmpegsFrameOrFails) {
  const TJudgedCase& c = GetParam();
  int w = 0, h = 0;
  ASSERT_EQ(std::sscanf(c.Size, "%dx%d", &w, &h), 2);
  const std::string path = Dir / c.Name;
  const std::string make = Replaced(c.Make, "%", "'" + path + "'");
  int status = 0;
  std::string said = CaptureCommand(make + " 2>&1", &status);
  ASSERT_EQ(status, 0) << said;
  if (c.TsCutPercent) {
    std::vector<uint8_t> bytes = ReadFileBytes(path + ".ts");
    bytes.erase(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(bytes.size() * c.TsCutPercent / 100 / 188 * 188));
    WriteFileBytes(path + ".ts", bytes);
    said = CaptureCommand("ffmpeg -v error -y -i '" + path + ".ts' -c copy " +
                          (std::string(c.Name).ends_with(".h264") ? "-f h264 " : "") + "'" + path + "' 2>&1", &status);
    ASSERT_EQ(status, 0) << said;
  }
  if (*c.Damage) {
    std::vector<std::string> args{path};
    for (std::string rest = c.Damage; !rest.empty();) {
      const size_t space = rest.find(' ');
      args.push_back(rest.substr(0, space));
      rest = space == std::string::npos ? "" : rest.substr(space + 1);
    }
    Python(DamageScript, args);
  }
  if (*c.Cut) {
    const std::string cut = c.Cut;
    Python(CutAtSliceScript, {path, cut.substr(0, cut.find(' ')), cut.substr(cut.find(' ') + 1)});
  }
  const std::vector<TRgb> frames = FfmpegFrames("-threads 1 -i '" + path + "'", w, h, true);
  const int n = static_cast<int>(frames.size());
  ASSERT_GT(n, 5);
  // The case: each film is one the container cannot vouch for.
  const std::string name = c.Name;
  const int packets = std::atoi(
      CaptureCommand("ffprobe -v error -select_streams v:0 -show_entries packet=pos -of csv=p=0 '" + path +
                     "' | grep -vc '^$'")
          .c_str());
  if (c.TsCutPercent || *c.Cut) {
    // The case: begun mid-stream, it has packets ffmpeg shows no picture of.
    ASSERT_GT(packets, n);
  }
  if (name == "flipped.h264" || name == "dropped.ts" || name == "zeroed.concealed.mkv") {
    // ffmpeg on several threads shows other pictures of the damage than on one.
    const std::vector<TRgb> threaded = FfmpegFrames("-threads 4 -thread_type frame -i '" + path + "'", w, h, true);
    bool differ = threaded.size() != frames.size();
    for (size_t k = 0; !differ && k < frames.size(); ++k) differ = MaxDifference(threaded[k], frames[k]) > 3;
    ASSERT_TRUE(differ) << "the damage makes the same pictures on any thread";
  }
  if (name == "parts.mpg") {  // the case: four parts, the clock starting again at each
    ASSERT_EQ(n, 240);
  }
  if (name == "unchecked.avi") {  // the case: 55 packets, the blanked group's 8 shown by none
    ASSERT_EQ(n, 47);
    ASSERT_EQ(packets, 55);
  }
  if (name == "sizes.avi") {  // the case: two sizes, one picture fewer than the list holds
    ASSERT_EQ(CaptureCommand("ffprobe -v error -select_streams v:0 -show_entries frame=width -of csv=p=0 '" + path +
                             "' | cut -d, -f1 | grep -v '^$' | sort -u | wc -l"),
              "2\n");
    ASSERT_EQ(CaptureCommand("ffprobe -v error -select_streams v:0 -show_entries stream=nb_frames -of csv=p=0 '" +
                             path + "' | cut -d, -f1 | grep -v '^$'"),
              "108\n");
    ASSERT_EQ(n, 107);
  }
  if (name == "parts.m2v") {  // the case: 102 pictures, one dropped where the size changes
    ASSERT_EQ(packets, 102);
    ASSERT_EQ(n, 101);
  }
  if (name == "endsinsps.h264") {  // the case: a last packet ffmpeg makes no picture of
    ASSERT_EQ(n, 12);
    ASSERT_EQ(packets, 13);
  }
  if (name.starts_with("zeroed.")) {  // the case: the decoder meets the damage
    ASSERT_NE(CaptureCommand("ffmpeg -v error -threads 1 -i '" + path + "' -f null - 2>&1"), "");
  }
  if (name == "offsetslost.mov") {  // the case: B-frames, every packet's time its decoding time
    ASSERT_EQ(CaptureCommand("ffprobe -v error -select_streams v:0 -show_entries stream=has_b_frames -of csv=p=0 '" +
                             path + "'"),
              "2\n");
    ASSERT_EQ(CaptureCommand("ffprobe -v error -select_streams v:0 -show_entries packet=pts,dts -of csv=p=0 '" + path +
                             "' | awk -F, '$1 != $2' | wc -l"),
              "0\n");
  }
  if (name == "zeroed.mp4" || name == "zeroed.dropped.mkv") {  // the case: packets ffmpeg shows no picture of
    ASSERT_GT(packets, n);
  }
  // Read once the film's pictures are learnt, shuffled and backward; and shuffled
  // right after open, where a read of a film already doubted waits for its picture.
  for (const char* order_name : {"shuffled", "backward", "at once"}) {
    SCOPED_TRACE(order_name);
    const std::string how = order_name;
    const bool waits = how != "at once";
    TMediaFile film;
    ASSERT_TRUE(film.Open(path));
    if (c.CountAtOpen) {
      EXPECT_EQ(film.Info().FrameCount, n);
    }
    if (waits) {
      ASSERT_TRUE(film.WaitForPictures());
      // Once the pictures are learnt, the count is ffmpeg's.
      EXPECT_EQ(film.Info().FrameCount, n);
    }
    std::vector<int> order;
    for (int k = 0; k < n; ++k) order.push_back(k);
    if (how == "backward") std::reverse(order.begin(), order.end());
    else std::shuffle(order.begin(), order.end(), std::mt19937(7));
    int exact = 0, failed = 0, wrong = 0;
    std::string wrongs;
    for (const int k : order) {
      TMediaFrame frame;
      if (!film.ReadFrame(k, frame)) {
        ++failed;
        continue;
      }
      const TRgb got = DibRgb(frame);
      if (got.Width == w && got.Height == h && MaxDifference(got, frames[k]) <= 3) {
        ++exact;
      } else {
        ++wrong;
        wrongs += " " + std::to_string(k);
      }
    }
    std::printf("%s %s: ffmpeg %d, exact %d, failed %d, wrong %d, pictures decoded a read %.1f\n", c.Name,
                order_name, n, exact, failed, wrong, static_cast<double>(film.PicturesDecoded()) / n);
    EXPECT_EQ(wrong, 0) << "frames read as other pictures:" << wrongs;
    if (!waits) continue;
    EXPECT_GE(exact * 100, c.ExactPercent * n);
    // A read never lowers the count below ffmpeg's frames.
    EXPECT_EQ(film.Info().FrameCount, n);
    TMediaFrame past;
    EXPECT_FALSE(film.ReadFrame(n, past));
  }
  // Through the I/O component, right after it opened the film: a picture given is
  // ffmpeg's frame.
  StartIO();
  TVistrelIO io(nullptr);
  int given = 0;
  for (const bool avi : {true, false}) {
    SCOPED_TRACE(avi ? "LoadFromAVI" : "LoadFromVideoFile");
    ASSERT_GT(avi ? io.OpenAVIFile(path) : io.OpenVideoFile(path), 0);
    for (const int k : {n / 5, 4 * n / 5, n / 2, 1, n - 2}) {
      if (avi) io.LoadFromAVI(k);
      else io.LoadFromVideoFile(k);
      if (io.GetAborting()) continue;
      ++given;
      EXPECT_LE(MaxDifference(BitmapRgb(io.GetBitmap()), frames[k]), 3) << "frame " << k;
    }
    if (avi) io.CloseAVIFile();
    else io.CloseVideoFile();
  }
  EXPECT_GT(given, 0);
}

INSTANTIATE_TEST_SUITE_P(Films, JudgedFilmTest, ::testing::ValuesIn(JudgedCases), JudgedRowName);

// Films a read of which would decode from their start were it not sought to a key
// frame the check showed whole: two program streams joined by bytes (the clock
// starting again), a transport stream that lost packets here and there, a bare H.264
// stream with bits flipped in its middle. Once the check is done, every frame read
// shuffled is ffmpeg's, and no read decodes more pictures than Bound (about two
// groups, as the damage leaves key frames to start at), where a read from the film's start would decode far more for a frame
// near its end (each film, and each part of the joined one, is longer than Bound).
// And a transport stream that lost packets in every group, which FFmpeg's decoder
// conceals from what it decoded long before: many of its frames no decode but the
// one from the film's start makes as ffmpeg does, and a read of one decodes from
// there after its key frame failed it; each frame is still ffmpeg's, none fails,
// and a read costs at most a decode from the start and the tries before it.
struct TCostCase {
  const char* Name;
  const char* Make;  // the shell commands that make the film at %
  const char* Size;
  const char* Damage;  // DamageScript's arguments, where not empty
  int Frames;          // ffmpeg's frames
  int Group;           // the encoder's group of pictures
  int Bound;           // pictures a read may decode, at most
  // Pictures decoded a read on average, at most (0: Group).
  int Mean = 0;
  // The damage reaches every group: a bound below the film is not asked for.
  bool EveryGroup = false;
};

const TCostCase CostCases[] = {
    {.Name = "joined.mpg",
     .Make = "for i in 1 2; do ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=25 -frames:v 150 "
             "-vf hue=h=$((i*90)) -c:v mpeg2video -g 12 -bf 2 -f mpeg %$i; done && cat %1 %2 > %",
     .Size = "176x144",
     .Damage = "",
     .Frames = 300,
     .Group = 12,
     .Bound = 30},
    // A key frame among the damage is no place to start: a read may go two groups
    // back.
    {.Name = "lost.ts",
     .Make = "ffmpeg -v error -y -f lavfi -i testsrc=size=160x96:rate=25 -frames:v 400 -c:v libx264 -threads 1 "
             "-pix_fmt yuv420p -g 25 -f mpegts %",
     .Size = "160x96",
     .Damage = "lose 15",
     .Frames = 392,
     .Group = 25,
     .Bound = 60},
    {.Name = "flipped.h264",
     .Make = "ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=25 -frames:v 320 -c:v libx264 -threads 1 "
             "-pix_fmt yuv420p -bf 2 -g 32 -f h264 %",
     .Size = "176x144",
     .Damage = "flip 12 45 55",
     .Frames = 320,
     .Group = 32,
     .Bound = 80},
    // Noisy, so that every picture fills many transport packets and each group
    // loses some (3 % of the packets): the check's decoder also shows some frames
    // before others that come earlier by their times. The old reader failed 149 of
    // its reads; decoding every frame from the start would cost 125 a read.
    {.Name = "lostevery.ts",
     .Make = "ffmpeg -v error -y -f lavfi -i testsrc2=size=160x96:rate=25 -vf noise=alls=40:allf=t -frames:v 250 "
             "-c:v libx264 -threads 1 -pix_fmt yuv420p -g 25 -f mpegts %",
     .Size = "160x96",
     .Damage = "lose 30",
     .Frames = 237,
     .Group = 25,
     // Twice the film: the tries from key frames, and the decode from the start.
     .Bound = 474,
     // What a decode of each frame from the start costs on average, and a group.
     .Mean = 144,
     .EveryGroup = true},
};

void PrintTo(const TCostCase& Row, std::ostream* Out) { *Out << Row.Name; }

class CostedFilmTest : public ::testing::TestWithParam<TCostCase> {
 protected:
  void SetUp() override {
    if (!HaveFfmpeg()) GTEST_FAIL() << "ffmpeg is not installed (scripts/install-deps.sh installs it)";
  }
  TTempDir Dir;
};

TEST_P(CostedFilmTest, AReadDecodesAboutAGroupOnceTheFilmIsChecked) {
  const TCostCase& c = GetParam();
  int w = 0, h = 0;
  ASSERT_EQ(std::sscanf(c.Size, "%dx%d", &w, &h), 2);
  const std::string path = Dir / c.Name;
  int status = 0;
  const std::string said = CaptureCommand(Replaced(c.Make, "%", "'" + path + "'") + " 2>&1", &status);
  ASSERT_EQ(status, 0) << said;
  // Each picture ffmpeg shows of the film by its time, with its hash.
  auto shownByTime = [](const std::string& Path) {
    std::map<long long, std::string> shown;
    const std::string md5 = CaptureCommand("ffmpeg -v error -threads 1 -copyts -i '" + Path +
                                           "' -an -fps_mode passthrough -pix_fmt rgb24 -f framemd5 - 2>/dev/null");
    std::istringstream lines(md5);
    for (std::string line; std::getline(lines, line);) {
      if (line.empty() || line[0] == '#') continue;
      std::vector<std::string> field;
      std::istringstream row(line);
      for (std::string f; std::getline(row, f, ',');) field.push_back(f);
      if (field.size() >= 6) shown[std::atoll(field[2].c_str())] = field[5].substr(field[5].find_first_not_of(' '));
    }
    return shown;
  };
  std::map<long long, std::string> intact;
  if (c.EveryGroup) intact = shownByTime(path);
  if (*c.Damage) {
    std::vector<std::string> args{path};
    for (std::string rest = c.Damage; !rest.empty();) {
      const size_t space = rest.find(' ');
      args.push_back(rest.substr(0, space));
      rest = space == std::string::npos ? "" : rest.substr(space + 1);
    }
    Python(DamageScript, args);
    // The case: the decoder meets the damage.
    ASSERT_NE(CaptureCommand("ffmpeg -v error -threads 1 -i '" + path + "' -f null - 2>&1"), "");
  } else {
    // The case: the second part's clock starts again.
    const std::string times = CaptureCommand("ffprobe -v error -select_streams v:0 -show_entries packet=dts -of "
                                             "csv=p=0 '" + path + "' | grep -v N/A");
    std::vector<long long> dts;
    for (size_t at = 0; at < times.size();) {
      const size_t end = times.find('\n', at);
      dts.push_back(std::atoll(times.substr(at, end - at).c_str()));
      at = end == std::string::npos ? times.size() : end + 1;
    }
    ASSERT_TRUE(std::adjacent_find(dts.begin(), dts.end(), [](long long A, long long B) { return B < A; }) != dts.end());
  }
  const std::vector<TRgb> frames = FfmpegFrames("-threads 1 -i '" + path + "'", w, h, true);
  const int n = static_cast<int>(frames.size());
  // The case: as many frames as made, and a read from the start of the last ones
  // would cost more than the bound, also within one part; or the damage reaches
  // every group (each has a picture ffmpeg shows otherwise than of the intact film,
  // or not at all).
  ASSERT_EQ(n, c.Frames);
  if (c.EveryGroup) {
    const std::map<long long, std::string> damaged = shownByTime(path);
    ASSERT_FALSE(intact.empty());
    std::set<size_t> groups;
    size_t k = 0;
    for (const auto& [time, hash] : intact) {
      auto at = damaged.find(time);
      if (at == damaged.end() || at->second != hash) groups.insert(k / static_cast<size_t>(c.Group));
      ++k;
    }
    ASSERT_EQ(groups.size(), (intact.size() + static_cast<size_t>(c.Group) - 1) / static_cast<size_t>(c.Group));
  } else {
    ASSERT_GT(c.Damage[0] ? n : n / 2, c.Bound);
  }
  TMediaFile film;
  ASSERT_TRUE(film.Open(path));
  ASSERT_TRUE(film.WaitForPictures());
  ASSERT_EQ(film.Info().FrameCount, n);
  std::vector<int> order(static_cast<size_t>(n));
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  int exact = 0, largest = 0;
  std::string wrongs, costly;
  const int64_t before = film.PicturesDecoded();
  for (const int k : order) {
    const int64_t was = film.PicturesDecoded();
    TMediaFrame frame;
    const bool read = film.ReadFrame(k, frame);
    const int cost = static_cast<int>(film.PicturesDecoded() - was);
    largest = std::max(largest, cost);
    if (cost > c.Bound) costly += " " + std::to_string(k) + ":" + std::to_string(cost);
    const TRgb got = read ? DibRgb(frame) : TRgb();
    if (read && got.Width == w && got.Height == h && MaxDifference(got, frames[k]) <= 3) ++exact;
    else wrongs += " " + std::to_string(k) + (read ? "" : ":failed");
  }
  const double mean = static_cast<double>(film.PicturesDecoded() - before) / n;
  std::printf("%s: ffmpeg %d, exact %d, pictures decoded a read %.1f, at most %d\n", c.Name, n, exact, mean, largest);
  EXPECT_EQ(exact, n) << "frames not read as ffmpeg's:" << wrongs;
  EXPECT_EQ(costly, "") << "reads that decoded more than " << c.Bound << " pictures";
  EXPECT_LE(mean, c.Mean > 0 ? c.Mean : c.Group) << "pictures decoded a read, on average";
}

INSTANTIATE_TEST_SUITE_P(Films, CostedFilmTest, ::testing::ValuesIn(CostCases),
                         [](const ::testing::TestParamInfo<TCostCase>& Row) {
                           std::string name = Row.param.Name;
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

// Two MPEG-2 program streams of other sizes copied into AVI by ffmpeg's concat: the
// AVI counts in half frames, an empty chunk after every picture, and some packets
// carry a presentation time. The decoder drops the picture it held back where the
// size changes. Read in order through the I/O component, every slot is one of
// ffmpeg's pictures (a drop frame the one before it), each picture comes in its
// turn, and none is left out, the last before the join included.
TEST(JudgedFilmSlots, AJoinOfProgramStreamsInAviShowsEveryPictureInOrder) {
  if (!HaveFfmpeg()) GTEST_FAIL() << "ffmpeg is not installed (scripts/install-deps.sh installs it)";
  StartIO();
  TTempDir dir;
  const std::string path = dir / "joined.avi";
  int status = 0;
  const std::string said = CaptureCommand(
      Replaced("for s in 176x144 128x96; do ffmpeg -v error -y -f lavfi -i testsrc=size=$s:rate=25 -frames:v 54 "
               "-c:v mpeg2video -g 15 -bf 2 -f mpeg %$s.mpg && echo file %$s.mpg >> %.txt; done && "
               "ffmpeg -v error -y -f concat -safe 0 -i %.txt -c copy % 2>&1",
               "%", "'" + path + "'"),
      &status);
  ASSERT_EQ(status, 0) << said;
  const std::vector<TRgb> pictures = FfmpegFrames("-threads 1 -i '" + path + "'", 176, 144, true);
  const int n = static_cast<int>(pictures.size());
  // The case: half-frame slots with empty chunks, stamped and unstamped packets,
  // one picture fewer than packets.
  ASSERT_EQ(n, 107);
  ASSERT_EQ(CaptureCommand("ffprobe -v error -select_streams v:0 -show_entries stream=time_base -of csv=p=0 '" +
                           path + "' | cut -d, -f1 | grep -v '^$'"),
            "1/50\n");
  const std::string stamps = CaptureCommand("ffprobe -v error -select_streams v:0 -show_entries packet=pts -of "
                                            "csv=p=0 '" + path + "' | grep -v '^$' | cut -d, -f1");
  ASSERT_NE(stamps.find("N/A"), std::string::npos);
  ASSERT_NE(stamps.find_first_of("0123456789"), std::string::npos);
  TVistrelIO io(nullptr);
  const int32_t slots = io.OpenAVIFile(path);
  ASSERT_GT(slots, 2 * n - 4);
  int picture = 0, failed = 0;
  std::string out;
  for (int k = 0; k < slots; ++k) {
    io.LoadFromAVI(k);
    if (io.GetAborting()) {
      ++failed;
      out += " " + std::to_string(k) + ":failed";
      continue;
    }
    const TRgb got = BitmapRgb(io.GetBitmap());
    if (picture + 1 < n && MaxDifference(got, pictures[picture + 1]) <= 3) {
      ++picture;
    } else if (MaxDifference(got, pictures[picture]) > 3) {
      out += " " + std::to_string(k) + ":other";
      ++failed;
    }
  }
  EXPECT_EQ(failed, 0) << out;
  EXPECT_EQ(picture, n - 1) << "pictures left out" << out;
}

}  // namespace
