// The I/O parameter record: defaults with and without an owner, the setters that
// keep fields together, resets, copies and the format description.
#include "vxiopar.h"

#include <gtest/gtest.h>

#include "vxbitmap.h"

namespace {

// Both view DPI fields start at -1, a value the tests never pass, so a later match proves that the
// record called back into its owner. The bitmap size is fixed at 640 x 480.
struct FakeOwner : TVXIOParamsOwner {
  bool hasBitmap = true;
  int32_t viewDpiX = -1, viewDpiY = -1;
  bool GetParamsBitmapSize(int32_t& W, int32_t& H) override {
    W = 640;
    H = 480;
    return hasBitmap;
  }
  void SetAttachedViewDpiX(int32_t v) override { viewDpiX = v; }
  void SetAttachedViewDpiY(int32_t v) override { viewDpiY = v; }
};

// Seven bytes: the six-byte Exif identifier and one tag byte that tells two such payloads apart.
std::vector<uint8_t> ExifPayload(uint8_t tag) { return {'E', 'x', 'i', 'f', 0, 0, tag}; }

}  // namespace

TEST(TIOParamsVals, DefaultsWithAndWithoutOwner) {
  // With no owner there is no bitmap to take a size from, so size and DPI all stay 0.
  TIOParamsVals bare;
  EXPECT_EQ(bare.Width, 0);
  EXPECT_EQ(bare.Height, 0);
  EXPECT_EQ(bare.GetDpiX(), 0);
  EXPECT_EQ(bare.GetDpiY(), 0);

  FakeOwner owner;
  TIOParamsVals p(&owner);
  EXPECT_EQ(p.GetOwner(), &owner);
  EXPECT_EQ(p.Width, 640);
  EXPECT_EQ(p.Height, 480);
  EXPECT_EQ(p.GetDpiX(), VXDefaultDpiX);
  // The default DPI also has to reach the owner's view during construction, not just the record's
  // own field.
  EXPECT_EQ(owner.viewDpiY, VXDefaultDpiY);
  EXPECT_EQ(p.GetEXIFXResolution(), 0.0);
  // The two orientations start apart: TIFF at 1, its value for an upright image, and EXIF at 0,
  // which lies outside the standard's range of 1 to 8.
  EXPECT_EQ(p.GetTIFFOrientation(), 1);
  EXPECT_EQ(p.GetEXIFOrientation(), 0);
  // EXIF gives 0 a meaning of its own for both of these tags, so a missing value needs -1.
  EXPECT_EQ(p.EXIFExposureMode, -1);
  EXPECT_EQ(p.EXIFDigitalZoomRatio, -1.0);
  EXPECT_EQ(p.ICOSizes[0], (TVXIconSize{64, 64}));
  EXPECT_EQ(p.ICOSizes[1], (TVXIconSize{0, 0}));
  EXPECT_EQ(p.ICOBitCounts[0], 8);
  EXPECT_EQ(p.GIFVersion, "GIF89a");
  EXPECT_EQ(p.TIFFPageNumber, -1);
  EXPECT_EQ(p.PSTitle, "No Title");
  EXPECT_GT(p.TGADate, 40000.0);  // a date of this century
  // The cast drops any fraction, which would be a time of day: 45000.5 would be compared with
  // 45000 and fail.
  EXPECT_EQ(p.TGADate, static_cast<double>(static_cast<int64_t>(p.TGADate)));
}

