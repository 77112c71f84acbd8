// The parameters dialog's behaviour: the working copy and its pages, the
// coupling rules between controls, the live preview and writing back.
#include <algorithm>
#include <cmath>

#include "iopreviews.h"
#include "rtltypes.h"
#include "sysutils.h"
#include "vistrelio.h"
#include "vistrelproc.h"
#include "vistrelview.h"
#include "vxcolor.h"
#include "vxpaldlg.h"
#include "vxsettings.h"
#include "vxshadows.h"
#include "vxstreams.h"
#include "winpaint.h"

namespace {

// Page slots, in the order of SizeLabels.
enum : size_t { sJPEG1, sJPEG2, sTIFF1, sTIFF2, sGIF1, sGIF2, sBMP, sPCX, sPNG, sTGA, sJ2000 };

// Indexed by slot number, so the entries must stay in the order of the enum. The two variants of
// JPEG, TIFF and GIF share one page bit, which means the bit alone cannot tell which variant to
// show; FormActivate decides that by the slots it walks.
constexpr uint16_t kSlotPages[11] = {ioppJPEGPage, ioppJPEGPage, ioppTIFFPage, ioppTIFFPage, ioppGIFPage, ioppGIFPage,
                                     ioppBMPPage,  ioppPCXPage,  ioppPNGPage,  ioppTGAPage,  ioppJ2000Page};

// Packs red into the lowest byte and blue into the third, so r=1, g=2, b=3 becomes 0x030201.
TColor ToColor(const TVXRGB& c) { return static_cast<TColor>(c.r | (c.g << 8) | (c.b << 16)); }

// Surrounding blanks are dropped first. Text that is still no number, an empty edit included,
// yields Default, so the change handlers can run while the user is half way through typing.
int32_t IntOf(TControl* Edit, int32_t Default) { return StrToIntDef(Trim(Edit->GetText()), Default); }

// std::clamp requires lo not to exceed hi, so callers must pass an ordered range.
int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return std::clamp(v, lo, hi); }

// Limits the row to those the list has: a row past the end selects the last one. For an empty list
// both limits are -1, which selects nothing.
void SetItem(TComboBox* c, int32_t Item) { c->SetItemIndex(Clamp(Item, -1, c->GetItems()->GetCount() - 1)); }

// Bits and samples of a colours item: "B/W", "16", "256", then true colour.
void BitsOfColorsItem(int32_t Item, int32_t& Bits, int32_t& Samples) {
  // A row outside 0 to 2, a negative one included, falls into the default case and counts as true
  // colour.
  switch (Item) {
    case 0: Bits = 1, Samples = 1; break;
    case 1: Bits = 4, Samples = 1; break;
    case 2: Bits = 8, Samples = 1; break;
    default: Bits = 8, Samples = 3; break;
  }
}

// PNG and TGA: "B/W", "256", "16M".
void BitsOfThreeItems(int32_t Item, int32_t& Bits, int32_t& Samples) {
  switch (Item) {
    case 0: Bits = 1, Samples = 1; break;
    case 1: Bits = 8, Samples = 1; break;
    default: Bits = 8, Samples = 3; break;
  }
}

// The reverse of BitsOfThreeItems, but it accepts more: one sample of 4 or 16 bits also maps to
// row 1. Two samples, or none, match no row, so the earlier choice is kept.
int32_t ThreeItemsOf(const TIOParamsVals& p, int32_t Previous) {
  if (p.SamplesPerPixel == 1) return p.BitsPerSample == 1 ? 0 : 1;
  if (p.SamplesPerPixel >= 3) return 2;
  return Previous;
}

// Derives Samples and Bits from the other two fields. Both functions that couple photometric and
// colours end with it, and ReadTIFFControls uses it too, so the depth rule lives in one place.
void TiffSamplesOf(TIOTiffChoice& c) {
  // Photometric 5 is TIFF's separated (CMYK) model, which needs four samples whatever the colours
  // row says.
  if (c.Photometric == 5) {
    c.Samples = 4, c.Bits = 8;
    return;
  }
  // One column per colours row: row 3 is a single 16-bit sample and row 4 is three 8-bit samples.
  // The simplified page has no 16-bit row and uses a shorter table of its own in ComboBox16Change.
  static constexpr int32_t samples[5] = {1, 1, 1, 1, 3}, bits[5] = {1, 4, 8, 16, 8};
  const int32_t i = Clamp(c.Colors, 0, 4);
  c.Samples = samples[i];
  c.Bits = bits[i];
}

}  // namespace

// ---- tables ----------------------------------------------------------------------

TIOTiffCompressionList IOTiffCompressionList(bool LZWAvailable) {
  // Items and Codes are filled in step, so a row number is valid for both. Rows are not codes:
  // with LZW the JPEG code 7 sits in row 6, without it in row 5. Convert through IndexOfCode and
  // CodeOfIndex instead of using a row as a code.
  TIOTiffCompressionList l;
  const struct {
    const char* Text;
    uint8_t Code;
  } all[] = {{"UNCOMPRESSED", 0}, {"CCITT1D", 1}, {"G3FAX1D", 2}, {"G3FAX2D", 3}, {"G4FAX", 4},
             {"LZW", 5},          {"JPEG", 7},    {"PACKBITS", 8}, {"ZIP", 9}};
  for (const auto& e : all) {
    if (e.Code == 5 && !LZWAvailable) continue;
    l.Items.push_back(e.Text);
    l.Codes.push_back(e.Code);
  }
  return l;
}

// A code the list does not hold, such as 6, gives row 0, which is UNCOMPRESSED.
int32_t TIOTiffCompressionList::IndexOfCode(int32_t Code) const {
  // Without an LZW encoder the nearest lossless choice stands in for it.
  if (Code == 5 && std::find(Codes.begin(), Codes.end(), 5) == Codes.end()) Code = 8;
  const auto it = std::find(Codes.begin(), Codes.end(), Code);
  return it == Codes.end() ? 0 : static_cast<int32_t>(it - Codes.begin());
}

// An index outside the list, such as the -1 of an empty selection, gives code 0. Passing a code
// through IndexOfCode and back through here therefore turns it into one the list offers: without
// LZW, 5 becomes row 6 and comes back as 8.
uint8_t TIOTiffCompressionList::CodeOfIndex(int32_t Index) const {
  return Index >= 0 && Index < static_cast<int32_t>(Codes.size()) ? Codes[static_cast<size_t>(Index)] : 0;
}

// The photometric value is the user's choice here and stays as it is; the colours row gives way.
// With photometric 1 and row 4, for example, the row becomes 2 and the result is one 8-bit sample.
// Photometric 4 leaves the row alone.
TIOTiffChoice IOTiffChoosePhotometric(int32_t Photometric, int32_t Colors) {
  TIOTiffChoice c{Photometric, Colors, 0, 0};
  if (Photometric == 0 || Photometric == 1) {
    // Bilevel fits both grey models and is kept; the other rows become the 8-bit one.
    if (Colors > 0) c.Colors = 2;
  } else if (Photometric == 2 || Photometric == 5 || Photometric == 6 || Photometric == 7) {
    c.Colors = 4;
  } else if (Photometric == 3) {
    c.Colors = 2;
  }
  TiffSamplesOf(c);
  return c;
}

// The opposite direction of IOTiffChoosePhotometric: the colours row stays and the photometric
// value gives way.
TIOTiffChoice IOTiffChooseColors(int32_t Photometric, int32_t Colors) {
  TIOTiffChoice c{Photometric, Colors, 0, 0};
  // Two colours need photometric 0 or 1, so 6 becomes 1 while 0 stays 0. Sixteen colours need the
  // palette model, 3. For 256 colours 0, 1 and 3 can stay, while RGB (2) and everything above 3
  // become 3.
  if (Colors == 0) c.Photometric = std::min(Photometric, 1);
  else if (Colors == 1) c.Photometric = 3;
  else if (Colors == 2) c.Photometric = Photometric == 2 ? 3 : std::min(Photometric, 3);
  TiffSamplesOf(c);
  return c;
}

