// The EXIF block: fields, GPS, user comment, maker note and thumbnail survive a JPEG
// save as exiftool reads them and as our reader reads them back; the TIFF header
// search of camera-raw files.
#include <gtest/gtest.h>

#include <cmath>

#include "jpegfilt.h"
#include "tiff_oracle.h"
#include "vxexif.h"

using codec_oracle::TTempPath;

namespace {

// Fills the record that the first two tests write. The literals those tests expect, from
// exiftool's text to the numbers read back, come from these values, so a change here needs the
// same change there.
void FillExif(TIOParamsVals& P) {
  P.EXIFPresent = true;
  P.EXIFMake = "Tarnwick";
  P.EXIFModel = "Reflector 1";
  P.EXIFDateTimeOriginal = "2024:05:06 07:08:09";
  P.EXIFExposureTime = 0.004;
  P.EXIFFNumber = 2.8;
  // The exposure bias and the brightness are negative, so they come back right only if their
  // fractions are written and read with a sign.
  P.EXIFExposureBiasValue = -0.7;
  P.EXIFBrightnessValue = -1.25;
  P.SetEXIFISOSpeedRatings(0, 200);
  P.EXIFFlash = 16;
  P.EXIFVersion = "0230";
  P.EXIFUserCommentCode = "ASCII";
  P.EXIFUserComment = "a comment";
  P.EXIFGPSVersionID = "2.2.0.0";
  P.EXIFGPSLatitudeRef = "N";
  // Degrees, minutes and seconds: 51 + 30/60 + 12.5/3600 = 51.50347222, the single number exiftool
  // prints with -n.
  P.EXIFGPSLatitude = {51, 30, 12.5};
  P.EXIFGPSLongitudeRef = "W";
  P.EXIFGPSLongitude = {0, 7, 39};
  P.EXIFGPSAltitudeRef = "1";
  P.EXIFGPSAltitude = 120.5;
  // A maker note of two entries: a SHORT inline and ten ASCII bytes stored after them.
  const uint8_t note[] = {2, 0,                                   // count
                          1, 0, 3, 0, 1, 0, 0, 0, 7, 0, 0, 0,     // tag 1 SHORT 7
                          2, 0, 2, 0, 10, 0, 0, 0, 26, 0, 0, 0,   // tag 2 ASCII at 26
                          'm', 'a', 'k', 'e', 'r', ' ', 'n', 'o', 't', 0};
  // The offset 26 in the second entry counts from the start of the note: 2 count bytes plus two
  // entries of 12. The bytes must be in Data before ReadDirectory looks for entries there.
  P.EXIFMakerNote.Data->WriteBuffer(note, sizeof note);
  P.EXIFMakerNote.ReadDirectory();
  // Wider than high on purpose, so that a quarter turn shows in the size.
  P.EXIFThumbnail = codec_oracle::MakePicture(160, 120);
}

}  // namespace

