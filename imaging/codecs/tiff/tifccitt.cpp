// CCITT group 3 and group 4 fax rows (see tifccitt.h). Codes are found through
// 13-bit look-up tables built once from the T.4 code lists; runs of black are
// cleared a byte at a time.
#include "tifccitt.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "vxcodec.h"
#include "vxutils.h"

namespace {

// Decodes and encodes fax rows, one row per call, with runs of white and black pixels stored as
// variable-length codes. Decoding peeks at the next bits through TBitReader, finds the code in a
// table and clears black runs in a row filled with ones; two-dimensional rows take their changes
// from RefRow, which is rewritten with each decoded row. Encoding finds the changes with FindBit,
// collects codes in TBitWriter and hands whole bytes to the stream. Black is 0 in decoded rows but
// 1 in encoder input. Callers keep the bit position or pending bits and RefRow between rows.
struct TCode {
  // The code sits at the low end and Length supplies its leading zeros: {0x07, 4} is 0111 and
  // {0x07, 6} is 000111.
  uint16_t Bits;
  uint8_t Length;
};

// ---- T.4 code lists -----------------------------------------------------------

// Terminating codes of runs 0..63.
constexpr TCode kWhiteTerm[64] = {
    {0x35, 8}, {0x07, 6}, {0x07, 4}, {0x08, 4}, {0x0B, 4}, {0x0C, 4}, {0x0E, 4}, {0x0F, 4},
    {0x13, 5}, {0x14, 5}, {0x07, 5}, {0x08, 5}, {0x08, 6}, {0x03, 6}, {0x34, 6}, {0x35, 6},
    {0x2A, 6}, {0x2B, 6}, {0x27, 7}, {0x0C, 7}, {0x08, 7}, {0x17, 7}, {0x03, 7}, {0x04, 7},
    {0x28, 7}, {0x2B, 7}, {0x13, 7}, {0x24, 7}, {0x18, 7}, {0x02, 8}, {0x03, 8}, {0x1A, 8},
    {0x1B, 8}, {0x12, 8}, {0x13, 8}, {0x14, 8}, {0x15, 8}, {0x16, 8}, {0x17, 8}, {0x28, 8},
    {0x29, 8}, {0x2A, 8}, {0x2B, 8}, {0x2C, 8}, {0x2D, 8}, {0x04, 8}, {0x05, 8}, {0x0A, 8},
    {0x0B, 8}, {0x52, 8}, {0x53, 8}, {0x54, 8}, {0x55, 8}, {0x24, 8}, {0x25, 8}, {0x58, 8},
    {0x59, 8}, {0x5A, 8}, {0x5B, 8}, {0x4A, 8}, {0x4B, 8}, {0x32, 8}, {0x33, 8}, {0x34, 8}};
constexpr TCode kBlackTerm[64] = {
    {0x37, 10}, {0x02, 3},  {0x03, 2},  {0x02, 2},  {0x03, 3},  {0x03, 4},  {0x02, 4},  {0x03, 5},
    {0x05, 6},  {0x04, 6},  {0x04, 7},  {0x05, 7},  {0x07, 7},  {0x04, 8},  {0x07, 8},  {0x18, 9},
    {0x17, 10}, {0x18, 10}, {0x08, 10}, {0x67, 11}, {0x68, 11}, {0x6C, 11}, {0x37, 11}, {0x28, 11},
    {0x17, 11}, {0x18, 11}, {0xCA, 12}, {0xCB, 12}, {0xCC, 12}, {0xCD, 12}, {0x68, 12}, {0x69, 12},
    {0x6A, 12}, {0x6B, 12}, {0xD2, 12}, {0xD3, 12}, {0xD4, 12}, {0xD5, 12}, {0xD6, 12}, {0xD7, 12},
    {0x6C, 12}, {0x6D, 12}, {0xDA, 12}, {0xDB, 12}, {0x54, 12}, {0x55, 12}, {0x56, 12}, {0x57, 12},
    {0x64, 12}, {0x65, 12}, {0x52, 12}, {0x53, 12}, {0x24, 12}, {0x37, 12}, {0x38, 12}, {0x27, 12},
    {0x28, 12}, {0x58, 12}, {0x59, 12}, {0x2B, 12}, {0x2C, 12}, {0x5A, 12}, {0x66, 12}, {0x67, 12}};
// Make-up codes of runs 64, 128, .. 1728.
constexpr TCode kWhiteMakeUp[27] = {
    {0x1B, 5}, {0x12, 5}, {0x17, 6}, {0x37, 7}, {0x36, 8}, {0x37, 8}, {0x64, 8}, {0x65, 8}, {0x68, 8},
    {0x67, 8}, {0xCC, 9}, {0xCD, 9}, {0xD2, 9}, {0xD3, 9}, {0xD4, 9}, {0xD5, 9}, {0xD6, 9}, {0xD7, 9},
    {0xD8, 9}, {0xD9, 9}, {0xDA, 9}, {0xDB, 9}, {0x98, 9}, {0x99, 9}, {0x9A, 9}, {0x18, 6}, {0x9B, 9}};
constexpr TCode kBlackMakeUp[27] = {
    {0x0F, 10}, {0xC8, 12}, {0xC9, 12}, {0x5B, 12}, {0x33, 12}, {0x34, 12}, {0x35, 12},
    {0x6C, 13}, {0x6D, 13}, {0x4A, 13}, {0x4B, 13}, {0x4C, 13}, {0x4D, 13}, {0x72, 13},
    {0x73, 13}, {0x74, 13}, {0x75, 13}, {0x76, 13}, {0x77, 13}, {0x52, 13}, {0x53, 13},
    {0x54, 13}, {0x55, 13}, {0x5A, 13}, {0x5B, 13}, {0x64, 13}, {0x65, 13}};
// Make-up codes of runs 1792, 1856, .. 2560, shared by both colours.
constexpr TCode kSharedMakeUp[13] = {{0x08, 11}, {0x0C, 11}, {0x0D, 11}, {0x12, 12}, {0x13, 12},
                                     {0x14, 12}, {0x15, 12}, {0x16, 12}, {0x17, 12}, {0x1C, 12},
                                     {0x1D, 12}, {0x1E, 12}, {0x1F, 12}};

constexpr TCode kEol{0x001, 12};

// Two-dimensional modes, in the order of their numbers.
enum : uint8_t { kModeNone = 0, kPass = 1, kHorizontal = 2, kVL3 = 3, kV0 = 6, kVR3 = 9, kExt2D = 10, kExt1D = 11, kModeEol = 12 };
// Indexed by mode number. A vertical mode is kV0 plus the distance a1 - b1, so -3 gives 3 and +3
// gives 9; entry 0 only fills the place and is not put into the table.
constexpr TCode kModeCodes[13] = {{0, 12},   {0x1, 4}, {0x1, 3},   {0x02, 7},   {0x02, 6},
                                  {0x2, 3},  {0x1, 1}, {0x3, 3},   {0x03, 6},   {0x03, 7},
                                  {0x0F, 10}, {0x0F, 12}, {0x001, 12}};

// ---- look-up tables -------------------------------------------------------------

constexpr int kPeekBits = 13;
// Both markers are negative, so they cannot be mistaken for a run length, which starts at 0.
constexpr int16_t kValueEol = -3;
constexpr int16_t kValueSkip = -1;

struct TEntry {
  int16_t Value = 0;  // run length, kValueSkip, kValueEol, or the mode number
  uint8_t Length = 0;  // 0: no code
};

using TTable = std::array<TEntry, 1 << kPeekBits>;

void Put(TTable& T, TCode C, int16_t Value) {
  // Fills each slot whose leading bits are the code, so that whatever follows it does not matter.
  // The 4-bit code 0111 has shift 9 and takes the 512 slots 3584 to 4095.
  const int shift = kPeekBits - C.Length;
  const uint32_t first = uint32_t{C.Bits} << shift;
  for (uint32_t i = 0; i < (1u << shift); ++i) T[first + i] = {Value, C.Length};
}

TTable BuildRunTable(const TCode* Term, const TCode* MakeUp) {
  TTable t{};
  for (int i = 0; i < 64; ++i) Put(t, Term[i], static_cast<int16_t>(i));
  for (int i = 0; i < 27; ++i) Put(t, MakeUp[i], static_cast<int16_t>(64 * (i + 1)));
  for (int i = 0; i < 13; ++i) Put(t, kSharedMakeUp[i], static_cast<int16_t>(1792 + 64 * i));
  // Eight to ten zero bits before a one are consumed without effect; eleven or twelve
  // are an EOL (longer runs of zeros are found by counting them).
  for (int z = 8; z <= 12; ++z) Put(t, {1, static_cast<uint8_t>(z + 1)}, z <= 10 ? kValueSkip : kValueEol);
  return t;
}

TTable BuildModeTable() {
  TTable t{};
  for (int m = 1; m < 13; ++m) Put(t, kModeCodes[m], static_cast<int16_t>(m));
  return t;
}

const TTable& WhiteTable() {
  // Built at the first call; C++ runs the initialiser of a local static once, even with several
  // threads.
  static const TTable t = BuildRunTable(kWhiteTerm, kWhiteMakeUp);
  return t;
}
const TTable& BlackTable() {
  static const TTable t = BuildRunTable(kBlackTerm, kBlackMakeUp);
  return t;
}
const TTable& ModeTable() {
  static const TTable t = BuildModeTable();
  return t;
}

// ---- bit reading -----------------------------------------------------------------

// Reads the data bit by bit in either fill order; bytes past the end read as 0.
class TBitReader {
 public:
  // Any FillOrder but 1 means that the lowest bit of a byte comes first, and Byte reverses it. The
  // data is referenced, not copied, and must outlive the reader.
  TBitReader(const uint8_t* Src, int64_t Size, int32_t FillOrder)
      : FSrc(Src), FSize(std::max<int64_t>(Size, 0)), FReverse(FillOrder != 1) {}
  int64_t Limit() const { return FSize * 8; }
  uint8_t Byte(int64_t i) const {
    if (i < 0 || i >= FSize) return 0;
    uint8_t b = FSrc[i];
    if (FReverse) VXReverseBits(b);
    return b;
  }
  // 32 bits from bit Pos, the first at the top.
  uint32_t Peek(int64_t Pos) const {
    // 32 bits at an offset of up to 7 can touch five bytes. For Pos = 3 the 40 bits are shifted
    // right by 5 and the cast drops the 3 bits already used.
    const int64_t b = Pos >> 3;
    uint64_t w = 0;
    for (int i = 0; i < 5; ++i) w = (w << 8) | Byte(b + i);
    return static_cast<uint32_t>(w >> (8 - (Pos & 7)));
  }
  int Bit(int64_t Pos) const { return (Byte(Pos >> 3) >> (7 - (Pos & 7))) & 1; }

