// Loads, saves, a view's operations and undo steps when memory runs out: every
// counted allocation (pixel blocks, alpha channels, temporary image files, codec work
// buffers, masks, a framework bitmap's new surface) is made to fail in turn. Each run must end with the abort flag or with the same result
// as a run with enough memory, and never crash. The failures are injected, not made by
// a real memory limit, because the sanitizers reserve far more address space than any
// useful limit would allow.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "io_testutil.h"
#include "video_testutil.h"
#include "uibackend.h"
#include "vistrelview.h"
#include "vxbitmap.h"

using namespace iotest;

namespace {

std::string Fixture(const std::string& Name) { return std::string(TARNWICK_TEST_DATA) + "/" + Name; }

// What a run leaves: the abort flag and the picture, alpha included.
struct TOutcome {
  bool Aborting = true;
  TRgb Rgb;
  std::vector<uint8_t> Alpha;
  std::vector<uint8_t> Bytes;
};

std::vector<uint8_t> AlphaOf(TVXBitmap* B) {
  std::vector<uint8_t> a;
  if (!B->HasAlphaChannel()) return a;
  TVXBitmap* channel = B->GetAlphaChannel();
  EXPECT_EQ(channel->GetWidth(), B->GetWidth());
  EXPECT_EQ(channel->GetHeight(), B->GetHeight());
  for (int32_t y = 0; y < B->GetHeight(); ++y)
    for (int32_t x = 0; x < B->GetWidth(); ++x) a.push_back(B->GetAlpha(x, y));
  return a;
}

// Runs Op once with enough memory, then once for each of its counted allocations
// with that allocation failing.
void FailEachAllocation(const std::string& What, const std::function<TOutcome()>& Op) {
  VXFailAllocationAt(0);
  const TOutcome clean = Op();
  const int64_t count = VXCountedAllocations();
  ASSERT_FALSE(clean.Aborting) << What;
  ASSERT_GT(count, 0) << What;
  for (int64_t k = 1; k <= count; ++k) {
    VXFailAllocationAt(k);
    const TOutcome failed = Op();
    VXFailAllocationAt(0);
    if (failed.Aborting) continue;
    // An allocation with a fallback (memory instead of a temporary file) may fail
    // without failing the operation; the result must then be the same.
    EXPECT_EQ(failed.Rgb.Rgb, clean.Rgb.Rgb) << What << ", allocation " << k;
    EXPECT_EQ(failed.Alpha, clean.Alpha) << What << ", allocation " << k;
    EXPECT_EQ(failed.Bytes, clean.Bytes) << What << ", allocation " << k;
  }
}

struct TLoadCase {
  const char* File;
  bool FileStorage;
  bool AdjustDpi;
};

}  // namespace

class MemoryTest : public ::testing::Test {
 protected:
  void SetUp() override { StartIO(); }
  void TearDown() override { VXFailAllocationAt(0); }
};

TEST_F(MemoryTest, EveryLoadAllocationMayFail) {
  const TLoadCase cases[] = {
      {"png/rgba8_interlaced.png", false, false}, {"png/pal1_trns.png", false, false},
      {"png/grey16_trns.png", true, false},        {"png/rgb8.png", false, true},
      {"bmp/rgba32_topdown.bmp", false, false},     {"bmp/rgba32_topdown.bmp", true, true},
      {"bmp/rle8.bmp", false, false},               {"bmp/pal8.bmp", false, false},
      {"jpeg/cmyk.jpg", false, false},              {"jpeg/rgb.jpg", true, false},
  };
  for (const TLoadCase& c : cases) {
    FailEachAllocation(c.File, [&] {
      TVistrelIO io(nullptr);
      io.GetParams()->BMPAlpha = true;
      io.AutoAdjustDPI = c.AdjustDpi;
      if (c.FileStorage) io.GetBitmap()->SetFileStorageThreshold(1);
      io.LoadFromFile(Fixture(c.File));
      TOutcome o;
      o.Aborting = io.GetAborting();
      if (!o.Aborting) {
        o.Rgb = BitmapRgb(io.GetBitmap());
        o.Alpha = AlphaOf(io.GetBitmap());
      }
      return o;
    });
  }
}

