// The storage of a film on this machine's file systems (see filmstore.h).
#include "filmstore.h"

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <list>
#include <sstream>
#include <mutex>
#include <system_error>
#include <vector>

namespace film {

// A call under way on the storage of a file.
struct TFlight {
  String Name;
  dev_t Device;
  std::chrono::steady_clock::time_point Since;
  bool Held = false;  // given up by its caller, still held by the storage
};

std::atomic<int64_t> TStore::HangAt{-1};
std::atomic<int64_t> TStore::HangFrom{-1};
std::atomic<bool> TStore::HangOpens{false};
std::atomic<int64_t> TStore::HangDevice{-1};
std::atomic<int32_t> TStore::Hung{0};

namespace {

// How often a waiting caller asks whether it gives up: a reader told to stop (a
// film closed) leaves a blocked call within this.
constexpr auto Slice = std::chrono::milliseconds(10);
// A call on a file that the storage has left unanswered this long is waited for
// rather than joined by another: a read takes a moment however busy the machine.
constexpr auto Moment = std::chrono::milliseconds(200);

using TClock = std::chrono::steady_clock;

// The calls under way across the process's stores. It lives as long as the
// process: a thread left on storage that hangs may return at its very end.
struct TFlights {
  std::mutex Lock;
  std::condition_variable Landed;
  std::list<TFlight> List;  // guarded by Lock
};

TFlights& Flights() {
  static TFlights* const flights = new TFlights;
  return *flights;
}

// The call Flight is no longer under way.
void Land(std::list<TFlight>::iterator Flight) {
  TFlights& f = Flights();
  {
    std::lock_guard<std::mutex> g(f.Lock);
    f.List.erase(Flight);
  }
  f.Landed.notify_all();
}

// The steps of Path, without "." and the empty steps of repeated slashes.
std::vector<String> Steps(const String& Path) {
  std::vector<String> steps;
  std::istringstream in(Path);
  for (String step; std::getline(in, step, '/');)
    if (!step.empty() && step != ".") steps.push_back(step);
  return steps;
}

// Path (absolute, or empty for the root) a step further by its text: ".." takes its
// last step away.
void Walk(String& Path, const String& Step) {
  if (Step == "..") Path.erase(Path.empty() ? 0 : Path.rfind('/'));
  else Path += "/" + Step;
}

// FileName made absolute by the working folder.
String Absolute(const String& FileName) {
  if (!FileName.empty() && FileName[0] == '/') return FileName;
  char cwd[PATH_MAX];
  return getcwd(cwd, sizeof cwd) ? String(cwd) + "/" + FileName : FileName;
}

// FileName made absolute and plain by its text alone.
String PlainPath(const String& FileName) {
  String plain;
  for (const String& step : Steps(Absolute(FileName))) Walk(plain, step);
  return plain.empty() ? String("/") : plain;
}

// A mount point as the mount table writes it, its spaces, tabs, newlines and
// backslashes as octal escapes.
String Unescaped(const String& Field) {
  String out;
  for (size_t i = 0; i < Field.size(); ++i) {
    if (Field[i] == '\\' && i + 3 < Field.size() && Field[i + 1] >= '0' && Field[i + 1] <= '3') {
      out += static_cast<char>((Field[i + 1] - '0') * 64 + (Field[i + 2] - '0') * 8 + (Field[i + 3] - '0'));
      i += 3;
    } else {
      out += Field[i];
    }
  }
  return out;
}

// Whether Path (plain) lies under the mount point Point.
bool Under(const String& Path, const String& Point) {
  if (Point == "/") return true;
  return Path.compare(0, Point.size(), Point) == 0 && (Path.size() == Point.size() || Path[Point.size()] == '/');
}

// The process's mounts: each mount point and its device, in the table's order.
using TMounts = std::vector<std::pair<String, dev_t>>;

TMounts Mounts() {
  TMounts mounts;
  std::ifstream table("/proc/self/mountinfo");
  for (String line; std::getline(table, line);) {
    // Its mount's number, its parent's, the device, the root within it, the mount point.
    std::istringstream fields(line);
    String id, parent, numbers, root, point;
    unsigned major = 0, minor = 0;
    if (!(fields >> id >> parent >> numbers >> root >> point)) continue;
    if (std::sscanf(numbers.c_str(), "%u:%u", &major, &minor) != 2) continue;
    mounts.emplace_back(Unescaped(point), makedev(major, minor));
  }
  return mounts;
}

// The device of the longest mount point that holds Path (plain); 0 where none does.
dev_t DeviceIn(const TMounts& Table, const String& Path) {
  dev_t device = 0;
  size_t longest = 0;
  for (const auto& [point, dev] : Table) {
    // Of mounts on one point the table lists the one that hides the others last.
    if (!Under(Path, point) || point.size() < longest) continue;
    longest = point.size();
    device = dev;
  }
  return device;
}

// The most links followed on the way to a file, as the system follows them.
constexpr int MaxLinks = 40;

}  // namespace

dev_t TStore::DeviceOf(const String& FileName) { return DeviceIn(Mounts(), PlainPath(FileName)); }

std::pair<int32_t, int32_t> TStore::CallsOn(dev_t Device) {
  TFlights& f = Flights();
  std::lock_guard<std::mutex> g(f.Lock);
  std::pair<int32_t, int32_t> calls{0, 0};
  for (const TFlight& flight : f.List)
    if (flight.Device == Device) {
      ++calls.first;
      if (flight.Held) ++calls.second;
    }
  return calls;
}

// What the caller and the store's thread share; it lives as long as either holds it,
// so that a call left behind has its file and its memory until it returns.
struct TStore::TShared {
  std::mutex Lock;
  std::condition_variable Work, Ready;
  // Guarded by Lock: the call asked for (None once its caller took its result or
  // it was dropped), whether the thread is in it, whether its result waits, whether
  // its caller gave it up, and whether the store is done with.
  TJob Job = TJob::None;
  bool Running = false;
  bool Done = false;
  bool Dropped = false;
  bool Closed = false;
  // The call's arguments and results: the thread's while it runs the call, the
  // caller's otherwise.
  // The file the calls are on, known by its path with its links resolved, and the
  // device it lies on; while the links are read, the step of the path read now.
  String Name;
  dev_t Device = 0;
  String Given;  // the name the file is opened by
  // The call under way on the storage (guarded by Flights().Lock), while InFlight.
  std::list<TFlight>::iterator Flight;
  bool InFlight = false;
  int Fd = -1;
  int64_t Pos = 0;
  size_t Size = 0;
  std::vector<uint8_t> Buffer;
  ssize_t Got = 0;
  int Error = 0;
  struct stat St {};

