// Start-up order of the program's units: the image library's, then the styled menus.
#include "TarnwickStart.h"

#include <csignal>

#include "StyledMenus.h"
#include "vistrelio.h"
#include "vistrelproc.h"
#include "vxblend.h"
#include "vxinit.h"
#include "vxvect.h"
#include "vxview.h"

// Queues the units' start and stop steps with TVXLibrary and, separately, has the whole process
// ignore SIGXFSZ. The order of the calls matters: the blend hooks go in first and StyledMenus is
// added last.
void TarnwickRegisterLibraryUnits() {
  VXInstallBlendHooks();
  VXRegisterProcUnit();
  TVXLibrary::Instance().AddUnit(TVXUnitSteps{"vxview", VXViewInitialize, VXViewFinalize});
  TVXLibrary::Instance().AddUnit(TVXUnitSteps{"vxvect", VXVectInitialize, VXVectFinalize});
  VXRegisterIOUnit();
  TVXLibrary::Instance().AddUnit(TVXUnitSteps{"StyledMenus", StyledMenusInitialize, StyledMenusFinalize});
}

void TarnwickIgnoreFileSizeSignal() { std::signal(SIGXFSZ, SIG_IGN); }
