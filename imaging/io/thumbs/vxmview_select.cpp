// Driving the thumbnail view: the selection (single, multiple with shift ranges,
// control toggles and rectangle regions), the mouse and keyboard handlers, the
// select and deselect events (fired only for user actions) and playback, which
// shows the images one after the other with each image's delay.
#include <algorithm>

#include "vxmview.h"
#include "winuser.h"

namespace {
// Sets a flag for the duration of a handler and puts the old value back.
struct TFlagScope {
  bool& Flag;
  bool Old;
  TFlagScope(bool& F, bool V) : Flag(F), Old(F) { Flag = V; }
  // Restoring in the destructor covers every early return in the handlers, and nested scopes
  // unwind to the value each one found.
  ~TFlagScope() { Flag = Old; }
};
bool Contains(const std::vector<int32_t>& L, int32_t V) { return std::find(L.begin(), L.end(), V) != L.end(); }
}  // namespace

// SelectIndex fills the list only when multiple selection is enabled, so otherwise FSelectedIndex
// alone decides. With nothing selected FSelectedIndex is -1 and an Index of -1 would match it,
// which is why MouseDown tests for a real image first.
bool TVistrelMView::IsSelected(int32_t Index) const {
  return Index == FSelectedIndex || Contains(FMultiSelection, Index);
}

void TVistrelMView::DoImageSelect(int32_t Index) {
  if (OnImageSelect && FUserAction) OnImageSelect(this, Index);
}

void TVistrelMView::DoImageDeselect(int32_t Index) {
  // FDestroying also silences the event, so a handler isn't called while the view is being torn
  // down.
  if (OnImageDeselect && FUserAction && !FDestroying) OnImageDeselect(this, Index);
}

void TVistrelMView::SetSelectedImage(int32_t Index) {
  if (FPlaying || Index < 0 || Index >= GetImageCount()) return;
  // While multi-selecting, the current image has to get through, because SelectIndex may toggle it
  // off.
  if (Index == FSelectedIndex && !FMultiSelecting) return;
  SelectIndex(Index);
  UpdateEx(false);
}

// Changes the selection without repainting; callers do that, so a range can select many images and
// draw once. FSelectionChanged reports whether this call did anything, and MouseUp relies on it.
void TVistrelMView::SelectIndex(int32_t Index) {
  FSelectionChanged = false;
  if (FPlaying || Index < 0 || Index >= GetImageCount()) return;
  if (FSelectedIndex >= 0) ReleaseCurrentBitmap();
  if (FEnableMultiSelect) {
    if (!FMultiSelecting) {
      // A plain selection replaces the whole group, so each former member is reported before the
      // list is emptied.
      for (int32_t i : FMultiSelection) DoImageDeselect(i);
      FMultiSelection.clear();
    } else if (Contains(FMultiSelection, Index)) {
      DoImageDeselect(Index);
      FMultiSelection.erase(std::remove(FMultiSelection.begin(), FMultiSelection.end(), Index),
                            FMultiSelection.end());
      // Without KeepOnReselect this is the toggle: the image leaves the group and nothing is
      // current, though other members stay in the list. With it, the image is appended again
      // below, moving to the end of the list and becoming current.
      if (!KeepOnReselect) {
        FSelectedIndex = -1;
        FSelectionChanged = true;
        return;
      }
    }
    FMultiSelection.push_back(Index);
  }
  FSelectedIndex = Index;
  FCurrentBitmap = nullptr;
  NotifyBitmapChange();
  DoImageSelect(Index);
  FSelectionChanged = true;
}

// Drops the selection without a repaint, so SelectRange can rebuild it at once; Deselect is the
// variant that also redraws.
void TVistrelMView::DeselectAll() {
  if (FSelectedIndex >= 0) ReleaseCurrentBitmap();
  if (FEnableMultiSelect) {
    for (int32_t i : FMultiSelection) DoImageDeselect(i);
    FMultiSelection.clear();
  } else {
    DoImageDeselect(FSelectedIndex);
  }
  FSelectedIndex = -1;
}

void TVistrelMView::Deselect() {
  DeselectAll();
  UpdateEx(false);
}

