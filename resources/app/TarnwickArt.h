// The main window's and the about box's own pictures: the program's icon, the top band's banner, the
// tool-button glyphs, the menu and zoom glyphs, the side buttons' faces, the small
// picture in the position group and the about box banner. They are painted by code
// (artpaint) and registered as BMP resources under the names below.
#pragma once

#include "graphics.h"

// Registers every picture once; later calls do nothing.
void RegisterTarnwickArt();

// The pictures' names. Glyph strips are cut by the image lists into equal pieces;
// their transparent pixels carry the key colour given.
constexpr const char* kArtBanner = "TARNWICK_BANNER";          // 600 x 75
constexpr const char* kArtBarGlyphs = "TARNWICK_BAR";          // 3 x (40 x 40): open, save as, save as disabled
constexpr const char* kArtButtonGlyphs = "TARNWICK_BTN";       // 7 x (16 x 16): open, save as, home page, fit,
                                                               // actual size, enlarge, shrink
constexpr const char* kArtPosition = "TARNWICK_POSITION";      // 31 x 25
constexpr const char* kArtAboutBanner = "TARNWICK_ABOUT";      // 360 x 66
constexpr const char* kArtAboutBannerAlt = "TARNWICK_ABOUT2";  // 360 x 66
constexpr const char* kArtIcon = "TARNWICK_ICON";              // 32 x 32, fuchsia where transparent
// The track bars' thumb as a custom-thumb strip of three 11 x 19 parts: the picture
// (black where the track shows), its mask (white there, black on the thumb) and the
// disabled picture.
constexpr const char* kArtThumb = "TARNWICK_THUMB";
// The key colour of the glyph strips (fuchsia) and of the side buttons (olive).
constexpr TColor kArtGlyphKey = static_cast<TColor>(0xFF00FF);
constexpr TColor kArtSideKey = static_cast<TColor>(0x008080);

// Name of a side button's picture: Side 1 left, 2 top, 3 right, 4 bottom; State 0 up,
// 1 down, 2 hot. 33 x 23, olive where the panel shows through.
String ArtSideButtonName(int32_t Side, int32_t State);

// Loads a registered picture into Bitmap (registering them first when needed).
void LoadTarnwickArt(TBitmap* Bitmap, const String& Name);
