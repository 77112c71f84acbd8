// What each read of a film costs in decoding, once its pictures are known: opens a
// film, waits for the index and for the decode that checks it from its start, then
// reads every frame once, shuffled by a seed, backward or forward, and prints for
// each read the frame, the pictures the reader's decoder gave for it and the MD5 of
// the frame as rgb24 rows from the top (as ffmpeg's framemd5 gives it), or "failed".
// film_cost.py holds those against ffmpeg's frames.
//   tarnwick_film_cost FILE [shuffled|backward|forward|K,K,... [SEED [at-once]]]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/md5.h>
}

#include "mediafile.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE [shuffled|backward|forward|K,K,... [SEED [at-once]]]\n", argv[0]);
    return 2;
  }
  const std::string order = argc > 2 ? argv[2] : "shuffled";
  const unsigned seed = argc > 3 ? static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)) : 1u;
  const bool wait = !(argc > 4 && std::string(argv[4]) == "at-once");
  TMediaFile film;
  if (!film.Open(argv[1])) {
    std::fprintf(stderr, "%s does not open\n", argv[1]);
    return 1;
  }
  if (wait && !film.WaitForPictures()) std::fprintf(stderr, "the check did not end\n");
  else if (!wait) film.WaitForIndex();
  const int64_t count = film.Info().FrameCount;
  std::vector<int64_t> pass(static_cast<size_t>(count));
  std::iota(pass.begin(), pass.end(), int64_t{0});
  if (order.find_first_not_of("0123456789,") == std::string::npos) {
    // Frames named one by one, in the order given.
    pass.clear();
    for (size_t at = 0; at < order.size();) {
      const size_t end = std::min(order.find(',', at), order.size());
      if (end > at) pass.push_back(std::strtoll(order.substr(at, end - at).c_str(), nullptr, 10));
      at = end + 1;
    }
  } else if (order == "backward") std::reverse(pass.begin(), pass.end());
  else if (order != "forward") std::shuffle(pass.begin(), pass.end(), std::mt19937_64(seed));
  std::printf("count %lld\n", static_cast<long long>(count));
  TMediaFrame frame;
  std::vector<uint8_t> rgb;
  for (const int64_t k : pass) {
    const int64_t before = film.PicturesDecoded();
    const bool ok = film.ReadFrame(k, frame);
    const int64_t cost = film.PicturesDecoded() - before;
    if (!ok) {
      std::printf("%lld %lld failed\n", static_cast<long long>(k), static_cast<long long>(cost));
      continue;
    }
    rgb.resize(static_cast<size_t>(frame.Width) * 3 * static_cast<size_t>(frame.Height));
    for (int y = 0; y < frame.Height; ++y) {
      const uint8_t* row = frame.Bits.data() + static_cast<size_t>(frame.Height - 1 - y) * frame.RowSize;
      uint8_t* out = rgb.data() + static_cast<size_t>(y) * frame.Width * 3;
      for (int x = 0; x < frame.Width; ++x) {
        out[3 * x] = row[3 * x + 2];
        out[3 * x + 1] = row[3 * x + 1];
        out[3 * x + 2] = row[3 * x];
      }
    }
    uint8_t sum[16];
    av_md5_sum(sum, rgb.data(), static_cast<int>(rgb.size()));
    char hex[33];
    for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", sum[i]);
    std::printf("%lld %lld %s\n", static_cast<long long>(k), static_cast<long long>(cost), hex);
  }
  return 0;
}
