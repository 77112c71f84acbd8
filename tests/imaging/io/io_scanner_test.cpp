// Scanners through SANE's test backend, enabled by a private configuration folder:
// the device list against scanimage -L, device events, the acquisition settings'
// defaults and the capability lists read from the device against scanimage -A, and
// scans of the test picture against what scanimage writes for the same settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "io_testutil.h"
#include "pyoracle.h"
#include "uibackend.h"
#include "vxmio.h"
#include "vxmview.h"
#include "testtools.h"

using namespace iotest;

// SANE's test backend now and then loses a block of its reader (inside the backend,
// whatever the caller does); the backend stays loaded to the end so the block can be
// told apart from ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libsane-test.so\n"; }

namespace {

const char* const TestConf = R"(number_of_devices 1
mode Gray
depth 8
hand-scanner false
three-pass false
three-pass-order RGB
resolution_min 1.0
resolution_max 1200.0
resolution_quant 1.0
resolution 50.0
test-picture "Color pattern"
invert-endianess false
read-limit false
read-limit-size 1
read-delay false
read-delay-duration 1000
read-status-code "Default"
fuzzy-parameters false
ppl-loss 0
non-blocking false
select-fd false
enable-test-options false
geometry_min 0.0
geometry_max 200.0
geometry_quant 1.0
tl_x 0.0
tl_y 0.0
br_x 40.0
br_y 30.0
)";

// Runs scanimage with Args. SANE's test backend now and then deadlocks inside
// scanimage when its reader thread ends (a lock of the C library left taken), so
// each run has a time limit and a run that hit it is tried again.
std::string Scanimage(const std::string& Args, int* Status = nullptr) {
  std::string out;
  int status = 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    out = CaptureCommand("timeout -k 5 60 scanimage " + Args, &status);
    if (!WIFEXITED(status) || (WEXITSTATUS(status) != 124 && WEXITSTATUS(status) != 137)) break;
  }
  if (Status) *Status = status;
  return out;
}

// The text after "--Name " in scanimage -A's listing up to " [", and the default in
// the brackets; empty when the option is not listed.
std::pair<std::string, std::string> Listed(const std::string& All, const std::string& Name) {
  const size_t at = All.find("--" + Name + " ");
  if (at == std::string::npos) return {};
  const size_t start = at + Name.size() + 3;
  const size_t open = All.find(" [", start);
  const size_t close = All.find(']', open);
  if (open == std::string::npos || close == std::string::npos) return {};
  return {All.substr(start, open - start), All.substr(open + 2, close - open - 2)};
}

class ScannerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    StartIO();
    Config();
    Available = Scanimage("-L 2>/dev/null").find("`test:0'") != std::string::npos;
  }
  void SetUp() override {
    if (!Available) GTEST_SKIP() << "SANE's test backend is not available";
    // The test device keeps what earlier sessions set for as long as the library
    // runs: each test starts it afresh, so that it meets the device as configured
    // whatever ran before it (also when the suite is repeated in one process).
    ScannerFinalize();
  }
  // The library takes the folder of its configuration when it first starts and keeps
  // it for the process, so the folder is made once and stays to the end.
  static void Config() {
    static const TTempDir dir;
    static bool made = false;
    if (made) return;
    std::ofstream(dir / "dll.conf") << "test\n";
    std::ofstream(dir / "test.conf") << TestConf;
    setenv("SANE_CONFIG_DIR", (dir / "").c_str(), 1);
    made = true;
  }
  static bool Available;
  TTempDir Dir;
};
bool ScannerTest::Available = false;

