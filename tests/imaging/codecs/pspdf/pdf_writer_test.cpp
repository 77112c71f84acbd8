// The PDF writer: qpdf checks every compression, pdfimages gives the source pixels
// back from the lossless ones, pdfinfo reads the page and the information, and a
// one-page document is compared byte for byte with its expected skeleton.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "pdffilt.h"
#include "pspdf_oracle.h"
#include "testtools.h"
#include "tiflzw.h"
#include "vxsettings.h"

namespace {

using namespace pspdf_oracle;
using codec_oracle::BitmapRgb;
using codec_oracle::MaxDifference;
using codec_oracle::Shell;
using codec_oracle::TTempPath;

// Params is not const because the writer reports back through it: a 1-bit picture asked for
// compression 4 leaves 3 in the record.
std::string WritePdf(TVXBitmap* Bitmap, TIOParamsVals& Params, bool* Aborted = nullptr) {
  return WrittenDocument(WritePdfStream, Bitmap, Params, Aborted);
}

// qpdf's verdict: empty when the file is sound, else what it said.
std::string QpdfProblems(const std::string& Path) {
  // Both the exit status and the success sentence are required. Standard error is merged into the
  // output, so a failed check shows qpdf's messages in the test log.
  int status = 0;
  const std::string out = CaptureCommand("/usr/bin/qpdf --check '" + Path + "' 2>&1", &status);
  return status == 0 && out.find("No syntax or stream encoding errors found") != std::string::npos ? "" : out;
}

// The first image of the file as pdfimages writes it out.
TRgbImage ExtractedImage(const std::string& Path) {
  // pdfimages treats the path as a prefix and adds "-000.png" itself. The picture therefore lands
  // under another name than the temporary path and is removed by hand once it has been read.
  TTempPath prefix("");
  Shell("/usr/bin/pdfimages -png '" + Path + "' '" + prefix.Get() + "' 2>&1");
  const std::string png = prefix.Get() + "-000.png";
  TRgbImage img = codec_oracle::PillowRgb(png);
  std::remove(png.c_str());
  return img;
}

std::string PdfInfo(const std::string& Path) { return Shell("/usr/bin/pdfinfo -enc UTF-8 '" + Path + "' 2>&1"); }

std::string InfoField(const std::string& Info, const std::string& Key) {
  // The added line feed lets a key match only at the start of a line, the first line included, so
  // a key that appears inside another field's value is not taken for the field.
  const std::string text = "\n" + Info;
  const size_t p = text.find("\n" + Key + ":");
  if (p == std::string::npos) return "<none>";
  const size_t v = text.find_first_not_of(' ', p + Key.size() + 2);
  return text.substr(v, text.find('\n', v) - v);
}

// Takes the image by value, so the caller's copy keeps its pixels.
TRgbImage Negative(TRgbImage Image) {
  for (uint8_t& v : Image.Rgb) v = static_cast<uint8_t>(255 - v);
  return Image;
}

// One document in two forms: the file for the external tools and the bytes for searches in the
// text.
struct TSaved {
  TTempPath Path{".pdf"};
  std::string Bytes;
};

void Save(TSaved& Saved, TVXBitmap* Bitmap, TIOParamsVals& Params) {
  // Starts as true so that the check below passes only if the write cleared it.
  bool aborted = true;
  Saved.Bytes = WritePdf(Bitmap, Params, &aborted);
  EXPECT_FALSE(aborted);
  SaveText(Saved.Path.Get(), Saved.Bytes);
}

TEST(PdfWriter, EveryCompressionIsSoundAndLosslessOnesGiveThePixelsBack) {
  auto rgb = codec_oracle::MakePicture(41, 27, 6);
  auto bilevel = MakeBilevel(45, 31);
  struct TCase {
    TVXBitmap* Picture;
    uint8_t Compression;
    const char* Filter;  // nil: no filter
  };
  // The filter depends on the picture as well as on the choice: 1, 2 and 3 give a filter for 1 bit
  // but leave RGB uncompressed. A null Filter demands that the word is absent from the whole file.
  const TCase cases[] = {
      {rgb.get(), 0, nullptr},
      {rgb.get(), 1, nullptr},
      {rgb.get(), 2, nullptr},
      {rgb.get(), 3, nullptr},
      {rgb.get(), 7, nullptr},
      {bilevel.get(), 0, nullptr},
      {bilevel.get(), 1, "/Filter [/RunLengthDecode ]"},
      {bilevel.get(), 2, "/Filter /CCITTFaxDecode\n/DecodeParms << /K -1\n"},
      {bilevel.get(), 3, "/Filter /CCITTFaxDecode\n/DecodeParms << /K 1\n"},
      {bilevel.get(), 4, "/Filter /CCITTFaxDecode\n/DecodeParms << /K 1\n"},
      {bilevel.get(), 9, nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.Picture == rgb.get() ? "RGB " : "1-bit ") << int(c.Compression));
    TIOParamsVals params;
    params.PDFCompression = c.Compression;
    TSaved saved;
    Save(saved, c.Picture, params);
    EXPECT_EQ(QpdfProblems(saved.Path.Get()), "");
    if (c.Filter)
      EXPECT_NE(saved.Bytes.find(c.Filter), std::string::npos);
    else
      EXPECT_EQ(saved.Bytes.find("/Filter"), std::string::npos);
    EXPECT_EQ(MaxDifference(ExtractedImage(saved.Path.Get()), BitmapRgb(c.Picture)), 0);
    // The record says what was sent: JPEG is not for 1 bit, which takes Group 3.
    const bool oneBit = c.Picture == bilevel.get();
    // Only the 1-bit JPEG choice is replaced. Choices 7 and 9 stay in the record as given,
    // although their pages carry no filter.
    EXPECT_EQ(params.PDFCompression, oneBit && c.Compression == 4 ? 3 : c.Compression);
    EXPECT_EQ(params.BitsPerSample, oneBit ? 1 : 8);
    EXPECT_EQ(params.SamplesPerPixel, oneBit ? 1 : 3);
  }
}

