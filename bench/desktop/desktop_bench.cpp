// The program on a real display (the SDL backend, normally under Xvfb: see
// run_desktop_bench.sh beside this file), with a 6000 x 4000 picture open (or the
// JPEG TARNWICK_BENCH_PICTURE names):
// - BM_OpenToShown: the first open, from choosing the file to the picture and its
//   reflection handed to the display, and the peak resident memory by then;
// - BM_SideButtonClickToPaint: a real click (sent by xdotool through the X server)
//   on a side button, from the press reaching the program to the last paint of the
//   new reflection shown before the program goes idle again;
// - BM_SliderStepToPaint: the same for a click on the begin slider's track (one
//   page step of the fade);
// - BM_SpacingClickToPaint: the same for a click on the spacing's arrows (up and
//   down in turn: the canvas changes size by a pixel and the reflection is built
//   anew);
// - BM_WaveOnToPaint: a click on the wave check box that switches the wave on,
//   from the press to the last paint (the wave is switched off again between
//   iterations, unmeasured);
// - BM_WaveAmplitudeClickToPaint: with the wave on, a click on the amplitude's
//   arrows (up and down in turn): the reflection is mirrored and waved anew;
// - BM_WaveTwentyQueuedStepsToPaint: with the wave on, twenty Up presses in the
//   spacing box put into the input at once (key repeats the program has not caught
//   up with), from then to the last paint; the counter "reflections" says how many
//   times the reflection was made for them (one: the steps are merged);
// Each of these also counts "cpu_ms": the process's CPU time per step, every
// thread included.
// - BM_SaveAsToDialogShown: a real click on the Save As button, from the press to
//   the Save dialog handed to the display (the flattened picture is made first);
//   the dialog is then closed with Escape;
// - BM_SaveToWritten: the Save dialog answered with a PNG file name and Enter, from
//   the dialog closing to the file written; the counter "closed_dialog_shown_ms" is
//   the longest time from the dialog closing to the main window handed to the
//   display again or held there (shown as last painted wherever it is uncovered),
//   the whole save when neither happened (a closed dialog must not stay on screen
//   while the file is written);
// - BM_HundredClicksASecond: 100 clicks 10 ms apart on the wave phase's up button
//   (each redraws the reflection, as a slider step does, so that the program falls
//   behind the clicks and queues them); the counter "dropped" says how many of them did not count once every click sent has
//   been answered, "presses" how many presses reached the program.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "QnButton_tool.h"
#include "QnRadChk.h"
#include "QnSpnEdt.h"
#include "benchapp.h"
#include "uibackend.h"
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
  TRect GetWorkArea() override { return FReal->GetWorkArea(); }
  TRect FrameOf(HWND T, const TRect& R, DWORD S, DWORD E, const String& Title) override {
    return FReal->FrameOf(T, R, S, E, Title);
  }
  uint32_t Now() override { return FReal->Now(); }
  void WindowShown(HWND T, const TRect& R, DWORD S, DWORD E, const String& Title, HWND Owner) override {
    FReal->WindowShown(T, R, S, E, Title, Owner);
  }
  void WindowSizeLimits(HWND T, TSize Min, TSize Max) override { FReal->WindowSizeLimits(T, Min, Max); }
  void ActivateWindow(HWND T, bool Raise) override { FReal->ActivateWindow(T, Raise); }
  void WindowHidden(HWND T) override {
    FReal->WindowHidden(T);
    if (T == Watch && !WatchHidden) {
      WatchHidden = true;
      WatchHiddenAt = TClock::now();
    }
  }
  void WindowMoved(HWND T, const TRect& R) override { FReal->WindowMoved(T, R); }
  void WindowTitle(HWND T, const String& Title) override { FReal->WindowTitle(T, Title); }
  void WindowDestroyed(HWND T) override { FReal->WindowDestroyed(T); }
  void WindowOwner(HWND T, HWND Owner) override { FReal->WindowOwner(T, Owner); }
  void Present(HWND T, const uint8_t* P, int32_t W, int32_t H, int32_t S) override {
    FReal->Present(T, P, W, H, S);
    LastPresent = TClock::now();
    ++Presents;
    if (T == Watch && !WatchShown) {
      WatchShown = true;
      WatchShownAt = LastPresent;
      if (OnWatchShown) OnWatchShown();
    }
    if (T != Watch && WatchHidden && PresentsSinceWatchHidden++ == 0) FirstPresentAfterHide = LastPresent;
  }
  void SetBusy(bool B) override {
    FReal->SetBusy(B);
    // Held, the window system shows every window as last painted wherever a part
    // of it is uncovered: where a closed dialog was, the window below shows again.
    if (B && WatchHidden && PresentsSinceWatchHidden++ == 0) FirstPresentAfterHide = TClock::now();
  }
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
  void SetIcon(int32_t W, int32_t H, const std::vector<uint32_t>& P) override { FReal->SetIcon(W, H, P); }
  void Inject(const TRawInput& Ev) { FInjected.push_back(Ev); }
  // A key press (down and up) for Window, in front of the real input.
  void InjectKeyPress(HWND Window, uint16_t Key) {
    TRawInput key;
    key.Kind = TRawInputKind::KeyDown;
    key.Window = Window;
    key.Key = Key;
    Inject(key);
    key.Kind = TRawInputKind::KeyUp;
    Inject(key);
  }

  TClock::time_point Down, LastPresent;
  int Downs = 0, Presents = 0;
  bool UpSeen = false, Idle = false;
  // A window watched for its first picture (a dialog), what runs then, and the
  // pictures of other windows handed over since it was hidden.
  HWND Watch = nullptr;
  bool WatchShown = false, WatchHidden = false;
  TClock::time_point WatchShownAt, WatchHiddenAt, FirstPresentAfterHide;
  std::function<void()> OnWatchShown;
  int PresentsSinceWatchHidden = 0;
  void WatchWindow(HWND W, std::function<void()> Shown) {
    Watch = W;
    WatchShown = WatchHidden = false;
    PresentsSinceWatchHidden = 0;
    OnWatchShown = std::move(Shown);
  }

 private:
  std::unique_ptr<TUIBackend> FReal;
  std::deque<TRawInput> FInjected;
};

