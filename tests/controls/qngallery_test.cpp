// The gallery: every control of the first control set in its states (idle, hot,
// pressed, disabled, focused, checked) on one form, written to
// controls-gallery-1.png and compared pixel for pixel with the reviewed picture.
#include <cstdlib>

#include "QnBckgnd.h"
#include "QnPanel.h"
#include "QnLabel.h"
#include "QnRadChk.h"
#include "QnSpnEdt.h"
#include "platform/ui_testutil.h"
#include "qn_testutil.h"

namespace {

// Test views of the controls that can show a state the mouse would otherwise set.
class TGalleryButton : public TQnButton {
 public:
  using TQnButton::TQnButton;
  // Sets the inherited flag directly, so the look needs neither a mouse message nor a real cursor
  // over the button. Invalidate then asks for the repaint that shows it.
  void Hot() {
    FMouseOver = true;
    Invalidate();
  }
  void Pressed() {
    FPressedLook = true;
    Invalidate();
  }
};

class TGalleryCheckBox : public TQnCheckBox {
 public:
  using TQnCheckBox::TQnCheckBox;
  void Hot() {
    FMouseOver = true;
    Invalidate();
  }
  void Pressed() {
    FPressedLook = true;
    Invalidate();
  }
};

// Here the states come through the control's own message handling and not through its fields.
// Perform hands the message straight to this control without the message queue, so it has been
// handled when the call returns.
class TGalleryControlButton : public TQnControlButton {
 public:
  using TQnControlButton::TQnControlButton;
  void Hot() { Perform(CM_MOUSEENTER, 0, 0); }
  // An lParam of 0 is the client point (0, 0), the button's top left pixel. No WM_LBUTTONUP
  // follows, so nothing here ends the press before the picture is taken.
  void Pressed() { Perform(WM_LBUTTONDOWN, 0, 0); }
};

// Makes a control that Owner frees and Parent shows; the two differ for the labels inside the
// group boxes. The caller only borrows the returned pointer. X and Y count from the parent, not
// from the form.
template <class T>
T* Place(TWinControl* Parent, TComponent* Owner, int32_t X, int32_t Y, int32_t W, int32_t H) {
  auto* c = new T(Owner);
  c->SetParent(Parent);
  c->SetBounds(X, Y, W, H);
  return c;
}

// Form owns each control the builders make, so they delete nothing and the whole gallery goes when
// Form is destroyed. Form is initialised before the constructor body runs, which the builders
// depend on.
struct TGallery {
  std::unique_ptr<TForm> Form = MakeShownForm(660, 440);

  TGallery() {
    TForm* f = Form.get();
    f->SetColor(clBtnFace);
    BuildButtons(f);
    BuildCheckBoxes(f);
    BuildSpinEdits(f);
    BuildControlButtons(f);
    BuildLabels(f);
    BuildSeparators(f);
    BuildGroupBoxes(f);
    // These come after the last builder, so that what the builders changed and invalidated is
    // painted before the test saves the window.
    Pump();
    UpdateAllWindows();
  }

  void BuildButtons(TForm* f) {
    const char* names[] = {"Idle", "Default", "Hot", "Pressed", "Disabled", "Down"};
    for (int i = 0; i < 6; ++i) {
      // A pitch of 80 with a width of 75 leaves 5 pixels between buttons: the last one runs from x
      // 410 to 485.
      auto* b = Place<TGalleryButton>(f, f, 10 + i * 80, 10, 75, 25);
      b->SetCaption(names[i]);
      if (i == 1) b->SetDefault(true);
      if (i == 2) b->Hot();
      if (i == 3) b->Pressed();
      if (i == 4) b->SetEnabled(false);
      if (i == 5) {
        // The group comes before Down, as for a VCL speed button, where Down has no effect while
        // the group index is 0.
        b->SetGroupIndex(1);
        b->SetDown(true);
      }
    }
    // The hot-track look: idle, default, hot, pressed, disabled, shadowed text.
    const char* hot[] = {"Track", "Default", "Hot", "Pressed", "Disabled", "Shadow"};
    for (int i = 0; i < 6; ++i) {
      auto* b = Place<TGalleryButton>(f, f, 10 + i * 80, 40, 75, 25);
      b->SetHotTrack(true);
      b->SetCaption(hot[i]);
      if (i == 1) b->SetDefault(true);
      if (i == 2) b->Hot();
      if (i == 3) b->Pressed();
      if (i == 4) b->SetEnabled(false);
      if (i == 5) b->SetTextStyle(tsShadow);
    }
  }

