// The PostScript writer: document header and trailer, pages with their data-source
// procedures, and the page data in its four kinds (RGB run-length per row and
// channel, RGB JPEG, 1-bit run-length, 1-bit CCITT).
#include "psfilt.h"

#include <array>
#include <string>
#include <vector>

#include "sysutils.h"
#include "vxpageenc.h"
#include "vxpagedata.h"
#include "vxutils.h"

namespace {

enum class TPSKind { RunLengthRGB, Jpeg, RunLengthBilevel, Group4, Group3 };

// What a page sends, decided once for the data and for the lines that read it.
struct TPSPageForm {
  TPSKind Kind;
  uint8_t JpegColorSpace = 2;  // for Jpeg: grey (1 component) or YCbCr
};

TPSPageForm ChoosePageForm(TVXBitmap* Image, const TIOParamsVals& Params) {
  if (Image->GetPixelFormat() == vx1g) {
    // Every value names a kind that the page can read: 3 (JPEG, which 1-bit
    // pictures do not use) and beyond take Group 3 like any other CCITT value.
    switch (Params.PSCompression) {
      case 0: return {TPSKind::RunLengthBilevel};
      case 1: return {TPSKind::Group4};
      default: return {TPSKind::Group3};
    }
  }
  if (Params.PSCompression != 3) return {TPSKind::RunLengthRGB};
  // colorimage has no decode array for Adobe's inverted CMYK, so a CMYK or YCCK
  // choice is sent as YCbCr, which shows the same picture.
  return {TPSKind::Jpeg, static_cast<uint8_t>(Params.JPEGColorSpace == 1 ? 1 : Params.JPEGColorSpace == 0 ? 0 : 2)};
}

// ---- text of the header --------------------------------------------------------

// The value of a comment line: printable ASCII as it is; anything else as a
// PostScript string, so that no line break or 8-bit byte ends the comment or leaves
// the document's declared 7-bit text.
String PSCommentText(const String& Text) {
  bool plain = Text.empty() || Text[0] != '(';
  for (unsigned char c : Text) plain = plain && c >= 0x20 && c <= 0x7E;
  if (plain) return Text;
  String out = "(";
  for (unsigned char c : Text) {
    if (c == '(' || c == ')' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c <= 0x7E) {
      out += static_cast<char>(c);
    } else {
      const char octal[] = {'\\', static_cast<char>('0' + (c >> 6)), static_cast<char>('0' + ((c >> 3) & 7)),
                            static_cast<char>('0' + (c & 7))};
      out.append(octal, 4);
    }
  }
  return out + ")";
}

// "ddd mmm dd hh:nn:ss yyyy" with English names whatever the locale, so that the
// header stays 7-bit text.
String PSDateText(const std::tm& t) {
  static constexpr std::array<const char*, 7> Days = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> Months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s %s %02d %02d:%02d:%02d %04d", Days[static_cast<size_t>(t.tm_wday) % 7],
                Months[static_cast<size_t>(t.tm_mon) % 12], t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                t.tm_year + 1900);
  return buf;
}

// The number padded with blanks on the right to Width characters.
String PadNumber(int64_t Value, size_t Width) {
  String s = IntToStr(Value);
  if (s.size() < Width) s.append(Width - s.size(), ' ');
  return s;
}

constexpr int32_t kPagesLineLength = 15;  // "%%Pages: " and six characters

// ---- page data ---------------------------------------------------------------------

// Appends the ASCII85 text of Length bytes to Out; returns its characters.
int64_t AppendASCII85(TMemoryStream* Out, const uint8_t* Data, int64_t Length, std::vector<char>& Work) {
  Work.resize(static_cast<size_t>(VXASCII85EncodedBound(Length)));
  char* dest = Work.data();
  int64_t chars = 0;
  const int64_t n = VXASCII85Encode(Data, Length, dest, chars);
  Out->WriteBuffer(Work.data(), n);
  return chars;
}

