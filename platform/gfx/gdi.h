// The GDI-like drawing layer: pixel surfaces, device contexts and the objects
// selected into them (bitmaps, pens, brushes, fonts, regions, palettes), with the
// Win32 call surface that the image library, the controls and the menus draw through.
// Everything draws with GDI's pixel rules onto surfaces of 1 to 32 bits per pixel.
#pragma once

#include <cstdint>
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "rtltypes.h"

// ---------------------------------------------------------------------------
// Basic Win32 types

using BOOL = int32_t;
using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using LONG = int32_t;
using UINT = uint32_t;
using COLORREF = uint32_t;  // 0x00bbggrr
using COLOR16 = uint16_t;
#ifndef TRUE
constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;
#endif

constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;
constexpr COLORREF RGB(uint8_t r, uint8_t g, uint8_t b) { return COLORREF(r) | (COLORREF(g) << 8) | (COLORREF(b) << 16); }
constexpr uint8_t GetRValue(COLORREF c) { return uint8_t(c & 0xFF); }
constexpr uint8_t GetGValue(COLORREF c) { return uint8_t((c >> 8) & 0xFF); }
constexpr uint8_t GetBValue(COLORREF c) { return uint8_t((c >> 16) & 0xFF); }
// Bytes of one row of a device-independent bitmap: rows are padded to 32 bits.
constexpr int64_t DIBRowBytes(int64_t Width, int64_t BitCount) { return (Width * BitCount + 31) / 32 * 4; }
// A straight-alpha 0xAARRGGBB value with its colour channels multiplied by alpha.
constexpr uint32_t PremultiplyARGB(uint32_t v) {
  const uint32_t a = v >> 24;
  auto ch = [&](int sh) { return (((v >> sh) & 0xFF) * a + 127) / 255; };
  return (a << 24) | (ch(16) << 16) | (ch(8) << 8) | ch(0);
}

struct RGBQUAD {
  uint8_t rgbBlue = 0, rgbGreen = 0, rgbRed = 0, rgbReserved = 0;
  bool operator==(const RGBQUAD&) const = default;
};
struct PALETTEENTRY {
  uint8_t peRed = 0, peGreen = 0, peBlue = 0, peFlags = 0;
};

constexpr DWORD BI_RGB = 0;
constexpr DWORD BI_BITFIELDS = 3;
constexpr UINT DIB_RGB_COLORS = 0;
constexpr UINT DIB_PAL_COLORS = 1;

struct BITMAPINFOHEADER {
  DWORD biSize = 40;
  LONG biWidth = 0;
  LONG biHeight = 0;  // positive: bottom-up rows; negative: top-down
  WORD biPlanes = 1;
  WORD biBitCount = 0;
  DWORD biCompression = BI_RGB;
  DWORD biSizeImage = 0;
  LONG biXPelsPerMeter = 0;
  LONG biYPelsPerMeter = 0;
  DWORD biClrUsed = 0;
  DWORD biClrImportant = 0;
};
// A header followed by its colour table (or, for BI_BITFIELDS, the three masks in
// bmiColors[0..2] as little-endian DWORDs). The table is a vector here, not a
// trailing array, so callers fill as many entries as they need.
struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  std::vector<RGBQUAD> bmiColors;
};

struct BITMAP {
  LONG bmType = 0;
  LONG bmWidth = 0;
  LONG bmHeight = 0;
  LONG bmWidthBytes = 0;
  WORD bmPlanes = 1;
  WORD bmBitsPixel = 0;
  void* bmBits = nullptr;
};
struct DIBSECTION {
  BITMAP dsBm;
  BITMAPINFOHEADER dsBmih;
  DWORD dsBitfields[3] = {0, 0, 0};
};

// ---------------------------------------------------------------------------
// Surfaces: the pixel memory a device context draws on.

// A pixel surface of 1, 4, 8, 16, 24 or 32 bits per pixel. Rows are 32-bit aligned;
// bottom-up surfaces keep row 0 at the end of their memory, as a DIB does. 32-bit
// surfaces are BGRA bytes; 16-bit ones are 5-5-5 unless Is565. Indexed surfaces
// carry their colour table.
class TSurface {
 public:
  // Allocates zero-filled memory; raises EOutOfMemory for sizes that cannot be held.
  TSurface(int32_t Width, int32_t Height, int32_t BitCount = 32, bool BottomUp = false);
  // Wraps caller-owned memory (not freed here).
  TSurface(void* Bits, int32_t Width, int32_t Height, int32_t BitCount, int32_t RowSize, bool BottomUp);
  TSurface(const TSurface&) = delete;
  TSurface& operator=(const TSurface&) = delete;
  ~TSurface();

  int32_t Width() const { return FWidth; }
  int32_t Height() const { return FHeight; }
  int32_t BitCount() const { return FBitCount; }
  int32_t RowSize() const { return FRowSize; }
  bool BottomUp() const { return FBottomUp; }
  bool Is565 = false;
  // The start of the pixel memory (the bottom row for a bottom-up surface).
  uint8_t* Bits() const { return FBits; }
  uint8_t* ScanLine(int32_t y) const {
    return FBits + static_cast<ptrdiff_t>(FBottomUp ? FHeight - 1 - y : y) * FRowSize;
  }
  std::vector<RGBQUAD> ColorTable;

