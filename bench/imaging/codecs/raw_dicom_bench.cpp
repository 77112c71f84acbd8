// Development of a synthetic 24-megapixel Bayer raw file (6000 x 4000 16-bit samples
// in a Leaf container) at full and half size, and the reading of every frame of a
// 512 x 512 x 100-frame 16-bit DICOM series, all from memory streams.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "vxdicom.h"
#include "vxraw.h"

namespace {

// Appends the low 16 bits, high byte first: 0x1234 becomes 12 34. Higher bits are dropped by the
// casts.
void Put16BE(std::vector<uint8_t>& f, uint32_t v) {
  f.push_back(static_cast<uint8_t>(v >> 8));
  f.push_back(static_cast<uint8_t>(v));
}
void Put32BE(std::vector<uint8_t>& f, uint32_t v) {
  Put16BE(f, v >> 16);
  Put16BE(f, v & 0xFFFF);
}
void Put16LE(std::vector<uint8_t>& f, uint32_t v) {
  f.push_back(static_cast<uint8_t>(v));
  f.push_back(static_cast<uint8_t>(v >> 8));
}
// The low half goes first, the reverse of Put32BE.
void Put32LE(std::vector<uint8_t>& f, uint32_t v) {
  Put16LE(f, v & 0xFFFF);
  Put16LE(f, v >> 16);
}

const std::vector<uint8_t>& LeafFile() {
  static const std::vector<uint8_t> file = [] {
    constexpr uint32_t W = 6000, H = 4000, data = 64;
    // A big-endian TIFF header whose directory starts at byte 8 and announces three entries. That
    // count must match the loop below.
    std::vector<uint8_t> f = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 3};
    // Each entry takes 12 bytes: tag, type 4 (a 32-bit number), count 1 and the value. Tag 324
    // holds the offset at which the samples start.
    for (auto [tag, value] : {std::pair<uint32_t, uint32_t>{256, W}, {257, H}, {324, data}}) {
      Put16BE(f, tag);
      Put16BE(f, 4);
      Put32BE(f, 1);
      Put32BE(f, value);
    }
    Put32BE(f, 0);
    // Header, entries and the closing zero take 10 + 36 + 4 = 50 bytes. Padding to 64 puts the
    // first sample exactly at the offset written under tag 324.
    f.resize(data, 0);
    f.reserve(data + size_t{W} * H * 2);
    uint32_t seed = 1;
    for (uint32_t y = 0; y < H; ++y)
      for (uint32_t x = 0; x < W; ++x) {
        seed = seed * 1103515245u + 12345u;
        // The largest sum is 2000 + 29995 + 19995 + 255 = 52245, which fits in 16 bits, so no
        // sample wraps.
        Put16BE(f, 2000 + (x * 30000) / W + (y * 20000) / H + ((seed >> 16) & 255));
      }
    return f;
  }();
  return file;
}

void Develop(benchmark::State& State, bool Half) {
  // A private copy gives the stream the writable pointer it takes and leaves the cached file
  // untouched. It is made once, outside the timing.
  std::vector<uint8_t> data = LeafFile();
  for (auto _ : State) {
    TFixedMemoryStream s(data.data(), static_cast<int64_t>(data.size()));
    TVXBitmap b;
    TIOParamsVals p;
    p.RAWHalfSize = Half;
    std::atomic<bool> aborting{false};
    TVXCodecProgress progress;
    progress.Aborting = &aborting;
    ReadCameraRawStream(&s, &b, p, progress, false);
    benchmark::DoNotOptimize(b.Scanline(0));
  }
}

void BM_RawDevelopFull(benchmark::State& State) { Develop(State, false); }
void BM_RawDevelopHalf(benchmark::State& State) { Develop(State, true); }
BENCHMARK(BM_RawDevelopFull)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawDevelopHalf)->Unit(benchmark::kMillisecond);

// Explicit VR little endian element.
void Element(std::vector<uint8_t>& f, uint16_t g, uint16_t e, const char* vr, const std::string& value) {
  Put16LE(f, g);
  Put16LE(f, e);
  f.push_back(static_cast<uint8_t>(vr[0]));
  f.push_back(static_cast<uint8_t>(vr[1]));
  // This form has a 16-bit length, so a value must stay below 65536 bytes. The pixel data is too
  // long for it and is written by hand in DicomSeries.
  Put16LE(f, static_cast<uint32_t>(value.size()));
  f.insert(f.end(), value.begin(), value.end());
}
// The braces build the string from two characters, so zero bytes are kept: 512 becomes 00 02.
std::string US(uint16_t v) { return std::string{static_cast<char>(v & 255), static_cast<char>(v >> 8)}; }

const std::vector<uint8_t>& DicomSeries() {
  static const std::vector<uint8_t> file = [] {
    constexpr uint32_t N = 512, Frames = 100;
    // The 128-byte preamble, then the magic.
    std::vector<uint8_t> f(132, 0);
    std::copy_n("DICM", 4, f.begin() + 128);
    // DICOM values have an even length. The 19-character identifier is padded with a zero byte,
    // and the text values below with a space.
    Element(f, 0x0002, 0x0010, "UI", std::string("1.2.840.10008.1.2.1") + '\0');
    Element(f, 0x0028, 0x0002, "US", US(1));
    Element(f, 0x0028, 0x0004, "CS", "MONOCHROME2 ");
    // The text must agree with Frames above and with the frame loop in BM_DicomSeries100Frames.
    Element(f, 0x0028, 0x0008, "IS", "100 ");
    Element(f, 0x0028, 0x0010, "US", US(N));
    Element(f, 0x0028, 0x0011, "US", US(N));
    Element(f, 0x0028, 0x0100, "US", US(16));
    // 12 of the 16 bits are in use, which matches the mask of 4095 on the samples below.
    Element(f, 0x0028, 0x0101, "US", US(12));
    Element(f, 0x0028, 0x0103, "US", US(0));
    Put16LE(f, 0x7FE0);
    Put16LE(f, 0x0010);
    // An OW element has two reserved bytes and then a 32-bit length, here 512 x 512 x 100 x 2 =
    // 52,428,800 bytes.
    f.insert(f.end(), {'O', 'W', 0, 0});
    Put32LE(f, N * N * Frames * 2);
    uint32_t seed = 7;
    for (uint32_t i = 0; i < N * N * Frames; ++i) {
      seed = seed * 1103515245u + 12345u;
      Put16LE(f, (seed >> 16) & 4095);
    }
    return f;
  }();
  return file;
}

void BM_DicomSeries100Frames(benchmark::State& State) {
  std::vector<uint8_t> data = DicomSeries();
  for (auto _ : State) {
    // One pass reads all 100 frames, so the reported time is for the whole series. Each frame gets
    // a new stream from the start of the file, and header parsing is therefore timed 100 times
    // too.
    for (int32_t frame = 0; frame < 100; ++frame) {
      TFixedMemoryStream s(data.data(), static_cast<int64_t>(data.size()));
      TVXBitmap b;
      TIOParamsVals p;
      p.DICOMImageIndex = frame;
      std::atomic<bool> aborting{false};
      TVXCodecProgress progress;
      progress.Aborting = &aborting;
      ReadDicomStream(&s, p, &b, progress, false);
      benchmark::DoNotOptimize(b.Scanline(0));
    }
  }
}
BENCHMARK(BM_DicomSeries100Frames)->Unit(benchmark::kMillisecond);

}  // namespace
