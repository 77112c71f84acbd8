// Null, buffered-read and file streams of the image library.
#include "vxstreams.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "fileerror.h"

// ---- TNulStream -----------------------------------------------------------

int64_t TNulStream::Read(void*, int64_t Count) {
  // The buffer is never touched, so a reader's memory keeps its old contents although the full
  // Count is reported. Write relies on this when it passes a null pointer.
  if (Count <= 0) return 0;
  FPosition += Count;
  FSize = std::max(FSize, FPosition);
  return Count;
}

int64_t TNulStream::Write(const void*, int64_t Count) { return Read(nullptr, Count); }

int64_t TNulStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  switch (Origin) {
    case TSeekOrigin::soBeginning: FPosition = std::max<int64_t>(Offset, 0); break;
    case TSeekOrigin::soCurrent: FPosition = std::max<int64_t>(FPosition + Offset, 0); break;
    // Returns before the size is updated, so a seek from the end never changes FSize, whereas the
    // other two origins can extend it.
    case TSeekOrigin::soEnd: FPosition = std::max<int64_t>(FSize + Offset, 0); return FPosition;
  }
  FSize = std::max(FSize, FPosition);
  return FPosition;
}

// ---- TVXBufferedReadStream ------------------------------------------------

TVXBufferedReadStream::TVXBufferedReadStream(TStream* Source, bool Relative, int32_t BufferSize) : FSource(Source) {
  // Position, origin and size must be set before SetBufferSize, because that already fills the
  // buffer from them. Source must outlive this object. Without Relative the origin is 0, yet
  // reading still starts where the source stands.
  FPosition = Source->GetPosition();
  FOrigin = Relative ? FPosition : 0;
  FSize = Source->GetSize();
  SetBufferSize(BufferSize);
}

void TVXBufferedReadStream::SetBufferSize(int32_t n) {
  n = std::max(n, 1);
  // The old buffer is released before the new one is allocated, so the two never exist together.
  // Unread bytes in it are not lost: Fill reads them again from FPosition.
  FBuffer.reset();
  FBuffer = std::make_unique<uint8_t[]>(static_cast<size_t>(n));
  FBufferSize = n;
  Fill();
}

// Afterwards the first buffer byte corresponds to FPosition. Read and Seek keep the rule that
// FPosition - FConsumed is the source offset of that byte.
void TVXBufferedReadStream::Fill() {
  FConsumed = 0;
  FFilled = 0;
  int64_t want = std::min<int64_t>(FBufferSize, FSize - FPosition);
  // At or past the end the buffer simply stays empty, and the source is not touched.
  if (want <= 0) return;
  // The source is positioned before each fill, so others may move it between fills.
  FSource->Seek(FPosition, TSeekOrigin::soBeginning);
  int64_t got = FSource->Read(FBuffer.get(), want);
  // A negative result from the source counts as nothing delivered, which Read takes as the end.
  FFilled = static_cast<int32_t>(std::clamp<int64_t>(got, 0, want));
}

int64_t TVXBufferedReadStream::Read(void* Buffer, int64_t Count) {
  if (Count <= 0 || FPosition >= FSize) return 0;
  int64_t result = std::min(Count, FSize - FPosition);
  // The buffer size is a 32-bit number, so a larger request is cut here and the caller gets a
  // short count.
  if (result > INT32_MAX) result = INT32_MAX;
  // The larger buffer is kept afterwards: a request of 10000 bytes on a 4096-byte buffer leaves it
  // at 10000.
  if (FBufferSize < result) SetBufferSize(static_cast<int32_t>(result));
  auto* dest = static_cast<uint8_t*>(Buffer);
  int64_t done = 0;
  while (done < result) {
    int64_t chunk = std::min<int64_t>(result - done, FFilled - FConsumed);
    if (chunk <= 0) {
      // Only what the last fill delivered is handed out: a source shorter than the
      // size it reported ends the read instead of exposing stale buffer bytes.
      Fill();
      if (FFilled == 0) break;
      continue;
    }
    std::memcpy(dest + done, FBuffer.get() + FConsumed, static_cast<size_t>(chunk));
    // Both counters advance together, or Seek would compute a wrong buffer start.
    FConsumed += static_cast<int32_t>(chunk);
    FPosition += chunk;
    done += chunk;
  }
  return done;
}

int64_t TVXBufferedReadStream::Write(const void*, int64_t) { throw Exception("TVXBufferedReadStream cannot write!"); }

