// Acquisition settings and the release of the shared session data (see vxtwain.h).
#include "vxtwain.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <tuple>

#include "rtltypes.h"
#include "sysutils.h"
#include "vxutils.h"
#include "winuser.h"

// An empty name turns logging off; VXTWLog checks it on each call.
String VXTWLogFileName;

namespace {

constexpr double MmPerInch = 25.4;

// An inactive option counts as absent. The result points into Options, so it is valid only while
// that vector lives and is not reassigned.
const TScannerOption* FindOption(const std::vector<TScannerOption>& Options, const char* Name) {
  for (const TScannerOption& o : Options)
    if (o.Name == Name && o.Active) return &o;
  return nullptr;
}

// A capability list from an option: its range, its allowed values and its value now.
template <typename TList>
void FillList(TList& List, const TScannerOption& O, double Current) {
  // Clearing first keeps values of a previously queried device out of the list. Values are
  // converted to the list's own element type, so an integer list drops fractions.
  List.Clear();
  using T = std::remove_reference_t<decltype(List.CurrentValue)>;
  if (O.HasRange) {
    List.RangeMin = static_cast<T>(O.Min);
    List.RangeMax = static_cast<T>(O.Max);
    List.RangeStep = static_cast<T>(O.Step);
  }
  for (double v : O.Numbers) List.Add(static_cast<T>(v));
  List.CurrentValue = static_cast<T>(Current);
}

// The pixel type a scan mode name stands for, -1 when it names none.
int32_t PixelTypeOfMode(const String& Mode) {
  // The order of the tests matters: "Color Lineart" contains both words and must count as black
  // and white, so the two-level names are tried before gray and color.
  const String m = LowerCase(Mode);
  if (m.find("lineart") != String::npos || m.find("binary") != String::npos || m.find("halftone") != String::npos)
    return VXTWPixelBW;
  if (m.find("gray") != String::npos || m.find("grey") != String::npos) return VXTWPixelGray;
  if (m.find("color") != String::npos || m.find("colour") != String::npos) return VXTWPixelRGB;
  return -1;
}

bool Contains(const String& Text, const char* Part) { return Text.find(Part) != String::npos; }

// Feeders name themselves "ADF", "ADF Front", "Automatic Document Feeder" or "ADF
// Duplex".
bool IsFeederSource(const String& Source) {
  const String l = LowerCase(Source);
  return Contains(l, "adf") || Contains(l, "feeder") || Contains(l, "duplex");
}

}  // namespace

String VXTWSourceFor(const std::vector<String>& Sources, bool Feeder, bool Duplex) {
  // "ADF Back" scans only the back of each sheet: never chosen.
  String flatbed, simplex, duplex;
  // The first name of each sort wins. A feeder name with neither "duplex" nor "back" in it counts
  // as single-sided.
  for (const String& s : Sources) {
    const String l = LowerCase(s);
    const bool feeder = IsFeederSource(s);
    if (!feeder && Contains(l, "flatbed") && flatbed.empty()) flatbed = s;
    if (feeder && Contains(l, "duplex") && duplex.empty()) duplex = s;
    if (feeder && !Contains(l, "duplex") && !Contains(l, "back") && simplex.empty()) simplex = s;
  }
  // From "Flatbed", "ADF Front", "ADF Back" and "ADF Duplex", no feeder gives "Flatbed", feeder
  // with duplex "ADF Duplex", and feeder alone "ADF Front". When the wanted kind of feeder is
  // missing the other one is taken. An empty result means that nothing fits.
  if (!Feeder) return flatbed;
  if (Duplex && !duplex.empty()) return duplex;
  return simplex.empty() ? duplex : simplex;
}

// 8.5 inches become 215.9 for an option in mm, or 2550 for one in pixels at 300 dpi. With another
// unit, or pixels without a resolution, it returns false and leaves Value alone.
bool VXTWFrameValue(const TScannerOption& Option, double Inches, double Dpi, double& Value) {
  if (Option.Unit == "mm") {
    Value = Inches * MmPerInch;
    return true;
  }
  // A frame in pixels counts them at the resolution of the scan.
  if (Option.Unit == "pel" && Dpi > 0) {
    Value = Inches * Dpi;
    return true;
  }
  return false;
}

