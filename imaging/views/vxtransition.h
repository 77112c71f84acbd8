// The transition engine of the views: on every tick of a timer it draws the frame of
// the chosen effect for the progress made (from the elapsed time) into a work bitmap
// and copies it onto the view, until the duration has passed. Effects 1..30 are drawn
// here, 31..163 come from the effect table (vxXtraTransitions), and pan-zoom shows a
// moving, zooming rectangle of an image.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "classes.h"
#include "graphics.h"

class TVXView;
class TVXBitmap;
class TTimer;

enum TVXTransitionType : uint8_t {
  vxttNone = 0, vxttCrossDissolve = 1, vxttFadeOut, vxttFadeIn, vxttFadeOutIn, vxttLeftRight1,
  vxttLeftRight2, vxttRightLeft1, vxttRightLeft2, vxttUpDown1, vxttUpDown2, vxttDownUp1, vxttDownUp2,
  vxttFromUpLeft, vxttFromUpRight, vxttFromBottomLeft, vxttFromBottomRight, vxttMoveLeftRight1,
  vxttMoveLeftRight2, vxttMoveRightLeft1, vxttMoveRightLeft2, vxttMoveUpDown1, vxttMoveUpDown2,
  vxttMoveDownUp1, vxttMoveDownUp2, vxttRandomPoints, vxttRandomBoxes, vxttCenter1, vxttCenter2,
  vxttCenterZoom1, vxttCenterZoom2, vxttExpandFromLeft = 31, vxttExpandFromRight, vxttExpandFromTop,
  vxttExpandFromBottom, vxttExpandFromTopLeft, vxttExpandFromTopRight, vxttExpandFromBottomLeft,
  vxttExpandFromBottomRight, vxttExpandInFromLeft, vxttExpandInFromRight, vxttExpandInFromTop,
  vxttExpandInFromBottom, vxttExpandInToVerticalCenter, vxttExpandInToHorizon, vxttExpandInFromSides,
  vxttExpandInFromTopAndBottom, vxttExpandOutFromHorizon, vxttExpandOutFromVerticalCenter,
  vxttWipeFromTopLeft, vxttWipeFromTopRight, vxttWipeFromBottomLeft, vxttWipeFromBottomRight,
  vxttWipeFromHorizon, vxttWipeInFromSides, vxttWipeOutFromVerticalCenter, vxttBuildUpFromLeft,
  vxttBuildUpFromRight, vxttBuildUpFromTop, vxttBuildUpFromBottom, vxttUnrollFromLeft, vxttUnrollFromRight,
  vxttUnrollFromTop, vxttUnrollFromBottom, vxttSlideInFromLeft, vxttSlideInFromRight, vxttSlideInFromTop,
  vxttSlideInFromBottom, vxttSlideInFromTopAndBottom, vxttShrinkToTopLeft, vxttShrinkToTopRight,
  vxttShrinkToBottomLeft, vxttShrinkToBottomRight, vxttShrinkToCenter, vxttQuartersWipeInToCenter,
  vxttQuartersExpandToCenter, vxttQuartersSlideInToCenter, vxttCurvedWipeFromLeft, vxttCurvedWipeFromRight,
  vxttCurvedWipeFromTop, vxttCurvedWipeFromBottom, vxttBarsInFromLeft, vxttBarsInFromRight, vxttBarsFromTop,
  vxttBarsFromBottom, vxttBarsLeftThenRight, vxttBarsRightThenLeft, vxttBarsTopThenBottom,
  vxttBarsBottomThenTop, vxttBarsFromBothSides, vxttBarsFromTopAndBottom, vxttShreddedFromLeft,
  vxttShreddedFromRight, vxttShreddedFromTop, vxttShreddedFromBottom, vxttShreddedFromTopAndLeft,
  vxttShreddedFromTopAndRight, vxttShreddedFromBottomAndLeft, vxttShreddedFromBottomAndRight,
  vxttShreddedFromHorizonAndLeft, vxttShreddedFromHorizonAndRight, vxttShreddedFromTopAndVerticalCenter,
  vxttShreddedFromBottomAndVerticalCenter, vxttShreddedToCenter, vxttShreddedFromCenter,
  vxttShreddedInToHorizon, vxttShreddedInToVerticalCenter, vxttShreddedOutFromHorizon,
  vxttShreddedOutFromVerticalCenter, vxttRectangularShred, vxttTriangularShredToTopLeft,
  vxttCurvedWipeFromTopLeft, vxttCurvedWipeFromTopRight, vxttCurvedWipeFromBottomLeft,
  vxttCurvedWipeFromBottomRight, vxttCircularWipeFromCenter, vxttCircularWipeToCenter,
  vxttCrisscrossWipeFromTopLeft, vxttCrisscrossWipeFromTopRight, vxttCrisscrossWipeFromBottomLeft,
  vxttCrisscrossWipeFromBottomRight, vxttCrisscrossWipeBounceFromTopLeft,
  vxttCrisscrossWipeBounceFromTopRight, vxttCrisscrossWipeBounceFromBottomLeft,
  vxttCrisscrossWipeBounceFromBottomRight, vxttCrisscrossWipeFromLeftRightAndTop,
  vxttCrisscrossWipeFromLeftRightAndBottom, vxttCrisscrossWipeFromLeftTopAndBottom,
  vxttCrisscrossWipeFromTopLeftRightAndBottom, vxttCrisscrossWipeFromRightTopAndBottom,
  vxttCrisscrossWipeFromBottomLeftTopRight, vxttWipeDiagonalFromTopLeft, vxttWipeDiagonalFromTopRight,
  vxttWipeDiagonalFromBottomLeft, vxttWipeDiagonalFromBottomRight, vxttDiagonalSweepClockwise,
  vxttDiagonalSweepCounterClockwise, vxttSweepClockwise, vxttSweepCounterClockwise,
  vxttStarburstClockwiseFromCenter, vxttRotationalRectangle, vxttRotationalStar, vxttSpeckledWipeFromLeft,
  vxttSpeckledWipeFromRight, vxttSpeckledWipeFromTop, vxttSpeckledWipeFromBottom, vxttPushLeftAndSlideOut,
  vxttPushRightAndSlideOut, vxttPushUpAndSlideOut, vxttPushDownAndSlideOut, vxttPushAndSqueezeLeft,
  vxttPushAndSqueezeRight, vxttPushAndSqueezeUp, vxttPushAndSqueezeDown, vxttHorizontalBlinds,
  vxttVerticalBlinds, vxttUnevenBlindsFromLeft, vxttUnevenBlindsFromRight, vxttUnevenBlindsFromTop,
  vxttUnevenBlindsFromBottom, vxttRectanglesFromTheLeft, vxttRectanglesFromTheRight,
  vxttRectanglesFromTheTop, vxttRectanglesFromTheBottom, vxttPanZoom = 164,
};