TEST(ExifBlock, SurvivesAJpegSaveAsExiftoolAndOurReaderSeeIt) {
  TIOParamsVals p;
  p.SetDefaultParams();
  FillExif(p);
  std::vector<uint8_t> block;
  BuildExifBlock(p, block);
  // The first 6 bytes are the EXIF identifier; the TIFF header follows them, which is why later
  // steps skip 6. The whole block has to fit in one JPEG marker.
  ASSERT_GT(block.size(), 6u);
  ASSERT_LE(static_cast<int64_t>(block.size()), VXMaxMarkerPayload);
  p.JPEGMarkers.AddMarker(0xE1, block.data(), static_cast<int32_t>(block.size()));
  auto pic = codec_oracle::MakePicture(64, 48);
  TMemoryStream file;
  std::atomic<bool> aborting{false};
  TVXCodecProgress progress;
  // The codec reports failure through this flag, not by a return value, so it is checked after the
  // write and before the file is used.
  progress.Aborting = &aborting;
  WriteJpegStream(&file, pic.get(), p, progress);
  ASSERT_FALSE(aborting);
  TTempPath path(".jpg");
  file.SaveToFile(path.Get());

  // With -s three times exiftool prints bare values, one a line in the order asked for, and leaves
  // out a tag it does not find. A lost tag therefore moves all later lines, and the order of the
  // options must match the expected text.
  const std::string tags = codec_oracle::Shell(
      "/usr/bin/exiftool -n -s -s -s -Make -Model -ExposureCompensation -BrightnessValue -FNumber -ISO "
      "-ExifVersion -UserComment -GPSVersionID -GPSLatitude -GPSLongitudeRef -GPSAltitude -GPSAltitudeRef "
      "-ThumbnailLength '" + path.Get() + "'");
  // Compares everything up to the end of the version's line. If 0230 is absent both searches give
  // npos, so the whole output is compared and the test fails.
  EXPECT_EQ(tags.substr(0, tags.find("\n", tags.find("0230"))),
            "Tarnwick\nReflector 1\n-0.7\n-1.25\n2.8\n200\n0230");
  EXPECT_NE(tags.find("a comment\n2 2 0 0\n51.50347222"), std::string::npos) << tags;
  EXPECT_NE(tags.find("W\n-120.5\n1\n"), std::string::npos) << tags;  // below sea level
  // The thumbnail page is there: exiftool gives its JPEG's length last.
  const size_t lastLine = tags.find_last_of('\n', tags.size() - 2);
  // The search starts before the closing newline, so it finds the one that precedes the last line;
  // atoi then reads the number after it.
  EXPECT_GT(std::atoi(tags.c_str() + lastLine + 1), 1000) << tags;
  // 2>&1 brings in what exiftool writes to its error output, so a warning is caught on either
  // stream.
  const std::string warnings = codec_oracle::Shell("/usr/bin/exiftool -v3 '" + path.Get() + "' 2>&1");
  EXPECT_EQ(warnings.find("Warning"), std::string::npos) << warnings;
  EXPECT_NE(warnings.find("MakerNote"), std::string::npos);

  // Starts from a fresh record and reads the block itself, not the saved JPEG, so the values
  // checked below can only come from the block.
  TIOParamsVals back;
  back.SetDefaultParams();
  ASSERT_TRUE(ReadExifBlock(block.data(), static_cast<int64_t>(block.size()), back));
  EXPECT_TRUE(back.EXIFPresent);
  EXPECT_EQ(back.EXIFMake, "Tarnwick");
  // Fractions are stored as two integers, hence a tolerance instead of equality.
  EXPECT_NEAR(back.EXIFExposureBiasValue, -0.7, 1e-6);
  EXPECT_NEAR(back.EXIFExposureTime, 0.004, 1e-6);
  EXPECT_EQ(back.GetEXIFISOSpeedRatings(0), 200);
  EXPECT_EQ(back.EXIFUserCommentCode, "ASCII");
  EXPECT_EQ(back.EXIFUserComment, "a comment");
  EXPECT_EQ(back.EXIFGPSVersionID, "2.2.0.0");
  EXPECT_EQ(back.EXIFGPSLatitudeRef, "N");
  EXPECT_NEAR(back.EXIFGPSLatitude[2], 12.5, 1e-6);
  EXPECT_EQ(back.EXIFGPSAltitudeRef, "1");
  EXPECT_EQ(back.EXIFExposureMode, 0);  // never set: not written, and absent reads as 0
  ASSERT_EQ(back.EXIFMakerNote.GetEntryCount(), 2);
  const uint8_t* e = back.EXIFMakerNote.Entry(1);
  // Bytes 8 to 11 of a 12-byte entry hold the offset of a value too long for the entry. The two
  // low bytes are enough for a note this small. The text at that offset ends at its stored zero,
  // which leaves nine characters.
  const uint32_t at = e[8] | (e[9] << 8);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(back.EXIFMakerNote.Data->Memory()) + at), "maker not");
  ASSERT_TRUE(back.EXIFThumbnail);
  EXPECT_EQ(back.EXIFThumbnail->GetWidth(), 160);
  EXPECT_EQ(back.EXIFThumbnail->GetHeight(), 120);

  // A record without thumbnail gives a payload of one directory.
  p.EXIFThumbnail.reset();
  BuildExifBlock(p, block);
  TFixedMemoryStream tiff(block.data() + 6, static_cast<int64_t>(block.size()) - 6);
  // The thumbnail is the second directory of the block, so without it the chain ends after the
  // first.
  EXPECT_EQ(TiffImageCount(&tiff), 1);
}

