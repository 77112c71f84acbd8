// Processing when memory really runs out: each operation runs on a picture of about
// a megapixel in its own memory, in a child process whose address space is lowered
// to what it uses plus a headroom, from a few megabytes to well past what the work
// needs. Wherever memory fails first (the pixel store, operator new, new[], a
// container, a thread), the operation gives the very result it gives with enough
// memory, or the picture exactly as it was (pixels, alpha, size, format, palette)
// and says so where it can (false); never an exception, never a crash.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "memlimit.h"
#include "proc_util.h"
#include "vxparallel.h"
#include "vxprocfx.h"

using namespace proctest;
using memlimit::RunUnderAddressLimit;
using memlimit::TLimitEnd;
using memlimit::TLimitRun;

namespace {

constexpr int64_t MB = int64_t{1} << 20;
constexpr int32_t kWidth = 1200, kHeight = 800;

// A smooth picture with an alpha channel of transparent, half and opaque parts;
// Border leaves a transparent frame of that many pixels (for the border crop).
std::unique_ptr<TVXBitmap> LimitPicture(TVXPixelFormat Format, bool Alpha, int32_t Border = 0) {
  auto b = MakeImage(kWidth, kHeight, vx24RGB, true);
  if (Alpha) {
    TVXBitmap* a = b->GetAlphaChannel();
    for (int32_t y = 0; y < kHeight; ++y) {
      uint8_t* r = a->Scanline(y);
      for (int32_t x = 0; x < kWidth; ++x) {
        const bool frame = x < Border || y < Border || x >= kWidth - Border || y >= kHeight - Border;
        r[x] = frame ? 0 : static_cast<uint8_t>((x / 7 + y / 5) % 3 == 0 ? 0 : (x + 2 * y) & 0xFF);
      }
    }
    a->SetAllMax(false);
  }
  if (Format != vx24RGB) b->ConvertToPixelFormat(Format);
  EXPECT_EQ(b->GetPixelFormat(), Format);
  return b;
}

// An operation with the answer it gives: true done, false refused; Reports false
// for the calls that answer nothing (then the state alone tells).
struct TLimitCase {
  const char* Name;
  TVXPixelFormat Format;
  bool Alpha;
  int32_t Border;
  bool Reports;
  std::function<bool(TVistrelProc&, TVXBitmap&)> Run;
};

bool Unanswered(const std::function<void()>& F) {
  F();
  return true;
}

// How a limited run ended, as the child tells it.
enum TOutcome { kWhole = 1, kAsItWas = 2, kDoneButWrong = 3, kRefusedButChanged = 4, kNeither = 5 };

}  // namespace

