// Message boxes fit the screen whatever they say: a long name without spaces breaks
// (a path after its separators, a name anywhere) instead of widening the box past
// the screen's edge, and a text too tall for the screen gives up lines in its middle.
// A box is as tall as its text and button need: no band of empty space above OK.
// The end of the program is not cut short by a second request to end.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dialogs.h"
#include "gdi.h"
#include "sessionend.h"
#include "stdctrls.h"
#include "ui_testutil.h"
#include "winpaint.h"

namespace {

// Eighty short lines: more than an 800 x 600 screen can show.
String TallText() {
  String text = "无法保存图片：";
  for (int i = 1; i <= 80; ++i) text += "\n第 " + std::to_string(i) + " 行";
  return text;
}

// A path of about Length characters through folders whose names have spaces in them
// (as a user's folders do), ending in a picture's name.
String LongPath(size_t Length) {
  String path = "/home/user/My Pictures";
  for (int i = 1; path.size() < Length; ++i)
    path += "/Summer trip " + std::to_string(2000 + i) + " with the family and friends";
  return path + "/IMG_20260714_183355 final.jpg";
}

// A message box's text and button as shown: the last row of the client area with
// ink in the text's columns (the sign at the left aside), and the button's top.
struct TShownBox {
  TRect Box{};
  int32_t LastInkRow = -1, ButtonTop = -1;
};

// Shows Text in a box over Owner, measures it and answers it with Return. Where
// TARNWICK_BOX_SHOTS names a folder, the box is kept there as Shot.png.
TShownBox ShowAndMeasure(const String& Text, const String& Shot) {
  TShownBox m;
  TWhileUp check([&] {
    HWND h = GetActiveWindow();
    UpdateAllWindows();
    GetWindowRect(h, m.Box);
    auto* f = dynamic_cast<TForm*>(FindControl(h));
    TLabel* label = nullptr;
    TButton* button = nullptr;
    for (int32_t i = 0; f && i < f->GetControlCount(); ++i) {
      if (auto* l = dynamic_cast<TLabel*>(f->GetControl(i))) label = l;
      if (auto* b = dynamic_cast<TButton*>(f->GetControl(i))) button = b;
    }
    if (label && button) {
      m.ButtonTop = button->GetTop();
      // The face colour, from the margin right of the text above the button.
      const COLORREF face = GetWindowPixel(h, f->GetClientWidth() - 2, button->GetTop() - 2);
      const int32_t right = std::min(label->GetLeft() + label->GetWidth(), f->GetClientWidth() - 1);
      for (int32_t y = button->GetTop() - 1; y >= 0 && m.LastInkRow < 0; --y)
        for (int32_t x = label->GetLeft(); x < right; ++x)
          if (GetWindowPixel(h, x, y) != face) {
            m.LastInkRow = y;
            break;
          }
      if (const char* dir = std::getenv("TARNWICK_BOX_SHOTS")) SaveWindowToPNG(h, String(dir) + "/" + Shot + ".png");
    }
    Headless().KeyPress(h, VK_RETURN);
  });
  EXPECT_EQ(Application->MessageBox(Text, "Tarnwick", MB_OK | MB_ICONHAND), mrOk);
  return m;
}

}  // namespace

