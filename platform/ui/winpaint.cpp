// Painting of windows: each top-level window owns the pixels of its whole tree;
// every window paints into them through device contexts moved to its client
// origin and clipped to what of it is visible (children and siblings above cut out).
#include "winpaint.h"

#include <algorithm>

#include "caret.h"
#include "uibackend.h"
#include "winuser_internal.h"

// Turns paint requests into device contexts over the shared pixels of a top-level window, then
// hands the changed pixels to the backend. BeginPaint, GetDC and GetWindowDC all go through
// MakeDC, which finds the surface, works out the visible region and sets clip and origin. Drawing
// only marks the top-level window dirty; UIPresentDirty later sends the pixels of visible dirty
// windows on. WindowSurfaceResize must have made the pixels first, or no context is given.
// CaptureWindow and GetWindowPixel read the same pixels back without painting. The cursor is
// separate state, kept as the last handle set.
struct TWndSurface {
  std::unique_ptr<TSurface> Pixels;
};

namespace {

HCURSOR GCurrentCursor = nullptr;

// Sentinel handles for the standard cursors: small numbers never dereferenced.
bool IsSystemCursor(HCURSOR c) { return reinterpret_cast<uintptr_t>(c) < 0x10000; }

// Null for an unknown window or one whose top-level window has no pixels yet. The pointer is
// borrowed: a resize replaces the surface, so it must not be kept across one.
TSurface* RootSurface(HWND Wnd) {
  TWndRec* root = FindWnd(GetAncestorRoot(Wnd));
  if (!root || !root->Surface || !root->Surface->Pixels) return nullptr;
  return root->Surface->Pixels.get();
}

// The window's rectangle (whole, or client only) in its top-level window's coordinates.
TRect RectOnRoot(HWND Wnd, bool ClientOnly) {
  TWndRec* r = FindWnd(Wnd);
  if (!r) return TRect{};
  // A top-level Rect is in screen coordinates while its surface starts at 0,0, hence the zero
  // origin. A child at 10 in a parent whose client starts at 2 gets 12, and 14 for its own client
  // when that starts at 2 too.
  TPoint o = r->Parent ? WindowOriginOnRoot(Wnd) : Point(0, 0);
  if (ClientOnly) {
    o.X += r->ClientOrigin.X;
    o.Y += r->ClientOrigin.Y;
    return Bounds(o.X, o.Y, r->ClientSize.cx, r->ClientSize.cy);
  }
  return Bounds(o.X, o.Y, r->Rect.Width(), r->Rect.Height());
}

// The visible part of a window: clipped by every ancestor's client area, with the
// visible siblings above it (at every level) and its own visible children cut out.
HRGN VisibleRegion(HWND Wnd, bool ClientOnly) {
  TRect base = RectOnRoot(Wnd, ClientOnly);
  HRGN rgn = CreateRectRgnIndirect(base);
  HWND cur = Wnd;
  TWndRec* r = FindWnd(cur);
  while (r && r->Parent) {
    TWndRec* p = FindWnd(r->Parent);
    if (!p) break;
    HRGN pc = CreateRectRgnIndirect(RectOnRoot(r->Parent, true));
    CombineRgn(rgn, rgn, pc, RGN_AND);
    DeleteObject(reinterpret_cast<HGDIOBJ>(pc));
    auto it = std::find(p->Children.begin(), p->Children.end(), cur);
    // Children run from bottom to top, so only the ones after cur can cover it.
    for (++it; it != p->Children.end(); ++it) {
      TWndRec* s = FindWnd(*it);
      if (!s || !(s->Style & WS_VISIBLE)) continue;
      HRGN sr = CreateRectRgnIndirect(RectOnRoot(*it, false));
      CombineRgn(rgn, rgn, sr, RGN_DIFF);
      DeleteObject(reinterpret_cast<HGDIOBJ>(sr));
    }
    cur = r->Parent;
    r = p;
  }
  // Every window on the way up that has a shape cuts the area to it.
  for (TWndRec* w = FindWnd(Wnd); w; w = FindWnd(w->Parent)) {
    if (!w->Region) continue;
    HRGN shape = CreateRectRgn(0, 0, 0, 0);
    // Works on a copy, because the offset below would otherwise move the window's own shape. The
    // shape is kept in window coordinates and the clip is in those of the top-level window.
    CombineRgn(shape, w->Region, nullptr, RGN_COPY);
    TRect wr = RectOnRoot(w->Handle, false);
    OffsetRgn(shape, wr.Left, wr.Top);
    CombineRgn(rgn, rgn, shape, RGN_AND);
    DeleteObject(reinterpret_cast<HGDIOBJ>(shape));
  }
  TWndRec* self = FindWnd(Wnd);
  if (self) {
    // A child shows only inside this window's client area; the frame around it stays
    // this window's to paint even where a child reaches under it.
    const TRect client = RectOnRoot(Wnd, true);
    for (HWND c : self->Children) {
      TWndRec* cr = FindWnd(c);
      if (!cr || !(cr->Style & WS_VISIBLE)) continue;
      TRect shown;
      IntersectRect(shown, RectOnRoot(c, false), client);
      HRGN sr = CreateRectRgnIndirect(shown);
      CombineRgn(rgn, rgn, sr, RGN_DIFF);
      DeleteObject(reinterpret_cast<HGDIOBJ>(sr));
    }
  }
  return rgn;
}

HDC MakeDC(HWND Wnd, bool ClientOnly) {
  TSurface* s = RootSurface(Wnd);
  if (!s) return nullptr;
  HDC dc = CreateDCForSurface(s, Wnd);
  if (!dc) return nullptr;
  HRGN rgn = VisibleRegion(Wnd, ClientOnly);
  // The region is already in surface coordinates, so it is selected as it stands; the origin set
  // below then lets callers draw with 0,0 at the window's own corner.
  SelectClipRgn(dc, rgn);
  DeleteObject(reinterpret_cast<HGDIOBJ>(rgn));
  TRect r = RectOnRoot(Wnd, ClientOnly);
  SetViewportOrgEx(dc, r.Left, r.Top, nullptr);
  // ReleaseDC and EndPaint mark the window again, since a present may clear the flag while the
  // context is still out.
  UIMarkPresent(GetAncestorRoot(Wnd));
  return dc;
}

void DrawArrow(HDC dc, const TRect& r, int32_t Dir, bool Enabled) {
  // Dir: 0 up, 1 down, 2 left, 3 right; a small filled triangle centred in r.
  int32_t cx = (r.Left + r.Right) / 2, cy = (r.Top + r.Bottom) / 2;
  HBRUSH br = GetSysColorBrush(Enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT);
  // Four one-pixel lines make the triangle. Pointing up with the centre at 8,8, the first covers x
  // 8 to 9 at y 6 and the last x 5 to 12 at y 9, so the widths are 1, 3, 5 and 7; down and right
  // run from wide to narrow.
  for (int32_t i = 0; i < 4; ++i) {
    TRect line;
    switch (Dir) {
      case 0: line = Rect(cx - i, cy - 2 + i, cx + i + 1, cy - 1 + i); break;
      case 1: line = Rect(cx - 3 + i, cy - 1 + i, cx + 4 - i, cy + i); break;
      case 2: line = Rect(cx - 2 + i, cy - i, cx - 1 + i, cy + i + 1); break;
      default: line = Rect(cx - 1 + i, cy - 3 + i, cx + i, cy + 4 - i); break;
    }
    FillRect(dc, &line, br);
  }
}

void DrawRaisedBox(HDC dc, TRect r) {
  FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
  DrawEdge(dc, &r, EDGE_RAISED, BF_RECT);
}

// The geometry is in window coordinates, so dc must come from GetWindowDC and not GetDC.
void DrawScrollBar(HDC dc, const TWndRec& w, int32_t Bar) {
  TScrollBarGeometry g;
  ScrollBarGeometry(w, Bar, g);
  if (g.Bar.IsEmpty()) return;
  bool vert = Bar == SB_VERT;
  bool enabled = (Bar == SB_HORZ ? w.HBar : w.VBar).Enabled;
  TRect a1 = g.Bar, a2 = g.Bar, track = g.Bar;
  if (vert) {
    a1.Bottom = a1.Top + g.Arrow;
    a2.Top = a2.Bottom - g.Arrow;
    track.Top = a1.Bottom;
    track.Bottom = a2.Top;
  } else {
    a1.Right = a1.Left + g.Arrow;
    a2.Left = a2.Right - g.Arrow;
    track.Left = a1.Right;
    track.Right = a2.Left;
  }
  FillRect(dc, &track, GetSysColorBrush(COLOR_SCROLLBAR));
  DrawRaisedBox(dc, a1);
  DrawRaisedBox(dc, a2);
  DrawArrow(dc, a1, vert ? 0 : 2, enabled);
  DrawArrow(dc, a2, vert ? 1 : 3, enabled);
  // A disabled bar, or one with nothing to scroll, keeps its arrows and track but has no thumb.
  if (g.Visible) {
    TRect t = track;
    if (vert) {
      // ThumbStart counts from the start of the bar and already includes the arrow. A bar 100 high
      // and 17 wide, with range 0 to 99, page 10 and position 45, has a track of 66 and a thumb of
      // 8; the thumb starts at 17 + 58 * 45 / 90 = 46.
      t.Top = g.Bar.Top + g.ThumbStart;
      t.Bottom = t.Top + g.ThumbLen;
    } else {
      t.Left = g.Bar.Left + g.ThumbStart;
      t.Right = t.Left + g.ThumbLen;
    }
    DrawRaisedBox(dc, t);
  }
}

}  // namespace

