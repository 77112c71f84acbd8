// The caret, drawn by inverting a rectangle and blinking by a timer.
#include "caret.h"

#include "winpaint.h"
#include "winuser.h"

namespace {

// Keeps a single caret for the program and draws it by inverting its rectangle on the owner
// window, so a second inversion takes it away again. Drawn says which of the two states the pixels
// are in, and erasing relies on it. The caret shows only while HideCount is zero and PaintHidden
// is false. The timer callback, moves and shows all draw through Invert, while CaretBeginPaint and
// CaretEndPaint bracket the painting of the owner.
struct TCaret {
  HWND Owner = nullptr;
  int32_t Width = 1, Height = 1;
  TPoint Pos;
  int32_t HideCount = 1;  // a new caret is hidden until shown
  bool Drawn = false;
  bool PaintHidden = false;
  uint32_t BlinkTime = 500;
  uintptr_t Timer = 0;
};

TCaret& C() {
  static auto* c = new TCaret();
  return *c;
}

void Invert() {
  TCaret& c = C();
  if (!IsWindow(c.Owner)) return;
  HDC dc = GetDC(c.Owner);
  if (!dc) return;
  PatBlt(dc, c.Pos.X, c.Pos.Y, c.Width, c.Height, DSTINVERT);
  ReleaseDC(c.Owner, dc);
  c.Drawn = !c.Drawn;
}

void Erase() {
  if (C().Drawn) Invert();
}

void BlinkProc(HWND, UINT, uintptr_t, uint32_t) {
  TCaret& c = C();
  if (!c.Owner || c.HideCount > 0 || c.PaintHidden) return;
  Invert();
}

void StartBlink() {
  TCaret& c = C();
  if (c.Timer) KillTimer(nullptr, c.Timer);
  c.Timer = SetTimer(nullptr, 0, c.BlinkTime, BlinkProc);
}

}  // namespace

bool CreateCaret(HWND Wnd, HBITMAP Bitmap, int32_t Width, int32_t Height) {
  if (!IsWindow(Wnd)) return false;
  DestroyCaret();
  TCaret& c = C();
  c.Owner = Wnd;
  int32_t w = Width, h = Height;
  if (Bitmap) {
    BITMAP bm;
    if (GetObject(reinterpret_cast<HGDIOBJ>(Bitmap), sizeof(bm), &bm)) {
      w = bm.bmWidth;
      h = bm.bmHeight;
    }
  }
  c.Width = w > 0 ? w : GetSystemMetrics(SM_CXBORDER);
  c.Height = h > 0 ? h : GetSystemMetrics(SM_CYBORDER);
  c.Pos = Point(0, 0);
  c.HideCount = 1;
  c.Drawn = false;
  return true;
}

bool DestroyCaret() {
  TCaret& c = C();
  if (!c.Owner) return false;
  // Erase while Owner is still set, because Invert draws through the owner's window.
  Erase();
  if (c.Timer) KillTimer(nullptr, c.Timer);
  c.Timer = 0;
  c.Owner = nullptr;
  c.Drawn = false;
  return true;
}

bool SetCaretPos(int32_t X, int32_t Y) {
  TCaret& c = C();
  if (!c.Owner) return false;
  // Erase resets Drawn, so the old state is read first. The erase comes before Pos changes, or the
  // old mark would stay on the window.
  bool was = c.Drawn;
  Erase();
  c.Pos = Point(X, Y);
  if (was || (c.HideCount == 0 && !c.PaintHidden)) {
    Invert();
    StartBlink();  // a moved caret shows at once and blinks from there
  }
  return true;
}

bool GetCaretPos(TPoint& P) {
  P = C().Pos;
  return C().Owner != nullptr;
}

bool ShowCaret(HWND Wnd) {
  TCaret& c = C();
  if (!c.Owner || (Wnd && Wnd != c.Owner)) return false;
  // A new caret has a count of 1, so one show reveals it; after one HideCaret more it takes two.
  // Surplus shows stop at zero and are not saved up.
  if (c.HideCount > 0 && --c.HideCount == 0 && !c.PaintHidden) {
    if (!c.Drawn) Invert();
    StartBlink();
  }
  return true;
}

bool HideCaret(HWND Wnd) {
  TCaret& c = C();
  if (!c.Owner || (Wnd && Wnd != c.Owner)) return false;
  if (c.HideCount++ == 0) Erase();
  return true;
}

uint32_t GetCaretBlinkTime() { return C().BlinkTime; }

bool SetCaretBlinkTime(uint32_t Ms) {
  C().BlinkTime = Ms ? Ms : 500;
  if (C().Timer) StartBlink();
  return true;
}

bool IsCaretDrawn() { return C().Drawn; }
bool IsCaretOwner(HWND Wnd) { return Wnd && C().Owner == Wnd; }

void CaretBeginPaint(HWND Wnd) {
  TCaret& c = C();
  if (c.Owner != Wnd || c.PaintHidden) return;
  // With the pixels restored and PaintHidden set, BlinkProc draws nothing until the paint ends.
  Erase();
  c.PaintHidden = true;
}

void CaretEndPaint(HWND Wnd) {
  TCaret& c = C();
  if (c.Owner != Wnd || !c.PaintHidden) return;
  c.PaintHidden = false;
  // The paint drew over the old caret pixels: draw it afresh.
  c.Drawn = false;
  if (c.HideCount == 0) Invert();
}
