// Painting and registering the main window's and the about box's pictures.
#include "TarnwickArt.h"

#include <cmath>
#include <mutex>

#include "artpaint.h"
#include "gdi.h"

namespace {

// The window's blue theme (the selection colours of its buttons and menus).
const COLORREF kSkyLight = RGB(0xD8, 0xE4, 0xF8);
const COLORREF kSelLight = RGB(0x8D, 0xD2, 0xF3);
const COLORREF kSelDark = RGB(0x39, 0xAB, 0xE1);
const COLORREF kFrame = RGB(0x30, 0x81, 0xD0);
const COLORREF kWindow = RGB(0xE2, 0xF0, 0xF6);
const COLORREF kInk = RGB(0x1E, 0x3A, 0x5F);
// Both keys must stay equal to kArtGlyphKey and kArtSideKey in the header. RGB puts red in the low
// byte, so (128, 128, 0) is 0x008080 there. A glyph must not be painted in its key colour, or that
// part turns transparent.
const COLORREF kGlyphKey = RGB(255, 0, 255);
const COLORREF kSideKey = RGB(128, 128, 0);

using TPts = std::vector<std::pair<double, double>>;

// Glyphs are designed on a 40-unit square; S scales them, (X, Y) is the top-left.
struct TPen {
  // Held by reference, so the image has to outlive the pen.
  TArtImage& I;
  double X, Y, S;
  // With 16-pixel cells S is 0.4; in the third cell X is 32, so design unit 20 lands on 32 + 20 *
  // 0.4 = 40.
  double x(double u) const { return X + u * S; }
  double y(double u) const { return Y + u * S; }
  TPts pts(const TPts& P) const {
    TPts out;
    for (auto& p : P) out.push_back({x(p.first), y(p.second)});
    return out;
  }
};

// Paints back to front: sky, sun, far hill, near hill, each covering what lies behind it. Only the
// sun is not clipped to the rectangle; it stays inside as long as its radius, 0.11 of the width,
// is no more than 0.3 of the height.
void LandscapePicture(TArtImage& I, double X0, double Y0, double X1, double Y1) {
  auto inRect = [=](double x, double y) { return x >= X0 && x <= X1 && y >= Y0 && y <= Y1; };
  I.Shape(X0, Y0, X1, Y1, inRect, [=](double, double y) {
    // The lower bound of 1 keeps the division valid for a rectangle without height.
    return ArtMix(RGB(0x6F, 0xB8, 0xF0), RGB(0xDF, 0xF1, 0xFF), (y - Y0) / std::max(1.0, Y1 - Y0));
  });
  const double w = X1 - X0, h = Y1 - Y0;
  I.Ellipse(X0 + w * 0.75, Y0 + h * 0.3, w * 0.11, w * 0.11, RGB(0xFF, 0xD4, 0x3A));
  I.Shape(X0, Y0, X1, Y1,
          [=](double x, double y) {
            // Half a sine wave: y grows downwards, so the hill's edge lies at 0.62 of the height
            // at both sides and rises to 0.44 in the middle.
            return inRect(x, y) && y > Y0 + h * (0.62 - 0.18 * std::sin((x - X0) / w * 3.14159));
          },
          [](double, double) { return RGB(0x4C, 0xA6, 0x3C); });
  // Five radians make the near hill uneven: its crest is at 0.68 of the height about a third of
  // the way across, its dip at 0.92 close to the right side.
  I.Shape(X0, Y0, X1, Y1,
          [=](double x, double y) { return inRect(x, y) && y > Y0 + h * (0.8 - 0.12 * std::sin((x - X0) / w * 5.0)); },
          [](double, double) { return RGB(0x2F, 0x7D, 0x32); });
}

void FolderGlyph(const TPen& P) {
  TArtImage& I = P.I;
  const double s = P.S;
  I.RoundRectV(P.x(2), P.y(7), P.x(18), P.y(14), 2 * s, RGB(0xE0, 0xA8, 0x2E), RGB(0xC8, 0x8C, 0x1A));
  I.RoundRectV(P.x(2), P.y(10), P.x(36), P.y(35), 2.5 * s, RGB(0xE8, 0xB0, 0x30), RGB(0xC8, 0x8C, 0x1A));
  LandscapePicture(I, P.x(8), P.y(4), P.x(33), P.y(22));
  I.Line(P.x(8), P.y(4), P.x(33), P.y(4), std::max(1.0, s), RGB(255, 255, 255));
  // The folder's front comes after the landscape and hides it from unit 17 down, so the picture
  // seems to stick out of the folder.
  I.Polygon(P.pts({{1, 17}, {38, 17}, {35, 36}, {4, 36}}), RGB(0xF6, 0xC8, 0x4A));
  I.Polygon(P.pts({{1, 17}, {38, 17}, {37.6, 19}, {1.3, 19}}), RGB(0xFF, 0xE4, 0x8A));
}

void DiskGlyph(const TPen& P) {
  TArtImage& I = P.I;
  const double s = P.S;
  I.RoundRectV(P.x(3), P.y(3), P.x(37), P.y(37), 3 * s, RGB(0x4F, 0x8F, 0xD8), RGB(0x1F, 0x4F, 0x9A));
  I.RoundRect(P.x(10), P.y(3), P.x(30), P.y(15), 1 * s, RGB(0xD8, 0xDE, 0xE6));
  I.RoundRect(P.x(23), P.y(5), P.x(27), P.y(13), 0.5 * s, RGB(0x3A, 0x5A, 0x88));
  I.RoundRect(P.x(8), P.y(20), P.x(32), P.y(37), 1.5 * s, RGB(0xFA, 0xFB, 0xFD));
  // At 40 pixels the three label lines are 4 pixels apart; at 16 pixels they would be only 1.6
  // apart and run together, so a single line of at least one pixel stands for them.
  if (s > 0.6) {
    for (double ly : {25.0, 29.0, 33.0}) I.Line(P.x(11), P.y(ly), P.x(29), P.y(ly), s, RGB(0x9F, 0xB4, 0xCF));
  } else {
    I.Line(P.x(11), P.y(28), P.x(29), P.y(28), std::max(1.0, 2 * s), RGB(0x9F, 0xB4, 0xCF));
  }
}

void HouseGlyph(const TPen& P) {
  TArtImage& I = P.I;
  I.Polygon(P.pts({{20, 3}, {38, 20}, {33, 20}, {33, 37}, {7, 37}, {7, 20}, {2, 20}}), RGB(0xF4, 0xF0, 0xE6));
  // The roof is painted over the top of the wall polygon and has to follow it.
  I.Polygon(P.pts({{20, 2}, {39, 20}, {34, 21}, {20, 8}, {6, 21}, {1, 20}}), RGB(0xC8, 0x3A, 0x2A));
  I.RoundRect(P.x(16), P.y(24), P.x(25), P.y(37), 1 * P.S, RGB(0x8A, 0x5A, 0x2E));
  I.Line(P.x(7), P.y(37), P.x(33), P.y(37), std::max(1.0, 2 * P.S), RGB(0x6A, 0x6A, 0x6A));
  I.Line(P.x(7), P.y(20), P.x(7), P.y(37), std::max(1.0, 2 * P.S), RGB(0x6A, 0x6A, 0x6A));
  I.Line(P.x(33), P.y(20), P.x(33), P.y(37), std::max(1.0, 2 * P.S), RGB(0x6A, 0x6A, 0x6A));
}

void FrameCorners(const TPen& P, COLORREF C) {
  // The stroke is 4 units wide, 1.6 pixels in a 16-pixel glyph; the minimum keeps it from getting
  // thinner than a pixel at smaller scales.
  const double w = std::max(1.0, 4 * P.S);
  TArtImage& I = P.I;
  I.Line(P.x(3), P.y(3), P.x(13), P.y(3), w, C);
  I.Line(P.x(3), P.y(3), P.x(3), P.y(13), w, C);
  I.Line(P.x(37), P.y(3), P.x(27), P.y(3), w, C);
  I.Line(P.x(37), P.y(3), P.x(37), P.y(13), w, C);
  I.Line(P.x(3), P.y(37), P.x(13), P.y(37), w, C);
  I.Line(P.x(3), P.y(37), P.x(3), P.y(27), w, C);
  I.Line(P.x(37), P.y(37), P.x(27), P.y(37), w, C);
  I.Line(P.x(37), P.y(37), P.x(37), P.y(27), w, C);
}

void FitGlyph(const TPen& P) {
  P.I.RoundRect(P.x(9), P.y(9), P.x(31), P.y(31), 2 * P.S, RGB(0x5F, 0xA8, 0xE8));
  LandscapePicture(P.I, P.x(12), P.y(12), P.x(28), P.y(28));
  FrameCorners(P, kInk);
}

void ActualGlyph(const TPen& P) {
  TArtImage& I = P.I;
  I.RoundRect(P.x(2), P.y(6), P.x(38), P.y(34), 3 * P.S, kInk);
  // The white face lies 3 units inside the dark one on each side, and what remains of the dark one
  // is the border.
  I.RoundRect(P.x(5), P.y(9), P.x(35), P.y(31), 2 * P.S, RGB(255, 255, 255));
  const double w = std::max(1.0, 4 * P.S);
  I.Line(P.x(11), P.y(14), P.x(13), P.y(13), w, kInk);
  I.Line(P.x(13), P.y(13), P.x(13), P.y(27), w, kInk);
  I.Line(P.x(27), P.y(14), P.x(29), P.y(13), w, kInk);
  I.Line(P.x(29), P.y(13), P.x(29), P.y(27), w, kInk);
  I.Ellipse(P.x(20), P.y(16), 2.3 * P.S, 2.3 * P.S, kInk);
  I.Ellipse(P.x(20), P.y(24), 2.3 * P.S, 2.3 * P.S, kInk);
}

void MagnifierGlyph(const TPen& P, bool Plus) {
  TArtImage& I = P.I;
  // The handle starts inside the lens circle, about 12.7 units from its centre against a radius of
  // 14, so the ring painted next covers its end and leaves no gap.
  I.Line(P.x(25), P.y(25), P.x(36), P.y(36), std::max(2.0, 7 * P.S), RGB(0x5A, 0x3A, 0x1E));
  I.Ellipse(P.x(16), P.y(16), 14 * P.S, 14 * P.S, kInk);
  I.Ellipse(P.x(16), P.y(16), 10.5 * P.S, 10.5 * P.S, RGB(0xE6, 0xF4, 0xFF));
  const double w = std::max(1.6, 4.5 * P.S);
  I.Line(P.x(10), P.y(16), P.x(22), P.y(16), w, kSelDark);
  if (Plus) I.Line(P.x(16), P.y(10), P.x(16), P.y(22), w, kSelDark);
}

using TGlyphPainter = void (*)(const TPen&);

// Paints one glyph per square cell, left to right in the order of Painters, which therefore fixes
// the image indexes. Nothing here confines a painter to its cell: a shape beyond units 0 to 40
// would reach into the neighbouring glyph.
std::vector<uint8_t> GlyphStrip(const std::vector<TGlyphPainter>& Painters, int32_t Size) {
  TArtImage img(Size * int32_t(Painters.size()), Size, kGlyphKey);
  img.SetKey(kGlyphKey);
  for (size_t i = 0; i < Painters.size(); ++i) Painters[i](TPen{img, double(i) * Size, 0, Size / 40.0});
  return img.Bmp24();
}

std::vector<uint8_t> BarGlyphs() {
  TArtImage img(120, 40, kGlyphKey);
  img.SetKey(kGlyphKey);
  FolderGlyph(TPen{img, 0, 0, 1});
  DiskGlyph(TPen{img, 40, 0, 1});
  // The disk is painted again on an image of its own so that Disabled works on this glyph alone;
  // the result is then copied into the third cell, from x = 80.
  TArtImage disk(40, 40, kGlyphKey);
  disk.SetKey(kGlyphKey);
  DiskGlyph(TPen{disk, 0, 0, 1});
  TArtImage grey = disk.Disabled();
  for (int32_t y = 0; y < 40; ++y)
    for (int32_t x = 0; x < 40; ++x) img.Set(80 + x, y, grey.Get(x, y));
  return img.Bmp24();
}

// A side button's face: the button points at where the reflection goes.
std::vector<uint8_t> SideButton(int32_t Side, int32_t State) {
  TArtImage img(33, 23, kSideKey);
  img.SetKey(kSideKey);
  // These are the colours for state 0, and for any state other than 1 and 2.
  COLORREF top = RGB(0xFF, 0xFF, 0xFF), bottom = kWindow, border = RGB(0x8F, 0xA8, 0xC0), arrow = kInk;
  if (State == 1) {
    top = kSelLight;
    bottom = kSelDark;
    border = kFrame;
    arrow = RGB(255, 255, 255);
  } else if (State == 2) {
    top = RGB(0xEE, 0xF8, 0xFF);
    bottom = kSelLight;
    border = kFrame;
  }
  // The border is a full-size filled shape; the face painted one pixel smaller on each side leaves
  // a one-pixel rim of it.
  img.RoundRectV(0, 0, 33, 23, 4, border, border);
  img.RoundRectV(1, 1, 32, 22, 3, top, bottom);
  const double cx = 16.5, cy = 11.5;
  TPts p;
  // Each outline starts at the arrow's tip and runs round a shaft 5 pixels thick. For the left
  // side the tip is at x = 8.5 and the tail ends at 24.5. A side other than 1 to 3 gets the
  // downward arrow.
  switch (Side) {
    case 1: p = {{cx - 8, cy}, {cx - 1, cy - 6}, {cx - 1, cy - 2.5}, {cx + 8, cy - 2.5}, {cx + 8, cy + 2.5},
                 {cx - 1, cy + 2.5}, {cx - 1, cy + 6}}; break;
    case 3: p = {{cx + 8, cy}, {cx + 1, cy - 6}, {cx + 1, cy - 2.5}, {cx - 8, cy - 2.5}, {cx - 8, cy + 2.5},
                 {cx + 1, cy + 2.5}, {cx + 1, cy + 6}}; break;
    case 2: p = {{cx, cy - 7}, {cx - 7, cy}, {cx - 2.5, cy}, {cx - 2.5, cy + 7}, {cx + 2.5, cy + 7},
                 {cx + 2.5, cy}, {cx + 7, cy}}; break;
    default: p = {{cx, cy + 7}, {cx - 7, cy}, {cx - 2.5, cy}, {cx - 2.5, cy - 7}, {cx + 2.5, cy - 7},
                  {cx + 2.5, cy}, {cx + 7, cy}}; break;
  }
  img.Polygon(p, arrow);
  return img.Bmp24();
}

std::vector<uint8_t> ThumbStrip() {
  constexpr int32_t w = 11, h = 19;
  TArtImage thumb(w, h, kGlyphKey);
  thumb.SetKey(kGlyphKey);
  thumb.RoundRectV(0, 0, w, h, 3, kFrame, kFrame);
  thumb.RoundRectV(1, 1, w - 1, h - 1, 2.5, RGB(0xF4, 0xFA, 0xFF), kSelLight);
  for (double y : {7.0, 9.5, 12.0}) thumb.Line(3, y, w - 3, y, 1, kFrame, 0.8);
  const TArtImage grey = thumb.Disabled();
  TArtImage strip(3 * w, h, RGB(0, 0, 0));
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      // Only a pixel exactly equal to the key counts as clear. The test reads the normal thumb for
      // all three parts, so the one mask fits the disabled picture too.
      const bool clear = thumb.Get(x, y) == kGlyphKey;
      // Black under the white part of the mask suits the usual masked drawing, AND with the mask
      // and then OR with the picture, which leaves the track unchanged there.
      strip.Set(x, y, clear ? RGB(0, 0, 0) : thumb.Get(x, y));
      strip.Set(w + x, y, clear ? RGB(255, 255, 255) : RGB(0, 0, 0));
      strip.Set(2 * w + x, y, clear ? RGB(0, 0, 0) : grey.Get(x, y));
    }
  return strip.Bmp24();
}

