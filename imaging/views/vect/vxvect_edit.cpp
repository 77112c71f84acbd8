// Editing the objects of a vector view with the mouse: drawing new objects by drag or
// click, polylines point by point, angles by three clicks, selection by click and by
// rubber band, moving and resizing by grips, editing polyline points, the keys the
// view handles, and the undo snapshots taken before an edit.
#include "vxvect_edit.h"

#include <algorithm>
#include <cmath>

#include "rtltypes.h"
#include "vistrelproc.h"
#include "vxutils.h"

namespace {

// Cursor numbers of the view's cursor resources.
constexpr TCursor crVXMove2 = 1786, crVXMoveY = 1787, crVXMove1 = 1788, crVXMoveX = 1789, crVXMove = 1790,
                  crVXCrossPlus = 1791, crVXCrossMinus = 1792;
// Starting box for objects built point by point: left and top get this value, right and bottom its
// negative, so the first min and max taken with a real point replace all four edges.
constexpr int32_t FarCorner = 1000000;

// For these kinds the stored corners are the two ends of the line, so Left may exceed Right. They
// get no side grips, and their corners are not put in order after a drag.
bool IsLineKind(uint8_t Kind) { return Kind == vxokLine || Kind == vxokMeasure || Kind == vxokLabeledLine; }

// Only X is tested, so a point counts as undefined as a whole once its X holds the marker value.
bool IsDefined(const TPoint& P) { return P.X != VXUndefinedAnglePoint; }

// The box of an angle: centred on the vertex, reaching the farther leg ends; it is
// widened to hold all three points, so that both legs always lie inside it.
TRect AngleBounds(const std::array<TPoint, 3>& P) {
  const TPoint v = P[1];
  // Called once all three points are set, since this first box uses each of them. With the vertex
  // at (10,10) and ends at (30,10) and (10,0), hw is 20 and hh is 0; the loop below then pulls Top
  // up to 0 for the second end.
  const int32_t hw = std::abs(v.X - std::max(P[0].X, P[2].X)), hh = std::abs(v.Y - std::max(P[0].Y, P[2].Y));
  TRect r = Rect(v.X - hw, v.Y - hh, v.X + hw, v.Y + hh);
  for (const TPoint& p : P) {
    if (!IsDefined(p)) continue;
    r.Left = std::min(r.Left, p.X);
    r.Top = std::min(r.Top, p.Y);
    r.Right = std::max(r.Right, p.X);
    r.Bottom = std::max(r.Bottom, p.Y);
  }
  return r;
}

}  // namespace

// Created on first use and then kept, so every step of a gesture, from press to release, works on
// the same state.
TVXVEditState& TVistrelVect::EditState() {
  if (!FEditState) FEditState = std::make_shared<TVXVEditState>();
  return *FEditState;
}

int32_t TVistrelVect::GetDrawingKind() { return EditState().DrawingKind; }

// The inner max keeps the upper bound from falling below the lower one, which std::clamp requires.
// With an offset of 10 and an extent of 100 the result lies in 10..109; with an empty extent it is
// the offset itself.
TPoint TVistrelVect::ClampToImage(int32_t X, int32_t Y) {
  return TPoint{std::clamp(X, GetOffsetX(), GetOffsetX() + std::max(GetExtentWidth() - 1, 0)),
                std::clamp(Y, GetOffsetY(), GetOffsetY() + std::max(GetExtentHeight() - 1, 0))};
}

// Abandons whatever gesture is running and returns the state to idle. Objects already added to the
// view, the selection and the undo snapshots are left as they are.
void TVistrelVect::EndGesture() {
  TVXVEditState& E = EditState();
  // Must come before the fields are reset: the band is erased by drawing it again from its stored
  // kind and corners.
  DrawRubber(true);
  ShowDrawingPreview(TVXVEditState::pvNone, TPoint{}, TPoint{});
  E.DrawingKind = 0;
  E.DragGrip = 0;
  E.Dragging = false;
  E.PolylineObject = E.AngleObject = -1;
  E.AnglePresses = 0;
  E.GrabbedPoint = E.HitSegment = -1;
  E.DeferredClick = false;
  E.HoveredPlugin = -1;
  E.MeasureDrag = false;
}

// Both points are client pixels, so when the content scrolls by DX, DY they shift the other way to
// stay on the same spot of the image.
void TVistrelVect::OffsetEditAnchors(int32_t DX, int32_t DY) {
  TVXVEditState& E = EditState();
  E.Anchor = TPoint{E.Anchor.X - DX, E.Anchor.Y - DY};
  E.Current = TPoint{E.Current.X - DX, E.Current.Y - DY};
}

// ---------------------------------------------------------------------------
// Undo snapshots

void TVistrelVect::SaveObjectUndo() {
  TVXVEditState& E = EditState();
  // Remembered so that MouseUp can throw the snapshot away again when the gesture turns out to
  // have changed nothing.
  E.UndoTaken = FObjAutoUndo;
  if (!FObjAutoUndo) return;
  if (FObjUndoMode == vxumShared) {
    if (TVistrelProc* p = GetProc()) p->SaveUndo(vxuObject);
  } else {
    PushObjectUndo();
  }
}

// The list runs from oldest to newest. With a limit of 3 and three snapshots stored, the oldest is
// removed before the new one is appended; a limit of zero or less turns snapshots off.
void TVistrelVect::PushObjectUndo() {
  if (FObjUndoLimit <= 0) return;
  auto s = std::make_unique<TMemoryStream>();
  SaveObjectsToStream(s.get());
  while (!FUndoList.empty() && static_cast<int32_t>(FUndoList.size()) >= FObjUndoLimit) FUndoList.erase(FUndoList.begin());
  FUndoList.push_back(std::move(s));
  if (const TVXSaveUndoEvent ev = GetOnSaveUndo()) ev(this, vxuObject);
}

// Used by MouseUp in the separated mode, where the newest snapshot is the one the current press
// has pushed.
void TVistrelVect::DropLastObjectUndo() {
  if (!FUndoList.empty()) FUndoList.pop_back();
}

void TVistrelVect::ClearObjectUndo() { FUndoList.clear(); }

// ---------------------------------------------------------------------------
// Selection, grips and geometry operations