TEST(UiMessageBox, ALongWordBreaksAtPathSeparatorsThenAnywhereAndEveryLineFits) {
  Headless();
  TFont font;
  font.SetName("宋体");
  font.SetSize(9);
  const String folder = "/home/user/2026_summer_family_trip_Bodensee_and_Alps/";
  const String name = "IMG_20260714_183355_HDR_panorama_final_version_2_edited.jpg";
  struct TCase {
    String Text;
    int32_t Width;
  };
  const TCase cases[] = {
      {"无法打开图片：" + folder + name + "\n文件已损坏，或不是本程序能读取的图片格式。", 300},
      {"无法保存图片：/tmp/" + String(300, 'x') + ".png\n无法用这种格式写入图片，或文件无法写入。", 400},
      {"Words with spaces wrap as before, and " + String(120, 'w') + " does not stick out.", 150},
      {"一个很长的中文句子没有空格也会在任何两个字之间断开，不会超出方框的边缘。", 100},
      {"short", 400},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    const String fitted = FitMessageText(c.Text, &font, c.Width);
    for (const String& line : SplitLines(fitted)) EXPECT_LE(TextWidth(&font, line), c.Width) << line;
    // Nothing is lost: only breaks (and the spaces where words wrapped) differ.
    EXPECT_EQ(WithoutBreaks(fitted), WithoutBreaks(c.Text));
    EXPECT_GE(SplitLines(fitted).size(), SplitLines(c.Text).size());
  }
  // The path breaks after its folders, where each still fits the line.
  const std::vector<String> lines = SplitLines(FitMessageText(cases[0].Text, &font, 300));
  EXPECT_NE(std::find(lines.begin(), lines.end(), "2026_summer_family_trip_Bodensee_and_Alps/"), lines.end())
      << FitMessageText(cases[0].Text, &font, 300);
  EXPECT_EQ(FitMessageText("short", &font, 400), "short");
  EXPECT_EQ(FitMessageText("two\n\nparagraphs", &font, 400), "two\n\nparagraphs");
}

TEST(UiMessageBox, ABoxWithALongNameWithoutSpacesFitsAnEightHundredBySixHundredScreen) {
  TScreenScope screen({800, 600});
  struct TCase {
    const char* Why;
    String Text;
  };
  const TCase cases[] = {
      {"a 300-character name", "无法保存图片：/tmp/" + String(300, 'n') + ".bmp\n无法用这种格式写入图片，或文件无法写入。"},
      {"a long path", "无法打开图片：/home/user/Pictures/2026_summer_family_trip_Bodensee_and_Alps/"
                      "IMG_20260714_183355_HDR_panorama_final_version_2_edited.jpg\n文件已损坏，或不是本程序能读取的图片格式。"},
      {"a text taller than the screen", TallText()},
  };
  auto owner = MakeShownForm(700, 500);
  Headless().ShowMessageBoxes = true;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Why);
    TRect box{};
    String shown;
    int32_t labelRight = 0, clientWidth = 0, labelBottom = 0, clientHeight = 0, lineH = 0;
    TWhileUp check([&] {
      HWND h = GetActiveWindow();
      GetWindowRect(h, box);
      if (auto* f = dynamic_cast<TForm*>(FindControl(h))) {
        clientWidth = f->GetClientWidth();
        clientHeight = f->GetClientHeight();
        for (int32_t i = 0; i < f->GetControlCount(); ++i)
          if (auto* l = dynamic_cast<TLabel*>(f->GetControl(i))) {
            shown = l->GetCaption();
            labelRight = l->GetLeft() + l->GetWidth();
            labelBottom = l->GetTop() + l->GetHeight();
            lineH = l->GetHeight() / int32_t(SplitLines(shown).size());
          }
      }
      Headless().KeyPress(h, VK_RETURN);
    });
    EXPECT_EQ(Application->MessageBox(c.Text, "Tarnwick", MB_OK | MB_ICONHAND), mrOk);
    ASSERT_FALSE(box.IsEmpty());
    EXPECT_GE(box.Left, 0);
    EXPECT_GE(box.Top, 0);
    EXPECT_LE(box.Right, 800);
    EXPECT_LE(box.Bottom, 600);
    EXPECT_LE(labelRight, clientWidth);
    // The label holds all its lines, above the button.
    EXPECT_LE(labelBottom, clientHeight - 23 - 12);
    EXPECT_GE(lineH, 10);
    // The name shows whole, unless the text had to give up lines to fit at all.
    if (c.Text != TallText()) {
      EXPECT_EQ(WithoutBreaks(shown), WithoutBreaks(c.Text));
    } else {
      // Its first and last lines show, the middle gives way.
      EXPECT_EQ(shown.rfind("无法保存图片：\n第 1 行\n", 0), 0u) << shown;
      EXPECT_NE(shown.find("\n…\n"), String::npos) << shown;
      EXPECT_TRUE(shown.ends_with("\n第 80 行")) << shown;
    }
    // The error stream and the window system hear the text as it was.
    EXPECT_EQ(Headless().LastMessageText, c.Text);
  }
  Headless().ShowMessageBoxes = false;
}

