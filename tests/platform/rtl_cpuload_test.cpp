// The processors a process may keep busy: the processor lists, the control groups'
// CPU quotas (v2 and v1, nested, seen from a container), the rule that counts
// other tasks only where they compete for the allowed processors, and the
// measurement of their load from the clock ticks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cpuload.h"
#include "platform/cpuload_testutil.h"

TEST(CpuLoad, ProcessorListsAndRunnableTasksAreRead) {
  struct TCase {
    const char *Online, *Allowed;
    int32_t Running, WantOnline, WantAllowed;
  };
  const TCase table[] = {{"0-7", "0-7", 1, 8, 8},
                         {"0-3,6-7", "0,2-3", 12, 6, 3},
                         {"0", "0", 1, 1, 1},
                         {"0-3", "0-63", 2, 4, 4}};  // a mask of every possible processor
  for (const TCase& c : table) {
    const TCpuFiles files(c.Online, c.Allowed, "0::/\n", c.Running);
    const TCpuLoad cpus(files.Root());
    EXPECT_EQ(cpus.Online(), c.WantOnline) << c.Online << " " << c.Allowed;
    EXPECT_EQ(cpus.Allowed(), c.WantAllowed) << c.Online << " " << c.Allowed;
    EXPECT_EQ(cpus.Runnable(), c.Running) << c.Online << " " << c.Allowed;
    EXPECT_EQ(cpus.Quota(), 0);
    EXPECT_EQ(cpus.Usable(), c.WantAllowed);
  }
  // The system's own files.
  const TCpuLoad system;
  EXPECT_GE(system.Online(), system.Allowed());
  EXPECT_GE(system.Allowed(), 1);
  EXPECT_GE(system.Runnable(), 1);  // this thread runs
}