int32_t TVistrelVect::FindGripAt(int32_t X, int32_t Y, int32_t& Code) {
  // Returns the index into FSelected, not an object handle, and puts the grip into Code: 1
  // left-top, 2 right-bottom, 3 move, 4 right-top, 5 left-bottom, 6 left, 7 right, 8 top, 9
  // bottom, 10 to 12 the points of an angle. Without a hit Code is 0 and VXGroupHandle is
  // returned.
  const TRect client = GetClientRect();
  auto over = [&](int32_t CX, int32_t CY) {
    // The square is half open: with a half size of 3 it covers CX-3 to CX+2.
    return X >= CX - GripHalfSize && X < CX + GripHalfSize && Y >= CY - GripHalfSize && Y < CY + GripHalfSize;
  };
  // The first hit in selection order wins, so of two overlapping selected objects the one selected
  // earlier is taken.
  for (size_t i = 0; i < FSelected.size(); ++i) {
    TVXVObject* r = GetObjectRecord(FSelected[i]);
    if (!r) continue;
    const TRect k = GripCorners(*r);
    // L, T, R and B keep the stored order, so grips 1 and 2 stay with the same ends of a line
    // drawn from right to left. The sorted copies serve only the visibility test and the centre.
    const int32_t L = k.Left, T = k.Top, R = k.Right, B = k.Bottom;
    const int32_t ol = std::min(L, R), ot = std::min(T, B), orr = std::max(L, R), ob = std::max(T, B);
    if (!VXBoxesOverlap(ol, ot, orr, ob, client.Left, client.Top, client.Right, client.Bottom)) continue;
    int32_t code = 0;
    if (over(L, T)) {
      code = 1;
    } else if (over(R, B)) {
      code = 2;
    } else {
      // A distance from 0 up to but not including 1 means the mouse is on the object, which is
      // enough to move it. Otherwise, or with MoveByCentreOnly, only the grip in the middle moves
      // it.
      const double d = GetObjectDistance(*r, ViewToBitmapX(X), ViewToBitmapY(Y));
      if (MoveByCentreOnly || d >= 1 || d < 0) {
        if (over((ol + orr) / 2, (ot + ob) / 2)) code = 3;
      } else {
        code = 3;
      }
    }
    // These tests run after the ones above and overwrite their result, so where grips of a small
    // object overlap, the last match wins and a side grip beats the move code.
    if (!IsLineKind(r->Kind)) {
      const int32_t mx = (L + R) / 2, my = (T + B) / 2;
      if (over(R, T)) code = 4;
      if (over(L, B)) code = 5;
      if (over(L, my)) code = 6;
      if (over(R, my)) code = 7;
      if (over(mx, T)) code = 8;
      if (over(mx, B)) code = 9;
    }
    // An angle is shaped by its three points, not by its box: a hit on a point gives 10, 11 or 12,
    // and a hit on any box grip only moves the object.
    if (r->Kind == vxokAngle) {
      int32_t pointCode = 0;
      for (int k = 0; k < 3 && !pointCode; ++k) {
        const TPoint& p = r->AnglePoints[static_cast<size_t>(k)];
        if (IsDefined(p) && over(BitmapToViewX(p.X), BitmapToViewY(p.Y))) pointCode = 10 + k;
      }
      code = pointCode ? pointCode : (code ? 3 : 0);
    }
    // The label of a labeled line acts as a second handle for its right-bottom end. An empty label
    // rectangle is skipped.
    if (r->Kind == vxokLabeledLine) {
      const int32_t bx = ViewToBitmapX(X), by = ViewToBitmapY(Y);
      const TRect& lr = r->LabelRect;
      if (lr.Right > lr.Left && bx >= lr.Left && bx <= lr.Right && by >= lr.Top && by <= lr.Bottom) code = 2;
    }
    // An object that may not be resized can still be dragged, so each of its grips becomes the
    // move code.
    if (code && !(r->Flags & vxofSizeable)) code = 3;
    if (code) {
      Code = code;
      return static_cast<int32_t>(i);
    }
  }
  Code = 0;
  return VXGroupHandle;
}

// Called with AtPress true from the press and false from the release. Shift toggles the object
// under the mouse, while a click without it makes that object the only selected one.
void TVistrelVect::ClickSelect(TShiftState Shift, int32_t X, int32_t Y, bool AtPress) {
  TVXVEditState& E = EditState();
  const bool shift = Shift.Contains(ssShift);
  double dist = 0;
  const int32_t d = FindObjectAt(ViewToBitmapX(X), ViewToBitmapY(Y), true, dist);
  auto deselectOthers = [&](int32_t Keep) {
    // A copy is walked, so a change made to the selection during the notifications cannot upset
    // the loop.
    const std::vector<int32_t> was = FSelected;
    for (int32_t h : was)
      if (h != Keep) DoUserDeselectObject(h);
  };
  if (d < 0) {
    if (!shift) {
      deselectOthers(VXNoHandle);
      DeselectAllAndUpdate();
    }
    return;
  }
  const bool selected = IsObjectSelected(d);
  // A press on an already selected object may be the start of dragging the whole selection, so
  // nothing is changed yet. ReleaseLeft calls this method again if the mouse was let go where it
  // was pressed.
  if (selected && AtPress && FSelectOnMouseDown) {
    E.DeferredClick = true;
    return;
  }
  if (!selected) {
    if (!shift) {
      deselectOthers(d);
      DeselectAll();
    }
    SelectObjectNotify(d);
    DoUserSelectObject(d);
  } else if (shift) {
    DoUserDeselectObject(d);
    DeselectObject(d);
  } else {
    // The object was selected already, so only the others are reported as deselected by the user,
    // and no user selection is reported for this one.
    deselectOthers(d);
    DeselectAll();
    SelectObjectNotify(d);
  }
  Update();
}

// Takes an ordered rectangle in bitmap pixels and adds the selectable, visible objects lying
// wholly inside it. Nothing is deselected here; the caller clears the selection first if it needs
// to.
void TVistrelVect::SelectObjectsInRect(int32_t Left, int32_t Top, int32_t Right, int32_t Bottom) {
  for (int32_t h : FObjects) {
    TVXVObject* r = GetObjectRecord(h);
    if (!r || !(r->Flags & vxofSelectable) || !(r->Flags & vxofVisible) || IsObjectSelected(h)) continue;
    // The corners are sorted because a line, or an object still being resized, may have them
    // reversed.
    const int32_t l = std::min(r->Left, r->Right), t = std::min(r->Top, r->Bottom);
    const int32_t rr = std::max(r->Left, r->Right), b = std::max(r->Top, r->Bottom);
    if (l >= Left && rr <= Right && t >= Top && b <= Bottom) AddToSelection(h);
  }
}

// Only angles need their points moved as well. Polyline points are stored relative to PointsBounds
// and placed through the object's box, so they follow the box by themselves.
void TVistrelVect::MoveObject(int32_t hobj, int32_t DX, int32_t DY) {
  TVXVObject* r = GetObjectRecord(hobj);
  if (!r) return;
  r->Left += DX;
  r->Top += DY;
  r->Right += DX;
  r->Bottom += DY;
  if (r->Kind == vxokAngle)
    for (TPoint& p : r->AnglePoints)
      if (IsDefined(p)) {
        p.X += DX;
        p.Y += DY;
      }
}

// The four deltas go to the four edges separately, so one call can move a corner, a side or
// nothing. Proportions are kept for the corner grips 1, 2, 4 and 5 only.
void TVistrelVect::ResizeObject(int32_t hobj, int32_t DX1, int32_t DY1, int32_t DX2, int32_t DY2, int32_t Code,
                                bool KeepProportions) {
  TVXVObject* r = GetObjectRecord(hobj);
  if (!r) return;
  r->Left += DX1;
  r->Top += DY1;
  r->Right += DX2;
  r->Bottom += DY2;
  if (!KeepProportions || (Code != 1 && Code != 2 && Code != 4 && Code != 5)) return;
  // The ratio comes from the box noted at the press, not from the current one, so rounding does
  // not build up over many small moves. The 64-bit type keeps the differences from overflowing.
  const int64_t downW = static_cast<int64_t>(r->DownRect.Right) - r->DownRect.Left;
  const int64_t downH = static_cast<int64_t>(r->DownRect.Bottom) - r->DownRect.Top;
  const int64_t newW = static_cast<int64_t>(r->Right) - r->Left;
  // A box without width or height has no usable ratio, and a zero downW would be divided by below.
  if (downW == 0 || newW * downH == 0) return;
  // A box of 200 by 100 at the press that is now 300 wide gets a height of 150.
  const int32_t h = Round(static_cast<double>(newW) * static_cast<double>(downH) / static_cast<double>(downW));
  // Grips 1 and 4 lie on the top edge, so the bottom stays put; for grips 2 and 5 the top stays
  // put.
  if (Code == 1 || Code == 4) r->Top = r->Bottom - h;
  else r->Bottom = r->Top + h;
}

