// The platform's scanner access over SANE: the list of devices, one open device with
// its options (ranges and lists of allowed values), and the scan of one picture. The
// SANE library is started on first use and ended by ScannerFinalize. A machine
// without scanners lists none.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "rtltypes.h"

struct TScannerDevice {
  String Name;  // the name to open it by ("test:0", "epson2:libusb:001:004"...)
  String Vendor;
  String Model;
  String Type;
};

enum class TScannerValueKind : uint8_t { Bool, Int, Fixed, String, Button, Group };

// One option of an open device. Numbers are given as doubles (fixed-point values
// converted); a range has Max > Min or Step set, a list its Numbers or Strings.
struct TScannerOption {
  String Name;
  String Title;
  TScannerValueKind Kind = TScannerValueKind::Int;
  String Unit;  // "dpi", "mm", "bit", "%", "us", "pel" or empty
  bool Active = true;
  bool Settable = true;
  bool HasRange = false;
  double Min = 0, Max = 0, Step = 0;
  std::vector<double> Numbers;
  std::vector<String> Strings;
};

// One scanned picture: Channels 1 (grey) or 3 (red, green, blue), 8 bits a sample
// (16-bit scans keep their high byte, 1-bit scans become 0 and 255), rows from the
// top, Width * Channels bytes each.
struct TScannedImage {
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t Channels = 0;
  std::vector<uint8_t> Bits;
};

// Starts SANE when it is not running (true when it runs). The device list is read
// anew by every ScannerDevices call.
bool ScannerInitialize();
void ScannerFinalize();
bool ScannerInitialized();
std::vector<TScannerDevice> ScannerDevices();

class TScanner {
 public:
  TScanner() = default;
  ~TScanner();
  TScanner(const TScanner&) = delete;
  TScanner& operator=(const TScanner&) = delete;

  bool Open(const String& DeviceName);
  void Close();
  bool IsOpen() const { return FHandle != nullptr; }
  std::vector<TScannerOption> Options();
  // Option values by name; false when the device has no such option or refuses.
  bool GetNumber(const String& Name, double& Value);
  bool GetString(const String& Name, String& Value);
  bool SetNumber(const String& Name, double Value);
  bool SetString(const String& Name, const String& Value);
  // Scans one picture. Progress (percent) returning false cancels the scan. False
  // on any failure or cancel; Image is then unchanged. LastError tells why.
  bool Scan(TScannedImage& Image, const std::function<bool(int32_t)>& Progress = {});
  String LastError;
  // Largest picture accepted, in bytes, whatever the device announces.
  int64_t MaxImageBytes = int64_t{1} << 30;

 private:
  int FindOption(const String& Name, const void** Descriptor);
  void* FHandle = nullptr;
};
