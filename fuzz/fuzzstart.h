// Start-up shared by the fuzz targets. They run without a display, on the headless
// backend, whatever TARNWICK_BACKEND says: a target that made a view before the
// backend was chosen would otherwise try to open a real window and abort.
#pragma once

// Makes the headless backend the one in use; later calls do nothing.
void StartHeadless();
// The same, and the I/O component's format registry.
void StartHeadlessIO();
