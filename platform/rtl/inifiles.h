// INI files: sections of name=value pairs, read whole into memory; changes are written
// back whole through a new file that replaces the old one only when complete, so a
// crash never leaves a half-written file.
#pragma once

#include <cstdint>
#include <list>
#include <unordered_map>
#include <vector>

#include "classes.h"

class TCustomIniFile : public TObject {
 public:
  explicit TCustomIniFile(const String& FileName) : FFileName(FileName) {}
  const String& GetFileName() const { return FFileName; }

  virtual String ReadString(const String& Section, const String& Ident, const String& Default) = 0;
  virtual void WriteString(const String& Section, const String& Ident, const String& Value) = 0;
  // Decimal, or hexadecimal with `$` or 0x; Default when missing or not a number.
  int32_t ReadInteger(const String& Section, const String& Ident, int32_t Default);
  void WriteInteger(const String& Section, const String& Ident, int32_t Value);
  // Any integer other than 0 is true; Default when missing or not a number.
  bool ReadBool(const String& Section, const String& Ident, bool Default);
  void WriteBool(const String& Section, const String& Ident, bool Value);
  // With '.' as the decimal separator whatever the locale.
  double ReadFloat(const String& Section, const String& Ident, double Default);
  void WriteFloat(const String& Section, const String& Ident, double Value);

  virtual void ReadSection(const String& Section, TStrings* Strings) = 0;
  virtual void ReadSections(TStrings* Strings) = 0;
  virtual void ReadSectionValues(const String& Section, TStrings* Strings) = 0;
  virtual void EraseSection(const String& Section) = 0;
  virtual void DeleteKey(const String& Section, const String& Ident) = 0;
  virtual void UpdateFile() = 0;
  bool SectionExists(const String& Section);
  virtual bool ValueExists(const String& Section, const String& Ident);

 private:
  String FFileName;
};

// The file as the system's profile functions keep it: section and key names compare
// without regard to ASCII case, and a read trims the value and removes one pair of
// enclosing quotes (matching " or '), where the file keeps them. Of repeated keys the
// first counts. Every line a change does not touch stays as it was: comments, blank
// lines, lines before the first section, repeated keys, quotes and line breaks.
//
// Sections and keys are found through hash tables over the lines, so reading and
// changing take time in proportion to the file. Changes are kept in memory and written
// together by UpdateFile, or at the latest when the object is destroyed.
class TIniFile : public TCustomIniFile {
 public:
  explicit TIniFile(const String& FileName);
  // Writes what UpdateFile has not written yet; a failure there goes unseen, so a
  // caller that must know calls UpdateFile first.
  ~TIniFile() override;

  String ReadString(const String& Section, const String& Ident, const String& Default) override;
  // Writing the value a read of the key already gives changes nothing, so the key's
  // line keeps its spelling and quotes.
  void WriteString(const String& Section, const String& Ident, const String& Value) override;
  void ReadSection(const String& Section, TStrings* Strings) override;
  void ReadSections(TStrings* Strings) override;
  void ReadSectionValues(const String& Section, TStrings* Strings) override;
  // Removes the section's lines wherever it appears.
  void EraseSection(const String& Section) override;
  // Removes every line that sets the key in the section.
  void DeleteKey(const String& Section, const String& Ident) override;
  // Writes the changes now, at once, through a file that replaces the old one only
  // when complete; nothing when nothing changed. A write that cannot reach the disk
  // raises EIniFileException "Unable to write to <file>"; the changes stay in memory.
  void UpdateFile() override;
  bool ValueExists(const String& Section, const String& Ident) override;

 private:
  struct TLine {
    String Text;
    String Break;  // "\n", "\r\n", or empty for a last line without one
  };
  using TLines = std::list<TLine>;
  using TLineRef = TLines::iterator;
  struct TKeyLines {
    TLineRef First;
    std::vector<TLineRef> Repeats;  // rare: the same key again, later in the file
  };
  struct TSection {
    String Name;                     // as its first header spells it
    std::vector<TLineRef> Headers;   // every header of the section, in file order
    TLineRef Last;                   // a new key goes after this line
    // Lower-case key name -> the lines that set it, in file order (the first counts).
    std::unordered_map<String, TKeyLines> Keys;
  };
  using TSections = std::list<TSection>;

  void Load();
  TSection* FindSection(const String& Name);
  const TLineRef* FindKey(const String& Section, const String& Ident);
  TLineRef InsertAfter(TLineRef Where, const String& Text);
  // The lines of one header's part of the file: from the header to the next header.
  TLineRef PartEnd(TLineRef Header);

  TLines FLines;
  TSections FSections;  // in the order of their first header
  std::unordered_map<String, TSections::iterator> FSectionIndex;  // by lower-case name
  String FBreak = "\n";  // for new lines: the file's own kind of line break
  bool FByteOrderMark = false;
  bool FModified = false;
};