// X and Y are bitmap pixels. A point equal to the last one is dropped, so the second press of a
// double click on the same spot does not store it twice.
void TVistrelVect::AddPolylinePoint(int32_t hobj, int32_t X, int32_t Y) {
  TVXVObject* r = GetObjectRecord(hobj);
  if (!r) return;
  if (!r->Points.empty() && r->Points.back() == TPoint{X, Y}) return;
  r->Points.push_back(TPoint{X, Y});
  r->Left = std::min(r->Left, X);
  r->Top = std::min(r->Top, Y);
  r->Right = std::max(r->Right, X);
  r->Bottom = std::max(r->Bottom, Y);
  // While points are being added, the object's box and the extent of its points are the same. They
  // differ only after the object has been moved or resized.
  r->PointsBounds = Rect(r->Left, r->Top, r->Right, r->Bottom);
}

namespace {

// A polyline's points in client pixels through its current scale.
std::vector<TPoint> PolylineClientPoints(TVistrelVect* V, const TVXVObject& R) {
  double sx = 1, sy = 1;
  V->GetPolylineScale(R, sx, sy);
  std::vector<TPoint> out;
  out.reserve(R.Points.size());
  // Each point is taken relative to PointsBounds, scaled, and set off from the object's corner.
  // With PointsBounds.Left 10, Left 50 and a scale of 2, a stored X of 15 becomes bitmap X 60,
  // which is then turned into client pixels.
  for (const TPoint& p : R.Points)
    out.push_back(TPoint{V->BitmapToViewX(R.Left + Round((p.X - R.PointsBounds.Left) * sx)),
                         V->BitmapToViewY(R.Top + Round((p.Y - R.PointsBounds.Top) * sy))});
  return out;
}

}  // namespace

// Works only when a single polyline is selected. Returns the index of the first point within 3
// client pixels on both axes, or -1.
int32_t TVistrelVect::FindPolylinePoint(int32_t X, int32_t Y) {
  if (FSelected.size() != 1) return -1;
  TVXVObject* r = GetObjectRecord(FSelected[0]);
  if (!r || r->Kind != vxokPolyline) return -1;
  const std::vector<TPoint> pts = PolylineClientPoints(this, *r);
  for (size_t i = 0; i < pts.size(); ++i)
    if (std::abs(pts[i].X - X) <= 3 && std::abs(pts[i].Y - Y) <= 3) return static_cast<int32_t>(i);
  return -1;
}

// Segment i runs from point i to the next point. Like FindPolylinePoint it needs a single selected
// polyline and returns -1 otherwise.
int32_t TVistrelVect::FindPolylineSegment(int32_t X, int32_t Y) {
  if (FSelected.size() != 1) return -1;
  TVXVObject* r = GetObjectRecord(FSelected[0]);
  if (!r || r->Kind != vxokPolyline) return -1;
  const std::vector<TPoint> pts = PolylineClientPoints(this, *r);
  const size_t n = pts.size();
  // A closed polyline has one segment more, from the last point back to the first, which the
  // modulo below provides.
  const size_t segments = r->Closed ? n : (n > 0 ? n - 1 : 0);
  // The test for two points matters for a closed polyline with a single point, which would
  // otherwise be given a segment from that point to itself.
  for (size_t i = 0; i < segments && n >= 2; ++i) {
    const TPoint a = pts[i], b = pts[(i + 1) % n];
    if (VXDistanceToSegment(X, Y, a.X, a.Y, b.X, b.Y) < 1.5) return static_cast<int32_t>(i);
  }
  return -1;
}

// Called after a point was moved or removed, to bring the object's box and PointsBounds back in
// line without shifting the other points. Points spanning 0..10 in a box 0..20 have scale 2;
// moving the last one to 15 gives a box of 0..30 and bounds of 0..15, which is still scale 2.
void TVistrelVect::FitPolylineBounds(TVXVObject& R) {
  if (R.Points.empty()) return;
  double sx = 1, sy = 1;
  // The scale has to be read before either box is changed, as it describes how the old ones
  // relate.
  GetPolylineScale(R, sx, sy);
  // Both boxes start inside out, so the first point sets all their edges.
  TRect mapped = Rect(INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN), own = mapped;
  for (const TPoint& p : R.Points) {
    const int32_t mx = R.Left + Round((p.X - R.PointsBounds.Left) * sx), my = R.Top + Round((p.Y - R.PointsBounds.Top) * sy);
    mapped = Rect(std::min(mapped.Left, mx), std::min(mapped.Top, my), std::max(mapped.Right, mx), std::max(mapped.Bottom, my));
    own = Rect(std::min(own.Left, p.X), std::min(own.Top, p.Y), std::max(own.Right, p.X), std::max(own.Bottom, p.Y));
  }
  R.Left = mapped.Left;
  R.Top = mapped.Top;
  R.Right = mapped.Right;
  R.Bottom = mapped.Bottom;
  R.PointsBounds = own;
}

// ---------------------------------------------------------------------------
// Rubber band

void TVistrelVect::DrawRubber(bool Erase) {
  // The band is drawn by inverting the screen, so drawing it a second time at the same place
  // restores what was there. With Erase the shape is forgotten afterwards; without it the shape is
  // kept so that the next call can remove it.
  TVXVEditState& E = EditState();
  // Without a window there is nothing to draw on, but an erase must still forget the band.
  if (E.RubberKind == TVXVEditState::rbNone || !HandleAllocated()) {
    if (Erase) E.RubberKind = TVXVEditState::rbNone;
    return;
  }
  TCanvas* c = GetCanvas();
  c->GetPen()->SetMode(TPenMode::pmNot);
  c->GetPen()->SetStyle(TPenStyle::psSolid);
  c->GetPen()->SetWidth(1);
  c->GetBrush()->SetStyle(TBrushStyle::bsClear);
  const TPoint a = E.RubberA, b = E.RubberB;
  switch (E.RubberKind) {
    case TVXVEditState::rbLine:
      c->MoveTo(a.X, a.Y);
      c->LineTo(b.X, b.Y);
      break;
    case TVXVEditState::rbRect: c->Rectangle(a.X, a.Y, b.X, b.Y); break;
    case TVXVEditState::rbEllipse: c->Ellipse(a.X, a.Y, b.X, b.Y); break;
    default: break;
  }
  // The pen mode is put back, as the canvas would go on inverting in later drawing otherwise.
  c->GetPen()->SetMode(TPenMode::pmCopy);
  if (Erase) E.RubberKind = TVXVEditState::rbNone;
}

