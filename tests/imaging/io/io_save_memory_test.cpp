// Saves when memory runs out, writer by writer: each counted allocation of a save
// (the converted copy a writer writes from, its work buffers, a layer's copy) is made
// to fail in turn. A save either writes the whole picture, the very file a save with
// enough memory writes, or is refused: the abort flag set, the file it would have
// replaced left byte for byte, the caller's picture as it was. Every file written
// whole is also judged by an independent decoder.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "io_testutil.h"
#include "uibackend.h"
#include "vistrelview.h"
#include "vxbitmap.h"

using namespace iotest;

namespace {

// The test picture in Format: the colourful 24-bit picture converted, 48-bit samples
// given low bytes of their own, and with Alpha a transparency that varies.
std::unique_ptr<TVXBitmap> PictureIn(TVXPixelFormat Format, bool Alpha) {
  constexpr int32_t W = 37, H = 23;
  auto b = std::make_unique<TVXBitmap>();
  b->Assign(MakePicture(W, H).get());
  if (Format != vx24RGB) b->ConvertToPixelFormat(Format);
  EXPECT_EQ(b->GetPixelFormat(), Format);
  if (Format == vxRGB48)
    for (int32_t y = 0; y < H; ++y) {
      auto* p = reinterpret_cast<uint16_t*>(b->Scanline(y));
      for (int32_t i = 0; i < 3 * W; ++i) p[i] = static_cast<uint16_t>((p[i] & 0xFF00) | ((i * 37 + y * 11) & 0xFF));
    }
  if (Alpha)
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x) b->SetAlpha(x, y, static_cast<uint8_t>(x * 7 + y * 3));
  return b;
}

// The file's bytes, the creation date that PostScript and PDF files carry blanked
// out, so that two saves of one picture compare equal.
std::vector<uint8_t> SavedBytes(const std::string& Path) {
  std::vector<uint8_t> d = ReadFileBytes(Path);
  static const std::string kDate = "CreationDate";
  for (auto it = d.begin(); (it = std::search(it, d.end(), kDate.begin(), kDate.end())) != d.end();)
    for (it += static_cast<ptrdiff_t>(kDate.size()); it != d.end() && *it != ')' && *it != '\n'; ++it) *it = '#';
  return d;
}

// The names in Dir: a refused save leaves no temporary file beside the one it kept.
std::vector<std::string> FolderNames(const std::string& Dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(Dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    closedir(d);
  }
  return names;
}

// What the runs of one save gave.
struct TTally {
  int64_t Runs = 0, Refused = 0, Written = 0;
};

// Runs Save once with enough memory, then with each of its counted allocations
// failing in turn, until a run no longer reaches the allocation meant to fail.
// Before each run the file holds Old. Save returns whether it was refused; Picture
// is what it must leave as it was. Clean receives the bytes of the whole save.
TTally FailEachAllocationOfSave(const std::string& What, const std::string& Path, const std::string& Dir,
                                const std::vector<uint8_t>& Old, const std::function<bool()>& Save,
                                const std::function<TSnapshot()>& Picture, std::vector<uint8_t>& Clean) {
  const std::vector<uint8_t>& old = Old;
  TTally t;
  const TSnapshot before = Picture();
  WriteFileBytes(Path, old);
  VXFailAllocationAt(0);
  const bool cleanRefused = Save();
  EXPECT_FALSE(cleanRefused) << What << ": the save with enough memory";
  if (cleanRefused) return t;
  Clean = SavedBytes(Path);
  EXPECT_NE(Clean, old) << What;
  for (int64_t k = 1;; ++k) {
    WriteFileBytes(Path, old);
    VXFailAllocationAt(k);
    const bool refused = Save();
    const int64_t counted = VXCountedAllocations();
    VXFailAllocationAt(0);
    ++t.Runs;
    EXPECT_TRUE(Picture() == before) << What << ", allocation " << k << " failed: the picture changed";
    if (refused) {
      ++t.Refused;
      EXPECT_TRUE(ReadFileBytes(Path) == old) << What << ", allocation " << k << " failed: refused, but the old file is gone";
    } else {
      ++t.Written;
      const std::vector<uint8_t> saved = SavedBytes(Path);
      // (Compared whole, reported by size: the bytes themselves say little.)
      EXPECT_TRUE(saved == Clean) << What << ", allocation " << k
                                  << " failed: reported saved, but not the file a whole save writes (" << saved.size()
                                  << " bytes, a whole save " << Clean.size() << ")";
    }
    EXPECT_EQ(FolderNames(Dir).size(), 1u) << What << ", allocation " << k;
    // The allocation meant to fail was never made: every one has had its turn.
    if (counted < k) break;
    if (k >= 5000) {
      ADD_FAILURE() << What << ": still allocating after " << k << " runs";
      break;
    }
  }
  return t;
}

