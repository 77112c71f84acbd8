// The program's start: the image library's units start in dependency order, the
// main window is built and the message loop runs until it is closed (by the user,
// or by the end of the session: SIGTERM at logout, Ctrl+C or a closed terminal, the
// display gone). The window, and everything it owns, is destroyed while the library
// still runs; only then do the units stop, in reverse order. Once the loop has ended,
// further requests to end are ignored until the process is gone.
#include <cstdio>
#include <memory>

#include "TarnwickStart.h"
#include "UnitTarnwick.h"
#include "forms.h"
#include "sessionend.h"
#include "uibackend.h"
#include "vxinit.h"

int main() {
  TarnwickIgnoreFileSizeSignal();
  try {
    TarnwickRegisterLibraryUnits();
    TVXLibraryScope library;
    Application->Initialize();
    auto form = std::make_unique<TFrmTarnwick>(nullptr);
    Application->CreateForm(form.get());
    TSessionEndSignal sessionEnd;
    try {
      Application->Run();
    } catch (...) {
      sessionEnd.Ending();
      throw;
    }
    // The end has begun: a second Ctrl+C or SIGTERM must not cut short the closing of
    // the window and of the library (the settings are written as the window goes).
    sessionEnd.Ending();
    form.reset();  // before the library's units stop
  } catch (const EUIBackendError& e) {
    std::fprintf(stderr, "Tarnwick: %s\n", e.Message.c_str());
    return 2;
  }
  return 0;
}
