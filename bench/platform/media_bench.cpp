// The video reader on two-hour films: opening (the one pass over the packets that
// indexes every frame, which must stay under a second) and reading frames far apart.
// The films, a 160x120 test pattern at 25 frames per second for 7200 s in H.264 (MKV)
// and MPEG-2 (program stream, B-frames), are made once per run by ffmpeg, which takes
// a few minutes; the timings are with the file in the page cache.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "mediafile.h"

namespace {

struct TLongFilm {
  TLongFilm(const char* Ext, const char* Codec) {
    Path = "/tmp/tarnwick-film-bench-" + std::to_string(getpid()) + Ext;
    const std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=25 -t 7200 -c:v " +
                            std::string(Codec) + " '" + Path + "'";
    Made = std::system(cmd.c_str()) == 0;
  }
  ~TLongFilm() { std::remove(Path.c_str()); }
  std::string Path;
  bool Made = false;
};

const TLongFilm& H264Film() {
  static const TLongFilm film(".mkv", "libx264 -preset ultrafast");
  return film;
}

const TLongFilm& Mpeg2Film() {
  static const TLongFilm film(".mpg", "mpeg2video -g 15 -bf 2");
  return film;
}

void OpenFilm(benchmark::State& State, const TLongFilm& Film) {
  if (!Film.Made) {
    State.SkipWithError("ffmpeg could not make the film");
    return;
  }
  int64_t frames = 0;
  for (auto _ : State) {
    TMediaFile film;
    if (!film.Open(Film.Path)) {
      State.SkipWithError("the film does not open");
      return;
    }
    frames = film.Info().FrameCount;
  }
  State.counters["frames"] = static_cast<double>(frames);
}

// Frames a sixth of the film apart, backwards and forwards.
void ReadFarFrames(benchmark::State& State, const TLongFilm& Film) {
  TMediaFile film;
  if (!Film.Made || !film.Open(Film.Path)) {
    State.SkipWithError("the film does not open");
    return;
  }
  const int64_t n = film.Info().FrameCount;
  const int64_t at[] = {n - 1, n / 2 + 7, n / 6 + 3, n - 2, 1, n / 3 + 11};
  TMediaFrame frame;
  for (auto _ : State)
    for (int64_t k : at)
      if (!film.ReadFrame(k, frame)) State.SkipWithError("a frame cannot be read");
  State.SetItemsProcessed(State.iterations() * static_cast<int64_t>(std::size(at)));
}

void BM_OpenTwoHourFilmH264(benchmark::State& State) { OpenFilm(State, H264Film()); }
void BM_OpenTwoHourFilmMpeg2(benchmark::State& State) { OpenFilm(State, Mpeg2Film()); }
void BM_ReadFarFramesH264(benchmark::State& State) { ReadFarFrames(State, H264Film()); }
void BM_ReadFarFramesMpeg2(benchmark::State& State) { ReadFarFrames(State, Mpeg2Film()); }

BENCHMARK(BM_OpenTwoHourFilmH264)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenTwoHourFilmMpeg2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadFarFramesH264)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadFarFramesMpeg2)->Unit(benchmark::kMillisecond);

}  // namespace
