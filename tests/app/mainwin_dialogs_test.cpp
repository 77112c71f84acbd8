// The main window through its picture dialogs, used as a person would: the open
// dialog previews the picture chosen in its list before it is opened, the save
// dialog preselects the opened file's type and writes the type chosen in it, and
// Cancel in either changes nothing.
#include "mainwin_testutil.h"

#include "QnStatus.h"
#include "sysutils.h"
#include "vistrel.h"
#include "vistrelview.h"
#include "vxopensavedlg.h"

namespace {

void Press(TOpenVistrelDialog* D, uint16_t Key) { AppHeadless().KeyPress(D->GetForm()->GetHandle(), Key); }

}  // namespace

TEST(MainWindowDialogs, OpenPreviewsSaveWritesTheChosenTypeAndCancelChangesNothing) {
  if (!PyOracleAvailable()) GTEST_SKIP() << "no /usr/bin/python3";
  TMainWindowHost h;
  TFrmTarnwick* f = h.Form.get();
  TOpenVistrelDialog* open = f->OpenVistrelDialog1;
  open->MsgLanguage = msEnglish;  // the words the test reads, whatever the locale
  const String picture = Fixture("scene.png");
  String previewSize;
  int32_t previewWidth = 0;
  open->OnShow = [&](TObject*) {
    open->GetSystemDialog()->ChangeFolder(ExtractFilePath(picture));
    open->GetSystemDialog()->SelectEntry(ExtractFileName(picture));
    previewSize = open->GetPicLabel(0)->GetCaption();
    previewWidth = open->GetVistrelView()->GetImageBitmap()->GetWidth();
    Press(open, VK_RETURN);
  };
  f->M_OpenClick(f);
  h.Pump();
  ASSERT_TRUE(f->GetLoaded());
  const int32_t w = f->GetSource()->GetImageBitmap()->GetWidth();
  const int32_t ht = f->GetSource()->GetImageBitmap()->GetHeight();
  EXPECT_EQ(previewSize, IntToStr(w) + " x " + IntToStr(ht) + " pixel");
  EXPECT_EQ(previewWidth, w);
  EXPECT_EQ(f->QnStatusPane1->GetCaption(), picture);

  // Cancel in the open dialog keeps the picture.
  TVXBitmap* before = f->GetSource()->GetImageBitmap();
  open->OnShow = [&](TObject*) { Press(open, VK_ESCAPE); };
  f->M_OpenClick(f);
  h.Pump();
  EXPECT_EQ(f->GetSource()->GetImageBitmap(), before);

  // Saving: the opened PNG's type comes preselected; the user picks BMP and types a
  // bare name.
  TSaveVistrelDialog* save = f->SaveVistrelDialog1;
  int32_t entryShown = 0;
  save->OnShow = [&](TObject*) {
    entryShown = save->GetFilterIndex();
    save->GetSystemDialog()->ChangeFolder(h.Tmp / "");
    save->GetSystemDialog()->ChangeType(VXFilterIndexOfFile(save->GetFilter(), "x.bmp"));
    save->GetSystemDialog()->SetTypedName("result");
    Press(save, VK_RETURN);
  };
  f->M_SaveAsClick(f);
  h.Pump();
  EXPECT_EQ(entryShown, VXFilterIndexOfFile(save->GetFilter(), "x.png"));
  const String written = h.Tmp / "result.bmp";
  ASSERT_TRUE(FileExists(written));
  const auto dims = ParseInts(RunPyOracle("from PIL import Image\nim = Image.open('" + written +
                                          "')\nprint(int(im.format == 'BMP'), im.size[0], im.size[1])\n"));
  ASSERT_EQ(dims.size(), 2u + 1u);
  EXPECT_EQ(dims[0], 1);
  EXPECT_EQ(dims[1], f->VistrelDis->GetLayer(0)->Bitmap->GetWidth());
  EXPECT_EQ(dims[2], f->VistrelDis->GetLayer(0)->Bitmap->GetHeight());
  // The dialog forgot the merge view's I/O component freed after the command.
  EXPECT_EQ(save->GetAttachedVistrelIO(), nullptr);

  // Cancel in the save dialog writes nothing.
  save->OnShow = [&](TObject*) {
    save->GetSystemDialog()->ChangeFolder(h.Tmp / "");
    save->GetSystemDialog()->SetTypedName("never.png");
    Press(save, VK_ESCAPE);
  };
  f->M_SaveAsClick(f);
  h.Pump();
  EXPECT_FALSE(FileExists(h.Tmp / "never.png"));
}
