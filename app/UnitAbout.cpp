// Building and showing the about box.
#include "UnitAbout.h"

#include <memory>

#include "QnBckgnd.h"
#include "QnButton.h"
#include "QnLabel.h"
#include "TarnwickArt.h"
#include "UnitTarnwick.h"
#include "extctrls.h"
#include "stdctrls.h"

// Lays out a fixed 360 by 226 dialog in code and shows it modally. The constructor places the
// pictures, captions and links through three helpers, which give each control the form as owner
// and parent. It leaves the home-page link blank; ShowAboutBox fills that in, hooks AboutBoxShown
// onto OnShow if it is set, and then runs the box until it closes.
const char* const kTarnwickNotice = "倒影图片制作工具，免费使用。";
std::function<void(TFrmAbout*)> AboutBoxShown;

namespace {

TImage* Banner(TFrmAbout* Form, const String& Art, bool Visible) {
  auto* image = new TImage(Form);
  image->SetParent(Form);
  image->SetBounds(0, 0, 360, 66);
  image->SetStretch(true);
  // The bitmap ends with this function, so its content is passed on with Assign, not by pointer.
  TBitmap pic;
  LoadTarnwickArt(&pic, Art);
  image->GetPicture()->Assign(&pic);
  image->SetVisible(Visible);
  return image;
}

TLabel* RightLabel(TFrmAbout* Form, const String& Caption, int32_t Right, int32_t Top, const String& Face,
                   int32_t Height) {
  auto* l = new TLabel(Form);
  l->SetParent(Form);
  l->GetFont()->SetName(Face);
  l->GetFont()->SetHeight(Height);
  l->SetCaption(Caption);
  l->SetAlignment(taRightJustify);
  l->SetTransparent(true);
  // The left edge comes after font and caption because the width depends on both: with Right 99, a
  // caption 58 pixels wide starts at 41.
  l->SetLeft(Right - l->GetWidth());
  l->SetTop(Top);
  return l;
}

TQnURLLabel* Link(TFrmAbout* Form, int32_t Left, int32_t Top, const String& Caption, const String& Url) {
  auto* l = new TQnURLLabel(Form);
  l->SetParent(Form);
  l->SetLeft(Left);
  l->SetTop(Top);
  l->GetFont()->SetName("MS Sans Serif");
  l->GetFont()->SetHeight(-11);
  l->GetFont()->SetStyle(TFontStyles{TFontStyle::fsUnderline});
  l->GetFont()->SetColor(clHighlight);
  l->SetCaption(Caption);
  l->SetURL(Url);
  return l;
}

}  // namespace

TFrmAbout::TFrmAbout(TComponent* AOwner) : TForm(AOwner) {
  SetBorderStyle(bsDialog);
  SetCaption("关于");
  SetClientWidth(360);
  SetClientHeight(226);
  SetColor(static_cast<TColor>(0xF6F0E2));
  SetPosition(poScreenCenter);
  Image3 = Banner(this, kArtAboutBannerAlt, false);
  Image2 = Banner(this, kArtAboutBanner, true);
  // Laid out by their left edges at 41 and 68, the two captions end together five
  // pixels before the links; they keep that right edge whatever the font measures.
  Label7 = RightLabel(this, "Homepage:", 99, 102, "MS Sans Serif", -11);
  Label8 = RightLabel(this, "Email:", 99, 122, "MS Sans Serif", -11);
  QnURLLabel1 = Link(this, 104, 103, String(), String());
  QnURLLabel2 = Link(this, 104, 123, kTarnwickEmail, String("mailto:") + kTarnwickEmail);
  LabelNotice = RightLabel(this, kTarnwickNotice, 73 + 227, 149, "Arial", -9);
  // Turned off before the bounds are set, so that the text cannot resize the label again. The
  // fixed box runs from 73 to 300, the right edge RightLabel used.
  LabelNotice->SetAutoSize(false);
  LabelNotice->SetBounds(73, 149, 227, 12);
  QnSeparator1 = new TQnSeparator(this);
  QnSeparator1->SetParent(this);
  QnSeparator1->SetBounds(0, 165, 359, 1);
  QnSeparator1->SetShowGradient(true);
  QnSeparator1->SetColor(static_cast<TColor>(0xF6F0E2));
  QnButton1 = new TQnButton(this);
  QnButton1->SetParent(this);
  QnButton1->SetBounds(256, 192, 75, 23);
  QnButton1->SetCaption("确定(&O)");
  QnButton1->SetDefault(true);
  // The box's only button answers Escape too, as a box that asks nothing should.
  QnButton1->SetCancel(true);
  // No click handler is needed: in a modal form, a button's modal result closes it, as in the VCL.
  QnButton1->SetModalResult(mrOk);
  QnButton1->SetHotTrack(true);
  OnCreate = [this](TObject* S) { FormCreate(S); };
}

void TFrmAbout::FormCreate(TObject*) {
  GetFont()->SetName("宋体");
  GetFont()->SetSize(9);
}

void ShowAboutBox() {
  auto box = std::make_unique<TFrmAbout>(Application);
  // make_unique runs only the constructor, so this step is called by hand.
  box->AfterConstruction();
  box->QnURLLabel1->SetCaption(kTarnwickHomePage);
  box->QnURLLabel1->SetURL(kTarnwickHomePage);
  if (AboutBoxShown) {
    auto previous = box->OnShow;
    TFrmAbout* f = box.get();
    // Both captures are by value because the handler runs after this block has ended. A handler
    // already set still runs first, and f stays valid since the box is freed only after ShowModal
    // returns.
    box->OnShow = [f, previous](TObject* S) {
      if (previous) previous(S);
      AboutBoxShown(f);
    };
  }
  box->ShowModal();
}
