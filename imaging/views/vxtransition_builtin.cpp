// The thirty effects the transition engine draws itself: dissolves and fades on the
// rows with weights out of 1024, wipes with or without a red edge line, slides,
// pushes, random points and boxes, and the centred wipes and zooms.
#include <algorithm>
#include <cstring>
#include <vector>

#include "vxXtraTransitions.h"
#include "vxtransition.h"

namespace {

// Draws one frame from Source and Target into Frame, mostly through tables of row pointers, with
// GDI blits for the corner slides and zooms. Some effects rebuild the whole frame at every step.
// Others, such as the wipes and random effects, add to what earlier steps left, so they need step
// 0 to lay down the source and steps that never go back. Positions are fractions of the size, S
// out of 1024 for what has arrived and the rest for what is still to come.
constexpr int32_t kFull = 1024;
using TRows = std::vector<uint8_t*>;

// The pointers hold only while the bitmap keeps its size, so DrawBuiltIn collects them anew for
// each frame.
TRows RowsOf(TBitmap* B) {
  TRows rows(static_cast<std::size_t>(B->GetHeight()));
  for (int32_t y = 0; y < B->GetHeight(); ++y) rows[static_cast<std::size_t>(y)] = B->ScanLine(y);
  return rows;
}

uint8_t* RowAt(const TRows& Rows, int32_t Y) { return Rows[static_cast<std::size_t>(Y)]; }

// N pixels from column SrcX of Src to column DstX of Dst, clamped to the W columns.
void CopyPixels(uint8_t* Dst, const uint8_t* Src, int32_t DstX, int32_t SrcX, int32_t N, int32_t W) {
  // A negative start drops the whole copy instead of trimming it, so callers with such positions
  // must clamp first, as CopyBox does.
  if (DstX < 0 || SrcX < 0) return;
  // With W = 10, DstX = 8 and N = 5 only 2 pixels are copied.
  N = std::min({N, W - DstX, W - SrcX});
  if (N > 0) std::memmove(Dst + DstX * 3, Src + SrcX * 3, static_cast<std::size_t>(N) * 3);
}

void CopyRow(uint8_t* Dst, const uint8_t* Src, int32_t W) { CopyPixels(Dst, Src, 0, 0, W, W); }

// Bytes are stored blue, green, red. X is not checked here, so callers test it against the width
// first.
void PutRed(uint8_t* Row, int32_t X) {
  Row[X * 3] = 0;
  Row[X * 3 + 1] = 0;
  Row[X * 3 + 2] = 255;
}

// A box of Src copied to the same place of Dst, clamped to the W x H picture.
void CopyBox(const TRows& Dst, const TRows& Src, int32_t X, int32_t Y, int32_t BW, int32_t BH, int32_t W,
             int32_t H) {
  // The same clamped corner serves both pictures, so a box cut at an edge stays in register: 8
  // columns from 96 in a picture 100 wide become 96..99.
  const int32_t x0 = std::max(X, 0), y0 = std::max(Y, 0);
  const int32_t x1 = std::min(X + BW, W), y1 = std::min(Y + BH, H);
  for (int32_t y = y0; y < y1; ++y) CopyPixels(RowAt(Dst, y), RowAt(Src, y), x0, x0, x1 - x0, W);
}

// Round (Value * S / 1024), kept within 0..Value.
int32_t ScaledRound(int32_t Value, int32_t S) { return std::clamp(Round(double(Value) * S / kFull), 0, Value); }

// (A * WA + B * (1024 - WA)) >> 10 per channel, B a constant colour or a picture row.
void BlendRows(const TRows& F, const TRows& A, const TRows& B, int32_t WA, int32_t W, int32_t H) {
  // The weights add up to 1024, so a channel cannot exceed 255, and a weight of 1024 or 0 gives
  // one input exactly. Values 200 and 100 with WA = 256 give 128000 >> 10 = 125.
  const int32_t WB = kFull - WA;
  for (int32_t y = 0; y < H; ++y) {
    uint8_t* f = RowAt(F, y);
    const uint8_t *a = RowAt(A, y), *b = RowAt(B, y);
    for (int32_t i = 0; i < W * 3; ++i) f[i] = static_cast<uint8_t>((a[i] * WA + b[i] * WB) >> 10);
  }
}

void BlendColor(const TRows& F, const TRows& A, TColor C, int32_t WA, int32_t W, int32_t H) {
  const int32_t WB = kFull - WA;
  // TColor keeps red in its low byte, so the channels are reversed to match the row layout.
  const uint8_t bgr[3] = {static_cast<uint8_t>(C >> 16), static_cast<uint8_t>(C >> 8), static_cast<uint8_t>(C)};
  for (int32_t y = 0; y < H; ++y) {
    uint8_t* f = RowAt(F, y);
    const uint8_t* a = RowAt(A, y);
    for (int32_t x = 0; x < W; ++x)
      for (int32_t k = 0; k < 3; ++k)
        f[x * 3 + k] = static_cast<uint8_t>((a[x * 3 + k] * WA + bgr[k] * WB) >> 10);
  }
}


void DrawAt(TBitmap* Dest, TBitmap* Src, int32_t X, int32_t Y) {
  BitBlt(Dest->GetCanvas()->GetHandle(), X, Y, Src->GetWidth(), Src->GetHeight(), Src->GetCanvas()->GetHandle(), 0,
         0, SRCCOPY);
}

}  // namespace

