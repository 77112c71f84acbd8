// Rendering of image buffers for display: a source rectangle of a TVXBitmap is
// drawn onto a destination rectangle of a 24-bit back buffer at any zoom, clipped,
// converted from its pixel format, adjusted by its display settings, combined by a
// blend mode and by its alpha channel or a constant transparency. Also the stretch
// copy used by the vector-object views and the frame and hint-box drawing.
#pragma once

#include <memory>

#include <cstdint>
#include <vector>

#include "rtltypes.h"
#include "vxbitmap.h"
#include "vxdefs.h"

class TBitmap;
class TCanvas;
class TBrush;
class TFont;
class TVXCanvas;

// Tables a view keeps between paints: one destination row pointer per row of the
// back buffer, and the source column and row of each destination column and row.
// An empty vector stands for "none": the render builds it.
using TVXRenderRowTable = std::vector<uint8_t*>;
using TVXRenderMap = std::vector<int32_t>;

// Everything a row renderer needs for one render (x1..x2, y1..y2 is the drawn
// range of destination columns and rows; XMap/YMap point at the entries of x1
// and y1, and are nil on the 1:1 path of a plain 24-bit source).
struct TVXRenderRowsParams {
  uint8_t* const* RowTable = nullptr;
  TVXBitmap* Dest = nullptr;
  uint8_t BlendMode = 0;
  bool SolidBackground = false;
  int32_t ScaleY = 16384, ScaleX = 16384;
  int32_t y2 = 0, x2 = 0, y1 = 0, x1 = 0;
  int32_t DstY = 0, DstX = 0, SrcY = 0, SrcX = 0;
  const int32_t* YMap = nullptr;
  const int32_t* XMap = nullptr;
  // Alpha variants only.
  const uint8_t* AlphaRow = nullptr;
  bool AlphaInUse = false;
  int32_t Transparency = 255;
};

// The twenty row renderers, one plain and one alpha-blending variant per format.
using TVXRenderRowsProc = void (*)(TVXBitmap* Source, const TVXRenderRowsParams& P);
void RenderRows24RGB(TVXBitmap* Source, const TVXRenderRowsParams& P);
void RenderRows24RGBAlpha(TVXBitmap* Source, const TVXRenderRowsParams& P);
void RenderRows32RGB(TVXBitmap* Source, const TVXRenderRowsParams& P);
void RenderRows32RGBAlpha(TVXBitmap* Source, const TVXRenderRowsParams& P);
void RenderRows1g(TVXBitmap* Source, const TVXRenderRowsParams& P);
void RenderRows1gAlpha(TVXBitmap* Source, const TVXRenderRowsParams& P);
void RenderRows8g(TVXBitmap* Source, const TVXRenderRowsParams& P);
void RenderRows8gAlpha(TVXBitmap* Source, const TVXRenderRowsParams& P);
void RenderRows8p(TVXBitmap* Source, const TVXRenderRowsParams& P);
void RenderRows8pAlpha(TVXBitmap* Source, const TVXRenderRowsParams& P);
void RenderRows16g(TVXBitmap* Source, const TVXRenderRowsParams& P);
void RenderRows16gAlpha(TVXBitmap* Source, const TVXRenderRowsParams& P);
void RenderRows32f(TVXBitmap* Source, const TVXRenderRowsParams& P);
void RenderRows32fAlpha(TVXBitmap* Source, const TVXRenderRowsParams& P);
void RenderRowsCMYK(TVXBitmap* Source, const TVXRenderRowsParams& P);
void RenderRowsCMYKAlpha(TVXBitmap* Source, const TVXRenderRowsParams& P);
void RenderRowsCIELab(TVXBitmap* Source, const TVXRenderRowsParams& P);
void RenderRowsCIELabAlpha(TVXBitmap* Source, const TVXRenderRowsParams& P);
void RenderRowsRGB48(TVXBitmap* Source, const TVXRenderRowsParams& P);
void RenderRowsRGB48Alpha(TVXBitmap* Source, const TVXRenderRowsParams& P);
// The renderer of a format: plain or alpha-blending; nil for vxNoFormat.
TVXRenderRowsProc VXRowRenderer(TVXPixelFormat Format, bool Alpha);

// The filtered resampling that a render made of a source rectangle, kept by a
// caller that paints the same source again (a view's layer on every repaint): a
// later render of the same source, rectangle, size and filter draws it instead of
// resampling the whole source again. Valid is cleared by the caller when the
// source's pixels change; the buffer then serves the next resampling of the same
// size, so that nothing is allocated again.
struct TVXResampledRender {
  TVXBitmap* Source = nullptr;
  int32_t SourceW = 0, SourceH = 0, SrcX = 0, SrcY = 0, SrcW = 0, SrcH = 0, DstW = 0, DstH = 0;
  TResampleFilter Filter = rfNone;
  bool WithAlpha = false, ThroughCopy = false, Valid = false;
  std::unique_ptr<TVXBitmap> Bitmap;
  // The rectangle is entirely transparent: nothing is drawn (Bitmap, when any, is
  // only a buffer for the next resampling).
  bool Clear = false;
};

