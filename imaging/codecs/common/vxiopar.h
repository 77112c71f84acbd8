// The per-image I/O parameter record: everything a file format says about an image
// besides its pixels (size, resolution, samples, per-format options, page and frame
// indexes, EXIF and GPS fields, IPTC, XMP, ICC profiles, DICOM tags, JPEG markers).
// Every codec reads its options from it before writing and fills it while reading.
//
// The record lives below the I/O component that owns it: what it needs of its owner
// (the owner's picture size, its attached view's resolution) goes through the
// TVXIOParamsOwner interface, and the format registry is reached through two hooks
// that the I/O unit installs at start-up.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "classes.h"
#include "rtllists.h"
#include "vxannot.h"
#include "vxdefs.h"
#include "vxicc.h"
#include "vxmeta.h"
#include "vxsettings.h"

class TVXBitmap;

// What the record asks of the component that owns it.
class TVXIOParamsOwner {
 public:
  virtual ~TVXIOParamsOwner() = default;
  // Size of the owner's GUI bitmap; false when it has none.
  virtual bool GetParamsBitmapSize(int32_t& Width, int32_t& Height) = 0;
  // Hands a resolution to the owner's attached view, when it has one.
  virtual void SetAttachedViewDpiX(int32_t Value) = 0;
  virtual void SetAttachedViewDpiY(int32_t Value) = 0;
};

// The format registry's look-ups, installed by the I/O unit (nil before): the display
// name of a registered file type (false when not registered), and the Index-th entry
// of its extension list (empty when not registered or the list is shorter).
using TVXFindFileFormatByTypeProc = bool (*)(int32_t FileType, String& DisplayName);
using TVXGetFileFormatExtProc = String (*)(int32_t FileType, int32_t Index);
extern TVXFindFileFormatByTypeProc VXFindFileFormatByTypeHook;
extern TVXGetFileFormatExtProc VXGetFileFormatExtHook;

// The size of one image of an icon file to write.
struct TVXIconSize {
  int32_t Width = 0;
  int32_t Height = 0;
  constexpr bool operator==(const TVXIconSize&) const = default;
};

class TIOParamsVals : public TObject {
 public:
  explicit TIOParamsVals(TVXIOParamsOwner* Owner = nullptr);
  ~TIOParamsVals() override;

  void SetDefaultParams();
  // Forgets the metadata of the previous image before a load; options stay.
  void ResetInfo();
  // Clears every EXIF and GPS field and removes every EXIF segment from JPEGMarkers.
  void ResetEXIF();
  void Assign(const TIOParamsVals& Source);
  // Copies only the fields that decide how pixels are encoded.
  void AssignCompressionInfo(const TIOParamsVals& Source);

  TVXIOParamsOwner* GetOwner() const { return FOwner; }

  // Resolution in dots per inch; 0 makes every writer use the library default.
  // Setting it keeps the EXIF resolution equal and tells the owner's view.
  int32_t GetDpiX() const { return FDpiX; }
  int32_t GetDpiY() const { return FDpiY; }
  void SetDpiX(int32_t Value);
  void SetDpiY(int32_t Value);
  // The EXIF resolution keeps its fraction; the DPI take its truncated value.
  double GetEXIFXResolution() const { return FEXIFXResolution; }
  double GetEXIFYResolution() const { return FEXIFYResolution; }
  void SetEXIFXResolution(double Value);
  void SetEXIFYResolution(double Value);
  // TIFF and EXIF orientation are set together.
  int32_t GetTIFFOrientation() const { return FTIFFOrientation; }
  int32_t GetEXIFOrientation() const { return FEXIFOrientation; }
  void SetTIFFOrientation(int32_t Value);
  void SetEXIFOrientation(int32_t Value);

  // Page or frame index and count of every multi-image format at once.
  void SetImageIndex(int32_t Value);
  void SetImageCount(int32_t Value);
  void SetApplyOrientation(bool Value);
  void SetLoadThumbnail(bool Value);
  void SetRAWLoadThumbnail(bool Value);

  int32_t GetEXIFISOSpeedRatings(int32_t i) const { return EXIFISOSpeedRatings.at(static_cast<size_t>(i)); }
  void SetEXIFISOSpeedRatings(int32_t i, int32_t v) { EXIFISOSpeedRatings.at(static_cast<size_t>(i)) = v; }
  double GetEXIFWhitePoint(int32_t i) const { return EXIFWhitePoint.at(static_cast<size_t>(i)); }
  void SetEXIFWhitePoint(int32_t i, double v) { EXIFWhitePoint.at(static_cast<size_t>(i)) = v; }
  double GetEXIFPrimaryChromaticities(int32_t i) const { return EXIFPrimaryChromaticities.at(static_cast<size_t>(i)); }
  void SetEXIFPrimaryChromaticities(int32_t i, double v) { EXIFPrimaryChromaticities.at(static_cast<size_t>(i)) = v; }
  double GetEXIFYCbCrCoefficients(int32_t i) const { return EXIFYCbCrCoefficients.at(static_cast<size_t>(i)); }
  void SetEXIFYCbCrCoefficients(int32_t i, double v) { EXIFYCbCrCoefficients.at(static_cast<size_t>(i)) = v; }
  double GetEXIFReferenceBlackWhite(int32_t i) const { return EXIFReferenceBlackWhite.at(static_cast<size_t>(i)); }
  void SetEXIFReferenceBlackWhite(int32_t i, double v) { EXIFReferenceBlackWhite.at(static_cast<size_t>(i)) = v; }

