// The video reader on long films: opening (what it reads and how long it takes) and
// reading frames far apart. The films are made once per run by ffmpeg from a short
// encoded clip repeated without re-encoding (a 640x360 H.264 clip, 25 frames per
// second, for an hour: a large MP4, which lists its frames, and a large MKV, which
// is indexed in the background while frames are read), and a two-hour MPEG-2
// program stream; a two-minute MPEG-4 AVI with B-frames, of which one late frame is
// read after a fresh open, and a twenty-minute MKV written to a pipe (no cues), of
// which one late frame is read once it is indexed; the timings are with the files in
// the page cache. Counters: the bytes read while opening, by the reader and by its
// indexer, the frame count at open, and for the MKV the count once indexing ends.
// Five-second 1080p films read in order give the frames per second of decoding and
// converting; a minute of 1080p H.264, opened and read at 50 places drawn from a
// fixed seed, what a viewer's jumps cost (beside ffmpeg's decode of the whole film),
// in MP4, in a transport stream and bare (whose frames are found by counting), with
// the pictures decoded per read.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "mediafile.h"

namespace {

struct TLongFilm {
  // Make is the shell command that writes the film, with "%" where its name goes.
  TLongFilm(const char* Ext, const std::string& Make) {
    Path = "/tmp/tarnwick-film-bench-" + std::to_string(getpid()) + Ext;
    std::string cmd;
    for (char c : Make) cmd += c == '%' ? "'" + Path + "'" : std::string(1, c);
    Made = std::system(cmd.c_str()) == 0;
  }
  ~TLongFilm() { std::remove(Path.c_str()); }
  std::string Path;
  bool Made = false;
};

// An hour of film: a 20 s clip, repeated by copying its packets.
std::string HourOf(const char* Ext) {
  const std::string clip = "/tmp/tarnwick-film-bench-clip-" + std::to_string(getpid()) + Ext;
  return "ffmpeg -v error -y -f lavfi -i testsrc2=size=640x360:rate=25 -t 20 -c:v libx264 -preset veryfast -g 250 '" +
         clip + "' && ffmpeg -v error -y -stream_loop 179 -i '" + clip + "' -c copy %; s=$?; rm -f '" + clip +
         "'; exit $s";
}

const TLongFilm& HourMp4() {
  static const TLongFilm film(".mp4", HourOf(".mp4"));
  return film;
}

const TLongFilm& HourMkv() {
  static const TLongFilm film(".mkv", HourOf(".mkv"));
  return film;
}

const TLongFilm& Mpeg2Film() {
  static const TLongFilm film(".mpg",
                              "ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=25 -t 7200 -c:v mpeg2video -g 15 -bf 2 %");
  return film;
}

// Two minutes of MPEG-4 part 2 with B-frames in AVI, as ffmpeg writes it: AVI keeps
// decoding times only, and each group's key frame is shown after B-frames that refer
// to the group before.
const TLongFilm& Mpeg4BFramesAvi() {
  static const TLongFilm film(".avi",
                              "ffmpeg -v error -y -f lavfi -i testsrc2=size=640x480:rate=25 -t 120 -c:v mpeg4 -bf 2 -g 50 "
                              "-b:v 8M -threads 1 %");
  return film;
}

// Twenty minutes of 720p H.264 written to a pipe: a Matroska file without cues,
// whose demultiplexer would scan the file for a key frame.
const TLongFilm& CuelessMkv() {
  static const TLongFilm film(".mkv",
                              "ffmpeg -v error -f lavfi -i testsrc2=size=1280x720:rate=25 -t 1200 -c:v libx264 "
                              "-preset ultrafast -g 50 -f matroska - > %");
  return film;
}

// A minute of 1080p H.264 with B-frames in groups of two seconds, in MP4 and the same
// packets in a transport stream and bare: opened and read at random places.
std::string HdMinuteOf(const char* Ext) {
  const std::string mp4 = "/tmp/tarnwick-film-bench-minute-" + std::to_string(getpid()) + ".mp4";
  const std::string make = "ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -t 60 -c:v libx264 "
                           "-preset veryfast -pix_fmt yuv420p -bf 3 -g 50 ";
  if (std::string(Ext) == ".mp4") return make + "%";
  return make + "'" + mp4 + "' && ffmpeg -v error -y -i '" + mp4 + "' -c copy %; s=$?; rm -f '" + mp4 + "'; exit $s";
}

const TLongFilm& HdMinuteMp4() {
  static const TLongFilm film(".mp4", HdMinuteOf(".mp4"));
  return film;
}

const TLongFilm& HdMinuteTs() {
  static const TLongFilm film(".ts", HdMinuteOf(".ts"));
  return film;
}

const TLongFilm& HdMinuteBare() {
  static const TLongFilm film(".h264", HdMinuteOf(".h264"));
  return film;
}

// Five seconds of 1080p H.264 as a phone writes it (tagged BT.709), and in 10 bits
// (converted on swscale's general path): read in order, every frame converted.
const TLongFilm& Hd709Film() {
  static const TLongFilm film(".mp4",
                              "ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -t 5 -c:v libx264 "
                              "-preset ultrafast -pix_fmt yuv420p -colorspace bt709 -color_primaries bt709 "
                              "-color_trc bt709 %");
  return film;
}

const TLongFilm& Hd10BitFilm() {
  static const TLongFilm film(".mp4",
                              "ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -t 5 -c:v libx264 "
                              "-preset ultrafast -pix_fmt yuv420p10le %");
  return film;
}

int64_t FileSize(const std::string& Path) {
  FILE* f = std::fopen(Path.c_str(), "rb");
  if (!f) return 0;
  std::fseek(f, 0, SEEK_END);
  const int64_t n = std::ftell(f);
  std::fclose(f);
  return n;
}

void OpenFilm(benchmark::State& State, const TLongFilm& Film) {
  if (!Film.Made) {
    State.SkipWithError("ffmpeg could not make the film");
    return;
  }
  int64_t frames = 0, bytes = 0, indexerBytes = 0, finalFrames = 0;
  for (auto _ : State) {
    TMediaFile film;
    if (!film.Open(Film.Path)) {
      State.SkipWithError("the film does not open");
      return;
    }
    frames = film.Info().FrameCount;
    bytes = film.BytesRead();
    indexerBytes = film.IndexerBytesRead();
    State.PauseTiming();
    TMediaFrame frame;
    if (!film.ReadFrame(0, frame)) State.SkipWithError("frame 0 cannot be read");
    film.WaitForIndex();
    finalFrames = film.Info().FrameCount;
    State.ResumeTiming();
  }
  const double size = static_cast<double>(FileSize(Film.Path));
  State.counters["frames_at_open"] = static_cast<double>(frames);
  State.counters["frames_indexed"] = static_cast<double>(finalFrames);
  State.counters["MB_file"] = size / 1e6;
  State.counters["MB_read_at_open"] = static_cast<double>(bytes) / 1e6;
  State.counters["MB_indexer_at_open"] = static_cast<double>(indexerBytes) / 1e6;
  State.counters["pct_read_at_open"] = size > 0 ? 100.0 * static_cast<double>(bytes + indexerBytes) / size : 0;
}

// Frames a sixth of the film apart, backwards and forwards.
void ReadFarFrames(benchmark::State& State, const TLongFilm& Film) {
  TMediaFile film;
  if (!Film.Made || !film.Open(Film.Path)) {
    State.SkipWithError("the film does not open");
    return;
  }
  film.WaitForIndex();
  const int64_t n = film.Info().FrameCount;
  const int64_t at[] = {n - 1, n / 2 + 7, n / 6 + 3, n - 2, 1, n / 3 + 11};
  TMediaFrame frame;
  for (auto _ : State)
    for (int64_t k : at)
      if (!film.ReadFrame(k, frame)) State.SkipWithError("a frame cannot be read");
  State.SetItemsProcessed(State.iterations() * static_cast<int64_t>(std::size(at)));
}

// One late frame after a fresh open (with Indexed, once the film's index is whole):
// what it reads should be its group and the one before, not the film. Late gives
// the frame from the film's count.
void ReadLateFrame(benchmark::State& State, const TLongFilm& Film, bool Indexed, int64_t (*Late)(int64_t Count),
                   const char* Counter) {
  if (!Film.Made) {
    State.SkipWithError("ffmpeg could not make the film");
    return;
  }
  int64_t bytes = 0, lookedOver = 0;
  for (auto _ : State) {
    State.PauseTiming();
    TMediaFile film;
    const bool opened = film.Open(Film.Path) && (!Indexed || film.WaitForIndex());
    const int64_t before = film.BytesRead(), indexerBefore = film.IndexerBytesRead();
    State.ResumeTiming();
    TMediaFrame frame;
    if (!opened || !film.ReadFrame(Late(film.Info().FrameCount), frame)) {
      State.SkipWithError("the late frame cannot be read");
      return;
    }
    bytes = film.BytesRead() - before;
    // What the read looked over of a listed film's packets before the frame (with
    // what the check read meanwhile).
    lookedOver = film.IndexerBytesRead() - indexerBefore;
  }
  State.counters["MB_file"] = static_cast<double>(FileSize(Film.Path)) / 1e6;
  State.counters[Counter] = static_cast<double>(bytes) / 1e6;
  State.counters["MB_indexer_during_read"] = static_cast<double>(lookedOver) / 1e6;
}

// Opening a film and reading 50 frames at places drawn from a fixed seed, as a
// viewer jumps about it: each frame is decoded from the key frame before it.
void OpenAndReadAtRandom(benchmark::State& State, const TLongFilm& Film) {
  if (!Film.Made) {
    State.SkipWithError("ffmpeg could not make the film");
    return;
  }
  constexpr int Reads = 50;
  int64_t pictures = 0;
  for (auto _ : State) {
    TMediaFile film;
    if (!film.Open(Film.Path) || film.Info().FrameCount <= 0) {
      State.SkipWithError("the film does not open");
      return;
    }
    std::mt19937_64 draw(1);
    std::uniform_int_distribution<int64_t> place(0, film.Info().FrameCount - 1);
    TMediaFrame frame;
    for (int r = 0; r < Reads; ++r)
      if (!film.ReadFrame(place(draw), frame)) {
        State.SkipWithError("a frame cannot be read");
        return;
      }
    pictures += film.PicturesDecoded();
  }
  State.SetItemsProcessed(State.iterations() * Reads);
  State.counters["pictures_per_read"] =
      static_cast<double>(pictures) / static_cast<double>(std::max<int64_t>(1, State.iterations() * Reads));
}

void BM_OpenAndReadAtRandomHdMp4(benchmark::State& State) { OpenAndReadAtRandom(State, HdMinuteMp4()); }
void BM_OpenAndReadAtRandomHdTs(benchmark::State& State) { OpenAndReadAtRandom(State, HdMinuteTs()); }
void BM_OpenAndReadAtRandomHdBare(benchmark::State& State) { OpenAndReadAtRandom(State, HdMinuteBare()); }

// Every frame of the film in order: frames per second (items per second).
void ReadInOrder(benchmark::State& State, const TLongFilm& Film) {
  if (!Film.Made) {
    State.SkipWithError("ffmpeg could not make the film");
    return;
  }
  int64_t frames = 0;
  for (auto _ : State) {
    State.PauseTiming();
    TMediaFile film;
    const bool opened = film.Open(Film.Path);
    State.ResumeTiming();
    if (!opened) {
      State.SkipWithError("the film does not open");
      return;
    }
    TMediaFrame frame;
    while (film.ReadNextFrame(frame)) ++frames;
  }
  State.SetItemsProcessed(frames);
}

void BM_ReadInOrderHd709(benchmark::State& State) { ReadInOrder(State, Hd709Film()); }
void BM_ReadInOrderHd10Bit(benchmark::State& State) { ReadInOrder(State, Hd10BitFilm()); }

void BM_ReadLateFrameMpeg4Avi(benchmark::State& State) {
  ReadLateFrame(State, Mpeg4BFramesAvi(), false, [](int64_t) -> int64_t { return 2990; }, "MB_read_frame_2990");
}
// The last frame of the hour of MP4 right after open: the packets before it are
// looked over for damage first.
void BM_ReadLastFrameAtOnceHourMp4(benchmark::State& State) {
  ReadLateFrame(State, HourMp4(), false, [](int64_t Count) { return Count - 1; }, "MB_read_last_frame");
}
// A frame four fifths into the cue-less MKV.
void BM_ReadLateFrameCuelessMkv(benchmark::State& State) {
  ReadLateFrame(State, CuelessMkv(), true, [](int64_t Count) { return Count * 4 / 5; }, "MB_read_late_frame");
}

void BM_OpenHourFilmMp4(benchmark::State& State) { OpenFilm(State, HourMp4()); }
void BM_OpenHourFilmMkv(benchmark::State& State) { OpenFilm(State, HourMkv()); }
void BM_OpenTwoHourFilmMpeg2(benchmark::State& State) { OpenFilm(State, Mpeg2Film()); }
void BM_ReadFarFramesMp4(benchmark::State& State) { ReadFarFrames(State, HourMp4()); }
void BM_ReadFarFramesMkv(benchmark::State& State) { ReadFarFrames(State, HourMkv()); }
void BM_ReadFarFramesMpeg2(benchmark::State& State) { ReadFarFrames(State, Mpeg2Film()); }

BENCHMARK(BM_OpenHourFilmMp4)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_OpenHourFilmMkv)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_OpenTwoHourFilmMpeg2)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReadFarFramesMp4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadFarFramesMkv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadFarFramesMpeg2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadInOrderHd709)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReadInOrderHd10Bit)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OpenAndReadAtRandomHdMp4)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OpenAndReadAtRandomHdTs)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OpenAndReadAtRandomHdBare)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReadLateFrameMpeg4Avi)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ReadLastFrameAtOnceHourMp4)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ReadLateFrameCuelessMkv)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