void TVistrelVect::ShowDrawingPreview(int32_t Kind, TPoint A, TPoint B) {
  TVXVEditState& E = EditState();
  const auto kind = static_cast<TVXVEditState::TPreview>(Kind);
  // Hiding a preview that is not shown would only cause a needless repaint.
  if (kind == TVXVEditState::pvNone && E.Preview == TVXVEditState::pvNone) return;
  E.Preview = kind;
  E.PreviewA = A;
  E.PreviewB = B;
  // Only the window is repainted: the back buffer under the preview is unchanged.
  if (HandleAllocated()) Invalidate();
}

// ---------------------------------------------------------------------------
// Pressing a button

int32_t TVistrelVect::FirstDrawingKind() {
  // The order of the table decides which kind is drawn when several interactions are set at once.
  // Polylines and angles are absent because MouseDown handles them itself, press by press.
  static constexpr std::pair<TVXObjectInteractItem, int32_t> order[] = {
      {oiDrawLine, vxokLine},         {oiDrawLabeledLine, vxokLabeledLine}, {oiDrawMeasure, vxokMeasure},
      {oiDrawRectangle, vxokRectangle}, {oiDrawEllipse, vxokEllipse},     {oiDrawPicture, vxokPicture},
      {oiDrawCaption, vxokCaption},   {oiDrawMemo, vxokMemo},               {oiMeasureDrag, vxokLine},
      {oiDrawPlugin, vxokPlugin}};
  for (const auto& [item, kind] : order) {
    if (!ObjectInteract.Contains(item)) continue;
    // A measuring drag draws an ordinary line, so this flag is what tells it apart later. It is
    // left unchanged when no drawing interaction is found.
    EditState().MeasureDrag = item == oiMeasureDrag;
    return kind;
  }
  return 0;
}

// Decides what the press starts and records the anchor for the moves that follow. Drawing by drag
// comes first, then angles, polylines, polyline points and at last the editing of objects, so only
// one of them reacts.
void TVistrelVect::MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  TVistrelView::MouseDown(Button, Shift, X, Y);
  TVXVEditState& E = EditState();
  const bool dbl = Shift.Contains(ssDouble);
  // The move that follows a double click is skipped, so it is not taken for a drag.
  E.IgnoreNextMove = dbl;
  const TPoint c = ClampToImage(X, Y);
  // Cleared before the button is tested, so releasing another button cannot discard a snapshot
  // taken by an earlier left press.
  E.UndoTaken = false;
  if (Button != mbLeft) return;
  if (EditingObject >= 0) {
    EndTextEdit();
    EditingObject = -1;
    Update();
  }
  E.Anchor = c;
  E.HitSegment = -1;
  E.DeferredClick = false;
  FObjectsChanged = false;
  // Has to precede the branches below, because polyline and angle presses add or change objects at
  // once. FObjectsChanged is reset first, so that at release it speaks for this gesture alone.
  SaveObjectUndo();
  bool clampedCurrent = false;
  if (const int32_t kind = FirstDrawingKind()) {
    E.DrawingKind = kind;
  } else if (ObjectInteract.Contains(oiDrawAngle)) {
    // The second press of a double click is ignored, as it would set a further point of the angle.
    if (!dbl) PressAngle(Shift, c);
  } else if (ObjectInteract.Contains(oiDrawPolyline)) {
    PressPolyline(Shift, c, dbl);
    clampedCurrent = true;
  } else if (ObjectInteract.Contains(oiEditPolylinePoints)) {
    E.GrabbedPoint = FindPolylinePoint(c.X, c.Y);
    if (E.GrabbedPoint < 0) E.HitSegment = FindPolylineSegment(c.X, c.Y);
    clampedCurrent = true;
  } else if (ObjectInteract.Contains(oiEditObjects)) {
    PressEditObjects(Shift, X, Y, dbl);
  }
  // Plug-in objects get the press only in plain object editing, not while something is drawn or
  // polyline points are edited.
  if (!FirstDrawingKind() && !ObjectInteract.Contains(oiDrawAngle) && !ObjectInteract.Contains(oiDrawPolyline) &&
      !ObjectInteract.Contains(oiEditPolylinePoints) && ObjectInteract.Contains(oiEditObjects))
    RoutePluginMouse(X, Y, [&](TVXVPluginObject* p) { p->MouseDown(Button, Shift, X, Y); });
  E.Current = clampedCurrent ? c : TPoint{X, Y};
  // The parts of the drag already applied to objects; DragGrip and DragPolylinePoint work out each
  // step from these totals.
  E.DragTotalX = E.DragTotalY = 0;
}

void TVistrelVect::PressEditObjects(TShiftState Shift, int32_t X, int32_t Y, bool Double) {
  TVXVEditState& E = EditState();
  if (!Double) {
    int32_t code = 0;
    FindGripAt(X, Y, code);
    // The press may select an object first. Looking for grips again afterwards lets the same press
    // go on to drag the object just selected.
    if ((code == 0 || code == 3) && FSelectOnMouseDown) {
      ClickSelect(Shift, X, Y, true);
      FindGripAt(X, Y, code);
    }
    E.DragGrip = code;
    // Each selected object notes its box now, as ResizeObject needs the proportions from before
    // the drag.
    if (code > 0)
      for (int32_t h : FSelected)
        if (TVXVObject* r = GetObjectRecord(h)) r->DownRect = Rect(r->Left, r->Top, r->Right, r->Bottom);
    return;
  }
  double dist = 0;
  const int32_t h = FindObjectAt(ViewToBitmapX(X), ViewToBitmapY(Y), true, dist);
  if (h < 0) return;
  DoObjectDblClick(h);
  // The record is fetched only after the double-click notification, as a handler may have removed
  // the object.
  TVXVObject* r = GetObjectRecord(h);
  // Only a direct hit on a caption or memo opens the text editor.
  if (!r || dist != 0 || (r->Kind != vxokCaption && r->Kind != vxokMemo)) return;
  const bool was = IsObjectSelected(h);
  const std::vector<int32_t> others = FSelected;
  for (int32_t o : others)
    if (o != h) DoUserDeselectObject(o);
  DeselectAll();
  SelectObjectNotify(h);
  if (!was) DoUserSelectObject(h);
  EditingObject = h;
  BeginTextEdit();
  Update();
}

// The first press adds the object with one point, later ones add points, and a double click ends
// it. P is in client pixels.
void TVistrelVect::PressPolyline(TShiftState Shift, TPoint P, bool Double) {
  TVXVEditState& E = EditState();
  if (E.DrawingKind != vxokPolyline || E.PolylineObject < 0) {
    E.DrawingKind = vxokPolyline;
    FTemplate.Kind = vxokPolyline;
    FTemplate.Points.clear();
    FTemplate.Left = FTemplate.Top = FarCorner;
    FTemplate.Right = FTemplate.Bottom = -FarCorner;
    // Makes MouseUp keep the snapshot of the first press, which was taken before the polyline
    // existed.
    FObjectsChanged = true;
    E.PolylineObject = AddObject(FTemplate);
    AddPolylinePoint(E.PolylineObject, ViewToBitmapX(P.X), ViewToBitmapY(P.Y));
    E.LastPolylinePoint = P;
    DeselectAll();
    Update();
    return;
  }
  DrawRubber(true);
  // With Ctrl the new segment is snapped to a 45 degree step around the last point.
  if (Shift.Contains(ssCtrl)) {
    VXSnapLine45(E.LastPolylinePoint.X, E.LastPolylinePoint.Y, P.X, P.Y);
    E.Anchor = P;
  }
  AddPolylinePoint(E.PolylineObject, ViewToBitmapX(P.X), ViewToBitmapY(P.Y));
  E.LastPolylinePoint = P;
  if (Double) {
    // The template takes over the final box, so it no longer holds the inside-out start values.
    if (const TVXVObject* r = GetObjectRecord(E.PolylineObject)) {
      FTemplate.Left = r->Left;
      FTemplate.Top = r->Top;
      FTemplate.Right = r->Right;
      FTemplate.Bottom = r->Bottom;
    }
    SelectObjectNotify(VXNewestHandle);
    DoVectorialChanged();
    // The snapshot taken by this last press is then discarded at release. The one from the first
    // press remains, so one undo step covers the whole polyline.
    FObjectsChanged = false;
    DoNewObject(GetObjectsCount() > 0 ? GetRecordCount() - 1 : VXNoHandle);
    E.DrawingKind = 0;
    E.PolylineObject = -1;
  }
  Update();
}

