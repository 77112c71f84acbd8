// The GUI framework's graphics classes over the GDI-like layer: colours and the
// system colour constants, TPen, TBrush and TFont with change notification, TCanvas,
// the TGraphic family (TBitmap, TIcon, TMetafile) and TPicture.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <vector>

#include "classes.h"
#include "gdi.h"
#include "rtltypes.h"

// ---------------------------------------------------------------------------
// Colours

// A colour: 0x00bbggrr, or a system colour index in the low byte with 0xFF000000 set.
using TColor = int32_t;

constexpr TColor clSystemColor = static_cast<TColor>(0xFF000000);
constexpr TColor clBlack = 0x000000, clMaroon = 0x000080, clGreen = 0x008000, clOlive = 0x008080,
                 clNavy = 0x800000, clPurple = 0x800080, clTeal = 0x808000, clGray = 0x808080,
                 clSilver = 0xC0C0C0, clRed = 0x0000FF, clLime = 0x00FF00, clYellow = 0x00FFFF,
                 clBlue = 0xFF0000, clFuchsia = 0xFF00FF, clAqua = 0xFFFF00, clWhite = 0xFFFFFF,
                 clLtGray = 0xC0C0C0, clDkGray = 0x808080, clMoneyGreen = 0xC0DCC0,
                 clSkyBlue = 0xF0CAA6, clCream = 0xF0FBFF, clMedGray = 0xA4A0A0;
constexpr TColor clNone = 0x1FFFFFFF, clDefault = 0x20000000;
constexpr TColor clScrollBar = clSystemColor | COLOR_SCROLLBAR,
                 clBackground = clSystemColor | COLOR_BACKGROUND,
                 clActiveCaption = clSystemColor | COLOR_ACTIVECAPTION,
                 clInactiveCaption = clSystemColor | COLOR_INACTIVECAPTION,
                 clMenu = clSystemColor | COLOR_MENU, clWindow = clSystemColor | COLOR_WINDOW,
                 clWindowFrame = clSystemColor | COLOR_WINDOWFRAME,
                 clMenuText = clSystemColor | COLOR_MENUTEXT,
                 clWindowText = clSystemColor | COLOR_WINDOWTEXT,
                 clCaptionText = clSystemColor | COLOR_CAPTIONTEXT,
                 clActiveBorder = clSystemColor | COLOR_ACTIVEBORDER,
                 clInactiveBorder = clSystemColor | COLOR_INACTIVEBORDER,
                 clAppWorkSpace = clSystemColor | COLOR_APPWORKSPACE,
                 clHighlight = clSystemColor | COLOR_HIGHLIGHT,
                 clHighlightText = clSystemColor | COLOR_HIGHLIGHTTEXT,
                 clBtnFace = clSystemColor | COLOR_BTNFACE, clBtnShadow = clSystemColor | COLOR_BTNSHADOW,
                 clGrayText = clSystemColor | COLOR_GRAYTEXT, clBtnText = clSystemColor | COLOR_BTNTEXT,
                 clInactiveCaptionText = clSystemColor | COLOR_INACTIVECAPTIONTEXT,
                 clBtnHighlight = clSystemColor | COLOR_BTNHIGHLIGHT,
                 cl3DDkShadow = clSystemColor | COLOR_3DDKSHADOW, cl3DLight = clSystemColor | COLOR_3DLIGHT,
                 clInfoText = clSystemColor | COLOR_INFOTEXT, clInfoBk = clSystemColor | COLOR_INFOBK,
                 clHotLight = clSystemColor | COLOR_HOTLIGHT,
                 clGradientActiveCaption = clSystemColor | COLOR_GRADIENTACTIVECAPTION,
                 clGradientInactiveCaption = clSystemColor | COLOR_GRADIENTINACTIVECAPTION,
                 clMenuHighlight = clSystemColor | COLOR_MENUHILIGHT, clMenuBar = clSystemColor | COLOR_MENUBAR;

// The colour of a framework colour name ("clBtnFace", "clRed"), as stored forms
// name colours; false for an unknown name.
bool IdentToColor(const String& Ident, TColor& Color);

