// The view's selection: the polygon of outlines in image coordinates of the
// current layer and the mask filled from it; rectangles, circles, points and the
// magic wand; moving and resizing by grips; the marching-ants outline and its
// timer; the selection stream with push and pop; and the navigator view that
// shows this view's visible area as its selection.
#include "vistrelview.h"
#include "vxgdiplus.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "rtlclock.h"
#include "vxregion.h"
#include "vxutils.h"

// ---------------------------------------------------------------------------
// Polygon record

void TVXPolygon::Clear() {
  Points.clear();
  X1 = Y1 = X2 = Y2 = 0;
  // Cleared together with the coordinates, so the next point starts a fresh box instead of
  // stretching one that still holds 0,0. Colours, visibility and phase are left as they are.
  HasBox = false;
}

// A separator is stored in the same list as the points but must not reach the box, or its marker
// value would become an edge of the selection. The test looks at X alone.
void TVXPolygon::Add(TPoint P) {
  Points.push_back(P);
  if (P.X != VXSelectionSeparator) Extend(P);
}

// The first point sets all four edges. Without HasBox the zeroed box would pull the origin into
// each selection: a single point 30,40 would give 0,0 to 30,40.
void TVXPolygon::Extend(TPoint P) {
  if (!HasBox) {
    X1 = X2 = P.X;
    Y1 = Y2 = P.Y;
    HasBox = true;
    return;
  }
  X1 = std::min(X1, P.X);
  Y1 = std::min(Y1, P.Y);
  X2 = std::max(X2, P.X);
  Y2 = std::max(Y2, P.Y);
}

// Recognises one axis-parallel outline of exactly four points, whichever way round it was drawn.
// Grips, the resize and the rectangle path of MoveSelection depend on this answer; a second
// outline makes it false.
bool TVXPolygon::IsRect() const {
  if (Points.size() != 4) return false;
  for (const TPoint& p : Points)
    if (p.X == VXSelectionSeparator) return false;
  // First edge horizontal, as in 10,20 50,20 50,40 10,40. The second test takes the same shape
  // with its first edge vertical.
  const bool a = Points[0].Y == Points[1].Y && Points[1].X == Points[2].X && Points[2].Y == Points[3].Y &&
                 Points[3].X == Points[0].X;
  const bool b = Points[0].X == Points[1].X && Points[1].Y == Points[2].Y && Points[2].X == Points[3].X &&
                 Points[3].Y == Points[0].Y;
  return a || b;
}

// Needed after points were removed or moved, because Extend can only grow the box.
void TVXPolygon::UpdateBox() {
  X1 = Y1 = X2 = Y2 = 0;
  HasBox = false;
  for (const TPoint& p : Points)
    if (p.X != VXSelectionSeparator) Extend(p);
}

// ---------------------------------------------------------------------------
// Helpers

const int32_t* TVistrelView::GetSelectionPoints() {
  // Hands out the points in place as X, Y pairs, separators included. The pointer holds only until
  // the point list is next changed.
  return FPolygon.Points.empty() ? nullptr : &FPolygon.Points[0].X;
}

// Converts only while coordinates are given in the client area; for another base the value is
// taken as a layer coordinate already.
int32_t TVistrelView::SelToLayerX(int32_t X) {
  return FSelectionBase == vxsbClientArea ? GetCurrentLayer()->ViewToLayerX(X) : X;
}

int32_t TVistrelView::SelToLayerY(int32_t Y) {
  return FSelectionBase == vxsbClientArea ? GetCurrentLayer()->ViewToLayerY(Y) : Y;
}

void TVistrelView::EnsureMaskSize() {
  // At least one pixel each way, so that an empty bitmap still gets a mask that can be allocated.
  const int32_t w = std::max(FCurrentBitmap->GetWidth(), 1), h = std::max(FCurrentBitmap->GetHeight(), 1);
  if (FSelectionMask->Width == w && FSelectionMask->Height == h) return;
  // A mask that holds a selection (one of a reloaded stream, say) keeps what fits.
  if (FSelectionMask->IsEmpty()) {
    FSelectionMask->AllocateBits(w, h, FMaskBitsPerPixel);
    return;
  }
  FSelectionMask->Resize(w, h);
  FSelectionMask->SyncRect();
  FSelectionMask->UpdateAllMax();
}

void TVistrelView::ClearPolygon() { FPolygon.Clear(); }

// Cuts the list back to the points counted in FPointCountAtDown. Adding gestures call it on each
// step, so that the outline of the previous step is replaced and the earlier outlines stay.
void TVistrelView::DropGestureOutline() {
  if (FPolygon.Count() > FPointCountAtDown) {
    FPolygon.Points.resize(static_cast<size_t>(std::max(FPointCountAtDown, 0)));
    FPolygon.UpdateBox();
  }
}

// Inside a mouse handler FSelectionBase can differ from what the caller set, so the event runs
// with the saved base and reads coordinates in the units it expects. The working base is put back
// afterwards, also over a base the event set.
void TVistrelView::FireWithCallerBase(const TNotifyEvent& Event) {
  if (!Event) return;
  const TVXSelectionBase own = FSelectionBase;
  if (FInMouseHandler) FSelectionBase = FSavedSelectionBase;
  Event(this);
  FSelectionBase = own;
}

void TVistrelView::DoBeforeSelectionChange() { FireWithCallerBase(OnBeforeSelectionChange); }
void TVistrelView::DoSelectionChanging() { FireWithCallerBase(OnSelectionChanging); }
void TVistrelView::DoSelectionChange() { FireWithCallerBase(OnSelectionChange); }

// Marks the back buffer as stale first; ShowSelection calls Paint without doing so.
void TVistrelView::RepaintSelection() {
  FBackBufferDirty = true;
  Paint();
}

// ---------------------------------------------------------------------------
// Building the selection

void TVistrelView::SelectRect(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, int32_t Op) {
  if (X1 == X2 || Y1 == Y2) return;
  SelectRectEx(X1, Y1, X2, Y2, Op, false, false);
  if (Op == 0) FSelectionMask->Empty();
  EndSelection();
  RepaintSelection();
}

