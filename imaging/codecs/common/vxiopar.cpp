// The per-image I/O parameter record: defaults, resets, copies and the format
// description of the open dialog.
#include "vxiopar.h"

#include <ctime>

#include "sysutils.h"
#include "vxbitmap.h"

// Fills, clears and copies one flat record of format options and image metadata, and turns a few
// of its fields into a line of text. Paired values (DPI and EXIF resolution, TIFF and EXIF
// orientation) go through setters that write both halves, so the order of steps matters: a later
// step may restore or clear what a setter wrote. SetDefaultParams runs at construction, ResetInfo
// drops only per-image data, and both rely on ResetEXIF. Assign builds on AssignCompressionInfo
// and mirrors optional objects, dropping those the source lacks. Profiles, annotations and the
// thumbnail are owned by the record and may be null.
TVXFindFileFormatByTypeProc VXFindFileFormatByTypeHook = nullptr;
// VXDescribeFormat tests the two hooks separately, so either one may be null while the other is
// installed.
TVXGetFileFormatExtProc VXGetFileFormatExtHook = nullptr;

namespace {

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // The year is counted from March, so January and February belong to the year before. That puts
  // the leap day at the end of the year, where it shifts no other month.
  y -= m <= 2;
  // Rounds down for negative years too, where plain division would round towards zero: y = -1
  // gives (-1 - 399) / 400 = -1. This keeps yoe within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Day of the March-based year, from 0. The month becomes 0 for March up to 11 for February;
  // adding -3 to an unsigned value wraps round to the right result. 1 January has month 10: (153 *
  // 10 + 2) / 5 + 1 - 1 = 306.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // A 400-year era has 146097 days, and 719468 moves day 0 to 1970-01-01. For that date y = 1969,
  // era = 4, yoe = 369 and doe = 135080, so 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Today's local date as a date-time value (days since 1899-12-30), time 0.
double Today() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  // The reentrant form writes into the local tm, so threads that build records at the same time
  // share no static buffer.
  localtime_r(&now, &tm);
  // tm_year counts from 1900 and tm_mon from 0, hence the two corrections. 25569 is the number of
  // days from 1899-12-30 to 1970-01-01, so 1970-01-01 itself gives 25569.0.
  return static_cast<double>(DaysFromCivil(tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1),
                                           static_cast<unsigned>(tm.tm_mday)) +
                             25569);
}

// The cast is there because TStringList::Assign takes a non-const pointer; the helper relies on
// Assign leaving its argument unchanged.
void CopyStrings(TStringList& Dest, const TStringList& Source) {
  Dest.Assign(const_cast<TStringList*>(&Source));
}

}  // namespace

// Owner is kept as a plain pointer and not owned. With a non-null Owner the constructor already
// calls back into it through SetDefaultParams (picture size, view resolution), so it must be ready
// for those calls by then and must outlive later DPI changes.
TIOParamsVals::TIOParamsVals(TVXIOParamsOwner* Owner) : FOwner(Owner) { SetDefaultParams(); }

// Defined here and not in the header because the unique_ptr to TVXBitmap needs the complete type
// to delete it, and the header only declares that class.
TIOParamsVals::~TIOParamsVals() = default;

// ---- setters with side effects ---------------------------------------------------

void TIOParamsVals::SetDpiX(int32_t Value) {
  // Overwrites the EXIF resolution with the whole number, so code that has a fractional value must
  // store it after this call, as SetEXIFXResolution and Assign do.
  FDpiX = Value;
  FEXIFXResolution = Value;
  if (FOwner != nullptr) FOwner->SetAttachedViewDpiX(Value);
}

void TIOParamsVals::SetDpiY(int32_t Value) {
  FDpiY = Value;
  FEXIFYResolution = Value;
  if (FOwner != nullptr) FOwner->SetAttachedViewDpiY(Value);
}

// The order matters: SetDpiX writes the truncated value into the EXIF field as well, and the
// second line puts the fraction back. 72.5 leaves DPI 72 and EXIF resolution 72.5, and the owner's
// view is told 72.
void TIOParamsVals::SetEXIFXResolution(double Value) {
  SetDpiX(Trunc(Value));
  FEXIFXResolution = Value;
}

// Same order as for X: the exact value is stored last, or SetDpiY would leave the truncated one.
void TIOParamsVals::SetEXIFYResolution(double Value) {
  SetDpiY(Trunc(Value));
  FEXIFYResolution = Value;
}

// Both orientation setters do the same thing. Code that must change only one of the two has to
// write the field directly, as ClearEXIFFields does.
void TIOParamsVals::SetTIFFOrientation(int32_t Value) { FTIFFOrientation = FEXIFOrientation = Value; }
void TIOParamsVals::SetEXIFOrientation(int32_t Value) { FTIFFOrientation = FEXIFOrientation = Value; }

// ICO, CUR and DCX have an index here but no count field in the record, so SetImageCount covers
// fewer formats.
void TIOParamsVals::SetImageIndex(int32_t Value) {
  DICOMImageIndex = TIFFImageIndex = DCXImageIndex = GIFImageIndex = ICOImageIndex = CURImageIndex = AVIFrameIndex =
      Value;
}

