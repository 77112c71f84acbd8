// Helpers of the styled menu tests: a shown form with a styled main menu in the
// look the main window uses, its items, and a screen picture of the form with its
// open drop-downs.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "../platform/ui_testutil.h"
#include "StyledMenuStylers.h"
#include "StyledMenus.h"
#include "imglist.h"
#include "winpaint.h"

// The fantasy styler set up as the main window sets it (custom style).
inline void StyleAsMainWindow(TStyledMenuFantasyStyler* S) {
  S->SetStyle(fsCustom);
  TBackground* bg = S->GetBackground();
  bg->SetPosition(bpCenter);
  bg->SetColor(clWhite);
  bg->SetColorTo(clWhite);
  bg->SetGradientDirection(gdHorizontal);
  TIconBar* ib = S->GetIconBar();
  ib->SetColor(clWhite);
  // A TColor holds blue, green and red from the high byte down, so 0xF3D28D is red 0x8D, green
  // 0xD2, blue 0xF3: a light blue, not an orange.
  ib->SetColorTo(0xF3D28D);
  ib->SetGradientDirection(gdVertical);
  ib->SetCheckColor(0xA7EDFF);
  ib->SetCheckColorTo(clWhite);
  ib->SetCheckBorder(clNone);
  ib->SetCheckGradientDirection(gdHorizontal);
  ib->SetRadioColor(0xA7EDFF);
  ib->SetRadioColorTo(clWhite);
  ib->SetRadioBorder(clNone);
  ib->SetRadioGradientDirection(gdHorizontal);
  TSelectedItem* si = S->GetSelectedItem();
  si->SetColor(0xF3D28D);
  si->SetColorTo(0xE1AB39);
  si->SetBorderColor(0xD08130);
  // One local font serves the selected item, the root items and the side bar in turn. It changes
  // after each SetFont and dies on return, so this relies on SetFont taking over the values at the
  // call.
  TFont f;
  f.SetColor(clWhite);
  // A negative height means the character height without internal leading, in pixels; -12 is 9
  // points at 96 dpi.
  f.SetHeight(-12);
  f.SetName("宋体");
  si->SetFont(&f);
  si->SetUseSystemFont(false);
  si->SetCheckColor(clNone);
  si->SetCheckBorder(0xD08130);
  si->SetCheckGradientDirection(gdHorizontal);
  si->SetRadioColor(clNone);
  si->SetRadioBorder(0xD08130);
  si->SetRadioGradientDirection(gdHorizontal);
  TRootItem* ri = S->GetRootItem();
  ri->SetColor(0xF3D28D);
  ri->SetColorTo(0xE1AB39);
  ri->SetGradientDirection(gdVertical);
  // Only height and name change here; the white colour set for the selected item carries over to
  // the root items.
  f.SetHeight(-11);
  f.SetName("Tahoma");
  ri->SetFont(&f);
  ri->SetSelectedColor(0xF3D28D);
  ri->SetSelectedColorTo(clWhite);
  ri->SetSelectedBorderColor(0xD08130);
  ri->SetSelectedTextColor(clBlack);
  ri->SetHoverColor(0xF3D28D);
  ri->SetHoverColorTo(0xF3D28D);
  ri->SetHoverBorderColor(0xD08130);
  ri->SetHoverTextColor(clBlack);
  TSideBar* sb = S->GetSideBar();
  // Tahoma and white are still in force from the root items, so the side bar gets a white, bold,
  // italic Tahoma of height -19.
  f.SetHeight(-19);
  f.SetStyle(TFontStyles{TFontStyle::fsBold, TFontStyle::fsItalic});
  sb->SetFont(&f);
  sb->GetImage()->SetPosition(bpCenter);
  sb->GetBackground()->SetPosition(bpCenter);
  sb->SetSplitterColorTo(clBlack);
  TSeparator* sep = S->GetSeparator();
  sep->SetColor(0xE6E0B0);
  sep->SetColorTo(0xE6E0B0);
  sep->SetGradientType(gtBoth);
  // A fresh font, because f is now bold, italic and white, and none of that belongs in the menu
  // font.
  TFont menuFont;
  menuFont.SetColor(0x26B0FB);
  menuFont.SetHeight(-11);
  menuFont.SetName("Tahoma");
  S->SetFont(&menuFont);
  S->SetMenuBorderColor(clNone);
}