TEST_F(MemoryTest, EverySaveAllocationMayFail) {
  // A grey picture with alpha: JPEG converts it, BMP quantises it, PNG takes a mask,
  // PCX and TGA write a 24-bit copy of it (never an empty one).
  TVXBitmap grey(23, 9, vx8g);
  for (int32_t y = 0; y < 9; ++y)
    for (int32_t x = 0; x < 23; ++x) {
      grey.SetPixel8(x, y, static_cast<uint8_t>(x * 11 + y));
      grey.SetAlpha(x, y, static_cast<uint8_t>(y * 25));
    }
  TTempDir dir;
  for (const int32_t type : {vxftBMP, vxftPNG, vxftJPEG, vxftPCX, vxftTGA}) {
    FailEachAllocation("save to stream, type " + std::to_string(type), [&] {
      TVistrelIO io(nullptr);
      io.AttachToBitmap(&grey);
      io.GetParams()->BMPAlpha = true;
      TMemoryStream s;
      io.SaveToStream(&s, type);
      TOutcome o;
      o.Aborting = io.GetAborting();
      if (!o.Aborting) o.Bytes.assign(s.Memory(), s.Memory() + s.GetSize());
      return o;
    });
  }
  for (const char* name : {"kept.png", "kept.pcx", "kept.tga"}) {
    const std::string path = dir / name;
    WriteFileBytes(path, {1, 2, 3});
    FailEachAllocation(std::string("save to file ") + name, [&] {
      TVistrelIO io(nullptr);
      io.AttachToBitmap(&grey);
      io.SaveToFile(dir / "kept.jpg");
      io.SaveToFile(path);
      TOutcome o;
      o.Aborting = io.GetAborting();
      // A failed save leaves the file it would have replaced.
      if (o.Aborting) {
        EXPECT_EQ(ReadFileBytes(path), (std::vector<uint8_t>{1, 2, 3}));
      } else {
        o.Bytes = ReadFileBytes(path);
      }
      WriteFileBytes(path, {1, 2, 3});
      return o;
    });
  }
}