TEST(ProcMemLimitTest, EveryOperationGivesTheWholeResultOrThePictureAsItWas) {
  // On one thread: worker threads would leave malloc arenas behind, address space
  // that a later limit does not see.
  TVXParallelModeScope serial(vxpmSerial);
  const TLimitCase cases[] = {
      {"Rotate 30, shear antialiased", vx24RGB, true, 0, true,
       [](TVistrelProc& p, TVXBitmap&) { return p.Rotate(30, true, 0, 0xFFFFFF); }},
      {"Rotate 30, bilinear antialiased", vx24RGB, true, 0, true,
       [](TVistrelProc& p, TVXBitmap&) { return p.Rotate(30, true, 1, 0xFFFFFF); }},
      {"Rotate 90, antialiased", vx24RGB, true, 0, true,
       [](TVistrelProc& p, TVXBitmap&) { return p.Rotate(90, true, 1, 0xFFFFFF); }},
      {"Rotate 30, 48-bit", vxRGB48, true, 0, true,
       [](TVistrelProc& p, TVXBitmap&) { return p.Rotate(30, true, 0, 0xFFFFFF); }},
      {"Resample 24-bit", vx24RGB, true, 0, true,
       [](TVistrelProc& p, TVXBitmap&) { return p.Resample(1500, 1000, rfLanczos3); }},
      {"Canvas resize 24-bit without alpha", vx24RGB, false, 0, true,
       [](TVistrelProc& p, TVXBitmap&) { return p.ImageResize(1400, 1000, 1, 1, 0); }},
      {"Canvas resize 48-bit", vxRGB48, true, 0, true,
       [](TVistrelProc& p, TVXBitmap&) { return p.ImageResize(1400, 1000, 1, 1, 0); }},
      {"Wave 24-bit", vx24RGB, true, 0, false,
       [](TVistrelProc& p, TVXBitmap&) { return Unanswered([&] { p.Wave(9, 40, 0, false); }); }},
      {"Wave 48-bit (converted for it)", vxRGB48, true, 0, false,
       [](TVistrelProc& p, TVXBitmap&) { return Unanswered([&] { p.Wave(9, 40, 0, false); }); }},
      {"ConvertTo 2 colours, 48-bit (converted for it)", vxRGB48, true, 0, false,
       [](TVistrelProc& p, TVXBitmap&) { return Unanswered([&] { p.ConvertTo(2, 0); }); }},
      {"ConvertToPixelFormat 48-bit", vx24RGB, true, 0, false,
       [](TVistrelProc&, TVXBitmap& b) { return Unanswered([&] { b.ConvertToPixelFormat(vxRGB48); }); }},
      {"Crop 48-bit", vxRGB48, true, 0, false,
       [](TVistrelProc& p, TVXBitmap&) { return Unanswered([&] { p.Crop(50, 40, 1100, 700); }); }},
      {"CropTransparentBorder", vx24RGB, true, 60, false,
       [](TVistrelProc& p, TVXBitmap&) { return Unanswered([&] { p.CropTransparentBorder(); }); }},
      {"Soft shadow", vx24RGB, true, 0, false, [](TVistrelProc&, TVXBitmap& b) {
         return Unanswered([&] { VXSoftShadow(&b, 6, 6, nullptr, nullptr, 0x202020, true, 70, 3); });
       }},
  };
  const int64_t headrooms[] = {MB / 4, 4 * MB, 20 * MB, 160 * MB};
  int runs = 0, refused = 0, whole = 0;
  for (const TLimitCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto original = LimitPicture(c.Format, c.Alpha, c.Border);
    const uint64_t before = StateDigest(original.get());
    uint64_t result = 0;
    {
      TVXBitmap clean;
      clean.Assign(original.get());
      TVistrelProc proc(nullptr);
      proc.SetAttachedBitmap(&clean);
      ASSERT_TRUE(c.Run(proc, clean));
      result = StateDigest(&clean);
    }
    ASSERT_NE(result, before) << "the operation changes nothing: no case to try";
    int caseRefused = 0, caseWhole = 0;
    for (const int64_t headroom : headrooms) {
      // The copy is made before the child starts, so that the limit meets the work alone.
      TVXBitmap picture;
      picture.Assign(original.get());
      ASSERT_EQ(StateDigest(&picture), before);
      TVistrelProc proc(nullptr);
      proc.SetAttachedBitmap(&picture);
      const TLimitRun run = RunUnderAddressLimit(headroom, [&]() -> int {
        const bool done = c.Run(proc, picture);
        const uint64_t after = StateDigest(&picture);
        if (after == result) return done ? kWhole : kNeither;
        if (after == before) return done && c.Reports ? kDoneButWrong : kAsItWas;
        return done ? kDoneButWrong : kRefusedButChanged;
      });
      ++runs;
      ASSERT_EQ(run.End, TLimitEnd::Returned) << "headroom " << headroom / MB << " MB: " << run.Describe();
      const auto outcome = static_cast<TOutcome>(run.Status);
      switch (outcome) {
        case kWhole: ++caseWhole; break;
        case kAsItWas: ++caseRefused; break;
        case kDoneButWrong:
          ADD_FAILURE() << "headroom " << headroom / MB << " MB: reported done, but neither the result nor the picture";
          break;
        case kRefusedButChanged:
          ADD_FAILURE() << "headroom " << headroom / MB << " MB: refused, but the picture changed";
          break;
        default:
          ADD_FAILURE() << "headroom " << headroom / MB << " MB: the whole result, but reported refused";
      }
    }
    // Both ends of the sweep happened: memory failed, and memory sufficed.
    EXPECT_GT(caseRefused, 0) << "no headroom was too small";
    EXPECT_GT(caseWhole, 0) << "no headroom was enough";
    refused += caseRefused;
    whole += caseWhole;
  }
  std::printf("[ proc memlimit ] %d runs under a real limit: %d refused as it was, %d whole\n", runs, refused, whole);
}

namespace {

// The picture, and each undo step as restoring it shows (newest first).
struct TUndoState {
  uint64_t Picture = 0, Newest = 0, Older = 0;
  bool operator==(const TUndoState&) const = default;
};

// Reads the state with the limit lifted (restoring allocates as any call does).
TUndoState ReadUndoState(TVistrelProc& P, TVXBitmap& Picture) {
  rlimit r{};
  getrlimit(RLIMIT_AS, &r);
  r.rlim_cur = r.rlim_max;
  setrlimit(RLIMIT_AS, &r);
  TUndoState s;
  s.Picture = StateDigest(&Picture);
  if (P.UndoCount() != 2) return s;
  P.UndoAt(0, false);
  s.Newest = StateDigest(&Picture);
  P.UndoAt(1, false);
  s.Older = StateDigest(&Picture);
  return s;
}

// Three flips before, the last two undo steps kept at the limit of two: every state
// differs from the others.
void TwoStepsBefore(TVistrelProc& P) {
  P.SetUndoLimit(2);
  P.SetAutoUndo(true);
  P.Flip(1);
  P.Flip(0);
  P.Flip(1);
}

}  // namespace

