// Memory that runs out anywhere in a load or a save, not only inside its codec
// (finding the format, the file's stream, the record, a worker's set-up), refuses
// the operation as the codec's refusal does: what the operation made of its own is
// dropped on the way out (the picture shown and the file replaced stay as they
// were), and the abort flag says so. Finish: the refusal ends the operation and its
// finish is told, as for any failed one; otherwise the caller's own finish guard
// tells it, after the flag is set.
#pragma once

#include <new>
#include <stdexcept>

#include "sysutils.h"
#include "vistrelio.h"
#include "vxbitmap.h"

template <class TWork>
void VXRefuseIOOnExhaustion(TVistrelIO* IO, bool Finish, TWork&& Work) {
  try {
    Work();
    return;
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  } catch (const EOutOfMemory&) {
  }
  VXNoteMemoryRefused();
  IO->SetAborting(true);
  if (!Finish) return;
  try {
    IO->DoFinishWork();
  } catch (...) {
  }
}