// Also sets VideoFrameCount, which has no matching index field. Assign does not carry that count
// over to another record.
void TIOParamsVals::SetImageCount(int32_t Value) {
  DICOMImageCount = TIFFImageCount = AVIFrameCount = GIFImageCount = VideoFrameCount = Value;
}

void TIOParamsVals::SetApplyOrientation(bool Value) { TIFFApplyOrientation = JPEGApplyOrientation = Value; }
// Covers PSD and JPEG together; the camera RAW switch is separate and has its own setter.
void TIOParamsVals::SetLoadThumbnail(bool Value) { PSDLoadThumbnail = JPEGReadExifThumbnail = Value; }
void TIOParamsVals::SetRAWLoadThumbnail(bool Value) { RAWLoadThumbnail = Value; }

// Never returns null: a missing profile is created empty, so its presence does not mean that it
// holds data. The record keeps ownership, and the pointer dies when ResetInfo, SetDefaultParams or
// an Assign from a record without an input profile resets the member.
TVXICC* TIOParamsVals::GetInputICCProfile() {
  if (!InputICCProfile) InputICCProfile = std::make_unique<TVXICC>();
  return InputICCProfile.get();
}

TVXICC* TIOParamsVals::GetDefaultICCProfile() {
  if (!DefaultICCProfile) DefaultICCProfile = std::make_unique<TVXICC>();
  return DefaultICCProfile.get();
}

TVXICC* TIOParamsVals::GetOutputICCProfile() {
  // Only a newly created profile gets sRGB; one that already exists is returned as it is, whatever
  // was loaded into it.
  if (!OutputICCProfile) {
    OutputICCProfile = std::make_unique<TVXICC>();
    OutputICCProfile->LoadSRGB();
  }
  return OutputICCProfile.get();
}

void TIOParamsVals::SetColorMap(const TVXRGB* Map, int32_t Count) {
  // A null map or a count of zero or less means no colour map, so the count can never become
  // negative here.
  if (Map == nullptr || Count <= 0) {
    FreeColorMap();
    return;
  }
  // Map must not point into ColorMap itself, because vector::assign does not allow a source range
  // inside its own vector.
  ColorMap.assign(Map, Map + Count);
  ColorMapCount = Count;
}

void TIOParamsVals::FreeColorMap() {
  // clear alone would keep the capacity; shrink_to_fit asks for the memory back. The count is
  // zeroed with it to stay equal to the vector's size.
  ColorMap.clear();
  ColorMap.shrink_to_fit();
  ColorMapCount = 0;
}

// ---- defaults and resets -----------------------------------------------------------

