// A save that fails tells the user why in the program's words, one reason per row: no
// space left, file too large (a file-size limit, which must not end the program), no
// permission or read-only, folder missing, name too long, a type the program cannot
// write. Each row runs in a child process of its own, so that the limit, the mount or
// the other user it needs touches nothing of the test runner; the child saves through
// the main window as a user would and reports the message it showed. So do a picture
// that cannot be opened and settings that cannot be written, each cause in a row:
// the file named once, its reason in the program's words, no English.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <functional>
#include <regex>
#include <span>

#include "filmstore.h"
#include "mainwin_testutil.h"
#include "mediafile.h"
#include "stallclock.h"
#include "sysutils.h"
#include "vistrel.h"

namespace {

// The child could not make its case (no right to mount here): the row is skipped.
constexpr int kCannotSetUp = 77;

struct TChildResult {
  bool Ran = false, SetUp = true;
  int Status = 0;
  String Message;
};

// Runs Body in a child process; Body returns the text to report, or sets SetUp false.
TChildResult InChild(const std::function<String(bool& SetUp)>& Body) {
  TChildResult r;
  int out[2];
  if (pipe(out) != 0) return r;
  const pid_t pid = fork();
  if (pid < 0) return r;
  if (pid == 0) {
    close(out[0]);
    bool setUp = true;
    const String text = Body(setUp);
    if (!setUp) _exit(kCannotSetUp);
    size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = write(out[1], text.data() + done, text.size() - done);
      if (n <= 0) _exit(3);
      done += size_t(n);
    }
    _exit(0);
  }
  close(out[1]);
  // A child that hangs is ended: a minute is far more than a save takes.
  for (;;) {
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, 60000) <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    char buffer[4096];
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    r.Message.append(buffer, size_t(n));
  }
  close(out[0]);
  waitpid(pid, &r.Status, 0);
  r.Ran = true;
  r.SetUp = !(WIFEXITED(r.Status) && WEXITSTATUS(r.Status) == kCannotSetUp);
  return r;
}

// A folder of the child's own mount namespace holding a small file system: Size bytes,
// read-only when asked. False where the child may not mount.
bool MountSmallFolder(const String& Folder, const char* Size, bool ReadOnly) {
  if (unshare(CLONE_NEWNS) != 0) return false;
  if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  const String options = String("size=") + Size;
  return mount("tarnwick-test", Folder.c_str(), "tmpfs", ReadOnly ? MS_RDONLY : 0, options.c_str()) == 0;
}

