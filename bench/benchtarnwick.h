// The program as the program benchmarks start it: the image library, a settings
// folder of its own, a 6000 x 4000 JPEG written there and the main window shown.
// The window-system backend is the caller's, set before. When the open dialog
// shows, TypeName is asked to put the picture's name and Enter into its input.
#pragma once

#include <stdlib.h>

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

struct TBenchTarnwick {
  static constexpr int32_t kW = 6000, kH = 4000;
  std::unique_ptr<TVXLibraryScope> Library;
  std::unique_ptr<TFrmTarnwick> Form;
  String Folder, Picture;

  explicit TBenchTarnwick(std::function<void(HWND Dialog, const String& Name)> TypeName) {
    TarnwickRegisterLibraryUnits();
    Library = std::make_unique<TVXLibraryScope>();
    char tmpl[] = "/tmp/tarnwick-bench-XXXXXX";
    Folder = mkdtemp(tmpl);
    setenv("XDG_CONFIG_HOME", (Folder + "/config").c_str(), 1);
    Picture = Folder + "/big.jpg";
    {
      TVistrel v(nullptr);
      BenchGradient(v.GetImageBitmap(), kW, kH, 3);
      static_cast<TVistrelIO*>(v.GetIO())->SaveToFile(Picture);
    }
    Form = std::make_unique<TFrmTarnwick>(nullptr);
    Application->CreateForm(Form.get());
    Form->Show();
    Application->ProcessMessages();
    Form->OpenVistrelDialog1->OnShow = [this, TypeName](TObject*) {
      TypeName(Form->OpenVistrelDialog1->GetForm()->GetHandle(), Picture);
    };
  }
  ~TBenchTarnwick() {
    Form.reset();
    Library.reset();
    std::error_code ec;
    std::filesystem::remove_all(Folder, ec);
  }
  TBenchTarnwick(const TBenchTarnwick&) = delete;
  TBenchTarnwick& operator=(const TBenchTarnwick&) = delete;
};