// Builds the rectangle's outline without filling the mask, which makes it usable for every step of
// a drag; EndSelection has to follow once the rectangle is final.
void TVistrelView::SelectRectEx(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, int32_t Op, bool Constrain,
                                bool KeepInside) {
  if (X1 == X2 || Y1 == Y2) return;
  X1 = SelToLayerX(X1);
  Y1 = SelToLayerY(Y1);
  X2 = SelToLayerX(X2);
  Y2 = SelToLayerY(Y2);
  EnsureMaskSize();
  FSelectionExists = true;
  if (Op == 1 && FPolygon.Count() > 0) FPolygon.AddSeparator();
  else ClearPolygon();
  if (Op == 0) FSelectionMask->Empty();
  const int32_t w = FCurrentBitmap->GetWidth(), h = FCurrentBitmap->GetHeight();
  // A ratio of -1 means a square. The height takes the sign of the width, so a drag to the left
  // also runs upwards.
  if (Constrain && FSelectionAspectRatio == -1.0) {
    Y2 = Y1 + (X2 - X1);
  } else if (Constrain && FSelectionAspectRatio > 0.0 && std::isfinite(FSelectionAspectRatio)) {
    // The ratio is height divided by width. With X1 and Y1 at 0, a ratio of 0.5 and a picture 100
    // high, X2 of 300 gives Y2 of 150; that is past the bottom, so X2 is solved back from row 99
    // and becomes 198.
    const double r = FSelectionAspectRatio;
    Y2 = Round((X2 - X1) * r) + Y1;
    if (Y2 >= h) X2 = Round((h - Y1 - 1 + X1 * r) / r);
    if (Y2 < 0) X2 = Round((X1 * r - Y1) / r);
  }
  // Shifts the rectangle instead of cutting it, which keeps its size. In a picture 100 wide, 80 to
  // 120 moves by 21 and becomes 59 to 99.
  if (KeepInside) {
    if (X1 < 0) { X2 -= X1; X1 = 0; }
    if (Y1 < 0) { Y2 -= Y1; Y1 = 0; }
    if (X2 >= w) { X1 -= X2 - (w - 1); X2 = w - 1; }
    if (Y2 >= h) { Y1 -= Y2 - (h - 1); Y2 = h - 1; }
  }
  if (X1 > X2) std::swap(X1, X2);
  if (Y1 > Y2) std::swap(Y1, Y2);
  // The left and top edges must name a pixel, so they stop at w - 1 and h - 1. The right and
  // bottom edges lie one past the last pixel and may reach w and h.
  X1 = std::clamp(X1, 0, std::max(w - 1, 0));
  Y1 = std::clamp(Y1, 0, std::max(h - 1, 0));
  X2 = std::clamp(X2, 0, w);
  Y2 = std::clamp(Y2, 0, h);
  // Clockwise from the top left. GetSelectionGrip numbers its corners by this order and
  // ResizeSelectionByGrip relies on that numbering.
  for (const TPoint p : {TPoint{X1, Y1}, TPoint{X2, Y1}, TPoint{X2, Y2}, TPoint{X1, Y2}}) FPolygon.Add(p);
  ShowSelection(true);
}

void TVistrelView::AddSelectionPoint(int32_t X, int32_t Y) {
  AddSelectionPointEx(X, Y);
  RepaintSelection();
}

// Extends the outline only; the mask stays unchanged until EndSelection. Client coordinates are
// converted and clamped to the picture, while points in another base are stored as given.
void TVistrelView::AddSelectionPointEx(int32_t X, int32_t Y) {
  if (FSelectionBase == vxsbClientArea) {
    X = std::clamp(SelToLayerX(X), 0, FCurrentBitmap->GetWidth());
    Y = std::clamp(SelToLayerY(Y), 0, FCurrentBitmap->GetHeight());
  }
  FPolygon.Add({X, Y});
  ShowSelection(FUpdateLockCount == 0);
}

void TVistrelView::AddSelectionBreak() {
  // Keeps the list free of a leading separator and of two in a row.
  if (FPolygon.Count() > 0 && !FPolygon.LastIsSeparator()) FPolygon.AddSeparator();
}

// Turns the outlines into mask pixels. It does not empty the mask, so callers that replace a
// selection do that first. If nothing ends up selected, flag and outline are dropped too; a filled
// mask does not set the flag, which is the caller's part.
void TVistrelView::EndSelection() {
  EnsureMaskSize();
  FSelectionMask->DrawPolygons(FMaskValue, FPolygon.Points.data(), FPolygon.Count());
  if (FSelectionMask->IsEmpty()) {
    FSelectionExists = false;
    ClearPolygon();
  }
}

// Drops the whole selection and ends any gesture in progress. The outline is hidden before the
// data goes, so the repaint in between does not show it.
void TVistrelView::DeselectNone() {
  if (FSelectionExists) {
    FSelectionExists = false;
    HideSelection(true);
  }
  ClearPolygon();
  FSelectionMask->Empty();
  FPolygonDrawing = FLassoMode = FRectSelecting = FCircleSelecting = false;
  FSelectionGrip = 0;
  // A negative state means that no move is running; PaintSelection tests for it before it lets the
  // ants advance.
  FMoveState = -1;
  RestoreCursor();
  Update();
}

void TVistrelView::ShowSelection(bool Repaint) {
  FPolygon.Visible = true;
  if (Repaint) Paint();
}

void TVistrelView::HideSelection(bool Repaint) {
  FPolygon.Visible = false;
  if (Repaint && FUpdateLockCount == 0) RepaintSelection();
}

// Works in two ways. Modes 1 and 2 write straight into the mask and add no outline points; other
// modes fetch a contour and send it through the outline list and EndSelection.
void TVistrelView::MagicWandAt(int32_t X, int32_t Y, bool Add) {
  X = SelToLayerX(X);
  Y = SelToLayerY(Y);
  const int32_t w = FCurrentBitmap->GetWidth(), h = FCurrentBitmap->GetHeight();
  if (X < 0 || Y < 0 || X > w || Y > h) return;
  EnsureMaskSize();
  if (FWandMode == 1 || FWandMode == 2) {
    if (!Add) {
      ClearPolygon();
      FSelectionMask->Empty();
    }
    if (FWandMode == 1)
      VXMagicWandMask(FCurrentBitmap, X, Y, FMaskValue, FSelectionMask.get(), FWandTolerance, FWandMaxFilter);
    else
      VXSelectColorRangeMask(FCurrentBitmap, X, Y, FMaskValue, FSelectionMask.get(), FWandTolerance);
    // Taken from the mask as a whole, so with Add an earlier selection still counts when the wand
    // itself finds nothing.
    FSelectionExists = !FSelectionMask->IsEmpty();
    ShowSelection(true);
  } else {
    int32_t count = 0;
    const std::vector<TPoint> pts = VXMagicWandContour(FCurrentBitmap, X, Y, count, FWandTolerance, FWandMaxFilter);
    // Without a contour the previous selection stays untouched.
    if (count > 0) {
      FSelectionExists = true;
      if (Add && FPolygon.Count() > 0) {
        FPolygon.AddSeparator();
      } else {
        ClearPolygon();
        FSelectionMask->Empty();
      }
      for (const TPoint& p : pts) FPolygon.Add({std::clamp(p.X, 0, w), std::clamp(p.Y, 0, h)});
      if (!Add) FSelectionMask->Empty();
      EndSelection();
      ShowSelection(true);
    }
  }
  RepaintSelection();
}

// ---------------------------------------------------------------------------
// Moving and resizing