  // Raw pixel value in the surface's own format (an index for indexed surfaces,
  // 0x00RRGGBB plus the top byte for 32-bit, the packed word for 16-bit).
  uint32_t GetRaw(int32_t x, int32_t y) const;
  void SetRaw(int32_t x, int32_t y, uint32_t v);
  // The raw value that stands for a colour (nearest table entry for indexed surfaces).
  uint32_t RawFromColor(COLORREF c) const;
  COLORREF ColorFromRaw(uint32_t v) const;
  uint32_t RawMask() const;
  // Sets the default colour table of the bit depth for indexed surfaces: black and
  // white, the 16 VGA colours, or the 20 static system colours around a colour cube
  // and a grey ramp (white last).
  void SetDefaultColorTable();
  // Call after changing ColorTable: forgets the nearest-colour matches RawFromColor keeps.
  void ColorTableChanged() { FNearestCache.clear(); }

 private:
  int32_t FWidth = 0, FHeight = 0, FBitCount = 32, FRowSize = 0;
  bool FBottomUp = false;
  uint8_t* FBits = nullptr;
  bool FOwned = false;
  mutable std::vector<std::pair<COLORREF, uint32_t>> FNearestCache;
};

// Writes a surface as an 8-bit RGB PNG (the alpha byte of 32-bit surfaces is ignored,
// as GDI ignores it; pass WithAlpha to keep it). Returns false when the file cannot be written.
bool SaveSurfaceToPNG(const TSurface& Surface, const String& FileName, bool WithAlpha = false);

// Src1 without Src2 when that is still a rectangle (Src2 covers Src1 across its
// whole width or height on one side); otherwise Src1 itself. FALSE when empty.
BOOL SubtractRect(TRect* Dst, const TRect* Src1, const TRect* Src2);

// ---------------------------------------------------------------------------
// System colours: the classic Windows colour scheme, fixed.

constexpr int COLOR_SCROLLBAR = 0, COLOR_BACKGROUND = 1, COLOR_ACTIVECAPTION = 2,
              COLOR_INACTIVECAPTION = 3, COLOR_MENU = 4, COLOR_WINDOW = 5, COLOR_WINDOWFRAME = 6,
              COLOR_MENUTEXT = 7, COLOR_WINDOWTEXT = 8, COLOR_CAPTIONTEXT = 9,
              COLOR_ACTIVEBORDER = 10, COLOR_INACTIVEBORDER = 11, COLOR_APPWORKSPACE = 12,
              COLOR_HIGHLIGHT = 13, COLOR_HIGHLIGHTTEXT = 14, COLOR_BTNFACE = 15,
              COLOR_BTNSHADOW = 16, COLOR_GRAYTEXT = 17, COLOR_BTNTEXT = 18,
              COLOR_INACTIVECAPTIONTEXT = 19, COLOR_BTNHIGHLIGHT = 20, COLOR_3DDKSHADOW = 21,
              COLOR_3DLIGHT = 22, COLOR_INFOTEXT = 23, COLOR_INFOBK = 24, COLOR_HOTLIGHT = 26,
              COLOR_GRADIENTACTIVECAPTION = 27, COLOR_GRADIENTINACTIVECAPTION = 28,
              COLOR_MENUHILIGHT = 29, COLOR_MENUBAR = 30, COLOR_DESKTOP = COLOR_BACKGROUND,
              COLOR_3DFACE = COLOR_BTNFACE, COLOR_3DSHADOW = COLOR_BTNSHADOW,
              COLOR_3DHIGHLIGHT = COLOR_BTNHIGHLIGHT, COLOR_3DHILIGHT = COLOR_BTNHIGHLIGHT,
              COLOR_BTNHILIGHT = COLOR_BTNHIGHLIGHT;
// The colour of a system colour index (0 for indexes outside the table).
COLORREF GetSysColor(int Index);
// A stock solid brush of a system colour (never deleted).
struct TGdiBrush;
TGdiBrush* GetSysColorBrush(int Index);

// ---------------------------------------------------------------------------
// GDI objects and handles

enum class TGdiObjectKind { Pen, Brush, Font, Bitmap, Region, Palette };
struct TDeviceContext;
struct TFontInstance;  // a FreeType face at one size, loaded on first use

struct TGdiObject;
struct TGdiPen;
struct TGdiBrush;
struct TGdiFont;
struct TGdiBitmap;
struct TGdiRegion;
struct TGdiPalette;

using HGDIOBJ = TGdiObject*;
using HPEN = TGdiPen*;
using HBRUSH = TGdiBrush*;
using HFONT = TGdiFont*;
using HBITMAP = TGdiBitmap*;
using HRGN = TGdiRegion*;
using HPALETTE = TGdiPalette*;
using HDC = TDeviceContext*;

// Object types answered by GetObjectType.
constexpr DWORD OBJ_PEN = 1, OBJ_BRUSH = 2, OBJ_DC = 3, OBJ_PAL = 5, OBJ_FONT = 6,
                OBJ_BITMAP = 7, OBJ_REGION = 8, OBJ_MEMDC = 10, OBJ_EXTPEN = 11;

// Pen styles.
constexpr int PS_SOLID = 0, PS_DASH = 1, PS_DOT = 2, PS_DASHDOT = 3, PS_DASHDOTDOT = 4,
              PS_NULL = 5, PS_INSIDEFRAME = 6, PS_USERSTYLE = 7, PS_ALTERNATE = 8;
