// Frames and hint boxes drawn over the views: the plain two-colour frame and the
// text box with its saved background, and the antialiased interaction hint.
#include <algorithm>

#include "graphics.h"
#include "vxgdiplus.h"
#include "vxrender.h"

// Draws two-colour frames and text boxes on a canvas, in a plain form and in a second form through
// TVXCanvas. Each box function limits X and Y, fills the box and then calls its matching frame
// function for the border. The limited X and Y go back to the caller, who can tell from them where
// the box went. The frame functions leave the pen's mode, style, width and colour changed. The
// bottom and right edges are drawn second, so the shared corner at X1, Y2 ends in the second
// colour. A null canvas makes a call return at once.
void VXDrawFrame(TCanvas* Canvas, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, TColor LeftTopColor,
                 TColor BottomRightColor) {
  if (!Canvas) return;
  TPen* pen = Canvas->GetPen();
  pen->SetMode(TPenMode::pmCopy);
  pen->SetStyle(TPenStyle::psSolid);
  pen->SetWidth(1);
  pen->SetColor(LeftTopColor);
  Canvas->MoveTo(X1, Y2);
  Canvas->LineTo(X1, Y1);
  Canvas->LineTo(X2, Y1);
  pen->SetColor(BottomRightColor);
  Canvas->MoveTo(X1, Y2);
  Canvas->LineTo(X2, Y2);
  Canvas->LineTo(X2, Y1);
}

void VXDrawFrameEx(TVXCanvas* Canvas, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, TColor LeftTopColor,
                   TColor BottomRightColor) {
  if (!Canvas) return;
  TVXPen* pen = Canvas->GetPen();
  pen->SetMode(TPenMode::pmCopy);
  pen->SetStyle(TPenStyle::psSolid);
  pen->SetWidth(1);
  pen->SetColor(LeftTopColor);
  Canvas->MoveTo(X1, Y2);
  Canvas->LineTo(X1, Y1);
  Canvas->LineTo(X2, Y1);
  pen->SetColor(BottomRightColor);
  Canvas->MoveTo(X1, Y2);
  Canvas->LineTo(X2, Y2);
  Canvas->LineTo(X2, Y1);
}

void VXDrawHintBox(TCanvas* Canvas, int32_t& X, int32_t& Y, const String& Text, TFont* Font, TBrush* Brush,
                   TBitmap* Saved, int32_t AreaWidth, int32_t AreaHeight, TColor LeftTopColor,
                   TColor BottomRightColor) {
  if (!Canvas) return;
  if (Font) Canvas->SetFont(Font);
  const int32_t w = Canvas->TextWidth(Text) + 12;
  const int32_t h = Canvas->TextHeight(Text) + 12;
  // The area limit is applied last and so wins: with AreaWidth 200 and w 60, an X of 170 becomes
  // 139.
  X = std::min(std::max(X, 0), AreaWidth - w - 1);
  Y = std::min(std::max(Y, 0), AreaHeight - h - 1);
  // The background is copied once X and Y are final and before the fill, or the copy would hold
  // the box itself.
  if (Saved) {
    Saved->SetPixelFormat(TPixelFormat::pf24bit);
    Saved->SetSize(w, h);
    Saved->GetCanvas()->SetCopyMode(cmSrcCopy);
    Saved->GetCanvas()->CopyRect(Rect(0, 0, w, h), Canvas, Rect(X, Y, X + w, Y + h));
  }
  if (Brush) Canvas->SetBrush(Brush);
  Canvas->FillRect(Rect(X + 6, Y + 6, X + w, Y + h));
  VXDrawFrame(Canvas, X + 6, Y + 6, X + w - 1, Y + h - 1, LeftTopColor, BottomRightColor);
  Canvas->TextOut(X + 9, Y + 9, Text);
}

void VXDrawHintBoxEx(TCanvas* Canvas, int32_t& X, int32_t& Y, const String& Text, const String& WidthText) {
  if (!Canvas) return;
  TVXCanvas c(Canvas, true, true);
  TFont* font = c.GetFont();
  font->SetName("Arial");
  font->SetSize(9);
  font->SetColor(clBlack);
  TVXBrush* brush = c.GetBrush();
  brush->SetColor(0x60FFFF);
  brush->SetStyle(TBrushStyle::bsSolid);
  brush->SetTransparency(128);
  const int32_t w = std::max(c.TextWidth(Text) + 12, c.TextWidth(WidthText) + 12);
  const int32_t h = c.TextHeight(Text) + 12;
  // No area size is passed in, so the box is held only at the left and top.
  X = std::max(X, 0);
  Y = std::max(Y, 0);
  c.FillRect(Rect(X + 6, Y + 6, X + w, Y + h));
  VXDrawFrameEx(&c, X + 6, Y + 6, X + w - 1, Y + h - 1, clWhite, 0x808080);
  // The clear brush keeps the text from painting a background over the half-transparent fill.
  brush->SetStyle(TBrushStyle::bsClear);
  c.TextOut(X + 9, Y + 9, Text);
}
