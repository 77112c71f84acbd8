// The main window end to end on the headless backend: a picture opened by typing its
// name into the open dialog, every side, spacing, size, transparency and wave set
// through the controls, the zoom buttons, Save As to PNG and JPEG checked against an
// independent numpy model, and a bad file and an unwritable target that show their
// message and change nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "QnBmpBtn.h"
#include "QnButton_tool.h"
#include "QnRadChk.h"
#include "QnSpnEdt.h"
#include "QnStatus.h"
#include "QnTrkBar.h"
#include "mainwin_testutil.h"
#include "menus.h"
#include "stdctrls.h"
#include "vistrel.h"

namespace {

TQnBmpButton* SideButton(TFrmTarnwick* F, int32_t Side) {
  TQnBmpButton* b[] = {F->BtnLeft, F->BtnTop, F->BtnRight, F->BtnBottom};
  return b[Side - 1];
}

void Apply(TMainWindowHost& H, const TReflectionCase& C) {
  TFrmTarnwick* f = H.Form.get();
  H.ClickOn(SideButton(f, C.Side));
  f->SpinEditSpc->SetIntValue(C.Spacing);
  f->TrackBarSize->SetPosition(100 - C.SizePercent);
  f->TrackBarTranBegin->SetPosition(C.TranBegin);
  f->TrackBarTranEnd->SetPosition(100 - C.TranEnd);
  H.Pump();
}

}  // namespace

TEST(MainWindow, StartsWithItsDefaultsAndNothingActsBeforeAPictureIsOpen) {
  TMainWindowHost h;
  TFrmTarnwick* f = h.Form.get();
  EXPECT_EQ(f->GetCaption(), "Tarnwick V1.2");
  EXPECT_EQ(f->GetReflectionSide(), 4);
  EXPECT_EQ(f->Label9->GetCaption(), "100%");
  EXPECT_EQ(f->Label1->GetCaption(), "0%");
  EXPECT_EQ(f->Label2->GetCaption(), "100%");
  EXPECT_FALSE(f->BtnSaveAs->GetEnabled());
  EXPECT_FALSE(f->CheckBoxWave->GetChecked());
  EXPECT_EQ(f->SpinEditZF->GetIntValue(), 10);
  EXPECT_EQ(f->SpinEditBC->GetIntValue(), 30);
  EXPECT_EQ(f->SpinEditXW->GetIntValue(), 0);
  EXPECT_TRUE(f->VistrelDis->IsEmpty());
  // Before a picture: the zoom, side and spin controls change nothing in the display.
  f->BtnZoomOutClick(f);
  h.ClickOn(f->BtnTop);
  EXPECT_EQ(f->GetReflectionSide(), 2);
  f->SpinEditSpc->SetIntValue(30);
  f->TrackBarSize->SetPosition(40);
  EXPECT_EQ(f->VistrelDis->GetZoomX(), 100.0);
  EXPECT_EQ(f->VistrelDis->GetLayerCount(), 1);
  EXPECT_EQ(f->Label9->GetCaption(), "60%");  // the labels follow all the same
  f->M_FilesClick(f);
  EXPECT_FALSE(f->M_SaveAs->GetEnabled());
}

TEST(MainWindow, GivesTheWindowSystemItsIcon) {
  AppHeadless().SetIcon(0, 0, {});
  TMainWindowHost h;
  const THeadlessBackend& b = AppHeadless();
  ASSERT_EQ(b.IconSize, (TSize{32, 32}));
  ASSERT_EQ(b.IconPixels.size(), 32u * 32u);
  // Transparent around the picture, opaque inside it.
  EXPECT_EQ(b.IconPixels[0] >> 24, 0u);
  EXPECT_EQ(b.IconPixels[10 * 32 + 16] >> 24, 0xFFu);
  EXPECT_EQ(b.IconPixels[25 * 32 + 16] >> 24, 0xFFu);
}

