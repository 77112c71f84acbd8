// Loads when operator new throws: the k-th operator new (or new[]) of the load's
// thread throws std::bad_alloc, for every k the load reaches, as a container or a
// small object would fail when memory is short. Every load gives the whole new
// picture, or keeps the picture shown before (pixels, alpha, size, format) with
// the abort flag set; nothing escapes the call and nothing crashes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "io_testutil.h"
#include "uibackend.h"
#include "vistrelview.h"
#include "vxbitmap.h"

// ThreadSanitizer's runtime defines the allocation functions itself, and a program
// may not replace them there: under it these tests have nothing to arm, and skip.
#if defined(__SANITIZE_THREAD__)
#define TARNWICK_OWN_NEW 0
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TARNWICK_OWN_NEW 0
#endif
#endif
#ifndef TARNWICK_OWN_NEW
#define TARNWICK_OWN_NEW 1
#endif

// The replaceable allocation functions of this test program, all of them on
// malloc and free so that the sanitizers see one pair. They count the calls of the
// thread that armed them and throw at the one asked for.
namespace {
thread_local int64_t tNewFailAt = 0;  // 0: never
thread_local int64_t tNewCount = 0;

[[maybe_unused]] void* CountedNew(size_t Size) {
  if (tNewFailAt > 0 && ++tNewCount == tNewFailAt) throw std::bad_alloc();
  if (void* p = std::malloc(Size ? Size : 1)) return p;
  throw std::bad_alloc();
}
}  // namespace

