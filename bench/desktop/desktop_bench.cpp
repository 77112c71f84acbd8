// The program on a real display (the SDL backend, normally under Xvfb: see
// run_desktop_bench.sh beside this file), with a 6000 x 4000 picture open:
// - BM_SideButtonClickToPaint: a real click (sent by xdotool through the X server)
//   on a side button, from the press reaching the program to the last paint of the
//   new reflection shown before the program goes idle again;
// - BM_SliderStepToPaint: the same for a click on the begin slider's track (one
//   page step of the fade);
// - BM_HundredClicksASecond: 100 clicks 10 ms apart on the spacing's up button; the
//   counter "dropped" says how many of them did not count.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>

#include "QnSpnEdt.h"
#include "TarnwickStart.h"
#include "UnitTarnwick.h"
#include "uibackend.h"
#include "vistrel.h"
#include "vistrelio.h"
#include "vxinit.h"
#include "vxopensavedlg.h"
#include "winpaint.h"

namespace {

using TClock = std::chrono::steady_clock;

// The SDL backend with a stopwatch: the time a mouse button went down, the time of
// the last picture handed to the display since, and whether the loop has gone idle
// (waits for input with nothing left to do) since the button came up. Input can be
// put in front of the real one (for typing a file name into the open dialog).
class TTimedBackend : public TUIBackend {
 public:
  explicit TTimedBackend(std::unique_ptr<TUIBackend> Real) : FReal(std::move(Real)) {}
  bool IsHeadless() const override { return false; }
  TSize GetScreenSize() override { return FReal->GetScreenSize(); }
  uint32_t Now() override { return FReal->Now(); }
  void WindowShown(HWND T, const TRect& R, DWORD S, DWORD E, const String& Title, HWND Owner) override {
    FReal->WindowShown(T, R, S, E, Title, Owner);
  }
  void WindowSizeLimits(HWND T, TSize Min, TSize Max) override { FReal->WindowSizeLimits(T, Min, Max); }
  void ActivateWindow(HWND T, bool Raise) override { FReal->ActivateWindow(T, Raise); }
  void WindowHidden(HWND T) override { FReal->WindowHidden(T); }
  void WindowMoved(HWND T, const TRect& R) override { FReal->WindowMoved(T, R); }
  void WindowTitle(HWND T, const String& Title) override { FReal->WindowTitle(T, Title); }
  void WindowDestroyed(HWND T) override { FReal->WindowDestroyed(T); }
  void Present(HWND T, const uint8_t* P, int32_t W, int32_t H, int32_t S) override {
    FReal->Present(T, P, W, H, S);
    LastPresent = TClock::now();
  }
  void SetBusy(bool B) override { FReal->SetBusy(B); }
  bool PollInput(TRawInput& Ev) override {
    if (!FInjected.empty()) {
      Ev = FInjected.front();
      FInjected.pop_front();
      return true;
    }
    if (!FReal->PollInput(Ev)) return false;
    if (Ev.Kind == TRawInputKind::MouseDown) {
      Down = TClock::now();
      ++Downs;
      UpSeen = false;
      Idle = false;
    }
    if (Ev.Kind == TRawInputKind::MouseUp) UpSeen = true;
    return true;
  }
  void WaitInput(int32_t TimeoutMs) override {
    if (UpSeen) Idle = true;
    FReal->WaitInput(TimeoutMs);
  }
  void Wake() override { FReal->Wake(); }
  void SetCursorImage(const TCursorImage* I) override { FReal->SetCursorImage(I); }
  String GetClipboardText() override { return FReal->GetClipboardText(); }
  void SetClipboardText(const String& T) override { FReal->SetClipboardText(T); }
  void ShowMessageBox(const String& T, const String& X, bool E) override { FReal->ShowMessageBox(T, X, E); }
  void Inject(const TRawInput& Ev) { FInjected.push_back(Ev); }

  TClock::time_point Down, LastPresent;
  int Downs = 0;
  bool UpSeen = false, Idle = false;

 private:
  std::unique_ptr<TUIBackend> FReal;
  std::deque<TRawInput> FInjected;
};

constexpr int kW = 6000, kH = 4000;

struct TDesktopApp {
  std::unique_ptr<TVXLibraryScope> Library;
  std::unique_ptr<TFrmTarnwick> Form;
  TTimedBackend* Backend = nullptr;
  String Folder, Picture;

