// The style elements and the menu stylers: defaults, indexed colours, Assign and
// the refresh each setter asks of the menu.
#include "StyledMenuResources.h"
#include "StyledMenus.h"

namespace {

// Holds the look of a styled menu: a styler owns one element object each for background, icon bar,
// selected item, root item, glyphs, side bar and separator, plus a font. AttachToMenu hands the
// menu pointer down to these elements, and many of their setters store a value and then ask that
// menu for one of three kinds of refresh. Assign copies values into the existing element objects
// and leaves their menu link alone, so a copied style acts on the menu the target is attached to.
// Constructors write default values straight into the fields, because no menu is known yet.
[[noreturn]] void InvalidIndex(int32_t Index) { throw EInvalidPropertyIndex(Format("Invalid property index %d.", Index)); }

// Valid indexes run from 0 to Count - 1: with Count 2, 0 and 1 pass while -1 and 2 throw. Callers
// run this before touching their plain arrays, so a bad index neither reads outside them nor
// changes a colour.
void CheckIndex(int32_t Index, int32_t Count) {
  if (Index < 0 || Index >= Count) InvalidIndex(Index);
}

// Refresh kinds of the setters: none, item update, re-measure. The plain refresh
// changes nothing here: it would keep an MDI client window hooked for the window
// list, and this platform has no MDI client windows.
void Refresh(IStyledMenu* Menu) { RefreshMenu(Menu, false, false); }
void Remeasure(IStyledMenu* Menu) { RefreshMenu(Menu, false, true); }
void ItemUpdate(IStyledMenu* Menu) { RefreshMenu(Menu, true, false); }

// The caller owns the result. Styler, selected item and root item each get a separate font this
// way, so changing one leaves the others as they are.
std::unique_ptr<TFont> NewSystemMenuFont() {
  auto f = std::make_unique<TFont>();
  AssignSystemMenuFont(f.get());
  return f;
}

}  // namespace

void AssignSystemMenuFont(TFont* Font) {
  TNonClientMetrics m;
  SystemParametersInfo(SPI_GETNONCLIENTMETRICS, sizeof(m), &m, 0);
  Font->SetName(m.lfMenuFont.lfFaceName);
  Font->SetHeight(m.lfMenuFont.lfHeight);
  // The style set starts empty, so only bold and italic can come over from the system font;
  // underline and strike-out are dropped.
  TFontStyles s;
  // TFont knows only bold or not bold, so the weight is cut at 700: a semi-bold 600 becomes
  // regular.
  if (m.lfMenuFont.lfWeight >= FW_BOLD) s.Include(TFontStyle::fsBold);
  if (m.lfMenuFont.lfItalic) s.Include(TFontStyle::fsItalic);
  Font->SetStyle(s);
  Font->SetColor(clWindowText);
}

// ---------------------------------------------------------------------------
// Indexed colours

TColor TColorPair::Get(int32_t Index) const {
  CheckIndex(Index, 2);
  return Colors[Index];
}

void TColorPair::Set(int32_t Index, TColor Value) {
  CheckIndex(Index, 2);
  Colors[Index] = Value;
}

// TColor keeps red in the low byte, so 0xD8BDAF is red 0xAF, green 0xBD, blue 0xD8, a light blue.
// Derived constructors overwrite these defaults.
TGradientBar::TGradientBar() : FColors{0xD8BDAF, clNone} {}

TColor TGradientBar::GetColorByIndex(int32_t Index) const {
  CheckIndex(Index, 2);
  return FColors[Index];
}

// Only stores the value; unlike the indexed setters of TMarkedGradientBar, it asks the menu for
// nothing.
void TGradientBar::SetColorByIndex(int32_t Index, TColor Value) {
  CheckIndex(Index, 2);
  FColors[Index] = Value;
}

// Copies both colours and the direction from any source that is a TGradientBar, derived elements
// included. Derived Assign methods reach this only when they do not return early.
void TGradientBar::Assign(TPersistent* Source) {
  if (auto* s = dynamic_cast<TGradientBar*>(Source)) {
    FColors[0] = s->FColors[0];
    FColors[1] = s->FColors[1];
    FGradientDirection = s->FGradientDirection;
    return;
  }
  TPersistent::Assign(Source);
}