std::vector<uint8_t> PositionPicture() {
  TArtImage img(31, 25, kWindow);
  img.RoundRect(0, 0, 31, 25, 2, RGB(0x8F, 0xA8, 0xC0));
  LandscapePicture(img, 1.5, 1.5, 29.5, 23.5);
  return img.Bmp24();
}

// A title with its own faded reflection below it, on a light blue sky.
void TitleWithReflection(TArtImage& I, int32_t X, int32_t Y, const String& Text, int32_t Height) {
  // A white copy one pixel down and right goes first, as a highlight behind the title.
  I.Text(X + 1, Y + 1, Text, "DejaVu Sans", Height, true, RGB(0xFF, 0xFF, 0xFF), 0.8);
  I.Text(X, Y, Text, "DejaVu Sans", Height, true, kFrame);
  // The reflection starts 1.17 text heights lower: for height 26 that is 30.42, rounded to 30, so
  // a title at y = 6 is mirrored from y = 36.
  const int32_t h = int32_t(std::lround(Height * 1.17));
  I.Text(X, Y + h, Text, "DejaVu Sans", Height, true, kFrame, 0.45, true);
}

// Draws three waves 7 pixels apart, each shifted by 37 pixels against the one before and fainter:
// an Alpha of 0.55 gives about 0.55, 0.41 and 0.28. Each one-pixel segment ends at the height
// where the next begins, so the curve has no breaks.
void Ripples(TArtImage& I, double Base, double Amplitude, COLORREF C, double Alpha) {
  for (int32_t k = 0; k < 3; ++k) {
    const double y0 = Base + k * 7;
    for (int32_t x = 0; x + 1 < I.Width(); x += 1) {
      const double a = y0 + Amplitude * std::sin((x + k * 37) / 23.0);
      const double b = y0 + Amplitude * std::sin((x + 1 + k * 37) / 23.0);
      I.Line(x, a, x + 1, b, 1.2, C, Alpha * (1.0 - k * 0.25));
    }
  }
}