TEST(TIOParamsVals, SettersKeepFieldsTogether) {
  FakeOwner owner;
  TIOParamsVals p(&owner);
  // The DPI is cut, not rounded: 299.9 gives 299 for the record and the owner, while the EXIF
  // resolution keeps its fraction.
  p.SetEXIFXResolution(299.9);
  EXPECT_EQ(p.GetDpiX(), 299);
  EXPECT_EQ(p.GetEXIFXResolution(), 299.9);
  EXPECT_EQ(owner.viewDpiX, 299);
  // The link works in the other direction too: an integer DPI overwrites the EXIF resolution.
  p.SetDpiY(72);
  EXPECT_EQ(p.GetEXIFYResolution(), 72.0);
  p.SetEXIFOrientation(6);
  EXPECT_EQ(p.GetTIFFOrientation(), 6);
  // One call has to reach the index field of each listed format, so that a reader can look at its
  // own field alone.
  p.SetImageIndex(3);
  for (int32_t v : {p.DICOMImageIndex, p.TIFFImageIndex, p.DCXImageIndex, p.GIFImageIndex, p.ICOImageIndex,
                    p.CURImageIndex})
    EXPECT_EQ(v, 3);
  p.SetImageCount(4);
  for (int32_t v : {p.DICOMImageCount, p.TIFFImageCount, p.AVIFrameCount, p.GIFImageCount, p.VideoFrameCount})
    EXPECT_EQ(v, 4);
  p.SetLoadThumbnail(true);
  EXPECT_TRUE(p.PSDLoadThumbnail && p.JPEGReadExifThumbnail);
  p.SetApplyOrientation(true);
  EXPECT_TRUE(p.TIFFApplyOrientation && p.JPEGApplyOrientation);
  // The EXIF tag holds six numbers, an x and y for each primary, so 5 is the last valid index.
  p.SetEXIFPrimaryChromaticities(5, 0.25);
  EXPECT_EQ(p.GetEXIFPrimaryChromaticities(5), 0.25);
}