 private:
  const uint8_t* FSrc;
  int64_t FSize;
  bool FReverse;
};

// The run code at the top of Window; Length 0 when there is none.
TEntry LookupRun(uint32_t Window, bool Black) {
  const uint32_t top = Window >> (32 - kPeekBits);
  if (top != 0) return (Black ? BlackTable() : WhiteTable())[top];
  // An empty window has no code, and __builtin_clz is undefined for 0. Past this test, 15 zeros
  // and a one give an EOL of length 16.
  if (Window == 0) return {};
  return {kValueEol, static_cast<uint8_t>(__builtin_clz(Window) + 1)};
}

TEntry LookupMode(uint32_t Window) {
  const TEntry e = ModeTable()[Window >> (32 - kPeekBits)];
  if (e.Length != 0) return e;
  // Twelve bits are reported as consumed, so a T.6 caller moves on even when no code matches.
  return {kModeNone, 12};
}

// ---- bit-packed rows ---------------------------------------------------------------

inline int PixelBit(const uint8_t* Row, int32_t X) { return (Row[X >> 3] >> (7 - (X & 7))) & 1; }

// First position at or after Start whose bit is Bit, Width when there is none.
int32_t FindBit(const uint8_t* Row, int32_t Start, int32_t Width, int Bit) {
  int32_t p = std::max(Start, 0);
  while (p < Width && (p & 7) != 0) {
    if (PixelBit(Row, p) == Bit) return p;
    ++p;
  }
  const uint8_t skip = Bit ? 0x00 : 0xFF;
  uint64_t skip64;
  // All eight bytes are equal, so the comparison works in either byte order. The loop reads a word
  // only while all of its 64 pixels lie inside the row.
  std::memset(&skip64, skip, sizeof skip64);
  while (p + 64 <= Width) {
    uint64_t w;
    std::memcpy(&w, Row + (p >> 3), sizeof w);
    if (w != skip64) break;
    p += 64;
  }
  while (p + 8 <= Width && Row[p >> 3] == skip) p += 8;
  while (p < Width) {
    if (PixelBit(Row, p) == Bit) return p;
    ++p;
  }
  return Width;
}

// Sets pixels From .. To - 1 to 0 (black in decoded rows).
void ClearRange(uint8_t* Row, int32_t From, int32_t To) {
  if (From < 0) From = 0;
  if (To <= From) return;
  const int32_t fb = From >> 3, lb = (To - 1) >> 3;
  // From = 3 and To = 13 give head mask 0x1F and tail mask 0xF8, so byte 0 keeps its first 3
  // pixels and byte 1 its last 3.
  const uint8_t headMask = static_cast<uint8_t>(0xFF >> (From & 7));
  const uint8_t tailMask = static_cast<uint8_t>(0xFF << (7 - ((To - 1) & 7)));
  if (fb == lb) {
    Row[fb] &= static_cast<uint8_t>(~(headMask & tailMask));
    return;
  }
  Row[fb] &= static_cast<uint8_t>(~headMask);
  if (lb > fb + 1) std::memset(Row + fb + 1, 0, static_cast<size_t>(lb - fb - 1));
  Row[lb] &= static_cast<uint8_t>(~tailMask);
}

// Changing elements b1 and b2 of Ref for a0 with colour Black (true = black), where
// a pixel of bit value BlackBit is black.
void FindB1B2(const uint8_t* Ref, int32_t A0, bool Black, int BlackBit, int32_t Width, int32_t& B1, int32_t& B2) {
  const int colourBit = Black ? BlackBit : 1 - BlackBit;
  const int32_t s = A0 + 1;
  // Position -1 is an imaginary white pixel before the row. A0 must be below Width, since the
  // reference pixel at A0 is read.
  const int prevBit = s == 0 ? 1 - BlackBit : PixelBit(Ref, s - 1);
  int32_t p = s;
  // B1 must be a change away from the current colour. If the reference has the other colour at A0,
  // the search first enters a run of the current colour. For white, A0 = -1 and a reference of 2
  // white, 3 black and 2 white pixels, B1 is 2 and B2 is 5.
  if (prevBit != colourBit) p = FindBit(Ref, p, Width, colourBit);
  B1 = FindBit(Ref, p, Width, 1 - colourBit);
  B2 = FindBit(Ref, B1, Width, colourBit);
}

// ---- decoding -------------------------------------------------------------------------

int64_t DecodeRow1D(const TBitReader& In, uint8_t* Dest, int64_t BitPos, int32_t Width) {
  std::memset(Dest, 0xFF, static_cast<size_t>((int64_t{Width} + 7) / 8));
  bool black = false, makeUp = false;
  int32_t pos = 0;
  // Marks where the row's codes begin and moves along with bits that match nothing, so that an EOL
  // found there counts as leading the row, not ending it.
  int64_t start = BitPos;
  const int64_t limit = In.Limit();
  // A full row may still owe its terminating code: 1728 white pixels are a make-up code of 1728
  // and then a run of 0, which must be consumed before the next row.
  while (pos < Width || makeUp) {
    if (BitPos >= limit) {
      // The end of the data ends the row as an EOL would.
      if (black) ClearRange(Dest, pos, Width);
      break;
    }
    const TEntry e = LookupRun(In.Peek(BitPos), black);
    if (e.Length == 0) {
      ++BitPos;
      ++start;
      continue;
    }
    if (e.Value == kValueEol) {
      BitPos += e.Length;
      if (BitPos - e.Length == start) {
        start = BitPos;
        continue;
      }
      if (black) ClearRange(Dest, pos, Width);
      break;
    }
    BitPos += e.Length;
    if (e.Value == kValueSkip) {
      makeUp = true;
      continue;
    }
    const int32_t end = static_cast<int32_t>(std::min<int64_t>(int64_t{pos} + e.Value, Width));
    if (black) ClearRange(Dest, pos, end);
    pos = end;
    makeUp = e.Value >= 64;
    // A make-up code is followed by more of the same colour, so only a terminating code changes
    // it.
    if (!makeUp) black = !black;
  }
  return BitPos;
}

// A run of make-up codes ended by a terminating code; -1 when the data holds none.
int64_t DecodeRun(const TBitReader& In, int64_t& BitPos, bool Black) {
  int64_t sum = 0;
  for (;;) {
    if (BitPos >= In.Limit()) return -1;
    const TEntry e = LookupRun(In.Peek(BitPos), Black);
    if (e.Length == 0) return -1;
    BitPos += e.Length;
    if (e.Value < 0) return -1;
    sum += e.Value;
    if (e.Value < 64) return sum;
  }
}

// Steps over T.4 uncompressed mode (its pixels are not drawn).
void SkipUncompressed(const TBitReader& In, int64_t& BitPos, int32_t& A0, bool& Black, int32_t Width) {
  if (A0 < 0) A0 = 0;
  while (BitPos < In.Limit() && A0 < Width) {
    // g becomes the place of the first one bit: 1 to 5 move on by g pixels, 6 by 5, and from 7 on
    // the mode ends after g - 7 more pixels and a bit giving the next colour. So g = 9 adds 2
    // pixels.
    int g = 0;
    for (int i = 1; i <= 11; ++i)
      if (In.Bit(BitPos + i - 1)) {
        g = i;
        break;
      }
    if (g == 0) {
      BitPos += 11;
      return;
    }
    BitPos += g;
    if (g <= 5) {
      A0 += g;
    } else if (g == 6) {
      A0 += 5;
    } else {
      A0 += g - 7;
      Black = In.Bit(BitPos) != 0;
      ++BitPos;
      break;
    }
  }
  A0 = std::min(A0, Width);
}

}  // namespace

