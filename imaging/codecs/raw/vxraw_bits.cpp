// Camera-RAW bit reader, decoding trees built from JPEG-style code tables, Canon's
// tables, and the Huffman-coded loaders: Canon CRW blocks, lossless JPEG (Canon and
// Kodak) and compressed Nikon NEF data.
#include <algorithm>
#include <cstring>
#include <vector>

#include "vxraw_context.h"

// ---- bit reader --------------------------------------------------------------------------------

int32_t RawGetBits(TVXRawContext& C, int32_t N) {
  // Returns the next N bits, highest first; -1 empties the buffer and starts afresh at the
  // stream's position. A refill leaves 25 to 32 bits in the buffer, which is why N is limited to
  // 25. Loaders must make the -1 call after a seek, or bits from the old position would be
  // delivered.
  if (N == 0) return 0;
  uint32_t result = 0;
  if (N == -1) {
    C.BitBuffer = 0;
    C.BitCount = 0;
  } else {
    N = std::min(N, 25);
    if (C.BitCount >= N) {
      // Moves the valid bits to the top of 32, drops the used ones through the mask, then brings
      // the wanted ones down. With 27 bits held and N = 3, the shifts are 5 left and 29 right.
      result = static_cast<uint32_t>((uint64_t{C.BitBuffer} << (32 - C.BitCount) & 0xFFFFFFFFu) >> (32 - N));
      C.BitCount -= N;
    }
  }
  while (C.BitCount < 25) {
    const uint8_t c = RawGetByte(C);
    C.BitBuffer = (C.BitBuffer << 8) | c;
    // JPEG-style data puts a filler byte after 0xFF so that it is not taken for a marker; the
    // filler is read and dropped.
    if (c == 0xFF && C.ZeroAfterFF) RawGetByte(C);
    C.BitCount += 8;
  }
  return static_cast<int32_t>(result);
}

// ---- decoding trees ------------------------------------------------------------------------------

void RawInitDecoder(TVXRawContext& C) {
  // Forgets the trees built so far: node numbers kept from before, such as FirstTree or
  // SecondTree, must be set again.
  C.Pool.assign(2048, TVXRawNode{});
  C.FreeNode = 0;
}

int32_t RawNewNode(TVXRawContext& C) {
  // Creates the pool on first use, so a caller may ask for a node without RawInitDecoder.
  if (C.Pool.size() != 2048) RawInitDecoder(C);
  // A damaged code table can ask for more nodes than the pool holds; the exception ends the build.
  if (C.FreeNode >= static_cast<int32_t>(C.Pool.size())) throw Exception(": decoder table overflow");
  return C.FreeNode++;
}

namespace {

// Builds the subtree below Node by recursion, taking the codes in order. C.Leaf counts the leaves
// placed so far and is shared by the recursion levels. The depth cannot pass 16, because i stops
// there.
void MakeNode(TVXRawContext& C, int32_t Node, const uint8_t* Table, int32_t TableLength, int32_t Level) {
  // Finds the length i of the next code: the first length at which the running sum of counts
  // exceeds Leaf. With the counts 0, 1, 5, leaf 0 gets length 2 and leaves 1 to 5 get length 3, so
  // the codes begin 00, 010, 011.
  int32_t sum = 0, i = 0;
  while (C.Leaf >= sum && i < 16) sum += Table[i++];
  // The codes are used up; the node stays as the pool was initialised, without branches.
  if (C.Leaf >= sum) return;
  if (Level < i) {
    const int32_t b0 = RawNewNode(C);
    C.Pool[static_cast<size_t>(Node)].Branch[0] = b0;
    // The 0 branch must be finished before the 1 branch starts, since it advances Leaf and so
    // decides which values the 1 branch receives.
    MakeNode(C, b0, Table, TableLength, Level + 1);
    const int32_t b1 = RawNewNode(C);
    C.Pool[static_cast<size_t>(Node)].Branch[1] = b1;
    MakeNode(C, b1, Table, TableLength, Level + 1);
  } else {
    // Values past the end of the table read as 0.
    const int32_t at = 16 + C.Leaf++;
    C.Pool[static_cast<size_t>(Node)].Leaf = at < TableLength ? Table[at] : 0;
  }
}

}  // namespace

