// Worker threads: an asynchronous load into a view's image reports progress, the
// update and the finish on the main thread in order, honours the abort flag, and
// a component waits for its workers when destroyed; workers that share a caller's
// bitmap hand their pictures over one at a time.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "forms.h"
#include "io_testutil.h"
#include "uibackend.h"

using namespace iotest;

namespace {

THeadlessBackend& Headless() {
  if (!HeadlessBackend()) SetUIBackend(std::make_unique<THeadlessBackend>());
  return *HeadlessBackend();
}

// Pumps the queue until Done or a generous time limit.
template <typename F>
bool PumpUntil(F&& Done) {
  for (int i = 0; i < 60000 && !Done(); ++i) {
    Application->ProcessMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  Application->ProcessMessages();
  return Done();
}

class AsyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartIO();
    Headless();
    Application->ResetTerminated();
    Form = std::make_unique<TForm>(nullptr);
    Form->SetBounds(10, 10, 200, 150);
    Form->Show();
    View = new TTestView(Form.get());
    View->SetParent(Form.get());
    View->SetBounds(0, 0, 100, 100);
    Application->ProcessMessages();
    // A large picture, so that the load is still running when the abort arrives.
    Source = MakePicture(1600, 1200);
    TVistrelIO writer(nullptr);
    writer.GetBitmap()->Assign(Source.get());
    writer.SaveToFile(Dir / "big.png");
    ASSERT_FALSE(writer.GetAborting());
  }
  void TearDown() override { Form.reset(); }

  TTempDir Dir;
  std::unique_ptr<TForm> Form;
  TTestView* View = nullptr;
  std::unique_ptr<TVXBitmap> Source;
};

}  // namespace

TEST_F(AsyncTest, ProgressUpdateAndFinishArriveOnTheMainThreadInOrder) {
  TVistrelIO io(nullptr);
  io.SetAttachedVistrel(View);
  io.AsyncMode = true;
  // With a parented view the view raises its own events; the component's handlers
  // only decide whether anything is reported.
  io.OnProgress = [](TObject*, int32_t) { ADD_FAILURE() << "reported through the view, not here"; };
  io.OnFinishWork = [](TObject*) { ADD_FAILURE() << "reported through the view, not here"; };
  io.LoadFromFile(Dir / "big.png");
  // The call returned at once; the view's image is untouched until the update arrives.
  EXPECT_TRUE(View->Image.IsEmpty());
  ASSERT_TRUE(PumpUntil([&] { return !View->Received.empty() && View->Received.back().Msg == VXM_FINISHWORK; }));
  EXPECT_EQ(io.GetThreadCount(), 0);
  EXPECT_FALSE(io.GetAborting());

  int updates = 0, last = -1;
  bool sawUpdateBeforeFinish = false;
  for (const auto& r : View->Received) {
    EXPECT_TRUE(r.MainThread);
    if (r.Msg == VXM_PROGRESS) {
      EXPECT_GE(static_cast<int>(r.WParam), last);
      last = static_cast<int>(r.WParam);
    }
    if (r.Msg == VXM_IMAGEUPDATED) {
      ++updates;
      sawUpdateBeforeFinish = true;
    }
  }
  EXPECT_EQ(updates, 1);
  EXPECT_TRUE(sawUpdateBeforeFinish);
  EXPECT_EQ(last, 100);
  EXPECT_EQ(View->Received.size() > 3, true);
  EXPECT_EQ(View->ImageChanges, 1);
  EXPECT_EQ(io.GetParams()->FileType, vxftPNG);
  EXPECT_EQ(View->DpiX, io.GetParams()->GetDpiX());
  EXPECT_EQ(MaxDifference(BitmapRgb(&View->Image), BitmapRgb(Source.get())), 0);
}

