// One zlib stream of PNG image data made on every core: the rows are filtered and
// compressed in bands at once, each band's raw deflate data ends on a flush
// boundary (byte-aligned, no reference back into an earlier band), the bands are
// joined in order, and their Adler-32 sums are combined into the stream's trailer.
// Any inflater reads the result as one ordinary stream.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

// How each row is filtered before compression: one filter for every row, or for
// each row the filter whose output has the least sum of absolute values.
enum TVXPngRowFilter { vxpfNone = 0, vxpfSub = 1, vxpfUp = 2, vxpfAverage = 3, vxpfPaeth = 4, vxpfAdaptive = 5 };

struct TVXBandDeflateParams {
  int32_t Rows = 0;
  size_t RowBytes = 0;        // bytes of one unfiltered row
  int32_t FilterBpp = 1;      // bytes of one whole pixel (at least 1)
  TVXPngRowFilter Filter = vxpfNone;
  int Level = 6;              // zlib level 0..9
  int Strategy = 0;           // zlib strategy (Z_DEFAULT_STRATEGY, Z_FILTERED...)
  // Writes the unfiltered bytes of row Y into Out (RowBytes); called from several
  // threads at once, each for its own rows.
  std::function<void(int32_t Y, uint8_t* Out)> Row;
  // Hears, on the calling thread, how many rows are compressed so far.
  std::function<void(int32_t Done)> Progress;
  // Raised by the caller to stop: the bands not yet begun are skipped.
  const std::atomic<bool>* Abort = nullptr;
};

// Rows per band for pictures of Rows rows of RowBytes bytes.
int32_t VXDeflateBandRows(int32_t Rows, size_t RowBytes);

// The whole zlib stream (header, bands, Adler-32 trailer) in pieces to be written
// in order. Empty when aborted. Raises EZCompressionError on a zlib failure.
std::vector<std::vector<uint8_t>> VXDeflatePngRows(const TVXBandDeflateParams& P);

// The filtered row (filter type byte first) of Raw after Prev (zeros for the first row).
void VXFilterPngRow(TVXPngRowFilter Filter, const uint8_t* Raw, const uint8_t* Prev, size_t RowBytes, int32_t Bpp,
                    std::vector<uint8_t>& Out);