TEST(PdfWriter, LzwGoesThroughTheRecordsEncoderOrTheLibrarysElseStaysUncompressed) {
  auto rgb = codec_oracle::MakePicture(33, 21, 4);
  auto bilevel = MakeBilevel(45, 31);
  // The hook is shared by the whole process, so its value is kept here and put back after each
  // save. Without that, later tests would run with this test's encoder or with none.
  const TVXTiffEncodeProc installed = VXTiffEncodeHook;
  struct TCase {
    TVXTiffEncodeProc Record, Library;
    bool Lzw;
  };
  // Each source is tried with the other one null, which shows that either is enough alone. With
  // both null the page must still be readable, only without a filter.
  const TCase cases[] = {{&TiffLzwEncode, nullptr, true}, {nullptr, &TiffLzwEncode, true}, {nullptr, nullptr, false}};
  for (const TCase& c : cases)
    for (TVXBitmap* b : {rgb.get(), bilevel.get()}) {
      SCOPED_TRACE(testing::Message() << (c.Record ? "record" : c.Library ? "library" : "none") << " "
                                      << b->GetWidth());
      TIOParamsVals params;
      params.PDFCompression = 5;
      params.TIFFLZWCompress = c.Record;
      VXTiffEncodeHook = c.Library;
      TSaved saved;
      Save(saved, b, params);
      // Restored before the checks, so nothing below depends on the replaced hook.
      VXTiffEncodeHook = installed;
      EXPECT_EQ(saved.Bytes.find("/Filter /LZWDecode\n") != std::string::npos, c.Lzw);
      if (!c.Lzw) {
        EXPECT_EQ(saved.Bytes.find("/Filter"), std::string::npos);
      }
      EXPECT_EQ(QpdfProblems(saved.Path.Get()), "");
      EXPECT_EQ(MaxDifference(ExtractedImage(saved.Path.Get()), BitmapRgb(b)), 0);
    }
}