#if TARNWICK_OWN_NEW
void* operator new(size_t Size) { return CountedNew(Size); }
void* operator new[](size_t Size) { return CountedNew(Size); }
void* operator new(size_t Size, const std::nothrow_t&) noexcept {
  try {
    return CountedNew(Size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t Size, const std::nothrow_t& Tag) noexcept { return operator new(Size, Tag); }
void operator delete(void* P) noexcept { std::free(P); }
void operator delete[](void* P) noexcept { std::free(P); }
void operator delete(void* P, size_t) noexcept { std::free(P); }
void operator delete[](void* P, size_t) noexcept { std::free(P); }
void operator delete(void* P, const std::nothrow_t&) noexcept { std::free(P); }
void operator delete[](void* P, const std::nothrow_t&) noexcept { std::free(P); }
#endif

using namespace iotest;

namespace {

// A view showing a 23 x 17 picture with alpha, in a framework bitmap unless Own.
std::unique_ptr<TVistrelView> ShowingPicture(bool Own) {
  auto view = std::make_unique<TVistrelView>(nullptr);
  if (Own) view->SetLegacyBitmap(false);
  std::unique_ptr<TVXBitmap> picture = MakePicture(23, 17);
  view->GetImageBitmap()->Assign(picture.get());
  for (int32_t y = 0; y < 17; ++y)
    for (int32_t x = 0; x < 23; ++x) view->GetImageBitmap()->SetAlpha(x, y, static_cast<uint8_t>(x * 9 + y));
  view->Update();
  return view;
}

}  // namespace

TEST(LoadNewThrows, EachLoadIsWholeOrKeepsThePictureShown) {
  if (!TARNWICK_OWN_NEW) GTEST_SKIP() << "ThreadSanitizer keeps operator new its own";
  if (!HeadlessBackend()) SetUIBackend(std::make_unique<THeadlessBackend>());
  StartIO();
  TTempDir dir;
  const std::string d = dir / "";
  Python(R"PY(
import sys, numpy as np
from PIL import Image
d = sys.argv[1]
y, x = np.mgrid[0:37, 0:61]
rgb = np.stack([(x * 4) % 256, (y * 7) % 256, (x + y * 3) % 256], -1).astype(np.uint8)
Image.fromarray(rgb, 'RGB').save(d + 'p.jpg', quality=90)
Image.fromarray(rgb, 'RGB').save(d + 'p.tif')
Image.fromarray(rgb, 'RGB').save(d + 'p.bmp')
rgba = np.dstack([rgb, ((x * 5 + y) % 256).astype(np.uint8)])
Image.fromarray(rgba, 'RGBA').save(d + 'pa.png')
Image.fromarray(rgb, 'RGB').quantize(64).save(d + 'p.gif')
)PY",
         {d});
  int64_t refused = 0, whole = 0;
  for (const char* file : {"p.gif", "pa.png", "p.jpg", "p.tif", "p.bmp"})
    for (const bool own : {false, true}) {
      SCOPED_TRACE(std::string(file) + (own ? ", memory of its own" : ", framework bitmap"));
      const std::string path = d + file;
      const auto load = [&](TVistrelIO* IO) {
        IO->LoadFromFile(path);
        return !IO->GetAborting();
      };
      // The view's I/O is made before new is armed: the load is what is tried.
      const auto ioOf = [](TVistrelView& View) { return dynamic_cast<TVistrelIO*>(View.GetIO()); };
      std::unique_ptr<TVistrelView> clean = ShowingPicture(own);
      const TSnapshot before = SnapshotOf(clean->GetImageBitmap());
      ASSERT_TRUE(load(ioOf(*clean))) << "with enough memory";
      const TSnapshot loaded = SnapshotOf(clean->GetImageBitmap());
      ASSERT_NE(loaded, before);
      int64_t k = 1;
      for (;; ++k) {
        std::unique_ptr<TVistrelView> view = ShowingPicture(own);
        TVistrelIO* io = ioOf(*view);
        tNewCount = 0;
        tNewFailAt = k;
        bool done = false;
        try {
          done = load(io);
        } catch (const std::exception& e) {
          tNewFailAt = 0;
          ADD_FAILURE() << "new " << k << ": " << e.what() << " escaped the load";
          break;
        }
        const int64_t reached = tNewCount;
        tNewFailAt = 0;
        const TSnapshot after = SnapshotOf(view->GetImageBitmap());
        if (done) {
          EXPECT_TRUE(after == loaded) << "new " << k << " threw: the load says done with another picture";
          ++whole;
        } else {
          EXPECT_TRUE(after == before) << "new " << k << " threw: refused, but the picture shown changed";
          ++refused;
        }
        if (reached < k) break;
        if (k >= 3000) {
          ADD_FAILURE() << "still allocating after " << k << " runs";
          break;
        }
      }
      EXPECT_GT(k, 5) << "the load made too few allocations to try";
    }
  EXPECT_GT(refused, 0);
  std::printf("[ new throws ] %lld loads refused, %lld whole\n", static_cast<long long>(refused),
              static_cast<long long>(whole));
}

// Saves the same way: each one writes the whole file a save with room writes, or
// keeps the file it would have replaced byte for byte and sets the abort flag.
TEST(SaveNewThrows, EachSaveIsWholeOrKeepsTheOldFile) {
  if (!TARNWICK_OWN_NEW) GTEST_SKIP() << "ThreadSanitizer keeps operator new its own";
  if (!HeadlessBackend()) SetUIBackend(std::make_unique<THeadlessBackend>());
  StartIO();
  TTempDir dir;
  const auto bytesOf = [](const std::string& Path) { return ReadFileBytes(Path); };
  const std::vector<uint8_t> old = {'o', 'l', 'd'};
  int64_t refused = 0, whole = 0;
  for (const char* name : {"s.png", "s.jpg", "s.tif", "s.bmp", "s.gif"})
    for (const bool own : {false, true}) {
      SCOPED_TRACE(std::string(name) + (own ? ", memory of its own" : ", framework bitmap"));
      const std::string path = dir / name;
      std::unique_ptr<TVistrelView> view = ShowingPicture(own);
      auto* io = dynamic_cast<TVistrelIO*>(view->GetIO());
      const TSnapshot picture = SnapshotOf(view->GetImageBitmap());
      io->SaveToFile(path);
      ASSERT_FALSE(io->GetAborting()) << "with enough memory";
      const std::vector<uint8_t> clean = bytesOf(path);
      int64_t k = 1;
      for (;; ++k) {
        WriteFileBytes(path, old);
        tNewCount = 0;
        tNewFailAt = k;
        try {
          io->SaveToFile(path);
        } catch (const std::exception& e) {
          tNewFailAt = 0;
          ADD_FAILURE() << "new " << k << ": " << e.what() << " escaped the save";
          break;
        }
        const int64_t reached = tNewCount;
        tNewFailAt = 0;
        EXPECT_TRUE(SnapshotOf(view->GetImageBitmap()) == picture) << "new " << k << " threw: the picture changed";
        const std::vector<uint8_t> file = bytesOf(path);
        if (io->GetAborting()) {
          EXPECT_TRUE(file == old) << "new " << k << " threw: refused, but the old file is gone";
          ++refused;
        } else {
          EXPECT_TRUE(file == clean) << "new " << k << " threw: the save says done with other bytes";
          ++whole;
        }
        if (reached < k) break;
        if (k >= 3000) {
          ADD_FAILURE() << "still allocating after " << k << " runs";
          break;
        }
      }
      EXPECT_GT(k, 5) << "the save made too few allocations to try";
    }
  EXPECT_GT(refused, 0);
  std::printf("[ new throws ] %lld saves refused, %lld whole\n", static_cast<long long>(refused),
              static_cast<long long>(whole));
}
