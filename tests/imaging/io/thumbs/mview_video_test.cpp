// Frames of video files in the thumbnail view: each frame of an AVI or MP4 file
// made by ffmpeg lands in its cell as ffmpeg itself decodes it, with its delay in
// milliseconds and the load's parameters in the view's multi-image component; a
// long film fills only the bounded number of cells; a frame that cannot be read
// becomes the placeholder.
#include "../video_testutil.h"
#include "mview_testutil.h"
#include "vxmio.h"

using namespace mviewtest;

namespace {

class MViewVideo : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!iotest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  }
  iotest::TTempDir Dir;
};

iotest::TRgb StoredFrame(TVistrelMView* V, int32_t Index) {
  TVXMEntry* e = V->GetEntry(Index);
  if (!e || !e->ImageRef) return {};
  TVXBitmap b;
  V->GetImageList()->CopyToBitmap(e->ImageRef, &b);
  return iotest::BitmapRgb(&b);
}

TEST_F(MViewVideo, EachFrameOfAVideoLandsInItsCell) {
  struct TCase {
    const char* Name;
    const char* Codec;
    int Tolerance;  // largest channel difference against ffmpeg's own frame
  };
  const TCase cases[] = {{"raw.avi", "rawvideo -pix_fmt bgr24", 0},
                         {"clip.mp4", "mpeg4 -g 4 -bf 2 -q:v 2 -pix_fmt yuv420p", 3}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = iotest::MakeVideo(Dir, c.Name, c.Codec, "64x48", 15, 6);
    const std::vector<iotest::TRgb> frames = iotest::FfmpegFrames(path, 64, 48);
    ASSERT_EQ(frames.size(), 6u);
    TMViewHost h(700, 120);  // one row of six cells
    TVistrelMView* v = h.View;
    v->FillFromFile(path);
    ASSERT_EQ(v->GetImageCount(), 6);
    h.Paint();  // frames load synchronously while painting
    for (int32_t i = 0; i < 6; ++i) {
      EXPECT_LE(iotest::MaxDifference(StoredFrame(v, i), frames[i]), c.Tolerance) << "frame " << i;
      EXPECT_EQ(v->GetImageDelayTime(i), 67) << "frame " << i;  // 1000 / 15 ms, rounded
      const TIOParamsVals* p = v->GetMIO()->GetParams(i);
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(p->VideoFrameCount, 6);
      EXPECT_EQ(p->Width, 64);
      EXPECT_EQ(p->AVIFrameIndex, i);
    }
    EXPECT_EQ(v->GetFrameIOCount(), 1);  // the file stays open in one component
  }
}

// Every frame of a film gets its cell; only the cells shown are loaded.
TEST_F(MViewVideo, AFilmFillsOneCellPerFrame) {
  const std::string path = iotest::MakeVideo(Dir, "film.mp4", "mpeg4", "16x16", 50, 120);
  ASSERT_EQ(VXGetImagesCount(path), 120);
  TMViewHost h(200, 120);
  h.View->FillFromFile(path);
  EXPECT_EQ(h.View->GetImageCount(), 120);
  EXPECT_EQ(h.View->GetImageFileName(119), path + "::119");
}

TEST_F(MViewVideo, AFrameThatCannotBeReadBecomesThePlaceholder) {
  const std::string good = iotest::MakeVideo(Dir, "good.avi", "rawvideo -pix_fmt bgr24", "64x48", 15, 3);
  iotest::WriteFileBytes(Dir / "text.mp4", std::vector<uint8_t>(200, 'x'));
  // A frame past the end of a good file, a file that is no video, a missing file.
  const std::string names[] = {good + "::7", Dir / "text.mp4::0", Dir / "none.avi::0"};
  TMViewHost h(400, 120);
  TVistrelMView* v = h.View;
  for (int32_t i = 0; i < 3; ++i) {
    v->InsertImage(i);
    v->SetImageFileName(i, names[i]);
  }
  for (int32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_FALSE(v->LoadImageNow(i));
    const iotest::TRgb shown = StoredFrame(v, i);
    EXPECT_EQ(shown.Width, 32);  // the framed grey square (no icons here)
    EXPECT_EQ(v->GetImageDelayTime(i), 0);
  }
}

}  // namespace
