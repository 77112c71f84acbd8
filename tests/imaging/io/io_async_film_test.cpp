// Background loads beside films and beside the caller's own settings: pictures loaded
// on workers and film frames read on the calling thread, back to back into one
// caller's bitmap, leave one of them whole with its own record; a load or save in
// the background ends with the picture and the record the same call gives in the
// foreground (the reader's settings and findings included); a stop asked for
// after a hand-off is kept, and what a background operation hands back never
// overwrites an operation started after it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

#include "forms.h"
#include "io_testutil.h"
#include "video_testutil.h"

using namespace iotest;

namespace {

class AsyncFilmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartIO();
    Headless();
    Application->ResetTerminated();
  }
  TTempDir Dir;
};

// A file as the foreground load of a component of its own reads it.
struct TExpected {
  std::string Path;
  int32_t Type = 0;
  TRgb Picture;
};

TExpected LoadedAlone(const std::string& Path) {
  TVistrelIO io(nullptr);
  io.LoadFromFile(Path);
  EXPECT_FALSE(io.GetAborting()) << Path;
  return TExpected{Path, io.GetParams()->FileType, BitmapRgb(io.GetBitmap())};
}

void SavePicture(TVXBitmap* Picture, const std::string& Path) {
  TVistrelIO writer(nullptr);
  writer.GetBitmap()->Assign(Picture);
  writer.SaveToFile(Path);
  ASSERT_FALSE(writer.GetAborting()) << Path;
}

// A component that loads in the background into a caller's bitmap (no view).
struct TBackgroundIO {
  TVXBitmap Target;
  TVistrelIO IO{nullptr};
  TBackgroundIO() {
    IO.AttachToBitmap(&Target);
    IO.AsyncMode = true;
    IO.OnFinishWork = [](TObject*) {};
  }
};

}  // namespace

TEST_F(AsyncFilmTest, PicturesAndFilmsLoadedBackToBackLeaveOneWholeWithItsRecord) {
  if (!HaveFfmpeg()) GTEST_FAIL() << "ffmpeg is not installed (scripts/install-deps.sh installs it)";
  // Every file has a size of its own, so that the size tells which one the bitmap holds.
  SavePicture(MakePicture(900, 700).get(), Dir / "big.png");
  SavePicture(MakePicture(500, 380).get(), Dir / "photo.jpg");
  MakeVideo(Dir, "film.wmv", "wmv2", "96x64", 25, 20);
  MakeVideo(Dir, "film.avi", "mjpeg -q:v 3", "80x60", 25, 20);
  MakeVideo(Dir, "film.mpg", "mpeg1video", "112x80", 25, 30);
  std::vector<TExpected> files;
  for (const char* name : {"big.png", "film.wmv", "photo.jpg", "film.avi", "film.mpg"})
    files.push_back(LoadedAlone(Dir / name));
  for (int round = 0; round < 16; ++round) {
    SCOPED_TRACE(round);
    TBackgroundIO b;
    TVXBitmap& target = b.Target;
    TVistrelIO& io = b.IO;
    // Each round starts at another file, so that the films are read at different
    // points of the pictures' loads.
    for (size_t k = 0; k < files.size(); ++k) io.LoadFromFile(files[(k + round) % files.size()].Path);
    io.WaitThreads(false);
    const TExpected* which = nullptr;
    for (const TExpected& e : files)
      if (e.Picture.Width == target.GetWidth() && e.Picture.Height == target.GetHeight()) which = &e;
    ASSERT_NE(which, nullptr) << target.GetWidth() << " x " << target.GetHeight();
    const TIOParamsVals& p = *io.GetParams();
    EXPECT_EQ(p.FileName, which->Path);
    EXPECT_EQ(p.FileType, which->Type);
    EXPECT_EQ(p.Width, target.GetWidth());
    EXPECT_EQ(p.Height, target.GetHeight());
    EXPECT_EQ(MaxDifference(BitmapRgb(&target), which->Picture), 0);
  }
}