  // The profiles, created on first use (the output profile loaded with sRGB).
  TVXICC* GetInputICCProfile();
  TVXICC* GetDefaultICCProfile();
  TVXICC* GetOutputICCProfile();

  // The page's annotation marks, created on first use (nil until then).
  TVXImagingAnnot* GetImagingAnnot();
  TVXImagingAnnot* GetImagingAnnotIfAny() const { return ImagingAnnot.get(); }

  // Replaces the colour map by Count entries copied from Map; FreeColorMap empties it.
  void SetColorMap(const TVXRGB* Map, int32_t Count);
  void FreeColorMap();

  // ---- common ----
  int32_t BitsPerSample = 8;
  String FileName;
  int32_t SamplesPerPixel = 3;
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t FileType = 0;
  // Set by a reader whose data ended before its picture did (what the data misses
  // stays empty; whether that also aborts is the format's rule); cleared with the
  // information of the file at the start of a load.
  bool DataEndedEarly = false;
  int32_t DICOMImageIndex = 0;
  int32_t DICOMImageCount = 0;
  bool PSDLoadThumbnail = false;

  // ---- TIFF ----
  // 0 none, 1 Huffman, 2 G3, 3 G3 2D, 4 G4, 5 LZW, 6 old JPEG, 7 JPEG, 8 PackBits,
  // 9 ZIP, 10 Deflate, 11 another value (read only).
  uint8_t TIFFCompression = 0;
  int32_t TIFFImageIndex = 0;
  int32_t TIFFSubIFDIndex = -1;
  uint8_t TIFFPhotometric = 2;
  int32_t TIFFPlanarConfig = 1;
  int32_t TIFFXPos = 0;
  int32_t TIFFYPos = 0;
  String TIFFDocumentName;
  String TIFFImageDescription;
  String TIFFPageName;
  int32_t TIFFPageNumber = -1;
  int32_t TIFFPageCount = -1;
  TVXTiffDecodeProc TIFFLZWDecompress = nullptr;
  TVXTiffEncodeProc TIFFLZWCompress = nullptr;
  bool TIFFApplyOrientation = false;
  int32_t TIFFJPEGQuality = 80;
  uint8_t TIFFJPEGColorSpace = 2;
  int32_t TIFFDeflateLevel = 1;
  int32_t TIFFImageCount = 0;
  int32_t TIFFFillOrder = 1;
  bool TIFFLittleEndian = true;

  // ---- DCX, GIF ----
  int32_t DCXImageIndex = 0;
  String GIFVersion = "GIF89a";
  int32_t GIFImageIndex = 0;
  int32_t GIFXPos = 0;
  int32_t GIFYPos = 0;
  int32_t GIFDelayTime = 0;
  bool GIFHasTransparency = false;
  TVXRGB GIFTransparentColor;
  bool GIFInterlaced = false;
  int32_t GIFScreenWidth = 0;
  int32_t GIFScreenHeight = 0;
  TVXRGB GIFBackground;
  int32_t GIFAspectByte = 0;
  TStringList GIFComments;
  uint8_t GIFDisposalMethod = 2;
  TVXGifDecodeProc GIFLZWDecompress = nullptr;
  TVXGifEncodeProc GIFLZWCompress = nullptr;
  int32_t GIFImageCount = 0;

  // ---- JPEG, JPEG 2000 ----
  uint8_t JPEGColorSpace = 2;  // 0 RGB, 1 grey, 2 YCbCr, 3 CMYK, 4 YCbCrK
  int32_t JPEGQuality = 80;
  uint8_t JPEGDCTMethod = 1;  // 0 slow integer, 1 fast integer, 2 floating point
  bool JPEGOptimalHuffman = false;
  int32_t JPEGSmooth = 0;
  bool JPEGProgressive = false;
  uint8_t JPEGScaleMode = 1;  // 0 automatic, 1 full, 2 half, 3 quarter, 4 eighth
  TVXMarkerList JPEGMarkers;
  int32_t JPEGScaleDenominator = 1;
  int32_t JPEGWarningCount = 0;
  int32_t JPEGWarningCode = 0;
  int32_t JPEGOriginalWidth = 0;
  int32_t JPEGOriginalHeight = 0;
  bool JPEGApplyOrientation = false;
  bool JPEGReadExifThumbnail = false;
  uint8_t J2000ColorSpace = 1;  // 0 grey, 1 RGB, 2 YCbCr
  double J2000Rate = 1.0;
  uint8_t J2000Progression = 0;  // 0 LRCP, 1 RLCP

