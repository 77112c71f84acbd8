// The parameters dialog's form: its controls, pages and captions, built in code.
#include "iopreviews.h"

#include "graphics.h"
#include "vistrelio.h"
#include "vistrelview.h"
#include "vxutils.h"

namespace {

// The widest "Advanced" groups end at 8 + 276 = 284, so this column clears them by 8 pixels. The
// full TIFF page has controls in the column itself and moves its size labels further right.
constexpr int32_t kSizeLeft = 292;  // column of the size labels on the full pages

}  // namespace

// The whole control tree exists once the constructor returns, which VXRunPreviewsDialog relies on:
// it sets up Button4 and PageControl1 right after creating the form.
TfIOPreviews::TfIOPreviews(TComponent* AOwner) : TForm(AOwner) { BuildForm(); }

// The work on a large picture ends first: it reads the caller's picture and reports
// to this dialog.
TfIOPreviews::~TfIOPreviews() { StopPreviewWork(); }

// Pages join PageControl1 in the order of the calls, which is the order of the tabs. PageControl1
// must therefore exist before the first call.
TTabSheet* TfIOPreviews::AddPage(const char* Caption) {
  auto* page = new TTabSheet(this);
  page->SetPageControl(PageControl1);
  page->SetCaption(Caption);
  return page;
}

// The owner is the form even when Parent is a page or a group box. LocalizeLabels walks the form's
// own components, so a label with another owner would keep its English text. Caption doubles as
// the key of that lookup: rewording it here needs the same change in the table there.
TLabel* TfIOPreviews::AddLabel(TWinControl* Parent, const String& Caption, int32_t Left, int32_t Top) {
  auto* l = new TLabel(this);
  l->SetParent(Parent);
  l->SetLeft(Left);
  l->SetTop(Top);
  l->SetCaption(Caption);
  return l;
}

TEdit* TfIOPreviews::AddEdit(TWinControl* Parent, int32_t Left, int32_t Top, int32_t Width, TNotifyEvent OnChange) {
  auto* e = new TEdit(this);
  e->SetParent(Parent);
  e->SetBounds(Left, Top, Width, 21);
  e->OnChange = std::move(OnChange);
  return e;
}

TComboBox* TfIOPreviews::AddCombo(TWinControl* Parent, std::initializer_list<const char*> Items, int32_t Left,
                                  int32_t Top, int32_t Width, TNotifyEvent OnChange) {
  auto* c = new TComboBox(this);
  c->SetParent(Parent);
  c->SetStyle(csDropDownList);
  c->SetBounds(Left, Top, Width, 21);
  // Ten rows show the longest list filled in this file, PNG's "None" to "Max", without scrolling.
  c->SetDropDownCount(10);
  for (const char* item : Items) c->GetItems()->Add(item);
  // The handler is attached last, so placing the control and filling its list cannot call it while
  // the form is still half built.
  c->OnChange = std::move(OnChange);
  return c;
}

TCheckBox* TfIOPreviews::AddCheck(TWinControl* Parent, const String& Caption, int32_t Left, int32_t Top,
                                  int32_t Width, TNotifyEvent OnClick) {
  auto* c = new TCheckBox(this);
  c->SetParent(Parent);
  c->SetBounds(Left, Top, Width, 17);
  c->SetCaption(Caption);
  c->OnClick = std::move(OnClick);
  return c;
}

TPanel* TfIOPreviews::AddColorPanel(TWinControl* Parent, int32_t Left, int32_t Top, TNotifyEvent OnClick) {
  auto* p = new TPanel(this);
  p->SetParent(Parent);
  p->SetBounds(Left, Top, 41, 21);
  p->SetBevelOuter(bvLowered);
  p->SetParentBackground(false);  // the panel paints its colour itself
  p->SetCaption("");
  p->OnClick = std::move(OnClick);
  return p;
}

TGroupBox* TfIOPreviews::AddGroup(TWinControl* Parent, const String& Caption, int32_t Left, int32_t Top,
                                  int32_t Width, int32_t Height) {
  auto* g = new TGroupBox(this);
  g->SetParent(Parent);
  g->SetBounds(Left, Top, Width, Height);
  g->SetCaption(Caption);
  return g;
}

