// Runs a Python script with the system interpreter (which has Pillow and numpy) as
// an independent oracle for the imaging tests and returns what it prints.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "testtools.h"

inline bool PyOracleAvailable() { return access("/usr/bin/python3", X_OK) == 0; }

// Writes Input (bytes) to a temporary file whose name the script reads from
// sys.argv[1]; the script's standard output is returned.
inline std::string RunPyOracle(const std::string& Script, const std::string& Input = std::string()) {
  char scriptName[] = "/tmp/tarnwick-oracle-XXXXXX";
  const int sfd = mkstemp(scriptName);
  if (sfd < 0) return {};
  close(sfd);
  char inputName[] = "/tmp/tarnwick-oracle-in-XXXXXX";
  const int ifd = mkstemp(inputName);
  if (ifd < 0) { unlink(scriptName); return {}; }
  close(ifd);
  std::ofstream(scriptName) << Script;
  std::ofstream(inputName, std::ios::binary).write(Input.data(), static_cast<std::streamsize>(Input.size()));
  const std::string cmd = std::string("/usr/bin/python3 ") + scriptName + " " + inputName;
  const std::string out = CaptureCommand(cmd);
  unlink(scriptName);
  unlink(inputName);
  return out;
}

// Parses whitespace-separated integers.
inline std::vector<long> ParseInts(const std::string& s) {
  std::vector<long> v;
  std::istringstream in(s);
  long x;
  while (in >> x) v.push_back(x);
  return v;
}
