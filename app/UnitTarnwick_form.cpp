// The main window as its form lays it out: the top band with the banner and the
// Open and Save As buttons, the status bar, the settings column with its four
// groups, the display view with its zoom bar, the image lists, the styled menu and
// the file dialogs. Every handler is bound here; the handlers live in
// UnitTarnwick_main.cpp.
#include <algorithm>
#include <functional>

#include "QnBmpBtn.h"
#include "QnButton_tool.h"
#include "QnPanel.h"
#include "QnRadChk.h"
#include "QnSpnEdt.h"
#include "QnStatus.h"
#include "QnTrkBar.h"
#include "StyledMenuStylers.h"
#include "StyledMenus.h"
#include "TarnwickArt.h"
#include "TarnwickDialogs.h"
#include "UnitTarnwick.h"
#include "dialogs.h"
#include "extctrls.h"
#include "imglist.h"
#include "menus.h"
#include "stdctrls.h"
#include "vistrel.h"
#include "vxopensavedlg.h"

namespace {

// TColor keeps blue in the high byte and red in the low one, so 0xF6F0E2 is red E2, green F0, blue
// F6: a pale blue. The form, its panels, the group boxes and the slider tracks all take this
// constant, so that they read as one surface; a panel given another colour would stand out as a
// block.
const TColor kWindowColor = static_cast<TColor>(0xF6F0E2);
// Start, stop and frame belong together: the top band's buttons, the zoom buttons and the menu
// styler take all three, so that a highlight looks the same everywhere. The menu's icon bar
// repeats the start value as the literal 0xF3D28D, which has to be changed along with this one.
const TColor kSelectionStart = static_cast<TColor>(0xF3D28D);
const TColor kSelectionStop = static_cast<TColor>(0xE1AB39);
const TColor kSelectionFrame = static_cast<TColor>(0xD08130);
const TColor kGroupLine = static_cast<TColor>(0xCC9832);

// Returns the control under its own type, so that creating, parenting and placing fit into one
// expression. The parent is set first because the bounds are relative to it.
template <class T>
T* Place(T* Control, TWinControl* Parent, int32_t L, int32_t T_, int32_t W, int32_t H) {
  Control->SetParent(Parent);
  Control->SetBounds(L, T_, W, H);
  return Control;
}

// L is the label's left edge even when Right is set: Right changes only how the text is aligned,
// not what the coordinates mean. No size is given here.
TLabel* MakeLabel(TForm* Owner, TWinControl* Parent, const String& Caption, int32_t L, int32_t T, bool Right) {
  auto* l = new TLabel(Owner);
  l->SetParent(Parent);
  l->SetCaption(Caption);
  l->SetTransparent(true);
  if (Right) l->SetAlignment(taRightJustify);
  l->SetLeft(L);
  l->SetTop(T);
  return l;
}

}  // namespace

// SettingsFile gets its default before anything else and is not read here, so a caller can point
// it elsewhere between construction and FormCreate. The two form events are bound last, when every
// control they may touch exists.
TFrmTarnwick::TFrmTarnwick(TComponent* AOwner) : TForm(AOwner) {
  SettingsFile = TarnwickSettingsFile();
  BuildForm();
  OnCreate = [this](TObject* S) { FormCreate(S); };
  OnClose = [this](TObject* S, TCloseAction& A) { FormClose(S, A); };
}

