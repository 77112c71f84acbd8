// TAbortRequest: raised once, told to every link under one lock.
#include "abortrequest.h"

// ---- TAbortRequest -------------------------------------------------------------------

void TAbortRequest::Raise() {
  std::lock_guard<std::mutex> g(FLock);
  // Later raises stop here, so no link is told twice.
  if (FRaised.exchange(true)) return;
  // Runs under FLock: a callback that calls Raise, Link or Unlink on this request would deadlock.
  for (auto& link : FLinks) link.second();
}

uint64_t TAbortRequest::Link(std::function<void()> OnRaise) {
  std::lock_guard<std::mutex> g(FLock);
  if (FRaised.load()) OnRaise();
  // Kept even when already told; its key stays valid for Unlink.
  FLinks.emplace_back(FNextKey, std::move(OnRaise));
  return FNextKey++;
}

void TAbortRequest::Unlink(uint64_t Key) {
  std::lock_guard<std::mutex> g(FLock);
  std::erase_if(FLinks, [Key](const auto& L) { return L.first == Key; });
}