// A plain RGB value: system colours resolved through GetSysColor; others unchanged.
inline int32_t ColorToRGB(TColor Color) {
  return Color < 0 ? static_cast<int32_t>(GetSysColor(Color & 0xFF)) : Color;
}
// The COLORREF the device-context calls take: ColorToRGB without the upper byte.
inline COLORREF ColorToColorRef(TColor Color) { return COLORREF(ColorToRGB(Color)) & 0xFFFFFF; }

// ---------------------------------------------------------------------------
// Pens, brushes, fonts

enum class TPenStyle { psSolid, psDash, psDot, psDashDot, psDashDotDot, psClear, psInsideFrame, psUserStyle, psAlternate };
enum class TPenMode {
  pmBlack, pmWhite, pmNop, pmNot, pmCopy, pmNotCopy, pmMergePenNot, pmMaskPenNot,
  pmMergeNotPen, pmMaskNotPen, pmMerge, pmNotMerge, pmMask, pmNotMask, pmXor, pmNotXor
};
enum class TBrushStyle { bsSolid, bsClear, bsHorizontal, bsVertical, bsFDiagonal, bsBDiagonal, bsCross, bsDiagCross };
enum class TFontStyle { fsBold, fsItalic, fsUnderline, fsStrikeOut };
using TFontStyles = TSet<TFontStyle>;
enum class TFontPitch { fpDefault, fpVariable, fpFixed };
using TFontCharset = uint8_t;
using TFontName = String;
// The ROP2 code of a pen mode.
int PenModeToRop2(TPenMode Mode);

class TBitmap;

// Base of the pen, brush and font: a GDI object made on demand, and OnChange.
class TGraphicsObject : public TPersistent {
 public:
  TNotifyEvent OnChange;
  // Serialises use across threads that share one object.
  void Lock() {}
  void Unlock() {}

 protected:
  virtual void Changed();
};

class TPen : public TGraphicsObject {
 public:
  TPen();
  ~TPen() override;
  TColor GetColor() const { return FColor; }
  void SetColor(TColor v);
  int32_t GetWidth() const { return FWidth; }
  void SetWidth(int32_t v);
  TPenStyle GetStyle() const { return FStyle; }
  void SetStyle(TPenStyle v);
  TPenMode GetMode() const { return FMode; }
  void SetMode(TPenMode v);
  // The pen's GDI object, made on first use; SetHandle takes the values of another pen.
  HPEN GetHandle();
  void SetHandle(HPEN v);
  void Assign(TPersistent* Source) override;

 private:
  void FreeHandle();
  TColor FColor = clBlack;
  int32_t FWidth = 1;
  TPenStyle FStyle = TPenStyle::psSolid;
  TPenMode FMode = TPenMode::pmCopy;
  HPEN FHandle = nullptr;
};

class TBrush : public TGraphicsObject {
 public:
  TBrush();
  ~TBrush() override;
  TColor GetColor() const { return FColor; }
  void SetColor(TColor v);
  TBrushStyle GetStyle() const { return FStyle; }
  void SetStyle(TBrushStyle v);
  // A pattern bitmap (not owned); the brush then paints its top-left 8x8 pixels.
  TBitmap* GetBitmap() const { return FBitmap; }
  void SetBitmap(TBitmap* v);
  HBRUSH GetHandle();
  void SetHandle(HBRUSH v);
  void Assign(TPersistent* Source) override;

 private:
  void FreeHandle();
  TColor FColor = clWhite;
  TBrushStyle FStyle = TBrushStyle::bsSolid;
  TBitmap* FBitmap = nullptr;
  HBRUSH FHandle = nullptr;
};

class TFont : public TGraphicsObject {
 public:
  TFont();
  ~TFont() override;
  const String& GetName() const { return FName; }
  void SetName(const String& v);
  // Size in points at PixelsPerInch; Height in pixels (negative: character height).
  int32_t GetSize() const;
  void SetSize(int32_t v);
  int32_t GetHeight() const { return FHeight; }
  void SetHeight(int32_t v);
  TColor GetColor() const { return FColor; }
  void SetColor(TColor v);
  TFontStyles GetStyle() const { return FStyle; }
  void SetStyle(TFontStyles v);
  TFontCharset GetCharset() const { return FCharset; }
  void SetCharset(TFontCharset v);
  TFontPitch GetPitch() const { return FPitch; }
  void SetPitch(TFontPitch v);
  // Escapement in tenths of a degree, counter-clockwise.
  int32_t GetOrientation() const { return FOrientation; }
  void SetOrientation(int32_t v);
  int32_t PixelsPerInch = 96;
  HFONT GetHandle();
  // Takes the face, height, style, charset and escapement of a font handle.
  void SetHandle(HFONT v);
  void Assign(TPersistent* Source) override;