// Table holds 16 counts, for the code lengths 1 to 16, then the values in order of their codes.
// Returns the table bytes used, so that tables standing one after another can be read: 13 codes
// give 29. With fewer than 16 bytes nothing is built and Length is returned, which takes the
// caller to the end.
int32_t RawMakeDecoder(TVXRawContext& C, int32_t Node, const uint8_t* Table, int32_t Length, int32_t Level) {
  if (Level == 0) C.Leaf = 0;
  if (Length < 16) return Length;
  MakeNode(C, Node, Table, Length, Level);
  return 16 + C.Leaf;
}

// Follows one bit per level until a node without branches is reached and returns its value; a
// negative root gives 0. Testing Branch[0] is enough because a node that MakeNode completes has
// both branches.
int32_t RawWalkTree(TVXRawContext& C, int32_t Root) {
  int32_t node = Root;
  while (node >= 0 && C.Pool[static_cast<size_t>(node)].Branch[0] >= 0)
    node = C.Pool[static_cast<size_t>(node)].Branch[RawGetBits(C, 1)];
  return node >= 0 ? C.Pool[static_cast<size_t>(node)].Leaf : 0;
}

int32_t RawDecodeDiff(TVXRawContext& C, int32_t Length) {
  Length = std::clamp(Length, 0, 16);
  if (Length == 0) return 0;
  int32_t d = RawGetBits(C, Length);
  // A clear top bit marks a negative difference. With Length 3, the bits 101 give 5, while 010
  // gives 2 - 7 = -5; the length thus covers -7..-4 and 4..7.
  if ((d & (1 << (Length - 1))) == 0) d -= (1 << Length) - 1;
  return d;
}

// ---- Canon tables ---------------------------------------------------------------------------------

