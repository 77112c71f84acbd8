// The row-band loop on the library's own pool of sleeping threads; see vxparallel.h.
//
// A pass takes the cores that are free when it starts (of the processors and the
// CPU quota of the process, what other runnable tasks leave; see TCpuLoad), and of
// those only as many as its work pays for;
// it wakes only those threads. A thread that finds no band left goes back to sleep
// at once, and the caller sleeps until the last band taken by another thread is
// done: nothing spins for work that is not there, which on a machine whose other
// cores are busy would cost CPU time and take it from the threads that have work.
#include "vxparallel.h"

#include "cpuload.h"
#include "vxbitmap.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include <pthread.h>

namespace {

// About a megabyte of traffic: below it, splitting a pass into bands costs more
// than it saves.
constexpr int64_t kDefaultThreshold = int64_t{1} << 20;
// Bands per thread, so that threads that run faster (or are not preempted) take
// over the rows of slower ones.
constexpr int32_t kBandsPerThread = 4;

// A thread is woken for every this many thresholds of work. Measured on 8 cores,
// each pass in a process of its own: a second thread halves a 2-megapixel
// conversion (about 4.7 MB of traffic) at no extra CPU time; at 4 thresholds it
// stayed on one thread.
constexpr int64_t kThresholdsPerThread = 2;
// A reading of the runnable tasks serves the passes of this long: a pass of a
// megabyte takes about as long, and reading it costs a few microseconds.
constexpr int64_t kFreeCoresFreshNs = 10'000'000;

std::atomic<int> GMode{vxpmAuto};
std::atomic<int64_t> GThreshold{kDefaultThreshold};
std::atomic<int32_t> GThreadLimit{0};

std::mutex GCpusLock;
std::shared_ptr<TCpuLoad> GCpus;  // guarded by GCpusLock; read on first use

std::shared_ptr<TCpuLoad> Cpus() {
  std::lock_guard<std::mutex> lock(GCpusLock);
  if (!GCpus) GCpus = std::make_shared<TCpuLoad>();
  return GCpus;
}

// The threads this process can keep running at once (its processors, its quota).
int32_t Cores() { return Cpus()->Usable(); }

std::mutex GProbeLock;
std::function<int32_t()> GProbe;  // guarded by GProbeLock
// Tests replace the probe or the files: then every call reads anew.
std::atomic<bool> GReadEveryCall{false};
std::atomic<int64_t> GFreeReadAt{INT64_MIN / 2};
std::atomic<int32_t> GFree{0};

int32_t ReadFreeCores() {
  const std::shared_ptr<TCpuLoad> cpus = Cpus();
  {
    std::lock_guard<std::mutex> lock(GProbeLock);
    if (GProbe) return cpus->Free(GProbe(), -1);
  }
  return cpus->FreeNow(cpus->Runnable());
}

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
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

// One call's bands. Threads claim bands by number; the caller owns Body and waits
// until every claimed band has ended, so a thread that wakes late finds nothing to
// claim and never reaches Body.
struct TJob {
  const TVXRowBandProc* Body = nullptr;
  int32_t Count = 0, Grain = 0, Bands = 0;
  std::atomic<int32_t> Next{0};      // next band to claim
  std::atomic<int32_t> RowsDone{0};  // rows of ended bands
  std::atomic<bool> Failed{false};  // bands claimed from now on skip Body
  std::mutex M;  // guards Ended, Error; Finished is signalled under it
  std::condition_variable Finished;
  int32_t Ended = 0;
  std::exception_ptr Error;

  // Keeps the first error; the bands not yet begun are then only counted off.
  void Fail(std::exception_ptr E) {
    std::lock_guard<std::mutex> lock(M);
    if (!Error) Error = std::move(E);
    Failed = true;
  }

  // Claims and runs one band: the rows of ended bands by then, or -1 when no band
  // was left to claim.
  int32_t RunOne() {
    const int32_t b = Next.fetch_add(1, std::memory_order_relaxed);
    if (b >= Bands) return -1;
    const int32_t first = b * Grain, last = std::min(Count, first + Grain);
    if (!Failed.load(std::memory_order_relaxed)) {
      try {
        (*Body)(first, last);
      } catch (...) {
        Fail(std::current_exception());
      }
    }
    const int32_t rows = RowsDone.fetch_add(last - first, std::memory_order_relaxed) + (last - first);
    std::lock_guard<std::mutex> lock(M);
    if (++Ended == Bands) Finished.notify_all();
    return rows;
  }
};

class TPool {
 public:
  // A child forked from a process whose threads sleep here has none of them, and
  // their wait state lies in its copy of the condition: the child starts with a
  // pool of its own, as a fresh process does. The lock is held across the fork so
  // that the copy is taken between two offers, never inside one.
  TPool() {
    pthread_atfork([] { Pool().FMutex.lock(); }, [] { Pool().FMutex.unlock(); }, [] { Pool().Renew(); });
  }

