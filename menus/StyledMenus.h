// The styled menu library: the owner-drawn main menu TStyledMainMenu, the menu
// stylers that hold its fonts, colours, gradients and glyphs (seven style
// elements), the painting primitives it draws with, and the styling of its
// drop-down windows.
#pragma once

#include <cstdint>
#include <memory>

#include "StyledMenuUtil.h"
#include "classes.h"
#include "graphics.h"
#include "menus.h"
#include "stdctrls.h"

// The menus' own gradient direction (the control library has another type of the
// same name, so this one lives in the unit's namespace; its values are global).
namespace StyledMenus {
enum TGradientDirection : uint8_t { gdVertical, gdHorizontal };
}
using StyledMenus::gdHorizontal;
using StyledMenus::gdVertical;

enum TGradientType : uint8_t { gtLeft, gtRight, gtBoth };
enum TBackgroundPosition : uint8_t {
  bpTopLeft, bpTopRight, bpBottomLeft, bpBottomRight, bpTopCenter, bpBottomCenter, bpCenter, bpTiled,
  bpStretched, bpXY
};
enum TSideBarDirection : uint8_t { dDownToUp, dUpToDown };
enum TSideBarVisibleIn : uint8_t { viFirstVisible, viFirstLevel, viAnyLevel };

class TCustomStyledMenuStyler;

// How the stylers and the drawing code reach an owner-drawn menu without knowing
// its class. Reference counting does nothing: the menu's owner frees it.
class IStyledMenu {
 public:
  virtual int32_t _AddRef() = 0;
  virtual int32_t _Release() = 0;
  virtual void UpdateItems() = 0;
  virtual TMenu* GetMenu() = 0;
  virtual TCustomStyledMenuStyler* GetMenuStyler() = 0;
  virtual TCustomStyledMenuStyler* GetCurrentMenuStyler() = 0;
  virtual void SetMenuStyler(TCustomStyledMenuStyler* Value) = 0;
  virtual uint8_t GetMenuByte() = 0;
  virtual void SetMenuByte(uint8_t Value) = 0;

 protected:
  ~IStyledMenu() = default;
};

// The interface of a TStyledMainMenu; nullptr for any other menu.
IStyledMenu* GetMenuInterface(TMenu* Menu);
// The interface of the item's menu (its tree's menu, or the owner of a parentless item).
IStyledMenu* GetMenuInterface(TMenuItem* Item);

// Takes a styler change into the menu: the items are updated (re-measured) when
// either flag is set.
void RefreshMenu(IStyledMenu* Menu, bool Refresh, bool Size);

// ---------------------------------------------------------------------------
// Style elements

// What every element shares: the link to the menu it styles.
class TStyledMenuElement : public TPersistent {
 public:
  IStyledMenu* GetMenu() const { return FMenu; }
  virtual void SetMenu(IStyledMenu* Menu) { FMenu = Menu; }

 protected:
  IStyledMenu* FMenu = nullptr;
};

class TGradientBar : public TStyledMenuElement {
 public:
  TGradientBar();
  // Index 0 is Color, 1 ColorTo; any other raises EInvalidPropertyIndex.
  TColor GetColorByIndex(int32_t Index) const;
  void SetColorByIndex(int32_t Index, TColor Value);
  TColor GetColor() const { return FColors[0]; }
  void SetColor(TColor v) { SetColorByIndex(0, v); }
  TColor GetColorTo() const { return FColors[1]; }
  void SetColorTo(TColor v) { SetColorByIndex(1, v); }
  StyledMenus::TGradientDirection GetGradientDirection() const { return FGradientDirection; }
  void SetGradientDirection(StyledMenus::TGradientDirection v) { FGradientDirection = v; }
  void Assign(TPersistent* Source) override;

 protected:
  TColor FColors[2];
  StyledMenus::TGradientDirection FGradientDirection = gdVertical;
};

// A pair of indexed colours (a gradient's start and end) with the refresh a change asks for.
struct TColorPair {
  TColor Colors[2] = {clNone, clNone};
  TColor Get(int32_t Index) const;
  void Set(int32_t Index, TColor Value);
};

