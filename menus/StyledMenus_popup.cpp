// The drop-down windows of the styled menu: each is subclassed while shown, cut to
// a region without the window system's frame and arrow column, moved to join its
// bar item or parent item and framed in the styler's colours; and the refresh that
// styler changes ask of the menu; the menu animation is off while the unit runs.
#include "StyledMenus.h"
#include "winpaint.h"

IStyledMenu* GetMenuInterface(TMenu* Menu) { return dynamic_cast<TStyledMainMenu*>(Menu); }

IStyledMenu* GetMenuInterface(TMenuItem* Item) { return Item ? GetMenuInterface(Item->GetParentMenu()) : nullptr; }

void RefreshMenu(IStyledMenu* Menu, bool Refresh, bool Size) {
  if (!Menu || !Menu->GetMenu()) return;
  if (Refresh || Size) Menu->UpdateItems();
}

int32_t ItemLevel(TMenuItem* Item) {
  int32_t steps = 0;
  for (TMenuItem* i = Item; i && i->GetParent(); i = i->GetParent()) ++steps;
  return steps - 1;
}

namespace {

bool EmptyRect(const TRect& R) { return RectWidth(R) == 0 && RectHeight(R) == 0; }

int32_t FirstVisibleIndex(TMenuItem* Parent) {
  for (int32_t i = 0; i < Parent->GetCount(); ++i)
    if (Parent->GetItem(i)->GetVisible()) return i;
  return 0;
}

void FrameIn(HDC DC, const TRect& R, TColor Color) {
  if (Color == clNone) return;
  HBRUSH b = CreateSolidBrush(ColorToColorRef(Color));
  FrameRect(DC, &R, b);
  DeleteObject(reinterpret_cast<HGDIOBJ>(b));
}

// Installs the popup procedure, cuts the window's frame and arrow column off and
// moves the window to join what it drops from.
void SubclassPopup(TMenuItem* Item, HWND W, const TRect& WR, int32_t Level) {
  SetWindowLongPtr(W, GWLP_USERDATA, GetWindowLongPtr(W, GWLP_WNDPROC));
  SetWindowLongPtr(W, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&PopupWindowProc));
  const int32_t w = RectWidth(WR), h = RectHeight(WR);
  SetWindowRgn(W, CreateRectRgn(1, 1, w - 1 - MenuArrowColumn, h - 1), true);
  int32_t x = WR.Left, y = WR.Top;
  if (Level <= 1) {
    x -= 1;
    y -= 2;
  } else {
    x += IsSubMenuOnRight(Item, W) ? -MenuArrowColumn : MenuArrowColumn;
  }
  SetWindowPos(W, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace

bool IsSubMenuOnRight(TMenuItem* Item, HWND /*Wnd*/) {
  TMenuItem* own = Item ? Item->GetParent() : nullptr;
  if (!own || !own->GetParent()) return true;  // top-level items
  TRect A = Rect(0, 0, 0, 0);
  const int32_t first = FirstVisibleIndex(own);
  for (int32_t tries = 0; tries <= Item->GetMenuIndex() && EmptyRect(A); ++tries) GetMenuItemRect(nullptr, own, first, A);
  if (EmptyRect(A)) return true;
  TRect B = Rect(0, 0, 0, 0);
  GetMenuItemRect(nullptr, own->GetParent(), own->GetMenuIndex(), B);
  return A.Left > B.Left || (A.Left == B.Left && A.Right > B.Right);
}

void StylePopupWindow(TMenuItem* Item, TCanvas* ACanvas) {
  IStyledMenu* intf = GetMenuInterface(Item);
  TCustomStyledMenuStyler* s = intf ? intf->GetCurrentMenuStyler() : nullptr;
  if (!s || !Item || IsBarItem(Item)) return;
  HWND W = WindowFromDC(ACanvas->GetHandle());
  if (!W || !IsWindow(W) || W == intf->GetMenu()->GetWindowHandle()) return;
  TRect WR;
  GetWindowRect(W, WR);
  const int32_t level = ItemLevel(Item);
  if (reinterpret_cast<WNDPROC>(GetWindowLongPtr(W, GWLP_WNDPROC)) != &PopupWindowProc) SubclassPopup(Item, W, WR, level);
  HDC dc = GetWindowDC(W);
  if (!dc) return;
  // The visible part of the window: the frame follows the region on every level.
  TRect F = Rect(0, 0, RectWidth(WR), RectHeight(WR));
  InflateRect(F, -1, -1);
  F.Right -= MenuArrowColumn;
  FrameIn(dc, F, s->GetMenuBorderColor());
  const TColor background = s->GetBackground()->GetColor();
  if (level == 1 && background != clNone) {
    // The top border opens under the bar item the drop-down hangs from.
    TMenuItem* barItem = Item->GetParent();
    TRect bar, now;
    GetWindowRect(W, now);
    if (GetMenuItemRect(nullptr, barItem->GetParent(), barItem->GetMenuIndex(), bar)) {
      OffsetRect(bar, -now.Left, -now.Top);
      FillSolidRect(dc, Rect(bar.Left + 1, 1, bar.Right - 1, 2), ColorToColorRef(background));
    }
  }
  InflateRect(F, -1, -1);
  FrameIn(dc, F, background);
  ReleaseDC(W, dc);
}

LRESULT PopupWindowProc(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam) {
  if (Msg == WM_ERASEBKGND) return 1;
  const auto stored = reinterpret_cast<WNDPROC>(GetWindowLongPtr(Wnd, GWLP_USERDATA));
  if ((Msg == WM_SHOWWINDOW && WParam == 0) || Msg == WM_CLOSE || Msg == WM_DESTROY) {
    SetWindowRgn(Wnd, nullptr, false);
    if (stored) {
      SetWindowLongPtr(Wnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(stored));
      SetWindowLongPtr(Wnd, GWLP_USERDATA, 0);
    }
  }
  return stored ? CallWindowProc(stored, Wnd, Msg, WParam, LParam) : DefWindowProc(Wnd, Msg, WParam, LParam);
}

namespace {
bool AnimationSaved = false;
int32_t SavedMenuAnimation = 0;
}  // namespace

void StyledMenusInitialize() {
  if (AnimationSaved) return;
  int32_t on = 0;
  SystemParametersInfo(SPI_GETMENUANIMATION, 0, &on, 0);
  SavedMenuAnimation = on;
  AnimationSaved = true;
  SystemParametersInfo(SPI_SETMENUANIMATION, 0, nullptr, SPIF_SENDCHANGE);
}

void StyledMenusFinalize() {
  if (!AnimationSaved) return;
  // The setting travels as the pointer argument's truth value.
  void* value = SavedMenuAnimation ? reinterpret_cast<void*>(uintptr_t{1}) : nullptr;
  SystemParametersInfo(SPI_SETMENUANIMATION, 0, value, SPIF_SENDCHANGE);
  AnimationSaved = false;
}
