// A view showing live video: the new-frame and graph-event messages of a video
// source reach the view's OnDShowNewFrame and OnDShowEvent only while that source
// is alive and connected; a handler that copies each frame into the view shows the
// film frame by frame; the video or the view may go first; a capture device (the
// lavfi test source of libavdevice) delivers frames like a file.
#include <gtest/gtest.h>

#include "video_testutil.h"
#include "vistrel.h"
#include "vxds.h"

using namespace iotest;

namespace {

class VideoViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveFfmpeg()) GTEST_FAIL() << "ffmpeg is not installed (scripts/install-deps.sh installs it)";
    StartIO();
    Headless();
    Form = std::make_unique<TForm>(nullptr);
    Form->SetBounds(0, 0, 140, 120);
    Form->Show();
    View = new TVistrel(Form.get());
    View->SetParent(Form.get());
    View->SetBounds(0, 0, 100, 80);
    Application->ProcessMessages();
  }
  // A source of Path that posts to the view's window.
  std::unique_ptr<TVXDirectShow> Source(const std::string& Path) {
    auto ds = std::make_unique<TVXDirectShow>();
    ds->InputFileName = Path;
    ds->SampleGrabberEnabled = true;
    ds->SetMessageTarget(View->GetHandle(), VXM_DSHOWNEWFRAME, VXM_DSHOWEVENT);
    ds->Connect();
    EXPECT_TRUE(ds->IsConnected());
    return ds;
  }
  // The own video source of view V's I/O component, connected to the file Path with
  // its frames grabbed (null when the view has no such component).
  static TVXDirectShow* OwnSource(TVistrel* V, const std::string& Path) {
    auto* io = dynamic_cast<TVistrelIO*>(V->GetIO());
    if (!io) return nullptr;
    TVXDirectShow* ds = io->GetDirectShow();
    ds->InputFileName = Path;
    ds->SampleGrabberEnabled = true;
    ds->Connect();
    return ds;
  }
  // Each new frame is copied into the view's picture, which is then shown.
  void ShowFramesOf(TVXDirectShow* DS) {
    View->OnDShowNewFrame = [this, DS](TObject* Sender) {
      EXPECT_EQ(Sender, View);
      DS->GetCurrentFrame(View->GetImageBitmap());
      View->Update();
      Shown.push_back(BitmapRgb(View->GetImageBitmap()));
    };
    View->OnDShowEvent = [this](TObject* Sender) {
      EXPECT_EQ(Sender, View);
      ++Events;
    };
  }
  TTempDir Dir;
  std::unique_ptr<TForm> Form;
  TVistrel* View = nullptr;
  std::vector<TRgb> Shown;
  int Events = 0;
};

TEST_F(VideoViewTest, APlayingVideoChangesTheViewOnEveryFrame) {
  const std::string path = MakeVideo(Dir, "raw.avi", "rawvideo -pix_fmt bgr24");
  const std::vector<TRgb> frames = FfmpegFrames(path, 64, 48);
  ASSERT_EQ(frames.size(), 10u);
  // The view's own I/O component owns the source and aims it at the view.
  TVXDirectShow* ds = OwnSource(View, path);
  ASSERT_NE(ds, nullptr);
  ASSERT_TRUE(ds->IsConnected());
  ShowFramesOf(ds);
  // Frames asked for by position: each one reaches the view as it is.
  ds->SelectTimeFormat(VXTimeFormatFrame);
  for (int k : {3, 7, 1}) {
    const size_t n = Shown.size() + 1;
    ds->SetPosition(k);
    ASSERT_TRUE(PumpUntil([&] { return Shown.size() == n; }));
    EXPECT_EQ(MaxDifference(Shown.back(), frames[k]), 0) << "frame " << k;
  }
  EXPECT_EQ(View->GetImageWidth(), 64);
  // Playing on from there: frames 2 to 9, then the end of the stream.
  ds->Run();
  ASSERT_TRUE(PumpUntil([&] { return Events == 1; }));
  EXPECT_EQ(Shown.size(), 3u + 8u);  // one message per frame
  EXPECT_EQ(MaxDifference(Shown.back(), frames[9]), 0);
  ds->Stop();
}