namespace {

const uint8_t CanonFirst[3][29] = {
    {0, 1, 4, 2, 3, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 3, 5, 6, 2, 7, 1, 8, 9, 0, 10, 11, 255},
    {0, 2, 2, 3, 1, 1, 1, 1, 2, 0, 0, 0, 0, 0, 0, 0, 3, 2, 4, 1, 5, 0, 6, 7, 9, 8, 10, 11, 255},
    {0, 0, 6, 3, 1, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6, 5, 7, 4, 8, 3, 9, 2, 0, 10, 1, 11, 255},
};

const uint8_t CanonSecond[3][180] = {
    {0,    2,    2,    2,    1,    4,    2,    1,    2,    5,    1,    1,    0,    0,    0,    139,  0x03, 0x04,
     0x02, 0x05, 0x01, 0x06, 0x07, 0x08, 0x12, 0x13, 0x11, 0x14, 0x09, 0x15, 0x22, 0x00, 0x21, 0x16, 0x0a, 0xf0,
     0x23, 0x17, 0x24, 0x31, 0x32, 0x18, 0x19, 0x33, 0x25, 0x41, 0x34, 0x42, 0x35, 0x51, 0x36, 0x37, 0x38, 0x29,
     0x79, 0x26, 0x1a, 0x39, 0x56, 0x57, 0x28, 0x27, 0x52, 0x55, 0x58, 0x43, 0x76, 0x59, 0x77, 0x54, 0x61, 0xf9,
     0x71, 0x78, 0x75, 0x96, 0x97, 0x49, 0xb7, 0x53, 0xd7, 0x74, 0xb6, 0x98, 0x47, 0x48, 0x95, 0x69, 0x99, 0x91,
     0xfa, 0xb8, 0x68, 0xb5, 0xb9, 0xd6, 0xf7, 0xd8, 0x67, 0x46, 0x45, 0x94, 0x89, 0xf8, 0x81, 0xd5, 0xf6, 0xb4,
     0x88, 0xb1, 0x2a, 0x44, 0x72, 0xd9, 0x87, 0x66, 0xd4, 0xf5, 0x3a, 0xa7, 0x73, 0xa9, 0xa8, 0x86, 0x62, 0xc7,
     0x65, 0xc8, 0xc9, 0xa1, 0xf4, 0xd1, 0xe9, 0x5a, 0x92, 0x85, 0xa6, 0xe7, 0x93, 0xe8, 0xc1, 0xc6, 0x7a, 0x64,
     0xe1, 0x4a, 0x6a, 0xe6, 0xb3, 0xf1, 0xd3, 0xa5, 0x8a, 0xb2, 0x9a, 0xba, 0x84, 0xa4, 0x63, 0xe5, 0xc5, 0xf3,
     0xd2, 0xc4, 0x82, 0xaa, 0xda, 0xe4, 0xf2, 0xca, 0x83, 0xa3, 0xa2, 0xc3, 0xea, 0xc2, 0xe2, 0xe3},
    {0,    2,    2,    1,    4,    1,    4,    1,    3,    3,    1,    0,    0,    0,    0,    140,  0x02, 0x03,
     0x01, 0x04, 0x05, 0x12, 0x11, 0x06, 0x13, 0x07, 0x08, 0x14, 0x22, 0x09, 0x21, 0x00, 0x23, 0x15, 0x31, 0x32,
     0x0a, 0x16, 0xf0, 0x24, 0x33, 0x41, 0x42, 0x19, 0x17, 0x25, 0x18, 0x51, 0x34, 0x43, 0x52, 0x29, 0x35, 0x61,
     0x39, 0x71, 0x62, 0x36, 0x53, 0x26, 0x38, 0x1a, 0x37, 0x81, 0x27, 0x91, 0x79, 0x55, 0x45, 0x28, 0x72, 0x59,
     0xa1, 0xb1, 0x44, 0x69, 0x54, 0x58, 0xd1, 0xfa, 0x57, 0xe1, 0xf1, 0xb9, 0x49, 0x47, 0x63, 0x6a, 0xf9, 0x56,
     0x46, 0xa8, 0x2a, 0x4a, 0x78, 0x99, 0x3a, 0x75, 0x74, 0x86, 0x65, 0xc1, 0x76, 0xb6, 0x96, 0xd6, 0x89, 0x85,
     0xc9, 0xf5, 0x95, 0xb4, 0xc7, 0xf7, 0x8a, 0x97, 0xb8, 0x73, 0xb7, 0xd8, 0xd9, 0x87, 0xa7, 0x7a, 0x48, 0x82,
     0x84, 0xea, 0xf4, 0xa6, 0xc5, 0x5a, 0x94, 0xa4, 0xc6, 0x92, 0xc3, 0x68, 0xb5, 0xc8, 0xe4, 0xe5, 0xe6, 0xe9,
     0xa2, 0xa3, 0xe3, 0xc2, 0x66, 0x67, 0x93, 0xaa, 0xd4, 0xd5, 0xe7, 0xf8, 0x88, 0x9a, 0xd7, 0x77, 0xc4, 0x64,
     0xe2, 0x98, 0xa5, 0xca, 0xda, 0xe8, 0xf3, 0xf6, 0xa9, 0xb2, 0xb3, 0xf2, 0xd2, 0x83, 0xba, 0xd3},
    {0,    0,    6,    2,    1,    3,    3,    2,    5,    1,    2,    2,    8,    10,   0,    117,  0x04, 0x05,
     0x03, 0x06, 0x02, 0x07, 0x01, 0x08, 0x09, 0x12, 0x13, 0x14, 0x11, 0x15, 0x0a, 0x16, 0x17, 0xf0, 0x00, 0x22,
     0x21, 0x18, 0x23, 0x19, 0x24, 0x32, 0x31, 0x25, 0x33, 0x38, 0x37, 0x34, 0x35, 0x36, 0x39, 0x79, 0x57, 0x58,
     0x59, 0x28, 0x56, 0x78, 0x27, 0x41, 0x29, 0x77, 0x26, 0x42, 0x76, 0x99, 0x1a, 0x55, 0x98, 0x97, 0xf9, 0x48,
     0x54, 0x96, 0x89, 0x47, 0xb7, 0x49, 0xfa, 0x75, 0x68, 0xb6, 0x67, 0x69, 0xb9, 0xb8, 0xd8, 0x52, 0xd7, 0x88,
     0xb5, 0x74, 0x51, 0x46, 0xd9, 0xf8, 0x3a, 0xd6, 0x87, 0x45, 0x7a, 0x95, 0xd5, 0xf6, 0x86, 0xb4, 0xa9, 0x94,
     0x53, 0x2a, 0xa8, 0x43, 0xf5, 0xf7, 0xd4, 0x66, 0xa7, 0x5a, 0x44, 0x8a, 0xc9, 0xe8, 0xc8, 0xe7, 0x9a, 0x6a,
     0x73, 0x4a, 0x61, 0xc7, 0xf4, 0xc6, 0x65, 0xe9, 0x72, 0xe6, 0x71, 0x91, 0x93, 0xa6, 0xda, 0x92, 0x85, 0x62,
     0xf3, 0xc5, 0xb2, 0xa4, 0x84, 0xba, 0x64, 0xa5, 0xb3, 0xd2, 0x81, 0xe5, 0xd3, 0xaa, 0xc4, 0xca, 0xf2, 0xb1,
     0xe4, 0xd1, 0x83, 0x63, 0xea, 0xc3, 0xe2, 0x82, 0xf1, 0xa3, 0xc2, 0xa1, 0xc1, 0xe3, 0xa2, 0xe1},
};

const uint8_t NikonTable[29] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 2, 0, 0, 0, 0, 0, 0, 5, 4, 3, 6, 2, 7, 1, 0, 8, 9, 11, 10, 12};

}  // namespace