using TVXTransitionStepEvent = std::function<void(TObject* Sender, int32_t Step)>;

class TVXTransitionEffects : public TObject {
 public:
  // View (may be nil for off-screen use) shows the frames and owns the timer.
  explicit TVXTransitionEffects(TVXView* AView);
  ~TVXTransitionEffects() override;

  // Starts Effect from the picture From to the picture To, each drawn stretched to
  // AWidth x AHeight (a nil picture is the view's background colour): locks the
  // view, starts the timer and lets every tick draw one frame. A running transition
  // is stopped first. False (and nothing started) for vxttNone, pan-zoom (see
  // StartPanZoom), a type above the table or an empty area.
  bool Start(TBitmap* From, TBitmap* To, TVXTransitionType AEffect, int32_t AWidth, int32_t AHeight);
  // The same from two image buffers (rendered with their alpha over the background).
  bool Start(TVXBitmap* From, TVXBitmap* To, TVXTransitionType AEffect, int32_t AWidth, int32_t AHeight);
  // Pan-zoom over Image (not owned; must outlive the transition) from the source
  // rectangle StartRect to EndRect.
  bool StartPanZoom(TVXBitmap* Image, const TRect& StartRect, const TRect& EndRect, int32_t AWidth,
                    int32_t AHeight);
  void Stop();
  // The timer's handler: one frame.
  void StepTransition(TObject* Sender);
  // Draws the frame of the running effect for step S (clamped to 0..1024) into Frame.
  void DrawFrame(int32_t S);
  // The step that follows an elapsed time, by the Timing curve (0..1024).
  int32_t StepForElapsed(uint32_t Elapsed) const;

  TTimer* GetTimer() const { return FTimer; }
  TVXView* GetView() const { return View; }

  // State, as the views and tests read and set it.
  std::unique_ptr<TBitmap> Source, Target, Frame;
  TVXBitmap* PanZoomSource = nullptr;
  int32_t Width = 0, Height = 0;
  bool Running = false;
  int32_t Step = 0;
  int32_t RandomDone = 0;
  TVXTransitionType Effect = vxttNone;
  int32_t Duration = 1000;  // milliseconds
  uint32_t StartTick = 0;
  bool UpdateView = false;
  TRect PanZoomStart{}, PanZoomEnd{};
  TNotifyEvent OnTransitionStop;
  TVXTransitionStepEvent OnTransitionStep;
  uint8_t Timing = 0;  // 0 linear, 1 exponential, 2 logarithmic
  int32_t FrameCount = 0;

 private:
  template <class TPicture>
  bool StartBetween(TPicture* From, TPicture* To, TVXTransitionType AEffect, int32_t AWidth, int32_t AHeight);
  // Source stretched (HALFTONE) into (X, Y, W, H) of Dest.
  static void StretchInto(TBitmap* Dest, TBitmap* Src, int32_t X, int32_t Y, int32_t W, int32_t H);
  bool Begin(TVXTransitionType AEffect, int32_t AWidth, int32_t AHeight);
  void Run();
  void PreparePicture(TBitmap* Dest, TBitmap* Picture);
  void PreparePicture(TBitmap* Dest, TVXBitmap* Picture);
  void FrameFromSource();
  void DrawBuiltIn(int32_t S);
  void RunExtraEffect(int32_t S);
  void PanZoomStep(int32_t S);
  void CopyFrameToView(TBitmap* Bitmap);
  TColor BackgroundColor() const;

  TVXView* View;
  TTimer* FTimer = nullptr;
};
