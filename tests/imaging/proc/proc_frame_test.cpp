// The processing component's frame: format checks and conversion, events,
// attachment to views, and selection-limited operations.
#include "extctrls.h"
#include "graphics.h"
#include "proc_util.h"
#include "vxinit.h"

using namespace proctest;

namespace {

// One row of the table. Expected depends on From as well as on the set: vx24RGB and vx8g offered
// together would give different answers for different starting formats.
struct TPrefCase {
  TVXPixelFormat From;
  TVXPixelFormatSet Accepted;
  TVXPixelFormat Expected;
};

class ProcFormatPreference : public ::testing::TestWithParam<TPrefCase> {};

TEST_P(ProcFormatPreference, ConvertsToTheFirstAcceptedFormatOfTheRow) {
  const TPrefCase& c = GetParam();
  TVistrelProc p(nullptr);
  auto b = MakeImage(4, 3, c.From);
  // An indexed picture needs colours before it can be converted. Entry i is the grey (i, i, i), so
  // an index and its grey value are the same number.
  if (c.From == vx8p)
    for (int i = 0; i < 256; ++i) b->SetPaletteColor(i, TVXRGB{uint8_t(i), uint8_t(i), uint8_t(i)});
  p.SetAttachedBitmap(b.get());
  // The conversion is done in the attached bitmap itself, which is why the format is read back
  // from b. A refusal stops the test here, before the format is compared.
  ASSERT_TRUE(p.PrepareWorkBitmap(c.Accepted));
  EXPECT_EQ(b->GetPixelFormat(), c.Expected);
}

// The order inside the braces plays no part: {vx24RGB, vx16g} from vx8g gives vx16g, because the
// preference row of the starting format decides.
INSTANTIATE_TEST_SUITE_P(
    Table, ProcFormatPreference,
    ::testing::Values(TPrefCase{vx8g, {vx24RGB}, vx24RGB},              // vx16g, vx32f come first but are refused
                      TPrefCase{vx8g, {vx24RGB, vx16g}, vx16g},         // first of the row wins
                      TPrefCase{vx1g, {vx24RGB, vx32f}, vx32f},         // vx8g, vx16g, vx32f, vx24RGB
                      TPrefCase{vx8p, {vxCIELab, vxCMYK}, vxCMYK},      // vx24RGB, vxCMYK, ...
                      TPrefCase{vx24RGB, {vx8g, vx16g}, vx16g},         // ..., vx8p, vx16g, vx8g
                      TPrefCase{vx16g, {vx24RGB, vx8g}, vx8g},          // vx32f, vx8g, ...
                      TPrefCase{vx32f, {vxRGB48}, vxRGB48},
                      TPrefCase{vxCMYK, {vx8g}, vx8g},
                      TPrefCase{vxRGB48, {vx16g, vx8g}, vx16g},
                      TPrefCase{vxCIELab, {vx8g}, vx8g},
                      TPrefCase{vx32RGB, {vxCMYK, vx8g}, vxCMYK},
                      TPrefCase{vx8g, {vx1g}, vx1g},                    // not in the row: highest accepted code
                      TPrefCase{vx24RGB, {vx1g, vx32RGB}, vx32RGB},
                      TPrefCase{vx8g, {}, vx8g},                        // empty set: any format
                      TPrefCase{vx1g, {vx1g, vx24RGB}, vx1g}));         // accepted as it is

TEST(ProcFrame, RefusesWithoutAutoConvertAndFiresNothing) {
  TVistrelProc p(nullptr);
  TEventLog log;
  log.Attach(p);
  auto b = MakeImage(8, 8, vx8g);
  p.SetAttachedBitmap(b.get());
  p.SetAutoConvertFormat(false);
  // Auto undo is on so that a step saved before the format check would show up as a count of 1.
  p.SetAutoUndo(true);
  p.ConvertTo(2, 0);  // accepts only vx24RGB
  EXPECT_EQ(b->GetPixelFormat(), vx8g);
  EXPECT_EQ(log.Finishes, 0);
  EXPECT_TRUE(log.Progress.empty());
  EXPECT_EQ(p.UndoCount(), 0);
}

TEST(ProcFrame, OwnerDecidesAutoUndoAndDefaults) {
  TComponent owner(nullptr);
  // This one belongs to owner, which frees it at the end of the test, so there is no delete here.
  auto* owned = new TVistrelProc(&owner);
  TVistrelProc free(nullptr);
  EXPECT_TRUE(owned->GetAutoUndo());
  EXPECT_FALSE(free.GetAutoUndo());
  EXPECT_EQ(free.GetUndoLimit(), 1);
  EXPECT_TRUE(free.GetAutoConvertFormat());
  EXPECT_EQ(free.GetPreviewsParams(), (TPRPreviewsParams{prppShowResetButton, prppHardReset}));
  EXPECT_EQ(free.GetMsgLanguage(), msSystem);
  // With nothing attached there is still a bitmap, only an empty one, so callers test IsEmpty and
  // not for null.
  EXPECT_NE(free.GetWorkBitmap(), nullptr);
  EXPECT_TRUE(free.GetWorkBitmap()->IsEmpty());
  TIPDialogParams* d = free.GetDialogParams();
  EXPECT_EQ(d->Selectors[0], -1);
  EXPECT_EQ(d->Matrix[4], 1);
  EXPECT_DOUBLE_EQ(d->Real3, 1.7);
}

TEST(ProcFrame, FollowsTheViewAndForgetsItWhenItGoes) {
  // The view is on the heap because it has to be destroyed while the component still lives.
  auto* view = new TFakeView();
  view->GetImageBitmap()->Allocate(4, 4, vx24RGB);
  TVistrelProc p(nullptr);
  p.SetAttachedVistrel(view);
  // The same pointer is expected, not equal pixels: the component works directly on the view's
  // bitmap.
  EXPECT_EQ(p.GetWorkBitmap(), view->GetImageBitmap());
  // The view switches layers: the component follows.
  view->AddLayer()->Allocate(6, 6, vx24RGB);
  view->SelectLayer(1);
  EXPECT_EQ(p.GetWorkBitmap(), view->GetImageBitmap());
  // The background belongs to the view while attached.
  p.SetBackground(0x123456);
  EXPECT_EQ(view->Background, 0x123456);
  // The component must drop its pointers to the view and its bitmap during this delete, or the
  // calls below would reach freed memory.
  delete view;
  EXPECT_EQ(p.GetAttachedVistrel(), nullptr);
  ASSERT_NE(p.GetWorkBitmap(), nullptr);
  EXPECT_TRUE(p.GetWorkBitmap()->IsEmpty());
  p.Flip(0);  // harmless on the empty buffer of its own
}

TEST(ProcFrame, DetachingLeavesAnEmptyImageOfItsOwn) {
  TFakeView view;
  view.GetImageBitmap()->Allocate(4, 4, vx24RGB);
  TVistrelProc p(nullptr);
  p.SetAttachedVistrel(&view);
  p.SetAttachedVistrel(nullptr);
  EXPECT_TRUE(p.GetWorkBitmap()->IsEmpty());
  EXPECT_NE(p.GetWorkBitmap(), view.GetImageBitmap());
  // Once detached, the component keeps the colour itself, and the view's background stays at 0.
  p.SetBackground(0xFF);
  EXPECT_EQ(p.GetBackground(), 0xFF);
  EXPECT_EQ(view.Background, 0);
}

TEST(ProcFrame, OperationsPublishToTheViewAndFinishWithHundred) {
  TFakeView view;
  auto img = MakeImage(10, 7, vx24RGB);
  view.GetImageBitmap()->Assign(img.get());
  TVistrelProc p(nullptr);
  TEventLog log;
  log.Attach(p);
  p.SetAttachedVistrel(&view);
  p.Flip(1);
  EXPECT_EQ(view.Updates, 1);
  EXPECT_EQ(view.ImageChanges, 1);
  EXPECT_EQ(log.Finishes, 1);
  // An assertion, since back() on an empty list is undefined.
  ASSERT_FALSE(log.Progress.empty());
  EXPECT_EQ(log.Progress.back(), 100);
}

// Wave on a view with a selection changes only the selected pixels.
TEST(ProcFrame, SelectionLimitsWaveToTheMask) {
  for (bool emptyMask : {false, true}) {
    TFakeView view;
    auto img = MakeImage(40, 30, vx24RGB);
    view.GetImageBitmap()->Assign(img.get());
    view.Mask.AllocateBits(40, 30, 1);
    if (!emptyMask) {
      // The block is 15 by 12 pixels, and skipping every third diagonal leaves 120 of its 180
      // selected. The holes matter: code that limited the wave to the bounding rectangle would
      // change unselected pixels and be caught.
      for (int y = 8; y < 20; ++y)
        for (int x = 10; x < 25; ++x)
          if ((x + y) % 3) view.Mask.SetPixel(x, y, 1);
    }
    // In the second pass the mask is all zero but HasSelection is false, so the wave has to run
    // over the whole picture.
    view.HasSelection = !emptyMask;
    TVistrelProc p(nullptr);
    p.SetAttachedVistrel(&view);
    p.Wave(4, 5, 30, false);
    TVXBitmap* out = view.GetImageBitmap();
    int changedOutside = 0, changedInside = 0;
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x) {
        // The view received its pixels through Assign, so img still holds the picture from before
        // the wave.
        const bool changed = !(out->GetPixel24(x, y) == img->GetPixel24(x, y));
        // Without a selection every change is counted as inside, so the outside count is trivially
        // 0 in that pass and the inside count does the checking.
        const bool selected = view.Mask.GetPixel(x, y) != 0;
        (selected || emptyMask ? changedInside : changedOutside) += changed;
      }
    EXPECT_EQ(changedOutside, 0);
    // A moved pixel can land on an equal colour, so only a modest part of the selected pixels is
    // required to differ.
    EXPECT_GT(changedInside, 20);
  }
}

