// GIF LZW: the decoder (sub-blocks gathered first, each string copied from where
// the output already holds it) and the hash-probing encoder
// known from the Unix compress utility, both walking the rows in file order
// (interlaced or not).
#include "giflzw.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <vector>

namespace {

constexpr int kMaxCodes = 4096;

// The file order of rows: 0, 1, 2, ... or the four interlace passes (rows 0, 8,
// ...; 4, 12, ...; 2, 6, ...; 1, 3, ...), passes without rows skipped.
class TRowOrder {
 public:
  TRowOrder(int32_t Height, bool Interlaced) : FHeight(Height), FInterlaced(Interlaced) {
    if (FInterlaced) SkipEmptyPasses();
  }
  int32_t Row() const { return FRow; }
  bool Done() const { return FRow >= FHeight; }
  void Advance() {
    if (!FInterlaced) {
      ++FRow;
      return;
    }
    FRow += kStep[FPass];
    SkipEmptyPasses();
  }

 private:
  static constexpr int32_t kStart[4] = {0, 4, 2, 1};
  static constexpr int32_t kStep[4] = {8, 8, 4, 2};
  void SkipEmptyPasses() {
    while (FRow >= FHeight && FPass < 3) {
      ++FPass;
      FRow = kStart[FPass];
    }
  }
  int32_t FHeight;
  bool FInterlaced;
  int FPass = 0;
  int32_t FRow = 0;
};

class TLzwDecoder {
 public:
  TLzwDecoder(std::vector<uint8_t> Bytes, int MinSize, int32_t Height, int32_t Width, bool Interlaced, uint8_t* Data)
      : FBytes(std::move(Bytes)),
        FMin(MinSize),
        FRoots(1 << MinSize),
        FWidth(Width),
        FHeight(Height),
        FInterlaced(Interlaced),
        FData(Data) {
    FTotal = int64_t{Width} * Height;
    // Interlaced rows come out of order: they are decoded in file order first and
    // put in place at the end; otherwise the decoder writes straight into the picture.
    if (FInterlaced) FFileOrder.assign(static_cast<size_t>(FTotal), 0);
    FOut = FInterlaced ? FFileOrder.data() : FData;
    for (int c = 0; c < FRoots; ++c) FLength[static_cast<size_t>(c)] = 1;
  }
  // False on a code the table cannot hold.
  bool Run();

 private:
  bool Decode();
  std::vector<uint8_t> FBytes;
  size_t FPos = 0;
  uint32_t FBits = 0;
  int FBitCount = 0;
  int FMin, FRoots;
  int32_t FWidth, FHeight;
  bool FInterlaced;
  uint8_t* FData;
  std::vector<uint8_t> FFileOrder;
  uint8_t* FOut;
  int64_t FTotal = 0, FDone = 0;  // pixels of the picture, pixels decoded
  // A defined string is found in the output already: where it was first written out
  // (its prefix's last emission followed by one byte) and its length; the roots are
  // single bytes.
  std::array<int64_t, kMaxCodes> FAt{};
  std::array<uint16_t, kMaxCodes> FLength{};
  int64_t FPrevAt = 0;  // where the previous code's string was written