TEST_F(VideoViewTest, MessagesOfNoLiveConnectedSourceFireNothing) {
  const std::string path = MakeVideo(Dir, "raw.avi", "rawvideo -pix_fmt bgr24", "16x16", 15, 2);
  int frames = 0, events = 0;
  View->OnDShowNewFrame = [&](TObject*) { ++frames; };
  View->OnDShowEvent = [&](TObject*) { ++events; };
  auto live = Source(path);
  TVXDirectShow unconnected;
  auto gone = Source(path);
  const LPARAM goneAddress = reinterpret_cast<LPARAM>(gone.get());
  gone.reset();
  int unrelated = 0;
  const LPARAM silent[] = {0, reinterpret_cast<LPARAM>(&unrelated), reinterpret_cast<LPARAM>(&unconnected),
                           goneAddress};
  for (LPARAM lp : silent) {
    View->Perform(VXM_DSHOWNEWFRAME, 0, lp);
    View->Perform(VXM_DSHOWEVENT, 1, lp);
  }
  EXPECT_EQ(frames, 0);
  EXPECT_EQ(events, 0);
  View->Perform(VXM_DSHOWNEWFRAME, 0, reinterpret_cast<LPARAM>(live.get()));
  View->Perform(VXM_DSHOWEVENT, 1, reinterpret_cast<LPARAM>(live.get()));
  EXPECT_EQ(frames, 1);
  EXPECT_EQ(events, 1);
  live->Disconnect();
  View->Perform(VXM_DSHOWNEWFRAME, 0, reinterpret_cast<LPARAM>(live.get()));
  EXPECT_EQ(frames, 1);
}

// A new window (a border change recreates it) gets the view's own source at the
// next paint: frames asked for afterwards still reach the view.
TEST_F(VideoViewTest, TheViewsSourceFollowsARecreatedWindow) {
  const std::string path = MakeVideo(Dir, "raw.avi", "rawvideo -pix_fmt bgr24", "32x24", 15, 6);
  TVXDirectShow* ds = OwnSource(View, path);
  ASSERT_NE(ds, nullptr);
  ASSERT_TRUE(ds->IsConnected());
  ShowFramesOf(ds);
  View->Repaint();
  const HWND old = View->GetHandle();
  View->SetBorderStyle(View->GetBorderStyle() == bsNone ? bsSingle : bsNone);
  View->Repaint();
  Application->ProcessMessages();
  ASSERT_NE(View->GetHandle(), old);
  EXPECT_EQ(ds->GetNotifyWindow(), View->GetHandle());
  ds->SelectTimeFormat(VXTimeFormatFrame);
  ds->SetPosition(2);
  EXPECT_TRUE(PumpUntil([&] { return !Shown.empty(); }));
}

// A view's own video source made before the view has a window is aimed at the window
// the view gets: every frame asked for reaches the view.
TEST_F(VideoViewTest, ASourceMadeBeforeTheViewHasAWindowReachesIt) {
  const std::string path = MakeVideo(Dir, "raw.avi", "rawvideo -pix_fmt bgr24", "32x24", 15, 6);
  TForm form(nullptr);
  form.SetBounds(0, 0, 140, 120);
  auto* view = new TVistrel(&form);
  view->SetParent(&form);
  view->SetBounds(0, 0, 100, 80);
  ASSERT_FALSE(view->HandleAllocated());
  TVXDirectShow* ds = OwnSource(view, path);
  ASSERT_NE(ds, nullptr);
  ASSERT_TRUE(ds->IsConnected());
  int frames = 0;
  view->OnDShowNewFrame = [&](TObject*) { ++frames; };
  form.Show();
  Application->ProcessMessages();
  ds->SelectTimeFormat(VXTimeFormatFrame);
  for (int k : {1, 3, 5}) {
    const int n = frames + 1;
    ds->SetPosition(k);
    ASSERT_TRUE(PumpUntil([&] { return frames == n; })) << "frame " << k;
  }
  EXPECT_EQ(ds->GetNotifyWindow(), view->GetHandle());
}

