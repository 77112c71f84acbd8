// The save dialog's preselected type and the question before replacing a file.
#include "TarnwickDialogs.h"

#include <algorithm>
#include <memory>

#include "dialogs.h"
#include "forms.h"
#include "stdctrls.h"
#include "sysutils.h"
#include "vistrelio.h"
#include "vxopensavedlg.h"

namespace {

// The save dialog's type numbers 1..16 name these formats.
constexpr int32_t kSaveTypes[] = {vxftTIFF, vxftGIF, vxftJPEG, vxftPCX, vxftBMP, vxftICO, vxftPNG, vxftTGA,
                                  vxftPXM,  vxftWBMP, vxftJP2, vxftJ2K, vxftPS,  vxftPDF, vxftDCX, vxftAVI};

}  // namespace

int32_t TarnwickSaveFilterEntry(int32_t TypeNumber, const String& Filter) {
  if (TypeNumber < 1 || TypeNumber > int32_t(std::size(kSaveTypes))) return 1;
  const String ext = VXGetFileFormatExt(kSaveTypes[TypeNumber - 1], 0);
  return ext.empty() ? 1 : VXFilterIndexOfFile(Filter, "x." + ext);
}

String TarnwickSaveFilter(const String& Built) {
  String out;
  size_t start = 0;
  for (int32_t entry = 1; start < Built.size(); ++entry) {
    // An entry is its description and its pattern list: two fields.
    size_t end = Built.find('|', start);
    if (end != String::npos) end = Built.find('|', end + 1);
    const String fields = Built.substr(start, end == String::npos ? String::npos : end - start);
    String dotted = ".";
    dotted += FilterEntryExtension(Built, entry);
    const int32_t type = VXFileTypeOfExt(dotted);
    if (type != vxftVector && type != vxftLayersAndObjects) out += (out.empty() ? "" : "|") + fields;
    if (end == String::npos) break;
    start = end + 1;
  }
  return out;
}

String FilterEntryExtension(const String& Filter, int32_t Index) {
  // The pattern part of entry Index is the (2 * Index)-th field.
  size_t start = 0;
  for (int32_t field = 1; field < 2 * Index; ++field) {
    const size_t bar = Filter.find('|', start);
    if (bar == String::npos) return String();
    start = bar + 1;
  }
  const size_t end = Filter.find_first_of("|;", start);
  const String first = Filter.substr(start, end == String::npos ? String::npos : end - start);
  if (first.size() < 3 || first.compare(0, 2, "*.") != 0 || first.find_first_of("*?", 2) != String::npos)
    return String();
  return LowerCase(first.substr(2));
}

bool TarnwickConfirmOverwrite(const String& FileName) {
  auto form = std::make_unique<TForm>(nullptr);
  form->SetBorderStyle(bsDialog);
  form->SetCaption("另存为");
  form->SetBounds(0, 0, 380, 130);
  auto* text = new TLabel(form.get());
  text->SetParent(form.get());
  text->SetWordWrap(true);
  text->SetAutoSize(true);
  // The width the lines wrap at, set just before the text (sizing to no text narrowed it).
  text->SetBounds(12, 12, 356, 40);
  // A long name without spaces breaks as well, so that the question shows whole; the
  // box is as tall as its lines and buttons need.
  text->SetCaption(FitMessageText(ExtractFileName(FileName) + " 已存在。\n要替换它吗？", text->GetFont(), 356));
  const int32_t grow = std::max(0, text->GetTop() + text->GetHeight() + 12 - 64);
  // The buttons close the box with the same margin the text keeps at its top.
  form->SetClientWidth(380);
  form->SetClientHeight(64 + grow + 23 + 12);
  auto button = [&form, grow](const String& Caption, int32_t X, TModalResult R) {
    auto* b = new TButton(form.get());
    b->SetParent(form.get());
    b->SetBounds(X, 64 + grow, 75, 23);
    b->SetCaption(Caption);
    b->SetModalResult(R);
    return b;
  };
  button("是(&Y)", 200, mrYes);
  TButton* no = button("否(&N)", 285, mrNo);
  // Replacing is the risky answer, so it is not the one Enter gives.
  no->SetDefault(true);
  no->SetCancel(true);
  form->SetActiveControl(no);
  // The question belongs with the save dialog that asks it.
  PlaceOverActiveWindow(form.get());
  return form->ShowModal() == mrYes;
}