// Every control is created with the form as owner, which frees it; the pointers kept in the
// members own nothing and must not be deleted. The order of the steps matters twice over: later
// steps use what earlier ones made, and aligned panels share out the space that is left, the
// client-aligned one taking the rest.
void TFrmTarnwick::BuildForm() {
  RegisterTarnwickArt();
  SetBounds(0, 0, 700, 540);
  GetConstraints()->SetMinWidth(600);
  GetConstraints()->SetMinHeight(460);
  SetColor(kWindowColor);
  SetPosition(poScreenCenter);
  // Comes before the top band, which hands ImageListBar to its buttons, and before the zoom bar
  // and the menu, which take ImageListBtn. Built later, those controls would be given the members'
  // initial null pointers.
  BuildImageLists();
  BuildTopBand();
  BuildStatusBar();
  QnPanel2 = new TQnPanel(this);
  QnPanel2->SetParent(this);
  QnPanel2->SetAlign(alClient);
  QnPanel2->SetBorderOuter(fsNone);
  QnPanel2->SetBorderWidth(5);
  QnPanel2->SetColor(kWindowColor);
  // The 5-pixel border is part of the window's face, not a grey frame around it.
  QnPanel2->SetBorderColor(kWindowColor);
  QnPanel3 = new TQnPanel(this);
  QnPanel3->SetParent(QnPanel2);
  QnPanel3->SetAlign(alRight);
  QnPanel3->SetWidth(245);
  QnPanel3->SetBorderOuter(fsFlat);
  // Only the left edge is drawn, as a dividing line between the picture and the settings.
  QnPanel3->SetBorderSides(TSides{sdLeft});
  QnPanel3->SetColor(kWindowColor);
  BuildSettingsColumn(QnPanel3);
  // Bound after the column is filled, so that the resizes made while building do not call it with
  // half the groups in place.
  QnPanel3->OnResize = [this](TObject*) { FitSettingsColumn(); };
  QnPanel4 = new TQnPanel(this);
  QnPanel4->SetParent(QnPanel2);
  QnPanel4->SetAlign(alClient);
  QnPanel4->SetBorderOuter(fsNone);
  QnPanel4->SetColor(kWindowColor);
  BuildPictureArea(QnPanel4);
  BuildMenu();
  BuildDialogs();
}

// The four groups need 368 pixels at their designed heights, more than the column
// has when the window is at its smallest: there each gives up part of the empty band
// below its last row, so that the wave group's last row (the phase) still shows.
void TFrmTarnwick::FitSettingsColumn() {
  struct TFit {
    TQnGroupBox* Box;
    int32_t Designed, Least;
  };
  // Listed from top to bottom as they stack, which is why group 4 precedes group 3. The designed
  // heights repeat those passed to group() in BuildSettingsColumn and must change with them. The
  // slacks are 13, 13, 11 and 8, 45 in all, so the column can shrink from 368 to 323 pixels.
  const TFit fits[] = {{QnGroupBox1, 113, 100}, {QnGroupBox2, 69, 56}, {QnGroupBox4, 93, 82}, {QnGroupBox3, 93, 85}};
  int32_t designed = 0, slack = 0;
  for (const TFit& f : fits) {
    if (!f.Box) return;
    designed += f.Designed;
    slack += f.Designed - f.Least;
  }
  // Zero when the column is tall enough, which also brings the designed heights back after the
  // window grows. Below 323 pixels the cut stays at 45 and the groups shrink no further.
  const int32_t cut = std::clamp(designed - QnPanel3->GetClientHeight(), 0, slack);
  int32_t given = 0, slackSoFar = 0;
  for (const TFit& f : fits) {
    // Shares in proportion to each group's slack, rounded so that they add up.
    slackSoFar += f.Designed - f.Least;
    // The running total is rounded, not each share. For a column of 340 the cut is 28 and upTo
    // runs 8, 16, 23, 28, so the boxes give 8, 8, 7 and 5 and become 105, 61, 86 and 88 high,
    // exactly 340 together. Rounding each share on its own could lose pixels.
    const int32_t upTo = cut * slackSoFar / slack;
    const int32_t height = f.Designed - (upTo - given);
    given = upTo;
    // A box that already has its height is left alone, so that a resize which changes nothing here
    // sets off no further layout.
    if (f.Box->GetHeight() != height) f.Box->SetHeight(height);
  }
}

// Other code refers to the glyphs by their position in the strips. In ImageListBtn the menu uses 0
// to 2 and the zoom buttons 3 to 6; in ImageListBar 0 is Open, 1 is Save As and 2 is Save As while
// disabled. Reordering a strip means changing those numbers too.
void TFrmTarnwick::BuildImageLists() {
  ImageListBtn = new TImageList(this);
  TBitmap strip;
  LoadTarnwickArt(&strip, kArtButtonGlyphs);
  ImageListBtn->AddMasked(&strip, kArtGlyphKey);
  ImageListBar = new TImageList(this);
  // The size is set before the strip is added, because AddMasked cuts the strip into images of the
  // list's current size.
  ImageListBar->SetWidth(40);
  ImageListBar->SetHeight(40);
  LoadTarnwickArt(&strip, kArtBarGlyphs);
  ImageListBar->AddMasked(&strip, kArtGlyphKey);
}