  void BuildCheckBoxes(TForm* f) {
    struct TBox {
      const char* Caption;
      TCheckBoxState State;
      bool HotTrack, Hot, Pressed, Enabled;
    };
    const TBox boxes[] = {
        {"Unchecked", cbUnchecked, false, false, false, true}, {"Checked", cbChecked, false, false, false, true},
        {"Grayed", cbGrayed, false, false, false, true},       {"Disabled", cbChecked, false, false, false, false},
        {"Track", cbChecked, true, false, false, true},        {"Hot", cbUnchecked, true, true, false, true},
        {"Pressed", cbChecked, true, false, true, true},       {"Off", cbGrayed, true, false, false, false},
    };
    for (int i = 0; i < 8; ++i) {
      const TBox& b = boxes[i];
      // Four boxes to a row: box 5, "Hot", lands at x = 10 + 1 * 120 = 130 and y = 75 + 1 * 22 =
      // 97.
      auto* c = Place<TGalleryCheckBox>(f, f, 10 + (i % 4) * 120, 75 + (i / 4) * 22, 110, 17);
      c->SetCaption(b.Caption);
      // Set before the state, so the third state is already allowed when a cbGrayed row is
      // applied.
      c->SetAllowGrayed(true);
      c->SetState(b.State);
      c->SetHotTrack(b.HotTrack);
      if (b.Hot) c->Hot();
      if (b.Pressed) c->Pressed();
      c->SetEnabled(b.Enabled);
    }
  }

  void BuildSpinEdits(TForm* f) {
    for (int i = 0; i < 5; ++i) {
      auto* s = Place<TQnSpinEdit>(f, f, 10 + i * 90, 125, 80, 21);
      s->SetValue(10 * (i + 1));
      if (i == 1) s->SetEnabled(false);
      if (i == 2) s->SetReadOnly(true);
      if (i == 3) {
        s->SetFrameVisible(true);
        s->SetFlatButtons(true);
      }
      if (i == 4) {
        // The fifth edit was given 50 above. It is switched to two decimals first and only then
        // given 2.5, so the fraction never meets an integers-only control.
        s->SetIntegersOnly(false);
        s->SetDecimals(2);
        s->SetValue(2.5);
        s->SetFrameHotTrack(true);
      }
    }
  }

  void BuildControlButtons(TForm* f) {
    const TQnControlButtonStyle styles[] = {cbsUp, cbsDown, cbsLeft, cbsRight, cbsDropDown};
    for (int i = 0; i < 5; ++i) {
      auto* b = Place<TGalleryControlButton>(f, f, 10 + i * 22, 160, 17, 21);
      b->SetStyle(styles[i]);
    }
    // Flat: idle, hot, pressed; disabled; a glyph.
    for (int i = 0; i < 3; ++i) {
      auto* b = Place<TGalleryControlButton>(f, f, 130 + i * 22, 160, 17, 21);
      b->SetStyle(cbsDown);
      b->SetFlat(true);
      if (i == 1) b->Hot();
      if (i == 2) b->Pressed();
    }
    auto* off = Place<TGalleryControlButton>(f, f, 200, 160, 17, 21);
    off->SetStyle(cbsUp);
    off->SetEnabled(false);
    auto* glyph = Place<TGalleryControlButton>(f, f, 222, 160, 17, 21);
    // This bitmap is destroyed when the function returns, before the form is painted, so the
    // button must be able to draw its glyph without it.
    TBitmap g;
    g.SetSize(9, 9);
    g.GetCanvas()->GetBrush()->SetColor(clOlive);
    g.GetCanvas()->FillRect(TRect{0, 0, 9, 9});
    g.GetCanvas()->GetBrush()->SetColor(clNavy);
    // The right and bottom edges are exclusive: navy covers pixels 2 to 6 each way, a 5 x 5 square
    // inside an olive border 2 pixels wide.
    g.GetCanvas()->FillRect(TRect{2, 2, 7, 7});
    glyph->SetGlyph(&g);
  }

  void BuildLabels(TForm* f) {
    struct TLab {
      const char* Caption;
      TTextStyle Style;
    };
    const TLab labs[] = {{"Normal", tsNormal}, {"Raised", tsRaised}, {"Recessed", tsRecessed}, {"Shadow", tsShadow}};
    for (int i = 0; i < 4; ++i) {
      auto* l = Place<TQnLabel>(f, f, 10 + i * 90, 195, 80, 24);
      // A negative height asks for a character height of 16 pixels; a positive one would count the
      // internal leading as well.
      l->GetFont()->SetHeight(-16);
      l->SetCaption(labs[i].Caption);
      l->SetTextStyle(labs[i].Style);
    }
    auto* framed = Place<TQnLabel>(f, f, 370, 195, 80, 24);
    framed->SetBorderOuter(fsFlatBold);
    framed->SetBorderInner(fsLowered);
    framed->SetCaption("Framed");
    auto* off = Place<TQnLabel>(f, f, 470, 195, 80, 24);
    off->SetCaption("Disabled");
    off->SetEnabled(false);
    auto* rotated = Place<TQnLabel>(f, f, 10, 230, 30, 80);
    rotated->SetAutoSize(false);
    // Place set these bounds while AutoSize still had its initial value. Giving them again with
    // AutoSize off makes sure the label has this size and not one fitted to its text.
    rotated->SetBounds(10, 230, 30, 80);
    rotated->SetAngle(90);
    rotated->SetCaption("Rotated");
    auto* arc = Place<TQnLabel>(f, f, 50, 230, 140, 80);
    arc->SetAutoSize(false);
    arc->SetBounds(50, 230, 140, 80);
    arc->SetCenterPoint(cpLowerCenter);
    arc->SetRotation(roCurve);
    arc->SetAngle(160);
    arc->SetCaption("On an arc");
    auto* link = Place<TQnURLLabel>(f, f, 210, 240, 120, 20);
    link->SetCaption("www.example.com");
    link->SetURL("http://www.example.com/");
    auto* visited = Place<TQnURLLabel>(f, f, 210, 265, 120, 20);
    visited->SetCaption("Visited link");
    // Shows the visited look without following a link, so the picture needs no click and no
    // network.
    visited->SetVisited(true);
    auto* centred = Place<TQnLabel>(f, f, 340, 240, 150, 40);
    centred->SetAutoSize(false);
    centred->SetBounds(340, 240, 150, 40);
    centred->SetAlignment(taCenter);
    centred->SetLayout(tlCenter);
    centred->SetBorderOuter(fsRaised);
    centred->SetColor(clWindow);
    centred->SetCaption("Centred");
  }