TVXTWainParams::TVXTWainParams(TComponent* AOwner) : FOwner(AOwner) { Reset(); }

TVXTWainParams::~TVXTWainParams() {
  // Reset does not touch Shared, so the library and the proxy window have to be released here.
  VXTWReleaseShared(Shared, VXGetOwnerWindow(FOwner));
  Reset();
}

void TVXTWainParams::Reset() {
  // With both flags false, the next VXTWAcquirePicture lists the devices and reads the
  // capabilities again.
  SourceListData.clear();
  SourceListDataValid = false;
  CapabilitiesValid = false;
  // A multi-image component scans stacks of pages: feeder, duplex and feeding on.
  const bool multi = FOwner && FOwner->ClassName() == "TVistrelMIO";
  Gamma = 2.2;
  PhysicalHeight = PhysicalWidth = 0;
  FeederEnabled = multi;
  ProgressIndicatorUI = true;
  AcquireFrame = {};
  BufferedTransfer = true;
  UseMemoryHandle = true;
  FileTransfer = false;
  DuplexEnabled = multi;
  AcquireFrameEnabled = false;
  UndefinedImageSize = false;
  AutoFeed = multi;
  AutoDeskew = AutoBorderDetection = AutoBright = AutoRotate = AutoDiscardBlankPages = false;
  Highlight = Shadow = -1.0;
  for (TVXDoubleList* l : {&XResolution, &YResolution, &XScaling, &YScaling, &Contrast, &Brightness, &Threshold,
                           &Rotation})
    l->Clear();
  for (TVXIntegerList* l : {&PixelType, &BitDepth, &Orientation, &StandardSize}) l->Clear();
  VisibleDialog = true;
  CompatibilityMode = false;
  SelectedSource = 0;
  AppVersionInfo.clear();
  AppManufacturer.clear();
  AppProductFamily.clear();
  AppProductName.clear();
  LastError = 0;
  LastErrorString.clear();
}

bool TVXTWainParams::FillSourceList(const std::vector<TScannerDevice>& Devices) {
  SourceListData.clear();
  for (const TScannerDevice& d : Devices) {
    // Each name is stored with a closing zero byte, which SourceName relies on to find its end: a
    // name of 3 characters takes 4 bytes.
    std::vector<uint8_t> block(d.Name.begin(), d.Name.end());
    block.push_back(0);
    SourceListData.push_back(std::move(block));
  }
  // An empty list stays invalid, so the next acquisition looks for devices again.
  SourceListDataValid = !SourceListData.empty();
  return SourceListDataValid;
}

String TVXTWainParams::SourceName(int32_t Index) const {
  // An index outside the list gives an empty name, which VXTWAcquirePicture reports as "no such
  // source".
  if (Index < 0 || static_cast<size_t>(Index) >= SourceListData.size()) return String();
  const std::vector<uint8_t>& b = SourceListData[static_cast<size_t>(Index)];
  return String(reinterpret_cast<const char*>(b.data()));
}

bool TVXTWainParams::FillFromScanner(TScanner& Scanner) {
  const std::vector<TScannerOption> options = Scanner.Options();
  bool any = false;
  // Fills one list from one option. An option the device lacks leaves its list unchanged and does
  // not count towards the result.
  auto number = [&](const TScannerOption* O, auto& List) {
    if (!O) return;
    double now = 0;
    Scanner.GetNumber(O->Name, now);
    FillList(List, *O, now);
    any = true;
  };
  const TScannerOption* res = FindOption(options, "resolution");
  const TScannerOption* xres = FindOption(options, "x-resolution");
  const TScannerOption* yres = FindOption(options, "y-resolution");
  // A device with one common "resolution" option fills both axes from it.
  number(xres ? xres : res, XResolution);
  number(yres ? yres : res, YResolution);
  number(FindOption(options, "depth"), BitDepth);
  number(FindOption(options, "brightness"), Brightness);
  number(FindOption(options, "contrast"), Contrast);
  number(FindOption(options, "threshold"), Threshold);
  if (const TScannerOption* mode = FindOption(options, "mode")) {
    PixelType.Clear();
    for (const String& m : mode->Strings) {
      // Several modes can mean one pixel type: "Lineart" and "Halftone" are both black and white,
      // and the type is listed once. Modes that name no known type are left out.
      const int32_t t = PixelTypeOfMode(m);
      bool listed = false;
      for (int32_t i = 0; i < PixelType.GetCount(); ++i) listed = listed || PixelType[i] == t;
      if (t >= 0 && !listed) PixelType.Add(t);
    }
    String now;
    if (Scanner.GetString("mode", now)) PixelType.CurrentValue = PixelTypeOfMode(now);
    any = true;
  }
  // The scan area's far corner can go as far as the glass reaches.
  if (const TScannerOption* brx = FindOption(options, "br-x"); brx && brx->HasRange && brx->Unit == "mm")
    PhysicalWidth = brx->Max / MmPerInch;
  // Only a range in mm is used: a maximum of 297 mm gives 297 / 25.4, about 11.69 inches.
  // Otherwise the size keeps its earlier value.
  if (const TScannerOption* bry = FindOption(options, "br-y"); bry && bry->HasRange && bry->Unit == "mm")
    PhysicalHeight = bry->Max / MmPerInch;
  // If none of the options above was found, the capabilities stay invalid and the next acquisition
  // asks the device again.
  CapabilitiesValid = any;
  return any;
}