  // ---- PCX, BMP, ICO, CUR ----
  int32_t PCXVersion = 5;
  bool PCXCompression = true;
  uint8_t BMPVersion = 1;  // 0 other header, 1 Windows 3, 2 OS/2 1, 3 OS/2 2
  uint8_t BMPCompression = 0;  // 0 uncompressed, 1 run-length
  bool BMPAlpha = false;
  int32_t ICOImageIndex = 0;
  TVXRGB ICOBackground{255, 255, 255};
  // Images of an icon file to write; the list ends at the first non-positive width.
  std::array<TVXIconSize, 16> ICOSizes{};
  std::array<int32_t, 16> ICOBitCounts{};
  int32_t CURImageIndex = 0;
  int32_t CURXHotSpot = 0;
  int32_t CURYHotSpot = 0;
  TVXRGB CURBackground{255, 255, 255};

  // ---- PNG, DICOM, TGA, PXM ----
  bool PNGInterlaced = false;
  TVXRGB PNGBackground;
  uint8_t PNGFilter = 0;  // 0 None, 1 Sub, 2 Paeth, other: adaptive
  int32_t PNGCompression = 5;
  TStringList PNGTextKeys;
  TStringList PNGTextValues;
  TVXDICOMTags DICOMTags;
  int32_t TGAXPos = 0;
  int32_t TGAYPos = 0;
  bool TGACompressed = true;
  String TGADescriptor;
  String TGAAuthor;
  double TGADate = 0;  // days since 1899-12-30
  String TGAImageName;
  TVXRGB TGABackground;
  double TGAAspectRatio = 1.0;
  double TGAGamma = 2.2;
  bool TGAGrayLevel = false;
  TStringList PXMComments;

  // ---- IPTC, annotations, EXIF presence and thumbnail ----
  TVXIPTCInfoList IPTCInfo;
  std::unique_ptr<TVXImagingAnnot> ImagingAnnot;
  bool EXIFPresent = false;
  std::unique_ptr<TVXBitmap> EXIFThumbnail;

  // ---- EXIF and GPS ----
  String EXIFImageDescription;
  String EXIFMake;
  String EXIFModel;
  int32_t EXIFResolutionUnit = 0;
  String EXIFSoftware;
  String EXIFArtist;
  String EXIFDateTime;
  std::array<double, 2> EXIFWhitePoint{};
  std::array<double, 6> EXIFPrimaryChromaticities{};
  std::array<double, 3> EXIFYCbCrCoefficients{};
  int32_t EXIFYCbCrPositioning = 0;
  std::array<double, 6> EXIFReferenceBlackWhite{};
  String EXIFRightsNotice;
  double EXIFExposureTime = 0;
  double EXIFFNumber = 0;
  int32_t EXIFExposureProgram = 0;
  std::array<int32_t, 2> EXIFISOSpeedRatings{};
  String EXIFVersion;
  String EXIFDateTimeOriginal;
  String EXIFDateTimeDigitized;
  double EXIFCompressedBitsPerPixel = 0;
  double EXIFShutterSpeedValue = 0;
  double EXIFApertureValue = 0;
  double EXIFBrightnessValue = 0;
  double EXIFExposureBiasValue = 0;
  double EXIFMaxApertureValue = 0;
  double EXIFSubjectDistance = 0;
  int32_t EXIFMeteringMode = 0;
  int32_t EXIFLightSource = 0;
  int32_t EXIFFlash = 0;
  double EXIFFocalLength = 0;
  String EXIFSubsecTime;
  String EXIFSubsecTimeOriginal;
  String EXIFSubsecTimeDigitized;
  String EXIFFlashPixVersion;
  int32_t EXIFColorSpace = 0;
  int32_t EXIFPixelXDimension = 0;
  int32_t EXIFPixelYDimension = 0;
  String EXIFRelatedSoundFile;
  double EXIFFocalPlaneXResolution = 0;
  double EXIFFocalPlaneYResolution = 0;
  int32_t EXIFFocalPlaneResolutionUnit = 0;
  double EXIFExposureIndex = 0;
  int32_t EXIFSensingMethod = 0;
  int32_t EXIFFileSource = 0;
  int32_t EXIFSceneType = 0;
  String EXIFUserComment;
  String EXIFUserCommentCode;
  TVXTagsHandler EXIFMakerNote;
  String EXIFXPTitle;
  String EXIFXPComment;
  String EXIFXPAuthor;
  String EXIFXPKeywords;
  String EXIFXPSubject;
  int32_t EXIFExposureMode = -1;
  int32_t EXIFWhiteBalance = -1;
  double EXIFDigitalZoomRatio = -1;
  int32_t EXIFFocalLengthIn35mmFilm = -1;
  int32_t EXIFSceneCaptureType = -1;
  int32_t EXIFGainControl = -1;
  int32_t EXIFContrast = -1;
  int32_t EXIFSaturation = -1;
  int32_t EXIFSharpness = -1;
  int32_t EXIFSubjectDistanceRange = -1;
  String EXIFImageUniqueID;
  String EXIFGPSVersionID;
  String EXIFGPSLatitudeRef;
  std::array<double, 3> EXIFGPSLatitude{};
  String EXIFGPSLongitudeRef;
  std::array<double, 3> EXIFGPSLongitude{};
  String EXIFGPSAltitudeRef;
  double EXIFGPSAltitude = 0;
  std::array<double, 3> EXIFGPSTimeStamp{};
  String EXIFGPSSatellites;
  String EXIFGPSStatus;
  String EXIFGPSMeasureMode;
  double EXIFGPSDOP = 0;
  String EXIFGPSSpeedRef;
  double EXIFGPSSpeed = 0;
  String EXIFGPSTrackRef;
  double EXIFGPSTrack = 0;
  String EXIFGPSImgDirectionRef;
  double EXIFGPSImgDirection = 0;
  String EXIFGPSMapDatum;
  String EXIFGPSDestLatitudeRef;
  std::array<double, 3> EXIFGPSDestLatitude{};
  String EXIFGPSDestLongitudeRef;
  std::array<double, 3> EXIFGPSDestLongitude{};
  String EXIFGPSDestBearingRef;
  double EXIFGPSDestBearing = 0;
  String EXIFGPSDestDistanceRef;
  double EXIFGPSDestDistance = 0;
  String EXIFGPSDateStamp;

