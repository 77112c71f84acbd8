// INI file reading and crash-safe writing.
#include "inifiles.h"

#include <algorithm>

#include "safefile.h"

// ---- TCustomIniFile -------------------------------------------------------

int32_t TCustomIniFile::ReadInteger(const String& Section, const String& Ident, int32_t Default) {
  return StrToIntDef(ReadString(Section, Ident, String()), Default);
}

void TCustomIniFile::WriteInteger(const String& Section, const String& Ident, int32_t Value) {
  WriteString(Section, Ident, IntToStr(Value));
}

bool TCustomIniFile::ReadBool(const String& Section, const String& Ident, bool Default) {
  return ReadInteger(Section, Ident, Default ? 1 : 0) != 0;
}

void TCustomIniFile::WriteBool(const String& Section, const String& Ident, bool Value) {
  WriteString(Section, Ident, Value ? "1" : "0");
}

double TCustomIniFile::ReadFloat(const String& Section, const String& Ident, double Default) {
  return StrToFloatDef(ReadString(Section, Ident, String()), Default);
}

void TCustomIniFile::WriteFloat(const String& Section, const String& Ident, double Value) {
  WriteString(Section, Ident, FloatToStr(Value));
}

bool TCustomIniFile::SectionExists(const String& Section) {
  TStringList keys;
  ReadSection(Section, &keys);
  return keys.GetCount() > 0;
}

bool TCustomIniFile::ValueExists(const String& Section, const String& Ident) {
  TStringList keys;
  ReadSection(Section, &keys);
  return keys.IndexOf(Ident) >= 0;
}

// ---- TIniFile -------------------------------------------------------------

TIniFile::TIniFile(const String& FileName) : TCustomIniFile(FileName) { Load(); }

static String Unquote(String v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
  return v;
}

void TIniFile::Load() {
  FSections.clear();
  if (!FileExists(GetFileName())) return;
  TStringList lines;
  try {
    lines.LoadFromFile(GetFileName());
  } catch (const EStreamError&) {
    return;  // an unreadable file reads as empty, as the system's profile functions do
  }
  Section* cur = nullptr;
  for (int i = 0; i < lines.GetCount(); ++i) {
    String line = Trim(lines[i]);
    if (i == 0 && line.rfind("\xEF\xBB\xBF", 0) == 0) line = Trim(line.substr(3));
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      size_t close = line.find(']');
      String name = Trim(line.substr(1, close == String::npos ? String::npos : close - 1));
      cur = FindSection(name);
      if (!cur) {
        FSections.push_back(Section{name, {}});
        cur = &FSections.back();
      }
      continue;
    }
    if (!cur) continue;  // pairs before the first section belong to none
    size_t eq = line.find('=');
    String name = Trim(line.substr(0, eq));
    String value = eq == String::npos ? String() : Unquote(Trim(line.substr(eq + 1)));
    auto it = std::find_if(cur->Pairs.begin(), cur->Pairs.end(), [&](const Pair& p) { return SameText(p.Name, name); });
    if (it == cur->Pairs.end()) cur->Pairs.push_back(Pair{name, value});  // the first of equal keys wins
  }
}

TIniFile::Section* TIniFile::FindSection(const String& Name) {
  for (auto& s : FSections)
    if (SameText(s.Name, Name)) return &s;
  return nullptr;
}

String TIniFile::ReadString(const String& Section, const String& Ident, const String& Default) {
  if (auto* s = FindSection(Section))
    for (auto& p : s->Pairs)
      if (SameText(p.Name, Ident)) return p.Value;
  return Default;
}

bool TIniFile::ValueExists(const String& Section, const String& Ident) {
  if (auto* s = FindSection(Section))
    for (auto& p : s->Pairs)
      if (SameText(p.Name, Ident)) return true;
  return false;
}

void TIniFile::WriteString(const String& Section, const String& Ident, const String& Value) {
  auto* s = FindSection(Section);
  if (!s) {
    FSections.push_back(TIniFile::Section{Section, {}});
    s = &FSections.back();
  }
  auto it = std::find_if(s->Pairs.begin(), s->Pairs.end(), [&](const Pair& p) { return SameText(p.Name, Ident); });
  if (it == s->Pairs.end()) s->Pairs.push_back(Pair{Ident, Value});
  else it->Value = Value;
  UpdateFile();
}

void TIniFile::ReadSection(const String& Section, TStrings* Strings) {
  Strings->BeginUpdate();
  Strings->Clear();
  if (auto* s = FindSection(Section))
    for (auto& p : s->Pairs) Strings->Add(p.Name);
  Strings->EndUpdate();
}

void TIniFile::ReadSections(TStrings* Strings) {
  Strings->BeginUpdate();
  Strings->Clear();
  for (auto& s : FSections) Strings->Add(s.Name);
  Strings->EndUpdate();
}

void TIniFile::ReadSectionValues(const String& Section, TStrings* Strings) {
  Strings->BeginUpdate();
  Strings->Clear();
  if (auto* s = FindSection(Section))
    for (auto& p : s->Pairs) Strings->Add(p.Name + "=" + p.Value);
  Strings->EndUpdate();
}

void TIniFile::EraseSection(const String& Section) {
  auto it = std::find_if(FSections.begin(), FSections.end(), [&](const TIniFile::Section& s) { return SameText(s.Name, Section); });
  if (it == FSections.end()) return;
  FSections.erase(it);
  UpdateFile();
}

void TIniFile::DeleteKey(const String& Section, const String& Ident) {
  auto* s = FindSection(Section);
  if (!s) return;
  auto it = std::find_if(s->Pairs.begin(), s->Pairs.end(), [&](const Pair& p) { return SameText(p.Name, Ident); });
  if (it == s->Pairs.end()) return;
  s->Pairs.erase(it);
  UpdateFile();
}

void TIniFile::UpdateFile() {
  String text;
  for (size_t i = 0; i < FSections.size(); ++i) {
    if (i > 0) text += "\n";
    text += "[" + FSections[i].Name + "]\n";
    for (auto& p : FSections[i].Pairs) text += p.Name + "=" + p.Value + "\n";
  }
  const String& name = GetFileName();
  // Written through a temporary file: a failed write leaves the old file; a file the
  // user may not write is refused, a link is followed and kept.
  bool ok = false;
  try {
    TSafeFileWriter out(name);
    ok = out.Stream()->Write(text.data(), static_cast<int64_t>(text.size())) == static_cast<int64_t>(text.size()) &&
         out.Commit();
  } catch (const EFCreateError&) {
    ok = false;
  }
  if (!ok) throw EIniFileException(Format("Unable to write to %s", name.c_str()));
}
