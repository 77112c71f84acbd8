// The program's own pictures (the track bar's thumbs and drag cursors, the hand
// cursor of link labels, the image views' cursors), registered by name with the
// resource registry.
#pragma once

#include "resbuild.h"

// Registers every picture once; later calls do nothing. Code that loads one of these
// resources calls it first.
void TarnwickRegisterResources();

// Registers the 31 distinct cursors named by the image views' cursor table
// ("ZOOMMENO", "CROCE3", "MOVE", "ROT1", "1795" ...).
void RegisterViewCursors();

// The four pictures of one thumb style and orientation, in the order picture, hot
// picture, disabled picture, mask; registered under Stem, Stem "_HOT", "_DISABLED"
// and "_MASK".
struct TThumbArt {
  const char* Stem;
  TResArt Normal, Hot, Disabled;
  bool Indexed;  // 16-colour pictures meant for recolouring; otherwise 24-bit as stored
};
// The thirteen thumb stems of the track bar (52 pictures).
std::vector<TThumbArt> TrackBarThumbArt();
// The colours of the 24-bit thumb pictures.
const TResKey& TrackBarXPKey();