int64_t CcittDecodeRow1D(uint8_t* Dest, const uint8_t* Src, int64_t SrcSize, int32_t FillOrder, int64_t BitPos,
                         int32_t Width) {
  return DecodeRow1D(TBitReader(Src, SrcSize, FillOrder), Dest, BitPos, Width);
}

int64_t CcittDecodeHuffmanRleRow(uint8_t* Dest, const uint8_t* Src, int64_t SrcSize, int32_t FillOrder,
                                 int32_t Width) {
  const int64_t bits = DecodeRow1D(TBitReader(Src, SrcSize, FillOrder), Dest, 0, Width);
  // Rows start on byte boundaries, so 13 used bits give 2 bytes; the cap keeps the result inside
  // the source when the last code ran past its end.
  return std::min((bits + 7) / 8, std::max<int64_t>(SrcSize, 0));
}

int64_t CcittDecodeRow2D(uint8_t* Dest, const uint8_t* Src, int64_t SrcSize, bool G3, int32_t FillOrder,
                         int64_t BitPos, uint8_t* RefRow, int32_t Width) {
  const TBitReader in(Src, SrcSize, FillOrder);
  const size_t rowBytes = static_cast<size_t>((int64_t{Width} + 7) / 8);
  std::memset(Dest, 0xFF, rowBytes);
  int32_t a0 = -1;
  bool black = false, first = true;
  while (a0 < Width && BitPos < in.Limit()) {
    const int64_t codeStart = BitPos;
    const TEntry e = LookupMode(in.Peek(BitPos));
    BitPos += e.Length;
    int mode = e.Value;
    if (mode == kModeNone && G3) {
      // Fill bits before an EOL: skip to the one bit that ends it.
      while (BitPos < in.Limit() && !in.Bit(BitPos)) ++BitPos;
      ++BitPos;
      mode = kModeEol;
    }
    if (mode == kModeEol) {
      // An EOL before any code leads the row, and the bit after it tells the coding: 1 for a
      // one-dimensional row, 0 for one that uses RefRow. A later EOL ends the row.
      if (G3 && first) {
        if (BitPos >= in.Limit()) break;
        const int tag = in.Bit(BitPos++);
        if (tag == 1) {
          BitPos = DecodeRow1D(in, Dest, BitPos, Width);
          break;
        }
        first = false;
        continue;
      }
      if (black && a0 >= 0) ClearRange(Dest, a0, Width);
      BitPos = codeStart;  // the next row starts with this EOL
      break;
    }
    first = false;
    int32_t b1 = 0, b2 = 0;
    if (mode == kPass || (mode >= kVL3 && mode <= kVR3)) FindB1B2(RefRow, a0, black, 0, Width, b1, b2);
    if (mode == kPass) {
      if (black) ClearRange(Dest, std::max(a0, 0), b2);
      a0 = b2;
    } else if (mode == kHorizontal) {
      const int64_t r1 = DecodeRun(in, BitPos, black);
      const int64_t r2 = r1 < 0 ? -1 : DecodeRun(in, BitPos, !black);
      // a0 is unchanged but the bits read so far stay consumed, so decoding resumes with whatever
      // follows them.
      if (r1 < 0 || r2 < 0) continue;
      if (a0 < 0) a0 = 0;
      const int32_t a1 = static_cast<int32_t>(std::min<int64_t>(a0 + r1, Width));
      const int32_t a2 = static_cast<int32_t>(std::min<int64_t>(a1 + r2, Width));
      // One of the two runs is black and only that one is drawn; the colour after the pair is the
      // same as before.
      ClearRange(Dest, black ? a0 : a1, black ? a1 : a2);
      a0 = a2;
    } else if (mode >= kVL3 && mode <= kVR3) {
      const int32_t a1 = std::min(b1 + (mode - kV0), Width);
      // A run going backwards: the data is damaged, and the row ends with what it has.
      if (a1 < a0 || a1 < 0) break;
      if (a0 < 0) a0 = 0;
      if (black) ClearRange(Dest, a0, a1);
      a0 = a1;
      black = !black;
    } else if (mode == kExt2D || mode == kExt1D) {
      SkipUncompressed(in, BitPos, a0, black, Width);
    }
    // Mode 0 in T.6 data: its twelve bits are passed over.
  }
  // Reached on each way out of the loop, so the next row refers to this one even if it broke off
  // early.
  std::memcpy(RefRow, Dest, rowBytes);
  return BitPos;
}

