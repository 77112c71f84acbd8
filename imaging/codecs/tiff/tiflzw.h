// The LZW coding of TIFF compression 5 (codes of 9 to 12 bits, most significant bit
// first, Clear 256, end-of-information 257, the code width growing one code early).
// Both sides work a row at a time: the TIFF reader asks the decoder for the next
// row of a strip, the TIFF and PDF writers hand the encoder one row at a time. The
// I/O unit installs them as VXTiffDecodeHook and VXTiffEncodeHook.
#pragma once

#include <cstdint>

#include "classes.h"

// State nil: starts a decoder on the DataSize bytes at Data; every call returns the
// next RowLen decoded bytes (valid until the next call). Data nil with a State frees
// the state and returns nil. Decoding stops at the end of the data or at an
// end-of-information code; what the data no longer covers reads as zero. Returns nil
// for a code that refers to no entry (damaged data).
uint8_t* TiffLzwDecode(const uint8_t* Data, int64_t DataSize, int32_t RowLen, void*& State);

// State nil: starts an encoder writing one LZW stream to Stream; Data not nil
// encodes Size more bytes; Data nil writes the pending code and the end code,
// flushes and frees the state. Short writes raise EWriteError.
void TiffLzwEncode(const uint8_t* Data, int32_t Size, TStream* Stream, void*& State);
