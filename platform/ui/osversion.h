// The operating system the program reports: Windows NT 5.1 (XP), service pack 2.
#pragma once

#include <cstdint>

#include "sysutils.h"

constexpr int32_t VER_PLATFORM_WIN32s = 0, VER_PLATFORM_WIN32_WINDOWS = 1, VER_PLATFORM_WIN32_NT = 2;
constexpr int32_t Win32Platform = VER_PLATFORM_WIN32_NT;
constexpr int32_t Win32MajorVersion = 5;
constexpr int32_t Win32MinorVersion = 1;
constexpr int32_t Win32BuildNumber = 2600;
inline const String Win32CSDVersion = "Service Pack 2";

// The packed version: major in the low byte, minor in the next, the build in the high word.
inline uint32_t GetVersion() {
  return static_cast<uint32_t>(Win32MajorVersion) | (static_cast<uint32_t>(Win32MinorVersion) << 8) |
         (static_cast<uint32_t>(Win32BuildNumber) << 16);
}

inline bool CheckWin32Version(int32_t Major, int32_t Minor = 0) {
  return Win32MajorVersion > Major || (Win32MajorVersion == Major && Win32MinorVersion >= Minor);
}
