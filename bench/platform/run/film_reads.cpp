// The video reader in a process of its own, for timing it as a whole against
// another build or ffmpeg: opens a film and reads frames at random places drawn from
// a fixed seed, through the reader's public interface.
//   tarnwick_film_reads FILE [READS [SEED]]   (50 reads, seed 1 by default)
// Prints the count at open, the reads made and a hash of every frame read (the same
// in two builds that read the same pixels) on one line; exits 1 when the film does
// not open or a read fails.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "mediafile.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE [READS [SEED]]\n", argv[0]);
    return 2;
  }
  const int reads = argc > 2 ? std::atoi(argv[2]) : 50;
  const unsigned seed = argc > 3 ? static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)) : 1u;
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
  uint64_t hash = 1469598103934665603ull;  // FNV-1a over every frame's pixels, a word at a time
  TMediaFrame frame;
  for (int r = 0; r < reads; ++r) {
    const int64_t k = place(draw);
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
  std::printf("count_at_open %lld reads %d hash %016llx\n", static_cast<long long>(count), reads,
              static_cast<unsigned long long>(hash));
  return 0;
}
