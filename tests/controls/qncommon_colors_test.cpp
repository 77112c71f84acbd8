// Colour arithmetic of the control library against Python's colorsys (the 0..240
// HSL scale, with the reverse conversion dividing the hue by 239), and the colour
// sets and scheme detection.
#include "QnCommon.h"
#include "qn_testutil.h"
#include "themes.h"

namespace {

// Reads one record per line: the kind, its arguments and, last, the value the C++ code returned.
// It recomputes that value and prints the first nine mismatches, then "OK n" or "BAD n". The
// mixing weight is divided in single precision before use. Lightening caps the luminance at 255
// and not 240, so components can pass 1.0 and are cut back by min().
const char* const ColourOracle = R"PY(
import sys, colorsys
import numpy as np

def rgb(c):
    return c & 255, (c >> 8) & 255, (c >> 16) & 255

def pack(r, g, b):
    return r | (g << 8) | (b << 16)

def to_hsl(c):
    r, g, b = rgb(c)
    h, l, s = colorsys.rgb_to_hls(r / 255, g / 255, b / 255)
    return round(h * 240), round(s * 240), round(l * 240)

def from_hsl(h, s, l):
    if l == 0:
        return 0
    r, g, b = colorsys.hls_to_rgb(h / 239, l / 240, s / 240)
    return pack(*[round(min(x, 1.0) * 255) for x in (r, g, b)])

def darken(c, a):
    h, s, l = to_hsl(c)
    return from_hsl(h, s, max(l - a, 0))

def lighten(c, a):
    h, s, l = to_hsl(c)
    return from_hsl(h, s, min(l + a, 255))

def mix(c1, c2, a):
    w = float(np.float32(a) / np.float32(255))
    return pack(*[round(x * w + y * (1 - w)) for x, y in zip(rgb(c1), rgb(c2))])

bad = 0
n = 0
for line in sys.stdin:
    f = line.split()
    if not f:
        continue
    kind, args, got = f[0], [int(v, 0) for v in f[1:-1]], int(f[-1], 0)
    if kind == 'hsl':
        h, s, l = to_hsl(args[0])
        want = h | (s << 8) | (l << 16)
    elif kind == 'rgb':
        want = from_hsl(*args)
    elif kind == 'dark':
        want = darken(*args)
    elif kind == 'light':
        want = lighten(*args)
    else:
        want = mix(*args)
    n += 1
    if got != want:
        bad += 1
        if bad < 10:
            print('FAIL', line.strip(), 'want 0x%06x' % want)
print('OK %d' % n if not bad else 'BAD %d' % bad)
)PY";

}  // namespace

TEST(QnColors, ArithmeticMatchesColorsys) {
  std::ostringstream in;
  std::vector<TColor> colours;
  // 6 * 4 * 7 = 168 colours, since blue stops at 222. The four added below make 172.
  for (int r = 0; r < 256; r += 51)
    for (int g = 0; g < 256; g += 85)
      for (int b = 0; b < 256; b += 37) colours.push_back(TColor(RGB(uint8_t(r), uint8_t(g), uint8_t(b))));
  for (TColor c : {TColor(0xC0C0C0), TColor(0x808080), TColor(0xF0CAA6), TColor(0x149BF0)}) colours.push_back(c);
  for (TColor c : colours) {
    // H, S and L are packed from the low byte up, the same layout the script builds for an 'hsl'
    // record. Each colour gives nine records: one conversion, six shades and two mixes.
    const TQnHSL h = QnRGBToHSL(c);
    in << "hsl " << c << ' ' << (h.H | (h.S << 8) | (h.L << 16)) << '\n';
    for (uint8_t a : {uint8_t(10), uint8_t(30), uint8_t(100)}) {
      in << "dark " << c << ' ' << int(a) << ' ' << QnDarken(c, a) << '\n';
      in << "light " << c << ' ' << int(a) << ' ' << QnLighten(c, a) << '\n';
    }
    in << "mix " << c << ' ' << 0xFFFFFF << " 190 " << QnMixColors(c, clWhite, 190) << '\n';
    in << "mix " << c << ' ' << 0x3060A0 << " 77 " << QnMixColors(c, TColor(0x3060A0), 77) << '\n';
  }
  // Runs past the regular range on purpose: hue 240 is more than a full turn when divided by 239,
  // and luminance 255 lies above the scale's 240.
  for (int h = 0; h <= 240; h += 16)
    for (int s : {0, 60, 240})
      for (int l : {0, 30, 120, 200, 240, 255})
        in << "rgb " << h << ' ' << s << ' ' << l << ' ' << QnHSLToRGB(uint8_t(h), uint8_t(s), uint8_t(l)) << '\n';
  const std::string out = RunPython(ColourOracle, in.str());
  // Only the prefix is compared because the record count follows it. On failure the whole output
  // is shown with the script's FAIL lines.
  EXPECT_EQ(out.substr(0, 3), "OK ") << out;
}