// However the text wraps, the band between its last row and the button is the one a
// short text of the same last line leaves: the box's margin below the text and above
// the button, no more. Long paths with and without spaces, at three screen sizes.
TEST(UiMessageBox, ATallBoxHasNoBandOfEmptySpaceAboveItsButton) {
  const String reason = "文件已损坏，或不是本程序能读取的图片格式。";
  struct TText {
    const char* Why;
    String Text;
  };
  const TText texts[] = {
      {"a 1,500-character path with spaces", "无法打开图片：" + LongPath(1500) + "\n" + reason},
      {"a 400-character path with spaces", "无法打开图片：" + LongPath(400) + "\n" + reason},
      {"a 1,500-character name without spaces", "无法打开图片：/tmp/" + String(1500, 'n') + ".png\n" + reason},
      {"a long name and words with spaces after it",
       "无法打开图片：/tmp/" + String(1500, 'n') + ".png\nThe file \"/tmp/" + String(1500, 'n') +
           ".png\" could not be read at all, and this line has spaces.\n" + reason},
  };
  for (const TSize screenSize : {TSize{640, 480}, TSize{800, 600}, TSize{1024, 768}}) {
    SCOPED_TRACE(std::to_string(screenSize.cx) + " x " + std::to_string(screenSize.cy));
    TScreenScope screen(screenSize);
    auto owner = MakeShownForm(500, 400);
    Headless().ShowMessageBoxes = true;
    const String size = std::to_string(screenSize.cx) + "x" + std::to_string(screenSize.cy);
    // Four lines, taller than the sign: the text stands at the top as a long one does.
    const TShownBox normal = ShowAndMeasure("第一行\n第二行\n第三行\n" + reason, "box-short-" + size);
    ASSERT_GE(normal.LastInkRow, 0);
    const int32_t band = normal.ButtonTop - normal.LastInkRow;
    EXPECT_LT(band, 12 + 4 + 12);  // the margins, and less than a line below the ink
    int32_t shot = 0;
    for (const TText& t : texts) {
      SCOPED_TRACE(t.Why);
      const TShownBox m = ShowAndMeasure(t.Text, "box-long-" + size + "-" + std::to_string(++shot));
      ASSERT_GE(m.LastInkRow, 0);
      EXPECT_EQ(m.ButtonTop - m.LastInkRow, band);
      EXPECT_GE(m.Box.Top, 0);
      EXPECT_LE(m.Box.Bottom, screenSize.cy);
      EXPECT_LE(m.Box.Right, screenSize.cx);
    }
    Headless().ShowMessageBoxes = false;
  }
}

// Once the end has begun, a second Ctrl+C, SIGTERM or SIGHUP is ignored to the
// process's end: the program closes its window and its library in peace. Raised here,
// the signal would end the test program with its default.
TEST(UiSession, OnceTheEndHasBegunFurtherSignalsToEndAreIgnored) {
  for (int sig : TSessionEndSignal::Signals) {
    SCOPED_TRACE(strsignal(sig));
    struct sigaction byDefault {}, runner {}, during {}, after {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    ASSERT_EQ(sigaction(sig, &byDefault, &runner), 0);
    {
      TSessionEndSignal sessionEnd;
      sessionEnd.Ending();
      sigaction(sig, nullptr, &during);
      raise(sig);
      raise(sig);
    }
    sigaction(sig, nullptr, &after);
    sigaction(sig, &runner, nullptr);
    EXPECT_EQ(during.sa_handler, SIG_IGN);
    EXPECT_EQ(after.sa_handler, SIG_IGN);
  }
}