void TFrmTarnwick::BuildTopBand() {
  QnPanel1 = new TQnPanel(this);
  QnPanel1->SetParent(this);
  QnPanel1->SetAlign(alTop);
  QnPanel1->SetHeight(75);
  QnPanel1->SetBorderOuter(fsNone);
  QnPanel1->SetGradientColorStop(static_cast<TColor>(0xF8E4D8));
  ImageBanner = new TImage(this);
  ImageBanner->SetParent(QnPanel1);
  ImageBanner->SetAlign(alClient);
  ImageBanner->SetStretch(true);
  {
    TBitmap banner;
    LoadTarnwickArt(&banner, kArtBanner);
    ImageBanner->GetPicture()->Assign(&banner);
  }
  // Makes a button of the top band. Top 10 and height 65 end exactly at the band's 75 pixels, and
  // a width of 99 with lefts of 5 and 107 leaves a gap of 3 between the two.
  auto tool = [this](int32_t Left, const String& Caption, int32_t Glyph) {
    auto* b = new TQnToolButton(this);
    b->SetParent(QnPanel1);
    b->SetBounds(Left, 10, 99, 65);
    b->SetCaption(Caption);
    b->SetImages(ImageListBar);
    b->SetImageIndex(Glyph);
    b->SetLayout(blGlyphTop);
    b->SetShowCaption(true);
    b->SetVisualStyle(vsGradient);
    b->SetGradientColorStyle(gcsCustom);
    b->SetSelectionColorStart(kSelectionStart);
    b->SetSelectionColorStop(kSelectionStop);
    b->SetSelectionFrameColor(kSelectionFrame);
    b->SetShowHint(false);
    return b;
  };
  BtnOpen = tool(5, "打开图片", 0);
  BtnOpen->OnClick = [this](TObject* S) { M_OpenClick(S); };
  BtnSaveAs = tool(107, "另存为", 1);
  BtnSaveAs->SetDisabledIndex(2);
  // No picture is loaded at this point, so there is nothing to save yet.
  BtnSaveAs->SetEnabled(false);
  BtnSaveAs->OnClick = [this](TObject* S) { M_SaveAsClick(S); };
}

void TFrmTarnwick::BuildStatusBar() {
  QnStatusBar1 = new TQnStatusBar(this);
  QnStatusBar1->SetParent(this);
  QnStatusBar1->SetAlign(alBottom);
  QnStatusBar1->SetHeight(19);
  QnStatusBar1->SetVisualStyle(vsGradient);
  QnStatusBar1->SetGradientColorStyle(gcsCustom);
  QnStatusBar1->SetGradientColorStart(kWindowColor);
  QnStatusBar1->SetGradientColorStop(static_cast<TColor>(0xF5DBA5));
  QnStatusBar1->SetBorderOuter(fsFlat);
  QnStatusBar1->SetBorderSides(TSides{sdTop});
  QnStatusBar1->SetFlatColor(static_cast<TColor>(0xDCA065));
  QnStatusPane1 = new TQnStatusPane(this);
  QnStatusPane1->SetParent(QnStatusBar1);
  QnStatusPane1->SetAlign(alClient);
}