struct TWriterCase {
  const char* File;      // its extension chooses the writer
  int32_t Bits, Samples; // the form asked of the writer; 0: as the record starts
  int Pillow;            // how far Pillow's reading may differ from ours; -1: Pillow does not read it
  int Tolerance;         // how far our reading may differ from the picture; -1: not compared (fewer colours)
  bool Readable;         // our reader loads it
  bool AddsPage;         // the save adds a page (the first) to the file there, which is a file of its own
  bool PillowDeep = true;  // Pillow reads the file written from a 48-bit picture
};

const std::vector<uint8_t> kOldFile = {'o', 'l', 'd', ' ', 'f', 'i', 'l', 'e', 0, 1, 2, 3};

}  // namespace

class SaveMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override { StartIO(); }
  void TearDown() override { VXFailAllocationAt(0); }
};

// Every writer that converts, from every pixel format it converts from (and a
// picture with transparency where the writer carries it).
TEST_F(SaveMemoryTest, EveryWriterWritesThePictureWholeOrRefusesWhenAnAllocationFails) {
  const TWriterCase writers[] = {
      {"a.tif", 0, 0, 2, 0, true, false},    {"b.ppm", 0, 0, 1, 1, true, false},
      {"c.pgm", 8, 1, 0, -1, true, false},   {"d.pbm", 1, 1, 0, -1, true, false},
      {"e.bmp", 0, 0, 0, 0, true, false},    {"f.png", 0, 0, 0, 0, true, false},
      {"g.jpg", 0, 0, 3, -1, true, false},   {"h.jp2", 0, 0, 0, 0, true, false},
      {"i.j2k", 0, 0, 0, 0, true, false},    {"j.ico", 0, 0, 0, 0, true, false},
      {"k.ps", 0, 0, -1, -1, false, false},  {"l.pdf", 0, 0, -1, -1, false, false},
      {"m.psd", 0, 0, 2, 0, true, false, false},    {"n.wbmp", 0, 0, -1, -1, true, false},
      {"o.gif", 0, 0, 0, -1, true, false},   {"p.pcx", 0, 0, 0, 0, true, false},
      {"q.tga", 0, 0, 0, 0, true, false},    {"r.dcx", 0, 0, -1, 0, true, true},
      {"s.tif", 1, 1, 0, -1, true, false},   {"t.bmp", 8, 1, 0, -1, true, false},
      {"u.png", 8, 1, 0, -1, true, false},   {"v.pcx", 1, 1, -1, -1, true, false},
      {"w.gif", 1, 1, -1, -1, true, false},  {"x.tga", 1, 1, -1, -1, true, false},
  };
  struct TFormat {
    TVXPixelFormat Format;
    bool Alpha;
  };
  const TFormat formats[] = {{vx32RGB, false}, {vxRGB48, false}, {vx8g, false},
                             {vx8p, false},    {vxCMYK, false},  {vx24RGB, true}};
  TTempDir dir;
  TTally all;
  int64_t cases = 0;
  for (const TWriterCase& c : writers)
    for (const TFormat& f : formats) {
      const std::string what =
          std::string(c.File) + " from format " + std::to_string(int(f.Format)) + (f.Alpha ? " with alpha" : "");
      SCOPED_TRACE(what);
      TTempDir folder;
      const std::string path = folder / c.File;
      auto picture = PictureIn(f.Format, f.Alpha);
      auto save = [&] {
        TVistrelIO io(nullptr);
        io.AttachToBitmap(picture.get());
        TIOParamsVals* p = io.GetParams();
        if (c.Bits) p->BitsPerSample = c.Bits;
        if (c.Samples) p->SamplesPerPixel = c.Samples;
        p->ICOSizes[0] = TVXIconSize{picture->GetWidth(), picture->GetHeight()};
        p->ICOBitCounts[0] = 32;
        io.SaveToFile(path);
        return io.GetAborting();
      };
      std::vector<uint8_t> old = kOldFile;
      if (c.AddsPage) {
        // A file of one page of its own, which the save adds a second page to.
        TVistrelIO first(nullptr);
        first.GetBitmap()->Assign(MakePicture(9, 5).get());
        first.SaveToFile(path);
        ASSERT_FALSE(first.GetAborting());
        old = ReadFileBytes(path);
      }
      std::vector<uint8_t> clean;
      const TTally t = FailEachAllocationOfSave(what, path, folder / "", old, save,
                                                [&] { return SnapshotOf(picture.get()); }, clean);
      ++cases;
      all.Runs += t.Runs;
      all.Refused += t.Refused;
      all.Written += t.Written;
      if (clean.empty()) continue;
      // The whole save, judged by our reader against the picture and by Pillow
      // against our reader.
      WriteFileBytes(path, clean);
      if (!c.Readable) continue;
      TVistrelIO reader(nullptr);
      reader.LoadFromFile(path);
      ASSERT_FALSE(reader.GetAborting());
      const TRgb ours = BitmapRgb(reader.GetBitmap());
      EXPECT_EQ(ours.Width, picture->GetWidth());
      EXPECT_EQ(ours.Height, picture->GetHeight());
      if (c.Tolerance >= 0) {
        EXPECT_LE(MaxDifference(ours, BitmapRgb(picture.get())), c.Tolerance);
      }
      if (c.Pillow >= 0 && (c.PillowDeep || f.Format != vxRGB48)) {
        const int d = MaxDifference(PillowRgb(path), ours);
        EXPECT_GE(d, 0) << "Pillow gives another size";
        EXPECT_LE(d, c.Pillow);
      }
    }
  // Every case ran, and memory failures were met both ways.
  EXPECT_EQ(cases, int64_t{std::size(writers)} * int64_t{std::size(formats)});
  EXPECT_GT(all.Refused, 0);
  EXPECT_GT(all.Written, 0);
  std::printf("[ save memory ] %lld cases, %lld saves with an allocation failing: %lld refused, %lld written whole\n",
              static_cast<long long>(cases), static_cast<long long>(all.Runs), static_cast<long long>(all.Refused),
              static_cast<long long>(all.Written));
}

