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
#include <vector>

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
        EXPECT_EQ(p.UndoCount(), 1) << "new " << k << " threw: the operation was kept without its undo step";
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

namespace {

// What undo and redo can be seen to hold: the picture, then each undo step and each
// redo step as restoring it shows (newest first). Restores them, so it ends the run.
struct TStacks {
  uint64_t Picture = 0;
  std::vector<uint64_t> Undo, Redo;
  bool operator==(const TStacks&) const = default;
};

TStacks ReadStacks(TVistrelProc& P, TVXBitmap* Picture) {
  TStacks s;
  s.Picture = StateDigest(Picture);
  const int32_t undo = P.UndoCount(), redo = P.RedoCount();
  for (int32_t i = 0; i < undo; ++i) {
    P.UndoAt(i, false);
    s.Undo.push_back(StateDigest(Picture));
  }
  for (int32_t i = 0; i < redo; ++i) {
    P.RedoAt(i);
    s.Redo.push_back(StateDigest(Picture));
  }
  return s;
}

// A call on a component with two undo steps at its limit of two (a fill and a flip
// saved them after a first flip) and, when asked, that many redo steps.
struct TUndoCase {
  const char* Name;
  bool FrameworkGrey16;
  int Redos;
  std::function<void(TVistrelProc&)> Run;
};

void TwoStepsAtTheLimit(TVistrelProc& P, int Redos) {
  P.SetUndoLimit(2);
  P.SetAutoUndo(true);
  P.Flip(1);
  P.Fill(TVXRGB{9, 99, 199});
  P.Flip(0);
  for (int i = 0; i < Redos; ++i) P.Undo(true);
}

}  // namespace

// Undo, redo and the saving of a step when operator new throws: each is done whole or
// leaves the picture and both stacks exactly as they were (at the limit, a refused
// operation puts back the step its push let go, and the next undo still goes back
// one operation); nothing escapes, and the finish is told as with room.
TEST(ProcNewThrows, UndoRedoAndTheirStepsAreWholeOrLeaveEverythingAsItWas) {
  if (!kOwnNew) GTEST_SKIP() << kNoOwnNew;
  char folder[] = "/tmp/proc-undo-throws-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  VXTempDirectory = std::string(folder) + "/";
  const TUndoCase cases[] = {
      {"Undo", false, 0, [](TVistrelProc& p) { p.Undo(true); }},
      {"Undo without redo", false, 0, [](TVistrelProc& p) { p.Undo(false); }},
      {"UndoAt 1", false, 0, [](TVistrelProc& p) { p.UndoAt(1, true); }},
      {"Undo, redo at its limit", false, 2, [](TVistrelProc& p) { p.UndoAt(1, true); }},
      {"Redo", false, 1, [](TVistrelProc& p) { p.Redo(); }},
      {"SaveUndo", false, 0, [](TVistrelProc& p) { p.SaveUndo(vxuImage); }},
      {"SaveRedo", false, 1, [](TVistrelProc& p) { p.SaveRedo(vxuImage); }},
      {"SaveUndoCaptioned", false, 0, [](TVistrelProc& p) { p.SaveUndoCaptioned("Mark", vxuImage); }},
      {"Flip at the undo limit", false, 0, [](TVistrelProc& p) { p.Flip(1); }},
      {"Crop at the undo limit", false, 0, [](TVistrelProc& p) { p.Crop(3, 2, 20, 17); }},
      {"Undo, 16-bit grey framework", true, 0, [](TVistrelProc& p) { p.Undo(true); }},
      {"Redo, 16-bit grey framework", true, 1, [](TVistrelProc& p) { p.Redo(); }},
      {"Wave at the undo limit, 16-bit grey framework", true, 0,
       [](TVistrelProc& p) { p.Wave(3, 9, 0, false); }},
  };
  int64_t refused = 0, whole = 0;
  for (const TUndoCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TStacks before, result;
    int finishes = 0;
    {
      std::unique_ptr<TShownPicture> clean = ShownPicture(c.FrameworkGrey16);
      TVistrelProc p(nullptr);
      p.SetAttachedBitmap(&clean->Bitmap);
      TwoStepsAtTheLimit(p, c.Redos);
      TEventLog log;
      log.Attach(p);
      c.Run(p);
      finishes = log.Finishes;
      result = ReadStacks(p, &clean->Bitmap);
    }
    {
      std::unique_ptr<TShownPicture> clean = ShownPicture(c.FrameworkGrey16);
      TVistrelProc p(nullptr);
      p.SetAttachedBitmap(&clean->Bitmap);
      TwoStepsAtTheLimit(p, c.Redos);
      before = ReadStacks(p, &clean->Bitmap);
    }
    ASSERT_NE(result, before) << "the call changes nothing: no case to try";
    ASSERT_EQ(before.Undo.size(), 2u);
    int64_t caseRefused = 0, caseWhole = 0;
    for (int64_t k = 1;; ++k) {
      std::unique_ptr<TShownPicture> run = ShownPicture(c.FrameworkGrey16);
      TVistrelProc p(nullptr);
      p.SetAttachedBitmap(&run->Bitmap);
      TwoStepsAtTheLimit(p, c.Redos);
      TEventLog log;
      log.Attach(p);
      log.Progress.reserve(1000);
      int64_t reached = 0;
      {
        TCountedNew armed(k);
        try {
          c.Run(p);
        } catch (const std::exception& e) {
          armed.Disarm();
          ADD_FAILURE() << "new " << k << ": " << e.what() << " escaped the call";
          break;
        }
        reached = armed.Disarm();
      }
      EXPECT_EQ(log.Finishes, finishes) << "new " << k << " threw: the finish is told as with room";
      const TStacks after = ReadStacks(p, &run->Bitmap);
      if (after == result) {
        ++caseWhole;
      } else {
        EXPECT_EQ(after, before) << "new " << k << " threw: neither the result nor everything as it was";
        ++caseRefused;
      }
      if (reached < k) break;
      if (k >= 5000) {
        ADD_FAILURE() << "still allocating after " << k << " runs";
        break;
      }
    }
    EXPECT_GT(caseRefused, 0) << "no allocation of the call was refused";
    EXPECT_GT(caseWhole, 0) << "the call was never done";
    refused += caseRefused;
    whole += caseWhole;
  }
  std::printf("[ new throws ] undo and redo: %lld calls refused, %lld whole\n", static_cast<long long>(refused),
              static_cast<long long>(whole));
  VXTempDirectory.clear();
  EXPECT_TRUE(std::filesystem::is_empty(folder)) << "a refusal left a temporary file";
  std::filesystem::remove_all(folder);
}