// Each row, top first, as three run-length blocks (red, green, blue), each ASCII85
// text of its own, so that each procedure call of colorimage reads one of them.
int64_t WriteRunLengthRGB(TMemoryStream* Out, TVXBitmap* Image, TVXCodecProgress& Progress) {
  const int32_t W = Image->GetWidth(), H = Image->GetHeight();
  std::vector<uint8_t> plane(static_cast<size_t>(W));
  std::vector<uint8_t> packed(static_cast<size_t>(VXRunLengthBound(W)));
  std::vector<char> text;
  int64_t chars = 0;
  for (int32_t y = 0; y < H; ++y) {
    const uint8_t* row = Image->Scanline(y);
    for (int32_t channel = 2; channel >= 0; --channel) {
      for (int32_t x = 0; x < W; ++x) plane[static_cast<size_t>(x)] = row[3 * x + channel];
      const int64_t n = VXRunLengthEncode(plane.data(), W, packed.data());
      chars += AppendASCII85(Out, packed.data(), n, text);
    }
    VXDoProgress(Progress, y);
  }
  return chars;
}

// All rows as one run-length block in one ASCII85 text.
int64_t WriteRunLengthBilevel(TMemoryStream* Out, TVXBitmap* Image, TVXCodecProgress& Progress) {
  const int32_t H = Image->GetHeight();
  const int64_t rowBytes = VXPackedRowBytes(Image->GetWidth());
  std::vector<uint8_t> rows(static_cast<size_t>(rowBytes * H));
  for (int32_t y = 0; y < H; ++y) {
    const uint8_t* row = Image->Scanline(y);
    std::copy(row, row + rowBytes, rows.begin() + y * rowBytes);
    VXDoProgress(Progress, y);
  }
  std::vector<uint8_t> packed(static_cast<size_t>(VXRunLengthBound(static_cast<int64_t>(rows.size()))));
  const int64_t n = VXRunLengthEncode(rows.data(), static_cast<int64_t>(rows.size()), packed.data());
  std::vector<char> text;
  return AppendASCII85(Out, packed.data(), n, text);
}

// The rows CCITT-encoded (most significant bit first) as one ASCII85 text. The rows
// go in as they are (1 = white): the decoder's BlackIs1 gives the 1 bits back as 1,
// which the image operator shows white.
int64_t WriteCcitt(TMemoryStream* Out, TVXBitmap* Image, bool Group4, TVXCodecProgress& Progress) {
  TMemoryStream coded;
  VXCcittEncodeImage(&coded, Image, Group4, Progress);
  std::vector<char> text;
  return AppendASCII85(Out, coded.Memory(), coded.GetSize(), text);
}

int64_t WriteJpeg(TMemoryStream* Out, TVXBitmap* Image, const TIOParamsVals& Params, uint8_t ColorSpace,
                  TVXCodecProgress& Progress) {
  TMemoryStream jpeg;
  VXWritePageJpeg(&jpeg, Image, Params, ColorSpace, Progress);
  if (VXIsAborting(Progress)) return 0;
  std::vector<char> text;
  return AppendASCII85(Out, jpeg.Memory(), jpeg.GetSize(), text);
}

int64_t WritePageData(TMemoryStream* Out, TVXBitmap* Image, const TIOParamsVals& Params, const TPSPageForm& Form,
                      TVXCodecProgress& Progress) {
  VXStartProgress(Progress, Image->GetHeight());
  switch (Form.Kind) {
    case TPSKind::RunLengthRGB: return WriteRunLengthRGB(Out, Image, Progress);
    case TPSKind::Jpeg: return WriteJpeg(Out, Image, Params, Form.JpegColorSpace, Progress);
    case TPSKind::RunLengthBilevel: return WriteRunLengthBilevel(Out, Image, Progress);
    case TPSKind::Group4: return WriteCcitt(Out, Image, true, Progress);
    case TPSKind::Group3: return WriteCcitt(Out, Image, false, Progress);
  }
  return 0;
}

// ---- page lines --------------------------------------------------------------------

