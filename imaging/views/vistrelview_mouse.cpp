// Mouse and keyboard interaction of the view: the MouseInteract set with its
// exclusions, the press / move / release machine that scrolls, selects, moves
// selections and moves, resizes and rotates layers, zoom clicks, the wheel, the
// hover cursors, interaction hints and the automatic scrolling during drags.
#include "vistrelview.h"

#include <algorithm>
#include <cmath>

#include "forms.h"
#include "vxutils.h"
#include "winuser.h"

namespace {

// Everything that a layer gesture displaces. SetMouseInteract subtracts this set when it settles
// on moving, resizing or rotating layers, so that one press cannot mean both a selection and a
// layer gesture.
const TVXMouseInteract kNonLayerItems{miZoom,           miScroll,          miSelect,     miSelectPolygon,
                                      miSelectCircle,   miSelectZoom,      miSelectMagicWand, miSelectLasso};
// Tools for which HoverCursor looks at selection grips and at the existing selection. miSelectZoom
// is left out: its rectangle is popped again when the button is released, so there is nothing to
// grab afterwards.
const TVXMouseInteract kSelectionItems{miSelect, miSelectPolygon, miSelectCircle, miSelectMagicWand, miSelectLasso};

// True when Item is being switched on by this change. An item that was in the old set already does
// not count, which lets the newest choice decide what has to give way.
bool Added(TVXMouseInteract Value, TVXMouseInteract Old, TVXMouseInteractItems Item) {
  return Value.Contains(Item) && !Old.Contains(Item);
}

}  // namespace

// ---------------------------------------------------------------------------
// The interaction set

void TVistrelView::SetMouseInteract(TVXMouseInteract Value) {
  // An equal set returns before any work, so assigning the current mode again does not finish a
  // polygon that is still being drawn.
  if (Value == FMouseInteract) return;
  // Any change of the set finishes a click-by-click polygon first, even if the new set still holds
  // miSelectPolygon. Otherwise FPolygonDrawing would stay on and MouseMove would go on drawing the
  // rubber line in the new mode.
  if (FPolygonDrawing && FMouseInteract.Contains(miSelectPolygon)) {
    if (!FPolygon.Points.empty()) FPolygon.Points.pop_back();
    while (FPolygon.LastIsSeparator()) FPolygon.Points.pop_back();
    // The points have just been cut at the end, so the box has to be recomputed before
    // EndSelection works with the polygon.
    FPolygon.UpdateBox();
    FSelectionMask->Empty();
    EndSelection();
    FPolygonDrawing = false;
    Invalidate();
  }
  // The chain below compares the request with the old set, and the first match wins. With
  // {miSelect} old and {miZoom, miScroll, miSelect} requested, miScroll is the new item, the first
  // branch applies and {miZoom, miScroll} remains.
  const TVXMouseInteract old = FMouseInteract;
  // Intersecting keeps miZoom if the caller asked for it but does not add it. The polygon and
  // magic wand branches assign instead, because those two tools tolerate no companion, not even
  // zoom clicks.
  if (Added(Value, old, miScroll)) Value &= TVXMouseInteract{miZoom, miScroll};
  else if (Added(Value, old, miSelect)) Value &= TVXMouseInteract{miZoom, miSelect};
  else if (Added(Value, old, miSelectPolygon)) Value = TVXMouseInteract{miSelectPolygon};
  else if (Added(Value, old, miSelectCircle)) Value &= TVXMouseInteract{miZoom, miSelectCircle};
  else if (Added(Value, old, miSelectLasso)) Value &= TVXMouseInteract{miZoom, miSelectLasso};
  else if (Added(Value, old, miSelectZoom)) Value &= TVXMouseInteract{miZoom, miSelectZoom};
  else if (Added(Value, old, miZoom))
    Value = Value - TVXMouseInteract{miSelectPolygon, miSelectMagicWand, miMoveLayers, miResizeLayers, miRotateLayers};
  else if (Added(Value, old, miSelectMagicWand)) Value = TVXMouseInteract{miSelectMagicWand};
  else if (Value.Contains(miRotateLayers)) Value = Value - kNonLayerItems - TVXMouseInteract{miResizeLayers};
  else if (Value.Contains(miMoveLayers)) {
    // The layer branches test for presence, not for a fresh addition: they are reached when no
    // other item was newly added. Moving and resizing may stay on together, and so may moving and
    // rotating, but resizing and rotating exclude each other.
    Value = Value - kNonLayerItems;
    if (Value.Contains(miResizeLayers)) Value.Exclude(miRotateLayers);
  } else if (Value.Contains(miResizeLayers)) {
    Value = Value - kNonLayerItems - TVXMouseInteract{miRotateLayers};
  }
  // The layers are prepared for the new mode while FMouseInteract still holds the old one. Every
  // set without miRotateLayers goes through LayersFixRotations, including a change between two
  // selection tools.
  if (Value.Contains(miRotateLayers)) LayersCropBorders(-1);
  else LayersFixRotations(-1);
  FMouseInteract = Value;
  // Painting reads its own three flags instead of the set, so they must be passed on with each
  // change, or boxes and grips of the former mode would stay visible.
  SetMouseInteractLayers(Value.Contains(miMoveLayers), Value.Contains(miResizeLayers),
                         Value.Contains(miRotateLayers));
}

// Subtracts the distance, so a caller passes how far the view scrolled, not how far the picture
// shifted. After a scroll of 20 to the right an anchor at 150 becomes 130 and still lies on the
// same picture column.
void TVistrelView::OffsetMouseAnchors(int32_t DX, int32_t DY) {
  FRubberX -= DX;
  FRubberY -= DY;
  FLastX -= DX;
  FLastY -= DY;
  FLastRawX -= DX;
  FLastRawY -= DY;
}