void TIOParamsVals::SetDefaultParams() {
  FreeColorMap();
  FileName.clear();
  FileType = 0;
  BitsPerSample = 8;
  SamplesPerPixel = 3;
  NativePixelFormat = false;
  // Size and resolution are touched only when there is an owner. Without one a reset keeps their
  // present values, which are 0 in a new record. An owner without a bitmap leaves Width and Height
  // alone but still gets the default DPI.
  if (FOwner != nullptr) {
    int32_t w = 0, h = 0;
    if (FOwner->GetParamsBitmapSize(w, h)) {
      Width = w;
      Height = h;
    }
    // Goes through the setters, so a reset also changes the resolution of the owner's attached
    // view. The EXIF resolution written here is cleared again by ResetEXIF below, while the DPI
    // stay.
    SetDpiX(VXDefaultDpiX);
    SetDpiY(VXDefaultDpiY);
  }
  DICOMImageIndex = 0;
  DICOMImageCount = 0;

  GIFVersion = "GIF89a";
  GIFXPos = GIFYPos = 0;
  GIFDelayTime = 0;
  GIFHasTransparency = false;
  GIFTransparentColor = TVXRGB{};
  GIFInterlaced = false;
  GIFScreenWidth = GIFScreenHeight = 0;
  GIFBackground = TVXRGB{};
  GIFAspectByte = 0;
  // The hook's value is copied at this moment. A codec hook installed later does not reach an
  // existing record until its defaults are set again or it is assigned from another record; the
  // TIFF pair below works the same way.
  GIFLZWDecompress = VXGifDecodeHook;
  GIFLZWCompress = VXGifEncodeHook;
  GIFImageCount = 0;
  GIFComments.Clear();
  GIFDisposalMethod = 2;

  TIFFCompression = 0;
  TIFFPhotometric = 2;
  TIFFPlanarConfig = 1;
  TIFFSubIFDIndex = -1;
  TIFFXPos = TIFFYPos = 0;
  TIFFImageCount = 0;
  TIFFDocumentName.clear();
  TIFFImageDescription.clear();
  TIFFPageName.clear();
  TIFFPageNumber = TIFFPageCount = -1;
  // Sets the EXIF orientation to 1 too, but ResetEXIF further down returns that one to 0. The
  // defaults therefore end with TIFF 1 and EXIF 0.
  SetTIFFOrientation(1);
  TIFFLZWDecompress = VXTiffDecodeHook;
  TIFFLZWCompress = VXTiffEncodeHook;
  TIFFApplyOrientation = false;
  TIFFJPEGQuality = 80;
  TIFFJPEGColorSpace = 2;
  TIFFDeflateLevel = 1;
  TIFFFillOrder = 1;
  TIFFLittleEndian = true;

  JPEGColorSpace = 2;
  JPEGQuality = 80;
  JPEGDCTMethod = 1;
  JPEGOptimalHuffman = false;
  JPEGSmooth = 0;
  JPEGProgressive = false;
  JPEGScaleMode = 1;
  JPEGMarkers.Clear();
  JPEGScaleDenominator = 1;
  JPEGOriginalWidth = JPEGOriginalHeight = 0;
  JPEGApplyOrientation = false;
  // Also clears PSDLoadThumbnail, which has no line of its own in this method.
  SetLoadThumbnail(false);

  J2000ColorSpace = 1;
  J2000Rate = 1.0;
  J2000Progression = 0;
  PCXCompression = true;
  PCXVersion = 5;
  BMPVersion = 1;
  BMPCompression = 0;
  BMPAlpha = false;

  ICOBackground = TVXRGB{255, 255, 255};
  // All sizes go to zero first because the list ends at the first non-positive width. With only
  // entry 0 filled, the default icon file has one image, 64 by 64, with bit count 8.
  ICOSizes.fill(TVXIconSize{});
  ICOSizes[0] = TVXIconSize{64, 64};
  ICOBitCounts.fill(0);
  ICOBitCounts[0] = 8;
  CURXHotSpot = CURYHotSpot = 0;
  CURBackground = TVXRGB{255, 255, 255};

  PNGBackground = TVXRGB{};
  PNGInterlaced = false;
  PNGFilter = 0;
  PNGCompression = 5;
  PNGTextKeys.Clear();
  PNGTextValues.Clear();
  DICOMTags.Clear();
  PSDLoadLayers = false;
  PSDReplaceLayers = true;

  TGAXPos = TGAYPos = 0;
  TGACompressed = true;
  TGADescriptor.clear();
  TGAAuthor.clear();
  // Read from the clock at each reset, so a long-lived record keeps the day on which its defaults
  // were last set.
  TGADate = Today();
  TGAImageName.clear();
  TGABackground = TVXRGB{};
  TGAAspectRatio = 1.0;
  TGAGamma = 2.2;
  TGAGrayLevel = false;

  AVIFrameCount = AVIFrameDelay = 0;
  IPTCInfo.Clear();
  ImagingAnnot.reset();
  PXMComments.Clear();
  // Must come after the DPI and orientation setters above: it clears the EXIF halves they wrote,
  // so a fresh record carries no EXIF values of its own. JPEGMarkers is already empty here, so its
  // marker loop finds nothing.
  ResetEXIF();

  PSPaperWidth = 595;
  PSPaperHeight = 842;
  PSCompression = 1;
  PSTitle = "No Title";
  PDFPaperWidth = 595;
  PDFPaperHeight = 842;
  PDFCompression = 2;
  PDFTitle.clear();
  PDFAuthor.clear();
  PDFSubject.clear();
  PDFKeywords.clear();
  PDFCreator.clear();
  PDFProducer.clear();

  // Back to null and not to empty profiles; the getters create them again on demand, the output
  // one with sRGB.
  InputICCProfile.reset();
  OutputICCProfile.reset();
  DefaultICCProfile.reset();

  RAWHalfSize = false;
  RAWGamma = 0.6;
  RAWBrightness = 1.0;
  RAWRedScale = RAWBlueScale = 1.0;
  RAWQuickInterpolation = true;
  RAWAutoWhiteBalance = RAWCameraWhiteBalance = false;
  RAWFourColorRGB = false;
  RAWCameraName.clear();
  RAWLoadThumbnail = false;
  RAWAdjustToThumbnail = false;
  RawPixelBGR = false;
  RawPixelPlanar = false;
  RawPixelRowAlign = 8;
  RawPixelHeaderSize = 0;

  XMPPacket.clear();
  // Sets the page and frame indexes of TIFF, GIF, DCX, ICO, CUR and AVI, which are not reset one
  // by one above.
  SetImageIndex(0);
}