namespace {

// What a view shows: each layer's place, size, pixels and alpha.
struct TLayerState {
  int32_t PosX = 0, PosY = 0, Width = 0, Height = 0;
  std::vector<uint8_t> Rgb, Alpha;
  bool operator==(const TLayerState&) const = default;
};

std::vector<TLayerState> ViewState(TVistrelView& View) {
  std::vector<TLayerState> s;
  for (int32_t i = 0; i < View.GetLayerCount(); ++i) {
    TVXLayer* l = View.GetLayer(i);
    TLayerState t;
    t.PosX = l->PosX;
    t.PosY = l->PosY;
    t.Width = l->Bitmap->GetWidth();
    t.Height = l->Bitmap->GetHeight();
    t.Rgb = BitmapRgb(l->Bitmap).Rgb;
    t.Alpha = AlphaOf(l->Bitmap);
    s.push_back(std::move(t));
  }
  return s;
}

// The pictures the loads read, made by Pillow and ImageMagick: each with the
// transparency, frames or layers whose allocations the sweep fails.
void MakeLoadFixtures(const std::string& Dir) {
  Python(R"PY(
import sys, numpy as np
from PIL import Image
d = sys.argv[1]
y, x = np.mgrid[0:18, 0:24]
rgb = np.stack([(x * 10) % 256, (y * 14) % 256, ((x + y) * 5) % 256], -1).astype(np.uint8)
a = ((x * 11 + y * 7) % 256).astype(np.uint8)
rgba = Image.fromarray(np.dstack([rgb, a]), 'RGBA')
p = Image.fromarray(((x + 2 * y) % 16).astype(np.uint8), 'P')
p.putpalette([v for i in range(16) for v in (i * 16, 255 - i * 16, (i * 40) % 256)])
p.save(d + 'trns.gif', transparency=3)
frames = []
for k in range(5):
    f = Image.fromarray(((x * (k + 1) + y) % 16).astype(np.uint8), 'P')
    f.putpalette([v for i in range(16) for v in ((i * 16 + k * 30) % 256, i * 8, 200 - i * 10)])
    frames.append(f)
frames[0].save(d + 'anim5.gif', save_all=True, append_images=frames[1:], duration=50, disposal=1)
rgba.save(d + 'rgba.tga')
rgba.save(d + 'rgba_lzw.tif', compression='tiff_lzw')
ry, rx = np.mgrid[0:64, 0:64]
big = np.dstack([(rx * 4) % 256, (ry * 4) % 256, ((rx + ry) * 2) % 256, (rx * 3 + ry * 5) % 256]).astype(np.uint8)
Image.fromarray(big, 'RGBA').save(d + 'multi.ico', sizes=[(64, 64), (32, 32), (16, 16)])
Image.fromarray(big, 'RGBA').save(d + 'bmp.ico', sizes=[(64, 64), (32, 32), (16, 16)], bitmap_format='bmp')
rgba.save(d + 'rgba.png')
# Stored on its side: EXIF orientation 6 asks for a quarter turn to be upright.
exif = Image.Exif()
exif[0x0112] = 6
Image.fromarray(rgb, 'RGB').save(d + 'o6.jpg', exif=exif, quality=92)
for k in range(5):
    l = np.dstack([np.roll(rgb, 3 * k, 1), ((a.astype(int) + 40 * k) % 256).astype(np.uint8)])
    Image.fromarray(l, 'RGBA').save(d + 'l%d.png' % k)
)PY",
         {Dir});
  const std::string make =
      "cd '" + Dir + "' && /usr/bin/convert rgba.png -colorspace CMYK cmyk_alpha.psd && " +
      "/usr/bin/convert l0.png \\( l1.png -repage +1+2 \\) \\( l2.png -repage +3+0 \\) l3.png \\( l4.png -repage +2+5 \\) "
      "layers4.psd && /usr/bin/convert rgba.png -alpha off -depth 16 rgb16.psd && "
      "/usr/bin/convert rgba.png -depth 16 rgba16.psd";
  ASSERT_EQ(std::system(make.c_str()), 0);
}

struct TLoadSweepCase {
  const char* File;
  int32_t Index;    // the GIF frame or icon entry
  bool Layers;      // a PSD loaded as the view's layers
  size_t MinLayers;  // what the whole load gives the view
  bool Alpha;        // the whole load's picture has alpha
  bool Framework = false;  // the view keeps its picture in a framework bitmap (its default)
  bool Upright = false;    // the EXIF orientation is applied
};

}  // namespace