// A 16 x 16 glyph: a filled shape of one colour on the list's transparent olive.
inline void AddGlyph(TImageList* List, TColor Color, bool Round) {
  TBitmap b;
  b.SetPixelFormat(TPixelFormat::pf24bit);
  b.SetSize(16, 16);
  TCanvas* c = b.GetCanvas();
  // The background must be the same colour that AddMasked gets below, or the square around the
  // shape would show. A glyph drawn in olive itself would vanish.
  c->GetBrush()->SetColor(clOlive);
  c->FillRect(Rect(0, 0, 16, 16));
  c->GetBrush()->SetColor(Color);
  c->GetPen()->SetColor(clBlack);
  // Right and bottom edges are excluded: the ellipse spans 2 to 13 both ways, the rectangle
  // columns 2 to 13 and rows 3 to 12.
  if (Round) c->Ellipse(2, 2, 14, 14);
  else c->Rectangle(2, 3, 14, 13);
  List->AddMasked(&b, clOlive);
}

// A form whose styled menu shows every kind of item the drawing knows.
struct TStyledMenuForm {
  // Must stay the first member: initializers run in declaration order, and the components and
  // items below take this form as their owner.
  std::unique_ptr<TForm> Form = MakeShownForm(360, 240);
  TImageList* Images = new TImageList(Form.get());
  TStyledMenuFantasyStyler* Styler = new TStyledMenuFantasyStyler(Form.get());
  TStyledMainMenu* Menu = new TStyledMainMenu(Form.get());
  TMenuItem* File = Item("  文件(&F) ");
  TMenuItem* Open = Item("打开图片(&O)");
  TMenuItem* SaveAs = Item("另存为(&S)");
  // A caption of a single dash makes the item a separator line.
  TMenuItem* Line = Item("-");
  TMenuItem* Grid = Item("Show &grid");
  TMenuItem* Fit = Item("F&it to window");
  TMenuItem* Recent = Item("&Recent");
  TMenuItem* Recent1 = Item("&1 photo.png");
  TMenuItem* Props = Item("&Properties");
  TMenuItem* Close = Item("退出(&X)");
  TMenuItem* Help = Item("  帮助(&H) ");
  TMenuItem* About = Item("关于(&A)");
  // One word per click, in click order, written by the handlers set in the constructor.
  std::vector<std::string> Log;

  // Makes an item owned by the form but not yet in a menu; the constructor hangs it in with Add.
  TMenuItem* Item(const char* Caption) {
    auto* i = new TMenuItem(Form.get());
    i->SetCaption(Caption);
    return i;
  }

  TStyledMenuForm() {
    // The order of the two calls fixes the image indexes: the square is 0, used by Open, and the
    // disc is 1, used by SaveAs.
    AddGlyph(Images, 0x30C0F0, false);
    AddGlyph(Images, 0xC06020, true);
    Menu->SetImages(Images);
    StyleAsMainWindow(Styler);
    Menu->SetMenuStyler(Styler);
    Open->SetImageIndex(0);
    SaveAs->SetImageIndex(1);
    SaveAs->SetEnabled(false);
    Grid->SetChecked(true);
    Fit->SetRadioItem(true);
    Fit->SetChecked(true);
    Props->SetDefault(true);
    Close->SetShortCut(ShortCut(VK_F4, TShiftState{ssAlt}));
    Recent->Add(Recent1);
    for (TMenuItem* i : {Open, SaveAs, Line, Grid, Fit, Recent, Props, Close}) File->Add(i);
    Help->Add(About);
    Menu->GetItems()->Add(File);
    Menu->GetItems()->Add(Help);
    // The handlers keep this, so the object must stay where it is; the unique_ptr member and the
    // declared destructor rule out copying and moving. Items without a handler leave no trace in
    // Log.
    Open->OnClick = [this](TObject*) { Log.push_back("open"); };
    Grid->OnClick = [this](TObject*) { Log.push_back("grid"); };
    Close->OnClick = [this](TObject*) { Log.push_back("close"); };
    About->OnClick = [this](TObject*) { Log.push_back("about"); };
    Form->SetMenu(Menu);
    Pump();
  }
  // The body runs before the members are destroyed, so an open drop-down closes while the form and
  // its items still exist.
  ~TStyledMenuForm() { EndMenu(); }