constexpr int PS_STYLE_MASK = 0x0F;
constexpr int PS_ENDCAP_ROUND = 0x000, PS_ENDCAP_SQUARE = 0x100, PS_ENDCAP_FLAT = 0x200;
constexpr int PS_JOIN_ROUND = 0x0000, PS_JOIN_BEVEL = 0x1000, PS_JOIN_MITER = 0x2000;
constexpr int PS_COSMETIC = 0x00000, PS_GEOMETRIC = 0x10000;

struct LOGPEN {
  UINT lopnStyle = PS_SOLID;
  TPoint lopnWidth;
  COLORREF lopnColor = 0;
};

// Brush styles and hatches.
constexpr UINT BS_SOLID = 0, BS_NULL = 1, BS_HOLLOW = 1, BS_HATCHED = 2, BS_PATTERN = 3, BS_DIBPATTERN = 5;
constexpr int HS_HORIZONTAL = 0, HS_VERTICAL = 1, HS_FDIAGONAL = 2, HS_BDIAGONAL = 3,
              HS_CROSS = 4, HS_DIAGCROSS = 5;
struct LOGBRUSH {
  UINT lbStyle = BS_SOLID;
  COLORREF lbColor = 0;
  uintptr_t lbHatch = 0;  // hatch style, or the HBITMAP of a pattern brush
};

// Fonts.
constexpr int LF_FACESIZE = 32;
constexpr int FW_DONTCARE = 0, FW_THIN = 100, FW_LIGHT = 300, FW_NORMAL = 400, FW_MEDIUM = 500,
              FW_SEMIBOLD = 600, FW_BOLD = 700, FW_HEAVY = 900;
constexpr uint8_t ANSI_CHARSET = 0, DEFAULT_CHARSET = 1, SYMBOL_CHARSET = 2, GB2312_CHARSET = 134,
                  CHINESEBIG5_CHARSET = 136, SHIFTJIS_CHARSET = 128, HANGEUL_CHARSET = 129,
                  OEM_CHARSET = 255;
constexpr uint8_t OUT_DEFAULT_PRECIS = 0, CLIP_DEFAULT_PRECIS = 0, DEFAULT_QUALITY = 0,
                  NONANTIALIASED_QUALITY = 3, ANTIALIASED_QUALITY = 4, CLEARTYPE_QUALITY = 5,
                  DEFAULT_PITCH = 0, FIXED_PITCH = 1, VARIABLE_PITCH = 2, FF_DONTCARE = 0,
                  FF_ROMAN = 0x10, FF_SWISS = 0x20, FF_MODERN = 0x30;
struct LOGFONT {
  LONG lfHeight = 0;  // negative: character height in pixels; positive: cell height
  LONG lfWidth = 0;
  LONG lfEscapement = 0;  // tenths of a degree, counter-clockwise
  LONG lfOrientation = 0;
  LONG lfWeight = FW_NORMAL;
  uint8_t lfItalic = 0;
  uint8_t lfUnderline = 0;
  uint8_t lfStrikeOut = 0;
  uint8_t lfCharSet = DEFAULT_CHARSET;
  uint8_t lfOutPrecision = OUT_DEFAULT_PRECIS;
  uint8_t lfClipPrecision = CLIP_DEFAULT_PRECIS;
  uint8_t lfQuality = DEFAULT_QUALITY;
  uint8_t lfPitchAndFamily = DEFAULT_PITCH;
  String lfFaceName;  // UTF-8
};

struct TEXTMETRIC {
  LONG tmHeight = 0, tmAscent = 0, tmDescent = 0, tmInternalLeading = 0, tmExternalLeading = 0,
       tmAveCharWidth = 0, tmMaxCharWidth = 0, tmWeight = 0, tmOverhang = 0,
       tmDigitizedAspectX = 96, tmDigitizedAspectY = 96;
  uint32_t tmFirstChar = 0x20, tmLastChar = 0xFFFC, tmDefaultChar = 0x1F, tmBreakChar = 0x20;
  uint8_t tmItalic = 0, tmUnderlined = 0, tmStruckOut = 0, tmPitchAndFamily = 0, tmCharSet = 0;
};

// Stock objects.
constexpr int WHITE_BRUSH = 0, LTGRAY_BRUSH = 1, GRAY_BRUSH = 2, DKGRAY_BRUSH = 3, BLACK_BRUSH = 4,
              NULL_BRUSH = 5, HOLLOW_BRUSH = 5, WHITE_PEN = 6, BLACK_PEN = 7, NULL_PEN = 8,
              OEM_FIXED_FONT = 10, ANSI_FIXED_FONT = 11, ANSI_VAR_FONT = 12, SYSTEM_FONT = 13,
              DEVICE_DEFAULT_FONT = 14, DEFAULT_PALETTE = 15, SYSTEM_FIXED_FONT = 16,
              DEFAULT_GUI_FONT = 17, DC_BRUSH = 18, DC_PEN = 19;

