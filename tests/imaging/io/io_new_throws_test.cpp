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
#include "video_testutil.h"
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
          if (!SweepGoesOn(k, reached)) break;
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
        if (!SweepGoesOn(k, reached)) break;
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

namespace {

// The bytes and position of a memory stream.
struct TStreamState {
  std::vector<uint8_t> Bytes;
  int64_t Position = 0;
  bool operator==(const TStreamState&) const = default;
};

TStreamState StateOf(TMemoryStream& S) {
  const auto* p = static_cast<const uint8_t*>(S.Memory());
  return TStreamState{std::vector<uint8_t>(p, p + S.GetSize()), S.GetPosition()};
}

// A stream holding 64 bytes of the caller's own, positioned at Position.
void FillCallerStream(TMemoryStream& S, int64_t Position) {
  S.Clear();
  for (int i = 0; i < 64; ++i) {
    const uint8_t b = static_cast<uint8_t>(i * 37 + 11);
    S.WriteBuffer(&b, 1);
  }
  S.SetPosition(Position);
}

}  // namespace

// Saves to a caller's stream: each one writes what a save with room writes, or
// leaves the stream as it found it (its bytes, its size and its position), whether
// the save starts at the stream's end or in the middle of bytes it would write over.
TEST(SaveNewThrows, EachSaveToAStreamIsWholeOrLeavesTheStreamAsItWas) {
  if (!kOwnNew) GTEST_SKIP() << kNoOwnNew;
  if (!HeadlessBackend()) SetUIBackend(std::make_unique<THeadlessBackend>());
  StartIO();
  struct TCase {
    int32_t Type;
    const char* Name;
  };
  const TCase cases[] = {{vxftPNG, "PNG"}, {vxftJPEG, "JPEG, stream header"}, {vxftTIFF, "TIFF"},
                         {vxftBMP, "BMP"},  {vxftGIF, "GIF"}};
  int64_t refused = 0, whole = 0;
  for (const TCase& c : cases)
    for (const int64_t start : {int64_t{64}, int64_t{20}}) {
      SCOPED_TRACE(std::string(c.Name) + (start == 64 ? ", at the end" : ", in the middle"));
      std::unique_ptr<TVistrelView> view = ShowingPicture(true);
      auto* io = dynamic_cast<TVistrelIO*>(view->GetIO());
      io->StreamHeaders = c.Type == vxftJPEG;
      TMemoryStream stream;
      FillCallerStream(stream, start);
      const TStreamState before = StateOf(stream);
      io->SaveToStream(&stream, c.Type);
      ASSERT_FALSE(io->GetAborting()) << "with enough memory";
      const TStreamState clean = StateOf(stream);
      ASSERT_GT(clean.Bytes.size(), before.Bytes.size());
      int64_t k = 1;
      for (;; ++k) {
        FillCallerStream(stream, start);
        int64_t reached = 0;
        {
          TCountedNew armed(k);
          try {
            io->SaveToStream(&stream, c.Type);
          } catch (const std::exception& e) {
            armed.Disarm();
            ADD_FAILURE() << "new " << k << ": " << e.what() << " escaped the save";
            break;
          }
          reached = armed.Disarm();
        }
        if (io->GetAborting()) {
          EXPECT_TRUE(StateOf(stream) == before) << "new " << k << " threw: refused, but the stream changed";
          ++refused;
        } else {
          EXPECT_TRUE(StateOf(stream) == clean) << "new " << k << " threw: the save says done with other bytes";
          ++whole;
        }
        if (!SweepGoesOn(k, reached)) break;
      }
      EXPECT_GT(k, 1) << "the save made no allocation to try";
    }
  EXPECT_GT(refused, 0);
  std::printf("[ new throws ] %lld saves to a stream refused, %lld whole\n", static_cast<long long>(refused),
              static_cast<long long>(whole));
}