void TVXTWainParams::ApplyFeederToScanner(TScanner& Scanner) {
  std::vector<TScannerOption> options = Scanner.Options();
  if (const TScannerOption* source = FindOption(options, "source"); source && source->Settable) {
    const String wanted = VXTWSourceFor(source->Strings, FeederEnabled, DuplexEnabled);
    // When no source name fits the settings, the device keeps the source it has.
    if (!wanted.empty()) Scanner.SetString("source", wanted);
    // Other options come and go with the source.
    options = Scanner.Options();
  }
  // The sides are chosen only for a feeder (a device without a source option that
  // has side options feeds anyway).
  String now;
  // Goes by the source the device reports now, not by the one requested, since the request may
  // have been skipped or refused. When no source can be read, the side options are still tried.
  if (!FeederEnabled || (Scanner.GetString("source", now) && !IsFeederSource(now))) return;
  // Some feeders choose the sides by an option of their own.
  if (const TScannerOption* mode = FindOption(options, "adf-mode"); mode && mode->Settable)
    for (const String& m : mode->Strings)
      if (LowerCase(m) == (DuplexEnabled ? "duplex" : "simplex")) Scanner.SetString("adf-mode", m);
  if (const TScannerOption* duplex = FindOption(options, "duplex");
      duplex && duplex->Settable && duplex->Kind == TScannerValueKind::Bool)
    Scanner.SetNumber("duplex", DuplexEnabled ? 1 : 0);
}

void TVXTWainParams::ApplyToScanner(TScanner& Scanner) {
  // The source first: the feeder may have other ranges and options than the glass.
  ApplyFeederToScanner(Scanner);
  // Read after the feeder step, because changing the source can change which options are active.
  const std::vector<TScannerOption> options = Scanner.Options();
  const bool separate = FindOption(options, "x-resolution") != nullptr;
  // A value of 0 or less leaves the device's own setting. With a single "resolution" option the X
  // value serves both axes and YResolution is not used.
  if (XResolution.CurrentValue > 0) Scanner.SetNumber(separate ? "x-resolution" : "resolution", XResolution.CurrentValue);
  if (separate && YResolution.CurrentValue > 0) Scanner.SetNumber("y-resolution", YResolution.CurrentValue);
  // Several modes may share the pixel type; the first in the device's order is taken.
  if (const TScannerOption* mode = FindOption(options, "mode"))
    for (const String& m : mode->Strings)
      if (PixelTypeOfMode(m) == PixelType.CurrentValue) {
        Scanner.SetString("mode", m);
        break;
      }
  // The depth list of a device may change with the mode: set it after the mode.
  if (BitDepth.CurrentValue > 0) Scanner.SetNumber("depth", BitDepth.CurrentValue);
  const std::pair<const char*, TVXDoubleList*> levels[] = {
      {"brightness", &Brightness}, {"contrast", &Contrast}, {"threshold", &Threshold}};
  // A level is sent only if its list holds values or a real range. After Reset the lists are
  // cleared, and a current value in them would not have come from the device.
  for (const auto& [name, list] : levels)
    if (FindOption(options, name) && (list->GetCount() > 0 || list->RangeMax > list->RangeMin))
      Scanner.SetNumber(name, list->CurrentValue);
  if (AcquireFrameEnabled) {
    // The frame is kept in inches; each corner option counts in its own unit.
    double dpiX = 0, dpiY = 0;
    // Read back from the device, so corners counted in pixels use the resolution actually in
    // force. Y falls back to X when there is no separate option.
    if (!Scanner.GetNumber("x-resolution", dpiX)) Scanner.GetNumber("resolution", dpiX);
    if (!Scanner.GetNumber("y-resolution", dpiY)) dpiY = dpiX;
    // AcquireFrame holds left, top, right and bottom, in that order.
    const std::tuple<const char*, double, double> corners[] = {{"tl-x", AcquireFrame[0], dpiX},
                                                               {"tl-y", AcquireFrame[1], dpiY},
                                                               {"br-x", AcquireFrame[2], dpiX},
                                                               {"br-y", AcquireFrame[3], dpiY}};
    // Corners the device lacks, or whose unit cannot be converted, are skipped. A right edge of
    // 8.5 inches at 300 dpi is sent as 2550 pixels.
    for (const auto& [name, inches, dpi] : corners) {
      double value = 0;
      if (const TScannerOption* o = FindOption(options, name); o && VXTWFrameValue(*o, inches, dpi, value))
        Scanner.SetNumber(name, value);
    }
  }
}