std::vector<uint8_t> Banner() {
  TArtImage img(600, 75, kWindow);
  img.Gradient(RGB(0xFF, 0xFF, 0xFF), kSkyLight, false);
  Ripples(img, 46, 3, kSelLight, 0.55);
  // The width is measured so that the title ends 24 pixels before the right edge whatever the font
  // gives.
  const int32_t w = TArtImage::TextWidth("Tarnwick", "DejaVu Sans", 26, true);
  TitleWithReflection(img, 600 - w - 24, 6, "Tarnwick", 26);
  return img.Bmp24();
}

std::vector<uint8_t> AboutBanner(bool Alternate) {
  TArtImage img(360, 66, kWindow);
  // Alternate only swaps the two ends of the gradient; all the rest is the same in both pictures.
  img.Gradient(Alternate ? kSkyLight : RGB(0xFF, 0xFF, 0xFF), Alternate ? RGB(0xFF, 0xFF, 0xFF) : kSkyLight, false);
  Ripples(img, 40, 2.5, kSelLight, 0.5);
  img.RoundRect(14, 10, 50, 40, 3, RGB(0x8F, 0xA8, 0xC0));
  LandscapePicture(img, 15.5, 11.5, 48.5, 38.5);
  TitleWithReflection(img, 66, 6, "Tarnwick V1.2", 24);
  return img.Bmp24();
}