// ---------------------------------------------------------------------------
// TMarkedGradientBar

void TMarkedGradientBar::SetCheckColorByIndex(int32_t Index, TColor Value) {
  // Set throws on a bad index, so in that case the refresh is never asked for.
  FCheck.Set(Index, Value);
  Refresh(FMenu);
}

void TMarkedGradientBar::SetRadioColorByIndex(int32_t Index, TColor Value) {
  FRadio.Set(Index, Value);
  Refresh(FMenu);
}

void TMarkedGradientBar::SetCheckBorder(TColor v) {
  FCheckBorder = v;
  Refresh(FMenu);
}

void TMarkedGradientBar::SetCheckGradientDirection(StyledMenus::TGradientDirection v) {
  FCheckGradientDirection = v;
  Refresh(FMenu);
}

void TMarkedGradientBar::SetRadioBorder(TColor v) {
  FRadioBorder = v;
  Refresh(FMenu);
}

void TMarkedGradientBar::SetRadioGradientDirection(StyledMenus::TGradientDirection v) {
  FRadioGradientDirection = v;
  Refresh(FMenu);
}

// ---------------------------------------------------------------------------
// TIconBar

TIconBar::TIconBar() {
  FColors[0] = 0xFFF9F9;
  FColors[1] = 0xBBA0A1;
  FGradientDirection = gdHorizontal;
  // Only the first colour of each mark pair gets a value here; the second keeps the default of
  // TColorPair.
  FCheck.Colors[0] = 0x6FC0FF;
  FRadio.Colors[0] = 0x6FC0FF;
}

void TIconBar::SetSeparatorColor(TColor v) {
  FSeparatorColor = v;
  Refresh(FMenu);
}

void TIconBar::SetSize(int32_t v) {
  // Sizes below 16 are raised to 16: 10 gives 16, 24 stays 24. Assign copies FSize without this
  // limit, relying on the source having applied it.
  FSize = MaxOf(v, 16);
  Remeasure(FMenu);
}

void TIconBar::Assign(TPersistent* Source) {
  if (auto* s = dynamic_cast<TIconBar*>(Source)) {
    FCheck = s->FCheck;
    FCheckBorder = s->FCheckBorder;
    FCheckGradientDirection = s->FCheckGradientDirection;
    FRadio = s->FRadio;
    FRadioBorder = s->FRadioBorder;
    FRadioGradientDirection = s->FRadioGradientDirection;
    FSize = s->FSize;
    FSeparatorColor = s->FSeparatorColor;
    return;  // the gradient colours stay: only the icon bar's own fields are copied
  }
  TGradientBar::Assign(Source);
}

// ---------------------------------------------------------------------------
// TSelectedItem

TSelectedItem::TSelectedItem() : FFont(NewSystemMenuFont()) {
  FColors[0] = 0xC2EEFF;
  FColors[1] = clNone;
  FGradientDirection = gdVertical;
  FFont->SetColor(clWindowText);
  FCheck.Colors[0] = 0x3E80FE;
  FRadio.Colors[0] = 0x3E80FE;
}

TSelectedItem::~TSelectedItem() = default;

// These three setters only store; they send no request to the menu.
void TSelectedItem::SetColorMirror(TColor v) { FColorMirror = v; }
void TSelectedItem::SetColorMirrorTo(TColor v) { FColorMirrorTo = v; }
void TSelectedItem::SetBorderColor(TColor v) { FBorderColor = v; }

void TSelectedItem::SetFont(TFont* v) {
  // Copies v into the font already owned, so the TFont object stays the same and the caller keeps
  // v.
  FFont->Assign(v);
  Remeasure(FMenu);
}

void TSelectedItem::SetUseSystemFont(bool v) {
  FUseSystemFont = v;
  Remeasure(FMenu);
}

