// TStyledMainMenu: its stylers, the hooking of its items, and the measuring and
// drawing of bar items, drop-down items, separators, glyphs, marks and texts.
#include <algorithm>

#include "StyledMenus.h"
#include "forms.h"
#include "winpaint.h"

namespace {

// Marks the Win modifier inside a shortcut value. StyledShortCutText strips this bit before
// ShortCutToText sees the value and writes the prefix itself.
constexpr TShortCut kWinKey = 0x0200;

TMenuItem* AsItem(TObject* Sender) { return dynamic_cast<TMenuItem*>(Sender); }

// The font the measure and the text use for an item, into the canvas.
void SelectItemFont(TCustomStyledMenuStyler* S, TMenuItem* Item, TCanvas* C, bool Selected) {
  // Bar items take the root item's font in every state, so Selected matters only for drop-down
  // items. Each of the three font sources has its own switch to the system menu font.
  if (IsBarItem(Item)) {
    if (S->GetRootItem()->GetUseSystemFont()) AssignSystemMenuFont(C->GetFont());
    else C->SetFont(S->GetRootItem()->GetFont());
    return;
  }
  if (!Selected) {
    if (S->GetUseSystemFont()) AssignSystemMenuFont(C->GetFont());
    else C->SetFont(S->GetFont());
    return;
  }
  if (S->GetSelectedItem()->GetUseSystemFont()) AssignSystemMenuFont(C->GetFont());
  else C->SetFont(S->GetSelectedItem()->GetFont());
}

TSize MeasureText(TCanvas* C, const String& Text) {
  // DT_CALCRECT draws nothing and only grows the empty rectangle to the text size. The canvas font
  // is selected into the DC by hand for the call, and the old object goes back afterwards so the
  // DC is left as it was found.
  TRect r = Rect(0, 0, 0, 0);
  HDC dc = C->GetHandle();
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(C->GetFont()->GetHandle()));
  DrawText(dc, Text, -1, &r, DT_SINGLELINE | DT_CALCRECT);
  SelectObject(dc, old);
  return TSize{RectWidth(r), RectHeight(r)};
}

struct TGlyphImage {
  TCustomImageList* Images = nullptr;  // none: the item shows no image
  int32_t Index = -1;
};

// Guards both ends of the index, so an unset index of -1, a missing list and an index past a
// shortened list all count as no image.
bool Holds(TCustomImageList* Images, int32_t Index) { return Images && Index >= 0 && Index < Images->GetCount(); }

// The image an item shows: the menu's image at the item's index, else the image of
// the item's action in its action list's images.
TGlyphImage GlyphImage(TMenu* Menu, TMenuItem* Item) {
  if (Holds(Menu->GetImages(), Item->GetImageIndex())) return TGlyphImage{Menu->GetImages(), Item->GetImageIndex()};
  auto* action = dynamic_cast<TCustomAction*>(Item->GetAction());
  if (action && action->GetActionList() && Holds(action->GetActionList()->GetImages(), action->GetImageIndex()))
    return TGlyphImage{action->GetActionList()->GetImages(), action->GetImageIndex()};
  return TGlyphImage{};
}

bool HasBitmap(TMenuItem* Item) { return !Item->GetBitmap()->GetEmpty(); }

void HookOne(TStyledMainMenu* Menu, TMenuItem* Item, bool KeepOwn) {
  // An item already drawn by this menu is left untouched, which makes repeated hooking harmless.
  // The test compares the menu too, so a handler that belongs to another menu does not count as
  // hooked.
  if (auto* h = Item->OnAdvancedDrawItem.target<TStyledDrawHandler>(); h && h->Menu == Menu) return;
  // With KeepOwn an existing handler stays, and measuring and drawing are decided separately: an
  // item with its own OnMeasureItem can still get the styled drawing. Without KeepOwn both are
  // replaced.
  if (!Item->OnMeasureItem || !KeepOwn) Item->OnMeasureItem = TStyledMeasureHandler{Menu};
  // Either kind of draw handler, advanced or plain, counts as the item's own drawing and keeps the
  // styled one away when KeepOwn is set.
  if ((!Item->OnAdvancedDrawItem && !Item->OnDrawItem) || !KeepOwn) Item->OnAdvancedDrawItem = TStyledDrawHandler{Menu};
}

