// Exceptions, conversions and file-name helpers of the runtime.
#include "sysutils.h"

#include <cmath>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

// Converts between numbers and text, takes file names apart, and asks the operating system about
// files, the environment and the running program. The parsers come in layers: a Try form reports
// failure through its result, and the throwing and defaulting forms wrap it. Case handling touches
// ASCII letters only, so the bytes of UTF-8 characters pass through unchanged. The Extract,
// Change, Include and Exclude helpers work on the text of a name and do not look at the disk. The
// one state kept between calls is the locale, worked out from the environment on first use.
void Abort() { throw EAbort(); }

String Format(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list ap2;
  // The measuring pass below uses up ap, so the writing pass needs its own copy taken beforehand.
  va_copy(ap2, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  String s;
  if (n > 0) {
    s.resize(static_cast<size_t>(n));
    // The extra byte is the terminator, which lands on the string's own closing null. A negative n
    // (format error) skips this and gives an empty string.
    std::vsnprintf(s.data(), s.size() + 1, fmt, ap2);
  }
  va_end(ap2);
  return s;
}

String IntToStr(int64_t v) { return std::to_string(v); }

// digits is a minimum and longer numbers are not cut: 255 with 4 digits gives "00FF", with 1 digit
// "FF".
String IntToHex(uint64_t v, int digits) {
  String s = Format("%llX", static_cast<unsigned long long>(v));
  if (static_cast<int>(s.size()) < digits) s.insert(0, static_cast<size_t>(digits) - s.size(), '0');
  return s;
}

// Strips blanks, sign and base prefix by hand and parses the rest as unsigned, so a second sign,
// as in "--5" or "$-5", is refused. out is written only on success.
bool TryStrToInt64(std::string_view s, int64_t& out) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  bool neg = false;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    neg = s.front() == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  if (!s.empty() && s.front() == '$') {
    base = 16;
    s.remove_prefix(1);
  } else if (s.size() > 1 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  // Nothing may be left after the prefixes, as with "-", "$" or "0x".
  if (s.empty()) return false;
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  // from_chars stops quietly at the first foreign character, so the end pointer must be checked to
  // refuse "12a"; ec covers values beyond 64 bits.
  if (ec != std::errc() || p != s.data() + s.size()) return false;
  if (base == 10) {
    // The negative side reaches one further: 9223372036854775808 passes only with a minus.
    // Negating in unsigned arithmetic avoids signed overflow for that value.
    if (v > (neg ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1)) return false;
    out = neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
  } else {
    out = static_cast<int64_t>(neg ? 0 - v : v);  // hex gives the bit pattern
  }
  return true;
}

bool TryStrToInt(std::string_view s, int32_t& out) {
  int64_t v;
  if (!TryStrToInt64(s, v)) return false;
  // The text has already parsed, so a '$' or 'x' in it can only be the base prefix.
  bool hex = s.find('$') != std::string_view::npos || s.find('x') != std::string_view::npos ||
             s.find('X') != std::string_view::npos;
  if (hex) {
    // Hexadecimal may fill all 32 bits: "$FFFFFFFF" arrives as 4294967295 and becomes -1, while
    // the same number in decimal is refused below.
    if (v < INT32_MIN || v > static_cast<int64_t>(UINT32_MAX)) return false;
    out = static_cast<int32_t>(static_cast<uint32_t>(v));
    return true;
  }
  if (v < INT32_MIN || v > INT32_MAX) return false;
  out = static_cast<int32_t>(v);
  return true;
}

int32_t StrToInt(std::string_view s) {
  int32_t v;
  if (!TryStrToInt(s, v)) throw EConvertError("'" + String(s) + "' is not a valid integer value");
  return v;
}

// def also stands in for numbers that are well formed but outside 32 bits.
int32_t StrToIntDef(std::string_view s, int32_t def) {
  int32_t v;
  return TryStrToInt(s, v) ? v : def;
}

String FloatToStr(double v) {
  // The framework's general form with 15 significant digits: fixed notation while
  // the decimal exponent lies in -4..14, else d.dddE[-]x; no trailing zeros.
  if (std::isnan(v)) return "NAN";
  if (std::isinf(v)) return v < 0 ? "-INF" : "INF";
  // Catches negative zero too, which would otherwise print with a sign.
  if (v == 0) return "0";
  char buf[64];
  // One digit before the point and 14 after make the 15 significant ones. The digits and the
  // exponent are then separated and laid out anew: 1234.5 becomes "1.23450000000000e+03", so
  // digits "12345" and exponent 3.
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, 14);
  if (ec != std::errc()) return "0";
  std::string_view sci(buf, static_cast<size_t>(p - buf));
  bool neg = sci.front() == '-';
  if (neg) sci.remove_prefix(1);
  size_t e = sci.find('e');
  int exp10 = std::atoi(String(sci.substr(e + 1)).c_str());
  String digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  String r = neg ? "-" : "";
  if (exp10 >= 15 || exp10 < -4) {
    r += digits.substr(0, 1);
    if (digits.size() > 1) {
      r += '.';
      r += digits.substr(1);
    }
    r += 'E';
    r += std::to_string(exp10);
  } else if (exp10 < 0) {
    r += "0.";
    // 0.00123 has exponent -3, so two zeros go between the point and "123".
    r.append(static_cast<size_t>(-exp10 - 1), '0');
    r += digits;
  } else {
    // Exponent 3 means four integer digits: "12" is padded to "1200", and "12345" is split into
    // "1234.5".
    size_t intLen = static_cast<size_t>(exp10) + 1;
    if (digits.size() <= intLen) {
      r += digits + String(intLen - digits.size(), '0');
    } else {
      r += digits.substr(0, intLen) + "." + digits.substr(intLen);
    }
  }
  return r;
}