// A view shows a 13 x 11 picture with alpha (kept in memory of its own, or in a
// framework bitmap as a view keeps it by default); a load into it has each of its counted
// allocations fail in turn, until a run no longer reaches the one meant to fail. Each
// run is refused with the view as it was, or gives the view exactly what the load
// with enough memory gives it: frames, alpha channels and layers included.
TEST_F(MemoryTest, EveryAllocationOfALoadIntoAViewMayFail) {
  if (!HeadlessBackend()) SetUIBackend(std::make_unique<THeadlessBackend>());
  TTempDir dir;
  const std::string d = dir / "";
  MakeLoadFixtures(d);
  const TLoadSweepCase cases[] = {
      {"trns.gif", 0, false, 1, true},        {"anim5.gif", 0, false, 1, true},
      {"anim5.gif", 4, false, 1, true},       {"rgba.tga", 0, false, 1, true},
      {"rgba_lzw.tif", 0, false, 1, true},    {"multi.ico", 0, false, 1, true},       {"bmp.ico", 2, false, 1, true},
      {"cmyk_alpha.psd", 0, false, 1, true},  {"layers4.psd", 0, true, 4, true},
      {"rgba.png", 0, false, 1, true, true},  {"o6.jpg", 0, false, 1, false, true, true},
      {"o6.jpg", 0, false, 1, false, false, true}, {"rgb16.psd", 0, false, 1, false, true},
      {"rgba16.psd", 0, false, 1, true, true}, {"rgba_lzw.tif", 0, false, 1, true, true},
      {"trns.gif", 0, false, 1, true, true},
  };
  std::unique_ptr<TVXBitmap> shown = MakePicture(13, 11);
  for (int32_t y = 0; y < 11; ++y)
    for (int32_t x = 0; x < 13; ++x) shown->SetAlpha(x, y, static_cast<uint8_t>(x * 17 + y * 3));
  for (const TLoadSweepCase& c : cases) {
    const std::string what = std::string(c.File) + " image " + std::to_string(c.Index) +
                             (c.Framework ? ", framework bitmap" : "") + (c.Upright ? ", upright" : "");
    SCOPED_TRACE(what);
    // One run: a fresh view showing the picture, then the load with allocation K
    // failing (0: none); what the view shows after. Counted: the load's allocations.
    auto run = [&](int64_t K, bool& Refused, std::vector<TLayerState>& Before, int64_t& Counted) {
      TVistrelView view(nullptr);
      // In memory of their own a load's picture moves in without a copy; a framework
      // bitmap takes the load's surface.
      if (!c.Framework) view.SetLegacyBitmap(false);
      view.GetImageBitmap()->Assign(shown.get());
      view.Update();
      Before = ViewState(view);
      auto* io = dynamic_cast<TVistrelIO*>(view.GetIO());
      EXPECT_NE(io, nullptr);
      if (!io) return std::vector<TLayerState>();
      TIOParamsVals* p = io->GetParams();
      p->GIFImageIndex = c.Index;
      p->ICOImageIndex = c.Index;
      p->PSDLoadLayers = c.Layers;
      p->SetApplyOrientation(c.Upright);
      VXFailAllocationAt(K);
      io->LoadFromFile(d + c.File);
      Counted = VXCountedAllocations();
      VXFailAllocationAt(0);
      Refused = io->GetAborting();
      return ViewState(view);
    };
    bool refused = true;
    std::vector<TLayerState> before;
    int64_t counted = 0;
    const std::vector<TLayerState> clean = run(0, refused, before, counted);
    ASSERT_FALSE(refused) << what << ": the load with enough memory";
    // The case the row stands for: the whole load's picture, its alpha and its layers.
    ASSERT_GE(clean.size(), c.MinLayers) << what;
    ASSERT_NE(clean, before) << what;
    EXPECT_EQ(!clean.back().Alpha.empty(), c.Alpha) << what;
    // A picture stored on its side is loaded turned upright.
    if (c.Upright) {
      EXPECT_EQ(clean[0].Width, 18) << what;
    }
    int64_t runs = 0, refusals = 0, wrong = 0;
    for (int64_t k = 1;; ++k) {
      const std::vector<TLayerState> got = run(k, refused, before, counted);
      ++runs;
      const bool kept = got == before, whole = got == clean;
      if (refused) ++refusals;
      if (refused ? !kept : !whole) {
        ++wrong;
        ADD_FAILURE() << what << ", allocation " << k << " failed: "
                      << (refused ? "refused, but the view's picture changed"
                                  : "reported loaded, but not what a whole load gives")
                      << " (layers " << got.size() << ", layer 0 " << (got.empty() ? 0 : got[0].Width) << "x"
                      << (got.empty() ? 0 : got[0].Height) << " with " << (got.empty() ? 0 : got[0].Alpha.size())
                      << " alpha values)";
      }
      if (counted < k) break;
      if (k >= 2000) {
        ADD_FAILURE() << what << ": still allocating after " << k << " runs";
        break;
      }
    }
    EXPECT_GT(refusals, 0) << what;
    std::printf("%s: %lld runs, %lld refused, %lld wrong\n", what.c_str(), static_cast<long long>(runs),
                static_cast<long long>(refusals), static_cast<long long>(wrong));
  }
}