int64_t TVXBufferedReadStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  int64_t pos = FPosition;
  switch (Origin) {
    case TSeekOrigin::soBeginning: pos = FOrigin + Offset; break;
    case TSeekOrigin::soCurrent: pos = FPosition + Offset; break;
    case TSeekOrigin::soEnd: pos = FSize + Offset; break;
  }
  // There is no upper clamp: a position past the end is accepted, and Read then returns 0.
  pos = std::max(pos, FOrigin);
  if (pos != FPosition) {
    // A position inside what the last fill delivered is served from the buffer: the
    // parsers that seek back and forth within a few kilobytes read nothing again.
    const int64_t start = FPosition - FConsumed;
    // If a fill at 1000 delivered 4096 bytes, a seek to 5000 only sets FConsumed to 4000, while
    // 5096 is the first position that needs a new fill.
    if (pos >= start && pos < start + FFilled) {
      FConsumed = static_cast<int32_t>(pos - start);
      FPosition = pos;
    } else {
      FPosition = pos;
      Fill();
    }
  }
  return FPosition - FOrigin;
}

// ---- file routines --------------------------------------------------------

static bool LockForShare(int fd, int share) {
  // Share part: 0 compatibility and 1 exclusive share nothing, 2 lets others
  // read, 3 lets others write, 4 lets others do both.
  int lock = share == 4 ? 0 : (share == 2 ? LOCK_SH : LOCK_EX);
  // LOCK_NB makes a conflict fail at once instead of waiting. Share 3 takes the exclusive lock
  // like 0 and 1, as flock has no mode that admits writers only. Share 4 takes no lock at all.
  return lock == 0 || ::flock(fd, lock | LOCK_NB) == 0;
}

int VXFileCreateW(const String& FileName) {
  int fd = ::open(FileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  if (!LockForShare(fd, 0)) {
    // close may overwrite errno, which the caller reports.
    int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

int VXFileOpenW(const String& FileName, uint16_t Mode) {
  // Mode 0x21, for example, is access 1 (write) with share 2. Access 3 and shares above 4 are
  // refused before the file is touched.
  int access = Mode & 3;
  int share = (Mode & 0xF0) >> 4;
  if (access > 2 || share > 4) {
    errno = EINVAL;
    return -1;
  }
  static const int kFlags[] = {O_RDONLY, O_WRONLY, O_RDWR};
  int fd = ::open(FileName.c_str(), kFlags[access] | O_CLOEXEC);
  if (fd < 0) return -1;
  if (!LockForShare(fd, share)) {
    ::close(fd);
    // Set after close, so that a sharing conflict reaches the caller as one fixed error code.
    errno = EBUSY;
    return -1;
  }
  return fd;
}

static String ExpandFileName(const String& name) {
  // Only makes the name absolute for the error messages; "." and ".." parts are not resolved.
  if (!name.empty() && name[0] == '/') return name;
  char cwd[PATH_MAX];
  if (!::getcwd(cwd, sizeof cwd)) return name;
  return IncludeTrailingPathDelimiter(cwd) + name;
}

// When this throws, the destructor of this class does not run; nothing is left open, because no
// descriptor was obtained.
TVXWideFileStream::TVXWideFileStream(const String& FileName, uint16_t Mode) : THandleStream(-1) {
  // The reason is kept as well, so that the program can tell the user in its words.
  if (Mode == fmVXCreate) {
    FHandle = VXFileCreateW(FileName);
    if (FHandle < 0) {
      SetLastFileError(errno);
      throw EFCreateError(Format("Cannot create file \"%s\". %s", ExpandFileName(FileName).c_str(), std::strerror(errno)));
    }
  } else {
    FHandle = VXFileOpenW(FileName, Mode);
    if (FHandle < 0) {
      SetLastFileError(errno);
      throw EFOpenError(Format("Cannot open file \"%s\". %s", ExpandFileName(FileName).c_str(), std::strerror(errno)));
    }
  }
}

TVXWideFileStream::~TVXWideFileStream() {
  if (FHandle >= 0) ::close(FHandle);
}

// ---- strings --------------------------------------------------------------

void VXWriteStringToStream(TStream* Stream, const String& S) {
  // VXReadStringFromStream takes the length as a signed number, so longer strings could not be
  // read back.
  if (S.size() > static_cast<size_t>(INT32_MAX)) throw EWriteError("String too long for the stream");
  uint32_t n = static_cast<uint32_t>(S.size());
  // Built byte by byte, so the stored form does not depend on the processor: a length of 300 is
  // written as 2C 01 00 00 in hex.
  uint8_t len[4] = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 24)};
  Stream->WriteBuffer(len, 4);
  Stream->WriteBuffer(S.data(), static_cast<int64_t>(S.size()));
}

void VXReadStringFromStream(TStream* Stream, String& S) {
  uint8_t len[4];
  Stream->ReadBuffer(len, 4);
  int32_t n = static_cast<int32_t>(uint32_t{len[0]} | uint32_t{len[1]} << 8 | uint32_t{len[2]} << 16 | uint32_t{len[3]} << 24);
  // The length is checked against the bytes left before memory is reserved, so a damaged length
  // cannot cause a huge allocation. S keeps its old value when the check raises.
  int64_t left = Stream->GetSize() - Stream->GetPosition();
  if (n < 0 || n > left) throw EReadError(Format("Invalid string length %d in stream", n));
  S.assign(static_cast<size_t>(n), '\0');
  Stream->ReadBuffer(S.data(), n);
}
