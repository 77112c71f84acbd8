// GIF LZW: the decoder (sub-blocks gathered first, each string copied from where
// the output already holds it, interlaced rows put in their places afterwards) and
// the hash-probing encoder known from the Unix compress utility, both walking the
// rows in file order (interlaced or not).
#include "giflzw.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

#include "vxbitmap.h"
#include "vxcodecbytes.h"

namespace {

constexpr int kMaxCodes = 4096;

// A zero block of the pixel memory's allocator (large ones are backed by huge pages,
// whose first touch costs far less than that of small pages), freed on destruction.
class TZeroBlock {
 public:
  explicit TZeroBlock(int64_t Size) : FData(Size > 0 ? VXAllocMem(Size) : nullptr), FSize(FData ? Size : 0) {}
  ~TZeroBlock() { VXFreeMem(FData); }
  TZeroBlock(const TZeroBlock&) = delete;
  TZeroBlock& operator=(const TZeroBlock&) = delete;
  uint8_t* Data() const { return static_cast<uint8_t*>(FData); }
  int64_t Size() const { return FSize; }

 private:
  void* FData;
  int64_t FSize;
};

// The byte of every root code (up to 512 of them), with room for a 16-byte read at
// the last one.
const std::array<uint8_t, 512 + 16>& RootBytes() {
  static const std::array<uint8_t, 512 + 16> bytes = [] {
    std::array<uint8_t, 512 + 16> b{};
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i);
    return b;
  }();
  return bytes;
}