void TVistrelMView::SelectAtPos(int32_t X, int32_t Y, TShiftState Shift) {
  const bool oldMulti = FMultiSelecting;
  // Either modifier makes SelectIndex add to the group instead of replacing it. The old mode is
  // put back at the end, so it lasts for this call only.
  if (Shift.Contains(ssCtrl) || Shift.Contains(ssShift)) FMultiSelecting = true;
  const int32_t i = ImageAt(X, Y);
  if (i != -1) {
    const int32_t b = FSelectedIndex;
    // With nothing selected (b is -1) the range starts at the first image.
    if (FEnableMultiSelect && Shift.Contains(ssShift) && (i != b || FMultiSelecting)) {
      // The region is the grid rectangle with the current image and the clicked one at opposite
      // corners. With b at row 0, column 2 and i at row 2, column 1 it spans rows 0 to 2 and
      // columns 1 to 2. Cells without an image are skipped by the range test on k.
      if (MultiSelectionOptions.Contains(vxmoRegion)) {
        const int32_t r0 = std::min(GetImageRow(b), GetImageRow(i)), r1 = std::max(GetImageRow(b), GetImageRow(i));
        const int32_t c0 = std::min(GetImageCol(b), GetImageCol(i)), c1 = std::max(GetImageCol(b), GetImageCol(i));
        for (int32_t r = r0; r <= r1; ++r)
          for (int32_t c = c0; c <= c1; ++c) {
            const int32_t k = ImageAtGridPos(r, c);
            if (k != FSelectedIndex && k != i && k >= 0 && k < GetImageCount() && !Contains(FMultiSelection, k))
              SelectIndex(k);
          }
      } else if (b < i) {
        // Only the images strictly between are added here: from b = 2 to i = 5 that is 3 and 4,
        // and from 5 back to 2 it is 4 and 3. Those already in the group are passed over, since
        // selecting them again could toggle them off.
        for (int32_t k = b + 1; k < i; ++k)
          if (!Contains(FMultiSelection, k)) SelectIndex(k);
      } else {
        for (int32_t k = b - 1; k > i; --k)
          if (!Contains(FMultiSelection, k)) SelectIndex(k);
      }
    }
    // The image under the point comes last so that it ends up as FSelectedIndex.
    SelectIndex(i);
    if (FVisibleSelection) UpdateEx(false);
    NotifyBitmapChange();
  }
  FMultiSelecting = oldMulti;
}

// A shift range from Anchor to the point (X, Y): the anchor, then everything up to
// the image under the point.
void TVistrelMView::SelectRange(int32_t From, int32_t To, TShiftState Shift, int32_t X, int32_t Y) {
  (void)To;
  const bool oldMulti = FMultiSelecting, oldKeep = KeepOnReselect;
  // With multi-selecting off, the anchor starts a fresh group. KeepOnReselect stays on until the
  // end, so a point on the anchor itself keeps it selected instead of toggling it off.
  FMultiSelecting = false;
  KeepOnReselect = true;
  DeselectAll();
  SelectIndex(From < 0 ? 0 : From);
  FMultiSelecting = oldMulti;
  SelectAtPos(X, Y, Shift);
  KeepOnReselect = oldKeep;
}

void TVistrelMView::MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  TVXView::MouseDown(Button, Shift, X, Y);
  TFlagScope ua(FUserAction, true);
  if (FDoubleClicked) {
    FDoubleClicked = false;
    return;
  }
  if (TCustomForm* form = GetParentForm(this); form && form->GetVisible() && CanFocus()) SetFocus();
  // The press point and the view origin are kept together because MouseMove and MouseUp compute
  // scrolling from them.
  FPressX = X;
  FPressY = Y;
  FPressViewX = FViewX;
  FPressViewY = FViewY;
  FPressIndex = FDragIndex = ImageAt(X, Y);
  FSelectedOnPress = false;
  FMousePressed = true;
  FSelectionChanged = false;
  if (MultiSelectionOptions.Contains(vxmoSelectOnMouseUp) || Button != mbLeft || !FMouseInteract.Contains(mmiSelect) ||
      FPlaying)
    return;
  const int32_t under = ImageAt(X, Y);
  if (Shift.Contains(ssShift) && FEnableMultiSelect) {
    // FAnchorIndex is left alone here, so repeated shift clicks all pivot on the image of the last
    // press without shift.
    SelectRange(FAnchorIndex, under, Shift, X, Y);
    FSelectedOnPress = true;
  } else if (under >= 0 && IsSelected(under)) {
    FAnchorIndex = under;  // the release decides (a selected group can be dragged)
  } else {
    FAnchorIndex = under;
    SelectAtPos(X, Y, Shift);
  }
}

