// Camera-RAW packed and unpacked row loaders: samples stored as big-endian 16-bit
// words or packed 10 and 12 bits to groups of bytes, with the interleaved rows of the
// PowerShot 600, the diagonal raster of the FinePix S2Pro and the keyed words of
// Phase One backs.
#include <algorithm>
#include <cstring>
#include <vector>

#include "vxraw_context.h"

namespace {

// Loads rows whose samples have a fixed size, either 16-bit words or groups of packed bits, and
// stores them through RawStore. Loaders that work on bytes fetch a whole row with ReadBytes, whose
// buffer starts zeroed, so bytes the read does not fill are 0. Samples are shifted up to the scale
// a loader needs, and two loaders average the columns beyond the image width into C.Black.
std::vector<uint8_t> ReadBytes(TVXRawContext& C, int64_t Count) {
  std::vector<uint8_t> b(static_cast<size_t>(std::max<int64_t>(Count, 0)), 0);
  RawRead(C, b.data(), Count);
  return b;
}

void Skip(TVXRawContext& C, int64_t Count) { RawSeek(C, RawTell(C) + Count); }

uint16_t BE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// Rows of big-endian 16-bit words, shifted right (a negative shift shifts left) and
// kept to 16 bits.
void Unpacked(TVXRawContext& C, int32_t Shift) {
  const int32_t rw = C.RawWidth;
  if (rw <= 0) return;
  RawStartProgress(C, C.Height);
  for (int32_t row = 0; row < C.Height; ++row) {
    RawProgress(C, row);
    if (RawAborted(C)) return;
    const std::vector<uint8_t> line = ReadBytes(C, int64_t{rw} * 2);
    for (int32_t col = 0; col < C.Width && col < rw; ++col) {
      const uint32_t v = BE16(&line[static_cast<size_t>(col) * 2]);
      // The cast drops bits shifted out at the top; for Shift = -4, 0x0FFF becomes 0xFFF0.
      RawStore(C, row, col, static_cast<uint16_t>(Shift >= 0 ? v >> Shift : v << -Shift));
    }
  }
}

}  // namespace

void RawLoadUnpacked1(TVXRawContext& C) { Unpacked(C, 0); }
void RawLoadUnpacked3(TVXRawContext& C) { Unpacked(C, -2); }
void RawLoadUnpacked4(TVXRawContext& C) { Unpacked(C, -4); }

void RawLoadCanon600(TVXRawContext& C) {
  RawStartProgress(C, C.Height);
  int64_t blackSum = 0;
  int32_t irow = 0;
  for (int32_t done = 0; done < C.Height; ++done) {
    RawProgress(C, done);
    if (RawAborted(C)) return;
    const std::vector<uint8_t> b = ReadBytes(C, 1120);
    uint16_t px[896];
    for (int32_t g = 0, o = 0; g < 112; ++g, o += 8) {
      // Ten bytes hold eight 10-bit samples: q[1] has the two low bits of the first four, q[9]
      // those of the last four in the opposite order. q[0] = 0x80 and q[1] = 0x40 give 0x201.
      const uint8_t* q = &b[static_cast<size_t>(g) * 10];
      px[o + 0] = static_cast<uint16_t>(q[0] << 2 | q[1] >> 6);
      px[o + 1] = static_cast<uint16_t>(q[2] << 2 | (q[1] >> 4 & 3));
      px[o + 2] = static_cast<uint16_t>(q[3] << 2 | (q[1] >> 2 & 3));
      px[o + 3] = static_cast<uint16_t>(q[4] << 2 | (q[1] & 3));
      px[o + 4] = static_cast<uint16_t>(q[5] << 2 | (q[9] & 3));
      px[o + 5] = static_cast<uint16_t>(q[6] << 2 | (q[9] >> 2 & 3));
      px[o + 6] = static_cast<uint16_t>(q[7] << 2 | (q[9] >> 4 & 3));
      px[o + 7] = static_cast<uint16_t>(q[8] << 2 | q[9] >> 6);
    }
    for (int32_t col = 0; col < C.Width && col < 896; ++col) RawStore(C, irow, col, px[col] << 4);
    for (int32_t col = C.Width; col < 896; ++col) blackSum += px[col];
    // The file holds the even rows first, then the odd ones: with 5 rows the order is 0, 2, 4, 1,
    // 3.
    if ((irow += 2) >= C.Height) irow = 1;
  }
  // Times 16 because stored samples are shifted by 4; the test avoids a division by zero when no
  // columns are left over.
  if (C.Width < 896) C.Black = static_cast<int32_t>(blackSum * 16 / (int64_t{896 - C.Width} * C.Height));
}

