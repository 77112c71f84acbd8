// Camera-RAW packed and unpacked row loaders: samples stored as 16-bit words in
// either byte order, as bytes, or packed 10 and 12 bits to groups of bytes, with the
// interleaved fields and diagonal rasters of some cameras, and the file tests that
// tell Nikon models apart.
#include <algorithm>
#include <cstring>
#include <vector>

#include "vxraw_context.h"

namespace {

std::vector<uint8_t> ReadBytes(TVXRawContext& C, int64_t Count) {
  std::vector<uint8_t> b(static_cast<size_t>(std::max<int64_t>(Count, 0)), 0);
  RawRead(C, b.data(), Count);
  return b;
}

void Skip(TVXRawContext& C, int64_t Count) { RawSeek(C, RawTell(C) + Count); }

uint16_t BE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint16_t LE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Rows of 16-bit words in the given byte order, shifted right (a negative shift
// shifts left) and kept to 16 bits.
void Unpacked(TVXRawContext& C, bool BigEndian, int32_t Shift) {
  const int32_t rw = C.RawWidth;
  if (rw <= 0) return;
  RawStartProgress(C, C.Height);
  for (int32_t row = 0; row < C.Height; ++row) {
    RawProgress(C, row);
    if (RawAborted(C)) return;
    const std::vector<uint8_t> line = ReadBytes(C, int64_t{rw} * 2);
    for (int32_t col = 0; col < C.Width && col < rw; ++col) {
      const uint32_t v = BigEndian ? BE16(&line[static_cast<size_t>(col) * 2]) : LE16(&line[static_cast<size_t>(col) * 2]);
      RawStore(C, row, col, static_cast<uint16_t>(Shift >= 0 ? v >> Shift : v << -Shift));
    }
  }
}

}  // namespace

void RawLoadUnpacked1(TVXRawContext& C) { Unpacked(C, true, 0); }
void RawLoadUnpacked2(TVXRawContext& C) { Unpacked(C, true, 2); }
void RawLoadUnpacked3(TVXRawContext& C) { Unpacked(C, true, -2); }
void RawLoadUnpacked4(TVXRawContext& C) { Unpacked(C, true, -4); }
void RawLoadUnpacked5(TVXRawContext& C) { Unpacked(C, false, 2); }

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
    if ((irow += 2) >= C.Height) irow = 1;
  }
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
  const bool eModel = !C.Model.empty() && C.Model[0] == 'E';
  const int32_t number = eModel ? std::atoi(C.Model.c_str() + 1) : 0;
  for (int32_t row = 0; row < C.Height; ++row) {
    RawProgress(C, row);
    if (RawAborted(C)) return;
    int32_t irow = row;
    if (eModel && C.Height >= 2) {
      irow = row * 2 % C.Height + row / (C.Height / 2);
      if (irow == 1 && number < 5000) {
        RawSeek(C, C.FileSize / 2);
        RawGetBits(C, -1);
      }
    }
    for (int32_t col = 0; col < C.RawWidth; ++col) {
      const int32_t v = RawGetBits(C, 12);
      const int32_t x = col - C.LeftMargin;
      if (x >= 0 && x < C.Width) RawStore(C, irow, x, v << 2);
      if (C.Compression == 34713 && col % 10 == 9) RawGetBits(C, 8);
    }
  }
}

void RawLoadNikonE2100(TVXRawContext& C) {
  RawStartProgress(C, C.Height);
  int32_t done = 0;
  for (int32_t row = 0; row <= C.Height; row += 2) {
    if (row == C.Height) {
      Skip(C, C.Width == 1616 ? 8792 : 424);
      row = -1;
      continue;
    }
    RawProgress(C, done++);
    if (RawAborted(C)) return;
    const std::vector<uint8_t> b = ReadBytes(C, int64_t{C.Width} * 3 / 2);
    for (int32_t g = 0; g + 12 <= static_cast<int32_t>(b.size()); g += 12) {
      const uint8_t* q = &b[static_cast<size_t>(g)];
      const int32_t s[8] = {(q[2] >> 4) + q[3] * 16, q[2] * 256 + q[1], (q[7] >> 4) + q[0] * 16, q[7] * 256 + q[6],
                            (q[4] >> 4) + q[5] * 16, q[4] * 256 + q[11], (q[9] >> 4) + q[10] * 16, q[9] * 256 + q[8]};
      for (int k = 0; k < 8; ++k) RawStore(C, row, g / 12 * 8 + k, (s[k] & 0xFFF) << 2);
    }
  }
}