// Texts of one UTF-16 character fit the entry itself, in a JPEG's block and in a
// TIFF page, as exiftool and our reader read them; the thumbnail read back is turned
// upright by the picture's orientation.
TEST(ExifBlock, OneCharacterTextsSurviveAndTheThumbnailTurnsUpright) {
  TIOParamsVals p;
  p.SetDefaultParams();
  FillExif(p);
  // Orientation 6 asks for a quarter turn, so the 160 x 120 thumbnail must come back as 120 x 160.
  p.SetEXIFOrientation(6);
  p.EXIFXPTitle = "A";
  p.EXIFXPComment = "\xC3\xA9";  // one character of two UTF-8 bytes
  // With a terminator this takes 6 bytes in UTF-16, more than the 4 an entry can hold, so it
  // covers text stored outside the entry beside the two that fit.
  p.EXIFXPAuthor = "AB";
  std::vector<uint8_t> block;
  BuildExifBlock(p, block);
  p.JPEGMarkers.AddMarker(0xE1, block.data(), static_cast<int32_t>(block.size()));
  auto pic = codec_oracle::MakePicture(64, 48);
  std::atomic<bool> aborting{false};
  TVXCodecProgress progress;
  progress.Aborting = &aborting;
  TMemoryStream jpeg, tiff;
  WriteJpegStream(&jpeg, pic.get(), p, progress);
  // The TIFF writer takes the texts from the record, while the JPEG carries the block added as a
  // marker above; both must give the same tags.
  WriteTiffStream(&tiff, 0, pic.get(), p, progress);
  ASSERT_FALSE(aborting);
  TTempPath jpegPath(".jpg"), tiffPath(".tif");
  jpeg.SaveToFile(jpegPath.Get());
  tiff.SaveToFile(tiffPath.Get());
  for (const std::string& path : {jpegPath.Get(), tiffPath.Get()})
    EXPECT_EQ(codec_oracle::Shell("/usr/bin/exiftool -s -s -s -XPTitle -XPComment -XPAuthor '" + path + "'"),
              "A\n\xC3\xA9\nAB\n") << path;
  TIOParamsVals back;
  back.SetDefaultParams();
  ASSERT_TRUE(ReadExifBlock(block.data(), static_cast<int64_t>(block.size()), back));
  // page owns the Params that the loop below reaches through a plain pointer, so it has to outlive
  // the loop.
  const tiff_oracle::TRead page = tiff_oracle::ReadFile(tiffPath.Get());
  for (const TIOParamsVals* r : {&back, page.Params.get()}) {
    EXPECT_EQ(r->EXIFXPTitle, "A");
    EXPECT_EQ(r->EXIFXPComment, "\xC3\xA9");
    EXPECT_EQ(r->EXIFXPAuthor, "AB");
  }
  ASSERT_TRUE(back.EXIFThumbnail);
  EXPECT_EQ(back.EXIFThumbnail->GetWidth(), 120);
  EXPECT_EQ(back.EXIFThumbnail->GetHeight(), 160);
}