  void BuildSeparators(TForm* f) {
    auto* centre = Place<TQnSeparator>(f, f, 10, 330, 359, 2);
    (void)centre;
    auto* upper = Place<TQnSeparator>(f, f, 10, 340, 359, 2);
    upper->SetHighlightLocation(hlUpperLeft);
    auto* lower = Place<TQnSeparator>(f, f, 10, 350, 359, 2);
    lower->SetHighlightLocation(hlLowerRight);
    auto* flat = Place<TQnSeparator>(f, f, 10, 360, 359, 2);
    flat->SetShowGradient(false);
    flat->SetColor(clBtnShadow);
    auto* vertical = Place<TQnSeparator>(f, f, 380, 330, 200, 2);
    vertical->SetOrientation(orVertical);
    // Place gave the bounds of a lying separator, 200 by 2, so the height is set once the
    // orientation has changed.
    vertical->SetHeight(40);
  }

  void BuildGroupBoxes(TForm* f) {
    const TQnGroupBoxStyle styles[] = {gsStandard, gsCustom, gsTopLine, gsFlat, gsBanner, gsUnderline};
    const char* names[] = {"&Standard", "Custom", "Top line", "Flat", "Banner", "Underline"};
    for (int i = 0; i < 6; ++i) {
      // The last box runs from x 545 to 645 and down to y 433, within the 660 by 440 asked for the
      // form. A seventh box would not fit in this row.
      auto* g = Place<TQnGroupBox>(f, f, 10 + i * 107, 375, 100, 58);
      g->SetGroupStyle(styles[i]);
      g->SetCaption(names[i]);
      // The group box is the parent, so (8, 32) counts from the box, while the form stays the
      // owner and frees the label.
      auto* inside = Place<TQnLabel>(g, f, 8, 32, 60, 16);
      inside->SetCaption("Inside");
    }
  }
};

// Pixel-exact comparison of two PNG files by Pillow; prints "SAME" or the difference.
const char* const ComparePng = R"PY(
import sys
from PIL import Image, ImageChops
a = Image.open(sys.argv[1]).convert('RGB')
b = Image.open(sys.argv[2]).convert('RGB')
if a.size != b.size:
    print('SIZE', a.size, b.size)
else:
    box = ImageChops.difference(a, b).getbbox()
    print('SAME' if box is None else 'DIFF %s' % (box,))
)PY";

}  // namespace

TEST(QnGallery, EveryControlInItsStatesMatchesTheReviewedPicture) {
  TGallery g;
  const String shot = "controls-gallery-1.png";
  // The picture goes to the working directory and is not removed, so it can be looked at after a
  // failure.
  ASSERT_TRUE(SaveWindowToPNG(g.Form->GetHandle(), shot));
  const String golden = String(TARNWICK_TEST_DATA) + "/controls/controls-gallery-1.png";
  // Setting the variable to anything, even to nothing, replaces the reviewed picture. The
  // comparison below then sets the window against a picture just taken of it, so such a run proves
  // nothing about the look.
  if (std::getenv("TARNWICK_UPDATE_GOLDEN")) {
    ASSERT_TRUE(SaveWindowToPNG(g.Form->GetHandle(), golden));
  }
  const String script = QnTempName(".py");
  // The temporary stream is closed at the end of this statement, so the script is complete on disk
  // before Python opens it.
  std::ofstream(script) << ComparePng;
  // The error output is captured too, so a missing picture or a missing Pillow shows its Python
  // message in the failure instead of an empty string.
  const String out = CaptureCommand("/usr/bin/python3 " + script + " " + shot + " " + golden + " 2>&1");
  std::remove(script.c_str());
  // On a difference the output is DIFF with the box that encloses the differing pixels, or SIZE
  // with both sizes.
  EXPECT_EQ(out, "SAME\n") << "compare " << shot << " with " << golden;
}
