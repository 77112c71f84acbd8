// The program's start-up of the image library: every unit joins the library's one
// start-up sequence in dependency order (processing, views, I/O, then the styled
// menus, which switch the menu animation off until the end), so that a single
// TVXLibraryScope in main starts them all and stops them in reverse order.
#pragma once

// Adds the units above the core to the library's start-up; call once, before the
// library starts. Further calls change nothing.
void TarnwickRegisterLibraryUnits();

// A file-size limit (ulimit -f) would end the program with SIGXFSZ in the middle of a
// save; ignored, the write that passes the limit fails with EFBIG instead, and the save
// reports it as it reports a full disk. Call once, at the start.
void TarnwickIgnoreFileSizeSignal();
