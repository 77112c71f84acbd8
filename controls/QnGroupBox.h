// The group box of the panel unit: TQnCustomGroupBox / TQnGroupBox, a captioned
// container on the styled panel whose group style decides how frame and caption
// are drawn (classic frame broken by the caption, plain panel, top line, flat frame
// with cut corners, gradient banner, or a line under the caption).
#pragma once

#include "QnPanel.h"

enum TQnGroupBoxStyle : uint8_t { gsStandard, gsCustom, gsTopLine, gsFlat, gsBanner, gsUnderline };

class TQnCustomGroupBox : public TQnCustomPanel {
 public:
  explicit TQnCustomGroupBox(TComponent* AOwner);

  TQnGroupBoxStyle GetGroupStyle() const { return FGroupStyle; }
  virtual void SetGroupStyle(TQnGroupBoxStyle v);
  void FramingChanged() override;
  // The caption's rectangle for the current style (empty without a caption).
  TRect CaptionRect();

 protected:
  void AdjustClientRect(TRect& Rect) override;
  void Paint() override;
  void WMEraseBkgnd(TMessage& M) override;
  void CMDialogChar(TMessage& M) override;
  void CMFontChanged(TMessage& M) override;

 private:
  TColor LineColour() const { return QnShadeColor(FFlatColor, FFlatColorAdjustment); }
  bool Themed() const;
  void PaintCaptionText(TCanvas* C, TRect R);

  TQnGroupBoxStyle FGroupStyle = gsFlat;
};

class TQnGroupBox : public TQnCustomGroupBox {
 public:
  using TQnCustomGroupBox::TQnCustomGroupBox;
};
