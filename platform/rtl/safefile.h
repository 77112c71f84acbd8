// Replacing a file without risking it: the new content goes to a temporary file beside
// the target, which is renamed over the target only once complete, so that a failed
// write leaves the old file as it was. Used by every saver that writes whole files.
#pragma once

#include <memory>

#include "classes.h"

class TSafeFileWriter {
 public:
  // Symbolic links are followed to the file they name, which need not exist yet; the
  // link stays. An existing file the user may not write is refused with the error a
  // direct write would raise (EFCreateError "Cannot create file "<name>". <reason>"),
  // as is a target whose folder cannot take the temporary file.
  explicit TSafeFileWriter(const String& FileName);
  // Removes the temporary file unless Commit put it in place.
  ~TSafeFileWriter();
  TSafeFileWriter(const TSafeFileWriter&) = delete;
  TSafeFileWriter& operator=(const TSafeFileWriter&) = delete;

  TStream* Stream() { return FStream.get(); }
  // Gives the new file the target's permissions (the usual ones for a new file) and,
  // where the user may, its owner and group, and puts it in the target's place. False
  // when that failed; the target is then unchanged.
  bool Commit();

 private:
  String FFileName, FTempName;
  int FHandle = -1;
  std::unique_ptr<THandleStream> FStream;
  bool FCommitted = false;
};
