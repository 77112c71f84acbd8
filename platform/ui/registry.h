// The registry stand-in: there is no registry here, so every key is absent, every
// read gives its default and writes are refused.
#pragma once

#include <cstdint>

#include "classes.h"

using HKEY = uintptr_t;
constexpr HKEY HKEY_CLASSES_ROOT = 0x80000000, HKEY_CURRENT_USER = 0x80000001, HKEY_LOCAL_MACHINE = 0x80000002;

class ERegistryException : public Exception {
 public:
  using Exception::Exception;
};

class TRegistry : public TObject {
 public:
  HKEY RootKey = HKEY_CURRENT_USER;
  bool OpenKey(const String&, bool) { return false; }
  bool OpenKeyReadOnly(const String&) { return false; }
  bool KeyExists(const String&) { return false; }
  bool ValueExists(const String&) { return false; }
  void CloseKey() {}
  // Reading a value of a key that could not be opened fails, as it would on Windows.
  String ReadString(const String& Name) { throw ERegistryException("Invalid registry value \"" + Name + "\""); }
  int32_t ReadInteger(const String& Name) { throw ERegistryException("Invalid registry value \"" + Name + "\""); }
};

// The registry read through the INI-file interface: every value is its default.
class TRegistryIniFile : public TObject {
 public:
  explicit TRegistryIniFile(const String& FileName) : FFileName(FileName) {}
  String ReadString(const String&, const String&, const String& Default) { return Default; }
  int32_t ReadInteger(const String&, const String&, int32_t Default) { return Default; }
  bool ReadBool(const String&, const String&, bool Default) { return Default; }
  bool SectionExists(const String&) { return false; }
  bool ValueExists(const String&, const String&) { return false; }
  const String& GetFileName() const { return FFileName; }

 private:
  String FFileName;
};
