// The settings the main window keeps between runs: the reflection's side, spacing,
// size, transparency ramp and wave, in "Options.ini", section "OPTIONS". The file
// lives in the user's configuration folder, since the program's own folder is
// read-only once installed.
#pragma once

#include <cstdint>

#include "rtltypes.h"

// The values of the file's keys, with the defaults of a first start. Sizes and
// transparencies are the percentages the window's labels show.
struct TTarnwickOptions {
  int32_t Pos = 4;  // side: 1 left, 2 top, 3 right, 4 bottom (0 when none was chosen)
  int32_t Dis = 0;  // spacing in pixels
  int32_t Size = 100;
  int32_t TranB = 0;
  int32_t TranE = 100;
  bool Wave = false;
  int32_t Amplitude = 10;
  int32_t WaveLength = 30;
  int32_t Phase = 0;
  bool operator==(const TTarnwickOptions&) const = default;
};

// $XDG_CONFIG_HOME/tarnwick/ (an absolute XDG_CONFIG_HOME only), else
// $HOME/.config/tarnwick/, with the trailing separator; "" when neither is known.
String TarnwickConfigFolder();
// The settings file: TarnwickConfigFolder() followed by "Options.ini".
String TarnwickSettingsFile();

// Reads the file; a missing file or key, or a value that is not a number, gives the
// default. The values are not limited here: the window's controls limit them.
TTarnwickOptions ReadTarnwickOptions(const String& FileName);
// Writes every key (creating the folder), keeping the file's other lines. The file is
// replaced whole, once, through a new file that takes its place only when complete, so
// a failure never leaves a damaged file. Returns "" on success, else the message of
// the failure; the file is then as it was.
String WriteTarnwickOptions(const String& FileName, const TTarnwickOptions& Options);