int32_t TVistrelView::MoveSelection(int32_t State, int32_t DX, int32_t DY, bool Cut) {
  FRectSelectionMoving = FPolygon.IsRect();
  if (FRectSelectionMoving) FSelectionMask->Empty();
  else FSelectionMask->Translate(DX, DY, Cut);
  if (DX == 0 && DY == 0) return State;
  const int32_t w = FCurrentBitmap->GetWidth(), h = FCurrentBitmap->GetHeight();
  FPolygon.UpdateBox();
  const TVXPolygon& p = FPolygon;
  // Shortens the shift so that the box stops at the picture's edge: with w at 100 and a box from
  // 60 to 90, a DX of 20 becomes 10.
  if (!Cut) {
    if (p.X1 + DX < 0) DX = -p.X1;
    if (p.X2 + DX > w) DX = w - p.X2;
    if (p.Y1 + DY < 0) DY = -p.Y1;
    if (p.Y2 + DY > h) DY = h - p.Y2;
    // Still outside after both corrections means the box is larger than the picture. Box 0 to 120
    // in a width of 100 gives DX -20 and a left edge of -20, so the outline stays put.
    if (p.X1 + DX < 0 || p.X2 + DX > w || p.Y1 + DY < 0 || p.Y2 + DY > h) return State;
  } else {
    // With Cut the box may leave the picture until its far edge touches the border. The clamp
    // below then flattens the points that went over, and moving back does not restore them.
    if (p.X2 + DX < 0) DX = -p.X2;
    if (p.X1 + DX > w) DX = w - p.X1;
    if (p.Y2 + DY < 0) DY = -p.Y2;
    if (p.Y1 + DY > h) DY = h - p.Y1;
  }
  for (TPoint& q : FPolygon.Points) {
    // Shifting a separator would change its marker value and join two outlines.
    if (q.X == VXSelectionSeparator) continue;
    q.X = std::clamp(q.X + DX, 0, w);
    q.Y = std::clamp(q.Y + DY, 0, h);
  }
  FPolygon.UpdateBox();
  Paint();
  return State;
}

void TVistrelView::MoveSelectionBy(int32_t DX, int32_t DY) {
  MoveSelection(0, DX, DY, FSelectionOptions.Contains(vxsoCutBorders));
  EndSelection();
}

// Takes client coordinates and returns 1 to 4 for the corners in point order, 5 left, 6 right, 7
// top, 8 bottom, or 0 for no grip.
int32_t TVistrelView::GetSelectionGrip(int32_t X, int32_t Y) {
  if (!FPolygon.Visible || !FPolygon.Sizeable || !FPolygon.IsRect() || FRectSelecting) return 0;
  TVXLayer* l = GetCurrentLayer();
  for (int32_t i = 0; i < 4; ++i) {
    const TPoint& p = FPolygon.Points[static_cast<size_t>(i)];
    const int32_t cx = l->LayerToViewX(p.X), cy = l->LayerToViewY(p.Y);
    // Corners come first because each lies on two sides, which would otherwise claim the hit. The
    // area matches the square that PaintSelection draws, Size pixels to either side.
    if (std::abs(X - cx) <= FSelectionGripStyle.Size && std::abs(Y - cy) <= FSelectionGripStyle.Size) return i + 1;
  }
  const int32_t L = l->LayerToViewX(FPolygon.X1), T = l->LayerToViewY(FPolygon.Y1);
  const int32_t R = l->LayerToViewX(FPolygon.X2), B = l->LayerToViewY(FPolygon.Y2);
  // A side can be gripped along its whole length, within less than 3 client pixels, whether or not
  // side grips are drawn.
  if (VXDistanceToSegment(X, Y, L, T, L, B) < 3) return 5;
  if (VXDistanceToSegment(X, Y, R, T, R, B) < 3) return 6;
  if (VXDistanceToSegment(X, Y, L, T, R, T) < 3) return 7;
  if (VXDistanceToSegment(X, Y, L, B, R, B) < 3) return 8;
  return 0;
}

int32_t TVistrelView::GetSelectionGripEx(int32_t X, int32_t Y, TShiftState Shift) {
  // Shift is the key that adds an outline in RectSelection and CircleSelection, so it must not
  // catch a grip of the existing one.
  return Shift.Contains(ssShift) ? 0 : GetSelectionGrip(X, Y);
}

// Returns 0 when a move may start at this point and -1 otherwise. The mask decides, not the box,
// so a hole or a gap between outlines does not count as inside.
int32_t TVistrelView::GetMoveSelectionState(int32_t X, int32_t Y, TShiftState Shift) {
  if (Shift.Contains(ssShift) || FSelectionMask->IsEmpty() || FRectSelecting || FPolygonDrawing || FCircleSelecting)
    return -1;
  if (FSelectionMask->IsPointInside(SelToLayerX(X), SelToLayerY(Y)))
    return FSelectionOptions.Contains(vxsoMoveable) ? 0 : -1;
  return -1;
}

namespace {

// The grip resize keeps its ratio by walking one coordinate until the other
// lands inside the picture; the walk never needs more steps than this.
int32_t WalkLimit(int32_t W, int32_t H) { return 2 * (W + H) + 64; }

}  // namespace

