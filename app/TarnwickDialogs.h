// What the main window's save dialog preselects and the question before a file is
// replaced (the dialogs build their filters from the format registry themselves).
#pragma once

#include <cstdint>
#include <vector>

#include "rtltypes.h"

// The 1-based entry of Filter offering the format of a file's type number
// (GetSaveFilterIndex: TIFF, GIF, JPEG, PCX, BMP, ICO, PNG, TGA, PXM, WBMP, JP2, J2K,
// PS, PDF, DCX, AVI); 1 when that format is not offered.
int32_t TarnwickSaveFilterEntry(int32_t TypeNumber, const String& Filter);
// The save dialog's list for the program's merged picture: Built (the library's list
// of writable formats) less the formats that hold vector objects, which a flattened
// picture does not have.
String TarnwickSaveFilter(const String& Built);
// The first extension (without dot, lower case) of the filter's Index-th entry (1-based);
// "" when there is none or it is a wildcard.
String FilterEntryExtension(const String& Filter, int32_t Index);
// Asks whether FileName may be replaced (a small modal question over the window that
// asks it, the save dialog); true for yes.
bool TarnwickConfirmOverwrite(const String& FileName);