TEST_F(ScannerTest, DeviceListAndEvents) {
  TVistrelIO io(nullptr);
  TVXWia* wia = io.GetWia();
  ASSERT_TRUE(wia->GetConnected());
  ASSERT_EQ(wia->GetDeviceList().size(), 1u);
  const TScannerDevice& d = wia->GetDeviceList()[0]->Device;
  EXPECT_EQ(d.Name, "test:0");
  const std::string listed = Scanimage("-L 2>/dev/null");
  EXPECT_NE(listed.find("`" + d.Name + "' is a " + d.Vendor + " " + d.Model + " " + d.Type), std::string::npos)
      << listed;
  EXPECT_EQ(io.GetWia(), wia);  // made once

  std::vector<uint8_t> kinds;
  wia->SetOnItemsTreeUpdated([&](TObject* Sender) {
    EXPECT_EQ(Sender, wia);
    kinds.push_back(wia->LastEventKind);
  });
  const TScannerDevice second{"test:1", "Noname", "frontend-tester", "virtual device"};
  struct TStep {
    std::vector<TScannerDevice> Devices;
    std::vector<uint8_t> Kinds;
  };
  const TStep steps[] = {
      {{d}, {}},                             // nothing changed
      {{d, second}, {2, 1}},                 // one came
      {{second}, {3, 1}},                    // one went
      {{d}, {3, 2, 1}},                      // one went, one came
      {{}, {3, 1}},
  };
  for (const TStep& s : steps) {
    kinds.clear();
    wia->ApplyDeviceList(s.Devices);
    EXPECT_EQ(kinds, s.Kinds);
    EXPECT_EQ(wia->GetDeviceList().size(), s.Devices.size());
  }
  kinds.clear();
  wia->UpdateDeviceList();  // the backend's device is back
  EXPECT_EQ(kinds, (std::vector<uint8_t>{2, 1}));
  kinds.clear();
  wia->ImageEventCallback(9);  // not a device event
  EXPECT_TRUE(kinds.empty());
}

// While a handler listens, the device list is looked at on the main thread's timer
// and devices that came or went are reported; nobody listening, nothing is read.
TEST_F(ScannerTest, WatchReportsDevicesThatComeAndGoWhileSomeoneListens) {
  if (!HeadlessBackend()) SetUIBackend(std::make_unique<THeadlessBackend>());
  TVistrelIO io(nullptr);
  TVXWia* wia = io.GetWia();
  ASSERT_TRUE(wia->GetConnected());
  const TScannerDevice first = wia->GetDeviceList().at(0)->Device;
  const TScannerDevice second{"test:1", "Noname", "frontend-tester", "virtual device"};
  std::vector<TScannerDevice> devices = {first};
  int reads = 0;
  wia->DeviceListSource = [&] {
    ++reads;
    return devices;
  };
  EXPECT_EQ(wia->GetWatchInterval(), 2000u);
  HeadlessBackend()->AdvanceClock(10000);
  EXPECT_EQ(reads, 0);
  EXPECT_FALSE(wia->IsWatching());

  std::vector<uint8_t> kinds;
  wia->SetOnItemsTreeUpdated([&](TObject*) { kinds.push_back(wia->LastEventKind); });
  EXPECT_TRUE(wia->IsWatching());
  struct TStep {
    std::vector<TScannerDevice> Devices;
    uint32_t Wait;
    std::vector<uint8_t> Kinds;
    size_t Listed;
  };
  const TStep steps[] = {
      {{first, second}, 1999, {}, 1},  // not yet time to look
      {{first, second}, 1, {2, 1}, 2},
      {{first, second}, 2000, {}, 2},  // looked again, nothing changed
      {{second}, 2000, {3, 1}, 1},
      {{first}, 2000, {3, 2, 1}, 1},
  };
  for (const TStep& s : steps) {
    devices = s.Devices;
    kinds.clear();
    HeadlessBackend()->AdvanceClock(s.Wait);
    EXPECT_EQ(kinds, s.Kinds);
    EXPECT_EQ(wia->GetDeviceList().size(), s.Listed);
  }
  EXPECT_EQ(reads, 4);

  // A handler that stops listening from inside an event: no more looks.
  wia->SetOnItemsTreeUpdated([&](TObject*) {
    kinds.push_back(wia->LastEventKind);
    wia->SetOnItemsTreeUpdated({});
  });
  devices = {};
  kinds.clear();
  HeadlessBackend()->AdvanceClock(2000);
  EXPECT_EQ(kinds, (std::vector<uint8_t>{3}));
  EXPECT_FALSE(wia->IsWatching());
  const int readsWhenStopped = reads;
  devices = {first, second};
  HeadlessBackend()->AdvanceClock(6000);
  EXPECT_EQ(reads, readsWhenStopped);

  // Without a source of its own the watch asks SANE: its test device comes back.
  wia->DeviceListSource = nullptr;
  wia->SetWatchInterval(500);
  wia->SetOnItemsTreeUpdated([&](TObject*) { kinds.push_back(wia->LastEventKind); });
  kinds.clear();
  HeadlessBackend()->AdvanceClock(500);
  EXPECT_EQ(kinds, (std::vector<uint8_t>{2, 1}));
  ASSERT_EQ(wia->GetDeviceList().size(), 1u);
  EXPECT_EQ(wia->GetDeviceList()[0]->Device.Name, "test:0");
}

