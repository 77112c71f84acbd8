// Camera-RAW loaders of Kodak and Sony: the 8-bit curve format, the length-coded
// difference blocks (colour-filter and YCbCr forms), the RADC code of the small DC40
// and DC50 cameras, the JPEG-coded and row-shuffled DC120 data, and Sony's scrambled
// DSC-F828 words.
#include <algorithm>
#include <cstring>
#include <vector>

#include "jpegfilt.h"
#include "vxraw_context.h"

namespace {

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
      const uint32_t x = static_cast<uint32_t>(col - C.LeftMargin);
      const uint16_t v = curve[line[static_cast<size_t>(col)]];
      if (x < static_cast<uint32_t>(C.Width))
        RawStore(C, row, x, v << 2);
      else
        black += v;
    }
  }
  if (rw > C.Width) C.Black = static_cast<int32_t>(black * 4 / (int64_t{rw - C.Width} * C.Height));
  if (ModelStarts(C, "DC2")) C.Black = 0;
}

void RawLoadKodakDc120(TVXRawContext& C) {
  static constexpr int32_t M[] = {162, 192, 187, 92}, A[] = {0, 636, 424, 212};
  uint8_t line[848];
  RawStartProgress(C, C.Height);
  for (int32_t row = 0; row < C.Height; ++row) {
    RawProgress(C, row);
    if (RawAborted(C)) return;
    std::memset(line, 0, sizeof line);
    RawRead(C, line, 848);
    const int32_t shift = row * M[row & 3] + A[row & 3];
    for (int32_t col = 0; col < C.Width; ++col) RawStore(C, row, col, line[(col + shift) % 848] << 6);
  }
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
  if ((L & 7) == 4) {
    B.Bits = uint64_t{RawGetByte(C)} << 8;
    B.Bits += RawGetByte(C);
    B.Count = 16;
  }
}

