// The tool button on the headless backend: the gradient look when idle, hot and
// pressed, the disabled picture, group toggling, the drop-down strip with its
// re-press guard, the menu kept inside the work area, and growth to the images.
#include <gtest/gtest.h>

#include "QnButton_tool.h"
#include "QnGrafx.h"
#include "platform/ui_testutil.h"
#include "winpaint.h"

namespace {

// An image list of 16 x 16 pictures, each filled with one colour.
std::unique_ptr<TImageList> ColourImages(std::initializer_list<TColor> Colours, int32_t Size = 16) {
  auto list = std::make_unique<TImageList>(nullptr);
  list->SetWidth(Size);
  list->SetHeight(Size);
  for (TColor c : Colours) {
    TBitmap b;
    b.SetSize(Size, Size);
    b.GetCanvas()->GetBrush()->SetColor(c);
    b.GetCanvas()->FillRect(Rect(0, 0, Size, Size));
    list->AddMasked(&b, clOlive);
  }
  return list;
}

struct TToolFixture {
  std::unique_ptr<TForm> Form = MakeShownForm(300, 200);
  std::unique_ptr<TImageList> Images = ColourImages({clRed, clLime, clBlue});
  TQnToolButton* Button = nullptr;
  int Clicks = 0;
  TToolFixture() {
    Form->SetColor(clTeal);
    Button = new TQnToolButton(Form.get());
    Button->SetParent(Form.get());
    Button->SetBounds(20, 20, 40, 40);
    Button->SetImages(Images.get());
    Button->SetImageIndex(0);
    Button->SetVisualStyle(vsGradient);
    Button->SetGradientColorStyle(gcsCustom);
    Button->SetSelectionColorStart(clYellow);
    Button->SetSelectionColorStop(clFuchsia);
    Button->SetSelectionFrameColor(clNavy);
    Button->OnClick = [this](TObject*) { ++Clicks; };
    Pump();
  }
  HWND Top() { return Form->GetHandle(); }
  COLORREF Pixel(int32_t X, int32_t Y) { return GetWindowPixel(Top(), 20 + X, 20 + Y); }
  // The gradient a face of this size shows, from From to To.
  COLORREF Model(TColor From, TColor To, int32_t X, int32_t Y) {
    TBitmap b;
    b.SetSize(38, 38);
    QnDrawGradient(b.GetCanvas(), Rect(0, 0, 38, 38), gdHorizontalEnd, From, To, 1);
    return ColorToRGB(b.GetCanvas()->GetPixel(X - 1, Y - 1));
  }
};

TEST(QnToolButton, GradientLookIdleHotAndPressed) {
  TToolFixture f;
  // Idle: the parent shows around the centred picture, which does not move.
  EXPECT_EQ(f.Pixel(1, 1), ColorToRGB(clTeal));
  EXPECT_EQ(f.Pixel(12, 12), ColorToRGB(clRed));
  EXPECT_EQ(f.Pixel(27, 27), ColorToRGB(clRed));
  // Hot: the frame and the start-to-stop gradient.
  Headless().MouseMove(f.Top(), 20 + 5, 20 + 5);
  Pump();
  EXPECT_TRUE(f.Button->GetHot());
  EXPECT_EQ(f.Pixel(0, 0), ColorToRGB(clNavy));
  EXPECT_EQ(f.Pixel(3, 2), f.Model(clYellow, clFuchsia, 3, 2));
  EXPECT_EQ(f.Pixel(3, 36), f.Model(clYellow, clFuchsia, 3, 36));
  // Pressed: the gradient reversed; the picture stays where it was.
  Headless().MouseDown(f.Top(), 20 + 5, 20 + 5);
  Pump();
  EXPECT_EQ(f.Button->GetVisualState(), 2);
  EXPECT_EQ(f.Pixel(3, 2), f.Model(clFuchsia, clYellow, 3, 2));
  EXPECT_EQ(f.Pixel(12, 12), ColorToRGB(clRed));
  EXPECT_EQ(f.Pixel(27, 27), ColorToRGB(clRed));
  Headless().MouseUp(f.Top(), 20 + 5, 20 + 5);
  Pump();
  EXPECT_EQ(f.Clicks, 1);
  // Leaving takes the face away again.
  Headless().MouseMove(f.Top(), 200, 150);
  Pump();
  EXPECT_FALSE(f.Button->GetHot());
  EXPECT_EQ(f.Pixel(1, 1), ColorToRGB(clTeal));
}

TEST(QnToolButton, ClassicLookShiftsThePictureWhenPressed) {
  TToolFixture f;
  f.Button->SetVisualStyle(vsClassic);
  f.Button->SetFlat(false);
  Pump();
  EXPECT_EQ(f.Pixel(12, 12), ColorToRGB(clRed));
  EXPECT_EQ(f.Pixel(27, 27), ColorToRGB(clRed));
  Headless().MouseMove(f.Top(), 25, 25);
  Headless().MouseDown(f.Top(), 25, 25);
  Pump();
  EXPECT_EQ(f.Pixel(12, 12), ColorToRGB(clTeal));  // moved one right and down
  EXPECT_EQ(f.Pixel(28, 28), ColorToRGB(clRed));
  Headless().MouseUp(f.Top(), 25, 25);
  Pump();
}

TEST(QnToolButton, ADisabledButtonShowsItsDisabledPictureAndAGreyCaption) {
  TToolFixture f;
  f.Button->SetDisabledIndex(2);
  f.Button->SetCaption("Save");
  f.Button->SetShowCaption(true);
  f.Button->SetLayout(blGlyphTop);
  f.Button->SetBounds(20, 20, 99, 65);
  f.Button->SetEnabled(false);
  Pump();
  TRect image, text;
  f.Button->CalcLayout(image, text);
  EXPECT_EQ(f.Pixel(image.Left + 3, image.Top + 3), ColorToRGB(clBlue));
  EXPECT_EQ(f.Pixel(1, 1), ColorToRGB(clTeal));  // no face
  bool grey = false;
  for (int32_t y = text.Top; y < text.Bottom; ++y)
    for (int32_t x = text.Left; x < text.Right; ++x) grey = grey || f.Pixel(x, y) == COLORREF(ColorToRGB(clBtnShadow));
  EXPECT_TRUE(grey);
  // Caption under the picture: centred as one block of picture, 4 pixels and text.
  const int32_t h = 65 - 4;
  EXPECT_EQ(image.Top, 2 + (h - (16 + 4 + text.Height())) / 2);
  EXPECT_EQ(text.Top, image.Top + 16 + 4);
}

TEST(QnToolButton, AGroupButtonThatIsDownAndCannotComeUpGivesNoClick) {
  TToolFixture f;
  auto* other = new TQnToolButton(f.Form.get());
  other->SetParent(f.Form.get());
  other->SetBounds(100, 20, 40, 40);
  f.Button->SetGroupIndex(1);
  other->SetGroupIndex(1);
  Headless().Click(f.Top(), 30, 30);
  Pump();
  EXPECT_TRUE(f.Button->GetDown());
  EXPECT_EQ(f.Clicks, 1);
  Headless().Click(f.Top(), 30, 30);
  Pump();
  EXPECT_TRUE(f.Button->GetDown());
  EXPECT_EQ(f.Clicks, 1);
  other->SetDown(true);
  EXPECT_FALSE(f.Button->GetDown());
}

TEST(QnToolButton, TheArrowStripDropsTheMenuAndAQuickSecondPressOnlyClosesIt) {
  TToolFixture f;
  auto* menu = new TPopupMenu(f.Form.get());
  auto* item = new TMenuItem(menu);
  item->SetCaption("Recent");
  menu->GetItems()->Add(item);
  int drops = 0;
  menu->OnPopup = [&](TObject*) { ++drops; };
  f.Button->SetToolStyle(tsDropDown);
  EXPECT_EQ(f.Button->GetWidth(), 40 + 14);
  f.Button->SetDropDownMenu(menu);
  Pump();
  // A split button (it has OnClick): the body clicks, the strip drops.
  Headless().Click(f.Top(), 20 + 10, 30);
  Pump();
  EXPECT_EQ(f.Clicks, 1);
  EXPECT_EQ(drops, 0);
  // Presses a few pixels apart, so that the window system sees no double click; the
  // clock moves first, as a drop at tick 0 would read as "no drop yet".
  Headless().AdvanceClock(1000);
  Headless().Click(f.Top(), 20 + 42, 30);
  Pump();
  EXPECT_EQ(drops, 1);
  EXPECT_FALSE(f.Button->GetClickAllowed());
  EndMenu();
  Headless().AdvanceClock(50);
  Headless().Click(f.Top(), 20 + 52, 30);
  Pump();
  EXPECT_EQ(drops, 1);  // within 100 ms of the drop: the press only closes
  EXPECT_TRUE(f.Button->GetClickAllowed());
  Headless().AdvanceClock(500);
  Headless().Click(f.Top(), 20 + 42, 40);
  Pump();
  EXPECT_EQ(drops, 2);
  EndMenu();
  EXPECT_EQ(f.Clicks, 1);
  // An empty menu drops nothing at all.
  delete item;
  Headless().AdvanceClock(500);
  Headless().Click(f.Top(), 20 + 52, 30);
  Pump();
  EXPECT_EQ(drops, 2);
}

TEST(QnToolButton, TheMenuStaysInsideTheWorkArea) {
  TToolFixture f;
  auto* menu = new TPopupMenu(f.Form.get());
  auto* item = new TMenuItem(menu);
  item->SetCaption("A rather long menu entry");
  menu->GetItems()->Add(item);
  f.Button->SetDropDownMenu(menu);
  const int32_t w = f.Button->EstimatedMenuWidth();
  ASSERT_GT(w, 56);
  const TRect work = Screen->GetMonitors(0).WorkareaRect;
  // Near the left: below the button's left edge.
  TPoint p = f.Button->DropDownMenuPoint();
  EXPECT_EQ(p, f.Button->ClientToScreen(Point(0, 40)));
  // Near the right edge of the work area: aligned to the button's right edge.
  f.Form->SetLeft(work.Right - 200);
  f.Button->SetLeft(200 - 60);
  Pump();
  p = f.Button->DropDownMenuPoint();
  EXPECT_EQ(p.X, f.Button->ClientToScreen(Point(40, 0)).X - w);
  EXPECT_LE(p.X + w, work.Right);
  // Near the bottom: above the button.
  f.Form->SetTop(work.Bottom - 60);
  Pump();
  p = f.Button->DropDownMenuPoint();
  EXPECT_LT(p.Y, f.Button->ClientToScreen(Point(0, 0)).Y);
  EXPECT_GE(p.Y, work.Top);
}

TEST(QnToolButton, LargeImagesGrowTheButton) {
  auto form = MakeShownForm(200, 200);
  auto big = ColourImages({clRed}, 40);
  auto* b = new TQnToolButton(form.get());
  b->SetParent(form.get());
  EXPECT_EQ(b->GetWidth(), 25);
  b->SetImages(big.get());
  EXPECT_EQ(b->GetWidth(), 40);
  EXPECT_EQ(b->GetHeight(), 40);
  EXPECT_TRUE(b->GetUseToolbarButtonSize());
  b->SetWidth(50);
  EXPECT_FALSE(b->GetUseToolbarButtonSize());
  // A shared list tells every button; a freed list is forgotten.
  auto* c = new TQnToolButton(form.get());
  c->SetParent(form.get());
  c->SetImages(big.get());
  big->SetHeight(60);
  EXPECT_EQ(b->GetHeight(), 60);
  EXPECT_EQ(c->GetHeight(), 60);
  big.reset();
  EXPECT_EQ(b->GetImages(), nullptr);
}

}  // namespace

