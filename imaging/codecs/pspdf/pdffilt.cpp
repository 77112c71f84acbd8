// The PDF writer: image XObjects in every compression, their content streams and
// pages, the page tree and information dictionary, and the one-page document.
#include "pdffilt.h"

#include <vector>

#include "sysutils.h"
#include "vxpageenc.h"
#include "vxpagedata.h"
#include "vxsettings.h"
#include "vxutils.h"

namespace {

// Params.PDFCompression values.
constexpr uint8_t pdfRunLength = 1, pdfGroup4 = 2, pdfGroup3 = 3, pdfJpeg = 4, pdfLzw = 5;

// An image XObject's data and the entries that say how to read it.
struct TPdfImageData {
  std::vector<uint8_t> Bytes;
  int64_t Length = 0;  // used bytes (CCITT data is padded to whole 32-bit words)
  // Null means that the bytes are stored raw, and ImageObject then writes no Filter entry.
  std::unique_ptr<TVXPDFObject> Filter;
  std::unique_ptr<TVXPDFDictionaryObject> DecodeParms;
  const char* ColorSpace = "DeviceRGB";
  // Makes ImageObject add a Decode array that turns the four inks round again.
  bool AdobeInvertedCmyk = false;
  int32_t BitsPerComponent = 8;
};

std::vector<uint8_t> TakeBytes(TMemoryStream& Stream) {
  // Copies the data, because the stream keeps its own memory and releases it when the caller's
  // local goes away.
  return std::vector<uint8_t>(Stream.Memory(), Stream.Memory() + Stream.GetSize());
}

// The rows, top first, each as Image gives it through Row (RowBytes bytes).
template <typename RowFn>
std::vector<uint8_t> AllRows(TVXBitmap* Image, int64_t RowBytes, TVXCodecProgress& Progress, RowFn&& Row) {
  // The whole picture is held in memory at once. Row must fill all RowBytes bytes of its row, and
  // the rows follow each other without gaps.
  const int32_t H = Image->GetHeight();
  std::vector<uint8_t> out(static_cast<size_t>(RowBytes * H));
  for (int32_t y = 0; y < H; ++y) {
    Row(y, out.data() + y * RowBytes);
    VXDoProgress(Progress, y + 1);
  }
  return out;
}

std::vector<uint8_t> PackedRows(TVXBitmap* Image, TVXCodecProgress& Progress) {
  const int64_t n = VXPackedRowBytes(Image->GetWidth());
  return AllRows(Image, n, Progress, [&](int32_t y, uint8_t* dest) {
    const uint8_t* row = Image->Scanline(y);
    std::copy(row, row + n, dest);
  });
}

std::vector<uint8_t> RgbRows(TVXBitmap* Image, TVXCodecProgress& Progress) {
  const int32_t W = Image->GetWidth();
  // DeviceRGB expects red first while the picture holds blue first, so each row is turned round on
  // the way.
  return AllRows(Image, int64_t{W} * 3, Progress,
                 [&](int32_t y, uint8_t* dest) { VXBgrToRgbRow(Image->Scanline(y), W, dest); });
}

// The record's LZW encoder, else the library's; nil when neither is installed.
TVXTiffEncodeProc LzwEncoder(const TIOParamsVals& Params) {
  return Params.TIFFLZWCompress ? Params.TIFFLZWCompress : VXTiffEncodeHook;
}

// Rows of RowBytes bytes, one encoder call each, then the call that ends the data.
std::vector<uint8_t> LzwEncode(TVXTiffEncodeProc Encode, const std::vector<uint8_t>& Rows, int64_t RowBytes) {
  TMemoryStream out;
  // Belongs to the encoder: it starts as null, is passed to each call, and may be set by the
  // encoder as it works.
  void* state = nullptr;
  try {
    for (size_t at = 0; at < Rows.size(); at += static_cast<size_t>(RowBytes))
      Encode(Rows.data() + at, static_cast<int32_t>(RowBytes), &out, state);
  } catch (...) {
    // The closing call is made on failure too, so that a state the encoder has already set up is
    // ended before the exception goes on. Without a state there is nothing to end.
    if (state) Encode(nullptr, 0, &out, state);
    throw;
  }
  // Reached even when there are no rows, so the encoder still gets its closing call.
  Encode(nullptr, 0, &out, state);
  return TakeBytes(out);
}

void SetUncompressed(TPdfImageData& Data, std::vector<uint8_t> Rows) {
  // The length has to be read before the move empties Rows.
  Data.Length = static_cast<int64_t>(Rows.size());
  Data.Bytes = std::move(Rows);
}

void SetLzw(TPdfImageData& Data, TVXTiffEncodeProc Encode, std::vector<uint8_t> Rows, int64_t RowBytes) {
  // Without an encoder the rows go in raw. Filter stays null, so the entries still describe the
  // data correctly.
  if (!Encode) return SetUncompressed(Data, std::move(Rows));
  Data.Bytes = LzwEncode(Encode, Rows, RowBytes);
  Data.Length = static_cast<int64_t>(Data.Bytes.size());
  Data.Filter = std::make_unique<TVXPDFNameObject>("LZWDecode");
}

std::unique_ptr<TVXPDFDictionaryObject> CcittParms(int32_t K, int32_t Width, int32_t Height) {
  auto p = std::make_unique<TVXPDFDictionaryObject>();
  // By the PDF standard a negative K means pure two-dimensional coding (Group 4) and a positive K
  // mixed one- and two-dimensional coding (Group 3). BilevelData passes -1 or 1.
  p->Add("K", new TVXPDFNumericObject(K));
  p->Add("BlackIs1", new TVXPDFBooleanObject(true));
  p->Add("Columns", new TVXPDFNumericObject(Width));
  // Needed because EndOfBlock is false below: the decoder then looks for no end mark and stops
  // after this many rows.
  p->Add("Rows", new TVXPDFNumericObject(Height));
  p->Add("EndOfLine", new TVXPDFBooleanObject(false));
  p->Add("Uncompressed", new TVXPDFBooleanObject(true));
  p->Add("EncodedByteAlign", new TVXPDFBooleanObject(false));
  p->Add("EndOfBlock", new TVXPDFBooleanObject(false));
  return p;
}

TPdfImageData BilevelData(TVXBitmap* Image, const TIOParamsVals& Params, uint8_t Compression,
                          TVXCodecProgress& Progress) {
  TPdfImageData d;
  d.ColorSpace = "DeviceGray";
  d.BitsPerComponent = 1;
  switch (Compression) {
    case pdfRunLength: {
      const std::vector<uint8_t> rows = PackedRows(Image, Progress);
      // The buffer is sized for the worst case before encoding, so Bytes usually ends up longer
      // than the data; Length holds the part that counts.
      d.Bytes.resize(static_cast<size_t>(VXRunLengthBound(static_cast<int64_t>(rows.size()))));
      d.Length = VXRunLengthEncode(rows.data(), static_cast<int64_t>(rows.size()), d.Bytes.data());
      auto filter = std::make_unique<TVXPDFArrayObject>();
      filter->Add(new TVXPDFNameObject("RunLengthDecode"));
      d.Filter = std::move(filter);
      break;
    }
    case pdfGroup4:
    case pdfGroup3: {
      // The rows go in as they are (1 = white); BlackIs1 gives the 1 bits back as 1,
      // which DeviceGray shows white.
      TMemoryStream coded;
      VXCcittEncodeImage(&coded, Image, Compression == pdfGroup4, Progress);
      d.Bytes = TakeBytes(coded);
      // Taken before the padding. 5 coded bytes are padded to 8, but Length stays 5.
      d.Length = static_cast<int64_t>(d.Bytes.size());
      d.Bytes.resize((d.Bytes.size() + 3) / 4 * 4, 0);
      d.Filter = std::make_unique<TVXPDFNameObject>("CCITTFaxDecode");
      // K must match the coding chosen in the VXCcittEncodeImage call above, or the reader decodes
      // the rows wrongly.
      d.DecodeParms = CcittParms(Compression == pdfGroup4 ? -1 : 1, Image->GetWidth(), Image->GetHeight());
      break;
    }
    case pdfLzw:
      SetLzw(d, LzwEncoder(Params), PackedRows(Image, Progress), VXPackedRowBytes(Image->GetWidth()));
      break;
    default:
      SetUncompressed(d, PackedRows(Image, Progress));
      break;
  }
  return d;
}

TPdfImageData ColourData(TVXBitmap* Image, const TIOParamsVals& Params, uint8_t Compression,
                         TVXCodecProgress& Progress) {
  TPdfImageData d;
  switch (Compression) {
    case pdfLzw:
      // The row size given here must equal the one RgbRows uses, three bytes per pixel, because
      // the encoder is fed one row per call.
      SetLzw(d, LzwEncoder(Params), RgbRows(Image, Progress), int64_t{Image->GetWidth()} * 3);
      break;
    case pdfJpeg: {
      TMemoryStream jpeg;
      VXWritePageJpeg(&jpeg, Image, Params, Params.JPEGColorSpace, Progress);
      d.Bytes = TakeBytes(jpeg);
      d.Length = static_cast<int64_t>(d.Bytes.size());
      d.Filter = std::make_unique<TVXPDFNameObject>("DCTDecode");
      // The JPEG writer stores CMYK and YCCK as Adobe does, inverted.
      const bool cmyk = Params.JPEGColorSpace == 3 || Params.JPEGColorSpace == 4;
      // The name has to agree with the number of components inside the JPEG data: one for value 1,
      // four for 3 and 4, three otherwise.
      d.ColorSpace = Params.JPEGColorSpace == 1 ? "DeviceGray" : cmyk ? "DeviceCMYK" : "DeviceRGB";
      d.AdobeInvertedCmyk = cmyk;
      break;
    }
    default:
      SetUncompressed(d, RgbRows(Image, Progress));
      break;
  }
  return d;
}

// The image XObject, its entries in the order Type, Subtype, Length, Filter,
// DecodeParms, ColorSpace, Decode, BitsPerComponent, Width, Height.
std::unique_ptr<TVXPDFStreamObject> ImageObject(TPdfImageData& Data, int32_t Width, int32_t Height) {
  auto image = std::make_unique<TVXPDFStreamObject>();
  TVXPDFDictionaryObject& dict = *image->Dictionary;
  // Inserted at fixed places so that they stand ahead of what a new stream's dictionary already
  // holds.
  dict.Insert(0, "Type", new TVXPDFNameObject("XObject"));
  dict.Insert(1, "Subtype", new TVXPDFNameObject("Image"));
  // The dictionary takes over the object, and Data gives up its pointer so that it is not freed
  // twice.
  if (Data.Filter) dict.Add("Filter", Data.Filter.release());
  if (Data.DecodeParms) dict.Add("DecodeParms", Data.DecodeParms.release());
  dict.Add("ColorSpace", new TVXPDFNameObject(Data.ColorSpace));
  if (Data.AdobeInvertedCmyk) {
    // Each pair "1 0" maps the sample range backwards: an 8-bit sample of 0 reads as 1.0 and one
    // of 255 as 0.0. Four pairs serve the four CMYK components.
    auto* decode = new TVXPDFArrayObject;
    for (int i = 0; i < 4; ++i) {
      decode->Add(new TVXPDFNumericObject(1));
      decode->Add(new TVXPDFNumericObject(0));
    }
    dict.Add("Decode", decode);
  }
  dict.Add("BitsPerComponent", new TVXPDFNumericObject(Data.BitsPerComponent));
  dict.Add("Width", new TVXPDFNumericObject(Width));
  dict.Add("Height", new TVXPDFNumericObject(Height));
  // Data is used up by this call: its bytes move into the stream object, so it cannot describe a
  // second image.
  image->SetData(std::move(Data.Bytes), Data.Length);
  return image;
}

TVXPDFArrayObject* NumberArray(std::initializer_list<double> Values) {
  // Returned as a bare pointer; the caller must pass it on to an object that owns it.
  auto* a = new TVXPDFArrayObject;
  for (double v : Values) a->Add(new TVXPDFNumericObject(v));
  return a;
}

// "D:yyyymmddhhmmss", local time; each field kept to its digits, so that the text
// keeps its fixed layout whatever the clock says.
String PdfDateText(const std::tm& t) {
  char buf[32];
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 give "202401". With the limits the
  // text has 16 characters, which fits the buffer. Second 60 is allowed for a leap second.
  std::snprintf(buf, sizeof buf, "D:%04d%02d%02d%02d%02d%02d", std::clamp(t.tm_year + 1900, 0, 9999),
                std::clamp(t.tm_mon + 1, 1, 12), std::clamp(t.tm_mday, 1, 31), std::clamp(t.tm_hour, 0, 23),
                std::clamp(t.tm_min, 0, 59), std::clamp(t.tm_sec, 0, 60));
  return buf;
}

std::unique_ptr<TVXPDFDictionaryObject> InfoDictionary(const TIOParamsVals& Params) {
  auto info = std::make_unique<TVXPDFDictionaryObject>();
  // Holds pointers, so the strings are not copied. Empty fields get no entry, while CreationDate
  // is added in every case.
  const std::pair<const char*, const String*> fields[] = {
      {"Title", &Params.PDFTitle},     {"Author", &Params.PDFAuthor},   {"Subject", &Params.PDFSubject},
      {"Keywords", &Params.PDFKeywords}, {"Creator", &Params.PDFCreator}, {"Producer", &Params.PDFProducer}};
  for (const auto& [key, value] : fields)
    if (!value->empty()) info->Add(key, new TVXPDFStringObject(*value));
  info->Add("CreationDate", new TVXPDFStringObject(PdfDateText(VXLocalNow())));
  return info;
}

}  // namespace

