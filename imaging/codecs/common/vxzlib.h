// Deflate streams over zlib: a write-only stream that compresses into another
// stream, a read-only stream that inflates from another stream, and a one-shot
// inflate of a memory block. The zlib-wrapped format is used throughout.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <zlib.h>

#include "classes.h"
#include "sysutils.h"

TARNWICK_EXCEPTION(EZLibError, Exception);
TARNWICK_EXCEPTION(EZCompressionError, EZLibError);
TARNWICK_EXCEPTION(EZDecompressionError, EZLibError);

// Returns Code when it is not negative; raises the matching error with zlib's text
// for the code otherwise.
int VXCheckCompressResult(int Code);
int VXCheckDecompressResult(int Code);

// zlib's inflate, with data that asks for a preset dictionary reported as damaged
// (Z_DATA_ERROR): none is ever given, and that code would be asked for again and
// again by a caller that only stops on errors.
int VXInflate(z_stream& ZStream, int Flush);

int VXDeflateInit(z_stream& ZStream, int Level);
int VXInflateInit(z_stream& ZStream);

// Common part of the two streams: the underlying stream (not owned), where this
// stream will next read or write in it, zlib's state and a 64 KB transfer buffer.
class TCustomZStream : public TStream {
 public:
  static constexpr int32_t BufferSize = 65536;
  explicit TCustomZStream(TStream* Stream);
  ~TCustomZStream() override = default;

  // Fired once per full buffer written to or read from the underlying stream.
  std::function<void(TObject* Sender)> OnProgress;

 protected:
  virtual void DoProgress();
  TStream* FStrm;
  int64_t FStrmPos;
  z_stream FZRec{};
  std::unique_ptr<uint8_t[]> FBuffer;
};

// Compression level index 0..3: none, fastest, zlib's default, best.
class TZCompressionStream : public TCustomZStream {
 public:
  TZCompressionStream(TStream* Dest, int Level);
  // Finishes the zlib stream when Finish was not called; errors are lost there, so
  // callers that must know call Finish themselves.
  ~TZCompressionStream() override;
  // Writes the rest of the compressed data and ends the zlib stream. Idempotent.
  void Finish();
  // Writes out what is pending and lets later data refer to nothing before it
  // (a zlib full flush): the stream stays one stream. Long streams of picture data
  // compress much faster with such a restart every hundred kilobytes or so, for a
  // slightly larger output.
  void FullFlush();

  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  // Only Seek(0, soCurrent) is allowed: the number of uncompressed bytes written.
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;

 private:
  void RestorePosition();
  void FlushBuffer(int64_t Count);
  bool FFinished = false;
};

class TZDecompressionStream : public TCustomZStream {
 public:
  explicit TZDecompressionStream(TStream* Source);
  ~TZDecompressionStream() override;

  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  // Forward seeks read and discard; Seek(0, soBeginning) restarts at the start of
  // the compressed data; the result is the uncompressed position.
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;

 private:
  int64_t FStartPos;
};

// Output above this is refused when the caller gives no expected size.
constexpr int64_t VXInflateDefaultLimit = int64_t{1} << 30;

// Inflates the zlib data at Input into Output, which ends exactly as long as the
// inflated data. OutputEstimate (0: unknown) sizes the first allocation. When
// MaxOutput is positive the output stops after that many bytes, the rest of the
// data being of no interest to the caller; otherwise more than VXInflateDefaultLimit
// bytes raise. Corrupt data raises "data error", data that ends too soon "buffer error".
void VXDecompressBuffer(const void* Input, int32_t InputSize, std::vector<uint8_t>& Output,
                        int32_t OutputEstimate, int64_t MaxOutput = 0);