// The program on the SDL backend with the stopwatch; the open dialog gets the name
// and Enter as input put in front of the real one.
struct TDesktopApp : TBenchProgram {
  TTimedBackend* Backend;
  double OpenToShownMs = 0, OpenPeakMB = 0;

  TDesktopApp() : TDesktopApp(new TTimedBackend(CreateSDLBackend())) {}
  explicit TDesktopApp(TTimedBackend* Timed) : TBenchProgram(Typing(Timed)), Backend(Timed) {
    Settle(500);
    // The open: from choosing it to the first picture handed to the display after
    // it (the main window with the picture and its reflection).
    const auto start = TClock::now();
    Form->M_OpenClick(Form.get());
    const int presents = Backend->Presents;
    while (Backend->Presents == presents) Application->HandleMessage();
    OpenToShownMs = std::chrono::duration<double, std::milli>(Backend->LastPresent - start).count();
    OpenPeakMB = BenchPeakResidentMB();
    Settle(1000);
  }
  // Installs the backend and says how the dialog is given its input.
  static std::function<void(HWND, const String&)> Typing(TTimedBackend* Timed) {
    SetUIBackend(std::unique_ptr<TUIBackend>(Timed));
    return [Timed](HWND Dialog, const String& Name) {
      TRawInput text;
      text.Kind = TRawInputKind::Text;
      text.Window = Dialog;
      text.Text = Name;
      Timed->Inject(text);
      Timed->InjectKeyPress(Dialog, VK_RETURN);
    };
  }
  // Runs the loop for Ms milliseconds of wall time.
  void Settle(int Ms) {
    const auto until = TClock::now() + std::chrono::milliseconds(Ms);
    while (TClock::now() < until) {
      Application->ProcessMessages();
      usleep(2000);
    }
  }
  // Starts sending Count clicks 10 ms apart at a place of the main window through the
  // X server; the sender's process id, or -1.
  pid_t Click(int X, int Y, int Count = 1) {
    std::vector<std::string> args = {"xdotool", "mousemove", "--window", std::to_string(WindowId()),
                                     std::to_string(X), std::to_string(Y), "click", "--repeat",
                                     std::to_string(Count), "--delay", "10", "1"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, "xdotool", nullptr, nullptr, argv.data(), environ) != 0) {
      std::fprintf(stderr, "xdotool could not be started\n");
      return -1;
    }
    return pid;
  }
  // Runs the loop until the clicks of Sender have all come and been answered: the
  // sender has ended, and no press has come for half a second while the loop found
  // nothing left to do (a minute at most).
  void UntilAnswered(pid_t Sender) {
    const auto start = TClock::now();
    auto quiet = start;
    bool sent = Sender < 0;
    int downs = Backend->Downs;
    while (TClock::now() - start < std::chrono::minutes(1)) {
      if (!sent) sent = waitpid(Sender, nullptr, WNOHANG) == Sender;
      Application->ProcessMessages();
      if (Backend->Downs != downs) {
        downs = Backend->Downs;
        quiet = TClock::now();
      }
      if (sent && TClock::now() - quiet > std::chrono::milliseconds(500)) return;
      usleep(2000);
    }
    std::fprintf(stderr, "the clicks were not answered within a minute\n");
  }
  // Where the middle of Control lies in the main window, as xdotool counts (from
  // the window's corner).
  TPoint At(TControl* Control) {
    const TPoint screen = Control->ClientToScreen(TPoint{Control->GetWidth() / 2, Control->GetHeight() / 2});
    TRect window;
    GetWindowRect(Form->GetHandle(), window);
    return TPoint{screen.X - window.Left, screen.Y - window.Top};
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
    const pid_t sender = Click(X, Y);
    while (Backend->Downs == downs || !Backend->Idle) Application->HandleMessage();
    if (sender > 0) waitpid(sender, nullptr, 0);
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

// The program's first open (done when the program starts here): the time and the
// peak resident memory by then.
void BM_OpenToShown(benchmark::State& state) {
  TDesktopApp& app = App();
  for (auto _ : state) state.SetIterationTime(app.OpenToShownMs / 1000);
  state.counters["peak_rss_MB"] = app.OpenPeakMB;
}
BENCHMARK(BM_OpenToShown)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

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

void BM_SpacingClickToPaint(benchmark::State& state) {
  TDesktopApp& app = App();
  const TPoint up = app.At(app.Form->SpinEditSpc->GetButton(sbUp));
  const TPoint down = app.At(app.Form->SpinEditSpc->GetButton(sbDown));
  int k = 0;
  for (auto _ : state) {
    // Up and down in turn, so that the spacing stays near where it was.
    const TPoint p = (k++ % 2) == 0 ? up : down;
    state.SetIterationTime(app.ClickToPaint(p.X, p.Y));
    app.Settle(100);
  }
}
BENCHMARK(BM_SpacingClickToPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// The process's CPU time so far, every thread included, in milliseconds.
double CpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Sets the wave check box by a click when it is not as wanted (unmeasured).
void SetWave(TDesktopApp& App, bool On) {
  if (App.Form->CheckBoxWave->GetChecked() == On) return;
  const TPoint box = App.At(App.Form->CheckBoxWave);
  App.ClickToPaint(box.X, box.Y);
  App.Settle(100);
}

// A measured click whose process CPU time is added to Cpu.
double ClickToPaintCounted(TDesktopApp& App, TPoint At, double& Cpu) {
  const double before = CpuMs();
  const double seconds = App.ClickToPaint(At.X, At.Y);
  Cpu += CpuMs() - before;
  return seconds;
}

void BM_WaveOnToPaint(benchmark::State& state) {
  TDesktopApp& app = App();
  const TPoint box = app.At(app.Form->CheckBoxWave);
  double cpu = 0;
  for (auto _ : state) {
    SetWave(app, false);
    state.SetIterationTime(ClickToPaintCounted(app, box, cpu));
    if (!app.Form->CheckBoxWave->GetChecked()) state.SkipWithError("the click did not switch the wave on");
    app.Settle(100);
  }
  SetWave(app, false);
  state.counters["cpu_ms"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_WaveOnToPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);

void BM_WaveAmplitudeClickToPaint(benchmark::State& state) {
  TDesktopApp& app = App();
  SetWave(app, true);
  const TPoint up = app.At(app.Form->SpinEditZF->GetButton(sbUp));
  const TPoint down = app.At(app.Form->SpinEditZF->GetButton(sbDown));
  double cpu = 0;
  int k = 0;
  for (auto _ : state) {
    const TPoint p = (k++ % 2) == 0 ? up : down;
    state.SetIterationTime(ClickToPaintCounted(app, p, cpu));
    app.Settle(100);
  }
  SetWave(app, false);
  state.counters["cpu_ms"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_WaveAmplitudeClickToPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_WaveTwentyQueuedStepsToPaint(benchmark::State& state) {
  TDesktopApp& app = App();
  SetWave(app, true);
  TQnSpinEdit* spacing = app.Form->SpinEditSpc;
  spacing->SetFocus();
  app.Settle(100);
  double cpu = 0;
  int made = 0, k = 0;
  for (auto _ : state) {
    // Up and down in turn, so that the spacing stays near where it was.
    const uint16_t key = (k++ % 2) == 0 ? VK_UP : VK_DOWN;
    const int before = app.Form->GetReflectionsMade();
    const double cpuBefore = CpuMs();
    const auto start = TClock::now();
    for (int i = 0; i < 20; ++i) app.Backend->InjectKeyPress(app.Form->GetHandle(), key);
    app.Backend->UpSeen = true;  // idle again once the loop waits for input
    app.Backend->Idle = false;
    const int presents = app.Backend->Presents;
    while (!app.Backend->Idle) Application->HandleMessage();
    if (app.Backend->Presents == presents) state.SkipWithError("nothing was painted");
    state.SetIterationTime(std::chrono::duration<double>(app.Backend->LastPresent - start).count());
    cpu += CpuMs() - cpuBefore;
    made += app.Form->GetReflectionsMade() - before;
    app.Settle(100);
  }
  SetWave(app, false);
  state.counters["cpu_ms"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
  state.counters["reflections"] = benchmark::Counter(made, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_WaveTwentyQueuedStepsToPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(4);

// Watches the Save dialog's next showing: Shown runs on its first picture.
void WatchSaveDialog(TDesktopApp& App, std::function<void(HWND)> Shown) {
  TSaveVistrelDialog* dialog = App.Form->SaveVistrelDialog1;
  dialog->OnShow = [&App, dialog, Shown](TObject*) {
    const HWND h = dialog->GetForm()->GetHandle();
    App.Backend->WatchWindow(h, [h, Shown] { Shown(h); });
  };
}

void BM_SaveAsToDialogShown(benchmark::State& state) {
  TDesktopApp& app = App();
  const TPoint button = app.At(app.Form->BtnSaveAs);
  WatchSaveDialog(app, [&app](HWND Dialog) { app.Backend->InjectKeyPress(Dialog, VK_ESCAPE); });
  for (auto _ : state) {
    app.ClickToPaint(button.X, button.Y);
    state.SetIterationTime(
        app.Backend->WatchShown ? std::chrono::duration<double>(app.Backend->WatchShownAt - app.Backend->Down).count()
                                : 0);
    if (!app.Backend->WatchShown) state.SkipWithError("the Save dialog did not show");
    app.Settle(300);
  }
  app.Form->SaveVistrelDialog1->OnShow = nullptr;
}
BENCHMARK(BM_SaveAsToDialogShown)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(4);

void BM_SaveToWritten(benchmark::State& state) {
  TDesktopApp& app = App();
  const String name = app.Folder + "/saved.png";
  WatchSaveDialog(app, [&app, name](HWND Dialog) {
    // The name typed over whatever the field holds: Ctrl+A first.
    TRawInput ctrl;
    ctrl.Kind = TRawInputKind::KeyDown;
    ctrl.Window = Dialog;
    ctrl.Key = VK_CONTROL;
    app.Backend->Inject(ctrl);
    app.Backend->InjectKeyPress(Dialog, 'A');
    ctrl.Kind = TRawInputKind::KeyUp;
    app.Backend->Inject(ctrl);
    TRawInput text;
    text.Kind = TRawInputKind::Text;
    text.Window = Dialog;
    text.Text = name;
    app.Backend->Inject(text);
    app.Backend->InjectKeyPress(Dialog, VK_RETURN);
  });
  double stale = 0;
  for (auto _ : state) {
    std::remove(name.c_str());
    app.Form->M_SaveAsClick(app.Form.get());
    const auto written = TClock::now();
    TTimedBackend& b = *app.Backend;
    if (!b.WatchHidden || !std::filesystem::exists(name)) {
      state.SkipWithError("the dialog did not close or the file was not written");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(written - b.WatchHiddenAt).count());
    // How long the closed dialog's picture could stay where it was: until the main
    // window was next handed to the display, the save's end at most.
    const auto repaint = b.PresentsSinceWatchHidden > 0 ? std::min(b.FirstPresentAfterHide, written) : written;
    stale = std::max(stale, std::chrono::duration<double, std::milli>(repaint - b.WatchHiddenAt).count());
    app.Settle(300);
  }
  state.counters["closed_dialog_shown_ms"] = stale;
  app.Form->SaveVistrelDialog1->OnShow = nullptr;
}
BENCHMARK(BM_SaveToWritten)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_HundredClicksASecond(benchmark::State& state) {
  TDesktopApp& app = App();
  int dropped = 0, presses = 0;
  for (auto _ : state) {
    const int before = app.Form->SpinEditXW->GetIntValue();
    const int downs = app.Backend->Downs;
    app.UntilAnswered(app.Click(533, 442, 100));
    const int after = app.Form->SpinEditXW->GetIntValue();
    dropped += 100 - (after - before);
    presses += app.Backend->Downs - downs;
    app.Form->SpinEditXW->SetIntValue(0);
    app.Settle(200);
  }
  state.counters["dropped"] = dropped;
  // The presses that reached the program (those the X server delivered).
  state.counters["presses"] = presses;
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