 private:
  void FreeHandle();
  String FName = "MS Sans Serif";
  int32_t FHeight = -11;
  TColor FColor = clWindowText;
  TFontStyles FStyle;
  TFontCharset FCharset = DEFAULT_CHARSET;
  TFontPitch FPitch = TFontPitch::fpDefault;
  int32_t FOrientation = 0;
  HFONT FHandle = nullptr;
};

// ---------------------------------------------------------------------------
// Canvas

using TCopyMode = int32_t;
constexpr TCopyMode cmBlackness = BLACKNESS, cmDstInvert = DSTINVERT, cmMergeCopy = MERGECOPY,
                    cmMergePaint = MERGEPAINT, cmNotSrcCopy = NOTSRCCOPY, cmNotSrcErase = NOTSRCERASE,
                    cmPatCopy = PATCOPY, cmPatInvert = PATINVERT, cmPatPaint = PATPAINT,
                    cmSrcAnd = SRCAND, cmSrcCopy = SRCCOPY, cmSrcErase = SRCERASE,
                    cmSrcInvert = SRCINVERT, cmSrcPaint = SRCPAINT, cmWhiteness = WHITENESS;
enum class TFillStyle { fsSurface, fsBorder };

class TGraphic;

// Drawing through a device context with the canvas's pen, brush and font, which are
// selected into it before each call.
class TCanvas : public TPersistent {
 public:
  TCanvas();
  ~TCanvas() override;

  HDC GetHandle();
  // Hands the canvas a device context it does not own (nullptr detaches it).
  void SetHandle(HDC v);
  bool HandleAllocated() const { return FHandle != nullptr; }
  TPen* GetPen() { return FPen.get(); }
  void SetPen(TPen* v) { FPen->Assign(v); }
  TBrush* GetBrush() { return FBrush.get(); }
  void SetBrush(TBrush* v) { FBrush->Assign(v); }
  TFont* GetFont() { return FFont.get(); }
  void SetFont(TFont* v) { FFont->Assign(v); }
  TPoint GetPenPos();
  void SetPenPos(TPoint v);
  TColor GetPixel(int32_t X, int32_t Y);
  void SetPixel(int32_t X, int32_t Y, TColor v);
  TCopyMode GetCopyMode() const { return FCopyMode; }
  void SetCopyMode(TCopyMode v) { FCopyMode = v; }
  // The clip box in logical coordinates.
  TRect GetClipRect();
  int32_t TextFlags = 0;  // ETO_* flags for TextOut and TextRect

  void Lock();
  void Unlock();
  bool TryLock();
  int32_t GetLockCount() const { return FLockCount; }

  void MoveTo(int32_t X, int32_t Y);
  void LineTo(int32_t X, int32_t Y);
  void Rectangle(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2);
  void Rectangle(const TRect& R) { Rectangle(R.Left, R.Top, R.Right, R.Bottom); }
  void Ellipse(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2);
  void Ellipse(const TRect& R) { Ellipse(R.Left, R.Top, R.Right, R.Bottom); }
  void RoundRect(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, int32_t X3, int32_t Y3);
  void Arc(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, int32_t X3, int32_t Y3, int32_t X4, int32_t Y4);
  void Pie(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, int32_t X3, int32_t Y3, int32_t X4, int32_t Y4);
  void Chord(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, int32_t X3, int32_t Y3, int32_t X4, int32_t Y4);
  void Polygon(std::span<const TPoint> Points);
  void Polygon(std::initializer_list<TPoint> Points) { Polygon(std::span<const TPoint>(Points.begin(), Points.size())); }
  void Polyline(std::span<const TPoint> Points);
  void Polyline(std::initializer_list<TPoint> Points) { Polyline(std::span<const TPoint>(Points.begin(), Points.size())); }
  void FillRect(const TRect& R);
  void FrameRect(const TRect& R);
  void DrawFocusRect(const TRect& R);
  void FloodFill(int32_t X, int32_t Y, TColor Color, TFillStyle FillStyle);
  void CopyRect(const TRect& Dest, TCanvas* Canvas, const TRect& Source);
  void Draw(int32_t X, int32_t Y, TGraphic* Graphic);
  void StretchDraw(const TRect& R, TGraphic* Graphic);
  // Copies Source of Bitmap onto Dest, painting the pixels of Color with the brush.
  void BrushCopy(const TRect& Dest, TBitmap* Bitmap, const TRect& Source, TColor Color);
  void TextOut(int32_t X, int32_t Y, const String& Text);
  void TextRect(const TRect& R, int32_t X, int32_t Y, const String& Text);
  TSize TextExtent(const String& Text);
  int32_t TextWidth(const String& Text) { return TextExtent(Text).cx; }
  int32_t TextHeight(const String& Text) { return TextExtent(Text).cy; }
  // Deselects the pen, brush and font so that their handles may change.
  void Refresh();