// ---- encoding ------------------------------------------------------------------------

namespace {

// Collects codes most significant bit first, starting from a pending partial byte,
// and writes the whole bytes in one stream call.
class TBitWriter {
 public:
  TBitWriter(int32_t PendingBits, uint8_t PendingByte, int32_t Width) {
    FOut.reserve(static_cast<size_t>(Width) / 2 + 32);
    if (PendingBits > 0 && PendingBits < 8) {
      // Pending bits are kept at the top of their byte and move to the low end here: 3 bits in
      // 0xA0 become 5, binary 101.
      FAcc = PendingByte >> (8 - PendingBits);
      FBits = PendingBits;
    }
  }
  void Put(TCode C) { Put(C.Bits, C.Length); }
  void Put(uint32_t Bits, int Length) {
    FAcc = (FAcc << Length) | (Bits & ((1u << Length) - 1));
    FBits += Length;
    while (FBits >= 8) {
      FOut.push_back(static_cast<uint8_t>(FAcc >> (FBits - 8)));
      FBits -= 8;
    }
    FAcc &= (1ull << FBits) - 1;
  }
  void PadToByte() {
    if (FBits > 0) Put(0, 8 - FBits);
  }
  void PutRun(int32_t Run, bool Black) {
    const TCode* makeUp = Black ? kBlackMakeUp : kWhiteMakeUp;
    while (Run >= 64) {
      // A run of 5200 goes out as 2560, 2560, 64 and the terminating code of 16.
      if (Run > 2560) {
        Put(kSharedMakeUp[12]);
        Run -= 2560;
        continue;
      }
      const int32_t m = Run / 64;
      Put(m <= 27 ? makeUp[m - 1] : kSharedMakeUp[m - 28]);
      Run -= m * 64;
    }
    // Written even for 0, since a reader waits for a terminating code after a make-up code.
    Put((Black ? kBlackTerm : kWhiteTerm)[Run]);
  }
  // Writes the whole bytes; the partial byte goes back to the caller's pending state.
  void Flush(TStream* Stream, int32_t FillOrder, std::atomic<bool>& Aborting, int32_t& PendingBits,
             uint8_t& PendingByte) {
    // Only whole bytes are reversed; the pending byte stays in top-first order, as the constructor
    // expects.
    if (FillOrder == 2)
      for (uint8_t& b : FOut) VXReverseBits(b);
    if (!FOut.empty()) VXSafeStreamWrite(Stream, Aborting, FOut.data(), static_cast<int64_t>(FOut.size()));
    FOut.clear();
    PendingBits = FBits;
    PendingByte = static_cast<uint8_t>(FBits > 0 ? FAcc << (8 - FBits) : 0);
  }

