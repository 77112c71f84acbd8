// Opening addresses with xdg-open and the shell's file information.
#include "shellapi.h"

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <mutex>
#include <thread>

extern char** environ;

namespace {

std::mutex GLauncherMutex;

// How long the opener may take to say that it failed. A desktop opener hands the
// address on and exits at once; one that finds no handler exits at once with an
// error; one still running after this has started a program that shows the page.
constexpr int kOpenerVerdictMs = 2000;

bool SpawnDetached(const std::vector<String>& Argv) {
  if (Argv.empty()) return false;
  std::vector<char*> args;
  for (const String& a : Argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kOpenerVerdictMs);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (done < 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Reap the helper when it ends so that it leaves no zombie behind.
  std::thread([pid] {
    int status = 0;
    waitpid(pid, &status, 0);
  }).detach();
  return true;
}

TShellLauncher& Launcher() {
  static TShellLauncher* l = new TShellLauncher(&SpawnDetached);
  return *l;
}

bool IsOpenableAddress(const String& s) {
  String l = LowerCase(s);
  for (const char* scheme : {"http://", "https://", "ftp://", "mailto:"})
    if (l.rfind(scheme, 0) == 0 && l.size() > std::char_traits<char>::length(scheme)) {
      // No control characters: the address goes to another program as one argument.
      for (unsigned char c : s)
        if (c < 0x20 || c == 0x7F) return false;
      return true;
    }
  return false;
}

String FirstArgument(const String& Params) {
  String p = Trim(Params);
  if (!p.empty() && p.front() == '"') {
    size_t e = p.find('"', 1);
    return p.substr(1, e == String::npos ? String::npos : e - 1);
  }
  return p;
}

}  // namespace

TShellLauncher SetShellLauncher(TShellLauncher L) {
  std::lock_guard<std::mutex> lock(GLauncherMutex);
  TShellLauncher old = Launcher();
  Launcher() = L ? std::move(L) : TShellLauncher(&SpawnDetached);
  return old;
}

String ShellTarget(const String& File, const String& Parameters) {
  if (IsOpenableAddress(File)) return File;
  String exe = LowerCase(ExtractFileName(File));
  if (exe == "iexplore.exe" || exe == "iexplore") {
    String a = FirstArgument(Parameters);
    return IsOpenableAddress(a) ? a : String();
  }
  if (exe == "rundll32.exe" || exe == "rundll32") {
    // The open-with helper: "shell32.dll,OpenAs_RunDLL <address>".
    String p = Trim(Parameters);
    size_t sp = p.find(' ');
    String a = sp == String::npos ? String() : FirstArgument(p.substr(sp + 1));
    return IsOpenableAddress(a) ? a : String();
  }
  return String();
}

intptr_t ShellExecute(HWND, const String& Verb, const String& File, const String& Parameters, const String&, int32_t) {
  if (!Verb.empty() && LowerCase(Verb) != "open") return SE_ERR_NOASSOC;
  String target = ShellTarget(File, Parameters);
  if (target.empty()) return SE_ERR_NOASSOC;
  TShellLauncher l;
  {
    std::lock_guard<std::mutex> lock(GLauncherMutex);
    l = Launcher();
  }
  return l({"xdg-open", target}) ? 42 : ERROR_FILE_NOT_FOUND;
}

bool ShellExecuteEx(TShellExecuteInfo* Info) {
  if (!Info) return false;
  Info->hInstApp = ShellExecute(Info->Wnd, Info->lpVerb, Info->lpFile, Info->lpParameters, Info->lpDirectory, Info->nShow);
  return Info->hInstApp > 32;
}

uintptr_t SHGetFileInfo(const String& Path, uint32_t FileAttributes, TSHFileInfo* Info, uint32_t Flags) {
  if (!Info) return 0;
  *Info = TSHFileInfo{};
  Info->dwAttributes = FileAttributes;
  if (!(Flags & SHGFI_USEFILEATTRIBUTES) && !FileExists(Path) && !DirectoryExists(Path)) return 0;
  if (Flags & SHGFI_DISPLAYNAME) Info->szDisplayName = ExtractFileName(Path);
  if (Flags & SHGFI_TYPENAME) {
    String ext = UpperCase(ExtractFileExt(Path));
    Info->szTypeName = ext.size() > 1 ? ext.substr(1) + " File" : String("File");
  }
  return 1;
}