// ---- caller protocol ----------------------------------------------------------------

bool TfIOPreviews::SetPageSet(uint16_t PageSet) {
  // The edited parameters must be attached before this call when ioppCurrentPage is requested,
  // since the page is looked up from their file type. Without them type 0 is used, which adds no
  // page.
  FPageSet = PageSet;
  if (FPageSet & ioppCurrentPage) {
    switch (EditedParams ? EditedParams->FileType : 0) {
      case vxftTIFF: FPageSet |= ioppTIFFPage; break;
      case vxftGIF: FPageSet |= ioppGIFPage; break;
      case vxftJPEG: FPageSet |= ioppJPEGPage; break;
      case vxftPCX: FPageSet |= ioppPCXPage; break;
      case vxftBMP: FPageSet |= ioppBMPPage; break;
      case vxftPNG: FPageSet |= ioppPNGPage; break;
      case vxftTGA: FPageSet |= ioppTGAPage; break;
      case vxftJP2:
      case vxftJ2K: FPageSet |= ioppJ2000Page; break;
      default: break;
    }
  }
  // The result is false when the current page was the only request and the file type has no page
  // to offer.
  return FPageSet != ioppCurrentPage;
}

void TfIOPreviews::SetSourceImage(TVXBitmap* Bitmap) {
  if (!Bitmap) return;
  // The product is formed in 64 bits because 50000 by 50000 pixels is 2.5 billion, more than a
  // signed 32-bit integer holds. A picture above the limit is only referenced through the pointer,
  // so it must outlive its use by the dialog; a smaller one is assigned to the left view at once.
  if (int64_t{Bitmap->GetWidth()} * Bitmap->GetHeight() > kVXPreviewDirectPixels) {
    FFullSource = Bitmap;
  } else {
    FFullSource = nullptr;
    Vistrel1->GetImageBitmap()->Assign(Bitmap);
    Vistrel1->Update();
  }
  // Replaces an earlier result with a single background pixel, so that the result view does not go
  // on showing the encoding of another picture.
  Vistrel2->GetImageBitmap()->Allocate(1, 1, vx24RGB);
  Vistrel2->FillWithBackground();
}

// ---- activation -------------------------------------------------------------------

void TfIOPreviews::FormActivate(TObject*) {
  // The set-up runs once. FActivated is set only near its end, and until then UpdatePreview
  // returns at once, so the steps in between may change controls and pages without encoding
  // anything.
  if (FActivated) return;
  FReady = true;
  chkLockPreview->SetChecked(LockAtStart);
  // The manual preview button is of use only while previews do not follow each change by
  // themselves.
  Button3->SetEnabled(!chkLockPreview->GetChecked());

  // Every tab is hidden first, because the loop below visits only the slots of the chosen variant.
  // The full and the simplified page of one format are thus not visible together.
  for (int32_t i = 0; i < PageControl1->GetPageCount(); ++i) PageControl1->GetPages(i)->SetTabVisible(false);
  const TVXFileFormatInfo* r = VXFindFileFormatByType(EditedParams ? EditedParams->FileType : 0);
  const uint16_t wanted = r ? r->DialogPages : 0;
  // Formats with a single page appear in both lists; for them the simplified mode hides controls
  // further down instead of switching pages.
  const std::vector<size_t> order = Simplified
                                        ? std::vector<size_t>{sJPEG2, sTIFF2, sGIF2, sBMP, sPCX, sPNG, sTGA, sJ2000}
                                        : std::vector<size_t>{sJPEG1, sTIFF1, sGIF1, sBMP, sPCX, sPNG, sTGA, sJ2000};
  TTabSheet* active = nullptr;
  for (size_t slot : order) {
    const bool visible = (FPageSet & ioppAllPages) || (FPageSet & kSlotPages[slot]);
    PageOfSlot(slot)->SetTabVisible(visible);
    // The page that belongs to the edited file type becomes the active one, provided it is
    // visible. If several match, the last in the order wins.
    if (visible && (wanted & kSlotPages[slot])) active = PageOfSlot(slot);
  }
  if (Simplified) {
    // The position scales with the screen resolution: at 96 pixels per inch the product is just
    // under 302 and is cut to 301.
    chkLockPreview->SetTop(Trunc(Screen->GetPixelsPerInch() * 3.1458333));
    LabelPNGBackground->SetVisible(false);
    Panel1->SetVisible(false);
    GroupBoxPNGAdvanced->SetVisible(false);
    for (TControl* c : std::initializer_list<TControl*>{LabelTGABackground, Panel5, LabelTGAName, Edit13,
                                                         LabelTGADescription, Edit14, LabelJ2000Photometric,
                                                         ComboBox15})
      c->SetVisible(false);
    // With the extra controls hidden, the size labels move to the same place on each page, the
    // original size at 200 and the compressed size at 300 from the left.
    for (size_t slot : {sJPEG2, sTIFF2, sGIF2, sBMP, sPCX, sPNG, sTGA, sJ2000}) {
      TSizeLabels& s = SizeLabels[slot];
      s.OriginalCaption->SetBounds(200, 61, s.OriginalCaption->GetWidth(), s.OriginalCaption->GetHeight());
      s.Original->SetBounds(200, 77, s.Original->GetWidth(), s.Original->GetHeight());
      s.CompressedCaption->SetBounds(300, 61, s.CompressedCaption->GetWidth(), s.CompressedCaption->GetHeight());
      s.Compressed->SetBounds(300, 77, s.Compressed->GetWidth(), s.Compressed->GetHeight());
    }
  }
  // No visible page belongs to the file type, so the first visible one in the order is taken. If
  // there is none at all, the page control is left as it was.
  if (!active) {
    for (size_t slot : order)
      if (PageOfSlot(slot)->GetTabVisible()) {
        active = PageOfSlot(slot);
        break;
      }
  }
  if (active) PageControl1->SetActivePage(active);

  // This must come before ShowParams, which turns compression codes into rows of this list. LZW is
  // offered only when an encode hook is installed.
  FTiffList = IOTiffCompressionList(VXTiffEncodeHook != nullptr);
  // Both combo boxes get exactly the rows of FTiffList, so that their item index can be handed to
  // CodeOfIndex.
  for (TComboBox* c : {ComboBox2, ComboBox16}) {
    c->GetItems()->Clear();
    for (const String& s : FTiffList.Items) c->GetItems()->Add(s);
  }
  Vistrel1->SetChessboardStyle(12, TBrushStyle::bsSolid);
  Vistrel2->SetChessboardStyle(12, TBrushStyle::bsSolid);

  FReady = false;
  GetParams();
  ShowParams();
  Vistrel1->Fit();
  // Called by hand to bring the dialog into the state it has after a page switch, including a
  // disabled Button4. Its preview request has no effect yet because FActivated is still false.
  PageControl1Change(PageControl1);
  // From here on UpdatePreview works, and the first preview is made once, just below, whether or
  // not the automatic preview is switched on.
  FActivated = true;
  if (FFullSource) {
    // The dialog is drawn before a large picture is worked on: the work then runs
    // beside it, and the previews come as they are ready.
    UpdateAllWindows();
    StartPreviewWork();
  } else {
    UpdatePreview();
  }
}