// Associate must already exist and sit in the same Parent. The limit is set before the edit is
// attached, so the pair starts with its final range: 100 by default for the smoothing factor, 1000
// for the image indexes.
TUpDown* TfIOPreviews::AddUpDown(TWinControl* Parent, TEdit* Associate, int32_t Max) {
  auto* u = new TUpDown(this);
  u->SetParent(Parent);
  u->SetMax(Max);
  u->SetAssociate(Associate);
  return u;
}

// Top, height and range are fixed here; 0..100 with a tick every 5 gives 21 ticks. The JPEG 2000
// slider needs a finer range and is built separately in BuildOtherPages.
TTrackBar* TfIOPreviews::AddTrackBar(TWinControl* Parent, int32_t Left, int32_t Width, TNotifyEvent OnChange) {
  auto* t = new TTrackBar(this);
  t->SetParent(Parent);
  t->SetBounds(Left, 4, Width, 26);
  t->SetMax(100);
  t->SetFrequency(5);
  t->OnChange = std::move(OnChange);
  return t;
}

// Slot is the index that ties these four labels to a page, so it must equal the position of Page
// in PageOfSlot. With Top = 40 the captions stand at 40 and 80 and their values at 56 and 96. The
// "---" stays until a size is known.
void TfIOPreviews::AddSizeLabels(TTabSheet* Page, size_t Slot, int32_t Top) {
  TSizeLabels& s = SizeLabels[Slot];
  s.OriginalCaption = AddLabel(Page, "Original size:", kSizeLeft, Top);
  s.Original = AddLabel(Page, "---", kSizeLeft, Top + 16);
  s.CompressedCaption = AddLabel(Page, "Compressed size:", kSizeLeft, Top + 40);
  s.Compressed = AddLabel(Page, "---", kSizeLeft, Top + 56);
}