void TFrmTarnwick::BuildSettingsColumn(TQnPanel* Column) {
  auto group = [this, Column](const String& Caption, int32_t Height) {
    auto* g = new TQnGroupBox(this);
    g->SetParent(Column);
    g->SetAlign(alTop);
    g->SetHeight(Height);
    g->SetCaption(Caption);
    g->SetGroupStyle(gsUnderline);
    g->SetGradientColorStop(static_cast<TColor>(0xF1E8D1));
    g->SetFlatColor(kGroupLine);
    g->SetColor(kWindowColor);
    // Top-aligned boxes stack in creation order when each starts below the last.
    g->SetTop(1 << 20);
    return g;
  };
  // A blank text is allowed so that the user can clear the edit while typing a new number; readers
  // should go through SpinValue, which limits the value to the range. The starting value is set
  // before the caller binds OnChange, so building the form does not call the change handlers.
  auto spin = [this](TWinControl* Parent, int32_t L, int32_t T, int32_t Min, int32_t Max, int32_t Value) {
    auto* s = Place(new TQnSpinEdit(this), Parent, L, T, 53, 21);
    s->SetMin(Min);
    s->SetMax(Max);
    s->SetAllowBlank(true);
    s->SetAllowKeyEdit(true);
    s->SetFlatButtons(true);
    s->SetFrameVisible(true);
    s->SetIntValue(Value);
    return s;
  };
  // All three sliders run from 0 to 100 and hold percentages. OnChange is bound after the position
  // is set, so the starting value reports no change. The handler is shared with the wave controls,
  // and the sender is passed on to it.
  auto track = [this](TWinControl* Parent, int32_t L, int32_t T) {
    auto* t = Place(new TQnTrackBar(this), Parent, L, T, 181, 24);
    t->SetMin(0);
    t->SetMax(100);
    t->SetPosition(0);
    TBitmap thumb;
    LoadTarnwickArt(&thumb, kArtThumb);
    t->SetCustomThumb(&thumb);  // also makes the thumb style custom
    t->SetShowTicks(false);
    t->SetTrackColor(kWindowColor);
    t->SetTrackOffset(10);
    t->SetTrackFrame(fsFlat);
    t->SetTrackFrameColor(kGroupLine);
    t->SetTrackWidth(4);
    t->SetTransparent(true);
    t->OnChange = [this](TObject* S) { TrackBarTranBeginChange(S); };
    return t;
  };

  QnGroupBox1 = group("倒影位置", 113);
  // Tag does two jobs: it is the side number that GetReflectionSide returns and BuildReflection
  // expects (1 left, 2 top, 3 right, 4 bottom), and it picks the button's pictures, where state 0
  // is up, 1 down and 2 hot.
  auto side = [this](int32_t L, int32_t T, int32_t Tag, const String& Hint) {
    auto* b = Place(new TQnBmpButton(this), QnGroupBox1, L, T, 33, 23);
    b->Tag = Tag;
    // The shared non-zero group index makes the four buttons exclude one another, so pressing one
    // releases the last.
    b->SetGroupIndex(2);
    b->SetHint(Hint);
    b->SetShowHint(true);
    TQnButtonBitmaps* bits = b->GetBitmaps();
    bits->SetTransparentColor(kArtSideKey);
    TBitmap pic;
    LoadTarnwickArt(&pic, ArtSideButtonName(Tag, 0));
    bits->SetUp(&pic);
    LoadTarnwickArt(&pic, ArtSideButtonName(Tag, 1));
    bits->SetDown(&pic);
    bits->SetStayDown(&pic);
    LoadTarnwickArt(&pic, ArtSideButtonName(Tag, 2));
    bits->SetHot(&pic);
    b->OnClick = [this](TObject* S) { BtnLeftClick(S); };
    return b;
  };
  BtnTop = side(47, 26, 2, "在原图上面");
  BtnLeft = side(14, 50, 1, "在原图左侧");
  BtnRight = side(78, 50, 3, "在原图右侧");
  BtnBottom = side(47, 75, 4, "在原图下面");
  // One side is down from the start; with none down GetReflectionSide would return 0, for which no
  // reflection is built.
  BtnBottom->SetDown(true);
  ImagePosition = Place(new TImage(this), QnGroupBox1, 48, 49, 31, 25);
  {
    TBitmap pic;
    LoadTarnwickArt(&pic, kArtPosition);
    ImagePosition->GetPicture()->Assign(&pic);
  }
  LabelSpc = MakeLabel(this, QnGroupBox1, "间距", 132, 55, true);
  SpinEditSpc = spin(QnGroupBox1, 160, 51, -500, 500, 0);
  // The spacing shares the side buttons' handler, not that of the sliders. Like the side, it moves
  // the two layers on the canvas, and only BuildReflection takes a spacing; a refresh or a refade
  // could not apply it.
  SpinEditSpc->OnChange = [this](TObject* S) { BtnLeftClick(S); };
  // The text is corrected on leaving the edit, not at each keystroke, which would overwrite a
  // number still being typed.
  SpinEditSpc->OnExit = [this](TObject*) { ShowSpacingInUse(); };

  QnGroupBox2 = group("倒影尺寸", 69);
  TrackBarSize = track(QnGroupBox2, 10, 28);
  Label9 = MakeLabel(this, QnGroupBox2, "100%", 196, 33, false);

  // Created before group 3 because creation order is stacking order: the wave group belongs at the
  // bottom, as FitSettingsColumn assumes.
  QnGroupBox4 = group("倒影透明度", 93);
  TrackBarTranBegin = track(QnGroupBox4, 10, 28);
  Label1 = MakeLabel(this, QnGroupBox4, "0%", 196, 34, false);
  TrackBarTranEnd = track(QnGroupBox4, 10, 54);
  Label2 = MakeLabel(this, QnGroupBox4, "100%", 196, 59, false);

  // The caption is a single space because the wave check box, placed at the group's top edge,
  // stands in for the title.
  QnGroupBox3 = group(" ", 93);
  CheckBoxWave = Place(new TQnCheckBox(this), QnGroupBox3, 1, -1, 81, 17);
  CheckBoxWave->SetCaption("波浪效果");
  CheckBoxWave->SetHotTrack(true);
  CheckBoxWave->SetTransparent(true);
  CheckBoxWave->SetChecked(false);
  CheckBoxWave->OnClick = [this](TObject* S) { TrackBarTranBeginChange(S); };
  LabelZF = MakeLabel(this, QnGroupBox3, "振幅", 12, 37, true);
  LabelBC = MakeLabel(this, QnGroupBox3, "波长", 108, 37, true);
  LabelXW = MakeLabel(this, QnGroupBox3, "相位", 12, 65, true);
  SpinEditZF = spin(QnGroupBox3, 40, 33, 0, 100, 10);
  SpinEditBC = spin(QnGroupBox3, 136, 33, 0, 100, 30);
  SpinEditXW = spin(QnGroupBox3, 40, 61, 0, 359, 0);
  // Bound only now, after spin() has set the starting values 10, 30 and 0 for amplitude,
  // wavelength and phase.
  for (TQnSpinEdit* s : {SpinEditZF, SpinEditBC, SpinEditXW})
    s->OnChange = [this](TObject* S) { TrackBarTranBeginChange(S); };
}