// The check and radio mark colours the icon column and the selected item share.
class TMarkedGradientBar : public TGradientBar {
 public:
  TColor GetCheckColorByIndex(int32_t Index) const { return FCheck.Get(Index); }
  void SetCheckColorByIndex(int32_t Index, TColor Value);
  TColor GetRadioColorByIndex(int32_t Index) const { return FRadio.Get(Index); }
  void SetRadioColorByIndex(int32_t Index, TColor Value);
  TColor GetCheckColor() const { return FCheck.Colors[0]; }
  void SetCheckColor(TColor v) { SetCheckColorByIndex(0, v); }
  TColor GetCheckColorTo() const { return FCheck.Colors[1]; }
  void SetCheckColorTo(TColor v) { SetCheckColorByIndex(1, v); }
  TColor GetRadioColor() const { return FRadio.Colors[0]; }
  void SetRadioColor(TColor v) { SetRadioColorByIndex(0, v); }
  TColor GetRadioColorTo() const { return FRadio.Colors[1]; }
  void SetRadioColorTo(TColor v) { SetRadioColorByIndex(1, v); }
  TColor GetCheckBorder() const { return FCheckBorder; }
  void SetCheckBorder(TColor v);
  StyledMenus::TGradientDirection GetCheckGradientDirection() const { return FCheckGradientDirection; }
  void SetCheckGradientDirection(StyledMenus::TGradientDirection v);
  TColor GetRadioBorder() const { return FRadioBorder; }
  void SetRadioBorder(TColor v);
  StyledMenus::TGradientDirection GetRadioGradientDirection() const { return FRadioGradientDirection; }
  void SetRadioGradientDirection(StyledMenus::TGradientDirection v);

 protected:
  TColorPair FCheck, FRadio;
  TColor FCheckBorder = 0x6F4B4B, FRadioBorder = 0x6F4B4B;
  StyledMenus::TGradientDirection FCheckGradientDirection = gdVertical, FRadioGradientDirection = gdVertical;
};

class TIconBar : public TMarkedGradientBar {
 public:
  TIconBar();
  TColor GetSeparatorColor() const { return FSeparatorColor; }
  void SetSeparatorColor(TColor v);
  int32_t GetSize() const { return FSize; }
  // At least 16.
  void SetSize(int32_t v);
  void Assign(TPersistent* Source) override;

 private:
  TColor FSeparatorColor = clNone;
  int32_t FSize = 24;
};

class TSelectedItem : public TMarkedGradientBar {
 public:
  TSelectedItem();
  ~TSelectedItem() override;
  TColor GetColorMirror() const { return FColorMirror; }
  void SetColorMirror(TColor v);
  TColor GetColorMirrorTo() const { return FColorMirrorTo; }
  void SetColorMirrorTo(TColor v);
  TColor GetBorderColor() const { return FBorderColor; }
  void SetBorderColor(TColor v);
  TFont* GetFont() const { return FFont.get(); }
  void SetFont(TFont* v);
  bool GetUseSystemFont() const { return FUseSystemFont; }
  void SetUseSystemFont(bool v);
  void Assign(TPersistent* Source) override;

 private:
  TColor FColorMirror = clNone, FColorMirrorTo = clNone, FBorderColor = 0x6F4B4B;
  std::unique_ptr<TFont> FFont;
  bool FUseSystemFont = true;
};

