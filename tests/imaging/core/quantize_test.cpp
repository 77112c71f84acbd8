// The colour quantizers: exact palettes for N and N + 1 colours, the choice of
// algorithm, grey ramps, palette sources, the box split and the network, indexes
// kept inside the palette, and the palette quality against Pillow's median cut.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "pyoracle.h"
#include "vxbitmap.h"
#include "vxquantize.h"
#include "vxsettings.h"

namespace {

// Restores the two global quantizer settings after a test.
struct SettingsGuard {
  int32_t method = VXQuantizerMethod, quality = VXNeuQuantQuality;
  ~SettingsGuard() {
    VXQuantizerMethod = method;
    VXNeuQuantQuality = quality;
  }
};

void Put(TVXBitmap& b, int x, int y, TVXRGB c) { reinterpret_cast<TVXRGB*>(b.Scanline(y))[x] = c; }
TVXRGB Get(TVXBitmap& b, int x, int y) { return reinterpret_cast<TVXRGB*>(b.Scanline(y))[x]; }

// A picture of Count distinct colours (first met in the order of their number).
std::unique_ptr<TVXBitmap> DistinctColours(int Count, int W = 40, int H = 30) {
  auto b = std::make_unique<TVXBitmap>(W, H, vx24RGB);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const int i = (y * W + x) % Count;
      Put(*b, x, y, TVXRGB{static_cast<uint8_t>(i * 7), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 13 % 256)});
    }
  return b;
}

// A smooth picture with many colours.
std::unique_ptr<TVXBitmap> Gradient(int W, int H) {
  auto b = std::make_unique<TVXBitmap>(W, H, vx24RGB);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      Put(*b, x, y, TVXRGB{static_cast<uint8_t>(x * 255 / (W - 1)), static_cast<uint8_t>(y * 255 / (H - 1)),
                           static_cast<uint8_t>((x + y) * 255 / (W + H - 2))});
  return b;
}

double MeanSquaredError(TVXBitmap& b, TVXQuantizer& q, const std::vector<TVXRGB>& pal) {
  double sum = 0;
  for (int y = 0; y < b.GetHeight(); ++y)
    for (int x = 0; x < b.GetWidth(); ++x) {
      const TVXRGB c = Get(b, x, y), p = pal[static_cast<size_t>(q.RGBToIndex(c))];
      sum += (c.r - p.r) * (c.r - p.r) + (c.g - p.g) * (c.g - p.g) + (c.b - p.b) * (c.b - p.b);
    }
  return sum / (3.0 * b.GetWidth() * b.GetHeight());
}

}  // namespace

TEST(Quantizer, ExactPaletteForNColoursAndAnAlgorithmForNPlusOne) {
  SettingsGuard g;
  VXQuantizerMethod = -1;
  for (int n : {2, 16, 200}) {
    auto b = DistinctColours(n);
    std::vector<TVXRGB> pal(static_cast<size_t>(n));
    TVXQuantizer q(b.get(), pal, n);
    ASSERT_TRUE(q.HasExactPalette()) << n;
    for (int i = 0; i < n; ++i) EXPECT_EQ(pal[static_cast<size_t>(i)], Get(*b, i % 40, i / 40)) << n;
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x) EXPECT_EQ(q.RGBToIndex(Get(*b, x, y)), (y * 40 + x) % n);

    auto more = DistinctColours(n + 1);
    TVXQuantizer q2(more.get(), pal, n);
    EXPECT_FALSE(q2.HasExactPalette());
    EXPECT_EQ(q2.Method, n < 128 ? 1 : 0) << n;
    EXPECT_EQ(q2.GetBoxes() != nullptr, n < 128);
    EXPECT_EQ(q2.GetNet() != nullptr, n >= 128);
  }
}

