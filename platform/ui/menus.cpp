// Menu items and menus, the menu bar of a form, drop-down windows and the menu loop.
#include "menus.h"

#include <algorithm>

#include "forms.h"
#include "gdi.h"
#include "winpaint.h"

// ---------------------------------------------------------------------------
// Shortcuts

TShortCut ShortCut(uint16_t Key, TShiftState Shift) {
  // The key must fit the low byte, because ShortCutToText reads it back with a 0xFF mask and the
  // modifier flags share the same value. A larger code yields 0, which IsShortCut treats as no
  // shortcut.
  if (Key & 0xFF00) return 0;
  TShortCut r = Key;
  if (Shift.Contains(ssShift)) r |= scShift;
  if (Shift.Contains(ssCtrl)) r |= scCtrl;
  if (Shift.Contains(ssAlt)) r |= scAlt;
  return r;
}

// Prefixes come out in the fixed order Shift, Ctrl, Alt: 'S' with scCtrl and scShift gives
// "Shift+Ctrl+S". A key without a name here gives an empty string, even when modifiers are set.
String ShortCutToText(TShortCut Value) {
  uint16_t key = Value & 0xFF;
  String name;
  if ((key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9')) name = String(1, static_cast<char>(key));
  else if (key >= VK_F1 && key <= VK_F1 + 23) name = Format("F%d", key - VK_F1 + 1);
  else {
    switch (key) {
      case VK_BACK: name = "BkSp"; break;
      case VK_TAB: name = "Tab"; break;
      case VK_RETURN: name = "Enter"; break;
      case VK_ESCAPE: name = "Esc"; break;
      case VK_SPACE: name = "Space"; break;
      case VK_PRIOR: name = "PgUp"; break;
      case VK_NEXT: name = "PgDn"; break;
      case VK_END: name = "End"; break;
      case VK_HOME: name = "Home"; break;
      case VK_LEFT: name = "Left"; break;
      case VK_UP: name = "Up"; break;
      case VK_RIGHT: name = "Right"; break;
      case VK_DOWN: name = "Down"; break;
      case VK_INSERT: name = "Ins"; break;
      case VK_DELETE: name = "Del"; break;
      case VK_ADD: name = "Num +"; break;
      case VK_SUBTRACT: name = "Num -"; break;
      default: return String();
    }
  }
  String r;
  if (Value & scShift) r += "Shift+";
  if (Value & scCtrl) r += "Ctrl+";
  if (Value & scAlt) r += "Alt+";
  return r + name;
}

// A single '&' is dropped and a doubled one becomes one literal '&', so "Save && E&xit" gives
// "Save & Exit". A lone '&' at the end of the text disappears too.
String StripHotkey(const String& Text) {
  String r;
  for (size_t i = 0; i < Text.size(); ++i) {
    if (Text[i] == '&') {
      if (i + 1 < Text.size() && Text[i + 1] == '&') {
        r += '&';
        ++i;
      }
      continue;
    }
    r += Text[i];
  }
  return r;
}

// ---------------------------------------------------------------------------
// Menu loop state

namespace {

// One open drop-down window. Items and Rects run in parallel and are a snapshot taken by
// OpenLevel, so showing or hiding a child later does not alter a drop-down that is already open.
struct TPopupLevel {
  HWND Wnd = nullptr;
  TMenuItem* Parent = nullptr;
  std::vector<TMenuItem*> Items;  // visible children in order
  std::vector<TRect> Rects;       // client coordinates
  // Index into Items, not into the parent's full child list; -1 means that no item is highlighted.
  int32_t Hot = -1;
};

// The one menu loop of the process. Levels is ordered from the outermost drop-down to the newest,
// and each level after the first belongs to an item of the level before it. Form and Bar are null
// while a popup menu runs.
struct TMenuLoop {
  bool Active = false;
  HWND Form = nullptr;
  TMainMenu* Bar = nullptr;
  int32_t BarIndex = -1;  // the bar item whose drop-down is open
  bool Keyboard = false;  // entered from the keyboard: the bar stays selected without a drop-down
  std::vector<TPopupLevel> Levels;
};

// The state is allocated once and never freed, so menu items destroyed during program shutdown can
// still look through Levels.
TMenuLoop& Loop() {
  static auto* l = new TMenuLoop();
  return *l;
}

// Hot bar item per form (mouse over it while no menu is open).
HWND GHotForm = nullptr;
// Counts visible bar items, as BarIndex does, with -1 for none. MenuBarMouse sets it together with
// GHotForm, and OpenBarItem clears it because the selected look then replaces the hot one.
int32_t GHotBar = -1;

// A negative height asks for a character height of 11 rather than a cell height.
// SystemParametersInfo reports this same font, so code that measures with the reported metrics
// agrees with what is drawn here.
LOGFONT MenuLogFont() {
  LOGFONT lf;
  lf.lfHeight = -11;
  lf.lfFaceName = "Tahoma";
  return lf;
}

void SetMenuFont(TCanvas* C) {
  LOGFONT lf = MenuLogFont();
  C->GetFont()->SetName(lf.lfFaceName);
  C->GetFont()->SetHeight(lf.lfHeight);
  C->GetFont()->SetColor(clMenuText);
}

// A canvas on a memory context for measuring.
struct TMeasureCanvas {
  // The context is created before the constructor body runs, so the canvas can take it over at
  // once.
  HDC DC = CreateCompatibleDC(nullptr);
  TCanvas C;
  TMeasureCanvas() {
    C.SetHandle(DC);
    SetMenuFont(&C);
  }
  ~TMeasureCanvas() {
    // The canvas lets go of the context before it is deleted; otherwise it would still hold a dead
    // handle when its own destructor runs.
    C.SetHandle(nullptr);
    DeleteDC(DC);
  }
};

// Indexes into the result skip hidden children and so differ from GetItem indexes: with A, hidden
// B and C, item C has index 1 here but 2 in the parent. A null parent gives an empty list.
std::vector<TMenuItem*> VisibleChildren(TMenuItem* Parent) {
  std::vector<TMenuItem*> r;
  if (!Parent) return r;
  for (int32_t i = 0; i < Parent->GetCount(); ++i)
    if (Parent->GetItem(i)->GetVisible()) r.push_back(Parent->GetItem(i));
  return r;
}

bool HasVisibleChildren(TMenuItem* Item) { return !VisibleChildren(Item).empty(); }

// MeasureItem takes the sizes by reference, so an owner-draw handler sees these defaults first and
// may leave them as they are. Negative results are raised to 0 to keep the layout from running
// backwards.
TSize MeasureOne(TMenuItem* Item, bool TopLevel, TCanvas* C) {
  int32_t w = 0, h = GetSystemMetrics(SM_CYMENU);
  if (TopLevel) {
    TNonClientMetrics m;
    w = m.iMenuWidth;
    h = m.iMenuHeight;
  }
  Item->MeasureItem(C, w, h);
  return TSize{std::max(0, w), std::max(0, h)};
}

// Lays the bar out in coordinates relative to the window's top-left corner, so callers add or
// subtract the GetWindowRect origin. Items is replaced and matches the result index by index.
// Nothing is cached: each call measures again and may run OnMeasureItem handlers.
std::vector<TRect> BarRects(TMainMenu* Menu, std::vector<TMenuItem*>& Items) {
  Items = VisibleChildren(Menu ? Menu->GetItems() : nullptr);
  std::vector<TRect> r;
  TMeasureCanvas mc;
  int32_t x = 0;
  int32_t height = GetSystemMetrics(SM_CYMENU);
  std::vector<TSize> sizes;
  for (TMenuItem* it : Items) {
    TSize s = MeasureOne(it, true, &mc.C);
    sizes.push_back(s);
    height = std::max(height, s.cy);
  }
  // A second pass is needed because every rectangle gets the height of the tallest item, known
  // only now. Widths 40 and 52 give the spans 0 to 40 and 40 to 92.
  for (size_t i = 0; i < Items.size(); ++i) {
    r.push_back(Rect(x, 0, x + sizes[i].cx, height));
    x += sizes[i].cx;
  }
  return r;
}

TOwnerDrawState ItemState(TMenuItem* Item, bool Selected, bool Hot) {
  TOwnerDrawState s;
  if (Selected) s.Include(odSelected);
  if (Hot) s.Include(odHotLight);
  if (!Item->GetEnabled()) {
    s.Include(odDisabled);
    s.Include(odGrayed);
  }
  if (Item->GetChecked()) s.Include(odChecked);
  if (Item->GetDefault()) s.Include(odDefault);
  return s;
}

LRESULT MenuPopupProc(HWND Wnd, UINT Msg, WPARAM W, LPARAM L);

// Closes the newest level first, down to index First; 0 closes them all, and a value at or past
// the current count closes none.
void CloseLevelsFrom(size_t First) {
  auto& lp = Loop();
  while (lp.Levels.size() > First) {
    HWND w = lp.Levels.back().Wnd;
    // The level leaves the list before its window is destroyed, so messages sent to MenuPopupProc
    // during the destruction no longer find it.
    lp.Levels.pop_back();
    if (IsWindow(w)) {
      ShowWindow(w, SW_HIDE);
      DestroyWindow(w);
    }
  }
  // Destroying a window can lose the mouse capture, so the outermost drop-down takes it again.
  // EndMenu clears Active beforehand, which keeps the capture from being taken while the menu
  // shuts down.
  if (lp.Active && !lp.Levels.empty() && IsWindow(lp.Levels.front().Wnd)) SetCapture(lp.Levels.front().Wnd);
}

// Opens the drop-down of Parent with its top-left at the screen point.
void OpenLevel(TMenuItem* Parent, TPoint At) {
  auto& lp = Loop();
  Parent->Click();  // the framework tells the item its drop-down opens, so it can update its children
  TPopupLevel level;
  level.Parent = Parent;
  level.Items = VisibleChildren(Parent);
  // Checked only after Click, whose handler may have hidden or removed the children. No level is
  // added in that case, and callers notice it by looking at Levels.
  if (level.Items.empty()) return;
  TMeasureCanvas mc;
  // Rows start at 1 to leave room for the one-pixel frame drawn in WM_PAINT. Two items of heights
  // 17 and 9 with width 100 get the rows 1 to 18 and 18 to 27, in a window of 102 by 28.
  int32_t width = 0, y = 1;
  std::vector<TSize> sizes;
  for (TMenuItem* it : level.Items) {
    TSize s = MeasureOne(it, false, &mc.C);
    // Every item keeps the window system's column for the sub-menu arrow on its
    // right; owner-drawn menus draw their own arrows and may cut the column off.
    s.cx += MenuArrowColumnWidth;
    sizes.push_back(s);
    width = std::max(width, s.cx);
  }
  for (TSize s : sizes) {
    level.Rects.push_back(Rect(1, y, 1 + width, y + s.cy));
    y += s.cy;
  }
  TRect desk = Screen->GetDesktopRect();
  int32_t w = width + 2, h = y + 1;
  // A drop-down that would cross the right or bottom edge is shifted back, but not past 0. With
  // the desktop's right edge at 1024 and a width of 200, an X of 900 becomes 824.
  if (At.X + w > desk.Right) At.X = std::max(0, desk.Right - w);
  if (At.Y + h > desk.Bottom) At.Y = std::max(0, desk.Bottom - h);
  level.Wnd = CreateWindowEx(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, "", WS_POPUP, At.X, At.Y, w, h, nullptr, 0, MenuPopupProc, 0);
  // The level must be in the list before the window is shown, since MenuPopupProc finds its items
  // by window handle. The insertion may move the vector's storage, so references to levels held by
  // callers are invalid afterwards.
  lp.Levels.push_back(level);
  ShowWindow(level.Wnd, SW_SHOWNA);
  // The outermost window holds the capture whichever level is newest. Mouse messages for all
  // levels arrive there, and HitLevel sorts them out by screen position.
  SetCapture(lp.Levels.front().Wnd);
}

// Does nothing when a loop is already running, so a caller that wants a different form or bar has
// to call EndMenu first. The state is filled in before the message goes out, so a handler already
// sees the menu as active.
void BeginLoop(HWND Form, TMainMenu* Bar) {
  auto& lp = Loop();
  if (!lp.Active) {
    lp.Active = true;
    lp.Form = Form;
    lp.Bar = Bar;
    if (Form) SendMessage(Form, WM_ENTERMENULOOP, 0, 0);
  }
}

// The highlighted bar may belong to another form than the one running the menu, so both are
// redrawn.
void RedrawBar() {
  auto& lp = Loop();
  if (lp.Form && IsWindow(lp.Form)) DrawMenuBar(lp.Form);
  if (GHotForm && IsWindow(GHotForm)) DrawMenuBar(GHotForm);
}

void SelectFirstItem();

// Moves the selection to a bar item and, with Open set, shows its drop-down below it. An index out
// of range leaves the current menu as it is.
void OpenBarItem(int32_t Index, bool Open = true) {
  auto& lp = Loop();
  std::vector<TMenuItem*> items;
  std::vector<TRect> rects = BarRects(lp.Bar, items);
  if (Index < 0 || Index >= static_cast<int32_t>(items.size())) return;
  CloseLevelsFrom(0);
  lp.BarIndex = Index;
  GHotBar = -1;
  TRect wr;
  GetWindowRect(lp.Form, wr);
  TRect r = rects[static_cast<size_t>(Index)];
  RedrawBar();
  // Bar rectangles are relative to the window: a window at X 300 and an item at 92 put the
  // drop-down at X 392, with its top at the item's bottom edge.
  if (Open && items[static_cast<size_t>(Index)]->GetEnabled() && HasVisibleChildren(items[static_cast<size_t>(Index)]))
    OpenLevel(items[static_cast<size_t>(Index)], Point(wr.Left + r.Left, wr.Top + r.Bottom));
  // Keyboard mode has to be tested before the check for empty levels, which would otherwise end
  // the loop when the bar is only being walked with the arrow keys.
  if (lp.Keyboard) {
    SelectFirstItem();
    return;  // the bar item stays selected without a drop-down
  }
  if (lp.Levels.empty()) EndMenu();  // nothing to show: no menu loop without a drop-down
}

// The first item of the newest drop-down that is not a separator becomes hot, as a
// drop-down opened from the keyboard shows.
void SelectFirstItem() {
  auto& lp = Loop();
  if (lp.Levels.empty()) return;
  TPopupLevel& l = lp.Levels.back();
  // Disabled items qualify too; they can be highlighted but not run. If every item is a separator,
  // Hot keeps its value.
  for (size_t i = 0; i < l.Items.size(); ++i)
    if (!l.Items[i]->IsLine()) {
      l.Hot = static_cast<int32_t>(i);
      InvalidateRect(l.Wnd, nullptr, true);
      return;
    }
}

// The character after the single '&' of a caption, upper-cased (0 when none).
uint32_t Mnemonic(const String& Caption) {
  // In "Save && E&xit" the doubled '&' is skipped as a pair and the result is 'X'. Upper case
  // matters because the key codes of letters equal their upper-case ASCII values. An '&' at the
  // very end has no character after it and is ignored.
  for (size_t i = 0; i + 1 < Caption.size(); ++i) {
    if (Caption[i] != '&') continue;
    if (Caption[i + 1] == '&') {
      ++i;
      continue;
    }
    uint32_t c = static_cast<uint8_t>(Caption[i + 1]);
    return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
  }
  return 0;
}

// The first match wins when two items share a letter. A Key of 0 must not match, since Mnemonic
// also returns 0 for captions that have no marked letter.
int32_t FindMnemonic(const std::vector<TMenuItem*>& Items, uint32_t Key) {
  if (Key >= 'a' && Key <= 'z') Key = Key - 'a' + 'A';
  for (size_t i = 0; i < Items.size(); ++i)
    if (Key && Mnemonic(Items[i]->GetCaption()) == Key) return static_cast<int32_t>(i);
  return -1;
}

// The menu is closed completely before the handler runs, so Click may open another menu or a
// dialog without an old drop-down holding the mouse. AutoCheck is applied first, so the handler
// sees the new checked state.
void RunItem(TMenuItem* Item) {
  EndMenu();
  Loop().Keyboard = false;
  if (Item->GetAutoCheck()) Item->SetChecked(!Item->GetChecked());
  Item->Click();
}

// Where a screen point falls: a level and its item, or the bar and its item.
bool HitLevel(TPoint P, size_t& Level, int32_t& Item) {
  auto& lp = Loop();
  // Searched from the newest level back, because a sub-menu overlaps its parent by a few pixels
  // and must win there.
  for (size_t i = lp.Levels.size(); i-- > 0;) {
    TRect wr;
    GetWindowRect(lp.Levels[i].Wnd, wr);
    if (!PtInRect(wr, P)) continue;
    Level = i;
    // A point on the frame is still inside the level: the function returns true with Item at -1,
    // so the press does not count as one outside the menu.
    Item = -1;
    TPoint c = Point(P.X - wr.Left, P.Y - wr.Top);
    for (size_t k = 0; k < lp.Levels[i].Rects.size(); ++k)
      if (PtInRect(lp.Levels[i].Rects[k], c)) Item = static_cast<int32_t>(k);
    return true;
  }
  return false;
}

// Highlights an item and brings the deeper levels in line with it. A sub-menu that already belongs
// to the item stays open; one of a different item is closed. With Item at -1 only the highlight
// goes, and deeper levels stay open.
void SetHot(size_t Level, int32_t Item, bool OpenSub) {
  auto& lp = Loop();
  TPopupLevel& l = lp.Levels[Level];
  if (l.Hot != Item) {
    l.Hot = Item;
    InvalidateRect(l.Wnd, nullptr, true);
  }
  if (Item < 0) return;
  TMenuItem* it = l.Items[static_cast<size_t>(Item)];
  bool open = lp.Levels.size() > Level + 1 && lp.Levels[Level + 1].Parent == it;
  if (!open) CloseLevelsFrom(Level + 1);
  if (OpenSub && !open && it->GetEnabled() && HasVisibleChildren(it)) {
    TRect wr;
    GetWindowRect(l.Wnd, wr);
    TRect r = l.Rects[static_cast<size_t>(Item)];
    // The sub-menu overlaps its parent by 3 pixels and starts one pixel higher, so that its first
    // row, at y = 1, lines up with the item. With the window top at 200 and the item at 18, it
    // opens at 217 and its first row begins at 218.
    OpenLevel(it, Point(wr.Right - 3, wr.Top + r.Top - 1));
  }
}

// Handles a mouse event at a screen point in the order drop-downs, bar, elsewhere. Items run on
// release of the left button, so a press on the bar can be dragged down to an item and released
// there.
void LoopMouse(UINT Msg, TPoint P) {
  auto& lp = Loop();
  size_t level;
  int32_t item;
  if (HitLevel(P, level, item)) {
    if (Msg == WM_MOUSEMOVE) SetHot(level, item, true);
    else if (Msg == WM_LBUTTONUP && item >= 0) {
      TMenuItem* it = lp.Levels[level].Items[static_cast<size_t>(item)];
      // Items with a sub-menu are not run by a click; their Click already ran when OpenLevel
      // opened them.
      if (it->GetEnabled() && !it->IsLine() && !HasVisibleChildren(it)) RunItem(it);
    }
    return;
  }
  if (lp.Bar && lp.Form) {
    int32_t b = MenuBarItemAt(lp.Form, lp.Bar, P);
    if (b >= 0) {
      // Moving to another bar item switches the drop-down without a click, while pressing the item
      // that is already open closes the menu.
      if (Msg == WM_MOUSEMOVE && b != lp.BarIndex) OpenBarItem(b);
      else if (Msg == WM_LBUTTONDOWN && b == lp.BarIndex) EndMenu();
      return;
    }
  }
  if (Msg == WM_LBUTTONDOWN || Msg == WM_RBUTTONDOWN) EndMenu();
}

LRESULT MenuPopupProc(HWND Wnd, UINT Msg, WPARAM W, LPARAM L) {
  auto& lp = Loop();
  // The lookup gives end() for a window that is not in the list, as during its creation or after
  // CloseLevelsFrom has removed its level, so users of the iterator must test it.
  auto it = std::find_if(lp.Levels.begin(), lp.Levels.end(), [&](const TPopupLevel& x) { return x.Wnd == Wnd; });
  switch (Msg) {
    case WM_ERASEBKGND: {
      TRect r;
      GetClientRect(Wnd, r);
      FillRect(reinterpret_cast<HDC>(W), &r, GetSysColorBrush(COLOR_MENU));
      return 1;
    }
    case WM_PAINT: {
      TPaintStruct ps;
      // BeginPaint and EndPaint run even when no level is found; without them the window would
      // stay invalid and keep receiving WM_PAINT.
      HDC dc = BeginPaint(Wnd, ps);
      if (dc && it != lp.Levels.end()) {
        TPopupLevel level = *it;  // drawing may move or restyle the window
        TRect c;
        GetClientRect(Wnd, c);
        FrameRect(dc, &c, GetSysColorBrush(COLOR_BTNSHADOW));
        TCanvas canvas;
        canvas.SetHandle(dc);
        for (size_t i = 0; i < level.Items.size(); ++i) {
          // Font and brush are set again for each item, because an owner-draw handler may have
          // changed them while drawing the one before.
          SetMenuFont(&canvas);
          canvas.GetBrush()->SetColor(clMenu);
          canvas.GetBrush()->SetStyle(TBrushStyle::bsSolid);
          TMenuItem* item = level.Items[i];
          item->AdvancedDrawItem(&canvas, level.Rects[i], ItemState(item, static_cast<int32_t>(i) == level.Hot, false), false);
        }
        canvas.SetHandle(nullptr);
      }
      EndPaint(Wnd, ps);
      return 0;
    }
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_RBUTTONDOWN: {
      TPoint p = PointFromLParam(L);
      // With the capture held, the point is relative to the capturing window and may lie far
      // outside it, even at negative coordinates. Screen coordinates let LoopMouse compare it with
      // every level and the bar.
      ClientToScreen(Wnd, p);
      LoopMouse(Msg, p);
      return 0;
    }
    case WM_MOUSEACTIVATE:
      return MA_NOACTIVATE;  // the form keeps the activation and the focus while a menu is open
    default:
      return DefWindowProc(Wnd, Msg, W, L);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Menu services

HWND WindowFromDC(HDC DC) { return DC ? static_cast<HWND>(GetDCOwner(DC)) : nullptr; }

bool IsMenuActive() { return Loop().Active; }

// A menu is identified here by its parent item, so the lookup compares item pointers. The result
// is null unless that item's drop-down is open right now.
HWND GetMenuWindow(HMENU Menu) {
  for (auto& l : Loop().Levels)
    if (l.Parent == Menu) return l.Wnd;
  return nullptr;
}

// Calling this with no menu open is harmless, and code here does so before starting a new loop.
void EndMenu() {
  auto& lp = Loop();
  if (!lp.Active) return;
  HWND form = lp.Form;
  // Cleared first, so that a nested call made while windows are destroyed or messages are sent
  // returns at once.
  lp.Active = false;
  lp.Keyboard = false;
  CloseLevelsFrom(0);
  lp.BarIndex = -1;
  if (GetCapture()) ReleaseCapture();
  if (form && IsWindow(form)) {
    DrawMenuBar(form);
    SendMessage(form, WM_EXITMENULOOP, 0, 0);
  }
  lp.Form = nullptr;
  lp.Bar = nullptr;
}

// Index counts all children, hidden ones included, while the laid-out lists hold visible ones
// only. The item is therefore looked up by pointer. The result is in screen coordinates; for a
// hidden item or a drop-down that is not open, R stays zero and the function returns false.
bool GetMenuItemRect(HWND Wnd, HMENU Menu, int32_t Index, TRect& R) {
  R = TRect{};
  if (!Menu || Index < 0 || Index >= Menu->GetCount()) return false;
  TMenuItem* target = Menu->GetItem(Index);
  for (auto& l : Loop().Levels)
    if (l.Parent == Menu) {
      auto it = std::find(l.Items.begin(), l.Items.end(), target);
      if (it == l.Items.end()) return false;
      TRect wr;
      GetWindowRect(l.Wnd, wr);
      R = l.Rects[static_cast<size_t>(it - l.Items.begin())];
      OffsetRect(R, wr.Left, wr.Top);
      return true;
    }
  TMainMenu* bar = dynamic_cast<TMainMenu*>(Menu->GetParentMenu());
  if (bar && Menu == bar->GetItems()) {
    // Without a window from the caller, the one assigned to the menu is used.
    HWND form = Wnd ? Wnd : bar->GetWindowHandle();
    if (!form) return false;
    std::vector<TMenuItem*> items;
    std::vector<TRect> rects = BarRects(bar, items);
    auto it = std::find(items.begin(), items.end(), target);
    if (it == items.end()) return false;
    TRect wr;
    GetWindowRect(form, wr);
    R = rects[static_cast<size_t>(it - items.begin())];
    OffsetRect(R, wr.Left, wr.Top);
    return true;
  }
  return false;
}

// The bar lies in the window's non-client area, so the frame has to be included in the redraw;
// child windows are left alone.
bool DrawMenuBar(HWND Wnd) { return RedrawWindow(Wnd, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_NOCHILDREN); }

int32_t MenuBarHeight(TMainMenu* Menu) {
  std::vector<TMenuItem*> items;
  std::vector<TRect> r = BarRects(Menu, items);
  if (items.empty()) return 0;
  // The extra pixel is a strip below the items. PaintMenuBar fills to the same height, so the two
  // must change together. A bar without visible items takes no space.
  return r.front().Height() + 1;
}

void PaintMenuBar(HWND Form, TMainMenu* Menu) {
  std::vector<TMenuItem*> items;
  std::vector<TRect> rects = BarRects(Menu, items);
  if (items.empty()) return;
  // A window context has its origin at the window's corner, which matches the coordinates of
  // BarRects; a client context would not reach the bar.
  HDC dc = GetWindowDC(Form);
  if (!dc) return;
  TRect wr;
  GetWindowRect(Form, wr);
  TRect bar = Rect(0, 0, wr.Width(), rects.front().Bottom + 1);
  FillRect(dc, &bar, GetSysColorBrush(COLOR_MENU));
  auto& lp = Loop();
  TCanvas canvas;
  canvas.SetHandle(dc);
  for (size_t i = 0; i < items.size(); ++i) {
    SetMenuFont(&canvas);
    canvas.GetBrush()->SetColor(clMenu);
    canvas.GetBrush()->SetStyle(TBrushStyle::bsSolid);
    // The selected and hot states exclude each other through Active: hot tracking only shows while
    // no menu is open.
    bool selected = lp.Active && lp.Form == Form && lp.BarIndex == static_cast<int32_t>(i);
    bool hot = !lp.Active && GHotForm == Form && GHotBar == static_cast<int32_t>(i);
    items[i]->AdvancedDrawItem(&canvas, rects[i], ItemState(items[i], selected, hot), true);
  }
  // The canvas must drop the context before it is given back to the system.
  canvas.SetHandle(nullptr);
  ReleaseDC(Form, dc);
}

// Returns an index among the visible items, matching BarIndex, or -1 for a point beside them.
int32_t MenuBarItemAt(HWND Form, TMainMenu* Menu, TPoint ScreenPt) {
  TRect wr;
  if (!GetWindowRect(Form, wr)) return -1;
  std::vector<TMenuItem*> items;
  std::vector<TRect> rects = BarRects(Menu, items);
  TPoint p = Point(ScreenPt.X - wr.Left, ScreenPt.Y - wr.Top);
  for (size_t i = 0; i < rects.size(); ++i)
    if (PtInRect(rects[i], p)) return static_cast<int32_t>(i);
  return -1;
}

void MenuBarMouse(HWND Form, TMainMenu* Menu, UINT Msg, TPoint ScreenPt) {
  // A window a modal form disabled takes no mouse, its menu bar included.
  if (!IsWindowEnabled(Form)) return;
  int32_t i = MenuBarItemAt(Form, Menu, ScreenPt);
  if (Msg == WM_NCMOUSEMOVE) {
    if (Loop().Active) return;
    if (GHotForm != Form || GHotBar != i) {
      // The previous form is remembered because the pointer may have come straight from another
      // form's bar, whose highlight has to be erased as well.
      HWND old = GHotForm;
      GHotForm = i >= 0 ? Form : nullptr;
      GHotBar = i;
      if (old && IsWindow(old)) DrawMenuBar(old);
      DrawMenuBar(Form);
    }
    return;
  }
  if (Msg != WM_NCLBUTTONDOWN || i < 0) return;
  std::vector<TMenuItem*> items;
  BarRects(Menu, items);
  TMenuItem* item = items[static_cast<size_t>(i)];
  if (!item->GetEnabled()) return;
  // An item without a drop-down acts like a button: it runs on the press and no menu loop starts.
  if (!HasVisibleChildren(item)) {
    item->Click();
    return;
  }
  // If the loop already runs for this form, this call changes nothing and the next one just
  // switches to the pressed item.
  BeginLoop(Form, Menu);
  OpenBarItem(i);
}

// Ends the menu when a mouse button goes down in a window that is not part of it. Moves and
// releases are ignored.
void MenuLoopPress(HWND Wnd, UINT Msg, WPARAM WParam) {
  auto& lp = Loop();
  if (!lp.Active) return;
  // Non-client mouse messages follow the client ones' order from WM_NCMOUSEMOVE on.
  const bool client = Msg >= WM_MOUSEMOVE && Msg <= WM_MBUTTONDBLCLK;
  const bool nonClient = Msg >= WM_NCMOUSEMOVE && Msg <= WM_NCMOUSEMOVE + (WM_MBUTTONDBLCLK - WM_MOUSEMOVE);
  // Shifts a non-client message onto its client twin: WM_NCLBUTTONDOWN, 0xA1 - 0xA0 + 0x200 =
  // 0x201, is WM_LBUTTONDOWN. Other messages become 0 and leave through the default case.
  const UINT button = client ? Msg : nonClient ? Msg - WM_NCMOUSEMOVE + WM_MOUSEMOVE : 0;
  switch (button) {
    case WM_LBUTTONDOWN: case WM_LBUTTONDBLCLK: case WM_RBUTTONDOWN: case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDOWN: case WM_MBUTTONDBLCLK:
      break;
    default:
      return;
  }
  // The drop-downs take their own clicks (and every click while they hold the mouse).
  for (const TPopupLevel& l : lp.Levels)
    if (l.Wnd == Wnd) return;
  // A press on the bar of the menu's own window moves the menu there.
  if (Msg == WM_NCLBUTTONDOWN && Wnd == lp.Form && WParam == static_cast<WPARAM>(HTMENU)) return;
  EndMenu();
}

// Returns true when the menu consumed the key, so that it does not reach the focused control.
bool MenuLoopKey(UINT Msg, WPARAM Key) {
  auto& lp = Loop();
  if (!lp.Active) return false;
  // A window a modal form disabled takes no keys, its menu included: the menu mode
  // ends and the key goes where it was sent.
  if (lp.Form && (!IsWindow(lp.Form) || !IsWindowEnabled(lp.Form))) {
    EndMenu();
    return false;
  }
  // Releases and characters are swallowed too; otherwise a letter that picked an item could also
  // be typed into the control that has the focus.
  if (Msg != WM_KEYDOWN && Msg != WM_SYSKEYDOWN) return Msg == WM_KEYUP || Msg == WM_CHAR || Msg == WM_SYSKEYUP;
  auto stepBar = [&](int32_t d) {
    std::vector<TMenuItem*> items;
    BarRects(lp.Bar, items);
    if (items.empty()) return;
    int32_t n = static_cast<int32_t>(items.size());
    // Along the bar with no drop-down open (keyboard bar), the selection only moves.
    OpenBarItem(((lp.BarIndex + d) % n + n) % n, !lp.Levels.empty());
  };
  if (lp.Levels.empty() && lp.Bar) {
    // The bar is selected from the keyboard and no drop-down is open.
    switch (Key) {
      case VK_ESCAPE: case VK_MENU: case VK_F10: EndMenu(); return true;
      case VK_LEFT: stepBar(-1); return true;
      case VK_RIGHT: stepBar(1); return true;
      // Opens the drop-down of the item that is already selected. Keyboard is set in this state,
      // so OpenBarItem also highlights the first entry.
      case VK_DOWN: case VK_UP: case VK_RETURN: OpenBarItem(lp.BarIndex); return true;
      default: {
        std::vector<TMenuItem*> items;
        BarRects(lp.Bar, items);
        int32_t i = FindMnemonic(items, static_cast<uint32_t>(Key));
        if (i >= 0) OpenBarItem(i);
        return true;
      }
    }
  }
  switch (Key) {
    case VK_MENU:
    case VK_F10:
      EndMenu();
      return true;
    case VK_ESCAPE:
      // Escape steps back one sub-menu at a time; on the outermost drop-down it ends the whole
      // menu.
      if (lp.Levels.size() > 1) CloseLevelsFrom(lp.Levels.size() - 1);
      else EndMenu();
      return true;
    case VK_UP:
    case VK_DOWN: {
      if (lp.Levels.empty()) return true;
      size_t li = lp.Levels.size() - 1;
      TPopupLevel& l = lp.Levels[li];
      int32_t n = static_cast<int32_t>(l.Items.size()), h = l.Hot;
      // Walks in a circle past the separators, with at most n steps so that a list of nothing but
      // separators cannot loop forever. With nothing highlighted, Down starts at (-1 + 1) % n = 0.
      for (int32_t k = 0; k < n; ++k) {
        h = Key == VK_DOWN ? (h + 1) % n : (h - 1 + n) % n;
        if (h >= 0 && !l.Items[static_cast<size_t>(h)]->IsLine()) break;
      }
      // Passing false only moves the highlight; a sub-menu opens through Right, Enter or its
      // letter.
      SetHot(li, h, false);
      return true;
    }
    case VK_RIGHT: {
      if (!lp.Levels.empty()) {
        TPopupLevel& l = lp.Levels.back();
        if (l.Hot >= 0 && HasVisibleChildren(l.Items[static_cast<size_t>(l.Hot)])) {
          // Opening a level may move the vector's storage, which would leave l dangling. Hot is
          // passed by value and l is not read after this call.
          SetHot(lp.Levels.size() - 1, l.Hot, true);
          SelectFirstItem();
          return true;
        }
      }
      // Without a sub-menu to enter, Right goes on to the next bar item and takes the open
      // drop-down along.
      if (lp.Bar) stepBar(1);
      return true;
    }
    case VK_LEFT:
      if (lp.Levels.size() > 1) CloseLevelsFrom(lp.Levels.size() - 1);
      else if (lp.Bar) stepBar(-1);
      return true;
    case VK_RETURN: {
      if (lp.Levels.empty()) return true;
      TPopupLevel& l = lp.Levels.back();
      if (l.Hot < 0) return true;
      TMenuItem* it = l.Items[static_cast<size_t>(l.Hot)];
      // The key is still consumed, so Enter on a disabled item or a separator leaves the menu open
      // and has no other effect.
      if (!it->GetEnabled() || it->IsLine()) return true;
      if (HasVisibleChildren(it)) {
        SetHot(lp.Levels.size() - 1, l.Hot, true);
        SelectFirstItem();
      } else {
        RunItem(it);
      }
      return true;
    }
    default: {
      // An underlined letter picks its item in the newest drop-down.
      if (lp.Levels.empty()) return true;
      const size_t li = lp.Levels.size() - 1;
      const int32_t i = FindMnemonic(lp.Levels[li].Items, static_cast<uint32_t>(Key));
      if (i < 0) return true;
      TMenuItem* it = lp.Levels[li].Items[static_cast<size_t>(i)];
      if (!it->GetEnabled()) return true;
      if (HasVisibleChildren(it)) {
        SetHot(li, i, true);
        SelectFirstItem();
      } else {
        RunItem(it);
      }
      return true;
    }
  }
}

// A Key of 0 selects the first bar item without opening it; any other key opens the item with that
// letter. An unknown letter beeps and leaves an open menu untouched, because the search comes
// before EndMenu.
void MenuBarKey(HWND Form, TMainMenu* Menu, uint32_t Key) {
  if (!IsWindowEnabled(Form)) return;  // blocked by a modal form
  std::vector<TMenuItem*> items;
  BarRects(Menu, items);
  if (items.empty()) return;
  int32_t index = 0;
  if (Key) {
    index = FindMnemonic(items, Key);
    if (index < 0) {
      MessageBeep(0);
      return;
    }
  }
  // A running loop has to end first, since BeginLoop would keep its old form and bar. EndMenu also
  // clears Keyboard, so the flag can only be set after it.
  EndMenu();
  BeginLoop(Form, Menu);
  auto& lp = Loop();
  // Must be set before OpenBarItem, which ends the loop when no drop-down is open and this flag is
  // off.
  lp.Keyboard = true;
  OpenBarItem(index, Key != 0);
}

// Answers three actions and returns false for the others. The two unnamed parameters, size and
// update flags, are ignored.
bool SystemParametersInfo(UINT Action, UINT, void* PvParam, UINT) {
  static bool animation = false;
  switch (Action) {
    case SPI_GETNONCLIENTMETRICS: {
      if (!PvParam) return false;
      auto* m = static_cast<TNonClientMetrics*>(PvParam);
      *m = TNonClientMetrics{};
      LOGFONT f = MenuLogFont();
      m->lfCaptionFont = f;
      m->lfCaptionFont.lfWeight = FW_BOLD;
      m->lfSmCaptionFont = f;
      m->lfMenuFont = f;
      m->lfStatusFont = f;
      m->lfMessageFont = f;
      return true;
    }
    case SPI_GETMENUANIMATION:
      if (PvParam) *static_cast<int32_t*>(PvParam) = animation ? 1 : 0;
      return PvParam != nullptr;
    case SPI_SETMENUANIMATION:
      // For this action the pointer itself carries the flag and is not dereferenced: null turns
      // the animation off, anything else turns it on. The setting lives only as long as the
      // process.
      animation = PvParam != nullptr;
      return true;
    default:
      return false;
  }
}

// ---------------------------------------------------------------------------
// TMenuItem

TMenuItem::TMenuItem(TComponent* AOwner) : TComponent(AOwner) {}

// Deletes the children along with the item and unlinks the item from its parent. An open drop-down
// that shows this item, or belongs to it, is closed first, because its level holds plain pointers.
TMenuItem::~TMenuItem() {
  Destroying();
  auto& lp = Loop();
  for (auto& l : lp.Levels)
    if (l.Parent == this || std::find(l.Items.begin(), l.Items.end(), this) != l.Items.end()) {
      EndMenu();
      // EndMenu empties the list being walked, so the loop cannot continue.
      break;
    }
  while (!FItems.empty()) {
    TMenuItem* c = FItems.back();
    FItems.pop_back();
    // The child is detached before the delete; otherwise its destructor would call Remove on this
    // half-destroyed item.
    c->FParent = nullptr;
    delete c;
  }
  if (FParent) FParent->Remove(this);
}

// Passes a change up to the owning menu. Rebuild is true for changes that can alter the layout,
// such as caption or visibility, and false for state such as checked or enabled. Items outside a
// menu, or in one being destroyed, report nothing.
void TMenuItem::MenuChanged(bool Rebuild) {
  TMenu* m = GetParentMenu();
  if (m && !m->GetComponentState().Contains(TComponentStateItem::csDestroying)) m->MenuChanged(this, this, Rebuild);
}

void TMenuItem::SetCaption(const String& v) {
  if (FCaption == v) return;
  FCaption = v;
  MenuChanged(true);
}

void TMenuItem::SetChecked(bool v) {
  if (FChecked == v) return;
  FChecked = v;
  // Checking a radio item clears the siblings with the same group index. Their fields are written
  // directly, so one MenuChanged covers the whole group. Unchecking an item selects no other one.
  if (v && FRadioItem && FParent)
    for (TMenuItem* s : FParent->FItems)
      if (s != this && s->FRadioItem && s->FGroupIndex == FGroupIndex) s->FChecked = false;
  MenuChanged(false);
}

void TMenuItem::SetEnabled(bool v) {
  if (FEnabled == v) return;
  FEnabled = v;
  MenuChanged(false);
}

void TMenuItem::SetVisible(bool v) {
  if (FVisible == v) return;
  FVisible = v;
  MenuChanged(true);
}

void TMenuItem::SetDefault(bool v) {
  if (FDefault == v) return;
  // At most one sibling stays the default: all flags are cleared, this item's included, before its
  // own is set.
  if (v && FParent)
    for (TMenuItem* s : FParent->FItems) s->FDefault = false;
  FDefault = v;
  MenuChanged(false);
}

void TMenuItem::SetRadioItem(bool v) {
  if (FRadioItem == v) return;
  FRadioItem = v;
  MenuChanged(false);
}

void TMenuItem::SetBreak(TMenuBreak v) {
  if (FBreak == v) return;
  FBreak = v;
  MenuChanged(true);
}

void TMenuItem::SetShortCut(TShortCut v) {
  if (FShortCut == v) return;
  FShortCut = v;
  MenuChanged(true);
}

void TMenuItem::SetImageIndex(int32_t v) {
  if (FImageIndex == v) return;
  FImageIndex = v;
  MenuChanged(true);
}

// The bitmap is created on first use, so items without an image carry none; merely calling this
// allocates one.
TBitmap* TMenuItem::GetBitmap() {
  if (!FBitmap) FBitmap = std::make_unique<TBitmap>();
  return FBitmap.get();
}

void TMenuItem::SetBitmap(TBitmap* v) {
  GetBitmap()->Assign(v);
  MenuChanged(true);
}

TMenuItem* TMenuItem::GetItem(int32_t Index) const {
  if (Index < 0 || Index >= GetCount()) throw EListError("Menu index out of bounds");
  return FItems[static_cast<size_t>(Index)];
}

void TMenuItem::Add(TMenuItem* Item) { Insert(GetCount(), Item); }

// The parent takes ownership and deletes the item with itself. An item can have one parent only,
// so it must be removed from the old one first. The index is clamped: 99 in a list of three
// appends at 3.
void TMenuItem::Insert(int32_t Index, TMenuItem* Item) {
  if (!Item) return;
  if (Item->FParent) throw EInvalidOperation("Menu inserted twice");
  Index = std::clamp(Index, 0, GetCount());
  FItems.insert(FItems.begin() + Index, Item);
  Item->FParent = this;
  MenuChanged(true);
}

// Unlinks without deleting, so the caller is responsible for the item afterwards. An item that is
// not a direct child is ignored.
void TMenuItem::Remove(TMenuItem* Item) {
  auto it = std::find(FItems.begin(), FItems.end(), Item);
  if (it == FItems.end()) return;
  FItems.erase(it);
  Item->FParent = nullptr;
  MenuChanged(true);
}

// The item's destructor takes it out of FItems through Remove. A bad index throws in GetItem
// before anything is deleted.
void TMenuItem::Delete(int32_t Index) { delete GetItem(Index); }

// The loop ends because each deleted item removes itself from FItems in its destructor.
void TMenuItem::Clear() {
  while (!FItems.empty()) delete FItems.back();
}

int32_t TMenuItem::IndexOf(TMenuItem* Item) const {
  auto it = std::find(FItems.begin(), FItems.end(), Item);
  return it == FItems.end() ? -1 : static_cast<int32_t>(it - FItems.begin());
}

// Compares captions without their hotkey marks, so "Open" finds "&Open". Only direct children are
// searched, and the first match is returned.
TMenuItem* TMenuItem::Find(const String& ACaption) {
  String want = StripHotkey(ACaption);
  for (TMenuItem* i : FItems)
    if (SameText(StripHotkey(i->FCaption), want)) return i;
  return nullptr;
}

// Climbs to the topmost item, the only one whose FMenu the menu sets. An item not inserted
// anywhere falls back to its owner, and the result is null if that is not a menu.
TMenu* TMenuItem::GetParentMenu() const {
  const TMenuItem* i = this;
  while (i->FParent) i = i->FParent;
  if (i->FMenu) return i->FMenu;
  return dynamic_cast<TMenu*>(i->GetOwner());
}

// Direct children of the hidden root item report the menu itself, so the root does not show up as
// a parent.
TComponent* TMenuItem::GetParentComponent() const {
  if (FParent && FParent->FMenu) return FParent->FMenu;
  return FParent;
}

// An assigned OnClick takes precedence and the linked action is then not executed. This also runs
// when the item's drop-down opens and when a shortcut reaches one of its descendants, not just on
// a choice by the user.
void TMenuItem::Click() {
  if (OnClick) OnClick(this);
  else if (FActionLink) FActionLink->Execute(this);
}

void TMenuItem::SetAction(TBasicAction* v) {
  if (v == GetAction()) return;
  if (!v) {
    // Removing the action only drops the link; the caption, state and other values copied from it
    // stay on the item.
    FActionLink.reset();
    return;
  }
  if (!FActionLink) FActionLink = std::make_unique<TMenuActionLink>(this);
  FActionLink->SetAction(v);
  // Only a TCustomAction has these properties to copy; any other action is just executed on Click.
  if (auto* a = dynamic_cast<TCustomAction*>(v)) {
    SetCaption(a->GetCaption());
    SetChecked(a->GetChecked());
    SetEnabled(a->GetEnabled());
    SetHint(a->GetHint());
    SetImageIndex(a->GetImageIndex());
    SetVisible(a->GetVisible());
  }
}

// ---------------------------------------------------------------------------
// TMenuActionLink

TMenuActionLink::TMenuActionLink(TMenuItem* Client) : TBasicActionLink(Client), FItem(Client) {}

namespace {
TCustomAction* LinkedAction(TBasicAction* A) { return dynamic_cast<TCustomAction*>(A); }
}  // namespace

// A property counts as linked only while the item's value still equals the action's. Giving the
// item its own caption therefore cuts that one property loose and leaves the rest linked. The base
// test comes first, so the action is not read when that test fails.
bool TMenuActionLink::IsCaptionLinked() {
  return TBasicActionLink::IsCaptionLinked() && FItem->GetCaption() == LinkedAction(FAction)->GetCaption();
}
bool TMenuActionLink::IsCheckedLinked() {
  return TBasicActionLink::IsCheckedLinked() && FItem->GetChecked() == LinkedAction(FAction)->GetChecked();
}
bool TMenuActionLink::IsEnabledLinked() {
  return TBasicActionLink::IsEnabledLinked() && FItem->GetEnabled() == LinkedAction(FAction)->GetEnabled();
}
bool TMenuActionLink::IsHintLinked() {
  return TBasicActionLink::IsHintLinked() && FItem->GetHint() == LinkedAction(FAction)->GetHint();
}
bool TMenuActionLink::IsImageIndexLinked() {
  return TBasicActionLink::IsImageIndexLinked() && FItem->GetImageIndex() == LinkedAction(FAction)->GetImageIndex();
}
bool TMenuActionLink::IsVisibleLinked() {
  return TBasicActionLink::IsVisibleLinked() && FItem->GetVisible() == LinkedAction(FAction)->GetVisible();
}
// The comparison uses the action's current value, so an action has to push a new caption before
// storing it. With both at "Open" the new text is applied; an item renamed to "Load" keeps its
// name.
void TMenuActionLink::SetCaption(const String& v) {
  if (IsCaptionLinked()) FItem->SetCaption(v);
}
void TMenuActionLink::SetChecked(bool v) {
  if (IsCheckedLinked()) FItem->SetChecked(v);
}
void TMenuActionLink::SetEnabled(bool v) {
  if (IsEnabledLinked()) FItem->SetEnabled(v);
}
void TMenuActionLink::SetHint(const String& v) {
  if (IsHintLinked()) FItem->SetHint(v);
}
void TMenuActionLink::SetImageIndex(int32_t v) {
  if (IsImageIndexLinked()) FItem->SetImageIndex(v);
}
void TMenuActionLink::SetVisible(bool v) {
  if (IsVisibleLinked()) FItem->SetVisible(v);
}

void TMenuItem::MeasureItem(TCanvas* ACanvas, int32_t& Width, int32_t& Height) {
  TMenu* m = GetParentMenu();
  // True for items directly on a main menu's bar; the first level of a popup menu is laid out as
  // drop-down rows.
  bool top = FParent && FParent->FMenu && dynamic_cast<TMainMenu*>(FParent->FMenu);
  if (m && m->GetOwnerDraw() && OnMeasureItem) {
    OnMeasureItem(this, ACanvas, Width, Height);
    return;
  }
  if (IsLine() && !top) {
    Height = 9;
    // A separator claims no width, so it cannot widen the drop-down.
    Width = 0;
    return;
  }
  String text = StripHotkey(FCaption);
  // An empty caption is measured as one space, so the item keeps some width.
  int32_t tw = ACanvas->TextWidth(text.empty() ? String(" ") : text);
  if (top) {
    Width = tw + 12;
    Height = GetSystemMetrics(SM_CYMENU);
    return;
  }
  // The 20 pixels on the left are the check mark column that DefaultDraw also skips. A caption of
  // 60 and a shortcut of 40 add up to 20 + 60 + 12 + 40 + 16 = 148.
  Width = 20 + tw + 12;
  if (FShortCut) Width += ACanvas->TextWidth(ShortCutToText(FShortCut)) + 16;
  Height = std::max(GetSystemMetrics(SM_CYMENU) - 2, ACanvas->TextHeight("Wg") + 4);
}

// With owner drawing on, OnAdvancedDrawItem goes before OnDrawItem, which learns only whether the
// item is selected. With it off, or with no handler set, the default look is drawn.
void TMenuItem::AdvancedDrawItem(TCanvas* ACanvas, TRect ARect, TOwnerDrawState State, bool TopLevel) {
  TMenu* m = GetParentMenu();
  if (m && m->GetOwnerDraw() && OnAdvancedDrawItem) {
    OnAdvancedDrawItem(this, ACanvas, ARect, State);
    return;
  }
  if (m && m->GetOwnerDraw() && OnDrawItem) {
    OnDrawItem(this, ACanvas, ARect, State.Contains(odSelected));
    return;
  }
  DefaultDraw(ACanvas, ARect, State, TopLevel);
}

// Draws the item as a drop-down row with no state but the selection, so a disabled or checked item
// does not look so here.
void TMenuItem::DrawItem(TCanvas* ACanvas, TRect ARect, bool Selected) {
  TOwnerDrawState s;
  if (Selected) s.Include(odSelected);
  AdvancedDrawItem(ACanvas, ARect, s, false);
}

void TMenuItem::DefaultDraw(TCanvas* ACanvas, TRect R, TOwnerDrawState State, bool TopLevel) {
  HDC dc = ACanvas->GetHandle();
  // Hot and selected share one flag for colours; on the bar they differ only by the edge drawn
  // below, sunken for the open item and raised for the hot one.
  bool selected = State.Contains(odSelected) || State.Contains(odHotLight);
  bool disabled = State.Contains(odDisabled);
  ACanvas->GetBrush()->SetColor(selected && !TopLevel ? clHighlight : clMenu);
  ACanvas->GetBrush()->SetStyle(TBrushStyle::bsSolid);
  ACanvas->FillRect(R);
  if (IsLine() && !TopLevel) {
    // A two-pixel band around the middle for the etched line: a row from 10 to 19 has its middle
    // at 14 and the band at 13 to 15.
    TRect l = Rect(R.Left + 1, (R.Top + R.Bottom) / 2 - 1, R.Right - 1, (R.Top + R.Bottom) / 2 + 1);
    DrawEdge(dc, &l, EDGE_ETCHED, BF_TOP);
    return;
  }
  if (TopLevel && selected) {
    TRect e = R;
    DrawEdge(dc, &e, State.Contains(odSelected) ? BDR_SUNKENOUTER : BDR_RAISEDINNER, BF_RECT);
  }
  SetBkMode(dc, TRANSPARENT);
  // Disabled wins over selected, so a highlighted disabled item keeps its grey text.
  TColor text = disabled ? clGrayText : (selected && !TopLevel ? clHighlightText : clMenuText);
  SetTextColor(dc, static_cast<COLORREF>(ColorToRGB(text)));
  // The text is drawn straight on the context and not through the canvas, so the canvas font has
  // to be selected by hand.
  SelectObject(dc, reinterpret_cast<HGDIOBJ>(ACanvas->GetFont()->GetHandle()));
  TRect t = R;
  if (TopLevel) {
    DrawText(dc, FCaption, -1, &t, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    return;
  }
  if (FChecked) {
    // A 7 by 7 box inside the 20-pixel column left of the caption, centred on the row.
    TRect mark = Rect(R.Left + 4, (R.Top + R.Bottom) / 2 - 3, R.Left + 11, (R.Top + R.Bottom) / 2 + 4);
    if (FRadioItem) {
      ACanvas->GetBrush()->SetColor(text);
      ACanvas->Ellipse(mark);
    } else {
      DrawText(dc, "\xE2\x9C\x93", -1, &mark, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOCLIP);
    }
  }
  t.Left += 20;
  t.Right -= 17;
  DrawText(dc, FCaption, -1, &t, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
  // Shares the caption's rectangle but is aligned right. DT_NOPREFIX keeps an '&' in the text from
  // being taken as a hotkey mark.
  if (FShortCut) DrawText(dc, ShortCutToText(FShortCut), -1, &t, DT_RIGHT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  if (HasVisibleChildren(this)) {
    int32_t y = (R.Top + R.Bottom) / 2;
    // Builds the arrow from four one-pixel columns with heights 7, 5, 3 and 1, pointing right. It
    // fits in the 17 pixels the text leaves free.
    for (int32_t i = 0; i < 4; ++i) {
      TRect a = Rect(R.Right - 10 + i, y - 3 + i, R.Right - 9 + i, y + 4 - i);
      ACanvas->GetBrush()->SetColor(text);
      ACanvas->FillRect(a);
    }
  }
}

// ---------------------------------------------------------------------------
// TMenu, TMainMenu, TPopupMenu

TMenu::TMenu(TComponent* AOwner) : TComponent(AOwner), FItems(std::make_unique<TMenuItem>(nullptr)) {
  // This marks the hidden root item; GetParentMenu and the test for bar items rely on it.
  FItems->FMenu = this;
}

TMenu::~TMenu() {
  Destroying();
  // Ends the loop while Bar is still valid. An open popup menu is covered by its root item, whose
  // destructor finds itself as the parent of a level.
  if (Loop().Bar == this) EndMenu();
  // The items go while the menu object is still whole, since their destructors call back into it
  // through GetParentMenu.
  FItems.reset();
}

void TMenu::SetImages(TCustomImageList* v) {
  if (FImages) FImages->RemoveFreeNotification(this);
  FImages = v;
  // The image list is not owned. This registration makes Notification clear the pointer when the
  // list is destroyed first.
  if (v) v->FreeNotification(this);
  UpdateItems();
}

void TMenu::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation == TOperation::opRemove && AComponent == FImages) FImages = nullptr;
}

void TMenu::SetOwnerDraw(bool v) {
  if (FOwnerDraw == v) return;
  FOwnerDraw = v;
  UpdateItems();
}

void TMenu::SetWindowHandle(HWND v) {
  FWindowHandle = v;
  UpdateItems();
}

// A null source tells OnChange handlers that the menu as a whole changed and not one item.
void TMenu::UpdateItems() { MenuChanged(this, nullptr, true); }

void TMenu::MenuChanged(TObject* Sender, TMenuItem* Source, bool Rebuild) {
  if (OnChange) OnChange(Sender, Source, Rebuild);
}

void TMainMenu::MenuChanged(TObject* Sender, TMenuItem* Source, bool Rebuild) {
  if (FWindowHandle && IsWindow(FWindowHandle)) {
    // The bar's height may change with its items: let the form take a new client area.
    SetWindowPos(FWindowHandle, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    DrawMenuBar(FWindowHandle);
  }
  TMenu::MenuChanged(Sender, Source, Rebuild);
}

bool TMenu::IsShortCut(TMessage& M) {
  TShiftState shift = KeyDataToShiftState(M.LParam);
  TShortCut sc = ShortCut(static_cast<uint16_t>(M.WParam), shift);
  if (!sc) return false;
  // Searches depth first and returns the first match. A disabled or hidden item does not match
  // itself, but its children are still searched.
  std::function<TMenuItem*(TMenuItem*)> find = [&](TMenuItem* p) -> TMenuItem* {
    for (int32_t i = 0; i < p->GetCount(); ++i) {
      TMenuItem* c = p->GetItem(i);
      if (c->GetShortCut() == sc && c->GetEnabled() && c->GetVisible()) return c;
      if (TMenuItem* r = find(c)) return r;
    }
    return nullptr;
  };
  TMenuItem* hit = find(FItems.get());
  if (!hit) return false;
  // The parents learn that their drop-downs would open, as on a click through the menu.
  std::vector<TMenuItem*> chain;
  // The chain is collected from the inside out without the root, then run in reverse. For File >
  // Recent > Open it holds Recent, File, and File is clicked first.
  for (TMenuItem* p = hit->GetParent(); p && p != FItems.get(); p = p->GetParent()) chain.push_back(p);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) (*it)->Click();
  // The handlers just run may have disabled the item. The key still counts as handled, so it is
  // not passed on.
  if (!hit->GetEnabled()) return true;
  if (hit->GetAutoCheck()) hit->SetChecked(!hit->GetChecked());
  hit->Click();
  return true;
}

TPopupMenu::TPopupMenu(TComponent* AOwner) : TMenu(AOwner) {}

// OnPopup runs first, so its handler can still change the items that are shown. The call returns
// while the menu is open; the choice arrives later through Click.
void TPopupMenu::Popup(int32_t X, int32_t Y) {
  if (OnPopup) OnPopup(this);
  EndMenu();
  // With no form and no bar, the enter and exit messages are not sent and the arrow keys do not
  // move along a bar.
  BeginLoop(nullptr, nullptr);
  auto& lp = Loop();
  OpenLevel(FItems.get(), Point(X, Y));
  // With no visible items no window opened, and a loop left active would go on swallowing keys.
  if (lp.Levels.empty()) EndMenu();
}