TEST(PdfWriter, JpegPagesAndTheirColourSpaces) {
  auto b = MakeSmooth(64, 48);
  struct TCase {
    uint8_t Space;
    const char* Declared;
  };
  // Both CMYK choices declare a Decode array that runs from 1 to 0 for each of the four
  // components, which tells the reader to invert the samples.
  const TCase cases[] = {{2, "/ColorSpace /DeviceRGB\n"},
                         {0, "/ColorSpace /DeviceRGB\n"},
                         {1, "/ColorSpace /DeviceGray\n"},
                         {3, "/ColorSpace /DeviceCMYK\n/Decode [1 0 1 0 1 0 1 0 ]\n"},
                         {4, "/ColorSpace /DeviceCMYK\n/Decode [1 0 1 0 1 0 1 0 ]\n"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Space));
    TIOParamsVals params;
    params.PDFCompression = 4;
    params.JPEGColorSpace = c.Space;
    params.JPEGQuality = 92;
    // Paper and picture have the same size, so the rendered page can be compared with the source
    // pixel by pixel without any scaling.
    params.PDFPaperWidth = 64;
    params.PDFPaperHeight = 48;
    TSaved saved;
    Save(saved, b.get(), params);
    EXPECT_EQ(QpdfProblems(saved.Path.Get()), "");
    EXPECT_NE(saved.Bytes.find("/Filter /DCTDecode\n"), std::string::npos);
    EXPECT_NE(saved.Bytes.find(c.Declared), std::string::npos);
    const auto pages = GhostscriptPages(saved.Path.Get(), 64, 48);
    ASSERT_EQ(pages.size(), 1u);
    // Space 1 drops the colour, so its page is measured against a grey version of the source.
    const TRgbImage want = c.Space == 1 ? Greyed(BitmapRgb(b.get())) : BitmapRgb(b.get());
    if (c.Space < 3) {
      EXPECT_GT(Psnr(want, pages[0]), 30.0);
    } else {
      // Our press profile and Ghostscript's CMYK space differ in hue, but an image
      // read without the inversion would show the negative.
      EXPECT_GT(Psnr(want, pages[0]), 15.0);
      // A bare limit of 15 dB is loose, so the page must also be more than 8 dB closer to the
      // picture than to its negative.
      EXPECT_GT(Psnr(want, pages[0]), Psnr(Negative(want), pages[0]) + 8);
    }
    EXPECT_EQ(params.JPEGColorSpace, c.Space);
  }
}

TEST(PdfWriter, PageSizeAndInformation) {
  auto b = codec_oracle::MakePicture(30, 60);
  TIOParamsVals params;
  params.PDFCompression = 0;
  // The height decides the scale here: 200 / 60 is smaller than 300 / 30, so the width becomes 30
  // * 200 / 60 = 100.
  params.PDFPaperWidth = 300;
  params.PDFPaperHeight = 200;
  // Written without escapes, the closing parenthesis would end the string and the rest would read
  // as a separate Author entry. The whole text must come back as the title.
  params.PDFTitle = "Spiegel \xC3\x9C) /Author (injected";
  params.PDFAuthor = "Ann\r\nB";
  // An empty keyword text has to leave the entry out altogether, just like the subject, which is
  // not set at all.
  params.PDFKeywords = "";
  params.PDFProducer = "Tarnwick";
  TSaved saved;
  Save(saved, b.get(), params);
  EXPECT_EQ(QpdfProblems(saved.Path.Get()), "");
  const std::string info = PdfInfo(saved.Path.Get());
  EXPECT_EQ(InfoField(info, "Page size"), "300 x 200 pts");
  EXPECT_EQ(InfoField(info, "Pages"), "1");
  EXPECT_EQ(InfoField(info, "Title"), "Spiegel \xC3\x9C) /Author (injected");
  EXPECT_EQ(InfoField(info, "Producer"), "Tarnwick");
  EXPECT_EQ(InfoField(info, "Keywords"), "<none>");
  EXPECT_EQ(InfoField(info, "Subject"), "<none>");
  EXPECT_NE(InfoField(info, "CreationDate"), "<none>");
  // The line break in the author is stored as the escapes \r and \n, so the string stays on one
  // line of the file.
  EXPECT_NE(saved.Bytes.find("/Author (Ann\\r\\nB)\n"), std::string::npos);
  EXPECT_EQ(saved.Bytes.find("/Keywords"), std::string::npos);
  // 30 x 60 fitted into 300 x 200 is 100 x 200, at the top-left corner.
  EXPECT_NE(saved.Bytes.find("stream\nq\n100 0 0 200 0 0 cm\n/lm1 Do\nQ\nendstream"), std::string::npos);
}

