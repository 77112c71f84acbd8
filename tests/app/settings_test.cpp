// The settings file: where it lives, its defaults, what Python's configparser reads
// back from it, hostile values read as written (the window's controls limit them), and
// a write that cannot reach the disk, which reports instead of raising and leaves the
// old file whole.
#include <gtest/gtest.h>

#include <fstream>

#include "TarnwickSettings.h"
#include "app_testutil.h"

TEST(TarnwickSettings, FolderFollowsXdgConfigHomeThenHome) {
  {
    TEnvScope xdg("XDG_CONFIG_HOME", "/srv/conf");
    EXPECT_EQ(TarnwickSettingsFile(), "/srv/conf/tarnwick/Options.ini");
  }
  {
    TEnvScope xdg("XDG_CONFIG_HOME", "relative/conf");  // not absolute: ignored
    TEnvScope home("HOME", "/home/ann");
    EXPECT_EQ(TarnwickSettingsFile(), "/home/ann/.config/tarnwick/Options.ini");
  }
  {
    TEnvScope xdg("XDG_CONFIG_HOME", nullptr);
    TEnvScope home("HOME", nullptr);
    EXPECT_EQ(TarnwickSettingsFile(), "");
  }
}

TEST(TarnwickSettings, MissingFileGivesDefaultsAndAWriteIsReadBackByConfigParser) {
  TTempFolder tmp;
  const String file = tmp / "deep/tarnwick/Options.ini";
  const TTarnwickOptions d = ReadTarnwickOptions(file);
  EXPECT_EQ(d.Pos, 4);
  EXPECT_EQ(d.Dis, 0);
  EXPECT_EQ(d.Size, 100);
  EXPECT_EQ(d.TranB, 0);
  EXPECT_EQ(d.TranE, 100);
  EXPECT_FALSE(d.Wave);
  EXPECT_EQ(d.Amplitude, 10);
  EXPECT_EQ(d.WaveLength, 30);
  EXPECT_EQ(d.Phase, 0);

  TTarnwickOptions o;
  o.Pos = 2;
  o.Dis = -20;
  o.Size = 60;
  o.TranB = 15;
  o.TranE = 70;
  o.Wave = true;
  o.Amplitude = 7;
  o.WaveLength = 44;
  o.Phase = 359;
  EXPECT_EQ(WriteTarnwickOptions(file, o), "");  // the folder is made
  if (!PyOracleAvailable()) GTEST_SKIP() << "no /usr/bin/python3";
  auto kv = ConfigParserSection(file, "OPTIONS");
  EXPECT_EQ(kv["pos"], "2");
  EXPECT_EQ(kv["dis"], "-20");
  EXPECT_EQ(kv["size"], "60");
  EXPECT_EQ(kv["tranb"], "15");
  EXPECT_EQ(kv["trane"], "70");
  EXPECT_EQ(kv["wave"], "1");
  EXPECT_EQ(kv["amplitude"], "7");
  EXPECT_EQ(kv["wavelength"], "44");
  EXPECT_EQ(kv["phase"], "359");
  const TTarnwickOptions back = ReadTarnwickOptions(file);
  EXPECT_EQ(back.Pos, 2);
  EXPECT_EQ(back.Dis, -20);
  EXPECT_TRUE(back.Wave);
  EXPECT_EQ(back.Phase, 359);
}

TEST(TarnwickSettings, TextInIntegerKeysGivesTheDefault) {
  TTempFolder tmp;
  const String file = tmp / "Options.ini";
  std::ofstream(file) << "[OPTIONS]\nPos=left\nDis=12px\nSize=\nTranB=$20\nWave=yes\nAmplitude=99999999999\n";
  const TTarnwickOptions o = ReadTarnwickOptions(file);
  EXPECT_EQ(o.Pos, 4);
  EXPECT_EQ(o.Dis, 0);
  EXPECT_EQ(o.Size, 100);
  EXPECT_EQ(o.TranB, 32);  // hexadecimal, as the profile reader takes it
  EXPECT_FALSE(o.Wave);
  EXPECT_EQ(o.Amplitude, 10);
}

TEST(TarnwickSettings, AWriteThatCannotReachTheDiskIsReportedNotRaised) {
  TTempFolder tmp;
  // A folder that is a file cannot hold the settings.
  std::ofstream(tmp / "plain") << "x";
  const String blocked = tmp / "plain/Options.ini";
  EXPECT_EQ(WriteTarnwickOptions(blocked, TTarnwickOptions()), "Unable to write to " + blocked);
  // No known folder (neither XDG_CONFIG_HOME nor HOME): said in the program's language.
  EXPECT_EQ(WriteTarnwickOptions("", TTarnwickOptions()), "找不到保存设置的文件夹（环境变量 HOME 未设置）。");
  if (geteuid() == 0) return;  // root writes into read-only folders
  const String file = tmp / "Options.ini";
  std::ofstream(file) << "[OPTIONS]\nPos=1\n";
  std::filesystem::permissions(tmp.Path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  EXPECT_EQ(WriteTarnwickOptions(file, TTarnwickOptions()), "Unable to write to " + file);
  EXPECT_EQ(ReadTarnwickOptions(file).Pos, 1);  // the old file stays whole
}