void TIOParamsVals::ClearEXIFFields() {
  EXIFImageDescription.clear();
  EXIFMake.clear();
  EXIFModel.clear();
  // Written directly and not through the setters. SetEXIFOrientation would also zero the TIFF
  // orientation, and SetEXIFXResolution would zero the DPI and pass 0 to the owner's view.
  FEXIFOrientation = 0;
  FEXIFXResolution = FEXIFYResolution = 0;
  EXIFResolutionUnit = 0;
  EXIFSoftware.clear();
  EXIFArtist.clear();
  EXIFDateTime.clear();
  EXIFWhitePoint.fill(0);
  EXIFPrimaryChromaticities.fill(0);
  EXIFYCbCrCoefficients.fill(0);
  EXIFYCbCrPositioning = 0;
  EXIFReferenceBlackWhite.fill(0);
  EXIFRightsNotice.clear();
  EXIFExposureTime = EXIFFNumber = 0;
  EXIFExposureProgram = 0;
  EXIFISOSpeedRatings.fill(0);
  EXIFVersion.clear();
  EXIFDateTimeOriginal.clear();
  EXIFDateTimeDigitized.clear();
  EXIFCompressedBitsPerPixel = EXIFShutterSpeedValue = EXIFApertureValue = EXIFBrightnessValue = 0;
  EXIFExposureBiasValue = EXIFMaxApertureValue = EXIFSubjectDistance = 0;
  EXIFMeteringMode = EXIFLightSource = EXIFFlash = 0;
  EXIFFocalLength = 0;
  EXIFSubsecTime.clear();
  EXIFSubsecTimeOriginal.clear();
  EXIFSubsecTimeDigitized.clear();
  EXIFFlashPixVersion.clear();
  EXIFColorSpace = EXIFPixelXDimension = EXIFPixelYDimension = 0;
  EXIFRelatedSoundFile.clear();
  EXIFFocalPlaneXResolution = EXIFFocalPlaneYResolution = 0;
  EXIFFocalPlaneResolutionUnit = 0;
  EXIFExposureIndex = 0;
  EXIFSensingMethod = EXIFFileSource = EXIFSceneType = 0;
  EXIFUserComment.clear();
  EXIFUserCommentCode.clear();
  EXIFXPTitle.clear();
  EXIFXPComment.clear();
  EXIFXPAuthor.clear();
  EXIFXPKeywords.clear();
  EXIFXPSubject.clear();
  // These fields use -1 for "not present" because 0 is a defined value for their tags in the EXIF
  // standard, such as automatic exposure or normal contrast. The same values are the initial ones
  // in the class.
  EXIFExposureMode = EXIFWhiteBalance = -1;
  EXIFDigitalZoomRatio = -1;
  EXIFFocalLengthIn35mmFilm = EXIFSceneCaptureType = EXIFGainControl = -1;
  EXIFContrast = EXIFSaturation = EXIFSharpness = EXIFSubjectDistanceRange = -1;
  EXIFImageUniqueID.clear();
  EXIFGPSVersionID.clear();
  EXIFGPSLatitudeRef.clear();
  EXIFGPSLatitude.fill(0);
  EXIFGPSLongitudeRef.clear();
  EXIFGPSLongitude.fill(0);
  EXIFGPSAltitudeRef.clear();
  EXIFGPSAltitude = 0;
  EXIFGPSTimeStamp.fill(0);
  EXIFGPSSatellites.clear();
  EXIFGPSStatus.clear();
  EXIFGPSMeasureMode.clear();
  EXIFGPSDOP = 0;
  EXIFGPSSpeedRef.clear();
  EXIFGPSSpeed = 0;
  EXIFGPSTrackRef.clear();
  EXIFGPSTrack = 0;
  EXIFGPSImgDirectionRef.clear();
  EXIFGPSImgDirection = 0;
  EXIFGPSMapDatum.clear();
  EXIFGPSDestLatitudeRef.clear();
  EXIFGPSDestLatitude.fill(0);
  EXIFGPSDestLongitudeRef.clear();
  EXIFGPSDestLongitude.fill(0);
  EXIFGPSDestBearingRef.clear();
  EXIFGPSDestBearing = 0;
  EXIFGPSDestDistanceRef.clear();
  EXIFGPSDestDistance = 0;
  EXIFGPSDateStamp.clear();
}

void TIOParamsVals::ResetEXIF() {
  // DPI and TIFF orientation survive this reset. The loop at the end runs from the last marker
  // down, so a deletion cannot shift entries still to be visited. Marker type 0xE1 (APP1) is also
  // used for XMP, so the payload is tested as well and other APP1 segments stay.
  EXIFPresent = false;
  EXIFThumbnail.reset();
  ClearEXIFFields();
  EXIFMakerNote.Clear();
  // Every EXIF segment goes, so that no stale EXIF (GPS included) reaches a saved file.
  for (int32_t i = JPEGMarkers.GetCount() - 1; i >= 0; --i)
    if (JPEGMarkers.MarkerType(i) == 0xE1 && VXIsExifPayload(JPEGMarkers.MarkerData(i), JPEGMarkers.MarkerLength(i)))
      JPEGMarkers.DeleteMarker(i);
}

TVXImagingAnnot* TIOParamsVals::GetImagingAnnot() {
  if (!ImagingAnnot) {
    ImagingAnnot = std::make_unique<TVXImagingAnnot>();
    // The back pointer is set only here, so annotations should be created through this getter. Use
    // GetImagingAnnotIfAny to look without creating an object.
    ImagingAnnot->OwnerParams = this;
  }
  return ImagingAnnot.get();
}

// Width, Height, DPI, TIFF orientation and the page indexes keep their values, so an index chosen
// before a load is still there for the reader. Pointers taken earlier to the annotations, the
// thumbnail or the input profile are invalid afterwards.
void TIOParamsVals::ResetInfo() {
  DataEndedEarly = false;
  IPTCInfo.Clear();
  ImagingAnnot.reset();
  JPEGMarkers.Clear();
  ResetEXIF();
  GIFComments.Clear();
  DICOMTags.Clear();
  PNGTextKeys.Clear();
  PNGTextValues.Clear();
  TIFFDocumentName.clear();
  TIFFImageDescription.clear();
  TIFFPageName.clear();
  TGADescriptor.clear();
  TGAAuthor.clear();
  TGAImageName.clear();
  PXMComments.Clear();
  XMPPacket.clear();
  // Only the input profile goes, since it belongs to the previous image; the output and default
  // profiles are kept for the next load.
  InputICCProfile.reset();
}

// ---- copies ----------------------------------------------------------------------