// Order matters here: the views come before the TVistrelIO objects built on them, PageControl1
// before the pages, and all the pages before the closing settings, which touch the sliders. The
// form owns the controls and frees them, so the handlers can capture the bare this pointer.
void TfIOPreviews::BuildForm() {
  SetBorderStyle(bsDialog);
  SetPosition(poScreenCenter);
  SetCaption("Parameters preview");
  SetClientWidth(527);
  SetClientHeight(425);
  GetFont()->SetName("MS Sans Serif");
  GetFont()->SetSize(8);
  OnActivate = [this](TObject* s) { FormActivate(s); };
  OnResize = [this](TObject* s) { FormResize(s); };

  Image1 = new TImage(this);
  Image1->SetParent(this);
  Image1->SetAlign(alClient);

  Label1 = AddLabel(this, "Source:", 8, 7);
  Label2 = AddLabel(this, "Result:", 227, 7);
  Vistrel1 = new TVistrelView(this);
  Vistrel1->SetParent(this);
  Vistrel1->SetBounds(8, 23, 191, 129);
  Vistrel1->SetBackground(clWhite);
  // Only the source view is given mouse zooming and scrolling and a view-change handler. Both
  // views report to Vistrel1Progress, so the single progress bar serves them both.
  Vistrel1->SetMouseInteract(TVXMouseInteract{miZoom, miScroll});
  Vistrel1->OnViewChange = [this](TObject* s, int32_t c) { Vistrel1ViewChange(s, c); };
  Vistrel1->SetOnProgress([this](TObject* s, int32_t p) { Vistrel1Progress(s, p); });
  Vistrel2 = new TVistrelView(this);
  Vistrel2->SetParent(this);
  Vistrel2->SetBounds(227, 23, 191, 129);
  Vistrel2->SetBackground(clWhite);
  Vistrel2->SetOnProgress([this](TObject* s, int32_t p) { Vistrel1Progress(s, p); });
  // Each TVistrelIO is owned by the view passed to its constructor, so the form keeps plain
  // pointers and must not delete them.
  FSourceIO = new TVistrelIO(Vistrel1);
  FSourceIO->SetAttachedVistrel(Vistrel1);
  FResultIO = new TVistrelIO(Vistrel2);
  FResultIO->SetAttachedVistrel(Vistrel2);

  ProgressBar1 = new TProgressBar(this);
  ProgressBar1->SetParent(this);
  ProgressBar1->SetBounds(8, 157, 410, 10);

  // The buttons share one column: 432 + 87 = 519 leaves a margin of 8 in the client width of 527.
  auto button = [this](const char* caption, int32_t top) {
    auto* b = new TButton(this);
    b->SetParent(this);
    b->SetBounds(432, top, 87, 23);
    b->SetCaption(caption);
    return b;
  };
  Button1 = button("OK", 23);
  Button1->SetDefault(true);
  // The modal result closes the dialog, and VXRunPreviewsDialog compares it with mrOk. Cancel
  // needs no click handler for the same reason. Preview and Apply have no modal result, so the
  // dialog stays open after them.
  Button1->SetModalResult(mrOk);
  Button1->OnClick = [this](TObject* s) { Button1Click(s); };
  Button2 = button("Cancel", 51);
  Button2->SetCancel(true);
  Button2->SetModalResult(mrCancel);
  Button3 = button("&Preview", 84);
  Button3->OnClick = [this](TObject* s) { Button3Click(s); };
  Button4 = button("&Apply", 114);
  Button4->OnClick = [this](TObject* s) { Button4Click(s); };

  chkLockPreview = AddCheck(this, "Lock Preview", 12, 398, 365, [this](TObject* s) { SpeedButton1Click(s); });
  chkLockPreview->SetHint("Automatically updates your preview with the changes you have selected");
  chkLockPreview->SetShowHint(false);

  PageControl1 = new TPageControl(this);
  PageControl1->SetParent(this);
  PageControl1->SetBounds(8, 172, 417, 217);
  PageControl1->SetHotTrack(true);
  PageControl1->OnChange = [this](TObject* s) { PageControl1Change(s); };
  // This event comes before the switch and passes its flag by reference, so the handler is able to
  // refuse the change of page; OnChange follows once the new page is active.
  PageControl1->OnChanging = [this](TObject* s, bool& allow) { PageControl1Changing(s, allow); };
  ColorDialog1 = new TColorDialog(this);

  // These four calls fix the order of the tabs, and the slots 0 to 10 are handed out in the same
  // order.
  BuildJPEGPages();
  BuildTIFFPages();
  BuildGIFPages();
  BuildOtherPages();

  // What the form's creation handler sets.
  for (TVistrelIO* io : {FSourceIO, FResultIO}) {
    TFont* f = io->GetPreviewFont();
    f->SetCharset(1);
    f->SetColor(clWindowText);
    // A height of -11 pixels matches the form's own 8 point font at 96 dpi: 8 * 96 / 72 = 10.67,
    // rounded up.
    f->SetHeight(-11);
    f->SetName("MS Sans Serif");
    f->SetStyle(TFontStyles{});
  }
  for (TTrackBar* t : {TrackBar13, TrackBar2, TrackBar1}) t->SetThumbLength(10);
  // Apply starts disabled because nothing has been edited yet; ValuesChanged enables it. Whether
  // the button is visible at all is decided separately by the run's ApplyButton.
  Button4->SetEnabled(false);
  DitherMethod = 1;
  FActivated = false;
}

