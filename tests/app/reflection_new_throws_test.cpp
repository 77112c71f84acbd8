// The reflection with its wave when operator new throws: the k-th operator new (or
// new[]) of the build or the refresh throws std::bad_alloc, for every k they reach.
// True only with the very display a run with room gives (the wave in layer 1); false
// leaves the display without a picture; nothing escapes.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "TarnwickStart.h"
#include "UnitTarnwick.h"
#include "countednew.h"
#include "uibackend.h"
#include "vistrelview.h"
#include "vxbitmap.h"
#include "vxinit.h"

using namespace countednew;

namespace {

// Each layer's picture, alpha and place.
std::vector<uint8_t> DisplayBytes(TVistrelView& Display) {
  std::vector<uint8_t> v;
  for (int32_t i = 0; i < Display.GetLayerCount(); ++i) {
    Display.SetCurrentLayer(i);
    TVXBitmap* b = Display.GetImageBitmap();
    const int32_t shape[] = {i, b->GetWidth(), b->GetHeight(), int32_t(b->GetPixelFormat()), Display.GetLayer(i)->PosX,
                             Display.GetLayer(i)->PosY};
    v.insert(v.end(), reinterpret_cast<const uint8_t*>(shape), reinterpret_cast<const uint8_t*>(shape + 6));
    const size_t n = static_cast<size_t>((int64_t{b->GetWidth()} * b->GetBitCount() + 7) / 8);
    for (int32_t y = 0; y < b->GetHeight(); ++y) v.insert(v.end(), b->Scanline(y), b->Scanline(y) + n);
    if (b->HasAlphaChannel())
      for (int32_t y = 0; y < b->GetHeight(); ++y)
        for (int32_t x = 0; x < b->GetWidth(); ++x) v.push_back(b->GetAlpha(x, y));
  }
  return v;
}

class ReflectionNewThrows : public testing::Test {
 protected:
  static void SetUpTestSuite() { TarnwickRegisterLibraryUnits(); }
  void SetUp() override {
    if (!HeadlessBackend()) SetUIBackend(std::make_unique<THeadlessBackend>());
  }
  TVXLibraryScope FScope;
};

}  // namespace

TEST_F(ReflectionNewThrows, ReportedBuiltOnlyWithItsWave) {
  if (!kOwnNew) GTEST_SKIP() << kNoOwnNew;
  struct TCase {
    const char* Name;
    TVXPixelFormat Format;
    bool Refresh;
  };
  // A 24-bit picture is mirrored and waved straight into the layer; a 32-bit one is
  // copied, flipped and waved by the view's processing component.
  const TCase cases[] = {
      {"build, 24-bit", vx24RGB, false},
      {"build, 32-bit", vx32RGB, false},
      {"refresh, 32-bit", vx32RGB, true},
  };
  int64_t runs = 0, refused = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TVistrelView source(nullptr);
    TVXBitmap* b = source.GetImageBitmap();
    ASSERT_TRUE(b->Allocate(61, 37, vx24RGB));
    std::mt19937 gen(3);
    for (int32_t y = 0; y < 37; ++y) {
      uint8_t* row = b->Scanline(y);
      for (int32_t x = 0; x < 61 * 3; ++x) row[x] = static_cast<uint8_t>(gen());
    }
    for (int32_t y = 0; y < 37; ++y)
      for (int32_t x = 0; x < 61; ++x) b->SetAlpha(x, y, static_cast<uint8_t>(x * 4 + y * 3));
    if (c.Format != vx24RGB) b->ConvertToPixelFormat(c.Format);
    ASSERT_EQ(b->GetPixelFormat(), c.Format);
    source.Update();
    // The display before the call: a small picture, or, for a refresh, the
    // reflection without the wave built with room.
    auto prepare = [&](TVistrelView& display) {
      display.GetImageBitmap()->Allocate(13, 11, vx24RGB);
      display.Update();
      if (c.Refresh) {
        ASSERT_TRUE(BuildReflection(&display, &source, 4, 230, 26, 80, 5, 6, 14, 0, false));
      }
    };
    auto call = [&](TVistrelView& display) {
      return c.Refresh ? RefreshReflection(&display, &source, 4, 200, 10, 70, 6, 14, 2, true)
                       : BuildReflection(&display, &source, 4, 230, 26, 80, 5, 6, 14, 0, true);
    };
    std::vector<uint8_t> clean, unwaved;
    {
      TVistrelView display(nullptr);
      prepare(display);
      ASSERT_TRUE(call(display)) << "with enough memory";
      clean = DisplayBytes(display);
      TVistrelView plain(nullptr);
      ASSERT_TRUE(c.Refresh ? (prepare(plain), RefreshReflection(&plain, &source, 4, 200, 10, 70, 6, 14, 2, false))
                            : BuildReflection(&plain, &source, 4, 230, 26, 80, 5, 6, 14, 0, false));
      unwaved = DisplayBytes(plain);
    }
    ASSERT_NE(clean, unwaved) << "the wave changes nothing: no case to try";
    int64_t caseRefused = 0;
    for (int64_t k = 1;; ++k) {
      TVistrelView display(nullptr);
      prepare(display);
      bool done = false;
      int64_t reached = 0;
      {
        TCountedNew armed(k);
        try {
          done = call(display);
        } catch (const std::exception& e) {
          armed.Disarm();
          ADD_FAILURE() << "new " << k << ": " << e.what() << " escaped";
          break;
        }
        reached = armed.Disarm();
      }
      ++runs;
      if (done) {
        EXPECT_TRUE(DisplayBytes(display) == clean) << "new " << k << " threw: reported built, but not the display "
                                                    << (DisplayBytes(display) == unwaved ? "without the wave" : "a build with room gives");
      } else {
        ++caseRefused;
        EXPECT_TRUE(display.GetLayerCount() == 1 && display.IsEmpty()) << "new " << k << " threw: refused, but not cleared";
      }
      if (!SweepGoesOn(k, reached)) break;
    }
    EXPECT_GT(caseRefused, 0) << "no allocation of the call was refused";
    refused += caseRefused;
  }
  std::printf("[ new throws ] reflection with its wave: %lld runs, %lld refused\n", static_cast<long long>(runs),
              static_cast<long long>(refused));
}
