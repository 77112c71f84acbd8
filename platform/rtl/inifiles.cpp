// INI file reading and crash-safe writing.
#include "inifiles.h"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "safefile.h"

// ---- TCustomIniFile -------------------------------------------------------

int32_t TCustomIniFile::ReadInteger(const String& Section, const String& Ident, int32_t Default) {
  // A missing key reads as an empty string, which is no number, so a missing key and an unparsable
  // value both end in Default. ReadString is virtual, so this works with whatever storage the
  // subclass has.
  return StrToIntDef(ReadString(Section, Ident, String()), Default);
}

void TCustomIniFile::WriteInteger(const String& Section, const String& Ident, int32_t Value) {
  WriteString(Section, Ident, IntToStr(Value));
}

bool TCustomIniFile::ReadBool(const String& Section, const String& Ident, bool Default) {
  // Default travels through ReadInteger as 1 or 0. A word such as "true" is not a number and
  // therefore gives Default, not true.
  return ReadInteger(Section, Ident, Default ? 1 : 0) != 0;
}

void TCustomIniFile::WriteBool(const String& Section, const String& Ident, bool Value) {
  // Written as a digit because ReadBool reads through ReadInteger, which would not understand a
  // word.
  WriteString(Section, Ident, Value ? "1" : "0");
}

double TCustomIniFile::ReadFloat(const String& Section, const String& Ident, double Default) {
  return StrToFloatDef(ReadString(Section, Ident, String()), Default);
}

void TCustomIniFile::WriteFloat(const String& Section, const String& Ident, double Value) {
  WriteString(Section, Ident, FloatToStr(Value));
}

// A section counts as existing only if it has at least one key: a bare header with nothing but
// comments below it gives false, although ReadSections lists it.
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

namespace {

enum class TLineKind { Other, Header, Key };

// What a line says: a section header with its name, a key with its name and its value
// as written, or nothing (a blank line or a comment).
struct TLineMeaning {
  TLineKind Kind = TLineKind::Other;
  String Name;
  // Points into the text passed to Meaning, so it is valid only while that string lives unchanged.
  // ValueOf copies it before returning.
  std::string_view Value;
};

// Control characters count as blanks too. The cast keeps bytes above 127, as in UTF-8 names, from
// comparing as negative and being trimmed away.
bool IsSpace(char c) { return static_cast<unsigned char>(c) <= ' '; }

std::string_view TrimView(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

TLineMeaning Meaning(const String& Text) {
  TLineMeaning m;
  const std::string_view line = TrimView(Text);
  if (line.empty() || line[0] == ';') return m;
  if (line[0] == '[') {
    // Text after the ']' is ignored, and without a ']' the rest of the line is the name: "[ Main ]
    // x" and "[Main" both give "Main".
    const size_t close = line.find(']');
    m.Kind = TLineKind::Header;
    m.Name = String(TrimView(line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1)));
    return m;
  }
  // Only the first '=' splits the line, so "a=b=c" is key "a" with value "b=c". A line without '='
  // is a key with an empty value; substr then takes the whole line.
  const size_t eq = line.find('=');
  m.Kind = TLineKind::Key;
  m.Name = String(TrimView(line.substr(0, eq)));
  if (eq != std::string_view::npos) m.Value = TrimView(line.substr(eq + 1));
  return m;
}

// Must agree with Meaning on what a header is, since PartEnd uses this test to bound the parts
// that Load found through Meaning. It spares building the name.
bool IsHeader(const String& Text) {
  const std::string_view line = TrimView(Text);
  return !line.empty() && line[0] == '[';
}

bool IsKeyOrHeader(const String& Text) {
  const std::string_view line = TrimView(Text);
  return !line.empty() && line[0] != ';';
}

// One pair of matching quotes around the value is not part of it.
String Unquote(std::string_view v) {
  // The size check keeps a lone quote character from matching itself as both ends. Just one pair
  // goes, and only if both ends are the same character: "a' stays as it is.
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
  return String(v);
}

String ValueOf(const String& Line) { return Unquote(Meaning(Line).Value); }

}  // namespace

