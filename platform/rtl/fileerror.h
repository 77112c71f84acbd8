// Why the last file operation failed: the system's error number kept per thread, so
// that code several layers above the file can tell the user why a save failed.
#pragma once

// The system's error number (errno) of the last file operation of this thread that
// failed: opening or creating a file, writing or sizing it, putting it in place. It stays until
// the next such failure or until reset with 0, so that code several layers above the
// file (a save that a codec ended after a failed write) can still tell why.
int GetLastFileError();
void SetLastFileError(int Error);
