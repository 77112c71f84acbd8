// A small helper of the styled controls: DrawText through a canvas's own font in a
// given colour over a clear background (the canvas selects its font only for its
// own text calls, so the raw call needs it selected first).
#pragma once

#include "graphics.h"

// Draws (or with DT_CALCRECT measures) Text into R; returns the text height.
inline int QnCanvasDrawText(TCanvas* Canvas, const String& Text, TRect& R, UINT Flags, TColor Colour) {
  HDC dc = Canvas->GetHandle();
  SelectObject(dc, reinterpret_cast<HGDIOBJ>(Canvas->GetFont()->GetHandle()));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, ColorToColorRef(Colour));
  return DrawText(dc, Text, -1, &R, Flags);
}