void TSelectedItem::Assign(TPersistent* Source) {
  if (auto* s = dynamic_cast<TSelectedItem*>(Source)) {
    FColorMirror = s->FColorMirror;
    FColorMirrorTo = s->FColorMirrorTo;
    FBorderColor = s->FBorderColor;
    // Copies the contents, not the pointer: both items go on owning their own font.
    FFont->Assign(s->FFont.get());
    FUseSystemFont = s->FUseSystemFont;
    FCheck = s->FCheck;
    FCheckGradientDirection = s->FCheckGradientDirection;
    FRadio = s->FRadio;
    FRadioBorder = s->FRadioBorder;
    FRadioGradientDirection = s->FRadioGradientDirection;
    // Returning here leaves the target's gradient colours and direction as they were; only a
    // source of another kind goes on to TGradientBar::Assign.
    return;
  }
  TGradientBar::Assign(Source);
}

// ---------------------------------------------------------------------------
// TRootItem

TRootItem::TRootItem() : FFont(NewSystemMenuFont()) {
  FColors[0] = 0xE5D7D7;
  FColors[1] = 0xF7F2F2;
  FGradientDirection = gdHorizontal;
}

TRootItem::~TRootItem() = default;

void TRootItem::SetFont(TFont* v) {
  FFont->Assign(v);
  Remeasure(FMenu);
}

void TRootItem::SetUseSystemFont(bool v) {
  FUseSystemFont = v;
  Remeasure(FMenu);
}

TColor TRootItem::GetSelectedColorByIndex(int32_t Index) const {
  // Selected and hover colours are sets of four, not pairs, so indexes 0 to 3 are valid.
  CheckIndex(Index, 4);
  return FSelected[Index];
}

void TRootItem::SetSelectedColorByIndex(int32_t Index, TColor Value) {
  CheckIndex(Index, 4);
  FSelected[Index] = Value;
  // A colour change asks for a re-measure here, as the font setters do, because the plain refresh
  // has no effect.
  Remeasure(FMenu);
}

TColor TRootItem::GetHoverColorByIndex(int32_t Index) const {
  CheckIndex(Index, 4);
  return FHover[Index];
}

void TRootItem::SetHoverColorByIndex(int32_t Index, TColor Value) {
  CheckIndex(Index, 4);
  FHover[Index] = Value;
  Remeasure(FMenu);
}

void TRootItem::Assign(TPersistent* Source) {
  if (auto* s = dynamic_cast<TRootItem*>(Source)) {
    FFont->Assign(s->FFont.get());
    FUseSystemFont = s->FUseSystemFont;
    // Both arrays hold four entries, so one loop copies them. It writes the fields directly and so
    // sends no refresh per colour; the caller asks for one.
    for (int i = 0; i < 4; ++i) {
      FSelected[i] = s->FSelected[i];
      FHover[i] = s->FHover[i];
    }
    FSelectedGradientDirection = s->FSelectedGradientDirection;
    FSelectedBorderColor = s->FSelectedBorderColor;
    FSelectedTextColor = s->FSelectedTextColor;
    FHoverGradientDirection = s->FHoverGradientDirection;
    FHoverBorderColor = s->FHoverBorderColor;
    FHoverTextColor = s->FHoverTextColor;
    return;
  }
  TGradientBar::Assign(Source);
}

// ---------------------------------------------------------------------------
// TMenuGlyphs

TMenuGlyphs::TMenuGlyphs()
    : FSubMenu(std::make_unique<TBitmap>()), FCheck(std::make_unique<TBitmap>()), FRadio(std::make_unique<TBitmap>()) {
  // The default glyphs come from named bitmap resources and are replaced through Store.
  LoadStyledMenuBitmap(FSubMenu.get(), "STYLEDSUBMENUITEM");
  LoadStyledMenuBitmap(FCheck.get(), "STYLEDCHECKITEM");
  LoadStyledMenuBitmap(FRadio.get(), "STYLEDRADIOITEM");
  for (TBitmap* b : {FSubMenu.get(), FCheck.get(), FRadio.get()}) b->SetTransparent(true);
}

TMenuGlyphs::~TMenuGlyphs() = default;

void TMenuGlyphs::Store(TBitmap* Target, TBitmap* Value) {
  Target->Assign(Value);
  // Set after Assign, which can bring the source's own transparency settings along. With tmAuto
  // the transparent colour is taken from the bitmap itself.
  Target->SetTransparent(true);
  Target->SetTransparentMode(TTransparentMode::tmAuto);
  Refresh(FMenu);
}

