// One parallel loop over row bands for the whole image library. Engines hand it
// the number of rows and an estimate of the work; below a threshold (or when the
// one-core path is selected) the rows run in order on the calling thread, above it
// they are split into bands run on the cores that are free, as many as the work
// pays for. Each band's body must write only
// its own rows, so that both paths give the same bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

enum TVXParallelMode {
  vxpmAuto,      // threads only where the work is large enough to pay for them
  vxpmSerial,    // always the one-core path
  vxpmParallel   // always bands on every core (or the thread limit), whatever the size and load (tests)
};

// Body(First, Last) handles rows First .. Last - 1.
using TVXRowBandProc = std::function<void(int32_t First, int32_t Last)>;
// Called on the calling thread only, with the number of rows finished so far.
using TVXRowsDoneProc = std::function<void(int32_t Done)>;

void VXSetParallelMode(TVXParallelMode Mode);
TVXParallelMode VXGetParallelMode();
// Work (roughly bytes read plus written, times a factor for the arithmetic) below
// which the one-core path runs in vxpmAuto; above it a pass takes one thread per
// VXParallelWorkPerThread(), at most as many as there are free cores when it
// starts (VXFreeCores).
void VXSetParallelThreshold(int64_t Work);
int64_t VXGetParallelThreshold();
// The work that pays for one more thread: a few thresholds.
int64_t VXParallelWorkPerThread();
// At most this many threads in every mode (0: no limit beyond the cores); with
// vxpmParallel a pass then runs on exactly this many (tests, benchmarks).
void VXSetParallelThreadLimit(int32_t Threads);
int32_t VXGetParallelThreadLimit();
// Number of threads the loop may use (1 when only the one-core path runs).
int32_t VXParallelThreads();
// The threads a loop of this much work runs on now (1: the one-core path).
int32_t VXParallelThreadsFor(int64_t Work);
// The cores free for a pass that starts now (read at most every few
// milliseconds): of the processors this process may run on, those that the other
// tasks the system counts runnable leave free, at least 1 and no more than the CPU
// quota of the process's control group (see TCpuLoad).
int32_t VXFreeCores();
// Replaces the reading of the load behind VXFreeCores by a count of runnable
// tasks (the caller included; the processors' busy time is then not read), and
// VXFreeCores is read anew on every call; empty: the system's (tests).
void VXSetRunnableTasksProbe(std::function<int32_t()> Probe);
// Reads the processors, the quota and the load from the files below Root instead
// of the system's /proc and /sys; VXFreeCores is then read anew on every call;
// "": the system's (tests).
void VXSetCpuFilesRoot(const std::string& Root);
// True when this much work is worth splitting into bands at all (callers whose
// output takes the form of its bands, as the PNG writer's, ask this); how many
// threads then run them is VXParallelThreadsFor's.
bool VXParallelWorth(int64_t Work);

// Runs Body over rows 0 .. Count - 1 in bands. Work is the estimate above (a
// negative work keeps the one-core path in every mode: rows that must not be
// reached from several threads, such as those of a file-backed bitmap); Done,
// when given, hears of finished rows on the calling thread, in increasing counts.
// An exception thrown by a band or by Done stops the pass (bands not yet begun are
// skipped) and is passed on to the caller once no thread is in Body any more.
void VXParallelRows(int32_t Count, int64_t Work, const TVXRowBandProc& Body, const TVXRowsDoneProc& Done = {});

// A Done handler for a loop whose rows each finish several units of progress (a
// block of rows, a pair of rows): Units (Done) gives the units finished after Done
// rows (never fewer than before), and Report (Unit) is called once for every unit,
// 0 first and in order, as they finish. Empty when Report is.
TVXRowsDoneProc VXEachUnitDone(std::function<int64_t(int32_t Done)> Units, std::function<void(int64_t Unit)> Report);

class TVXBitmap;
// The work of one pass over these bitmaps (their pixel bytes, times Factor), or
// -1 when one of them maps its rows from a file, whose row window is not shared
// between threads. Null bitmaps are skipped.
int64_t VXRowWork(std::initializer_list<TVXBitmap*> Bitmaps, int64_t Factor = 1);

// Selects a mode for the lifetime of the object and restores the previous one (tests).
class TVXParallelModeScope {
 public:
  // Threshold -1 keeps the threshold; Threads -1 keeps the thread limit.
  explicit TVXParallelModeScope(TVXParallelMode Mode, int64_t Threshold = -1, int32_t Threads = -1);
  ~TVXParallelModeScope();
  TVXParallelModeScope(const TVXParallelModeScope&) = delete;
  TVXParallelModeScope& operator=(const TVXParallelModeScope&) = delete;

 private:
  TVXParallelMode FMode;
  int64_t FThreshold;
  int32_t FThreads;
};