// One step per call: a mouse held outside the view scrolls by its distance from
// the edge each time it moves, not all the way to the end at once.
bool TVistrelView::AutoScroll() {
  FAutoScrollBusy = true;
  // The last position seen by the mouse handlers is the fallback if the system cannot tell where
  // the cursor is.
  TPoint p{FLastRawX, FLastRawY};
  if (::GetCursorPos(p) && HandleAllocated()) p = ScreenToClient(p);
  int32_t dx = 0, dy = 0;
  // The distance is counted from the nearest pixel inside the extent. With an offset of 0 and a
  // width of 400, a cursor at 430 gives 430 - 399 = 31, and a cursor inside gives 0.
  if (p.X < FOffsetX) dx = p.X - FOffsetX;
  else if (p.X > FOffsetX + FExtentWidth - 1) dx = p.X - (FOffsetX + FExtentWidth - 1);
  if (p.Y < FOffsetY) dy = p.Y - FOffsetY;
  else if (p.Y > FOffsetY + FExtentHeight - 1) dy = p.Y - (FOffsetY + FExtentHeight - 1);
  bool scrolled = false;
  if (dx != 0 || dy != 0) {
    // The shift is measured from the view position before and after, not taken from dx and dy, so
    // the anchors stay right when SetViewXY settles on another position than the one asked for,
    // for instance at the end of the picture.
    const int32_t ox = FViewX, oy = FViewY;
    SetViewXY(FViewX + dx, FViewY + dy);
    const int32_t mx = ox - FViewX, my = oy - FViewY;
    if (mx != 0 || my != 0) {
      scrolled = true;
      // The picture moved by (mx, my) in the window, so the press position and the last positions
      // move with it. The drag code subtracts those last positions from the current one, which is
      // how the scrolled distance enters the movement of a layer or selection.
      FDownX += mx;
      FDownY += my;
      FDownClampedX += mx;
      FDownClampedY += my;
      OffsetMouseAnchors(-mx, -my);
    }
  }
  FAutoScrollBusy = false;
  return scrolled;
}

// ---------------------------------------------------------------------------
// Cursors and hints

void TVistrelView::SetCursor(TCursor Value) {
  // Sets the resting cursor as well as the shown one. SetTempCursor changes FViewCursor alone and
  // so leaves the resting cursor to be restored later.
  FDefaultCursor = Value;
  FViewCursor = Value;
  TControl::SetCursor(Value);
  // Windows asks for a control's cursor when the mouse moves; the direct call makes the new one
  // visible at once.
  if (Screen) ::SetCursor(Screen->GetCursors(Value));
}

void TVistrelView::SetTempCursor(TCursor Number) {
  // Without an owner nothing is changed, not even FViewCursor, so the Shift variants in
  // HoverCursor and KeyDown find the former number there.
  if (!GetOwner()) return;
  FViewCursor = Number;
  TControl::SetCursor(Number);
  if (Screen) ::SetCursor(Screen->GetCursors(Number));
}

TCursor TVistrelView::GripCursor(int32_t Grip) {
  // Opposite grips share a cursor. In the numbering of the layer grips 1 and 3 are one diagonal, 2
  // and 4 the other, 5 and 6 the left and right edges, 7 and 8 the top and bottom edges.
  switch (Grip) {
    case 2:
    case 4: return 1788;
    case 5:
    case 6: return 1789;
    case 7:
    case 8: return 1787;
    default: return 1786;
  }
}

void TVistrelView::SetInteractionHint(const String& Text, int32_t X, int32_t Y, const String& Template) {
  // Stores the hint without drawing it. Paint shows it after the picture, so callers follow this
  // with Update, and MouseUp clears the text to end it.
  FHintText = Text;
  FHintX = X;
  FHintY = Y;
  FHintTemplate = Template;
}

// ---------------------------------------------------------------------------
// Layer grips

std::array<TRect, 9> TVistrelView::GetLayerGripRects(TVXLayer* Layer) {
  // Results are in view coordinates, in a fixed order: corners clockwise from top left (0 to 3),
  // middle of the left, right, top and bottom edge (4 to 7), rotation centre (8). FindLayerGrip
  // and DrawLayerGrips both depend on this order.
  const int32_t s = FLayerGripStyle.Size;
  // Size is half the side: with 4 a grip centred on 10 runs from 6 to 14.
  auto square = [s](TPoint c) { return TRect{c.X - s, c.Y - s, c.X + s, c.Y + s}; };
  auto mid = [](TPoint a, TPoint b) { return TPoint{(a.X + b.X) / 2, (a.Y + b.Y) / 2}; };
  std::array<TPoint, 4> c;
  // Both sources are left behind by the latest DrawLayers. For a rotated layer DrawnRect is merely
  // the box around it, so the true corners are needed to put the grips on the picture.
  if (Layer->Rotate != 0.0) {
    c = Layer->RotatedCorners;
  } else {
    const TRect& r = Layer->DrawnRect;
    c = {TPoint{r.Left, r.Top}, TPoint{r.Right, r.Top}, TPoint{r.Right, r.Bottom}, TPoint{r.Left, r.Bottom}};
  }
  // The centre is kept as a fraction of the bitmap size, so it is turned into a bitmap pixel first
  // and into a view position second.
  const TPoint centre{Layer->LayerToViewX(Round(Layer->Bitmap->GetWidth() * Layer->RotateCenterX)),
                      Layer->LayerToViewY(Round(Layer->Bitmap->GetHeight() * Layer->RotateCenterY))};
  return {square(c[0]),           square(c[1]),           square(c[2]),
          square(c[3]),           square(mid(c[0], c[3])), square(mid(c[1], c[2])),
          square(mid(c[0], c[1])), square(mid(c[3], c[2])), square(centre)};
}

// Returns the grip number, which is the index in GetLayerGripRects plus one, so that 0 can mean no
// grip or no current layer.
int32_t TVistrelView::FindLayerGrip(int32_t X, int32_t Y) {
  if (FCurrentLayer < 0 || FCurrentLayer >= GetLayerCount()) return 0;
  const auto rects = GetLayerGripRects(GetCurrentLayer());
  // The first match wins. On a layer so small that its grips overlap, corners are found before
  // edges and the rotation centre comes last.
  for (size_t i = 0; i < rects.size(); ++i) {
    const TRect& r = rects[i];
    if (X >= r.Left && X <= r.Right && Y >= r.Top && Y <= r.Bottom) return static_cast<int32_t>(i) + 1;
  }
  return 0;
}