// An operation whose undo step (a copy of the picture in a temporary file) cannot be
// made at small headrooms is refused whole: the picture and both undo steps as they
// were, the finish told once. Done, it keeps its step: the next undo goes back exactly
// one operation.
TEST(ProcMemLimitTest, AnOperationWithoutRoomForItsUndoStepIsRefusedWhole) {
  TVXParallelModeScope serial(vxpmSerial);
  struct TUndoLimitCase {
    const char* Name;
    std::function<void(TVistrelProc&)> Run;
  };
  const TUndoLimitCase cases[] = {
      {"Flip", [](TVistrelProc& p) { p.Flip(1); }},
      {"Clear", [](TVistrelProc& p) { p.Clear(); }},
      {"Fill", [](TVistrelProc& p) { p.Fill(TVXRGB{200, 10, 30}); }},
      {"ConvertToGray", [](TVistrelProc& p) { p.ConvertToGray(); }},
      {"ConvertTo 16", [](TVistrelProc& p) { p.ConvertTo(16, 0); }},
      {"ConvertToPalette 16", [](TVistrelProc& p) { p.ConvertToPalette(16, nullptr, 0); }},
      {"Crop", [](TVistrelProc& p) { p.Crop(50, 40, 1100, 700); }},
  };
  std::vector<int64_t> headrooms;
  for (int64_t h = MB / 16; h <= MB + MB / 4; h += MB / 16) headrooms.push_back(h);
  for (const int64_t h : {2 * MB, 4 * MB, 20 * MB, 160 * MB}) headrooms.push_back(h);
  auto original = LimitPicture(vx24RGB, true);
  int runs = 0, refused = 0, whole = 0;
  for (const TUndoLimitCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TUndoState before, result;
    {
      TVXBitmap clean;
      clean.Assign(original.get());
      TVistrelProc proc(nullptr);
      proc.SetAttachedBitmap(&clean);
      TwoStepsBefore(proc);
      before = ReadUndoState(proc, clean);
    }
    {
      TVXBitmap clean;
      clean.Assign(original.get());
      TVistrelProc proc(nullptr);
      proc.SetAttachedBitmap(&clean);
      TwoStepsBefore(proc);
      c.Run(proc);
      result = ReadUndoState(proc, clean);
    }
    ASSERT_NE(result.Picture, before.Picture) << "the operation changes nothing: no case to try";
    ASSERT_EQ(result.Older, before.Newest) << "with room, the step before moves down one place";
    int caseRefused = 0, caseWhole = 0;
    for (const int64_t headroom : headrooms) {
      TVXBitmap picture;
      picture.Assign(original.get());
      TVistrelProc proc(nullptr);
      proc.SetAttachedBitmap(&picture);
      TwoStepsBefore(proc);
      int finishes = 0;
      proc.OnFinishWork = [&finishes](TObject*) { ++finishes; };
      const TLimitRun run = RunUnderAddressLimit(headroom, [&]() -> int {
        c.Run(proc);
        if (finishes != 1) return kNeither;
        const TUndoState after = ReadUndoState(proc, picture);
        if (after == result) return kWhole;
        if (after == before) return kAsItWas;
        // The result kept, but the undo steps not as the operation leaves them: the
        // step it should have saved is missing.
        return after.Picture == result.Picture ? kDoneButWrong : kRefusedButChanged;
      });
      ++runs;
      ASSERT_EQ(run.End, TLimitEnd::Returned) << "headroom " << headroom << " bytes: " << run.Describe();
      switch (static_cast<TOutcome>(run.Status)) {
        case kWhole: ++caseWhole; break;
        case kAsItWas: ++caseRefused; break;
        case kDoneButWrong:
          ADD_FAILURE() << "headroom " << headroom << " bytes: the operation kept without its undo step";
          break;
        case kRefusedButChanged:
          ADD_FAILURE() << "headroom " << headroom << " bytes: neither the result nor the picture and steps as they were";
          break;
        default: ADD_FAILURE() << "headroom " << headroom << " bytes: the finish was not told once";
      }
    }
    EXPECT_GT(caseRefused, 0) << "no headroom was too small";
    EXPECT_GT(caseWhole, 0) << "no headroom was enough";
    refused += caseRefused;
    whole += caseWhole;
  }
  std::printf("[ proc memlimit ] undo step: %d runs under a real limit: %d refused as they were, %d whole\n", runs,
              refused, whole);
}
