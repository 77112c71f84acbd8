// The effect table of the transition engine and the step procedures of its
// stretched-copy, unroll and push effects; the clip-region effects live in
// vxXtraTransitions_regions.cpp. Every procedure is one row of the table and draws
// over the previous frame only the part of Target that the progress uncovers.
#include "vxXtraTransitions.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <utility>

#include "vxXtraTransitions_impl.h"

namespace {

// The function-local static is built on the first call with a fixed seed, so a run draws the same
// sequence until VXTransitionRandSeed replaces the state. VXTransitionRandom and
// VXTransitionRandSeed both go through this one generator.
std::mt19937& TransitionRandom() {
  static std::mt19937 gen(0x5EED1234u);
  return gen;
}

// Target's Src stretched (or copied) into Dest of the frame.
void CopyTarget(TCanvas* Canvas, TBitmap* Target, const TRect& Dest, const TRect& Src) {
  // Callers pass rectangles straight from the progress arithmetic and rely on this filter. At
  // progress 0, effect 39 asks for source columns W..W, which is empty, while its destination is
  // still the full frame and more.
  if (Src.Right <= Src.Left || Src.Bottom <= Src.Top) return;
  // The opposite case: at progress 0, effect 31 has the whole of Target as source and a
  // destination of zero width.
  if (Dest.Right <= Dest.Left || Dest.Bottom <= Dest.Top) return;
  Canvas->CopyRect(Dest, Target->GetCanvas(), Src);
}
// The same rectangle of Target in place.
void RevealTarget(TCanvas* Canvas, TBitmap* Target, const TRect& R) { CopyTarget(Canvas, Target, R, R); }

// The frame's own pixels of Src moved or squeezed into Dest.
void CopyFrame(TCanvas* Canvas, const TRect& Dest, const TRect& Src) {
  // At full progress the pushes reach this with nothing left to move: effect 146 has the empty
  // source W..W and effect 150 the empty destination 0..0, so only the Target copy that follows
  // draws.
  if (Src.Right <= Src.Left || Src.Bottom <= Src.Top) return;
  if (Dest.Right <= Dest.Left || Dest.Bottom <= Dest.Top) return;
  // Canvas is both source and destination here, and the two rectangles usually overlap.
  Canvas->CopyRect(Dest, Canvas, Src);
}

TRect R4(int32_t L, int32_t T, int32_t Rt, int32_t B) { return TRect{L, T, Rt, B}; }

// Expand, expand in, expand out and the wipes in place.
void ExpandEffects(int32_t Type, TCanvas* C, TBitmap* T, const TVXTransitionGeom& g) {
  const int32_t W = g.W, H = g.H, PW = g.PW, PH = g.PH;
  const TRect whole = R4(0, 0, W, H);
  switch (Type) {
    // Effects 31 to 38 squeeze the whole of Target into a box that grows from one edge or corner.
    // The distortion fades as PW and PH near W and H, and at 100 percent the copy is 1:1.
    case 31: CopyTarget(C, T, R4(0, 0, PW, H), whole); break;
    case 32: CopyTarget(C, T, R4(W - PW, 0, W, H), whole); break;
    case 33: CopyTarget(C, T, R4(0, 0, W, PH), whole); break;
    case 34: CopyTarget(C, T, R4(0, H - PH, W, H), whole); break;
    case 35: CopyTarget(C, T, R4(0, 0, PW, PH), whole); break;
    case 36: CopyTarget(C, T, R4(W - PW, 0, W, PH), whole); break;
    case 37: CopyTarget(C, T, R4(0, H - PH, PW, H), whole); break;
    case 38: CopyTarget(C, T, R4(W - PW, H - PH, W, H), whole); break;
    // Effects 39 to 44 work the other way round: a thin slice of Target is blown up past the frame
    // and settles to 1:1. With W=200 and PW=50, source columns 150..200 go to -150..200, a
    // sevenfold stretch; at PW=200 both rectangles are 0..200. The part left of column 0 falls
    // outside the frame.
    case 39: CopyTarget(C, T, R4(PW - W, 0, W, H), R4(W - PW, 0, W, H)); break;
    case 40: CopyTarget(C, T, R4(0, 0, 2 * W - PW, H), R4(0, 0, PW, H)); break;
    case 41: CopyTarget(C, T, R4(0, PH - H, W, H), R4(0, H - PH, W, H)); break;
    case 42: CopyTarget(C, T, R4(0, 0, W, 2 * H - PH), R4(0, 0, W, PH)); break;
    // Here the slice is taken from the middle and overshoots on both sides. With W=200 and PW=50,
    // columns 75..125 are stretched over -150..350, ten times their width.
    case 43: CopyTarget(C, T, R4(PW - W, 0, 2 * W - PW, H), R4((W - PW) / 2, 0, (W + PW) / 2, H)); break;
    case 44: CopyTarget(C, T, R4(0, PH - H, W, 2 * H - PH), R4(0, (H - PH) / 2, W, (H + PH) / 2)); break;
    case 45:
      // The extra column makes the two halves overlap rather than leave a gap when the width is
      // odd. With W=PW=201 the left half ends at 101 and the right one starts at 100; without the
      // 1 they would be 0..100 and 101..201, and column 100 would keep the old picture.
      CopyTarget(C, T, R4(0, 0, PW / 2 + 1, H), R4(0, 0, W / 2 + 1, H));
      CopyTarget(C, T, R4(W - PW / 2 - 1, 0, W, H), R4(W / 2, 0, W, H));
      break;
    case 46:
      CopyTarget(C, T, R4(0, 0, W, PH / 2 + 1), R4(0, 0, W, H / 2 + 1));
      CopyTarget(C, T, R4(0, H - PH / 2 - 1, W, H), R4(0, H / 2, W, H));
      break;
    // H - PH and H + PH have the same parity, so both halvings round alike and the band is exactly
    // PH tall. H=100 and PH=31 give rows 34..65.
    case 47: CopyTarget(C, T, R4(0, (H - PH) / 2, W, (H + PH) / 2), whole); break;
    case 48: CopyTarget(C, T, R4((W - PW) / 2, 0, (W + PW) / 2, H), whole); break;
    case 49: RevealTarget(C, T, R4(0, 0, PW, PH)); break;
    case 50: RevealTarget(C, T, R4(W - PW, 0, W, PH)); break;
    case 51: RevealTarget(C, T, R4(0, H - PH, PW, H)); break;
    case 52: RevealTarget(C, T, R4(W - PW, H - PH, W, H)); break;
    case 53: RevealTarget(C, T, R4(0, (H - PH) / 2, W, (H + PH) / 2)); break;
    case 54:
      // One column more than half, as in effect 45, so that the strips meet in the middle of an
      // odd width.
      RevealTarget(C, T, R4(0, 0, PW / 2 + 1, H));
      RevealTarget(C, T, R4(W - PW / 2 - 1, 0, W, H));
      break;
    case 55: RevealTarget(C, T, R4((W - PW) / 2, 0, (W + PW) / 2, H)); break;
    default: break;
  }
}

// Build up: the uncovered part in place and the next grain-wide strip stretched
// over the rest.
void BuildUpEffects(int32_t Type, TCanvas* C, TBitmap* T, const TVXTransitionGeom& g) {
  const int32_t W = g.W, H = g.H, PW = g.PW, PH = g.PH;
  // VXTransitionGeometry keeps G at 1 or more, so the divisions hold. For W=900 and Unit=10, G is
  // 100 and sx is 9 columns. If a side is shorter than G its strip is 0 wide, and CopyTarget then
  // skips the stretched part.
  const int32_t sx = W / g.G, sy = H / g.G;
  switch (Type) {
    case 56:
      RevealTarget(C, T, R4(W - PW, 0, W, H));
      // The strip touches the uncovered edge, so the smear continues the picture from there. The
      // clamp matters near the end: with W=900, PW=895 and sx=9 the start would be -4, and the
      // source becomes 0..5 instead.
      CopyTarget(C, T, R4(0, 0, W - PW, H), R4(std::max(W - PW - sx, 0), 0, W - PW, H));
      break;
    case 57:
      RevealTarget(C, T, R4(0, 0, PW, H));
      CopyTarget(C, T, R4(PW, 0, W, H), R4(PW, 0, std::min(sx + PW, W), H));
      break;
    case 58:
      RevealTarget(C, T, R4(0, H - PH, W, H));
      CopyTarget(C, T, R4(0, 0, W, H - PH), R4(0, std::max(H - PH - sy, 0), W, H - PH));
      break;
    case 59:
      RevealTarget(C, T, R4(0, 0, W, PH));
      CopyTarget(C, T, R4(0, PH, W, H), R4(0, PH, W, std::min(sy + PH, H)));
      break;
    default: break;
  }
}

// Where the rolled part of an unroll ends, measured from the uncovered edge: half the
// uncovered length near the start, half the rest near the end, a tenth of the side
// in between.
int32_t RollLength(int32_t P, int32_t Side) {
  // The roll shrinks to 0 at both ends, so the first and last frames show no roll. For Side=200,
  // P=20 gives 10, P=100 gives 20 and P=180 gives 10. P plus twice the result stays within Side,
  // which keeps the mirrored source strip of UnrollEffects inside Target.
  if (P < Side / 5) return P / 2;
  if (Side < P + Side / 5) return (Side - P) / 2;
  return Side / 10;
}

// Each case draws the roll as a mirrored strip of Target lying just beyond the uncovered part,
// then the uncovered part flat. The outer edge of the roll does not move back as progress grows,
// so the new flat part and roll cover the roll left by the previous step.
void UnrollEffects(int32_t Type, TCanvas* C, TBitmap* T, const TVXTransitionGeom& g) {
  const int32_t W = g.W, H = g.H, PW = g.PW, PH = g.PH;
  switch (Type) {
    case 60: {
      // R is the outer edge of the roll and the fold line. With W=200 and PW=100 the roll is 20
      // wide, R is 120, and source columns 120..140 appear mirrored in 100..120.
      const int32_t R = PW + RollLength(PW, W);
      VXMirrorStretchBlt(C, R4(PW, 0, R, H), T, R4(R, 0, 2 * R - PW, H), true, false);
      // Drawn after the roll on purpose: VXMirrorStretchBlt hands GDI a rectangle widened by one
      // at both edges, and this copy restores the seam on the flat side.
      RevealTarget(C, T, R4(0, 0, PW, H));
      break;
    }
    case 61: {
      // Mirror image of effect 60, measured from the right. With W=200 and PW=100, L is 80, and
      // source columns 60..80 are mirrored into 80..100.
      const int32_t L = (W - PW) - RollLength(PW, W);
      VXMirrorStretchBlt(C, R4(L, 0, W - PW, H), T, R4(2 * L - (W - PW), 0, L, H), true, false);
      RevealTarget(C, T, R4(W - PW, 0, W, H));
      break;
    }
    case 62: {
      // The vertical pair repeats the same arithmetic on rows, with PH, H and the vertical flip.
      const int32_t R = PH + RollLength(PH, H);
      VXMirrorStretchBlt(C, R4(0, PH, W, R), T, R4(0, R, W, 2 * R - PH), false, true);
      RevealTarget(C, T, R4(0, 0, W, PH));
      break;
    }
    case 63: {
      const int32_t L = (H - PH) - RollLength(PH, H);
      VXMirrorStretchBlt(C, R4(0, L, W, H - PH), T, R4(0, 2 * L - (H - PH), W, L), false, true);
      RevealTarget(C, T, R4(0, H - PH, W, H));
      break;
    }
    default: break;
  }
}

// Slide in, shrink and the quarter effects.
void SlideEffects(int32_t Type, TCanvas* C, TBitmap* T, const TVXTransitionGeom& g) {
  const int32_t W = g.W, H = g.H, PW = g.PW, PH = g.PH;
  const TRect whole = R4(0, 0, W, H);
  // The 1 added to each half lets opposite boxes overlap at the centre, so odd sizes leave no
  // uncovered row or column at full progress.
  const int32_t a = PW / 2 + 1, b = PH / 2 + 1;  // corner box of the quarter effects
  const int32_t hw = W / 2, hh = H / 2;
  switch (Type) {
    // Effects 64 to 67 keep the destination as large as Target, so the picture moves without
    // scaling. With W=200 and PW=50 it lies at -150..50 and the frame shows its last 50 columns.
    case 64: CopyTarget(C, T, R4(PW - W, 0, PW, H), whole); break;
    case 65: CopyTarget(C, T, R4(W - PW, 0, 2 * W - PW, H), whole); break;
    case 66: CopyTarget(C, T, R4(0, PH - H, W, PH), whole); break;
    case 67: CopyTarget(C, T, R4(0, H - PH, W, 2 * H - PH), whole); break;
    case 68:
      RevealTarget(C, T, R4(0, 0, W, b));
      RevealTarget(C, T, R4(0, H - b, W, H));
      break;
    // Effects 69 to 73 enlarge a PW by PH piece of Target beyond the frame and reduce it to 1:1.
    // With W=200 and PW=50, 50 columns become 350, running off the side opposite the anchored
    // corner.
    case 69: CopyTarget(C, T, R4(0, 0, 2 * W - PW, 2 * H - PH), R4(0, 0, PW, PH)); break;
    case 70: CopyTarget(C, T, R4(PW - W, 0, W, 2 * H - PH), R4(W - PW, 0, W, PH)); break;
    case 71: CopyTarget(C, T, R4(0, PH - H, 2 * W - PW, H), R4(0, H - PH, PW, H)); break;
    case 72: CopyTarget(C, T, R4(PW - W, PH - H, W, H), R4(W - PW, H - PH, W, H)); break;
    case 73:
      CopyTarget(C, T, R4(PW - W, PH - H, 2 * W - PW, 2 * H - PH),
                 R4((W - PW) / 2, (H - PH) / 2, (W + PW) / 2, (H + PH) / 2));
      break;
    case 74:
      RevealTarget(C, T, R4(0, 0, a, b));
      RevealTarget(C, T, R4(W - a, 0, W, b));
      RevealTarget(C, T, R4(0, H - b, a, H));
      RevealTarget(C, T, R4(W - a, H - b, W, H));
      break;
    case 75:
      // The source quarters share the middle row and column through hw + 1 and hh + 1, matching
      // the overlap of the corner boxes.
      CopyTarget(C, T, R4(0, 0, a, b), R4(0, 0, hw + 1, hh + 1));
      CopyTarget(C, T, R4(W - a, 0, W, b), R4(hw, 0, W, hh + 1));
      CopyTarget(C, T, R4(0, H - b, a, H), R4(0, hh, hw + 1, H));
      CopyTarget(C, T, R4(W - a, H - b, W, H), R4(hw, hh, W, H));
      break;
    case 76:
      // Each quarter moves unstretched: top-left from the left, top-right from the
      // top, bottom-right from the right, bottom-left from the bottom.
      CopyTarget(C, T, R4((PW - W) / 2, 0, a, hh + 1), R4(0, 0, hw + 1, hh + 1));
      CopyTarget(C, T, R4(hw, (PH - H) / 2, W, b), R4(hw, 0, W, hh + 1));
      // The right edge is derived from the left one so that the destination is exactly W - hw
      // wide, like its source. With W=200 and PW=100, a is 51 and source columns 100..200 land on
      // 149..249, partly outside the frame.
      CopyTarget(C, T, R4(W - a, hh, W - a + (W - hw), H), R4(hw, hh, W, H));
      CopyTarget(C, T, R4(0, H - b, hw + 1, H - b + (H - hh)), R4(0, hh, hw + 1, H));
      break;
    default: break;
  }
}

// Pushes move (or squeeze) the previous frame out while Target comes in.
void PushEffects(int32_t Type, TCanvas* C, TBitmap* T, const TVXTransitionGeom& g) {
  const int32_t W = g.W, H = g.H, PW = g.PW, PH = g.PH;
  const TRect whole = R4(0, 0, W, H);
  switch (Type) {
    case 146:
      // The frame has to move before Target is drawn, because Target lands on pixels this copy
      // still reads. With W=200 and PW=50, frame columns 50..200 go to 0..150, then Target columns
      // 0..50 fill 150..200.
      CopyFrame(C, R4(0, 0, W - PW, H), R4(PW, 0, W, H));
      CopyTarget(C, T, R4(W - PW, 0, W, H), R4(0, 0, PW, H));
      break;
    case 147:
      CopyFrame(C, R4(PW, 0, W, H), R4(0, 0, W - PW, H));
      CopyTarget(C, T, R4(0, 0, PW, H), R4(W - PW, 0, W, H));
      break;
    case 148:
      CopyFrame(C, R4(0, 0, W, H - PH), R4(0, PH, W, H));
      CopyTarget(C, T, R4(0, H - PH, W, H), R4(0, 0, W, PH));
      break;
    case 149:
      CopyFrame(C, R4(0, PH, W, H), R4(0, 0, W, H - PH));
      CopyTarget(C, T, R4(0, 0, W, PH), R4(0, H - PH, W, H));
      break;
    case 150:
      // Effects 150 to 153 bring Target in like 146 to 149 but squeeze the whole frame into the
      // remaining space instead of shifting it out. The order matters for the same reason.
      CopyFrame(C, R4(0, 0, W - PW, H), whole);
      CopyTarget(C, T, R4(W - PW, 0, W, H), R4(0, 0, PW, H));
      break;
    case 151:
      CopyFrame(C, R4(PW, 0, W, H), whole);
      CopyTarget(C, T, R4(0, 0, PW, H), R4(W - PW, 0, W, H));
      break;
    case 152:
      CopyFrame(C, R4(0, 0, W, H - PH), whole);
      CopyTarget(C, T, R4(0, H - PH, W, H), R4(0, 0, W, PH));
      break;
    case 153:
      CopyFrame(C, R4(0, PH, W, H), whole);
      CopyTarget(C, T, R4(0, 0, W, PH), R4(0, H - PH, W, H));
      break;
    default: break;
  }
}

// Common entry of the table procedures: it checks the input, turns Rect, Unit and Progress into
// one geometry record and picks the effect family. Only the size of Rect is used; the families
// above draw from 0,0 of the canvas, not from Rect.Left and Rect.Top.
void DrawTableEffect(int32_t Type, TCanvas* Canvas, TBitmap* Target, TRect& Rect, int32_t Unit, int32_t Progress) {
  if (!Canvas || !Target || Target->GetEmpty()) return;
  TVXTransitionGeom g;
  // The outputs go in the order G, PH, PW, H, W. They are references of one type, so a swapped
  // pair would compile without complaint.
  VXTransitionGeometry(Rect, Unit, Progress, g.G, g.PH, g.PW, g.H, g.W);
  if (g.W <= 0 || g.H <= 0) return;
  // Clamped again because VXTransitionGeometry limits only its own copy of Progress.
  g.P = std::clamp(Progress, 0, 100);
  // The tests run in ascending order and each relies on the ones before it. Types below 31 do not
  // arrive from the table, as their rows have no procedure. Types 77 to 145 and those from 154 up
  // fall through to VXDrawRegionEffect.
  if (Type <= 55) ExpandEffects(Type, Canvas, Target, g);
  else if (Type <= 59) BuildUpEffects(Type, Canvas, Target, g);
  else if (Type <= 63) UnrollEffects(Type, Canvas, Target, g);
  else if (Type <= 76) SlideEffects(Type, Canvas, Target, g);
  else if (Type >= 146 && Type <= 153) PushEffects(Type, Canvas, Target, g);
  else VXDrawRegionEffect(Type, Canvas, Target, g);
}

// The effect number is a template argument, so each effect gets a plain function with the common
// signature, which the table can store as a pointer. Source stays unnamed because the old picture
// is taken from the canvas itself.
template <int32_t Type>
void StepProc(TCanvas* Canvas, TBitmap* /*Source*/, TBitmap* Target, TRect& Rect, int32_t Unit, int32_t Progress) {
  DrawTableEffect(Type, Canvas, Target, Rect, Unit, Progress);
}

// Position decides the number: entry 0 is effect 1 and "Expand from Left", at index 30, is effect
// 31. Inserting or reordering a name would pair the later names with the wrong procedures. Too
// many names fail to compile, but too few would leave null pointers at the end.
constexpr std::array<const char*, VXTransitionTableCount> kNames = {
    "Cross Fade", "Fade Out", "Fade In", "Fade Out then In", "Wipe Left to Right", "Wipe Left to Right 2",
    "Wipe Right to Left", "Wipe Right to Left 2", "Wipe Top to Bottom", "Wipe Top to Bottom 2",
    "Wipe Bottom to Top", "Wipe Bottom to Top 2", "Slide from Top Left", "Slide from Top Right",
    "Slide from Bottom Left", "Slide from Bottom Right", "Push Left to Right", "Slide Out Left to Right",
    "Push Right to Left", "Slide Out Right to Left", "Push Top to Bottom", "Slide Out Top to Bottom",
    "Push Bottom to Top", "Slide Out Bottom to Top", "Random Points", "Random Boxes", "Wipe Out from Center",
    "Wipe In to Center", "Expand Out from Center", "Expand In to Center", "Expand from Left",
    "Expand from Right", "Expand from Top", "Expand from Bottom", "Expand from Top Left",
    "Expand from Top Right", "Expand from Bottom Left", "Expand from Bottom Right", "Expand in from Left",
    "Expand in from Right", "Expand in from Top", "Expand in from Bottom", "Expand in to Vertical Center",
    "Expand in to Horizon", "Expand in from Sides", "Expand in from Top and Bottom",
    "Expand out from Horizon", "Expand out from Vertical Center", "Wipe from Top Left",
    "Wipe from Top Right", "Wipe from Bottom Left", "Wipe from Bottom Right", "Wipe from Horizon",
    "Wipe in from Sides", "Wipe out from Vertical Center", "Build up from Left", "Build up from Right",
    "Build up from Top", "Build up from Bottom", "Unroll from Left", "Unroll from Right", "Unroll from Top",
    "Unroll from Bottom", "Slide in from Left", "Slide in from Right", "Slide in from Top",
    "Slide in from Bottom", "Slide in from Top and Bottom", "Shrink to Top Left", "Shrink to Top Right",
    "Shrink to Bottom Left", "Shrink to Bottom Right", "Shrink to Center", "Quarters Wipe in to Center",
    "Quarters Expand to Center", "Quarters Slide in to Center", "Curved Wipe from Left",
    "Curved Wipe from Right", "Curved Wipe from Top", "Curved Wipe from Bottom", "Bars in from Left",
    "Bars in from Right", "Bars from Top", "Bars from Bottom", "Bars Left then Right",
    "Bars Right then Left", "Bars Top then Bottom", "Bars Bottom then Top", "Bars from both Sides",
    "Bars from Top and Bottom", "Shredded from Left", "Shredded from Right", "Shredded from Top",
    "Shredded from Bottom", "Shredded from Top and Left", "Shredded from Top and Right",
    "Shredded from Bottom and Left", "Shredded from Bottom and Right", "Shredded from Horizon and Left",
    "Shredded from Horizon and Right", "Shredded from Top and Vertical Center",
    "Shredded from Bottom and Vertical Center", "Shredded to Center", "Shredded from Center",
    "Shredded in to Horizon", "Shredded in to Vertical Center", "Shredded out from Horizon",
    "Shredded out from Vertical Center", "Rectangular Shred", "Triangular Shred to Top Left",
    "Curved Wipe from Top Left", "Curved Wipe from Top Right", "Curved Wipe from Bottom Left",
    "Curved Wipe from Bottom Right", "Circular Wipe from Center", "Circular Wipe to Center",
    "Crisscross Wipe from Top Left", "Crisscross Wipe from Top Right", "Crisscross Wipe from Bottom Left",
    "Crisscross Wipe from Bottom Right", "Crisscross Wipe Bounce from Top Left",
    "Crisscross Wipe Bounce from Top Right", "Crisscross Wipe Bounce from Bottom Left",
    "Crisscross Wipe Bounce from Bottom Right", "Crisscross Wipe from Left Right and Top",
    "Crisscross Wipe from Left Right and Bottom", "Crisscross Wipe from Left Top and Bottom",
    "Crisscross Wipe from Top Left Right and Bottom", "Crisscross Wipe from Right Top and Bottom",
    "Crisscross Wipe from Bottom Left Top Right", "Wipe diagonal from Top Left",
    "Wipe diagonal from Top Right", "Wipe diagonal from Bottom Left", "Wipe diagonal from Bottom Right",
    "Diagonal Sweep Clockwise", "Diagonal Sweep Counter-Clockwise", "Sweep Clockwise",
    "Sweep Counter-Clockwise", "Starburst Clockwise from Center", "Rotational Rectangle", "Rotational Star",
    "Speckled Wipe from Left", "Speckled Wipe from Right", "Speckled Wipe from Top",
    "Speckled Wipe from Bottom", "Push Left and Slide out", "Push Right and Slide out",
    "Push up and Slide out", "Push down and Slide out", "Push and Squeeze Left", "Push and Squeeze Right",
    "Push and Squeeze up", "Push and Squeeze down", "Horizontal Blinds", "Vertical Blinds",
    "Uneven Blinds from Left", "Uneven Blinds from Right", "Uneven Blinds from Top",
    "Uneven Blinds from Bottom", "Rectangles from the Left", "Rectangles from the Right",
    "Rectangles from the Top", "Rectangles from the Bottom",
};

template <std::size_t... I>
constexpr std::array<TVXTransitionEntry, VXTransitionTableCount> MakeTable(std::index_sequence<I...>) {
  return {TVXTransitionEntry{kNames[I], I + 1 >= 31 ? &StepProc<int32_t(I + 1)> : nullptr}...};
}

}  // namespace

