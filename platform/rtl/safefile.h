// Replacing a file without risking it: the new content goes to a file of its own in the
// target's folder, which takes the target's place only once complete, so that a failed
// write leaves the old file as it was. Used by every saver that writes whole files.
//
// Where the file system allows, that file has no name until the end: a save that is
// killed leaves nothing behind, whatever the target's name. Elsewhere it has a short
// name of our own pattern, and saves into the folder later remove the ones that writers
// which died left behind.
#pragma once

#include <atomic>
#include <memory>

#include "classes.h"

class TSafeFileWriter {
 public:
  // Symbolic links are followed to the file they name, which need not exist yet; the
  // link stays. An existing file the user may not write is refused with the error a
  // direct write would raise (EFCreateError "Cannot create file "<name>". <reason>"),
  // as is a target whose folder cannot take the new file. The system's reason is kept
  // as the thread's last file error (GetLastFileError), as for a failed write.
  explicit TSafeFileWriter(const String& FileName);
  // Drops the new file unless Commit put it in place.
  ~TSafeFileWriter();
  TSafeFileWriter(const TSafeFileWriter&) = delete;
  TSafeFileWriter& operator=(const TSafeFileWriter&) = delete;

  TStream* Stream() { return FStream.get(); }
  // Gives the new file the target's permissions (the usual ones for a new file) and,
  // where the user may, its owner and group, and puts it in the target's place. False
  // when that failed (the reason is the last file error); the target is then unchanged.
  bool Commit();

  // Off, every writer takes the named way, as on a file system without unnamed files
  // (for tests of that way).
  static std::atomic<bool> UnnamedFiles;

 private:
  bool LinkUnnamed();

  String FFileName;
  String FTempName;  // the new file's name in the folder, empty while it has none
  int FDir = -1, FHandle = -1;
  std::unique_ptr<THandleStream> FStream;
  bool FCommitted = false;
};