TEST(Quantizer, AutomaticMethodSwitchesAt128Colours) {
  SettingsGuard g;
  auto b = Gradient(64, 64);
  std::vector<TVXRGB> pal(256);
  VXQuantizerMethod = -1;
  EXPECT_EQ(TVXQuantizer(b.get(), pal, 127).Method, 1);
  EXPECT_EQ(TVXQuantizer(b.get(), pal, 128).Method, 0);
  VXQuantizerMethod = 1;
  EXPECT_EQ(TVXQuantizer(b.get(), pal, 200).Method, 1);
  VXQuantizerMethod = 7;  // any other value is the network
  EXPECT_EQ(TVXQuantizer(b.get(), pal, 20).Method, 0);
}

TEST(Quantizer, GreyImageGetsARampAndMapsByRed) {
  TVXBitmap b(8, 8, vx8g);
  std::vector<TVXRGB> pal(16);
  TVXQuantizer q(&b, pal, 16);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(pal[static_cast<size_t>(i)], (TVXRGB{uint8_t(i * 16), uint8_t(i * 16), uint8_t(i * 16)}));
  EXPECT_EQ(q.RGBToIndex(TVXRGB{0, 0, 255}), 15);
  EXPECT_EQ(q.RGBToIndex(TVXRGB{0, 0, 15}), 0);
}

TEST(Quantizer, PaletteSourceKeepsItsPaletteAndMapsAbsentColoursInside) {
  TVXBitmap b(4, 4, vx8p);
  for (int i = 0; i < 256; ++i) b.SetPaletteColor(i, TVXRGB{uint8_t(i), 0, uint8_t(255 - i)});
  std::vector<TVXRGB> pal(8);
  TVXQuantizer q(&b, pal, 8);
  EXPECT_EQ(pal[5], (TVXRGB{5, 0, 250}));
  EXPECT_EQ(q.RGBToIndex(TVXRGB{3, 0, 252}), 3);
  // Not in the palette: the nearest of the 8 entries, never the palette length.
  EXPECT_EQ(q.RGBToIndex(TVXRGB{200, 200, 0}), 7);
}

TEST(Quantizer, OneCellOfColoursGivesOneBoxAndLeavesTheRest) {
  SettingsGuard g;
  VXQuantizerMethod = -1;
  TVXBitmap b(3, 1, vx24RGB);
  Put(b, 0, 0, TVXRGB{255, 250, 249});
  Put(b, 1, 0, TVXRGB{253, 249, 250});
  Put(b, 2, 0, TVXRGB{254, 251, 252});
  std::vector<TVXRGB> pal(2, TVXRGB{1, 2, 3});
  TVXQuantizer q(&b, pal, 2);
  ASSERT_NE(q.GetBoxes(), nullptr);
  EXPECT_EQ(q.GetBoxes()->BoxCount, 1);
  EXPECT_EQ(pal[0], (TVXRGB{248, 248, 248}));
  EXPECT_EQ(pal[1], (TVXRGB{1, 2, 3}));
  EXPECT_EQ(q.RGBToIndex(TVXRGB{0, 0, 0}), 0);
}

TEST(Quantizer, NetworkSamplingFactor) {
  SettingsGuard g;
  EXPECT_EQ(VXNetSampleFactor(1999), 1);
  EXPECT_EQ(VXNetSampleFactor(2000), 2);
  EXPECT_EQ(VXNetSampleFactor(12000000), 30);
  auto b = Gradient(40, 30);
  std::vector<TVXRGB> pal(256);
  VXQuantizerMethod = 0;
  VXNeuQuantQuality = -1;
  EXPECT_EQ(TVXQuantizer(b.get(), pal, 64).GetNet()->SampleFactor, 1);
  VXNeuQuantQuality = 100;
  EXPECT_EQ(TVXQuantizer(b.get(), pal, 64).GetNet()->SampleFactor, 1);
  VXNeuQuantQuality = 0;
  EXPECT_EQ(TVXQuantizer(b.get(), pal, 64).GetNet()->SampleFactor, 30);
  // Fewer than 8 neurons: no neighbourhood, only the winner learns.
  TVXQuantizer small(b.get(), pal, 4);
  EXPECT_EQ(small.GetNet()->InitRad, 0);
}

