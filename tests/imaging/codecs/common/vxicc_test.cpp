// Colour management: profile texts, the built-in CMYK profile against Pillow's
// ImageCms (LittleCMS through another binding), and the row converter's arithmetic.
#include "vxicc.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>
#include <tuple>

#include "vxbitmap.h"
#include "vxcolor.h"
#include "vxiopar.h"
#include "vxsettings.h"

namespace {

// Checks colour conversion at three levels: the profile object with its texts and transforms, the
// single-pixel CMYK functions, and the row converter. Expected values come from Pillow, from small
// hand-worked rows, or from the pixel functions when whole rows are tested. CMYK bytes are held
// inverted here, 255 meaning no ink, while Pillow holds ink amounts, so comparisons with it
// subtract from 255. The conversions depend on global switches and hooks, which the tests save,
// set and put back so that later tests see the earlier state.
struct TempDir {
  std::string path;
  TempDir() {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char t[] = "/tmp/vxiccXXXXXX";
    path = mkdtemp(t);
  }
  ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
};

void WriteFile(const std::string& name, const void* p, size_t n) {
  std::ofstream f(name, std::ios::binary);
  f.write(static_cast<const char*>(p), static_cast<std::streamsize>(n));
}

std::vector<uint8_t> ReadFile(const std::string& name) {
  std::ifstream f(name, std::ios::binary);
  // A file that cannot be opened gives an empty vector, which the size checks of the caller catch.
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Switches the global for one scope. The member initializer stores the old value before the
// constructor body overwrites it, and the destructor restores it even when an ASSERT leaves the
// test early.
struct UseProfile {
  bool saved = VXUseCMYKProfile;
  explicit UseProfile(bool v) { VXUseCMYKProfile = v; }
  ~UseProfile() { VXUseCMYKProfile = saved; }
};

}  // namespace

TEST(TVXICC, BuiltInProfileTexts) {
  const auto& bytes = VXBuiltInCMYKProfile();
  // ASSERT leaves the test on failure, which keeps the fixed-offset reads below inside the data.
  ASSERT_GT(bytes.size(), 1000u);
  EXPECT_EQ(0, std::memcmp(bytes.data() + 12, "prtr", 4));
  EXPECT_EQ(0, std::memcmp(bytes.data() + 16, "CMYK", 4));
  EXPECT_EQ(0, std::memcmp(bytes.data() + 20, "Lab ", 4));
  EXPECT_EQ(bytes[8], 2);  // version 2
  TVXICC icc;
  icc.LoadFromBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  EXPECT_TRUE(icc.IsValid());
  EXPECT_EQ(icc.GetDescription(), "Tarnwick subtractive CMYK press");
  EXPECT_EQ(icc.GetCprtText(), "Public domain");

  // Short profiles and absurd tag counts give no texts and no crash.
  TVXICC small;
  // 128 bytes are just the ICC header, without the tag count that follows it.
  small.LoadFromBuffer(bytes.data(), 128);
  EXPECT_FALSE(small.IsValid());
  EXPECT_TRUE(small.GetDescription().empty());
  // auto makes a real copy here, so the shared built-in profile is not changed by the edits below.
  auto copy = bytes;
  // The tag count is a big-endian number in bytes 128 to 131: 0x000003E9 is 1001.
  copy[128] = 0;
  copy[129] = 0;
  copy[130] = 0x03;
  copy[131] = 0xE9;  // 1001 tags
  TVXICC many;
  many.LoadFromBuffer(copy.data(), static_cast<int32_t>(copy.size()));
  EXPECT_TRUE(many.GetDescription().empty());
  EXPECT_TRUE(many.GetCprtText().empty());
}

TEST(TVXICC, SaveToStreamAndAssign) {
  TVXICC empty;
  TMemoryStream m;
  // The flag changes the layout: with false an empty profile still gives four zero bytes, while
  // true below gives exactly as many bytes as the profile has.
  empty.SaveToStream(&m, false);
  ASSERT_EQ(m.GetSize(), 4);
  EXPECT_EQ(0, std::memcmp(m.Memory(), "\0\0\0\0", 4));

  const auto& bytes = VXBuiltInCMYKProfile();
  TVXICC a;
  a.LoadFromBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  TVXICC b;
  b.Assign(&a);
  EXPECT_TRUE(b.IsValid());
  TMemoryStream m2;
  b.SaveToStream(&m2, true);
  EXPECT_EQ(m2.GetSize(), static_cast<int64_t>(bytes.size()));

  TVXICC srgb;
  srgb.LoadSRGB();
  const uint8_t cmyk[4] = {0, 255, 255, 255};  // full cyan
  uint8_t rgb[3];
  // The codes are those of the row converter: 2 is stored CMYK and 1 is BGR. The call must
  // succeed, because its output is the input of the next one.
  ASSERT_TRUE(a.ConvertPixels(&srgb, 2, 1, 0, 0, cmyk, rgb, 1));
  EXPECT_TRUE(a.HasColorTransform());
  // An RGB row cannot go through a CMYK profile: nothing is written.
  uint8_t untouched[4] = {9, 9, 9, 9};
  EXPECT_FALSE(a.ConvertPixels(&srgb, 1, 1, 0, 0, rgb, untouched, 1));
  EXPECT_EQ(untouched[0], 9);
  // Changing the formats dropped the first transform: it counts as applied.
  EXPECT_TRUE(a.GetApplied());
  EXPECT_FALSE(a.HasColorTransform());
  // Clearing drops both the profile data and the applied mark left by the earlier transform.
  a.Clear();
  EXPECT_FALSE(a.GetApplied());
  EXPECT_FALSE(a.IsValid());
}

// The built-in profile and sRGB, converted by Pillow's ImageCms with the same intent.
TEST(TVXICC, BuiltInProfileAgreesWithPillow) {
  TempDir dir;
  const auto& bytes = VXBuiltInCMYKProfile();
  WriteFile(dir.path + "/cmyk.icc", bytes.data(), bytes.size());
  // Ink amounts, as Pillow's CMYK mode holds them.
  std::vector<uint8_t> inks;
  // 3 x 2 x 3 x 3 amounts give 54 colours, the number that the script and the loops below rely on.
  for (int c : {0, 90, 255})
    for (int m : {0, 170})
      for (int y : {0, 60, 255})
        for (int k : {0, 128, 255}) inks.insert(inks.end(), {uint8_t(c), uint8_t(m), uint8_t(y), uint8_t(k)});
  std::vector<uint8_t> rgbs;
  // The casts wrap modulo 256, which scatters the values: at i = 24 the green sample is 255 - 264
  // = -9, stored as 247.
  for (int i = 0; i < 54; ++i) rgbs.insert(rgbs.end(), {uint8_t(i * 37), uint8_t(255 - i * 11), uint8_t(i * 91)});
  WriteFile(dir.path + "/inks", inks.data(), inks.size());
  WriteFile(dir.path + "/rgbs", rgbs.data(), rgbs.size());
  const std::string d = dir.path;
  // Both directions run in one script on pictures 54 pixels wide and 1 high. Results go to files
  // as raw samples, so no text output has to be parsed.
  const std::string script =
      "from PIL import Image, ImageCms\n"
      "d='" + d + "'\n"
      "cmyk=ImageCms.getOpenProfile(d+'/cmyk.icc'); srgb=ImageCms.createProfile('sRGB')\n"
      "a=Image.frombytes('CMYK',(54,1),open(d+'/inks','rb').read())\n"
      "open(d+'/rgb_out','wb').write(ImageCms.profileToProfile(a,cmyk,srgb,renderingIntent=0,outputMode='RGB').tobytes())\n"
      "b=Image.frombytes('RGB',(54,1),open(d+'/rgbs','rb').read())\n"
      "open(d+'/cmyk_out','wb').write(ImageCms.profileToProfile(b,srgb,cmyk,renderingIntent=0,outputMode='CMYK').tobytes())\n";
  WriteFile(d + "/s.py", script.data(), script.size());
  ASSERT_EQ(std::system(("/usr/bin/python3 '" + d + "/s.py'").c_str()), 0);
  const auto rgbOut = ReadFile(d + "/rgb_out");
  const auto cmykOut = ReadFile(d + "/cmyk_out");
  ASSERT_EQ(rgbOut.size(), 54u * 3);
  ASSERT_EQ(cmykOut.size(), 54u * 4);

  UseProfile use(true);
  int worstRGB = 0, worstCMYK = 0, worstModel = 0;
  for (int i = 0; i < 54; ++i) {
    const uint8_t* ink = &inks[4 * i];
    // Packs the inverted amounts with cyan in the lowest byte and black in the highest: inks 90,
    // 0, 60, 0 become the bytes 165, 255, 195, 255.
    const int32_t stored = (255 - ink[0]) | ((255 - ink[1]) << 8) | ((255 - ink[2]) << 16) | ((255 - ink[3]) << 24);
    TVXRGB c;
    ASSERT_TRUE(VXCMYKToRGBProfile(stored, c));
    const int ours[3] = {c.r, c.g, c.b};
    const TVXRGB model = VXCMYKToRGBArithmetic(stored);
    const int arith[3] = {model.r, model.g, model.b};
    for (int k = 0; k < 3; ++k) {
      // The first maximum compares with Pillow and the second with the plain arithmetic, so a
      // failure tells which of the two the profile path left.
      worstRGB = std::max(worstRGB, std::abs(ours[k] - rgbOut[3 * i + k]));
      worstModel = std::max(worstModel, std::abs(ours[k] - arith[k]));
    }
    int32_t packed = 0;
    // TVXRGB takes blue first, while the samples given to Pillow are red first, hence the reversed
    // indexes.
    ASSERT_TRUE(VXRGBToCMYKProfile(TVXRGB{rgbs[3 * i + 2], rgbs[3 * i + 1], rgbs[3 * i]}, packed));
    // Masking with 255 removes the sign bits that the right shift of a negative packed value
    // brings in.
    for (int k = 0; k < 4; ++k)
      worstCMYK = std::max(worstCMYK, std::abs((255 - ((packed >> (8 * k)) & 255)) - cmykOut[4 * i + k]));
  }
  EXPECT_LE(worstRGB, 2);
  EXPECT_LE(worstCMYK, 2);
  // The profile encodes the same subtractive model as the arithmetic.
  EXPECT_LE(worstModel, 6);
}

TEST(TVXICC, PreparedOnceFromManyThreads) {
  // Dropping the prepared profiles makes the threads meet at the first preparation instead of
  // finding what an earlier test left.
  VXFreeCMYKProfiles();
  UseProfile use(true);
  TVXRGB results[4];
  std::vector<std::thread> threads;
  // Each thread writes its own element of results, so no lock is needed. t is captured by value
  // because the loop goes on changing it.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&results, t] { VXCMYKToRGBProfile(0x40102080, results[t]); });
  for (auto& th : threads) th.join();
  for (int t = 1; t < 4; ++t) EXPECT_EQ(results[t], results[0]);
  EXPECT_TRUE(VXInitCMYKProfile());
}

TEST(VXConvertColorRow, ArithmeticTable) {
  UseProfile use(false);
  // Restored by hand at the end. The checks in between are EXPECTs, which do not return early; an
  // ASSERT could leave the switch changed for later tests.
  const bool applySaved = VXApplyImageProfiles;
  VXApplyImageProfiles = false;
  struct Case {
    const char* name;
    int32_t src, dst;
    // The grey row works out as (1050 + 14200 + 800) / 100 = 160. Ink CMYK counts the other way
    // round from the stored form, so 127 becomes 255 - 127 = 128. The 16-bit rows keep the high
    // byte of each sample, which comes second in LE and first in BE.
    std::vector<uint8_t> in, out;
    int32_t count = 1;
  } cases[] = {
      {"RGB to BGR", 0, 1, {1, 2, 3, 4, 5, 6}, {3, 2, 1, 6, 5, 4}, 2},
      {"BGR copy", 1, 1, {1, 2, 3}, {1, 2, 3}},
      {"BGR to grey", 1, 5, {100, 200, 50}, {uint8_t((50 * 21 + 200 * 71 + 100 * 8) / 100)}},
      {"BGR to CMYK, black", 1, 2, {0, 0, 0}, {0, 0, 0, 1}},
      {"BGR to CMYK, white", 1, 2, {255, 255, 255}, {255, 255, 255, 255}},
      {"CMYK to BGR", 2, 1, {255, 128, 0, 255}, {0, 128, 255}},
      {"ink CMYK to BGR", 3, 1, {0, 127, 255, 0, 9, 9}, {0, 128, 255}},
      {"RGB48 LE", 6, 1, {0x11, 0xA1, 0x22, 0xB2, 0x33, 0xC3}, {0xC3, 0xB2, 0xA1}},
      {"RGB48 BE", 7, 1, {0xA1, 0x11, 0xB2, 0x22, 0xC3, 0x33}, {0xC3, 0xB2, 0xA1}},
      {"YCbCr grey", 8, 1, {128, 128, 128}, {128, 128, 128}},
      {"BGR to ink CMYK is not a conversion", 1, 3, {1, 2, 3}, {7, 7, 7, 7, 7, 7}},
      {"unknown code", 1, 12, {1, 2, 3}, {7, 7, 7}},
  };
  for (const auto& c : cases) {
    // Prefilled with 7, so the rows that expect 7s prove that an unsupported pair of codes writes
    // nothing.
    std::vector<uint8_t> out(c.out.size(), 7);
    VXConvertColorRow(c.in.data(), c.src, out.data(), c.dst, c.count, nullptr);
    EXPECT_EQ(out, c.out) << c.name;
  }
  // Lab round trip through the arithmetic.
  const uint8_t bgr[3] = {40, 160, 220};
  uint8_t lab[3], back[3];
  VXConvertColorRow(bgr, 1, lab, 4, 1, nullptr);
  VXConvertColorRow(lab, 4, back, 1, 1, nullptr);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(back[k], bgr[k], 6);  // L*a*b* bytes are coarse
  VXApplyImageProfiles = applySaved;
}

TEST(VXConvertColorRow, ImageProfilesWhenAsked) {
  const bool applySaved = VXApplyImageProfiles;
  TIOParamsVals p;
  const auto& bytes = VXBuiltInCMYKProfile();
  p.GetInputICCProfile()->LoadFromBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  const uint8_t cmyk[4] = {0, 255, 255, 255};  // full cyan, stored form
  uint8_t viaProfile[3], viaArith[3];
  VXApplyImageProfiles = true;
  VXConvertColorRow(cmyk, 2, viaProfile, 1, 1, &p);
  // Both ways give nearly the same cyan, so the existence of a transform is what proves that the
  // profile was used.
  EXPECT_TRUE(p.InputICCProfile->HasColorTransform());
  VXApplyImageProfiles = false;
  {
    // p still carries its profile; with both switches off the row must take the arithmetic path
    // all the same.
    UseProfile use(false);
    VXConvertColorRow(cmyk, 2, viaArith, 1, 1, &p);
  }
  EXPECT_EQ(viaArith[2], 0);  // arithmetic cyan: red 0
  EXPECT_NEAR(viaProfile[2], 0, 6);
  VXApplyImageProfiles = applySaved;
}

TEST(VXConvertColorRow, CMYKRowsMatchThePixelConversions) {
  // make_tuple copies the three hook pointers, so installing the colour management below does not
  // alter the saved values.
  const auto hooks = std::make_tuple(VXConvertColorHook, VXCMYKToRGBProfileHook, VXRGBToCMYKProfileHook);
  VXInstallColorManagement();
  EXPECT_EQ(VXConvertColorHook, &VXConvertColorRow);
  for (bool profile : {true, false}) {
    UseProfile use(profile);
    // Five pixels in stored form, 20 bytes, become 15 bytes of BGR.
    const uint8_t cmyk[20] = {255, 255, 255, 255, 0, 0, 0, 0, 10, 200, 30, 240, 128, 128, 128, 255, 0, 255, 255, 255};
    uint8_t row[15];
    VXConvertColorRow(cmyk, 2, row, 1, 5, nullptr);
    uint8_t back[20];
    // The way back starts from the converted row and is checked against VXRGBToCMYK, not against
    // the first CMYK bytes: different ink mixtures can give the same RGB, so those need not
    // return.
    VXConvertColorRow(row, 1, back, 2, 5, nullptr);
    for (int i = 0; i < 5; ++i) {
      TVXRGB c;
      VXCMYKToRGB(cmyk[4 * i] | (cmyk[4 * i + 1] << 8) | (cmyk[4 * i + 2] << 16) | (cmyk[4 * i + 3] << 24), c);
      EXPECT_EQ(row[3 * i], c.b) << profile << i;
      EXPECT_EQ(row[3 * i + 1], c.g) << profile << i;
      EXPECT_EQ(row[3 * i + 2], c.r) << profile << i;
      const int32_t k = VXRGBToCMYK(c);
      for (int j = 0; j < 4; ++j) EXPECT_EQ(back[4 * i + j], (k >> (8 * j)) & 255) << profile << i;
    }
    EXPECT_EQ(row[0], 255);  // no ink is white either way
    EXPECT_EQ(row[3], 0);    // full black ink is black either way
  }
  std::tie(VXConvertColorHook, VXCMYKToRGBProfileHook, VXRGBToCMYKProfileHook) = hooks;
}

// A 24-bit picture converted to CMYK through the profile gives the bytes of the
// pixel-by-pixel conversion (rows longer than one batch of the transform).
TEST(VXConvertColorRow, PictureToCMYKMatchesThePixelConversion) {
  const auto hooks = std::make_tuple(VXConvertColorHook, VXCMYKToRGBProfileHook, VXRGBToCMYKProfileHook);
  VXInstallColorManagement();
  UseProfile use(true);
  TVXBitmap src(300, 5, vx24RGB), dst(300, 5, vxCMYK);
  // The fixed seed repeats the same picture on each run, and the unsigned arithmetic wraps modulo
  // 2^32. The top byte is taken because the low bits of such a generator repeat after short
  // periods. 900 is 300 pixels of 3 bytes, which leaves row padding alone.
  uint32_t seed = 7;
  for (int y = 0; y < 5; ++y)
    for (int i = 0; i < 900; ++i) src.Scanline(y)[i] = static_cast<uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
  dst.ConvertFrom(&src);
  int wrong = 0;
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 300; ++x) {
      const uint8_t* p = src.Scanline(y) + 3 * x;
      int32_t c;
      // Copying four bytes avoids an aliased or misaligned int32_t read. On a little-endian
      // machine the first byte becomes the lowest, as in the packed value.
      std::memcpy(&c, dst.Scanline(y) + 4 * x, 4);
      // Mismatches are counted, so a broken conversion gives one failure instead of up to 1500.
      wrong += c != VXRGBToCMYK(TVXRGB{p[0], p[1], p[2]});
    }
  EXPECT_EQ(wrong, 0);
  std::tie(VXConvertColorHook, VXCMYKToRGBProfileHook, VXRGBToCMYKProfileHook) = hooks;
}