HGDIOBJ GetStockObject(int Index);
HPEN CreatePen(int Style, int Width, COLORREF Color);
HPEN CreatePenIndirect(const LOGPEN& lp);
// Geometric or cosmetic pen; a cosmetic PS_ALTERNATE pen sets every other pixel.
HPEN ExtCreatePen(DWORD Style, DWORD Width, const LOGBRUSH& lb, DWORD StyleCount, const DWORD* StyleArray);
HBRUSH CreateSolidBrush(COLORREF Color);
HBRUSH CreateHatchBrush(int Hatch, COLORREF Color);
// The brush copies the bitmap's top-left 8x8 pixels; a monochrome bitmap paints its 0
// bits in the text colour and its 1 bits in the background colour of the target DC.
HBRUSH CreatePatternBrush(HBITMAP Bitmap);
HBRUSH CreateBrushIndirect(const LOGBRUSH& lb);
HFONT CreateFontIndirect(const LOGFONT& lf);
HFONT CreateFont(int Height, int Width, int Escapement, int Orientation, int Weight, DWORD Italic,
                 DWORD Underline, DWORD StrikeOut, DWORD CharSet, DWORD OutPrecision,
                 DWORD ClipPrecision, DWORD Quality, DWORD PitchAndFamily, const String& Face);
// A device-dependent bitmap: 1 bit per pixel for Planes*BitCount 1, else 32 bits.
HBITMAP CreateBitmap(int Width, int Height, UINT Planes, UINT BitCount, const void* Bits);
HBITMAP CreateCompatibleBitmap(HDC DC, int Width, int Height);
// A DIB section: memory laid out as the header says (bottom-up for a positive height),
// reachable through *Bits for as long as the bitmap lives.
HBITMAP CreateDIBSection(HDC DC, const BITMAPINFO* Info, UINT Usage, void** Bits, void* Section, DWORD Offset);
// A bitmap over an existing surface that the caller keeps alive (window back buffers).
HBITMAP CreateBitmapOverSurface(TSurface* Surface);
BOOL DeleteObject(HGDIOBJ Obj);
DWORD GetObjectType(HGDIOBJ Obj);
// Fills the LOGPEN, LOGBRUSH, LOGFONT, BITMAP or DIBSECTION matching the object and the size.
int GetObject(HGDIOBJ Obj, int Size, void* Out);
// The surface of a bitmap handle (nullptr when none).
TSurface* GetBitmapSurface(HBITMAP Bitmap);

// ---------------------------------------------------------------------------
constexpr int ERROR = 0, NULLREGION = 1, SIMPLEREGION = 2, COMPLEXREGION = 3;
// The objects behind the handles. Their fields belong to this layer: other code
// uses the handles and the calls below.

struct TGdiObject {
  explicit TGdiObject(TGdiObjectKind k) : Kind(k) {}
  virtual ~TGdiObject() = default;
  TGdiObjectKind Kind;
  bool Stock = false;
  // References from device contexts (current and saved states) plus one for the
  // handle itself until DeleteObject; the object goes with the last reference, so a
  // DeleteObject of a selected object takes effect when it is deselected.
  std::atomic<int> Refs{1};
};

struct TGdiPen : TGdiObject {
  TGdiPen() : TGdiObject(TGdiObjectKind::Pen) {}
  int Style = PS_SOLID;  // PS_* with end cap, join and type bits
  int Width = 0;
  COLORREF Color = 0;
  bool Extended = false;
  bool UseDCColor = false;
  std::vector<DWORD> UserStyle;
  int BaseStyle() const { return Style & PS_STYLE_MASK; }
};

struct TGdiBrush : TGdiObject {
  TGdiBrush() : TGdiObject(TGdiObjectKind::Brush) {}
  UINT Style = BS_SOLID;
  COLORREF Color = 0;
  int Hatch = 0;
  bool UseDCColor = false;
  // Pattern brushes: 8x8 pixels, either monochrome bits (1 = background colour) or colours.
  bool PatternMono = false;
  std::array<uint8_t, 64> PatternBits{};
  std::array<COLORREF, 64> PatternColors{};
};

struct TGdiFont : TGdiObject {
  TGdiFont() : TGdiObject(TGdiObjectKind::Font) {}
  ~TGdiFont() override;
  LOGFONT Log;
  std::shared_ptr<TFontInstance> Instance;  // loaded on first use
  std::mutex InstanceLock;
};

struct TGdiBitmap : TGdiObject {
  TGdiBitmap() : TGdiObject(TGdiObjectKind::Bitmap) {}
  std::unique_ptr<TSurface> Owned;
  TSurface* Surface = nullptr;
  bool IsDIB = false;         // DIB sections keep their colour table in mono conversions
  HDC SelectedInto = nullptr;  // a bitmap is selected into at most one DC
};

// A region: y-x banded rectangles (sorted by top then left; rectangles of one band
// share top and bottom and do not touch each other).
struct TRegionData {
  std::vector<TRect> Rects;
  TRect Box() const;
  int Kind() const { return Rects.empty() ? NULLREGION : Rects.size() == 1 ? SIMPLEREGION : COMPLEXREGION; }
  void SetRect(const TRect& r);
  void Offset(int dx, int dy);
  bool Contains(int x, int y) const;
  static TRegionData Combine(const TRegionData& a, const TRegionData& b, int mode);
};

struct TGdiRegion : TGdiObject {
  TGdiRegion() : TGdiObject(TGdiObjectKind::Region) {}
  TRegionData Data;
};

struct TGdiPalette : TGdiObject {
  TGdiPalette() : TGdiObject(TGdiObjectKind::Palette) {}
  std::vector<PALETTEENTRY> Entries;
  // A bitmap's palette is a view of its colour table: entries read and written
  // through it are the surface's (the surface outlives the palette).
  TSurface* Linked = nullptr;
};
// A palette handle over a surface's colour table (see TGdiPalette::Linked).
HPALETTE CreatePaletteOverSurface(TSurface* Surface);


