// The buffer's own engines give the same bytes on one core and in row bands:
// every pixel-format conversion (palette built by each quantizer, dither and
// threshold to 1 bit), thresholding, the grey histogram and the mean colour, merging the alpha channel onto a
// background, nearest-neighbour stretching and DIB rows of every depth read and
// written, over odd sizes (one row, one column) with and without an alpha channel.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parallel_compare.h"
#include "vxdib.h"
#include "vxhisto.h"
#include "vxsettings.h"

namespace {

using paralleltest::ExpectSameOnBothPaths;

using paralleltest::kAllFormats;
using paralleltest::kSizes;
using paralleltest::TPicSize;

// Hashes a position and a stream number into one byte with wrapping 32-bit arithmetic, so equal
// arguments give equal bytes in each run and no generator state passes between pictures.
uint8_t Noise(uint32_t x, uint32_t y, uint32_t c) {
  uint32_t h = x * 374761393u + y * 668265263u + c * 2246822519u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return static_cast<uint8_t>(h ^ (h >> 16));
}

// Noise in every byte (finite floats mostly inside 0..1 for vx32f); Colours > 0
// limits a 24-bit picture to that many colours (so that the exact palette serves).
std::unique_ptr<TVXBitmap> Picture(TPicSize S, TVXPixelFormat F, bool Alpha, int Colours = 0) {
  auto b = std::make_unique<TVXBitmap>(S.W, S.H, F);
  for (int32_t y = 0; y < S.H; ++y) {
    uint8_t* r = b->Scanline(y);
    const size_t n = paralleltest::UsedRowBytes(b.get());
    for (size_t i = 0; i < n; ++i) r[i] = Noise(static_cast<uint32_t>(i), y, F);
    // Raw noise bytes could form NaN or infinity, so float rows are overwritten here. The values
    // run from 0 to 255 / 200 = 1.275, so some lie above 1 and exercise the clamping side.
    if (F == vx32f)
      for (int32_t x = 0; x < S.W; ++x) reinterpret_cast<float*>(r)[x] = Noise(x, y, 1) / 200.0f;
    if (F == vx24RGB && Colours > 0)
      for (int32_t x = 0; x < S.W; ++x) {
        // k runs from 0 to Colours - 1. With 7 colours the largest k is 6, giving 240, 75 and 102,
        // so nothing wraps and the seven triples stay distinct.
        const uint8_t k = static_cast<uint8_t>(Noise(x, y, 2) % Colours);
        r[3 * x] = static_cast<uint8_t>(k * 40);
        r[3 * x + 1] = static_cast<uint8_t>(255 - k * 30);
        r[3 * x + 2] = static_cast<uint8_t>(k * 17);
      }
  }
  // The first component equals the index, so no two entries are the same colour and a wrong index
  // shows up as a wrong colour.
  if (F == vx8p)
    for (int32_t i = 0; i < 256; ++i)
      b->SetPaletteColor(i, TVXRGB{static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 7)});
  if (Alpha) {
    TVXBitmap* a = b->GetAlphaChannel();
    for (int32_t y = 0; y < S.H; ++y)
      for (int32_t x = 0; x < S.W; ++x) a->Scanline(y)[x] = Noise(x, y, 9);
    a->SetAllMax(false);
  }
  return b;
}

// Builds the text a failure prints; for example "fill", a 3 x 1 picture, a format whose value is 2
// and alpha give "fill 3x1 format 2 alpha".
std::string Name(const std::string& What, TPicSize S, TVXPixelFormat F, bool Alpha) {
  return What + " " + std::to_string(S.W) + "x" + std::to_string(S.H) + " format " + std::to_string(int{F}) +
         (Alpha ? " alpha" : "");
}

