// The one place where running out of memory becomes a refusal. An operation that
// reports failure by its result runs its work through VXRefuseOnExhaustion: memory
// that ran out wherever it came first (operator new, new[], a container, a thread
// that could not start, an image file that could not be written) gives false
// instead of an exception. The work builds what it makes beside what it changes and
// takes it over only by steps that cannot fail, so false leaves everything as it was.
#pragma once

#include <new>
#include <stdexcept>
#include <system_error>

#include "sysutils.h"

template <class TWork>
bool VXRefuseOnExhaustion(TWork&& Work) {
  try {
    return Work();
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  } catch (const std::system_error&) {
  } catch (const EOutOfMemory&) {
  } catch (const EStreamError&) {
  }
  return false;
}
