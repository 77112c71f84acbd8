// The video reader on a busy machine and on failing storage: frames read while busy
// threads hold every core are all ffmpeg's; a wait for the index outlasts a long
// check of a join on a loaded core; reads of the file that fail for a while leave
// the index incomplete and its count open, and a later wait or read goes on from
// there; a file that cannot be opened tells why; a read the storage blocks fails at
// the reader's limit and a film closes at once whatever its storage does; a named
// pipe is read once, as a stream, one without a writer fails at its limit, and a
// pause of its writer past the limit gives no wrong frame; the count follows a file
// cut while it is open, or grown; an open on storage that hangs gives up at its
// limit, a read after a given-up one adds no wait, the threads left on such
// storage are capped, and storage that hangs holds up no film on another device.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "filmindex.h"
#include "filmstore.h"
#include "io_testutil.h"
#include "mediafile.h"
#include "stallclock.h"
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

// The byte positions of the packets of a film's video stream, in the file's order.
std::vector<int64_t> PacketPositions(const std::string& Path) {
  std::istringstream lines(CaptureCommand("ffprobe -v error -select_streams v:0 -show_entries packet=pos -of csv=p=0 '" +
                                          Path + "'"));
  std::vector<int64_t> positions;
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) positions.push_back(std::atoll(line.c_str()));
  return positions;
}

// A film larger than one indexed whole when it opens (its indexer reads on after):
// a clip of key frames looped Loops times by copying its packets.
std::string MakeLongFilm(const TTempDir& Dir, int Loops) {
  const std::string clip = MakeVideo(Dir, "clip.ts", "mpeg2video -q:v 1 -g 1", "320x240", 25, 250);
  const std::string path = Dir / "long.ts";
  int status = 0;
  const std::string out = CaptureCommand(
      "ffmpeg -v error -y -stream_loop " + std::to_string(Loops - 1) + " -i '" + clip + "' -c copy '" + path + "' 2>&1",
      &status);
  EXPECT_EQ(status, 0) << out;
  return path;
}

// A byte of a long film that its opening does not read (past its first frames and
// the reader's look at them, before the first place its count at open looks at,
// away from the halves and quarters of the stretch before it, where that count may
// look further) and its indexer reads after the frames the opening waits for.
int64_t ByteOnlyTheIndexerReads(const std::string& Path) {
  return static_cast<int64_t>(ReadFileBytes(Path).size()) / 12;
}

// Whether Done() holds within Seconds, asked every 10 ms.
template <typename F>
bool WaitUntil(F&& Done, double Seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(Seconds);
  while (!Done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return Done();
}

// The seconds Body takes.
template <typename F>
double SecondsOf(F&& Body) {
  const auto start = std::chrono::steady_clock::now();
  Body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A writer into a new named pipe in Dir, run by the shell in the background: Write
// (a shell command) with its output into the pipe; its exit status is kept.
class TPipeWriter {
 public:
  TPipeWriter(const TTempDir& Dir, const std::string& Write) : Pipe(Dir / "pipe"), FStatus(Dir / "status") {
    Made = mkfifo(Pipe.c_str(), 0600) == 0 &&
           std::system(("timeout 120 sh -c \"{ " + Write + "; } > '" + Pipe + "'; echo \\$? > '" + FStatus +
                        ".part'; mv '" + FStatus + ".part' '" + FStatus + "'\" &")
                           .c_str()) == 0;
  }
  // The writer's exit status once it ended (141 where a reader that left killed
  // it), -1 where it did not within 30 s.
  int ExitStatus() const {
    if (!WaitUntil([&] { return access(FStatus.c_str(), F_OK) == 0; }, 30)) return -1;
    std::ifstream in(FStatus);
    int status = -1;
    in >> status;
    return status;
  }
  const std::string Pipe;
  bool Made = false;

 private:
  const std::string FStatus;
};

// What a reader at a 2 s limit gets from a pipe read in order until it has Frames
// pictures or ten reads were cut: the pictures, the reads cut, the open's time.
struct TPipeRead {
  bool Opened = false;
  std::vector<TRgb> Pictures;
  int Cut = 0;
  double Opening = 0;
};
TPipeRead ReadPipeInOrder(const std::string& Pipe, size_t Frames) {
  TPipeRead got;
  TMediaFile film;
  film.TimeLimitMs = 2000;
  got.Opening = SecondsOf([&] { got.Opened = film.Open(Pipe); });
  TMediaFrame frame;
  while (got.Opened && got.Pictures.size() < Frames && got.Cut < 10) {
    if (film.ReadNextFrame(frame)) got.Pictures.push_back(DibRgb(frame));
    else ++got.Cut;
  }
  return got;
}

// Waits until the indexer and the check of Film have read nothing for half a second
// (the check ended, or held), 20 s at most.
void WaitTillItsChecksRest(const TMediaFile& Film) {
  int64_t bytes = -1;
  for (int quiet = 0, i = 0; quiet < 10 && i < 400; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    quiet = Film.IndexerBytesRead() == bytes ? quiet + 1 : 0;
    bytes = Film.IndexerBytesRead();
  }
}

// The numbers of the pictures read that are other pictures than ffmpeg's frames.
std::string OtherPictures(const std::vector<TRgb>& Read, const std::vector<TRgb>& Frames) {
  std::string other;
  for (size_t k = 0; k < Read.size() && k < Frames.size(); ++k)
    if (MaxDifference(Read[k], Frames[k]) > 3) other += " " + std::to_string(k);
  return other;
}

class VideoStallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveFfmpeg()) GTEST_FAIL() << "ffmpeg is not installed (scripts/install-deps.sh installs it)";
    StartIO();
  }
  void TearDown() override {
    TMediaFile::FailReadsFrom = -1;
    TMediaFile::HoldCheckAt = -1;
    TMediaFile::HoldIndexAt = -1;
    TStallClock::LocalLimitMs = TStallClock::LocalWallLimitMs;
    // The storage answers again: the reads left behind end, and their threads with them.
    film::TStore::HangAt = -1;
    film::TStore::HangFrom = -1;
    film::TStore::HangOpens = false;
    film::TStore::HangDevice = -1;
    EXPECT_TRUE(WaitUntil([] { return film::TStore::Hung.load() == 0; }, 20));
  }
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

// The ways a film of this machine is named: its path, and file: addresses of it.
const char* const LocalNames[] = {"", "file:", "file://"};

// A local file that cannot be opened is not handed on as a name of some other
// kind: the open fails with the system's reason; so for a file: address, which is
// read as its path is (its bytes counted by the reader).
TEST_F(VideoStallTest, AFileThatCannotBeOpenedTellsWhy) {
  const std::string path = MakeVideo(Dir, "here.ts", "mpeg2video", "64x48", 25, 5);
  for (const char* prefix : LocalNames) {
    SCOPED_TRACE(prefix);
    TMediaFile film;
    EXPECT_FALSE(film.Open(prefix + (Dir / "none.mp4")));
    EXPECT_EQ(film.OpenError(), ENOENT);
    EXPECT_FALSE(film.Open(prefix + path + "/inside.mp4"));
    EXPECT_EQ(film.OpenError(), ENOTDIR);
    ASSERT_TRUE(film.Open(prefix + path));
    EXPECT_EQ(film.OpenError(), 0);
    EXPECT_EQ(film.Info().FrameCount, 5);
    TMediaFrame frame;
    EXPECT_TRUE(film.ReadFrame(4, frame));
    EXPECT_GT(film.BytesRead(), 0);
  }
}

// A read of the reader that the storage blocks (a disk that hangs, a share that
// went away) fails at the reader's limit, however long the storage holds it; the
// read left behind ends when the storage answers, its result dropped, and the next
// read is whole; a film closes at once while its read is held. The limit of a local
// film is made shorter than its minute here.
TEST_F(VideoStallTest, AReadTheStorageBlocksFailsAtTheLimitAndTheNextReadIsWhole) {
  const std::string path = MakeVideo(Dir, "hang.ts", "mpeg2video -g 15 -bf 2", "160x120", 25, 300);
  const std::vector<TRgb> frames = FfmpegFrames(path, 160, 120);
  ASSERT_EQ(frames.size(), 300u);
  const std::vector<int64_t> positions = PacketPositions(path);
  ASSERT_EQ(positions.size(), 300u);
  TStallClock::LocalLimitMs = 3000;
  TMediaFile film;
  ASSERT_TRUE(film.Open(path));
  ASSERT_TRUE(film.IndexComplete());
  // The decode that checks the film from its start has read it all: the read held
  // is the reader's alone.
  ASSERT_TRUE(film.WaitForPictures());
  TMediaFrame frame;
  film::TStore::HangAt = positions[250];
  const double took = SecondsOf([&] { EXPECT_FALSE(film.ReadFrame(250, frame)); });
  EXPECT_GE(took, 2.5);
  EXPECT_LT(took, 30.0);
  // The case: the read is still held.
  EXPECT_EQ(film::TStore::Hung.load(), 1);
  film::TStore::HangAt = -1;
  ASSERT_TRUE(WaitUntil([] { return film::TStore::Hung.load() == 0; }, 20));
  ASSERT_TRUE(film.ReadFrame(250, frame));
  EXPECT_LE(MaxDifference(DibRgb(frame), frames[250]), 3);
  film::TStore::HangAt = positions[40];
  EXPECT_FALSE(film.ReadFrame(40, frame));
  ASSERT_EQ(film::TStore::Hung.load(), 1);
  EXPECT_LT(SecondsOf([&] { film.Close(); }), 5.0);
}