TEST(MainWindow, AtItsSmallestSizeTheWaveGroupStillShowsItsPhaseRow) {
  TMainWindowHost h;
  TFrmTarnwick* f = h.Form.get();
  // The bottom of a control within the settings column.
  auto bottomIn = [&](TControl* C) { return f->QnPanel3->ScreenToClient(C->ClientToScreen(TPoint{0, C->GetHeight()})).Y; };
  for (TSize size : {TSize{700, 540}, TSize{600, 460}, TSize{700, 540}}) {
    SCOPED_TRACE(testing::Message() << size.cx << " x " << size.cy);
    f->SetBounds(f->GetLeft(), f->GetTop(), size.cx, size.cy);
    Application->ProcessMessages();
    const int32_t room = f->QnPanel3->GetClientHeight();
    EXPECT_LE(bottomIn(f->SpinEditXW), room);
    EXPECT_LE(bottomIn(f->SpinEditXW), bottomIn(f->QnGroupBox3));
    if (size.cy == 540) {
      EXPECT_EQ(f->QnGroupBox1->GetHeight(), 113);
    }
  }
}

TEST(MainWindow, OpensByTypedNameBuildsEachSideAndSavesWhatTheModelPredicts) {
  if (!PyOracleAvailable()) GTEST_SKIP() << "no /usr/bin/python3";
  TMainWindowHost h;
  TFrmTarnwick* f = h.Form.get();
  const String picture = h.Tmp / "scene.png";
  std::filesystem::copy_file(Fixture("scene.png"), picture);
  h.Open(picture);
  ASSERT_TRUE(f->GetLoaded());
  // The dialog opens in the last folder, where the name alone is enough.
  EXPECT_EQ(f->GetLastFolder(), h.Tmp.Path + "/");
  h.Open("scene.png");
  EXPECT_EQ(f->QnStatusPane1->GetCaption(), picture);
  EXPECT_TRUE(f->BtnSaveAs->GetEnabled());
  EXPECT_EQ(f->QnStatusPane1->GetCaption(), picture);
  EXPECT_EQ(f->GetLastFolder(), h.Tmp.Path + "/");
  f->M_FilesClick(f);
  EXPECT_TRUE(f->M_SaveAs->GetEnabled());

  const TReflectionCase cases[] = {
      {4, 0, 100, 0, 100}, {2, 10, 50, 20, 70}, {1, 7, 80, 10, 90}, {3, 0, 30, 50, 50}, {4, 25, 0, 0, 100}};
  int n = 0;
  for (const TReflectionCase& c : cases) {
    Apply(h, c);
    EXPECT_EQ(f->GetReflectionSide(), c.Side);
    const String out = h.Tmp / ("out" + std::to_string(n++) + ".png");
    h.SaveAs(out);
    ASSERT_TRUE(FileExists(out)) << out;
    auto [maxDiff, psnr] = CompareWithReflectionModel(picture, out, c);
    EXPECT_GE(maxDiff, 0) << "size differs, case " << n;
    EXPECT_LE(maxDiff, 1) << "case " << n;
  }
  // The same as JPEG: lossy, so judged by its PSNR against the model.
  const String jpeg = h.Tmp / "out.jpg";
  h.SaveAs(jpeg);
  auto [maxDiff, psnr] = CompareWithReflectionModel(picture, jpeg, cases[4]);
  EXPECT_GE(maxDiff, 0);
  EXPECT_GE(psnr, 30.0);
}

TEST(MainWindow, WaveRipplesOnlyTheReflectionAndTypedValuesAreLimited) {
  TMainWindowHost h;
  TFrmTarnwick* f = h.Form.get();
  h.Open(Fixture("scene.png"));
  ASSERT_TRUE(f->GetLoaded());
  TVistrel* dis = f->VistrelDis;
  TVXBitmap plain;
  plain.Assign(dis->GetLayer(1)->Bitmap);
  f->CheckBoxWave->SetChecked(true);
  f->TrackBarTranBeginChange(f->CheckBoxWave);  // the check box's click
  h.Pump();
  TVXBitmap* waved = dis->GetLayer(1)->Bitmap;
  int32_t changed = 0;
  for (int32_t y = 0; y < waved->GetHeight(); ++y)
    changed += std::memcmp(plain.Scanline(y), waved->Scanline(y), size_t(waved->GetWidth()) * 3) != 0;
  EXPECT_GT(changed, 0);
  EXPECT_EQ(dis->GetLayer(0)->Bitmap->GetHeight(), 2 * 48);  // the canvas stays

  // Typed text beyond the range reaches the reflection limited.
  f->SpinEditSpc->SetText("9999");
  h.Pump();
  EXPECT_EQ(dis->GetLayer(0)->Bitmap->GetHeight(), 2 * 48 + 500);
  // A spacing that would cut into the picture keeps the canvas at least the picture.
  f->SpinEditSpc->SetText("-500");
  h.Pump();
  EXPECT_EQ(dis->GetLayer(0)->Bitmap->GetHeight(), 48);
  EXPECT_EQ(dis->GetLayer(0)->Bitmap->GetWidth(), 64);
}

