// The object model and the stream classes of the runtime.
#include "classes.h"
#include "fileerror.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <typeinfo>

// Holds the base of the object model and the streams built on it. Components form a tree in which
// an owner deletes its children, and Notification runs down that tree so that references to a
// dying component can be dropped. The stream base builds exact reads, exact writes and copying on
// the Read, Write and Seek of its descendants, which work on memory or on a file descriptor. Short
// transfers come back as counts and become exceptions only in ReadBuffer and WriteBuffer. System
// error codes of file work are kept per thread.
String TObject::ClassName() const {
  const char* mangled = typeid(*this).name();
  int status = 0;
  // The demangled text is allocated with malloc and must be freed here; on failure d is null,
  // which free accepts.
  char* d = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  String r = (status == 0 && d) ? String(d) : String(mangled);
  std::free(d);
  return r;
}

// Hands out the next value if it has the wanted kind. Both checks come before the position moves,
// so after an exception the same value is still next. The reference points into FValues, so the
// callers above the stream code copy what they need at once.
const TReader::TValue& TReader::Next(TValue::TKind Kind) {
  if (FPos >= FValues.size()) throw EReadError("Stream read error");
  const TValue& v = FValues[FPos];
  if (v.Kind != Kind) throw EReadError("Invalid property value");
  ++FPos;
  return v;
}
bool TReader::ReadBoolean() { return Next(TValue::vaBoolean).Int != 0; }
String TReader::ReadIdent() { return Next(TValue::vaIdent).Text; }
std::vector<String> TReader::ReadSet() { return Next(TValue::vaSet).Names; }
int64_t TReader::ReadInteger() { return Next(TValue::vaInteger).Int; }
String TReader::ReadString() { return Next(TValue::vaString).Text; }

// The source does the copying through its AssignTo. When it does not override that, the base
// AssignTo turns back to the target's AssignError, which throws with both class names.
void TPersistent::Assign(TPersistent* Source) {
  if (Source) Source->AssignTo(this);
  else AssignError(nullptr);
}

void TPersistent::AssignTo(TPersistent* Dest) { Dest->AssignError(this); }

void TPersistent::AssignError(TPersistent* Source) {
  String src = Source ? Source->ClassName() : String("nil");
  throw EConvertError("Cannot assign a " + src + " to a " + ClassName());
}

TComponent::TComponent(TComponent* AOwner) {
  // Runs inside the base constructor, so the owner's opInsert notification sees an object whose
  // derived parts do not exist yet.
  if (AOwner) AOwner->InsertComponent(this);
}

// The order matters: the whole subtree is marked as going first, then outside references are
// dropped, then the children are deleted, and the owner is left last. Derived parts are already
// gone, so virtual calls on this object reach only the versions of this class.
TComponent::~TComponent() {
  Destroying();
  // Tell everyone who asked that we are going; they drop their references.
  while (!FFreeNotifies.empty()) {
    TComponent* c = FFreeNotifies.back();
    FFreeNotifies.pop_back();
    // Clears the link on the other side too, so that c does not come back to this object when it
    // is destroyed later.
    c->RemoveFreeNotification(this);
    c->Notification(this, TOperation::opRemove);
  }
  while (!FComponents.empty()) {
    TComponent* c = FComponents.back();
    // Detached before the delete: with its owner cleared, the child's destructor does not call
    // back into this list. Children go in reverse order of insertion.
    RemoveComponent(c);
    delete c;
  }
  if (FOwner) FOwner->RemoveComponent(this);
}

void TComponent::Destroying() {
  // An object already marked has passed the mark on, so its subtree is not walked again.
  if (FComponentState.Contains(TComponentStateItem::csDestroying)) return;
  FComponentState.Include(TComponentStateItem::csDestroying);
  for (TComponent* c : FComponents) c->Destroying();
}

// Reaches the children present now; InsertComponent does not pass the flag to those added later.
void TComponent::SetDesigning(bool v) {
  if (v) FComponentState.Include(TComponentStateItem::csDesigning);
  else FComponentState.Exclude(TComponentStateItem::csDesigning);
  for (TComponent* c : FComponents) c->SetDesigning(v);
}

// Unlike SetDesigning this does not descend to the children. Loaded runs after both flags are
// cleared, and on each call with false, even when no loading was going on.
void TComponent::SetLoading(bool v) {
  if (v) {
    FComponentState.Include(TComponentStateItem::csLoading);
    FComponentState.Include(TComponentStateItem::csReading);
  } else {
    FComponentState.Exclude(TComponentStateItem::csLoading);
    FComponentState.Exclude(TComponentStateItem::csReading);
    Loaded();
  }
}

void TComponent::Loaded() {}

