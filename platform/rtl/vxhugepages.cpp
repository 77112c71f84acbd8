#include "vxhugepages.h"

#include <sys/mman.h>

void VXAdviseHugePages(void* P, int64_t Size) {
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  // Below a few huge pages the gain is small and the rounding up costs memory.
  if (!P || Size < int64_t{4} << 20) return;
  const auto from = (reinterpret_cast<uintptr_t>(P) + kHuge - 1) & ~(kHuge - 1);
  const auto to = (reinterpret_cast<uintptr_t>(P) + static_cast<uintptr_t>(Size)) & ~(kHuge - 1);
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}
