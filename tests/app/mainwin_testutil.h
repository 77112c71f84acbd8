// The main window on the headless backend for the end-to-end tests: the library
// started, settings in a temporary configuration folder, the file dialogs answered by
// typing a name and pressing Enter, and an independent numpy model of the saved
// reflection.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <cstdio>
#include <sstream>

#include "TarnwickStart.h"
#include "UnitTarnwick.h"
#include "app_testutil.h"
#include "dialogs.h"
#include "vxopensavedlg.h"
#include "forms.h"
#include "uibackend.h"
#include "vxinit.h"
#include "winuser.h"

inline THeadlessBackend& AppHeadless() {
  if (!HeadlessBackend()) SetUIBackend(std::make_unique<THeadlessBackend>());
  return *HeadlessBackend();
}

inline String Fixture(const char* Name) { return String(TARNWICK_TEST_DATA) + "/app/" + Name; }

// The library, a configuration folder of its own and the main window, shown.
struct TMainWindowHost {
  TTempFolder Tmp;
  TEnvScope Config{"XDG_CONFIG_HOME", nullptr};
  std::unique_ptr<TVXLibraryScope> Library;
  std::unique_ptr<TFrmTarnwick> Form;

  explicit TMainWindowHost(bool Create = true) {
    setenv("XDG_CONFIG_HOME", (Tmp / "config").c_str(), 1);
    TarnwickRegisterLibraryUnits();
    Library = std::make_unique<TVXLibraryScope>();
    AppHeadless();
    Application->ResetTerminated();
    if (Create) Start();
  }
  ~TMainWindowHost() {
    Form.reset();
    Library.reset();
  }
  String SettingsFile() const { return Tmp / "config/tarnwick/Options.ini"; }
  void Start() {
    Form = std::make_unique<TFrmTarnwick>(nullptr);
    Application->CreateForm(Form.get());
    Form->Show();
    Pump();
  }
  // Destroys the window (which writes the settings) and builds a new one.
  void Restart() {
    Form.reset();
    Start();
  }
  void Pump() {
    Application->ProcessMessages();
    UpdateAllWindows();
  }
  // Answers the next run of Dialog by typing Name into it and pressing Enter.
  static void Answer(TOpenVistrelDialog* Dialog, const String& Name) {
    Dialog->OnShow = [Dialog, Name](TObject*) {
      HWND d = Dialog->GetForm()->GetHandle();
      THeadlessBackend& h = AppHeadless();
      h.KeyDown(d, VK_CONTROL);
      h.KeyPress(d, 'A');
      h.KeyUp(d, VK_CONTROL);
      h.Text(d, Name);
      h.KeyPress(d, VK_RETURN);
    };
  }
  // A left click in the middle of Control, as the mouse would give it.
  void ClickOn(TControl* Control) {
    const TPoint screen = Control->ClientToScreen(TPoint{Control->GetWidth() / 2, Control->GetHeight() / 2});
    TRect window;
    GetWindowRect(Form->GetHandle(), window);  // input positions count from the window's corner
    AppHeadless().Click(Form->GetHandle(), screen.X - window.Left, screen.Y - window.Top);
    Pump();
  }
  void Open(const String& Name) {
    Answer(Form->OpenVistrelDialog1, Name);
    Form->M_OpenClick(Form.get());
    Pump();
  }
  void SaveAs(const String& Name) {
    Answer(Form->SaveVistrelDialog1, Name);
    Form->M_SaveAsClick(Form.get());
    Pump();
  }
};

// The settings a reflection was made with, as the model takes them.
struct TReflectionCase {
  int32_t Side, Spacing, SizePercent, TranBegin, TranEnd;
};

