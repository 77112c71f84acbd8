// Replacing a file through a temporary file and a rename (see safefile.h).
#include "safefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <vector>

#include "sysutils.h"

namespace {

mode_t NewFileMode() {
  // umask can only be read by setting it; the pair runs under a lock so that two
  // writers do not see each other's temporary value.
  static std::mutex m;
  std::lock_guard<std::mutex> g(m);
  const mode_t mask = ::umask(0022);
  ::umask(mask);
  return 0666 & ~mask;
}

[[noreturn]] void RaiseCreateError(const String& FileName, int Error) {
  String message("Cannot create file \"");
  message.append(FileName).append("\". ").append(std::strerror(Error));
  throw EFCreateError(message);
}

// The file a write to FileName replaces: links are followed, also to a target that
// does not exist yet, so that the link stays and its target is written.
String FollowLinks(const String& FileName) {
  String path = FileName;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::vector<char> buffer(PATH_MAX + 1);
    const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (n <= 0 || static_cast<size_t>(n) >= buffer.size()) RaiseCreateError(FileName, n < 0 ? errno : ENAMETOOLONG);
    String target(buffer.data(), static_cast<size_t>(n));
    path = target[0] == '/' ? target : ExtractFilePath(path) + target;
  }
  RaiseCreateError(FileName, ELOOP);
}

// An existing file the user may not write is refused with the error a direct write
// would raise: the rename would otherwise replace it through the folder's rights.
void CheckWritable(const String& Target, const String& FileName) {
  const int fd = ::open(Target.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    ::close(fd);
    return;
  }
  if (errno != ENOENT) RaiseCreateError(FileName, errno);
}

// The target's owner and group where the user may give them (the group alone when only
// that is allowed); otherwise the file belongs to whoever wrote it, as with any
// program that saves by renaming.
void KeepOwner(int Handle, const struct stat& Target) {
  if (::fchown(Handle, Target.st_uid, Target.st_gid) == 0) return;
  if (::fchown(Handle, static_cast<uid_t>(-1), Target.st_gid) != 0) return;
}

}  // namespace

TSafeFileWriter::TSafeFileWriter(const String& FileName) : FFileName(FollowLinks(FileName)) {
  CheckWritable(FFileName, FileName);
  String dir = ExtractFilePath(FFileName);
  if (dir.empty()) dir = "./";
  String prefix(1, '.');
  prefix.append(ExtractFileName(FFileName));
  FHandle = CreateUniqueFile(dir, prefix, ".tmp", FTempName);
  if (FHandle < 0) RaiseCreateError(FileName, errno);
  FStream = std::make_unique<THandleStream>(FHandle);
}

TSafeFileWriter::~TSafeFileWriter() {
  FStream.reset();
  if (FHandle >= 0) ::close(FHandle);
  if (!FCommitted && !FTempName.empty()) ::unlink(FTempName.c_str());
}

bool TSafeFileWriter::Commit() {
  struct stat st {};
  const bool exists = ::stat(FFileName.c_str(), &st) == 0;
  if (exists) KeepOwner(FHandle, st);
  if (::fchmod(FHandle, exists ? (st.st_mode & 07777) : NewFileMode()) != 0) return false;
  if (::fsync(FHandle) != 0) return false;
  FStream.reset();
  const int rc = ::close(FHandle);
  FHandle = -1;
  if (rc != 0) return false;
  if (::rename(FTempName.c_str(), FFileName.c_str()) != 0) return false;
  FCommitted = true;
  return true;
}