// ---------------------------------------------------------------------------
// Device contexts

HDC CreateCompatibleDC(HDC DC);
// A device context drawing on a surface the caller keeps alive (the window layer's
// client areas). Owner is an opaque tag for the window the DC belongs to.
HDC CreateDCForSurface(TSurface* Surface, void* Owner = nullptr);
void* GetDCOwner(HDC DC);
TSurface* GetDCSurface(HDC DC);
BOOL DeleteDC(HDC DC);
HGDIOBJ SelectObject(HDC DC, HGDIOBJ Obj);
HGDIOBJ GetCurrentObject(HDC DC, UINT Type);
int SaveDC(HDC DC);
BOOL RestoreDC(HDC DC, int Saved);  // negative: relative to the current level

// Colours and modes.
constexpr int TRANSPARENT = 1, OPAQUE = 2;
COLORREF SetTextColor(HDC DC, COLORREF Color);
COLORREF GetTextColor(HDC DC);
COLORREF SetBkColor(HDC DC, COLORREF Color);
COLORREF GetBkColor(HDC DC);
int SetBkMode(HDC DC, int Mode);
int GetBkMode(HDC DC);
COLORREF SetDCBrushColor(HDC DC, COLORREF Color);
COLORREF SetDCPenColor(HDC DC, COLORREF Color);
COLORREF GetNearestColor(HDC DC, COLORREF Color);

constexpr int R2_BLACK = 1, R2_NOTMERGEPEN = 2, R2_MASKNOTPEN = 3, R2_NOTCOPYPEN = 4,
              R2_MASKPENNOT = 5, R2_NOT = 6, R2_XORPEN = 7, R2_NOTMASKPEN = 8, R2_MASKPEN = 9,
              R2_NOTXORPEN = 10, R2_NOP = 11, R2_MERGENOTPEN = 12, R2_COPYPEN = 13,
              R2_MERGEPENNOT = 14, R2_MERGEPEN = 15, R2_WHITE = 16;
int SetROP2(HDC DC, int Mode);
int GetROP2(HDC DC);

constexpr int BLACKONWHITE = 1, WHITEONBLACK = 2, COLORONCOLOR = 3, HALFTONE = 4,
              STRETCH_ANDSCANS = 1, STRETCH_ORSCANS = 2, STRETCH_DELETESCANS = 3, STRETCH_HALFTONE = 4;
int SetStretchBltMode(HDC DC, int Mode);
int GetStretchBltMode(HDC DC);
constexpr int ALTERNATE = 1, WINDING = 2;
int SetPolyFillMode(HDC DC, int Mode);
BOOL SetBrushOrgEx(HDC DC, int X, int Y, TPoint* Old);
BOOL GetBrushOrgEx(HDC DC, TPoint* Out);

// Coordinates: device = logical - window origin + viewport origin.
constexpr int MM_TEXT = 1;
int SetMapMode(HDC DC, int Mode);
BOOL SetViewportOrgEx(HDC DC, int X, int Y, TPoint* Old);
BOOL GetViewportOrgEx(HDC DC, TPoint* Out);
BOOL OffsetViewportOrgEx(HDC DC, int DX, int DY, TPoint* Old);
BOOL SetWindowOrgEx(HDC DC, int X, int Y, TPoint* Old);
BOOL GetWindowOrgEx(HDC DC, TPoint* Out);
BOOL OffsetWindowOrgEx(HDC DC, int DX, int DY, TPoint* Old);
BOOL LPtoDP(HDC DC, TPoint* Points, int Count);
BOOL DPtoLP(HDC DC, TPoint* Points, int Count);

// Regions: sets of rectangles in device coordinates.
constexpr int RGN_AND = 1, RGN_OR = 2, RGN_XOR = 3, RGN_DIFF = 4, RGN_COPY = 5;
HRGN CreateRectRgn(int Left, int Top, int Right, int Bottom);
HRGN CreateRectRgnIndirect(const TRect& R);
// The shapes' regions cover what a pen-less Ellipse, RoundRect or Polygon fills.
HRGN CreateEllipticRgn(int Left, int Top, int Right, int Bottom);
HRGN CreateRoundRectRgn(int Left, int Top, int Right, int Bottom, int W, int H);
HRGN CreatePolygonRgn(const TPoint* Points, int Count, int FillMode);
int CombineRgn(HRGN Dest, HRGN Src1, HRGN Src2, int Mode);
BOOL SetRectRgn(HRGN Rgn, int Left, int Top, int Right, int Bottom);
int OffsetRgn(HRGN Rgn, int DX, int DY);
int GetRgnBox(HRGN Rgn, TRect* Out);
BOOL PtInRegion(HRGN Rgn, int X, int Y);
BOOL RectInRegion(HRGN Rgn, const TRect* R);
BOOL EqualRgn(HRGN A, HRGN B);
BOOL FillRgn(HDC DC, HRGN Rgn, HBRUSH Brush);
BOOL FrameRgn(HDC DC, HRGN Rgn, HBRUSH Brush, int W, int H);
// The region's rectangles, y-x banded, in device coordinates.
std::vector<TRect> GetRegionRects(HRGN Rgn);

