// Colour arithmetic of the control library on the 0..240 HSL scale, the desktop
// colour scheme and the colour sets derived from it, the themed colours, the
// standard colour table and the unit's start.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "QnCommon.h"
#include "themes.h"

// Converts colours between RGB and byte-sized hue, saturation and luminance, and builds shading
// and comparison on that pair of conversions; mixing works on the RGB channels directly.
// QnCommonInitialize probes the display and the registry once and keeps the results in the two
// globals here, which hold true and 0 until then. The gradient functions ask SchemeRow for a row
// picked by QnXPColorScheme and, when it gives null, derive their colours from system colours. The
// selection colours also depend on QnFullColorDisplay, so initialise before asking for them.
bool QnFullColorDisplay = true;
uint8_t QnXPColorScheme = 0;

// Later calls return at once, so a scheme or colour depth that changes while the program runs is
// not picked up here.
void QnCommonInitialize() {
  static bool started = false;
  if (started) return;
  started = true;
  QnFullColorDisplay = QnFullColorSupported();
  QnXPColorScheme = QnDetectXPColorScheme();
}

namespace {

struct TRGBUnit {
  double R, G, B;
};

// ColorToColorRef turns symbolic system colours such as clBtnFace into real RGB first, so they can
// take part in the arithmetic.
TRGBUnit UnitChannels(TColor Color) {
  const COLORREF c = ColorToColorRef(Color);
  return {GetRValue(c) / 255.0, GetGValue(c) / 255.0, GetBValue(c) / 255.0};
}

// Expects 0 to 1; a larger product would not fit the byte, which is why QnHSLToRGB caps its
// channels first.
uint8_t ScaleByte(double x) { return uint8_t(Round(x * 255)); }

bool ThemesOn() { return ThemeServices()->GetThemesEnabled(); }

}  // namespace

TQnHSL QnRGBToHSL(TColor Color) {
  const TRGBUnit c = UnitChannels(Color);
  const double mx = std::max({c.R, c.G, c.B}), mn = std::min({c.R, c.G, c.B});
  const double l = (mx + mn) / 2;
  double h = 0, s = 0;
  // Greys skip this block and keep hue and saturation 0, since d would be 0 and is a divisor
  // below.
  if (mx != mn) {
    const double d = mx - mn;
    s = l < 0.5 ? d / (mx + mn) : d / (2 - mx - mn);
    if (c.R == mx) h = (c.G - c.B) / d;
    else if (c.G == mx) h = (c.B - c.R) / d + 2;
    else h = (c.R - c.G) / d + 4;
    h /= 6;
    // Reds that lean towards blue come out negative and are turned once round the circle: RGB 255,
    // 0, 128 gives about -0.084, then 0.916, stored as 220.
    if (h < 0) h += 1;
  }
  return TQnHSL{uint8_t(Round(h * 240)), uint8_t(Round(s * 240)), uint8_t(Round(l * 240))};
}

uint8_t QnHueOf(TColor Color) { return QnRGBToHSL(Color).H; }

// A round trip through both conversions is close but not exact: pure green is stored as hue 80,
// which gives an h6 of about 2.008 here and so a blue of 2.
TColor QnHSLToRGB(uint8_t H, uint8_t S, uint8_t L) {
  // The hue is divided by 239, not 240, as the colour picker this scale comes from did.
  const double h = H / 239.0, s = S / 240.0, l = L / 240.0;
  const double v = l < 0.5 ? l * (1 + s) : l + s - l * s;
  // Black leaves early because v is a divisor in the next line.
  if (v <= 0) return clBlack;
  const double m = 2 * l - v, sv = (v - m) / v, h6 = h * 6;
  const int32_t sextant = Trunc(h6);
  const double f = h6 - sextant, vsf = v * sv * f, mid1 = m + vsf, mid2 = v - vsf;
  double r, g, b;
  switch (sextant) {
    case 1: r = mid2; g = v; b = m; break;
    case 2: r = m; g = v; b = mid1; break;
    case 3: r = m; g = mid2; b = v; break;
    case 4: r = mid1; g = m; b = v; break;
    case 5: r = v; g = m; b = mid2; break;
    // Takes sextant 0 and also 6, which hues 239 and 240 reach, so both ends of the scale are red.
    default: r = v; g = mid1; b = m; break;
  }
  return TColor(RGB(ScaleByte(std::min(r, 1.0)), ScaleByte(std::min(g, 1.0)), ScaleByte(std::min(b, 1.0))));
}

TColor QnDarken(TColor Color, uint8_t Amount) {
  const TQnHSL c = QnRGBToHSL(Color);
  // Floored at 0 before the cast, as luminance 10 less 20 would wrap to 246 in a byte.
  return QnHSLToRGB(c.H, c.S, uint8_t(std::max(int32_t(c.L) - Amount, 0)));
}

