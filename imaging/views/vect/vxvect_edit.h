// The state of a vector view's mouse gestures, of its measure hint and of its
// in-place editors, shared by the editing, measuring and text-editing units.
#pragma once

#include <memory>

#include "vxvect.h"

struct TVXVEditState {
  int32_t DrawingKind = 0;
  int32_t DragGrip = 0;
  bool Dragging = false;
  TPoint Anchor;   // press point clamped into the image, client pixels
  TPoint Current;  // last mouse point, client pixels
  TPoint LastRaw;  // last mouse point before clamping
  int32_t DragTotalX = 0, DragTotalY = 0;
  int32_t PolylineObject = -1;
  TPoint LastPolylinePoint;
  int32_t AngleObject = -1;
  int32_t AnglePresses = 0;
  int32_t GrabbedPoint = -1, HitSegment = -1;
  bool DeferredClick = false;
  bool IgnoreNextMove = false;
  bool UndoTaken = false;
  int32_t HoveredPlugin = -1;
  bool MeasureDrag = false;  // the line being drawn only measures
  // The rubber band on the window: a line, a rectangle or an ellipse drawn inverted,
  // erased by drawing it again.
  enum TRubber { rbNone, rbLine, rbRect, rbEllipse } RubberKind = rbNone;
  TPoint RubberA, RubberB;
  // A measuring line or an angle being drawn is previewed as it will look, painted
  // over the view at every repaint until the gesture ends: the measuring line from
  // A to B, the angle with its undefined point at B (client pixels).
  enum TPreview { pvNone, pvMeasure, pvAngle } Preview = pvNone;
  TPoint PreviewA, PreviewB;
  // Measure hint.
  std::unique_ptr<TBitmap> HintSaved;
  std::unique_ptr<TFont> HintFont;
  std::unique_ptr<TBrush> HintBrush;
  TPoint HintPos;      // position asked for
  TPoint HintDrawnAt;  // where the box went, kept inside the view
  bool Destroying = false;
  double LastValue = 0.0;
  String LastText;
  // In-place editors, owned by the view as components.
  TVXEdit* CaptionEdit = nullptr;
  TVXTextControl* MemoEdit = nullptr;
  TNotifyEvent PendingCursorMoved;
};