// Sizes the current layer in image pixels from a mouse position in view pixels. The edges opposite
// the held grip are meant to stay put, so grips on the left or top change the position along with
// the size.
void TVistrelView::ResizeLayerByGrip(int32_t X, int32_t Y, bool Constrain) {
  TVXLayer* l = GetCurrentLayer();
  const int32_t bw = l->Bitmap->GetWidth(), bh = l->Bitmap->GetHeight();
  // A Width or Height of 0 stands for the bitmap's own size, so the effective size has to be
  // worked out before anything is added to it.
  const int32_t w0 = l->Width != 0 ? l->Width : bw, h0 = l->Height != 0 ? l->Height : bh;
  int32_t f = ViewToBitmapX(X), g = ViewToBitmapY(Y);
  const int32_t fp = ViewToBitmapX(FLastRawX), gp = ViewToBitmapY(FLastRawY);
  const TRect& r0 = FLayerRect0;
  int32_t grip = FLayerGrip;
  // Keeps the proportions of the bitmap, not those of the layer's current size, by deriving one
  // coordinate from the other. For a 200 x 100 bitmap a is 0.5: the bottom right grip dragged 100
  // pixels from the left edge is put 50 pixels below the top.
  if (Constrain && bw > 0 && bh > 0) {
    const double a = static_cast<double>(bh) / bw;
    switch (grip) {
      case 2: g = ViewToBitmapY(Trunc(a * (r0.Right - X)) + r0.Top); break;
      case 4:
      case 5:
        g = ViewToBitmapY(Trunc(a * (r0.Left - X)) + r0.Bottom);
        // An edge grip has to change both dimensions here, so it is treated as a corner for this
        // move. The change is made to the local copy; FLayerGrip keeps the edge, which returns as
        // soon as the constraint is released.
        grip = 4;
        break;
      case 1:
      case 3:
      case 6:
        g = ViewToBitmapY(Trunc(a * (X - r0.Left)) + r0.Top);
        if (grip == 6) grip = 3;
        break;
      case 7:
      case 8:
        // The top and bottom edges lead with Y, so the ratio is applied the other way round: with
        // a = 0.5, 50 pixels of height give 100 of width.
        f = ViewToBitmapX(Trunc((Y - r0.Top) / a) + r0.Left);
        grip = grip == 7 ? 1 : 3;
        break;
      default: break;
    }
  }
  const int32_t left0 = ViewToBitmapX(r0.Left), top0 = ViewToBitmapY(r0.Top);
  switch (grip) {
    case 1:
      // The right edge, PosX + w0, is the fixed side. From PosX 10 and width 100, a drag to 30
      // gives width 80 at position 30, and the edge stays at 110. The floor of 1 also keeps out 0,
      // which would mean the bitmap's own size.
      l->Width = std::max(1, l->PosX + w0 - f);
      l->Height = std::max(1, l->PosY + h0 - g);
      // Once the width is down to 1 the position is no longer moved, otherwise dragging past the
      // opposite edge would push the layer along.
      if (l->Width > 1) l->PosX = f;
      if (l->Height > 1) l->PosY = g;
      break;
    case 2:
      l->Width = std::max(1, f - l->PosX);
      l->Height = std::max(1, l->PosY + h0 - g);
      if (l->Height > 1) l->PosY = g;
      break;
    case 3:
      // Here the top left corner is fixed, and the size is measured from where that corner was
      // drawn at the press.
      l->Width = std::max(1, f - left0);
      l->Height = std::max(1, g - top0);
      break;
    case 4:
      l->Width = std::max(1, l->PosX + w0 - f);
      l->Height = std::max(1, g - top0);
      if (l->Width > 1) l->PosX = f;
      break;
    case 5:
      // The left edge works with the movement since the last event: width 100 with the mouse going
      // from 50 to 45 becomes 105, and the position drops by 5. FLastRawX must therefore still
      // hold the previous position.
      l->Width = std::max(1, w0 + fp - f);
      if (l->Width > 1) l->PosX += f - fp;
      break;
    case 6: l->Width = std::max(1, f - left0); break;
    case 7:
      l->Height = std::max(1, l->PosY + h0 - g);
      if (l->Height > 1) l->PosY = g;
      break;
    case 8: l->Height = std::max(1, h0 + g - gp); break;
    default: break;
  }
}

// ---------------------------------------------------------------------------
// Gestures

void TVistrelView::ClampToLayer(int32_t& X, int32_t& Y) {
  // Needs a current layer that has been drawn, since DrawnRect comes from painting. One pixel past
  // Right and Bottom is allowed, so a selection can reach the far edge. The inner max keeps the
  // upper bound from falling below the lower one, which std::clamp requires.
  const TRect& r = GetCurrentLayer()->DrawnRect;
  X = std::clamp(X, r.Left, std::max(r.Left, r.Right + 1));
  Y = std::clamp(Y, r.Top, std::max(r.Top, r.Bottom + 1));
}

void TVistrelView::NotifyLayerWithCallerBase(TVXLayerEvent Event) {
  // The mouse handlers switch FSelectionBase to the client area for their own arithmetic. An event
  // handler has to see the base the application set, so that one is put in place for the call and
  // the internal one comes back afterwards.
  const TVXSelectionBase own = FSelectionBase;
  if (FInMouseHandler) FSelectionBase = FSavedSelectionBase;
  DoLayerNotify(FCurrentLayer, Event);
  FSelectionBase = own;
}

