// Shared by every test executable: running an oracle command and taking what it printed.
#pragma once

#include <cstdio>
#include <string>

// Runs Command through the shell and returns its standard output; Status, when
// given, receives pclose's result (-1 when the command could not be started).
inline std::string CaptureCommand(const std::string& Command, int* Status = nullptr) {
  std::string out;
  FILE* p = popen(Command.c_str(), "r");
  if (!p) {
    if (Status) *Status = -1;
    return out;
  }
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int st = pclose(p);
  if (Status) *Status = st;
  return out;
}