TEST(MainWindow, ZoomButtonsAndTheFitRule) {
  TMainWindowHost h;
  TFrmTarnwick* f = h.Form.get();
  h.Open(Fixture("scene.png"));
  ASSERT_TRUE(f->GetLoaded());
  TVistrel* dis = f->VistrelDis;
  EXPECT_DOUBLE_EQ(dis->GetZoomX(), 100.0);  // small: shown at its size
  for (int i = 0; i < 3; ++i) f->BtnZoomOutClick(f);
  EXPECT_NEAR(dis->GetZoomX(), 172.8, 1e-9);
  f->BtnRealClick(f);
  EXPECT_DOUBLE_EQ(dis->GetZoomX(), 100.0);
  f->BtnZoomInClick(f);
  EXPECT_NEAR(dis->GetZoomX(), 80.0, 1e-9);
  f->BtnFitClick(f);
  EXPECT_DOUBLE_EQ(dis->GetZoomX(), 100.0);
  // A composition larger than the view is fitted into it.
  f->SpinEditSpc->SetIntValue(500);
  h.Pump();
  f->BtnFitClick(f);
  EXPECT_LT(dis->GetZoomX(), 100.0);
  EXPECT_LE(dis->GetZoomedHeight(), dis->GetHeight());
}

TEST(MainWindow, ABadFileAndAnUnwritableTargetShowTheirMessageAndChangeNothing) {
  TMainWindowHost h;
  TFrmTarnwick* f = h.Form.get();
  h.Open(Fixture("scene.png"));
  ASSERT_TRUE(f->GetLoaded());
  const String status = f->QnStatusPane1->GetCaption();
  TVXBitmap* before = f->GetSource()->GetImageBitmap();
  const int32_t canvasH = f->VistrelDis->GetLayer(0)->Bitmap->GetHeight();
  AppHeadless().LastMessageText.clear();
  h.Open(Fixture("broken.png"));
  // In the program's language, with the file's name.
  EXPECT_EQ(AppHeadless().LastMessageText,
            "无法打开图片：" + Fixture("broken.png") + "\n文件已损坏或不完整，读不出图片。");
  EXPECT_TRUE(f->GetLoaded());
  EXPECT_TRUE(f->BtnSaveAs->GetEnabled());
  EXPECT_EQ(f->QnStatusPane1->GetCaption(), status);
  EXPECT_EQ(f->GetSource()->GetImageBitmap(), before);
  EXPECT_EQ(f->GetSource()->GetImageBitmap()->GetWidth(), 64);
  EXPECT_EQ(f->VistrelDis->GetLayer(0)->Bitmap->GetHeight(), canvasH);
  EXPECT_EQ(f->VistrelDis->GetLayerCount(), 2);

  // A folder nothing can be written to (even by root): in the program's language,
  // with the file's name and the reason.
  AppHeadless().LastMessageText.clear();
  h.SaveAs("/proc/tarnwick-out.png");
  EXPECT_EQ(AppHeadless().LastMessageText, "无法保存图片：/proc/tarnwick-out.png\n没有写入权限，或者该位置是只读的。");
  EXPECT_FALSE(FileExists("/proc/tarnwick-out.png"));
  // A format this build cannot write is refused with a message; the old file stays.
  const String old = h.Tmp / "keep.xyz";
  std::ofstream(old) << "precious";
  f->SaveVistrelDialog1->ConfirmOverwrite = [](const String&) { return true; };
  AppHeadless().LastMessageText.clear();
  h.SaveAs(old);
  EXPECT_EQ(AppHeadless().LastMessageText, "无法保存图片：" + old + "\n本程序不能保存这种类型的文件（.xyz）。");
  std::ifstream in(old);
  std::string text;
  in >> text;
  EXPECT_EQ(text, "precious");
}