// Packs the first character into the lowest byte, as a DIB stores its compression code: "YUY2"
// becomes 0x32595559. Going through uint8_t first keeps a negative char from spreading its sign
// over the higher bytes. The string needs at least four characters.
constexpr uint32_t FourCC(const char* c) {
  return static_cast<uint32_t>(static_cast<uint8_t>(c[0])) | static_cast<uint32_t>(static_cast<uint8_t>(c[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(c[2])) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(c[3])) << 24;
}

// A DIB of W x H (negative: top-down) with a full colour table for depths to 8,
// three masks for bit fields and noise pixels (Bytes of them, or the padded rows).
std::vector<uint8_t> NoiseDib(int32_t W, int32_t H, uint16_t Bits, uint32_t Compression, int64_t Bytes = -1) {
  const int64_t colours = Bits <= 8 ? int64_t{1} << Bits : 0, masks = Compression == 3 ? 12 : 0;
  // Rows are padded to four bytes: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32 = 3 words, so
  // 12 bytes. The height may be negative, hence the absolute value.
  const int64_t rows = Bytes >= 0 ? Bytes : ((int64_t{W} * Bits + 31) / 32) * 4 * std::abs(H);
  std::vector<uint8_t> d(static_cast<size_t>(40 + colours * 4 + masks + rows));
  auto put = [&](size_t at, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) d[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
  };
  put(0, 40, 4);
  put(4, static_cast<uint32_t>(W), 4);
  // A negative height is stored in two's complement, so -2 becomes 0xFFFFFFFE, which marks the
  // rows as top-down.
  put(8, static_cast<uint32_t>(H), 4);
  put(12, 1, 2);
  put(14, Bits, 2);
  put(16, Compression, 4);
  // Noise starts after the 40-byte header, so header fields not set above stay zero. It also
  // covers the place of the masks, which is why they are written afterwards.
  for (size_t i = 40; i < d.size(); ++i) d[i] = Noise(static_cast<uint32_t>(i), Bits, Compression);
  if (masks) {
    const size_t at = static_cast<size_t>(40 + colours * 4);
    // The masks are red, green, blue: 5-6-5 for 16 bits, otherwise one whole byte for each
    // channel.
    put(at, Bits == 16 ? 0xF800 : 0xFF0000, 4);
    put(at + 4, Bits == 16 ? 0x07E0 : 0xFF00, 4);
    put(at + 8, Bits == 16 ? 0x001F : 0xFF, 4);
  }
  return d;
}

// Restores the global quantizer choice a test changes.
struct TQuantizerMethodScope {
  // Old is initialised before the body overwrites the global, and the destructor puts it back even
  // when a failed assertion leaves the test early.
  explicit TQuantizerMethodScope(int32_t M) : Old(VXQuantizerMethod) { VXQuantizerMethod = M; }
  ~TQuantizerMethodScope() { VXQuantizerMethod = Old; }
  int32_t Old;
};

}  // namespace

TEST(ParallelConvert, EveryPairOfFormatsCopiesAndFills) {
  for (TPicSize s : kSizes)
    for (TVXPixelFormat from : kAllFormats)
      for (TVXPixelFormat to : kAllFormats) {
        if (from == to) continue;
        for (bool alpha : {false, true}) {
          auto b = Picture(s, from, alpha);
          ExpectSameOnBothPaths(b.get(), [&](TVXBitmap* B) { B->SetPixelFormat(to); },
                                Name("to " + std::to_string(int{to}), s, from, alpha));
        }
      }
  // Pairs of equal formats, skipped above, are covered here through ConvertToPixelFormat with the
  // picture's own format.
  for (TPicSize s : kSizes)
    for (TVXPixelFormat f : kAllFormats) {
      auto b = Picture(s, f, true);
      ExpectSameOnBothPaths(b.get(), [&](TVXBitmap* B) { B->ConvertToPixelFormat(f); }, Name("copy", s, f, true));
      ExpectSameOnBothPaths(b.get(), [](TVXBitmap* B) { B->Fill(0x336699); }, Name("fill", s, f, true));
    }
}

