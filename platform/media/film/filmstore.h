// The storage of a film on this machine's file systems: its file opened, read and
// measured by a thread of its own, so that a caller can leave a call the storage
// does not answer (a disk that hangs, a share that went away) when its own limit
// says so. The call left behind goes on where it blocks and its result is dropped
// when it comes; the file, the memory it reads into and the thread live on with it,
// however long that takes, and go when it returns.
// Calls under way are known across the stores of the process, by the file they are
// on and by the device that file lies on: the mount its path lies on, found from
// the mount table, once the links on the path are followed, each read as a call
// on the device it lies on (a link into storage that hangs is a call held there,
// never one of the disk the link is on). A call on a file whose
// storage has left another one unanswered for a moment waits for that one instead
// of adding another call beside it, and gives up at once where the storage has
// left it unanswered for the caller's whole limit: a caller's steps on one file
// never wait out the same stall twice. A device has at most MaxHeld calls under
// way, a place among them taken where it is found free: a call beyond them waits
// for one to return, and where MaxHeld calls on it were given up and are still
// held, a call is refused at once (Unanswered). So
// storage that hangs holds MaxHeld threads at most, and nothing held on one device
// delays a file on another.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <thread>
#include <utility>

#include "rtltypes.h"

namespace film {

struct TFlight;  // a call under way on the storage of a file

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

  // The reason of a call refused because the storage of its file holds MaxHeld
  // calls given up and still held: the storage does not answer.
  static constexpr int Unanswered = EHOSTDOWN;

  // Opens FileName for reading, without waiting for a writer where it is a named
  // pipe, its links followed first (see above); what it is in St. False with Error: the system's reason, ETIMEDOUT where
  // the caller gave the open up, or Unanswered.
  bool Open(const String& FileName, struct stat& St, int& Error, TGiveUp GiveUp);
  // Reads up to Size bytes at Pos (again where a signal interrupted the read): the
  // bytes read, 0 at the end, -1 with errno set on an error, ECANCELED where the
  // caller gave the read up, or Unanswered.
  ssize_t Read(void* Buf, size_t Size, int64_t Pos, TGiveUp GiveUp) const;
  // The file's size now; -1 where it cannot be told, the caller gave up, or a call
  // given up before still blocks.
  int64_t SizeNow(TGiveUp GiveUp) const;
  // Hands the open file over to the caller (a pipe, read as it comes); -1 when
  // none is open. The store is done with it.
  int TakeDescriptor();

  // The most calls under way on one device, and so the most given up and still
  // held by storage that does not answer, each with its thread and its file,
  // across every store of the process.
  static constexpr int32_t MaxHeld = 4;
  // The device a path without links lies on, as its calls are counted: the device
  // of the longest mount point of the process's mount table that holds the path
  // (made absolute and plain by its text alone); 0 where the table cannot be read.
  static dev_t DeviceOf(const String& FileName);
  // The calls under way on Device, and those of them given up and still held.
  static std::pair<int32_t, int32_t> CallsOn(dev_t Device);

  // For tests: storage that hangs. While HangAt is 0 or more, a read of that byte
  // blocks until it is set back to -1; while HangFrom is 0 or more, so does a read
  // that reaches that byte or past it, until it is set back to -1; while HangOpens
  // is set, so does the opening of a file (the reading of each step of its path,
  // its open and its fstat). While
  // HangDevice is 0 or more, only calls on files of that device (see DeviceOf)
  // hang. Hung counts the calls they hold.
  static std::atomic<int64_t> HangAt;
  static std::atomic<int64_t> HangFrom;
  static std::atomic<bool> HangOpens;
  static std::atomic<int64_t> HangDevice;
  static std::atomic<int32_t> Hung;

 private:
  struct TShared;
  enum class TJob { None, Link, Open, Read, Size };
  // Runs Job on the store's thread and waits for it while the caller does not give
  // it up: 0 when it was answered; ETIMEDOUT where the caller gave it up (the call
  // goes on, its result dropped), or Unanswered where it was refused.
  template <typename TAsk, typename TTake>
  int Call(TJob Job, TGiveUp GiveUp, const TAsk& Ask, const TTake& Take) const;
  static void Serve(std::shared_ptr<TShared> S);
  // Waits while the storage holds a call on file Name that a call now would join,
  // or while Device has MaxHeld calls under way: 0 when the call may go;
  // ETIMEDOUT where the caller gives up or the storage left a call on the file
  // unanswered for the caller's whole limit; Unanswered where Device holds MaxHeld
  // calls given up. Peek: a call that joins none on its file, waiting only a
  // moment for the device. Taken: where the call may go, its place among the calls
  // under way, taken at once. Join false: a call that joins none on its name (a
  // step of a path, which every file beyond it shares), held to the device's cap only.
  using TTaken = std::list<TFlight>::iterator;
  static int Clear(const String& Name, dev_t Device, TGiveUp GiveUp, bool Peek = false, TTaken* Taken = nullptr,
                   bool Join = true);
  std::shared_ptr<TShared> FShared;
  std::thread FThread;
};

}  // namespace film
