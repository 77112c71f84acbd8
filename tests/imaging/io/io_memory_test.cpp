// Loads and saves when memory runs out: every counted allocation of a load or save
// (pixel blocks, alpha channels, temporary image files, codec work buffers, masks) is
// made to fail in turn. Each run must end with the abort flag or with the same result
// as a run with enough memory, and never crash. The failures are injected, not made by
// a real memory limit, because the sanitizers reserve far more address space than any
// useful limit would allow.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "io_testutil.h"
#include "vxbitmap.h"

using namespace iotest;

namespace {

std::string Fixture(const std::string& Name) { return std::string(TARNWICK_TEST_DATA) + "/" + Name; }

// What a run leaves: the abort flag and the picture, alpha included.
struct TOutcome {
  bool Aborting = true;
  TRgb Rgb;
  std::vector<uint8_t> Alpha;
  std::vector<uint8_t> Bytes;
};

std::vector<uint8_t> AlphaOf(TVXBitmap* B) {
  std::vector<uint8_t> a;
  if (!B->HasAlphaChannel()) return a;
  TVXBitmap* channel = B->GetAlphaChannel();
  EXPECT_EQ(channel->GetWidth(), B->GetWidth());
  EXPECT_EQ(channel->GetHeight(), B->GetHeight());
  for (int32_t y = 0; y < B->GetHeight(); ++y)
    for (int32_t x = 0; x < B->GetWidth(); ++x) a.push_back(B->GetAlpha(x, y));
  return a;
}

// Runs Op once with enough memory, then once for each of its counted allocations
// with that allocation failing.
void FailEachAllocation(const std::string& What, const std::function<TOutcome()>& Op) {
  VXFailAllocationAt(0);
  const TOutcome clean = Op();
  const int64_t count = VXCountedAllocations();
  ASSERT_FALSE(clean.Aborting) << What;
  ASSERT_GT(count, 0) << What;
  for (int64_t k = 1; k <= count; ++k) {
    VXFailAllocationAt(k);
    const TOutcome failed = Op();
    VXFailAllocationAt(0);
    if (failed.Aborting) continue;
    // An allocation with a fallback (memory instead of a temporary file) may fail
    // without failing the operation; the result must then be the same.
    EXPECT_EQ(failed.Rgb.Rgb, clean.Rgb.Rgb) << What << ", allocation " << k;
    EXPECT_EQ(failed.Alpha, clean.Alpha) << What << ", allocation " << k;
    EXPECT_EQ(failed.Bytes, clean.Bytes) << What << ", allocation " << k;
  }
}

struct TLoadCase {
  const char* File;
  bool FileStorage;
  bool AdjustDpi;
};

}  // namespace

class MemoryTest : public ::testing::Test {
 protected:
  void SetUp() override { StartIO(); }
  void TearDown() override { VXFailAllocationAt(0); }
};

TEST_F(MemoryTest, EveryLoadAllocationMayFail) {
  const TLoadCase cases[] = {
      {"png/rgba8_interlaced.png", false, false}, {"png/pal1_trns.png", false, false},
      {"png/grey16_trns.png", true, false},        {"png/rgb8.png", false, true},
      {"bmp/rgba32_topdown.bmp", false, false},     {"bmp/rgba32_topdown.bmp", true, true},
      {"bmp/rle8.bmp", false, false},               {"bmp/pal8.bmp", false, false},
      {"jpeg/cmyk.jpg", false, false},              {"jpeg/rgb.jpg", true, false},
  };
  for (const TLoadCase& c : cases) {
    FailEachAllocation(c.File, [&] {
      TVistrelIO io(nullptr);
      io.GetParams()->BMPAlpha = true;
      io.AutoAdjustDPI = c.AdjustDpi;
      if (c.FileStorage) io.GetBitmap()->SetFileStorageThreshold(1);
      io.LoadFromFile(Fixture(c.File));
      TOutcome o;
      o.Aborting = io.GetAborting();
      if (!o.Aborting) {
        o.Rgb = BitmapRgb(io.GetBitmap());
        o.Alpha = AlphaOf(io.GetBitmap());
      }
      return o;
    });
  }
}

TEST_F(MemoryTest, EverySaveAllocationMayFail) {
  // A grey picture with alpha: JPEG converts it, BMP quantises it, PNG takes a mask,
  // PCX and TGA write a 24-bit copy of it (never an empty one).
  TVXBitmap grey(23, 9, vx8g);
  for (int32_t y = 0; y < 9; ++y)
    for (int32_t x = 0; x < 23; ++x) {
      grey.SetPixel8(x, y, static_cast<uint8_t>(x * 11 + y));
      grey.SetAlpha(x, y, static_cast<uint8_t>(y * 25));
    }
  TTempDir dir;
  for (const int32_t type : {vxftBMP, vxftPNG, vxftJPEG, vxftPCX, vxftTGA}) {
    FailEachAllocation("save to stream, type " + std::to_string(type), [&] {
      TVistrelIO io(nullptr);
      io.AttachToBitmap(&grey);
      io.GetParams()->BMPAlpha = true;
      TMemoryStream s;
      io.SaveToStream(&s, type);
      TOutcome o;
      o.Aborting = io.GetAborting();
      if (!o.Aborting) o.Bytes.assign(s.Memory(), s.Memory() + s.GetSize());
      return o;
    });
  }
  for (const char* name : {"kept.png", "kept.pcx", "kept.tga"}) {
    const std::string path = dir / name;
    WriteFileBytes(path, {1, 2, 3});
    FailEachAllocation(std::string("save to file ") + name, [&] {
      TVistrelIO io(nullptr);
      io.AttachToBitmap(&grey);
      io.SaveToFile(dir / "kept.jpg");
      io.SaveToFile(path);
      TOutcome o;
      o.Aborting = io.GetAborting();
      // A failed save leaves the file it would have replaced.
      if (o.Aborting) {
        EXPECT_EQ(ReadFileBytes(path), (std::vector<uint8_t>{1, 2, 3}));
      } else {
        o.Bytes = ReadFileBytes(path);
      }
      WriteFileBytes(path, {1, 2, 3});
      return o;
    });
  }
}