// An Index out of range takes the nearest table. The array behind the pointer has 29 bytes for the
// first kind and 180 for the second, so the caller must know which it asked for.
const uint8_t* RawCanonTable(int32_t Index, bool Second) {
  Index = std::clamp(Index, 0, 2);
  return Second ? CanonSecond[Index] : CanonFirst[Index];
}

void RawInitCanonTables(TVXRawContext& C, int32_t Index) {
  // Both trees share one pool, so it is emptied once, before the first of them is built.
  Index = std::clamp(Index, 0, 2);
  RawInitDecoder(C);
  C.FirstTree = RawNewNode(C);
  RawMakeDecoder(C, C.FirstTree, CanonFirst[Index], 29, 0);
  C.SecondTree = RawNewNode(C);
  RawMakeDecoder(C, C.SecondTree, CanonSecond[Index], 178, 0);
}

// Tells whether a plane of low bits precedes the compressed data. Compressed data has a 0 after
// each 0xFF, so one 0xFF followed by something else within the tested range proves the plane, and
// 0xFF bytes followed by 0 alone rule it out. Without an 0xFF the answer is 1. The stream is left
// elsewhere, so callers must seek again.
int32_t RawCanonHasLowBits(TVXRawContext& C) {
  std::vector<uint8_t> test(16384, 0);
  RawSeek(C, 0);
  RawRead(C, test.data(), 16384);
  int32_t result = 1;
  for (size_t i = 540; i < test.size() - 1; ++i)
    if (test[i] == 0xFF) {
      if (test[i + 1] != 0) return 1;
      result = 0;
    }
  return result;
}

