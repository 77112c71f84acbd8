// The row-band loop on oneTBB's work-stealing pool; see vxparallel.h.
#include "vxparallel.h"

#include "vxbitmap.h"

#include <tbb/blocked_range.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>
#include <vector>

namespace {

// About a megabyte of traffic: below it, waking the pool costs more than it saves.
constexpr int64_t kDefaultThreshold = int64_t{1} << 20;

std::atomic<int> GMode{vxpmAuto};
std::atomic<int64_t> GThreshold{kDefaultThreshold};

int32_t Cores() {
  static const int32_t cores = std::max(1, tbb::info::default_concurrency());
  return cores;
}

void RunSerial(int32_t Count, const TVXRowBandProc& Body, const TVXRowsDoneProc& Done) {
  if (!Done) {
    Body(0, Count);
    return;
  }
  // Row by row, so that progress is heard after every row as on one core always.
  for (int32_t y = 0; y < Count; ++y) {
    Body(y, y + 1);
    Done(y + 1);
  }
}

#ifdef TARNWICK_PARALLEL_PLAIN_THREADS
// For a ThreadSanitizer build only: the bands on plain threads, whose start and
// join the sanitizer sees (it cannot see the ordering of an uninstrumented
// oneTBB), so that what it reports is the engines' own doing. Progress once, at
// the end.
void RunBands(int32_t Count, const TVXRowBandProc& Body, const TVXRowsDoneProc& Done) {
  const int32_t threads = std::min(Cores(), Count);
  const int32_t grain = (Count + threads - 1) / threads;
  std::vector<std::thread> pool;
  std::vector<std::exception_ptr> errors(static_cast<size_t>(threads));
  for (int32_t t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      try {
        const int32_t first = t * grain, last = std::min(Count, first + grain);
        if (first < last) Body(first, last);
      } catch (...) {
        errors[static_cast<size_t>(t)] = std::current_exception();
      }
    });
  for (std::thread& t : pool) t.join();
  for (const std::exception_ptr& e : errors)
    if (e) std::rethrow_exception(e);
  if (Done) Done(Count);
}
#else
void RunBands(int32_t Count, const TVXRowBandProc& Body, const TVXRowsDoneProc& Done) {
  // Several bands per core let faster cores take over the rows of slower ones.
  const int32_t bands = Cores() * 4;
  const int32_t grain = std::max(1, (Count + bands - 1) / bands);
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<int32_t> finished{0};
  int32_t reported = 0;  // touched by the calling thread only
  tbb::parallel_for(
      tbb::blocked_range<int32_t>(0, Count, static_cast<size_t>(grain)),
      [&](const tbb::blocked_range<int32_t>& r) {
        Body(r.begin(), r.end());
        const int32_t now = finished.fetch_add(r.end() - r.begin()) + (r.end() - r.begin());
        if (Done && std::this_thread::get_id() == caller && now > reported) {
          reported = now;
          Done(now);
        }
      },
      tbb::simple_partitioner());
  if (Done && reported < Count) Done(Count);
}
#endif

}  // namespace

void VXSetParallelMode(TVXParallelMode Mode) { GMode = Mode; }
TVXParallelMode VXGetParallelMode() { return static_cast<TVXParallelMode>(GMode.load()); }
void VXSetParallelThreshold(int64_t Work) { GThreshold = std::max<int64_t>(0, Work); }
int64_t VXGetParallelThreshold() { return GThreshold; }

int32_t VXParallelThreads() { return VXGetParallelMode() == vxpmSerial ? 1 : Cores(); }

bool VXParallelWorth(int64_t Work) {
  if (Work < 0) return false;
  switch (VXGetParallelMode()) {
    case vxpmSerial: return false;
    case vxpmParallel: return true;
    default: return Cores() > 1 && Work >= GThreshold;
  }
}

void VXParallelRows(int32_t Count, int64_t Work, const TVXRowBandProc& Body, const TVXRowsDoneProc& Done) {
  if (Count <= 0) return;
  if (Count == 1 || !VXParallelWorth(Work)) RunSerial(Count, Body, Done);
  else RunBands(Count, Body, Done);
}

int64_t VXRowWork(std::initializer_list<TVXBitmap*> Bitmaps, int64_t Factor) {
  int64_t work = 0;
  for (TVXBitmap* b : Bitmaps) {
    if (!b) continue;
    if (b->GetLocation() == vxFile) return -1;
    work += int64_t{b->GetRowSize()} * b->GetHeight();
  }
  return work * Factor;
}

TVXParallelModeScope::TVXParallelModeScope(TVXParallelMode Mode, int64_t Threshold)
    : FMode(VXGetParallelMode()), FThreshold(VXGetParallelThreshold()) {
  VXSetParallelMode(Mode);
  if (Threshold >= 0) VXSetParallelThreshold(Threshold);
}

TVXParallelModeScope::~TVXParallelModeScope() {
  VXSetParallelMode(FMode);
  VXSetParallelThreshold(FThreshold);
}
