// Processing when memory runs out: each counted allocation of an operation is made
// to fail in turn. The operation either gives the very result it gives with enough
// memory, or says it failed and leaves the picture exactly as it was: pixels,
// alpha, size and format.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "proc_util.h"
#include "vxprocfx.h"

using namespace proctest;

namespace {

// What an operation must leave of a picture it could not change.
struct TPictureState {
  int32_t Width = 0, Height = 0;
  TVXPixelFormat Format = vxNoFormat;
  bool HasAlpha = false;
  int32_t AlphaWidth = 0, AlphaHeight = 0;
  std::vector<uint8_t> Rows, Alpha;
  bool operator==(const TPictureState&) const = default;
};

TPictureState StateOf(TVXBitmap* B) {
  TPictureState s;
  s.Width = B->GetWidth();
  s.Height = B->GetHeight();
  s.Format = B->GetPixelFormat();
  const size_t bytes = static_cast<size_t>((int64_t{s.Width} * B->GetBitCount() + 7) / 8);
  for (int32_t y = 0; y < s.Height; ++y) s.Rows.insert(s.Rows.end(), B->Scanline(y), B->Scanline(y) + bytes);
  s.HasAlpha = B->HasAlphaChannel();
  if (s.HasAlpha) {
    TVXBitmap* a = B->GetAlphaChannel();
    s.AlphaWidth = a->GetWidth();
    s.AlphaHeight = a->GetHeight();
    for (int32_t y = 0; y < s.AlphaHeight; ++y)
      s.Alpha.insert(s.Alpha.end(), a->Scanline(y), a->Scanline(y) + s.AlphaWidth);
  }
  return s;
}

// A 61 x 37 picture with an alpha channel that has transparent, half and opaque
// pixels; 48-bit samples get low bytes of their own.
std::unique_ptr<TVXBitmap> PictureWithAlpha(TVXPixelFormat Format) {
  constexpr int32_t W = 61, H = 37;
  auto b = MakeImage(W, H, vx24RGB, true);
  if (Format != vx24RGB) b->ConvertToPixelFormat(Format);
  EXPECT_EQ(b->GetPixelFormat(), Format);
  if (Format == vxRGB48)
    for (int32_t y = 0; y < H; ++y) {
      auto* p = reinterpret_cast<uint16_t*>(b->Scanline(y));
      for (int32_t i = 0; i < 3 * W; ++i) p[i] = static_cast<uint16_t>((p[i] & 0xFF00) | Noise(i, y, 1));
    }
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) b->SetAlpha(x, y, static_cast<uint8_t>((x * 9 + y * 5) % 3 == 0 ? 0 : x * 4 + y));
  return b;
}

struct TOperationCase {
  const char* Name;
  TVXPixelFormat Format;
  std::function<bool(TVistrelProc&, TVXBitmap&)> Run;
  // False for calls that answer nothing: then the picture alone tells.
  bool Reports = true;
  // Makes the test picture what the case needs, before anything is measured.
  std::function<void(TVXBitmap&)> Prepare = {};
  // The picture is a view's, with a selection in the middle.
  bool Selection = false;
};

// One run of a case on a fresh copy of Original, allocation FailAt failing: the
// answer, the picture after it, and the allocations counted.
struct TCaseRun {
  bool Done;
  TPictureState After;
  int64_t Counted;
};

TCaseRun RunCase(const TOperationCase& c, TVXBitmap* Original, int64_t FailAt) {
  TFakeView view;
  TVXBitmap own;
  TVXBitmap* picture = c.Selection ? view.GetImageBitmap() : &own;
  picture->Assign(Original);
  TVistrelProc proc(nullptr);
  if (c.Selection) {
    view.Mask.AllocateBits(picture->GetWidth(), picture->GetHeight(), 1);
    for (int32_t y = 6; y < 28; ++y)
      for (int32_t x = 9; x < 45; ++x)
        if ((x + y) % 5) view.Mask.SetPixel(x, y, 1);
    view.HasSelection = true;
    proc.SetAttachedVistrel(&view);
  } else {
    proc.SetAttachedBitmap(&own);
  }
  VXFailAllocationAt(FailAt);
  const bool done = c.Run(proc, *picture);
  const int64_t counted = VXCountedAllocations();
  VXFailAllocationAt(0);
  return {done, StateOf(picture), counted};
}

bool Unanswered(const std::function<void()>& F) {
  F();
  return true;
}

// Runs each case with every counted allocation failing in turn (until the k-th is
// not reached); each run gives the result it gives with enough memory, or the
// picture as it was and, where the call answers, false.
void SweepCountedAllocations(std::span<const TOperationCase> Cases) {
  int64_t runs = 0, refused = 0, whole = 0;
  for (const TOperationCase& c : Cases) {
    SCOPED_TRACE(c.Name);
    auto original = PictureWithAlpha(c.Format);
    if (c.Prepare) c.Prepare(*original);
    const TPictureState before = StateOf(original.get());
    // The result with enough memory.
    const TCaseRun clean = RunCase(c, original.get(), 0);
    ASSERT_TRUE(clean.Done);
    const TPictureState& result = clean.After;
    ASSERT_NE(result, before);
    int64_t caseRefused = 0;
    for (int64_t k = 1;; ++k) {
      const TCaseRun run = RunCase(c, original.get(), k);
      const bool ok = run.Done;
      const int64_t counted = run.Counted;
      const TPictureState& after = run.After;
      ++runs;
      if (after == result && ok) {
        ++whole;
      } else {
        ++caseRefused;
        EXPECT_FALSE(ok && c.Reports) << "allocation " << k << " failed: reported done, but not the whole result ("
                                      << after.Width << "x" << after.Height << ", alpha " << after.HasAlpha << ")";
        EXPECT_TRUE(after == before) << "allocation " << k << " failed: refused, but the picture changed ("
                                     << after.Width << "x" << after.Height << ", alpha " << after.HasAlpha << ")";
      }
      if (counted < k) break;
      if (k >= 200) {
        ADD_FAILURE() << "still allocating after " << k << " runs";
        break;
      }
    }
    // Memory failures were met: the operation allocates and said so.
    EXPECT_GT(caseRefused, 0);
    refused += caseRefused;
  }
  std::printf("[ proc memory ] %lld runs with an allocation failing: %lld refused, %lld whole\n",
              static_cast<long long>(runs), static_cast<long long>(refused), static_cast<long long>(whole));
}

}  // namespace

