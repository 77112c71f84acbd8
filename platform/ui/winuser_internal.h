// What the window manager's units share among themselves and no one else uses:
// the window record and the hooks between the queue, painting and the backend.
#pragma once

#include <memory>
#include <vector>

#include "gdi.h"
#include "winuser.h"

struct TScrollBarState {
  int32_t Min = 0, Max = 100;
  UINT Page = 0;
  int32_t Pos = 0, TrackPos = 0;
  bool Enabled = true;
};

// Layout of a shown scroll bar along its length: arrows at both ends, the track
// between them and the thumb inside the track (offsets from the bar's start).
struct TScrollBarGeometry {
  TRect Bar;  // window coordinates
  int32_t Arrow = 0, TrackStart = 0, TrackLen = 0, ThumbStart = 0, ThumbLen = 0;
  bool Visible = false;  // whether the thumb is drawn
};

struct TWndSurface;

struct TWndRec {
  HWND Handle = nullptr;
  HWND Parent = nullptr;
  HWND Owner = nullptr;        // top-level windows: the window this one belongs to (GWL_HWNDPARENT)
  std::vector<HWND> Children;  // bottom to top
  WNDPROC Proc = nullptr;
  LONG_PTR UserData = 0;
  int32_t Id = 0;
  DWORD Style = 0, ExStyle = 0, ClassStyle = 0;
  String Text;
  TRect Rect;                 // in the parent's client coordinates (screen for top-level windows)
  TPoint ClientOrigin;        // client top-left inside the window rectangle
  TSize ClientSize;
  TScrollBarState HBar, VBar;
  TRect Invalid;              // client coordinates
  bool HasInvalid = false, Erase = false, NcInvalid = false;
  bool Destroying = false;
  std::shared_ptr<TWndSurface> Surface;  // top-level windows only: the pixels of the whole tree
  bool Dirty = false;                    // top-level: painted since last shown by the backend
  HRGN Region = nullptr;                 // the window's shape (window coordinates), owned; nullptr: its rectangle
  // Top-level windows with a frame: the largest size that lies within the work area
  // with the frame, as last shown (0: not known); the smallest size the window
  // allows is never more.
  TSize Room;
  // Top-level windows with a frame, as last fitted to the work area: the rectangle
  // asked for, the one the fit gave, and the frame it allowed for (which may be only
  // the frame expected, the window manager telling the real one later).
  TRect FitAsked, FitGiven, FitFrame;
  // Fitted again since, with the real frame: until when (GetTickCount) the window
  // manager's reports are taken for echoes of what it did before (0: no longer).
  uint32_t RefitUntil = 0;
};

TWndRec* FindWnd(HWND Wnd);
TPoint WindowOriginOnRoot(HWND Wnd);
void ScrollBarGeometry(const TWndRec& r, int32_t Bar, TScrollBarGeometry& g);
void SetKeyDown(uint16_t Key, bool Down);
bool CursorInsideWindows();
// Whether a point in window coordinates lies inside the window's shape.
bool InsideWindowShape(const TWndRec& r, TPoint WindowPt);
// The part of a top-level window that the window system shows, in window coordinates:
// a frameless window with a shape shows only the shape's bounding box (a drop-down
// menu cut to its items), the whole rectangle otherwise. The backend's window covers
// this part, and its input positions count from the part's corner.
TRect ShownPart(const TWndRec& r);
// That part on the screen.
TRect ShownScreenRect(const TWndRec& r);

// Painting side (winpaint.cpp).
void WindowSurfaceResize(TWndRec& r);
void UIDefaultPaint(HWND Wnd);
void UIDefaultNCPaint(HWND Wnd);
void UISetDefaultCursor();
void UIMarkPresent(HWND Root);
void UIPresentDirty();