namespace {

// A view's state for the counted sweeps below: its layers and its undo and redo counts.
struct TViewRecord {
  std::vector<TLayerState> Layers;
  int32_t Undos = 0, Redos = 0;
  bool operator==(const TViewRecord&) const = default;
};

TViewRecord RecordOf(TVistrelView& View) {
  return TViewRecord{ViewState(View), View.GetProc()->UndoCount(), View.GetProc()->RedoCount()};
}

struct TViewSweepRow {
  std::string Name;
  bool Framework;  // the picture in a framework bitmap (a view's default), else in memory of its own
  // Gives the view its starting state (not counted).
  std::function<void(TVistrelView&)> Prepare;
  // The work, with the counted allocations armed; true when it reports success.
  std::function<bool(TVistrelView&)> Work;
};

// Each counted allocation of Row's work fails in turn: the run gives what the work
// with enough memory gives, or says it failed and leaves the view (pixels, alpha,
// size, undo and redo lists) as it was.
// Returns how many runs were refused (a work with a fallback for each of its
// allocations may never be).
int64_t SweepViewWork(const TViewSweepRow& Row) {
  SCOPED_TRACE(Row.Name);
  auto run = [&](int64_t K, bool& Ok, TViewRecord& Before, int64_t& Counted) {
    TVistrelView view(nullptr);
    if (!Row.Framework) view.SetLegacyBitmap(false);
    Row.Prepare(view);
    Before = RecordOf(view);
    VXFailAllocationAt(K);
    Ok = Row.Work(view);
    Counted = VXCountedAllocations();
    VXFailAllocationAt(0);
    return RecordOf(view);
  };
  bool ok = false;
  TViewRecord before;
  int64_t counted = 0;
  const TViewRecord clean = run(0, ok, before, counted);
  EXPECT_TRUE(ok) << "with enough memory";
  EXPECT_NE(clean.Layers, before.Layers) << "the work changes nothing";
  EXPECT_GT(counted, 0);
  if (!ok || counted == 0) return 0;
  int64_t refused = 0;
  for (int64_t k = 1;; ++k) {
    const TViewRecord got = run(k, ok, before, counted);
    if (!ok) ++refused;
    // Work done without room for its undo step keeps no step rather than an empty one.
    const bool whole = got.Layers == clean.Layers && got.Redos == clean.Redos &&
                       (got.Undos == clean.Undos || got.Undos == before.Undos);
    if (ok ? !whole : !(got == before))
      ADD_FAILURE() << "allocation " << k << " failed: "
                    << (ok ? "reported done, but not the whole result" : "refused, but the view changed")
                    << " (" << (got.Layers.empty() ? 0 : got.Layers[0].Width) << "x"
                    << (got.Layers.empty() ? 0 : got.Layers[0].Height) << ", undo " << got.Undos << ", redo "
                    << got.Redos << ")";
    if (counted < k) break;
    if (k >= 400) {
      ADD_FAILURE() << "still allocating after " << k << " runs";
      break;
    }
  }
  std::printf("%s: %lld refused\n", Row.Name.c_str(), static_cast<long long>(refused));
  return refused;
}

// The view shows a 61 x 37 picture (with alpha where it keeps memory of its own).
void ShowPicture(TVistrelView& View, bool Alpha) {
  std::unique_ptr<TVXBitmap> picture = MakePicture(61, 37);
  View.GetImageBitmap()->Assign(picture.get());
  if (Alpha)
    for (int32_t y = 0; y < 37; ++y)
      for (int32_t x = 0; x < 61; ++x) View.GetImageBitmap()->SetAlpha(x, y, static_cast<uint8_t>(x * 4 + y));
  View.GetProc()->SetUndoLimit(3);
  View.Update();
}

}  // namespace

