// The video reader in a process of its own, for timing it as a whole against
// another build or ffmpeg: opens a film and reads frames at random places drawn from
// a fixed seed, through the reader's public interface; or every frame once, in an
// order shuffled by the seed or from the last to the first (READS 0: all of them),
// once the index is whole, or from the first to the last.
//   tarnwick_film_reads FILE [READS [SEED [random|shuffled|backward|forward]]]
//   (50 reads, seed 1, random by default)
// Prints the count at open, the reads made and a hash of every frame read (the same
// in two builds that read the same pixels) on one line; exits 1 when the film does
// not open or a read fails.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "mediafile.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE [READS [SEED]]\n", argv[0]);
    return 2;
  }
  const int reads = argc > 2 ? std::atoi(argv[2]) : 50;
  const unsigned seed = argc > 3 ? static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)) : 1u;
  const std::string order = argc > 4 ? argv[4] : "random";
  TMediaFile film;
  if (!film.Open(argv[1])) {
    std::fprintf(stderr, "%s does not open\n", argv[1]);
    return 1;
  }
  const int64_t count = film.Info().FrameCount;
  if (count <= 0) {
    std::fprintf(stderr, "%s opens without a count\n", argv[1]);
    return 1;
  }
  std::mt19937_64 draw(seed);
  std::uniform_int_distribution<int64_t> place(0, count - 1);
  // A pass over every frame reads each once: the film's count, once its index is whole.
  std::vector<int64_t> pass;
  if (order != "random") {
    film.WaitForIndex();
    pass.resize(static_cast<size_t>(film.Info().FrameCount));
    std::iota(pass.begin(), pass.end(), int64_t{0});
    if (order == "backward") std::reverse(pass.begin(), pass.end());
    else if (order != "forward") std::shuffle(pass.begin(), pass.end(), draw);
    if (reads > 0 && static_cast<size_t>(reads) < pass.size()) pass.resize(static_cast<size_t>(reads));
  }
  const int total = pass.empty() ? reads : static_cast<int>(pass.size());
  uint64_t hash = 1469598103934665603ull;  // FNV-1a over every frame's pixels, a word at a time
  TMediaFrame frame;
  for (int r = 0; r < total; ++r) {
    const int64_t k = pass.empty() ? place(draw) : pass[static_cast<size_t>(r)];
    if (!film.ReadFrame(k, frame)) {
      std::fprintf(stderr, "frame %lld cannot be read\n", static_cast<long long>(k));
      return 1;
    }
    // Eight bytes at a step, so that the hash costs little beside the reads.
    const size_t words = frame.Bits.size() / 8;
    for (size_t i = 0; i < words; ++i) {
      uint64_t w;
      std::memcpy(&w, frame.Bits.data() + 8 * i, 8);
      hash = (hash ^ w) * 1099511628211ull;
    }
    for (size_t i = 8 * words; i < frame.Bits.size(); ++i) hash = (hash ^ frame.Bits[i]) * 1099511628211ull;
  }
  std::printf("count_at_open %lld reads %d hash %016llx\n", static_cast<long long>(count), total,
              static_cast<unsigned long long>(hash));
  return 0;
}