inline uint64_t LoadLE64(const uint8_t* p) { return VXGetLE32(p) | (uint64_t{VXGetLE32(p + 4)} << 32); }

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
  TLzwDecoder(const uint8_t* Bytes, size_t Count, int MinSize, int32_t Height, int32_t Width, bool Interlaced,
              uint8_t* Data)
      : FBytes(Bytes),
        FCount(Count),
        FMin(MinSize),
        FRoots(1 << MinSize),
        FWidth(Width),
        FHeight(Height),
        FInterlaced(Interlaced),
        FData(Data) {
    FTotal = int64_t{Width} * Height;
    for (int c = 0; c < FRoots; ++c) {
      FLength[static_cast<size_t>(c)] = 1;
      FFrom[static_cast<size_t>(c)] = RootBytes().data() + c;
    }
  }
  // False on a code the table cannot hold.
  bool Run();
  // The pixels the data filled, in file order.
  int64_t Decoded() const { return FDone; }

 private:
  bool Decode();
  const uint8_t* FBytes;
  size_t FCount;
  size_t FPos = 0;
  uint64_t FBits = 0;
  int FBitCount = 0;
  int FMin, FRoots;
  int32_t FWidth, FHeight;
  bool FInterlaced;
  // Interlaced rows come out of order: they are decoded in file order into the
  // picture's memory too and put in their places at the end.
  uint8_t* FData;
  uint8_t* FOut = FData;
  int64_t FTotal = 0, FDone = 0;  // pixels of the picture, pixels decoded
  // A defined string is found in the output already: where it was first written out
  // (its prefix's last emission followed by one byte) and its length; a root is its
  // byte in a table of all root bytes, so that every string is copied alike.
  std::array<const uint8_t*, kMaxCodes> FFrom{};
  std::array<uint16_t, kMaxCodes> FLength{};
  int64_t FPrevAt = 0;  // where the previous code's string was written
  int64_t FHigh = 0;    // the end of the bytes written so far, past strings' ends included
  uint8_t FKept[16] = {};

  // The next code of Width bits, least significant bit first; Ran when fewer than
  // Width bits are left. A code cut short is no code: read with its missing bits as
  // anything, it would write pixels the file never held.
  // Away from the data's end the bits are refilled eight bytes at a time: the bits
  // above the count then hold the bytes not yet counted, which a later refill puts
  // in the same places again.
  int ReadCode(int Width, bool& Ran) {
    Ran = false;
    if (FBitCount < Width && FPos + 8 <= FCount) {
      FBits |= LoadLE64(FBytes + FPos) << FBitCount;
      const int take = (63 - FBitCount) >> 3;
      FPos += static_cast<size_t>(take);
      FBitCount += 8 * take;
    }
    while (FBitCount < Width) {
      if (FPos >= FCount) {
        Ran = true;
        return 0;
      }
      FBits |= uint64_t{FBytes[FPos++]} << FBitCount;
      FBitCount += 8;
    }
    const int code = static_cast<int>(FBits & ((1u << Width) - 1));
    FBits >>= Width;
    FBitCount -= Width;
    return code;
  }
  // Writes the string of Code (what lies past the picture's end is dropped), copied
  // from its earlier place in the output. Away from the picture's end a string is
  // copied in whole blocks of 16 bytes: the bytes written past its end are written
  // again by the strings that follow, and those no string reaches (data that ends
  // early) get back what they held (Restore).
  void Emit(int Code) {
    const size_t c = static_cast<size_t>(Code);
    FPrevAt = FDone;
    const int64_t n = std::min<int64_t>(FLength[c], FTotal - FDone);
    if (n > 0) {
      uint8_t* to = FOut + FDone;
      const uint8_t* from = FFrom[c];
      const int64_t blocks = (n + 15) & ~int64_t{15};
      const auto f = reinterpret_cast<uintptr_t>(from), t = reinterpret_cast<uintptr_t>(to);
      if (f < t && f + static_cast<uintptr_t>(n) > t) {
        // The string being defined overlaps its own copy by its last byte, which
        // is its first: byte by byte, each byte written before it is read.
        for (int64_t i = 0; i < n; ++i) to[i] = from[i];
      } else if (FDone + blocks + 16 <= FTotal) {
        KeepWhatLiesPast(FDone + blocks);
        for (int64_t i = 0; i < blocks; i += 16) std::memmove(to + i, from + i, 16);
      } else {
        std::memcpy(to, from, static_cast<size_t>(n));
      }
    }
    FDone = std::min(FTotal, FDone + FLength[c]);
    FHigh = std::max(FHigh, FDone);
  }
  // Before bytes up to End are written: the 16 bytes below the highest byte written
  // so far hold what they held before the decoder began (only those at or past
  // FDone matter, and they are never more than 15).
  void KeepWhatLiesPast(int64_t End) {
    if (End <= FHigh) return;
    if (End - FHigh >= 16) {
      std::memcpy(FKept, FOut + End - 16, 16);
    } else {
      uint8_t both[32];
      std::memcpy(both, FKept, 16);
      std::memcpy(both + 16, FOut + FHigh, 16);
      std::memcpy(FKept, both + (End - FHigh), 16);
    }
    FHigh = End;
  }
  // The bytes past the last string written get back what they held.
  void Restore() {
    if (FHigh > FDone) std::memcpy(FOut + FDone, FKept + 16 - (FHigh - FDone), static_cast<size_t>(FHigh - FDone));
    FHigh = FDone;
  }
  // A new table entry: the string of Prev, written at At, followed by the byte the
  // output holds after it.
  void Define(int Next, int Prev, int64_t At) {
    FFrom[static_cast<size_t>(Next)] = FOut + At;
    FLength[static_cast<size_t>(Next)] = static_cast<uint16_t>(FLength[static_cast<size_t>(Prev)] + 1);
  }
  // Puts interlaced rows, decoded in file order, in their places, in the same
  // memory: each cycle of the row permutation is followed with one row held aside.
  // Data that filled nothing leaves every row as it was.
  void PlaceRows() {
    if (!FInterlaced || FHeight < 2 || FDone == 0) return;
    const size_t h = static_cast<size_t>(FHeight), w = static_cast<size_t>(FWidth);
    std::vector<int32_t> from(h);  // where each row stands in file order
    int32_t at = 0;
    for (TRowOrder rows(FHeight, true); !rows.Done(); rows.Advance()) from[static_cast<size_t>(rows.Row())] = at++;
    std::vector<bool> placed(h);
    std::vector<uint8_t> held(w);
    const auto row = [this, w](int32_t Row) { return FData + static_cast<size_t>(Row) * w; };
    for (int32_t start = 0; start < FHeight; ++start) {
      if (placed[static_cast<size_t>(start)] || from[static_cast<size_t>(start)] == start) continue;
      std::memcpy(held.data(), row(start), w);
      for (int32_t to = start;;) {
        placed[static_cast<size_t>(to)] = true;
        const int32_t source = from[static_cast<size_t>(to)];
        std::memcpy(row(to), source == start ? held.data() : row(source), w);
        if (source == start) break;
        to = source;
      }
    }
  }
};

