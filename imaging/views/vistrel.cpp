// The all-in-one view.
#include "vistrel.h"

TVistrel::TVistrel(TComponent* AOwner) : TVistrelView(AOwner) {
  GetIO();
  GetProc();
}
