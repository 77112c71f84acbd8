// Library-wide settings and hooks, with the values they hold before the units that
// own them start.
#include "vxsettings.h"

#include <cstdio>
#include <ctime>

// Holds the shared settings at their starting values and the two routines that read them. Both
// look at their setting on each call, so a changed directory or trace file takes effect at the
// next call.
int32_t VXDefaultDpiX = 300;
int32_t VXDefaultDpiY = 300;
int32_t VXScreenDpiX = 96;
int32_t VXScreenDpiY = 96;

TVXConvertColorProc VXConvertColorHook = nullptr;
TVXCMYKToRGBProc VXCMYKToRGBProfileHook = nullptr;
TVXRGBToCMYKProc VXRGBToCMYKProfileHook = nullptr;
bool VXUseCMYKProfile = true;
bool VXApplyImageProfiles = false;
int32_t VXQuantizerMethod = -1;
int32_t VXNeuQuantQuality = -1;
String VXTempDirectory;
int64_t VXFileStorageOverride = -1;
String VXTraceFile;

TVXGifDecodeProc VXGifDecodeHook = nullptr;
TVXGifEncodeProc VXGifEncodeHook = nullptr;
TVXTiffDecodeProc VXTiffDecodeHook = nullptr;
TVXTiffEncodeProc VXTiffEncodeHook = nullptr;

String VXTempPath() {
  // A directory set without its final separator is accepted: "/data" comes back as "/data/".
  if (!VXTempDirectory.empty()) return IncludeTrailingPathDelimiter(VXTempDirectory);
  return GetTempDirectory();
}

void VXTraceLog(const String& Message) {
  if (VXTraceFile.empty()) return;
  FILE* f = std::fopen(VXTraceFile.c_str(), "a");
  if (!f) throw EInOutError("Cannot open trace file " + VXTraceFile);
  std::time_t now = std::time(nullptr);
  std::tm tmv{};
  // Fills the local tmv rather than the C library's shared buffer, which other threads could
  // overwrite.
  localtime_r(&now, &tmv);
  char stamp[64];
  std::strftime(stamp, sizeof stamp, "%x %X", &tmv);
  bool ok = std::fprintf(f, "%s : %s\n", stamp, Message.c_str()) >= 0;
  // The call stands left of && so that it runs even after a failed write; otherwise fclose below
  // could be skipped and the handle leaked.
  ok = (std::fflush(f) == 0) && ok;
  ok = (std::fclose(f) == 0) && ok;
  if (!ok) throw EInOutError("Cannot write trace file " + VXTraceFile);
}