void TfIOPreviews::BuildJPEGPages() {
  // One handler serves the slider, both lists and both check boxes of the full page, so it cannot
  // rely on a particular sender. The two edits go to Edit22Change instead.
  auto jpegChange = [this](TObject* s) { TrackBar13Change(s); };
  TabSheetJPEG1 = AddPage("JPEG");
  AddLabel(TabSheetJPEG1, "Quality:", 8, 10);
  Edit22 = AddEdit(TabSheetJPEG1, 110, 6, 40, [this](TObject* s) { Edit22Change(s); });
  TrackBar13 = AddTrackBar(TabSheetJPEG1, 154, 130, jpegChange);
  GroupBoxJPEGAdvanced = AddGroup(TabSheetJPEG1, " Advanced ", 8, 36, 276, 140);
  AddLabel(GroupBoxJPEGAdvanced, "DCT method:", 8, 22);
  ComboBox1 = AddCombo(GroupBoxJPEGAdvanced, {"ISLOW", "IFAST", "FLOAT"}, 130, 18, 100, jpegChange);
  AddLabel(GroupBoxJPEGAdvanced, "Smoothing factor:", 8, 50);
  Edit23 = AddEdit(GroupBoxJPEGAdvanced, 130, 46, 44, [this](TObject* s) { Edit22Change(s); });
  UpDown11 = AddUpDown(GroupBoxJPEGAdvanced, Edit23);
  AddLabel(GroupBoxJPEGAdvanced, "Photometric:", 8, 78);
  ComboBox13 = AddCombo(GroupBoxJPEGAdvanced, {"RGB", "GrayScale", "YCbCr", "CMYK", "YCbCrK"}, 130, 74, 100,
                        jpegChange);
  CheckBox2 = AddCheck(GroupBoxJPEGAdvanced, "&Optimal Huffman", 8, 106, 130, jpegChange);
  CheckBox3 = AddCheck(GroupBoxJPEGAdvanced, "P&rogressive", 140, 106, 120, jpegChange);
  AddSizeLabels(TabSheetJPEG1, 0, 40);

  TabSheetJPEG2 = AddPage("JPEG");
  AddLabel(TabSheetJPEG2, "Quality:", 8, 10);
  Edit16 = AddEdit(TabSheetJPEG2, 110, 6, 40, [this](TObject* s) { Edit16Change(s); });
  // The slider runs to 154 + 230 = 384, across the column of the size labels. That works because
  // it ends at 4 + 26 = 30 and the labels start at 40.
  TrackBar2 = AddTrackBar(TabSheetJPEG2, 154, 230, [this](TObject* s) { TrackBar2Change(s); });
  AddSizeLabels(TabSheetJPEG2, 1, 40);
}

void TfIOPreviews::BuildTIFFPages() {
  auto tiffChange = [this](TObject* s) { ComboBox2Click(s); };
  TabSheetTIFF1 = AddPage("TIFF");
  AddLabel(TabSheetTIFF1, "Compression:", 8, 8);
  // Wide enough for "UNCOMPRESSED" whole beside the list's arrow.
  ComboBox2 = AddCombo(TabSheetTIFF1, {}, 88, 4, 118, tiffChange);
  AddLabel(TabSheetTIFF1, "Image index:", 214, 8);
  Edit1 = AddEdit(TabSheetTIFF1, 288, 4, 44, tiffChange);
  UpDown1 = AddUpDown(TabSheetTIFF1, Edit1, 1000);
  AddLabel(TabSheetTIFF1, "Photometric:", 8, 34);
  // TIOTiffChoice holds positions in this list and in the colours list, so inserting or reordering
  // items changes what those numbers mean. Counted from 0, RGB is item 2 and CMYK item 5.
  ComboBox3 = AddCombo(TabSheetTIFF1,
                       {"WHITEISZERO/Gray", "BLACKISZERO/Gray", "RGB", "RGBPALETTE", "TRANSPMASK", "CMYK", "YCBCR",
                        "CIELAB"},
                       88, 30, 110, tiffChange);
  AddLabel(TabSheetTIFF1, "Colors:", 206, 34);
  ComboBox4 = AddCombo(TabSheetTIFF1, {"B/W", "16", "256", "65536", "16M"}, 280, 30, 64, tiffChange);
  GroupBox1 = AddGroup(TabSheetTIFF1, " Scanned document info ", 8, 58, 280, 124);
  AddLabel(GroupBox1, "Name:", 8, 20);
  Edit4 = AddEdit(GroupBox1, 96, 16, 176, tiffChange);
  AddLabel(GroupBox1, "Description:", 8, 44);
  Edit5 = AddEdit(GroupBox1, 96, 40, 176, tiffChange);
  AddLabel(GroupBox1, "Page name:", 8, 68);
  Edit6 = AddEdit(GroupBox1, 96, 64, 176, tiffChange);
  AddLabel(GroupBox1, "Page number:", 8, 96);
  Edit7 = AddEdit(GroupBox1, 96, 92, 40, tiffChange);
  AddLabel(GroupBox1, "of", 142, 96);
  Edit8 = AddEdit(GroupBox1, 160, 92, 40, tiffChange);
  AddLabel(TabSheetTIFF1, "Horiz. Position (inch):", 296, 112);
  Edit2 = AddEdit(TabSheetTIFF1, 296, 128, 50, tiffChange);
  AddLabel(TabSheetTIFF1, "Vert. Position (inch):", 296, 152);
  Edit3 = AddEdit(TabSheetTIFF1, 296, 168, 50, tiffChange);
  AddSizeLabels(TabSheetTIFF1, 2, 8);
  // The usual column at 292 is taken here by the image index, colours and position edits, the
  // widest of which ends at 296 + 50 = 346. The labels therefore move to 352.
  SizeLabels[2].OriginalCaption->SetLeft(352);
  SizeLabels[2].Original->SetLeft(352);
  SizeLabels[2].CompressedCaption->SetLeft(352);
  SizeLabels[2].Compressed->SetLeft(352);
  // Moves the block below the two rows of lists, the lower of which ends at 30 + 21 = 51: the tops
  // 8, 24, 48 and 64 become 58, 74, 98 and 114.
  for (TLabel* l : {SizeLabels[2].OriginalCaption, SizeLabels[2].Original, SizeLabels[2].CompressedCaption,
                    SizeLabels[2].Compressed})
    l->SetTop(l->GetTop() + 50);

  TabSheetTIFF2 = AddPage("TIFF");
  AddLabel(TabSheetTIFF2, "Compression:", 8, 8);
  // The list is left empty because the TIFF compressions on offer depend on whether LZW is
  // available; TIOTiffCompressionList pairs the item texts with their codes.
  ComboBox16 = AddCombo(TabSheetTIFF2, {}, 88, 4, 118, [this](TObject* s) { ComboBox16Change(s); });
  AddLabel(TabSheetTIFF2, "Colors:", 8, 34);
  ComboBox17 = AddCombo(TabSheetTIFF2, {"2", "16", "256", "16777216"}, 88, 30, 110,
                        [this](TObject* s) { ComboBox16Change(s); });
  AddSizeLabels(TabSheetTIFF2, 3, 8);
}