void canon_compressed_load_raw(TVXRawContext& C) {
  // Falls back to table 0 when no trees have been built yet.
  if (C.Pool.size() != 2048) RawInitCanonTables(C, 0);
  const int32_t rawWidth = C.RawWidth, rawHeight = C.RawHeight;
  std::vector<uint16_t> block(static_cast<size_t>(rawWidth) * 8);
  const int32_t low = RawCanonHasLowBits(C);
  // Brings both kinds to the same scale: 10-bit values are shifted by 4, values widened by two low
  // bits by 2.
  const int32_t shift = 4 - 2 * low;
  // Skips the low-bit plane, which takes two bits per pixel: 3000 x 2000 pixels occupy 1500000
  // bytes.
  RawSeek(C, 540 + int64_t{low} * rawHeight * rawWidth / 4);
  C.ZeroAfterFF = 1;
  RawGetBits(C, -1);
  RawStartProgress(C, rawHeight);
  int32_t carry = 0, base[2] = {0, 0};
  int64_t pixel = 0, blackSum = 0;
  for (int32_t row = 0; row < rawHeight; row += 8) {
    RawProgress(C, row);
    if (RawAborted(C)) return;
    for (int32_t b = 0; b < rawWidth / 8; ++b) {
      int32_t diff[64] = {};
      int32_t tree = C.FirstTree;
      for (int32_t i = 0; i < 64;) {
        const int32_t v = RawWalkTree(C, tree);
        // The first tree serves the block's first difference; the other 63 use the second.
        tree = C.SecondTree;
        // A 0 ends the block and leaves the remaining differences at 0. In first place it just
        // means a difference of 0.
        if (v == 0 && i > 0) break;
        if (v == 0xFF) {
          ++i;
          continue;
        }
        // The high four bits count skipped positions, the low four give the difference's length.
        // At i = 5, the code 0x23 skips 5 and 6, reads three bits for position 7 and goes on at 8.
        const int32_t p = i + (v >> 4), len = v & 15;
        if (len > 0) {
          // The bits are read even when the position lies past the block, so that the following
          // codes stay aligned.
          const int32_t d = RawDecodeDiff(C, len);
          if (p < 64) diff[p] = d;
        }
        i = p + 1;
      }
      // A block's first difference is relative to that of the block before, so carry runs on over
      // the whole picture and must not be reset per row.
      diff[0] += carry;
      carry = diff[0];
      for (int32_t i = 0; i < 64; ++i, ++pixel) {
        // A block is 64 consecutive pixels in reading order, not a square. The predictors for even
        // and odd positions, which hold different filter colours, restart at 512 where a raw row
        // begins.
        if (pixel % rawWidth == 0) base[0] = base[1] = 512;
        base[i & 1] += diff[i];
        block[static_cast<size_t>(b) * 64 + i] = static_cast<uint16_t>(base[i & 1]);
      }
    }
    if (low) {
      // The low bits lie elsewhere in the file. RawGetByte leaves the bit buffer alone, so
      // restoring the position is enough to continue with the next blocks.
      const int64_t back = RawTell(C);
      RawSeek(C, 26 + int64_t{row} * rawWidth / 4);
      size_t k = 0;
      // Four pixels per byte, so rawWidth * 2 bytes cover the eight rows; the lowest bit pair
      // belongs to the first pixel.
      for (int32_t i = 0; i < rawWidth * 2; ++i) {
        const uint8_t c = RawGetByte(C);
        for (int r = 0; r < 8 && k < block.size(); r += 2, ++k) {
          uint16_t v = static_cast<uint16_t>((block[k] << 2) | ((c >> r) & 3));
          if (rawWidth == 2672 && v < 512) v += 2;
          block[k] = v;
        }
      }
      RawSeek(C, back);
    }
    for (int32_t r = 0; r < 8; ++r)
      for (int32_t col = 0; col < rawWidth; ++col) {
        // As unsigned numbers, positions before the margin become huge, so one comparison rejects
        // both sides.
        const uint32_t irow = static_cast<uint32_t>(row + r - C.TopMargin);
        const uint32_t icol = static_cast<uint32_t>(col - C.LeftMargin);
        if (irow >= static_cast<uint32_t>(C.Height)) continue;
        const uint16_t v = block[static_cast<size_t>(r) * rawWidth + col];
        if (icol < static_cast<uint32_t>(C.Width))
          RawStore(C, irow, icol, v << shift);
        else
          blackSum += v;
      }
  }
  // The average of the border, on the scale of the stored pixels. Ten border columns of 2000 rows
  // with value 32 sum to 640000; shifted by 4 and divided by 20000 this gives 512.
  if (rawWidth > C.Width) C.Black = static_cast<int32_t>((blackSum << shift) / (int64_t{rawWidth - C.Width} * C.Height));
}

// Fills 4096 entries, starting from the identity. For makes other than Kodak it returns without a
// seek, so the stream must already stand at the JPEG data; for Kodak it ends at DataOffset.
void RawReadKodakCurve(TVXRawContext& C, uint16_t* Curve) {
  for (int i = 0; i < 4096; ++i) Curve[i] = static_cast<uint16_t>(i);
  if (C.Make.size() != 5 || !std::equal(C.Make.begin(), C.Make.end(), "KODAK", [](char a, char b) {
        return std::toupper(static_cast<unsigned char>(a)) == b;
      }))
    return;
  if (C.CurveOffset != 0) {
    RawSeek(C, 12);
    const int32_t entries = std::min<int32_t>(RawGet2(C), 1024);
    for (int32_t i = 0; i < entries; ++i) {
      const uint16_t tag = RawGet2(C);
      RawGet2(C);
      // The two initialisers run in the order written, so count is read before value, as the
      // entries store them.
      const uint32_t count = RawGet4(C), value = RawGet4(C);
      if (tag == 0x090D) {
        C.CurveOffset = value;
        C.CurveLength = count;
      }
    }
  }
  if (C.CurveOffset != 0) {
    RawSeek(C, C.CurveOffset);
    const int64_t n = std::clamp<int64_t>(C.CurveLength, 0, 4096);
    int64_t i = 0;
    for (; i < n; ++i) Curve[i] = RawGet2(C);
    // A shorter curve is continued with its last entry. The test i > 0 keeps the identity when
    // nothing was read.
    for (; i > 0 && i < 4096; ++i) Curve[i] = Curve[i - 1];
    // Stored samples are curve values times 4, so the maximum is scaled alike.
    C.Maximum = Curve[4095] << 2;
  }
  RawSeek(C, C.DataOffset);
}

