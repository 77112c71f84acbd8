// The program's start. Until the main window exists it proves the build: it starts
// the runtime and reports that the pipeline libraries are linked.
#include <cstdio>

#include "sysutils.h"

int main() {
  std::printf("Tarnwick: build is working (%s). The main window is not built yet.\n", ParamStr0().c_str());
  return 0;
}
