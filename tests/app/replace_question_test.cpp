// The question before a file is replaced belongs with the save dialog that asks it: it
// opens centred over that dialog wherever the main window stands on a large screen,
// and a long name without spaces shows whole in a question that stays on the screen.
// The about box stays centred on the screen.
#include "mainwin_testutil.h"
#include "platform/ui_testutil.h"

#include <fstream>

#include "UnitAbout.h"
#include "gdi.h"
#include "stdctrls.h"
#include "sysutils.h"
#include "vxopensavedlg.h"

namespace {

struct TQuestionSeen {
  TRect Dialog, Question;
  String Text;
  bool Shown = false;
};

}  // namespace

TEST(ReplaceQuestion, OpensCentredOverTheSaveDialogAndShowsALongNameWhole) {
  TScreenScope screen({3840, 2160});
  {
    TMainWindowHost h;
    TFrmTarnwick* f = h.Form.get();
    h.Open(Fixture("scene.png"));
    ASSERT_TRUE(f->GetLoaded());
    // The main window at the screen's bottom right.
    f->SetBounds(3840 - 760, 2160 - 600, 700, 540);
    h.Pump();
    struct TCase {
      const char* Why;
      String Name;
    };
    const TCase cases[] = {{"a short name", "old.png"}, {"a long name without spaces", String(240, 'n') + ".png"}};
    for (const TCase& c : cases) {
      SCOPED_TRACE(c.Why);
      const String target = h.Tmp / c.Name;
      std::ofstream(target) << "old";
      TQuestionSeen seen;
      TSaveVistrelDialog* save = f->SaveVistrelDialog1;
      TTimer timer(nullptr);
      timer.SetInterval(10);
      timer.SetOnTimer([&](TObject*) {
        auto* form = dynamic_cast<TForm*>(FindControl(GetActiveWindow()));
        if (!form || form->GetCaption() != "另存为" || form->GetControlCount() != 3) return;
        timer.SetEnabled(false);
        seen.Shown = true;
        GetWindowRect(form->GetHandle(), seen.Question);
        GetWindowRect(save->GetForm()->GetHandle(), seen.Dialog);
        for (int32_t i = 0; i < form->GetControlCount(); ++i)
          if (auto* l = dynamic_cast<TLabel*>(form->GetControl(i))) {
            seen.Text = l->GetCaption();
            // Every line fits the label: nothing breaks again where it is drawn.
            for (const String& line : SplitLines(seen.Text)) EXPECT_LE(TextWidth(l->GetFont(), line), l->GetWidth());
            EXPECT_LE(l->GetLeft() + l->GetWidth(), form->GetClientWidth());
            EXPECT_LE(l->GetTop() + l->GetHeight(), form->GetClientHeight() - 23);
          } else if (auto* b = dynamic_cast<TButton*>(form->GetControl(i))) {
            // The buttons close the box: no band of empty space below them.
            EXPECT_EQ(form->GetClientHeight() - (b->GetTop() + b->GetHeight()), 12) << b->GetCaption();
          }
        // Escape keeps the file; the save dialog then stays up, and Escape closes it.
        AppHeadless().KeyPress(form->GetHandle(), VK_ESCAPE);
        AppHeadless().KeyPress(save->GetForm()->GetHandle(), VK_ESCAPE);
      });
      timer.SetEnabled(true);
      h.SaveAs(target);
      ASSERT_TRUE(seen.Shown);
      ASSERT_FALSE(seen.Dialog.IsEmpty());
      EXPECT_NEAR((seen.Question.Left + seen.Question.Right) / 2, (seen.Dialog.Left + seen.Dialog.Right) / 2, 1);
      EXPECT_NEAR((seen.Question.Top + seen.Question.Bottom) / 2, (seen.Dialog.Top + seen.Dialog.Bottom) / 2, 1);
      EXPECT_GE(seen.Question.Left, 0);
      EXPECT_LE(seen.Question.Right, 3840);
      EXPECT_EQ(WithoutBreaks(seen.Text), WithoutBreaks(c.Name + " 已存在。\n要替换它吗？"));
      if (c.Name == "old.png") {
        EXPECT_EQ(seen.Text, "old.png 已存在。\n要替换它吗？");
      }
      // Escape kept the file.
      std::ifstream in(target);
      std::string text;
      in >> text;
      EXPECT_EQ(text, "old");
    }

    // The about box is centred on the screen, not on the window.
    TRect about{};
    TTimer timer(nullptr);
    timer.SetInterval(10);
    timer.SetOnTimer([&](TObject*) {
      HWND box = GetActiveWindow();
      if (!box || box == f->GetHandle()) return;
      timer.SetEnabled(false);
      GetWindowRect(box, about);
      AppHeadless().KeyPress(box, VK_RETURN);
    });
    timer.SetEnabled(true);
    ShowAboutBox();
    ASSERT_FALSE(about.IsEmpty());
    EXPECT_NEAR((about.Left + about.Right) / 2, 3840 / 2, 1);
    EXPECT_NEAR((about.Top + about.Bottom) / 2, 2160 / 2, 1);
  }
}
