// Definitions shared by the whole image library: pixel formats and their tables,
// the pixel records, storage enumerations, shared event and enumeration types, the
// grey weights and the row-length rule.
#pragma once

#include <cstdint>
#include <functional>

#include "classes.h"
#include "rtltypes.h"

// Pixel formats of a TVXBitmap (one byte). The codes are stored in files.
enum TVXPixelFormat : uint8_t {
  vxNoFormat = 0,
  vx1g = 1,       // one bit, most significant first; 1 = white
  vx8p = 2,       // index into a 256-entry palette
  vx8g = 3,       // grey 0..255; also every alpha channel
  vx16g = 4,      // unsigned 16-bit grey, little-endian
  vx24RGB = 5,    // TVXRGB: blue, green, red
  vx32f = 6,      // float grey, 0.0 black .. 1.0 white
  vxCMYK = 7,     // C, M, Y, K bytes, each 255 minus the ink
  vxRGB48 = 8,    // 16-bit red, green, blue (little-endian words)
  vxCIELab = 9,   // L byte, signed a and b bytes
  vx32RGB = 10,   // blue, green, red, fourth byte
};
constexpr int VXPixelFormatCount = 11;

// Bits and samples per pixel, indexed by the format code.
inline constexpr int32_t VXFormatBits[VXPixelFormatCount] = {0, 1, 8, 8, 16, 24, 32, 32, 48, 24, 32};
inline constexpr int32_t VXPixelFormatChannels[VXPixelFormatCount] = {0, 1, 1, 1, 1, 3, 1, 4, 3, 3, 4};

inline constexpr int32_t VXBitsOf(TVXPixelFormat f) { return f < VXPixelFormatCount ? VXFormatBits[f] : 0; }
inline constexpr int32_t VXChannelsOf(TVXPixelFormat f) { return f < VXPixelFormatCount ? VXPixelFormatChannels[f] : 0; }

// One 24-bit pixel, in memory order blue, green, red. Packed into an integer it
// reads red << 16 | green << 8 | blue.
struct TVXRGB {
  uint8_t b = 0, g = 0, r = 0;
  constexpr bool operator==(const TVXRGB&) const = default;
};
static_assert(sizeof(TVXRGB) == 3);

// One vxRGB48 pixel: three 16-bit words red, green, blue.
struct TVXRGB48 {
  uint16_t r = 0, g = 0, b = 0;
  constexpr bool operator==(const TVXRGB48&) const = default;
};
static_assert(sizeof(TVXRGB48) == 6);

// One vxCIELab pixel: L 0..255 for L* 0..100, then signed a* and b*.
struct TVXCIELab {
  uint8_t L = 0;
  int8_t a = 0, b = 0;
  constexpr bool operator==(const TVXCIELab&) const = default;
};
static_assert(sizeof(TVXCIELab) == 3);

inline constexpr uint32_t VXPackRGB(TVXRGB c) { return (uint32_t{c.r} << 16) | (uint32_t{c.g} << 8) | c.b; }
// Limits an integer sample to the byte range 0..255.
inline constexpr uint8_t VXClampToByte(int64_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

inline constexpr TVXRGB VXUnpackRGB(uint32_t v) {
  return TVXRGB{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16)};
}

// Where a TVXBitmap keeps its pixels.
enum TVXLocation : uint8_t { vxMemory = 0, vxFile = 1, vxTBitmap = 2 };

// Traffic of rows mapped from a temporary file: load on mapping, store on release.
enum TVXRowMapMode : uint8_t { vxrmLoad = 0, vxrmStore = 1 };
using TVXRowMapModes = TSet<TVXRowMapMode>;

// Allocator of memory-located pixels.
enum TVXAllocMethod : uint8_t { vxamHeap = 0, vxamGlobal = 1, vxamAuto = 2 };

// Resampling filters.
enum TResampleFilter : uint8_t {
  rfNone, rfTriangle, rfHermite, rfBell, rfBSpline, rfLanczos3, rfMitchell, rfNearest,
  rfLinear, rfFastLinear, rfBilinear, rfBicubic, rfProjectBW, rfProjectWB
};

// What an undo entry holds.
enum TVXUndoSource : uint8_t { vxuUnknown = 0, vxuImage, vxuSelection, vxuObject, vxuLayer, vxuFullLayer };

// Languages of the table of interface words.
enum TMsgLanguage : uint8_t {
  msSystem, msEnglish, msItalian, msGerman, msSpanish, msFrench, msPortuguese, msGreek,
  msRussian, msDutch, msSwedish, msPolish, msJapanese, msCzech, msFinnish, msFarsi,
  msChinese, msChineseTraditional, msDanish, msUser
};

// The table of interface words: one row per language, one column per message
// number, UTF-8 text; empty entries read as English (see VXGetMessage).
inline constexpr int32_t VXMessageLanguageCount = 20;
inline constexpr int32_t VXMessageCount = 146;
extern String VXMessageTable[VXMessageLanguageCount][VXMessageCount];

// Progress of a long operation, percent 0..100.
using TVXProgressEvent = std::function<void(TObject* Sender, int32_t per)>;

// Weights (percent, summing to 100) of every 8-bit grey conversion of the library.
extern int32_t VXGrayRedWeight;
extern int32_t VXGrayGreenWeight;
extern int32_t VXGrayBlueWeight;
// Background painted behind images by the I/O preview dialog (0 none, 1 banded, 2 noise).
extern uint8_t VXDialogBackground;

// Byte length of a row of Width pixels of BitCount bits, padded to AlignBits
// (a multiple of 8; 32 is the usual alignment). Computed in 64 bits, so callers
// can refuse rows that do not fit their own sizes; 0 for a non-positive width.
int64_t VXRowLength(int64_t Width, int64_t BitCount, int64_t AlignBits);
