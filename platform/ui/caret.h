// The system caret: one blinking insertion mark for the program, owned by a window,
// drawn by inverting its pixels, hidden while the window paints.
#pragma once

#include "gdi.h"
#include "messages.h"

// Bitmap nullptr: a solid caret Width x Height; a bitmap gives its shape.
bool CreateCaret(HWND Wnd, HBITMAP Bitmap, int32_t Width, int32_t Height);
bool DestroyCaret();
bool SetCaretPos(int32_t X, int32_t Y);
bool GetCaretPos(TPoint& P);
// ShowCaret and HideCaret nest: the caret shows when the shows outnumber the hides.
bool ShowCaret(HWND Wnd);
bool HideCaret(HWND Wnd);
uint32_t GetCaretBlinkTime();
bool SetCaretBlinkTime(uint32_t Ms);
// Whether the caret is drawn on the window now (for tests).
bool IsCaretDrawn();
bool IsCaretOwner(HWND Wnd);
// The window layer hides the caret while a window paints and shows it after.
void CaretBeginPaint(HWND Wnd);
void CaretEndPaint(HWND Wnd);