// A view that keeps only a framework bitmap: the component works on it through a
// wrapper, reads its size again before each operation and drops any alpha channel.
TEST(ProcFrame, WorksOnAViewsFrameworkBitmap) {
  // Declared before the view and the component, so it is destroyed after both of them.
  TBitmap legacy;
  legacy.SetPixelFormat(TPixelFormat::pf24bit);
  legacy.SetSize(6, 4);
  legacy.ScanLine(0)[0] = 200;
  TFakeView view;
  view.Legacy = &legacy;
  TVistrelProc p(nullptr);
  p.SetAttachedVistrel(&view);
  ASSERT_NE(p.GetWorkBitmap(), nullptr);
  legacy.SetSize(8, 4);  // changed behind the component's back
  p.Flip(0);
  EXPECT_EQ(p.GetWorkBitmap()->GetWidth(), 8);
  // The marked byte belongs to pixel 0, and mirroring a row of 8 takes it to pixel 7, byte 21.
  // With the old width of 6 it would have landed in pixel 5, byte 15.
  EXPECT_EQ(legacy.ScanLine(0)[7 * 3], 200);
  p.ImageResize(10, 4, 0, 0, 0);
  // Resizing through the wrapper must reach the view's own bitmap, not just a copy held by the
  // component.
  EXPECT_EQ(legacy.GetWidth(), 10);
  EXPECT_FALSE(p.GetWorkBitmap()->HasAlphaChannel());
}