const std::array<TVXTransitionEntry, VXTransitionTableCount> VXTransitionEffects =
    MakeTable(std::make_index_sequence<VXTransitionTableCount>{});

// Effect counts from 1, so 0, negative and too large numbers give null. The result points into the
// static table and must not be freed.
const TVXTransitionEntry* VXTransitionEntry(int32_t Effect) {
  if (Effect < 1 || Effect > VXTransitionTableCount) return nullptr;
  return &VXTransitionEffects[static_cast<std::size_t>(Effect - 1)];
}

// Value * Num / Den rounded to nearest, with halves going away from zero: 5 * 50 / 100 gives (250
// + 50) / 100 = 3, and -5 gives -3. The product is formed in 64 bits, so it cannot overflow. A
// zero Den yields 0, which VXTransitionGeometry depends on for an empty Rect.
int32_t VXTransitionMulDiv(int32_t Value, int32_t Num, int32_t Den) {
  if (Den == 0) return 0;
  const int64_t p = int64_t{Value} * Num;
  // Den is widened before it is negated, since the lowest 32-bit value has no positive counterpart
  // in 32 bits.
  const int64_t half = (Den < 0 ? -int64_t{Den} : int64_t{Den}) / 2;
  // Sign and magnitude are handled apart because integer division truncates toward zero; adding
  // half to a negative product would round it the wrong way.
  const bool negative = (p < 0) != (Den < 0);
  const int64_t mag = ((p < 0 ? -p : p) + half) / (Den < 0 ? -int64_t{Den} : int64_t{Den});
  return static_cast<int32_t>(negative ? -mag : mag);
}