class TRootItem : public TGradientBar {
 public:
  TRootItem();
  ~TRootItem() override;
  TFont* GetFont() const { return FFont.get(); }
  void SetFont(TFont* v);
  bool GetUseSystemFont() const { return FUseSystemFont; }
  void SetUseSystemFont(bool v);
  // Indexes 0 to 3: colour, colour-to, mirror, mirror-to.
  TColor GetSelectedColorByIndex(int32_t Index) const;
  void SetSelectedColorByIndex(int32_t Index, TColor Value);
  TColor GetHoverColorByIndex(int32_t Index) const;
  void SetHoverColorByIndex(int32_t Index, TColor Value);
  TColor GetSelectedColor() const { return FSelected[0]; }
  void SetSelectedColor(TColor v) { SetSelectedColorByIndex(0, v); }
  TColor GetSelectedColorTo() const { return FSelected[1]; }
  void SetSelectedColorTo(TColor v) { SetSelectedColorByIndex(1, v); }
  TColor GetSelectedColorMirror() const { return FSelected[2]; }
  void SetSelectedColorMirror(TColor v) { SetSelectedColorByIndex(2, v); }
  TColor GetSelectedColorMirrorTo() const { return FSelected[3]; }
  void SetSelectedColorMirrorTo(TColor v) { SetSelectedColorByIndex(3, v); }
  TColor GetHoverColor() const { return FHover[0]; }
  void SetHoverColor(TColor v) { SetHoverColorByIndex(0, v); }
  TColor GetHoverColorTo() const { return FHover[1]; }
  void SetHoverColorTo(TColor v) { SetHoverColorByIndex(1, v); }
  TColor GetHoverColorMirror() const { return FHover[2]; }
  void SetHoverColorMirror(TColor v) { SetHoverColorByIndex(2, v); }
  TColor GetHoverColorMirrorTo() const { return FHover[3]; }
  void SetHoverColorMirrorTo(TColor v) { SetHoverColorByIndex(3, v); }
  StyledMenus::TGradientDirection GetSelectedGradientDirection() const { return FSelectedGradientDirection; }
  void SetSelectedGradientDirection(StyledMenus::TGradientDirection v) { FSelectedGradientDirection = v; }
  TColor GetSelectedBorderColor() const { return FSelectedBorderColor; }
  void SetSelectedBorderColor(TColor v) { FSelectedBorderColor = v; }
  TColor GetSelectedTextColor() const { return FSelectedTextColor; }
  void SetSelectedTextColor(TColor v) { FSelectedTextColor = v; }
  StyledMenus::TGradientDirection GetHoverGradientDirection() const { return FHoverGradientDirection; }
  void SetHoverGradientDirection(StyledMenus::TGradientDirection v) { FHoverGradientDirection = v; }
  TColor GetHoverBorderColor() const { return FHoverBorderColor; }
  void SetHoverBorderColor(TColor v) { FHoverBorderColor = v; }
  TColor GetHoverTextColor() const { return FHoverTextColor; }
  void SetHoverTextColor(TColor v) { FHoverTextColor = v; }
  void Assign(TPersistent* Source) override;

 private:
  std::unique_ptr<TFont> FFont;
  bool FUseSystemFont = true;
  TColor FSelected[4] = {0xF2E8E8, 0xCDB8B9, clNone, clNone};
  TColor FHover[4] = {0xCFF6FF, 0x9DD8FF, clNone, clNone};
  StyledMenus::TGradientDirection FSelectedGradientDirection = gdVertical, FHoverGradientDirection = gdVertical;
  TColor FSelectedBorderColor = 0x947C7C, FSelectedTextColor = clWindowText;
  TColor FHoverBorderColor = 0x6F4B4B, FHoverTextColor = clWindowText;
};

// The sub-menu arrow, check mark and radio mark glyphs.
class TMenuGlyphs : public TStyledMenuElement {
 public:
  TMenuGlyphs();
  ~TMenuGlyphs() override;
  TBitmap* GetSubMenu() const { return FSubMenu.get(); }
  void SetSubMenu(TBitmap* v);
  TBitmap* GetCheck() const { return FCheck.get(); }
  void SetCheck(TBitmap* v);
  TBitmap* GetRadio() const { return FRadio.get(); }
  void SetRadio(TBitmap* v);
  void Assign(TPersistent* Source) override;

 private:
  void Store(TBitmap* Target, TBitmap* Value);
  std::unique_ptr<TBitmap> FSubMenu, FCheck, FRadio;
};