void TFrmTarnwick::BuildPictureArea(TQnPanel* Area) {
  QnPanel5 = new TQnPanel(this);
  QnPanel5->SetParent(Area);
  QnPanel5->SetAlign(alBottom);
  QnPanel5->SetHeight(36);
  QnPanel5->SetBorderOuter(fsNone);
  QnPanel5->SetColor(kWindowColor);
  // Laid out at the width the band has in a 700-pixel window; anchored to the top
  // only, the inner panel keeps its place in proportion, so it stays centred.
  QnPanel5->SetWidth(445);
  // 445 is the 700-pixel window less the 5-pixel border on both sides and the 245-pixel settings
  // column. The inner panel then starts at (445 - 131) / 2 = 157, with 157 pixels left on its
  // other side. A change to the column's width has to be carried into this number.
  QnPanel6 = Place(new TQnPanel(this), QnPanel5, (445 - 131) / 2, 2, 131, 32);
  QnPanel6->SetBorderOuter(fsNone);
  QnPanel6->SetColor(kWindowColor);
  QnPanel6->SetAnchors(TAnchors{akTop});
  auto zoom = [this](int32_t Left, const String& Hint, int32_t Glyph, std::function<void(TObject*)> Handler) {
    auto* b = Place(new TQnToolButton(this), QnPanel6, Left, 5, 23, 22);
    b->SetImages(ImageListBtn);
    b->SetImageIndex(Glyph);
    b->SetShowCaption(false);
    b->SetHint(Hint);
    b->SetShowHint(true);
    b->SetVisualStyle(vsGradient);
    b->SetGradientColorStyle(gcsCustom);
    b->SetSelectionColorStart(kSelectionStart);
    b->SetSelectionColorStop(kSelectionStop);
    b->SetSelectionFrameColor(kSelectionFrame);
    b->OnClick = std::move(Handler);
    return b;
  };
  BtnFit = zoom(8, "最适合", 3, [this](TObject* S) { BtnFitClick(S); });
  BtnReal = zoom(38, "实际大小", 4, [this](TObject* S) { BtnRealClick(S); });
  // The hints say enlarge for this button and shrink for the next, the reverse of what the member
  // names suggest. Each button is bound to the handler that bears its own name.
  BtnZoomOut = zoom(68, "放大", 5, [this](TObject* S) { BtnZoomOutClick(S); });
  BtnZoomIn = zoom(98, "缩小", 6, [this](TObject* S) { BtnZoomInClick(S); });

  VistrelDis = new TVistrel(this);
  VistrelDis->SetParent(Area);
  VistrelDis->SetAlign(alClient);
  VistrelDis->SetBorderStyle(bsNone);
  VistrelDis->SetZoomFilter(rfFastLinear);
  VistrelDis->SetBackgroundStyle(vxbsChessboard);
  VistrelDis->SetShowHint(true);
  VistrelDis->SetTabStop(true);
  // The layers keep their pixels in memory of their own rather than in a framework
  // device bitmap: a rebuild then writes the new canvas into the memory the last
  // one had, where a device bitmap would be made anew (fresh memory) every time.
  VistrelDis->SetLegacyBitmap(false);
  // What the controls asked of the reflection is made just before the display paints.
  TWndMethod paint = VistrelDis->GetWindowProc();
  // Wraps the display's previous window procedure, captured by value, and passes every message on
  // to it; without that call the display would neither paint nor react. Because the work waits for
  // WM_PAINT, a run of slider changes between two paints costs one reflection instead of one for
  // each change.
  VistrelDis->SetWindowProc([this, paint](TMessage& M) {
    if (M.Msg == WM_PAINT) MakePendingReflection();
    paint(M);
  });
}