namespace {
// Dest must be the member that Create returns. Going through the getter reuses an existing object
// or makes a new one, and Assign then replaces its content, including the sRGB that a new output
// profile starts with. A null source empties Dest, so the copy does not keep an old profile.
void AssignProfile(std::unique_ptr<TVXICC>& Dest, const std::unique_ptr<TVXICC>& Source, TVXICC* (*Create)(TIOParamsVals&),
                   TIOParamsVals& Owner) {
  if (Source) Create(Owner)->Assign(Source.get());
  else Dest.reset();
}
}  // namespace

void TIOParamsVals::Assign(const TIOParamsVals& S) {
  // More than a shortcut: EXIFMakerNote is cleared below before it is filled, so copying a record
  // onto itself would lose those bytes.
  if (&S == this) return;
  // Copies the encoding fields and, through the paired setter, the orientation. FOwner is never
  // copied: the record stays with its own owner.
  AssignCompressionInfo(S);
  FileName = S.FileName;
  Width = S.Width;
  Height = S.Height;
  // Tells this record's owner, not the source's, so its view follows the copied resolution. The
  // EXIF resolution becomes the whole number for now; the exact value follows further down.
  SetDpiX(S.FDpiX);
  SetDpiY(S.FDpiY);
  FileType = S.FileType;
  DataEndedEarly = S.DataEndedEarly;
  DICOMImageIndex = S.DICOMImageIndex;
  DICOMImageCount = S.DICOMImageCount;
  PSDLoadThumbnail = S.PSDLoadThumbnail;

  TIFFImageIndex = S.TIFFImageIndex;
  TIFFSubIFDIndex = S.TIFFSubIFDIndex;
  TIFFXPos = S.TIFFXPos;
  TIFFYPos = S.TIFFYPos;
  TIFFDocumentName = S.TIFFDocumentName;
  TIFFImageDescription = S.TIFFImageDescription;
  TIFFPageName = S.TIFFPageName;
  TIFFPageNumber = S.TIFFPageNumber;
  TIFFPageCount = S.TIFFPageCount;
  TIFFImageCount = S.TIFFImageCount;
  TIFFLittleEndian = S.TIFFLittleEndian;

  DCXImageIndex = S.DCXImageIndex;
  GIFVersion = S.GIFVersion;
  GIFImageIndex = S.GIFImageIndex;
  GIFXPos = S.GIFXPos;
  GIFYPos = S.GIFYPos;
  GIFDelayTime = S.GIFDelayTime;
  GIFHasTransparency = S.GIFHasTransparency;
  GIFTransparentColor = S.GIFTransparentColor;
  GIFScreenWidth = S.GIFScreenWidth;
  GIFScreenHeight = S.GIFScreenHeight;
  GIFBackground = S.GIFBackground;
  GIFAspectByte = S.GIFAspectByte;
  CopyStrings(GIFComments, S.GIFComments);
  GIFDisposalMethod = S.GIFDisposalMethod;
  GIFImageCount = S.GIFImageCount;

  JPEGScaleMode = S.JPEGScaleMode;
  JPEGMarkers.Assign(&S.JPEGMarkers);
  JPEGScaleDenominator = S.JPEGScaleDenominator;
  JPEGOriginalWidth = S.JPEGOriginalWidth;
  JPEGOriginalHeight = S.JPEGOriginalHeight;
  JPEGApplyOrientation = S.JPEGApplyOrientation;
  SetLoadThumbnail(S.JPEGReadExifThumbnail);

  ICOImageIndex = S.ICOImageIndex;
  ICOBackground = S.ICOBackground;
  ICOSizes = S.ICOSizes;
  ICOBitCounts = S.ICOBitCounts;
  CURImageIndex = S.CURImageIndex;
  CURXHotSpot = S.CURXHotSpot;
  CURYHotSpot = S.CURYHotSpot;
  CURBackground = S.CURBackground;

  PNGBackground = S.PNGBackground;
  CopyStrings(PNGTextKeys, S.PNGTextKeys);
  CopyStrings(PNGTextValues, S.PNGTextValues);
  DICOMTags.Assign(&S.DICOMTags);
  TGAXPos = S.TGAXPos;
  TGAYPos = S.TGAYPos;
  TGADescriptor = S.TGADescriptor;
  TGAAuthor = S.TGAAuthor;
  TGADate = S.TGADate;
  TGAImageName = S.TGAImageName;
  TGABackground = S.TGABackground;
  TGAAspectRatio = S.TGAAspectRatio;
  TGAGamma = S.TGAGamma;
  CopyStrings(PXMComments, S.PXMComments);

  IPTCInfo.Assign(&S.IPTCInfo);
  // The getter links a new annotation object to this record, not to the source. Without marks in
  // the source the old ones are dropped.
  if (S.ImagingAnnot) GetImagingAnnot()->Assign(S.ImagingAnnot.get());
  else ImagingAnnot.reset();
  EXIFPresent = S.EXIFPresent;
  // The thumbnail mirrors the source's, so that no stale one is written later.
  if (S.EXIFThumbnail) {
    // Each record owns its own bitmap object; an existing one is reused as the target, so a
    // pointer to it stays valid.
    if (!EXIFThumbnail) EXIFThumbnail = std::make_unique<TVXBitmap>();
    EXIFThumbnail->Assign(S.EXIFThumbnail.get());
  } else {
    EXIFThumbnail.reset();
  }

  EXIFImageDescription = S.EXIFImageDescription;
  EXIFMake = S.EXIFMake;
  EXIFModel = S.EXIFModel;
  EXIFResolutionUnit = S.EXIFResolutionUnit;
  // Has to come after SetDpiX and SetDpiY above, which stored whole numbers here. With 72.5 in the
  // source those calls leave 72, and this line restores 72.5.
  FEXIFXResolution = S.FEXIFXResolution;
  FEXIFYResolution = S.FEXIFYResolution;
  EXIFSoftware = S.EXIFSoftware;
  EXIFArtist = S.EXIFArtist;
  EXIFDateTime = S.EXIFDateTime;
  EXIFWhitePoint = S.EXIFWhitePoint;
  EXIFPrimaryChromaticities = S.EXIFPrimaryChromaticities;
  EXIFYCbCrCoefficients = S.EXIFYCbCrCoefficients;
  EXIFYCbCrPositioning = S.EXIFYCbCrPositioning;
  EXIFReferenceBlackWhite = S.EXIFReferenceBlackWhite;
  EXIFRightsNotice = S.EXIFRightsNotice;
  EXIFExposureTime = S.EXIFExposureTime;
  EXIFFNumber = S.EXIFFNumber;
  EXIFExposureProgram = S.EXIFExposureProgram;
  EXIFISOSpeedRatings = S.EXIFISOSpeedRatings;
  EXIFVersion = S.EXIFVersion;
  EXIFDateTimeOriginal = S.EXIFDateTimeOriginal;
  EXIFDateTimeDigitized = S.EXIFDateTimeDigitized;
  EXIFCompressedBitsPerPixel = S.EXIFCompressedBitsPerPixel;
  EXIFShutterSpeedValue = S.EXIFShutterSpeedValue;
  EXIFApertureValue = S.EXIFApertureValue;
  EXIFBrightnessValue = S.EXIFBrightnessValue;
  EXIFExposureBiasValue = S.EXIFExposureBiasValue;
  EXIFMaxApertureValue = S.EXIFMaxApertureValue;
  EXIFSubjectDistance = S.EXIFSubjectDistance;
  EXIFMeteringMode = S.EXIFMeteringMode;
  EXIFLightSource = S.EXIFLightSource;
  EXIFFlash = S.EXIFFlash;
  EXIFFocalLength = S.EXIFFocalLength;
  EXIFSubsecTime = S.EXIFSubsecTime;
  EXIFSubsecTimeOriginal = S.EXIFSubsecTimeOriginal;
  EXIFSubsecTimeDigitized = S.EXIFSubsecTimeDigitized;
  EXIFFlashPixVersion = S.EXIFFlashPixVersion;
  EXIFColorSpace = S.EXIFColorSpace;
  EXIFPixelXDimension = S.EXIFPixelXDimension;
  EXIFPixelYDimension = S.EXIFPixelYDimension;
  EXIFRelatedSoundFile = S.EXIFRelatedSoundFile;
  EXIFFocalPlaneXResolution = S.EXIFFocalPlaneXResolution;
  EXIFFocalPlaneYResolution = S.EXIFFocalPlaneYResolution;
  EXIFFocalPlaneResolutionUnit = S.EXIFFocalPlaneResolutionUnit;
  EXIFExposureIndex = S.EXIFExposureIndex;
  EXIFSensingMethod = S.EXIFSensingMethod;
  EXIFFileSource = S.EXIFFileSource;
  EXIFSceneType = S.EXIFSceneType;
  EXIFUserComment = S.EXIFUserComment;
  EXIFUserCommentCode = S.EXIFUserCommentCode;
  // Cleared first, so a source without maker note data leaves this one empty. Otherwise the raw
  // bytes are copied and ReadDirectory runs on this record's own copy of them.
  EXIFMakerNote.Clear();
  if (S.EXIFMakerNote.Data->GetSize() > 0) {
    EXIFMakerNote.Data->WriteBuffer(S.EXIFMakerNote.Data->Memory(), S.EXIFMakerNote.Data->GetSize());
    EXIFMakerNote.ReadDirectory();
  }
  EXIFXPTitle = S.EXIFXPTitle;
  EXIFXPComment = S.EXIFXPComment;
  EXIFXPAuthor = S.EXIFXPAuthor;
  EXIFXPKeywords = S.EXIFXPKeywords;
  EXIFXPSubject = S.EXIFXPSubject;
  EXIFExposureMode = S.EXIFExposureMode;
  EXIFWhiteBalance = S.EXIFWhiteBalance;
  EXIFDigitalZoomRatio = S.EXIFDigitalZoomRatio;
  EXIFFocalLengthIn35mmFilm = S.EXIFFocalLengthIn35mmFilm;
  EXIFSceneCaptureType = S.EXIFSceneCaptureType;
  EXIFGainControl = S.EXIFGainControl;
  EXIFContrast = S.EXIFContrast;
  EXIFSaturation = S.EXIFSaturation;
  EXIFSharpness = S.EXIFSharpness;
  EXIFSubjectDistanceRange = S.EXIFSubjectDistanceRange;
  EXIFImageUniqueID = S.EXIFImageUniqueID;
  EXIFGPSVersionID = S.EXIFGPSVersionID;
  EXIFGPSLatitudeRef = S.EXIFGPSLatitudeRef;
  EXIFGPSLatitude = S.EXIFGPSLatitude;
  EXIFGPSLongitudeRef = S.EXIFGPSLongitudeRef;
  EXIFGPSLongitude = S.EXIFGPSLongitude;
  EXIFGPSAltitudeRef = S.EXIFGPSAltitudeRef;
  EXIFGPSAltitude = S.EXIFGPSAltitude;
  EXIFGPSTimeStamp = S.EXIFGPSTimeStamp;
  EXIFGPSSatellites = S.EXIFGPSSatellites;
  EXIFGPSStatus = S.EXIFGPSStatus;
  EXIFGPSMeasureMode = S.EXIFGPSMeasureMode;
  EXIFGPSDOP = S.EXIFGPSDOP;
  EXIFGPSSpeedRef = S.EXIFGPSSpeedRef;
  EXIFGPSSpeed = S.EXIFGPSSpeed;
  EXIFGPSTrackRef = S.EXIFGPSTrackRef;
  EXIFGPSTrack = S.EXIFGPSTrack;
  EXIFGPSImgDirectionRef = S.EXIFGPSImgDirectionRef;
  EXIFGPSImgDirection = S.EXIFGPSImgDirection;
  EXIFGPSMapDatum = S.EXIFGPSMapDatum;
  EXIFGPSDestLatitudeRef = S.EXIFGPSDestLatitudeRef;
  EXIFGPSDestLatitude = S.EXIFGPSDestLatitude;
  EXIFGPSDestLongitudeRef = S.EXIFGPSDestLongitudeRef;
  EXIFGPSDestLongitude = S.EXIFGPSDestLongitude;
  EXIFGPSDestBearingRef = S.EXIFGPSDestBearingRef;
  EXIFGPSDestBearing = S.EXIFGPSDestBearing;
  EXIFGPSDestDistanceRef = S.EXIFGPSDestDistanceRef;
  EXIFGPSDestDistance = S.EXIFGPSDestDistance;
  EXIFGPSDateStamp = S.EXIFGPSDateStamp;

  AVIFrameIndex = S.AVIFrameIndex;
  AVIFrameCount = S.AVIFrameCount;
  AVIFrameDelay = S.AVIFrameDelay;
  // The video frame count and delay describe the file the owner has open, not the
  // image: they stay with the set they belong to.
  PSPaperWidth = S.PSPaperWidth;
  PSPaperHeight = S.PSPaperHeight;
  PSCompression = S.PSCompression;
  PSTitle = S.PSTitle;
  PDFPaperWidth = S.PDFPaperWidth;
  PDFPaperHeight = S.PDFPaperHeight;
  PDFCompression = S.PDFCompression;
  PDFTitle = S.PDFTitle;
  PDFAuthor = S.PDFAuthor;
  PDFSubject = S.PDFSubject;
  PDFKeywords = S.PDFKeywords;
  PDFCreator = S.PDFCreator;
  PDFProducer = S.PDFProducer;

  RAWHalfSize = S.RAWHalfSize;
  RAWGamma = S.RAWGamma;
  RAWBrightness = S.RAWBrightness;
  RAWRedScale = S.RAWRedScale;
  RAWBlueScale = S.RAWBlueScale;
  RAWQuickInterpolation = S.RAWQuickInterpolation;
  RAWAutoWhiteBalance = S.RAWAutoWhiteBalance;
  RAWCameraWhiteBalance = S.RAWCameraWhiteBalance;
  RAWFourColorRGB = S.RAWFourColorRGB;
  RAWCameraName = S.RAWCameraName;
  RAWLoadThumbnail = S.RAWLoadThumbnail;
  RAWAdjustToThumbnail = S.RAWAdjustToThumbnail;
  RawPixelBGR = S.RawPixelBGR;
  RawPixelPlanar = S.RawPixelPlanar;
  RawPixelRowAlign = S.RawPixelRowAlign;
  RawPixelHeaderSize = S.RawPixelHeaderSize;
  PSDLoadLayers = S.PSDLoadLayers;
  PSDReplaceLayers = S.PSDReplaceLayers;
  XMPPacket = S.XMPPacket;

  ColorMap = S.ColorMap;
  // Taken from the copied vector and not from the source's public count field, so the count
  // matches the entries even if that field was changed by itself.
  ColorMapCount = static_cast<int32_t>(ColorMap.size());
  // The lambdas capture nothing, so they convert to the plain function pointer that AssignProfile
  // takes; the record is passed to them as an argument.
  AssignProfile(InputICCProfile, S.InputICCProfile, [](TIOParamsVals& p) { return p.GetInputICCProfile(); }, *this);
  AssignProfile(OutputICCProfile, S.OutputICCProfile, [](TIOParamsVals& p) { return p.GetOutputICCProfile(); }, *this);
  AssignProfile(DefaultICCProfile, S.DefaultICCProfile, [](TIOParamsVals& p) { return p.GetDefaultICCProfile(); },
                *this);
}