void TVistrelView::MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  TVXView::MouseDown(Button, Shift, X, Y);
  // The view takes the focus on a press so that KeyDown and KeyUp reach it; the visibility test
  // comes first because a control on a hidden form cannot be focused.
  if (TCustomForm* form = GetParentForm(this); form && form->GetVisible() && CanFocus()) SetFocus();
  FSavedZoomFilter = FZoomFilter;
  if (Button == mbRight && FLeftDown) return;
  // The other buttons have a use in zoom clicks and none elsewhere, so without miZoom they start
  // nothing.
  if (Button != mbLeft && !FMouseInteract.Contains(miZoom)) return;
  if (Button == mbLeft) FLeftDown = true;
  else FOtherButtonDown = true;
  // With a delayed filter, repaints during the gesture are drawn unfiltered; MouseUp copies the
  // saved filter back. Scrolling by hand keeps the filter.
  if (!FMouseInteract.Contains(miScroll) && FDelayZoomFilter) FZoomFilter = rfNone;
  // Mouse positions are client coordinates, so the base is switched for the duration of the
  // handler. The saved value is what NotifyLayerWithCallerBase shows to event handlers.
  FSavedSelectionBase = FSelectionBase;
  FSelectionBase = vxsbClientArea;
  FInMouseHandler = true;
  FDownClampedX = std::clamp(X, FOffsetX, FOffsetX + FExtentWidth);
  FDownClampedY = std::clamp(Y, FOffsetY, FOffsetY + FExtentHeight);
  int32_t cx = X, cy = Y;
  // From here on there are two positions: the raw one, used for layers and their grips, and the
  // one limited to the current layer, used for most selection work.
  ClampToLayer(cx, cy);
  FLastRawX = X;
  FLastRawY = Y;
  FLastX = FDownX = FRubberX = cx;
  FLastY = FDownY = FRubberY = cy;
  // Scrolling by hand is computed from the view position at the press, not step by step, so the
  // distances of single moves cannot add up to an error.
  FScrollDragStartX = FViewX;
  FScrollDragStartY = FViewY;
  FPointCountAtDown = FPolygon.Count();
  if (Button == mbLeft) MouseDownLeft(Shift, X, Y, cx, cy);
  if (Button == mbLeft && FMouseInteract.Contains(miScroll) && IsScrollable()) SetTempCursor(1782);
  FSelectionBase = FSavedSelectionBase;
  FInMouseHandler = false;
}

void TVistrelView::MouseDownLeft(TShiftState Shift, int32_t X, int32_t Y, int32_t CX, int32_t CY) {
  const TVXMouseInteract mi = FMouseInteract;
  // X and Y are raw, CX and CY limited to the layer. The tools are tested in a fixed order,
  // selection tools before layer gestures, and a state of -1 from GetMoveSelectionState means that
  // the press does not pick up the existing selection.
  const bool adds = Shift.Contains(ssShift) && FShiftAddsSelection;
  if (mi.Contains(miSelectPolygon) || mi.Contains(miSelectLasso)) {
    LayersFixRotations(-1);
    DoBeforeSelectionChange();
    FMoveState = GetMoveSelectionState(CX, CY, Shift);
    // The press grabbed the existing selection: DragMove will shift it, and no point may be added
    // to it.
    if (FMoveState != -1) return;
    // Snapping needs a previous point of the same figure, hence the test for a separator. Points
    // are stored in layer coordinates and are converted to the view before being compared with the
    // mouse.
    if ((Shift.Contains(ssAlt) || FConstrainAlways) && FPolygon.Count() > 0 && !FPolygon.LastIsSeparator()) {
      const TPoint& last = FPolygon.Points.back();
      VXSnapLine45(GetCurrentLayer()->LayerToViewX(last.X), GetCurrentLayer()->LayerToViewY(last.Y), CX, CY);
    }
    // The first click of a figure decides about the old selection: with Shift a break keeps the
    // earlier figures, otherwise they are cleared. Later clicks find FPolygonDrawing set and just
    // add points.
    if (!FPolygonDrawing) {
      if (adds) AddSelectionBreak();
      else DeselectNone();
    }
    AddSelectionPointEx(CX, CY);
    FPolygonDrawing = true;
    // Tells the two tools apart from now on: a lasso ends with the release, a polygon stays open
    // between clicks until a double click or a change of mode.
    FLassoMode = mi.Contains(miSelectLasso);
    DoSelectionChanging();
  } else if (mi.Contains(miSelect)) {
    LayersFixRotations(-1);
    DoBeforeSelectionChange();
    // Holding Shift hides the grips, so that an added rectangle can begin on top of one. A grip
    // takes precedence over moving.
    FSelectionGrip = Shift.Contains(ssShift) ? 0 : GetSelectionGrip(X, Y);
    if (FSelectionGrip == 0) FMoveState = GetMoveSelectionState(X, Y, Shift);
    if (FSelectionGrip == 0 && FMoveState == -1) {
      FRectSelecting = true;
      // With a fixed aspect ratio the rectangle begins with the first movement instead of the
      // press.
      if (FSelectionAspectRatio == 0.0) RectSelection(X, Y, Shift);
      DoSelectionChanging();
    } else if (FSelectionGrip != 0) {
      // The box is refreshed and then kept as it was at the press, before resizing starts to
      // change the polygon.
      FPolygon.UpdateBox();
      FGripX1 = FPolygon.X1;
      FGripY1 = FPolygon.Y1;
      FGripX2 = FPolygon.X2;
      FGripY2 = FPolygon.Y2;
    }
  } else if (mi.Contains(miSelectZoom)) {
    FRectSelecting = true;
    DoSelectionChanging();
    // The zoom rectangle borrows the selection. MouseUp pops what is pushed here, so the user's
    // own selection returns once the zoom is done.
    PushSelection();
  } else if (mi.Contains(miSelectCircle)) {
    LayersFixRotations(-1);
    DoBeforeSelectionChange();
    FMoveState = GetMoveSelectionState(CX, CY, Shift);
    if (FMoveState == -1) {
      FCircleSelecting = true;
      FPolygon.Visible = true;
      if (FSelectionAspectRatio == 0.0) CircleSelection(CX, CY, Shift);
      DoSelectionChanging();
    }
  } else if (mi.Contains(miSelectMagicWand)) {
    LayersFixRotations(-1);
    DoBeforeSelectionChange();
    // The press merely finds out whether the selection is being moved; the wand itself runs in
    // MouseUp.
    FMoveState = GetMoveSelectionState(CX, CY, Shift);
  } else if (mi.Contains(miMoveLayers) || mi.Contains(miResizeLayers) || mi.Contains(miRotateLayers)) {
    // In resize mode the rotation centre is a grip too: held, it sizes nothing.
    FLayerGrip = mi.Contains(miResizeLayers) ? FindLayerGrip(X, Y) : 0;
    if (FLayerGrip != 0) {
      // The drawn rectangle at the press becomes the reference for ResizeLayerByGrip. It has to be
      // copied, because each repaint during the drag rewrites DrawnRect.
      LayersFixRotations(-1);
      FLayerRect0 = GetCurrentLayer()->DrawnRect;
      FRotatedCorners0 = GetCurrentLayer()->RotatedCorners;
      return;
    }
    FLayerGrip = 0;
    if (!mi.Contains(miMoveLayers) && !mi.Contains(miRotateLayers)) return;
    // In rotate mode the place of the press decides: on the centre grip it moves the centre, off
    // the current layer it turns the layer, on the layer it falls through to picking and moving.
    if (mi.Contains(miRotateLayers) && FindLayerGrip(X, Y) == vxRotationCenter) {
      FMovingRotationCenter = FCurrentLayer;
    } else if (mi.Contains(miRotateLayers) && FCurrentLayer >= 0 && !IsOnLayer(X, Y, FCurrentLayer)) {
      FRotatingLayer = FCurrentLayer;
    } else {
      FMovingLayer = FindLayerAt(X, Y, true);
      if (FMovingLayer >= 0) {
        // The layer becomes current before the notification, which reports FCurrentLayer. A locked
        // layer can be selected this way too, but it gets no move cursor and DragMove passes over
        // it.
        SetCurrentLayer(FMovingLayer);
        NotifyLayerWithCallerBase(vxlSelected);
        if (!FLayers[static_cast<size_t>(FMovingLayer)]->Locked) SetTempCursor(1790);
      }
    }
  }
}

