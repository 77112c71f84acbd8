// The filters of the main window's file dialogs as the program shows them: the open
// dialog offers every readable format and the video files behind "all graphic files"
// and "all files", the save dialog every format this build writes; the opened file's
// type preselects its entry, and an entry's extension completes a name typed without
// one.
#include <gtest/gtest.h>

#include <set>

#include "TarnwickDialogs.h"
#include "mainwin_testutil.h"
#include "vistrelio.h"

namespace {

std::vector<String> Split(const String& Text, char Separator) {
  std::vector<String> out;
  size_t start = 0;
  while (start <= Text.size()) {
    size_t at = Text.find(Separator, start);
    out.push_back(Text.substr(start, at == String::npos ? String::npos : at - start));
    if (at == String::npos) break;
    start = at + 1;
  }
  return out;
}

std::vector<String> Fields(const String& Filter) { return Split(Filter, '|'); }

std::set<String> Patterns(const String& List) {
  const std::vector<String> p = Split(List, ';');
  return {p.begin(), p.end()};
}

// The filter the platform dialog was given when the program ran Dialog (cancelled).
String ShownFilter(TMainWindowHost& H, TOpenVistrelDialog* Dialog, void (TFrmTarnwick::*Command)(TObject*)) {
  String shown;
  Dialog->MsgLanguage = msEnglish;
  Dialog->OnShow = [&](TObject*) {
    shown = Dialog->GetSystemDialog()->GetFilter();
    AppHeadless().KeyPress(Dialog->GetForm()->GetHandle(), VK_ESCAPE);
  };
  (H.Form.get()->*Command)(H.Form.get());
  H.Pump();
  return shown;
}

}  // namespace

TEST(TarnwickDialogs, OpenFilterOfTheProgramOffersEveryReadableFormatAndVideos) {
  TMainWindowHost h;
  const std::vector<String> f = Fields(ShownFilter(h, h.Form->OpenVistrelDialog1, &TFrmTarnwick::M_OpenClick));
  ASSERT_GE(f.size(), 8u);
  ASSERT_EQ(f.size() % 2, 0u);
  EXPECT_EQ(f[0].rfind("Common Graphic Files (", 0), 0u);
  EXPECT_EQ(f[2], "All Files (*.*)");
  EXPECT_EQ(f[3], "*.*");
  const std::set<String> all = Patterns(f[1]);
  // Every readable record of the registry has its entry, and its patterns are among
  // the graphic files; formats only written are not offered.
  std::set<String> offered;
  for (size_t i = 4; i < f.size(); i += 2) offered.insert(f[i]);
  for (int32_t i = 0; i < VXFileFormatCount(); ++i) {
    const TVXFileFormatInfo info = VXFileFormatAt(i);
    const String first = "*." + LowerCase(VXGetFileFormatExt(info.FileType, 0));
    bool listed = false;
    for (const String& e : offered) listed = listed || e.find(info.FullName + " (" + first) == 0;
    EXPECT_EQ(listed, info.ReadProc != nullptr) << info.FullName;
    EXPECT_EQ(all.count(first) == 1, info.ReadProc != nullptr) << first;
  }
  for (const char* p : {"*.wmf", "*.emf", "*.vxv", "*.lyr", "*.all", "*.avi", "*.mpg", "*.wmv", "*.png"})
    EXPECT_EQ(all.count(p), 1u) << p;
  for (const char* entry : {"Video for Windows (*.avi)", "Mpeg (*.mpeg;*.mpg)", "Windows Media Video (*.wmv)"})
    EXPECT_EQ(offered.count(entry), 1u) << entry;
  EXPECT_EQ(all.count("*.pdf"), 0u);
}

TEST(TarnwickDialogs, SaveFilterOfTheProgramOffersWritableFormatsAndPreselectsTheOpenedType) {
  TMainWindowHost h;
  h.Open(Fixture("scene.png"));
  ASSERT_TRUE(h.Form->GetLoaded());
  const String filter = ShownFilter(h, h.Form->SaveVistrelDialog1, &TFrmTarnwick::M_SaveAsClick);
  const std::vector<String> f = Fields(filter);
  ASSERT_GE(f.size(), 6u);
  ASSERT_EQ(f.size() % 2, 0u);
  std::set<int32_t> types;
  for (size_t i = 1; i < f.size(); i += 2) {
    const String ext = FilterEntryExtension(filter, int32_t(i / 2) + 1);
    const int32_t type = VXFileTypeOfExt("." + ext);
    EXPECT_TRUE(VXHasBuiltinSaver(type)) << f[i];
    types.insert(type);
  }
  for (int32_t t : {vxftPS, vxftPDF, vxftPNG, vxftJPEG, vxftTIFF}) EXPECT_EQ(types.count(t), 1u) << t;
  // Read-only formats, layers files (only read) and films are not offered, nor the
  // formats of vector objects, which the flattened picture does not have (the
  // library's own list offers them to callers that have objects to write).
  for (int32_t t : {vxftCUR, vxftWMF, vxftDICOM, vxftRAW, vxftLayers, vxftAVI, vxftVector, vxftLayersAndObjects})
    EXPECT_EQ(types.count(t), 0u) << t;
  const String library = h.Form->SaveVistrelDialog1->BuildFilter();
  EXPECT_NE(library.find("*.vxv"), String::npos);
  EXPECT_NE(library.find("*.all"), String::npos);
  struct TCase {
    const char* Name;
    const char* Ext;
  };
  for (TCase c : {TCase{"photo.JPEG", "jpg"}, TCase{"a.png", "png"}, TCase{"b.BMP", "bmp"}, TCase{"c.eps", "ps"},
                  TCase{"d.pdf", "pdf"}}) {
    const int32_t entry = TarnwickSaveFilterEntry(GetSaveFilterIndex(c.Name), filter);
    EXPECT_EQ(FilterEntryExtension(filter, entry), c.Ext) << c.Name;
  }
  EXPECT_EQ(TarnwickSaveFilterEntry(0, filter), 1);
  EXPECT_EQ(TarnwickSaveFilterEntry(16, filter), 1);  // a film: no entry
  EXPECT_EQ(TarnwickSaveFilterEntry(99, filter), 1);
}

// The dialogs take the options the form gives them, no more.
TEST(TarnwickDialogs, DialogOptionsAreTheFormsOwn) {
  TMainWindowHost h;
  EXPECT_EQ(h.Form->OpenVistrelDialog1->GetOptions(), TOpenOptions{ofHideReadOnly});
  EXPECT_EQ(h.Form->SaveVistrelDialog1->GetOptions(), (TOpenOptions{ofOverwritePrompt, ofHideReadOnly}));
  EXPECT_EQ(h.Form->SaveVistrelDialog1->ExOptions, (TVXSaveDlgOpt{sdShowPreview, sdShowAdvanced}));
}

TEST(TarnwickDialogs, EntryExtensionIsTheFirstPatternOfTheEntry) {
  const String filter = "JPEG (*.jpg;*.jpeg)|*.JPG;*.jpeg|All (*.*)|*.*|Odd|x";
  EXPECT_EQ(FilterEntryExtension(filter, 1), "jpg");
  EXPECT_EQ(FilterEntryExtension(filter, 2), "");
  EXPECT_EQ(FilterEntryExtension(filter, 3), "");
  EXPECT_EQ(FilterEntryExtension(filter, 4), "");
}
