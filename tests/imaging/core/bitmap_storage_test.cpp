// Image storage: the memory/file rule, temporary files, mapped rows, moving storage.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "sysutils.h"
#include "testtools.h"
#include "vxbitmap.h"
#include "vxhugepages.h"

namespace {

// "IMG-" + eight upper-case hexadecimal digits + ".tmp".
bool IsImageTempName(const std::string& n) {
  if (n.size() != 16 || n.compare(0, 4, "IMG-") != 0 || n.compare(12, 4, ".tmp") != 0) return false;
  for (int i = 4; i < 12; ++i)
    if (!std::isdigit(static_cast<unsigned char>(n[i])) && !(n[i] >= 'A' && n[i] <= 'F')) return false;
  return true;
}

// Points the library's temporary directory at a fresh folder for one test.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vxbitmap-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    VXTempDirectory = dir_ + "/";
  }
  void TearDown() override {
    VXTempDirectory.clear();
    std::filesystem::remove_all(dir_);
  }
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    return names;
  }
  std::string dir_;
};

TEST(BitmapStorage, SmallImagesOfTheDefaultFileLocationLandInMemory) {
  TVXBitmap b;
  EXPECT_EQ(b.GetLocation(), vxFile);
  ASSERT_TRUE(b.Allocate(100, 100, vx24RGB));
  EXPECT_EQ(b.GetLocation(), vxMemory);
}

TEST_F(TempDirTest, ThresholdZeroPutsTheImageInAPrivateTemporaryFile) {
  auto b = std::make_unique<TVXBitmap>();
  b->SetFileStorageThreshold(0);
  ASSERT_TRUE(b->Allocate(7, 5, vx24RGB));
  EXPECT_EQ(b->GetLocation(), vxFile);
  // The file was made under an image name and lost that name as soon as it was open:
  // only the image's handle reaches it, and nothing is left in the folder.
  EXPECT_TRUE(IsImageTempName(ExtractFileName(b->GetFileBuffer()->GetFileName())));
  EXPECT_TRUE(Files().empty());
  const int fd = b->GetFileBuffer()->GetStream()->GetHandle();
  struct stat st {};
  ASSERT_EQ(fstat(fd, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_nlink, 0u);
  EXPECT_EQ(st.st_size, 5 * 24);
  EXPECT_TRUE(b->IsAllZero());

  // Rows are top-down in the file.
  for (int y = 0; y < 5; ++y) b->SetPixel24(6, y, VXCreateRGB(uint8_t(y), 0, 0));
  b->ReleaseMappedRows();
  for (int y = 0; y < 5; ++y) EXPECT_EQ(b->GetPixel24(6, y).r, y);
  uint8_t bytes[120];
  ASSERT_EQ(pread(fd, bytes, 120, 0), 120);
  EXPECT_EQ(bytes[3 * 24 + 6 * 3 + 2], 3);

  b->FreeImage();
  ASSERT_TRUE(b->Allocate(3, 3, vx8g));
  EXPECT_EQ(b->GetLocation(), vxFile);
  b.reset();
  EXPECT_TRUE(Files().empty());
}

// A temporary file that cannot be made raises the input/output error that names it;
// an image that wanted it stays in memory.
TEST_F(TempDirTest, AFileThatCannotBeMadeIsNamedAndTheImageStaysInMemory) {
  VXTempDirectory = dir_ + "/missing/";
  try {
    TVXTemporaryFileStream s("IMG");
    ADD_FAILURE() << "no error";
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.Message, "Unable to create " + dir_ + "/missing/IMG-XXXXXXXX.tmp");
  }
  TVXBitmap b;
  b.SetFileStorageThreshold(0);
  ASSERT_TRUE(b.Allocate(4, 4, vx8g));
  EXPECT_EQ(b.GetLocation(), vxMemory);
}

