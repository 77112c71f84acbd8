// The base view's handlers and resolution, the layer object, and the view's
// layer list: adding, switching, removing (with mask layers) and clearing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "views_testutil.h"
#include "vistrel.h"

// The handlers note 1 for a and 2 for b, times ten when the flag is true. So 1, 2 comes from
// NotifyBitmapChange and 10, 20 from the delete, both in the order the handlers were added. The
// zero given to SetDPI leaves the horizontal resolution at 300.
TEST(VXView, SetDpiIgnoresZeroAndHandlersAreToldOfDestructionInOrder) {
  std::vector<int> calls;
  auto* v = new TVistrelView(nullptr);
  v->SetDPI(0, 150);
  EXPECT_EQ(v->GetDpiX(), 300);
  EXPECT_EQ(v->GetDpiY(), 150);
  TObject a, b;
  v->AddBitmapChangeHandler([&](TObject* o, IVXView*, bool d) { calls.push_back((o == &a ? 1 : 2) * (d ? 10 : 1)); }, &a);
  v->AddBitmapChangeHandler([&](TObject* o, IVXView*, bool d) { calls.push_back((o == &a ? 1 : 2) * (d ? 10 : 1)); }, &b);
  v->RemoveBitmapChangeHandler(12345);  // never returned: ignored
  v->NotifyBitmapChange();
  // Deleted by hand, not by a smart pointer, because the notes made during destruction must be in
  // calls before it is compared.
  delete v;
  EXPECT_EQ(calls, (std::vector<int>{1, 2, 10, 20}));
}

// An exact multiple of 360 becomes 0, but 360.5 stays 360.5 and is not reduced to 0.5. The inputs
// are exact in binary, so plain equality is enough.
TEST(VXLayer, SetRotateDropsWholeTurnsOnly) {
  TVXLayer l(nullptr, false, nullptr);
  const std::pair<double, double> cases[] = {{720, 0}, {360.5, 360.5}, {-360, 0}, {90, 90}, {0.25, 0.25}};
  for (auto [in, out] : cases) {
    l.SetRotate(in);
    EXPECT_EQ(l.Rotate, out) << in;
  }
}

TEST(VXLayer, CreationOverAGivenBitmapCopiesItsShapeNotItsPixels) {
  // Must come from new, and must not be deleted here: the layer named owner takes it at the end of
  // the test.
  auto* given = new TVXBitmap(64, 48, vx8g);
  // A value other than 0 tells copied pixels from the zeros of a fresh bitmap.
  given->Fill(200);
  TVXLayer copy(nullptr, false, given);
  EXPECT_EQ(copy.Bitmap->GetWidth(), 64);
  EXPECT_EQ(copy.Bitmap->GetHeight(), 48);
  EXPECT_EQ(copy.Bitmap->GetPixelFormat(), vx8g);
  EXPECT_EQ(copy.Bitmap->GetPixel8(5, 5), 0);
  EXPECT_NE(copy.Bitmap, given);
  TVXLayer owner(nullptr, true, given);  // takes and frees it
  EXPECT_EQ(owner.Bitmap, given);
}

TEST(VXLayer, AssignNeverSharesUserDataAndStreamsNoAddress) {
  TVXLayer a(nullptr, false, nullptr), b(nullptr, false, nullptr);
  a.Bitmap->Allocate(4, 4, vx24RGB);
  a.SetUserData(std::malloc(16), 16);
  a.PosX = 7;
  a.Name = "top";
  b.Assign(&a);
  EXPECT_EQ(b.PosX, 7);
  EXPECT_EQ(b.Name, "top");
  EXPECT_EQ(b.UserData, nullptr);
  TMemoryStream s;
  a.SaveToStream(&s, true);
  // Starts at 1, so a 0 below can come only from the record. The four bytes at offset 86 are not
  // aligned for a uint32_t, hence memcpy.
  uint32_t ud = 1;
  std::memcpy(&ud, static_cast<uint8_t*>(s.Memory()) + 86, 4);
  EXPECT_EQ(ud, 0u);
  TVXLayer c(nullptr, false, nullptr);
  s.SetPosition(0);
  c.LoadFromStream(&s);
  EXPECT_EQ(c.PosX, 7);
  EXPECT_EQ(c.Name, "top");
  // The identifier travels with the record: c was created separately and takes over that of a.
  EXPECT_EQ(c.GetLayerID(), a.GetLayerID());
  EXPECT_EQ(c.Bitmap->GetWidth(), 4);
  EXPECT_EQ(c.UserData, nullptr);
  // A record cut short is refused without touching the layer.
  TMemoryStream cut;
  // Forty bytes end well before the user data field at offset 86, so the read runs out inside the
  // record's fixed part.
  cut.Write(s.Memory(), 40);
  cut.SetPosition(0);
  EXPECT_THROW(c.LoadFromStream(&cut), EReadError);
}

