// Common dialogs: choosing a colour and choosing a font, each a small modal form
// drawn by us.
#pragma once

#include "comctrls.h"
#include "forms.h"

class TCommonDialog : public TComponent {
 public:
  explicit TCommonDialog(TComponent* AOwner) : TComponent(AOwner) {}
  // Shows the dialog modally; true when the user accepted it.
  virtual bool Execute() = 0;
  // The form while the dialog runs (nullptr otherwise).
  TForm* GetForm() const { return FForm; }
  TNotifyEvent OnShow, OnClose;

 protected:
  bool RunForm(TForm* Form);
  TForm* FForm = nullptr;
};

class TColorDialog : public TCommonDialog {
 public:
  explicit TColorDialog(TComponent* AOwner);
  TColor GetColor() const { return FColor; }
  void SetColor(TColor v) { FColor = v; }
  bool Execute() override;
  // The colours the dialog offers, row by row (6 rows of 8).
  static const std::vector<TColor>& BasicColors();

 private:
  TColor FColor = clBlack;
};

class TFontDialog : public TCommonDialog {
 public:
  explicit TFontDialog(TComponent* AOwner);
  ~TFontDialog() override;
  TFont* GetFont() { return FFont.get(); }
  void SetFont(TFont* v) { FFont->Assign(v); }
  bool Execute() override;

 private:
  std::unique_ptr<TFont> FFont;
};