// A save handed to a worker thread, with the k-th allocation of the whole program
// failing (the caller's hand-off, then the worker's save and its end): the finish is
// told exactly once, and the save writes the whole file and names it, or keeps the
// old file with the abort flag set. Nothing escapes the call or the worker.
TEST(SaveNewThrows, AnAsynchronousSaveTellsItsFinishOnceWholeOrKeepingTheOldFile) {
  if (!kOwnNew) GTEST_SKIP() << kNoOwnNew;
  if (!HeadlessBackend()) SetUIBackend(std::make_unique<THeadlessBackend>());
  StartIO();
  TTempDir dir;
  const std::vector<uint8_t> old = {'o', 'l', 'd'};
  int64_t refused = 0, whole = 0;
  for (const char* name : {"a.bmp", "a.png", "a.jpg"}) {
    SCOPED_TRACE(name);
    const std::string path = dir / name;
    TVXBitmap picture;
    picture.Assign(MakePicture(23, 17).get());
    const TSnapshot shown = SnapshotOf(&picture);
    std::atomic<int> finishes{0};
    const auto component = [&] {
      auto io = std::make_unique<TVistrelIO>(nullptr);
      io->AttachToBitmap(&picture);
      io->AsyncMode = true;
      io->OnFinishWork = [&finishes](TObject*) { ++finishes; };
      return io;
    };
    {
      std::unique_ptr<TVistrelIO> io = component();
      io->SaveToFile(path);
      io->WaitThreads(false);
      ASSERT_FALSE(io->GetAborting()) << "with enough memory";
      ASSERT_EQ(finishes.load(), 1);
    }
    const std::vector<uint8_t> clean = ReadFileBytes(path);
    int64_t k = 1;
    for (;; ++k) {
      WriteFileBytes(path, old);
      std::unique_ptr<TVistrelIO> io = component();
      finishes = 0;
      int64_t reached = 0;
      {
        TCountedNewEverywhere armed(k);
        try {
          io->SaveToFile(path);
        } catch (const std::exception& e) {
          armed.Disarm();
          ADD_FAILURE() << "new " << k << ": " << e.what() << " escaped the save";
          break;
        }
        // The worker's allocations count too: armed until it has ended.
        io->WaitThreads(false);
        reached = armed.Disarm();
      }
      EXPECT_EQ(finishes.load(), 1) << "new " << k << " threw: the finish is told once, done or refused";
      EXPECT_TRUE(SnapshotOf(&picture) == shown) << "new " << k << " threw: the picture changed";
      const std::vector<uint8_t> file = ReadFileBytes(path);
      if (io->GetAborting()) {
        EXPECT_TRUE(file == old) << "new " << k << " threw: refused, but the old file is gone";
        ++refused;
      } else {
        EXPECT_TRUE(file == clean) << "new " << k << " threw: the save says done with other bytes";
        EXPECT_EQ(io->GetParams()->FileName, path) << "new " << k << " threw: done, but the file is not named";
        ++whole;
      }
      if (!SweepGoesOn(k, reached)) break;
    }
    EXPECT_GT(k, 10) << "the save made too few allocations to try";
  }
  EXPECT_GT(refused, 0);
  std::printf("[ new throws ] %lld asynchronous saves refused, %lld whole\n", static_cast<long long>(refused),
              static_cast<long long>(whole));
}

// Films opened and loaded whole with the k-th allocation failing: the call says done
// (a frame count, or the frame shown) or is refused (0, or the picture kept, with
// the abort flag set); nothing escapes; a load tells its finish once; and no film
// stays open that the call did not leave open on purpose: after a refused open or a
// whole-film load, a frame read finds no film.
TEST(FilmNewThrows, FilmOpensAndLoadsAreWholeOrRefusedAndLeaveNoFilmOpen) {
  if (!kOwnNew) GTEST_SKIP() << kNoOwnNew;
  if (!HaveFfmpeg()) GTEST_FAIL() << "ffmpeg is not installed (scripts/install-deps.sh installs it)";
  if (!HeadlessBackend()) SetUIBackend(std::make_unique<THeadlessBackend>());
  StartIO();
  TTempDir dir;
  const std::string avi = MakeVideo(dir, "f.avi", "rawvideo -pix_fmt bgr24");
  const std::string mpg = MakeVideo(dir, "f.mpg", "mpeg1video", "64x48", 25);
  enum TWay { kOpenAVI, kLoadAVI, kOpenVideo, kLoadVideo };
  const char* names[] = {"OpenAVIFile", "LoadFromFile of an AVI file", "OpenVideoFile", "LoadFromFile of an MPEG file"};
  int64_t refused = 0, whole = 0;
  for (const TWay way : {kOpenAVI, kLoadAVI, kOpenVideo, kLoadVideo}) {
    SCOPED_TRACE(names[way]);
    const std::string& path = way == kOpenAVI || way == kLoadAVI ? avi : mpg;
    int finishes = 0;
    int32_t count = 0;
    const auto component = [&] {
      auto io = std::make_unique<TVistrelIO>(nullptr);
      io->GetBitmap()->Assign(MakePicture(23, 17).get());
      io->OnFinishWork = [&finishes](TObject*) { ++finishes; };
      return io;
    };
    const auto call = [&](TVistrelIO* IO) {
      switch (way) {
        case kOpenAVI: count = IO->OpenAVIFile(path); break;
        case kOpenVideo: count = IO->OpenVideoFile(path); break;
        case kLoadAVI:
        case kLoadVideo: IO->LoadFromFile(path); break;
      }
    };
    const bool opens = way == kOpenAVI || way == kOpenVideo;
    // Whether a film is open: a frame read by the way the call opened it.
    const auto filmOpen = [&](TVistrelIO* IO) {
      if (way == kOpenVideo || way == kLoadVideo) return IO->IsVideoFileOpen();
      IO->LoadFromAVI(0);
      return !IO->GetAborting();
    };
    std::unique_ptr<TVistrelIO> clean = component();
    const TSnapshot before = SnapshotOf(clean->GetBitmap());
    call(clean.get());
    ASSERT_FALSE(clean->GetAborting()) << "with enough memory";
    if (opens) {
      ASSERT_EQ(count, 10) << "with enough memory";
    } else {
      ASSERT_EQ(finishes, 1);
      ASSERT_FALSE(filmOpen(clean.get())) << "a whole-film load leaves its film open";
    }
    const TSnapshot loaded = SnapshotOf(clean->GetBitmap());
    if (!opens) {
      ASSERT_NE(loaded, before);
    }
    int64_t k = 1;
    for (;; ++k) {
      std::unique_ptr<TVistrelIO> io = component();
      finishes = 0;
      count = -1;
      int64_t reached = 0;
      {
        TCountedNew armed(k);
        try {
          call(io.get());
        } catch (const std::exception& e) {
          armed.Disarm();
          ADD_FAILURE() << "new " << k << ": " << e.what() << " escaped the call";
          break;
        }
        reached = armed.Disarm();
      }
      const bool done = !io->GetAborting();
      const TSnapshot after = SnapshotOf(io->GetBitmap());
      if (opens) {
        EXPECT_EQ(count, done ? 10 : 0) << "new " << k << " threw";
        EXPECT_EQ(finishes, 0) << "new " << k << " threw: an open tells no finish";
        EXPECT_TRUE(after == before) << "new " << k << " threw: an open changed the picture";
        EXPECT_EQ(filmOpen(io.get()), done) << "new " << k << " threw: " << (done ? "no film open" : "a film open");
      } else {
        EXPECT_EQ(finishes, 1) << "new " << k << " threw: the finish is told once, done or refused";
        EXPECT_TRUE(after == (done ? loaded : before))
            << "new " << k << " threw: " << (done ? "done with another picture" : "refused, but the picture changed");
        EXPECT_FALSE(filmOpen(io.get())) << "new " << k << " threw: the load left its film open";
      }
      (done ? whole : refused) += 1;
      if (reached < k) break;
      if (k >= 5000) {
        ADD_FAILURE() << "still allocating after " << k << " runs";
        break;
      }
    }
    EXPECT_GT(k, 5) << "the call made too few allocations to try";
  }
  EXPECT_GT(refused, 0);
  std::printf("[ new throws ] %lld film calls refused, %lld whole\n", static_cast<long long>(refused),
              static_cast<long long>(whole));
}