// Progress is applied to the longer side and the shorter one follows from that result, so the
// uncovered box keeps the proportions of Rect. For 300 by 200, Progress 50 and Unit 10, PW is 150,
// PH is 100 and G is 33. A 0 by 0 Rect gives zero sizes and G=1.
void VXTransitionGeometry(const TRect& Rect, int32_t Unit, int32_t Progress, int32_t& G, int32_t& PH, int32_t& PW,
                          int32_t& H, int32_t& W) {
  W = Rect.Right - Rect.Left;
  H = Rect.Bottom - Rect.Top;
  Progress = std::clamp(Progress, 0, 100);
  if (W >= H) {
    PW = VXTransitionMulDiv(W, Progress, 100);
    PH = VXTransitionMulDiv(PW, H, W);
    // The grain scales with the longer side, Unit being counted in ninetieths of it, so the
    // pattern looks alike on small and large pictures.
    G = VXTransitionMulDiv(W, Unit, 90);
  } else {
    PH = VXTransitionMulDiv(H, Progress, 100);
    PW = VXTransitionMulDiv(PH, W, H);
    G = VXTransitionMulDiv(H, Unit, 90);
  }
  // Below 45 pixels the grain would round to 0 and the grid effects divide by it.
  G = std::max(G, 1);
}

