// A folder of the /proc and /sys files that TCpuLoad reads, written by a test: the
// processors, the affinity, the control groups, the runnable tasks and the clock
// ticks of each processor and of the process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "testtools.h"

class TCpuFiles : public TTestFolder {
 public:
  // Online and Allowed are kernel processor lists ("0-7"); Groups is the text of
  // /proc/self/cgroup; Running the tasks /proc/loadavg counts running.
  TCpuFiles(const std::string& Online, const std::string& Allowed, const std::string& Groups, int32_t Running)
      : TTestFolder("cpuload") {
    Write("sys/devices/system/cpu/online", Online + "\n");
    Write("proc/self/status", "Name:\ttest\nCpus_allowed:\tff\nCpus_allowed_list:\t" + Allowed + "\nMems_allowed:\t1\n");
    Write("proc/self/cgroup", Groups);
    Write("proc/loadavg", "3.10 2.50 1.00 " + std::to_string(Running) + "/812 4711\n");
  }
  // Root without the trailing "/".
  std::string Root() const { return Path.substr(0, Path.size() - 1); }

  void Write(const std::string& Name, const std::string& Text) const {
    std::filesystem::create_directories(std::filesystem::path(Path + Name).parent_path());
    std::ofstream(Path + Name) << Text;
  }
  // The ticks since boot: busy and idle time of processors 0, 1, ... and the
  // process's own time (split into user and system time).
  void Ticks(const std::vector<std::pair<uint64_t, uint64_t>>& BusyIdle, uint64_t Own) const {
    uint64_t busy = 0, idle = 0;
    for (const auto& [b, i] : BusyIdle) busy += b, idle += i;
    std::string stat = Line("cpu ", busy, idle);
    for (size_t c = 0; c < BusyIdle.size(); ++c)
      stat += Line("cpu" + std::to_string(c) + " ", BusyIdle[c].first, BusyIdle[c].second);
    Write("proc/stat", stat + "intr 1 2 3\nctxt 99\nprocs_running 3\n");
    Write("proc/self/stat", "4711 (a (b) c) R 1 4711 4711 0 -1 4194304 100 0 0 0 " + std::to_string(Own - Own / 3) + " " +
                                std::to_string(Own / 3) + " 0 0 20 0 9 0 100 200 300\n");
  }

 private:
  // user nice system idle iowait irq softirq steal guest guest_nice
  static std::string Line(const std::string& Name, uint64_t Busy, uint64_t Idle) {
    return Name + std::to_string(Busy - Busy / 2 - Busy / 4) + " 0 " + std::to_string(Busy / 2) + " " +
           std::to_string(Idle - Idle / 8) + " " + std::to_string(Idle / 8) + " 0 " + std::to_string(Busy / 4) +
           " 0 0 0\n";
  }
};