// Sets up what all pages share. The calls go in the order BeginPdfDocument, AddPdfImagePage once
// per image, EndPdfDocument; the stream is not touched before the last of them.
std::unique_ptr<TVXPDFDocument> BeginPdfDocument() {
  auto doc = std::make_unique<TVXPDFDocument>();
  doc->Catalog = CreatePdfCatalog(doc->Objects);
  auto resources = std::make_unique<TVXPDFDictionaryObject>();
  auto* procSet = new TVXPDFArrayObject;
  procSet->Add(new TVXPDFNameObject("PDF"));
  procSet->Add(new TVXPDFNameObject("ImageB"));
  resources->Add("ProcSet", procSet);
  // Starts empty; AddPdfImagePage looks it up by this key and enters each image, so it must exist
  // before the first page.
  resources->Add("XObject", new TVXPDFDictionaryObject);
  doc->Resources = AddPdfObject(doc->Objects, std::move(resources));
  return doc;
}

void AddPdfImagePage(TVXPDFDocument* Document, TVXBitmap* Bitmap, TIOParamsVals& Params,
                     TVXCodecProgress& Progress) {
  std::unique_ptr<TVXBitmap> copy;
  // The result may be a picture held by copy, which is why copy lives to the end of the function.
  TVXBitmap* image = VXPageImage(Bitmap, copy);
  // A missing document or picture, or a paper side below 1, sets the abort flag instead of raising
  // an exception, and no page is added.
  if (!Document || !image || Params.PDFPaperWidth < 1 || Params.PDFPaperHeight < 1) return VXSetAborting(Progress);
  const int32_t W = image->GetWidth(), H = image->GetHeight();
  VXStartProgress(Progress, H);
  TPdfImageData data;
  const bool bilevel = image->GetPixelFormat() == vx1g;
  // The depth actually used is stored back for the caller: 1 bit and one sample, or 8 bits and
  // three samples.
  Params.BitsPerSample = bilevel ? 1 : 8;
  Params.SamplesPerPixel = bilevel ? 1 : 3;
  if (bilevel) {
    // The JPEG branch exists for colour data only, so a 1-bit picture gets Group 3 instead. The
    // change is made in Params itself, and the caller sees it.
    if (Params.PDFCompression == pdfJpeg) Params.PDFCompression = pdfGroup3;
    data = BilevelData(image, Params, Params.PDFCompression, Progress);
  } else {
    data = ColourData(image, Params, Params.PDFCompression, Progress);
  }
  // Checked before anything enters the document, so an aborted encoding leaves no half-built page
  // behind.
  if (VXIsAborting(Progress)) return;
  TVXPDFStreamObject* xobject = AddPdfObject(Document->Objects, ImageObject(data, W, H));
  Document->Images.push_back(xobject);
  // The count is taken after the image was added, so the names run from lm1 upwards and stay
  // unique within the shared resources.
  const String name = "lm" + IntToStr(static_cast<int64_t>(Document->Images.size()));

  const int32_t paperW = Params.PDFPaperWidth, paperH = Params.PDFPaperHeight;
  int32_t fitW = 1, fitH = 1;
  VXFitSize(W, H, paperW, paperH, fitW, fitH);
  // PDF measures upwards from the bottom left corner, and an image fills a unit square that the
  // matrix scales. The last number lifts it to the top edge of the page: paperH 800 and fitH 300
  // give 500. The q and Q pair keeps the scaling from outlasting the drawing.
  const String text = "q\n" + IntToStr(fitW) + " 0 0 " + IntToStr(fitH) + " 0 " + IntToStr(int64_t{paperH} - fitH) +
                      " cm\n/" + name + " Do\nQ";
  TVXPDFStreamObject* content =
      AddPdfObject(Document->Objects, TVXPDFStreamObject::CreateFromData(text.data(), static_cast<int64_t>(text.size())));
  Document->Contents.push_back(content);

  // The name must be the one used in the content text above. The entry is a reference by object
  // number; the image itself stays in the object list.
  static_cast<TVXPDFDictionaryObject*>(Document->Resources->Find("XObject"))
      ->Add(name, new TVXPDFRefObject(xobject->ObjectNumber));
  CreatePdfPage(Document->Objects, Document->Pages, Document->Resources, content->ObjectNumber,
                NumberArray({0, 0, double(paperW), double(paperH)}));
}

