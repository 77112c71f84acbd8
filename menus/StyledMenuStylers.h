// The fantasy menu styler: a styler with ten ready-made looks loaded by its Style
// property, and fsCustom, which keeps the element values it has.
#pragma once

#include "StyledMenus.h"

enum TFantasyStyle : uint8_t {
  fsArctic, fsAquaBlue, fsChocolate, fsMacOS, fsSilverFox, fsSoftSand, fsTerminalGreen, fsTextured,
  fsWindowsClassic, fsWhidbey, fsCustom
};

class TStyledMenuFantasyStyler : public TCustomStyledMenuStyler {
 public:
  explicit TStyledMenuFantasyStyler(TComponent* AOwner);
  TFantasyStyle GetStyle() const { return FStyle; }
  // Clears the mirror colours, then loads the preset (none for fsCustom).
  void SetStyle(TFantasyStyle Value);

 private:
  TFantasyStyle FStyle = fsArctic;  // stored as the form gives it; nothing is loaded at creation
};
