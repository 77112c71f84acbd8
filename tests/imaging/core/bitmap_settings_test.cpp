// Library-wide settings the core reads: defaults, the storage override, the trace log.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "vxbitmap.h"
#include "vxsettings.h"

namespace {

// Reads the globals as they stand, so it relies on no earlier test in the same process leaving
// them changed.
TEST(BitmapSettings, DefaultsBeforeTheOwningUnitsStart) {
  EXPECT_EQ(VXDefaultDpiX, 300);
  EXPECT_EQ(VXDefaultDpiY, 300);
  EXPECT_EQ(VXScreenDpiX, 96);
  EXPECT_EQ(VXScreenDpiY, 96);
  EXPECT_EQ(VXQuantizerMethod, -1);
  EXPECT_EQ(VXNeuQuantQuality, -1);
  EXPECT_FALSE(VXApplyImageProfiles);
  EXPECT_EQ(VXGrayRedWeight + VXGrayGreenWeight + VXGrayBlueWeight, 100);
  EXPECT_EQ(VXTempPath().back(), '/');
}

TEST(BitmapSettings, StorageOverrideReachesNewBuffers) {
  VXFileStorageOverride = 12345;
  TVXBitmap b;
  // The override is read when a buffer is constructed: b keeps 12345 after the reset, and c gets
  // the default.
  VXFileStorageOverride = -1;
  EXPECT_EQ(b.GetFileStorageThreshold(), 12345);
  TVXBitmap c;
  EXPECT_EQ(c.GetFileStorageThreshold(), VXDefaultFileStorageThreshold());
  EXPECT_GT(c.GetFileStorageThreshold(), 0);
}

TEST(BitmapSettings, TraceLogAppendsDatedLines) {
  VXTraceLog("nothing happens without a file");
  char name[] = "/tmp/vxtrace-XXXXXX";
  int fd = mkstemp(name);
  close(fd);
  VXTraceFile = name;
  VXTraceLog("first");
  VXTraceLog("second");
  VXTraceFile.clear();
  std::ifstream in(name);
  std::string a, b, c;
  std::getline(in, a);
  std::getline(in, b);
  // A third line must not exist: the call made while no file was set has left nothing behind.
  EXPECT_FALSE(std::getline(in, c));
  unlink(name);
  ASSERT_GE(a.size(), 8u);
  // Only the end of the line is compared, because the date before it varies.
  EXPECT_EQ(a.substr(a.size() - 8), " : first");
  EXPECT_EQ(b.substr(b.size() - 9), " : second");
  VXTraceFile = "/nonexistent-dir/trace.txt";
  // Once a file is set, failing to open it raises an error. The name is cleared afterwards so that
  // later traces do not throw.
  EXPECT_THROW(VXTraceLog("x"), EInOutError);
  VXTraceFile.clear();
}

}  // namespace