  // Offers Job to Helpers sleeping threads (starting threads up to one less than
  // the cores the first time they are needed).
  // A thread that cannot start (no memory for its stack) leaves the work to those
  // that run: the caller alone at the least.
  void Offer(const std::shared_ptr<TJob>& Job, int32_t Helpers) {
    std::lock_guard<std::mutex> lock(FMutex);
    try {
      for (; FStarted < std::min(Helpers, Cores() - 1); ++FStarted) std::thread([this] { Serve(); }).detach();
    } catch (const std::system_error&) {
    }
    Helpers = std::min(Helpers, FStarted);
    if (Helpers <= 0) return;
    FJobs.push_back({Job, Helpers});
    for (int32_t i = 0; i < Helpers; ++i) FWake.notify_one();
  }

  // Takes back what is left of Job's offer (the caller has run out of bands).
  void Withdraw(const std::shared_ptr<TJob>& Job) {
    std::lock_guard<std::mutex> lock(FMutex);
    FJobs.erase(std::remove_if(FJobs.begin(), FJobs.end(), [&](const TOffer& o) { return o.Job == Job; }),
                FJobs.end());
  }

 private:
  struct TOffer {
    std::shared_ptr<TJob> Job;
    int32_t Helpers;
  };

  void Serve() {
    std::unique_lock<std::mutex> lock(FMutex);
    for (;;) {
      FWake.wait(lock, [this] { return !FJobs.empty(); });
      std::shared_ptr<TJob> job = FJobs.front().Job;
      if (--FJobs.front().Helpers == 0) FJobs.pop_front();
      lock.unlock();
      while (job->RunOne() >= 0) {
      }
      job.reset();
      lock.lock();
    }
  }

  // In the forked child only, where no other thread runs: the old lock and
  // condition are left as they are (the threads they name are not here) and new
  // ones made in their place.
  void Renew() {
    new (&FMutex) std::mutex;
    new (&FWake) std::condition_variable;
    FJobs.clear();
    FStarted = 0;
  }

  static TPool& Pool() {
    // Never destroyed: its threads sleep until the process ends.
    static TPool* pool = new TPool;
    return *pool;
  }
  friend TPool& Pool();

  std::mutex FMutex;
  std::condition_variable FWake;
  std::deque<TOffer> FJobs;
  int32_t FStarted = 0;  // threads started; they sleep in Serve for the process's life
};

TPool& Pool() { return TPool::Pool(); }

void RunBands(int32_t Count, int32_t Threads, const TVXRowBandProc& Body, const TVXRowsDoneProc& Done) {
  auto job = std::make_shared<TJob>();
  job->Body = &Body;
  job->Count = Count;
  job->Bands = std::min(Count, Threads * kBandsPerThread);
  job->Grain = (Count + job->Bands - 1) / job->Bands;
  job->Bands = (Count + job->Grain - 1) / job->Grain;
  Pool().Offer(job, std::min(Threads, job->Bands) - 1);
  // The caller works too, reporting progress after each of its bands. Nothing may
  // leave this frame before the last band has ended, since the threads reach Body
  // through it: an error of the progress handler stops the pass like one of a band.
  int32_t reported = 0;
  for (int32_t now; (now = job->RunOne()) >= 0;)
    if (Done && now > reported && now < Count && !job->Failed.load(std::memory_order_relaxed)) {
      reported = now;
      try {
        Done(now);
      } catch (...) {
        job->Fail(std::current_exception());
      }
    }
  Pool().Withdraw(job);
  std::exception_ptr error;
  {
    std::unique_lock<std::mutex> lock(job->M);
    job->Finished.wait(lock, [&] { return job->Ended == job->Bands; });
    error = job->Error;
  }
  if (error) std::rethrow_exception(error);
  if (Done) Done(Count);
}

}  // namespace

