// Reading and writing the main window's settings file.
#include "TarnwickSettings.h"

#include <cstdlib>
#include <exception>

#include "inifiles.h"
#include "sysutils.h"

namespace {

// Works out where the settings live and moves a TTarnwickOptions to and from an ini file at the
// path the caller passes. An empty string means "no folder" all the way through: EnvFolder starts
// it, the two path functions hand it on, the reader answers it with defaults and the writer with a
// message. Reader and writer must keep the same key names, or a saved value is not found again.
constexpr const char* kSection = "OPTIONS";

String EnvFolder(const char* Name) {
  const char* v = std::getenv(Name);
  // A relative value counts as unset, and so does an empty one, whose first character is the
  // terminator.
  return (v && v[0] == '/') ? String(v) : String();
}

}  // namespace

String TarnwickConfigFolder() {
  String base = EnvFolder("XDG_CONFIG_HOME");
  if (base.empty()) {
    const String home = EnvFolder("HOME");
    if (home.empty()) return String();
    // HOME=/home/u gives /home/u/.config here and /home/u/.config/tarnwick/ below.
    base = IncludeTrailingPathDelimiter(home) + ".config";
  }
  return IncludeTrailingPathDelimiter(base) + "tarnwick/";
}

String TarnwickSettingsFile() {
  const String folder = TarnwickConfigFolder();
  return folder.empty() ? String() : folder + "Options.ini";
}

TTarnwickOptions ReadTarnwickOptions(const String& FileName) {
  // Each read passes the field's own value as its fallback, so the defaults stand only in
  // TTarnwickOptions.
  TTarnwickOptions o;
  if (FileName.empty()) return o;
  TIniFile ini(FileName);
  o.Pos = ini.ReadInteger(kSection, "Pos", o.Pos);
  o.Dis = ini.ReadInteger(kSection, "Dis", o.Dis);
  o.Size = ini.ReadInteger(kSection, "Size", o.Size);
  o.TranB = ini.ReadInteger(kSection, "TranB", o.TranB);
  o.TranE = ini.ReadInteger(kSection, "TranE", o.TranE);
  o.Wave = ini.ReadBool(kSection, "Wave", o.Wave);
  o.Amplitude = ini.ReadInteger(kSection, "Amplitude", o.Amplitude);
  o.WaveLength = ini.ReadInteger(kSection, "WaveLength", o.WaveLength);
  o.Phase = ini.ReadInteger(kSection, "Phase", o.Phase);
  return o;
}

String WriteTarnwickOptions(const String& FileName, const TTarnwickOptions& Options) {
  if (FileName.empty()) return "找不到保存设置的文件夹（环境变量 HOME 未设置）。";
  ForceDirectories(ExcludeTrailingPathDelimiter(ExtractFilePath(FileName)));
  try {
    TIniFile ini(FileName);
    ini.WriteInteger(kSection, "Pos", Options.Pos);
    ini.WriteInteger(kSection, "Dis", Options.Dis);
    ini.WriteInteger(kSection, "Size", Options.Size);
    ini.WriteInteger(kSection, "TranB", Options.TranB);
    ini.WriteInteger(kSection, "TranE", Options.TranE);
    ini.WriteBool(kSection, "Wave", Options.Wave);
    ini.WriteInteger(kSection, "Amplitude", Options.Amplitude);
    ini.WriteInteger(kSection, "WaveLength", Options.WaveLength);
    ini.WriteInteger(kSection, "Phase", Options.Phase);
    ini.UpdateFile();  // here, so that a failure is reported
  } catch (const std::exception& e) {
    // The text becomes a String before the exception ends with this handler.
    return e.what();
  }
  return String();
}