TIniFile::TIniFile(const String& FileName) : TCustomIniFile(FileName) { Load(); }

TIniFile::~TIniFile() {
  // An object that was only read, or whose last UpdateFile succeeded, does not touch the file
  // here. The catch below is needed because an exception leaving a destructor ends the program.
  if (!FModified) return;
  try {
    UpdateFile();
  } catch (...) {
    // Nobody is left to tell; callers that must know call UpdateFile themselves.
  }
}

void TIniFile::Load() {
  String data;
  try {
    if (!FileExists(GetFileName())) return;
    TFileStream f(GetFileName(), fmOpenRead | fmShareDenyNone);
    const int64_t size = f.GetSize();
    data.resize(static_cast<size_t>(std::max<int64_t>(size, 0)));
    // Cut to the bytes actually read, so a short read leaves no zero bytes at the end to be parsed
    // as text.
    data.resize(static_cast<size_t>(std::max<int64_t>(f.Read(data.data(), size), 0)));
  } catch (const EStreamError&) {
    return;  // an unreadable file reads as empty, as the system's profile functions do
  }
  // The mark is taken off before parsing, or a header on the first line would not begin with '['.
  // The flag makes UpdateFile put it back.
  if (data.starts_with("\xEF\xBB\xBF")) {
    FByteOrderMark = true;
    data.erase(0, 3);
  }
  bool breakSeen = false;
  TSection* current = nullptr;
  bool firstPart = false;  // the current header is its section's first
  size_t pos = 0;
  while (pos < data.size()) {
    TLine line;
    const size_t nl = data.find('\n', pos);
    if (nl == String::npos) {
      line.Text = data.substr(pos);
      pos = data.size();
    } else {
      // With nl == pos the line is empty and the byte before it belongs to the previous line, or
      // does not exist at the start of the data.
      const bool crlf = nl > pos && data[nl - 1] == '\r';
      line.Text = data.substr(pos, nl - pos - (crlf ? 1 : 0));
      line.Break = crlf ? "\r\n" : "\n";
      pos = nl + 1;
      // The first break in the file decides the style for inserted lines. Each existing line keeps
      // its own, so a file with mixed breaks is written back unchanged.
      if (!breakSeen) FBreak = line.Break;
      breakSeen = true;
    }
    FLines.push_back(std::move(line));
    // References are list iterators, which stay valid while other lines are inserted or erased.
    // Sections, headers and keys all rely on that. The text is read through ref from here on
    // because line has been moved from.
    const TLineRef ref = std::prev(FLines.end());
    TLineMeaning m = Meaning(ref->Text);
    if (m.Kind == TLineKind::Header) {
      // A header that repeats a known name, in any case, continues that section: its keys join the
      // same table.
      current = FindSection(m.Name);
      firstPart = !current;
      if (!current) {
        FSections.push_back(TSection{std::move(m.Name), {}, ref, {}});
        current = &FSections.back();
        FSectionIndex.emplace(LowerCase(current->Name), std::prev(FSections.end()));
      }
      current->Headers.push_back(ref);
    } else if (m.Kind == TLineKind::Key && current) {  // keys before the first section belong to none
      const auto key = current->Keys.try_emplace(LowerCase(m.Name), TKeyLines{ref, {}});
      if (!key.second) key.first->second.Repeats.push_back(ref);
      // Last stays within the first part, so new keys go there even when the section continues
      // further down. For [A], x=1, [B], [A], y=2 a new key of A lands after x=1.
      if (firstPart) current->Last = ref;
    }
  }
}

