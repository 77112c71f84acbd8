// Camera-RAW loaders of Kodak: the 8-bit curve format and the length-coded
// difference blocks (colour-filter and YCbCr forms).
#include <algorithm>
#include <cstring>
#include <vector>

#include "vxraw_context.h"

namespace {

// Turns Kodak sensor data into image samples from three forms: one byte per sample, blocks of 256
// columns with length-coded differences, and blocks of 128 columns with luma and chroma
// differences. A loader reads the 4096-entry curve first, then passes the decoded numbers through
// it, scaled by four, row after row. StartBlock must run before the first BlockDiff of a block,
// since both work on the length table and bit buffer in TKodakBlock.
bool ModelStarts(const TVXRawContext& C, const char* Prefix) { return C.Model.rfind(Prefix, 0) == 0; }

}  // namespace

void kodak_easy_load_raw(TVXRawContext& C) {
  uint16_t curve[4096];
  RawReadKodakCurve(C, curve);
  int64_t black = 0;
  const int32_t rw = std::max(C.RawWidth, 0);
  std::vector<uint8_t> line(static_cast<size_t>(rw));
  RawStartProgress(C, C.Height);
  for (int32_t row = 0; row < C.Height; ++row) {
    RawProgress(C, row);
    if (RawAborted(C)) return;
    std::fill(line.begin(), line.end(), 0);
    RawRead(C, line.data(), rw);
    for (int32_t col = 0; col < rw; ++col) {
      // A column left of the margin gives a negative number, which becomes a huge unsigned one, so
      // a single comparison sends both margins to the black sum.
      const uint32_t x = static_cast<uint32_t>(col - C.LeftMargin);
      const uint16_t v = curve[line[static_cast<size_t>(col)]];
      if (x < static_cast<uint32_t>(C.Width))
        RawStore(C, row, x, v << 2);
      else
        black += v;
    }
  }
  // The mean of the margin samples, times 4 to match the stored v << 2. With 10 raw columns, 8
  // image columns and 2 rows, four samples adding up to 40 give 40 * 4 / 4 = 40.
  if (rw > C.Width) C.Black = static_cast<int32_t>(black * 4 / (int64_t{rw - C.Width} * C.Height));
  if (ModelStarts(C, "DC2")) C.Black = 0;
}

// ---- length-coded blocks -----------------------------------------------------------------------

namespace {

struct TKodakBlock {
  uint8_t Lengths[384] = {};
  uint64_t Bits = 0;
  int32_t Count = 0;
};

// Reads the length table of a block of L values and sets up its bit buffer.
void StartBlock(TVXRawContext& C, TKodakBlock& B, int32_t L) {
  std::memset(B.Lengths, 0, sizeof B.Lengths);
  for (int32_t i = 0; i < L && i < 384; i += 2) {
    const uint8_t c = RawGetByte(C);
    B.Lengths[i] = c & 15;
    if (i + 1 < 384) B.Lengths[i + 1] = c >> 4;
  }
  B.Bits = 0;
  B.Count = 0;
  // The table takes L / 2 bytes, here 2 more than a multiple of 4; two data bytes complete the
  // unit, as 6 + 2 = 8 for L = 12.
  if ((L & 7) == 4) {
    B.Bits = uint64_t{RawGetByte(C)} << 8;
    B.Bits += RawGetByte(C);
    B.Count = 16;
  }
}

int32_t BlockDiff(TVXRawContext& C, TKodakBlock& B, int32_t n) {
  n = std::clamp(n, 0, 16);
  if (B.Count < n) {
    // The shifts come out as 8, 0, 24 and 16: two 16-bit words, high byte first, with the earlier
    // word below the later one because codes leave from the low end.
    for (int k = 0; k < 4; ++k) B.Bits += uint64_t{RawGetByte(C)} << (B.Count + ((8 * k) ^ 8));
    B.Count += 32;
  }
  int32_t d = static_cast<int32_t>(B.Bits & (0xFFFFu >> (16 - n)));
  B.Bits >>= n;
  B.Count -= n;
  if (n == 0) return 0;
  // A clear top bit marks a negative difference: with n = 3, 5 stays 5 but 2 becomes 2 - 7 = -5.
  if ((d & (1 << (n - 1))) == 0) d -= (1 << n) - 1;
  return d;
}

// Kodak's difference values index a 4096-entry curve; values outside it are held to
// its ends.
uint16_t Curve(const uint16_t* Table, int32_t v) { return Table[std::clamp(v, 0, 4095)]; }

}  // namespace