  HWND Top() const { return Form->GetHandle(); }

  // The rectangle of item Index of Parent, relative to the form's window.
  TRect ItemRect(TMenuItem* Parent, int32_t Index) const {
    TRect r, wr;
    // EXPECT rather than ASSERT, since a fatal assertion can't be used in a function that returns
    // a value.
    EXPECT_TRUE(GetMenuItemRect(Top(), Parent, Index, r));
    GetWindowRect(Top(), wr);
    // Both rectangles are in screen coordinates; an item at 110 in a window at 100 ends up at 10.
    // The origin is the window's corner, not that of its client area.
    OffsetRect(r, -wr.Left, -wr.Top);
    return r;
  }

  // Opens the File drop-down with a click on its bar item.
  HWND OpenFile() {
    TRect r = ItemRect(Menu->GetItems(), 0);
    Headless().Click(Top(), (r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2);
    // The click has to be worked off before the drop-down's window can be asked for.
    Pump();
    return GetMenuWindow(File);
  }
};

// The screen as the user sees it around the form: the form and every shown
// drop-down inside its region, on a grey desk.
inline std::unique_ptr<TBitmap> ScreenPicture(HWND Form, TRect Area) {
  auto out = std::make_unique<TBitmap>();
  out->SetPixelFormat(TPixelFormat::pf32bit);
  out->SetSize(RectWidth(Area), RectHeight(Area));
  out->GetCanvas()->GetBrush()->SetColor(0x606060);
  out->GetCanvas()->FillRect(Rect(0, 0, RectWidth(Area), RectHeight(Area)));
  // The form goes first so that the drop-downs, copied later, cover it.
  std::vector<HWND> windows = {Form};
  for (HWND w : TopLevelWindowList())
    if (w != Form && IsWindowVisible(w)) windows.push_back(w);
  for (HWND w : windows) {
    auto s = CaptureWindow(w);
    TRect wr;
    GetWindowRect(w, wr);
    // GetWindowRgn fills an existing region, so an empty one is made first. It returns 0 for a
    // window without a region, which is then copied whole.
    HRGN rgn = CreateRectRgn(0, 0, 0, 0);
    const bool shaped = GetWindowRgn(w, rgn) != 0;
    for (int32_t y = 0; y < s->Height(); ++y)
      for (int32_t x = 0; x < s->Width(); ++x) {
        if (shaped && !PtInRegion(rgn, x, y)) continue;
        // From window to screen to picture: column 5 of a window at 100, with Area starting at 90,
        // lands in column 15.
        const int32_t ox = wr.Left + x - Area.Left, oy = wr.Top + y - Area.Top;
        if (ox < 0 || oy < 0 || ox >= RectWidth(Area) || oy >= RectHeight(Area)) continue;
        // One uint32_t per pixel matches the pf32bit format set above; the mask clears the top
        // byte, which holds no colour.
        reinterpret_cast<uint32_t*>(out->ScanLine(oy))[ox] = s->GetRaw(x, y) & 0xFFFFFF;
      }
    DeleteObject(reinterpret_cast<HGDIOBJ>(rgn));
  }
  return out;
}