// The export as source text, with the k-th allocation failing: the text file is the
// whole text or the old file, with the abort flag set; a kind that saves the picture
// tells its finish once, the text picture none; nothing escapes.
TEST(ExportNewThrows, EachExportWritesTheWholeTextOrKeepsTheOldFile) {
  if (!kOwnNew) GTEST_SKIP() << kNoOwnNew;
  if (!HeadlessBackend()) SetUIBackend(std::make_unique<THeadlessBackend>());
  StartIO();
  TTempDir dir;
  const std::string path = dir / "pic.txt";
  const std::vector<uint8_t> old = {'o', 'l', 'd'};
  int64_t refused = 0, whole = 0;
  for (const uint8_t kind : {uint8_t{0}, uint8_t{1}, uint8_t{2}, uint8_t{3}}) {
    SCOPED_TRACE("kind " + std::to_string(kind));
    int finishes = 0;
    const auto component = [&] {
      auto io = std::make_unique<TVistrelIO>(nullptr);
      io->GetBitmap()->Assign(MakePicture(23, 17).get());
      io->OnFinishWork = [&finishes](TObject*) { ++finishes; };
      return io;
    };
    const int told = kind <= 2 ? 1 : 0;
    {
      std::unique_ptr<TVistrelIO> io = component();
      finishes = 0;
      io->ExportAsSourceText(path, vxftBMP, kind);
      ASSERT_FALSE(io->GetAborting()) << "with enough memory";
      ASSERT_EQ(finishes, told);
    }
    const std::vector<uint8_t> clean = ReadFileBytes(path);
    ASSERT_GT(clean.size(), 100u);
    int64_t k = 1;
    for (;; ++k) {
      WriteFileBytes(path, old);
      std::unique_ptr<TVistrelIO> io = component();
      finishes = 0;
      int64_t reached = 0;
      {
        TCountedNew armed(k);
        try {
          io->ExportAsSourceText(path, vxftBMP, kind);
        } catch (const std::exception& e) {
          armed.Disarm();
          ADD_FAILURE() << "new " << k << ": " << e.what() << " escaped the export";
          break;
        }
        reached = armed.Disarm();
      }
      EXPECT_EQ(finishes, told) << "new " << k << " threw";
      const std::vector<uint8_t> file = ReadFileBytes(path);
      if (io->GetAborting()) {
        EXPECT_TRUE(file == old) << "new " << k << " threw: refused, but the old file is gone";
        ++refused;
      } else {
        EXPECT_TRUE(file == clean) << "new " << k << " threw: the export says done with another text";
        EXPECT_EQ(io->GetParams()->FileName, path) << "new " << k << " threw";
        ++whole;
      }
      if (!SweepGoesOn(k, reached)) break;
    }
    EXPECT_GT(k, 5) << "the export made too few allocations to try";
  }
  EXPECT_GT(refused, 0);
  std::printf("[ new throws ] %lld exports refused, %lld whole\n", static_cast<long long>(refused),
              static_cast<long long>(whole));
}