// Moves the edges that belong to the grip and rebuilds the outline. The returned grip can differ
// from the one passed in, when the pointer crossed the opposite edge; a continued drag has to use
// the returned one. The mask is not filled here.
int32_t TVistrelView::ResizeSelectionByGrip(int32_t Grip, int32_t X, int32_t Y, bool Constrain) {
  if (!FPolygon.IsRect()) return Grip;
  X = SelToLayerX(X);
  int32_t n = SelToLayerY(Y);
  const int32_t w = FCurrentBitmap->GetWidth(), h = FCurrentBitmap->GetHeight();
  const int32_t limit = WalkLimit(w, h);
  // The grip whose edges really move. At a fixed ratio a side cannot move alone, so 5 and 7 act as
  // corner 1, and 6 and 8 as corner 3.
  int32_t act = Grip;
  double r = 0.0;
  if (Constrain) {
    if (FSelectionAspectRatio > 0.0) {
      // Here the ratio is width divided by height, the inverse of FSelectionAspectRatio. Without a
      // positive setting it comes from the FGrip rectangle, whose edges are inclusive, hence the +
      // 1.
      r = 1.0 / FSelectionAspectRatio;
    } else {
      const int32_t sh = FGripY2 - FGripY1 + 1;
      if (sh == 0) return Grip;
      r = static_cast<double>(FGripX2 - FGripX1 + 1) / sh;
    }
    // A ratio that is not a positive finite number cannot be kept.
    if (!(r > 0.0) || !std::isfinite(r)) return Grip;
    const int32_t x1s = FGripX1, y1s = FGripY1, x2s = FGripX2, y2s = FGripY2;
    int32_t steps = 0;
    switch (Grip) {
      case 1:
      case 5:
        for (;;) {
          // Solves the top row from the width. With x2s 99, y2s 49, a ratio of 2 and X 20 the
          // width is 80 and the height 40, so n is 10. A row above the picture narrows the
          // rectangle by one column and tries again.
          n = Round((r + y2s * r + X - x2s - 1) / r);
          if (n >= 0 || ++steps > limit) break;
          ++X;
        }
        act = 1;
        break;
      case 2:
        for (;;) {
          n = Round((y2s * r + x1s - X - 1) / r);
          if (n >= 0 || ++steps > limit) break;
          --X;
        }
        break;
      case 3:
      case 6:
        // With x1s and y1s 10, a ratio of 2 and X 49 the width is 40 and the height 20, so n is
        // 29, the last row inside; the increments further down turn 49 and 29 into the edges 50
        // and 30.
        n = Round((y1s * r + X - x1s + 1 - r) / r);
        act = 3;
        break;
      case 4:
        for (;;) {
          n = Round((r + y1s * r + x2s - X + 1) / r);
          if (n <= h || ++steps > limit) break;
          ++X;
        }
        break;
      case 7:
        do {
          // For a top or bottom grip the row leads and the column is solved from it.
          X = Round(-r * y2s + r * n - r + x2s + 1);
          ++n;
        } while (X < 0 && ++steps <= limit);
        // The loop has already stepped past the row that X was computed for; this goes back to it.
        --n;
        act = 1;
        break;
      case 8:
        do {
          X = Round(r + n * r - r * y1s + x1s - 1);
          --n;
        } while (X > w && ++steps <= limit);
        ++n;
        act = 3;
        break;
      default: break;
    }
  }
  // The pointer names the last pixel inside, whereas the right and bottom edges of the outline lie
  // one beyond it.
  if (act == 2 || act == 3 || act == 6) ++X;
  if (act == 3 || act == 4 || act == 8) ++n;
  int32_t bx1 = FPolygon.X1, by1 = FPolygon.Y1, bx2 = FPolygon.X2, by2 = FPolygon.Y2;
  // An edge dropped exactly on its opposite is pushed one pixel on, so the rectangle cannot
  // collapse here.
  if (act == 2 || act == 3 || act == 6) bx2 = X == bx1 ? X + 1 : X;
  if (act == 1 || act == 4 || act == 5) bx1 = X == bx2 ? X - 1 : X;
  if (act == 1 || act == 2 || act == 7) by1 = n == by2 ? n - 1 : n;
  if (act == 3 || act == 4 || act == 8) by2 = n == by1 ? n + 1 : n;
  // Must run before the edges are sorted, since the reversed order is the sign that the pointer
  // crossed over. The right grip 6 dragged beyond the left edge becomes grip 5, and corner 1
  // becomes 2.
  if (bx2 < bx1) {
    static const int32_t swapX[9] = {0, 2, 1, 4, 3, 6, 5, 7, 8};
    Grip = swapX[std::clamp(Grip, 0, 8)];
  }
  if (by2 < by1) {
    static const int32_t swapY[9] = {0, 4, 3, 2, 1, 5, 6, 8, 7};
    Grip = swapY[std::clamp(Grip, 0, 8)];
  }
  ClearPolygon();
  if (bx1 > bx2) std::swap(bx1, bx2);
  if (by1 > by2) std::swap(by1, by2);
  if (Constrain) {
    // A rectangle that leaves the picture is cut back at its ratio.
    if (by2 > h) {
      // With a ratio of 2, bx1 0 and by1 40, a bottom of 110 in a height of 100 is cut to 100 and
      // the right edge becomes 120. Only the first edge found outside is treated this way; the
      // clamps below catch what still sticks out.
      by2 = h;
      bx2 = bx1 + Round((by2 - by1) * r);
    } else if (by1 < 0) {
      by1 = 0;
      bx1 = bx2 - Round((by2 - by1) * r);
    } else if (bx2 > w) {
      bx2 = w;
      by2 = by1 + Round((bx2 - bx1) / r);
    } else if (bx1 < 0) {
      bx1 = 0;
      by1 = by2 - Round((bx2 - bx1) / r);
    }
  }
  bx1 = std::clamp(bx1, 0, w);
  bx2 = std::clamp(bx2, 0, w);
  by1 = std::clamp(by1, 0, h);
  by2 = std::clamp(by2, 0, h);
  if (bx1 > bx2) std::swap(bx1, bx2);
  if (by1 > by2) std::swap(by1, by2);
  for (const TPoint p : {TPoint{bx1, by1}, TPoint{bx2, by1}, TPoint{bx2, by2}, TPoint{bx1, by2}}) FPolygon.Add(p);
  ShowSelection(true);
  return Grip;
}

// ---------------------------------------------------------------------------
// Gestures

void TVistrelView::RectSelection(int32_t X, int32_t Y, TShiftState Shift) {
  AutoScroll();
  // A ratio of 0 means a fixed size, centred on the pointer, so the start point is overwritten.
  // The size is in image pixels and scaled by the zoom: 200 wide at 50 percent gives hx 50, and a
  // pointer at 300 yields 250 to 349.
  if (FSelectionAspectRatio == 0.0) {
    const int32_t hx = Round(FFixedSelectionWidth * FZoomX / 100.0) / 2;
    const int32_t hy = Round(FFixedSelectionHeight * FZoomY / 100.0) / 2;
    FDownX = X - hx;
    FDownY = Y - hy;
    X = X + hx - 1;
    Y = Y + hy - 1;
  }
  const bool constrain = Shift.Contains(ssAlt) || FConstrainAlways;
  // Without vxsoSizeable the size has to survive, so at the border the rectangle is shifted rather
  // than cut.
  const bool keepInside = !FSelectionOptions.Contains(vxsoSizeable);
  if (Shift.Contains(ssShift) && FShiftAddsSelection) {
    DropGestureOutline();
    SelectRectEx(FDownX, FDownY, X, Y, 1, constrain, keepInside);
  } else {
    SelectRectEx(FDownX, FDownY, X, Y, 0, constrain, keepInside);
  }
  DoSelectionChanging();
}

