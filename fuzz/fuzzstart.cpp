// Start-up shared by the fuzz targets and by their seed replays (see fuzzstart.h).
#include "fuzzstart.h"

#include <cstdlib>
#include <memory>

#include "uibackend.h"
#include "vistrelio.h"

void StartHeadless() {
  static const bool started = [] {
    setenv("TARNWICK_BACKEND", "headless", 1);
    SetUIBackend(std::make_unique<THeadlessBackend>());
    return true;
  }();
  (void)started;
}

void StartHeadlessIO() {
  static const bool started = [] {
    StartHeadless();
    VXIOInitialize();
    return true;
  }();
  (void)started;
}

// libFuzzer calls this once before the first input; the seed replay does the same.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartHeadless();
  return 0;
}
