// Undo and redo of the processing component: bounded stacks, restoring image,
// selection, object and layer entries.
#include <dirent.h>

#include <cstring>

#include "graphics.h"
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

// The temporary files this process holds open (the undo copies live in files that
// are unlinked at once).
int HeldTemporaryFiles() {
  int n = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return -1;
  while (dirent* e = readdir(dir)) {
    char link[4096];
    const std::string path = std::string("/proc/self/fd/") + e->d_name;
    const ssize_t len = readlink(path.c_str(), link, sizeof link - 1);
    if (len <= 0) continue;
    link[len] = 0;
    if (std::strstr(link, "(deleted)")) ++n;
  }
  closedir(dir);
  return n;
}

// Undo holds no copy it does not list: at the limit the oldest step goes when the
// operation ends, and clearing the list lets every copy go.
TEST(ProcUndo, HoldsNoCopyItDoesNotList) {
  const int base = HeldTemporaryFiles();
  ASSERT_GE(base, 0);
  auto b = MakeImage(300, 200, vx24RGB, true);
  TVistrelProc p(nullptr);
  p.SetAttachedBitmap(b.get());
  p.SetAutoUndo(true);
  p.SetUndoLimit(1);
  p.Flip(1);
  EXPECT_EQ(p.UndoCount(), 1);
  EXPECT_EQ(HeldTemporaryFiles() - base, 1);
  p.Flip(2);
  p.Rotate(90, false, 0, 0);
  EXPECT_EQ(p.UndoCount(), 1);
  EXPECT_EQ(HeldTemporaryFiles() - base, 1) << "a step let go at the limit is still held";
  // A step saved outside any operation lets the oldest go at once too.
  p.SaveUndo(vxuImage);
  EXPECT_EQ(p.UndoCount(), 1);
  EXPECT_EQ(HeldTemporaryFiles() - base, 1);
  p.ClearAllUndo();
  EXPECT_EQ(p.UndoCount(), 0);
  EXPECT_EQ(HeldTemporaryFiles() - base, 0) << "a copy outlived the cleared list";
}

// Undo and redo of a chain of operations that change the size and the rows, on a
// picture in memory of its own and on one held in a framework bitmap, 16-bit grey
// (which a framework bitmap keeps beside it) and 24-bit.
TEST(ProcUndo, ChainOfSteps) {
  struct TCase {
    const char* Name;
    TVXLocation Location;
    TVXPixelFormat Format;
  };
  const TCase cases[] = {{"16-bit grey, framework bitmap", vxTBitmap, vx16g},
                         {"16-bit grey, own memory", vxMemory, vx16g},
                         {"24-bit, framework bitmap", vxTBitmap, vx24RGB},
                         {"1-bit, framework bitmap", vxTBitmap, vx1g}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto source = MakeImage(48, 32, vx24RGB, true);
    // A framework bitmap as a view shows it: wrapped, the picture converted where it
    // lies (16-bit grey is then kept beside it).
    TBitmap host;
    TVXBitmap b;
    if (c.Location == vxTBitmap) b.WrapTBitmap(&host, true);
    b.Assign(source.get());
    b.SetPixelFormat(c.Format);
    ASSERT_EQ(b.GetPixelFormat(), c.Format);
    TVistrelProc p(nullptr);
    p.SetAttachedBitmap(&b);
    p.SetAutoUndo(true);
    p.SetUndoLimit(10);
    uint64_t states[4];
    states[0] = StateDigest(&b);
    p.Flip(1);
    states[1] = StateDigest(&b);
    p.Rotate(90, false, 0, 0);
    states[2] = StateDigest(&b);
    ASSERT_TRUE(p.ImageResize(60, 40, 1, 1, 255));
    states[3] = StateDigest(&b);
    ASSERT_EQ(b.GetPixelFormat(), c.Format);
    ASSERT_EQ(p.UndoCount(), 3);
    for (int i = 1; i < 4; ++i) ASSERT_NE(states[i], states[i - 1]) << "step " << i << " changed nothing";
    // Each step back, keeping the state it leaves for redo.
    for (int32_t i = 0; i < 3; ++i) {
      p.UndoAt(i, true);
      EXPECT_EQ(StateDigest(&b), states[2 - i]) << "undo at " << i;
      EXPECT_EQ(b.GetPixelFormat(), c.Format) << "undo at " << i;
      EXPECT_EQ(p.RedoCount(), i + 1);
    }
    // The redo list holds the states each undo left, the last one first.
    for (int32_t j = 0; j < 3; ++j) {
      p.RedoAt(j);
      EXPECT_EQ(StateDigest(&b), states[j + 1]) << "redo at " << j;
      EXPECT_EQ(b.GetPixelFormat(), c.Format) << "redo at " << j;
    }
  }
}

}  // namespace
