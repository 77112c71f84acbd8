// The variable-length-code LZW of GIF image data: the decoder turns the minimum
// code size and the data sub-blocks of one image into one byte per pixel, the
// encoder does the reverse. The GIF codec reaches them only through the hooks of
// the parameter record (TVXGifDecodeProc, TVXGifEncodeProc).
#pragma once

#include <atomic>
#include <cstdint>

#include "classes.h"

// Decodes one image into Data (Width x Height bytes, rows from the top; interlaced
// data is put in its rows) and returns the number of pixels the data filled, in file
// order. Success leaves the stream after the image's block terminator; failure (a bad
// code size or code) puts it back where it was. Running out of data is no failure:
// the pixels decoded so far stay, and a last code whose bits are not all there
// decodes to nothing. The pixels the data does not reach keep what Data held (those
// of an interlaced image in the rows they are moved to with the rest: the caller
// gives a buffer of one value). A full code table without a clear code keeps
// decoding with the table frozen.
int64_t GifLzwDecode(TStream* Stream, int32_t Height, int32_t Width, bool Interlaced, uint8_t* Data);

// Writes the minimum code size (BitsPerPixel, at least 2), the data sub-blocks and
// the zero terminator of Width x Height pixels.
void GifLzwEncode(TStream* Stream, int32_t Height, int32_t Width, bool Interlaced, const uint8_t* Data,
                  int32_t BitsPerPixel);
// GifLzwEncode that reads Aborting, the writer's abort flag, every few rows: once it
// is raised the encoder stops and writes nothing at all. The GIF writer calls it
// when the record's hook is GifLzwEncode itself: coding a large picture takes a
// good while, and the hook's own parameters have no room for the flag.
void GifLzwEncodeStoppable(TStream* Stream, int32_t Height, int32_t Width, bool Interlaced, const uint8_t* Data,
                           int32_t BitsPerPixel, const std::atomic<bool>* Aborting);

// The most pixels DataBytes bytes of LZW data of that minimum code size can decode
// to: codes are at least MinCodeSize + 1 bits wide, and the n-th code stands for at
// most n pixels (and never more than the table's 4096).
int64_t GifLzwMaxPixels(int64_t DataBytes, int MinCodeSize);
