// Undo and redo of the processing component: bounded stacks, restoring image,
// selection, object and layer entries.
#include "proc_util.h"

using namespace proctest;

namespace {

uint8_t FirstByte(TVXBitmap* b) { return b->Scanline(0)[0]; }

void SetFirstByte(TVXBitmap* b, uint8_t v) { b->Scanline(0)[0] = v; }

TEST(ProcUndo, LimitOneKeepsTheStateBeforeTheLastOperation) {
  TVistrelProc p(nullptr);
  auto b = MakeImage(8, 6, vx24RGB);
  p.SetAttachedBitmap(b.get());
  p.SetAutoUndo(true);
  SetFirstByte(b.get(), 1);
  p.Flip(1);
  SetFirstByte(b.get(), 2);
  p.Flip(1);
  SetFirstByte(b.get(), 3);
  auto before = std::make_unique<TVXBitmap>();
  before->Assign(b.get());
  p.Flip(1);
  ASSERT_EQ(p.UndoCount(), 1);
  EXPECT_EQ(p.GetUndoCaption(0), "Flip");
  p.Undo(false);
  EXPECT_TRUE(SamePixels(b.get(), before.get()));
  // The entry stays: undoing again restores the same state.
  SetFirstByte(b.get(), 99);
  p.Undo(false);
  EXPECT_TRUE(SamePixels(b.get(), before.get()));
  EXPECT_TRUE(p.CanUndo());
}

TEST(ProcUndo, LimitThreeDropsTheOldest) {
  TFakeView view;
  view.GetImageBitmap()->Allocate(4, 4, vx24RGB);
  TVistrelProc p(nullptr);
  TEventLog log;
  log.Attach(p);
  p.SetAttachedVistrel(&view);
  p.SetUndoLimit(3);
  for (TVXUndoSource s : {vxuImage, vxuSelection, vxuObject, vxuLayer}) p.SaveUndo(s);
  ASSERT_EQ(p.UndoCount(), 3);
  EXPECT_EQ(p.GetUndoSource(0), vxuSelection);
  EXPECT_EQ(p.GetUndoSource(2), vxuLayer);
  EXPECT_EQ(p.GetUndoSource(3), vxuUnknown);
  EXPECT_EQ(log.SavedUndo.size(), 4u);
  p.ClearUndoAt(0);  // the newest
  EXPECT_EQ(p.UndoCount(), 2);
  EXPECT_EQ(p.GetUndoSource(1), vxuObject);
}

TEST(ProcUndo, LimitZeroSavesNothingAndTinyImagesOnlyFireTheEvent) {
  TVistrelProc p(nullptr);
  TEventLog log;
  log.Attach(p);
  TVXBitmap b(1, 5, vx24RGB);
  p.SetAttachedBitmap(&b);
  p.SaveUndo(vxuImage);
  EXPECT_EQ(p.UndoCount(), 0);
  EXPECT_EQ(log.SavedUndo.size(), 1u);
  p.SetAutoUndo(true);
  p.Flip(0);  // goes through SaveUndoCaptioned, which skips SaveUndo for such an image
  EXPECT_EQ(log.SavedUndo.size(), 1u);
  TVXBitmap big(4, 4, vx24RGB);
  p.SetAttachedBitmap(&big);
  p.SetUndoLimit(0);
  p.Flip(0);
  EXPECT_EQ(p.UndoCount(), 0);
  EXPECT_EQ(log.SavedUndo.size(), 1u);
}

TEST(ProcUndo, UndoWithRedoAndBack) {
  TVistrelProc p(nullptr);
  auto b = MakeImage(9, 5, vx24RGB);
  p.SetAttachedBitmap(b.get());
  p.SetAutoUndo(true);
  auto original = std::make_unique<TVXBitmap>();
  original->Assign(b.get());
  p.Flip(0);
  auto flipped = std::make_unique<TVXBitmap>();
  flipped->Assign(b.get());
  p.Undo(true);
  EXPECT_TRUE(SamePixels(b.get(), original.get()));
  EXPECT_EQ(p.RedoCount(), 1);
  p.Redo();
  EXPECT_TRUE(SamePixels(b.get(), flipped.get()));
  p.ClearLastRedo();
  EXPECT_EQ(p.RedoCount(), 0);
}

TEST(ProcUndo, ImageCopiesLiveInTemporaryFilesAndKeepAlpha) {
  TVistrelProc p(nullptr);
  auto b = MakeImage(16, 16, vx24RGB);
  b->SetAlpha(3, 3, 17);
  p.SetAttachedBitmap(b.get());
  p.SaveUndo(vxuImage);
  b->SetAlpha(3, 3, 200);
  p.Undo(false);
  EXPECT_EQ(b->GetAlpha(3, 3), 17);
}

// An image entry goes back into the layer it was taken from, found by its
// identifier, even when that layer's index has changed.
TEST(ProcUndo, ImageEntryRestoresItsOwnLayer) {
  TFakeView view;
  for (int i = 0; i < 2; ++i) view.AddLayer();
  for (int i = 0; i < 3; ++i) {
    view.Layers[static_cast<size_t>(i)]->Bitmap.Allocate(4, 4, vx8g);
    view.Layers[static_cast<size_t>(i)]->Bitmap.Fill(i * 10);
  }
  TVistrelProc p(nullptr);
  p.SetAttachedVistrel(&view);
  view.SelectLayer(2);
  p.SaveUndo(vxuImage);
  view.Layers[2]->Bitmap.Fill(77);
  // The layer moves to index 0, and layer 0 becomes current.
  std::swap(view.Layers[0], view.Layers[2]);
  view.SelectLayer(0);
  p.Undo(false);
  EXPECT_EQ(FirstByte(&view.Layers[0]->Bitmap), 20);  // the moved layer got its pixels back
  EXPECT_EQ(FirstByte(&view.Layers[2]->Bitmap), 0);   // the other layer is untouched
  // With the layer gone and one layer left, layer 0 receives it.
  view.Layers.resize(1);
  view.Layers[0] = std::make_unique<TFakeLayer>(0x77);
  view.Layers[0]->Bitmap.Allocate(4, 4, vx8g);
  view.SelectLayer(0);
  p.Undo(false);
  EXPECT_EQ(FirstByte(&view.Layers[0]->Bitmap), 20);
}

TEST(ProcUndo, SelectionObjectAndLayerEntries) {
  TFakeView view;
  view.AddLayer();
  for (auto& l : view.Layers) l->Bitmap.Allocate(4, 4, vx8g);
  view.Layers[1]->Bitmap.Fill(5);
  view.SelectLayer(1);
  TVistrelProc p(nullptr);
  p.SetAttachedVistrel(&view);
  p.SetUndoLimit(5);
  view.SelectionState = 11;
  p.SaveUndo(vxuSelection);
  view.ObjectState = 22;
  p.SaveUndo(vxuObject);
  p.SaveUndo(vxuFullLayer);
  view.SelectionState = view.ObjectState = 0;
  view.Layers[1]->Bitmap.Fill(9);
  p.UndoAt(2, false);
  EXPECT_EQ(view.SelectionState, 11);
  p.UndoAt(1, false);
  EXPECT_EQ(view.ObjectState, 22);
  const int updates = view.Updates;
  p.Undo(true);  // full layer: the current layer's bitmap comes back
  EXPECT_EQ(FirstByte(&view.Layers[1]->Bitmap), 5);
  EXPECT_EQ(view.Layers[0]->Loads, 1);
  EXPECT_EQ(view.Updates, updates + 1);
  EXPECT_EQ(p.RedoCount(), 0);  // a full-layer redo is never saved
}

// A damaged layer record (shorter than its own header) ends the restore instead
// of looping on it.
TEST(ProcUndo, DamagedLayerRecordIsRefused) {
  TFakeView view;
  view.GetImageBitmap()->Allocate(4, 4, vx8g);
  TVistrelProc p(nullptr);
  p.SetAttachedVistrel(&view);
  p.SaveUndo(vxuLayer);
  // Reach the stored stream through a second save: rewrite the view's record.
  class TBadLayer : public TFakeLayer {
   public:
    TBadLayer() : TFakeLayer(0x10) {}
    void SaveToStream(TStream* S, bool) override {
      const int32_t len = 3;
      S->WriteBuffer(&len, 4);
      TVXLayerID id = GetLayerID();
      S->WriteBuffer(id.data(), 16);
    }
  };
  view.Layers[0] = std::make_unique<TBadLayer>();
  view.Layers[0]->Bitmap.Allocate(4, 4, vx8g);
  view.SelectLayer(0);
  p.SaveUndo(vxuLayer);
  view.Layers[0]->Loads = 0;
  p.Undo(false);
  EXPECT_EQ(view.Layers[0]->Loads, 0);
}

}  // namespace
