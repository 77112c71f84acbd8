// Conversions between the image buffer and the other pixel containers (packed
// DIBs and YUV video frames, framework bitmaps), nearest-neighbour stretching,
// and the row routines the codecs share: bit runs, red/blue swaps, palette rows.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "vxdefs.h"

class TVXBitmap;
class TVXQuantizer;
class TBitmap;

// --- raw rows ---------------------------------------------------------------

// Copies Count bits from Source (starting at bit SourceBit, most significant bit
// first) to Dest at bit DestBit; the destination bits around the run keep their
// values. At most SourceLength - SourceBit div 8 bytes of Source are read.
void VXCopyBits(uint8_t* Dest, const uint8_t* Source, int64_t DestBit, int64_t SourceBit,
                int64_t Count, int64_t SourceLength);
// Count pixels of 3 bytes, first and third byte exchanged; Dest may be Source.
void VXCopyRGBSwapRB(uint8_t* Dest, const uint8_t* Source, int64_t Count);
void VXSwapRB(uint8_t* Row, int64_t Count);
void VXSwapRB48(uint8_t* Row, int64_t Count);
void VXSwapRBInRGBs(TVXRGB* Palette, int64_t Count);

// The index of the first entry with the smallest sum of channel differences to the
// packed colour (red << 16 | green << 8 | blue); 0 when Count is 0.
int32_t VXNearestColorIndex(const TVXRGB* Palette, int32_t Count, int32_t Color);

// Converts Count pixels of one row between bit depths (see the table of pairs in
// the source); returns the bytes written, 0 for an unsupported pair.
int32_t VXConvertScanline(const uint8_t* Source, uint8_t* Dest, uint16_t SourceBits,
                          uint16_t DestBits, uint16_t Count, std::span<const TVXRGB> Palette,
                          TVXQuantizer* Quantizer);

// Entry b: the eight pixels of the 1-bit byte b as 24-bit pixels, white for a set bit.
using TVX1BitExpansion = std::array<std::array<uint8_t, 24>, 256>;
extern TVX1BitExpansion VX1BitExpansion;
void VXInit1BitExpansion();

// --- packed DIBs --------------------------------------------------------------

// Reads the packed DIB of Size bytes at DIB (header, colour table or masks, then
// pixels; or the pixels at Bits, BitsSize bytes, when given; YUV frames need them)
// into Bitmap: uncompressed 1, 4, 8, 16, 24 and 32 bits, 16- and 32-bit bit
// fields, eleven YUV formats by FOURCC; other compressions give a zero-filled
// image. Returns the header's bit count, or -1 when the DIB is malformed or does
// not fit its buffer (the bitmap is then left as it was).
int32_t VXCopyDIBToBitmap(const uint8_t* DIB, int64_t Size, TVXBitmap* Bitmap,
                          const uint8_t* Bits = nullptr, int64_t BitsSize = 0);

// Packs the rectangle X1..X2-1, Y1..Y2-1 of Bitmap (X2 or Y2 = 0: to the edge)
// into a new packed DIB with a 40-byte header; empty on failure.
std::vector<uint8_t> _CopyBitmaptoDIBEx(TVXBitmap* Bitmap, int32_t X1, int32_t Y1, int32_t X2,
                                        int32_t Y2, int32_t DpiX, int32_t DpiY);

// --- framework bitmaps -----------------------------------------------------------

// Dest becomes a copy of Source's size, pixel format, colour table and pixels (an
// empty Source gives a 1 x 1 Dest of its format).
void VXCopyTBitmapPixels(TBitmap* Source, TBitmap* Dest);
std::unique_ptr<TBitmap> VXCopyTBitmap(TBitmap* Source);

// --- whole-buffer helpers -----------------------------------------------------

// Resamples Source into Dest (allocated by the caller at the target size in
// Source's pixel format) by nearest neighbour.
void VXStretchNearest(TVXBitmap* Source, TVXBitmap* Dest, TObject* Sender,
                      const TVXProgressEvent& OnProgress);

// A vx1g copy of a picture of exactly two colours (bit 0 = Color0, the darker);
// nil for one colour or more than two.
std::unique_ptr<TVXBitmap> VXTwoColorsTo1Bit(TVXBitmap* Source, TVXRGB& Color0, TVXRGB& Color1);
// The same; NoMemory tells the nil of a picture of two colours whose copy memory
// did not allow (the caller refuses its work) from the nil of any other picture.
std::unique_ptr<TVXBitmap> VXTwoColorsTo1Bit(TVXBitmap* Source, TVXRGB& Color0, TVXRGB& Color1, bool& NoMemory);