class TBackground : public TGradientBar {
 public:
  TBackground();
  ~TBackground() override;
  // Created on first access; a bitmap picture is made transparent.
  TPicture* GetImage();
  // Takes a copy of the picture; nullptr clears and frees it.
  void SetImage(TPicture* v);
  // True when a picture with a graphic that is not empty is held (no creation).
  bool HasPicture() const;
  TBackgroundPosition GetPosition() const { return FPosition; }
  void SetPosition(TBackgroundPosition v) { FPosition = v; }
  int32_t GetOffsetX() const { return FOffsetX; }
  void SetOffsetX(int32_t v) { FOffsetX = v; }
  int32_t GetOffsetY() const { return FOffsetY; }
  void SetOffsetY(int32_t v) { FOffsetY = v; }
  int32_t GetMarginX() const { return FMarginX; }
  void SetMarginX(int32_t v) { FMarginX = v; }
  int32_t GetMarginY() const { return FMarginY; }
  void SetMarginY(int32_t v) { FMarginY = v; }
  // Where the picture goes in R, from R's top-left corner, by Position.
  TPoint GetPicturePosition(const TRect& R);
  TBitmap* GetScratch() { return FScratch.get(); }
  void Assign(TPersistent* Source) override;

 private:
  std::unique_ptr<TPicture> FImage;
  std::unique_ptr<TBitmap> FScratch;
  TBackgroundPosition FPosition = bpCenter;
  int32_t FOffsetX = 0, FOffsetY = 0, FMarginX = 0, FMarginY = 0;
};

// The rotated caption of the side bar.
class TBarCaption : public TStyledMenuElement {
 public:
  TBarCaption();
  ~TBarCaption() override;
  TAlignment GetAlignment() const { return FAlignment; }
  void SetAlignment(TAlignment v) { FAlignment = v; }
  const String& GetCaption() const { return FCaption; }
  void SetCaption(const String& v) { FCaption = v; }
  TFont* GetFont() const { return FFont.get(); }
  void SetFont(TFont* v);
  TColor GetShadowColor() const { return FShadowColor; }
  void SetShadowColor(TColor v) { FShadowColor = v; }
  int32_t GetDepth() const { return FDepth; }
  void SetDepth(int32_t v) { FDepth = v; }
  TSideBarDirection GetDirection() const { return FDirection; }
  void SetDirection(TSideBarDirection v) { FDirection = v; }
  TColor GetHighlightColor() const { return FHighlightColor; }
  void SetHighlightColor(TColor v) { FHighlightColor = v; }
  int32_t GetVerticalOffset() const { return FVerticalOffset; }
  void SetVerticalOffset(int32_t v) { FVerticalOffset = v; }
  void Assign(TPersistent* Source) override;

 private:
  TAlignment FAlignment = taLeftJustify;
  String FCaption;
  std::unique_ptr<TFont> FFont;
  TColor FShadowColor = clNone, FHighlightColor = clNone;
  int32_t FDepth = 1, FVerticalOffset = 6;
  TSideBarDirection FDirection = dDownToUp;
};

class TSideBar : public TBarCaption {
 public:
  TSideBar();
  ~TSideBar() override;
  void SetMenu(IStyledMenu* Menu) override;
  bool GetVisible() const { return FVisible; }
  void SetVisible(bool v);
  TSideBarVisibleIn GetVisibleIn() const { return FVisibleIn; }
  void SetVisibleIn(TSideBarVisibleIn v) { FVisibleIn = v; }
  TBackground* GetImage() const { return FImage.get(); }
  void SetImage(TBackground* v);
  TBackground* GetBackground() const { return FBackground.get(); }
  void SetBackground(TBackground* v);
  int32_t GetSize() const { return FSize; }
  void SetSize(int32_t v) { FSize = v; }
  TColor GetSplitterColor() const { return FSplitterColor; }
  void SetSplitterColor(TColor v) { FSplitterColor = v; }
  TColor GetSplitterColorTo() const { return FSplitterColorTo; }
  void SetSplitterColorTo(TColor v) { FSplitterColorTo = v; }
  int32_t GetSplitterWidth() const { return FSplitterWidth; }
  void SetSplitterWidth(int32_t v) { FSplitterWidth = v; }
  int32_t GetSplitterMargin() const { return FSplitterMargin; }
  void SetSplitterMargin(int32_t v) { FSplitterMargin = v; }
  int32_t GetSplitterGradientWidth() const { return FSplitterGradientWidth; }
  void SetSplitterGradientWidth(int32_t v) { FSplitterGradientWidth = v; }
  TGradientType GetSplitterGradientType() const { return FSplitterGradientType; }
  void SetSplitterGradientType(TGradientType v) { FSplitterGradientType = v; }
  TColor GetBorderColor() const { return FBorderColor; }
  void SetBorderColor(TColor v) { FBorderColor = v; }
  // 0 on the left, 1 on the right.
  int32_t GetPosition() const { return FPosition; }
  void SetPosition(int32_t v) { FPosition = v; }
  int32_t GetPopupHeight() const { return FPopupHeight; }
  void SetPopupHeight(int32_t v) { FPopupHeight = v; }
  void Assign(TPersistent* Source) override;

