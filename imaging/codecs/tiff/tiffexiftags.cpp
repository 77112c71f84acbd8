// The EXIF and GPS tag table (see tiffexiftags.h).
#include "tiffexiftags.h"

namespace {

using P = TIOParamsVals;

// Builds an EXIF row for a double field. Each helper here fills just one of the four member
// pointers, the one that belongs to its Kind: ReadTag and WriteTag follow that pointer by Kind
// alone and never test it for null. Signed matters only to the writer, as ReadTag fetches every
// Rational as signed.
constexpr TExifTag R(uint16_t Tag, double P::*F, bool Signed = false, bool MinusOne = false) {
  return {Tag, false, TExifKind::Rational, Signed, MinusOne, F, nullptr, nullptr, nullptr};
}
constexpr TExifTag I(uint16_t Tag, int32_t P::*F, bool MinusOne = false) {
  return {Tag, false, TExifKind::Integer, false, MinusOne, nullptr, F, nullptr, nullptr};
}
constexpr TExifTag T(uint16_t Tag, String P::*F, bool Gps = false) {
  return {Tag, Gps, TExifKind::Text, false, false, nullptr, nullptr, F, nullptr};
}
// Always makes IsSet accept an empty string. Tag 36864 asks for it and 40960 does not, so an empty
// flash-pix version leaves its tag out.
constexpr TExifTag V(uint16_t Tag, String P::*F, bool Always = false) {
  return {Tag, false, TExifKind::Version, false, false, nullptr, nullptr, F, nullptr, Always};
}
// The last true is Always: a GPS directory that is written carries every reference tag, even when
// its string is empty.
constexpr TExifTag GS(uint16_t Tag, String P::*F) {
  return {Tag, true, TExifKind::ShortText, false, false, nullptr, nullptr, F, nullptr, true};
}
// Zero counts as unset in these rows: a speed of 0 leaves out tag 13, while its reference, tag 12,
// is still written.
constexpr TExifTag GR(uint16_t Tag, double P::*F) {
  return {Tag, true, TExifKind::Rational, false, false, F, nullptr, nullptr, nullptr};
}
// Three values under one tag, such as degrees, minutes and seconds. The tag is left out only when
// all three are 0.
constexpr TExifTag G3(uint16_t Tag, std::array<double, 3> P::*F) {
  return {Tag, true, TExifKind::Rational3, false, false, nullptr, nullptr, nullptr, F};
}

}  // namespace

// A row added here is both read and written without further code. Rows ending in true for MinusOne
// are those where 0 is a real setting, such as automatic exposure mode, so -1 has to stand for
// unset.
const TExifTag VXExifTags[] = {
    R(33434, &P::EXIFExposureTime), R(33437, &P::EXIFFNumber), I(34850, &P::EXIFExposureProgram),
    V(36864, &P::EXIFVersion, true), T(36867, &P::EXIFDateTimeOriginal), T(36868, &P::EXIFDateTimeDigitized),
    R(37122, &P::EXIFCompressedBitsPerPixel), R(37377, &P::EXIFShutterSpeedValue, true),
    R(37378, &P::EXIFApertureValue), R(37379, &P::EXIFBrightnessValue, true),
    R(37380, &P::EXIFExposureBiasValue, true), R(37381, &P::EXIFMaxApertureValue),
    R(37382, &P::EXIFSubjectDistance), I(37383, &P::EXIFMeteringMode), I(37384, &P::EXIFLightSource),
    I(37385, &P::EXIFFlash), R(37386, &P::EXIFFocalLength), T(37520, &P::EXIFSubsecTime),
    T(37521, &P::EXIFSubsecTimeOriginal), T(37522, &P::EXIFSubsecTimeDigitized), V(40960, &P::EXIFFlashPixVersion),
    I(40961, &P::EXIFColorSpace), I(40962, &P::EXIFPixelXDimension), I(40963, &P::EXIFPixelYDimension),
    T(40964, &P::EXIFRelatedSoundFile), R(41486, &P::EXIFFocalPlaneXResolution),
    R(41487, &P::EXIFFocalPlaneYResolution), I(41488, &P::EXIFFocalPlaneResolutionUnit),
    R(41493, &P::EXIFExposureIndex), I(41495, &P::EXIFSensingMethod), I(41728, &P::EXIFFileSource),
    I(41729, &P::EXIFSceneType), I(41986, &P::EXIFExposureMode, true), I(41987, &P::EXIFWhiteBalance, true),
    R(41988, &P::EXIFDigitalZoomRatio, false, true), I(41989, &P::EXIFFocalLengthIn35mmFilm, true),
    I(41990, &P::EXIFSceneCaptureType, true), I(41991, &P::EXIFGainControl, true), I(41992, &P::EXIFContrast, true),
    I(41993, &P::EXIFSaturation, true), I(41994, &P::EXIFSharpness, true),
    I(41996, &P::EXIFSubjectDistanceRange, true), T(42016, &P::EXIFImageUniqueID),
    // GPS directory
    GS(1, &P::EXIFGPSLatitudeRef), G3(2, &P::EXIFGPSLatitude), GS(3, &P::EXIFGPSLongitudeRef),
    G3(4, &P::EXIFGPSLongitude), GR(6, &P::EXIFGPSAltitude), G3(7, &P::EXIFGPSTimeStamp),
    T(8, &P::EXIFGPSSatellites, true), GS(9, &P::EXIFGPSStatus), GS(10, &P::EXIFGPSMeasureMode),
    GR(11, &P::EXIFGPSDOP), GS(12, &P::EXIFGPSSpeedRef), GR(13, &P::EXIFGPSSpeed), GS(14, &P::EXIFGPSTrackRef),
    GR(15, &P::EXIFGPSTrack), GS(16, &P::EXIFGPSImgDirectionRef), GR(17, &P::EXIFGPSImgDirection),
    T(18, &P::EXIFGPSMapDatum, true), GS(19, &P::EXIFGPSDestLatitudeRef), G3(20, &P::EXIFGPSDestLatitude),
    GS(21, &P::EXIFGPSDestLongitudeRef), G3(22, &P::EXIFGPSDestLongitude), GS(23, &P::EXIFGPSDestBearingRef),
    GR(24, &P::EXIFGPSDestBearing), GS(25, &P::EXIFGPSDestDistanceRef), GR(26, &P::EXIFGPSDestDistance),
    T(29, &P::EXIFGPSDateStamp, true),
};
// Taken from the array itself, so it follows added rows; the header declares the array without a
// size, and other sources cannot compute this.
const int32_t VXExifTagCount = static_cast<int32_t>(sizeof(VXExifTags) / sizeof(VXExifTags[0]));
