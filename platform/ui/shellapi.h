// The shell: opening web pages and mail links with the desktop's handler
// (xdg-open, started with an argument vector, never through a shell), and the
// file information the library asks for.
#pragma once

#include <functional>

#include "graphics.h"
#include "messages.h"
#include "sysutils.h"

constexpr int32_t SE_ERR_NOASSOC = 31, SE_ERR_ACCESSDENIED = 5, ERROR_FILE_NOT_FOUND = 2;
constexpr uint32_t SEE_MASK_NOCLOSEPROCESS = 0x40, SEE_MASK_FLAG_NO_UI = 0x400;

struct TShellExecuteInfo {
  uint32_t cbSize = sizeof(TShellExecuteInfo);
  uint32_t fMask = 0;
  HWND Wnd = nullptr;
  String lpVerb, lpFile, lpParameters, lpDirectory;
  int32_t nShow = SW_SHOWNORMAL;
  intptr_t hInstApp = 0;  // above 32 on success, an SE_ERR_* code otherwise
};

// Opens File (or, for a browser or the open-with helper, the address in Parameters).
// Only http, https, ftp and mailto addresses are opened; anything else is refused
// with SE_ERR_NOASSOC. Returns a value above 32 on success.
intptr_t ShellExecute(HWND Wnd, const String& Verb, const String& File, const String& Parameters,
                      const String& Directory, int32_t ShowCmd);
bool ShellExecuteEx(TShellExecuteInfo* Info);
// The address ShellExecute would open for these arguments, or "" when it would refuse.
String ShellTarget(const String& File, const String& Parameters);
// Replaces the program start (tests record the argument vector instead); returns the old one.
// The default starts the argument vector's program and gives false when it cannot be
// started or when it ends with a failure status within two seconds.
using TShellLauncher = std::function<bool(const std::vector<String>& Argv)>;
TShellLauncher SetShellLauncher(TShellLauncher Launcher);

constexpr uint32_t SHGFI_ICON = 0x100, SHGFI_DISPLAYNAME = 0x200, SHGFI_TYPENAME = 0x400, SHGFI_LARGEICON = 0x0,
                   SHGFI_SMALLICON = 0x1, SHGFI_USEFILEATTRIBUTES = 0x10;
struct TSHFileInfo {
  HICON hIcon = nullptr;
  int32_t iIcon = 0;
  uint32_t dwAttributes = 0;
  String szDisplayName, szTypeName;
};
// Display name and type name of a file; no icons exist here, so hIcon stays nullptr.
uintptr_t SHGetFileInfo(const String& Path, uint32_t FileAttributes, TSHFileInfo* Info, uint32_t Flags);