TEST(ProcFrame, WorksOnAnImageControlsPicture) {
  auto* image = new TImage(nullptr);
  TBitmap* pic = image->GetPicture()->GetBitmap();
  pic->SetPixelFormat(TPixelFormat::pf24bit);
  pic->SetSize(5, 3);
  pic->ScanLine(1)[0] = 90;
  TVistrelProc p(nullptr);
  p.SetAttachedTImage(image);
  p.Flip(0);
  // Mirroring a row of 5 pixels moves pixel 0 to pixel 4, whose first byte is 4 * 3 = 12. The row
  // itself stays the same.
  EXPECT_EQ(pic->ScanLine(1)[12], 90);
  EXPECT_TRUE(pic->GetModified());
  // Attaching a buffer detaches the control; attaching the control again and
  // then freeing it leaves the component with an empty buffer of its own.
  TVXBitmap other(2, 2, vx24RGB);
  p.SetAttachedBitmap(&other);
  EXPECT_EQ(p.GetAttachedTImage(), nullptr);
  p.SetAttachedTImage(image);
  EXPECT_NE(p.GetWorkBitmap(), &other);
  delete image;
  EXPECT_EQ(p.GetAttachedTImage(), nullptr);
  EXPECT_TRUE(p.GetWorkBitmap()->IsEmpty());
  // The buffer attached earlier belongs to the caller, and neither the switch back to the control
  // nor its deletion may empty it.
  EXPECT_EQ(other.GetWidth(), 2);
}

TEST(ProcFrame, PreviewFontIsCopied) {
  TVistrelProc p(nullptr);
  TFont f;
  f.SetName("DejaVu Sans");
  p.SetPreviewFont(&f);
  EXPECT_EQ(p.GetPreviewFont()->GetName(), "DejaVu Sans");
  // The component holds a font of its own, so the caller's may go away after the call.
  EXPECT_NE(p.GetPreviewFont(), &f);
  // Registration comes before the library scope opens, and the unit is then found started inside
  // it.
  VXRegisterProcUnit();
  TVXLibraryScope library;
  EXPECT_TRUE(TVXLibrary::Instance().UnitStarted("vistrelproc"));
  // Windows gives registered clipboard formats numbers from 0xC000 up.
  EXPECT_GE(VXRawClipboardFormat, 0xC000u);
  EXPECT_EQ(VXFilterPresetNames.size(), 9u);
}

