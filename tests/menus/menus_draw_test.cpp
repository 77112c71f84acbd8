// Drawing of the styled main menu on the headless backend: the bar and an open
// drop-down in the main window's look, checked against the look's colours and a
// reviewed picture; the drop-down window's shape, place and procedure.
#include <gtest/gtest.h>

#include <cstdlib>

#include "menus_testutil.h"

namespace {

COLORREF At(TBitmap& B, int32_t X, int32_t Y) {
  const uint8_t* p = B.ScanLine(Y) + X * 4;
  return RGB(p[2], p[1], p[0]);
}

// Pixels differing by more than a little in any channel.
int32_t CountDifferent(TBitmap& A, TBitmap& B) {
  int32_t n = 0;
  for (int32_t y = 0; y < A.GetHeight(); ++y)
    for (int32_t x = 0; x < A.GetWidth(); ++x) {
      const COLORREF a = At(A, x, y), b = At(B, x, y);
      if (std::abs(GetRValue(a) - GetRValue(b)) > 40 || std::abs(GetGValue(a) - GetGValue(b)) > 40 ||
          std::abs(GetBValue(a) - GetBValue(b)) > 40)
        ++n;
    }
  return n;
}

std::unique_ptr<TBitmap> LoadPng(const String& Name) {
  // The golden picture is kept as PNG; Pillow turns it into a BMP we can read.
  const String bmp = Name + ".bmp";
  const String cmd = "/usr/bin/python3 -c \"import sys; from PIL import Image; Image.open(sys.argv[1]).convert('RGB').save(sys.argv[2])\" '" +
                     Name + "' '" + bmp + "' 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) return nullptr;
  auto b = std::make_unique<TBitmap>();
  b->LoadFromFile(bmp);
  std::remove(bmp.c_str());
  b->SetPixelFormat(TPixelFormat::pf32bit);
  return b;
}

// The colour of offset I of a vertical gradient of N rows.
COLORREF Step(TColor Start, TColor End, int32_t I, int32_t N) {
  auto ch = [&](int32_t s, int32_t e) { return static_cast<uint8_t>(s + I * (e - s) / N); };
  const COLORREF s = ColorToColorRef(Start), e = ColorToColorRef(End);
  return RGB(ch(GetRValue(s), GetRValue(e)), ch(GetGValue(s), GetGValue(e)), ch(GetBValue(s), GetBValue(e)));
}

}  // namespace

