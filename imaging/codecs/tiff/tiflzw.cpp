// TIFF LZW decoder and encoder (see tiflzw.h).
#include "tiflzw.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int32_t kClearCode = 256;
constexpr int32_t kEndCode = 257;
constexpr int32_t kFirstFree = 258;
constexpr int32_t kMaxEntries = 4096;
constexpr int32_t kLongestString = kMaxEntries;

// ---- decoder ------------------------------------------------------------------

// The table keeps each string as (prefix code, last byte) with its first byte and
// length, so that no entry needs memory of its own; strings are written backwards
// straight into the output buffer.
struct TTiffLzwDecoder {
  const uint8_t* Source = nullptr;
  int64_t SourceBits = 0;
  int64_t BitPosition = 0;
  int32_t RowLen = 0;
  std::vector<uint8_t> Output;  // RowLen + the longest string: no code can overflow it
  int32_t Held = 0;             // bytes of Output holding decoded data
  int32_t Width = 9;
  int32_t Previous = -1;
  int32_t Count = kFirstFree;
  bool Ended = false;  // end of data or end-of-information reached
  std::array<uint16_t, kMaxEntries + 1> Prefix{};
  std::array<uint8_t, kMaxEntries + 1> Last{};
  std::array<uint8_t, kMaxEntries + 1> First{};
  std::array<uint16_t, kMaxEntries + 1> Length{};

  TTiffLzwDecoder(const uint8_t* Data, int64_t DataSize, int32_t Row)
      : Source(Data), SourceBits(DataSize * 8), RowLen(Row), Output(static_cast<size_t>(Row) + kLongestString + 1) {
    for (int32_t i = 0; i < 256; ++i) {
      Last[i] = First[i] = static_cast<uint8_t>(i);
      Length[i] = 1;
    }
    Reset();
  }

  void Reset() {
    Count = kFirstFree;
    Width = 9;
  }

  // The next code, or -1 when the data does not hold one any more.
  int32_t ReadCode() {
    if (BitPosition + Width > SourceBits) return -1;
    const int64_t byte = BitPosition >> 3;
    const int64_t bytes = SourceBits >> 3;
    uint32_t window = 0;
    if (byte + 4 <= bytes) {
      window = (uint32_t{Source[byte]} << 24) | (uint32_t{Source[byte + 1]} << 16) | (uint32_t{Source[byte + 2]} << 8) |
               Source[byte + 3];
    } else {
      for (int64_t i = 0; i < 4; ++i) window = (window << 8) | (byte + i < bytes ? Source[byte + i] : 0u);
    }
    const uint32_t code = (window << (BitPosition & 7)) >> (32 - Width);
    BitPosition += Width;
    return static_cast<int32_t>(code);
  }

  // Appends the string of Code; false when the code has no entry.
  bool Emit(int32_t Code) {
    if (Code >= Count || Code == kClearCode || Code == kEndCode) return false;
    const int32_t len = Length[Code];
    uint8_t* out = Output.data() + Held + len - 1;
    int32_t c = Code;
    while (c > 255) {
      *out-- = Last[c];
      c = Prefix[c];
    }
    *out = static_cast<uint8_t>(c);
    Held += len;
    return true;
  }

  // Adds the string of Prev followed by the first byte of Code; false on a bad
  // reference or a full table.
  bool Add(int32_t Prev, int32_t Code) {
    if (Prev >= Count || Code >= Count || Prev == kClearCode || Prev == kEndCode) return false;
    if (Count >= kMaxEntries) return false;
    const int32_t e = Count;
    Prefix[e] = static_cast<uint16_t>(Prev);
    Last[e] = First[Code];
    First[e] = First[Prev];
    Length[e] = static_cast<uint16_t>(Length[Prev] + 1);
    ++Count;
    if (Count == 511) Width = 10;
    else if (Count == 1023) Width = 11;
    else if (Count == 2047) Width = 12;
    return true;
  }

  // One step of decoding; false on damaged data.
  bool Step() {
    const int32_t c = ReadCode();
    if (c < 0 || c == kEndCode) {
      Ended = true;
      return true;
    }
    if (c == kClearCode) {
      Reset();
      const int32_t d = ReadCode();
      if (d < 0 || d == kEndCode) {
        Ended = true;
        return true;
      }
      if (!Emit(d)) return false;
      Previous = d;
      return true;
    }
    if (Previous < 0) {
      // A strip that starts without a Clear code: the first code only names a byte.
      if (!Emit(c)) return false;
      Previous = c;
      return true;
    }
    if (c < Count) {
      if (!Emit(c)) return false;
      // A table already full keeps decoding with the codes it has.
      if (Count < kMaxEntries && !Add(Previous, c)) return false;
    } else if (c == Count) {
      if (!Add(Previous, Previous) || !Emit(Count - 1)) return false;
    } else {
      return false;
    }
    Previous = c;
    return true;
  }

