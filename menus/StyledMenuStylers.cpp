// The fantasy styler's presets: one row of values per look for the background,
// the bar items, the selected item, the icon column, the separator and the side bar.
#include "StyledMenuStylers.h"

#include "StyledMenuResources.h"

namespace {

// Loads a complete menu look from a table of constants into the elements of a styler. SetStyle
// clears the mirror colours, picks the row whose index equals the style's number and hands it to
// one helper for each group of elements, then redraws the menu bar if a live window shows it. The
// helpers write through the elements' setters and hold no state, so a value that a row does not
// cover stays as it was. Enum order, row order and field order must therefore agree.
enum class TPictureAction : uint8_t { Clear, Texture, Keep };
// Keep matches neither test in ApplySeparatorAndSideBar, so the side bar stays as the previous
// look or the user left it.
enum class TSideBarAction : uint8_t { Hide, Classic, Keep };
constexpr TFontStyles kNormal{};
constexpr StyledMenus::TGradientDirection V = gdVertical, H = gdHorizontal;

// The rows fill this struct by position, so a field added, removed or moved here needs the same
// change in all of them. Swapping two neighbouring colours still compiles and only shows on
// screen.
struct TPreset {
  // Background and the styler
  TColor BgColor, BgColorTo;
  StyledMenus::TGradientDirection BgDirection;
  TPictureAction Picture;
  // Colours are written with blue in the high byte and red in the low one: fsAquaBlue's border
  // 0xB07830 is red 0x30, green 0x78, blue 0xB0.
  TColor MenuBorder, FontColor;
  // Bar items
  TFontStyles RootStyle;
  TColor RootColor, RootColorTo;
  StyledMenus::TGradientDirection RootDirection;
  TColor RootFontColor;
  // Last value of a row's second line: in fsArctic, "kNormal, clWhite, clInactiveCaptionText, V,
  // 0xC0C0C0, 8" fills RootStyle through RootFontSize, giving size 8.
  int32_t RootFontSize;
  TColor RootSel, RootSelTo, RootSelBorder, RootSelText;
  TColor RootHover, RootHoverTo, RootHoverBorder, RootHoverText;
  // The selected drop-down item
  TColor Sel, SelTo;
  StyledMenus::TGradientDirection SelDirection;
  TColor SelBorder, SelFontColor;
  TFontStyles SelStyle;
  // Start, end and border colour for the check mark, then the same three for the radio mark. Every
  // row gives both marks equal values, but they are separate settings of the element.
  TColor SelCheck, SelCheckTo, SelCheckBorder, SelRadio, SelRadioTo, SelRadioBorder;
  // The icon column
  TColor Icon, IconTo;
  // The same six values as for the selected item, here for marks in the icon column of items that
  // are not selected.
  TColor IconCheck, IconCheckTo, IconCheckBorder, IconRadio, IconRadioTo, IconRadioBorder;
  // Separators and the side bar
  TColor Sep, SepTo;
  // False leaves the separator's direction untouched rather than making it vertical; only
  // fsWindowsClassic uses it.
  bool SepHorizontal;
  TSideBarAction SideBar;
};

constexpr TFontStyles kBold{TFontStyle::fsBold};
constexpr TFontStyles kBoldItalic{TFontStyle::fsBold, TFontStyle::fsItalic};

// Indexed by TFantasyStyle (fsArctic .. fsWhidbey).
const TPreset kPresets[] = {
    // fsArctic
    {clWindow, clNone, H, TPictureAction::Clear, 0xC0C0C0, 0xC0C0C0,
     kNormal, clWhite, clInactiveCaptionText, V, 0xC0C0C0, 8,
     clInactiveCaptionText, clWhite, 0xC0C0C0, 0x808080, clNone, clNone, clNone, 0x808080,
     clWhite, clInactiveCaptionText, V, 0xC0C0C0, 0x808080, kNormal,
     0xC0C0C0, clWhite, 0xC0C0C0, 0xC0C0C0, clWhite, 0xC0C0C0,
     0xEFEFEF, clWhite, clNone, clNone, 0xC0C0C0, clNone, clNone, 0xC0C0C0,
     0xC0C0C0, clWhite, true, TSideBarAction::Hide},
    // fsAquaBlue
    {0xFFF8F0, clNone, V, TPictureAction::Clear, 0xB07830, 0x602000,
     kNormal, 0xFFE8D0, 0xF0C890, V, 0x602000, 8,
     0xF0C890, 0xFFF0E0, 0xB07830, 0x602000, 0xFFF0D8, 0xF8D8A8, 0xB07830, 0x602000,
     0xFFE0B8, 0xF8C888, V, 0xB07830, 0x401000, kNormal,
     0xF8D8A8, 0xFFF0E0, 0xB07830, 0xF8D8A8, 0xFFF0E0, 0xB07830,
     0xFFF0E0, 0xF0C890, 0xFFE0B8, clNone, 0xB07830, 0xFFE0B8, clNone, 0xB07830,
     0xF0C890, 0xFFF8F0, true, TSideBarAction::Hide},
    // fsChocolate
    {0xE0ECF4, clNone, V, TPictureAction::Clear, 0x204060, 0x203050,
     kNormal, 0x305070, 0x1C3048, V, clWhite, 8,
     0xC0D8E8, 0x90B0D0, 0x204060, 0x203050, 0x5078A0, 0x305070, 0x204060, clWhite,
     0xA8C8E0, 0x80A8CC, V, 0x204060, 0x102030, kNormal,
     0x80A8CC, 0xC0D8E8, 0x204060, 0x80A8CC, 0xC0D8E8, 0x204060,
     0x6088B0, 0x305070, 0xC0D8E8, clNone, 0x204060, 0xC0D8E8, clNone, 0x204060,
     0x80A0C0, clNone, true, TSideBarAction::Hide},
    // fsMacOS
    {clWhite, 0xF4F4F4, V, TPictureAction::Clear, 0xA0A0A0, clBlack,
     kNormal, 0xF8F8F8, 0xDCDCDC, V, clBlack, 8,
     0xD89A48, 0xB8741C, 0xA0641C, clWhite, 0xF0F0F0, 0xE0E0E0, 0xC0C0C0, clBlack,
     0xE8A858, 0xC87C28, V, 0xA0641C, clWhite, kNormal,
     clWhite, 0xE0E0E0, 0x808080, clWhite, 0xE0E0E0, 0x808080,
     clWhite, clNone, 0xF0F0F0, clNone, 0xA0A0A0, 0xF0F0F0, clNone, 0xA0A0A0,
     0xE0E0E0, clNone, true, TSideBarAction::Hide},
    // fsSilverFox
    {0xF4F2F0, clNone, V, TPictureAction::Clear, 0x8C8680, 0x303030,
     kNormal, 0xE8E4E0, 0xC8C0B8, V, 0x202020, 8,
     0xC8C0B8, 0xF0EEEC, 0x8C8680, clBlack, 0xF4F2F0, 0xDCD6D0, 0x8C8680, clBlack,
     0xE4DED8, 0xC8C0B8, V, 0x8C8680, clBlack, kNormal,
     0xDCD6D0, clWhite, 0x8C8680, 0xDCD6D0, clWhite, 0x8C8680,
     0xF0EEEC, 0xC8C0B8, 0xDCD6D0, clNone, 0x8C8680, 0xDCD6D0, clNone, 0x8C8680,
     0xB4ACA4, 0xF4F2F0, true, TSideBarAction::Hide},
    // fsSoftSand
    {0xE8F4FA, clNone, V, TPictureAction::Clear, 0x5C8CB0, 0x284860,
     kNormal, 0xD0E8F4, 0xA8CCE4, V, 0x284860, 8,
     0xA8CCE4, 0xE0F0F8, 0x5C8CB0, 0x203040, 0xE0F0F8, 0xC0DCEC, 0x5C8CB0, 0x203040,
     0xB8DCF0, 0x98C4E0, V, 0x5C8CB0, 0x203040, kNormal,
     0x98C4E0, 0xE0F0F8, 0x5C8CB0, 0x98C4E0, 0xE0F0F8, 0x5C8CB0,
     0xF0F8FC, 0xC0DCEC, 0xB8DCF0, clNone, 0x5C8CB0, 0xB8DCF0, clNone, 0x5C8CB0,
     0x98C4E0, clNone, true, TSideBarAction::Hide},
    // fsTerminalGreen
    {clBlack, clNone, V, TPictureAction::Clear, 0x00C000, 0x00FF00,
     kNormal, 0x002000, clBlack, V, 0x00FF00, 8,
     0x006000, 0x002000, 0x00FF00, 0x00FF00, 0x004000, 0x001000, 0x00C000, 0x00FF00,
     0x00C000, 0x008000, V, 0x00FF00, clBlack, kBold,
     0x004000, clNone, 0x00FF00, 0x004000, clNone, 0x00FF00,
     0x001800, clBlack, 0x004000, clNone, 0x00C000, 0x004000, clNone, 0x00C000,
     0x00A000, clBlack, true, TSideBarAction::Hide},
    // fsTextured
    {clNone, clNone, V, TPictureAction::Texture, 0x0000B0, clWhite,
     kBoldItalic, 0xCFD5F3, 0xCFD5F3, V, clBlack, 10,
     clNone, clNone, 0x0000B0, 0x0000B0, clNone, clNone, 0x0000B0, clBlack,
     clNone, clNone, V, 0x0000FF, 0x0000FF, kBold,
     clNone, clNone, clNone, clNone, clNone, clNone,
     0xCFD5F3, 0xCFD5F3, clNone, clNone, clNone, clNone, clNone, clNone,
     clWhite, clNone, true, TSideBarAction::Hide},
    // fsWindowsClassic
    {clMenu, clMenu, H, TPictureAction::Clear, clBlack, clBlack,
     kNormal, clMenu, clNone, V, clBlack, 8,
     0xA1684A, clNone, clNone, clWhite, 0xA1684A, clNone, clNone, clWhite,
     0xA1684A, clNone, H, clNone, clWhite, kNormal,
     clNone, clNone, clNone, clNone, clNone, clNone,
     clMenu, clNone, clNone, clNone, clNone, clNone, clNone, clNone,
     clBlack, clNone, false, TSideBarAction::Classic},
    // fsWhidbey
    {0xFAFAFA, clNone, V, TPictureAction::Keep, 0x7A868A, clBlack,
     kNormal, 0xF7FAFB, 0xD8E2E5, V, clBlack, 8,
     0xF9FCFC, 0xDCE5E8, 0x7A868A, clBlack, 0xC2EEFF, clNone, 0x6F4B4B, clBlack,
     0xC2EEFF, clNone, V, 0x6F4B4B, clBlack, kNormal,
     0x6FC0FF, clNone, 0x6F4B4B, 0x6FC0FF, clNone, 0x6F4B4B,
     0xFCFDFD, 0xC4D4DA, 0x6FC0FF, clNone, 0x6F4B4B, 0x6FC0FF, clNone, 0x6F4B4B,
     0xC5C2B8, clNone, true, TSideBarAction::Keep},
};

void LoadTexture(TBackground* Background) {
  TBitmap texture;
  LoadStyledMenuBitmap(&texture, "MENUTEXTURE");
  TPicture picture;
  picture.SetGraphic(&texture);
  // SetImage takes a copy, so the local picture and bitmap can be destroyed when this function
  // returns.
  Background->SetImage(&picture);
  Background->SetPosition(bpTiled);
}

void ApplyBackground(TCustomStyledMenuStyler* S, const TPreset& P) {
  TBackground* bg = S->GetBackground();
  bg->SetColor(P.BgColor);
  bg->SetColorTo(P.BgColorTo);
  bg->SetGradientDirection(P.BgDirection);
  // Keep passes both tests, so fsWhidbey changes the colours and leaves the present picture in
  // place.
  if (P.Picture == TPictureAction::Clear) bg->SetImage(nullptr);
  else if (P.Picture == TPictureAction::Texture) LoadTexture(bg);
  S->SetMenuBorderColor(P.MenuBorder);
  S->GetFont()->SetColor(P.FontColor);
}

// Covers the plain, selected and hover colours of the bar items. The mirror colours have no fields
// in a preset; SetStyle has already reset them.
void ApplyRootItem(TRootItem* R, const TPreset& P) {
  R->GetFont()->SetStyle(P.RootStyle);
  R->SetColor(P.RootColor);
  R->SetColorTo(P.RootColorTo);
  R->SetGradientDirection(P.RootDirection);
  R->GetFont()->SetColor(P.RootFontColor);
  R->GetFont()->SetSize(P.RootFontSize);
  R->SetSelectedColor(P.RootSel);
  R->SetSelectedColorTo(P.RootSelTo);
  R->SetSelectedBorderColor(P.RootSelBorder);
  R->SetSelectedTextColor(P.RootSelText);
  R->SetHoverColor(P.RootHover);
  R->SetHoverColorTo(P.RootHoverTo);
  R->SetHoverBorderColor(P.RootHoverBorder);
  R->SetHoverTextColor(P.RootHoverText);
}

void ApplySelectedItem(TSelectedItem* I, const TPreset& P) {
  I->SetColor(P.Sel);
  I->SetColorTo(P.SelTo);
  I->SetGradientDirection(P.SelDirection);
  I->SetBorderColor(P.SelBorder);
  I->GetFont()->SetColor(P.SelFontColor);
  I->GetFont()->SetStyle(P.SelStyle);
  // The flag starts out true in TSelectedItem; it is turned off because the preset has just given
  // the item's own font a colour and a style.
  I->SetUseSystemFont(false);
  I->SetCheckColor(P.SelCheck);
  I->SetCheckColorTo(P.SelCheckTo);
  I->SetCheckBorder(P.SelCheckBorder);
  I->SetRadioColor(P.SelRadio);
  I->SetRadioColorTo(P.SelRadioTo);
  I->SetRadioBorder(P.SelRadioBorder);
}

void ApplyIconBar(TIconBar* I, const TPreset& P) {
  I->SetColor(P.Icon);
  I->SetColorTo(P.IconTo);
  // The same width for every preset, above the minimum of 16 that the icon bar accepts; it
  // replaces a width set earlier.
  I->SetSize(24);
  I->SetCheckColor(P.IconCheck);
  I->SetCheckColorTo(P.IconCheckTo);
  I->SetCheckBorder(P.IconCheckBorder);
  I->SetRadioColor(P.IconRadio);
  I->SetRadioColorTo(P.IconRadioTo);
  I->SetRadioBorder(P.IconRadioBorder);
}

// The classic look's side bar: a caption on a blue ramp.
void ShowClassicSideBar(TSideBar* Bar) {
  Bar->SetCaption("Orvix Menu");
  // With red in the low byte, the ramp runs from light blue (red 0xA9, green 0xC6, blue 0xED) to
  // dark blue (red 0x0A, green 0x24, blue 0x6A).
  Bar->GetImage()->SetColor(0xEDC6A9);
  Bar->GetImage()->SetColorTo(0x6A240A);
  Bar->GetBackground()->SetGradientDirection(gdHorizontal);
  Bar->GetFont()->SetColor(clWhite);
  Bar->SetVisible(true);
}

void ApplySeparatorAndSideBar(TCustomStyledMenuStyler* S, const TPreset& P) {
  S->GetSeparator()->SetColor(P.Sep);
  S->GetSeparator()->SetColorTo(P.SepTo);
  if (P.SepHorizontal) S->GetSeparator()->SetGradientDirection(gdHorizontal);
  // Hide changes only the visibility, so a caption and colours set by the classic look remain
  // stored in the hidden bar.
  if (P.SideBar == TSideBarAction::Hide) S->GetSideBar()->SetVisible(false);
  else if (P.SideBar == TSideBarAction::Classic) ShowClassicSideBar(S->GetSideBar());
}

}  // namespace