TEST(MainWindow, TheHomePageGoesToTheDesktopOpenerAndAFailureIsReported) {
  TMainWindowHost h;
  TFrmTarnwick* f = h.Form.get();
  const String bin = h.Tmp / "bin";
  std::filesystem::create_directories(bin);
  const String argsFile = h.Tmp / "opened.txt";
  struct TCase {
    const char* Opener;  // the xdg-open on PATH; nullptr: none
    bool Reported;
  };
  const TCase cases[] = {
      {"#!/bin/sh\nprintf '%s\\n' \"$@\" > '%ARGS%'\nexit 0\n", false},
      {"#!/bin/sh\necho 'xdg-open: no method available' >&2\nexit 3\n", true},
      {nullptr, true},
      // An opener still running after a short wait counts as started (a browser run
      // in the foreground keeps it running until the browser ends): the window does
      // not wait for its end, whatever that is.
      {"#!/bin/sh\nprintf '%s\\n' \"$@\" > '%ARGS%'\n/bin/sleep 4\nexit 3\n", false},
  };
  for (const TCase& c : cases) {
    std::filesystem::remove(bin + "/xdg-open");
    std::filesystem::remove(argsFile);
    if (c.Opener) {
      String script = c.Opener;
      const size_t at = script.find("%ARGS%");
      if (at != String::npos) script.replace(at, 6, argsFile);
      std::ofstream(bin + "/xdg-open") << script;
      std::filesystem::permissions(bin + "/xdg-open", std::filesystem::perms::owner_all);
    }
    TEnvScope path("PATH", bin.c_str());
    AppHeadless().LastMessageText.clear();
    f->M_HomePageClick(f);
    h.Pump();
    if (c.Reported) {
      EXPECT_EQ(AppHeadless().LastMessageText, String("无法在网页浏览器中打开主页：\n") + kTarnwickHomePage)
          << (c.Opener ? c.Opener : "none");
    } else {
      EXPECT_EQ(AppHeadless().LastMessageText, "");
      std::ifstream in(argsFile);
      std::string line;
      std::getline(in, line);
      EXPECT_EQ(line, kTarnwickHomePage);  // one argument, the address
    }
  }
}

TEST(MainWindow, TheSpacingEditShowsTheSpacingInUseOnceTypingEnds) {
  TMainWindowHost h;
  TFrmTarnwick* f = h.Form.get();
  h.Open(Fixture("scene.png"));  // 64 x 48, reflected below
  ASSERT_TRUE(f->GetLoaded());
  struct TCase {
    const char* Typed;
    int32_t CanvasHeight;
    const char* Shown;
  };
  // Beyond the edit's range, and so negative that it would cut into the picture.
  const TCase cases[] = {{"99999", 2 * 48 + 500, "500"}, {"-600", 48, "-48"}, {"-20", 2 * 48 - 20, "-20"}};
  for (const TCase& c : cases) {
    f->SpinEditSpc->SetFocus();
    f->SpinEditSpc->SelectAll();
    AppHeadless().Text(f->GetHandle(), c.Typed);
    h.Pump();
    EXPECT_EQ(f->SpinEditSpc->GetText(), c.Typed);  // the user's text while they type
    EXPECT_EQ(f->VistrelDis->GetLayer(0)->Bitmap->GetHeight(), c.CanvasHeight);
    h.ClickOn(f->BtnBottom);  // the focus moves on
    EXPECT_FALSE(f->SpinEditSpc->Focused());
    EXPECT_EQ(f->SpinEditSpc->GetText(), c.Shown) << c.Typed;
    EXPECT_EQ(f->VistrelDis->GetLayer(0)->Bitmap->GetHeight(), c.CanvasHeight);
  }
}