TEST(ProcMemoryTest, ResampleAndRotateGiveTheWholeResultOrLeaveThePictureAsItWas) {
  const TOperationCase cases[] = {
      {"Resample 24-bit, Lanczos", vx24RGB, [](TVistrelProc& p, TVXBitmap&) { return p.Resample(97, 53, rfLanczos3); }},
      {"Resample 24-bit, fast linear", vx24RGB,
       [](TVistrelProc& p, TVXBitmap&) { return p.Resample(97, 53, rfFastLinear); }},
      {"Resample 48-bit, triangle", vxRGB48, [](TVistrelProc& p, TVXBitmap&) { return p.Resample(97, 53, rfTriangle); }},
      {"Resample 48-bit, bicubic", vxRGB48, [](TVistrelProc& p, TVXBitmap&) { return p.Resample(97, 53, rfBicubic); }},
      {"Rotate 24-bit, shear", vx24RGB, [](TVistrelProc& p, TVXBitmap&) { return p.Rotate(33, true, 0, 0xFFFFFF); }},
      {"Rotate 24-bit, bilinear", vx24RGB, [](TVistrelProc& p, TVXBitmap&) { return p.Rotate(33, true, 1, 0xFFFFFF); }},
      {"Rotate 24-bit, quarter turn and shear", vx24RGB,
       [](TVistrelProc& p, TVXBitmap&) { return p.Rotate(123, false, 0, 0xFFFFFF); }},
      {"Rotate 48-bit", vxRGB48, [](TVistrelProc& p, TVXBitmap&) { return p.Rotate(33, true, 0, 0xFFFFFF); }},
  };
  SweepCountedAllocations(cases);
}

// Crops, reductions (with the conversion made for them), the canvas and the soft
// shadow, which answer nothing or answer by their result.
TEST(ProcMemoryTest, CropsReductionsCanvasAndShadowGiveTheWholeResultOrLeaveThePictureAsItWas) {
  const TOperationCase cases[] = {
      {"Crop 24-bit", vx24RGB, [](TVistrelProc& p, TVXBitmap&) { return Unanswered([&] { p.Crop(5, 4, 40, 30); }); },
       false},
      {"Crop 48-bit", vxRGB48, [](TVistrelProc& p, TVXBitmap&) { return Unanswered([&] { p.Crop(5, 4, 40, 30); }); },
       false},
      {"CropTransparentBorder", vx24RGB,
       [](TVistrelProc& p, TVXBitmap&) { return Unanswered([&] { p.CropTransparentBorder(); }); }, false,
       [](TVXBitmap& b) {
         // A transparent frame two pixels wide around pixels that are none of them transparent.
         for (int32_t y = 0; y < b.GetHeight(); ++y)
           for (int32_t x = 0; x < b.GetWidth(); ++x)
             b.SetAlpha(x, y, x < 2 || y < 2 || x >= b.GetWidth() - 2 || y >= b.GetHeight() - 2 ? 0 : 200);
       }},
      {"ConvertTo 2 colours", vx24RGB, [](TVistrelProc& p, TVXBitmap&) { return Unanswered([&] { p.ConvertTo(2, 0); }); },
       false},
      {"ConvertTo 2 colours, 48-bit converted for it", vxRGB48,
       [](TVistrelProc& p, TVXBitmap&) { return Unanswered([&] { p.ConvertTo(2, 0); }); }, false},
      {"ConvertTo 16 colours, 48-bit converted for it", vxRGB48,
       [](TVistrelProc& p, TVXBitmap&) { return Unanswered([&] { p.ConvertTo(16, 0); }); }, false},
      {"Wave, 48-bit converted for it", vxRGB48,
       [](TVistrelProc& p, TVXBitmap&) { return Unanswered([&] { p.Wave(5, 17, 0, false); }); }, false},
      {"Wave under a selection, 48-bit converted for it", vxRGB48,
       [](TVistrelProc& p, TVXBitmap&) { return Unanswered([&] { p.Wave(5, 17, 0, false); }); }, false, {}, true},
      {"Canvas resize 48-bit without alpha", vxRGB48,
       [](TVistrelProc& p, TVXBitmap&) { return p.ImageResize(80, 50, 1, 1, 0); }, true,
       [](TVXBitmap& b) { b.RemoveAlphaChannel(false); }},
      {"Canvas resize 48-bit", vxRGB48, [](TVistrelProc& p, TVXBitmap&) { return p.ImageResize(80, 50, 1, 1, 0); }},
      {"Soft shadow", vx24RGB,
       [](TVistrelProc&, TVXBitmap& b) {
         return Unanswered([&] { VXSoftShadow(&b, 3, 2, nullptr, nullptr, 0x202020, true, 70, 1.5); });
       },
       false},
  };
  SweepCountedAllocations(cases);
}