// What the folder holds, by name.
std::vector<String> FolderNames(const String& Folder) {
  std::vector<String> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(Folder, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Root reads and writes anywhere: the child becomes nobody. False where it cannot.
bool BecomeNobody() { return geteuid() != 0 || (setgid(65534) == 0 && setuid(65534) == 0); }

// The message names the file once (its folder and its name alike), and outside the
// name it speaks the program's words: no English word (two Latin letters in a row),
// unless the reason quotes the name's extension.
void ExpectOwnWordsAndTheNameOnce(const String& Message, const String& Name) {
  const size_t at = Message.find(Name);
  ASSERT_NE(at, String::npos) << Message;
  EXPECT_EQ(Message.find(Name, at + 1), String::npos) << "the name twice: " << Message;
  const String base = ExtractFileName(Name);
  EXPECT_EQ(Message.find(base, Message.find(base) + 1), String::npos) << "the name twice: " << Message;
  String rest = Message.substr(0, at) + Message.substr(at + Name.size());
  const String ext = ExtractFileExt(Name);
  if (!ext.empty())
    for (size_t e = rest.find("（" + ext + "）"); e != String::npos; e = rest.find("（" + ext + "）")) rest.erase(e, ext.size() + 6);
  EXPECT_FALSE(std::regex_search(rest, std::regex("[A-Za-z]{2,}"))) << "English outside the name: " << Message;
}

// Storage that hangs on every open of a film, its limit made short: a film opened
// there gives up at its limit. With Held, as many films on the same storage as it
// may hold were given up there first.
bool HangFilmStorage(const String& Folder, bool Held) {
  TStallClock::LocalLimitMs = 300;
  film::TStore::HangOpens = true;
  for (int32_t i = 0; Held && i < film::TStore::MaxHeld; ++i) {
    TMediaFile film;
    film.TimeLimitMs = 300;
    film.Open(Folder + "/held" + std::to_string(i) + ".mpg");
  }
  return true;
}

// Copies a file.
void CopyTo(const String& From, const String& To) {
  std::filesystem::copy_file(From, To, std::filesystem::copy_options::overwrite_existing);
}

// A row of failures, one cause each: the file it names, what the child must do before
// (false: the row cannot be made here) and the reason the program must give.
struct TFailureRow {
  const char* Why;
  String Name;
  std::function<bool()> SetUp;
  const char* Reason;
};

const auto kNoSetUp = [] { return true; };

// Runs each row in a child process of its own: the row's set-up there, then Act (with
// the message shown last cleared before), whose report Check judges. Returns how many
// rows could not be set up here.
int32_t RunEachRowInAChild(std::span<const TFailureRow> Rows, const std::function<String(const TFailureRow&)>& Act,
                           const std::function<void(const TFailureRow&, const TChildResult&)>& Check) {
  int32_t skipped = 0;
  for (const TFailureRow& c : Rows) {
    SCOPED_TRACE(c.Why);
    const TChildResult r = InChild([&](bool& SetUp) {
      if (!c.SetUp()) {
        SetUp = false;
        return String();
      }
      AppHeadless().LastMessageText.clear();
      return Act(c);
    });
    if (!r.Ran) {
      ADD_FAILURE() << "no child process could be started";
      break;
    }
    if (!r.SetUp) {
      ++skipped;
      continue;
    }
    Check(c, r);
  }
  return skipped;
}

}  // namespace

TEST(SaveFailure, EachReasonIsToldInTheProgramsWords) {
  TMainWindowHost h;
  TFrmTarnwick* f = h.Form.get();
  // A picture whose result takes 720,054 bytes as BMP: more than the limits below.
  const String picture = h.Tmp / "big.png";
  RunPyOracle("import numpy as np\nfrom PIL import Image\n"
              "y, x = np.mgrid[0:300, 0:400]\n"
              "Image.fromarray(np.dstack([x % 256, y % 256, (x + y) % 256]).astype(np.uint8)).save('" +
              picture + "')\n");
  h.Open(picture);
  ASSERT_TRUE(f->GetLoaded());
  f->SaveVistrelDialog1->ConfirmOverwrite = [](const String&) { return true; };

  const String noSpace = h.Tmp / "small", readOnly = h.Tmp / "readonly", closed = h.Tmp / "closed",
               limited = h.Tmp / "limited";
  for (const String& d : {noSpace, readOnly, closed, limited}) std::filesystem::create_directories(d);
  chmod(closed.c_str(), 0555);
  std::ofstream(h.Tmp / "plain.txt") << "not a folder";
  const String precious = limited + "/picture.bmp";
  std::ofstream(precious) << "precious";

  const TFailureRow rows[] = {
      {"no space left", noSpace + "/picture.bmp", [&] { return MountSmallFolder(noSpace, "64k", false); },
       "磁盘空间不足。"},
      {"file too large", precious,
       [] {
         // As the program starts; then a limit of 100 KB on every file of the child.
         TarnwickIgnoreFileSizeSignal();
         rlimit limit{};
         getrlimit(RLIMIT_FSIZE, &limit);
         limit.rlim_cur = 100000;
         return setrlimit(RLIMIT_FSIZE, &limit) == 0;
       },
       "文件太大，超出了允许的文件大小。"},
      {"read-only", readOnly + "/picture.bmp", [&] { return MountSmallFolder(readOnly, "1m", true); },
       "没有写入权限，或者该位置是只读的。"},
      {"no permission", closed + "/picture.bmp", BecomeNobody, "没有写入权限，或者该位置是只读的。"},
      {"folder missing", h.Tmp / "missing/picture.bmp", kNoSetUp, "文件夹不存在。"},
      {"a file where the folder should be", h.Tmp / "plain.txt/picture.bmp", kNoSetUp, "文件夹不存在。"},
      {"name too long", h.Tmp / (String(300, 'n') + ".bmp"), kNoSetUp, "文件名太长。"},
      {"no format for the extension", h.Tmp / "picture.xyz", kNoSetUp, "本程序不能保存这种类型的文件（.xyz）。"},
      {"a film extension", h.Tmp / "picture.avi", kNoSetUp, "本程序不能保存这种类型的文件（.avi）。"},
  };
  const int32_t skipped = RunEachRowInAChild(
      rows,
      [&](const TFailureRow& c) {
        h.SaveAs(c.Name);
        // The message, then what the target's folder holds as the child sees it.
        String report = AppHeadless().LastMessageText + '\0';
        for (const String& n : FolderNames(ExtractFileDir(c.Name))) report += n + "|";
        return report;
      },
      [&](const TFailureRow& c, const TChildResult& r) {
        // The child lived through the save and ended as it meant to (SIGXFSZ would
        // have ended it with that signal).
        EXPECT_TRUE(WIFEXITED(r.Status)) << (WIFSIGNALED(r.Status) ? strsignal(WTERMSIG(r.Status)) : "");
        const size_t end = r.Message.find('\0');
        EXPECT_EQ(r.Message.substr(0, end), "无法保存图片：" + c.Name + "\n" + c.Reason);
        // No partial picture is left beside what was there.
        const String left = end == String::npos ? String("?") : r.Message.substr(end + 1);
        if (c.Name == precious) {
          EXPECT_EQ(left, "picture.bmp|");
        } else if (ExtractFileDir(c.Name) != h.Tmp.Path) {
          EXPECT_EQ(left, "");
        }
      });
  // The file the failed save was to replace is untouched, and nothing else was left.
  std::ifstream in(precious);
  std::string text;
  in >> text;
  EXPECT_EQ(text, "precious");
  EXPECT_EQ(FolderNames(limited), std::vector<String>{"picture.bmp"});
  if (skipped) GTEST_SKIP() << skipped << " rows need the right to mount a file system";
}

// Under a file-size limit the program lives on after the failed save: the same window
// then saves what fits.
TEST(SaveFailure, AFileSizeLimitFailsTheSaveAndTheProgramGoesOn) {
  TMainWindowHost h;
  TFrmTarnwick* f = h.Form.get();
  const String picture = h.Tmp / "big.png";
  RunPyOracle("import numpy as np\nfrom PIL import Image\n"
              "Image.fromarray(np.full((300, 400, 3), 90, np.uint8)).save('" + picture + "')\n");
  h.Open(picture);
  ASSERT_TRUE(f->GetLoaded());
  const String big = h.Tmp / "big.bmp", small = h.Tmp / "small.png";
  const TChildResult r = InChild([&](bool&) {
    TarnwickIgnoreFileSizeSignal();
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = 100000;
    setrlimit(RLIMIT_FSIZE, &limit);
    AppHeadless().LastMessageText.clear();
    h.SaveAs(big);
    String report = AppHeadless().LastMessageText + "|";
    // A flat picture compresses far below the limit.
    AppHeadless().LastMessageText.clear();
    h.SaveAs(small);
    return report + AppHeadless().LastMessageText + "|" + (FileExists(small) ? "written" : "missing");
  });
  ASSERT_TRUE(r.Ran);
  EXPECT_TRUE(WIFEXITED(r.Status) && WEXITSTATUS(r.Status) == 0)
      << (WIFSIGNALED(r.Status) ? strsignal(WTERMSIG(r.Status)) : "");
  EXPECT_EQ(r.Message, "无法保存图片：" + big + "\n文件太大，超出了允许的文件大小。||written");
  EXPECT_FALSE(FileExists(big));
}

// The reasons by the system's error numbers, and the same text for the numbers that
// mean the same to a user.
TEST(SaveFailure, ReasonsByErrorNumber) {
  TMainWindowHost h(false);
  const String name = h.Tmp / "out.png";
  struct TCase {
    int Error;
    const char* Reason;
  };
  const TCase cases[] = {
      {ENOSPC, "磁盘空间不足。"},
      {EDQUOT, "磁盘空间不足。"},
      {EFBIG, "文件太大，超出了允许的文件大小。"},
      {EACCES, "没有写入权限，或者该位置是只读的。"},
      {EPERM, "没有写入权限，或者该位置是只读的。"},
      {EROFS, "没有写入权限，或者该位置是只读的。"},
      {ENAMETOOLONG, "文件名太长。"},
      {EIO, "无法用这种格式写入图片，或文件无法写入。"},
      {0, "无法用这种格式写入图片，或文件无法写入。"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Error);
    EXPECT_EQ(SaveFailureReason(name, c.Error), c.Reason);
  }
  // "No such file" names a missing folder, unless the folder is there (a system
  // folder that takes no new file says the same).
  EXPECT_EQ(SaveFailureReason(h.Tmp / "gone/out.png", ENOENT), "文件夹不存在。");
  EXPECT_EQ(SaveFailureReason(h.Tmp / "gone/out.png", ENOTDIR), "文件夹不存在。");
  EXPECT_EQ(SaveFailureReason(name, ENOENT), "没有写入权限，或者该位置是只读的。");
  // A type the program cannot write wins over any error number.
  EXPECT_EQ(SaveFailureReason(h.Tmp / "out.xyz", ENOSPC), "本程序不能保存这种类型的文件（.xyz）。");
}

// A picture that cannot be opened: the file named once, then the reason of each cause.
// Each row opens through the main window in a child process (the one without the right
// to read becomes another user there; a named pipe would block a reader for good).
TEST(OpenFailure, EachCauseIsToldInTheProgramsWordsWithTheNameOnce) {
  TMainWindowHost h;
  const String t = h.Tmp.Path;
  // The temporary folder is the other user's way to the file without the right to read.
  chmod(t.c_str(), 0755);
  std::ofstream(t + "/plain.txt") << "not a folder";
  std::ofstream(t + "/empty.png");
  std::ofstream(t + "/text.png") << "not a picture at all\n";
  std::ofstream(t + "/film.mpg") << "not a film at all\n";
  ASSERT_EQ(mkfifo((t + "/pipe.png").c_str(), 0644), 0);
  for (const char* name : {"/closed.png", "/picture.xyz", "/picture", "/locked.png"}) CopyTo(Fixture("scene.png"), t + name);
  chmod((t + "/closed.png").c_str(), 0);
  CopyTo(Fixture("scene.jpg"), t + "/photo.png");
  // The PNG fixture with a byte of its header changed: the header's checksum fails.
  CopyTo(Fixture("scene.png"), t + "/damaged.png");
  {
    std::fstream f(t + "/damaged.png", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(18);
    f.put('\x7f');
  }
  int lockedFile = -1;
  const TFailureRow rows[] = {
      {"no such file", t + "/missing.png", kNoSetUp, "文件不存在。"},
      {"no such folder", t + "/gone/picture.png", kNoSetUp, "文件夹不存在。"},
      {"a file where the folder should be", t + "/plain.txt/picture.png", kNoSetUp, "文件夹不存在。"},
      {"name too long", t + "/" + String(300, 'n') + ".png", kNoSetUp, "文件名太长。"},
      {"a named pipe", t + "/pipe.png", kNoSetUp, "这不是普通文件（而是设备、管道或套接字），不能作为图片打开。"},
      {"no permission", t + "/closed.png", BecomeNobody, "没有读取这个文件的权限。"},
      {"being written", t + "/locked.png",
       [&] {
         lockedFile = open((t + "/locked.png").c_str(), O_RDWR);
         return lockedFile >= 0 && flock(lockedFile, LOCK_EX) == 0;
       },
       "文件正在被写入，暂时不能打开。"},
      {"an empty file", t + "/empty.png", kNoSetUp, "文件是空的。"},
      {"not a picture", t + "/text.png", kNoSetUp, "文件已损坏，或不是本程序能读取的图片格式。"},
      {"a type the program does not open", t + "/picture.xyz", kNoSetUp, "本程序不能打开这种类型的文件（.xyz）。"},
      {"no extension", t + "/picture", kNoSetUp, "文件名没有扩展名，本程序不知道它是哪种图片格式。"},
      {"another format than the extension says", t + "/photo.png", kNoSetUp,
       "文件的内容与扩展名（.png）不符，不是这种格式的图片。"},
      {"a damaged picture", t + "/damaged.png", kNoSetUp, "文件已损坏或不完整，读不出图片。"},
      {"a film without frames", t + "/film.mpg", kNoSetUp, "影片文件已损坏，或本程序读不出其中的画面。"},
      {"a film whose storage does not answer", t + "/film.mpg", [&] { return HangFilmStorage(t, false); },
       "文件所在的磁盘或网络共享长时间没有响应，读取已放弃。"},
      {"a film whose storage holds opens it never answered", t + "/film.mpg", [&] { return HangFilmStorage(t, true); },
       "文件所在的磁盘或网络共享没有响应，请等它恢复后再试。"},
  };
  const int32_t skipped = RunEachRowInAChild(
      rows,
      [&](const TFailureRow& c) {
        h.Open(c.Name);
        return AppHeadless().LastMessageText;
      },
      [](const TFailureRow& c, const TChildResult& r) {
        EXPECT_TRUE(WIFEXITED(r.Status) && WEXITSTATUS(r.Status) == 0)
            << (WIFSIGNALED(r.Status) ? strsignal(WTERMSIG(r.Status)) : "the child did not end as it should");
        EXPECT_EQ(r.Message, "无法打开图片：" + c.Name + "\n" + c.Reason);
        ExpectOwnWordsAndTheNameOnce(r.Message, c.Name);
      });
  if (skipped) GTEST_SKIP() << skipped << " rows need another user";
}

// A folder, which the open dialog enters instead of handing it over, is called so.
TEST(OpenFailure, AFolderIsCalledSo) {
  TMainWindowHost h(false);
  TVistrel view(nullptr);
  String error;
  std::filesystem::create_directories(h.Tmp / "folder.png");
  EXPECT_FALSE(LoadPicture(&view, h.Tmp / "folder.png", &error));
  EXPECT_EQ(error, "这是一个文件夹，不是图片文件。");
}

// Settings that cannot be written: the settings file named once, then the reason.
TEST(SettingsFailure, EachCauseIsToldInTheProgramsWordsWithTheNameOnce) {
  TMainWindowHost h;
  const String t = h.Tmp.Path;
  chmod(t.c_str(), 0755);
  std::ofstream(t + "/plainfile") << "x";
  std::filesystem::create_directories(t + "/folderinstead/Options.ini");
  std::filesystem::create_directories(t + "/closed");
  chmod((t + "/closed").c_str(), 0555);
  std::filesystem::create_directories(t + "/readonly");
  std::ofstream(t + "/readonly/Options.ini") << "[OPTIONS]\nPos=1\n";
  chmod((t + "/readonly/Options.ini").c_str(), 0444);
  std::filesystem::create_directories(t + "/full");
  const TFailureRow rows[] = {
      {"a file where the folder should be", t + "/plainfile/tarnwick/Options.ini", kNoSetUp,
       "无法创建保存设置的文件夹。"},
      {"a folder where the file should be", t + "/folderinstead/Options.ini", kNoSetUp,
       "设置文件的位置上有一个同名的文件夹。"},
      {"a folder without the right to write", t + "/closed/Options.ini", BecomeNobody,
       "没有写入权限，或者该位置是只读的。"},
      {"a file without the right to write", t + "/readonly/Options.ini", BecomeNobody,
       "没有写入权限，或者该位置是只读的。"},
      {"no space left", t + "/full/Options.ini",
       [&] {
         if (!MountSmallFolder(t + "/full", "4k", false)) return false;
         std::ofstream(t + "/full/filler") << String(4096, 'x');
         return true;
       },
       "磁盘空间不足。"},
  };
  const int32_t skipped = RunEachRowInAChild(
      rows,
      [&](const TFailureRow& c) {
        h.Form->SettingsFile = c.Name;
        h.Form.reset();
        return AppHeadless().LastMessageText;
      },
      [](const TFailureRow& c, const TChildResult& r) {
        EXPECT_EQ(r.Message, "无法保存设置：" + c.Name + "\n" + c.Reason);
        ExpectOwnWordsAndTheNameOnce(r.Message, c.Name);
      });
  if (skipped) GTEST_SKIP() << skipped << " rows need another user or the right to mount a file system";
}