namespace {

TEST(QnToolButton, AnActionDrivesTheCheckedStateAndPictureAndRunsOnClick) {
  TToolFixture f;
  f.Button->OnClick = nullptr;
  TCustomAction action(nullptr);
  int runs = 0;
  action.OnExecute = [&](TObject*) { ++runs; };
  action.SetCaption("Fit");
  action.SetImageIndex(1);
  action.SetChecked(true);
  f.Button->SetGroupIndex(3);
  f.Button->SetAllowAllUp(true);
  f.Button->SetImageIndex(-1);
  f.Button->SetAction(&action);
  EXPECT_EQ(f.Button->GetCaption(), "Fit");
  EXPECT_EQ(f.Button->GetImageIndex(), 1);
  EXPECT_TRUE(f.Button->GetDown());
  // Changes of the action reach the button while the two agree.
  action.SetImageIndex(2);
  action.SetChecked(false);
  EXPECT_EQ(f.Button->GetImageIndex(), 2);
  EXPECT_FALSE(f.Button->GetDown());
  f.Button->SetImageIndex(0);
  action.SetImageIndex(1);  // the button went its own way: no longer linked
  EXPECT_EQ(f.Button->GetImageIndex(), 0);
  // A click without an OnClick of its own runs the action.
  Headless().Click(f.Top(), 30, 30);
  Pump();
  EXPECT_EQ(runs, 1);
  // Assigned to an action, the button gives it its state.
  TCustomAction copy(nullptr);
  copy.Assign(f.Button);
  EXPECT_EQ(copy.GetChecked(), f.Button->GetDown());
  EXPECT_EQ(copy.GetImageIndex(), 0);
  f.Button->SetAction(nullptr);
}

TEST(QnToolButton, ADropDownToolWithAnActionIsASplitButton) {
  TToolFixture f;
  f.Button->OnClick = nullptr;
  TCustomAction action(nullptr);
  int runs = 0;
  action.OnExecute = [&](TObject*) { ++runs; };
  auto* menu = new TPopupMenu(f.Form.get());
  auto* item = new TMenuItem(menu);
  item->SetCaption("More");
  menu->GetItems()->Add(item);
  int drops = 0;
  menu->OnPopup = [&](TObject*) { ++drops; };
  f.Button->SetToolStyle(tsDropDown);
  f.Button->SetDropDownMenu(menu);
  f.Button->SetAction(&action);
  Pump();
  Headless().Click(f.Top(), 20 + 10, 30);  // the body runs the action
  Pump();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(drops, 0);
  f.Button->SetAction(nullptr);
  Headless().AdvanceClock(1000);
  Headless().Click(f.Top(), 20 + 20, 40);  // without action or OnClick the body drops too
  Pump();
  EXPECT_EQ(drops, 1);
  EndMenu();
}

}  // namespace
