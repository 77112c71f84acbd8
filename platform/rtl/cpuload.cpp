#include "cpuload.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>
#include <thread>

namespace {

// A reading of the processors' busy time is measurable once it spans this many
// clock ticks of one processor (a tenth of a second at the usual 100 Hz): at
// fewer, the rounding of the counters to whole ticks is larger than the answer.
constexpr double kMinTicks = 10;

std::string ReadText(const std::string& Path) {
  std::ifstream in(Path);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The number at the start of Text (after blanks); false when there is none.
template <typename T>
bool ParseNumber(std::string_view& Text, T& Out) {
  const size_t start = Text.find_first_not_of(" \t\n");
  if (start == std::string_view::npos) return false;
  Text.remove_prefix(start);
  const auto [end, ec] = std::from_chars(Text.data(), Text.data() + Text.size(), Out);
  if (ec != std::errc()) return false;
  Text.remove_prefix(static_cast<size_t>(end - Text.data()));
  return true;
}

// A kernel processor list such as "0-3,8,10-11".
std::vector<int32_t> ParseCpuList(std::string_view Text) {
  std::vector<int32_t> cpus;
  int32_t first = 0;
  while (ParseNumber(Text, first)) {
    int32_t last = first;
    if (!Text.empty() && Text.front() == '-') {
      Text.remove_prefix(1);
      if (!ParseNumber(Text, last)) break;
    }
    for (int32_t c = first; c <= last && cpus.size() < 65536; ++c) cpus.push_back(c);
    if (Text.empty() || Text.front() != ',') break;
    Text.remove_prefix(1);
  }
  std::sort(cpus.begin(), cpus.end());
  cpus.erase(std::unique(cpus.begin(), cpus.end()), cpus.end());
  return cpus;
}

// The value of a "Name:<tab>value" line of a /proc status file.
std::string_view StatusField(std::string_view Status, std::string_view Name) {
  for (size_t at = 0; at < Status.size();) {
    size_t end = Status.find('\n', at);
    if (end == std::string_view::npos) end = Status.size();
    const std::string_view line = Status.substr(at, end - at);
    if (line.size() > Name.size() && line.substr(0, Name.size()) == Name && line[Name.size()] == ':')
      return line.substr(Name.size() + 1);
    at = end + 1;
  }
  return {};
}

// One group's quota in whole processors, rounded up; 0 when it has none.
int32_t GroupQuota(const std::string& Dir, bool V2) {
  int64_t quota = 0, period = 0;
  if (V2) {
    // "max 100000" or "200000 100000"
    const std::string text = ReadText(Dir + "/cpu.max");
    std::string_view t = text;
    if (!ParseNumber(t, quota) || !ParseNumber(t, period)) return 0;
  } else {
    const std::string q = ReadText(Dir + "/cpu.cfs_quota_us"), p = ReadText(Dir + "/cpu.cfs_period_us");
    std::string_view qt = q, pt = p;
    if (!ParseNumber(qt, quota) || !ParseNumber(pt, period)) return 0;
  }
  if (quota <= 0 || period <= 0) return 0;
  return static_cast<int32_t>(std::min<int64_t>((quota + period - 1) / period, 65536));
}

// The tightest quota of the group at Path below Base and of the groups above it:
// a parent's quota binds its children too. Where the process sees its group by the
// host's path but has the group itself mounted as the root (a container without a
// group namespace), only the root exists and holds the quota.
int32_t TightestQuota(const std::string& Base, std::string Path, bool V2) {
  int32_t tightest = 0;
  for (;;) {
    const int32_t q = GroupQuota(Base + Path, V2);
    if (q > 0 && (tightest == 0 || q < tightest)) tightest = q;
    const size_t slash = Path.rfind('/');
    if (slash == std::string::npos) break;
    Path.erase(slash);
  }
  return tightest;
}

// The quota of every hierarchy that controls this process's CPU time (/proc/self/cgroup
// lines "id:controllers:path"; v2 has the id 0 and no controllers).
int32_t ReadQuota(const std::string& Root) {
  const std::string groups = ReadText(Root + "/proc/self/cgroup");
  const std::string fs = Root + "/sys/fs/cgroup";
  int32_t tightest = 0;
  std::istringstream lines(groups);
  for (std::string line; std::getline(lines, line);) {
    const size_t a = line.find(':'), b = a == std::string::npos ? a : line.find(':', a + 1);
    if (b == std::string::npos) continue;
    const std::string controllers = line.substr(a + 1, b - a - 1), path = line.substr(b + 1);
    std::vector<std::pair<std::string, bool>> bases;
    if (line.compare(0, a, "0") == 0 && controllers.empty()) {
      // The unified hierarchy, mounted alone or beside v1 controllers.
      bases = {{fs, true}, {fs + "/unified", true}};
    } else {
      std::istringstream names(controllers);
      bool cpu = false;
      for (std::string name; std::getline(names, name, ',');) cpu = cpu || name == "cpu";
      if (cpu) bases = {{fs + "/" + controllers, false}, {fs + "/cpu", false}};
    }
    for (const auto& [base, v2] : bases) {
      const int32_t q = TightestQuota(base, path == "/" ? std::string() : path, v2);
      if (q > 0 && (tightest == 0 || q < tightest)) tightest = q;
    }
  }
  return tightest;
}

}  // namespace

TCpuLoad::TCpuLoad(std::string Root) : FRoot(std::move(Root)) {
  const std::vector<int32_t> online = ParseCpuList(ReadText(FRoot + "/sys/devices/system/cpu/online"));
  FOnline = online.size();
  // The mask may name processors that are not online (every possible one).
  const std::vector<int32_t> mask =
      ParseCpuList(StatusField(ReadText(FRoot + "/proc/self/status"), "Cpus_allowed_list"));
  if (online.empty()) FAllowed = mask;
  else std::set_intersection(mask.begin(), mask.end(), online.begin(), online.end(), std::back_inserter(FAllowed));
  if (FAllowed.empty()) {
    const auto n = static_cast<int32_t>(std::max<size_t>({FOnline, std::thread::hardware_concurrency(), 1}));
    for (int32_t c = 0; c < n; ++c) FAllowed.push_back(c);
  }
  FOnline = std::max(FOnline, FAllowed.size());
  FQuota = ReadQuota(FRoot);
}

int32_t TCpuLoad::Usable() const { return FQuota > 0 ? std::min(FQuota, Allowed()) : Allowed(); }

int32_t TCpuLoad::Runnable() const {
  // "0.52 0.61 0.70 3/812 4711": the fourth field counts running/total tasks.
  const std::string text = ReadText(FRoot + "/proc/loadavg");
  std::string_view t = text;
  double average = 0;
  int32_t running = 0;
  for (int field = 0; field < 3; ++field)
    if (!ParseNumber(t, average)) return 0;
  return ParseNumber(t, running) ? std::max(0, running) : 0;
}

bool TCpuLoad::ReadTicks(TTicks& Out) const {
  Out.Busy.assign(FAllowed.size(), 0);
  Out.Total.assign(FAllowed.size(), 0);
  std::vector<bool> seen(FAllowed.size(), false);
  // "cpu3 user nice system idle iowait irq softirq steal ..." in clock ticks.
  std::istringstream lines(ReadText(FRoot + "/proc/stat"));
  for (std::string line; std::getline(lines, line);) {
    if (line.compare(0, 3, "cpu") != 0 || line.size() < 4 || line[3] < '0' || line[3] > '9') continue;
    std::string_view t = std::string_view(line).substr(3);
    int32_t cpu = 0;
    uint64_t v[8] = {};
    if (!ParseNumber(t, cpu)) continue;
    for (uint64_t& field : v)
      if (!ParseNumber(t, field)) break;
    const auto it = std::lower_bound(FAllowed.begin(), FAllowed.end(), cpu);
    if (it == FAllowed.end() || *it != cpu) continue;
    const auto i = static_cast<size_t>(it - FAllowed.begin());
    const uint64_t idle = v[3] + v[4];
    Out.Busy[i] = v[0] + v[1] + v[2] + v[5] + v[6] + v[7];
    Out.Total[i] = Out.Busy[i] + idle;
    seen[i] = true;
  }
  if (std::find(seen.begin(), seen.end(), false) != seen.end()) return false;
  // "pid (name) state ppid ...": user and system time are the 14th and 15th
  // fields; the name may hold blanks and parentheses, so count from its end.
  const std::string self = ReadText(FRoot + "/proc/self/stat");
  const size_t close = self.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream fields(self.substr(close + 1));
  std::string skipped;
  for (int field = 3; field < 14; ++field) fields >> skipped;
  uint64_t user = 0, system = 0;
  if (!(fields >> user >> system)) return false;
  Out.Own = user + system;
  return true;
}

double TCpuLoad::OthersOnAllowed() {
  std::lock_guard<std::mutex> lock(FLock);
  TTicks now;
  if (!ReadTicks(now)) return FOthers;
  if (!FHasLast) {
    FLast = std::move(now);
    FHasLast = true;
    return FOthers;
  }
  double busy = 0, span = 0;
  for (size_t i = 0; i < FAllowed.size(); ++i) {
    // A counter that went back (a processor taken offline and back) restarts the reading.
    if (now.Total[i] < FLast.Total[i] || now.Busy[i] < FLast.Busy[i]) {
      FLast = std::move(now);
      return FOthers;
    }
    busy += static_cast<double>(now.Busy[i] - FLast.Busy[i]);
    span += static_cast<double>(now.Total[i] - FLast.Total[i]);
  }
  span /= static_cast<double>(FAllowed.size());
  if (span < kMinTicks) return FOthers;
  const double own = now.Own >= FLast.Own ? static_cast<double>(now.Own - FLast.Own) : 0;
  FOthers = std::clamp((busy - own) / span, 0.0, static_cast<double>(FAllowed.size()));
  FLast = std::move(now);
  return FOthers;
}

int32_t TCpuLoad::Free(int32_t Runnable, double OthersOnAllowed) const {
  if (Runnable <= 0) return Usable();
  int32_t competing = std::max(0, Runnable - 1 - (Online() - Allowed()));
  if (OthersOnAllowed >= 0) competing = std::min(competing, static_cast<int32_t>(OthersOnAllowed + 0.5));
  return std::clamp(Allowed() - competing, 1, Usable());
}

int32_t TCpuLoad::FreeNow(int32_t Runnable) {
  return Free(Runnable, Allowed() < Online() ? OthersOnAllowed() : -1);
}