void TfIOPreviews::BuildGIFPages() {
  auto gifChange = [this](TObject* s) { ComboBox5Click(s); };
  TabSheetGIF1 = AddPage("GIF");
  AddLabel(TabSheetGIF1, "Image index:", 8, 8);
  Edit9 = AddEdit(TabSheetGIF1, 100, 4, 44, gifChange);
  UpDown2 = AddUpDown(TabSheetGIF1, Edit9, 1000);
  AddLabel(TabSheetGIF1, "Colors:", 8, 34);
  // Item i stands for i + 1 bits per pixel: item 0 is 2 colours, item 3 is 16 and item 7 is 256.
  // The simplified page's list must keep the same order.
  ComboBox5 = AddCombo(TabSheetGIF1, {"B/W", "4", "8", "16", "32", "64", "128", "256"}, 100, 30, 64, gifChange);
  CheckBox4 = AddCheck(TabSheetGIF1, "&Transparent:", 8, 58, 100, gifChange);
  Label34 = AddLabel(TabSheetGIF1, "Transparent color:", 112, 60);
  Panel3 = AddColorPanel(TabSheetGIF1, 212, 56, [this](TObject* s) { Panel3Click(s); });
  CheckBox5 = AddCheck(TabSheetGIF1, "I&nterlaced:", 8, 84, 100, gifChange);
  AddLabel(TabSheetGIF1, "Background:", 112, 86);
  Panel4 = AddColorPanel(TabSheetGIF1, 212, 82, [this](TObject* s) { Panel4Click(s); });
  GroupBoxGIFAdvanced = AddGroup(TabSheetGIF1, " Advanced ", 8, 108, 276, 76);
  AddLabel(GroupBoxGIFAdvanced, "Horiz. Position:", 8, 20);
  Edit10 = AddEdit(GroupBoxGIFAdvanced, 100, 16, 44, gifChange);
  AddLabel(GroupBoxGIFAdvanced, "Vert. Position:", 150, 20);
  Edit11 = AddEdit(GroupBoxGIFAdvanced, 226, 16, 44, gifChange);
  AddLabel(GroupBoxGIFAdvanced, "Delay time:", 8, 48);
  Edit12 = AddEdit(GroupBoxGIFAdvanced, 100, 44, 44, gifChange);
  // The unit of the GIF delay: 250 means 2.5 seconds. This text has no entry in the LocalizeLabels
  // table and stays the same in every language.
  AddLabel(GroupBoxGIFAdvanced, "1/100 s", 150, 48);
  AddSizeLabels(TabSheetGIF1, 4, 40);

  TabSheetGIF2 = AddPage("GIF");
  AddLabel(TabSheetGIF2, "Colors:", 8, 8);
  ComboBox18 = AddCombo(TabSheetGIF2, {"B/W", "4", "8", "16", "32", "64", "128", "256"}, 100, 4, 64,
                        [this](TObject* s) { ComboBox18Change(s); });
  AddSizeLabels(TabSheetGIF2, 5, 40);
}