  TNotifyEvent OnChange;
  TNotifyEvent OnChanging;

 protected:
  // Makes a device context when the canvas has none (TBitmap's canvas selects its bitmap).
  virtual void CreateHandle() {}
  virtual void Changing();
  virtual void Changed();
  enum TState : uint8_t { csHandleValid = 1, csFontValid = 2, csPenValid = 4, csBrushValid = 8 };
  void RequiredState(uint8_t State);
  void DeselectHandles();
  HDC FHandle = nullptr;

 private:
  std::unique_ptr<TFont> FFont;
  std::unique_ptr<TPen> FPen;
  std::unique_ptr<TBrush> FBrush;
  uint8_t FState = 0;
  TCopyMode FCopyMode = cmSrcCopy;
  int32_t FLockCount = 0;
  HGDIOBJ FOldPen = nullptr, FOldBrush = nullptr, FOldFont = nullptr;
};

// ---------------------------------------------------------------------------
// Graphics

class TGraphic : public TPersistent {
 public:
  virtual bool GetEmpty() const = 0;
  virtual int32_t GetWidth() const = 0;
  virtual void SetWidth(int32_t v) = 0;
  virtual int32_t GetHeight() const = 0;
  virtual void SetHeight(int32_t v) = 0;
  virtual bool GetTransparent() const { return FTransparent; }
  virtual void SetTransparent(bool v);
  bool GetModified() const { return FModified; }
  void SetModified(bool v) { FModified = v; }
  virtual void LoadFromStream(TStream* Stream) = 0;
  virtual void SaveToStream(TStream* Stream) = 0;
  void LoadFromFile(const String& FileName);
  void SaveToFile(const String& FileName);
  // Draws the graphic stretched into Rect of a canvas.
  virtual void Draw(TCanvas* ACanvas, const TRect& Rect) = 0;
  TNotifyEvent OnChange;

 protected:
  virtual void Changed(TObject* Sender);
  bool FTransparent = false;
  bool FModified = false;
};

enum class TPixelFormat { pfDevice, pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfCustom };
enum class TTransparentMode { tmAuto, tmFixed };
enum class TBitmapHandleType { bmDIB, bmDDB };

class TBitmap;

class TBitmapCanvas : public TCanvas {
 public:
  explicit TBitmapCanvas(TBitmap* Bitmap) : FBitmap(Bitmap) {}
  ~TBitmapCanvas() override;
  // Releases the device context (the bitmap is about to change).
  void FreeContext();

 protected:
  void CreateHandle() override;

 private:
  TBitmap* FBitmap;
  HBITMAP FOldBitmap = nullptr;
};

// A device-independent bitmap: bottom-up rows, 32-bit aligned, reachable through
// ScanLine, with a Canvas and a Handle over the same memory.
class TBitmap : public TGraphic {
 public:
  TBitmap();
  ~TBitmap() override;