// A component destroyed while its device list is watched leaves no timer behind.
TEST_F(ScannerTest, WatchEndsWithItsComponent) {
  if (!HeadlessBackend()) SetUIBackend(std::make_unique<THeadlessBackend>());
  int calls = 0;
  {
    TVistrelIO io(nullptr);
    io.GetWia()->DeviceListSource = [&] {
      ++calls;
      return std::vector<TScannerDevice>{};
    };
    io.GetWia()->SetOnItemsTreeUpdated([](TObject*) {});
    HeadlessBackend()->AdvanceClock(2000);
    EXPECT_EQ(calls, 1);
  }
  HeadlessBackend()->AdvanceClock(6000);
  EXPECT_EQ(calls, 1);
}

void ExpectDefaults(const TVXTWainParams& P) {
  EXPECT_FALSE(P.SourceListDataValid);
  EXPECT_TRUE(P.SourceListData.empty());
  EXPECT_FALSE(P.CapabilitiesValid);
  EXPECT_EQ(P.Gamma, 2.2);
  EXPECT_EQ(P.Highlight, -1.0);
  EXPECT_EQ(P.Shadow, -1.0);
  EXPECT_EQ(P.PhysicalWidth, 0);
  EXPECT_FALSE(P.FeederEnabled);
  EXPECT_FALSE(P.DuplexEnabled);
  EXPECT_FALSE(P.AutoFeed);
  EXPECT_TRUE(P.ProgressIndicatorUI);
  EXPECT_TRUE(P.BufferedTransfer);
  EXPECT_TRUE(P.UseMemoryHandle);
  EXPECT_FALSE(P.FileTransfer);
  EXPECT_TRUE(P.VisibleDialog);
  EXPECT_EQ(P.SelectedSource, 0);
  EXPECT_EQ(P.LastError, 0);
  for (const TVXDoubleList* l : {&P.XResolution, &P.YResolution, &P.XScaling, &P.YScaling, &P.Contrast, &P.Brightness,
                                 &P.Threshold, &P.Rotation}) {
    EXPECT_EQ(l->GetCount(), 0);
    EXPECT_EQ(l->RangeMin, 0);
    EXPECT_EQ(l->RangeMax, 0);
    EXPECT_EQ(l->RangeStep, 0);
  }
  for (const TVXIntegerList* l : {&P.PixelType, &P.BitDepth, &P.Orientation, &P.StandardSize}) {
    EXPECT_EQ(l->GetCount(), 0);
    EXPECT_EQ(l->RangeMax, 0);
  }
}