// from_chars ignores the locale and also reads "INF" and "NAN", so FloatToStr's special values can
// be read back. After text such as "1.5x" the result is false although out has been written.
bool TryStrToFloat(std::string_view s, double& out) {
  String t = Trim(s);
  if (t.empty()) return false;
  const char* b = t.data();
  // from_chars does not accept a leading plus.
  if (*b == '+') ++b;
  auto [p, ec] = std::from_chars(b, t.data() + t.size(), out);
  return ec == std::errc() && p == t.data() + t.size();
}

double StrToFloatDef(std::string_view s, double def) {
  double v;
  return TryStrToFloat(s, v) ? v : def;
}

String UpperCase(std::string_view s) {
  String r(s);
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return r;
}

String LowerCase(std::string_view s) {
  String r(s);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return r;
}

// Letters are folded to upper case, so '_' sorts after them. Bytes compare as unsigned, which puts
// non-ASCII text after ASCII, and a prefix sorts before the longer text.
int CompareText(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool SameText(std::string_view a, std::string_view b) { return CompareText(a, b) == 0; }

// Control characters count as blanks along with the space. The unsigned cast keeps UTF-8 bytes,
// negative where char is signed, from being trimmed.
String Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return String(s.substr(b, e - b));
}

// Expects a valid code point; surrogates and values above 10FFFF are not checked for.
void AppendUtf8(String& s, uint32_t cp) {
  if (cp < 0x80) s += static_cast<char>(cp);
  else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // The euro sign, 20AC, gives E2 82 AC.
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (cp >> 18));
    s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

String ExtractFilePath(std::string_view name) {
  size_t p = name.rfind(PathDelim);
  return p == std::string_view::npos ? String() : String(name.substr(0, p + 1));
}

String ExtractFileDir(std::string_view name) {
  size_t p = name.rfind(PathDelim);
  if (p == std::string_view::npos) return String();
  // A separator at the very start is the root and is kept, so "/x" gives "/" and not an empty
  // name.
  return String(name.substr(0, p == 0 ? 1 : p));
}

String ExtractFileName(std::string_view name) {
  size_t p = name.rfind(PathDelim);
  return String(p == std::string_view::npos ? name : name.substr(p + 1));
}

String ExtractFileExt(std::string_view name) {
  // Searching for both characters finds whichever comes last, so the dot in "/a.b/c" belongs to
  // the folder and gives no extension.
  size_t p = name.find_last_of("./");
  if (p == std::string_view::npos || name[p] != '.') return String();
  return String(name.substr(p));
}

// ext must bring its own dot; an empty ext removes the old extension.
String ChangeFileExt(std::string_view name, std::string_view ext) {
  size_t p = name.find_last_of("./");
  if (p == std::string_view::npos || name[p] != '.') return String(name) + String(ext);
  return String(name.substr(0, p)) + String(ext);
}

String IncludeTrailingPathDelimiter(std::string_view path) {
  String r(path);
  if (r.empty() || r.back() != PathDelim) r += PathDelim;
  return r;
}

// Removes repeated separators too, but leaves at least one character so that "/" stays the root.
String ExcludeTrailingPathDelimiter(std::string_view path) {
  String r(path);
  while (r.size() > 1 && r.back() == PathDelim) r.pop_back();
  return r;
}