// Takes the document over and frees it on return, so no page can be added afterwards.
void EndPdfDocument(std::unique_ptr<TVXPDFDocument> Document, TStream* Stream, const TIOParamsVals& Params) {
  if (!Document) return;
  // Built only now, since the page tree has to list all the pages that were added.
  TVXPDFDictionaryObject* pages = CreatePdfPages(Document->Objects, Document->Pages);
  Document->Catalog->Add("Pages", new TVXPDFRefObject(pages->ObjectNumber));
  // Has to be added before WritePdfObjects runs, or the trailer would refer to an object that is
  // not in the file.
  TVXPDFDictionaryObject* info = AddPdfObject(Document->Objects, InfoDictionary(Params));
  // The stream need not stand at 0, so the starting position is noted before the header moves it,
  // and is passed on for the cross-reference table.
  const int64_t start = Stream->GetPosition();
  WritePdfHeader(Stream);
  WritePdfObjects(Stream, Document->Objects);
  WritePdfXrefAndTrailer(Stream, Document->Objects, info, start);
}

void WritePdfStream(TStream* Stream, TVXBitmap* Bitmap, TIOParamsVals& Params, TVXCodecProgress& Progress) {
  std::unique_ptr<TVXPDFDocument> doc = BeginPdfDocument();
  AddPdfImagePage(doc.get(), Bitmap, Params, Progress);
  // An abort leaves the stream untouched, because writing begins only in EndPdfDocument.
  if (VXIsAborting(Progress)) return;
  EndPdfDocument(std::move(doc), Stream, Params);
}
