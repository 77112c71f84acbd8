// The PostScript writer: every kind of page rendered by Ghostscript and compared with
// the source picture, the document structure, pages added to a document, and the
// safety of the text it writes.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>

#include "pdffilt.h"
#include "psfilt.h"
#include "pspdf_oracle.h"

namespace {

using namespace pspdf_oracle;
using codec_oracle::BitmapRgb;
using codec_oracle::MaxDifference;
using codec_oracle::TTempPath;

// Params is written to as well as read: afterwards it holds the bits and samples of the page that
// was sent.
std::string WritePs(TVXBitmap* Bitmap, TIOParamsVals& Params, bool* Aborted = nullptr) {
  return WrittenDocument(WritePostScriptStream, Bitmap, Params, Aborted);
}

// Splits at CR LF only, so a lone line feed stays inside its line and makes an exact comparison
// fail. Text after the last CR LF is not returned but fails the check at the end.
std::vector<std::string> Lines(const std::string& Text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t p = Text.find("\r\n"); p != std::string::npos; p = Text.find("\r\n", start)) {
    lines.push_back(Text.substr(start, p - start));
    start = p + 2;
  }
  EXPECT_EQ(start, Text.size()) << "the document must end with CR LF";
  return lines;
}

// "ddd mmm dd hh:nn:ss yyyy" with English names after Prefix.
bool IsEnglishDate(const std::string& Line, const std::string& Prefix) {
  if (Line.rfind(Prefix, 0) != 0) return false;
  char day[4] = {}, month[4] = {};
  int d = 0, h = 0, n = 0, sec = 0, y = 0, used = 0;
  const std::string date = Line.substr(Prefix.size());
  // Seven conversions are expected because %n is not counted. It stores the number of characters
  // read, which is 24 for the full form: 3 + 1 + 3 + 1 + 2 + 1 + 8 + 1 + 4.
  if (std::sscanf(date.c_str(), "%3s %3s %2d %2d:%2d:%2d %4d%n", day, month, &d, &h, &n, &sec, &y, &used) != 7) return false;
  const std::string days = "SunMonTueWedThuFriSat", months = "JanFebMarAprMayJunJulAugSepOctNovDec";
  // A name counts only at a multiple of three, which rejects matches across two names such as
  // "unM". The separate npos tests are needed because npos, all bits set, is itself divisible by
  // three. The digit at index 8 demands a day with a leading zero, since %2d would also accept a
  // blank.
  return used == 24 && static_cast<size_t>(used) == date.size() && days.find(day) % 3 == 0 &&
         days.find(day) != std::string::npos && months.find(month) % 3 == 0 && months.find(month) != std::string::npos &&
         std::isdigit(static_cast<unsigned char>(date[8])) && date[10] == ' ';
}

// Renders the document on a page of the picture's own size at 72 dpi, one pixel a point.
TRgbImage RenderAtPictureSize(const std::string& Document, int32_t W, int32_t H) {
  TTempPath path(".ps");
  SaveText(path.Get(), Document);
  const auto pages = GhostscriptPages(path.Get(), W, H);
  // Does not stop the test, because the function returns a value and ASSERT needs a void one. A
  // document without pages therefore gives an empty image to the caller.
  EXPECT_EQ(pages.size(), 1u);
  return pages.empty() ? TRgbImage{} : pages[0];
}

// Paper of the picture's size means a scale of one, so lossless pages can be compared for
// equality.
void PageOfPictureSize(TIOParamsVals& p, TVXBitmap* B, uint8_t Compression) {
  p.PSPaperWidth = B->GetWidth();
  p.PSPaperHeight = B->GetHeight();
  p.PSCompression = Compression;
}

