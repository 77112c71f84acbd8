// Bilevel rows in the ITU-T fax codings: modified Huffman rows (TIFF compression 2
// and one-dimensional group 3), two-dimensional group 3 rows and group 4 (T.6)
// rows. Each routine handles one row; the caller keeps the state between rows (bit
// position and reference row when decoding; pending bits and reference row when
// encoding).
//
// Decoded rows are bit-packed, most significant bit first, 1 = white, 0 = black (the
// image buffer's bilevel convention). Rows given to the encoders are 0 = white,
// 1 = black. Fill order 1 reads and writes the bits of each byte from the most
// significant; the decoders take any other value, the encoders only 2, as the
// opposite order.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "classes.h"

// One modified Huffman row from bit BitPos of the SrcSize bytes at Src (an EOL before
// the row is skipped); returns the bit position after the row. The end of the data
// ends the row: the rest takes the colour of the run in progress.
int64_t CcittDecodeRow1D(uint8_t* Dest, const uint8_t* Src, int64_t SrcSize, int32_t FillOrder, int64_t BitPos,
                         int32_t Width);
// One byte-aligned modified Huffman row (TIFF compression 2) from Src; returns the
// number of whole bytes it used.
int64_t CcittDecodeHuffmanRleRow(uint8_t* Dest, const uint8_t* Src, int64_t SrcSize, int32_t FillOrder,
                                 int32_t Width);
// One two-dimensional row against RefRow (the previous decoded row, all 0xFF before
// the first row of a strip), which then receives a copy of the decoded row. G3: T.4
// rows, each led by an EOL and a tag bit choosing one- or two-dimensional coding;
// otherwise T.6. Returns the bit position after the row. A vertical code that would
// take the row backwards (damaged data) ends the row there, the rest left white.
int64_t CcittDecodeRow2D(uint8_t* Dest, const uint8_t* Src, int64_t SrcSize, bool G3, int32_t FillOrder,
                         int64_t BitPos, uint8_t* RefRow, int32_t Width);

// Encoders: Row nil ends the strip. Output goes to Stream in one write per call;
// a short write raises Aborting.
// One byte-aligned modified Huffman row.
void CcittEncodeHuffmanRleRow(const uint8_t* Row, int32_t Width, TStream* Stream, int32_t FillOrder,
                              std::atomic<bool>& Aborting);
// One group 3 one-dimensional row, led by an EOL; the last partial byte stays in
// PendingBits and PendingByte (0 and anything at the start of a strip).
void CcittEncodeG3Row1D(const uint8_t* Row, int32_t Width, TStream* Stream, int32_t FillOrder,
                        std::atomic<bool>& Aborting, int32_t& PendingBits, uint8_t& PendingByte);
// One group 3 two-dimensional row: EOL, tag bit 1 and a one-dimensional row when
// RefRow is empty (first row of a strip), else EOL, tag bit 0 and the row coded
// against RefRow; the row then becomes RefRow. Row nil writes an EOL and empties
// RefRow. A partial byte stays pending.
void CcittEncodeG3Row2D(const uint8_t* Row, int32_t Width, TStream* Stream, int32_t FillOrder,
                        std::atomic<bool>& Aborting, std::vector<uint8_t>& RefRow, int32_t& PendingBits,
                        uint8_t& PendingByte);
// One T.6 row against RefRow (all white when empty). Row nil writes the end of the
// strip (two EOLs), pads to a byte, writes everything and empties RefRow.
void CcittEncodeG4Row(const uint8_t* Row, int32_t Width, TStream* Stream, int32_t FillOrder,
                      std::atomic<bool>& Aborting, std::vector<uint8_t>& RefRow, int32_t& PendingBits,
                      uint8_t& PendingByte);