void RawLoadLosslessJpeg(TVXRawContext& C) {
  uint16_t curve[4096];
  RawReadKodakCurve(C, curve);
  // JPEG data is big-endian whatever the file's own order. The curve had to be read first, in that
  // own order.
  C.Order = 0x4D4D;
  if (RawGet2(C) != 0xFFD8) return;
  int32_t rows = 0, columns = 0;
  int32_t roots[2] = {-1, -1};
  for (;;) {
    const uint16_t tag = RawGet2(C);
    // A segment's length includes its own two bytes.
    const int32_t len = RawGet2(C) - 2;
    // Gives up on anything that is not a marker, and on segments that would not fit into data.
    if (tag <= 0xFF00 || len >= 256 || len < 0) return;
    uint8_t data[256] = {};
    RawRead(C, data, len);
    if (tag == 0xFFC3 && len >= 5) {
      rows = data[1] << 8 | data[2];
      // Doubled because two samples are interleaved per JPEG column: a frame width of 1000 gives
      // 2000 sensor columns.
      columns = (data[3] << 8 | data[4]) * 2;
    }
    if (tag == 0xFFC4) {
      // Empties the pool, so the trees of an earlier table segment are lost; both roots point at
      // one empty node until their own table is met.
      RawInitDecoder(C);
      roots[0] = roots[1] = RawNewNode(C);
      int32_t at = 0;
      // A table needs its identifying byte and 16 counts; an identifier of 2 or more would index
      // past roots.
      while (at + 17 <= len && data[at] < 2) {
        const int32_t which = data[at];
        roots[which] = RawNewNode(C);
        // The table: 16 counts and their values, cut at the segment's end.
        at += 1 + RawMakeDecoder(C, roots[which], data + at + 1, len - at - 1, 0);
      }
    }
    if (tag == 0xFFDA) break;
  }
  if (roots[0] < 0 || rows <= 0 || columns <= 0) return;
  // Every sample takes at least one bit: a frame that announces more than the file
  // could hold is damage, not a picture to spend minutes on.
  const int64_t samples = int64_t{rows} * columns;
  if (samples > (C.FileSize - RawTell(C)) * 8 + 64 || samples > 4 * VXRawMaxPixels) return;
  RawStartProgress(C, rows);
  C.ZeroAfterFF = 1;
  RawGetBits(C, -1);
  int32_t vpred[2] = {2048, 2048}, hpred[2] = {0, 0};
  int32_t minimum = INT32_MAX;
  int64_t blackSum = 0;
  for (int32_t jr = 0; jr < rows; ++jr) {
    RawProgress(C, jr);
    if (RawAborted(C)) return;
    for (int32_t jc = 0; jc < columns; ++jc) {
      const int32_t len = RawWalkTree(C, roots[jc & 1]);
      const int32_t d = RawDecodeDiff(C, len);
      // The first two columns continue from the row above through vpred, later ones from the
      // sample two places to the left. If column 0 decodes +5 and then -3 in the next row, it
      // holds 2053 and 2050.
      if (jc < 2) {
        vpred[jc] += d;
        hpred[jc] = vpred[jc];
      } else {
        hpred[jc & 1] += d;
      }
      // Limits just the value used; the predictor itself keeps its negative value, as later
      // differences build on it.
      const int32_t v = std::max(hpred[jc & 1], 0);
      const int64_t j = int64_t{jr} * columns + jc;
      int64_t row, col;
      // At this width the samples come as three vertical slices of 1680, 1680 and 1748 columns,
      // each stored whole before the next. With 1000 rows, sample 1680005 falls in the second
      // slice, at row 0, column 1685.
      if (C.RawWidth == 5108) {
        const int64_t k = j / (int64_t{rows} * 1680);
        if (k < 2) {
          row = (j / 1680) % rows;
          col = j % 1680 + k * 1680;
        } else {
          const int64_t jj = j - int64_t{rows} * 3360;
          row = jj / 1748;
          col = jj % 1748 + 3360;
        }
      } else {
        // Sensor rows are counted by RawWidth, which need not equal the JPEG's columns; the lower
        // limit of 1 prevents a division by zero.
        const int32_t rw = std::max(C.RawWidth, 1);
        row = j / rw;
        col = j % rw;
      }
      const int32_t c = curve[std::min(v, 4095)];
      const int64_t r = row - C.TopMargin, q = col - C.LeftMargin;
      if (r < C.Height) {
        if (q < C.Width) {
          if (r >= 0 && q >= 0) RawStore(C, r, q, c << 2);
          minimum = std::min(minimum, c);
        } else {
          blackSum += c;
        }
      }
    }
  }
  if (C.RawWidth > C.Width) C.Black = static_cast<int32_t>((blackSum << 2) / (int64_t{C.RawWidth - C.Width} * C.Height));
  // For Kodak the smallest sample serves as the black level, so this must follow the border
  // average, which it replaces.
  if (C.Make.size() == 5 && (C.Make == "KODAK" || C.Make == "Kodak" || C.Make == "kodak")) C.Black = minimum << 2;
}

