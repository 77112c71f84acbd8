// Processing operations when operator new throws: the k-th operator new (or new[])
// of the calling thread throws std::bad_alloc, for every k the operation reaches, as
// a container or a small object fails when memory is short. Every operation gives
// the whole result it gives with room, or leaves the picture and the undo list as
// they were; nothing escapes the call, and the finish is told exactly once either way.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "countednew.h"
#include "graphics.h"
#include "proc_util.h"
#include "vxsettings.h"

using namespace countednew;
using namespace proctest;

namespace {

// A 31 x 23 picture: 24-bit with an alpha channel in memory of its own, or 16-bit
// grey shown in a framework bitmap (converted where it lies, as the program converts
// the picture a view shows: the framework bitmap cannot hold 16-bit grey, and the
// pixels are kept beside it).
struct TShownPicture {
  TBitmap Host;
  TVXBitmap Bitmap;
};

std::unique_ptr<TShownPicture> ShownPicture(bool FrameworkGrey16) {
  auto p = std::make_unique<TShownPicture>();
  auto source = MakeImage(31, 23, vx24RGB, true);
  if (!FrameworkGrey16) {
    p->Bitmap.Assign(source.get());
    for (int32_t y = 0; y < 23; ++y)
      for (int32_t x = 0; x < 31; ++x) p->Bitmap.SetAlpha(x, y, static_cast<uint8_t>(x * 8 + y));
    return p;
  }
  p->Bitmap.WrapTBitmap(&p->Host, true);
  p->Bitmap.Assign(source.get());
  p->Bitmap.SetPixelFormat(vx16g);
  return p;
}

struct TOpCase {
  const char* Name;
  bool FrameworkGrey16;
  std::function<void(TVistrelProc&)> Run;
};

}  // namespace

TEST(ProcNewThrows, EachOperationIsWholeOrLeavesThePictureAndUndoAsTheyWere) {
  if (!kOwnNew) GTEST_SKIP() << kNoOwnNew;
  // The temporary files (undo steps) go to a folder of the test's own: no refusal,
  // wherever it came, may leave one behind.
  char folder[] = "/tmp/proc-new-throws-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  VXTempDirectory = std::string(folder) + "/";
  const TOpCase cases[] = {
      {"Wave", false, [](TVistrelProc& p) { p.Wave(3, 9, 0, false); }},
      {"Crop", false, [](TVistrelProc& p) { p.Crop(3, 2, 20, 17); }},
      {"ConvertTo 2", false, [](TVistrelProc& p) { p.ConvertTo(2, 0); }},
      {"ConvertTo 16", false, [](TVistrelProc& p) { p.ConvertTo(16, 0); }},
      {"ConvertTo 256", false, [](TVistrelProc& p) { p.ConvertTo(256, 0); }},
      {"ConvertToPalette 16", false, [](TVistrelProc& p) { p.ConvertToPalette(16, nullptr, 0); }},
      {"ConvertToGray", false, [](TVistrelProc& p) { p.ConvertToGray(); }},
      {"Resample", false, [](TVistrelProc& p) { p.Resample(40, 17, rfLanczos3); }},
      {"Rotate 30", false, [](TVistrelProc& p) { p.Rotate(30, true, 0, 0xFFFFFF); }},
      {"Rotate 30, bilinear", false, [](TVistrelProc& p) { p.Rotate(30, true, 1, 0xFFFFFF); }},
      {"Rotate 90", false, [](TVistrelProc& p) { p.Rotate(90, false, 0, 0); }},
      {"ImageResize", false, [](TVistrelProc& p) { p.ImageResize(40, 30, 1, 1, 0); }},
      {"Flip", false, [](TVistrelProc& p) { p.Flip(1); }},
      {"Fill", false, [](TVistrelProc& p) { p.Fill(TVXRGB{9, 99, 199}); }},
      // A 16-bit grey picture in a framework bitmap is converted for these: a refusal
      // leaves it 16-bit grey.
      {"Wave, 16-bit grey framework", true, [](TVistrelProc& p) { p.Wave(3, 9, 0, false); }},
      {"ConvertTo 2, 16-bit grey framework", true, [](TVistrelProc& p) { p.ConvertTo(2, 0); }},
      {"ConvertTo 16, 16-bit grey framework", true, [](TVistrelProc& p) { p.ConvertTo(16, 0); }},
      {"ConvertTo 256, 16-bit grey framework", true, [](TVistrelProc& p) { p.ConvertTo(256, 0); }},
      {"ConvertToPalette, 16-bit grey framework", true,
       [](TVistrelProc& p) { p.ConvertToPalette(16, nullptr, 0); }},
  };
  int64_t refused = 0, whole = 0;
  for (const TOpCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const uint64_t before = StateDigest(&ShownPicture(c.FrameworkGrey16)->Bitmap);
    uint64_t result = 0;
    {
      std::unique_ptr<TShownPicture> clean = ShownPicture(c.FrameworkGrey16);
      ASSERT_EQ(clean->Bitmap.GetPixelFormat(), c.FrameworkGrey16 ? vx16g : vx24RGB);
      TVistrelProc p(nullptr);
      TEventLog log;
      log.Attach(p);
      p.SetAttachedBitmap(&clean->Bitmap);
      p.SetAutoUndo(true);
      c.Run(p);
      result = StateDigest(&clean->Bitmap);
      ASSERT_EQ(log.Finishes, 1) << "with enough memory";
      ASSERT_EQ(p.UndoCount(), 1) << "with enough memory";
    }
    ASSERT_NE(result, before) << "the operation changes nothing: no case to try";
    int64_t caseRefused = 0, caseWhole = 0, k = 1;
    for (;; ++k) {
      std::unique_ptr<TShownPicture> run = ShownPicture(c.FrameworkGrey16);
      TVXBitmap& picture = run->Bitmap;
      ASSERT_EQ(StateDigest(&picture), before);
      TVistrelProc p(nullptr);
      TEventLog log;
      log.Attach(p);
      p.SetAttachedBitmap(&picture);
      p.SetAutoUndo(true);
      log.Progress.reserve(1000);
      int64_t reached = 0;
      {
        TCountedNew armed(k);
        try {
          c.Run(p);
        } catch (const std::exception& e) {
          armed.Disarm();
          ADD_FAILURE() << "new " << k << ": " << e.what() << " escaped the operation";
          break;
        }
        reached = armed.Disarm();
      }
      EXPECT_EQ(log.Finishes, 1) << "new " << k << " threw: the finish is told once, done or refused";
      const uint64_t after = StateDigest(&picture);
      if (after == result) {
        ++caseWhole;
      } else {
        EXPECT_EQ(after, before) << "new " << k << " threw: neither the result nor the picture as it was";
        EXPECT_EQ(p.UndoCount(), 0) << "new " << k << " threw: a refused operation left an undo step";
        ++caseRefused;
      }
      if (reached < k) break;
      if (k >= 5000) {
        ADD_FAILURE() << "still allocating after " << k << " runs";
        break;
      }
    }
    EXPECT_GT(caseRefused, 0) << "no allocation of the operation was refused";
    refused += caseRefused;
    whole += caseWhole;
  }
  std::printf("[ new throws ] %lld operations refused, %lld whole\n", static_cast<long long>(refused),
              static_cast<long long>(whole));
  VXTempDirectory.clear();
  EXPECT_TRUE(std::filesystem::is_empty(folder)) << "a refusal left a temporary file";
  std::filesystem::remove_all(folder);
}
