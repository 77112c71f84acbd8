// The speed button: a window-less button with a glyph and a caption that can stay
// down, alone or as one of a group, and can be flat until the mouse is over it.
#pragma once

#include "controls.h"

enum TButtonLayout : uint8_t { blGlyphLeft, blGlyphRight, blGlyphTop, blGlyphBottom };
enum TButtonState : uint8_t { bsUp, bsDisabled, bsDown, bsExclusive };

class TSpeedButton : public TGraphicControl {
 public:
  explicit TSpeedButton(TComponent* AOwner);
  ~TSpeedButton() override;
  bool GetDown() const { return FDown; }
  void SetDown(bool v);
  int32_t GetGroupIndex() const { return FGroupIndex; }
  void SetGroupIndex(int32_t v);
  bool GetAllowAllUp() const { return FAllowAllUp; }
  void SetAllowAllUp(bool v);
  bool GetFlat() const { return FFlat; }
  void SetFlat(bool v);
  TBitmap* GetGlyph() { return FGlyph.get(); }
  void SetGlyph(TBitmap* v);
  // How many images the glyph holds side by side: up, disabled, down, exclusive.
  int32_t GetNumGlyphs() const { return FNumGlyphs; }
  void SetNumGlyphs(int32_t v);
  TButtonLayout GetLayout() const { return FLayout; }
  void SetLayout(TButtonLayout v);
  int32_t GetMargin() const { return FMargin; }
  void SetMargin(int32_t v);
  int32_t GetSpacing() const { return FSpacing; }
  void SetSpacing(int32_t v);
  bool GetMouseInControl() const { return FMouseInControl; }
  void Click() override;

 protected:
  void Paint() override;
  static void DrawDisabledGlyph(TCanvas* Canvas, int32_t X, int32_t Y, TBitmap& Glyph);
  void MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) override;
  void MouseMove(TShiftState Shift, int32_t X, int32_t Y) override;
  void MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) override;
  void CMMouseEnter(TMessage& M) override;
  void CMMouseLeave(TMessage& M) override;
  void CMEnabledChanged(TMessage& M) override;
  void Dispatch(TMessage& M) override;
  void UpdateExclusive();

  std::unique_ptr<TBitmap> FGlyph;
  int32_t FNumGlyphs = 1, FGroupIndex = 0, FMargin = -1, FSpacing = 4;
  bool FDown = false, FAllowAllUp = false, FFlat = false, FMouseInControl = false, FDragging = false;
  TButtonState FState = bsUp;
  TButtonLayout FLayout = blGlyphLeft;
};
