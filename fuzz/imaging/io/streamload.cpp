// Fuzz target of content detection and of the component's stream loaders and
// header readers: detection must leave the stream where it was, and loading any
// bytes (by detection, or forced to each built-in reader) must end in an image or
// the abort flag, never a crash, an overread, a hang or a leak. Seeds: a few small
// files of every built format.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzzstart.h"
#include "vistrelio.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  StartHeadlessIO();
  TFixedMemoryStream stream(const_cast<uint8_t*>(Data), static_cast<int64_t>(Size));
  // Detection from an offset inside the stream, as for an image embedded in a file.
  const int64_t offset = Size > 0 && Data[0] == 0 ? 1 : 0;
  stream.SetPosition(offset);
  const int32_t type = VXFindStreamFormat(&stream);
  if (stream.GetPosition() != offset) std::abort();
  stream.SetPosition(0);
  TVistrelIO io(nullptr);
  io.LoadFromStream(&stream);
  // The header-only read of the same bytes.
  stream.SetPosition(0);
  io.ParamsFromStream(&stream);
  // The same bytes forced to a reader other than the detected one.
  static const int32_t forced[] = {vxftBMP, vxftPNG, vxftJPEG};
  const int32_t other = forced[Size % 3];
  if (other != type) io.LoadFromBuffer(Data, static_cast<int64_t>(Size), other);
  return 0;
}
