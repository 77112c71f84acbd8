// Exceptions, number and text conversion and file-name helpers of the runtime.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "rtltypes.h"

// Base of every exception the system raises; carries its message text.
class Exception : public std::exception {
 public:
  explicit Exception(String msg) : Message(std::move(msg)) {}
  const char* what() const noexcept override { return Message.c_str(); }
  String Message;
};

#define TARNWICK_EXCEPTION(Name, Base) \
  class Name : public Base {           \
   public:                             \
    using Base::Base;                  \
  }

// Silent exception: aborts an operation without a message to the user.
class EAbort : public Exception {
 public:
  EAbort() : Exception("Operation aborted") {}
  using Exception::Exception;
};
TARNWICK_EXCEPTION(EConvertError, Exception);
TARNWICK_EXCEPTION(EMathError, Exception);
TARNWICK_EXCEPTION(EInvalidOp, EMathError);
TARNWICK_EXCEPTION(EInvalidCast, Exception);
TARNWICK_EXCEPTION(EInOutError, Exception);
TARNWICK_EXCEPTION(EOutOfMemory, Exception);
TARNWICK_EXCEPTION(EListError, Exception);
TARNWICK_EXCEPTION(EInvalidOperation, Exception);
TARNWICK_EXCEPTION(EInvalidPointer, Exception);
TARNWICK_EXCEPTION(EStreamError, Exception);
TARNWICK_EXCEPTION(EFCreateError, EStreamError);
TARNWICK_EXCEPTION(EFOpenError, EStreamError);
TARNWICK_EXCEPTION(EReadError, EStreamError);
TARNWICK_EXCEPTION(EWriteError, EStreamError);
TARNWICK_EXCEPTION(EIniFileException, Exception);
TARNWICK_EXCEPTION(EThread, Exception);

// Raises EAbort.
[[noreturn]] void Abort();

// printf-style formatting into a String.
String Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

String IntToStr(int64_t v);
String IntToHex(uint64_t v, int digits);
// Decimal or `$`-prefixed (or 0x) hexadecimal, optional sign; throws EConvertError.
int32_t StrToInt(std::string_view s);
int32_t StrToIntDef(std::string_view s, int32_t def);
bool TryStrToInt(std::string_view s, int32_t& out);
bool TryStrToInt64(std::string_view s, int64_t& out);
// Locale-independent: '.' is always the decimal separator.
String FloatToStr(double v);
bool TryStrToFloat(std::string_view s, double& out);
double StrToFloatDef(std::string_view s, double def);
String UpperCase(std::string_view s);  // ASCII only, as the runtime's UpperCase
String LowerCase(std::string_view s);
bool SameText(std::string_view a, std::string_view b);
int CompareText(std::string_view a, std::string_view b);
String Trim(std::string_view s);
// Appends the UTF-8 bytes of one code point.
void AppendUtf8(String& s, uint32_t CodePoint);

// File names use '/' as the separator.
constexpr char PathDelim = '/';
String ExtractFilePath(std::string_view name);   // with the trailing separator
String ExtractFileDir(std::string_view name);    // without it
String ExtractFileName(std::string_view name);
String ExtractFileExt(std::string_view name);    // with the dot; "" when none
String ChangeFileExt(std::string_view name, std::string_view ext);
String IncludeTrailingPathDelimiter(std::string_view path);
String ExcludeTrailingPathDelimiter(std::string_view path);
bool FileExists(const String& name);
bool DirectoryExists(const String& name);
bool DeleteFile(const String& name);
bool RenameFile(const String& from, const String& to);
bool ForceDirectories(const String& dir);
int64_t FileSizeOf(const String& name);  // -1 when it cannot be read
// The folder for temporary files: $TMPDIR or /tmp, with a trailing separator.
String GetTempDirectory();
String ParamStr0();  // the running program's full path

// The user's locale in the Windows numbering of languages: primary language
// identifier (9 English, 7 German, 4 Chinese...) and sub-language identifier.
struct TSysLocale {
  int32_t PriLangID = 9;
  int32_t SubLangID = 1;
};
// Read once from LC_ALL, LC_MESSAGES or LANG ("de_DE.UTF-8"); "C", "POSIX" and
// unset give US English. Writable, so a caller can pretend another locale.
TSysLocale& SysLocale();
// The identifiers of a POSIX locale name such as "zh_TW.UTF-8"; a language
// without a Windows number gives primary 0 (neutral).
TSysLocale SysLocaleFromName(std::string_view Name);