// A film closes at once while its indexer is held in a read by the storage, whose
// own limit is a minute: the read is left to end on its own.
TEST_F(VideoStallTest, AFilmClosesAtOnceWhileTheStorageHoldsItsIndexer) {
  const std::string path = MakeLongFilm(Dir, 40);
  film::TStore::HangAt = ByteOnlyTheIndexerReads(path);
  TMediaFile film;
  ASSERT_TRUE(film.Open(path));
  // The case: the indexer, still reading the film, is held.
  ASSERT_TRUE(WaitUntil([] { return film::TStore::Hung.load() >= 1; }, 60));
  EXPECT_FALSE(film.IndexComplete());
  EXPECT_LT(SecondsOf([&] { film.Close(); }), 5.0);
  EXPECT_FALSE(film.IsOpen());
}

// A named pipe a writer writes a film into is read once, as a stream: every frame
// is ffmpeg's, a frame it has passed is not read again, and the writer is not
// killed (a pipe opened again after its reader closed it kills the writer with
// SIGPIPE, status 141).
TEST_F(VideoStallTest, ANamedPipeIsReadOnceAndItsWriterLives) {
  const std::string path = MakeVideo(Dir, "piped.ts", "mpeg2video -g 12 -bf 2", "160x120", 25, 60);
  const std::vector<TRgb> frames = FfmpegFrames(path, 160, 120);
  ASSERT_EQ(frames.size(), 60u);
  const TPipeWriter writer(Dir, "cat '" + path + "'");
  ASSERT_TRUE(writer.Made);
  std::vector<TRgb> read;
  {
    TMediaFile film;
    ASSERT_TRUE(film.Open(writer.Pipe));
    TMediaFrame frame;
    while (read.size() < 1000 && film.ReadNextFrame(frame)) read.push_back(DibRgb(frame));
    EXPECT_FALSE(film.ReadFrame(3, frame));
  }
  ASSERT_EQ(read.size(), frames.size());
  for (size_t k = 0; k < read.size(); ++k) EXPECT_LE(MaxDifference(read[k], frames[k]), 3) << "frame " << k;
  EXPECT_EQ(writer.ExitStatus(), 0);
}

// A film written into a named pipe in small steps, its writer pausing half-way for
// three times the reader's limit: read in order, every frame is ffmpeg's, the one a
// read was cut at by the pause given by the read after it. The steps are a
// hundredth of the film each, so that a reader slowed by a busy machine still waits
// on the writer when the pause comes, and the pause cuts a read.
TEST_F(VideoStallTest, ANamedPipeWhoseWriterPausesGivesEveryFrameInOrder) {
  const std::string path = MakeVideo(Dir, "paused.ts", "mpeg2video -g 15 -bf 2", "320x240", 25, 300);
  const std::vector<TRgb> frames = FfmpegFrames(path, 320, 240);
  ASSERT_EQ(frames.size(), 300u);
  // A hundredth of the film a step, 0.05 s apart, a pause of 6 s half-way.
  const TPipeWriter writer(Dir, "/usr/bin/python3 -c 'import sys, time\n"
                                "b = sys.stdin.buffer.read()\n"
                                "step = max(1, len(b) // 100)\n"
                                "for at in range(0, len(b), step):\n"
                                "    if at <= len(b) // 2 < at + step: time.sleep(6)\n"
                                "    sys.stdout.buffer.write(b[at:at + step]); sys.stdout.flush(); time.sleep(0.05)' < '" +
                                    path + "'");
  ASSERT_TRUE(writer.Made);
  const TPipeRead got = ReadPipeInOrder(writer.Pipe, frames.size());
  ASSERT_TRUE(got.Opened);
  // The case: the pause cut a read.
  EXPECT_GE(got.Cut, 1);
  ASSERT_EQ(got.Pictures.size(), frames.size());
  EXPECT_EQ(OtherPictures(got.Pictures, frames), "") << "frames that are other pictures";
  EXPECT_EQ(writer.ExitStatus(), 0);
}

// The same film written in steps of 32 KB 0.05 s apart, its writer pausing 4 s,
// twice the reader's limit: half-way, and after its first step, while the open
// still probes it (the open gives up its probe at the limit, the cut read's packet
// unfinished, and reads the stream again from what it kept). Read in order, every
// frame is ffmpeg's.
TEST_F(VideoStallTest, ANamedPipeWhoseWriterPausesWhileItOpensGivesEveryFrameInOrder) {
  const std::string path = MakeVideo(Dir, "paused.ts", "mpeg2video -g 15 -bf 2", "320x240", 25, 300);
  const std::vector<TRgb> frames = FfmpegFrames(path, 320, 240);
  ASSERT_EQ(frames.size(), 300u);
  for (const char* pause : {"len(b) // 2", "32768"}) {
    SCOPED_TRACE(std::string("pause at byte ") + pause);
    const TTempDir dir;
    const TPipeWriter writer(dir, std::string("/usr/bin/python3 -c 'import sys, time\n"
                                              "b = sys.stdin.buffer.read()\n"
                                              "pause = ") + pause + "\n"
                                              "for at in range(0, len(b), 32768):\n"
                                              "    if at <= pause < at + 32768: time.sleep(4)\n"
                                              "    sys.stdout.buffer.write(b[at:at + 32768]); sys.stdout.flush(); "
                                              "time.sleep(0.05)' < '" + path + "'");
    ASSERT_TRUE(writer.Made);
    const TPipeRead got = ReadPipeInOrder(writer.Pipe, frames.size());
    ASSERT_TRUE(got.Opened);
    // The case: the pause cut the open's probe or a read.
    EXPECT_TRUE(got.Cut >= 1 || got.Opening >= 1.5) << "cut " << got.Cut << ", open " << got.Opening << " s";
    ASSERT_EQ(got.Pictures.size(), frames.size());
    EXPECT_EQ(OtherPictures(got.Pictures, frames), "") << "frames that are other pictures";
    EXPECT_EQ(writer.ExitStatus(), 0);
  }
}