bool TLzwDecoder::Run() {
  const bool ok = Decode();
  Restore();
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
    if (code == end) return !(cleared && FPos < FCount);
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
  void Run(const uint8_t* Data, int32_t Width, int32_t Height, bool Interlaced, const std::atomic<bool>* Aborting);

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

void TLzwEncoder::Run(const uint8_t* Data, int32_t Width, int32_t Height, bool Interlaced,
                      const std::atomic<bool>* Aborting) {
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
  int32_t done = 0;
  for (TRowOrder rows(Width > 0 ? Height : 0, Interlaced); !rows.Done(); rows.Advance(), ++done) {
    // Every 8 rows: well under a millisecond of coding even for the widest rows.
    if ((done & 7) == 0 && Aborting && Aborting->load(std::memory_order_relaxed)) return;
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

int64_t GifLzwDecode(TStream* Stream, int32_t Height, int32_t Width, bool Interlaced, uint8_t* Data) {
  const int64_t entry = Stream->GetPosition();
  uint8_t size = 0;
  if (Stream->Read(&size, 1) != 1 || size < 2 || size > 9 || Width <= 0 || Height <= 0 || !Data) {
    Stream->SetPosition(entry);
    return 0;
  }
  // Room for the rest of the stream, or for the picture's size when that is less
  // (more is made if the data runs longer), taken (not touched) at once.
  auto bytes = std::make_unique<TZeroBlock>(
      std::clamp<int64_t>(Stream->GetSize() - Stream->GetPosition(), 256, int64_t{Width} * Height + 4096));
  // Data without its closing empty block ends at the end of the stream, which is
  // not read past.
  const int64_t streamSize = Stream->GetSize();
  int64_t count = 0;
  if (!bytes->Data()) {
    Stream->SetPosition(entry);
    return 0;
  }
  for (;;) {
    uint8_t n = 0;
    if (Stream->GetPosition() >= streamSize || Stream->Read(&n, 1) != 1 || n == 0) break;
    if (count + n > bytes->Size()) {
      auto larger = std::make_unique<TZeroBlock>(2 * bytes->Size());
      if (!larger->Data()) {
        Stream->SetPosition(entry);
        return 0;
      }
      std::memcpy(larger->Data(), bytes->Data(), static_cast<size_t>(count));
      bytes = std::move(larger);
    }
    const int64_t got = Stream->Read(bytes->Data() + count, n);
    count += std::max<int64_t>(got, 0);
    if (got < n) break;
  }
  if (count == 0) return 0;
  const int64_t after = Stream->GetPosition();
  TLzwDecoder decoder(bytes->Data(), static_cast<size_t>(count), size, Height, Width, Interlaced, Data);
  Stream->SetPosition(decoder.Run() ? after : entry);
  return decoder.Decoded();
}

void GifLzwEncodeStoppable(TStream* Stream, int32_t Height, int32_t Width, bool Interlaced, const uint8_t* Data,
                           int32_t BitsPerPixel, const std::atomic<bool>* Aborting) {
  const int bits = BitsPerPixel < 2 ? 2 : BitsPerPixel > 8 ? 8 : BitsPerPixel;
  TLzwEncoder(Stream, bits).Run(Data, Width, Height, Interlaced, Aborting);
}

void GifLzwEncode(TStream* Stream, int32_t Height, int32_t Width, bool Interlaced, const uint8_t* Data,
                  int32_t BitsPerPixel) {
  GifLzwEncodeStoppable(Stream, Height, Width, Interlaced, Data, BitsPerPixel, nullptr);
}

int64_t GifLzwMaxPixels(int64_t DataBytes, int MinCodeSize) {
  if (DataBytes <= 0) return 0;
  const int64_t codes = DataBytes * 8 / (std::clamp(MinCodeSize, 2, 9) + 1);
  constexpr int64_t kMaxLength = kMaxCodes;
  if (codes <= kMaxLength) return codes * (codes + 1) / 2;
  return kMaxLength * (kMaxLength + 1) / 2 + (codes - kMaxLength) * kMaxLength;
}