// The copies a save makes only for some pictures: an icon's entries resampled to
// sizes of their own, and a picture of two colours written at one bit with its own
// two colours. A copy or resampling that memory does not allow refuses the save,
// never writes an entry of zeros or the two colours as black and white.
TEST_F(SaveMemoryTest, IconEntriesAndTwoColourPicturesAreWrittenWholeOrRefused) {
  struct TCopyCase {
    const char* File;
    TVXPixelFormat Format;  // vxNoFormat: the picture of two colours
    bool Alpha;
    int32_t Bits;  // the form asked of the writer; 0: as the record starts
  };
  const TCopyCase cases[] = {
      {"multi.ico", vx16g, false, 0}, {"multi.ico", vx24RGB, true, 0}, {"multi.ico", vxRGB48, false, 0},
      {"two.gif", vxNoFormat, false, 1}, {"two.bmp", vxNoFormat, false, 1},
  };
  TTally all;
  for (const TCopyCase& c : cases) {
    const std::string what = std::string(c.File) + " from format " + std::to_string(int(c.Format));
    SCOPED_TRACE(what);
    TTempDir folder;
    const std::string path = folder / c.File;
    std::unique_ptr<TVXBitmap> picture;
    if (c.Format != vxNoFormat) {
      picture = PictureIn(c.Format, c.Alpha);
    } else {
      // Dark red and dark blue, in a pattern.
      picture = std::make_unique<TVXBitmap>(37, 23, vx24RGB);
      for (int32_t y = 0; y < 23; ++y)
        for (int32_t x = 0; x < 37; ++x)
          picture->SetPixel24(x, y, (x / 3 + y / 2) % 2 ? TVXRGB{0, 0, 139} : TVXRGB{139, 0, 0});
    }
    auto save = [&] {
      TVistrelIO io(nullptr);
      io.AttachToBitmap(picture.get());
      TIOParamsVals* p = io.GetParams();
      if (c.Bits) {
        p->BitsPerSample = c.Bits;
        p->SamplesPerPixel = 1;
      }
      // Entries of other sizes than the picture's, each resampled.
      p->ICOSizes.fill(TVXIconSize{});
      p->ICOBitCounts.fill(0);
      p->ICOSizes[0] = TVXIconSize{64, 64};
      p->ICOBitCounts[0] = 32;
      p->ICOSizes[1] = TVXIconSize{32, 32};
      p->ICOBitCounts[1] = 4;
      p->ICOSizes[2] = TVXIconSize{16, 16};
      p->ICOBitCounts[2] = 24;
      io.SaveToFile(path);
      return io.GetAborting();
    };
    std::vector<uint8_t> clean;
    const TTally t = FailEachAllocationOfSave(what, path, folder / "", kOldFile, save,
                                              [&] { return SnapshotOf(picture.get()); }, clean);
    EXPECT_GT(t.Refused, 0);
    all.Runs += t.Runs;
    all.Refused += t.Refused;
    all.Written += t.Written;
    ASSERT_FALSE(clean.empty());
    if (c.Format != vxNoFormat) continue;
    // The whole save keeps both colours.
    WriteFileBytes(path, clean);
    TVistrelIO reader(nullptr);
    reader.LoadFromFile(path);
    ASSERT_FALSE(reader.GetAborting());
    EXPECT_EQ(MaxDifference(BitmapRgb(reader.GetBitmap()), BitmapRgb(picture.get())), 0);
  }
  std::printf("[ save memory ] icons and two colours: %lld saves with an allocation failing: %lld refused, %lld written whole\n",
              static_cast<long long>(all.Runs), static_cast<long long>(all.Refused), static_cast<long long>(all.Written));
}