namespace {

// A call made the same way in the foreground and in the background, into a caller's
// bitmap (no view) or a view's (results reach it through the main thread).
enum class TMode { Foreground, Background, BackgroundView };

struct TOutcome {
  TRgb Picture;
  int32_t PixelFormat = -1;
  int32_t FileType = -1;
  String FileName;
  int32_t Width = -1, Height = -1;  // as the record gives them
  int32_t WarningCount = -1;
  bool Aborting = false;
};

// Runs Call on a component set up by Prepare in Mode and reports what it left.
TOutcome RunIn(TMode Mode, const std::function<void(TVistrelIO&, TVXBitmap&)>& Prepare,
               const std::function<void(TVistrelIO&)>& Call) {
  TOutcome out;
  TForm form(nullptr);
  form.SetBounds(0, 0, 120, 100);
  form.Show();
  auto* view = new TTestView(&form);
  view->SetParent(&form);
  view->SetBounds(0, 0, 80, 60);
  Application->ProcessMessages();
  TVXBitmap own;
  TVXBitmap& target = Mode == TMode::BackgroundView ? view->Image : own;
  {
    TVistrelIO io(nullptr);
    if (Mode == TMode::BackgroundView)
      io.SetAttachedVistrel(view);
    else
      io.AttachToBitmap(&target);
    io.AsyncMode = Mode != TMode::Foreground;
    // Two calls in the background end on two I/O threads, each setting it.
    std::atomic<bool> finished = false;
    io.OnFinishWork = [&](TObject*) { finished = true; };
    io.OnProgress = [](TObject*, int32_t) {};
    Prepare(io, target);
    Call(io);
    io.WaitThreads(false);
    if (Mode == TMode::BackgroundView)
      EXPECT_TRUE(PumpUntil([&] {
        return !view->Received.empty() && view->Received.back().Msg == VXM_FINISHWORK;
      }));
    else
      EXPECT_TRUE(finished.load());
    const TIOParamsVals& p = *io.GetParams();
    out.FileType = p.FileType;
    out.FileName = p.FileName;
    out.Width = p.Width;
    out.Height = p.Height;
    out.WarningCount = p.JPEGWarningCount;
    out.Aborting = io.GetAborting();
  }
  out.Picture = BitmapRgb(&target);
  out.PixelFormat = target.GetPixelFormat();
  return out;
}

}  // namespace

