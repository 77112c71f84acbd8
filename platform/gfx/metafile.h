// Metafile playback: the records of Windows metafiles (WMF, with or without the
// placeable header) and enhanced metafiles (EMF) are GDI calls, played here on our
// device context scaled into a destination rectangle. The drawing records the files
// use are played (pens, brushes, fonts and text, rectangles, ellipses, rounded
// rectangles, polygons, polylines, lines, bitmaps, fill, background and stretch modes,
// colours, clip rectangles and regions, saved states, map modes, windows, viewports
// and world transforms, paths and Bézier curves); others are passed over.
#pragma once

#include <cstdint>
#include <vector>

#include "gdi.h"

// The picture size of a metafile in pixels at 96 dpi and its logical frame; false
// when the data is not a metafile.
struct TMetafileInfo {
  bool Enhanced = false;
  int32_t Width = 0, Height = 0;
  // The logical rectangle the records draw in (window origin and extent).
  int32_t OrgX = 0, OrgY = 0, ExtX = 0, ExtY = 0;
  // EMF: the reference device's pixels per millimetre, which the metric and English
  // map modes draw by.
  double PxPerMmX = 96 / 25.4, PxPerMmY = 96 / 25.4;
};
bool ReadMetafileInfo(const std::vector<uint8_t>& Data, TMetafileInfo& Info);

// Plays the records into Dest of the device context.
void PlayMetafile(HDC DC, const std::vector<uint8_t>& Data, const TRect& Dest);