// A process that ends without freeing its images, or is killed, leaves no file.
TEST_F(TempDirTest, AKilledProcessLeavesNoTemporaryFile) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto* leaked = new TVXBitmap();
    leaked->SetFileStorageThreshold(0);
    leaked->Allocate(300, 200, vx24RGB);
    leaked->SetPixel24(1, 1, VXCreateRGB(1, 2, 3));
    leaked->ReleaseMappedRows();
    raise(SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_TRUE(Files().empty());
}

TEST_F(TempDirTest, OnlyTheLastScanlineIsLive) {
  TVXBitmap b;
  b.SetFileStorageThreshold(0);
  ASSERT_TRUE(b.Allocate(4, 2, vx8g));
  uint8_t* first = b.Scanline(0);
  first[0] = 1;
  uint8_t* second = b.Scanline(1);
  (void)second;
  // first is released now; write through an acquired row instead.
  uint8_t* a0 = b.AcquireRow(0);
  uint8_t* a1 = b.AcquireRow(1);
  EXPECT_EQ(a0[0], 1);
  a0[1] = 10;
  a1[1] = 11;
  b.ReleaseRow(0);
  b.ReleaseRow(1);
  b.ReleaseRow(1);  // never acquired any more: nothing
  EXPECT_EQ(b.GetPixel8(1, 0), 10);
  EXPECT_EQ(b.GetPixel8(1, 1), 11);
}

TEST_F(TempDirTest, RowMapModesDecideTheTraffic) {
  TVXBitmap b;
  b.SetFileStorageThreshold(0);
  ASSERT_TRUE(b.Allocate(4, 2, vx8g));
  b.SetPixel8(0, 0, 5);
  b.SetRowMapModes(TVXRowMapModes{vxrmLoad});
  b.Scanline(0)[0] = 9;  // discarded at unmapping
  b.ReleaseMappedRows();
  b.SetRowMapModes(TVXRowMapModes{vxrmLoad, vxrmStore});
  EXPECT_EQ(b.GetPixel8(0, 0), 5);
}

TEST_F(TempDirTest, FileCopiesAndLocationChangesKeepThePixels) {
  TVXBitmap a;
  a.SetFileStorageThreshold(0);
  ASSERT_TRUE(a.Allocate(300, 2000, vx24RGB));  // 1.8 MB: a chunked file-to-file copy
  a.SetPixel24(299, 1999, VXCreateRGB(1, 2, 3));
  a.SetPixel24(0, 0, VXCreateRGB(4, 5, 6));
  a.SetAlpha(3, 3, 7);
  TVXBitmap b;
  b.SetFileStorageThreshold(0);
  b.Assign(&a);
  EXPECT_EQ(b.GetLocation(), vxFile);
  EXPECT_EQ(b.GetPixel24(299, 1999), VXCreateRGB(1, 2, 3));
  EXPECT_EQ(b.GetPixel24(0, 0), VXCreateRGB(4, 5, 6));
  EXPECT_EQ(b.GetAlpha(3, 3), 7);

  b.SetFileStorageThreshold(int64_t{1} << 40);
  b.SetLocation(vxMemory);
  EXPECT_EQ(b.GetLocation(), vxMemory);
  EXPECT_EQ(b.GetPixel24(299, 1999), VXCreateRGB(1, 2, 3));
  EXPECT_EQ(b.GetAlpha(3, 3), 7);

  // Asking for memory above the threshold ends in a file.
  b.SetFileStorageThreshold(0);
  b.SetLocation(vxFile);
  b.SetLocation(vxMemory);
  EXPECT_EQ(b.GetLocation(), vxFile);
  // The file-located buffer ignores a new alignment, only marking a reallocation.
  b.SetReallocate(false);
  b.SetRowAlignBits(8);
  EXPECT_EQ(b.GetRowAlignBits(), 32);
  EXPECT_TRUE(b.GetReallocate());
}