// Can be used alone to give one image the encoding of another: file name, size, resolution,
// metadata and profiles stay as they are.
void TIOParamsVals::AssignCompressionInfo(const TIOParamsVals& S) {
  if (&S == this) return;
  BitsPerSample = S.BitsPerSample;
  SamplesPerPixel = S.SamplesPerPixel;
  TIFFCompression = S.TIFFCompression;
  TIFFPhotometric = S.TIFFPhotometric;
  TIFFPlanarConfig = S.TIFFPlanarConfig;
  // Both orientations of this record take the source's TIFF value.
  SetTIFFOrientation(S.FTIFFOrientation);
  // Takes over the source's LZW routines even when the global hooks have changed since; the GIF
  // pair below is copied in the same way.
  TIFFLZWDecompress = S.TIFFLZWDecompress;
  TIFFLZWCompress = S.TIFFLZWCompress;
  TIFFApplyOrientation = S.TIFFApplyOrientation;
  TIFFJPEGQuality = S.TIFFJPEGQuality;
  TIFFJPEGColorSpace = S.TIFFJPEGColorSpace;
  TIFFDeflateLevel = S.TIFFDeflateLevel;
  TIFFFillOrder = S.TIFFFillOrder;
  GIFInterlaced = S.GIFInterlaced;
  GIFLZWDecompress = S.GIFLZWDecompress;
  GIFLZWCompress = S.GIFLZWCompress;
  JPEGColorSpace = S.JPEGColorSpace;
  JPEGQuality = S.JPEGQuality;
  JPEGDCTMethod = S.JPEGDCTMethod;
  JPEGOptimalHuffman = S.JPEGOptimalHuffman;
  JPEGSmooth = S.JPEGSmooth;
  JPEGProgressive = S.JPEGProgressive;
  J2000ColorSpace = S.J2000ColorSpace;
  J2000Rate = S.J2000Rate;
  J2000Progression = S.J2000Progression;
  PCXVersion = S.PCXVersion;
  PCXCompression = S.PCXCompression;
  BMPVersion = S.BMPVersion;
  BMPCompression = S.BMPCompression;
  BMPAlpha = S.BMPAlpha;
  PNGInterlaced = S.PNGInterlaced;
  PNGFilter = S.PNGFilter;
  PNGCompression = S.PNGCompression;
  TGACompressed = S.TGACompressed;
  TGAGrayLevel = S.TGAGrayLevel;
}