  // The next code of Width bits, least significant bit first; missing bits are 0.
  int ReadCode(int Width, bool& Ran) {
    Ran = false;
    while (FBitCount < Width) {
      if (FPos >= FBytes.size()) {
        if (FBitCount == 0) {
          Ran = true;
          return 0;
        }
        FBitCount = Width;  // the rest reads as 0
        break;
      }
      FBits |= uint32_t{FBytes[FPos++]} << FBitCount;
      FBitCount += 8;
    }
    const int code = static_cast<int>(FBits & ((1u << Width) - 1));
    FBits >>= Width;
    FBitCount -= Width;
    return code;
  }
  // Writes the string of Code (what lies past the picture's end is dropped), copied
  // from its earlier place in the output.
  void Emit(int Code) {
    const size_t c = static_cast<size_t>(Code);
    FPrevAt = FDone;
    const int64_t n = std::min<int64_t>(FLength[c], FTotal - FDone);
    if (n > 0) {
      uint8_t* to = FOut + FDone;
      if (Code < FRoots) {
        *to = static_cast<uint8_t>(Code);
      } else {
        const uint8_t* from = FOut + FAt[c];
        // The string being defined overlaps its own copy by its last byte, which is
        // its first: byte by byte, each byte written before it is read.
        if (from + n > to)
          for (int64_t i = 0; i < n; ++i) to[i] = from[i];
        else
          std::memcpy(to, from, static_cast<size_t>(n));
      }
    }
    FDone = std::min(FTotal, FDone + FLength[c]);
  }
  // A new table entry: the string of Prev, written at At, followed by the byte the
  // output holds after it.
  void Define(int Next, int Prev, int64_t At) {
    FAt[static_cast<size_t>(Next)] = At;
    FLength[static_cast<size_t>(Next)] = static_cast<uint16_t>(FLength[static_cast<size_t>(Prev)] + 1);
  }
  // Puts interlaced rows in their places.
  void PlaceRows() {
    if (!FInterlaced) return;
    TRowOrder rows(FHeight, true);
    for (int64_t at = 0; !rows.Done(); rows.Advance(), at += FWidth)
      std::copy_n(FFileOrder.data() + at, FWidth, FData + int64_t{rows.Row()} * FWidth);
  }
};

bool TLzwDecoder::Run() {
  const bool ok = Decode();
  PlaceRows();
  return ok;
}

bool TLzwDecoder::Decode() {
  const int clear = 1 << FMin, end = clear + 1;
  int width = FMin + 1, next = end + 1, limit = 1 << width;
  int prev = -1;
  bool ran = false, cleared = false;
  for (;;) {
    const int code = ReadCode(width, ran);
    if (ran) return true;  // the data ran out: what was decoded stays
    if (code == clear) {
      width = FMin + 1;
      next = end + 1;
      limit = 1 << width;
      prev = -1;
      cleared = true;
      continue;
    }
    // An end code straight after a clear code with data left is not a valid stream.
    if (code == end) return !(cleared && FPos < FBytes.size());
    cleared = false;
    if (prev == -1) {
      Emit(code < next && code < clear ? code : 0);
      prev = code < clear ? code : 0;
      continue;
    }
    if (code > next || (code == next && next >= kMaxCodes)) return false;
    if (code < next) {
      const int64_t prevAt = FPrevAt;
      Emit(code);
      if (next < kMaxCodes) Define(next++, prev, prevAt);
    } else {
      // The code being defined: the previous string and its own first byte, written
      // right after the previous string.
      Define(next++, prev, FPrevAt);
      Emit(code);
    }
    // A full table stays frozen until a clear code comes (encoders may defer it).
    if (next >= limit && width < 12) {
      ++width;
      limit <<= 1;
    }
    prev = code;
  }
}

// ---- encoder --------------------------------------------------------------------

constexpr int kHashSize = 5003;

class TLzwEncoder {
 public:
  TLzwEncoder(TStream* Stream, int BitsPerPixel) : FStream(Stream), FInitBits(BitsPerPixel + 1) {
    FClear = 1 << BitsPerPixel;
    FEnd = FClear + 1;
  }
  void Run(const uint8_t* Data, int32_t Width, int32_t Height, bool Interlaced);

 private:
  TStream* FStream;
  int FInitBits, FBits = 0, FMaxCode = 0, FClear, FEnd, FNext = 0;
  bool FClearFlag = false;
  std::array<int32_t, kHashSize> FHash{};
  std::array<uint16_t, kHashSize> FCodes{};
  // Codes are packed into one flat run of bytes (four at a time, from a 64-bit
  // accumulator) and cut into sub-blocks once at the end: the per-byte block
  // bookkeeping was a good part of the encoder's time.
  uint64_t FAccum = 0;
  int FAccumBits = 0;
  std::vector<uint8_t> FPacked;
  size_t FPackedSize = 0;