TEST(TIOParamsVals, ResetEXIFRemovesEveryExifSegment) {
  TIOParamsVals p;
  const auto xmp = std::vector<uint8_t>(VXXMPIdentifier, VXXMPIdentifier + 29);
  // The XMP segment shares type 0xE1 and sits between two Exif segments. Removal must therefore
  // look at the payload, not just the type, and must not stop at the first match.
  for (const auto& m : {ExifPayload(1), xmp, ExifPayload(2)})
    p.JPEGMarkers.AddMarker(0xE1, m.data(), static_cast<int32_t>(m.size()));
  p.JPEGMarkers.AddMarker(0xE0, "JFIF", 4);
  p.EXIFPresent = true;
  p.EXIFGPSLatitude = {51, 28, 40};
  p.EXIFGPSLatitudeRef = "N";
  p.EXIFSharpness = 2;
  p.SetTIFFOrientation(3);
  p.EXIFThumbnail = std::make_unique<TVXBitmap>();
  // A little-endian count of 1 followed by one 12-byte entry, 14 bytes in all, which gives the
  // reset a directory entry to drop.
  const uint8_t note[] = {1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  p.EXIFMakerNote.Data->WriteBuffer(note, sizeof note);
  p.EXIFMakerNote.ReadDirectory();

  p.ResetEXIF();
  ASSERT_EQ(p.JPEGMarkers.GetCount(), 2);
  EXPECT_EQ(p.JPEGMarkers.MarkerLength(0), 29);  // the XMP segment stays
  EXPECT_EQ(p.JPEGMarkers.MarkerType(1), 0xE0);
  EXPECT_FALSE(p.EXIFPresent);
  EXPECT_EQ(p.EXIFGPSLatitude[0], 0.0);
  EXPECT_TRUE(p.EXIFGPSLatitudeRef.empty());
  EXPECT_EQ(p.EXIFSharpness, -1);
  EXPECT_EQ(p.GetEXIFOrientation(), 0);
  // Setting the TIFF orientation to 3 is not undone here, although the two orientations are
  // otherwise set together: the reset returns only the EXIF one to 0.
  EXPECT_EQ(p.GetTIFFOrientation(), 3);
  EXPECT_EQ(p.EXIFThumbnail, nullptr);
  EXPECT_EQ(p.EXIFMakerNote.GetEntryCount(), 0);
}

TEST(TIOParamsVals, ResetInfoForgetsMetadataButKeepsOptions) {
  TIOParamsVals p;
  p.JPEGQuality = 55;
  p.IPTCInfo.AddData(2, 5, "t", 1);
  p.PNGTextKeys.Add("Title");
  p.XMPPacket = "x";
  p.TIFFPageName = "page";
  // Both getters are called for their side effect: they create the profile object on first use, so
  // the reset has something to drop or keep.
  p.GetInputICCProfile();
  p.GetOutputICCProfile();
  const TVXRGB map[2] = {{1, 2, 3}, {4, 5, 6}};
  p.SetColorMap(map, 2);
  p.ResetInfo();
  EXPECT_EQ(p.IPTCInfo.GetCount(), 0);
  EXPECT_EQ(p.PNGTextKeys.GetCount(), 0);
  EXPECT_TRUE(p.XMPPacket.empty());
  EXPECT_TRUE(p.TIFFPageName.empty());
  EXPECT_EQ(p.InputICCProfile, nullptr);
  // Of the two profiles only the input one goes. The output profile, the colour map and the JPEG
  // quality survive the reset.
  EXPECT_NE(p.OutputICCProfile, nullptr);
  EXPECT_EQ(p.ColorMapCount, 2);
  EXPECT_EQ(p.JPEGQuality, 55);
}

TEST(TIOParamsVals, AssignCopiesAndMirrors) {
  FakeOwner owner;
  TIOParamsVals src;
  // These fields are written directly because SetImageIndex would make them equal; 2 and 5 show
  // that each is copied for itself.
  src.TIFFImageIndex = 2;
  src.GIFImageIndex = 5;
  src.SetDpiX(150);
  // DPI and resolution now differ by half a unit, so a copy that derived one from the other would
  // lose the .5.
  src.SetEXIFXResolution(150.5);
  src.SetTIFFOrientation(8);
  src.JPEGWarningCount = 9;
  src.NativePixelFormat = true;
  src.PNGTextKeys.Add("Author");
  src.JPEGMarkers.AddMarker(0xFE, "hi", 2);
  src.EXIFGPSAltitude = 12.5;
  src.VideoFrameCount = 6, src.VideoFrameDelay = 40;
  const TVXRGB map[3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
  src.SetColorMap(map, 3);
  src.GetInputICCProfile();

  TIOParamsVals dst(&owner);
  // The target is filled beforehand to show what Assign does with old contents: the thumbnail and
  // the default profile go, the frame count stays.
  dst.EXIFThumbnail = std::make_unique<TVXBitmap>();
  dst.GetDefaultICCProfile();
  dst.VideoFrameCount = 3;
  dst.Assign(src);
  // The open video file's count and delay belong to the set that opened it.
  EXPECT_EQ(dst.VideoFrameCount, 3);
  EXPECT_EQ(dst.VideoFrameDelay, 0);
  EXPECT_EQ(dst.TIFFImageIndex, 2);
  EXPECT_EQ(dst.GIFImageIndex, 5);
  EXPECT_EQ(dst.GetDpiX(), 150);
  EXPECT_EQ(owner.viewDpiX, 150);
  EXPECT_EQ(dst.GetEXIFXResolution(), 150.5);
  EXPECT_EQ(dst.GetEXIFOrientation(), 8);
  // The warning count and the native pixel format flag are not carried over, although the source
  // has both set.
  EXPECT_EQ(dst.JPEGWarningCount, 0);
  EXPECT_FALSE(dst.NativePixelFormat);
  EXPECT_EQ(dst.PNGTextKeys.GetCount(), 1);
  EXPECT_EQ(dst.JPEGMarkers.GetCount(), 1);
  EXPECT_EQ(dst.EXIFGPSAltitude, 12.5);
  ASSERT_EQ(dst.ColorMapCount, 3);
  EXPECT_EQ(dst.ColorMap[2], (TVXRGB{7, 8, 9}));
  EXPECT_NE(dst.InputICCProfile, nullptr);
  EXPECT_EQ(dst.DefaultICCProfile, nullptr);
  EXPECT_EQ(dst.EXIFThumbnail, nullptr);  // the source has none

  src.EXIFThumbnail = std::make_unique<TVXBitmap>();
  ASSERT_TRUE(src.EXIFThumbnail->Allocate(16, 12, vx24RGB));
  src.GetOutputICCProfile();
  dst.Assign(src);
  ASSERT_NE(dst.EXIFThumbnail, nullptr);
  EXPECT_EQ(dst.EXIFThumbnail->GetWidth(), 16);
  EXPECT_EQ(dst.EXIFThumbnail->GetHeight(), 12);
  ASSERT_NE(dst.OutputICCProfile, nullptr);
  // This profile is valid without raw bytes, so the copy cannot rely on raw data alone.
  EXPECT_TRUE(dst.OutputICCProfile->IsValid());  // sRGB comes along

  TIOParamsVals c;
  src.JPEGQuality = 33;
  src.PNGFilter = 2;
  src.XMPPacket = "not copied";
  // The narrow copy takes compression settings and the orientation, but leaves metadata such as
  // the XMP packet behind.
  c.AssignCompressionInfo(src);
  EXPECT_EQ(c.JPEGQuality, 33);
  EXPECT_EQ(c.PNGFilter, 2);
  EXPECT_EQ(c.GetTIFFOrientation(), 8);
  EXPECT_TRUE(c.XMPPacket.empty());
}

TEST(TIOParamsVals, OutputProfileIsSRGBAndMadeOnce) {
  TIOParamsVals p;
  TVXICC* a = p.GetOutputICCProfile();
  EXPECT_EQ(a, p.GetOutputICCProfile());
  EXPECT_TRUE(a->IsValid());
  // A length of 0 together with a valid profile shows that sRGB is built in and not loaded from
  // profile data.
  EXPECT_EQ(a->GetRawLength(), 0);
  EXPECT_FALSE(p.GetInputICCProfile()->IsValid());
}

TEST(VXDescribeFormat, NameExtensionAndWord) {
  // The hooks are global, so the destructor clears them however the test ends, and later tests do
  // not run with these lambdas.
  struct Restore {
    ~Restore() {
      VXFindFileFormatByTypeHook = nullptr;
      VXGetFileFormatExtHook = nullptr;
    }
  } restore;
  VXFindFileFormatByTypeHook = [](int32_t type, String& name) {
    // Refusing type 11 leaves the name empty. The expected text then starts with a space and has
    // no extension either, though the other hook would return "jpg".
    if (type == 11) return false;
    name = type == 1 ? "TIFF Bitmap" : "Some format";
    return true;
  };
  VXGetFileFormatExtHook = [](int32_t type, int32_t index) -> String {
    return index == 0 ? (type == 1 ? "tif" : "jpg") : "";
  };
  struct Case {
    int32_t type;
    void (*set)(TIOParamsVals&);
    const char* text;
  } cases[] = {
      {1, [](TIOParamsVals& p) { p.TIFFCompression = 5; }, "TIFF Bitmap (TIF) LZW"},
      {1, [](TIOParamsVals& p) { p.TIFFCompression = 11; }, "TIFF Bitmap (TIF)"},
      {3, [](TIOParamsVals& p) { p.JPEGColorSpace = 0; }, "Some format (JPG)"},
      {3, [](TIOParamsVals& p) { p.JPEGColorSpace = 4; }, "Some format (JPG) YCbCrK"},
      {11, [](TIOParamsVals&) {}, " Compressed"},
      {5, [](TIOParamsVals& p) { p.BMPVersion = 2; }, "Some format (JPG) OS/2 v.1"},
      {20, [](TIOParamsVals& p) { p.RAWCameraName = "Cam"; }, "Some format (JPG) (Cam)"},
  };
  // Each case gets a fresh record, so no setting leaks into the next. For type 1 with compression
  // 5, the name "TIFF Bitmap", the upper-cased "tif" in brackets and the word LZW are joined;
  // compression 11 adds no word.
  for (const auto& c : cases) {
    TIOParamsVals p;
    p.FileType = c.type;
    c.set(p);
    EXPECT_EQ(VXDescribeFormat(p), c.text);
  }
}
