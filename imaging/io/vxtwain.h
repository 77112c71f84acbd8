// TVXTWainParams: the settings for acquiring pictures from scanners and cameras: the
// capabilities a source offers (capability lists with their ranges and current
// values), the values to ask for, the transfer options, the identity the program
// announces and the last error. On this platform the sources are SANE devices: the
// source list holds their names, FillFromScanner reads an open device's options into
// the capability lists and ApplyToScanner sets the chosen values on it. The unit also
// keeps the release routines of the shared session data and the acquisition log.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "classes.h"
#include "messages.h"
#include "scanner.h"
#include "vxbitmap.h"
#include "vxiopar.h"
#include "vxlists.h"

// TWAIN pixel types kept in the pixel-type list.
constexpr int32_t VXTWPixelBW = 0, VXTWPixelGray = 1, VXTWPixelRGB = 2;

// Data shared by every session of the process: a loaded source-manager library, its
// entry point and the proxy window.
struct TVXTWainShared {
  void* DSMLibrary = nullptr;
  void* DSMEntry = nullptr;
  HWND ProxyWindow = nullptr;
};

// The session record the release routines work on.
struct TVXTWainSession {
  TVXTWainShared* Shared = nullptr;
  HWND ProxyParent = nullptr;
  int32_t State = 1;  // 1 source manager not loaded, 2 loaded
  void* DSMLibrary = nullptr;
  void* DSMEntry = nullptr;
};

class TVXTWainParams : public TObject {
 public:
  explicit TVXTWainParams(TComponent* AOwner);
  ~TVXTWainParams() override;
  void Reset();
  TComponent* GetOwner() const { return FOwner; }

  // One block per source identity (here the device name, NUL-terminated).
  std::vector<std::vector<uint8_t>> SourceListData;
  bool SourceListDataValid = false;
  bool CapabilitiesValid = false;
  TVXDoubleList XResolution, YResolution, XScaling, YScaling;
  TVXIntegerList PixelType, BitDepth, Orientation;
  TVXDoubleList Contrast, Brightness;
  TVXIntegerList StandardSize;
  TVXDoubleList Threshold, Rotation;
  double Gamma = 2.2;
  double PhysicalHeight = 0, PhysicalWidth = 0;  // inches
  bool FeederEnabled = false;
  bool ProgressIndicatorUI = true;
  std::array<double, 4> AcquireFrame{};  // left, top, right, bottom in inches
  bool BufferedTransfer = true;
  bool UseMemoryHandle = true;
  bool FileTransfer = false;
  bool DuplexEnabled = false;
  bool AcquireFrameEnabled = false;
  bool UndefinedImageSize = false;
  bool AutoFeed = false;
  bool AutoDeskew = false, AutoBorderDetection = false, AutoBright = false, AutoRotate = false,
       AutoDiscardBlankPages = false;
  double Highlight = -1.0, Shadow = -1.0;
  bool VisibleDialog = true;
  bool CompatibilityMode = false;
  int32_t SelectedSource = 0;
  String AppVersionInfo, AppManufacturer, AppProductFamily, AppProductName;
  int32_t LastError = 0;
  String LastErrorString;
  TVXTWainShared Shared;

  // The devices as sources; true when there is at least one.
  bool FillSourceList(const std::vector<TScannerDevice>& Devices);
  // The device name of source Index, empty when there is none.
  String SourceName(int32_t Index) const;
  // Reads the capabilities of an open device into the lists; false when it has none
  // of them.
  bool FillFromScanner(TScanner& Scanner);
  // Sets the current values of the lists (and the frame, when enabled) on an open
  // device; values the device refuses are left to it. The feeder and duplex
  // settings choose the device's source first, where it has one to choose.
  void ApplyToScanner(TScanner& Scanner);
  void ApplyFeederToScanner(TScanner& Scanner);

 private:
  TComponent* FOwner;
};

// The value of a device's source list that the feeder settings ask for: with the
// feeder on, a two-sided feeder for duplex (else a one-sided one) or a one-sided
// feeder (else a two-sided one); with it off, the flatbed. Empty when the list has
// none of them.
String VXTWSourceFor(const std::vector<String>& Sources, bool Feeder, bool Duplex);
// A frame position in inches in the unit of the device's corner option: millimetres,
// or pixels at Dpi; false for any other unit.
bool VXTWFrameValue(const TScannerOption& Option, double Inches, double Dpi, double& Value);

// One scanned picture (vx8g or vx24RGB) and the resolution it was scanned at.
struct TVXAcquiredPicture {
  TVXBitmap Bitmap;
  double DpiX = 0, DpiY = 0;
  // Size, samples and resolution of the scan written into Params.
  void Describe(TIOParamsVals& Params);
};

// Scans one picture from the source selected in TWain with its settings (read from the
// device first when they are not yet): the acquisition both I/O components run.
// Progress (percent) returning false cancels. False, with the reason in TWain's last
// error, when there is no such source or the scan fails; Picture is then unchanged.
bool VXTWAcquirePicture(TVXTWainParams& TWain, const std::function<bool(int32_t)>& Progress,
                        TVXAcquiredPicture& Picture);

// The session routines of the shared data; each logs what it does.
void VXTWReleaseShared(TVXTWainShared& Shared, HWND Window);
bool VXTW_UnloadSourceManager(TVXTWainSession& Session, bool Unload);
void DestroyProxyWindow(TVXTWainSession& Session, bool Destroy);
// Appends "date time : Message" to the file named by VXTWLogFileName when it is set.
void VXTWLog(const String& Message);
extern String VXTWLogFileName;
