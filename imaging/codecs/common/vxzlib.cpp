// Deflate stream classes and the one-shot inflate of a memory block.
#include "vxzlib.h"

#include <algorithm>
#include <cstring>

namespace {

const char* const kInvalidOperation = "Invalid ZStream operation!";

// zlib's errors run from -1 to -6, so the negated code less one is the index: -3 takes entry 2,
// "data error". Other codes fall through to the numbered text.
String ZErrorText(int Code) {
  static const char* const kTexts[] = {"file error",          "stream error", "data error",
                                       "insufficient memory", "buffer error", "incompatible version"};
  if (Code <= -1 && Code >= -6) return kTexts[-Code - 1];
  return Format("zlib error %d", Code);
}

int InflateChecked(z_stream& z, int Flush) { return VXCheckDecompressResult(VXInflate(z, Flush)); }

constexpr int kLevels[4] = {Z_NO_COMPRESSION, Z_BEST_SPEED, Z_DEFAULT_COMPRESSION, Z_BEST_COMPRESSION};
// zlib counts in 32 bits: large transfers go through it in pieces of this size.
constexpr int64_t kMaxChunk = int64_t{1} << 30;

}  // namespace

int VXCheckCompressResult(int Code) {
  if (Code < 0) throw EZCompressionError(ZErrorText(Code));
  return Code;
}

int VXCheckDecompressResult(int Code) {
  if (Code < 0) throw EZDecompressionError(ZErrorText(Code));
  return Code;
}

int VXInflate(z_stream& ZStream, int Flush) {
  // A dictionary cannot be supplied by any caller of ours, so asking for one means
  // the data is not what it should be.
  const int r = inflate(&ZStream, Flush);
  return r == Z_NEED_DICT ? Z_DATA_ERROR : r;
}

int VXDeflateInit(z_stream& ZStream, int Level) { return deflateInit(&ZStream, Level); }
int VXInflateInit(z_stream& ZStream) { return inflateInit(&ZStream); }

// ---- TCustomZStream ------------------------------------------------------------

TCustomZStream::TCustomZStream(TStream* Stream)
    : FStrm(Stream), FStrmPos(Stream->GetPosition()), FBuffer(std::make_unique<uint8_t[]>(BufferSize)) {}

void TCustomZStream::DoProgress() {
  if (OnProgress) OnProgress(this);
}

// ---- TZCompressionStream --------------------------------------------------------

TZCompressionStream::TZCompressionStream(TStream* Dest, int Level) : TCustomZStream(Dest) {
  FZRec.next_out = FBuffer.get();
  FZRec.avail_out = BufferSize;
  // EnsureRange keeps the index inside the table: a Level of 7 uses entry 3, the best compression,
  // and -1 uses entry 0, none.
  VXCheckCompressResult(VXDeflateInit(FZRec, kLevels[EnsureRange(Level, 0, 3)]));
}

TZCompressionStream::~TZCompressionStream() {
  try {
    Finish();
  } catch (...) {
    // A destructor cannot report; Finish is the way to see write errors.
  }
  // Must follow Finish, which still needs zlib's state, and runs even when Finish raised, so that
  // state is released either way.
  deflateEnd(&FZRec);
}

// The underlying stream is shared with its owner, who may move it between calls. Each method that
// produces output calls this first, so the compressed data stays contiguous.
void TZCompressionStream::RestorePosition() {
  if (FStrm->GetPosition() != FStrmPos) FStrm->SetPosition(FStrmPos);
}

// Count is the filled part of FBuffer. The whole buffer is then handed back to zlib, and the new
// position is recorded for RestorePosition. With a Count of 0 nothing is written, but progress is
// still reported.
void TZCompressionStream::FlushBuffer(int64_t Count) {
  if (Count > 0) FStrm->WriteBuffer(FBuffer.get(), Count);
  FZRec.next_out = FBuffer.get();
  FZRec.avail_out = BufferSize;
  FStrmPos = FStrm->GetPosition();
  DoProgress();
}

void TZCompressionStream::Finish() {
  if (FFinished) return;
  // Set before any work, so when a write fails here the destructor's own call returns at once
  // instead of trying again.
  FFinished = true;
  FZRec.next_in = nullptr;
  FZRec.avail_in = 0;
  RestorePosition();
  // Z_FINISH has to be repeated until zlib reports the end of the stream; each earlier return
  // means the buffer was too small for what remained. Write and FullFlush leave room in the
  // buffer, so the first call can make progress.
  while (VXCheckCompressResult(deflate(&FZRec, Z_FINISH)) != Z_STREAM_END)
    FlushBuffer(BufferSize - static_cast<int64_t>(FZRec.avail_out));
  const int64_t rest = BufferSize - static_cast<int64_t>(FZRec.avail_out);
  // The last piece is written directly rather than through FlushBuffer, so it fires no progress
  // event.
  if (rest > 0) {
    FStrm->WriteBuffer(FBuffer.get(), rest);
    FStrmPos = FStrm->GetPosition();
  }
  FZRec.next_out = FBuffer.get();
  FZRec.avail_out = BufferSize;
}