// These formats have one page each, without a simplified twin. The labels and groups kept in
// fields can be reached individually later; the others are found only through the form's component
// list.
void TfIOPreviews::BuildOtherPages() {
  TabSheetBMP1 = AddPage("BMP");
  AddLabel(TabSheetBMP1, "Compression:", 8, 8);
  ComboBox6 = AddCombo(TabSheetBMP1, {"UNCOMPRESSED", "RLE"}, 100, 4, 120, [this](TObject* s) { ComboBox6Change(s); });
  AddLabel(TabSheetBMP1, "Colors:", 8, 34);
  ComboBox7 = AddCombo(TabSheetBMP1, {"B/W", "16", "256", "16M", "16M (32bit)"}, 100, 30, 120,
                       [this](TObject* s) { ComboBox6Change(s); });
  AddSizeLabels(TabSheetBMP1, 6, 40);

  TabSheetPCX1 = AddPage("PCX");
  AddLabel(TabSheetPCX1, "Compression:", 8, 8);
  ComboBox8 = AddCombo(TabSheetPCX1, {"UNCOMPRESSED", "RLE"}, 100, 4, 120, [this](TObject* s) { ComboBox8Change(s); });
  AddLabel(TabSheetPCX1, "Colors:", 8, 34);
  ComboBox9 = AddCombo(TabSheetPCX1, {"B/W", "16", "256", "16M"}, 100, 30, 120,
                       [this](TObject* s) { ComboBox8Change(s); });
  AddSizeLabels(TabSheetPCX1, 7, 40);

  auto pngChange = [this](TObject* s) { ComboBox10Change(s); };
  TabSheetPNG1 = AddPage("PNG");
  AddLabel(TabSheetPNG1, "Colors:", 8, 8);
  ComboBox10 = AddCombo(TabSheetPNG1, {"B/W", "256", "16M"}, 100, 4, 80, pngChange);
  LabelPNGBackground = AddLabel(TabSheetPNG1, "Background:", 8, 38);
  Panel1 = AddColorPanel(TabSheetPNG1, 100, 34, [this](TObject* s) { Panel1Click(s); });
  GroupBoxPNGAdvanced = AddGroup(TabSheetPNG1, " Advanced ", 8, 64, 276, 104);
  AddLabel(GroupBoxPNGAdvanced, "Filter:", 8, 22);
  ComboBox11 = AddCombo(GroupBoxPNGAdvanced, {"None", "Sub", "Paeth"}, 100, 18, 80, pngChange);
  CheckBox6 = AddCheck(GroupBoxPNGAdvanced, "I&nterlaced", 8, 48, 120, pngChange);
  AddLabel(GroupBoxPNGAdvanced, "Compression:", 8, 76);
  // The ten items stand at positions 0 to 9, so the position equals the level shown, with "None"
  // as 0 and "Max" as 9. An item added in front would shift them all.
  ComboBox12 = AddCombo(GroupBoxPNGAdvanced, {"None", "1", "2", "3", "4", "5", "6", "7", "8", "Max"}, 100, 72, 80,
                        pngChange);
  AddSizeLabels(TabSheetPNG1, 8, 40);

  auto tgaChange = [this](TObject* s) { ComboBox14Click(s); };
  TabSheetTGA1 = AddPage("TGA");
  AddLabel(TabSheetTGA1, "Colors:", 8, 8);
  ComboBox14 = AddCombo(TabSheetTGA1, {"B/W", "256", "16M"}, 100, 4, 80, tgaChange);
  LabelTGABackground = AddLabel(TabSheetTGA1, "Background:", 8, 38);
  Panel5 = AddColorPanel(TabSheetTGA1, 100, 34, [this](TObject* s) { Panel5Click(s); });
  CheckBox1 = AddCheck(TabSheetTGA1, "Compression:", 8, 62, 120, tgaChange);
  LabelTGAName = AddLabel(TabSheetTGA1, "Name:", 8, 92);
  Edit13 = AddEdit(TabSheetTGA1, 100, 88, 180, tgaChange);
  LabelTGADescription = AddLabel(TabSheetTGA1, "Description:", 8, 120);
  Edit14 = AddEdit(TabSheetTGA1, 100, 116, 180, tgaChange);
  AddSizeLabels(TabSheetTGA1, 9, 40);

  TabSheetJ20001 = AddPage("JPEG2000");
  AddLabel(TabSheetJ20001, "Rate:", 8, 10);
  Edit15 = AddEdit(TabSheetJ20001, 100, 6, 44, [this](TObject* s) { Edit15Change(s); });
  // Built by hand because AddTrackBar fixes the range at 100; here it is 0..1000 with a tick every
  // 20. The right edge, 148 + 136 = 284, stays clear of the size labels.
  TrackBar1 = new TTrackBar(this);
  TrackBar1->SetParent(TabSheetJ20001);
  TrackBar1->SetBounds(148, 4, 136, 26);
  TrackBar1->SetMax(1000);
  TrackBar1->SetFrequency(20);
  TrackBar1->OnChange = [this](TObject* s) { TrackBar1Change(s); };
  LabelJ2000Photometric = AddLabel(TabSheetJ20001, "Photometric:", 8, 38);
  ComboBox15 = AddCombo(TabSheetJ20001, {"GrayScale", "RGB", "YCbCr"}, 100, 34, 100,
                        [this](TObject* s) { TrackBar1Change(s); });
  AddSizeLabels(TabSheetJ20001, 10, 40);
}