TEST(BitmapStorage, FormatsATBitmapCannotHoldStayWhereTheyAre) {
  TVXBitmap b(3, 3, vx32f);
  b.SetPixel32f(1, 1, 0.25f);
  b.SetAlpha(0, 0, 3);
  b.SetLocation(vxTBitmap);
  EXPECT_EQ(b.GetLocation(), vxMemory);
  EXPECT_EQ(b.GetPixel32f(1, 1), 0.25f);
  EXPECT_EQ(b.GetAlpha(0, 0), 3);
}

TEST(BitmapStorage, MoveStorageHandsEverythingOver) {
  TVXBitmap a(6, 4, vx8p);
  a.SetPaletteColor(2, VXCreateRGB(9, 8, 7));
  a.SetPixel8(5, 3, 2);
  a.SetAlpha(1, 1, 4);
  uint8_t* base = a.GetPixelBase();
  TVXBitmap b(2, 2, vx24RGB);
  a.MoveStorageTo(&b);
  EXPECT_TRUE(a.IsEmpty());
  EXPECT_FALSE(a.HasAlphaChannel());
  EXPECT_EQ(a.GetPalette(), nullptr);
  EXPECT_TRUE(a.GetReallocate());
  EXPECT_EQ(b.GetPixelBase(), base);
  EXPECT_EQ(b.GetPixel8(5, 3), 2);
  EXPECT_EQ(b.GetPaletteColor(2), VXCreateRGB(9, 8, 7));
  EXPECT_EQ(b.GetAlpha(1, 1), 4);
}

// A reshape for overwriting keeps the block where the new rows fit and fill more
// than half of it (a moved copy keeps that room), and otherwise makes a block with
// room for a slightly larger size; the alpha channel follows; a palette format, a
// wrapped block or a framework bitmap are never reused.
TEST(BitmapStorage, AReshapeForOverwritingKeepsABlockThatFits) {
  TVXBitmap b;
  b.SetLocation(vxMemory);
  ASSERT_TRUE(b.ReshapeForOverwrite(100, 40, vx24RGB));
  b.GetAlphaChannel();
  const uint8_t* block = b.GetMemoryBlock();
  const uint8_t* alpha = b.GetAlphaChannel()->GetMemoryBlock();
  struct TCase {
    int32_t W, H;
    TVXPixelFormat Format;
    bool Kept;
  };
  const TCase cases[] = {{40, 100, vx24RGB, true},  {101, 40, vx24RGB, true}, {100, 41, vx24RGB, true},
                         {100, 21, vx24RGB, true},  {100, 40, vx8g, false},   {100, 40, vx24RGB, false},
                         {100, 60, vx24RGB, false}, {100, 61, vx24RGB, true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.W << "x" << c.H << " format " << int{c.Format});
    ASSERT_TRUE(b.ReshapeForOverwrite(c.W, c.H, c.Format));
    EXPECT_EQ(b.GetWidth(), c.W);
    EXPECT_EQ(b.GetHeight(), c.H);
    EXPECT_EQ(b.GetPixelFormat(), c.Format);
    EXPECT_EQ(b.GetLocation(), vxMemory);
    EXPECT_FALSE(b.GetAllMax());
    // A new block may lie where the old one was (the allocator reuses what was
    // freed), but it comes zero-filled, where the old one holds the rows written.
    if (c.Kept) EXPECT_EQ(b.GetMemoryBlock(), block);
    else EXPECT_EQ(b.GetPixelBase()[0], 0);
    ASSERT_TRUE(b.HasAlphaChannel());
    EXPECT_EQ(b.GetAlphaChannel()->GetWidth(), c.W);
    EXPECT_EQ(b.GetAlphaChannel()->GetHeight(), c.H);
    // Every row can be written.
    for (int32_t y = 0; y < c.H; ++y) {
      std::memset(b.Scanline(y), y + 1, static_cast<size_t>(c.W) * (c.Format == vx8g ? 1 : 3));
      std::memset(b.GetAlphaChannel()->Scanline(y), y + 1, static_cast<size_t>(c.W));
    }
    block = b.GetMemoryBlock();
    alpha = b.GetAlphaChannel()->GetMemoryBlock();
  }
  TVXBitmap moved;
  b.MoveStorageTo(&moved);
  ASSERT_TRUE(moved.ReshapeForOverwrite(60, 100, vx24RGB));
  EXPECT_EQ(moved.GetMemoryBlock(), block);
  EXPECT_EQ(moved.GetAlphaChannel()->GetMemoryBlock(), alpha);

  EXPECT_FALSE(moved.ReshapeForOverwrite(10, 10, vx8p));
  EXPECT_TRUE(moved.IsEmpty());
  std::vector<uint8_t> foreign(1200);
  TVXBitmap wrapped;
  wrapped.WrapMemory(foreign.data(), 20, 20, vx24RGB, true);
  ASSERT_TRUE(wrapped.ReshapeForOverwrite(10, 20, vx24RGB));
  EXPECT_NE(wrapped.GetMemoryBlock(), foreign.data());
  EXPECT_FALSE(wrapped.GetMemoryWrapped());
}