 private:
  bool FVisible = false;
  TSideBarVisibleIn FVisibleIn = viFirstVisible;
  std::unique_ptr<TBackground> FImage, FBackground;
  int32_t FSize = 24;
  TColor FSplitterColor = 0x808080, FSplitterColorTo = clNone;
  int32_t FSplitterWidth = 1, FSplitterMargin = 0, FSplitterGradientWidth = 0;
  TGradientType FSplitterGradientType = gtBoth;
  TColor FBorderColor = 0xA19D9D;
  int32_t FPosition = 0, FPopupHeight = 0;
};

class TSeparator : public TGradientBar {
 public:
  TSeparator();
  int32_t GetWidth() const { return FWidth; }
  void SetWidth(int32_t v) { FWidth = v; }
  TGradientType GetGradientType() const { return FGradientType; }
  void SetGradientType(TGradientType v) { FGradientType = v; }
  int32_t GetGradientWidth() const { return FGradientWidth; }
  void SetGradientWidth(int32_t v) { FGradientWidth = v; }
  int32_t GetMargin() const { return FMargin; }
  void SetMargin(int32_t v) { FMargin = v; }
  void Assign(TPersistent* Source) override;

 private:
  int32_t FWidth = 1;
  TGradientType FGradientType = gtBoth;
  int32_t FGradientWidth = 0, FMargin = 2;
};

// ---------------------------------------------------------------------------
// Stylers

class TCustomStyledMenuStyler : public TComponent {
 public:
  explicit TCustomStyledMenuStyler(TComponent* AOwner);
  ~TCustomStyledMenuStyler() override;

  TBackground* GetBackground() const { return FBackground.get(); }
  void SetBackground(TBackground* v);
  TIconBar* GetIconBar() const { return FIconBar.get(); }
  void SetIconBar(TIconBar* v);
  TSelectedItem* GetSelectedItem() const { return FSelectedItem.get(); }
  void SetSelectedItem(TSelectedItem* v);
  TRootItem* GetRootItem() const { return FRootItem.get(); }
  void SetRootItem(TRootItem* v);
  TMenuGlyphs* GetGlyphs() const { return FGlyphs.get(); }
  void SetGlyphs(TMenuGlyphs* v);
  TSideBar* GetSideBar() const { return FSideBar.get(); }
  void SetSideBar(TSideBar* v);
  TSeparator* GetSeparator() const { return FSeparator.get(); }
  void SetSeparator(TSeparator* v);
  TFont* GetFont() const { return FFont.get(); }
  void SetFont(TFont* v);
  bool GetUseSystemFont() const { return FUseSystemFont; }
  void SetUseSystemFont(bool v);
  TColor GetMenuBorderColor() const { return FMenuBorderColor; }
  void SetMenuBorderColor(TColor v) { FMenuBorderColor = v; }

  IStyledMenu* GetMenu() const { return FMenu; }
  // Links the styler and its elements to the menu, then refreshes it.
  void AttachToMenu(IStyledMenu* Menu);
  // The drop-down background picture rendered once at the drop-down's size.
  TBitmap* GetCacheBitmap() const { return FCache.get(); }
  void Assign(TPersistent* Source) override;

 protected:
  IStyledMenu* FMenu = nullptr;
  std::unique_ptr<TBackground> FBackground;
  std::unique_ptr<TIconBar> FIconBar;
  std::unique_ptr<TSelectedItem> FSelectedItem;
  std::unique_ptr<TRootItem> FRootItem;
  std::unique_ptr<TMenuGlyphs> FGlyphs;
  std::unique_ptr<TSideBar> FSideBar;
  std::unique_ptr<TSeparator> FSeparator;
  std::unique_ptr<TFont> FFont;
  bool FUseSystemFont = true;
  TColor FMenuBorderColor = 0x7C7C94;
  std::unique_ptr<TBitmap> FCache;
};