// One step of an ellipse drag, with the start point as its centre. Like RectSelection it only
// rebuilds the outline.
void TVistrelView::CircleSelection(int32_t X, int32_t Y, TShiftState Shift) {
  AutoScroll();
  if (FSelectionAspectRatio == 0.0) {
    X = FDownX + Round(FFixedSelectionWidth * FZoomX / 100.0) / 2;
    Y = FDownY + Round(FFixedSelectionHeight * FZoomY / 100.0) / 2;
  }
  if (Shift.Contains(ssShift) && FShiftAddsSelection) {
    DropGestureOutline();
    AddSelectionBreak();
  } else {
    ClearPolygon();
  }
  const bool constrain = Shift.Contains(ssAlt) || FConstrainAlways;
  int32_t hr = std::abs(FDownX - X), vr = std::abs(FDownY - Y);
  if (constrain && FSelectionAspectRatio == -1.0) {
    hr = vr = std::max(hr, vr);
  } else if (FSelectionAspectRatio > 0.0 && std::isfinite(FSelectionAspectRatio)) {
    hr = std::max(hr, vr);
    vr = Round(hr * FSelectionAspectRatio);
  }
  // The radii are measured in client pixels and divided by each axis' zoom, so 50 pixels at 200
  // percent become 25 in the layer.
  const int32_t rx = Trunc(hr * 100.0 / FZoomX), ry = Trunc(vr * 100.0 / FZoomY);
  // About one point per pixel of the circumference of the smaller radius, but at least 50 so that
  // small ellipses stay round. Radii of 40 and 20 give 125 points.
  const int32_t n = std::max(Trunc(std::min(rx, ry) * 2.0 * M_PI), 50);
  const int32_t cx = SelToLayerX(FDownX), cy = SelToLayerY(FDownY);
  const int32_t w = FCurrentBitmap->GetWidth(), h = FCurrentBitmap->GetHeight();
  FSelectionExists = true;
  for (int32_t i = 0; i < n; ++i) {
    const double a = 2.0 * M_PI * i / n;
    // Clamping flattens the ellipse along the picture's border instead of letting points fall
    // outside.
    FPolygon.Add({std::clamp(cx + Round(std::cos(a) * rx), 0, w), std::clamp(cy + Round(std::sin(a) * ry), 0, h)});
  }
  FPolygon.Visible = true;
  Paint();
  DoSelectionChanging();
}

// ---------------------------------------------------------------------------
// Queries and settings

int32_t TVistrelView::GetSelectionLeft() {
  // During a gesture the mask is not up to date, so the box of the outline answers; otherwise the
  // mask does.
  return GestureDrawing() ? FPolygon.X1 : FSelectionMask->X1;
}
int32_t TVistrelView::GetSelectionTop() {
  return GestureDrawing() ? FPolygon.Y1 : FSelectionMask->Y1;
}
int32_t TVistrelView::GetSelectionRight() {
  // The outline's right edge is exclusive and the mask's inclusive. Subtracting 1 makes both
  // agree: an outline from 10 to 50 reports 49.
  return GestureDrawing() ? FPolygon.X2 - 1 : FSelectionMask->X2;
}
int32_t TVistrelView::GetSelectionBottom() {
  return GestureDrawing() ? FPolygon.Y2 - 1 : FSelectionMask->Y2;
}

bool TVistrelView::GestureDrawing() const {
  // A moving rectangle counts as well, because MoveSelection has emptied its mask.
  return FPolygonDrawing || FRectSelecting || FCircleSelecting || FSelectionGrip != 0 || FRectSelectionMoving;
}

void TVistrelView::SetSelectionOptions(TVXSelectionOptions Value) {
  FSelectionOptions = Value;
  // The painting and grip code reads these two flags from the polygon, so they have to follow the
  // options.
  FPolygon.Animated = Value.Contains(vxsoAnimated);
  FPolygon.Sizeable = Value.Contains(vxsoSizeable);
  Update();
}

void TVistrelView::SetSelectionAspectRatio(double Value) {
  if (Value == FSelectionAspectRatio) return;
  FSelectionAspectRatio = Value;
  TVXSelectionOptions o = FSelectionOptions;
  // Ratio 0 is the fixed-size mode, which excludes resizing; any other ratio switches resizing on
  // again.
  if (Value != 0.0) o.Include(vxsoSizeable);
  else o.Exclude(vxsoSizeable);
  SetSelectionOptions(o);
}

void TVistrelView::ZoomSelection(bool FitBoth, bool FireEvents) {
  if (!FSelectionExists) return;
  // Read before DeselectNone, which empties both sources of these values.
  const int32_t left = GetSelectionLeft(), top = GetSelectionTop();
  const int32_t right = GetSelectionRight(), bottom = GetSelectionBottom();
  if (left < 0 || top < 0 || right < 0 || bottom < 0) return;
  // The edges are inclusive, hence the + 1; anything narrower or lower than two pixels is not
  // zoomed.
  const int32_t w = right - left + 1, h = bottom - top + 1;
  if (w < 2 || h < 2) return;
  DeselectNone();
  const int32_t cw = GetClientWidth(), ch = GetClientHeight();
  // The smaller percentage lets both sides fit: a selection of 200 by 100 in a client area of 800
  // by 600 allows 400 and 600, so 400 is taken.
  double z = std::min(ch / (h / 100.0), cw / (w / 100.0));
  if (FireEvents && OnZoomIn) {
    const TVXSelectionBase own = FSelectionBase;
    if (FInMouseHandler) FSelectionBase = FSavedSelectionBase;
    OnZoomIn(this, z);
    FSelectionBase = own;
  }
  if (FitBoth) {
    SetZoom(z);
  } else {
    SetZoomX(cw / (w / 100.0));
    SetZoomY(ch / (h / 100.0));
  }
  const double fx = FZoomX / 100.0, fy = FZoomY / 100.0;
  // Puts the selection in the middle by moving the view back by half the space left over. With top
  // 10, h 100, 400 percent and a view height of 600 this is 40 - 100 = -60.
  SetViewXY(Trunc(left * fx) - (GetViewWidth() - Trunc(w * fx)) / 2,
            Trunc(top * fy) - (GetViewHeight() - Trunc(h * fy)) / 2);
}

// ---------------------------------------------------------------------------
// Selection stream

namespace {

// Written byte by byte, lowest first, so the stream does not depend on the machine's byte order.
void WriteI32(TStream* S, int32_t V) {
  uint8_t b[4] = {static_cast<uint8_t>(V), static_cast<uint8_t>(V >> 8), static_cast<uint8_t>(V >> 16),
                  static_cast<uint8_t>(static_cast<uint32_t>(V) >> 24)};
  S->WriteBuffer(b, 4);
}

void WriteByte(TStream* S, uint8_t V) { S->WriteBuffer(&V, 1); }

// Reads the little-endian fields of a stream, remembering a short read.
class TFieldReader {
 public:
  explicit TFieldReader(TStream* S) : FStream(S) {}
  int32_t I32() {
    uint8_t b[4] = {};
    // Missing bytes count as zero and only set the flag, so a caller can read a run of fields and
    // test Ok once.
    if (FStream->Read(b, 4) != 4) FOk = false;
    return static_cast<int32_t>(uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24);
  }
  uint8_t Byte() {
    uint8_t b = 0;
    if (FStream->Read(&b, 1) != 1) FOk = false;
    return b;
  }
  int64_t Remaining() { return FStream->GetSize() - FStream->GetPosition(); }
  bool Ok() const { return FOk; }
  void Fail() { FOk = false; }

