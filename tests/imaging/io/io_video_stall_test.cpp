// The video reader on a busy machine and on failing storage: frames read while busy
// threads hold every core are all ffmpeg's; a wait for the index outlasts a long
// check of a join on a loaded core; reads of the file that fail for a while leave
// the index incomplete and its count open, and a later wait or read goes on from
// there; a file that cannot be opened tells why.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

#include "io_testutil.h"
#include "mediafile.h"
#include "video_testutil.h"

using namespace iotest;

namespace {

// Threads that spin until destroyed, on the processor Cpu (-1: any).
class TBusyThreads {
 public:
  TBusyThreads(int Count, int Cpu = -1) {
    for (int i = 0; i < Count; ++i)
      FThreads.emplace_back([this, Cpu] {
        if (Cpu >= 0) PinTo(Cpu);
        while (!FStop.load(std::memory_order_relaxed)) {
        }
      });
  }
  ~TBusyThreads() {
    FStop = true;
    for (std::thread& t : FThreads) t.join();
  }
  static void PinTo(int Cpu) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(Cpu, &one);
    pthread_setaffinity_np(pthread_self(), sizeof one, &one);
  }

 private:
  std::atomic<bool> FStop{false};
  std::vector<std::thread> FThreads;
};

// The calling thread, and the threads it starts, kept to one processor while it lives.
class TOneCore {
 public:
  TOneCore() {
    pthread_getaffinity_np(pthread_self(), sizeof FWas, &FWas);
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &FWas)) {
        Cpu = c;
        break;
      }
    TBusyThreads::PinTo(Cpu);
  }
  ~TOneCore() { pthread_setaffinity_np(pthread_self(), sizeof FWas, &FWas); }
  int Cpu = 0;

 private:
  cpu_set_t FWas;
};

// Frames that ffprobe counts by decoding.
int ProbeFrames(const std::string& Path) {
  return std::atoi(CaptureCommand("ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                                  "stream=nb_read_frames -of csv=p=0 '" + Path + "'")
                       .c_str());
}

class VideoStallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    StartIO();
  }
  void TearDown() override { TMediaFile::FailReadsFrom = -1; }
  TTempDir Dir;
};

