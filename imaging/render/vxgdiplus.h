// Antialiased drawing for the views: TVXCanvas wraps a framework TCanvas and draws
// either through it or, when the GDI+ library is present, through GDI+ with
// antialiasing and transparency. TVXPen and TVXBrush keep a GDI+ pen and brush that
// match the canvas's TPen and TBrush. The library is loaded on demand and counted.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "gdiplus.h"
#include "graphics.h"

// True after the unit starts; while false GDI+ is never loaded.
extern bool VXUseGDIPlus;
// Stands in for loading the library by name: reports whether it is present
// (the default says yes). Tests replace it to exercise the plain-canvas path.
extern std::function<bool()> VXGDIPlusLibraryPresent;

bool VXGDIPlusLoaded();
bool VXGDIPlusUsable();
// Counted load and release; the library stays loaded while the count is positive.
void VXLoadGDIPlus();
void VXUnloadGDIPlus();
int32_t VXGDIPlusLoadCount();

class TVXPen : public TObject {
 public:
  explicit TVXPen(TPen* Pen);
  ~TVXPen() override;
  uint32_t GetARGB() const;
  void Recreate();
  TColor GetColor() const { return FColor; }
  void SetColor(TColor Value);
  int32_t GetTransparency() const { return FTransparency; }
  void SetTransparency(int32_t Alpha);
  float GetWidth() const { return FWidth; }
  void SetWidth(float Value);
  TPenStyle GetStyle() const { return FStyle; }
  void SetStyle(TPenStyle Value);
  TPenMode GetMode() const { return FMode; }
  void SetMode(TPenMode Value);
  void SetHandle(HPEN Handle);
  // Makes the pen a solid geometric one of its width and colour whose strokes end
  // and turn in round caps and joins, on the plain canvas and through GDI+ alike.
  void SetRoundEnds();
  GpPen* GetGdiPen() const { return FGdiPen; }
  TPen* GetPen() const { return FPen; }

 private:
  GpPen* FGdiPen = nullptr;
  TPen* FPen;
  TColor FColor;
  int32_t FTransparency = 255;
  float FWidth;
  TPenStyle FStyle;
  TPenMode FMode;
};

class TVXBrush : public TObject {
 public:
  explicit TVXBrush(TBrush* Brush);
  ~TVXBrush() override;
  uint32_t GetARGB() const;
  void Recreate();
  TColor GetColor() const { return FColor; }
  void SetColor(TColor Value);
  int32_t GetTransparency() const { return FTransparency; }
  void SetTransparency(int32_t Alpha);
  TBrushStyle GetStyle() const { return FStyle; }
  void SetStyle(TBrushStyle Value);
  TColor GetBackColor() const { return FBackColor; }
  int32_t GetBackTransparency() const { return FBackTransparency; }
  GpBrush* GetGdiBrush() const { return FGdiBrush; }
  TBrush* GetBrush() const { return FBrush; }

 private:
  GpBrush* FGdiBrush = nullptr;
  TBrush* FBrush;
  TColor FColor;
  int32_t FTransparency = 255;
  TColor FBackColor = 0;
  int32_t FBackTransparency = 0;
  TBrushStyle FStyle;
};

class TVXCanvas : public TObject {
 public:
  // Raises Exception when GDI+ is to be used and cannot draw on the canvas.
  TVXCanvas(TCanvas* Canvas, bool AntiAlias, bool UseGDIPlus);
  ~TVXCanvas() override;

  // 5 antialias, 2 high speed (GDI+ smoothing mode plus one).
  void SetSmoothingMode(int32_t Mode);
  bool GetUseGDIPlus() const { return FUseGDIPlus; }
  TVXPen* GetPen() const { return FPen.get(); }
  TVXBrush* GetBrush() const { return FBrush.get(); }
  TCanvas* GetCanvas() const { return FCanvas; }
  TFont* GetFont() { return FCanvas->GetFont(); }
  HDC GetHandle() { return FCanvas->GetHandle(); }
  TPoint GetPenPos() const { return TPoint{FPenPosX, FPenPosY}; }

  void SetPenPos(TPoint P);
  void MoveTo(int32_t X, int32_t Y);
  void LineTo(int32_t X, int32_t Y);
  void DrawLine(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2);
  void FillRect(const TRect& R);
  void Rectangle(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2);
  void RectangleFromRect(const TRect& R);
  void Ellipse(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2);
  void EllipseFromRect(const TRect& R);
  // Points[0..LastIndex].
  void Polygon(const TPoint* Points, int32_t LastIndex);
  void Polyline(const TPoint* Points, int32_t LastIndex);
  void Arc(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, int32_t X3, int32_t Y3, int32_t X4, int32_t Y4);
  void RoundRect(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, int32_t X3, int32_t Y3);

  int32_t TextWidth(const String& Text) { return FCanvas->TextWidth(Text); }
  int32_t TextHeight(const String& Text) { return FCanvas->TextHeight(Text); }
  void TextOut(int32_t X, int32_t Y, const String& Text) { FCanvas->TextOut(X, Y, Text); }
  void TextRect(const TRect& R, int32_t X, int32_t Y, const String& Text) { FCanvas->TextRect(R, X, Y, Text); }

 private:
  GpGraphics* FGraphics = nullptr;
  TCanvas* FCanvas;
  std::unique_ptr<TVXPen> FPen;
  int32_t FPenPosX = 0, FPenPosY = 0;
  std::unique_ptr<TVXBrush> FBrush;
  bool FUseGDIPlus = false;
};