  bool GetEmpty() const override { return FWidth == 0 || FHeight == 0; }
  int32_t GetWidth() const override { return FWidth; }
  void SetWidth(int32_t v) override { SetSize(v, FHeight); }
  int32_t GetHeight() const override { return FHeight; }
  void SetHeight(int32_t v) override { SetSize(FWidth, v); }
  // Resizes keeping the top-left content; new area is zero (black / index 0).
  void SetSize(int32_t W, int32_t H);
  // A device-format bitmap reports the format of its memory (32 bits) once it has some.
  TPixelFormat GetPixelFormat() const {
    return (FPixelFormat == TPixelFormat::pfDevice && FHandle) ? TPixelFormat::pf32bit : FPixelFormat;
  }
  // Converts the pixels to the new format, keeping the picture.
  void SetPixelFormat(TPixelFormat v);
  bool GetMonochrome() const { return FPixelFormat == TPixelFormat::pf1bit; }
  void SetMonochrome(bool v);
  TBitmapHandleType GetHandleType() const { return TBitmapHandleType::bmDIB; }
  void SetHandleType(TBitmapHandleType) {}
  // Row y (0 = top); raises EInvalidGraphic outside 0..Height-1.
  uint8_t* ScanLine(int32_t Row);
  int32_t RowSize() const;
  TCanvas* GetCanvas();
  HBITMAP GetHandle();
  // Takes ownership of a bitmap handle (its surface becomes this bitmap's memory).
  void SetHandle(HBITMAP v);
  // Hands the handle over to the caller; the bitmap becomes empty.
  HBITMAP ReleaseHandle();
  // The colour table of indexed formats (2, 16 or 256 entries).
  std::vector<RGBQUAD> GetColorTable() const;
  void SetColorTable(const std::vector<RGBQUAD>& Table);
  // A palette handle over the colour table, for code that sets entries through it.
  HPALETTE GetPalette();
  void SetPalette(HPALETTE v);
  bool IgnorePalette = false;
  TColor GetTransparentColor();
  void SetTransparentColor(TColor v);
  TTransparentMode GetTransparentMode() const { return FTransparentMode; }
  void SetTransparentMode(TTransparentMode v);
  void Dormant() {}
  void FreeImage() {}
  void Assign(TPersistent* Source) override;
  // BMP files (BITMAPFILEHEADER + BITMAPINFOHEADER + colour table + rows).
  void LoadFromStream(TStream* Stream) override;
  void SaveToStream(TStream* Stream) override;
  // A BMP resource compiled into the program; raises EInvalidGraphic when missing.
  void LoadFromResourceName(const String& Name);
  void Draw(TCanvas* ACanvas, const TRect& Rect) override;
  // The surface holding the pixels (nullptr when empty).
  TSurface* GetSurface() const;

 private:
  friend class TBitmapCanvas;
  void Recreate(int32_t W, int32_t H, TPixelFormat F, bool Keep);
  void DetachCanvas();
  int32_t FWidth = 0, FHeight = 0;
  TPixelFormat FPixelFormat = TPixelFormat::pfDevice;
  HBITMAP FHandle = nullptr;
  HPALETTE FPalette = nullptr;
  std::unique_ptr<TBitmapCanvas> FCanvas;
  TColor FTransparentColor = clDefault;
  TTransparentMode FTransparentMode = TTransparentMode::tmAuto;
};

// An icon: a colour image and a 1-bit mask (1 = transparent), drawn by the mask.
struct TIconImage;
using HICON = TIconImage*;
using HCURSOR = TIconImage*;
struct TIconImage {
  std::unique_ptr<TSurface> Color;  // 32-bit, may carry per-pixel alpha
  std::unique_ptr<TSurface> Mask;   // 1-bit, 1 where transparent
  bool IsIcon = true;
  TPoint HotSpot;  // cursors
  bool HasAlpha = false;
};
// Builds an icon or cursor from a colour bitmap and a mask bitmap (copied).
HICON CreateIconFromBitmaps(HBITMAP Color, HBITMAP Mask, bool IsIcon, TPoint HotSpot);
HICON CopyIcon(HICON Icon);
struct ICONINFO {
  BOOL fIcon = TRUE;
  DWORD xHotspot = 0, yHotspot = 0;
  HBITMAP hbmMask = nullptr;   // 1-bit, 1 where transparent
  HBITMAP hbmColor = nullptr;  // 32-bit
};
// New bitmaps (the caller deletes them) holding copies of the icon's images.
bool GetIconInfo(HICON Icon, ICONINFO* Info);
bool DestroyIcon(HICON Icon);
constexpr UINT DI_MASK = 1, DI_IMAGE = 2, DI_NORMAL = 3;
bool DrawIconEx(HDC DC, int X, int Y, HICON Icon, int W, int H, UINT Step, HBRUSH Flicker, UINT Flags);
inline bool DrawIcon(HDC DC, int X, int Y, HICON Icon) { return DrawIconEx(DC, X, Y, Icon, 0, 0, 0, nullptr, DI_NORMAL); }

