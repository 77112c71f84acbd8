// The guarded stream write shared by the codec writers, and the readers' mask start.
#include "vxcodec.h"

#include "vxmask.h"

// Turns short writes and a failed mask allocation into the abort flag; counts of zero or less
// never reach the stream.
void VXSafeStreamWrite(TStream* Stream, std::atomic<bool>& Aborting, const void* Buffer, int64_t Count) {
  if (Count <= 0) return;
  if (Stream->Write(Buffer, Count) < Count) Aborting.store(true, std::memory_order_relaxed);
}

void VXSafeStreamWrite(TStream* Stream, TVXCodecProgress& Progress, const void* Buffer, int64_t Count) {
  if (Count <= 0) return;
  if (Stream->Write(Buffer, Count) < Count) VXSetAborting(Progress);
}

bool VXStartReaderMask(TVXMask*& Mask, int32_t Width, int32_t Height, TVXCodecProgress& Progress) {
  if (!Mask) Mask = new TVXMask();
  Mask->AllocateBits(Width, Height, 8);
  // A size that differs from the request is how a failed allocation shows; the caller's pointer
  // goes back to nil, never dangling.
  if (Mask->Width != Width || Mask->Height != Height) {
    delete Mask;
    Mask = nullptr;
    VXSetAborting(Progress);
    return false;
  }
  Mask->Fill(255);
  return true;
}
