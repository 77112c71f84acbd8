// Byte-level helpers of the codecs: little- and big-endian fields read from and
// written into byte buffers, exact reads, a forward reader that buffers a stream
// without reading past a limit, and (from vxpicturebound.h) the pixel limits every
// reader checks before it allocates.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "classes.h"
#include "vxpicturebound.h"


// Whether Available bytes of data can fill a picture whose pixels need at least
// Needed bytes in the file (its most compact coding). A picture that asks for more
// memory than its data can fill is refused before anything is allocated; a file
// cut short keeps some leeway (the rows its data misses stay empty), so that what
// is allocated stays bounded by the data.
inline bool VXDataCanFill(int64_t Available, int64_t Needed) {
  return Needed <= std::max<int64_t>(Available, 0) * 4 + 4096;
}

inline uint16_t VXGetLE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t VXGetLE32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
inline uint16_t VXGetBE16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t VXGetBE32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
inline void VXPutLE16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void VXPutLE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void VXPutBE16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
inline void VXPutBE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// Appends fields to a byte vector that a writer sends in one piece.
struct TVXByteWriter {
  std::vector<uint8_t> Data;
  void U8(uint32_t v) { Data.push_back(static_cast<uint8_t>(v)); }
  void LE16(uint32_t v) { U8(v); U8(v >> 8); }
  void LE32(uint32_t v) { LE16(v); LE16(v >> 16); }
  void BE16(uint32_t v) { U8(v >> 8); U8(v); }
  void BE32(uint32_t v) { BE16(v >> 16); BE16(v); }
  void Bytes(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    Data.insert(Data.end(), b, b + n);
  }
  void Zeros(size_t n) { Data.insert(Data.end(), n, 0); }
};

inline bool VXReadExact(TStream* Stream, void* Buffer, int64_t Count) {
  return Count <= 0 || Stream->Read(Buffer, Count) == Count;
}

// Reads a stream forward through a buffer, from its position on creation up to an
// absolute Limit (the stream's size by default). Bytes past the limit read as
// missing, never as leftovers. Sync puts the stream at the logical position.
class TVXByteReader {
 public:
  explicit TVXByteReader(TStream* Stream, int64_t Limit = -1)
      : FStream(Stream), FPos(Stream->GetPosition()), FLimit(Limit < 0 ? Stream->GetSize() : Limit) {
    FBuffer.resize(8192);
  }
  int64_t Position() const { return FPos - (FFill - FAt); }
  int64_t Limit() const { return FLimit; }
  bool AtEnd() {
    return FAt >= FFill && !Refill();
  }
  // The next byte, or -1 at the limit.
  int Get() {
    if (FAt >= FFill && !Refill()) return -1;
    return FBuffer[FAt++];
  }
  // Up to Count bytes; returns how many were read.
  int64_t Read(uint8_t* Dest, int64_t Count) {
    int64_t done = 0;
    while (done < Count) {
      if (FAt >= FFill) {
        // What the buffer would only pass on goes straight into the caller's memory.
        const int64_t want = std::min<int64_t>(Count - done, FLimit - FPos);
        if (want >= static_cast<int64_t>(FBuffer.size())) {
          FStream->SetPosition(FPos);
          const int64_t got = FStream->Read(Dest + done, want);
          if (got <= 0) {
            FLimit = FPos;
            break;
          }
          FPos += got;
          done += got;
          continue;
        }
        if (!Refill()) break;
      }
      const int64_t n = std::min<int64_t>(Count - done, FFill - FAt);
      std::memcpy(Dest + done, FBuffer.data() + FAt, static_cast<size_t>(n));
      FAt += static_cast<size_t>(n);
      done += n;
    }
    return done;
  }
  int64_t Skip(int64_t Count) {
    int64_t done = 0;
    const int64_t inBuffer = std::min<int64_t>(Count, static_cast<int64_t>(FFill - FAt));
    FAt += static_cast<size_t>(inBuffer);
    done = inBuffer;
    if (done < Count) {
      const int64_t step = std::min<int64_t>(Count - done, FLimit - FPos);
      if (step > 0) {
        FPos += step;
        done += step;
      }
    }
    return done;
  }
  void Sync() { FStream->SetPosition(Position()); }

 private:
  bool Refill() {
    FAt = FFill = 0;
    const int64_t want = std::min<int64_t>(static_cast<int64_t>(FBuffer.size()), FLimit - FPos);
    if (want <= 0) return false;
    FStream->SetPosition(FPos);
    const int64_t got = FStream->Read(FBuffer.data(), want);
    if (got <= 0) {
      FLimit = FPos;
      return false;
    }
    FFill = static_cast<size_t>(got);
    FPos += got;
    return true;
  }
  TStream* FStream;
  int64_t FPos;  // stream position after the buffered bytes
  int64_t FLimit;
  std::vector<uint8_t> FBuffer;
  size_t FAt = 0, FFill = 0;
};
