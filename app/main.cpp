// The program's start: the image library's units start in dependency order, the
// main window is built and the message loop runs until it is closed (by the user,
// or by the end of the session: SIGTERM at logout, Ctrl+C or a closed terminal, the
// display gone). The window, and everything it owns, is destroyed while the library
// still runs; only then do the units stop, in reverse order.
#include <cstdio>
#include <memory>

#include "TarnwickStart.h"
#include "UnitTarnwick.h"
#include "forms.h"
#include "sessionend.h"
#include "uibackend.h"
#include "vxinit.h"

int main() {
  try {
    TarnwickRegisterLibraryUnits();
    TVXLibraryScope library;
    Application->Initialize();
    auto form = std::make_unique<TFrmTarnwick>(nullptr);
    Application->CreateForm(form.get());
    TSessionEndSignal sessionEnd;
    Application->Run();
    form.reset();  // before the library's units stop
  } catch (const EUIBackendError& e) {
    std::fprintf(stderr, "Tarnwick: %s\n", e.Message.c_str());
    return 2;
  }
  return 0;
}
