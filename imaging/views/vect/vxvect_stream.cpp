// The objects stream ("VXV"), the combined layers-and-objects stream and the
// unit's start.
#include "vxvect.h"

void TVistrelVect::SaveObjectsToStream(TStream*) {}
bool TVistrelVect::LoadObjectsFromStream(TStream*) { return false; }
