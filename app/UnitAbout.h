// The about box TFrmAbout: the product banner, the maker's home page and e-mail links
// and a one-line notice, closed with OK. It exists only while it is shown.
#pragma once

#include <functional>

#include "forms.h"

class TImage;
class TLabel;
class TQnURLLabel;
class TQnSeparator;
class TQnButton;

class TFrmAbout : public TForm {
 public:
  explicit TFrmAbout(TComponent* AOwner);
  void FormCreate(TObject* Sender);

  TImage *Image3 = nullptr, *Image2 = nullptr;
  TLabel *Label7 = nullptr, *Label8 = nullptr, *LabelNotice = nullptr;
  TQnURLLabel *QnURLLabel1 = nullptr, *QnURLLabel2 = nullptr;
  TQnSeparator* QnSeparator1 = nullptr;
  TQnButton* QnButton1 = nullptr;
};

// The box's notice line.
extern const char* const kTarnwickNotice;
// Called with the box while it is shown modally (tests look at it and close it).
extern std::function<void(TFrmAbout*)> AboutBoxShown;
// Creates the box, sets the home-page link, shows it modally and frees it.
void ShowAboutBox();