 private:
  std::vector<uint8_t> FOut;
  uint64_t FAcc = 0;
  int FBits = 0;
};

// Encoder rows: bit 1 = black.
void EncodeRow1D(TBitWriter& W, const uint8_t* Row, int32_t Width) {
  int32_t pos = 0;
  bool black = false;
  while (pos < Width) {
    // The first run is white by rule, so a row that starts black yields a white run of 0.
    const int32_t next = FindBit(Row, pos, Width, black ? 0 : 1);
    W.PutRun(next - pos, black);
    pos = next;
    black = !black;
  }
  if (Width == 0) W.PutRun(0, false);
}

void EncodeRow2D(TBitWriter& W, const uint8_t* Row, const uint8_t* Ref, int32_t Width) {
  int32_t a0 = -1;
  bool black = false;
  while (a0 < Width) {
    // Width counts as a change, so the last code brings a0 to Width. A blank row under a blank one
    // has a1 = b1 = Width and takes the single bit of kV0.
    const int32_t a1 = FindBit(Row, a0 + 1, Width, black ? 0 : 1);
    int32_t b1 = 0, b2 = 0;
    FindB1B2(Ref, a0, black, 1, Width, b1, b2);
    // The reference run ends before the next change in this row, so a0 moves below its end and the
    // colour is kept.
    if (b2 < a1) {
      W.Put(kModeCodes[kPass]);
      a0 = b2;
    } else if (std::abs(a1 - b1) <= 3) {
      W.Put(kModeCodes[kV0 + (a1 - b1)]);
      a0 = a1;
      black = !black;
    } else {
      const int32_t a2 = FindBit(Row, a1, Width, black ? 1 : 0);
      W.Put(kModeCodes[kHorizontal]);
      W.PutRun(a1 - std::max(a0, 0), black);
      W.PutRun(a2 - a1, !black);
      a0 = a2;
    }
  }
}

void KeepReference(std::vector<uint8_t>& RefRow, const uint8_t* Row, int32_t Width) {
  // Padded to whole 4-byte units: 33 pixels take 8 bytes, 5 copied and 3 zero.
  const size_t bytes = static_cast<size_t>((int64_t{Width} + 31) / 32) * 4;
  RefRow.assign(bytes, 0);
  std::memcpy(RefRow.data(), Row, static_cast<size_t>((int64_t{Width} + 7) / 8));
}

}  // namespace

