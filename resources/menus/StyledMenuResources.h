// The styled menus' own bitmap resources: the sub-menu arrow, check mark and radio
// mark glyphs and the parchment texture of the textured look, drawn from the pixel
// patterns in this unit and registered under their resource names on first use.
#pragma once

#include "graphics.h"

// Registers "STYLEDSUBMENUITEM", "STYLEDCHECKITEM", "STYLEDRADIOITEM" and
// "MENUTEXTURE" as BMP resources (once).
void RegisterStyledMenuResources();
// Loads a registered bitmap resource into Bitmap; raises EInvalidGraphic when missing.
void LoadStyledMenuBitmap(TBitmap* Bitmap, const String& Name);
