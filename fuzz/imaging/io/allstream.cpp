// Fuzz target of the combined layers-and-objects stream and of its detection: any
// input must be read or refused, never crash, overread, hang or leak; a refused
// stream leaves both the view's layers and its objects as they were.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzzstart.h"
#include "vistrelio.h"
#include "vxvect.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  StartHeadlessIO();
  TFixedMemoryStream stream(const_cast<uint8_t*>(Data), static_cast<int64_t>(Size));
  VXIsAllStream(&stream);
  if (stream.GetPosition() != 0) std::abort();
  TVistrelVect view(nullptr);
  TVXVObject marker;
  marker.Kind = vxokEllipse;
  view.AddObject(marker);
  if (!view.LoadAllFromStream(&stream) &&
      (view.GetLayerCount() != 1 || view.GetObjectsCount() != 1 || view.GetObjectRecord(0)->Kind != vxokEllipse))
    std::abort();
  return 0;
}
