// INI files: case-insensitive names, integers in decimal or hex, bad values, the
// round trip through the disk and the failure to write.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "inifiles.h"
#include "testtools.h"

namespace {
struct TempDir {
  String Path;
  TempDir() {
    char t[] = "/tmp/tarnwick-ini-XXXXXX";
    Path = String(mkdtemp(t)) + "/";
  }
  ~TempDir() { std::system(("rm -rf '" + Path + "'").c_str()); }
};
void WriteText(const String& name, const String& text) { std::ofstream(name) << text; }
String ReadText(const String& name) {
  std::ifstream f(name);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}
}  // namespace

TEST(IniFile, ReadsCaseInsensitivelyWithDefaultsOnBadValues) {
  TempDir d;
  String name = d.Path + "Options.ini";
  WriteText(name, "; comment\n[Options]\r\nWidth = 640\nColor=$FF00\nHex=0x10\nBad=12a\nOn=1\nOff=0\nWord=yes\nQuoted=\" a b \"\nScale=2.5\n");
  TIniFile ini(name);
  struct Case { const char* key; int32_t want; };
  for (Case c : {Case{"WIDTH", 640}, {"color", 0xFF00}, {"Hex", 16}, {"Bad", -7}, {"Missing", -7}}) {
    EXPECT_EQ(ini.ReadInteger("OPTIONS", c.key, -7), c.want) << c.key;
  }
  EXPECT_TRUE(ini.ReadBool("options", "On", false));
  EXPECT_FALSE(ini.ReadBool("options", "Off", true));
  EXPECT_TRUE(ini.ReadBool("options", "Word", true));  // not a number: the default
  EXPECT_FALSE(ini.ReadBool("options", "Word", false));
  EXPECT_EQ(ini.ReadString("Options", "Quoted", ""), " a b ");
  EXPECT_DOUBLE_EQ(ini.ReadFloat("Options", "Scale", 0), 2.5);
  EXPECT_EQ(ini.ReadString("Nowhere", "Width", "dflt"), "dflt");
}

TEST(IniFile, RoundTripKeepsOrderAndLeavesNoTemporaryFile) {
  TempDir d;
  String name = d.Path + "Options.ini";
  {
    TIniFile ini(name);
    ini.WriteInteger("OPTIONS", "Side", 2);
    ini.WriteBool("OPTIONS", "Wave", true);
    ini.WriteString("Other", "Name", "x=y");
    ini.WriteInteger("options", "SIDE", 3);  // same key, other case
    ini.WriteFloat("OPTIONS", "Zoom", 0.25);
  }
  EXPECT_EQ(ReadText(name), "[OPTIONS]\nSide=3\nWave=1\nZoom=0.25\n\n[Other]\nName=x=y\n");
  TIniFile again(name);
  EXPECT_EQ(again.ReadInteger("Options", "side", 0), 3);
  EXPECT_EQ(again.ReadString("OTHER", "name", ""), "x=y");
  TStringList sections;
  again.ReadSections(&sections);
  EXPECT_EQ(sections.GetCommaText(), "OPTIONS,Other");
  again.EraseSection("other");
  again.DeleteKey("OPTIONS", "Wave");
  EXPECT_EQ(ReadText(name), "[OPTIONS]\nSide=3\nZoom=0.25\n");
  EXPECT_EQ(std::system(("test $(ls -A '" + d.Path + "' | wc -l) -eq 1").c_str()), 0);
}

TEST(IniFile, MissingFolderRaisesUnableToWrite) {
  TempDir d;
  String name = d.Path + "gone/Options.ini";
  TIniFile ini(name);
  try {
    ini.WriteInteger("A", "B", 1);
    FAIL() << "no exception";
  } catch (const EIniFileException& e) {
    EXPECT_EQ(e.Message, "Unable to write to " + name);
  }
}

TEST(IniFile, ReadOnlyFolderRaisesAndKeepsTheOldFile) {
  TempDir d;
  String name = d.Path + "ro/Options.ini";
  chmod(d.Path.c_str(), 0755);
  mkdir((d.Path + "ro").c_str(), 0755);
  WriteText(name, "[A]\nB=1\n");
  chmod((d.Path + "ro").c_str(), 0555);
  // Root may write anywhere: the write runs as an ordinary user.
  RunUnprivileged([&] {
    TIniFile ini(name);
    try {
      ini.WriteString("A", "B", "2");
      FAIL() << "no exception";
    } catch (const EIniFileException& e) {
      EXPECT_EQ(e.Message, "Unable to write to " + name);
    }
  });
  chmod((d.Path + "ro").c_str(), 0755);
  EXPECT_EQ(ReadText(name), "[A]\nB=1\n");  // the old file is untouched
}

// A settings file the user may not write stays as it is even in a writable folder,
// and a link to a file yet to be made is followed and kept.
TEST(IniFile, ReadOnlyFilesAndDanglingLinks) {
  TempDir d;
  const String name = d.Path + "ro.ini";
  WriteText(name, "[A]\nB=1\n");
  ASSERT_EQ(chmod(name.c_str(), 0444), 0);
  ASSERT_EQ(chmod(d.Path.c_str(), 0777), 0);
  RunUnprivileged([&] {
    TIniFile ini(name);
    EXPECT_THROW(ini.WriteString("A", "B", "2"), EIniFileException);
    EXPECT_EQ(ReadText(name), "[A]\nB=1\n");
  });
  const String link = d.Path + "link.ini";
  ASSERT_EQ(symlink("made.ini", link.c_str()), 0);
  TIniFile ini(link);
  ini.WriteString("A", "B", "3");
  struct stat st {};
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(ReadText(d.Path + "made.ini"), "[A]\nB=3\n");
}
