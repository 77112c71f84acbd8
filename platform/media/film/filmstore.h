// The storage of a film on this machine's file systems: its file opened, read and
// measured by a thread of its own, so that a caller can leave a call the storage
// does not answer (a disk that hangs, a share that went away) when its own limit
// says so. The call left behind goes on where it blocks and its result is dropped
// when it comes; the file, the memory it reads into and the thread live on with it,
// however long that takes, and go when it returns.
// Calls under way are known across the stores of the process, by the file they are
// on. A call on a file whose storage has left another one unanswered for a moment
// waits for that one instead of adding another call beside it, and gives up at once
// where the storage has left it unanswered for the caller's whole limit: a caller's
// steps on one file never wait out the same stall twice, and storage that hangs
// holds one thread of each file at most. Past MaxHeld calls given up and still
// held, no store opens another file until one of them returns.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>

#include "rtltypes.h"

namespace film {

class TStore {
 public:
  // Asked between slices of a wait: true when the caller gives the call up (it was
  // told to stop, or its work stalled). LimitMs: how long the caller's work may go
  // without progress (0: as long as Ask allows).
  struct TGiveUp {
    bool (*Ask)(const void* Opaque) = nullptr;
    const void* Opaque = nullptr;
    int32_t LimitMs = 0;
    bool operator()() const { return Ask && Ask(Opaque); }
  };

  TStore() = default;
  TStore(const TStore&) = delete;
  TStore& operator=(const TStore&) = delete;
  // Leaves a call that still blocks to finish on its own.
  ~TStore();

  // Opens FileName for reading, without waiting for a writer where it is a named
  // pipe; what it is in St. False with Error: the system's reason, or ETIMEDOUT
  // where the caller gave the open up.
  bool Open(const String& FileName, struct stat& St, int& Error, TGiveUp GiveUp);
  // Reads up to Size bytes at Pos (again where a signal interrupted the read): the
  // bytes read, 0 at the end, -1 with errno set on an error, or ECANCELED where
  // the caller gave the read up.
  ssize_t Read(void* Buf, size_t Size, int64_t Pos, TGiveUp GiveUp) const;
  // The file's size now; -1 where it cannot be told, the caller gave up, or a call
  // given up before still blocks.
  int64_t SizeNow(TGiveUp GiveUp) const;
  // Hands the open file over to the caller (a pipe, read as it comes); -1 when
  // none is open. The store is done with it.
  int TakeDescriptor();

  // The most calls given up and still held by storage that does not answer, each
  // with its thread and its file, across every store of the process.
  static constexpr int32_t MaxHeld = 4;

  // For tests: storage that hangs. While HangAt is 0 or more, a read of that byte
  // blocks until it is set back to -1; while HangFrom is 0 or more, so does a read
  // that reaches that byte or past it, until it is set back to -1; while HangOpens
  // is set, so does the opening of a file (its open and its fstat). Hung counts the
  // calls they hold.
  static std::atomic<int64_t> HangAt;
  static std::atomic<int64_t> HangFrom;
  static std::atomic<bool> HangOpens;
  static std::atomic<int32_t> Hung;

 private:
  struct TShared;
  enum class TJob { None, Open, Read, Size };
  // Runs Job on the store's thread and waits for it while the caller does not give
  // it up; false where it did (the call goes on, its result dropped).
  template <typename TAsk, typename TTake>
  bool Call(TJob Job, TGiveUp GiveUp, const TAsk& Ask, const TTake& Take) const;
  static void Serve(std::shared_ptr<TShared> S);
  // Waits while the storage holds a call on the store's file that a call now would
  // join (and, for a store about to open, while it holds MaxHeld calls given up):
  // false where the caller gives up, or the storage left that call unanswered for
  // the caller's whole limit.
  static bool Clear(const String& Name, TGiveUp GiveUp, bool Opening);
  std::shared_ptr<TShared> FShared;
  std::thread FThread;
};

}  // namespace film
