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
// Each test's own folder, named after what is tested.
struct TempDir : TTestFolder {
  TempDir() : TTestFolder("tarnwick-ini") {}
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
  again.UpdateFile();
  EXPECT_EQ(ReadText(name), "[OPTIONS]\nSide=3\nZoom=0.25\n");
  EXPECT_EQ(std::system(("test $(ls -A '" + d.Path + "' | wc -l) -eq 1").c_str()), 0);
}

TEST(IniFile, MissingFolderRaisesUnableToWrite) {
  TempDir d;
  String name = d.Path + "gone/Options.ini";
  TIniFile ini(name);
  try {
    ini.WriteInteger("A", "B", 1);
    ini.UpdateFile();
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
      ini.UpdateFile();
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
    ini.WriteString("A", "B", "2");
    EXPECT_THROW(ini.UpdateFile(), EIniFileException);
    EXPECT_EQ(ReadText(name), "[A]\nB=1\n");
  });
  const String link = d.Path + "link.ini";
  ASSERT_EQ(symlink("made.ini", link.c_str()), 0);
  TIniFile ini(link);
  ini.WriteString("A", "B", "3");
  ini.UpdateFile();
  struct stat st {};
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(ReadText(d.Path + "made.ini"), "[A]\nB=3\n");
}

// A change rewrites only its own line: comments, blank lines, the lines before the first
// section, repeated keys and sections, quotes, the byte-order mark and CRLF breaks stay.
// A new key goes after the last key of the section's first part.
TEST(IniFile, ChangesKeepEveryOtherLine) {
  TempDir d;
  const String name = d.Path + "Options.ini";
  const String before =
      "\xEF\xBB\xBF; settings of the tool\r\n"
      "loose=before any section\r\n"
      "\r\n"
      "[OPTIONS]\r\n"
      "  ; the side of the reflection\r\n"
      "Pos = 4\r\n"
      "Name=\"  spaced  \"\r\n"
      "Dup=first\r\n"
      "Dup=second\r\n"
      "\r\n"
      "[Other]\r\n"
      "Key='single'\r\n"
      "[options]\r\n"
      "Late=from the second part\r\n"
      "; trailing comment";
  WriteText(name, before);
  {
    TIniFile ini(name);
    EXPECT_EQ(ini.ReadString("Options", "Name", ""), "  spaced  ");
    EXPECT_EQ(ini.ReadString("Options", "Dup", ""), "first");
    EXPECT_EQ(ini.ReadString("OPTIONS", "late", ""), "from the second part");
    EXPECT_EQ(ini.ReadString("Other", "Key", ""), "single");
    EXPECT_FALSE(ini.ValueExists("OPTIONS", "loose"));
    ini.WriteString("OPTIONS", "Name", "  spaced  ");  // what a read gives: nothing changes
    ini.WriteString("Other", "Key", "single");
    ini.WriteInteger("options", "POS", 2);
    ini.WriteInteger("OPTIONS", "Dup", 3);
    ini.WriteBool("OPTIONS", "Wave", true);
    TStringList keys;
    ini.ReadSection("OPTIONS", &keys);
    EXPECT_EQ(keys.GetCommaText(), "Pos,Name,Dup,Wave,Late");
    EXPECT_EQ(ReadText(name), before) << "changes wait for UpdateFile";
  }
  EXPECT_EQ(ReadText(name),
            "\xEF\xBB\xBF; settings of the tool\r\n"
            "loose=before any section\r\n"
            "\r\n"
            "[OPTIONS]\r\n"
            "  ; the side of the reflection\r\n"
            "Pos =2\r\n"
            "Name=\"  spaced  \"\r\n"
            "Dup=3\r\n"
            "Dup=second\r\n"
            "Wave=1\r\n"
            "\r\n"
            "[Other]\r\n"
            "Key='single'\r\n"
            "[options]\r\n"
            "Late=from the second part\r\n"
            "; trailing comment");
}

// Reads remove one pair of matching quotes and the blanks around the value, nothing more.
TEST(IniFile, QuotesAsTheProfileFunctionsRead) {
  TempDir d;
  const String name = d.Path + "q.ini";
  struct Case {
    const char* Line;
    const char* Read;
  };
  const Case cases[] = {
      {"\"a b\"", "a b"}, {"'x'", "x"},         {"  \"q\"  ", "q"},     {"\"a'", "\"a'"},     {"\"\"", ""},
      {"\"", "\""},       {"\"\"x\"\"", "\"x\""}, {"it's", "it's"},       {"'a\" b'", "a\" b"}, {"plain", "plain"},
  };
  String text = "[S]\n";
  for (size_t i = 0; i < std::size(cases); ++i) text += Format("K%zu=", i) + cases[i].Line + "\n";
  WriteText(name, text);
  {
    TIniFile ini(name);
    for (size_t i = 0; i < std::size(cases); ++i)
      EXPECT_EQ(ini.ReadString("S", Format("K%zu", i), "?"), cases[i].Read) << cases[i].Line;
    ini.WriteString("S", "New", "\"kept as given\"");
  }
  EXPECT_EQ(ReadText(name), text + "New=\"kept as given\"\n");
  TIniFile again(name);
  EXPECT_EQ(again.ReadString("S", "New", ""), "kept as given");
}

// Deleting a key removes every line that sets it; erasing a section removes each of its
// parts and nothing of its neighbours; the keys of later parts count when the first
// lacks them.
TEST(IniFile, DeletesAndErasesOnlyTheirOwnLines) {
  TempDir d;
  const String name = d.Path + "e.ini";
  WriteText(name,
            "[A]\nx=1\n; about B\n\n[B]\ny=1\ny=2\n\n[C]\nz=1\n[B]\nw=1\n\n[D]\nlast=1\n");
  TIniFile ini(name);
  EXPECT_EQ(ini.ReadString("B", "w", ""), "1");
  ini.DeleteKey("B", "Y");
  EXPECT_FALSE(ini.ValueExists("B", "y"));
  ini.WriteString("B", "n", "new");  // after the header: the part has no key left
  ini.EraseSection("c");
  ini.UpdateFile();
  EXPECT_EQ(ReadText(name), "[A]\nx=1\n; about B\n\n[B]\nn=new\n\n[B]\nw=1\n\n[D]\nlast=1\n");
  ini.EraseSection("B");
  ini.EraseSection("D");  // the last part takes its separating blank line along
  ini.UpdateFile();
  EXPECT_EQ(ReadText(name), "[A]\nx=1\n; about B\n");
  TStringList sections;
  ini.ReadSections(&sections);
  EXPECT_EQ(sections.GetCommaText(), "A");
}

// Changes are written once, by UpdateFile or at the latest by the destructor, and a
// file that was not changed is not written at all.
TEST(IniFile, WritesOncePerSave) {
  TempDir d;
  const String name = d.Path + "w.ini";
  WriteText(name, "[S]\nk=1\n");
  struct stat first {};
  ASSERT_EQ(stat(name.c_str(), &first), 0);
  {
    TIniFile ini(name);
    ini.WriteString("S", "k", "1");
    ini.UpdateFile();  // nothing changed: the file stays the same file
    struct stat now {};
    ASSERT_EQ(stat(name.c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, first.st_ino);
    for (int i = 0; i < 1000; ++i) ini.WriteInteger("S", Format("n%d", i), i);
    EXPECT_EQ(ReadText(name), "[S]\nk=1\n");
  }
  TIniFile again(name);
  EXPECT_EQ(again.ReadInteger("S", "n999", -1), 999);
  EXPECT_EQ(again.ReadInteger("S", "k", -1), 1);
}