void nikon_compressed_load_raw(TVXRawContext& C) {
  RawInitDecoder(C);
  const int32_t root = RawNewNode(C);
  RawMakeDecoder(C, root, NikonTable, 29, 0);
  RawSeek(C, C.CurveOffset);
  int32_t vpred[4];
  // The block at CurveOffset begins with four signed start values, then the number of curve
  // entries and the entries themselves, so these reads must keep their order.
  for (int32_t& v : vpred) v = static_cast<int16_t>(RawGet2(C));
  const int32_t n = RawGet2(C);
  if (n == 0) return;  // a curve without entries has nothing to map to
  std::vector<uint16_t> curve(static_cast<size_t>(n));
  for (uint16_t& v : curve) v = RawGet2(C);
  RawSeek(C, C.DataOffset);
  RawGetBits(C, -1);
  RawStartProgress(C, C.Height);
  int32_t hpred[2] = {0, 0};
  for (int32_t row = 0; row < C.Height; ++row) {
    RawProgress(C, row);
    if (RawAborted(C)) return;
    // Runs over the full raw width: the columns in the margins carry differences too, and skipping
    // them would lose both the bit position and the predictors.
    for (int32_t col = 0; col < C.RawWidth; ++col) {
      const int32_t d = RawDecodeDiff(C, RawWalkTree(C, root));
      if (col < 2) {
        // Rows of the same parity share a filter pattern, so even and odd rows keep separate start
        // values: row 3, column 1 uses entry 3.
        const int32_t i = 2 * (row & 1) + (col & 1);
        vpred[i] += d;
        hpred[col] = vpred[i];
      } else {
        hpred[col & 1] += d;
      }
      const int32_t x = col - C.LeftMargin;
      if (x >= 0 && x < C.Width) {
        // Keeps the index inside the curve. hpred itself stays unlimited, because the next
        // differences refer to the decoded value.
        const int32_t v = std::clamp(hpred[col & 1], 0, n - 1);
        RawStore(C, row, x, curve[static_cast<size_t>(v)] << 2);
      }
    }
  }
}

int32_t RawNikonIsCompressed(TVXRawContext& C) {
  if (C.Model != "D100") return C.Compression == 34713 ? 0 : 1;
  RawSeek(C, C.DataOffset);
  uint8_t test[256] = {};
  RawRead(C, test, 256);
  // Looks at the bytes 15, 31 and so on up to 255. One that is not zero means compressed data; if
  // they are zero throughout, they count as the padding of plain packed data.
  for (int i = 15; i < 256; i += 16)
    if (test[i]) return 1;
  return 0;
}