TEST(Quantizer, RefusesBadCountsAndNeverAnswersOutsideThePalette) {
  SettingsGuard g;
  auto b = Gradient(50, 40);
  std::vector<TVXRGB> pal(1100);
  EXPECT_THROW(TVXQuantizer(b.get(), pal, 0), EConvertError);
  EXPECT_THROW(TVXQuantizer(b.get(), pal, 1025), EConvertError);
  EXPECT_THROW(TVXQuantizer(b.get(), std::span<TVXRGB>(pal.data(), 4), 5), EConvertError);
  std::mt19937 rng(7);
  for (int method : {0, 1})
    for (int n : {1, 2, 3, 17, 255, 256, 300, 1024}) {
      VXQuantizerMethod = method;
      TVXQuantizer q(b.get(), pal, n);
      for (int k = 0; k < 300; ++k) {
        const uint32_t v = rng();
        const int i = q.RGBToIndex(TVXRGB{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16)});
        ASSERT_GE(i, 0);
        ASSERT_LT(i, n) << method;
      }
    }
  // An exact palette answers colours the picture lacks with its nearest colour.
  auto few = DistinctColours(3);
  TVXQuantizer q(few.get(), pal, 8);
  ASSERT_TRUE(q.HasExactPalette());
  EXPECT_LT(q.RGBToIndex(TVXRGB{9, 9, 9}), 3);
}

// Both algorithms should reduce a smooth picture about as well as Pillow's median
// cut does (the oracle gives the scale of a good result).
TEST(Quantizer, PaletteQualityComparesWithPillow) {
  if (!PyOracleAvailable()) GTEST_SKIP() << "no /usr/bin/python3";
  SettingsGuard g;
  const int W = 96, H = 64;
  auto b = Gradient(W, H);
  std::string raw;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const TVXRGB c = Get(*b, x, y);
      raw += static_cast<char>(c.r);
      raw += static_cast<char>(c.g);
      raw += static_cast<char>(c.b);
    }
  const std::string script =
      "import sys\nfrom PIL import Image\nimport numpy as np\n"
      "im = Image.frombytes('RGB', (" + std::to_string(W) + "," + std::to_string(H) + "), open(sys.argv[1],'rb').read())\n"
      "a = np.asarray(im).astype(float)\n"
      "for n in (16, 200):\n"
      "  q = np.asarray(im.quantize(colors=n, method=Image.Quantize.MEDIANCUT, dither=Image.Dither.NONE).convert('RGB')).astype(float)\n"
      "  print(((a - q) ** 2).mean())\n";
  const std::string out = RunPyOracle(script, raw);
  double pil16 = 0, pil200 = 0;
  ASSERT_EQ(sscanf(out.c_str(), "%lf %lf", &pil16, &pil200), 2) << out;
  std::vector<TVXRGB> pal(256);
  VXQuantizerMethod = 1;
  TVXQuantizer boxes(b.get(), pal, 16);
  const double mseBoxes = MeanSquaredError(*b, boxes, pal);
  EXPECT_LT(mseBoxes, 2.0 * pil16 + 1) << pil16;
  VXQuantizerMethod = 0;
  TVXQuantizer net(b.get(), pal, 200);
  const double mseNet = MeanSquaredError(*b, net, pal);
  EXPECT_LT(mseNet, 2.0 * pil200 + 2) << pil200;
}

TEST(Quantizer, AlgorithmsReadOnlyTwentyFourBitRows) {
  TVXBitmap grey(4, 4, vx8g);
  std::vector<TVXRGB> pal(8);
  TVXBoxQuantRecord* boxes = VXBoxQuantCreate(&grey, pal, 8);
  EXPECT_EQ(boxes->BoxCount, 1);
  VXBoxQuantDestroy(boxes);
  TVXNetRecord* net = VXNetCreate(&grey, pal, -1, 8);
  EXPECT_LT(VXNetMap(net, 0x123456), 8);
  VXNetDestroy(net);
}