TEST(MainWindow, APictureBeyondTheSizeLimitIsCalledTooLarge) {
  TMainWindowHost h;
  TFrmTarnwick* f = h.Form.get();
  // A 20000 x 20000 one-bit PNG of white rows (some 50 kilobytes), written with Python's
  // zlib, and the JPEG fixture with its frame header claiming the same size.
  const String png = h.Tmp / "huge.png", jpeg = h.Tmp / "huge.jpg";
  RunPyOracle(
      "import zlib, struct\n"
      "W = H = 20000\n"
      "def chunk(t, d): return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d))\n"
      "z = zlib.compressobj(9)\n"
      "row = b'\\x00' + b'\\xff' * ((W + 7) // 8)\n"
      "data = b''.join(z.compress(row) for _ in range(H)) + z.flush()\n"
      "open('" + png + "', 'wb').write(b'\\x89PNG\\r\\n\\x1a\\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', W, H, 1, 0, 0, 0, 0))"
      " + chunk(b'IDAT', data) + chunk(b'IEND', b''))\n"
      "j = bytearray(open('" + Fixture("scene.jpg") + "', 'rb').read())\n"
      "i = j.find(b'\\xff\\xc0')\n"
      "j[i + 5:i + 9] = struct.pack('>HH', H, W)\n"
      "open('" + jpeg + "', 'wb').write(j)\n");
  // And a white fax page of a kilobyte declaring 1048576 x 8000, whose one-bit pixels
  // are small in bytes.
  const String fax = String(TARNWICK_TEST_DATA) + "/tiff/g4-white-1048576x8000.tif";
  const struct {
    String Name;
    const char* Size;
  } cases[] = {{png, "20000 x 20000"}, {jpeg, "20000 x 20000"}, {fax, "1048576 x 8000"}};
  for (const auto& [name, size] : cases) {
    AppHeadless().LastMessageText.clear();
    h.Open(name);
    const String& text = AppHeadless().LastMessageText;
    EXPECT_EQ(text.rfind("无法打开图片：" + name + "\n图片太大，无法打开：", 0), 0u) << text;
    EXPECT_NE(text.find(size), String::npos) << text;
    EXPECT_EQ(text.find("已损坏"), String::npos) << text;
    EXPECT_FALSE(f->GetLoaded());
  }
  // A file that is not a picture is still called damaged.
  AppHeadless().LastMessageText.clear();
  h.Open(Fixture("broken.png"));
  EXPECT_NE(AppHeadless().LastMessageText.find("文件已损坏"), String::npos);
}

TEST(MainWindow, AJpegThatEndsEarlyOpensWithWhatWasReadAndANote) {
  TMainWindowHost h;
  TFrmTarnwick* f = h.Form.get();
  // A baseline JPEG by Pillow, and its first half.
  const String whole = h.Tmp / "whole.jpg", cut = h.Tmp / "cut.jpg";
  RunPyOracle(
      "import numpy as np\nfrom PIL import Image\n"
      "y, x = np.mgrid[0:192, 0:256]\n"
      "a = np.dstack([x, y, (x + y) // 2]).astype(np.uint8)\n"
      "Image.fromarray(a).save('" + whole + "', quality=90)\n"
      "d = open('" + whole + "', 'rb').read()\n"
      "open('" + cut + "', 'wb').write(d[:len(d) // 2])\n");
  h.Open(whole);
  ASSERT_TRUE(f->GetLoaded());
  TVXBitmap complete;
  complete.Assign(f->GetSource()->GetImageBitmap());

  AppHeadless().LastMessageText.clear();
  h.Open(cut);
  EXPECT_TRUE(f->GetLoaded());
  EXPECT_EQ(f->QnStatusPane1->GetCaption(), cut);
  EXPECT_NE(AppHeadless().LastMessageText.find("文件不完整"), String::npos) << AppHeadless().LastMessageText;
  EXPECT_NE(AppHeadless().LastMessageText.find(cut), String::npos);
  TVXBitmap* partial = f->GetSource()->GetImageBitmap();
  ASSERT_EQ(partial->GetWidth(), 256);
  ASSERT_EQ(partial->GetHeight(), 192);
  // The rows read before the data ended are the picture's own.
  for (int32_t y = 0; y < 32; ++y)
    EXPECT_EQ(std::memcmp(partial->Scanline(y), complete.Scanline(y), 256 * 3), 0) << "row " << y;

  // A whole file says nothing.
  AppHeadless().LastMessageText.clear();
  h.Open(whole);
  EXPECT_EQ(AppHeadless().LastMessageText, "");
}