  void Output(int Code);
  void ClearTable() {
    FHash.fill(-1);
    FNext = FClear + 2;
    FClearFlag = true;
    Output(FClear);
  }
  void Emit32() {
    if (FPacked.size() - FPackedSize < 4) FPacked.resize(std::max<size_t>(FPacked.size() * 2, 4096));
    const uint32_t v = static_cast<uint32_t>(FAccum);
    uint8_t* d = FPacked.data() + FPackedSize;
    d[0] = static_cast<uint8_t>(v);
    d[1] = static_cast<uint8_t>(v >> 8);
    d[2] = static_cast<uint8_t>(v >> 16);
    d[3] = static_cast<uint8_t>(v >> 24);
    FPackedSize += 4;
    FAccum >>= 32;
    FAccumBits -= 32;
  }
  // The bits still held, rounded up to whole bytes (the last one zero-padded).
  void EmitRest() {
    while (FAccumBits > 0) {
      if (FPacked.size() == FPackedSize) FPacked.resize(std::max<size_t>(FPacked.size() * 2, 4096));
      FPacked[FPackedSize++] = static_cast<uint8_t>(FAccum);
      FAccum >>= 8;
      FAccumBits -= 8;
    }
    FAccum = 0;
    FAccumBits = 0;
  }
  void WriteBlocks();
};

void TLzwEncoder::Output(int Code) {
  FAccum |= static_cast<uint64_t>(Code) << FAccumBits;
  FAccumBits += FBits;
  if (FAccumBits >= 32) Emit32();
  if (FClearFlag) {
    FBits = FInitBits;
    FMaxCode = (1 << FBits) - 1;
    FClearFlag = false;
  } else if (FNext > FMaxCode) {
    ++FBits;
    FMaxCode = FBits == 12 ? kMaxCodes : (1 << FBits) - 1;
  }
  if (Code == FEnd) EmitRest();
}

// The code size byte, the packed bytes in sub-blocks of 254 and the terminator.
void TLzwEncoder::WriteBlocks() {
  constexpr size_t kBlock = 254;
  std::vector<uint8_t> out;
  out.reserve(FPackedSize + FPackedSize / kBlock + 3);
  out.push_back(static_cast<uint8_t>(FInitBits - 1));
  for (size_t at = 0; at < FPackedSize; at += kBlock) {
    const size_t n = std::min(kBlock, FPackedSize - at);
    out.push_back(static_cast<uint8_t>(n));
    out.insert(out.end(), FPacked.begin() + static_cast<std::ptrdiff_t>(at),
               FPacked.begin() + static_cast<std::ptrdiff_t>(at + n));
  }
  out.push_back(0);
  FStream->WriteBuffer(out.data(), static_cast<int64_t>(out.size()));
}

void TLzwEncoder::Run(const uint8_t* Data, int32_t Width, int32_t Height, bool Interlaced) {
  FBits = FInitBits;
  FMaxCode = (1 << FBits) - 1;
  FNext = FClear + 2;
  FHash.fill(-1);
  FPacked.resize(static_cast<size_t>(std::max<int64_t>(int64_t{Width} * std::max(Height, 0) / 2, 0)) + 4096);
  Output(FClear);
  // The pixels in file order, a row at a time; the string being matched carries
  // over from one row to the next.
  const int mask = FClear - 1;
  int current = -1;
  for (TRowOrder rows(Width > 0 ? Height : 0, Interlaced); !rows.Done(); rows.Advance()) {
    const uint8_t* p = Data + static_cast<int64_t>(rows.Row()) * Width;
    const uint8_t* const end = p + Width;
    if (current < 0) current = *p++ & mask;
    for (; p < end; ++p) {
      const int c = *p & mask;
      const int32_t key = (c << 12) + current;
      int i = (c << 4) ^ current;
      if (FHash[static_cast<size_t>(i)] == key) {
        current = FCodes[static_cast<size_t>(i)];
        continue;
      }
      bool found = false;
      if (FHash[static_cast<size_t>(i)] >= 0) {
        const int displacement = i == 0 ? 1 : kHashSize - i;
        do {
          i -= displacement;
          if (i < 0) i += kHashSize;
          if (FHash[static_cast<size_t>(i)] == key) {
            current = FCodes[static_cast<size_t>(i)];
            found = true;
            break;
          }
        } while (FHash[static_cast<size_t>(i)] > 0);
      }
      if (found) continue;
      Output(current);
      current = c;
      if (FNext < kMaxCodes) {
        FCodes[static_cast<size_t>(i)] = static_cast<uint16_t>(FNext++);
        FHash[static_cast<size_t>(i)] = key;
      } else {
        ClearTable();
      }
    }
  }
  if (current >= 0) Output(current);
  Output(FEnd);
  WriteBlocks();
}

}  // namespace

void GifLzwDecode(TStream* Stream, int32_t Height, int32_t Width, bool Interlaced, uint8_t* Data) {
  const int64_t entry = Stream->GetPosition();
  uint8_t size = 0;
  if (Stream->Read(&size, 1) != 1 || size < 2 || size > 9 || Width <= 0 || Height <= 0 || !Data) {
    Stream->SetPosition(entry);
    return;
  }
  // Room for the rest of the stream at most, reserved (not touched) at once.
  std::vector<uint8_t> bytes;
  bytes.reserve(static_cast<size_t>(std::clamp<int64_t>(Stream->GetSize() - Stream->GetPosition(), 0,
                                                        int64_t{Width} * Height + 4096)));
  // Data without its closing empty block ends at the end of the stream, which is
  // not read past.
  const int64_t streamSize = Stream->GetSize();
  for (;;) {
    uint8_t n = 0;
    if (Stream->GetPosition() >= streamSize || Stream->Read(&n, 1) != 1 || n == 0) break;
    const size_t at = bytes.size();
    bytes.resize(at + n);
    const int64_t got = Stream->Read(bytes.data() + at, n);
    if (got < n) {
      bytes.resize(at + static_cast<size_t>(std::max<int64_t>(got, 0)));
      break;
    }
  }
  if (bytes.empty()) return;
  const int64_t after = Stream->GetPosition();
  TLzwDecoder decoder(std::move(bytes), size, Height, Width, Interlaced, Data);
  Stream->SetPosition(decoder.Run() ? after : entry);
}

void GifLzwEncode(TStream* Stream, int32_t Height, int32_t Width, bool Interlaced, const uint8_t* Data,
                  int32_t BitsPerPixel) {
  const int bits = BitsPerPixel < 2 ? 2 : BitsPerPixel > 8 ? 8 : BitsPerPixel;
  TLzwEncoder(Stream, bits).Run(Data, Width, Height, Interlaced);
}

int64_t GifLzwMaxPixels(int64_t DataBytes, int MinCodeSize) {
  if (DataBytes <= 0) return 0;
  // A last partial code reads its missing bits as 0, hence one more.
  const int64_t codes = DataBytes * 8 / (std::clamp(MinCodeSize, 2, 9) + 1) + 1;
  constexpr int64_t kMaxLength = kMaxCodes;
  if (codes <= kMaxLength) return codes * (codes + 1) / 2;
  return kMaxLength * (kMaxLength + 1) / 2 + (codes - kMaxLength) * kMaxLength;
}
