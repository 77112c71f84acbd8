// The guarded stream write shared by the codec writers.
#include "vxcodec.h"

void VXSafeStreamWrite(TStream* Stream, std::atomic<bool>& Aborting, const void* Buffer, int64_t Count) {
  if (Count <= 0) return;
  if (Stream->Write(Buffer, Count) < Count) Aborting.store(true, std::memory_order_relaxed);
}

void VXSafeStreamWrite(TStream* Stream, TVXCodecProgress& Progress, const void* Buffer, int64_t Count) {
  if (Count <= 0) return;
  if (Stream->Write(Buffer, Count) < Count) VXSetAborting(Progress);
}