void TVXTransitionEffects::DrawBuiltIn(int32_t S) {
  const int32_t W = Width, H = Height;
  const TRows f = RowsOf(Frame.get()), s = RowsOf(Source.get()), t = RowsOf(Target.get());
  const int32_t rev = kFull - S;
  switch (Effect) {
    case vxttCrossDissolve: BlendRows(f, t, s, S, W, H); break;
    case vxttFadeOut: BlendColor(f, s, BackgroundColor(), rev, W, H); break;
    case vxttFadeIn: BlendColor(f, t, BackgroundColor(), S, W, H); break;
    case vxttFadeOutIn:
      // The source fades to pure background at 512 and the target rises from there: steps 256 and
      // 768 both use a weight of 512.
      if (S < 512) BlendColor(f, s, BackgroundColor(), kFull - 2 * S, W, H);
      else BlendColor(f, t, BackgroundColor(), 2 * S - kFull, W, H);
      break;
    case vxttLeftRight1:
    case vxttLeftRight2: {
      if (S == 0) FrameFromSource();
      // Rounds down, but reaches exactly W at step 1024. The red line at column c is overwritten
      // as the wipe moves on, and is not drawn once c equals W.
      const int32_t c = S * W >> 10;
      for (int32_t y = 0; y < H; ++y) CopyPixels(RowAt(f, y), RowAt(t, y), 0, 0, c, W);
      if (Effect == vxttLeftRight2 && c < W)
        for (int32_t y = 0; y < H; ++y) PutRed(RowAt(f, y), c);
      break;
    }
    case vxttRightLeft1:
    case vxttRightLeft2: {
      if (S == 0) FrameFromSource();
      // Both values are rounded, so together they can exceed W: for W = 3 at step 512 each is 2,
      // and n is cut to 1.
      const int32_t x = ScaledRound(W, rev), n = std::min(ScaledRound(W, S), W - x);
      for (int32_t y = 0; y < H; ++y) CopyPixels(RowAt(f, y), RowAt(t, y), x, x, n, W);
      if (Effect == vxttRightLeft2 && x < W)
        for (int32_t y = 0; y < H; ++y) PutRed(RowAt(f, y), x);
      break;
    }
    case vxttUpDown1:
    case vxttUpDown2: {
      if (S == 0) FrameFromSource();
      const int32_t n = ScaledRound(H, S);
      for (int32_t y = 0; y < n; ++y) CopyRow(RowAt(f, y), RowAt(t, y), W);
      if (Effect == vxttUpDown2 && n < H)
        for (int32_t x = 0; x < W; ++x) PutRed(RowAt(f, n), x);
      break;
    }
    case vxttDownUp1:
    case vxttDownUp2: {
      if (S == 0) FrameFromSource();
      const int32_t y0 = ScaledRound(H, rev), n = std::min(ScaledRound(H, S), H - y0);
      for (int32_t y = y0; y < y0 + n; ++y) CopyRow(RowAt(f, y), RowAt(t, y), W);
      if (Effect == vxttDownUp2 && y0 < H)
        for (int32_t x = 0; x < W; ++x) PutRed(RowAt(f, y0), x);
      break;
    }
    case vxttFromUpLeft:
    case vxttFromUpRight:
    case vxttFromBottomLeft:
    case vxttFromBottomRight: {
      if (S == 0) FrameFromSource();
      // The offsets shrink to 0 at step 1024. Each later position covers the earlier one, so the
      // frame needs no repair between steps.
      const int32_t dx = rev * W >> 10, dy = rev * H >> 10;
      const bool right = Effect == vxttFromUpRight || Effect == vxttFromBottomRight;
      const bool bottom = Effect == vxttFromBottomLeft || Effect == vxttFromBottomRight;
      DrawAt(Frame.get(), Target.get(), right ? dx : -dx, bottom ? dy : -dy);
      break;
    }
    case vxttMoveLeftRight1:
    case vxttMoveLeftRight2: {
      const int32_t c = S * W >> 10;
      // With push, the target's last c columns follow the source out; otherwise the source slides
      // off a target that stays still. For W = 800 at step 256, the first 200 columns show target
      // columns 600..799 or 0..199.
      const bool push = Effect == vxttMoveLeftRight1;
      for (int32_t y = 0; y < H; ++y) {
        CopyPixels(RowAt(f, y), RowAt(s, y), c, 0, W - c, W);
        CopyPixels(RowAt(f, y), RowAt(t, y), 0, push ? W - c : 0, c, W);
      }
      break;
    }
    case vxttMoveRightLeft1:
    case vxttMoveRightLeft2: {
      const int32_t c = rev * W >> 10;
      // Here c is the width the source still holds. With push the source moves left ahead of the
      // target; otherwise it stays still and the target slides over it.
      const bool push = Effect == vxttMoveRightLeft1;
      for (int32_t y = 0; y < H; ++y) {
        CopyPixels(RowAt(f, y), RowAt(s, y), 0, push ? W - c : 0, c, W);
        CopyPixels(RowAt(f, y), RowAt(t, y), c, 0, W - c, W);
      }
      break;
    }
    case vxttMoveUpDown1:
    case vxttMoveUpDown2: {
      const int32_t c = S * H >> 10;
      const bool push = Effect == vxttMoveUpDown1;
      for (int32_t y = 0; y < c; ++y) CopyRow(RowAt(f, y), RowAt(t, push ? H - c + y : y), W);
      for (int32_t y = c; y < H; ++y) CopyRow(RowAt(f, y), RowAt(s, y - c), W);
      break;
    }
    case vxttMoveDownUp1:
    case vxttMoveDownUp2: {
      const int32_t c = rev * H >> 10;
      // The source moves up in both variants; push only decides whether the target follows it or
      // is uncovered in place.
      const bool push = Effect == vxttMoveDownUp1;
      for (int32_t y = 0; y < c; ++y) CopyRow(RowAt(f, y), RowAt(s, H - c + y), W);
      for (int32_t y = c; y < H; ++y) CopyRow(RowAt(f, y), RowAt(t, push ? y - c : y), W);
      break;
    }
    case vxttRandomPoints: {
      if (S == 0) {
        FrameFromSource();
        RandomDone = 0;
        break;
      }
      // The count per row grows with the square of S: for W = 100 it is 142 at step 512 and 569 at
      // 1024. Columns can repeat, so covering a row takes far more points than it has pixels.
      const int32_t n = Round(double(S) * W * (S / 180.0) / kFull);
      for (int32_t y = 0; y < H; ++y)
        for (int32_t k = RandomDone; k < n; ++k) {
          const int32_t x = VXTransitionRandom(W);
          CopyPixels(RowAt(f, y), RowAt(t, y), x, x, 1, W);
        }
      // Updated after the row loop because every row must add the same range of new points.
      RandomDone = std::max(RandomDone, n);
      break;
    }
    case vxttRandomBoxes: {
      if (S == 0) {
        FrameFromSource();
        RandomDone = 0;
        break;
      }
      // The 64-bit product keeps W * H from overflowing. A 640 x 480 picture holds 4800 boxes,
      // which gives 6827 draws by step 512.
      const int32_t n = Round(double(S) * (int64_t{W} * H / 64) * (S / 180.0) / kFull);
      for (int32_t k = RandomDone; k < n; ++k) {
        // Clearing the low three bits snaps the corner to a grid of 8, so 13 becomes 8 and boxes
        // coincide or sit side by side without partial overlap.
        const int32_t x = VXTransitionRandom(W) & ~7, y = VXTransitionRandom(H) & ~7;
        CopyBox(f, t, x, y, 8, 8, W, H);
      }
      RandomDone = std::max(RandomDone, n);
      break;
    }
    case vxttCenter1: {
      if (S == 0) FrameFromSource();
      // For W = 800 at step 512 the box starts at 400 - 200 = 200 and is 400 wide. It only grows,
      // so it covers the box of the step before.
      CopyBox(f, t, W / 2 - (S * (W / 2) >> 10), H / 2 - (S * (H / 2) >> 10), S * W >> 10, S * H >> 10, W, H);
      break;
    }
    case vxttCenter2: {
      // The source box shrinks, so the target goes down first to fill the area it gives up.
      DrawAt(Frame.get(), Target.get(), 0, 0);
      CopyBox(f, s, W / 2 - (rev * (W / 2) >> 10), H / 2 - (rev * (H / 2) >> 10), rev * W >> 10, rev * H >> 10, W,
              H);
      break;
    }
    case vxttCenterZoom1: {
      if (S == 0) FrameFromSource();
      StretchInto(Frame.get(), Target.get(), W / 2 - (S * (W / 2) >> 10), H / 2 - (S * (H / 2) >> 10), S * W >> 10,
                  S * H >> 10);
      break;
    }
    case vxttCenterZoom2: {
      DrawAt(Frame.get(), Target.get(), 0, 0);
      // At step 1024 the size is zero and StretchInto returns at once, leaving the target alone in
      // the frame.
      StretchInto(Frame.get(), Source.get(), W / 2 - (rev * (W / 2) >> 10), H / 2 - (rev * (H / 2) >> 10),
                  rev * W >> 10, rev * H >> 10);
      break;
    }
    default: break;
  }
}