TEST(MainWindow, SettingsSurviveARestartAndHostileValuesAreLimited) {
  TMainWindowHost h;
  TFrmTarnwick* f = h.Form.get();
  h.ClickOn(f->BtnLeft);
  f->SpinEditSpc->SetIntValue(-12);
  f->TrackBarSize->SetPosition(30);
  f->TrackBarTranBegin->SetPosition(15);
  f->TrackBarTranEnd->SetPosition(30);
  f->CheckBoxWave->SetChecked(true);
  f->SpinEditZF->SetIntValue(7);
  f->SpinEditBC->SetIntValue(44);
  f->SpinEditXW->SetIntValue(359);
  EXPECT_EQ(f->Label2->GetCaption(), "70%");
  h.Restart();
  f = h.Form.get();
  if (PyOracleAvailable()) {
    auto kv = ConfigParserSection(h.SettingsFile(), "OPTIONS");
    EXPECT_EQ(kv["pos"], "1");
    EXPECT_EQ(kv["dis"], "-12");
    EXPECT_EQ(kv["size"], "70");
    EXPECT_EQ(kv["tranb"], "15");
    EXPECT_EQ(kv["trane"], "70");
    EXPECT_EQ(kv["wave"], "1");
    EXPECT_EQ(kv["amplitude"], "7");
    EXPECT_EQ(kv["wavelength"], "44");
    EXPECT_EQ(kv["phase"], "359");
  }
  EXPECT_EQ(f->GetReflectionSide(), 1);
  EXPECT_EQ(f->SpinEditSpc->GetIntValue(), -12);
  EXPECT_EQ(f->TrackBarSize->GetPosition(), 30);
  EXPECT_EQ(f->Label9->GetCaption(), "70%");
  EXPECT_EQ(f->Label1->GetCaption(), "15%");
  EXPECT_EQ(f->Label2->GetCaption(), "70%");
  EXPECT_TRUE(f->CheckBoxWave->GetChecked());
  EXPECT_EQ(f->SpinEditXW->GetIntValue(), 359);

  // Hostile values: text in integer keys, a side that does not exist, out of range.
  h.Form.reset();
  std::ofstream(h.SettingsFile()) << "[OPTIONS]\nPos=7\nDis=100000\nSize=-50\nTranB=abc\nTranE=300\n"
                                     "Wave=2\nAmplitude=-5\nWaveLength=1000\nPhase=1000\n";
  h.Start();
  f = h.Form.get();
  EXPECT_EQ(f->GetReflectionSide(), 4);  // the form's own choice stays
  EXPECT_EQ(f->SpinEditSpc->GetIntValue(), 500);
  EXPECT_EQ(f->TrackBarSize->GetPosition(), 100);
  EXPECT_EQ(f->Label9->GetCaption(), "0%");
  EXPECT_EQ(f->TrackBarTranBegin->GetPosition(), 0);
  EXPECT_EQ(f->TrackBarTranEnd->GetPosition(), 0);
  EXPECT_TRUE(f->CheckBoxWave->GetChecked());
  EXPECT_EQ(f->SpinEditZF->GetIntValue(), 0);
  EXPECT_EQ(f->SpinEditBC->GetIntValue(), 100);
  EXPECT_EQ(f->SpinEditXW->GetIntValue(), 359);
  h.Form.reset();
  if (PyOracleAvailable()) {
    auto kv = ConfigParserSection(h.SettingsFile(), "OPTIONS");
    EXPECT_EQ(kv["pos"], "4");
    EXPECT_EQ(kv["dis"], "500");
    EXPECT_EQ(kv["size"], "0");
  }
}

TEST(MainWindow, ASettingsFileThatCannotBeWrittenIsReportedOnceWithoutRaising) {
  TMainWindowHost h;
  // The configuration folder is a plain file: nothing can be written below it.
  std::ofstream(h.Tmp / "config") << "x";
  AppHeadless().LastMessageText.clear();
  EXPECT_NO_THROW(h.Form.reset());
  // The program's words with the file's name, then why.
  EXPECT_EQ(AppHeadless().LastMessageText,
            "无法保存设置：" + h.Tmp / "config/tarnwick/Options.ini" + "\n无法创建保存设置的文件夹。");
}
