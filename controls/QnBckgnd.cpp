// The separator line: its gradient parameters follow the orientation and where the
// highlight sits, so that a horizontal line fades along its length.
#include "QnBckgnd.h"

TQnSeparator::TQnSeparator(TComponent* AOwner) : TGraphicControl(AOwner) {
  QnCommonInitialize();
  SetBounds(FLeft, FTop, 200, 2);
  FParentColor = false;
  FColor = clBtnFace;
  ComputeGradient();
}

// Derives FDirection, FStart and FStop from orientation, highlight place and colours, so it must
// run again after a change to one of them. A horizontal line with hlUpperLeft gets gdVerticalEnd
// running from the highlight to its own colour; hlLowerRight keeps that direction and swaps the
// two colours.
void TQnSeparator::ComputeGradient() {
  const bool horizontal = FOrientation == orHorizontal;
  FDirection = FHighlightLocation == hlCenter ? (horizontal ? gdVerticalCenter : gdHorizontalCenter)
                                              : (horizontal ? gdVerticalEnd : gdHorizontalEnd);
  if (FHighlightLocation == hlUpperLeft) {
    FStart = FHighlightColor;
    FStop = GetColor();
  } else {
    FStart = GetColor();
    FStop = FHighlightColor;
  }
}

void TQnSeparator::Loaded() {
  TGraphicControl::Loaded();
  // SetOrientation skips the gradient while loading, so it is worked out here once the properties
  // are in.
  ComputeGradient();
}

void TQnSeparator::CMColorChanged(TMessage& M) {
  TGraphicControl::CMColorChanged(M);
  ComputeGradient();
  Invalidate();
}

void TQnSeparator::SetHighlightColor(TColor v) {
  if (FHighlightColor == v) return;
  FHighlightColor = v;
  ComputeGradient();
  Invalidate();
}

void TQnSeparator::SetHighlightLocation(TQnHighlightLocation v) {
  if (FHighlightLocation == v) return;
  FHighlightLocation = v;
  ComputeGradient();
  Invalidate();
}

void TQnSeparator::SetShowGradient(bool v) {
  if (FShowGradient == v) return;
  FShowGradient = v;
  Invalidate();
}

void TQnSeparator::SetOrientation(TOrientation v) {
  if (FOrientation == v) return;
  FOrientation = v;
  if (!GetComponentState().Contains(TComponentStateItem::csLoading)) {
    // Width and height change places, so a 200 by 2 line becomes 2 by 200. While loading this is
    // skipped, or bounds stored for the new orientation would be turned once more.
    SetBounds(FLeft, FTop, FHeight, FWidth);
    ComputeGradient();
    Invalidate();
  }
}

void TQnSeparator::Paint() {
  TCanvas* c = GetCanvas();
  const TRect client = GetClientRect();
  if (!FShowGradient || !QnFullColorDisplay) {
    c->GetBrush()->SetColor(FShowGradient ? FStop : GetColor());
    c->FillRect(client);
    return;
  }
  // A side of zero is raised to 1 so that the off-screen bitmap has an area to draw in.
  const int32_t w = std::max(GetWidth(), 1), h = std::max(GetHeight(), 1);
  TBitmap off;
  off.SetSize(w, h);
  QnDrawGradient(off.GetCanvas(), TRect{0, 0, w, h}, FDirection, FStart, FStop, 1);
  c->SetCopyMode(cmSrcCopy);
  c->Draw(0, 0, &off);
}
