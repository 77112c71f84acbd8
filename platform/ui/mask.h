// The masked edit: a single-line edit whose text must fit an edit mask before the
// focus may leave it. Only the validation is kept here; typing is not filtered.
//
// A mask has up to three sections separated by ';': the pattern, '0' when the
// literal characters of the pattern are not part of the text (anything else: they
// are), and the character that stands for a blank position (default '_').
// Pattern characters: L (letter), A (letter or digit), C (any character) and
// 0 (digit) are required; l, a, c, 9 and # (digit or sign) are optional; '!', '>'
// and '<' steer the input and take no place; '\' makes the next character a literal;
// every other character is a literal.
#pragma once

#include "stdctrls.h"
#include "sysutils.h"

// The edit error of the framework: raised when the text does not fit the mask.
TARNWICK_EXCEPTION(EDBEditError, Exception);

// The message of a text that does not fit its mask.
inline constexpr const char* SMaskEditErr = "Invalid input value.  Use escape key to abandon changes";

// Whether Text fits Mask (an empty mask takes every text).
bool MaskTextFits(const String& Mask, const String& Text);

class TCustomMaskEdit : public TCustomEdit {
 public:
  using TCustomEdit::TCustomEdit;
  String GetEditMask() const { return FEditMask; }
  void SetEditMask(const String& v) { FEditMask = v; }
  bool IsMasked() const { return !FEditMask.empty(); }
  // Checks the text against the mask and runs ValidateError when it does not fit.
  virtual void ValidateEdit();

 protected:
  // A beep and the edit error.
  virtual void ValidateError();
  // Leaving a masked edit validates it first; an invalid text keeps the focus.
  void CMExit(TMessage& M) override;

  String FEditMask;
};

class TMaskEdit : public TCustomMaskEdit {
 public:
  using TCustomMaskEdit::TCustomMaskEdit;
};