// The pointer stays valid as other sections are added, because they live in a list; it ends with
// EraseSection of this one.
TIniFile::TSection* TIniFile::FindSection(const String& Name) {
  const auto it = FSectionIndex.find(LowerCase(Name));
  return it == FSectionIndex.end() ? nullptr : &*it->second;
}

const TIniFile::TLineRef* TIniFile::FindKey(const String& Section, const String& Ident) {
  TSection* s = FindSection(Section);
  if (!s) return nullptr;
  const auto it = s->Keys.find(LowerCase(Ident));
  return it == s->Keys.end() ? nullptr : &it->second.First;
}

TIniFile::TLineRef TIniFile::InsertAfter(TLineRef Where, const String& Text) {
  // A last line without a break needs one now, or the new text would run on in the same line.
  if (Where != FLines.end() && Where->Break.empty()) Where->Break = FBreak;
  // end() as Where means "at the very front", which is how WriteString starts an empty file.
  const TLineRef next = Where == FLines.end() ? FLines.begin() : std::next(Where);
  return FLines.insert(next, TLine{Text, FBreak});
}

// Comments and blank lines before the next header belong to this part. The last part ends at
// end().
TIniFile::TLineRef TIniFile::PartEnd(TLineRef Header) {
  TLineRef it = std::next(Header);
  while (it != FLines.end() && !IsHeader(it->Text)) ++it;
  return it;
}

String TIniFile::ReadString(const String& Section, const String& Ident, const String& Default) {
  const TLineRef* line = FindKey(Section, Ident);
  // Default is for a missing key only; a key that is present without a value gives an empty
  // string.
  return line ? ValueOf((*line)->Text) : Default;
}

bool TIniFile::ValueExists(const String& Section, const String& Ident) { return FindKey(Section, Ident) != nullptr; }

void TIniFile::WriteString(const String& Section, const String& Ident, const String& Value) {
  TSection* s = FindSection(Section);
  if (!s) {
    // A new section goes at the end, apart from what precedes it by a blank line.
    TLineRef last = FLines.empty() ? FLines.end() : std::prev(FLines.end());
    // If the file already ends in a blank line, that one serves and no second is added.
    if (last != FLines.end() && !TrimView(last->Text).empty()) last = InsertAfter(last, String());
    const TLineRef header = InsertAfter(last, "[" + Section + "]");
    // Last starts at the header, so the first key is placed directly below it.
    FSections.push_back(TSection{Section, {header}, header, {}});
    s = &FSections.back();
    FSectionIndex.emplace(LowerCase(Section), std::prev(FSections.end()));
  }
  const String key = LowerCase(Ident);
  const auto it = s->Keys.find(key);
  if (it != s->Keys.end()) {
    TLine& line = *it->second.First;
    // Compared as a read would see it: writing abc over Name = "abc" returns here and leaves
    // FModified alone.
    if (ValueOf(line.Text) == Value) return;
    // The line keeps what stands before its '=' (the key as the file spells it).
    const size_t eq = line.Text.find('=');
    // Blanks before the '=' survive, those after it do not: "Size = 10" set to 12 becomes "Size
    // =12". A line without '=' is trimmed and gets one.
    line.Text = (eq == String::npos ? String(TrimView(line.Text)) : line.Text.substr(0, eq)) + "=" + Value;
  } else {
    s->Last = InsertAfter(s->Last, Ident + "=" + Value);
    s->Keys.emplace(key, TKeyLines{s->Last, {}});
  }
  FModified = true;
}

// Walks the lines instead of the Keys table, because the hash table has no order and holds names
// in lower case only. A repeated key is listed once, in its first spelling. A missing section
// leaves Strings empty.
void TIniFile::ReadSection(const String& Section, TStrings* Strings) {
  Strings->BeginUpdate();
  Strings->Clear();
  if (TSection* s = FindSection(Section)) {
    std::unordered_map<String, bool> listed;
    for (TLineRef header : s->Headers)
      for (TLineRef it = std::next(header), end = PartEnd(header); it != end; ++it) {
        TLineMeaning m = Meaning(it->Text);
        if (m.Kind == TLineKind::Key && listed.emplace(LowerCase(m.Name), true).second) Strings->Add(m.Name);
      }
  }
  Strings->EndUpdate();
}