// The background is drawn anew into the image's bitmap for the current size. Values of
// VXDialogBackground other than 1 and 2 leave the bitmap untouched.
void TfIOPreviews::FormResize(TObject*) {
  TBitmap* b = Image1->GetPicture()->GetBitmap();
  if (VXDialogBackground == 1) VXDrawBandedBackground(b, Image1->GetWidth(), Image1->GetHeight());
  else if (VXDialogBackground == 2) VXDrawNoiseBackground(b, Image1->GetWidth(), Image1->GetHeight());
}

// ---- working copy -----------------------------------------------------------------

void TfIOPreviews::GetParams() {
  // Without edited parameters the working copy keeps what it has, and the dialog can still preview
  // from it.
  if (!EditedParams) return;
  const TIOParamsVals& p = *EditedParams;
  TIOPreviewsValues& v = FValues;
  v.JPEGQuality = p.JPEGQuality;
  v.JPEGColorSpace = p.JPEGColorSpace;
  v.JPEGDCTMethod = p.JPEGDCTMethod;
  v.JPEGOptimalHuffman = p.JPEGOptimalHuffman;
  v.JPEGSmooth = p.JPEGSmooth;
  v.JPEGProgressive = p.JPEGProgressive;
  v.J2000Rate = p.J2000Rate;
  v.J2000ColorSpace = p.J2000ColorSpace;
  v.TIFFCompression = p.TIFFCompression;
  v.TIFFImageIndex = p.TIFFImageIndex;
  v.TIFFPhotometric = p.TIFFPhotometric;
  v.TIFFXPos = p.TIFFXPos;
  v.TIFFYPos = p.TIFFYPos;
  v.TIFFDocumentName = p.TIFFDocumentName;
  v.TIFFImageDescription = p.TIFFImageDescription;
  v.TIFFPageName = p.TIFFPageName;
  v.TIFFPageNumber = p.TIFFPageNumber;
  v.TIFFPageCount = p.TIFFPageCount;
  v.TIFFLZWDecompress = p.TIFFLZWDecompress;
  v.TIFFLZWCompress = p.TIFFLZWCompress;
  v.BitsPerSample = p.BitsPerSample;
  v.SamplesPerPixel = p.SamplesPerPixel;
  v.GIFImageIndex = p.GIFImageIndex;
  v.GIFXPos = p.GIFXPos;
  v.GIFYPos = p.GIFYPos;
  v.GIFDelayTime = p.GIFDelayTime;
  v.GIFHasTransparency = p.GIFHasTransparency;
  v.GIFTransparentColor = p.GIFTransparentColor;
  v.GIFBackground = p.GIFBackground;
  v.GIFInterlaced = p.GIFInterlaced;
  // GIF stores at most 8 bits per pixel, so a true colour source of 8 times 3, or 24, bits is
  // entered as 8.
  v.GIFBitsPerPixel = Clamp(p.BitsPerSample * p.SamplesPerPixel, 1, 8);
  v.BMPCompression = p.BMPCompression;
  v.PCXCompression = p.PCXCompression ? 1 : 0;
  // BMP and PCX share the colours rows 0 to 2. A depth with no row, such as 16 bits, leaves both
  // earlier choices in place.
  if (p.SamplesPerPixel == 1) {
    const int32_t item = p.BitsPerSample == 1 ? 0 : p.BitsPerSample == 4 ? 1 : p.BitsPerSample == 8 ? 2 : -1;
    if (item >= 0) v.BMPColors = v.PCXColors = item;
  } else if (p.SamplesPerPixel == 3) {
    // Three samples of 5 bits count as true colour for BMP too. With three 16-bit samples
    // BMPColors keeps its value, while PCXColors becomes 3 for every three-sample picture.
    if (p.BitsPerSample == 5 || p.BitsPerSample == 8) v.BMPColors = 3;
    v.PCXColors = 3;
  }
  v.PNGColors = ThreeItemsOf(p, v.PNGColors);
  v.PNGInterlaced = p.PNGInterlaced;
  v.PNGBackground = p.PNGBackground;
  v.PNGFilter = p.PNGFilter;
  v.PNGCompression = p.PNGCompression;
  v.TGAColors = ThreeItemsOf(p, v.TGAColors);
  v.TGABackground = p.TGABackground;
  v.TGACompressed = p.TGACompressed;
  v.TGAImageName = p.TGAImageName;
  v.TGADescriptor = p.TGADescriptor;
  // The simplified TIFF page keeps its own colours; the source reads its parameters
  // so that the previews encode with what the caller set.
  FSourceIO->GetParams()->Assign(p);
}

void TfIOPreviews::ShowSize(TLabel* Label, int64_t Size) { Label->SetCaption(IntToStr(Size) + " bytes"); }

// Fills only the controls of the active page from the working copy. FReady is off meanwhile, so
// change handlers that react to the setters return at once and cannot write half-filled controls
// back into FValues.
void TfIOPreviews::ShowParams() {
  FReady = false;
  const TIOPreviewsValues& v = FValues;
  const int32_t slot = ActiveSlot();
  // ActiveSlot may be negative, so it is tested before it is cast to an index; the switch below
  // then does nothing for it.
  if (slot >= 0) {
    // For a large picture the size comes from the full source, not from the reduced copy in the
    // left view.
    TVXBitmap* src = FFullSource ? FFullSource : Vistrel1->GetImageBitmap();
    ShowSize(SizeLabels[static_cast<size_t>(slot)].Original,
             VXRowLength(src->GetWidth(), VXBitsOf(src->GetPixelFormat()), 32) * src->GetHeight());
  }
  switch (slot) {
    case sJPEG1:
      Edit22->SetText(IntToStr(v.JPEGQuality));
      TrackBar13->SetPosition(v.JPEGQuality);
      SetItem(ComboBox1, v.JPEGDCTMethod);
      Edit23->SetText(IntToStr(v.JPEGSmooth));
      SetItem(ComboBox13, v.JPEGColorSpace);
      CheckBox2->SetChecked(v.JPEGOptimalHuffman);
      CheckBox3->SetChecked(v.JPEGProgressive);
      break;
    case sJPEG2:
      Edit16->SetText(IntToStr(v.JPEGQuality));
      TrackBar2->SetPosition(v.JPEGQuality);
      break;
    case sTIFF1: ShowTIFF(); break;
    case sTIFF2: ShowTIFFSimplified(); break;
    case sGIF1:
    case sGIF2: ShowGIF(); break;
    case sBMP:
      SetItem(ComboBox6, v.BMPCompression);
      SetItem(ComboBox7, v.BMPColors);
      break;
    case sPCX:
      SetItem(ComboBox8, v.PCXCompression);
      SetItem(ComboBox9, v.PCXColors);
      break;
    case sPNG:
      SetItem(ComboBox10, v.PNGColors);
      Panel1->SetColor(ToColor(v.PNGBackground));
      SetItem(ComboBox11, v.PNGFilter);
      CheckBox6->SetChecked(v.PNGInterlaced);
      SetItem(ComboBox12, v.PNGCompression);
      break;
    case sTGA:
      SetItem(ComboBox14, v.TGAColors);
      Panel5->SetColor(ToColor(v.TGABackground));
      CheckBox1->SetChecked(v.TGACompressed);
      Edit13->SetText(v.TGAImageName);
      Edit14->SetText(v.TGADescriptor);
      break;
    case sJ2000: {
      // The edit and the track bar work in whole thousandths, so a rate of 0.125 appears as 125.
      // Rounding keeps a tiny binary error in the rate from showing the next lower number.
      const int32_t r = static_cast<int32_t>(std::lround(v.J2000Rate * 1000));
      Edit15->SetText(IntToStr(r));
      TrackBar1->SetPosition(r);
      SetItem(ComboBox15, v.J2000ColorSpace);
      break;
    }
    default: break;
  }
  FReady = true;
}

