// The second gallery: every control of the panels, status bar, tool button, track bar
// and bitmap button units in its states on one form, written as
// controls-gallery-2.png into the test's output folder and compared pixel for pixel
// with the reviewed picture in tests/data/controls (our rasteriser is deterministic).
// TARNWICK_UPDATE_GOLDEN=1 writes the picture into tests/data instead.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "QnBmpBtn.h"
#include "QnButton_tool.h"
#include "QnPanel.h"
#include "QnStatus.h"
#include "QnTrkBar.h"
#include "platform/ui_testutil.h"
#include "testtools.h"
#include "winpaint.h"

namespace {

// The background is filled first and the shape drawn over it in Fore with a black outline, inset
// by a fraction of the size. Shape picks 0 ellipse, 1 rectangle, 2 to 4 a triangle pointing up,
// left or right, and any other number one pointing down. For a 33 x 23 picture, shape 2 has its
// tip at (16, 3) and its base from (5, 20) to (28, 20).
std::unique_ptr<TBitmap> Picture(int32_t W, int32_t H, TColor Back, TColor Fore, int32_t Shape) {
  auto b = std::make_unique<TBitmap>();
  b->SetPixelFormat(TPixelFormat::pf24bit);
  b->SetSize(W, H);
  TCanvas* c = b->GetCanvas();
  c->GetBrush()->SetColor(Back);
  c->FillRect(Rect(0, 0, W, H));
  c->GetBrush()->SetColor(Fore);
  c->GetPen()->SetColor(clBlack);
  const int32_t cx = W / 2, cy = H / 2;
  switch (Shape) {
    case 0: c->Ellipse(W / 5, H / 5, W - W / 5, H - H / 5); break;
    case 1: c->Rectangle(W / 4, H / 4, W - W / 4, H - H / 4); break;
    case 2: c->Polygon({Point(cx, H / 6), Point(W - W / 6, H - H / 6), Point(W / 6, H - H / 6)}); break;
    case 3: c->Polygon({Point(W / 6, cy), Point(W - W / 4, H / 6), Point(W - W / 4, H - H / 6)}); break;
    case 4: c->Polygon({Point(W - W / 6, cy), Point(W / 4, H / 6), Point(W / 4, H - H / 6)}); break;
    default: c->Polygon({Point(cx, H - H / 6), Point(W / 6, H / 6), Point(W - W / 6, H / 6)}); break;
  }
  return b;
}

std::unique_ptr<TImageList> Glyphs(int32_t Size) {
  auto list = std::make_unique<TImageList>(nullptr);
  list->SetWidth(Size);
  list->SetHeight(Size);
  const TColor colours[] = {clRed, clGreen, clGray, clBlue};
  for (int32_t i = 0; i < 4; ++i) {
    // The index picks both colour and shape: a red ellipse, a green rectangle, a grey triangle
    // pointing up and a blue one pointing left. Olive is background and mask colour at once, so a
    // glyph colour added here must not be olive.
    auto p = Picture(Size, Size, clOlive, colours[i], i);
    list->AddMasked(p.get(), clOlive);
  }
  return list;
}

// Parent decides where the control shows and what its bounds are relative to; Owner frees it, so
// callers never delete the result. Inside the body the parameter hides the global Bounds function.
template <class T>
T* Put(TWinControl* Parent, TComponent* Owner, TRect Bounds) {
  auto* c = new T(Owner);
  c->SetParent(Parent);
  c->SetBounds(Bounds.Left, Bounds.Top, Bounds.Width(), Bounds.Height());
  return c;
}

// Rect takes edges, not a size: Rect(8, 8, 108, 58) gives a panel of 100 x 50. The other helpers
// mostly use Bounds, which takes width and height.
TQnPanel* Panel(TForm* F, TRect B, const char* Caption) {
  auto* p = Put<TQnPanel>(F, F, B);
  p->SetCaption(Caption);
  return p;
}

void AddPanels(TForm* F) {
  // The panels stand 108 pixels apart, 100 wide with gaps of 8. The last is only 84 wide, so it
  // ends at 632 and leaves the same margin of 8 on the 640 pixel form.
  Panel(F, Rect(8, 8, 108, 58), "raised");
  auto* flat = Panel(F, Rect(116, 8, 216, 58), "flat left+top");
  flat->SetBorderOuter(fsFlat);
  flat->SetBorderSides(TSides{sdLeft, sdTop});
  auto* gradient = Panel(F, Rect(224, 8, 324, 58), "gradient, top");
  gradient->SetVisualStyle(vsGradient);
  gradient->SetGradientColorStyle(gcsCustom);
  gradient->SetGradientColorStop(TColor(0xF8E4D8));
  gradient->SetAlignmentVertical(avTop);
  gradient->SetBorderOuter(fsNone);
  auto* grid = Panel(F, Rect(332, 8, 432, 58), "grid, bottom");
  grid->SetShowGrid(true);
  grid->SetAlignmentVertical(avBottom);
  grid->SetBorderOuter(fsLowered);
  auto* rounded = Panel(F, Rect(440, 8, 540, 58), "rounded, disabled");
  rounded->SetBorderOuter(fsFlatRounded);
  rounded->SetEnabled(false);
  auto* etched = Panel(F, Rect(548, 8, 632, 58), "etched");
  etched->SetBorderOuter(fsGroove);
  etched->SetBorderInner(fsBump);
  etched->SetBorderWidth(2);
}

void AddToolButtons(TForm* F, TCustomImageList* Big, TCustomImageList* Small, TPopupMenu* Menu) {
  auto gradient = [&](TQnToolButton* b) {
    b->SetVisualStyle(vsGradient);
    b->SetGradientColorStyle(gcsCustom);
    // TColor is written blue, green, red, so 0xF3D28D is red 8D, green D2, blue F3: a light blue.
    b->SetSelectionColorStart(TColor(0xF3D28D));
    b->SetSelectionColorStop(TColor(0xE1AB39));
    b->SetSelectionFrameColor(TColor(0xD08130));
  };
  const char* captions[] = {"Open", "Save as"};
  for (int32_t i = 0; i < 2; ++i) {
    // The large buttons cover 8 to 107 and 112 to 211, which leaves 5 pixels before the small ones
    // starting at 216.
    auto* b = Put<TQnToolButton>(F, F, Bounds(8 + 104 * i, 70, 99, 65));
    b->SetImages(Big);
    b->SetImageIndex(i);
    b->SetCaption(captions[i]);
    b->SetShowCaption(true);
    b->SetLayout(blGlyphTop);
    gradient(b);
    if (i == 1) {
      // The disabled button switches from the green picture 1 to the grey picture 2, so the
      // gallery shows that the separate disabled index is used.
      b->SetDisabledIndex(2);
      b->SetEnabled(false);
    }
  }
  // Small glyph-only buttons: idle, down in a group, classic raised, drop-down.
  for (int32_t i = 0; i < 4; ++i) {
    auto* b = Put<TQnToolButton>(F, F, Bounds(216 + 30 * i, 70, 25, 25));
    b->SetImages(Small);
    b->SetImageIndex(i);
    gradient(b);
    if (i == 1) {
      // The group index is set before Down, because a button outside a group may refuse to go
      // down. Group 5 here and group 6 below are different, so the two down buttons do not release
      // each other.
      b->SetGroupIndex(5);
      b->SetDown(true);
    }
    if (i == 2) {
      // This must come after gradient(b), which sets the visual style too and would otherwise undo
      // it.
      b->SetVisualStyle(vsClassic);
      b->SetFlat(false);
    }
  }
  auto* classicDown = Put<TQnToolButton>(F, F, Bounds(216, 100, 25, 25));
  classicDown->SetImages(Small);
  classicDown->SetImageIndex(3);
  classicDown->SetVisualStyle(vsClassic);
  classicDown->SetGroupIndex(6);
  classicDown->SetDown(true);
  auto* drop = Put<TQnToolButton>(F, F, Bounds(246, 100, 25, 25));
  drop->SetImages(Small);
  drop->SetImageIndex(0);
  drop->SetToolStyle(tsDropDown);
  drop->SetFlat(false);
  drop->SetVisualStyle(vsClassic);
  drop->SetDropDownMenu(Menu);
  auto* caption = Put<TQnToolButton>(F, F, Bounds(300, 100, 90, 25));
  caption->SetImages(Small);
  caption->SetImageIndex(1);
  caption->SetCaption("Caption");
  caption->SetShowCaption(true);
  gradient(caption);
}

std::unique_ptr<TBitmap> CustomThumb() {
  // Three frames side by side: picture, mask (white where the track shows), disabled.
  auto b = std::make_unique<TBitmap>();
  b->SetPixelFormat(TPixelFormat::pf24bit);
  // Three frames of 11 x 17 pixels make up the 33 pixel width.
  b->SetSize(33, 17);
  TCanvas* c = b->GetCanvas();
  c->GetBrush()->SetColor(clBlack);
  c->FillRect(Rect(0, 0, 33, 17));
  c->GetBrush()->SetColor(clWhite);
  c->FillRect(Rect(11, 0, 22, 17));
  // Only the picture and disabled frames are drawn here; the mask at index 1 needs other colours.
  // For frame 2, x is 22, so its outline runs from 23 to 31.
  for (int32_t frame : {0, 2}) {
    const int32_t x = frame * 11;
    c->GetBrush()->SetColor(frame == 0 ? TColor(0xD08130) : clGray);
    c->GetPen()->SetColor(frame == 0 ? TColor(0x8B4513) : clDkGray);
    c->Polygon({Point(x + 1, 0), Point(x + 9, 0), Point(x + 9, 11), Point(x + 5, 16), Point(x + 1, 11)});
    c->GetPen()->SetColor(clBlack);
    c->GetBrush()->SetColor(clBlack);
  }
  // The mask is black under the picture's shape.
  c->GetBrush()->SetColor(clBlack);
  c->GetPen()->SetColor(clBlack);
  // This is the outline of frame 0 moved right by 11 pixels: 1, 5 and 9 become 12, 16 and 20.
  // Change both together, or the mask no longer fits the picture.
  c->Polygon({Point(12, 0), Point(20, 0), Point(20, 11), Point(16, 16), Point(12, 11)});
  return b;
}

void AddTrackBars(TForm* F) {
  struct {
    TThumbStyle Style;
    TPointerType Pointer;
    int32_t Position;
  } styles[] = {{tsPointer, ptStandard, 3}, {tsBox, ptStandard, 5}, {tsMixer, ptStandard, 7},
                {tsFlat, ptStandard, 2},    {tsPointer, ptWin95, 8}, {tsXPBox, ptStandard, 4}};
  for (int32_t i = 0; i < 6; ++i) {
    // Three bars to a row, 205 pixels apart, with rows 40 apart: i = 4 gives column 1, row 1, at
    // (213, 180).
    auto* t = Put<TQnTrackBar>(F, F, Bounds(8 + 205 * (i % 3), 140 + 40 * (i / 3), 200, 35));
    t->SetThumbStyle(styles[i].Style);
    t->SetPointerType(styles[i].Pointer);
    t->SetPosition(styles[i].Position);
  }
  auto* vertical = Put<TQnTrackBar>(F, F, Bounds(8, 225, 35, 120));
  vertical->SetPosition(7);
  auto* disabled = Put<TQnTrackBar>(F, F, Bounds(48, 225, 160, 35));
  disabled->SetThumbStyle(tsBox);
  disabled->SetPosition(6);
  disabled->SetEnabled(false);
  // The main window's sliders: a custom thumb on a thin flat track, no ticks.
  auto thumb = CustomThumb();
  for (int32_t i = 0; i < 2; ++i) {
    auto* t = Put<TQnTrackBar>(F, F, Bounds(48, 265 + 30 * i, 181, 24));
    // The maximum is raised first so that 65 is within the range when the position is set.
    t->SetMax(100);
    t->SetPosition(i == 0 ? 0 : 65);
    t->SetCustomThumb(thumb.get());
    t->SetShowTicks(false);
    t->SetTrackColor(TColor(0xF6F0E2));
    t->SetTrackOffset(10);
    t->SetTrackFrame(fsFlat);
    t->SetTrackFrameColor(TColor(0xCC9832));
    t->SetTrackWidth(4);
  }
}

void AddBitmapButtons(TForm* F) {
  // These are the triangles of Picture: up, left, right, and 5, which falls to its default case
  // and points down.
  const int32_t shapes[] = {2, 3, 4, 5};
  for (int32_t i = 0; i < 4; ++i) {
    auto* b = Put<TQnBmpButton>(F, F, Bounds(240 + 38 * i, 230, 33, 23));
    b->SetGroupIndex(2);
    // Both pictures live only until the end of this pass, before the form is pumped and painted,
    // so the button must not depend on these objects afterwards.
    auto up = Picture(33, 23, clOlive, TColor(0xE0C090), shapes[i]);
    auto down = Picture(33, 23, clOlive, TColor(0xD08130), shapes[i]);
    b->GetBitmaps()->SetUp(up.get());
    b->GetBitmaps()->SetDown(down.get());
    b->GetBitmaps()->SetHot(down.get());
    // Down has no effect on a bitmap button without a group, so this relies on the group index set
    // above. The group keeps a single button down, here the last.
    if (i == 3) b->SetDown(true);
  }
  auto* disabled = Put<TQnBmpButton>(F, F, Bounds(400, 230, 33, 23));
  // The shape is black on purpose: with no disabled picture set, the button embosses its up
  // picture, and only black pixels form the embossed shape.
  auto pic = Picture(33, 23, clOlive, clBlack, 1);
  disabled->GetBitmaps()->SetUp(pic.get());
  disabled->SetEnabled(false);
  auto* single = Put<TQnBmpButton>(F, F, Bounds(240, 262, 90, 30));
  // By default the button shrinks to its up picture, as the 33 x 23 ones do. Here that would leave
  // 16 x 16 pixels and no room for the caption, so sizing is turned off before the picture is set.
  single->SetButtonSize(bszNeither);
  single->SetButtonBorder(bbSingle);
  single->SetCaption("Single");
  auto small = Picture(16, 16, clOlive, clRed, 0);
  single->GetBitmaps()->SetUp(small.get());
  auto* button = Put<TQnBmpButton>(F, F, Bounds(338, 262, 95, 30));
  button->SetButtonSize(bszNeither);
  button->SetButtonBorder(bbButton);
  button->SetCaption("Button");
  button->SetLayout(blGlyphRight);
  button->GetBitmaps()->SetUp(small.get());
  auto* stayDown = Put<TQnBmpButton>(F, F, Bounds(440, 262, 95, 30));
  stayDown->SetButtonSize(bszNeither);
  stayDown->SetButtonBorder(bbButton);
  stayDown->SetGroupIndex(9);
  stayDown->SetAllowAllUp(true);
  stayDown->SetDown(true);
  stayDown->SetCaption("Stays down");
  stayDown->GetBitmaps()->SetUp(small.get());
}

void AddStatusBars(TForm* F) {
  auto* classic = new TQnStatusBar(F);
  // The alignment is cleared before the parent is set, which is why Put is not used: the bar has
  // to stay at its own bounds instead of being moved to an edge of the form.
  classic->SetAlign(alNone);
  classic->SetParent(F);
  classic->SetBounds(240, 330, 392, 19);
  classic->SetVisualStyle(vsClassic);
  classic->SetSimpleCaption("Simple mode caption");
  classic->SetSimpleStatus(true);
  auto* bar = Put<TQnStatusBar>(F, F, Bounds(0, 0, 640, 19));
  bar->SetVisualStyle(vsGradient);
  bar->SetGradientColorStyle(gcsCustom);
  bar->SetGradientColorStart(TColor(0xF6F0E2));
  bar->SetGradientColorStop(TColor(0xF5DBA5));
  bar->SetBorderOuter(fsFlat);
  bar->SetBorderSides(TSides{sdTop});
  bar->SetFlatColor(TColor(0xDCA065));
  bar->SetFlatColorAdjustment(0);
  // The panes are children of the bar, so their bounds count from its corner. Starting at 1 with a
  // height of 18 fills the 19 pixel bar but leaves its top row free for the border.
  auto* first = Put<TQnStatusPane>(bar, F, Bounds(0, 1, 200, 18));
  first->SetCaption("C:\\pictures\\lake.png");
  auto* second = Put<TQnStatusPane>(bar, F, Bounds(200, 1, 120, 18));
  second->SetCaption("640 x 480");
  second->SetAlignment(taCenter);
  // This pane sits directly on the form, so its position is in form coordinates and its frame
  // shows without a bar around it.
  auto* framed = Put<TQnStatusPane>(F, F, Bounds(440, 360, 190, 20));
  framed->SetCaption("Lowered, right");
  framed->SetFrameStyle(fsLowered);
  framed->SetAlignment(taRightJustify);
}

void AddDockSite(TForm* F) {
  auto* site = Panel(F, Rect(8, 352, 228, 398), "");
  site->SetBorderOuter(fsFlat);
  site->SetDockSite(true);
  site->SetUseDockManager(true);
  for (const char* caption : {"Docked one", "Docked two"}) {
    // The clients get neither parent nor bounds here, since docking supplies both. The site must
    // already be a dock site with its manager on before ManualDock is called.
    auto* client = new TQnPanel(F);
    client->SetCaption(caption);
    client->SetBorderOuter(fsNone);
    client->SetColor(clWhite);
    client->ManualDock(site);
  }
}

bool SameImages(const std::string& A, const std::string& B) {
  int status = 0;
  // compare exits with 0 only when the pictures match; a difference gives 1 and an error, such as
  // an unreadable file, 2. So a golden picture that does not exist counts as different. The AE
  // metric counts differing pixels, and null: discards the difference picture.
  CaptureCommand("compare -metric AE " + A + " " + B + " null: 2>/dev/null", &status);
  return status == 0;
}

TEST(QnGallery, SecondGalleryMatchesTheReviewedPicture) {
  auto form = MakeShownForm(640, 420);
  form->SetColor(TColor(0xF6F0E2));
  auto big = Glyphs(40), small = Glyphs(16);
  auto* menu = new TPopupMenu(form.get());
  auto* item = new TMenuItem(menu);
  item->SetCaption("Recent");
  menu->GetItems()->Add(item);
  AddPanels(form.get());
  AddToolButtons(form.get(), big.get(), small.get(), menu);
  AddTrackBars(form.get());
  AddBitmapButtons(form.get());
  AddStatusBars(form.get());
  AddDockSite(form.get());
  // The controls are laid out and painted once before the mouse moves, so the hot state is applied
  // to a settled form.
  Pump();
  // One hot tool button, under the mouse.
  Headless().MouseMove(form->GetHandle(), 8 + 10, 70 + 10);
  // The point (18, 80) lies in the first large button, and this pump lets it repaint as hot before
  // the picture is taken.
  Pump();
  const std::string shot = ::testing::TempDir() + "controls-gallery-2.png";
  // A failed save ends the test here, so that a picture left by an earlier run is neither compared
  // nor copied over the golden one.
  ASSERT_TRUE(SaveWindowToPNG(form->GetHandle(), shot));
  const std::string golden = std::string(TARNWICK_TEST_DATA) + "/controls/controls-gallery-2.png";
  // Only the presence of the variable is tested, so any value, even 0, turns the update on.
  if (std::getenv("TARNWICK_UPDATE_GOLDEN")) {
    std::ifstream in(shot, std::ios::binary);
    std::ofstream(golden, std::ios::binary) << in.rdbuf();
    // The skip returns from the test, so a run that has just written the golden picture is not
    // reported as a successful comparison with it.
    GTEST_SKIP() << "golden picture written to " << golden;
  }
  EXPECT_TRUE(SameImages(shot, golden)) << "the gallery " << shot << " differs from " << golden;
}

}  // namespace