void TMenuGlyphs::SetSubMenu(TBitmap* v) { Store(FSubMenu.get(), v); }
void TMenuGlyphs::SetCheck(TBitmap* v) { Store(FCheck.get(), v); }
void TMenuGlyphs::SetRadio(TBitmap* v) { Store(FRadio.get(), v); }

void TMenuGlyphs::Assign(TPersistent* Source) {
  if (auto* s = dynamic_cast<TMenuGlyphs*>(Source)) {
    // Goes through the setters so that each copied glyph is made transparent again by Store, at
    // the price of one refresh request per glyph.
    SetSubMenu(s->FSubMenu.get());
    SetCheck(s->FCheck.get());
    SetRadio(s->FRadio.get());
    return;
  }
  TPersistent::Assign(Source);
}

// ---------------------------------------------------------------------------
// TBackground

TBackground::TBackground() : FScratch(std::make_unique<TBitmap>()) {
  FColors[0] = 0xFFFAFD;
  FColors[1] = clNone;
  FGradientDirection = gdVertical;
}

TBackground::~TBackground() = default;

// Creates the picture on first use, so calling this changes state; use HasPicture to merely ask
// whether there is one. The transparency flags are set on every call, since the graphic may have
// been replaced since the last one.
TPicture* TBackground::GetImage() {
  if (!FImage) FImage = std::make_unique<TPicture>();
  if (auto* b = dynamic_cast<TBitmap*>(FImage->GetGraphic())) {
    b->SetTransparent(true);
    b->SetTransparentMode(TTransparentMode::tmAuto);
  }
  return FImage.get();
}

// A null v drops the picture altogether; otherwise its contents are copied into the owned picture.
void TBackground::SetImage(TPicture* v) {
  if (v) GetImage()->Assign(v);
  else FImage.reset();
  Refresh(FMenu);
}

bool TBackground::HasPicture() const {
  // The order of the tests matters: each one guards the pointer the next one uses. No picture is
  // created here.
  return FImage && FImage->GetGraphic() && !FImage->GetGraphic()->GetEmpty();
}

// Returns the top-left point at which to place the picture within R, in R's coordinates. Without a
// picture it is R's own corner and the offsets are ignored.
TPoint TBackground::GetPicturePosition(const TRect& R) {
  TPoint p = Point(R.Left, R.Top);
  if (!HasPicture()) return p;
  const int32_t W = RectWidth(R), H = RectHeight(R);
  const int32_t w = FImage->GetWidth(), h = FImage->GetHeight();
  // For R from (10, 20) to (110, 70) and a 30 x 10 picture without offsets, bpBottomRight gives
  // (10 + 100 - 30, 20 + 50 - 10) = (80, 60) and bpCenter gives (10 + 35, 20 + 20) = (45, 40).
  // Offsets are added in every case, so a negative one moves the picture left or up. A picture
  // wider than R starts left of it when centred: width 130 gives -15.
  switch (FPosition) {
    case bpTopLeft: p.X += FOffsetX; p.Y += FOffsetY; break;
    case bpTopRight: p.X += W + FOffsetX - w; p.Y += FOffsetY; break;
    case bpBottomLeft: p.X += FOffsetX; p.Y += H + FOffsetY - h; break;
    case bpBottomRight: p.X += W + FOffsetX - w; p.Y += H + FOffsetY - h; break;
    case bpTopCenter: p.X += (W - w) / 2 + FOffsetX; p.Y += FOffsetY; break;
    case bpBottomCenter: p.X += (W - w) / 2 + FOffsetX; p.Y += H + FOffsetY - h; break;
    case bpCenter: p.X += (W - w) / 2 + FOffsetX; p.Y += (H - h) / 2 + FOffsetY; break;
    // Positions not listed above keep R's corner, without offsets.
    default: break;
  }
  return p;
}

void TBackground::Assign(TPersistent* Source) {
  if (auto* s = dynamic_cast<TBackground*>(Source)) {
    // Mirrors the source: its picture is copied, or the target's is dropped when the source has
    // none. s->FImage is tested directly because s->GetImage() would create an empty picture in
    // the source.
    if (s->FImage) GetImage()->Assign(s->FImage.get());
    else if (FImage) FImage.reset();
    FOffsetX = s->FOffsetX;
    FOffsetY = s->FOffsetY;
    FPosition = s->FPosition;
    return;
  }
  TGradientBar::Assign(Source);
}

