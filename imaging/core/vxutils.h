// Shared utility routines of the image library: locale-free number text, Base64,
// Bezier sampling, byte and bit order, an index quicksort, power functions, plane
// geometry, file and directory helpers, and the few window and system queries.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "classes.h"
#include "graphics.h"
#include "vxdefs.h"
#include "winuser.h"

// ---- interface words ------------------------------------------------------

// Stores Text at (Language, Number) of the table of interface words.
void VXSetMessage(TMsgLanguage Language, uint8_t Number, const String& Text);
// The word Number in Language; an empty entry gives the English word. With
// msSystem the row follows the user's locale and is read as it is, without the
// English fallback.
void VXGetMessage(uint8_t Number, TMsgLanguage Language, String& Result);
String VXGetMessage(uint8_t Number, TMsgLanguage Language);

// ---- system ---------------------------------------------------------------

// Version codes: 1 Windows 95, 2 98, 3 Me, 4 NT 4.0, 5 2000, 6 XP, 7 version 5.2,
// 8 version 6.0, 0 anything else.
uint8_t VXWindowsVersionCode(uint32_t PlatformId, uint32_t Major, uint32_t Minor);
// The code of the system this runs on, which reports itself as NT 5.1.
uint8_t VXWindowsVersion();
bool VXIsRemoteSession();
// True when the processor has MMX.
bool VXHasMMX();
// 1 for "http://", 2 for "https://", 3 for "ftp://" at the start (any case), else 0.
int32_t VXURLKind(std::string_view Text);

// ---- number text ----------------------------------------------------------

// Tries the text as it is, then with the first ',' made '.' (or, without a ',',
// the first '.' made ','); Default when neither converts.
double VXStrToFloatDef(const String& Text, double Default);
// The general form of FloatToStr with '.' as the decimal separator, always.
String VXFloatToStrDot(double Value);

// ---- Base64 (RFC 4648 alphabet) -------------------------------------------

// Four characters for the Count (1..3) valid bytes at Source; the bytes after
// them must be 0.
void VXBase64EncodeGroup(const uint8_t* Source, char* Dest, int32_t Count);
// Encodes Stream from its position to its end into Text, a line break ("\n") after
// every LineLength/4 groups and after the last line.
void VXBase64EncodeStream(TStream* Stream, TStream* Text, int32_t LineLength);

// ---- curves, byte order, selection, sorting --------------------------------

// Points[k-1] for t = k/Count, k = 1..Count, of the cubic curve P0..P3.
void VXBezierPoints(TPoint P0, TPoint P1, TPoint P2, TPoint P3, std::span<TPoint> Points, int32_t Count);

uint16_t VXSwapWordIf(uint32_t Value, bool BigEndian);
uint32_t VXSwapDWordIf(uint32_t Value, bool BigEndian);
// The two low bytes exchanged, the upper 16 bits kept.
inline uint32_t VXSwapWord(uint32_t Value) { return (Value & 0xFFFF0000u) | ((Value & 0xFF) << 8) | ((Value >> 8) & 0xFF); }
inline uint32_t VXSwapDWord(uint32_t Value) { return __builtin_bswap32(Value); }
// Big-endian 32-bit fields, as profile headers and metadata blocks store them.
inline uint32_t VXGetBE32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
inline void VXPutBE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}
inline int32_t VXIfThen(bool Condition, int32_t IfTrue, int32_t IfFalse) { return Condition ? IfTrue : IfFalse; }
inline double VXIfThenFloat(bool Condition, double IfTrue, double IfFalse) { return Condition ? IfTrue : IfFalse; }

using TVXQuickSortCompare = std::function<int32_t(int32_t I, int32_t J)>;
using TVXQuickSortExchange = std::function<void(int32_t I, int32_t J)>;
// Sorts indexes 0..Count-1 of a collection seen only through the two callbacks;
// the pivot is the middle index and is followed through exchanges. Not stable.
void VXQuickSort(int32_t Count, const TVXQuickSortCompare& Compare, const TVXQuickSortExchange& Exchange);