class TStyledMenuStyler : public TCustomStyledMenuStyler {
 public:
  using TCustomStyledMenuStyler::TCustomStyledMenuStyler;
};

// The system's menu font (as the non-client metrics give it) into Font.
void AssignSystemMenuFont(TFont* Font);

// ---------------------------------------------------------------------------
// The owner-drawn main menu

class TStyledMainMenu;

// The handlers the menu puts on its items; recognisable so that hooking twice does nothing.
struct TStyledMeasureHandler {
  TStyledMainMenu* Menu;
  void operator()(TObject* Sender, TCanvas* ACanvas, int32_t& Width, int32_t& Height) const;
};
struct TStyledDrawHandler {
  TStyledMainMenu* Menu;
  void operator()(TObject* Sender, TCanvas* ACanvas, TRect ARect, TOwnerDrawState State) const;
};

class TStyledMainMenu : public TMainMenu, public IStyledMenu {
 public:
  explicit TStyledMainMenu(TComponent* AOwner);
  ~TStyledMainMenu() override;

  // IStyledMenu
  int32_t _AddRef() override { return 1; }
  int32_t _Release() override { return 1; }
  void UpdateItems() override { TMenu::UpdateItems(); }
  TMenu* GetMenu() override { return this; }
  TCustomStyledMenuStyler* GetMenuStyler() override { return FMenuStyler; }
  TCustomStyledMenuStyler* GetCurrentMenuStyler() override { return FCurrentStyler; }
  void SetMenuStyler(TCustomStyledMenuStyler* Value) override;
  uint8_t GetMenuByte() override { return FMenuByte; }
  void SetMenuByte(uint8_t Value) override { FMenuByte = Value; }

  // "2.0.0.0"; writing it does nothing.
  String GetVersion() const;
  void SetVersion(const String&) {}
  virtual uint32_t GetVersionNr() const;

  void BeginUpdate();
  void EndUpdate();
  bool GetUpdating() const { return FUpdating; }
  // The styler's own internal styler (nullptr while another is in force).
  TCustomStyledMenuStyler* GetInternalStyler() const { return FInternalStyler; }

  // The measure and draw rules (the item handlers call these).
  void MeasureMenuItem(TMenuItem* Item, TCanvas* ACanvas, int32_t& Width, int32_t& Height, bool SideBar);
  void DrawMenuItem(TMenuItem* Item, TCanvas* ACanvas, TRect ARect, bool SideBar, TOwnerDrawState State);
  // Whether the side bar is shown beside the item's drop-down.
  bool SideBarShownFor(TMenuItem* Item);
  // Puts the menu's measure and draw handlers on one item or on every item.
  void HookItems(TMenuItem* Item, bool Recursive);

 protected:
  void Loaded() override;
  void Notification(TComponent* AComponent, TOperation Operation) override;
  void MenuChanged(TObject* Sender, TMenuItem* Source, bool Rebuild) override;

 private:
  friend struct TStyledDrawHandler;
  void DrawPopupBackground(TMenuItem* Item, TCanvas* ACanvas, const TRect& R, bool SideBar);
  void DrawMenuSeparator(TCanvas* ACanvas, const TRect& R);
  // False when the bar has no window to draw on (then nothing of the item is drawn).
  bool DrawBarBackground(TMenuItem* Item, TCanvas* ACanvas, const TRect& R, TOwnerDrawState State);
  TMenuItem* LastVisibleBarItem();
  void JoinDropDown(TMenuItem* Item, TCanvas* ACanvas, const TRect& R);
  void DrawMenuItemBody(TMenuItem* Item, TCanvas* ACanvas, const TRect& R, TOwnerDrawState State);
  // Draws the image, bitmap or mark with its check box; the width it takes on a bar item.
  int32_t DrawItemGlyph(TMenuItem* Item, TCanvas* ACanvas, const TRect& R, TOwnerDrawState State);
  void DrawMenuItemText(TMenuItem* Item, TCanvas* ACanvas, String Text, UINT Format, TOwnerDrawState State, TRect& R);
  void CreateInternalStyler();
  void FreeInternalStyler();
  void PutInForce(TCustomStyledMenuStyler* Styler);
  // Unhooks a styler that stays while the menu stops using it.
  void LetGoOfStyler(TCustomStyledMenuStyler* Styler);
  TCustomStyledMenuStyler* FMenuStyler = nullptr;
  TCustomStyledMenuStyler* FInternalStyler = nullptr;  // owned by the menu as a component
  TCustomStyledMenuStyler* FCurrentStyler = nullptr;
  uint8_t FMenuByte = 255;
  bool FUpdating = false;
  int32_t FUpdateCount = 0;
};