// ---- one acquisition ---------------------------------------------------------------------

namespace {

// The scanned rows (from the top, red first) as a vx8g or vx24RGB picture.
bool ScanToBitmap(const TScannedImage& Image, TVXBitmap& Bitmap) {
  const bool gray = Image.Channels == 1;
  if (!Bitmap.Allocate(Image.Width, Image.Height, gray ? vx8g : vx24RGB)) return false;
  // Scanned rows follow each other without padding, while the bitmap's rows are reached through
  // Scanline, so copying goes row by row. The size_t arithmetic keeps the offsets of large scans
  // from overflowing 32 bits.
  const size_t rowBytes = static_cast<size_t>(Image.Width) * Image.Channels;
  for (int32_t y = 0; y < Image.Height; ++y) {
    const uint8_t* src = Image.Bits.data() + static_cast<size_t>(y) * rowBytes;
    uint8_t* dst = Bitmap.Scanline(y);
    if (gray) {
      std::memcpy(dst, src, rowBytes);
      continue;
    }
    // Swaps red and blue, since the bitmap stores blue first: the bytes 10, 20, 30 become 30, 20,
    // 10.
    for (int32_t x = 0; x < Image.Width; ++x) {
      dst[3 * x] = src[3 * x + 2];
      dst[3 * x + 1] = src[3 * x + 1];
      dst[3 * x + 2] = src[3 * x];
    }
  }
  return true;
}

}  // namespace

void TVXAcquiredPicture::Describe(TIOParamsVals& Params) {
  // A resolution below 1 means that the device gave none; the set then keeps the value it has.
  if (DpiX >= 1) Params.SetDpiX(Round(DpiX));
  if (DpiY >= 1) Params.SetDpiY(Round(DpiY));
  Params.Width = Bitmap.GetWidth();
  Params.Height = Bitmap.GetHeight();
  // ScanToBitmap makes only vx8g and vx24RGB pictures, so a sample has 8 bits and the count is 1
  // or 3.
  Params.BitsPerSample = 8;
  Params.SamplesPerPixel = Bitmap.GetPixelFormat() == vx8g ? 1 : 3;
}