  // ---- AVI and video ----
  int32_t AVIFrameIndex = 0;
  int32_t AVIFrameCount = 0;
  int32_t AVIFrameDelay = 0;  // milliseconds
  int32_t VideoFrameCount = 0;
  int32_t VideoFrameDelay = 0;  // milliseconds

  // ---- PostScript, PDF ----
  int32_t PSPaperWidth = 595;
  int32_t PSPaperHeight = 842;
  uint8_t PSCompression = 1;  // 0 run-length, 1 G4, 2 G3 2D, 3 JPEG
  String PSTitle = "No Title";
  int32_t PDFPaperWidth = 595;
  int32_t PDFPaperHeight = 842;
  uint8_t PDFCompression = 2;  // 0 none, 1 run-length, 2 G4, 3 G3 2D, 4 JPEG, 5 LZW
  String PDFTitle;
  String PDFAuthor;
  String PDFSubject;
  String PDFKeywords;
  String PDFCreator;
  String PDFProducer;

  // ---- camera RAW, headerless raw pixels, PSD, XMP ----
  bool RAWHalfSize = false;
  double RAWGamma = 0.6;
  double RAWBrightness = 1.0;
  double RAWRedScale = 1.0;
  double RAWBlueScale = 1.0;
  bool RAWQuickInterpolation = true;
  bool RAWAutoWhiteBalance = false;
  bool RAWCameraWhiteBalance = false;
  bool RAWFourColorRGB = false;
  String RAWCameraName;
  bool RAWLoadThumbnail = false;
  bool RAWAdjustToThumbnail = false;
  bool RawPixelBGR = false;
  bool RawPixelPlanar = false;
  int32_t RawPixelRowAlign = 8;
  int32_t RawPixelHeaderSize = 0;
  bool PSDLoadLayers = false;
  bool PSDReplaceLayers = true;
  String XMPPacket;

  // ---- native pixel format, colour map, profiles ----
  bool NativePixelFormat = false;
  std::vector<TVXRGB> ColorMap;  // exactly ColorMapCount entries
  int32_t ColorMapCount = 0;
  // nil until created by the getters above (or assigned).
  std::unique_ptr<TVXICC> InputICCProfile;
  std::unique_ptr<TVXICC> OutputICCProfile;
  std::unique_ptr<TVXICC> DefaultICCProfile;

 private:
  void ClearEXIFFields();
  TVXIOParamsOwner* FOwner;
  int32_t FDpiX = 0;
  int32_t FDpiY = 0;
  int32_t FTIFFOrientation = 1;
  int32_t FEXIFOrientation = 0;
  double FEXIFXResolution = 0;
  double FEXIFYResolution = 0;
};

// The one-line description of Params' image that the open dialog shows.
String VXDescribeFormat(const TIOParamsVals& Params);