// Films of each way of finding frames (a container's list with presentation times
// from a pass over its tables, the indexer's pass), read last first and then
// backwards while busy threads hold every core three times over. The film's own
// stall limit is made shorter than the time the busy threads take from the reader
// while it opens the film: on a local file that is no stall.
TEST_F(VideoStallTest, FramesReadWhileBusyThreadsHoldEveryCoreAreAllFfmpegs) {
  struct TFilm {
    const char *Name, *Codec;
  };
  const TFilm films[] = {{"busy.mp4", "libx264 -pix_fmt yuv420p -bf 3 -g 12"}, {"busy.ts", "mpeg2video -g 12 -bf 2"}};
  for (const TFilm& c : films) {
    SCOPED_TRACE(c.Name);
    const std::string path = MakeVideo(Dir, c.Name, c.Codec, "160x120", 25, 40);
    const std::vector<TRgb> frames = FfmpegFrames(path, 160, 120);
    ASSERT_EQ(frames.size(), 40u);
    int failed = 0;
    {
      const TBusyThreads busy(3 * static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
      TMediaFile film;
      film.TimeLimitMs = 150;
      film.IndexLimitMs = 150;
      ASSERT_TRUE(film.Open(path));
      ASSERT_EQ(film.Info().FrameCount, 40);
      TMediaFrame frame;
      for (int k = 39; k >= 0; --k)
        if (!film.ReadFrame(k, frame) || MaxDifference(DibRgb(frame), frames[k]) > 3) ++failed;
    }
    EXPECT_EQ(failed, 0);
  }
}

// Large noisy frames, whose decoding costs the reader's thread far more processor
// time between one packet and the next than a stall limit of a millisecond (on a
// loaded virtual machine the thread is charged seconds of it, the time the host
// takes the processor away): no stall of a local file, whose every frame is read.
TEST_F(VideoStallTest, ALocalFilmIsReadWholeHoweverMuchProcessorTimeItsReadsTake) {
  const char* const noise = " -vf noise=alls=40:allf=t";
  const struct {
    const char *Name, *Codec;
  } films[] = {{"heavy.mp4", "libx264 -pix_fmt yuv420p -bf 2 -g 6"}, {"heavy.ts", "mpeg2video -q:v 2 -bf 2 -g 6"}};
  for (const auto& c : films) {
    SCOPED_TRACE(c.Name);
    const std::string path = MakeVideo(Dir, c.Name, std::string(c.Codec) + noise, "1280x720", 25, 12);
    const std::vector<TRgb> frames = FfmpegFrames(path, 1280, 720);
    ASSERT_EQ(frames.size(), 12u);
    TMediaFile film;
    film.TimeLimitMs = 1;
    film.IndexLimitMs = 1;
    ASSERT_TRUE(film.Open(path));
    ASSERT_EQ(film.Info().FrameCount, 12);
    TMediaFrame frame;
    for (int k = 11; k >= 0; --k) {
      ASSERT_TRUE(film.ReadFrame(k, frame)) << "frame " << k;
      EXPECT_LE(MaxDifference(DibRgb(frame), frames[k]), 3) << "frame " << k;
    }
  }
}

// A transport stream looped by copying its packets, in one long group: the indexer
// decodes the group at the join to learn what the decoder shows there. On one core
// that busy threads share, that check takes many times the index's stall limit;
// the wait at open and a wait after it see it go on, and the index is whole with
// ffmpeg's count.
TEST_F(VideoStallTest, AWaitOutlastsALongJoinCheckOnALoadedCore) {
  const std::string once = MakeVideo(Dir, "once.ts", "libx264 -pix_fmt yuv420p -g 250", "320x240", 25, 250);
  const std::string path = Dir / "looped.ts";
  int status = 0;
  const std::string out =
      CaptureCommand("ffmpeg -v error -y -stream_loop 1 -i '" + once + "' -c copy '" + path + "' 2>&1", &status);
  ASSERT_EQ(status, 0) << out;
  const int n = ProbeFrames(path);
  // The case: the join loses frames, which only decoding the group tells.
  ASSERT_GT(n, 250);
  ASSERT_LT(n, 500);
  const TOneCore core;
  const TBusyThreads busy(3, core.Cpu);
  TMediaFile film;
  film.IndexLimitMs = 50;
  ASSERT_TRUE(film.Open(path));
  EXPECT_TRUE(film.WaitForIndex());
  EXPECT_EQ(film.Info().FrameCount, n);
}

// Reads of a film's file that fail past its middle for a while (storage that errs,
// then reads again): the index is not whole, a wait says so and the count is not
// taken for the film's; once the reads work a wait goes on and the index is whole,
// with ffmpeg's count and frames. A read that fails on the storage is followed by
// a good one.
TEST_F(VideoStallTest, ReadsThatFailForAWhileLeaveTheIndexOpenAndAWaitGoesOn) {
  const std::string path = MakeVideo(Dir, "failing.ts", "mpeg2video -g 15 -bf 2", "160x120", 25, 300);
  const std::vector<TRgb> frames = FfmpegFrames(path, 160, 120);
  ASSERT_EQ(frames.size(), 300u);
  const int64_t size = static_cast<int64_t>(ReadFileBytes(path).size());
  TMediaFile::FailReadsFrom = size / 2;
  TMediaFile film;
  ASSERT_TRUE(film.Open(path));
  EXPECT_FALSE(film.IndexComplete());
  EXPECT_FALSE(film.WaitForIndex());
  TMediaFrame frame;
  EXPECT_FALSE(film.ReadFrame(299, frame));
  EXPECT_FALSE(film.IndexComplete());

  TMediaFile::FailReadsFrom = -1;
  EXPECT_TRUE(film.WaitForIndex());
  EXPECT_EQ(film.Info().FrameCount, 300);
  for (const int k : {299, 180, 3}) {
    ASSERT_TRUE(film.ReadFrame(k, frame)) << "frame " << k;
    EXPECT_LE(MaxDifference(DibRgb(frame), frames[k]), 3) << "frame " << k;
  }
  TMediaFile::FailReadsFrom = 0;
  EXPECT_FALSE(film.ReadFrame(225, frame));
  TMediaFile::FailReadsFrom = -1;
  ASSERT_TRUE(film.ReadFrame(225, frame));
  EXPECT_LE(MaxDifference(DibRgb(frame), frames[225]), 3);
}

// A local file that cannot be opened is not handed on as a name of some other
// kind: the open fails with the system's reason.
TEST_F(VideoStallTest, AFileThatCannotBeOpenedTellsWhy) {
  TMediaFile film;
  EXPECT_FALSE(film.Open(Dir / "none.mp4"));
  EXPECT_EQ(film.OpenError(), ENOENT);
  const std::string path = MakeVideo(Dir, "here.ts", "mpeg2video", "64x48", 25, 5);
  EXPECT_FALSE(film.Open(path + "/inside.mp4"));
  EXPECT_EQ(film.OpenError(), ENOTDIR);
  EXPECT_TRUE(film.Open(path));
  EXPECT_EQ(film.OpenError(), 0);
}

}  // namespace