// A layered view built on a base view, as the views are: one IVXView inside, and
// the component finds the layered interface through it.
TEST(ProcFrame, ViewHierarchyWithVirtualInterfaces) {
  class TBaseView : public TComponent, public virtual IVXView {
   public:
    TBaseView() : TComponent(nullptr) {}
    TComponent* GetViewComponent() override { return this; }
    // The handler is not kept, so this view can never call it, and a fixed handle is enough.
    TVXBitmapChangeHandle AddBitmapChangeHandler(TVXBitmapChangeEvent, TObject*) override { return 1; }
    void RemoveBitmapChangeHandler(TVXBitmapChangeHandle) override {}
    int32_t GetBackground() override { return 0; }
    void SetBackground(int32_t) override {}
    TBitmap* GetLegacyBitmap() override { return nullptr; }
    TVXBitmap* GetImageBitmap() override { return &Image; }
    void DoImageChange() override {}
    void SetDpiX(int32_t) override {}
    void SetDpiY(int32_t) override {}
    void Update() override {}
    TVXBitmap Image;
  };
  class TLayeredView : public TBaseView, public IVXLayeredView {
   public:
    bool GetHasSelection() override { return false; }
    TVXMask* GetSelectionMask() override { return nullptr; }
    const int32_t* GetSelectionPoints() override { return nullptr; }
    int32_t GetSelectionPointCount() override { return 0; }
    void SaveSelectionToStream(TStream*) override {}
    void LoadSelectionFromStream(TStream*, int32_t) override {}
    int32_t GetLayerCount() override { return 0; }
    IVXLayer* GetLayer(int32_t) override { return nullptr; }
    int32_t GetCurrentLayerIndex() override { return 0; }
  };
  TLayeredView view;
  view.Image.Allocate(4, 4, vx8g);
  // This conversion compiles only while the view holds a single IVXView; with two it would be
  // ambiguous.
  IVXView* v = &view;
  // Neither class here overrides AsLayeredView, so the answer comes from the interfaces
  // themselves.
  EXPECT_EQ(v->AsLayeredView(), static_cast<IVXLayeredView*>(&view));
  EXPECT_EQ(v->AsVectorView(), nullptr);
  TVistrelProc p(nullptr);
  p.SetAttachedVistrel(&view);
  // The view reports no layers, yet the step must still be stored and remember which source it was
  // saved from.
  p.SaveUndo(vxuLayer);
  EXPECT_EQ(p.GetUndoSource(0), vxuLayer);  // an empty layer stream
}

TEST(ProcFrame, SmallRoutines) {
  EXPECT_EQ(VXCeil(1.2), 2);
  // Negative values tell rounding up or down from truncation: -1.2 goes up to -1 here and down to
  // -2 below.
  EXPECT_EQ(VXCeil(-1.2), -1);
  EXPECT_EQ(VXFloor(-1.2), -2);
  EXPECT_EQ(VXFloor(2.0), 2);
  EXPECT_EQ(VXPackBytes(1, 2, 3, 4), 0x04030201u);
  // The top byte AA is cleared, and the outer two of the remaining bytes, 11 and 33, change
  // places.
  EXPECT_EQ(VXSwapRedBlue(0xAA112233u), 0x00332211u);
  // The colour has red in its lowest byte, while ARGB has it just below alpha, so 0x0000FF becomes
  // FF0000 under the alpha 80.
  EXPECT_EQ(VXColorToARGB(0x0000FF, 0x80), 0x80FF0000u);
  EXPECT_EQ(VXLimit(5, 10, 20), 10);
  EXPECT_EQ(VXLimit(25, 10, 20), 20);
  EXPECT_EQ(VXClampByte(-3), 0);
  EXPECT_EQ(VXRGBToGray(0xFF0000), 53);
  int32_t x1 = 5, y1 = 1, x2 = 2, y2 = 4;
  // The x pair 5, 2 is out of order and gets swapped; the y pair 1, 4 already is in order.
  VXOrderCorners(x1, y1, x2, y2);
  EXPECT_EQ(x1, 2);
  EXPECT_EQ(x2, 5);
  uint8_t buf[2] = {0, 0};
  // Bits count from the high end of each byte: bit 9 is in byte 9 / 8 = 1 at position 1, so the
  // mask is 0x80 >> 1 = 0x40. Its neighbour, bit 8, must stay clear.
  VXSetBit(buf, 9, 1);
  EXPECT_EQ(buf[1], 0x40);
  EXPECT_NE(VXGetBit(buf, 9), 0);
  EXPECT_EQ(VXGetBit(buf, 8), 0);
}

}  // namespace