void CcittEncodeHuffmanRleRow(const uint8_t* Row, int32_t Width, TStream* Stream, int32_t FillOrder,
                              std::atomic<bool>& Aborting) {
  if (Row == nullptr) return;
  TBitWriter w(0, 0, Width);
  EncodeRow1D(w, Row, Width);
  w.PadToByte();
  int32_t bits = 0;
  uint8_t byte = 0;
  w.Flush(Stream, FillOrder, Aborting, bits, byte);
}

void CcittEncodeG3Row1D(const uint8_t* Row, int32_t Width, TStream* Stream, int32_t FillOrder,
                        std::atomic<bool>& Aborting, int32_t& PendingBits, uint8_t& PendingByte) {
  if (Row == nullptr) return;
  // Rows are not byte-aligned: the partial byte of the last call goes in here and the new one
  // comes back from Flush.
  TBitWriter w(PendingBits, PendingByte, Width);
  // T.4 leads every row with an EOL; readers synchronise on it.
  w.Put(kEol);
  EncodeRow1D(w, Row, Width);
  w.Flush(Stream, FillOrder, Aborting, PendingBits, PendingByte);
}

void CcittEncodeG3Row2D(const uint8_t* Row, int32_t Width, TStream* Stream, int32_t FillOrder,
                        std::atomic<bool>& Aborting, std::vector<uint8_t>& RefRow, int32_t& PendingBits,
                        uint8_t& PendingByte) {
  TBitWriter w(PendingBits, PendingByte, Width);
  w.Put(kEol);
  if (Row == nullptr) {
    RefRow.clear();
  } else if (RefRow.empty()) {
    // Without a reference the row is coded alone and tagged 1; the following rows are tagged 0 and
    // refer to the one before until RefRow is cleared. CcittDecodeRow2D reads the same bit.
    w.Put(1, 1);
    EncodeRow1D(w, Row, Width);
    KeepReference(RefRow, Row, Width);
  } else {
    w.Put(0, 1);
    EncodeRow2D(w, Row, RefRow.data(), Width);
    KeepReference(RefRow, Row, Width);
  }
  w.Flush(Stream, FillOrder, Aborting, PendingBits, PendingByte);
}

void CcittEncodeG4Row(const uint8_t* Row, int32_t Width, TStream* Stream, int32_t FillOrder,
                      std::atomic<bool>& Aborting, std::vector<uint8_t>& RefRow, int32_t& PendingBits,
                      uint8_t& PendingByte) {
  TBitWriter w(PendingBits, PendingByte, Width);
  if (Row == nullptr) {
    // A null row closes the data: two EOLs, then zero bits up to a whole byte, so that nothing
    // stays pending.
    w.Put(kEol);
    w.Put(kEol);
    w.PadToByte();
    RefRow.clear();
  } else {
    // The first row is coded against an all-white row, 0 being white here.
    if (RefRow.empty()) RefRow.assign(static_cast<size_t>((int64_t{Width} + 31) / 32) * 4, 0);
    EncodeRow2D(w, Row, RefRow.data(), Width);
    KeepReference(RefRow, Row, Width);
  }
  w.Flush(Stream, FillOrder, Aborting, PendingBits, PendingByte);
}