void VXSetParallelMode(TVXParallelMode Mode) { GMode = Mode; }
TVXParallelMode VXGetParallelMode() { return static_cast<TVXParallelMode>(GMode.load()); }
void VXSetParallelThreshold(int64_t Work) { GThreshold = std::max<int64_t>(0, Work); }
int64_t VXGetParallelThreshold() { return GThreshold; }
void VXSetParallelThreadLimit(int32_t Threads) { GThreadLimit = std::max(0, Threads); }
int32_t VXGetParallelThreadLimit() { return GThreadLimit; }

int64_t VXParallelWorkPerThread() { return std::max<int64_t>(1, GThreshold.load() * kThresholdsPerThread); }

int32_t VXParallelThreads() { return VXGetParallelMode() == vxpmSerial ? 1 : Cores(); }

int32_t VXFreeCores() {
  if (GReadEveryCall.load()) return ReadFreeCores();
  // One reading serves every pass of the next few milliseconds, on any thread.
  const int64_t now = NowNs();
  if (now - GFreeReadAt.load(std::memory_order_acquire) > kFreeCoresFreshNs) {
    GFree.store(ReadFreeCores(), std::memory_order_relaxed);
    GFreeReadAt.store(now, std::memory_order_release);
  }
  return GFree.load(std::memory_order_relaxed);
}

void VXSetRunnableTasksProbe(std::function<int32_t()> Probe) {
  std::lock_guard<std::mutex> lock(GProbeLock);
  GProbe = std::move(Probe);
  GReadEveryCall = GProbe || !Cpus()->Root().empty();
}

void VXSetCpuFilesRoot(const std::string& Root) {
  auto cpus = std::make_shared<TCpuLoad>(Root);
  std::lock_guard<std::mutex> probeLock(GProbeLock);
  {
    std::lock_guard<std::mutex> lock(GCpusLock);
    GCpus = std::move(cpus);
  }
  GReadEveryCall = GProbe || !Root.empty();
  GFreeReadAt = INT64_MIN / 2;
}

int32_t VXParallelThreadsFor(int64_t Work) {
  if (Work < 0) return 1;
  const int32_t limit = GThreadLimit.load();
  const int32_t most = limit > 0 ? std::min(limit, Cores()) : Cores();
  switch (VXGetParallelMode()) {
    case vxpmSerial: return 1;
    case vxpmParallel: return most;
    default: {
      const int64_t threshold = GThreshold.load();
      if (Work < threshold || most < 2) return 1;
      const int64_t paid = std::clamp<int64_t>(Work / VXParallelWorkPerThread(), 1, most);
      if (paid < 2) return 1;
      return std::min(static_cast<int32_t>(paid), VXFreeCores());
    }
  }
}

bool VXParallelWorth(int64_t Work) {
  if (Work < 0) return false;
  switch (VXGetParallelMode()) {
    case vxpmSerial: return false;
    case vxpmParallel: return true;
    default: return Cores() > 1 && Work >= GThreshold.load();
  }
}

void VXParallelRows(int32_t Count, int64_t Work, const TVXRowBandProc& Body, const TVXRowsDoneProc& Done) {
  if (Count <= 0) return;
  const int32_t threads = Count == 1 ? 1 : VXParallelThreadsFor(Work);
  if (threads < 2) RunSerial(Count, Body, Done);
  else RunBands(Count, threads, Body, Done);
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

TVXParallelModeScope::TVXParallelModeScope(TVXParallelMode Mode, int64_t Threshold, int32_t Threads)
    : FMode(VXGetParallelMode()), FThreshold(VXGetParallelThreshold()), FThreads(VXGetParallelThreadLimit()) {
  VXSetParallelMode(Mode);
  if (Threshold >= 0) VXSetParallelThreshold(Threshold);
  if (Threads >= 0) VXSetParallelThreadLimit(Threads);
}

TVXParallelModeScope::~TVXParallelModeScope() {
  VXSetParallelMode(FMode);
  VXSetParallelThreshold(FThreshold);
  VXSetParallelThreadLimit(FThreads);
}

TVXRowsDoneProc VXEachUnitDone(std::function<int64_t(int32_t Done)> Units, std::function<void(int64_t Unit)> Report) {
  if (!Report) return {};
  // Done runs on the calling thread only, so the count needs no lock.
  return [Units = std::move(Units), Report = std::move(Report), reported = int64_t{0}](int32_t Done) mutable {
    for (const int64_t now = Units(Done); reported < now; ++reported) Report(reported);
  };
}
