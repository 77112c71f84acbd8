// Fuzz target of the vector objects stream: any input must be read or refused,
// never crash, overread, hang or leak; a refused stream leaves the view's objects
// as they were, and a read one can be written and read again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzzstart.h"
#include "vxvect.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  StartHeadless();
  TFixedMemoryStream stream(const_cast<uint8_t*>(Data), static_cast<int64_t>(Size));
  TVistrelVect view(nullptr);
  TVXVObject marker;
  marker.Kind = vxokEllipse;
  view.AddObject(marker);
  if (!view.LoadObjectsFromStream(&stream)) {
    if (view.GetObjectsCount() != 1 || view.GetObjectRecord(0)->Kind != vxokEllipse) std::abort();
    return 0;
  }
  TMemoryStream again;
  view.SaveObjectsToStream(&again);
  again.SetPosition(0);
  const int32_t count = view.GetObjectsCount();
  if (!view.LoadObjectsFromStream(&again) || view.GetObjectsCount() != count) std::abort();
  return 0;
}
