// The image library's own streams: a stream that stores nothing, a read-ahead
// wrapper over another stream, a file stream with the library's open modes, and
// the length-prefixed string routines.
#pragma once

#include <cstdint>
#include <memory>

#include "classes.h"

// Counts bytes without storing them: reads and writes only advance the position,
// and the size is the largest position reached (to learn an encoded size).
class TNulStream : public TStream {
 public:
  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  // soEnd follows the framework's convention: the position becomes Size + Offset.
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;

 private:
  int64_t FPosition = 0;
  int64_t FSize = 0;
};

// Reads another stream (not owned) through a buffer, touching the source once per
// buffer. The size is taken at creation; reads never go past it. Created relative,
// positions and the size count from where the source stood at creation.
class TVXBufferedReadStream : public TStream {
 public:
  TVXBufferedReadStream(TStream* Source, bool Relative, int32_t BufferSize);

  // Replaces the buffer (at least one byte) and fills it at the current position.
  void SetBufferSize(int32_t n);
  int32_t GetBufferSize() const { return FBufferSize; }

  // A request larger than the buffer enlarges the buffer first, so that it is
  // served in one call.
  int64_t Read(void* Buffer, int64_t Count) override;
  // Raises Exception "TVXBufferedReadStream cannot write!".
  int64_t Write(const void* Buffer, int64_t Count) override;
  // soEnd follows the framework's convention: the position becomes Size + Offset.
  // Positions before the origin clamp to it.
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  // The size taken at creation: asking for it moves nothing and reads nothing again.
  int64_t GetSize() override { return FSize - FOrigin; }

 private:
  void Fill();
  TStream* FSource;
  int32_t FBufferSize = 0;
  std::unique_ptr<uint8_t[]> FBuffer;
  int64_t FPosition = 0;  // absolute, in the source
  int32_t FConsumed = 0;  // bytes of the buffer used since the last fill
  int32_t FFilled = 0;    // bytes the last fill delivered
  int64_t FSize = 0;
  int64_t FOrigin = 0;
};

// Open modes of TVXWideFileStream: 0xFFFF creates (or truncates); anything else is
// a framework open mode (access in bits 0..1, share mode in bits 4..7).
constexpr uint16_t fmVXCreate = 0xFFFF;

// Creates (or truncates) a file for reading and writing, unshared. -1 on failure.
int VXFileCreateW(const String& FileName);
// Opens an existing file: access 0 read, 1 write, 2 both; share 0..4 as the
// framework's share modes (advisory locks). -1 on failure or an unknown mode.
int VXFileOpenW(const String& FileName, uint16_t Mode);

// A file stream that owns its descriptor. Raises EFCreateError "Cannot create file
// "%s". %s" or EFOpenError "Cannot open file "%s". %s" with the full file name and
// the system's error text.
class TVXWideFileStream : public THandleStream {
 public:
  TVXWideFileStream(const String& FileName, uint16_t Mode);
  ~TVXWideFileStream() override;
};

// A 32-bit little-endian length, then the characters.
void VXWriteStringToStream(TStream* Stream, const String& S);
// Raises EReadError when the length is negative or larger than the bytes left.
void VXReadStringFromStream(TStream* Stream, String& S);