TEST(StyledMenuDraw, BarAndDropDownInTheMainWindowLook) {
  TStyledMenuForm f;
  HWND drop = f.OpenFile();
  ASSERT_NE(drop, nullptr);
  // Hover the checked "Show grid" so that the picture shows a selected item too.
  TRect grid = f.ItemRect(f.File, 3);
  TRect dr, wr;
  GetWindowRect(drop, dr);
  GetWindowRect(f.Top(), wr);
  Headless().MouseMove(f.Top(), (grid.Left + grid.Right) / 2 - 20, (grid.Top + grid.Bottom) / 2);
  Pump();
  UpdateAllWindows();
  GetWindowRect(drop, dr);
  const TRect area = Rect(wr.Left - 4, wr.Top - 4, std::max(wr.Right, dr.Right) + 4, std::max(wr.Bottom, dr.Bottom) + 4);
  auto shot = ScreenPicture(f.Top(), area);
  SaveSurfaceToPNG(*shot->GetSurface(), "menus-gallery.png");

  auto pixel = [&](int32_t ScreenX, int32_t ScreenY) { return At(*shot, ScreenX - area.Left, ScreenY - area.Top); };
  auto rgb = [](TColor c) { return ColorToColorRef(c); };
  // The open bar item: selected colours from $F3D28D down to white, framed in $D08130.
  TRect file = f.ItemRect(f.Menu->GetItems(), 0);
  OffsetRect(file, wr.Left, wr.Top);
  EXPECT_EQ(pixel(file.Left + 3, file.Top), rgb(0xD08130));
  EXPECT_EQ(pixel(file.Left + 3, file.Top + 1), Step(0xF3D28D, clWhite, 1, RectHeight(file)));
  EXPECT_EQ(pixel(file.Left, file.Top + 4), rgb(0xD08130));
  // The closed bar item lies on the bar's gradient from $F3D28D to $E1AB39.
  TRect help = f.ItemRect(f.Menu->GetItems(), 1);
  OffsetRect(help, wr.Left, wr.Top);
  EXPECT_EQ(pixel(help.Left + 2, help.Top), rgb(0xF3D28D));
  // The drop-down joins its bar item: one pixel left, two up.
  EXPECT_EQ(dr.Left + 1, file.Left);
  // Separator band in $E6E0B0 right of the icon column.
  TRect line = f.ItemRect(f.File, 2);
  OffsetRect(line, wr.Left, wr.Top);
  const int32_t lineY = (line.Top + line.Bottom) / 2;
  EXPECT_EQ(pixel(line.Left + 24 + 10, lineY), rgb(0xE6E0B0));
  // The icon column runs white to $F3D28D down the drop-down.
  TRect open = f.ItemRect(f.File, 0);
  OffsetRect(open, wr.Left, wr.Top);
  EXPECT_EQ(pixel(open.Left + 1, open.Top), rgb(clWhite));
  // The hovered item: a selected box from $F3D28D framed in $D08130.
  OffsetRect(grid, wr.Left, wr.Top);
  EXPECT_EQ(pixel(grid.Left + 40, grid.Top), rgb(0xD08130));
  EXPECT_EQ(pixel(grid.Left + 40, grid.Top + 1), Step(0xF3D28D, 0xE1AB39, 1, RectHeight(grid)));
  // The disabled item's text is grey (never darker than the button shadow), the
  // enabled one's black.
  auto darkest = [&](int32_t Index) {
    TRect r = f.ItemRect(f.File, Index);
    OffsetRect(r, wr.Left, wr.Top);
    int32_t d = 255;
    for (int32_t y = r.Top; y < r.Bottom; ++y)
      for (int32_t x = r.Left + 32; x < r.Left + 80; ++x) d = std::min<int32_t>(d, GetGValue(pixel(x, y)));
    return d;
  };
  EXPECT_GE(darkest(1), GetGValue(rgb(clBtnShadow)));
  EXPECT_LT(darkest(1), 0xD0);
  EXPECT_LT(darkest(0), 0x40);
  // The sub-menu arrow: black near the right end of "Recent".
  TRect recent = f.ItemRect(f.File, 5);
  OffsetRect(recent, wr.Left, wr.Top);
  bool arrow = false;
  for (int32_t x = recent.Right - 17 - 10; x < recent.Right - 17; ++x)
    arrow = arrow || pixel(x, (recent.Top + recent.Bottom) / 2) == rgb(clBlack);
  EXPECT_TRUE(arrow);

  const String golden = String(TARNWICK_TEST_DATA) + "/menus/menus-gallery.png";
  if (std::getenv("TARNWICK_UPDATE_GOLDEN")) SaveSurfaceToPNG(*shot->GetSurface(), golden);
  auto want = LoadPng(golden);
  ASSERT_TRUE(want) << "golden picture missing: " << golden;
  ASSERT_EQ(want->GetWidth(), shot->GetWidth());
  ASSERT_EQ(want->GetHeight(), shot->GetHeight());
  EXPECT_LT(CountDifferent(*want, *shot), shot->GetWidth() * shot->GetHeight() / 200);
}

TEST(StyledMenuDraw, DropDownWindowIsShapedMovedAndGivenBackItsProcedure) {
  TStyledMenuForm f;
  TRect file = f.ItemRect(f.Menu->GetItems(), 0);
  TRect wr;
  GetWindowRect(f.Top(), wr);
  for (int round = 0; round < 2; ++round) {
    HWND drop = f.OpenFile();
    ASSERT_NE(drop, nullptr) << "round " << round << " active " << IsMenuActive();
    UpdateAllWindows();
    EXPECT_EQ(reinterpret_cast<WNDPROC>(GetWindowLongPtr(drop, GWLP_WNDPROC)), &PopupWindowProc);
    EXPECT_NE(GetWindowLongPtr(drop, GWLP_USERDATA), 0);
    TRect dr;
    GetWindowRect(drop, dr);
    // Opened at the bar item's bottom-left, then moved one left and two up.
    EXPECT_EQ(dr.Left, wr.Left + file.Left - 1);
    EXPECT_EQ(dr.Top, wr.Top + file.Bottom - 2);
    HRGN rgn = CreateRectRgn(0, 0, 0, 0);
    ASSERT_NE(GetWindowRgn(drop, rgn), 0);
    TRect box;
    GetRgnBox(rgn, &box);
    EXPECT_EQ(box.Left, 1);
    EXPECT_EQ(box.Top, 1);
    EXPECT_EQ(box.Right, RectWidth(dr) - 1 - MenuArrowColumn);
    EXPECT_EQ(box.Bottom, RectHeight(dr) - 1);
    DeleteObject(reinterpret_cast<HGDIOBJ>(rgn));
    // Hiding gives the window its region and procedure back.
    ShowWindow(drop, SW_HIDE);
    EXPECT_NE(reinterpret_cast<WNDPROC>(GetWindowLongPtr(drop, GWLP_WNDPROC)), &PopupWindowProc);
    EXPECT_EQ(GetWindowLongPtr(drop, GWLP_USERDATA), 0);
    HRGN after = CreateRectRgn(0, 0, 0, 0);
    EXPECT_EQ(GetWindowRgn(drop, after), 0);
    DeleteObject(reinterpret_cast<HGDIOBJ>(after));
    EndMenu();
    Headless().AdvanceClock(1000);  // the next click is no double click
  }
}