// The one-page document of an 800 x 600 RGB picture on the default page, uncompressed,
// written out by hand.
std::string ExpectedSkeleton(const std::string& Pixels, const std::string& Date) {
  // 800 x 600 fitted to a width of 595 is 600 * 595 / 800 = 446 high after dropping the fraction.
  // It sits at the top of the page, so its lower edge is at 842 - 446 = 396.
  const std::string content = "q\n595 0 0 446 0 396 cm\n/lm1 Do\nQ";
  // An object's number is its position here plus one, and the references inside the texts rely on
  // that: moving an entry means renumbering them. The image length is 800 * 600 * 3 = 1440000,
  // without the line feed before endstream.
  const std::vector<std::string> objects = {
      "<< /Type /Catalog\n/Pages 6 0 R\n>>",
      "<< /ProcSet [/PDF /ImageB ]\n/XObject << /lm1 3 0 R\n>>\n>>",
      "<< /Type /XObject\n/Subtype /Image\n/Length 1440000\n/ColorSpace /DeviceRGB\n/BitsPerComponent 8\n"
      "/Width 800\n/Height 600\n>>\nstream\n" + Pixels + "\nendstream",
      "<< /Length " + std::to_string(content.size()) + "\n>>\nstream\n" + content + "\nendstream",
      "<< /Type /Page\n/Resources 2 0 R\n/MediaBox [0 0 595 842 ]\n/Contents 4 0 R\n/Parent 6 0 R\n>>",
      "<< /Type /Pages\n/Kids [5 0 R ]\n/Count 1\n>>",
      "<< /CreationDate (D:" + Date + ")\n>>",
  };
  std::string doc = "%PDF-1.4\n%\xC8\xD2\xF0\xFE\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    // Taken before the object is appended, so the offset points at the first digit of its "N 0
    // obj" line.
    offsets.push_back(doc.size());
    doc += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = doc.size();
  // Eight entries: the free entry 0 and the seven objects.
  doc += "xref\n0 8\n0000000000 65535 f \n";
  for (size_t o : offsets) {
    char entry[32];
    // Ten digits, a five-digit generation, the letter and the two closing characters give exactly
    // 20 bytes, the fixed entry size that lets a reader find an entry by its number.
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", o);
    doc += entry;
  }
  return doc + "trailer\n<< /Size 8\n/Root 1 0 R\n/Info 7 0 R\n>>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
}

TEST(PdfWriter, OnePageDocumentByteForByte) {
  auto b = codec_oracle::MakePicture(800, 600);
  TIOParamsVals params;
  params.PDFCompression = 0;
  const std::string pdf = WritePdf(b.get(), params);
  const TRgbImage rgb = BitmapRgb(b.get());
  const size_t at = pdf.find("(D:");
  ASSERT_NE(at, std::string::npos);
  // The creation date is the one part that changes between runs, so it is taken from the document
  // itself. The digit check keeps arbitrary text from being carried over into the expected
  // document.
  const std::string date = pdf.substr(at + 3, 14);
  for (char c : date) EXPECT_TRUE(c >= '0' && c <= '9') << date;
  // Compared as a plain truth value, since EXPECT_EQ would print two documents of more than 1.4
  // million bytes on a mismatch.
  EXPECT_TRUE(pdf == ExpectedSkeleton(std::string(rgb.Rgb.begin(), rgb.Rgb.end()), date))
      << "the document differs from its skeleton";
}