// The order of this array is the meaning of a slot and must match the numbers passed to
// AddSizeLabels: 0 and 1 JPEG, 2 and 3 TIFF, 4 and 5 GIF, then BMP, PCX, PNG, TGA and JPEG 2000 up
// to 10. Slot must be below 11. A new page needs an entry here, a larger SizeLabels array and its
// own AddSizeLabels call.
TTabSheet* TfIOPreviews::PageOfSlot(size_t Slot) const {
  const std::array<TTabSheet*, 11> pages = {TabSheetJPEG1, TabSheetJPEG2, TabSheetTIFF1, TabSheetTIFF2,
                                            TabSheetGIF1,  TabSheetGIF2,  TabSheetBMP1,  TabSheetPCX1,
                                            TabSheetPNG1,  TabSheetTGA1,  TabSheetJ20001};
  return pages[Slot];
}

// Finds the slot by comparing page pointers. The result is -1 when the active page is none of the
// eleven, for instance when no page is active, so test it before using it as an index.
int32_t TfIOPreviews::ActiveSlot() const {
  for (size_t i = 0; i < SizeLabels.size(); ++i)
    if (PageOfSlot(i) == PageControl1->GetActivePage()) return static_cast<int32_t>(i);
  return -1;
}

// Expects a freshly built form, since LocalizeLabels recognises labels by their English text.
// "Source:" and "Result:" are not in its table and are set here directly.
void TfIOPreviews::LocalizeForm(TMsgLanguage Language) {
  auto word = [Language](uint8_t n) { return VXGetMessage(n, Language); };
  SetCaption(word(37));
  Label1->SetCaption(word(1) + ":");
  Label2->SetCaption(word(2) + ":");
  Button2->SetCaption(word(4));
  Button1->SetCaption(word(3));
  Button3->SetCaption(word(0));
  chkLockPreview->SetCaption(word(5));
  Button4->SetCaption(word(120));
  LocalizeLabels(Language);
  // The ampersand marks the first letter as the access key, giving "&Cancel" in English. The
  // Cancel button itself gets the bare word.
  PaletteCancelCaption = String(1, '&');
  PaletteCancelCaption += word(4);
}

