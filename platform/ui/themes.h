// The visual-style (theme) services. Off by default, so controls take their classic
// look; a test may switch them on, and then the parts the controls ask for are drawn
// in a plain flat style and the theme colours are fixed flat values.
#pragma once

#include "gdi.h"
#include "graphics.h"
#include "messages.h"

struct TThemeData;
using HTHEME = TThemeData*;

// Theme colour properties the controls read.
constexpr int32_t TMT_BORDERCOLOR = 3801, TMT_FILLCOLOR = 3802, TMT_TEXTCOLOR = 3803, TMT_EDGELIGHTCOLOR = 3804,
                  TMT_EDGEHIGHLIGHTCOLOR = 3805, TMT_EDGESHADOWCOLOR = 3806, TMT_EDGEDKSHADOWCOLOR = 3807,
                  TMT_EDGEFILLCOLOR = 3808, TMT_GLOWCOLOR = 3816, TMT_FILLCOLORHINT = 3821,
                  TMT_BORDERCOLORHINT = 3822, TMT_ACCENTCOLORHINT = 3823, TMT_GRADIENTCOLOR1 = 3810,
                  TMT_GRADIENTCOLOR2 = 3811;

// The button class's group-box part and its states.
constexpr int32_t BP_GROUPBOX = 4, GBS_NORMAL = 1, GBS_DISABLED = 2;

bool IsThemeActive();
bool IsAppThemed();
// nullptr while themes are off. ClassList is a class name such as "BUTTON", "EDIT", "TRACKBAR".
HTHEME OpenThemeData(HWND Wnd, const String& ClassList);
bool CloseThemeData(HTHEME Theme);
bool DrawThemeBackground(HTHEME Theme, HDC DC, int32_t PartId, int32_t StateId, const TRect* R, const TRect* Clip);
bool DrawThemeText(HTHEME Theme, HDC DC, int32_t PartId, int32_t StateId, const String& Text, UINT Flags, const TRect* R);
bool GetThemeColor(HTHEME Theme, int32_t PartId, int32_t StateId, int32_t PropId, COLORREF& Color);
bool IsThemeBackgroundPartiallyTransparent(HTHEME Theme, int32_t PartId, int32_t StateId);
// Paints the parent's background and content under a child window into DC, as the
// child sees it (the child's client coordinates).
bool DrawThemeParentBackground(HWND Wnd, HDC DC, const TRect* R);

struct TThemedElementDetails {
  String ClassName;
  int32_t Part = 0;
  int32_t State = 0;
};

class TThemeServices {
 public:
  bool GetThemesAvailable() const { return true; }
  bool GetThemesEnabled() const { return FEnabled; }
  // Switches themes on or off for the whole program (tests of the themed paths).
  void SetThemesEnabled(bool v);
  TThemedElementDetails GetElementDetails(const String& ClassName, int32_t Part, int32_t State) const {
    return TThemedElementDetails{ClassName, Part, State};
  }
  void DrawElement(HDC DC, const TThemedElementDetails& Details, const TRect& R, const TRect* Clip = nullptr);
  void DrawText(HDC DC, const TThemedElementDetails& Details, const String& S, TRect R, UINT Flags);
  void DrawParentBackground(HWND Wnd, HDC DC, const TThemedElementDetails* Details, bool OnlyIfTransparent,
                            const TRect* Bounds = nullptr);
  bool HasTransparentParts(const TThemedElementDetails& Details) const;
  COLORREF GetColor(const TThemedElementDetails& Details, int32_t PropId) const;

 private:
  bool FEnabled = false;
};

TThemeServices* ThemeServices();
