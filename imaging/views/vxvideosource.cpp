// The registry of live video sources (see vxvideosource.h).
#include "vxvideosource.h"

#include <mutex>
#include <unordered_map>

namespace {

struct TRegistry {
  std::mutex Lock;  // also held while a source is asked, so withdrawal waits for that call
  std::unordered_map<const void*, const IVXVideoSource*> Sources;
};

TRegistry& Registry() {
  static TRegistry* r = new TRegistry();  // lives until the process ends, past any static source
  return *r;
}

}  // namespace

void VXRegisterVideoSource(const void* Key, const IVXVideoSource* Source) {
  if (!Key || !Source) return;
  TRegistry& r = Registry();
  std::lock_guard<std::mutex> g(r.Lock);
  r.Sources[Key] = Source;
}

void VXUnregisterVideoSource(const void* Key) {
  TRegistry& r = Registry();
  std::lock_guard<std::mutex> g(r.Lock);
  r.Sources.erase(Key);
}

bool VXIsVideoSourceConnected(const void* Key) {
  if (!Key) return false;
  TRegistry& r = Registry();
  std::lock_guard<std::mutex> g(r.Lock);
  auto it = r.Sources.find(Key);
  return it != r.Sources.end() && it->second->IsVideoConnected();
}