void TfIOPreviews::ShowTIFF() {
  const TIOPreviewsValues& v = FValues;
  SetItem(ComboBox2, FTiffList.IndexOfCode(v.TIFFCompression));
  Edit1->SetText(IntToStr(v.TIFFImageIndex));
  // The same limits are applied when the value is encoded and when it is written back, so the row
  // shown agrees with the value used.
  const int32_t ph = Clamp(v.TIFFPhotometric, 0, 7);
  SetItem(ComboBox3, ph);
  // Starts from the present selection, which survives when bits and samples match none of the
  // cases below.
  int32_t colors = ComboBox4->GetItemIndex();
  if (v.SamplesPerPixel == 1) {
    if (v.BitsPerSample == 1) colors = 0;
    else if (v.BitsPerSample <= 4) colors = 1;
    else if (v.BitsPerSample <= 8) colors = 2;
    else if (v.BitsPerSample == 16) colors = 3;
  } else if (v.SamplesPerPixel == 3 && v.BitsPerSample == 8) {
    colors = 4;
  }
  // The photometric value has the last word over the row found from bits and samples. Values from
  // 5 up need true colour, a bilevel row above 1 turns into true colour, and 0 or 1 allow only
  // rows 0 and 2. For example, photometric 1 with three 8-bit samples shows row 2.
  if (ph >= 5) colors = 4;
  if (ph > 1 && colors == 0) colors = 4;
  if (ph <= 1) colors = v.BitsPerSample == 1 ? 0 : 2;
  SetItem(ComboBox4, colors);
  Edit4->SetText(v.TIFFDocumentName);
  Edit5->SetText(v.TIFFImageDescription);
  Edit6->SetText(v.TIFFPageName);
  Edit7->SetText(IntToStr(v.TIFFPageNumber));
  Edit8->SetText(IntToStr(v.TIFFPageCount));
  Edit2->SetText(IntToStr(v.TIFFXPos));
  Edit3->SetText(IntToStr(v.TIFFYPos));
}

void TfIOPreviews::ShowTIFFSimplified() {
  TIOPreviewsValues& v = FValues;
  // Unlike ShowTIFF, this changes the working copy while showing it. The fax codes 1 to 4 encode
  // one bit per pixel and JPEG is set to three 8-bit samples, so the colours are brought into line
  // before the row is chosen: code 4 with 24-bit values ends as row 0.
  if (v.TIFFCompression >= 1 && v.TIFFCompression <= 4) v.SamplesPerPixel = 1, v.BitsPerSample = 1;
  else if (v.TIFFCompression == 7) v.SamplesPerPixel = 3, v.BitsPerSample = 8;
  SetItem(ComboBox16, FTiffList.IndexOfCode(v.TIFFCompression));
  // The rows here are 1, 4 and 8 bits and then true colour as row 3, whereas ComboBox4 has true
  // colour in row 4. A row of one box must not be used for the other.
  int32_t colors = ComboBox17->GetItemIndex();
  if (v.SamplesPerPixel == 1) {
    if (v.BitsPerSample == 1) colors = 0;
    else if (v.BitsPerSample >= 2 && v.BitsPerSample <= 4) colors = 1;
    else if (v.BitsPerSample >= 5 && v.BitsPerSample <= 8) colors = 2;
  } else if (v.SamplesPerPixel == 3 && v.BitsPerSample == 8) {
    colors = 3;
  }
  SetItem(ComboBox17, colors);
}

void TfIOPreviews::ShowGIF() {
  const TIOPreviewsValues& v = FValues;
  // Fills the controls of both GIF variants at once, which is why the two slots share this method.
  // Row 0 stands for 1 bit per pixel, so 8 bits select row 7.
  SetItem(ComboBox5, v.GIFBitsPerPixel - 1);
  SetItem(ComboBox18, v.GIFBitsPerPixel - 1);
  Edit9->SetText(IntToStr(v.GIFImageIndex));
  CheckBox4->SetChecked(v.GIFHasTransparency);
  // The transparent colour can be picked only while transparency is switched on; ReadGIFControls
  // applies the same rule when the check box changes.
  Label34->SetEnabled(v.GIFHasTransparency);
  Panel3->SetEnabled(v.GIFHasTransparency);
  Panel3->SetColor(ToColor(v.GIFTransparentColor));
  CheckBox5->SetChecked(v.GIFInterlaced);
  Panel4->SetColor(ToColor(v.GIFBackground));
  Edit10->SetText(IntToStr(v.GIFXPos));
  Edit11->SetText(IntToStr(v.GIFYPos));
  Edit12->SetText(IntToStr(v.GIFDelayTime));
}

// ---- change handlers ---------------------------------------------------------------

void TfIOPreviews::ValuesChanged(bool Changed, bool OnlyWhenChanged) {
  // Button4 and the preview follow different rules. With OnlyWhenChanged false, Button4 is enabled
  // even if Changed is false: that covers fields which must be written back but do not alter the
  // encoded picture. An automatic preview needs a real change.
  if (Changed || !OnlyWhenChanged) Button4->SetEnabled(true);
  if (Changed && chkLockPreview->GetChecked()) {
    UpdatePreview();
    Vistrel2->Invalidate();
  }
}

// Rereads every control of the full JPEG page, not only the track bar, so that any of them can
// lead here. Comparing with the snapshot then tells whether a new encoding is worth its time.
void TfIOPreviews::TrackBar13Change(TObject*) {
  if (!FReady) return;
  TIOPreviewsValues& v = FValues;
  const TIOPreviewsValues before = v;
  v.JPEGQuality = TrackBar13->GetPosition();
  // The edit is set with FReady off; otherwise its change event could call back into this handler.
  FReady = false;
  Edit22->SetText(IntToStr(v.JPEGQuality));
  FReady = true;
  // A combo box without a selection reports -1, which is taken as row 0. The other handlers do the
  // same.
  v.JPEGColorSpace = std::max(0, ComboBox13->GetItemIndex());
  v.JPEGDCTMethod = std::max(0, ComboBox1->GetItemIndex());
  v.JPEGOptimalHuffman = CheckBox2->GetChecked();
  v.JPEGSmooth = IntOf(Edit23, 0);
  v.JPEGProgressive = CheckBox3->GetChecked();
  const bool changed = before.JPEGQuality != v.JPEGQuality || before.JPEGColorSpace != v.JPEGColorSpace ||
                       before.JPEGDCTMethod != v.JPEGDCTMethod ||
                       before.JPEGOptimalHuffman != v.JPEGOptimalHuffman || before.JPEGSmooth != v.JPEGSmooth ||
                       before.JPEGProgressive != v.JPEGProgressive;
  ValuesChanged(changed, true);
}

// The edit does not store the quality itself. It moves the track bar silently and then calls its
// handler once, so both ways of input end in the same code and cause a single preview.
void TfIOPreviews::Edit22Change(TObject*) {
  if (!FReady) return;
  const int32_t q = IntOf(Edit22, 50), s = IntOf(Edit23, 0);
  if (q != FValues.JPEGQuality || s != FValues.JPEGSmooth) {
    FReady = false;
    TrackBar13->SetPosition(q);
    FReady = true;
    TrackBar13Change(TrackBar13);
  }
}

// The simplified page has only the quality, so this pair of handlers leaves the remaining JPEG
// values as GetParams loaded them.
void TfIOPreviews::TrackBar2Change(TObject*) {
  if (!FReady) return;
  const int32_t before = FValues.JPEGQuality;
  FValues.JPEGQuality = TrackBar2->GetPosition();
  FReady = false;
  Edit16->SetText(IntToStr(FValues.JPEGQuality));
  FReady = true;
  ValuesChanged(before != FValues.JPEGQuality, true);
}