void RawLoadKodakCompressed(TVXRawContext& C) {
  uint16_t curve[4096];
  RawReadKodakCurve(C, curve);
  TKodakBlock block;
  RawStartProgress(C, C.Height);
  for (int32_t row = 0; row < C.Height; ++row) {
    RawProgress(C, row);
    if (RawAborted(C)) return;
    bool escape = false;
    int32_t pred[2] = {0, 0};
    uint16_t words[6] = {};
    for (int32_t col = 0; col < C.Width; ++col) {
      if (col % 256 == 0) {
        const int32_t L = std::min(C.Width - col, 256);
        const int64_t back = RawTell(C);
        StartBlock(C, block, L);
        escape = false;
        for (int32_t i = 0; i < L; ++i)
          if (block.Lengths[i] > 12) escape = true;
        // The bytes of the table above 207 mark the escape form too.
        const int64_t after = RawTell(C);
        RawSeek(C, back);
        for (int32_t i = 0; i < L; i += 2)
          if (RawGetByte(C) > 207) escape = true;
        RawSeek(C, after);
        pred[0] = pred[1] = 0;
        if (escape) RawSeek(C, back);
      }
      int32_t value;
      if (escape) {
        if (col % 8 == 0)
          for (uint16_t& w : words) w = static_cast<uint16_t>(RawGetByte(C) << 8 | RawGetByte(C));
        const int32_t k = col % 8;
        // Six words carry eight 12-bit values: the low 12 bits serve columns 2 to 7, the spare top
        // digits the first two. Words 0, 2 and 4 starting with hex digits A, B and C make column 0
        // equal 0xABC.
        if (k == 0)
          value = (words[0] >> 12) << 8 | (words[2] >> 12) << 4 | words[4] >> 12;
        else if (k == 1)
          value = (words[1] >> 12) << 8 | (words[3] >> 12) << 4 | words[5] >> 12;
        else
          value = words[k - 2] & 0xFFF;
      } else {
        pred[col & 1] += BlockDiff(C, block, block.Lengths[col % 256]);
        value = pred[col & 1];
      }
      RawStore(C, row, col, Curve(curve, value) << 2);
    }
  }
}

void RawLoadKodakYuv(TVXRawContext& C) {
  uint16_t curve[4096];
  RawReadKodakCurve(C, curve);
  TKodakBlock block;
  RawStartProgress(C, C.Height);
  for (int32_t row = 0; row < C.Height; row += 2) {
    RawProgress(C, row);
    if (RawAborted(C)) return;
    int32_t y1 = 0, y3 = 0, cb = 0, cr = 0, at = 0;
    for (int32_t col = 0; col < C.Width; col += 2) {
      if (col % 128 == 0) {
        // Six differences per 2 by 2 pixels: 128 columns need 64 * 6 = 384, and 10 remaining
        // columns give 33 & ~3 = 32, enough for the 30 used.
        const int32_t L = std::min((3 * (C.Width - col + 1)) & ~3, 384);
        StartBlock(C, block, L);
        y1 = y3 = cb = cr = 0;
        at = 0;
      }
      int32_t d[6];
      for (int32_t& x : d) x = BlockDiff(C, block, block.Lengths[std::min(at++, 383)]);
      const int32_t y0 = y1 + d[0];
      y1 = y0 + d[1];
      const int32_t y2 = y3 + d[2];
      y3 = y2 + d[3];
      cb += d[4];
      cr += d[5];
      const int32_t y[4] = {y0, y1, y2, y3};
      for (int32_t i = 0; i < 4; ++i) {
        const int64_t r = row + i / 2, c = col + (i & 1);
        if (r >= C.Height || c >= C.Width) continue;
        auto& px = C.Image[static_cast<size_t>(r * C.Width + c)];
        const int32_t sums[3] = {y[i] + cr, y[i], y[i] + cb};
        for (int k = 0; k < 3; ++k)
          if (sums[k] > 0) px[k] = static_cast<uint16_t>(Curve(curve, sums[k]) << 2);
      }
    }
  }
}