TStyledMenuFantasyStyler::TStyledMenuFantasyStyler(TComponent* AOwner) : TCustomStyledMenuStyler(AOwner) {
  // Sets the field directly instead of calling SetStyle, so no preset is loaded. Outside the
  // designer the field keeps its initial fsArctic, also without loading that look.
  if (GetComponentState().Contains(TComponentStateItem::csDesigning)) FStyle = fsCustom;
}

void TStyledMenuFantasyStyler::SetStyle(TFantasyStyle Value) {
  // There is no early return for an equal value: setting the current style again reloads its
  // preset and overwrites element values changed since.
  FStyle = Value;
  TRootItem* root = GetRootItem();
  // Done for fsCustom too, so choosing it keeps the other element values but loses the mirror
  // colours. Without this step, mirror colours set earlier would stay mixed into the new preset.
  root->SetSelectedColorMirror(clNone);
  root->SetSelectedColorMirrorTo(clNone);
  root->SetHoverColorMirror(clNone);
  root->SetHoverColorMirrorTo(clNone);
  GetSelectedItem()->SetColorMirror(clNone);
  GetSelectedItem()->SetColorMirrorTo(clNone);
  // Also the bound of the table: fsWhidbey is 9, the last row, and fsCustom is 10, one past it. A
  // new look goes before fsCustom, with its row at the same position.
  if (Value < fsCustom) {
    const TPreset& p = kPresets[Value];
    ApplyBackground(this, p);
    ApplyRootItem(root, p);
    ApplySelectedItem(GetSelectedItem(), p);
    ApplyIconBar(GetIconBar(), p);
    ApplySeparatorAndSideBar(this, p);
  }
  // FMenu is null until the styler is attached to a menu, and the cast gives null for a menu of
  // another class; in both cases the values are stored without a redraw.
  auto* menu = FMenu ? dynamic_cast<TStyledMainMenu*>(FMenu->GetMenu()) : nullptr;
  // IsWindow filters out a handle whose window has already been destroyed. The bar belongs to the
  // window's frame, so it needs DrawMenuBar to show the new colours.
  if (menu && menu->GetWindowHandle() && IsWindow(menu->GetWindowHandle())) DrawMenuBar(menu->GetWindowHandle());
}