void TfIOPreviews::Edit16Change(TObject*) {
  if (!FReady) return;
  const int32_t q = IntOf(Edit16, 50);
  if (q != FValues.JPEGQuality) {
    FReady = false;
    TrackBar2->SetPosition(q);
    FReady = true;
    TrackBar2Change(TrackBar2);
  }
}

void TfIOPreviews::TrackBar1Change(TObject*) {
  if (!FReady) return;
  TIOPreviewsValues& v = FValues;
  const int32_t pos = TrackBar1->GetPosition();
  const int32_t space = std::max(0, ComboBox15->GetItemIndex());
  // The comparison is made in whole thousandths, the unit of the track bar, so a rate with finer
  // decimals does not count as changed while the bar stands still.
  if (pos == static_cast<int32_t>(std::lround(v.J2000Rate * 1000)) && space == v.J2000ColorSpace) return;
  v.J2000Rate = pos / 1000.0;
  v.J2000ColorSpace = space;
  FReady = false;
  Edit15->SetText(IntToStr(std::lround(v.J2000Rate * 1000)));
  FReady = true;
  ValuesChanged(true, true);
}

void TfIOPreviews::Edit15Change(TObject*) {
  if (!FReady) return;
  const double rate = IntOf(Edit15, 1000) / 1000.0;
  // An exact comparison of doubles works here because TrackBar1Change also stores an integer
  // divided by 1000.0: 250 gives the same 0.25 on both sides.
  if (rate != FValues.J2000Rate) {
    FReady = false;
    TrackBar1->SetPosition(Trunc(rate * 1000));
    FReady = true;
    TrackBar1Change(TrackBar1);
  }
}

// Reads the whole full TIFF page in one go. It expects photometric and colours to be coupled
// already, which ComboBox2Click does before calling it.
void TfIOPreviews::ReadTIFFControls() {
  TIOPreviewsValues& v = FValues;
  v.TIFFCompression = FTiffList.CodeOfIndex(ComboBox2->GetItemIndex());
  v.TIFFPhotometric = std::max(0, ComboBox3->GetItemIndex());
  TIOTiffChoice c{v.TIFFPhotometric, std::max(0, ComboBox4->GetItemIndex()), 0, 0};
  // Bits and samples are not controls of their own but follow from the two rows: photometric 3
  // with row 2 gives one 8-bit sample, photometric 5 gives four.
  TiffSamplesOf(c);
  v.SamplesPerPixel = c.Samples;
  v.BitsPerSample = c.Bits;
  v.TIFFImageIndex = IntOf(Edit1, 0);
  v.TIFFXPos = IntOf(Edit2, 0);
  v.TIFFYPos = IntOf(Edit3, 0);
  v.TIFFPageNumber = IntOf(Edit7, 0);
  v.TIFFPageCount = IntOf(Edit8, 0);
  v.TIFFDocumentName = Edit4->GetText();
  v.TIFFImageDescription = Edit5->GetText();
  v.TIFFPageName = Edit6->GetText();
}

void TfIOPreviews::ComboBox2Click(TObject* Sender) {
  if (!FReady) return;
  const TIOPreviewsValues before = FValues;
  // The control the user touched wins and the other one is adapted. Choosing photometric 3 while
  // the colours stand at true colour moves the colours to row 2. Other senders change neither.
  if (Sender == ComboBox3 || Sender == ComboBox4) {
    const int32_t ph = std::max(0, ComboBox3->GetItemIndex()), colors = std::max(0, ComboBox4->GetItemIndex());
    const TIOTiffChoice c = Sender == ComboBox3 ? IOTiffChoosePhotometric(ph, colors) : IOTiffChooseColors(ph, colors);
    FReady = false;
    SetItem(ComboBox3, c.Photometric);
    SetItem(ComboBox4, c.Colors);
    FReady = true;
  }
  ReadTIFFControls();
  const TIOPreviewsValues& v = FValues;
  // Only values that affect the encoded picture are compared. Index, position, page numbers and
  // texts are stored above, but editing them does not start a new preview.
  ValuesChanged(before.TIFFCompression != v.TIFFCompression || before.TIFFPhotometric != v.TIFFPhotometric ||
                before.SamplesPerPixel != v.SamplesPerPixel || before.BitsPerSample != v.BitsPerSample);
}

void TfIOPreviews::ComboBox16Change(TObject* Sender) {
  if (!FReady) return;
  TIOPreviewsValues& v = FValues;
  const TIOPreviewsValues before = v;
  v.TIFFCompression = FTiffList.CodeOfIndex(ComboBox16->GetItemIndex());
  FReady = false;
  // The coupling depends on the side the user touched: a new compression forces fitting colours,
  // whereas new colours may throw out the compression.
  if (Sender == ComboBox16) {
    if (v.TIFFCompression >= 1 && v.TIFFCompression <= 4) {
      SetItem(ComboBox17, 0);
      v.SamplesPerPixel = 1, v.BitsPerSample = 1, v.TIFFPhotometric = 1;
    } else if (v.TIFFCompression == 7) {
      // For JPEG the colours become three 8-bit samples with photometric 6, TIFF's YCbCr model.
      // Codes other than JPEG and the fax codes leave the colours alone.
      SetItem(ComboBox17, 3);
      v.SamplesPerPixel = 3, v.BitsPerSample = 8, v.TIFFPhotometric = 6;
    }
  } else {
    static constexpr int32_t samples[4] = {1, 1, 1, 3}, bits[4] = {1, 4, 8, 8};
    const int32_t i = Clamp(ComboBox17->GetItemIndex(), 0, 3);
    v.SamplesPerPixel = samples[i];
    v.BitsPerSample = bits[i];
    const bool bilevelCode = v.TIFFCompression >= 1 && v.TIFFCompression <= 4;
    // A fax code cannot hold more than one bit, and JPEG is dropped for 1 and 4 bits. Choosing row
    // 2 under G4FAX thus resets the compression, while the same row under JPEG keeps it, as 8-bit
    // grey is allowed there.
    if ((v.BitsPerSample > 1 && bilevelCode) ||
        (v.TIFFCompression == 7 && v.BitsPerSample != 8 && v.SamplesPerPixel != 3)) {
      v.TIFFCompression = 0;
      // Row 0 is UNCOMPRESSED with or without LZW, so it matches the code 0 just stored.
      SetItem(ComboBox16, 0);
    }
  }
  FReady = true;
  ValuesChanged(before.TIFFCompression != v.TIFFCompression || before.SamplesPerPixel != v.SamplesPerPixel ||
                before.BitsPerSample != v.BitsPerSample);
}

void TfIOPreviews::ReadGIFControls() {
  TIOPreviewsValues& v = FValues;
  // The inverse of the row shown by ShowGIF. A missing selection counts as row 0 and gives 1 bit,
  // so the depth never falls below the smallest allowed.
  v.GIFBitsPerPixel = std::max(0, ComboBox5->GetItemIndex()) + 1;
  v.GIFInterlaced = CheckBox5->GetChecked();
  v.GIFImageIndex = IntOf(Edit9, 0);
  v.GIFXPos = IntOf(Edit10, 0);
  v.GIFYPos = IntOf(Edit11, 0);
  v.GIFDelayTime = IntOf(Edit12, 0);
  v.GIFHasTransparency = CheckBox4->GetChecked();
  Label34->SetEnabled(v.GIFHasTransparency);
  Panel3->SetEnabled(v.GIFHasTransparency);
}