// A read that waits, for the film's check to reach its frame or for the indexer to
// reach it, tells its progress and ends at the abort flag. The check is held at its
// 20th picture, or the indexer (of a film opened as a large one is, before its index
// is whole) at its 300th packet. Through the I/O component, a progress handler that
// raises the abort flag at its first call ends the wait at once: the read fails with
// the flag set and the picture read before (where one could be read) stays. Once the
// hold ends, the same read gives ffmpeg's frame. Through LoadFromAVI,
// LoadFromVideoFile (or OpenVideoFile, whose first frame waits as well) and
// LoadFromFile with an index. The films: H.264 in a program
// stream (doubted from its open: its frames are counted) and an MPEG-2 transport
// stream (not doubted: read as placed).
TEST_F(VideoStallTest, AnAbortEndsAReadThatWaitsForTheFilmsCheckOrItsIndexer) {
  const std::string counted =
      MakeVideo(Dir, "counted.mpg", "libx264 -pix_fmt yuv420p -g 25 -f mpeg", "160x96", 25, 600);
  const std::string placed = MakeVideo(Dir, "placed.mpg", "mpeg2video -g 15 -bf 2 -f mpeg", "160x96", 25, 600);
  std::map<std::string, std::vector<TRgb>> frames;
  for (const std::string& path : {counted, placed}) {
    frames[path] = FfmpegFrames(path, 160, 96);
    ASSERT_EQ(frames[path].size(), 600u) << path;
  }
  struct TCase {
    const char* Name;
    std::string Path;
    std::atomic<int64_t>& Hold;
    int64_t HoldAt;
    int32_t Before;  // a frame read at once before the wait; -1: none can be
    int32_t Frame;   // the frame whose read waits
  };
  const TCase cases[] = {
      {"the check, a doubted film", counted, TMediaFile::HoldCheckAt, 20, 5, 120},
      {"the indexer, a frame past it", placed, TMediaFile::HoldIndexAt, 300, 5, 500},
      {"the indexer, a doubted film's frame past it", counted, TMediaFile::HoldIndexAt, 300, -1, 500},
      {"the indexer, a doubted film's frame it passed", counted, TMediaFile::HoldIndexAt, 300, -1, 5},
  };
  enum class TWay { AVI, Video, File };
  for (const TCase& c : cases)
    for (const TWay way : {TWay::AVI, TWay::Video, TWay::File}) {
      SCOPED_TRACE(std::string(c.Name) + (way == TWay::AVI     ? ", LoadFromAVI"
                                          : way == TWay::Video ? ", LoadFromVideoFile"
                                                               : ", LoadFromFile"));
      const std::vector<TRgb>& film = frames[c.Path];
      c.Hold = c.HoldAt;
      TVistrelIO io(nullptr);
      auto load = [&](int32_t Index) {
        if (way == TWay::AVI) {
          io.LoadFromAVI(Index);
        } else if (way == TWay::Video) {
          io.LoadFromVideoFile(Index);
        } else {
          io.GetParams()->AVIFrameIndex = Index;
          io.LoadFromFile(c.Path);
        }
      };
      auto open = [&] {
        return way == TWay::AVI ? io.OpenAVIFile(c.Path) : way == TWay::Video ? io.OpenVideoFile(c.Path) : 1;
      };
      // Opening a film through the graph cues its first frame: where no frame can be
      // read before the hold ends, the open waits, and an abort ends it (the open
      // fails).
      const bool openWaits = way == TWay::Video && c.Before < 0;
      if (!openWaits) {
        ASSERT_GT(open(), 0);
      }
      // A frame that needs no wait is read at once.
      if (c.Before >= 0) {
        load(c.Before);
        ASSERT_FALSE(io.GetAborting());
        EXPECT_LE(MaxDifference(BitmapRgb(io.GetBitmap()), film[c.Before]), 3);
      }
      const TRgb before = BitmapRgb(io.GetBitmap());
      std::vector<int32_t> told;
      io.OnProgress = [&](TObject*, int32_t Percent) {
        told.push_back(Percent);
        io.SetAborting(true);
      };
      const double took = SecondsOf([&] {
        if (openWaits)
          EXPECT_EQ(open(), 0);
        else
          load(c.Frame);
      });
      io.OnProgress = nullptr;
      // The case: the read waited, and told its progress.
      ASSERT_FALSE(told.empty());
      EXPECT_LT(told.front(), 100);
      EXPECT_LT(took, 5.0);
      EXPECT_TRUE(io.GetAborting());
      EXPECT_EQ(MaxDifference(BitmapRgb(io.GetBitmap()), before), 0) << "the picture read before changed";
      c.Hold = -1;
      if (openWaits) {
        ASSERT_GT(open(), 0);
      }
      load(c.Frame);
      EXPECT_FALSE(io.GetAborting());
      EXPECT_LE(MaxDifference(BitmapRgb(io.GetBitmap()), film[c.Frame]), 3);
      if (way == TWay::AVI) io.CloseAVIFile();
      if (way == TWay::Video) io.CloseVideoFile();
    }
}

// A film doubted from its open (H.264 in a program stream, whose frames are counted)
// whose indexer stalls before its end (held at its 300th packet, the stall limit
// shortened to a second): no decode checks the film before its index is whole, so a
// read of a frame the indexer passed fails at the limit rather than give a picture
// no check saw. Once the indexer goes on, the same read gives ffmpeg's frame.
TEST_F(VideoStallTest, AReadOfADoubtedFilmWhoseIndexerStallsGivesNoUncheckedPicture) {
  const std::string path = MakeVideo(Dir, "counted.mpg", "libx264 -pix_fmt yuv420p -g 25 -f mpeg", "160x96", 25, 600);
  const std::vector<TRgb> frames = FfmpegFrames(path, 160, 96);
  ASSERT_EQ(frames.size(), 600u);
  TStallClock::LocalLimitMs = 1000;
  TMediaFile::HoldIndexAt = 300;
  TMediaFile film;
  film.TimeLimitMs = 1000;
  film.IndexLimitMs = 1000;
  ASSERT_TRUE(film.Open(path));
  // The case: the index is not whole.
  EXPECT_FALSE(film.IndexComplete());
  TMediaFrame frame;
  const double took = SecondsOf([&] { EXPECT_FALSE(film.ReadFrame(5, frame)); });
  EXPECT_LT(took, 20.0);
  TMediaFile::HoldIndexAt = -1;
  ASSERT_TRUE(film.ReadFrame(5, frame));
  EXPECT_LE(MaxDifference(DibRgb(frame), frames[5]), 3);
  ASSERT_TRUE(film.ReadFrame(450, frame));
  EXPECT_LE(MaxDifference(DibRgb(frame), frames[450]), 3);
}

// A film whose container lists its frames, damaged so that the decoder shows fewer
// pictures than the list (an MP4 with bytes blanked at 45 %: ffmpeg shows 190 of
// 200), whose check ends between two reads: a frame before the damage is read while
// the check is held, the check then ends unseen by the reader, and the next read
// takes what it found (the list mapped to the decoder's pictures) before it looks
// at the index for its frame. Every frame read after is ffmpeg's. (The read used to
// pick its key frame from the list as it was and decode an entry of it after the
// map: a use of freed memory, another picture than the frame.)
TEST_F(VideoStallTest, AReadAfterTheCheckEndsUnseenTakesWhatItFoundBeforeItsFrame) {
  const std::string path = MakeVideo(Dir, "zeroed.mp4", "libx264 -pix_fmt yuv420p -bf 2 -g 40 -movflags +faststart",
                                     "320x240", 25, 200);
  Python("import sys\n"
         "b = bytearray(open(sys.argv[1], 'rb').read())\n"
         "at = len(b) * 45 // 100\n"
         "b[at:at + 5000] = bytes(5000)\n"
         "open(sys.argv[1], 'wb').write(b)\n",
         {path});
  const std::vector<TRgb> frames = FfmpegFrames(path, 320, 240);
  // The case: the list places pictures the decoder never shows.
  ASSERT_GT(frames.size(), 150u);
  ASSERT_LT(frames.size(), 200u);
  const int64_t last = static_cast<int64_t>(frames.size()) - 1;
  for (const int64_t second : {int64_t{150}, last - 2, int64_t{60}}) {
    SCOPED_TRACE("then frame " + std::to_string(second));
    TMediaFile::HoldCheckAt = 0;
    TMediaFile film;
    ASSERT_TRUE(film.Open(path));
    TMediaFrame frame;
    ASSERT_TRUE(film.ReadFrame(10, frame));
    EXPECT_LE(MaxDifference(DibRgb(frame), frames[10]), 3);
    // The check runs to its end; the reader hears of it at its next read.
    TMediaFile::HoldCheckAt = -1;
    WaitTillItsChecksRest(film);
    ASSERT_TRUE(film.ReadFrame(second, frame));
    EXPECT_LE(MaxDifference(DibRgb(frame), frames[static_cast<size_t>(second)]), 3);
    EXPECT_EQ(film.Info().FrameCount, static_cast<int64_t>(frames.size()));
    for (const int64_t k : {second - 1, int64_t{120}, last}) {
      ASSERT_TRUE(film.ReadFrame(k, frame)) << k;
      EXPECT_LE(MaxDifference(DibRgb(frame), frames[static_cast<size_t>(k)]), 3) << k;
    }
  }
}

