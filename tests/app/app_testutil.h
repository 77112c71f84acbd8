// Helpers of the application tests: a temporary folder removed at the end of the
// test, and reading an INI file with Python's configparser as an independent reader.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "pyoracle.h"

struct TTempFolder {
  std::string Path;
  TTempFolder() {
    char tmpl[] = "/tmp/tarnwick-app-XXXXXX";
    Path = mkdtemp(tmpl);
  }
  ~TTempFolder() {
    if (std::getenv("TARNWICK_KEEP_TMP")) return;  // for looking at what a test wrote
    std::error_code ec;
    std::filesystem::permissions(Path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(Path, ec);
  }
  std::string operator/(const std::string& Name) const { return Path + "/" + Name; }
};

// Every key=value of Section as configparser reads it (keys in lower case).
inline std::map<std::string, std::string> ConfigParserSection(const std::string& File, const std::string& Section) {
  const std::string script =
      "import configparser, sys\n"
      "c = configparser.ConfigParser()\n"
      "c.read('" + File + "')\n"
      "for k, v in c['" + Section + "'].items(): print(k + '=' + v)\n";
  std::map<std::string, std::string> out;
  std::string text = RunPyOracle(script);
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    size_t eq = line.find('=');
    if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out;
}

// Sets an environment variable for the scope and restores it afterwards.
struct TEnvScope {
  std::string Name, Old;
  bool Had;
  TEnvScope(const std::string& N, const char* Value) : Name(N) {
    const char* o = std::getenv(N.c_str());
    Had = o != nullptr;
    if (Had) Old = o;
    if (Value) setenv(N.c_str(), Value, 1);
    else unsetenv(N.c_str());
  }
  ~TEnvScope() {
    if (Had) setenv(Name.c_str(), Old.c_str(), 1);
    else unsetenv(Name.c_str());
  }
};