// The program's icon: a framed landscape over its own reflection, which fades out.
std::vector<uint8_t> Icon() {
  TArtImage img(32, 32, kGlyphKey);
  img.SetKey(kGlyphKey);
  img.RoundRect(1, 1, 31, 18, 2.5, kFrame);
  LandscapePicture(img, 2.5, 2.5, 29.5, 16.5);
  // Row y mirrors row 34 - y: 19 takes row 15 and 30 takes row 4. The rows read lie above those
  // written, so the reflection is not reflected again. The fade grows from 0.35 to 0.95 on the way
  // down.
  for (int32_t y = 19; y < 31; ++y) {
    const int32_t from = 2 * 17 - y;
    const double fade = 0.35 + 0.6 * (y - 19) / 11.0;
    for (int32_t x = 1; x < 31; ++x) {
      const COLORREF c = img.Get(x, from);
      // Key pixels are skipped, since mixing them would turn transparent corners into a visible
      // pinkish tint.
      if (c != kGlyphKey) img.Set(x, y, ArtMix(c, kWindow, fade));
    }
  }
  return img.Bmp24();
}

void RegisterAll() {
  RegisterResource(kArtIcon, Icon());
  RegisterResource(kArtBanner, Banner());
  RegisterResource(kArtBarGlyphs, BarGlyphs());
  // The order must match the list beside kArtButtonGlyphs, because the pieces are told apart by
  // position only. The lambdas capture nothing and so convert to the plain function pointer the
  // strip expects.
  RegisterResource(kArtButtonGlyphs,
                   GlyphStrip({FolderGlyph, DiskGlyph, HouseGlyph, FitGlyph, ActualGlyph,
                               [](const TPen& P) { MagnifierGlyph(P, true); },
                               [](const TPen& P) { MagnifierGlyph(P, false); }},
                              16));
  for (int32_t side = 1; side <= 4; ++side)
    for (int32_t state = 0; state < 3; ++state) RegisterResource(ArtSideButtonName(side, state), SideButton(side, state));
  RegisterResource(kArtPosition, PositionPicture());
  RegisterResource(kArtThumb, ThumbStrip());
  RegisterResource(kArtAboutBanner, AboutBanner(false));
  RegisterResource(kArtAboutBannerAlt, AboutBanner(true));
}

}  // namespace

// Side 3 with State 2 gives TARNWICK_SIDE_RIGHT_HOT. Registration and lookup have to build names
// through this same function. Sides outside 1 to 4 wrap round, as do states above 2; State must
// not be negative.
String ArtSideButtonName(int32_t Side, int32_t State) {
  static const char* const kSides[] = {"LEFT", "TOP", "RIGHT", "BOTTOM"};
  static const char* const kStates[] = {"UP", "DOWN", "HOT"};
  return String("TARNWICK_SIDE_") + kSides[(Side - 1) & 3] + "_" + kStates[State % 3];
}

void RegisterTarnwickArt() {
  static std::once_flag once;
  // Callers on other threads wait until the first has finished. If RegisterAll throws, the flag
  // stays unset and the next call tries again.
  std::call_once(once, RegisterAll);
}

void LoadTarnwickArt(TBitmap* Bitmap, const String& Name) {
  // Registering first lets callers load a picture without any set-up call before it.
  RegisterTarnwickArt();
  Bitmap->LoadFromResourceName(Name);
}
