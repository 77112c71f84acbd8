// INI files: sections of name=value pairs, read whole into memory; every change is
// written back at once, whole, through a temporary file that is renamed over the
// old one, so a crash never leaves a half-written file.
#pragma once

#include <cstdint>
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

// Section and key names compare without regard to ASCII case; values are trimmed
// and one pair of enclosing quotes is removed, as the system's profile reader does.
// A write that cannot reach the disk raises EIniFileException "Unable to write to
// <file>"; the change stays in memory.
class TIniFile : public TCustomIniFile {
 public:
  explicit TIniFile(const String& FileName);

  String ReadString(const String& Section, const String& Ident, const String& Default) override;
  void WriteString(const String& Section, const String& Ident, const String& Value) override;
  void ReadSection(const String& Section, TStrings* Strings) override;
  void ReadSections(TStrings* Strings) override;
  void ReadSectionValues(const String& Section, TStrings* Strings) override;
  void EraseSection(const String& Section) override;
  void DeleteKey(const String& Section, const String& Ident) override;
  // Writes the whole file now.
  void UpdateFile() override;
  bool ValueExists(const String& Section, const String& Ident) override;

 private:
  struct Pair {
    String Name, Value;
  };
  struct Section {
    String Name;
    std::vector<Pair> Pairs;
  };
  void Load();
  Section* FindSection(const String& Name);
  std::vector<Section> FSections;
};