TEST(ExifBlock, JpegReaderTakesTheBlockAndTheThumbnail) {
  // A JPEG with EXIF written by exiftool (independent of our writer).
  TTempPath path(".jpg");
  codec_oracle::Python(
      "import sys\nfrom PIL import Image\nImage.new('RGB',(200,100),(10,200,30)).save(sys.argv[1])", {path.Get()});
  // Edits the file in place; without -overwrite_original exiftool would leave a backup copy beside
  // the temporary file.
  codec_oracle::Shell("/usr/bin/exiftool -q -overwrite_original -Make=Oracle -ExposureCompensation=-1.5 "
                      "-GPSLatitude=12.25 -GPSLatitudeRef=S -XResolution=28.35 -YResolution=28.35 -ResolutionUnit=cm '" +
                      path.Get() + "'");
  TMemoryStream m;
  m.LoadFromFile(path.Get());
  TIOParamsVals p;
  p.SetDefaultParams();
  std::atomic<bool> aborting{false};
  TVXCodecProgress progress;
  progress.Aborting = &aborting;
  TVXBitmap b;
  ReadJpegStream(&m, nullptr, &b, p, progress, false, false, true, false, true, true, -1, false);
  ASSERT_FALSE(aborting);
  EXPECT_TRUE(p.EXIFPresent);
  EXPECT_EQ(p.EXIFMake, "Oracle");
  EXPECT_NEAR(p.EXIFExposureBiasValue, -1.5, 1e-6);
  EXPECT_EQ(p.EXIFGPSLatitudeRef, "S");
  // 12.25 degrees is stored as 12 degrees and 15 minutes, since 0.25 * 60 = 15.
  EXPECT_NEAR(p.EXIFGPSLatitude[0], 12, 1e-6);
  EXPECT_NEAR(p.EXIFGPSLatitude[1], 15, 1e-6);
  // Fields the file lacks read as 0 and are written back as 0; the version and the
  // GPS references are written also when empty.
  EXPECT_EQ(p.EXIFExposureMode, 0);
  EXPECT_EQ(p.EXIFWhiteBalance, 0);
  EXPECT_EQ(p.EXIFDigitalZoomRatio, 0);
  EXPECT_EQ(p.EXIFSubjectDistanceRange, 0);
  EXPECT_EQ(p.EXIFGPSAltitudeRef, "0");
  // Emptied so that the output below shows the version tag written with no text.
  p.EXIFVersion.clear();
  std::vector<uint8_t> block;
  BuildExifBlock(p, block);
  TMemoryStream tiff;
  // Without its 6-byte identifier the block is a TIFF file in its own right, which exiftool can
  // read directly.
  tiff.WriteBuffer(block.data() + 6, static_cast<int64_t>(block.size()) - 6);
  TTempPath tiffPath(".tif");
  tiff.SaveToFile(tiffPath.Get());
  // A single -s keeps the tag names, so an empty value still prints a line, while a missing tag
  // prints none.
  EXPECT_EQ(codec_oracle::Shell("/usr/bin/exiftool -n -s -ExposureMode -WhiteBalance -DigitalZoomRatio -ExifVersion "
                                "-GPSLatitudeRef -GPSLongitudeRef -GPSAltitudeRef '" + tiffPath.Get() + "'"),
            "ExposureMode                    : 0\nWhiteBalance                    : 0\n"
            "DigitalZoomRatio                : 0\nExifVersion                     : \n"
            "GPSLatitudeRef                  : S\nGPSLongitudeRef                 : \n"
            "GPSAltitudeRef                  : 0\n");
  const std::string warnings = codec_oracle::Shell("/usr/bin/exiftool -v3 '" + tiffPath.Get() + "' 2>&1");
  EXPECT_EQ(warnings.find("Warning"), std::string::npos) << warnings;
}

TEST(ExifBlock, TiffHeadersAreFoundInsideOtherData) {
  TMemoryStream plain;
  // The length is given because the literal contains zero bytes, which would end it early if it
  // were measured as a C string.
  plain.WriteBuffer("II*\0\x08\0\0\0\0\0", 10);
  plain.SetPosition(0);
  EXPECT_EQ(FindTiffHeader(&plain), 0);
  TMemoryStream raw;
  raw.WriteBuffer("0123456789IIRO\x08\0\0\0xxxxxxxx", 26);
  raw.SetPosition(0);
  // The header here has RO where a plain TIFF has the number 42, and it starts after ten other
  // bytes.
  EXPECT_EQ(FindTiffHeader(&raw), 10);
  raw.SetPosition(3);
  // The result counts from the stream's position, not from its start: the header at byte 10 is 7
  // bytes past position 3. The search also puts the position back.
  EXPECT_EQ(FindTiffHeader(&raw), 7);
  EXPECT_EQ(raw.GetPosition(), 3);
  TMemoryStream none;
  none.WriteBuffer("no header at all", 16);
  none.SetPosition(0);
  EXPECT_EQ(FindTiffHeader(&none), -1);
}
