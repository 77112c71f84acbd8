// Loads when operator new throws: the k-th operator new (or new[]) of the load's
// thread throws std::bad_alloc, for every k the load reaches, as a container or a
// small object would fail when memory is short. Every load gives the whole new
// picture, or keeps the picture shown before (pixels, alpha, size, format) with
// the abort flag set; nothing escapes the call and nothing crashes.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "countednew.h"
#include "io_testutil.h"
#include "uibackend.h"
#include "vistrelview.h"
#include "vxbitmap.h"

using namespace countednew;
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
  if (!kOwnNew) GTEST_SKIP() << kNoOwnNew;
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
  // The ways a picture is loaded, each a frame of its own: by file name, by stream
  // with its format named, by the caller's buffer, and handed to a worker thread.
  struct TFile {
    const char* Name;
    int32_t Type;
  };
  const TFile files[] = {{"p.gif", vxftGIF}, {"pa.png", vxftPNG}, {"p.jpg", vxftJPEG}, {"p.tif", vxftTIFF},
                         {"p.bmp", vxftBMP}};
  enum TWay { kByFile, kByStreamFormat, kByBuffer, kAsync };
  const char* wayNames[] = {"by file", "by stream, format named", "by buffer", "asynchronously"};
  int64_t refused = 0, whole = 0;
  for (const TFile& file : files)
    for (const TWay way : {kByFile, kByStreamFormat, kByBuffer, kAsync})
      for (const bool own : {false, true}) {
        // A worker loads into the caller's bitmap, of its own memory.
        if (way == kAsync && !own) continue;
        SCOPED_TRACE(std::string(file.Name) + ", " + wayNames[way] +
                     (own ? ", memory of its own" : ", framework bitmap"));
        const std::string path = d + file.Name;
        const std::vector<uint8_t> bytes = ReadFileBytes(path);
        TMemoryStream stream;
        stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
        std::atomic<int> finishes{0};
        const auto load = [&](TVistrelIO* IO) {
          IO->OnFinishWork = [&finishes](TObject*) { ++finishes; };
          switch (way) {
            case kByFile: IO->LoadFromFile(path); break;
            case kByStreamFormat:
              stream.SetPosition(0);
              IO->LoadFromStreamFormat(&stream, file.Type);
              break;
            case kByBuffer: IO->LoadFromBuffer(bytes.data(), static_cast<int64_t>(bytes.size()), 0); break;
            case kAsync:
              IO->AsyncMode = true;
              IO->LoadFromFile(path);
              break;
          }
        };
        // The view's I/O, or one on the caller's bitmap, is made before new is armed:
        // the load is what is tried.
        struct TTarget {
          std::unique_ptr<TVistrelView> View;
          TVXBitmap Bitmap;
          std::unique_ptr<TVistrelIO> IO;
          TVistrelIO* Io() { return IO ? IO.get() : dynamic_cast<TVistrelIO*>(View->GetIO()); }
          TVXBitmap* Picture() { return IO ? &Bitmap : View->GetImageBitmap(); }
        };
        const auto target = [&] {
          auto t = std::make_unique<TTarget>();
          t->View = ShowingPicture(own);
          if (way == kAsync) {
            t->Bitmap.Assign(t->View->GetImageBitmap());
            t->IO = std::make_unique<TVistrelIO>(nullptr);
            t->IO->AttachToBitmap(&t->Bitmap);
          }
          return t;
        };
        std::unique_ptr<TTarget> clean = target();
        const TSnapshot before = SnapshotOf(clean->Picture());
        load(clean->Io());
        clean->Io()->WaitThreads(false);
        ASSERT_FALSE(clean->Io()->GetAborting()) << "with enough memory";
        ASSERT_EQ(finishes.load(), 1) << "with enough memory";
        const TSnapshot loaded = SnapshotOf(clean->Picture());
        ASSERT_NE(loaded, before);
        int64_t k = 1;
        for (;; ++k) {
          std::unique_ptr<TTarget> t = target();
          TVistrelIO* io = t->Io();
          finishes = 0;
          int64_t reached = 0;
          {
            TCountedNew armed(k);
            try {
              load(io);
            } catch (const std::exception& e) {
              armed.Disarm();
              ADD_FAILURE() << "new " << k << ": " << e.what() << " escaped the load";
              break;
            }
            reached = armed.Disarm();
          }
          io->WaitThreads(false);
          const bool done = !io->GetAborting();
          EXPECT_EQ(finishes.load(), 1) << "new " << k << " threw: the finish is told once, done or refused";
          const TSnapshot after = SnapshotOf(t->Picture());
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
        EXPECT_GT(k, 2) << "the load made too few allocations to try";
      }
  EXPECT_GT(refused, 0);
  std::printf("[ new throws ] %lld loads refused, %lld whole\n", static_cast<long long>(refused),
              static_cast<long long>(whole));
}

