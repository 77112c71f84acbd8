// Painting windows: device contexts over the pixels of a window (inside or outside
// WM_PAINT), the cursor shown, and reading back what a window shows (screenshots).
#pragma once

#include <memory>

#include "gdi.h"
#include "graphics.h"
#include "messages.h"

struct TPaintStruct {
  HDC hdc = nullptr;
  bool fErase = false;  // the background still needs erasing (WM_ERASEBKGND answered 0)
  TRect rcPaint;        // client coordinates
};

// BeginPaint sends WM_NCPAINT and WM_ERASEBKGND as needed, validates the update
// area and returns a context clipped to it; EndPaint gives it back.
HDC BeginPaint(HWND Wnd, TPaintStruct& Paint);
bool EndPaint(HWND Wnd, const TPaintStruct& Paint);
// A context on the client area (GetDC) or on the whole window with its frame
// (GetWindowDC), clipped to what of it is visible; give it back with ReleaseDC.
HDC GetDC(HWND Wnd);
HDC GetWindowDC(HWND Wnd);
int32_t ReleaseDC(HWND Wnd, HDC DC);

// Standard cursors by their system identifiers, and the cursor shown now.
constexpr int32_t IDC_ARROW = 32512, IDC_IBEAM = 32513, IDC_WAIT = 32514, IDC_CROSS = 32515,
                  IDC_UPARROW = 32516, IDC_SIZENWSE = 32642, IDC_SIZENESW = 32643, IDC_SIZEWE = 32644,
                  IDC_SIZENS = 32645, IDC_SIZEALL = 32646, IDC_NO = 32648, IDC_HAND = 32649,
                  IDC_APPSTARTING = 32650, IDC_HELP = 32651;
HCURSOR LoadCursor(void* Instance, int32_t Id);
HCURSOR SetCursor(HCURSOR Cursor);
HCURSOR GetCursor();
// Frees a cursor made from an image; the standard cursors are shared and stay.
bool DestroyCursor(HCURSOR Cursor);

// What a window shows: its rectangle of its top-level window's pixels (32-bit BGRA).
std::unique_ptr<TSurface> CaptureWindow(HWND Wnd);
// One pixel of a window's client area, as a colour (0x00BBGGRR).
COLORREF GetWindowPixel(HWND Wnd, int32_t X, int32_t Y);
bool SaveWindowToPNG(HWND Wnd, const String& FileName);
// Paints every window that needs it now (what the message loop does when idle).
void UpdateAllWindows();
// Brackets long work on the program's thread: meanwhile the windows keep showing what
// they show now, even where the window system uncovers or shows them again. Nested
// calls count; the last SetWindowsBusy(false) ends it.
void SetWindowsBusy(bool Busy);
