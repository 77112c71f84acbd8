// The program's start: the image library's units start in dependency order, the
// window opens and the message loop runs until it is closed; then the units stop in
// reverse order. The main window's controls, menu and dialogs are not built yet, so
// the window holds the display view alone, on its chessboard.
#include <cstdio>

#include "TarnwickStart.h"
#include "forms.h"
#include "uibackend.h"
#include "vistrel.h"
#include "vxinit.h"

int main() {
  try {
    TarnwickRegisterLibraryUnits();
    TVXLibraryScope library;
    Application->Initialize();
    Application->SetTitle("Tarnwick V1.2");

    auto* form = new TForm(nullptr);
    form->SetCaption(Application->GetTitle());
    form->SetBounds(0, 0, 700, 540);
    form->GetConstraints()->SetMinWidth(600);
    form->GetConstraints()->SetMinHeight(460);
    form->SetPosition(poScreenCenter);
    form->SetColor(static_cast<TColor>(0xF6F0E2));

    auto* display = new TVistrel(form);
    display->SetParent(form);
    display->SetAlign(alClient);
    display->SetBackgroundStyle(vxbsChessboard);
    display->SetZoomFilter(rfFastLinear);

    Application->CreateForm(form);
    Application->Run();
    delete form;  // before the library's units stop
  } catch (const EUIBackendError& e) {
    std::fprintf(stderr, "Tarnwick: %s\n", e.Message.c_str());
    return 2;
  }
  return 0;
}