// The network learns the same with the wide contest as with the portable loop:
// neuron positions, biases, frequencies and the green index, for a full network
// and for one whose size leaves neurons past the last group of eight.
TEST(Quantizer, NetworkLearnsAlikeOnBothPaths) {
  auto b = std::make_unique<TVXBitmap>(96, 64, vx24RGB);
  uint32_t seed = 77;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 96; ++x) {
      seed = seed * 1103515245u + 12345u;
      const int noise = static_cast<int>((seed >> 16) & 31);
      Put(*b, x, y, TVXRGB{static_cast<uint8_t>(x * 2 + noise), static_cast<uint8_t>(y * 3 + noise),
                           static_cast<uint8_t>((x + y + noise * 5) & 255)});
    }
  const bool was = VXNetSimd();
  for (const auto& [colours, quality] :
       {std::pair{256, 100}, std::pair{203, -1}, std::pair{5, 100}, std::pair{1024, -1}, std::pair{517, 100}}) {
    std::vector<TVXRGB> palFast(1024), palPortable(1024);
    VXSetNetSimd(true);
    TVXNetRecord* fast = VXNetCreate(b.get(), palFast, quality, colours);
    VXSetNetSimd(false);
    TVXNetRecord* portable = VXNetCreate(b.get(), palPortable, quality, colours);
    EXPECT_EQ(fast->Network, portable->Network) << colours;
    EXPECT_EQ(fast->Bias, portable->Bias) << colours;
    EXPECT_EQ(fast->Freq, portable->Freq) << colours;
    EXPECT_EQ(fast->NetIndex, portable->NetIndex) << colours;
    for (int i = 0; i < colours; ++i) EXPECT_EQ(VXPackRGB(palFast[i]), VXPackRGB(palPortable[i])) << i;
    VXNetDestroy(fast);
    VXNetDestroy(portable);
  }
  VXSetNetSimd(was);
}

// Mapping whole rows with a band's own memo answers as the shared one does, for
// every colour: black and the colour that shares its memo slot's empty mark
// included, and with the memo carried from one picture's rows to the next call.
TEST(Quantizer, RowMappingAnswersAsSingleColours) {
  SettingsGuard guard;
  VXQuantizerMethod = 0;
  auto b = std::make_unique<TVXBitmap>(300, 40, vx24RGB);
  uint32_t seed = 5;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 300; ++x) {
      seed = seed * 1103515245u + 12345u;
      Put(*b, x, y, TVXRGB{static_cast<uint8_t>(seed >> 24), static_cast<uint8_t>(seed >> 16),
                           static_cast<uint8_t>(seed >> 8)});
    }
  Put(*b, 0, 0, TVXRGB{0, 0, 0});
  Put(*b, 1, 0, TVXRGB{0, 0, 1});
  Put(*b, 2, 0, TVXRGB{255, 255, 255});
  for (int colours : {256, 37}) {
    std::vector<TVXRGB> pal(256);
    TVXQuantizer q(b.get(), std::span<TVXRGB>(pal.data(), static_cast<size_t>(colours)), colours);
    ASSERT_TRUE(q.GetNet() != nullptr);
    std::vector<uint32_t> memo;
    std::vector<uint8_t> out(300);
    for (int pass = 0; pass < 2; ++pass)
      for (int y = 0; y < 40; ++y) {
        const auto* row = reinterpret_cast<const TVXRGB*>(b->Scanline(y));
        q.MapColors(row, 300, out.data(), memo);
        for (int x = 0; x < 300; ++x) ASSERT_EQ(out[x], q.RGBToIndex(row[x])) << colours << " " << x << "," << y;
      }
  }
}

