// Fuzz target of the location parser: any text must parse or be refused, never crash
// or overread; a parsed location has a host, a path starting with "/" and a valid port.
// Seeds: fuzz/corpus/urlparse.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vxurl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string_view text(reinterpret_cast<const char*>(Data), Size);
  TVXURLParts parts;
  if (VXParseURL(text, parts)) {
    if (parts.Host.empty() || parts.Path.empty() || parts.Path[0] != '/' || parts.Port < 1 || parts.Port > 65535)
      std::abort();
  }
  return 0;
}