TEST_F(VideoViewTest, TheVideoOrTheViewMayGoFirst) {
  const std::string path = MakeVideo(Dir, "raw.avi", "rawvideo -pix_fmt bgr24", "32x24", 25, 60);
  // The video first, with frames of it still waiting in the queue.
  auto ds = Source(path);
  ShowFramesOf(ds.get());
  ds->Run();
  ASSERT_TRUE(PumpUntil([&] { return Shown.size() >= 2; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(150));  // more frames posted, none handled
  ds.reset();
  const size_t before = Shown.size();
  for (int i = 0; i < 20; ++i) Application->ProcessMessages();
  EXPECT_EQ(Shown.size(), before);

  // The view first, while its own source and another one aimed at it play.
  TVXDirectShow* owned = OwnSource(View, path);
  ASSERT_NE(owned, nullptr);
  auto other = Source(path);
  int handled = 0;
  View->OnDShowNewFrame = [&](TObject*) { ++handled; };
  owned->Run();
  other->Run();
  ASSERT_TRUE(PumpUntil([&] { return handled >= 2; }));
  Form.reset();  // the view, its I/O component and the owned source go
  std::this_thread::sleep_for(std::chrono::milliseconds(150));  // the other one posts to a window that is gone
  const int after = handled;
  for (int i = 0; i < 20; ++i) Application->ProcessMessages();
  EXPECT_EQ(handled, after);
  EXPECT_EQ(other->GetState(), 2);
  other->Stop();
}

TEST_F(VideoViewTest, ACaptureDeviceDeliversFramesLikeAFile) {
  // libavdevice's lavfi input: a device that exists on every machine.
  const std::vector<TRgb> oracle = FfmpegFrames("-f lavfi -i testsrc=size=32x24:rate=25 -frames:v 1", 32, 24, true);
  ASSERT_EQ(oracle.size(), 1u);
  TVXDirectShow ds;
  ds.VideoInputDevice = "testsrc=size=32x24:rate=25";
  ds.VideoInputFormat = "lavfi";
  ds.SampleGrabberEnabled = true;
  ds.SetMessageTarget(View->GetHandle(), VXM_DSHOWNEWFRAME, VXM_DSHOWEVENT);
  ds.Connect();
  ASSERT_TRUE(ds.IsConnected());
  int32_t w = 0, h = 0;
  String name = "unset";
  ds.GetVideoFormat(w, h, name);
  EXPECT_EQ(w, 32);
  EXPECT_EQ(h, 24);
  ASSERT_EQ(ds.VideoFormats.size(), 1u);  // a device lists the format it was opened in
  EXPECT_EQ(name, ds.VideoFormats[0]->FormatName);
  EXPECT_EQ(ds.VideoFormats[0]->MaxWidth, 32);
  ShowFramesOf(&ds);
  ds.Pause();  // cues the first frame
  ASSERT_TRUE(PumpUntil([&] { return Shown.size() == 1; }));
  EXPECT_EQ(MaxDifference(Shown[0], oracle[0]), 0);
  ds.Run();
  ASSERT_TRUE(PumpUntil([&] { return Shown.size() >= 4; }));
  ds.Stop();
  EXPECT_EQ(ds.GetState(), 0);
  for (int i = 0; i < 20; ++i) Application->ProcessMessages();
  const size_t stopped = Shown.size();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  for (int i = 0; i < 20; ++i) Application->ProcessMessages();
  EXPECT_EQ(Shown.size(), stopped);  // nothing after the stop
  EXPECT_EQ(Events, 0);              // a live source does not end
}

}  // namespace