void TfIOPreviews::ComboBox5Click(TObject*) {
  if (!FReady) return;
  const TIOPreviewsValues before = FValues;
  ReadGIFControls();
  // Position, delay and transparency do not enter the comparison, so they are kept for writing
  // back without encoding the picture again.
  ValuesChanged(before.GIFBitsPerPixel != FValues.GIFBitsPerPixel || before.GIFInterlaced != FValues.GIFInterlaced);
}

void TfIOPreviews::ComboBox18Change(TObject*) {
  if (!FReady) return;
  const int32_t before = FValues.GIFBitsPerPixel;
  // The simplified page takes only the depth from its own combo box. Calling ReadGIFControls here
  // would overwrite it with the row of ComboBox5.
  FValues.GIFBitsPerPixel = std::max(0, ComboBox18->GetItemIndex()) + 1;
  ValuesChanged(before != FValues.GIFBitsPerPixel);
}

void TfIOPreviews::ComboBox6Change(TObject*) {
  if (!FReady) return;
  const TIOPreviewsValues before = FValues;
  FValues.BMPColors = std::max(0, ComboBox7->GetItemIndex());
  // The compression is a plain yes or no: any row above the first counts as 1, and no selection
  // counts as 0.
  FValues.BMPCompression = ComboBox6->GetItemIndex() > 0 ? 1 : 0;
  ValuesChanged(before.BMPColors != FValues.BMPColors || before.BMPCompression != FValues.BMPCompression);
}

void TfIOPreviews::ComboBox8Change(TObject*) {
  if (!FReady) return;
  const TIOPreviewsValues before = FValues;
  FValues.PCXColors = std::max(0, ComboBox9->GetItemIndex());
  FValues.PCXCompression = ComboBox8->GetItemIndex() > 0 ? 1 : 0;
  ValuesChanged(before.PCXColors != FValues.PCXColors || before.PCXCompression != FValues.PCXCompression);
}

void TfIOPreviews::ComboBox10Change(TObject*) {
  if (!FReady) return;
  TIOPreviewsValues& v = FValues;
  const TIOPreviewsValues before = v;
  v.PNGColors = std::max(0, ComboBox10->GetItemIndex());
  v.PNGInterlaced = CheckBox6->GetChecked();
  v.PNGFilter = std::max(0, ComboBox11->GetItemIndex());
  v.PNGCompression = std::max(0, ComboBox12->GetItemIndex());
  ValuesChanged(before.PNGColors != v.PNGColors || before.PNGInterlaced != v.PNGInterlaced ||
                before.PNGFilter != v.PNGFilter || before.PNGCompression != v.PNGCompression);
}

void TfIOPreviews::ComboBox14Click(TObject*) {
  if (!FReady) return;
  TIOPreviewsValues& v = FValues;
  const TIOPreviewsValues before = v;
  v.TGAColors = std::max(0, ComboBox14->GetItemIndex());
  v.TGACompressed = CheckBox1->GetChecked();
  v.TGAImageName = Edit13->GetText();
  v.TGADescriptor = Edit14->GetText();
  // The image name and the descriptor are stored but not compared, since neither changes the
  // picture shown.
  ValuesChanged(before.TGAColors != v.TGAColors || before.TGACompressed != v.TGACompressed);
}

// ---- colours ---------------------------------------------------------------------

bool TfIOPreviews::PickFromPalette(TPanel* Panel, int32_t Count) {
  // The colours offered are those of the last preview result, not of the source picture.
  const TIOParamsVals* rp = FResultIO->GetParams();
  // False means that there is no palette to choose from, which lets PickColor fall back to the
  // general colour dialog. A cancelled dialog still returns true and leaves the panel's colour as
  // it was.
  if (rp->ColorMapCount <= 0) return false;
  TVistrelPaletteDialog dlg(this);
  dlg.CancelButton->SetCaption(PaletteCancelCaption);
  // The limit keeps the dialog from reading past the entries that the colour map really has.
  dlg.SetPalette(rp->ColorMap.data(), std::min(Count, rp->ColorMapCount));
  if (dlg.Execute()) Panel->SetColor(dlg.SelectedColor);
  return true;
}

void TfIOPreviews::Panel3Click(TObject*) {
  // The palette is a by-product of the preview, so one is made first if the result has none. This
  // matters when automatic previews are off and none has been asked for yet.
  if (FResultIO->GetParams()->ColorMapCount <= 0) UpdatePreview();
  // The palette is limited to what the chosen depth can address, so 3 bits offer at most 8
  // entries.
  PickFromPalette(Panel3, 1 << Clamp(FValues.GIFBitsPerPixel, 1, 8));
  FValues.GIFTransparentColor = VXColorToRGB(Panel3->GetColor());
}

void TfIOPreviews::Panel4Click(TObject*) {
  if (FResultIO->GetParams()->ColorMapCount <= 0) UpdatePreview();
  PickFromPalette(Panel4, 1 << Clamp(FValues.GIFBitsPerPixel, 1, 8));
  FValues.GIFBackground = VXColorToRGB(Panel4->GetColor());
}

void TfIOPreviews::PickColor(TPanel* Panel, bool) {
  const TIOParamsVals* rp = FResultIO->GetParams();
  // A one-sample result offers two to the power of its bits, at most 256; other results offer
  // whatever colour map they carry.
  const int32_t count = rp->SamplesPerPixel == 1 ? (1 << Clamp(rp->BitsPerSample, 1, 8)) : rp->ColorMapCount;
  if (PickFromPalette(Panel, count)) return;
  ColorDialog1->SetColor(Panel->GetColor());
  if (ColorDialog1->Execute()) Panel->SetColor(ColorDialog1->GetColor());
}

void TfIOPreviews::Panel1Click(TObject*) {
  PickColor(Panel1, true);
  FValues.PNGBackground = VXColorToRGB(Panel1->GetColor());
}

void TfIOPreviews::Panel5Click(TObject*) {
  PickColor(Panel5, true);
  FValues.TGABackground = VXColorToRGB(Panel5->GetColor());
}

// ---- page and view events ------------------------------------------------------------

void TfIOPreviews::SpeedButton1Click(TObject*) {
  // Switching automatic previews on makes one at once, because changes made while it was off have
  // not been shown.
  if (chkLockPreview->GetChecked()) UpdatePreview();
  Button3->SetEnabled(!chkLockPreview->GetChecked());
}

void TfIOPreviews::Button3Click(TObject*) { UpdatePreview(); }

// Keeps handlers quiet while the pages are being swapped; PageControl1Change switches them on
// again.
void TfIOPreviews::PageControl1Changing(TObject*, bool&) { FReady = false; }

void TfIOPreviews::PageControl1Change(TObject*) {
  FReady = true;
  // The working copy is loaded afresh from the edited parameters, so changes on the page just left
  // are lost unless they were written back before the switch.
  GetParams();
  ShowParams();
  if (chkLockPreview->GetChecked()) UpdatePreview();
  // After the reload nothing is waiting to be written back.
  Button4->SetEnabled(false);
}

void TfIOPreviews::Vistrel1ViewChange(TObject*, int32_t) {
  // Zoom and position are set as one step between lock and unlock, so the result view does not
  // draw a state in which only one of them has changed.
  Vistrel2->LockUpdate();
  Vistrel2->SetZoom(Vistrel1->GetZoomX());
  Vistrel2->SetViewXY(Vistrel1->GetViewX(), Vistrel1->GetViewY());
  Vistrel2->UnlockUpdate();
}

void TfIOPreviews::Vistrel1Progress(TObject*, int32_t Percent) {
  // Each pass fills its share of the bar. With two passes, encoding runs from 0 to 50, and
  // decoding, with FOffset at 50, from 50 to 100. The lower limit of 1 prevents a division by
  // zero.
  ProgressBar1->SetPosition(Trunc(static_cast<double>(Percent) / std::max(1, FPasses)) + FOffset);
}

