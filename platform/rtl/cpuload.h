// The processors this process may keep busy on Linux and how much of them other
// tasks take: the affinity mask, the control group's CPU quota, the tasks the
// machine counts runnable and the time each processor spent busy. All of it is
// read from the files the kernel keeps under /proc and /sys, below a root folder
// that tests point at files of their own.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class TCpuLoad {
 public:
  // Root "" reads the system's own files; the processors and the quota are read
  // here, once.
  explicit TCpuLoad(std::string Root = {});
  const std::string& Root() const { return FRoot; }

  // The processors of the machine (/sys/devices/system/cpu/online).
  int32_t Online() const { return static_cast<int32_t>(FOnline); }
  // The processors online that this process may run on (Cpus_allowed_list of
  // /proc/self/status).
  int32_t Allowed() const { return static_cast<int32_t>(FAllowed.size()); }
  // The control group's CPU quota in whole processors, rounded up: the tightest of
  // cgroup v2 cpu.max and v1 cpu.cfs_quota_us / cpu.cfs_period_us along the
  // group's path; 0 when there is none.
  int32_t Quota() const { return FQuota; }
  // The threads this process can keep running at once: the allowed processors,
  // no more than the quota.
  int32_t Usable() const;

  // The tasks the machine counts runnable now, the caller included (the running
  // count of /proc/loadavg); 0 when unknown.
  int32_t Runnable() const;
  // How many of the allowed processors other tasks kept busy, on average since
  // the reading before (the processors' busy time in /proc/stat less this
  // process's own in /proc/self/stat). A new reading replaces that one only once
  // the clock ticks make it measurable; -1 until the first.
  double OthersOnAllowed();

  // The processors free for this process, given the runnable tasks (0: unknown,
  // every usable processor is free) and the measured load of others on the
  // allowed processors (-1: unknown). Other tasks fill the processors this
  // process may not use first; of the rest they take no more than the
  // measurement saw, since the running count cannot tell which processors a task
  // runs on. At least 1, at most Usable().
  int32_t Free(int32_t Runnable, double OthersOnAllowed) const;
  // Free() now, for the runnable tasks given: the load of others is measured
  // only where this process may not use every processor; where it may, the
  // running count alone tells how many compete, and tells it at once.
  int32_t FreeNow(int32_t Runnable);

 private:
  struct TTicks {
    std::vector<uint64_t> Busy, Total;  // per allowed processor
    uint64_t Own = 0;                   // this process's user and system time
  };
  bool ReadTicks(TTicks& Out) const;

  std::string FRoot;
  size_t FOnline = 1;
  std::vector<int32_t> FAllowed;
  int32_t FQuota = 0;

  std::mutex FLock;  // guards the measurement below
  TTicks FLast;
  bool FHasLast = false;
  double FOthers = -1;
};