TEST(CpuLoad, TheQuotaIsTheTightestOfTheGroupsThatHoldTheProcess) {
  struct TCase {
    const char* Name;
    const char* Groups;  // /proc/self/cgroup
    std::vector<std::pair<std::string, std::string>> Files;
    int32_t Quota;
  };
  const TCase table[] = {
      {"v2 two processors", "0::/\n", {{"sys/fs/cgroup/cpu.max", "200000 100000\n"}}, 2},
      {"v2 none", "0::/\n", {{"sys/fs/cgroup/cpu.max", "max 100000\n"}}, 0},
      {"v2 rounded up", "0::/\n", {{"sys/fs/cgroup/cpu.max", "150000 100000\n"}}, 2},
      {"v2 half a processor", "0::/\n", {{"sys/fs/cgroup/cpu.max", "50000 100000\n"}}, 1},
      {"v2 a parent binds",
       "0::/user.slice/app\n",
       {{"sys/fs/cgroup/user.slice/app/cpu.max", "max 100000\n"},
        {"sys/fs/cgroup/user.slice/cpu.max", "300000 100000\n"}},
       3},
      {"v2 the child is tighter",
       "0::/a/b\n",
       {{"sys/fs/cgroup/a/b/cpu.max", "100000 100000\n"}, {"sys/fs/cgroup/a/cpu.max", "400000 100000\n"}},
       1},
      {"v1 cpu,cpuacct",
       "5:memory:/x\n4:cpu,cpuacct:/\n",
       {{"sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "200000\n"},
        {"sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"}},
       2},
      {"v1 unlimited",
       "4:cpu,cpuacct:/\n",
       {{"sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "-1\n"},
        {"sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"}},
       0},
      {"v1 a container sees the host's path, its group mounted as the root",
       "1:cpu:/docker/4f2a\n",
       {{"sys/fs/cgroup/cpu/cpu.cfs_quota_us", "300000\n"}, {"sys/fs/cgroup/cpu/cpu.cfs_period_us", "100000\n"}},
       3},
      {"hybrid: v1 cpu and the unified tree",
       "1:cpu:/\n0::/\n",
       {{"sys/fs/cgroup/cpu/cpu.cfs_quota_us", "-1\n"},
        {"sys/fs/cgroup/cpu/cpu.cfs_period_us", "100000\n"},
        {"sys/fs/cgroup/unified/cpu.max", "200000 100000\n"}},
       2},
      {"v1 without the cpu controller", "4:cpuacct:/\n", {{"sys/fs/cgroup/cpuacct/cpu.cfs_quota_us", "100000\n"}}, 0},
      {"no groups", "", {}, 0},
  };
  for (const TCase& c : table) {
    const TCpuFiles files("0-7", "0-7", c.Groups, 1);
    for (const auto& [name, text] : c.Files) files.Write(name, text);
    const TCpuLoad cpus(files.Root());
    EXPECT_EQ(cpus.Quota(), c.Quota) << c.Name;
    EXPECT_EQ(cpus.Usable(), c.Quota > 0 ? c.Quota : 8) << c.Name;
    EXPECT_EQ(cpus.Free(1, -1), cpus.Usable()) << c.Name;  // nothing else runs
  }
  // A quota above the allowed processors leaves them as they are.
  const TCpuFiles files("0-7", "0-1", "0::/\n", 1);
  files.Write("sys/fs/cgroup/cpu.max", "600000 100000\n");
  EXPECT_EQ(TCpuLoad(files.Root()).Usable(), 2);
}

// Other tasks fill the processors this process may not use first; of the allowed
// ones they take no more than were seen busy; the quota caps what is left.
TEST(CpuLoad, OtherTasksCountOnlyWhereTheyCompeteForTheAllowedProcessors) {
  struct TCase {
    const char* Allowed;
    const char* CpuMax;
    int32_t Runnable;  // the caller included
    double Others;     // measured on the allowed processors; -1 unknown
    int32_t Free;
  };
  const TCase table[] = {
      {"0-7", "max 100000", 1, -1, 8},  {"0-7", "max 100000", 4, -1, 5},   {"0-7", "max 100000", 30, -1, 1},
      {"0-7", "200000 100000", 1, -1, 2}, {"0-7", "200000 100000", 6, -1, 2}, {"0-7", "200000 100000", 8, -1, 1},
      {"0-1", "max 100000", 10, 0.0, 2},  // nine tasks on the other six processors, ours idle
      {"0-1", "max 100000", 10, 0.4, 2},  {"0-1", "max 100000", 10, 0.6, 1},  {"0-1", "max 100000", 10, 2.0, 1},
      {"0-1", "max 100000", 10, -1, 1},   // not measured yet: every task beyond the other six may compete
      {"0-1", "max 100000", 5, 2.0, 2},   // four tasks fit on the other six processors
      {"0-3", "100000 100000", 10, 0.0, 1}, {"0-3", "max 100000", 0, -1, 4},  // unknown: all free
  };
  for (const TCase& c : table) {
    const TCpuFiles files("0-7", c.Allowed, "0::/\n", 1);
    files.Write("sys/fs/cgroup/cpu.max", c.CpuMax);
    const TCpuLoad cpus(files.Root());
    EXPECT_EQ(cpus.Free(c.Runnable, c.Others), c.Free)
        << c.Allowed << " " << c.CpuMax << " " << c.Runnable << " " << c.Others;
  }
}

// The busy ticks of the allowed processors, less the process's own, over a span of
// at least a tenth of a second; the other processors do not count.
TEST(CpuLoad, TheLoadOfOthersIsMeasuredOnTheAllowedProcessorsOnly) {
  const TCpuFiles files("0-3", "0-1", "0::/\n", 6);  // five other tasks, three beyond processors 2 and 3
  TCpuLoad cpus(files.Root());
  files.Ticks({{1000, 9000}, {2000, 8000}, {500, 500}, {500, 500}}, 700);
  EXPECT_EQ(cpus.OthersOnAllowed(), -1);
  EXPECT_EQ(cpus.FreeNow(6), 1);  // unknown yet: three may compete
  // Five ticks later: too short a span to tell; the first reading stays the base.
  files.Ticks({{1005, 9000}, {2005, 8000}, {505, 500}, {505, 500}}, 700);
  EXPECT_EQ(cpus.OthersOnAllowed(), -1);
  // A second after the first, processor 0 was busy all the time, processor 1 half of it, the
  // others all the time; half a processor of that was this process's.
  files.Ticks({{1100, 9000}, {2050, 8050}, {600, 500}, {600, 500}}, 750);
  EXPECT_DOUBLE_EQ(cpus.OthersOnAllowed(), 1.0);
  EXPECT_EQ(cpus.FreeNow(6), 1);
  // Another second: the allowed processors idle, the others busy.
  files.Ticks({{1100, 9100}, {2050, 8150}, {700, 500}, {700, 500}}, 750);
  EXPECT_DOUBLE_EQ(cpus.OthersOnAllowed(), 0.0);
  EXPECT_EQ(cpus.FreeNow(6), 2);
  // Where every processor is allowed the running count alone decides.
  const TCpuFiles all("0-3", "0-3", "0::/\n", 3);
  all.Ticks({{0, 100}, {0, 100}, {0, 100}, {0, 100}}, 0);
  EXPECT_EQ(TCpuLoad(all.Root()).FreeNow(3), 2);
}