TEST(PostScriptWriter, LosslessKindsShowTheSourcePixels) {
  struct TCase {
    const char* Name;
    std::unique_ptr<TVXBitmap> Picture;
    uint8_t Compression;
  };
  auto grey = codec_oracle::MakePicture(29, 13);
  grey->ConvertToPixelFormat(vx8g);
  // The 1-bit widths 45, 203 and 13 are not multiples of eight, so their rows end in a partly used
  // byte. The last case must be lossless too, which JPEG would not be.
  TCase cases[] = {
      {"RGB run-length", codec_oracle::MakePicture(37, 23), 0},
      {"RGB with a CCITT choice is run-length", codec_oracle::MakePicture(301, 9, 5), 1},
      {"grey sent as RGB", std::move(grey), 2},
      {"1-bit run-length", MakeBilevel(45, 31), 0},
      {"1-bit Group 4", MakeBilevel(45, 31), 1},
      {"1-bit Group 3", MakeBilevel(203, 30), 2},
      {"1-bit with the JPEG choice", MakeBilevel(13, 12), 3},
  };
  // By reference, since each case owns its picture through a unique_ptr and cannot be copied.
  for (TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TVXBitmap* b = c.Picture.get();
    bool aborted = true;
    TIOParamsVals params;
    PageOfPictureSize(params, b, c.Compression);
    const std::string ps = WritePs(b, params, &aborted);
    ASSERT_FALSE(aborted);
    EXPECT_EQ(MaxDifference(RenderAtPictureSize(ps, b->GetWidth(), b->GetHeight()), BitmapRgb(b)), 0);
  }
}

TEST(PostScriptWriter, JpegPagesKeepThePicture) {
  auto b = MakeSmooth(64, 48);
  for (uint8_t space : {2, 0, 1, 3}) {
    SCOPED_TRACE(static_cast<int>(space));
    TIOParamsVals p;
    PageOfPictureSize(p, b.get(), 3);
    p.JPEGColorSpace = space;
    p.JPEGQuality = 90;
    const std::string ps = WritePs(b.get(), p);
    const TRgbImage shown = RenderAtPictureSize(ps, 64, 48);
    const TRgbImage want = space == 1 ? Greyed(BitmapRgb(b.get())) : BitmapRgb(b.get());
    EXPECT_GT(Psnr(want, shown), 30.0);
    // These are the operands before the image operator: false for a single data source, then the
    // number of components. Space 3 also goes out with three components here, unlike in the PDF
    // writer, and so meets the same 30 dB limit.
    EXPECT_NE(ps.find(space == 1 ? "\r\nfalse 1\r\n" : "\r\nfalse 3\r\n"), std::string::npos);
  }
}

TEST(PostScriptWriter, DocumentStructure) {
  auto b = codec_oracle::MakePicture(800, 600);
  TIOParamsVals params;
  params.PSCompression = 0;
  const std::string ps = WritePs(b.get(), params);
  const std::vector<std::string> l = Lines(ps);
  ASSERT_GT(l.size(), 20u);
  EXPECT_EQ(l[0], "%!PS-Adobe-3.0");
  EXPECT_EQ(l[1], "%%Creator: Vistrel by Corvane");
  EXPECT_EQ(l[2], "%%Title: No Title");
  EXPECT_TRUE(IsEnglishDate(l[3], "%%CreationDate: ")) << l[3];
  const std::vector<std::string> header = {"%%DocumentData: Clean7Bit", "%%LanguageLevel: 2", "%%Pages: 1     ",
                                           "%%BoundingBox: 0 0 594 841", "%%EndComments", "%%BeginProlog",
                                           "10 dict begin", "%%EndProlog", "%%Page: 1 1", "0 842 translate",
                                           "595 -446 scale", "800 600 8", "[ 800 0 0 600 0 0 ]",
                                           "/rstr 800 string def", "/gstr 800 string def", "/bstr 800 string def"};
  for (size_t i = 0; i < header.size(); ++i) EXPECT_EQ(l[4 + i], header[i]);
  EXPECT_EQ(l[20], "{currentfile /ASCII85Decode filter /RunLengthDecode filter rstr readstring pop}");
  EXPECT_EQ(l[23], "true 3");
  // %%BeginData: counts every byte up to %%EndData.
  const std::string label = "%%BeginData:      ", unit = " ASCII Bytes";
  ASSERT_EQ(l[24].rfind(label, 0), 0u);
  ASSERT_EQ(l[24].substr(l[24].size() - unit.size()), unit);
  // The data begins after the comment's own CR LF, hence the 2, and so the count includes the
  // colorimage line as well as the encoded rows.
  const size_t dataStart = ps.find(l[24]) + l[24].size() + 2;
  const size_t endData = ps.find("%%EndData\r\n");
  EXPECT_EQ(l[24].substr(label.size(), l[24].size() - label.size() - unit.size()), std::to_string(endData - dataStart));
  EXPECT_EQ(l[25], "colorimage");
  const std::vector<std::string> tail = {"%%EndData", "showpage", "%%Trailer", "end", "%%EOF"};
  EXPECT_EQ(std::vector<std::string>(l.end() - 5, l.end()), tail);
  // Three ASCII85 chunks a row, each ending with its own end marker.
  size_t markers = 0;
  // The tilde is not an ASCII85 digit, so the search cannot hit encoded data by chance.
  for (size_t p = ps.find("~>"); p != std::string::npos; p = ps.find("~>", p + 2)) ++markers;
  EXPECT_EQ(markers, 3u * 600);

  // Shown on A4 at the top, across the page's width.
  TTempPath path(".ps");
  SaveText(path.Get(), ps);
  const auto pages = GhostscriptPages(path.Get(), 595, 842);
  ASSERT_EQ(pages.size(), 1u);
  // True if all 595 pixels of row y are white in the three channels.
  auto white = [&](int32_t y) {
    for (int32_t x = 0; x < 595 * 3; ++x)
      if (pages[0].Rgb[static_cast<size_t>(y) * 595 * 3 + static_cast<size_t>(x)] != 255) return false;
    return true;
  };
  // The picture is 446 points high and covers rows 0 to 445. Row 446, right at its edge, is left
  // out of the checks.
  EXPECT_FALSE(white(0));
  EXPECT_FALSE(white(445));
  EXPECT_TRUE(white(447));
  EXPECT_TRUE(white(841));
}