TEST(StyledMenuDraw, NestedDropDownJoinsItsParentItem) {
  TStyledMenuForm f;
  HWND drop = f.OpenFile();
  ASSERT_NE(drop, nullptr);
  TRect recent = f.ItemRect(f.File, 5);
  TRect wr;
  GetWindowRect(f.Top(), wr);
  Headless().MouseMove(f.Top(), (recent.Left + recent.Right) / 2, (recent.Top + recent.Bottom) / 2);
  Pump();
  UpdateAllWindows();
  HWND sub = GetMenuWindow(f.Recent);
  ASSERT_NE(sub, nullptr);
  TRect parent, child;
  GetWindowRect(drop, parent);
  GetWindowRect(sub, child);
  EXPECT_EQ(ItemLevel(f.Recent1), 2);
  EXPECT_EQ(ItemLevel(f.Open), 1);
  EXPECT_TRUE(IsSubMenuOnRight(f.Recent1, sub));
  // Opened on the right, it is moved 17 pixels left onto the parent's cut-off arrow column.
  EXPECT_LT(child.Left, parent.Right - MenuArrowColumn);
  EXPECT_EQ(reinterpret_cast<WNDPROC>(GetWindowLongPtr(sub, GWLP_WNDPROC)), &PopupWindowProc);
}

TEST(StyledMenuDraw, ClassicSideBarAndTexturedBackground) {
  struct Look {
    TFantasyStyle Style;
    const char* Name;
  };
  const Look looks[] = {{fsWindowsClassic, "classic"}, {fsTextured, "textured"}};
  std::vector<std::unique_ptr<TBitmap>> shots;
  for (const Look& look : looks) {
    SCOPED_TRACE(look.Name);
    TStyledMenuForm f;
    f.Styler->SetStyle(look.Style);
    HWND drop = f.OpenFile();
    ASSERT_NE(drop, nullptr);
    UpdateAllWindows();
    TRect wr, dr;
    GetWindowRect(f.Top(), wr);
    GetWindowRect(drop, dr);
    const TRect area = Rect(wr.Left, wr.Top, std::max(wr.Right, dr.Right), std::max(wr.Bottom, dr.Bottom));
    shots.push_back(ScreenPicture(f.Top(), area));
    TBitmap& shot = *shots.back();
    auto pixel = [&](int32_t WindowX, int32_t WindowY) { return At(shot, dr.Left - area.Left + WindowX, dr.Top - area.Top + WindowY); };
    TRect open = f.ItemRect(f.File, 0);
    OffsetRect(open, wr.Left - dr.Left, wr.Top - dr.Top);  // in the drop-down's window
    if (look.Style == fsWindowsClassic) {
      // The side bar: a blue ramp from $EDC6A9 down to $6A240A, framed, with the white caption.
      TSideBar* sb = f.Styler->GetSideBar();
      ASSERT_TRUE(f.Menu->SideBarShownFor(f.Open));
      EXPECT_FALSE(f.Menu->SideBarShownFor(f.About));
      // Frames of the drop-down cover the side bar's left, top and bottom; its right border and splitter show.
      const int32_t mid = (open.Top + open.Bottom) / 2;
      EXPECT_EQ(pixel(open.Left + sb->GetSize() - 1, mid), ColorToColorRef(sb->GetBorderColor()));
      EXPECT_EQ(pixel(open.Left + sb->GetSize(), mid), ColorToColorRef(sb->GetSplitterColor()));
      EXPECT_EQ(pixel(open.Left + 3, open.Top + 2), Step(0xEDC6A9, 0x6A240A, 2, RectHeight(dr) - 2));
      int32_t white = 0;
      for (int32_t y = open.Top; y < RectHeight(dr) - 2; ++y)
        for (int32_t x = open.Left + 1; x < open.Left + sb->GetSize(); ++x) white += pixel(x, y) == RGB(255, 255, 255);
      EXPECT_GT(white, 30) << "the caption";
      // Items start right of the side bar: the selected colour is not there, the icon column is the menu colour.
      EXPECT_EQ(pixel(open.Left + sb->GetSize() + 3, open.Top + 2), ColorToColorRef(clMenu));
    } else {
      // Framed in $0000B0; the parchment texture under the text area; the icon column $CFD5F3.
      EXPECT_EQ(pixel(1, 10), ColorToColorRef(0x0000B0));
      EXPECT_EQ(pixel(open.Left + 4, open.Top + 2), ColorToColorRef(0xCFD5F3));
      int32_t parchment = 0;
      for (int32_t x = open.Left + 30; x < open.Left + 90; ++x) {
        const COLORREF c = pixel(x, open.Top + 2);
        parchment += GetRValue(c) > GetGValue(c) && GetGValue(c) > GetBValue(c) && GetRValue(c) > 200;
      }
      EXPECT_GT(parchment, 50);
    }
  }
  // Both looks side by side, for whoever reviews the drawing.
  TBitmap both;
  both.SetPixelFormat(TPixelFormat::pf32bit);
  both.SetSize(shots[0]->GetWidth() + shots[1]->GetWidth() + 8, std::max(shots[0]->GetHeight(), shots[1]->GetHeight()));
  both.GetCanvas()->Draw(0, 0, shots[0].get());
  both.GetCanvas()->Draw(shots[0]->GetWidth() + 8, 0, shots[1].get());
  SaveSurfaceToPNG(*both.GetSurface(), "menus-presets.png");
}

