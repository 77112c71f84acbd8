// The progress record of the codecs and of the routines that report as they do
// (the 1-bit conversions): the caller's event, sender and abort flag, and the
// per-row percentage the routine sets before its first row.
#pragma once

#include <atomic>
#include <cstdint>

#include "classes.h"
#include "rtltypes.h"
#include "vxdefs.h"

// One per codec call, built by the caller. The caller sets OnProgress, Sender and
// Aborting; RowCounter and PercentPerRow belong to the codec, which sets them first.
struct TVXCodecProgress {
  TVXProgressEvent OnProgress;
  TObject* Sender = nullptr;
  int32_t RowCounter = 0;
  double PercentPerRow = 0;
  // The caller's abort flag. Atomic because the caller's thread may raise it while the
  // codec runs on another; the codec raises it to report failure.
  std::atomic<bool>* Aborting = nullptr;
};

// True when the caller (or the codec itself) has raised the abort flag.
inline bool VXIsAborting(const TVXCodecProgress& Progress) {
  return Progress.Aborting != nullptr && Progress.Aborting->load(std::memory_order_relaxed);
}

// Reports failure to the caller.
inline void VXSetAborting(TVXCodecProgress& Progress) {
  if (Progress.Aborting != nullptr) Progress.Aborting->store(true, std::memory_order_relaxed);
}

// Sets PercentPerRow for an image of Rows rows (or other work units); 0 rows give 0.
inline void VXStartProgress(TVXCodecProgress& Progress, int64_t Rows) {
  Progress.PercentPerRow = Rows > 0 ? 100.0 / static_cast<double>(Rows) : 0.0;
}

// Calls OnProgress, when assigned, with Trunc(Done x PercentPerRow).
inline void VXDoProgress(TVXCodecProgress& Progress, int64_t Done) {
  if (Progress.OnProgress)
    Progress.OnProgress(Progress.Sender, Trunc(static_cast<double>(Done) * Progress.PercentPerRow));
}
