// The antialiased drawing interface known as the GDI+ flat API, implemented over
// Cairo on the surfaces of the GDI-like layer: graphics over a device context, pens
// with width, colour, alpha and dash style, solid and hatch brushes, lines,
// rectangles, ellipses, arcs, polygons and paths with arcs and lines.
#pragma once

#include <cstdint>

#include "gdi.h"

using REAL = float;
using INT = int32_t;
using ARGB = uint32_t;  // 0xAARRGGBB

enum GpStatus {
  Ok = 0, GenericError = 1, InvalidParameter = 2, OutOfMemory = 3, ObjectBusy = 4, InsufficientBuffer = 5,
  NotImplemented = 6, Win32Error = 7, WrongState = 8, Aborted = 9
};
enum GpUnit { UnitWorld = 0, UnitDisplay = 1, UnitPixel = 2, UnitPoint = 3, UnitInch = 4, UnitDocument = 5, UnitMillimeter = 6 };
enum GpSmoothingMode {
  SmoothingModeInvalid = -1, SmoothingModeDefault = 0, SmoothingModeHighSpeed = 1, SmoothingModeHighQuality = 2,
  SmoothingModeNone = 3, SmoothingModeAntiAlias = 4
};
enum GpDashStyle { DashStyleSolid = 0, DashStyleDash = 1, DashStyleDot = 2, DashStyleDashDot = 3, DashStyleDashDotDot = 4, DashStyleCustom = 5 };
enum GpFillMode { FillModeAlternate = 0, FillModeWinding = 1 };
enum GpLineCap { LineCapFlat = 0, LineCapSquare = 1, LineCapRound = 2 };
enum GpLineJoin { LineJoinMiter = 0, LineJoinBevel = 1, LineJoinRound = 2 };
enum GpHatchStyle {
  HatchStyleHorizontal = 0, HatchStyleVertical = 1, HatchStyleForwardDiagonal = 2, HatchStyleBackwardDiagonal = 3,
  HatchStyleCross = 4, HatchStyleDiagonalCross = 5
};

struct GpPoint {
  INT X = 0, Y = 0;
};

struct GdiplusStartupInput {
  uint32_t GdiplusVersion = 1;
  void* DebugEventCallback = nullptr;
  BOOL SuppressBackgroundThread = FALSE;
  BOOL SuppressExternalCodecs = FALSE;
};
struct GdiplusStartupOutput {
  void* NotificationHook = nullptr;
  void* NotificationUnhook = nullptr;
};

struct GpGraphics;
struct GpPen;
struct GpPath;
// Brushes: a solid fill or a hatch, both usable where a brush is asked for.
struct GpBrush {
  virtual ~GpBrush() = default;
  bool Hatched = false;
  GpHatchStyle Hatch = HatchStyleHorizontal;
  ARGB Color = 0;      // solid colour, or the hatch's fore colour
  ARGB BackColor = 0;  // the hatch's back colour
};
struct GpSolidFill : GpBrush {};
struct GpHatch : GpBrush {};

GpStatus GdiplusStartup(uintptr_t* token, const GdiplusStartupInput* input, GdiplusStartupOutput* output);
void GdiplusShutdown(uintptr_t token);

// Graphics over a DC: its surface, viewport offset and clip region at each call.
GpStatus GdipCreateFromHDC(HDC hdc, GpGraphics** graphics);
GpStatus GdipDeleteGraphics(GpGraphics* graphics);
GpStatus GdipSetSmoothingMode(GpGraphics* graphics, GpSmoothingMode mode);
GpStatus GdipGetSmoothingMode(GpGraphics* graphics, GpSmoothingMode* mode);

GpStatus GdipCreatePen1(ARGB color, REAL width, GpUnit unit, GpPen** pen);
GpStatus GdipDeletePen(GpPen* pen);
GpStatus GdipSetPenWidth(GpPen* pen, REAL width);
GpStatus GdipGetPenWidth(GpPen* pen, REAL* width);
GpStatus GdipSetPenColor(GpPen* pen, ARGB argb);
GpStatus GdipGetPenColor(GpPen* pen, ARGB* argb);
GpStatus GdipSetPenDashStyle(GpPen* pen, GpDashStyle dashstyle);
GpStatus GdipGetPenDashStyle(GpPen* pen, GpDashStyle* dashstyle);
// Dash and gap lengths in multiples of the pen width.
GpStatus GdipSetPenDashArray(GpPen* pen, const REAL* dash, INT count);
// Both ends of a stroke take the same cap (the stroker has one cap per path).
GpStatus GdipSetPenLineCap197819(GpPen* pen, GpLineCap startCap, GpLineCap endCap, INT dashCap);
GpStatus GdipSetPenLineJoin(GpPen* pen, GpLineJoin lineJoin);

GpStatus GdipCreateSolidFill(ARGB color, GpSolidFill** brush);
GpStatus GdipCreateHatchBrush(GpHatchStyle hatchstyle, ARGB forecol, ARGB backcol, GpHatch** brush);
GpStatus GdipDeleteBrush(GpBrush* brush);

GpStatus GdipDrawLine(GpGraphics* graphics, GpPen* pen, REAL x1, REAL y1, REAL x2, REAL y2);
GpStatus GdipDrawLinesI(GpGraphics* graphics, GpPen* pen, const GpPoint* points, INT count);
GpStatus GdipDrawRectangle(GpGraphics* graphics, GpPen* pen, REAL x, REAL y, REAL width, REAL height);
GpStatus GdipFillRectangle(GpGraphics* graphics, GpBrush* brush, REAL x, REAL y, REAL width, REAL height);
GpStatus GdipDrawEllipse(GpGraphics* graphics, GpPen* pen, REAL x, REAL y, REAL width, REAL height);
GpStatus GdipFillEllipse(GpGraphics* graphics, GpBrush* brush, REAL x, REAL y, REAL width, REAL height);
GpStatus GdipDrawPolygonI(GpGraphics* graphics, GpPen* pen, const GpPoint* points, INT count);
GpStatus GdipFillPolygonI(GpGraphics* graphics, GpBrush* brush, const GpPoint* points, INT count, GpFillMode fillMode);
// Angles in degrees, clockwise from the x axis (as on screen).
GpStatus GdipDrawArc(GpGraphics* graphics, GpPen* pen, REAL x, REAL y, REAL width, REAL height, REAL startAngle,
                     REAL sweepAngle);

GpStatus GdipCreatePath(GpFillMode brushMode, GpPath** path);
GpStatus GdipDeletePath(GpPath* path);
GpStatus GdipAddPathArc(GpPath* path, REAL x, REAL y, REAL width, REAL height, REAL startAngle, REAL sweepAngle);
GpStatus GdipAddPathLine(GpPath* path, REAL x1, REAL y1, REAL x2, REAL y2);
GpStatus GdipDrawPath(GpGraphics* graphics, GpPen* pen, GpPath* path);
GpStatus GdipFillPath(GpGraphics* graphics, GpBrush* brush, GpPath* path);