// ---- preview -----------------------------------------------------------------------

void TfIOPreviews::ShowCompressedSizes(std::initializer_list<size_t> Slots, int64_t Size) {
  // Callers name both variants of a format, so the size is right on whichever of the two pages is
  // visible.
  for (size_t s : Slots) ShowSize(SizeLabels[s].Compressed, Size);
}

// Gives the result view the source picture and its parameters for formats that are not decoded
// again. It must run before the colours are reduced, as it replaces the picture and the parameters
// which that step changes.
void TfIOPreviews::CopySourceToResult() {
  Vistrel2->AssignView(Vistrel1);
  FResultIO->GetParams()->Assign(*FSourceIO->GetParams());
}

// Shows the result with the colours the encoding keeps: grey for one 8-bit grey
// sample, a computed palette up to 256 colours, the full picture above.
void TfIOPreviews::ReduceResultColors(int32_t Bits, int32_t Samples, bool InPlace) {
  TIOParamsVals* rp = FResultIO->GetParams();
  // One sample of 4 bits gives 16 colours and three of 8 bits give 16777216. The exponent is
  // limited to 62 so that a product such as 16 times 4, or 64, cannot shift past the signed 64-bit
  // range.
  const int64_t colors = int64_t{1} << std::clamp(Bits * Samples, 1, 62);
  if (colors > 256) {
    rp->FreeColorMap();
    return;
  }
  std::vector<TVXRGB> palette(static_cast<size_t>(colors));
  // Converts the picture in the result view and fills the palette in the same call, so the palette
  // can be stored only afterwards.
  Vistrel2->GetProc()->ConvertToPalette(static_cast<int32_t>(colors), palette.data(), DitherMethod);
  // The stored map is what PickFromPalette later offers. With InPlace set the picture is reduced
  // as well, but no map is kept in the parameters.
  if (!InPlace) rp->SetColorMap(palette.data(), static_cast<int32_t>(colors));
  else rp->FreeColorMap();
}

// Encodes the source with the working copy's values to learn the size, then builds the result
// picture. JPEG and JPEG 2000 are decoded again, because their losses must be seen; for the other
// formats only the size is taken from the stream, and the colour loss is imitated on a copy.
void TfIOPreviews::UpdatePreview() {
  // A large picture is previewed once its reduced copy is there.
  if (!FActivated || (FFullSource && !FReducedShown)) return;
  const TCursor oldCursor = Screen->GetCursor();
  Screen->SetCursor(crHourGlass);
  // Puts the old cursor back on every way out of the method, also when something outside the try
  // block throws.
  struct Restore {
    TCursor c;
    ~Restore() { Screen->SetCursor(c); }
  } restore{oldCursor};
  TMemoryStream ms;
  TNulStream ns;
  FSourceIO->SetDitherMethod(DitherMethod);
  FOffset = 0;
  // The values go into the source's own parameters, not into the caller's, so previewing does not
  // alter what is being edited.
  TIOParamsVals& sp = *FSourceIO->GetParams();
  const TIOPreviewsValues& v = FValues;
  try {
    switch (ActiveSlot()) {
      case sJPEG1:
      case sJPEG2:
        FPasses = 2;
        sp.JPEGQuality = Clamp(v.JPEGQuality, 1, 100);
        sp.JPEGColorSpace = static_cast<uint8_t>(Clamp(v.JPEGColorSpace, 0, 4));
        sp.JPEGDCTMethod = static_cast<uint8_t>(Clamp(v.JPEGDCTMethod, 0, 2));
        sp.JPEGOptimalHuffman = v.JPEGOptimalHuffman;
        sp.JPEGSmooth = Clamp(v.JPEGSmooth, 0, 100);
        sp.JPEGProgressive = v.JPEGProgressive;
        FSourceIO->SaveToStream(&ms, vxftJPEG);
        ShowEncodedSize({sJPEG1, sJPEG2}, vxftJPEG, ms.GetSize());
        FOffset = 50;
        // After saving, the stream stands at its end and must be rewound, or there would be
        // nothing to load.
        ms.SetPosition(0);
        FResultIO->LoadFromStreamFormat(&ms, vxftJPEG);
        break;
      case sJ2000:
        FPasses = 2;
        sp.J2000Rate = std::clamp(v.J2000Rate, 0.001, 1.0);
        sp.J2000ColorSpace = static_cast<uint8_t>(Clamp(v.J2000ColorSpace, 0, 2));
        sp.BitsPerSample = 8;
        sp.SamplesPerPixel = 3;
        FSourceIO->SaveToStream(&ms, vxftJ2K);
        ShowEncodedSize({sJ2000}, vxftJ2K, ms.GetSize());
        FOffset = 50;
        ms.SetPosition(0);
        FResultIO->LoadFromStreamFormat(&ms, vxftJ2K);
        break;
      case sTIFF1:
      case sTIFF2: {
        FPasses = 1;
        sp.TIFFLZWCompress = v.TIFFLZWCompress;
        sp.TIFFLZWDecompress = v.TIFFLZWDecompress;
        // The round trip through the list replaces a code it does not offer: 5 becomes 8 when
        // there is no LZW encoder, and 6 becomes 0.
        sp.TIFFCompression = static_cast<uint8_t>(FTiffList.CodeOfIndex(FTiffList.IndexOfCode(v.TIFFCompression)));
        sp.TIFFPhotometric = static_cast<uint8_t>(Clamp(v.TIFFPhotometric, 0, 7));
        sp.SamplesPerPixel = v.SamplesPerPixel;
        sp.BitsPerSample = v.BitsPerSample;
        FSourceIO->SaveToStream(&ns, vxftTIFF);
        ShowEncodedSize({sTIFF1, sTIFF2}, vxftTIFF, ns.GetSize());
        CopySourceToResult();
        // One 8-bit sample with photometric 0 or 1 is plain grey, so no palette is computed. Other
        // models up to 4 are reduced to their number of colours, and from 5 up the full picture is
        // shown.
        if (v.SamplesPerPixel == 1 && v.BitsPerSample == 8 && v.TIFFPhotometric <= 1) {
          Vistrel2->GetProc()->ConvertToGray();
          FResultIO->GetParams()->FreeColorMap();
        } else if (v.TIFFPhotometric <= 4) {
          ReduceResultColors(v.BitsPerSample, v.SamplesPerPixel, false);
        }
        break;
      }
      case sGIF1:
      case sGIF2:
        FPasses = 1;
        sp.BitsPerSample = Clamp(v.GIFBitsPerPixel, 1, 8);
        sp.SamplesPerPixel = 1;
        sp.GIFInterlaced = v.GIFInterlaced;
        FSourceIO->SaveToStream(&ns, vxftGIF);
        ShowEncodedSize({sGIF1, sGIF2}, vxftGIF, ns.GetSize());
        CopySourceToResult();
        ReduceResultColors(sp.BitsPerSample, 1, false);
        break;
      case sBMP:
      case sPCX: {
        FPasses = 1;
        const bool pcx = ActiveSlot() == static_cast<int32_t>(sPCX);
        WriteColorsOf(pcx ? v.PCXColors : v.BMPColors, pcx, sp);
        if (pcx) sp.PCXCompression = v.PCXCompression != 0;
        else sp.BMPCompression = static_cast<uint8_t>(v.BMPCompression != 0);
        FSourceIO->SaveToStream(&ns, pcx ? vxftPCX : vxftBMP);
        ShowEncodedSize({pcx ? sPCX : sBMP}, pcx ? vxftPCX : vxftBMP, ns.GetSize());
        CopySourceToResult();
        // True colour loses nothing here, so the copied picture is left alone.
        if (sp.SamplesPerPixel == 1) ReduceResultColors(sp.BitsPerSample, 1, true);
        break;
      }
      case sPNG:
      case sTGA: {
        FPasses = 1;
        const bool png = ActiveSlot() == static_cast<int32_t>(sPNG);
        BitsOfThreeItems(png ? v.PNGColors : v.TGAColors, sp.BitsPerSample, sp.SamplesPerPixel);
        if (png) {
          sp.PNGInterlaced = v.PNGInterlaced;
          sp.PNGFilter = static_cast<uint8_t>(Clamp(v.PNGFilter, 0, 2));
          sp.PNGCompression = Clamp(v.PNGCompression, 0, 9);
        } else {
          sp.TGACompressed = v.TGACompressed;
        }
        FSourceIO->SaveToStream(&ns, png ? vxftPNG : vxftTGA);
        ShowEncodedSize({png ? sPNG : sTGA}, png ? vxftPNG : vxftTGA, ns.GetSize());
        CopySourceToResult();
        // For true colour this only drops the colour map, because 24 bits exceed the 256-colour
        // limit.
        ReduceResultColors(sp.BitsPerSample, sp.SamplesPerPixel, false);
        break;
      }
      default: break;
    }
  } catch (const Exception&) {
    // A failed encoding or decoding does not end the dialog: the message goes into the caption,
    // and the steps after the handler still reset the progress bar and align the views.
    SetCaption("Result can not be shown but parameters may be entered");
  }
  ProgressBar1->SetPosition(0);
  // The result picture may just have been loaded or copied, so zoom and position are taken from
  // the left view again.
  Vistrel1ViewChange(Vistrel1, 0);
  Vistrel2->Update();
}

