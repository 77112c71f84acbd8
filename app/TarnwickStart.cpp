// Start-up order of the image library's units for the program.
#include "TarnwickStart.h"

#include "vistrelio.h"
#include "vistrelproc.h"
#include "vxblend.h"
#include "vxinit.h"
#include "vxvect.h"
#include "vxview.h"

void TarnwickRegisterLibraryUnits() {
  VXInstallBlendHooks();
  VXRegisterProcUnit();
  TVXLibrary::Instance().AddUnit(TVXUnitSteps{"vxview", VXViewInitialize, VXViewFinalize});
  TVXLibrary::Instance().AddUnit(TVXUnitSteps{"vxvect", VXVectInitialize, VXVectFinalize});
  VXRegisterIOUnit();
}