TEST(PostScriptWriter, OneBitRunLengthIsOneBlock) {
  auto b = MakeBilevel(100, 40);
  TIOParamsVals p;
  p.PSCompression = 0;
  const std::string ps = WritePs(b.get(), p);
  // The first and the last end marker are the same one, so the whole picture is a single ASCII85
  // block, where an RGB picture has three for each row.
  EXPECT_EQ(ps.find("~>"), ps.rfind("~>"));
  EXPECT_NE(ps.find("\r\ncurrentfile /ASCII85Decode filter /RunLengthDecode filter\r\n"), std::string::npos);
  EXPECT_NE(ps.find("\r\n100 40 1\r\n"), std::string::npos);
}

TEST(PostScriptWriter, AddingAPageRaisesTheCountInPlace) {
  auto rgb = codec_oracle::MakePicture(40, 30);
  auto bilevel = MakeBilevel(40, 30);
  TIOParamsVals params;
  params.PSPaperWidth = 40;
  params.PSPaperHeight = 30;
  params.PSCompression = 0;
  TProgressHolder p;
  TMemoryStream s;
  std::unique_ptr<TVXPSDocument> doc = BeginPostScriptDocument(&s, params);
  AddPostScriptPage(doc.get(), &s, rgb.get(), p.Progress, params);
  // A copy of the stream after one page, taken before the second page changes it. It is the base
  // for the expected text below.
  const std::string onePage(reinterpret_cast<const char*>(s.Memory()), static_cast<size_t>(s.GetSize()));
  AddPostScriptPage(doc.get(), &s, bilevel.get(), p.Progress, params);
  EndPostScriptDocument(std::move(doc), &s);
  const std::string ps(reinterpret_cast<const char*>(s.Memory()), static_cast<size_t>(s.GetSize()));
  const size_t pages = onePage.find("%%Pages: 1     \r\n");
  ASSERT_NE(pages, std::string::npos);
  std::string expected = onePage;
  // The old and the new text are both 15 characters long, so nothing behind the count moves and
  // the rest of the first page must match byte for byte.
  expected.replace(pages, 15, "%%Pages: 2     ");
  EXPECT_EQ(ps.substr(0, expected.size()), expected);
  EXPECT_NE(ps.find("%%Page: 2 2\r\n", expected.size()), std::string::npos);
  EXPECT_FALSE(p.Aborting);

  TTempPath path(".ps");
  SaveText(path.Get(), ps);
  const auto shown = GhostscriptPages(path.Get(), 40, 30);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(MaxDifference(shown[0], BitmapRgb(rgb.get())), 0);
  EXPECT_EQ(MaxDifference(shown[1], BitmapRgb(bilevel.get())), 0);
}