void TVistrelView::MouseMove(TShiftState Shift, int32_t X, int32_t Y) {
  TVXView::MouseMove(Shift, X, Y);
  FSavedSelectionBase = FSelectionBase;
  FSelectionBase = vxsbClientArea;
  FInMouseHandler = true;
  int32_t cx = X, cy = Y;
  ClampToLayer(cx, cy);
  // A held button means a drag. With no button down the hover cursor is updated, except while a
  // polygon is open between clicks.
  if (FLeftDown || FOtherButtonDown) DragMove(Shift, X, Y, cx, cy);
  else if (!FPolygonDrawing || FLassoMode) HoverCursor(Shift, X, Y);
  if (!FLeftDown && FPolygonDrawing && !FLassoMode) {
    // Painting first removes the previous rubber line; the new one is then drawn straight on the
    // window. The end is snapped with the same rule as the click in MouseDownLeft, so the line
    // shows where the point will land.
    Paint();
    int32_t rx = cx, ry = cy;
    if ((Shift.Contains(ssAlt) || FConstrainAlways) && FPolygon.Count() > 0 && !FPolygon.LastIsSeparator()) {
      const TPoint& last = FPolygon.Points.back();
      VXSnapLine45(GetCurrentLayer()->LayerToViewX(last.X), GetCurrentLayer()->LayerToViewY(last.Y), rx, ry);
    }
    FRubberX = rx;
    FRubberY = ry;
    if (HandleAllocated() && HasParentWindow()) DrawRubberLine();
    DoSelectionChanging();
  }
  if (FSelectionMask->IsPointInside(SelToLayerX(cx), SelToLayerY(cy))) FireWithCallerBase(OnMouseInSel);
  FRubberX = cx;
  FRubberY = cy;
  FSelectionBase = FSavedSelectionBase;
  FInMouseHandler = false;
  // Updated last, because DragMove needs the previous positions to compute its differences.
  FLastX = cx;
  FLastY = cy;
  FLastRawX = X;
  FLastRawY = Y;
}