TEST(StyledMenuDraw, NestedDropDownOpenedToTheLeftMovesRight) {
  TStyledMenuForm f;
  // A sub-menu wider than its parent, at the desktop's right edge, cannot open to the right.
  f.Recent1->SetCaption("&1 a picture with a rather long file name.png");
  const TRect desk = Screen->GetDesktopRect();
  f.Form->SetBounds(desk.Right - 200, 100, 200, 200);
  Pump();
  HWND drop = f.OpenFile();
  ASSERT_NE(drop, nullptr);
  UpdateAllWindows();
  TRect recent = f.ItemRect(f.File, 5);
  Headless().MouseMove(f.Top(), (recent.Left + recent.Right) / 2, (recent.Top + recent.Bottom) / 2);
  Pump();
  UpdateAllWindows();
  HWND sub = GetMenuWindow(f.Recent);
  ASSERT_NE(sub, nullptr);
  EXPECT_FALSE(IsSubMenuOnRight(f.Recent1, sub));
  TRect child;
  GetWindowRect(sub, child);
  // The window system placed it against the desktop's right edge; styling moved it 17 right.
  EXPECT_EQ(child.Right, desk.Right + MenuArrowColumn);
}

// The bar beyond its last item keeps the bar's gradient whatever the items show: with
// the first or the last menu open, with the last item hovered, and with none.
TEST(StyledMenuDraw, TheBarKeepsItsGradientBeyondTheLastItemInEveryState) {
  TStyledMenuForm f;
  const TRect help = f.ItemRect(f.Menu->GetItems(), 1);
  TRect wr;
  GetWindowRect(f.Top(), wr);
  struct TState {
    const char* Name;
    int32_t OpenItem;  // -1: no menu open
    bool HoverHelp;
  };
  const TState states[] = {{"nothing", -1, false}, {"File open", 0, false}, {"Help open", 1, false},
                           {"Help hovered", -1, true}};
  for (const TState& s : states) {
    SCOPED_TRACE(s.Name);
    EndMenu();
    Headless().MouseMove(f.Top(), 2, wr.Height() - 2);
    Pump();
    const TRect item = f.ItemRect(f.Menu->GetItems(), std::max(s.OpenItem, 0));
    if (s.OpenItem >= 0) {
      Headless().Click(f.Top(), (item.Left + item.Right) / 2, (item.Top + item.Bottom) / 2);
      Pump();
      ASSERT_NE(GetMenuWindow(s.OpenItem == 0 ? f.File : f.Help), nullptr);
    }
    if (s.HoverHelp) {
      Headless().MouseMove(f.Top(), (help.Left + help.Right) / 2, (help.Top + help.Bottom) / 2);
      Pump();
    }
    UpdateAllWindows();
    auto shot = CaptureWindow(f.Top());
    const int32_t n = RectHeight(help);
    int32_t wrong = 0;
    for (int32_t y = help.Top; y < help.Bottom; ++y)
      for (int32_t x = help.Right; x < wr.Width(); x += 7) {
        const uint32_t p = shot->GetRaw(x, y);
        const COLORREF got = RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
        wrong += got != Step(0xF3D28D, 0xE1AB39, y - help.Top, n);
      }
    EXPECT_EQ(wrong, 0);
  }
  EndMenu();
}