// ---------------------------------------------------------------------------
// TBarCaption and TSideBar

TBarCaption::TBarCaption() : FFont(std::make_unique<TFont>()) {
  FFont->SetName("Tahoma");
  // The size is in points: at 96 dpi, 14 * 96 / 72 is about 19 pixels.
  FFont->SetSize(14);
  FFont->SetColor(clWhite);
  FFont->SetStyle(TFontStyles{TFontStyle::fsBold, TFontStyle::fsItalic});
}

TBarCaption::~TBarCaption() = default;

void TBarCaption::SetFont(TFont* v) {
  FFont->Assign(v);
  ItemUpdate(FMenu);
}

void TBarCaption::Assign(TPersistent* Source) {
  if (auto* s = dynamic_cast<TBarCaption*>(Source)) {
    FVerticalOffset = s->FVerticalOffset;
    FAlignment = s->FAlignment;
    FCaption = s->FCaption;
    FFont->Assign(s->FFont.get());
    FShadowColor = s->FShadowColor;
    FHighlightColor = s->FHighlightColor;
    FDepth = s->FDepth;
    FDirection = s->FDirection;
    return;
  }
  TPersistent::Assign(Source);
}

TSideBar::TSideBar() : FImage(std::make_unique<TBackground>()), FBackground(std::make_unique<TBackground>()) {}

TSideBar::~TSideBar() = default;

// The two nested backgrounds send refresh requests of their own, so they need the menu pointer as
// well.
void TSideBar::SetMenu(IStyledMenu* Menu) {
  TBarCaption::SetMenu(Menu);
  FImage->SetMenu(Menu);
  FBackground->SetMenu(Menu);
}

void TSideBar::SetVisible(bool v) {
  FVisible = v;
  // Only a TStyledMainMenu that already has a window is re-measured; with no menu attached,
  // another menu type or no window yet, the flag is just stored.
  auto* m = FMenu ? dynamic_cast<TStyledMainMenu*>(FMenu->GetMenu()) : nullptr;
  if (m && m->GetWindowHandle()) Remeasure(FMenu);
}

void TSideBar::SetImage(TBackground* v) {
  FImage->Assign(v);
  ItemUpdate(FMenu);
}

void TSideBar::SetBackground(TBackground* v) {
  FBackground->Assign(v);
  // HasPicture comes first because GetImage would otherwise create an empty picture for a
  // background that has none.
  if (FBackground->HasPicture())
    if (auto* b = dynamic_cast<TBitmap*>(FBackground->GetImage()->GetGraphic())) b->SetTransparent(true);
  ItemUpdate(FMenu);
}

void TSideBar::Assign(TPersistent* Source) {
  if (auto* s = dynamic_cast<TSideBar*>(Source)) {
    FVisible = s->FVisible;
    FImage->Assign(s->FImage.get());
    FBackground->Assign(s->FBackground.get());
    FPosition = s->FPosition;
    FSize = s->FSize;
    FSplitterWidth = s->FSplitterWidth;
    FSplitterMargin = s->FSplitterMargin;
    FSplitterGradientWidth = s->FSplitterGradientWidth;
    FSplitterGradientType = s->FSplitterGradientType;
    FBorderColor = s->FBorderColor;
  }
  // Runs for a TSideBar source too: the caption, font and depth fields belong to TBarCaption and
  // are copied there. A source that is only a TBarCaption copies just those.
  TBarCaption::Assign(Source);
}

// ---------------------------------------------------------------------------
// TSeparator

TSeparator::TSeparator() {
  FColors[0] = 0x8F6D6E;
  FColors[1] = clNone;
  FGradientDirection = gdHorizontal;
}

void TSeparator::Assign(TPersistent* Source) {
  if (auto* s = dynamic_cast<TSeparator*>(Source)) {
    FWidth = s->FWidth;
    FGradientType = s->FGradientType;
    FGradientWidth = s->FGradientWidth;
    FMargin = s->FMargin;
  }
  // Has no early return, so unlike the icon bar a separator also takes over the source's gradient
  // colours and direction.
  TGradientBar::Assign(Source);
}