// Three presses make an angle: the end of one leg, the vertex, and the end of the other leg. The
// object is in the view from the first press on, with the missing points marked as undefined.
void TVistrelVect::PressAngle(TShiftState Shift, TPoint P) {
  TVXVEditState& E = EditState();
  const bool ctrl = Shift.Contains(ssCtrl);
  if (E.DrawingKind != vxokAngle || E.AngleObject < 0) {
    E.DrawingKind = vxokAngle;
    FTemplate.Kind = vxokAngle;
    FTemplate.AnglePoints = {TPoint{ViewToBitmapX(P.X), ViewToBitmapY(P.Y)},
                             TPoint{VXUndefinedAnglePoint, VXUndefinedAnglePoint},
                             TPoint{VXUndefinedAnglePoint, VXUndefinedAnglePoint}};
    FTemplate.Left = FTemplate.Top = FarCorner;
    FTemplate.Right = FTemplate.Bottom = -FarCorner;
    E.AngleObject = AddObject(FTemplate);
    E.AnglePresses = 1;
    DeselectAllAndUpdate();
    Update();
    return;
  }
  TVXVObject* r = GetObjectRecord(E.AngleObject);
  if (!r) return;
  // The second press fills index 1, the vertex, and the third fills index 2.
  const size_t k = E.AnglePresses == 1 ? 1 : 2;
  // Ctrl snaps around the point set before: the vertex around the first leg end, the last point
  // around the vertex.
  const TPoint around = r->AnglePoints[k - 1];
  if (ctrl) {
    VXSnapLine45(BitmapToViewX(around.X), BitmapToViewY(around.Y), P.X, P.Y);
    E.Anchor = P;
  }
  r->AnglePoints[k] = TPoint{ViewToBitmapX(P.X), ViewToBitmapY(P.Y)};
  if (k == 1) {
    E.AnglePresses = 2;
  } else {
    // The box can be worked out only now that all three points are known; until here it held the
    // inside-out start values.
    const TRect b = AngleBounds(r->AnglePoints);
    r->Left = b.Left;
    r->Top = b.Top;
    r->Right = b.Right;
    r->Bottom = b.Bottom;
    FTemplate.Left = b.Left;
    FTemplate.Top = b.Top;
    FTemplate.Right = b.Right;
    FTemplate.Bottom = b.Bottom;
    SelectObjectNotify(VXNewestHandle);
    DoVectorialChanged();
    DoNewObject(E.AngleObject);
    E.DrawingKind = 0;
    E.AngleObject = -1;
    E.AnglePresses = 0;
    ShowDrawingPreview(TVXVEditState::pvNone, TPoint{}, TPoint{});
  }
  Update();
}

// ---------------------------------------------------------------------------
// Moving the mouse

void TVistrelVect::MouseMove(TShiftState Shift, int32_t X, int32_t Y) {
  TVXVEditState& E = EditState();
  if (E.IgnoreNextMove) {
    E.IgnoreNextMove = false;
    return;
  }
  // Hidden before anything is drawn, and shown again at the new place once the move has been
  // handled.
  HideMeasureHint();
  TVistrelView::MouseMove(Shift, X, Y);
  // Kept without clamping, since the measuring drag and its hint follow the mouse beyond the image
  // as well.
  E.LastRaw = TPoint{X, Y};
  const TPoint c = ClampToImage(X, Y);
  // The mouse must also be captured, so moving in with a button pressed elsewhere does not count
  // as a drag.
  if (Shift.Contains(ssLeft) && GetMouseCapture()) {
    if (E.DrawingKind == vxokPolyline && E.PolylineObject >= 0) {
      // A drag while a polyline is drawn adds points free-hand.
      AddPolylinePoint(E.PolylineObject, ViewToBitmapX(c.X), ViewToBitmapY(c.Y));
      E.LastPolylinePoint = c;
      Update();
    } else if (E.DrawingKind == vxokAngle) {
      ShowDrawingPreview(TVXVEditState::pvAngle, TPoint{}, c);
    } else if (E.DrawingKind > 0) {
      DragDrawing(Shift, c.X, c.Y);
    } else if (E.DragGrip > 0) {
      DragGrip(Shift, c.X, c.Y);
    } else if (ObjectInteract.Contains(oiEditPolylinePoints) && E.GrabbedPoint >= 0) {
      DragPolylinePoint(c.X, c.Y);
    } else if (ObjectInteract.Contains(oiEditObjects) && RubberBandSelect) {
      DragRubberBand(Shift, c.X, c.Y);
    }
  } else {
    Hover(Shift, c.X, c.Y);
  }
  ShowMeasureHint(E.LastRaw.X, E.LastRaw.Y);
  // Plug-in objects under the mouse learn that it entered, moved over and left them.
  double dist = 0;
  int32_t h = FindObjectAtClient(X, Y, dist);
  TVXVObject* r = h >= 0 ? GetObjectRecord(h) : nullptr;
  // From here on h is the plug-in object directly under the mouse, or -1 for anything else.
  if (!r || dist != 0 || r->Kind != vxokPlugin || !r->Plugin) h = -1;
  if (h != E.HoveredPlugin) {
    // The old object is looked up again by its handle, as it may be gone by now. It learns of the
    // leaving before the new one learns of the entering.
    if (TVXVObject* old = E.HoveredPlugin >= 0 ? GetObjectRecord(E.HoveredPlugin) : nullptr; old && old->Plugin)
      old->Plugin->MouseLeave();
    if (h >= 0) r->Plugin->MouseEnter();
    E.HoveredPlugin = h;
  }
  if (h >= 0) r->Plugin->MouseMove(Shift, X, Y);
}

