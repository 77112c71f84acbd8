// The reflection routines of the application: a picture is laid on an enlarged
// canvas (layer 0 of the display view) with its mirrored copy beside it in layer
// 1, faded by a linear transparency ramp and optionally waved. They take the
// views as arguments, so that the main window calls them with its own.
#pragma once

#include <cstdint>

#include "rtltypes.h"

class TVistrelView;

// Side: 1 left, 2 top, 3 right, 4 bottom of the picture; other values build no
// reflection. Alphas 0..255; SizePercent 0..100 is the visible share of the
// reflection's length; Spacing (pixels, may be negative) separates the two.
void BuildReflection(TVistrelView* View, TVistrelView* Source, int32_t Side, int32_t AlphaBegin, int32_t AlphaEnd,
                     int32_t SizePercent, int32_t Spacing, int32_t Amplitude, int32_t WaveLength, int32_t Phase,
                     bool WaveOn);
// Redraws only the mirrored copy (layer 1) from Source; nothing with one layer.
void RefreshReflection(TVistrelView* View, TVistrelView* Source, int32_t Side, int32_t AlphaBegin, int32_t AlphaEnd,
                       int32_t SizePercent, int32_t Amplitude, int32_t WaveLength, int32_t Phase, bool WaveOn);
// Writes the ramp and the size cut into layer 1's alpha channel and repaints.
void FadeReflection(TVistrelView* View, int32_t AlphaBegin, int32_t AlphaEnd, int32_t Side, int32_t SizePercent);
// A transparency in percent as an alpha value: Round((100 - Percent) * 255 / 100), 0..255.
int32_t TransparencyToAlpha(int32_t Percent);

// Flattens what the display shows into MergeView's layer 0: layer 0's copy, every
// further layer merged onto it at its place, then composed over white with the
// alpha channel merged away. The display is not changed.
void MergeLayersOnWhite(TVistrelView* Display, TVistrelView* MergeView);
// Saves the flattened display through an off-screen view's I/O component, the
// format chosen by FileName's extension; false when the writer aborted.
bool SaveResult(TVistrelView* Display, const String& FileName);
// The save dialog's 1-based type for a file name's extension, 0 when none fits.
int32_t GetSaveFilterIndex(const String& FileName);