void TVistrelView::DragMove(TShiftState Shift, int32_t X, int32_t Y, int32_t CX, int32_t CY) {
  if (FMouseInteract.Contains(miScroll)) {
    // The view moves against the mouse so that the picture follows it: started at view position
    // 100, a drag from 50 to 80 leads to 70.
    SetViewXY(FScrollDragStartX - (X - FDownX), FScrollDragStartY - (Y - FDownY));
    return;
  }
  if (FSelectionGrip != 0) {
    AutoScroll();
    const bool constrain = Shift.Contains(ssAlt) || FConstrainAlways || FSelectionAspectRatio > 0.0;
    // The returned grip replaces the held one and is used for the next move, so the grip may
    // change during a drag.
    FSelectionGrip = ResizeSelectionByGrip(FSelectionGrip, CX, CY, constrain);
    DoSelectionChanging();
    return;
  }
  if (FMoveState >= 0) {
    if (FSelectionOptions.Contains(vxsoCanScroll)) AutoScroll();
    // Each position is converted before subtracting, not the difference afterwards. At high zoom a
    // step of one view pixel is less than a layer pixel and would be rounded away every time.
    // FLastX is read after AutoScroll has shifted it, so the scrolled distance counts as well.
    FMoveState = MoveSelection(FMoveState, SelToLayerX(CX) - SelToLayerX(FLastX), SelToLayerY(CY) - SelToLayerY(FLastY),
                               FSelectionOptions.Contains(vxsoCutBorders));
    DoSelectionChanging();
    return;
  }
  const auto layer = [this](int32_t i) { return FLayers[static_cast<size_t>(i)].get(); };
  if (FRectSelecting) {
    RectSelection(CX, CY, Shift);
  } else if (FPolygonDrawing) {
    // Adds a point for each movement with a button held, which draws the lasso and gives a
    // freehand stretch in polygon mode.
    AutoScroll();
    Paint();
    AddSelectionPointEx(CX, CY);
    DoSelectionChanging();
  } else if (FCircleSelecting) {
    CircleSelection(CX, CY, Shift);
  } else if (FMovingLayer >= 0 && FMovingLayer < GetLayerCount() && !layer(FMovingLayer)->Locked) {
    AutoScroll();
    TVXLayer* l = layer(FMovingLayer);
    // Works on raw positions, since limiting them to the layer would hold the layer back.
    // AutoScroll must come first, as it shifts FLastRawX by the distance scrolled.
    l->PosX += ViewToBitmapX(X) - ViewToBitmapX(FLastRawX);
    l->PosY += ViewToBitmapY(Y) - ViewToBitmapY(FLastRawY);
    SetInteractionHint("X=" + std::to_string(l->PosX) + " Y=" + std::to_string(l->PosY), X, Y, "X=000 Y=000");
    Update();
    NotifyLayerWithCallerBase(vxlMoving);
  } else if (FMovingRotationCenter >= 0 && FMovingRotationCenter < GetLayerCount()) {
    TVXLayer* l = layer(FMovingRotationCenter);
    if (l->Bitmap->GetWidth() > 0 && l->Bitmap->GetHeight() > 0) {
      // The centre is stored as a fraction, so it survives a later change of size: column 50 of a
      // bitmap 200 wide gives 0.25. The test above avoids a division by zero.
      l->RotateCenterX = static_cast<double>(l->ViewToLayerX(X)) / l->Bitmap->GetWidth();
      l->RotateCenterY = static_cast<double>(l->ViewToLayerY(Y)) / l->Bitmap->GetHeight();
    }
    SetInteractionHint("X=" + std::to_string(Trunc(l->GetWidth() * l->RotateCenterX)) +
                           " Y=" + std::to_string(Trunc(l->GetHeight() * l->RotateCenterY)),
                       X, Y, "X=000 Y=000");
    Update();
  } else if (FRotatingLayer >= 0 && FRotatingLayer < GetLayerCount() && !layer(FRotatingLayer)->Locked) {
    TVXLayer* l = layer(FRotatingLayer);
    // Four image pixels of movement turn the layer by one degree. Right of the centre dy is
    // negated, above it dx is, so a clockwise drag lowers the angle on every side: 8 pixels down
    // on the right or 8 to the right above the centre both contribute -2.
    double dx = (ViewToBitmapX(X) - ViewToBitmapX(FLastRawX)) / 4.0;
    double dy = (ViewToBitmapY(Y) - ViewToBitmapY(FLastRawY)) / 4.0;
    const int32_t ccx = l->LayerToViewX(Trunc(l->Bitmap->GetWidth() * l->RotateCenterX));
    const int32_t ccy = l->LayerToViewY(Trunc(l->Bitmap->GetHeight() * l->RotateCenterY));
    if (ccx < X) dy = -dy;
    if (Y < ccy) dx = -dx;
    l->SetRotate(l->Rotate + dx + dy);
    SetInteractionHint(std::to_string(Trunc(l->Rotate)) + "\xC2\xB0", X, Y, "0000\xC2\xB0");
    Update();
    NotifyLayerWithCallerBase(vxlRotating);
  } else if (FLayerGrip != 0 && !GetCurrentLayer()->Locked) {
    AutoScroll();
    // Constrain is read on each move, so pressing or releasing Alt takes effect in the middle of a
    // drag.
    ResizeLayerByGrip(X, Y, Shift.Contains(ssAlt) || FConstrainAlways);
    TVXLayer* l = GetCurrentLayer();
    SetInteractionHint(std::to_string(l->GetWidth()) + " x " + std::to_string(l->GetHeight()), X, Y, "0000 x 0000");
    Update();
    NotifyLayerWithCallerBase(vxlResizing);
  }
}

void TVistrelView::HoverCursor(TShiftState Shift, int32_t X, int32_t Y) {
  const TVXMouseInteract mi = FMouseInteract;
  if (!(mi & kSelectionItems).Empty()) {
    const int32_t g = GetSelectionGripEx(X, Y, Shift);
    // Fired for grip 0 too, so a handler also learns that the mouse is on no grip. It sees the
    // application's selection base, as in NotifyLayerWithCallerBase.
    if (OnMouseInResizingGrip) {
      const TVXSelectionBase own = FSelectionBase;
      FSelectionBase = FSavedSelectionBase;
      OnMouseInResizingGrip(this, g);
      FSelectionBase = own;
    }
    // A grip goes before moving, and moving before the Shift variants. The variants replace two
    // particular cursors; once one is showing and Shift is still held, the last test leaves it
    // alone instead of restoring the plain cursor.
    if (g != 0) SetTempCursor(GripCursor(g));
    else if (GetMoveSelectionState(X, Y, Shift) >= 0) SetTempCursor(1790);
    else if (Shift.Contains(ssShift) && FShiftAddsSelection && FViewCursor == 1785) SetTempCursor(1791);
    else if (Shift.Contains(ssShift) && FShiftAddsSelection && FViewCursor == 1793) SetTempCursor(1794);
    else if (!(Shift.Contains(ssShift) && FShiftAddsSelection && (FViewCursor == 1791 || FViewCursor == 1794)))
      RestoreCursor();
    return;
  }
  if (mi.Contains(miRotateLayers)) {
    if (IsOnLayer(X, Y, FCurrentLayer)) {
      RestoreCursor();
      return;
    }
    TVXLayer* l = GetCurrentLayer();
    const int32_t cx = l->LayerToViewX(Trunc(l->Bitmap->GetWidth() * l->RotateCenterX));
    const int32_t cy = l->LayerToViewY(Trunc(l->Bitmap->GetHeight() * l->RotateCenterY));
    // One cursor per quadrant around the rotation centre. Exactly level with or exactly above or
    // below the centre none applies and the cursor stays as it is.
    if (X < cx && Y < cy) SetTempCursor(1814);
    else if (X < cx && Y > cy) SetTempCursor(1811);
    else if (X > cx && Y < cy) SetTempCursor(1812);
    else if (X > cx && Y > cy) SetTempCursor(1813);
    return;
  }
  if (mi.Contains(miResizeLayers) || mi.Contains(miMoveLayers)) {
    // A locked layer offers no grips, so the search goes on to the layer under the mouse.
    const int32_t g = mi.Contains(miResizeLayers) && !GetCurrentLayer()->Locked ? FindLayerGrip(X, Y) : 0;
    if (g != 0) {
      SetTempCursor(g == 9 ? 1786 : GripCursor(g));
      return;
    }
    const int32_t under = FindLayerAt(X, Y, true);
    if (mi.Contains(miMoveLayers) && under >= 0 && !FLayers[static_cast<size_t>(under)]->Locked) SetTempCursor(1790);
    else RestoreCursor();
  }
}