// A packet of H.264 or HEVC NAL units after their lengths, looked over for damage
// without decoding it: broken where no whole packet can be as it is.
TEST(FilmLookOver, APacketOfNalUnitsIsBrokenWhereNoWholePacketCanBe) {
  struct TCase {
    const char* Name;
    std::vector<uint8_t> Bytes;
    int Lengths;
    bool Broken;
  };
  const TCase cases[] = {
      {"one unit", {0, 0, 0, 5, 0x65, 0x88, 0x84, 0x21, 0xA0}, 4, false},
      {"two units", {0, 0, 0, 2, 0x09, 0x10, 0, 0, 0, 3, 0x65, 0x01, 0x02}, 4, false},
      {"an escaped zero run", {0, 0, 0, 6, 0x65, 0x88, 0, 0, 3, 1}, 4, false},
      {"a few zeros ending a unit", {0, 0, 0, 7, 0x65, 0x88, 0x84, 0x21, 0, 0, 0}, 4, false},
      {"a unit blanked to its end", {0, 0, 0, 8, 0x65, 0x88, 0x84, 0, 0, 0, 0, 0}, 4, true},
      {"lengths of two bytes", {0, 3, 0x65, 0x88, 0x84}, 2, false},
      {"three bytes after the last unit", {0, 0, 0, 2, 0x65, 0x88, 0, 0, 0}, 4, false},
      {"a blanked packet", std::vector<uint8_t>(40, 0), 4, true},
      {"a length past the end", {0, 0, 0, 9, 0x65, 0x88}, 4, true},
      {"four zero bytes after the last unit", {0, 0, 0, 2, 0x65, 0x88, 0, 0, 0, 0}, 4, true},
      {"the forbidden bit", {0, 0, 0, 2, 0xE5, 0x88}, 4, true},
      {"a start code inside a unit", {0, 0, 0, 6, 0x65, 0, 0, 1, 0x88, 0x84}, 4, true},
      {"zeros blanked inside a unit", {0, 0, 0, 7, 0x65, 0x88, 0, 0, 0, 0, 0x84}, 4, true},
      {"00 00 02 inside a unit", {0, 0, 0, 5, 0x65, 0, 0, 2, 0x84}, 4, true},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(film::NalUnitsBroken(c.Bytes.data(), static_cast<int>(c.Bytes.size()), c.Lengths), c.Broken) << c.Name;
}

// A film whose container lists its frames is read as the list places them until it
// gives cause to doubt it, and the decode that checks it from its start may be far
// behind a read right after open. An MP4 damaged so that ffmpeg shows fewer pictures
// than the list places: bytes blanked at 45 %, or bits flipped past a fifth of it
// (one in a slice header, which then names a parameter set the stream does not
// have). With that check held, a frame before the damage is ffmpeg's at once, and a
// frame past it, which the list places where ffmpeg shows another picture, is no
// picture the check did not see: the read fails at its limit. Once the check goes
// on, it is ffmpeg's frame. The same film undamaged is read at once past the same
// place, the check held as well.
TEST_F(VideoStallTest, AListedFilmDamagedBeforeAFrameIsDoubtedBeforeItsCheckGetsThere) {
  const std::string intact = MakeVideo(Dir, "intact.mp4", "libx264 -pix_fmt yuv420p -bf 2 -g 40 -movflags +faststart",
                                       "320x240", 25, 200);
  const std::vector<TRgb> whole = FfmpegFrames(intact, 320, 240);
  ASSERT_EQ(whole.size(), 200u);
  struct TCase {
    const char* Name;
    const char* Damage;  // a Python program given the film's bytes as b
  };
  const TCase cases[] = {
      {"intact", ""},
      {"blanked", "at = len(b) * 45 // 100\nb[at:at + 5000] = bytes(5000)\n"},
      {"flipped", "r = random.Random(20030)\nlo = len(b) * 20 // 100\n"
                  "for at in [r.randrange(lo, lo + len(b) // 5) for _ in range(30)]:\n"
                  "    b[at] ^= 1 << r.randrange(8)\n"},
  };
  TStallClock::LocalLimitMs = 1000;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const bool damaged = *c.Damage != 0;
    const std::string path = Dir / (std::string(c.Name) + ".mp4");
    if (damaged) {
      Python(std::string("import sys, random\nb = bytearray(open(sys.argv[1], 'rb').read())\n") + c.Damage +
                 "open(sys.argv[2], 'wb').write(b)\n",
             {intact, path});
    }
    const std::vector<TRgb> frames = damaged ? FfmpegFrames(path, 320, 240) : whole;
    if (damaged) {
      // The case: the decoder shows fewer pictures than the list places, and the
      // list's frame 150 is another picture than ffmpeg's.
      ASSERT_GT(frames.size(), 150u);
      ASSERT_LT(frames.size(), 200u);
      ASSERT_GT(MaxDifference(whole[150], frames[150]), 3);
    }
    TMediaFile::HoldCheckAt = 0;
    TMediaFile film;
    film.TimeLimitMs = 1000;
    ASSERT_TRUE(film.Open(damaged ? path : intact));
    TMediaFrame frame;
    ASSERT_TRUE(film.ReadFrame(10, frame));
    EXPECT_LE(MaxDifference(DibRgb(frame), frames[10]), 3);
    const bool read = film.ReadFrame(150, frame);
    if (damaged) {
      EXPECT_FALSE(read) << "a picture no check saw";
    } else {
      ASSERT_TRUE(read);
      EXPECT_LE(MaxDifference(DibRgb(frame), whole[150]), 3);
    }
    TMediaFile::HoldCheckAt = -1;
    ASSERT_TRUE(film.ReadFrame(150, frame));
    EXPECT_LE(MaxDifference(DibRgb(frame), frames[150]), 3);
  }
}

// A noisy Matroska film with bits flipped past a fifth of it, whose damage the
// decoder conceals in frames 47 to 78 otherwise on several threads than on one and
// which its packets' headers do not show. Its check, held once it has shown 128
// pictures, has met the damage but not ended: the film is doubted only once a read
// takes what the check found, which the read of frame 50 does on its way, after it
// began as the read of a film not doubted, and no picture of the check is there to
// hold it to. That read gives no picture then (it waits for the check, to its
// limit); once the check goes on, it gives ffmpeg's frame. (It used to give the
// picture the decoder made on several threads, another than ffmpeg's.)
TEST_F(VideoStallTest, AReadDuringWhichTheFilmComesToBeDoubtedGivesNoUncheckedPicture) {
  const std::string base = MakeVideo(Dir, "base.mkv", "libx264 -pix_fmt yuv420p -bf 2 -g 40 -vf noise=alls=30:allf=t",
                                     "320x240", 25, 200);
  const std::string path = Dir / "flipped.mkv";
  Python("import sys, random\n"
         "b = bytearray(open(sys.argv[1], 'rb').read())\n"
         "r = random.Random(20010)\n"
         "lo = len(b) * 20 // 100\n"
         "for at in [r.randrange(lo, lo + len(b) // 5) for _ in range(10)]:\n"
         "    b[at] ^= 1 << r.randrange(8)\n"
         "open(sys.argv[2], 'wb').write(b)\n",
         {base, path});
  const std::vector<TRgb> frames = FfmpegFrames("-threads 1 -i '" + path + "'", 320, 240, true);
  ASSERT_EQ(frames.size(), 200u);
  // The case: ffmpeg on several threads shows frame 50 otherwise.
  const std::vector<TRgb> threaded = FfmpegFrames("-threads 4 -thread_type frame -i '" + path + "'", 320, 240, true);
  ASSERT_EQ(threaded.size(), 200u);
  ASSERT_GT(MaxDifference(threaded[50], frames[50]), 3);
  TStallClock::LocalLimitMs = 1000;
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    TMediaFile::HoldCheckAt = 128;
    TMediaFile film;
    film.TimeLimitMs = 1000;
    ASSERT_TRUE(film.Open(path));
    // The check reads on to where it is held.
    WaitTillItsChecksRest(film);
    TMediaFrame frame;
    if (film.ReadFrame(50, frame)) {
      EXPECT_LE(MaxDifference(DibRgb(frame), frames[50]), 3) << "a picture no check saw";
    }
    TMediaFile::HoldCheckAt = -1;
    ASSERT_TRUE(film.ReadFrame(50, frame));
    EXPECT_LE(MaxDifference(DibRgb(frame), frames[50]), 3);
    ASSERT_TRUE(film.ReadFrame(60, frame));
    EXPECT_LE(MaxDifference(DibRgb(frame), frames[60]), 3);
  }
}

// A named pipe that no writer opens, and one whose writer writes nothing, named
// by its path or by a file: address: the film fails to open at its limit.
TEST_F(VideoStallTest, ANamedPipeWithoutAWriterFailsAtTheLimit) {
  for (const bool silentWriter : {false, true})
    for (const char* prefix : LocalNames) {
      SCOPED_TRACE(std::string(prefix) + (silentWriter ? " a silent writer" : " no writer"));
      const TTempDir dir;
      const std::string pipe = dir / "pipe";
      ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
      // A writer of this process's that never writes (a pipe opened for reading and
      // writing opens at once, a writer to it).
      const int writer = silentWriter ? open(pipe.c_str(), O_RDWR | O_CLOEXEC) : -1;
      ASSERT_EQ(writer >= 0, silentWriter);
      TMediaFile film;
      film.TimeLimitMs = 1000;
      const double took = SecondsOf([&] { EXPECT_FALSE(film.Open(prefix + pipe)); });
      EXPECT_GE(took, 0.9);
      EXPECT_LT(took, 15.0);
      EXPECT_FALSE(film.IsOpen());
      if (writer >= 0) close(writer);
    }
}

// A film cut to half its bytes while open, after its index was whole and while its
// indexer reads it (held by the storage until the cut): the index is whole no
// longer, the count is no more than what is left, a read past the cut fails, and a
// wait gives the count a film opened afresh of the cut file has, with ffmpeg's
// frames.
TEST_F(VideoStallTest, TheCountFollowsAFilmCutWhileOpen) {
  const std::string small = MakeVideo(Dir, "cut.ts", "mpeg2video -g 15 -bf 2", "160x120", 25, 300);
  const std::string large = MakeLongFilm(Dir, 40);
  for (const bool whole : {true, false}) {
    const std::string path = whole ? small : large;
    SCOPED_TRACE(path);
    const int64_t size = static_cast<int64_t>(ReadFileBytes(path).size());
    if (!whole) film::TStore::HangAt = ByteOnlyTheIndexerReads(path);
    TMediaFile film;
    ASSERT_TRUE(film.Open(path));
    // The case: the index is whole when the file is cut, or the indexer still reads it.
    if (whole) ASSERT_TRUE(film.IndexComplete());
    else ASSERT_TRUE(WaitUntil([] { return film::TStore::Hung.load() >= 1; }, 60));
    const int64_t before = film.Info().FrameCount;
    ASSERT_EQ(truncate(path.c_str(), size / 2 / 188 * 188), 0);
    film::TStore::HangAt = -1;
    TMediaFile fresh;
    ASSERT_TRUE(fresh.Open(path));
    ASSERT_TRUE(fresh.WaitForIndex());
    const int64_t n = fresh.Info().FrameCount;
    ASSERT_LT(n, before * 3 / 4);
    fresh.Close();
    TMediaFrame frame;
    if (whole) {
      EXPECT_FALSE(film.IndexComplete());
      EXPECT_LE(film.Info().FrameCount, n);
      EXPECT_FALSE(film.ReadFrame(before - 1, frame));
    }
    EXPECT_TRUE(film.WaitForIndex());
    EXPECT_TRUE(film.IndexComplete());
    EXPECT_EQ(film.Info().FrameCount, n);
    EXPECT_FALSE(film.ReadFrame(n, frame));
    if (whole) {
      const std::vector<TRgb> frames = FfmpegFrames(path, 160, 120);
      ASSERT_GE(static_cast<int64_t>(frames.size()), n);
      for (const int64_t k : {n - 1, n / 2, int64_t{0}}) {
        ASSERT_TRUE(film.ReadFrame(k, frame)) << "frame " << k;
        EXPECT_LE(MaxDifference(DibRgb(frame), frames[k]), 3) << "frame " << k;
      }
    }
  }
}