int32_t BlockDiff(TVXRawContext& C, TKodakBlock& B, int32_t n) {
  n = std::clamp(n, 0, 16);
  if (B.Count < n) {
    for (int k = 0; k < 4; ++k) B.Bits += uint64_t{RawGetByte(C)} << (B.Count + ((8 * k) ^ 8));
    B.Count += 32;
  }
  int32_t d = static_cast<int32_t>(B.Bits & (0xFFFFu >> (16 - n)));
  B.Bits >>= n;
  B.Count -= n;
  if (n == 0) return 0;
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

// ---- RADC ----------------------------------------------------------------------------------------

namespace {

// Each tree as (length, value) pairs.
const std::vector<std::pair<int32_t, int32_t>> RadcTrees[18] = {
    {{1, 1}, {2, 3}, {3, 4}, {4, 2}, {5, 7}, {6, 5}, {7, 6}, {7, 8}},
    {{1, 0}, {2, 1}, {3, 3}, {4, 4}, {5, 2}, {6, 7}, {7, 6}, {8, 5}, {8, 8}},
    {{2, 1}, {2, 3}, {3, 0}, {3, 2}, {3, 4}, {4, 6}, {5, 5}, {6, 7}, {6, 8}},
    {{2, 0}, {2, 1}, {2, 3}, {3, 2}, {4, 4}, {5, 6}, {6, 7}, {7, 5}, {7, 8}},
    {{2, 1}, {2, 4}, {3, 0}, {3, 2}, {3, 3}, {4, 7}, {5, 5}, {6, 6}, {6, 8}},
    {{2, 3}, {3, 1}, {3, 2}, {3, 4}, {3, 5}, {3, 6}, {4, 7}, {5, 0}, {5, 8}},
    {{2, 3}, {2, 6}, {3, 0}, {3, 1}, {4, 4}, {4, 5}, {4, 7}, {5, 2}, {5, 8}},
    {{2, 4}, {2, 7}, {3, 3}, {3, 6}, {4, 1}, {4, 2}, {4, 5}, {5, 0}, {5, 8}},
    {{2, 6}, {3, 1}, {3, 3}, {3, 5}, {3, 7}, {3, 8}, {4, 0}, {5, 2}, {5, 4}},
    {{2, 0}, {2, 1}, {3, 2}, {3, 3}, {4, 4}, {4, 5}, {5, 6}, {5, 7}, {4, 8}},
    {{1, 0}, {2, 2}, {2, -2}},
    {{1, -3}, {1, 3}},
    {{2, -17}, {2, -5}, {2, 5}, {2, 17}},
    {{2, -7}, {2, 2}, {2, 9}, {2, 18}},
    {{2, -18}, {2, -9}, {2, -2}, {2, 7}},
    {{2, -28}, {2, 28}, {3, -49}, {3, -9}, {3, 9}, {4, 49}, {5, -79}, {5, 79}},
    {{2, -1}, {2, 13}, {2, 26}, {3, 39}, {4, -16}, {5, 55}, {6, -37}, {6, 76}},
    {{2, -26}, {2, -13}, {2, 1}, {3, -39}, {4, 16}, {5, -55}, {6, -76}, {6, 37}},
};

int32_t MakeDecoderInt(TVXRawContext& C, const std::vector<std::pair<int32_t, int32_t>>& Source, size_t& Cursor,
                       int32_t Level) {
  const int32_t node = RawNewNode(C);
  if (Cursor >= Source.size()) return node;
  if (Level < Source[Cursor].first) {
    const int32_t b0 = MakeDecoderInt(C, Source, Cursor, Level + 1);
    const int32_t b1 = MakeDecoderInt(C, Source, Cursor, Level + 1);
    C.Pool[static_cast<size_t>(node)].Branch[0] = b0;
    C.Pool[static_cast<size_t>(node)].Branch[1] = b1;
  } else {
    C.Pool[static_cast<size_t>(node)].Leaf = Source[Cursor++].second;
  }
  return node;
}

}  // namespace

int32_t RawRadcToken(TVXRawContext& C, int32_t Tree) {
  if (C.FreeNode == 0) {
    for (int32_t t = 0; t < 18; ++t) {
      size_t cursor = 0;
      C.RadcRoots[static_cast<size_t>(t)] = MakeDecoderInt(C, RadcTrees[t], cursor, 0);
    }
  }
  if (Tree == 18) {
    if (C.Model.size() > 2 && C.Model[2] == '4') return RawGetBits(C, 5) * 8 + 4;
    return RawGetBits(C, 6) * 4 + 2;
  }
  return RawWalkTree(C, C.RadcRoots[static_cast<size_t>(std::clamp(Tree, 0, 17))]);
}

void RawLoadKodakRadc(TVXRawContext& C) {
  RawInitDecoder(C);
  RawGetBits(C, -1);
  int16_t buf[3][3][386];
  for (auto& a : buf)
    for (auto& b : a)
      for (int16_t& v : b) v = 2048;
  int32_t last[3] = {16, 16, 16};
  const int32_t half = std::min(C.Width / 2, 384);
  auto predictor = [&](int32_t c, int32_t y, int32_t x) {
    const int32_t up = buf[c][y - 1][x], right = buf[c][y][x + 1];
    return c ? (up + right) / 2 : (buf[c][y - 1][x + 1] + 2 * up + right) / 4;
  };
  RawStartProgress(C, C.Height);
  for (int32_t row = 0; row < C.Height; row += 4) {
    RawProgress(C, row);
    if (RawAborted(C)) return;
    int32_t mul[3];
    for (int32_t& m : mul) m = RawGetBits(C, 6);
    for (int32_t c = 0; c < 3; ++c) {
      int64_t val = ((0x1000000 / last[c] + 0x7FF) >> 12) * int64_t{mul[c]};
      const int32_t s = val > 65564 ? 10 : 12;
      const int64_t x = (int64_t{1} << (s - 1)) - 1;
      val <<= 12 - s;
      for (auto& line : buf[c])
        for (int16_t& v : line) v = static_cast<int16_t>(static_cast<uint32_t>(v * val + x) >> s);
      last[c] = mul[c];
      for (int32_t pass = 0; pass <= (c == 0 ? 1 : 0); ++pass) {
        buf[c][1][half] = buf[c][2][half] = static_cast<int16_t>(mul[c] << 7);
        for (int32_t tree = 1, col = half; col > 0;) {
          tree = RawRadcToken(C, tree);
          if (tree) {
            col -= 2;
            for (int32_t y = 1; y < 3; ++y)
              for (int32_t xx = col + 1; xx >= col; --xx)
                buf[c][y][xx] = static_cast<int16_t>(tree == 8 ? RawRadcToken(C, 18) * mul[c]
                                                               : RawRadcToken(C, tree + 10) * 16 + predictor(c, y, xx));
          } else {
            int32_t reps;
            do {
              const int32_t t = RawRadcToken(C, 9);
              reps = col > 2 ? t + 1 : 1;
              for (int32_t rep = 0; rep < 8 && rep < reps && col > 0; ++rep) {
                col -= 2;
                for (int32_t y = 1; y < 3; ++y)
                  for (int32_t xx = col + 1; xx >= col; --xx) buf[c][y][xx] = static_cast<int16_t>(predictor(c, y, xx));
                if (rep & 1) {
                  const int32_t step = RawRadcToken(C, 10) << 4;
                  for (int32_t y = 1; y < 3; ++y)
                    for (int32_t xx = col + 1; xx >= col; --xx) buf[c][y][xx] = static_cast<int16_t>(buf[c][y][xx] + step);
                }
              }
            } while (reps == 9);
          }
        }
        for (int32_t y = 0; y < 2; ++y)
          for (int32_t xx = 0; xx < half; ++xx) {
            const int32_t v = mul[c] ? std::max((buf[c][y + 1][xx] << 4) / mul[c], 0) : 0;
            if (c)
              RawStore(C, row + y * 2 + c - 1, xx * 2 + 2 - c, v);
            else
              RawStore(C, row + pass * 2 + y, xx * 2 + y, v);
          }
        const int32_t from = c == 0 ? 1 : 0;
        std::memmove(&buf[c][0][from], &buf[c][2][0], sizeof(int16_t) * static_cast<size_t>(386 - from));
      }
    }
    for (int32_t y = row; y < row + 4 && y < C.Height; ++y)
      for (int32_t x = 1; x + 1 < C.Width; ++x) {
        if (((x + y) & 1) == 0) continue;
        uint16_t *p = RawPixel(C, y, x), *l = RawPixel(C, y, x - 1), *r = RawPixel(C, y, x + 1);
        if (!p || !l || !r) continue;
        const int32_t v = (p[RawFC(C, y, x)] - 2048) * 2 + (l[RawFC(C, y, x - 1)] + r[RawFC(C, y, x + 1)]) / 2;
        RawStore(C, y, x, std::max(v, 0));
      }
  }
}

// ---- DC120 JPEG ------------------------------------------------------------------------------------

namespace {

// libjpeg's fill routine knows only its decompressor: the context of the load running
// on this thread is kept here for it.
thread_local TVXRawContext* JpegContext = nullptr;
thread_local uint8_t JpegBuffer[4096];

int KodakJpegFill(jpeg_decompress_struct* Decompressor) {
  TVXRawContext& C = *JpegContext;
  int64_t n = RawRead(C, JpegBuffer, 4096);
  for (int64_t i = 0; i + 1 < n; i += 2) std::swap(JpegBuffer[i], JpegBuffer[i + 1]);
  if (n <= 0) {
    // End of data: an end-of-image marker, as libjpeg's own sources supply.
    JpegBuffer[0] = 0xFF;
    JpegBuffer[1] = 0xD9;
    n = 2;
  }
  JpegSetSourceBuffer(Decompressor, JpegBuffer, n);
  return 1;
}

}  // namespace

void RawLoadKodakJpeg(TVXRawContext& C) {
  jpeg_decompress_struct* d = JpegAllocDecompress();
  JpegNewErrorMgr(d);
  struct TCleanup {
    jpeg_decompress_struct* D;
    bool Created = false;
    ~TCleanup() {
      if (Created) JpegDestroyDecompress(D);
      JpegFreeErrorMgr(D);
      JpegFreeDecompress(D);
      JpegContext = nullptr;
    }
  } cleanup{d};
  JpegCreateDecompress(d);
  cleanup.Created = true;
  JpegContext = &C;
  JpegSetStreamSource(d, C.Stream);
  JpegSetFillInputBuffer(d, &KodakJpegFill);
  JpegReadHeader(d, true);
  JpegStartDecompress(d);
  const int32_t w = JpegOutputWidth(d), h = JpegOutputHeight(d);
  if (w != C.Width || h * 2 != C.Height || JpegOutputComponents(d) != 3) throw Exception(": incorrect JPEG dimensions");
  uint8_t** rows = JpegAllocSampleArray(d, 1, w * 3, 1);
  RawStartProgress(C, h);
  while (JpegOutputScanline(d) < h) {
    const int32_t row = JpegOutputScanline(d) * 2;
    RawProgress(C, row / 2);
    if (RawAborted(C)) return;
    JpegReadScanlines(d, rows, 1);
    const uint8_t* s = rows[0];
    for (int32_t col = 0; col + 1 < w; col += 2) {
      const uint8_t* p0 = s + col * 3;
      const uint8_t* p1 = s + (col + 1) * 3;
      // Sample 1 of each pixel is its second byte: (y, cb, cr) as the file names them.
      RawStore(C, row, col, p0[1] << 6);
      RawStore(C, row + 1, col + 1, p1[1] << 6);
      RawStore(C, row, col + 1, (p0[0] + p1[0]) << 5);
      RawStore(C, row + 1, col, (p0[2] + p1[2]) << 5);
    }
  }
  JpegFinishDecompress(d);
}

// ---- Sony ---------------------------------------------------------------------------------------

void RawSonyDescramble(TVXRawContext& C, uint32_t* Words, int32_t Count, uint32_t Key, bool Start) {
  uint32_t* pad = C.Pad;
  if (Start) {
    uint32_t p = 0;
    for (; p < 4; ++p) pad[p] = Key = Key * 48828125 + 1;
    pad[3] = pad[3] << 1 | (pad[0] ^ pad[2]) >> 31;
    for (p = 4; p < 127; ++p) pad[p] = (pad[p - 4] ^ pad[p - 2]) << 1 | (pad[p - 3] ^ pad[p - 1]) >> 31;
    for (p = 0; p < 127; ++p) pad[p] = __builtin_bswap32(pad[p]);
    C.PadIndex = 127;
  }
  for (int32_t i = 0; i < Count; ++i, ++C.PadIndex) {
    const uint32_t p = C.PadIndex;
    pad[p & 127] = pad[(p + 1) & 127] ^ pad[(p + 65) & 127];
    Words[i] ^= pad[p & 127];
  }
}

void RawLoadSony(TVXRawContext& C) {
  RawSeek(C, 200896);
  const int64_t at = RawTell(C);
  const uint8_t b = RawGetByte(C);
  RawSeek(C, at + 4 * int64_t{b} - 1);
  C.Order = 0x4D4D;
  uint32_t key = RawGet4(C);
  RawSeek(C, 164600);
  uint8_t head[40] = {};
  RawRead(C, head, 40);
  uint32_t words[10];
  std::memcpy(words, head, 40);
  RawSonyDescramble(C, words, 10, key, true);
  std::memcpy(head, words, 40);
  for (int i : {25, 24, 23, 22}) key = key << 8 | head[i];
  RawSeek(C, 862144);
  const int32_t rw = std::max(C.RawWidth, 0);
  std::vector<uint8_t> line(static_cast<size_t>(rw) * 2 + 4);
  int64_t black = 0;
  RawStartProgress(C, C.Height);
  for (int32_t row = 0; row < C.Height; ++row) {
    RawProgress(C, row);
    if (RawAborted(C)) return;
    std::fill(line.begin(), line.end(), 0);
    RawRead(C, line.data(), int64_t{rw} * 2);
    std::vector<uint32_t> w(static_cast<size_t>(rw / 2));
    std::memcpy(w.data(), line.data(), w.size() * 4);
    RawSonyDescramble(C, w.data(), rw / 2, key, row == 0);
    std::memcpy(line.data(), w.data(), w.size() * 4);
    for (int32_t col = 0; col < 3343 && col * 2 + 1 < static_cast<int32_t>(line.size()); ++col) {
      const uint16_t v = static_cast<uint16_t>(line[static_cast<size_t>(col) * 2] << 8 | line[static_cast<size_t>(col) * 2 + 1]);
      const int32_t x = col - C.LeftMargin;
      if (x >= 0 && x < C.Width)
        RawStore(C, row, x, v);
      else
        black += v;
    }
  }
  if (C.Height > 0 && C.Width < 3343) C.Black = static_cast<int32_t>(black / (int64_t{C.Height} * (3343 - C.Width)));
}