TColor QnLighten(TColor Color, uint8_t Amount) {
  // Capped at 255, not 240: the conversion back caps each channel at white.
  const TQnHSL c = QnRGBToHSL(Color);
  return QnHSLToRGB(c.H, c.S, uint8_t(std::min(int32_t(c.L) + Amount, 255)));
}

// The amount is limited before it is narrowed, since 300 cast straight to a byte would become 44.
// Zero returns the argument itself, so a system colour stays symbolic and is not rounded.
TColor QnShadeColor(TColor Color, int32_t Amount) {
  if (Amount < 0) return QnDarken(Color, uint8_t(std::min(-Amount, 255)));
  if (Amount > 0) return QnLighten(Color, uint8_t(std::min(Amount, 255)));
  return Color;
}

// Weight is the share of Color1: 255 gives Color1 and 0 gives Color2. With 77, a channel of 0
// mixed with one of 255 becomes 178.
TColor QnMixColors(TColor Color1, TColor Color2, uint8_t Weight) {
  const COLORREF a = ColorToColorRef(Color1), b = ColorToColorRef(Color2);
  const double w = double(float(Weight) / 255.0f);
  auto mix = [&](uint8_t x, uint8_t y) { return uint8_t(Round(x * w + y * (1 - w))); };
  return TColor(RGB(mix(GetRValue(a), GetRValue(b)), mix(GetGValue(a), GetGValue(b)), mix(GetBValue(a), GetBValue(b))));
}

// Saturation is ignored and both limits are strict: a hue gap of 19 passes, 20 does not.
bool QnColorsNear(TColor Color1, TColor Color2) {
  const TQnHSL a = QnRGBToHSL(Color1), b = QnRGBToHSL(Color2);
  return std::abs(int32_t(a.H) - b.H) < 20 && std::abs(int32_t(a.L) - b.L) < 60;
}

// Half a turn is 120 on this scale. Saturation is full whatever the input, so even a grey, whose
// hue is 0, yields a colour of hue 120.
TColor QnOppositeHue(TColor Color, uint8_t Luminance) {
  const uint8_t h = QnHueOf(Color);
  return QnHSLToRGB(uint8_t(h < 120 ? h + 120 : h - 120), 240, Luminance);
}

TColor QnThemedColor(uint8_t Kind) {
  if (!ThemesOn()) return clBtnFace;
  struct TSource {
    const char* ClassName;
    int32_t Part, State, Prop;
  };
  static const TSource sources[] = {
      {"EDIT", 0, 2, TMT_BORDERCOLOR},        {"EXPLORERBAR", 5, 1, TMT_TEXTCOLOR},
      {"EXPLORERBAR", 9, 1, TMT_TEXTCOLOR},   {"EXPLORERBAR", 5, 1, TMT_FILLCOLOR},
      {"EXPLORERBAR", 0, 2, TMT_GRADIENTCOLOR1}, {"EXPLORERBAR", 12, 1, TMT_FILLCOLOR},
      {"BUTTON", 4, 1, TMT_TEXTCOLOR}};
  if (Kind >= std::size(sources)) return clWhite;
  const TSource& s = sources[Kind];
  HTHEME theme = OpenThemeData(nullptr, s.ClassName);
  // Starts as black, which is the result if the lookup writes nothing.
  COLORREF c = 0;
  GetThemeColor(theme, s.Part, s.State, s.Prop, c);
  CloseThemeData(theme);
  return TColor(c & 0xFFFFFF);
}

// The result is a row index into QnXPSchemeColors; a missing or unknown name falls back to row 0.
uint8_t QnDetectXPColorScheme() {
  TRegistryIniFile reg("\\Software\\Microsoft\\Windows\\CurrentVersion");
  const String name = UpperCase(reg.ReadString("ThemeManager", "ColorName", ""));
  if (name == "HOMESTEAD") return 1;
  if (name == "METALLIC") return 2;
  return 0;
}

bool QnFullColorSupported() {
  HDC dc = CreateCompatibleDC(nullptr);
  // NUMCOLORS is -1 for devices deeper than 8 bits per pixel, and a DC created from null matches
  // the screen.
  const bool full = GetDeviceCaps(dc, NUMCOLORS) == -1;
  DeleteDC(dc);
  return full;
}

// The first three columns serve the selection colours, the last two the panel and bar gradients.
// Red is in the low byte: 0xC2EEFF is red FF, green EE, blue C2.
const std::array<std::array<TColor, 5>, 3> QnXPSchemeColors{{
    {0x800000, 0xC2EEFF, 0xA0D9FF, 0xFFEFE3, 0xEABB99},
    {0x385D3F, 0xC2EEFF, 0xA0D9FF, 0xEDFFFF, 0x92C7B8},
    {0x6F4B4B, 0xC2EEFF, 0xA0D9FF, 0xFFF9F9, 0xD0BCBD},
}};