void TVistrelMView::MouseMove(TShiftState Shift, int32_t X, int32_t Y) {
  TVXView::MouseMove(Shift, X, Y);
  if (!GetMouseCapture() || !FMousePressed) return;
  TFlagScope ua(FUserAction, true);
  if (FMouseInteract.Contains(mmiSelect) && FEnableMultiSelect && !FPlaying) {
    const int32_t i = ImageAt(X, Y);
    // The range is rebuilt only when the pointer reaches another image, not on each movement
    // within one.
    if (i != -1 && i != FDragIndex) {
      FDragIndex = i;
      SelectRange(FPressIndex, i, Shift | TShiftState{ssShift}, X, Y);
    }
  }
  if (FMouseInteract.Contains(mmiScroll) && (X != FPressX || Y != FPressY)) {
    // The origin is worked out from the press, not from the last move, so nothing accumulates: a
    // view at 100 pressed at X = 50 and dragged to 30 goes to 120.
    SetViewXY(FPressViewX + FPressX - X, FPressViewY + FPressY - Y);
    DoViewChange(0);
  }
}

void TVistrelMView::MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  TVXView::MouseUp(Button, Shift, X, Y);
  TFlagScope ua(FUserAction, true);
  if (!FMousePressed) return;
  FMousePressed = false;
  if (FDragging || FPlaying || Button != mbLeft) return;
  if (MultiSelectionOptions.Contains(vxmoSelectOnMouseUp)) {
    if (!FSelectedOnPress && FMouseInteract.Contains(mmiSelect)) SelectAtPos(X, Y, Shift);
  } else if (!FSelectionChanged) {
    SelectAtPos(X, Y, Shift);
  }
  if (FMouseInteract.Contains(mmiScroll)) SetViewXY(FPressViewX + FPressX - X, FPressViewY + FPressY - Y);
}

void TVistrelMView::WMLButtonDblClk(TMessage& M) {
  // Set before the base handler, so that a MouseDown it raises clears the flag and returns without
  // touching the selection.
  FDoubleClicked = true;
  TVXView::WMLButtonDblClk(M);
}

void TVistrelMView::WMSetFocus(TMessage& M) {
  TVXView::WMSetFocus(M);
  Invalidate();
}

void TVistrelMView::WMKillFocus(TMessage& M) {
  TVXView::WMKillFocus(M);
  Invalidate();
}

void TVistrelMView::CMWantSpecialKey(TMessage& M) {
  TVXView::CMWantSpecialKey(M);
  // Page, End, Home and arrow keys have consecutive codes, the same eight that KeyDown maps.
  // Claiming them keeps the form from using the arrows to move the focus.
  if (M.WParam >= VK_PRIOR && M.WParam <= VK_DOWN) M.Result = 1;
}

void TVistrelMView::KeyDown(uint16_t& Key, TShiftState Shift) {
  TVXView::KeyDown(Key, Shift);
  TFlagScope ua(FUserAction, true);
  if (FPlaying || !FKeyInteract.Contains(mkiMoveSelected)) return;
  int32_t kind;
  switch (Key) {
    case VK_PRIOR: kind = 7; break;
    case VK_NEXT: kind = 6; break;
    case VK_END: kind = 5; break;
    case VK_HOME: kind = 4; break;
    case VK_LEFT: kind = 0; break;
    case VK_UP: kind = 2; break;
    case VK_RIGHT: kind = 1; break;
    case VK_DOWN: kind = 3; break;
    default: return;
  }
  const bool multi = FEnableMultiSelect && (Shift.Contains(ssCtrl) || Shift.Contains(ssShift));
  // Without a modifier both scopes write back the current value and so change nothing.
  TFlagScope ms(FMultiSelecting, multi ? true : FMultiSelecting);
  TFlagScope kr(KeepOnReselect, multi ? true : KeepOnReselect);
  MoveSelection(kind);
  DoViewChange(0);
  UpdateEx(false);
}

