// Replacing a file through a new file in its folder and a rename (see safefile.h).
#include "safefile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <mutex>
#include <random>
#include <string_view>
#include <vector>

#include "fileerror.h"
#include "sysutils.h"

std::atomic<bool> TSafeFileWriter::UnnamedFiles{true};

namespace {

// Named new files are ".tarnwick-save-" + eight hexadecimal digits + ".tmp": short
// whatever the target's name, and recognisable as ours.
constexpr std::string_view kTempPrefix = ".tarnwick-save";
constexpr std::string_view kTempSuffix = ".tmp";
// A file of ours untouched for this long, whose writer holds no lock on it, was left
// by a save that died.
constexpr time_t kStaleSeconds = 3600;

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
  SetLastFileError(Error);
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

bool IsTempName(std::string_view Name) {
  constexpr size_t tagAt = kTempPrefix.size() + 1, tagLength = 8;
  if (Name.size() != tagAt + tagLength + kTempSuffix.size() || !Name.starts_with(kTempPrefix) ||
      Name[kTempPrefix.size()] != '-' || !Name.ends_with(kTempSuffix))
    return false;
  for (char c : Name.substr(tagAt, tagLength))
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// Removes what saves that died left in the folder: only names of our pattern, only
// regular files of this user with one link, only those untouched for an hour, and only
// when no writer holds its lock on the file (a lock ends with its process). The name is
// removed only while it still names the file that was checked.
void RemoveStaleTemps(int Dir) {
  const int listing = ::openat(Dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return;
  DIR* d = ::fdopendir(listing);
  if (!d) {
    ::close(listing);
    return;
  }
  const uid_t me = ::geteuid();
  const time_t now = std::time(nullptr);
  while (const dirent* e = ::readdir(d)) {
    if (!IsTempName(e->d_name)) continue;
    const int f = ::openat(Dir, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (f < 0) continue;
    struct stat st {}, named {};
    if (::fstat(f, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == me && st.st_nlink == 1 &&
        now - st.st_mtime > kStaleSeconds && ::flock(f, LOCK_EX | LOCK_NB) == 0 &&
        ::fstatat(Dir, e->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == st.st_dev &&
        named.st_ino == st.st_ino)
      ::unlinkat(Dir, e->d_name, 0);
    ::close(f);
  }
  ::closedir(d);
}

// A fresh name of our pattern for the unnamed file; CreateUniqueFile makes the named ones.
String NewTempName() {
  thread_local std::mt19937 rng{std::random_device{}()};
  String name(kTempPrefix);
  return name.append("-").append(IntToHex(rng(), 8)).append(kTempSuffix);
}

String ProcFdPath(int Handle) { return "/proc/self/fd/" + IntToStr(Handle); }

// A new file without a name in the folder, or -1 where the file system cannot make
// one or it could not be given a name later.
int OpenUnnamed(int Dir) {
  const int fd = ::openat(Dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  // Without the capability to link a handle directly, the name is given through /proc.
  if (::access(ProcFdPath(fd).c_str(), F_OK) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

TSafeFileWriter::TSafeFileWriter(const String& FileName) : FFileName(FollowLinks(FileName)) {
  CheckWritable(FFileName, FileName);
  String dir = ExtractFilePath(FFileName);
  if (dir.empty()) dir = "./";
  FDir = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (FDir < 0) RaiseCreateError(FileName, errno);
  RemoveStaleTemps(FDir);
  if (UnnamedFiles) FHandle = OpenUnnamed(FDir);
  if (FHandle < 0) {
    String path;
    FHandle = CreateUniqueFile(dir, String(kTempPrefix), String(kTempSuffix), path);
    if (FHandle < 0) {
      const int error = errno;
      ::close(FDir);
      RaiseCreateError(FileName, error);
    }
    FTempName = ExtractFileName(path);
  }
  // Held until the file is in place or gone, so that no other save takes it for a
  // leftover.
  ::flock(FHandle, LOCK_EX | LOCK_NB);
  FStream = std::make_unique<THandleStream>(FHandle);
}

TSafeFileWriter::~TSafeFileWriter() {
  FStream.reset();
  if (!FCommitted && !FTempName.empty()) ::unlinkat(FDir, FTempName.c_str(), 0);
  if (FHandle >= 0) ::close(FHandle);
  if (FDir >= 0) ::close(FDir);
}

// Names the unnamed file, under a fresh name of our pattern: a file cannot be linked
// over an existing one, so the rename that follows does the replacing.
bool TSafeFileWriter::LinkUnnamed() {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const String name = NewTempName();
    if (::linkat(FHandle, "", FDir, name.c_str(), AT_EMPTY_PATH) == 0 ||
        (errno != EEXIST && ::linkat(AT_FDCWD, ProcFdPath(FHandle).c_str(), FDir, name.c_str(), AT_SYMLINK_FOLLOW) == 0)) {
      FTempName = name;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

bool TSafeFileWriter::Commit() {
  if (FHandle < 0 || FCommitted) return false;
  struct stat st {};
  const bool exists = ::stat(FFileName.c_str(), &st) == 0;
  if (exists) KeepOwner(FHandle, st);
  // The first step that fails tells why (a file system may report a full disk only
  // when the data is flushed).
  const auto failed = [] {
    SetLastFileError(errno);
    return false;
  };
  if (::fchmod(FHandle, exists ? (st.st_mode & 07777) : NewFileMode()) != 0) return failed();
  if (::fsync(FHandle) != 0) return failed();
  if (FTempName.empty() && !LinkUnnamed()) return failed();
  if (::renameat(FDir, FTempName.c_str(), FDir, ExtractFileName(FFileName).c_str()) != 0) return failed();
  FCommitted = true;
  FStream.reset();
  ::close(FHandle);
  FHandle = -1;
  return true;
}