// Clipping. The clip region is in device coordinates; the rectangle calls take
// logical ones. SelectClipRgn copies the region (nullptr removes clipping).
int SelectClipRgn(HDC DC, HRGN Rgn);
int ExtSelectClipRgn(HDC DC, HRGN Rgn, int Mode);
int IntersectClipRect(HDC DC, int Left, int Top, int Right, int Bottom);
int ExcludeClipRect(HDC DC, int Left, int Top, int Right, int Bottom);
int OffsetClipRgn(HDC DC, int DX, int DY);
int GetClipBox(HDC DC, TRect* Out);  // logical coordinates
int GetClipRgn(HDC DC, HRGN Rgn);    // 1 when a clip region exists, 0 when none
BOOL PtVisible(HDC DC, int X, int Y);
BOOL RectVisible(HDC DC, const TRect* R);

// Lines and shapes.
BOOL MoveToEx(HDC DC, int X, int Y, TPoint* Old);
BOOL GetCurrentPositionEx(HDC DC, TPoint* Out);
BOOL LineTo(HDC DC, int X, int Y);
BOOL Polyline(HDC DC, const TPoint* Points, int Count);
BOOL PolylineTo(HDC DC, const TPoint* Points, int Count);
BOOL PolyPolyline(HDC DC, const TPoint* Points, const DWORD* Counts, DWORD Polys);
BOOL Polygon(HDC DC, const TPoint* Points, int Count);
BOOL PolyPolygon(HDC DC, const TPoint* Points, const int* Counts, int Polys);
BOOL Rectangle(HDC DC, int Left, int Top, int Right, int Bottom);
BOOL RoundRect(HDC DC, int Left, int Top, int Right, int Bottom, int W, int H);
BOOL Ellipse(HDC DC, int Left, int Top, int Right, int Bottom);
BOOL Arc(HDC DC, int L, int T, int R, int B, int X1, int Y1, int X2, int Y2);
BOOL Pie(HDC DC, int L, int T, int R, int B, int X1, int Y1, int X2, int Y2);
BOOL Chord(HDC DC, int L, int T, int R, int B, int X1, int Y1, int X2, int Y2);
// Cubic Béziers: a start point and three points per curve (the To form starts at
// the current position and moves it to the last point).
BOOL PolyBezier(HDC DC, const TPoint* Points, DWORD Count);
BOOL PolyBezierTo(HDC DC, const TPoint* Points, DWORD Count);

// Paths. Between BeginPath and EndPath the line, curve, polygon and shape calls add
// figures to the DC's path (in device coordinates) instead of drawing; the ended path
// is then filled by the polygon fill mode, stroked with the pen, or made the clip
// region, and is gone afterwards.
BOOL BeginPath(HDC DC);
BOOL EndPath(HDC DC);
BOOL AbortPath(HDC DC);
BOOL CloseFigure(HDC DC);
BOOL FillPath(HDC DC);
BOOL StrokePath(HDC DC);
BOOL StrokeAndFillPath(HDC DC);
BOOL SelectClipPath(HDC DC, int Mode);
// Curves are flattened as they are recorded, so this only checks that a path is ready.
BOOL FlattenPath(HDC DC);
// Replaces the path by the outline of what stroking it with the current pen would paint.
BOOL WidenPath(HDC DC);
// The longest mitred join of a geometric pen, as a multiple of its width (10 at first).
BOOL SetMiterLimit(HDC DC, float Limit, float* Old);
BOOL GetMiterLimit(HDC DC, float* Out);
COLORREF SetPixel(HDC DC, int X, int Y, COLORREF Color);
BOOL SetPixelV(HDC DC, int X, int Y, COLORREF Color);
COLORREF GetPixel(HDC DC, int X, int Y);
int FillRect(HDC DC, const TRect* R, HBRUSH Brush);
// FillRect with a solid brush of Color made for the call.
void FillSolidRect(HDC DC, const TRect& R, COLORREF Color);
int FrameRect(HDC DC, const TRect* R, HBRUSH Brush);
BOOL InvertRect(HDC DC, const TRect* R);
// XORs a dotted frame (every other pixel) just inside R.
BOOL DrawFocusRect(HDC DC, const TRect* R);
using LINEDDAPROC = void (*)(int X, int Y, intptr_t Data);
// Calls Proc for every point of the line from (X1, Y1) to (X2, Y2), the last excluded.
BOOL LineDDA(int X1, int Y1, int X2, int Y2, LINEDDAPROC Proc, intptr_t Data);
BOOL ExtFloodFill(HDC DC, int X, int Y, COLORREF Color, UINT Type);
constexpr UINT FLOODFILLBORDER = 0, FLOODFILLSURFACE = 1;

// Edges (the classic 3D borders).
constexpr UINT BDR_RAISEDOUTER = 0x1, BDR_SUNKENOUTER = 0x2, BDR_RAISEDINNER = 0x4,
               BDR_SUNKENINNER = 0x8, BDR_OUTER = 0x3, BDR_INNER = 0xC, BDR_RAISED = 0x5,
               BDR_SUNKEN = 0xA;
constexpr UINT EDGE_RAISED = BDR_RAISEDOUTER | BDR_RAISEDINNER,
               EDGE_SUNKEN = BDR_SUNKENOUTER | BDR_SUNKENINNER,
               EDGE_ETCHED = BDR_SUNKENOUTER | BDR_RAISEDINNER,
               EDGE_BUMP = BDR_RAISEDOUTER | BDR_SUNKENINNER;