void TIniFile::ReadSections(TStrings* Strings) {
  Strings->BeginUpdate();
  Strings->Clear();
  for (auto& s : FSections) Strings->Add(s.Name);
  Strings->EndUpdate();
}

void TIniFile::ReadSectionValues(const String& Section, TStrings* Strings) {
  TStringList names;
  ReadSection(Section, &names);
  Strings->BeginUpdate();
  Strings->Clear();
  // The value comes from ReadString, so it is trimmed, unquoted and taken from the key's first
  // line.
  for (int i = 0; i < names.GetCount(); ++i) Strings->Add(names[i] + "=" + ReadString(Section, names[i], String()));
  Strings->EndUpdate();
}

void TIniFile::EraseSection(const String& Section) {
  const auto found = FSectionIndex.find(LowerCase(Section));
  if (found == FSectionIndex.end()) return;
  const TSections::iterator s = found->second;
  // Parts are bounded by the next header still in the list, so each is erased separately and
  // sections lying between them stay.
  for (TLineRef header : s->Headers) {
    const TLineRef end = PartEnd(header);
    // A part that ends the file takes the blank lines that set it apart with it.
    TLineRef from = header;
    // This undoes the blank line that WriteString puts before a new section: erasing the last
    // section after "x=1" and a blank line leaves the file ending at "x=1".
    if (end == FLines.end())
      while (from != FLines.begin() && TrimView(std::prev(from)->Text).empty()) --from;
    FLines.erase(from, end);
  }
  FSectionIndex.erase(found);
  FSections.erase(s);
  FModified = true;
}

void TIniFile::DeleteKey(const String& Section, const String& Ident) {
  TSection* s = FindSection(Section);
  if (!s) return;
  const auto it = s->Keys.find(LowerCase(Ident));
  if (it == s->Keys.end()) return;
  // First and then Repeats is file order, and the loop needs it: when Last is a later repeat, the
  // earlier ones are already gone, so stepping back cannot stop on a line about to be erased.
  std::vector<TLineRef> lines{it->second.First};
  lines.insert(lines.end(), it->second.Repeats.begin(), it->second.Repeats.end());
  for (TLineRef line : lines) {
    // Last has to move before the erase, which would invalidate it. With x=1, a comment and y=2,
    // deleting y moves Last past the comment to x=1. The section's own header stops the walk at
    // the latest.
    if (line == s->Last) {
      // New keys then go after the key before it, or after the header.
      do --s->Last;
      while (!IsKeyOrHeader(s->Last->Text));
    }
    FLines.erase(line);
  }
  s->Keys.erase(it);
  FModified = true;
}

void TIniFile::UpdateFile() {
  if (!FModified) return;
  String text;
  if (FByteOrderMark) text = "\xEF\xBB\xBF";
  for (const TLine& line : FLines) text.append(line.Text).append(line.Break);
  const String& name = GetFileName();
  // Written through a file that replaces the old one when complete: a failed write
  // leaves the old file; a file the user may not write is refused, a link is followed
  // and kept.
  bool ok = false;
  try {
    TSafeFileWriter out(name);
    // Commit runs only after the full length was written, so a short write never replaces the old
    // file.
    ok = out.Stream()->Write(text.data(), static_cast<int64_t>(text.size())) == static_cast<int64_t>(text.size()) &&
         out.Commit();
  } catch (const EFCreateError&) {
    ok = false;
  }
  if (!ok) throw EIniFileException(Format("Unable to write to %s", name.c_str()));
  // Reached only on success. After a failure the flag stays set, so another UpdateFile or the
  // destructor tries again.
  FModified = false;
}
