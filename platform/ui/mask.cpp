// Validation of masked edits.
#include "mask.h"

#include <cctype>
#include <vector>

#include "winuser.h"

namespace {

// Checks a text against an edit mask and keeps the focus in an edit whose text does not fit.
// ParseMask reduces the mask to a list of places, and MaskTextFits walks the text along them. On
// leaving, CMExit runs ValidateEdit, whose failure comes back through ValidateError as an
// exception.
struct TMaskPlace {
  char Kind;     // the pattern character, or 0 for a literal
  char Literal;  // the literal character
};

// Splits a mask into its pattern places, whether literals are kept in the text and
// the blank character.
void ParseMask(const String& Mask, std::vector<TMaskPlace>& Places, bool& KeepLiterals, char& Blank) {
  const size_t s1 = Mask.find(';');
  const String pattern = Mask.substr(0, s1);
  KeepLiterals = true;
  Blank = '_';
  // For "00/00;0;*" the pattern is 00/00, literals are not kept and the blank is '*'.
  if (s1 != String::npos) {
    const size_t s2 = Mask.find(';', s1 + 1);
    const String keep = Mask.substr(s1 + 1, s2 == String::npos ? String::npos : s2 - s1 - 1);
    if (!keep.empty() && keep[0] == '0') KeepLiterals = false;
    if (s2 != String::npos && s2 + 1 < Mask.size()) Blank = Mask[s2 + 1];
  }
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '!' || c == '>' || c == '<') continue;
    // The escaped character is consumed here, so "\L" gives the literal L and no letter place.
    if (c == '\\') {
      if (++i < pattern.size()) Places.push_back({0, pattern[i]});
      continue;
    }
    if (String("LlAaCc09#").find(c) != String::npos) Places.push_back({c, 0});
    else Places.push_back({0, c});
  }
}

bool Matches(char Kind, unsigned char c) {
  switch (Kind) {
    case 'L': case 'l': return std::isalpha(c) != 0;
    case 'A': case 'a': return std::isalnum(c) != 0;
    case '0': case '9': return std::isdigit(c) != 0;
    case '#': return std::isdigit(c) != 0 || c == '+' || c == '-';
    default: return true;  // C, c
  }
}

}  // namespace

bool MaskTextFits(const String& Mask, const String& Text) {
  if (Mask.empty()) return true;
  std::vector<TMaskPlace> places;
  bool keep = true;
  char blank = '_';
  ParseMask(Mask, places, keep, blank);
  size_t t = 0;
  // With "00/99", both "12/" and "12" fit, since literals and optional places beyond the end of
  // the text pass; "12/345" leaves a character over and fails.
  for (const TMaskPlace& p : places) {
    if (p.Kind == 0) {
      if (keep) {
        if (t < Text.size() && Text[t] != p.Literal) return false;
        ++t;
      }
      continue;
    }
    const bool present = t < Text.size() && Text[t] != ' ' && Text[t] != blank;
    // Upper case marks a required letter kind; '0' has no case and is tested apart.
    const bool required = std::isupper(static_cast<unsigned char>(p.Kind)) || p.Kind == '0';
    if (present ? !Matches(p.Kind, static_cast<unsigned char>(Text[t])) : required) return false;
    ++t;
  }
  return t >= Text.size();
}

void TCustomMaskEdit::ValidateEdit() {
  if (IsMasked() && !MaskTextFits(FEditMask, GetText())) ValidateError();
}

void TCustomMaskEdit::ValidateError() {
  MessageBeep(0);
  throw EDBEditError(SMaskEditErr);
}

void TCustomMaskEdit::CMExit(TMessage& M) {
  if (IsMasked()) {
    try {
      ValidateEdit();
    } catch (...) {
      // Focus returns before the rethrow, which also skips the inherited exit handling.
      SetFocus();
      SelectAll();
      throw;
    }
  }
  TCustomEdit::CMExit(M);
}