TEST_F(AsyncFilmTest, BackgroundCallsEndWithTheForegroundsPictureAndRecord) {
  // A 16-bit grey PNG, a JPEG cut short, and 6 x 4 raw 24-bit pixels without a header.
  Python("import sys\nimport numpy as np\nfrom PIL import Image\n"
         "a = (np.arange(30 * 20, dtype=np.uint16).reshape(20, 30) * 97).astype(np.uint16)\n"
         "Image.fromarray(a, 'I;16').save(sys.argv[1])\n"
         "im = Image.new('RGB', (64, 64))\n"
         "im.putdata([(x * 4, y * 4, 99) for y in range(64) for x in range(64)])\n"
         "im.save(sys.argv[2], quality=90)\n"
         "data = open(sys.argv[2], 'rb').read()\n"
         "open(sys.argv[2], 'wb').write(data[:len(data) * 2 // 3])\n"
         "open(sys.argv[3], 'wb').write(bytes(range(72)))\n",
         {Dir / "grey16.png", Dir / "cut.jpg", Dir / "pixels.raw"});
  auto picture = MakePicture(33, 21);
  // Large enough that its save is still running when the small load behind it ends.
  auto large = MakePicture(1200, 900);
  SavePicture(MakePicture(64, 48).get(), Dir / "small.png");
  SavePicture(large.get(), Dir / "large.png");
  const std::vector<uint8_t> rawBytes = ReadFileBytes(Dir / "pixels.raw");
  const auto intoRawPicture = [](TVistrelIO& IO, TVXBitmap& Target) {
    ASSERT_TRUE(Target.Allocate(6, 4, vx24RGB));
    IO.GetParams()->RawPixelRowAlign = 8;
    IO.GetParams()->RawPixelBGR = true;
  };
  struct TCase {
    const char* Name;
    std::function<void(TVistrelIO&, TVXBitmap&)> Prepare;
    std::function<void(TVistrelIO&)> Call;
  };
  const std::string out = Dir / "saved.png";
  const TCase cases[] = {
      {"16-bit grey PNG in its own format", [](TVistrelIO& IO, TVXBitmap&) { IO.SetNativePixelFormat(true); },
       [&](TVistrelIO& IO) { IO.LoadFromFile(Dir / "grey16.png"); }},
      {"JPEG that ends early", [](TVistrelIO&, TVXBitmap&) {},
       [&](TVistrelIO& IO) { IO.LoadFromFile(Dir / "cut.jpg"); }},
      {"raw pixels into the caller's picture", intoRawPicture,
       [&](TVistrelIO& IO) { IO.LoadFromFileFormat(Dir / "pixels.raw", vxftRawPixels); }},
      {"raw pixels from a buffer into the caller's picture", intoRawPicture,
       [&](TVistrelIO& IO) {
         IO.LoadFromBuffer(rawBytes.data(), static_cast<int64_t>(rawBytes.size()), vxftRawPixels);
       }},
      {"save", [&](TVistrelIO&, TVXBitmap& Target) { Target.Assign(picture.get()); },
       [&](TVistrelIO& IO) { IO.SaveToFile(out); }},
      // The save names its file when it ends, after the load: the load's record stays.
      {"a large save, then a small load", [&](TVistrelIO&, TVXBitmap& Target) { Target.Assign(large.get()); },
       [&](TVistrelIO& IO) {
         IO.SaveToFile(Dir / "large copy.png");
         IO.LoadFromFile(Dir / "small.png");
       }},
      // The save mostly ends first: the load still brings its picture and record, and the
      // file name stays the save's. (In the background the save writes the picture it
      // was given, not the one the load brings; only the component is compared.)
      {"a large load, then a small save", [&](TVistrelIO&, TVXBitmap& Target) { Target.Assign(picture.get()); },
       [&](TVistrelIO& IO) {
         IO.LoadFromFile(Dir / "large.png");
         IO.SaveToFile(Dir / "other.png");
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TOutcome fore = RunIn(TMode::Foreground, c.Prepare, c.Call);
    ASSERT_FALSE(fore.Aborting);
    ASSERT_GT(fore.Picture.Width, 0);
    for (TMode mode : {TMode::Background, TMode::BackgroundView}) {
      SCOPED_TRACE(mode == TMode::Background ? "caller's bitmap" : "view");
      const TOutcome back = RunIn(mode, c.Prepare, c.Call);
      EXPECT_EQ(back.Aborting, fore.Aborting);
      EXPECT_EQ(back.PixelFormat, fore.PixelFormat);
      EXPECT_EQ(back.FileType, fore.FileType);
      EXPECT_EQ(back.FileName, fore.FileName);
      EXPECT_EQ(back.Width, fore.Width);
      EXPECT_EQ(back.Height, fore.Height);
      EXPECT_EQ(back.WarningCount, fore.WarningCount);
      EXPECT_EQ(MaxDifference(back.Picture, fore.Picture), 0);
    }
  }
  // What the foreground gives, checked once: the reader's own format, its warning,
  // the caller's picture filled, the saved file named.
  EXPECT_EQ(RunIn(TMode::Foreground, cases[0].Prepare, cases[0].Call).PixelFormat, vx16g);
  EXPECT_GE(RunIn(TMode::Foreground, cases[1].Prepare, cases[1].Call).WarningCount, 1);
  for (const TCase* c : {&cases[2], &cases[3]}) {
    const TOutcome raw = RunIn(TMode::Foreground, c->Prepare, c->Call);
    std::vector<uint8_t> bytes = raw.Picture.Rgb;
    std::sort(bytes.begin(), bytes.end());
    EXPECT_EQ(bytes, rawBytes) << c->Name;  // every byte of the file, in some channel order
  }
  const TOutcome saved = RunIn(TMode::Foreground, cases[4].Prepare, cases[4].Call);
  EXPECT_EQ(saved.FileName, out);
  EXPECT_EQ(saved.FileType, vxftPNG);
  const TOutcome loaded = RunIn(TMode::Foreground, cases[5].Prepare, cases[5].Call);
  EXPECT_EQ(loaded.FileName, Dir / "small.png");
  EXPECT_EQ(loaded.Width, 64);
  EXPECT_EQ(loaded.Picture.Width, 64);
  EXPECT_EQ(PillowRgb(Dir / "large copy.png").Width, 1200);
}

// A stop asked for right after a frame read was handed to a worker is kept: the
// worker never clears it (its handler, held until the request was made, still sees
// it), the component reports the abort, and the frame does not reach a view (whose
// results wait for the main thread, so the request always comes before them). The
// first round, without a request, shows that the frame is delivered.
TEST_F(AsyncFilmTest, CancelRightAfterAFrameReadWasHandedOffIsKept) {
  if (!HaveFfmpeg()) GTEST_FAIL() << "ffmpeg is not installed (scripts/install-deps.sh installs it)";
  const std::string film = MakeVideo(Dir, "film.avi", "mpeg4 -q:v 4", "160x120", 25, 12);
  for (int round = 0; round < 11; ++round) {
    SCOPED_TRACE(round);
    const bool cancel = round > 0;
    for (TMode mode : {TMode::Background, TMode::BackgroundView}) {
      SCOPED_TRACE(mode == TMode::Background ? "caller's bitmap" : "view");
      std::atomic<bool> requested{false}, workerSawStop{false};
      const auto prepare = [&](TVistrelIO& IO, TVXBitmap&) {
        ASSERT_EQ(IO.OpenAVIFile(film), 12);
        // Without a view the finish is reported on the worker, where the flag is the
        // worker's own.
        const TNotifyEvent finished = IO.OnFinishWork;
        IO.OnFinishWork = [&, finished](TObject* Sender) {
          for (int i = 0; i < 20000 && cancel && !requested; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          workerSawStop = IO.GetAborting();
          finished(Sender);
        };
      };
      const TOutcome out = RunIn(mode, prepare, [&](TVistrelIO& IO) {
        IO.LoadFromAVI(7);
        if (!cancel) return;
        IO.SetAborting(true);
        requested = true;
      });
      EXPECT_EQ(out.Aborting, cancel);
      if (mode == TMode::Background) {
        EXPECT_EQ(workerSawStop, cancel);
      }
      if (!cancel || mode == TMode::BackgroundView) {
        EXPECT_EQ(out.Picture.Width, cancel ? 0 : 160);
      }
    }
  }
}

// A background load that was asked to stop and ends later does not write its outcome
// over a film frame read on the calling thread after the request.
TEST_F(AsyncFilmTest, AFilmReadAfterACancelledBackgroundLoadEndsUnaborted) {
  if (!HaveFfmpeg()) GTEST_FAIL() << "ffmpeg is not installed (scripts/install-deps.sh installs it)";
  SavePicture(MakePicture(900, 700).get(), Dir / "big.png");
  const std::string film = MakeVideo(Dir, "film.avi", "mjpeg -q:v 3", "80x60", 25, 5);
  const TExpected frame = LoadedAlone(film);
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    TBackgroundIO b;
    TVXBitmap& target = b.Target;
    TVistrelIO& io = b.IO;
    io.LoadFromFile(Dir / "big.png");
    io.SetAborting(true);
    io.LoadFromFile(film);
    io.WaitThreads(false);
    EXPECT_FALSE(io.GetAborting());
    EXPECT_EQ(io.GetParams()->FileType, vxftAVI);
    EXPECT_EQ(MaxDifference(BitmapRgb(&target), frame.Picture), 0);
  }
}