void WindowSurfaceResize(TWndRec& r) {
  if (!r.Surface) r.Surface = std::make_shared<TWndSurface>();
  // A surface is at least 1 by 1, even for a window of no size.
  int32_t w = std::max(1, r.Rect.Width()), h = std::max(1, r.Rect.Height());
  auto& px = r.Surface->Pixels;
  if (px && px->Width() == w && px->Height() == h) return;
  auto n = std::make_unique<TSurface>(w, h, 32, false);
  if (px) {
    // Keep what was shown in the part that stays, as a window system does.
    int32_t cw = std::min(w, px->Width()), ch = std::min(h, px->Height());
    for (int32_t y = 0; y < ch; ++y)
      std::copy_n(px->ScanLine(y), static_cast<size_t>(cw) * 4, n->ScanLine(y));
  }
  px = std::move(n);
}

HDC BeginPaint(HWND Wnd, TPaintStruct& Paint) {
  Paint = TPaintStruct{};
  TWndRec* r = FindWnd(Wnd);
  if (!r) return nullptr;
  if (r->NcInvalid) {
    // Cleared before the message is sent, so that a frame invalidated again by the handler stays
    // marked.
    r->NcInvalid = false;
    SendMessage(Wnd, WM_NCPAINT, 1, 0);
    // The handler may have destroyed the window, which would leave r dangling.
    r = FindWnd(Wnd);
    if (!r) return nullptr;
  }
  CaretBeginPaint(Wnd);
  // The update area is taken and cleared before the erase message goes out; what the handlers
  // invalidate from here on is kept for the next paint.
  TRect upd = r->HasInvalid ? r->Invalid : TRect{};
  bool erase = r->Erase;
  r->HasInvalid = false;
  r->Erase = false;
  r->Invalid = TRect{};
  HDC dc = MakeDC(Wnd, true);
  if (!dc) return nullptr;
  // When only the frame was invalid, upd is empty and the context lets nothing through.
  IntersectClipRect(dc, upd.Left, upd.Top, upd.Right, upd.Bottom);
  Paint.hdc = dc;
  Paint.rcPaint = upd;
  Paint.fErase = false;
  if (erase) Paint.fErase = SendMessage(Wnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) == 0;
  return dc;
}