void TComponent::InsertComponent(TComponent* c) {
  if (!c || c->FOwner == this) return;
  // Leaving the former owner first keeps a component in one list only, so it is deleted once.
  if (c->FOwner) c->FOwner->RemoveComponent(c);
  FComponents.push_back(c);
  c->FOwner = this;
  Notification(c, TOperation::opInsert);
}

void TComponent::RemoveComponent(TComponent* c) {
  auto it = std::find(FComponents.begin(), FComponents.end(), c);
  if (it == FComponents.end()) return;
  // Sent while c is still in the list, so c hears of its own removal as well. Handlers must not
  // add or remove components of this owner, because the iterator is used again below.
  Notification(c, TOperation::opRemove);
  FComponents.erase(it);
  c->FOwner = nullptr;
}

// Registers both ways, so whichever of the two dies first tells the other. Repeated calls add
// nothing.
void TComponent::FreeNotification(TComponent* AComponent) {
  if (!AComponent || AComponent == this) return;
  if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent) == FFreeNotifies.end())
    FFreeNotifies.push_back(AComponent);
  if (std::find(AComponent->FFreeNotifies.begin(), AComponent->FFreeNotifies.end(), this) ==
      AComponent->FFreeNotifies.end())
    AComponent->FFreeNotifies.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* AComponent) {
  std::erase(FFreeNotifies, AComponent);
  if (AComponent) std::erase(AComponent->FFreeNotifies, this);
}

// On a removal the free-notification link is cut first, then the news goes down to the children.
// An override that does not call this version stops it for its own subtree.
void TComponent::Notification(TComponent* AComponent, TOperation Operation) {
  if (Operation == TOperation::opRemove && AComponent) RemoveFreeNotification(AComponent);
  for (TComponent* c : FComponents) c->Notification(AComponent, Operation);
}

// ---- TStream --------------------------------------------------------------

int64_t TStream::GetSize() {
  // Measures by seeking to the end and back, so the stream must be able to seek; the position is
  // unchanged afterwards.
  int64_t pos = Seek(0, TSeekOrigin::soCurrent);
  int64_t size = Seek(0, TSeekOrigin::soEnd);
  Seek(pos, TSeekOrigin::soBeginning);
  return size;
}

void TStream::SetSize(int64_t) { throw EStreamError("Stream size cannot be changed"); }