void TVistrelMView::MoveSelection(int32_t Kind) {
  const int32_t count = GetImageCount();
  if (count == 0) return;
  const int32_t c = EffectiveColumns();
  // Only whole rows count: a client height of 500 with borders of 10 and thumbnails of 100 gives
  // 490 / 110 = 4 rows, so 3 columns make a page of 12.
  const int32_t rows = (FVertBorder + FThumbHeight) > 0 ? (GetClientHeight() - FVertBorder) / (FVertBorder + FThumbHeight)
                                                        : 0;
  const int32_t page = c * rows;
  const int32_t s = FSelectedIndex;
  int32_t n = s;
  switch (Kind) {
    case 0: if (s == -1) return; n = s - 1; break;
    case 1: n = s + 1; break;
    case 2:
      if (s == -1) return;
      // A zero FGridWidth makes up and down step by one image; otherwise they move a full row, or
      // stay put where that would leave the images.
      n = FGridWidth == 0 ? s - 1 : (s - c >= 0 ? s - c : s);
      break;
    case 3: n = FGridWidth == 0 ? s + 1 : (s + c < count ? s + c : s); break;
    case 4: n = 0; break;
    case 5: n = count - 1; break;
    case 6: n = std::min(s + page, count - 1); break;
    case 7: if (s == -1) return; n = std::max(s - page, 0); break;
    default: return;
  }
  // An n of -1 or count, from stepping past either end, is refused there and the selection stays.
  SetSelectedImage(n);
  const int32_t sel = FSelectedIndex;
  if (sel < 0 || GetImageVisibility(sel) == 2) return;
  const int32_t x = GetImageX(sel), y = GetImageY(sel);
  auto scrollBack = [&] {
    SetViewY(y - FVertBorder);
    if (GetImageVisibility(sel) != 2) SetViewX(x - FHorizBorder);
  };
  auto scrollForward = [&] {
    // Puts the lower border at the bottom edge: y = 600, height 100, border 10 and a client height
    // of 500 give 210. The horizontal move follows only if the image still isn't at visibility 2.
    SetViewY(y + FThumbHeight + FVertBorder - GetClientHeight());
    if (GetImageVisibility(sel) != 2) SetViewX(x + FThumbWidth + FHorizBorder - GetClientWidth());
  };
  switch (Kind) {
    case 0: SetViewXY(x - FHorizBorder, y - FVertBorder); break;
    case 1:
      SetViewXY(x + FThumbWidth + FHorizBorder - GetClientWidth(), y + FThumbHeight + FVertBorder - GetClientHeight());
      break;
    case 2: case 7: scrollBack(); break;
    case 4: SetViewXY(0, 0); break;
    default: scrollForward(); break;
  }
}

// ---- playback ---------------------------------------------------------------------------

void TVistrelMView::SetPlaying(bool Value) {
  if (Value == FPlaying) return;
  if (Value) {
    FSavedDisplayMode = FDisplayMode;
    FSavedSelectedIndex = FSelectedIndex;
    Deselect();
  }
  // The flag changes before PlayFrame, which on a stop only kills the timer, and before
  // SetSelectedImage, which refuses to work while playing.
  FPlaying = Value;
  PlayFrame();
  if (!Value) {
    if (FPlayTimer && HandleAllocated()) KillTimer(GetHandle(), 1);
    FPlayTimer = false;
    SetDisplayMode(FSavedDisplayMode);
    SetSelectedImage(FSavedSelectedIndex);
  }
}

void TVistrelMView::PlayFrame() {
  // The event handler or Paint may lead back here; a nested step would advance the frame twice.
  if (FInPlayStep || FDestroying) return;
  TFlagScope guard(FInPlayStep, true);
  if (FPlayTimer && HandleAllocated()) KillTimer(GetHandle(), 1);
  FPlayTimer = false;
  if (!FPlaying) return;
  if (FDisplayMode != mdSingle) {
    FDisplayMode = mdSingle;
    Update();
  }
  // With no images this gives -1, and the step ends without arming the timer.
  FPlayFrame = std::min(FPlayFrame, GetImageCount() - 1);
  if (FPlayFrame < 0) {
    FPlayFrame = 0;
    return;
  }
  // FPlayFrame moves on below, but the delay must be that of the image just shown.
  const int32_t shown = FPlayFrame;
  if (OnPlayFrame) OnPlayFrame(this, shown);
  if (HandleAllocated()) {
    Paint();
    // Paint has just drawn everything, so the pending update region is dropped to avoid a second
    // drawing.
    ValidateRect(GetHandle(), nullptr);
  }
  if (shown == GetImageCount() - 1) {
    FPlayFrame = 0;
    NotifyBitmapChange();
    if (!PlayLoop) {
      FPlaying = false;
      return;
    }
  } else {
    ++FPlayFrame;
  }
  if (HandleAllocated()) {
    // Each step kills the timer and arms it anew, which lets every image have its own delay, with
    // a floor of 10 milliseconds.
    SetTimer(GetHandle(), 1, static_cast<UINT>(std::max(GetImageDelayTime(shown), 10)), nullptr);
    FPlayTimer = true;
  }
}

void TVistrelMView::Dispatch(TMessage& Message) {
  // Timer 1 is the one PlayFrame arms; other timers go on to the base class.
  if (Message.Msg == WM_TIMER && Message.WParam == 1) {
    PlayFrame();
    return;
  }
  TVXView::Dispatch(Message);
}