// Returns 0 to Range - 1. A Range of 0 or less gives 0 without drawing a number, so it does not
// advance the shared sequence.
int32_t VXTransitionRandom(int32_t Range) {
  if (Range <= 0) return 0;
  return static_cast<int32_t>(TransitionRandom()() % static_cast<uint32_t>(Range));
}

// Reseeding restarts the sequence for all users of VXTransitionRandom; the same seed followed by
// the same calls repeats the same values.
void VXTransitionRandSeed(uint32_t Seed) { TransitionRandom().seed(Seed); }

// Src is taken by value because it is trimmed to the bitmap. Dest is not trimmed along with it, so
// a source that sticks out is stretched over the full destination.
void VXMirrorStretchBlt(TCanvas* Canvas, const TRect& Dest, TBitmap* Bitmap, TRect Src, bool FlipHorizontal,
                        bool FlipVertical) {
  if (!Canvas || !Bitmap || Bitmap->GetEmpty()) return;
  Src.Left = std::max(Src.Left, 0);
  Src.Top = std::max(Src.Top, 0);
  Src.Right = std::min(Src.Right, Bitmap->GetWidth());
  Src.Bottom = std::min(Src.Bottom, Bitmap->GetHeight());
  if (Src.Right <= Src.Left || Src.Bottom <= Src.Top) return;
  if (Dest.Right <= Dest.Left || Dest.Bottom <= Dest.Top) return;
  TRect d = Dest;
  // StretchBlt mirrors when the destination and source extents differ in sign, so the edges are
  // swapped to make the width negative. Each edge is also moved out by one: Dest 100..120 becomes
  // a start of 121 and a width of -22.
  if (FlipHorizontal) {
    d.Left = Dest.Right + 1;
    d.Right = Dest.Left - 1;
  }
  if (FlipVertical) {
    d.Top = Dest.Bottom + 1;
    d.Bottom = Dest.Top - 1;
  }
  HDC dc = Canvas->GetHandle();
  // The stretch mode belongs to the device context, which outlives this call, so the previous mode
  // is kept and put back after the copy.
  const int old = SetStretchBltMode(dc, HALFTONE);
  StretchBlt(dc, d.Left, d.Top, d.Right - d.Left, d.Bottom - d.Top, Bitmap->GetCanvas()->GetHandle(), Src.Left,
             Src.Top, Src.Right - Src.Left, Src.Bottom - Src.Top, SRCCOPY);
  SetStretchBltMode(dc, old);
}

// Angle is in radians.
void VXSinCos(long double Angle, long double& Sin, long double& Cos) {
  Sin = std::sin(Angle);
  Cos = std::cos(Angle);
}

// Rotates the points in place about (CX, CY). N is the last index, not the count: the loop
// includes it, so the array needs N + 1 points. With Y pointing down, a positive angle turns
// clockwise on screen: about (100, 100), a quarter turn takes (110, 100) to (100, 110).
void VXTransitionRotatePoints(TPoint* Points, int32_t N, int32_t CX, double Angle, int32_t CY) {
  long double s, c;
  VXSinCos(Angle, s, c);
  for (int32_t i = 0; i <= N; ++i) {
    // Both offsets are read before either coordinate is written, as the new Y still needs the old
    // X. Results are rounded to whole pixels, so repeated turns of the same array add up rounding
    // errors.
    const long double x = Points[i].X - CX, y = Points[i].Y - CY;
    Points[i].X = CX + Round(static_cast<double>(c * x - s * y));
    Points[i].Y = CY + Round(static_cast<double>(s * x + c * y));
  }
}