void RawLoadNikonE950(TVXRawContext& C) {
  RawGetBits(C, -1);
  RawStartProgress(C, C.Height);
  for (int32_t row = 0; row < C.Height; ++row) {
    RawProgress(C, row);
    if (RawAborted(C)) return;
    for (int32_t col = 0; col < C.Width; ++col) RawStore(C, row * 2 % C.Height, col, RawGetBits(C, 10) << 4);
    for (int k = 0; k < 28; ++k) RawGetBits(C, 8);
  }
}

void RawLoadFujiS2(TVXRawContext& C) {
  Skip(C, 141376);
  RawStartProgress(C, 2144);
  for (int32_t row = 0; row < 2144; ++row) {
    RawProgress(C, row);
    if (RawAborted(C)) return;
    const std::vector<uint8_t> b = ReadBytes(C, 2944 * 2);
    for (int32_t col = 0; col < 2880; ++col)
      RawStore(C, row + (col + 1) / 2, 2143 - row + col / 2, BE16(&b[static_cast<size_t>(col) * 2]) << 2);
  }
  C.Diagonal = true;
}

namespace {

void FujiDiagonal(TVXRawContext& C, int32_t Columns, int32_t Last, int32_t Rows) {
  RawStartProgress(C, Rows);
  for (int32_t row = 0; row < Rows; ++row) {
    RawProgress(C, row);
    if (RawAborted(C)) return;
    const std::vector<uint8_t> b = ReadBytes(C, int64_t{Columns} * 2);
    for (int32_t col = 0; col <= Last; ++col)
      RawStore(C, Last + row / 2 - col, col + (row + 1) / 2, LE16(&b[static_cast<size_t>(col) * 2]) << 2);
  }
  C.Diagonal = true;
}

}  // namespace

void RawLoadFujiS5000(TVXRawContext& C) {
  Skip(C, 11824);
  FujiDiagonal(C, 1472, 1423, 2152);
}

void RawLoadFujiS7000(TVXRawContext& C) { FujiDiagonal(C, 2048, 2047, 3080); }

void RawLoadFujiF700(TVXRawContext& C) {
  RawStartProgress(C, 2168);
  for (int32_t row = 0; row < 2168; ++row) {
    RawProgress(C, row);
    if (RawAborted(C)) return;
    const std::vector<uint8_t> b = ReadBytes(C, 2944 * 2);
    for (int32_t col = 0; col < 1440; ++col)
      RawStore(C, 1439 - col + row / 2, col + (row + 1) / 2, LE16(&b[static_cast<size_t>(col + 16) * 2]));
  }
  C.Diagonal = true;
}