void TZCompressionStream::FullFlush() {
  if (FFinished) throw EZCompressionError(kInvalidOperation);
  RestorePosition();
  FZRec.next_in = nullptr;
  FZRec.avail_in = 0;
  // Done when zlib leaves room in the buffer: all it had is then out.
  for (;;) {
    VXCheckCompressResult(deflate(&FZRec, Z_FULL_FLUSH));
    if (FZRec.avail_out != 0) break;
    FlushBuffer(BufferSize);
  }
  FlushBuffer(BufferSize - static_cast<int64_t>(FZRec.avail_out));
}

int64_t TZCompressionStream::Read(void*, int64_t) { throw EZCompressionError(kInvalidOperation); }

int64_t TZCompressionStream::Write(const void* Buffer, int64_t Count) {
  if (Count <= 0) return Count;
  if (FFinished) throw EZCompressionError(kInvalidOperation);
  RestorePosition();
  const auto* p = static_cast<const uint8_t*>(Buffer);
  for (int64_t done = 0; done < Count;) {
    // avail_in is a 32-bit count, so a write of 2.5 GB goes in as pieces of 1, 1 and 0.5 GB.
    const int64_t n = std::min(Count - done, kMaxChunk);
    FZRec.next_in = const_cast<Bytef*>(p + done);
    FZRec.avail_in = static_cast<uInt>(n);
    // deflate may stop early when the buffer is full, so it is called until the piece is consumed.
    // Emptying a full buffer at once gives the next call room. What does not fill the buffer stays
    // there until a later Write, FullFlush or Finish.
    while (FZRec.avail_in > 0) {
      VXCheckCompressResult(deflate(&FZRec, Z_NO_FLUSH));
      if (FZRec.avail_out == 0) FlushBuffer(BufferSize);
    }
    done += n;
  }
  return Count;
}

int64_t TZCompressionStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  if (Offset == 0 && Origin == TSeekOrigin::soCurrent) return static_cast<int64_t>(FZRec.total_in);
  throw EZCompressionError(kInvalidOperation);
}

// ---- TZDecompressionStream ------------------------------------------------------

TZDecompressionStream::TZDecompressionStream(TStream* Source) : TCustomZStream(Source), FStartPos(FStrmPos) {
  FZRec.next_in = FBuffer.get();
  // No input is held yet, which makes the first Read fetch from the source.
  FZRec.avail_in = 0;
  VXCheckDecompressResult(VXInflateInit(FZRec));
}

TZDecompressionStream::~TZDecompressionStream() { inflateEnd(&FZRec); }

// Returns fewer bytes than asked for when the compressed data or the source ends; damaged data
// raises. A Read after the end gets Z_STREAM_END from zlib again and returns 0.
int64_t TZDecompressionStream::Read(void* Buffer, int64_t Count) {
  if (Count <= 0) return 0;
  if (FStrm->GetPosition() != FStrmPos) FStrm->SetPosition(FStrmPos);
  auto* out = static_cast<uint8_t*>(Buffer);
  int64_t produced = 0;
  int r = Z_OK;
  while (produced < Count && r != Z_STREAM_END) {
    const int64_t want = std::min(Count - produced, kMaxChunk);
    FZRec.next_out = out + produced;
    FZRec.avail_out = static_cast<uInt>(want);
    for (;;) {
      // Tested before fetching, so a satisfied request reads nothing more from the source. Input
      // left over when the output fills first stays in FBuffer for the next Read.
      if (FZRec.avail_out == 0 || r == Z_STREAM_END) {
        // The source stands behind the whole fetched block. If 100 bytes of it were not used, it
        // moves back by 100, and dropping them here keeps them from being used twice.
        if (r == Z_STREAM_END && FZRec.avail_in > 0) {
          // Leave the source right after the compressed data.
          FStrm->Seek(-static_cast<int64_t>(FZRec.avail_in), TSeekOrigin::soCurrent);
          FStrmPos = FStrm->GetPosition();
          FZRec.avail_in = 0;
        }
        break;
      }
      if (FZRec.avail_in == 0) {
        const int64_t n = FStrm->Read(FBuffer.get(), BufferSize);
        if (n <= 0) break;
        FZRec.next_in = FBuffer.get();
        FZRec.avail_in = static_cast<uInt>(n);
        FStrmPos = FStrm->GetPosition();
        DoProgress();
      }
      r = InflateChecked(FZRec, Z_NO_FLUSH);
    }
    const int64_t got = want - static_cast<int64_t>(FZRec.avail_out);
    produced += got;
    // A short piece means the stream or the source ended, so another round could add nothing.
    if (got < want) break;
  }
  return produced;
}

