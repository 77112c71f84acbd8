// The one place where running out of memory becomes a refusal.
//
// What counts as running out (VXIsExhaustion), and nothing else:
// - std::bad_alloc: operator new, new[] and every container that allocates;
// - std::length_error: a container asked to hold more than it can address, which a
//   size taken from a picture or a file leads to as surely as a failed allocation;
// - EOutOfMemory: the library's own allocators and size checks, and the pixel store
//   whose temporary file has no room left on its device;
// - std::system_error of "resource unavailable" or "not enough memory": a thread (a
//   worker, a band of a parallel pass) that the system could not start.
// Errors of the data or of the files named by the caller (EStreamError and the rest)
// are not refusals: they keep their own way to the caller.
//
// Two users:
// - VXRefuseOnExhaustion: the guard of a function that reports failure by its
//   result; it gives false instead of the exception.
// - VXRunFrame: the frame of a component's public operation (a processing step, a
//   load, a save): counted in depth, so that an operation called from inside another
//   is part of it; the outermost frame turns running out into a refusal and calls
//   End exactly once, done or refused (End tells the finish).
// Both note each refusal (VXNoteMemoryRefused) here and only here. The work inside
// builds its result beside what it changes and takes it over only by steps that
// cannot fail, so a refusal leaves everything as it was.
#pragma once

#include <cstdint>
#include <new>
#include <stdexcept>
#include <system_error>

#include "sysutils.h"

void VXNoteMemoryRefused();

// Whether the exception being handled is memory running out; call only inside a
// catch block.
inline bool VXIsExhaustion() {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return true;
  } catch (const std::length_error&) {
    return true;
  } catch (const EOutOfMemory&) {
    return true;
  } catch (const std::system_error& e) {
    return e.code() == std::errc::resource_unavailable_try_again || e.code() == std::errc::not_enough_memory;
  } catch (...) {
    return false;
  }
}

template <class TWork>
bool VXRefuseOnExhaustion(TWork&& Work) {
  try {
    return Work();
  } catch (...) {
    if (!VXIsExhaustion()) throw;
  }
  VXNoteMemoryRefused();
  return false;
}

// Runs End(Ok) for VXRunFrame: End cannot throw past the frame. Memory that runs
// out while it tells the end is a refusal like any other (noted here, and the frame
// reports false); any other error of End goes on to the caller only when the work
// did not already fail: an error of the work in flight is the one the caller hears.
template <class TEnd>
bool VXEndFrame(TEnd& End, bool Ok, bool WorkFailed) {
  try {
    End(Ok);
    return Ok;
  } catch (...) {
    if (!VXIsExhaustion()) {
      if (!WorkFailed) throw;
      return false;
    }
  }
  VXNoteMemoryRefused();
  return false;
}

// Runs Work (returning bool) as one operation of the object whose frame depth is
// Depth. End(ok) runs once when the outermost frame closes: ok is Work's result,
// false when memory ran out (a refusal, never an exception to the caller) or when
// another error leaves the frame (that error then goes on to the caller, after End).
// End itself never throws past the frame (VXEndFrame).
template <class TWork, class TEnd>
bool VXRunFrame(int32_t& Depth, TWork&& Work, TEnd&& End) {
  if (Depth > 0) return Work();
  bool ok = false;
  ++Depth;
  try {
    ok = Work();
  } catch (...) {
    --Depth;
    if (!VXIsExhaustion()) {
      VXEndFrame(End, false, true);
      throw;
    }
    VXNoteMemoryRefused();
    VXEndFrame(End, false, true);
    return false;
  }
  --Depth;
  return VXEndFrame(End, ok, false);
}

// An allocation refused without an exception (the system gave no block, a picture
// larger than the machine's memory, the allocation a counted test refuses): running
// out as surely as the exceptions above, and noted here like them. False, for the
// allocator to return.
inline bool VXRefuseAllocation() {
  VXNoteMemoryRefused();
  return false;
}