// Compares a saved picture with a numpy model built from the source picture alone:
// the canvas, the mirrored copy placed beside the picture, the alpha ramp of each
// line (repeated subtraction from the first faded line, the size cut), the mirrored
// copy laid over the canvas and everything composed over white. Prints the largest
// channel difference and the PSNR.
inline std::pair<int, double> CompareWithReflectionModel(const String& Source, const String& Saved,
                                                         const TReflectionCase& C) {
  std::ostringstream s;
  s << "import sys\nimport numpy as np\nfrom PIL import Image\n"
    << "side, S, P, tb, te = " << C.Side << ", " << C.Spacing << ", " << C.SizePercent << ", " << C.TranBegin << ", "
    << C.TranEnd << "\n"
    << "src = Image.open('" << Source << "').convert('RGBA')\n"
    << "rgb = np.asarray(src)[:, :, :3].astype(float)\n"
    << "a0 = np.asarray(src)[:, :, 3].astype(float)\n"
    << "H, W = a0.shape\n"
    << "alpha = lambda pct: min(255, max(0, round((100 - pct) * 255 / 100)))\n"
    << "ab, ae = alpha(tb), alpha(te)\n"
    << "horiz = side in (1, 3)\n"
    << "L = W if horiz else H\n"
    << "step = (ab - ae) / (L * P / 100) if L and P else 0.0\n"
    << "r = ab + step\n"
    << "loss = np.full(L, 255.0)\n"
    << "if side in (1, 2):\n"
    << "    cut = round(L * (100 - P) / 100)\n"
    << "    order = [i for i in range(L - 1, -1, -1) if i >= cut]\n"
    << "else:\n"
    << "    cut = round(L * P / 100)\n"
    << "    order = [i for i in range(L) if i <= cut]\n"
    << "for i in order:\n"
    << "    r -= step\n"
    << "    v = min(255, max(0, round(r)))\n"
    << "    loss[i] = 255 - v\n"
    << "mrgb = rgb[:, ::-1] if horiz else rgb[::-1]\n"
    << "ma = a0[:, ::-1] if horiz else a0[::-1]\n"
    << "ma = np.maximum(0, ma - (loss[None, :] if horiz else loss[:, None]))\n"
    << "CW, CH = (2 * W + S, H) if horiz else (W, 2 * H + S)\n"
    << "px, py = {1: (W + S, 0), 2: (0, H + S), 3: (0, 0), 4: (0, 0)}[side]\n"
    << "rx, ry = {1: (0, 0), 2: (0, 0), 3: (W + S, 0), 4: (0, H + S)}[side]\n"
    << "crgb = np.zeros((CH, CW, 3)); ca = np.zeros((CH, CW))\n"
    << "crgb[py:py + H, px:px + W] = rgb; ca[py:py + H, px:px + W] = a0\n"
    << "# the mirrored copy over the canvas, then everything over white\n"
    << "t = ma / 255.0; b = ca[ry:ry + H, rx:rx + W] / 255.0\n"
    << "oa = t + b * (1 - t)\n"
    << "num = mrgb * t[:, :, None] + crgb[ry:ry + H, rx:rx + W] * (b * (1 - t))[:, :, None]\n"
    << "crgb[ry:ry + H, rx:rx + W] = np.where(oa[:, :, None] > 0, num / np.maximum(oa, 1e-9)[:, :, None], 0)\n"
    << "ca[ry:ry + H, rx:rx + W] = oa * 255\n"
    << "k = ca[:, :, None] / 255.0\n"
    << "model = crgb * k + 255 * (1 - k)\n"
    << "out = np.asarray(Image.open('" << Saved << "').convert('RGB')).astype(float)\n"
    << "if out.shape != model.shape:\n"
    << "    print(-1, 0); sys.exit()\n"
    << "d = np.abs(out - model)\n"
    << "mse = (d ** 2).mean()\n"
    << "psnr = 99.0 if mse == 0 else 10 * np.log10(255 ** 2 / mse)\n"
    << "i = np.unravel_index(np.argmax(d), d.shape)\n"
    << "print(int(round(d.max())), psnr, 'at', i, 'saved', out[i[0], i[1]], 'model', model[i[0], i[1]])\n";
  const std::string text = RunPyOracle(s.str());
  std::istringstream in(text);
  int maxDiff = -2;
  double psnr = 0;
  in >> maxDiff >> psnr;
  if (maxDiff > 1) std::fprintf(stderr, "reflection model: %s", text.c_str());
  return {maxDiff, psnr};
}