// The lines between the image matrix and the data, and the operator that reads it.
void WriteDataSourceLines(TStream* Stream, const TPSPageForm& Form, int32_t W, int32_t H) {
  const String w = IntToStr(W);
  switch (Form.Kind) {
    case TPSKind::RunLengthRGB:
      for (const char* name : {"rstr", "gstr", "bstr"}) VXWriteLineCRLF(Stream, String("/") + name + " " + w + " string def");
      for (const char* name : {"rstr", "gstr", "bstr"})
        VXWriteLineCRLF(Stream, "{currentfile /ASCII85Decode filter /RunLengthDecode filter " + String(name) +
                                    " readstring pop}");
      VXWriteLineCRLF(Stream, "true 3");
      return;
    case TPSKind::Jpeg:
      VXWriteLineCRLF(Stream, "currentfile /ASCII85Decode filter << >> /DCTDecode filter");
      VXWriteLineCRLF(Stream, Form.JpegColorSpace == 1 ? "false 1" : "false 3");
      return;
    case TPSKind::RunLengthBilevel:
      VXWriteLineCRLF(Stream, "currentfile /ASCII85Decode filter /RunLengthDecode filter");
      return;
    case TPSKind::Group4:
    case TPSKind::Group3:
      VXWriteLineCRLF(Stream, String("currentfile /ASCII85Decode filter << /K ") +
                                  (Form.Kind == TPSKind::Group4 ? "-1" : "1") + " /BlackIs1 true /Columns " + w +
                                  " /Rows " + IntToStr(H) +
                                  " /EndOfLine false /Uncompressed true /EncodedByteAlign false /EndOfBlock false"
                                  " >> /CCITTFaxDecode filter");
      return;
  }
}

const char* ImageOperator(const TPSPageForm& Form) {
  return Form.Kind == TPSKind::RunLengthRGB || Form.Kind == TPSKind::Jpeg ? "colorimage" : "image";
}

}  // namespace

// ---- document ------------------------------------------------------------------------

std::unique_ptr<TVXPSDocument> BeginPostScriptDocument(TStream* Stream, const TIOParamsVals& Params) {
  auto doc = std::make_unique<TVXPSDocument>();
  VXWriteLineCRLF(Stream, "%!PS-Adobe-3.0");
  VXWriteLineCRLF(Stream, "%%Creator: Vistrel by Corvane");
  VXWriteLineCRLF(Stream, "%%Title: " + PSCommentText(Params.PSTitle));
  VXWriteLineCRLF(Stream, "%%CreationDate: " + PSDateText(VXLocalNow()));
  VXWriteLineCRLF(Stream, "%%DocumentData: Clean7Bit");
  VXWriteLineCRLF(Stream, "%%LanguageLevel: 2");
  doc->PagesLinePos = Stream->GetPosition();
  VXWriteLineCRLF(Stream, "%%Pages: " + PadNumber(0, 6));
  VXWriteLineCRLF(Stream, "%%BoundingBox: 0 0 " + IntToStr(int64_t{Params.PSPaperWidth} - 1) + " " +
                              IntToStr(int64_t{Params.PSPaperHeight} - 1));
  for (const char* line : {"%%EndComments", "%%BeginProlog", "10 dict begin", "%%EndProlog"})
    VXWriteLineCRLF(Stream, line);
  doc->NextPagePos = Stream->GetPosition();
  return doc;
}

void AddPostScriptPage(TVXPSDocument* Document, TStream* Stream, TVXBitmap* Bitmap, TVXCodecProgress& Progress,
                       TIOParamsVals& Params) {
  if (!Document) return VXSetAborting(Progress);
  Stream->SetPosition(Document->PagesLinePos);
  char line[kPagesLineLength] = {};
  const int64_t got = Stream->Read(line, kPagesLineLength);
  int32_t count = 1;
  if (got == kPagesLineLength) count = StrToIntDef(Trim(std::string_view(line + 9, 5)), 1);
  Stream->SetPosition(Document->PagesLinePos);
  VXWriteLineCRLF(Stream, "%%Pages: " + PadNumber(int64_t{count} + 1, 6));
  Stream->SetPosition(Document->NextPagePos);
  WritePostScriptPage(Stream, Bitmap, Params, Progress, count + 1, Params.PSPaperWidth, Params.PSPaperHeight);
  Document->NextPagePos = Stream->GetPosition();
}