// All or nothing for the caller: a short read throws, but the bytes already read stay consumed. A
// count of zero or less does nothing.
void TStream::ReadBuffer(void* Buffer, int64_t Count) {
  if (Count > 0 && Read(Buffer, Count) != Count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* Buffer, int64_t Count) {
  if (Count > 0 && Write(Buffer, Count) != Count) throw EWriteError("Stream write error");
}

int64_t TStream::CopyFrom(TStream* Source, int64_t Count) {
  // Zero means the whole source from its start, whatever its position; any other count is taken
  // from the current position.
  if (Count == 0) {
    Source->SetPosition(0);
    Count = Source->GetSize();
  }
  // At most 1 MiB is held at a time: 2.5 MiB go over as 1, 1 and 0.5.
  std::vector<uint8_t> buf(static_cast<size_t>(std::min<int64_t>(Count, 1 << 20)));
  int64_t left = Count;
  while (left > 0) {
    int64_t n = std::min<int64_t>(left, static_cast<int64_t>(buf.size()));
    Source->ReadBuffer(buf.data(), n);
    WriteBuffer(buf.data(), n);
    left -= n;
  }
  return Count;
}

// ---- memory streams -------------------------------------------------------

void TCustomMemoryStream::SetPointer(uint8_t* Ptr, int64_t Size) {
  FMemory = Ptr;
  FSize = Size;
}

int64_t TCustomMemoryStream::Read(void* Buffer, int64_t Count) {
  if (Count <= 0 || FPosition >= FSize || FPosition < 0) return 0;
  int64_t n = std::min(Count, FSize - FPosition);
  std::memcpy(Buffer, FMemory + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

int64_t TCustomMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  switch (Origin) {
    case TSeekOrigin::soBeginning: FPosition = Offset; break;
    case TSeekOrigin::soCurrent: FPosition += Offset; break;
    case TSeekOrigin::soEnd: FPosition = FSize + Offset; break;
  }
  // Held at zero from below but not at the end: a position past the end reads nothing, and a
  // growing write there fills the gap.
  if (FPosition < 0) FPosition = 0;
  return FPosition;
}

void TCustomMemoryStream::SaveToStream(TStream* Stream) { Stream->WriteBuffer(FMemory, FSize); }

void TCustomMemoryStream::SaveToFile(const String& FileName) {
  TFileStream f(FileName, fmCreate);
  SaveToStream(&f);
}

TMemoryStream::~TMemoryStream() { std::free(FMemory); }

void TMemoryStream::SetCapacity(int64_t NewCapacity) {
  if (NewCapacity == FCapacity) return;
  if (NewCapacity == 0) {
    std::free(FMemory);
    FMemory = nullptr;
    FCapacity = 0;
    return;
  }
  // The result goes to a separate pointer because a failed realloc leaves the old block valid; the
  // stream then keeps its data when the exception is thrown.
  auto* p = static_cast<uint8_t*>(std::realloc(FMemory, static_cast<size_t>(NewCapacity)));
  if (!p) throw EOutOfMemory("Out of memory while expanding memory stream");
  FMemory = p;
  FCapacity = NewCapacity;
}

void TMemoryStream::SetSize(int64_t NewSize) {
  if (NewSize < 0) NewSize = 0;
  // Grows by at least half to save reallocations: from a capacity of 1000, a size of 1001 gives
  // 1500. Shrinking to a size above zero keeps the block.
  if (NewSize > FCapacity) SetCapacity(std::max(NewSize, FCapacity + FCapacity / 2));
  else if (NewSize == 0) SetCapacity(0);
  // New bytes read as zero, also where the block still holds data from before a shrink.
  if (NewSize > FSize) std::memset(FMemory + FSize, 0, static_cast<size_t>(NewSize - FSize));
  FSize = NewSize;
  if (FPosition > FSize) FPosition = FSize;
}

int64_t TMemoryStream::Write(const void* Buffer, int64_t Count) {
  if (Count <= 0 || FPosition < 0) return 0;
  int64_t end = FPosition + Count;
  if (end > FSize) {
    // Doubles, with 256 bytes at least, so many small writes cost few reallocations: at capacity
    // 256, a write ending at 300 gives 512.
    if (end > FCapacity) SetCapacity(std::max<int64_t>(end, std::max<int64_t>(FCapacity * 2, 256)));
    // After a seek past the end, the bytes between the old end and the write are cleared.
    if (FPosition > FSize) std::memset(FMemory + FSize, 0, static_cast<size_t>(FPosition - FSize));
    FSize = end;
  }
  std::memcpy(FMemory + FPosition, Buffer, static_cast<size_t>(Count));
  FPosition = end;
  return Count;
}

void TMemoryStream::Clear() {
  SetCapacity(0);
  FSize = 0;
  FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream* Stream) {
  Stream->SetPosition(0);
  int64_t n = Stream->GetSize();
  SetSize(n);
  if (n) Stream->ReadBuffer(FMemory, n);
  FPosition = 0;
}

void TMemoryStream::LoadFromFile(const String& FileName) {
  TFileStream f(FileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(&f);
}

// The block never grows: with size 10 and position 8, a write of 5 stores 2 bytes and returns 2,
// which WriteBuffer turns into an exception.
int64_t TFixedMemoryStream::Write(const void* Buffer, int64_t Count) {
  if (Count <= 0 || FPosition < 0 || FPosition >= FSize) return 0;
  int64_t n = std::min(Count, FSize - FPosition);
  std::memcpy(FMemory + FPosition, Buffer, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

TStringStream::TStringStream(const String& s) {
  if (!s.empty()) WriteBuffer(s.data(), static_cast<int64_t>(s.size()));
  // The write leaves the position at the end; reading is to start at the front.
  SetPosition(0);
}

String TStringStream::DataString() { return String(reinterpret_cast<const char*>(Memory()), static_cast<size_t>(GetSize())); }

// ---- file streams ---------------------------------------------------------

int64_t THandleStream::Read(void* Buffer, int64_t Count) {
  int64_t done = 0;
  auto* p = static_cast<uint8_t*>(Buffer);
  // One read call may return less than asked, as from a pipe, so it repeats until the count is
  // met, the data ends or an error occurs. An interrupted call is tried again. An error shows only
  // as a short count.
  while (done < Count) {
    ssize_t n = ::read(FHandle, p + done, static_cast<size_t>(std::min<int64_t>(Count - done, 1 << 30)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  return done;
}

namespace {
// A successful call does not clear it, so set it to 0 first when the value is to tell about one
// operation.
thread_local int GLastFileError = 0;
}  // namespace

int GetLastFileError() { return GLastFileError; }
void SetLastFileError(int Error) { GLastFileError = Error; }

int64_t THandleStream::Write(const void* Buffer, int64_t Count) {
  int64_t done = 0;
  auto* p = static_cast<const uint8_t*>(Buffer);
  while (done < Count) {
    ssize_t n = ::write(FHandle, p + done, static_cast<size_t>(std::min<int64_t>(Count - done, 1 << 30)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that makes no progress without an error has met the end of the room.
      SetLastFileError(n < 0 ? errno : ENOSPC);
      break;
    }
    done += n;
  }
  return done;
}

int64_t THandleStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  int whence = Origin == TSeekOrigin::soBeginning ? SEEK_SET : (Origin == TSeekOrigin::soCurrent ? SEEK_CUR : SEEK_END);
  off_t r = ::lseek(FHandle, static_cast<off_t>(Offset), whence);
  return r < 0 ? -1 : static_cast<int64_t>(r);
}

void THandleStream::SetSize(int64_t NewSize) {
  if (::ftruncate(FHandle, static_cast<off_t>(NewSize)) != 0) {
    SetLastFileError(errno);
    throw EStreamError("Stream size cannot be changed");
  }
  // ftruncate leaves the offset alone, and a write from beyond the new end would leave a gap.
  if (GetPosition() > NewSize) Seek(NewSize, TSeekOrigin::soBeginning);
}

TFileStream::TFileStream(const String& FileName, uint16_t Mode) : THandleStream(-1), FFileName(FileName) {
  int flags;
  bool create = (Mode & 0xFF00) == fmCreate;
  if (create) flags = O_RDWR | O_CREAT | O_TRUNC;
  else if ((Mode & 3) == fmOpenWrite) flags = O_WRONLY;
  else if ((Mode & 3) == fmOpenReadWrite) flags = O_RDWR;
  else flags = O_RDONLY;
  // O_CLOEXEC keeps the descriptor from programs started later; 0644 is further cut by the process
  // umask.
  FHandle = ::open(FileName.c_str(), flags | O_CLOEXEC, 0644);
  if (FHandle < 0) {
    SetLastFileError(errno);
    if (create) throw EFCreateError("Cannot create file \"" + FileName + "\". " + std::strerror(errno));
    throw EFOpenError("Cannot open file \"" + FileName + "\". " + std::strerror(errno));
  }
  uint16_t share = Mode & 0x00F0;
  int lock = 0;
  if (share == fmShareExclusive || share == fmShareDenyRead) lock = LOCK_EX;
  else if (share == fmShareDenyWrite) lock = LOCK_SH;
  // LOCK_NB fails at once where flock would wait. The lock is advisory: it holds back only those
  // who also use flock.
  if (lock && ::flock(FHandle, lock | LOCK_NB) != 0) {
    ::close(FHandle);
    // The destructor does not run when a constructor throws, so the descriptor has to be closed
    // here.
    FHandle = -1;
    throw EFOpenError("Cannot open file \"" + FileName + "\". The file is in use");
  }
}

TFileStream::~TFileStream() {
  if (FHandle >= 0) ::close(FHandle);
}

int CreateUniqueFile(const String& Dir, const String& Prefix, const String& Suffix, String& OutName) {
  // Names come from a per-process random source mixed with a counter, so two threads
  // never race for one name; O_EXCL makes the creation itself exclusive.
  static std::atomic<uint32_t> counter{0};
  thread_local std::mt19937 rng{std::random_device{}()};
  String dir = IncludeTrailingPathDelimiter(Dir.empty() ? GetTempDirectory() : Dir);
  for (int attempt = 0; attempt < 100; ++attempt) {
    uint32_t v = rng() ^ (counter.fetch_add(1) * 0x9E3779B9u);
    String name = dir + Prefix + "-" + IntToHex(v, 8) + Suffix;
    // Readable and writable by the owner only. The caller owns the returned descriptor and the
    // file.
    int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      // Moved, not copied: nothing may allocate (and fail) once the file exists, or
      // it would be left behind with its descriptor.
      OutName = std::move(name);
      return fd;
    }
    // Only a name already taken is worth another try; other errors, such as a missing directory,
    // would come back each time.
    if (errno != EEXIST) return -1;
  }
  return -1;
}

TTempFileStream::TTempFileStream(const String& Prefix, const String& Dir) : THandleStream(-1) {
  FHandle = CreateUniqueFile(Dir, Prefix, ".tmp", FFileName);
  if (FHandle < 0) throw EFCreateError("Cannot create temporary file in \"" + Dir + "\"");
}

TTempFileStream::~TTempFileStream() {
  if (FHandle >= 0) {
    ::close(FHandle);
    if (!FUnlinked) ::unlink(FFileName.c_str());
  }
}

void TTempFileStream::Unlink() {
  // The open descriptor keeps working after the name is gone, and the space is freed on close. If
  // unlink fails, the flag stays false and the destructor tries again.
  if (FHandle >= 0 && !FUnlinked) FUnlinked = ::unlink(FFileName.c_str()) == 0;
}