TEST(PdfWriter, SeveralPagesShareTheResources) {
  auto rgb = codec_oracle::MakePicture(40, 30);
  auto bilevel = MakeBilevel(40, 30);
  TIOParamsVals params;
  params.PDFCompression = 1;
  params.PDFPaperWidth = 40;
  params.PDFPaperHeight = 30;
  TProgressHolder p;
  // The order is begin, one call per page, then end. The pages gather in the document, and the
  // stream appears only at the end.
  std::unique_ptr<TVXPDFDocument> doc = BeginPdfDocument();
  AddPdfImagePage(doc.get(), rgb.get(), params, p.Progress);
  AddPdfImagePage(doc.get(), bilevel.get(), params, p.Progress);
  TSaved saved;
  // The lambda captures doc by reference and moves it into the call, so it can run only once and
  // doc must not be used afterwards.
  saved.Bytes = Written([&](TStream* s) { EndPdfDocument(std::move(doc), s, params); });
  SaveText(saved.Path.Get(), saved.Bytes);
  EXPECT_EQ(QpdfProblems(saved.Path.Get()), "");
  EXPECT_EQ(InfoField(PdfInfo(saved.Path.Get()), "Pages"), "2");
  // Each page takes three numbers in a row for image, content and page: 3, 4, 5 and then 6, 7, 8.
  // Number 6, the page tree of a one-page document, is here the second image.
  EXPECT_NE(saved.Bytes.find("/XObject << /lm1 3 0 R\n/lm2 6 0 R\n>>"), std::string::npos);
  EXPECT_NE(saved.Bytes.find("/Kids [5 0 R 8 0 R ]\n/Count 2"), std::string::npos);
  const auto pages = GhostscriptPages(saved.Path.Get(), 40, 30);
  ASSERT_EQ(pages.size(), 2u);
  // The 1-bit picture on page two shows that /lm2 leads to the second image and not to the first.
  EXPECT_EQ(MaxDifference(pages[1], BitmapRgb(bilevel.get())), 0);
}

TEST(PdfWriter, ObjectsWriteTheirOwnText) {
  struct TCase {
    // A function rather than a ready object, so each object is created when its case runs and the
    // loop's unique_ptr becomes its owner.
    std::function<TVXPDFObject*()> Make;
    std::string Text;
  };
  // Names escape special characters as # and two hex digits, ASCII strings use backslashes with
  // octal for other control codes. Text beyond ASCII becomes UTF-16 in hex after the mark FEFF:
  // U+00DC is 00DC, and U+1F600 needs the surrogate pair D83D DE00.
  const TCase cases[] = {
      {[] { return new TVXPDFNameObject("a b"); }, "/a#20b"},
      {[] { return new TVXPDFNameObject("x#(/)"); }, "/x#23#28#2F#29"},
      {[] { return new TVXPDFStringObject("a(b)"); }, "(a\\(b\\))"},
      {[] { return new TVXPDFStringObject("\\\b\t\f\x01"); }, "(\\\\\\b\\t\\f\\001)"},
      {[] { return new TVXPDFStringObject("\xC3\x9C\xF0\x9F\x98\x80"); }, "<FEFF00DCD83DDE00>"},
      {[] { return new TVXPDFNumericObject(0.5); }, "0.5"},
      {[] { return new TVXPDFNumericObject(-1); }, "-1"},
      {[] { return new TVXPDFBooleanObject(false); }, "false"},
      {[] { return new TVXPDFRefObject(3); }, "3 0 R"},
      {[] {
         auto* a = new TVXPDFArrayObject;
         a->Add(new TVXPDFNumericObject(0));
         a->Add(new TVXPDFNameObject("N"));
         return a;
       },
       "[0 /N ]"},
  };
  for (const TCase& c : cases) {
    std::unique_ptr<TVXPDFObject> o(c.Make());
    EXPECT_EQ(Written([&](TStream* s) { o->Write(s); }), c.Text);
  }
  EXPECT_EQ(PadLeftWithChar("42", 5, '0'), "00042");
  // Text already longer than the width comes back whole and is not cut.
  EXPECT_EQ(PadLeftWithChar("123456", 5, '0'), "123456");
}

}  // namespace