 private:
  TStream* FStream;
  bool FOk = true;
};

constexpr int32_t kMaxInt = std::numeric_limits<int32_t>::max();

// Both corners are inclusive, so X2 and Y2 must stay below the size.
bool ValidBox(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, int32_t W, int32_t H) {
  if (X1 == kMaxInt) return true;  // an empty mask
  return X1 >= 0 && Y1 >= 0 && X1 <= X2 && Y1 <= Y2 && X2 < W && Y2 < H;
}

}  // namespace

// The order and width of the fields are a contract with LoadSelection; a change here needs the
// same change there. Colours and the animated, sizeable and visible flags are not stored.
void TVistrelView::SaveSelectionToStream(TStream* Stream) {
  if (!Stream) return;
  const TVXMask& m = *FSelectionMask;
  WriteI32(Stream, m.Width);
  WriteI32(Stream, m.Height);
  WriteI32(Stream, FPolygon.Count());
  for (const TPoint& p : FPolygon.Points) {
    WriteI32(Stream, p.X);
    WriteI32(Stream, p.Y);
  }
  WriteI32(Stream, FPolygon.X1);
  WriteI32(Stream, FPolygon.Y1);
  WriteI32(Stream, FPolygon.X2);
  WriteI32(Stream, FPolygon.Y2);
  WriteByte(Stream, FSelectionExists ? 1 : 0);
  WriteI32(Stream, GetCurrentLayer()->PosX);
  WriteI32(Stream, GetCurrentLayer()->PosY);
  WriteI32(Stream, m.BitsPerPixel);
  WriteI32(Stream, m.X1);
  WriteI32(Stream, m.Y1);
  WriteI32(Stream, m.X2);
  WriteI32(Stream, m.Y2);
  WriteByte(Stream, m.AllMax ? 1 : 0);
  // Widened before multiplying, so a large mask cannot overflow 32 bits.
  const int64_t bytes = int64_t{m.Height} * m.RowLength;
  if (bytes > 0 && m.GetBits()) Stream->WriteBuffer(m.GetBits(), bytes);
}

// Mode 2 re-places the mask by layer position, mode 1 shifts a selection that reaches past the
// right or bottom edge back into the picture, and other modes cut it to the picture's size. False
// means the current selection was not touched.
bool TVistrelView::LoadSelection(TStream* Stream, int32_t Mode) {
  if (!Stream) return false;
  // Everything is read and checked first: a damaged stream changes nothing.
  TFieldReader in(Stream);
  const int32_t mw = in.I32(), mh = in.I32(), n = in.I32();
  // A point takes 8 bytes. Comparing the count with what is left in the stream stops a huge count
  // before the vector is allocated.
  if (!in.Ok() || mw < 0 || mh < 0 || n < 0 || int64_t{n} * 8 > in.Remaining()) return false;
  std::vector<TPoint> points(static_cast<size_t>(n));
  for (TPoint& p : points) {
    p.X = in.I32();
    p.Y = in.I32();
    const bool separator = p.X == VXSelectionSeparator && p.Y == VXSelectionSeparator;
    // Equal to mw or mh is allowed, because outlines use exclusive right and bottom edges.
    if (!separator && (p.X < 0 || p.Y < 0 || p.X > mw || p.Y > mh)) in.Fail();
  }
  TVXPolygon poly;
  poly.X1 = in.I32();
  poly.Y1 = in.I32();
  poly.X2 = in.I32();
  poly.Y2 = in.I32();
  const uint8_t exists = in.Byte();
  const int32_t posX = in.I32(), posY = in.I32(), bpp = in.I32();
  const int32_t bx1 = in.I32(), by1 = in.I32(), bx2 = in.I32(), by2 = in.I32();
  const uint8_t allMax = in.Byte();
  if (!in.Ok() || exists > 1 || allMax > 1 || (bpp != 1 && bpp != 8) || !ValidBox(bx1, by1, bx2, by2, mw, mh))
    return false;
  // Rows are padded to 4 bytes: 33 pixels at 1 bit take 8 bytes. The size check below comes before
  // the allocation.
  const int64_t rowLen = (int64_t{mw} * bpp + 31) / 32 * 4;
  const int64_t bytes = rowLen * mh;
  if (bytes > in.Remaining() || (bytes == 0) != (mw == 0 || mh == 0)) return false;
  TVXMask loaded;
  if (bytes > 0) {
    loaded.AllocateBits(mw, mh, bpp);
    if (loaded.Width != mw || loaded.Height != mh) return false;
    // The last row comes first, in the order in which the saved bits lie in memory.
    for (int32_t y = mh - 1; y >= 0; --y)
      if (Stream->Read(loaded.Scanline(y), rowLen) != rowLen) return false;
  }
  loaded.X1 = bx1;
  loaded.Y1 = by1;
  loaded.X2 = bx2;
  loaded.Y2 = by2;
  loaded.AllMax = allMax != 0;

  LockPaint();
  poly.Points = std::move(points);
  // These settings belong to the view, not to the stored selection, and are carried over to the
  // new polygon.
  poly.Color1 = FPolygon.Color1;
  poly.Color2 = FPolygon.Color2;
  poly.Animated = FPolygon.Animated;
  poly.Sizeable = FPolygon.Sizeable;
  poly.Visible = FPolygon.Visible;
  FPolygon = std::move(poly);
  FSelectionExists = exists != 0;
  const int32_t w = std::max(FCurrentBitmap->GetWidth(), 1), h = std::max(FCurrentBitmap->GetHeight(), 1);
  if (Mode == 2) {
    // Re-placed by the layers' positions so that it stays over the same pixels.
    ClearPolygon();
    // A pixel keeps its place in the picture: x 5 stored at PosX 30 goes to 25 when the layer is
    // now at 10, and both are at 35. The sums use 64 bits because stored positions can be any
    // 32-bit value.
    const int64_t dx = int64_t{posX} - GetCurrentLayer()->PosX, dy = int64_t{posY} - GetCurrentLayer()->PosY;
    FSelectionMask->AllocateBits(w, h, bpp);
    if (!loaded.IsEmpty())
      for (int32_t y = loaded.Y1; y <= loaded.Y2; ++y) {
        const int64_t ty = y + dy;
        // Rows that lay above the picture when stored, or that fall outside the bitmap now, are
        // left out; the columns below are treated the same way.
        if (int64_t{y} + posY < 0 || ty < 0 || ty >= h) continue;
        for (int32_t x = loaded.X1; x <= loaded.X2; ++x) {
          const int64_t tx = x + dx;
          const int32_t v = loaded.GetPixel(x, y);
          if (v == 0 || int64_t{x} + posX < 0 || tx < 0 || tx >= w) continue;
          FSelectionMask->SetPixel(static_cast<int32_t>(tx), static_cast<int32_t>(ty), bpp == 1 ? 1 : v);
        }
      }
    FSelectionMask->SyncRect();
    FSelectionMask->UpdateAllMax();
  } else {
    FSelectionMask->AllocateBits(std::max(mw, 1), std::max(mh, 1), bpp);
    // The last scanline has the lowest address, so the block copy starts there. Size and depth
    // equal those of the loaded mask, which gives both the same layout.
    if (bytes > 0) std::memcpy(FSelectionMask->Scanline(mh - 1), loaded.GetBits(), static_cast<size_t>(bytes));
    FSelectionMask->X1 = bx1;
    FSelectionMask->Y1 = by1;
    FSelectionMask->X2 = bx2;
    FSelectionMask->Y2 = by2;
    FSelectionMask->AllMax = loaded.AllMax;
    if (w != mw || h != mh) {
      if (FSelectionMask->IsEmpty()) {
        FSelectionMask->AllocateBits(w, h, bpp);
      } else {
        if (Mode == 1) {
          // Both shifts come from the stored box: moving fits the mask to the image.
          const int32_t dx = w <= FSelectionMask->X2 ? w - FSelectionMask->X2 - 1 : 0;
          const int32_t dy = h <= FSelectionMask->Y2 ? h - FSelectionMask->Y2 - 1 : 0;
          if (dx != 0 || dy != 0) MoveSelectionBy(dx, dy);
        }
        FSelectionMask->Resize(w, h);
        FSelectionMask->SyncRect();
        FSelectionMask->UpdateAllMax();
      }
    }
  }
  // The mask has the final word over the stored flag, since fitting may have cut everything away.
  if (FSelectionMask->IsEmpty()) DeselectNone();
  else FSelectionExists = true;
  ShowSelection(true);
  UnlockPaint();
  Update();
  return true;
}