// A film a writer feeds through a named pipe, pausing once well past the reader's
// limit inside a frame's packets: a read the pause cuts fails, and reading on once
// the data comes goes on from the same frame; every frame read is ffmpeg's, and the
// stream ends cleanly with its writer alive.
TEST_F(VideoStallTest, APipeWhoseWriterPausesPastTheLimitGivesNoWrongFrame) {
  // Frames large enough that what the pipe and the reader's buffer hold at the
  // pause is gone long before it ends.
  const std::string path = MakeVideo(Dir, "paused.ts", "mpeg2video -q:v 2 -g 12 -bf 2", "320x240", 25, 120);
  const std::vector<TRgb> frames = FfmpegFrames(path, 320, 240);
  ASSERT_EQ(frames.size(), 120u);
  const int64_t size = static_cast<int64_t>(ReadFileBytes(path).size());
  // Inside a transport packet, past what opening the film reads. The writer holds
  // there until the reader has been cut twice, however slowly the reader gets there.
  const int64_t pause = size * 3 / 5 / 188 * 188 + 100;
  const std::string release = Dir / "release";
  const TPipeWriter writer(Dir, "head -c " + std::to_string(pause) + " '" + path + "' && while [ ! -e '" + release +
                                     "' ]; do sleep 0.05; done && tail -c +" + std::to_string(pause + 1) + " '" +
                                     path + "'");
  ASSERT_TRUE(writer.Made);
  const auto letWriterOn = [&] { std::ofstream(release.c_str()) << "go"; };
  int cut = 0, wrong = 0;
  {
    TMediaFile film;
    film.TimeLimitMs = 500;
    ASSERT_TRUE(film.Open(writer.Pipe));
    TMediaFrame frame;
    for (int tries = 0; tries < 400 && film.NextIndex() < 120; ++tries) {
      const int64_t k = film.NextIndex();
      if (!film.ReadNextFrame(frame)) {
        if (++cut == 2) letWriterOn();
        continue;
      }
      if (frame.Index != k || MaxDifference(DibRgb(frame), frames[k]) > 3) ++wrong;
    }
    letWriterOn();
    // The case: the pause cut a read.
    EXPECT_GE(cut, 2);
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(film.NextIndex(), 120);
    EXPECT_FALSE(film.ReadNextFrame(frame));
  }
  EXPECT_EQ(writer.ExitStatus(), 0);
}

// A film made by ffmpeg for growing: ffmpeg's frames of it and its bytes, which a
// test writes out a part at a time.
struct TGrowingFilm {
  std::vector<TRgb> Frames;
  std::vector<uint8_t> Bytes;
  // Writes the first Size bytes to Path, as a recording has them when it opens.
  void WriteHead(const std::string& Path, size_t Size) const {
    WriteFileBytes(Path, std::vector<uint8_t>(Bytes.begin(), Bytes.begin() + static_cast<ptrdiff_t>(Size)));
  }
  // Appends the bytes From to To to Path, as the recording's writer does.
  void Append(const std::string& Path, size_t From, size_t To) const {
    std::ofstream(Path, std::ios::binary | std::ios::app)
        .write(reinterpret_cast<const char*>(Bytes.data() + From), static_cast<std::streamsize>(To - From));
  }
};

// What the indexer of Film has read once it has gone quiet: where frames are
// counted, a decode that learns the counts of the key frames follows its pass.
int64_t IndexerReadOnceQuiet(const TMediaFile& Film) {
  int64_t read = Film.IndexerBytesRead();
  for (int looks = 0; looks < 100; ++looks) {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const int64_t now = Film.IndexerBytesRead();
    if (now == read) break;
    read = now;
  }
  return read;
}

TGrowingFilm MakeGrowingFilm(const TTempDir& Dir, const std::string& Name, const std::string& Codec,
                             int64_t Frames) {
  const std::string path = MakeVideo(Dir, Name, Codec, "160x120", 25, static_cast<int>(Frames));
  return {FfmpegFrames(path, 160, 120), ReadFileBytes(path)};
}

// A film that grows while open (a recording under way: 40 % of its bytes at open,
// the rest appended after), in transport and program streams, FLV, Matroska written
// live (no cues) and bare streams (whose frames are counted by decoding): the index is
// whole no longer while the file is larger than what it indexed, a read past the
// old end finds its frame, and a wait gives ffmpeg's count and frames. The index
// goes on from a key frame near where it ended, not from the file's start: what
// the indexer reads then is the bytes that came and a little more (the container's
// probing, the last group again).
TEST_F(VideoStallTest, AFilmThatGrowsWhileOpenIsFollowed) {
  const struct {
    const char* Name;
    const char* Codec;
    // The index goes on from a key frame near the old end (a bare HEVC stream's
    // pass reads the file from its start again).
    bool GoesOn = true;
  } cases[] = {{"full.ts", "mpeg2video -g 15 -bf 2"},
               {"full.mpg", "mpeg2video -g 15 -bf 2"},
               {"h264.ts", "libx264 -pix_fmt yuv420p -bf 3 -g 25"},
               {"h264.flv", "libx264 -pix_fmt yuv420p -bf 3 -g 25 -crf 0"},
               {"live.mkv", "libx264 -pix_fmt yuv420p -bf 3 -g 25 -crf 0 -f matroska -live 1"},
               {"bare.h264", "libx264 -pix_fmt yuv420p -bf 3 -g 25 -crf 0"},
               {"bare.m2v", "mpeg2video -g 15 -bf 2 -q:v 2"},
               {"bare.hevc", "libx265 -pix_fmt yuv420p -x265-params log-level=none", false}};
  constexpr int64_t Frames = 750;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const TGrowingFilm whole = MakeGrowingFilm(Dir, c.Name, c.Codec, Frames);
    ASSERT_EQ(static_cast<int64_t>(whole.Frames.size()), Frames);
    const std::vector<TRgb>& frames = whole.Frames;
    const std::vector<uint8_t>& bytes = whole.Bytes;
    if (std::string(c.Name).ends_with(".hevc")) {
      // The case: open groups (a key frame that is a clean random access picture,
      // NAL type 21, whose leading pictures are sent after it).
      bool open = false;
      for (size_t at = 0; !open && at + 3 < bytes.size(); ++at)
        open = bytes[at] == 0 && bytes[at + 1] == 0 && bytes[at + 2] == 1 && (bytes[at + 3] >> 1 & 0x3F) == 21;
      ASSERT_TRUE(open);
    }
    const size_t part = bytes.size() * 2 / 5 / 188 * 188;
    const std::string path = Dir / (std::string("growing-") + c.Name);
    whole.WriteHead(path, part);
    TMediaFile film, reader;
    ASSERT_TRUE(film.Open(path));
    ASSERT_TRUE(reader.Open(path));
    // The case: the part there at open is indexed whole, with fewer frames.
    ASSERT_TRUE(film.IndexComplete());
    const int64_t before = film.Info().FrameCount;
    ASSERT_LT(before, Frames / 2);
    // The first frame is shown as the film opens.
    TMediaFrame frame;
    ASSERT_TRUE(film.ReadFrame(0, frame));
    EXPECT_LE(MaxDifference(DibRgb(frame), frames[0]), 3);
    const int64_t readBefore = IndexerReadOnceQuiet(film);
    whole.Append(path, part, bytes.size());
    EXPECT_FALSE(film.IndexComplete());
    ASSERT_TRUE(reader.ReadFrame(Frames - 1, frame));
    EXPECT_LE(MaxDifference(DibRgb(frame), frames[Frames - 1]), 3);
    EXPECT_TRUE(film.WaitForIndex());
    EXPECT_EQ(film.Info().FrameCount, Frames);
    // The frames at the old end, read while their pictures are learnt again: those
    // learnt of the cut end are not the film's.
    for (const int64_t k : {before - 2, before - 1}) {
      ASSERT_TRUE(film.ReadFrame(k, frame)) << "frame " << k;
      EXPECT_LE(MaxDifference(DibRgb(frame), frames[k]), 3) << "frame " << k;
    }
    // What a pass from the file's start reads (the probing, the whole file), against
    // what going on read (the probing, which reads several seconds of the film's
    // start, then the bytes from a key frame before the old end); where frames are
    // counted, so the decode that learns the key frames' counts.
    TMediaFile fresh;
    ASSERT_TRUE(fresh.Open(path));
    ASSERT_TRUE(fresh.WaitForIndex());
    const int64_t readAfter = IndexerReadOnceQuiet(film) - readBefore, readWhole = IndexerReadOnceQuiet(fresh);
    std::printf("%s grown from %zu to %zu bytes: the indexer read %lld, a pass from the start %lld\n", c.Name, part,
                bytes.size(), static_cast<long long>(readAfter), static_cast<long long>(readWhole));
    EXPECT_GE(readAfter, static_cast<int64_t>(bytes.size() - part));
    if (c.GoesOn) {
      EXPECT_LT(readAfter, readWhole - static_cast<int64_t>(part) / 8);
    }
    for (const int64_t k : {Frames - 1, Frames / 2 - 7, before, before - 1, int64_t{3}}) {
      ASSERT_TRUE(film.ReadFrame(k, frame)) << "frame " << k;
      EXPECT_LE(MaxDifference(DibRgb(frame), frames[k]), 3) << "frame " << k;
    }
  }
}