void TVistrelView::RebuildSelectionAfterGesture(TShiftState Shift) {
  // The mask is emptied before EndSelection unless Shift is adding, in which case the earlier mask
  // has to remain for the new figure to be joined to it.
  if (!(Shift.Contains(ssShift) && FShiftAddsSelection)) FSelectionMask->Empty();
  EndSelection();
}

void TVistrelView::ZoomClick(TMouseButton Button, int32_t X, int32_t Y) {
  static const double kIn[] = {2, 5, 10, 25, 33, 50, 75, 100};
  static const double kOut[] = {100, 75, 50, 33, 25, 10, 5, 2};
  // Below 100 % the zoom goes to the next entry of the table: 60 leads to 75 going in and to 50
  // going out. From 100 % inwards and from 200 % outwards it changes by 100 points, so 250 becomes
  // 350 or 150.
  double z = FZoomX;
  const TVXSelectionBase own = FSelectionBase;
  FSelectionBase = FSavedSelectionBase;
  if (Button == mbLeft) {
    if (FMouseInteract.Contains(miScroll)) RestoreCursor();
    if (FZoomX >= 100.0) {
      z = FZoomX + 100.0;
    } else {
      for (const double v : kIn)
        if (v > FZoomX) {
          z = v;
          break;
        }
    }
    if (OnZoomIn) OnZoomIn(this, z);
  } else if (Button == mbRight) {
    if (FZoomX >= 200.0) {
      z = FZoomX - 100.0;
    } else {
      // The smallest entry is preset for a zoom at which no table value is lower.
      z = 2.0;
      for (const double v : kOut)
        if (v < FZoomX) {
          z = v;
          break;
        }
    }
    if (OnZoomOut) OnZoomOut(this, z);
  }
  FSelectionBase = own;
  // The middle button zooms neither way.
  if (Button != mbMiddle && (z != FZoomX || z != FZoomY)) ZoomAt(X, Y, false, z);
  FPolygonDrawing = false;
}

void TVistrelView::MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  TVXView::MouseUp(Button, Shift, X, Y);
  FHintText.clear();
  bool changed = false;
  FSavedSelectionBase = FSelectionBase;
  FSelectionBase = vxsbClientArea;
  FInMouseHandler = true;
  const bool left = Button == mbLeft;
  const TVXMouseInteract mi = FMouseInteract;
  // FDownX was limited to the current layer at the press, X is raw, so the two agree for a press
  // and release at one point of the layer.
  const bool click = X == FDownX && Y == FDownY;
  // Zoom comes first: where it is combined with a selection tool, a plain click zooms and does not
  // clear the selection. The general clean-up further down still runs.
  if (mi.Contains(miZoom) && click && !IsEmpty()) {
    ZoomClick(Button, X, Y);
  } else if (left && mi.Contains(miScroll) && IsScrollable()) {
    SetViewXY(FScrollDragStartX - (X - FDownX), FScrollDragStartY - (Y - FDownY));
    RestoreCursor();
  } else if (left && mi.Contains(miSelectZoom)) {
    FRectSelecting = false;
    // The order matters: the rectangle is finished, the view zooms to it, and then the selection
    // pushed at the press comes back.
    EndSelection();
    ZoomSelection(true, true);
    PopSelection(true, 1);
  } else if (left && mi.Contains(miSelect)) {
    if (!click || FSelectionGrip != 0 || FMoveState != -1) {
      // A new or resized rectangle needs its mask built again. A selection that was just moved is
      // not rebuilt here.
      if (FRectSelecting || FSelectionGrip != 0) RebuildSelectionAfterGesture(Shift);
      FRectSelecting = false;
      FSelectionGrip = 0;
      FMoveState = -1;
      changed = true;
      Update();
    } else {
      FRectSelecting = false;
      DeselectNone();
      changed = true;
    }
  } else if (left && mi.Contains(miSelectCircle)) {
    // With a free aspect ratio the press has already begun a circle; with a fixed one a plain
    // click has made none, so it clears the selection.
    if (click && FMoveState == -1 && FSelectionAspectRatio != 0.0) DeselectNone();
    else if (FCircleSelecting) RebuildSelectionAfterGesture(Shift);
    FCircleSelecting = false;
    FMoveState = -1;
    changed = true;
    Update();
  } else if (!left || !mi.Contains(miSelectLasso)) {
    if (left && mi.Contains(miSelectPolygon)) {
      // Releasing the button does not end a polygon, it just ends a move of the selection.
      if (FMoveState >= 0) {
        FMoveState = -1;
        changed = true;
      }
      Update();
    } else if (left && mi.Contains(miSelectMagicWand)) {
      if (FMoveState < 0) {
        // The temporary cursor stays up while the wand computes its region.
        SetTempCursor(-11);
        MagicWandAt(X, Y, Shift.Contains(ssShift) && FShiftAddsSelection);
        RestoreCursor();
      } else {
        FMoveState = -1;
      }
      changed = true;
      Update();
    }
  } else {
    // A click without movement clears the selection. If the selection was moved instead,
    // FLassoMode is off and neither branch touches it.
    if (click && FMoveState == -1) {
      FPolygonDrawing = false;
      DeselectNone();
    } else if (FLassoMode) {
      FPolygonDrawing = false;
      RebuildSelectionAfterGesture(Shift);
    }
    FLassoMode = false;
    FPolygonDrawing = false;
    FMoveState = -1;
    changed = true;
    Update();
  }
  if (left) {
    if (FRectSelectionMoving) {
      FSelectionMask->Empty();
      EndSelection();
      FRectSelectionMoving = false;
    }
    if (FMovingLayer >= 0) {
      // The index is cleared before the notification, so a handler that reads the view finds the
      // gesture over. The event follows a press without any movement as well.
      FMovingLayer = -1;
      RestoreCursor();
      NotifyLayerWithCallerBase(vxlMoved);
      Invalidate();
    }
    if (FRotatingLayer >= 0) {
      FRotatingLayer = -1;
      NotifyLayerWithCallerBase(vxlRotated);
      Invalidate();
    }
    FMovingRotationCenter = -1;
    if (FLayerGrip != 0) {
      FLayerGrip = 0;
      NotifyLayerWithCallerBase(vxlResized);
      Update();
    }
    // Every left release returns all gesture fields to rest, whichever branch ran above;
    // MouseDownLeft relies on that, since it sets just the fields of its own tool. The change
    // event comes after this reset.
    FMoveState = -1;
    FSelectionGrip = 0;
    FRectSelecting = FCircleSelecting = FLassoMode = false;
    if (changed) DoSelectionChange();
    FLeftDown = false;
  }
  if (!left) FOtherButtonDown = false;
  FZoomFilter = FSavedZoomFilter;
  FSelectionBase = FSavedSelectionBase;
  FInMouseHandler = false;
}