TEST(QnColors, KnownHslValues) {
  // Pure red has hue 0, full saturation 240 and half luminance 120. Greys have no hue of their own
  // and must report 0 for both hue and saturation.
  EXPECT_EQ(QnRGBToHSL(clRed), (TQnHSL{0, 240, 120}));
  EXPECT_EQ(QnRGBToHSL(clWhite), (TQnHSL{0, 0, 240}));
  EXPECT_EQ(QnRGBToHSL(clGray).S, 0);
  EXPECT_EQ(QnRGBToHSL(clGray).H, 0);
  // System colours are resolved first.
  EXPECT_EQ(QnRGBToHSL(clBtnFace), QnRGBToHSL(TColor(RGB(212, 208, 200))));
}

TEST(QnColors, LightenAndDarkenCapAtTheEnds) {
  // White already has luminance 240, so adding 10 must saturate the channels and not wrap them.
  EXPECT_EQ(QnLighten(clWhite, 10), clWhite);
  EXPECT_EQ(QnDarken(clBlack, 10), clBlack);
  // A shift of 0 returns the argument itself, so a system colour stays symbolic. For other amounts
  // the sign picks the direction.
  EXPECT_EQ(QnShadeColor(clBtnFace, 0), clBtnFace);  // unconverted
  EXPECT_EQ(QnShadeColor(clGray, -30), QnDarken(clGray, 30));
  EXPECT_EQ(QnShadeColor(clGray, 30), QnLighten(clGray, 30));
}

TEST(QnColors, NearAndOpposite) {
  EXPECT_TRUE(QnColorsNear(clBtnFace, TColor(RGB(200, 196, 190))));
  EXPECT_FALSE(QnColorsNear(clWhite, clBlack));
  EXPECT_FALSE(QnColorsNear(clRed, clBlue));
  // Red's hue 0 turns to 120 (cyan), at full saturation and the given luminance.
  EXPECT_EQ(QnOppositeHue(clRed, 120), QnHSLToRGB(120, 240, 120));
  // The hue turns by half of 240 and has to stay in range: red goes up from 0 to 120, and blue, at
  // 160, goes down to 40.
  EXPECT_EQ(QnOppositeHue(clBlue, 120), QnHSLToRGB(QnHueOf(clBlue) - 120, 240, 120));
}

TEST(QnColors, SchemeIsDefaultWithoutARegistry) {
  EXPECT_EQ(QnDetectXPColorScheme(), 0);
  EXPECT_TRUE(QnFullColorSupported());
}

TEST(QnColors, ColourSetsFollowThemesOnlyForOfficeColours) {
  QnCommonInitialize();
  // With themes off even the Office set falls back to shades of the system colours.
  const auto sys = QnGetBarGradientColors(gcsMSOffice);
  EXPECT_EQ(sys.Start, clWindow);
  EXPECT_EQ(sys.Stop, QnDarken(clBtnFace, 20));
  EXPECT_EQ(sys.Frame, QnDarken(clBtnFace, 40));
  const auto sel = QnGetSelectionColors(gcsSystem);
  EXPECT_EQ(sel.Frame, clHighlight);
  // The weight belongs to the first colour: 77 / 255 is about 0.30 highlight to 0.70 window.
  EXPECT_EQ(sel.Stop, QnMixColors(clHighlight, clWindow, 77));
  EXPECT_EQ(sel.Start, QnLighten(sel.Stop, 20));
  EXPECT_EQ(QnThemedColor(6), clBtnFace);

  // Themes are a global switch. Everything is read into locals first and the switch put back, so
  // the checks run with themes off and later tests are not affected.
  ThemeServices()->SetThemesEnabled(true);
  const auto bar = QnGetBarGradientColors(gcsMSOffice);
  const auto panel = QnGetPanelGradientColors(gcsMSOffice);
  const auto office = QnGetSelectionColors(gcsMSOffice);
  const auto plain = QnGetPanelGradientColors(gcsSystem);
  const TColor groupText = QnThemedColor(6), other = QnThemedColor(9);
  ThemeServices()->SetThemesEnabled(false);
  // The literals are in TColor order with blue in the high byte: 0xEABB99 is red 0x99, green 0xBB,
  // blue 0xEA.
  EXPECT_EQ(bar.Stop, TColor(0xEABB99));
  EXPECT_EQ(bar.Start, TColor(0xFFEFE3));
  EXPECT_EQ(panel.First, TColor(0xFFEFE3));
  EXPECT_EQ(office.Frame, TColor(0x800000));
  EXPECT_EQ(office.Start, TColor(0xC2EEFF));
  // gcsSystem ignores the themes and keeps the window colour.
  EXPECT_EQ(plain.First, clWindow);
  EXPECT_NE(groupText, clBtnFace);
  EXPECT_EQ(other, clWhite);
}

TEST(QnColors, StandardColourTable) {
  EXPECT_EQ(QnStandardColors[0].Name, "Black");
  EXPECT_EQ(QnStandardColors[9].Color, TColor(0x0066FF));
  // Entries 39 and 40 pin the place where the system colours begin, so an entry added or dropped
  // before it shifts both checks.
  EXPECT_EQ(QnStandardColors[39].Name, "White");
  EXPECT_EQ(QnStandardColors[40].Color, clScrollBar);
  EXPECT_EQ(QnStandardColors[65].Name, "Hot Light");
  EXPECT_EQ(QnStandardColors[65].Color, clHotLight);
  EXPECT_EQ(QnStandardColors[69].Name, "Menu Bar");
}