void TVistrelView::PushSelection() {
  // A full snapshot in the stream format, so PopSelection can use the same checks and modes as a
  // load from outside.
  auto s = std::make_unique<TMemoryStream>();
  SaveSelectionToStream(s.get());
  FSelectionStreams.push_back(std::move(s));
}

bool TVistrelView::PopSelection(bool Delete, int32_t Mode) {
  if (FSelectionStreams.empty()) return false;
  TMemoryStream* s = FSelectionStreams.back().get();
  // Saving left the position at the end, and an entry kept by an earlier pop was read through as
  // well.
  s->SetPosition(0);
  const bool result = LoadSelection(s, Mode);
  // Only after the load, because s points into the entry. The entry goes even when the load
  // failed.
  if (Delete) FSelectionStreams.pop_back();
  return result;
}

// ---------------------------------------------------------------------------
// Painting the outline

namespace {

// Plots the pixels of a line four by four in two colours. The counter lives in the polygon, so the
// pattern runs on from one segment to the next.
struct TDashPainter {
  TCanvas* Canvas;
  TVXPolygon* Poly;
  void Step(int X, int Y) {
    Canvas->SetPixel(X, Y, Poly->DashCounter < 4 ? Poly->Color1 : Poly->Color2);
    Poly->DashCounter = (Poly->DashCounter + 1) % 8;
  }
  // LineDDA passes back a plain integer, which carries the painter's address. The painter can be a
  // local variable because LineDDA returns only after the last pixel.
  static void Proc(int X, int Y, intptr_t Data) { reinterpret_cast<TDashPainter*>(Data)->Step(X, Y); }
};

}  // namespace

void TVistrelView::DrawPolygonOutline(TVXPolygon& P, TCanvas* Canvas) {
  P.DashCounter = P.Phase;
  Canvas->GetPen()->SetMode(TPenMode::pmCopy);
  TVXLayer* l = GetCurrentLayer();
  TDashPainter painter{Canvas, &P};
  auto client = [&](const TPoint& q) { return TPoint{l->LayerToViewX(q.X), l->LayerToViewY(q.Y)}; };
  int32_t segment = 0;
  auto segmentTo = [&](TPoint a, TPoint b) {
    LineDDA(a.X, a.Y, b.X, b.Y, &TDashPainter::Proc, reinterpret_cast<intptr_t>(&painter));
    if (OnDrawPolygon) OnDrawPolygon(this, segment, b.X, b.Y, Canvas);
    ++segment;
  };
  if (P.IsRect()) {
    for (size_t i = 0; i < 4; ++i) {
      // At phase 0 each side starts a fresh dash; at other phases the pattern runs on around the
      // corners.
      if (P.Phase == 0) P.DashCounter = 0;
      segmentTo(client(P.Points[i]), client(P.Points[(i + 1) % 4]));
    }
    return;
  }
  size_t start = 0;
  const size_t n = P.Points.size();
  // Runs one step past the end, so that the last outline is handled like one followed by a
  // separator.
  for (size_t i = 0; i <= n; ++i) {
    const bool end = i == n || P.Points[i].X == VXSelectionSeparator;
    if (!end) continue;
    for (size_t k = start; k + 1 < i; ++k) segmentTo(client(P.Points[k]), client(P.Points[k + 1]));
    // The outline still being drawn stays open; DrawRubberLine shows its next side instead.
    const bool stillDrawing = i == n && FPolygonDrawing;
    // Closes the outline, but a lone point has nothing to close.
    if (i > start + 1 && !stillDrawing) segmentTo(client(P.Points[i - 1]), client(P.Points[start]));
    start = i + 1;
  }
}

// Links the last point to the rubber position, which is already in client coordinates. A lasso
// needs no such line, and after a separator there is no point to start from.
void TVistrelView::DrawRubberLine() {
  if (!FPolygonDrawing || FLassoMode || FPolygon.Points.empty() || FPolygon.LastIsSeparator()) return;
  TVXLayer* l = GetCurrentLayer();
  const TPoint& last = FPolygon.Points.back();
  TDashPainter painter{GetCanvas(), &FPolygon};
  FPolygon.DashCounter = 0;
  LineDDA(l->LayerToViewX(last.X), l->LayerToViewY(last.Y), FRubberX, FRubberY, &TDashPainter::Proc,
          reinterpret_cast<intptr_t>(&painter));
}

