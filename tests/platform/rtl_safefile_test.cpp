// Replacing a file safely: any legal name, nothing left behind by a save that is killed,
// and the leftovers of the named way removed later, but only those that are ours and
// dead.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

#include "safefile.h"
#include "testtools.h"
#include "sysutils.h"

namespace {

// Each test's own folder, named after what is tested.
struct TempDir : TTestFolder {
  TempDir() : TTestFolder("tarnwick-safe") {}
};

// The way new files are made, for the length of a test.
class TWay {
 public:
  explicit TWay(bool Unnamed) : FOld(TSafeFileWriter::UnnamedFiles) { TSafeFileWriter::UnnamedFiles = Unnamed; }
  ~TWay() { TSafeFileWriter::UnnamedFiles = FOld; }

 private:
  bool FOld;
};

void WriteText(const String& Name, const String& Text) { std::ofstream(Name) << Text; }
String ReadText(const String& Name) {
  std::ifstream f(Name);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::vector<String> Listing(const String& Dir) {
  std::vector<String> names;
  if (DIR* d = opendir(Dir.c_str())) {
    while (const dirent* e = readdir(d))
      if (String(e->d_name) != "." && String(e->d_name) != "..") names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool Save(const String& Name, const String& Text) {
  TSafeFileWriter w(Name);
  w.Stream()->WriteBuffer(Text.data(), static_cast<int64_t>(Text.size()));
  return w.Commit();
}

void MakeOld(const String& Name) {
  const timespec old[2] = {{time(nullptr) - 7200, 0}, {time(nullptr) - 7200, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, Name.c_str(), old, AT_SYMLINK_NOFOLLOW), 0) << Name;
}

// A child process starts replacing Name with several megabytes and is killed with
// SIGKILL in the middle of the write.
void KillMidSave(const String& Name) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child never returns into the test: it is killed, or ends here on a failure,
    // which the parent sees as a missing signal byte.
    close(ready[0]);
    try {
      TSafeFileWriter w(Name);
      const std::vector<char> block(1 << 20, 'n');
      for (int i = 0; i < 4; ++i) w.Stream()->WriteBuffer(block.data(), static_cast<int64_t>(block.size()));
      const char c = 1;
      if (write(ready[1], &c, 1) != 1) _exit(3);
      for (;;) pause();
    } catch (...) {
    }
    _exit(3);
  }
  close(ready[1]);
  char c = 0;
  const bool started = read(ready[0], &c, 1) == 1;
  close(ready[0]);
  kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(started) << "the child could not start its save";
  ASSERT_TRUE(WIFSIGNALED(status));
}

}  // namespace

// The new file's name never depends on the target's: names up to the system's limit of
// 255 bytes are saved, replaced and leave nothing else, both ways.
TEST(SafeFile, NamesUpToTheLimitAreSavedBothWays) {
  for (bool unnamed : {true, false}) {
    TWay way(unnamed);
    for (size_t length : {5u, 200u, 241u, 242u, 250u, 255u}) {
      TempDir d;
      const String base = String(length - 4, 'n') + ".png";
      const String name = d.Path + base;
      ASSERT_TRUE(Save(name, "first")) << length << (unnamed ? " unnamed" : " named");
      ASSERT_EQ(chmod(name.c_str(), 0640), 0);
      ASSERT_TRUE(Save(name, "second")) << length;
      EXPECT_EQ(ReadText(name), "second") << length;
      struct stat st {};
      ASSERT_EQ(stat(name.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0640u) << length;  // the replaced file's permissions stay
      EXPECT_EQ(Listing(d.Path), std::vector<String>{base}) << length;
    }
  }
}

// A save killed in the middle of its write leaves the old file whole and, where new
// files are made without a name, nothing at all.
TEST(SafeFile, KilledSaveLeavesNothingBehind) {
  TWay way(true);
  TempDir d;
  const String base = String(251, 'k') + ".bmp";
  const String name = d.Path + base;
  WriteText(name, "old picture");
  for (int round = 0; round < 3; ++round) KillMidSave(name);
  EXPECT_EQ(ReadText(name), "old picture");
  EXPECT_EQ(Listing(d.Path), std::vector<String>{base});
}

// The named way: a killed save's file stays until it is old, and the next save into the
// folder then removes it.
TEST(SafeFile, NamedLeftoversAreRemovedOnceOld) {
  TWay way(false);
  TempDir d;
  const String name = d.Path + "picture.png";
  WriteText(name, "old picture");
  KillMidSave(name);
  EXPECT_EQ(ReadText(name), "old picture");
  std::vector<String> names = Listing(d.Path);
  ASSERT_EQ(names.size(), 2u);
  const String leftover = names[0] == "picture.png" ? names[1] : names[0];
  ASSERT_TRUE(Save(d.Path + "other.png", "other"));
  EXPECT_TRUE(FileExists(d.Path + leftover)) << "a recent file may still be written";
  MakeOld(d.Path + leftover);
  ASSERT_TRUE(Save(d.Path + "other.png", "other again"));
  EXPECT_EQ(Listing(d.Path), (std::vector<String>{"other.png", "picture.png"}));
}

// Only our own dead leftovers go: every look-alike stays.
TEST(SafeFile, RemovesOnlyOwnDeadLeftovers) {
  TWay way(false);
  TempDir d;
  const String ours = ".tarnwick-save-0123ABCD.tmp";
  struct Case {
    String Name;
    const char* Kind;  // "file", "link", "dir", "locked", "fresh", "linked", "foreign"
    bool Removed;
  };
  std::vector<Case> cases = {
      {ours, "file", true},
      {".tarnwick-save-89abcdef.tmp", "file", true},
      {".tarnwick-save-0123ABCG.tmp", "file", false},  // not hexadecimal
      {".tarnwick-save-0123ABC.tmp", "file", false},   // too short
      {".picture.png-0123ABCD.tmp", "file", false},     // another pattern
      {"tarnwick-save-0123ABCD.tmp", "file", false},
      {".tarnwick-save-11111111.tmp", "link", false},
      {".tarnwick-save-22222222.tmp", "dir", false},
      {".tarnwick-save-33333333.tmp", "locked", false},  // its writer is alive
      {".tarnwick-save-44444444.tmp", "fresh", false},
      {".tarnwick-save-55555555.tmp", "linked", false},  // a second name elsewhere
  };
  if (geteuid() == 0) cases.push_back({".tarnwick-save-66666666.tmp", "foreign", false});
  int lockHolder = -1;
  for (const Case& c : cases) {
    const String path = d.Path + c.Name;
    const String kind = c.Kind;
    if (kind == "link") {
      WriteText(d.Path + "target", "t");
      ASSERT_EQ(symlink("target", path.c_str()), 0);
    } else if (kind == "dir") {
      ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    } else {
      WriteText(path, "leftover");
    }
    if (kind == "locked") {
      lockHolder = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_EQ(flock(lockHolder, LOCK_EX | LOCK_NB), 0);
    }
    if (kind == "linked") {
      ASSERT_EQ(link(path.c_str(), (d.Path + "second-name").c_str()), 0);
    }
    if (kind == "foreign") {
      ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    }
    if (kind != "fresh") MakeOld(path);
  }
  MakeOld(d.Path + "target");
  ASSERT_TRUE(Save(d.Path + "picture.png", "new"));
  for (const Case& c : cases) {
    struct stat st {};
    EXPECT_EQ(lstat((d.Path + c.Name).c_str(), &st) != 0, c.Removed) << c.Name << " " << c.Kind;
  }
  EXPECT_TRUE(FileExists(d.Path + "target"));
  EXPECT_EQ(ReadText(d.Path + "picture.png"), "new");
  close(lockHolder);
}

// A failed save leaves the old file and nothing else, both ways.
TEST(SafeFile, UncommittedSaveLeavesTheOldFile) {
  for (bool unnamed : {true, false}) {
    TWay way(unnamed);
    TempDir d;
    const String name = d.Path + "keep.txt";
    WriteText(name, "old");
    {
      TSafeFileWriter w(name);
      w.Stream()->WriteBuffer("new", 3);
    }
    EXPECT_EQ(ReadText(name), "old");
    EXPECT_EQ(Listing(d.Path), std::vector<String>{"keep.txt"});
  }
}