// ---- description for the open dialog ------------------------------------------------

String VXDescribeFormat(const TIOParamsVals& Params) {
  // The text is the registered name with its first extension, followed by words for the type's
  // main option. If a look-up gave "TIFF" and "tif", compression 5 would yield "TIFF (TIF) LZW".
  // Each option word brings its own leading space, so with an unregistered type the text starts
  // with that space or is empty.
  String s;
  String name;
  if (VXFindFileFormatByTypeHook != nullptr && VXFindFileFormatByTypeHook(Params.FileType, name)) {
    // Limits only the display name; the extension and the option words are added afterwards and
    // can make the result longer than 80.
    if (name.size() > 80) name.resize(80);
    const String ext = VXGetFileFormatExtHook != nullptr ? VXGetFileFormatExtHook(Params.FileType, 0) : String();
    s = name + " (" + UpperCase(ext) + ")";
  }
  switch (Params.FileType) {
    case 1: {
      // The order must match the TIFFCompression codes 0 to 10 in the header.
      static const char* const kWords[] = {" Uncompressed", " Huffman",       " Group 3 Fax", " Group 3 Fax 2D",
                                           " Group 4 Fax",  " LZW",           " Jpeg v.5",    " Jpeg",
                                           " PackBits RLE", " ZIP",           " Deflate"};
      // The field is an unsigned byte, so one upper test is enough. Code 11, any other
      // compression, lies past the eleven words and adds nothing.
      if (Params.TIFFCompression < std::size(kWords)) s += kWords[Params.TIFFCompression];
      break;
    }
    case 2:
      if (Params.GIFInterlaced) s += " Interlaced";
      break;
    case 3: {
      // Indexed by JPEGColorSpace; the empty first entry means that plain RGB is not mentioned.
      static const char* const kWords[] = {"", " Gray level", " YCbCr", " CMYK", " YCbCrK"};
      if (Params.JPEGColorSpace < std::size(kWords)) s += kWords[Params.JPEGColorSpace];
      break;
    }
    case 4:
      // Only the exception is named: compression is the default for PCX, so a compressed file gets
      // no extra word.
      if (!Params.PCXCompression) s += " Uncompressed";
      break;
    case 5: {
      static const char* const kWords[] = {" ver.1", " ver.3", " OS/2 v.1", " OS/2 v.2"};
      // The default version 1 gives " ver.3"; values from 4 up add nothing.
      if (Params.BMPVersion < std::size(kWords)) s += kWords[Params.BMPVersion];
      break;
    }
    case 8:
      if (Params.PNGInterlaced) s += " Interlaced";
      break;
    case 11:
      s += Params.TGACompressed ? " Compressed" : " Uncompressed";
      break;
    case 13:
    // Both file types take their word from the same JPEG 2000 colour space field, in the order 0
    // grey, 1 RGB, 2 YCbCr.
    case 14: {
      static const char* const kWords[] = {" Gray level", " RGB", " YCbCr"};
      if (Params.J2000ColorSpace < std::size(kWords)) s += kWords[Params.J2000ColorSpace];
      break;
    }
    case 20:
      s += " (" + Params.RAWCameraName + ")";
      break;
    // Other file types have no option worth a word here and show only the registered name and
    // extension.
    default:
      break;
  }
  return s;
}