TEST(VXLayer, TheRecordOfAViewWithNoPictureReadsBack) {
  TVistrel view(nullptr);
  ASSERT_TRUE(view.GetImageBitmap()->IsEmpty());
  view.GetLayer(0)->Name = "empty";
  TMemoryStream s;
  view.GetLayer(0)->SaveToStream(&s, true);
  s.SetPosition(0);
  TVXLayer c(nullptr, false, nullptr);
  // Gives c a picture beforehand, so that the empty bitmap at the end must be the result of
  // loading.
  c.Bitmap->Allocate(3, 3, vx24RGB);
  EXPECT_NO_THROW(c.LoadFromStream(&s));
  // The record must be consumed to its last byte, or whatever follows it in a stream would be read
  // from the wrong place.
  EXPECT_EQ(s.GetPosition(), s.GetSize());
  EXPECT_EQ(c.Name, "empty");
  EXPECT_TRUE(c.Bitmap->IsEmpty());
}

// Gives each test a new view without a parent, holding one 640 x 480 layer. The background has
// three different channels, blue 0x20, green 0x40 and red 0x60, so swapped channels would show in
// the pixel checks.
class VistrelViewLayers : public ::testing::Test {
 protected:
  void SetUp() override {
    View = std::make_unique<TVistrel>(nullptr);
    View->SetBackground(0x204060);
    View->GetImageBitmap()->Allocate(640, 480, vx24RGB);
  }
  std::unique_ptr<TVistrel> View;
};

TEST_F(VistrelViewLayers, AddLayerGivesABackgroundLayerLikeTheCurrentImage) {
  const int32_t i = View->AddLayer();
  EXPECT_EQ(i, 1);
  EXPECT_EQ(View->GetCurrentLayerIndex(), 1);
  TVXBitmap* b = View->GetImageBitmap();
  EXPECT_EQ(b, View->GetLayer(1)->Bitmap);
  EXPECT_EQ(b->GetWidth(), 640);
  EXPECT_EQ(b->GetHeight(), 480);
  EXPECT_EQ(b->GetPixelFormat(), vx24RGB);
  EXPECT_FALSE(b->HasAlphaChannel());
  EXPECT_EQ(b->GetPixel24(10, 10), VXColorToRGB(0x204060));
  EXPECT_EQ(View->GetLayer(1)->PosX, 0);
  // The processing component follows the current layer.
  EXPECT_EQ(View->GetProc()->GetWorkBitmap(), b);
}

TEST_F(VistrelViewLayers, SetCurrentLayerSkipsLayersThatCannotBeSelected) {
  View->AddLayer();
  View->AddLayer();
  View->GetLayer(1)->Selectable = false;
  View->GetLayer(2)->Selectable = false;
  // AddLayer left layer 2 current. Moving to 0 first makes the refusal visible, as index 2 would
  // otherwise be there already.
  View->SetCurrentLayer(0);
  View->SetCurrentLayer(2);
  EXPECT_EQ(View->GetCurrentLayerIndex(), 0);
}