// stat follows symbolic links, so a link to a regular file counts and a folder does not.
bool FileExists(const String& name) {
  struct stat st;
  return ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const String& name) {
  struct stat st;
  return ::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool DeleteFile(const String& name) { return ::unlink(name.c_str()) == 0; }

// An existing target file is replaced; a move to another file system fails.
bool RenameFile(const String& from, const String& to) { return ::rename(from.c_str(), to.c_str()) == 0; }

bool ForceDirectories(const String& dir) {
  if (dir.empty()) return false;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // create_directories returns false for a folder that was already there, so success is judged by
  // whether the folder exists now.
  return DirectoryExists(dir);
}

int64_t FileSizeOf(const String& name) {
  struct stat st;
  if (::stat(name.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

String GetTempDirectory() {
  const char* t = std::getenv("TMPDIR");
  // A variable that is set but empty counts as unset.
  String dir = (t && *t) ? String(t) : String("/tmp");
  return IncludeTrailingPathDelimiter(dir);
}

String ParamStr0() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  // readlink adds no terminating null, so the length must come from its result; failure gives an
  // empty string.
  return n > 0 ? String(buf, static_cast<size_t>(n)) : String();
}

namespace {
// Codes are lower case, and several may share one number, as the Norwegian nb, nn and no do.
struct LocaleLanguage {
  const char* Code;  // ISO 639-1
  int32_t Primary;   // Windows primary language identifier
};
constexpr LocaleLanguage LocaleLanguages[] = {
    {"ar", 1},  {"bg", 2},  {"ca", 3},  {"zh", 4},  {"cs", 5},  {"da", 6},  {"de", 7},  {"el", 8},
    {"en", 9},  {"es", 10}, {"fi", 11}, {"fr", 12}, {"he", 13}, {"hu", 14}, {"is", 15}, {"it", 16},
    {"ja", 17}, {"ko", 18}, {"nl", 19}, {"nb", 20}, {"nn", 20}, {"no", 20}, {"pl", 21}, {"pt", 22},
    {"ro", 24}, {"ru", 25}, {"hr", 26}, {"sk", 27}, {"sq", 28}, {"sv", 29}, {"th", 30}, {"tr", 31},
    {"ur", 32}, {"id", 33}, {"uk", 34}, {"be", 35}, {"sl", 36}, {"et", 37}, {"lv", 38}, {"lt", 39},
    {"fa", 41}, {"vi", 42}, {"hy", 43}, {"eu", 45}, {"mk", 47}, {"af", 54}, {"ka", 55}, {"hi", 57},
};
// Chinese sub-languages by territory: Taiwan 1, PRC 2, Hong Kong 3, Singapore 4, Macau 5.
int32_t ChineseSubLanguage(std::string_view territory) {
  if (territory == "TW") return 1;
  if (territory == "HK") return 3;
  if (territory == "SG") return 4;
  if (territory == "MO") return 5;
  // Also the answer for a plain "zh" without a territory.
  return 2;
}
}  // namespace

// Cuts off encoding and modifier, then splits language from territory: "zh_TW.UTF-8" gives 4 and
// 1, "de_DE" gives 7 and 1. Only Chinese looks at the territory.
TSysLocale SysLocaleFromName(std::string_view Name) {
  TSysLocale r;
  const size_t end = Name.find_first_of(".@");
  std::string_view base = Name.substr(0, end);
  if (base.empty() || base == "C" || base == "POSIX") return r;
  const size_t sep = base.find_first_of("_-");
  const String lang = LowerCase(base.substr(0, sep));
  const std::string_view territory = sep == std::string_view::npos ? std::string_view() : base.substr(sep + 1);
  // The defaults mean English, so they are cleared here for a language missing from the table to
  // come out neutral.
  r.PriLangID = 0;
  r.SubLangID = 1;
  for (const auto& l : LocaleLanguages)
    if (lang == l.Code) r.PriLangID = l.Primary;
  if (r.PriLangID == 4) r.SubLangID = ChineseSubLanguage(territory);
  return r;
}

TSysLocale& SysLocale() {
  // Initialised once, so later changes to the environment have no effect. Writes through the
  // returned reference are not synchronised.
  static TSysLocale locale = [] {
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
      const char* v = std::getenv(var);
      // The first variable that is not empty decides, even when it says "C".
      if (v && *v) return SysLocaleFromName(v);
    }
    return TSysLocale{};
  }();
  return locale;
}