// ---------------------------------------------------------------------------
// TCustomStyledMenuStyler

TCustomStyledMenuStyler::TCustomStyledMenuStyler(TComponent* AOwner)
    : TComponent(AOwner),
      FBackground(std::make_unique<TBackground>()),
      FIconBar(std::make_unique<TIconBar>()),
      FSelectedItem(std::make_unique<TSelectedItem>()),
      FRootItem(std::make_unique<TRootItem>()),
      FGlyphs(std::make_unique<TMenuGlyphs>()),
      FSideBar(std::make_unique<TSideBar>()),
      FSeparator(std::make_unique<TSeparator>()),
      FFont(NewSystemMenuFont()),
      FCache(std::make_unique<TBitmap>()) {}

TCustomStyledMenuStyler::~TCustomStyledMenuStyler() {
  Destroying();
  // The font's handler is cleared only while this styler is the menu's current one. FMenu is
  // dereferenced here, so it must be null or point to a live menu. The font still exists at this
  // point, as members are destroyed after the body.
  if (FMenu && FMenu->GetCurrentMenuStyler() == this) FFont->OnChange = nullptr;
}

// Like the setters below, this copies v into the element the styler already owns: the caller keeps
// v, and the element keeps its menu link.
void TCustomStyledMenuStyler::SetBackground(TBackground* v) {
  FBackground->Assign(v);
  Refresh(FMenu);
}

void TCustomStyledMenuStyler::SetIconBar(TIconBar* v) {
  FIconBar->Assign(v);
  Refresh(FMenu);
}

void TCustomStyledMenuStyler::SetSelectedItem(TSelectedItem* v) {
  FSelectedItem->Assign(v);
  Refresh(FMenu);
}

void TCustomStyledMenuStyler::SetRootItem(TRootItem* v) {
  FRootItem->Assign(v);
  Refresh(FMenu);
}

void TCustomStyledMenuStyler::SetGlyphs(TMenuGlyphs* v) {
  FGlyphs->Assign(v);
  Refresh(FMenu);
}

void TCustomStyledMenuStyler::SetSideBar(TSideBar* v) {
  FSideBar->Assign(v);
  ItemUpdate(FMenu);
}

void TCustomStyledMenuStyler::SetSeparator(TSeparator* v) {
  FSeparator->Assign(v);
  Refresh(FMenu);
}

void TCustomStyledMenuStyler::SetFont(TFont* v) {
  FFont->Assign(v);
  Remeasure(FMenu);
}

void TCustomStyledMenuStyler::SetUseSystemFont(bool v) {
  FUseSystemFont = v;
  Remeasure(FMenu);
}

// Must reach every element that sends refresh requests; a new element type has to be added here,
// or its setters would go on using the menu pointer it had before. The side bar passes the pointer
// on to its own backgrounds.
void TCustomStyledMenuStyler::AttachToMenu(IStyledMenu* Menu) {
  FMenu = Menu;
  FBackground->SetMenu(Menu);
  FIconBar->SetMenu(Menu);
  FSelectedItem->SetMenu(Menu);
  FRootItem->SetMenu(Menu);
  FGlyphs->SetMenu(Menu);
  FSideBar->SetMenu(Menu);
  FSeparator->SetMenu(Menu);
  Refresh(Menu);
}

void TCustomStyledMenuStyler::Assign(TPersistent* Source) {
  // Only a TStyledMenuStyler is accepted as a source; another styler class falls through to
  // TComponent::Assign.
  if (auto* s = dynamic_cast<TStyledMenuStyler*>(Source)) {
    SetBackground(s->GetBackground());
    SetIconBar(s->GetIconBar());
    SetSelectedItem(s->GetSelectedItem());
    SetRootItem(s->GetRootItem());
    SetGlyphs(s->GetGlyphs());
    SetSideBar(s->GetSideBar());
    SetSeparator(s->GetSeparator());
    // SetIconBar and SetRootItem ask only for the plain refresh, so the re-measure that copied
    // sizes and fonts need comes from these last two calls. Keep them after the elements.
    SetFont(s->GetFont());
    SetUseSystemFont(s->GetUseSystemFont());
    return;
  }
  TComponent::Assign(Source);
}