TEST_F(ScannerTest, SettingsDefaultsCapabilitiesAndReset) {
  TVistrelIO io(nullptr);
  TVXTWainParams& p = *io.GetTWainParams();
  ExpectDefaults(p);
  ASSERT_TRUE(p.FillSourceList(ScannerDevices()));
  EXPECT_EQ(p.SourceName(0), "test:0");
  EXPECT_EQ(p.SourceName(1), "");
  TScanner scanner;
  ASSERT_TRUE(scanner.Open("test:0")) << scanner.LastError;
  ASSERT_TRUE(p.FillFromScanner(scanner));
  EXPECT_TRUE(p.CapabilitiesValid);

  // What scanimage says about the same options.
  const std::string all = Scanimage("-d test:0 -A 2>/dev/null");
  const auto [resRange, resNow] = Listed(all, "resolution");
  int lo = 0, hi = 0, step = 0;
  ASSERT_EQ(std::sscanf(resRange.c_str(), "%d..%ddpi (in steps of %d)", &lo, &hi, &step), 3) << all;
  for (const TVXDoubleList* res : {&p.XResolution, &p.YResolution}) {
    EXPECT_EQ(res->RangeMin, lo);
    EXPECT_EQ(res->RangeMax, hi);
    EXPECT_EQ(res->RangeStep, step);
    EXPECT_EQ(res->CurrentValue, std::stod(resNow));
  }
  const auto [depthList, depthNow] = Listed(all, "depth");
  std::string depths;
  for (int32_t i = 0; i < p.BitDepth.GetCount(); ++i) depths += (i ? "|" : "") + std::to_string(p.BitDepth[i]);
  EXPECT_EQ(depths, depthList);
  EXPECT_EQ(p.BitDepth.CurrentValue, std::stoi(depthNow));
  EXPECT_EQ(Listed(all, "mode").first, "Gray|Color");
  ASSERT_EQ(p.PixelType.GetCount(), 2);
  EXPECT_EQ(p.PixelType[0], VXTWPixelGray);
  EXPECT_EQ(p.PixelType[1], VXTWPixelRGB);
  EXPECT_EQ(p.PixelType.CurrentValue, VXTWPixelGray);
  EXPECT_DOUBLE_EQ(p.PhysicalWidth, 200.0 / 25.4);  // the far corner's range
  EXPECT_EQ(p.Brightness.GetCount(), 0);            // the backend has no such option

  p.Reset();
  ExpectDefaults(p);
}

struct TScanCase {
  const char* Name;
  int32_t PixelType, Depth, Resolution;
  const char* ScanimageArgs;
  TVXPixelFormat Format;
};

TEST_F(ScannerTest, AcquiresTheTestPictureAsScanimageDoes) {
  const TScanCase cases[] = {
      {"grey", VXTWPixelGray, 8, 50, "--mode Gray --depth 8 --resolution 50", vx8g},
      {"colour", VXTWPixelRGB, 8, 75, "--mode Color --depth 8 --resolution 75", vx24RGB},
      {"line art", VXTWPixelGray, 1, 60, "--mode Gray --depth 1 --resolution 60", vx8g},
  };
  for (const TScanCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TVistrelIO io(nullptr);
    TVXTWainParams& p = *io.GetTWainParams();
    {
      TScanner scanner;
      ASSERT_TRUE(scanner.Open("test:0"));
      ASSERT_TRUE(p.FillFromScanner(scanner));
    }
    p.PixelType.CurrentValue = c.PixelType;
    p.BitDepth.CurrentValue = c.Depth;
    p.XResolution.CurrentValue = p.YResolution.CurrentValue = c.Resolution;
    int progressCalls = 0;
    io.OnProgress = [&](TObject*, int32_t) { ++progressCalls; };
    ASSERT_TRUE(io.Acquire()) << p.LastErrorString;
    EXPECT_FALSE(io.GetAborting());
    EXPECT_GT(progressCalls, 0);
    TVXBitmap* b = io.GetBitmap();
    EXPECT_EQ(b->GetPixelFormat(), c.Format);
    EXPECT_EQ(io.GetParams()->GetDpiX(), c.Resolution);

    const std::string pnm = Dir / "scan.pnm";
    int status = 0;
    Scanimage(std::string("-d test:0 ") + c.ScanimageArgs + " --format=pnm -o '" + pnm + "' 2>&1",
                   &status);
    ASSERT_EQ(status, 0);
    const TRgb expected = PillowRgb(pnm);
    ASSERT_FALSE(expected.Rgb.empty());
    EXPECT_NE(std::count(expected.Rgb.begin(), expected.Rgb.end(), expected.Rgb[0]),
              static_cast<std::ptrdiff_t>(expected.Rgb.size()));  // a pattern, not one flat value
    ASSERT_EQ(b->GetWidth(), expected.Width);
    ASSERT_EQ(b->GetHeight(), expected.Height);
    EXPECT_EQ(MaxDifference(BitmapRgb(b), expected), 0);
  }
}