// Paints grips and outline and also drives the timer. Calls from elsewhere redraw the current
// phase; only the timer advances it, and not during a gesture or move.
void TVistrelView::PaintSelection(TObject* Sender, bool RespectLock) {
  bool animated = false;
  TVXPolygon& p = FPolygon;
  if (p.Visible) {
    if (p.Animated) animated = true;
    const bool gesture = FRectSelecting || FCircleSelecting || FPolygonDrawing || FSelectionGrip != 0;
    if (Sender == FAntsTimer.get() && !gesture && FMoveState < 0) {
      p.Phase = p.Phase >= 9 ? 0 : p.Phase + 1;
      ++FAntsPhase;
    }
    TCanvas* c = HandleAllocated() && HasParentWindow() ? GetCanvas() : nullptr;
    bool skip = !c || FUpdateLockCount > 0 || FAutoScrollBusy;
    if (c && !skip) {
      const TRect clip = c->GetClipRect();
      if (clip.IsEmpty()) skip = true;
      if (RespectLock && c->GetLockCount() > 0) skip = true;
    }
    if (!skip) {
      TVXLayer* l = GetCurrentLayer();
      if (p.Sizeable && p.IsRect() && !FRectSelecting) {
        TVXCanvas canvas(c, true, true);
        const TVXViewGripStyle& style = FSelectionGripStyle;
        const int32_t s = style.Size;
        auto grip = [&](int32_t x, int32_t y) { DrawGrip(canvas, style, TRect{x - s, y - s, x + s, y + s}); };
        const int32_t L = l->LayerToViewX(p.X1), T = l->LayerToViewY(p.Y1);
        const int32_t R = l->LayerToViewX(p.X2), B = l->LayerToViewY(p.Y2);
        for (const TPoint& q : p.Points) grip(l->LayerToViewX(q.X), l->LayerToViewY(q.Y));
        if (style.SideGrips) {
          grip(L, (T + B) / 2);
          grip(R, (T + B) / 2);
          grip((L + R) / 2, T);
          grip((L + R) / 2, B);
        }
      }
      const bool drawing = FPolygonDrawing || FRectSelecting || FCircleSelecting || FSelectionGrip != 0;
      // A finished selection is outlined from its mask. While it is being drawn, resized or moved
      // as a rectangle the mask is stale or empty, so the polygon is drawn instead.
      if (!FSelectionMask->IsEmpty() && !drawing && !FRectSelectionMoving) {
        if (FAntsDelayCounter <= 0) {
          const uint32_t t0 = GetTickCount();
          const auto& g = l->DrawnGeometry;
          FSelectionMask->DrawOutline(c, g[0], g[1], g[2], g[3], g[4], g[5], g[6], g[7], FAntsPhase, p.Color1,
                                      p.Color2);
          const uint32_t spent = GetTickCount() - t0;
          // Keeps drawing to about a fifth of the time: 100 ms of work gives 500 ms between ticks.
          // Up to 42 ms the minimum of 210 applies.
          FAntsTimer->SetInterval(static_cast<uint32_t>(std::max<int64_t>(210, int64_t{spent} * 100 / 20)));
        }
      } else {
        DrawPolygonOutline(p, c);
        DrawRubberLine();
      }
    }
  }
  // Set before the counters are lowered, so the timer also runs for a pending delay when nothing
  // is animated. Both counters drop with each call, whoever sent it.
  FAntsTimer->SetEnabled(FFilterDelayCounter > 0 || FAntsDelayCounter > 0 || animated);
  if (FFilterDelayCounter > 0 && --FFilterDelayCounter == 0) Update();
  if (FAntsDelayCounter > 0) --FAntsDelayCounter;
}

// Uses the geometry with which the layer was last drawn, so that fill and outer pattern line up
// with the picture.
void TVistrelView::DrawSelectionMarks(TVXBitmap* Destination) {
  if (!FPolygon.Visible || FSelectionMask->IsEmpty()) return;
  const auto& g = GetCurrentLayer()->DrawnGeometry;
  if (FSelectionOptions.Contains(vxsoFilled))
    if (TCanvas* c = Destination->GetCanvas())
      FSelectionMask->Draw(c, g[0], g[1], g[2], g[3], g[4], g[5], g[6], g[7]);
  if (FSelectionOptions.Contains(vxsoMarkOuter))
    if (TBitmap* b = Destination->GetTBitmap())
      FSelectionMask->DrawOutsidePattern(b, g[0], g[1], g[2], g[3], g[4], g[5], g[6], g[7]);
}

// ---------------------------------------------------------------------------
// Navigator

void TVistrelView::SetNavigator(TVistrelView* View) {
  // The old navigator is released first. Its event captures this view and its bitmap is ours, so
  // neither may stay behind.
  if (FNavigatorView) {
    FNavigatorView->OnSelectionChanging = nullptr;
    FNavigatorView->SetExternalBitmap(nullptr);
    FNavigatorView->RemoveFreeNotification(this);
  }
  FNavigatorView = View;
  if (!View) return;
  View->SetEnableAlphaChannel(FEnableAlphaChannel);
  View->SetAutoFit(true);
  View->SetMouseInteract(TVXMouseInteract{miSelect});
  // In this base SelectRect takes image coordinates unconverted, which is what SyncNavigator
  // passes.
  View->SetSelectionBase(vxsbBitmap);
  View->SetSelectionOptions(TVXSelectionOptions{vxsoMoveable, vxsoCanScroll});
  View->SetExternalBitmap(FCurrentBitmap);
  View->OnSelectionChanging = [this](TObject* Sender) { NavigatorSelectionChanging(Sender); };
  // Asks to be told when the navigator goes away, so that Notification can drop the pointer.
  View->FreeNotification(this);
  SyncNavigator();
}

// Shows the visible area as the navigator's selection. FNavigatorBusy is shared with
// NavigatorSelectionChanging: while one of them runs the other returns at once, so the two views
// cannot drive each other in a circle.
void TVistrelView::SyncNavigator() {
  if (!FNavigatorView || FNavigatorBusy) return;
  FNavigatorBusy = true;
  Paint();
  const int32_t l = ViewToBitmapX(FOffsetX), t = ViewToBitmapY(FOffsetY);
  const int32_t r = ViewToBitmapX(FOffsetX + FExtentWidth), b = ViewToBitmapY(FOffsetY + FExtentHeight);
  FNavigatorView->SetFixedSelectionSize(r - l, b - t);
  // Ratio 0 selects the fixed size set just before, so a drag in the navigator moves the frame
  // without resizing it.
  FNavigatorView->SetSelectionAspectRatio(0);
  FNavigatorView->SelectRect(l, t, r, b, 0);
  FNavigatorBusy = false;
}

// The way back from the navigator: its selection is in image pixels and the view offset in zoomed
// ones, so a left edge of 40 at 250 percent scrolls to 100.
void TVistrelView::NavigatorSelectionChanging(TObject* Sender) {
  (void)Sender;
  if (!FNavigatorView || FNavigatorBusy) return;
  FNavigatorBusy = true;
  // Each axis scales by its own zoom.
  SetViewXY(Round(FNavigatorView->GetSelectionLeft() * FZoomX / 100.0),
            Round(FNavigatorView->GetSelectionTop() * FZoomY / 100.0));
  FNavigatorBusy = false;
}

void TVistrelView::Notification(TComponent* AComponent, TOperation Operation) {
  TVXView::Notification(AComponent, Operation);
  if (Operation != TOperation::opRemove || AComponent != FNavigatorView) return;
  // This also comes when the navigator only leaves an owner it shared with us: one
  // that stays must let go of our picture and events. One being freed may be half
  // destroyed and is not called.
  if (AComponent->GetComponentState().Contains(TComponentStateItem::csDestroying)) FNavigatorView = nullptr;
  else SetNavigator(nullptr);
}