TEST_F(VistrelViewLayers, RemoveLayerTakesTheMaskAlongAndKeepsAValidCurrentLayer) {
  for (int k = 0; k < 3; ++k) View->AddLayer();  // layers 0..3
  // A mask belongs to the layer beneath it, so removing layer 1 takes layer 2 too: four layers
  // become two, and the fourth moves from index 3 to index 1. The pointer kept below identifies it
  // after the shift.
  View->GetLayer(2)->IsMask = true;
  TVXLayer* fourth = View->GetLayer(3);
  View->SetCurrentLayer(3);
  View->RemoveLayer(1);
  ASSERT_EQ(View->GetLayerCount(), 2);
  EXPECT_EQ(View->GetCurrentLayerIndex(), 1);
  EXPECT_EQ(View->GetLayer(1), fourth);
  EXPECT_EQ(View->GetImageBitmap(), fourth->Bitmap);

  // The current layer among the removed ones: a layer that exists becomes current.
  View->AddLayer();
  View->AddLayer();  // 0..3, 3 current
  View->GetLayer(3)->IsMask = true;
  View->RemoveLayer(2);
  ASSERT_EQ(View->GetLayerCount(), 2);
  EXPECT_EQ(View->GetCurrentLayerIndex(), 1);
  EXPECT_EQ(View->GetImageBitmap(), View->GetLayer(1)->Bitmap);
  // The processing component has to be moved along with the current layer, or it would go on
  // working on the bitmap of a removed one.
  EXPECT_EQ(View->GetProc()->GetWorkBitmap(), View->GetLayer(1)->Bitmap);

  // Removing the current top layer moves to the one below.
  View->RemoveLayer(1);
  EXPECT_EQ(View->GetLayerCount(), 1);
  EXPECT_EQ(View->GetImageBitmap(), View->GetLayer(0)->Bitmap);
  View->RemoveLayer(0);  // the last layer stays
  EXPECT_EQ(View->GetLayerCount(), 1);
}

TEST_F(VistrelViewLayers, ClearLayersLeavesOneUnlockedLayerOfBackground) {
  View->AddLayer();
  View->AddLayer();
  View->ClearLayers();
  ASSERT_EQ(View->GetLayerCount(), 1);
  EXPECT_FALSE(View->GetLayer(0)->Locked);
  EXPECT_TRUE(View->GetLayer(0)->VisibleBox);
  EXPECT_EQ(View->GetImageBitmap()->GetPixel24(3, 3), VXColorToRGB(0x204060));
}

TEST_F(VistrelViewLayers, ClearAndIsEmpty) {
  // Asking for the alpha channel creates it, which gives Clear one to drop.
  View->GetImageBitmap()->GetAlphaChannel();
  View->Clear();
  EXPECT_EQ(View->GetImageBitmap()->GetWidth(), 1);
  EXPECT_EQ(View->GetImageBitmap()->GetHeight(), 1);
  EXPECT_FALSE(View->HasAlphaChannel());
  EXPECT_TRUE(View->IsEmpty());
  // A picture of 1 x 1 counts as empty, and one more pixel is enough to end that.
  View->GetImageBitmap()->Allocate(2, 1, vx24RGB);
  EXPECT_FALSE(View->IsEmpty());
  EXPECT_EQ(View->GetViewWidth(), 50);
}

TEST(VistrelViewMessages, ProgressAndFinishFromWorkersReachTheEvents) {
  TViewHost host(120, 90);
  int progress = -1, finished = 0;
  host.View->SetOnProgress([&](TObject* s, int32_t p) {
    EXPECT_EQ(s, host.View);
    progress = p;
  });
  host.View->SetOnFinishWork([&](TObject*) { ++finished; });
  // Perform calls the view's message handling directly, so the events have run when it returns and
  // no message loop is needed. The progress value travels in the first parameter.
  host.View->Perform(0x1F5B, 42, 0);
  host.View->Perform(0x1F5C, 0, 0);
  EXPECT_EQ(progress, 42);
  EXPECT_EQ(finished, 1);
  host.View->GetImageBitmap()->Allocate(30, 20, vx24RGB);
  host.View->Perform(0x1F58, 0, 0);
  EXPECT_EQ(host.View->GetImageWidth(), 30);
}