// A recording under way: a writer appends a film with B-frames a slice at a time
// while a reader that has seen the file grow reads each next frame as soon as it is
// given. A frame near the growing end, whose place the B-frames still to come would
// change, is not given until they came (or the file went quiet): every frame read is
// ffmpeg's frame of the whole film with that number.
TEST_F(VideoStallTest, FramesAtTheEndOfAGrowingFilmAreGivenOnlyOnceSettled) {
  const struct {
    const char* Name;
    const char* Codec;
  } cases[] = {{"edge.ts", "mpeg2video -g 15 -bf 2"},
               {"edge.mpg", "mpeg2video -g 15 -bf 2"},
               {"edge-h264.ts", "libx264 -pix_fmt yuv420p -bf 3 -g 25"},
               {"edge.h264", "libx264 -pix_fmt yuv420p -bf 3 -g 25"}};
  constexpr int64_t Frames = 600;
  constexpr int Slices = 30;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const TGrowingFilm whole = MakeGrowingFilm(Dir, c.Name, c.Codec, Frames);
    ASSERT_EQ(static_cast<int64_t>(whole.Frames.size()), Frames);
    const std::vector<TRgb>& frames = whole.Frames;
    const size_t size = whole.Bytes.size();
    const auto sliceEnd = [&](int I) { return I == Slices ? size : size * I / Slices / 188 * 188; };
    const std::string path = Dir / (std::string("recording-") + c.Name);
    whole.WriteHead(path, sliceEnd(2));
    TMediaFile film;
    ASSERT_TRUE(film.Open(path));
    // Quiet for longer than a busy machine keeps the writer from its next slice.
    film.GrowQuietMs = 5000;
    std::atomic<bool> writing{true};
    std::atomic<int> written{2};
    std::atomic<int64_t> next{0};
    // The writer keeps just ahead of the reader, however fast the reader is: it
    // appends a slice once the reader is at the end of what it may be given (the
    // reorder margin before what the indexer has of the slices written, which lags
    // them by up to a slice or two).
    const auto framesIn = [&](int Written) { return Frames * Written / Slices; };
    std::thread writer([&] {
      for (int i = 3; i <= Slices; ++i) {
        for (int waits = 0; waits < 1000 && next < framesIn(i - 1) - 64 - 3 * Frames / Slices; ++waits)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        whole.Append(path, sliceEnd(i - 1), sliceEnd(i));
        written = i;
      }
      writing = false;
    });
    // The reader has seen the file grow.
    while (film.IndexComplete() && writing) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    int64_t readWhileWriting = 0, waitedForTheWriter = 0, wrong = 0;
    TMediaFrame frame;
    while (writing && next < Frames) {
      const int had = written;
      if (!film.ReadFrame(next, frame)) continue;
      if (writing) ++readWhileWriting;
      // A read given only once the writer had added to the file.
      if (written != had) ++waitedForTheWriter;
      if (MaxDifference(DibRgb(frame), frames[next]) > 3) ++wrong;
      ++next;
    }
    writer.join();
    std::printf("%s: %lld frames read while the file grew, %lld of them given once the writer went on, %lld not "
                "ffmpeg's\n",
                c.Name, static_cast<long long>(readWhileWriting), static_cast<long long>(waitedForTheWriter),
                static_cast<long long>(wrong));
    // The case: the reader kept up with the writer's end.
    EXPECT_GT(readWhileWriting, Frames / 2);
    EXPECT_GE(waitedForTheWriter, Slices / 10);
    EXPECT_EQ(wrong, 0);
    EXPECT_TRUE(film.WaitForIndex());
    EXPECT_EQ(film.Info().FrameCount, Frames);
    ASSERT_TRUE(film.ReadFrame(Frames - 1, frame));
    EXPECT_LE(MaxDifference(DibRgb(frame), frames[Frames - 1]), 3);
  }
}

// A bare stream a writer appends to in small pieces while it is indexed: a pass
// that reads to the writer's end of the moment and goes on as more comes must place
// each packet where a later read finds it, or the frames after that end can never
// be read. Once the writer is done every frame is readable and is ffmpeg's.
TEST_F(VideoStallTest, ABareStreamWrittenInSmallPiecesWhileIndexedIsReadWhole) {
  const struct {
    const char* Name;
    const char* Codec;
  } cases[] = {{"pieces.h264", "libx264 -pix_fmt yuv420p -bf 3 -g 25"}, {"pieces.m2v", "mpeg2video -g 15 -bf 2"}};
  constexpr int64_t Frames = 300;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const TGrowingFilm whole = MakeGrowingFilm(Dir, c.Name, c.Codec, Frames);
    ASSERT_EQ(static_cast<int64_t>(whole.Frames.size()), Frames);
    const size_t size = whole.Bytes.size(), head = size / 10;
    const std::string path = Dir / (std::string("written-") + c.Name);
    whole.WriteHead(path, head);
    TMediaFile film;
    ASSERT_TRUE(film.Open(path));
    film.GrowQuietMs = 500;
    // Small pieces a few milliseconds apart, for about two seconds: the passes that
    // follow the growth meet the writer's end often.
    constexpr size_t Pieces = 1000;
    std::atomic<bool> writing{true};
    std::thread writer([&] {
      for (size_t i = 0; i < Pieces; ++i) {
        whole.Append(path, head + (size - head) * i / Pieces, head + (size - head) * (i + 1) / Pieces);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      writing = false;
    });
    // Each wait follows what comes until the file is quiet for a moment (it is not
    // while the writer writes: the wait gives up at its bound, and the next goes on).
    int waitsWhileWriting = 0;
    for (; writing; ++waitsWhileWriting) film.WaitForIndex();
    writer.join();
    ASSERT_TRUE(film.WaitForIndex());
    // The case: the index followed the writer in several steps.
    EXPECT_GE(waitsWhileWriting, 2);
    EXPECT_EQ(film.Info().FrameCount, Frames);
    TMediaFrame frame;
    int64_t failed = 0, wrong = 0;
    for (int64_t k = 0; k < Frames; ++k) {
      if (!film.ReadFrame(k, frame)) ++failed;
      else if (MaxDifference(DibRgb(frame), whole.Frames[k]) > 3) ++wrong;
    }
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(wrong, 0);
  }
}