namespace {
// The scheme row when the caller asks for the office colours and themes are on.
const std::array<TColor, 5>* SchemeRow(TQnGradientColorStyle Style) {
  if (Style != gcsMSOffice || !ThemesOn()) return nullptr;
  // The global can be written from elsewhere, so the index is held to the last row.
  return &QnXPSchemeColors[std::min<size_t>(QnXPColorScheme, 2)];
}
}  // namespace

TQnSelectionColors QnGetSelectionColors(TQnGradientColorStyle Style) {
  TQnSelectionColors r;
  if (const auto* row = SchemeRow(Style)) {
    r = {(*row)[0], (*row)[1], (*row)[2]};
  } else {
    const TColor b = QnMixColors(clHighlight, clWindow, 77);
    r = {clHighlight, QnLighten(b, 20), b};
  }
  // Equal ends turn the gradient into a flat fill on displays with few colours.
  if (!QnFullColorDisplay) r.Start = r.Stop;
  return r;
}

TQnPanelGradientColors QnGetPanelGradientColors(TQnGradientColorStyle Style) {
  if (const auto* row = SchemeRow(Style)) return {(*row)[3], (*row)[4]};
  return {clWindow, QnDarken(clBtnFace, 10)};
}

TQnBarGradientColors QnGetBarGradientColors(TQnGradientColorStyle Style) {
  if (const auto* row = SchemeRow(Style)) return {(*row)[4], (*row)[3], (*row)[4]};
  return {QnDarken(clBtnFace, 20), clWindow, QnDarken(clBtnFace, 40)};
}

// Fixed RGB values come first, then symbolic system colours that are resolved when used. Keep
// QnStandardColorCount in step: too many entries fail to compile, too few leave blank ones at the
// end.
const std::array<TQnStandardColor, QnStandardColorCount> QnStandardColors{{
    {0x000000, "Black"},
    {0x003399, "Brown"},
    {0x003333, "Olive Green"},
    {0x003300, "Dark Green"},
    {0x663300, "Dark Teal"},
    {0x800000, "Dark Blue"},
    {0x993333, "Indigo"},
    {0x333333, "Gray 80%"},
    {0x000080, "Dark Red"},
    {0x0066FF, "Orange"},
    {0x008080, "Dark Yellow"},
    {0x008000, "Green"},
    {0x808000, "Teal"},
    {0xFF0000, "Blue"},
    {0x996666, "Blue Gray"},
    {0x808080, "Gray 50%"},
    {0x0000FF, "Red"},
    {0x0099FF, "Light Orange"},
    {0x00CC99, "Lime"},
    {0x669933, "Sea Green"},
    {0x999933, "Aqua"},
    {0xFF6633, "Light Blue"},
    {0x800080, "Violet"},
    {0x999999, "Gray 40%"},
    {0xFF00FF, "Pink"},
    {0x00CCFF, "Gold"},
    {0x00FFFF, "Yellow"},
    {0x00FF00, "Bright Green"},
    {0xFFFF00, "Turquoise"},
    {0xFFCC00, "Sky Blue"},
    {0x663399, "Plum"},
    {0xC0C0C0, "Gray 25%"},
    {0xCC99FF, "Rose"},
    {0x99CCFF, "Tan"},
    {0x99FFFF, "Light Yellow"},
    {0xCCFFCC, "Light Green"},
    {0xFFFFCC, "Light Turquoise"},
    {0xFFCC99, "Pale Blue"},
    {0xFF99CC, "Lavender"},
    {0xFFFFFF, "White"},
    {clScrollBar, "Scroll Bar"},
    {clBackground, "Background"},
    {clActiveCaption, "Active Caption"},
    {clInactiveCaption, "Inactive Caption"},
    {clMenu, "Menu"},
    {clWindow, "Window"},
    {clWindowFrame, "Window Frame"},
    {clMenuText, "Menu Text"},
    {clWindowText, "Window Text"},
    {clCaptionText, "Caption Text"},
    {clActiveBorder, "Active Border"},
    {clInactiveBorder, "Inactive Border"},
    {clAppWorkSpace, "App WorkSpace"},
    {clHighlight, "Highlight"},
    {clHighlightText, "Highlight Text"},
    {clBtnFace, "Button Face"},
    {clBtnShadow, "Button Shadow"},
    {clGrayText, "Gray Text"},
    {clBtnText, "Button Text"},
    {clInactiveCaptionText, "Inactive Caption Text"},
    {clBtnHighlight, "Button Highlight"},
    {cl3DDkShadow, "3D Dark Shadow"},
    {cl3DLight, "3D Light"},
    {clInfoText, "Info Text"},
    {clInfoBk, "Info Background"},
    {clHotLight, "Hot Light"},
    {clGradientActiveCaption, "Gradient Active Caption"},
    {clGradientInactiveCaption, "Gradient Inactive Caption"},
    {clMenuHighlight, "Menu Highlight"},
    {clMenuBar, "Menu Bar"},
}};
