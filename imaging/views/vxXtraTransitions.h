// The effect table of the transition engine: the display name of every transition
// type 1..163 and, for 31..163, the step procedure that draws one frame of the effect
// onto the frame's canvas, with the geometry and clip-region builders they share.
#pragma once

#include <array>
#include <cstdint>

#include "gdi.h"
#include "graphics.h"

// Draws the part of Target that Progress (percent, 0..100) uncovers onto Canvas,
// which holds the previous frame; Rect is the frame rectangle (0, 0, width, height).
// Source (the picture before) is passed for symmetry and not read.
using TVXTransitionProc = void (*)(TCanvas* Canvas, TBitmap* Source, TBitmap* Target, TRect& Rect, int32_t Unit,
                                   int32_t Progress);

struct TVXTransitionEntry {
  const char* Name;
  TVXTransitionProc Proc;  // nil for the engine's own effects 1..30
};

constexpr int32_t VXTransitionTableCount = 163;
// Row N-1 describes transition type N.
extern const std::array<TVXTransitionEntry, VXTransitionTableCount> VXTransitionEffects;
// The entry of type Effect, nil outside 1..163.
const TVXTransitionEntry* VXTransitionEntry(int32_t Effect);

// Progress geometry: W, H the frame size; PW, PH grow from 0 to W, H keeping the
// aspect; G is the grain, the longer side divided by 90 (never below 1, so that the
// effects that divide by it stay sound on small frames).
void VXTransitionGeometry(const TRect& Rect, int32_t Unit, int32_t Progress, int32_t& G, int32_t& PH, int32_t& PW,
                          int32_t& H, int32_t& W);
// Width * Num / Den in 64 bits, rounded to nearest (halves away from zero); 0 for Den 0.
int32_t VXTransitionMulDiv(int32_t Value, int32_t Num, int32_t Den);

// The transitions' own random numbers in [0, Range); 0 for an empty range.
int32_t VXTransitionRandom(int32_t Range);
void VXTransitionRandSeed(uint32_t Seed);

// A HALFTONE copy of Src of Bitmap into Dest, mirrored as asked; Src is clipped to the
// bitmap first.
void VXMirrorStretchBlt(TCanvas* Canvas, const TRect& Dest, TBitmap* Bitmap, TRect Src, bool FlipHorizontal,
                        bool FlipVertical);
void VXSinCos(long double Angle, long double& Sin, long double& Cos);
// Rotates Points[0..N] about (CX, CY) by Angle radians.
void VXTransitionRotatePoints(TPoint* Points, int32_t N, int32_t CX, double Angle, int32_t CY);

// Region builders (the caller deletes the region; nullptr when there is nothing).
HRGN VXTriangleRegion(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, int32_t X3, int32_t Y3);
HRGN VXSectorRegion(int32_t CX, int32_t CY, int32_t R, int32_t Count, double EndAngle, double StartAngle);
HRGN VXBarsRegion(int32_t A, int32_t B, int32_t W, int32_t VKind, int32_t HKind, int32_t Snap, int32_t H);
HRGN VXShredRegion(int32_t A, int32_t B, int32_t W, int32_t VKind, int32_t HKind, int32_t H);
HRGN VXSpeckleRegion(int32_t A, int32_t B, int32_t W, int32_t VKind, int32_t HKind, int32_t H);