int64_t TZDecompressionStream::Write(const void*, int64_t) { throw EZDecompressionError(kInvalidOperation); }

int64_t TZDecompressionStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  const auto total = [this] { return static_cast<int64_t>(FZRec.total_out); };
  if (Offset == 0 && Origin == TSeekOrigin::soBeginning) {
    // Resets total_out as well, so the reported position is 0 again. Input still buffered belongs
    // to the old position and must be dropped before the source is moved back.
    VXCheckDecompressResult(inflateReset(&FZRec));
    FZRec.next_in = FBuffer.get();
    FZRec.avail_in = 0;
    FStrm->SetPosition(FStartPos);
    FStrmPos = FStartPos;
  } else if ((Offset >= 0 && Origin == TSeekOrigin::soCurrent) ||
             (Origin == TSeekOrigin::soBeginning && Offset > total())) {
    // Turns the target into a distance: at position 1000, a seek to 21000 leaves 20000 bytes,
    // skipped as 8192, 8192 and 3616.
    if (Origin == TSeekOrigin::soBeginning) Offset -= total();
    uint8_t skip[8192];
    while (Offset > 0) {
      const int64_t n = std::min<int64_t>(Offset, sizeof skip);
      ReadBuffer(skip, n);
      Offset -= n;
    }
  } else if (Offset == 0 && Origin == TSeekOrigin::soEnd) {
    uint8_t skip[8192];
    // The length is not known in advance, so everything left is inflated and total_out then gives
    // the end position.
    while (Read(skip, sizeof skip) > 0) {
    }
  } else {
    throw EZDecompressionError(kInvalidOperation);
  }
  return total();
}

// ---- VXDecompressBuffer -----------------------------------------------------------

void VXDecompressBuffer(const void* Input, int32_t InputSize, std::vector<uint8_t>& Output,
                        int32_t OutputEstimate, int64_t MaxOutput) {
  Output.clear();
  // Missing input is treated as empty, and inflate then reports it as a buffer error.
  if (InputSize < 0 || Input == nullptr) InputSize = 0;
  const int64_t limit = MaxOutput > 0 ? MaxOutput : VXInflateDefaultLimit;
  // The input size rounded up to a multiple of 256, and at least 256: 1000 bytes give 1024, 0
  // gives 256.
  const int64_t step = std::max<int64_t>(256, (int64_t{InputSize} + 255) / 256 * 256);
  int64_t size = std::min<int64_t>(OutputEstimate > 0 ? OutputEstimate : step, limit);
  Output.resize(static_cast<size_t>(size));

  z_stream z{};
  z.next_in = static_cast<Bytef*>(const_cast<void*>(Input));
  z.avail_in = static_cast<uInt>(InputSize);
  z.next_out = Output.data();
  z.avail_out = static_cast<uInt>(size);
  VXCheckDecompressResult(VXInflateInit(z));
  // Releases zlib's state when anything below raises. It is created only after the initialization
  // succeeded.
  struct EndGuard {
    z_stream& z;
    bool ended = false;
    ~EndGuard() {
      if (!ended) inflateEnd(&z);
    }
  } guard{z};

  for (;;) {
    if (InflateChecked(z, Z_NO_FLUSH) == Z_STREAM_END) break;
    if (z.avail_out != 0) continue;  // input ran out: the next call reports it
    const auto produced = static_cast<int64_t>(z.total_out);
    if (produced >= limit) {
      if (MaxOutput > 0) break;  // everything the caller expects is there
      // The data may end exactly at the limit: one more byte of room tells.
      uint8_t probe;
      z.next_out = &probe;
      z.avail_out = 1;
      // The end must be reached with the probe byte unused; if it was filled, the data is longer
      // than the limit.
      if (InflateChecked(z, Z_NO_FLUSH) == Z_STREAM_END && z.avail_out == 1) break;
      throw EZDecompressionError("Inflated data exceeds the size limit");
    }
    // Doubling keeps the number of reallocations low, and the step helps when the estimate was
    // small: an estimate of 100 with a step of 1024 grows to 1124, then 2248. The size stays
    // within the limit.
    size = std::min(limit, std::max(size * 2, size + step));
    Output.resize(static_cast<size_t>(size));
    // Growing the vector may move its memory, so the output pointer is computed afresh behind the
    // bytes already produced.
    z.next_out = Output.data() + produced;
    z.avail_out = static_cast<uInt>(size - produced);
  }
  // Set before the explicit inflateEnd, so that an error raised from its result does not end the
  // stream a second time.
  guard.ended = true;
  const auto total = static_cast<size_t>(z.total_out);
  VXCheckDecompressResult(inflateEnd(&z));
  // Cuts off the part of the last allocation that was not filled.
  Output.resize(std::min(total, Output.size()));
  Output.shrink_to_fit();
}
