// Pictures from scanners for the I/O component: the device list, the acquisition
// settings and the scan of one picture into the work image.
#include <cstring>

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

namespace {

// The scanned rows (from the top, red first) as a vx8g or vx24RGB picture.
bool ScanToBitmap(const TScannedImage& Image, TVXBitmap& Bitmap) {
  const bool gray = Image.Channels == 1;
  if (!Bitmap.Allocate(Image.Width, Image.Height, gray ? vx8g : vx24RGB)) return false;
  const size_t rowBytes = static_cast<size_t>(Image.Width) * Image.Channels;
  for (int32_t y = 0; y < Image.Height; ++y) {
    const uint8_t* src = Image.Bits.data() + static_cast<size_t>(y) * rowBytes;
    uint8_t* dst = Bitmap.Scanline(y);
    if (gray) {
      std::memcpy(dst, src, rowBytes);
      continue;
    }
    for (int32_t x = 0; x < Image.Width; ++x) {
      dst[3 * x] = src[3 * x + 2];
      dst[3 * x + 1] = src[3 * x + 1];
      dst[3 * x + 2] = src[3 * x];
    }
  }
  return true;
}

}  // namespace

bool TVistrelIO::Acquire() {
  SetAborting(false);
  TVXTWainParams& tw = *FTWainParams;
  auto fail = [&](const String& Why) {
    tw.LastError = 1;
    tw.LastErrorString = Why;
    SetAborting(true);
    return false;
  };
  if (!tw.SourceListDataValid) tw.FillSourceList(ScannerDevices());
  const String name = tw.SourceName(tw.SelectedSource);
  if (name.empty()) return fail("no such source");
  TScanner scanner;
  if (!scanner.Open(name)) return fail(scanner.LastError);
  if (!tw.CapabilitiesValid) tw.FillFromScanner(scanner);
  tw.ApplyToScanner(scanner);
  double dpiX = 0, dpiY = 0;
  if (!scanner.GetNumber("x-resolution", dpiX)) scanner.GetNumber("resolution", dpiX);
  if (!scanner.GetNumber("y-resolution", dpiY)) dpiY = dpiX;
  TScannedImage image;
  if (!scanner.Scan(image, [this](int32_t Percent) { return WiaProgress(Percent); })) return fail(scanner.LastError);
  TVXBitmap picture;
  if (!ScanToBitmap(image, picture)) return fail("out of memory");
  tw.LastError = 0;
  tw.LastErrorString.clear();
  TIOParamsVals* params = FParams.get();
  if (dpiX >= 1) params->SetDpiX(Round(dpiX));
  if (dpiY >= 1) params->SetDpiY(Round(dpiY));
  params->Width = image.Width;
  params->Height = image.Height;
  params->BitsPerSample = 8;
  params->SamplesPerPixel = image.Channels;
  ReceiveAcquiredBitmap(&picture, params);
  return true;
}