void RawLoadCanonA5(TVXRawContext& C) {
  const int32_t rw = C.RawWidth;
  RawStartProgress(C, C.Height);
  int64_t blackSum = 0;
  for (int32_t row = 0; row < C.Height; ++row) {
    RawProgress(C, row);
    if (RawAborted(C)) return;
    const std::vector<uint8_t> b = ReadBytes(C, int64_t{rw} * 10 / 8);
    std::vector<uint16_t> px(static_cast<size_t>(rw / 8 * 8));
    for (size_t g = 0; g * 8 < px.size(); ++g) {
      // The bytes of each pair are swapped, so the order is 1, 0, 3, 2 and so on. Bits of the
      // neighbour remain above the low ten and are masked off at use: q[0] = 0xC1 and q[3] = 0x20
      // give 0xC12, then 0x012.
      const uint8_t* q = &b[g * 10];
      uint16_t* o = &px[g * 8];
      o[0] = static_cast<uint16_t>(q[1] << 2 | q[0] >> 6);
      o[1] = static_cast<uint16_t>(q[0] << 4 | q[3] >> 4);
      o[2] = static_cast<uint16_t>(q[3] << 6 | q[2] >> 2);
      o[3] = static_cast<uint16_t>(q[2] << 8 | q[5]);
      o[4] = static_cast<uint16_t>(q[4] << 2 | q[7] >> 6);
      o[5] = static_cast<uint16_t>(q[7] << 4 | q[6] >> 4);
      o[6] = static_cast<uint16_t>(q[6] << 6 | q[9] >> 2);
      o[7] = static_cast<uint16_t>(q[9] << 8 | q[8]);
    }
    for (int32_t col = 0; col < C.Width && col < static_cast<int32_t>(px.size()); ++col)
      RawStore(C, row, col, (px[static_cast<size_t>(col)] & 0x3FF) << 4);
    for (int32_t col = C.Width; col < static_cast<int32_t>(px.size()); ++col) blackSum += px[static_cast<size_t>(col)] & 0x3FF;
  }
  if (rw > C.Width) C.Black = static_cast<int32_t>(blackSum * 16 / (int64_t{rw - C.Width} * C.Height));
}

void RawLoadNikonPacked(TVXRawContext& C) {
  RawGetBits(C, -1);
  RawStartProgress(C, C.Height);
  for (int32_t row = 0; row < C.Height; ++row) {
    RawProgress(C, row);
    if (RawAborted(C)) return;
    for (int32_t col = 0; col < C.RawWidth; ++col) {
      // Margin columns are read too, since skipping them would lose the bit position.
      const int32_t v = RawGetBits(C, 12);
      const int32_t x = col - C.LeftMargin;
      if (x >= 0 && x < C.Width) RawStore(C, row, x, v << 2);
      // Ten samples take 120 bits; the extra 8 fill a 16-byte unit.
      if (C.Compression == 34713 && col % 10 == 9) RawGetBits(C, 8);
    }
  }
}

void RawLoadFujiS2(TVXRawContext& C) {
  Skip(C, 141376);
  RawStartProgress(C, 2144);
  for (int32_t row = 0; row < 2144; ++row) {
    RawProgress(C, row);
    if (RawAborted(C)) return;
    const std::vector<uint8_t> b = ReadBytes(C, 2944 * 2);
    // A file row runs diagonally through the image: row 0 starts at (0, 2143), then (1, 2143) and
    // (1, 2144). The last sample of row 2143 lands at (3583, 1439).
    for (int32_t col = 0; col < 2880; ++col)
      RawStore(C, row + (col + 1) / 2, 2143 - row + col / 2, BE16(&b[static_cast<size_t>(col) * 2]) << 2);
  }
  // Set after the last row, so a load that is aborted leaves the flag alone.
  C.Diagonal = true;
}

void RawLoadPhaseOne(TVXRawContext& C) {
  RawSeek(C, C.DataOffset + 8);
  const uint32_t n = RawGet4(C);
  Skip(C, int64_t{n} + 296);
  const uint16_t a = RawGet2(C), b = RawGet2(C);
  RawSeek(C, C.DataOffset + 12 + int64_t{C.TopMargin} * C.RawWidth * 2);
  RawStartProgress(C, C.Height);
  for (int32_t row = 0; row < C.Height; ++row) {
    RawProgress(C, row);
    if (RawAborted(C)) return;
    const std::vector<uint8_t> line = ReadBytes(C, int64_t{C.RawWidth} * 2);
    std::vector<uint16_t> w(static_cast<size_t>(C.RawWidth));
    for (size_t i = 0; i < w.size(); ++i) w[i] = BE16(&line[i * 2]);
    for (size_t i = 0; i + 1 < w.size(); i += 2) {
      // After the XOR the words of a pair exchange their odd bits: x = 0xFFFF and y = 0 become
      // 0x5555 and 0xAAAA. Pairs count from raw column 0, so this comes before the margin is cut
      // off.
      const uint16_t x = w[i] ^ a, y = w[i + 1] ^ b;
      w[i] = static_cast<uint16_t>((y & 0xAAAA) | (x & 0x5555));
      w[i + 1] = static_cast<uint16_t>((x & 0xAAAA) | (y & 0x5555));
    }
    for (int32_t col = 0; col < C.Width; ++col) {
      const int64_t src = int64_t{col} + C.LeftMargin;
      if (src < C.RawWidth) RawStore(C, row, col, w[static_cast<size_t>(src)]);
    }
  }
}

void RawLoadPacked12(TVXRawContext& C) {
  RawGetBits(C, -1);
  RawStartProgress(C, C.Height);
  for (int32_t row = 0; row < C.Height; ++row) {
    RawProgress(C, row);
    if (RawAborted(C)) return;
    for (int32_t col = 0; col < C.Width; ++col) RawStore(C, row, col, RawGetBits(C, 12) << 2);
    // RawWidth counts bytes here: 100 samples take 150, so a RawWidth of 160 leaves 10 to pass
    // over.
    for (int64_t k = int64_t{C.RawWidth} - int64_t{C.Width} * 3 / 2; k > 0; --k) RawGetBits(C, 8);
  }
}