void EndPostScriptDocument(std::unique_ptr<TVXPSDocument> Document, TStream* Stream) {
  if (!Document) return;
  Stream->SetPosition(Document->NextPagePos);
  for (const char* line : {"%%Trailer", "end", "%%EOF"}) VXWriteLineCRLF(Stream, line);
}

void WritePostScriptStream(TStream* Stream, TVXBitmap* Bitmap, TIOParamsVals& Params,
                           TVXCodecProgress& Progress) {
  if (!Bitmap || Bitmap->IsEmpty() || Params.PSPaperWidth < 1 || Params.PSPaperHeight < 1)
    return VXSetAborting(Progress);
  std::unique_ptr<TVXPSDocument> doc = BeginPostScriptDocument(Stream, Params);
  AddPostScriptPage(doc.get(), Stream, Bitmap, Progress, Params);
  EndPostScriptDocument(std::move(doc), Stream);
}

// ---- page ----------------------------------------------------------------------------

int64_t WritePostScriptImageData(TMemoryStream* MemoryStream, TVXBitmap* Bitmap, const TIOParamsVals& Params,
                                 TVXCodecProgress& Progress) {
  std::unique_ptr<TVXBitmap> copy;
  TVXBitmap* image = VXPageImage(Bitmap, copy);
  if (!image) {
    VXSetAborting(Progress);
    return 0;
  }
  return WritePageData(MemoryStream, image, Params, ChoosePageForm(image, Params), Progress);
}

void WritePostScriptPage(TStream* Stream, TVXBitmap* Bitmap, TIOParamsVals& Params,
                         TVXCodecProgress& Progress, int32_t PageNumber, int32_t PaperWidth, int32_t PaperHeight) {
  std::unique_ptr<TVXBitmap> copy;
  TVXBitmap* image = VXPageImage(Bitmap, copy);
  if (!image || PaperWidth < 1 || PaperHeight < 1) return VXSetAborting(Progress);
  const int32_t W = image->GetWidth(), H = image->GetHeight();
  int32_t fitW = 1, fitH = 1;
  VXFitSize(W, H, PaperWidth, PaperHeight, fitW, fitH);
  const TPSPageForm form = ChoosePageForm(image, Params);
  const int32_t bits = image->GetPixelFormat() == vx1g ? 1 : 8;
  Params.BitsPerSample = bits;
  Params.SamplesPerPixel = bits == 1 ? 1 : 3;

  const String n = IntToStr(PageNumber);
  VXWriteLineCRLF(Stream, "%%Page: " + n + " " + n);
  VXWriteLineCRLF(Stream, "0 " + IntToStr(PaperHeight) + " translate");
  VXWriteLineCRLF(Stream, IntToStr(fitW) + " -" + IntToStr(fitH) + " scale");
  VXWriteLineCRLF(Stream, IntToStr(W) + " " + IntToStr(H) + " " + IntToStr(bits));
  VXWriteLineCRLF(Stream, "[ " + IntToStr(W) + " 0 0 " + IntToStr(H) + " 0 0 ]");

  TMemoryStream data;
  WritePageData(&data, image, Params, form, Progress);
  if (VXIsAborting(Progress)) return;
  WriteDataSourceLines(Stream, form, W, H);
  // The count covers every byte up to %%EndData, the operator's line included, so
  // that a reader of the document's structure can step over the data.
  const String op = ImageOperator(form);
  VXWriteLineCRLF(Stream, "%%BeginData:      " + IntToStr(data.GetSize() + static_cast<int64_t>(op.size()) + 2) +
                              " ASCII Bytes");
  VXWriteLineCRLF(Stream, op);
  VXSafeStreamWrite(Stream, Progress, data.Memory(), data.GetSize());
  VXWriteLineCRLF(Stream, "%%EndData");
  VXWriteLineCRLF(Stream, "showpage");
}