// A view with layers saved as a document: a copy of a layer, of the composite or of
// a conversion that memory does not allow refuses the save, never writes the
// document without a layer. A save written whole holds both layers, as psd-tools
// reads them.
TEST_F(SaveMemoryTest, ALayeredDocumentIsRefusedRatherThanWrittenWithoutItsLayers) {
  if (!HeadlessBackend()) SetUIBackend(std::make_unique<THeadlessBackend>());
  for (const TVXPixelFormat base : {vx24RGB, vx32RGB, vxRGB48}) {
    const std::string what = "layers over format " + std::to_string(int(base));
    SCOPED_TRACE(what);
    TVistrelView view(nullptr);
    view.GetImageBitmap()->Assign(PictureIn(base, false).get());
    view.Update();
    TVXLayer* top = view.GetLayer(view.AddLayer());
    top->Bitmap->Assign(PictureIn(vx24RGB, true).get());
    top->Bitmap->ConvertToPixelFormat(base == vxRGB48 ? vx24RGB : base);
    top->Width = top->Bitmap->GetWidth();
    top->Height = top->Bitmap->GetHeight();
    top->PosX = 5;
    top->PosY = 3;
    view.Update();
    ASSERT_EQ(view.GetLayerCount(), 2);
    auto* io = dynamic_cast<TVistrelIO*>(view.GetIO());
    ASSERT_NE(io, nullptr);
    TTempDir folder;
    const std::string path = folder / "layers.psd";
    auto layers = [&] {
      // Both layers, pixels and alpha, and where they lie.
      TSnapshot s = SnapshotOf(view.GetLayer(0)->Bitmap);
      const TSnapshot t = SnapshotOf(view.GetLayer(1)->Bitmap);
      s.Rows.insert(s.Rows.end(), t.Rows.begin(), t.Rows.end());
      s.Alpha.insert(s.Alpha.end(), t.Alpha.begin(), t.Alpha.end());
      s.Palette = {static_cast<uint8_t>(view.GetLayerCount()), static_cast<uint8_t>(view.GetLayer(1)->PosX)};
      return s;
    };
    std::vector<uint8_t> clean;
    const TTally t = FailEachAllocationOfSave(
        what, path, folder / "", kOldFile,
        [&] {
          io->SaveToFile(path);
          return io->GetAborting();
        },
        layers, clean);
    EXPECT_GT(t.Refused, 0);
    ASSERT_FALSE(clean.empty());
    WriteFileBytes(path, clean);
    const std::string listing = Python(
        "import sys\nfrom psd_tools import PSDImage\nprint(';'.join('%s'%(l.bbox,) for l in PSDImage.open(sys.argv[1])))",
        {path});
    EXPECT_EQ(listing, "(0, 0, 37, 23);(5, 3, 42, 26)\n");
  }
}
