// Pictures from scanners for the I/O component: the device list, the acquisition
// settings and the scan of one picture into the work image.
#include "vistrelio.h"

TVXWia* TVistrelIO::GetWia() {
  if (!FWia) {
    FWia = std::make_unique<TVXWia>(this);
    FWia->ProgressCallback = [this](int32_t Percent) { return WiaProgress(Percent); };
  }
  return FWia.get();
}

bool TVistrelIO::WiaProgress(int32_t Percent) {
  if (InternalProgress) InternalProgress(this, Percent);
  return !GetAborting();
}

bool TVistrelIO::Acquire() {
  return FramedCall(false, [&] {
    SetAborting(false);
    TVXAcquiredPicture picture;
    if (!VXTWAcquirePicture(*FTWainParams, [this](int32_t Percent) { return WiaProgress(Percent); }, picture)) {
      SetAborting(true);
      return false;
    }
    TIOParamsVals* params = FParams.get();
    picture.Describe(*params);
    ReceiveAcquiredBitmap(&picture.Bitmap, params);
    return true;
  });
}