// Canvas resize, resampling and rotation in a view, with the view's automatic undo:
// a refused operation keeps no undo step; undo and redo restore whole or leave the
// picture and both lists as they were.
TEST_F(MemoryTest, EveryAllocationOfAnOperationOrUndoInAViewMayFail) {
  if (!HeadlessBackend()) SetUIBackend(std::make_unique<THeadlessBackend>());
  std::vector<TViewSweepRow> rows;
  for (const bool framework : {true, false}) {
    const std::string where = framework ? ", framework bitmap" : ", memory of its own";
    const auto show = [framework](TVistrelView& V) { ShowPicture(V, !framework); };
    const auto flipped = [show](TVistrelView& V) {
      show(V);
      V.GetProc()->Flip(1);
    };
    const auto undone = [flipped](TVistrelView& V) {
      flipped(V);
      V.GetProc()->Undo(true);
    };
    const auto changed = [](TVistrelView& V, const std::function<void()>& Step) {
      const std::vector<TLayerState> before = ViewState(V);
      Step();
      return ViewState(V) != before;
    };
    rows.push_back({"canvas resize" + where, framework, show,
                    [](TVistrelView& V) { return V.GetProc()->ImageResize(70, 45, 1, 1, 255); }});
    rows.push_back({"Resample" + where, framework, show,
                    [](TVistrelView& V) { return V.GetProc()->Resample(97, 53, rfTriangle); }});
    rows.push_back({"Rotate" + where, framework, show,
                    [](TVistrelView& V) { return V.GetProc()->Rotate(33, true, 0, 0xFFFFFF); }});
    rows.push_back({"Undo" + where, framework, flipped,
                    [changed](TVistrelView& V) { return changed(V, [&V] { V.GetProc()->Undo(true); }); }});
    rows.push_back({"Redo" + where, framework, undone,
                    [changed](TVistrelView& V) { return changed(V, [&V] { V.GetProc()->Redo(); }); }});
  }
  // Memory failures were met and refused.
  int64_t refused = 0;
  for (const TViewSweepRow& row : rows) refused += SweepViewWork(row);
  EXPECT_GT(refused, 0);
}

// A film's frame read through the I/O component into a view that shows a picture:
// the whole frame, or refused with the picture kept.
TEST_F(MemoryTest, EveryAllocationOfAFilmFrameIntoAViewMayFail) {
  if (!HaveFfmpeg()) GTEST_FAIL() << "ffmpeg is not installed (scripts/install-deps.sh installs it)";
  if (!HeadlessBackend()) SetUIBackend(std::make_unique<THeadlessBackend>());
  TTempDir dir;
  // MPEG program stream and MP4 through the film reader, AVI through its own.
  const struct {
    std::string Path;
    bool Avi;
  } films[] = {{MakeVideo(dir, "clip.mpg", "mpeg1video", "64x48", 25), false},
               {MakeVideo(dir, "clip.mp4", "libx264 -pix_fmt yuv420p"), false},
               {MakeVideo(dir, "clip.avi", "mjpeg -q:v 3"), true}};
  std::vector<TViewSweepRow> rows;
  for (const bool framework : {true, false})
    for (const auto& film : films)
      rows.push_back({film.Path.substr(film.Path.rfind('/') + 1) + (framework ? ", framework bitmap" : ", memory of its own"),
                      framework,
                      [film, framework](TVistrelView& V) {
                        ShowPicture(V, !framework);
                        auto* io = dynamic_cast<TVistrelIO*>(V.GetIO());
                        ASSERT_EQ(film.Avi ? io->OpenAVIFile(film.Path) : io->OpenVideoFile(film.Path), 10);
                      },
                      [film](TVistrelView& V) {
                        auto* io = dynamic_cast<TVistrelIO*>(V.GetIO());
                        if (film.Avi)
                          io->LoadFromAVI(3);
                        else
                          io->LoadFromVideoFile(3);
                        return !io->GetAborting();
                      }});
  // Memory failures were met and refused.
  int64_t refused = 0;
  for (const TViewSweepRow& row : rows) refused += SweepViewWork(row);
  EXPECT_GT(refused, 0);
}