void TVistrelVect::DragDrawing(TShiftState Shift, int32_t X, int32_t Y) {
  TVXVEditState& E = EditState();
  E.Dragging = true;
  // An object of fixed size is not stretched. Its anchor follows the mouse instead, so a release
  // at that spot counts as a click and places the object with the template's size.
  if (!(FTemplate.Flags & vxofSizeable)) {
    E.Anchor = E.Current = TPoint{X, Y};
    return;
  }
  DrawRubber(true);
  const bool ctrl = Shift.Contains(ssCtrl), alt = Shift.Contains(ssAlt) || GetConstrainAlways();
  // Lines scroll the view when the mouse leaves the image (the anchor moves along).
  if (IsLineKind(static_cast<uint8_t>(E.DrawingKind))) AutoScroll();
  TPoint p{X, Y};
  // Read after AutoScroll, which may have moved the anchor.
  const TPoint a = E.Anchor;
  TVXVEditState::TRubber shape = TVXVEditState::rbRect;
  switch (E.DrawingKind) {
    case vxokMeasure:
      // A measuring line shows itself as it will be drawn, with its length.
      if (ctrl) VXSnapLine45(a.X, a.Y, p.X, p.Y);
      E.Current = p;
      ShowDrawingPreview(TVXVEditState::pvMeasure, a, p);
      return;
    case vxokLine:
    case vxokLabeledLine:
      if (E.MeasureDrag) p = E.LastRaw;
      if (ctrl) VXSnapLine45(a.X, a.Y, p.X, p.Y);
      if (E.MeasureDrag) MeasureHintVisible = true;
      shape = TVXVEditState::rbLine;
      break;
    case vxokRectangle:
    case vxokEllipse:
    case vxokPlugin:
      if (ctrl) {
        const int32_t dx = p.X - a.X, dy = p.Y - a.Y;
        // The longer of the two movements, with its sign, is used on both axes: a drag of 40
        // across and 10 down gives a square of 40 by 40.
        const int32_t d = std::abs(dx) >= std::abs(dy) ? dx : dy;
        p = TPoint{a.X + d, a.Y + d};
      }
      if (E.DrawingKind == vxokEllipse) shape = TVXVEditState::rbEllipse;
      break;
    case vxokPicture:
      // The height follows from the width: a picture of 200 by 100 dragged 50 to the right becomes
      // 25 high.
      if (alt || FTemplate.KeepProportions)
        if (TVXBitmap* pic = GetPicture(FTemplate.PictureIndex); pic && pic->GetWidth() > 0)
          p.Y = Trunc(a.Y + static_cast<double>(p.X - a.X) * pic->GetHeight() / pic->GetWidth());
      break;
    default: break;
  }
  // FinishDrawing takes the opposite corner from here, so it gets the snapped point rather than
  // the raw mouse position.
  E.Current = p;
  E.RubberKind = shape;
  E.RubberA = a;
  E.RubberB = p;
  DrawRubber(false);
}

void TVistrelVect::DragGrip(TShiftState Shift, int32_t X, int32_t Y) {
  TVXVEditState& E = EditState();
  DoVectorialChangedOnce();
  E.Dragging = true;
  const int32_t grip = E.DragGrip;
  // Comes before the distances are taken, since scrolling may shift the anchor.
  AutoScroll();
  // With Ctrl an end of the first selected line is snapped around its other end, first in the
  // record in bitmap pixels, then for the mouse position in client pixels, from which the deltas
  // are taken.
  if (Shift.Contains(ssCtrl) && !FSelected.empty() && (grip == 1 || grip == 2)) {
    if (TVXVObject* r = GetObjectRecord(FSelected[0]); r && IsLineKind(r->Kind)) {
      if (grip == 1) {
        VXSnapLine45(r->Right, r->Bottom, r->Left, r->Top);
        VXSnapLine45(BitmapToViewX(r->Right), BitmapToViewY(r->Bottom), X, Y);
      } else {
        VXSnapLine45(r->Left, r->Top, r->Right, r->Bottom);
        VXSnapLine45(BitmapToViewX(r->Left), BitmapToViewY(r->Top), X, Y);
      }
    }
  }
  const double zx = GetZoomX() > 0 ? GetZoomX() : 100.0, zy = GetZoomY() > 0 ? GetZoomY() : 100.0;
  // The whole distance from the anchor is converted and only the difference to the last total
  // applied, so fractions are not lost. At 200 percent, one pixel gives a total of 0, two pixels a
  // total of 1, and the object moves then.
  const int32_t totX = Trunc((X - E.Anchor.X) * 100.0 / zx), totY = Trunc((Y - E.Anchor.Y) * 100.0 / zy);
  int32_t dx = totX - E.DragTotalX, dy = totY - E.DragTotalY;
  E.DragTotalX = totX;
  E.DragTotalY = totY;
  // Taken once before the loop, so all selected objects are judged by the same bounds while some
  // of them have already moved.
  TRect sb;
  GetSelectionBounds(sb);
  TVXBitmap* bmp = GetImageBitmap();
  const int32_t bw = bmp ? bmp->GetWidth() : 0, bh = bmp ? bmp->GetHeight() : 0;
  const std::vector<int32_t> selected = FSelected;
  for (int32_t h : selected) {
    TVXVObject* r = GetObjectRecord(h);
    if (!r) continue;
    const bool keep = Shift.Contains(ssAlt) || GetConstrainAlways() || r->KeepProportions;
    DoObjectMoveResize(h, grip, dx, dy);
    // Fetched again, because the notification may have removed the object.
    r = GetObjectRecord(h);
    if (!r) continue;
    if (r->Flags & vxofSizeable) {
      // Each corner grip changes two edges and each side grip one; the zeros hold the other edges
      // in place.
      switch (grip) {
        case 1: ResizeObject(h, dx, dy, 0, 0, grip, keep); break;
        case 2: ResizeObject(h, 0, 0, dx, dy, grip, keep); break;
        case 4: ResizeObject(h, 0, dy, dx, 0, grip, keep); break;
        case 5: ResizeObject(h, dx, 0, 0, dy, grip, keep); break;
        case 6: ResizeObject(h, dx, 0, 0, 0, grip, keep); break;
        case 7: ResizeObject(h, 0, 0, dx, 0, grip, keep); break;
        case 8: ResizeObject(h, 0, dy, 0, 0, grip, keep); break;
        case 9: ResizeObject(h, 0, 0, 0, dy, grip, keep); break;
        case 10:
        case 11:
        case 12: {
          TPoint& p = r->AnglePoints[static_cast<size_t>(grip - 10)];
          p.X += dx;
          p.Y += dy;
          break;
        }
        default: break;
      }
    }
    if ((r->Flags & vxofMovable) && grip == 3) {
      // The selection as a whole has to stay inside the bitmap. With a width of 100 and a right
      // edge at 98, a step of 1 is allowed and a step of 2 is not, unless AllowMoveOffBitmap is
      // set.
      const bool inside = sb.Left + dx >= 0 && sb.Top + dy >= 0 && sb.Left + dx < bw && sb.Right + dx < bw &&
                          sb.Top + dy < bh && sb.Bottom + dy < bh;
      if (inside || AllowMoveOffBitmap) MoveObject(h, dx, dy);
    }
  }
  Update();
}

// Applies the drag in steps taken from the total distance, in the same way as DragGrip, but to the
// one grabbed point.
void TVistrelVect::DragPolylinePoint(int32_t X, int32_t Y) {
  TVXVEditState& E = EditState();
  if (FSelected.size() != 1) return;
  TVXVObject* r = GetObjectRecord(FSelected[0]);
  if (!r || E.GrabbedPoint >= r->PointCount()) return;
  const double zx = GetZoomX() > 0 ? GetZoomX() : 100.0, zy = GetZoomY() > 0 ? GetZoomY() : 100.0;
  const int32_t totX = Trunc((X - E.Anchor.X) * 100.0 / zx), totY = Trunc((Y - E.Anchor.Y) * 100.0 / zy);
  const int32_t dx = totX - E.DragTotalX, dy = totY - E.DragTotalY;
  E.DragTotalX = totX;
  E.DragTotalY = totY;
  TPoint& p = r->Points[static_cast<size_t>(E.GrabbedPoint)];
  p.X += dx;
  p.Y += dy;
  // The point may now lie outside the old bounds, so both boxes are fitted again.
  FitPolylineBounds(*r);
  E.Dragging = true;
  DoVectorialChangedOnce();
  Update();
}