void TVistrelView::WMLButtonDblClk(TMessage& M) {
  TVXView::WMLButtonDblClk(M);
  // Applies to the click-by-click polygon. A lasso is finished by the release of the button.
  if (!FPolygonDrawing || FLassoMode) return;
  if (!FPolygon.Points.empty()) FPolygon.Points.pop_back();
  while (FPolygon.LastIsSeparator()) FPolygon.Points.pop_back();
  FPolygon.UpdateBox();
  // The message carries the state of the keys in WParam, so Shift is judged as it was at the
  // double click.
  const TShiftState shift = KeysToShiftState(static_cast<uint32_t>(M.WParam));
  if (!(shift.Contains(ssShift) && FShiftAddsSelection)) FSelectionMask->Empty();
  EndSelection();
  FPolygonDrawing = false;
  Update();
  DoSelectionChange();
}

// ---------------------------------------------------------------------------
// Wheel and keys

void TVistrelView::WMMouseWheel(TMessage& M) {
  TVXView::WMMouseWheel(M);
  TVXMouseWheelParams& w = *FWheelParams;
  // A view that fits itself to the window ignores the wheel, because its zoom and position are not
  // the user's to change.
  if (w.WheelAction == 0 || FAutoFit) return;
  // The position comes in screen coordinates, which are negative on a monitor left of or above the
  // main one. Without the signed casts -100 would be read as 65436.
  TPoint p{static_cast<int16_t>(LOWORD(M.LParam)), static_cast<int16_t>(HIWORD(M.LParam))};
  if (HandleAllocated()) p = ScreenToClient(p);
  const bool ctrl = GetKeyState(VK_CONTROL) < 0;
  const int32_t delta = GET_WHEEL_DELTA_WPARAM(M.WParam);
  // The sign of the delta is used, not its size, so each message makes one step. Turning the wheel
  // towards the user gives 1, which scrolls down or raises the zoom unless InvertWheel is set.
  int32_t dir = delta < 1 ? 1 : -1;
  if (w.InvertWheel) dir = -dir;
  if (w.WheelAction == 1) {
    int32_t maxX = 0, maxY = 0;
    GetMaxViewXY(maxX, maxY);
    // Ctrl asks for sideways scrolling; it is also chosen when the picture has room to scroll that
    // way alone.
    const bool horizontal = ctrl || (maxX > 0 && maxY == 0);
    int32_t step = 0;
    // Variation 1 is a percentage of the visible size: 10 in a view 400 high gives 40. Variation 0
    // grows with the whole zoom factor: 16 at 250 % gives 32, and below 200 % it stays 16.
    if (w.Variation == 1)
      step = std::max(Round((horizontal ? GetViewWidth() : GetViewHeight()) * w.Value / 100.0), 1);
    else if (w.Variation == 0)
      step = w.Value * std::max(Trunc((horizontal ? FZoomX : FZoomY) / 100.0), 1);
    else
      return;
    if (horizontal) SetViewX(FViewX + dir * step);
    else SetViewY(FViewY + dir * step);
  } else if (w.WheelAction == 2) {
    double z = FZoomX;
    // Variation 0 adds percentage points; otherwise Value is a share of the current zoom, at least
    // one point, so 10 at 50 % leads to 55 or 45.
    if (w.Variation == 0) z = FZoomX + dir * w.Value;
    else z = FZoomX + dir * std::max(Round(w.Value * FZoomX / 100.0), 1);
    if (z > FZoomX && OnZoomIn) OnZoomIn(this, z);
    else if (z < FZoomX && OnZoomOut) OnZoomOut(this, z);
    if (w.ZoomAtCursor) ZoomAt(p.X, p.Y, false, z);
    else SetZoom(z);
  }
}

void TVistrelView::KeyDown(uint16_t& Key, TShiftState Shift) {
  TVXView::KeyDown(Key, Shift);
  if (!(Shift.Contains(ssShift) && FShiftAddsSelection)) return;
  // Changes the cursor as soon as Shift goes down, without waiting for HoverCursor to do so at the
  // next movement.
  if (FViewCursor == 1785) SetTempCursor(1791);
  else if (FViewCursor == 1793) SetTempCursor(1794);
}

void TVistrelView::KeyUp(uint16_t& Key, TShiftState Shift) {
  TVXView::KeyUp(Key, Shift);
  if (!Shift.Contains(ssShift)) RestoreCursor();
}
