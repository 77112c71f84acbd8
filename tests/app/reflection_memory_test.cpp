// The reflection built and saved when memory runs out: each counted allocation of
// the build and the save is made to fail in turn (the same under a real address-space
// limit is in tests/reallimit). Each run either saves the very file a run with enough
// memory saves, or is refused: the file it would have replaced left byte for byte, the
// user's picture as it was, and no crash.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "TarnwickStart.h"
#include "UnitTarnwick.h"
#include "uibackend.h"
#include "vistrelview.h"
#include "vxbitmap.h"
#include "vxinit.h"

namespace {

std::vector<uint8_t> FileBytes(const std::string& Path) {
  std::ifstream f(Path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

void WriteBytes(const std::string& Path, const std::vector<uint8_t>& Bytes) {
  std::ofstream f(Path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
}

// The picture's shape, rows and alpha values.
std::vector<uint8_t> PictureBytes(TVXBitmap* B) {
  std::vector<uint8_t> v{static_cast<uint8_t>(B->GetWidth()), static_cast<uint8_t>(B->GetHeight()),
                         static_cast<uint8_t>(B->GetPixelFormat())};
  const size_t n = static_cast<size_t>((int64_t{B->GetWidth()} * B->GetBitCount() + 7) / 8);
  for (int32_t y = 0; y < B->GetHeight(); ++y) v.insert(v.end(), B->Scanline(y), B->Scanline(y) + n);
  if (B->HasAlphaChannel())
    for (int32_t y = 0; y < B->GetHeight(); ++y)
      for (int32_t x = 0; x < B->GetWidth(); ++x) v.push_back(B->GetAlpha(x, y));
  return v;
}

// A 61 x 37 picture with alpha in Format.
void FillSource(TVistrelView& Source, TVXPixelFormat Format) {
  TVXBitmap* b = Source.GetImageBitmap();
  ASSERT_TRUE(b->Allocate(61, 37, vx24RGB));
  std::mt19937 gen(7);
  for (int32_t y = 0; y < 37; ++y) {
    uint8_t* row = b->Scanline(y);
    for (int32_t x = 0; x < 61 * 3; ++x) row[x] = static_cast<uint8_t>(gen());
  }
  for (int32_t y = 0; y < 37; ++y)
    for (int32_t x = 0; x < 61; ++x) b->SetAlpha(x, y, static_cast<uint8_t>(x * 4 + y * 3));
  if (Format != vx24RGB) b->ConvertToPixelFormat(Format);
  ASSERT_EQ(b->GetPixelFormat(), Format);
  ASSERT_TRUE(b->HasAlphaChannel());
  Source.Update();
}

class ReflectionMemory : public testing::Test {
 protected:
  static void SetUpTestSuite() { TarnwickRegisterLibraryUnits(); }
  void SetUp() override {
    if (!HeadlessBackend()) SetUIBackend(std::make_unique<THeadlessBackend>());
  }
  void TearDown() override { VXFailAllocationAt(0); }
  TVXLibraryScope FScope;
};

}  // namespace

TEST_F(ReflectionMemory, BuiltAndSavedWholeOrRefusedWithThePictureKept) {
  char tmpl[] = "/tmp/tarnwick-reflmem-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  const std::string path = dir + "/result.png";
  const std::vector<uint8_t> old = {'o', 'l', 'd'};
  struct TCase {
    TVXPixelFormat Format;
    int32_t Side;
    bool Wave;
  };
  const TCase cases[] = {{vxRGB48, 4, false}, {vxRGB48, 3, true}, {vx24RGB, 4, false}};
  int64_t runs = 0, refused = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE("format " + std::to_string(int(c.Format)) + ", side " + std::to_string(c.Side));
    TVistrelView source(nullptr);
    FillSource(source, c.Format);
    const std::vector<uint8_t> picture = PictureBytes(source.GetImageBitmap());
    // Build and save as the program does; true when both were done.
    auto buildAndSave = [&] {
      TVistrelView display(nullptr);
      // The display shows a small picture before the reflection is made.
      display.GetImageBitmap()->Allocate(13, 11, vx24RGB);
      display.Update();
      const bool built = BuildReflection(&display, &source, c.Side, 230, 26, 80, 5, 4, 20, 0, c.Wave);
      const bool saved = SaveResult(&display, path);
      // A build that was refused leaves nothing that can be saved.
      if (!built) {
        EXPECT_FALSE(saved);
      }
      return built && saved;
    };
    WriteBytes(path, old);
    VXFailAllocationAt(0);
    ASSERT_TRUE(buildAndSave());
    const std::vector<uint8_t> clean = FileBytes(path);
    ASSERT_NE(clean, old);
    int64_t caseRefused = 0;
    for (int64_t k = 1;; ++k) {
      WriteBytes(path, old);
      VXFailAllocationAt(k);
      const bool done = buildAndSave();
      const int64_t counted = VXCountedAllocations();
      VXFailAllocationAt(0);
      ++runs;
      EXPECT_EQ(PictureBytes(source.GetImageBitmap()), picture) << "allocation " << k;
      if (done) {
        EXPECT_TRUE(FileBytes(path) == clean) << "allocation " << k << " failed: saved, but other bytes";
      } else {
        ++caseRefused;
        EXPECT_TRUE(FileBytes(path) == old) << "allocation " << k << " failed: refused, but the old file is gone";
      }
      if (counted < k) break;
      if (k >= 400) {
        ADD_FAILURE() << "still allocating after " << k << " runs";
        break;
      }
    }
    EXPECT_GT(caseRefused, 0);
    refused += caseRefused;
  }
  std::printf("[ reflection memory ] %lld runs with an allocation failing, %lld refused\n",
              static_cast<long long>(runs), static_cast<long long>(refused));
  std::filesystem::remove_all(dir);
}