// Puts the draw and measure handlers on one item, or on every item of the menu's
// tree (descending when Recursive). KeepOwn leaves items' own handlers in place.
void HookMenu(TStyledMainMenu* Menu, TMenuItem* Item, bool Recursive, bool KeepOwn);

// The item classes the measure and draw rules use.
bool IsBarItem(TMenuItem* Item);
bool IsFirstLevelItem(TMenuItem* Item);
bool IsAfterBreak(TMenuItem* Item);
bool IsFirstVisibleItem(TMenuItem* Item);
// "Win+" before the framework's text when the shortcut has bit $0200.
String StyledShortCutText(TShortCut ShortCut);

// ---------------------------------------------------------------------------
// Painting primitives. A target bitmap, when given, is drawn on through its rows;
// otherwise the canvas is. Colours equal to clNone switch the part off.

void GradientFill(TBitmap* Target, TCanvas* ACanvas, const TRect& R, StyledMenus::TGradientDirection Direction,
                  TColor EndColor, TColor StartColor);
void GradientFillPart(TBitmap* Target, TCanvas* ACanvas, const TRect& Full, StyledMenus::TGradientDirection Direction,
                      TColor EndColor, TColor StartColor, const TRect& Clip);
void DrawGradientBox(TBitmap* Target, TCanvas* ACanvas, const TRect& R, bool Fill, TColor BorderColor,
                     StyledMenus::TGradientDirection Direction, TColor EndColor, TColor StartColor);
void DrawMirrorBox(TBitmap* Target, TCanvas* ACanvas, const TRect& R, bool Fill, TColor BorderColor,
                   StyledMenus::TGradientDirection Direction, TColor MirrorEndColor, TColor MirrorStartColor,
                   TColor EndColor, TColor StartColor);
void DrawGradientLine(TBitmap* Target, TCanvas* ACanvas, const TRect& R, int32_t Margin, int32_t GradientWidth,
                      TGradientType Type, StyledMenus::TGradientDirection Direction, TColor EndColor,
                      TColor StartColor);
void DrawBackground(TCanvas* ACanvas, const TRect& R, TBackground* Element, bool WithGradient);
void DrawSideBarCaption(IStyledMenu* Menu, TCanvas* ACanvas, const TRect& S);
void DrawSideBarBorder(IStyledMenu* Menu, TCanvas* ACanvas, const TRect& S);
void DrawSideBarSplitter(IStyledMenu* Menu, TCanvas* ACanvas, const TRect& S);
// Draws a glyph bitmap transparent, its black pixels in TextColor (as a mask
// glyph takes the text colour of the context it is drawn on).
void DrawGlyphBitmap(TCanvas* ACanvas, int32_t X, int32_t Y, TBitmap* Glyph, TColor TextColor);

// ---------------------------------------------------------------------------
// Drop-down windows

// Shapes, places and frames the drop-down window the item is drawn in.
void StylePopupWindow(TMenuItem* Item, TCanvas* ACanvas);
LRESULT PopupWindowProc(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam);
bool IsSubMenuOnRight(TMenuItem* Item, HWND Wnd);
int32_t ItemLevel(TMenuItem* Item);
// The arrow column the window system keeps on the right of a drop-down.
constexpr int32_t MenuArrowColumn = MenuArrowColumnWidth;

// The unit's start and end: the system's menu animation is read and switched off
// for as long as the styled menus run (the drop-downs are moved and framed as they
// appear, which an animation would show half done); the end puts the saved setting
// back. Repeated starts keep the first saved setting.
void StyledMenusInitialize();
void StyledMenusFinalize();