TEST(ParallelConvert, PaletteOfEachQuantizerAndOneBitByDitherOrThreshold) {
  struct TCase {
    const char* What;
    // Method goes into the global quantizer choice and Colours into the bitmap's colour limit.
    // PictureColours restricts the source picture, where 0 leaves it full noise.
    int32_t Method, Colours, PictureColours;
  };
  // Network, box split (chosen and by a small count) and an exact palette.
  const TCase cases[] = {{"network", 0, 256, 0}, {"boxes", 1, 256, 0}, {"few boxes", -1, 16, 0}, {"exact", -1, 256, 7}};
  for (const TCase& c : cases) {
    TQuantizerMethodScope method(c.Method);
    for (TPicSize s : kSizes) {
      auto b = Picture(s, vx24RGB, false, c.PictureColours);
      ExpectSameOnBothPaths(
          b.get(),
          [&](TVXBitmap* B) {
            // The limit has to be in place before SetPixelFormat, because that call builds the
            // palette.
            B->SetQuantizeColorCount(c.Colours);
            B->SetPixelFormat(vx8p);
          },
          Name(c.What, s, vx24RGB, false));
    }
  }
  for (uint8_t to1 : {0, 1})
    for (TVXPixelFormat f : {vx8g, vx24RGB, vxRGB48, vx8p})
      for (TPicSize s : kSizes) {
        auto b = Picture(s, f, false);
        ExpectSameOnBothPaths(
            b.get(),
            [&](TVXBitmap* B) {
              // As above, the method is chosen on the bitmap first and the format change then uses
              // it; 0 is labelled dither and 1 threshold.
              B->SetTo1BitMethod(to1);
              B->SetPixelFormat(vx1g);
            },
            Name(to1 ? "threshold" : "dither", s, f, false));
      }
}

TEST(ParallelConvert, ThresholdAlphaMergeAndNearestStretch) {
  for (int32_t level : {-2, -1, 100})
    for (TVXPixelFormat f : {vx8g, vx16g, vx24RGB, vx32f, vxCMYK})
      for (TPicSize s : kSizes) {
        auto b = Picture(s, f, false);
        ExpectSameOnBothPaths(
            b.get(),
            [&](TVXBitmap* B) {
              // The threshold writes into a separate bitmap of the same size. It is local to the
              // callback, so Assign must carry the result into B, the only bitmap that outlives
              // the call.
              TVXBitmap d(B->GetWidth(), B->GetHeight(), vx1g);
              VXThresholdTo1Bit(B, &d, level);
              B->Assign(&d);
            },
            Name("threshold " + std::to_string(level), s, f, false));
      }
  for (TVXPixelFormat f : {vx24RGB, vx32RGB, vxRGB48, vx8g})
    for (TPicSize s : kSizes) {
      auto b = Picture(s, f, true);
      ExpectSameOnBothPaths(b.get(), [](TVXBitmap* B) { B->RemoveAlphaChannel(true, 0x336699); },
                            Name("alpha merge", s, f, true));
    }
  for (TVXPixelFormat f : kAllFormats)
    for (TPicSize s : kSizes)
      for (bool up : {false, true}) {
        auto b = Picture(s, f, false);
        ExpectSameOnBothPaths(
            b.get(),
            [&](TVXBitmap* B) {
              // The ratios are uneven so that source steps vary along a row, and the + 1 keeps the
              // target from being empty: width 1 gives 1 * 5 / 3 + 1 = 2 going up and 1 / 2 + 1 =
              // 1 going down.
              const int32_t w = up ? B->GetWidth() * 5 / 3 + 1 : B->GetWidth() / 2 + 1;
              const int32_t h = up ? B->GetHeight() * 3 / 2 + 1 : B->GetHeight() / 2 + 1;
              TVXBitmap d(w, h, B->GetPixelFormat());
              VXStretchNearest(B, &d, nullptr, {});
              B->Assign(&d);
            },
            Name(up ? "nearest up" : "nearest down", s, f, false));
      }
}

