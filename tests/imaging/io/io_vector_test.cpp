// Objects files (type 25) and layers-and-objects files (type 27) through the I/O
// component: written from a vector view, found by content, read back into another.
#include <gtest/gtest.h>

#include <cstring>

#include "io_testutil.h"
#include "uibackend.h"
#include "vxvect.h"

using namespace iotest;

namespace {

// Saves one view's picture and objects through the I/O component, then loads the result into a
// second view and compares the two. Each test starts with a fresh pair: Source holds a 30x20
// picture and two objects, Target a 13x11 picture and none, so whatever Target shows afterwards
// came from the load. Every load is judged by GetAborting first, then by the view's contents. Both
// tests end with damaged bytes, which must abort and leave the receiving view's contents
// unchanged.
class VectorFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartIO();
    // SetUp runs before each test, so a backend is installed only when none is there yet.
    if (!HeadlessBackend()) SetUIBackend(std::make_unique<THeadlessBackend>());
    Source = std::make_unique<TVistrelVect>(nullptr);
    Source->GetImageBitmap()->Assign(MakePicture(30, 20).get());
    TVXVObject box;
    box.Kind = vxokRectangle;
    box.Left = 10, box.Top = 5, box.Right = 200, box.Bottom = 80;
    Source->AddObject(box);
    TVXVObject cap;
    cap.Kind = vxokCaption;
    cap.Left = 2, cap.Top = 3, cap.Right = 60, cap.Bottom = 20;
    // AddObject's result is the index SetObjectText needs; the caption, added second, is read back
    // as object 1.
    Source->SetObjectText(Source->AddObject(cap), "caption");
    Target = std::make_unique<TVistrelVect>(nullptr);
    Target->GetImageBitmap()->Assign(MakePicture(13, 11).get());
    Target->Update();
  }
  std::unique_ptr<TVistrelVect> Source, Target;
};

}  // namespace

TEST_F(VectorFilesTest, ObjectsFilesSizeTheImageToTheObjects) {
  TTempDir dir;
  TVistrelIO out(nullptr);
  out.SetAttachedVistrel(Source.get());
  out.SaveToFile(dir / "drawing.vxv");
  ASSERT_FALSE(out.GetAborting());
  EXPECT_EQ(VXFindFileFormat(dir / "drawing.vxv", false), vxftVector);

  TVistrelIO in(nullptr);
  in.SetAttachedVistrel(Target.get());
  int finished = 0;
  in.OnFinishWork = [&](TObject*) { ++finished; };
  in.LoadFromFile(dir / "drawing.vxv");
  ASSERT_FALSE(in.GetAborting());
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(in.GetParams()->FileType, vxftVector);
  // An assertion that ends the test, because the next line reads object 1.
  ASSERT_EQ(Target->GetObjectsCount(), 2);
  EXPECT_EQ(Target->GetObjectText(1), "caption");
  TVXBitmap* b = Target->GetImageBitmap();
  // One more than the rectangle's Right of 200, as Bottom 80 gives height 81: the edges are
  // inclusive. Neither 30x20 nor 13x11 could pass.
  EXPECT_EQ(b->GetWidth(), 201);
  EXPECT_EQ(b->GetHeight(), 81);
  // The point lies inside the rectangle, yet the bitmap is white with alpha 0: objects are not
  // painted into it.
  EXPECT_EQ(b->GetPixel24(100, 40), (TVXRGB{255, 255, 255}));
  EXPECT_EQ(b->GetAlphaChannel()->GetPixel8(100, 40), 0);

  // A damaged file fails and leaves the objects alone.
  std::vector<uint8_t> bytes = ReadFileBytes(dir / "drawing.vxv");
  bytes.resize(bytes.size() - 3);
  WriteFileBytes(dir / "cut.vxv", bytes);
  in.LoadFromFile(dir / "cut.vxv");
  EXPECT_TRUE(in.GetAborting());
  // Target still holds the two objects of the good load; clearing before the failure would give 0.
  EXPECT_EQ(Target->GetObjectsCount(), 2);
  // A view without objects cannot take such a file.
  TVistrelView plain(nullptr);
  TVistrelIO other(nullptr);
  other.SetAttachedVistrel(&plain);
  other.LoadFromFile(dir / "drawing.vxv");
  EXPECT_TRUE(other.GetAborting());
}

TEST_F(VectorFilesTest, CombinedFilesCarryLayersAndObjects) {
  TTempDir dir;
  Source->AddLayer();
  TVXLayer* top = Source->GetLayer(1);
  top->Bitmap->Assign(MakePicture(7, 5).get());
  top->PosX = 4, top->PosY = 6, top->Transparency = 90;
  top->Name = "top";
  Source->Update();
  TVistrelIO out(nullptr);
  out.SetAttachedVistrel(Source.get());
  out.SaveToFile(dir / "both.all");
  ASSERT_FALSE(out.GetAborting());
  TMemoryStream s;
  s.LoadFromFile(dir / "both.all");
  // The stream is rewound for detection, which must leave the position at 0 because LoadFromStream
  // below reads on from there.
  s.SetPosition(0);
  EXPECT_EQ(VXFindStreamFormat(&s), vxftLayersAndObjects);
  EXPECT_EQ(s.GetPosition(), 0);

  TVistrelIO in(nullptr);
  in.SetAttachedVistrel(Target.get());
  in.LoadFromStream(&s);
  ASSERT_FALSE(in.GetAborting());
  EXPECT_EQ(in.GetParams()->FileType, vxftLayersAndObjects);
  ASSERT_EQ(Target->GetLayerCount(), 2);
  TVXLayer* l = Target->GetLayer(1);
  EXPECT_EQ(l->PosX, 4);
  EXPECT_EQ(l->Transparency, 90);
  EXPECT_EQ(l->Name, "top");
  EXPECT_EQ(MaxDifference(BitmapRgb(l->Bitmap), BitmapRgb(MakePicture(7, 5).get())), 0);
  // The bottom layer is Source's own picture, not one sized to the objects as in the other test.
  EXPECT_EQ(MaxDifference(BitmapRgb(Target->GetLayer(0)->Bitmap), BitmapRgb(MakePicture(30, 20).get())), 0);
  EXPECT_EQ(Target->GetObjectsCount(), 2);

  // A spoiled objects part leaves both the layers and the objects as they were.
  TVistrelVect fresh(nullptr);
  fresh.GetImageBitmap()->Assign(MakePicture(13, 11).get());
  std::vector<uint8_t> bytes = ReadFileBytes(dir / "both.all");
  // Inverting a byte changes its value whatever it was and keeps the length, unlike the cut file
  // above.
  bytes[bytes.size() - 2] ^= 0xFF;
  TMemoryStream bad;
  bad.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  bad.SetPosition(0);
  TVistrelIO in2(nullptr);
  in2.SetAttachedVistrel(&fresh);
  in2.LoadFromStreamType(&bad, vxftLayersAndObjects);
  EXPECT_TRUE(in2.GetAborting());
  // Layers taken over before the objects failed would show here as 2 layers or a width of 30.
  EXPECT_EQ(fresh.GetLayerCount(), 1);
  EXPECT_EQ(fresh.GetImageBitmap()->GetWidth(), 13);
  EXPECT_EQ(fresh.GetObjectsCount(), 0);
}