// ---- writing back -----------------------------------------------------------------

void TfIOPreviews::WriteColorsOf(int32_t Item, bool Pcx, TIOParamsVals& Params) const {
  // PCX rows are cut at 3; from row 3 on the helper gives three 8-bit samples.
  BitsOfColorsItem(Pcx ? std::min(Item, 3) : Item, Params.BitsPerSample, Params.SamplesPerPixel);
}

void TfIOPreviews::Button1Click(TObject*) {
  // Until this point the caller's parameters are untouched. Without edited parameters there is
  // nothing to write to.
  if (EditedParams) WriteValues(*EditedParams);
}

void TfIOPreviews::Button4Click(TObject* Sender) {
  Button1Click(Sender);
  // The button stays off until ValuesChanged reports something new.
  Button4->SetEnabled(false);
}

// Every value is limited to what its format accepts, whatever the edits held.
void TfIOPreviews::WriteValues(TIOParamsVals& p) {
  const TIOPreviewsValues& v = FValues;
  // Only the fields of the active page are written, and the file type is set to that page's
  // format. The page open at this moment therefore decides the format, and values of other pages
  // are not carried over.
  switch (ActiveSlot()) {
    case sJPEG1:
    case sJPEG2:
      p.JPEGQuality = Clamp(v.JPEGQuality, 1, 100);
      p.JPEGColorSpace = static_cast<uint8_t>(Clamp(v.JPEGColorSpace, 0, 4));
      p.JPEGDCTMethod = static_cast<uint8_t>(Clamp(v.JPEGDCTMethod, 0, 2));
      p.JPEGOptimalHuffman = v.JPEGOptimalHuffman;
      p.JPEGSmooth = Clamp(v.JPEGSmooth, 0, 100);
      p.JPEGProgressive = v.JPEGProgressive;
      p.FileType = vxftJPEG;
      break;
    case sTIFF1:
    case sTIFF2:
      // The same round trip as in the preview, so the code written back is the one whose size was
      // shown.
      p.TIFFCompression = FTiffList.CodeOfIndex(FTiffList.IndexOfCode(v.TIFFCompression));
      p.SetImageIndex(Clamp(v.TIFFImageIndex, 0, 1000));
      p.TIFFPhotometric = static_cast<uint8_t>(Clamp(v.TIFFPhotometric, 0, 7));
      p.TIFFXPos = std::max(0, v.TIFFXPos);
      p.TIFFYPos = std::max(0, v.TIFFYPos);
      p.TIFFDocumentName = v.TIFFDocumentName;
      p.TIFFImageDescription = v.TIFFImageDescription;
      p.TIFFPageName = v.TIFFPageName;
      // Page number and page count may go down to -1, unlike the positions above, which stop at 0.
      p.TIFFPageNumber = std::max(-1, v.TIFFPageNumber);
      p.TIFFPageCount = std::max(-1, v.TIFFPageCount);
      p.SamplesPerPixel = Clamp(v.SamplesPerPixel, 1, 4);
      p.BitsPerSample = Clamp(v.BitsPerSample, 1, 16);
      p.FileType = vxftTIFF;
      break;
    case sGIF1:
    case sGIF2:
      p.SetImageIndex(Clamp(v.GIFImageIndex, 0, 1000));
      p.GIFXPos = Clamp(v.GIFXPos, 0, 65535);
      p.GIFYPos = Clamp(v.GIFYPos, 0, 65535);
      p.GIFDelayTime = Clamp(v.GIFDelayTime, 0, 65535);
      p.GIFHasTransparency = v.GIFHasTransparency;
      p.GIFTransparentColor = v.GIFTransparentColor;
      p.GIFInterlaced = v.GIFInterlaced;
      p.GIFBackground = v.GIFBackground;
      p.BitsPerSample = Clamp(v.GIFBitsPerPixel, 1, 8);
      // A GIF pixel is one palette index, so there is a single sample and the chosen depth goes
      // into the bits alone.
      p.SamplesPerPixel = 1;
      p.FileType = vxftGIF;
      break;
    case sBMP:
      p.BMPCompression = static_cast<uint8_t>(v.BMPCompression != 0);
      WriteColorsOf(v.BMPColors, false, p);
      p.FileType = vxftBMP;
      break;
    case sPCX:
      p.PCXCompression = v.PCXCompression != 0;
      WriteColorsOf(v.PCXColors, true, p);
      p.FileType = vxftPCX;
      break;
    case sPNG:
      BitsOfThreeItems(v.PNGColors, p.BitsPerSample, p.SamplesPerPixel);
      p.PNGBackground = v.PNGBackground;
      p.PNGInterlaced = v.PNGInterlaced;
      p.PNGFilter = static_cast<uint8_t>(Clamp(v.PNGFilter, 0, 2));
      p.PNGCompression = Clamp(v.PNGCompression, 0, 9);
      p.FileType = vxftPNG;
      break;
    case sTGA:
      BitsOfThreeItems(v.TGAColors, p.BitsPerSample, p.SamplesPerPixel);
      p.TGABackground = v.TGABackground;
      p.TGACompressed = v.TGACompressed;
      p.TGAImageName = v.TGAImageName;
      p.TGADescriptor = v.TGADescriptor;
      p.FileType = vxftTGA;
      break;
    case sJ2000:
      p.BitsPerSample = 8;
      // The colour space is limited first because the sample count on the next line is read from
      // the limited value: 0 gives one sample, 1 and 2 give three.
      p.J2000ColorSpace = static_cast<uint8_t>(Clamp(v.J2000ColorSpace, 0, 2));
      p.SamplesPerPixel = p.J2000ColorSpace == 0 ? 1 : 3;
      // A rate of 0, as typed into the edit, is raised to 0.001, the smallest step the track bar
      // can express.
      p.J2000Rate = std::clamp(v.J2000Rate, 0.001, 1.0);
      p.FileType = vxftJ2K;
      break;
    default: break;
  }
}
