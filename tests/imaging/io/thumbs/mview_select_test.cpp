// Driving the thumbnail view: clicks with shift and control, region and range
// selections, keys, events only for user actions, and playback timing on the
// headless window system's virtual clock.
#include <set>

#include "mview_testutil.h"

using namespace mviewtest;

namespace {
// Expects an empty view: index i is then the end of the list, so image i stays at index i.
void AddImages(TVistrelMView* V, int32_t N) {
  for (int32_t i = 0; i < N; ++i) {
    V->InsertImage(i);
    V->SetImageBitmap(i, Solid(4, 4, TVXRGB{}).get());
  }
}
// A left click at the centre of image Index's cell, with the given key flags.
void ClickCell(TVistrelMView* V, int32_t Index, WPARAM Keys = 0) {
  // Image positions count from the start of the scrolled content, so the view offset is taken off
  // to get client coordinates. The added 50 is half of the 100 pixel cell.
  const LPARAM at = MAKELPARAM(V->GetImageX(Index) - V->GetViewX() + 50, V->GetImageY(Index) - V->GetViewY() + 50);
  V->Perform(WM_LBUTTONDOWN, MK_LBUTTON | Keys, at);
  // The release carries the key flags without MK_LBUTTON, since the button is no longer down by
  // then.
  V->Perform(WM_LBUTTONUP, Keys, at);
}
// Drops the order of a selection list, for tests where membership matters and the sequence does
// not.
std::set<int32_t> AsSet(const std::vector<int32_t>& L) { return std::set<int32_t>(L.begin(), L.end()); }
}  // namespace

TEST(MViewSelect, ShiftClickSelectsTheRegionBetweenTwoCells) {
  TMViewHost h(540, 330);
  TVistrelMView* v = h.View;
  v->SetGridWidth(5);
  v->SetEnableMultiSelect(true);
  v->MultiSelectionOptions = {vxmoRegion};
  AddImages(v, 15);
  ClickCell(v, 1);                // row 0, column 1
  ClickCell(v, 13, MK_SHIFT);     // row 2, column 3
  // With five columns, image 1 is row 0, column 1 and image 13 is row 2, column 3. The region is
  // rows 0 to 2 by columns 1 to 3, so 4, 5, 9 and 10 stay out although they lie between the two
  // indexes.
  EXPECT_EQ(AsSet(v->GetMultiSelection()), (std::set<int32_t>{1, 2, 3, 6, 7, 8, 11, 12, 13}));
  EXPECT_EQ(v->GetSelectedImage(), 13);
}

TEST(MViewSelect, ShiftRangesRunBothWays) {
  struct TCase {
    int32_t From, To;
    // The lists are compared in order: a range runs from the image clicked first towards the
    // shifted click, so 6 to 2 gives a descending list.
    std::vector<int32_t> Order;
  } cases[] = {{2, 6, {2, 3, 4, 5, 6}}, {6, 2, {6, 5, 4, 3, 2}}};
  for (const TCase& c : cases) {
    TMViewHost h(760, 130);
    TVistrelMView* v = h.View;
    v->SetEnableMultiSelect(true);
    AddImages(v, 7);
    ClickCell(v, c.From);
    ClickCell(v, c.To, MK_SHIFT);
    EXPECT_EQ(v->GetMultiSelection(), c.Order) << c.From << " to " << c.To;
  }
}

// With nothing selected a shift selection runs from the first image.
TEST(MViewSelect, AShiftRangeWithNothingSelectedStartsAtTheFirstImage) {
  struct TCase {
    // Image 6 is row 1, column 1 of five columns, so the region from image 0 covers 0, 1, 5 and 6.
    // The plain range to image 3 takes each index from 0 to 3.
    bool Region;
    std::set<int32_t> Want;
  } cases[] = {{false, {0, 1, 2, 3}}, {true, {0, 1, 5, 6}}};
  for (const TCase& c : cases) {
    TMViewHost h(540, 330);
    TVistrelMView* v = h.View;
    v->SetGridWidth(5);
    v->SetEnableMultiSelect(true);
    if (c.Region) v->MultiSelectionOptions = {vxmoRegion};
    AddImages(v, 10);
    ASSERT_EQ(v->GetSelectedImage(), -1);
    const int32_t target = c.Region ? 6 : 3;
    v->SelectAtPos(v->GetImageX(target) - v->GetViewX() + 50, v->GetImageY(target) - v->GetViewY() + 50,
                   TShiftState{ssShift});
    EXPECT_EQ(AsSet(v->GetMultiSelection()), c.Want) << c.Region;
    EXPECT_EQ(v->GetSelectedImage(), target);
  }
}

TEST(MViewSelect, ControlClickTogglesAndPlainClicksReselect) {
  TMViewHost h(540, 130);
  TVistrelMView* v = h.View;
  v->SetEnableMultiSelect(true);
  AddImages(v, 4);
  ClickCell(v, 1);
  ClickCell(v, 3, MK_CONTROL);
  EXPECT_EQ(v->GetMultiSelection(), (std::vector<int32_t>{1, 3}));
  ClickCell(v, 1, MK_CONTROL);  // off again
  EXPECT_EQ(v->GetMultiSelection(), (std::vector<int32_t>{3}));
  // Image 3 is still in the multi-selection, yet toggling image 1 off leaves no current image.
  EXPECT_EQ(v->GetSelectedImage(), -1);
  ClickCell(v, 2);
  EXPECT_EQ(v->GetMultiSelection(), (std::vector<int32_t>{2}));
}