// A film too large to be indexed before it opens, whose container lists every frame
// (MPEG-4 part 2 with B-frames in AVI, as ffmpeg's concat joins two films) where the
// picture's size changes at the join: the decoder drops the picture it held back
// there, which no list tells. It opens with the list's count; a read past the join
// made at once waits for the join to be checked and gives ffmpeg's frame; once the
// index is whole the count is ffmpeg's, and every frame read is ffmpeg's.
TEST_F(VideoStallTest, ALargeListedFilmJoinedWhereItsSizeChangesIsReadAsFfmpegShowsIt) {
  const std::string list = Dir / "parts.txt", path = Dir / "joined.avi";
  std::string parts;
  for (const char* part : {"160x120:noise", "128x96:hflip,noise"}) {
    const std::string size(part, std::strchr(part, ':')), name = Dir / (size + ".avi");
    const int status = std::system(("ffmpeg -v error -y -f lavfi -i testsrc=size=" + size +
                                    ":rate=25 -frames:v 400 -vf '" + (std::strchr(part, ':') + 1) +
                                    "=alls=60:allf=t' -c:v mpeg4 -q:v 1 -g 12 -bf 2 '" + name + "'")
                                       .c_str());
    ASSERT_EQ(status, 0);
    parts += "file '" + name + "'\n";
  }
  WriteFileBytes(list, std::vector<uint8_t>(parts.begin(), parts.end()));
  ASSERT_EQ(std::system(("ffmpeg -v error -y -f concat -safe 0 -i '" + list + "' -c copy '" + path + "'").c_str()), 0);
  // The case: too large to be indexed before it opens, and one picture fewer than
  // the list has.
  ASSERT_GT(ReadFileBytes(path).size(), size_t{16} << 20);
  ASSERT_EQ(CaptureCommand("ffprobe -v error -select_streams v:0 -show_entries stream=nb_frames -of csv=p=0 '" + path +
                           "'"),
            "800\n");
  const std::vector<TRgb> frames = FfmpegFrames(path, 160, 120);
  ASSERT_EQ(frames.size(), 799u);
  TMediaFile film;
  ASSERT_TRUE(film.Open(path));
  EXPECT_EQ(film.Info().FrameCount, 800);
  TMediaFrame frame;
  for (const int64_t k : {int64_t{420}, int64_t{798}, int64_t{399}, int64_t{0}, int64_t{397}, int64_t{400}}) {
    ASSERT_TRUE(film.ReadFrame(k, frame)) << "frame " << k;
    EXPECT_LE(MaxDifference(DibRgb(frame), frames[k]), 3) << "frame " << k;
  }
  EXPECT_TRUE(film.WaitForIndex());
  EXPECT_EQ(film.Info().FrameCount, 799);
  EXPECT_FALSE(film.ReadFrame(799, frame));
}

// An MP4 cut to half its bytes while open (its sample tables at its start): the
// count is what a film opened afresh of the cut file has, as ffprobe counts, and
// those frames are ffmpeg's; a read past them fails.
// In H.264, and in MPEG-4 part 2 with B-frames, whose key frames' headers are
// checked while the film is open.
TEST_F(VideoStallTest, AnMp4CutWhileOpenReportsTheFramesItStillHas) {
  for (const char* codec : {"libx264 -pix_fmt yuv420p", "mpeg4"}) {
    SCOPED_TRACE(codec);
    const std::string path = MakeVideo(Dir, std::string(codec).substr(0, 5) + ".mp4",
                                       std::string(codec) + " -bf 2 -g 25 -movflags +faststart", "160x120", 25, 300);
    TMediaFile film;
    ASSERT_TRUE(film.Open(path));
    ASSERT_EQ(film.Info().FrameCount, 300);
    const int64_t size = static_cast<int64_t>(ReadFileBytes(path).size());
    ASSERT_EQ(truncate(path.c_str(), size / 2), 0);
    const int64_t n = ProbeFrames(path);
    // The case: the cut left fewer frames.
    ASSERT_GT(n, 10);
    ASSERT_LT(n, 250);
    const std::vector<TRgb> frames = FfmpegFrames(path, 160, 120);
    ASSERT_GE(static_cast<int64_t>(frames.size()), n);
    EXPECT_TRUE(film.WaitForIndex());
    EXPECT_EQ(film.Info().FrameCount, n);
    TMediaFrame frame;
    EXPECT_FALSE(film.ReadFrame(n, frame));
    for (const int64_t k : {n - 1, n / 2, int64_t{0}}) {
      ASSERT_TRUE(film.ReadFrame(k, frame)) << "frame " << k;
      EXPECT_LE(MaxDifference(DibRgb(frame), frames[k]), 3) << "frame " << k;
    }
  }
}

// Storage that hangs while a film opens: where opening the file itself hangs, and
// where every read past the film's middle does (which the indexer the open waits
// for meets). The open gives up at its limit, not at a multiple of it. The limit of a local film is
// made shorter than its minute here.
TEST_F(VideoStallTest, AnOpenOnStorageThatHangsGivesUpAtItsLimit) {
  const std::string path = MakeVideo(Dir, "hangs.ts", "mpeg2video -g 15 -bf 2", "320x240", 25, 300);
  const int64_t size = static_cast<int64_t>(ReadFileBytes(path).size());
  constexpr int32_t limitMs = 2000;
  TStallClock::LocalLimitMs = limitMs;
  // Where the storage stops answering: the open's own calls, or reads from a byte
  // on, which the probing of the container, the index's pass or the first frame
  // meets; with short limits of the reader's and with its own (the steps of one open
  // must not each wait the limit out).
  const struct {
    const char* Why;
    bool Opening;
    int64_t HangFrom;
    bool OwnLimits;
  } cases[] = {{"the open hangs", true, -1, false},
               {"reads past the middle hang", false, size / 2, false},
               {"the first reads hang", false, 0, true},
               {"reads past a tenth hang", false, size / 10, true},
               {"reads past the middle hang, the reader's own limits", false, size / 2, true},
               {"reads near the end hang", false, size - 1000, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Why);
    const bool opening = c.Opening;
    if (opening) film::TStore::HangOpens = true;
    else film::TStore::HangFrom = c.HangFrom;
    TMediaFile film;
    if (!c.OwnLimits) {
      film.TimeLimitMs = 500;
      film.IndexLimitMs = 500;
    }
    bool opened = true;
    const double took = SecondsOf([&] { opened = film.Open(path); });
    // The case: the storage holds a call.
    EXPECT_GE(film::TStore::Hung.load(), 1);
    std::printf("open on hung storage (%s): %.2f s\n", c.Why, took);
    EXPECT_FALSE(opened);
    EXPECT_EQ(film.OpenError(), ETIMEDOUT);
    EXPECT_GE(took, 0.9 * limitMs / 1000.0);
    EXPECT_LT(took, 1.6 * limitMs / 1000.0);
    film.Close();
    film::TStore::HangOpens = false;
    film::TStore::HangFrom = -1;
    ASSERT_TRUE(WaitUntil([] { return film::TStore::Hung.load() == 0; }, 20));
  }
}

// A read given up while the storage holds it: the next read, with the storage
// still holding the call, waits only within its own limit, counted from the
// storage's silence, which has lasted all of it: it fails at once, adding no call;
// once the storage answers a read is whole.
TEST_F(VideoStallTest, AReadAfterAGivenUpCallWaitsOnlyWithinItsLimit) {
  const std::string path = MakeVideo(Dir, "held.ts", "mpeg2video -g 15 -bf 2", "160x120", 25, 300);
  const std::vector<TRgb> frames = FfmpegFrames(path, 160, 120);
  ASSERT_EQ(frames.size(), 300u);
  const std::vector<int64_t> positions = PacketPositions(path);
  ASSERT_EQ(positions.size(), 300u);
  constexpr int32_t limitMs = 3000;
  TStallClock::LocalLimitMs = limitMs;
  TMediaFile film;
  ASSERT_TRUE(film.Open(path));
  ASSERT_TRUE(film.IndexComplete());
  // The decode that checks the film from its start has read it all: the read held
  // is the reader's alone.
  ASSERT_TRUE(film.WaitForPictures());
  film::TStore::HangFrom = positions[250];
  TMediaFrame frame;
  EXPECT_FALSE(film.ReadFrame(250, frame));
  // The case: the read is still held.
  ASSERT_EQ(film::TStore::Hung.load(), 1);
  const double took = SecondsOf([&] { EXPECT_FALSE(film.ReadFrame(270, frame)); });
  std::printf("read after a given-up read: %.2f s\n", took);
  EXPECT_LT(took, 0.5 * limitMs / 1000.0);
  EXPECT_EQ(film::TStore::Hung.load(), 1);
  film::TStore::HangFrom = -1;
  ASSERT_TRUE(WaitUntil([] { return film::TStore::Hung.load() == 0; }, 20));
  ASSERT_TRUE(film.ReadFrame(270, frame));
  EXPECT_LE(MaxDifference(DibRgb(frame), frames[270]), 3);
}

// The descriptors of this process open on files in Folder, by where their links
// point: those of the films a test opened there, whatever else the process opens.
int DescriptorsIn(const std::string& Folder) {
  int count = 0;
  std::error_code error;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    std::error_code gone;  // a descriptor closed meanwhile
    const std::string target = std::filesystem::read_symlink(e.path(), gone).string();
    if (!gone && target.rfind(Folder + "/", 0) == 0) ++count;
  }
  return count;
}