constexpr UINT BF_LEFT = 0x1, BF_TOP = 0x2, BF_RIGHT = 0x4, BF_BOTTOM = 0x8,
               BF_TOPLEFT = 0x3, BF_BOTTOMRIGHT = 0xC, BF_RECT = 0xF, BF_DIAGONAL = 0x10,
               BF_MIDDLE = 0x800, BF_SOFT = 0x1000, BF_ADJUST = 0x2000, BF_FLAT = 0x4000,
               BF_MONO = 0x8000;
BOOL DrawEdge(HDC DC, TRect* R, UINT Edge, UINT Flags);

// The classic frame controls the styled controls ask for: the check box and the
// combo-box drop-down button (other kinds draw nothing and answer FALSE).
constexpr UINT DFC_SCROLL = 3, DFC_BUTTON = 4;
constexpr UINT DFCS_BUTTONCHECK = 0x0, DFCS_BUTTON3STATE = 0x8, DFCS_SCROLLCOMBOBOX = 0x5, DFCS_INACTIVE = 0x100,
               DFCS_PUSHED = 0x200, DFCS_CHECKED = 0x400, DFCS_FLAT = 0x4000;
BOOL DrawFrameControl(HDC DC, TRect* R, UINT Type, UINT State);

// Raster operations (ROP3 codes).
constexpr DWORD SRCCOPY = 0x00CC0020, SRCPAINT = 0x00EE0086, SRCAND = 0x008800C6,
                SRCINVERT = 0x00660046, SRCERASE = 0x00440328, NOTSRCCOPY = 0x00330008,
                NOTSRCERASE = 0x001100A6, MERGECOPY = 0x00C000CA, MERGEPAINT = 0x00BB0226,
                PATCOPY = 0x00F00021, PATPAINT = 0x00FB0A09, PATINVERT = 0x005A0049,
                DSTINVERT = 0x00550009, BLACKNESS = 0x00000042, WHITENESS = 0x00FF0062;
BOOL PatBlt(HDC DC, int X, int Y, int W, int H, DWORD Rop);
BOOL BitBlt(HDC Dest, int X, int Y, int W, int H, HDC Src, int SX, int SY, DWORD Rop);
// Negative extents mirror; a mono source is expanded by the destination's text (0 bits)
// and background (1 bits) colours; a colour source going to mono gives 1 where it
// matches the source's background colour.
BOOL StretchBlt(HDC Dest, int X, int Y, int W, int H, HDC Src, int SX, int SY, int SW, int SH, DWORD Rop);
// Copies through a mask: where the mask bit is 1 the foreground ROP applies, else the background one.
BOOL MaskBlt(HDC Dest, int X, int Y, int W, int H, HDC Src, int SX, int SY, HBITMAP Mask, int MX,
             int MY, DWORD Rop);
constexpr DWORD MAKEROP4(DWORD Fore, DWORD Back) { return ((Back << 8) & 0xFF000000) | Fore; }
// Stretches Src onto Dest leaving the pixels of the Transparent colour out.
BOOL TransparentBlt(HDC Dest, int X, int Y, int W, int H, HDC Src, int SX, int SY, int SW, int SH,
                    UINT Transparent);

// DIB transfers.
int StretchDIBits(HDC DC, int X, int Y, int W, int H, int SX, int SY, int SW, int SH, const void* Bits,
                  const BITMAPINFO* Info, UINT Usage, DWORD Rop);
int SetDIBitsToDevice(HDC DC, int X, int Y, DWORD W, DWORD H, int SX, int SY, UINT StartScan,
                      UINT Lines, const void* Bits, const BITMAPINFO* Info, UINT Usage);
// Reads rows of a bitmap in the format the header asks; with Bits nullptr fills the header.
int GetDIBits(HDC DC, HBITMAP Bitmap, UINT Start, UINT Lines, void* Bits, BITMAPINFO* Info, UINT Usage);
int SetDIBits(HDC DC, HBITMAP Bitmap, UINT Start, UINT Lines, const void* Bits, const BITMAPINFO* Info,
              UINT Usage);
UINT GetDIBColorTable(HDC DC, UINT Start, UINT Count, RGBQUAD* Out);
UINT SetDIBColorTable(HDC DC, UINT Start, UINT Count, const RGBQUAD* Colors);

// Palettes (a table of entries; the true-colour screen realises nothing).
struct LOGPALETTE {
  WORD palVersion = 0x300;
  std::vector<PALETTEENTRY> palPalEntry;
};
HPALETTE CreatePalette(const LOGPALETTE* Pal);
HPALETTE CreateHalftonePalette(HDC DC);
UINT GetPaletteEntries(HPALETTE Pal, UINT Start, UINT Count, PALETTEENTRY* Out);
UINT SetPaletteEntries(HPALETTE Pal, UINT Start, UINT Count, const PALETTEENTRY* Entries);
HPALETTE SelectPalette(HDC DC, HPALETTE Pal, BOOL ForceBackground);
UINT RealizePalette(HDC DC);

// Gradients.
struct TRIVERTEX {
  LONG x = 0, y = 0;
  COLOR16 Red = 0, Green = 0, Blue = 0, Alpha = 0;
};
struct GRADIENT_RECT {
  UINT UpperLeft = 0, LowerRight = 0;
};
constexpr UINT GRADIENT_FILL_RECT_H = 0, GRADIENT_FILL_RECT_V = 1;
BOOL GradientFill(HDC DC, const TRIVERTEX* Vertices, UINT NumVertices, const GRADIENT_RECT* Rects,
                  UINT NumRects, UINT Mode);

