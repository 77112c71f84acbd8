// The table of interface words: fills the library's dialog captions in every
// language it speaks, once at start-up, and frees them at shut-down.
#pragma once

#include <cstdint>

#include "vxdefs.h"

// Stores every word the library ships into rows msEnglish..msDanish.
void VXFillMessageTable();
// Empties every entry of the table (rows msSystem and msUser included).
void VXReleaseMessageTable();
// The row msSystem reads for a system locale given by its primary and
// sub-language identifiers (the Windows numbering kept by SysLocale): a
// language without a row of its own reads English.
TMsgLanguage VXSystemMessageLanguage(int32_t PrimaryLanguage, int32_t SubLanguage);