void RawLoadRollei(TVXRawContext& C) {
  int64_t p = 0, q = int64_t{C.RawWidth} * C.RawHeight * 5 / 8;
  const int32_t rw = std::max(C.RawWidth, 1);
  auto store = [&](int64_t k, uint32_t v) {
    RawStore(C, k / rw - C.TopMargin, k % rw - C.LeftMargin, (v & 0x3FF) << 4);
  };
  uint8_t b[10];
  while (RawRead(C, b, 10) == 10) {
    if (RawAborted(C)) return;
    uint32_t bits = 0;
    for (int i = 0; i < 10; i += 2) {
      store(p++, static_cast<uint32_t>(b[i] << 8 | b[i + 1]));
      bits = (bits << 6) | (b[i] >> 2);
    }
    store(q++, bits >> 20);
    store(q++, bits >> 10);
    store(q++, bits);
  }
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

void RawLoadIxpress(TVXRawContext& C) {
  RawSeek(C, 49384);
  RawStartProgress(C, C.Height);
  for (int32_t row = C.Height - 1; row >= 0; --row) {
    RawProgress(C, C.Height - 1 - row);
    if (RawAborted(C)) return;
    const std::vector<uint8_t> b = ReadBytes(C, 4090 * 2);
    for (int32_t col = 0; col < C.Width; ++col) {
      const int32_t src = C.Width - 1 - col;
      if (src < 4090) RawStore(C, row, col, LE16(&b[static_cast<size_t>(src) * 2]));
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
    for (int64_t k = int64_t{C.RawWidth} - int64_t{C.Width} * 3 / 2; k > 0; --k) RawGetBits(C, 8);
  }
}

void RawLoadOlympusFields(TVXRawContext& C) {
  RawGetBits(C, -1);
  RawStartProgress(C, C.Height);
  int64_t field = int64_t{C.Width} * C.Height * 3 / 4;
  if (field % 2048) field += 2048 - field % 2048;
  for (int32_t row = 0; row < C.Height; ++row) {
    RawProgress(C, row);
    if (RawAborted(C)) return;
    const int32_t t = C.Height >= 2 ? row * 2 % C.Height + row / (C.Height / 2) : row;
    if (t < 2) {
      RawSeek(C, C.DataOffset + t * field);
      RawGetBits(C, -1);
    }
    for (int32_t col = 0; col < C.Width; ++col) RawStore(C, t, col, RawGetBits(C, 12) << 2);
  }
}

void eight_bit_load_raw(TVXRawContext& C) {
  RawStartProgress(C, C.Height);
  for (int32_t row = 0; row < C.Height; ++row) {
    RawProgress(C, row);
    if (RawAborted(C)) return;
    const std::vector<uint8_t> b = ReadBytes(C, C.RawWidth);
    for (int32_t col = 0; col < C.Width && col < C.RawWidth; ++col) RawStore(C, row, col, b[static_cast<size_t>(col)] << 6);
  }
}

void RawLoadCasioQV5700(TVXRawContext& C) {
  RawStartProgress(C, C.Height);
  for (int32_t row = 0; row < C.Height; ++row) {
    RawProgress(C, row);
    if (RawAborted(C)) return;
    const std::vector<uint8_t> b = ReadBytes(C, 3232);
    for (int32_t g = 0; g < 644; ++g) {
      const uint8_t* q = &b[static_cast<size_t>(g) * 5];
      const int32_t s[4] = {q[0] * 4 + (q[1] >> 6), q[1] * 16 + (q[2] >> 4), q[2] * 64 + (q[3] >> 2), q[3] * 256 + q[4]};
      for (int k = 0; k < 4; ++k) RawStore(C, row, g * 4 + k, (s[k] & 0x3FF) << 4);
    }
  }
}

void nucore_load_raw(TVXRawContext& C) {
  RawStartProgress(C, C.Height);
  const bool b2598 = !C.Model.empty() && C.Model[0] == 'B' && C.Width == 2598;
  for (int32_t row = 0; row < C.Height; ++row) {
    RawProgress(C, row);
    if (RawAborted(C)) return;
    const std::vector<uint8_t> b = ReadBytes(C, int64_t{C.Width} * 2);
    int32_t irow = row;
    if (b2598) irow = C.Height - 1 - row / 2 - (row & 1 ? C.Height / 2 : 0);
    for (int32_t col = 0; col < C.Width; ++col)
      RawStore(C, irow, col, static_cast<uint16_t>(LE16(&b[static_cast<size_t>(col) * 2]) << 2));
  }
}

bool RawIsNikonE990(TVXRawContext& C) {
  RawSeek(C, 2383920);
  const std::vector<uint8_t> b = ReadBytes(C, 2000);
  int32_t histo[256] = {};
  for (uint8_t v : b) ++histo[v];
  for (int v : {0x00, 0x55, 0xAA, 0xFF})
    if (histo[v] > 400) return true;
  return false;
}

bool RawIsNikonE2100(TVXRawContext& C) {
  RawSeek(C, 0);
  for (int32_t g = 0; g < 1024; ++g) {
    uint8_t b[12] = {};
    RawRead(C, b, 12);
    if ((((b[2] & b[4] & b[7] & b[9]) >> 4) & b[1] & b[6] & b[8] & b[11] & 3) != 3) return false;
  }
  return true;
}

bool RawIsMinoltaZ2(TVXRawContext& C) {
  RawSeek(C, C.FileSize - 424);
  const std::vector<uint8_t> b = ReadBytes(C, 424);
  return std::any_of(b.begin(), b.end(), [](uint8_t v) { return v != 0; });
}