  TDesktopApp() {
    auto timed = std::make_unique<TTimedBackend>(CreateSDLBackend());
    Backend = timed.get();
    SetUIBackend(std::move(timed));
    TarnwickRegisterLibraryUnits();
    Library = std::make_unique<TVXLibraryScope>();
    char tmpl[] = "/tmp/tarnwick-desktop-bench-XXXXXX";
    Folder = mkdtemp(tmpl);
    setenv("XDG_CONFIG_HOME", (Folder + "/config").c_str(), 1);
    Picture = Folder + "/big.jpg";
    WritePicture();
    Form = std::make_unique<TFrmTarnwick>(nullptr);
    Application->CreateForm(Form.get());
    Form->Show();
    Settle(500);
    Form->OpenVistrelDialog1->OnShow = [this](TObject*) {
      HWND d = Form->OpenVistrelDialog1->GetForm()->GetHandle();
      TRawInput text;
      text.Kind = TRawInputKind::Text;
      text.Window = d;
      text.Text = Picture;
      Backend->Inject(text);
      TRawInput key;
      key.Kind = TRawInputKind::KeyDown;
      key.Window = d;
      key.Key = VK_RETURN;
      Backend->Inject(key);
      key.Kind = TRawInputKind::KeyUp;
      Backend->Inject(key);
    };
    Form->M_OpenClick(Form.get());
    Settle(1000);
  }
  ~TDesktopApp() {
    Form.reset();
    Library.reset();
    std::error_code ec;
    std::filesystem::remove_all(Folder, ec);
  }
  void WritePicture() {
    TVistrel v(nullptr);
    TVXBitmap* b = v.GetImageBitmap();
    b->Allocate(kW, kH, vx24RGB);
    for (int y = 0; y < kH; ++y) {
      uint8_t* r = b->Scanline(y);
      for (int x = 0; x < kW; ++x) {
        r[3 * x] = static_cast<uint8_t>(x * 255 / kW);
        r[3 * x + 1] = static_cast<uint8_t>(y * 255 / kH);
        r[3 * x + 2] = static_cast<uint8_t>((x / 8 ^ y / 8) & 0xFF);
      }
    }
    static_cast<TVistrelIO*>(v.GetIO())->SaveToFile(Picture);
  }
  // Runs the loop for Ms milliseconds of wall time.
  void Settle(int Ms) {
    const auto until = TClock::now() + std::chrono::milliseconds(Ms);
    while (TClock::now() < until) {
      Application->ProcessMessages();
      usleep(2000);
    }
  }
  // Sends Count clicks 10 ms apart at a place of the main window through the X server.
  void Click(int X, int Y, int Count = 1) {
    const std::string cmd = "xdotool mousemove --window " + std::to_string(WindowId()) + " " + std::to_string(X) +
                            " " + std::to_string(Y) + " click --repeat " + std::to_string(Count) +
                            " --delay 10 1 &";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "xdotool failed\n");
  }
  // The X window of the main form, as xdotool finds it by title.
  unsigned long WindowId() {
    if (FWindowId) return FWindowId;
    FILE* p = popen("xdotool search --onlyvisible --name 'Tarnwick V1.2' | tail -1", "r");
    if (p) {
      if (std::fscanf(p, "%lu", &FWindowId) != 1) FWindowId = 0;
      pclose(p);
    }
    return FWindowId;
  }
  // One click and its answer: the time from the press to the last paint before idle.
  double ClickToPaint(int X, int Y) {
    Backend->Idle = false;
    Backend->UpSeen = false;
    const int downs = Backend->Downs;
    Click(X, Y);
    while (Backend->Downs == downs || !Backend->Idle) Application->HandleMessage();
    return std::chrono::duration<double>(Backend->LastPresent - Backend->Down).count();
  }

 private:
  unsigned long FWindowId = 0;
};

std::unique_ptr<TDesktopApp> GApp;

TDesktopApp& App() {
  if (!GApp) GApp = std::make_unique<TDesktopApp>();
  return *GApp;
}

void BM_SideButtonClickToPaint(benchmark::State& state) {
  TDesktopApp& app = App();
  int k = 0;
  for (auto _ : state) {
    // The left and the top side in turn, so that every click builds anew.
    const bool left = (k++ % 2) == 0;
    state.SetIterationTime(left ? app.ClickToPaint(481, 161) : app.ClickToPaint(514, 137));
    app.Settle(100);
  }
}
BENCHMARK(BM_SideButtonClickToPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_SliderStepToPaint(benchmark::State& state) {
  TDesktopApp& app = App();
  int k = 0;
  for (auto _ : state) {
    // The track's right and left ends in turn: a page up, a page down.
    const bool up = (k++ % 2) == 0;
    state.SetIterationTime(app.ClickToPaint(up ? 630 : 472, 322));
    app.Settle(100);
  }
}
BENCHMARK(BM_SliderStepToPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_HundredClicksASecond(benchmark::State& state) {
  TDesktopApp& app = App();
  int dropped = 0;
  for (auto _ : state) {
    const int before = app.Form->SpinEditSpc->GetIntValue();
    app.Click(653, 156, 100);
    // Until the clicks have all arrived and the program has answered them.
    app.Settle(2500);
    const int after = app.Form->SpinEditSpc->GetIntValue();
    dropped += 100 - (after - before);
    app.Form->SpinEditSpc->SetIntValue(0);
    app.Settle(200);
  }
  state.counters["dropped"] = dropped;
}
BENCHMARK(BM_HundredClicksASecond)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The window and the library go before the process's own ends.
  GApp.reset();
  return 0;
}