void TFrmTarnwick::BuildMenu() {
  StyledMenuFantasyStyler1 = new TStyledMenuFantasyStyler(this);
  TStyledMenuFantasyStyler* S = StyledMenuFantasyStyler1;
  // With the custom style the look comes from the colours set below instead of a preset.
  S->SetStyle(fsCustom);
  TBackground* bg = S->GetBackground();
  bg->SetPosition(bpCenter);
  bg->SetColor(clWhite);
  bg->SetColorTo(clWhite);
  bg->SetGradientDirection(StyledMenus::gdHorizontal);
  TIconBar* ib = S->GetIconBar();
  ib->SetColor(clWhite);
  ib->SetColorTo(0xF3D28D);
  ib->SetGradientDirection(StyledMenus::gdVertical);
  ib->SetCheckColor(0xA7EDFF);
  ib->SetCheckColorTo(clWhite);
  ib->SetCheckBorder(clNone);
  ib->SetCheckGradientDirection(StyledMenus::gdHorizontal);
  ib->SetRadioColor(0xA7EDFF);
  ib->SetRadioColorTo(clWhite);
  ib->SetRadioBorder(clNone);
  ib->SetRadioGradientDirection(StyledMenus::gdHorizontal);
  TSelectedItem* si = S->GetSelectedItem();
  si->SetColor(kSelectionStart);
  si->SetColorTo(kSelectionStop);
  si->SetBorderColor(kSelectionFrame);
  // One font object is altered step by step and handed over three times, so each use keeps what
  // the earlier ones set. The selected item gets white at height -12, the root items white Tahoma
  // at -11, and the side bar white Tahoma at -19 in bold italic. Moving one of these blocks
  // changes the fonts after it. Negative heights measure the characters without the extra leading.
  TFont f;
  f.SetColor(clWhite);
  f.SetHeight(-12);
  f.SetName("宋体");
  si->SetFont(&f);
  si->SetUseSystemFont(false);
  si->SetCheckColor(clNone);
  si->SetCheckBorder(kSelectionFrame);
  si->SetCheckGradientDirection(StyledMenus::gdHorizontal);
  si->SetRadioColor(clNone);
  si->SetRadioBorder(kSelectionFrame);
  si->SetRadioGradientDirection(StyledMenus::gdHorizontal);
  TRootItem* ri = S->GetRootItem();
  ri->SetColor(kSelectionStart);
  ri->SetColorTo(kSelectionStop);
  ri->SetGradientDirection(StyledMenus::gdVertical);
  f.SetHeight(-11);
  f.SetName("Tahoma");
  ri->SetFont(&f);
  ri->SetSelectedColor(kSelectionStart);
  ri->SetSelectedColorTo(clWhite);
  ri->SetSelectedBorderColor(kSelectionFrame);
  ri->SetSelectedTextColor(clBlack);
  ri->SetHoverColor(kSelectionStart);
  ri->SetHoverColorTo(kSelectionStart);
  ri->SetHoverBorderColor(kSelectionFrame);
  ri->SetHoverTextColor(clBlack);
  TSideBar* sb = S->GetSideBar();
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
  TFont menuFont;
  menuFont.SetColor(0x26B0FB);
  menuFont.SetHeight(-11);
  menuFont.SetName("Tahoma");
  S->SetFont(&menuFont);
  S->SetMenuBorderColor(clNone);

  StyledMainMenu1 = new TStyledMainMenu(this);
  StyledMainMenu1->SetImages(ImageListBtn);
  StyledMainMenu1->SetMenuStyler(S);
  // A negative glyph leaves the item without an image and an empty handler leaves OnClick unset,
  // as for the separator and the Help heading, which do nothing of their own.
  auto item = [this](const String& Caption, int32_t Glyph, std::function<void(TObject*)> Handler) {
    auto* i = new TMenuItem(this);
    i->SetCaption(Caption);
    if (Glyph >= 0) i->SetImageIndex(Glyph);
    if (Handler) i->OnClick = std::move(Handler);
    return i;
  };
  M_Files = item("  文件(&F) ", -1, [this](TObject* S) { M_FilesClick(S); });
  M_Open = item("打开图片(&O)", 0, [this](TObject* S) { M_OpenClick(S); });
  M_SaveAs = item("另存为(&S)", 1, [this](TObject* S) { M_SaveAsClick(S); });
  // A caption of a single hyphen is how a menu item becomes a separator line.
  M_Line = item("-", -1, nullptr);
  M_Close = item("退出(&X)", -1, [this](TObject* S) { M_CloseClick(S); });
  M_Close->SetShortCut(ShortCut(VK_F4, TShiftState{ssAlt}));
  M_Help = item("  帮助(&H) ", -1, nullptr);
  M_HomePage = item("主页(&P)", 2, [this](TObject* S) { M_HomePageClick(S); });
  M_About = item("关于(&A)", -1, [this](TObject* S) { M_AboutClick(S); });
  // Items appear in the order they are added, so this list and the next are the menus' layout.
  for (TMenuItem* i : {M_Open, M_SaveAs, M_Line, M_Close}) M_Files->Add(i);
  for (TMenuItem* i : {M_HomePage, M_About}) M_Help->Add(i);
  StyledMainMenu1->GetItems()->Add(M_Files);
  StyledMainMenu1->GetItems()->Add(M_Help);
  // The menu is attached to the window last, once its items are complete.
  SetMenu(StyledMainMenu1);
}

void TFrmTarnwick::BuildDialogs() {
  OpenVistrelDialog1 = new TOpenVistrelDialog(this);
  OpenVistrelDialog1->SetTitle("打开图片");
  SaveVistrelDialog1 = new TSaveVistrelDialog(this);
  SaveVistrelDialog1->SetTitle("另存为");
  SaveVistrelDialog1->SetOptions(TOpenOptions{ofOverwritePrompt, ofHideReadOnly});
  // The save command gives the dialog its own list of formats (see TarnwickSaveFilter).
  SaveVistrelDialog1->AutoSetFilter = false;
  SaveVistrelDialog1->ExOptions = TVXSaveDlgOpt{sdShowPreview, sdShowAdvanced};
  // The question whether to replace an existing file is handed to TarnwickConfirmOverwrite, and
  // its answer goes back to the dialog.
  SaveVistrelDialog1->ConfirmOverwrite = [](const String& FileName) { return TarnwickConfirmOverwrite(FileName); };
}