TEST_F(ScannerTest, FailedOrCancelledScansAbortAndKeepThePicture) {
  TVistrelIO io(nullptr);
  io.GetBitmap()->Allocate(3, 2, vx24RGB);
  TVXTWainParams& p = *io.GetTWainParams();
  p.SelectedSource = 5;  // no such source
  EXPECT_FALSE(io.Acquire());
  EXPECT_TRUE(io.GetAborting());
  EXPECT_NE(p.LastError, 0);
  EXPECT_FALSE(p.LastErrorString.empty());
  EXPECT_EQ(io.GetBitmap()->GetWidth(), 3);

  // Aborting during the transfer cancels it.
  p.SelectedSource = 0;
  io.OnProgress = [&](TObject*, int32_t Percent) {
    if (Percent >= 30) io.SetAborting(true);
  };
  EXPECT_FALSE(io.Acquire());
  EXPECT_TRUE(io.GetAborting());
  EXPECT_EQ(io.GetBitmap()->GetWidth(), 3);
  // The device is free again afterwards, and the next acquisition starts afresh.
  io.OnProgress = nullptr;
  EXPECT_TRUE(io.Acquire()) << p.LastErrorString;
  EXPECT_GT(io.GetBitmap()->GetWidth(), 3);
}

TEST_F(ScannerTest, SessionReleaseLogsOnlyWhatItDoes) {
  const std::string log = Dir / "twain.log";
  VXTWLogFileName = log;
  {
    TVXTWainShared shared;
    VXTWReleaseShared(shared, nullptr);  // nothing loaded, no window
  }
  EXPECT_TRUE(ReadFileBytes(log).empty());
  TVXTWainSession session;
  session.State = 2;
  EXPECT_TRUE(VXTW_UnloadSourceManager(session, false));
  EXPECT_EQ(session.State, 1);
  DestroyProxyWindow(session, false);
  VXTWLogFileName.clear();
  const std::vector<uint8_t> bytes = ReadFileBytes(log);
  const std::string text(bytes.begin(), bytes.end());
  for (const char* line : {" : VXTW_UnloadSourceManager\n", " :   VXTW_UnloadSourceManager not Unloaded, for future uses\n",
                           " : DestroyProxyWindow\n", " :   DestroyProxyWindow : not destroyed, for future uses\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
}

TEST_F(ScannerTest, MultiImageAcquisitionsLandInOrderAndDescribeTheirScan) {
  if (!HeadlessBackend()) SetUIBackend(std::make_unique<THeadlessBackend>());
  TVistrelMView view(nullptr);
  TVistrelMIO mio(nullptr);
  // A multi-image component scans stacks of pages.
  TVXTWainParams& p = *mio.GetTWainParams();
  EXPECT_TRUE(p.FeederEnabled);
  EXPECT_TRUE(p.DuplexEnabled);
  EXPECT_TRUE(p.AutoFeed);
  EXPECT_FALSE(mio.Acquire());  // no view to receive the picture
  EXPECT_TRUE(mio.GetAborting());

  mio.SetAttachedMView(&view);
  TVXWia* wia = mio.GetWia();
  EXPECT_EQ(wia->GetOwner(), &mio);
  EXPECT_EQ(mio.GetWia(), wia);
  std::vector<int32_t> landed;
  mio.OnAfterAcquireBitmap = [&](TObject*, int32_t Index) { landed.push_back(Index); };
  int32_t progressCalls = 0;
  mio.OnProgress = [&](TObject* Sender, int32_t) {
    EXPECT_EQ(Sender, &mio);
    ++progressCalls;
  };
  {
    TScanner scanner;
    ASSERT_TRUE(scanner.Open("test:0"));
    ASSERT_TRUE(p.FillFromScanner(scanner));
  }
  const TScanCase cases[] = {
      {"grey", VXTWPixelGray, 8, 50, "--mode Gray --depth 8 --resolution 50", vx8g},
      {"colour", VXTWPixelRGB, 8, 75, "--mode Color --depth 8 --resolution 75", vx24RGB},
  };
  for (const TScanCase& c : cases) {
    p.PixelType.CurrentValue = c.PixelType;
    p.BitDepth.CurrentValue = c.Depth;
    p.XResolution.CurrentValue = p.YResolution.CurrentValue = c.Resolution;
    ASSERT_TRUE(mio.Acquire()) << c.Name << ": " << p.LastErrorString;
  }
  EXPECT_GT(progressCalls, 0);
  EXPECT_EQ(landed, (std::vector<int32_t>{0, 1}));
  ASSERT_EQ(view.GetImageCount(), 2);
  ASSERT_EQ(mio.GetParamsCount(), 2);
  for (int32_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(cases[i].Name);
    const TIOParamsVals* set = mio.GetParams(i);
    EXPECT_EQ(set->GetDpiX(), cases[i].Resolution);
    EXPECT_EQ(set->GetDpiY(), cases[i].Resolution);
    EXPECT_EQ(set->SamplesPerPixel, cases[i].Format == vx8g ? 1 : 3);
    EXPECT_EQ(set->Width, view.GetImageWidth(i));
    EXPECT_EQ(view.GetImageDelayTime(i), 100);
  }
  // The colour page is what scanimage writes for the same settings.
  const std::string pnm = Dir / "scan.pnm";
  int status = 0;
  Scanimage(std::string("-d test:0 ") + cases[1].ScanimageArgs + " --format=pnm -o '" + pnm + "' 2>&1",
                 &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(MaxDifference(BitmapRgb(mio.GetAttachedMView()->GetImageCopy(1).get()), PillowRgb(pnm)), 0);

  // Aborting during a transfer cancels it and leaves the images as they were.
  mio.OnProgress = [&](TObject*, int32_t Percent) {
    if (Percent >= 30) mio.SetAborting(true);
  };
  EXPECT_FALSE(mio.Acquire());
  EXPECT_TRUE(mio.GetAborting());
  EXPECT_EQ(view.GetImageCount(), 2);
  // The next acquisition starts afresh and lands after the others.
  mio.OnProgress = nullptr;
  EXPECT_TRUE(mio.Acquire()) << p.LastErrorString;
  EXPECT_EQ(landed, (std::vector<int32_t>{0, 1, 2}));
}

}  // namespace

// The feeder settings choose among the sources devices name: a two-sided feeder for
// duplex where there is one, else a one-sided one; the glass with the feeder off.
TEST(ScannerSources, FeederSettingsChooseTheSource) {
  const std::vector<String> fujitsu{"Flatbed", "ADF Front", "ADF Back", "ADF Duplex"};
  const std::vector<String> test{"Flatbed", "Automatic Document Feeder"};
  const std::vector<String> duplexOnly{"Duplex", "Transparency Adapter"};
  const std::vector<String> glass{"Flatbed", "Transparency Adapter"};
  struct TCase {
    const std::vector<String>* Sources;
    bool Feeder, Duplex;
    const char* Chosen;
  };
  const TCase cases[] = {
      {&fujitsu, true, true, "ADF Duplex"},     {&fujitsu, true, false, "ADF Front"},
      {&fujitsu, false, true, "Flatbed"},       {&test, true, true, "Automatic Document Feeder"},
      {&test, true, false, "Automatic Document Feeder"}, {&test, false, false, "Flatbed"},
      {&duplexOnly, true, false, "Duplex"},     {&duplexOnly, false, false, ""},
      {&glass, true, true, ""},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(VXTWSourceFor(*c.Sources, c.Feeder, c.Duplex), c.Chosen)
        << c.Sources->front() << " " << c.Feeder << c.Duplex;
}

// A frame in inches in the corner option's unit: millimetres, pixels at the scan's
// resolution, nothing for other units.
TEST(ScannerSources, FrameFollowsTheUnitOfTheCornerOption) {
  TScannerOption mm, pel, percent;
  mm.Unit = "mm";
  pel.Unit = "pel";
  percent.Unit = "%";
  double v = -1;
  ASSERT_TRUE(VXTWFrameValue(mm, 2.0, 300, v));
  EXPECT_DOUBLE_EQ(v, 50.8);
  ASSERT_TRUE(VXTWFrameValue(pel, 2.0, 300, v));
  EXPECT_DOUBLE_EQ(v, 600.0);
  EXPECT_FALSE(VXTWFrameValue(pel, 2.0, 0, v));
  EXPECT_FALSE(VXTWFrameValue(percent, 2.0, 300, v));
}

TEST_F(ScannerTest, FeederAndFrameAreSetOnTheDevice) {
  TVistrelIO io(nullptr);
  TVXTWainParams& p = *io.GetTWainParams();
  TScanner scanner;
  ASSERT_TRUE(scanner.Open("test:0")) << scanner.LastError;
  ASSERT_TRUE(p.FillFromScanner(scanner));
  String source;
  p.FeederEnabled = true;
  p.ApplyToScanner(scanner);
  ASSERT_TRUE(scanner.GetString("source", source));
  EXPECT_EQ(source, "Automatic Document Feeder");
  // Feeder off: back to the glass; the frame in inches lands in the device's millimetres.
  p.FeederEnabled = false;
  p.AcquireFrameEnabled = true;
  p.AcquireFrame = {5 / 25.4, 10 / 25.4, 30 / 25.4, 20 / 25.4};
  // The test device keeps what earlier sessions of the process set: the resolution is
  // given, as scanimage below starts from the device's default.
  p.XResolution.CurrentValue = p.YResolution.CurrentValue = 50;
  p.ApplyToScanner(scanner);
  ASSERT_TRUE(scanner.GetString("source", source));
  EXPECT_EQ(source, "Flatbed");
  const std::pair<const char*, double> corners[] = {{"tl-x", 5}, {"tl-y", 10}, {"br-x", 30}, {"br-y", 20}};
  for (const auto& [name, mm] : corners) {
    double now = -1;
    ASSERT_TRUE(scanner.GetNumber(name, now)) << name;
    EXPECT_NEAR(now, mm, 0.5) << name;
  }
  // The scan covers the frame: 25 x 10 mm at 50 dpi, as scanimage scans it.
  TScannedImage image;
  ASSERT_TRUE(scanner.Scan(image)) << scanner.LastError;
  const std::string pnm = Dir / "frame.pnm";
  int status = 0;
  Scanimage("-d test:0 --source Flatbed -l 5 -t 10 -x 25 -y 10 --format=pnm -o '" + pnm + "' 2>&1", &status);
  ASSERT_EQ(status, 0);
  const TRgb expected = PillowRgb(pnm);
  EXPECT_EQ(image.Width, expected.Width);
  EXPECT_EQ(image.Height, expected.Height);
}
