// TQnSeparator: a window-less horizontal or vertical line, flat or as a two-colour
// gradient whose highlight sits in the middle or at one end.
#pragma once

#include "QnCommon.h"

enum TQnHighlightLocation : uint8_t { hlCenter, hlUpperLeft, hlLowerRight };

class TQnSeparator : public TGraphicControl {
 public:
  explicit TQnSeparator(TComponent* AOwner);

  TColor GetHighlightColor() const { return FHighlightColor; }
  TQnHighlightLocation GetHighlightLocation() const { return FHighlightLocation; }
  TOrientation GetOrientation() const { return FOrientation; }
  bool GetShowGradient() const { return FShowGradient; }
  TGradientDirection GetGradientDirection() const { return FDirection; }
  TColor GetGradientStart() const { return FStart; }
  TColor GetGradientStop() const { return FStop; }

  virtual void SetHighlightColor(TColor v);
  virtual void SetHighlightLocation(TQnHighlightLocation v);
  virtual void SetShowGradient(bool v);
  virtual void SetOrientation(TOrientation v);

  String About;

 protected:
  void Loaded() override;
  void Paint() override;
  void CMColorChanged(TMessage& M) override;

 private:
  // Must follow a change of colour, highlight or orientation, because Paint reads the stored
  // results and does not derive them itself.
  void ComputeGradient();
  TColor FHighlightColor = clHighlight;
  TQnHighlightLocation FHighlightLocation = hlCenter;
  TOrientation FOrientation = orHorizontal;
  bool FShowGradient = true;
  // This field and the two colours below are results of ComputeGradient and have no setters. Their
  // initial values match a horizontal line with a centred highlight: own colour first, highlight
  // as the stop colour.
  TGradientDirection FDirection = gdVerticalCenter;
  TColor FStart = clBtnFace, FStop = clHighlight;
};