void TVistrelVect::DragRubberBand(TShiftState Shift, int32_t X, int32_t Y) {
  TVXVEditState& E = EditState();
  // Removed before the selection changes, because a repaint under the band would spoil erasing it
  // by inversion.
  DrawRubber(true);
  E.Current = TPoint{X, Y};
  // The selection is built anew at every move, so objects the band has left are deselected again.
  // With Shift the band only adds.
  if (!Shift.Contains(ssShift)) DeselectAll();
  const int32_t x1 = ViewToBitmapX(E.Anchor.X), y1 = ViewToBitmapY(E.Anchor.Y);
  const int32_t x2 = ViewToBitmapX(X), y2 = ViewToBitmapY(Y);
  // The corners are sorted here because the band can be pulled in any direction and
  // SelectObjectsInRect expects an ordered rectangle.
  SelectObjectsInRect(std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2));
  if (OnSelectObject) OnSelectObject(this);
  E.RubberKind = TVXVEditState::rbRect;
  E.RubberA = E.Anchor;
  E.RubberB = E.Current;
  DrawRubber(false);
}

// Handles moves without a drag: the line from the last polyline point to the mouse, the angle
// preview, the notification for the object under the mouse, and the cursor.
void TVistrelVect::Hover(TShiftState Shift, int32_t X, int32_t Y) {
  TVXVEditState& E = EditState();
  if (E.DrawingKind == vxokPolyline && E.PolylineObject >= 0) {
    DrawRubber(true);
    int32_t x = X, y = Y;
    if (Shift.Contains(ssCtrl)) VXSnapLine45(E.LastPolylinePoint.X, E.LastPolylinePoint.Y, x, y);
    E.RubberKind = TVXVEditState::rbLine;
    E.RubberA = E.LastPolylinePoint;
    E.RubberB = TPoint{x, y};
    DrawRubber(false);
    if (ObjectInteract.Contains(oiMeasureDrag)) MeasureHintVisible = true;
  } else if (E.DrawingKind == vxokAngle) {
    ShowDrawingPreview(TVXVEditState::pvAngle, TPoint{}, TPoint{X, Y});
  } else {
    double dist = 0;
    const int32_t h = FindObjectAt(ViewToBitmapX(X), ViewToBitmapY(Y), false, dist);
    if (h >= 0) DoObjectOver(h);
  }
  if (ObjectInteract.Contains(oiEditPolylinePoints)) {
    // The cursor announces what a click would do in ReleasePolylinePoint: remove a point with
    // Ctrl, or insert one on a segment.
    if (FindPolylinePoint(X, Y) >= 0) SetTempCursor(Shift.Contains(ssCtrl) ? crVXCrossMinus : crVXMove);
    else if (FindPolylineSegment(X, Y) >= 0) SetTempCursor(crVXCrossPlus);
    else SetTempCursor(GetViewCursor());
  } else if (ObjectInteract.Contains(oiEditObjects)) {
    int32_t code = 0;
    FindGripAt(X, Y, code);
    // Indexed by the grip code from FindGripAt. Entry 0 is only a filler, since code 0 shows the
    // view's own cursor.
    static constexpr TCursor byGrip[13] = {0, crVXMove2, crVXMove2, crVXMove, crVXMove1, crVXMove1, crVXMoveX,
                                           crVXMoveX, crVXMoveY, crVXMoveY, crVXMove1, crVXMove1, crVXMove1};
    SetTempCursor(code > 0 && code <= 12 ? byGrip[code] : GetViewCursor());
  }
}

// ---------------------------------------------------------------------------
// Releasing a button

void TVistrelVect::MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  TVistrelView::MouseUp(Button, Shift, X, Y);
  TVXVEditState& E = EditState();
  E.IgnoreNextMove = Shift.Contains(ssDouble);
  const TPoint c = ClampToImage(X, Y);
  // Compares clamped positions, so a press and a release outside the image that clamp to the same
  // edge point also count as a click.
  const bool click = c == E.Anchor;
  // Polylines and angles are continued and finished by presses, so a release must not end them.
  const bool building = E.DrawingKind == vxokPolyline || E.DrawingKind == vxokAngle;
  if (Button == mbLeft && !building) {
    if (EditingObject >= 0) return;
    ReleaseLeft(Shift, X, Y, click);
  }
  // Nothing was changed, so the snapshot from the press would be an undo step without effect and
  // is removed.
  if (!FObjectsChanged && FObjAutoUndo && E.UndoTaken) {
    if (FObjUndoMode == vxumSeparated) {
      DropLastObjectUndo();
    } else if (TVistrelProc* p = GetProc()) {
      // The shared list also holds snapshots from other sources, so the newest one made for
      // objects is searched from the end.
      for (int32_t i = p->UndoCount() - 1; i >= 0; --i)
        if (p->GetUndoSource(i) == vxuObject) {
          p->ClearUndoAt(i);
          break;
        }
    }
    E.UndoTaken = false;
  }
  RoutePluginMouse(X, Y, [&](TVXVPluginObject* p) { p->MouseUp(Button, Shift, X, Y); });
  ShowMeasureHint(X, Y);
}

// Finishes a drawing, a drag or a click, in that order of precedence, and then resets the gesture
// state.
void TVistrelVect::ReleaseLeft(TShiftState Shift, int32_t X, int32_t Y, bool Click) {
  TVXVEditState& E = EditState();
  DrawRubber(true);
  ShowDrawingPreview(TVXVEditState::pvNone, TPoint{}, TPoint{});
  const bool editing = ObjectInteract.Contains(oiEditObjects) || ObjectInteract.Contains(oiEditPolylinePoints);
  if (E.DrawingKind > 0) {
    FinishDrawing(Click);
    // FinishDrawing has opened the text editor for a new caption or memo, so the selection and
    // click handling below is left out.
    if (EditingObject >= 0) {
      E.DrawingKind = 0;
      return;
    }
  } else if ((E.DragGrip > 0 && !(Click && E.DragGrip == 3)) || !editing || !Click) {
    if (E.DragGrip > 0 && E.Dragging) {
      // A resize may have pulled one edge past the opposite one, so the corners are put in order.
      // Lines are left out because their order is their direction.
      for (int32_t h : FSelected)
        if (TVXVObject* r = GetObjectRecord(h); r && !IsLineKind(r->Kind) && r->Kind != vxokPolyline)
          r->OrderCorners();
      DoVectorialChanged();
    }
  } else if (!FSelectOnMouseDown || E.DeferredClick) {
    // The mouse was not dragged, so the selection is settled now, either because selecting waits
    // for the release or because the press put the decision off.
    ClickSelect(Shift, X, Y, false);
  }
  if (ObjectInteract.Contains(oiEditPolylinePoints) && FSelected.size() == 1) ReleasePolylinePoint(Shift, X, Y);
  Update();
  E.DrawingKind = 0;
  E.DragGrip = 0;
  E.DeferredClick = false;
  if (E.Dragging) {
    E.Dragging = false;
    Invalidate();
  }
  if (ObjectInteract.Contains(oiEditObjects)) {
    double dist = 0;
    const int32_t h = FindObjectAtClient(X, Y, dist);
    if (h >= 0) DoObjectClick(h);
  }
}

