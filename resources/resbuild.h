// Turns the program's own pixel art into the bytes of BMP and CUR files, which the
// resource registry keeps by name. One character is one pixel; a key maps the
// characters to colours, and a space marks a pixel where what lies under the
// picture shows through.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "graphics.h"

using TResArt = std::vector<std::string>;
using TResKey = std::map<char, COLORREF>;

// The sixteen colours of an indexed resource bitmap, in the usual order (black,
// maroon, green, olive, navy, purple, teal, grey, silver, red, lime, yellow, blue,
// fuchsia, aqua, white), and the characters that name them in pixel art.
const TResKey& ResStandardKey();

// A 16-colour BMP of the art (only the standard colours; a space is black).
std::vector<uint8_t> ResBitmap4(const TResArt& Art);
// A 24-bit BMP of the art through Key (a space is black).
std::vector<uint8_t> ResBitmap24(const TResArt& Art, const TResKey& Key);
// A 1-bit BMP: white where the art has a space, black elsewhere.
std::vector<uint8_t> ResMask1(const TResArt& Art);
// A 32 x 32 cursor file of the art placed at the top-left (black 'k', white 'w'),
// with its hot spot.
std::vector<uint8_t> ResCursor(const TResArt& Art, int32_t HotX, int32_t HotY);

// The art with every character replaced through Swap (others kept).
TResArt ResRecolour(const TResArt& Art, const std::map<char, char>& Swap);
// The art mirrored along its main diagonal: a horizontal thumb becomes a vertical one
// whose lit edges stay at the top and left.
TResArt ResTranspose(const TResArt& Art);
