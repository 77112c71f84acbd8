// What the program benchmarks share: the picture they open, the program started as
// they start it, and the peak resident memory.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>

#include "TarnwickStart.h"
#include "UnitTarnwick.h"
#include "benchpicture.h"
#include "vistrel.h"
#include "vistrelio.h"
#include "vxinit.h"
#include "vxopensavedlg.h"

// A W x H gradient with a fine checker pattern in its blue, saved to FileName in the
// format its extension names.
inline void BenchWriteAppPicture(const String& FileName, int32_t W, int32_t H) {
  TVistrel v(nullptr);
  BenchGradient(v.GetImageBitmap(), W, H, 3);
  static_cast<TVistrelIO*>(v.GetIO())->SaveToFile(FileName);
}

// The file the program benchmarks open: the one TARNWICK_BENCH_PICTURE names (a
// photograph, as codec_compare.py passes it), else the gradient of W x H written
// as Folder/big.jpg.
inline String BenchAppPictureFile(const String& Folder, int32_t W, int32_t H) {
  const char* given = std::getenv("TARNWICK_BENCH_PICTURE");
  if (given && *given) return given;
  const String name = Folder + "/big.jpg";
  BenchWriteAppPicture(name, W, H);
  return name;
}

// The process's highest resident size in MB (VmHWM).
inline double BenchPeakResidentMB() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  double mb = 0;
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, "VmHWM:", 6) == 0) mb = std::atof(line + 6) / 1024;
  std::fclose(f);
  return mb;
}

// The program as the benchmarks start it: the image library, a settings folder of
// its own with the picture to open (6000 x 4000 unless TARNWICK_BENCH_PICTURE names
// one) and the main window shown. The window-system backend is the caller's, set
// before. When the open dialog shows, TypeName puts the name and Enter into its input.
struct TBenchProgram {
  static constexpr int32_t kW = 6000, kH = 4000;
  std::unique_ptr<TVXLibraryScope> Library;
  std::unique_ptr<TFrmTarnwick> Form;
  String Folder, Picture;

  explicit TBenchProgram(std::function<void(HWND Dialog, const String& Name)> TypeName) {
    TarnwickRegisterLibraryUnits();
    Library = std::make_unique<TVXLibraryScope>();
    char tmpl[] = "/tmp/tarnwick-bench-XXXXXX";
    Folder = mkdtemp(tmpl);
    setenv("XDG_CONFIG_HOME", (Folder + "/config").c_str(), 1);
    Picture = BenchAppPictureFile(Folder, kW, kH);
    Form = std::make_unique<TFrmTarnwick>(nullptr);
    Application->CreateForm(Form.get());
    Form->Show();
    Application->ProcessMessages();
    Form->OpenVistrelDialog1->OnShow = [this, TypeName](TObject*) {
      TypeName(Form->OpenVistrelDialog1->GetForm()->GetHandle(), Picture);
    };
  }
  ~TBenchProgram() {
    Form.reset();
    Library.reset();
    std::error_code ec;
    std::filesystem::remove_all(Folder, ec);
  }
  TBenchProgram(const TBenchProgram&) = delete;
  TBenchProgram& operator=(const TBenchProgram&) = delete;
};