  ~TShared() {
    if (Fd >= 0) close(Fd);
  }

  // The call asked for goes under way as Taken, the place Clear took for it; the
  // caller holds Lock.
  void TakeOff(std::list<TFlight>::iterator Taken) {
    Flight = Taken;
    InFlight = true;
  }
  // Its caller gave it up: the storage holds it.
  void Hold() {
    TFlights& f = Flights();
    std::lock_guard<std::mutex> g(f.Lock);
    if (InFlight) Flight->Held = true;
  }
  // It returned, or was never begun.
  void Land() {
    if (!InFlight) return;
    InFlight = false;
    film::Land(Flight);
  }

  void Perform(TJob Job) {
    Error = 0;
    switch (Job) {
      case TJob::Link: {
        HangWhile([] { return HangOpens.load(); });
        if (Buffer.size() < PATH_MAX) Buffer.resize(PATH_MAX);
        Got = readlink(Name.c_str(), reinterpret_cast<char*>(Buffer.data()), PATH_MAX);
        if (Got < 0) Error = errno;
        else if (Got == PATH_MAX) Error = ENAMETOOLONG;
        break;
      }
      case TJob::Open:
        HangWhile([] { return HangOpens.load(); });
        // Not blocking: a named pipe without a writer opens at once, and its
        // reader waits for one within its own limit.
        Fd = open(Given.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (Fd < 0 || fstat(Fd, &St) != 0) {
          Error = errno;
          if (Fd >= 0) close(Fd);
          Fd = -1;
        }
        break;
      case TJob::Read: {
        if (Buffer.size() < Size) Buffer.resize(Size);
        HangWhile([this] {
          const int64_t at = HangAt.load(), from = HangFrom.load();
          const int64_t end = Pos + static_cast<int64_t>(Size);
          return (at >= Pos && at < end) || (from >= 0 && from < end);
        });
        do Got = pread(Fd, Buffer.data(), Size, Pos);
        while (Got < 0 && errno == EINTR);
        if (Got < 0) Error = errno;
        break;
      }
      case TJob::Size:
        if (fstat(Fd, &St) != 0) Error = errno;
        break;
      case TJob::None:
        break;
    }
  }

  // Blocks while the test hooks say this call hangs.
  template <typename THangs>
  void HangWhile(const THangs& Hangs) const {
    const auto hangs = [&] {
      const int64_t device = HangDevice.load();
      return (device < 0 || static_cast<dev_t>(device) == Device) && Hangs();
    };
    if (!hangs()) return;
    ++Hung;
    while (hangs()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    --Hung;
  }
};

void TStore::Serve(std::shared_ptr<TShared> S) {
  std::unique_lock<std::mutex> lock(S->Lock);
  for (;;) {
    S->Work.wait(lock, [&] { return S->Closed || (S->Job != TJob::None && !S->Done && !S->Running); });
    if (S->Closed) return;
    S->Running = true;
    const TJob job = S->Job;
    lock.unlock();
    S->Perform(job);
    lock.lock();
    S->Land();
    S->Running = false;
    if (S->Dropped) {
      S->Dropped = false;
      S->Job = TJob::None;
    } else {
      S->Done = true;
    }
    S->Ready.notify_all();
  }
}

int TStore::Clear(const String& Name, dev_t Device, TGiveUp GiveUp, bool Peek, TTaken* Taken, bool Join) {
  TFlights& f = Flights();
  std::unique_lock<std::mutex> lock(f.Lock);
  const TClock::time_point since = TClock::now();
  for (;;) {
    const TClock::time_point now = TClock::now();
    int32_t underWay = 0, held = 0;
    bool join = false, silentAllLimit = false;
    for (const TFlight& flight : f.List) {
      if (flight.Device == Device) {
        ++underWay;
        if (flight.Held) ++held;
      }
      if (!Join || flight.Name != Name) continue;
      const auto silent = now - flight.Since;
      silentAllLimit = silentAllLimit || (GiveUp.LimitMs > 0 && silent >= std::chrono::milliseconds(GiveUp.LimitMs));
      join = join || flight.Held || silent >= Moment;
    }
    // The device's calls were each given up at a caller's whole limit: another
    // would only be held beside them.
    if (held >= MaxHeld) return Unanswered;
    if (silentAllLimit) return ETIMEDOUT;
    if (!join && underWay < MaxHeld) {
      // The place is taken as it is found free: calls that ask together never pass
      // the device's cap together.
      if (Taken) *Taken = f.List.insert(f.List.end(), TFlight{Name, Device, now});
      return 0;
    }
    if (Peek ? join || now - since >= Moment : GiveUp()) return ETIMEDOUT;
    f.Landed.wait_for(lock, Slice);
  }
}

template <typename TAsk, typename TTake>
int TStore::Call(TJob Job, TGiveUp GiveUp, const TAsk& Ask, const TTake& Take) const {
  if (!FShared) return EBADF;
  TShared& s = *FShared;
  TTaken taken;
  // A step of a path is shared by every file beyond it: its read joins none, so that
  // each open on storage that hangs holds a call of its own there, up to the device's
  // cap, and the opens after it are refused at once, as opens of files of their own.
  if (const int refused = Clear(s.Name, s.Device, GiveUp, false, &taken, Job != TJob::Link)) return refused;
  std::unique_lock<std::mutex> lock(s.Lock);
  const auto wait = [&](const auto& Until) {
    while (!s.Ready.wait_for(lock, Slice, Until))
      if (GiveUp()) return false;
    return true;
  };
  // A call given up before still holds the thread where the storage blocks it.
  if (!wait([&] { return s.Job == TJob::None; })) {
    Land(taken);
    return ETIMEDOUT;
  }
  s.Job = Job;
  Ask(s);
  s.TakeOff(taken);
  s.Work.notify_one();
  if (!wait([&] { return s.Done; })) {
    if (s.Running) {
      s.Dropped = true;
      s.Hold();
    } else {
      s.Job = TJob::None;  // not begun: it never will be
      s.Land();
    }
    return ETIMEDOUT;
  }
  Take(s);
  s.Done = false;
  s.Job = TJob::None;
  return 0;
}

TStore::~TStore() {
  if (!FShared) return;
  bool idle;
  {
    std::lock_guard<std::mutex> g(FShared->Lock);
    FShared->Closed = true;
    idle = !FShared->Running;
    FShared->Work.notify_all();
  }
  // An idle thread ends at once; one the storage holds ends when its call returns.
  if (FThread.joinable()) {
    if (idle) FThread.join();
    else FThread.detach();
  }
}

bool TStore::Open(const String& FileName, struct stat& St, int& Error, TGiveUp GiveUp) {
  Error = 0;
  if (FShared) {
    Error = EBUSY;
    return false;
  }
  const TMounts mounts = Mounts();
  // Refused at once, before a thread is made, where the storage the name starts on
  // holds as many calls as it may.
  const String plain = PlainPath(FileName);
  if ((Error = Clear(plain, DeviceIn(mounts, plain), GiveUp)) != 0) return false;
  FShared = std::make_shared<TShared>();
  FShared->Given = FileName;
  try {
    FThread = std::thread(&TStore::Serve, FShared);
  } catch (const std::system_error&) {
    FShared.reset();
    Error = EAGAIN;
    return false;
  }
  // The links on the path are followed as the system follows them, each step read
  // as a call on the device it lies on, so that the file is counted on the device
  // it lies on, and a link into storage that hangs holds a call of that storage's
  // (the steps before it were answered). Where a step cannot be read the rest is
  // taken as it is written: the open tells why.
  std::vector<String> ahead = Steps(Absolute(FileName));
  std::reverse(ahead.begin(), ahead.end());
  String path;  // the steps taken, none of them a link
  for (int links = 0; !ahead.empty();) {
    const String step = std::move(ahead.back());
    ahead.pop_back();
    if (step == "..") {
      Walk(path, step);
      continue;
    }
    FShared->Name = path + "/" + step;
    FShared->Device = DeviceIn(mounts, FShared->Name);
    String target;
    int error = 0;
    const int unanswered = Call(
        TJob::Link, GiveUp, [](TShared&) {},
        [&](TShared& S) {
          error = S.Error;
          if (error == 0) target.assign(reinterpret_cast<const char*>(S.Buffer.data()), static_cast<size_t>(S.Got));
        });
    if (unanswered) {
      Error = unanswered;
      return false;
    }
    if (error == 0 && !target.empty()) {
      if (++links > MaxLinks) {
        Error = ELOOP;
        return false;
      }
      if (target[0] == '/') path.clear();
      std::vector<String> to = Steps(target);
      ahead.insert(ahead.end(), to.rbegin(), to.rend());
      continue;
    }
    path = FShared->Name;
    if (error != EINVAL) break;  // EINVAL: no link
  }
  for (; !ahead.empty(); ahead.pop_back()) Walk(path, ahead.back());
  FShared->Name = path.empty() ? String("/") : path;
  FShared->Device = DeviceIn(mounts, FShared->Name);
  bool opened = false;
  const int unanswered = Call(
      TJob::Open, GiveUp, [](TShared&) {},
      [&](TShared& S) {
        Error = S.Error;
        St = S.St;
        opened = S.Fd >= 0;
      });
  if (unanswered) Error = unanswered;
  return !unanswered && opened;
}

ssize_t TStore::Read(void* Buf, size_t Size, int64_t Pos, TGiveUp GiveUp) const {
  ssize_t got = -1;
  int error = EBADF;
  const int unanswered = Call(
      TJob::Read, GiveUp,
      [&](TShared& S) {
        S.Pos = Pos;
        S.Size = Size;
      },
      [&](TShared& S) {
        got = S.Got;
        error = S.Error;
        if (got > 0) std::memcpy(Buf, S.Buffer.data(), static_cast<size_t>(got));
      });
  if (unanswered) {
    errno = unanswered == ETIMEDOUT ? ECANCELED : unanswered;
    return -1;
  }
  if (got < 0) errno = error;
  return got;
}

int64_t TStore::SizeNow(TGiveUp GiveUp) const {
  int64_t size = -1;
  if (!FShared) return size;
  {
    // A call given up before still blocks: the storage would not answer this one.
    std::lock_guard<std::mutex> g(FShared->Lock);
    if (FShared->Job != TJob::None) return size;
  }
  // Nor would it where it holds a call of another store on the file.
  if (Clear(FShared->Name, FShared->Device, GiveUp, true) != 0) return size;
  Call(TJob::Size, GiveUp, [](TShared&) {},
       [&](TShared& S) {
         if (S.Error == 0) size = S.St.st_size;
       });
  return size;
}

int TStore::TakeDescriptor() {
  if (!FShared) return -1;
  std::lock_guard<std::mutex> g(FShared->Lock);
  if (FShared->Running || FShared->Job != TJob::None) return -1;
  const int fd = FShared->Fd;
  FShared->Fd = -1;
  return fd;
}

}  // namespace film