TEST(MViewSelect, EventsFireForUserActionsOnly) {
  TMViewHost h(540, 130);
  TVistrelMView* v = h.View;
  AddImages(v, 4);
  std::vector<int32_t> selected, deselected;
  v->OnImageSelect = [&](TObject*, int32_t i) { selected.push_back(i); };
  v->OnImageDeselect = [&](TObject*, int32_t i) { deselected.push_back(i); };
  // Selection changes made by calls must stay silent; the clicks and the key below must raise the
  // events.
  v->SetSelectedImage(2);
  v->Deselect();
  v->SetSelectedImage(1);
  EXPECT_TRUE(selected.empty());
  EXPECT_TRUE(deselected.empty());
  ClickCell(v, 3);
  ClickCell(v, 3);  // again: selected again, no toggle
  EXPECT_EQ(selected, (std::vector<int32_t>{3, 3}));
  EXPECT_EQ(v->GetSelectedImage(), 3);
  uint16_t key = VK_LEFT;
  v->Perform(WM_KEYDOWN, key, 0);
  EXPECT_EQ(v->GetSelectedImage(), 2);
  EXPECT_EQ(selected.back(), 2);
}

TEST(MViewSelect, ArrowKeysFromNoSelection) {
  struct TCase {
    uint16_t Key;
    // The missing selection counts as index -1 and the step is added to it: right gives -1 + 1 =
    // 0, down in four columns gives -1 + 4 = 3. Left has nowhere to go and stays at -1.
    int32_t GridWidth, Want;
  } cases[] = {{VK_RIGHT, 0, 0}, {VK_DOWN, 4, 3}, {VK_LEFT, 4, -1}, {VK_END, 4, 9}, {VK_HOME, 4, 0}};
  for (const TCase& c : cases) {
    TMViewHost h(440, 440);
    TVistrelMView* v = h.View;
    v->SetGridWidth(c.GridWidth);
    AddImages(v, 10);
    v->Perform(WM_KEYDOWN, c.Key, 0);
    EXPECT_EQ(v->GetSelectedImage(), c.Want) << "key " << c.Key;
  }
}

TEST(MViewSelect, DraggingWithScrollMovesTheView) {
  TMViewHost h(220, 130);
  TVistrelMView* v = h.View;
  v->SetMouseInteract({mmiScroll});
  AddImages(v, 6);
  v->Update();
  v->Perform(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(100, 50));
  v->Perform(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(70, 50));
  // Dragging 30 pixels to the left, from 100 to 70, moves the view 30 pixels to the right.
  EXPECT_EQ(v->GetViewX(), 30);
  // Far past the end of the content, the offset must stop at the maximum. -5000 still fits the
  // signed 16 bits that a coordinate has in the message.
  v->Perform(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(-5000, 50));
  int32_t mx, my;
  v->GetMaxViewXY(mx, my);
  EXPECT_EQ(v->GetViewX(), mx);
  v->Perform(WM_LBUTTONUP, 0, MAKELPARAM(-5000, 50));
}

TEST(MViewSelect, PlaybackShowsEachImageForItsDelay) {
  THeadlessBackend* b = EnsureHeadless();
  TMViewHost h(220, 130);
  TVistrelMView* v = h.View;
  std::vector<int32_t> frames;
  v->OnPlayFrame = [&](TObject*, int32_t f) { frames.push_back(f); };
  v->SetPlaying(true);  // no images: nothing happens
  EXPECT_TRUE(frames.empty());
  // Stopped again before images are added, so that the later start is a real change of state.
  v->SetPlaying(false);
  AddImages(v, 3);
  v->SetImageDelayTime(1, 500);
  v->SetImageDelayTime(2, 2000);
  v->SetSelectedImage(1);
  v->SetPlaying(true);
  EXPECT_EQ(v->GetDisplayMode(), mdSingle);
  // Playback begins at image 0 at once, before the clock moves, although image 1 is selected.
  EXPECT_EQ(frames, std::vector<int32_t>{0});
  struct TStep {
    uint32_t Ms;
    // Steps come in pairs, one stopping a millisecond short of a change and one reaching it. Image
    // 0, given no delay, holds for 10 ms, image 1 for 500 and image 2 for 2000; then playback
    // wraps to image 0 for another 10.
    size_t Count;
  } steps[] = {{9, 1}, {1, 2}, {499, 2}, {1, 3}, {1999, 3}, {1, 4}, {9, 4}, {1, 5}};
  for (const TStep& s : steps) {
    b->AdvanceClock(s.Ms);
    EXPECT_EQ(frames.size(), s.Count) << "after " << s.Ms;
  }
  EXPECT_EQ(frames, (std::vector<int32_t>{0, 1, 2, 0, 1}));
  v->SetSelectedImage(0);  // ignored while playing
  v->SetPlaying(false);
  EXPECT_EQ(v->GetDisplayMode(), mdGrid);
  EXPECT_EQ(v->GetSelectedImage(), 1);
  // Once stopped, no timer may deliver further frames, however far the clock runs.
  b->AdvanceClock(5000);
  EXPECT_EQ(frames.size(), 5u);
}

TEST(MViewSelect, KeyMovesScrollTheNewSelectionIntoView) {
  TMViewHost h(230, 230);  // two columns, two rows visible
  TVistrelMView* v = h.View;
  v->SetGridWidth(2);
  AddImages(v, 20);
  struct TStep {
    uint16_t Key;
    int32_t Want;
  } steps[] = {{VK_END, 19}, {VK_PRIOR, 15}, {VK_UP, 13}, {VK_HOME, 0}, {VK_NEXT, 4}, {VK_DOWN, 6}, {VK_RIGHT, 7}};
  for (const TStep& s : steps) {
    v->Perform(WM_KEYDOWN, s.Key, 0);
    EXPECT_EQ(v->GetSelectedImage(), s.Want) << "key " << s.Key;
    EXPECT_EQ(v->GetImageVisibility(s.Want), 2) << "key " << s.Key;
  }
}