// Named images compiled into the program (bitmaps, icons, cursors as BMP/ICO/CUR
// bytes); the resources unit registers them at start.
void RegisterResource(const String& Name, std::vector<uint8_t> Data);
const std::vector<uint8_t>* FindResource(const String& Name);
// A cursor or icon from an ICO/CUR resource (nullptr when missing or unreadable).
HCURSOR LoadCursorFromResource(const String& Name);
HICON LoadIconFromResource(const String& Name);
// One colour replacement of a mapped bitmap resource.
struct TColorMap {
  COLORREF From = 0, To = 0;
};
// An indexed BMP resource whose colour-table entries equal to a From colour show the
// matching To colour instead (the first matching pair wins); nullptr when missing.
HBITMAP CreateMappedBitmap(const String& Name, const std::vector<TColorMap>& Map);

class TIcon : public TGraphic {
 public:
  TIcon();
  ~TIcon() override;
  bool GetEmpty() const override { return FHandle == nullptr; }
  int32_t GetWidth() const override;
  void SetWidth(int32_t) override {}
  int32_t GetHeight() const override;
  void SetHeight(int32_t) override {}
  HICON GetHandle() const { return FHandle; }
  // Takes ownership of the icon handle.
  void SetHandle(HICON v);
  HICON ReleaseHandle();
  void Assign(TPersistent* Source) override;
  // ICO files: the first image of the directory.
  void LoadFromStream(TStream* Stream) override;
  void SaveToStream(TStream* Stream) override;
  void LoadFromResourceName(const String& Name);
  void Draw(TCanvas* ACanvas, const TRect& Rect) override;

 private:
  HICON FHandle = nullptr;
};

// A Windows or enhanced metafile: its records, played on a canvas when drawn.
class TMetafile : public TGraphic {
 public:
  bool GetEmpty() const override { return FData.empty(); }
  // The size in pixels at 96 dpi (from the header or the window records).
  int32_t GetWidth() const override { return FWidth; }
  void SetWidth(int32_t v) override { FWidth = v; }
  int32_t GetHeight() const override { return FHeight; }
  void SetHeight(int32_t v) override { FHeight = v; }
  bool Enhanced = true;
  // Raises EInvalidGraphic for data that is not a metafile.
  void LoadFromStream(TStream* Stream) override;
  void SaveToStream(TStream* Stream) override;
  // Plays the records scaled into Rect.
  void Draw(TCanvas* ACanvas, const TRect& Rect) override;

 private:
  int32_t FWidth = 0, FHeight = 0;
  std::vector<uint8_t> FData;
};

// Holds one graphic of any kind.
class TPicture : public TPersistent {
 public:
  TPicture();
  ~TPicture() override;
  TGraphic* GetGraphic() const { return FGraphic.get(); }
  // Takes a copy of Value (nullptr clears).
  void SetGraphic(TGraphic* Value);
  // The graphic as a bitmap, replacing another kind by an empty bitmap.
  TBitmap* GetBitmap();
  TIcon* GetIcon();
  int32_t GetWidth() const { return FGraphic ? FGraphic->GetWidth() : 0; }
  int32_t GetHeight() const { return FGraphic ? FGraphic->GetHeight() : 0; }
  void Assign(TPersistent* Source) override;
  // By extension: .bmp/.dib bitmaps, .ico icons; others raise EInvalidGraphic.
  void LoadFromFile(const String& FileName);
  void SaveToFile(const String& FileName);
  TNotifyEvent OnChange;

 private:
  void Changed(TObject* Sender);
  std::unique_ptr<TGraphic> FGraphic;
};

TARNWICK_EXCEPTION(EInvalidGraphic, Exception);
TARNWICK_EXCEPTION(EInvalidGraphicOperation, Exception);
