// The program's reflection built and saved when memory really runs out: the build
// and save of a picture of a few megapixels run in a child whose address space is
// limited to what it uses plus a headroom. Each run either saves the very file a run
// with enough memory saves, or is refused: the file it would have replaced left byte
// for byte, the user's picture as it was, and no crash.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "TarnwickStart.h"
#include "UnitTarnwick.h"
#include "io_testutil.h"
#include "memlimit.h"
#include "uibackend.h"
#include "vistrelview.h"
#include "vxbitmap.h"
#include "vxinit.h"

namespace {

class ReflectionMemory : public testing::Test {
 protected:
  static void SetUpTestSuite() { TarnwickRegisterLibraryUnits(); }
  void SetUp() override {
    if (!HeadlessBackend()) SetUIBackend(std::make_unique<THeadlessBackend>());
  }
  TVXLibraryScope FScope;
};

// Hashes without allocating: under a limit the child may have no room for a copy.
uint64_t Mix(uint64_t H, const uint8_t* P, size_t N) {
  for (size_t i = 0; i < N; ++i) H = (H ^ P[i]) * 1099511628211ull;
  return H;
}

uint64_t PictureHash(TVXBitmap* B) {
  uint64_t h = 14695981039346656037ull;
  const int32_t shape[] = {B->GetWidth(), B->GetHeight(), int32_t(B->GetPixelFormat()), B->HasAlphaChannel()};
  h = Mix(h, reinterpret_cast<const uint8_t*>(shape), sizeof shape);
  const size_t n = static_cast<size_t>((int64_t{B->GetWidth()} * B->GetBitCount() + 7) / 8);
  for (int32_t y = 0; y < B->GetHeight(); ++y) h = Mix(h, B->Scanline(y), n);
  B->ReleaseMappedRows();
  if (TVXBitmap* a = B->HasAlphaChannel() ? B->GetAlphaChannel() : nullptr) {
    for (int32_t y = 0; y < a->GetHeight(); ++y) h = Mix(h, a->Scanline(y), static_cast<size_t>(a->GetWidth()));
    a->ReleaseMappedRows();
  }
  return h;
}

}  // namespace

// Memory that really runs out, wherever it comes first (the pixel store, operator
// new, a framework surface, a thread): the program's own build and save of a
// 2000 x 1500 picture give the very file a run with room gives, or leave the old
// file and the picture as they were.
TEST_F(ReflectionMemory, UnderARealLimitTheFileIsWholeOrTheOldOneStays) {
  using namespace memlimit;
  const TOneThreadBeforeFork oneThread;
  constexpr int64_t MB = int64_t{1} << 20;
  char tmpl[] = "/tmp/tarnwick-reflimit-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  const std::string path = dir + "/result.png";
  const std::vector<uint8_t> old = {'o', 'l', 'd'};
  iotest::WriteFileBytes(path, old);
  const uint64_t oldHash = FileHash(path);
  for (const bool wave : {false, true}) {
    SCOPED_TRACE(wave ? "with the wave" : "without the wave");
    TVistrelView source(nullptr);
    TVXBitmap* b = source.GetImageBitmap();
    ASSERT_TRUE(b->Allocate(2000, 1500, vx24RGB));
    std::mt19937 gen(11);
    for (int32_t y = 0; y < 1500; ++y) {
      uint8_t* row = b->Scanline(y);
      for (int32_t x = 0; x < 2000 * 3; ++x) row[x] = static_cast<uint8_t>(x / 7 + y / 5 + (gen() & 15));
    }
    source.Update();
    const uint64_t picture = PictureHash(b);
    auto buildAndSave = [&] {
      TVistrelView display(nullptr);
      return BuildReflection(&display, &source, 4, 230, 26, 80, 5, 4, 20, 0, wave) && SaveResult(&display, path);
    };
    ASSERT_TRUE(buildAndSave()) << "with enough memory";
    const uint64_t clean = FileHash(path);
    ASSERT_NE(clean, oldHash);
    TTally tally;
    for (const int64_t headroom : {2 * MB, 8 * MB, 16 * MB, 28 * MB, 40 * MB, 56 * MB, 80 * MB, 120 * MB, 400 * MB}) {
      iotest::WriteFileBytes(path, old);
      const TLimitRun run = RunUnderAddressLimit(headroom, [&]() -> int {
        oneThread.InChild();
        const bool done = buildAndSave();
        if (PictureHash(source.GetImageBitmap()) != picture) return kWrong;
        const uint64_t file = FileHash(path);
        return done ? (file == clean ? kWhole : kWrong) : (file == oldHash ? kRefusedKept : kWrong);
      });
      tally.Take(headroom, run, "neither the whole file nor the old one");
    }
    tally.ExpectBothEnds(wave ? "reflection with the wave" : "reflection without the wave");
  }
  std::filesystem::remove_all(dir);
}