bool EndPaint(HWND Wnd, const TPaintStruct& Paint) {
  // A null context is skipped, but the caret is still given back: BeginPaint may have prepared it
  // and then got no context.
  if (Paint.hdc) DeleteDC(Paint.hdc);
  CaretEndPaint(Wnd);
  UIMarkPresent(GetAncestorRoot(Wnd));
  return true;
}

HDC GetDC(HWND Wnd) { return MakeDC(Wnd, true); }
HDC GetWindowDC(HWND Wnd) { return MakeDC(Wnd, false); }

int32_t ReleaseDC(HWND Wnd, HDC DC) {
  if (!DC) return 0;
  DeleteDC(DC);
  UIMarkPresent(GetAncestorRoot(Wnd));
  return 1;
}

// Painting nothing still matters: BeginPaint validates the window and sends the frame and erase
// messages, so the window does not go on asking for paint.
void UIDefaultPaint(HWND Wnd) {
  TPaintStruct ps;
  BeginPaint(Wnd, ps);
  EndPaint(Wnd, ps);
}

void UIDefaultNCPaint(HWND Wnd) {
  TWndRec* r = FindWnd(Wnd);
  if (!r) return;
  r->NcInvalid = false;
  HDC dc = GetWindowDC(Wnd);
  if (!dc) return;
  TRect wr = Rect(0, 0, r->Rect.Width(), r->Rect.Height());
  // Each edge shrinks wr so that the next is drawn inside it. The widths of 2, 1 and 1 must agree
  // with DefaultClientRect: a client edge with a border takes 3 pixels on each side.
  if (r->Style & WS_CHILD) {
    if (r->ExStyle & WS_EX_CLIENTEDGE) {
      DrawEdge(dc, &wr, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
    }
    if (r->ExStyle & WS_EX_STATICEDGE) DrawEdge(dc, &wr, BDR_SUNKENOUTER, BF_RECT | BF_ADJUST);
    if (r->Style & WS_BORDER) {
      FrameRect(dc, &wr, GetSysColorBrush(COLOR_WINDOWFRAME));
      InflateRect(wr, -1, -1);
    }
  }
  DrawScrollBar(dc, *r, SB_VERT);
  DrawScrollBar(dc, *r, SB_HORZ);
  if ((r->Style & WS_VSCROLL) && (r->Style & WS_HSCROLL)) {
    TScrollBarGeometry gv, gh;
    ScrollBarGeometry(*r, SB_VERT, gv);
    ScrollBarGeometry(*r, SB_HORZ, gh);
    // The square where both bars end belongs to neither of them, so it is filled here.
    TRect corner = Rect(gv.Bar.Left, gh.Bar.Top, gv.Bar.Right, gh.Bar.Bottom);
    FillRect(dc, &corner, GetSysColorBrush(COLOR_BTNFACE));
  }
  ReleaseDC(Wnd, dc);
}

// The identifier itself becomes the handle: 32512 lies below 0x10000, which is how IsSystemCursor
// tells it from a pointer.
HCURSOR LoadCursor(void*, int32_t Id) { return reinterpret_cast<HCURSOR>(static_cast<uintptr_t>(Id)); }

HCURSOR GetCursor() { return GCurrentCursor; }

bool DestroyCursor(HCURSOR Cursor) {
  if (!Cursor || IsSystemCursor(Cursor)) return false;
  // The backend keeps its own copy of the image shown; forget the handle so that a
  // new cursor made at the same address is not taken for the one shown.
  if (GCurrentCursor == Cursor) GCurrentCursor = nullptr;
  return DestroyIcon(Cursor);
}

HCURSOR SetCursor(HCURSOR Cursor) {
  HCURSOR old = GCurrentCursor;
  // The backend hears only of a changed handle; a new image drawn under the same handle would not
  // be shown.
  if (Cursor == old) return old;
  GCurrentCursor = Cursor;
  TCursorImage img;
  if (!Cursor) {
    img.SystemId = IDC_ARROW;
  } else if (IsSystemCursor(Cursor)) {
    img.SystemId = static_cast<int32_t>(reinterpret_cast<uintptr_t>(Cursor));
  } else if (Cursor->Color) {
    const TSurface& c = *Cursor->Color;
    img.Width = c.Width();
    img.Height = c.Height();
    img.HotX = Cursor->HotSpot.X;
    img.HotY = Cursor->HotSpot.Y;
    img.Pixels.resize(static_cast<size_t>(img.Width) * static_cast<size_t>(img.Height));
    for (int32_t y = 0; y < img.Height; ++y)
      for (int32_t x = 0; x < img.Width; ++x) {
        uint32_t v = c.GetRaw(x, y);
        bool transparent = Cursor->Mask && Cursor->Mask->GetRaw(x, y) != 0;
        // An image with its own alpha keeps it; otherwise the mask decides. The raw value
        // 0x00FF8040 becomes 0xFFFF8040 where the mask is 0 and stays 0x00FF8040, fully
        // transparent, where it is set.
        uint32_t a = Cursor->HasAlpha ? (v >> 24) : (transparent ? 0u : 255u);
        img.Pixels[static_cast<size_t>(y) * static_cast<size_t>(img.Width) + static_cast<size_t>(x)] = (v & 0xFFFFFF) | (a << 24);
      }
  }
  UIBackend().SetCursorImage(&img);
  return old;
}

void UISetDefaultCursor() { SetCursor(LoadCursor(nullptr, IDC_ARROW)); }

// Root must be a top-level window, as UIPresentDirty looks at no others.
void UIMarkPresent(HWND Root) {
  TWndRec* r = FindWnd(Root);
  if (r) r->Dirty = true;
}

void UIPresentDirty() {
  for (HWND t : TopLevelWindowList()) {
    TWndRec* r = FindWnd(t);
    // A hidden window keeps its Dirty flag and is presented once it is visible.
    if (!r || !r->Dirty || !r->Surface || !r->Surface->Pixels || !(r->Style & WS_VISIBLE)) continue;
    r->Dirty = false;
    const TSurface& s = *r->Surface->Pixels;
    TRect part = ShownPart(*r), all = Rect(0, 0, s.Width(), s.Height());
    if (!IntersectRect(part, part, all)) continue;
    // The native window of a shaped window without a caption is only the box of its shape. For a
    // box from 10,20 to 60,50 the pointer starts at row 20, 40 bytes in, and 50 by 30 pixels are
    // read with the row size of the full surface.
    UIBackend().Present(t, s.ScanLine(part.Top) + static_cast<size_t>(part.Left) * 4, part.Width(), part.Height(),
                        s.RowSize());
  }
}

void UpdateAllWindows() {
  TMsg m;
  while (PeekMessage(m, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE)) DispatchMessage(m);
  UIPresentDirty();
}

void SetWindowsBusy(bool Busy) {
  static int32_t depth = 0;
  // Calls of true, true, false, false give depths 1, 2, 1, 0, and the backend is told at the first
  // and the last. A surplus false stays at 0, so the next true still starts a busy period.
  depth = std::max(0, depth + (Busy ? 1 : -1));
  if (Busy && depth == 1) {
    UIPresentDirty();  // what the window system keeps showing is what was painted last
    UIBackend().SetBusy(true);
  } else if (!Busy && depth == 0) {
    UIBackend().SetBusy(false);
  }
}

// Copies what was painted last, including children and siblings drawn over the window. The result
// has the window's full size; only the part inside the surface is copied, so a window starting at
// -5 has its pixels placed from column 5 on.
std::unique_ptr<TSurface> CaptureWindow(HWND Wnd) {
  TSurface* s = RootSurface(Wnd);
  if (!s) return nullptr;
  TRect r = RectOnRoot(Wnd, false), all = Rect(0, 0, s->Width(), s->Height()), x;
  if (!IntersectRect(x, r, all)) x = TRect{};
  auto out = std::make_unique<TSurface>(std::max(1, r.Width()), std::max(1, r.Height()), 32, false);
  for (int32_t y = x.Top; y < x.Bottom; ++y)
    std::copy_n(s->ScanLine(y) + static_cast<size_t>(x.Left) * 4, static_cast<size_t>(x.Width()) * 4,
                out->ScanLine(y - r.Top) + static_cast<size_t>(x.Left - r.Left) * 4);
  return out;
}

COLORREF GetWindowPixel(HWND Wnd, int32_t X, int32_t Y) {
  TSurface* s = RootSurface(Wnd);
  if (!s) return 0;
  TRect c = RectOnRoot(Wnd, true);
  int32_t px = c.Left + X, py = c.Top + Y;
  // The limit is the surface and not the client area, so a point just outside the client reads its
  // neighbour's pixel. Off the surface the answer is 0, the same as black.
  if (px < 0 || py < 0 || px >= s->Width() || py >= s->Height()) return 0;
  return s->ColorFromRaw(s->GetRaw(px, py));
}

bool SaveWindowToPNG(HWND Wnd, const String& FileName) {
  auto s = CaptureWindow(Wnd);
  return s && SaveSurfaceToPNG(*s, FileName);
}