// ---- bits and integers ----------------------------------------------------

// Consecutive set bits from the lowest set bit among bits 0..30 (counting up to bit 31).
int32_t VXMaskBitCount(uint32_t Mask);
// Bits per pixel of a framework bitmap format: 1, 4, 8, 15, 16, 24, 32; 0 for the
// device-dependent and custom formats.
int32_t VXPixelFormatBits(TPixelFormat PixelFormat);
// The row length of a framework bitmap: VXRowLength with those bits, 32-bit aligned.
int64_t VXPixelFormatRowLength(int64_t Width, TPixelFormat PixelFormat);
// -1 for 0; the exponent of a power of two; else the position above the highest set bit.
int32_t VXMaskEndBit(uint32_t Value);
void VXReverseBits(uint8_t& b);
void VXReverseBits32(uint32_t& v);
// (2^Bits)^Samples in wrapping 32-bit arithmetic, the shift count taken modulo 32.
uint32_t VXColorCount(int32_t BitsPerSample, int32_t Samples);

long double VXIntPower(long double Base, int32_t N);
// A negative base with a fractional exponent raises EInvalidOp.
long double VXPower(long double Base, long double Exponent);
double VXFastPower(double Base, double Exponent);

// ---- plane geometry -------------------------------------------------------

void VXSnapLine45(int32_t X0, int32_t Y0, int32_t& X1, int32_t& Y1);
bool VXBoxesOverlap(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t Left, int32_t Top, int32_t Right, int32_t Bottom);
// 0 apart (or the second encloses the first), 1 crossing, 2 the second inside the first.
int32_t VXRectRelation(int32_t L1, int32_t T1, int32_t R1, int32_t B1, int32_t L2, int32_t T2, int32_t R2, int32_t B2);
bool VXPointInRect(int32_t X, int32_t Y, int32_t Left, int32_t Top, int32_t Right, int32_t Bottom);
bool VXPointInBox(int32_t X, int32_t Y, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
double VXDistance(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
// Distance to the infinite line through two distinct points.
double VXDistanceToLine(int32_t X, int32_t Y, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
// 1000000 when the nearest end is more than 45000 away on an axis.
double VXDistanceToSegment(int32_t X, int32_t Y, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
double VXDistanceToPolyline(int32_t X, int32_t Y, const TPoint* Points, int32_t Count, double OriginX, double OriginY,
                            double OffsetX, double OffsetY, double ZoomX, double ZoomY);
// Rotates in place about (CX, CY) by -Angle degrees in the mathematical sense:
// with a = -Angle*pi/180, x := CX + Trunc(cos a dx - sin a dy), y := CY + Trunc(sin a dx + cos a dy).
void VXRotatePoints(std::span<TPoint> Points, int32_t CX, int32_t CY, double Angle);
bool VXPointInPolygon(int32_t X, int32_t Y, std::span<const TPoint> Points);
bool VXPointInScaledPolygon(int32_t X, int32_t Y, const TPoint* Points, int32_t Count, double OriginX, double OriginY,
                            double OffsetX, double OffsetY, double ZoomX, double ZoomY);

// ---- angles, fitting, identities --------------------------------------------
// Angles are radians; screen coordinates, y growing downwards.

// Widens Rect so that it holds (X, Y); returns it.
TRect& VXRectIncludePoint(TRect& Rect, int32_t X, int32_t Y);
// The arc tangent of Y / X in the right quadrant, -pi .. pi.
double VXArcTan2(double Y, double X);
// The arc cosine, 0 .. pi; arguments beyond -1 or 1 count as -1 or 1.
double VXArcCos(double X);
// The turn at (X2, Y2): the angle between (X2 - X1, Y2 - Y1) and (X3 - X2, Y3 - Y2),
// 0 .. pi; 0 when either vector has no length.
double VXAngleBetween(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, int32_t X3, int32_t Y3);
// The direction from (X1, Y1) to (X2, Y2), 0 .. 2 pi counter-clockwise on the screen:
// right 0, up pi/2, left pi, down 3 pi/2; 0 for two equal points.
double VXLineAngle(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2);
// Which way P1 -> P2 -> P3 turns: 1 or -1 by the sign of the cross product of P2 - P1
// and P3 - P1; for collinear points -1 when P2 and P3 lie on opposite sides of P1,
// 1 when P3 lies beyond P2, else 0.
int32_t VXOrientation(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, int32_t X3, int32_t Y3);
// The angle at the vertex (X2, Y2) between its edges to (X1, Y1) and (X3, Y3),
// 0 .. 2 pi: the inner angle, or 2 pi less it when VXOrientation gives -1.
double VXVertexAngle(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, int32_t X3, int32_t Y3);
// Bold 1, italic 2, underline 4, strike-out 8; 0 without a font.
uint8_t VXFontStyleFlags(const LOGFONT* Font);
// Width x Height scaled by one factor (it may enlarge) to fit BoxWidth x BoxHeight,
// each side at least 1; the outputs stay unchanged when Width or Height is 0.
void VXFitSize(int32_t Width, int32_t Height, int32_t BoxWidth, int32_t BoxHeight, int32_t& NewWidth,
               int32_t& NewHeight);
// True when the 16 bytes at A and at B are equal (layer identifiers).
bool VXSameGuid(const void* A, const void* B);

// A read-only stream over a caller's memory block, which the caller keeps alive and
// frees. Writing stores nothing and returns 0; setting the size does nothing.
class TVXMemStream : public TCustomMemoryStream {
 public:
  TVXMemStream(const void* Memory, int64_t Size);
  int64_t Write(const void* Buffer, int64_t Count) override;
  void SetSize(int64_t NewSize) override;
};

// ---- files ----------------------------------------------------------------

bool VXDirExists(const String& Path);
// Creates Path and its missing parents. Raises Exception "Cannot Create Directory"
// for an empty path or when a level cannot be created.
void VXForceDirectories(const String& Path);
// The size in bytes (64-bit); -1 when the file cannot be opened.
int64_t VXGetFileSize(const String& FileName);

// ---- windows --------------------------------------------------------------

// The first windowed control found from Component along its owners; its window
// when that exists already, else nullptr.
HWND VXGetOwnerWindow(TComponent* Component);
// Opens the clipboard; true when it is open. The caller closes it
// (Clipboard()->Close()).
bool VXOpenClipboard();
// The primary button is down now (the right one when the buttons are swapped).
bool VXIsPrimaryMouseDown();

using TVXCenterWindowHook = std::function<void(HWND Window)>;
// Set by nothing in the system; when set, VXCenterWindow calls it instead.
extern TVXCenterWindowHook VXCenterWindowHook;
// Moves the window, without resizing, activating or reordering it, to
// ((screen width - width) div 2, (screen height - height) div 3).
void VXCenterWindow(HWND Window);

// Scroll-bar calls of the views. Flat selects the flat scroll-bar functions,
// which the window system here draws like the plain ones, so both go the same way.
bool VXSetScrollRange(HWND Window, int32_t Bar, int32_t Min, int32_t Max, bool Redraw, bool Flat);
int32_t VXSetScrollInfo(HWND Window, int32_t Bar, const TScrollInfo& Info, bool Redraw, bool Flat);
int32_t VXSetScrollPage(HWND Window, int32_t Bar, int32_t Page, bool Redraw, bool Flat);
int32_t VXSetScrollPos(HWND Window, int32_t Bar, int32_t Position, bool Redraw, bool Flat);
bool VXEnableScrollBar(HWND Window, int32_t Bar, uint32_t Arrows, bool Flat);
bool VXShowScrollBar(HWND Window, int32_t Bar, bool Show, bool Flat);