namespace {
// A reader of a caller's format that reports 10 % and then waits until the abort
// flag arrives from the main thread, so that the test does not race the decoder.
std::atomic<bool> GateSawAbort{false};
void GateRead(TStream*, TVXBitmap* Bitmap, TIOParamsVals&, bool, TVXCodecProgress& Progress) {
  Bitmap->Allocate(10, 10, vx24RGB);
  if (Progress.OnProgress) Progress.OnProgress(Progress.Sender, 10);
  for (int i = 0; i < 20000 && !VXIsAborting(Progress); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  GateSawAbort = VXIsAborting(Progress);
}
}  // namespace

TEST_F(AsyncTest, AbortFromTheMainThreadIsHonoured) {
  TVXFileFormatInfo gate;
  gate.FileType = 201;
  gate.FullName = "Gate";
  gate.Extensions = "GATE";
  gate.ReadProc = &GateRead;
  VXRegisterFileFormat(gate);
  WriteFileBytes(Dir / "a.gate", {1, 2, 3});
  TVistrelIO io(nullptr);
  io.SetAttachedVistrel(View);
  io.AsyncMode = true;
  io.OnProgress = [](TObject*, int32_t) {};
  io.OnFinishWork = [](TObject*) {};
  View->OnWorkerMessage = [&](UINT Msg, WPARAM P) {
    if (Msg == VXM_PROGRESS && P == 10) io.SetAborting(true);
  };
  GateSawAbort = false;
  io.LoadFromFile(Dir / "a.gate");
  ASSERT_TRUE(PumpUntil([&] { return !View->Received.empty() && View->Received.back().Msg == VXM_FINISHWORK; }));
  VXUnregisterFileFormat(201);
  EXPECT_TRUE(GateSawAbort);
  EXPECT_TRUE(io.GetAborting());
  for (const auto& r : View->Received) EXPECT_TRUE(r.MainThread);
}

TEST_F(AsyncTest, WorkerFailureSetsAbortingAndTheComponentWaitsForItsWorkers) {
  {
    TVistrelIO io(nullptr);
    io.SetAttachedVistrel(View);
    io.AsyncMode = true;
    io.OnFinishWork = [](TObject*) {};
    io.LoadFromFile(Dir / "missing.png");
    ASSERT_TRUE(PumpUntil([&] { return !View->Received.empty() && View->Received.back().Msg == VXM_FINISHWORK; }));
    EXPECT_TRUE(io.GetAborting());
    EXPECT_EQ(io.GetThreadCount(), 0);
    // A component that owns its bitmap works synchronously even in asynchronous mode.
    TVistrelIO own(nullptr);
    own.AsyncMode = true;
    own.LoadFromFile(Dir / "big.png");
    EXPECT_EQ(own.GetBitmap()->GetWidth(), 1600);
  }
  View->Received.clear();
  {
    TVistrelIO io(nullptr);
    io.SetAttachedVistrel(View);
    io.AsyncMode = true;
    io.LoadFromFile(Dir / "big.png");
  }  // destroyed while the worker runs: the destructor waits for it
  Application->ProcessMessages();
}

TEST_F(AsyncTest, WithoutAViewTheCallersBitmapTakesTheResultOnTheWorker) {
  TVXBitmap target;
  TVistrelIO io(nullptr);
  io.AttachToBitmap(&target);
  io.AsyncMode = true;
  std::atomic<bool> done{false};
  std::atomic<bool> onMain{true};
  io.OnFinishWork = [&](TObject*) {
    onMain = IsMainThread();
    done = true;
  };
  io.LoadFromFile(Dir / "big.png");
  for (int i = 0; i < 60000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  io.WaitThreads(false);
  ASSERT_TRUE(done);
  EXPECT_FALSE(onMain);
  EXPECT_EQ(target.GetWidth(), 1600);
  EXPECT_EQ(io.GetParams()->FileType, vxftPNG);
}

TEST_F(AsyncTest, WorkersSharingACallersBitmapLeaveOneLoadWhole) {
  // Two pictures of different sizes and formats, loaded by several workers at once into
  // the same bitmap: whichever finishes last, the bitmap and the parameters are that
  // load's, whole.
  auto other = MakePicture(700, 500);
  {
    TVistrelIO writer(nullptr);
    writer.GetBitmap()->Assign(other.get());
    writer.SaveToFile(Dir / "other.bmp");
    ASSERT_FALSE(writer.GetAborting());
  }
  const TRgb png = BitmapRgb(Source.get()), bmp = BitmapRgb(other.get());
  for (int loads : {2, 8}) {
    TVXBitmap target;
    std::atomic<int> finished{0};
    {
      TVistrelIO io(nullptr);
      io.AttachToBitmap(&target);
      io.AsyncMode = true;
      io.OnFinishWork = [&](TObject*) { ++finished; };
      for (int i = 0; i < loads; ++i) io.LoadFromFile(Dir / (i % 2 ? "other.bmp" : "big.png"));
      io.WaitThreads(false);
      const bool isPng = target.GetWidth() == 1600;
      EXPECT_EQ(io.GetParams()->FileType, isPng ? vxftPNG : vxftBMP) << loads;
      EXPECT_EQ(MaxDifference(BitmapRgb(&target), isPng ? png : bmp), 0) << loads;
    }
    EXPECT_EQ(finished, loads);
  }
}

namespace {
// A reader of a caller's format that paints a 64 x 64 picture row by row, stopping
// when its load is aborted, and halfway waits until another load of the component
// has finished.
std::atomic<bool> HalfPainted{false}, OtherFinished{false};
TVXRGB HalvesColour(int32_t X, int32_t Y) { return TVXRGB{uint8_t(X * 4), uint8_t(Y * 4), 99}; }
void HalvesRead(TStream*, TVXBitmap* Bitmap, TIOParamsVals&, bool, TVXCodecProgress& Progress) {
  if (!Bitmap->Allocate(64, 64, vx24RGB)) return;
  for (int32_t y = 0; y < 64; ++y) {
    if (y == 32) {
      HalfPainted = true;
      for (int i = 0; i < 20000 && !OtherFinished; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (VXIsAborting(Progress)) return;
    for (int32_t x = 0; x < 64; ++x) Bitmap->SetPixel24(x, y, HalvesColour(x, y));
  }
}
}  // namespace

TEST_F(AsyncTest, ALoadThatFailsBesideAnotherNeitherCutsItShortNorReachesTheBitmap) {
  TVXFileFormatInfo halves;
  halves.FileType = 202;
  halves.FullName = "Halves";
  halves.Extensions = "HALF";
  halves.ReadProc = &HalvesRead;
  VXRegisterFileFormat(halves);
  WriteFileBytes(Dir / "a.half", {1});
  for (int round = 0; round < 3; ++round) {
    HalfPainted = false;
    OtherFinished = false;
    TVXBitmap target;
    {
      TVistrelIO io(nullptr);
      io.AttachToBitmap(&target);
      io.AsyncMode = true;
      io.OnFinishWork = [](TObject*) { OtherFinished = true; };
      io.LoadFromFile(Dir / "a.half");
      for (int i = 0; i < 20000 && !HalfPainted; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ASSERT_TRUE(HalfPainted);
      // Fails on its worker while the first load is halfway.
      io.LoadFromFile(Dir / "missing.png");
    }  // the component waits for both
    ASSERT_EQ(target.GetWidth(), 64) << round;
    ASSERT_EQ(target.GetHeight(), 64) << round;
    for (int32_t y : {0, 31, 32, 63}) EXPECT_EQ(target.GetPixel24(9, y), HalvesColour(9, y)) << round << " row " << y;
  }
  VXUnregisterFileFormat(202);
}