// Draws (SrcX, SrcY, SrcWidth, SrcHeight) of Source onto (DstX, DstY, DstWidth,
// DstHeight) of the vx24RGB buffer Dest. ClipRect (inclusive, nil for none) limits
// the drawn part of Dest. Transparency 0..255 (255 opaque); UseAlpha lets Source's
// alpha channel take part; SolidBackground allows repeated rows to be copied from
// the row above. Tables passed empty are built; with FreeTables they are dropped
// at the end, otherwise handed back for the next paint of the same geometry.
void RenderToTVXBitmapEx(TVXBitmap* Source, TVXBitmap* Dest, TVXRenderRowTable& RowTable, TVXRenderMap& XMap,
                         TVXRenderMap& YMap, const TRect* ClipRect, int32_t DstX, int32_t DstY, int32_t DstWidth,
                         int32_t DstHeight, int32_t SrcX, int32_t SrcY, int32_t SrcWidth, int32_t SrcHeight,
                         bool UseAlpha, bool SolidBackground, int32_t Transparency, TResampleFilter Filter,
                         bool FreeTables, uint8_t BlendMode, TVXResampledRender* Keep = nullptr);
// The same with new tables, no clip, the alpha channel used and no solid background.
void RenderToTVXBitmap(TVXBitmap* Source, TVXBitmap* Dest, int32_t DstX, int32_t DstY, int32_t DstWidth,
                       int32_t DstHeight, int32_t SrcX, int32_t SrcY, int32_t SrcWidth, int32_t SrcHeight,
                       int32_t Transparency = 255, TResampleFilter Filter = rfNone, uint8_t BlendMode = 0);
// Into a pf24bit framework bitmap (other formats are left alone).
void RenderToTBitmapEx(TVXBitmap* Source, TBitmap* Bitmap, TVXRenderRowTable& RowTable, TVXRenderMap& XMap,
                       TVXRenderMap& YMap, const TRect* ClipRect, int32_t DstX, int32_t DstY, int32_t DstWidth,
                       int32_t DstHeight, int32_t SrcX, int32_t SrcY, int32_t SrcWidth, int32_t SrcHeight,
                       bool UseAlpha, bool SolidBackground, int32_t Transparency, TResampleFilter Filter,
                       bool FreeTables, uint8_t BlendMode);
void RenderToTBitmap(TVXBitmap* Source, TBitmap* Bitmap, int32_t DstX, int32_t DstY, int32_t DstWidth,
                     int32_t DstHeight, int32_t SrcX, int32_t SrcY, int32_t SrcWidth, int32_t SrcHeight,
                     int32_t Transparency = 255, TResampleFilter Filter = rfNone, uint8_t BlendMode = 0);

// Copies (SrcX, SrcY, SrcWidth, SrcHeight) of a vx1g or vx24RGB Source into
// (DstX, DstY, DstWidth, DstHeight) of the vx24RGB Dest, resampled with Filter when
// the sizes differ; Dest's alpha channel receives the source alpha limited to
// Alpha, or Alpha itself.
void ResampleRectInto(TVXBitmap* Source, TVXBitmap* Dest, int32_t DstX, int32_t DstY, int32_t DstWidth,
                      int32_t DstHeight, int32_t SrcX, int32_t SrcY, int32_t SrcWidth, int32_t SrcHeight,
                      TResampleFilter Filter, int32_t Alpha);

// A one-pixel frame: left and top edges in LeftTopColor, right and bottom in
// BottomRightColor.
void VXDrawFrame(TCanvas* Canvas, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, TColor LeftTopColor,
                 TColor BottomRightColor);
void VXDrawFrameEx(TVXCanvas* Canvas, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, TColor LeftTopColor,
                   TColor BottomRightColor);
// A text box kept inside the area; the covered background is first saved into Saved.
void VXDrawHintBox(TCanvas* Canvas, int32_t& X, int32_t& Y, const String& Text, TFont* Font, TBrush* Brush,
                   TBitmap* Saved, int32_t AreaWidth, int32_t AreaHeight, TColor LeftTopColor,
                   TColor BottomRightColor);
// The views' interaction hint: a half-transparent light yellow box, antialiased,
// as wide as the wider of Text and WidthText.
void VXDrawHintBoxEx(TCanvas* Canvas, int32_t& X, int32_t& Y, const String& Text, const String& WidthText);