TEST_F(VistrelViewLayers, FixingSizesAndRotationsKeepsTheCoveredArea) {
  View->AddLayer();
  TVXLayer* l = View->GetLayer(1);
  l->Bitmap->Allocate(40, 20, vx24RGB);
  l->Bitmap->Fill(0x00FF00);
  l->PosX = 100;
  l->PosY = 50;
  l->Width = 80;
  l->Height = 40;
  View->SetCurrentLayer(0);
  // With -1 layer 1 is fixed although layer 0 is current. Its 40 x 20 bitmap is resampled to the
  // 80 x 40 it was drawn at, and Width goes back to 0, so the bitmap's own size counts again.
  View->LayersFixSizes(-1);
  EXPECT_EQ(l->Bitmap->GetWidth(), 80);
  EXPECT_EQ(l->Width, 0);
  EXPECT_EQ(View->GetCurrentLayerIndex(), 0);
  l->SetRotate(90);
  // The turn swaps the bitmap's sides to 40 x 80, and the position moves to keep the centre in
  // place: 100 + 40 - 20 = 120 across and 50 + 20 - 40 = 30 down.
  View->LayersFixRotations(1);
  EXPECT_EQ(l->Rotate, 0.0);
  EXPECT_EQ(l->Bitmap->GetWidth(), 40);
  EXPECT_EQ(l->Bitmap->GetHeight(), 80);
  // A quarter turn about the centre (40, 20) covers x 120..160, y 30..110.
  EXPECT_EQ(l->PosX, 120);
  EXPECT_EQ(l->PosY, 30);
}

// A click on a transparent pixel of a layer goes to the layer below, unless the
// selection options take transparent layers too.
TEST(VistrelViewLayerHits, FindLayerAtPassesTransparentPixelsUnlessAsked) {
  TViewHost h(100, 80);
  h.View->SetScrollBars(ssNone);
  h.View->GetImageBitmap()->Allocate(100, 80, vx24RGB);
  const int32_t top = h.View->AddLayer();
  TVXBitmap* b = h.View->GetLayer(top)->Bitmap;
  b->Allocate(40, 40, vx24RGB);
  b->GetAlphaChannel()->Fill(255);
  // One transparent pixel in an otherwise opaque layer: the click at 20,20 hits the layer, the one
  // at 10,10 falls through to layer 0.
  b->SetAlpha(10, 10, 0);
  b->GetAlphaChannel()->SetAllMax(false);
  h.View->Update();
  h.Pump();
  EXPECT_EQ(h.View->FindLayerAt(20, 20, false), top);
  EXPECT_EQ(h.View->FindLayerAt(10, 10, false), 0);
  // The options are read, extended and set back, so those already chosen stay in force.
  TVXSelectionOptions o = h.View->GetSelectionOptions();
  o.Include(vxsoSelectTranspLayers);
  h.View->SetSelectionOptions(o);
  EXPECT_EQ(h.View->FindLayerAt(10, 10, false), top);
}

// The view answers the dialog's question for Tab, arrows and the like through its event.
TEST(VistrelViewMessages, SpecialKeysGoToTheViewWhenItsHandlerSaysSo) {
  TViewHost h(60, 40);
  std::vector<uint16_t> asked;
  // With no handler set the answer is 0, and the dialog keeps the key.
  EXPECT_EQ(h.View->Perform(CM_WANTSPECIALKEY, VK_LEFT, 0), 0);
  h.View->OnSpecialKey = [&](TObject* Sender, uint16_t Key, bool& Handled, TShiftState) {
    EXPECT_EQ(Sender, h.View);
    asked.push_back(Key);
    Handled = Key == VK_TAB;
  };
  EXPECT_EQ(h.View->Perform(CM_WANTSPECIALKEY, VK_LEFT, 0), 0);
  EXPECT_NE(h.View->Perform(CM_WANTSPECIALKEY, VK_TAB, 0), 0);
  // Two keys, not three, as the first question was put before the handler was set. Left is
  // recorded although the handler declined it.
  EXPECT_EQ(asked, (std::vector<uint16_t>{VK_LEFT, VK_TAB}));
}