// The learned networks are pinned to those learned before the sampling was made
// cheaper: a picture smaller than the sampling step (the position passes the end
// many times), one just larger, and a wide one.
TEST(Quantizer, NetworkLearnsAsBefore) {
  struct TCase {
    int W, H, Colours;
    uint64_t Expected;
  };
  for (const TCase& c : {TCase{7, 5, 16, 0x58016e85b0269b30ull}, TCase{25, 21, 64, 0xb8b232c3ff5dfa1bull},
                          TCase{700, 9, 256, 0x716c976aed18edbcull}}) {
    TVXBitmap b(c.W, c.H, vx24RGB);
    uint32_t seed = 99;
    for (int y = 0; y < c.H; ++y)
      for (int x = 0; x < c.W; ++x) {
        seed = seed * 1103515245u + 12345u;
        Put(b, x, y, TVXRGB{static_cast<uint8_t>(seed >> 24), static_cast<uint8_t>(seed >> 16), static_cast<uint8_t>(x * 9 + y)});
      }
    std::vector<TVXRGB> pal(256);
    TVXNetRecord* net = VXNetCreate(&b, pal, 100, c.Colours);
    uint64_t hash = 1469598103934665603ull;  // FNV-1a over positions, biases and frequencies
    auto mix = [&](int32_t v) { hash = (hash ^ static_cast<uint32_t>(v)) * 1099511628211ull; };
    for (int i = 0; i < c.Colours; ++i) {
      for (int k = 0; k < 4; ++k) mix(net->Network[i][k]);
      mix(net->Bias[i]);
      mix(net->Freq[i]);
    }
    EXPECT_EQ(hash, c.Expected) << c.W << "x" << c.H << " " << std::hex << hash;
    VXNetDestroy(net);
  }
}

// Up to 1024 colours: a picture of 300 colours asked for 300 keeps them all, and
// one of more colours gets a network of as many neurons, whose answers (memo hits
// included) reach past the first 256 entries.
TEST(Quantizer, MoreThan256Colours) {
  SettingsGuard guard;
  VXQuantizerMethod = -1;
  auto b = std::make_unique<TVXBitmap>(40, 30, vx24RGB);
  for (int i = 0; i < 1200; ++i)
    Put(*b, i % 40, i / 40, TVXRGB{static_cast<uint8_t>(i % 300), static_cast<uint8_t>(i % 300 / 2), 9});
  std::vector<TVXRGB> pal(1024);
  {
    TVXQuantizer q(b.get(), std::span<TVXRGB>(pal.data(), 300), 300);
    ASSERT_TRUE(q.HasExactPalette());
    std::vector<bool> used(300);
    for (int i = 0; i < 1200; ++i) {
      const TVXRGB c = Get(*b, i % 40, i / 40);
      const int k = q.RGBToIndex(c);
      ASSERT_EQ(VXPackRGB(pal[static_cast<size_t>(k)]), VXPackRGB(c)) << i;
      used[static_cast<size_t>(k)] = true;
    }
    EXPECT_EQ(std::count(used.begin(), used.end(), true), 300);
  }
  auto many = Gradient(64, 48);
  TVXQuantizer q(many.get(), pal, 1000);
  ASSERT_TRUE(q.GetNet() != nullptr);
  EXPECT_EQ(q.GetNet()->NetSize, 1000);
  int highest = 0;
  for (int pass = 0; pass < 2; ++pass)
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) {
        const TVXRGB c = Get(*many, x, y);
        const int k = q.RGBToIndex(c);
        ASSERT_EQ(k, VXNetMap(q.GetNet(), static_cast<int32_t>(VXPackRGB(c))));
        highest = std::max(highest, k);
      }
  EXPECT_GT(highest, 255);
  std::vector<uint32_t> memo;
  std::vector<uint8_t> out(64);
  EXPECT_THROW(q.MapColors(reinterpret_cast<const TVXRGB*>(many->Scanline(0)), 64, out.data(), memo), EConvertError);
}