TEST(PostScriptWriter, TitleCannotBreakOutOfItsComment) {
  auto b = MakeBilevel(16, 8);
  TIOParamsVals p;
  p.PSCompression = 0;
  // Written as it is, the title would start new lines, among them a showpage command and an early
  // %%EOF.
  p.PSTitle = "Evil\r\nshowpage\n%%EOF \xC3\x9C(";
  const std::string ps = WritePs(b.get(), p);
  const std::vector<std::string> l = Lines(ps);
  // The title becomes a string in parentheses: the line breaks turn into octal 015 and 012, the
  // two UTF-8 bytes of the umlaut into 303 and 234, and the parenthesis gets a backslash.
  EXPECT_EQ(l[2], "%%Title: (Evil\\015\\012showpage\\012%%EOF \\303\\234\\()");
  // The date on the very next line shows that the title took up one line only.
  EXPECT_EQ(l[3].rfind("%%CreationDate: ", 0), 0u);
  for (unsigned char c : ps) ASSERT_LT(c, 0x80) << "the document declares itself 7-bit clean";
  TTempPath path(".ps");
  SaveText(path.Get(), ps);
  EXPECT_EQ(GhostscriptPages(path.Get(), 595, 842).size(), 1u);
}

// The picture stays as it was; of the record only the bits and samples change, to
// what the page sends.
TEST(PostScriptWriter, RecordTakesThePagesBitsAndSamplesAndThePictureStays) {
  auto b = codec_oracle::MakePicture(20, 10);
  b->ConvertToPixelFormat(vx8g);
  const TRgbImage before = BitmapRgb(b.get());
  TIOParamsVals p;
  p.PSCompression = 3;
  p.JPEGColorSpace = 4;
  // Values that the page does not use, so the 8 and 3 expected below can only come from the
  // writer.
  p.BitsPerSample = 16;
  p.SamplesPerPixel = 4;
  WritePs(b.get(), p);
  EXPECT_EQ(p.BitsPerSample, 8);
  EXPECT_EQ(p.SamplesPerPixel, 3);
  EXPECT_EQ(p.JPEGColorSpace, 4);
  EXPECT_EQ(p.PSCompression, 3);
  EXPECT_EQ(b->GetPixelFormat(), vx8g);
  EXPECT_EQ(BitmapRgb(b.get()), before);
  auto bilevel = MakeBilevel(16, 8);
  // The same record is used again and still holds 8 and 3 from the first page, so 1 and 1 show
  // that each write sets them anew.
  p.PSCompression = 1;
  WritePs(bilevel.get(), p);
  EXPECT_EQ(p.BitsPerSample, 1);
  EXPECT_EQ(p.SamplesPerPixel, 1);
}

TEST(PageWriters, EmptyPictureOrPaperAbortsAndWritesNothing) {
  TVXBitmap empty;
  auto picture = MakeBilevel(8, 8);
  struct TCase {
    TVXBitmap* Picture;
    int32_t PaperWidth, PaperHeight;
  };
  // One fault at a time: a picture without pixels on good paper, then a good picture on paper of
  // zero width and of negative height.
  for (const TCase& c : {TCase{&empty, 595, 842}, TCase{picture.get(), 0, 842}, TCase{picture.get(), 595, -3}})
    for (bool pdf : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.PaperWidth << "x" << c.PaperHeight << (pdf ? " PDF" : " PS"));
      TIOParamsVals p;
      // Both writers' paper sizes are set, so the same record works for either one.
      p.PSPaperWidth = p.PDFPaperWidth = c.PaperWidth;
      p.PSPaperHeight = p.PDFPaperHeight = c.PaperHeight;
      // Starts as false, so the true expected below has to come from the write. The empty result
      // means that not even a header was sent.
      bool aborted = false;
      EXPECT_EQ(pdf ? WrittenDocument(WritePdfStream, c.Picture, p, &aborted) : WritePs(c.Picture, p, &aborted), "");
      EXPECT_TRUE(aborted);
    }
}

}  // namespace
