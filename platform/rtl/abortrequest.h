// A request to stop some work that the work itself cannot clear: the user's Cancel
// of a measure, the end of the session during a save.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

// A request to stop some work, made once and kept: whoever no longer wants the
// work (the user's Cancel, the end of the session) raises it from any thread, and
// nothing the work does clears it. The work's own abort flags hear of it through
// links: a link made after the request was raised is told at once, so no moment
// between taking the work and starting it can miss the request.
class TAbortRequest {
 public:
  TAbortRequest() = default;
  TAbortRequest(const TAbortRequest&) = delete;
  TAbortRequest& operator=(const TAbortRequest&) = delete;
  // Raises the request and tells every link (once: a second raise tells nothing).
  void Raise();
  bool Raised() const { return FRaised.load(); }
  // OnRaise is called, on the raising thread, when the request is raised; at once,
  // on the calling thread, when it already is. Returns the link's key for Unlink,
  // after which OnRaise is never called again (a call in progress has ended).
  uint64_t Link(std::function<void()> OnRaise);
  void Unlink(uint64_t Key);

 private:
  std::atomic<bool> FRaised{false};
  std::mutex FLock;  // held while links are told, so that an unlinked one is never told late
  std::vector<std::pair<uint64_t, std::function<void()>>> FLinks;
  uint64_t FNextKey = 1;
};
