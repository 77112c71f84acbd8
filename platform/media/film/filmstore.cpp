// The storage of a film on this machine's file systems (see filmstore.h).
#include "filmstore.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <vector>

namespace film {

std::atomic<int64_t> TStore::HangAt{-1};
std::atomic<int32_t> TStore::Hung{0};

namespace {

// How often a waiting caller asks whether it gives up: a reader told to stop (a
// film closed) leaves a blocked call within this.
constexpr auto Slice = std::chrono::milliseconds(10);

}  // namespace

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
  String Name;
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

  void Perform(TJob Job) {
    Error = 0;
    switch (Job) {
      case TJob::Open:
        // Not blocking: a named pipe without a writer opens at once, and its
        // reader waits for one within its own limit.
        Fd = open(Name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (Fd < 0 || fstat(Fd, &St) != 0) {
          Error = errno;
          if (Fd >= 0) close(Fd);
          Fd = -1;
        }
        break;
      case TJob::Read: {
        if (Buffer.size() < Size) Buffer.resize(Size);
        HangWhileAsked();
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

  void HangWhileAsked() const {
    const int64_t at = HangAt.load();
    if (at < Pos || at >= Pos + static_cast<int64_t>(Size)) return;
    ++Hung;
    while (HangAt.load() >= 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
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

template <typename TAsk, typename TTake>
bool TStore::Call(TJob Job, TGiveUp GiveUp, const TAsk& Ask, const TTake& Take) const {
  if (!FShared) return false;
  TShared& s = *FShared;
  std::unique_lock<std::mutex> lock(s.Lock);
  const auto wait = [&](const auto& Until) {
    while (!s.Ready.wait_for(lock, Slice, Until))
      if (GiveUp()) return false;
    return true;
  };
  // A call given up before still holds the thread where the storage blocks it.
  if (!wait([&] { return s.Job == TJob::None; })) return false;
  s.Job = Job;
  Ask(s);
  s.Work.notify_one();
  if (!wait([&] { return s.Done; })) {
    if (s.Running) s.Dropped = true;
    else s.Job = TJob::None;  // not begun: it never will be
    return false;
  }
  Take(s);
  s.Done = false;
  s.Job = TJob::None;
  return true;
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
  FShared = std::make_shared<TShared>();
  try {
    FThread = std::thread(&TStore::Serve, FShared);
  } catch (const std::system_error&) {
    FShared.reset();
    Error = EAGAIN;
    return false;
  }
  bool opened = false;
  const bool answered = Call(
      TJob::Open, GiveUp, [&](TShared& S) { S.Name = FileName; },
      [&](TShared& S) {
        Error = S.Error;
        St = S.St;
        opened = S.Fd >= 0;
      });
  if (!answered) Error = ETIMEDOUT;
  return answered && opened;
}

ssize_t TStore::Read(void* Buf, size_t Size, int64_t Pos, TGiveUp GiveUp) const {
  ssize_t got = -1;
  int error = EBADF;
  const bool answered = Call(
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
  if (!answered) {
    errno = ECANCELED;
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