TEST(ParallelConvert, DibRowsOfEveryDepthReadAndWritten) {
  struct TDib {
    const char* What;
    // Bits is also the value the reader must return. Compression is 0 for plain rows, 3 for bit
    // fields or a four-character code, and TopDown only flips the sign of the height.
    uint16_t Bits;
    uint32_t Compression;
    bool TopDown;
  };
  const TDib dibs[] = {{"1", 1, 0, false},           {"4", 4, 0, true},      {"8", 8, 0, false},
                       {"16", 16, 0, false},         {"16 fields", 16, 3, true}, {"24", 24, 0, true},
                       {"32", 32, 0, false},         {"32 fields", 32, 3, false}, {"YUY2", 16, FourCC("YUY2"), false},
                       {"I420", 12, FourCC("I420"), false}};
  for (const TDib& k : dibs)
    for (TPicSize s : kSizes) {
      int64_t bytes = -1;
      // Two pixels share four bytes, so an odd width is rounded up: 5 pixels take 3 groups, 12
      // bytes a row.
      if (k.Compression == FourCC("YUY2")) bytes = int64_t{(s.W + 1) / 2} * 4 * s.H;
      // One full luma plane is followed by two chroma planes halved in both directions and rounded
      // up; 5 x 3 needs 15 + 2 * 3 * 2 = 27 bytes.
      if (k.Compression == FourCC("I420")) bytes = int64_t{s.W} * s.H + 2 * int64_t{(s.W + 1) / 2} * ((s.H + 1) / 2);
      const std::vector<uint8_t> dib = NoiseDib(s.W, k.TopDown ? -s.H : s.H, k.Bits, k.Compression, bytes);
      TVXBitmap start(1, 1, vx24RGB);
      // The reader has to resize B from its 1 x 1 start. A failed ASSERT_EQ leaves only the
      // lambda, not the test.
      ExpectSameOnBothPaths(
          &start,
          [&](TVXBitmap* B) { ASSERT_EQ(VXCopyDIBToBitmap(dib.data(), static_cast<int64_t>(dib.size()), B), k.Bits); },
          Name(std::string("read DIB ") + k.What, s, vx24RGB, false));
    }
  for (TVXPixelFormat f : {vx1g, vx8g, vx8p, vx24RGB, vx16g})
    for (TPicSize s : kSizes) {
      auto b = Picture(s, f, false);
      // The writer returns its bytes instead of changing a bitmap, so the two modes are run by
      // hand, each in a block that ends its scope before the next one starts.
      std::vector<uint8_t> one, many;
      {
        TVXParallelModeScope serial(vxpmSerial);
        one = _CopyBitmaptoDIBEx(b.get(), 0, 0, s.W, s.H, 96, 96);
      }
      {
        TVXParallelModeScope banded(vxpmParallel);
        many = _CopyBitmaptoDIBEx(b.get(), 0, 0, s.W, s.H, 96, 96);
      }
      // Without this check, two failed writes would compare as equal.
      EXPECT_FALSE(one.empty());
      EXPECT_EQ(one, many) << Name("write DIB", s, f, false);
    }
}

TEST(ParallelConvert, HistogramAndMeanColourOfEveryFormat) {
  for (TVXPixelFormat f : kAllFormats)
    for (TPicSize s : kSizes) {
      auto b = Picture(s, f, false);
      TVXGrayHistogramCounts one{}, many{};
      int32_t mean1[3], meanN[3];
      {
        TVXParallelModeScope serial(vxpmSerial);
        VXGrayHistogram(b.get(), one);
        VXAverageColor(b.get(), mean1[0], mean1[1], mean1[2]);
      }
      {
        TVXParallelModeScope banded(vxpmParallel);
        VXGrayHistogram(b.get(), many);
        VXAverageColor(b.get(), meanN[0], meanN[1], meanN[2]);
      }
      const std::string what = Name("statistics", s, f, false);
      EXPECT_EQ(one, many) << what;
      // The means are wrapped in vectors so that values are compared; bare arrays would compare by
      // address.
      EXPECT_EQ(std::vector<int32_t>(mean1, mean1 + 3), std::vector<int32_t>(meanN, meanN + 3)) << what;
      // Each pixel must fall into exactly one bin. Comparing the sum with W * H catches pixels
      // lost or counted twice even when both modes agree.
      int64_t total = 0;
      for (int32_t c : many) total += c;
      EXPECT_EQ(total, int64_t{s.W} * s.H) << what;
    }
}