// Films opened and closed on storage that hangs (each open gives up at its limit
// and leaves its calls to the storage): the threads and descriptors left behind
// are capped across opens, and a film whose storage still holds a call adds none.
// What is counted is the films' own: the calls the hook holds, the store's calls
// on the device, and the descriptors open on the test's files.
TEST_F(VideoStallTest, ThreadsLeftOnHungStorageAreCapped) {
  const std::string path = MakeVideo(Dir, "stuck.ts", "mpeg2video -g 15 -bf 2", "160x120", 25, 100);
  const std::vector<uint8_t> bytes = ReadFileBytes(path);
  const dev_t device = film::TStore::DeviceOf(path);
  TStallClock::LocalLimitMs = 500;
  const auto openAndClose = [](const std::string& Name) {
    TMediaFile film;
    film.TimeLimitMs = 500;
    film.IndexLimitMs = 500;
    film.Open(Name);
  };
  film::TStore::HangFrom = static_cast<int64_t>(bytes.size()) / 2;
  for (int i = 0; i < 3; ++i) openAndClose(path);
  const int heldOnOne = film::TStore::Hung.load();
  for (int i = 0; i < film::TStore::MaxHeld + 2; ++i) {
    const std::string copy = Dir / ("stuck" + std::to_string(i) + ".ts");
    WriteFileBytes(copy, bytes);
    openAndClose(copy);
  }
  const int held = film::TStore::Hung.load(), calls = film::TStore::CallsOn(device).first;
  const int descriptors = DescriptorsIn(Dir.Path());
  std::printf("held on one film: %d; after %d more: %d held, %d calls on the device, %d descriptors on the films\n",
              heldOnOne, film::TStore::MaxHeld + 2, held, calls, descriptors);
  // The case: the storage holds calls.
  EXPECT_GE(heldOnOne, 1);
  EXPECT_EQ(heldOnOne, 1);
  EXPECT_LE(held, film::TStore::MaxHeld);
  EXPECT_LE(calls, film::TStore::MaxHeld);
  EXPECT_LE(descriptors, film::TStore::MaxHeld);
}

// Two devices: films in a folder of a memory file system and one in the test's
// folder on the machine's disk. The memory file system's storage hangs: an open
// there gives up at its limit (ETIMEDOUT), films already open there each give a
// read up and leave it held until the device holds as many calls as it may, after
// which an open there is refused at once with a reason of its own; meanwhile the
// film on the disk opens, and its frames are ffmpeg's. So for films reached
// through links on the disk: their calls are the memory file system's, never the
// disk's.
TEST_F(VideoStallTest, StorageThatHangsHoldsUpNoFilmOnAnotherDevice) {
  const TTempDir memory("/dev/shm");
  ASSERT_FALSE(memory.Path().empty());
  const std::string path = MakeVideo(Dir, "disk.ts", "mpeg2video -g 15 -bf 2", "160x120", 25, 100);
  const std::vector<TRgb> frames = FfmpegFrames(path, 160, 120);
  ASSERT_EQ(frames.size(), 100u);
  const std::vector<uint8_t> bytes = ReadFileBytes(path);
  // The case: two devices, by the system's word and by the store's.
  struct stat onDisk {}, inMemory {};
  ASSERT_EQ(stat(path.c_str(), &onDisk), 0);
  ASSERT_EQ(stat(memory.Path().c_str(), &inMemory), 0);
  ASSERT_NE(onDisk.st_dev, inMemory.st_dev);
  const dev_t hung = film::TStore::DeviceOf(memory / "film.ts");
  const dev_t disk = film::TStore::DeviceOf(path);
  ASSERT_EQ(hung, inMemory.st_dev);
  ASSERT_NE(disk, hung);
  // Links on the disk: to the memory file system's folder, and to that link by a
  // name of its folder's.
  ASSERT_EQ(symlink(memory.Path().c_str(), (Dir / "share").c_str()), 0);
  ASSERT_EQ(symlink("share", (Dir / "hop").c_str()), 0);

  constexpr int32_t limitMs = 500;
  constexpr int32_t cap = film::TStore::MaxHeld;
  TStallClock::LocalLimitMs = limitMs;
  // How the films in the memory file system are named: by their paths, through a
  // link on the disk to each, through the links to their folder.
  enum class TNamed { ByPath, LinkToEach, LinksToFolder };
  for (const TNamed named : {TNamed::ByPath, TNamed::LinkToEach, TNamed::LinksToFolder}) {
    SCOPED_TRACE(static_cast<int>(named));
    const std::string row = std::to_string(static_cast<int>(named));
    // A film of the memory file system written, and the name it is opened by.
    const auto place = [&](const std::string& Name) {
      const std::string file = memory / (row + Name);
      WriteFileBytes(file, bytes);
      if (named == TNamed::ByPath) return file;
      if (named == TNamed::LinksToFolder) return Dir / ("hop/" + row + Name);
      const std::string link = Dir / (row + Name);
      EXPECT_EQ(symlink(file.c_str(), link.c_str()), 0);
      return link;
    };
    std::vector<std::unique_ptr<TMediaFile>> films;
    for (int i = 0; i < cap + 2; ++i) {
      films.push_back(std::make_unique<TMediaFile>());
      films.back()->TimeLimitMs = limitMs;
      films.back()->IndexLimitMs = limitMs;
      ASSERT_TRUE(films.back()->Open(place("open" + std::to_string(i) + ".ts")));
      ASSERT_TRUE(films.back()->IndexComplete());
    }
    const std::string lateName = place("late.ts"), laterName = place("later.ts");
    film::TStore::HangDevice = static_cast<int64_t>(hung);
    film::TStore::HangOpens = true;
    film::TStore::HangFrom = 0;

    TMediaFile late;
    late.TimeLimitMs = limitMs;
    EXPECT_FALSE(late.Open(lateName));
    EXPECT_EQ(late.OpenError(), ETIMEDOUT);
    TMediaFrame frame;
    for (auto& f : films) EXPECT_FALSE(f->ReadFrame(60, frame));
    // The case: the storage holds as many calls as the device may, none of them
    // counted on the disk.
    EXPECT_EQ(film::TStore::Hung.load(), cap);
    EXPECT_EQ(film::TStore::CallsOn(hung), std::make_pair(cap, cap));
    EXPECT_EQ(film::TStore::CallsOn(disk), std::make_pair(0, 0));
    TMediaFile later;
    later.TimeLimitMs = limitMs;
    EXPECT_FALSE(later.Open(laterName));
    EXPECT_EQ(later.OpenError(), film::TStore::Unanswered);
    EXPECT_EQ(film::TStore::Hung.load(), cap);

    TMediaFile onTheDisk;
    ASSERT_TRUE(onTheDisk.Open(path));
    EXPECT_EQ(onTheDisk.OpenError(), 0);
    for (const int k : {99, 50, 0}) {
      ASSERT_TRUE(onTheDisk.ReadFrame(k, frame)) << "frame " << k;
      EXPECT_LE(MaxDifference(DibRgb(frame), frames[k]), 3) << "frame " << k;
    }
    EXPECT_EQ(film::TStore::CallsOn(hung), std::make_pair(cap, cap));

    // The storage answers again: every call it held returns.
    film::TStore::HangDevice = -1;
    film::TStore::HangOpens = false;
    film::TStore::HangFrom = -1;
    ASSERT_TRUE(WaitUntil([&] { return film::TStore::CallsOn(hung).first == 0; }, 20));
  }
}

// Films opened all at once on storage that hangs, four times as many as a device
// may hold calls: the calls under way on it never pass that cap. Each open gives up
// at its limit or is refused.
TEST_F(VideoStallTest, OpensAtOnceOnStorageThatHangsKeepToTheCap) {
  const TTempDir memory("/dev/shm");
  ASSERT_FALSE(memory.Path().empty());
  const std::vector<uint8_t> bytes = ReadFileBytes(MakeVideo(Dir, "small.ts", "mpeg2video", "64x48", 25, 5));
  const dev_t hung = film::TStore::DeviceOf(memory / "film.ts");
  constexpr int32_t cap = film::TStore::MaxHeld;
  constexpr int count = 4 * cap;
  for (int i = 0; i < count; ++i) WriteFileBytes(memory / ("film" + std::to_string(i) + ".ts"), bytes);
  constexpr int32_t limitMs = 1000;
  TStallClock::LocalLimitMs = limitMs;
  film::TStore::HangDevice = static_cast<int64_t>(hung);
  film::TStore::HangOpens = true;

  std::atomic<int> ready{0}, done{0};
  std::atomic<bool> go{false};
  std::vector<int> errors(count, 0);
  std::vector<std::thread> opens;
  for (int i = 0; i < count; ++i)
    opens.emplace_back([&, i] {
      TMediaFile film;
      film.TimeLimitMs = limitMs;
      ++ready;
      while (!go.load()) std::this_thread::yield();
      EXPECT_FALSE(film.Open(memory / ("film" + std::to_string(i) + ".ts")));
      errors[i] = film.OpenError();
      ++done;
    });
  ASSERT_TRUE(WaitUntil([&] { return ready.load() == count; }, 30));
  go = true;
  int most = 0;
  while (done.load() < count) most = std::max({most, film::TStore::CallsOn(hung).first, film::TStore::Hung.load()});
  for (std::thread& t : opens) t.join();
  std::printf("%d opens at once: at most %d calls under way\n", count, most);
  // The case: the opens filled the device's places.
  EXPECT_EQ(most, cap);
  for (int i = 0; i < count; ++i)
    EXPECT_TRUE(errors[i] == ETIMEDOUT || errors[i] == film::TStore::Unanswered) << i << ": " << errors[i];
  EXPECT_LE(film::TStore::CallsOn(hung).first, cap);
}

}  // namespace