// Labels are matched by their English caption, so each word reaches every label
// that shows it, whichever page it is on.
void TfIOPreviews::LocalizeLabels(TMsgLanguage Language) {
  struct Word {
    const char* English;
    uint8_t Number;
    const char* Suffix;
  };
  // The messages carry no colon, so the suffix restores it; "of" has none. The comparison is
  // exact, which keeps "Horiz. Position:" and "Horiz. Position (inch):" apart. One entry can serve
  // many labels: "Compression:" translates five, on the TIFF, BMP, PCX and PNG pages.
  static constexpr Word words[] = {
      {"Quality:", 38, ":"},       {"DCT method:", 39, ":"},        {"Smoothing factor:", 40, ":"},
      {"Photometric:", 49, ":"},   {"Original size:", 43, ":"},     {"Compressed size:", 44, ":"},
      {"Rate:", 123, ":"},         {"Compression:", 47, ":"},       {"Image index:", 48, ":"},
      {"Name:", 51, ":"},          {"Description:", 52, ":"},       {"Page name:", 53, ":"},
      {"Page number:", 54, ":"},   {"of", 55, ""},                  {"Horiz. Position (inch):", 56, ":"},
      {"Vert. Position (inch):", 57, ":"}, {"Colors:", 58, ":"},    {"Transparent color:", 60, ":"},
      {"Background:", 62, ":"},    {"Horiz. Position:", 63, ":"},   {"Vert. Position:", 64, ":"},
      {"Delay time:", 65, ":"},    {"Filter:", 66, ":"},
  };
  for (int32_t i = 0; i < GetComponentCount(); ++i) {
    auto* l = dynamic_cast<TLabel*>(GetComponent(i));
    if (!l) continue;
    for (const Word& w : words)
      if (l->GetCaption() == w.English) l->SetCaption(VXGetMessage(w.Number, Language) + w.Suffix);
  }
  auto word = [Language](uint8_t n) { return VXGetMessage(n, Language); };
  CheckBox2->SetCaption(word(42));
  CheckBox3->SetCaption(word(46));
  CheckBox1->SetCaption(word(47));
  CheckBox4->SetCaption(word(59));
  // Message 61 serves the GIF and the PNG check box alike; only the GIF caption ends in a colon.
  CheckBox5->SetCaption(word(61) + ":");
  CheckBox6->SetCaption(word(61));
  // A group box's caption stands between blanks on its frame line.
  auto framed = [&word](uint8_t n) {
    String s(1, ' ');
    s += word(n);
    s.push_back(' ');
    return s;
  };
  for (TGroupBox* g : {GroupBoxJPEGAdvanced, GroupBoxGIFAdvanced, GroupBoxPNGAdvanced}) g->SetCaption(framed(45));
  GroupBox1->SetCaption(framed(50));
}

// Runs the dialog from creation to destruction. The settings and EditedParams go in first, because
// SetPageSet may have to look up the format of the parameter set. False means either that the user
// did not confirm or that no page applied and nothing was shown.
bool VXRunPreviewsDialog(const TVXPreviewsRun& Run, TIOParamsVals* Params, TVXBitmap* Source, uint16_t Pages) {
  // No owner is given: the unique_ptr alone deletes the form, also when something below throws.
  auto form = std::make_unique<TfIOPreviews>(nullptr);
  form->LockAtStart = Run.LockAtStart;
  form->Button4->SetVisible(Run.ApplyButton);
  // Assigned in both cases because the form's own default is true; the full layout depends on
  // false being written here.
  form->Simplified = Run.Simplified;
  if (Run.Simplified) {
    const int32_t ppi = Screen->GetPixelsPerInch();
    // Sizes are scaled by the screen's resolution. At 96 dpi the page control becomes 96 * 61 / 48
    // = 122 pixels high, and the form 96 * 3.75 = 360 with the default height.
    form->PageControl1->SetHeight(Trunc(ppi * 61.0 / 48.0));
    form->SetHeight(Trunc(ppi * Run.SimplifiedHeightInches));
  }
  form->DitherMethod = Run.DitherMethod;
  form->EditedParams = Params;
  form->LocalizeForm(Run.Language);
  // Without a font in the run, the form keeps the one set in BuildForm.
  if (Run.Font) form->GetFont()->Assign(Run.Font);
  form->SetSourceImage(Source);
  bool result = false;
  if (form->SetPageSet(Pages)) {
    // Called last, so the component's event sees the form complete, with its texts, picture and
    // pages, and can still adjust it before it appears.
    if (Run.BeforeShow) Run.BeforeShow(form.get());
    result = form->ShowModal() == mrOk;
  }
  // Destroying the form stops the work that still reads Source. It happens before the return, so
  // the caller may change or free the picture as soon as this function is back.
  form.reset();
  return result;
}