bool VXTWAcquirePicture(TVXTWainParams& TWain, const std::function<bool(int32_t)>& Progress,
                        TVXAcquiredPicture& Picture) {
  // Every failure leaves through here, so a false result comes with LastError set and the reason
  // in LastErrorString.
  auto fail = [&](const String& Why) {
    TWain.LastError = 1;
    TWain.LastErrorString = Why;
    return false;
  };
  if (!TWain.SourceListDataValid) TWain.FillSourceList(ScannerDevices());
  const String name = TWain.SourceName(TWain.SelectedSource);
  if (name.empty()) return fail("no such source");
  TScanner scanner;
  if (!scanner.Open(name)) return fail(scanner.LastError);
  // Must come before ApplyToScanner, which sends the lists' current values. The first reading
  // replaces those values with the device's own, so choices made before it are overwritten for
  // options the device has; later acquisitions keep the caller's choices until Reset.
  if (!TWain.CapabilitiesValid) TWain.FillFromScanner(scanner);
  TWain.ApplyToScanner(scanner);
  double dpiX = 0, dpiY = 0;
  // Asked after the settings are applied, so the picture records the resolution the device really
  // uses.
  if (!scanner.GetNumber("x-resolution", dpiX)) scanner.GetNumber("resolution", dpiX);
  if (!scanner.GetNumber("y-resolution", dpiY)) dpiY = dpiX;
  TScannedImage image;
  if (!scanner.Scan(image, Progress)) return fail(scanner.LastError);
  if (!ScanToBitmap(image, Picture.Bitmap)) return fail("out of memory");
  Picture.DpiX = dpiX;
  Picture.DpiY = dpiY;
  TWain.LastError = 0;
  TWain.LastErrorString.clear();
  return true;
}

// ---- the shared session data ---------------------------------------------------------------

void VXTWReleaseShared(TVXTWainShared& Shared, HWND Window) {
  // The release routines work on a session, so a temporary one is built around the shared data.
  // Both clear the shared handles they release, so a second call finds nothing left to do.
  TVXTWainSession session;
  session.Shared = &Shared;
  session.ProxyParent = Window;
  session.DSMLibrary = Shared.DSMLibrary;
  session.DSMEntry = Shared.DSMEntry;
  if (Shared.ProxyWindow) DestroyProxyWindow(session, true);
  if (Shared.DSMLibrary) VXTW_UnloadSourceManager(session, true);
}

bool VXTW_UnloadSourceManager(TVXTWainSession& Session, bool Unload) {
  VXTWLog("VXTW_UnloadSourceManager");
  // Unloading clears the shared and the session's pointers together, as neither may be used once
  // the library is closed. Without Unload, a session in state 2 drops only its own copies, and the
  // library stays loaded in Shared for a later session. The result tells whether the session ended
  // in state 1.
  if (Unload && Session.Shared && Session.Shared->DSMLibrary) {
    dlclose(Session.Shared->DSMLibrary);
    Session.Shared->DSMLibrary = nullptr;
    Session.Shared->DSMEntry = nullptr;
    Session.DSMLibrary = Session.DSMEntry = nullptr;
    Session.State = 1;
    VXTWLog("  VXTW_UnloadSourceManager : Unload OK");
  } else if (Session.State == 2) {
    Session.DSMLibrary = Session.DSMEntry = nullptr;
    Session.State = 1;
    VXTWLog("  VXTW_UnloadSourceManager not Unloaded, for future uses");
  }
  return Session.State == 1;
}

void DestroyProxyWindow(TVXTWainSession& Session, bool Destroy) {
  VXTWLog("DestroyProxyWindow");
  if (Destroy && Session.Shared) {
    // The window may already have been destroyed elsewhere, hence the IsWindow test; the stored
    // handle is cleared either way.
    if (Session.Shared->ProxyWindow && IsWindow(Session.Shared->ProxyWindow)) DestroyWindow(Session.Shared->ProxyWindow);
    Session.Shared->ProxyWindow = nullptr;
    VXTWLog("  DestroyProxyWindow : destroyed");
  } else {
    VXTWLog("  DestroyProxyWindow : not destroyed, for future uses");
  }
}

void VXTWLog(const String& Message) {
  if (VXTWLogFileName.empty()) return;
  // Opened for appending and closed again for each message, so every line is in the file before
  // the call returns.
  FILE* f = std::fopen(VXTWLogFileName.c_str(), "a");
  if (!f) throw EInOutError("Cannot open the log file " + VXTWLogFileName);
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[64];
  std::strftime(stamp, sizeof stamp, "%x %X", &local);
  const String line = String(stamp) + " : " + Message + "\n";
  // fputs may only fill the buffer, so a full disk can show up first at the flush; both results
  // are checked. The file is closed before throwing so that the handle does not leak.
  const bool ok = std::fputs(line.c_str(), f) >= 0 && std::fflush(f) == 0;
  std::fclose(f);
  if (!ok) throw EInOutError("Cannot write the log file " + VXTWLogFileName);
}
