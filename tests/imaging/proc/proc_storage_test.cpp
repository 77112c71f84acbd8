// The processing routines give the same pixels for an image kept in a temporary
// file as for one in memory.
#include "proc_util.h"

using namespace proctest;

namespace {

// The threshold and the location are set while the bitmap is still empty, so they are in force
// when Assign copies the pixels in.
std::unique_ptr<TVXBitmap> InFile(TVXBitmap* src) {
  auto b = std::make_unique<TVXBitmap>();
  b->SetFileStorageThreshold(0);
  b->SetLocation(vxFile);
  b->Assign(src);
  return b;
}

TEST(ProcStorage, FileBackedImagesGiveTheSamePixels) {
  const std::vector<std::pair<const char*, std::function<void(TVistrelProc&)>>> ops = {
      {"flip", [](TVistrelProc& p) { p.Flip(0); p.Flip(1); }},
      {"wave", [](TVistrelProc& p) { p.Wave(5, 7, 10, false); }},
      {"resize", [](TVistrelProc& p) { p.ImageResize(40, 30, 1, 2, 0); }},
      {"rotate", [](TVistrelProc& p) { p.Rotate(25, true, 1, 0xFFFFFF); }},
      {"shear", [](TVistrelProc& p) { p.Rotate(-40, true, 0, 0); }},
      {"resample", [](TVistrelProc& p) { p.Resample(17, 13, rfLanczos3); }},
      {"grey", [](TVistrelProc& p) { p.ConvertToGray(); }},
  };
  for (const auto& [name, op] : ops) {
    auto mem = MakeImage(27, 19, vx24RGB);
    // Set before InFile copies the picture, so both versions start from the same alpha data.
    mem->SetAlpha(2, 2, 100);
    auto file = InFile(mem.get());
    // Without this check the test could pass by comparing two pictures that both lie in memory.
    ASSERT_EQ(file->GetLocation(), vxFile);
    TVistrelProc a(nullptr), b(nullptr);
    a.SetAttachedBitmap(mem.get());
    b.SetAttachedBitmap(file.get());
    op(a);
    op(b);
    EXPECT_TRUE(SamePixels(mem.get(), file.get())) << name;
    // This has to stop the test on a mismatch, since the next comparison reads the alpha channels
    // of both pictures.
    ASSERT_EQ(mem->HasAlphaChannel(), file->HasAlphaChannel()) << name;
    if (mem->HasAlphaChannel()) {
      EXPECT_TRUE(SamePixels(mem->GetAlphaChannel(), file->GetAlphaChannel())) << name;
    }
  }
}

}  // namespace
