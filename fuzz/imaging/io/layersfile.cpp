// Fuzz target of the layers-file reader and of content detection followed by a
// stream load: any input must load or be refused, never crash, overread, hang or
// leak, and a refused layers file leaves the view's single layer in place.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzzstart.h"
#include "vistrelio.h"
#include "vistrelview.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  StartHeadlessIO();
  TFixedMemoryStream stream(const_cast<uint8_t*>(Data), static_cast<int64_t>(Size));
  TVistrelView view(nullptr);
  if (!VXLoadLayersFromStream(&view, &stream, nullptr) && view.GetLayerCount() != 1) std::abort();
  stream.SetPosition(0);
  TVistrelIO io(nullptr);
  io.LoadFromStream(&stream);
  return 0;
}