TEST(BitmapStorage, RowAlignmentRebuildKeepsPaletteAndAlpha) {
  TVXBitmap b(5, 2, vx8p);
  b.SetPaletteColor(1, VXCreateRGB(1, 1, 1));
  b.SetPixel8(4, 1, 1);
  b.SetAlpha(4, 1, 66);
  b.SetRowAlignBits(8);
  EXPECT_EQ(b.GetRowSize(), 5);
  EXPECT_EQ(b.GetPixel8(4, 1), 1);
  EXPECT_EQ(b.GetPaletteColor(1), VXCreateRGB(1, 1, 1));
  EXPECT_EQ(b.GetAlpha(4, 1), 66);
}

TEST(BitmapStorage, AllocatorsZeroFillAndRefuseBadSizes) {
  void* p = VXAllocMem(1048575);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(static_cast<uint8_t*>(p)[1048574], 0);
  VXFreeMem(p);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(VXAllocMem(-1), nullptr);
  EXPECT_GT(VXGetTotalPhysicalMemory(), 0);
}

// Blocks large enough to be backed by huge pages, at odd sizes and offsets, are
// zero-filled and wholly usable like any other.
TEST(BitmapStorage, LargeBlocksAreZeroAndWholeWhateverTheirBacking) {
  for (const int64_t size : {(int64_t{4} << 20) - 1, int64_t{4} << 20, (int64_t{9} << 20) + 4093}) {
    void* p = VXAllocMem(size);
    ASSERT_NE(p, nullptr);
    auto* bytes = static_cast<uint8_t*>(p);
    int64_t nonzero = 0;
    for (int64_t i = 0; i < size; i += 4093) nonzero += bytes[i] != 0;
    EXPECT_EQ(nonzero + bytes[size - 1], 0);
    std::memset(bytes, 0xA5, static_cast<size_t>(size));
    EXPECT_EQ(bytes[size - 1], 0xA5);
    VXFreeMem(p);
  }
  // Advice on blocks too small for a huge page, or on none, changes nothing.
  std::vector<uint8_t> small(4096, 7);
  VXAdviseHugePages(small.data(), static_cast<int64_t>(small.size()));
  VXAdviseHugePages(nullptr, int64_t{64} << 20);
  EXPECT_EQ(small[4095], 7);
  TVXBitmap big(2000, 1200, vx24RGB);
  EXPECT_TRUE(big.GetPixel24(1999, 1199) == TVXRGB{});
}

#ifdef TARNWICK_TEST_ASAN
// Under AddressSanitizer a large picture's block is one the sanitizer watches: a
// byte written past the block, 32 bytes past the last row, is reported (the top row
// lies last in memory).
TEST(BitmapStorageDeathTest, LargeBlocksAreWatchedByTheSanitizer) {
  EXPECT_DEATH(
      {
        TVXBitmap big(3000, 1000, vx24RGB);
        big.Scanline(0)[big.GetRowSize() + 32] = 1;
      },
      "AddressSanitizer");
}
#endif

}  // namespace