namespace {

// The display as the build left it: each layer's picture with its place.
uint64_t DisplayHash(TVistrelView& Display) {
  uint64_t h = 14695981039346656037ull;
  for (int32_t i = 0; i < Display.GetLayerCount(); ++i) {
    Display.SetCurrentLayer(i);
    h = Mix(h, reinterpret_cast<const uint8_t*>(&i), sizeof i);
    h ^= PictureHash(Display.GetImageBitmap());
    h *= 1099511628211ull;
    const int32_t place[] = {Display.GetLayer(i)->PosX, Display.GetLayer(i)->PosY};
    h = Mix(h, reinterpret_cast<const uint8_t*>(place), sizeof place);
  }
  return h;
}

void LiftLimit() {
  rlimit r{};
  getrlimit(RLIMIT_AS, &r);
  r.rlim_cur = r.rlim_max;
  setrlimit(RLIMIT_AS, &r);
}

}  // namespace

// The reflection with its wave, built and refreshed when memory really runs out: true
// only when the display is the very one a build with room gives (the wave in layer
// 1); false leaves the display without a picture, as any refused build. A 24-bit
// picture is mirrored and waved straight into the layer, and only where that finds no
// room the layer is flipped and waved by the view's processing component; a 32-bit
// one always takes that way.
TEST_F(ReflectionMemory, TheReflectionIsReportedBuiltOnlyWithItsWave) {
  using namespace memlimit;
  const TOneThreadBeforeFork oneThread;
  constexpr int64_t MB = int64_t{1} << 20;
  struct TCase {
    const char* Name;
    TVXPixelFormat Format;
    bool Refresh;
  };
  const TCase cases[] = {
      {"build, 24-bit", vx24RGB, false},
      {"build, 32-bit", vx32RGB, false},
      {"refresh, 32-bit", vx32RGB, true},
  };
  // Half a megabyte apart across where the layers, the copy and the wave find room
  // or not (the window where only the wave lacks it is narrow).
  std::vector<int64_t> headrooms = {2 * MB, 4 * MB, 60 * MB, 120 * MB};
  for (int64_t h = 8 * MB; h <= 40 * MB; h += MB / 2) headrooms.push_back(h);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TVistrelView source(nullptr);
    TVXBitmap* b = source.GetImageBitmap();
    ASSERT_TRUE(b->Allocate(1800, 1200, vx24RGB));
    std::mt19937 gen(5);
    for (int32_t y = 0; y < 1200; ++y) {
      uint8_t* row = b->Scanline(y);
      for (int32_t x = 0; x < 1800 * 3; ++x) row[x] = static_cast<uint8_t>(x / 5 + y / 3 + (gen() & 7));
    }
    TVXBitmap* a = b->GetAlphaChannel();
    ASSERT_NE(a, nullptr);
    for (int32_t y = 0; y < 1200; ++y) {
      uint8_t* row = a->Scanline(y);
      for (int32_t x = 0; x < 1800; ++x) row[x] = static_cast<uint8_t>((x + y) % 3 == 0 ? 90 : 255);
    }
    a->SetAllMax(false);
    if (c.Format != vx24RGB) b->ConvertToPixelFormat(c.Format);
    ASSERT_EQ(b->GetPixelFormat(), c.Format);
    source.Update();
    auto build = [&](TVistrelView& display, bool wave) {
      return BuildReflection(&display, &source, 4, 230, 26, 80, 5, 7, 30, 0, wave);
    };
    auto run = [&](TVistrelView& display) {
      return c.Refresh ? RefreshReflection(&display, &source, 4, 200, 10, 70, 9, 44, 3, true) : build(display, true);
    };
    uint64_t clean = 0, unwaved = 0;
    {
      TVistrelView display(nullptr);
      ASSERT_TRUE(build(display, false));
      unwaved = DisplayHash(display);
      ASSERT_TRUE(run(display)) << "with enough memory";
      clean = DisplayHash(display);
    }
    ASSERT_NE(clean, unwaved) << "the wave changes nothing: no case to try";
    TTally tally;
    for (const int64_t headroom : headrooms) {
      TVistrelView display(nullptr);
      // As the program does when the wave is switched on: the reflection of a build
      // made with room is built again, or refreshed.
      ASSERT_TRUE(build(display, false));
      const TLimitRun limited = RunUnderAddressLimit(headroom, [&]() -> int {
        oneThread.InChild();
        const bool done = run(display);
        LiftLimit();
        if (done) return DisplayHash(display) == clean ? kWhole : kWrong;
        return display.GetLayerCount() == 1 && display.IsEmpty() ? kRefusedKept : kWrong;
      });
      tally.Take(headroom, limited, "reported built, but not the display a build with room gives (or refused, but not cleared)");
    }
    tally.ExpectBothEnds(std::string("reflection with its wave, ") + c.Name);
  }
}