// Saves the same way: each one writes the whole file a save with room writes, or
// keeps the file it would have replaced byte for byte and sets the abort flag.
TEST(SaveNewThrows, EachSaveIsWholeOrKeepsTheOldFile) {
  if (!kOwnNew) GTEST_SKIP() << kNoOwnNew;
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
        int64_t reached = 0;
        {
          TCountedNew armed(k);
          try {
            io->SaveToFile(path);
          } catch (const std::exception& e) {
            armed.Disarm();
            ADD_FAILURE() << "new " << k << ": " << e.what() << " escaped the save";
            break;
          }
          reached = armed.Disarm();
        }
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

namespace {
// A caller's reader that sizes the picture 10 x 6 and then fails half-way: by its
// own error (bad data) or by memory that ran out.
bool gReaderRunsOut = false;
void HalfWayReader(TStream*, TVXBitmap* Bitmap, TIOParamsVals&, bool, TVXCodecProgress&) {
  Bitmap->Allocate(10, 6, vx24RGB);
  if (gReaderRunsOut) throw std::bad_alloc();
  throw EReadError("damaged data half-way");
}
}  // namespace

// A caller's registered format builds beside the picture shown, as the built-in ones
// do: a reader failing half-way leaves the picture as it was, with the abort flag set
// and the finish told once.
TEST(RegisteredLoad, AReaderFailingHalfWayLeavesThePictureShown) {
  if (!HeadlessBackend()) SetUIBackend(std::make_unique<THeadlessBackend>());
  StartIO();
  TTempDir dir;
  const std::string path = dir / "p.hwy";
  WriteFileBytes(path, {'h', 'w', 'y', 0});
  TVXFileFormatInfo info;
  info.FileType = 201;
  info.FullName = "Half-way test format";
  info.Extensions = "HWY";
  info.ReadProc = &HalfWayReader;
  VXRegisterFileFormat(info);
  ASSERT_NE(VXFindFileFormatByType(201), nullptr);
  int cases = 0;
  for (const bool runsOut : {false, true})
    for (const bool own : {false, true})
      for (const bool byStream : {false, true}) {
        SCOPED_TRACE(std::string(runsOut ? "memory ran out" : "bad data") + (own ? ", own memory" : ", framework") +
                     (byStream ? ", by stream with its format named" : ", by file"));
        gReaderRunsOut = runsOut;
        std::unique_ptr<TVistrelView> view = ShowingPicture(own);
        auto* io = dynamic_cast<TVistrelIO*>(view->GetIO());
        int finishes = 0;
        io->OnFinishWork = [&finishes](TObject*) { ++finishes; };
        const TSnapshot before = SnapshotOf(view->GetImageBitmap());
        TMemoryStream stream;
        stream.WriteBuffer("hwy", 4);
        stream.SetPosition(0);
        try {
          if (byStream)
            io->LoadFromStreamFormat(&stream, 201);
          else
            io->LoadFromFile(path);
        } catch (const EReadError&) {
          // A caller's reader named by type reports its own errors to the caller.
          EXPECT_TRUE(byStream && !runsOut);
        }
        EXPECT_TRUE(io->GetAborting());
        EXPECT_EQ(finishes, 1);
        EXPECT_TRUE(SnapshotOf(view->GetImageBitmap()) == before) << "the picture shown changed";
        ++cases;
      }
  VXUnregisterFileFormat(201);
  EXPECT_EQ(cases, 8);
}