  uint8_t* NextRow() {
    if (Held > RowLen) {
      std::memmove(Output.data(), Output.data() + RowLen, static_cast<size_t>(Held - RowLen));
      Held -= RowLen;
    } else {
      Held = 0;
    }
    while (Held < RowLen && !Ended)
      if (!Step()) return nullptr;
    if (Held < RowLen) std::memset(Output.data() + Held, 0, static_cast<size_t>(RowLen - Held));
    return Output.data();
  }
};

// ---- encoder ------------------------------------------------------------------

constexpr int32_t kHashSize = 5003;
constexpr int32_t kHashShift = 4;
constexpr int32_t kBlockSize = 254;

struct TTiffLzwEncoder {
  TStream* Stream = nullptr;
  std::array<uint8_t, kBlockSize> Block{};
  int32_t BlockCount = 0;
  uint32_t Accumulator = 0;  // filled from the top
  int32_t Bits = 0;
  int32_t Width = 9;
  int32_t MaxCode = 511;
  int32_t FreeCode = kFirstFree;
  bool ClearPending = false;
  int32_t PrefixCode = -1;  // -1 until the first byte arrives
  std::array<int32_t, kHashSize> Hash{};
  std::array<uint16_t, kHashSize> Codes{};

  explicit TTiffLzwEncoder(TStream* S) : Stream(S) { Hash.fill(-1); }

  void FlushBlock() {
    if (BlockCount > 0) Stream->WriteBuffer(Block.data(), BlockCount);
    BlockCount = 0;
  }
  void PutByte(uint8_t b) {
    Block[static_cast<size_t>(BlockCount++)] = b;
    if (BlockCount == kBlockSize) FlushBlock();
  }

  void Output(int32_t Code) {
    Accumulator |= static_cast<uint32_t>(Code) << (32 - Bits - Width);
    Bits += Width;
    while (Bits >= 8) {
      PutByte(static_cast<uint8_t>(Accumulator >> 24));
      Accumulator <<= 8;
      Bits -= 8;
    }
    if (ClearPending) {
      Width = 9;
      MaxCode = 511;
      ClearPending = false;
    } else if (FreeCode > MaxCode - 1) {
      ++Width;
      MaxCode = Width == 12 ? 4095 : (1 << Width) - 1;
    }
    if (Code == kEndCode) {
      if (Bits > 0) PutByte(static_cast<uint8_t>(Accumulator >> 24));
      Accumulator = 0;
      Bits = 0;
      FlushBlock();
    }
  }

  void Encode(const uint8_t* Data, int32_t Size) {
    int32_t i = 0;
    if (PrefixCode < 0) {
      if (Size <= 0) return;
      Output(kClearCode);
      PrefixCode = Data[0];
      i = 1;
    }
    int32_t prefix = PrefixCode;
    for (; i < Size; ++i) {
      const int32_t c = Data[i];
      const int32_t key = (c << 12) + prefix;
      int32_t slot = (c << kHashShift) ^ prefix;
      if (Hash[static_cast<size_t>(slot)] == key) {
        prefix = Codes[static_cast<size_t>(slot)];
        continue;
      }
      bool found = false;
      if (Hash[static_cast<size_t>(slot)] >= 0) {
        const int32_t step = slot == 0 ? 1 : kHashSize - slot;
        do {
          slot -= step;
          if (slot < 0) slot += kHashSize;
          if (Hash[static_cast<size_t>(slot)] == key) {
            prefix = Codes[static_cast<size_t>(slot)];
            found = true;
            break;
          }
        } while (Hash[static_cast<size_t>(slot)] > 0);
      }
      if (found) continue;
      Output(prefix);
      prefix = c;
      if (FreeCode > kMaxEntries - 3) {
        Hash.fill(-1);
        FreeCode = kFirstFree;
        ClearPending = true;
        Output(kClearCode);
      } else {
        Hash[static_cast<size_t>(slot)] = key;
        Codes[static_cast<size_t>(slot)] = static_cast<uint16_t>(FreeCode++);
      }
    }
    PrefixCode = prefix;
  }

  void Finish() {
    if (PrefixCode < 0) Output(kClearCode);
    else Output(PrefixCode);
    Output(kEndCode);
  }
};

}  // namespace

uint8_t* TiffLzwDecode(const uint8_t* Data, int64_t DataSize, int32_t RowLen, void*& State) {
  auto* d = static_cast<TTiffLzwDecoder*>(State);
  if (Data == nullptr) {
    delete d;
    State = nullptr;
    return nullptr;
  }
  if (d == nullptr) {
    if (RowLen <= 0 || DataSize < 0) return nullptr;
    d = new TTiffLzwDecoder(Data, DataSize, RowLen);
    State = d;
  }
  return d->NextRow();
}

void TiffLzwEncode(const uint8_t* Data, int32_t Size, TStream* Stream, void*& State) {
  auto* e = static_cast<TTiffLzwEncoder*>(State);
  if (Data == nullptr) {
    if (e == nullptr) return;
    State = nullptr;
    std::unique_ptr<TTiffLzwEncoder> owned(e);
    owned->Finish();
    return;
  }
  if (e == nullptr) {
    e = new TTiffLzwEncoder(Stream);
    State = e;
  }
  e->Encode(Data, Size);
}