// Turns the gesture into an object through the template, which keeps the new box. A later click
// therefore places an object of the same size as the last one drawn.
void TVistrelVect::FinishDrawing(bool Click) {
  TVXVEditState& E = EditState();
  TVXVObject& t = FTemplate;
  // Read before the corners are overwritten, as a click needs the template's size.
  const int32_t w = t.Right - t.Left, h = t.Bottom - t.Top;
  int32_t ax = ViewToBitmapX(E.Anchor.X), ay = ViewToBitmapY(E.Anchor.Y);
  if (Click) {
    // With a width of 100, a click at X 60 gives a box from 10 to 110.
    if (ClickPlacesCentred) {
      ax -= w / 2;
      ay -= h / 2;
    }
    t.Left = ax;
    t.Top = ay;
    t.Right = ax + w;
    t.Bottom = ay + h;
  } else {
    t.Left = ax;
    t.Top = ay;
    t.Right = ViewToBitmapX(E.Current.X);
    t.Bottom = ViewToBitmapY(E.Current.Y);
  }
  t.Kind = static_cast<TVXObjectKind>(E.DrawingKind);
  // A measuring drag only reports its last value and adds no object.
  if (E.MeasureDrag) {
    HideMeasureHint();
    MeasureHintVisible = false;
    E.MeasureDrag = false;
    if (OnDragLenEnd) OnDragLenEnd(this, E.LastValue);
    return;
  }
  DoVectorialChangedOnce();
  const int32_t made = AddObject(t);
  DeselectAllAndUpdate();
  DoNewObject(made);
  SelectObjectNotify(made);
  // Tells MouseUp to keep the undo snapshot taken at the press.
  FObjectsChanged = true;
  if (EditNewTexts && (t.Kind == vxokCaption || t.Kind == vxokMemo)) {
    EditingObject = made;
    BeginTextEdit();
  } else {
    DoVectorialChanged();
  }
}

// The caller makes sure that exactly one object is selected. Ctrl with a grabbed point removes it,
// and a press on a segment inserts a point at the place of release.
void TVistrelVect::ReleasePolylinePoint(TShiftState Shift, int32_t X, int32_t Y) {
  TVXVEditState& E = EditState();
  TVXVObject* r = GetObjectRecord(FSelected[0]);
  if (!r || r->Kind != vxokPolyline) return;
  // A polyline keeps at least two points, so removal needs more than two.
  if (E.GrabbedPoint >= 0 && Shift.Contains(ssCtrl) && r->PointCount() > 2 && E.GrabbedPoint < r->PointCount()) {
    r->Points.erase(r->Points.begin() + E.GrabbedPoint);
    FitPolylineBounds(*r);
    DoVectorialChanged();
  }
  if (E.HitSegment >= 0 && E.HitSegment < r->PointCount()) {
    double sx = 1, sy = 1;
    GetPolylineScale(*r, sx, sy);
    const TPoint c = ClampToImage(X, Y);
    // Reverses the mapping used for display: with Left 50, PointsBounds.Left 10 and a scale of 2,
    // bitmap X 60 is stored as 15. A zero scale is replaced by 1 to avoid dividing by it.
    const int32_t px = r->PointsBounds.Left + Round((ViewToBitmapX(c.X) - r->Left) / (sx != 0 ? sx : 1.0));
    const int32_t py = r->PointsBounds.Top + Round((ViewToBitmapY(c.Y) - r->Top) / (sy != 0 ? sy : 1.0));
    // Inserted right after the segment's first point: a hit on segment 2 puts the new point at
    // index 3. On the closing segment it goes to the end of the list.
    r->Points.insert(r->Points.begin() + E.HitSegment + 1, TPoint{px, py});
    DoVectorialChanged();
  }
  E.HitSegment = -1;
  E.GrabbedPoint = -1;
}

// Calls back only for a plug-in object hit directly, at distance 0; a near miss is ignored.
void TVistrelVect::RoutePluginMouse(int32_t X, int32_t Y, const std::function<void(TVXVPluginObject*)>& Call) {
  double dist = 0;
  const int32_t h = FindObjectAtClient(X, Y, dist);
  TVXVObject* r = h >= 0 ? GetObjectRecord(h) : nullptr;
  if (r && dist == 0 && r->Kind == vxokPlugin && r->Plugin) Call(r->Plugin.get());
}

// ---------------------------------------------------------------------------
// Keys and focus

void TVistrelVect::KeyDown(uint16_t& Key, TShiftState Shift) {
  // Escape closes the text editor, and F2 opens it for the first selected object if that is a
  // caption or memo. The base class gets the key in either case.
  if (Key == VK_ESCAPE && EditingObject >= 0) {
    EndTextEdit();
    EditingObject = -1;
    Update();
  } else if (Key == VK_F2 && !FSelected.empty()) {
    const TVXVObject* r = GetObjectRecord(FSelected[0]);
    if (r && (r->Kind == vxokCaption || r->Kind == vxokMemo)) {
      EditingObject = FSelected[0];
      BeginTextEdit();
    }
  }
  TVistrelView::KeyDown(Key, Shift);
}

// A plug-in object receives keys only when it is the sole selected object, and after the view has
// handled them.
void TVistrelVect::WMKeyDown(TMessage& M) {
  TVistrelView::WMKeyDown(M);
  if (FSelected.size() != 1) return;
  TVXVObject* r = GetObjectRecord(FSelected[0]);
  if (!r || r->Kind != vxokPlugin || !r->Plugin) return;
  uint16_t key = static_cast<uint16_t>(M.WParam);
  TShiftState s;
  // GetKeyState returns a negative value while the key is held down.
  if (GetKeyState(VK_SHIFT) < 0) s.Include(ssShift);
  if (GetKeyState(VK_CONTROL) < 0) s.Include(ssCtrl);
  if (GetKeyState(VK_MENU) < 0) s.Include(ssAlt);
  r->Plugin->KeyDown(key, s);
}

// The answer tells the dialog manager which keys the view wants to handle itself instead of
// leaving them to dialog navigation.
void TVistrelVect::WMGetDlgCode(TMessage& M) { M.Result = 129; }

void TVistrelVect::WMSetFocus(TMessage& M) {
  TVistrelView::WMSetFocus(M);
  // While a text is being edited, focus given to the view is passed on to the visible editor, so
  // typing continues there.
  if (EditingObject >= 0) {
    TVXVEditState& E = EditState();
    if (E.MemoEdit && E.MemoEdit->GetVisible()) E.MemoEdit->SetFocus();
    else if (E.CaptionEdit && E.CaptionEdit->GetVisible()) E.CaptionEdit->SetFocus();
  }
  Invalidate();
}

void TVistrelVect::WMKillFocus(TMessage& M) {
  TVistrelView::WMKillFocus(M);
  Invalidate();
}