void HookTree(TStyledMainMenu* Menu, TMenuItem* Parent, bool Recursive, bool KeepOwn) {
  for (int32_t i = 0; i < Parent->GetCount(); ++i) {
    TMenuItem* child = Parent->GetItem(i);
    HookOne(Menu, child, KeepOwn);
    if (Recursive) HookTree(Menu, child, true, KeepOwn);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Item classes

bool IsBarItem(TMenuItem* Item) { return Item && dynamic_cast<TMainMenu*>(Item->GetParentComponent()); }

// True for the top list of a popup menu and for items directly in the drop-down of a bar item. Bar
// items themselves and deeper submenu items give false.
bool IsFirstLevelItem(TMenuItem* Item) {
  if (!Item) return false;
  if (dynamic_cast<TPopupMenu*>(Item->GetParentComponent())) return true;
  TMenuItem* parent = Item->GetParent();
  return parent && dynamic_cast<TMainMenu*>(parent->GetParentComponent());
}

// Tells whether the item sits in a second or later column. The scan includes the item itself, so
// the one that carries the break already counts, while breaks on hidden items are ignored. Both
// measuring and drawing use this to reserve side bar room in the first column only.
bool IsAfterBreak(TMenuItem* Item) {
  TMenuItem* parent = Item ? Item->GetParent() : nullptr;
  if (!parent) return false;
  const int32_t index = parent->IndexOf(Item);
  for (int32_t i = 0; i <= index; ++i) {
    TMenuItem* s = parent->GetItem(i);
    if (s->GetVisible() && s->GetBreak() != mbNone) return true;
  }
  return false;
}

// Compares against the first visible sibling rather than index 0, so hiding the leading item
// passes the role on to the next visible one. A null item or one without a parent gives false.
bool IsFirstVisibleItem(TMenuItem* Item) {
  TMenuItem* parent = Item ? Item->GetParent() : nullptr;
  if (!parent) return false;
  for (int32_t i = 0; i < parent->GetCount(); ++i)
    if (parent->GetItem(i)->GetVisible()) return parent->GetItem(i) == Item;
  return false;
}

String StyledShortCutText(TShortCut ShortCut) {
  const String text = ShortCutToText(static_cast<TShortCut>(ShortCut & ~kWinKey));
  return (ShortCut & kWinKey) ? "Win+" + text : text;
}

// ---------------------------------------------------------------------------
// Hooking

void HookMenu(TStyledMainMenu* Menu, TMenuItem* Item, bool Recursive, bool KeepOwn) {
  // Nothing is hooked while the menu is still loading; Loaded hooks the whole tree once the items
  // and their own handlers have been read.
  if (!Menu || Menu->GetComponentState().Contains(TComponentStateItem::csLoading)) return;
  if (Item) {
    HookOne(Menu, Item, KeepOwn);
    if (Recursive) HookTree(Menu, Item, true, KeepOwn);
    return;
  }
  // Without an item the walk starts below the root, which itself gets no handlers. If Recursive is
  // false, only the top-level items are hooked.
  HookTree(Menu, Menu->GetItems(), Recursive, KeepOwn);
}

void TStyledMeasureHandler::operator()(TObject* Sender, TCanvas* ACanvas, int32_t& Width, int32_t& Height) const {
  TMenuItem* item = AsItem(Sender);
  if (item) Menu->MeasureMenuItem(item, ACanvas, Width, Height, Menu->SideBarShownFor(item));
}

void TStyledDrawHandler::operator()(TObject* Sender, TCanvas* ACanvas, TRect ARect, TOwnerDrawState State) const {
  TMenuItem* item = AsItem(Sender);
  if (!item) return;
  // MeasureMenuItem adds this column to the width of drop-down items, so it is taken off again
  // here and the styled content stays clear of it. The two must change together; bar items have it
  // in neither place.
  if (!IsBarItem(item)) ARect.Right -= MenuArrowColumn;
  Menu->DrawMenuItem(item, ACanvas, ARect, Menu->SideBarShownFor(item), State);
}

// ---------------------------------------------------------------------------
// TStyledMainMenu: stylers and updates

TStyledMainMenu::TStyledMainMenu(TComponent* AOwner) : TMainMenu(AOwner) {
  FOwnerDraw = true;
  CreateInternalStyler();
}

TStyledMainMenu::~TStyledMainMenu() {
  // Sets csDestroying first, so that Notification does not build a new internal styler while the
  // menu is going away.
  Destroying();
  if (FMenuStyler) {
    // The styler outlives the menu: it must not keep reaching it.
    LetGoOfStyler(FMenuStyler);
    FMenuStyler = nullptr;
  }
  FCurrentStyler = nullptr;
  FreeInternalStyler();
}

void TStyledMainMenu::CreateInternalStyler() {
  FInternalStyler = new TStyledMenuStyler(this);
  FInternalStyler->SetName("InternalMenuStyler");
  PutInForce(FInternalStyler);
}

void TStyledMainMenu::FreeInternalStyler() {
  if (!FInternalStyler) return;
  TCustomStyledMenuStyler* s = FInternalStyler;
  // Both pointers are cleared before the delete, so code that runs during the destruction cannot
  // reach the dying styler through the menu.
  FInternalStyler = nullptr;
  if (FCurrentStyler == s) FCurrentStyler = nullptr;
  delete s;
}

// Undoes the links made by SetMenuStyler and PutInForce. The font handler must go as well, because
// its lambda holds a raw pointer to this menu.
void TStyledMainMenu::LetGoOfStyler(TCustomStyledMenuStyler* Styler) {
  Styler->RemoveFreeNotification(this);
  Styler->GetFont()->OnChange = nullptr;
  Styler->AttachToMenu(nullptr);
}

// Makes the styler the one used for measuring and drawing, and repaints the menu whenever its font
// changes. It does not release the styler in force before; callers do that or have already deleted
// it.
void TStyledMainMenu::PutInForce(TCustomStyledMenuStyler* Styler) {
  FCurrentStyler = Styler;
  Styler->AttachToMenu(this);
  Styler->GetFont()->OnChange = [this](TObject*) { RefreshMenu(this, false, false); };
}

void TStyledMainMenu::SetMenuStyler(TCustomStyledMenuStyler* Value) {
  if (Value == FMenuStyler) return;
  // The old styler is released while FMenuStyler still points at it, before either branch
  // overwrites the pointer.
  if (FMenuStyler) LetGoOfStyler(FMenuStyler);
  if (Value) {
    // An internal styler that is still loading is kept here. Loaded frees it later if it is not
    // the one in force.
    if (FInternalStyler && !FInternalStyler->GetComponentState().Contains(TComponentStateItem::csLoading))
      FreeInternalStyler();
    FMenuStyler = Value;
    // The styler may have a different owner, so the menu asks to be told of its removal;
    // Notification then drops the pointer.
    Value->FreeNotification(this);
  } else {
    FMenuStyler = nullptr;
    if (!FInternalStyler) FInternalStyler = new TStyledMenuStyler(this);
  }
  PutInForce(FMenuStyler ? FMenuStyler : FInternalStyler);
}

void TStyledMainMenu::Loaded() {
  // The base call has to come first: it clears csLoading, and HookMenu returns without doing
  // anything while that flag is set.
  TMainMenu::Loaded();
  FOwnerDraw = true;
  HookMenu(this, nullptr, true, true);
  if (FInternalStyler && FCurrentStyler != FInternalStyler) FreeInternalStyler();
  TMenuItem* items = GetItems();
  if (items->GetCount() > 0) {
    // Hiding and showing the first item makes the bar build itself again.
    TMenuItem* first = items->GetItem(0);
    // The original state is remembered so that a first item that was hidden ends up hidden again
    // after the double switch.
    const bool visible = first->GetVisible();
    first->SetVisible(!visible);
    first->SetVisible(visible);
  }
  RefreshMenu(this, false, false);
}

void TStyledMainMenu::Notification(TComponent* AComponent, TOperation Operation) {
  TMainMenu::Notification(AComponent, Operation);
  if (Operation != TOperation::opRemove || AComponent != FMenuStyler) return;
  // This also comes when the styler only leaves an owner it shared with us: one that
  // stays must let go of the menu, or it would reach it after the menu is freed. One
  // being freed may be half destroyed and is not called.
  if (!AComponent->GetComponentState().Contains(TComponentStateItem::csDestroying)) LetGoOfStyler(FMenuStyler);
  FMenuStyler = nullptr;
  FCurrentStyler = nullptr;
  // No replacement is created while the menu itself is being destroyed, or when the removed styler
  // is owned by this menu. In those cases FCurrentStyler stays null, which SideBarShownFor and
  // MeasureMenuItem test for.
  if (!GetComponentState().Contains(TComponentStateItem::csDestroying) && AComponent->GetOwner() != this) {
    CreateInternalStyler();
  }
}

void TStyledMainMenu::MenuChanged(TObject* Sender, TMenuItem* Source, bool /*Rebuild*/) {
  // Items added at any time get the styled handlers (hooking twice does nothing).
  HookMenu(this, Source, true, true);
  // Between BeginUpdate and EndUpdate the refresh is skipped for each change, but new items are
  // still hooked and the base class is still told.
  if (!FUpdating) RefreshMenu(this, false, false);
  TMainMenu::MenuChanged(Sender, Source, true);  // the bar is always rebuilt
}

void TStyledMainMenu::BeginUpdate() {
  FUpdating = true;
  ++FUpdateCount;
}

void TStyledMainMenu::EndUpdate() {
  // The count cannot fall below zero, so a surplus EndUpdate does not upset later pairs. With
  // nested calls only the outermost one goes on: after two BeginUpdate calls the first EndUpdate
  // leaves 1 and returns.
  if (FUpdateCount > 0) --FUpdateCount;
  if (FUpdateCount != 0) return;
  HookMenu(this, nullptr, true, true);
  if (FWindowHandle && IsWindow(FWindowHandle)) DrawMenuBar(FWindowHandle);
  FUpdating = false;
}

uint32_t TStyledMainMenu::GetVersionNr() const { return (2u << 24) | (0u << 16) | (0u << 8) | 0u; }

String TStyledMainMenu::GetVersion() const {
  const uint32_t v = GetVersionNr();
  return Format("%u.%u.%u.%u", v >> 24, (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
}

// Decides for measuring and drawing alike, so the width reserved for the side bar and the space it
// is painted in agree. Without a styler, with a hidden bar or for a null item the answer is false.
bool TStyledMainMenu::SideBarShownFor(TMenuItem* Item) {
  TSideBar* bar = FCurrentStyler ? FCurrentStyler->GetSideBar() : nullptr;
  if (!bar || !bar->GetVisible() || !Item) return false;
  switch (bar->GetVisibleIn()) {
    case viFirstVisible: {
      // The item must lie directly in the drop-down of the first visible bar item. Its parent is
      // therefore tested twice: for being on the bar, and for being the first one visible there.
      TMenuItem* parent = Item->GetParent();
      return parent && parent->GetParent() == GetItems() && IsFirstVisibleItem(parent);
    }
    case viFirstLevel: return IsFirstLevelItem(Item);
    case viAnyLevel: return !IsBarItem(Item);
  }
  return false;
}

void TStyledMainMenu::HookItems(TMenuItem* Item, bool Recursive) { HookMenu(this, Item, Recursive, true); }

// ---------------------------------------------------------------------------
// Measuring

void TStyledMainMenu::MeasureMenuItem(TMenuItem* Item, TCanvas* ACanvas, int32_t& Width, int32_t& Height,
                                      bool SideBar) {
  TCustomStyledMenuStyler* s = FCurrentStyler;
  if (!s) return;
  const bool bar = IsBarItem(Item);
  if (bar) {
    TNonClientMetrics m;
    SystemParametersInfo(SPI_GETNONCLIENTMETRICS, sizeof(m), &m, 0);
    Width = m.iMenuWidth;
    Height = m.iMenuHeight;
  }
  // Separators leave early and get a fixed size: their line width plus 2, so a width of 1 gives a
  // row 3 high. Their negative width leaves the drop-down's width to the other items.
  if (Item->IsLine()) {
    Height = s->GetSeparator()->GetWidth() + 2;
    Width = -2;
    return;
  }
  if (!bar) Width = s->GetIconBar()->GetSize();
  TCustomImageList* images = GetImages();
  // In a drop-down the mere presence of an image list raises the row height, even for an item
  // without an image. A bar item needs an index of its own, otherwise it falls through to the
  // bitmap or the plain case.
  if (images && (Item->GetImageIndex() >= 0 || !bar)) {
    if (bar) Width = images->GetWidth();
    else Height = std::max(Height, images->GetHeight());
  } else if (HasBitmap(Item)) {
    if (bar) Width = 16;
    else Height = std::max(Height, 16);
  } else {
    // The -7 cancels the 7 added to the text extent below, so a bar item without a picture is
    // exactly as wide as its text: 40 wide gives -7 + 40 + 7 = 40. With a 16 pixel image it would
    // be 16 + 40 + 7 = 63.
    if (bar) Width = -7;
    else Height -= 3;
  }
  if (!bar) {
    Width += 15;
    Height += 5;
  }
  String text = Item->GetCaption();
  if (Item->GetShortCut()) text += StyledShortCutText(Item->GetShortCut());
  if (bar) {
    if (!s->GetRootItem()->GetUseSystemFont()) ACanvas->SetFont(s->GetRootItem()->GetFont());
  } else if (!s->GetUseSystemFont()) {
    ACanvas->SetFont(s->GetFont());
  } else if (!s->GetSelectedItem()->GetUseSystemFont()) {
    ACanvas->SetFont(s->GetSelectedItem()->GetFont());
  }
  // For a drop-down item the sum so far is icon bar, 15 and text plus 7: an icon bar of 24 and a
  // text of 100 give 24 + 15 + 100 + 7 = 146, before the side bar and the arrow column are added.
  const TSize extent = MeasureText(ACanvas, text);
  Width += extent.cx + 7;
  if (!s->GetUseSystemFont()) Height = extent.cy + 6;
  if (bar) return;
  if (Item->GetShortCut() & kWinKey) Width += ACanvas->TextWidth("Win+");
  // Reserves what DrawMenuItem takes off again under the same condition. If one of the two tests
  // changes, the texts lose room or a gap appears.
  if (SideBar && !IsAfterBreak(Item)) Width += s->GetSideBar()->GetSize() + s->GetSideBar()->GetSplitterWidth();
  // Rounds odd heights up to the next even number: 21 becomes 22, while 22 stays.
  Height += Height & 1;
  Width += MenuArrowColumn;
}

// ---------------------------------------------------------------------------
// Drawing

namespace {

// The union of the rectangles the item's siblings have in the drop-down window,
// in window coordinates, without the arrow column.
TRect PopupItemsRect(TMenuItem* Item, HWND Wnd) {
  TRect wr, p = Rect(0, 0, 0, 0);
  GetWindowRect(Wnd, wr);
  TMenuItem* parent = Item->GetParent();
  bool any = false;
  for (int32_t i = 0; parent && i < parent->GetCount(); ++i) {
    TRect r;
    // Items for which no rectangle can be had are passed over. The first one found starts the
    // union, so the initial zero rectangle never becomes part of it.
    if (!GetMenuItemRect(Wnd, parent, i, r)) continue;
    // GetMenuItemRect reports screen coordinates, while the canvas draws in window coordinates.
    // With the window at 100, 200 an item at 103, 203 moves to 3, 3.
    OffsetRect(r, -wr.Left, -wr.Top);
    if (any) UnionRect(p, p, r);
    else p = r;
    any = true;
  }
  p.Right -= MenuArrowColumn;
  return p;
}

void DrawLine(TCanvas* C, TColor Color, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2) {
  C->GetPen()->SetColor(Color);
  C->GetPen()->SetStyle(TPenStyle::psSolid);
  C->GetPen()->SetWidth(1);
  C->MoveTo(X1, Y1);
  C->LineTo(X2, Y2);
}

}  // namespace

void TStyledMainMenu::DrawMenuItem(TMenuItem* Item, TCanvas* ACanvas, TRect ARect, bool SideBar,
                                   TOwnerDrawState State) {
  // The styler comes from the menu the item belongs to, and without one nothing is drawn.
  IStyledMenu* intf = GetMenuInterface(Item);
  TCustomStyledMenuStyler* s = intf ? intf->GetCurrentMenuStyler() : nullptr;
  if (!s) return;
  TRect R = ARect;
  TSideBar* sb = s->GetSideBar();
  const int32_t sideWidth = sb->GetSize() + sb->GetSplitterWidth();
  if (SideBar && !IsAfterBreak(Item)) {
    // Cuts the side bar off the left edge first. For position 1, the right side, the narrowed
    // rectangle is then moved back: with a width of 24, 0 to 200 becomes 24 to 200 and then 0 to
    // 176.
    R.Left += sideWidth;
    if (sb->GetPosition() == 1) OffsetRect(R, -sideWidth, 0);
  }
  const bool bar = IsBarItem(Item);
  // The background goes down before the separator or body, which paint over it. Bar items get
  // theirs later, from DrawBarBackground.
  if (!bar) DrawPopupBackground(Item, ACanvas, R, SideBar);
  if (Item->IsLine()) DrawMenuSeparator(ACanvas, R);
  else DrawMenuItemBody(Item, ACanvas, R, State);
  StylePopupWindow(Item, ACanvas);
}

void TStyledMainMenu::DrawPopupBackground(TMenuItem* Item, TCanvas* ACanvas, const TRect& R, bool SideBar) {
  TCustomStyledMenuStyler* s = FCurrentStyler;
  // The drop-down's size is needed for the gradients and the side bar, and it is found through the
  // window behind the DC. A DC without a window, such as a memory DC, gets no background at all.
  HWND wnd = WindowFromDC(ACanvas->GetHandle());
  if (!wnd || !IsWindow(wnd)) return;
  const TRect P = PopupItemsRect(Item, wnd);
  TSideBar* sb = s->GetSideBar();
  // The side bar is painted once, with the first visible item, and over the full height of the
  // drop-down rather than that item's row. Its height is handed over before the painting starts.
  if (SideBar && IsFirstVisibleItem(Item)) {
    sb->SetPopupHeight(RectHeight(P));
    const int32_t w = sb->GetSize() + sb->GetSplitterWidth();
    const TRect S = sb->GetPosition() == 1 ? Rect(P.Right - w, P.Top, P.Right, P.Bottom)
                                           : Rect(P.Left, P.Top, P.Left + w, P.Bottom);
    DrawBackground(ACanvas, S, sb->GetBackground(), true);
    if (sb->GetImage()->GetColor() != clNone) DrawBackground(ACanvas, S, sb->GetImage(), true);
    DrawSideBarCaption(this, ACanvas, S);
    DrawSideBarBorder(this, ACanvas, S);
    DrawSideBarSplitter(this, ACanvas, S);
  }
  TIconBar* ib = s->GetIconBar();
  // R no longer contains the side bar here, so the icon bar starts at its left edge. The rectangle
  // covers the height of all items, while only the part in R is filled; that way the rows join
  // into one continuous gradient instead of each starting anew.
  const TRect I = Rect(R.Left, P.Top, R.Left + ib->GetSize(), P.Bottom);
  if (ib->GetColor() != clNone)
    GradientFillPart(nullptr, ACanvas, I, ib->GetGradientDirection(), ib->GetColorTo(), ib->GetColor(), R);
  if (ib->GetSeparatorColor() != clNone) DrawLine(ACanvas, ib->GetSeparatorColor(), I.Right - 1, I.Top, I.Right - 1, I.Bottom);
  TBackground* bg = s->GetBackground();
  TRect T = Rect(I.Right, R.Top, R.Right, R.Bottom);
  const TRect F = Rect(I.Right, P.Top, R.Right, P.Bottom);
  // With margins the whole row is first filled with the plain colour, then T shrinks. The gradient
  // and picture that follow stay inside the smaller area, and the colour shows as a frame around
  // each row.
  if (bg->GetMarginX() > 0 || bg->GetMarginY() > 0) {
    if (bg->GetColor() != clNone) FillSolidRect(ACanvas->GetHandle(), T, ColorToColorRef(bg->GetColor()));
    InflateRect(T, -bg->GetMarginX(), -bg->GetMarginY());
  }
  if (bg->GetColor() != clNone)
    GradientFillPart(nullptr, ACanvas, F, bg->GetGradientDirection(), bg->GetColorTo(), bg->GetColor(), T);
  if (bg->HasPicture()) {
    TBitmap* cache = s->GetCacheBitmap();
    // The picture is rendered for the whole drop-down and kept in the styler, so the rows only
    // copy their part. It is rendered again when the size of the drop-down differs from that of
    // the cache.
    if (cache->GetWidth() != RectWidth(P) || cache->GetHeight() != RectHeight(P)) {
      cache->SetPixelFormat(TPixelFormat::pf32bit);
      cache->SetSize(RectWidth(P), RectHeight(P));
      DrawBackground(cache->GetCanvas(), BitmapRect(cache), bg, false);
    }
    TRect src = T;
    // The cache starts at 0, 0 while T is in window coordinates. With P at 3, 3 a row at 27, 43 is
    // copied from 24, 40.
    OffsetRect(src, -P.Left, -P.Top);
    ACanvas->CopyRect(T, cache->GetCanvas(), src);
  }
}

void TStyledMainMenu::DrawMenuSeparator(TCanvas* ACanvas, const TRect& R) {
  TSeparator* sep = FCurrentStyler->GetSeparator();
  const int32_t middle = (R.Top + R.Bottom) / 2;
  const int32_t w = sep->GetWidth();
  // The two halves round differently so that odd widths come out whole: a width of 3 around row 10
  // spans 9 to 12, a width of 2 spans 9 to 11. The icon bar column is left out.
  const TRect band = Rect(R.Left + FCurrentStyler->GetIconBar()->GetSize(), middle - w / 2, R.Right, middle + (w + 1) / 2);
  DrawGradientLine(nullptr, ACanvas, band, sep->GetMargin(), sep->GetGradientWidth(), sep->GetGradientType(),
                   sep->GetGradientDirection(), sep->GetColorTo(), sep->GetColor());
}

// A line in the drop-down's background colour along the bar item's last row joins
// the item to its drop-down.
void TStyledMainMenu::JoinDropDown(TMenuItem* Item, TCanvas* ACanvas, const TRect& R) {
  const TColor background = FCurrentStyler->GetBackground()->GetColor();
  if (Item->GetCount() > 0 && background != clNone) DrawLine(ACanvas, background, R.Left, R.Bottom - 1, R.Right - 1, R.Bottom - 1);
}

// False tells DrawMenuItemBody to stop before glyph and text. That happens only for a plain item
// when a bar colour is set but there is no valid window to take the bar's extent from.
bool TStyledMainMenu::DrawBarBackground(TMenuItem* Item, TCanvas* ACanvas, const TRect& R, TOwnerDrawState State) {
  TRootItem* root = FCurrentStyler->GetRootItem();
  const bool selected = State.Contains(odSelected), hot = State.Contains(odHotLight);
  if (root->GetColor() != clNone) {
    HWND wnd = FWindowHandle;
    if (wnd && IsWindow(wnd)) {
      TRect client;
      GetClientRect(wnd, client);
      const TPoint origin = GetClientOffset(wnd);
      // The gradient is laid out over the full client width, in the coordinates of the bar's
      // canvas, so neighbouring items show adjoining parts of one gradient.
      const TRect B = Rect(origin.X, R.Top, origin.X + client.Right, R.Bottom);
      // A plain item lies on the bar's gradient. The last item carries the gradient
      // on to the end of the bar in every state: nothing else paints there, so an
      // open or hovered last item would leave the rest of the bar in the menu grey.
      TRect area = (selected || hot) ? Rect(R.Right, R.Top, R.Right, R.Bottom) : R;
      // With a last item at 120 to 180 and a bar ending at 600, the area is 120 to 600 when plain
      // and 180 to 600 when selected or hot. For other selected or hot items it stays empty, and
      // their box is drawn below.
      if (Item == LastVisibleBarItem()) area.Right = std::max(area.Right, B.Right);
      GradientFillPart(nullptr, ACanvas, B, root->GetGradientDirection(), root->GetColorTo(), root->GetColor(), area);
    } else if (!selected && !hot) {
      return false;
    }
  }
  if (selected) {
    DrawMirrorBox(nullptr, ACanvas, R, true, root->GetSelectedBorderColor(), root->GetSelectedGradientDirection(),
                  root->GetSelectedColorMirrorTo(), root->GetSelectedColorMirror(), root->GetSelectedColorTo(),
                  root->GetSelectedColor());
    JoinDropDown(Item, ACanvas, R);
  } else if (hot) {
    DrawMirrorBox(nullptr, ACanvas, R, true, root->GetHoverBorderColor(), root->GetHoverGradientDirection(),
                  root->GetHoverColorMirrorTo(), root->GetHoverColorMirror(), root->GetHoverColorTo(), root->GetHoverColor());
    JoinDropDown(Item, ACanvas, R);
  }
  return true;
}

// Hidden items at the end are skipped, so the rest of the bar is still filled when the last item
// is invisible. Returns null if no item is visible.
TMenuItem* TStyledMainMenu::LastVisibleBarItem() {
  TMenuItem* last = nullptr;
  for (int32_t i = 0; i < GetItems()->GetCount(); ++i)
    if (GetItems()->GetItem(i)->GetVisible()) last = GetItems()->GetItem(i);
  return last;
}

void TStyledMainMenu::DrawMenuItemBody(TMenuItem* Item, TCanvas* ACanvas, const TRect& R, TOwnerDrawState State) {
  TCustomStyledMenuStyler* s = FCurrentStyler;
  const bool bar = IsBarItem(Item);
  const bool selected = State.Contains(odSelected);
  if (bar) {
    if (!DrawBarBackground(Item, ACanvas, R, State)) return;
  } else if (selected) {
    TSelectedItem* si = s->GetSelectedItem();
    DrawMirrorBox(nullptr, ACanvas, R, true, si->GetBorderColor(), si->GetGradientDirection(), si->GetColorMirrorTo(),
                  si->GetColorMirror(), si->GetColorTo(), si->GetColor());
  }
  const int32_t glyphWidth = DrawItemGlyph(Item, ACanvas, R, State);
  if (!bar && Item->GetCount() > 0) {
    const int32_t y = (R.Top + R.Bottom - 5) / 2;
    TBitmap* arrow = s->GetGlyphs()->GetSubMenu();
    TRect a = Rect(R.Right - 8, y, R.Right - 5, y + 6);
    CentredRect(a, arrow->GetWidth(), arrow->GetHeight());
    DrawGlyphBitmap(ACanvas, a.Left, a.Top, arrow, clBlack);
  }
  TRect text = R;
  // Drop-down texts all start at the same column, whether or not the item has a glyph. Only on the
  // bar does the glyph's width move the text.
  if (!bar) text.Left = R.Left + s->GetIconBar()->GetSize() + 8;
  else text.Left += glyphWidth;
  const UINT align = bar ? DT_CENTER : DT_LEFT;
  TRect calc = text;
  // The first call only measures and writes the text's size into calc; the second one draws there.
  // The offset between them centres it: a text 14 high in a row of 24 moves down by 5.
  DrawMenuItemText(Item, ACanvas, Item->GetCaption(), align | DT_SINGLELINE | DT_VCENTER | DT_CALCRECT | DT_NOCLIP,
                   State, calc);
  OffsetRect(calc, 0, (RectHeight(R) - RectHeight(calc)) / 2);
  // Measuring shrank the rectangle to the text, so the right edge is restored to give DT_CENTER
  // the remaining width of the bar item to centre in.
  if (bar) calc.Right = R.Right;
  DrawMenuItemText(Item, ACanvas, Item->GetCaption(), align | DT_SINGLELINE | DT_VCENTER | DT_NOCLIP, State, calc);
  if (!bar && Item->GetShortCut()) {
    // The shortcut gets the space after the caption and ends 10 pixels before the right edge.
    // DT_NOPREFIX keeps an ampersand in it from being taken as an underline mark.
    TRect sc = Rect(calc.Right, calc.Top, R.Right - 10, calc.Bottom);
    DrawMenuItemText(Item, ACanvas, StyledShortCutText(Item->GetShortCut()),
                     DT_RIGHT | DT_SINGLELINE | DT_VCENTER | DT_NOCLIP | DT_NOPREFIX, State, sc);
  }
}

// Picks one source in order: image, then the item's bitmap, then the check or radio mark, which
// bar items do not get. Returns the width the bar text must move by, and 0 for drop-down items,
// whose text column is fixed.
int32_t TStyledMainMenu::DrawItemGlyph(TMenuItem* Item, TCanvas* ACanvas, const TRect& R, TOwnerDrawState State) {
  TCustomStyledMenuStyler* s = FCurrentStyler;
  const bool bar = IsBarItem(Item);
  const bool selected = State.Contains(odSelected);
  const bool checked = Item->GetChecked();
  TRect G = Rect(R.Left, R.Top + 1, R.Left + s->GetIconBar()->GetSize(), R.Bottom - 1);
  // The glyph cell is a centred square with the shorter side: an icon bar of 24 and a row of 22,
  // less one pixel above and below, give 20 by 20.
  const int32_t side = std::min(RectWidth(G), RectHeight(G));
  CentredRect(G, side, side);
  const TGlyphImage source = GlyphImage(this, Item);
  const bool image = source.Images != nullptr;
  const bool bitmap = !image && HasBitmap(Item);
  const bool mark = !image && !bitmap && checked && !bar;
  if (!image && !bitmap && !mark) return 0;
  const bool radio = Item->GetRadioItem();
  // The box is drawn before the glyph so that it lies behind it. It also appears behind an image
  // or bitmap, where it is the only sign that the item is checked.
  if (checked) {
    TColor c, cTo, border;
    StyledMenus::TGradientDirection dir;
    if (selected) {
      TSelectedItem* si = s->GetSelectedItem();
      c = radio ? si->GetRadioColor() : si->GetCheckColor();
      cTo = radio ? si->GetRadioColorTo() : si->GetCheckColorTo();
      border = radio ? si->GetRadioBorder() : si->GetCheckBorder();
      dir = radio ? si->GetRadioGradientDirection() : si->GetCheckGradientDirection();
    } else {
      TIconBar* ib = s->GetIconBar();
      c = radio ? ib->GetRadioColor() : ib->GetCheckColor();
      cTo = radio ? ib->GetRadioColorTo() : ib->GetCheckColorTo();
      border = radio ? ib->GetRadioBorder() : ib->GetCheckBorder();
      dir = radio ? ib->GetRadioGradientDirection() : ib->GetCheckGradientDirection();
    }
    DrawGradientBox(nullptr, ACanvas, G, Item->GetEnabled() && c != clNone, border, dir, cTo, c);
  }
  if (image) {
    TCustomImageList* images = source.Images;
    TRect at = G;
    CentredRect(at, images->GetWidth(), images->GetHeight());
    // On the bar the image sits 6 pixels from the left edge and keeps just the vertical centring;
    // in a drop-down it is centred in the icon bar's square.
    if (bar) at = Rect(R.Left + 6, at.Top, R.Left + 6 + images->GetWidth(), at.Bottom);
    images->Draw(ACanvas, at.Left, at.Top, source.Index, Item->GetEnabled());
    return bar ? images->GetWidth() : 0;
  }
  TRect sq = G;
  CentredRect(sq, 16, 16);
  if (bar) sq = Rect(R.Left + 6, sq.Top, R.Left + 22, sq.Bottom);
  if (bitmap) {
    TBitmap* b = Item->GetBitmap();
    b->SetTransparent(true);
    b->SetTransparentMode(TTransparentMode::tmAuto);
    TRect at = sq;
    CentredRect(at, b->GetWidth(), b->GetHeight());
    ACanvas->Draw(at.Left, at.Top, b);
    return bar ? 16 : 0;
  }
  if (selected && s->GetSelectedItem()->GetBorderColor() != clNone) {
    ACanvas->GetBrush()->SetColor(s->GetSelectedItem()->GetBorderColor());
    ACanvas->GetBrush()->SetStyle(TBrushStyle::bsSolid);
    ACanvas->FrameRect(G);
  }
  TBitmap* glyph = radio ? s->GetGlyphs()->GetRadio() : s->GetGlyphs()->GetCheck();
  DrawGlyphBitmap(ACanvas, sq.Left, sq.Top, glyph, clBtnText);
  return 0;
}

void TStyledMainMenu::DrawMenuItemText(TMenuItem* Item, TCanvas* ACanvas, String Text, UINT Format,
                                       TOwnerDrawState State, TRect& R) {
  TCustomStyledMenuStyler* s = FCurrentStyler;
  if (GetBiDiMode() == bdRightToLeft) Format |= DT_RIGHT | DT_RTLREADING;
  // An empty text would measure with no height, and a lone "&" shows nothing. The added space
  // gives the measuring pass a real line height, which the caller's vertical centring relies on.
  if ((Format & DT_CALCRECT) && (Text.empty() || Text == "&")) Text += " ";
  ACanvas->GetBrush()->SetStyle(TBrushStyle::bsClear);
  const bool selected = State.Contains(odSelected);
  SelectItemFont(s, Item, ACanvas, selected);
  if (IsBarItem(Item)) {
    TRootItem* root = s->GetRootItem();
    // Selected takes precedence over hot. A colour of clNone keeps the one that came with the
    // font.
    if (selected && root->GetSelectedTextColor() != clNone) ACanvas->GetFont()->SetColor(root->GetSelectedTextColor());
    else if (State.Contains(odHotLight) && root->GetHoverTextColor() != clNone)
      ACanvas->GetFont()->SetColor(root->GetHoverTextColor());
  }
  // Bold is added after SelectItemFont has set the font, since choosing the font later would drop
  // it. The handle selected below must come after this as well.
  if (Item->GetDefault()) {
    TFontStyles st = ACanvas->GetFont()->GetStyle();
    st.Include(TFontStyle::fsBold);
    ACanvas->GetFont()->SetStyle(st);
  }
  HDC dc = ACanvas->GetHandle();
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(ACanvas->GetFont()->GetHandle()));
  SetBkMode(dc, TRANSPARENT);
  auto draw = [&](TRect& r, TColor c) {
    SetTextColor(dc, ColorToColorRef(c));
    DrawText(dc, Text, -1, &r, Format);
  };
  if (Format & DT_CALCRECT) {
    // When measuring, the result goes back to the caller through R, so the enabled and selected
    // states play no part here.
    draw(R, ACanvas->GetFont()->GetColor());
  } else if (!Item->GetEnabled()) {
    if (!selected) {
      TRect emboss = R;
      OffsetRect(emboss, 1, 1);
      // The light copy is drawn first, one pixel down and to the right, and the shadow text over
      // it, which gives the sunken look of disabled items.
      draw(emboss, clBtnHighlight);
      draw(R, clBtnShadow);
    } else {
      // On a selected item the text is drawn once. Both system colours are resolved to RGB before
      // comparing, and if the highlight equals the shadow colour the lighter one is used, as the
      // text would vanish otherwise.
      draw(R, ColorToRGB(clHighlight) == ColorToRGB(clBtnShadow) ? clBtnHighlight : clBtnShadow);
    }
  } else {
    draw(R, ACanvas->GetFont()->GetColor());
  }
  SelectObject(dc, old);
}