// Blends a 32-bit source with per-pixel or constant alpha.
struct BLENDFUNCTION {
  uint8_t BlendOp = 0, BlendFlags = 0, SourceConstantAlpha = 255, AlphaFormat = 0;
};
constexpr uint8_t AC_SRC_OVER = 0, AC_SRC_ALPHA = 1;
BOOL AlphaBlend(HDC Dest, int X, int Y, int W, int H, HDC Src, int SX, int SY, int SW, int SH,
                BLENDFUNCTION Blend);

// Device capabilities of the true-colour 96 dpi screen and of memory DCs.
constexpr int DRIVERVERSION = 0, TECHNOLOGY = 2, HORZSIZE = 4, VERTSIZE = 6, HORZRES = 8,
              VERTRES = 10, BITSPIXEL = 12, PLANES = 14, NUMBRUSHES = 16, NUMPENS = 18,
              NUMFONTS = 22, NUMCOLORS = 24, RASTERCAPS = 38, LOGPIXELSX = 88, LOGPIXELSY = 90,
              SIZEPALETTE = 104, NUMRESERVED = 106, COLORRES = 108, PHYSICALWIDTH = 110,
              PHYSICALHEIGHT = 111, PHYSICALOFFSETX = 112, PHYSICALOFFSETY = 113,
              SHADEBLENDCAPS = 120;
constexpr int RC_PALETTE = 0x0100, RC_BITBLT = 1, RC_STRETCHBLT = 0x0800, RC_DI_BITMAP = 0x0080;
int GetDeviceCaps(HDC DC, int Index);
// The size of the pretend screen (set by the window layer; 1024 x 768 by default).
void SetScreenSize(int Width, int Height);

// ---------------------------------------------------------------------------
// Text

constexpr UINT TA_NOUPDATECP = 0, TA_UPDATECP = 1, TA_LEFT = 0, TA_RIGHT = 2, TA_CENTER = 6,
               TA_TOP = 0, TA_BOTTOM = 8, TA_BASELINE = 24, TA_RTLREADING = 256;
UINT SetTextAlign(HDC DC, UINT Align);
UINT GetTextAlign(HDC DC);
int SetTextCharacterExtra(HDC DC, int Extra);

constexpr UINT ETO_OPAQUE = 0x2, ETO_CLIPPED = 0x4, ETO_RTLREADING = 0x80;
// Text is UTF-8. Dx, when given, holds one advance per character (code point).
BOOL TextOut(HDC DC, int X, int Y, std::string_view Text);
BOOL ExtTextOut(HDC DC, int X, int Y, UINT Options, const TRect* R, std::string_view Text,
                const int* Dx = nullptr);
BOOL GetTextExtentPoint32(HDC DC, std::string_view Text, TSize* Size);
inline BOOL GetTextExtentPoint(HDC DC, std::string_view Text, TSize* Size) {
  return GetTextExtentPoint32(DC, Text, Size);
}
BOOL GetTextMetrics(HDC DC, TEXTMETRIC* Out);
String GetTextFace(HDC DC);

// Glyph metrics of one character in the selected font (GGO_METRICS only: no outline
// or bitmap data is returned), rotated by the font's escapement.
struct GLYPHMETRICS {
  UINT gmBlackBoxX = 0, gmBlackBoxY = 0;
  TPoint gmptGlyphOrigin;  // upper-left corner of the black box relative to the origin, y up
  int16_t gmCellIncX = 0, gmCellIncY = 0;
};
struct MAT2 {
  int32_t eM11 = 0x10000, eM12 = 0, eM21 = 0, eM22 = 0x10000;  // 16.16 fixed point
};
constexpr UINT GGO_METRICS = 0;
constexpr DWORD GDI_ERROR = 0xFFFFFFFF;
DWORD GetGlyphOutline(HDC DC, uint32_t Char, UINT Format, GLYPHMETRICS* Metrics, DWORD BufferSize, void* Buffer,
                      const MAT2* Transform);

constexpr UINT DT_TOP = 0x0, DT_LEFT = 0x0, DT_CENTER = 0x1, DT_RIGHT = 0x2, DT_VCENTER = 0x4,
               DT_BOTTOM = 0x8, DT_WORDBREAK = 0x10, DT_SINGLELINE = 0x20, DT_EXPANDTABS = 0x40,
               DT_TABSTOP = 0x80, DT_NOCLIP = 0x100, DT_EXTERNALLEADING = 0x200,
               DT_CALCRECT = 0x400, DT_NOPREFIX = 0x800, DT_INTERNAL = 0x1000,
               DT_EDITCONTROL = 0x2000, DT_PATH_ELLIPSIS = 0x4000, DT_END_ELLIPSIS = 0x8000,
               DT_MODIFYSTRING = 0x10000, DT_RTLREADING = 0x20000, DT_WORD_ELLIPSIS = 0x40000,
               DT_NOFULLWIDTHCHARBREAK = 0x80000, DT_HIDEPREFIX = 0x100000,
               DT_PREFIXONLY = 0x200000;
// Returns the height of the text drawn (or measured, with DT_CALCRECT, which then
// also sets R's right and bottom).
int DrawText(HDC DC, std::string_view Text, int Count, TRect* R, UINT Format);

// The face a Windows face name stands for here (the fontconfig family).
String MapFontFace(const String& Face);

